#include "basic/runtime.h"
#include "basic/debugger.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "base/scr.h"
#include "basic/traps.h"
#include "core/command.h"
#include "core/drivers/console.h"
#include "core/errors.h"
#include "core/filemngr.h"
#include "core/init.h"
#include "core/keyed.h"
#include "core/sysquery.h"
#include "wman/stack.h"
#include "wman/term.h"

namespace ovrin {

ErrorRecord Error;

int16_t iERR = 0;
int32_t iERL = 0;
int32_t iERP = 0;
int16_t iERF = 0;
int32_t CALL_RETURN_VALUE = 0;
int32_t CSI_RETURN_CODE = 0;
int32_t CMDARGS = 0;
bool b_bStop = false;
bool b_bUseLink = false;
// False unless the program defines its own, which then takes its place.
__attribute__((weak)) bool b_bDynArray = false;
static char s_szNull[1] = "";
char* b_szNull = s_szNull;

std::jmp_buf* b_gosub_stack = nullptr;
uint16_t b_gosub_calls = 0;
uint16_t b_gosub_max = 0;

bool b_bOnExitGoto = false;
int (*b_OnExitCall)() = nullptr;
std::jmp_buf b_exit_goto;

int32_t b_iOnSignalsTraps = 0;
int32_t b_iOnSignalsCalls = 0;
bool b_bOnTimeoutGoto = false;
int32_t b_iOnKeyGoto = 0;
bool b_bOnMouseGoto = false;
bool b_bOnEventGoto = false;

void* b_ReservedNew = nullptr;
void* b_ReservedMalloc = nullptr;
void (*b_DebuggerExit)() = nullptr;

namespace {

constexpr size_t kReserve = 1024;
constexpr uint16_t kGosubFirst = 32;
constexpr uint16_t kGosubStep = 16;
constexpr unsigned int kMouseKey = 0x199;

bool s_bExitDone = false;
// Set by the break signals; read by the poll. A handler that ran the whole end itself could
// land inside malloc or stdio of the interrupted code and hang there.
volatile sig_atomic_t s_iBreak = 0;
// Whether standard input is a terminal, asked once: the poll between statements must not cost
// a system call.
bool s_bStdinTty = false;
// The clock the poll reads to ask the terminal at most once a millisecond (see terminalDue):
// the coarse one unless its tick is longer than 4 ms.
constexpr long kCoarseTickMaxNs = 4000000;
clockid_t s_iPollClock = CLOCK_MONOTONIC_COARSE;

void choosePollClock() {
    struct timespec res;
    if (::clock_getres(CLOCK_MONOTONIC_COARSE, &res) != 0 || res.tv_sec != 0 || res.tv_nsec > kCoarseTickMaxNs)
        s_iPollClock = CLOCK_MONOTONIC;
}

// An ON EXIT CALL routine that ends the program itself must not be called again from inside.
bool s_bInExitCall = false;

void cleanUp() {
    if (s_bExitDone) return;
    s_bExitDone = true;
    b_EventExit();
    b_OnKeyExit();
    b_MtaskExit();
    b_ConExit();
    t_Exit();
    b_WriteKeptReport();
    if (b_DebuggerExit) b_DebuggerExit();
    std::free(b_gosub_stack);
    b_gosub_stack = nullptr;
    b_gosub_calls = b_gosub_max = 0;
    ::operator delete(b_ReservedNew);
    b_ReservedNew = nullptr;
    std::free(b_ReservedMalloc);
    b_ReservedMalloc = nullptr;
}

void Exit() { cleanUp(); }

// Handlers left by a throw or a jump (the faulting statement's error path, ON EXIT GOTO) never
// return, so the signal must not stay blocked behind them.
void install(int sig, void (*handler)(int), int flags) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    ::sigaction(sig, &sa, nullptr);
}

void dropPrivilege() {
    uid_t real, effective, saved;
    if (::getresuid(&real, &effective, &saved) != 0) return;
    // Root stays the saved id, so the privileged file operations can take it back.
    if (effective == 0 && real != 0) (void)::seteuid(real);
}

}  // namespace

bool b_Init(int argc, char** argv, bool curses) {
    b_ReservedNew = ::operator new(kReserve, std::nothrow);
    b_gosub_max = kGosubFirst;
    b_gosub_calls = 0;
    b_gosub_stack = static_cast<std::jmp_buf*>(std::malloc(sizeof(std::jmp_buf) * kGosubFirst));
    if (!b_ReservedNew || !b_gosub_stack) {
        std::perror("b_Init");
        std::exit(BX_NOMEMORY);
    }
    b_ReservedMalloc = std::malloc(kReserve);
    if (!b_ReservedMalloc) {
        std::perror("b_Init");
        std::exit(BX_NOMEMORY);
    }
    dropPrivilege();
    Ovrin->sPrompt = "? ";
    install(SIGQUIT, b_Signal, 0);
    install(SIGTERM, b_Signal, 0);
    // The terminal gone is a stop as SIGTERM is: the commands the program runs end with it. A
    // program started to outlive its terminal (nohup) keeps ignoring it.
    struct sigaction hup {};
    if (::sigaction(SIGHUP, nullptr, &hup) == 0 && (hup.sa_flags & SA_SIGINFO || hup.sa_handler != SIG_IGN))
        install(SIGHUP, b_Signal, 0);
    install(SIGSEGV, b_Signal, SA_NODEFER);
    install(SIGFPE, b_Sigfpe, SA_NODEFER);
    install(SIGCHLD, SIG_DFL, 0);
    ::tzset();
    // A wait inside the file layer (a file's access lock, a probe that meets a lock, a print
    // command) ends once a break is pending, as the statements' own waits do.
    g_stopLockWaits = b_BreakPending;
    // So does a wait for a key.
    t_StopKeyWait = b_BreakPending;
    bool served = b_bUseLink || getintenv("b_ovlink") != 0;
    int args = 0;
    try {
        args = t_Init(argc, argv, TERM_TERMINFO + (curses ? 1 : 0), served);
    } catch (int code) {
        std::fprintf(stderr, "%s\n", t_strerror(code).c_str());
        t_Exit();
        std::exit(BX_INIT);
    }
    CMDARGS = args - 1;
    if (Ovrin->bQuit) install(SIGINT, b_Signal, 0);
    else install(SIGINT, SIG_IGN, 0);
    s_bStdinTty = ::isatty(0) == 1;
    if (s_bStdinTty) choosePollClock();
    if (served) b_GetLinks();
    b_ErrorInit();
    b_ConInit();
    b_CommonGet();
    b_EventInit();
    b_OnKeyInit();
    b_MtaskInit();
    std::atexit(Exit);
    return true;
}

void b_Signal(int sig) {
    if (sig == SIGINT || sig == SIGQUIT || sig == SIGTERM || sig == SIGHUP) {
        if (!s_iBreak) s_iBreak = sig;
        return;
    }
    b_Terminate(BX_SIGNAL + sig);
}

void b_Sigfpe(int) { throw 3050; }

int b_Terminate(int code) {
    if (code < BX_FATAL) {
        if (b_bOnExitGoto) {
            Error.iState = ST_ON_EXIT;
            DBG.OnExitPush(Error.szSource, Error.iSourceLine);
            std::longjmp(b_exit_goto, 1);
        }
        if (b_OnExitCall && !s_bInExitCall) {
            s_bInExitCall = true;
            int r = b_OnExitCall();
            s_bInExitCall = false;
            if (r == 2) return 2;
        }
    }
    b_CommonClear();
    cleanUp();
    t_Terminate(code);
}

b_jmp* OnExitGoto(bool on) {
    b_bOnExitGoto = on;
    b_OnExitCall = nullptr;
    return b_exit_goto;
}

void OnExitCall(int (*routine)()) {
    b_bOnExitGoto = false;
    b_OnExitCall = routine;
}

bool b_BreakPending() { return s_iBreak != 0; }

int b_BreakSignal() { return s_iBreak; }

void b_InstallHandler(int sig, void (*handler)(int), int flags) { install(sig, handler, flags); }

void b_CheckBreak() {
    if (s_iBreak) b_Terminate(BX_BREAK);
}

namespace {

struct KeptKeys;
KeptKeys* s_pKept = nullptr;

// The keys one poll has looked at, with the poll that was running when it started (a trap's CALL
// routine polls too). A thrown error leaves through the destructor; a trap's jump through
// b_ReleasePolls.
struct KeptKeys {
    std::vector<std::pair<int, bool>> keys;
    bool show;
    KeptKeys* outer;

    explicit KeptKeys(bool shown) : show(shown), outer(s_pKept) { s_pKept = this; }
    ~KeptKeys() {
        if (s_pKept == this) s_pKept = outer;
    }
    KeptKeys(const KeptKeys&) = delete;
    KeptKeys& operator=(const KeptKeys&) = delete;
};

bool onKeyArmed() { return b_iOnKeyGoto != 0 && (b_iOnSignalsTraps & 0x100); }

// Asking the terminal whether a key came costs a system call (about 2 us), many times what a
// statement costs. The terminal is asked at most once a millisecond, by a clock read without a
// system call: the coarse monotonic clock (a tick every few milliseconds, a few nanoseconds a
// read), or the fine one where the coarse clock's tick is longer than 4 ms. Even that read costs
// a few statements' worth, so the clock is read only every s_iPollStride statements: the stride
// doubles (up to 64) while a stride of statements passes within a millisecond, and falls back to
// 1 once one took longer, so slow statements read it at every boundary. A key typed is seen
// within about one tick of the clock.
constexpr int kPollStrideMax = 64;
constexpr int64_t kAskEveryNs = 1000000;
int s_iPollCountdown = 1;
int s_iPollStride = 1;
int64_t s_lPollRead = 0;
int64_t s_lAskFrom = 0;

// Whether the terminal is due to be asked again.
[[gnu::noinline]] bool terminalDue() {
    struct timespec ts;
    ::clock_gettime(s_iPollClock, &ts);
    int64_t now = int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    s_iPollStride = now - s_lPollRead < kAskEveryNs ? std::min(s_iPollStride * 2, kPollStrideMax) : 1;
    s_lPollRead = now;
    s_iPollCountdown = s_iPollStride;
    if (now < s_lAskFrom) return false;
    s_lAskFrom = now + kAskEveryNs;
    return true;
}

// Whether keys may wait on the terminal or in the console's queue. Keys an earlier look pushed
// back into the queue are looked at again at every boundary, as an ON KEY trap armed since then
// must see them.
inline bool keysMayWait() {
    if (!s_bStdinTty) return false;
    CConsole* con = FileMngr ? FileMngr->pConsole : nullptr;
    if (con && con->ConQueueReady()) return true;
    if (--s_iPollCountdown > 0) return false;
    return terminalDue();
}

// Typed-ahead keys are looked at only when some may wait; kept out of line so that the poll every
// statement makes costs no more than the few tests before it.
[[gnu::noinline]] void pollTypedAhead(bool stacked, bool show) {
    // Typed-ahead input is only looked at, never consumed: every key read goes back in the
    // order it came.
    CConsole* con = FileMngr ? FileMngr->pConsole : nullptr;
    // A stacked character is a byte of the program's set and goes back as it was; converting it
    // as a key would change every character above 127 on each poll.
    KeptKeys kept(show);
    while (con && con->ConReady()) {
        bool fromStack = stacked && con->ConQueueReady() == 0 && t_StackReady(false);
        // A look never waits: a key that says it is there may turn out to be none (the end-of-file
        // mark of a line mode, a late answer to the cursor question) or a break prefix whose key
        // is still to come.
        bool none = false;
        int key = b_ConLookW(stacked ? 7 : 3, &none);
        if (none) break;
        if (key == -1 && TermInputEnded()) break;
        if ((unsigned(key) & ~KEY_UNIT) == kMouseKey) continue;
        if (onKeyArmed()) b_CheckOnKeys(key);
        kept.keys.emplace_back(key, fromStack);
    }
    for (auto it = kept.keys.rbegin(); it != kept.keys.rend(); ++it) {
        if (it->second)
            t_StackUnget(char(it->first));
        else if (stacked)
            t_StackUnget(char(TermConvIn(unsigned(it->first))));
        else
            con->ConUngetW(unsigned(it->first));
    }
    t_bStackShow = show;
}

}  // namespace

void b_ReleasePolls() {
    bool show = t_bStackShow;
    for (KeptKeys* k = s_pKept; k; k = k->outer) {
        std::vector<std::pair<int, bool>>().swap(k->keys);
        show = k->show;
    }
    s_pKept = nullptr;
    t_bStackShow = show;
}

void b_CheckAll() {
    if (s_iBreak) b_Terminate(BX_BREAK);
    // Looking at the stack must not change whether the program's output shows.
    bool show = t_bStackShow;
    bool stacked = t_StackReady(false);
    b_CheckEvents();
    if (!stacked && !keysMayWait()) {
        t_bStackShow = show;
        return;
    }
    pollTypedAhead(stacked, show);
}

b_jmp* b_AllocGosub() {
    if (b_gosub_calls >= b_gosub_max) {
        size_t room = size_t(b_gosub_max) + kGosubStep;
        if (room > 0xffff) throw 12;
        void* p = std::realloc(b_gosub_stack, sizeof(std::jmp_buf) * room);
        if (!p) throw 12;
        b_gosub_stack = static_cast<std::jmp_buf*>(p);
        b_gosub_max = uint16_t(room);
    }
    return b_gosub_stack[b_gosub_calls++];
}

void b_Trace(const char* format, ...) {
    char text[40];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (TermIsatty(1)) {
        TermWrite(text);
    } else {
        std::fputs(text, stdout);
        std::fflush(stdout);
    }
}

CBString b_CommandLine(const char* text) {
    CBString line = t_CommandLine(text);
    // A redirection without a file it can name: the line must not run with an empty word.
    if (line.empty() && errno != 0) throw int(errno);
    const char* p = line.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) throw EINVAL;
    return line;
}

bool b_ExitDone() { return s_bExitDone; }

}  // namespace ovrin
