// The window table that the terminal layer writes into. With the plain and terminfo back ends
// only window 0 is used; the curses and remote back ends fill the rest.
#pragma once

#include <cstdint>

#include "platform/bstring/cbstring.h"

// The curses types stay opaque here: including curses.h would bring its macros (clear, move,
// refresh ...) into every caller of the terminal layer.
struct _win_st;
struct panel;

namespace ovrin {

enum Emulator : int;

// Result codes of the window operations; 30 is also thrown when the remote service fails.
enum W_ERROR : int {
    WE_OK = 0,
    WE_NOTOPEN = 1,
    WE_INACTIVE = 2,
    WE_NOMEMORY = 3,
    WE_BADNUMBER = 6,
    WE_NOTONMAIN = 19,
    WE_NOFRAME = 29,
    WE_REMOTE = 30,
};

enum wCURSOR_TYPE : int { CURSOR_OFF = 0, CURSOR_VERYVISIBLE = 1, CURSOR_NORMAL = 2 };
// Kinds of the inversion and session switch that this layer accepts and ignores.
enum wINVERT_TYPE : int {};
enum wSWITCH_SESSION_TYPE : int {};
enum wFRAME_TYPE : int { FRAME_NONE = 0, FRAME_SINGLE = 1, FRAME_DOUBLE = 2, FRAME_RAISED = 3, FRAME_SUNKEN = 4 };
enum wSHADOW_TYPE : int { SHADOW_NONE = 0, SHADOW_RIGHT = 1, SHADOW_LEFT = 2 };
enum wTITLE_TYPE : int { TITLE_TOP = 0, TITLE_BOTTOM = 2 };
enum wTITLE_ALIGN : int { ALIGN_CENTRE = 0, ALIGN_LEFT = 1, ALIGN_RIGHT = 2 };
enum wCOLORS : int { wBLACK = 0, wBLUE = 1, wGREEN = 2, wCYAN = 3, wRED = 4, wMAGENTA = 5, wBROWN = 6, wWHITE = 7 };
enum wCLIP_MODE : int { CLIP_WRAP = 0, CLIP_DROP = 1 };
enum wUPDATE_MODE : int { UPDATE_NORMAL = 1, UPDATE_FOREGROUND = 2, UPDATE_HIDDEN = 4 };

// Packed text attribute bits.
enum : uint32_t {
    ATTR_UNDERLINE = 1u << 6,
    ATTR_REVERSE = 1u << 7,
    ATTR_BLINK = 1u << 8,
    ATTR_BG_SHIFT = 9,
    ATTR_BRIGHT = 1u << 12,
    ATTR_FG_SHIFT = 13,
};

enum : int {
    WIN_MAIN = 0,
    WIN_STATUS = 251,
    WIN_STDSCR = 252,
    WIN_COUNT = 253,
};

struct Window {
    int iState;  // 0 closed, 1 open, 2 selected
    int16_t iCol, iRow;
    int16_t iWidth, iHeight;
    int16_t iCurCol, iCurRow;
    int16_t iDcaCol;
    int16_t iZero;
    wCURSOR_TYPE iCursor;
    wFRAME_TYPE iFrame;
    wSHADOW_TYPE iShadow;
    wTITLE_TYPE iTitleType;
    wTITLE_ALIGN iTitleAlign;
    uint32_t uTitleAttr;
    uint32_t uFrameAttr;
    wCLIP_MODE iClip;
    wUPDATE_MODE iUpdate;
    uint32_t uTextAttr;
    int iNormFg, iNormBg, iRevFg, iRevBg;
    int iReserved;
    _win_st* pFrameWin;
    _win_st* pShadowWin;
    _win_st* pShadow2Win;
    _win_st* pTextWin;
    panel* pFramePanel;
    panel* pShadowPanel;
    panel* pTextPanel;
    panel* pShadow2Panel;
    int16_t iReserved16;
    bool bNoScroll;
    uint32_t uNormAttr;
    uint32_t uRevAttr;
    int iOutState;
    bool bEscPending;
    uint32_t uFrameColor;
    CBString* pTitle;
    bool bRemoved;
    int iScrollPos;
    int iScrollTotal;
};

struct WindowTable {
    Window aWin[WIN_COUNT];
    int aForeground[WIN_COUNT];
    int aNormal[WIN_COUNT];
    int iLastError;
    bool bRemote;
    bool bActive;
};

extern WindowTable WinMngr;
extern int TotalWindows;
extern int UsedWindows;

// Default colours of user windows by (number - 1) modulo 8: normal foreground and background,
// reverse foreground and background.
extern const int aDefAttr[8][4];

// Called by the terminal layer when it picks its back end.
Window* t_wInit(Emulator emulator);
// Window 0 for the back ends that have no window layer.
int t_wOpen(int cols, int lines);
// The local work of wOpen; col and row are the 1-based position of the text area.
int t_wOpen(int id, int col, int row, int width, int height);
int wOpen(int id, int col, int row, int width, int height);
int wClose(int id);
int wSelect(int id, wUPDATE_MODE mode);
int wRemove(int id);
int wRefresh(int id);
void wFinish();
// col and row: the new 0-based screen position of the text area.
int wMove(int id, int col, int row);
// The selected window.
int wGetWin();
int wGetActive();
// The selected window as this layer knows it, without asking the remote service: for the
// terminal layer's output, which the service directs to its own selected window.
int t_wSelected();
int wGetStat(int id);
int wLocate(int id, int* col, int* row);
int wCount(int* used, int* free);
int wClip(int id, wCLIP_MODE mode);
wCURSOR_TYPE t_wSetCursor(int id, wCURSOR_TYPE type);
int wInvert(int id, wINVERT_TYPE type);
int wSwitch(wSWITCH_SESSION_TYPE type);
void wSwitchTo(int session);
int wVer();
// Restacks the panels: the normal list, the selected window, the foreground list.
void _UpdateWindows();

// Brings the panels to the terminal (update_panels, doupdate), or, while a t_wUpdateHold lives,
// notes that this is to be done when the last hold ends. The result is doupdate's (0 when held).
int t_wUpdate();

// While one lives, the window operations bring nothing to the terminal: their updates and cursor
// changes wait for the end of the last hold, which makes them at once. A drawing made of several
// operations then reaches the terminal as the difference between its first and last picture, in
// one write, and never shows the steps between.
class t_wUpdateHold {
public:
    t_wUpdateHold();
    ~t_wUpdateHold();
    t_wUpdateHold(const t_wUpdateHold&) = delete;
    t_wUpdateHold& operator=(const t_wUpdateHold&) = delete;
};

// Draws a frame of the given style around the edge of an h x w curses window, in the colours
// fg and bg (window colour numbers).
void t_Box(_win_st* window, int h, int w, int type, int fg, int bg);

}  // namespace ovrin
