/*
 * Runs a program as a child process, feeds it input and collects its output until the streams end
 * or the deadline passes. RunProgram builds the path and hands over to RunPath, which forks over
 * pipes or a pseudo-terminal; in the child, execChild sets environment and ids before the exec.
 * One poll loop in the parent reads, watches the deadline and sends the optional signal. The child
 * is then reaped, and its raw status is what code and killedBy decode.
 */
#include "basic/tests/kit/runner.h"

#include "tests/support/sandbox.h"
#include "tests/support/tmux.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kit {

namespace {

[[noreturn]] void execChild(const std::string& path, const Options& run) {
    ovtest::ApplyEnv(run.env);
    if (run.realUid != uid_t(-1) && ::setresuid(run.realUid, 0, 0) != 0) {
        // Exit code 126 marks a failed change of ids and 127 a failed exec. _exit leaves the stdio
        // buffers copied from the parent unflushed.
        std::perror("setresuid");
        ::_exit(126);
    }
    // Groups go first: once the user ids are given up, the process may no longer change them.
    if (run.user != uid_t(-1) && (::setgroups(0, nullptr) != 0 || ::setresgid(run.group, run.group, run.group) != 0 ||
                                  ::setresuid(run.user, run.user, run.user) != 0)) {
        std::perror("setresuid");
        ::_exit(126);
    }
    std::vector<char*> a;
    a.push_back(const_cast<char*>(path.c_str()));
    for (const auto& s : run.args) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    ::execv(path.c_str(), a.data());
    std::perror("exec");
    ::_exit(127);
}

}  // namespace

// A run that never forked keeps status -1, which reads as neither exited nor signalled, so code()
// gives -1 and killedBy() 0.
int Result::code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
int Result::killedBy() const { return WIFSIGNALED(status) ? WTERMSIG(status) : 0; }

std::string ProgramPath(const std::string& program, const std::string& build) {
    return ovtest::ProgramDir() + "kit/" + program + "_" + build;
}

Result RunProgram(const std::string& program, const std::string& build, const Options& run) {
    return RunPath(ProgramPath(program, build), run);
}

Result RunPath(const std::string& path, const Options& run) {
    Result r;
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    int master = -1;
    pid_t pid;
    if (run.pty) {
        struct winsize ws = {25, 80, 0, 0};
        pid = ::forkpty(&master, nullptr, nullptr, &ws);
        if (pid == 0) execChild(path, run);
    } else {
        // Close-on-exec drops the child's spare pipe ends while its dup2 copies stay. Otherwise it
        // would hold the write end of its own input and never see it end.
        if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) return r;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            execChild(path, run);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
    }
    if (pid < 0) return r;
    // Input first (small), then read until both streams end.
    int inFd = run.pty ? master : in[1];
    if (!run.input.empty()) {
        size_t off = 0;
        while (off < run.input.size()) {
            ssize_t n = ::write(inFd, run.input.data() + off, run.input.size() - off);
            if (n <= 0) break;
            off += size_t(n);
        }
    }
    if (!run.pty && !run.holdInput) ::close(in[1]);
    bool signalled = run.signal == 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(run.timeoutSeconds);
    int fds[2] = {run.pty ? master : out[0], run.pty ? -1 : err[0]};
    std::string* sinks[2] = {&r.out, &r.err};
    for (;;) {
        struct pollfd p[2];
        int n = 0;
        int which[2];
        for (int i = 0; i < 2; ++i)
            if (fds[i] >= 0) {
                p[n] = {fds[i], POLLIN, 0};
                which[n++] = i;
            }
        if (n == 0) break;
        // Counted afresh each turn, so a program that keeps writing cannot push its deadline back.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            r.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        int wait = int(left.count());
        // Asked again and again while the output is there and the state is not yet.
        if (!signalled && run.signalWhen && r.out.find(run.signalAfter) != std::string::npos) wait = std::min(wait, 10);
        int k = ::poll(p, nfds_t(n), wait);
        if (k < 0 && errno == EINTR) continue;
        for (int i = 0; i < n; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t got = ::read(p[i].fd, buf, sizeof buf);
            // A signal that lands during the read is not the end of the program's output.
            if (got < 0 && errno == EINTR) continue;
            // On a pty the read fails, instead of giving 0, once the child's side is closed, so
            // both count as the end.
            if (got <= 0) {
                ::close(p[i].fd);
                fds[which[i]] = -1;
                continue;
            }
            sinks[which[i]]->append(buf, size_t(got));
        }
        // Searches all the output so far, so a marker split between two reads is still found.
        if (!signalled && r.out.find(run.signalAfter) != std::string::npos && (!run.signalWhen || run.signalWhen(pid))) {
            ::kill(pid, run.signal);
            signalled = true;
        }
    }
    for (int fd : fds)
        if (fd >= 0) ::close(fd);
    while (::waitpid(pid, &r.status, 0) < 0 && errno == EINTR) {
    }
    // Held back until the child is reaped, so it sees no end of input while it runs.
    if (!run.pty && run.holdInput) ::close(in[1]);
    return r;
}

}  // namespace kit
