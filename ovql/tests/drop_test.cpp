// DROP DATABASE, DROP TABLE, CREATE and DROP TRIGGER through ovql_query, on real schema files
// and table files, with children killed inside a rewrite and two processes rewriting one file.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/byname.h"
#include "ovql/catalog.h"
#include "ovql/ddl.h"
#include "ovql/engine.h"
#include "ovql/tests/support/engine.h"
#include "ovql/tests/support/schema.h"
#include "ovql/tests/support/system.h"
#include "platform/isam/isam.h"
#include "platform/ovc/locate/locate.h"
#include "tests/support/sandbox.h"

using namespace ovqltest;

namespace {

std::string Probe(std::string const& name) {
    OvLocation where{};
    return _locate(name.c_str(), &where, nullptr) ? std::to_string(where.org) : "none";
}

bool Exists(std::string const& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A child that takes something (an open file, a lock) and keeps it until it is ended: its pid once
// it took it, -1 when it could not.
pid_t Holder(std::function<bool()> const& take) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        char took = take() ? '1' : '0';
        if (::write(ready[1], &took, 1) != 1) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    char took = 0;
    bool said = pid > 0 && ::read(ready[0], &took, 1) == 1;
    ::close(ready[0]);
    ::close(ready[1]);
    if (pid > 0 && (!said || took != '1')) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

void EndHolder(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// A text as a rewrite leaves it: no white space at the end of a line.
std::string Stripped(std::string const& text) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl - at);
        while (!line.empty() && (line.back() == '\t' || line.back() == ' ')) line.pop_back();
        out += line + "\n";
        at = nl + 1;
    }
    return out;
}

std::string Backup(std::string const& db) { return kDisk + "ovql/" + db + ".backup"; }
std::string Work(std::string const& db) { return kDisk + "ovql/" + db + ".tmp"; }

// Three tables made by CREATE TABLE: b refers to a, c is the last block of the file.
char const* const kTables[] = {
    "CREATE TABLE a (id INT NOT NULL, name CHAR(8), PRIMARY KEY (id), KEY an (name));",
    "CREATE TABLE b (id INT NOT NULL, aid INT, PRIMARY KEY (id),"
    " CONSTRAINT fk_a FOREIGN KEY (aid) REFERENCES a (id) ON DELETE CASCADE);",
    "CREATE TABLE c (id INT NOT NULL, v INT, PRIMARY KEY (id));",
};

char const kBlockA[] =
    "\n"
    "table\ta\ta.data\n"
    "key\tid\t\t\t\t\tINTEGER(11)\tNOT NULL\t\t\n"
    "data\tname\t\t\t\t\tCHAR(8)\tNULL\t\t''\t\n"
    "index\tan\tan.index\tname\tid\n";
char const kBlockB[] =
    "\n"
    "table\tb\tb.data\n"
    "key\tid\t\t\t\t\tINTEGER(11)\tNOT NULL\t\t\n"
    "data\taid\t\t\t\t\tINTEGER(11)\tNULL\t\t\t\n"
    "index\tfk_a\tfk_a.index\taid\tid\n"
    "foreign\tfk_a\ta\tcascade\trestrict\taid->id\n";
char const kBlockC[] =
    "\n"
    "table\tc\tc.data\n"
    "key\tid\t\t\t\t\tINTEGER(11)\tNOT NULL\t\t\n"
    "data\tv\t\t\t\t\tINTEGER(11)\tNULL\t\t\t\n";

class Drop : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::MakeDirs(kDisk + "ovql");
        ovtest::WriteFile(SchemaPath(db_), "base " + db_ + "\n\n");
        ASSERT_EQ(ovql_select_db(h.get(), db_.c_str()), 0) << h->message;
        for (char const* t : kTables) ASSERT_EQ(Query(t), 0) << t << ": " << message_;
        // The base line's empty line and the block's own make two: rewrites keep one.
        ASSERT_EQ(Schema(), "base shop\n\n" + std::string(kBlockA) + kBlockB + kBlockC);
    }
    void TearDown() override {
        ovql_close(h.get());
        if (std::system(("rm -rf " + kDisk + "* 2>/dev/null").c_str()) != 0) {
        }
    }
    int Query(std::string const& text) {
        int code = ovql_query(h.get(), text.c_str());
        message_ = Head(h->message);
        EXPECT_EQ(code, int(h->error));
        return code;
    }
    std::string Schema() { return ovtest::ReadFile(SchemaPath(db_)); }
    // After a rewrite: the backup holds the file from before and no work copy is left.
    void ExpectRewritten(std::string const& before) {
        EXPECT_EQ(ovtest::ReadFile(Backup(db_)), before);
        EXPECT_FALSE(Exists(Work(db_)));
    }

    std::string db_ = "shop";
    Handle h;
    std::string message_;
};

TEST_F(Drop, TableTakesItsBlockAndTheForeignLinesNamingIt) {
    std::string before = Schema();
    ASSERT_EQ(Query("DROP TABLE a;"), 0) << message_;
    std::string b = kBlockB;
    b.erase(b.find("foreign"));
    EXPECT_EQ(Schema(), Stripped("base shop\n" + b + kBlockC));
    ExpectRewritten(before);
    EXPECT_EQ(Probe("a.data"), "none");
    EXPECT_EQ(Probe("an.index"), "none");
    EXPECT_NE(Probe("b.data"), "none");
    EXPECT_EQ(_ovql_FindPhysTable(h.get(), "a"), nullptr);
    ASSERT_NE(_ovql_FindPhysTable(h.get(), "b"), nullptr);
    EXPECT_EQ(_ovql_FindPhysTable(h.get(), "b")->validation_count, 0u);

    // The last block of a file goes with its last line; the block before stays whole.
    before = Schema();
    ASSERT_EQ(Query("DROP TABLE C;"), 0) << message_;
    EXPECT_EQ(Schema(), Stripped("base shop\n" + b + "\n"));
    ExpectRewritten(before);
    EXPECT_EQ(Probe("c.data"), "none");

    before = Schema();
    EXPECT_EQ(Query("DROP TABLE IF EXISTS nothing;"), 0) << message_;
    EXPECT_EQ(Query("DROP TABLE nothing;"), 1002);
    EXPECT_EQ(message_, "Unknown table nothing");
    EXPECT_EQ(Schema(), before);
}

TEST_F(Drop, ALostDataFileIsNoFailure) {
    ASSERT_EQ(ovrin::c_unlink("a.data"), 0);
    EXPECT_EQ(Query("DROP TABLE a;"), 0) << message_;
    EXPECT_EQ(Probe("an.index"), "none");
    EXPECT_EQ(_ovql_FindPhysTable(h.get(), "a"), nullptr);
}

TEST_F(Drop, TriggersGoAtTheEndOfTheirBlock) {
    std::string before = Schema();
    ASSERT_EQ(Query("CREATE TRIGGER ta AFTER INSERT ON a FOR EACH ROW INSERT INTO c VALUES (1, 2);"), 0) << message_;
    std::string a = std::string(kBlockA) + "trigger\tta\tafter\tinsert\tINSERT INTO c VALUES ( 1 , 2 );\n";
    EXPECT_EQ(Schema(), Stripped("base shop\n" + a + kBlockB + kBlockC));
    ExpectRewritten(before);
    PhysTrigger* t = FindTrigger(h->catalog, "TA");
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->statement, "INSERT INTO c VALUES ( 1 , 2 );");

    // The last table of a file without a final empty line.
    before = Schema();
    ASSERT_EQ(Query("CREATE TRIGGER tc BEFORE DELETE ON `c` FOR EACH ROW DELETE FROM b WHERE id=1;"), 0) << message_;
    std::string c = std::string(kBlockC) + "trigger\ttc\tbefore\tdelete\tDELETE FROM b WHERE id = 1;\n\n";
    EXPECT_EQ(Schema(), Stripped("base shop\n" + a + kBlockB + c));
    ExpectRewritten(before);

    EXPECT_EQ(Query("CREATE TRIGGER tc AFTER UPDATE ON a FOR EACH ROW UPDATE c SET v=1;"), 1019);
    EXPECT_EQ(message_, "trigger tc already exists");

    before = Schema();
    ASSERT_EQ(Query("DROP TRIGGER ta;"), 0) << message_;
    EXPECT_EQ(Schema(), Stripped("base shop\n" + std::string(kBlockA) + kBlockB + c));
    ExpectRewritten(before);
    EXPECT_EQ(FindTrigger(h->catalog, "ta"), nullptr);
    EXPECT_NE(FindTrigger(h->catalog, "tc"), nullptr);
    EXPECT_EQ(Query("DROP TRIGGER ta;"), 1034);
    EXPECT_EQ(message_, "Unknown trigger ta");
    EXPECT_EQ(Query("DROP TRIGGER IF EXISTS ta;"), 0) << message_;
}

TEST_F(Drop, TriggerBodies) {
    // Under ";" the statement ends inside the block.
    EXPECT_EQ(Query("CREATE TRIGGER tr AFTER INSERT ON a FOR EACH ROW BEGIN INSERT INTO c VALUES (1); END;"), 1000);
    EXPECT_EQ(message_, "Syntax error missing END statement");
    ASSERT_EQ(Query("DELIMITER //"), 0);
    ASSERT_EQ(Query("CREATE TRIGGER tr AFTER INSERT ON a FOR EACH ROW BEGIN INSERT INTO c VALUES (1); "
                    "UPDATE c SET v = 2; END//"),
              0)
        << message_;
    ASSERT_EQ(Query("DELIMITER ;"), 0);
    EXPECT_NE(Schema().find("\ntrigger\ttr\tafter\tinsert\tINSERT INTO c VALUES ( 1 ) ; UPDATE c SET v = 2 ;\n"),
              std::string::npos)
        << Schema();

    std::string before = Schema();
    std::string big = "CREATE TRIGGER big BEFORE INSERT ON a FOR EACH ROW INSERT INTO c VALUES (";
    for (int i = 0; i < 700; ++i) big += std::to_string(i) + ",";
    big += "0);";
    struct Case {
        std::string statement;
        int code;
        char const* message;
    } const cases[] = {
        {"CREATE TRIGGER t2 AFTER INSERT ON a FOR EACH ROW SELECT 1;", 1030, "verb SELECT not supported in trigger"},
        {"CREATE TRIGGER t2 AFTER INSERT ON a FOR EACH ROW FOLLOWS other INSERT INTO c VALUES (1);", 1030,
         "verb other not supported in trigger"},
        {"CREATE TRIGGER t2 AFTER INSERT ON a FOR EACH ROW IF 1 THEN INSERT INTO c VALUES (1);", 1000,
         "Syntax error missing END IF statement"},
        {"CREATE TRIGGER t2 AFTER INSERT ON a FOR EACH ROW INSERT INTO c VALUES ('x\ny');", 1000,
         "Syntax error 'x\ny');"},
        {big, 1019, "trigger big too long"},
        {"CREATE TRIGGER t2 SOMETIME INSERT ON a FOR EACH ROW INSERT INTO c VALUES (1);", 1000,
         "Syntax error SOMETIME INSERT ON a FOR EACH ROW INSERT INTO c VALUES (1);"},
        {"CREATE TRIGGER t2 AFTER INSERT ON zz FOR EACH ROW INSERT INTO c VALUES (1);", 1002, "Unknown table zz"},
        {"CREATE TRIGGER t2 AFTER INSERT ON a FOR ROW INSERT INTO c VALUES (1);", 1000,
         "Syntax error ROW INSERT INTO c VALUES (1);"},
        {"CREATE TRIGGER `t\n2` AFTER INSERT ON a FOR EACH ROW INSERT INTO c VALUES (1);", 1000,
         "Syntax error `t\n2` AFTER INSERT ON a FOR EACH ROW INSERT INTO c VALUES (1);"},
        {"CREATE TRIGGER `t\t2` AFTER INSERT ON a FOR EACH ROW INSERT INTO c VALUES (1);", 1000,
         "Syntax error `t\t2` AFTER INSERT ON a FOR EACH ROW INSERT INTO c VALUES (1);"},
        {"CREATE TRIGGER `t\r` AFTER INSERT ON a FOR EACH ROW INSERT INTO c VALUES (1);", 1000,
         "Syntax error `t\r` AFTER INSERT ON a FOR EACH ROW INSERT INTO c VALUES (1);"},
        {"DROP FOO x;", 1000, "Syntax error FOO x;"},
        {"DROP TABLE a extra;", 1000, "Syntax error extra;"},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(Query(c.statement), c.code) << c.statement;
        EXPECT_EQ(message_, c.message) << c.statement;
        EXPECT_EQ(Schema(), before) << c.statement;
    }
    Handle fresh;
    EXPECT_EQ(ovql_select_db(fresh.get(), db_.c_str()), 0) << fresh->message;
    ovql_close(fresh.get());
}

TEST_F(Drop, DatabaseTakesItsFilesAndItsBackup) {
    ASSERT_EQ(Query("CREATE TRIGGER ta AFTER INSERT ON a FOR EACH ROW INSERT INTO c VALUES (1);"), 0) << message_;
    ASSERT_EQ(ovrin::c_unlink("c.data"), 0);  // already gone: skipped
    ASSERT_TRUE(Exists(Backup(db_)));
    // What a crash in a rewrite leaves goes too; another user's file there is not the database's.
    ovtest::WriteFile(Work(db_), "left by a crash\n");
    ovtest::WriteFile(Backup(db_) + ".new", "left by a crash\n");
    std::string const foreign = kDisk + "ovql/other.backup";
    ovtest::WriteFile(foreign, "base other\n");

    EXPECT_EQ(Query("DROP DATABASE shop extra;"), 1000);
    EXPECT_EQ(Query("DROP DATABASE nothing;"), 1019);
    EXPECT_EQ(message_, "database nothing does not exist");
    EXPECT_EQ(Query("DROP DATABASE IF EXISTS nothing;"), 0) << message_;
    // A name that could reach outside the folder of the schema files is refused as CREATE
    // refuses it, with or without IF EXISTS.
    struct Bad {
        char const* statement;
        char const* message;
    } const bad[] = {
        {"DROP DATABASE a.b;", "invalid character '.' in database name 'a.b'"},
        {"DROP DATABASE IF EXISTS a.b;", "invalid character '.' in database name 'a.b'"},
    };
    for (Bad const& b : bad) {
        EXPECT_EQ(Query(b.statement), 1019) << b.statement;
        EXPECT_EQ(message_, b.message) << b.statement;
    }
    EXPECT_TRUE(Exists(SchemaPath(db_)));
    // The changes of the schema made the lock that keeps them apart; it goes with the database.
    std::string const lock = kDisk + "ovql/" + db_ + ".lock";
    EXPECT_TRUE(Exists(lock));

    ASSERT_EQ(Query("DROP DATABASE SHOP;"), 0) << message_;
    for (char const* f : {"a.data", "an.index", "b.data", "fk_a.index", "c.data"}) EXPECT_EQ(Probe(f), "none") << f;
    EXPECT_FALSE(Exists(SchemaPath(db_)));
    EXPECT_FALSE(Exists(lock));
    for (std::string const& left : {Backup(db_), Backup(db_) + ".new", Work(db_)}) EXPECT_FALSE(Exists(left)) << left;
    EXPECT_TRUE(Exists(foreign));
    EXPECT_EQ(h->catalog, nullptr);
    EXPECT_EQ(Query("CREATE TABLE t (k INT, PRIMARY KEY (k));"), 1012);
    EXPECT_EQ(message_, "no active database");
}

// A handle kept open while another changes the schema: each statement reads the schema as it is
// on disk when it starts, a table added or dropped since included, and finds no database once it
// is dropped. A mistyped USE leaves the database in use.
TEST_F(Drop, AnOpenHandleSeesTheSchemaAsItIsWhenAStatementStarts) {
    Handle other;
    ASSERT_EQ(ovql_select_db(other.get(), db_.c_str()), 0) << other->message;
    ASSERT_EQ(ovql_query(other.get(), "INSERT INTO a VALUES (1, 'one'), (2, 'two');"), 0) << other->message;
    ASSERT_EQ(ovql_query(other.get(), "INSERT INTO b VALUES (10, 1);"), 0) << other->message;
    EXPECT_NE(ovql_query(other.get(), "USE nosuch;"), 0);
    EXPECT_EQ(SelectRows(other.get(), "SELECT id FROM a;"), (std::vector<std::string>{"1", "2"}));

    ASSERT_EQ(Query("DROP TABLE b;"), 0) << message_;
    ASSERT_EQ(Query("CREATE TABLE d (id INT NOT NULL, PRIMARY KEY (id));"), 0) << message_;
    EXPECT_EQ(SelectRows(other.get(), "SELECT * FROM b;"), (std::vector<std::string>{"error 1002 Unknown table b"}));
    std::vector<std::string> tables;
    for (std::string const& row : SelectRows(other.get(), "SHOW TABLES;")) tables.push_back(row.substr(0, row.find('|')));
    EXPECT_EQ(tables, (std::vector<std::string>{"a", "c", "d"}));
    // No constraint of the dropped table is followed any more.
    EXPECT_EQ(ovql_query(other.get(), "DELETE FROM a WHERE id = 1;"), 0) << other->message;
    EXPECT_EQ(ovql_query(other.get(), "INSERT INTO d VALUES (5);"), 0) << other->message;
    EXPECT_EQ(SelectRows(h.get(), "SELECT id FROM a;"), (std::vector<std::string>{"2"}));
    EXPECT_EQ(SelectRows(h.get(), "SELECT id FROM d;"), (std::vector<std::string>{"5"}));

    ASSERT_EQ(Query("DROP DATABASE shop;"), 0) << message_;
    EXPECT_EQ(SelectRows(other.get(), "SELECT id FROM a;"), (std::vector<std::string>{"error 1012 no active database"}));
    EXPECT_EQ(other->catalog, nullptr);
    ovql_close(other.get());
}

// A table dropped and made again between a statement's look at the schema and the opening of its
// files: a statement reads it only under the definition its files were made with. Other columns
// over other files refuse the statement, with nothing read, and the next statement reads the new
// table; the same definition made again, or another table made meanwhile, is read on.
TEST_F(Drop, ATableMadeAgainBeforeAStatementOpensItIsReadUnderItsOwnColumnsOnly) {
    char const* const kA = "CREATE TABLE flip (a INT NOT NULL, b CHAR(8) NOT NULL, PRIMARY KEY (a));";
    struct Case {
        std::vector<std::string> between;
        std::vector<std::string> read, next;
    } const cases[] = {
        {{"DROP TABLE flip;", "CREATE TABLE flip (x CHAR(8) NOT NULL, y INT NOT NULL, z INT NOT NULL, PRIMARY KEY (x));",
          "INSERT INTO flip VALUES ('B1', 4, 2);"},
         {"error 1011 table changed while the statement started; nothing read"},
         {"B1|4|2"}},
        {{"DROP TABLE flip;", kA, "INSERT INTO flip VALUES (2, 'A2');"}, {"2|A2"}, {"2|A2"}},
        {{"CREATE TABLE more (k INT NOT NULL, PRIMARY KEY (k));"}, {"1|A1"}, {"1|A1"}},
    };
    static std::function<void()> between;
    _ovql_OpenHook = [] {
        auto change = std::move(between);
        between = nullptr;
        if (change) change();
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.between.back());
        for (std::string const& q : {std::string("DROP TABLE IF EXISTS flip;"), std::string("DROP TABLE IF EXISTS more;"),
                                     std::string(kA), std::string("INSERT INTO flip VALUES (1, 'A1');")})
            ASSERT_EQ(Query(q), 0) << q << ": " << message_;
        Handle other;
        ASSERT_EQ(ovql_select_db(other.get(), db_.c_str()), 0) << other->message;
        EXPECT_EQ(SelectRows(other.get(), "SELECT * FROM flip;"), (std::vector<std::string>{"1|A1"}));
        between = [&] {
            for (std::string const& q : c.between) EXPECT_EQ(Query(q), 0) << q << ": " << message_;
        };
        EXPECT_EQ(SelectRows(other.get(), "SELECT * FROM flip;"), c.read);
        EXPECT_FALSE(between);
        EXPECT_EQ(SelectRows(other.get(), "SELECT * FROM flip;"), c.next);
        ovql_close(other.get());
    }
    _ovql_OpenHook = nullptr;
}

TEST_F(Drop, AnUnreadableSchemaRemovesNothing) {
    ASSERT_EQ(Query("CREATE DATABASE other;"), 0) << message_;
    ::unlink(SchemaPath("other").c_str());
    ASSERT_EQ(::mkdir(SchemaPath("other").c_str(), 0755), 0);
    EXPECT_EQ(Query("DROP DATABASE other;"), 1011);
    EXPECT_TRUE(Exists(SchemaPath("other")));
    EXPECT_NE(Probe("a.data"), "none");
}

// Whatever another user left under the names a rewrite writes (the work copy, the backup and the
// backup's next name) is neither followed nor opened: a FIFO or a link there is replaced and the
// table goes; a folder stays, and the DROP is refused naming it, with the schema and the table's
// files as they were.
TEST_F(Drop, WhatLiesUnderTheRewritesNamesIsNotFollowedAndAFolderThereIsNamed) {
    std::string const target = kDisk + "target";
    for (std::string const& name : {Work(db_), Backup(db_), Backup(db_) + ".new"}) {
        for (char kind : {'f', 'l', 'd'}) {
            SCOPED_TRACE(name + " " + kind);
            if (!_ovql_FindPhysTable(h.get(), "c")) {
                ASSERT_EQ(Query(kTables[2]), 0) << message_;
            }
            ASSERT_EQ(std::system(("rm -rf " + Work(db_) + " " + Backup(db_) + "*").c_str()), 0);
            ovtest::WriteFile(target, "not a schema\n");
            std::string before = Schema();
            int made = kind == 'f'   ? ::mkfifo(name.c_str(), 0666)
                       : kind == 'l' ? ::symlink(target.c_str(), name.c_str())
                                     : ::mkdir(name.c_str(), 0) | ::chmod(name.c_str(), 0755);
            ASSERT_EQ(made, 0);
            int code = Query("DROP TABLE c;");
            EXPECT_EQ(ovtest::ReadFile(target), "not a schema\n");
            if (kind != 'd') {
                ASSERT_EQ(code, 0) << message_;
                EXPECT_EQ(Probe("c.data"), "none");
                ExpectRewritten(before);
                continue;
            }
            EXPECT_EQ(code, 1011);
            EXPECT_EQ(message_, "file " + name + " (owner root, group root, mode 0755): Is a directory");
            EXPECT_EQ(Schema(), before);
            EXPECT_NE(Probe("c.data"), "none");
            EXPECT_NE(_ovql_FindPhysTable(h.get(), "c"), nullptr);
        }
    }
}

// A table whose index file another process has open keeps all its files and its block: the
// DROP names the file in use before it removes anything.
TEST_F(Drop, ATableInUseElsewhereIsNotDroppedAtAll) {
    std::string const before = Schema();
    pid_t pid = Holder([] { return isopen((kDisk + "an.index").c_str(), ISINPUT) >= 0; });
    ASSERT_GT(pid, 0);
    EXPECT_EQ(Query("DROP TABLE a;"), 1011);
    std::string const head = "table a not dropped: " + kDisk + "an.index.dat (owner root, group root, mode ";
    EXPECT_EQ(message_.substr(0, head.size()), head) << message_;
    EXPECT_NE(message_.find("): in use by another process"), std::string::npos) << message_;
    EXPECT_EQ(Schema(), before);
    EXPECT_NE(Probe("a.data"), "none");
    EXPECT_NE(Probe("an.index"), "none");
    EndHolder(pid);
    EXPECT_EQ(Query("DROP TABLE a;"), 0) << message_;
    EXPECT_EQ(Probe("a.data"), "none");
    EXPECT_EQ(Probe("an.index"), "none");
}

// The files of the folder whose names start with one of the prefixes, as the folder lists them.
std::vector<std::string> FilesOf(std::vector<std::string> const& prefixes) {
    std::vector<std::string> out;
    DIR* dir = ::opendir(kDisk.c_str());
    while (dirent* e = dir ? ::readdir(dir) : nullptr) {
        std::string name = e->d_name;
        for (std::string const& p : prefixes)
            if (name.rfind(p, 0) == 0) out.push_back(name);
    }
    if (dir) ::closedir(dir);
    std::sort(out.begin(), out.end());
    return out;
}

// The statements run by a session of the user's own (group ovstaff), in a child under umask
// 007: a line per statement, its code and message head.
std::string As(uid_t uid, std::vector<std::string> const& statements) {
    int said[2];
    if (::pipe(said) != 0) return "no pipe";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(said[0]);
        ::umask(007);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(1001, 1001, 1001) != 0 || ::setresuid(uid, uid, uid) != 0)
            ::_exit(90);
        OVQL w{};
        ovql_init(&w);
        std::string text;
        for (std::string const& t : statements) {
            int code = ovql_query(&w, t.c_str());
            text += std::to_string(code) + (code ? " " + Head(w.message) : std::string()) + "\n";
        }
        ovql_close(&w);
        if (::write(said[1], text.data(), text.size()) != ssize_t(text.size())) ::_exit(1);
        ::_exit(0);
    }
    ::close(said[1]);
    std::string text;
    char buf[1024];
    for (ssize_t n; (n = ::read(said[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    ::close(said[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return text;
}

// A DROP DATABASE decides every removal before it makes one: with a file of a table that another
// process has open, nothing goes, the schema stays as it was and the refusal names the file.
TEST_F(Drop, ADatabaseWithAFileInUseKeepsEveryFile) {
    std::string const before = Schema();
    std::vector<std::string> const files = FilesOf({"a.data", "an.index", "b.data", "fk_a.index", "c.data"});
    pid_t pid = Holder([] { return isopen((kDisk + "an.index").c_str(), ISINPUT) >= 0; });
    ASSERT_GT(pid, 0);
    EXPECT_EQ(Query("DROP DATABASE shop;"), 1011);
    std::string const head = "database shop not dropped: " + kDisk + "an.index.dat (owner root, group root, mode ";
    EXPECT_EQ(message_.substr(0, head.size()), head) << message_;
    EXPECT_NE(message_.find("): in use by another process"), std::string::npos) << message_;
    EXPECT_EQ(Schema(), before);
    EXPECT_EQ(FilesOf({"a.data", "an.index", "b.data", "fk_a.index", "c.data"}), files);
    EndHolder(pid);
    ASSERT_EQ(ovql_select_db(h.get(), db_.c_str()), 0) << h->message;
    EXPECT_EQ(Query("SELECT * FROM a;"), 0) << message_;
    EXPECT_EQ(Query("DROP DATABASE shop;"), 0) << message_;
    EXPECT_EQ(FilesOf({"a.data", "an.index", "b.data", "fk_a.index", "c.data"}), std::vector<std::string>{});
    EXPECT_FALSE(Exists(SchemaPath(db_)));
}

// The disk as a group shares it: a sticky folder of root's of the group ovstaff, the schema
// folder the group's; put back as the other tests find it when the guard goes, whatever the test
// ends with.
struct GroupsFolder {
    bool made = std::system(("chown -R 1001:1001 /home/ovuser1 && chmod 0755 /home/ovuser1 /home/ovuser1/disks && "
                             "chown 0:1001 " + kDisk + " && chmod 3770 " + kDisk + " && chmod 2770 " + kDisk + "ovql")
                                .c_str()) == 0;
    ~GroupsFolder() {
        for (std::string const& d :
             {std::string("/home/ovuser1"), std::string("/home/ovuser1/disks"), kDisk, kDisk + "ovql"})
            if (::chown(d.c_str(), 0, 0) != 0 || ::chmod(d.c_str(), 0755) != 0) ADD_FAILURE() << d;
    }
};

// The group's database in a sticky folder of root's: the owner's table made first, then a
// member's (as an earlier build let a member make one: its files are his). A member may not drop
// the owner's database; the owner may not remove the member's files, and so drops nothing: the
// refusal names the file, its owner and mode, and why. Root drops it all.
TEST_F(Drop, ADatabaseDropInTheGroupsFolderIsWholeOrChangesNothing) {
    GroupsFolder folder;
    ASSERT_TRUE(folder.made);
    ASSERT_EQ(As(1001, {"CREATE DATABASE office;", "USE office;",
                        "CREATE TABLE t (k INT NOT NULL, a CHAR(8), PRIMARY KEY (k), INDEX ia (a));",
                        "INSERT INTO t (k, a) VALUES (1, 'one');"}),
              "0\n0\n0\n0\n");
    ASSERT_EQ(As(1001, {"USE office;", "CREATE TABLE u (k INT NOT NULL, a CHAR(8), PRIMARY KEY (k));",
                        "INSERT INTO u (k, a) VALUES (1, 'u1');"}),
              "0\n0\n0\n");
    ASSERT_EQ(std::system(("chown 1002 " + kDisk + "u.data.*").c_str()), 0);
    std::string const schema = SchemaPath("office");
    std::string const before = ovtest::ReadFile(schema);
    std::vector<std::string> const prefixes = {"t.data", "ia.index", "u.data"};
    std::vector<std::string> const files = FilesOf(prefixes);
    ASSERT_GE(files.size(), 5u);
    struct Case {
        uid_t user;
        std::string said;
    } const cases[] = {
        {1002, "1011 schema file " + schema + " belongs to ovuser1: only ovuser1 or root may change it, not ovuser2\n"},
        {1001, "1011 database office not dropped: " + kDisk +
                   "u.data.dir (owner ovuser2, group ovstaff, mode 0660): another user's file is removed only from "
                   "privilege level 5\n"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.user);
        EXPECT_EQ(As(c.user, {"DROP DATABASE office;"}), c.said);
        EXPECT_EQ(ovtest::ReadFile(schema), before);
        EXPECT_EQ(FilesOf(prefixes), files);
        EXPECT_EQ(As(c.user, {"USE office;", "SELECT * FROM t;", "SELECT * FROM u;"}), "0\n0\n0\n");
    }
    // Root of the group (a removal is the group's).
    EXPECT_EQ(As(0, {"DROP DATABASE office;"}), "0\n");
    EXPECT_EQ(FilesOf(prefixes), std::vector<std::string>{});
    EXPECT_FALSE(Exists(schema));
}

// A member's file under a side-file name of the owner's table in the sticky folder (which the
// owner may not remove there) is not the table's: the owner's DROP TABLE leaves it where it is,
// bits and contents, and drops the table whole rather than refusing.
TEST_F(Drop, AFileOfAMemberUnderASideFileNameDoesNotStopTheOwnersDrop) {
    GroupsFolder folder;
    ASSERT_TRUE(folder.made);
    ASSERT_EQ(As(1001, {"CREATE DATABASE office;", "USE office;",
                        "CREATE TABLE t (k CHAR(4) NOT NULL, a CHAR(8), PRIMARY KEY (k));",
                        "CREATE TABLE d (k INT NOT NULL, a CHAR(8), PRIMARY KEY (k));"}),
              "0\n0\n0\n0\n");
    for (std::string const& name : {kDisk + "t.data.stp", kDisk + "d.data.stp"}) {
        ::unlink(name.c_str());
        ovtest::WriteFile(name, "the member's own\n");
        ASSERT_EQ(::chown(name.c_str(), 1002, 1001), 0) << name;
        ASSERT_EQ(::chmod(name.c_str(), 0640), 0) << name;
    }
    EXPECT_EQ(As(1001, {"USE office;", "DROP TABLE t;", "DROP TABLE d;"}), "0\n0\n0\n");
    for (std::string const& name : {kDisk + "t.data.stp", kDisk + "d.data.stp"}) {
        struct stat st {};
        ASSERT_EQ(::lstat(name.c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_uid, 1002u) << name;
        EXPECT_EQ(st.st_mode & 07777, 0640u) << name;
        EXPECT_EQ(ovtest::ReadFile(name), "the member's own\n") << name;
    }
    EXPECT_EQ(FilesOf({"t.data", "d.data"}), (std::vector<std::string>{"d.data.stp", "t.data.stp"}));
}

// What a DROP found free stays so until its files are gone. A peer opens the table's second
// index just after the DROP has found it free: while the DROP looks at its last file, which a
// holder keeps open exclusively until the peer has tried. The peer is refused as by an exclusive
// opener and the DROP is whole; an opener afterwards finds no file, and a session opened before
// reads the schema again and finds the table (or the database) gone, never a table half gone.
TEST_F(Drop, AnOpeningWhileTheDropRemovesIsRefusedAndTheDropIsWhole) {
    struct Case {
        char const* statement;
        char const* last;  // the last file the statement looks at
    } const cases[] = {
        {"DROP TABLE k;", "k.data"},
        {"DROP DATABASE shop;", "z.data"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.statement);
        ASSERT_EQ(ovql_select_db(h.get(), db_.c_str()), 0) << h->message;
        // Keyed tables of one CHAR key column: ISAM files.
        ASSERT_EQ(Query("CREATE TABLE k (id CHAR(8) NOT NULL, a CHAR(8), b CHAR(8), PRIMARY KEY (id), KEY ka (a),"
                        " KEY kb (b));"),
                  0)
            << message_;
        ASSERT_EQ(Query("CREATE TABLE z (id CHAR(8) NOT NULL, PRIMARY KEY (id));"), 0) << message_;
        ASSERT_EQ(Query("INSERT INTO k VALUES ('1', 'one', 'x');"), 0) << message_;
        Handle other;
        ASSERT_EQ(ovql_select_db(other.get(), db_.c_str()), 0) << other->message;
        std::string const last = kDisk + c.last;
        pid_t holder = Holder([&] { return isopen(last.c_str(), ISINOUT | ISEXCLLOCK) >= 0; });
        ASSERT_GT(holder, 0);
        int ready[2], said[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(said), 0);
        pid_t peer = ::fork();
        ASSERT_GE(peer, 0);
        if (peer == 0) {
            int in = ::inotify_init1(IN_CLOEXEC);
            char ok = in >= 0 && ::inotify_add_watch(in, (last + ".idx").c_str(), IN_OPEN) >= 0 ? '1' : '0';
            if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
            // The DROP's first look at its last file.
            struct pollfd p {in, POLLIN, 0};
            int code = -2;
            char events[4096];
            if (::poll(&p, 1, 120000) == 1 && ::read(in, events, sizeof events) > 0) {
                int fd = isopen((kDisk + "kb.index").c_str(), ISINPUT);
                code = fd >= 0 ? 0 : iserrno;
            }
            ::kill(holder, SIGKILL);
            if (::write(said[1], &code, sizeof code) != sizeof code) ::_exit(1);
            ::pause();
            ::_exit(0);
        }
        char ok = 0;
        ASSERT_EQ(::read(ready[0], &ok, 1), 1);
        ASSERT_EQ(ok, '1');
        // The DROP waits for the holder as long as it holds.
        int const timeout = ovrin::FileMngr->iLockTimeout;
        ovrin::FileMngr->iLockTimeout = 0;
        EXPECT_EQ(Query(c.statement), 0) << message_;
        ovrin::FileMngr->iLockTimeout = timeout;
        int code = -1;
        EXPECT_EQ(::read(said[0], &code, sizeof code), ssize_t(sizeof code));
        EXPECT_EQ(code, EFLOCKED);
        for (int fd : {ready[0], ready[1], said[0], said[1]}) ::close(fd);
        EndHolder(peer);
        ::waitpid(holder, nullptr, 0);
        for (char const* f : {"k.data", "ka.index", "kb.index"}) EXPECT_EQ(Probe(f), "none") << f;
        EXPECT_EQ(isopen((kDisk + "kb.index").c_str(), ISINPUT), -1);
        EXPECT_EQ(iserrno, ENOENT);
        EXPECT_EQ(Schema().find("\ntable\tk\t"), std::string::npos);
        std::vector<std::string> rows = SelectRows(other.get(), "SELECT * FROM k;");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0], std::string(c.last) == "k.data" ? "error 1002 Unknown table k" : "error 1012 no active database");
        if (Exists(SchemaPath(db_))) {
            EXPECT_EQ(Query("DROP TABLE z;"), 0) << message_;
        } else {
            for (char const* f : {"a.data", "an.index", "z.data"}) EXPECT_EQ(Probe(f), "none") << f;
        }
    }
}

// A process that holds the schema file stops every statement that only loads or changes it at
// the engine's lock time-out, not for ever, though no statement has opened a table yet and the
// time-out still says to wait for ever; and it leaves that setting as it found it.
TEST_F(Drop, SchemaWaitsEndAtTheLockTimeOutBeforeAnyTableIsOpened) {
    std::string const before = Schema();
    pid_t holder = Holder([&] {
        int fd = ::open(SchemaPath(db_).c_str(), O_RDWR);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        return fd >= 0 && ::fcntl(fd, F_SETLK, &fl) == 0;
    });
    ASSERT_GT(holder, 0);
    struct Case {
        char const* statement;
        int code;
        char const* says;
    } const cases[] = {
        {"CREATE TABLE z (id INT NOT NULL, PRIMARY KEY (id));", 1011, "File is locked"},
        {"DROP TABLE c;", 1011, "File is locked"},
        {"CREATE TRIGGER ta AFTER INSERT ON a FOR EACH ROW INSERT INTO c VALUES (1, 1);", 1011, "File is locked"},
        {"USE shop;", 1011, "File is locked"},
    };
    for (Case const& c : cases) {
        int said[2];
        ASSERT_EQ(::pipe(said), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(said[0]);
            ovrin::FileMngr->iLockTimeout = 0;
            int code = ovql_query(h.get(), c.statement);
            std::string text = std::to_string(code) + " " + std::to_string(ovrin::FileMngr->iLockTimeout) + " " +
                               Head(h->message);
            if (::write(said[1], text.data(), text.size()) != ssize_t(text.size())) ::_exit(1);
            ::_exit(0);
        }
        ::close(said[1]);
        // Old builds waited here for ever: a bound well past the time-out shows it.
        int status = 0;
        bool ended = false;
        for (int i = 0; i < 400 && !ended; ++i) {
            ended = ::waitpid(pid, &status, WNOHANG) == pid;
            if (!ended) ::usleep(100000);
        }
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        EXPECT_TRUE(ended) << c.statement << ": still waiting after 40 s";
        std::string text;
        char buf[512];
        for (ssize_t n; (n = ::read(said[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
        ::close(said[0]);
        if (!ended) continue;
        EXPECT_EQ(text.substr(0, text.find(' ')), std::to_string(c.code)) << c.statement << ": " << text;
        EXPECT_EQ(text.substr(text.find(' ') + 1, 2), "0 ") << c.statement << ": " << text;
        EXPECT_NE(text.find(c.says), std::string::npos) << c.statement << ": " << text;
        // The holder named as the system names it.
        EXPECT_NE(text.find("File is locked by process " + std::to_string(holder)), std::string::npos)
            << c.statement << ": " << text;
    }
    EndHolder(holder);
    EXPECT_EQ(Schema(), before);
}

// A child killed at each step of a rewrite leaves the old file or the new one, and either loads.
TEST_F(Drop, AKilledRewriteLeavesTheOldOrTheNewFile) {
    std::string before = Schema();
    for (int step = 1; step <= 4; ++step) {
        ovtest::WriteFile(SchemaPath(db_), before);
        ::unlink(Work(db_).c_str());
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            static int at;
            at = step;
            _ovql_RewriteHook = [](int s) {
                if (s == at) ::raise(SIGKILL);
            };
            OVQL child{};
            ovql_init(&child);
            ovql_select_db(&child, "shop");
            ovql_query(&child, "CREATE TRIGGER tk AFTER INSERT ON a FOR EACH ROW INSERT INTO c VALUES (1);");
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << step;
        std::string now = Schema();
        bool old_file = now == before;
        bool new_file = now.find("\ntrigger\ttk\t") != std::string::npos;
        EXPECT_TRUE(step < 4 ? old_file : new_file) << step << ":\n" << now;
        Handle other;
        EXPECT_EQ(ovql_select_db(other.get(), "shop"), 0) << step << ": " << other->message;
        // A later rewrite starts over, whatever the killed one left.
        Handle again;
        ASSERT_EQ(ovql_select_db(again.get(), "shop"), 0);
        EXPECT_EQ(ovql_query(again.get(), "DROP TRIGGER IF EXISTS tk;"), 0) << again->message;
        EXPECT_EQ(ovql_query(again.get(), "CREATE TRIGGER tz AFTER DELETE ON c FOR EACH ROW DELETE FROM a;"), 0)
            << again->message;
        EXPECT_EQ(ovql_query(again.get(), "DROP TRIGGER tz;"), 0) << again->message;
        EXPECT_EQ(Schema().find("\ttk\t"), std::string::npos) << step;
        EXPECT_FALSE(Exists(Work(db_))) << step;
    }
}

// Two processes each make and drop triggers on one database, keeping every tenth. Each has a
// table of its own: a table takes one trigger per timing and event, so the kept ones take five
// of its slots and the others come and go in the sixth.
TEST_F(Drop, TwoProcessesRewritingOneFileLoseNothing) {
    auto worker = [](char const* prefix, char const* table) {
        return [prefix, table]() {
            OVQL h{};
            ovql_init(&h);
            if (ovql_select_db(&h, "shop") != 0) return 10;
            for (int i = 0; i < 50; ++i) {
                std::string name = std::string(prefix) + std::to_string(i);
                char const* slots[] = {"BEFORE INSERT", "BEFORE UPDATE", "BEFORE DELETE", "AFTER INSERT",
                                       "AFTER UPDATE", "AFTER DELETE"};
                std::string create = "CREATE TRIGGER " + name + " " + slots[i % 10 ? 5 : i / 10] + " ON " + table +
                                     " FOR EACH ROW INSERT INTO c VALUES (" + std::to_string(i) + ");";
                if (ovql_query(&h, create.c_str()) != 0) {
                    std::printf("%s: %s\n", create.c_str(), h.message);
                    return 1;
                }
                // Every tenth keeps its trigger and adds a table, which is a rewrite too.
                if (i % 10 == 0) {
                    std::string table = "CREATE TABLE " + name + "t (k INT NOT NULL, PRIMARY KEY (k));";
                    if (ovql_query(&h, table.c_str()) == 0) continue;
                    std::printf("%s: %s\n", table.c_str(), h.message);
                    return 3;
                }
                if (ovql_query(&h, ("DROP TRIGGER " + name + ";").c_str()) != 0) {
                    std::printf("drop %s: %s\n", name.c_str(), h.message);
                    return 2;
                }
            }
            ovql_close(&h);
            return 0;
        };
    };
    pid_t pids[2];
    char const* prefixes[2] = {"p", "q"};
    for (int i = 0; i < 2; ++i) {
        pids[i] = ::fork();
        ASSERT_GE(pids[i], 0);
        if (pids[i] == 0) ::_exit(worker(prefixes[i], i ? "c" : "a")());
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    std::string schema = Schema();
    int triggers = 0;
    for (size_t at = 0; (at = schema.find("\ntrigger\t", at)) != std::string::npos; ++at) ++triggers;
    EXPECT_EQ(triggers, 10) << schema;
    for (char const* prefix : prefixes)
        for (int i = 0; i < 50; i += 10) {
            std::string name = std::string(prefix) + std::to_string(i);
            EXPECT_NE(schema.find("\ntrigger\t" + name + "\t"), std::string::npos) << name;
            EXPECT_NE(schema.find("\ntable\t" + name + "t\t"), std::string::npos) << name;
        }
    Handle other;
    EXPECT_EQ(ovql_select_db(other.get(), "shop"), 0) << other->message;
    EXPECT_FALSE(Exists(Work(db_)));
}

}  // namespace
