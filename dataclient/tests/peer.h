// Runs the data server's test stand-in (peers/recordhub.cpp) for one test, on a loopback port
// inside the test sandbox, and reads what it received.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dclient.h"
#include "peers/escape.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

namespace dcltest {

inline std::string BinDir() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string s(buf, n > 0 ? size_t(n) : 0);
    return s.substr(0, s.rfind('/'));
}

class Peer {
public:
    explicit Peer(std::string const& script, int port = 0) {
        static int count = 0;
        dir_ = "/tmp/dclpeer" + std::to_string(getpid()) + "_" + std::to_string(count++);
        ovtest::MakeDirs(dir_);
        ovtest::WriteFile(dir_ + "/script", script);
        std::string portFile = dir_ + "/port";
        std::string exe = BinDir() + "/dcl_recordhub_peer";
        std::string portText = std::to_string(port);
        pid_ = fork();
        if (pid_ == 0) {
            execl(exe.c_str(), exe.c_str(), "--script", (dir_ + "/script").c_str(), "--log", (dir_ + "/log").c_str(),
                  "--raw", (dir_ + "/raw").c_str(), "--port-file", portFile.c_str(), "--port", portText.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 12000 && !ovtest::Exists(portFile); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        port_ = std::atoi(ovtest::ReadFile(portFile).c_str());
    }
    ~Peer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Peer(Peer const&) = delete;
    Peer& operator=(Peer const&) = delete;

    short port() const { return short(port_); }
    // The peer's own directory, for the files a script names.
    std::string const& dir() const { return dir_; }

    // The requests received so far, one escaped body a line ("<eof>" where a client closed).
    std::vector<std::string> Requests() const { return Lines(dir_ + "/log"); }
    // The whole frames received so far, in hexadecimal.
    std::vector<std::string> Frames() const { return Lines(dir_ + "/raw"); }
    // Waits until the log holds line, for at most a few seconds.
    bool WaitFor(std::string const& line) const {
        for (int i = 0; i < 500; ++i) {
            for (auto const& l : Requests())
                if (l == line) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    static std::vector<std::string> Lines(std::string const& path) {
        std::vector<std::string> out;
        std::ifstream in(path);
        std::string l;
        while (std::getline(in, l)) out.push_back(l);
        return out;
    }
    std::string dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// The peer's default handshake as it logs it: the connect request, then the five system values
// and the numeric type.
inline std::vector<std::string> Handshake(std::string const& connect) {
    return {connect, "]3,\\x00", "]102,\\x00", "]101,\\x00", "]2000,\\x00", "]2001,\\x00", "bIEEE\\x00"};
}

// A client connected to a peer that follows script; the peer's number for the connection is 42.
struct Connected {
    Peer peer;
    DataClient* dc;
    explicit Connected(std::string const& script, short files = 0) : peer(script), dc(DCLNewClient(files)) {
        EXPECT_EQ(DCLConnect(dc, "127.0.0.1", "ACC", "", peer.port(), ""), 42) << dc->message;
    }
    ~Connected() { DCLDeleteClient(dc); }
    Connected(Connected const&) = delete;
    Connected& operator=(Connected const&) = delete;
    // The requests after the connection's own.
    std::vector<std::string> After() const {
        auto r = peer.Requests();
        return r.size() > 7 ? std::vector<std::string>(r.begin() + 7, r.end()) : std::vector<std::string>{};
    }
    // The last request received; the empty text when none came after the connection's own.
    std::string Last() const {
        auto r = After();
        return r.empty() ? "" : r.back();
    }
    size_t Count() const { return After().size(); }
};

}  // namespace dcltest
