// Menus: a list of items in a framed user window, the current one in reverse video, a hot
// letter per item, the scroll bar when the list is longer than the window, and the help of the
// current item. wChoicePage draws one page (the BASIC run time runs its own key loop around it);
// wChoice is the layer's own complete menu.
#pragma once

#include <string>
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

// The keys of a menu's key loop as the terminal layer converts them.
enum : int {
    MENU_KEY_PAGE_UP = 2,
    MENU_KEY_DOWN = 10,
    MENU_KEY_UP = 11,
    MENU_KEY_ENTER = 13,
    MENU_KEY_PAGE_DOWN = 16,
    MENU_KEY_HOME = 20,
    MENU_KEY_END = 25,
    MENU_KEY_ESCAPE = 27,
    MENU_KEY_LEAVE = 31,
};

// The output interpreter's sequence that sets a window's four colours, each of 0-7.
std::string t_wColourSeq(int normalFg, int normalBg, int reverseFg, int reverseBg);
// A colour counted modulo 8; a negative number counts down from 8.
int t_wColour8(int v);
// The hot letter's colour on a normal line (*normal) and on the current one (*current): the next
// colour down from the normal foreground, and up from the reverse one, that is neither colour of
// its line.
void t_wHotColours(int normalFg, int normalBg, int reverseFg, int reverseBg, int* normal, int* current);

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
