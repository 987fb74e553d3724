// The curses column of the control codes and the curses half of character output.
#include <curses.h>
#include <panel.h>

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#include "base/charset.h"
#include "wman/codes.h"
#include "wman/curses.h"
#include "wman/term.h"
#include "wman/terminfo.h"

namespace ovrin {

namespace {

int number(const Window* w) { return int(w - WinMngr.aWin); }

WINDOW* target() { return Term.pCursesWin; }

void moveTo(Window* w, int row, int col) { TermMove(number(w), row, col); }

// The colour attribute the window's text is in now: reverse or normal.
attr_t colourOf(const Window* w) { return (w->uTextAttr & ATTR_REVERSE) ? w->uRevAttr : w->uNormAttr; }

// Scrolls the window's text up one line: the first line goes, a blank one comes in at the bottom.
void scrollUp(Window* w) {
    WINDOW* win = w->pTextWin;
    if (!win) return;
    wmove(win, 0, 0);
    wdeleteln(win);
    wmove(win, w->iHeight - 1, 0);
    winsertln(win);
    wclrtoeol(win);
}

// The row below the cursor; past the last row the text scrolls unless the window keeps still.
void lineFeed(Window* w) {
    int row = w->iCurRow + 1;
    if (row > w->iHeight - 1) {
        row = w->iHeight - 1 < 0 ? 0 : w->iHeight - 1;
        if (!w->bNoScroll) scrollUp(w);
    }
    w->iCurRow = int16_t(row);
}

// ---- the curses primitives of the control codes

void ncFon(Window* w) {
    w->bNoScroll = true;
    if (target()) scrollok(target(), FALSE);
}
// A user window keeps still whatever the program asks: only the main window may scroll again.
void ncFoff(Window* w) {
    if (number(w) == WIN_MAIN) w->bNoScroll = false;
}
void ncPon(Window* w) {
    w->uTextAttr &= ~uint32_t(ATTR_BRIGHT);
    if (!target()) return;
    wattr_off(target(), A_BOLD, nullptr);
    wattr_on(target(), A_DIM | A_PROTECT, nullptr);
    if (Term.bColors) wbkgdset(target(), chtype(colourOf(w) & ~A_BOLD));
}
void ncPoff(Window* w) {
    w->uTextAttr |= ATTR_BRIGHT;
    if (!target()) return;
    wattr_on(target(), A_BOLD, nullptr);
    wattr_off(target(), A_DIM | A_PROTECT, nullptr);
    if (Term.bColors) wbkgdset(target(), chtype(colourOf(w)));
}
void ncBell(Window*) { beep(); }
void ncUlon(Window* w) {
    w->uTextAttr |= ATTR_UNDERLINE;
    if (target()) wattr_on(target(), A_UNDERLINE, nullptr);
}
void ncUloff(Window* w) {
    w->uTextAttr &= ~uint32_t(ATTR_UNDERLINE);
    if (target()) wattr_off(target(), A_UNDERLINE, nullptr);
}
void ncClear(Window* w) {
    w->uTextAttr &= ~uint32_t(ATTR_REVERSE);
    moveTo(w, 0, 0);
    if (WINDOW* win = target()) {
        attr_t a = attr_t(w->uNormAttr) | A_BOLD;
        wattrset(win, int(a));
        wbkgdset(win, chtype(a));
        wclear(win);
    }
    TermUpdate(Term.iWindow);
}
void ncCr(Window* w) {
    lineFeed(w);
    moveTo(w, w->iCurRow, 0);
}
void ncRvon(Window* w) {
    w->uTextAttr |= ATTR_REVERSE;
    WINDOW* win = target();
    if (!win) return;
    if (Term.bColors) {
        wattrset(win, int(w->uRevAttr));
        wbkgdset(win, chtype(w->uRevAttr));
    } else {
        wattr_on(win, A_REVERSE, nullptr);
    }
}
void ncRvoff(Window* w) {
    w->uTextAttr &= ~uint32_t(ATTR_REVERSE);
    WINDOW* win = target();
    if (!win) return;
    if (Term.bColors) {
        wattrset(win, int(w->uNormAttr));
        wbkgdset(win, chtype(w->uNormAttr));
    } else {
        wattr_off(win, A_REVERSE, nullptr);
    }
}
void ncIl(Window*) {
    if (target()) winsdelln(target(), 1);
}
void ncDl(Window*) {
    if (target()) winsdelln(target(), -1);
}
void ncIc(Window*) {
    if (target()) winsch(target(), ' ');
}
void ncDc(Window*) {
    if (target()) wdelch(target());
}
void ncEol(Window*) {
    if (!target()) return;
    scrollok(target(), FALSE);
    wclrtoeol(target());
}
void ncEos(Window*) {
    if (!target()) return;
    scrollok(target(), FALSE);
    wclrtobot(target());
}

// Erase unprotected: every cell not written in protected mode becomes blank.
void ncEu(Window* w) {
    WINDOW* win = target();
    if (!win) return;
    bool keep = w->bNoScroll;
    w->bNoScroll = true;
    scrollok(win, FALSE);
    const Window& cur = WinMngr.aWin[Term.iWindow];
    short pair = short(PAIR_NUMBER(colourOf(&cur)));
    wchar_t text[2] = {L' ', 0};
    cchar_t blank;
    setcchar(&blank, text, A_NORMAL, pair, nullptr);
    for (int row = w->iHeight - 1; row >= 0; --row)
        for (int col = w->iWidth; col >= 0; --col) {
            if (wmove(win, row, col) == ERR) continue;
            cchar_t there;
            if (win_wch(win, &there) == ERR) continue;
            attr_t attrs;
            short p;
            wchar_t glyph[CCHARW_MAX + 1];
            if (getcchar(&there, glyph, &attrs, &p, nullptr) == ERR || (attrs & A_PROTECT)) continue;
            wadd_wch(win, &blank);
        }
    TermMove(Term.iWindow, 0, 0);
    w->bNoScroll = keep;
}
void ncBon(Window* w) {
    w->uTextAttr |= ATTR_BLINK;
    if (target()) wattr_on(target(), A_BLINK, nullptr);
}
void ncBoff(Window* w) {
    w->uTextAttr &= ~uint32_t(ATTR_BLINK);
    if (target()) wattr_off(target(), A_BLINK, nullptr);
}
void ncSon(Window*) {
    Term.iSavedWindow = Term.iWindow;
    wSelect(WIN_STATUS, UPDATE_NORMAL);
}
void ncSoff(Window*) {
    Term.iWindow = Term.iSavedWindow;
    wSelect(Term.iSavedWindow, UPDATE_NORMAL);
}

}  // namespace

// clang-format off
CodePrim const nc_LC[33] = {
    nullptr, cdHome, ncFon,  ncFoff, ncPon,   ncPoff, cdRight, ncBell,  // 0-7
    cdLeft,  cdTab,  cdDown, ncUlon, ncClear, ncCr,   ncRvon,  ncRvoff, // 8-15
    cdDca,   ncIl,   ncDl,   ncIc,   ncDc,    cdKoff, ncUloff, ncEol,   // 16-23
    ncEos,   cdKon,  cdUp,   cdEsc,  ncEu,    ncBon,  ncBoff,  cdBol,   // 24-31
    nullptr,
};
// clang-format on

// Graphics on and off are accepted and change nothing.
CodePrim const nc_HC[6] = {cdMon, cdMoff, ncSon, ncSoff, nullptr, nullptr};

int t_NcWaddch(Window* w, int c) {
    c &= 255;
    if (w->iClip != CLIP_WRAP && w->iCurCol >= w->iWidth) return 0;
    WINDOW* win = w->pTextWin;
    if (!win) return -1;
    wchar_t text[2] = {Term.bMMode || w->bEscPending ? wchar_t(t_awc850[c]) : TermConvOut(c), 0};
    uint32_t a = w->uTextAttr;
    attr_t attrs = (a & ATTR_BRIGHT) ? A_BOLD : A_DIM | A_PROTECT;
    if (a & ATTR_BLINK) attrs |= A_BLINK;
    if (a & ATTR_UNDERLINE) attrs |= A_UNDERLINE;
    if ((a & ATTR_REVERSE) && !Term.bColors) attrs |= A_REVERSE;
    cchar_t ch;
    setcchar(&ch, text, attrs, short(PAIR_NUMBER(colourOf(w))), nullptr);
    bool corner = w->iCurRow >= w->iHeight - 1 && w->iCurCol >= w->iWidth - 1;
    int r = wadd_wch(win, &ch);
    // In the last cell curses stores the glyph and then fails to move on: no failure here.
    if (r == ERR && corner) r = OK;
    if (++w->iCurCol >= w->iWidth) {
        if (w->iClip != CLIP_WRAP) {
            w->iCurCol = w->iWidth;
        } else {
            w->iCurCol = 0;
            lineFeed(w);
            // The window written to, which a direct write need not have selected.
            TermMove(number(w), w->iCurRow, 0);
        }
    }
    return r == ERR ? -1 : 0;
}

int t_NcMove(Window* w, int row, int col) {
    w->iCurRow = int16_t(row);
    w->iCurCol = int16_t(col);
    return w->pTextWin ? wmove(w->pTextWin, row, col) : -1;
}

int t_NcUpdate(const Window* w) {
    if (w->iUpdate != UPDATE_NORMAL && w->iUpdate != UPDATE_FOREGROUND) return 0;
    return t_wUpdate() == ERR ? -1 : 0;
}

namespace {

// After an Escape: whether the terminal's answer to a cursor question follows (a late one, or
// one a parent asked for), which is no key and goes. Anything else goes back to curses for the
// next reads, as it came. Bytes already there are taken at once, the rest of a begun answer
// within the wait for the rest of a key's sequence, so an Escape key alone is not held up.
bool lateAnswer(WINDOW* win) {
    unsigned char seq[24] = {27};
    size_t n = 1;
    struct Unit {
        int r;
        wint_t wc;
    };
    Unit back[sizeof seq];
    size_t taken = 0;
    bool answer = false;
    wtimeout(win, 0);
    while (n < sizeof seq) {
        wint_t wc = 0;
        int r = wget_wch(win, &wc);
        if (r == ERR) break;
        back[taken++] = {r, wc};
        if (r != OK || wc > 127) break;
        seq[n++] = static_cast<unsigned char>(wc);
        AnswerShape s = t_AnswerShape(seq, n);
        if (s != ANSWER_PART) {
            answer = s == ANSWER_WHOLE;
            break;
        }
        wtimeout(win, t_kKeySequenceGapMs);
    }
    wtimeout(win, -1);
    if (answer) return true;
    // Curses gives back the last unit pushed first.
    while (taken > 0) {
        const Unit& u = back[--taken];
        if (u.r == KEY_CODE_YES)
            ungetch(int(u.wc));
        else
            unget_wch(wchar_t(u.wc));
    }
    return false;
}

}  // namespace

namespace {

// The bytes that waited on descriptor 0 when curses took the terminal out of its line mode: the
// user typed them ahead, and the line mode made Enter a line feed (ICRNL) and left a NUL where
// an end of file stood. Curses reads them first; what it has taken of them shows in what is left
// waiting after each read. Those the program never reads stay for whoever reads the terminal next.
struct LineModeKeys {
    size_t left = 0;
    bool crnl = false;
    bool canon = false;
} sLineMode;

int waitingBytes() {
    int n = 0;
    if (::ioctl(0, FIONREAD, &n) != 0 || n < 0) n = 0;
    return n;
}

// A unit curses has read, as the user typed it when it came from those bytes (before: what was
// waiting before the read, negative when none of them were left); false for the end-of-file
// mark, which is no key.
bool typedUnit(unsigned int& unit, bool key, int before) {
    if (before < 0 || sLineMode.left == 0) return true;
    int after = waitingBytes();
    size_t used = before > after ? size_t(before - after) : 0;
    sLineMode.left -= used < sLineMode.left ? used : sLineMode.left;
    if (key) return true;
    if (unit == '\n' && sLineMode.crnl) unit = '\r';
    else if (unit == 0 && sLineMode.canon) return false;
    return true;
}

// The window keys are read from, as the readers choose it.
WINDOW* inputWindow() {
    Term.iWindow = wGetWin();
    Window& w = WinMngr.aWin[Term.iWindow];
    Term.pCursesWin = w.pTextWin;
    return w.iState == 2 && w.iUpdate == UPDATE_NORMAL && w.pTextWin ? w.pTextWin : stdscr;
}

}  // namespace

void t_NcNoteLineModeKeys(const struct termios& before) {
    const bool crnl = (before.c_iflag & ICRNL) != 0;
    const bool canon = (before.c_lflag & ICANON) != 0;
    if (!crnl && !canon) return;
    // Out of canonical mode every byte counts, an unfinished line's too.
    sLineMode = {size_t(waitingBytes()), crnl, canon};
}

unsigned int t_NcGetUnitNow() {
    WINDOW* win = inputWindow();
    if (!win) return KEY_NONE;
    for (;;) {
        int before = sLineMode.left > 0 ? waitingBytes() : -1;
        wtimeout(win, 0);
        wint_t wc = 0;
        int r = wget_wch(win, &wc);
        wtimeout(win, -1);
        if (r == ERR) return KEY_NONE;
        if (r == OK && wc == 27 && lateAnswer(win)) continue;
        if (r == KEY_CODE_YES && wc == KEY_RESIZE) {
            t_CursesRepaint();
            continue;
        }
        unsigned int unit = r == KEY_CODE_YES ? KEY_UNIT + unsigned(wc) : unsigned(wc);
        if (!typedUnit(unit, r == KEY_CODE_YES, before)) continue;
        return unit;
    }
}

unsigned int t_NcGetUnit(int seconds, bool* failed) {
    WINDOW* win = inputWindow();
    *failed = false;
    if (!win) {
        *failed = true;
        return KEY_NONE;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds > 0 ? seconds : 0);
    auto rest = [&] {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return ms > 0 ? int(ms) : 0;
    };
    for (;;) {
        int before = sLineMode.left > 0 ? waitingBytes() : -1;
        wint_t wc = 0;
        // What curses holds already, or what waits on the terminal, comes without a wait. Else the
        // wait is the key readers' own, which a request to end the program cuts short: curses
        // would read on through the signal, or take it for a hang-up.
        wtimeout(win, 0);
        int r = wget_wch(win, &wc);
        if (r == ERR) {
            if (!t_WaitKeyInput(seconds > 0 ? rest() : -1)) {
                wtimeout(win, -1);
                *failed = true;
                return KEY_NONE;
            }
            before = sLineMode.left > 0 ? waitingBytes() : -1;
            wtimeout(win, seconds > 0 ? std::max(rest(), 1) : -1);
            errno = 0;
            r = wget_wch(win, &wc);
            const int err = errno;
            wtimeout(win, -1);
            // A signal in the middle of a key's bytes: the wait goes on, or ends if it asks to.
            if (r == ERR && err == EINTR) continue;
        } else {
            wtimeout(win, -1);
        }
        if (r == ERR) {
            *failed = true;
            return KEY_NONE;
        }
        if (r == OK && wc == 27 && lateAnswer(win)) continue;
        // A resize is no key: the screen is drawn again at the new size, and the wait goes on.
        if (r == KEY_CODE_YES && wc == KEY_RESIZE) {
            t_CursesRepaint();
            continue;
        }
        unsigned int unit = r == KEY_CODE_YES ? KEY_UNIT + unsigned(wc) : unsigned(wc);
        if (!typedUnit(unit, r == KEY_CODE_YES, before)) continue;
        return unit;
    }
}

void t_NcColor(Window* w, int nfg, int nbg, int rfg, int rbg) {
    static const int t2c[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    bool reverse = rfg >= 0 && rbg >= 0;
    w->iNormFg = nfg & 7;
    w->iNormBg = nbg & 7;
    if (reverse) {
        w->iRevFg = rfg & 7;
        w->iRevBg = rbg & 7;
    }
    w->uTextAttr &= ~((7u << ATTR_FG_SHIFT) | (7u << ATTR_BG_SHIFT));
    w->uTextAttr |= (uint32_t(w->iNormFg) << ATTR_FG_SHIFT) | (uint32_t(w->iNormBg) << ATTR_BG_SHIFT);
    // Unlike TermColorPair the last pair holding the colours wins.
    uint16_t norm = uint16_t((t2c[w->iNormBg] << 4) | t2c[w->iNormFg]);
    uint16_t rev = uint16_t((t2c[w->iRevBg] << 4) | t2c[w->iRevFg]);
    int normPair = 0, revPair = 0;
    for (int n = 0; n <= 64; ++n) {
        if (Term.aPairs[n] == norm) normPair = n;
        if (Term.aPairs[n] == rev) revPair = n;
    }
    w->uNormAttr = uint32_t(COLOR_PAIR(normPair));
    if (reverse) w->uRevAttr = uint32_t(COLOR_PAIR(revPair));
    w->uTextAttr |= ATTR_BRIGHT;
    if (WINDOW* win = w->pTextWin) {
        uint32_t attr = (w->uTextAttr & ATTR_REVERSE) ? w->uRevAttr : w->uNormAttr;
        wattrset(win, int(attr));
        wbkgdset(win, chtype(attr));
    }
}

}  // namespace ovrin
