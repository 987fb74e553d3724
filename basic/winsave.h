// Window save files and save strings: a window's geometry, settings, title and screen cells,
// captured and rebuilt into any window number.
//
// The format, little-endian: the 104-byte record (WinSave, wman/wsave.h: position as wOpen takes
// it, size, cursor, frame, shadow, title placement and attribute, frame and text attributes,
// clip and update modes, the four colours, one further field, 4 bytes of padding, the title
// length and the cell-block size, both 64 bits); the title bytes; width x height cells of 28
// bytes (the wide curses library's cchar_t on x86-64), row after row. Nothing follows. A save
// string holds the same bytes.
#pragma once

#include "platform/bstring/cbstring.h"

namespace ovrin {

// The w forms answer with a code of the window layer's numbering: 0 done; 2 no window manager (and,
// for the file forms, a window number beyond 250); 6 a number beyond 250 (string forms); 5 a name
// that is no disk file; 8 a name without a path; 7 no such file; 1 a window not open; 3 a
// capture that failed; 10 a file or string cut short, or a record that does not describe a
// window of this screen; a Linux error number from opening the file; or the remote terminal
// service's answer.
//
// A restored window comes back as a newly opened one does, off the stack: it shows once the
// program selects it (a refresh stacks it, but below the selected window).
int wSave(int window, const char* name);
int wRestore(int window, const char* name);
int wSaveUsing(int window, CBString& saved);
int wRestoreUsing(int window, const CBString& saved);

// The statements: a code thrown below (the file system, the remote terminal service) goes to the
// error handler and the operation runs again when it asks; the w form's answer is dropped, so a
// missing save file restores nothing and raises nothing.
void WindowSave(int window, const char* name);
void WindowRestore(int window, const char* name);
void WindowSaveUsing(int window, CBString& saved);
void WindowRestoreUsing(int window, const CBString& saved);

}  // namespace ovrin
