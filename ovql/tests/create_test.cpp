// CREATE DATABASE and CREATE TABLE through ovql_query, on real schema files and real table
// files in the test account's drive s.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovql/catalog.h"
#include "ovql/engine.h"
#include "ovql/tests/support/engine.h"
#include "ovql/tests/support/schema.h"
#include "ovql/tests/support/system.h"
#include "platform/ovc/locate/locate.h"
#include "base/scr.h"
#include "core/byname.h"
#include "ovql/ddl.h"
#include "tests/support/sandbox.h"

using namespace ovqltest;

namespace {

// Runs SQL text through ovql_query on one handle and checks what it leaves behind: the return
// code, the message, the schema file, the loaded catalogue and the files that _locate finds. The
// fixture first writes a schema file holding just its base line and then selects that database,
// since a CREATE TABLE needs an active one. Successful statements are compared with exact schema
// lines, while refused ones are compared with copies of the schema, and at times of the catalogue,
// taken beforehand. Some tests mount a tmpfs over the schema folder to provoke disk errors, so
// they need the right to mount. The last test formats schema lines directly, without a handle.
[[maybe_unused]] bool Exists(std::string const& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

class Create : public ::testing::Test {
protected:
    // The folder and the schema file must exist before ovql_select_db, which loads the catalogue
    // from them. A fatal failure here makes gtest skip the test body but still run TearDown.
    void SetUp() override {
        ovtest::MakeDirs(kDisk + "ovql");
        std::string base = "base " + db_ + "\n\n";
        ovtest::WriteFile(SchemaPath(db_), base);
        ASSERT_EQ(ovql_select_db(h.get(), db_.c_str()), 0) << h->message;
    }
    // The pattern empties the drive but keeps the drive folder itself, so the next test starts
    // without leftover tables, libraries or schema files. The result of rm is taken and dropped: a
    // failed removal does not fail the test.
    void TearDown() override {
        ovql_close(h.get());
        std::string cmd = "rm -rf " + kDisk + "* 2>/dev/null";
        if (std::system(cmd.c_str()) != 0) {
        }
    }
    // Runs one statement and checks that the returned code equals the one kept in the handle. The
    // message is stored in message_ before the caller's comparison is made, and gtest evaluates
    // the streamed text after a failed comparison, so "<< message_" shows the message of that same
    // statement.
    int Query(std::string const& text) {
        int code = ovql_query(h.get(), text.c_str());
        message_ = Head(h->message);
        EXPECT_EQ(code, int(h->error));
        return code;
    }
    // Reads the file again at each call, so a comparison sees what is on disk, whereas Catalog()
    // shows what the handle holds in memory. A refused statement has to leave both as they were.
    std::string Schema() { return ovtest::ReadFile(SchemaPath(db_)); }
    std::string Catalog() { return Dump(h->catalog); }

    // Names the schema file, its base line and the selected catalogue, so the three agree.
    std::string db_ = "shop";
    Handle h;
    std::string message_;
};


// Every type and option of CREATE TABLE, and the lines the loader reads back.
char const kEverything[] =
    "CREATE TABLE everything ("
    "id INT NOT NULL AUTO_INCREMENT,"
    "c10 CHAR(10) NULL,"
    "cn CHAR(5) DEFAULT NULL,"
    "cq CHAR(5) DEFAULT 'ab' COMMENT 'a comment',"
    "v VARCHAR(300) NOT NULL DEFAULT 'x',"
    "bin BINARY(4),"
    "vb VARBINARY(8),"
    "tt TINYTEXT,"
    "tb TINYBLOB,"
    "tx TEXT,"
    "t100 TEXT(100),"
    "bl BLOB,"
    "d DECIMAL(10,2) UNSIGNED ZEROFILL DEFAULT 1.5,"
    "dd DOUBLE,"
    "b BOOLEAN DEFAULT TRUE,"
    "ti TINYINT(3) UNSIGNED,"
    "si SMALLINT DEFAULT 7,"
    "mi MEDIUMINT(5),"
    "yr YEAR,"
    "ts TIMESTAMP DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,"
    "tsi TIMESTAMP DEFAULT CURRENT_TIMESTAMP,"
    "ts3 TIMESTAMP(3),"
    "dt DATETIME,"
    "dt2 DATETIME(2) NOT NULL,"
    "tm TIME(9),"
    "dy DATE DEFAULT DATE,"
    "d4 DATE4,"
    "d2 DATE2,"
    "di4 DATEI4,"
    "di2 DATEI2,"
    "dl DATELOCAL,"
    "dn DATEDAYS,"
    "cust INT,"
    "title VARCHAR(40),"
    "body TEXT,"
    "a_column_name_of_exactly_forty_chars_xxx INT COMMENT 'long',"
    "PRIMARY KEY (id),"
    "UNIQUE KEY u_t (title),"
    "KEY k_c10 (c10, cn),"
    "FULLTEXT INDEX ft (title, body),"
    "CONSTRAINT fk_cust FOREIGN KEY (cust) REFERENCES customers (cid)"
    ") COMMENT 'orders';";

// Golden text, TABs included. Types come out in the schema's own form: INT is INTEGER(11), BOOLEAN
// is TINYINT(1), TIME(9) is held to TIME(6), and DECIMAL(10,2) UNSIGNED ZEROFILL is
// DECIMALU0(10,2,12). A CHAR or VARCHAR without a default gets '', a number gets nothing, but an
// INT with a comment gets NULL to hold the place. Plain indexes end with the primary key column,
// as in c10, cn, id; the unique and full-text ones do not. The foreign key yields an index line
// and a foreign line, with restrict for both missing actions.
char const kEverythingLines[] =
    "\n"
    "table\teverything\teverything.data\torders\n"
    "keyauto\tid\t\t\t\t\tINTEGER(11)\tNOT NULL\t\t\n"
    "data\tc10\t\t\t\t\tCHAR(10)\tNULL\t\t''\t\n"
    "data\tcn\t\t\t\t\tCHAR(5)\tNULL\t\tNULL\t\n"
    "data\tcq\t\t\t\t\tCHAR(5)\tNULL\t\t'ab'\t'a comment'\n"
    "data\tv\t\t\t\t\tVARCHAR(300)\tNOT NULL\t'x'\t\n"
    "data\tbin\t\t\t\t\tBINARY(4)\tNULL\t\t''\t\n"
    "data\tvb\t\t\t\t\tVARBINARY(8)\tNULL\t\t''\t\n"
    "data\ttt\t\t\t\t\tTINYTEXT\tNULL\t\t\t\n"
    "data\ttb\t\t\t\t\tTINYBLOB\tNULL\t\t\t\n"
    "data\ttx\t\t\t\t\tTEXT\tNULL\t\t\t\n"
    "data\tt100\t\t\t\t\tTEXT(100)\tNULL\t\t\t\n"
    "data\tbl\t\t\t\t\tBLOB\tNULL\t\t\t\n"
    "data\td\t\t\t\t\tDECIMALU0(10,2,12)\tNULL\t\t1.5\t\n"
    "data\tdd\t\t\t\t\tDECIMAL(24,0,25)\tNULL\t\t\t\n"
    "data\tb\t\t\t\t\tTINYINT(1)\tNULL\t\tTRUE\t\n"
    "data\tti\t\t\t\t\tTINYINTU(3)\tNULL\t\t\t\n"
    "data\tsi\t\t\t\t\tSMALLINT(6)\tNULL\t\t7\t\n"
    "data\tmi\t\t\t\t\tMEDIUMINT(5)\tNULL\t\t\t\n"
    "data\tyr\t\t\t\t\tYEAR\tNULL\t\t\t\n"
    "data\tts\t\t\t\t\tUTIMESTAMP(0)\tNULL\t\t\t\n"
    "data\ttsi\t\t\t\t\tITIMESTAMP(0)\tNULL\t\t\t\n"
    "data\tts3\t\t\t\t\tTIMESTAMP(3)\tNULL\t\t\t\n"
    "data\tdt\t\t\t\t\tDATETIME(0)\tNULL\t\t\t\n"
    "data\tdt2\t\t\t\t\tDATETIME(2)\tNOT NULL\t\t\n"
    "data\ttm\t\t\t\t\tTIME(6)\tNULL\t\t\t\n"
    "data\tdy\t\t\t\t\tDATE\tNULL\t\tDATE\t\n"
    "data\td4\t\t\t\t\tDATE4\tNULL\t\t\t\n"
    "data\td2\t\t\t\t\tDATE2\tNULL\t\t\t\n"
    "data\tdi4\t\t\t\t\tDATEI4\tNULL\t\t\t\n"
    "data\tdi2\t\t\t\t\tDATEI2\tNULL\t\t\t\n"
    "data\tdl\t\t\t\t\tDATELOCAL\tNULL\t\t\t\n"
    "data\tdn\t\t\t\t\tDATEDAYS\tNULL\t\t\t\n"
    "data\tcust\t\t\t\t\tINTEGER(11)\tNULL\t\t\t\n"
    "data\ttitle\t\t\t\t\tVARCHAR(40)\tNULL\t\t''\t\n"
    "data\tbody\t\t\t\t\tTEXT\tNULL\t\t\t\n"
    "data\ta_column_name_of_exactly_forty_chars_xxx\tINTEGER(11)\tNULL\t\tNULL\t'long'\n"
    "indexu\tu_t\tu_t.index\ttitle\n"
    "index\tk_c10\tk_c10.index\tc10\tcn\tid\n"
    "indext\tft\tft.index\ttitle\tbody\n"
    "index\tfk_cust\tfk_cust.index\tcust\tid\n"
    "foreign\tfk_cust\tcustomers\trestrict\trestrict\tcust->cid\n";

// The parent table for the foreign keys below. They can refer to cid because it is the primary
// key; name is there as a column that is not a key, for the case that must be refused.
char const kCustomers[] = "CREATE TABLE customers (cid INT NOT NULL, name CHAR(20), PRIMARY KEY (cid));";
// The leading newline is the blank line that separates table blocks, so this text can be appended
// directly to the base line. Without a table comment the table line stops after the file name, and
// a key without AUTO_INCREMENT is written key, not keyauto.
char const kCustomersLines[] =
    "\n"
    "table\tcustomers\tcustomers.data\n"
    "key\tcid\t\t\t\t\tINTEGER(11)\tNOT NULL\t\t\n"
    "data\tname\t\t\t\t\tCHAR(20)\tNULL\t\t''\t\n";

// The location of a file: organisation, record and key lengths.
std::string Probe(std::string const& name) {
    // Zeroed first, so a field that _locate leaves alone prints as 0.
    OvLocation where{};
    // A name that is not found gives "none", which lets a test check absence and presence with the
    // same string comparison.
    if (!_locate(name.c_str(), &where, nullptr)) return "none";
    return std::to_string(where.org) + "/" + std::to_string(where.reclen) + "/" + std::to_string(where.keylen);
}

// Covers creation, a repeated creation, IF NOT EXISTS, the SCHEMA synonym and refused statements.
TEST_F(Create, DatabaseWritesItsBaseLineOnce) {
    EXPECT_EQ(Query("CREATE DATABASE d;"), 0) << message_;
    EXPECT_EQ(ovtest::ReadFile(SchemaPath("d")), "base d\n\n");
    EXPECT_EQ(Query("CREATE DATABASE d;"), 1019);
    EXPECT_EQ(message_, "database d already defined");
    // The extra line marks the file: if IF NOT EXISTS wrote the file anew, "# kept" would be gone
    // and the comparison below would fail.
    ovtest::WriteFile(SchemaPath("d"), "base d\n\n# kept\n");
    EXPECT_EQ(Query("CREATE DATABASE IF NOT EXISTS d;"), 0) << message_;
    EXPECT_EQ(ovtest::ReadFile(SchemaPath("d")), "base d\n\n# kept\n");
    EXPECT_EQ(Query("CREATE SCHEMA `q2`;"), 0) << message_;
    EXPECT_EQ(ovtest::ReadFile(SchemaPath("q2")), "base q2\n\n");
    // The new database is not made the active one.
    ASSERT_NE(h->catalog, nullptr);
    EXPECT_STREQ(h->catalog->name, "shop");

    // A syntax error quotes the statement from the token that was refused up to its end, so "IF
    // EXISTS d" is quoted from EXISTS, where NOT was expected. A plain a.b gets as far as the
    // check of the name and gives 1019; the back-quoted one is already a syntax error, 1000.
    struct Case {
        char const* statement;
        int code;
        char const* message;
    } const cases[] = {
        {"CREATE DATABASE 5;", 1000, "Syntax error 5;"},
        {"CREATE DATABASE d extra;", 1000, "Syntax error extra;"},
        {"CREATE DATABASE IF EXISTS d;", 1000, "Syntax error EXISTS d;"},
        {"CREATE DATABASE a.b;", 1019, "invalid character '.' in database name 'a.b'"},
        {"CREATE DATABASE `a.b`;", 1000, "Syntax error `a.b`;"},
        {"CREATE VIEW v;", 1000, "Syntax error VIEW v;"},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(Query(c.statement), c.code) << c.statement;
        EXPECT_EQ(message_, c.message) << c.statement;
    }
    // The refusal must come before the schema file is made, otherwise a.b would remain as a
    // database.
    EXPECT_FALSE(Exists(SchemaPath("a.b")));
}

// Without the account's folder of schema files the message names that folder by its path, which
// is what to make, and who makes it when the disks are another account's; with it, a schema file
// that cannot be made is named with its database.
TEST_F(Create, DatabaseWithoutTheFolderOfSchemaFiles) {
    // Renaming keeps shop's schema file intact, so the folder can be put back further down for the
    // rest of the test.
    ASSERT_EQ(::rename((kDisk + "ovql").c_str(), (kDisk + "ovql.away").c_str()), 0);
    std::string const missing = std::strerror(ENOENT);
    EXPECT_EQ(Query("CREATE DATABASE d;"), 1011);
    EXPECT_EQ(message_, "folder /home/ovuser1/disks/s/ovql of the schema files: " + missing + " (it must be made first)");
    // An account that works on the disks of its master.
    ovtest::MakeDirs("/home/ovmaster/disks/s");
    // The setting is shared by the whole process, so its old value is kept and put back right
    // after the one query that needs the other account.
    CBString const master = ovrin::scr.sMaster;
    ovrin::scr.sMaster = "ovmaster";
    EXPECT_EQ(Query("CREATE DATABASE d;"), 1011);
    std::string const other = message_;
    ovrin::scr.sMaster = master;
    EXPECT_EQ(other, "folder /home/ovmaster/disks/s/ovql of the schema files: " + missing +
                         " (it must be made first, by the account ovmaster, whose disks these are, or by root)");
    // The statement reports the missing folder but must not make it in the other account's disks.
    EXPECT_FALSE(Exists("/home/ovmaster/disks/s/ovql"));
    ovtest::RemoveTree("/home/ovmaster");
    ASSERT_EQ(::rename((kDisk + "ovql.away").c_str(), (kDisk + "ovql").c_str()), 0);
    // A folder that takes no new file.
    std::string folder = kDisk + "ovql";
    // A read-only mount refuses new files even to root, whom permission bits would not stop, and
    // gives the definite error EROFS. It hides the real folder until the umount; the same
    // statement then succeeds on the folder below.
    ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", MS_RDONLY, nullptr), 0) << std::strerror(errno);
    EXPECT_EQ(Query("CREATE DATABASE d;"), 1011);
    EXPECT_EQ(message_,
              "schema file /home/ovuser1/disks/s/ovql/d.schema of database d: " + std::string(std::strerror(EROFS)));
    ::umount(folder.c_str());
    EXPECT_EQ(Query("CREATE DATABASE d;"), 0) << message_;
}

TEST_F(Create, GoldenSchemaLinesLoadBackWithEveryType) {
    // customers has to come first: the foreign key fk_cust in the second statement refers to its
    // column cid.
    ASSERT_EQ(Query(kCustomers), 0) << message_;
    ASSERT_EQ(Query(kEverything), 0) << message_;
    // The whole file is compared, so a stray, missing or reordered line fails as well as a wrong
    // one.
    EXPECT_EQ(Schema(), "base shop\n\n" + std::string(kCustomersLines) + kEverythingLines);

    // The reloaded catalogue holds the new table with every column type as declared.
    PhysTable* t = _ovql_FindPhysTable(h.get(), "everything");
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->description, "orders");
    // The statement declares 36 columns; the hidden key makes 37.
    EXPECT_EQ(t->fields.count, 37u);
    EXPECT_TRUE(t->autoinc);
    // The width is the one the catalogue holds, which is not always the declared one.
    // DECIMAL(10,2) is found with width 12, the third number of its schema line, and TEXT without
    // a width gets 32500. TEXT(100) comes back as the tiny type with width 100.
    struct Want {
        char const* column;
        enum_field_types type;
        uint64_t keywidth;
        uint32_t decimals;
    } const want[] = {
        {"c10", OVQL_TYPE_STRING, 10, 0},       {"v", OVQL_TYPE_VAR_STRING, 300, 0}, {"bin", OVQL_TYPE_STRING, 4, 0},
        {"tt", OVQL_TYPE_TINY_BLOB, 255, 0},    {"tx", OVQL_TYPE_BLOB, 32500, 0},    {"t100", OVQL_TYPE_TINY_BLOB, 100, 0},
        {"d", OVQL_TYPE_DECIMAL, 12, 2},        {"b", OVQL_TYPE_TINY, 1, 0},         {"si", OVQL_TYPE_SHORT, 6, 0},
        {"mi", OVQL_TYPE_INT24, 5, 0},          {"yr", OVQL_TYPE_YEAR, 4, 0},        {"ts3", OVQL_TYPE_TIMESTAMP, 13, 3},
        {"dt2", OVQL_TYPE_DATETIME, 13, 2},     {"tm", OVQL_TYPE_TIME, 15, 6},       {"dy", OVQL_TYPE_DATE, 7, 0},
        {"d4", OVQL_TYPE_DATE4, 10, 0},         {"d2", OVQL_TYPE_DATE2, 8, 0},       {"di4", OVQL_TYPE_DATEI4, 12, 0},
        {"di2", OVQL_TYPE_DATEI2, 10, 0},       {"dl", OVQL_TYPE_DATELOCAL, 10, 0},  {"dn", OVQL_TYPE_DATEDAYS, 8, 0},
    };
    for (Want const& w : want) {
        PhysField* f = _ovql_FindPhysField(h.get(), t, w.column);
        ASSERT_NE(f, nullptr) << w.column;
        EXPECT_EQ(f->type, w.type) << w.column;
        EXPECT_EQ(f->keywidth, w.keywidth) << w.column;
        EXPECT_EQ(f->decimals, w.decimals) << w.column;
    }
    EXPECT_TRUE(_ovql_FindPhysField(h.get(), t, "ts")->on_update);
    // The loader gets these flags from the type names: UTIMESTAMP is the column with ON UPDATE,
    // and ITIMESTAMP the one with just the insert default.
    EXPECT_TRUE(_ovql_FindPhysField(h.get(), t, "tsi")->on_insert);
    EXPECT_FALSE(_ovql_FindPhysField(h.get(), t, "tsi")->on_update);
    // The comment keeps its quotes in the catalogue, just as it stands in the schema line.
    EXPECT_STREQ(_ovql_FindPhysField(h.get(), t, "a_column_name_of_exactly_forty_chars_xxx")->comment, "'long'");
    // These are u_t, k_c10, ft and fk_cust. The primary key has no index line and is not counted,
    // while the foreign key's own index is.
    EXPECT_EQ(t->indexes.count, 4u);
    EXPECT_EQ(t->validation_count, 1u);

    // SHOW COLUMNS lists the new table's columns, the hidden key first.
    ASSERT_EQ(Query("SHOW COLUMNS WHERE TABLE = everything;"), 0) << message_;
    ASSERT_NE(h->query, nullptr);
    EXPECT_EQ(h->query->rows_kept, 37u);

    // A fresh handle loads the same file; the room for more tables is the load's own.
    Handle other;
    ASSERT_EQ(ovql_select_db(other.get(), "shop"), 0) << other->message;
    // Removes the first line of a dump, where the room for tables stands, and keeps the rest. Two
    // handles that loaded the same file may differ there without holding different tables.
    auto roomless = [](std::string dump) { return dump.erase(0, dump.find('\n')); };
    EXPECT_EQ(roomless(Dump(other->catalog)), roomless(Catalog()));
}

// SMALLINT and INT keys give a data file of organisation 8 with key length 0; the other keys give
// organisation 2 with the column's width as key length. The record length stays 13 even for
// CHAR(20), so the key is not counted in it. An index key is the column plus the primary key: v
// takes 8, so INT gives 8 + 11 = 19 and CHAR(20) gives 8 + 20 = 28.
TEST_F(Create, TableFilesGetTheirOrganisationAndLengths) {
    struct Case {
        char const* key;
        char const* data;   // organisation/record/key of the data file
        char const* index;  // of the index file on the data column
    } const cases[] = {
        {"SMALLINT", "8/13/0", "2/4/14"},
        {"INT", "8/13/0", "2/10/19"},
        {"CHAR(20)", "2/13/20", "2/23/28"},
        {"MEDIUMINT", "2/13/8", "2/11/16"},
        {"DATE4", "2/13/10", "2/13/18"},
        {"DATEDAYS", "2/13/8", "2/11/16"},
    };
    int n = 0;
    for (Case const& c : cases) {
        // Tables and indexes are numbered because the rows share one database, where an index name
        // may not be used by two tables.
        std::string t = "t" + std::to_string(++n);
        std::string statement =
            "CREATE TABLE " + t + " (k " + c.key + " NOT NULL, v CHAR(8), PRIMARY KEY (k), KEY i" + t + " (v));";
        ASSERT_EQ(Query(statement), 0) << statement << ": " << message_;
        EXPECT_EQ(Probe(t + ".data"), c.data) << c.key;
        EXPECT_EQ(Probe("i" + t + ".index"), c.index) << c.key;
    }
}

TEST_F(Create, IndexesDuplicatingAnotherAreNotWritten) {
    ASSERT_EQ(Query(kCustomers), 0) << message_;
    // c duplicates the primary key and gets neither file nor line; the plain index on cust is
    // the foreign key's own; CONSTRAINT u UNIQUE KEY u names one index.
    ASSERT_EQ(Query("CREATE TABLE o (id INT NOT NULL, cust INT, a CHAR(2), CONSTRAINT c PRIMARY KEY (id),"
                    " KEY kc (cust), CONSTRAINT u UNIQUE KEY u (a),"
                    " CONSTRAINT fk FOREIGN KEY (cust) REFERENCES customers (cid) ON DELETE CASCADE ON UPDATE SET NULL);"),
              0)
        << message_;
    // The searches below include the TABs and newlines around a name, so a short name like u or c
    // cannot match inside another word.
    std::string schema = Schema();
    EXPECT_NE(schema.find("\nindexu\tu\tu.index\ta\n"), std::string::npos) << schema;
    // The index line and the foreign line must stand next to each other, with the ON DELETE action
    // before the ON UPDATE one, both in lower case.
    EXPECT_NE(schema.find("\nindex\tfk\tfk.index\tcust\tid\nforeign\tfk\tcustomers\tcascade\tset null\tcust->cid\n"),
              std::string::npos)
        << schema;
    EXPECT_EQ(schema.find("\tkc\t"), std::string::npos) << schema;
    EXPECT_EQ(schema.find("\tc\t"), std::string::npos) << schema;
    EXPECT_FALSE(Exists(kDisk + "kc.index.idx") || Exists(kDisk + "kc.index"));
    EXPECT_EQ(Probe("kc.index"), "none");
    EXPECT_EQ(Probe("c.index"), "none");
    // The positive check gives meaning to the two above: Probe does find an index file under this
    // form of name when there is one.
    EXPECT_NE(Probe("fk.index"), "none");
}

// The same clause takes a folder or a library, with or without the equals sign. The indexes go
// where the table goes.
TEST_F(Create, DataDirectoryFolderOrLibrary) {
    // 'sub/' and 'sub' must both give sub/ before the file name, without a doubled slash.
    ASSERT_EQ(ovrin::c_mkdir("sub"), 0);
    ASSERT_EQ(Query("CREATE TABLE f (k INT NOT NULL, v INT, PRIMARY KEY (k), KEY fi (v)) DATA DIRECTORY = 'sub/';"), 0)
        << message_;
    ASSERT_EQ(Query("CREATE TABLE g (k CHAR(3) NOT NULL, v INT, PRIMARY KEY (k), KEY gi (v)) DATA DIRECTORY 'sub';"),
              0)
        << message_;
    // In a library the table and its index become members named shelf.lib.l and shelf.lib.li,
    // without the .data and .index endings that files in a folder get.
    ASSERT_EQ(ovrin::makelib("shelf.lib", 0), 0);
    ASSERT_EQ(Query("CREATE TABLE l (k CHAR(3) NOT NULL, v INT, PRIMARY KEY (k), KEY li (v)) "
                    "DATA DIRECTORY 'shelf.lib';"),
              0)
        << message_;
    std::string schema = Schema();
    EXPECT_NE(schema.find("\ntable\tf\tsub/f.data\n"), std::string::npos) << schema;
    EXPECT_NE(schema.find("\ntable\tg\tsub/g.data\n"), std::string::npos) << schema;
    EXPECT_NE(schema.find("\nindex\tgi\tsub/gi.index\tv\tk\n"), std::string::npos) << schema;
    EXPECT_NE(schema.find("\ntable\tl\tshelf.lib.l\n"), std::string::npos) << schema;
    EXPECT_NE(schema.find("\nindex\tli\tshelf.lib.li\tv\tk\n"), std::string::npos) << schema;
    EXPECT_NE(Probe("sub/g.data"), "none");
    EXPECT_NE(Probe("sub/gi.index"), "none");
    EXPECT_NE(Probe("shelf.lib.l"), "none");
    EXPECT_NE(Probe("shelf.lib.li"), "none");

    // The name exists but is neither a folder nor a library, so it needs a different message from
    // a name that is not found at all.
    ovtest::WriteFile(kDisk + "plain.txt", "text\n");
    std::string before = Schema();
    EXPECT_EQ(Query("CREATE TABLE x (k INT NOT NULL, PRIMARY KEY (k)) DATA DIRECTORY 'nowhere';"), 1019);
    EXPECT_EQ(message_, "directory or library nowhere not found");
    EXPECT_EQ(Query("CREATE TABLE x (k INT NOT NULL, PRIMARY KEY (k)) DATA DIRECTORY 'plain.txt';"), 1019);
    EXPECT_EQ(message_, "plain.txt is not a directory or library");
    EXPECT_EQ(Schema(), before);
    EXPECT_EQ(_ovql_FindPhysTable(h.get(), "x"), nullptr);
}

// Puts a file in the way of the table's data file. The index tv would be free to make, so its
// absence afterwards shows that the names are checked before the first file is created.
TEST_F(Create, AnExistingFileStopsTheStatementBeforeAnyFileIsMade) {
    ovtest::WriteFile(kDisk + "t.data", "someone else's\n");
    std::string before = Schema();
    EXPECT_EQ(Query("CREATE TABLE t (k INT NOT NULL, v INT, PRIMARY KEY (k), KEY tv (v));"), 1019);
    EXPECT_EQ(message_, "file t.data already exists");
    // The content is compared too: the statement must neither overwrite nor remove a file that it
    // did not make.
    EXPECT_EQ(ovtest::ReadFile(kDisk + "t.data"), "someone else's\n");
    EXPECT_EQ(Probe("tv.index"), "none");
    EXPECT_EQ(Schema(), before);
    // IF NOT EXISTS on a table that exists changes nothing.
    ASSERT_EQ(Query(kCustomers), 0) << message_;
    // Taken again, since creating customers has changed the schema file in between.
    before = Schema();
    // The definition differs from the existing table on purpose: it is neither compared nor
    // applied, and the result is 0. Without IF NOT EXISTS the same text gives 1019.
    EXPECT_EQ(Query("CREATE TABLE IF NOT EXISTS customers (z INT, PRIMARY KEY (z));"), 0) << message_;
    EXPECT_EQ(Schema(), before);
    EXPECT_EQ(Query("CREATE TABLE customers (z INT, PRIMARY KEY (z));"), 1019);
    EXPECT_EQ(message_, "table customers already defined");
}

// With pages of 4 KiB the mount holds four. The schema is 13 + 4000 + 1 = 4014 bytes, one page,
// and the filler takes two, which leaves one for the lock file. The lines for t add 102 bytes, so
// the new text of 4116 bytes needs two pages and cannot be written.
TEST_F(Create, AFullDiskDuringTheAppendLeavesNeitherLinesNorFiles) {
    std::string dir = kDisk + "ovql";
    // The schema file fills most of a page, so its new text needs two, which are not there once
    // the writers' lock file has the last one.
    std::string schema = "base shop\n\n# " + std::string(4000, 'x') + "\n";
    ASSERT_EQ(::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=16k"), 0) << std::strerror(errno);
    // The mount hides the schema file written by SetUp, so a new one is written on it and the
    // database is selected again to load that text.
    ovtest::WriteFile(SchemaPath(db_), schema);
    ovtest::WriteFile(dir + "/filler", std::string(8192, 'f'));
    ASSERT_EQ(ovql_select_db(h.get(), db_.c_str()), 0) << h->message;
    EXPECT_EQ(Query("CREATE TABLE t (k INT NOT NULL, v INT, PRIMARY KEY (k), KEY tv (v));"), 1011);
    // The error names shop.tmp: the new text goes to a second file first, which is why the schema
    // file can still be whole after the failure.
    EXPECT_NE(message_.find("shop.tmp"), std::string::npos) << message_;
    EXPECT_NE(message_.find(": No space left on device"), std::string::npos) << message_;
    EXPECT_FALSE(ovtest::Exists(dir + "/shop.tmp"));
    EXPECT_EQ(Schema(), schema);
    // The data and index files must be gone as well, otherwise the retry below would stop at a
    // file that already exists.
    EXPECT_EQ(Probe("t.data"), "none");
    EXPECT_EQ(Probe("tv.index"), "none");
    ASSERT_NE(h->catalog, nullptr);
    EXPECT_EQ(h->catalog->count, 0u);
    // Room again: the same statement succeeds.
    ASSERT_EQ(::unlink((dir + "/filler").c_str()), 0);
    EXPECT_EQ(Query("CREATE TABLE t (k INT NOT NULL, v INT, PRIMARY KEY (k), KEY tv (v));"), 0) << message_;
    EXPECT_NE(_ovql_FindPhysTable(h.get(), "t"), nullptr);
    ::umount(dir.c_str());
}

// The rows run in order on one database. The row with code 0 makes table t with index name_idx;
// the row after it needs that index to exist, and later ones use the name u.
TEST_F(Create, BadDefinitionsChangeNothing) {
    ASSERT_EQ(Query(kCustomers), 0) << message_;
    // Several rows sit just past a limit. CHAR(200) and CHAR(51) make a key of 251, over 250; in
    // index i, 200 + 40 is still short, but the appended INT key adds 11 and gives 251.
    // VARCHAR(32501) is one over 32500. The record length counts more than the declared widths,
    // since 20000 + 12740 is just 32740 and is still refused. Column names are compared without
    // case, so a and A collide.
    struct Case {
        char const* statement;
        int code;
        char const* message;
    } const cases[] = {
        {"CREATE TABLE t (c CHAR(300), PRIMARY KEY (c));", 1019, "invalid width 300 for column 'c'"},
        {"CREATE TABLE t (k INT, c TEXT, PRIMARY KEY (k, c));", 1012, "column t.c type not allowed in key"},
        {"CREATE TABLE t (k INT, c TEXT, PRIMARY KEY (k), KEY i (c));", 1012, "column t.c type not allowed in index i key"},
        {"CREATE TABLE t (k INT, c BLOB, PRIMARY KEY (k), FULLTEXT KEY i (c));", 1012,
         "column t.c type not allowed in index i key"},
        {"CREATE TABLE t (k INT, v VARCHAR, PRIMARY KEY (k));", 1019, "invalid width 0 for column 'v'"},
        {"CREATE TABLE t (k INT, v VARCHAR(32501), PRIMARY KEY (k));", 1019, "invalid width 32501 for column 'v'"},
        {"CREATE TABLE t (k INT, v TINYINT(5), PRIMARY KEY (k));", 1019, "invalid width 5 for column 'v'"},
        {"CREATE TABLE t (k INT(12), PRIMARY KEY (k));", 1019, "invalid width 12 for column 'k'"},
        {"CREATE TABLE t (k SMALLINT(7), PRIMARY KEY (k));", 1019, "invalid width 7 for column 'k'"},
        {"CREATE TABLE t (k MEDIUMINT(9), PRIMARY KEY (k));", 1019, "invalid width 9 for column 'k'"},
        {"CREATE TABLE t (k INT, y YEAR(2), PRIMARY KEY (k));", 1019, "invalid width 2 for column 'y'"},
        {"CREATE TABLE t (k INT, d DECIMAL(0), PRIMARY KEY (k));", 1019, "invalid width 0 for column 'd'"},
        {"CREATE TABLE t (k INT, x TEXT(40000), PRIMARY KEY (k));", 1019, "invalid width 40000 for column 'x'"},
        {"CREATE TABLE a.b (k INT, PRIMARY KEY (k));", 1019,
         "invalid character '.' in table, index or column name 'a.b'"},
        {"CREATE TABLE t (a@b INT, PRIMARY KEY (a@b));", 1019,
         "invalid character '@' in table, index or column name 'a@b'"},
        {"CREATE TABLE t (k INT, v INT, PRIMARY KEY (k), KEY `i$` (v));", 1019,
         "invalid character '$' in table, index or column name 'i$'"},
        {"CREATE TABLE t (k INT, `v`.`w` INT, PRIMARY KEY (k));", 1019,
         "invalid character '`' in table, index or column name 'v`.`w'"},
        // The tokenizer refuses a back-quoted name holding a point.
        {"CREATE TABLE `a.b` (k INT, PRIMARY KEY (k));", 1000, "Syntax error `a.b` (k INT, PRIMARY KEY (k));"},
        {"CREATE TABLE t (`a b` INT, PRIMARY KEY (`a b`));", 1019,
         "invalid character ' ' in table, index or column name 'a b'"},
        {"CREATE TABLE t (`key` INT, PRIMARY KEY (`key`));", 1019, "column name key is reserved in table t"},
        {"CREATE TABLE t (k INT, c CHAR(2) DEFAULT 'a\nb', PRIMARY KEY (k));", 1000,
         "Syntax error 'a\nb', PRIMARY KEY (k));"},
        {"CREATE TABLE t (k INT, c CHAR(2) DEFAULT 'a\tb', PRIMARY KEY (k));", 1000,
         "Syntax error 'a\tb', PRIMARY KEY (k));"},
        {"CREATE TABLE t (k INT, v INT AUTO_INCREMENT, PRIMARY KEY (k));", 1019,
         "auto increment column v must be the only key column of table t"},
        {"CREATE TABLE t (k INT AUTO_INCREMENT, j INT, PRIMARY KEY (k, j));", 1019,
         "auto increment column k must be the only key column of table t"},
        {"CREATE TABLE t (k CHAR(200), j CHAR(51), PRIMARY KEY (k, j));", 1012, "key length > 250 for table t"},
        {"CREATE TABLE t (k INT, a CHAR(200), b CHAR(40), PRIMARY KEY (k), KEY i (a, b));", 1012,
         "key length > 250 for index i"},
        {"CREATE TABLE t (k INT, a VARCHAR(20000), b VARCHAR(12740), PRIMARY KEY (k));", 1012, "record length > 32767 for table t"},
        {"CREATE TABLE t (k INT, v INT);", 1019, "no primary key defined for table t"},
        {"CREATE TABLE t (k INT, PRIMARY KEY (k), PRIMARY KEY (k));", 1000,
         "Syntax error table t can't have several primary index"},
        {"CREATE TABLE t (a INT, PRIMARY KEY (a), UNIQUE KEY u (a));", 1019,
         "index u of table t duplicates index primary key"},
        {"CREATE TABLE t (a INT, b INT, PRIMARY KEY (a), KEY x (b), UNIQUE KEY y (b));", 1019,
         "index y of table t duplicates index x"},
        {"CREATE TABLE t (a INT, PRIMARY KEY (a), KEY x (zz));", 1019, "unknown column zz in index x"},
        {"CREATE TABLE t (a INT, b INT, PRIMARY KEY (a), KEY x (b, b));", 1019, "column b already defined in index x"},
        {"CREATE TABLE t (a INT, A CHAR(2), PRIMARY KEY (a));", 1018, "duplicated column A in table t"},
        {"CREATE TABLE t (a INT, b INT, PRIMARY KEY (a), KEY name_idx (b));", 0, ""},
        {"CREATE TABLE t2 (a INT, b INT, PRIMARY KEY (a), KEY name_idx (b));", 1019,
         "index name_idx of t2 already exists for table t"},
        {"CREATE TABLE u (a INT, d DATETIME(3) DEFAULT CURRENT_TIMESTAMP, PRIMARY KEY (a));", 1000,
         "Syntax error CURRENT_TIMESTAMP, PRIMARY KEY (a));"},
        {"CREATE TABLE u (a INT, d TIMESTAMP COMMENT 'x', PRIMARY KEY (a));", 1000,
         "Syntax error COMMENT 'x', PRIMARY KEY (a));"},
        {"CREATE TABLE u (a INT, c CHAR(3) AUTO_INCREMENT, PRIMARY KEY (a));", 1000,
         "Syntax error AUTO_INCREMENT, PRIMARY KEY (a));"},
        {"CREATE TABLE u (a INT BINARY, PRIMARY KEY (a));", 1000, "Syntax error BINARY, PRIMARY KEY (a));"},
        {"CREATE TABLE u (a INT, c INT, PRIMARY KEY (a), CONSTRAINT f FOREIGN KEY (c) REFERENCES customers (cid), "
         "d INT);",
         1000, "Syntax error d INT);"},
        {"CREATE TABLE u (a INT, c INT, e INT, PRIMARY KEY (a), CONSTRAINT fk FOREIGN KEY (c, e) REFERENCES "
         "customers (cid));",
         1019, "REFERENCES must count as much columns (1) as FOREIGN KEY fk (2)"},
        {"CREATE TABLE u (a INT, c INT, PRIMARY KEY (a), CONSTRAINT fk FOREIGN KEY (c) REFERENCES nobody (cid));", 1019,
         "table nobody unknown in FOREIGN KEY REFERENCES"},
        {"CREATE TABLE u (a INT, c INT, PRIMARY KEY (a), CONSTRAINT fk FOREIGN KEY (c) REFERENCES customers (zz));",
         1019, "column zz in index fk doesn't belong to table customers"},
        {"CREATE TABLE u (a INT, c CHAR(20), PRIMARY KEY (a), CONSTRAINT fk FOREIGN KEY (c) REFERENCES customers "
         "(name));",
         1019, "column customers.name in foreign constraint fk on table u is not a key column of customers"},
        {"CREATE TABLE u (a INT, c INT, PRIMARY KEY (a), FOREIGN KEY (c) REFERENCES customers (cid));", 1000,
         "Syntax error FOREIGN KEY (c) REFERENCES customers (cid));"},
        {"CREATE TABLE u (a INT, c INT, PRIMARY KEY (a), CONSTRAINT fk FOREIGN KEY (c));", 1000, "Syntax error );"},
        {"CREATE TABLE u (a INT, PRIMARY KEY (a)) ENGINE=x;", 1000, "Syntax error ENGINE=x;"},
        {"CREATE TABLE u (a INT, PRIMARY KEY (a)) more;", 1000, "Syntax error more;"},
        {"CREATE TABLE u (a FANCY, PRIMARY KEY (a));", 1000, "Syntax error FANCY, PRIMARY KEY (a));"},
        {"CREATE TABLE u (a DATE(3), PRIMARY KEY (a));", 1000, "Syntax error (3), PRIMARY KEY (a));"},
        {"CREATE TABLE u a INT;", 1000, "Syntax error a INT;"},
    };
    bool made_t = false;
    for (Case const& c : cases) {
        // Both copies are taken anew for each row, because the successful row changes the schema
        // and the catalogue for those after it.
        std::string before = Schema();
        std::string catalog = Catalog();
        EXPECT_EQ(Query(c.statement), c.code) << c.statement << ": " << message_;
        // The successful row expects an empty message, so a message from an earlier refusal must
        // not linger in the handle.
        EXPECT_EQ(message_, c.message) << c.statement;
        if (c.code != 0) {
            EXPECT_EQ(Schema(), before) << c.statement;
            EXPECT_EQ(Catalog(), catalog) << c.statement;
            // File names that refused rows could have made. A file left behind would also make a
            // later row fail for the wrong reason.
            for (char const* name : {"u.data", "i.index", "x.index", "u.index", "t2.data"})
                EXPECT_EQ(Probe(name), "none") << c.statement << " left " << name;
            // Once a row has made t, its data file is there by right and can no longer be probed
            // for.
            if (!made_t) {
                EXPECT_EQ(Probe("t.data"), "none") << c.statement;
            }
        }
        made_t = made_t || c.code == 0;
    }
}

// SetUp has already selected shop, so the handle is closed and set up again to get one without a
// catalogue. TearDown can then close it as usual.
TEST_F(Create, WithoutAnActiveDatabase) {
    ovql_close(h.get());
    ASSERT_EQ(ovql_init(h.get()), h.get());
    EXPECT_EQ(Query("CREATE TABLE t (k INT, PRIMARY KEY (k));"), 1012);
    EXPECT_EQ(message_, "no active database");
}

// The last argument tells whether the default was a quoted string: with true it is written in
// quotes, with inner quotes doubled, so it's becomes 'it''s'; with false it is written as a bare
// word.
TEST(SchemaField, DefaultsAndCommentsKeepTheirFields) {
    CreateField f{};
    char name[] = "c";
    char def[] = "it's";
    // Empty texts, not null pointers, stand for a default or a comment that was not given.
    char empty[] = "";
    // The quotes are part of the comment's text and are written as they stand.
    char comment[] = "'note'";
    f.name = name;
    f.def = def;
    f.comment = empty;
    f.type = OVQL_TYPE_STRING;
    f.width = 4;
    std::string out;
    PrintSchemaField(out, "data", f, true);
    EXPECT_EQ(out, "data\tc\t\t\t\t\tCHAR(4)\tNULL\t\t'it''s'\t\n");
    // An empty default before a comment is written NULL: runs of TABs are one separator.
    f.type = OVQL_TYPE_LONG;
    f.width = 11;
    f.def = empty;
    f.comment = comment;
    f.notnull = 1;
    out.clear();
    PrintSchemaField(out, "key", f, false);
    EXPECT_EQ(out, "key\tc\t\t\t\t\tINTEGER(11)\tNOT NULL\tNULL\t'note'\n");
    // A NULL default in any case is the loader's NULL; the string 'null' stays a string.
    char lower[] = "null";
    f.type = OVQL_TYPE_STRING;
    f.width = 4;
    f.def = lower;
    f.comment = empty;
    out.clear();
    PrintSchemaField(out, "data", f, false);
    EXPECT_EQ(out, "data\tc\t\t\t\t\tCHAR(4)\tNOT NULL\tNULL\t\n");
    // Same field, other flag: the word null in quotes is a text of four letters and must not turn
    // into the NULL default.
    out.clear();
    PrintSchemaField(out, "data", f, true);
    EXPECT_EQ(out, "data\tc\t\t\t\t\tCHAR(4)\tNOT NULL\t'null'\t\n");
}

}  // namespace
