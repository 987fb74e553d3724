// Menus: a list of items in a framed user window, the current one in reverse video, a hot
// letter per item, the scroll bar when the list is longer than the window, and the help of the
// current item. wChoicePage draws one page (the BASIC run time runs its own key loop around it);
// wChoice is the layer's own complete menu.
#pragma once

#include <vector>

#include "platform/bstring/cbstring.h"

namespace ovrin {

// One page of a menu.
struct MenuPage {
    int iWindow = 0;
    std::vector<CBString> vItems;    // as drawn when not current
    std::vector<CBString> vCurrent;  // as drawn when current
    std::vector<CBString> vHelp;     // one per item, possibly fewer
    int iPageSize = 0;
    int iFirst = 0;  // the item on the first row
    int iCurrent = 0;
    int iCount = 0;
    int iHelpWindow = 0;  // 0: none
    void (*pHelp)(int) = nullptr;  // called with the current item when there is no help window
};

// Kept for the callers that set the menu's function keys; this layer has none to set.
struct wCHOICE_FUNC_KEYS;

// The result of the last wChoice key loop.
extern int iLastChoice;

void wChoicePage(MenuPage& page);
// The chosen item's index; -1 for ESC (and when the input has ended), minus the current index
// for key code 31; 2 inactive, 6 a bad number, -2 a closed window, -1 a window without frame.
// The fourth, seventh, eighth and ninth arguments are taken and not used.
int wChoice(int window, int count, const char** items, int, int* hot, int helpWindow, const char**, int*,
            void (*)(int));
int wChoiceSelect();
void wChoiceTimeout(int);
void wChoicFuncKeys(wCHOICE_FUNC_KEYS*);

}  // namespace ovrin
