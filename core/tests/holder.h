// A forked process that holds something (a lock) until the test lets it go, or, when holdMs is
// not 0, until that many milliseconds have passed. take runs in the child; a take that cannot
// hold what it should ends the child (_exit), which leaves the holder not Ready.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>

class Holder {
public:
    explicit Holder(const std::function<void()>& take, int holdMs = 0) {
        int up[2], down[2];
        if (::pipe(up) != 0 || ::pipe(down) != 0) std::abort();
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(up[0]);
            ::close(down[1]);
            take();
            char c = 1;
            if (::write(up[1], &c, 1) != 1) ::_exit(3);
            if (holdMs > 0) {
                ::usleep(useconds_t(holdMs) * 1000);
                ::_exit(0);
            }
            while (::read(down[0], &c, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(up[1]);
        ::close(down[0]);
        release_ = down[1];
        char c;
        ready_ = ::read(up[0], &c, 1) == 1;
        ::close(up[0]);
    }
    ~Holder() { Release(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    bool Ready() const { return ready_; }
    pid_t Pid() const { return pid_; }
    void Release() {
        if (release_ < 0) return;
        ::close(release_);
        release_ = -1;
        int st;
        while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool ready_ = false;
};
