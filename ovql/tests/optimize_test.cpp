#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovql/catalog.h"
#include "ovql/cells.h"
#include "ovql/engine.h"
#include "ovql/number.h"
#include "ovql/textutil.h"
#include "ovql/tests/support/engine.h"
#include "ovql/tests/support/query.h"
#include "ovql/tests/support/schema.h"
#include "ovql/tests/support/system.h"

using namespace ovqltest;

namespace {

const std::string kSchema =
    "base optimize optimiser tests\n"
    "table\tt1\tt1.data\n"
    "key\ta\tSMALLINTU(5)\tNOT NULL\tNULL\ta\n"
    "key\tb\tINTU(10)\tNOT NULL\tNULL\tb\n"
    "data\tx\tINT(4)\tNULL\tNULL\tx\n"
    "table\tt2\tt2.data\n"
    "key\tk\tCHAR(4)\tNOT NULL\tNULL\tk\n"
    "data\ta\tCHAR(5)\tNULL\tNULL\ta\n"
    "data\tb\tSMALLINTU(5)\tNULL\tNULL\tb\n"
    "data\tx\tINT(6)\tNULL\tNULL\tx\n"
    "data\ts\tSMALLINT(5)\tNULL\tNULL\ts\n"
    "index\tab\tab.index\ta\tb\n"
    "index\tix\tix.index\tx\n"
    "index\tsx\tsx.index\ts\n"
    "index\tkx\tkx.index\tk\n"
    "table\ttc\ttc.data\n"
    "key\tname\tCHAR(5)\tNOT NULL\tNULL\tname\n"
    "data\tv\tCHAR(5)\tNULL\tNULL\tv\n"
    "table\tts\tts.data\n"
    "key\tk\tINT(6)\tNOT NULL\tNULL\tk\n"
    "table\ttd\ttd.data\n"
    "key\td\tDECIMAL(10,2)\tNOT NULL\tNULL\td\n"
    "table\ttv\ttv.data\n"
    "key\tv\tVARCHAR(6)\tNOT NULL\tNULL\tv\n"
    "table\ttn\ttn.data\n"
    "key\tn\tSMALLINTU(5)\tNULL\tNULL\tn\n"
    "table\ttf\ttf.data\n"
    "key\tk\tCHAR(4)\tNOT NULL\tNULL\tk\n"
    "data\tbody\tVARCHAR(200)\tNULL\tNULL\tbody\n"
    "indext\tft\tft.index\tbody\n"
    "table\ttw\ttw.data\n"
    "key\tw\tCHAR(128)\tNOT NULL\tNULL\tw\n"
    "key\tv\tCHAR(128)\tNOT NULL\tNULL\tv\n"
    // The property test's tables: keys of every kind the optimiser writes, NULL allowed in one.
    "table\ttp\ttp.data\n"
    "key\tp\tCHAR(3)\tNOT NULL\tNULL\tp\n"
    "key\tq\tSMALLINTU(3)\tNULL\tNULL\tq\n"
    "key\tr\tINT(3)\tNOT NULL\tNULL\tr\n"
    "data\tx\tINT(4)\tNULL\tNULL\tx\n"
    "table\ttq\ttq.data\n"
    "key\td\tDECIMAL(6,2)\tNOT NULL\tNULL\td\n"
    "key\te\tDECIMALU(5,1)\tNOT NULL\tNULL\te\n"
    "data\tx\tINT(4)\tNULL\tNULL\tx\n"
    "table\ttr\ttr.data\n"
    "key\tv\tVARCHAR(3)\tNOT NULL\tNULL\tv\n"
    "key\tw\tTINYINT(2)\tNOT NULL\tNULL\tw\n"
    "key\tz\tINTU0(3)\tNOT NULL\tNULL\tz\n"
    "data\tx\tINT(4)\tNULL\tNULL\tx\n";

class Optimize : public ::testing::Test {
protected:
    void SetUp() override {
        WriteSchema("optimize", kSchema);
        ASSERT_EQ(ovql_select_db(h.get(), "optimize"), 0) << h->message;
    }

    // Parses the text behind FROM as SELECT does; select names the visible columns beforehand
    // ("table.column" each).
    void Parse(std::string const& text, std::initializer_list<char const*> select = {}) {
        _ovql_Error0Msg(h.get());
        q = NewQuery(h.get(), QUERY_SELECT);
        text_ = text;
        ASSERT_EQ(ParseClausesAsSelect(q, text_, select, true), kOvqlDone) << text << ": " << h->message;
    }

    // Both steps, in the order SELECT takes them.
    int Optimise() {
        EXPECT_EQ(_ovql_OptimizeOrder(q), 1);
        return _ovql_OptimizeConds(q, 0);
    }

    std::string From() const { return std::string(q->from_key); }
    std::string To() const { return std::string(q->to_key); }
    std::string Dump() const { return DumpQuery(q); }
    bool NoRange() const { return q->from_compar == 0 && q->to_compar == 0 && !*q->from_key && !*q->to_key; }
    // How many comparisons still run per row.
    int Filtered() const {
        int n = 0;
        for (uint32_t i = 0; i < q->conds.count; ++i) n += q->conds[i].type == COND_COMPARISON;
        return n;
    }

    Handle h;
    OVQL_QUERY* q = nullptr;
    std::string text_;
};

std::string Ff(size_t n) { return std::string(n, '\xFF'); }

TEST_F(Optimize, RangesOfTheLeadingKeyColumns) {
    struct Case {
        char const* text;
        std::string from;
        unsigned from_mode;
        std::string to;
        unsigned to_mode;
    } const cases[] = {
        {"t1 WHERE a = 5;", "    5", 1, "    5", 1},
        {"t1 WHERE 5 = a;", "    5", 1, "    5", 1},
        // The read after "    5" must not start among the keys that begin with it.
        {"t1 WHERE 5 < a;", "    5" + Ff(10), 3, "", 0},
        {"t1 WHERE a > 5;", "    5" + Ff(10), 3, "", 0},
        {"t1 WHERE a >= 5;", "    5", 5, "", 0},
        {"t1 WHERE 5 >= a;", "", 0, "    5", 6},
        {"t1 WHERE a < 5;", "", 0, "    5", 4},
        {"tc WHERE name > 'ab';", "ab   ", 3, "", 0},
        {"ts WHERE k = 12;", "    12", 1, "    12", 1},
        {"td WHERE d = 1.23;", "      1.23", 1, "      1.23", 1},
        {"tv WHERE v = 'abcdef';", "abcdef", 1, "abcdef", 1},
        // A VARCHAR key text is its text filled up with blanks, as a CHAR one.
        {"tv WHERE v = 'ab';", "ab    ", 1, "ab    ", 1},
        {"tv WHERE v < 'ab';", "", 0, "ab    ", 4},
        {"tn WHERE n = 3;", "    3", 1, "    3", 1},
        {"tn WHERE n > 0;", "    0", 3, "", 0},
        // Equalities and one relation: the open side keeps to keys that begin with the
        // equalities' values.
        {"t1 WHERE a = 1 AND b > 5;", "    1         5", 3, "    1", 6},
        {"t1 WHERE a = 1 AND b <= 5;", "    1", 5, "    1         5", 6},
        {"t1 WHERE a = 1 AND b = 7;", "    1         7", 1, "    1         7", 1},
    };
    for (Case const& c : cases) {
        Parse(c.text);
        ASSERT_EQ(Optimise(), kOvqlDone) << c.text;
        EXPECT_EQ(From(), c.from) << c.text;
        EXPECT_EQ(unsigned(q->from_compar), c.from_mode) << c.text;
        EXPECT_EQ(To(), c.to) << c.text;
        EXPECT_EQ(unsigned(q->to_compar), c.to_mode) << c.text;
        EXPECT_EQ(Filtered(), 0) << c.text << "\n" << Dump();
    }
}

TEST_F(Optimize, RunsThatBoundNothing) {
    char const* const texts[] = {
        "t1 WHERE a = 1 AND x = 2;",      // x is no key column
        "t1 WHERE a > 1 AND a < 5;",      // only the last relation may be an inequality
        "t1 WHERE (a = 1) OR b = 2;",     // an OR reaches the group
        "t1 WHERE b = 2 OR (a = 1);",
        "t1 WHERE a = 1 OR b = 2;",
        "t1 WHERE (x = 3 OR x = 4) AND (a = 1 OR b = 2);",
        "t1 WHERE a = 1 AND (b = 2);",    // a run holding a group
        "t1 WHERE b = 5;",                // the second key column alone
        "t1 WHERE a != 5;",
        "t1 WHERE a LIKE '5%';",
        "t1 WHERE x = 5;",
        "t1 WHERE b = 1 AND a = 2;",      // out of key order
        "t1 WHERE a = b;",
    };
    for (char const* text : texts) {
        Parse(text);
        uint32_t before = q->conds.count;
        ASSERT_EQ(Optimise(), kOvqlDone) << text;
        EXPECT_TRUE(NoRange()) << text << "\n" << Dump();
        int comparisons = 0;
        for (uint32_t i = 0; i < before; ++i) comparisons += q->conds[i].type == COND_COMPARISON;
        EXPECT_EQ(Filtered(), comparisons) << text;
        EXPECT_EQ(q->conds.count, before);
    }
}

TEST_F(Optimize, GroupsJoinedByAndBoundOnce) {
    // A parenthesised comparison is a run of its own when only AND joins it to the rest.
    Parse("t1 WHERE (x = 3 OR x = 4) AND a = 2;");
    ASSERT_EQ(Optimise(), kOvqlDone);
    EXPECT_EQ(From(), "    2");
    EXPECT_EQ(Filtered(), 2);
    // Two bounds that would need the same side: the second stays in the filter.
    Parse("t1 WHERE (a > 3) AND (a > 1);");
    ASSERT_EQ(Optimise(), kOvqlDone);
    EXPECT_EQ(From(), "    3" + Ff(10));
    EXPECT_EQ(Filtered(), 1);
    Parse("t1 WHERE (a = 1) AND (a = 2);");
    ASSERT_EQ(Optimise(), kOvqlDone);
    EXPECT_EQ(From(), "    1");
    EXPECT_EQ(q->conds[5].type, COND_COMPARISON);
    // Sides of their own: both bound.
    Parse("t1 WHERE (a > 1) AND (a < 5);");
    ASSERT_EQ(Optimise(), kOvqlDone);
    EXPECT_EQ(q->from_compar, COMPAR_GT);
    EXPECT_EQ(q->to_compar, COMPAR_LT);
    EXPECT_EQ(Filtered(), 0);
    // The statement's own bounds are kept.
    Parse("t1 WHERE a = 5 FROMKEY '    7';");
    ASSERT_EQ(Optimise(), kOvqlDone);
    EXPECT_EQ(From().substr(0, 5), "    7");
    EXPECT_EQ(q->from_compar, COMPAR_GE);
    EXPECT_EQ(Filtered(), 1);
}

// A text key column's cell holds its text without the blanks of its key text: constants stay as
// written, and only the key range fills them up as the key text has it.
TEST_F(Optimize, TextConstantsOfKeysStayAsWritten) {
    Parse("tc WHERE name = 'ab';");
    ASSERT_EQ(Optimise(), kOvqlDone);
    EXPECT_NE(Dump().find("cond 0 none"), std::string::npos) << Dump();
    EXPECT_EQ(std::string(q->conds[0].right.constant.s, q->conds[0].right.constant.length), "ab");
    EXPECT_EQ(From(), "ab   ");
    Parse("tc WHERE ('a' < name OR name = 'b') AND v = 'ab';");
    ASSERT_EQ(Optimise(), kOvqlDone);
    EXPECT_TRUE(NoRange());
    EXPECT_EQ(DumpConstant(q->conds[1].left.constant), "'a'");
    EXPECT_EQ(DumpConstant(q->conds[3].right.constant), "'b'");
    EXPECT_EQ(DumpConstant(q->conds[6].right.constant), "'ab'");
    // A text that ends in a blank is not the row's text, though its key text is: the filter
    // decides.
    Parse("tc WHERE name = 'ab ';");
    ASSERT_EQ(Optimise(), kOvqlDone);
    EXPECT_TRUE(NoRange());
    EXPECT_EQ(Filtered(), 1);
}

TEST_F(Optimize, MatchWithOneWordReadsItsEntries) {
    std::string word = "paris" + std::string(19, ' ');
    for (char const* text : {"tf WHERE MATCH (body) AGAINST ('paris');",
                             "tf WHERE MATCH (body) AGAINST ('+paris' IN BOOLEAN MODE);",
                             "tf WHERE MATCH (body) AGAINST (' paris ,' IN NATURAL MODE);"}) {
        Parse(text);
        ASSERT_EQ(q->tables[0].index_count, 1u) << text;
        ASSERT_EQ(Optimise(), kOvqlDone);
        EXPECT_EQ(From(), word) << text;
        EXPECT_EQ(To(), word) << text;
        EXPECT_EQ(q->from_compar, COMPAR_GE);
        EXPECT_EQ(q->to_compar, COMPAR_LE);
        EXPECT_EQ(q->tables[0].by_index, 1);
        EXPECT_EQ(Filtered(), 1) << "the MATCH stays in the filter";
    }
    for (char const* text : {"tf WHERE MATCH (body) AGAINST ('paris lyon');",
                             "tf WHERE MATCH (body) AGAINST ('paris,lyon');",
                             "tf WHERE MATCH (body) AGAINST ('-paris' IN BOOLEAN MODE);",
                             "tf WHERE MATCH (body) AGAINST ('+' IN BOOLEAN MODE);",
                             "tf WHERE MATCH (body) AGAINST ('abcdefghijklmnopqrstuvwxyz');",
                             "tf WHERE k = 'a' OR MATCH (body) AGAINST ('paris');",
                             "tf WHERE MATCH (body) AGAINST ('paris') AND k = 'a';"}) {
        Parse(text);
        q->tables[0].by_index = 1;
        ASSERT_EQ(Optimise(), kOvqlDone);
        EXPECT_EQ(q->tables[0].by_index, 0) << text;
        EXPECT_TRUE(NoRange()) << text << "\n" << Dump();
    }
    // Read from the table itself, a key comparison bounds its key.
    Parse("tf WHERE (MATCH (body) AGAINST ('a b')) AND (k = 'ab');");
    ASSERT_EQ(Optimise(), kOvqlDone);
    EXPECT_EQ(From(), "ab  ");
    EXPECT_EQ(Filtered(), 1);
}

TEST_F(Optimize, OrderByChoosesAnIndex) {
    struct Case {
        char const* text;
        std::initializer_list<char const*> select;
        char const* index;  // null: none chosen
        uint32_t orders;    // entries left
    } const cases[] = {
        {"t2 ORDER BY a, b;", {"t2.a", "t2.b"}, "ab", 0},
        {"t2 ORDER BY a;", {"t2.a"}, "ab", 0},
        {"t2 ORDER BY a DESC;", {"t2.a"}, "ab", 1},
        {"t2 ORDER BY a, x;", {"t2.a", "t2.x"}, "ab", 2},
        {"t2 ORDER BY x;", {"t2.x"}, "ix", 1},   // a signed number does not sort as its key text
        {"t2 ORDER BY s;", {"t2.s"}, "sx", 1},
        {"t2 ORDER BY b, a;", {"t2.a", "t2.b"}, nullptr, 2},
        {"t2 ORDER BY k;", {"t2.k"}, "kx", 0},
        {"t2 USE INDEX ix ORDER BY a, b;", {"t2.a", "t2.b"}, "ix", 2},
        {"t2 WITHKEY 'ab  ' ORDER BY a, b;", {"t2.a", "t2.b"}, nullptr, 2},
        {"t1 ORDER BY a;", {"t1.a"}, nullptr, 1},
    };
    for (Case const& c : cases) {
        Parse(c.text, c.select);
        ASSERT_EQ(Optimise(), kOvqlDone) << c.text;
        Table const& t = q->tables[0];
        if (c.index) {
            ASSERT_EQ(t.index_count, 1u) << c.text;
            EXPECT_STREQ(t.indexes[0].name, c.index) << c.text;
            if (!t.hint) {
                EXPECT_EQ(t.by_index, 1) << c.text;
            }
        } else {
            EXPECT_EQ(t.index_count, 0u) << c.text;
            EXPECT_EQ(t.by_index, 0) << c.text;
        }
        EXPECT_EQ(q->orders.count, c.orders) << c.text;
    }
}

TEST_F(Optimize, RangesThroughTheChosenIndex) {
    // Read through an index, a bound is a text of that index's key.
    Parse("t2 WHERE k = 'ab' ORDER BY k;", {"t2.k"});
    ASSERT_EQ(Optimise(), kOvqlDone);
    EXPECT_STREQ(q->tables[0].indexes[0].name, "kx");
    EXPECT_EQ(From(), "ab  ");
    EXPECT_EQ(q->from_compar, COMPAR_EQ);
    EXPECT_EQ(Filtered(), 0);
    // A data column's row value is its record's, not its index text: it stays in the filter.
    Parse("t2 WHERE a = 'x' ORDER BY a, b;", {"t2.a", "t2.b"});
    ASSERT_EQ(Optimise(), kOvqlDone);
    EXPECT_STREQ(q->tables[0].indexes[0].name, "ab");
    EXPECT_TRUE(NoRange());
    EXPECT_EQ(Filtered(), 1);
    // Nor does a key column that the index lacks.
    Parse("t2 WHERE k = 'ab' ORDER BY a;", {"t2.a"});
    ASSERT_EQ(Optimise(), kOvqlDone);
    EXPECT_TRUE(NoRange());
}

TEST_F(Optimize, KeyTextsThatWouldChangeTheRowsBoundNothing) {
    char const* const texts[] = {
        "tc WHERE name = 'abcdefg';",   // longer than CHAR(5): cut it would find 'abcde'
        "tc WHERE name = 10;",          // the filter reads the key text as a number
        "tv WHERE v = 10;",
        "tv WHERE v = 'ab ';",          // the row's text has no blank at its end
        "tc WHERE name > 'a ';",
        "tv WHERE v > 'abcdefg';",
        "td WHERE d = 1.234;",          // "1.23" in DECIMAL(10,2)
        "td WHERE d = 1;",              // the filter compares the key text's integer part
        "td WHERE d > 1.5;",            // a signed key does not sort as its text
        "ts WHERE k > 0;",
        "ts WHERE k <= 7;",
        "t1 WHERE a = 1.5;",            // a decimal against an integer key
        "t1 WHERE a = '5';",            // a text against a number
        "t1 WHERE a = 123456;",         // wider than the key column
        "tn WHERE n = 0;",              // a NULL key is blanks, which the filter reads as 0
        "tn WHERE n >= 0;",
        "tn WHERE n < 0;",
    };
    for (char const* text : texts) {
        Parse(text);
        ASSERT_EQ(Optimise(), kOvqlDone) << text;
        EXPECT_TRUE(NoRange()) << text << "\n" << Dump();
        EXPECT_EQ(Filtered(), 1) << text;
    }
}

TEST_F(Optimize, BadInputs) {
    // A 300-byte constant on the 256-byte key and on one of its columns.
    std::string big(300, 'w');
    Parse("tw WHERE w = '" + big + "';");
    ASSERT_EQ(Optimise(), kOvqlDone);
    EXPECT_TRUE(NoRange());
    Parse("tw WHERE w = 'x';");
    Cond& c = q->conds[0];
    c.left.field = &q->tables[0].ptable->fields[0];
    _ovql_FreeValue(&c.right.constant);
    SetText(c.right.constant, big.c_str());
    ASSERT_EQ(Optimise(), kOvqlDone);
    EXPECT_TRUE(NoRange());
    EXPECT_EQ(Filtered(), 1);
    // The whole 256-byte key as one text.
    Parse("tw WHERE w = 'x';");
    q->conds[0].left.field = &q->tables[0].ptable->fields[0];
    ASSERT_EQ(Optimise(), kOvqlDone);
    EXPECT_EQ(From(), "x" + std::string(255, ' '));
    EXPECT_EQ(q->from_compar, COMPAR_EQ);

    // A negative bound on a signed key; an equality is exact there.
    Parse("ts WHERE k > 5;");
    q->conds[0].right.constant.l = -5;
    ASSERT_EQ(Optimise(), kOvqlDone);
    EXPECT_TRUE(NoRange());
    Parse("ts WHERE k = 5;");
    q->conds[0].right.constant.l = -5;
    ASSERT_EQ(Optimise(), kOvqlDone);
    EXPECT_EQ(From(), "    -5");

    // Nothing to optimise.
    for (char const* text : {"t1;", "t2 WHERE x = 3;", "t1 LEFT JOIN ts ON (t1.x = ts.k) WHERE ts.k = 4;"}) {
        Parse(text);
        std::string before = Dump();
        EXPECT_EQ(_ovql_OptimizeConds(q, 0), kOvqlDone);
        EXPECT_EQ(Dump(), before) << text;
    }

    // No memory to record the chosen index.
    Parse("t2 ORDER BY a, b;", {"t2.a", "t2.b"});
    _ovql_FailAllocAfter(1);
    EXPECT_EQ(_ovql_OptimizeOrder(q), 0);
    _ovql_FailAllocAfter(0);
    EXPECT_EQ(h->error, 1001u);
    EXPECT_EQ(q->tables[0].index_count, 0u);
    EXPECT_EQ(q->orders.count, 2u);
}

TEST_F(Optimize, TenThousandComparisonsInOnePass) {
    std::string text = "t1 WHERE (a = 4)";
    for (int i = 0; i < 10000; ++i) text += " AND x = " + std::to_string(i % 100);
    text += ";";
    Parse(text);
    ASSERT_EQ(Optimise(), kOvqlDone);
    EXPECT_EQ(From(), "    4");
    EXPECT_EQ(Filtered(), 10000);
    text = "t1 WHERE a = 4";
    for (int i = 0; i < 10000; ++i) text += " AND a = 4";
    text += ";";
    Parse(text);
    ASSERT_EQ(Optimise(), kOvqlDone);
    EXPECT_TRUE(NoRange());
}

// ---------------------------------------------------------------- property test

// A key as the record writer writes it, or "" when the writer refuses the values (a number
// wider than its key place): such a row cannot be stored, so it takes no part.
std::string WriteKeyText(PhysTable const* t, std::vector<Constant> const& values) {
    std::string key(t->keylen, ' ');
    for (uint32_t i = 1; i <= t->key_count; ++i) {
        PhysField const& f = t->fields[i];
        EXPECT_LE(f.KeyOffset() + f.keywidth, key.size());
        if (!_ovql_KeyText(nullptr, key.data(), &f, &f, &values[i - 1])) return {};
    }
    return key;
}

// The keys a read of the range visits, in key order, as the table scanner reads them: the
// from-key is looked up padded with zero bytes (a short one stands before the keys that begin
// with it), an equal pair of short keys reads a prefix, the to-key is compared over its length.
std::vector<std::string> ScanRange(std::vector<std::string> const& keys, OVQL_QUERY const* q, size_t keylen) {
    std::string from = q->from_key, to = q->to_key;
    ComparType fc = q->from_compar, tc = q->to_compar;
    if (from.empty()) fc = COMPAR_NONE;
    if (to.empty()) tc = COMPAR_NONE;
    if (!from.empty() && from == to && from.size() < keylen) {
        if (fc == COMPAR_EQ) fc = COMPAR_GE;
        if (tc == COMPAR_EQ) tc = COMPAR_LE;
    }
    size_t at = 0;
    if (!from.empty()) {
        std::string probe = from.substr(0, keylen);
        probe.resize(keylen, '\0');
        at = size_t(std::lower_bound(keys.begin(), keys.end(), probe) - keys.begin());
        bool found = at < keys.size() && keys[at] == probe;
        if (found && fc == COMPAR_GT) ++at;
        if (!found && fc != COMPAR_GT && fc != COMPAR_GE && fc != COMPAR_PREFIX) return {};
    }
    std::vector<std::string> out;
    for (; at < keys.size(); ++at) {
        std::string const& k = keys[at];
        if (!from.empty() && (fc == COMPAR_EQ || fc == COMPAR_PREFIX) && k.compare(0, from.size(), from) != 0) break;
        std::string head = k.substr(0, to.size());
        if (tc == COMPAR_LT && head >= to) break;
        if (tc == COMPAR_LE && head > to) break;
        out.push_back(k);
        if (tc == COMPAR_EQ && head == to) break;
    }
    return out;
}

TEST_F(Optimize, PrefixRangeReturnsNoRowOfTheNextPrefix) {
    std::vector<std::string> keys = {"    1         3", "    1         6", "    1        12", "    2         0",
                                     "    2         9"};
    Parse("t1 WHERE a = 1 AND b > 5;");
    ASSERT_EQ(Optimise(), kOvqlDone);
    EXPECT_EQ(ScanRange(keys, q, 15), (std::vector<std::string>{"    1         6", "    1        12"}));
    Parse("t1 WHERE a > 1;");
    ASSERT_EQ(Optimise(), kOvqlDone);
    EXPECT_EQ(ScanRange(keys, q, 15), (std::vector<std::string>{"    2         0", "    2         9"}));
}

// The filter: a removed comparison counts as true.
bool PassesFilter(OVQL_QUERY* q) {
    if (q->conds.count == 0) return true;
    for (uint32_t i = 0; i < q->conds.count; ++i) {
        Cond& c = q->conds[i];
        if (c.type == COND_NONE) c.result = 1;
        else if (c.type == COND_COMPARISON) c.result = _ovql_ValuesCompare(q, &c) ? 1 : 0;
    }
    return _ovql_Evaluate(q, 0);
}

void SetText(OVQL* h, PhysField* f, std::string const& text) {
    ASSERT_TRUE(_ovql_AllocPhysString(h, f, &f->value, text.size()));
    std::memcpy(f->value.s, text.data(), text.size());
    f->value.s[text.size()] = '\0';
    f->value.length = text.size();
}

struct Row {
    std::string key;
    bool null_x;
    long x;
};

// Loads a row as the scanner does: the key columns hold their key texts, x its record value.
void LoadRow(OVQL* h, PhysTable* t, Row const& row, PhysField* x) {
    SetText(h, &t->fields[0], row.key);
    for (uint32_t i = 1; i <= t->key_count; ++i) {
        PhysField& f = t->fields[i];
        std::string text = row.key.substr(f.KeyOffset(), f.keywidth);
        // As the scan loads it: a text key column without the blanks that fill its key text.
        if (f.TextKey()) text.erase(text.find_last_not_of(' ') + 1);
        SetText(h, &f, text);
    }
    _ovql_FreePhysString(&x->value);
    x->value.type = row.null_x ? CONST_NULL : CONST_LONG;
    x->value.l = row.x;
}

Constant RandomValue(PhysField const& f, std::mt19937& rng) {
    static char const* const texts[] = {"", "a", "b", "ab", "ba", "abc", "b a", "5", "aa"};
    Constant c{};
    switch (f.type) {
    case OVQL_TYPE_STRING:
    case OVQL_TYPE_VAR_STRING: {
        std::string s = texts[rng() % 9];
        if (s.size() > f.keywidth) s.resize(f.keywidth);
        c.type = CONST_STRING;
        c.s = strdup(s.c_str());
        c.length = s.size();
        break;
    }
    case OVQL_TYPE_DECIMAL: {
        static double const signed_values[] = {-2.5, -1, -0.25, 0, 0.25, 1, 1.5, 2.5, 12.34};
        static double const unsigned_values[] = {0, 0.5, 1, 1.5, 2, 10.5};
        c.type = CONST_DOUBLE;
        c.d = ovql::FromBinary(f.unsign ? unsigned_values[rng() % 6] : signed_values[rng() % 9]);
        break;
    }
    default:
        if (f.nullable && rng() % 5 == 0) break;  // NULL: blanks in the key
        c.type = f.type == OVQL_TYPE_LONG ? CONST_LONG : CONST_INT;
        c.l = f.unsign ? long(rng() % 13) : long(rng() % 25) - 12;
        break;
    }
    return c;
}

std::string Comparison(PhysTable const* t, std::mt19937& rng, uint32_t column_number = 0, char const* relation = nullptr) {
    static char const* const ops[] = {"=", "!=", "<", "<=", ">", ">=", "LIKE", "=", "=", ">", "<"};
    static char const* const texts[] = {"'a'", "'ab'", "'abc'", "'abcd'", "'b'", "''", "'5'", "'a%'", "'b a'", "'aa '"};
    static char const* const integers[] = {"0", "1", "2", "5", "12", "40000", "3", "7"};
    static char const* const decimals[] = {"1.5", "0.25", "2.50", "1.234", "10.5", "0.0", "12.34"};
    // The first key column most of the time, so that many lists have something to bound.
    uint32_t n = column_number ? column_number : rng() % 2 ? 1 : 1 + uint32_t(rng() % (t->key_count + 1));
    PhysField const* f = n <= t->key_count ? &t->fields[n] : nullptr;
    std::string column = f ? f->name : "x";
    std::string op = relation ? relation : ops[rng() % 11];
    // Mostly a constant of the column's own kind; now and then any.
    uint32_t kind = rng() % 3;
    if (relation || rng() % 3) {
        kind = !f || _ovql_IsFieldNum(f->type) ? (f && f->type == OVQL_TYPE_DECIMAL ? 2 : 1) : 0;
    }
    std::string constant = kind == 0   ? texts[rng() % 10]
                           : kind == 1 ? integers[rng() % 8]
                                       : decimals[rng() % 7];
    if (op != "LIKE" && rng() % 4 == 0) return constant + " " + op + " " + column;
    return column + " " + op + " " + constant;
}

// Equalities on the key columns from the first on and a relation on the next: the shape of a
// composite range.
std::string RangeShaped(PhysTable const* t, std::mt19937& rng) {
    static char const* const relations[] = {"=", "<", "<=", ">", ">="};
    uint32_t n = 1 + uint32_t(rng() % t->key_count);
    std::string text;
    for (uint32_t i = 1; i <= n; ++i) {
        if (i > 1) text += " AND ";
        text += Comparison(t, rng, i, i < n ? "=" : relations[rng() % 5]);
    }
    return text;
}

// A WHERE list of 1 to 5 comparisons, AND more often than OR, with a group around a stretch of
// it now and then; or a range-shaped list, alone or grouped beside other comparisons.
std::string Where(PhysTable const* t, std::mt19937& rng) {
    if (rng() % 2) {
        std::string range = RangeShaped(t, rng);
        switch (rng() % 4) {
        case 0: return "(" + range + ") AND " + Comparison(t, rng);
        case 1: return Comparison(t, rng) + (rng() % 3 ? " AND (" : " OR (") + range + ")";
        default: return range;
        }
    }
    uint32_t n = 1 + uint32_t(rng() % 5);
    std::vector<std::string> parts;
    for (uint32_t i = 0; i < n; ++i) parts.push_back(Comparison(t, rng));
    for (int g = 0; g < 2 && rng() % 2; ++g) {
        uint32_t a = uint32_t(rng() % n), b = a + uint32_t(rng() % (n - a));
        parts[a] = "(" + parts[a];
        parts[b] += ")";
    }
    std::string text;
    for (uint32_t i = 0; i < n; ++i) {
        if (i) text += rng() % 4 == 0 ? " OR " : " AND ";
        text += parts[i];
    }
    return text;
}

TEST_F(Optimize, RangeAndFilterGiveTheRowsOfTheWholeList) {
    std::mt19937 rng(20261215);
    int bounded = 0, tried = 0;
    for (char const* name : {"t1", "tp", "tq", "tr"}) {
        PhysTable* t = _ovql_FindPhysTable(h.get(), name);
        ASSERT_NE(t, nullptr);
        PhysField* x = _ovql_FindPhysField(h.get(), t, "x");
        ASSERT_NE(x, nullptr);
        for (int table = 0; table < 6; ++table) {
            // A small table, negative values included where the column takes them.
            std::vector<Row> rows;
            std::set<std::string> seen;
            int count = 1 + int(rng() % 30);
            for (int r = 0; r < count; ++r) {
                std::vector<Constant> values;
                for (uint32_t i = 1; i <= t->key_count; ++i) values.push_back(RandomValue(t->fields[i], rng));
                std::string key = WriteKeyText(t, values);
                for (Constant& v : values) _ovql_FreeValue(&v);
                if (key.empty() || !seen.insert(key).second) continue;
                rows.push_back({key, rng() % 4 == 0, long(rng() % 25) - 12});
            }
            std::vector<std::string> keys(seen.begin(), seen.end());
            for (int list = 0; list < 60; ++list) {
                std::string where = Where(t, rng);
                Parse(std::string(name) + " WHERE " + where + ";");
                if (::testing::Test::HasFatalFailure()) return;
                // Negative constants: the tokenizer reads none, the statements of a program may.
                for (uint32_t i = 0; i < q->conds.count; ++i) {
                    Cond& c = q->conds[i];
                    for (Value* v : {&c.left, &c.right})
                        if (v->kind == VALUE_CONSTANT && rng() % 3 == 0) {
                            if (v->constant.type == CONST_INT || v->constant.type == CONST_LONG) v->constant.l = -v->constant.l;
                            if (v->constant.type == CONST_DOUBLE) v->constant.d = -v->constant.d;
                        }
                }
                std::vector<CondType> kinds;
                for (uint32_t i = 0; i < q->conds.count; ++i) kinds.push_back(q->conds[i].type);
                ASSERT_EQ(_ovql_OptimizeConds(q, 0), kOvqlDone);
                ++tried;
                bounded += !NoRange();
                std::set<std::string> in_range;
                for (std::string const& k : ScanRange(keys, q, t->keylen)) in_range.insert(k);
                std::vector<CondType> optimised;
                for (uint32_t i = 0; i < q->conds.count; ++i) optimised.push_back(q->conds[i].type);
                for (Row const& row : rows) {
                    LoadRow(h.get(), t, row, x);
                    for (uint32_t i = 0; i < q->conds.count; ++i) q->conds[i].type = kinds[i];
                    bool whole = PassesFilter(q);
                    for (uint32_t i = 0; i < q->conds.count; ++i) q->conds[i].type = optimised[i];
                    bool got = in_range.count(row.key) && PassesFilter(q);
                    ASSERT_EQ(got, whole) << name << " WHERE " << where << "\nrow key '" << row.key << "' x="
                                          << (row.null_x ? std::string("NULL") : std::to_string(row.x)) << "\n"
                                          << Dump();
                }
            }
        }
    }
    EXPECT_GT(bounded, tried / 10) << bounded << " of " << tried;
}

}  // namespace
