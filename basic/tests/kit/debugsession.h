// The two ends of a debugging session in the debugger's tests: the program built for debugging on
// a pseudo-terminal of its own, and the outside client's side of the TCP connection.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basic/tests/kit/disk.h"
#include "basic/tests/kit/runner.h"

namespace dbgsession {

using kit::Has;

constexpr int kDeadlineSeconds = 60;
const char* const kPrompt = "(ovdebug) ";
// Where the debugger's tests write the source text of their programs.
const char* const kDebugSource = "/tmp/dbg/t_dbg.b";

using Clock = std::chrono::steady_clock;

// The program on a pseudo-terminal of its own (the terminal layer shows a line end as a cursor
// move, so texts on it are looked for without their CR) ; there it has a session and a
// terminal), with what it shows collected as it comes.
class Program {
public:
    // program: the kit program's name, or the path of a copy of it; source: where its source
    // text lies; user: the user the program runs as (uid and gid, with no other groups, its
    // terminal made his), or root; effective, when given: the effective (and saved) uid, as a
    // set-user-id program of that user runs for user.
    Program(const std::string& build, const std::vector<std::string>& args, const std::string& services,
            bool remote = true, const std::string& program = "debug", const std::string& source = kDebugSource,
            uid_t user = 0, gid_t group = 0, uid_t effective = uid_t(-1)) {
        struct winsize ws = {25, 80, 0, 0};
        pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            if (!services.empty()) {
                // The services list of this child alone, in a mount namespace of its own.
                if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    ::mount(services.c_str(), "/etc/services", nullptr, MS_BIND, nullptr) != 0) {
                    std::perror("services");
                    ::_exit(125);
                }
            }
            uid_t runs = effective != uid_t(-1) ? effective : user;
            if (user != 0 && (::fchown(0, user, group) != 0 || ::setgroups(0, nullptr) != 0 ||
                              ::setresgid(group, group, group) != 0 || ::setresuid(user, runs, runs) != 0)) {
                std::perror("user");
                ::_exit(124);
            }
            ::setenv("KIT_DBG_MODE", remote ? "remote" : "local", 1);
            ::setenv("KIT_DBG_SOURCE", source.c_str(), 1);
            std::string path = program[0] == '/' ? program : kit::ProgramPath(program, build);
            std::vector<char*> a{const_cast<char*>(path.c_str())};
            for (const auto& s : args) a.push_back(const_cast<char*>(s.c_str()));
            a.push_back(nullptr);
            ::execv(path.c_str(), a.data());
            ::_exit(127);
        }
    }
    ~Program() {
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
    }
    // Waits until the terminal has shown text.
    bool WaitFor(const std::string& text) {
        auto deadline = Clock::now() + std::chrono::seconds(kDeadlineSeconds);
        while (!Has(out_, text)) {
            if (Clock::now() >= deadline || !Pump(deadline)) return Has(out_, text);
        }
        return true;
    }
    // Waits for the end; the exit code, or -1.
    int Wait() {
        auto deadline = Clock::now() + std::chrono::seconds(kDeadlineSeconds);
        while (Pump(deadline)) {
        }
        // The terminal's end comes as the program closes its files, a moment before it has
        // ended: its process descriptor says when.
        int pidfd = int(::syscall(SYS_pidfd_open, pid_, 0));
        if (pidfd < 0) return -1;
        for (;;) {
            int st;
            pid_t r = ::waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                status_ = st;
                break;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (r < 0 || left <= 0) {
                ::close(pidfd);
                return -1;
            }
            struct pollfd p = {pidfd, POLLIN, 0};
            ::poll(&p, 1, int(left));
        }
        ::close(pidfd);
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }
    const std::string& Out() const { return out_; }
    pid_t Pid() const { return pid_; }
    void Type(const std::string& keys) { ASSERT_EQ(::write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }

private:
    // One read of the terminal; false once it has nothing more to give.
    bool Pump(Clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        struct pollfd p = {master_, POLLIN, 0};
        int k = ::poll(&p, 1, int(left));
        if (k <= 0) return false;
        char buf[4096];
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) return false;
        out_.append(buf, size_t(n));
        answerCursorQuestions();
        return true;
    }
    // The terminal layer asks where the cursor is as it starts, before it shows anything, and
    // gives a silent terminal a fifth of a second: answered as a fresh screen would, top left.
    void answerCursorQuestions() {
        static const std::string kAsk = "\033[6n";
        for (size_t at; (at = out_.find(kAsk, asked_)) != std::string::npos;) {
            asked_ = at + kAsk.size();
            Type("\033[1;1R");
        }
        // A question split over two reads is found once its second part has come.
        if (out_.size() - asked_ >= kAsk.size()) asked_ = out_.size() - (kAsk.size() - 1);
    }

    pid_t pid_ = -1;
    int master_ = -1;
    int status_ = -1;
    std::string out_;
    size_t asked_ = 0;  // where the search for the next cursor question goes on
};

// The outside client's side of the connection: raw bytes, one command line per send.
class Client {
public:
    explicit Client(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Client() { Close(); }
    bool Connected() const { return fd_ >= 0; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Everything received until text has come (and what came with it), from the last take on.
    std::string ReadUntil(const std::string& text) {
        auto deadline = Clock::now() + std::chrono::seconds(kDeadlineSeconds);
        while (!Has(got_, text)) {
            if (!Receive(deadline)) break;
        }
        size_t at = got_.find(text);
        size_t end = at == std::string::npos ? got_.size() : at + text.size();
        std::string taken = got_.substr(0, end);
        got_.erase(0, end);
        return taken;
    }
    // Everything until the server closes the connection.
    std::string ReadToEnd() {
        auto deadline = Clock::now() + std::chrono::seconds(kDeadlineSeconds);
        while (Receive(deadline)) {
        }
        std::string taken = got_;
        got_.clear();
        return taken;
    }
    void Send(const std::string& bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }
    // One command line, answered up to the next prompt.
    std::string Command(const std::string& line) {
        Send(line);
        return ReadUntil(kPrompt);
    }

private:
    bool Receive(Clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        struct pollfd p = {fd_, POLLIN, 0};
        if (::poll(&p, 1, int(left)) <= 0) return false;
        char buf[4096];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return false;
        got_.append(buf, size_t(n));
        return true;
    }

    int fd_ = -1;
    std::string got_;
};

}  // namespace dbgsession
