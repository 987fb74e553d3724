// The mouse: reporting on and off, one button word per mouse event, and which window (and which
// part of its frame) the pointer hit. Only the curses and remote back ends have a mouse.
#pragma once

#include <cstdint>

namespace ovrin {

// Bits of a button word.
using wMOUSE_BUTTON = uint32_t;
enum : wMOUSE_BUTTON {
    MOUSE_RIGHT_PRESSED = 0x001,
    MOUSE_MIDDLE_PRESSED = 0x002,
    MOUSE_LEFT_PRESSED = 0x004,
    MOUSE_RIGHT_CLICKED = 0x008,
    MOUSE_MIDDLE_CLICKED = 0x010,
    MOUSE_LEFT_CLICKED = 0x020,
    MOUSE_RIGHT_DOUBLE = 0x040,
    MOUSE_MIDDLE_DOUBLE = 0x080,
    MOUSE_LEFT_DOUBLE = 0x100,
    MOUSE_RIGHT_DRAGGED = 0x200,
    MOUSE_MIDDLE_DRAGGED = 0x400,
    MOUSE_LEFT_DRAGGED = 0x800,
};

// The part of a window the pointer hit: its text area or a piece of its frame.
enum wMOUSE_FRAME : int {
    MOUSE_TEXT = 0,
    MOUSE_TOP = 4,
    MOUSE_BOTTOM = 5,
    MOUSE_LEFT = 6,
    MOUSE_RIGHT = 7,
    MOUSE_TOP_LEFT = 10,
    MOUSE_TOP_RIGHT = 11,
    MOUSE_BOTTOM_LEFT = 12,
    MOUSE_BOTTOM_RIGHT = 13,
};

// The mouse control record as callers see it.
struct bytecntl {
    uint16_t iUnused;
    uint16_t iEnabled;
    uint16_t iMask;
    uint16_t iSpare;
    short* pFlag;
};

bool HasMouse();
// curses' mousemask on the local screen, the remote terminal's otherwise.
uint32_t _mousemask(uint32_t mask, uint32_t* old);
// Reporting on for the curses event mask; flag (kept, not copied) is raised by every event.
int wMouseEnable(short* flag, int mask);
int wMouseDisable();
// Fetches the pending mouse event: 1 when a flag is registered (the word is then kept), else the
// button word; 0 when the event says nothing new, negative when there is none.
int t_getmouse();
wMOUSE_BUTTON t_getmousebutton();
// The kept button word, the pointer's screen column and row (0-based) and the time of day in
// milliseconds of a clock that never steps.
int wMouseRead(wMOUSE_BUTTON* button, int* x, int* y, long* time);
int wMouseState(bytecntl* state);
// The window the last event hit: win itself or -1 for a given window; for win < 0 the topmost
// window under the pointer, -1 for none.
int wMouseHit(int win, wMOUSE_BUTTON* button, int* x, int* y, wMOUSE_FRAME* frame);

// The conversion alone: merges the previous event's button state into cur (curses' mmask_t bits)
// and gives the button word cur then stands for.
wMOUSE_BUTTON t_MouseWord(uint32_t previous, uint32_t* cur);

// ---- the remote window manager's side of the same calls
int OVWMMouseEnable(short* flag, int mask);
int OVWMMouseDisable();
int OVWMMouseRead(wMOUSE_BUTTON* button, int* x, int* y, long* time);
int OVWMMouseState(bytecntl* state);
int OVWMMouseHit(int win, wMOUSE_BUTTON* button, int* x, int* y, wMOUSE_FRAME* frame);

}  // namespace ovrin
