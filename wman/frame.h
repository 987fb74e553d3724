// What a window shows around and inside its text area: frames and shadows, titles, the scroll
// bar of menus, colours, clearing, copying text between windows, reading it back, and the status
// of a window. Saving and rebuilding windows is in wman/wsave.h, which needs the curses types.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/bstring/cbstring.h"
#include "wman/window.h"

namespace ovrin {

// The attribute word of the API: bits 0-2 foreground, bit 3 bright, bits 4-6 background, bit 7
// blink, bit 8 reverse, bit 9 underline; as input 0x1000 keeps the text's foreground and 0x2000
// its background.
enum wATTRIBUTE : int {};

enum : int {
    WATTR_KEEP_FG = 0x1000,
    WATTR_KEEP_BG = 0x2000,
};

// The status record of a window.
struct wSTAT_ARRAY {
    int iState;
    int16_t iCol, iRow;  // 0-based, as kept in the window record
    int16_t iWidth, iHeight;
    int16_t iCurCol, iCurRow;  // 1-based
    int iCursor;
    int iFrame;
    int iShadow;
    int iTitleType;
    int iTitleAlign;
    int16_t iTitleAttr;  // API words
    int16_t iFrameAttr;
    int iClip;
    int iUpdate;  // 4 while the window is removed
    int16_t iTextAttr;
    int16_t iReserved16;
    int iNormFg, iNormBg, iRevFg, iRevBg;
    int iReserved;
};

// The number of ints wStatus(int, int*) fills.
constexpr int WSTATUS_INTS = 24;

// A packed attribute of the window record as the API word.
int t_wAttrWord(uint32_t packed);

int wFrame(int id, wFRAME_TYPE type, wSHADOW_TYPE shadow, short attr);
int wFrame(int id, wFRAME_TYPE type, wSHADOW_TYPE shadow, wATTRIBUTE attr);
// Redraws frame and shadow of a window from its record.
void _wFrame(int id);

int wTitle(int id, const char* text, wTITLE_TYPE type, wTITLE_ALIGN align, short attr);
int wTitle(int id, const char* text, wTITLE_TYPE type, wTITLE_ALIGN align, wATTRIBUTE attr);
// Draws the title into the frame window; its codes leave their state in the title attribute.
void _wTitle(int id);
int wGetTitle(int id, CBString& title);
// buf must hold the title and its terminating 0; untouched on failure.
int wGetTitle(int id, char* buf);

int wColor(int id, wCOLORS nfg, wCOLORS nbg, wCOLORS rfg, wCOLORS rbg);
// ch: a code-page 850 byte that fills the text area.
int wClear(int id, int ch);
// Positions are 1-based within the text areas.
int wCopy(int src, int col, int row, int width, int height, int dst, int dcol, int drow);
// wCopy, then the source rectangle blanked.
int wTake(int src, int col, int row, int width, int height, int dst, int dcol, int drow);
// Up to n characters from the cursor to the end of its line.
int wGetStr(int id, CBString& s, int n);
// buf holds n + 1 bytes; untouched on failure.
int wGetStr(int id, char* buf, int n);
// The scroll bar on the right frame line, from the record's scroll-bar position and total.
int wVScrollBar(int id);

int wStatus(int id, wSTAT_ARRAY* st);
// a holds WSTATUS_INTS ints.
int wStatus(int id, int* a);

// ---- internal to the window layer

// The first answers of the window operations: 2 inactive, 6 beyond last, 1 closed; else 0.
int t_wCheck(int id, int last);
// The curses character attributes of a packed attribute: bright is bold, else dim and protected;
// blink and underline.
uint32_t t_wCharAttrs(uint32_t packed);
// A title of len bytes on the heap; null when it cannot be had.
CBString* t_wNewTitle(const char* text, size_t len);
// The frame window's colours from the frame attribute.
void t_wFrameColour(Window& w);

}  // namespace ovrin
