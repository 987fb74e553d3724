// WINDOW CHOICE menus and window save files in a running program on the curses screen. Two
// programs include this body, under OPTION BASE 0 (choice0) and OPTION BASE 1 (choice1). The
// first argument picks a scenario; results go as "key=value" lines to /tmp/kitchoice.log, and
// before each menu reads keys the program logs "mark=<menu>" for the test, which reads the screen
// in its tmux pane and types the keys.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "basic/choice.h"
#include "basic/matrix.h"
#include "basic/tests/kit/kit.h"
#include "basic/tests/kit/ordermenu.h"
#include "basic/windows.h"
#include "basic/winsave.h"
#include "core/names.h"

using namespace ovrin;
using kit::Arg;
using kit::Say;

namespace choicekit {

const bool kBase0 = KIT_OPTION_BASE == 0;

inline void Log(const std::string& key, const std::string& value) {
    if (FILE* f = std::fopen("/tmp/kitchoice.log", "a")) {
        std::fprintf(f, "%s=%s\n", key.c_str(), value.c_str());
        std::fclose(f);
    }
}
inline void Log(const std::string& key, int value) { Log(key, std::to_string(value)); }

// The items from index 1 on (index 0 under BASE 0 holds "Zero", which no menu shows).
inline CBStringMatrix Items(std::initializer_list<const char*> texts) {
    CBStringMatrix a(int(texts.size()));
    if (kBase0) a(0) = "Zero";
    int i = 1;
    for (const char* t : texts) a(i++) = t;
    return a;
}

// Window, position, size and colours as the layer keeps them: "col,row,width,height/nf,nb,rf,rb".
inline std::string Shape(int window) {
    int s[WSTATUS_INTS] = {};
    if (wStatus(window, s) != 0) return "none";
    return std::to_string(s[2]) + "," + std::to_string(s[3]) + "," + std::to_string(s[4]) + "," +
           std::to_string(s[5]) + "/" + std::to_string(s[19]) + "," + std::to_string(s[20]) + "," +
           std::to_string(s[21]) + "," + std::to_string(s[22]);
}

struct Menu {
    int window = -1;
    int row = 5, col = 10, maxItems = 10;
    CBStringMatrix* items = nullptr;
    const char* title = nullptr;
    int colours[4] = {wWHITE, wBLUE, wBLUE, wWHITE};
    int pageHeight = 0;
    CBStringMatrix* help = nullptr;
    VarType hotType = 1;
    void* hot = nullptr;
    int start = 0;
    int width = 0;
    VarType numberType = 3, choiceType = 9;
};

// Runs the menu once the test has seen the mark; logs "<name>=<number>,<choice>" and the
// window's shape, and closes the menu window.
inline void Run(const char* name, const Menu& m) {
    // A variable of the type the menu is told; 77 until something is stored.
    CDfp numberDfp = CDfp(77), choiceDfp = CDfp(77);
    CInt32 numberInt = CInt32(77), choiceInt = CInt32(77);
    void* number = m.numberType == 3 ? static_cast<void*>(&numberDfp) : &numberInt;
    void* choice = m.choiceType == 3 ? static_cast<void*>(&choiceDfp) : &choiceInt;
    Log("mark", name);
    WindowChoice(m.window, m.numberType, number, m.row, m.col, m.maxItems, m.items, m.choiceType, choice, m.title,
                 TITLE_TOP, ALIGN_CENTRE, 0x34, wINVERT_TYPE(0), m.colours[0], m.colours[1], m.colours[2],
                 m.colours[3], m.pageHeight, false, m.help, wINVERT_TYPE(0), wBLACK, wCYAN, m.hotType, m.hot, false,
                 m.start, m.width);
    int n = m.numberType == 3 ? b_L(numberDfp.v) : numberInt.v;
    int c = m.choiceType == 3 ? b_L(choiceDfp.v) : choiceInt.v;
    Log(name, std::to_string(n) + "," + std::to_string(c));
    Log(std::string(name) + ".open", WindowGetStat(n));
    Log(std::string(name) + ".shape", Shape(n));
    Log(std::string(name) + ".help", pvHelp ? "left" : "none");
    if (n > 0 && n <= 250 && WindowGetStat(n)) WindowClose(n);
}

inline void Menus() {
    // Window 0 in colour, so that the menu's shadow shows on it.
    WindowColor(0, wWHITE, wGREEN, wBLACK, wWHITE);
    CBStringMatrix three = Items({"  Print", "Copy", "Delete"});
    CBStringMatrix help = Items({"Help one", "Help two", "Help three"});
    Menu m;
    m.items = &three;
    m.help = &help;
    m.title = "Pick";
    Run("three", m);

    Menu two;
    two.items = &three;
    two.maxItems = 2;
    two.numberType = 9;
    two.choiceType = 3;
    // Escape leaves the window open: its number is logged before Run closes it.
    Run("two", two);

    CBStringMatrix eight = Items({"One", "Two", "Three", "Four", "Five", "Six", "  Print", "Eight"});
    Menu pages;
    pages.items = &eight;
    pages.pageHeight = 3;
    pages.numberType = 1;
    Run("pages", pages);

    // Positions 0 and the width give no hot letter, nor does -1; Gamma's is its 'a'.
    CBStringMatrix greek = Items({"Alpha", "Beta", "Gamma", "Delta"});
    CInt16Matrix hot16(4);
    hot16(1) = short(0);
    hot16(2) = short(10);
    hot16(3) = short(2);
    hot16(4) = short(-1);
    Menu space;
    space.items = &greek;
    space.width = 10;
    space.hot = &hot16;
    space.start = 3;
    Run("space", space);

    CDfpMatrix hotDfp(4);
    hotDfp(1) = b_real(0);
    hotDfp(2) = b_real(10);
    hotDfp(3) = b_real(2);
    hotDfp(4) = b_real(-1);
    Menu letter = space;
    letter.hotType = 2;
    letter.hot = &hotDfp;
    letter.start = 1;
    Run("letter", letter);

    CBStringMatrix ten = Items({"Item 1", "Item 2", "Item 3", "Item 4", "Item 5", "Item 6", "Item 7", "Item 8",
                                "Item 9", "Item 10"});
    Menu last;
    last.items = &ten;
    last.pageHeight = 4;
    Run("last", last);

    // A page taller than the list: End and Page Up keep the first item on the first row.
    Menu tall;
    tall.items = &three;
    tall.pageHeight = 6;
    Run("tall", tall);

    // Starting on item 9 of 10 with a page of 4: two items above it are shown.
    Menu late;
    late.items = &ten;
    late.pageHeight = 4;
    late.start = 9;
    Run("late", late);

    // Nothing to show: no keys read, both results 0.
    Menu empty;
    Run("none", empty);
    Menu zero;
    zero.items = &three;
    zero.maxItems = 0;
    Run("zero", zero);

    // Results not stored; an explicit window number.
    Menu kept;
    kept.items = &three;
    kept.window = 4;
    kept.numberType = 0;
    kept.choiceType = 5;
    Run("kept", kept);
    Log("kept.window", WindowGetStat(4));
    WindowClose(4);

    Menu leave;
    leave.items = &three;
    leave.start = 2;
    Run("leave", leave);
    Log("mark", "end");
}

// The same menu through the statement and through the window layer's own wChoice, each moved
// by the test with the arrows: what one key sends to the terminal, side by side.
inline void Arrows() {
    ordermenu::Screen();
    CBStringMatrix items = Items({"Customer", "New order", "Print report", "Quit"});
    Log("mark", "statement");
    Log("statement", ordermenu::Statement(items, nullptr));
    ordermenu::Close();
    Log("mark", "layer");
    Log("layer", ordermenu::Layer());
    ordermenu::Close();
    CBStringMatrix help = Items({"Look a customer up", "Enter an order", "Print the orders", "End"});
    Log("mark", "help");
    Log("help", ordermenu::Statement(items, &help));
    Log("mark", "end");
}

// The menu reads keys from standard input that has ended.
inline void Ended() {
    CBStringMatrix three = Items({"Print", "Copy", "Delete"});
    Menu m;
    m.items = &three;
    m.start = 2;
    Run("ended", m);
    Log("mark", "end");
}

inline std::string ReadAll(const char* path) {
    std::string s;
    if (FILE* f = std::fopen(path, "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        std::fclose(f);
    }
    return s;
}

inline void WriteAll(const char* path, const CBString& s) {
    if (FILE* f = std::fopen(path, "wb")) {
        std::fwrite(s.data(), 1, size_t(s.length()), f);
        std::fclose(f);
    }
}

// Window 3 drawn and saved to the file WSAVE and to a string (written to wsave.str), then the
// codes of the save and restore operations on what they refuse.
inline void Save() {
    WindowOpen(3, 10, 5, 20, 5);
    WindowColor(3, wCYAN, wRED, wBLACK, wWHITE);
    WindowFrame(3, FRAME_SINGLE, SHADOW_RIGHT, 0x47);
    WindowTitle(3, "Saved", TITLE_TOP, ALIGN_LEFT, 0x34);
    WindowSelect(3, UPDATE_NORMAL);
    Say("Line one\r");
    Say("\016Reverse\017 too\r");
    Say("xyz");
    WindowSave(3, "WSAVE");
    CBString saved;
    WindowSaveUsing(3, saved);
    WriteAll("wsave.str", saved);
    Log("path", t_ovrin_fn_2_linux_fn_utf8("WSAVE").c_str());
    Log("shape", Shape(3));
    TermRefresh();
    Log("mark", "saved");
    b_ConGetW(0);

    Log("closed", wSave(9, "CLOSED"));
    Log("printer", wSave(3, "PRT1"));
    Log("missing", wRestore(4, "MISSING"));
    Log("beyond", std::to_string(wSave(251, "BEYOND")) + "," + std::to_string(wSaveUsing(251, saved)) + "," +
                      std::to_string(wRestoreUsing(300, saved)) + "," + std::to_string(wRestore(-1, "WSAVE")));
    Log("short", wRestoreUsing(4, saved.midstr(0, 103)));
    Log("cut", wRestoreUsing(4, saved.midstr(0, saved.length() - 1)));
    Log("windows", std::to_string(WindowGetStat(4)) + "," + std::to_string(WindowGetStat(9)));
    // The statements report nothing of what their operations refuse.
    WindowSave(9, "CLOSED2");
    WindowRestore(4, "MISSING");
    WindowRestoreUsing(4, CBString("short"));
    Log("silent", "yes");
    Log("mark", "end");
}

// Window 3 of Save restored into 5 from the file, then into 6 from the string; then files and
// strings the test damaged. A restored window comes back as a newly opened one does, off the
// stack until the program selects it: the main screen, selected here, would cover it otherwise.
inline void Restore() {
    Log("file.code", wRestore(5, "WSAVE"));
    WindowClose(5);
    WindowRestore(5, "WSAVE");
    WindowSelect(5, UPDATE_NORMAL);
    CBString title;
    WindowGetTitle(5, title);
    Log("file.shape", Shape(5));
    Log("file.title", title.c_str());
    TermRefresh();
    Log("mark", "file");
    b_ConGetW(0);
    WindowClose(5);

    std::string bytes = ReadAll("wsave.str");
    CBString saved(bytes.data(), int(bytes.size()));
    WindowRestoreUsing(6, saved);
    WindowSelect(6, UPDATE_NORMAL);
    WindowGetTitle(6, title);
    Log("string.shape", Shape(6));
    Log("string.title", title.c_str());
    TermRefresh();
    Log("mark", "string");
    b_ConGetW(0);
    WindowClose(6);

    for (const char* bad : {"BADTITLE", "BADCELLS", "BADSIZE", "SHORTFILE"})
        Log(std::string("file.") + bad, std::to_string(wRestore(7, bad)) + "," + std::to_string(WindowGetStat(7)));
    for (const char* bad : {"badtitle", "badcells", "wrapped"}) {
        std::string b = ReadAll((std::string(bad) + ".str").c_str());
        Log(std::string("string.") + bad,
            std::to_string(wRestoreUsing(7, CBString(b.data(), int(b.size())))) + "," +
                std::to_string(WindowGetStat(7)));
    }
    Log("mark", "end");
}

inline void vMAIN() {
    KIT_PROC("main");
    std::string what = Arg(1);
    if (what == "MENUS") Menus();
    else if (what == "ENDED") Ended();
    else if (what == "ARROWS") Arrows();
    else if (what == "SAVE") Save();
    else if (what == "RESTORE") Restore();
    KIT_RETURN();
}

}  // namespace choicekit

KIT_MAIN(.source = "choice.b", .curses = true, .mainProc = choicekit::vMAIN)
