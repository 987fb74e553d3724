#include <stdio.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

#include "wman/codes.h"
#include "wman/stack.h"
#include "wman/term.h"
#include "wman/terminfo.h"

namespace ovrin {

namespace {

bool hidden() { return t_StackHidesOutput(); }

Window& current() { return WinMngr.aWin[Term.iWindow]; }

bool isStream(int e) { return e == TERM_NONE || e == TERM_PLAIN; }

// The places the service's answer about a window's cursor goes, written back into its record only
// when the answer came.
struct Cursor {
    Window& w;
    int row, col, type;
    explicit Cursor(Window& win) : w(win), row(win.iCurRow), col(win.iCurCol), type(win.iCursor) {}
    int Keep(int r) {
        if (t_ROk()) {
            w.iCurRow = int16_t(row);
            w.iCurCol = int16_t(col);
            w.iCursor = wCURSOR_TYPE(type);
        }
        return r;
    }
};

// Plain output held back by TermDeferFlush: the bytes the wide stream would write for the texts
// of TermWrite. They are kept here, not in the stream, because the C library writes a wide
// stream out in pieces of 16 bytes whatever its buffer. Every other way onto standard output
// lets them go first, so the order never changes.
bool bDeferFlush = false;
std::string sHeld;
struct timespec tHeldSince = {};
// Longer than this nothing waits while the program keeps running; more than this is written.
constexpr long kHoldNs = 10 * 1000 * 1000;
constexpr size_t kHoldMax = 32 * 1024;

bool holdDue() {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return long(now.tv_sec - tHeldSince.tv_sec) * 1000000000L + (now.tv_nsec - tHeldSince.tv_nsec) >= kHoldNs;
}

int iOutError = 0;

// Writes out what is held: 0, or -1 when standard output takes it no more.
int releaseHeld() {
    if (sHeld.empty()) return 0;
    const char* p = sHeld.data();
    size_t n = sHeld.size();
    int r = 0;
    while (n > 0) {
        const ssize_t w = ::write(1, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (iOutError == 0) iOutError = w < 0 ? errno : -1;
            r = -1;
            break;
        }
        p += w;
        n -= size_t(w);
    }
    sHeld.clear();
    return r;
}

// TermWrite's plain path while output is held: TermPut's conversion of every byte (13 is a new
// line), -1 at the first character the locale cannot write.
int holdText(const char* s, int n) {
    if (sHeld.empty()) {
        // Whatever went through the stream before comes out before this.
        if (std::fflush(stdout) != 0) return -1;
        ::clock_gettime(CLOCK_MONOTONIC_COARSE, &tHeldSince);
    }
    std::mbstate_t state{};
    char mb[MB_LEN_MAX];
    int r = 0;
    for (int i = 0; i < n; ++i) {
        const int c = static_cast<unsigned char>(s[i]);
        if (c == 13) {
            sHeld += "\r\n";
            continue;
        }
        const wchar_t wc = TermConvOut(c);
        if (wc >= 0 && wc < 128) {
            sHeld += char(wc);
            continue;
        }
        const size_t k = std::wcrtomb(mb, wc, &state);
        if (k == size_t(-1)) {
            r = -1;
            break;
        }
        sHeld.append(mb, k);
    }
    if (sHeld.size() >= kHoldMax || holdDue()) {
        const int w = releaseHeld();
        if (r == 0) r = w;
    }
    return r;
}

// One byte on the plain stream: 13 is a new line.
int plainPut(int c) {
    if (!sHeld.empty() && releaseHeld() != 0) return -1;
    c &= 255;
    if (c == 13) {
        if (std::putwchar(13) == WEOF) return -1;
        c = 10;
    }
    return std::putwchar(TermConvOut(c)) == WEOF ? -1 : 0;
}

// The same for the bytes of a text, with the stream locked by the caller.
int plainPutUnlocked(int c) {
    c &= 255;
    if (c == 13) {
        if (putwc_unlocked(13, stdout) == WEOF) return -1;
        c = 10;
    }
    return putwc_unlocked(TermConvOut(c), stdout) == WEOF ? -1 : 0;
}

}  // namespace

int TermPut(int c) {
    Term.iWindow = t_wSelected();
    if (hidden()) return 0;
    switch (Term.iEmulator) {
        case TERM_NONE:
        case TERM_PLAIN:
            return plainPut(c);
        case TERM_TERMINFO: {
            TiBatch batch;
            return t_CodePut(&current(), c, ti_LC, ti_HC);
        }
        case TERM_CURSES:
            Term.pCursesWin = current().pTextWin;
            return t_CodePut(&current(), c, nc_LC, nc_HC);
        case TERM_REMOTE:
            return RTermPut(c);
        default:
            return -1;
    }
}

int TermWrite(const char* s, int n) {
    if (!s || n <= 0) return 0;
    if (hidden()) return 0;
    switch (Term.iEmulator) {
        case TERM_NONE:
        case TERM_PLAIN: {
            if (bDeferFlush) return holdText(s, n);
            // TermPut of every byte: on the plain stream no byte selects another window or hides
            // the output, so the window is stored once and the stream locked once for the text.
            Term.iWindow = wGetWin();
            int r = 0;
            ::flockfile(stdout);
            for (int i = 0; i < n && r == 0; ++i) r = plainPutUnlocked(static_cast<unsigned char>(s[i]));
            ::funlockfile(stdout);
            int f = std::fflush(stdout);
            return r != 0 ? r : f;
        }
        case TERM_TERMINFO: {
            // Nothing in the text can select another window or hide the output: the window and
            // the hidden test hold for the whole text.
            TiBatch batch;
            Term.iWindow = t_wSelected();
            Window* w = &current();
            for (int i = 0; i < n; ++i) t_CodePut(w, static_cast<unsigned char>(s[i]), ti_LC, ti_HC);
            return batch.End();
        }
        case TERM_CURSES:
            // Byte by byte through TermPut: SON and SOFF in the text change the window written to.
            Term.iWindow = t_wSelected();
            Term.pCursesWin = current().pTextWin;
            for (int i = 0; i < n; ++i)
                if (TermPut(static_cast<unsigned char>(s[i])) == -1) return -1;
            return 0;
        case TERM_REMOTE:
            return RTermWrite(s, n);
        default:
            return -1;
    }
}

int TermWrite(const char* s) { return s ? TermWrite(s, int(std::strlen(s))) : 0; }

void TermDeferFlush(bool on) {
    releaseHeld();
    // A terminal shows every write at once, whatever the program asks.
    bDeferFlush = on && ::isatty(1) != 1;
    static bool registered = false;
    if (bDeferFlush && !registered) {
        registered = true;
        // Before the shut-down's own output, which then goes straight to the stream.
        std::atexit([] { TermDeferFlush(false); });
    }
}

int TermOutputError() { return iOutError; }

void TermFlushDeferred(bool whenDue) {
    if (sHeld.empty() || (whenDue && !holdDue())) return;
    releaseHeld();
}

int TermPrintf(const char* fmt, ...) {
    if (hidden()) return 0;
    va_list ap;
    va_start(ap, fmt);
    char* text = nullptr;
    int n = ::vasprintf(&text, fmt, ap);
    va_end(ap);
    if (n < 0) throw 12;
    std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
    return TermWrite(text);
}

int TermPrintf(const char* fmt, va_list ap) {
    if (hidden()) return 0;
    char* text = nullptr;
    int n = ::vasprintf(&text, fmt, ap);
    if (n < 0) throw 12;
    std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
    return TermWrite(text) == -1 ? -1 : n;
}

int TermWaddch(int window, int c) {
    if (hidden()) return 0;
    switch (Term.iEmulator) {
        case TERM_PLAIN:
        case TERM_TERMINFO: {
            if (unsigned(window) >= unsigned(WIN_COUNT)) return -1;
            releaseHeld();
            TiBatch batch;
            int r = t_TiWaddch(&WinMngr.aWin[window], c);
            batch.End();
            return r;
        }
        case TERM_CURSES:
            if (unsigned(window) >= unsigned(WIN_COUNT)) return -1;
            return t_NcWaddch(&WinMngr.aWin[window], c);
        case TERM_REMOTE: {
            if (unsigned(window) >= unsigned(WIN_COUNT)) return -1;
            Cursor at(WinMngr.aWin[window]);
            return at.Keep(RTermWaddch(window, c, &at.row, &at.col, &at.type));
        }
        default:
            return 0;
    }
}

int TermMvwaddch(int window, int row, int col, int c) {
    if (hidden()) return 0;
    if (Term.iEmulator == TERM_REMOTE) {
        if (unsigned(window) >= unsigned(WIN_COUNT)) return -1;
        Cursor at(WinMngr.aWin[window]);
        return at.Keep(RTermMvwaddch(window, row, col, c, &at.row, &at.col, &at.type));
    }
    TiBatch batch;
    TermMove(window, row, col);
    return TermWaddch(window, c);
}

int TermMvwaddstr(int window, int row, int col, const char* s) {
    if (hidden()) return 0;
    if (Term.iEmulator == TERM_REMOTE) {
        if (unsigned(window) >= unsigned(WIN_COUNT)) return -1;
        Cursor at(WinMngr.aWin[window]);
        return at.Keep(RTermMvwaddstr(window, row, col, s, &at.row, &at.col, &at.type));
    }
    TiBatch batch;
    TermMove(window, row, col);
    for (; s && *s; ++s) TermWaddch(window, static_cast<unsigned char>(*s));
    return 0;
}

int TermMove(int window, int row, int col) {
    if (hidden()) return 0;
    if (isStream(Term.iEmulator)) return 0;
    if (Term.iEmulator == TERM_TERMINFO || Term.iEmulator == TERM_CURSES || Term.iEmulator == TERM_REMOTE) {
        if (unsigned(window) >= unsigned(WIN_COUNT)) return -1;
        Window& w = WinMngr.aWin[window];
        if (Term.iEmulator == TERM_TERMINFO) {
            TiBatch batch;
            return t_TiMove(&w, row, col);
        }
        if (Term.iEmulator == TERM_CURSES) return t_NcMove(&w, row, col);
        w.iCurRow = int16_t(row);
        w.iCurCol = int16_t(col);
        return RTermMove(window, row, col);
    }
    return -1;
}

int TermMove(int row, int col) {
    Term.iWindow = t_wSelected();
    if (Term.iEmulator == TERM_CURSES) Term.pCursesWin = current().pTextWin;
    if (Term.iEmulator == TERM_REMOTE) {
        // The service moves on the window it has selected.
        if (hidden()) return 0;
        current().iCurRow = int16_t(row);
        current().iCurCol = int16_t(col);
        return RTermMove(-1, row, col);
    }
    return TermMove(Term.iWindow, row, col);
}

wCURSOR_TYPE TermSetCursor(int window, wCURSOR_TYPE type) {
    if (isStream(Term.iEmulator)) return CURSOR_NORMAL;
    if (unsigned(window) >= unsigned(WIN_COUNT)) return type;
    if (Term.iEmulator == TERM_CURSES) return t_wSetCursor(window, type);
    if (Term.iEmulator == TERM_REMOTE) return wCURSOR_TYPE(RTermSetCursor(window, type));
    if (Term.iEmulator == TERM_TERMINFO) {
        TiBatch batch;
        if (type == CURSOR_OFF)
            t_TiCap(CC.civis);
        else if (type == CURSOR_NORMAL)
            t_TiCap(CC.cvvis);
    }
    return WinMngr.aWin[window].iCursor;
}

int TermGetCursor(int* row, int* col, wCURSOR_TYPE* type) {
    Term.iWindow = t_wSelected();
    const Window& w = current();
    switch (Term.iEmulator) {
        case TERM_TERMINFO:
            if (row) *row = w.iCurRow;
            if (col) *col = w.iCurCol;
            return -1;
        case TERM_CURSES:
            Term.pCursesWin = w.pTextWin;
            if (row) *row = w.iCurRow;
            if (col) *col = w.iCurCol;
            if (type) *type = w.iCursor;
            return 0;
        case TERM_REMOTE:
            RTermGetCursor(row, col, type);
            return -1;
        default:
            if (row) *row = 0;
            if (col) *col = 0;
            return -1;
    }
}

void TermColor(int window, int nfg, int nbg, int rfg, int rbg) {
    // Window colours to curses colour numbers.
    static const int t2c[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    if (unsigned(window) >= unsigned(WIN_COUNT)) return;
    Window& w = WinMngr.aWin[window];
    if (Term.iEmulator == TERM_TERMINFO) {
        // The terminal gets no colours: they are kept for the record only.
        w.iNormFg = t2c[nfg & 7];
        w.iNormBg = t2c[nbg & 7];
        if (rfg >= 0 && rbg >= 0) {
            w.iRevFg = t2c[rfg & 7];
            w.iRevBg = t2c[rbg & 7];
        }
    } else if (Term.iEmulator == TERM_CURSES) {
        t_NcColor(&w, nfg, nbg, rfg, rbg);
    }
}

void TermTab(int col) {
    Term.iWindow = t_wSelected();
    if (hidden()) return;
    if (Term.iEmulator == TERM_REMOTE) {
        if (RTermTab(col) != 0) throw int(WE_REMOTE);
        return;
    }
    if (Term.iEmulator != TERM_TERMINFO && Term.iEmulator != TERM_CURSES) return;
    TiBatch batch;
    Window& w = current();
    if (Term.iEmulator == TERM_CURSES) Term.pCursesWin = w.pTextWin;
    if (col >= w.iWidth) {
        TermPut(13);
        return;
    }
    while (col > w.iCurCol + 1) TermWaddch(Term.iWindow, ' ');
}

void TermTab() {
    Term.iWindow = t_wSelected();
    if (hidden()) return;
    if (isStream(Term.iEmulator)) {
        releaseHeld();
        std::putwchar(9);
        return;
    }
    if (Term.iEmulator == TERM_REMOTE) {
        if (RTermTab(-1) != 0) throw int(WE_REMOTE);
        return;
    }
    if (Term.iEmulator != TERM_TERMINFO && Term.iEmulator != TERM_CURSES) return;
    TiBatch batch;
    Window& w = current();
    if (Term.iEmulator == TERM_CURSES) Term.pCursesWin = w.pTextWin;
    for (;;) {
        if (w.iCurCol + 1 >= w.iWidth) {
            TermPut(13);
            return;
        }
        TermWaddch(Term.iWindow, ' ');
        if (w.iCurCol % 21 == 0) return;
    }
}

int TermUpdate(int window) {
    if (hidden()) return 0;
    if (Term.iEmulator <= TERM_TERMINFO && Term.iEmulator >= TERM_NONE) return t_TiFlush();
    if (Term.iEmulator == TERM_CURSES)
        return unsigned(window) < unsigned(WIN_COUNT) ? t_NcUpdate(&WinMngr.aWin[window]) : -1;
    if (Term.iEmulator == TERM_REMOTE) return RTermUpdate(window);
    return -1;
}

int TermRefresh() {
    Term.iWindow = t_wSelected();
    if (Term.iEmulator <= TERM_TERMINFO && Term.iEmulator >= TERM_NONE) return t_TiFlush();
    if (Term.iEmulator == TERM_CURSES) {
        Term.pCursesWin = current().pTextWin;
        return TermUpdate(Term.iWindow);
    }
    if (Term.iEmulator == TERM_REMOTE) {
        if (RTermRefresh() != 0) throw int(WE_REMOTE);
        return 0;
    }
    return 0;
}

}  // namespace ovrin
