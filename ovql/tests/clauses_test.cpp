/*
 * Tests the parsing of the query text that follows FROM: table lists, joins, index hints,
 * conditions, grouping, ordering, limits and key bounds. Each test passes a string to the
 * fixture's Run, which starts a new query on the shared handle and parses into it; the test then
 * reads the query's lists or its text dump. The tables come from one schema that is written and
 * selected before each test, and the expected column positions, join methods and key lengths
 * follow from it. Failures are checked by return code and by the message left on the handle.
 */
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ovql/catalog.h"
#include "ovql/engine.h"
#include "ovql/tests/support/engine.h"
#include "ovql/tests/support/query.h"
#include "ovql/tests/support/schema.h"
#include "ovql/tests/support/system.h"

using namespace ovqltest;

namespace {

// The key layouts drive the expectations below: t1, t2 and t4 have a one-part key, t3 a two-part
// key, and t5 two parts of 128 bytes. Only t2 has a full-text index. Columns shared by name, such
// as k in t1 and t2 or a in t3 and t4, decide what NATURAL JOIN pairs up.
const std::string kClauses =
    "base clauses clause tests\n"
    "table\tt1\tt1.data\n"
    "key\tk\t\t\t\tCHAR(4)\tNOT NULL\tNULL\tk\n"
    "data\tx\t\t\t\tCHAR(4)\tNULL\tNULL\tx\n"
    "data\tc\t\t\t\tINTEGER(6)\tNULL\tNULL\tc\n"
    "data\td\t\t\t\tCHAR(10)\tNULL\tNULL\td\n"
    "data\te\t\t\t\tCHAR(10)\tNULL\tNULL\te\n"
    "index\ti1\ti1.index\tc\n"
    "table\tt2\tt2.data\n"
    "key\tk\t\t\t\tCHAR(4)\tNOT NULL\tNULL\tk\n"
    "data\tbody\t\t\t\tVARCHAR(200)\tNULL\tNULL\tbody\n"
    "indext\tft\tft.index\tbody\n"
    "table\tt3\tt3.data\n"
    "key\ta\t\t\t\tCHAR(4)\tNOT NULL\tNULL\ta\n"
    "key\tb\t\t\t\tCHAR(4)\tNOT NULL\tNULL\tb\n"
    "table\tt4\tt4.data\n"
    "key\ta\t\t\t\tCHAR(4)\tNOT NULL\tNULL\ta\n"
    "data\tz\t\t\t\tCHAR(4)\tNULL\tNULL\tz\n"
    "table\tt5\tt5.data\n"
    "key\tw\t\t\t\tCHAR(128)\tNOT NULL\tNULL\tw\n"
    "key\tv\t\t\t\tCHAR(128)\tNOT NULL\tNULL\tv\n";

class Clauses : public ::testing::Test {
protected:
    // The schema has to be written before it is selected. A failed selection stops the test here,
    // before any query is parsed.
    void SetUp() override {
        WriteSchema("clauses", kClauses);
        ASSERT_EQ(ovql_select_db(h.get(), "clauses"), 0) << h->message;
    }

    // Feeds the text to the clause machine at 632, as SELECT does after FROM; select lists
    // the visible columns beforehand ("table.column" each, the heading being the column).
    int Run(std::string const& text, std::initializer_list<char const*> select = {}, bool build = true) {
        _ovql_Error0Msg(h.get());
        q = NewQuery(h.get(), QUERY_SELECT);
        // Kept in the fixture so that the buffer outlives this call while the test inspects q. The
        // next Run replaces both, so pointers or references taken from an earlier query must not
        // be used after it.
        text_ = text;
        int rc = ParseClausesAsSelect(q, text_, select, build);
        // A failed parse must return the same code it stored on the handle. Checking that here
        // covers every error case that goes through Run.
        if (rc != kOvqlDone) {
            EXPECT_EQ(rc, int(h->error));
        }
        return rc;
    }
    std::string Dump() { return DumpQuery(q); }
    std::string Message() { return Head(h->message); }
    bool Has(std::string const& line) { return Dump().find(line) != std::string::npos; }

    Handle h;
    OVQL_QUERY* q = nullptr;
    std::string text_;
};

TEST_F(Clauses, LeftJoinWhereOrderLimit) {
    ASSERT_EQ(Run("t1 AS a LEFT JOIN t2 ON (a.x = t2.k) WHERE (a.c = 1) AND a.d > 'x' ORDER BY a.e DESC LIMIT 5;",
                  {"a.k", "a.x"}),
              kOvqlDone)
        << h->message;
    std::string d = Dump();
    // The alias a is resolved to t1. Since t2.k is the whole key of t2, the join gets method 3.
    EXPECT_NE(d.find("join 0 type=3 t1:t1.x = t2:t2.k and=0 method=3\n"), std::string::npos) << d;
    EXPECT_EQ(q->joins.count, 1u);
    // The brackets are entries of their own, at the level of what they enclose: 0 inside, -1
    // outside. So (a.c = 1) takes three entries, and AND plus the second comparison bring the list
    // to five.
    EXPECT_NE(d.find("cond 0 level=0 (\n"
                     "cond 1 level=0 field t1:t1.c = 1\n"
                     "cond 2 level=0 )\n"
                     "cond 3 level=-1 AND\n"
                     "cond 4 level=-1 field t1:t1.d > 'x'\n"),
              std::string::npos)
        << d;
    EXPECT_EQ(q->conds.count, 5u);
    // Ordering by a.e, which is not selected, appends it as column 2. The visible count stays at
    // 2, so the extra column is not part of the result.
    ASSERT_EQ(q->visible, 2u);
    ASSERT_EQ(q->columns.count, 3u);
    EXPECT_STREQ(q->columns[2].name, "e");
    EXPECT_NE(d.find("order 0 table=0 column=2 desc=1 group=0\n"), std::string::npos) << d;
    EXPECT_EQ(q->limit, 5u);
}

TEST_F(Clauses, FirstPassMakesTablesAndAliasesOnly) {
    // With build false the words after WHERE are not judged, so even this invalid condition
    // succeeds, and no join entry is made from the ON group.
    ASSERT_EQ(Run("t1 AS a LEFT JOIN t2 ON (a.x = t2.k) WHERE nonsense here;", {}, false), kOvqlDone);
    EXPECT_EQ(q->tables.count, 2u);
    // One more than the number of tables, because t1 is also known as a.
    EXPECT_EQ(q->aliases.count, 3u);
    EXPECT_EQ(q->joins.count, 0u);
    EXPECT_EQ(q->conds.count, 0u);
}

TEST_F(Clauses, OrderBySelectedColumnAddsNoHiddenOne) {
    // x and t1.x both resolve to the selected column 1 and share it, while c is new and is
    // appended as column 2. Three order entries therefore need only three columns.
    ASSERT_EQ(Run("t1 ORDER BY x, c ASC, t1.x;", {"t1.k", "t1.x"}), kOvqlDone) << h->message;
    EXPECT_EQ(q->columns.count, 3u);
    EXPECT_TRUE(Has("order 0 table=0 column=1 desc=0 group=0\n"));
    EXPECT_TRUE(Has("order 1 table=0 column=2 desc=0 group=0\n"));
    EXPECT_TRUE(Has("order 2 table=0 column=1 desc=0 group=0\n"));
}

TEST_F(Clauses, GroupByAndDistinctSetTheGroupingByte) {
    ASSERT_EQ(Run("t1 GROUP BY c DESC;", {"t1.c"}), kOvqlDone) << h->message;
    // Grouping uses the same list as ordering, told apart by group=1, and it accepts DESC too.
    EXPECT_TRUE(Has("order 0 table=0 column=0 desc=1 group=1\n")) << Dump();
    EXPECT_EQ(q->group, 1);
}

TEST_F(Clauses, NaturalJoinAccessKinds) {
    // The access kind depends on how much of the right table's key the shared columns cover. For
    // t2 and t1 that is k, the whole key of t1, hence exact; for t4 and t3 it is a, the first of
    // two parts, hence prefix. t1 and t3 share no name, so no pair is made.
    struct Case {
        char const* text;
        uint32_t pairs;
        JoinMethod method;
    } const cases[] = {
        {"t2 NATURAL JOIN t1;", 1, JOIN_EXACT},
        {"t4 NATURAL JOIN t3;", 1, JOIN_PREFIX},
        {"t1 NATURAL JOIN t3;", 0, JOIN_SCAN},
        {"t1, t4 NATURAL JOIN t3 WHERE t3.a = 'x';", 1, JOIN_PREFIX},
    };
    for (auto const& c : cases) {
        ASSERT_EQ(Run(c.text), kOvqlDone) << c.text << h->message;
        ASSERT_EQ(q->joins.count, c.pairs) << c.text;
        for (uint32_t i = 0; i < q->joins.count; ++i) {
            EXPECT_EQ(q->joins[i].type, JOIN_NATURAL);
            EXPECT_EQ(q->joins[i].method, c.method) << c.text;
            // Each pair except the last is marked as continued, which keeps the pairs of one join
            // together.
            EXPECT_EQ(q->joins[i].and_follows, i + 1 < q->joins.count ? 1u : 0u);
        }
    }
    ASSERT_EQ(Run("t4 NATURAL JOIN t3;"), kOvqlDone);
    EXPECT_TRUE(Has("join 0 type=2 t4:t4.a = t3:t3.a and=0 method=2\n")) << Dump();
}

TEST_F(Clauses, OnGroupsWithAnd) {
    // Together the two pairs cover both key parts of t3, and both entries carry the resulting
    // method 3.
    ASSERT_EQ(Run("t4 LEFT JOIN t3 ON (t4.a = t3.a AND t4.z = t3.b);"), kOvqlDone) << h->message;
    EXPECT_TRUE(Has("join 0 type=3 t4:t4.a = t3:t3.a and=1 method=3\n")) << Dump();
    EXPECT_TRUE(Has("join 1 type=3 t4:t4.z = t3:t3.b and=0 method=3\n")) << Dump();
    // b is the second key part, and without a the key has no usable beginning, so the method drops
    // to 1. The next case matches a alone and gets 2, the prefix method.
    ASSERT_EQ(Run("t4 LEFT JOIN t3 ON (t4.z = t3.b);"), kOvqlDone);
    EXPECT_TRUE(Has("method=1")) << Dump();
    ASSERT_EQ(Run("t4 LEFT JOIN t3 ON (t4.z = t3.a);"), kOvqlDone);
    EXPECT_TRUE(Has("method=2")) << Dump();
    // Only an upper-case AND continues a group; anything else ends it without an access kind.
    ASSERT_EQ(Run("t4 LEFT JOIN t3 ON (t4.z = t3.a and t4.a = t3.b);"), 1000);
}

TEST_F(Clauses, AcceptedClauseOrders) {
    for (char const* text : {"t1 LIMIT 5 WHERE c = 1;", "t1 WHERE (c = 1) AND (d = 2);", "t1 OFFSET 3 LIMIT 2;",
                             "t1 WHERE c = 1 ORDER BY d;", "t1 WHERE (c = 1) ORDER BY d;", "t1 WHERE ((c = 1));",
                             "t1 WHERE c LIKE 'a%' OR d <> 'b' LIMIT 1 OFFSET 2;"}) {
        EXPECT_EQ(Run(text), kOvqlDone) << text << " " << h->message;
    }
    // A WHERE between LIMIT and OFFSET must not disturb either value; the two numbers differ so
    // that a mix-up would show.
    ASSERT_EQ(Run("t1 LIMIT 5 WHERE c = 1 OFFSET 7;"), kOvqlDone);
    EXPECT_EQ(q->limit, 5u);
    EXPECT_EQ(q->offset, 7u);
}

TEST_F(Clauses, SyntaxErrors) {
    // These fail on form, before any name lookup matters: NULL as an operand, unbalanced brackets,
    // join columns without a table, a number where a string is needed, a second WHERE, or no
    // closing semicolon.
    for (char const* text : {"t1 WHERE c = NULL;", "t1 WHERE (c = 1;", "t1 WHERE c = 1);", "t1 LIMIT 'x';",
                             "t1 LEFT JOIN t2 ON (x = t2.k);", "t1 LEFT JOIN t2 ON (t1.x = k);",
                             "t2 WHERE MATCH (body) AGAINST (5);", "t2 WHERE MATCH (body) AGAINST ('a\x01');",
                             "t1 WHERE (c = 1) WHERE d = 1;", "t1 USE FOO i1;", "t1 WHERE c = 1"}) {
        EXPECT_EQ(Run(text), 1000) << text;
        // rfind with position 0 is a prefix test, so the rest of the message is free to vary.
        EXPECT_EQ(Message().rfind("Syntax error", 0), 0u) << text << " " << h->message;
    }
}

TEST_F(Clauses, UseIndexHint) {
    ASSERT_EQ(Run("t1 USE INDEX i1 WHERE c = 1;"), kOvqlDone) << h->message;
    EXPECT_TRUE(Has("table 0 t1 cat=t1 hint=1 delete=0/0 write=0/0 indexes=i1\n")) << Dump();
    // A joined table accepts the full-text index ft, which the first table refuses with 1011 in
    // LookupErrors. The index is listed under the joined table, but its hint stays 0.
    ASSERT_EQ(Run("t1 LEFT JOIN t2 USE KEY ft ON (t1.x = t2.k);"), kOvqlDone) << h->message;
    EXPECT_TRUE(Has("table 1 t2 cat=t2 hint=0 delete=0/0 write=0/0 indexes=ft\n")) << Dump();
}

TEST_F(Clauses, LookupErrors) {
    // Messages are compared in full, with spelling and final newline, so rewording one in the
    // engine means changing it here. Names are reported with their table even if the query left it
    // out: nope becomes t1.nope.
    struct Case {
        char const* text;
        int code;
        char const* message;
    } const cases[] = {
        {"t1 USE INDEX ft;", 1011, "Index ft is not an index of table t1\n"},
        {"t2 USE INDEX ft;", 1011, "Full text index ft can't be oused outside of MATCH ... AGAINST\n"},
        {"t1 USE INDEX nope;", 1010, "Unknown index nope"},
        {"t2 LEFT JOIN t1 USE INDEX ft ON (t2.k = t1.k);", 1011, "Index ft used in JOIN is not an index of table t1\n"},
        {"t1 LEFT JOIN t2 ON (.x = t2.k);", 1005, "Left column . in LEFT JOIN must have a table or alias name\n"},
        {"t1 LEFT JOIN t2 ON (t2.k = t2.k);", 1005, "Left column t2.k in LEFT JOIN must not belong to joint table\n"},
        {"t1 LEFT JOIN t2 ON (t1.x = .k);", 1005, "Right column . in LEFT JOIN must have a table or alias name\n"},
        {"t1 LEFT JOIN t2 ON (t1.x = t1.k);", 1005, "Right column t1.k in LEFT JOIN must belong to joint table\n"},
        {"t1 LEFT JOIN t2 ON (t1.x = t2.body);", 1005,
         "Right column t2.body in LEFT JOIN must be in key part. Use WHERE clause to filter on data columns\n"},
        {"t1 LEFT JOIN t2 ON (t1.nope = t2.k);", 1004, "Unknown field t1.nope"},
        {"t1 LEFT JOIN t2 ON (t9.x = t2.k);", 1002, "Unknown table t9.x"},
        {"t1 WHERE t9.c = 1;", 1002, "Unknown table t9.c"},
        {"t1 WHERE nope = 1;", 1004, "Unknown field t1.nope"},
        {"t1 ORDER BY t9.c;", 1002, "Unknown table t9.c"},
        {"t1 ORDER BY nope;", 1004, "Unknown field t1.nope"},
        {"t9;", 1002, "Unknown table t9"},
        {"t1 LEFT JOIN t9 ON (t1.x = t9.k);", 1002, "Unknown table t9"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(Run(c.text), c.code) << c.text;
        EXPECT_EQ(Message(), c.message) << c.text;
        EXPECT_TRUE(HasTail(h->message)) << c.text;
    }
}

TEST_F(Clauses, WhereOperandsAndSelectAliases) {
    // Four comparisons and three connectives alternate, so the comparisons sit at the even
    // positions 0 to 6. No brackets are used, which leaves every level at -1.
    ASSERT_EQ(Run("t1 WHERE c >= 40000 AND d = 'it\\'s' OR e < 1.5 AND x = t1.k;", {"t1.c"}), kOvqlDone)
        << h->message;
    std::string d = Dump();
    // The dump marks the kind of number: 40000 carries an L and 1.5 a D, while small values such
    // as 1 or 3 print bare.
    EXPECT_NE(d.find("cond 0 level=-1 field t1:t1.c >= L40000\n"), std::string::npos) << d;
    EXPECT_NE(d.find("cond 2 level=-1 field t1:t1.d = 'it's'\n"), std::string::npos) << d;
    EXPECT_NE(d.find("cond 3 level=-1 OR\n"), std::string::npos) << d;
    EXPECT_NE(d.find("cond 4 level=-1 field t1:t1.e < D1.5\n"), std::string::npos) << d;
    EXPECT_NE(d.find("cond 6 level=-1 field t1:t1.x = field t1:t1.k\n"), std::string::npos) << d;

    // A select-list expression named by its heading is a result-column operand.
    q = NewQuery(h.get(), QUERY_SELECT);
    // This part calls the parser directly because it needs an expression column in place first, so
    // the level outside brackets is set by hand.
    q->cond_level = -1;
    text_ = "t1 WHERE total > 3 ORDER BY total;";
    char* cursor = text_.data();
    Column* col = _ovql_AddColumn(q, COLUMN_EXPRESSION, 0, FN_NONE);
    ASSERT_NE(col, nullptr);
    std::strcpy(col->name, "total");
    // Must match the length of the name copied above, without the terminator.
    col->name_length = 5;
    q->visible = 1;
    OvqlClausePlug plug{nullptr, true};
    ASSERT_EQ(_ovql_ParseClauses(q, &cursor, 632, &plug), kOvqlDone) << h->message;
    EXPECT_TRUE(Has("cond 0 level=-1 column 'total' > 3\n")) << Dump();
    // An expression belongs to no table, hence table=-1; the heading finds the existing column 0
    // and no hidden one is added.
    EXPECT_TRUE(Has("order 0 table=-1 column=0 desc=0 group=0\n")) << Dump();
}

TEST_F(Clauses, MatchAgainst) {
    ASSERT_EQ(Run("t2 WHERE MATCH (body, `k`) AGAINST ('paris' IN BOOLEAN MODE) AND k = 'a';"), kOvqlDone)
        << h->message;
    ASSERT_GE(q->conds.count, 1u);
    Cond& c = q->conds[0];
    EXPECT_EQ(c.type, COND_COMPARISON);
    EXPECT_EQ(c.compar, COMPAR_MATCH_BOOLEAN);
    // The column list is stored as one string, joined by commas with the backquotes and blanks
    // removed.
    EXPECT_STREQ(c.left.constant.s, "body,k");
    EXPECT_STREQ(c.right.constant.s, "paris");
    ASSERT_NE(c.index, nullptr);
    EXPECT_STREQ(c.index->name, "ft");
    // MATCH selects the full-text index by itself, with no USE INDEX in the query.
    EXPECT_EQ(q->tables[0].hint, 1u);
    EXPECT_EQ(q->conds.count, 3u);

    // Leaving out the mode gives the same comparison as asking for natural mode.
    for (char const* text : {"t2 WHERE MATCH (body) AGAINST ('x');", "t2 WHERE MATCH (body) AGAINST ('x' IN NATURAL MODE);"}) {
        ASSERT_EQ(Run(text), kOvqlDone) << text << h->message;
        EXPECT_EQ(q->conds[0].compar, COMPAR_MATCH_NATURAL);
    }
    // Without a full-text index the condition still carries the columns and the text.
    ASSERT_EQ(Run("t1 WHERE match (d) AGAINST ('x');"), kOvqlDone) << h->message;
    EXPECT_EQ(q->conds[0].index, nullptr);
    EXPECT_STREQ(q->conds[0].left.constant.s, "d");
}

TEST_F(Clauses, KeyBounds) {
    // WITHKEY sets both bounds to the same value, and 'ab' is padded with blanks to the four bytes
    // of t1's key.
    ASSERT_EQ(Run("t1 WITHKEY 'ab';"), kOvqlDone) << h->message;
    EXPECT_TRUE(Has("keys from='ab  '/1 to='ab  '/1\n")) << Dump();
    // The key of t1 has one part, and the bound ends up holding the second value, cut from
    // 'bcdefg' to 'bcde'. The escaped quote counts as one character, so z' gets two blanks.
    ASSERT_EQ(Run("t1 FROMKEY 'a', 'bcdefg' TOKEY 'z\\'';"), kOvqlDone) << h->message;
    EXPECT_TRUE(Has("keys from='bcde'/5 to='z'  '/6\n")) << Dump();

    // A key of 256 bytes: a longer string is cut to it and nothing past the buffer is written.
    std::string text = "t5 WITHKEY '" + std::string(300, 'q') + "';";
    ASSERT_EQ(Run(text), kOvqlDone) << h->message;
    // strlen can only give 256 if a terminator follows the full key, so the buffer needs room for
    // one byte more than the key.
    EXPECT_EQ(std::strlen(q->from_key), 256u);
    EXPECT_EQ(std::string(q->to_key), std::string(256, 'q'));
    EXPECT_EQ(Run("t1 WITHKEY 5;"), 1000);
}

TEST_F(Clauses, LongListsAreAcceptedAndFreed) {
    std::string order = "t1 ORDER BY ";
    // The same column is repeated on purpose: each mention keeps its own order entry, so the count
    // must be 2000.
    for (int i = 0; i < 2000; ++i) order += i ? ", c" : "c";
    ASSERT_EQ(Run(order + ";"), kOvqlDone) << h->message;
    EXPECT_EQ(q->orders.count, 2000u);
    std::string where = "t1 WHERE ";
    for (int i = 0; i < 5000; ++i) where += i ? " AND (c = 1)" : "(c = 1)";
    ASSERT_EQ(Run(where + ";"), kOvqlDone) << h->message;
    // Each bracketed comparison takes three entries, and 4999 ANDs join them: 15000 + 4999 =
    // 19999.
    EXPECT_EQ(q->conds.count, 5000u * 4 - 1);
}

}  // namespace
