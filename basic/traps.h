// The asynchronous traps other than errors and ON TIMEOUT: ON EVENT (64 events carried by named
// semaphores, with timers that set them), ON KEY (a trap per key and modifier) and ON MOUSE with
// its six click kinds. Each GOTO form hands back a jump buffer for the program's setjmp; the run
// time jumps there with 1 from the poll between statements or from a keyboard read.
#pragma once

#include <cstdint>

#include "basic/number.h"
#include "basic/runtime.h"

namespace ovrin {

// The token of the key that fired the last ON KEY trap.
extern int32_t ON_KEY_TOKEN;
// The last mouse event: its button word, 1-based column and row, the frame part and the window
// hit (-1 for none).
extern int32_t MOUSE_BUTTON;
extern int32_t MOUSE_COL;
extern int32_t MOUSE_ROW;
extern int32_t MOUSE_FRAME;
extern int32_t MOUSE_WINDOW;

// ---- ON EVENT. Event numbers outside 0 to 63 are ignored.
// SEMAPHORE: the event number of the named semaphore (opened, or created with value 0), or -1.
int Semaphore(const char* name);
// SET EVENT: -1 when the event was set already, else sets it and gives 0.
int Set(int n);
// RESET EVENT: -1 when the event was set (it is taken), else 0.
int Reset(int n);
// EVENT: -1 while set, else 0.
int Event(int n);
// WAIT EVENT: waits until the event is set and takes it; -1, or 0 for an event without semaphore.
int WaitEvent(int n);
b_jmp* OnEventGoto(int n, bool on);
void OnEventCall(int n, int (*routine)());
void OnEventOn(bool on);
// Timers that set the event once: at seconds after local midnight, at the next multiple of
// seconds of the Unix time, or once more than seconds have passed.
void TimerAt(int n, int seconds);
void TimerSync(int n, int seconds);
void TimerElapsed(int n, int seconds);

// ---- ON KEY. A token is a modifier class (bits 12 to 14) and a key number.
b_jmp* OnKeyGoto(CInt32 token, bool on);
void OnKeyOn(bool on);
// Offers a unit read from the console to the armed key traps; jumps when one fires.
void b_CheckOnKeys(int key);

// ---- ON MOUSE and the click kinds; nothing changes on a terminal without a mouse.
b_jmp* OnMouseGoto(bool on);
void OnMouseCall(int (*routine)());
void OnMouseOn(bool on);
b_jmp* OnLeftClickGoto(bool on);
void OnLeftClickCall(int (*routine)());
void OnLeftClickOn(bool on);
b_jmp* OnCenterClickGoto(bool on);
void OnCenterClickCall(int (*routine)());
void OnCenterClickOn(bool on);
b_jmp* OnRightClickGoto(bool on);
void OnRightClickCall(int (*routine)());
void OnRightClickOn(bool on);
b_jmp* OnLeftDclickGoto(bool on);
void OnLeftDclickCall(int (*routine)());
void OnLeftDclickOn(bool on);
b_jmp* OnCenterDclickGoto(bool on);
void OnCenterDclickCall(int (*routine)());
void OnCenterDclickOn(bool on);
b_jmp* OnRightDclickGoto(bool on);
void OnRightDclickCall(int (*routine)());
void OnRightDclickOn(bool on);
// Whether a mouse key read now is to be fetched for the traps.
bool b_MouseTrapsSet();
// Dispatches the mouse event just fetched.
void b_CheckMouse();

}  // namespace ovrin
