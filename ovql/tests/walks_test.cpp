// A SELECT that reads through an index meets what writers leave between their steps: an entry
// whose record another process has deleted since (a deletion removes the record, then its
// entries; a reader may hold the entry already), and a record under two entries (a rewrite that
// moves it along the index writes its new entry before its old one goes). The first names no row
// and the rows after it still come; the second record comes once. Both table kinds: a direct table
// (records by number) and a keyed one. A plain scan of a sparse direct table passes over its
// holes.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/keyed.h"
#include "core/stdio.h"
#include "ovql/catalog.h"
#include "ovql/engine.h"
#include "ovql/tests/support/database.h"
#include "ovql/tests/support/engine.h"
#include "ovql/tests/support/system.h"
#include "ovql/tests/support/tablefile.h"

using namespace ovqltest;

namespace {

using Rows = std::vector<std::string>;

Rows Trimmed(Rows rows) {
    for (std::string& r : rows) std::erase(r, ' ');
    return rows;
}

class Walks : public DatabaseTest {
protected:
    Walks() : DatabaseTest("walks") {}
};

TEST_F(Walks, AnOrderedSelectThroughAnIndexPassesOverAGoneRecordAndListsAMovedOneOnce) {
    struct Case {
        char const* what;
        char const* create;
        char const* keys[5];
        bool direct;
    } const cases[] = {
        {"direct", "CREATE TABLE u (id INT NOT NULL, name CHAR(8), PRIMARY KEY (id), INDEX uname (name));",
         {"1", "2", "3", "4", "5"}, true},
        {"keyed", "CREATE TABLE u (id CHAR(4) NOT NULL, name CHAR(8), PRIMARY KEY (id), INDEX uname (name));",
         {"'1'", "'2'", "'3'", "'4'", "'5'"}, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Q(c.create), 0) << message_;
        char const* names[] = {"b", "d", "f", "h", "j"};
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(Q(std::string("INSERT INTO u VALUES (") + c.keys[i] + ", '" + names[i] + "');"), 0) << message_;
        PhysTable* u = _ovql_FindPhysTable(h.get(), "u");
        PhysIndex* x = _ovql_FindPhysIndex(h.get(), "uname");
        ASSERT_TRUE(u && x);
        std::string table = u->file, index = x->file;

        // Record 3 moved from f to z, its entry under f not yet gone: the entry under z copied
        // back under f.
        ASSERT_EQ(Q("UPDATE u SET name = 'z' WHERE id = " + std::string(c.keys[2]) + ";"), 0) << message_;
        std::string zkey, item;
        for (auto const& [key, bytes] : Records(index.c_str(), false))
            if (key[0] == 'z') zkey = key, item = bytes;
        ASSERT_FALSE(zkey.empty());
        ovrin::OVFILE* f = ovrin::c_fopen(index.c_str(), "i+");
        ASSERT_NE(f, nullptr);
        std::string fkey = "f" + zkey.substr(1);
        ASSERT_GT(ovrin::writek(f, fkey.c_str(), item.data()), 0);
        ovrin::fclose(f);

        // Record 2 deleted, its entry under d not yet.
        f = ovrin::c_fopen(table.c_str(), c.direct ? "d+" : "i+");
        ASSERT_NE(f, nullptr);
        int two = 2;
        ASSERT_GT(c.direct ? ovrin::ldeletek(f, &two) : ovrin::deletek(f, "2   "), 0);
        ovrin::fclose(f);
        ASSERT_EQ(Records(table.c_str(), c.direct).size(), 4u);

        // The moved record comes where its first entry stands, with what it holds now.
        EXPECT_EQ(Trimmed(SelectRows(h.get(), "SELECT id, name FROM u ORDER BY name;")),
                  (Rows{"1|b", "3|z", "4|h", "5|j"}));
        EXPECT_EQ(Trimmed(SelectRows(h.get(), "SELECT id, name FROM u ORDER BY name LIMIT 2;")), (Rows{"1|b", "3|z"}));
        ASSERT_EQ(Q("DROP TABLE u;"), 0) << message_;
    }
}


// A walk over many records of a direct table: the records met at first entries and met again under
// later ones, among numbers close together and one far from them, each come once.
TEST_F(Walks, ManyRecordsOfADirectTableComeOnceEach) {
    ASSERT_EQ(Q("CREATE TABLE u (id INT NOT NULL, name CHAR(8), PRIMARY KEY (id), INDEX uname (name));"), 0)
        << message_;
    std::string values;
    for (int i = 1; i <= 300; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "n%03d", i);
        values += (i > 1 ? ", (" : "(") + std::to_string(i) + ", '" + name + "')";
    }
    ASSERT_EQ(Q("INSERT INTO u VALUES " + values + ", (100000, 'p');"), 0) << message_;
    PhysIndex* x = _ovql_FindPhysIndex(h.get(), "uname");
    ASSERT_NE(x, nullptr);
    std::string index = x->file;
    // Records 10 and 100000 under a second entry each, after every other entry.
    std::vector<std::pair<std::string, std::string>> again;
    for (auto const& [key, bytes] : Records(index.c_str(), false)) {
        if (key.rfind("n010", 0) == 0) again.emplace_back("y" + key.substr(1), bytes);
        if (key[0] == 'p') again.emplace_back("z" + key.substr(1), bytes);
    }
    ASSERT_EQ(again.size(), 2u);
    ovrin::OVFILE* f = ovrin::c_fopen(index.c_str(), "i+");
    ASSERT_NE(f, nullptr);
    for (auto& [key, bytes] : again) ASSERT_GT(ovrin::writek(f, key.c_str(), bytes.data()), 0);
    ovrin::fclose(f);

    Rows rows = Trimmed(SelectRows(h.get(), "SELECT id FROM u ORDER BY name;"));
    ASSERT_EQ(rows.size(), 301u);
    for (int i = 1; i <= 300; ++i) EXPECT_EQ(rows[size_t(i - 1)], std::to_string(i));
    EXPECT_EQ(rows[300], "100000");
}

// A plain SELECT of a direct table holding a few rows at high keys reads the rows it holds, not
// every record number below them, and fills none of the file's holes (the sandbox's drive is a
// tmpfs, which gives a page to every hole read through a mapping). A 32-byte record never starts
// on a page's first byte, so a read that filled the hole after one stretch of data went on to
// the next, and with a row near the last record number the SELECT did not end.
TEST_F(Walks, APlainSelectOfASparseDirectTableReadsTheRowsItHoldsAndFillsNoHole) {
    ASSERT_EQ(Q("CREATE TABLE t1 (k INT NOT NULL, s CHAR(27), PRIMARY KEY (k));"), 0) << message_;
    PhysTable* t = _ovql_FindPhysTable(h.get(), "t1");
    ASSERT_NE(t, nullptr);
    std::string const data = kDisk + t->file + ".dir";
    auto blocks = [&] {
        struct stat st {};
        return ::stat(data.c_str(), &st) == 0 ? st.st_blocks : blkcnt_t(-1);
    };
    Rows want;
    // The far row comes only once the near one is read without filling a hole.
    for (char const* key : {"10000000", "2147483646"}) {
        SCOPED_TRACE(key);
        ASSERT_EQ(Q(std::string("INSERT INTO t1 (k) VALUES (") + key + ");"), 0) << message_;
        want.push_back(key);
        blkcnt_t const written = blocks();
        EXPECT_EQ(Trimmed(SelectRows(h.get(), "SELECT k FROM t1;")), want);
        ASSERT_EQ(blocks(), written);
        Rows backward(want.rbegin(), want.rend());
        EXPECT_EQ(Trimmed(SelectRows(h.get(), "SELECT k FROM t1 ORDER BY k DESC;")), backward);
        ASSERT_EQ(blocks(), written);
    }
}

}  // namespace
