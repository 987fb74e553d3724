// Frames, shadows, titles, scroll bars, window text and saved windows: wmdemo in a tmux pane,
// the screen read back cell by cell with its colours and attributes.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"
#include "tests/support/tmux.h"
#include "wman/tests/screen.h"

using namespace wmtest;

namespace {

// Window 3: text area at 0-based screen column 9, row 4, 20 x 5; white on cyan by default. Its
// frame runs from column 8 to 29 and from row 3 to 9.
const std::string kWin3 = "init:3 wopen:3,10,5,20,5 wselect:3,1 write:hello ";

bool black(const Cell& c) { return c.bg == 0 && c.ch == U' '; }

std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        size_t comma = s.find(',', at);
        out.push_back(s.substr(at, comma - at));
        if (comma == std::string::npos) return out;
        at = comma + 1;
    }
}

// The 24 status ints after "r:" in a wstatus line.
std::vector<std::string> status(const std::string& line) { return split(line.substr(line.find(':') + 1)); }

}  // namespace

TEST(Frames, DoubleFrameWithShadowsOnEitherSide) {
    struct Probe {
        int row, col;
        bool shadow;
    };
    struct Case {
        const char* name;
        std::string steps;
        std::vector<Probe> probes;
    };
    const Case cases[] = {
        // One row down and two columns right of the frame.
        {"right", "wframe:3,2,1,23", {{4, 30, true}, {4, 31, true}, {10, 10, true}, {10, 31, true}, {3, 30, false},
                                      {10, 9, false}, {4, 32, false}, {11, 20, false}}},
        {"left", "wframe:3,2,2,23", {{4, 6, true}, {4, 7, true}, {10, 6, true}, {10, 27, true}, {3, 7, false},
                                     {10, 28, false}, {4, 5, false}}},
        // Without frame the shadow follows the text area.
        {"frameless right", "wframe:3,0,1,23", {{5, 29, true}, {5, 30, true}, {9, 11, true}, {9, 30, true},
                                                {4, 29, false}, {9, 10, false}, {5, 31, false}}},
    };
    for (const Case& c : cases) {
        Tmux tmux;
        runDemo(tmux, kWin3 + c.steps);
        EXPECT_EQ(logValues()["wframe"], "0") << c.name;
        Screen s = capture(tmux);
        for (const Probe& p : c.probes) {
            Cell cell = at(s, p.row, p.col);
            EXPECT_EQ(black(cell), p.shadow) << c.name << " " << p.row << "," << p.col;
            if (!p.shadow) {
                EXPECT_NE(cell.bg, 0) << c.name << " " << p.row << "," << p.col;
            }
        }
        EXPECT_EQ(cells(s, 4, 9, 5), "hello") << c.name;
    }
    // The double frame in bold white on blue all round.
    Tmux tmux;
    runDemo(tmux, kWin3 + "wframe:3,2,1,23");
    Screen s = capture(tmux);
    const std::pair<int, int> edge[] = {{3, 8}, {3, 20}, {3, 29}, {6, 8}, {6, 29}, {9, 8}, {9, 15}, {9, 29}};
    for (auto [row, col] : edge) {
        Cell cell = at(s, row, col);
        EXPECT_NE(cell.ch, U' ') << row << "," << col;
        EXPECT_EQ(cell.fg, 7) << row << "," << col;
        EXPECT_EQ(cell.bg, 4) << row << "," << col;
        EXPECT_TRUE(cell.bold) << row << "," << col;
    }
    EXPECT_EQ(at(s, 3, 8).ch, U'\u2554');
    EXPECT_EQ(at(s, 9, 29).ch, U'\u255D');
    EXPECT_EQ(at(s, 4, 12).bg, 6);  // the text keeps its cyan
}

TEST(Frames, NoFrameHidesFrameAndShadowAndKeepsTheText) {
    Tmux tmux;
    runDemo(tmux, kWin3 + "wframe:3,2,1,23 wframe:3,0,0,0 wstatus:3");
    Screen s = capture(tmux);
    for (auto [row, col] : std::vector<std::pair<int, int>>{{3, 8}, {9, 29}, {6, 8}, {4, 30}, {10, 20}}) {
        EXPECT_EQ(at(s, row, col).ch, U' ') << row << "," << col;
        EXPECT_EQ(at(s, row, col).bg, 4) << row << "," << col;  // the main screen shows again
    }
    EXPECT_EQ(cells(s, 4, 9, 5), "hello");
    EXPECT_EQ(at(s, 4, 9).bg, 6);
    auto st = status(logValues()["wstatus"]);
    EXPECT_EQ(st[9], "0");   // frame
    EXPECT_EQ(st[10], "0");  // shadow
}

TEST(Frames, FrameOperationsRefuseTheMainScreenAndBadNumbers) {
    Tmux tmux;
    runDemo(tmux, "init:3 wopen:4,10,5,20,5 wselect:4,1 wframe:0,2,1,23 wframe:251,2,0,0 wframe:7,2,0,0 "
                  "wtitle:0,0,0,23,X wtitle:7,0,0,23,X wframe:4,0,0,0 wtitle:4,0,0,23,X wgettitle:4 "
                  "scrollbar:4,0,10 scrollbar:7,0,10 scrollbar:251,0,10");
    auto wframe = logAll("wframe");
    ASSERT_EQ(wframe.size(), 4u);
    EXPECT_EQ(wframe[0], "19");
    EXPECT_EQ(wframe[1], "6");
    EXPECT_EQ(wframe[2], "1");
    auto wtitle = logAll("wtitle");
    ASSERT_EQ(wtitle.size(), 3u);
    EXPECT_EQ(wtitle[0], "19");
    EXPECT_EQ(wtitle[1], "1");
    EXPECT_EQ(wtitle[2], "29");
    auto v = logValues();
    EXPECT_EQ(v["wgettitle"], "29:");
    EXPECT_EQ(v["wgettitlebuf"], "29:untouched");
    // A scroll bar needs an open window with a frame line to stand on.
    auto bar = logAll("scrollbar");
    ASSERT_EQ(bar.size(), 3u);
    EXPECT_EQ(bar[0], "29");
    EXPECT_EQ(bar[1], "1");
    EXPECT_EQ(bar[2], "6");
}

TEST(Titles, CodesInTheTitleSwitchItsColoursAndLeaveTheirState) {
    Tmux tmux;
    // 14 HELP 15 in white on blue: centred by its 6 bytes, HELP in the reverse pair.
    runDemo(tmux, kWin3 + "wframe:3,2,0,23 'wtitle:3,0,0,23,\\x0eHELP\\x0f' wstatus:3 wgettitle:3");
    Screen s = capture(tmux);
    // (20 + 2 - 6) / 2 = 8: the title starts 8 cells into the frame line.
    EXPECT_EQ(cells(s, 3, 16, 4), "HELP");
    for (int col = 16; col < 20; ++col) {
        EXPECT_EQ(at(s, 3, col).fg, 4) << col;
        EXPECT_EQ(at(s, 3, col).bg, 7) << col;
        EXPECT_TRUE(at(s, 3, col).bold) << col;
    }
    EXPECT_EQ(at(s, 3, 15).ch, U'\u2550');
    EXPECT_EQ(at(s, 3, 20).ch, U'\u2550');
    auto v = logValues();
    EXPECT_EQ(v["wtitle"], "0");
    // Bright white on blue, the reverse bit cleared by the closing code.
    EXPECT_EQ(status(v["wstatus"])[13], std::to_string(0x1f));
    EXPECT_EQ(v["wgettitle"], "0:\\x0EHELP\\x0F");
    EXPECT_EQ(v["wgettitlebuf"], "0:\\x0EHELP\\x0F");
}

TEST(Titles, PlacesLengthsAndIntensity) {
    struct Case {
        const char* name;
        std::string title;  // ID,TYPE,ALIGN,ATTR,TEXT
        int row, col;
        std::string shown;
        bool dim;
        int word;
    };
    const Case cases[] = {
        // Bit 3 asks for low intensity: the word comes back without it.
        {"dim", "3,0,0,31,LOW", 3, 8 + 9, "LOW", true, 0x17},
        {"left", "3,0,1,23,LEFT", 3, 9, "LEFT", false, 0x1f},
        {"right bottom", "3,2,2,23,END", 9, 8 + 18, "END", false, 0x1f},
        // Longer than the width: cut to it, the corners kept.
        {"cut", "3,0,0,23,ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", 3, 9, "ABCDEFGHIJKLMNOPQRST", false, 0x1f},
    };
    for (const Case& c : cases) {
        Tmux tmux;
        runDemo(tmux, kWin3 + "wframe:3,2,0,23 'wtitle:" + c.title + "' wstatus:3");
        Screen s = capture(tmux);
        EXPECT_EQ(cells(s, c.row, c.col, int(c.shown.size())), c.shown) << c.name;
        Cell first = at(s, c.row, c.col);
        EXPECT_EQ(first.dim, c.dim) << c.name;
        EXPECT_EQ(first.bold, !c.dim) << c.name;
        EXPECT_EQ(first.fg, 7) << c.name;
        EXPECT_EQ(first.bg, 4) << c.name;
        EXPECT_EQ(status(logValues()["wstatus"])[13], std::to_string(c.word)) << c.name;
        EXPECT_EQ(at(s, 3, 8).ch, U'\u2554') << c.name;
        EXPECT_EQ(at(s, 3, 29).ch, U'\u2557') << c.name;
    }
}

TEST(Titles, ANewTitleErasesTheOldOne) {
    Tmux tmux;
    runDemo(tmux, kWin3 + "wtitle:3,0,1,23,LONGTITLE wtitle:3,0,1,23,AB 'wtitle:3,0,0,23,' wgettitle:3");
    Screen s = capture(tmux);
    for (int col = 9; col < 20; ++col) EXPECT_EQ(at(s, 3, col).ch, U'\u2550') << col;
    EXPECT_EQ(logValues()["wgettitle"], "0:");
}

TEST(ScrollBar, ThumbFollowsPositionAndStaysOnItsTrack) {
    // Window 5: text area at column 9, row 2, 20 x 10; the bar on column 29, rows 2-11 of the
    // screen (frame rows 1-10).
    struct Case {
        int pos, total;
        int thumb;  // frame row, 0 for none
    };
    const Case cases[] = {{0, 40, 2}, {39, 40, 8}, {100, 40, 9}, {3, -5, 2}, {-50, 40, 2}, {5, 0, 0}};
    for (const Case& c : cases) {
        std::string name = std::to_string(c.pos) + "/" + std::to_string(c.total);
        Tmux tmux;
        runDemo(tmux, "init:3 wopen:5,10,3,20,10 wselect:5,1 scrollbar:5," + std::to_string(c.pos) + "," +
                          std::to_string(c.total));
        EXPECT_EQ(logValues()["scrollbar"], "0") << name;
        Screen s = capture(tmux);
        EXPECT_EQ(at(s, 2, 29).ch, U'\u2191') << name;
        EXPECT_EQ(at(s, 11, 29).ch, U'\u2193') << name;
        for (int row = 2; row <= 9; ++row) {
            char32_t want = row == c.thumb ? U'\u2588' : U'\u2591';
            EXPECT_EQ(at(s, row + 1, 29).ch, want) << name << " row " << row;
        }
        EXPECT_EQ(at(s, 12, 29).ch, U'\u255D') << name;
    }
}

TEST(WindowText, CopyAndTakeBetweenWindows) {
    // Window 1: text at column 4, row 2 (20 x 5); window 2: text at column 29, row 9 (20 x 6).
    const std::string setup = "init:3 wopen:1,5,3,20,5 wselect:1,1 wopen:2,30,10,20,6 wselect:2,1 "
                              "text:1,0,0,ABCDEFGHIJKLMNOPQRST text:1,1,0,abcdefghijklmnopqrst ";
    for (const char* op : {"wcopy", "wtake"}) {
        bool take = std::string(op) == "wtake";
        Tmux tmux;
        runDemo(tmux, setup + op + ":1,1,1,10,2,2,5,3");
        EXPECT_EQ(logValues()[op], "0") << op;
        Screen s = capture(tmux);
        // Rows 2-3, columns 4-13 of window 2.
        EXPECT_EQ(cells(s, 11, 33, 10), "ABCDEFGHIJ") << op;
        EXPECT_EQ(cells(s, 12, 33, 10), "abcdefghij") << op;
        EXPECT_EQ(cells(s, 11, 32, 1), " ") << op;
        EXPECT_EQ(cells(s, 11, 43, 1), " ") << op;
        EXPECT_EQ(cells(s, 10, 33, 10), "          ") << op;
        EXPECT_EQ(cells(s, 13, 33, 10), "          ") << op;
        EXPECT_EQ(cells(s, 2, 4, 20), take ? "          KLMNOPQRST" : "ABCDEFGHIJKLMNOPQRST") << op;
        EXPECT_EQ(cells(s, 3, 4, 20), take ? "          klmnopqrst" : "abcdefghijklmnopqrst") << op;
        // The blanks are in window 1's own colours.
        EXPECT_EQ(at(s, 2, 4).bg, 1) << op;
    }
}

TEST(WindowText, RectanglesPastEitherWindowWriteOnlyInsideThem) {
    const std::string setup = "init:3 wopen:1,5,3,20,5 wselect:1,1 wopen:2,30,10,20,6 wselect:2,1 "
                              "text:1,0,0,ABCDEFGHIJKLMNOPQRST text:1,4,0,abcdefghijklmnopqrst ";
    struct Case {
        const char* name;
        std::string call;
        std::vector<std::pair<int, std::string>> rows;  // screen row, 20 cells from column 29
    };
    const Case cases[] = {
        // From column 15 of the source, to column 15 of the destination: six columns fit.
        {"past both right edges", "wtake:1,15,1,10,1,2,15,1", {{9, "              OPQRST"}}},
        {"past the bottoms", "wcopy:1,1,5,30,9,2,1,6", {{14, "abcdefghijklmnopqrst"}}},
        // The cell at (-1, -2) of the source goes to (1, 1): the source's first cell lands at (3, 4).
        {"negative starts", "wcopy:1,-2,-1,10,3,2,1,1", {{9, "                    "}, {11, "   ABCDEFG          "}}},
        {"huge", "wcopy:1,1,1,1000000,1000000,2,1,1", {{9, "ABCDEFGHIJKLMNOPQRST"}, {13, "abcdefghijklmnopqrst"}}},
        {"nothing inside", "wcopy:1,25,1,5,1,2,1,1", {{9, "                    "}}},
    };
    for (const Case& c : cases) {
        Tmux tmux;
        runDemo(tmux, setup + c.call);
        Screen s = capture(tmux);
        for (const auto& [row, want] : c.rows) EXPECT_EQ(cells(s, row, 29, 20), want) << c.name << " row " << row;
        // Window 2's frame and what lies beyond it are untouched.
        EXPECT_EQ(at(s, 9, 49).ch, U'\u2551') << c.name;
        EXPECT_EQ(at(s, 15, 35).ch, U'\u2550') << c.name;
        EXPECT_EQ(at(s, 9, 50).ch, U' ') << c.name;
        EXPECT_EQ(at(s, 9, 50).bg, 4) << c.name;
        EXPECT_EQ(at(s, 16, 35).bg, 4) << c.name;
    }
    // A closed window, a bad number, and one window onto itself.
    Tmux tmux;
    runDemo(tmux, setup + "wcopy:1,1,1,5,1,7,1,1 wtake:300,1,1,5,1,2,1,1 wcopy:1,1,1,10,1,1,3,1");
    auto wcopy = logAll("wcopy");
    ASSERT_EQ(wcopy.size(), 2u);
    EXPECT_EQ(wcopy[0], "1");
    EXPECT_EQ(wcopy[1], "0");
    EXPECT_EQ(logValues()["wtake"], "6");
    EXPECT_EQ(cells(capture(tmux), 2, 4, 20), "ABABCDEFGHIJMNOPQRST");
}

TEST(WindowText, GetStrReadsToTheEndOfTheLineAtMost) {
    Tmux tmux;
    runDemo(tmux, "init:3 text:0,0,70,0123456789 move:0,78 wgetstr:0,5 move:0,70 wgetstr:0,4 wgetstr:0,0 "
                  "wgetstr:0,-3 wgetstr:7,5 wgetstr:300,5");
    auto got = logAll("wgetstr");
    auto buf = logAll("wgetstrbuf");
    ASSERT_EQ(got.size(), 6u);
    ASSERT_EQ(buf.size(), 6u);
    const char* want[] = {"0:89", "0:0123", "0:", "0:", "1:", "6:"};
    const char* wantBuf[] = {"0:89", "0:0123", "0:", "0:", "1:untouched", "6:untouched"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(got[size_t(i)], want[i]) << i;
        EXPECT_EQ(buf[size_t(i)], wantBuf[i]) << i;
    }
}

TEST(WindowText, ColourAndClear) {
    Tmux tmux;
    // Black on white, then the whole area filled with a shade (code page 850's 177).
    runDemo(tmux, kWin3 + "wcolor:3,0,7,7,4 wstatus:3 write:xy wclear:3,177 wstatus:3 wclear:300,32");
    auto v = logValues();
    EXPECT_EQ(v["wcolor"], "0");
    auto st = logAll("wstatus");
    ASSERT_EQ(st.size(), 2u);
    auto first = status(st[0]);
    EXPECT_EQ(first[6], "1");  // the cursor back home
    EXPECT_EQ(first[7], "1");
    EXPECT_EQ(first[19], "0");
    EXPECT_EQ(first[20], "7");
    auto second = status(st[1]);
    EXPECT_EQ(second[6], "1");
    EXPECT_EQ(second[7], "1");
    EXPECT_EQ(v["wclear"], "6");
    Screen s = capture(tmux);
    for (auto [row, col] : std::vector<std::pair<int, int>>{{4, 9}, {4, 10}, {6, 20}, {8, 28}}) {
        Cell c = at(s, row, col);
        EXPECT_EQ(c.ch, U'\u2592') << row << "," << col;
        EXPECT_EQ(c.fg, 0) << row << "," << col;
        EXPECT_EQ(c.bg, 7) << row << "," << col;
    }
}

TEST(Status, RecordAndTheArrayOfInts) {
    Tmux tmux;
    runDemo(tmux, kWin3 + "wframe:3,2,1,23 wstatus:3 wremove:3 wstatus:3 wstatus:9 wstatus:251 wstatus:-1");
    auto st = logAll("wstatus");
    ASSERT_EQ(st.size(), 5u);
    // 0, state, column and row - 1, size, cursor + 1, cursor type, frame, shadow, title type and
    // alignment, title and frame words, clip, update, text word, -1, colours, reserved.
    EXPECT_EQ(st[0], "0:0,2,9,4,20,5,6,1,2,2,1,0,0,63,31,1,1,63,-1,7,3,7,1,0");
    EXPECT_EQ(status(st[1])[16], "4");  // removed
    const std::string untouched = "-7,-7,-7,-7,-7,-7,-7,-7,-7,-7,-7,-7,-7,-7,-7,-7,-7,-7,-7,-7,-7,-7,-7,-7";
    EXPECT_EQ(st[2], "1:" + untouched);
    EXPECT_EQ(st[3], "6:" + untouched);
    EXPECT_EQ(st[4], "6:" + untouched);
}

namespace {

const char* const kSave = "/tmp/window3.sav";

// Little-endian fields of a save file.
uint64_t field(const std::string& file, size_t at, size_t width) {
    uint64_t v = 0;
    std::memcpy(&v, file.data() + at, width);
    return v;
}

void setField(std::string& file, size_t at, size_t width, uint64_t v) { std::memcpy(&file[at], &v, width); }

const std::string kSaved = kWin3 + "wframe:3,2,1,23 'wtitle:3,0,0,23,\\x0eHELP\\x0f' wcolor:3,7,2,7,1 "
                                   "write:restored move:3,4 write:X refresh ";

}  // namespace

TEST(SaveRestore, ASavedWindowComesBackInAnotherProcessAndNumber) {
    Screen before;
    {
        Tmux tmux;
        runDemo(tmux, kSaved + "wsave:3," + kSave);
        auto v = logValues();
        EXPECT_EQ(v["wsave"], "0");
        EXPECT_EQ(v["wsavecells"], "2800");
        EXPECT_EQ(v["wsavepos"], "10,5");
        before = capture(tmux);
    }
    std::string file = ovtest::ReadFile(kSave);
    ASSERT_EQ(file.size(), 104u + 6u + 2800u);
    EXPECT_EQ(field(file, 0, 4), 10u);
    EXPECT_EQ(field(file, 4, 4), 5u);
    EXPECT_EQ(field(file, 8, 4), 20u);
    EXPECT_EQ(field(file, 12, 4), 5u);
    EXPECT_EQ(field(file, 16, 4), 5u);  // cursor column after "X"
    EXPECT_EQ(field(file, 20, 4), 3u);
    EXPECT_EQ(field(file, 28, 4), 2u);  // double frame
    EXPECT_EQ(field(file, 32, 4), 1u);  // right shadow
    EXPECT_EQ(field(file, 88, 8), 6u);
    EXPECT_EQ(field(file, 96, 8), 2800u);
    EXPECT_EQ(file.substr(104, 6), "\x0eHELP\x0f");

    Tmux tmux;
    runDemo(tmux, "init:3 wrestore:8," + std::string(kSave) + " wselect:8,1 wstatus:8");
    auto v = logValues();
    EXPECT_EQ(v["wrestore"], "0");
    auto st = status(v["wstatus"]);
    EXPECT_EQ(st[6], "6");  // the cursor where it was
    EXPECT_EQ(st[7], "4");
    EXPECT_EQ(st[20], "2");
    Screen after = capture(tmux);
    EXPECT_EQ(cells(after, 4, 9, 8), "restored");
    EXPECT_EQ(cells(after, 7, 13, 1), "X");
    for (int row = 0; row < 25; ++row)
        for (int col = 0; col < 80; ++col) {
            Cell a = at(before, row, col), b = at(after, row, col);
            EXPECT_TRUE(a.ch == b.ch && a.fg == b.fg && a.bg == b.bg && a.bold == b.bold && a.dim == b.dim)
                << row << "," << col;
        }
}

TEST(SaveRestore, BadRecordsOpenNothing) {
    {
        Tmux tmux;
        runDemo(tmux, kSaved + "wsave:3," + kSave);
        ASSERT_EQ(logValues()["wsave"], "0");
    }
    const std::string good = ovtest::ReadFile(kSave);
    ASSERT_EQ(good.size(), 104u + 6u + 2800u);
    struct Case {
        const char* name;
        size_t at, width;
        uint64_t value;
    };
    const Case cases[] = {
        {"cell length", 96, 8, 2799}, {"width 0", 8, 4, 0},          {"height 2000", 12, 4, 2000},
        {"negative width", 8, 4, uint64_t(-20) & 0xffffffff},        {"wider than the screen", 8, 4, 81},
        {"cells for a bigger window", 12, 4, 6},
    };
    for (const Case& c : cases) {
        std::string bad = good;
        setField(bad, c.at, c.width, c.value);
        ovtest::WriteFile(kSave, bad);
        Tmux tmux;
        runDemo(tmux, "init:3 wrestore:8," + std::string(kSave) + " wgetstat:8 wcount");
        auto v = logValues();
        EXPECT_EQ(v["wrestore"], "4") << c.name;
        EXPECT_EQ(v["wgetstat"], "0") << c.name;
        EXPECT_EQ(v["wcount"], "250:1,1") << c.name;
    }
}

TEST(SaveRestore, CellsAreMadeSafeForTheScreen) {
    {
        Tmux tmux;
        runDemo(tmux, kSaved + "wsave:3," + kSave);
        ASSERT_EQ(logValues()["wsave"], "0");
    }
    std::string file = ovtest::ReadFile(kSave);
    ASSERT_EQ(file.size(), 104u + 6u + 2800u);
    // Cells are 28 bytes: attributes, five wide characters, the colour pair.
    const size_t first = 104 + 6;
    setField(file, first + 0 * 28 + 24, 4, 9999);  // "r" in a pair the screen does not have
    setField(file, first + 1 * 28 + 4, 4, 0x1b);   // an escape in place of "e"
    setField(file, first + 2 * 28 + 4, 4, 0x110000);
    ovtest::WriteFile(kSave, file);
    Tmux tmux;
    runDemo(tmux, "init:3 wrestore:8," + std::string(kSave) + " wselect:8,1");
    EXPECT_EQ(logValues()["wrestore"], "0");
    Screen s = capture(tmux);
    Cell r = at(s, 4, 9);
    EXPECT_EQ(r.ch, U'r');
    EXPECT_EQ(r.fg, 0);  // pair 0, black on black on this screen
    EXPECT_EQ(r.bg, 0);
    EXPECT_EQ(cells(s, 4, 10, 6), "  tore");
    EXPECT_EQ(at(s, 4, 10).bg, 2);
    EXPECT_EQ(tmux.Capture().find('\x1b'), std::string::npos);
}

// Without a UTF-8 locale the frame glyphs cannot be written: the frame is drawn with the
// terminal's own line characters instead of being left blank, in the frame's colours.
TEST(Frames, WithoutUtf8TheTerminalsLineCharactersDrawTheFrame) {
    Tmux tmux;
    ovtest::RemoveTree(kLog);
    ASSERT_TRUE(tmux.Start("env LC_ALL=C TERM=screen-256color " + ShellQuote(ovtest::ProgramDir() + "wmdemo") +
                               " --log " + kLog + " " + kWin3 + "wframe:3,2,1,23 mark:drawn sleep:100000",
                           80, 25));
    ASSERT_TRUE(ovtest::WaitForFileText(kLog, "mark=drawn"));
    Screen s = capture(tmux);
    struct Probe {
        int row, col;
        char32_t ch;
    };
    const Probe probes[] = {{3, 8, U'\u250C'},  {3, 20, U'\u2500'}, {3, 29, U'\u2510'}, {6, 8, U'\u2502'},
                            {6, 29, U'\u2502'}, {9, 8, U'\u2514'},  {9, 15, U'\u2500'}, {9, 29, U'\u2518'}};
    for (const Probe& p : probes) {
        Cell cell = at(s, p.row, p.col);
        EXPECT_EQ(cell.ch, p.ch) << p.row << "," << p.col;
        EXPECT_EQ(cell.fg, 7) << p.row << "," << p.col;
        EXPECT_EQ(cell.bg, 4) << p.row << "," << p.col;
    }
    EXPECT_EQ(cells(s, 4, 9, 5), "hello");
}
