// Files that a killed CREATE TABLE or DROP TABLE leaves without a schema entry: a later CREATE
// TABLE of that name names the file in its way and says that it may be removed, and works once
// it is gone.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/filemngr.h"
#include "ovql/engine.h"
#include "ovql/tests/support/database.h"
#include "ovql/tests/support/engine.h"
#include "ovql/tests/support/schema.h"
#include "ovql/tests/support/system.h"
#include "tests/support/sandbox.h"

using namespace ovqltest;

namespace {

char const kKeyed[] = "CREATE TABLE kept (code CHAR(6) NOT NULL, qty INT, PRIMARY KEY (code), INDEX kqty (qty));";
char const kDirect[] = "CREATE TABLE numbered (id INT NOT NULL, qty INT, PRIMARY KEY (id));";

class Leftover : public DatabaseTest {
protected:
    Leftover() : DatabaseTest("left") {}
    // Made, then its schema entry taken away as a kill after the files were made (or after the
    // schema lost the table) leaves it.
    void Orphan(char const* create) {
        std::string before = ovtest::ReadFile(SchemaPath("left"));
        ASSERT_EQ(Q(create), 0) << message_;
        ovtest::WriteFile(SchemaPath("left"), before);
        ASSERT_EQ(ovql_select_db(h.get(), "left"), 0) << h->message;
    }
    // The Linux files of the drive whose names start with prefix.
    std::vector<std::string> Files(std::string const& prefix) {
        std::vector<std::string> out;
        if (DIR* d = ::opendir(kDisk.c_str())) {
            while (dirent* e = ::readdir(d))
                if (std::string(e->d_name).rfind(prefix, 0) == 0) out.push_back(e->d_name);
            ::closedir(d);
        }
        return out;
    }
    void Remove(std::string const& prefix, std::string const& ending = "") {
        for (std::string const& f : Files(prefix)) {
            if (f.size() < ending.size() || f.compare(f.size() - ending.size(), ending.size(), ending) != 0) continue;
            ASSERT_EQ(::unlink((kDisk + f).c_str()), 0) << f;
        }
    }
};

std::string InTheWay(std::string const& file) {
    return "file " + file +
           " already exists and no table of database left uses it: if an interrupted CREATE or DROP TABLE left it, "
           "it may be removed";
}

TEST_F(Leftover, ACreateOverLeftFilesNamesThemAndWorksOnceTheyAreGone) {
    struct Case {
        char const* what;
        char const* create;
        char const* away;    // the files of the table taken away whole, or ""
        char const* half;    // the files of which one of the pair is taken away, or ""
        char const* ending;  // that one's ending
        char const* named;   // the file the refusal names
    } const cases[] = {
        {"keyed table and its index", kKeyed, "", "", "", "kqty.index"},
        {"index alone", kKeyed, "kept.", "", "", "kqty.index"},
        {"half an index", kKeyed, "kept.", "kqty.", ".idx", "kqty.index"},
        {"half a keyed table", kKeyed, "kqty.", "kept.", ".dat", "kept.data"},
        {"direct table", kDirect, "", "", "", "numbered.data"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Orphan(c.create);
        if (*c.away) Remove(c.away);
        if (*c.half) Remove(c.half, c.ending);
        EXPECT_EQ(Q(c.create), 1019);
        EXPECT_EQ(message_, InTheWay(c.named));
        EXPECT_EQ(ovtest::ReadFile(SchemaPath("left")), "base left\n\n");
        // What the refusals name goes: the table is made.
        for (char const* prefix : {"kept.", "kqty.", "numbered."}) Remove(prefix);
        ASSERT_EQ(Q(c.create), 0) << message_;
        std::string table = std::string(c.create).substr(13, std::string(c.create).find(' ', 13) - 13);
        ASSERT_EQ(Q("INSERT INTO " + table + " VALUES (" + (c.create == kKeyed ? "'a1'" : "1") + ", 5);"), 0) << message_;
        EXPECT_EQ(SelectRows(h.get(), "SELECT qty FROM " + table + ";"), std::vector<std::string>{"5"});
        ASSERT_EQ(Q("DROP TABLE " + table + ";"), 0) << message_;
        for (char const* prefix : {"kept.", "kqty.", "numbered."}) EXPECT_TRUE(Files(prefix).empty()) << prefix;
    }
}

// A table file that cannot be used for a reason of the system's own names the file and the
// reason, never an unknown error.
TEST_F(Leftover, ADamagedTableFileIsNamedWithItsReason) {
    ASSERT_EQ(Q(kKeyed), 0) << message_;
    ASSERT_EQ(Q("INSERT INTO kept VALUES ('a1', 5);"), 0) << message_;
    for (std::string const& f : Files("kept.")) {
        if (f.size() > 4 && f.compare(f.size() - 4, 4, ".dat") == 0) {
            ASSERT_EQ(::truncate((kDisk + f).c_str(), 0), 0);
        }
    }
    EXPECT_EQ(Q("SELECT qty FROM kept;"), 1011);
    EXPECT_EQ(message_.rfind("file kept.data: Corrupted file", 0), 0u) << message_;
    EXPECT_EQ(message_.find("Unknown error"), std::string::npos) << message_;
}

// Every database keeps its files on the one drive: a table or index file of another database is
// in use there, and the refusal says whose it is instead of offering it for removal.
TEST_F(Leftover, AFileAnotherDatabaseUsesIsNamedAsItsAndNeverOfferedForRemoval) {
    ovtest::WriteFile(SchemaPath("shop"), "base shop\n\n");
    ASSERT_EQ(ovql_select_db(h.get(), "shop"), 0) << h->message;
    ASSERT_EQ(Q(kKeyed), 0) << message_;
    ASSERT_EQ(Q("INSERT INTO kept VALUES ('a1', 5);"), 0) << message_;
    ASSERT_EQ(ovql_select_db(h.get(), "left"), 0) << h->message;
    EXPECT_EQ(Q(kKeyed), 1019);
    EXPECT_EQ(message_, "file kqty.index already exists: database shop uses it");
    EXPECT_EQ(Q("CREATE TABLE kept (id INT NOT NULL, PRIMARY KEY (id));"), 1019);
    EXPECT_EQ(message_, "file kept.data already exists: database shop uses it");
    EXPECT_EQ(ovtest::ReadFile(SchemaPath("left")), "base left\n\n");
    ASSERT_EQ(ovql_select_db(h.get(), "shop"), 0) << h->message;
    EXPECT_EQ(SelectRows(h.get(), "SELECT qty FROM kept;"), std::vector<std::string>{"5"});
}

}  // namespace
