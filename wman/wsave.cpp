// A window captured into a save record with its title and cells, and rebuilt from one.
#include "wman/wsave.h"

#include <panel.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "wman/term.h"

namespace ovrin {

namespace {

// Save records come from files and strings: a cell holding a control character would reach the
// terminal as it stands, and one beyond Unicode has no glyph. curses never stores either.
bool shownAsIs(wchar_t c) {
    return c >= 32 && !(c >= 0x7f && c < 0xa0) && !(c >= 0xd800 && c < 0xe000) && c <= 0x10ffff;
}

// A saved cell made safe for this screen: a glyph curses can show, a colour pair it has.
cchar_t sound(cchar_t c) {
    if (!shownAsIs(c.chars[0])) {
        c.chars[0] = L' ';
        for (int k = 1; k < CCHARW_MAX; ++k) c.chars[k] = 0;
    }
    for (int k = 1; k < CCHARW_MAX; ++k)
        if (c.chars[k] != 0 && !shownAsIs(c.chars[k]))
            for (int j = k; j < CCHARW_MAX; ++j) c.chars[j] = 0;
    int pair = c.ext_color ? c.ext_color : int(PAIR_NUMBER(c.attr));
    if (pair < 0 || pair >= COLOR_PAIRS) pair = 0;
    c.ext_color = pair;
    c.attr = (c.attr & ~A_COLOR) | (A_COLOR & attr_t(COLOR_PAIR(std::min(pair, 255))));
    return c;
}

}  // namespace

int wSave(int id, WinSave& rec, char** title, cchar_t** cells) {
    if (int r = t_wCheck(id, WIN_STATUS)) return r;
    Window& w = WinMngr.aWin[id];
    WINDOW* win = w.pTextWin;
    if (!win) return WE_NOTOPEN;
    size_t count = size_t(w.iWidth) * size_t(w.iHeight);
    // curses ends every row it reads with a null cell: one more cell takes the last row's.
    auto* buf = static_cast<cchar_t*>(std::calloc(count + 1, sizeof(cchar_t)));
    if (!buf) return WE_NOMEMORY;
    int y, x;
    getyx(win, y, x);
    for (int row = 0; row < w.iHeight; ++row) {
        wmove(win, row, 0);
        win_wchnstr(win, buf + size_t(row) * size_t(w.iWidth), w.iWidth);
    }
    wmove(win, y, x);

    rec = WinSave{};
    rec.iCol = w.iCol + 1;
    rec.iRow = w.iRow + 1;
    rec.iWidth = w.iWidth;
    rec.iHeight = w.iHeight;
    rec.iCurCol = w.iCurCol;
    rec.iCurRow = w.iCurRow;
    rec.iCursor = w.iCursor;
    rec.iFrame = w.iFrame;
    rec.iShadow = w.iShadow;
    rec.iTitleType = w.iTitleType;
    rec.iTitleAlign = w.iTitleAlign;
    rec.uTitleAttr = w.uTitleAttr & 0xffff;
    rec.uFrameAttr = w.uFrameAttr & 0xffff;
    rec.iClip = w.iClip;
    rec.iUpdate = w.iUpdate;
    rec.uTextAttr = w.uTextAttr & 0xffff;
    rec.iNormFg = w.iNormFg;
    rec.iNormBg = w.iNormBg;
    rec.iRevFg = w.iRevFg;
    rec.iRevBg = w.iRevBg;
    rec.iReserved = w.iReserved;
    rec.uTitleLen = w.pTitle ? uint64_t(w.pTitle->length()) : 0;
    rec.uCellLen = count * WSAVE_CELL_BYTES;
    if (title) *title = w.pTitle ? w.pTitle->data() : nullptr;
    if (cells)
        *cells = buf;
    else
        std::free(buf);
    return 0;
}

int wRestore(int id, const WinSave& rec, const char* title, const cchar_t* cells) {
    // The remote service keeps the curses windows: callers restore there with OVWMRestore.
    if (!WinMngr.bActive || WinMngr.bRemote) return WE_INACTIVE;
    if (static_cast<unsigned>(id) > unsigned(WIN_STATUS)) return WE_BADNUMBER;
    // The record is checked before anything is opened: a size the screen cannot hold, or cells
    // and title that do not match it, are a bad size.
    const int badSize = 4;
    if (rec.iWidth < 1 || rec.iHeight < 1 || rec.iWidth > COLS || rec.iHeight > LINES) return badSize;
    uint64_t count = uint64_t(rec.iWidth) * uint64_t(rec.iHeight);
    if (rec.uCellLen != count * WSAVE_CELL_BYTES || !cells) return badSize;
    if (rec.uTitleLen != 0 && !title) return badSize;

    CBString* text = nullptr;
    if (rec.uTitleLen != 0) {
        text = rec.uTitleLen <= uint64_t(SIZE_MAX) ? t_wNewTitle(title, size_t(rec.uTitleLen)) : nullptr;
        if (!text) return WE_NOMEMORY;
    }
    if (int r = wOpen(id, rec.iCol, rec.iRow, rec.iWidth, rec.iHeight)) {
        delete text;
        return r;
    }

    Window& w = WinMngr.aWin[id];
    // The cursor stays within the text area (one past the last column is where a clipped line
    // leaves it).
    w.iCurCol = int16_t(std::clamp(rec.iCurCol, 0, rec.iWidth));
    w.iCurRow = int16_t(std::clamp(rec.iCurRow, 0, rec.iHeight - 1));
    w.iCursor = wCURSOR_TYPE(rec.iCursor);
    w.iFrame = wFRAME_TYPE(rec.iFrame);
    w.iShadow = wSHADOW_TYPE(rec.iShadow);
    w.iTitleType = wTITLE_TYPE(rec.iTitleType);
    w.iTitleAlign = wTITLE_ALIGN(rec.iTitleAlign);
    w.uTitleAttr = rec.uTitleAttr & 0xffff;
    w.uFrameAttr = rec.uFrameAttr & 0xffff;
    w.iClip = wCLIP_MODE(rec.iClip);
    w.iUpdate = wUPDATE_MODE(rec.iUpdate);
    w.uTextAttr = rec.uTextAttr & 0xffff;
    w.iNormFg = rec.iNormFg;
    w.iNormBg = rec.iNormBg;
    w.iRevFg = rec.iRevFg;
    w.iRevBg = rec.iRevBg;
    w.iReserved = rec.iReserved;
    // The colour attributes follow the restored colours, so text written later matches the
    // cells that come back, whatever window number the record is restored into.
    w.uNormAttr = uint32_t(TermColorPair(0, w.iNormFg, w.iNormBg));
    w.uRevAttr = uint32_t(TermColorPair(0x40000, w.iRevFg, w.iRevBg));
    WINDOW* win = w.pTextWin;
    uint32_t colour = (w.uTextAttr & ATTR_REVERSE) ? w.uRevAttr : w.uNormAttr;
    wattrset(win, int(colour));
    wbkgdset(win, chtype(colour));
    t_wFrameColour(w);

    delete w.pTitle;
    w.pTitle = text;
    _wFrame(id);
    _wTitle(id);
    std::vector<cchar_t> line(size_t(rec.iWidth));
    for (int row = 0; row < rec.iHeight; ++row) {
        const cchar_t* from = cells + size_t(row) * size_t(rec.iWidth);
        std::transform(from, from + rec.iWidth, line.begin(), sound);
        mvwadd_wchnstr(win, row, 0, line.data(), rec.iWidth);
    }
    wmove(win, w.iCurRow, std::min<int>(w.iCurCol, rec.iWidth - 1));
    _UpdateWindows();
    return 0;
}

}  // namespace ovrin
