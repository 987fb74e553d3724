// SET, SHOW, USE, PAUSE and TRUNCATE, with the SHOW result sets read from the query object the
// statement leaves in the handle. The recorder stands in for the executor's run calls.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// Fields are separated by tabs. The schema gives the SHOW tests their edge cases: orders has no
// description, and the texts for name and city contain quotes that must come through unchanged.
// The cascading foreign key from orders.cust to customers.id is what draws orders into a TRUNCATE
// of customers.
const std::string kStore =
    "base store the 'store'\tmore\n"
    "table\tcustomers\tcustomers.data\tthe customers\n"
    "key\tid\t\t\t\tINTEGER(6)\tNOT NULL\tNULL\tnumber\n"
    "data\tname\t\t\t\tCHAR(10)\tNULL\tNULL\tthe 'name'\n"
    "data\tcity\t\t\t\tCHAR(10)\tNULL\tNULL\t\"city\"\n"
    "table\torders\torders.data\n"
    "key\tono\t\t\t\tINTEGER(6)\tNOT NULL\tNULL\tono\n"
    "data\tcust\t\t\t\tINTEGER(6)\tNULL\tNULL\tcust\n"
    "foreign\tfk_o\tcustomers\tcascade\tcascade\tcust->id\n";

// The rows of the handle's result, cells joined by '|', one line each.
std::string Rows(OVQL* h) {
    OVQL_QUERY* q = h->query;
    // A handle without a query object reads differently from an empty result, which gives an empty
    // string.
    if (!q) return "no query\n";
    std::string out;
    // The rows pointer is tested as well as the count, so a query that built no rows yields an
    // empty string.
    for (uint64_t r = 0; q->rows && r < q->rows_kept; ++r) {
        for (uint32_t c = 0; c < q->columns.count; ++c) {
            PhysValue const& v = q->rows[r]->cells[c];
            // The cell is copied by its stored length, not up to a terminating zero.
            out += (c ? "|" : "") + std::string(v.s, v.length);
        }
        out += "\n";
    }
    return out;
}

// Headings with their types and widths.
std::string Described(OVQL* h) {
    OVQL_QUERY* q = h->query;
    std::string out;
    // Every entry ends in a space, so the expected strings do too. With no query object the loop
    // does not run and the text is empty.
    for (uint32_t i = 0; q && i < q->description_count; ++i) {
        OVQL_FIELD const& d = q->descriptions[i];
        out += std::string(d.name) + ":" + std::to_string(unsigned(d.type)) + ":" + std::to_string(d.max_length) + " ";
    }
    return out;
}

// Googletest builds a new fixture object for each test, so each one starts with its own handle, a
// freshly written store schema selected on it and an empty list of recorded runs.
class Small : public ::testing::Test {
protected:
    void SetUp() override {
        WriteSchema("store", kStore);
        ASSERT_EQ(ovql_select_db(h.get(), "store"), 0) << h->message;
        ClearRuns();
    }
    void TearDown() override {
        ClearRuns();
        // System variables are set without a handle, so they outlive the one that changed them.
        // Putting the value back here keeps a test that stops halfway with the checks off from
        // affecting those after it.
        _ovql_SetSystemVar("FOREIGN_KEY_CHECKS", "1");
    }
    // Runs one statement, keeps the head of its message for comparison and checks that the
    // returned code matches the one stored in the handle. The check is an EXPECT because ASSERT
    // macros cannot be used in a function that returns a value.
    int Query(std::string const& text) {
        int code = ovql_query(h.get(), text.c_str());
        message_ = Head(h->message);
        EXPECT_EQ(code, int(h->error));
        return code;
    }
    Handle h;
    std::string message_;
};

// The last number of each heading is the length of the longest cell in that column: 9 for
// "customers", 14 for "customers.data", 13 for "the customers". In SHOW COLUMNS a table's key row
// comes before its own columns and counts as a row, so customers gives three rows.
TEST_F(Small, ShowTablesAndColumns) {
    ASSERT_EQ(Query("SHOW TABLES;"), 0) << h->message;
    EXPECT_EQ(h->query->type, QUERY_SHOW);
    EXPECT_EQ(Rows(h.get()), "customers|customers.data|the customers\norders|orders.data|\n");
    EXPECT_EQ(Described(h.get()), "table:254:9 path:254:14 description:254:13 ");

    ASSERT_EQ(Query("show columns where table = customers;"), 0) << h->message;
    std::string const columns = "customers|key|physical full key\ncustomers|id|number\ncustomers|name|the 'name'\n"
                                "customers|city|\"city\"\n";
    EXPECT_EQ(Rows(h.get()), columns);
    EXPECT_EQ(Described(h.get()), "table:254:9 column:254:4 description:254:17 ");
    EXPECT_EQ(h->query->visible, 3u);
    // A quoted string and a backquoted name in capitals both select the same table, and the rows
    // still show the name as the schema spells it.
    for (char const* same : {"SHOW COLUMNS WHERE TABLE = 'customers';", "SHOW COLUMNS WHERE TABLE = `CUSTOMERS`;"}) {
        ASSERT_EQ(Query(same), 0) << same << h->message;
        EXPECT_EQ(Rows(h.get()), columns) << same;
    }
    ASSERT_EQ(Query("SHOW COLUMNS;"), 0) << h->message;
    EXPECT_EQ(Rows(h.get()), columns + "orders|key|physical full key\norders|ono|ono\norders|cust|cust\n");

    // An unknown table in the condition is not an error. The result keeps its three headings, all
    // with width 0 because there is no cell to measure.
    ASSERT_EQ(Query("SHOW COLUMNS WHERE TABLE = nothing;"), 0) << h->message;
    EXPECT_EQ(Rows(h.get()), "");
    EXPECT_EQ(Described(h.get()), "table:254:0 column:254:0 description:254:0 ");
}

// A syntax error quotes the statement from the first word that could not be accepted up to its
// end. For "SHOW COLUMNS WHERE NAME = a;" the words up to WHERE are fine, so the message starts at
// NAME. Text after the closing semicolon is refused the same way.
TEST_F(Small, ShowErrors) {
    struct Case {
        char const* text;
        int code;
        char const* head;
    } const cases[] = {
        {"SHOW;", 1000, "Syntax error ;"},
        {"SHOW FOO;", 1000, "Syntax error FOO;"},
        {"SHOW 'TABLES';", 1000, "Syntax error 'TABLES';"},
        {"SHOW COLUMNS WHERE TABLE = a.b;", 1000, "Syntax error a.b;"},
        {"SHOW COLUMNS WHERE TABLE = 'a.b';", 1000, "Syntax error 'a.b';"},
        {"SHOW COLUMNS WHERE NAME = a;", 1000, "Syntax error NAME = a;"},
        {"SHOW COLUMNS WHERE TABLE a;", 1000, "Syntax error a;"},
        {"SHOW COLUMNS FROM customers;", 1000, "Syntax error FROM customers;"},
        {"SHOW TABLES x;", 1000, "Syntax error x;"},
        {"SHOW TABLES; SHOW TABLES;", 1000, "Syntax error SHOW TABLES;"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(Query(c.text), c.code) << c.text;
        EXPECT_EQ(message_, c.head) << c.text;
    }
    // This handle has selected no database. Statements that need a catalog fail with 1012, while
    // SHOW DATABASES still works because it reads the schema folder.
    Handle none;
    EXPECT_EQ(ovql_query(none.get(), "SHOW TABLES;"), 1012);
    EXPECT_EQ(Head(none->message), "no active database");
    EXPECT_EQ(ovql_query(none.get(), "SHOW COLUMNS;"), 1012);
    EXPECT_EQ(ovql_query(none.get(), "TRUNCATE t;"), 1012);
    EXPECT_EQ(ovql_query(none.get(), "SHOW DATABASES;"), 0) << none->message;
}

// Rows come out in name order. The description is the rest of the base line up to the next tab, so
// "base d\tsecond" gives just "d" and store loses its "more". The keyword may be in capitals, and
// blank or comment lines may come before it. A file with no base line is not listed, nor are names
// such as x.schema.old, x.schema.schema and notes.txt.
TEST_F(Small, ShowDatabasesListsSchemaFilesByName) {
    std::string const dir = kDisk + "ovql/";
    WriteSchema("b", "base b the b base\n\ntable\tt\tt.data\nkey\tid\tINTEGER(6)\n");
    WriteSchema("a", "BASE\ta\n");
    ovtest::WriteFile(dir + "x.schema.old", "base x\n");
    ovtest::WriteFile(dir + "x.schema.schema", "base x\n");
    ovtest::WriteFile(dir + "notes.txt", "base n\n");
    WriteSchema("c", "table\tt\tt.data\n");
    WriteSchema("d", "# the d base comes late\nbase d\tsecond\n");
    WriteSchema("e", "base e\n");
    // Mode 0 does not stop root from reading, so the listing is made in a child that switches to
    // an ordinary user.
    ASSERT_EQ(::chmod(SchemaPath("e").c_str(), 0), 0);
    // The ordinary user needs search permission on the folders along the path and read permission
    // on the last one, or it could not list anything.
    for (std::string const& path : {std::string("/home/ovuser1"), std::string("/home/ovuser1/disks"), kDisk, dir})
        ASSERT_EQ(::chmod(path.c_str(), 0755), 0) << path;
    auto r = ovtest::RunChild([] {
        // The switch of user happens in the child so that the test process keeps its own rights
        // for the rename below and for later tests. Exit code 9 marks a failed setup, apart from a
        // failed statement.
        if (::setuid(1001) != 0) return 9;
        Handle user;
        if (ovql_query(user.get(), "SHOW DATABASES;") != 0) return std::printf("%s\n", user->message), 1;
        std::printf("%s%s\nwarnings=%lu\n", Rows(user.get()).c_str(), Described(user.get()).c_str(),
                    (unsigned long)user->query->warnings);
        return 0;
    });
    EXPECT_EQ(r.code(), 0) << r.out;
    EXPECT_EQ(r.out, "a|a\nb|b the b base\nd|d\nstore|store the 'store'\nbase:254:5 description:254:17 \nwarnings=1\n");

    // Without a folder to list there are no rows and no result.
    ASSERT_EQ(::rename(dir.c_str(), (kDisk + "ovql.away").c_str()), 0);
    // These checks are EXPECTs, so a failure still reaches the rename that puts the folder back
    // for later tests.
    EXPECT_EQ(Query("SHOW DATABASES;"), 0) << h->message;
    EXPECT_EQ(Rows(h.get()), "");
    EXPECT_EQ(h->query->description_count, 0u);
    ASSERT_EQ(::rename((kDisk + "ovql.away").c_str(), dir.c_str()), 0);
}

// Checks that neither the number of schema files nor the number of columns runs into a small fixed
// limit.
TEST_F(Small, ManySchemaFilesAndColumns) {
    std::string wide = "base wide\ntable\tw\tw.data\nkey\tid\t\t\t\tINTEGER(6)\tNOT NULL\tNULL\tid\n";
    for (int i = 0; i < 4000; ++i)
        wide += "data\tc" + std::to_string(i) + "\t\t\t\tCHAR(2)\tNULL\tNULL\tcolumn " + std::to_string(i) + "\n";
    WriteSchema("wide", wide);
    for (int i = 0; i < 2000; ++i) WriteSchema("many" + std::to_string(i), "base many\n");
    ASSERT_EQ(Query("SHOW DATABASES;"), 0) << h->message;
    uint64_t many = 0, wides = 0;
    // Counts just the names made here, since the folder also holds store and possibly schemas from
    // other tests.
    for (uint64_t r = 0; r < h->query->rows_kept; ++r) {
        std::string base = h->query->rows[r]->cells[0].s;
        many += base.rfind("many", 0) == 0;
        wides += base == "wide";
    }
    EXPECT_EQ(many, 2000u);
    EXPECT_EQ(wides, 1u);
    ASSERT_EQ(Query("USE wide;"), 0) << h->message;
    ASSERT_EQ(Query("SHOW COLUMNS;"), 0) << h->message;
    // The 4002 rows are the key row, id and the 4000 data columns. Row 0 is the key, row 1 is id
    // and column c0 is row 2, so c3999 is row 2 + 3999 = 4001.
    ASSERT_EQ(h->query->rows_kept, 4002u);
    PhysValue const& last = h->query->rows[4001]->cells[2];
    EXPECT_EQ(std::string(last.s, last.length), "column 3999");
}

// SHOW VARIABLES writes to standard output, so it runs in a child whose output is captured. The
// query object must exist but have no columns and no rows; exit code 2 reports otherwise.
TEST_F(Small, ShowVariablesPrintsAndBuildsNoResult) {
    auto r = ovtest::RunChild([] {
        Handle user;
        int code = ovql_query(user.get(), "SHOW VARIABLES;");
        std::fflush(stdout);
        if (code != 0) return 1;
        return user->query && user->query->columns.count == 0 && !user->query->rows ? 0 : 2;
    });
    EXPECT_EQ(r.code(), 0) << r.out;
    // The comparison stops at the opening quote of CURRENT_TIMESTAMP because the time changes from
    // run to run. LOCALTIME is then searched for by name, after the end of an earlier value.
    EXPECT_EQ(r.out.rfind("UNIQUE_CHECKS = '1'\nFOREIGN_KEY_CHECKS = '1'\nLARGE_STRINGS_ALLOC = '1000'\n"
                          "CURRENT_TIMESTAMP = '",
                          0),
              0u)
        << r.out;
    EXPECT_NE(r.out.find("'\nLOCALTIME = '"), std::string::npos) << r.out;
}

// The prefixes @ and @@ make no difference to which variable is meant: @x, x and @@x are one.
// Values are stored as text, so 'abc' keeps its quotes and NULL becomes the word NULL. Reading a
// name that was never set gives an empty string.
TEST_F(Small, SetAssignsAsItReads) {
    ASSERT_EQ(Query("SET @x = 5; "), 0) << h->message;
    EXPECT_STREQ(_ovql_GetSystemString("x"), "5");
    ASSERT_EQ(Query("SET y = x, @@z = @x, w = 'abc', v = NULL, u = 1.5, n = nowhere;"), 0) << h->message;
    EXPECT_STREQ(_ovql_GetSystemString("y"), "5");
    EXPECT_STREQ(_ovql_GetSystemString("z"), "5");
    EXPECT_STREQ(_ovql_GetSystemString("w"), "'abc'");
    EXPECT_STREQ(_ovql_GetSystemString("v"), "NULL");
    EXPECT_STREQ(_ovql_GetSystemString("u"), "1.5");
    EXPECT_STREQ(_ovql_GetSystemString("n"), "");

    EXPECT_EQ(Query("SET x = NOW();"), 1033);
    EXPECT_EQ(message_, "function NOW not supported in trigger");
    struct Case {
        char const* text;
        char const* head;
    } const cases[] = {
        {"SET = 5;", "Syntax error = 5;"},
        {"SET q1 5;", "Syntax error 5;"},
        {"SET q2 = 5 y;", "Syntax error y;"},
        {"SET q3 = 1, q4 = -1;", "Syntax error -1;"},
        {"SET q5 = 1; SET q6 = 1;", "Syntax error SET q6 = 1;"},
        {"SET `q7` = 1;", "Syntax error `q7` = 1;"},
    };
    // Each case uses names of its own, because variables last beyond the statement and a value
    // left by one case could hide a failure in another.
    for (auto const& c : cases) {
        EXPECT_EQ(Query(c.text), 1000) << c.text;
        EXPECT_EQ(message_, c.head) << c.text;
    }
    // The assignments before the error were made.
    EXPECT_STREQ(_ovql_GetSystemString("q2"), "5");
    EXPECT_STREQ(_ovql_GetSystemString("q3"), "1");
    EXPECT_STREQ(_ovql_GetSystemString("q5"), "1");
}

// With the checks off the recorded query has no second table. With them on, orders appears as
// table 1, marked for deletion through its cascading key. The second SET also shows that the
// variable name ignores case.
TEST_F(Small, ForeignKeyChecksFollowSet) {
    ASSERT_EQ(Query("SET FOREIGN_KEY_CHECKS = 0;"), 0);
    ASSERT_EQ(Query("TRUNCATE customers;"), 0) << h->message;
    ASSERT_EQ(Runs().size(), 1u);
    EXPECT_EQ(Runs()[0].name, "RunTruncateTable");
    EXPECT_EQ(Runs()[0].query.find("table 1 "), std::string::npos) << Runs()[0].query;
    ASSERT_EQ(Query("SET @@foreign_key_checks = 1;"), 0);
    // The list is emptied so that entry 0 is the second TRUNCATE.
    ClearRuns();
    ASSERT_EQ(Query("TRUNCATE customers;"), 0) << h->message;
    ASSERT_EQ(Runs().size(), 1u);
    EXPECT_NE(Runs()[0].query.find("table 1 orders cat=orders hint=0 delete=1/1 "), std::string::npos)
        << Runs()[0].query;
}

// The word TABLE, letter case and backquotes must not change what is run, so both recorded texts
// have to be identical.
TEST_F(Small, Truncate) {
    ASSERT_EQ(Query("TRUNCATE TABLE customers;"), 0) << h->message;
    ASSERT_EQ(Query("truncate `customers`;"), 0) << h->message;
    ASSERT_EQ(Runs().size(), 2u);
    EXPECT_EQ(Runs()[0].query, Runs()[1].query);
    EXPECT_EQ(Runs()[0].query.rfind("query type=7 ", 0), 0u) << Runs()[0].query;
    EXPECT_NE(Runs()[0].query.find("table 0 customers cat=customers hint=0 delete=1/1 "), std::string::npos)
        << Runs()[0].query;
    // Starting from an empty list lets the last check show that none of the refused statements
    // reached a run call.
    ClearRuns();
    struct Case {
        char const* text;
        int code;
        char const* head;
    } const cases[] = {
        {"TRUNCATE customers, orders;", 1000, "Syntax error , orders;"},
        {"TRUNCATE TABLE;", 1000, "Syntax error ;"},
        {"TRUNCATE 'customers';", 1000, "Syntax error 'customers';"},
        {"TRUNCATE nothing;", 1002, "Unknown table nothing"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(Query(c.text), c.code) << c.text;
        EXPECT_EQ(message_, c.head) << c.text;
    }
    EXPECT_TRUE(Runs().empty());
}

TEST_F(Small, Use) {
    WriteSchema("other", "base other\ntable\tt\tt.data\nkey\tid\t\t\t\tINTEGER(6)\tNOT NULL\tNULL\tid\n");
    ASSERT_EQ(Query("USE other;"), 0) << h->message;
    EXPECT_STREQ(h->catalog->name, "other");
    ASSERT_EQ(Query("use `store`;"), 0) << h->message;
    EXPECT_STREQ(h->catalog->name, "store");
    EXPECT_EQ(Query("USE missing;"), 1011);
    EXPECT_EQ(message_,
              "schema file /home/ovuser1/disks/s/ovql/missing.schema of database missing: No such file or directory");
    struct Case {
        char const* text;
        char const* head;
    } const cases[] = {
        {"USE a.b;", "Syntax error a.b;"},
        {"USE `my db`;", "Syntax error `my db`;"},
        {"USE a@b;", "Syntax error a@b;"},
        {"USE db extra;", "Syntax error extra;"},
        {"USE 'db';", "Syntax error 'db';"},
        {"USE;", "Syntax error ;"},
    };
    // Store is selected again after the failed USE, so the loop starts from a known database and
    // can check that a syntax error leaves it selected.
    ASSERT_EQ(Query("USE store;"), 0);
    for (auto const& c : cases) {
        EXPECT_EQ(Query(c.text), 1000) << c.text;
        EXPECT_EQ(message_, c.head) << c.text;
        EXPECT_STREQ(h->catalog->name, "store") << c.text;
    }
}

// The flag belongs to the handle. "PAUSE ON OFF;" fails at OFF, yet ON has already taken effect,
// which is why the flag is 1 after an error.
TEST_F(Small, PauseSetsTheFlagAndTheNextStatementWaits) {
    EXPECT_EQ(Query("PAUSE;"), 1000);
    EXPECT_EQ(message_, "Syntax error ;");
    EXPECT_EQ(Query("PAUSE MAYBE;"), 1000);
    EXPECT_EQ(Query("PAUSE ON OFF;"), 1000);
    // The flag changes as soon as its word is read.
    EXPECT_EQ(h->pause, 1);
    ASSERT_EQ(Query("PAUSE OFF;"), 0);
    auto r = ovtest::RunChild([] {
        // Standard input becomes a pipe holding two bytes. Its write end is closed, so an
        // unexpected extra read would meet end of file instead of blocking the test.
        int fds[2];
        if (::pipe(fds) != 0 || ::write(fds[1], "xy", 2) != 2) return 9;
        ::close(fds[1]);
        ::dup2(fds[0], STDIN_FILENO);
        Handle user;
        if (ovql_query(user.get(), "PAUSE ON;") != 0 || user->pause != 1) return 1;
        if (ovql_query(user.get(), "COMMIT;") != 0) return 2;
        std::fflush(stdout);
        char left[4] = {};
        // The wait after COMMIT must take exactly one byte, the x. A buffered read would have
        // swallowed the y too, and this direct read would then return 0.
        if (::read(STDIN_FILENO, left, sizeof left) != 1 || left[0] != 'y') return 3;
        if (ovql_query(user.get(), "pause off;") != 0 || user->pause != 0) return 4;
        return 0;
    });
    EXPECT_EQ(r.code(), 0) << r.out;
    // PAUSE ON prints nothing, as the flag was still off when it arrived. COMMIT is echoed and
    // followed by the prompt. The closing statement is echoed because the flag is still on, but no
    // prompt follows it.
    EXPECT_EQ(r.out, "ovql>COMMIT;\nType any key to continue -\novql>pause off;\n");
}

// Uses no fixture because it needs a handle with no database selected, on which a trigger lookup
// must find nothing.
TEST(SmallLookups, FindDatabaseAndTrigger) {
    WriteSchema("trig", "base trig\ntable\tt\tt.data\nkey\tid\t\t\t\tINTEGER(6)\tNOT NULL\tNULL\tid\n"
                        "trigger\tbi\tbefore\tinsert\tSET @a = 1;\ntrigger\tad\tafter\tdelete\tSET @b = 1;\n"
                        "table\tu\tu.data\nkey\tid\t\t\t\tINTEGER(6)\tNOT NULL\tNULL\tid\n"
                        "trigger\tau\tafter\tupdate\tSET @c = 1;\n");
    EXPECT_TRUE(FindDatabase("trig"));
    EXPECT_FALSE(FindDatabase("none"));
    // The path would lead back to the existing trig.schema, so this shows that a name with path
    // parts is refused even when the file is there.
    EXPECT_FALSE(FindDatabase("../ovql/trig"));
    EXPECT_FALSE(FindDatabase(""));
    Handle h;
    EXPECT_EQ(FindTrigger(h->catalog, "bi"), nullptr);
    ASSERT_EQ(ovql_select_db(h.get(), "trig"), 0) << h->message;
    PhysTable* t = _ovql_FindPhysTable(h.get(), "t");
    PhysTable* u = _ovql_FindPhysTable(h.get(), "u");
    // Names match regardless of case and are searched across the tables, au being on the second
    // one. Comparing addresses shows that the result is the table's own trigger entry, in the slot
    // for its time and event, and not a copy.
    EXPECT_EQ(FindTrigger(h->catalog, "BI"), &t->triggers[TRIGGER_BEFORE_INSERT]);
    EXPECT_EQ(FindTrigger(h->catalog, "ad"), &t->triggers[TRIGGER_AFTER_DELETE]);
    EXPECT_EQ(FindTrigger(h->catalog, "au"), &u->triggers[TRIGGER_AFTER_UPDATE]);
    EXPECT_EQ(FindTrigger(h->catalog, "zz"), nullptr);
    EXPECT_EQ(FindTrigger(h->catalog, ""), nullptr);
}

}  // namespace
