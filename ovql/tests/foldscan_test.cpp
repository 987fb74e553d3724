// What a SELECT over one table reads of each record and how an aggregates-only list adds its
// rows up: counts and sums of whole numbers are added as integers and handed over as one number,
// which must give what adding every value as a number gives, and a record's columns that the
// statement never names are left undecoded, which no later statement may notice.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovql/catalog.h"
#include "ovql/engine.h"
#include "ovql/tests/support/engine.h"
#include "ovql/tests/support/schema.h"
#include "ovql/tests/support/system.h"
#include "ovql/tests/support/tablefile.h"

using namespace ovqltest;

namespace {

constexpr char kSchema[] =
    "base folds\n"
    "\n"
    "table\tbig\tbigtab\n"
    "key\tk\t\t\t\tINTEGER(8)\tNOT NULL\tNULL\tk\n"
    "data\tv\t\t\t\tINTEGER(8)\tNULL\tNULL\tv\n"
    "data\tm\t\t\t\tDECIMAL(20,2)\tNULL\tNULL\tm\n"
    "data\ts\t\t\t\tVARCHAR(10)\tNULL\tNULL\ts\n"
    "\n"
    "table\tf\tftab\n"
    "key\tid\t\t\t\tCHAR(4)\tNOT NULL\tNULL\tid\n"
    "data\tn\t\t\t\tINTEGER(6)\tNULL\tNULL\tn\n"
    "data\tbody\t\t\t\tVARCHAR(60)\tNULL\tNULL\tbody\n"
    "indext\tft\tfft\tbody\n"
    "\n"
    "table\tmix\tmixtab\n"
    "key\ta\t\t\t\tCHAR(3)\tNOT NULL\tNULL\ta\n"
    "key\tb\t\t\t\tINTEGER(4)\tNOT NULL\tNULL\tb\n"
    "data\tx\t\t\t\tVARCHAR(8)\tNULL\tNULL\tx\n"
    "data\ty\t\t\t\tINTEGER(6)\tNULL\tNULL\ty\n"
    "data\tz\t\t\t\tDECIMAL(10,2)\tNULL\tNULL\tz\n";

using Rows = std::vector<std::string>;

class FoldScan : public ::testing::Test {
protected:
    void SetUp() override {
        WriteSchema("folds", kSchema);
        ASSERT_EQ(ovql_select_db(h.get(), "folds"), 0) << h->message;
        ASSERT_TRUE(MakeKeyed("bigtab", 8, 80, {}));
        ASSERT_TRUE(MakeKeyed("ftab", 4, 100, {}));
        ASSERT_TRUE(MakeKeyed("fft", 28, 7, {}));
        ASSERT_TRUE(MakeKeyed("mixtab", 7, 60, {}));
    }
    // Rows of big: v, m and s by k = 1, 2, ... ("-" for NULL).
    void FillBig(std::vector<std::vector<std::string>> const& values) {
        ASSERT_EQ(ovql_query(h.get(), "DELETE FROM big;"), 0) << h->message;
        std::vector<std::vector<std::string>> records;
        int k = 1;
        for (auto const& v : values) {
            std::vector<std::string> r{std::to_string(k++)};
            r.insert(r.end(), v.begin(), v.end());
            records.push_back(r);
        }
        ASSERT_TRUE(FillTable(h.get(), "big", records)) << h->message;
    }
    Rows Select(std::string const& text) { return SelectRows(h.get(), text); }

    Handle h;
};

// The direct fold (every aggregate reads a column) against the same aggregates over an
// expression, which always add as numbers, over whole numbers up to the largest a record holds,
// NULLs, and a kind that changes half-way.
TEST_F(FoldScan, WholeNumberSumsGiveWhatNumberSumsGive) {
    struct Case {
        char const* what;
        std::vector<std::vector<std::string>> rows;
        char const* sum;  // SUM(v), or null when only compared
    } const cases[] = {
        {"small whole numbers", {{"1", "-", "a"}, {"2", "-", "b"}, {"-4", "-", "c"}}, "-1"},
        {"the largest and smallest items",
         {{"2147483647", "-", "a"}, {"2147483647", "-", "b"}, {"-2147483647", "-", "c"}, {"2147483647", "-", "d"},
          {"-5", "-", "e"}},
         "4294967289"},
        {"NULLs in the middle and at the end", {{"5", "-", "a"}, {"-", "-", "b"}, {"7", "-", "c"}, {"-", "-", "d"}},
         nullptr},
        {"a first NULL", {{"-", "-", "a"}, {"3", "-", "b"}, {"4", "-", "c"}}, nullptr},
    };
    for (auto const& c : cases) {
        FillBig(c.rows);
        Rows direct = Select("SELECT SUM(v), COUNT(v), COUNT(*), AVG(v) FROM big;");
        Rows numbers = Select("SELECT SUM(v * 1), COUNT(v * 1), COUNT(*), AVG(v * 1) FROM big;");
        EXPECT_EQ(direct, numbers) << c.what;
        ASSERT_EQ(direct.size(), 1u) << c.what;
        if (c.sum) {
            EXPECT_EQ(direct[0].substr(0, direct[0].find('|')), c.sum) << c.what;
        }
    }
    // Decimals never take the whole-number sum; beside whole numbers they still add up.
    FillBig({{"1", "0.25", "a"}, {"2", "0.50", "b"}, {"3", "1", "c"}});
    EXPECT_EQ(Select("SELECT SUM(m), SUM(v), COUNT(m) FROM big;"),
              Select("SELECT SUM(m * 1), SUM(v * 1), COUNT(m * 1) FROM big;"));
    EXPECT_EQ(Select("SELECT SUM(v), SUM(m) FROM big;"), Rows({"6|1.75"}));
    // A statement after a fold starts its own sums.
    EXPECT_EQ(Select("SELECT COUNT(*), SUM(v) FROM big WHERE v > 1;"), Rows({"2|5"}));
}

// Each statement loads what it names; the columns an earlier statement left alone are read
// afresh by the next one that names them, and a filter on a column not shown still decides.
TEST_F(FoldScan, ColumnsAStatementNamesAreTheOnesItReads) {
    FillBig({{"10", "1.50", "ten"}, {"20", "2.50", "twenty"}, {"30", "-", "thirty"}});
    EXPECT_EQ(Select("SELECT COUNT(*), SUM(v) FROM big;"), Rows({"3|60"}));
    EXPECT_EQ(Select("SELECT s FROM big WHERE v > 15;"), Rows({"twenty", "thirty"}));
    EXPECT_EQ(Select("SELECT v, s FROM big WHERE m > 2;"), Rows({"20|twenty"}));
    EXPECT_EQ(Select("SELECT s FROM big ORDER BY v DESC LIMIT 2;"), Rows({"thirty", "twenty"}));
    EXPECT_EQ(Select("SELECT v, COUNT(*) FROM big GROUP BY v;"), Rows({"10|1", "20|1", "30|1"}));
    EXPECT_EQ(Select("SELECT v, s FROM big WHERE k = 3;"), Rows({"30|thirty"}));
    EXPECT_EQ(Select("SELECT CONCAT(s, '!') FROM big WHERE v = 30;"), Rows({"thirty!"}));
}

// A MATCH reads the text columns of its index even when the statement shows none of them.
TEST_F(FoldScan, MatchReadsItsTextColumnsWhenNotShown) {
    ASSERT_EQ(ovql_query(h.get(), "INSERT INTO f (id, n, body) VALUES ('f1', 1, 'Paris est belle'), "
                                  "('f2', 2, 'Lyon la nuit'), ('f3', 3, 'Paris la nuit');"),
              0)
        << h->message;
    EXPECT_EQ(Select("SELECT n FROM f WHERE MATCH (body) AGAINST ('paris');"), Rows({"1", "3"}));
    EXPECT_EQ(Select("SELECT COUNT(*) FROM f WHERE MATCH (body) AGAINST ('+nuit -lyon' IN BOOLEAN MODE);"),
              Rows({"1"}));
    EXPECT_EQ(Select("SELECT SUM(n) FROM f WHERE MATCH (body) AGAINST ('nuit');"), Rows({"5"}));
}

// Every choice of named columns of a table with a two-part key and items of three kinds, NULLs
// among them, alone and behind a filter on a column it may not show, gives the named columns of
// the whole rows. The statements run one after another, so a column loaded from the wrong key
// part or item, or left from the statement before, shows.
TEST_F(FoldScan, AnyNamedColumnsGiveWhatTheWholeRowsHold) {
    ASSERT_EQ(ovql_query(h.get(), "INSERT INTO mix (a, b, x, y, z) VALUES ('aa', 1, 'one', 10, 1.25), "
                                  "('ab', 22, NULL, 20, NULL), ('b', 3, 'three', NULL, 3.50), "
                                  "('ccc', 4444, 'four', 40, 4.75);"),
              0)
        << h->message;
    char const* names[] = {"a", "b", "x", "y", "z"};
    Rows whole = Select("SELECT a, b, x, y, z FROM mix;");
    ASSERT_EQ(whole.size(), 4u);
    std::vector<std::vector<std::string>> cells;
    for (std::string const& row : whole) {
        std::vector<std::string> parts;
        size_t from = 0;
        for (size_t bar; (bar = row.find('|', from)) != std::string::npos; from = bar + 1)
            parts.push_back(row.substr(from, bar - from));
        parts.push_back(row.substr(from));
        ASSERT_EQ(parts.size(), 5u) << row;
        cells.push_back(parts);
    }
    struct Filter {
        char const* where;  // appended to the statement
        std::vector<bool> keep;  // the rows of whole it lets through
    };
    Filter const filters[] = {
        {"", {true, true, true, true}},
        {" WHERE y > 15", {false, true, false, true}},
        {" WHERE b < 10", {true, false, true, false}},
        {" WHERE b >= 3", {false, true, true, true}},
    };
    for (Filter const& f : filters)
        for (unsigned set = 1; set < 32; ++set) {
            std::string list;
            for (int c = 0; c < 5; ++c)
                if (set & (1u << c)) list += std::string(list.empty() ? "" : ", ") + names[c];
            Rows want;
            for (size_t r = 0; r < cells.size(); ++r) {
                if (!f.keep[r]) continue;
                std::string row;
                for (int c = 0; c < 5; ++c)
                    if (set & (1u << c)) row += (row.empty() && c == __builtin_ctz(set) ? "" : "|") + cells[r][size_t(c)];
                want.push_back(row);
            }
            std::string text = "SELECT " + list + " FROM mix" + f.where + ";";
            EXPECT_EQ(Select(text), want) << text;
        }
}

// COUNT(*) counts through a key column here, whose text is never NULL: once the rows fold into
// one, that text need not be loaded again. Beside MAX(a), which loads the same column from every
// row, each list and filter must count the same and describe its columns alike, and a statement
// after it that shows the column reads each row's own text.
TEST_F(FoldScan, CountThroughAKeyColumnCountsAsTheWholeRowsDo) {
    ASSERT_EQ(ovql_query(h.get(), "INSERT INTO mix (a, b, x, y, z) VALUES ('aa', 1, 'one', 10, 1.25), "
                                  "('ab', 22, NULL, 20, NULL), ('b', 3, 'three', NULL, 3.50), "
                                  "('ccc', 4444, 'four', 40, 4.75), ('d', 5, NULL, NULL, NULL);"),
              0)
        << h->message;
    char const* lists[] = {"COUNT(*)", "COUNT(*), SUM(y)", "SUM(z), COUNT(*), COUNT(x)", "COUNT(*), COUNT(*)"};
    char const* tails[] = {"", " WHERE y > 15", " WHERE b < 10", " WHERE a > 'ab'", " WHERE y < 0",
                           " LIMIT 5 OFFSET 1", " LIMIT 5 OFFSET 4"};
    for (char const* list : lists)
        for (char const* tail : tails) {
            std::string text = std::string("SELECT ") + list + " FROM mix" + tail + ";";
            Rows counted = Select(text);
            std::vector<uint64_t> widths;
            size_t columns = 1;
            for (char const* c = list; *c; ++c) columns += *c == ',';
            if (!counted.empty() && h->query && h->query->descriptions)
                for (size_t i = 0; i < columns; ++i) widths.push_back(h->query->descriptions[i].max_length);
            std::string loading = std::string("SELECT ") + list + ", MAX(a) FROM mix" + tail + ";";
            Rows whole = Select(loading);
            std::vector<uint64_t> whole_widths;
            if (!whole.empty() && h->query && h->query->descriptions)
                for (size_t i = 0; i < columns; ++i) whole_widths.push_back(h->query->descriptions[i].max_length);
            for (std::string& row : whole) row = row.substr(0, row.rfind('|'));
            EXPECT_EQ(counted, whole) << text;
            EXPECT_EQ(widths, whole_widths) << text;
        }
    EXPECT_EQ(Select("SELECT COUNT(*), SUM(y) FROM mix;"), Rows({"5|70"}));
    EXPECT_EQ(Select("SELECT COUNT(*) FROM mix WHERE b < 10;"), Rows({"3"}));
    EXPECT_EQ(Select("SELECT a FROM mix WHERE y > 15;"), Rows({"ab", "ccc"}));
    // A one-part key the same way.
    FillBig({{"10", "1.50", "ten"}, {"-", "2.50", "-"}, {"30", "-", "thirty"}});
    EXPECT_EQ(Select("SELECT COUNT(*), SUM(v) FROM big;"), Rows({"3|40"}));
    Rows whole = Select("SELECT COUNT(*), SUM(v), COUNT(s), MAX(k) FROM big;");
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(Select("SELECT COUNT(*), SUM(v), COUNT(s) FROM big;"), Rows({whole[0].substr(0, whole[0].rfind('|'))}));
    EXPECT_EQ(Select("SELECT k, s FROM big WHERE v > 15;"), Rows({"       3|thirty"}));
}

}  // namespace
