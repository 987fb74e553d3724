// The terminfo back end: capabilities and glyphs written straight to the terminal, the control
// codes that drive them, and the terminal's cursor asked for at start-up.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "base/charset.h"
#include "wman/codes.h"
#include "wman/term.h"
#include "wman/terminfo.h"

// Last: its capability macros (lines, columns ...) would rewrite the declarations above.
#include <curses.h>
#include <term.h>

namespace ovrin {

namespace {

// The attribute word of the glyphs written, in curses attribute bits.
enum : long {
    TA_UNDERLINE = 0x20000,
    TA_REVERSE = 0x40000,
    TA_BLINK = 0x80000,
    TA_DIM = 0x100000,
    TA_BOLD = 0x200000,
    TA_PROTECT = 0x1000000,
};

char aOut[1 << 15];
size_t nOut = 0;
// Every byte ever gathered, so a caller can tell how many one capability added.
size_t nTotal = 0;
int iDepth = 0;

// Writes everything gathered; a terminal that stalls (non-blocking descriptor) is waited for,
// one that fails loses the rest, reported as EOF.
int drain() {
    size_t done = 0;
    int r = 0;
    while (done < nOut) {
        ssize_t k = ::write(1, aOut + done, nOut - done);
        if (k > 0) {
            done += size_t(k);
            continue;
        }
        if (k < 0 && errno == EINTR) continue;
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd p = {1, POLLOUT, 0};
            if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
        }
        r = EOF;
        break;
    }
    nOut = 0;
    return r;
}

void emit(const char* s, size_t n) {
    nTotal += n;
    while (n > 0) {
        if (nOut == sizeof aOut) drain();
        size_t k = n < sizeof aOut - nOut ? n : sizeof aOut - nOut;
        std::memcpy(aOut + nOut, s, k);
        nOut += k;
        s += k;
        n -= k;
    }
}

inline void emit1(char c) {
    if (nOut == sizeof aOut) drain();
    aOut[nOut++] = c;
    ++nTotal;
}

int number(const Window* w) { return int(w - WinMngr.aWin); }

bool terminfo() { return Term.iEmulator == TERM_TERMINFO; }

// The row below the cursor; past the last row the text scrolls up one line unless the window
// keeps still.
void lineFeed(Window* w) {
    int row = w->iCurRow + 1;
    if (row > w->iHeight - 1) {
        row = w->iHeight - 1 < 0 ? 0 : w->iHeight - 1;
        if (!w->bNoScroll && terminfo()) t_TiCap(CC.ind);
    }
    w->iCurRow = int16_t(row);
}

// sgr0 and sgr of an attribute word; the bytes of the 16 words in use are kept for the terminal
// description they were made from.
void putAttributes(long word) {
    struct Made {
        unsigned iGeneration = 0;
        bool bMade = false;
        char aBytes[120];
        size_t nBytes = 0;
    };
    static Made made[16];
    unsigned key = ((word & TA_BOLD) ? 1 : 0) | ((word & TA_UNDERLINE) ? 2 : 0) | ((word & TA_REVERSE) ? 4 : 0) |
                   ((word & TA_BLINK) ? 8 : 0);
    Made& m = made[key];
    if (m.bMade && m.iGeneration == CC.iGeneration) {
        emit(m.aBytes, m.nBytes);
        return;
    }
    size_t start = nOut;
    size_t total = nTotal;
    t_TiCap(CC.sgr0);
    if (CC.sgr)
        t_TiCap(::tiparm(CC.sgr, 0, !!(word & TA_UNDERLINE), !!(word & TA_REVERSE), !!(word & TA_BLINK),
                         !!(word & TA_DIM), !!(word & TA_BOLD), 0, !!(word & TA_PROTECT), 0));
    // Kept only when the bytes stayed together in the buffer and fit.
    size_t n = nTotal - total;
    m.bMade = nOut == start + n && n <= sizeof m.aBytes;
    if (m.bMade) {
        std::memcpy(m.aBytes, aOut + start, n);
        m.nBytes = n;
        m.iGeneration = CC.iGeneration;
    }
}

void moveTo(Window* w, int row, int col) { TermMove(number(w), row, col); }

// ---- the terminfo primitives of the control codes

void tiFon(Window* w) { w->bNoScroll = true; }
void tiFoff(Window* w) { w->bNoScroll = false; }
void tiPon(Window* w) { w->uTextAttr &= ~uint32_t(ATTR_BRIGHT); }
void tiPoff(Window* w) { w->uTextAttr |= ATTR_BRIGHT; }
void tiBell(Window*) { t_TiCap(CC.bel); }
void tiUlon(Window* w) { w->uTextAttr |= ATTR_UNDERLINE; }
void tiClear(Window* w) {
    t_TiCap(CC.sgr0);
    if (CC.sgr) t_TiCap(::tiparm(CC.sgr, 0, 0, 0, 0, 0, 1, 0, 0, 0));
    t_TiCap(CC.clear);
    CC.lAttr = TA_BOLD;
    w->iCurRow = 0;
    w->iCurCol = 0;
}
void tiCr(Window* w) {
    if (terminfo() && !CC.cup) {
        // A terminal that cannot be told where to write gets the line end it moves by itself:
        // back to the first column, then the next line (scrolling at the last one).
        emit1('\r');
        t_TiCap(CC.ind ? CC.ind : CC.cud1 ? CC.cud1 : "\n");
        if (w->iCurRow < w->iHeight - 1) ++w->iCurRow;
        w->iCurCol = 0;
        return;
    }
    lineFeed(w);
    moveTo(w, w->iCurRow, 0);
}
void tiRvon(Window* w) { w->uTextAttr |= ATTR_REVERSE; }
void tiRvoff(Window* w) { w->uTextAttr &= ~uint32_t(ATTR_REVERSE); }
void tiIl(Window*) { t_TiCap(CC.il1); }
void tiDl(Window*) { t_TiCap(CC.dl1); }
void tiIc(Window*) {
    if (CC.ich) t_TiCap(::tiparm(CC.ich, 1));
}
void tiDc(Window*) { t_TiCap(CC.dch1); }
void tiUloff(Window* w) { w->uTextAttr &= ~uint32_t(ATTR_UNDERLINE); }
void tiEol(Window*) { t_TiCap(CC.el); }
void tiEos(Window*) { t_TiCap(CC.ed); }
void tiBon(Window* w) { w->uTextAttr |= ATTR_BLINK; }
void tiBoff(Window* w) { w->uTextAttr &= ~uint32_t(ATTR_BLINK); }

}  // namespace

// clang-format off
CodePrim const ti_LC[33] = {
    nullptr, cdHome, tiFon,  tiFoff, tiPon,   tiPoff, cdRight, tiBell,  // 0-7
    cdLeft,  cdTab,  cdDown, tiUlon, tiClear, tiCr,   tiRvon,  tiRvoff, // 8-15
    cdDca,   tiIl,   tiDl,   tiIc,   tiDc,    cdKoff, tiUloff, tiEol,   // 16-23
    tiEos,   cdKon,  cdUp,   cdEsc,  nullptr, tiBon,  tiBoff,  cdBol,   // 24-31
    nullptr,
};
// clang-format on

// Status line and graphics codes have nothing to act on here.
CodePrim const ti_HC[6] = {cdMon, cdMoff, nullptr, nullptr, nullptr, nullptr};

TiBatch::TiBatch() : open_(true) { ++iDepth; }

TiBatch::~TiBatch() { End(); }

int TiBatch::End() {
    if (!open_) return 0;
    open_ = false;
    return --iDepth == 0 ? t_TiFlush() : 0;
}

int t_TiFlush() {
    int r = std::fflush(stdout);
    int d = nOut ? drain() : 0;
    return r != 0 ? r : d;
}

size_t t_TiCap(const char* cap) {
    if (!cap) return 0;
    size_t before = nTotal;
    const char* run = cap;
    for (const char* p = std::strchr(cap, '$'); p; p = std::strchr(p, '$')) {
        if (p[1] != '<') {
            ++p;
            continue;
        }
        // A delay mark "$<n.n*/>" is dropped as tputs drops it; "$<" not followed by a number
        // and a closing '>' is text.
        const char* q = p + 2;
        if ((!std::isdigit(static_cast<unsigned char>(*q)) && *q != '.') || !std::strchr(q, '>')) {
            p = q;
            continue;
        }
        emit(run, size_t(p - run));
        while (std::isdigit(static_cast<unsigned char>(*q))) ++q;
        if (*q == '.') {
            ++q;
            while (std::isdigit(static_cast<unsigned char>(*q))) ++q;
        }
        while (*q == '*' || *q == '/') ++q;
        if (*q) ++q;
        run = p = q;
    }
    emit(run, std::strlen(run));
    return nTotal - before;
}

bool t_TiGlyph(wchar_t wc) {
    if (wc >= 0 && wc < 128) {
        emit1(char(wc));
        return true;
    }
    char mb[MB_LEN_MAX];
    std::mbstate_t st = {};
    size_t n = std::wcrtomb(mb, wc, &st);
    if (n == size_t(-1)) return false;
    emit(mb, n);
    return true;
}

int t_TiWaddch(Window* w, int c) {
    c &= 255;
    wchar_t glyph = Term.bMMode || w->bEscPending ? wchar_t(t_awc850[c]) : TermConvOut(c);
    int r = 0;
    if (terminfo()) {
        uint32_t a = w->uTextAttr;
        long word = (a & ATTR_BRIGHT) ? TA_BOLD : TA_DIM | TA_PROTECT;
        if (a & ATTR_UNDERLINE) word |= TA_UNDERLINE;
        if (a & ATTR_BLINK) word |= TA_BLINK;
        if (a & ATTR_REVERSE) word |= TA_REVERSE;
        if (word != CC.lAttr) {
            putAttributes(word);
            CC.lAttr = word;
        }
        if (!t_TiGlyph(glyph)) r = -1;
    } else if (std::putwchar(glyph) == WEOF) {
        r = -1;
    }
    if (++w->iCurCol >= w->iWidth) {
        if (w->iClip != CLIP_WRAP) {
            w->iCurCol = w->iWidth;
        } else {
            w->iCurCol = 0;
            lineFeed(w);
            TermMove(Term.iWindow, w->iCurRow, 0);
        }
    }
    return r;
}

int t_TiMove(Window* w, int row, int col) {
    w->iCurRow = int16_t(row);
    w->iCurCol = int16_t(col);
    return CC.cup ? int(t_TiCap(::tiparm(CC.cup, row, col))) : 0;
}

void t_TiAskCursor() {
    // A terminal that did not answer once would cost the whole wait at every question. One that
    // cannot address the cursor has no use for the answer, and may show the question as text.
    static bool silent = false;
    if (silent || !CC.cup) return;
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    struct termios before;
    bool modes = ::tcgetattr(fd, &before) == 0;
    // Echo goes off before the question: an answer that came back under echo would be printed
    // on the screen.
    if (modes) {
        struct termios t = before;
        t.c_iflag &= ~tcflag_t(ICRNL);
        t.c_lflag &= ~tcflag_t(ICANON | ECHO);
        t.c_cc[VTIME] = 2;
        t.c_cc[VMIN] = 0;
        ::tcsetattr(fd, TCSANOW, &t);
    }
    // Keys typed in the line mode the program found (the shell's, a line or part of one) would
    // come before the answer: asking would take them off the terminal, and those the program
    // leaves unread (a script that reads none) would be lost to the shell after it. Out of line
    // mode the terminal now counts every byte waiting. With keys waiting the cursor counts as at
    // the start of the last row, as after a command, so that new lines scroll rather than write
    // over what is on the screen.
    int waiting = 0;
    if (modes && (before.c_lflag & ICANON) && ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0) {
        if (modes) ::tcsetattr(fd, TCSANOW, &before);
        ::close(fd);
        Window& w = WinMngr.aWin[WIN_MAIN];
        w.iCurRow = int16_t(w.iHeight > 0 ? w.iHeight - 1 : 0);
        w.iCurCol = 0;
        return;
    }
    // Keys typed before the answer are the user's: they stay input when the keys are read from
    // this terminal, the session's own, as they were typed in the line mode before.
    pid_t session = ::getsid(0);
    bool keep = ::isatty(0) == 1 && session > 0 && ::tcgetsid(0) == session;
    if (keep && modes) t_NoteLineModeKeys(before);
    std::string reply;
    bool found = false;
    if (::write(fd, "\033[6n", 4) == 4) {
        found = t_ReadAnswer(fd, reply, keep);
        silent = !found;
    }
    if (found) {
        short row = 0, col = 0;
        Window& w = WinMngr.aWin[WIN_MAIN];
        // The answer is 1-based; one outside the screen is no answer.
        if (std::sscanf(reply.c_str(), "\033[%hd;%hd", &row, &col) == 2 && row >= 1 && row <= w.iHeight &&
            col >= 1 && col <= w.iWidth) {
            w.iCurRow = int16_t(row - 1);
            w.iCurCol = int16_t(col - 1);
        }
    }
    if (modes) ::tcsetattr(fd, TCSANOW, &before);
    ::close(fd);
}

void t_TiExit() {
    t_TiCap(CC.sgr0);
    if (CC.sgr) t_TiCap(::tiparm(CC.sgr, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    CC.lAttr = -1;
}

}  // namespace ovrin
