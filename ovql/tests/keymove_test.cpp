// A parent's key change that its own checks refuse: the children it would carry along stay where
// they are, for a parent in a direct file (an INT key) and in a keyed one (a CHAR key), whether the
// primary key, a unique index or the parent's own foreign key refuses the change.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/filemngr.h"
#include "ovql/catalog.h"
#include "ovql/engine.h"
#include "ovql/tests/support/database.h"
#include "ovql/tests/support/engine.h"
#include "ovql/tests/support/schema.h"
#include "ovql/tests/support/system.h"
#include "ovql/tests/support/tablefile.h"
#include "tests/support/sandbox.h"

using namespace ovqltest;

namespace {

using Rows = std::vector<std::string>;

// The same three tables twice: top is the parent of par by par's whole key, par the parent of chl
// (CASCADE both ways). d* keep par in a direct file, k* in a keyed one.
std::vector<std::string> Tables(char const* p, char const* type) {
    std::string t = type;
    std::string P = p;
    return {
        "CREATE TABLE " + P + "top (id " + t + " NOT NULL, note CHAR(4), PRIMARY KEY (id));",
        "CREATE TABLE " + P + "par (id " + t + " NOT NULL, code CHAR(8) NOT NULL, PRIMARY KEY (id), UNIQUE INDEX " + P +
            "ucode (code), CONSTRAINT " + P + "fk_pt FOREIGN KEY (id) REFERENCES " + P + "top (id));",
        "CREATE TABLE " + P + "chl (pid " + t + " NOT NULL, n INT NOT NULL, v INT NOT NULL, PRIMARY KEY (pid, n), INDEX " +
            P + "iv (v), CONSTRAINT " + P + "fk_cp FOREIGN KEY (pid) REFERENCES " + P +
            "par (id) ON DELETE CASCADE ON UPDATE CASCADE);",
    };
}

class KeyMove : public DatabaseTest {
protected:
    KeyMove() : DatabaseTest("moves") {}
    void SetUp() override {
        DatabaseTest::SetUp();
        if (HasFatalFailure()) return;
        for (auto [prefix, type] : {std::pair{"d", "INT"}, {"k", "CHAR(4)"}})
            for (std::string const& t : Tables(prefix, type)) ASSERT_EQ(Q(t), 0) << t << message_;
        ovrin::FileMngr->iLockTimeout = 0;
    }
    Rows Select(std::string const& text) { return SelectRows(h.get(), text); }
    Rows Keys(std::string const& file) {
        Rows out;
        for (auto const& [key, record] : Records(file.c_str(), false)) out.push_back(key);
        return out;
    }
};

struct Case {
    char const* what;
    char const* set;  // the SET list that moves parent 1
    int code;
    char const* direct;  // the message heads, each key as its table or index holds it
    char const* keyed;
};

// A row's cells without the blanks that key columns keep.
Rows Trimmed(Rows rows) {
    for (std::string& r : rows) std::erase(r, ' ');
    return rows;
}

TEST_F(KeyMove, ARefusedKeyChangeLeavesTheChildrenWhereTheyWere) {
    Case const cases[] = {
        {"primary key", "id = 2", 1025, "key '          2' already exists in index dpar",
         "key '2   ' already exists in index kpar"},
        {"unique index", "id = 3, code = 'two'", 1025, "key 'two     ' already exists in index ducode",
         "key 'two     ' already exists in index kucode"},
        {"foreign key", "id = 4", 1024, "record '          4' not found in table dtop, foreign key constraint dfk_pt failed",
         "record '4   ' not found in table ktop, foreign key constraint kfk_pt failed"},
    };
    for (char const* p : {"d", "k"}) {
        std::string P = p;
        bool direct = P == "d";
        for (Case const& c : cases) {
            SCOPED_TRACE(P + " " + c.what);
            ASSERT_EQ(Q("DELETE FROM " + P + "chl;"), 0) << message_;
            ASSERT_EQ(Q("DELETE FROM " + P + "par;"), 0) << message_;
            ASSERT_EQ(Q("DELETE FROM " + P + "top;"), 0) << message_;
            ASSERT_EQ(Q(direct ? "INSERT INTO dtop (id, note) VALUES (1, 'a'), (2, 'b'), (3, 'c');"
                               : "INSERT INTO ktop (id, note) VALUES ('1', 'a'), ('2', 'b'), ('3', 'c');"),
                      0)
                << message_;
            ASSERT_EQ(Q(direct ? "INSERT INTO dpar (id, code) VALUES (1, 'one'), (2, 'two');"
                               : "INSERT INTO kpar (id, code) VALUES ('1', 'one'), ('2', 'two');"),
                      0)
                << message_;
            ASSERT_EQ(Q(direct ? "INSERT INTO dchl (pid, n, v) VALUES (1, 1, 10), (1, 2, 20), (2, 5, 50);"
                               : "INSERT INTO kchl (pid, n, v) VALUES ('1', 1, 10), ('1', 2, 20), ('2', 5, 50);"),
                      0)
                << message_;
            Rows parents = Select("SELECT id, code FROM " + P + "par;");
            Rows children = Select("SELECT pid, n, v FROM " + P + "chl;");
            Rows fk = Keys(P + "fk_cp.index");
            Rows iv = Keys(P + "iv.index");
            std::string set = c.set;
            if (!direct)
                for (char const* n : {"2", "3", "4"}) {
                    size_t at = set.find(std::string("id = ") + n);
                    if (at != std::string::npos) set.replace(at, 6, std::string("id = '") + n + "'");
                }
            EXPECT_EQ(Q("UPDATE " + P + "par SET " + set + " WHERE id = " + (direct ? "1" : "'1'") + ";"), c.code);
            EXPECT_EQ(message_, direct ? c.direct : c.keyed);
            EXPECT_EQ(Select("SELECT id, code FROM " + P + "par;"), parents);
            EXPECT_EQ(Select("SELECT pid, n, v FROM " + P + "chl;"), children);
            EXPECT_EQ(Keys(P + "fk_cp.index"), fk);
            EXPECT_EQ(Keys(P + "iv.index"), iv);
        }
        // Allowed, the same change carries the children.
        std::string three = direct ? "3" : "'3'";
        ASSERT_EQ(Q("UPDATE " + P + "par SET id = " + three + " WHERE id = " + (direct ? "1" : "'1'") + ";"), 0)
            << message_;
        EXPECT_EQ(Trimmed(Select("SELECT pid, n, v FROM " + P + "chl;")), (Rows{"2|5|50", "3|1|10", "3|2|20"}));
    }
}

}  // namespace

namespace {

// INSERT ... ON DUPLICATE KEY UPDATE of an existing parent, after an earlier statement of the
// handle worked on another parent's child: no child of the rewritten parent has been read, and
// the one the earlier statement left in the cells is no child of it. Every child stays as it was.
TEST_F(KeyMove, AnUpdateListMeetingAParentLeavesOtherParentsChildrenAlone) {
    for (char const* p : {"d", "k"}) {
        SCOPED_TRACE(p);
        std::string P = p;
        ASSERT_EQ(Q("INSERT INTO " + P + "top (id, note) VALUES (1, 'a'), (2, 'b');"), 0) << message_;
        ASSERT_EQ(Q("INSERT INTO " + P + "par (id, code) VALUES (1, 'c1'), (2, 'c2');"), 0) << message_;
        ASSERT_EQ(Q("INSERT INTO " + P + "chl (pid, n, v) VALUES (1, 1, 5), (1, 2, 6);"), 0) << message_;
        ASSERT_EQ(Q("UPDATE " + P + "chl SET v = 7 WHERE pid = 1 AND n = 1;"), 0) << message_;
        ASSERT_EQ(Q("INSERT INTO " + P + "par (id, code) VALUES (2, 'x') ON DUPLICATE KEY UPDATE code = 'c9';"), 0)
            << message_;
        Rows children = Select("SELECT pid, n, v FROM " + P + "chl;");
        for (std::string& r : children) std::erase(r, ' ');
        EXPECT_EQ(children, (Rows{"1|1|7", "1|2|6"}));
        Rows parents = Select("SELECT id, code FROM " + P + "par;");
        for (std::string& r : parents) std::erase(r, ' ');
        EXPECT_EQ(parents, (Rows{"1|c1", "2|c9"}));
    }
}

}  // namespace
