// Boxed result tables: the bytes ovql writes for SELECT results redirected to a file (compared
// with golden files), the edge cases printed in-process, and paging at a terminal under tmux.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovql/catalog.h"
#include "ovql/cells.h"
#include "ovql/engine.h"
#include "ovql/scan.h"
#include "ovql/shell/shell.h"
#include "ovql/tests/support/engine.h"
#include "ovql/tests/support/schema.h"
#include "ovql/tests/support/system.h"
#include "ovql/tests/support/tablefile.h"
#include "tests/support/sandbox.h"
#include "tests/support/tmux.h"

using namespace ovqltest;
using ovtest::ShellQuote;

namespace {

// The decimal build's "%D" formats draw a warning from the sanitizers' printf check on standard
// error; the programs started here go without that check.
const bool kQuietPrintfCheck = [] {
    char const* options = std::getenv("ASAN_OPTIONS");
    std::string all = options && *options ? std::string(options) + ":" : std::string();
    return ::setenv("ASAN_OPTIONS", (all + "check_printf=0").c_str(), 1) == 0;
}();

[[maybe_unused]] bool const kUtc = PinTimeZone("UTC");

constexpr char kSchema[] =
    "base boxdb\n"
    "\n"
    "table\tt\tttab\n"
    "key\tk\t\t\t\tINTEGER(4)\tNOT NULL\tNULL\tk\n"
    "data\ti\t\t\t\tINTEGER(6)\tNULL\tNULL\ti\n"
    "data\tdc\t\t\t\tDECIMAL(10,2)\tNULL\tNULL\tdc\n"
    "data\tv\t\t\t\tVARCHAR(12)\tNULL\tNULL\tv\n"
    "data\tb\t\t\t\tBLOB(50)\tNULL\tNULL\tb\n"
    "data\td\t\t\t\tDATE\tNULL\tNULL\td\n"
    "data\ttm\t\t\t\tTIME(2)\tNULL\tNULL\ttm\n"
    "data\tts\t\t\t\tTIMESTAMP(3)\tNULL\tNULL\tts\n"
    "data\td4\t\t\t\tDATE4\tNULL\tNULL\td4\n"
    "\n"
    "table\tu\tutab\n"
    "key\tk\t\t\t\tINTEGER(4)\tNOT NULL\tNULL\tk\n"
    "data\tw\t\t\t\tVARCHAR(300)\tNULL\tNULL\tw\n"
    "\n"
    "table\tp\tptab\n"
    "key\tk\t\t\t\tINTEGER(4)\tNOT NULL\tNULL\tk\n"
    "data\tw\t\t\t\tVARCHAR(8)\tNULL\tNULL\tw\n";

std::string const kGolden = std::string(OVQL_GOLDEN) + "/";

class Boxed : public ::testing::Test {
protected:
    void SetUp() override {
        WriteSchema("boxdb", kSchema);
        ASSERT_EQ(ovql_select_db(h.get(), "boxdb"), 0) << h->message;
        ASSERT_TRUE(MakeKeyed("ttab", 4, 300, {}));
        ASSERT_TRUE(MakeKeyed("utab", 4, 400, {}));
        ASSERT_TRUE(MakeKeyed("ptab", 4, 40, {}));
        Fill("t", {{"1", "42", "12.5", "hello", "bl\x01ob", "2024-02-29", "12:34:56.5", "2024-02-29 12:34:56.125000",
                    "20240229"},
                   {"2", "-7", "-3.25", "x", "z", "1999-12-31", "01:02:03", "1999-12-31 23:59:59", "19991231"}});
        Fill("u", {{"1", "w1"}, {"2", std::string(300, 'w')}, {"3", "w3"}});
    }

    void Fill(char const* table, std::vector<std::vector<std::string>> const& records) {
        ASSERT_TRUE(FillTable(h.get(), table, records)) << h->message;
    }

    Handle h;
};

// ovql -f on a file of statements, standard output redirected to a file; env adds settings.
std::string Shell(std::string const& statements, std::string const& env = "") {
    ovtest::WriteFile(kDisk + "q.sql", "USE boxdb;\n" + statements);
    std::string line = "cd " + kDisk + " && " + env + " " + OVQL_PROGRAM + " -f q.sql > /tmp/box.out 2>&1";
    EXPECT_EQ(ovtest::RunProgram({"/bin/bash", "-c", line}).code(), 0);
    return ovtest::ReadFile("/tmp/box.out");
}

std::vector<std::string> Lines(std::string const& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Every line of each table is as long as its first border; a table ends with its third border.
// A table without columns ("++" borders, "|" lines) is the one exception.
void ExpectEvenTables(std::string const& text) {
    size_t width = 0;
    int borders = 0;
    for (std::string const& line : Lines(text)) {
        if (line.empty() || (line[0] != '+' && line[0] != '|')) continue;
        if (width == 0) width = line.size();
        if (width > 2) {
            EXPECT_EQ(line.size(), width) << line;
        }
        if (line[0] == '+' && ++borders == 3) width = 0, borders = 0;
    }
}

void ExpectGolden(std::string const& name, std::string const& out) {
    std::string want = ovtest::ReadFile(kGolden + name);
    EXPECT_EQ(out, want) << name;
    ExpectEvenTables(out);
}

TEST_F(Boxed, EveryTypeWithNulls) {
    // u's third row meets no row of t: every column of t is NULL there.
    ExpectGolden("types.txt", Shell("SELECT t.* FROM u LEFT JOIN t ON (u.k = t.k);\n"));
}

TEST_F(Boxed, NamesNumbersAndCounts) {
    ExpectGolden("names.txt", Shell("SELECT k, i * 2, dc AS amount FROM t;\n"
                                  "SELECT COUNT(*) FROM t;\n"
                                  "SELECT u.k, t.v FROM u, t WHERE u.k = 3;\n"
                                  "SELECT `key` FROM t;\n"
                                  "SELECT k FROM t WHERE k > 9;\n"));
}

// A computed number is shown with every digit: its column is as wide as the widest.
TEST_F(Boxed, ComputedNumbersKeepTheBoxEven) {
    std::string out = Shell("SELECT 1/3, k FROM t;\nSELECT i / 7 AS q, dc * 1.5, k FROM t;\n");
    EXPECT_NE(out.find("0.333333"), std::string::npos) << out;
    ExpectEvenTables(out);
}

TEST_F(Boxed, DateOutputModes) {
    for (char const* mode : {"0", "2", "4"})
        ExpectGolden(std::string("dates") + mode + ".txt",
                     Shell("SELECT d, d4 FROM t;\n", std::string("b_dateout=") + mode));
}

TEST_F(Boxed, WideTitlesAndColumns) {
    // A title longer than the stamp, and a text column wider than the 255 dashes.
    ExpectGolden("wide.txt", Shell("SELECT ts AS a_title_of_thirty_characters_x, k FROM t;\n"
                                 "SELECT w FROM u;\n"));
}

// The edge cases of a query the grammar does not make: the printer's own handling.
TEST_F(Boxed, NoOutputColumnsAndUnnamedExpressions) {
    OVQL_QUERY* q = NewQuery(h.get(), QUERY_SELECT);
    testing::internal::CaptureStdout();
    PhysValue none{};
    ovqlshell::PrintRow(q, &none);
    ovqlshell::PrintRowFooter(q);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "++\n|\n++\n|\n++\n");

    Column* c = _ovql_AddColumn(q, COLUMN_EXPRESSION, 0, FN_NONE);
    ASSERT_NE(c, nullptr);
    c->result = OVQL_TYPE_LONG;
    q->visible = 1;
    PhysValue cell{};
    static_cast<Constant&>(cell) = Integer(123456);
    testing::internal::CaptureStdout();
    ovqlshell::PrintRow(q, &cell);
    ovqlshell::PrintRowFooter(q);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "++\n|0|\n++\n|123456|\n++\n");
}

TEST(BoxedField, Cells) {
    struct Case {
        Constant value;
        enum_field_types type;
        char const* format;
        uint32_t decimals;
        char const* printed;
    } const cases[] = {
        {Constant{}, OVQL_TYPE_DECIMAL, "%10.2Df", 2, "|NULL      "},
        {Borrowed("xy", CONST_BLOB), OVQL_TYPE_LONG, "%6ld", 0, "|BLOB      "},
        {Borrowed("a long text here"), OVQL_TYPE_VAR_STRING, "%s", 0, "|a long tex"},
        {Integer(5), OVQL_TYPE_STRING, nullptr, 0, "|5         "},
        {Number("2.5"), OVQL_TYPE_STRING, nullptr, 0, "|2.5       "},
        {Number("12.5"), OVQL_TYPE_DECIMAL, nullptr, 0, "|      12.5"},
        {Borrowed("42x"), OVQL_TYPE_LONG, "%6ld", 0, "|        42"},
        {Number("41.9"), OVQL_TYPE_LONG, "%06ld", 0, "|    000041"},
        {Integer(7), OVQL_TYPE_SHORT, nullptr, 0, "|         7"},
        {Integer(7), OVQL_TYPE_YEAR, "%04d", 0, "|      0007"},
        {Integer(3723), OVQL_TYPE_TIME, nullptr, 1, "|01:02:03.0"},
        {Integer(1036381), OVQL_TYPE_DATE, nullptr, 0, "|2024-02-29"},
        {Integer(0), OVQL_TYPE_TIMESTAMP, nullptr, 0, "|1970-01-01 00:00:00"},
        {Number("1.5"), OVQL_TYPE_DATETIME, nullptr, 2, "|1970-01-01 00:00:01.50"},
        {Integer(1), OVQL_TYPE_FLOAT, nullptr, 0, "|          "},
        // A number is never cut to the width.
        {Number("123456789012.5"), OVQL_TYPE_DECIMAL, "%14.2Df", 2, "|123456789012.50"},
    };
    for (auto const& c : cases) {
        std::string line;
        PhysValue cell{};
        static_cast<Constant&>(cell) = c.value;
#ifdef OVQL_IEEE
        std::string format = c.format ? c.format : "";
        char const* f = c.format ? ovql::IeeeFormat(format.data()) : nullptr;
#else
        char const* f = c.format;
#endif
        ovqlshell::_print_field(line, &cell, c.type, 10, f, c.decimals);
        EXPECT_EQ(line, c.printed) << c.printed;
    }
}

// ---------------------------------------------------------------- at a terminal

struct Terminal {
    ovtest::Tmux tmux;
    Terminal(std::string const& command, int rows) {
        EXPECT_TRUE(tmux.Start("cd " + kDisk + " && " + command + "; echo \"EXIT=$?\"; sleep 30", 80, rows));
    }
    bool Shows(std::string const& text) { return tmux.WaitForScreen(text); }
    void Type(std::string const& text) {
        std::vector<std::string> args = {"send-keys", "-t", "t", "-H"};
        char code[4];
        for (unsigned char c : text) {
            std::snprintf(code, sizeof code, "%02x", c);
            args.push_back(code);
        }
        tmux.Run(args);
    }
    // The screen's line that holds text, -1 when none does.
    int LineOf(std::string const& text) {
        std::vector<std::string> lines = tmux.Lines();
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos) return int(i);
        return -1;
    }
};

class Paging : public Boxed {
protected:
    void SetUp() override {
        Boxed::SetUp();
        std::vector<std::vector<std::string>> records;
        for (int k = 10; k < 40; ++k) records.push_back({std::to_string(k), "row" + std::to_string(k)});
        Fill("p", records);
        ovtest::WriteFile(kDisk + "page.sql", "USE boxdb;\nSELECT k, w FROM p;\nSELECT k FROM t;\n");
    }
};

TEST_F(Paging, PauseAfterAPageAndNewHeader) {
    Terminal t(OVQL_PROGRAM, 24);
    ASSERT_TRUE(t.Shows("ovql>"));
    t.Type("USE boxdb; SELECT k, w FROM p;\n");
    ASSERT_TRUE(t.Shows("^")) << t.tmux.Capture();
    std::vector<std::string> lines = t.tmux.Lines();
    int first = t.LineOf("+---");
    ASSERT_GE(first, 0) << t.tmux.Capture();
    // 22 lines from the page's first border, then its footer, then the '^'.
    EXPECT_EQ(lines[size_t(first + 22)].substr(0, 4), "+---") << t.tmux.Capture();
    EXPECT_EQ(lines[size_t(first + 23)], "^") << t.tmux.Capture();
    EXPECT_EQ(lines[size_t(first + 21)], "|  28|row28   |") << t.tmux.Capture();
    // Any key: the next page starts with its header.
    t.Type("x");
    ASSERT_TRUE(t.Shows("|  29|")) << t.tmux.Capture();
    ASSERT_TRUE(t.Shows("30 rows selected")) << t.tmux.Capture();
    lines = t.tmux.Lines();
    int next = t.LineOf("|  29|");
    EXPECT_EQ(lines[size_t(next - 1)].substr(0, 4), "+---");
    EXPECT_EQ(lines[size_t(next - 2)].substr(0, 3), "|k ");
    // The last page ends with its footer, then the count.
    int count = t.LineOf("30 rows selected");
    EXPECT_EQ(lines[size_t(count - 1)].substr(0, 4), "+---") << t.tmux.Capture();
    t.Type("quit;\n");
    ASSERT_TRUE(t.Shows("EXIT=0")) << t.tmux.Capture();
}

TEST_F(Paging, EscapeStopsWithoutFooter) {
    Terminal t(OVQL_PROGRAM, 10);
    ASSERT_TRUE(t.Shows("ovql>"));
    t.Type("USE boxdb; SELECT k, w FROM p;\n");
    ASSERT_TRUE(t.Shows("^")) << t.tmux.Capture();
    std::vector<std::string> lines = t.tmux.Lines();
    int first = t.LineOf("+---");
    // A window of 10 lines pauses after 8, the footer under them.
    EXPECT_EQ(lines[size_t(first + 7)], "|  14|row14   |") << t.tmux.Capture();
    EXPECT_EQ(lines[size_t(first + 9)], "^") << t.tmux.Capture();
    t.Type("\x1b");
    ASSERT_TRUE(t.Shows("30 rows selected")) << t.tmux.Capture();
    lines = t.tmux.Lines();
    int count = t.LineOf("30 rows selected");
    // On the stopped page's '^' line: no further footer.
    EXPECT_EQ(lines[size_t(count - 1)].substr(0, 4), "+---") << t.tmux.Capture();
    EXPECT_EQ(lines[size_t(count - 2)], "|  14|row14   |") << t.tmux.Capture();
    EXPECT_EQ(t.LineOf("|  15|"), -1) << t.tmux.Capture();
    t.Type("quit;\n");
    ASSERT_TRUE(t.Shows("EXIT=0")) << t.tmux.Capture();
}

TEST_F(Paging, StatementsFromAFileAtATerminal) {
    // Input from a file: no pause, and the statement after the long listing still runs whole.
    Terminal t(std::string(OVQL_PROGRAM) + " < page.sql", 24);
    ASSERT_TRUE(t.Shows("EXIT=0")) << t.tmux.Capture();
    ASSERT_TRUE(t.Shows("2 rows selected")) << t.tmux.Capture();
    EXPECT_EQ(t.LineOf("^"), -1) << t.tmux.Capture();
}

TEST_F(Paging, RedirectedOutputHasOneHeaderAndNoSummary) {
    std::string out = Shell("SELECT k, w FROM p;\n");
    std::vector<std::string> lines = Lines(out);
    ASSERT_EQ(lines.size(), 34u) << out;
    EXPECT_EQ(lines[1], "|k   |w       |");
    EXPECT_EQ(out.find("selected"), std::string::npos);
    EXPECT_EQ(out.find('^'), std::string::npos);
}

}  // namespace
