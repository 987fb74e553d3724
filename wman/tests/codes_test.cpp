// Control codes and the terminfo back end: the bytes a program sends through the terminal layer,
// read from the master side of a real pty, and what a real terminal (tmux) makes of them.
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/charset.h"
#include "base/scr.h"
#include "tests/support/pty.h"
#include "tests/support/report.h"
#include "tests/support/sandbox.h"
#include "tests/support/tmux.h"
#include "tests/support/values.h"
#include "wman/term.h"

using namespace ovrin;
using ovtest::PtyChild;
using ovtest::PtyOptions;
using ovtest::Report;
using ovtest::ShellQuote;
using ovtest::Tmux;

namespace {


PtyOptions terminal(const char* term) {
    PtyOptions o;
    o.rows = 24;
    o.env["TERM"] = term;
    o.env["LC_ALL"] = "C.UTF-8";
    o.env["-B_NOOVWM"] = "";
    return o;
}

void startUp() {
    ovtest::FreshStdout();
    std::setlocale(LC_CTYPE, "");
    t_ScrInit();
    TermInit(TERM_TERMINFO);
}

// Marks the output around the part a test looks at; braces occur in no capability used here.
void mark(char c) {
    TermUpdate(0);
    if (::write(1, &c, 1) != 1) std::_Exit(97);
}

// What the program wrote between its marks.
std::string marked(const std::string& out) {
    auto a = out.find('{');
    auto b = out.rfind('}');
    if (a == std::string::npos || b == std::string::npos || b < a) return "<no marks>";
    return out.substr(a + 1, b - a - 1);
}

std::string coloursOf(const Window& w) {
    return std::to_string(w.iNormFg) + " " + std::to_string(w.iNormBg) + " " + std::to_string(w.iRevFg) + " " +
           std::to_string(w.iRevBg);
}

std::string cursorOf(int window = 0) {
    const Window& w = WinMngr.aWin[window];
    return std::to_string(w.iCurRow) + "," + std::to_string(w.iCurCol);
}

// Runs fn after start-up on a pty with TERM set; the cursor question stays unanswered.
std::string bytesOf(const char* term, const std::function<void()>& fn) {
    PtyChild child;
    EXPECT_TRUE(child.Start(
        [&] {
            startUp();
            mark('{');
            fn();
            mark('}');
            return 0;
        },
        terminal(term)));
    child.Finish();
    return marked(child.Output());
}

const std::string kSgr0 = "\033(B\033[m";
const std::string kBold = "\033(B\033[0;1m";
const std::string kPlain = "\033(B\033[0m";

// A capability as this machine's terminal database has it; tput's -x keeps it from adding the
// scroll-back clearing that clear alone does not hold.
std::string capOf(const char* term, const char* name) {
    std::string cmd = std::string("TERM=") + term + " tput " + name;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return "<no tput>";
    std::string out;
    char buf[256];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
    return out;
}

std::string cup(int row, int col) { return "\033[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H"; }

std::string wmdemo() { return ovtest::ProgramDir() + "wmdemo"; }

const char* const kLog = "/tmp/codes.log";

std::string demo(const std::string& term, const std::string& steps) {
    ovtest::RemoveTree(kLog);
    return "env LC_ALL=C.UTF-8 TERM=" + term + " " + ShellQuote(wmdemo()) + " --log " + kLog + " " + steps;
}

}  // namespace

TEST(TermCodes, AddressedTextInReverseAndTheNewLine) {
    Tmux tmux;
    ASSERT_TRUE(tmux.Start(demo("xterm-256color", "init:2 bytes:1,16,47,37,65,66,14,82,15,13 mark:end sleep:100000")));
    ASSERT_TRUE(ovtest::WaitForFileText(kLog, "mark=end"));
    ASSERT_TRUE(tmux.WaitForScreen("ABR"));
    auto lines = tmux.Lines();
    ASSERT_GT(lines.size(), 5u);
    EXPECT_EQ(lines[5], std::string(15, ' ') + "ABR");
    std::string attributed = tmux.Capture(true);
    auto r = attributed.find("R");
    auto sgr = attributed.rfind("\033[", r);
    ASSERT_NE(sgr, std::string::npos);
    std::string lastSgr = attributed.substr(sgr, r - sgr);
    EXPECT_NE(lastSgr.find('7'), std::string::npos) << lastSgr;
    EXPECT_EQ(tmux.Display("#{cursor_x},#{cursor_y}"), "0,6");
}

// The Part's cases on a real terminal: where the cursor ends and what the screen shows.
TEST(TermCodes, CursorMovesOnARealTerminal) {
    struct Case {
        const char* name;
        const char* bytes;
        const char* cursor;  // x,y
    };
    const Case cases[] = {
        {"dca to the last cell", "16,111,55", "79,23"},
        {"dca below 32 is consumed", "16,40,37,16,10,40", "8,5"},
        {"dca outside the window is consumed", "16,40,37,16,112,33", "8,5"},
        {"tab at 70", "16,102,37,9", "72,5"},
        {"tab at 75", "16,107,37,9", "79,5"},
        {"right, down, left, up", "1,6,6,10,10,8,26", "1,1"},
        {"left and up stop at the edge", "1,8,26", "0,0"},
        {"right stops at the edge", "16,111,32,6", "79,0"},
        {"bol", "16,50,40,31", "0,8"},
    };
    for (const Case& c : cases) {
        Tmux tmux;
        ASSERT_TRUE(
            tmux.Start(demo("xterm-256color", std::string("init:2 bytes:") + c.bytes + " mark:end sleep:100000")));
        ASSERT_TRUE(ovtest::WaitForFileText(kLog, "mark=end")) << c.name;
        ASSERT_TRUE(tmux.Drawn()) << c.name;
        std::string at = tmux.Display("#{cursor_x},#{cursor_y}");
        EXPECT_EQ(at, c.cursor) << c.name;
    }
}

TEST(TermCodes, LiteralGlyphsAndTheSystemsCharacters) {
    Tmux tmux;
    // MON 'A' CR MOFF, then ESC 'B' (a glyph) and byte 0xC1 of the program's set.
    ASSERT_TRUE(tmux.Start(
        demo("xterm-256color", "init:2 charset:256 bytes:1,128,65,13,129,27,66,27,13,193 mark:end sleep:100000")));
    ASSERT_TRUE(ovtest::WaitForFileText(kLog, "mark=end"));
    ASSERT_TRUE(tmux.WaitForScreen("A"));
    auto lines = tmux.Lines();
    ASSERT_FALSE(lines.empty());
    std::string expect = "A" + t_wchar2utf8(int(t_awc850[13])).str() + "B" + t_wchar2utf8(int(t_awc850[13])).str() +
                         t_wchar2utf8(int(t_awcGemlo[193])).str();
    EXPECT_EQ(lines[0], expect);
    EXPECT_EQ(tmux.Display("#{cursor_x},#{cursor_y}"), "5,0");
}

// CR on the last row: with FON the row stays and nothing moves; without it (or after FOFF) the
// screen scrolls up.
TEST(TermCodes, NewLineOnTheLastRowScrollsUnlessHeld) {
    struct Case {
        const char* name;
        const char* lead;
        bool scrolls;
    };
    const Case cases[] = {{"plain", "", true}, {"fon", "2,", false}, {"fon foff", "2,3,", true}};
    for (const Case& c : cases) {
        Tmux tmux;
        // "top" on row 0, then X on the last row (24), CR, Y.
        std::string bytes = std::string(c.lead) + "1,116,111,112,16,32,56,88,13,89";
        ASSERT_TRUE(tmux.Start(demo("xterm-256color", "init:2 bytes:" + bytes + " mark:end sleep:100000")));
        ASSERT_TRUE(ovtest::WaitForFileText(kLog, "mark=end")) << c.name;
        ASSERT_TRUE(tmux.WaitForScreen("Y")) << c.name;
        auto lines = tmux.Lines();
        lines.resize(25);
        if (c.scrolls) {
            EXPECT_EQ(lines[0], "") << c.name;
            EXPECT_EQ(lines[23], "X") << c.name;
            EXPECT_EQ(lines[24], "Y") << c.name;
        } else {
            EXPECT_EQ(lines[0], "top") << c.name;
            EXPECT_EQ(lines[24], "Y") << c.name;
        }
        EXPECT_EQ(tmux.Display("#{cursor_x},#{cursor_y}"), "1,24") << c.name;
    }
}

// Text that reaches the right edge goes on at the start of the next row; at the bottom the
// screen scrolls.
TEST(TermCodes, TextWrapsAtTheEdgeAndScrollsAtTheBottom) {
    Tmux tmux;
    std::string text(85, 'w');
    ASSERT_TRUE(tmux.Start(
        demo("xterm-256color", "init:2 write:" + text + " bytes:16,108,56 write:0123456789 mark:end sleep:100000")));
    ASSERT_TRUE(ovtest::WaitForFileText(kLog, "mark=end"));
    ASSERT_TRUE(tmux.WaitForScreen("6789"));
    auto lines = tmux.Lines();
    lines.resize(25);
    // 0123 fill the last row's end, the screen scrolls, 456789 start the new last row.
    EXPECT_EQ(lines[0], std::string(5, 'w'));
    EXPECT_EQ(lines[23], std::string(76, ' ') + "0123");
    EXPECT_EQ(lines[24], "456789");
}

TEST(TermCodes, ClearWritesTheBoldAttributesAndClears) {
    std::string out = bytesOf("xterm", [] {
        TermWrite(
            "a\x0c"
            "b");
    });
    EXPECT_EQ(out, kSgr0 + kBold + "a" + kSgr0 + kBold + capOf("xterm", "-x clear") + "b");
}

// Each code's bytes on xterm. The attribute codes only change what the next character carries.
TEST(TermCodes, BytesOfEachCode) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // Every case starts with 'x' at 0,0, which settles the bold attribute.
    const std::vector<Case> cases = {
        {"nul", std::string(1, '\0'), ""},
        {"home", "\x01", cup(0, 0)},
        {"bell", "\x07", "\x07"},
        {"il", "\x11", "\033[L"},
        {"dl", "\x12", "\033[M"},
        {"ic", "\x13", "\033[1@"},
        {"dc", "\x14", "\033[P"},
        {"koff", "\x15", "\033[?25l"},
        {"kon", "\x19", "\033[?12;25h"},
        {"eol", "\x17", "\033[K"},
        {"eos", "\x18", "\033[J"},
        {"eu", "\x1c", ""},
        {"right", "\x06", cup(0, 2)},
        {"cr", "\x0d", cup(1, 0)},
        {"underline", "\x0by\x16z", kSgr0 + "\033(B\033[0;1;4my" + kSgr0 + kBold + "z"},
        {"blink", "\x1dy\x1ez", kSgr0 + "\033(B\033[0;1;5my" + kSgr0 + kBold + "z"},
        {"protected", "\x04y\x05z", kSgr0 + "\033(B\033[0;2m" + "y" + kSgr0 + kBold + "z"},
        {"reverse", "\x0ey\x0fz", kSgr0 + "\033(B\033[0;1;7my" + kSgr0 + kBold + "z"},
        {"same attribute twice", "\x0e\x0ey\x0e", kSgr0 + "\033(B\033[0;1;7my"},
        {"moff without mon", "\x81y", "y"},
        {"son soff gon goff", "\x82\x83\x84\x85y", "y"},
        {"colour sequence", "\x1b\x7f\x37\x31\x37\x34y", "y"},
    };
    for (const Case& c : cases) {
        std::string in = "x" + c.in;
        std::string out = bytesOf("xterm", [&] { TermWrite(in.data(), int(in.size())); });
        EXPECT_EQ(out, kSgr0 + kBold + "x" + c.out) << c.name;
    }
}

// DCA and colour sequence bytes that make no sense are consumed; the machine goes on normally.
TEST(TermCodes, OddSequencesAreConsumed) {
    Report rep("odd");
    PtyChild child;
    ASSERT_TRUE(child.Start(
        [&] {
            startUp();
            TermMove(3, 4);
            TermWrite("\x10\x05\x20");  // column below 32
            rep.Put("dcalow", cursorOf());
            TermWrite("\x10\x7f\x20");  // column 95 of 80
            rep.Put("dcawide", cursorOf());
            TermWrite("\x10\x20\x38");  // row 24 of 24
            rep.Put("dcadeep", cursorOf());
            TermWrite(
                "\x1b\x7f"
                "abcd");  // 'a' 97 % 8 = 1 ...
            const Window& w = WinMngr.aWin[0];
            rep.Put("colours", coloursOf(w));
            TermWrite("\x1b\x7f\x37\x31\x37\x34");
            rep.Put("white", coloursOf(w));
            rep.Put("state", std::to_string(w.iOutState) + " " + std::to_string(w.bEscPending) + " " +
                                 std::to_string(Term.bMMode));
            TermColor(0, 2, 3, -1, 5);
            rep.Put("keeprev", coloursOf(w));
            // A window one column wide: every character starts a new row.
            WinMngr.aWin[0].iWidth = 1;
            TermMove(0, 0);
            TermWrite("abc");
            rep.Put("narrow", cursorOf());
            return 0;
        },
        terminal("xterm")));
    child.Finish();
    auto v = rep.Values();
    EXPECT_EQ(v["dcalow"], "3,4");
    EXPECT_EQ(v["dcawide"], "3,4");
    EXPECT_EQ(v["dcadeep"], "3,4");
    // 'a' 'b' 'c' 'd' are 1 2 3 4 in the window API: blue green cyan red as curses colours.
    EXPECT_EQ(v["colours"], "4 2 6 1");
    EXPECT_EQ(v["white"], "7 4 7 1");
    EXPECT_EQ(v["state"], "0 0 0");
    EXPECT_EQ(v["keeprev"], "2 6 7 1");
    EXPECT_EQ(v["narrow"], "3,0");
}

TEST(TermCodes, TabulationWritesBlanks) {
    // TAB(5) in column 10 writes nothing; a comma in column 19 fills to the zone at 21.
    std::string out = bytesOf("xterm", [] {
        TermWrite("x");
        TermMove(0, 9);
        mark('<');
        TermTab(5);
        mark('>');
        TermMove(0, 19);
        mark('<');
        TermTab();
        mark('>');
        TermTab(30);
        mark('|');
        TermTab(80);
        mark('|');
    });
    EXPECT_EQ(out, kSgr0 + kBold + "x" + cup(0, 9) + "<>" + cup(0, 19) + "<  >" + std::string(8, ' ') + "|" +
                       cup(1, 0) + "|");
}

TEST(TermCodes, CursorShapesAndDirectWrites) {
    Report rep("shapes");
    std::string out;
    PtyChild child;
    ASSERT_TRUE(child.Start(
        [&] {
            startUp();
            mark('{');
            rep.Put("off", TermSetCursor(0, CURSOR_OFF));
            rep.Put("very", TermSetCursor(0, CURSOR_VERYVISIBLE));
            rep.Put("normal", TermSetCursor(0, CURSOR_NORMAL));
            rep.Put("mvwaddch", TermMvwaddch(0, 2, 3, 'q'));
            rep.Put("mvwaddstr", TermMvwaddstr(0, 4, 78, "st\x0d"));
            rep.Put("move", TermMove(0, 7, 1));
            int row = -1, col = -1;
            wCURSOR_TYPE type = wCURSOR_TYPE(9);
            rep.Put("getcursor", TermGetCursor(&row, &col, &type));
            rep.Put("at", std::to_string(row) + "," + std::to_string(col) + " " + std::to_string(type));
            rep.Put("badwindow", TermWaddch(-1, 'z'));
            mark('}');
            return 0;
        },
        terminal("xterm")));
    child.Finish();
    auto v = rep.Values();
    EXPECT_EQ(v["off"], "2");
    EXPECT_EQ(v["very"], "2");
    EXPECT_EQ(v["normal"], "2");
    EXPECT_EQ(v["mvwaddch"], "0");
    EXPECT_EQ(v["mvwaddstr"], "0");
    EXPECT_EQ(v["move"], "6");
    EXPECT_EQ(v["getcursor"], "-1");
    EXPECT_EQ(v["at"], "7,1 9");
    EXPECT_EQ(v["badwindow"], "-1");
    // The string wraps to the next row; its CR is a character there, not a new line.
    EXPECT_EQ(marked(child.Output()), "\033[?25l\033[?12;25h" + cup(2, 3) + kSgr0 + kBold + "q" + cup(4, 78) + "st" +
                                          cup(5, 0) + "\r" + cup(7, 1));
}

// The child turns echo off on its terminal and waits until the answer is queued, so that the
// answer is there when start-up asks, however loaded the machine is.
void armFor(int fd, const Report& rep) {
    struct termios t;
    if (::tcgetattr(fd, &t) == 0) {
        t.c_lflag &= ~tcflag_t(ICANON | ECHO);
        ::tcsetattr(fd, TCSANOW, &t);
    }
    rep.Put("armed", 1);
    struct pollfd p = {fd, POLLIN, 0};
    ::poll(&p, 1, 10000);
}

// The answer to the cursor question becomes window 0's cursor; without one start-up goes on.
// Either way the terminal is left at VTIME 0, VMIN 1.
TEST(TermCodes, CursorQueryAtStartUp) {
    struct Case {
        const char* name;
        std::string reply;  // empty: no answer
        const char* cursor;
    };
    const Case cases[] = {
        {"answered", "\033[5;10R", "4,9"},
        {"silent", "", "0,0"},
        {"garbage", "xyzzy", "0,0"},
        {"without R", "\033[5;10", "0,0"},
        {"60 bytes", "\033[" + std::string(58, '7'), "0,0"},
        {"outside the screen", "\033[0;0R", "0,0"},
        {"row only", "\033[5R", "0,0"},
    };
    for (const Case& c : cases) {
        Report rep("query");
        PtyChild child;
        PtyOptions o = terminal("xterm");
        bool answer = !c.reply.empty();
        ASSERT_TRUE(child.Start(
            [&] {
                if (answer) armFor(0, rep);
                auto t0 = std::chrono::steady_clock::now();
                startUp();
                auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
                rep.Put("cursor", cursorOf());
                rep.Put("ms", long(ms.count()));
                rep.Put("ready", 1);
                char k = 0;
                while (::read(0, &k, 1) == 0) {
                }
                return 0;
            },
            o));
        if (answer) {
            ASSERT_TRUE(ovtest::WaitForFileText(rep.path, "armed=1")) << c.name;
            ASSERT_TRUE(child.Write(c.reply));
        }
        ASSERT_TRUE(child.WaitFor("\033[6n")) << c.name;
        ASSERT_TRUE(ovtest::WaitForFileText(rep.path, "ready=1")) << c.name;
        struct termios during = child.Modes();
        ASSERT_TRUE(child.Write("k"));
        child.Finish();
        auto v = rep.Values();
        EXPECT_EQ(v["cursor"], c.cursor) << c.name;
        EXPECT_EQ(during.c_cc[VTIME], 0) << c.name;
        EXPECT_EQ(during.c_cc[VMIN], 1) << c.name;
        long ms = std::stol(v["ms"]);
        if (!answer) {
            EXPECT_GE(ms, 150) << c.name;
            EXPECT_LT(ms, 2000) << c.name;
        }
        EXPECT_EQ(child.Output().find("\033[6n"), child.Output().rfind("\033[6n")) << c.name;
    }
}

std::string hex(unsigned int u) {
    char b[16];
    std::snprintf(b, sizeof b, "%X", u);
    return b;
}

// Keys the user typed before the answer came stay the user's input, in order, ahead of what is
// typed later; only the answer goes.
TEST(TermCodes, KeysTypedBeforeTheAnswerStayInput) {
    struct Case {
        const char* name;
        std::string reply;
        const char* cursor;
        const char* units;  // read after start-up, up to the 'k' typed then
    };
    const Case cases[] = {
        {"a letter", "q\033[5;10R", "4,9", "71,6B"},
        {"letters", "ab\033[5;10R", "4,9", "61,62,6B"},
        {"cursor key, application form", "\033OA\033[5;10R", "4,9", "1000103,6B"},
        {"cursor key, normal form", "\033[A\033[5;10R", "4,9", "1000103,6B"},
        {"page key", "\033[5~\033[5;10R", "4,9", "1000153,6B"},
        {"escape key", "\033\033[5;10R", "4,9", "1B,6B"},
        {"the answer twice", "\033[5;10R\033[5;10R", "4,9", "6B"},
        {"a key after the answer", "\033[5;10Rz", "4,9", "7A,6B"},
        // The answer is looked for first: F15 of this terminal has the same bytes.
        {"an answer shaped like a key", "\033[1;2R", "0,1", "6B"},
        {"a garbled answer", "\033[x;yR", "0,0", "6B"},
    };
    for (const Case& c : cases) {
        Report rep("typedfirst");
        PtyChild child;
        ASSERT_TRUE(child.Start(
            [&] {
                armFor(0, rep);
                startUp();
                rep.Put("cursor", cursorOf());
                rep.Put("ready", 1);
                std::string units;
                for (int i = 0; i < 10; ++i) {
                    unsigned int u = TermGetUnicode();
                    units += (i ? "," : "") + hex(u);
                    rep.Put("unit" + std::to_string(i), hex(u));
                    if (u == 'k' || u == KEY_NONE) break;
                }
                rep.Put("units", units);
                return 0;
            },
            terminal("xterm")));
        ASSERT_TRUE(ovtest::WaitForFileText(rep.path, "armed=1")) << c.name;
        ASSERT_TRUE(child.Write(c.reply));
        ASSERT_TRUE(ovtest::WaitForFileText(rep.path, "ready=1")) << c.name;
        // The last key comes once the units before it were read: right behind an Escape it
        // would be the rest of the Escape's sequence.
        const size_t before = size_t(std::count(c.units, c.units + std::strlen(c.units), ','));
        if (before > 0) {
            ASSERT_TRUE(ovtest::WaitForFileText(rep.path, "unit" + std::to_string(before - 1) + "=")) << c.name;
        }
        ASSERT_TRUE(child.Write("k"));
        child.Finish();
        auto v = rep.Values();
        EXPECT_EQ(v["cursor"], c.cursor) << c.name;
        EXPECT_EQ(v["units"], c.units) << c.name;
    }
}

// A terminal that left the question unanswered is not asked again when a command gives the
// terminal back: each question would cost the whole wait. Its answer, when it comes after all,
// is no key. A terminal that answered is asked after each command.
TEST(TermCodes, AnUnansweredQuestionIsNotAskedAgain) {
    for (bool answers : {false, true}) {
        Report rep("askagain");
        PtyChild child;
        ASSERT_TRUE(child.Start(
            [&] {
                if (answers) armFor(0, rep);
                startUp();
                rep.Put("first", cursorOf());
                TermSuspend(false);
                TermRestart(false);
                rep.Put("ready", 1);
                rep.Put("unit", hex(TermGetUnicode()));
                return 0;
            },
            terminal("xterm")));
        if (answers) {
            ASSERT_TRUE(ovtest::WaitForFileText(rep.path, "armed=1"));
            ASSERT_TRUE(child.Write("\033[3;4R"));
            // The second question gets its answer too, once it has been asked.
            ASSERT_TRUE(child.WaitForCount("\033[6n", 2));
            ASSERT_TRUE(child.Write("\033[3;4R"));
        }
        ASSERT_TRUE(ovtest::WaitForFileText(rep.path, "ready=1")) << answers;
        if (!answers) {
            ASSERT_TRUE(child.Write("\033[3;4R"));
        }
        ASSERT_TRUE(child.Write("k"));
        child.Finish();
        auto v = rep.Values();
        EXPECT_EQ(v["first"], answers ? "2,3" : "0,0");
        EXPECT_EQ(v["unit"], "6B") << answers;
        EXPECT_EQ(child.Count("\033[6n"), answers ? 2u : 1u);
    }
}

// Standard input not a terminal: the question goes to /dev/tty all the same, and its modes come
// back as they were.
TEST(TermCodes, CursorQueryWithoutKeyboardLeavesTheTerminalAsFound) {
    Report rep("query2");
    PtyChild child;
    PtyOptions o = terminal("xterm");
    o.stdinTty = false;
    ASSERT_TRUE(child.Start(
        [&] {
            armFor(1, rep);
            startUp();
            rep.Put("cursor", cursorOf());
            rep.Put("ready", 1);
            ::sleep(1);
            return 0;
        },
        o));
    ASSERT_TRUE(ovtest::WaitForFileText(rep.path, "armed=1"));
    struct termios before = child.Modes();
    ASSERT_TRUE(child.Write("\033[3;7R"));
    ASSERT_TRUE(child.WaitFor("\033[6n"));
    ASSERT_TRUE(ovtest::WaitForFileText(rep.path, "ready=1"));
    struct termios during = child.Modes();
    child.Finish();
    EXPECT_EQ(rep.Values()["cursor"], "2,6");
    EXPECT_TRUE(ovtest::SameModes(before, during))
        << ovtest::DescribeModes(before) << " / " << ovtest::DescribeModes(during);
}

// vt100 capabilities carry delay marks; they never reach the terminal.
TEST(TermCodes, DelayMarksAreNotWritten) {
    std::string out = bytesOf("vt100", [] {
        TermWrite(
            "\x0c\x0e"
            "a\x0f\x10\x30\x30"
            "b\x0d\x17\x18");
        TermExit();
    });
    EXPECT_EQ(out.find("$<"), std::string::npos) << out;
    EXPECT_EQ(out,
              "\033[m\017\033[0;1m\017\033[H\033[J"
              "\033[m\017\033[0;1;7m\017a\033[17;17H\033[m\017\033[0;1m\017b\033[18;1H\033[K\033[J"
              "\033[m\017\033[0m\017");
}

// A terminal without capabilities gets the text, and every line end as a carriage return and a
// line feed (which the terminal's output processing here makes a second carriage return and a
// line feed): its lines stay apart though it cannot be told where to write.
TEST(TermCodes, DumbTerminalGetsOnlyText) {
    std::string out = bytesOf("dumb", [] {
        TermWrite(
            "\x0c\x0e"
            "a\x0f\x10\x30\x30"
            "b\x0d\x07\x17\x18\x15\x19\x11\x12\x13\x14");
        TermWrite(
            "\x10\x20\x37"
            "c\x0d"
            "d");
        TermExit();
    });
    for (char ch : out) EXPECT_TRUE((ch >= 32 && ch < 127) || ch == '\r' || ch == '\n' || ch == 7) << int(ch);
    EXPECT_EQ(out, "ab\r\r\n\007c\r\r\nd\r\r\n");
}

// At the end: the cursor shown, attributes off, and a new line when the cursor is not at the
// start of one.
TEST(TermCodes, ExitGivesTheTerminalBack) {
    EXPECT_EQ(bytesOf("xterm",
                      [] {
                          TermWrite("ab");
                          mark('|');
                          TermExit();
                      }),
              kSgr0 + kBold + "ab|\033[?12;25h" + kSgr0 + kPlain + cup(1, 0));
    EXPECT_EQ(bytesOf("xterm",
                      [] {
                          TermWrite("ab\x0d");
                          mark('|');
                          TermExit();
                      }),
              kSgr0 + kBold + "ab" + cup(1, 0) + "|\033[?12;25h" + kSgr0 + kPlain);
}

// The plain stream writes the glyph alone.
TEST(TermCodes, PlainStreamWritesGlyphsOnly) {
    PtyChild child;
    PtyOptions o = terminal("xterm");
    o.env["B_NOOVWM"] = "1";
    ASSERT_TRUE(child.Start(
        [&] {
            startUp();
            mark('{');
            TermWaddch(0, 'a');
            Term.bMMode = true;
            TermWaddch(0, 13);
            Term.bMMode = false;
            TermMvwaddstr(0, 5, 5, "bc");
            mark('}');
            return 0;
        },
        o));
    child.Finish();
    EXPECT_EQ(marked(child.Output()),
              "a\xE2\x99\xAA"
              "bc");
}
