/*
 * Forks a child whose controlling terminal is a new pseudo-terminal and gathers what it writes in
 * two buffers, one for the terminal and one for the optional standard output pipe. Start sets up
 * the descriptors, and Exec is Start with a function that calls execvp. Reading goes through pump,
 * which WaitFor, WaitForCount and Finish call until their text, the end of input or the time-out
 * comes, so output is collected only while one of them runs. Finish stores the wait status in
 * status_, whose -1 tells the destructor that a child may still need killing.
 */
#include "tests/support/pty.h"

#include "tests/support/sandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ovtest {

namespace {

long msSince(std::chrono::steady_clock::time_point t0) {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
}

}  // namespace

PtyChild::~PtyChild() {
    // A child already reaped must not be signalled, since its pid may belong to another process by
    // now.
    if (pid_ > 0 && status_ == -1) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (pipe_ >= 0) ::close(pipe_);
}

bool PtyChild::Start(const std::function<int()>& fn, const PtyOptions& o) {
    int slave = -1;
    struct winsize ws = {};
    ws.ws_row = o.rows;
    ws.ws_col = o.cols;
    if (::openpty(&master_, &slave, nullptr, nullptr, &ws) != 0) return false;
    int pfd[2] = {-1, -1};
    if (!o.stdoutTty && ::pipe(pfd) != 0) return false;
    // Text still buffered in stdio would be copied by the fork and come out twice, because the
    // child flushes too.
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) return false;
    // TIOCSCTTY needs a session leader without a controlling terminal, which is what setsid makes
    // of the child. Standard error is set after standard output because it may be a copy of it.
    if (pid_ == 0) {
        ::close(master_);
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(o.stdinTty ? slave : null, 0);
        if (o.stdoutTty) {
            ::dup2(slave, 1);
        } else {
            ::dup2(pfd[1], 1);
            ::close(pfd[0]);
            ::close(pfd[1]);
        }
        ::dup2(o.stderrTty ? slave : 1, 2);
        // A descriptor of 2 or below is one of the standard ones by now and has to stay open.
        if (slave > 2) ::close(slave);
        if (null > 2) ::close(null);
        ApplyEnv(o.env);
        int rc = fn();
        std::fflush(nullptr);
        ::_exit(rc);
    }
    ::close(slave);
    // While the parent held a write end, the pipe would never report its end and pump would never
    // return false.
    if (pfd[1] >= 0) ::close(pfd[1]);
    pipe_ = pfd[0];
    return true;
}

bool PtyChild::Exec(const std::vector<std::string>& argv, const PtyOptions& o) {
    return Start(
        [&] {
            // The environment is already applied here, so a PATH in it decides where execvp looks.
            // The pointers borrow from argv, which outlives the call.
            std::vector<char*> a;
            for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
            a.push_back(nullptr);
            ::execvp(a[0], a.data());
            std::perror("exec");
            return 127;
        },
        o);
}

bool PtyChild::Write(const std::string& bytes) {
    size_t done = 0;
    // A write may take only part of the bytes, so the rest is sent from where it stopped.
    while (done < bytes.size()) {
        ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

void PtyChild::CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
    // Lets the waiting methods stop, as no more terminal output can come.
    eofMaster_ = true;
}

// One round of reading whatever is ready; false once both sides are closed.
bool PtyChild::pump(int timeoutMs) {
    struct pollfd p[2];
    int n = 0;
    if (master_ >= 0) p[n++] = {master_, POLLIN, 0};
    if (pipe_ >= 0) p[n++] = {pipe_, POLLIN, 0};
    if (n == 0) return false;
    // A time-out or an interrupted poll counts as still open; the callers watch their own
    // deadlines.
    if (::poll(p, nfds_t(n), timeoutMs) <= 0) return true;
    for (int i = 0; i < n; ++i) {
        // A hang-up without data must be read as well, since only the read's result marks that
        // side as ended.
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[65536];
        ssize_t got = ::read(p[i].fd, buf, sizeof buf);
        if (got > 0) {
            (p[i].fd == master_ ? out_ : pipeOut_).append(buf, size_t(got));
        } else if (got == 0 || errno != EINTR) {
            // The terminal reports EIO once the last holder of its slave side has gone; the master
            // stays open so the modes can still be read.
            if (p[i].fd == pipe_) {
                ::close(pipe_);
                pipe_ = -1;
            } else {
                eofMaster_ = true;
            }
        }
    }
    // Without a pipe, pipe_ is -1 from the start and the end of the terminal alone decides.
    return !(eofMaster_ && pipe_ < 0);
}

bool PtyChild::WaitFor(const std::string& text, int timeoutMs) {
    auto t0 = std::chrono::steady_clock::now();
    while (out_.find(text) == std::string::npos) {
        // Waits in slices of at most 50 ms: with 120 ms left pump gets 50, with 30 left it gets
        // 30. Text that is already in out_ is found even with a time-out of 0.
        long left = timeoutMs - msSince(t0);
        if (left <= 0 || eofMaster_) return out_.find(text) != std::string::npos;
        if (!pump(int(left < 50 ? left : 50))) return out_.find(text) != std::string::npos;
    }
    return true;
}

size_t PtyChild::Count(const std::string& text) const {
    size_t n = 0;
    // Moving on by one character counts overlapping matches: "aa" stands twice in "aaa".
    for (size_t at = out_.find(text); at != std::string::npos; at = out_.find(text, at + 1)) ++n;
    return n;
}

bool PtyChild::WaitForCount(const std::string& text, size_t n, int timeoutMs) {
    auto t0 = std::chrono::steady_clock::now();
    while (Count(text) < n) {
        long left = timeoutMs - msSince(t0);
        if (left <= 0 || eofMaster_ || !pump(int(left < 50 ? left : 50))) return Count(text) >= n;
    }
    return true;
}

int PtyChild::Finish(int timeoutMs) {
    auto t0 = std::chrono::steady_clock::now();
    // Draining comes before waiting, because a child blocked on a full terminal or pipe could not
    // end.
    while (msSince(t0) < timeoutMs && pump(50)) {
    }
    // Nothing left to read (a hung-up terminal): the child still gets until the time-out.
    while (status_ == -1 && msSince(t0) < timeoutMs && ::waitpid(pid_, &status_, WNOHANG) == 0) {
        status_ = -1;
        ::poll(nullptr, 0, 20);
    }
    if (status_ == -1) {
        // A child killed here shows SIGKILL in the returned status instead of an exit code.
        if (msSince(t0) >= timeoutMs) ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
    }
    return status_;
}

struct termios PtyChild::Modes() const {
    // Stays all zero if the modes cannot be read.
    struct termios t = {};
    ::tcgetattr(master_, &t);
    return t;
}

std::string DescribeModes(const struct termios& t) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "iflag=%x oflag=%x cflag=%x lflag=%x vmin=%d vtime=%d", unsigned(t.c_iflag),
                  unsigned(t.c_oflag), unsigned(t.c_cflag), unsigned(t.c_lflag), t.c_cc[VMIN], t.c_cc[VTIME]);
    return buf;
}

bool SameModes(const struct termios& a, const struct termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace ovtest
