#include "core/cmdgroup.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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

// Whether a shell with job control runs this program as a job of its own: the program leads a
// group that is not the session's, and its parent, in another group of the same session, is
// there to take the terminal back should the program die, and to let the program go on after it
// stopped. A login menu without job control runs its programs in its own group, the session's.
bool jobControlAbove() {
    pid_t const group = ::getpgrp();
    if (group != ::getpid() || group == ::getsid(0)) return false;
    pid_t const parent = ::getppid();
    if (parent <= 1) return false;
    pid_t const parentGroup = ::getpgid(parent);
    return parentGroup > 0 && parentGroup != group && ::getsid(parent) == ::getsid(0);
}

bool ignored(int sig) {
    struct sigaction now {};
    return ::sigaction(sig, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN;
}

// Whether the process of a pidfd has not ended yet.
bool running(int pidfd) {
    struct pollfd p = {pidfd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

struct Process {
    pid_t pid;
    pid_t parent;
};

// Every process there is, with its parent.
std::vector<Process> processes() {
    std::vector<Process> all;
    DIR* d = ::opendir("/proc");
    if (!d) return all;
    while (struct dirent* e = ::readdir(d)) {
        char* endp = nullptr;
        long n = std::strtol(e->d_name, &endp, 10);
        if (n <= 0 || *endp) continue;
        char path[64], buf[512];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", n);
        int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ssize_t got = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        if (got <= 0) continue;
        buf[got] = '\0';
        // The name may hold anything, parentheses too: the fields go on after the last ')'.
        char const* close = std::strrchr(buf, ')');
        char state = 0;
        int parent = 0;
        if (!close || std::sscanf(close + 1, " %c %d", &state, &parent) != 2) continue;
        all.push_back({pid_t(n), pid_t(parent)});
    }
    ::closedir(d);
    return all;
}

// The children the program started itself (every command's first process, a task), which code of
// the program waits for by their pids; and the process that made itself the subreaper of its
// commands (the attribute is not handed to a forked copy).
std::vector<pid_t> s_own;
pid_t s_subreaper = 0;

void forgetOwn(pid_t pid) {
    s_own.erase(std::remove(s_own.begin(), s_own.end(), pid), s_own.end());
}

bool adopting() { return s_subreaper > 0 && s_subreaper == ::getpid(); }

// The children of this program that none of its own code started: what a command left behind,
// come to the program as its subreaper. A noted child no longer there is forgotten.
std::vector<pid_t> adopted() {
    std::vector<pid_t> found, children;
    if (!adopting()) return found;
    pid_t const self = ::getpid();
    for (Process const& p : processes())
        if (p.parent == self) children.push_back(p.pid);
    std::erase_if(s_own, [&](pid_t own) { return std::find(children.begin(), children.end(), own) == children.end(); });
    for (pid_t c : children)
        if (std::find(s_own.begin(), s_own.end(), c) == s_own.end()) found.push_back(c);
    return found;
}

// Reaps what the program adopted and has ended; by pid, so that no wait of the program's own
// code for its own children ever finds one gone. A look at every process costs: while a command
// runs, one look in a tenth of a second is enough, unless now.
void reapAdopted(bool now = false) {
    static Clock::time_point last;
    if (!adopting() || (!now && Clock::now() - last < std::chrono::milliseconds(100))) return;
    last = Clock::now();
    for (pid_t p : adopted()) {
        int st;
        while (::waitpid(p, &st, WNOHANG) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace

void t_NoteOwnChild(pid_t pid) {
    if (pid > 0) s_own.push_back(pid);
}

CommandGroup::~CommandGroup() {
    giveBack();
    reapAdopted(true);
    if (pidfd_ >= 0) ::close(pidfd_);
    for (Member const& m : members_) ::close(m.pidfd);
}

int CommandGroup::Start(char const* file, char* const argv[], char* const envp[], bool path,
                        posix_spawn_file_actions_t* actions, posix_spawnattr_t* attr, Terminal terminal) {
    int tty = terminal != Terminal::None ? foregroundTerminal() : -1;
    // A command given the terminal that the program could not take back once dead would keep it
    // from everyone above; one stopped by a Ctrl-Z the program could not pass on would hold the
    // terminal stopped.
    shared_ = tty >= 0 && (terminal == Terminal::Share || !jobControlAbove() || ignored(SIGTSTP));
    posix_spawnattr_t own;
    if (!attr) {
        posix_spawnattr_init(&own);
        attr = &own;
    }
    short flags = 0;
    posix_spawnattr_getflags(attr, &flags);
    if (shared_) {
        posix_spawnattr_setflags(attr, short(flags & ~POSIX_SPAWN_SETPGROUP));
    } else {
        posix_spawnattr_setflags(attr, short(flags | POSIX_SPAWN_SETPGROUP));
        posix_spawnattr_setpgroup(attr, 0);
    }
    posix_spawn_file_actions_t ownActions;
    bool madeActions = false;
    bool give = tty >= 0 && !shared_;
    if (give) {
        if (!actions) {
            posix_spawn_file_actions_init(&ownActions);
            actions = &ownActions;
            madeActions = true;
        }
        // Done by the child before it runs the command (with every signal held), so that its
        // first read of the terminal already finds the terminal its own.
        if (posix_spawn_file_actions_addtcsetpgrp_np(actions, tty) != 0) give = false;
    }
    // Beside the program, what the command leaves behind would be found by no parent link: it
    // comes to the program instead of the system's first process.
    if (shared_ && !adopting() && ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0) s_subreaper = ::getpid();
    reapAdopted(true);
    int e = path ? ::posix_spawnp(&pid, file, actions, attr, argv, envp)
                 : ::posix_spawn(&pid, file, actions, attr, argv, envp);
    if (e == 0) t_NoteOwnChild(pid);
    if (madeActions) posix_spawn_file_actions_destroy(&ownActions);
    if (attr == &own) posix_spawnattr_destroy(&own);
    if (e != 0) {
        pid = -1;
        ended_ = true;
        // A child that failed after taking the terminal leaves it to a group that is gone.
        if (give) setForeground(tty, ::getpgrp());
        return e;
    }
    tty_ = give || shared_ ? tty : -1;
    given_ = give;
    pidfd_ = int(::syscall(SYS_pidfd_open, pid, 0));
    return 0;
}

void CommandGroup::giveBack() {
    if (!given_) return;
    setForeground(tty_, ::getpgrp());
    given_ = false;
}

void CommandGroup::stopAlong(int sig) {
    if (shared_) {
        // Beside the program, the command met the keyboard's stop that the program ignores: as
        // under a shell without job control, it goes on. A stop someone else sent is left.
        if (sig == SIGTSTP) signalAll(SIGCONT);
        return;
    }
    if (!jobControlAbove() || ignored(SIGTSTP)) {
        // Nothing above could let a stopped program go on any more (the shell has gone): the
        // command goes on instead, with the terminal it has.
        ::kill(-pid, SIGCONT);
        return;
    }
    // As the program's own group would have stopped with the command in it: the shell that
    // runs the program sees it stopped and takes the terminal; once it lets the program go on,
    // the command gets the terminal back (if the program is in the foreground again) and goes on.
    giveBack();
    // The keyboard's own stop, so that the shell sees the program stopped as by the key and the
    // terminal layer's handler gives the terminal back its modes; one nothing can refuse where
    // the program holds the keyboard's stop back.
    int own = SIGSTOP;
    struct sigaction now {};
    sigset_t mask;
    if (::sigaction(SIGTSTP, nullptr, &now) == 0 && now.sa_handler != SIG_IGN &&
        ::sigprocmask(SIG_BLOCK, nullptr, &mask) == 0 && !sigismember(&mask, SIGTSTP))
        own = SIGTSTP;
    ::kill(0, own);
    if (::tcgetpgrp(tty_) == ::getpgrp()) {
        setForeground(tty_, pid);
        given_ = true;
    }
    ::kill(-pid, SIGCONT);
}

void CommandGroup::findMembers() {
    std::vector<pid_t> parents;
    if (!ended_) parents.push_back(pid);  // not yet waited for: the pid is still its own
    for (Member const& m : members_)
        if (running(m.pidfd)) parents.push_back(m.pid);
    // What a command left behind (a double fork, setsid) has the program for its parent; the
    // program's other commands and tasks are its own.
    std::vector<pid_t> const left = stopping_ ? adopted() : std::vector<pid_t>();
    if (parents.empty() && left.empty()) return;
    std::vector<Process> const all = processes();
    auto take = [&](pid_t p) {
        auto known = std::find_if(members_.begin(), members_.end(), [&](Member const& m) { return m.pid == p; });
        if (known != members_.end() && running(known->pidfd)) return;
        int fd = int(::syscall(SYS_pidfd_open, p, 0));
        if (fd < 0) return;
        // Ended meanwhile and its number given to another: not one of the command's.
        if (!running(fd)) {
            ::close(fd);
            return;
        }
        if (known != members_.end()) {
            ::close(known->pidfd);
            *known = {p, fd};
        } else {
            members_.push_back({p, fd});
        }
        // One started after the stop began gets what the others got.
        if (sent_) {
            ::syscall(SYS_pidfd_send_signal, fd, sent_, nullptr, 0);
            ::syscall(SYS_pidfd_send_signal, fd, SIGCONT, nullptr, 0);
        }
        parents.push_back(p);
    };
    for (pid_t p : left)
        if (p != pid) take(p);
    for (size_t i = 0; i < parents.size(); ++i) {
        for (Process const& p : all)
            if (p.parent == parents[i] && p.pid != pid) take(p.pid);
    }
}

bool CommandGroup::signalAll(int sig) {
    if (!shared_) return ::kill(-pid, sig) == 0;
    bool any = false;
    // The command's first process before the walk of its members, whom the walk signals as it
    // finds them: a shell whose pipeline ended first would end by itself, and tell the pipeline's
    // end as its own. What it leaves comes to the program as their subreaper, and is found.
    if (!ended_) {
        ::kill(pid, sig);
        any = true;
    }
    findMembers();
    for (Member const& m : members_) {
        if (!running(m.pidfd)) continue;
        if (sig) ::syscall(SYS_pidfd_send_signal, m.pidfd, sig, nullptr, 0);
        any = true;
    }
    return any;
}

bool CommandGroup::Ended() {
    if (ended_) return true;
    for (;;) {
        int st = 0;
        pid_t r = ::waitpid(pid, &st, WNOHANG | (tty_ >= 0 ? WUNTRACED : 0));
        if (r == pid && WIFSTOPPED(st)) {
            if (stopping_) signalAll(SIGCONT);
            else stopAlong(WSTOPSIG(st));
            continue;
        }
        if (r == 0) {
            reapAdopted();
            return false;
        }
        if (r < 0 && errno == EINTR) continue;
        status = r == pid ? st : 0;
        ended_ = true;
        forgetOwn(pid);
        giveBack();
        reapAdopted(true);
        return true;
    }
}

void CommandGroup::Wait(int fd, int ms, bool (*stop)()) {
    struct pollfd p[2];
    nfds_t n = 0;
    if (fd >= 0) p[n++] = {fd, POLLIN, 0};
    // Once waited for, the descriptor stays readable: it has nothing more to tell.
    bool byDescriptor = pidfd_ >= 0 && !ended_;
    if (byDescriptor) p[n++] = {pidfd_, POLLIN, 0};
    // A stop of the command is seen at the next tick; without the descriptor its end too.
    if (!byDescriptor && !ended_) ms = std::min(ms, 20);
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
    sent_ = SIGTERM;
    signalAll(SIGTERM);
    signalAll(SIGCONT);
    for (int sig : {SIGKILL, 0}) {
        auto const deadline = Clock::now() + std::chrono::milliseconds(kGraceMs);
        for (;;) {
            if (meanwhile) meanwhile();
            // The leader gone and nothing of the command left: all has ended.
            if (Ended() && !signalAll(0)) {
                stopping_ = false;
                reapAdopted(true);
                return;
            }
            long left = msLeft(deadline);
            if (left <= 0) break;
            // The rest of the command tells its end by no descriptor: a short tick.
            Wait(-1, int(std::min(left, 20L)), nullptr);
        }
        if (sig) {
            sent_ = sig;
            signalAll(sig);
        }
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
