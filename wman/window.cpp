#include "wman/window.h"

#include <curses.h>
#include <panel.h>

#include <cerrno>
#include <cstdint>

#include "wman/curses.h"
#include "wman/term.h"

namespace ovrin {

WindowTable WinMngr = {};
int TotalWindows = 250;
int UsedWindows = 0;

const int aDefAttr[8][4] = {
    {7, 4, 7, 1}, {7, 5, 7, 0}, {7, 3, 7, 1}, {7, 2, 7, 0}, {0, 3, 7, 1}, {6, 1, 7, 0}, {6, 3, 7, 0}, {7, 1, 7, 4},
};

namespace {

constexpr int kLastUser = 250;
// The stacking lists hold their numbers from entry 1 on and end at the first 0. Every open
// window but the main screen may stand in one list at once (250 user windows and the status
// line), and entry 252 stays 0 so a full list still ends.
constexpr int kListEnd = WIN_COUNT - 1;

// Windows selected with update mode 4, kept beside the table.
int aHidden[WIN_COUNT] = {};
int iSelected = 0;

// The updates held back (t_wUpdateHold): how many holds live, whether an update waits for their
// end, and the cursor visibility asked for meanwhile (-1 none).
int holds = 0;
bool updateHeld = false;
int heldVisibility = -1;
// The visibility curses last set, -1 when not known: what a held cursor change reports as the
// visibility before it.
int shownVisibility = -1;

wCURSOR_TYPE cursorType(int visibility) {
    return visibility == 1 ? CURSOR_NORMAL : visibility == 2 ? CURSOR_VERYVISIBLE : CURSOR_OFF;
}

// curs_set, and what it left the cursor; the previous visibility, or ERR.
int showCursor(int visibility) {
    int previous = curs_set(visibility);
    shownVisibility = visibility;
    if (previous == ERR) {
        previous = curs_set(1);
        shownVisibility = previous == ERR ? -1 : 1;
    }
    return previous;
}

bool active() { return WinMngr.bActive; }
bool isOpen(int id) { return WinMngr.aWin[id].iState != 0; }
bool outside(int id, int last) { return static_cast<unsigned>(id) > static_cast<unsigned>(last); }

// The answers every operation gives first: 2 while the layer is off, 6 for a number beyond last,
// 1 for a closed window; 0 when the window may be worked on.
int check(int id, int last) {
    if (!active()) return WE_INACTIVE;
    if (outside(id, last)) return WE_BADNUMBER;
    return isOpen(id) ? 0 : WE_NOTOPEN;
}

void clearRecord(Window& w) {
    delete w.pTitle;
    w = Window{};
}

int* listOf(int mode) {
    if (mode == UPDATE_FOREGROUND) return WinMngr.aForeground;
    if (mode == UPDATE_HIDDEN) return aHidden;
    return WinMngr.aNormal;
}

int listLast(const int* list) {
    int i = 0;
    while (i + 1 < kListEnd && list[i + 1] != 0) ++i;
    return i;
}

void listRemoveAt(int* list, int at) {
    for (int i = at; i < kListEnd; ++i) list[i] = list[i + 1];
    list[kListEnd] = 0;
}

void listRemove(int* list, int id) {
    for (int i = 1; i < kListEnd && list[i] != 0; ++i)
        if (list[i] == id) {
            listRemoveAt(list, i);
            return;
        }
}

void listAppend(int* list, int id) {
    // 0 ends a list: the main screen is never filed in one.
    if (id == 0) return;
    int i = 1;
    for (; i < kListEnd && list[i] != 0; ++i)
        if (list[i] == id) return;
    if (i < kListEnd) list[i] = id;
}

void listsRemove(int id) {
    listRemove(WinMngr.aForeground, id);
    listRemove(WinMngr.aNormal, id);
    listRemove(aHidden, id);
}

void clearLists() {
    for (int i = 0; i < WIN_COUNT; ++i) WinMngr.aForeground[i] = WinMngr.aNormal[i] = aHidden[i] = 0;
}

// The curses side of one window.
struct Parts {
    WINDOW* text = nullptr;
    WINDOW* shadow = nullptr;
    WINDOW* shadow2 = nullptr;
    WINDOW* frame = nullptr;
    PANEL* textPanel = nullptr;
    PANEL* shadowPanel = nullptr;
    PANEL* shadow2Panel = nullptr;
    PANEL* framePanel = nullptr;

    void release() {
        for (PANEL* p : {framePanel, shadowPanel, textPanel, shadow2Panel})
            if (p) del_panel(p);
        for (WINDOW* w : {frame, shadow, shadow2, text})
            if (w) delwin(w);
        *this = Parts{};
    }
};

Parts partsOf(const Window& w) {
    Parts p;
    p.text = w.pTextWin;
    p.shadow = w.pShadowWin;
    p.shadow2 = w.pShadow2Win;
    p.frame = w.pFrameWin;
    p.textPanel = w.pTextPanel;
    p.shadowPanel = w.pShadowPanel;
    p.shadow2Panel = w.pShadow2Panel;
    p.framePanel = w.pFramePanel;
    return p;
}

// A panel for a window, made hidden; false when memory runs out.
bool hiddenPanel(WINDOW* win, PANEL*& panel) {
    panel = new_panel(win);
    if (!panel) return false;
    hide_panel(panel);
    return true;
}

// Makes every curses window and panel of a window before anything of the old one is touched:
// a failure leaves nothing behind. 0, the errno of a failed newwin (22 when it left none), or 3.
int makeParts(int id, int col, int row, int width, int height, Parts& p) {
    bool user = id != WIN_MAIN && id != WIN_STATUS;
    errno = 0;
    p.text = newwin(height, width, row - 1, col - 1);
    if (p.text && user) {
        p.shadow = newwin(height + 2, width + 2, row - 1, col - 1);
        p.shadow2 = p.shadow ? newwin(height, width, row - 1, col - 1) : nullptr;
        p.frame = p.shadow2 ? newwin(height + 2, width + 2, row - 2, col - 2) : nullptr;
    }
    if (!p.text || (user && !p.frame)) {
        int e = errno ? errno : EINVAL;
        p.release();
        errno = e;
        return e;
    }
    bool made = true;
    if (user)
        made = hiddenPanel(p.shadow, p.shadowPanel) && hiddenPanel(p.shadow2, p.shadow2Panel) &&
               hiddenPanel(p.frame, p.framePanel);
    if (made) made = hiddenPanel(p.text, p.textPanel);
    if (!made) {
        p.release();
        return WE_NOMEMORY;
    }
    return 0;
}

uint32_t packColours(uint32_t attr, int fg, int bg) {
    attr &= ~((7u << ATTR_FG_SHIFT) | (7u << ATTR_BG_SHIFT));
    return attr | (uint32_t(fg & 7) << ATTR_FG_SHIFT) | (uint32_t(bg & 7) << ATTR_BG_SHIFT);
}

void setColours(Window& w, const int* colours) {
    w.iNormFg = colours[0];
    w.iNormBg = colours[1];
    w.iRevFg = colours[2];
    w.iRevBg = colours[3];
}

void paint(WINDOW* win, int attr) {
    wattrset(win, attr);
    wbkgdset(win, chtype(attr));
    werase(win);
}

void hideAll(const Window& w) {
    for (PANEL* p : {w.pShadowPanel, w.pShadow2Panel, w.pFramePanel, w.pTextPanel})
        if (p) hide_panel(p);
}

// Shows (and so raises) a window: its shadow, its frame, its text.
void showAll(const Window& w) {
    if (w.iShadow != SHADOW_NONE) {
        PANEL* shadow = w.iFrame != FRAME_NONE ? w.pShadowPanel : w.pShadow2Panel;
        if (shadow) show_panel(shadow);
    }
    if (w.iFrame != FRAME_NONE && w.pFramePanel) show_panel(w.pFramePanel);
    if (w.pTextPanel) show_panel(w.pTextPanel);
}

void showList(const int* list) {
    for (int i = 1; i < kListEnd && list[i] != 0; ++i) {
        int id = list[i];
        if (id < 1 || id > kLastUser) continue;
        const Window& w = WinMngr.aWin[id];
        if (w.iState != 0 && !w.bRemoved) showAll(w);
    }
}

// Picks the window selected after the selected one leaves: the top of the foreground list,
// else of the normal list, the main screen in place of the status line or of nothing.
int chooseNext() {
    int* list = WinMngr.aForeground;
    int top = listLast(list);
    if (top == 0) {
        list = WinMngr.aNormal;
        top = listLast(list);
    }
    int next = 0;
    if (top != 0) {
        next = list[top];
        listRemoveAt(list, top);
        if (next == WIN_STATUS) next = WIN_MAIN;
    }
    iSelected = next;
    WinMngr.aWin[next].iState = 2;
    return next;
}

// wOpen on the remote back end: the service opens, the record follows its copy.
int remoteOpen(int id, int col, int row, int width, int height) {
    if (id != -1 && outside(id, WIN_STATUS)) return WinMngr.iLastError = WE_BADNUMBER;
    bool was = id >= 0 && isOpen(id);
    int r = OVWMOpen(id, col, row, width, height);
    if (id == -1) {
        if (!t_ROk()) {
            WinMngr.iLastError = r;
            return 0;
        }
        if (r == 0) return 0;
        // A number the service should never give is no index into the table.
        if (outside(r, kLastUser)) {
            WinMngr.iLastError = WE_NOMEMORY;
            return 0;
        }
        was = isOpen(r);
        OVWMInfo(r, &WinMngr.aWin[r]);
        if (!was && r <= kLastUser) ++UsedWindows;
        return r;
    }
    if (!t_ROk()) return WinMngr.iLastError = WE_NOMEMORY;
    r = t_wRemoteDone(id, r);
    if (r == 0 && !was && id <= kLastUser) ++UsedWindows;
    return WinMngr.iLastError = r;
}

}  // namespace

Window* t_wInit(Emulator emulator) {
    shownVisibility = -1;
    if (emulator == TERM_CURSES) {
        WinMngr.bRemote = false;
        WinMngr.bActive = true;
        for (Window& w : WinMngr.aWin) clearRecord(w);
        WinMngr.aWin[WIN_STDSCR].pTextWin = stdscr;
        clearLists();
    } else {
        // The remote service keeps the records; window 0 starts as the service's copy of it.
        WinMngr.bRemote = emulator == TERM_REMOTE;
        WinMngr.bActive = emulator == TERM_REMOTE;
        clearRecord(WinMngr.aWin[WIN_MAIN]);
        if (emulator == TERM_REMOTE) OVWMInfo(WIN_MAIN, &WinMngr.aWin[WIN_MAIN]);
    }
    iSelected = 0;
    return WinMngr.aWin;
}

int t_wOpen(int cols, int lines) {
    Window& w = WinMngr.aWin[WIN_MAIN];
    w.iState = 2;
    w.iCol = w.iRow = 0;
    w.iWidth = int16_t(cols);
    w.iHeight = int16_t(lines);
    w.iCurCol = w.iCurRow = 0;
    w.iCursor = CURSOR_NORMAL;
    w.iClip = CLIP_WRAP;
    w.iUpdate = UPDATE_NORMAL;
    w.bNoScroll = false;
    w.iNormFg = wWHITE;
    w.iNormBg = wBLUE;
    w.iRevFg = wWHITE;
    w.iRevBg = wRED;
    w.uTextAttr |= ATTR_BRIGHT;
    w.iReserved = 0;
    iSelected = 0;
    return 0;
}

int t_wOpen(int id, int col, int row, int width, int height) {
    if (outside(id, WIN_STDSCR)) return WE_BADNUMBER;
    // A size of 0 would make newwin stretch the window to the screen's edge, and a text area
    // that starts off the screen is never seen: both are refused as newwin refuses the rest.
    if (width < 1 || height < 1 || width > INT16_MAX - 2 || height > INT16_MAX - 2 || col < 1 || row < 1 ||
        col > COLS || row > LINES) {
        errno = EINVAL;
        return EINVAL;
    }
    Parts p;
    if (int r = makeParts(id, col, row, width, height, p)) return r;

    Window& w = WinMngr.aWin[id];
    bool reselect = false;
    if (isOpen(id)) {
        if (id >= 1 && id <= kLastUser) {
            wClose(id);
        } else {
            // The main screen, the status line and 252 are never closed by wClose: their old
            // panels go here, or they would stay on the screen behind the new ones.
            reselect = iSelected == id;
            partsOf(w).release();
            if (id <= kLastUser) --UsedWindows;
        }
    }
    clearRecord(w);
    w.pTextWin = p.text;
    w.pShadowWin = p.shadow;
    w.pShadow2Win = p.shadow2;
    w.pFrameWin = p.frame;
    w.pTextPanel = p.textPanel;
    w.pShadowPanel = p.shadowPanel;
    w.pShadow2Panel = p.shadow2Panel;
    w.pFramePanel = p.framePanel;

    w.iState = 1;
    w.iCol = int16_t(col - 1);
    w.iRow = int16_t(row - 1);
    w.iWidth = int16_t(width);
    w.iHeight = int16_t(height);
    w.iCursor = CURSOR_NORMAL;
    w.iReserved16 = -1;
    if (id == WIN_STATUS) {
        static const int status[4] = {7, 4, 7, 1};
        w.uTextAttr = ATTR_BRIGHT | (uint32_t(wWHITE) << ATTR_FG_SHIFT);
        setColours(w, status);
        w.iClip = CLIP_WRAP;
        w.bNoScroll = true;
    } else {
        w.iFrame = FRAME_DOUBLE;
        w.iClip = CLIP_DROP;
        w.uTextAttr |= ATTR_BRIGHT;
        if (id == WIN_MAIN) {
            static const int main[4] = {7, 1, 7, 4};
            setColours(w, main);
            w.iClip = CLIP_WRAP;
            w.bNoScroll = false;
        } else {
            int shadow = TermColorPair(0, wWHITE, wBLACK);
            paint(w.pShadowWin, shadow);
            paint(w.pShadow2Win, shadow);
            setColours(w, aDefAttr[(id - 1) % 8]);
            w.uTitleAttr = w.uFrameAttr = packColours(ATTR_BRIGHT, w.iNormFg, w.iNormBg);
            w.uFrameColor = uint32_t(TermColorPair(0, w.iNormFg, w.iNormBg));
            paint(w.pFrameWin, int(w.uFrameColor));
            t_Box(w.pFrameWin, height + 2, width + 2, FRAME_DOUBLE, w.iNormFg, w.iNormBg);
            w.bNoScroll = true;
        }
    }
    w.uTextAttr = packColours(w.uTextAttr, w.iNormFg, w.iNormBg) & ~ATTR_REVERSE;
    w.uNormAttr = uint32_t(TermColorPair(0, w.iNormFg, w.iNormBg));
    w.uRevAttr = uint32_t(TermColorPair(0x40000, w.iRevFg, w.iRevBg));
    paint(w.pTextWin, int(w.uNormAttr));
    keypad(w.pTextWin, TRUE);
    scrollok(w.pTextWin, FALSE);

    w.bRemoved = true;
    if (id <= kLastUser) ++UsedWindows;
    if (reselect) {
        w.iState = 2;
        w.bRemoved = false;
        _UpdateWindows();
    }
    return 0;
}

int wOpen(int id, int col, int row, int width, int height) {
    if (!active()) return 0;
    if (WinMngr.bRemote) return remoteOpen(id, col, row, width, height);
    if (id == -1) {
        for (int i = 1; i <= kLastUser; ++i) {
            if (isOpen(i)) continue;
            if (wOpen(i, col, row, width, height) != 0) return 0;
            t_wUpdate();
            return i;
        }
        WinMngr.iLastError = WE_NOMEMORY;
        return 0;
    }
    if (outside(id, WIN_STATUS)) return WinMngr.iLastError = WE_BADNUMBER;
    return WinMngr.iLastError = t_wOpen(id, col, row, width, height);
}

int wClose(int id) {
    if (!active()) return WE_INACTIVE;
    if (id == WIN_MAIN) return 0;
    if (outside(id, kLastUser)) return WE_BADNUMBER;
    Window& w = WinMngr.aWin[id];
    if (WinMngr.bRemote) {
        bool was = isOpen(id);
        int r = OVWMClose(id);
        if (!t_ROk() || r != 0) return r;
        listsRemove(id);
        clearRecord(w);
        if (was) --UsedWindows;
        // The service chose the next selected window; the record of the main screen stands in
        // until the program asks which one (wGetWin).
        if (iSelected == id) iSelected = WIN_MAIN;
        return t_wRemoteDone(id, r);
    }
    if (!isOpen(id)) return WE_NOTOPEN;
    listsRemove(id);
    if (iSelected == id) {
        int next = chooseNext();
        const Window& n = WinMngr.aWin[next];
        if (n.iUpdate != UPDATE_HIDDEN) t_wSetCursor(next, n.iCursor);
    }
    partsOf(w).release();
    clearRecord(w);
    --UsedWindows;
    _UpdateWindows();
    return 0;
}

int wSelect(int id, wUPDATE_MODE mode) {
    if (WinMngr.bRemote) {
        if (int r = t_wBounds(id, WIN_STDSCR)) return r;
        int r = t_wRemoteDone(id, OVWMSelect(id, mode));
        if (r == 0) {
            Window& old = WinMngr.aWin[iSelected];
            if (iSelected != id && old.iState == 2) old.iState = 1;
            iSelected = id;
        }
        return r;
    }
    if (int r = check(id, WIN_STDSCR)) return r;
    Window& w = WinMngr.aWin[id];
    if (iSelected == id && w.iUpdate == mode) return 0;
    if (iSelected != id) {
        // A window closed under the selection (wFinish) has nothing left to file back.
        Window& old = WinMngr.aWin[iSelected];
        if (old.iState != 0) {
            listAppend(listOf(old.iUpdate), iSelected);
            old.iState = 1;
        }
    }
    if (w.bRemoved && mode != 0) w.bRemoved = false;
    listRemove(listOf(w.iUpdate), id);
    if (mode == UPDATE_FOREGROUND || mode == UPDATE_HIDDEN) listAppend(listOf(mode), id);
    iSelected = id;
    w.iState = 2;
    w.iUpdate = mode;
    _UpdateWindows();
    return 0;
}

int wRemove(int id) {
    if (WinMngr.bRemote) {
        if (int r = t_wBounds(id, kLastUser)) return r;
        return OVWMRemove(id);
    }
    if (int r = check(id, kLastUser)) return r;
    Window& w = WinMngr.aWin[id];
    if (w.bRemoved) return 0;
    listsRemove(id);
    if (iSelected == id && chooseNext() != id) w.iState = 1;
    w.bRemoved = true;
    _UpdateWindows();
    return 0;
}

int wRefresh(int id) {
    if (WinMngr.bRemote) {
        if (int r = t_wBounds(id, kLastUser)) return r;
        return t_wRemoteDone(id, OVWMRefresh(id));
    }
    if (int r = check(id, kLastUser)) return r;
    Window& w = WinMngr.aWin[id];
    if (w.iUpdate == UPDATE_HIDDEN || iSelected == id) return 0;
    int* list = w.iUpdate == UPDATE_FOREGROUND ? WinMngr.aForeground : WinMngr.aNormal;
    listRemove(list, id);
    listAppend(list, id);
    w.bRemoved = false;
    _UpdateWindows();
    return 0;
}

void wFinish() {
    if (!active()) return;
    if (WinMngr.bRemote) {
        // The service closed every user window: the records follow without asking for each.
        if (OVWMFinish() == 0 && t_ROk())
            for (int id = 1; id <= kLastUser; ++id) clearRecord(WinMngr.aWin[id]);
        UsedWindows = 0;
        wSelect(WIN_MAIN, UPDATE_NORMAL);
        clearLists();
        return;
    }
    for (int id = 1; id <= kLastUser; ++id) {
        Window& w = WinMngr.aWin[id];
        if (!isOpen(id)) continue;
        partsOf(w).release();
        clearRecord(w);
    }
    UsedWindows = 0;
    if (!isOpen(iSelected)) {
        iSelected = WIN_MAIN;
        WinMngr.aWin[WIN_MAIN].iState = 2;
    }
    wSelect(WIN_MAIN, UPDATE_NORMAL);
    clearLists();
    _UpdateWindows();
}

int wMove(int id, int col, int row) {
    if (WinMngr.bRemote) {
        if (int r = t_wBounds(id, kLastUser)) return r;
        return t_wRemoteDone(id, OVWMMove(id, col, row));
    }
    if (int r = check(id, kLastUser)) return r;
    Window& w = WinMngr.aWin[id];
    // curses moves no window across the screen's edge: a text area or frame that would leave it
    // moves nothing, rather than parting text from frame.
    bool framed = w.iFrame != FRAME_NONE && w.pFramePanel;
    auto fits = [](int c, int r, int width, int height) {
        return c >= 0 && r >= 0 && c + width <= COLS && r + height <= LINES;
    };
    if (!fits(col, row, w.iWidth, w.iHeight) || (framed && !fits(col - 1, row - 1, w.iWidth + 2, w.iHeight + 2))) {
        errno = EINVAL;
        return EINVAL;
    }
    if (framed) {
        move_panel(w.pFramePanel, row - 1, col - 1);
        if (w.iShadow == SHADOW_LEFT && w.pShadowPanel) move_panel(w.pShadowPanel, row, col - 3);
        if (w.iShadow == SHADOW_RIGHT && w.pShadowPanel) move_panel(w.pShadowPanel, row, col + 1);
    } else if (w.pShadow2Panel) {
        if (w.iShadow == SHADOW_LEFT) move_panel(w.pShadow2Panel, row + 1, col - 2);
        if (w.iShadow == SHADOW_RIGHT) move_panel(w.pShadow2Panel, row + 1, col + 2);
    }
    move_panel(w.pTextPanel, row, col);
    w.iCol = int16_t(col);
    w.iRow = int16_t(row);
    t_wUpdate();
    return 0;
}

int wGetWin() {
    if (!WinMngr.bRemote) return iSelected;
    int r = OVWMGetWin();
    // A number beyond the table is no window of ours.
    if (!t_ROk() || outside(r, WIN_STDSCR)) return 0;
    if (r <= kLastUser) OVWMInfo(r, &WinMngr.aWin[r]);
    iSelected = r;
    return r;
}

int t_wSelected() { return iSelected; }
int wGetActive() { return wGetWin(); }

int wGetStat(int id) {
    if (!active() || outside(id, kLastUser)) return 0;
    if (WinMngr.bRemote) {
        OVWMInfo(id, &WinMngr.aWin[id]);
        if (!t_ROk()) return 0;
    }
    if (id == WIN_MAIN) return 1;
    return isOpen(id) ? 1 : 0;
}

int wLocate(int id, int* col, int* row) {
    if (WinMngr.bRemote) {
        if (int r = t_wBounds(id, WIN_STATUS)) return r;
        return OVWMLocate(id, col, row);
    }
    if (int r = check(id, WIN_STATUS)) return r;
    const Window& w = WinMngr.aWin[id];
    if (col) *col = w.iCurCol;
    if (row) *row = w.iCurRow;
    return 0;
}

int wCount(int* used, int* free) {
    if (used) *used = UsedWindows;
    for (int id = 1; id <= kLastUser; ++id)
        if (!isOpen(id)) {
            if (free) *free = id;
            break;
        }
    return TotalWindows;
}

int wClip(int id, wCLIP_MODE mode) {
    if (WinMngr.bRemote) {
        if (int r = t_wBounds(id, WIN_STATUS)) return r;
        int r = OVWMClip(id, mode);
        if (t_ROk() && r == 0) WinMngr.aWin[id].iClip = mode;
        return r;
    }
    if (int r = check(id, WIN_STATUS)) return r;
    WinMngr.aWin[id].iClip = mode;
    return 0;
}

wCURSOR_TYPE t_wSetCursor(int id, wCURSOR_TYPE type) {
    if (outside(id, WIN_STATUS)) return type;
    WinMngr.aWin[id].iCursor = type;
    int visibility = type == 1 || type == 3 ? 2 : type == 2 || type == 4 ? 1 : 0;
    // curses sends a cursor change at once: while updates are held it waits with them.
    if (holds > 0 && shownVisibility >= 0) {
        int previous = heldVisibility >= 0 ? heldVisibility : shownVisibility;
        heldVisibility = visibility;
        return cursorType(previous);
    }
    return cursorType(showCursor(visibility));
}

int t_wUpdate() {
    if (holds > 0) {
        updateHeld = true;
        return OK;
    }
    update_panels();
    return doupdate();
}

t_wUpdateHold::t_wUpdateHold() { ++holds; }

t_wUpdateHold::~t_wUpdateHold() {
    if (--holds > 0) return;
    if (heldVisibility >= 0) {
        // curses sends nothing when the cursor ends as it was.
        showCursor(heldVisibility);
        heldVisibility = -1;
    }
    if (updateHeld) {
        updateHeld = false;
        update_panels();
        doupdate();
    }
}

int wInvert(int, wINVERT_TYPE) { return 0; }
int wSwitch(wSWITCH_SESSION_TYPE) { return 0; }
void wSwitchTo(int) {}
int wVer() { return 1047; }

void _UpdateWindows() {
    for (int id = 1; id <= kLastUser; ++id) {
        const Window& w = WinMngr.aWin[id];
        if (w.iState != 0 && w.pTextPanel && !panel_hidden(w.pTextPanel)) hideAll(w);
    }
    showList(WinMngr.aNormal);
    const Window& selected = WinMngr.aWin[iSelected];
    if (selected.iUpdate != UPDATE_HIDDEN && !selected.bRemoved) showAll(selected);
    showList(WinMngr.aForeground);
    t_wSetCursor(iSelected, selected.iUpdate == UPDATE_HIDDEN ? CURSOR_OFF : selected.iCursor);
    t_wUpdate();
}

void t_wDestroy(int id) {
    if (outside(id, WIN_STDSCR)) return;
    Window& w = WinMngr.aWin[id];
    partsOf(w).release();
    clearRecord(w);
    listsRemove(id);
}

void t_wEnd() {
    WinMngr.bActive = false;
    WinMngr.aWin[WIN_STDSCR].pTextWin = nullptr;
    clearLists();
    iSelected = 0;
}

}  // namespace ovrin
