// The data server's loopback test peer (dcl_recordhub_peer, from the same directory as the
// benchmark program) run for a benchmark: started on a script, stopped at the end.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace dclbench {

inline std::string ProgramDir() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string s(buf, n > 0 ? size_t(n) : 0);
    return s.substr(0, s.rfind('/'));
}

class Peer {
public:
    // The script file is read at start; the peer writes its port into portFile.
    Peer(std::string const& script, std::string const& portFile) : portFile_(portFile) {
        std::string exe = ProgramDir() + "/dcl_recordhub_peer";
        pid_ = fork();
        if (pid_ == 0) {
            execl(exe.c_str(), exe.c_str(), "--script", script.c_str(), "--log", "/dev/null", "--port-file",
                  portFile.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 500 && access(portFile.c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream(portFile) >> port_;
    }
    ~Peer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        unlink(portFile_.c_str());
    }
    Peer(Peer const&) = delete;
    Peer& operator=(Peer const&) = delete;
    short port() const { return short(port_); }

private:
    std::string portFile_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace dclbench
