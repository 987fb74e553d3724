// Console input: one unit from the first source that has one (keys pushed back, the keyboard
// stack, redirected standard input, the terminal), the break prefix, the time-out trap, and on
// top of it the INPUT line, the line editor and WAIT.
#include "basic/console.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <chrono>
#include <csetjmp>
#include <cstring>
#include <cwchar>
#include <string>

#include "base/charset.h"
#include "base/scr.h"
#include "basic/debugger.h"
#include "basic/traps.h"
#include "core/beside.h"
#include "core/drivers/console.h"
#include "core/filemngr.h"
#include "wman/mouse.h"
#include "wman/stack.h"
#include "wman/term.h"
#include "wman/window.h"

namespace ovrin {

int32_t INP = 0;

namespace {

int (*s_OnTimeoutCall)() = nullptr;
std::jmp_buf s_jmpTimeout;

constexpr unsigned int kMouseKey = 0x199;
// A wait with nothing ready sleeps this long between two looks at the events.
constexpr int kIdleMs = 50;

CConsole* console() { return FileMngr ? FileMngr->pConsole : nullptr; }

OVFILE* channel0() { return FileMngr && !FileMngr->vFiles.empty() ? &FileMngr->vFiles[0] : nullptr; }

bool wideInput() {
    OVFILE* f = channel0();
    return f && ((uint32_t(f->iFlags) & FL_INCS_MASK) >> 16) == uint32_t(CS_UTF8);
}

// One character of redirected standard input as a code point; -1 at its end.
// A read of standard input that a signal cut short is no end of input: it goes on, unless the
// program was asked to end.
bool interrupted() {
    if (errno != EINTR || std::feof(stdin)) return false;
    std::clearerr(stdin);
    if (b_BreakPending()) b_BreakInStatement(0);
    return true;
}

// Before a read of standard input that may wait: a program asked to end does not begin it, and a
// request that comes during the wait ends it (the wait lets the signal in only while it waits).
// Bytes the stream holds already come without a wait.
void beforeRead() {
    if (b_BreakPending()) b_BreakInStatement(0);
    if (stdin->_IO_read_ptr < stdin->_IO_read_end) return;
    if (!t_WaitKeyInput(-1) && b_BreakPending()) b_BreakInStatement(0);
}

int stdinUnit() {
    if (wideInput()) {
        for (;;) {
            // The wide stream keeps characters of its own, out of sight: only the request is
            // looked at first.
            if (b_BreakPending()) b_BreakInStatement(0);
            errno = 0;
            wint_t w = std::fgetwc(stdin);
            if (w != WEOF) return w == 0xAC ? 0xE7 : int(w);
            if (interrupted()) continue;
            if (std::feof(stdin) || errno != EILSEQ) return -1;
            // A byte that starts no character is skipped, so that the rest of the input still
            // arrives; the stream would otherwise stop at it for good.
            if (stdin->_IO_read_ptr < stdin->_IO_read_end) ++stdin->_IO_read_ptr;
            std::clearerr(stdin);
        }
    }
    int c;
    do {
        beforeRead();
        errno = 0;
        c = std::fgetc(stdin);
    } while (c == EOF && interrupted());
    if (c == EOF) return -1;
    if (c >= 128) {
        if (scr.iCharSet == CS_GEMLO) return int(t_awcGemlo[c]);
        if (scr.iCharSet == CS_OVRIN) return int(t_awcOvrin[c]);
    }
    return c;
}

bool timeoutArmed() { return (b_iOnSignalsTraps & 0x1) && (b_bOnTimeoutGoto || s_OnTimeoutCall); }

int timeoutSeconds() { return timeoutArmed() ? Term.iTimeout : 0; }

int timeoutTrap() {
    if (s_OnTimeoutCall) return s_OnTimeoutCall();
    Error.iState = ST_ON_TIMEOUT;
    DBG.OnTimeoutPush(Error.szSource, Error.iSourceLine);
    b_ReleasePolls();
    std::longjmp(s_jmpTimeout, 1);
}

bool stdinTerminal() { return ::isatty(0) == 1; }

bool noTerminalInput() { return (Term.iNoOvwm & 2) != 0; }

// Waits a little for input on the terminal, without spinning. A program asked to end while it
// waits ends here, saying which statement was left undone.
void idle() {
    if (b_BreakPending()) b_BreakInStatement(0);
    struct pollfd p = {0, POLLIN, 0};
    ::poll(&p, 1, kIdleMs);
}

// The case option applies to typed keys only.
int caseConvert(int c) {
    char opt = Ovrin ? Ovrin->cCase : 0;
    if (opt == 'U') return c < 128 ? std::toupper(c) : c;
    if (opt == 'L' && c < 128) {
        if (std::islower(c)) return std::toupper(c);
        if (std::isupper(c)) return std::tolower(c);
    }
    return c;
}

// The window the editors write on: the selected one when it takes normal updates, else under
// curses the standard screen.
int editWindow() {
    int id = wGetWin();
    if (unsigned(id) < unsigned(WIN_COUNT)) {
        const Window& w = WinMngr.aWin[id];
        if (w.iState == 2 && w.iUpdate == UPDATE_NORMAL) return id;
    }
    return Term.iEmulator == TERM_CURSES ? WIN_STDSCR : (unsigned(id) < unsigned(WIN_COUNT) ? id : 0);
}

bool positioned() { return Term.iEmulator == TERM_TERMINFO || Term.iEmulator == TERM_CURSES; }

int windowWidth(int id) {
    int w = WinMngr.aWin[id].iWidth;
    if (w <= 0) w = Term.iCols > 0 ? Term.iCols : 80;
    return w;
}

// Where a field starts and where its character n stands, wrapping at the window's width. In a
// window that drops what passes its right edge the field ends there: it never wraps onto the
// rows below, which hold the window's other text.
struct Field {
    int window = 0;
    int row = 0;
    int col = 0;
    int width = 80;
    int height = 25;
    bool clips = false;

    // How many characters the field shows.
    int Room() const { return clips ? std::max(0, width - col) : INT_MAX; }

    // The cursor at character n; in a clipping window a full field keeps it on its last cell.
    void Place(int n) const {
        if (!positioned()) return;
        if (clips) {
            TermMove(window, row, std::max(0, std::min(col + n, width - 1)));
            return;
        }
        int at = col + n;
        int r = row + at / width;
        if (r >= height) r = height - 1;
        if (r < 0) r = 0;
        TermMove(window, r, at % width);
    }

    // After writing up to character n: text that wrapped past the window's last row scrolled
    // the window up, and the field's start went up with it. The window cursor, where the
    // character would stand had nothing scrolled, tells by how many rows. A window that does not
    // scroll keeps its cursor on the last row; one that clips stops it at the right edge.
    void Wrote(int n) {
        if (!positioned() || clips) return;
        const Window& w = WinMngr.aWin[window];
        if (w.bNoScroll) return;
        int at = col + n;
        int r = row + at / width;
        if (w.iCurCol == at % width && w.iCurRow < r) row -= r - w.iCurRow;
    }
};

Field fieldHere(int window) {
    Field f;
    f.window = window;
    f.width = windowWidth(window);
    int h = WinMngr.aWin[window].iHeight;
    f.height = h > 0 ? h : (Term.iLines > 0 ? Term.iLines : 25);
    int row = 0, col = 0;
    if (positioned()) {
        TermGetCursor(&row, &col, nullptr);
        row = WinMngr.aWin[window].iCurRow;
        col = WinMngr.aWin[window].iCurCol;
        f.clips = WinMngr.aWin[window].iClip != CLIP_WRAP;
    }
    f.row = row;
    f.col = col;
    return f;
}

void writeText(const CBString& s) {
    for (int i = 0; i < s.length(); ++i) TermPut(static_cast<unsigned char>(s[i]));
}

// A unit as the program's character code.
int keyCode(int flags) { return TermConvIn(unsigned(b_ConGetW(flags))); }

// The wait of WAIT with the mark: a key or stacked character of 32 or less ends it; others are
// consumed. False when s seconds (s > 0) passed first.
bool waitEndingKey(int s) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(s);
    CConsole* con = console();
    for (;;) {
        bool ready = con ? con->ConReady() : t_StackReady(true);
        if (ready) {
            int c;
            if (t_StackReady(true))
                c = static_cast<unsigned char>(t_StackGet());
            else
                c = keyCode(3);
            if (c <= 32) return true;
            continue;
        }
        if (b_BreakPending()) b_BreakInStatement(0);
        if (TermInputEnded()) return true;
        b_CheckEvents();
        if (s > 0 && std::chrono::steady_clock::now() >= deadline) return false;
        idle();
    }
}

}  // namespace

namespace {
// Set once the program itself has moved standard error.
bool bStderrMoved = false;
}  // namespace

void b_ConInit() {}

void b_ConExit() {
    if (TermInternalRedirect(stdin)) b_ConRedirect(stdin, "/dev/tty");
    if (TermInternalRedirect(stdout)) b_ConRedirect(stdout, "/dev/tty");
    // Only where the program moved it: a standard error its parent gave it (a pipe the parent
    // reads, a log file) keeps what is written to it to the very end.
    if (bStderrMoved) b_ConRedirect(stderr, "/dev/tty");
}

void b_ConRedirect(FILE* stream, const char* path) {
    if (stream != stdin && stream != stdout && stream != stderr) return;
    const char* mode = stream == stdin ? "r" : "w";
    std::fflush(stdout);
    bool opened = false;
    if (path && stream != stdin) {
        // An output name may lie in a folder others write, where anything may be put under it:
        // the file is opened by the rule for such names, and the stream reopened on that very
        // file.
        int fd = t_OpenToWrite(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd >= 0) {
            opened = std::freopen(("/dev/fd/" + std::to_string(fd)).c_str(), mode, stream) != nullptr;
            ::close(fd);
        }
    } else if (path) {
        opened = std::freopen(path, mode, stream) != nullptr;
    }
    if (!opened && !std::freopen("/dev/tty", mode, stream)) std::freopen("/dev/null", mode, stream);
    if (stream == stderr) {
        bStderrMoved = true;
        return;
    }
    bool tty = ::isatty(stream == stdin ? 0 : 1) == 1;
    uint32_t set = tty ? uint32_t(scr.iCharSet) : uint32_t(scr.iRedirCharSet);
    if (OVFILE* f = channel0()) {
        if (stream == stdin) {
            f->iInDevice = tty ? 1 : 2;
            f->iFlags = int32_t((uint32_t(f->iFlags) & ~uint32_t(FL_INCS_MASK)) | ((set << 16) & FL_INCS_MASK));
        } else {
            f->iDevice = tty ? 1 : 2;
            f->iFlags = int32_t((uint32_t(f->iFlags) & ~uint32_t(FL_OUTCS_MASK)) | (set & FL_OUTCS_MASK));
            f->pFile = stdout;
        }
    }
    if (stream == stdin)
        TermRedirectIn(tty);
    else
        TermRedirectOut(tty);
}

bool b_ConInputEnded() {
    if (TermInputEnded()) return true;
    if (!stdinTerminal()) return std::feof(stdin) || std::ferror(stdin);
    return noTerminalInput();
}

namespace {

// A break prefix that a look at typed-ahead keys read with nothing after it yet: the next read
// of the terminal goes on from it.
bool s_bPrefixPending = false;

// b_ConGetW, and with look the same without ever waiting for the user: *none is then set when
// no unit could be had.
int getUnit(int flags, bool look, bool* none) {
    if (CConsole* con = console(); con && con->ConQueueReady()) return con->ConGetFromQueue();
    if ((flags & 4) && t_StackReady(true)) return static_cast<unsigned char>(t_StackGet());
    if (!stdinTerminal()) return stdinUnit();
    if (noTerminalInput()) return -1;
    int seconds = look ? 0 : timeoutSeconds();
    bool prefix = s_bPrefixPending;
    s_bPrefixPending = false;
    for (;;) {
        unsigned int unit = look ? t_GetUnitNow() : PanelhubGetch(seconds);
        // The terminal's wait gives up once the program is asked to end (t_StopKeyWait): the
        // statement that waited is not done.
        if (!look && b_BreakPending()) b_BreakInStatement(0);
        if (look && unit == KEY_NONE && !TermInputEnded()) {
            s_bPrefixPending = prefix;
            *none = true;
            return -1;
        }
        if (unit == KEY_NONE) {
            // A closed terminal is no time-out: it would fire the trap for ever.
            if (seconds != 0 && !TermInputEnded()) return timeoutTrap();
            return -1;
        }
        if ((unit & ~KEY_UNIT) == kMouseKey) {
            if ((flags & 2) && b_MouseTrapsSet()) {
                t_getmouse();
                b_CheckMouse();
            }
            return int(unit);
        }
        if (!prefix && unit == 0) {
            prefix = true;
            continue;
        }
        if (prefix) {
            prefix = false;
            if ((unit == 'Q' || unit == 'q') && scr.bQuit) b_Terminate(BX_BREAK);
            if (unit == 'C' || unit == 'c') {
                if (Error.bOnErrorGoto) b_ErrorHandler(3001, 0);
                continue;
            }
            return int(unit);
        }
        if ((flags & 5) && b_iOnKeyGoto && (b_iOnSignalsTraps & 0x100)) b_CheckOnKeys(int(unit));
        return int(unit);
    }
}

}  // namespace

int b_ConGetW(int flags) {
    bool none = false;
    return getUnit(flags, false, &none);
}

int b_ConLookW(int flags, bool* none) {
    *none = false;
    return getUnit(flags, true, none);
}

int b_ConWait(bool mark) {
    if (noTerminalInput() || !stdinTerminal()) return 0;
    int seconds = timeoutSeconds();
    if (!mark) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        CConsole* con = console();
        for (;;) {
            if (con ? con->ConReady() : t_StackReady(true)) {
                int unit = b_ConGetW(7);
                if (TermConvIn(unsigned(unit)) > 0) {
                    if (con) con->ConUngetW(unsigned(unit));
                    return 0;
                }
                if (unit == -1 && TermInputEnded()) return 0;
                continue;
            }
            if (b_BreakPending()) b_BreakInStatement(0);
            if (TermInputEnded()) return 0;
            b_CheckEvents();
            if (seconds > 0 && std::chrono::steady_clock::now() >= deadline) return timeoutTrap();
            idle();
        }
    }
    bool ended;
    switch (Term.iEmulator) {
        case TERM_NONE:
        case TERM_PLAIN:
            TermWrite("\r^\r");
            ended = waitEndingKey(seconds);
            TermPut(8);
            break;
        case TERM_TERMINFO:
        case TERM_CURSES: {
            int id = wGetWin();
            bool show = Term.iEmulator == TERM_TERMINFO ||
                        (unsigned(id) < unsigned(WIN_COUNT) && WinMngr.aWin[id].iState == 2 &&
                         WinMngr.aWin[id].iUpdate == UPDATE_NORMAL);
            if (!show || unsigned(id) >= unsigned(WIN_COUNT)) {
                ended = waitEndingKey(seconds);
                break;
            }
            int last = WinMngr.aWin[id].iHeight > 0 ? WinMngr.aWin[id].iHeight - 1 : (Term.iLines > 0 ? Term.iLines - 1 : 24);
            int row = 0, col = 0;
            TermGetCursor(&row, &col, nullptr);
            wCURSOR_TYPE old = TermSetCursor(id, CURSOR_NORMAL);
            TermMove(id, last, 0);
            TermPut('^');
            TermMove(id, last, 0);
            TermUpdate(id);
            ended = waitEndingKey(seconds);
            TermMove(id, last, 0);
            TermPut(' ');
            TermMove(id, row, col);
            TermSetCursor(id, old);
            TermUpdate(id);
            break;
        }
        default:
            ended = waitEndingKey(seconds);
            break;
    }
    if (!ended) return timeoutTrap();
    return 0;
}

int b_ConEdit(bool edit, CBString& text, int cursor, int maxLength, bool autoReturn) {
    INP = 0;
    ON_KEY_TOKEN = 0;
    if (maxLength <= 0) maxLength = 1;
    int id = editWindow();
    wCURSOR_TYPE old = TermSetCursor(id, CURSOR_NORMAL);
    int length = maxLength;
    int pos = 0;
    bool emptyOnEntry = false;
    if (edit) {
        length = text.length() > 0 ? text.length() : 1;
        pos = cursor <= 0 ? 0 : cursor - 1;
        if (pos > text.length()) pos = text.length();
        if (pos >= length) pos = length - 1;
        autoReturn = false;
    } else {
        emptyOnEntry = text.length() == 0;
        text = "";
    }
    Field field = fieldHere(id);
    writeText(text);
    field.Wrote(text.length());
    field.Place(pos);
    if (t_StackReady(true)) {
        bool eol = false;
        CBString line = t_StackRead(length, &eol, true);
        while (line.length() < length) line += ' ';
        text = line;
        if (t_bStackShow) {
            field.Place(0);
            writeText(text);
            field.Wrote(text.length());
        }
        pos = text.length();
    } else {
        bool insert = false;
        bool typed = false;
        int flags = stdinTerminal() ? 7 : 0;
        // Typing and moving stay within what the field shows; a longer text keeps its hidden
        // end, and the keyboard stack still fills the whole length.
        const int room = field.Room();
        auto rewrite = [&](int from) {
            if (from < room) {
                field.Place(from);
                CBString rest = text.midstr(from, text.length() - from);
                writeText(rest);
                int end = text.length();
                if (end < length) {
                    TermPut(' ');
                    ++end;
                }
                field.Wrote(end);
            }
            field.Place(pos);
        };
        auto endsEmpty = [&] { return !edit && emptyOnEntry && !typed && text.length() == 0; };
        for (;;) {
            int c = keyCode(flags);
            if (c == 26) {
                if (endsEmpty()) {
                    INP = 26;
                    break;
                }
                if (pos < text.length()) {
                    text.remove(pos, 1);
                    if (edit) text += ' ';
                    rewrite(pos);
                }
            } else if (c == 12) {
                if (endsEmpty()) {
                    INP = 12;
                    break;
                }
                if (pos < text.length() && pos < length - 1 && pos < room - 1) field.Place(++pos);
            } else if (c == 8) {
                if (endsEmpty()) {
                    INP = 8;
                    break;
                }
                if (pos > 0) field.Place(--pos);
            } else if (c == 127) {
                if (pos > 0) {
                    text.remove(--pos, 1);
                    if (edit) text += ' ';
                    rewrite(pos);
                }
            } else if (c == 18) {
                insert = !insert;
            } else if (c == 0 || c == 255) {
            } else if (c == -1) {
                INP = 0;
                break;
            } else if (c == 13) {
                INP = pos == 0 ? 13 : 0;
                break;
            } else if (c < 32) {
                INP = c;
                break;
            } else {
                if (pos >= length || pos >= room) continue;
                if (flags) c = caseConvert(c);
                typed = true;
                if (insert) {
                    if (text.length() >= length) text.trunc(length - 1);
                    text.insertchrs(pos, 1, char(c));
                } else if (pos < text.length()) {
                    text[pos] = char(c);
                } else {
                    text += char(c);
                }
                ++pos;
                rewrite(pos - 1);
                if (pos >= length && autoReturn) {
                    INP = 0;
                    break;
                }
            }
        }
    }
    // The cursor stands after the text, never below the window.
    field.Place(text.length());
    TermSetCursor(id, old);
    TermUpdate(id);
    return INP;
}

void b_ConInput(char* buffer, size_t size) {
    INP = 0;
    ON_KEY_TOKEN = 0;
    if (!buffer || size == 0) return;
    buffer[0] = 0;
    size_t max = size - 1;
    int id = editWindow();
    wCURSOR_TYPE old = TermSetCursor(id, CURSOR_NORMAL);
    // The line grows in the caller's buffer: a time-out trap leaves this function by a jump,
    // which must find nothing of its own to free.
    size_t n = 0;
    if (t_StackReady(true)) {
        bool eol = false;
        {
            CBString line = t_StackRead(int(max), &eol, true);
            n = std::min(max, size_t(line.length()));
            std::memcpy(buffer, line.c_str(), n);
            buffer[n] = 0;
        }
        if (t_bStackShow)
            for (size_t i = 0; i < n; ++i) TermPut(static_cast<unsigned char>(buffer[i]));
    } else {
        Field field = fieldHere(id);
        int flags = stdinTerminal() ? 7 : 0;
        auto rubOut = [&] {
            buffer[--n] = 0;
            if (positioned()) {
                field.Place(int(n));
                TermPut(' ');
                field.Wrote(int(n) + 1);
                field.Place(int(n));
            } else {
                TermPut(8);
                TermPut(' ');
                TermPut(8);
            }
        };
        for (;;) {
            int c = keyCode(flags);
            // Lines of redirected input end with a line feed; without this every line of a
            // file would run into the next.
            if (c == 10 && !flags) c = 13;
            bool empty = n == 0;
            if (c == 24) {
                if (empty) {
                    TermPut(13);
                    INP = 24;
                    break;
                }
                while (n > 0) rubOut();
            } else if (c == 8) {
                if (empty) {
                    TermPut(13);
                    INP = 8;
                    break;
                }
                rubOut();
            } else if (c == 127) {
                if (!empty) rubOut();
            } else if (c == 26) {
            } else if (c == -1) {
                INP = 0;
                break;
            } else if (c == 13) {
                INP = empty ? 13 : 0;
                break;
            } else if (c < 32) {
                if (empty) {
                    INP = c;
                    break;
                }
            } else if (n < max && int(n) < field.Room()) {
                if (flags) c = caseConvert(c);
                buffer[n++] = char(c);
                buffer[n] = 0;
                TermPut(c);
                field.Wrote(int(n));
                // The cursor stays in a field that has filled its row.
                if (int(n) == field.Room()) field.Place(int(n));
            }
        }
    }
    TermSetCursor(id, old);
    TermUpdate(id);
}

void Color(int nfg, int nbg, int rfg, int rbg) {
    switch (Term.iEmulator) {
        case TERM_CURSES:
            TermColor(wGetWin(), nfg, nbg, rfg, rbg);
            break;
        case TERM_TERMINFO:
            TermColor(Term.iWindow, nfg, nbg, rfg, rbg);
            break;
        case TERM_REMOTE:
            // The remote client applies colours of the current window once it lands.
            TermColor(Term.iWindow, nfg, nbg, rfg, rbg);
            break;
        default:
            break;
    }
}

b_jmp* OnTimeoutGoto(int seconds, bool on) {
    s_OnTimeoutCall = nullptr;
    if (seconds != 0 || on) {
        b_iOnSignalsTraps |= 0x1;
        b_bOnTimeoutGoto = true;
        Term.iTimeout = seconds;
    } else {
        b_iOnSignalsTraps &= ~0x1;
        b_bOnTimeoutGoto = false;
        Term.iTimeout = 0;
    }
    return s_jmpTimeout;
}

void OnTimeoutCall(int seconds, int (*routine)()) {
    Term.iTimeout = seconds;
    if (seconds == 0) {
        s_OnTimeoutCall = nullptr;
        b_iOnSignalsTraps &= ~0x1;
    } else {
        s_OnTimeoutCall = routine;
        b_iOnSignalsTraps |= 0x1;
        b_bOnTimeoutGoto = false;
    }
}

void OnTimeoutOn(bool on) {
    b_CheckAll();
    if (on)
        b_iOnSignalsTraps |= 0x1;
    else
        b_iOnSignalsTraps &= ~0x1;
}

}  // namespace ovrin
