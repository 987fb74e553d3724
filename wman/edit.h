// The text editor: a list of lines is joined into one text, edited word-wrapped inside an open
// window (one editor line per window row, scrolled when there are more), and split back into
// lines that fit the window. The caller selects the window first: the editor writes to the
// selected window.
#pragma once

#include <vector>

#include "platform/bstring/cbstring.h"

namespace ovrin {

// Editor options; only the mode is looked at (0 insert, any other value overwrite).
enum EditAskOnQuit : int {};
enum EditWrap : int {};
enum EditCase : int {};
enum EditMode : int { EDIT_INSERT = 0, EDIT_OVERWRITE = 1 };

// Edits elements 1 to n of lines (n is cut to the elements there are after element 0) and
// replaces the whole list by the edited lines, the first at element 0. 0, or 2 when the window
// manager is not active, 6 for a bad window number, 1 when the window is not open.
int wEdit(int window, int n, std::vector<CBString>& lines, EditAskOnQuit, EditWrap, EditCase, EditMode mode);

// The same on entries 1 to n of an array of strings, always in insert mode and silent about
// errors. Entries 0 to n - 1 receive newly allocated lines (the old strings stay the caller's);
// entry n keeps its pointer, and what the split makes beyond n - 1 lines joins entry n - 1.
void wEdit(int window, int n, char** lines);

// The editor itself: edits text in place on n editor lines of the window and gives back the
// window's width.
int t_wEdit(int window, CBString& text, int n, bool insert);

}  // namespace ovrin
