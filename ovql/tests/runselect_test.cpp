// SELECT end to end over real table files: the row store, grouping, aggregates, sorting, limits
// and the types that computed columns settle on. Results are read as the value cells of
// ovql_fetch_phys_row, through the column descriptions.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovql/catalog.h"
#include "ovql/cells.h"
#include "ovql/engine.h"
#include "ovql/number.h"
#include "ovql/scan.h"
#include "ovql/tests/support/engine.h"
#include "ovql/tests/support/schema.h"
#include "ovql/tests/support/system.h"
#include "ovql/tests/support/tablefile.h"

using namespace ovqltest;

namespace {

constexpr char kSchema[] =
    "base runs\n"
    "\n"
    "table\tt\tttab\n"
    "key\tk\t\t\t\tINTEGER(6)\tNOT NULL\tNULL\tk\n"
    "data\ta\t\t\t\tINTEGER(6)\tNULL\tNULL\ta\n"
    "data\tx\t\t\t\tINTEGER(6)\tNULL\tNULL\tx\n"
    "data\ts\t\t\t\tVARCHAR(10)\tNULL\tNULL\ts\n"
    "\n"
    "table\tu\tutab\n"
    "key\tk\t\t\t\tINTEGER(6)\tNOT NULL\tNULL\tk\n"
    "data\tw\t\t\t\tINTEGER(6)\tNULL\tNULL\tw\n"
    "\n"
    "table\tbig\tbigtab\n"
    "key\tk\t\t\t\tINTEGER(8)\tNOT NULL\tNULL\tk\n"
    "data\tv\t\t\t\tINTEGER(8)\tNULL\tNULL\tv\n";

using Rows = std::vector<std::string>;

class Run : public ::testing::Test {
protected:
    void SetUp() override {
        WriteSchema("runs", kSchema);
        ASSERT_EQ(ovql_select_db(h.get(), "runs"), 0) << h->message;
        ASSERT_TRUE(MakeKeyed("ttab", 6, 100, {}));
        ASSERT_TRUE(MakeKeyed("bigtab", 8, 40, {}));
        ASSERT_TRUE(MakeKeyed("utab", 6, 40, {}));
    }

    // Records of t: k, a, x, s ("-" for NULL).
    void Fill(std::vector<std::vector<std::string>> const& records, char const* table = "t") {
        ASSERT_TRUE(FillTable(h.get(), table, records)) << h->message;
    }
    void FillX(std::vector<std::string> const& xs) {
        std::vector<std::vector<std::string>> records;
        int k = 1;
        for (auto const& x : xs) records.push_back({std::to_string(k++), "1", x, "s"});
        Fill(records);
    }

    // The rows of a statement, cells joined by "|"; a failed statement gives "error <code>".
    Rows Select(std::string const& text) {
        return SelectRows(h.get(), text);
    }

    Handle h;
};

TEST_F(Run, AggregatesOverAllRows) {
    FillX({"1", "2", "3", "4"});
    EXPECT_EQ(Select("SELECT COUNT(*), SUM(x), AVG(x) FROM t;"), Rows({"4|10|2.5"}));
    EXPECT_EQ(h->query->description_count, 3u);
    EXPECT_EQ(Select("SELECT MIN(x), MAX(x), 2 * SUM(x) FROM t;"), Rows({"1|4|20"}));
    // Over no row: no row, and nothing to describe.
    EXPECT_EQ(Select("SELECT COUNT(*), SUM(x) FROM t WHERE x > 9;"), Rows());
    EXPECT_EQ(h->query->description_count, 0u);
    // LIMIT counts result rows: the aggregate still sees every row.
    EXPECT_EQ(Select("SELECT COUNT(*) FROM t LIMIT 1;"), Rows({"4"}));
    // OFFSET skips result rows: the one row of the aggregates.
    EXPECT_EQ(Select("SELECT COUNT(*) FROM t OFFSET 1;"), Rows());
    // The choice for an aggregates-only list with ORDER BY: the rows are folded and counted.
    EXPECT_EQ(Select("SELECT COUNT(*) FROM t ORDER BY a;"), Rows({"4"}));
    EXPECT_EQ(Select("SELECT SUM(x) + COUNT(*) FROM t;"), Rows({"14"}));
}

// A LEFT JOIN gives NULLs where u has no row: x = 1..4 meets w = NULL, 5, 5, NULL.
TEST_F(Run, NullsFromALeftJoin) {
    FillX({"1", "2", "3", "4"});
    Fill({{"2", "5"}, {"3", "5"}}, "u");
    EXPECT_EQ(Select("SELECT t.x, u.w FROM t LEFT JOIN u ON (t.x = u.k);"), Rows({"1|NULL", "2|5", "3|5", "4|NULL"}));
    // COUNT counts the first row whatever its value, and later ones that are not NULL.
    EXPECT_EQ(Select("SELECT COUNT(u.w) FROM t LEFT JOIN u ON (t.x = u.k);"), Rows({"3"}));
    // A NULL stays beside the 5 next to it, below every value.
    EXPECT_EQ(Select("SELECT DISTINCT u.w FROM t LEFT JOIN u ON (t.x = u.k);"), Rows({"NULL", "5"}));
    EXPECT_EQ(Select("SELECT u.w, COUNT(*) FROM t LEFT JOIN u ON (t.x = u.k) GROUP BY u.w;"), Rows({"NULL|2", "5|2"}));
    EXPECT_EQ(Select("SELECT t.x FROM t LEFT JOIN u ON (t.x = u.k) ORDER BY u.w DESC, t.x;"), Rows({"2", "3", "1", "4"}));
}

TEST_F(Run, Grouping) {
    Fill({{"1", "5", "1", "p"}, {"2", "-", "2", "q"}, {"3", "5", "3", "r"}, {"4", "3", "4", "s"}, {"5", "3", "5", "t"}});
    // An empty value sorts first.
    EXPECT_EQ(Select("SELECT DISTINCT a FROM t;"), Rows({"", "3", "5"}));
    EXPECT_EQ(Select("SELECT a, COUNT(*) FROM t GROUP BY a;"), Rows({"|1", "3|2", "5|2"}));
    EXPECT_EQ(Select("SELECT a, SUM(x) FROM t GROUP BY a;"), Rows({"|2", "3|9", "5|4"}));
    EXPECT_EQ(Select("SELECT a, COUNT(*) FROM t;"), Rows({"5|5"}));
    EXPECT_EQ(Select("SELECT DISTINCT a, x > 2 FROM t;"), Rows({"|0", "3|1", "5|0", "5|1"}));
}

// Without GROUP BY a DISTINCT aggregate is one row over the distinct values of all rows.
TEST_F(Run, DistinctAggregatesOverAllRows) {
    FillX({"2", "2", "4"});
    EXPECT_EQ(Select("SELECT AVG(DISTINCT x) FROM t;"), Rows({"3"}));
    EXPECT_EQ(Select("SELECT COUNT(DISTINCT x) FROM t;"), Rows({"2"}));
    EXPECT_EQ(Select("SELECT COUNT(DISTINCT x), SUM(DISTINCT x), COUNT(*), SUM(x) FROM t;"), Rows({"2|6|3|8"}));
    EXPECT_EQ(Select("SELECT COUNT(DISTINCT x) FROM t WHERE x > 9;"), Rows());
    EXPECT_EQ(Select("SELECT COUNT(DISTINCT x + 1) FROM t;"), Rows({"error 1029 distinct aggregates needs GROUP BY expression"}));
}

TEST_F(Run, OffsetAndLimit) {
    FillX({"1", "2", "3", "4", "5", "6"});
    EXPECT_EQ(Select("SELECT x FROM t OFFSET 2;"), Rows({"3", "4", "5", "6"}));
    // OFFSET drops the first rows of the sorted result.
    EXPECT_EQ(Select("SELECT x FROM t ORDER BY x DESC OFFSET 2;"), Rows({"4", "3", "2", "1"}));
    _ovql_nRecordsRead = 0;
    EXPECT_EQ(Select("SELECT x FROM t LIMIT 3;"), Rows({"1", "2", "3"}));
    EXPECT_EQ(_ovql_nRecordsRead, 3u);
    _ovql_nRecordsRead = 0;
    EXPECT_EQ(Select("SELECT x FROM t OFFSET 2 LIMIT 3;"), Rows({"3", "4", "5"}));
    EXPECT_EQ(_ovql_nRecordsRead, 5u);
    EXPECT_EQ(Select("SELECT x FROM t ORDER BY x DESC LIMIT 2;"), Rows({"6", "5"}));
}

// A lone table judged by a WHERE list that needs the whole record (two of its columns compared):
// each record is loaded, judged and handed on, and LIMIT stops the walk at the row it needs.
TEST_F(Run, WholeRecordFilterWithLimitsAndRanges) {
    FillX({"0", "2", "1", "5", "3", "0"});
    struct Case {
        char const* sql;
        Rows rows;
        uint64_t read;
    } const cases[] = {
        // The key column's text is the key's, blank-filled to its width.
        {"SELECT k, x FROM t WHERE a < x;", {"     2|2", "     4|5", "     5|3"}, 6},
        {"SELECT x FROM t WHERE a < x LIMIT 2;", {"2", "5"}, 4},
        {"SELECT x FROM t WHERE a < x OFFSET 1 LIMIT 1;", {"5"}, 4},
        {"SELECT COUNT(*) FROM t WHERE a < x;", {"3"}, 6},
        {"SELECT x, s FROM t WHERE a >= x;", {"0|s", "1|s", "0|s"}, 6},
        {"SELECT x FROM t WHERE k >= 3 AND a < x;", {"5", "3"}, 0},
        {"SELECT x FROM t WHERE k <= 4 AND a < x;", {"2", "5"}, 0},
        // A computed column in the list: no record is judged before it is loaded.
        {"SELECT x + 1 AS y FROM t WHERE y > 2;", {"3", "6", "4"}, 6},
        {"SELECT x + 1 AS y FROM t WHERE y > 2 LIMIT 2;", {"3", "6"}, 4},
        // OFFSET counts only the rows that pass.
        {"SELECT x + 1 AS y FROM t WHERE y > 2 OFFSET 1 LIMIT 1;", {"6"}, 4},
        {"SELECT x + 1 AS y FROM t WHERE y > 2 OFFSET 2;", {"4"}, 6},
        {"SELECT x + 1 AS y FROM t WHERE y > 2 ORDER BY y DESC OFFSET 1 LIMIT 1;", {"4"}, 6},
        {"SELECT k, x + 1 AS y FROM t WHERE y > 2 AND x < 5;", {"     2|3", "     5|4"}, 6},
        {"SELECT COUNT(*), x + 1 AS y FROM t WHERE y > 2;", {"3|3"}, 6},
    };
    for (Case const& c : cases) {
        _ovql_nRecordsRead = 0;
        EXPECT_EQ(Select(c.sql), c.rows) << c.sql;
        if (c.read) {
            EXPECT_EQ(_ovql_nRecordsRead, c.read) << c.sql;
        }
    }
}

TEST_F(Run, TextsAndSettledTypes) {
    Fill({{"1", "1", "1", "zz"}, {"2", "1", "2", "aaa"}});
    EXPECT_EQ(Select("SELECT MAX(s), MIN(s) FROM t;"), Rows({"zz|aaa"}));
    EXPECT_EQ(Select("SELECT 1, 40000, 1.5, 'x', 'a\tb' FROM t LIMIT 1;"), Rows({"1|40000|1.5|x|a\tb"}));
    OVQL_QUERY* q = h->query;
    ASSERT_EQ(q->description_count, 5u);
    enum_field_types const types[] = {OVQL_TYPE_SHORT, OVQL_TYPE_LONG, OVQL_TYPE_DECIMAL, OVQL_TYPE_VAR_STRING,
                                      OVQL_TYPE_VAR_STRING};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(q->columns[i].result, types[i]) << i;
    EXPECT_EQ(q->columns[4].blob, 1);
    EXPECT_EQ(q->columns[3].blob, 0);
    EXPECT_EQ(q->descriptions[3].max_length, 1u);
    EXPECT_EQ(q->descriptions[2].decimals, 4u);
}

TEST_F(Run, ComputedColumnConditionDropsTheRow) {
    FillX({"1", "2", "3", "4"});
    EXPECT_EQ(Select("SELECT x + 1 AS y FROM t WHERE y > 3;"), Rows({"4", "5"}));
    EXPECT_EQ(h->query->rows_kept, 2u);
    EXPECT_EQ(h->query->rows_evaluated, 2u);
}

TEST_F(Run, OrderByIsStable) {
    Fill({{"1", "2", "1", "a"}, {"2", "1", "2", "b"}, {"3", "2", "3", "c"}, {"4", "1", "4", "d"}, {"5", "3", "5", "e"}});
    EXPECT_EQ(Select("SELECT a, s FROM t ORDER BY a DESC;"), Rows({"3|e", "2|a", "2|c", "1|b", "1|d"}));
    EXPECT_EQ(Select("SELECT a, s FROM t ORDER BY a;"), Rows({"1|b", "1|d", "2|a", "2|c", "3|e"}));
    EXPECT_EQ(Select("SELECT s FROM t ORDER BY a, x DESC;"), Rows({"d", "b", "c", "a", "e"}));
    // LIMIT with ORDER BY selects the first rows without sorting the rest, in the same order.
    EXPECT_EQ(Select("SELECT a, s FROM t ORDER BY a DESC LIMIT 3;"), Rows({"3|e", "2|a", "2|c"}));
    EXPECT_EQ(Select("SELECT a, s FROM t ORDER BY a LIMIT 1;"), Rows({"1|b"}));
    EXPECT_EQ(Select("SELECT a, s FROM t ORDER BY a LIMIT 4;"), Rows({"1|b", "1|d", "2|a", "2|c"}));
    // Only the rows that can still be among the first LIMIT are kept while the scan runs.
    EXPECT_EQ(h->query->rows_kept, 4u);
    EXPECT_EQ(h->query->rows_evaluated, 5u);
    // OFFSET drops the first row of the sorted result (1|d).
    EXPECT_EQ(Select("SELECT a, s FROM t ORDER BY a, s DESC LIMIT 2 OFFSET 1;"), Rows({"1|b", "2|c"}));
    EXPECT_EQ(Select("SELECT s FROM t ORDER BY a DESC LIMIT 9;"), Rows({"e", "a", "c", "b", "d"}));
}

// A key column holds the text of its key; its aggregates still count with its numbers.
TEST_F(Run, AggregatesOverTheKeyColumn) {
    Fill({{"1", "5", "1", "p"}, {"2", "5", "2", "q"}, {"13", "3", "3", "r"}});
    EXPECT_EQ(Select("SELECT SUM(k), MAX(k), MIN(k), AVG(k), COUNT(k) FROM t;"), Rows({"16|13|1|5.3333333333333|3"}));
    ASSERT_EQ(h->query->description_count, 5u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(h->query->descriptions[i].type, OVQL_TYPE_DECIMAL) << i;
    EXPECT_EQ(Select("SELECT a, SUM(k), MAX(k) FROM t GROUP BY a;"), Rows({"3|13|13", "5|3|2"}));
    // Texts compare as texts.
    EXPECT_EQ(Select("SELECT MAX(s), MIN(s) FROM t;"), Rows({"r|p"}));
}

// ORDER BY decides the order of the groups, not the order GROUP BY formed them in.
TEST_F(Run, OrderByAfterGroupBy) {
    Fill({{"1", "5", "1", "p"}, {"2", "-", "2", "q"}, {"3", "5", "3", "r"}, {"4", "3", "4", "s"}, {"5", "3", "5", "t"},
          {"6", "3", "6", "u"}});
    EXPECT_EQ(Select("SELECT a, COUNT(*) FROM t GROUP BY a ORDER BY a DESC;"), Rows({"5|2", "3|3", "|1"}));
    EXPECT_EQ(Select("SELECT a FROM t GROUP BY a ORDER BY a DESC;"), Rows({"5", "3", ""}));
    EXPECT_EQ(Select("SELECT a, SUM(x) AS n FROM t GROUP BY a ORDER BY n DESC;"), Rows({"3|15", "5|4", "|2"}));
    EXPECT_EQ(Select("SELECT a, COUNT(*) FROM t GROUP BY a ORDER BY a;"), Rows({"|1", "3|3", "5|2"}));
    EXPECT_EQ(Select("SELECT a, COUNT(*) FROM t GROUP BY a ORDER BY a DESC LIMIT 1;"), Rows({"5|2"}));
}

// ORDER BY a key whose texts sort as its values walks the key, backwards for DESC, and LIMIT
// stops the walk; a signed number's key texts do not ("   -5" after "    3"), so its rows are
// sorted.
TEST_F(Run, OrderByTheKeyReadsOnlyWhatItShows) {
    FillX({"1", "2", "3", "4", "5", "6"});
    struct {
        char const* sql;
        Rows rows;
        uint64_t read;
    } const cases[] = {
        {"SELECT x FROM t ORDER BY k DESC LIMIT 1;", {"6"}, 6},
        {"SELECT x, k + 0 FROM t ORDER BY k DESC LIMIT 2;", {"6|6", "5|5"}, 6},
        {"SELECT x FROM t ORDER BY k LIMIT 2;", {"1", "2"}, 6},
        {"SELECT x FROM t ORDER BY k DESC;", {"6", "5", "4", "3", "2", "1"}, 6},
        {"SELECT x FROM t ORDER BY k DESC, x LIMIT 1;", {"6"}, 6},
        // A data column or an expression before the key needs every row.
        {"SELECT x FROM t ORDER BY x DESC, k LIMIT 1;", {"6"}, 6},
        {"SELECT x, 7 - x AS y FROM t ORDER BY y LIMIT 1;", {"6|1"}, 6},
    };
    for (auto const& c : cases) {
        _ovql_nRecordsRead = 0;
        EXPECT_EQ(Select(c.sql), c.rows) << c.sql;
        EXPECT_EQ(_ovql_nRecordsRead, c.read) << c.sql;
    }
}

TEST_F(Run, MixedKindsSortConsistently) {
    Fill({{"1", "0", "1", "a"}, {"2", "1", "2", "b"}, {"3", "0", "3", "c"}, {"4", "1", "4", "d"}});
    Rows rows = Select("SELECT IF(a, 1, 'x') AS m, s FROM t ORDER BY m;");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(Select("SELECT IF(a, 1, 'x') AS m, s FROM t ORDER BY m;"), rows);
}

TEST_F(Run, EvaluationFailureFailsTheStatement) {
    FillX({"1", "2"});
    std::string deep = "SELECT ";
    for (int i = 0; i < 40; ++i) deep += "CONCAT(x, ";
    deep += "x";
    for (int i = 0; i < 40; ++i) deep += ")";
    deep += " FROM t;";
    EXPECT_EQ(ovql_query(h.get(), deep.c_str()), 1026);
    EXPECT_EQ(h->query, nullptr);
}

TEST_F(Run, AllocationFailureWhileStoring) {
    FillX({"1", "2", "3", "4", "5", "6", "7", "8"});
    int failed = 0;
    for (long n = 1; n < 400; ++n) {
        _ovql_FailAllocAfter(n);
        int code = ovql_query(h.get(), "SELECT x, s, x + 1 FROM t ORDER BY x DESC;");
        _ovql_FailAllocAfter(0);
        if (code == 0) break;
        EXPECT_EQ(code, 1001) << n << ": " << h->message;
        EXPECT_EQ(h->query, nullptr);
        ++failed;
    }
    EXPECT_GT(failed, 20);
    EXPECT_EQ(Select("SELECT x FROM t ORDER BY x DESC LIMIT 2;"), Rows({"8", "7"}));
}

TEST_F(Run, LargeResultIsFreedByTheNextStatement) {
    std::vector<std::vector<std::string>> records;
    for (int i = 0; i < 100000; ++i) records.push_back({std::to_string(i), std::to_string(i % 100)});
    Fill(records, "big");
    ASSERT_EQ(ovql_query(h.get(), "SELECT k, v, v + 1 FROM big;"), 0) << h->message;
    EXPECT_EQ(h->query->rows_kept, 100000u);
    EXPECT_EQ(Select("SELECT v, COUNT(*), SUM(v) FROM big GROUP BY v LIMIT 3;"),
              Rows({"0|1000|0", "1|1000|1000", "2|1000|2000"}));
    EXPECT_EQ(Select("SELECT COUNT(*) FROM big;"), Rows({"100000"}));
}

}  // namespace
