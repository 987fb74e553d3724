// Grouping rows as the scan hands them over, and judging rows against the kept ones of ORDER BY
// ... LIMIT from their fields: when each applies, when a statement takes the long way (every row
// stored and sorted), and that both give the same rows, order, types and widths.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovql/engine.h"
#include "ovql/scan.h"
#include "ovql/tests/support/engine.h"
#include "ovql/tests/support/schema.h"
#include "ovql/tests/support/system.h"
#include "ovql/tests/support/tablefile.h"

using namespace ovqltest;

namespace {

constexpr char kSchema[] =
    "base groups\n"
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
    // One file seen as two tables: a column of integers in one, of texts in the other.
    "table\tmi\tmtab\n"
    "key\tk\t\t\t\tINTEGER(6)\tNOT NULL\tNULL\tk\n"
    "data\tc\t\t\t\tINTEGER(6)\tNULL\tNULL\tc\n"
    "data\tx\t\t\t\tINTEGER(6)\tNULL\tNULL\tx\n"
    "\n"
    "table\tms\tmtab\n"
    "key\tk\t\t\t\tINTEGER(6)\tNOT NULL\tNULL\tk\n"
    "data\tc\t\t\t\tVARCHAR(6)\tNULL\tNULL\tc\n"
    "data\tx\t\t\t\tINTEGER(6)\tNULL\tNULL\tx\n";

using Rows = std::vector<std::string>;

// Rows stored for the statement: the first row of each group when the groups formed as the rows
// came, every passing row on the long way.
uint64_t Stored(OVQL_QUERY* q) {
    uint64_t n = 0;
    for (PhysResult* r = q->first; r; r = r->next) ++n;
    return n;
}

class Grouping : public ::testing::Test {
protected:
    void SetUp() override {
        WriteSchema("groups", kSchema);
        ASSERT_EQ(ovql_select_db(h.get(), "groups"), 0) << h->message;
        ASSERT_TRUE(MakeKeyed("ttab", 6, 100, {}));
        ASSERT_TRUE(MakeKeyed("utab", 6, 40, {}));
        ASSERT_TRUE(MakeKeyed("mtab", 6, 40, {}));
        // k, a, x, s
        ASSERT_TRUE(FillTable(h.get(), "t",
                              {{"1", "5", "1", "pp"},
                               {"2", "3", "2", "q"},
                               {"3", "5", "3", "rrr"},
                               {"4", "3", "4", "s"},
                               {"5", "7", "5", "t"},
                               {"6", "3", "6", "q"}}))
            << h->message;
        ASSERT_TRUE(FillTable(h.get(), "u", {{"2", "5"}, {"3", "5"}})) << h->message;
    }

    Handle h;
};

TEST_F(Grouping, GroupsFormAsTheRowsCome) {
    struct {
        char const* sql;
        Rows rows;
        uint64_t stored;  // 6: every row, the long way
    } const cases[] = {
        {"SELECT a, COUNT(*), SUM(x), AVG(x), MIN(x), MAX(x) FROM t GROUP BY a;",
         {"3|3|12|4|2|6", "5|2|4|2|1|3", "7|1|5|5|5|5"}, 3},
        // The first row of a group in scan order is the one shown.
        {"SELECT a, s, k FROM t GROUP BY a;", {"3|q|     2", "5|pp|     1", "7|t|     5"}, 3},
        {"SELECT s, COUNT(*) FROM t GROUP BY s;", {"pp|1", "q|2", "rrr|1", "s|1", "t|1"}, 5},
        {"SELECT a, s, COUNT(*) FROM t GROUP BY a, s;", {"3|q|2", "3|s|1", "5|pp|1", "5|rrr|1", "7|t|1"}, 5},
        {"SELECT DISTINCT a FROM t;", {"3", "5", "7"}, 3},
        {"SELECT DISTINCT s FROM t ORDER BY s DESC;", {"t", "s", "rrr", "q", "pp"}, 5},
        // ORDER BY a grouping column or an aggregate: the groups are sorted afterwards.
        {"SELECT a, COUNT(*) FROM t GROUP BY a ORDER BY a DESC;", {"7|1", "5|2", "3|3"}, 3},
        {"SELECT a, COUNT(*) AS n FROM t GROUP BY a ORDER BY n DESC, a;", {"3|3", "5|2", "7|1"}, 3},
        {"SELECT a, SUM(x) FROM t GROUP BY a LIMIT 2;", {"3|12", "5|4"}, 3},
        // Computed columns and aggregates of expressions, each row computed on the way.
        {"SELECT a, x + 1 AS y, SUM(x * 2) FROM t GROUP BY a;", {"3|3|24", "5|2|8", "7|6|10"}, 3},
        {"SELECT a * 2 AS d, COUNT(*) FROM t GROUP BY d;", {"6|3", "10|2", "14|1"}, 3},
        {"SELECT x + 1 AS y, a, COUNT(*) FROM t WHERE y > 3 GROUP BY a;", {"5|3|2", "4|5|1", "6|7|1"}, 3},
        // Numbers that are not integers group by value.
        {"SELECT a / 2 AS h, COUNT(*) FROM t GROUP BY h;", {"1.5|3", "2.5|2", "3.5|1"}, 3},
        {"SELECT a, SUM(x / 2), MAX(x / 2) FROM t GROUP BY a;", {"3|6|3", "5|2|1.5", "7|2.5|2.5"}, 3},
        // A NULL from the join is a group of its own, below the values.
        {"SELECT u.w, COUNT(*), SUM(t.x) FROM t LEFT JOIN u ON (t.x = u.k) GROUP BY u.w;", {"NULL|4|16", "5|2|5"}, 2},
        {"SELECT a, COUNT(*) FROM t WHERE x > 9 GROUP BY a;", {}, 0},
        {"SELECT a, COUNT(*) FROM t GROUP BY a OFFSET 2;", {"7|1"}, 3},
        // The long way: an ORDER BY entry that reorders the rows inside a group picks their
        // first row, and a DISTINCT aggregate.
        {"SELECT a, k, COUNT(*) FROM t GROUP BY a ORDER BY x DESC;", {"3|     6|3", "7|     5|1", "5|     3|2"}, 6},
        {"SELECT COUNT(DISTINCT a) FROM t;", {"3"}, 6},
        {"SELECT a, COUNT(DISTINCT s) FROM t GROUP BY a;", {"3|2", "5|2", "7|1"}, 6},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(SelectRows(h.get(), c.sql), c.rows) << c.sql;
        if (!h->query) continue;
        EXPECT_EQ(Stored(h->query), c.stored) << c.sql;
    }
}

// A grouping value of another kind than the ones before it groups as the sort of every row
// does (the text "5" equals the integer 5): the statement starts again on the long way, counting
// its rows and OFFSET anew.
TEST_F(Grouping, MixedKindsTakeTheLongWay) {
    ASSERT_TRUE(FillTable(h.get(), "mi", {{"1", "5", "1"}, {"2", "7", "2"}, {"5", "5", "5"}})) << h->message;
    ASSERT_TRUE(FillTable(h.get(), "ms", {{"3", "5", "3"}, {"4", "x", "4"}})) << h->message;
    struct {
        char const* sql;
        Rows rows;
        uint64_t evaluated;
    } const cases[] = {
        // A number column's texts sort as their numbers: the 5s meet, "x" reads as 0.
        {"SELECT c, COUNT(*), SUM(x) FROM mi GROUP BY c;", {"x|1|4", "5|3|9", "7|1|2"}, 5},
        {"SELECT c, COUNT(*) FROM mi GROUP BY c OFFSET 1;", {"5|3", "7|1"}, 5},
        {"SELECT DISTINCT c FROM mi;", {"x", "5", "7"}, 5},
    };
    for (auto const& c : cases) {
        _ovql_nRecordsRead = 0;
        EXPECT_EQ(SelectRows(h.get(), c.sql), c.rows) << c.sql;
        ASSERT_NE(h->query, nullptr) << c.sql;
        EXPECT_EQ(h->query->rows_evaluated, c.evaluated) << c.sql;
        EXPECT_EQ(Stored(h->query), c.evaluated) << c.sql;
        // Read until the text came, then every record again.
        EXPECT_GT(_ovql_nRecordsRead, 5u) << c.sql;
    }
    // Values of one kind stay on the short way.
    EXPECT_EQ(SelectRows(h.get(), "SELECT c, COUNT(*) FROM mi WHERE k < 3 GROUP BY c;"), Rows({"5|1", "7|1"}));
    EXPECT_EQ(Stored(h->query), 2u);
}

// Sums folded as integers give the engine's numbers, also where they leave the integers.
TEST_F(Grouping, IntegerSumsMatchTheEnginesNumbers) {
    struct {
        char const* sql;
        Rows rows;
    } const cases[] = {
        {"SELECT a, SUM(x * 1000000000000000) FROM t GROUP BY a;", {"3|1.2E+16", "5|4E+15", "7|5E+15"}},
        {"SELECT a, SUM(x * 1000000000000), MIN(x * 1000000000000) FROM t GROUP BY a;",
         {"3|12000000000000|2000000000000", "5|4000000000000|1000000000000", "7|5000000000000|5000000000000"}},
        {"SELECT a, SUM(IF(x = 4, 0.5, x)), MIN(IF(x = 4, 0.5, x)) FROM t GROUP BY a;",
         {"3|8.5|0.5", "5|4|1", "7|5|5"}},
        {"SELECT a, AVG(x), COUNT(x) FROM t GROUP BY a;", {"3|4|3", "5|2|2", "7|5|1"}},
    };
    for (auto const& c : cases) EXPECT_EQ(SelectRows(h.get(), c.sql), c.rows) << c.sql;
}

// ORDER BY ... LIMIT judges most rows from their fields without building them; the column
// widths still count every row, kept or not.
TEST_F(Grouping, BoundedSelectionMeasuresEveryRow) {
    EXPECT_EQ(SelectRows(h.get(), "SELECT s, a FROM t ORDER BY a LIMIT 2;"), Rows({"q|3", "s|3"}));
    ASSERT_NE(h->query, nullptr);
    EXPECT_EQ(h->query->descriptions[0].max_length, 3u);
    EXPECT_EQ(h->query->rows_evaluated, 6u);
    EXPECT_EQ(SelectRows(h.get(), "SELECT s, a FROM t ORDER BY a DESC, s LIMIT 3;"), Rows({"t|7", "pp|5", "rrr|5"}));
    // A later row equal to the worst kept one stays out, as in a stable sort.
    EXPECT_EQ(SelectRows(h.get(), "SELECT k, s FROM t ORDER BY s LIMIT 2;"), Rows({"     1|pp", "     2|q"}));
}

TEST_F(Grouping, AllocationFailureWhileGrouping) {
    int failed = 0;
    for (long n = 1; n < 400; ++n) {
        _ovql_FailAllocAfter(n);
        int code = ovql_query(h.get(), "SELECT a, s, COUNT(*), SUM(x) FROM t GROUP BY a, s;");
        _ovql_FailAllocAfter(0);
        if (code == 0) break;
        EXPECT_EQ(code, 1001) << n << ": " << h->message;
        EXPECT_EQ(h->query, nullptr);
        ++failed;
    }
    EXPECT_GT(failed, 10);
    EXPECT_EQ(SelectRows(h.get(), "SELECT a, COUNT(*) FROM t GROUP BY a;"), Rows({"3|3", "5|2", "7|1"}));
}

}  // namespace
