// Runs printshim as a real process: the input goes in through a pipe, standard output and
// standard error come back through pipes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace pstest {

const std::string kDriver = "/home/system/disks/s/ovrin/driver/";

inline std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s.push_back(char(c));
    return s;
}

// The program beside the test program.
inline std::string ProgramPath() {
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string p(self, n > 0 ? size_t(n) : 0);
    return p.substr(0, p.rfind('/') + 1) + "printshim";
}

struct Result {
    int status = -1;
    std::string out, err;
    int code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

// Runs argv (argv[0] is the program to run) with the input; env entries are set, or with an
// empty value and a leading '-' on the name unset. b_charset is unset unless env names it.
inline Result Run(const std::vector<std::string>& argv, const std::string& input = "",
                  const std::map<std::string, std::string>& env = {}) {
    // A program that ends before reading all its input must not end the test with it.
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        unsetenv("b_charset");
        for (const auto& [k, v] : env) {
            if (!k.empty() && k[0] == '-') unsetenv(k.c_str() + 1);
            else setenv(k.c_str(), v.c_str(), 1);
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    Result r;
    size_t sent = 0;
    int inFd = in[1];
    if (input.empty()) close(inFd), inFd = -1;
    int outFd = out[0], errFd = err[0];
    while (outFd >= 0 || errFd >= 0) {
        pollfd fds[3] = {{inFd, POLLOUT, 0}, {outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll");
        }
        if (inFd >= 0 && fds[0].revents) {
            const ssize_t n = write(inFd, input.data() + sent, input.size() - sent);
            if (n > 0) sent += size_t(n);
            if (n < 0 && errno != EAGAIN && errno != EINTR) sent = input.size();  // reader gone
            if (sent == input.size()) close(inFd), inFd = -1;
        }
        int* fdp[2] = {&outFd, &errFd};
        std::string* dst[2] = {&r.out, &r.err};
        for (int i = 0; i < 2; ++i) {
            if (*fdp[i] < 0 || !fds[i + 1].revents) continue;
            char buf[65536];
            const ssize_t n = read(*fdp[i], buf, sizeof buf);
            if (n > 0) dst[i]->append(buf, size_t(n));
            else if (n == 0 || (errno != EINTR && errno != EAGAIN)) close(*fdp[i]), *fdp[i] = -1;
        }
    }
    if (inFd >= 0) close(inFd);
    while (waitpid(pid, &r.status, 0) < 0 && errno == EINTR) {
    }
    return r;
}

// printshim with its arguments.
inline Result Shim(const std::vector<std::string>& args, const std::string& input = "",
                   const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> argv{ProgramPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv, input, env);
}

// Writes a class table as /home/.../driver/<set>/<name>.
inline void WriteClass(const std::string& name, const std::string& text, const std::string& set = "ovrin") {
    ovtest::WriteFile(kDriver + set + "/" + name, text);
}

}  // namespace pstest
