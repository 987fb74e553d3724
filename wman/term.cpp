#include "wman/term.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cwchar>

#include "base/scr.h"
#include "wman/codes.h"
#include "wman/curses.h"
#include "wman/terminfo.h"

namespace ovrin {

CTerminal Term;

namespace {

long envNumber(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::strtol(v, nullptr, 10) : 0;
}

// The window size of a terminal; 25 lines of 80 columns when it tells none.
void screenSize(int fd, int& lines, int& cols) {
    struct winsize ws = {};
    if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) ws = {};
    lines = ws.ws_row ? ws.ws_row : 25;
    cols = ws.ws_col ? ws.ws_col : 80;
}

volatile sig_atomic_t bRemoteResized = 0;

// Runs from SIGWINCH: only the two sizes change, nothing here may allocate or write.
void OnSize(int) {
    int e = errno;
    int lines = 0, cols = 0;
    switch (Term.iEmulator) {
        case TERM_NONE:
            Term.iLines = 25;
            Term.iCols = 80;
            break;
        case TERM_PLAIN:
        case TERM_TERMINFO:
            screenSize(Term.bStdoutTty ? 1 : 0, lines, cols);
            Term.iLines = lines;
            Term.iCols = cols;
            break;
        case TERM_REMOTE:
            // Asking the service from here could cut into a request under way: the next size
            // query asks instead.
            bRemoteResized = 1;
            break;
        default:
            break;
    }
    errno = e;
}

void installOnSize() {
    struct sigaction sa = {};
    sa.sa_handler = OnSize;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &sa, nullptr);
}

// A stop from the keyboard (Ctrl-Z) gives the terminal back with the modes the program found, as
// its end would: the shell gets its line mode. The shell does not give the program's modes back
// when it lets the program go on, so the program takes them again when continued, once it is in
// the foreground: a program continued in the background would be stopped by the change. Curses
// keeps its own stop handler.
struct termios tStopped;
volatile sig_atomic_t bStoppedModes = 0;
volatile sig_atomic_t bContinued = 0;
volatile sig_atomic_t iContinues = 0;

bool inForeground(int fd) {
    const pid_t group = ::tcgetpgrp(fd);
    return group > 0 && group == ::getpgrp();
}

void retakeModes() {
    const int fd = Term.iSavedFd;
    if (bStoppedModes && fd >= 0 && inForeground(fd) && ::tcsetattr(fd, TCSADRAIN, &tStopped) == 0)
        bStoppedModes = 0;
}

void OnContinue(int) {
    const int e = errno;
    bContinued = 1;
    iContinues = iContinues + 1;
    retakeModes();
    errno = e;
}

void OnStop(int) {
    const int e = errno;
    const int fd = Term.iSavedFd;
    if (fd >= 0 && !bStoppedModes && inForeground(fd) && ::tcgetattr(fd, &tStopped) == 0) {
        bStoppedModes = 1;
        ::tcsetattr(fd, TCSADRAIN, &Term.tSaved);
    }
    // The stop itself is the default one, so that the shell sees the program stopped as by the key.
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    struct sigaction mine = {};
    ::sigaction(SIGTSTP, &dfl, &mine);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    const sig_atomic_t continues = iContinues;
    ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    ::raise(SIGTSTP);
    // Continued: OnContinue has run. A group no shell waits for (an orphaned one) is not stopped
    // at all: the program goes on with its own modes.
    if (iContinues == continues) retakeModes();
    ::sigaction(SIGTSTP, &mine, nullptr);
    errno = e;
}

// Only where the program was started with the default stop: a stop ignored by whoever started
// it stays ignored.
void installOnStop() {
    struct sigaction now = {}, cont = {};
    if (::sigaction(SIGTSTP, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) return;
    if (::sigaction(SIGCONT, nullptr, &cont) != 0 || cont.sa_handler != SIG_DFL) return;
    struct sigaction sa = {};
    sa.sa_handler = OnStop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTSTP, &sa, nullptr);
    sa.sa_handler = OnContinue;
    ::sigaction(SIGCONT, &sa, nullptr);
}

// Window 0 as the back ends without window layer have it.
void setUpMain(Emulator emulator, int cols, int lines) {
    Term.pWindows = t_wInit(emulator);
    Term.iWindow = t_wOpen(cols, lines);
}

void Open(int requested) {
    int fd = -1;
    if (Term.bStdoutTty)
        fd = 1;
    else if (::isatty(2))
        fd = 2;
    else if (Term.bStdinTty)
        fd = 0;
    if (fd >= 0 && ::tcgetattr(fd, &Term.tProgram) == 0) {
        Term.tSaved = Term.tProgram;
        Term.iSavedFd = fd;
    }
    Term.iRequested = Emulator(requested);

    // A child of a remote session follows its parent's screen.
    if (Term.bStdoutTty && requested != TERM_CURSES && envNumber("__ovwmsocket__") > 0 && std::getenv("TERM"))
        Term.iRequested = Emulator(requested = TERM_CURSES);

    // A curses screen that cannot start falls back as a terminal without description does.
    bool noScreen = false;
    if (requested == TERM_CURSES) {
        if (t_CursesOpen()) return;
        noScreen = true;
    }
    int lines = 25, cols = 80;
    screenSize(Term.bStdoutTty ? 1 : 0, lines, cols);
    Term.iLines = lines;
    Term.iCols = cols;
    installOnSize();
    if (Term.iSavedFd >= 0) installOnStop();
    int in = Term.bStdinTty ? 1 : 0;
    if (requested == TERM_PLAIN) {
        Term.iEmulator = TERM_PLAIN;
        Term.iInput = in;
        setUpMain(TERM_PLAIN, cols, lines);
        return;
    }
    if ((Term.iNoOvwm & 1) || !std::getenv("TERM")) {
        std::fwide(stdout, 1);
        Term.iEmulator = TERM_PLAIN;
        Term.iInput = in;
    } else {
        if (noScreen || !t_SetupTerm(Term.bStdoutTty ? 1 : 0)) {
            Term.iEmulator = Term.bStdoutTty ? TERM_PLAIN : TERM_NONE;
            Term.iInput = in;
        } else {
            ::cfmakeraw(&Term.tProgram);
            if (Term.bStdoutTty) {
                std::fwide(stdout, 1);
                CC.lAttr = -1;
                Term.iEmulator = TERM_TERMINFO;
            } else {
                Term.iEmulator = TERM_NONE;
            }
            Term.iInput = 2 * in;
        }
    }
    setUpMain(Term.iEmulator, cols, lines);
    if (Term.iEmulator == TERM_TERMINFO && Term.iNoOvwm == 0) t_TiAskCursor();
    if (Term.bStdinTty) TermSetTimeout(0);
}

Window* record(int window) {
    if (window < 0 || window >= WIN_COUNT) return nullptr;
    return &WinMngr.aWin[window];
}

}  // namespace

int TermInit(int requested) {
    Term.iNoOvwm = int(envNumber("B_NOOVWM"));
    Term.bStdinTty = ::isatty(0) && !(Term.iNoOvwm & 2);
    Term.bStdoutTty = ::isatty(1) && !(Term.iNoOvwm & 1);
    int mode = Term.iNoOvwm != 0 ? TERM_PLAIN : requested;
    if (Term.iNoOvwm == 0) RTermInit();
    if (Term.bStdoutTty || Term.bStdinTty) {
        Open(mode);
    } else {
        Term.iEmulator = TERM_NONE;
        Term.iInput = TERM_PLAIN;
        Term.iLines = 25;
        Term.iCols = 80;
        setUpMain(TERM_NONE, Term.iCols, Term.iLines);
    }
    Term.iInitEmulator = Term.iEmulator;
    Term.iInitInput = Term.iInput;
    Term.bMMode = false;
    return 0;
}

int TermExit() {
    if (Term.iEmulator == TERM_REMOTE || Term.iInput == TERM_REMOTE) {
        // A service that is gone by now must not stop the program from ending.
        try {
            TermSetCursor(Term.iWindow, CURSOR_NORMAL);
        } catch (int) {
        }
        // Children leave the session to its leader, with every answer owed to them read: the
        // next program on the connection must find only its own.
        if (!RTermIsSessionLeader()) {
            try {
                RTermFlush();
            } catch (int) {
            }
            return 0;
        }
        try {
            RTermClose();
        } catch (int) {
        }
        RTermDisconnect();
        ::setenv("__ovwmsocket__", "-1", 1);
        ::setenv("ovwm", "0", 1);
        return 0;
    }
    TiBatch batch;
    TermSetCursor(Term.iWindow, CURSOR_NORMAL);
    if (Term.iEmulator == TERM_CURSES || Term.iInput == TERM_CURSES) {
        t_CursesExit();
        return 0;
    }
    if (Term.iEmulator == TERM_TERMINFO) t_TiExit();
    int row = 0, col = 0;
    TermGetCursor(&row, &col, nullptr);
    if (col != 0) TermWrite("\r");
    batch.End();
    std::fflush(stdout);
    // Keys typed ahead are the user's: what the program left unread goes to whoever reads the
    // terminal next (the shell). Only the output is waited for.
    if (Term.iSavedFd >= 0) ::tcsetattr(Term.iSavedFd, TCSADRAIN, &Term.tSaved);
    return 0;
}

namespace {
// The modes the terminal had when a child took it over; the child's end gives them back, so
// that the program goes on as it was (interrupt key, output processing) however often it runs
// a command. Without them, the program modes.
struct termios tBeforeChild;
bool bBeforeChild = false;
}  // namespace

// Modes never read are never written: before start-up there is nothing to give back.
void TermSuspend(bool notify) {
    if (Term.iInitEmulator == TERM_CURSES) return t_CursesSuspend();
    if (Term.iInitEmulator == TERM_REMOTE) {
        // The child takes the connection over: no answer of ours may be left for it to read. A
        // service gone by now is the child's to find, or the notice's to report.
        try {
            RTermFlush();
        } catch (int) {
        }
        if (notify) RTermSuspend();
        return;
    }
    if (Term.iSavedFd < 0) return;
    if (Term.iInitEmulator == TERM_PLAIN || Term.iInitEmulator == TERM_TERMINFO) {
        std::fflush(stdout);
        bBeforeChild = ::tcgetattr(1, &tBeforeChild) == 0;
        // Switching modes keeps what the user has typed: the child, or the program after it,
        // reads it in the order it was typed.
        ::tcsetattr(1, TCSADRAIN, &Term.tSaved);
    }
}

void TermRestart(bool notify) {
    if (Term.iInitEmulator == TERM_CURSES) return t_CursesRestart();
    if (Term.iInitEmulator == TERM_REMOTE) {
        if (notify && RTermRestart() != 0) throw int(WE_REMOTE);
        return;
    }
    if (Term.iSavedFd < 0) return;
    if (Term.iInitEmulator == TERM_PLAIN || Term.iInitEmulator == TERM_TERMINFO) {
        // Keys typed while the child ran are the program's next input.
        ::tcsetattr(1, TCSADRAIN, bBeforeChild ? &tBeforeChild : &Term.tProgram);
        bBeforeChild = false;
        // A stop while the child ran is over with it: the screen is taken up here.
        bContinued = 0;
        struct termios t;
        if (::tcgetattr(0, &t) == 0) {
            const struct termios before = t;
            t.c_iflag &= ~tcflag_t(ICRNL);
            t.c_lflag &= ~tcflag_t(ICANON | ECHO);
            t.c_cc[VTIME] = 0;
            t.c_cc[VMIN] = 1;
            if (::tcsetattr(0, TCSANOW, &t) == 0) t_NoteLineModeKeys(before);
        }
        // The child wrote where it liked: every move from here on counts from where the
        // terminal's cursor really is, as at start-up.
        if (Term.iEmulator == TERM_TERMINFO && Term.iNoOvwm == 0 && Term.bStdoutTty) {
            // Keys typed while the child ran come before any answer: asking would take them off
            // the terminal, and those the program leaves unread would be lost when it ends.
            // With keys waiting the cursor counts as at the start of the last row, where a
            // command's output leaves it, so that new lines scroll rather than write over what
            // the child wrote.
            int waiting = 0;
            if (Term.bStdinTty && ::ioctl(0, FIONREAD, &waiting) == 0 && waiting > 0) {
                Window& w = WinMngr.aWin[WIN_MAIN];
                w.iCurRow = int16_t(w.iHeight > 0 ? w.iHeight - 1 : 0);
                w.iCurCol = 0;
            } else {
                t_TiAskCursor();
            }
        }
    }
}

void (*t_OnContinued)() = nullptr;

// Continued in the background, the program takes its modes back, and the screen up, once a
// later continue finds it in the foreground.
bool t_ContinuePending() { return bContinued != 0 && bStoppedModes == 0; }

void t_AfterContinue() {
    if (!t_ContinuePending()) return;
    bContinued = 0;
    if (Term.iEmulator == TERM_TERMINFO && Term.iNoOvwm == 0 && Term.bStdoutTty) t_TiAskCursor();
    if (t_OnContinued) t_OnContinued();
}

void TermRedirectOut(bool on) {
    if (!on) {
        Term.iEmulator = TERM_NONE;
        Term.bOutRedirected = true;
        return;
    }
    if (!Term.bOutRedirected) return;
    if (Term.iSavedFd < 0)
        Open(Term.iRequested);
    else
        Term.iEmulator = Emulator(Term.iInitEmulator);
}

void TermRedirectIn(bool on) {
    if (!on) {
        Term.iInput = TERM_NONE;
        Term.bInRedirected = true;
        return;
    }
    if (!Term.bInRedirected) return;
    Term.iInput = Term.iInitInput;
    if (Term.iSavedFd < 0 && ::tcgetattr(0, &Term.tProgram) == 0) {
        Term.tSaved = Term.tProgram;
        Term.iSavedFd = 0;
    }
}

bool TermInternalRedirect(FILE* f) {
    if (f == stdin) return Term.bInRedirected;
    if (f == stdout) return Term.bOutRedirected;
    return false;
}

bool TermHasNCurses() { return Term.iEmulator > TERM_TERMINFO; }

int TermClass(int language) { return Term.iEmulator > TERM_NONE ? 210 + language : -1; }

bool TermIsatty(int fd) {
    if (fd == 0) return Term.bStdinTty;
    if (fd == 1) return Term.bStdoutTty;
    return ::isatty(fd) == 1;
}

namespace {
// The size the service reports since the last SIGWINCH.
void remoteResize() {
    if (Term.iEmulator != TERM_REMOTE || !bRemoteResized) return;
    bRemoteResized = 0;
    RTermGetSize(Term.iWindow, &Term.iCols, &Term.iLines);
}
}  // namespace

int TermLine() {
    remoteResize();
    return Term.iCols;
}

int TermPage() {
    remoteResize();
    return Term.iLines;
}

int TermLine(int window) {
    int cols = 0;
    switch (Term.iEmulator) {
        case TERM_CURSES:
            TermGetSize(window, &cols, nullptr);
            return cols;
        case TERM_REMOTE:
            RTermGetSize(window, &cols, nullptr);
            return cols;
        case TERM_NONE:
        case TERM_PLAIN:
        case TERM_TERMINFO:
            return Term.iCols;
        default:
            return 0;
    }
}

int TermPage(int window) {
    int lines = 0;
    switch (Term.iEmulator) {
        case TERM_CURSES:
            TermGetSize(window, nullptr, &lines);
            return lines;
        case TERM_REMOTE:
            RTermGetSize(window, nullptr, &lines);
            return lines;
        case TERM_NONE:
        case TERM_PLAIN:
        case TERM_TERMINFO:
            return Term.iLines;
        default:
            return 0;
    }
}

void TermGetSize(int window, int* cols, int* lines) {
    Window* w = record(window);
    if (!w) return;
    if (lines) *lines = w->iHeight;
    if (cols) *cols = w->iClip == CLIP_DROP ? w->iWidth : WinMngr.aWin[WIN_MAIN].iWidth;
}

void TermFollowSize() {
    switch (Term.iEmulator) {
        case TERM_CURSES:
            if (t_CursesSizeChanged()) t_CursesRepaint();
            break;
        case TERM_PLAIN:
        case TERM_TERMINFO: {
            int lines = 0, cols = 0;
            screenSize(Term.bStdoutTty ? 1 : 0, lines, cols);
            Term.iLines = lines;
            Term.iCols = cols;
            break;
        }
        default:
            break;
    }
}

int TermGetActive() { return Term.iWindow = wGetWin(); }

Window* TermGetWin() {
    Term.iWindow = wGetWin();
    Window* w = &WinMngr.aWin[Term.iWindow];
    if (Term.iEmulator == TERM_CURSES) Term.pCursesWin = w->pTextWin;
    return w;
}

int TermCharSet(int set) {
    int previous = scr.iCharSet;
    if (set == CS_GEMLO || set == CS_OVRIN) {
        scr.iCharSet = set;
        if (Term.iEmulator == TERM_REMOTE) RTermCharSet(set);
    }
    return int(static_cast<signed char>(previous & 0xff));
}

}  // namespace ovrin
