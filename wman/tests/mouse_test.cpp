// The mouse: xterm's reports written to a real pty and read by curses, turned into button words,
// and windows hit by the pointer on the real window table.
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <curses.h>

#include "base/scr.h"
#include "tests/support/pty.h"
#include "tests/support/report.h"
#include "tests/support/sandbox.h"
#include "tests/support/tmux.h"
#include "wman/mouse.h"
#include "wman/term.h"
#include "wman/window.h"

using namespace ovrin;
using ovtest::PtyChild;
using ovtest::PtyOptions;
using ovtest::Report;

namespace {

constexpr unsigned int kMouseKey = KEY_UNIT + 409;
constexpr uint32_t kAll = ALL_MOUSE_EVENTS | REPORT_MOUSE_POSITION;

PtyOptions xterm() {
    PtyOptions o;
    o.env["TERM"] = "xterm";
    o.env["LC_ALL"] = "C.UTF-8";
    o.env["-B_NOOVWM"] = "";
    o.env["-b_panelhub"] = "";
    return o;
}

// An xterm report (SGR form) of button code b at the 0-based screen column x and row y.
std::string report(int b, int x, int y, bool press = true) {
    return "\x1b[<" + std::to_string(b) + ";" + std::to_string(x + 1) + ";" + std::to_string(y + 1) +
           (press ? "M" : "m");
}
// A left click at one point: press and release at once, as curses joins them into a click.
std::string click(int x, int y) { return report(0, x, y) + report(0, x, y, false); }

std::string hex(long v) {
    char b[24];
    std::snprintf(b, sizeof b, "%lX", v);
    return b;
}

void append(std::string& list, const std::string& v) { list += (list.empty() ? "" : ",") + v; }

struct Session {
    // Runs after the screen is up; the child reports "ready=1" after it.
    std::function<void(const Report&)> setUp;
    // Called on each mouse key; the key loop ends with 'q'.
    std::function<void(const Report&)> onMouse;
    // Called on each other key but 'q'.
    std::function<void(const Report&, int)> onKey;
    int requested = TERM_CURSES;
    bool readKeys = true;
    PtyOptions options = xterm();
};

// Starts the layer in a child on a pty and writes the inputs one after the other, pausing 0.3 s
// after each so curses never joins two of them into one event. An input "=TEXT" waits for TEXT in
// the report instead.
std::map<std::string, std::string> run(const std::string& name, const Session& s,
                                       const std::vector<std::string>& inputs) {
    Report rep(name);
    PtyChild child;
    EXPECT_TRUE(child.Start(
        [&] {
            ovtest::FreshStdout();
            std::setlocale(LC_CTYPE, "");
            t_ScrInit();
            TermInit(s.requested);
            if (s.setUp) s.setUp(rep);
            rep.Put("ready", 1);
            std::string units;
            for (int i = 0; i < 200 && s.readKeys; ++i) {
                unsigned int u = TermGetUnicode();
                if (u == KEY_NONE || u == 'q') break;
                append(units, hex(long(u)));
                if (u == kMouseKey) {
                    if (s.onMouse) s.onMouse(rep);
                } else if (s.onKey) {
                    s.onKey(rep, int(u));
                }
            }
            rep.Put("units", units);
            TermExit();
            return 0;
        },
        s.options));
    EXPECT_TRUE(ovtest::WaitForFileText(rep.path, "ready=1"));
    for (const std::string& in : inputs) {
        if (!in.empty() && in[0] == '=') {
            EXPECT_TRUE(ovtest::WaitForFileText(rep.path, in.substr(1))) << in;
            continue;
        }
        EXPECT_TRUE(child.Write(in));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    if (s.readKeys) {
        EXPECT_TRUE(child.Write("q"));
    }
    child.Finish();
    return rep.Values();
}

}  // namespace

// The merge of the previous and current button states and the word they give, without curses.
TEST(Mouse, ButtonWordConversion) {
    constexpr uint32_t kMove = REPORT_MOUSE_POSITION;
    struct Case {
        uint32_t prev, cur;
        wMOUSE_BUTTON word;
        uint32_t merged;
    } cases[] = {
        {0, BUTTON1_PRESSED, 0x004, BUTTON1_PRESSED},
        {0, BUTTON2_PRESSED, 0x002, BUTTON2_PRESSED},
        {0, BUTTON3_PRESSED, 0x001, BUTTON3_PRESSED},
        // A movement report keeps the held button pressed and says it is dragged.
        {BUTTON1_PRESSED, kMove, 0x804, kMove | BUTTON1_PRESSED},
        {BUTTON2_PRESSED, kMove, 0x402, kMove | BUTTON2_PRESSED},
        {BUTTON3_PRESSED | kMove, kMove, 0x201, kMove | BUTTON3_PRESSED},
        {0, kMove, 0, kMove},
        // Any other report lets go of a button no longer said to be pressed.
        {BUTTON2_PRESSED, BUTTON2_RELEASED, 0, BUTTON2_RELEASED},
        {BUTTON1_PRESSED, BUTTON3_PRESSED, 0x001, BUTTON1_RELEASED | BUTTON3_PRESSED},
        {BUTTON1_PRESSED | kMove, BUTTON1_CLICKED, 0x020, BUTTON1_CLICKED | BUTTON1_RELEASED},
        // Pressed and released in one report: released wins.
        {0, BUTTON1_PRESSED | BUTTON1_RELEASED, 0, BUTTON1_RELEASED},
        // Clicks, and a left double click that never says pressed.
        {0, BUTTON1_CLICKED, 0x020, BUTTON1_CLICKED},
        {0, BUTTON1_CLICKED | BUTTON1_PRESSED, 0x024, BUTTON1_CLICKED | BUTTON1_PRESSED},
        {0, BUTTON1_DOUBLE_CLICKED, 0x100, BUTTON1_DOUBLE_CLICKED},
        {0, BUTTON1_DOUBLE_CLICKED | BUTTON1_CLICKED, 0x120, BUTTON1_DOUBLE_CLICKED | BUTTON1_CLICKED},
        {0, BUTTON1_DOUBLE_CLICKED | BUTTON1_PRESSED, 0x100, BUTTON1_DOUBLE_CLICKED | BUTTON1_PRESSED},
        {0, BUTTON2_CLICKED | BUTTON3_CLICKED, 0x018, BUTTON2_CLICKED | BUTTON3_CLICKED},
        {0, BUTTON2_DOUBLE_CLICKED | BUTTON3_DOUBLE_CLICKED, 0x0C0, BUTTON2_DOUBLE_CLICKED | BUTTON3_DOUBLE_CLICKED},
        {0, BUTTON2_DOUBLE_CLICKED | BUTTON2_PRESSED, 0x082, BUTTON2_DOUBLE_CLICKED | BUTTON2_PRESSED},
    };
    for (const Case& c : cases) {
        uint32_t cur = c.cur;
        EXPECT_EQ(t_MouseWord(c.prev, &cur), c.word) << hex(c.prev) << " " << hex(c.cur);
        EXPECT_EQ(cur, c.merged) << hex(c.prev) << " " << hex(c.cur);
    }
}

// Reports typed into the terminal without a registered flag: t_getmouse answers with the word.
TEST(Mouse, WordsFromTheTerminal) {
    Session s;
    s.setUp = [](const Report& rep) {
        rep.Put("hasmouse", HasMouse());
        rep.Put("enable", wMouseEnable(nullptr, int(kAll)));
    };
    std::string words;
    s.onMouse = [&words](const Report& rep) {
        append(words, hex(t_getmouse()));
        rep.Put("words", words);
        wMOUSE_BUTTON b = 99;
        int x = -1, y = -1;
        long t = -1;
        rep.Put("read", wMouseRead(&b, &x, &y, &t));
        rep.Put("at", std::to_string(x) + "," + std::to_string(y));
        rep.Put("kept", long(b));
        struct timespec ts = {};
        ::clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
        long now = long(ts.tv_sec % 86400) * 1000 + ts.tv_nsec / 1000000;
        rep.Put("timeoff", now >= t && now - t < 1000 ? 0 : now - t);
    };
    auto v = run("words", s,
                 {report(0, 9, 4), report(32, 11, 4), report(0, 11, 4, false), report(1, 2, 2), report(1, 2, 2, false),
                  click(4, 4) + click(4, 4)});
    EXPECT_EQ(v["hasmouse"], "1");
    EXPECT_EQ(v["enable"], "0");
    // Left press, drag, release (nothing new), middle press, its release, a left double click.
    EXPECT_EQ(v["words"], "4,804,0,2,0,100");
    EXPECT_EQ(v["at"], "4,4");
    // Without a flag the kept word is never set.
    EXPECT_EQ(v["kept"], "0");
    EXPECT_EQ(v["read"], "0");
    EXPECT_EQ(v["timeoff"], "0");
}

// With a flag registered the word is kept and the flag raised; without one the kept word stays.
TEST(Mouse, FlagAndKeptWord) {
    Session s;
    static short flag = 0;
    s.setUp = [](const Report& rep) {
        flag = 0;
        rep.Put("enable", wMouseEnable(&flag, int(kAll)));
        bytecntl c = {};
        rep.Put("state", wMouseState(&c));
        rep.Put("control", std::to_string(c.iUnused) + "," + std::to_string(c.iEnabled) + "," +
                               std::to_string(c.iMask) + "," + std::to_string(c.iSpare) + "," +
                               std::to_string(c.pFlag == &flag));
        rep.Put("nullstate", wMouseState(nullptr));
    };
    int n = 0;
    s.onMouse = [&n](const Report& rep) {
        std::string k = std::to_string(++n);
        rep.Put("get" + k, t_getmouse());
        rep.Put("flag" + k, flag);
        rep.Put("button" + k, long(t_getmousebutton()));
        flag = 0;
        // No event left: curses' failure comes back and nothing is stored.
        rep.Put("again" + k, t_getmouse());
        rep.Put("flagagain" + k, flag);
        if (n == 1) {
            // The flag goes: the next word comes back as the answer, the kept one stays.
            wMouseEnable(nullptr, int(kAll));
            rep.Put("unflagged", 1);
        }
    };
    auto v = run("flag", s, {report(2, 5, 5), "=unflagged=1", report(1, 6, 6)});
    EXPECT_EQ(v["enable"], "0");
    EXPECT_EQ(v["control"], "0,1," + std::to_string(kAll & 0xFFFF) + ",0,1");
    // The first event with the flag, the second without; after each, no event is left.
    std::map<std::string, std::string> want = {
        {"nullstate", "0"}, {"get1", "1"},   {"flag1", "1"},      {"button1", "1"},   {"again1", "-1"},
        {"flagagain1", "0"}, {"get2", "2"}, {"flag2", "0"},      {"button2", "1"},   {"again2", "-1"},
    };
    for (const auto& [k, val] : want) EXPECT_EQ(v[k], val) << k;
}

// Clicks on every part of a framed window, before and after it moves; and which window the search
// without a number finds.
TEST(Mouse, WindowAndFrameHits) {
    Session s;
    s.setUp = [](const Report& rep) {
        wMouseEnable(nullptr, int(kAll));
        // Window 1: text area columns 9-28, rows 4-9; its frame one cell further out.
        rep.Put("open1", wOpen(1, 10, 5, 20, 6));
        // Window 2 over window 1's right part, kept above the others.
        rep.Put("open2", wOpen(2, 26, 7, 10, 2));
        rep.Put("select2", wSelect(2, UPDATE_FOREGROUND));
        rep.Put("open3", wOpen(3, 50, 15, 6, 3));
        rep.Put("select3", wSelect(3, UPDATE_NORMAL));
        rep.Put("select1", wSelect(1, UPDATE_NORMAL));
    };
    std::string parts, searched, missed;
    s.onMouse = [&](const Report& rep) {
        t_getmouse();
        wMOUSE_BUTTON b = 0;
        int x = -1, y = -1;
        wMOUSE_FRAME f = wMOUSE_FRAME(-1);
        int r = wMouseHit(1, &b, &x, &y, &f);
        append(parts, r == 1 ? std::to_string(f) : "miss");
        f = wMOUSE_FRAME(-1);
        r = wMouseHit(-1, &b, &x, &y, &f);
        append(searched, std::to_string(r) + (r >= 0 ? ":" + std::to_string(f) : ""));
        rep.Put("parts", parts);
        rep.Put("searched", searched);
        rep.Put("xy", std::to_string(x) + "," + std::to_string(y));
        // Closed, unknown and negative numbers other than -1 hit nothing and touch nothing.
        x = y = -7;
        append(missed, std::to_string(wMouseHit(9, &b, &x, &y, &f)) + "/" +
                           std::to_string(wMouseHit(300, &b, &x, &y, &f)) + "/" + std::to_string(x));
        rep.Put("missed", missed);
    };
    s.onKey = [](const Report& rep, int key) {
        if (key == 'm') rep.Put("move", wMove(1, 30, 10));
        if (key == 'f') {
            // A window whose frame is gone: only its text area is hit.
            wClose(2);
            WinMngr.aWin[1].iFrame = FRAME_NONE;
            _UpdateWindows();
            rep.Put("frameless", 1);
        }
    };
    auto v = run("hits", s, {click(8, 3),   click(20, 3), click(27, 3),   click(8, 6),   click(8, 10),  click(15, 10),
                             click(29, 10), click(29, 5), click(29, 3),   click(15, 6),  click(30, 7),  click(2, 2),
                             click(29, 10), "m",          "=move=",       click(50, 16), click(52, 17), click(29, 9),
                             click(31, 11), "f",          "=frameless=1", click(29, 9),  click(31, 11)});
    EXPECT_EQ(v["open1"] + v["open2"] + v["open3"] + v["select1"] + v["select2"] + v["select3"], "000000");
    EXPECT_EQ(v["move"], "0");
    // Corners, sides and the text area; a point of window 2 only; a point of no window; then the
    // moved window's bottom-right corner (over window 3's text), a point of window 3's frame below
    // it, its top-left corner, its text, and after the frame went, that corner and the text again.
    EXPECT_EQ(v["parts"], "10,4,4,6,12,5,13,7,11,0,miss,miss,13,13,miss,10,0,miss,0");
    // Window 2 (above the others) before the selected window 1, and the selected window before
    // window 3 of the normal list; nothing on the main screen, which is not selected.
    EXPECT_EQ(v["searched"],
              "1:10,1:4,1:4,1:6,1:12,1:5,1:13,2:4,1:11,1:0,2:0,-1,"
              "1:13,1:13,3:5,1:10,1:0,-1,1:0");
    EXPECT_EQ(v["xy"], "31,11");
    EXPECT_EQ(v["missed"].substr(0, 9), "-1/-1/-7,");
}

// Reporting switched off: a report the terminal still sends raises no flag and gives no word; the
// control record keeps the flag's address.
TEST(Mouse, DisabledMouse) {
    Session s;
    static short flag = 0;
    s.setUp = [](const Report& rep) {
        flag = 0;
        wMouseEnable(&flag, int(kAll));
        rep.Put("disable", wMouseDisable());
        bytecntl c = {};
        wMouseState(&c);
        rep.Put("control", std::to_string(c.iEnabled) + "," + std::to_string(c.pFlag == &flag));
    };
    std::string got;
    s.onMouse = [&got](const Report& rep) {
        append(got, std::to_string(t_getmouse()));
        rep.Put("got", got);
        rep.Put("flag", flag);
    };
    auto v = run("disabled", s, {report(0, 3, 3), "x"});
    EXPECT_EQ(v["disable"], "0");
    EXPECT_EQ(v["control"], "0,1");
    // curses still reads the report as the mouse key, but has no event for it.
    EXPECT_EQ(v["units"], "1000199,78");
    EXPECT_EQ(v["got"], "-1");
    EXPECT_EQ(v["flag"], "0");
}

// The back ends without a mouse: no mouse, no event, no window hit.
TEST(Mouse, BackEndsWithoutMouse) {
    struct Case {
        int requested;
        bool stdoutTty;
        const char* emulator;
    } cases[] = {{TERM_PLAIN, true, "1"}, {TERM_TERMINFO, true, "2"}, {TERM_TERMINFO, false, "0"}};
    for (const Case& c : cases) {
        Session s;
        s.requested = c.requested;
        s.options.stdoutTty = c.stdoutTty;
        s.readKeys = false;
        s.setUp = [](const Report& rep) {
            rep.Put("emulator", Term.iEmulator);
            rep.Put("hasmouse", HasMouse());
            rep.Put("get", t_getmouse());
            wMOUSE_BUTTON b = 5;
            int x = -3, y = -3;
            wMOUSE_FRAME f = wMOUSE_FRAME(-3);
            rep.Put("hit", wMouseHit(-1, &b, &x, &y, &f));
            rep.Put("hit0", wMouseHit(0, &b, &x, &y, &f));
            rep.Put("frame", f);
        };
        auto v = run("nomouse", s, {});
        EXPECT_EQ(v["emulator"], c.emulator);
        EXPECT_EQ(v["hasmouse"], "0") << c.emulator;
        EXPECT_EQ(v["get"], "-1") << c.emulator;
        EXPECT_EQ(v["hit"], "-1") << c.emulator;
        EXPECT_EQ(v["hit0"], "-1") << c.emulator;
        EXPECT_EQ(v["frame"], "-3") << c.emulator;
    }
}
