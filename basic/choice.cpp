#include "basic/choice.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "base/charset.h"
#include "basic/runtime.h"
#include "basic/strings.h"
#include "wman/menu.h"
#include "wman/term.h"

namespace ovrin {

std::vector<CBString>* pvHelp = nullptr;

namespace {

constexpr char kReverseOn = 14;
constexpr char kReverseOff = 15;

// Standard input that has ended reads as this key.
constexpr int kInputEnded = -1;

void Store(VarType type, void* var, int value) {
    if (!var) return;
    if (type == 3)
        *static_cast<CDfp*>(var) = CDfp(value);
    else if (type == 1 || type == 9)
        static_cast<CInt32*>(var)->v = value;
}

std::vector<int> HotPositions(VarType type, void* array) {
    if (type == 1) return static_cast<const CInt16Matrix*>(array)->ToInt32Vector();
    if (type == 2) return static_cast<const CDfpMatrix*>(array)->ToInt32Vector();
    return static_cast<const CInt32Matrix*>(array)->ToVector();
}

// Under OPTION BASE 0 a menu starts at index 1, as under BASE 1.
template <class T>
void DropBaseZero(std::vector<T>& list) {
    if (b_lArrayBase == 0 && !list.empty()) list.erase(list.begin());
}

// The lines of the items: the hot letter in its colour, the current item in reverse video.
struct Lines {
    int normalFg, normalBg, reverseFg, reverseBg;
    int hotColour;          // the hot letter on a normal line
    int selectedHotColour;  // on the current line
    std::string hotLetters;  // one byte per item, a space for an item without one

    void Add(MenuPage& page, const CBString& item, int width, const std::vector<int>* hot) {
        size_t index = page.vItems.size();
        CBString base = Rpad(" " + item, width);
        std::string text(base.data(), size_t(base.length()));
        long p;
        if (hot) {
            p = index < hot->size() ? (*hot)[index] : 0;
        } else {
            size_t blanks = 0;
            while (blanks < text.size() && std::isspace(static_cast<unsigned char>(text[blanks]))) ++blanks;
            p = long(blanks);
        }
        const std::string normal = t_wColourSeq(normalFg, normalBg, reverseFg, reverseBg);
        if (p >= 1 && size_t(p) < text.size()) {
            size_t at = size_t(p);
            std::string before = text.substr(0, at), letter = text.substr(at, 1), after = text.substr(at + 1);
            hotLetters += text[at];
            const std::string hot = t_wColourSeq(hotColour, normalBg, reverseFg, reverseBg);
            const std::string selectedHot = t_wColourSeq(normalFg, normalBg, selectedHotColour, reverseBg);
            page.vItems.emplace_back(normal + before + hot + letter + normal + after);
            page.vCurrent.emplace_back(normal + kReverseOn + before + selectedHot + letter + normal + after +
                                       kReverseOff);
        } else {
            hotLetters += ' ';
            page.vItems.emplace_back(normal + text);
            page.vCurrent.emplace_back(normal + kReverseOn + text + kReverseOff);
        }
    }
};

// The page's first item stays where a whole page can follow it, and never before the list.
void KeepFirst(MenuPage& page, int height) {
    page.iFirst = std::clamp(page.iFirst, 0, std::max(page.iCount - height, 0));
}

// The key loop: the 1-based choice, 0 when the menu is left.
int ReadChoice(MenuPage& page, const std::string& hotLetters, int height, bool typedAhead) {
    int& first = page.iFirst;
    int& current = page.iCurrent;
    const int count = page.iCount;
    for (;;) {
        int key = TermConvIn(unsigned(b_ConGetW(typedAhead ? 5 : 0)));
        switch (key) {
            case MENU_KEY_ENTER:
            case kInputEnded:
                return current + 1;
            case MENU_KEY_ESCAPE:
            case MENU_KEY_LEAVE:
                return 0;
            case MENU_KEY_DOWN:
                if (current < count - 1) ++current;
                if (current - first >= height) ++first;
                break;
            case MENU_KEY_UP:
                if (current > 0) --current;
                if (current < first) --first;
                break;
            case MENU_KEY_PAGE_UP:
                current -= height;
                first -= height;
                if (current < 0) current = first = 0;
                KeepFirst(page, height);
                break;
            case MENU_KEY_PAGE_DOWN:
                current += height;
                first += height;
                if (current >= count) {
                    current = count - 1;
                    first = count - height;
                }
                KeepFirst(page, height);
                break;
            case MENU_KEY_HOME:
                current = first = 0;
                break;
            case MENU_KEY_END:
                current = count - 1;
                first = count - height;
                KeepFirst(page, height);
                break;
            default: {
                // A key without a character of its own (a function key, a mouse click) is no
                // hot letter.
                if (key <= 0 || key > 255) continue;
                unsigned char wanted = t_toupper(key);
                auto same = [&](char c) { return t_toupper(static_cast<unsigned char>(c)) == wanted; };
                auto from = hotLetters.begin() + std::clamp(current, 0, count);
                auto found = std::find_if(from, hotLetters.end(), same);
                if (found == hotLetters.end()) found = std::find_if(hotLetters.begin(), hotLetters.end(), same);
                if (found == hotLetters.end()) continue;
                current = int(found - hotLetters.begin());
                if (current < first) first = current;
                if (current - first >= height) first = current - height + 1;
                wChoicePage(page);
                return current + 1;
            }
        }
        wChoicePage(page);
    }
}

struct Arguments {
    int window;
    int row, col, maxItems;
    CBStringMatrix* items;
    const char* title;
    wTITLE_TYPE titleType;
    wTITLE_ALIGN titleAlign;
    int titleAttr;
    wINVERT_TYPE invert;
    int colours[4];
    int pageHeight;
    CBStringMatrix* help;
    wINVERT_TYPE helpInvert;
    int helpFg, helpBg;
    VarType hotType;
    void* hotPositions;
    bool typedAhead;
    int startItem;
    int width;
};

// What the menu changes outside its own window, put back however it ends.
class Restorer {
public:
    explicit Restorer(std::vector<CBString>* help) {
        selected_ = wGetWin();
        wSTAT_ARRAY status{};
        if (wStatus(selected_, &status) == 0) mode_ = wUPDATE_MODE(status.iUpdate);
        savedHelp_ = pvHelp;
        pvHelp = help;
    }
    Restorer(const Restorer&) = delete;
    Restorer& operator=(const Restorer&) = delete;
    ~Restorer() {
        try {
            if (helpWindow > 0) wClose(helpWindow);
            if (opened) wSelect(selected_, mode_);
        } catch (...) {
            // Leaving after a failure of the terminal service: that failure is the one reported.
        }
        pvHelp = savedHelp_;
    }
    bool opened = false;
    int helpWindow = 0;

private:
    std::vector<CBString>* savedHelp_ = nullptr;
    int selected_ = 0;
    wUPDATE_MODE mode_ = UPDATE_NORMAL;
};

void RunChoice(const Arguments& a, int& number, int& choice) {
    std::vector<int> hot;
    if (a.hotPositions) hot = HotPositions(a.hotType, a.hotPositions);
    std::vector<CBString> items, help;
    if (a.items) items = a.items->ToVector();
    if (a.help) help = a.help->ToVector();
    DropBaseZero(hot);
    DropBaseZero(items);
    DropBaseZero(help);
    int count = std::min<long>(a.maxItems, long(items.size()));
    // Nothing to choose from: the menu cannot be shown.
    if (count < 1) return;

    Restorer restore(&help);
    int width = a.width;
    if (width == 0) {
        for (int i = 0; i < count; ++i) width = std::max(width, items[size_t(i)].length());
        ++width;
    }
    int height = a.pageHeight;
    if (height == 0) height = std::min(WinMngr.aWin[WIN_MAIN].iHeight - 2 - a.row, count);

    int window = a.window;
    if (window == -1) {
        window = wOpen(-1, a.col, a.row, width, height);
        if (window <= 0) return;
    } else {
        wOpen(window, a.col, a.row, width, height);
        // A window that did not open would have the menu drawn into whichever window is
        // selected, and keys read for a menu nobody sees.
        if (!wGetStat(window)) return;
    }
    number = window;
    restore.opened = true;

    const Window& w = WinMngr.aWin[window];
    const int own[4] = {w.iNormFg, w.iNormBg, w.iRevFg, w.iRevBg};
    int c[4];
    for (int i = 0; i < 4; ++i) c[i] = a.colours[i] == -1 ? t_wColour8(own[i]) : t_wColour8(a.colours[i]);
    Lines lines{c[0], c[1], c[2], c[3], 0, 0, {}};
    t_wHotColours(c[0], c[1], c[2], c[3], &lines.hotColour, &lines.selectedHotColour);

    MenuPage page;
    page.iWindow = window;
    page.vHelp = help;
    page.iPageSize = height;
    page.iCount = count;
    page.pHelp = wChoiceHelp;
    for (int i = 0; i < count; ++i) lines.Add(page, items[size_t(i)], width, a.hotPositions ? &hot : nullptr);

    wColor(window, wCOLORS(c[0]), wCOLORS(c[1]), wCOLORS(c[2]), wCOLORS(c[3]));
    wInvert(window, a.invert);
    wFrame(window, FRAME_DOUBLE, SHADOW_RIGHT, short(c[1] * 16 + c[0]));
    if (a.title && *a.title)
        wTitle(window, a.title, a.titleType, a.titleAlign, short(static_cast<int16_t>(a.titleAttr)));

    if (!help.empty()) {
        int h = wOpen(-1, 1, TermPage(), TermLine(), 1);
        if (h > 0) {
            restore.helpWindow = h;
            wColor(h, wCOLORS(a.helpFg), wCOLORS(a.helpBg), wCOLORS(a.helpBg), wCOLORS(a.helpFg));
            wInvert(h, a.helpInvert);
        }
    }
    page.iHelpWindow = restore.helpWindow;

    int current = a.startItem - 1;
    if (current < 0 || current >= count) {
        page.iCurrent = page.iFirst = 0;
    } else {
        page.iCurrent = current;
        page.iFirst = current < height ? 0 : std::max(current - 2, 0);
    }
    wSelect(window, UPDATE_NORMAL);
    wChoicePage(page);
    choice = ReadChoice(page, lines.hotLetters, height, a.typedAhead);
}

}  // namespace

void wChoiceHelp(int index) {
    if (!pvHelp || index < 0 || size_t(index) >= pvHelp->size()) return;
    // The layer calls this when the help window could not be opened, which on a curses screen is
    // always: a window on the last line would have its frame below the screen. The help then
    // goes on the last line of the selected window, where the help window would have shown it.
    int selected = t_wSelected();
    if (selected >= 0 && selected < WIN_COUNT && WinMngr.aWin[selected].iHeight > 0)
        TermMove(WinMngr.aWin[selected].iHeight - 1, 0);
    const CBString& line = (*pvHelp)[size_t(index)];
    TermWrite(line.data(), line.length());
}

void WindowChoice(int window, VarType windowType, void* windowVar, int row, int col, int maxItems,
                  CBStringMatrix* items, VarType choiceType, void* choiceVar, const char* title,
                  wTITLE_TYPE titleType, wTITLE_ALIGN titleAlign, int titleAttr, wINVERT_TYPE invert, int normalFg,
                  int normalBg, int reverseFg, int reverseBg, int pageHeight, bool, CBStringMatrix* help,
                  wINVERT_TYPE helpInvert, int helpFg, int helpBg, VarType hotType, void* hotPositions,
                  bool typedAhead, int startItem, int width) {
    const Arguments a{window,     row,      col,        maxItems,   items,
                      title,      titleType, titleAlign, titleAttr,  invert,
                      {normalFg, normalBg, reverseFg, reverseBg},     pageHeight,
                      help,       helpInvert, helpFg,    helpBg,     hotType,
                      hotPositions, typedAhead, startItem, width};
    int number = 0, choice = 0;
    b_Guarded([&] {
        number = choice = 0;
        try {
            RunChoice(a, number, choice);
        } catch (int code) {
            // The terminal service gone reads as its BASIC number, as for the other statements.
            throw code == WE_REMOTE ? 1047 : code;
        }
    });
    Store(windowType, windowVar, number);
    Store(choiceType, choiceVar, choice);
}

}  // namespace ovrin
