// INSERT, REPLACE, UPDATE and DELETE as parsed and planned: the recorder stands in for the
// executor's run calls and keeps a dump of the query object each statement reached it with.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "ovql/catalog.h"
#include "ovql/engine.h"
#include "ovql/tests/support/engine.h"
#include "ovql/tests/support/query.h"
#include "ovql/tests/support/recorder/recorder.h"
#include "ovql/tests/support/schema.h"
#include "ovql/tests/support/system.h"

using namespace ovqltest;

namespace {

// p is the parent of c (by its index fk_c: ON DELETE CASCADE, ON UPDATE SET NULL) and of s
// (RESTRICT, no index); g is c's child (CASCADE, columns of the same names); e refers to
// itself; t has an auto-increment key.
const std::string kShop =
    "base writes write tests\n"
    "table\tp\tp.data\n"
    "key\tid\t\t\t\tINTEGER(6)\tNOT NULL\tNULL\tid\n"
    "data\tname\t\t\t\tCHAR(10)\tNULL\tNULL\tname\n"
    "table\tc\tc.data\n"
    "key\tcid\t\t\t\tINTEGER(6)\tNOT NULL\tNULL\tcid\n"
    "data\tpid\t\t\t\tINTEGER(6)\tNULL\tNULL\tpid\n"
    "index\tfk_c\tfk_c.index\tpid\n"
    "foreign\tfk_c\tp\tcascade\tset null\tpid->id\n"
    "table\tg\tg.data\n"
    "key\tcid\t\t\t\tINTEGER(6)\tNOT NULL\tNULL\tcid\n"
    "key\tgno\t\t\t\tINTEGER(3)\tNOT NULL\tNULL\tgno\n"
    "foreign\tfk_g\tc\tcascade\tcascade\tcid\n"
    "table\ts\ts.data\n"
    "key\tsid\t\t\t\tINTEGER(6)\tNOT NULL\tNULL\tsid\n"
    "data\tpid\t\t\t\tINTEGER(6)\tNULL\tNULL\tpid\n"
    "foreign\tfk_s\tp\trestrict\trestrict\tpid->id\n"
    "table\te\te.data\n"
    "key\teid\t\t\t\tINTEGER(6)\tNOT NULL\tNULL\teid\n"
    "data\tboss\t\t\t\tINTEGER(6)\tNULL\tNULL\tboss\n"
    "foreign\tfk_boss\te\tcascade\tcascade\tboss->eid\n"
    "table\tt\tt.data\n"
    "keyauto\tid\t\t\t\tINTEGER(8)\tNOT NULL\tNULL\tid\n"
    "data\ta\t\t\t\tINTEGER(6)\tNULL\tNULL\ta\n"
    "data\tb\t\t\t\tCHAR(10)\tNULL\tNULL\tb\n"
    "index\tt_b\tt_b.index\tb\n"
    "table\tk\tk.data\n"
    "key\tk\t\t\t\tINTEGER(6)\tNOT NULL\tNULL\tk\n"
    "data\ta\t\t\t\tINTEGER(6)\tNULL\tNULL\ta\n"
    "data\tb\t\t\t\tCHAR(10)\tNULL\tNULL\tb\n"
    "table\tx\tx.data\n"
    "key\txid\t\t\t\tINTEGER(6)\tNOT NULL\tNULL\txid\n"
    "data\tyref\t\t\t\tINTEGER(6)\tNULL\tNULL\tyref\n"
    "table\ty\ty.data\n"
    "key\tyid\t\t\t\tINTEGER(6)\tNOT NULL\tNULL\tyid\n"
    "data\txref\t\t\t\tINTEGER(6)\tNULL\tNULL\txref\n"
    "foreign\tfk_yx\tx\tcascade\tcascade\txref->xid\n";

// Fixture for the whole suite. A test calls Query first and then reads the result through Ran,
// RunName, Has and Lines, which look at the last recorded run. Since Query clears the recorder on
// entry, what they return belongs to the latest statement, so check one statement before sending
// the next.
class Writes : public ::testing::Test {
protected:
    void SetUp() override {
        // The schema has to be written before the select below, which opens it by the name on its
        // base line, "writes".
        WriteSchema("writes", kShop);
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // handle without its tables.
        ASSERT_EQ(ovql_select_db(h.get(), "writes"), 0) << h->message;
        ClearRuns();
    }
    void TearDown() override {
        ClearRuns();
        // The variable is set without a handle, so a test that turns the checks off would change
        // the plans of later tests. Restoring it here also covers a test that an ASSERT ended
        // early.
        _ovql_SetSystemVar("FOREIGN_KEY_CHECKS", "1");
    }

    // Runs a statement; its code, and the message head in message_.
    int Query(std::string const& text) {
        // Without this the count of one run below would include earlier statements.
        ClearRuns();
        int code = ovql_query(h.get(), text.c_str());
        // Copied at once so that a test can compare it after the call. Tests that call ovql_query
        // directly bypass this and read the handle's message themselves.
        message_ = Head(h->message);
        EXPECT_EQ(code, int(h->error));
        // A statement that succeeds must reach the executor exactly once, and its query object
        // stays on the handle, where some tests go on to read it.
        if (code == 0) {
            EXPECT_EQ(Runs().size(), 1u) << text;
        } else {
            // A statement that fails must leave no query object behind on the handle.
            EXPECT_EQ(h->query, nullptr) << text;
        }
        return code;
    }
    // The dump the run call got.
    std::string Ran() { return Runs().empty() ? std::string("not run") : Runs().back().query; }
    std::string RunName() { return Runs().empty() ? std::string() : Runs().back().name; }
    // A plain substring search, not tied to line starts. A needle that ends in \n also fixes the
    // end of the line, so "indexes=\n" matches just an empty index list.
    bool Has(std::string const& line) { return Ran().find(line) != std::string::npos; }
    // The lines of the dump that begin with prefix.
    std::string Lines(char const* prefix) {
        std::string out, d = Ran();
        size_t at = 0;
        while (at < d.size()) {
            size_t end = d.find('\n', at);
            // The + 1 keeps the newline, which is why the expected texts in the tests end each
            // line with \n.
            std::string line = d.substr(at, end - at + 1);
            // rfind with position 0 can match only at the start, so this is a starts-with test.
            // "value 0 " picks one line and "value" picks the whole list.
            if (line.rfind(prefix, 0) == 0) out += line;
            at = end + 1;
        }
        return out;
    }

    Handle h;
    std::string message_;
};

TEST_F(Writes, InsertForms) {
    // One value for two columns is accepted and filled up with NULL, so the list becomes 1, NULL.
    // Three values for two columns are an error, as InsertErrors shows.
    ASSERT_EQ(Query("INSERT INTO k (a, b) VALUES (1);"), 0) << h->message;
    EXPECT_EQ(RunName(), "RunInsert");
    EXPECT_EQ(Lines("field"), "field 0 k.a cat=k.a\nfield 1 k.b cat=k.b\n");
    EXPECT_EQ(Lines("value"), "value 0 1\nvalue 1 NULL\n");
    EXPECT_TRUE(Has("table 0 k cat=k hint=0 delete=0/0 write=1/0 indexes=\n")) << Ran();
    // The type number tells the statements apart in the dump: 2 for INSERT here, and further down
    // 3 for REPLACE, 4 for DELETE and 5 for UPDATE.
    EXPECT_TRUE(Has("query type=2 ")) << Ran();

    // Brackets do not fix the row length: the values go into one flat list and only the total has
    // to divide by the column count. Here 4 + 2 = 6 values over 2 columns make three rows.
    ASSERT_EQ(Query("insert into k (a, b) values (1, 2, 3, 4), (5, 'x');"), 0) << h->message;
    EXPECT_EQ(Lines("value"), "value 0 1\nvalue 1 2\nvalue 2 3\nvalue 3 4\nvalue 4 5\nvalue 5 'x'\n");

    // Without a column list every column but the physical key is a target, the
    // auto-incremented one included.
    ASSERT_EQ(Query("INSERT IGNORE IGNORE INTO t VALUES (7, 40000, 'q');"), 0) << h->message;
    EXPECT_EQ(Lines("field"), "field 0 t.id cat=t.id\nfield 1 t.a cat=t.a\nfield 2 t.b cat=t.b\n");
    // The dump writes 7 bare, 40000 with an L and, below, 1.25 with a D, so the expected text pins
    // the kind of constant as well as its digits.
    EXPECT_EQ(Lines("value"), "value 0 7\nvalue 1 L40000\nvalue 2 'q'\n");
    EXPECT_TRUE(Has(" ignore=1\n"));
    EXPECT_TRUE(Has("indexes=t_b\n")) << Ran();

    // The C++ literal sends it\'s to the parser, which must drop the backslash. Fields follow the
    // order of the assignments, b before a, not the order of the columns in the table.
    ASSERT_EQ(Query("REPLACE INTO k SET b = 'it\\'s', a = 1.25;"), 0) << h->message;
    EXPECT_TRUE(Has("query type=3 ")) << Ran();
    EXPECT_EQ(Lines("field"), "field 0 k.b cat=k.b\nfield 1 k.a cat=k.a\n");
    EXPECT_EQ(Lines("value"), "value 0 'it's'\nvalue 1 D1.25\n");

    ASSERT_EQ(Query("INSERT INTO k (`a`, b) VALUES (NULL, 'a\\nb') ON DUPLICATE KEY UPDATE b = 'z', a = 3;"), 0)
        << h->message;
    // The second value holds a real newline, made by the parser from the two characters \n. Lines
    // would cut its dump line in two, so the constants are read from the query object instead.
    ASSERT_EQ(h->query->values.count, 2u);
    EXPECT_EQ(DumpConstant(h->query->values[0]), "NULL");
    EXPECT_EQ(DumpConstant(h->query->values[1]), "'a\nb'");
    // The assignments after ON DUPLICATE KEY UPDATE are kept as targets and updates, apart from
    // the fields and values of the insert, and in the order written.
    EXPECT_EQ(Lines("target"), "target 0 k.b cat=k.b\ntarget 1 k.a cat=k.a\n");
    EXPECT_EQ(Lines("update"), "update 0 'z'\nupdate 1 3\n");
    ASSERT_EQ(Query("INSERT INTO k SET a = 1 ON DUPLICATE KEY UPDATE a = 2;"), 0) << h->message;
}

TEST_F(Writes, InsertLocalTime) {
    std::time_t before = std::time(nullptr);
    // LOCALTIME is already a quoted constant when the run call gets the query. Naming b first puts
    // it at value 0, where the checks below look for it.
    ASSERT_EQ(Query("INSERT INTO k (b, a) VALUES (localtime, 1);"), 0) << h->message;
    std::string v = Lines("value 0 ");
    // Only the length of the sample date counts. The check makes sure that the fixed offset below
    // falls inside the string.
    ASSERT_EQ(v.size(), std::string("value 0 '2026-12-15 03:00:00'\n").size()) << v;
    std::tm tm{};
    // The offset 9 skips "value 0 '", which is 8 characters and the opening quote. strptime stops
    // after the seconds and leaves the closing quote unread.
    ASSERT_TRUE(strptime(v.c_str() + 9, "%Y-%m-%d %H:%M:%S", &tm)) << v;
    // The text says nothing about daylight saving. With -1 mktime works it out itself; the 0 left
    // by the initialiser would shift the result by an hour in summer time.
    tm.tm_isdst = -1;
    std::time_t at = std::mktime(&tm);
    // One second of slack on each side keeps the test from failing when the clock ticks over
    // between the calls.
    EXPECT_GE(at, before - 1);
    EXPECT_LE(at, std::time(nullptr) + 1);
    ASSERT_EQ(Query("UPDATE k SET b = LOCALTIME;"), 0) << h->message;
    // "update 0 " is one character longer than "value 0 ", hence the + 1 for a date of the same
    // length.
    EXPECT_EQ(Lines("update 0 ").size(), v.size() + 1) << Ran();
}

// Syntax errors quote the statement from the point where the parser gave up, so the heads also
// show how far it got. The value count is taken over the whole list: (1, 2), (1, 2, 3) is reported
// as 5 against 2 columns. An auto-increment column may not be named as a target, though an INSERT
// without a column list may fill it, as InsertForms shows.
TEST_F(Writes, InsertErrors) {
    struct Case {
        char const* text;
        int code;
        char const* head;
    } const cases[] = {
        {"INSERT INTO k (a, b) VALUES (1, 2, 3);", 1000,
         "Syntax error constant number 3 is not a multiple of column numbers 2"},
        {"INSERT INTO k (a, b) VALUES (1, 2), (1, 2, 3);", 1000,
         "Syntax error constant number 5 is not a multiple of column numbers 2"},
        {"INSERT INTO t (id) VALUES (5);", 1017, "auto incremented id id can't be manually modified"},
        {"INSERT INTO t SET a = 1, id = 5;", 1017, "auto incremented id id can't be manually modified"},
        {"REPLACE INTO k SET a = 1 ON DUPLICATE KEY UPDATE a = 2;", 1000, "Syntax error ON DUPLICATE KEY UPDATE a = 2;"},
        {"REPLACE INTO k (a) VALUES (1) ON DUPLICATE KEY UPDATE a = 2;", 1000,
         "Syntax error ON DUPLICATE KEY UPDATE a = 2;"},
        {"INSERT k VALUES (1);", 1000, "Syntax error k VALUES (1);"},
        {"INSERT INTO k (k.a) VALUES (1);", 1000, "Syntax error k.a) VALUES (1);"},
        {"INSERT INTO nope VALUES (1);", 1002, "Unknown table nope"},
        {"INSERT INTO k (a, zz) VALUES (1, 2);", 1004, "Unknown field zz"},
        {"INSERT INTO k SET zz = 1;", 1004, "Unknown field zz"},
        {"INSERT INTO k SET a = 1 ON DUPLICATE KEY UPDATE zz = 1;", 1004, "Unknown field zz"},
        {"INSERT INTO k VALUES (1); INSERT INTO k VALUES (2);", 1000, "Syntax error INSERT INTO k VALUES (2);"},
        {"INSERT INTO k;", 1000, "Syntax error ;"},
        {"INSERT INTO k, t VALUES (1);", 1000, "Syntax error , t VALUES (1);"},
        {"INSERT INTO k (a) VALUES (a);", 1000, "Syntax error a);"},
        {"INSERT INTO k (a) VALUES (1 + 1);", 1000, "Syntax error + 1);"},
        {"INSERT INTO k (a) VALUES ();", 1000, "Syntax error );"},
        {"INSERT INTO k (a) VALUES (1) ON DUPLICATE UPDATE a = 1;", 1000, "Syntax error UPDATE a = 1;"},
        {"INSERT INTO k SET a 1;", 1000, "Syntax error 1;"},
        {"INSERT INTO k (a) VALUES ('open);", 1000, "Syntax error 'open);"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(Query(c.text), c.code) << c.text;
        EXPECT_EQ(message_, c.head) << c.text;
        // Holds for text after the semicolon too: in the case with two INSERTs the first one,
        // valid by itself, must not run either.
        EXPECT_TRUE(Runs().empty()) << c.text;
    }
}

TEST_F(Writes, InsertWithoutDatabase) {
    // A second handle on which no database is selected. Query works on h, so the calls here go to
    // ovql_query directly.
    Handle other;
    EXPECT_EQ(ovql_query(other.get(), "INSERT INTO k VALUES (1);"), 1012);
    EXPECT_EQ(Head(other->message), "no active database");
    EXPECT_EQ(ovql_query(other.get(), "UPDATE k SET a = 1;"), 1012);
    EXPECT_EQ(ovql_query(other.get(), "DELETE FROM k;"), 1012);
    EXPECT_TRUE(Runs().empty());
}

TEST_F(Writes, LongValueList) {
    std::string text = "INSERT INTO k (a, b) VALUES ";
    // Each row adds two values, so row i lands at indexes 2i and 2i + 1. The last row, 9999, is
    // therefore at 19998 and 19999 of the 20000 values checked below.
    for (int i = 0; i < 10000; ++i) text += (i ? ", (" : "(") + std::to_string(i) + ", 'v" + std::to_string(i) + "')";
    text += ";";
    ASSERT_EQ(Query(text), 0) << h->message;
    OVQL_QUERY* q = h->query;
    ASSERT_EQ(q->values.count, 20000u);
    EXPECT_EQ(DumpConstant(q->values[19998]), "9999");
    EXPECT_EQ(DumpConstant(q->values[19999]), "'v9999'");
}

TEST_F(Writes, InsertPlansParentsAndChildrenOnlyForUpdates) {
    ASSERT_EQ(Query("INSERT INTO c (cid, pid) VALUES (1, 2);"), 0) << h->message;
    // The parent p is joined for the existence check; c's children are not planned.
    EXPECT_EQ(Lines("table"), "table 0 c cat=c hint=0 delete=0/0 write=1/0 indexes=fk_c\n"
                              "table 1 p cat=p hint=0 delete=0/0 write=0/0 indexes=\n");
    // The parent is found through the foreign key's column pair, pid->id in the schema.
    EXPECT_EQ(Lines("join"), "join 0 type=1 c:c.pid = p:p.id and=0 method=3\n");
    // The two numbers count different things. tables[1] is c by its place in the schema, while
    // link holds the parent's place in the query plus one: p is table 1 there, so link is 2.
    EXPECT_EQ(h->catalog->tables[1].validations[0].link, 1 + 1u);

    // The update part can change a cid that g refers to, so now the child g is planned as well. It
    // comes before the parent p, which moves from table 1 to table 2.
    ASSERT_EQ(Query("INSERT INTO c (cid) VALUES (1) ON DUPLICATE KEY UPDATE cid = 2;"), 0) << h->message;
    EXPECT_TRUE(Has("table 1 g cat=g hint=0 delete=0/0 write=1/1 indexes=\n")) << Ran();
    EXPECT_TRUE(Has("table 2 p cat=p ")) << Ran();

    // With the checks off neither children nor parents are planned, and c stands alone without
    // joins.
    _ovql_SetSystemVar("FOREIGN_KEY_CHECKS", "0");
    ASSERT_EQ(Query("INSERT INTO c (cid) VALUES (1) ON DUPLICATE KEY UPDATE cid = 2;"), 0) << h->message;
    EXPECT_EQ(Lines("table"), "table 0 c cat=c hint=0 delete=0/0 write=1/0 indexes=fk_c\n");
    EXPECT_EQ(Lines("join"), "");
}

TEST_F(Writes, UpdateForms) {
    ASSERT_EQ(Query("UPDATE k SET a = 1, b = 'x' WHERE k = 5;"), 0) << h->message;
    EXPECT_EQ(RunName(), "RunUpdate");
    EXPECT_EQ(Lines("target"), "target 0 k.a cat=k.a\ntarget 1 k.b cat=k.b\n");
    EXPECT_EQ(Lines("update"), "update 0 1\nupdate 1 'x'\n");
    // The physical key comes first, followed by the table's declared columns, whether or not the
    // statement assigns them. k.key is the physical key and k.k the declared column k.
    EXPECT_EQ(Lines("field"), "field 0 k.key cat=k.key\nfield 1 k.k cat=k.k\nfield 2 k.a cat=k.a\nfield 3 k.b cat=k.b\n");
    EXPECT_TRUE(Has("table 0 k cat=k hint=0 delete=0/0 write=1/0 indexes=\n")) << Ran();
    // The optimiser made the key comparison a key range.
    EXPECT_TRUE(Has("keys from=")) << Ran();
    EXPECT_TRUE(Has("query type=5 ")) << Ran();

    // The alias replaces the table name in the target, z.b, while cat still leads to the catalog
    // column k.b.
    ASSERT_EQ(Query("UPDATE IGNORE k AS z SET z.b = 'it\\'s' ORDER BY a DESC LIMIT 3;"), 0) << h->message;
    EXPECT_EQ(Lines("target"), "target 0 z.b cat=k.b\n");
    EXPECT_EQ(Lines("update"), "update 0 'it's'\n");
    EXPECT_TRUE(Has("limit=3 ")) << Ran();
    EXPECT_TRUE(Has(" ignore=1\n")) << Ran();
    EXPECT_EQ(Lines("order"), "order 0 table=0 column=0 desc=1 group=0\n");

    // LIMIT may follow a bare condition. UpdateErrors has the neighbouring forms that are refused:
    // LIMIT after a bracketed condition, and ORDER BY after WHERE.
    ASSERT_EQ(Query("UPDATE k SET a = NULL WHERE a > 1 LIMIT 2;"), 0) << h->message;
    EXPECT_EQ(Lines("update"), "update 0 NULL\n");
    EXPECT_TRUE(Has("limit=2 ")) << Ran();
    ASSERT_EQ(Query("UPDATE k SET a = 1 WHERE (a = 1);"), 0) << h->message;
    ASSERT_EQ(Query("UPDATE k SET a = 1 WITHKEY '5';"), 0) << h->message;
    ASSERT_EQ(Query("UPDATE k SET a = 1 ORDER BY a, b ASC;"), 0) << h->message;
}

// Assigned values must be constants, so a + 1 fails at the a. OFFSET is refused here though DELETE
// takes it, and a back-quoted name is refused in SET though the column list of INSERT takes it.
TEST_F(Writes, UpdateErrors) {
    struct Case {
        char const* text;
        int code;
        char const* head;
    } const cases[] = {
        {"UPDATE k SET a = a + 1;", 1000, "Syntax error a + 1;"},
        {"UPDATE k, t SET a = 1;", 1000, "Syntax error , t SET a = 1;"},
        {"UPDATE k SET a = 1 WHERE k = 5 ORDER BY a;", 1000, "Syntax error ORDER BY a;"},
        {"UPDATE k SET a = 1 WHERE (k = 5) LIMIT 1;", 1000, "Syntax error LIMIT 1;"},
        {"UPDATE k SET a = 1 OFFSET 2;", 1000, "Syntax error OFFSET 2;"},
        {"UPDATE k SET a = 1 GROUP BY a;", 1000, "Syntax error GROUP BY a;"},
        {"UPDATE k SET a = 1 ORDER BY a DESC OFFSET 1;", 1000, "Syntax error OFFSET 1;"},
        {"UPDATE t SET id = 1;", 1017, "auto incremented id id can't be manually modified"},
        {"UPDATE k SET zz = 1;", 1004, "Unknown field zz"},
        {"UPDATE k SET q.a = 1;", 1000, "Syntax error , table non included in table list : q.a = 1;\n"},
        {"UPDATE k SET `a` = 1;", 1000, "Syntax error `a` = 1;"},
        {"UPDATE nope SET a = 1;", 1002, "Unknown table nope"},
        {"UPDATE k;", 1000, "Syntax error ;"},
        {"UPDATE k SET a = 1; UPDATE k SET a = 2;", 1000, "Syntax error UPDATE k SET a = 2;"},
        {"UPDATE k SET a = 1 WHERE a = 1 AND;", 1000, "Syntax error ;"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(Query(c.text), c.code) << c.text;
        EXPECT_EQ(message_, c.head) << c.text;
        EXPECT_TRUE(Runs().empty()) << c.text;
    }
}

TEST_F(Writes, DeleteForms) {
    ASSERT_EQ(Query("DELETE FROM k WHERE k = 5 LIMIT 1;"), 0) << h->message;
    EXPECT_EQ(RunName(), "RunDelete");
    EXPECT_TRUE(Has("query type=4 ")) << Ran();
    // A table without an index is deleted by its key alone.
    EXPECT_EQ(Lines("field"), "field 0 k.key cat=k.key\n");
    EXPECT_TRUE(Has("table 0 k cat=k hint=0 delete=1/0 write=0/0 indexes=\n")) << Ran();
    EXPECT_TRUE(Has("limit=1 ")) << Ran();

    ASSERT_EQ(Query("DELETE IGNORE FROM t INDEX t_b WHERE b = 'x' ORDER BY a OFFSET 2 LIMIT 1;"), 0) << h->message;
    // Unlike k above, t has an index, and its declared columns are fetched along with the physical
    // key.
    EXPECT_EQ(Lines("field"), "field 0 t.key cat=t.key\nfield 1 t.id cat=t.id\nfield 2 t.a cat=t.a\nfield 3 t.b cat=t.b\n");
    EXPECT_TRUE(Has("table 0 t cat=t hint=1 delete=1/0 write=0/0 indexes=t_b\n")) << Ran();
    EXPECT_TRUE(Has("limit=1 offset=2\n")) << Ran();

    // Tables after USING join the query but lose no rows: only k is marked for deletion. In the
    // comma list at the end of this test, t is marked too.
    ASSERT_EQ(Query("DELETE FROM k USING t, e;"), 0) << h->message;
    EXPECT_EQ(Lines("table"), "table 0 k cat=k hint=0 delete=1/0 write=0/0 indexes=\n"
                              "table 1 t cat=t hint=0 delete=0/0 write=0/0 indexes=t_b\n"
                              "table 2 e cat=e hint=0 delete=0/0 write=0/0 indexes=\n");

    ASSERT_EQ(Query("DELETE FROM k INNER JOIN t WHERE k.a = 1;"), 0) << h->message;
    // A join without ON has no columns to compare, which the dump shows as a dash on both sides.
    EXPECT_TRUE(Has("join 0 type=1 k:- = t:- and=0 method=0\n")) << Ran();
    EXPECT_EQ(Lines("field"), "field 0 k.key cat=k.key\nfield 1 t.key cat=t.key\n");
    ASSERT_EQ(Query("DELETE FROM k JOIN t ON (k.a = t.id);"), 0) << h->message;
    EXPECT_TRUE(Has("join 0 type=1 k:k.a = t:t.id and=0 method=3\n")) << Ran();
    ASSERT_EQ(Query("DELETE FROM c NATURAL JOIN g;"), 0) << h->message;
    // NATURAL JOIN pairs columns by name, and cid is the one name that c and g share.
    EXPECT_TRUE(Has("join 0 type=2 c:c.cid = g:g.cid and=0 method=2\n")) << Ran();
    ASSERT_EQ(Query("DELETE FROM k, t WITHKEY '1';"), 0) << h->message;
    EXPECT_TRUE(Has("table 1 t cat=t hint=0 delete=1/0 ")) << Ran();
}

// Some limits depend on the form: WHERE is refused after USING but accepted after INNER JOIN, and
// a table alias is refused although UPDATE allows one.
TEST_F(Writes, DeleteErrors) {
    struct Case {
        char const* text;
        int code;
        char const* head;
    } const cases[] = {
        {"DELETE FROM k USING t WHERE k.a = 1;", 1000, "Syntax error WHERE k.a = 1;"},
        {"DELETE FROM k GROUP BY a;", 1000, "Syntax error GROUP BY a;"},
        {"DELETE FROM k WHERE a = 1 GROUP BY a;", 1000, "Syntax error GROUP BY a;"},
        {"DELETE FROM k WHERE MATCH (b) AGAINST ('x');", 1000, "Syntax error MATCH (b) AGAINST ('x');"},
        {"DELETE FROM k INTO OUTFILE 'x';", 1000, "Syntax error INTO OUTFILE 'x';"},
        {"DELETE FROM k AS z;", 1000, "Syntax error AS z;"},
        {"DELETE k;", 1000, "Syntax error k;"},
        {"DELETE FROM nope;", 1002, "Unknown table nope"},
        {"DELETE FROM k USING nope;", 1002, "Unknown table nope"},
        {"DELETE FROM k; x;", 1000, "Syntax error x;"},
        {"DELETE FROM k INNER t;", 1000, "Syntax error t;"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(Query(c.text), c.code) << c.text;
        EXPECT_EQ(message_, c.head) << c.text;
        EXPECT_TRUE(Runs().empty()) << c.text;
    }
}

TEST_F(Writes, DeletePlansChildrenGrandchildrenAndRestrict) {
    ASSERT_EQ(Query("DELETE FROM p WHERE id = 1;"), 0) << h->message;
    // Children are added level by level: c and s, which refer to p, come before the grandchild g,
    // though the schema declares g before s. The RESTRICT child s is joined but not marked for
    // deletion, while the cascading c and g are.
    EXPECT_EQ(Lines("table"), "table 0 p cat=p hint=0 delete=1/5 write=0/0 indexes=\n"
                              "table 1 c cat=c hint=1 delete=1/1 write=0/0 indexes=fk_c\n"
                              "table 2 s cat=s hint=0 delete=0/5 write=0/0 indexes=\n"
                              "table 3 g cat=g hint=0 delete=1/1 write=0/0 indexes=\n");
    // A child reached through an index goes by the index's name, so c appears as fk_c and its
    // fields as fk_c.cid. s and g have no index on their foreign keys and keep their own names.
    EXPECT_EQ(Lines("alias"), "alias p -> p\nalias fk_c -> c\nalias s -> s\nalias g -> g\n");
    EXPECT_EQ(Lines("join"), "join 0 type=1 p:p.id = c:c.pid and=0 method=3\n"
                             "join 1 type=1 p:p.id = s:s.pid and=0 method=3\n"
                             "join 2 type=2 c:c.cid = g:g.cid and=0 method=2\n");
    EXPECT_EQ(Lines("field"), "field 0 p.key cat=p.key\n"
                              "field 1 fk_c.key cat=c.key\nfield 2 fk_c.cid cat=c.cid\nfield 3 fk_c.pid cat=c.pid\n"
                              "field 4 s.key cat=s.key\nfield 5 s.sid cat=s.sid\nfield 6 s.pid cat=s.pid\n"
                              "field 7 g.key cat=g.key\nfield 8 g.cid cat=g.cid\nfield 9 g.gno cat=g.gno\n");

    // The same statement with the checks off must plan p alone, which shows that the other tables
    // above came from the foreign keys.
    _ovql_SetSystemVar("FOREIGN_KEY_CHECKS", "0");
    ASSERT_EQ(Query("DELETE FROM p WHERE id = 1;"), 0) << h->message;
    EXPECT_EQ(Lines("table"), "table 0 p cat=p hint=0 delete=1/0 write=0/0 indexes=\n");
    EXPECT_EQ(Lines("join"), "");
}

TEST_F(Writes, UpdatePlansSetNullChildrenAndParents) {
    // No foreign key refers to name, yet the children are planned: the plan does not depend on
    // which column is assigned.
    ASSERT_EQ(Query("UPDATE p SET name = 'n' WHERE id = 1;"), 0) << h->message;
    EXPECT_EQ(Lines("table"), "table 0 p cat=p hint=0 delete=0/0 write=1/5 indexes=\n"
                              "table 1 c cat=c hint=1 delete=0/0 write=1/2 indexes=fk_c\n"
                              "table 2 s cat=s hint=0 delete=0/0 write=0/0 indexes=\n"
                              "table 3 g cat=g hint=0 delete=0/0 write=1/1 indexes=\n");
    // c's and s's rows refer to p: the parents of written rows are joined back for the check.
    EXPECT_EQ(h->catalog->tables[1].validations[0].link, 0 + 1u);
    // By schema order tables[3] is s and tables[2] is g. The parent of s is p, table 0 of the
    // query, so its link is 1; the parent of g is c, table 1, so its link is 2.
    EXPECT_EQ(h->catalog->tables[3].validations[0].link, 0 + 1u);
    EXPECT_EQ(h->catalog->tables[2].validations[0].link, 1 + 1u);

    _ovql_SetSystemVar("FOREIGN_KEY_CHECKS", "0");
    ASSERT_EQ(Query("UPDATE p SET name = 'n';"), 0) << h->message;
    EXPECT_EQ(Lines("table"), "table 0 p cat=p hint=0 delete=0/0 write=1/0 indexes=\n");
}

TEST_F(Writes, PlannersEndOnSelfReferencesAndCycles) {
    ASSERT_EQ(Query("DELETE FROM e WHERE eid = 1;"), 0) << h->message;
    // e is its own child, but it stays a single table. A planner that added it again for each
    // reference would never end.
    EXPECT_EQ(Lines("table"), "table 0 e cat=e hint=0 delete=1/1 write=0/0 indexes=\n");
    ASSERT_EQ(Query("UPDATE e SET boss = 2;"), 0) << h->message;
    EXPECT_EQ(Lines("table"), "table 0 e cat=e hint=0 delete=0/0 write=1/1 indexes=\n");

    // x <-> y: y refers to x in the schema; x refers back to y from here.
    PhysTable* x = _ovql_FindPhysTable(h.get(), "x");
    PhysTable* y = _ovql_FindPhysTable(h.get(), "y");
    // A relation has two records: the constraint, added with the parent y first, and the
    // validation, added with the child x first. Both are made here for one column pair, so only
    // index 0 is filled below.
    PhysConstraint* k = _ovql_AddPhysConstraint(h.get(), y, x, "fk_xy", 1);
    Validation* v = _ovql_AddValidation(h.get(), x, y, "fk_xy", 1);
    ASSERT_TRUE(k && v);
    // Cascading both ways closes the circle for DELETE as well as UPDATE, so the two planners are
    // both put to the test.
    k->on_delete = k->on_update = ACTION_CASCADE;
    k->child_columns[0] = v->child_columns[0] = _ovql_FindPhysField(h.get(), x, "yref");
    k->parent_columns[0] = v->parent_columns[0] = _ovql_FindPhysField(h.get(), y, "yid");
    ASSERT_EQ(Query("DELETE FROM x;"), 0) << h->message;
    EXPECT_EQ(Lines("table"), "table 0 x cat=x hint=0 delete=1/1 write=0/0 indexes=\n"
                              "table 1 y cat=y hint=0 delete=1/1 write=0/0 indexes=\n");
    // The second join leads from y back to the x already in the query, so the cycle ends with two
    // tables and not a third.
    EXPECT_EQ(Lines("join"), "join 0 type=1 x:x.xid = y:y.xref and=0 method=3\n"
                             "join 1 type=1 y:y.yid = x:x.yref and=0 method=3\n");
    // Starting from the other side must end as well, this time with y as table 0 and x as its
    // child.
    ASSERT_EQ(Query("UPDATE y SET xref = 1;"), 0) << h->message;
    EXPECT_EQ(Lines("table"), "table 0 y cat=y hint=0 delete=0/0 write=1/1 indexes=\n"
                              "table 1 x cat=x hint=0 delete=0/0 write=1/1 indexes=\n");
}

TEST_F(Writes, RunFailureIsTheStatements) {
    // The statement itself is valid, so the error can come only from the run call. Its code and
    // message must reach the caller, and the query object must be gone just as after a syntax
    // error.
    FailRuns(1);
    EXPECT_EQ(ovql_query(h.get(), "INSERT INTO k (a) VALUES (1);"), 1005);
    EXPECT_EQ(Head(h->message), "run refused by the test");
    EXPECT_EQ(h->query, nullptr);
}

}  // namespace
