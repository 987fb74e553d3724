#include "core/cmdgroup.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace ovrin {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kGraceMs = 500;

// The descriptor of the terminal whose foreground is this program's group, or -1: a program in
// the background, or without a terminal, has none to give.
int foregroundTerminal() {
    for (int fd = 0; fd <= 2; ++fd) {
        pid_t fg = ::tcgetpgrp(fd);
        if (fg > 0 && fg == ::getpgrp()) return fd;
    }
    return -1;
}

// tcsetpgrp from a group that is not the foreground raises SIGTTOU unless it is held.
void setForeground(int tty, pid_t group) {
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    ::sigprocmask(SIG_BLOCK, &ttou, &old);
    (void)::tcsetpgrp(tty, group);
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

long msLeft(Clock::time_point until) {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
}

}  // namespace

CommandGroup::~CommandGroup() {
    giveBack();
    if (pidfd_ >= 0) ::close(pidfd_);
}

int CommandGroup::Start(char const* file, char* const argv[], char* const envp[], bool path,
                        posix_spawn_file_actions_t* actions, posix_spawnattr_t* attr, bool onTerminal) {
    posix_spawnattr_t own;
    if (!attr) {
        posix_spawnattr_init(&own);
        attr = &own;
    }
    short flags = 0;
    posix_spawnattr_getflags(attr, &flags);
    posix_spawnattr_setflags(attr, short(flags | POSIX_SPAWN_SETPGROUP));
    posix_spawnattr_setpgroup(attr, 0);
    int tty = onTerminal ? foregroundTerminal() : -1;
    posix_spawn_file_actions_t ownActions;
    bool madeActions = false;
    if (tty >= 0) {
        if (!actions) {
            posix_spawn_file_actions_init(&ownActions);
            actions = &ownActions;
            madeActions = true;
        }
        // Done by the child before it runs the command (with every signal held), so that its
        // first read of the terminal already finds the terminal its own.
        if (posix_spawn_file_actions_addtcsetpgrp_np(actions, tty) != 0) tty = -1;
    }
    int e = path ? ::posix_spawnp(&pid, file, actions, attr, argv, envp)
                 : ::posix_spawn(&pid, file, actions, attr, argv, envp);
    if (madeActions) posix_spawn_file_actions_destroy(&ownActions);
    if (attr == &own) posix_spawnattr_destroy(&own);
    if (e != 0) {
        pid = -1;
        ended_ = true;
        // A child that failed after taking the terminal leaves it to a group that is gone.
        if (tty >= 0) setForeground(tty, ::getpgrp());
        return e;
    }
    tty_ = tty;
    given_ = tty >= 0;
    pidfd_ = int(::syscall(SYS_pidfd_open, pid, 0));
    return 0;
}

void CommandGroup::giveBack() {
    if (!given_) return;
    setForeground(tty_, ::getpgrp());
    given_ = false;
}

void CommandGroup::stopAlong() {
    // As the program's own group would have stopped with the command in it: the shell that
    // runs the program sees it stopped and takes the terminal; once it lets the program go on,
    // the command gets the terminal back (if the program is in the foreground again) and goes on.
    giveBack();
    // The keyboard's own stop where nothing of the program takes it; else one nothing can.
    int sig = SIGSTOP;
    struct sigaction now {};
    sigset_t mask;
    if (::sigaction(SIGTSTP, nullptr, &now) == 0 && now.sa_handler == SIG_DFL &&
        ::sigprocmask(SIG_BLOCK, nullptr, &mask) == 0 && !sigismember(&mask, SIGTSTP))
        sig = SIGTSTP;
    ::kill(0, sig);
    if (::tcgetpgrp(tty_) == ::getpgrp()) {
        setForeground(tty_, pid);
        given_ = true;
    }
    ::kill(-pid, SIGCONT);
}

bool CommandGroup::Ended() {
    if (ended_) return true;
    for (;;) {
        int st = 0;
        pid_t r = ::waitpid(pid, &st, WNOHANG | (tty_ >= 0 ? WUNTRACED : 0));
        if (r == pid && WIFSTOPPED(st)) {
            if (stopping_) ::kill(-pid, SIGCONT);
            else stopAlong();
            continue;
        }
        if (r == 0) return false;
        if (r < 0 && errno == EINTR) continue;
        status = r == pid ? st : 0;
        ended_ = true;
        giveBack();
        return true;
    }
}

void CommandGroup::Wait(int fd, int ms, bool (*stop)()) {
    struct pollfd p[2];
    nfds_t n = 0;
    if (fd >= 0) p[n++] = {fd, POLLIN, 0};
    if (pidfd_ >= 0) p[n++] = {pidfd_, POLLIN, 0};
    // A stop of the command is seen at the next tick; without the descriptor its end too.
    if (pidfd_ < 0) ms = std::min(ms, 20);
    else if (tty_ >= 0) ms = std::min(ms, 100);
    struct timespec left = {ms / 1000, long(ms % 1000) * 1000000L};
    sigset_t held, old;
    sigemptyset(&held);
    for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGHUP}) sigaddset(&held, sig);
    ::sigprocmask(SIG_BLOCK, &held, &old);
    if (!stop || !stop()) (void)::ppoll(p, n, &left, &old);
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

bool CommandGroup::Run(bool (*stop)()) {
    while (!Ended()) {
        if (stop && stop()) {
            Stop();
            return true;
        }
        Wait(-1, 1000, stop);
    }
    return false;
}

void CommandGroup::Stop(std::function<void()> const& meanwhile) {
    if (pid <= 0) return;
    stopping_ = true;
    ::kill(-pid, SIGTERM);
    ::kill(-pid, SIGCONT);
    for (int sig : {SIGKILL, 0}) {
        auto const deadline = Clock::now() + std::chrono::milliseconds(kGraceMs);
        for (;;) {
            if (meanwhile) meanwhile();
            // The leader gone and nobody left in its group: all has ended.
            if (Ended() && ::kill(-pid, 0) != 0) {
                stopping_ = false;
                return;
            }
            long left = msLeft(deadline);
            if (left <= 0) break;
            // The rest of the group tells its end by no descriptor: a short tick.
            Wait(-1, int(std::min(left, 20L)), nullptr);
        }
        if (sig) ::kill(-pid, sig);
    }
    stopping_ = false;
}

char const* t_CommandEnd(int status, char* buf, int size) {
    if (WIFSIGNALED(status)) {
        char const* name = ::sigabbrev_np(WTERMSIG(status));
        if (name) std::snprintf(buf, size_t(size), "ended by SIG%s", name);
        else std::snprintf(buf, size_t(size), "ended by signal %d", WTERMSIG(status));
    } else {
        std::snprintf(buf, size_t(size), "status %d", WIFEXITED(status) ? WEXITSTATUS(status) : (status >> 8) & 0xff);
    }
    return buf;
}

}  // namespace ovrin
