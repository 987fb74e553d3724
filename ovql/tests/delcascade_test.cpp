// A parent's deletion that takes its children along (ON DELETE CASCADE) or clears them (ON DELETE
// SET NULL), killed at each of its writes: the next process that reads the parent, or the
// children alone, finds it whole or not begun: no child without its parent, no child half
// cleared, every index equal to its rows.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/filemngr.h"
#include "ovql/engine.h"
#include "ovql/indexes.h"
#include "ovql/tests/support/database.h"
#include "ovql/tests/support/engine.h"
#include "ovql/tests/support/killed.h"

using namespace ovqltest;

namespace {

// ---------------------------------------------------------------- the kill points

struct Keys {
    char const* what;
    char const* type;  // of the parent's key and the children's foreign key
    char const* gone;  // the parent's key the deletion takes, as a constant of that type
    char const* kept;  // another parent's, which keeps its children
};

Keys const kKeys[] = {
    {"direct parent", "INT", "20", "5"},
    {"keyed parent", "CHAR(4)", "'k20'", "'k5'"},
};

std::string Unquoted(std::string v) {
    std::erase(v, '\'');
    return v;
}

// How the deleted parent's children go.
enum class Kind { kCascade, kSetNull, kCascadeThenSetNull };

class DeleteCascade : public DatabaseTest {
protected:
    DeleteCascade() : DatabaseTest("delcascade") {}
    void SetUp() override {
        DatabaseTest::SetUp();
        if (HasFatalFailure()) return;
        ovrin::FileMngr->iLockTimeout = 10;
    }
    Rows Select(std::string const& text) { return Sorted(Trimmed(SelectRows(h.get(), text))); }

    // par holds the parent and another; chl its children; gc the children's children. With
    // kCascade both levels go with the parent; with kSetNull the children (keyed by a number of
    // their own) lose the parent's key; with kCascadeThenSetNull the children go and their
    // children lose their key.
    void Make(Keys const& k, Kind kind) {
        std::string t = k.type;
        ASSERT_EQ(Q("CREATE TABLE par (id " + t +
                    " NOT NULL, code CHAR(8) NOT NULL, qty INT NOT NULL, PRIMARY KEY (id), UNIQUE INDEX ucode (code),"
                    " INDEX iqty (qty));"),
                  0)
            << message_;
        if (kind == Kind::kSetNull) {
            ASSERT_EQ(Q("CREATE TABLE chl (n INT NOT NULL, pid " + t +
                        " NULL, v INT NOT NULL, PRIMARY KEY (n), INDEX ipid (pid), INDEX iv (v), CONSTRAINT fk_cp"
                        " FOREIGN KEY (pid) REFERENCES par (id) ON DELETE SET NULL ON UPDATE CASCADE);"),
                      0)
                << message_;
        } else {
            ASSERT_EQ(Q("CREATE TABLE chl (pid " + t +
                        " NOT NULL, n INT NOT NULL, v INT NOT NULL, PRIMARY KEY (pid, n), INDEX iv (v), CONSTRAINT fk_cp"
                        " FOREIGN KEY (pid) REFERENCES par (id) ON DELETE CASCADE ON UPDATE CASCADE);"),
                      0)
                << message_;
        }
        if (kind == Kind::kCascade) {
            ASSERT_EQ(Q("CREATE TABLE gc (pid " + t +
                        " NOT NULL, n INT NOT NULL, m INT NOT NULL, v INT NOT NULL, PRIMARY KEY (pid, n, m), INDEX gv (v),"
                        " CONSTRAINT fk_gc FOREIGN KEY (pid, n) REFERENCES chl (pid, n) ON DELETE CASCADE ON UPDATE"
                        " CASCADE);"),
                      0)
                << message_;
        } else if (kind == Kind::kCascadeThenSetNull) {
            ASSERT_EQ(Q("CREATE TABLE gc (m INT NOT NULL, pid " + t +
                        " NULL, n INT NULL, v INT NOT NULL, PRIMARY KEY (m), INDEX gp (pid, n), INDEX gv (v),"
                        " CONSTRAINT fk_gc FOREIGN KEY (pid, n) REFERENCES chl (pid, n) ON DELETE SET NULL ON UPDATE"
                        " CASCADE);"),
                      0)
                << message_;
        }
        std::string g = k.gone, o = k.kept;
        ASSERT_EQ(Q("INSERT INTO par VALUES (" + g + ", 's4', 200), (" + o + ", 'b', 50);"), 0) << message_;
        if (kind == Kind::kSetNull) {
            ASSERT_EQ(Q("INSERT INTO chl VALUES (1, " + g + ", 201), (4, " + g + ", 204), (7, " + o + ", 207);"), 0)
                << message_;
            return;
        }
        ASSERT_EQ(Q("INSERT INTO chl VALUES (" + g + ", 1, 201), (" + g + ", 4, 204), (" + o + ", 7, 207);"), 0)
            << message_;
        if (kind == Kind::kCascade) {
            ASSERT_EQ(Q("INSERT INTO gc VALUES (" + g + ", 1, 1, 11), (" + g + ", 1, 2, 12), (" + g + ", 4, 1, 41), (" +
                        o + ", 7, 1, 71);"),
                      0)
                << message_;
        } else {
            ASSERT_EQ(Q("INSERT INTO gc VALUES (1, " + g + ", 1, 11), (2, " + g + ", 1, 12), (3, " + g + ", 4, 41), (4, " +
                        o + ", 7, 71);"),
                      0)
                << message_;
        }
    }
    void Drop(Kind kind) {
        if (kind != Kind::kSetNull) {
            EXPECT_EQ(Q("DROP TABLE gc;"), 0) << message_;
        }
        EXPECT_EQ(Q("DROP TABLE chl;"), 0) << message_;
        EXPECT_EQ(Q("DROP TABLE par;"), 0) << message_;
    }

    // The children as a reader of them alone finds them: each level whole by itself, the deleted
    // parent's children all there or all gone (all linked or all cleared), each index giving the
    // rows its table gives.
    void ChildrenWhole(Keys const& k, Kind kind) {
        std::string g = Unquoted(k.gone), o = Unquoted(k.kept);
        // The grandchildren alone first: their notes name the deletion they belong to.
        if (kind == Kind::kCascade) {
            Rows gc = Select("SELECT pid, n, m, v FROM gc;");
            Rows want = {o + "|7|1|71"};
            if (gc.size() == 4) want = {g + "|1|1|11", g + "|1|2|12", g + "|4|1|41", o + "|7|1|71"};
            EXPECT_EQ(gc, Sorted(want)) << Joined(gc);
            EXPECT_EQ(Select("SELECT pid, n, m, v FROM gc ORDER BY v;"), gc);
        } else if (kind == Kind::kCascadeThenSetNull) {
            Rows gc = Select("SELECT m, pid, n, v FROM gc;");
            bool linked = std::find(gc.begin(), gc.end(), "1|" + g + "|1|11") != gc.end();
            Rows want = {"1|||11", "2|||12", "3|||41", "4|" + o + "|7|71"};
            if (linked) want = {"1|" + g + "|1|11", "2|" + g + "|1|12", "3|" + g + "|4|41", "4|" + o + "|7|71"};
            EXPECT_EQ(gc, Sorted(want)) << Joined(gc);
            EXPECT_EQ(Select("SELECT m, pid, n, v FROM gc ORDER BY v;"), gc);
            EXPECT_EQ(Select("SELECT m, pid, n, v FROM gc ORDER BY pid;"), gc);
        }
        if (kind == Kind::kSetNull) {
            Rows chl = Select("SELECT n, pid, v FROM chl;");
            bool linked = std::find(chl.begin(), chl.end(), "1|" + g + "|201") != chl.end();
            std::string p = linked ? g : "";
            EXPECT_EQ(chl, Sorted({"1|" + p + "|201", "4|" + p + "|204", "7|" + o + "|207"})) << Joined(chl);
            EXPECT_EQ(Select("SELECT n, pid, v FROM chl ORDER BY v;"), chl);
            EXPECT_EQ(Select("SELECT n, pid, v FROM chl ORDER BY pid;"), chl);
            return;
        }
        Rows chl = Select("SELECT pid, n, v FROM chl;");
        Rows want = {o + "|7|207"};
        if (chl.size() == 3) want = {g + "|1|201", g + "|4|204", o + "|7|207"};
        EXPECT_EQ(chl, Sorted(want)) << Joined(chl);
        EXPECT_EQ(Select("SELECT pid, n, v FROM chl ORDER BY v;"), chl);
        // No child without its parent, nor a grandchild linked to a child that is gone.
        if (kind == Kind::kCascade) {
            EXPECT_EQ(chl.size() == 3, Select("SELECT pid, n, m, v FROM gc;").size() == 4);
        } else {
            Rows gc = Select("SELECT m, pid, n, v FROM gc;");
            EXPECT_EQ(chl.size() == 3, std::find(gc.begin(), gc.end(), "1|" + g + "|1|11") != gc.end());
        }
    }

    // The whole family: the parent there with all its children as they were, or gone with its
    // children gone or cleared at every level.
    void Whole(Keys const& k, Kind kind) {
        std::string g = Unquoted(k.gone), o = Unquoted(k.kept);
        Rows par = Select("SELECT id, code, qty FROM par;");
        bool there = par.size() == 2;
        Rows want = {o + "|b|50"};
        if (there) want = {g + "|s4|200", o + "|b|50"};
        EXPECT_EQ(par, Sorted(want)) << Joined(par);
        EXPECT_EQ(Select("SELECT id, code, qty FROM par ORDER BY code;"), par);
        EXPECT_EQ(Select("SELECT id, code, qty FROM par ORDER BY qty;"), par);
        if (kind == Kind::kSetNull) {
            Rows chl = Select("SELECT n, pid, v FROM chl;");
            std::string p = there ? g : "";
            EXPECT_EQ(chl, Sorted({"1|" + p + "|201", "4|" + p + "|204", "7|" + o + "|207"})) << Joined(chl);
        } else {
            Rows chl = Select("SELECT pid, n, v FROM chl;");
            Rows want = {o + "|7|207"};
            if (there) want = {g + "|1|201", g + "|4|204", o + "|7|207"};
            EXPECT_EQ(chl, Sorted(want)) << Joined(chl);
            if (kind == Kind::kCascade) {
                Rows gc = Select("SELECT pid, n, m, v FROM gc;");
                Rows want = {o + "|7|1|71"};
                if (there) want = {g + "|1|1|11", g + "|1|2|12", g + "|4|1|41", o + "|7|1|71"};
                EXPECT_EQ(gc, Sorted(want)) << Joined(gc);
            } else {
                Rows gc = Select("SELECT m, pid, n, v FROM gc;");
                Rows want = {"1|||11", "2|||12", "3|||41", "4|" + o + "|7|71"};
                if (there) want = {"1|" + g + "|1|11", "2|" + g + "|1|12", "3|" + g + "|4|41", "4|" + o + "|7|71"};
                EXPECT_EQ(gc, Sorted(want)) << Joined(gc);
            }
        }
        ChildrenWhole(k, kind);
        // The value of the parent gone is free again; that of a parent kept is not.
        EXPECT_EQ(Q("INSERT INTO par VALUES (" + std::string(k.gone) + ", 's4', 1);") != 0, there) << message_;
    }

    // Kills the deletion at each of its writes from the first until it completes; for each the
    // next statement heals, a reader of the parent or of the children alone first, and the
    // tables are whole.
    void KillPoints(Keys const& k, Kind kind, bool children_first) {
        for (int n = 1; n <= 60; ++n) {
            SCOPED_TRACE(std::string(k.what) + ", killed at write " + std::to_string(n));
            Make(k, kind);
            if (HasFatalFailure()) return;
            Held a = Start(name_, "DELETE FROM par WHERE id = " + std::string(k.gone) + ";", [n] { KillAtWrite(n); });
            ASSERT_GT(a.pid, 0);
            bool reached = a.Reached();
            if (reached) a.Go();
            EXPECT_EQ(a.End(), reached ? -1 : 0);
            if (children_first) {
                ChildrenWhole(k, kind);
            } else {
                EXPECT_EQ(Q("SELECT COUNT(*) FROM par;"), 0) << message_;
            }
            Whole(k, kind);
            Drop(kind);
            if (!reached) break;
            ASSERT_LT(n, 60) << "the deletion never completed";
        }
    }
};

TEST_F(DeleteCascade, AKilledCascadeIsWholeAtEveryWriteOfADirectParent) {
    KillPoints(kKeys[0], Kind::kCascade, false);
}

TEST_F(DeleteCascade, AKilledCascadeIsWholeAtEveryWriteOfAKeyedParent) {
    KillPoints(kKeys[1], Kind::kCascade, false);
}

TEST_F(DeleteCascade, AReaderOfTheChildrenFindsAKilledCascadeWholeOfADirectParent) {
    KillPoints(kKeys[0], Kind::kCascade, true);
}

TEST_F(DeleteCascade, AReaderOfTheChildrenFindsAKilledCascadeWholeOfAKeyedParent) {
    KillPoints(kKeys[1], Kind::kCascade, true);
}

TEST_F(DeleteCascade, AKilledSetNullIsWholeAtEveryWriteOfADirectParent) {
    KillPoints(kKeys[0], Kind::kSetNull, false);
}

TEST_F(DeleteCascade, AKilledSetNullIsWholeAtEveryWriteOfAKeyedParent) {
    KillPoints(kKeys[1], Kind::kSetNull, false);
}

TEST_F(DeleteCascade, AReaderOfTheChildrenFindsAKilledSetNullWholeOfADirectParent) {
    KillPoints(kKeys[0], Kind::kSetNull, true);
}

TEST_F(DeleteCascade, AReaderOfTheChildrenFindsAKilledSetNullWholeOfAKeyedParent) {
    KillPoints(kKeys[1], Kind::kSetNull, true);
}

// Two levels: the children go with the parent and their own children are cleared.
TEST_F(DeleteCascade, AKilledCascadeClearsTheGrandchildrenWholeOfADirectParent) {
    KillPoints(kKeys[0], Kind::kCascadeThenSetNull, false);
    KillPoints(kKeys[0], Kind::kCascadeThenSetNull, true);
}

TEST_F(DeleteCascade, AKilledCascadeClearsTheGrandchildrenWholeOfAKeyedParent) {
    KillPoints(kKeys[1], Kind::kCascadeThenSetNull, false);
    KillPoints(kKeys[1], Kind::kCascadeThenSetNull, true);
}

// A trigger of the children runs statements of its own in the middle of the deletion, which may
// rewrite records of other tables: the deletion is still noted whole after them.
TEST_F(DeleteCascade, AKilledCascadeIsWholeWhenTheChildrensTriggerWrites) {
    for (Keys const& k : kKeys) {
        for (int n = 1; n <= 80; ++n) {
            SCOPED_TRACE(std::string(k.what) + ", killed at write " + std::to_string(n));
            Make(k, Kind::kCascade);
            if (HasFatalFailure()) return;
            ASSERT_EQ(Q("CREATE TABLE aud (id INT NOT NULL, n INT NOT NULL, PRIMARY KEY (id));"), 0) << message_;
            ASSERT_EQ(Q("INSERT INTO aud VALUES (1, 0);"), 0) << message_;
            ASSERT_EQ(Q("CREATE TRIGGER tg AFTER DELETE ON gc FOR EACH ROW UPDATE aud SET n = 1 WHERE id = 1;"), 0)
                << message_;
            Held a = Start(name_, "DELETE FROM par WHERE id = " + std::string(k.gone) + ";", [n] { KillAtWrite(n); });
            ASSERT_GT(a.pid, 0);
            bool reached = a.Reached();
            if (reached) a.Go();
            EXPECT_EQ(a.End(), reached ? -1 : 0);
            EXPECT_EQ(Q("SELECT COUNT(*) FROM par;"), 0) << message_;
            Whole(k, Kind::kCascade);
            EXPECT_EQ(Q("DROP TABLE aud;"), 0) << message_;
            Drop(Kind::kCascade);
            if (!reached) break;
            ASSERT_LT(n, 80) << "the deletion never completed";
        }
    }
}

}  // namespace
