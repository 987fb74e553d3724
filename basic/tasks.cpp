// Child tasks: the table of their process ids by session slot, ACTIVATE, KILL, ISCHILD, and the
// SIGCHLD handler that clears the entries of children that ended.
#include "basic/tasks.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/scr.h"
#include "base/session.h"
#include "basic/common.h"
#include "basic/runtime.h"
#include "basic/traps.h"
#include "core/channel.h"
#include "core/cmdgroup.h"

namespace ovrin {

namespace {

constexpr int kChildren = 1000;

// Written by the SIGCHLD handler: plain loads and stores of whole entries.
volatile sig_atomic_t s_aiChildren[kChildren];

bool inRange(int n) { return n >= 0 && n <= t_GetMaxPid() && n < kChildren; }

void b_TraceChilds(int) {
    int saved = errno;
    for (int i = 0; i < kChildren; ++i) {
        pid_t pid = s_aiChildren[i];
        if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG | WUNTRACED) == pid) s_aiChildren[i] = 0;
    }
    errno = saved;
}

}  // namespace

void b_MtaskInit() {
    for (int i = 0; i < kChildren; ++i) s_aiChildren[i] = 0;
    b_InstallHandler(SIGCHLD, b_TraceChilds, SA_RESTART);
}

void b_MtaskExit() { ::signal(SIGCHLD, SIG_DFL); }

int Activate(const char* command, int, int) {
    b_CommonPut();
    int slot = t_GetChildPid();
    if (slot <= 0) return -1;
    pid_t mainTask = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) return 0;
    if (pid > 0) {
        t_NoteOwnChild(pid);
        if (slot < kChildren) s_aiChildren[slot] = pid;
        return int(pid);
    }
    // GET and PUT COMMON of the child, and of the program it runs, signal this main task.
    b_CommonMainTask(mainTask);
    try {
        t_ClosePrinters();
    } catch (int) {
        // The child has no statement to report to; the print file stays.
    }
    OnEventOn(false);
    OnKeyOn(false);
    Error.bOnErrorGoto = false;
    if (!command || !*command) return -1;
    t_SetChildPid(slot, Ovrin->sAccount.c_str(), command);
    ::execlp(command, command, static_cast<char*>(nullptr));
    return 0;
}

void Kill(int n) {
    if (!inRange(n)) return;
    pid_t pid = s_aiChildren[n];
    if (pid > 0) ::kill(pid, SIGTERM);
}

int Ischild(int n) {
    if (!inRange(n)) return 0;
    pid_t pid = s_aiChildren[n];
    if (pid <= 0) return 0;
    pid_t r = ::waitpid(pid, nullptr, WNOHANG | WUNTRACED);
    if (r == 0) return -1;
    // Ended (and now reaped) or stopped: no longer a running child.
    if (r == pid) s_aiChildren[n] = 0;
    return 0;
}

}  // namespace ovrin
