// The WINDOW statements in translated programs of both builds, under OPTION BASE 0 (windows0) and
// 1 (windows1): on the curses screen in a tmux pane of 80 x 25, read back cell by cell with its
// colours, and with standard output not a terminal, where no window manager runs.
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "basic/tests/kit/runner.h"
#include "tests/support/sandbox.h"
#include "tests/support/tmux.h"
#include "tests/support/values.h"
#include "wman/tests/screen.h"

namespace {

using namespace wmtest;

const char* const kWinLog = "/tmp/kitwin.log";

class WindowPrograms : public ::testing::TestWithParam<std::tuple<std::string, int>> {
protected:
    void SetUp() override {
        ovtest::RequireSandbox();
        ovtest::RemoveTree(kWinLog);
    }
    const std::string& build() const { return std::get<0>(GetParam()); }
    int base() const { return std::get<1>(GetParam()); }
    std::string program() const { return "windows" + std::to_string(base()); }
    std::string command(const std::string& scenario) const {
        return "env TERM=xterm-256color LC_ALL=C.UTF-8 " +
               ovtest::ShellQuote(kit::ProgramPath(program(), build())) + " " + scenario +
               "; echo EXIT=$?; sleep 100000";
    }
    std::map<std::string, std::string> values() const { return ovtest::Values(ovtest::ReadFile(kWinLog)); }
    bool waitFor(const std::string& mark) { return ovtest::WaitForFileText(kWinLog, "mark=" + mark, 120000); }
    // Per base: BASE 0's text, or BASE 1's when it differs.
    const char* pick(const char* base0, const char* base1) const { return base() == 1 && base1 ? base1 : base0; }
};

}  // namespace

TEST_P(WindowPrograms, OpenFrameTitleColourCopyTakeMove) {
    Tmux tmux;
    ASSERT_TRUE(tmux.Start(command("DRAW")));
    ASSERT_TRUE(waitFor("drawn")) << ovtest::ReadFile(kWinLog) << tmux.Capture();
    Screen s = capture(tmux);
    auto v = values();
    EXPECT_EQ(v["open"], "1");
    // Column 10, row 5 reads 9, 4 (0-based); the cursor at the top left reads 1, 1. Under BASE 1
    // the array has no index 0 for the first value.
    EXPECT_EQ(v["status"], pick("9,4,20,6,1,1", "ERR 29"));
    EXPECT_EQ(v["attributes"], pick("cut", "ERR 29"));
    EXPECT_EQ(v["moved"], pick("50,12", "ERR 29"));
    EXPECT_EQ(v["title"], "Hello");
    EXPECT_EQ(v["locate"], "6,0");
    EXPECT_EQ(v["get0"], "");
    EXPECT_EQ(v["getneg"], "");
    EXPECT_EQ(v["selected"], "2");

    // Window 1: text area at row 4, column 9, 20 x 6, a double frame in white on red (0x47) and
    // the title in red on cyan (0x34); "Ins" taken away.
    EXPECT_EQ(at(s, 3, 8).ch, U'\u2554');
    EXPECT_EQ(at(s, 10, 29).ch, U'\u255D');
    EXPECT_EQ(at(s, 3, 8).fg, 7);
    EXPECT_EQ(at(s, 3, 8).bg, 1);
    int title = 0;
    for (int c = 9; c < 29; ++c)
        if (cells(s, 3, c, 5) == "Hello") title = c;
    ASSERT_GT(title, 0) << tmux.Capture();
    EXPECT_EQ(at(s, 3, title).fg, 1);
    EXPECT_EQ(at(s, 3, title).bg, 6);
    EXPECT_EQ(cells(s, 4, 9, 6), "   ide");
    // Window 2, moved to column 50, row 12 (0-based): black on green, its own text, the copy of
    // "Inside" on its row 3 and the taken "Ins" at its column 10, row 4.
    EXPECT_EQ(cells(s, 12, 50, 6), "Second");
    EXPECT_EQ(at(s, 12, 50).fg, 0);
    EXPECT_EQ(at(s, 12, 50).bg, 2);
    EXPECT_EQ(cells(s, 14, 50, 6), "Inside");
    EXPECT_EQ(cells(s, 15, 59, 3), "Ins");
    EXPECT_EQ(at(s, 11, 49).ch, U'\u2554');

    tmux.SendKeys("x");
    ASSERT_TRUE(waitFor("end")) << ovtest::ReadFile(kWinLog);
    ASSERT_TRUE(tmux.WaitForScreen("EXIT=0", 120000)) << tmux.Capture();
    v = values();
    EXPECT_EQ(v["nulltitle"], "[]");
    EXPECT_EQ(v["emptytitle"], "[]");
    EXPECT_EQ(v["closedstatus"], pick("0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0", "ERR 29"));
    // A closed window, window 0, an open one.
    EXPECT_EQ(v["getstat"], "0,-1,-1");
    EXPECT_EQ(v["finished"], "0");
    EXPECT_EQ(v["cut2345"], pick("same", "ERR 29"));
    EXPECT_EQ(v["cleared"], "[    ]");
    // Update mode 4 while removed, still open.
    EXPECT_EQ(v["removed"], pick("4,-1", "ERR 29"));
    EXPECT_EQ(v["frameless"], "[kept]");
}

TEST_P(WindowPrograms, ErrorsReachTheProgramAsTheirNumbers) {
    Tmux tmux;
    ASSERT_TRUE(tmux.Start(command("ERRORS")));
    ASSERT_TRUE(waitFor("end")) << ovtest::ReadFile(kWinLog) << tmux.Capture();
    auto v = values();
    struct Case {
        const char* key;
        const char* base0;
        const char* base1;
    };
    const Case cases[] = {
        {"select7", "52", nullptr},
        {"open300", "57", nullptr},
        // The explicit-number form never opens a window the layer picks.
        {"openneg", "57", nullptr},
        // The status line is the layer's to open.
        {"open251", "0", nullptr},
        {"open1000", "57", nullptr},
        {"selectneg", "57", nullptr},
        {"close251", "57", nullptr},
        {"close1000", "57", nullptr},
        {"frame0", "57", nullptr},
        // Index 11 of a 16-bit array of bound 10; index 0 under BASE 1.
        {"status10", "29", nullptr},
        {"status23", "0", "29"},
        {"windows", "-1,0", nullptr},
        {"onerror", "52,40", nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(v[c.key], pick(c.base0, c.base1)) << c.key;
    EXPECT_TRUE(tmux.WaitForScreen("EXIT=0", 120000)) << tmux.Capture();
}

TEST_P(WindowPrograms, EditedLinesComeBackFromIndexOne) {
    Tmux tmux;
    ASSERT_TRUE(tmux.Start(command("EDIT")));
    // Escape ends the editor with the text as it was, wrapped to the window's 20 columns.
    for (const char* mark : {"edit1", "edit2", "edit3"}) {
        ASSERT_TRUE(waitFor(mark)) << ovtest::ReadFile(kWinLog) << tmux.Capture();
        // The editor shows its text before it reads a key.
        ASSERT_TRUE(tmux.WaitForScreen(std::string(mark) == "edit1" ? "three" : "ffffffffff", 120000)) << tmux.Capture();
        tmux.Run({"send-keys", "-t", "t", "Escape"});
    }
    ASSERT_TRUE(waitFor("end")) << ovtest::ReadFile(kWinLog) << tmux.Capture();
    auto v = values();
    // Ten elements stay ten; BASE 1 edits the list's elements 1 to 4, the array's 2 to 5.
    EXPECT_EQ(v["four"], pick("10:one|two|three|four||||||", "10:two|three|four|old||||||"));
    if (base() == 0) {
        EXPECT_EQ(v["zero"], "zero");
    }
    EXPECT_EQ(v["grown"],
              pick("14:aaaaaaaaaa|bbbbbbbbbb|cccccccccc|dddddddddd|eeeeeeeeee|ffffffffff|gggggggggg|hhhhhhhhhh|line5|"
                   "line6|line7|line8|line9|line10",
                   "12:cccccccccc|dddddddddd|eeeeeeeeee|ffffffffff|gggggggggg|hhhhhhhhhh|line5|line6|line7|line8|"
                   "line9|line10"));
    EXPECT_EQ(v["beyond"], pick("14", "12"));
    EXPECT_TRUE(tmux.WaitForScreen("EXIT=0", 120000)) << tmux.Capture();
}

TEST_P(WindowPrograms, UntrappedErrorEndsTheProgramAfterAKey) {
    Tmux tmux;
    ASSERT_TRUE(tmux.Start(command("FATAL")));
    ASSERT_TRUE(tmux.WaitForScreen("Error 52 Window is not opened in windows.b:main, line 60:6", 120000))
        << tmux.Capture();
    tmux.SendKeys("x");
    EXPECT_TRUE(tmux.WaitForScreen("EXIT=253", 120000)) << tmux.Capture();
}

TEST_P(WindowPrograms, WithoutAWindowManager) {
    kit::Options o;
    o.args = {"inactive"};
    auto r = kit::RunProgram(program(), build(), o);
    EXPECT_EQ(r.code(), 253) << r.out << r.err;
    std::string status = base() == 0 ? "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0" : "ERR 29";
    // The automatic numbers leave their variables; the explicit open does nothing and succeeds.
    EXPECT_EQ(r.out, "auto=5,6\r\nstatus=" + status +
                         "\r\ngetstat=0,0\r\nselect=53\r\n\r\nError 53 This console does not support windowing in "
                         "windows.b:main, line 50:5\r\n");
}

// At a terminal whose type has no description, curses cannot start: the report names the type,
// which is what the user must set right.
TEST_P(WindowPrograms, AnUnknownTerminalTypeIsNamed) {
    Tmux tmux;
    ASSERT_TRUE(tmux.Start("env TERM=xterm-nosuch LC_ALL=C.UTF-8 " +
                               ovtest::ShellQuote(kit::ProgramPath(program(), build())) +
                               " inactive; echo EXIT=$?; sleep 100000",
                           200, 25));
    EXPECT_TRUE(tmux.WaitForScreen("EXIT=253", 120000)) << tmux.Capture();
    EXPECT_TRUE(tmux.WaitForScreen("Error 53 This console does not support windowing (TERM=xterm-nosuch: no usable "
                                   "terminfo entry) in windows.b:main, line 50:5",
                                   1000))
        << tmux.Capture();
}

// The statements on the remote terminal service (the panelhub test peer, its screen a pane of
// its own). Once the window is drawn, the service answers WindowSelect's request ('l') as its
// script says: with the window code 22, which reaches the error handler unchanged (no BASIC
// number: the report on the service's screen, a key, 253); or by dropping the connection, which
// ends the program with code 1047 and 253 instead of an exception out of the statement, its
// report on the terminal it started from (no key waited for: none can come), that terminal
// echoing again.
TEST_P(WindowPrograms, RemoteServiceAnswersAndFailures) {
    struct Case {
        const char* script;
        const char* code;
        const char* report;  // on the service's screen; null: none to see
        const char* local;   // on the terminal the program started from; null: none
    };
    const Case cases[] = {
        {"l answer 4530300016000000\n", "22", "Linux error 22", nullptr},
        {"l close 0\n", "1047", nullptr,
         "Ovrin error 1047: Can't connect to panelhub display service  in windows.b:main,"},
    };
    const char* const hubLog = "/tmp/kitwinhub.log";
    const char* const script = "/tmp/kitwinhub.script";
    ovtest::WriteAccountFile("[sales]\nb_uid = 100\n");
    ovtest::MakeDirs("/home/sales");
    for (const Case& c : cases) {
        ovtest::RemoveTree(hubLog);
        ovtest::RemoveTree(kWinLog);
        ovtest::RemoveTree("/tmp/kitwin.go");
        ovtest::WriteFile(script, "");
        Tmux hub, client;
        ASSERT_TRUE(hub.Start("env LC_ALL=C.UTF-8 TERM=xterm-256color " +
                              ovtest::ShellQuote(ovtest::ProgramDir() + "peer_panelhub") + " " + hubLog + " " + script));
        ASSERT_TRUE(ovtest::WaitForFileText(hubLog, "ready", 120000));
        ASSERT_TRUE(client.Start("env -u __ovwmsocket__ -u b_leader b_account=sales b_panelhub=1 b_ovwm=1 "
                                 "b_tty=/dev/pts/77 " +
                                 command("REMOTE")));
        ASSERT_TRUE(waitFor("drawn")) << ovtest::ReadFile(kWinLog) << client.Capture();
        EXPECT_TRUE(hub.WaitForScreen("Remote", 120000)) << hub.Capture();
        EXPECT_TRUE(hub.WaitForScreen("Served", 120000)) << hub.Capture();
        auto v = values();
        EXPECT_EQ(v["open"], "1");
        EXPECT_EQ(v["getstat"], "-1");

        ovtest::WriteFile(script, c.script);
        ovtest::WriteFile("/tmp/kitwin.go", "");
        if (c.report) {
            EXPECT_TRUE(hub.WaitForScreen(c.report, 120000)) << hub.Capture();
            hub.SendKeys("x");
        }
        ASSERT_TRUE(client.WaitForScreen("EXIT=253", 120000)) << c.code << client.Capture() << ovtest::ReadFile(kWinLog);
        if (c.local) {
            // The report, wider than the pane, goes on at the next row.
            std::string shown = client.Capture();
            EXPECT_NE(shown.find(c.local + std::string("\nline 70:7\n")), std::string::npos) << shown;
        }
        v = values();
        EXPECT_EQ(v["code"], c.code);
        EXPECT_EQ(v.count("after"), 0u);
        client.SendKeys("typed");
        EXPECT_TRUE(client.WaitForScreen("typed", 120000)) << client.Capture();
    }
}

INSTANTIATE_TEST_SUITE_P(BuildsAndBases, WindowPrograms,
                         ::testing::Combine(::testing::Values(std::string("bcd"), std::string("ieee")),
                                            ::testing::Values(0, 1)),
                         [](const auto& info) {
                             return std::get<0>(info.param) + "_base" + std::to_string(std::get<1>(info.param));
                         });
