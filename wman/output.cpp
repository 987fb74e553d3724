#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>

#include "wman/stack.h"
#include "wman/term.h"
#include "wman/terminfo.h"

namespace ovrin {

namespace {

bool hidden() { return t_StackHidesOutput(); }

Window& current() { return WinMngr.aWin[Term.iWindow]; }

bool isStream(int e) { return e == TERM_NONE || e == TERM_PLAIN; }

// One byte on the plain stream: 13 is a new line.
int plainPut(int c) {
    c &= 255;
    if (c == 13) {
        if (std::putwchar(13) == WEOF) return -1;
        c = 10;
    }
    return std::putwchar(TermConvOut(c)) == WEOF ? -1 : 0;
}

}  // namespace

int TermPut(int c) {
    Term.iWindow = wGetWin();
    if (hidden()) return 0;
    switch (Term.iEmulator) {
        case TERM_NONE:
        case TERM_PLAIN:
            return plainPut(c);
        case TERM_TERMINFO:
        case TERM_CURSES:
        case TERM_REMOTE:
            // Interim: the control-code machine and the remote client are not here yet.
            return 0;
        default:
            return -1;
    }
}

int TermWrite(const char* s, int n) {
    if (!s || n <= 0) return 0;
    if (hidden()) return 0;
    switch (Term.iEmulator) {
        case TERM_NONE:
        case TERM_PLAIN:
        case TERM_TERMINFO: {
            int r = 0;
            for (int i = 0; i < n && r == 0; ++i) r = TermPut(static_cast<unsigned char>(s[i]));
            int f = std::fflush(stdout);
            return r != 0 ? r : f;
        }
        case TERM_CURSES:
        case TERM_REMOTE:
            return 0;
        default:
            return -1;
    }
}

int TermWrite(const char* s) { return s ? TermWrite(s, int(std::strlen(s))) : 0; }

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
    if (Term.iEmulator == TERM_NONE) return 0;
    if (Term.iEmulator != TERM_PLAIN) return 0;
    if (window < 0 || window >= WIN_COUNT) return -1;
    Window& w = WinMngr.aWin[window];
    wchar_t glyph = TermConvOut(c);
    int r = std::putwchar(glyph) == WEOF ? -1 : 0;
    if (++w.iCurCol >= w.iWidth) {
        w.iCurCol = 0;
        if (w.iCurRow < w.iHeight - 1) ++w.iCurRow;
    }
    std::fflush(stdout);
    return r;
}

int TermMove(int window, int row, int col) {
    if (hidden()) return 0;
    if (isStream(Term.iEmulator)) return 0;
    if (Term.iEmulator == TERM_TERMINFO || Term.iEmulator == TERM_CURSES || Term.iEmulator == TERM_REMOTE) {
        if (window < 0 || window >= WIN_COUNT) return -1;
        Window& w = WinMngr.aWin[window];
        w.iCurRow = int16_t(row);
        w.iCurCol = int16_t(col);
        return 0;
    }
    return -1;
}

int TermMove(int row, int col) {
    Term.iWindow = wGetWin();
    return TermMove(Term.iWindow, row, col);
}

wCURSOR_TYPE TermSetCursor(int window, wCURSOR_TYPE type) {
    if (isStream(Term.iEmulator)) return CURSOR_NORMAL;
    if (window < 0 || window >= WIN_COUNT) return type;
    return WinMngr.aWin[window].iCursor;
}

int TermGetCursor(int* row, int* col, wCURSOR_TYPE* type) {
    Term.iWindow = wGetWin();
    const Window& w = current();
    switch (Term.iEmulator) {
        case TERM_TERMINFO:
            if (row) *row = w.iCurRow;
            if (col) *col = w.iCurCol;
            return -1;
        case TERM_CURSES:
            if (row) *row = w.iCurRow;
            if (col) *col = w.iCurCol;
            if (type) *type = w.iCursor;
            return 0;
        case TERM_REMOTE:
            return -1;
        default:
            if (row) *row = 0;
            if (col) *col = 0;
            return -1;
    }
}

void TermTab(int col) {
    Term.iWindow = wGetWin();
    if (hidden()) return;
    if (isStream(Term.iEmulator)) return;
}

void TermTab() {
    Term.iWindow = wGetWin();
    if (hidden()) return;
    if (isStream(Term.iEmulator)) {
        std::putwchar(9);
        return;
    }
}

int TermUpdate(int window) {
    if (hidden()) return 0;
    if (Term.iEmulator <= TERM_TERMINFO && Term.iEmulator >= TERM_NONE) return std::fflush(stdout);
    if (Term.iEmulator == TERM_CURSES || Term.iEmulator == TERM_REMOTE) return 0;
    return -1;
}

int TermRefresh() {
    Term.iWindow = wGetWin();
    if (Term.iEmulator <= TERM_TERMINFO && Term.iEmulator >= TERM_NONE) return std::fflush(stdout);
    return 0;
}

}  // namespace ovrin
