// Foreign keys and triggers end to end: parent checks of written records, the refusals and the
// CASCADE and SET NULL actions of DELETE, TRUNCATE and UPDATE, and the triggers they fire, all
// through ovql_query on real table and index files made by CREATE TABLE.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/filemngr.h"
#include "ovql/catalog.h"
#include "ovql/engine.h"
#include "ovql/indexes.h"
#include "ovql/integrity.h"
#include "ovql/tests/support/engine.h"
#include "ovql/tests/support/schema.h"
#include "ovql/tests/support/system.h"
#include "ovql/tests/support/tablefile.h"
#include "tests/support/sandbox.h"

using namespace ovqltest;

namespace {

using Rows = std::vector<std::string>;

// p is the parent of c (CASCADE both ways), n (SET NULL both ways, on a data column) and s
// (RESTRICT both ways); g is c's child (CASCADE). Every foreign key gets its index of the child's
// columns and key from CREATE TABLE. audit is written by triggers, its key numbering the order.
char const* const kTables[] = {
    "CREATE TABLE p (id CHAR(2) NOT NULL, name CHAR(30), PRIMARY KEY (id));",
    "CREATE TABLE c (cid INT NOT NULL, pid CHAR(2), v INT, PRIMARY KEY (cid),"
    " CONSTRAINT fk_c FOREIGN KEY (pid) REFERENCES p (id) ON DELETE CASCADE ON UPDATE CASCADE);",
    "CREATE TABLE n (nid INT NOT NULL, pid CHAR(2), note CHAR(8), PRIMARY KEY (nid),"
    " CONSTRAINT fk_n FOREIGN KEY (pid) REFERENCES p (id) ON DELETE SET NULL ON UPDATE SET NULL);",
    "CREATE TABLE s (sid INT NOT NULL, pid CHAR(2), PRIMARY KEY (sid),"
    " CONSTRAINT fk_s FOREIGN KEY (pid) REFERENCES p (id) ON DELETE RESTRICT ON UPDATE RESTRICT);",
    "CREATE TABLE g (gid INT NOT NULL, cref INT, PRIMARY KEY (gid),"
    " CONSTRAINT fk_g FOREIGN KEY (cref) REFERENCES c (cid) ON DELETE CASCADE ON UPDATE CASCADE);",
    "CREATE TABLE audit (id INT NOT NULL AUTO_INCREMENT, what CHAR(12), who VARCHAR(60), num INT, PRIMARY KEY (id));",
};

class Integrity : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::MakeDirs(kDisk + "ovql");
        ovtest::WriteFile(SchemaPath("fk"), "base fk\n\n");
        ASSERT_EQ(ovql_select_db(h.get(), "fk"), 0) << h->message;
        for (char const* t : kTables) ASSERT_EQ(Q(t), 0) << t << message_;
        ovrin::FileMngr->iLockTimeout = 0;
    }
    void TearDown() override {
        ovql_close(h.get());
        _ovql_SetSystemVar("FOREIGN_KEY_CHECKS", "1");
        if (std::system(("rm -rf " + kDisk + "* 2>/dev/null").c_str()) != 0) {
        }
    }
    int Q(std::string const& text) {
        int code = ovql_query(h.get(), text.c_str());
        message_ = code ? Head(h->message) : std::string();
        return code;
    }
    uint64_t Affected() { return ovql_affected_rows(h.get()); }
    Rows Select(std::string const& text) { return SelectRows(h.get(), text); }
    // The keys of an index file in order.
    Rows Keys(char const* file) {
        Rows out;
        for (auto const& [key, record] : Records(file, false)) out.push_back(key);
        return out;
    }
    // P1 with children c 1 and 2 (g 10, 11 under c 1), n 20, and P2 with c 3 and n 21.
    void Family() {
        ASSERT_EQ(Q("INSERT INTO p (id, name) VALUES ('P1', 'one'), ('P2', 'two');"), 0) << message_;
        ASSERT_EQ(Q("INSERT INTO c (cid, pid, v) VALUES (1, 'P1', 10), (2, 'P1', 20), (3, 'P2', 30);"), 0) << message_;
        ASSERT_EQ(Q("INSERT INTO g (gid, cref) VALUES (10, 1), (11, 1);"), 0) << message_;
        ASSERT_EQ(Q("INSERT INTO n (nid, pid, note) VALUES (20, 'P1', 'a'), (21, 'P2', 'b');"), 0) << message_;
    }
    // An AFTER DELETE trigger on each table that writes the deleted key into audit.
    void AuditDeletes() {
        for (auto [table, key] : {std::pair{"p", "id"}, {"c", "cid"}, {"g", "gid"}}) {
            std::string t = table;
            ASSERT_EQ(Q("CREATE TRIGGER del_" + t + " AFTER DELETE ON " + t +
                        " FOR EACH ROW INSERT INTO audit (what, who) VALUES ('" + t + "', old." + key + ");"),
                      0)
                << message_;
        }
    }

    // Adds a trigger line to the schema file as it is, behind the line that starts with after,
    // and loads the schema again.
    void AddTriggerLine(std::string const& after, std::string const& line) {
        std::string schema = ovtest::ReadFile(SchemaPath("fk"));
        size_t at = schema.find(after);
        ASSERT_NE(at, std::string::npos) << schema;
        schema.insert(schema.find('\n', at) + 1, line + "\n");
        ovtest::WriteFile(SchemaPath("fk"), schema);
        ASSERT_EQ(ovql_select_db(h.get(), "fk"), 0) << h->message;
    }
    Rows Audit() { return Select("SELECT what, who, num FROM audit;"); }

    Handle h;
    std::string message_;
};

// ---------------------------------------------------------------- parent checks

// A duplicate key is shown by the values of its columns, not by its padded key text.
TEST_F(Integrity, ADuplicateKeyIsShownByItsValues) {
    ASSERT_EQ(Q("CREATE TABLE two (k INT NOT NULL, n CHAR(4) NOT NULL, d DATE, PRIMARY KEY (k, n));"), 0) << message_;
    ASSERT_EQ(Q("INSERT INTO p (id) VALUES ('P1');"), 0) << message_;
    ASSERT_EQ(Q("INSERT INTO c (cid, pid) VALUES (1, 'P1');"), 0) << message_;
    ASSERT_EQ(Q("INSERT INTO two (k, n) VALUES (-7, 'ab');"), 0) << message_;
    struct Case {
        char const* statement;
        char const* message;
    } const cases[] = {
        {"INSERT INTO c (cid, pid) VALUES (1, 'P1');", "duplicate key |1|, stop inserting records into c"},
        {"INSERT INTO p (id) VALUES ('P1');", "duplicate key |P1|, stop inserting records into p"},
        {"INSERT INTO two (k, n) VALUES (-7, 'ab');", "duplicate key |-7, ab|, stop inserting records into two"},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(Q(c.statement), 1013) << c.statement;
        EXPECT_EQ(message_, c.message) << c.statement;
    }
}

TEST_F(Integrity, AWrittenChildMustFindItsParent) {
    ASSERT_EQ(Q("INSERT INTO p (id) VALUES ('P1');"), 0) << message_;
    struct Case {
        char const* statement;
        int code;
        char const* message;
    } const cases[] = {
        {"INSERT INTO c (cid, pid) VALUES (1, 'P1');", 0, ""},
        {"INSERT INTO c (cid, pid) VALUES (2, 'XX');", 1024,
         "record 'XX' not found in table p, foreign key constraint fk_c failed"},
        // A NULL foreign key names no parent and needs none.
        {"INSERT INTO c (cid) VALUES (3);", 0, ""},
        {"UPDATE c SET pid = 'XX' WHERE cid = 1;", 1024,
         "record 'XX' not found in table p, foreign key constraint fk_c failed"},
        {"REPLACE INTO c (cid, pid) VALUES (1, 'XX');", 1024,
         "record 'XX' not found in table p, foreign key constraint fk_c failed"},
        {"INSERT INTO g (gid, cref) VALUES (1, 7);", 1024,
         "record '          7' not found in table c, foreign key constraint fk_g failed"},
        {"INSERT INTO g (gid, cref) VALUES (1, 1);", 0, ""},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(Q(c.statement), c.code) << c.statement;
        EXPECT_EQ(message_, c.message) << c.statement;
    }
    EXPECT_EQ(Select("SELECT cid, pid FROM c;"), (Rows{"1|P1", "3|"}));
    EXPECT_EQ(Select("SELECT gid, cref FROM g;"), (Rows{"1|1"}));

    // Without the checks the orphan is written, and RESTRICT deletes the parent alone.
    _ovql_SetSystemVar("FOREIGN_KEY_CHECKS", "0");
    EXPECT_EQ(Q("INSERT INTO c (cid, pid) VALUES (2, 'XX');"), 0) << message_;
    EXPECT_EQ(Q("INSERT INTO s (sid, pid) VALUES (5, 'P1');"), 0) << message_;
    EXPECT_EQ(Q("DELETE FROM p WHERE id = 'P1';"), 0) << message_;
    EXPECT_EQ(Affected(), 1u);
    EXPECT_TRUE(Select("SELECT id FROM p;").empty());
    EXPECT_EQ(Select("SELECT cid, pid FROM c;"), (Rows{"1|P1", "2|XX", "3|"}));
    EXPECT_EQ(Select("SELECT sid, pid FROM s;"), (Rows{"5|P1"}));
}

// The index of a foreign key holds the child's key after its columns, so a child being added can
// meet no other child's entry there, and that index is not read; a unique index of data columns
// still is, and so is a rewrite of a stored child.
TEST_F(Integrity, AnAddedChildIsTestedOnlyAgainstIndexesThatCanHoldAnotherRecord) {
    ASSERT_EQ(Q("INSERT INTO p (id) VALUES ('P1'), ('P2');"), 0) << message_;
    ASSERT_EQ(Q("CREATE TABLE u (uid INT NOT NULL, code CHAR(4), pid CHAR(2), PRIMARY KEY (uid), UNIQUE KEY uc (code),"
                " CONSTRAINT fk_u FOREIGN KEY (pid) REFERENCES p (id) ON DELETE CASCADE ON UPDATE CASCADE);"),
              0)
        << message_;
    ASSERT_EQ(Q("INSERT INTO n (nid, pid, note) VALUES (20, 'P1', 'a');"), 0) << message_;
    struct Case {
        char const* statement;
        int code;
        char const* message;
        uint64_t reads;
    } const cases[] = {
        {"INSERT INTO c (cid, pid, v) VALUES (1, 'P1', 10), (2, 'P2', 20), (3, 'P1', 30);", 0, "", 0},
        {"INSERT INTO c (cid, pid) VALUES (4, 'XX');", 1024,
         "record 'XX' not found in table p, foreign key constraint fk_c failed", 0},
        {"UPDATE n SET note = 'b' WHERE nid = 20;", 0, "", 1},
        {"INSERT INTO u (uid, code, pid) VALUES (1, 'A', 'P1'), (2, 'B', 'P2');", 0, "", 2},
        {"INSERT INTO u (uid, code, pid) VALUES (3, 'A', 'P2');", 1025, "key 'A   ' already exists in index uc", 1},
        {"INSERT INTO u (uid, code, pid) VALUES (3, 'C', 'P2');", 0, "", 1},
    };
    for (Case const& c : cases) {
        _ovql_nIndexReads = 0;
        EXPECT_EQ(Q(c.statement), c.code) << c.statement;
        EXPECT_EQ(message_, c.message) << c.statement;
        EXPECT_EQ(_ovql_nIndexReads, c.reads) << c.statement;
    }
    EXPECT_EQ(Select("SELECT cid, pid, v FROM c;"), (Rows{"1|P1|10", "2|P2|20", "3|P1|30"}));
    EXPECT_EQ(Keys("fk_c.index"), (Rows{"P1          1", "P1          3", "P2          2"}));
    EXPECT_EQ(Select("SELECT uid, code, pid FROM u;"), (Rows{"1|A|P1", "2|B|P2", "3|C|P2"}));
    EXPECT_EQ(Keys("fk_u.index"), (Rows{"P1          1", "P2          2", "P2          3"}));
    EXPECT_EQ(Select("SELECT nid, pid, note FROM n;"), (Rows{"20|P1|b"}));
}

// ---------------------------------------------------------------- deletes

TEST_F(Integrity, CascadeDeletesChildrenBeforeTheirParentAndCountsThemAll) {
    Family();
    AuditDeletes();
    ASSERT_EQ(Q("DELETE FROM p WHERE id = 'P1';"), 0) << message_;
    // P1, its c 1 and 2, c 1's g 10 and 11, and n 20 cleared.
    EXPECT_EQ(Affected(), 6u);
    EXPECT_EQ(Select("SELECT id FROM p;"), (Rows{"P2"}));
    EXPECT_EQ(Select("SELECT cid, pid FROM c;"), (Rows{"3|P2"}));
    EXPECT_TRUE(Select("SELECT gid FROM g;").empty());
    EXPECT_EQ(Select("SELECT nid, pid, note FROM n;"), (Rows{"20||a", "21|P2|b"}));
    // The children's index entries went with them; n's entry moved to the blank key.
    EXPECT_EQ(Keys("fk_c.index"), (Rows{"P2          3"}));
    EXPECT_EQ(Keys("fk_n.index"), (Rows{"           20", "P2         21"}));
    EXPECT_TRUE(Keys("fk_g.index").empty());
    // The delete triggers of every record deleted, grandchildren first, the parent last. Their
    // references name columns of the statement's table: the children's give NULL.
    EXPECT_EQ(Select("SELECT what, who FROM audit;"), (Rows{"g|", "g|", "c|", "c|", "p|P1"}));
}

TEST_F(Integrity, SetNullRewritesEachChildOnce) {
    ASSERT_EQ(Q("INSERT INTO p (id) VALUES ('P1'), ('P2'), ('P3');"), 0) << message_;
    ASSERT_EQ(Q("INSERT INTO n (nid, pid, note) VALUES (1, 'P1', 'a'), (2, 'P1', 'b'), (3, 'P2', 'c');"), 0)
        << message_;
    ASSERT_EQ(Q("CREATE TRIGGER upd_n AFTER UPDATE ON n FOR EACH ROW INSERT INTO audit (what, who) VALUES "
                "('n', new.key);"),
              0)
        << message_;
    ASSERT_EQ(Q("DELETE FROM p WHERE id < 'P3';"), 0) << message_;
    EXPECT_EQ(Affected(), 5u);
    EXPECT_EQ(Select("SELECT id FROM p;"), (Rows{"P3"}));
    EXPECT_EQ(Select("SELECT nid, pid, note FROM n;"), (Rows{"1||a", "2||b", "3||c"}));
    // Each cleared child fired its update trigger; new.key is the deleted parent's key.
    EXPECT_EQ(Select("SELECT what, who FROM audit;"), (Rows{"n|P1", "n|P1", "n|P2"}));
    // The cleared children are no orphans: they can be written again, and a child is added
    // without a parent as they are.
    EXPECT_EQ(Q("UPDATE n SET note = 'z' WHERE nid = 1;"), 0) << message_;
    EXPECT_EQ(Q("INSERT INTO n (nid, note) VALUES (4, 'd');"), 0) << message_;
    EXPECT_EQ(Select("SELECT nid, pid, note FROM n;"), (Rows{"1||z", "2||b", "3||c", "4||d"}));
}

TEST_F(Integrity, RestrictRefusesBeforeAnyChange) {
    Family();
    ASSERT_EQ(Q("INSERT INTO s (sid, pid) VALUES (5, 'P1');"), 0) << message_;
    struct Case {
        char const* statement;
        int code;
        char const* message;
    } const cases[] = {
        {"DELETE FROM p WHERE id = 'P1';", 1021, "referential integrity check fk_s forbids deletion of 'P1' from table p"},
        {"DELETE FROM p;", 1021, "referential integrity check fk_s forbids deletion of 'P1' from table p"},
        {"TRUNCATE TABLE p;", 1031, "referential integrity check fk_s forbids truncation of table p"},
        // Its key: the children under ON UPDATE RESTRICT would lose their parent.
        {"UPDATE p SET id = 'P9' WHERE id = 'P1';", 1022,
         "referential integrity check fk_s forbids update of 'P1' from table p"},
        {"UPDATE p SET name = 'x', id = 'P9';", 1022, "referential integrity check fk_s forbids update of 'P1' from table p"},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(Q(c.statement), c.code) << c.statement;
        EXPECT_EQ(message_, c.message) << c.statement;
        EXPECT_EQ(Select("SELECT id, name FROM p;"), (Rows{"P1|one", "P2|two"})) << c.statement;
        EXPECT_EQ(Select("SELECT cid FROM c;"), (Rows{"1", "2", "3"})) << c.statement;
        EXPECT_EQ(Select("SELECT sid FROM s;"), (Rows{"5"})) << c.statement;
    }
    // P2 has no restricted child.
    EXPECT_EQ(Q("DELETE FROM p WHERE id = 'P2';"), 0) << message_;
    EXPECT_EQ(Affected(), 3u);
    EXPECT_EQ(Q("UPDATE s SET pid = 'P1' WHERE sid = 5;"), 0) << message_;
}

// ON UPDATE RESTRICT (and NO ACTION) keeps a parent's referenced key, not the rest of it: its
// other columns change while it has children, and so does a key set to the value it holds. A
// CASCADE child whose own key stays keeps its RESTRICT children too.
TEST_F(Integrity, RestrictRefusesOnlyAChangeOfTheReferencedKey) {
    Family();
    ASSERT_EQ(Q("CREATE TABLE r (rid INT NOT NULL, cref INT, PRIMARY KEY (rid), CONSTRAINT fk_r FOREIGN KEY (cref) "
                "REFERENCES c (cid) ON DELETE RESTRICT ON UPDATE NO ACTION);"),
              0)
        << message_;
    ASSERT_EQ(Q("INSERT INTO s (sid, pid) VALUES (5, 'P1');"), 0) << message_;
    ASSERT_EQ(Q("INSERT INTO r (rid, cref) VALUES (7, 3);"), 0) << message_;
    struct Case {
        char const* statement;
        int code;
        Rows parents;
    } const cases[] = {
        {"UPDATE p SET name = 'ONE' WHERE id = 'P1';", 0, {"P1|ONE", "P2|two"}},
        {"UPDATE p SET id = 'P1', name = 'uno' WHERE id = 'P1';", 0, {"P1|uno", "P2|two"}},
        {"UPDATE p SET name = 'all';", 0, {"P1|all", "P2|all"}},
        // P2's key moves to its CASCADE child c 3, whose key r refers to and which stays.
        {"UPDATE p SET id = 'P7' WHERE id = 'P2';", 0, {"P1|all", "P7|all"}},
        {"UPDATE p SET id = 'P9' WHERE id = 'P1';", 1022, {"P1|all", "P7|all"}},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(Q(c.statement), c.code) << c.statement << ": " << message_;
        EXPECT_EQ(Select("SELECT id, name FROM p;"), c.parents) << c.statement;
    }
    EXPECT_EQ(Select("SELECT cid, pid FROM c;"), (Rows{"1|P1", "2|P1", "3|P7"}));
    EXPECT_EQ(Select("SELECT sid, pid FROM s;"), (Rows{"5|P1"}));
    // The child itself: its data column changes, its key that r names does not.
    EXPECT_EQ(Q("UPDATE c SET v = 31 WHERE cid = 3;"), 0) << message_;
    EXPECT_EQ(Q("UPDATE c SET cid = 33 WHERE cid = 3;"), 1022);
    EXPECT_EQ(message_, "referential integrity check fk_r forbids update of '          3' from table c");
    EXPECT_EQ(Select("SELECT cid, pid, v FROM c WHERE cid = 3;"), (Rows{"          3|P7|31"}));
}

TEST_F(Integrity, TruncateEmptiesCascadeChildrenAndFiresNoTrigger) {
    Family();
    AuditDeletes();
    ASSERT_EQ(Q("DELETE FROM n;"), 0) << message_;
    ASSERT_EQ(Q("TRUNCATE TABLE p;"), 0) << message_;
    EXPECT_TRUE(Select("SELECT id FROM p;").empty());
    EXPECT_TRUE(Select("SELECT cid FROM c;").empty());
    EXPECT_TRUE(Select("SELECT gid FROM g;").empty());
    EXPECT_TRUE(Select("SELECT id FROM audit;").empty());
}

// A parent whose children come in several rows: a child refused in a later row refuses the
// statement before the parent or an earlier child is written.
TEST_F(Integrity, AChildRefusedInALaterRowLeavesTheParentAsItWas) {
    ASSERT_EQ(Q("CREATE TABLE i2 (sku CHAR(4) NOT NULL, PRIMARY KEY (sku));"), 0) << message_;
    ASSERT_EQ(Q("CREATE TABLE l2 (lid INT NOT NULL, pid CHAR(2), sku CHAR(4), PRIMARY KEY (lid), CONSTRAINT fl FOREIGN "
                "KEY (pid) REFERENCES p (id) ON DELETE CASCADE ON UPDATE CASCADE, CONSTRAINT fs FOREIGN KEY (sku) "
                "REFERENCES i2 (sku) ON DELETE SET NULL ON UPDATE CASCADE);"),
              0)
        << message_;
    ASSERT_EQ(Q("INSERT INTO p (id, name) VALUES ('P1', 'one');"), 0) << message_;
    ASSERT_EQ(Q("INSERT INTO i2 (sku) VALUES ('A');"), 0) << message_;
    ASSERT_EQ(Q("INSERT INTO l2 (lid, pid, sku) VALUES (1, 'P1', 'A');"), 0) << message_;
    // A line naming an item that is not there, written while the checks were off.
    _ovql_SetSystemVar("FOREIGN_KEY_CHECKS", "0");
    ASSERT_EQ(Q("INSERT INTO l2 (lid, pid, sku) VALUES (2, 'P1', 'Z');"), 0) << message_;
    _ovql_SetSystemVar("FOREIGN_KEY_CHECKS", "1");
    for (char const* statement : {"UPDATE p SET name = 'new' WHERE id = 'P1';", "UPDATE p SET id = 'P9' WHERE id = 'P1';"}) {
        EXPECT_EQ(Q(statement), 1024) << statement;
        EXPECT_EQ(message_, "record 'Z   ' not found in table i2, foreign key constraint fs failed") << statement;
        EXPECT_EQ(Select("SELECT id, name FROM p;"), (Rows{"P1|one"})) << statement;
        EXPECT_EQ(Select("SELECT lid, pid, sku FROM l2;"), (Rows{"1|P1|A", "2|P1|Z"})) << statement;
    }
}

// A SET NULL child whose column allows no NULL refuses the deletion of its parent before the
// parent or any CASCADE child has gone.
TEST_F(Integrity, ASetNullChildThatTakesNoNullRefusesBeforeAnythingGoes) {
    ASSERT_EQ(Q("CREATE TABLE dp (k INT NOT NULL, PRIMARY KEY (k));"), 0) << message_;
    ASSERT_EQ(Q("CREATE TABLE dc (id INT NOT NULL, k INT, PRIMARY KEY (id), CONSTRAINT fdc FOREIGN KEY (k) REFERENCES "
                "dp (k) ON DELETE CASCADE);"),
              0)
        << message_;
    ASSERT_EQ(Q("CREATE TABLE dn (id INT NOT NULL, k INT NOT NULL, PRIMARY KEY (id), CONSTRAINT fdn FOREIGN KEY (k) "
                "REFERENCES dp (k) ON DELETE SET NULL);"),
              0)
        << message_;
    ASSERT_EQ(Q("INSERT INTO dp VALUES (1), (2);"), 0) << message_;
    ASSERT_EQ(Q("INSERT INTO dc VALUES (1, 1), (2, 1), (3, 2);"), 0) << message_;
    ASSERT_EQ(Q("INSERT INTO dn VALUES (1, 1);"), 0) << message_;
    EXPECT_EQ(Q("DELETE FROM dp WHERE k = 1;"), 1020);
    EXPECT_EQ(message_, "column dn.k can't be null");
    EXPECT_EQ(Select("SELECT k FROM dp;"), (Rows{"1", "2"}));
    EXPECT_EQ(Select("SELECT id, k FROM dc;"), (Rows{"1|1", "2|1", "3|2"}));
    EXPECT_EQ(Select("SELECT id, k FROM dn;"), (Rows{"1|1"}));
    // A parent without such a child goes with its CASCADE children.
    EXPECT_EQ(Q("DELETE FROM dp WHERE k = 2;"), 0) << message_;
    EXPECT_EQ(Select("SELECT id, k FROM dc;"), (Rows{"1|1", "2|1"}));
}

TEST_F(Integrity, UpdateOfAParentKeyCarriesItsChildren) {
    Family();
    ASSERT_EQ(Q("UPDATE p SET id = 'P9' WHERE id = 'P1';"), 0) << message_;
    EXPECT_EQ(Select("SELECT id, name FROM p;"), (Rows{"P2|two", "P9|one"}));
    EXPECT_EQ(Select("SELECT cid, pid FROM c;"), (Rows{"1|P9", "2|P9", "3|P2"}));
    EXPECT_EQ(Select("SELECT nid, pid FROM n;"), (Rows{"20|", "21|P2"}));
    EXPECT_EQ(Select("SELECT gid, cref FROM g;"), (Rows{"10|1", "11|1"}));
    EXPECT_EQ(Keys("fk_c.index"), (Rows{"P2          3", "P9          1", "P9          2"}));
    // A data column only: CASCADE children are rewritten as they are, SET NULL ones keep their
    // parent.
    ASSERT_EQ(Q("UPDATE p SET name = 'deux' WHERE id = 'P2';"), 0) << message_;
    EXPECT_EQ(Select("SELECT cid, pid FROM c;"), (Rows{"1|P9", "2|P9", "3|P2"}));
    EXPECT_EQ(Select("SELECT nid, pid FROM n;"), (Rows{"20|", "21|P2"}));
}

TEST_F(Integrity, CascadeCyclesAndSelfReferencesEnd) {
    // e refers to itself; x and y to each other. CREATE TABLE names only tables that exist, so
    // the foreign lines go into the schema file by hand.
    ASSERT_EQ(Q("CREATE TABLE e (eid INT NOT NULL, boss INT, PRIMARY KEY (eid), KEY fk_boss (boss, eid));"), 0)
        << message_;
    ASSERT_EQ(Q("CREATE TABLE x (xid INT NOT NULL, yref INT, PRIMARY KEY (xid), KEY fk_xy (yref, xid));"), 0)
        << message_;
    ASSERT_EQ(Q("CREATE TABLE y (yid INT NOT NULL, xref INT, PRIMARY KEY (yid),"
                " CONSTRAINT fk_yx FOREIGN KEY (xref) REFERENCES x (xid) ON DELETE CASCADE ON UPDATE CASCADE);"),
              0)
        << message_;
    std::string schema = ovtest::ReadFile(SchemaPath("fk"));
    char const index[] = "fk_boss.index\tboss\teid\n";
    size_t at = schema.find(index);
    ASSERT_NE(at, std::string::npos) << schema;
    schema.insert(at + std::strlen(index), "foreign\tfk_boss\te\tcascade\tcascade\tboss->eid\n");
    ovtest::WriteFile(SchemaPath("fk"), schema);
    ASSERT_EQ(ovql_select_db(h.get(), "fk"), 0) << h->message;
    // The loader takes parents defined before their children only: x's way back to y is added
    // to the loaded catalogue.
    PhysTable* x = _ovql_FindPhysTable(h.get(), "x");
    PhysTable* y = _ovql_FindPhysTable(h.get(), "y");
    PhysConstraint* k = _ovql_AddPhysConstraint(h.get(), y, x, "fk_xy", 1);
    Validation* v = _ovql_AddValidation(h.get(), x, y, "fk_xy", 1);
    ASSERT_TRUE(k && v);
    k->on_delete = k->on_update = ACTION_CASCADE;
    k->index = _ovql_FindPhysIndex(h.get(), "fk_xy");
    k->child_columns[0] = v->child_columns[0] = _ovql_FindPhysField(h.get(), x, "yref");
    k->parent_columns[0] = v->parent_columns[0] = _ovql_FindPhysField(h.get(), y, "yid");

    _ovql_SetSystemVar("FOREIGN_KEY_CHECKS", "0");
    ASSERT_EQ(Q("INSERT INTO e (eid, boss) VALUES (1, 2), (2, 1), (3, 3);"), 0) << message_;
    ASSERT_EQ(Q("INSERT INTO x (xid, yref) VALUES (1, 1), (2, 2);"), 0) << message_;
    _ovql_SetSystemVar("FOREIGN_KEY_CHECKS", "1");
    // A table that is its own parent finds itself, the record being written kept.
    EXPECT_EQ(Q("INSERT INTO e (eid, boss) VALUES (4, 3);"), 0) << message_;
    EXPECT_EQ(Q("INSERT INTO e (eid, boss) VALUES (5, 9);"), 1024);
    EXPECT_EQ(Select("SELECT eid, boss FROM e;"), (Rows{"1|2", "2|1", "3|3", "4|3"}));
    ASSERT_EQ(Q("DELETE FROM e WHERE eid = 1;"), 0) << message_;
    EXPECT_EQ(Select("SELECT eid FROM e;"), (Rows{"2", "3", "4"}));
    // x 1 takes y 1 and 2 along; the way back to x is not followed again.
    _ovql_SetSystemVar("FOREIGN_KEY_CHECKS", "0");
    ASSERT_EQ(Q("INSERT INTO y (yid, xref) VALUES (1, 1), (2, 1);"), 0) << message_;
    _ovql_SetSystemVar("FOREIGN_KEY_CHECKS", "1");
    ASSERT_EQ(Q("DELETE FROM x WHERE xid = 1;"), 0) << message_;
    EXPECT_EQ(Affected(), 3u);
    EXPECT_EQ(Select("SELECT xid FROM x;"), (Rows{"2"}));
    EXPECT_TRUE(Select("SELECT yid FROM y;").empty());
}

TEST_F(Integrity, TenThousandChildrenOfOneParent) {
    ASSERT_EQ(Q("INSERT INTO p (id) VALUES ('P1'), ('P2');"), 0) << message_;
    std::string values;
    for (int i = 1; i <= 10000; ++i) values += (i > 1 ? ", (" : "(") + std::to_string(i) + ", 'P1')";
    ASSERT_EQ(Q("INSERT INTO c (cid, pid) VALUES " + values + ";"), 0) << message_;
    ASSERT_EQ(Q("INSERT INTO c (cid, pid) VALUES (10001, 'P2');"), 0) << message_;
    ASSERT_EQ(Q("DELETE FROM p WHERE id = 'P1';"), 0) << message_;
    EXPECT_EQ(Affected(), 10001u);
    EXPECT_EQ(Select("SELECT cid FROM c;"), (Rows{"10001"}));
}

// A child's and a parent's value are compared as the texts they take in a key, a number given as
// text counting as that number, whatever its length.
TEST_F(Integrity, ForeignValuesMeetAsTheirKeyTexts) {
    OVQL_QUERY* q = NewQuery(h.get(), QUERY_DELETE);
    PhysField* cid = _ovql_FindPhysField(h.get(), _ovql_FindPhysTable(h.get(), "c"), "cid");
    PhysField* cref = _ovql_FindPhysField(h.get(), _ovql_FindPhysTable(h.get(), "g"), "cref");
    ASSERT_TRUE(q && cid && cref);
    struct Case {
        std::string text;
        int64_t number;
        bool same;
    } const cases[] = {
        {"7", 7, true},
        {"   7  ", 7, true},
        {"-3", -3, true},
        {"+5", 5, true},
        {"7x", 7, false},
        {"8", 7, false},
        {std::string(300, ' ') + "7" + std::string(20, ' '), 7, true},
        {std::string(300, '0') + "7", 7, true},
        {std::string(300, '0') + "7", 8, false},
    };
    for (Case const& c : cases) {
        std::string text = c.text;
        cref->value = Constant{};
        cref->value.type = CONST_STRING;
        cref->value.s = text.data();
        cref->value.length = text.size();
        cid->value = Constant{};
        cid->value.type = CONST_LONG;
        cid->value.l = c.number;
        EXPECT_EQ(_ovql_SameForeignValue(q, cref, cid), c.same) << "'" << c.text << "' against " << c.number;
        EXPECT_EQ(_ovql_SameForeignValue(q, cid, cref), c.same) << c.number << " against '" << c.text << "'";
        cref->value = Constant{};
        cref->value.type = CONST_NULL;
    }
}

// ---------------------------------------------------------------- triggers

TEST_F(Integrity, TriggersSeeTheRecordsValues) {
    ASSERT_EQ(Q("CREATE TRIGGER ins_p AFTER INSERT ON p FOR EACH ROW INSERT INTO audit (what, who) VALUES "
                "('ins  p', new.name);"),
              0)
        << message_;
    ASSERT_EQ(Q("CREATE TRIGGER ins_c AFTER INSERT ON c FOR EACH ROW INSERT INTO audit (what, who, num) VALUES "
                "('ins c', new.pid, new.v);"),
              0)
        << message_;
    ASSERT_EQ(Q("CREATE TRIGGER upd_p BEFORE UPDATE ON p FOR EACH ROW INSERT INTO audit (what, who) VALUES "
                "(old.name, new.name);"),
              0)
        << message_;
    ASSERT_EQ(Q("INSERT INTO p (id, name) VALUES ('P1', 'O\\'Brien'), ('P2', 'x\\'); DELETE FROM p; --');"), 0)
        << message_;
    ASSERT_EQ(Q("INSERT INTO c (cid, pid, v) VALUES (1, 'P1', 7), (2, 'P2', NULL);"), 0) << message_;
    ASSERT_EQ(Q("UPDATE p SET name = 'Smith' WHERE id = 'P1';"), 0) << message_;
    // Two spaces in the text became one; a quote stays text, and nothing else ran. (A NULL
    // number reads back empty; c's v took its 0 when it was written.)
    EXPECT_EQ(Audit(), (Rows{"ins p|O'Brien|", "ins p|x'); DELETE FROM p; --|", "ins c|P1|7", "ins c|P2|0",
                             "O'Brien|Smith|"}));
    EXPECT_EQ(Select("SELECT id FROM p;"), (Rows{"P1", "P2"}));

    // A reference glued to the next character names no column: NULL, its comma gone with it.
    ASSERT_EQ(Q("DROP TRIGGER ins_c;"), 0) << message_;
    AddTriggerLine("foreign\tfk_c\t", "trigger\tglued\tafter\tinsert\tINSERT INTO audit ( what , num , who ) "
                                      "VALUES ( 'glued' , new.v, , 'w' ) ;");
    ASSERT_EQ(Q("DELETE FROM audit;"), 0) << message_;
    ASSERT_EQ(Q("INSERT INTO c (cid, pid, v) VALUES (3, 'P1', 8);"), 0) << message_;
    EXPECT_EQ(Audit(), (Rows{"glued|w|"}));
}

TEST_F(Integrity, AFailingTriggerStopsItsStatement) {
    ASSERT_EQ(Q("CREATE TRIGGER bad_before BEFORE INSERT ON p FOR EACH ROW INSERT INTO nowhere (a) VALUES (1);"), 0)
        << message_;
    EXPECT_EQ(Q("INSERT INTO p (id) VALUES ('P1');"), 1002);
    EXPECT_EQ(message_, "Unknown table nowhere");
    EXPECT_TRUE(Select("SELECT id FROM p;").empty());
    ASSERT_EQ(Q("DROP TRIGGER bad_before;"), 0) << message_;
    ASSERT_EQ(Q("CREATE TRIGGER bad_after AFTER INSERT ON p FOR EACH ROW INSERT INTO nowhere (a) VALUES (1);"), 0)
        << message_;
    EXPECT_EQ(Q("INSERT INTO p (id) VALUES ('P1'), ('P2');"), 1002);
    EXPECT_EQ(Select("SELECT id FROM p;"), (Rows{"P1"}));
    ASSERT_EQ(Q("DROP TRIGGER bad_after;"), 0) << message_;

    // IF has no grammar: the body is refused when it fires, before any of its statements runs.
    ASSERT_EQ(Q("DELIMITER //"), 0) << message_;
    ASSERT_EQ(Q("CREATE TRIGGER iffy AFTER INSERT ON c FOR EACH ROW BEGIN INSERT INTO audit (what) VALUES ('i'); "
                "IF new.v > 1 THEN INSERT INTO audit (what) VALUES ('j'); END IF; END//"),
              0)
        << message_;
    ASSERT_EQ(Q("DELIMITER ;"), 0) << message_;
    EXPECT_EQ(Q("INSERT INTO c (cid, pid, v) VALUES (1, 'P1', 2);"), 1000);
    EXPECT_EQ(Select("SELECT cid FROM c;"), (Rows{"1"}));
    EXPECT_TRUE(Audit().empty());
}

TEST_F(Integrity, TriggersFireTriggersUpToTheNestingLimit) {
    ASSERT_EQ(Q("CREATE TRIGGER p_n AFTER INSERT ON p FOR EACH ROW INSERT INTO n (nid, pid, note) VALUES "
                "(99, new.id, 'auto');"),
              0)
        << message_;
    ASSERT_EQ(Q("CREATE TRIGGER n_audit AFTER INSERT ON n FOR EACH ROW INSERT INTO audit (what, who) VALUES "
                "('n', new.note);"),
              0)
        << message_;
    ASSERT_EQ(Q("INSERT INTO p (id) VALUES ('P1');"), 0) << message_;
    // The firing statement's own count and cells are its own again.
    EXPECT_EQ(Affected(), 1u);
    EXPECT_EQ(Select("SELECT nid, pid, note FROM n;"), (Rows{"99|P1|auto"}));
    EXPECT_EQ(Audit(), (Rows{"n|auto|"}));

    // Two statements in one body, written under another delimiter.
    ASSERT_EQ(Q("DELIMITER //"), 0) << message_;
    ASSERT_EQ(Q("CREATE TRIGGER two AFTER DELETE ON c FOR EACH ROW BEGIN INSERT INTO audit (what) VALUES ('one;'); "
                "INSERT INTO audit (what) VALUES ('two'); END//"),
              0)
        << message_;
    ASSERT_EQ(Q("DELIMITER ;"), 0) << message_;
    ASSERT_EQ(Q("INSERT INTO c (cid, pid) VALUES (1, 'P1');"), 0) << message_;
    ASSERT_EQ(Q("DELETE FROM audit;"), 0) << message_;
    ASSERT_EQ(Q("DELETE FROM c;"), 0) << message_;
    EXPECT_EQ(Audit(), (Rows{"one;||", "two||"}));

    // A trigger that writes its own table stops at the limit; the records before stay written.
    ASSERT_EQ(Q("DELETE FROM audit;"), 0) << message_;
    ASSERT_EQ(Q("CREATE TRIGGER again AFTER INSERT ON audit FOR EACH ROW INSERT INTO audit (what) VALUES ('again');"),
              0)
        << message_;
    EXPECT_EQ(Q("INSERT INTO audit (what) VALUES ('first');"), 1012);
    EXPECT_EQ(message_, "trigger again nested more than 16 levels deep");
    EXPECT_EQ(Select("SELECT COUNT(*) FROM audit;"), (Rows{"17"}));
}

// A body is taken apart once per text: the same text on two tables names each firing table's
// columns, and a trigger dropped and made again, here or by another process, runs its new text
// once this handle has read the schema again (as every catalogue change does).
TEST_F(Integrity, ATriggerRunsTheTextItHasNow) {
    ASSERT_EQ(Q("INSERT INTO p (id) VALUES ('P1');"), 0) << message_;
    char const* same = " FOR EACH ROW INSERT INTO audit (what, num) VALUES ('same', new.v);";
    ASSERT_EQ(Q(std::string("CREATE TRIGGER c_same AFTER INSERT ON c") + same), 0) << message_;
    ASSERT_EQ(Q(std::string("CREATE TRIGGER n_same AFTER INSERT ON n") + same), 0) << message_;
    ASSERT_EQ(Q("INSERT INTO c (cid, pid, v) VALUES (1, 'P1', 5), (2, 'P1', 6);"), 0) << message_;
    ASSERT_EQ(Q("INSERT INTO n (nid, pid) VALUES (1, 'P1');"), 0) << message_;
    EXPECT_EQ(Audit(), (Rows{"same||5", "same||6", "same||"}));

    ASSERT_EQ(Q("DELETE FROM audit;"), 0) << message_;
    ASSERT_EQ(Q("DROP TRIGGER c_same;"), 0) << message_;
    ASSERT_EQ(Q("INSERT INTO c (cid, pid, v) VALUES (3, 'P1', 7);"), 0) << message_;
    EXPECT_TRUE(Audit().empty());
    ASSERT_EQ(Q("CREATE TRIGGER c_same AFTER INSERT ON c FOR EACH ROW INSERT INTO audit (what, num) VALUES "
                "('mine', new.cid);"),
              0)
        << message_;
    ASSERT_EQ(Q("INSERT INTO c (cid, pid, v) VALUES (4, 'P1', 8);"), 0) << message_;
    EXPECT_EQ(Audit(), (Rows{"mine||4"}));

    // Another process replaces the trigger: this handle's next statement reads the schema again
    // and runs the new one.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        OVQL other{};
        ovql_init(&other);
        int code = ovql_select_db(&other, "fk") != 0                          ? 10
                   : ovql_query(&other, "DROP TRIGGER c_same;") != 0          ? 11
                   : ovql_query(&other,
                                "CREATE TRIGGER c_same AFTER INSERT ON c FOR EACH ROW INSERT INTO audit (what, num) "
                                "VALUES ('theirs', new.v);") != 0             ? 12
                                                                              : 0;
        ovql_close(&other);
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(Q("DELETE FROM audit;"), 0) << message_;
    ASSERT_EQ(Q("INSERT INTO c (cid, pid, v) VALUES (5, 'P1', 9);"), 0) << message_;
    EXPECT_EQ(Audit(), (Rows{"theirs||9"}));
    ASSERT_EQ(ovql_select_db(h.get(), "fk"), 0) << h->message;
    ASSERT_EQ(Q("DELETE FROM audit;"), 0) << message_;
    ASSERT_EQ(Q("INSERT INTO c (cid, pid, v) VALUES (6, 'P1', 10);"), 0) << message_;
    EXPECT_EQ(Audit(), (Rows{"theirs||10"}));

    // A body refused when it fires is refused again; made again with an allowed text, it runs.
    ASSERT_EQ(Q("DROP TRIGGER c_same;"), 0) << message_;
    ASSERT_EQ(Q("DELIMITER //"), 0) << message_;
    ASSERT_EQ(Q("CREATE TRIGGER c_same AFTER INSERT ON c FOR EACH ROW BEGIN INSERT INTO audit (what) VALUES ('i'); "
                "IF new.v > 1 THEN INSERT INTO audit (what) VALUES ('j'); END IF; END//"),
              0)
        << message_;
    ASSERT_EQ(Q("DELIMITER ;"), 0) << message_;
    EXPECT_EQ(Q("INSERT INTO c (cid, pid, v) VALUES (7, 'P1', 1);"), 1000);
    EXPECT_EQ(Q("INSERT INTO c (cid, pid, v) VALUES (8, 'P1', 1);"), 1000);
    ASSERT_EQ(Q("DROP TRIGGER c_same;"), 0) << message_;
    ASSERT_EQ(Q(std::string("CREATE TRIGGER c_same AFTER INSERT ON c") + same), 0) << message_;
    ASSERT_EQ(Q("DELETE FROM audit;"), 0) << message_;
    ASSERT_EQ(Q("INSERT INTO c (cid, pid, v) VALUES (9, 'P1', 3);"), 0) << message_;
    EXPECT_EQ(Audit(), (Rows{"same||3"}));
}

}  // namespace
