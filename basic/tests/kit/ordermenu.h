// The order program's menu on its screen, made by the WINDOW CHOICE statement and by the window
// layer's own wChoice on the same window, for the test and the benchmark that set one key of the
// two side by side. The screen: a framed main window (1) and a work window (3) with a line of
// text; the menu opens beside it as window 2.
#pragma once

#include "basic/choice.h"
#include "basic/matrix.h"
#include "basic/windows.h"
#include "wman/menu.h"
#include "wman/term.h"

namespace ordermenu {

using namespace ovrin;

constexpr int kCount = 4;
inline const char* const kItems[kCount] = {"Customer", "New order", "Print report", "Quit"};

inline void Screen() {
    WindowOpen(1, 2, 2, 78, 16);
    WindowColor(1, wWHITE, wBLUE, wBLUE, wWHITE);
    WindowFrame(1, FRAME_DOUBLE, SHADOW_NONE, 0x1F);
    WindowTitle(1, " Order entry ", TITLE_TOP, ALIGN_CENTRE, 0x1E);
    WindowClear(1, ' ');
    WindowSelect(1, UPDATE_NORMAL);
    WindowOpen(3, 26, 4, 52, 12);
    WindowColor(3, wWHITE, wBLACK, wBLACK, wWHITE);
    WindowFrame(3, FRAME_SINGLE, SHADOW_NONE, 0x0F);
    WindowTitle(3, " Orders ", TITLE_TOP, ALIGN_CENTRE, 0x0F);
    WindowClear(3, ' ');
    WindowSelect(3, UPDATE_NORMAL);
    const char line[] = "Choose an item by its letter.\r";
    TermWrite(line, int(sizeof line - 1));
}

// The menu by the statement, with help lines when help is given: the 1-based choice, 0 for
// Escape.
inline int Statement(CBStringMatrix& items, CBStringMatrix* help) {
    CInt32 window, choice;
    WindowChoice(2, 9, &window, 4, 4, kCount, &items, 9, &choice, " Menu ", TITLE_TOP, ALIGN_CENTRE, 0x30,
                 wINVERT_TYPE(0), wBLACK, wCYAN, wWHITE, wBLUE, kCount, false, help, wINVERT_TYPE(0), wBLACK,
                 wCYAN, 0, nullptr, false, 1, 18);
    return choice.v;
}

// The same window, frame, title and colours made by hand, and wChoice: the same numbering.
inline int Layer() {
    wOpen(2, 4, 4, 18, kCount);
    wColor(2, wBLACK, wCYAN, wWHITE, wBLUE);
    wFrame(2, FRAME_DOUBLE, SHADOW_RIGHT, short(wCYAN * 16 + wBLACK));
    wTitle(2, " Menu ", TITLE_TOP, ALIGN_CENTRE, short(0x30));
    const char* texts[kCount] = {kItems[0], kItems[1], kItems[2], kItems[3]};
    return wChoice(2, kCount, texts, 0, nullptr, 0, nullptr, nullptr, nullptr) + 1;
}

// The menu window closed, the work window selected again.
inline void Close() {
    WindowClose(2);
    WindowSelect(3, UPDATE_NORMAL);
}

}  // namespace ordermenu
