// The terminal layer seen on a real terminal: tmux panes, read back with capture-pane.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"
#include "tests/support/tmux.h"
#include "tests/support/values.h"

using ovtest::ShellQuote;
using ovtest::Tmux;

namespace {

const char* const kLog = "/tmp/screen.log";

// The driver's command line in the pane, with its log in kLog.
std::string demo(const std::string& env, const std::string& steps) {
    // Both tests wait for texts in this log, so one left by an earlier run or back end would end
    // the wait before the new program had written anything.
    ovtest::RemoveTree(kLog);
    return "env " + env + " " + ShellQuote(ovtest::ProgramDir() + "wmdemo") + " --log " + kLog + " " + steps;
}

std::map<std::string, std::string> logValues() { return ovtest::Values(ovtest::ReadFile(kLog)); }

}  // namespace

TEST(Screen, PlainStreamShowsCarriageReturnAsNewLineAndTheSystemsCharacters) {
    Tmux tmux;
    ASSERT_TRUE(tmux.Start(demo("LC_ALL=C.UTF-8 TERM=screen",
                                "init:1 'write:AB\\rC' 'write:\\r\\xC1|' tab 'write:T|' line page mark:end"),
                           80, 25));
    ASSERT_TRUE(ovtest::WaitForFileText(kLog, "done=1"));
    // The log and the pane fill separately: the driver may be done before tmux has drawn its last
    // output, so the screen is awaited as well.
    ASSERT_TRUE(tmux.WaitForScreen("T|"));
    auto lines = tmux.Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "AB");
    EXPECT_EQ(lines[1], "C");
    // The byte \xC1 shows as one character and | as the second, which leaves six blanks up to that
    // column.
    EXPECT_EQ(lines[2], "\xC3\xA4|      T|");  // the TAB moves to column 8
    auto v = logValues();
    EXPECT_EQ(v["line"], "80");
    EXPECT_EQ(v["page"], "25");
}

TEST(Screen, SizeFollowsTheWindow) {
    for (const char* backend : {"1", "2"}) {
        Tmux tmux;
        ASSERT_TRUE(tmux.Start(demo("LC_ALL=C.UTF-8 TERM=screen",
                                    std::string("init:") + backend + " mark:ready waitsize:100,30 exit"),
                               80, 25));
        ASSERT_TRUE(ovtest::WaitForFileText(kLog, "mark=ready"));
        // The window grows only after the mark is in the log, so the start at 80x25 is over and
        // the new size has to reach a running program.
        ASSERT_TRUE(tmux.Resize(100, 30));
        ASSERT_TRUE(ovtest::WaitForFileText(kLog, "done=1"));
        auto v = logValues();
        EXPECT_EQ(v["line"], "100") << backend;
        EXPECT_EQ(v["page"], "30") << backend;
    }
}
