// WINDOW CHOICE: a pop-up menu in a double-framed window with a shadow, a hot letter per item, an
// optional one-line help window on the last screen line, and the run time's own key loop around
// the window layer's page drawing.
#pragma once

#include <vector>

#include "basic/matrix.h"
#include "platform/bstring/cbstring.h"
#include "wman/frame.h"
#include "wman/window.h"

namespace ovrin {

// The type of a variable handed over by address. For a result: 3 a CDfp, 1 or 9 a 32-bit
// integer, anything else no variable to store into. For the hot-letter positions: 1 a
// CInt16Matrix, 2 a CDfpMatrix, anything else a CInt32Matrix.
using VarType = int;

// The help lines of the menu that is running (null when none runs).
extern std::vector<CBString>* pvHelp;

// Writes the help line of the 0-based item index into the selected window; nothing for an
// index outside the list.
void wChoiceHelp(int index);

// Runs the menu. The variables receive the menu window's number (0 when none could be opened)
// and the choice: the 1-based item, or 0 for Escape, key 31 and a menu that cannot be shown. The
// menu window stays open; the program closes it by its number. Under OPTION BASE 0 the arrays'
// elements from index 1 on are the menu's.
void WindowChoice(int window, VarType windowType, void* windowVar, int row, int col, int maxItems,
                  CBStringMatrix* items, VarType choiceType, void* choiceVar, const char* title,
                  wTITLE_TYPE titleType, wTITLE_ALIGN titleAlign, int titleAttr, wINVERT_TYPE invert, int normalFg,
                  int normalBg, int reverseFg, int reverseBg, int pageHeight, bool unused, CBStringMatrix* help,
                  wINVERT_TYPE helpInvert, int helpFg, int helpBg, VarType hotType, void* hotPositions,
                  bool typedAhead, int startItem, int width);

}  // namespace ovrin
