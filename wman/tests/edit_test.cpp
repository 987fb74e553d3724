// The text editor: wmdemo runs wEdit in a tmux pane, the test types the keys and reads the
// screen and the edited lines from the log; the end of input through a pty that hangs up.
#include <poll.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/pty.h"
#include "tests/support/sandbox.h"
#include "tests/support/tmux.h"
#include "tests/support/values.h"
#include "wman/edit.h"
#include "wman/term.h"
#include "wman/tests/hangup.h"
#include "wman/tests/screen.h"

using namespace ovrin;
using namespace wmtest;

namespace {

// Window 3: text area at column 9, row 4 of the screen, 20 x 5.
const std::string kWindow = "init:3 wopen:3,10,5,20,5 wselect:3,1 ";
// Both are zero-based, one less than the 10,5 given to wopen, so they index captured cells and
// compare directly with tmux's cursor_x and cursor_y.
constexpr int kLeft = 9;
constexpr int kTop = 4;

// Runs one editor step, types the keys (tmux key names or literal text) once it waits for them,
// and gives back the log values of the key asked for.
std::vector<std::string> edit(Tmux& tmux, const std::string& step, const std::vector<std::string>& keys,
                              const std::string& key = "wedline", const std::string& setup = kWindow) {
    // The single quotes keep the blanks and | of the step from the shell, so a step must not hold
    // a single quote itself. The checks are EXPECT because ASSERT can only be used in a function
    // that returns void.
    EXPECT_TRUE(tmux.Start(demo(setup + "mark:ready '" + step + "' mark:drawn sleep:100000", "screen-256color"), 80, 25));
    // This mark is logged before the step runs: it shows that the window is set up, not that the
    // editor is already reading.
    EXPECT_TRUE(ovtest::WaitForFileText(kLog, "mark=ready"));
    // No keys means a step that must return by itself.
    if (!keys.empty()) {
        std::vector<std::string> args = {"send-keys", "-t", "t"};
        args.insert(args.end(), keys.begin(), keys.end());
        tmux.Run(args);
    }
    // The second mark is logged only after the step has returned. Keys sent to a running editor
    // must therefore end with one that leaves it, such as C-f or Escape, or this wait fails.
    EXPECT_TRUE(ovtest::WaitForFileText(kLog, "mark=drawn"));
    return logAll(key);
}

using Lines = std::vector<std::string>;

// A step reads wedit:window,n,mode,elements, where mode 0 inserts and 1 overwrites, and the
// elements are separated by | and counted from 0. The string in what is printed when the case
// fails.
struct Case {
    const char* what;
    std::string step;
    Lines keys;
    Lines want;
};

// Each case gets its own Tmux, so no screen or editor state carries over, and a failed case does
// not stop those after it.
void runCases(const std::vector<Case>& cases, const std::string& key = "wedline") {
    for (const Case& c : cases) {
        Tmux tmux;
        EXPECT_EQ(edit(tmux, c.step, c.keys, key), c.want) << c.what;
    }
}

// The cursor as tmux shows it, once it has come to want (or after two minutes).
std::string cursorAt(Tmux& tmux, const std::string& want) {
    std::string at;
    // With no descriptors poll is a plain sleep of 100 ms. When the tries run out the last
    // position read is returned, so the caller's comparison prints where the cursor really was.
    for (int i = 0; i < 1200 && (at = tmux.Display("#{cursor_x},#{cursor_y}")) != want; ++i) ::poll(nullptr, 0, 100);
    return at;
}

// The first two fill the 20 columns of the text area exactly; y25 is five longer.
const std::string a20(20, 'a');
const std::string x20(20, 'x');
const std::string y25(25, 'y');

}  // namespace

// The text is taken from elements 1 to n but written back from element 0, so zero|one|two comes
// back as one, two. In the last case the text before the final blank has 18 characters and eeee
// would end in column 23, so it moves to the next element.
TEST(Editor, JoinsTheLinesAndSplitsTheEditedText) {
    runCases({
        {"n beyond the vector: elements 1 and 2, back from element 0", "wedit:3,5,0,zero|one|two", {"C-f"},
         {"one", "two"}},
        {"empty lines before the text add nothing", "wedit:3,3,0,x||a|b", {"C-f"}, {"a", "b"}},
        {"trailing blanks and line feeds are trimmed", "wedit:3,3,0,x|a|b  \\t|\\n", {"C-f"}, {"a", "b"}},
        {"a line without blanks of width + 5 gives that line and an empty one", "wedit:3,2,0,-|" + y25 + "|", {"C-f"},
         {y25, ""}},
        {"a full line is cut at its last blank", "wedit:3,2,0,-|aaaa bbbb cccc ddd eeee|", {"C-f"},
         {"aaaa bbbb cccc ddd", "eeee"}},
    });
}

TEST(Editor, ShowsTheTextWrappedInTheWindow) {
    // The screen has to be read while the editor is still open, so this test starts wmdemo itself
    // and sends C-f only after the checks.
    Tmux tmux;
    // Element 0 is not shown; the long line wraps at its last blank within the width.
    ASSERT_TRUE(tmux.Start(
        demo(kWindow + "'wedit:3,3,0,zero|one two three four five|x|' mark:drawn sleep:100000", "screen-256color"),
        80, 25));
    ASSERT_TRUE(tmux.WaitForScreen("five"));
    Screen s = capture(tmux);
    // These words take 18 columns and " five" would need 23, so the row ends in two blanks.
    EXPECT_EQ(cells(s, kTop, kLeft, 20), "one two three four  ");
    EXPECT_EQ(cells(s, kTop + 1, kLeft, 20), "five                ");
    EXPECT_EQ(cells(s, kTop + 2, kLeft, 20), "x                   ");
    EXPECT_EQ(cells(s, kTop + 3, kLeft, 20), std::string(20, ' '));
    EXPECT_EQ(cursorAt(tmux, "9,4"), "9,4");
    tmux.Run({"send-keys", "-t", "t", "C-f"});
    ASSERT_TRUE(ovtest::WaitForFileText(kLog, "mark=drawn"));
    // The wrapped line comes back as two elements, split just where the screen showed it.
    EXPECT_EQ(logAll("wedline"), (Lines{"one two three four", "five", "x"}));
}

// Control keys are named by their code: C-a is 1, C-e 5, C-g 7, C-n 14 and C-s 19; IC and DC are
// tmux's insert and delete keys. In the column case End stands at 6, Down is held to 2 at the end
// of xy, Z moves it to 3, and Up keeps 3, so W lands between c and d.
TEST(Editor, KeyTable) {
    runCases({
        {"overwrite replaces the character at the cursor", "wedit:3,1,1,-|abd", {"Right", "X", "C-f"}, {"aXd"}},
        {"insert puts it before", "wedit:3,1,0,-|abd", {"Right", "X", "C-f"}, {"aXbd"}},
        {"the insert key switches to overwrite", "wedit:3,1,0,-|abd", {"IC", "Right", "X", "C-f"}, {"aXd"}},
        {"overwrite before a line feed inserts", "wedit:3,2,1,-|ab|cd", {"Right", "X", "C-f"}, {"aXb", "cd"}},
        {"overwrite at the end appends", "wedit:3,1,1,-|ab", {"End", "X", "C-f"}, {"abX"}},
        {"backspace, home and delete", "wedit:3,1,0,-|abcd", {"End", "BSpace", "Home", "DC", "C-f"}, {"bc"}},
        {"left stops at the start", "wedit:3,1,0,-|ab", {"Left", "Left", "X", "C-f"}, {"Xab"}},
        {"key 14 on the only line empties it", "wedit:3,1,0,-|hello world", {"C-n", "C-f"}, {""}},
        {"key 14 empties a line, again removes its break", "wedit:3,3,0,-|one|two|three", {"Down", "C-n", "C-f"},
         {"one", "", "three"}},
        {"key 14 twice", "wedit:3,3,0,-|one|two|three", {"Down", "C-n", "C-n", "C-f"}, {"one", "three"}},
        {"return splits while the last line is free", "wedit:3,2,0,-|abcd|", {"Right", "Enter", "Enter", "C-f"},
         {"a", "bcd"}},
        {"up and down keep the column within the line", "wedit:3,2,0,-|abcdef|xy",
         {"End", "Down", "Z", "Up", "W", "C-f"}, {"abcWdef", "xyZ"}},
        {"key 5 goes to the end, key 7 to the top", "wedit:3,2,0,-|one|two", {"C-e", "Z", "C-g", "A", "C-f"},
         {"Aone", "twoZ"}},
        {"escape gives back the text of entry", "wedit:3,2,0,-|one|two", {"X", "Y", "Escape"}, {"one", "two"}},
        {"escape gives back the text of the last key 19", "wedit:3,2,0,-|one|two", {"X", "C-s", "Y", "Escape"},
         {"Xone", "two"}},
        {"key 1 goes back to the restore point", "wedit:3,2,0,-|one|two", {"X", "C-a", "Y", "C-f"},
         {"Yone", "two"}},
        {"home on the empty line after a full last line stays at the end", "wedit:3,2,0,-|" + x20 + "|",
         {"C-e", "Home", "Q", "C-f"}, {x20 + "Q", ""}},
        {"codes that mean nothing are ignored", "wedit:3,1,0,-|ab", {"F1", "C-b", "C-d", "C-f"}, {"ab"}},
    });
}

// The limit of n lines holds while typing, not for the split at the end. In the second case X
// would fill the first line's 20 columns and push dddd down, so it is undone. Y makes the last
// line exactly 20 long and is kept, Z is not. That full line is then cut at its last blank, giving
// three elements for n = 2.
TEST(Editor, TheTextNeverOutgrowsTheEditor) {
    runCases({
        {"typing past the last line's width is refused", "wedit:3,1,0,x|", {x20 + "xxxxx", "C-f"}, {x20, ""}},
        {"a keystroke that pushes a word off the last line is undone",
         "wedit:3,2,0,-|aaaa bbbb cccc dddd|eeee ffff gggg hhhh", {"X", "Down", "End", "Y", "Z", "C-f"},
         {"aaaa bbbb cccc dddd", "eeee ffff gggg", "hhhhY"}},
        {"more hard lines than editor lines: cut after the n-th", "wedit:3,1,0,-|a\\nb\\nc", {"C-f"}, {"a"}},
        {"escape still gives back the whole text of entry", "wedit:3,1,0,-|a\\nb\\nc", {"X", "Escape"},
         {"a", "b", "c"}},
        {"a text of entry too long for the lines is cut where the last line ends",
         "wedit:3,1,0,-|one two three four five six", {"C-f"}, {"one two three four"}},
        {"key 1 back to an over-long text is refused", "wedit:3,1,0,-|a\\nb", {"X", "C-a", "C-f"}, {"Xa"}},
    });
}

TEST(Editor, ScrollsTheLinesBeyondTheWindow) {
    Tmux tmux;
    ASSERT_TRUE(tmux.Start(demo(kWindow + "mark:ready 'wedit:3,8,0,-|l1|l2|l3|l4|l5|l6|l7|l8' mark:drawn sleep:100000",
                                "screen-256color"),
                           80, 25));
    ASSERT_TRUE(tmux.WaitForScreen("l5"));
    // Six steps down from l1 reach l7. Only five rows are visible, so the window has to scroll by
    // two.
    tmux.Run({"send-keys", "-t", "t", "Down", "Down", "Down", "Down", "Down", "Down", "Z"});
    ASSERT_TRUE(tmux.WaitForScreen("Zl7"));
    Screen s = capture(tmux);
    const char* rows[] = {"l3", "l4", "l5", "l6", "Zl7"};
    // The expected text is padded to four cells, so characters left over from a longer row would
    // show up.
    for (int r = 0; r < 5; ++r) EXPECT_EQ(cells(s, kTop + r, kLeft, 4), std::string(rows[r]) + std::string(4 - std::strlen(rows[r]), ' ')) << r;
    // One column right of the edge, after the typed Z, and on the last row: 9 + 1 and 4 + 4.
    EXPECT_EQ(cursorAt(tmux, "10,8"), "10,8");
    // Key 5: the last lines fill the window, the cursor at the end of the text.
    tmux.Run({"send-keys", "-t", "t", "C-e"});
    // l8 was below the window until now, so its appearance proves that the scrolling is done. The
    // wait for l1 further down works the same way.
    ASSERT_TRUE(tmux.WaitForScreen("l8"));
    s = capture(tmux);
    EXPECT_EQ(cells(s, kTop, kLeft, 3), "l4 ");
    EXPECT_EQ(cells(s, kTop + 4, kLeft, 3), "l8 ");
    EXPECT_EQ(cursorAt(tmux, "11,8"), "11,8");
    // Key 7: back to the top.
    tmux.Run({"send-keys", "-t", "t", "C-g"});
    ASSERT_TRUE(tmux.WaitForScreen("l1"));
    tmux.Run({"send-keys", "-t", "t", "C-f"});
    ASSERT_TRUE(ovtest::WaitForFileText(kLog, "mark=drawn"));
    EXPECT_EQ(logAll("wedline"), (Lines{"l1", "l2", "l3", "l4", "l5", "l6", "Zl7", "l8"}));
}

TEST(Editor, TheCursorFollowsTheWrappedLines) {
    Tmux tmux;
    ASSERT_TRUE(tmux.Start(
        demo(kWindow + "'wedit:3,2,0,-|aaaa bbbb cccc dddd eeee|' mark:drawn sleep:100000", "screen-256color"), 80,
        25));
    ASSERT_TRUE(tmux.WaitForScreen("eeee"));
    // The end of the first line is the blank that wrapping stepped over.
    tmux.Run({"send-keys", "-t", "t", "End"});
    // The first line holds 19 characters, so the cursor stands on the 20th and last column: 9 + 19
    // = 28.
    EXPECT_EQ(cursorAt(tmux, "28,4"), "28,4");
    // One further is the start of the next line.
    tmux.Run({"send-keys", "-t", "t", "Right"});
    EXPECT_EQ(cursorAt(tmux, "9,5"), "9,5");
    // Q goes in after the blank, so it joins eeee and not dddd.
    tmux.Run({"send-keys", "-t", "t", "Q", "C-f"});
    ASSERT_TRUE(ovtest::WaitForFileText(kLog, "mark=drawn"));
    EXPECT_EQ(logAll("wedline"), (Lines{"aaaa bbbb cccc dddd", "Qeeee"}));
}

// Entries 1 to n are edited and the result goes into entries 0 to n - 1, while entry n is left
// alone. In the second case the 20 characters of the second line split into cccc and the d's, but
// only entry 1 is left for them, so they are joined again.
TEST(Editor, ArrayForm) {
    runCases(
        {
            {"always insert; entry n keeps its old string", "weditarr:3,1,keep|abd|tail", {"Right", "X", "C-f"},
             {"aXbd", "abd", "tail"}},
            {"lines beyond n - 1 join entry n - 1 with a blank",
             "weditarr:3,2,keep|" + a20 + "|cccc ddddddddddddddd|tail", {"C-f"},
             {a20, "cccc ddddddddddddddd", "cccc ddddddddddddddd", "tail"}},
            {"fewer lines are padded with empty strings", "weditarr:3,3,keep|one|||end", {"C-f"},
             {"one", "", "", "", "end"}},
            {"n = 0 changes nothing", "weditarr:3,0,keep|one", {}, {"keep", "one"}},
            {"a closed window changes nothing", "weditarr:7,1,keep|one", {}, {"keep", "one"}},
            {"a bad window number changes nothing", "weditarr:300,1,keep|one", {}, {"keep", "one"}},
        },
        "wedarr");
    Tmux tmux;
    // runCases compares only the wedarr values, so wedkept needs a run of its own.
    edit(tmux, "weditarr:3,2,keep|a|b|c", {"C-f"}, "wedarr");
    EXPECT_EQ(logValues()["wedkept"], "1");
}

// No key is sent, so a step that started to edit would block and the mark would never be logged.
TEST(Editor, WrongWindowsAndNoLinesNeedNoKeys) {
    Tmux tmux;
    ASSERT_TRUE(tmux.Start(demo(kWindow + "'wedit:300,1,0,a|b' 'wedit:-1,1,0,a|b' 'wedit:7,1,0,a|b' "
                                          "'wedit:3,0,0,zero|one' 'wedit:3,5,0,zero' 'wedit:3,2,0,' mark:drawn "
                                          "sleep:100000",
                                "screen-256color"),
                           80, 25));
    ASSERT_TRUE(ovtest::WaitForFileText(kLog, "mark=drawn"));
    // 6 stands for a number out of range, 1 for a window that is not open, and 0 for a call with
    // nothing to edit.
    EXPECT_EQ(logAll("wedit"), (Lines{"6", "6", "1", "0", "0", "0"}));
    // The lines stay as they were.
    EXPECT_EQ(logAll("wedline"), (Lines{"a", "b", "a", "b", "a", "b", "zero", "one", "zero"}));
    // The counts tell which of the nine logged lines belong to which step. With nothing to edit
    // element 0 is kept too, where a real edit would drop it.
    EXPECT_EQ(logAll("wedcount"), (Lines{"2", "2", "2", "2", "1", "0"}));
}

TEST(Editor, WithoutTheWindowManager) {
    Tmux tmux;
    // The setup replaces kWindow, so no window is opened; the call returns 2 without waiting for a
    // key.
    EXPECT_EQ(edit(tmux, "wedit:0,1,0,a|b", {}, "wedit", "init:2 "), (Lines{"2"}));
    EXPECT_EQ(logAll("wedline"), (Lines{"a", "b"}));
}

TEST(Editor, TheEditorEndsWhenTheTerminalHangsUp) {
    const std::string path = "/tmp/edit.report";
    ovtest::PtyChild child;
    // The function runs in the child, where a failed check would not reach this process, so it
    // returns its results as text to be read from the report file.
    ASSERT_TRUE(StartWindowChild(child, path, true, [] {
        std::vector<CBString> lines = {"", "one", "two"};
        // This call blocks until the terminal hangs up; the lines after it run without one.
        int r = wEdit(3, 2, lines, EditAskOnQuit(0), EditWrap(0), EditCase(0), EDIT_INSERT);
        // The flag stays raised: the array form ends at once too.
        char zero[] = "", one[] = "three", two[] = "four";
        char* entries[] = {zero, one, two};
        wEdit(3, 1, entries);
        std::string out = "wedit=" + std::to_string(r) + "\ncount=" + std::to_string(lines.size()) + "\n";
        for (size_t i = 0; i < lines.size(); ++i) out += "line" + std::to_string(i) + "=" + lines[i].str() + "\n";
        // This compares pointers, not text: entry 1 must still be the caller's own array.
        out += "array=" + std::string(entries[0]) + "\nkept=" + std::to_string(entries[1] == one) + "\n";
        // A replaced entry is heap memory that the caller frees, while zero itself lies on the
        // stack. The report has to copy the text before this.
        if (entries[0] != zero) std::free(entries[0]);
        return out;
    }));
    ASSERT_TRUE(child.WaitFor("two"));
    // A key typed before the hang-up goes with the rest, as on ESC.
    ASSERT_TRUE(child.Write("X"));
    // The X on the screen proves that the key was taken in before the hang-up, so its absence from
    // line0 means that it was discarded and not merely unread.
    ASSERT_TRUE(child.WaitFor("X"));
    child.CloseMaster();
    int st = child.Finish();
    // The child must end by returning, not be killed by the hang-up signal.
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 0);
    auto v = ovtest::Values(ovtest::ReadFile(path));
    EXPECT_EQ(v["wedit"], "0");
    // Three elements went in and two come out, as element 0 is dropped here just as after a normal
    // end.
    EXPECT_EQ(v["count"], "2");
    EXPECT_EQ(v["line0"], "one");
    EXPECT_EQ(v["line1"], "two");
    EXPECT_EQ(v["array"], "three");
    EXPECT_EQ(v["kept"], "1");
}
