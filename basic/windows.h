// The WINDOW statements: each one call of the window layer, whose small result code becomes a
// BASIC error handed to the error handler (channel 0). A statement runs its call again while the
// handler asks for it. A failure the layer throws (its remote terminal service gone) is handed to
// the handler the same way, so translated code never sees an exception from a statement.
#pragma once

#include "basic/matrix.h"
#include "basic/number.h"
#include "platform/bstring/cbstring.h"
#include "wman/edit.h"
#include "wman/window.h"

namespace ovrin {

// The BASIC error code of a window-layer code: 0 where the statement has succeeded after all
// (a title on a frameless window), 3000 plus a BASIC number for the window errors, and every code
// outside the table unchanged.
int WerrorToBerror(int code);

// The second argument is accepted and not used: a window is always cleared with spaces.
void WindowClear(int window, int fill);
void WindowClip(int window, wCLIP_MODE mode);
void WindowClose(int window);
void WindowColor(int window, int normalFg, int normalBg, int reverseFg, int reverseBg);
void WindowCopy(int source, int col, int row, int width, int height, int target, int targetCol, int targetRow);
// As WindowCopy; the source rectangle is blanked afterwards.
void WindowTake(int source, int col, int row, int width, int height, int target, int targetCol, int targetRow);
void WindowFinish();
// The attribute word is cut to a signed 16 bits.
void WindowFrame(int window, wFRAME_TYPE frame, wSHADOW_TYPE shadow, int attribute);
void WindowGet(int window, CBString& text, int count);
// -1 when the window is open (window 0 always is), else 0; never an error.
int WindowGetStat(int window);
void WindowGetTitle(int window, CBString& title);
void WindowInvert(int window, wINVERT_TYPE kind);
void WindowLocate(int window, int* col, int* row);
void WindowMove(int window, int col, int row);
void WindowOpen(int window, int col, int row, int width, int height);
// The layer picks a free number and the variable receives it; nothing is stored when no window
// could be opened.
void WindowOpen(CInt16* window, int col, int row, int width, int height);
void WindowOpen(int* window, int col, int row, int width, int height);
void WindowRefresh(int window);
void WindowRemove(int window);
void WindowSelect(int window, wUPDATE_MODE mode);
// The selected window.
int WindowStatus();
// The window's 24 status values into indices 0 to 23 (second index 0); all 0 for a window that
// cannot be asked about. An index the array lacks is its subscript error.
void WindowStatus(int window, CInt16Matrix* status);
void WindowStatus(int window, CInt32Matrix* status);
void WindowStatus(int window, CDfpMatrix* status);
// The attribute word is cut to a signed 16 bits; a null text is the empty title.
void WindowTitle(int window, CBString title, wTITLE_TYPE type, wTITLE_ALIGN align, int attribute);
void WindowTitle(int window, const char* title, wTITLE_TYPE type, wTITLE_ALIGN align, int attribute);
// Edits the lines of the array (from index 1 under BASE 0; from index 2 under BASE 1, the list
// being the array in storage order) and puts the wrapped lines back from index 1; the array
// keeps at least the elements it had.
void WindowEdit(int window, int count, CBStringMatrix& lines, EditAskOnQuit ask, EditWrap wrap, EditCase letterCase,
                EditMode mode);

}  // namespace ovrin
