// WINDOW CHOICE menus and window save files in translated programs of both builds, on the curses
// screen of a tmux pane of 80 x 25 read back cell by cell with its colours. The menus run under
// OPTION BASE 0 (choice0) and 1 (choice1); save files are written by one program, checked byte for
// byte, damaged by the test and restored by a second program.
#include <poll.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "basic/tests/kit/disk.h"
#include "basic/tests/kit/runner.h"
#include "tests/support/pty.h"
#include "tests/support/sandbox.h"
#include "tests/support/tmux.h"
#include "tests/support/values.h"
#include "wman/tests/keywrites.h"
#include "wman/tests/screen.h"

namespace {

using namespace wmtest;

const char* const kChoiceLog = "/tmp/kitchoice.log";

std::map<std::string, std::string> values() { return ovtest::Values(ovtest::ReadFile(kChoiceLog)); }

bool waitFor(const std::string& mark) { return ovtest::WaitForFileText(kChoiceLog, "mark=" + mark, 120000); }

// The pane once it shows what the test waits for (the program draws after it logs its mark).
bool screenWhen(Tmux& tmux, const std::function<bool(const Screen&)>& ready, Screen& s) {
    for (int i = 0; i < 300; ++i) {
        s = captureNow(tmux);
        if (ready(s)) return true;
        ::poll(nullptr, 0, 100);
    }
    return false;
}

std::string text(const Screen& s) {
    std::string out;
    for (size_t r = 0; r < s.size(); ++r) out += cells(s, int(r), 0, 80) + "\n";
    return out;
}

bool keys(Tmux& tmux, std::initializer_list<const char*> names) {
    for (const char* k : names)
        if (tmux.Run({"send-keys", "-t", "t", k}).find("error") != std::string::npos) return false;
    return true;
}

std::string command(const std::string& program, const std::string& scenario, const std::string& input = "") {
    return "env TERM=screen-256color LC_ALL=C.UTF-8 " + ovtest::ShellQuote(program) + " " + scenario +
           input + "; echo EXIT=$?; sleep 100000";
}

// Curses colour numbers of the window colours: white 7, blue 4, brown 3, green 2, black 0.
enum { kWhite = 7, kBlue = 4, kBrown = 3, kGreen = 2, kBlack = 0, kCyan = 6, kRed = 1 };

class ChoicePrograms : public ::testing::TestWithParam<std::tuple<std::string, int>> {
protected:
    void SetUp() override {
        ovtest::RequireSandbox();
        ovtest::RemoveTree(kChoiceLog);
    }
    const std::string& build() const { return std::get<0>(GetParam()); }
    std::string program() const { return kit::ProgramPath("choice" + std::to_string(std::get<1>(GetParam())), build()); }
};

}  // namespace

// Menu "three" is window 1 at row 5, column 10 (text area from row 4, column 9, 0-based): three
// items, 8 wide, white on blue with the reverse colours blue on white; the hot letters brown on a
// normal line and green on the current one.
TEST_P(ChoicePrograms, MenusLaidOutAndDriven) {
    Tmux tmux;
    ASSERT_TRUE(tmux.Start(command(program(), "MENUS")));
    Screen s;

    ASSERT_TRUE(waitFor("three")) << ovtest::ReadFile(kChoiceLog);
    ASSERT_TRUE(screenWhen(tmux, [](const Screen& x) { return cells(x, 23, 0, 8) == "Help one"; }, s)) << text(s);
    // Index 0 of the arrays under BASE 0 is no item.
    EXPECT_EQ(text(s).find("Zero"), std::string::npos) << text(s);
    // The double frame with its title, and the shadow to the right and below.
    EXPECT_EQ(at(s, 3, 8).ch, U'\u2554');
    EXPECT_EQ(at(s, 7, 17).ch, U'\u255D');
    EXPECT_EQ(at(s, 5, 8).ch, U'\u2551');
    EXPECT_EQ(cells(s, 3, 11, 4), "Pick");
    EXPECT_EQ(at(s, 3, 11).fg, kRed);
    EXPECT_EQ(at(s, 3, 11).bg, kCyan);
    EXPECT_EQ(at(s, 4, 18).bg, kBlack);
    EXPECT_EQ(at(s, 8, 12).bg, kBlack);
    EXPECT_EQ(at(s, 5, 2).bg, kGreen);
    // The current item in reverse with its hot letter green; the others with theirs in brown.
    EXPECT_EQ(cells(s, 4, 9, 8), "   Print");
    EXPECT_EQ(at(s, 4, 9).bg, kWhite);
    EXPECT_EQ(at(s, 4, 13).fg, kBlue);
    EXPECT_EQ(at(s, 4, 12).fg, kGreen);
    EXPECT_EQ(at(s, 4, 12).bg, kWhite);
    EXPECT_EQ(cells(s, 5, 9, 8), " Copy   ");
    EXPECT_EQ(at(s, 5, 9).bg, kBlue);
    EXPECT_EQ(at(s, 5, 10).fg, kBrown);
    EXPECT_EQ(at(s, 5, 11).fg, kWhite);
    EXPECT_EQ(cells(s, 6, 9, 8), " Delete ");
    EXPECT_EQ(at(s, 6, 10).fg, kBrown);
    // The help follows the current item, on the last line of window 0 (the status line below it
    // is the layer's own).
    ASSERT_TRUE(keys(tmux, {"Down"}));
    ASSERT_TRUE(screenWhen(tmux, [](const Screen& x) { return cells(x, 23, 0, 8) == "Help two"; }, s)) << text(s);
    EXPECT_EQ(at(s, 5, 9).bg, kWhite);
    EXPECT_EQ(at(s, 4, 9).bg, kBlue);
    ASSERT_TRUE(keys(tmux, {"Enter"}));

    // Two of three items; Escape leaves the window open.
    ASSERT_TRUE(waitFor("two")) << ovtest::ReadFile(kChoiceLog);
    ASSERT_TRUE(screenWhen(tmux, [](const Screen& x) { return at(x, 6, 8).ch == U'\u255A'; }, s)) << text(s);
    EXPECT_EQ(cells(s, 5, 9, 8), " Copy   ");
    ASSERT_TRUE(keys(tmux, {"Escape"}));

    // A hot letter on another page chooses its item at once.
    ASSERT_TRUE(waitFor("pages")) << ovtest::ReadFile(kChoiceLog);
    ASSERT_TRUE(screenWhen(tmux, [](const Screen& x) { return cells(x, 4, 9, 4) == " One"; }, s)) << text(s);
    EXPECT_EQ(at(s, 7, 8).ch, U'\u255A');
    ASSERT_TRUE(keys(tmux, {"p"}));

    // Hot positions 0, the width and -1 give no hot letter: the space chooses the first such
    // item from the current one on, and 'A' the only item whose hot letter is an 'a'.
    ASSERT_TRUE(waitFor("space")) << ovtest::ReadFile(kChoiceLog);
    ASSERT_TRUE(screenWhen(tmux, [](const Screen& x) { return cells(x, 6, 9, 6) == " Gamma" && at(x, 6, 9).bg == kWhite; }, s))
        << text(s);
    for (int row : {4, 5, 7})
        for (int col = 9; col < 19; ++col) EXPECT_EQ(at(s, row, col).fg, kWhite) << row << "," << col;
    EXPECT_EQ(at(s, 6, 11).fg, kGreen);
    ASSERT_TRUE(keys(tmux, {"Space"}));
    ASSERT_TRUE(waitFor("letter")) << ovtest::ReadFile(kChoiceLog);
    ASSERT_TRUE(screenWhen(tmux, [](const Screen& x) { return cells(x, 4, 9, 6) == " Alpha" && at(x, 4, 9).bg == kWhite; }, s))
        << text(s);
    EXPECT_EQ(at(s, 6, 11).fg, kBrown);
    ASSERT_TRUE(keys(tmux, {"A"}));

    // Page Down past the last page: the last item is current, the page ends with it.
    ASSERT_TRUE(waitFor("last")) << ovtest::ReadFile(kChoiceLog);
    ASSERT_TRUE(screenWhen(tmux, [](const Screen& x) { return cells(x, 4, 9, 7) == " Item 1"; }, s)) << text(s);
    ASSERT_TRUE(keys(tmux, {"NPage", "NPage", "NPage"}));
    ASSERT_TRUE(screenWhen(tmux, [](const Screen& x) { return cells(x, 7, 9, 8) == " Item 10" && at(x, 7, 9).bg == kWhite; }, s))
        << text(s);
    EXPECT_EQ(cells(s, 4, 9, 7), " Item 7");
    ASSERT_TRUE(keys(tmux, {"Enter"}));

    // A page taller than its list: End and Page Up keep the first item on the first row.
    ASSERT_TRUE(waitFor("tall")) << ovtest::ReadFile(kChoiceLog);
    ASSERT_TRUE(screenWhen(tmux, [](const Screen& x) { return at(x, 10, 8).ch == U'\u255A'; }, s)) << text(s);
    ASSERT_TRUE(keys(tmux, {"End"}));
    ASSERT_TRUE(screenWhen(tmux, [](const Screen& x) { return at(x, 6, 9).bg == kWhite; }, s)) << text(s);
    EXPECT_EQ(cells(s, 4, 9, 8), "   Print");
    EXPECT_EQ(cells(s, 6, 9, 8), " Delete ");
    ASSERT_TRUE(keys(tmux, {"PPage"}));
    ASSERT_TRUE(screenWhen(tmux, [](const Screen& x) { return at(x, 4, 9).bg == kWhite; }, s)) << text(s);
    EXPECT_EQ(cells(s, 4, 9, 8), "   Print");
    ASSERT_TRUE(keys(tmux, {"End", "Enter"}));

    // Item 9 of 10 current at the start: the page begins two items above it.
    ASSERT_TRUE(waitFor("late")) << ovtest::ReadFile(kChoiceLog);
    ASSERT_TRUE(screenWhen(tmux, [](const Screen& x) { return cells(x, 6, 9, 7) == " Item 9" && at(x, 6, 9).bg == kWhite; }, s))
        << text(s);
    EXPECT_EQ(cells(s, 4, 9, 7), " Item 7");
    ASSERT_TRUE(keys(tmux, {"Enter"}));

    ASSERT_TRUE(waitFor("kept")) << ovtest::ReadFile(kChoiceLog);
    ASSERT_TRUE(screenWhen(tmux, [](const Screen& x) { return cells(x, 4, 9, 8) == "   Print"; }, s)) << text(s);
    ASSERT_TRUE(keys(tmux, {"Enter"}));
    // Key 31 leaves as Escape does.
    ASSERT_TRUE(waitFor("leave")) << ovtest::ReadFile(kChoiceLog);
    ASSERT_TRUE(screenWhen(tmux, [](const Screen& x) { return at(x, 5, 9).bg == kWhite; }, s)) << text(s);
    ASSERT_TRUE(keys(tmux, {"C-_"}));
    ASSERT_TRUE(waitFor("end")) << ovtest::ReadFile(kChoiceLog);
    ASSERT_TRUE(tmux.WaitForScreen("EXIT=0", 120000)) << tmux.Capture();

    auto v = values();
    struct Case {
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"three", "1,2"},   {"three.open", "-1"}, {"three.shape", "9,4,8,3/7,1,1,7"}, {"three.help", "none"},
        {"two", "1,0"},     {"two.open", "-1"},   {"two.shape", "9,4,8,2/7,1,1,7"},
        {"pages", "1,7"},   {"space", "1,4"},     {"space.shape", "9,4,10,4/7,1,1,7"},
        {"letter", "1,3"},  {"last", "1,10"},     {"tall", "1,3"},                    {"tall.shape", "9,4,8,6/7,1,1,7"},
        {"late", "1,9"},
        // Nothing to show: both results 0 at once, no window.
        {"none", "0,0"},    {"zero", "0,0"},
        // Results of types that store nothing; the explicit window stays open.
        {"kept", "77,77"},  {"kept.window", "-1"},
        {"leave", "1,0"},
    };
    for (const Case& c : cases) EXPECT_EQ(v[c.key], c.value) << c.key;
}

// Standard input that has ended chooses the current item: no key loop without keys.
TEST_P(ChoicePrograms, EndedInputChoosesTheCurrentItem) {
    Tmux tmux;
    ASSERT_TRUE(tmux.Start(command(program(), "ENDED", " </dev/null")));
    ASSERT_TRUE(tmux.WaitForScreen("EXIT=0", 120000)) << tmux.Capture() << ovtest::ReadFile(kChoiceLog);
    EXPECT_EQ(values()["ended"], "1,2");
}

// One arrow in the order program's menu, on a pseudo-terminal: the statement's menu sends its
// move in one write and no more than twice what the window layer's own menu sends for the same
// move on the same screen; so does a menu whose help follows the current item.
TEST_P(ChoicePrograms, AnArrowSendsOnlyTheMoveInOneWrite) {
    ovtest::PtyChild child;
    ovtest::PtyOptions o;
    o.env = {{"TERM", "screen-256color"}, {"LC_ALL", "C.UTF-8"}};
    ASSERT_TRUE(child.Exec({program(), "ARROWS"}, o));
    const std::string down = "\033OB";
    std::map<std::string, KeyOutput> moves;
    // The terminal is read while the program draws, so that it never waits for room to write.
    auto reach = [&](const std::string& mark) {
        std::string seen;
        for (int i = 0; i < 300; ++i) {
            if (ovtest::ReadFile(kChoiceLog).find("mark=" + mark + "\n") != std::string::npos) return true;
            Settle(child.Master(), child.Pid(), 100, seen);
        }
        return false;
    };
    for (const char* menu : {"statement", "layer", "help"}) {
        ASSERT_TRUE(reach(menu)) << menu << "\n" << ovtest::ReadFile(kChoiceLog);
        moves[menu] = PressKey(child.Master(), child.Pid(), down, 300);
        ASSERT_TRUE(child.Write("\r"));
    }
    ASSERT_TRUE(reach("end")) << ovtest::ReadFile(kChoiceLog);
    auto v = values();
    for (const char* menu : {"statement", "layer", "help"}) EXPECT_EQ(v[menu], "2") << menu;

    const KeyOutput& layer = moves["layer"];
    ASSERT_GT(layer.bytes.size(), 0u);
    for (const char* menu : {"statement", "help"}) {
        const KeyOutput& k = moves[menu];
        EXPECT_EQ(k.writes, 1) << menu << ": " << k.bytes.size() << " bytes";
        // The help line's own change comes on top of the move.
        size_t helpLine = std::string(menu) == "help" ? 80 : 0;
        EXPECT_LE(k.bytes.size(), 2 * layer.bytes.size() + helpLine)
            << menu << ": " << k.writes << " writes; the window layer's menu sent " << layer.bytes.size();
        // The item left and the item reached are what changed (their hot letters in colours of
        // their own).
        EXPECT_NE(k.bytes.find("ustomer"), std::string::npos) << menu;
        EXPECT_NE(k.bytes.find("ew order"), std::string::npos) << menu;
    }
    EXPECT_NE(moves["help"].bytes.find("nter"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(BuildsAndBases, ChoicePrograms,
                         ::testing::Combine(::testing::Values(std::string("bcd"), std::string("ieee")),
                                            ::testing::Values(0, 1)),
                         [](const auto& info) {
                             return std::get<0>(info.param) + "_base" + std::to_string(std::get<1>(info.param));
                         });

namespace {

uint64_t get(const std::string& b, size_t at, size_t width) {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v |= uint64_t(static_cast<unsigned char>(b[at + i])) << (8 * i);
    return v;
}

void put(std::string& b, size_t at, size_t width, uint64_t v) {
    for (size_t i = 0; i < width; ++i) b[at + i] = char(v >> (8 * i));
}

// The window of the save scenario with its frame and shadow: rows 3 to 10, columns 8 to 31.
std::string region(const Screen& s) {
    std::string out;
    for (int r = 3; r <= 10; ++r) {
        for (int c = 8; c <= 31; ++c) {
            Cell x = at(s, r, c);
            out += x.ch < 128 ? char(x.ch) : '?';
            out += char('0' + x.fg);
            out += char('0' + x.bg);
        }
        out += '\n';
    }
    return out;
}

class SavePrograms : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        ASSERT_TRUE(kit::FreshDisk());
        ovtest::RemoveTree(kChoiceLog);
    }
    std::string run(const std::string& scenario) const {
        return "cd " + ovtest::ShellQuote(kit::kDisk) + " && env b_account=ovuser1 " +
               command(kit::ProgramPath("choice0", GetParam()), scenario);
    }
};

}  // namespace

// Window 3: text at row 5, column 10 (1-based), 20 x 5, cyan on red, reverse black on white; a
// single frame with a shadow on the right, the title "Saved" on the left of the top line.
TEST_P(SavePrograms, SavedByOneProgramRestoredByAnother) {
    std::string saved, savedScreen;
    {
        Tmux tmux;
        ASSERT_TRUE(tmux.Start(run("SAVE")));
        ASSERT_TRUE(waitFor("saved")) << ovtest::ReadFile(kChoiceLog) << tmux.Capture();
        Screen s;
        ASSERT_TRUE(screenWhen(tmux, [](const Screen& x) { return cells(x, 6, 9, 3) == "xyz"; }, s)) << text(s);
        savedScreen = region(s);
        auto v = values();
        EXPECT_EQ(v["shape"], "9,4,20,5/3,4,0,7");
        saved = ovtest::ReadFile(v["path"]);
        EXPECT_EQ(v["path"], kit::kDisk + "wsave");
        ASSERT_EQ(saved.size(), 104u + 5 + 20 * 5 * 28);
        EXPECT_EQ(ovtest::ReadFile(kit::kDisk + "wsave.str"), saved);
        struct Field {
            size_t at, width;
            uint64_t value;
            const char* what;
        };
        const Field fields[] = {
            {0, 4, 10, "column"},     {4, 4, 5, "row"},          {8, 4, 20, "width"},
            {12, 4, 5, "height"},     {16, 4, 3, "cursor col"},  {20, 4, 2, "cursor row"},
            {28, 4, 1, "frame"},      {32, 4, 1, "shadow"},      {36, 4, 0, "title top"},
            {40, 4, 1, "title left"}, {52, 4, 1, "clip"},        {64, 4, 3, "normal fg"},
            {68, 4, 4, "normal bg"},  {72, 4, 0, "reverse fg"},  {76, 4, 7, "reverse bg"},
            {88, 8, 5, "title len"},  {96, 8, 2800, "cells"},
        };
        for (const Field& f : fields) EXPECT_EQ(get(saved, f.at, f.width), f.value) << f.what;
        EXPECT_EQ(saved.substr(104, 5), "Saved");
        // Cells of 28 bytes: the attribute word, five wide characters, the colour pair.
        auto cell = [&](int row, int col) { return saved.substr(109 + size_t(row * 20 + col) * 28, 28); };
        const std::string lineOne = "Line one";
        for (size_t i = 0; i < lineOne.size(); ++i) {
            EXPECT_EQ(get(cell(0, int(i)), 4, 4), uint64_t(lineOne[i])) << i;
            EXPECT_EQ(cell(0, int(i)).substr(8, 16), std::string(16, '\0')) << i;
        }
        EXPECT_EQ(get(cell(2, 2), 4, 4), uint64_t('z'));
        EXPECT_EQ(get(cell(4, 19), 4, 4), uint64_t(' '));
        // "Reverse" is in the reverse pair, its neighbours in the normal one.
        EXPECT_NE(get(cell(1, 0), 24, 4), get(cell(0, 0), 24, 4));
        EXPECT_EQ(get(cell(1, 8), 24, 4), get(cell(0, 0), 24, 4));

        tmux.SendKeys("x");
        ASSERT_TRUE(waitFor("end")) << ovtest::ReadFile(kChoiceLog);
        ASSERT_TRUE(tmux.WaitForScreen("EXIT=0", 120000)) << tmux.Capture();
        v = values();
        const std::pair<const char*, const char*> codes[] = {
            {"closed", "1"}, {"printer", "5"}, {"missing", "7"}, {"beyond", "2,6,6,2"},
            {"short", "10"}, {"cut", "10"},    {"windows", "0,0"}, {"silent", "yes"},
        };
        for (const auto& [key, value] : codes) EXPECT_EQ(v[key], value) << key;
        // A save of a closed window leaves the file it created, empty.
        for (const char* name : {"closed", "closed2"}) {
            EXPECT_TRUE(ovtest::Exists(kit::kDisk + name)) << name;
            EXPECT_EQ(ovtest::ReadFile(kit::kDisk + name), "") << name;
        }
    }

    // Damaged copies: lengths that ask for more than the file holds, or that do not match the
    // window's size, or that wrap past 2^64 when added.
    std::string badTitle = saved, badCells = saved, badSize = saved, wrapped = saved;
    put(badTitle, 88, 8, uint64_t(1) << 63);
    put(badCells, 96, 8, 2800 + 28);
    badCells += std::string(28, ' ');
    put(badSize, 8, 4, 1000);
    put(badSize, 96, 8, 1000 * 5 * 28);
    put(wrapped, 88, 8, ~uint64_t(0) - 2800 + 2);
    ovtest::WriteFile(kit::kDisk + "badtitle", badTitle);
    ovtest::WriteFile(kit::kDisk + "badcells", badCells);
    ovtest::WriteFile(kit::kDisk + "badsize", badSize);
    ovtest::WriteFile(kit::kDisk + "shortfile", saved.substr(0, saved.size() - 1));
    ovtest::WriteFile(kit::kDisk + "badtitle.str", badTitle);
    ovtest::WriteFile(kit::kDisk + "badcells.str", badCells);
    ovtest::WriteFile(kit::kDisk + "wrapped.str", wrapped);

    ovtest::RemoveTree(kChoiceLog);
    Tmux tmux;
    ASSERT_TRUE(tmux.Start(run("RESTORE")));
    for (const char* from : {"file", "string"}) {
        ASSERT_TRUE(waitFor(from)) << ovtest::ReadFile(kChoiceLog) << tmux.Capture();
        Screen s;
        EXPECT_TRUE(screenWhen(tmux, [&](const Screen& x) { return region(x) == savedScreen; }, s))
            << from << "\n" << region(s) << "\nagainst\n" << savedScreen;
        auto v = values();
        EXPECT_EQ(v[std::string(from) + ".shape"], "9,4,20,5/3,4,0,7") << from;
        EXPECT_EQ(v[std::string(from) + ".title"], "Saved") << from;
        if (std::string(from) == "file") {
            EXPECT_EQ(v["file.code"], "0");
        }
        tmux.SendKeys("x");
    }
    ASSERT_TRUE(waitFor("end")) << ovtest::ReadFile(kChoiceLog);
    ASSERT_TRUE(tmux.WaitForScreen("EXIT=0", 120000)) << tmux.Capture();
    auto v = values();
    for (const char* key : {"file.BADTITLE", "file.BADCELLS", "file.BADSIZE", "file.SHORTFILE", "string.badtitle",
                            "string.badcells", "string.wrapped"})
        EXPECT_EQ(v[key], "10,0") << key;
}

INSTANTIATE_TEST_SUITE_P(Builds, SavePrograms, ::testing::Values(std::string("bcd"), std::string("ieee")));
