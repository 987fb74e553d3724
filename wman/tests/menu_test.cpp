// Menus: wmdemo runs wChoice in a tmux pane, the test types the keys and reads the screen and the
// log; the end of input through a pty whose standard input is gone.
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/pty.h"
#include "tests/support/sandbox.h"
#include "tests/support/tmux.h"
#include "tests/support/values.h"
#include "wman/menu.h"
#include "wman/term.h"
#include "wman/tests/hangup.h"
#include "wman/tests/screen.h"

using namespace ovrin;
using namespace wmtest;

namespace {

// tmux key names (Escape, PageDown ...) or literal text.
void key(Tmux& tmux, const std::string& name) { tmux.Run({"send-keys", "-t", "t", name}); }

// Starts the steps and waits until the pane shows text.
void start(Tmux& tmux, const std::string& steps, const std::string& shown) {
    ASSERT_TRUE(tmux.Start(demo(steps + " mark:drawn sleep:100000", "screen-256color"), 80, 25));
    ASSERT_TRUE(tmux.WaitForScreen(shown));
}

// Window 3: text at column 9, row 4, 20 x 5; white on cyan, reverse white on blue.
const std::string kMenu3 = "init:3 wopen:3,10,5,20,5 wselect:3,1 ";

}  // namespace

TEST(Menus, HotLettersChooseAtOnce) {
    Tmux tmux;
    start(tmux,
          kMenu3 + "'wchoice:3,0,3,1/1/1,Open|Save|Quit' mark:one 'wchoice:3,0,3,1/1/1,Open|Save|Quit' mark:two "
                   "'wchoice:3,0,3,1/1/1,Open|Save|Quit'",
          "Quit");
    Screen s = capture(tmux);
    EXPECT_EQ(cells(s, 4, 9, 6), " Open ");
    EXPECT_EQ(at(s, 4, 10).bg, 4);  // the current item in reverse: white on blue
    EXPECT_EQ(at(s, 5, 10).bg, 6);
    EXPECT_NE(at(s, 5, 10).fg, 7);  // the hot letter in its own colour
    EXPECT_EQ(at(s, 5, 11).fg, 7);
    key(tmux, "q");
    ASSERT_TRUE(ovtest::WaitForFileText(kLog, "mark=one"));
    // From item 2, S is found again from the top.
    key(tmux, "Down");
    key(tmux, "Down");
    key(tmux, "S");
    ASSERT_TRUE(ovtest::WaitForFileText(kLog, "mark=two"));
    key(tmux, "Escape");
    ASSERT_TRUE(ovtest::WaitForFileText(kLog, "mark=drawn"));
    auto r = logAll("wchoice");
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0], "2");
    EXPECT_EQ(r[1], "1");
    EXPECT_EQ(r[2], "-1");
    EXPECT_EQ(logAll("wchoiceselect").back(), "-1");
}

// Arrows in the normal form (ESC [ B), typed before the program switched the terminal to its
// keypad form or sent by a terminal that ignores the switch, move the choice as those of the
// keypad form (ESC O B) do.
TEST(Menus, ArrowsInEitherFormMoveTheChoice) {
    Tmux tmux;
    const std::string menu = "'wchoice:3,0,3,-,Open|Save|Quit'";
    start(tmux, kMenu3 + menu + " mark:one " + menu, "Quit");
    auto literal = [&](const std::string& bytes) { tmux.Run({"send-keys", "-t", "t", "-l", bytes}); };
    literal("\033[B");
    literal("\033[B");
    key(tmux, "Enter");
    ASSERT_TRUE(ovtest::WaitForFileText(kLog, "mark=one"));
    literal("\033OB");
    literal("\033[B");
    literal("\033[A");
    key(tmux, "Enter");
    ASSERT_TRUE(ovtest::WaitForFileText(kLog, "mark=drawn"));
    auto r = logAll("wchoice");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], "2");
    EXPECT_EQ(r[1], "1");
}

TEST(Menus, PagesOfALongList) {
    // Window 5: text at column 9, row 2, 20 x 5; black on cyan, reverse white on blue.
    Tmux tmux;
    start(tmux, "init:3 wopen:5,10,3,20,5 wselect:5,1 'wchoice:5,0,20,-,'", "Item 04");
    key(tmux, "PageDown");
    ASSERT_TRUE(tmux.WaitForScreen("Item 09"));
    Screen s = capture(tmux);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(cells(s, 2 + i, 9, 8), " Item 0" + std::to_string(5 + i)) << i;
    EXPECT_EQ(at(s, 2, 12).bg, 4);  // item 5 current
    EXPECT_EQ(at(s, 3, 12).bg, 6);
    // The scroll bar stands on the right frame line.
    EXPECT_EQ(at(s, 2, 29).ch, U'\u2191');
    EXPECT_EQ(at(s, 6, 29).ch, U'\u2193');
    key(tmux, "End");
    key(tmux, "Up");
    ASSERT_TRUE(tmux.WaitForScreen("Item 15"));
    key(tmux, "PageDown");
    key(tmux, "Enter");
    ASSERT_TRUE(ovtest::WaitForFileText(kLog, "mark=drawn"));
    s = capture(tmux);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(cells(s, 2 + i, 9, 8), " Item " + std::to_string(15 + i)) << i;
    EXPECT_EQ(at(s, 6, 12).bg, 4);  // item 19 current
    EXPECT_EQ(logValues()["wchoice"], "19");
}

TEST(Menus, ItemsLongerThanTheWindowAndOddHotPositions) {
    Tmux tmux;
    start(tmux,
          kMenu3 + "'wchoice:3,0,3,-4/40/3,Open|Save|AVeryLongItemThatGoesOnAndOn' mark:one "
                   "'wchoice:3,0,3,-4/40/3,Open|Save|AVeryLongItemThatGoesOnAndOn'",
          "AVery");
    Screen s = capture(tmux);
    EXPECT_EQ(cells(s, 6, 9, 20), " AVeryLongItemThatGo");
    EXPECT_EQ(at(s, 6, 29).ch, U'\u2551');  // the frame stays
    // Item 2's hot letter is its third character, e: it is chosen; the blank hot letters of the
    // first two are found by a space.
    key(tmux, "e");
    ASSERT_TRUE(ovtest::WaitForFileText(kLog, "mark=one"));
    key(tmux, " ");
    ASSERT_TRUE(ovtest::WaitForFileText(kLog, "mark=drawn"));
    auto r = logAll("wchoice");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], "2");
    EXPECT_EQ(r[1], "0");
}

// The line typed after a menu is the line read, whether the item was chosen by its letter or
// by Enter: the menu leaves no key state behind for the next input.
TEST(Menus, TheLineAfterAMenuIsTheLineTyped) {
    struct Case {
        const char* menu;  // the steps up to the menu
        const char* keys;  // the keys that choose (tmux names, one word each)
        const char* want;  // the item chosen
    };
    const Case cases[] = {
        {"'wchoice:3,0,3,1/1/1,Open|Save|Quit'", "Down s", "1"},
        {"'wchoice:3,0,3,1/1/1,Open|Save|Quit'", "Down Enter", "1"},
        {"'wchoice:3,0,3,1/1/1,Open|Save|Quit'", "Q", "2"},
        {"wopen:4,40,5,20,3 wselect:4,1 wselect:3,1 'wchoice:3,4,3,1/1/1,Open|Save|Quit'", "s", "1"},
        {"'wchoice:3,0,20,-,'", "End i", "19"},
        // Without hot positions an item's hot letter is its first letter: a user who chooses the
        // customer item with c goes on to type the customer number, which must not land in the
        // menu.
        {"'wchoice:3,0,4,-,Customer edit|Order entry|Print report|Quit'", "c", "0"},
        {"'wchoice:3,0,4,-,Customer edit|Order entry|Print report|Quit'", "p", "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.menu) + " / " + c.keys);
        Tmux tmux;
        start(tmux, kMenu3 + c.menu + " mark:chosen input:20 input:20", "");
        ASSERT_TRUE(ovtest::WaitForFileText(kLog, "wselect="));
        std::string keys = c.keys;
        for (size_t at = 0; at < keys.size();) {
            size_t end = keys.find(' ', at);
            if (end == std::string::npos) end = keys.size();
            key(tmux, keys.substr(at, end - at));
            at = end + 1;
        }
        ASSERT_TRUE(ovtest::WaitForFileText(kLog, "mark=chosen"));
        key(tmux, "first");
        key(tmux, "Enter");
        ASSERT_TRUE(ovtest::WaitForFileText(kLog, "input="));
        key(tmux, "second");
        key(tmux, "Enter");
        ASSERT_TRUE(ovtest::WaitForFileText(kLog, "mark=drawn"));
        EXPECT_EQ(logValues()["wchoice"], c.want);
        auto lines = logAll("input");
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "first");
        EXPECT_EQ(lines[1], "second");
    }
}

TEST(Menus, WrongWindowsAndEmptyListsNeedNoKeys) {
    Tmux tmux;
    start(tmux,
          kMenu3 + "'wchoice:0,0,3,-,A|B|C' 'wchoice:7,0,3,-,A|B|C' 'wchoice:300,0,3,-,A|B|C' "
                   "'wchoice:-1,0,3,-,A' 'wchoice:3,0,0,-,' 'wchoice:3,0,-5,-,'",
          "");
    ASSERT_TRUE(ovtest::WaitForFileText(kLog, "mark=drawn"));
    auto r = logAll("wchoice");
    ASSERT_EQ(r.size(), 6u);
    const char* want[] = {"-1", "-2", "6", "6", "-1", "-1"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(r[size_t(i)], want[i]) << i;
}

TEST(Menus, HelpWindowShowsTheCurrentItemsHelp) {
    Tmux tmux;
    start(tmux, kMenu3 + "wopen:4,40,5,20,3 wselect:4,1 wselect:3,1 menupage:3,4,0,0,3,5 mark:first "
                         "menupage:3,4,0,2,3,5",
          "help 2");
    ASSERT_TRUE(ovtest::WaitForFileText(kLog, "mark=drawn"));
    Screen s = capture(tmux);
    EXPECT_EQ(cells(s, 4, 39, 20), "help 2              ");
    EXPECT_EQ(cells(s, 5, 39, 6), "      ");
    EXPECT_EQ(cells(s, 4, 9, 6), "item 0");
    EXPECT_EQ(cells(s, 6, 9, 6), "item 2");
    EXPECT_EQ(at(s, 6, 9).bg, 4);
    EXPECT_EQ(at(s, 4, 9).bg, 6);
    EXPECT_EQ(logValues()["menupage"], "0");
}

TEST(Menus, TheMenuEndsWhenInputHasEnded) {
    // Standard input gone from the start, and a terminal that hangs up under the menu.
    for (bool hangUp : {false, true}) {
        const std::string path = "/tmp/menu.report";
        ovtest::PtyChild child;
        ASSERT_TRUE(StartWindowChild(child, path, hangUp, [] {
            const char* items[] = {"Open", "Save", "Quit"};
            int r = wChoice(3, 3, items, 0, nullptr, 0, nullptr, nullptr, nullptr);
            return "wchoice=" + std::to_string(r) + "\nselect=" + std::to_string(wChoiceSelect()) + "\n";
        }));
        if (hangUp) {
            ASSERT_TRUE(child.WaitFor("Q"));
            child.CloseMaster();
        }
        int st = child.Finish();
        ASSERT_TRUE(WIFEXITED(st)) << st;
        EXPECT_EQ(WEXITSTATUS(st), 0) << hangUp;
        auto v = ovtest::Values(ovtest::ReadFile(path));
        EXPECT_EQ(v["wchoice"], "-1") << hangUp;
        EXPECT_EQ(v["select"], "-1") << hangUp;
    }
}
