// CREATE TABLE and CREATE or DROP TRIGGER bring the handle's catalogue up to date in place when
// the schema file still held what the catalogue was read from. These tests hold the catalogue
// after each statement against a fresh load of the file, and check that a file changed by
// another process, or replaced, is read again rather than patched.
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ovql/catalog.h"
#include "ovql/ddl.h"
#include "ovql/engine.h"
#include "ovql/tests/support/engine.h"
#include "ovql/tests/support/schema.h"
#include "ovql/tests/support/system.h"
#include "tests/support/sandbox.h"

using namespace ovqltest;

namespace {

class Patch : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::MakeDirs(kDisk + "ovql");
        ovtest::WriteFile(SchemaPath("shop"), "base shop\n\n");
        ASSERT_EQ(ovql_select_db(h.get(), "shop"), 0) << h->message;
    }
    void TearDown() override {
        ovql_close(h.get());
        if (std::system(("rm -rf " + kDisk + "* 2>/dev/null").c_str()) != 0) {
        }
    }
    int Query(OVQL* ovql, std::string const& text) {
        int code = ovql_query(ovql, text.c_str());
        message_ = Head(ovql->message);
        return code;
    }
    // A catalogue without its first line, which gives the room for more tables: a patched
    // catalogue keeps the room of its load.
    static std::string Roomless(PhysCatalog const* catalog) {
        std::string dump = Dump(catalog);
        return dump.erase(0, dump.find('\n'));
    }
    // The catalogue of a handle that loads the file now.
    static std::string Loaded() {
        Handle fresh;
        if (ovql_select_db(fresh.get(), "shop") != 0) return std::string("no load: ") + fresh->message;
        std::string dump = Roomless(fresh->catalog);
        ovql_close(fresh.get());
        return dump;
    }
    // Runs a statement in a child process with a handle of its own.
    static void InChild(std::string const& text) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            OVQL c{};
            ovql_init(&c);
            int code = ovql_select_db(&c, "shop") != 0 ? 10 : ovql_query(&c, text.c_str()) != 0 ? 11 : 0;
            ovql_close(&c);
            ::_exit(code);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text << ": " << status;
    }

    Handle h;
    std::string message_;
};

TEST_F(Patch, EachStatementLeavesTheCatalogueALoadWouldGive) {
    char const* const statements[] = {
        "CREATE TABLE a (id INT NOT NULL, name CHAR(8), PRIMARY KEY (id), KEY an (name));",
        "CREATE TABLE b (id INT NOT NULL, aid INT, note TEXT, PRIMARY KEY (id),"
        " CONSTRAINT fk_a FOREIGN KEY (aid) REFERENCES a (id) ON DELETE CASCADE, FULLTEXT KEY bt (note));",
        "CREATE TRIGGER ta AFTER INSERT ON a FOR EACH ROW INSERT INTO b (id) VALUES (1);",
        "CREATE TRIGGER tb BEFORE DELETE ON b FOR EACH ROW DELETE FROM a WHERE id = 1;",
        "CREATE TABLE c (id SMALLINT NOT NULL AUTO_INCREMENT, v DATE, PRIMARY KEY (id), UNIQUE KEY cv (v));",
        "CREATE TRIGGER tc AFTER UPDATE ON a FOR EACH ROW UPDATE c SET v = NULL;",
        "DROP TRIGGER ta;",
        "CREATE TABLE d (k CHAR(4) NOT NULL, PRIMARY KEY (k));",
        "CREATE TABLE e (k CHAR(4) NOT NULL, cid SMALLINT, PRIMARY KEY (k),"
        " CONSTRAINT fk_c FOREIGN KEY (cid) REFERENCES c (id));",
        // More tables than the room a load leaves: the catalogue is read again once full.
        "CREATE TABLE f (k INT NOT NULL, PRIMARY KEY (k));",
        "CREATE TABLE g (k INT NOT NULL, PRIMARY KEY (k));",
        "CREATE TABLE i (k INT NOT NULL, PRIMARY KEY (k));",
        "DROP TRIGGER tb;",
        "DROP TABLE d;",
        "CREATE TABLE j (k INT NOT NULL, PRIMARY KEY (k));",
        "CREATE TRIGGER tj BEFORE INSERT ON j FOR EACH ROW INSERT INTO f (k) VALUES (2);",
    };
    for (char const* s : statements) {
        ASSERT_EQ(Query(h.get(), s), 0) << s << ": " << message_;
        ASSERT_EQ(Roomless(h->catalog), Loaded()) << s;
    }
    EXPECT_NE(FindTrigger(h->catalog, "tj"), nullptr);
    EXPECT_EQ(FindTrigger(h->catalog, "ta"), nullptr);
    EXPECT_EQ(_ovql_FindPhysTable(h.get(), "d"), nullptr);
}

// DROP TABLE takes the table out in place: the tables after it are read again, the foreign keys
// naming it as parent go, and the parents before it keep their other children in file order.
TEST_F(Patch, DropTableLeavesTheCatalogueALoadWouldGive) {
    char const* const setup[] = {
        "CREATE TABLE p (id INT NOT NULL, PRIMARY KEY (id));",
        "CREATE TABLE q (id INT NOT NULL, pid INT, PRIMARY KEY (id),"
        " CONSTRAINT fk_qp FOREIGN KEY (pid) REFERENCES p (id) ON DELETE CASCADE);",
        "CREATE TABLE m (id INT NOT NULL, pid INT, name CHAR(8), PRIMARY KEY (id), KEY mn (name),"
        " CONSTRAINT fk_mp FOREIGN KEY (pid) REFERENCES p (id));",
        "CREATE TABLE r (id INT NOT NULL, mid INT, pid INT, PRIMARY KEY (id),"
        " CONSTRAINT fk_rm FOREIGN KEY (mid) REFERENCES m (id),"
        " CONSTRAINT fk_rp FOREIGN KEY (pid) REFERENCES p (id) ON DELETE SET NULL);",
        "CREATE TABLE s (id INT NOT NULL, qid INT, PRIMARY KEY (id), KEY sq (qid),"
        " CONSTRAINT fk_sq FOREIGN KEY (qid) REFERENCES q (id));",
        "CREATE TRIGGER tr AFTER INSERT ON r FOR EACH ROW INSERT INTO s (id) VALUES (1);",
        "CREATE TRIGGER ts BEFORE DELETE ON s FOR EACH ROW DELETE FROM p WHERE id = 1;",
    };
    for (char const* s : setup) ASSERT_EQ(Query(h.get(), s), 0) << s << ": " << message_;
    // In the middle with a child after it, the last table, the first with every other its child.
    for (char const* drop : {"DROP TABLE m;", "DROP TABLE s;", "DROP TABLE p;", "DROP TABLE q;"}) {
        // A mark no load sets shows whether the first table was kept or read again.
        h->catalog->tables[0].highest = 4242;
        bool first = std::string(drop + 11) == std::string(h->catalog->tables[0].name) + ";";
        ASSERT_EQ(Query(h.get(), drop), 0) << drop << ": " << message_;
        if (!first) {
            EXPECT_EQ(h->catalog->tables[0].highest, 4242u) << drop << ": the catalogue was read again";
        }
        ASSERT_EQ(Roomless(h->catalog), Loaded()) << drop;
    }
    ASSERT_EQ(h->catalog->count, 1u);
    EXPECT_STREQ(h->catalog->tables[0].name, "r");
    EXPECT_EQ(h->catalog->tables[0].validation_count, 0u);
    EXPECT_NE(FindTrigger(h->catalog, "tr"), nullptr);
    // The catalogue goes on to be patched by what follows.
    ASSERT_EQ(Query(h.get(), "CREATE TABLE u (id INT NOT NULL, rid INT, PRIMARY KEY (id),"
                             " CONSTRAINT fk_ur FOREIGN KEY (rid) REFERENCES r (id));"), 0) << message_;
    EXPECT_EQ(Roomless(h->catalog), Loaded());
}

// An index line that names an index of an earlier table adds its columns to that one; a drop
// after it reads the file again, which takes them apart, as does a drop by another process.
TEST_F(Patch, DropTableReadsAgainWhereAPatchCannotFollow) {
    WriteSchema("shop",
                "base shop\n\n"
                "table\ta\ta.data\n"
                "key\tid\t\t\t\t\tINTEGER(11)\tNOT NULL\t\t\n"
                "data\tx\t\t\t\t\tINTEGER(11)\tNULL\t\t\t\n"
                "index\tix\tix.index\tx\tid\n"
                "\n"
                "table\tc\tc.data\n"
                "key\tid\t\t\t\t\tINTEGER(11)\tNOT NULL\t\t\n"
                "\n"
                "table\tb\tb.data\n"
                "key\tid\t\t\t\t\tINTEGER(11)\tNOT NULL\t\t\n"
                "data\ty\t\t\t\t\tINTEGER(11)\tNULL\t\t\t\n"
                "index\tix\tix.index\ty\n"
                "\n"
                "table\td\td.data\n"
                "key\tid\t\t\t\t\tINTEGER(11)\tNOT NULL\t\t\n");
    ASSERT_EQ(ovql_select_db(h.get(), "shop"), 0) << h->message;
    ASSERT_EQ(Query(h.get(), "DROP TABLE c;"), 0) << message_;
    EXPECT_EQ(Roomless(h->catalog), Loaded());
    ASSERT_EQ(Query(h.get(), "DROP TABLE b;"), 0) << message_;
    EXPECT_EQ(Roomless(h->catalog), Loaded());
    EXPECT_EQ(_ovql_FindPhysIndex(h.get(), "ix")->count, 3u);

    InChild("DROP TABLE d;");
    ASSERT_EQ(Query(h.get(), "CREATE TABLE e (id INT NOT NULL, PRIMARY KEY (id));"), 0) << message_;
    ASSERT_EQ(Query(h.get(), "DROP TABLE a;"), 0) << message_;
    EXPECT_EQ(_ovql_FindPhysTable(h.get(), "d"), nullptr);
    EXPECT_EQ(Roomless(h->catalog), Loaded());
    InChild("CREATE TABLE f (id INT NOT NULL, PRIMARY KEY (id));");
    ASSERT_EQ(Query(h.get(), "DROP TABLE e;"), 0) << message_;
    EXPECT_NE(_ovql_FindPhysTable(h.get(), "f"), nullptr);
    EXPECT_EQ(Roomless(h->catalog), Loaded());
}

// A dropped trigger line may uncover an earlier one of the same table and event, as a load
// takes the last line of each.
TEST_F(Patch, ADroppedTriggerUncoversTheLineBeforeIt) {
    WriteSchema("shop",
                "base shop\n\n"
                "table\tt\tt.data\n"
                "key\tid\t\t\t\t\tINTEGER(11)\tNOT NULL\t\t\n"
                "trigger\tolder\tafter\tinsert\tINSERT INTO t (id) VALUES (1);\n"
                "trigger\tnewer\tafter\tinsert\tINSERT INTO t (id) VALUES (2);\n");
    ASSERT_EQ(ovql_select_db(h.get(), "shop"), 0) << h->message;
    EXPECT_EQ(FindTrigger(h->catalog, "older"), nullptr);
    ASSERT_EQ(Query(h.get(), "DROP TRIGGER newer;"), 0) << message_;
    EXPECT_EQ(Roomless(h->catalog), Loaded());
    EXPECT_NE(FindTrigger(h->catalog, "older"), nullptr);
}

// Another process's change to the file since this handle read it comes in with the next
// statement's own: the catalogue is read again, not patched.
TEST_F(Patch, AnotherProcessesChangeIsReadAgain) {
    ASSERT_EQ(Query(h.get(), "CREATE TABLE a (id INT NOT NULL, PRIMARY KEY (id));"), 0) << message_;
    InChild("CREATE TABLE other (id INT NOT NULL, PRIMARY KEY (id));");
    EXPECT_EQ(_ovql_FindPhysTable(h.get(), "other"), nullptr);
    ASSERT_EQ(Query(h.get(), "CREATE TABLE b (id INT NOT NULL, PRIMARY KEY (id));"), 0) << message_;
    EXPECT_NE(_ovql_FindPhysTable(h.get(), "other"), nullptr);
    EXPECT_EQ(Roomless(h->catalog), Loaded());

    InChild("CREATE TRIGGER theirs AFTER INSERT ON other FOR EACH ROW INSERT INTO a (id) VALUES (1);");
    ASSERT_EQ(Query(h.get(), "CREATE TRIGGER ours AFTER INSERT ON b FOR EACH ROW INSERT INTO a (id) VALUES (2);"), 0)
        << message_;
    EXPECT_NE(FindTrigger(h->catalog, "theirs"), nullptr);
    EXPECT_EQ(Roomless(h->catalog), Loaded());

    InChild("DROP TRIGGER theirs;");
    ASSERT_EQ(Query(h.get(), "DROP TRIGGER ours;"), 0) << message_;
    EXPECT_EQ(FindTrigger(h->catalog, "theirs"), nullptr);
    EXPECT_EQ(Roomless(h->catalog), Loaded());
}

// A file put in place of the one read, even of the same length, is read again.
TEST_F(Patch, AReplacedFileIsReadAgain) {
    ASSERT_EQ(Query(h.get(), "CREATE TABLE a (id INT NOT NULL, PRIMARY KEY (id));"), 0) << message_;
    std::string text = ovtest::ReadFile(SchemaPath("shop"));
    size_t at = text.find("table\ta\t");
    ASSERT_NE(at, std::string::npos);
    text[at + 6] = 'z';  // table z, file a.data: the same length
    ovtest::WriteFile(SchemaPath("shop") + ".new", text);
    ASSERT_EQ(::rename((SchemaPath("shop") + ".new").c_str(), SchemaPath("shop").c_str()), 0);
    ASSERT_EQ(Query(h.get(), "CREATE TABLE b (id INT NOT NULL, PRIMARY KEY (id));"), 0) << message_;
    EXPECT_EQ(_ovql_FindPhysTable(h.get(), "a"), nullptr);
    EXPECT_NE(_ovql_FindPhysTable(h.get(), "z"), nullptr);
    EXPECT_EQ(Roomless(h->catalog), Loaded());

    text = ovtest::ReadFile(SchemaPath("shop"));
    at = text.find("table\tb\t");
    ASSERT_NE(at, std::string::npos);
    text[at + 6] = 'y';
    ovtest::WriteFile(SchemaPath("shop"), text);
    ASSERT_EQ(Query(h.get(), "CREATE TRIGGER t AFTER INSERT ON z FOR EACH ROW INSERT INTO y (id) VALUES (1);"), 0)
        << message_;
    EXPECT_EQ(_ovql_FindPhysTable(h.get(), "b"), nullptr);
    EXPECT_EQ(Roomless(h->catalog), Loaded());
}

// A rewrite leaves each line without its trailing white space and one empty line for a run of
// them; its catalogue is still the one a load of the new file gives. The files here are untidy in
// each of those ways, with tags in either case, and the table a trigger goes to moved across
// every place a line can start in a run of 16 bytes.
TEST_F(Patch, AnUntidyFileIsWrittenTidyAndItsCatalogueFollows) {
    // A file's text as a rewrite leaves it.
    auto tidy = [](std::string const& text) {
        std::string out;
        bool previous_empty = false;
        for (size_t at = 0, i = 0; at < text.size(); ++i) {
            size_t nl = std::min(text.find('\n', at), text.size());
            std::string line = text.substr(at, nl - at);
            at = nl + 1;
            while (!line.empty() && std::strchr(" \t\r\v\f", line.back())) line.pop_back();
            if (line.empty() && i > 0 && previous_empty) continue;
            previous_empty = line.empty();
            out += line + "\n";
        }
        return out;
    };
    auto table = [](char const* tag, char const* name, std::string const& end) {
        return std::string(tag) + "\t" + name + "\t" + name + ".data" + end + "key\tid\t\t\t\t\tINTEGER(11)\tNOT NULL\t\t" + end;
    };
    struct Shape {
        char const* what;
        std::string before;  // the text before the block the trigger goes to, which ends it
        char const* tag;     // of that block's table line
        std::string end;     // of that block's lines
        std::string after;   // the rest of the file, from the empty line that ends the block
    } const shapes[] = {
        {"tidy", "base shop\n\n" + table("table", "p", "\n") + "\n", "table", "\n",
         "\n" + table("table", "q", "\n")},
        {"trailing blanks and TABs", "base shop \t\n\n" + table("table", "p", "\t \n") + " \n", "table",
         "\t\t\n", "\t\n" + table("table", "q", "  \n")},
        {"line ends of two bytes", "base shop\r\n\r\n" + table("table", "p", "\r\n") + "\r\n", "table", "\r\n",
         "\r\n" + table("table", "q", "\r\n")},
        {"runs of empty lines", "base shop\n\n\n\n" + table("table", "p", "\n") + "\n \n\t\n\n", "table", "\n",
         "\n\n\n" + table("table", "q", "\n") + "\n\n\n"},
        {"tags in capitals",
         "base shop\n\n" + table("TABLE", "p", "\n") + "TRIGGER\tpt\tafter\tinsert\tINSERT INTO q (id) VALUES (1);\n\n",
         "Table", "\n", "\n" + table("tAbLe", "q", "\n") + "Trigger\tqt\tbefore\tdelete\tDELETE FROM p;\n"},
        {"no line end at the end", "base shop\n\n" + table("table", "p", "\n") + "\n", "table", "\n",
         "\n" + table("table", "q", "\n") + "trigger\tqt\tafter\tupdate\tUPDATE p SET id = 1;"},
    };
    std::string const line = "trigger\tmt\tafter\tinsert\tINSERT INTO p ( id ) VALUES ( 3 );\n";
    for (Shape const& shape : shapes) {
        for (int width = 1; width <= 16; ++width) {
            std::string column = "data\t" + std::string(size_t(width), 'c') + "\t\t\t\t\tINTEGER(11)\tNULL\t\t\t" + shape.end;
            std::string block = table(shape.tag, "m", shape.end) + column;
            std::string text = shape.before + block + shape.after;
            std::string where = std::string(shape.what) + ", column width " + std::to_string(width);
            WriteSchema("shop", text);
            ASSERT_EQ(ovql_select_db(h.get(), "shop"), 0) << where << ": " << h->message;
            ASSERT_EQ(Query(h.get(), "CREATE TRIGGER mt AFTER INSERT ON m FOR EACH ROW INSERT INTO p (id) VALUES (3);"), 0)
                << where << ": " << message_;
            ASSERT_EQ(ovtest::ReadFile(SchemaPath("shop")), tidy(shape.before + block + line + shape.after)) << where;
            ASSERT_EQ(Roomless(h->catalog), Loaded()) << where;
            ASSERT_NE(FindTrigger(h->catalog, "mt"), nullptr) << where;
            ASSERT_EQ(Query(h.get(), "DROP TRIGGER mt;"), 0) << where << ": " << message_;
            ASSERT_EQ(ovtest::ReadFile(SchemaPath("shop")), tidy(text)) << where;
            ASSERT_EQ(Roomless(h->catalog), Loaded()) << where;
            ASSERT_EQ(FindTrigger(h->catalog, "mt"), nullptr) << where;
        }
    }
}

// DROP TABLE on files written by hand: the table's block goes up to the empty (or blank) line
// that ends it, the foreign keys naming it go whatever the case of their tag, and the rest is
// written tidy, with lines of trailing blanks, capitals or a leading TAB anywhere in a block.
TEST_F(Patch, DropTableWritesAnUntidyFileTidy) {
    // The file as the drop leaves it, line by line: the table's block and the foreign lines
    // naming it left out, trailing white space removed, one empty line for a run of them.
    auto dropped = [](std::string const& text, std::string const& table) {
        auto field = [](std::string const& line, size_t n) {
            size_t at = 0;
            for (;;) {
                at = line.find_first_not_of('\t', at);
                if (at == std::string::npos) return std::string();
                size_t end = std::min(line.find('\t', at), line.size());
                if (n-- == 0) return line.substr(at, end - at);
                at = end;
            }
        };
        auto same = [](std::string const& a, char const* b) { return strcasecmp(a.c_str(), b) == 0; };
        std::string out;
        bool previous_empty = false, skipping = false;
        for (size_t at = 0, i = 0; at < text.size(); ++i) {
            size_t nl = std::min(text.find('\n', at), text.size());
            std::string line = text.substr(at, nl - at);
            at = nl + 1;
            while (!line.empty() && std::strchr(" \t\r\v\f", line.back())) line.pop_back();
            if (skipping && !line.empty()) continue;
            skipping = false;
            if (same(field(line, 0), "table") && same(field(line, 1), table.c_str()) && !field(line, 2).empty()) {
                skipping = true;
                continue;
            }
            if (same(field(line, 0), "foreign") && same(field(line, 2), table.c_str())) continue;
            if (line.empty() && out.size() > 0 && previous_empty) continue;
            previous_empty = line.empty();
            out += line + "\n";
        }
        return out;
    };
    auto column = [](char const* name, char const* end) {
        return std::string("data\t") + name + "\t\t\t\t\tINTEGER(11)\tNULL" + end;
    };
    auto block = [&](char const* tag, char const* name, char const* end, char const* odd) {
        return std::string(tag) + "\t" + name + "\t" + name + ".data" + end + "key\tid\t\t\t\t\tINTEGER(11)\tNOT NULL" + end +
               column("a", end) + column("b", odd) + column("c", end) + column("d", odd);
    };
    struct Shape {
        char const* what;
        std::string text;
    } const shapes[] = {
        {"tidy", "base shop\n\n" + block("table", "p", "\n", "\n") + "\n" + block("table", "m", "\n", "\n") + "\n" +
                     block("table", "q", "\n", "\n") + "foreign\tfk_qm\tm\tno action\tno action\tb->id\n" +
                     "foreign\tfk_qp\tp\tno action\tno action\ta->id\n"},
        {"trailing blanks inside blocks", "base shop\n\n" + block("table", "p", "\n", " \t\n") + "\n" +
                     block("table", "m", "\n", "\t\n") + "\t \n" + block("table", "q", "\n", "\r\n") +
                     "foreign\tfk_qm\tm\tno action\tno action\tb->id \n" + column("e", "\n")},
        {"tags in capitals", "base shop\n\n" + block("TABLE", "p", "\n", "\n") + "\n" + block("Table", "M", "\n", "\n") +
                     "\n" + block("table", "q", "\n", "\n") + column("e", "\n") + "FOREIGN\tfk_qm\tm\tno action\tno action\tb->id\n" +
                     column("f", "\n") + "Foreign\tfk_qn\tM\tno action\tno action\tc->id\n" +
                     "foreign\tfk_qp\tp\tno action\tno action\ta->id\n"},
        {"blank lines between blocks", "base shop\n \n\n" + block("table", "p", "\n", "\n") + "\n\n\t\n" +
                     block("table", "m", "\n", "\n") + "  \n\n" + block("table", "q", "\n", "\n") +
                     "foreign\tfk_qm\tm\tno action\tno action\tb->id\n\n\n" + block("table", "r", "\n", "\n")},
        {"the last block, no line end at the end", "base shop\n\n" + block("table", "p", "\n", "\n") + "\n" +
                     block("table", "q", "\n", "\n") + "foreign\tfk_qp\tp\tno action\tno action\tb->id\n\n" +
                     block("table", "m", "\n", " \n") + column("e", "")},
    };
    for (Shape const& shape : shapes) {
        WriteSchema("shop", shape.text);
        ASSERT_EQ(ovql_select_db(h.get(), "shop"), 0) << shape.what << ": " << h->message;
        ASSERT_EQ(Query(h.get(), "DROP TABLE m;"), 0) << shape.what << ": " << message_;
        std::string expected = dropped(shape.text, "m");
        ASSERT_EQ(ovtest::ReadFile(SchemaPath("shop")), expected) << shape.what;
        ASSERT_EQ(expected.find("\tm\t"), std::string::npos) << shape.what;
        ASSERT_EQ(Roomless(h->catalog), Loaded()) << shape.what;
        EXPECT_EQ(_ovql_FindPhysTable(h.get(), "m"), nullptr) << shape.what;
    }
}

}  // namespace
