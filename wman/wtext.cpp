// Text moved between windows and read back from them.
#include <curses.h>
#include <panel.h>

#include <algorithm>
#include <new>
#include <vector>

#include "base/charset.h"
#include "wman/frame.h"
#include "wman/term.h"

namespace ovrin {

namespace {

constexpr int kLastUser = 250;

// A rectangle of cells in source and destination, 0-based.
struct Span {
    long long srow, scol, drow, dcol, height, width;
};

// The part of a rectangle that lies in both text areas. curses checks neither negative starts
// nor the source's far edge, so the rectangle is cut here before curses sees it.
Span clip(const Window& s, const Window& d, long long col, long long row, long long width, long long height,
          long long dcol, long long drow) {
    Span r{row - 1, col - 1, drow - 1, dcol - 1, height, width};
    auto front = [](long long& a, long long& b, long long& len) {
        long long cut = std::max({0LL, -a, -b});
        a += cut;
        b += cut;
        len -= cut;
    };
    front(r.srow, r.drow, r.height);
    front(r.scol, r.dcol, r.width);
    r.height = std::min({r.height, s.iHeight - r.srow, d.iHeight - r.drow});
    r.width = std::min({r.width, s.iWidth - r.scol, d.iWidth - r.dcol});
    return r;
}

int copyText(int src, int col, int row, int width, int height, int dst, int dcol, int drow, bool take) {
    if (!WinMngr.bActive) return WE_INACTIVE;
    if (int r = t_wCheck(src, kLastUser)) return r;
    if (int r = t_wCheck(dst, kLastUser)) return r;
    const Window& s = WinMngr.aWin[src];
    const Window& d = WinMngr.aWin[dst];
    if (!s.pTextWin || !d.pTextWin) return 0;
    Span r = clip(s, d, col, row, width, height, dcol, drow);
    if (r.height > 0 && r.width > 0) {
        // Within one window the rectangles may overlap: the cells come from a copy.
        WINDOW* from = s.pTextWin;
        WINDOW* copy = nullptr;
        if (src == dst) {
            copy = dupwin(s.pTextWin);
            if (!copy) return WE_NOMEMORY;
            from = copy;
        }
        copywin(from, d.pTextWin, int(r.srow), int(r.scol), int(r.drow), int(r.dcol), int(r.drow + r.height - 1),
                int(r.dcol + r.width - 1), FALSE);
        if (copy) delwin(copy);
        if (take) {
            wchar_t text[2] = {wchar_t(t_awcOvrin[' ']), 0};
            cchar_t blank;
            setcchar(&blank, text, attr_t(t_wCharAttrs(s.uTextAttr)), short(PAIR_NUMBER(s.uNormAttr)), nullptr);
            for (long long i = 0; i < r.height; ++i)
                mvwhline_set(s.pTextWin, int(r.srow + i), int(r.scol), &blank, int(r.width));
            wmove(s.pTextWin, s.iCurRow, s.iCurCol);
        }
    }
    t_wUpdate();
    return 0;
}

// The service takes the source column itself: the request has none.
int remoteCopy(bool take, int src, int row, int width, int height, int dst, int dcol, int drow) {
    if (int r = t_wBounds(src, kLastUser)) return r;
    if (int r = t_wBounds(dst, kLastUser)) return r;
    auto request = take ? OVWMTake : OVWMCopy;
    return t_wRemoteDone(dst, request(src, row, width, height, dst, dcol, drow));
}

}  // namespace

int wCopy(int src, int col, int row, int width, int height, int dst, int dcol, int drow) {
    if (WinMngr.bRemote) return remoteCopy(false, src, row, width, height, dst, dcol, drow);
    return copyText(src, col, row, width, height, dst, dcol, drow, false);
}

int wTake(int src, int col, int row, int width, int height, int dst, int dcol, int drow) {
    if (WinMngr.bRemote) return remoteCopy(true, src, row, width, height, dst, dcol, drow);
    return copyText(src, col, row, width, height, dst, dcol, drow, true);
}

int wGetStr(int id, CBString& s, int n) {
    if (WinMngr.bRemote) {
        if (int r = t_wBounds(id, kLastUser)) return r;
        try {
            return OVWMGet(id, n, s);
        } catch (const std::bad_alloc&) {
            return WE_NOMEMORY;
        }
    }
    if (int r = t_wCheck(id, kLastUser)) return r;
    WINDOW* win = WinMngr.aWin[id].pTextWin;
    // A negative count would have curses read to the end of the line and past any buffer.
    if (n < 0) n = 0;
    int count = win ? std::min(n, getmaxx(win) - getcurx(win)) : 0;
    try {
        std::vector<cchar_t> cells(size_t(std::max(count, 0)) + 1);
        std::string text;
        text.reserve(size_t(cells.size()));
        if (count > 0) win_wchnstr(win, cells.data(), count);
        for (int i = 0; i < count; ++i) {
            wchar_t wc = cells[size_t(i)].chars[0];
            int code = wc ? TermConvIn(unsigned(wc)) : 0;
            if (code <= 0) break;
            text += char(code);
        }
        s = CBString(std::move(text));
    } catch (const std::bad_alloc&) {
        return WE_NOMEMORY;
    }
    return 0;
}

int wGetStr(int id, char* buf, int n) {
    CBString s;
    if (int r = wGetStr(id, s, n)) return r;
    if (!buf) return 0;
    // The service may answer with more than was asked for: buf holds n + 1 bytes.
    size_t len = std::min<size_t>(size_t(s.length()), size_t(std::max(n, 0)));
    std::copy_n(s.data(), len, buf);
    buf[len] = 0;
    if (n > 0) buf[n] = 0;
    return 0;
}

}  // namespace ovrin
