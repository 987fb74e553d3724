// The curses screen and the window table: wmdemo in a tmux pane, read back cell by cell with
// its colours, and the window operations' answers from programs on a pty.
#include <poll.h>

#include <cstdio>
#include <functional>
#include <map>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/pty.h"
#include "tests/support/sandbox.h"
#include "tests/support/tmux.h"
#include "tests/support/values.h"
#include "wman/term.h"
#include "wman/tests/screen.h"
#include "wman/window.h"

using namespace ovrin;
using ovtest::PtyChild;
using ovtest::PtyOptions;
using ovtest::ShellQuote;
using ovtest::Tmux;
using namespace wmtest;

namespace {

// The frame of a text area whose top-left cell is at 0-based (row, col), of the given size.
void expectDoubleFrame(const Screen& s, int row, int col, int width, int height, const std::string& what) {
    // The frame lies one cell outside the text area on each side: for row 2, column 4, width 10
    // and height 3 the corners are at rows 1 and 5, columns 3 and 14. Callers pass a row and
    // column of at least 1, or the top and left sides would fall off the screen.
    int top = row - 1, left = col - 1, bottom = row + height, right = col + width;
    EXPECT_EQ(at(s, top, left).ch, U'\u2554') << what;
    EXPECT_EQ(at(s, top, right).ch, U'\u2557') << what;
    EXPECT_EQ(at(s, bottom, right).ch, U'\u255D') << what;
    EXPECT_EQ(at(s, bottom, left).ch, U'\u255A') << what;
    // The loops cover the sides between the corners, columns 4 to 13 in that example, so a corner
    // cell is not compared with a plain side glyph.
    for (int c = col; c < col + width; ++c) {
        EXPECT_EQ(at(s, top, c).ch, U'\u2550') << what << " top " << c;
        EXPECT_EQ(at(s, bottom, c).ch, U'\u2550') << what << " bottom " << c;
    }
    for (int r = row; r < row + height; ++r) {
        EXPECT_EQ(at(s, r, left).ch, U'\u2551') << what << " left " << r;
        EXPECT_EQ(at(s, r, right).ch, U'\u2551') << what << " right " << r;
    }
}

}  // namespace

// The text steps write straight into the curses windows of the main screen (0) and the status line
// (251), whose row 0 is screen row 24. The cells between the letters show what the start itself
// painted.
TEST(CursesScreen, MainScreenAndStatusLineFillTheScreenInTheirColours) {
    // xterm-256color clears with the background colour, which capture-pane does not show for
    // cleared cells: there the test reads cells holding text; screen-256color writes every blank.
    for (const char* term : {"xterm-256color", "screen-256color"}) {
        bool blanks = std::string(term) == "screen-256color";
        Tmux tmux;
        runDemo(tmux,
                "init:3 state env:ovwm wgetwin wcount wver text:0,0,0,M text:0,23,79,M text:251,0,0,S text:251,0,78,S",
                term);
        auto v = logValues();
        EXPECT_EQ(v["emulator"], "3") << term;
        EXPECT_EQ(v["input"], "3") << term;
        EXPECT_EQ(v["envovwm"], "1") << term;
        // State, width and height of window 0: 24 rows of the 25, because the last one belongs to
        // the status line.
        EXPECT_EQ(v["win0"], "2,80x24") << term;
        EXPECT_EQ(v["wgetwin"], "0") << term;
        // The answer, then the windows in use, then the first free number. The main screen is the
        // one in use; the status line is not counted.
        EXPECT_EQ(v["wcount"], "250:1,1") << term;
        EXPECT_EQ(v["wver"], "1047") << term;
        Screen s = capture(tmux);
        struct Probe {
            int row, col;
            char32_t ch;
            int bg;
        };
        // White on blue above, white on red on the last line.
        const Probe probes[] = {{0, 0, U'M', 4}, {23, 79, U'M', 4}, {24, 0, U'S', 1}, {24, 78, U'S', 1},
                                {0, 40, U' ', 4}, {12, 0, U' ', 4}, {23, 0, U' ', 4}, {24, 40, U' ', 1}};
        for (const Probe& p : probes) {
            if (p.ch == U' ' && !blanks) continue;
            Cell c = at(s, p.row, p.col);
            EXPECT_EQ(c.ch, p.ch) << term << " " << p.row << "," << p.col;
            EXPECT_EQ(c.bg, p.bg) << term << " " << p.row << "," << p.col;
            EXPECT_EQ(c.fg, 7) << term << " " << p.row << "," << p.col;
        }
        if (blanks) {
            // The last column is read on every row, where a fill that stops one cell short would
            // show.
            for (int row = 0; row < 25; ++row) EXPECT_EQ(at(s, row, 79).bg, row < 24 ? 4 : 1) << row;
        }
    }
}

// The steps count the text area's first cell from 1, the captured screen from 0: column 5, row 3
// is read back at row 2, column 4. Ten columns wide, the frames cover columns 3-14, 18-29 and
// 33-44, so no window hides part of another.
TEST(CursesScreen, UserWindowsShowTheDoubleFrameInTheirColours) {
    Tmux tmux;
    runDemo(tmux,
            "init:3 wopen:1,5,3,10,3 wselect:1,1 wopen:2,20,3,10,3 wselect:2,1 wopen:3,35,3,10,3 wselect:3,1 "
            "text:1,0,0,one");
    Screen s = capture(tmux);
    expectDoubleFrame(s, 2, 4, 10, 3, "window 1");
    expectDoubleFrame(s, 2, 19, 10, 3, "window 2");
    expectDoubleFrame(s, 2, 34, 10, 3, "window 3");
    EXPECT_EQ(at(s, 2, 4).ch, U'o');
    // Default colours by number: 1 white on red, 2 white on magenta, 3 white on cyan; the frame
    // in the window's colours, bold.
    const int bg[] = {1, 5, 6};
    const int col[] = {4, 19, 34};
    for (int i = 0; i < 3; ++i) {
        // This is the top-left corner of the frame. The later check, on the second text row and
        // five columns in, meets a blank, so it shows that the background fills the window and not
        // just the written cells.
        Cell frame = at(s, 1, col[i] - 1);
        EXPECT_EQ(frame.fg, 7) << i + 1;
        EXPECT_EQ(frame.bg, bg[i]) << i + 1;
        EXPECT_TRUE(frame.bold) << i + 1;
        EXPECT_EQ(at(s, 3, col[i] + 5).bg, bg[i]) << i + 1;
    }
    // The main screen around them keeps its blue.
    EXPECT_EQ(at(s, 0, 0).bg, 4);
    EXPECT_EQ(at(s, 10, 40).bg, 4);
}

// The box steps erase the frame window and draw type 3 (raised), 4 (sunken) or 1 (single) in its
// place. Their colour 1 reads back as 4, because the layer numbers blue 1 and the terminal numbers
// it 4.
TEST(CursesScreen, RaisedAndSunkenFramesLightAndShadeTheirSides) {
    Tmux tmux;
    // Window 1 on blue: the light side is blue on blue, bold; the dark side black on blue.
    runDemo(tmux,
            "init:3 wopen:1,5,3,10,3 wselect:1,1 box:1,3,7,1 wopen:2,25,3,10,3 wselect:2,1 box:2,4,7,1 "
            "wopen:3,45,3,10,3 wselect:3,1 box:3,1,7,1");
    Screen s = capture(tmux);
    struct Probe {
        int row, col;
        char32_t ch;
        int fg;
        bool bold;
    };
    // Raised: light top-left, dark bottom-right.
    const Probe raised[] = {
        {1, 3, U'\u250C', 4, true},  {1, 8, U'\u2500', 4, true},  {5, 3, U'\u2514', 4, true},
        {3, 3, U'\u2502', 4, true},  {1, 14, U'\u2510', 0, false}, {5, 14, U'\u2518', 0, false},
        {5, 8, U'\u2500', 0, false}, {3, 14, U'\u2502', 0, false},
    };
    for (const Probe& p : raised) {
        Cell c = at(s, p.row, p.col);
        EXPECT_EQ(c.ch, p.ch) << "raised " << p.row << "," << p.col;
        EXPECT_EQ(c.fg, p.fg) << "raised " << p.row << "," << p.col;
        EXPECT_EQ(c.bg, 4) << "raised " << p.row << "," << p.col;
        EXPECT_EQ(c.bold, p.bold) << "raised " << p.row << "," << p.col;
    }
    // Sunken: the same glyphs with the sides exchanged.
    for (const Probe& p : raised) {
        // Window 2 was opened at column 25 and window 1 at column 5, so the same table serves 20
        // columns further right: the corner at (1, 3) is looked for at (1, 23).
        Cell c = at(s, p.row, p.col + 20);
        EXPECT_EQ(c.ch, p.ch) << "sunken " << p.row << "," << p.col;
        // Exchanging the sides swaps the two foregrounds, blue for black and back, and the bold
        // goes with the blue: the top-left corner, 4 and bold when raised, must be 0 and plain
        // here.
        EXPECT_EQ(c.fg, p.fg == 4 ? 0 : 4) << "sunken " << p.row << "," << p.col;
        EXPECT_EQ(c.bold, !p.bold) << "sunken " << p.row << "," << p.col;
    }
    // Single lines come from the terminal's line set.
    EXPECT_EQ(at(s, 1, 43).ch, U'\u250C');
    EXPECT_EQ(at(s, 5, 54).ch, U'\u2518');
}

// Number -1 asks for a free window, and wopen then logs the number it got, with 0 for none. The
// second such request comes after fillall has used the table up, so one run shows both answers.
TEST(CursesScreen, WindowTableCases) {
    Tmux tmux;
    runDemo(tmux,
            "init:3 wopen:1,5,3,10,3 wselect:1,1 wopen:2,20,3,10,3 wselect:2,1 wcount wopen:3,35,3,10,3 wselect:3,1 "
            "wopen:-1,50,3,10,3 wclose:0 wgetstat:0 fillall wopen:-1,50,3,10,3 wcount");
    auto wopen = logAll("wopen");
    // Stops the test here on a short log, since the indexes below would run past the end of the
    // vector.
    ASSERT_EQ(wopen.size(), 5u);
    EXPECT_EQ(wopen[3], "4");  // the first free one
    EXPECT_EQ(wopen[4], "0");  // none free
    // Each wopen step logs the last error right after its call, so the last entry belongs to the
    // request that found no free window.
    EXPECT_EQ(logAll("lasterror").back(), "3");
    // Windows 1 to 4 are open by then, so the first 246 of the 250 requests take numbers 5 to 250
    // and the last four get 0.
    EXPECT_EQ(logAll("fillall").back(), "0");
    auto wcount = logAll("wcount");
    ASSERT_EQ(wcount.size(), 2u);
    // Taken after windows 1 and 2 were opened: with the main screen that makes 3 in use, and
    // number 3 is the next free one.
    EXPECT_EQ(wcount[0], "250:3,3");  // the main screen counts
    // 250 user windows and the main screen make 251, so wclose:0 has not taken the main screen out
    // of the count. The -9 is the value the step put in before the call.
    EXPECT_EQ(wcount[1], "250:251,-9");  // all open: free untouched
    EXPECT_EQ(logValues()["wclose"], "0");
    EXPECT_EQ(logValues()["wgetstat"], "1");
    // The status line and the windows on show are as they were; the new ones wait unselected.
    Screen s = capture(tmux);
    for (int col : {0, 40, 79}) EXPECT_EQ(at(s, 24, col).bg, 1) << col;
    expectDoubleFrame(s, 2, 34, 10, 3, "window 3");
    // The window opened at column 50, row 3 would cover this cell. It still shows the main
    // screen's blue because opening alone draws nothing; a window appears when it is selected.
    EXPECT_EQ(at(s, 2, 50).bg, 4);
}

// The normal list holds the windows below the selected one, and the selected one is not in it.
// Closing window 1 leaves 251 as the only entry, yet the selection goes to window 0 and the list
// ends up empty.
TEST(CursesScreen, ClosingTheSelectedWindowSelectsTheMainScreenPastTheStatusLine) {
    Tmux tmux;
    runDemo(tmux, "init:3 wopen:1,5,3,10,3 wselect:1,1 lists wclose:1 wgetwin lists wclose:1 wselect:1,1");
    auto v = logValues();
    EXPECT_EQ(logAll("normal").front(), "251");
    EXPECT_EQ(v["wgetwin"], "0");
    EXPECT_EQ(logAll("normal").back(), "");
    // The second wclose:1 names a window that is no longer open and gets 1, as does the
    // wselect:1,1 after it.
    EXPECT_EQ(logAll("wclose").back(), "1");
    EXPECT_EQ(v["wselect"], "1");
    Screen s = capture(tmux);
    EXPECT_EQ(at(s, 1, 3).bg, 4);  // the frame went with the window
    EXPECT_EQ(at(s, 1, 3).ch, U' ');
}

// Window 5 (text at columns 9-28, rows 4-8) and window 6 (14-33, 6-10) overlap at rows 6-8: row 6
// holds A in 5 and B in 6, row 7 a blank in 5 and B in 6.
const std::string kOverlap = "init:3 wopen:5,10,5,20,5 wopen:6,15,7,20,5 "
                             "text:5,0,0,AAAAAAAAAAAAAAAAAAAA text:5,2,0,AAAAAAAAAAAAAAAAAAAA "
                             "text:6,0,0,BBBBBBBBBBBBBBBBBBBB text:6,1,0,BBBBBBBBBBBBBBBBBBBB ";

// Mode 2 puts window 5 on the foreground list. Windows 6 and 7 are selected later with mode 1, but
// they go on show below it. Window 7 stands far to the right, so that 6 is neither selected nor
// hidden by it.
TEST(CursesScreen, ForegroundWindowsStayAboveLaterSelections) {
    Tmux tmux;
    runDemo(tmux, kOverlap + "wselect:5,2 wselect:6,1 wopen:7,60,15,5,2 wselect:7,1 lists");
    Screen s = capture(tmux);
    EXPECT_EQ(at(s, 6, 20).ch, U'A');
    // Window 6 has a B here. The blank shows that an empty cell of the upper window covers the
    // lower one just as a letter does.
    EXPECT_EQ(at(s, 7, 20).ch, U' ');
    EXPECT_EQ(at(s, 7, 20).bg, 6);  // window 5's black on cyan
    // Column 30 lies past window 5's frame, whose right side is column 29, so window 6 shows
    // through here.
    EXPECT_EQ(at(s, 7, 30).ch, U'B');
    auto v = logValues();
    EXPECT_EQ(v["foreground"], "5");
    EXPECT_EQ(v["normal"], "251,6");
    EXPECT_EQ(v["selected"], "7");
}

// Window 5 is first brought above window 6 and then selected again with mode 4, which takes it off
// the screen while it stays the selected window. The wrefresh that follows answers 0 and still
// does not show it.
TEST(CursesScreen, HiddenSelectionTakesTheWindowOff) {
    Tmux tmux;
    runDemo(tmux, kOverlap + "wselect:5,1 wselect:6,1 wselect:5,1 wselect:5,4 wrefresh:5 wgetwin");
    Screen s = capture(tmux);
    // Window 5's A stood over this cell until the hidden selection, so the B proves that window 6
    // was uncovered and redrawn.
    EXPECT_EQ(at(s, 6, 20).ch, U'B');
    EXPECT_EQ(at(s, 4, 10).bg, 4);  // the main screen where only 5 stood
    EXPECT_EQ(at(s, 3, 8).ch, U' ');  // its frame went too
    auto v = logValues();
    EXPECT_EQ(v["wrefresh"], "0");
    EXPECT_EQ(v["wgetwin"], "5");
}

// Window 7 stays selected throughout, so removing and refreshing window 5 changes the order of the
// lists and not the selection. Removing it a second time is no error and answers 0 as well.
TEST(CursesScreen, RemovedWindowsComeBackOnTopOfTheirList) {
    Tmux tmux;
    runDemo(tmux, kOverlap +
                      "wselect:5,1 wselect:6,1 wopen:7,60,15,5,2 wselect:7,1 wremove:5 wremove:5 mark:removed "
                      "sleep:400 wrefresh:5 wgetwin lists");
    auto removed = logAll("wremove");
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(removed[0], "0");
    EXPECT_EQ(removed[1], "0");
    Screen s = capture(tmux);
    EXPECT_EQ(at(s, 6, 20).ch, U'A');  // above 6 again
    EXPECT_EQ(at(s, 4, 10).bg, 6);
    auto v = logValues();
    // The list runs from the bottom to the top. Window 5 was selected before 6 and so stood below
    // it; the refresh adds it at the end, above 6.
    EXPECT_EQ(v["normal"], "251,6,5");
    EXPECT_EQ(v["wgetwin"], "7");
}

// With window 6 removed, the selection falls to window 5, the next one down. Refreshing 6 puts it
// back on show in the normal list but does not select it, so both wgetwin steps give 5.
TEST(CursesScreen, RemovingTheSelectedWindowSelectsTheOneBelow) {
    Tmux tmux;
    runDemo(tmux, kOverlap + "wselect:5,1 wselect:6,1 wremove:6 wgetwin wrefresh:6 wgetwin lists");
    auto wgetwin = logAll("wgetwin");
    ASSERT_EQ(wgetwin.size(), 2u);
    EXPECT_EQ(wgetwin[0], "5");
    EXPECT_EQ(wgetwin[1], "5");
    Screen s = capture(tmux);
    EXPECT_EQ(at(s, 6, 20).ch, U'A');  // the selected window stays above the refreshed one
    EXPECT_EQ(at(s, 7, 30).ch, U'B');
    EXPECT_EQ(logValues()["normal"], "251,6");
}

// wmove names the place of the frame's corner, wopen that of the text. After wmove:3,10,5 the
// corner is at row 4, column 9 and the text at row 5, column 10, both counted from 0.
TEST(CursesScreen, MovePutsTextAndFrameTogether) {
    Tmux tmux;
    runDemo(tmux, "init:3 wopen:3,30,12,8,2 wselect:3,1 text:3,0,0,X wmove:3,10,5 wlocate:3 wmove:3,75,5 wmove:3,0,5");
    Screen s = capture(tmux);
    EXPECT_EQ(at(s, 5, 10).ch, U'X');
    EXPECT_EQ(at(s, 4, 9).ch, U'\u2554');
    expectDoubleFrame(s, 5, 10, 8, 2, "moved window 3");
    // Row 12, column 29 was in the old text area and row 11, column 28 on the left side of the old
    // frame.
    EXPECT_EQ(at(s, 12, 29).ch, U' ');  // nothing left where it stood
    EXPECT_EQ(at(s, 11, 28).ch, U' ');
    auto wmove = logAll("wmove");
    ASSERT_EQ(wmove.size(), 3u);
    EXPECT_EQ(wmove[0], "0");
    // A text area or frame past the screen's edge moves nothing.
    EXPECT_EQ(wmove[1], "22");
    EXPECT_EQ(wmove[2], "22");
    // The window has been moved and still gives 0,0, so wlocate does not report its place on the
    // screen.
    EXPECT_EQ(logValues()["wlocate"], "0:0,0");
}

// The shell saves the terminal's modes before and after the program, and a child run inside it
// saves them in between. One process also starts, ends and starts the layer again, so nothing of
// the first screen may live on in the second.
TEST(CursesScreen, ModesComeBackAfterChildrenAndExit) {
    Tmux tmux;
    std::string steps = demo(
        "init:3 wopen:1,5,3,10,3 wselect:1,1 'run:stty -g > /tmp/child; echo CHILDTEXT' mark:back key exit "
        "init:3 env:ovwm wopen:2,30,3,10,3 wselect:2,1 mark:again key exit");
    ASSERT_TRUE(tmux.Start("stty -g > /tmp/before; " + steps + "; stty -g > /tmp/after; echo ENDED", 80, 25));
    // The mark is logged after the layer has restarted, and the key step then blocks, so the
    // screen stands still while it is read.
    ASSERT_TRUE(ovtest::WaitForFileText(kLog, "mark=back"));
    {
        Screen s = capture(tmux);
        expectDoubleFrame(s, 2, 4, 10, 3, "window 1 after the child");
        // The child printed to the terminal itself; its text must be gone once the layer has
        // redrawn the screen.
        EXPECT_EQ(tmux.Capture().find("CHILDTEXT"), std::string::npos);
    }
    ASSERT_TRUE(tmux.SendKeys("k"));
    ASSERT_TRUE(ovtest::WaitForFileText(kLog, "mark=again"));
    {
        Screen s = capture(tmux);
        expectDoubleFrame(s, 2, 29, 10, 3, "window 2 after a new start");
        EXPECT_EQ(at(s, 1, 3).ch, U' ');  // window 1 ended with the first screen
    }
    ASSERT_TRUE(tmux.SendKeys("k"));
    ASSERT_TRUE(tmux.WaitForScreen("ENDED"));
    std::string before = ovtest::ReadFile("/tmp/before");
    // Without this check, three empty files would count as equal modes.
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(ovtest::ReadFile("/tmp/child"), before);
    EXPECT_EQ(ovtest::ReadFile("/tmp/after"), before);
    EXPECT_EQ(logValues()["envovwm"], "1");
}

// The vt100 description has no colours. The windows open and draw their frames all the same, and
// each pair asked for comes back as 0, the terminal's default.
TEST(CursesScreen, TerminalWithoutColoursStillOpensWindows) {
    Tmux tmux;
    runDemo(tmux, "init:3 wopen:1,5,3,10,3 wselect:1,1 colorpair:0,7,1 colorpair:0,0,0 state", "vt100");
    auto v = logValues();
    EXPECT_EQ(v["emulator"], "3");
    EXPECT_EQ(v["wopen"], "0");
    EXPECT_EQ(v["wselect"], "0");
    for (const std::string& pair : logAll("colorpair")) EXPECT_EQ(pair, "0");
    Screen s = capture(tmux);
    expectDoubleFrame(s, 2, 4, 10, 3, "window 1 on vt100");
}

namespace {

// A program on a pty starts the layer on the given back end and writes what the calls gave.
std::map<std::string, std::string> onPty(const std::map<std::string, std::string>& env,
                                         const std::function<void(FILE*)>& calls) {
    // The calls run in a child process, so their answers travel through a file. A key the child
    // did not write reads as an empty string, which fails each comparison with a number below.
    const std::string path = "/tmp/window.report";
    // Takes away the report of the run before; otherwise a child that failed early would be judged
    // by old answers.
    ovtest::RemoveTree(path);
    PtyOptions o;
    o.env = env;
    // Set after the caller's variables are copied, so these two settings hold for every run,
    // whatever the caller passes.
    o.env["LC_ALL"] = "C.UTF-8";
    o.env["-B_NOOVWM"] = "";
    PtyChild child;
    EXPECT_TRUE(child.Start(
        [&] {
            FILE* f = std::fopen(path.c_str(), "w");
            if (!f) return 98;
            calls(f);
            // Closing the file writes out what is still buffered, however the child process then
            // ends.
            std::fclose(f);
            return 0;
        },
        o));
    child.Finish();
    return ovtest::Values(ovtest::ReadFile(path));
}

// A bool arrives as 1 or 0, which is why the tests compare truth values with "1" and "0".
void put(FILE* f, const std::string& key, long value) { std::fprintf(f, "%s=%ld\n", key.c_str(), value); }

}  // namespace

// Three kinds of wrong input get three answers: a number outside the table 6, a window that is not
// open 1, a size or place that makes no window 22. The state query gives 0 for the first and the
// last.
TEST(WindowTable, BadNumbersAndSizes) {
    auto v = onPty({{"TERM", "xterm-256color"}}, [](FILE* f) {
        TermInit(TERM_CURSES);
        // The number -1 is left out because wOpen takes it as a request for any free window.
        for (int id : {-2, 253, 1000}) {
            std::string n = std::to_string(id);
            put(f, "open" + n, wOpen(id, 5, 5, 10, 3));
            // Read straight after wOpen, before the next call can set it; the same 6 is expected
            // here and as wOpen's own answer.
            put(f, "lasterror" + n, WinMngr.iLastError);
            put(f, "close" + n, wClose(id));
            put(f, "select" + n, wSelect(id, UPDATE_NORMAL));
            put(f, "remove" + n, wRemove(id));
            put(f, "refresh" + n, wRefresh(id));
            put(f, "move" + n, wMove(id, 5, 5));
            int col = -9, row = -9;
            put(f, "locate" + n, wLocate(id, &col, &row));
            put(f, "clip" + n, wClip(id, CLIP_WRAP));
            put(f, "stat" + n, wGetStat(id));
        }
        // The main screen's cursor type is kept to show that the refused call, which answers 2,
        // changes nothing there.
        int cursor = WinMngr.aWin[0].iCursor;
        put(f, "setcursor", t_wSetCursor(-1, CURSOR_NORMAL));
        put(f, "cursorkept", WinMngr.aWin[0].iCursor == cursor);
        // The status line cannot be closed, and the answer is the same 6 as for a number outside
        // the table.
        put(f, "close251", wClose(WIN_STATUS));
        put(f, "closeclosed", wClose(7));
        put(f, "selectclosed", wSelect(7, UPDATE_NORMAL));
        put(f, "removeclosed", wRemove(7));
        put(f, "refreshclosed", wRefresh(7));
        put(f, "moveclosed", wMove(7, 5, 5));
        put(f, "locateclosed", wLocate(7, nullptr, nullptr));
        // Sizes and places that make no window: nothing is left behind.
        const int bad[][4] = {{5, 5, 0, 3}, {5, 5, 10, 0}, {5, 5, -4, 3}, {5, 5, 10, -1},
                              {0, 5, 10, 3}, {5, 0, 10, 3}, {81, 5, 10, 3}, {5, 26, 10, 3},
                              {1, 5, 10, 3}, {-5, -5, 10, 3}};
        int i = 0;
        // Each row is column, row, width and height. In {1, 5, 10, 3} the text would fit, but
        // starting in column 1 it leaves no room for the left side of the frame. All rows use
        // number 4, so a window left behind by one attempt would show in its badstat.
        for (const auto& b : bad) {
            std::string n = std::to_string(i++);
            put(f, "badsize" + n, wOpen(4, b[0], b[1], b[2], b[3]));
            put(f, "badstat" + n, wGetStat(4));
        }
        // The values -1 show whether wCount filled them in. After all the refused calls the main
        // screen is still the one window in use and 1 is free.
        int used = -1, free = -1;
        wCount(&used, &free);
        put(f, "used", used);
        put(f, "free", free);
        TermExit();
        // After the end the layer answers as one that never started.
        put(f, "afterexit", wSelect(0, UPDATE_NORMAL));
    });
    for (const char* id : {"-2", "253", "1000"}) {
        for (const char* op : {"open", "lasterror", "close", "select", "remove", "refresh", "move", "locate", "clip"})
            EXPECT_EQ(v[std::string(op) + id], "6") << op << id;
        EXPECT_EQ(v[std::string("stat") + id], "0") << id;
    }
    EXPECT_EQ(v["setcursor"], "2");
    EXPECT_EQ(v["cursorkept"], "1");
    EXPECT_EQ(v["close251"], "6");
    for (const char* op : {"closeclosed", "selectclosed", "removeclosed", "refreshclosed", "moveclosed", "locateclosed"})
        EXPECT_EQ(v[op], "1") << op;
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(v["badsize" + std::to_string(i)], "22") << i;
        EXPECT_EQ(v["badstat" + std::to_string(i)], "0") << i;
    }
    EXPECT_EQ(v["used"], "1");
    EXPECT_EQ(v["free"], "1");
    EXPECT_EQ(v["afterexit"], "2");
}

// Without curses, the calls that report success or failure answer 2. Those that return a number or
// a state give a harmless value instead: wOpen 0, wGetWin 0, wCount its usual 250.
TEST(WindowTable, OtherBackEndsHaveNoWindowLayer) {
    for (const char* backend : {"0", "1", "2"}) {
        auto v = onPty({{"TERM", "xterm-256color"}}, [&](FILE* f) {
            TermInit(std::atoi(backend));
            put(f, "emulator", Term.iEmulator);
            put(f, "open", wOpen(1, 5, 5, 10, 3));
            put(f, "openfree", wOpen(-1, 5, 5, 10, 3));
            put(f, "close", wClose(1));
            put(f, "select", wSelect(0, UPDATE_NORMAL));
            put(f, "remove", wRemove(0));
            put(f, "refresh", wRefresh(0));
            put(f, "move", wMove(0, 1, 1));
            put(f, "locate", wLocate(0, nullptr, nullptr));
            put(f, "clip", wClip(0, CLIP_DROP));
            put(f, "stat", wGetStat(0));
            put(f, "getwin", wGetWin());
            int used = -9, free = -9;
            put(f, "count", wCount(&used, &free));
            put(f, "free", free);
            // Number 300 is outside the table but gets 0 here, while a bad number on curses gets
            // 2.
            put(f, "setcursor", t_wSetCursor(300, CURSOR_OFF));
            put(f, "ver", wVer());
            put(f, "invert", wInvert(0, wINVERT_TYPE(1)));
            wFinish();
            // Read after wFinish, so the expected 2 also shows that finishing leaves the main
            // screen's record in place.
            put(f, "win0", WinMngr.aWin[0].iState);
            TermExit();
        });
        // This asks no more than that none of these requests ends up on curses; which back end
        // each becomes is left open.
        EXPECT_NE(v["emulator"], "3") << backend;
        for (const char* op : {"close", "select", "remove", "refresh", "move", "locate", "clip"})
            EXPECT_EQ(v[op], "2") << op << " on " << backend;
        EXPECT_EQ(v["open"], "0") << backend;
        EXPECT_EQ(v["openfree"], "0") << backend;
        EXPECT_EQ(v["stat"], "0") << backend;
        EXPECT_EQ(v["getwin"], "0") << backend;
        EXPECT_EQ(v["count"], "250") << backend;
        EXPECT_EQ(v["free"], "1") << backend;
        EXPECT_EQ(v["setcursor"], "0") << backend;
        EXPECT_EQ(v["ver"], "1047") << backend;
        EXPECT_EQ(v["invert"], "0") << backend;
        EXPECT_EQ(v["win0"], "2") << backend;
    }
}

// Each case takes ovwm out of the environment first, so a value found afterwards was put there by
// TermInit. On the plain stream it stays unset; on curses it is there.
TEST(WindowTable, CursesWithoutATerminalDescriptionFallsBackToThePlainStream) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
    };
    const Case cases[] = {
        {"TERM unset", {{"-TERM", ""}, {"-ovwm", ""}}},
        {"unknown terminal", {{"TERM", "nosuchterm"}, {"-ovwm", ""}}},
        // Described, but a screen it cannot address would never be drawn.
        {"terminal without cursor addressing", {{"TERM", "dumb"}, {"-ovwm", ""}}},
        {"service asked for", {{"TERM", "xterm-256color"}, {"b_panelhub", "1"}, {"b_ovwm", "1"}, {"-ovwm", ""}}},
    };
    for (const Case& c : cases) {
        auto v = onPty(c.env, [](FILE* f) {
            TermInit(TERM_CURSES);
            put(f, "emulator", Term.iEmulator);
            put(f, "ovwm", std::getenv("ovwm") != nullptr);
            // strstr returns the start of the reason when the reason begins with this text. Found
            // further on or not at all, the pointers differ and the value is 0.
            put(f, "nocursor", std::strstr(TermNoScreenReason(), "TERM=dumb: the terminal cannot address the cursor") ==
                                   TermNoScreenReason());
            put(f, "write", TermWrite("still here\r"));
            TermExit();
            // Written last, so that a child which stopped in one of the calls is told from one
            // that ran through.
            put(f, "ended", 1);
        });
        EXPECT_EQ(v["ended"], "1") << c.name;
        EXPECT_EQ(v["write"], "0") << c.name;
        if (std::string(c.name) == "service asked for") {
            // No service answers: local curses.
            EXPECT_EQ(v["emulator"], "3") << c.name;
            EXPECT_EQ(v["ovwm"], "1") << c.name;
        } else {
            EXPECT_EQ(v["emulator"], "1") << c.name;
            EXPECT_EQ(v["ovwm"], "0") << c.name;
        }
        EXPECT_EQ(v["nocursor"], std::string(c.name) == "terminal without cursor addressing" ? "1" : "0") << c.name;
    }
}

// The shift by 8 drops the character bits of a curses attribute and leaves the pair number at the
// bottom.
TEST(WindowTable, ColourPairsFollowTheTable) {
    auto v = onPty({{"TERM", "xterm-256color"}}, [](FILE* f) {
        TermInit(TERM_CURSES);
        put(f, "ready", Term.bColors);
        // Pair 8f + b + 1 in curses colours; window colours go through the conversion.
        put(f, "whiteonblue", TermColorPair(0, wWHITE, wBLUE) >> 8);
        // The result must be exactly 58, that is 8 * 7 + 1 + 1. The 0x40000 passed in would add
        // 1024 after the shift, so it must not come through in the result.
        put(f, "whiteonred", TermColorPair(0x40000, wWHITE, wRED) >> 8);
        put(f, "blackonblack", TermColorPair(0, wBLACK, wBLACK) >> 8);
        put(f, "cyanonbrown", TermColorPair(0, wCYAN, wBROWN) >> 8);
        put(f, "entry", Term.aPairs[61]);
        // Colours count modulo 8, so 8 more or 8 less names the same colour, and the pair is again
        // 61.
        put(f, "wrapped", TermColorPair(0, wWHITE + 8, wBLUE - 8) >> 8);
        put(f, "normal1", WinMngr.aWin[0].uNormAttr >> 8);
        put(f, "reverse1", WinMngr.aWin[0].uRevAttr >> 8);
        TermExit();
    });
    EXPECT_EQ(v["ready"], "1");
    EXPECT_EQ(v["whiteonblue"], "61");  // 8 * 7 + 4 + 1
    EXPECT_EQ(v["whiteonred"], "58");
    // The formula would give 1 here; black on black is the exception and uses pair 0.
    EXPECT_EQ(v["blackonblack"], "0");
    EXPECT_EQ(v["cyanonbrown"], "52");  // 8 * 6 + 3 + 1
    // The table entry holds the background in the upper four bits and the foreground in the lower
    // four: blue 4 and white 7 make 71.
    EXPECT_EQ(v["entry"], std::to_string((4 << 4) | 7));
    EXPECT_EQ(v["wrapped"], "61");
    EXPECT_EQ(v["normal1"], "61");
    EXPECT_EQ(v["reverse1"], "58");
}

// The main screen and the status line are opened again at their own size, then window 3 at a new
// place while it is selected. Each must succeed and leave one window under its number.
TEST(WindowTable, OpeningAnOpenWindowReplacesIt) {
    auto v = onPty({{"TERM", "xterm-256color"}}, [](FILE* f) {
        TermInit(TERM_CURSES);
        put(f, "main", wOpen(0, 1, 1, 80, 24));
        put(f, "status", wOpen(251, 1, 25, 80, 1));
        put(f, "user", wOpen(3, 5, 5, 10, 3));
        wSelect(3, UPDATE_NORMAL);
        put(f, "again", wOpen(3, 20, 10, 10, 3));
        int used = -1, free = -1;
        wCount(&used, &free);
        put(f, "used", used);
        put(f, "selected", wGetWin());
        put(f, "mainstate", WinMngr.aWin[0].iState);
        put(f, "mainremoved", WinMngr.aWin[0].bRemoved);
        put(f, "col3", WinMngr.aWin[3].iCol);
        TermExit();
    });
    EXPECT_EQ(v["main"], "0");
    EXPECT_EQ(v["status"], "0");
    EXPECT_EQ(v["user"], "0");
    EXPECT_EQ(v["again"], "0");
    EXPECT_EQ(v["used"], "2");  // the main screen and window 3, each once
    EXPECT_EQ(v["selected"], "0");  // closing the selected window 3 gave the selection back
    EXPECT_EQ(v["mainstate"], "2");
    EXPECT_EQ(v["mainremoved"], "0");
    // Column 20 of the call, kept counted from 0: the record has the second opening's place, not
    // the first one's 4.
    EXPECT_EQ(v["col3"], "19");
}

// ---- writing on curses windows

TEST(CursesWriting, WrapClipAndScroll) {
    // Window 2's text area starts at screen row 2, column 4 and is 10 x 3.
    const std::string win2 = "init:3 wopen:2,5,3,10,3 wselect:2,1 ";
    struct Case {
        const char* name;
        std::string steps;
        std::vector<std::pair<int, std::string>> rows;  // screen row, text from column 4
    };
    std::string longLine(500, 'y');
    // Traced for a width of 10: "abcdefghijKLM" breaks after j when wrapping, and XYZ is dropped
    // when clipping. At the bottom there is no row to go on to, so "four" overwrites "three" to
    // leave "foure", and the wrapped AB lands on the 01 of the same row.
    const Case cases[] = {
        {"wrap", win2 + "wclip:2,0 write:abcdefghijKLM", {{2, "abcdefghij"}, {3, "KLM       "}}},
        {"clip", win2 + "wclip:2,1 write:0123456789XYZ", {{2, "0123456789"}, {3, "          "}}},
        {"clip 500", win2 + "wclip:2,1 write:" + longLine + " move:1,0 write:z", {{2, "yyyyyyyyyy"}, {3, "z         "}}},
        // A user window never scrolls, FOFF or not: CR on the last row stays there.
        {"user no scroll", win2 + "'write:one\\rtwo\\rthree\\x03\\rfour'",
         {{2, "one       "}, {3, "two       "}, {4, "foure     "}}},
        {"user wrap at bottom", win2 + "wclip:2,0 move:2,0 write:0123456789AB", {{2, "          "}, {4, "AB23456789"}}},
    };
    for (const Case& c : cases) {
        Tmux tmux;
        runDemo(tmux, c.steps + " refresh");
        Screen s = capture(tmux);
        for (const auto& [row, text] : c.rows) EXPECT_EQ(cells(s, row, 4, int(text.size())), text) << c.name;
    }
}

TEST(CursesWriting, MainScreenScrollsUnlessFon) {
    std::string lines;
    // The main screen has 24 rows. L23 fills the last one, its return scrolls once, and the return
    // after L24 scrolls again, so L2 is on top and the last row is blank. Without scrolling, L24
    // replaces L23 and L0 stays.
    for (int i = 0; i < 25; ++i) lines += "L" + std::to_string(i) + "\\r";
    struct Case {
        const char* name;
        std::string prefix;
        std::string top, bottom;
    };
    // After FON the rows past the last stay on it; FOFF on window 0 lets it scroll again.
    const Case cases[] = {{"scroll", "", "L2 ", "   "}, {"fon", "\\x02", "L0 ", "L24"}, {"fon foff", "\\x02\\x03", "L2 ", "   "}};
    for (const Case& c : cases) {
        Tmux tmux;
        runDemo(tmux, "init:3 'write:" + c.prefix + lines + "' refresh");
        Screen s = capture(tmux);
        EXPECT_EQ(cells(s, 0, 0, 3), c.top) << c.name;
        EXPECT_EQ(cells(s, 23, 0, 3), c.bottom) << c.name;
    }
}

// ESC and 0x7f introduce four colours: normal foreground and background, then the reverse pair. In
// 7174 that is white on blue and white on red; 0x0e turns to the reverse pair and 0x0f back. An \x
// escape takes two digits, so the 7174 after \x7f stays text.
TEST(CursesWriting, ColourSequenceReverseAndProtectedText) {
    Tmux tmux;
    // Colour "digits" are taken modulo 8: "GAGD" is 7174 again.
    runDemo(tmux,
            "init:3 wopen:2,5,3,20,3 wselect:2,1 'write:\\x1b\\x7f7174AB\\x0eCD\\x0f' "
            "'write:\\x1b\\x7fGAGD\\rEF\\r\\x04PROT\\x05free' refresh");
    Screen s = capture(tmux);
    struct Probe {
        int row, col;
        char32_t ch;
        int fg, bg;
    };
    const Probe probes[] = {{2, 4, U'A', 7, 4}, {2, 5, U'B', 7, 4}, {2, 6, U'C', 7, 1}, {2, 7, U'D', 7, 1},
                            {3, 4, U'E', 7, 4}, {4, 4, U'P', 7, 4}, {4, 8, U'f', 7, 4}};
    for (const Probe& p : probes) {
        Cell c = at(s, p.row, p.col);
        EXPECT_EQ(c.ch, p.ch) << p.row << "," << p.col;
        EXPECT_EQ(c.fg, p.fg) << p.row << "," << p.col;
        EXPECT_EQ(c.bg, p.bg) << p.row << "," << p.col;
    }
    // Erase unprotected: the PON text stays, the rest turns blank.
    Tmux eu;
    // PROT is written between 0x04 and 0x05, which mark it as protected. The 0x1c then blanks AB,
    // EF and "free" but leaves PROT.
    runDemo(eu, "init:3 wopen:2,5,3,20,3 wselect:2,1 'write:\\x1b\\x7f7174AB\\rEF\\r\\x04PROT\\x05free\\x1c' refresh");
    Screen e = capture(eu);
    EXPECT_EQ(cells(e, 2, 4, 4), "    ");
    EXPECT_EQ(cells(e, 3, 4, 4), "    ");
    EXPECT_EQ(cells(e, 4, 4, 8), "PROT    ");
    // A window one column wide.
    Tmux narrow;
    // One letter fills the row of this window, the edge case for the erase; the cursor must end in
    // the first cell.
    runDemo(narrow, "init:3 wopen:2,5,3,1,3 wselect:2,1 'write:a\\x1c' refresh getcursor");
    EXPECT_EQ(cells(capture(narrow), 2, 4, 1), " ");
    EXPECT_EQ(logValues()["getcursor"], "0:0,0");
}

TEST(CursesWriting, StatusLineAndCursorCodes) {
    Tmux tmux;
    // 0x82 sends the text to the status line and 0x83 goes back to where the cursor was. "after"
    // therefore starts at row 3, column 0 and leaves the cursor in column 5, with window 0
    // selected as before.
    runDemo(tmux, "init:3 move:3,0 'write:\\x82STATUS\\x83after' refresh wgetwin getcursor");
    Screen s = capture(tmux);
    EXPECT_EQ(cells(s, 24, 0, 6), "STATUS");
    EXPECT_EQ(cells(s, 3, 0, 5), "after");
    auto v = logValues();
    EXPECT_EQ(v["wgetwin"], "0");
    EXPECT_EQ(v["getcursor"], "0:3,5");

    // Byte 21 switches the cursor off and 25 on again; tmux is asked for the state because a
    // captured screen does not show it.
    for (const auto& [bytes, flag] : {std::pair<std::string, std::string>{"21", "0"}, {"21,25", "1"}}) {
        Tmux k;
        runDemo(k, "init:3 bytes:" + bytes + " refresh");
        ASSERT_TRUE(k.Drawn()) << bytes;
        std::string now = k.Display("#{cursor_flag}");
        EXPECT_EQ(now, flag) << bytes;
    }
}

TEST(CursesWriting, EditingCodes) {
    const std::string base = "init:3 'write:line0\\rline1\\rline2' ";
    struct Case {
        const char* name;
        std::string steps;
        std::string row0, row1, row2;
    };
    // The third row has no return after it, so nothing scrolls. IC shows the cut at five cells:
    // "line1" with a blank put in at column 2 is "li ne1", read as "li ne". DCA takes the column
    // first and then the row, each plus 32: 33 and 34 mean column 1, row 2.
    const Case cases[] = {
        {"IL", "move:1,0 bytes:17", "line0", "     ", "line1"},
        {"DL", "move:1,0 bytes:18", "line0", "line2", "     "},
        {"IC", "move:1,2 bytes:19", "line0", "li ne", "line2"},
        {"DC", "move:1,2 bytes:20", "line0", "lie1 ", "line2"},
        {"EOL", "move:1,2 bytes:23", "line0", "li   ", "line2"},
        {"EOS", "move:1,2 bytes:24", "line0", "li   ", "     "},
        {"CLEAR", "bytes:12", "     ", "     ", "     "},
        // DCA with a place outside the window consumes its two bytes and leaves the cursor.
        {"DCA off", "move:0,0 bytes:16,200,200,88", "Xine0", "line1", "line2"},
        {"DCA", "bytes:16,33,34,88", "line0", "line1", "lXne2"},
    };
    for (const Case& c : cases) {
        Tmux tmux;
        runDemo(tmux, base + c.steps + " refresh");
        Screen s = capture(tmux);
        EXPECT_EQ(cells(s, 0, 0, 5), c.row0) << c.name;
        EXPECT_EQ(cells(s, 1, 0, 5), c.row1) << c.name;
        EXPECT_EQ(cells(s, 2, 0, 5), c.row2) << c.name;
    }
}

TEST(CursesWriting, Code850GlyphsTabsAndCursor) {
    Tmux tmux;
    // MON and ESC both make the next bytes code-page 850 glyphs (200 is a double corner).
    runDemo(tmux, "init:3 bytes:128,200,13,129,27,200 write:ab tab:10 getcursor mvwaddstr:2,0,Z tab:200 getcursor "
                  "mvwaddch:4,3,65 refresh");
    Screen s = capture(tmux);
    EXPECT_EQ(at(s, 0, 0).ch, U'\u255A');
    // Byte 13 is drawn as a note sign here: between 128 and 129 even control codes are glyphs and
    // do not move the cursor.
    EXPECT_EQ(at(s, 0, 1).ch, U'\u266A');
    EXPECT_EQ(at(s, 0, 2).ch, U'\u255A');
    EXPECT_EQ(cells(s, 0, 3, 7), "ab     ");
    EXPECT_EQ(cells(s, 2, 0, 1), "Z");
    EXPECT_EQ(cells(s, 4, 3, 1), "A");
    auto all = logAll("getcursor");
    ASSERT_EQ(all.size(), 2u);
    // Tab columns count from 1, so tab:10 stops at column 9 counted from 0. Tab 200 lies past the
    // 80 columns and moves from row 2 to the start of row 3.
    EXPECT_EQ(all[0], "0:0,9");
    EXPECT_EQ(all[1], "0:3,0");
}

// The service side opens its screen without touching signals, the environment or, once closed,
// the terminal's modes.
TEST(CursesWriting, ServiceScreen) {
    // The steps close before anything is open and open twice in a row, and each of these calls
    // must answer 0. The interrupt signal and the variable ovwm are looked at before, during or
    // after, to show that they did not change.
    Tmux tmux;
    // The screen stays up until the test has read it: tmux draws the program's output on its own
    // time, which on a busy machine can come long after the program has written it.
    const std::string steps = "sigint phclose phinit phopen phopen sigint env:ovwm text:0,0,0,M text:251,0,0,S mark:drawn "
                              "key phclose sigint env:ovwm";
    // The sleep keeps the pane alive after the program, and the modes are saved by the shell
    // outside it.
    std::string cmd = "stty -g > /tmp/ph.before; " + demo(steps) + "; stty -g > /tmp/ph.after; sleep 100";
    // A file from an earlier run would end the wait further down before this run has written its
    // own.
    ovtest::RemoveTree("/tmp/ph.after");
    ASSERT_TRUE(tmux.Start("sh -c " + ShellQuote(cmd), 80, 25));
    ASSERT_TRUE(ovtest::WaitForFileText(kLog, "mark=drawn"));
    Screen s;
    // Tries for up to 600 times a tenth of a second, a minute in all, and stops as soon as both
    // letters are there, since the pane may be caught half drawn.
    for (int i = 0; i < 600; ++i) {
        s = capture(tmux);
        if (at(s, 0, 0).ch == U'M' && at(s, 24, 0).ch == U'S') break;
        ::poll(nullptr, 0, 100);
    }
    EXPECT_EQ(at(s, 0, 0).ch, U'M');
    EXPECT_EQ(at(s, 0, 0).bg, 4);
    EXPECT_EQ(at(s, 24, 0).ch, U'S');
    EXPECT_EQ(at(s, 24, 0).bg, 1);
    // A terminal in line mode hands over input after a line end, so the return lets the key step
    // get its byte in either mode.
    ASSERT_TRUE(tmux.SendKeys("x\r"));
    // The shell creates the file before stty fills it; waiting for the line end makes sure the
    // modes are complete.
    ASSERT_TRUE(ovtest::WaitForFileText("/tmp/ph.after", "\n"));
    auto all = logAll("phopen");
    EXPECT_EQ(all, (std::vector<std::string>{"0", "0"}));
    EXPECT_EQ(logAll("phclose"), (std::vector<std::string>{"0", "0"}));
    auto sigint = logAll("sigint");
    ASSERT_EQ(sigint.size(), 3u);
    EXPECT_EQ(sigint[1], sigint[0]);
    EXPECT_EQ(sigint[2], sigint[0]);
    EXPECT_EQ(logAll("envovwm"), (std::vector<std::string>{"(unset)", "(unset)"}));
    EXPECT_EQ(ovtest::ReadFile("/tmp/ph.before"), ovtest::ReadFile("/tmp/ph.after"));
}
