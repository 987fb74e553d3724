// The SELECT grammar: what a statement is parsed into (the executor's run call is recorded, not
// run), the grouping DISTINCT implies, and the INTO OUTFILE / BINFILE export over result rows
// that this program hands out in place of the engine's.
#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/names.h"
#include "ovql/engine.h"
#include "ovql/tests/support/engine.h"
#include "ovql/tests/support/query.h"
#include "ovql/tests/support/recorder/recorder.h"
#include "ovql/tests/support/schema.h"
#include "ovql/tests/support/system.h"
#include "tests/support/sandbox.h"

using namespace ovqltest;

// ---------------------------------------------------------------- result rows of the test

namespace {

// Each test sets the rows before its statement, and SetUp empties them. The cells handed out point
// into these strings, so the rows must not change while an export is reading.
std::vector<std::vector<std::string>> gRows;
// Holds the one row handed out last. The next fetch fills it again and may move it, so a returned
// pointer is good only until then.
std::vector<PhysValue> gCells;

}  // namespace

// The result rows of the statement, handed out in place of the engine's: the text cells of
// gRows, shown by text columns, one per cell. The export reads its columns' descriptions at the
// first row, as they stand once the executor ran.
PhysValue* ovql_fetch_phys_row(OVQL* ovql) {
    OVQL_QUERY* q = ovql ? ovql->query : nullptr;
    // q->fetch counts the rows already handed out. With gRows empty the first call ends the
    // result, and no descriptions are made.
    if (!q || q->fetch >= gRows.size()) return nullptr;
    std::vector<std::string>& row = gRows[q->fetch++];
    uint32_t n = uint32_t(row.size());
    if (!q->descriptions) {
        // Made once for each query and zeroed, so that only the type and the column need setting.
        // A row without cells still asks for one element, which avoids an allocation of size 0.
        q->descriptions = static_cast<OVQL_FIELD*>(OvqlCalloc(n ? n : 1, sizeof(OVQL_FIELD)));
        q->description_count = n;
        for (uint32_t i = 0; i < n; ++i) {
            q->descriptions[i].type = OVQL_TYPE_VAR_STRING;
            q->descriptions[i].column = i;
        }
    }
    // The result cells lie behind one cell for each field and each aggregate. For SELECT a, b, c
    // there are 3 fields and no aggregate, so the texts go into cells 3 to 5 and the vector has 6.
    uint32_t base = q->fields.count + q->aggregates.count;
    gCells.assign(base + n, PhysValue{});
    for (uint32_t i = 0; i < n; ++i) {
        gCells[base + i].type = CONST_STRING;
        // No copy is made: the cell borrows the string's bytes, and the length goes with it, so a
        // text may be empty or contain any byte.
        gCells[base + i].s = row[i].data();
        gCells[base + i].length = row[i].size();
    }
    return gCells.data();
}

namespace {

// Counts the sort and group keys in a dump. The newline in the pattern ties it to the start of a
// line, so the word inside a text or heading is not counted; the dump's first line is the query's
// own.
int q_orders(std::string const& dump) {
    int n = 0;
    for (size_t at = dump.find("\norder "); at != std::string::npos; at = dump.find("\norder ", at + 1)) ++n;
    return n;
}

// Tables t1 and t2 both have k, while x is found only in t1. Column b is in t and in t2, which the
// tests on names and aliases use.
const std::string kSchema =
    "base sel select tests\n"
    "table\tt\tt.data\n"
    "key\tk\t\t\t\tCHAR(4)\tNOT NULL\tNULL\tk\n"
    "data\ta\t\t\t\tINTEGER(6)\tNULL\tNULL\ta\n"
    "data\tb\t\t\t\tINTEGER(6)\tNULL\tNULL\tb\n"
    "data\tc\t\t\t\tCHAR(10)\tNULL\tNULL\tc\n"
    "table\tt1\tt1.data\n"
    "key\tk\t\t\t\tCHAR(4)\tNOT NULL\tNULL\tk\n"
    "data\tx\t\t\t\tCHAR(4)\tNULL\tNULL\tx\n"
    "table\tt2\tt2.data\n"
    "key\tk\t\t\t\tCHAR(4)\tNOT NULL\tNULL\tk\n"
    "data\tb\t\t\t\tCHAR(4)\tNULL\tNULL\tb\n";

// Holds a handle with database sel in use. A new object is made for each test, so no query, alias
// or error passes from one test to the next; the recorded runs and gRows are global and have to be
// cleared by hand.
class Select : public ::testing::Test {
protected:
    void SetUp() override {
        ClearRuns();
        gRows.clear();
        WriteSchema("sel", kSchema);
        ASSERT_EQ(ovql_select_db(h.get(), "sel"), 0) << h->message;
    }
    // The statement's code; its dump as the run call saw it is in Dump().
    int Run(std::string const& text) {
        // Clearing first makes Dump and Runs() speak of this statement alone. A statement refused
        // by the parser then leaves Runs() empty, which is how the tests see that nothing was run.
        ClearRuns();
        int code = ovql_query(h.get(), text.c_str());
        // The return value and the handle's error have to agree for every statement that goes
        // through here, good or bad.
        EXPECT_EQ(code, int(h->error)) << text;
        return code;
    }
    std::string Dump() { return Runs().empty() ? "" : Runs().back().query; }
    // Looks for a piece of text anywhere in the dump. End the piece with a newline or a space
    // where the end counts: "column 1" would also be found in "column 10".
    bool Has(std::string const& line) { return Dump().find(line) != std::string::npos; }

    // Each statement runs and its dump holds the column line given beside it.
    struct ColumnCase {
        char const* text;
        char const* column;
    };
    template <size_t N>
    void ExpectColumns(ColumnCase const (&cases)[N]) {
        for (auto const& c : cases) {
            // A failed ASSERT leaves only this helper. The remaining cases are skipped, but the
            // test that called it goes on.
            ASSERT_EQ(Run(c.text), 0) << c.text << ": " << h->message;
            EXPECT_TRUE(Has(c.column)) << c.text << "\n" << Dump();
        }
    }
    std::string Message() { return Head(h->message); }

    Handle h;
};

TEST_F(Select, HeadingsAndAliases) {
    ASSERT_EQ(Run("SELECT a, b FROM t;"), 0) << h->message;
    ASSERT_EQ(Runs().size(), 1u);
    EXPECT_EQ(Runs()[0].name, "RunSelect");
    EXPECT_TRUE(Has("query type=1 visible=2 ")) << Dump();
    EXPECT_TRUE(Has("column 0 kind=1 field=0 fn=0 result=0 dec=0 distinct=0 aggregate=0 code='' display='a'\n")) << Dump();
    EXPECT_TRUE(Has("column 1 kind=1 field=1 fn=0 result=0 dec=0 distinct=0 aggregate=0 code='' display='b'\n")) << Dump();
    // Both field lines are searched as one text, so their order and the absence of a line between
    // them are checked too.
    EXPECT_TRUE(Has("field 0 t.a cat=t.a\nfield 1 t.b cat=t.b\n")) << Dump();

    ASSERT_EQ(Run("SELECT a AS x, b AS `Y` FROM t;"), 0) << h->message;
    // An alias takes the place of the heading and keeps the case it was written in, as the quoted
    // Y shows.
    EXPECT_TRUE(Has("display='x'\n")) << Dump();
    EXPECT_TRUE(Has("display='Y'\n")) << Dump();

    struct Case {
        char const* text;
        char const* head;
    } const refused[] = {
        {"SELECT a AS a FROM t;", "Syntax error duplicated column alias a"},
        {"SELECT a AS A FROM t;", "Syntax error duplicated column alias A"},
        {"SELECT a, b AS a FROM t;", "Syntax error duplicated column alias a"},
        {"SELECT c, b AS `C` FROM t;", "Syntax error duplicated column alias C"},
    };
    for (auto const& c : refused) {
        EXPECT_EQ(Run(c.text), 1000) << c.text;
        EXPECT_EQ(Message(), c.head) << c.text;
        EXPECT_TRUE(Runs().empty()) << c.text;
    }
}

TEST_F(Select, StarTakesTheFirstTablesColumnsWithTheKey) {
    // The star stands for t1 alone, although t2 is in FROM as well. It gives three columns: the
    // key as a whole, then k and x.
    ASSERT_EQ(Run("SELECT * FROM t1, t2;"), 0) << h->message;
    std::string d = Dump();
    EXPECT_TRUE(Has("query type=1 visible=3 ")) << d;
    EXPECT_TRUE(Has("field 0 t1.key cat=t1.key\nfield 1 t1.k cat=t1.k\nfield 2 t1.x cat=t1.x\n")) << d;
    EXPECT_TRUE(Has("column 0 kind=1 field=0 fn=0 result=0 dec=0 distinct=0 aggregate=0 code='' display='key'\n")) << d;
    EXPECT_TRUE(Has("column 2 kind=1 field=2 ")) << d;
    // A column 3 would mean that t2 had been taken in too. The table itself is still part of the
    // query, as the next check shows.
    EXPECT_EQ(d.find("column 3"), std::string::npos) << d;
    EXPECT_TRUE(Has("table 0 t1 ") && Has("table 1 t2 ")) << d;

    // With a table name before it the star takes that table, wherever it stands in FROM. The key,
    // k and b of t2 are fields 0 to 2, so x of t1 becomes field 3 and four columns are visible.
    ASSERT_EQ(Run("SELECT t2.*, x FROM t1, t2;"), 0) << h->message;
    EXPECT_TRUE(Has("field 1 t2.k cat=t2.k\nfield 2 t2.b cat=t2.b\nfield 3 t1.x cat=t1.x\n")) << Dump();
    EXPECT_TRUE(Has("query type=1 visible=4 ")) << Dump();
}

TEST_F(Select, SelectListNamesAliasesThatFromIntroducesLater) {
    // When the parser reads c2.b it has not yet seen what c2 is, so names can be settled only
    // after FROM. The field line shows both sides: the name used in the statement and, after cat=,
    // the catalogue's column. T1 is found as t1.
    ASSERT_EQ(Run("SELECT c2.b, T1.x FROM t1, t2 AS c2;"), 0) << h->message;
    std::string d = Dump();
    EXPECT_TRUE(Has("field 0 c2.b cat=t2.b\n")) << d;
    EXPECT_TRUE(Has("field 1 t1.x cat=t1.x\n")) << d;
    EXPECT_TRUE(Has("alias c2 -> t2\n")) << d;
    // The alias of a statement wins over the catalogue table of the same name.
    ASSERT_EQ(Run("SELECT t2.x FROM t1 AS t2;"), 0) << h->message;
    EXPECT_TRUE(Has("field 0 t2.x cat=t1.x\n")) << Dump();
    EXPECT_EQ(Dump().find("table 1"), std::string::npos) << Dump();

    // An unknown name before the dot gives 1003 and an unknown column gives 1004, each with the
    // name in its message.
    EXPECT_EQ(Run("SELECT x.a FROM t;"), 1003);
    EXPECT_EQ(Message(), "Unknown alias x");
    EXPECT_EQ(Run("SELECT zz FROM t;"), 1004);
    EXPECT_EQ(Message(), "Unknown field zz");
}

TEST_F(Select, ExpressionCodeAndDisplay) {
    // In the code #0 is field 0, @ leads a function's number, ? a comparison, and I, L and D lead
    // numeric constants; N is NULL. A minus sign becomes a product, so -a is I-1 * #0. The display
    // is put together again from the tokens: a + 1 shows as a+1, while a comparison keeps its
    // blanks.
    ColumnCase const cases[] = {
        {"SELECT a + 1 FROM t;", "column 0 kind=2 field=0 fn=0 result=6 dec=0 distinct=0 aggregate=0 code='#0 + I1 ' display='a+1'"},
        {"SELECT -a FROM t;", "column 0 kind=2 field=0 fn=0 result=6 dec=0 distinct=0 aggregate=0 code='I-1 * #0 ' display='-a'"},
        {"SELECT (a+b)*2 FROM t;", "code='( #0 + #1 ) * I2 ' display='(a+b)*2'"},
        {"SELECT UCASE(c) FROM t;", "result=253 dec=0 distinct=0 aggregate=0 code='@26 ( #0 ) ' display='UCASE(c)'"},
        {"SELECT CONCAT(c, 'x') FROM t;", "code='@6 ( #0 , 'x' ) ' display='CONCAT(c,'x')'"},
        {"SELECT a = 1 FROM t;", "code='#0 ?1 I1 ' display='a = 1'"},
        {"SELECT NULL FROM t;", "code='N ' display='NULL'"},
        {"SELECT 40000, 1.5 FROM t;", "code='L40000 ' display='40000'"},
        {"SELECT ABS(-a) FROM t;", "code='@1 ( I-1 * #0 ) ' display='ABS(-a)'"},
        {"SELECT LOCALTIME FROM t;", "result=12 dec=0 distinct=0 aggregate=0 code='@16 ' display='LOCALTIME'"},
    };
    ExpectColumns(cases);
}

// A function is found by its name in any case; each constant keeps its kind's lead byte.
TEST_F(Select, FunctionNamesInAnyCaseAndConstantsOfEveryKind) {
    // The heading keeps the spelling of the statement, left or localtime, while the code has the
    // same number as for capitals. The text with byte E9 gets the lead O and is shown as BLOB. For
    // 'it''s' the code has a backslash before the quote, and the heading keeps the doubled quote.
    ColumnCase const cases[] = {
        {"SELECT left(c, 2) FROM t;", "code='@14 ( #0 , I2 ) ' display='left(c,2)'"},
        {"SELECT Char_Length(c) FROM t;", "result=3 dec=0 distinct=0 aggregate=0 code='@5 ( #0 ) '"},
        {"SELECT concat_ws(',', c) FROM t;", "code='@7 ( ',' , #0 ) '"},
        {"SELECT substring(c, 1, 2) FROM t;", "code='@24 ( #0 , I1 , I2 ) '"},
        {"SELECT SubStr(c, 1) FROM t;", "code='@23 ( #0 , I1 ) '"},
        {"SELECT lower(UCase(c)) FROM t;", "code='@17 ( @26 ( #0 ) ) '"},
        {"SELECT localtime FROM t;", "result=12 dec=0 distinct=0 aggregate=0 code='@16 ' display='localtime'"},
        {"SELECT a + abs(b) FROM t;", "code='#0 + @1 ( #1 ) '"},
        {"SELECT 'x y' FROM t;", "code=''x y' ' display=''x y''"},
        {"SELECT 'caf\xe9' FROM t;", "code='O'caf\xe9' ' display='BLOB'"},
        {"SELECT 5 FROM t;", "code='I5 ' display='5'"},
        {"SELECT 1.25 FROM t;", "code='D1.25 ' display='1.25'"},
        {"SELECT 99999999999 FROM t;", "code='L99999999999 ' display='99999999999'"},
        {"SELECT a * 1.5 + 7 FROM t;", "code='#0 * D1.5 + I7 '"},
        {"SELECT a <> 'z' FROM t;", "code='#0 ?2 'z' ' display='a <> 'z''"},
        // A text is written escaped, however the statement wrote its quotes.
        {"SELECT 'it''s' FROM t;", "code=''it\\'s' ' display=''it''s''"},
        {"SELECT 'O\\'B' FROM t;", "code=''O\\'B' ' display=''O\\'B''"},
    };
    ExpectColumns(cases);

    // COUNT by its name is its own row, never COUNT(*)'s.
    ASSERT_EQ(Run("SELECT count(a), Count(*), sum(b), avg(a), min(a), mAx(b) FROM t;"), 0) << h->message;
    // The arguments are fields 0 to 5, although a is named three times: each mention gets a field
    // of its own, and COUNT(*) takes one as well. COUNT(a) is function 8 and COUNT(*) function 9.
    std::string d = Dump();
    char const* const entries[] = {"aggregate 0 kind=1 field=0 fn=8 ", "aggregate 1 kind=1 field=1 fn=9 ",
                                   "aggregate 2 kind=1 field=2 fn=25 ", "aggregate 3 kind=1 field=3 fn=3 ",
                                   "aggregate 4 kind=1 field=4 fn=19 ", "aggregate 5 kind=1 field=5 fn=18 "};
    for (char const* entry : entries) EXPECT_TRUE(Has(entry)) << entry << "\n" << d;
}

// Tokens longer than the parser's usual room, one after another, keep every byte.
TEST_F(Select, LongTokensInTheSelectList) {
    // Three lengths and three letters, so a buffer that is cut short, reused or mixed up with
    // another token's shows in the dump.
    std::string const x(300, 'x'), y(400, 'y'), z(260, 'z');
    ASSERT_EQ(Run("SELECT '" + x + "', CONCAT(c, '" + y + "'), '" + z + "' FROM t;"), 0) << h->message;
    std::string d = Dump();
    EXPECT_TRUE(Has("code=''" + x + "' ' display=''" + x + "''")) << d;
    EXPECT_TRUE(Has("code='@6 ( #0 , '" + y + "' ) '")) << d;
    EXPECT_TRUE(Has("code=''" + z + "' ' display=''" + z + "''")) << d;

    std::string const name(300, 'n');
    EXPECT_EQ(Run("SELECT a, " + name + " FROM t;"), 1004);
    // "Unknown field " has 14 characters, so the first 20 take in six of the name. How much of a
    // long name the message keeps is left open.
    EXPECT_EQ(Message().substr(0, 20), "Unknown field nnnnnn");
    // A syntax error quotes the statement from the token it met on.
    EXPECT_EQ(Run("SELECT '" + x + "' b FROM t;"), 1000);
    EXPECT_EQ(Message(), "Syntax error b FROM t;");
    EXPECT_EQ(Run("SELECT a, '" + x + "' FROM t WHERE;"), 1000);
    EXPECT_EQ(Message(), "Syntax error ;");
}

TEST_F(Select, Aggregates) {
    // The column does not hold the call itself. Its code [0 refers to entry 0 of the aggregates,
    // where the function and the argument are kept.
    ASSERT_EQ(Run("SELECT COUNT(*) FROM t;"), 0) << h->message;
    std::string d = Dump();
    EXPECT_TRUE(Has("column 0 kind=2 field=0 fn=0 result=3 dec=0 distinct=0 aggregate=1 code='[0 ' display='COUNT(*)'\n")) << d;
    EXPECT_TRUE(Has("aggregate 0 kind=1 field=0 fn=9 ")) << d;
    // The first column after the key's pseudo column: every row has one.
    EXPECT_TRUE(Has("field 0 t.k cat=t.k\n")) << d;

    // Fields are numbered through all the arguments: SUM(a) reads #0, AVG(a+b) reads #1 and #2,
    // and UCASE(c) reads #3. A plain column as argument gives kind 1, and an expression gives kind
    // 2.
    ASSERT_EQ(Run("SELECT SUM(a), AVG(a+b), MAX(UCASE(c)) FROM t;"), 0) << h->message;
    d = Dump();
    EXPECT_TRUE(Has("column 0 kind=2 field=0 fn=0 result=0 dec=0 distinct=0 aggregate=1 code='[0 ' display='SUM(a)'")) << d;
    EXPECT_TRUE(Has("aggregate 0 kind=1 field=0 fn=25 result=6 dec=0 distinct=0 aggregate=0 code='( #0 ) '")) << d;
    EXPECT_TRUE(Has("aggregate 1 kind=2 field=1 fn=3 result=6 dec=0 distinct=0 aggregate=0 code='( #1 + #2 ) '")) << d;
    // The argument is the call's value, not the column it reads.
    EXPECT_TRUE(Has("aggregate 2 kind=2 field=0 fn=18 result=6 dec=0 distinct=0 aggregate=0 code='( @26 ( #3 ) ) '")) << d;
    EXPECT_TRUE(Has("display='MAX(UCASE(c))'")) << d;

    // An aggregate may be part of an expression. The factor stays in the column's code as I2 * [0,
    // so it is applied to the finished sum and not to each row.
    ASSERT_EQ(Run("SELECT a, 2 * SUM(b) FROM t GROUP BY a;"), 0) << h->message;
    EXPECT_TRUE(Has("column 1 kind=2 field=0 fn=0 result=6 dec=0 distinct=0 aggregate=1 code='I2 * [0 ' display='2*SUM(b)'")) << Dump();

    // The star is taken by COUNT alone, without DISTINCT and with its closing bracket, and an
    // aggregate's name needs brackets. All four are syntax errors.
    EXPECT_EQ(Run("SELECT SUM(*) FROM t;"), 1000);
    EXPECT_EQ(Run("SELECT COUNT(* FROM t;"), 1000);
    EXPECT_EQ(Run("SELECT COUNT(DISTINCT *) FROM t;"), 1000);
    EXPECT_EQ(Run("SELECT SUM a FROM t;"), 1000);
}

TEST_F(Select, DistinctGroupsByTheSelectList) {
    ASSERT_EQ(Run("SELECT COUNT(DISTINCT a) FROM t;"), 0) << h->message;
    std::string d = Dump();
    EXPECT_TRUE(Has("distinct_aggregate=1")) << d;
    EXPECT_TRUE(Has("display='COUNT(DISTINCT a)'")) << d;
    EXPECT_TRUE(Has("aggregate 0 kind=1 field=0 fn=8 result=6 dec=0 distinct=1 ")) << d;
    // Without GROUP BY the rows are one group: the aggregate counts each value of a once.
    EXPECT_FALSE(Has("group=1")) << d;
    EXPECT_EQ(q_orders(d), 0);

    // A plain column can be counted distinct without GROUP BY, but an expression cannot. The same
    // expression is accepted in the next statement because that one groups by a.
    EXPECT_EQ(Run("SELECT COUNT(DISTINCT a+b) FROM t;"), 1029);
    EXPECT_EQ(Message(), "distinct aggregates needs GROUP BY expression");
    EXPECT_EQ(Run("SELECT COUNT(DISTINCT a+b) FROM t GROUP BY a;"), 0) << h->message;

    // DISTINCT is carried out as grouping: each of the two output columns becomes a key with
    // group=1. No column is added for it, so visible stays 2 and there is no column 2.
    ASSERT_EQ(Run("SELECT DISTINCT a, b FROM t;"), 0) << h->message;
    d = Dump();
    EXPECT_TRUE(Has("distinct=1 group=1")) << d;
    EXPECT_EQ(q_orders(d), 2);
    EXPECT_TRUE(Has("query type=1 visible=2 ")) << d;
    EXPECT_EQ(d.find("column 2"), std::string::npos) << d;

    // Every output column is a key, an expression too.
    ASSERT_EQ(Run("SELECT DISTINCT a, b+1, 1.5 AS c FROM t;"), 0) << h->message;
    EXPECT_EQ(q_orders(Dump()), 3);
    // The keys name output columns by number, with table=-1. That is how b+1 and the constant 1.5,
    // which are not columns of a table, can be keys.
    EXPECT_TRUE(Has("order 1 table=-1 column=1 desc=0 group=1\norder 2 table=-1 column=2 desc=0 group=1\n")) << Dump();
    ASSERT_EQ(Run("SELECT DISTINCTROW UCASE(c), a FROM t;"), 0) << h->message;
    EXPECT_EQ(q_orders(Dump()), 2);
    ASSERT_EQ(Run("SELECT ALL a FROM t;"), 0) << h->message;
    EXPECT_TRUE(Has("distinct=0 group=0")) << Dump();
}

TEST_F(Select, OrderByAddsOneHiddenColumn) {
    // Column c is not in the select list but is needed for sorting. It is added as column 2,
    // behind the two that count as visible, so it does not reach the result.
    ASSERT_EQ(Run("SELECT a, b FROM t ORDER BY c;"), 0) << h->message;
    std::string d = Dump();
    EXPECT_TRUE(Has("query type=1 visible=2 ")) << d;
    EXPECT_TRUE(Has("column 2 kind=1 field=2 ")) << d;
    EXPECT_EQ(d.find("column 3"), std::string::npos) << d;

    // Here the sort column is already in the list, so nothing is added, not even for its second
    // mention with DESC.
    ASSERT_EQ(Run("SELECT a, b FROM t ORDER BY a, a DESC;"), 0) << h->message;
    EXPECT_EQ(Dump().find("column 2"), std::string::npos) << Dump();
}

TEST_F(Select, BadInputs) {
    struct Case {
        char const* text;
        int code;
    } const cases[] = {
        {"SELECT 1;", 1000},
        {"SELECT a FROM;", 1000},
        {"SELECT a FROM t", 1000},
        {"SELECT a) FROM t;", 1000},
        {"SELECT (a FROM t;", 1000},
        {"SELECT a AS 5 FROM t;", 1000},
        {"SELECT a b FROM t;", 1000},
        {"SELECT a, FROM t;", 1000},
        {"SELECT FROM t;", 1000},
        {"SELECT a FROM nosuch;", 1002},
        {"SELECT a FROM t; x;", 1000},
        {"SELECT a FROM t WHERE;", 1000},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(Run(c.text), c.code) << c.text << ": " << h->message;
        EXPECT_TRUE(Runs().empty()) << c.text;
    }
}

TEST_F(Select, NoActiveDatabase) {
    // A handle of its own, because the fixture's has a database in use. The missing database is
    // reported before anything is said about table t.
    Handle none;
    EXPECT_EQ(ovql_query(none.get(), "SELECT a FROM t;"), 1012);
    EXPECT_EQ(Head(none->message), "no active database");
}

TEST_F(Select, LongListsParseAndDeepParenthesesToo) {
    std::string text = "SELECT a";
    // The count starts at 1 because the first a is already written, which makes 1000 columns in
    // all.
    for (int i = 1; i < 1000; ++i) text += ", a";
    text += " FROM t;";
    ASSERT_EQ(Run(text), 0) << h->message;
    // On failure only the first 200 characters are printed, since the dump has a line for each of
    // the 1000 columns.
    EXPECT_TRUE(Has("query type=1 visible=1000 ")) << Dump().substr(0, 200);

    // The heading keeps all 64 pairs of brackets, so they are not folded into one.
    std::string deep = "SELECT " + std::string(64, '(') + "a" + std::string(64, ')') + " FROM t;";
    ASSERT_EQ(Run(deep), 0) << h->message;
    EXPECT_TRUE(Has("display='" + std::string(64, '(') + "a" + std::string(64, ')') + "'")) << Dump();
}

TEST_F(Select, IntoOptions) {
    // One short row is enough here: the statements really export, but only the options left on the
    // query are looked at.
    gRows = {{"x"}};
    // The option words in any order, each more than once; the last one wins.
    ASSERT_EQ(Run("SELECT a FROM t INTO OUTFILE 'o1.txt' LINES TERMINATED BY '\\r\\n' FIELDS TERMINATED BY ';' "
                  "FIELDS TERMINATED BY ',' ENCLOSED BY '\"' ESCAPED BY '|';"),
              0)
        << h->message;
    // The query stays on the handle after the statement, so its settings can be read until the
    // next one. FIELDS TERMINATED BY was given twice, and the comma, given last, counts.
    EXPECT_EQ(h->query->out_kind, OUTPUT_OUTFILE);
    EXPECT_STREQ(h->query->out_name, "o1.txt");
    EXPECT_EQ(h->query->out_separator, ',');
    EXPECT_EQ(h->query->out_encloser, '"');
    EXPECT_EQ(h->query->out_escape, '|');
    // The C++ text passes the statement a backslash and a letter; the parser has turned each pair
    // into the one character CR or LF.
    EXPECT_STREQ(h->query->out_eol, "\r\n");

    // A second INTO replaces both the kind and the name of the first.
    ASSERT_EQ(Run("SELECT a FROM t INTO OUTFILE 'o1.txt' INTO BINFILE 'o2.bin';"), 0) << h->message;
    EXPECT_EQ(h->query->out_kind, OUTPUT_BINFILE);
    EXPECT_STREQ(h->query->out_name, "o2.bin");
    ASSERT_EQ(Run("SELECT a FROM t INTO BINFILE 'o2.bin' WHERE a = 1;"), 0) << h->message;
    // An empty text switches the character off, which the query stores as 0.
    ASSERT_EQ(Run("SELECT a FROM t INTO OUTFILE 'o1.txt' FIELDS TERMINATED BY '' ESCAPED BY '';"), 0) << h->message;
    EXPECT_EQ(h->query->out_separator, 0);
    EXPECT_EQ(h->query->out_escape, 0);

    struct Case {
        char const* text;
    } const refused[] = {
        {"SELECT a FROM t INTO OUTFILE 'o' FIELDS TERMINATED BY 'ab';"},
        {"SELECT a FROM t INTO OUTFILE 'o' LINES TERMINATED BY 'abc';"},
        {"SELECT a FROM t INTO OUTFILE 'o' FIELDS TERMINATED ',';"},
        {"SELECT a FROM t INTO OUTFILE o;"},
        {"SELECT a FROM t INTO TEXTFILE 'o';"},
        {"SELECT a FROM t INTO BINFILE 'o' FIELDS TERMINATED BY ',';"},
        {"SELECT a FROM t INTO OUTFILE 'o' ENCLOSED BY x'22';"},
    };
    for (auto const& c : refused) EXPECT_EQ(Run(c.text), 1000) << c.text;
}

// The Linux path of a file that a statement names in the library's form, so that the tests can
// open it directly.
std::string Linux(char const* name) { return ovrin::t_ovrin_fn_2_linux_fn_utf8(name).c_str(); }

TEST_F(Select, OutfileGoldenBytes) {
    gRows = {{"1", "a,b", "x\"y"}, {"", "c\\d", "e\rf"}};
    ASSERT_EQ(Run("SELECT a, b, c FROM t INTO OUTFILE 'out.csv' FIELDS TERMINATED BY ',' ENCLOSED BY '\"' "
                  "LINES TERMINATED BY '\\r\\n';"),
              0)
        << h->message;
    // The escape character goes before the separator, the encloser, itself and a character of the
    // line end. So a,b becomes a\,b inside its quotes, and the CR in the last cell is escaped
    // because the line end is CR LF.
    EXPECT_EQ(ovtest::ReadFile(Linux("out.csv")), "\"1\",\"a\\,b\",\"x\\\"y\"\r\n\"\",\"c\\\\d\",\"e\\\rf\"\r\n");

    ASSERT_EQ(Run("SELECT a, b, c FROM t INTO OUTFILE 'out.txt';"), 0) << h->message;
    // By default the separator is TAB, the line end LF, and there is no encloser. Comma, quote and
    // CR are then ordinary characters and only the backslash is doubled.
    EXPECT_EQ(ovtest::ReadFile(Linux("out.txt")), "1\ta,b\tx\"y\n\tc\\\\d\te\rf\n");

    gRows = {{"a\tb", "c\nd"}};
    ASSERT_EQ(Run("SELECT a, b FROM t INTO OUTFILE 'out.txt' ESCAPED BY '' LINES TERMINATED BY '';"), 0);
    // With no escape and no line end the cells are written as they are. The TAB inside the first
    // cell cannot be told from the separator. The file had other contents before, and nothing of
    // them is left.
    EXPECT_EQ(ovtest::ReadFile(Linux("out.txt")), "a\tb\tc\nd");

    // No result rows: an empty file.
    gRows.clear();
    ASSERT_EQ(Run("SELECT a FROM t INTO OUTFILE 'out.txt';"), 0) << h->message;
    EXPECT_EQ(ovtest::ReadFile(Linux("out.txt")), "");
}

TEST_F(Select, BinfileGoldenBytes) {
    std::string big(300, 'z');
    gRows = {{"ab", ""}, {big, "c"}};
    ASSERT_EQ(Run("SELECT a, b FROM t INTO BINFILE 'out.bin';"), 0) << h->message;
    // A cell is a lead byte 4, a length byte and the text, and a zero byte ends the row. The
    // literal is split before ab because a and b would be read as further hex digits, and its size
    // is given because it contains a zero.
    std::string expect = std::string("\x04\x02" "ab" "\x04\x00", 6) + '\0';
    // 300 does not fit into one byte, so the cell has lead byte 5 and four length bytes, lowest
    // first: 2c 01 is 44 + 256. The next cell is short and goes back to the one-byte form.
    expect += std::string("\x05\x2c\x01\x00\x00", 5) + big + std::string("\x04\x01" "c", 3) + '\0';
    EXPECT_EQ(ovtest::ReadFile(Linux("out.bin")), expect);
}

TEST_F(Select, OutfileToStandardOutput) {
    gRows = {{"1", "x"}, {"2", "y"}};
    testing::internal::CaptureStdout();
    // The name '-' sends the rows to standard output. The capture is closed before the code is
    // checked, so a failure does not leave it open and its message can be seen.
    int code = Run("SELECT a, c FROM t INTO OUTFILE '-';");
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(code, 0) << h->message;
    EXPECT_EQ(out, "1\tx\n2\ty\n");
}

TEST_F(Select, OutputFileErrors) {
    gRows = {{std::string(4096, 'q')}};
    // A full disk: the error comes back, never success.
    std::string mnt = Linux("full");
    ::mkdir(mnt.c_str(), 0755);
    // Needs root. The file system holds 16 KiB, while the 13 rows set up here come to 13 * 4096 =
    // 53248 bytes, so the export has to fail partway.
    ASSERT_EQ(::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=16k"), 0) << std::strerror(errno);
    for (int i = 0; i < 12; ++i) gRows.push_back({std::string(4096, char('a' + i))});
    // The file is named, and what could not be written whole is not left to pass for the result.
    EXPECT_EQ(Run("SELECT a FROM t INTO OUTFILE 'full/out.txt';"), 1011);
    EXPECT_EQ(Message(), "file " + Linux("full/out.txt") + ": No space left on device");
    struct stat left {};
    EXPECT_NE(::stat(Linux("full/out.txt").c_str(), &left), 0);
    gRows = {{"small"}};
    std::string fill = Linux("full/fill");
    ovtest::WriteFile(fill, "");
    // Fills the disk in steps of 1024 bytes. The file is closed each time because buffered output
    // may report a full disk only when it is flushed.
    while (std::FILE* f = std::fopen(fill.c_str(), "ab")) {
        bool wrote = std::fputs(std::string(1024, 'f').c_str(), f) >= 0;
        if (std::fclose(f) != 0 || !wrote) break;
    }
    // Now even a result of a few bytes has no room. A writer that buffers may learn of this only
    // at the close, and that has to count as a failure too.
    EXPECT_EQ(Run("SELECT a FROM t INTO OUTFILE 'full/small.txt';"), 1011);
    EXPECT_EQ(Message(), "file " + Linux("full/small.txt") + ": No space left on device");
    EXPECT_NE(::stat(Linux("full/small.txt").c_str(), &left), 0);
    ::umount(mnt.c_str());

    EXPECT_EQ(Run("SELECT a FROM t INTO OUTFILE 'nosuchdir/out.txt';"), 1011);
    EXPECT_EQ(Message(), "file " + Linux("nosuchdir/out.txt") + ": No such file or directory");

    // A directory a user may not write to.
    std::string locked = Linux("locked");
    ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0) << locked;
    struct passwd* user = ::getpwnam("ovuser1");
    ASSERT_NE(user, nullptr);
    auto r = ovtest::RunChild([&] {
        // Only the file-system identity changes: the file is opened as the user.
        ::setfsgid(user->pw_gid);
        ::setfsuid(user->pw_uid);
        // setfsuid returns the previous identity and has no error value. A second call with the
        // same user therefore shows whether the first one took effect.
        if (::setfsuid(user->pw_uid) != int(user->pw_uid)) return 3;
        int code = ovql_query(h.get(), "SELECT a FROM t INTO OUTFILE 'locked/out.txt';");
        // The child prints what it got and the parent compares it, since a failed expectation
        // inside the child would not be counted in the parent.
        std::printf("%d %s", code, Head(h->message).c_str());
        return 0;
    });
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(r.out, "1011 file " + Linux("locked/out.txt") + ": Permission denied");
}

}  // namespace
