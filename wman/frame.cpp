// Frames, shadows, titles and the scroll bar around a window's text area; colours, clearing and
// the status of a window.
#include "wman/frame.h"

#include <curses.h>
#include <panel.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "base/charset.h"
#include "wman/term.h"

namespace ovrin {

namespace {

// Highest window number the calls in this file accept, handed to the range checks as their last
// valid value; 251 and above are refused.
constexpr int kLastUser = 250;

// Three bits hold a colour, so the result is 0 to 7; brightness is a flag of its own, ATTR_BRIGHT,
// and is not part of it.
int fgOf(uint32_t packed) { return int((packed >> ATTR_FG_SHIFT) & 7); }
int bgOf(uint32_t packed) { return int((packed >> ATTR_BG_SHIFT) & 7); }
// A cchar_t takes its colour pair as a number apart from the attributes, so the pair is extracted
// from the attribute value TermColorPair gives.
short pairOf(int fg, int bg) { return short(PAIR_NUMBER(TermColorPair(0, fg, bg))); }

// The foreground and background an API word asks for, the text's own where it says so.
void wordColours(const Window& w, int attr, int* fg, int* bg) {
    *fg = (attr & WATTR_KEEP_FG) ? fgOf(w.uTextAttr) : attr & 7;
    *bg = (attr & WATTR_KEEP_BG) ? bgOf(w.uTextAttr) : (attr >> 4) & 7;
}

// setcchar reads a terminated wide string, hence the second element of 0. Colour goes in through
// pair, not through attrs.
cchar_t glyphCell(wchar_t glyph, attr_t attrs, short pair) {
    wchar_t text[2] = {glyph, 0};
    cchar_t c;
    setcchar(&c, text, attrs, pair, nullptr);
    return c;
}

// The frame line itself, in the styles' colours: raised and sunken frames light their sides with
// the background colour.
void drawBox(const Window& w) {
    int fg = fgOf(w.uFrameAttr), bg = bgOf(w.uFrameAttr);
    if (w.iFrame == FRAME_RAISED || w.iFrame == FRAME_SUNKEN) fg = bg;
    t_Box(w.pFrameWin, w.iHeight + 2, w.iWidth + 2, w.iFrame, fg, bg);
}

// Puts a shadow panel where it belongs; one that cannot stand there (at the screen's edge) goes
// under its own window, where it is never seen.
void placeShadow(PANEL* panel, int row, int col, int hiddenRow, int hiddenCol) {
    if (move_panel(panel, row, col) == ERR) move_panel(panel, hiddenRow, hiddenCol);
}

}  // namespace

// The tests must stay in this order: the number has to be known good before it indexes aWin.
int t_wCheck(int id, int last) {
    if (!WinMngr.bActive) return WE_INACTIVE;
    // The unsigned comparison covers both ends of the range: -1 turns into 4294967295, which is
    // beyond any last.
    if (static_cast<unsigned>(id) > static_cast<unsigned>(last)) return WE_BADNUMBER;
    return WinMngr.aWin[id].iState != 0 ? 0 : WE_NOTOPEN;
}

// Reverse is left out on purpose of the result: _wTitle and wClear show it by picking other
// colours, and a caller that needs it must do the same.
uint32_t t_wCharAttrs(uint32_t packed) {
    attr_t a = (packed & ATTR_BRIGHT) ? A_BOLD : A_DIM | A_PROTECT;
    if (packed & ATTR_BLINK) a |= A_BLINK;
    if (packed & ATTR_UNDERLINE) a |= A_UNDERLINE;
    return a;
}

// Bright text with foreground 7 on background 1 gives 0x07 | 0x10 | 0x08 = 0x1f. The largest
// result is 0x3ff, so wStatus can store it in an int16_t; the two keep bits exist only in input
// words.
int t_wAttrWord(uint32_t packed) {
    int word = fgOf(packed) | bgOf(packed) << 4;
    if (packed & ATTR_BRIGHT) word |= 0x08;
    if (packed & ATTR_BLINK) word |= 0x80;
    if (packed & ATTR_REVERSE) word |= 0x100;
    if (packed & ATTR_UNDERLINE) word |= 0x200;
    return word;
}

// Too long a text and a failed allocation both end as null, so callers need one test only. The
// length limit comes first because the string takes its length as an int. The caller owns the
// result and frees it with delete.
CBString* t_wNewTitle(const char* text, size_t len) {
    if (len > size_t(INT32_MAX)) return nullptr;
    try {
        return new CBString(text, int(len));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void t_wFrameColour(Window& w) {
    // Recorded even when there is no frame window yet. wbkgdset below affects only what is written
    // later; cells already drawn keep their colours until drawBox runs again.
    w.uFrameColor = uint32_t(TermColorPair(0, fgOf(w.uFrameAttr), bgOf(w.uFrameAttr)));
    if (!w.pFrameWin) return;
    wattrset(w.pFrameWin, int(w.uFrameColor));
    wbkgdset(w.pFrameWin, chtype(w.uFrameColor));
}

int wFrame(int id, wFRAME_TYPE type, wSHADOW_TYPE shadow, short attr) {
    if (WinMngr.bRemote) {
        if (int r = t_wBounds(id, kLastUser)) return r;
        return t_wRemoteDone(id, OVWMFrame(id, type, shadow, attr));
    }
    if (int r = t_wCheck(id, kLastUser)) return r;
    if (id == WIN_MAIN) return WE_NOTONMAIN;
    Window& w = WinMngr.aWin[id];
    w.iFrame = type;
    w.iShadow = shadow;
    int fg, bg;
    wordColours(w, attr & 0xffff, &fg, &bg);
    // Blink and the lowest eight bits survive from the old attribute. The frame is made bright
    // whatever the word says: only its colours and keep bits are looked at.
    uint32_t kept = w.uFrameAttr & (ATTR_BLINK | 0xffu);
    w.uFrameAttr = kept | ATTR_BRIGHT | uint32_t(fg) << ATTR_FG_SHIFT | uint32_t(bg) << ATTR_BG_SHIFT;
    t_wFrameColour(w);
    _wFrame(id);
    // _wFrame draws the line over the title, so the title must follow it. With FRAME_NONE the
    // title is not drawn but stays in the record, ready for a later frame.
    if (type != FRAME_NONE) _wTitle(id);
    t_wUpdate();
    return 0;
}

int wFrame(int id, wFRAME_TYPE type, wSHADOW_TYPE shadow, wATTRIBUTE attr) {
    return wFrame(id, type, shadow, short(attr));
}

void _wFrame(int id) {
    Window& w = WinMngr.aWin[id];
    // All three are taken off first, because the new style may need none of them or the other
    // shadow; what is still wanted is shown again below.
    for (PANEL* p : {w.pFramePanel, w.pShadowPanel, w.pShadow2Panel})
        if (p) hide_panel(p);
    bool framed = w.iFrame != FRAME_NONE;
    int x = w.iCol, y = w.iRow;
    PANEL* shadow = nullptr;
    WINDOW* shadowWin = nullptr;
    if (w.iShadow == SHADOW_RIGHT || w.iShadow == SHADOW_LEFT) {
        int side = w.iShadow == SHADOW_RIGHT ? 1 : -1;
        // Framed and unframed windows have a shadow panel each; when the one needed does not
        // exist, the window goes without a shadow.
        if (framed && w.pShadowPanel) {
            shadow = w.pShadowPanel;
            shadowWin = w.pShadowWin;
            // The frame starts one cell up and left of the text, and the shadow lies one row down
            // and two columns aside of it. Text at row 5, column 10 has its frame at 4, 9 and its
            // shadow at 5, 11 (right) or 5, 7 (left).
            placeShadow(shadow, y, side > 0 ? x + 1 : x - 3, y - 1, x - 1);
        } else if (!framed && w.pShadow2Panel) {
            shadow = w.pShadow2Panel;
            shadowWin = w.pShadow2Win;
            placeShadow(shadow, y + 1, x + 2 * side, y, x);
        }
    }
    // A hidden window still has its shadow moved and its frame drawn, so both match the record
    // when it is shown later; only the show_panel calls are left out.
    bool shows = w.iUpdate != UPDATE_HIDDEN;
    if (shadow) {
        wbkgd(shadowWin, chtype(TermColorPair(0, wWHITE, wBLACK)));
        // show_panel puts a panel on top of the stack, so the order shadow, frame, text builds the
        // window from the bottom up. Another order would cover the text.
        if (shows) show_panel(shadow);
    }
    if (!framed) {
        if (shows && w.pTextPanel) show_panel(w.pTextPanel);
        return;
    }
    drawBox(w);
    // The new frame line has wiped the bar off the right side. A total of 0 means the window has
    // none.
    if (w.iScrollTotal != 0) wVScrollBar(id);
    if (!shows) return;
    if (w.pFramePanel) show_panel(w.pFramePanel);
    if (w.pTextPanel) show_panel(w.pTextPanel);
}

int wTitle(int id, const char* text, wTITLE_TYPE type, wTITLE_ALIGN align, short attr) {
    if (WinMngr.bRemote) {
        if (int r = t_wBounds(id, kLastUser)) return r;
        return t_wRemoteDone(id, OVWMTitle(id, text, type, align, attr));
    }
    if (int r = t_wCheck(id, kLastUser)) return r;
    if (id == WIN_MAIN) return WE_NOTONMAIN;
    Window& w = WinMngr.aWin[id];
    if (w.iFrame == FRAME_NONE) return WE_NOFRAME;
    // The frame line drawn again takes the old title off.
    drawBox(w);
    delete w.pTitle;
    // Cleared before the allocation, so that a failure leaves no pointer to the deleted string in
    // the record.
    w.pTitle = nullptr;
    // A null or empty text just removes the title; type and alignment then keep their old values,
    // while the attribute is still replaced.
    if (text && *text) {
        w.pTitle = t_wNewTitle(text, std::strlen(text));
        if (!w.pTitle) return WE_NOMEMORY;
        w.iTitleType = type;
        w.iTitleAlign = align;
    }
    int a = attr & 0xffff;
    int fg, bg;
    wordColours(w, a, &fg, &bg);
    uint32_t t = uint32_t(fg) << ATTR_FG_SHIFT | uint32_t(bg) << ATTR_BG_SHIFT;
    if (a & 0x80) t |= ATTR_BLINK;
    if (a & 0x100) t |= ATTR_REVERSE;
    if (a & 0x200) t |= ATTR_UNDERLINE;
    // Titles are bright unless the word asks for low intensity.
    if (!(a & 0x08)) t |= ATTR_BRIGHT;
    // Must be stored before _wTitle, which starts from this attribute and writes its changes back
    // to it.
    w.uTitleAttr = t;
    _wTitle(id);
    t_wUpdate();
    return 0;
}

int wTitle(int id, const char* text, wTITLE_TYPE type, wTITLE_ALIGN align, wATTRIBUTE attr) {
    return wTitle(id, text, type, align, short(attr));
}

void _wTitle(int id) {
    Window& w = WinMngr.aWin[id];
    WINDOW* frame = w.pFrameWin;
    if (!frame || !w.pTitle || w.pTitle->empty()) return;
    // Counts bytes, control codes included, and limits the title to the space between the corners.
    int n = std::min(w.pTitle->length(), int(w.iWidth));
    int row = w.iTitleType == TITLE_BOTTOM ? w.iHeight + 1 : 0;
    // With width 20 the corners are at columns 0 and 21. A title of 10 bytes starts at 6 when
    // centred, at 1 on the left, and at 11 on the right, where it ends at column 20.
    int col = w.iTitleAlign == ALIGN_CENTRE ? (w.iWidth + 2 - n) / 2
              : w.iTitleAlign == ALIGN_LEFT ? 1
                                            : w.iWidth + 1 - n;

    uint32_t& ta = w.uTitleAttr;
    short normal = pairOf(fgOf(ta), bgOf(ta));
    // With colours, reverse is drawn by swapping foreground and background. The codes change flags
    // but no colours, so both pairs can be worked out once before the loop.
    short reverse = pairOf(bgOf(ta), fgOf(ta));
    attr_t attrs = t_wCharAttrs(ta);
    bool colours = Term.bColors;
    // Curses merges the attributes of the window's background into the characters written, so a
    // bold background would make dim letters bold again. PON and POFF therefore switch it together
    // with attrs.
    auto background = [&](bool bold) {
        if (!colours) return;
        attr_t a = (ta & ATTR_REVERSE) ? w.uRevAttr : w.uNormAttr;
        wbkgdset(frame, chtype(bold ? a : a & ~A_BOLD));
    };
    wmove(frame, row, col);
    const unsigned char* p = w.pTitle->udata();
    for (int i = 0; i < n; ++i) {
        unsigned char b = p[i];
        switch (b) {
            // Each code changes ta and, where a curses attribute belongs to it, attrs as well; the
            // two must stay in step, as t_wCharAttrs is not called again.
            case 4:  // PON
                ta &= ~uint32_t(ATTR_BRIGHT);
                attrs = (attrs & ~A_BOLD) | A_DIM | A_PROTECT;
                background(false);
                break;
            case 5:  // POFF
                ta |= ATTR_BRIGHT;
                attrs = (attrs | A_BOLD) & ~(A_DIM | A_PROTECT);
                background(true);
                break;
            case 11:  // ULON
                ta |= ATTR_UNDERLINE;
                attrs |= A_UNDERLINE;
                break;
            case 22:  // ULOFF
                ta &= ~uint32_t(ATTR_UNDERLINE);
                attrs &= ~A_UNDERLINE;
                break;
            case 14:  // RVON
                // No change to attrs here: reverse is decided for each character when it is drawn.
                ta |= ATTR_REVERSE;
                break;
            case 15:  // RVOFF
                ta &= ~uint32_t(ATTR_REVERSE);
                break;
            case 29:  // BON
                ta |= ATTR_BLINK;
                attrs |= A_BLINK;
                break;
            case 30:  // BOFF
                ta &= ~uint32_t(ATTR_BLINK);
                attrs &= ~A_BLINK;
                break;
            default: {
                // Other control bytes draw nothing and do not move the cursor.
                if (b < 32) break;
                bool rev = (ta & ATTR_REVERSE) != 0;
                // Without colours there is no pair to swap, so the terminal's own reverse is used
                // with pair 0.
                attr_t a = attrs | (!colours && rev ? A_REVERSE : A_NORMAL);
                cchar_t c = glyphCell(TermConvOut(b), a, colours ? (rev ? reverse : normal) : 0);
                wadd_wch(frame, &c);
                break;
            }
        }
    }
}

int wGetTitle(int id, CBString& title) {
    if (WinMngr.bRemote) {
        if (int r = t_wBounds(id, kLastUser)) return r;
        try {
            return OVWMGetTitle(id, title);
        } catch (const std::bad_alloc&) {
            return WE_NOMEMORY;
        }
    }
    if (int r = t_wCheck(id, kLastUser)) return r;
    const Window& w = WinMngr.aWin[id];
    if (w.iFrame == FRAME_NONE) return WE_NOFRAME;
    // Copying the string may allocate; running out of memory becomes a return code instead of an
    // exception. A framed window without a title gives an empty string and 0.
    try {
        title = w.pTitle ? *w.pTitle : CBString();
    } catch (const std::bad_alloc&) {
        return WE_NOMEMORY;
    }
    return 0;
}

int wGetTitle(int id, char* buf) {
    if (WinMngr.bRemote) {
        // The title is fetched into a string first, so buf is written only once its text and
        // length are known.
        CBString title;
        if (int r = wGetTitle(id, title)) return r;
        if (!t_ROk()) return 0;
        if (buf) {
            std::copy_n(title.data(), title.length(), buf);
            buf[title.length()] = 0;
        }
        return 0;
    }
    if (int r = t_wCheck(id, kLastUser)) return r;
    const Window& w = WinMngr.aWin[id];
    if (w.iFrame == FRAME_NONE) return WE_NOFRAME;
    // A null buffer is allowed and makes the call a mere check of the window and its frame.
    if (!buf) return 0;
    int n = w.pTitle ? w.pTitle->length() : 0;
    if (n) std::copy_n(w.pTitle->data(), n, buf);
    buf[n] = 0;
    return 0;
}

// Draws into the frame window only and does not call t_wUpdate, which is left to the caller, as
// wFrame does after _wFrame.
int wVScrollBar(int id) {
    if (static_cast<unsigned>(id) > unsigned(kLastUser)) return WE_BADNUMBER;
    const Window& w = WinMngr.aWin[id];
    // Nothing to draw on: a closed window, or one without frame line to carry the bar.
    if (w.iState == 0) return WE_NOTOPEN;
    if (w.iFrame == FRAME_NONE || !w.pFrameWin) return WE_NOFRAME;
    WINDOW* frame = w.pFrameWin;
    int h = w.iHeight, col = w.iWidth + 1;
    short pair = pairOf(fgOf(w.uFrameAttr), bgOf(w.uFrameAttr));
    // The end marks take rows 1 and h of the right frame line, the track the rows between them;
    // the corners stay as they are.
    cchar_t c = glyphCell(wchar_t(t_awc850[24]), A_NORMAL, pair);
    mvwadd_wch(frame, 1, col, &c);
    c = glyphCell(wchar_t(t_awc850[25]), A_NORMAL, pair);
    mvwadd_wch(frame, h, col, &c);
    c = glyphCell(wchar_t(t_awc850[176]), A_NORMAL, pair);
    for (int row = 2; row <= h - 1; ++row) mvwadd_wch(frame, row, col, &c);
    // Without a total, or on a single row, the bar stays without a thumb.
    if (w.iScrollTotal == 0 || h < 2) return 0;
    // The position is scaled to the track's rows 2 to h - 1. With h = 12 and a total of 100,
    // position 0 gives row 2, position 50 gives 9 * 50 / 100 + 2 = 6, and position 100 gives 11.
    // The product is formed in long long so that a large position cannot overflow. At h = 2 the
    // upper limit would fall below the lower, which std::clamp does not allow, hence the std::max.
    long long row = (h - 3) * (long long)w.iScrollPos / w.iScrollTotal + 2;
    // A position past the total, or a negative total, still puts the thumb on the track.
    row = std::clamp(row, 2LL, std::max(2LL, (long long)h - 1));
    c = glyphCell(wchar_t(t_awc850[219]), A_NORMAL, pair);
    mvwadd_wch(frame, int(row), col, &c);
    return 0;
}

int wColor(int id, wCOLORS nfg, wCOLORS nbg, wCOLORS rfg, wCOLORS rbg) {
    if (WinMngr.bRemote) {
        if (int r = t_wBounds(id, kLastUser)) return r;
        return t_wRemoteDone(id, OVWMColor(id, nfg, nbg, rfg, rbg));
    }
    if (int r = t_wCheck(id, kLastUser)) return r;
    TermColor(id, nfg, nbg, rfg, rbg);
    Window& w = WinMngr.aWin[id];
    if (WINDOW* win = w.pTextWin) {
        // The background has to be set before wclear, which fills the window with it. Changing the
        // colours therefore also wipes the text.
        wbkgdset(win, chtype(w.uNormAttr));
        wclear(win);
        wmove(win, 0, 0);
    }
    w.iCurCol = w.iCurRow = 0;
    return 0;
}

int wClear(int id, int ch) {
    if (WinMngr.bRemote) {
        if (int r = t_wBounds(id, kLastUser)) return r;
        return t_wRemoteDone(id, OVWMClear(id, ch));
    }
    if (int r = t_wCheck(id, kLastUser)) return r;
    Window& w = WinMngr.aWin[id];
    WINDOW* win = w.pTextWin;
    if (!win) return 0;
    scrollok(win, FALSE);
    // Reverse selects the other colour set here, since t_wCharAttrs does not carry it; only the
    // pair number is taken from colour, and brightness, blink and underline come from the text
    // attribute.
    uint32_t colour = (w.uTextAttr & ATTR_REVERSE) ? w.uRevAttr : w.uNormAttr;
    // The mask keeps any ch inside the table: -1 reads entry 255.
    cchar_t c = glyphCell(wchar_t(t_awc850[ch & 255]), t_wCharAttrs(w.uTextAttr), short(PAIR_NUMBER(colour)));
    for (int row = 0; row < w.iHeight; ++row) mvwhline_set(win, row, 0, &c, w.iWidth);
    // The curses cursor and the one in the record are sent home together, as they must agree.
    wmove(win, 0, 0);
    w.iCurCol = w.iCurRow = 0;
    t_wUpdate();
    return 0;
}

int wStatus(int id, wSTAT_ARRAY* st) {
    if (WinMngr.bRemote) {
        if (int r = t_wBounds(id, kLastUser)) return r;
        // The service's answer goes into the local window record, so the code below serves both
        // cases. The bounds check has to come first because the record's address is taken by id.
        int r = OVWMInfo(id, &WinMngr.aWin[id]);
        if (!t_ROk()) return r;
    }
    if (int r = t_wCheck(id, kLastUser)) return r;
    if (!st) return 0;
    const Window& w = WinMngr.aWin[id];
    st->iState = w.iState;
    st->iCol = w.iCol;
    st->iRow = w.iRow;
    st->iWidth = w.iWidth;
    st->iHeight = w.iHeight;
    // The record counts the cursor from 0, callers count from 1: the home position reads as 1, 1.
    st->iCurCol = int16_t(w.iCurCol + 1);
    st->iCurRow = int16_t(w.iCurRow + 1);
    st->iCursor = w.iCursor;
    st->iFrame = w.iFrame;
    st->iShadow = w.iShadow;
    st->iTitleType = w.iTitleType;
    st->iTitleAlign = w.iTitleAlign;
    st->iTitleAttr = int16_t(t_wAttrWord(w.uTitleAttr));
    st->iFrameAttr = int16_t(t_wAttrWord(w.uFrameAttr));
    st->iClip = w.iClip;
    // Removal overrides the reported mode without touching iUpdate, so the window's own mode is
    // not lost.
    st->iUpdate = w.bRemoved ? UPDATE_HIDDEN : w.iUpdate;
    st->iTextAttr = int16_t(t_wAttrWord(w.uTextAttr));
    st->iReserved16 = w.iReserved16;
    st->iNormFg = w.iNormFg;
    st->iNormBg = w.iNormBg;
    st->iRevFg = w.iRevFg;
    st->iRevBg = w.iRevBg;
    st->iReserved = w.iReserved;
    return 0;
}

int wStatus(int id, int* a) {
    wSTAT_ARRAY st;
    if (int r = wStatus(id, &st)) return r;
    if (!a) return 0;
    // Element 0 is a filler, so the fields count from 1: a[1] is the state, a[6] the cursor
    // column, a[23] the last. The order is what callers index by; a new field belongs at the end,
    // with WSTATUS_INTS and every caller's array enlarged to match.
    const int values[WSTATUS_INTS] = {0,           st.iState,      st.iCol,        st.iRow,       st.iWidth,
                                      st.iHeight,  st.iCurCol,     st.iCurRow,     st.iCursor,    st.iFrame,
                                      st.iShadow,  st.iTitleType,  st.iTitleAlign, st.iTitleAttr, st.iFrameAttr,
                                      st.iClip,    st.iUpdate,     st.iTextAttr,   st.iReserved16, st.iNormFg,
                                      st.iNormBg,  st.iRevFg,      st.iRevBg,      st.iReserved};
    std::copy_n(values, WSTATUS_INTS, a);
    return 0;
}

}  // namespace ovrin
