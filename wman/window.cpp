#include "wman/window.h"

#include <curses.h>

#include "wman/term.h"

namespace ovrin {

WindowTable WinMngr = {};
int TotalWindows = 250;
int UsedWindows = 0;

namespace {
// Windows selected with update mode 4, kept beside the table.
int aHidden[WIN_COUNT] = {};
int iSelected = 0;

void clearRecord(Window& w) {
    delete w.pTitle;
    w = Window{};
}
}  // namespace

Window* t_wInit(Emulator emulator) {
    if (emulator == TERM_CURSES) {
        WinMngr.bRemote = false;
        WinMngr.bActive = true;
        for (Window& w : WinMngr.aWin) clearRecord(w);
        WinMngr.aWin[WIN_STDSCR].pTextWin = stdscr;
        for (int i = 0; i < WIN_COUNT; ++i) WinMngr.aForeground[i] = WinMngr.aNormal[i] = aHidden[i] = 0;
    } else {
        // The remote service keeps its own records; until its client is here window 0 is set up
        // as for the back ends without window layer.
        WinMngr.bRemote = emulator == TERM_REMOTE;
        WinMngr.bActive = emulator == TERM_REMOTE;
        clearRecord(WinMngr.aWin[WIN_MAIN]);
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

int wGetWin() { return iSelected; }
int wGetActive() { return wGetWin(); }

}  // namespace ovrin
