#include "wman/menu.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/charset.h"
#include "wman/frame.h"
#include "wman/term.h"

namespace ovrin {

int iLastChoice = 0;

namespace {

constexpr char kDca = 16;
constexpr char kClear = 12;
constexpr char kKoff = 21;
constexpr char kRvon = 14;
constexpr char kRvoff = 15;

void write(const std::string& s) { TermWrite(s.data(), int(s.size())); }

bool inside(int i, size_t size) { return i >= 0 && size_t(i) < size; }

}  // namespace

std::string t_wColourSeq(int a, int b, int c, int d) {
    return std::string{27, 127, char('0' + a), char('0' + b), char('0' + c), char('0' + d)};
}

int t_wColour8(int v) { return ((v % 8) + 8) % 8; }

void t_wHotColours(int nfg, int nbg, int rfg, int rbg, int* normal, int* current) {
    int n = t_wColour8(nfg - 1);
    while (n == nfg || n == nbg) n = t_wColour8(n - 1);
    int c = t_wColour8(rfg + 1);
    while (c == rfg || c == rbg) c = t_wColour8(c + 1);
    *normal = n;
    *current = c;
}

void wChoicePage(MenuPage& page) {
    // The page, the scroll bar and the help reach the terminal in one update at the end: the
    // help's way through window 0, which selecting raises above the menu, would otherwise send
    // the screen blanked and drawn again at every key.
    t_wUpdateHold hold;
    std::string s(1, kKoff);
    // Pages built by the BASIC run time may hold fewer lines than their count: a row without a
    // line is left as it is.
    for (int i = std::max(page.iFirst, 0); i < page.iFirst + page.iPageSize && inside(i, page.vItems.size()); ++i) {
        s += {kDca, 32, char(32 + i - page.iFirst)};
        s += page.vItems[size_t(i)].str();
    }
    if (inside(page.iCurrent, page.vCurrent.size())) {
        s += {kDca, 32, char(32 + page.iCurrent - page.iFirst)};
        s += page.vCurrent[size_t(page.iCurrent)].str();
    }
    write(s);
    if (page.iCount > page.iPageSize && WinMngr.bRemote) {
        OVWMVScrollBar(page.iWindow, page.iCurrent, page.iCount);
        if (inside(page.iWindow, WIN_COUNT)) OVWMInfo(page.iWindow, &WinMngr.aWin[page.iWindow]);
    } else if (page.iCount > page.iPageSize && inside(page.iWindow, WIN_COUNT)) {
        Window& w = WinMngr.aWin[page.iWindow];
        w.iScrollPos = page.iCurrent;
        w.iScrollTotal = page.iCount;
        wVScrollBar(page.iWindow);
    }
    if (page.iHelpWindow != 0) {
        wSelect(page.iHelpWindow, UPDATE_NORMAL);
        std::string help(1, kClear);
        if (inside(page.iCurrent, page.vHelp.size())) help += page.vHelp[size_t(page.iCurrent)].str();
        write(help);
        TermUpdate(page.iHelpWindow);
        wSelect(page.iWindow, UPDATE_NORMAL);
    } else if (page.pHelp) {
        wSelect(WIN_MAIN, UPDATE_NORMAL);
        wClear(WIN_MAIN, ' ');
        TermMove(0, 0);
        page.pHelp(page.iCurrent);
        wSelect(page.iWindow, UPDATE_NORMAL);
    }
    // The page shows now, not at the next key read.
    TermUpdate(page.iWindow);
}

int wChoice(int window, int count, const char** items, int, int* hot, int helpWindow, const char**, int*,
            void (*)(int)) {
    if (!WinMngr.bActive) return WE_INACTIVE;
    if (static_cast<unsigned>(window) > 250u) return WE_BADNUMBER;
    const Window& w = WinMngr.aWin[window];
    if (w.iState == 0) return -2;
    // The remote service keeps the frame windows: there windows 0 and 251 are the frameless ones.
    if (WinMngr.bRemote ? window == WIN_MAIN : !w.pFrameWin) return -1;
    // Nothing to choose from: no key loop.
    if (count <= 0 || !items) return iLastChoice = -1;

    int nfg = w.iNormFg, nbg = w.iNormBg, rfg = w.iRevFg, rbg = w.iRevBg;
    int hotN, hotR;
    t_wHotColours(nfg, nbg, rfg, rbg, &hotN, &hotR);
    const std::string normal = t_wColourSeq(nfg, nbg, rfg, rbg);

    MenuPage page;
    page.iWindow = window;
    page.iPageSize = w.iHeight;
    page.iCount = count;
    page.iHelpWindow = helpWindow;
    std::string hotLetters;
    size_t width = size_t(std::max<int>(w.iWidth, 0));
    for (int i = 0; i < count; ++i) {
        std::string line = " ";
        line += items[i] ? items[i] : "";
        // An item longer than the window ends at its edge.
        line.resize(width, ' ');
        long p;
        if (hot) {
            p = hot[i];
        } else {
            // The first letter of the item, as WINDOW CHOICE menus have it: users press the
            // letter an item starts with, and a key that is no hot letter is passed over.
            size_t first = line.find_first_not_of(' ');
            p = first == std::string::npos ? 0 : long(first);
        }
        if (p > 0 && size_t(p) < line.size()) {
            size_t at = size_t(p);
            std::string head = line.substr(0, at), letter = line.substr(at, 1), rest = line.substr(at + 1);
            page.vItems.emplace_back(normal + head + t_wColourSeq(hotN, nbg, rfg, rbg) + letter + normal + rest);
            page.vCurrent.emplace_back(normal + kRvon + head + t_wColourSeq(nfg, nbg, hotR, rbg) + letter + normal +
                                       rest + kRvoff);
            hotLetters += line[at];
        } else {
            page.vItems.emplace_back(normal + line);
            page.vCurrent.emplace_back(normal + kRvon + line + kRvoff);
            hotLetters += ' ';
        }
    }
    wColor(window, wCOLORS(nfg), wCOLORS(nbg), wCOLORS(rfg), wCOLORS(rbg));
    wSelect(window, UPDATE_NORMAL);
    wChoicePage(page);

    int& first = page.iFirst;
    int& current = page.iCurrent;
    const int size = page.iPageSize;
    int result = -1;
    for (;;) {
        int code = TermConvIn(TermGetUnicode());
        // A terminal that is gone sends no more keys: the menu is left as with ESC.
        if (TermInputEnded()) code = MENU_KEY_ESCAPE;
        if (code == MENU_KEY_ENTER) {
            result = current;
            break;
        }
        if (code == MENU_KEY_ESCAPE) {
            current = result = -1;
            break;
        }
        if (code == MENU_KEY_LEAVE) {
            current = result = -current;
            break;
        }
        switch (code) {
            case MENU_KEY_PAGE_UP:
                current -= size;
                if (current < 0)
                    first = current = 0;
                else
                    first = std::max(first - size, 0);
                break;
            case MENU_KEY_DOWN:
                if (current < count - 1) ++current;
                if (current - first >= size) ++first;
                break;
            case MENU_KEY_UP:
                if (current > 0) --current;
                if (first > current) --first;
                break;
            case MENU_KEY_PAGE_DOWN:
                first += size;
                current += size;
                if (current >= count) {
                    first = std::max(count - size, 0);
                    current = count - 1;
                }
                break;
            case MENU_KEY_HOME:
                first = current = 0;
                break;
            case MENU_KEY_END:
                first = std::max(count - size, 0);
                current = count - 1;
                break;
            default: {
                if (code <= 0) continue;
                unsigned char key = t_toupper(code & 0xff);
                auto same = [&](char c) { return t_toupper(static_cast<unsigned char>(c)) == key; };
                auto from = std::find_if(hotLetters.begin() + std::min<long>(std::max(current, 0), count),
                                         hotLetters.end(), same);
                int k;
                if (from != hotLetters.end()) {
                    k = int(from - hotLetters.begin());
                    if (k - first >= size) first = k - size + 1;
                } else {
                    auto again = std::find_if(hotLetters.begin(), hotLetters.end(), same);
                    if (again == hotLetters.end()) continue;
                    k = int(again - hotLetters.begin());
                    if (first > k) first = k;
                }
                current = k;
                wChoicePage(page);
                return iLastChoice = k;
            }
        }
        wChoicePage(page);
    }
    return iLastChoice = result;
}

int wChoiceSelect() { return iLastChoice; }
void wChoiceTimeout(int) {}
void wChoicFuncKeys(wCHOICE_FUNC_KEYS*) {}

}  // namespace ovrin
