// A parent's key change that carries its children along (ON UPDATE CASCADE), killed at each of its
// writes: the next process that opens the tables finishes it or undoes it whole, the parent and
// all its children under one key, each unique value once and every index equal to its rows. A
// finisher of a killed key change lets no other writer take the moved row's unique value, and a
// row's deletion takes away only the entries that name that row.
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
#include "ovql/notes.h"
#include "ovql/tests/support/database.h"
#include "ovql/tests/support/engine.h"
#include "ovql/tests/support/killed.h"

using namespace ovqltest;

namespace {

int g_holdStep = -1;

// ---------------------------------------------------------------- the kill points

struct Schema {
    char const* what;
    char const* type;  // of the parent's key and the children's foreign key
    char const* from;  // the parent's key before and after, as a constant of that type
    char const* to;
};

Schema const kSchemas[] = {
    {"direct parent", "INT", "20", "12"},
    {"keyed parent", "CHAR(4)", "'k20'", "'k12'"},
};

class KeyChange : public DatabaseTest {
protected:
    KeyChange() : DatabaseTest("keychange") {}
    void SetUp() override {
        DatabaseTest::SetUp();
        if (HasFatalFailure()) return;
        ovrin::FileMngr->iLockTimeout = 10;
    }
    void Make(Schema const& s) {
        std::string t = s.type;
        ASSERT_EQ(Q("CREATE TABLE par (id " + t +
                    " NOT NULL, code CHAR(8) NOT NULL, qty INT NOT NULL, PRIMARY KEY (id), UNIQUE INDEX ucode (code),"
                    " INDEX iqty (qty));"),
                  0)
            << message_;
        ASSERT_EQ(Q("CREATE TABLE chl (pid " + t +
                    " NOT NULL, n INT NOT NULL, v INT NOT NULL, PRIMARY KEY (pid, n), INDEX iv (v), CONSTRAINT fk_cp"
                    " FOREIGN KEY (pid) REFERENCES par (id) ON DELETE CASCADE ON UPDATE CASCADE);"),
                  0)
            << message_;
        std::string other = std::string(s.type) == "INT" ? "5" : "'k5'";
        ASSERT_EQ(Q(std::string("INSERT INTO par VALUES (") + s.from + ", 's4', 200), (" + other + ", 'b', 50);"), 0)
            << message_;
        ASSERT_EQ(Q(std::string("INSERT INTO chl VALUES (") + s.from + ", 1, 201), (" + s.from + ", 4, 204);"), 0)
            << message_;
    }
    void Drop() {
        EXPECT_EQ(Q("DROP TABLE chl;"), 0) << message_;
        EXPECT_EQ(Q("DROP TABLE par;"), 0) << message_;
    }
    Rows Select(std::string const& text) { return Sorted(Trimmed(SelectRows(h.get(), text))); }

    // What the tables hold after the heal: the parent and both children under one key, old or
    // new, each value once, every index read giving the rows the table gives.
    void Whole(Schema const& s) {
        std::string from = Unquoted(s.from), to = Unquoted(s.to);
        Rows par = Select("SELECT id, code, qty FROM par;");
        Rows chl = Select("SELECT pid, n, v FROM chl;");
        std::string at = par.size() == 2 && par[0].rfind(from + "|", 0) == 0 ? from : to;
        Rows other = {std::string(s.type) == "INT" ? "5|b|50" : "k5|b|50"};
        EXPECT_EQ(par, Sorted({at + "|s4|200", other[0]}));
        EXPECT_EQ(chl, Sorted({at + "|1|201", at + "|4|204"}));
        EXPECT_EQ(Select("SELECT id, code, qty FROM par ORDER BY code;"), par);
        EXPECT_EQ(Select("SELECT id, code, qty FROM par ORDER BY qty;"), par);
        EXPECT_EQ(Select("SELECT pid, n, v FROM chl ORDER BY v;"), chl);
        EXPECT_EQ(Select("SELECT id FROM par WHERE code = 's4';"), Rows{at});
    }
    static std::string Unquoted(std::string v) {
        std::erase(v, '\'');
        return v;
    }

    // Kills the key change at each of its writes from first to last; for each the next statement
    // heals, a reader of the parent or of the children first, and the tables are whole.
    void KillPoints(Schema const& s, int first, int last, bool children_first) {
        for (int n = first; n <= last; ++n) {
            SCOPED_TRACE(std::string(s.what) + ", killed at write " + std::to_string(n));
            Make(s);
            if (HasFatalFailure()) return;
            Held a = Start(name_, std::string("UPDATE par SET id = ") + s.to + " WHERE id = " + s.from + ";",
                           [n] { KillAtWrite(n); });
            ASSERT_GT(a.pid, 0);
            bool reached = a.Reached();
            if (reached) a.Go();
            int code = a.End();
            EXPECT_EQ(code, reached ? -1 : 0);
            if (children_first) {
                // What a reader of the children alone sees is whole already.
                Rows chl = Select("SELECT pid, n, v FROM chl;");
                ASSERT_EQ(chl.size(), 2u) << Joined(chl);
                EXPECT_EQ(chl[0].substr(0, chl[0].find('|')), chl[1].substr(0, chl[1].find('|'))) << Joined(chl);
                EXPECT_EQ(Select("SELECT pid, n, v FROM chl ORDER BY v;"), chl);
            } else {
                EXPECT_EQ(Q("SELECT COUNT(*) FROM par;"), 0) << message_;
            }
            Whole(s);
            Drop();
            if (!reached) break;
        }
    }
};

TEST_F(KeyChange, AKilledCascadingKeyChangeIsWholeAtEveryWriteOfADirectParent) { KillPoints(kSchemas[0], 1, 30, false); }

TEST_F(KeyChange, AKilledCascadingKeyChangeIsWholeAtEveryWriteOfAKeyedParent) { KillPoints(kSchemas[1], 1, 30, false); }

// A reader of the children alone finishes the parent's key change they belong to.
TEST_F(KeyChange, AReaderOfTheChildrenFindsAKilledKeyChangeWholeOfADirectParent) { KillPoints(kSchemas[0], 1, 30, true); }

TEST_F(KeyChange, AReaderOfTheChildrenFindsAKilledKeyChangeWholeOfAKeyedParent) { KillPoints(kSchemas[1], 1, 30, true); }

// Three levels: the grandchildren's key holds the child's, which holds the parent's. Killed at
// each write, the key change is whole after the next reader of the grandchildren alone, or of the
// parent.
TEST_F(KeyChange, AKilledKeyChangeCarriesTheGrandchildrenWhole) {
    for (bool grandchildren_first : {true, false}) {
        for (int n = 1; n <= 40; ++n) {
            SCOPED_TRACE(std::string(grandchildren_first ? "grandchildren" : "parent") + " read first, killed at write " +
                         std::to_string(n));
            ASSERT_EQ(Q("CREATE TABLE par (id INT NOT NULL, code CHAR(8) NOT NULL, PRIMARY KEY (id), UNIQUE INDEX ucode (code));"),
                      0)
                << message_;
            ASSERT_EQ(Q("CREATE TABLE chl (pid INT NOT NULL, n INT NOT NULL, PRIMARY KEY (pid, n), CONSTRAINT fk_cp FOREIGN KEY"
                        " (pid) REFERENCES par (id) ON DELETE CASCADE ON UPDATE CASCADE);"),
                      0)
                << message_;
            ASSERT_EQ(Q("CREATE TABLE gc (pid INT NOT NULL, n INT NOT NULL, m INT NOT NULL, v INT NOT NULL, PRIMARY KEY (pid, n, m),"
                        " INDEX gv (v), CONSTRAINT fk_gc FOREIGN KEY (pid, n) REFERENCES chl (pid, n) ON DELETE CASCADE"
                        " ON UPDATE CASCADE);"),
                      0)
                << message_;
            ASSERT_EQ(Q("INSERT INTO par VALUES (20, 's4'), (5, 'b');"), 0) << message_;
            ASSERT_EQ(Q("INSERT INTO chl VALUES (20, 1), (20, 2);"), 0) << message_;
            ASSERT_EQ(Q("INSERT INTO gc VALUES (20, 1, 1, 11), (20, 1, 2, 12), (20, 2, 1, 21);"), 0) << message_;
            Held a = Start(name_, "UPDATE par SET id = 12 WHERE id = 20;", [n] { KillAtWrite(n); });
            ASSERT_GT(a.pid, 0);
            bool reached = a.Reached();
            if (reached) a.Go();
            EXPECT_EQ(a.End(), reached ? -1 : 0);
            Rows gc = Select("SELECT pid, n, m, v FROM gc;");
            if (!grandchildren_first) gc = (Q("SELECT COUNT(*) FROM par;"), Select("SELECT pid, n, m, v FROM gc;"));
            Rows par = Select("SELECT id, code FROM par;");
            ASSERT_EQ(par.size(), 2u) << Joined(par);
            std::string at = par[0].substr(0, par[0].find('|'));
            EXPECT_EQ(par, Sorted({at + "|s4", "5|b"}));
            EXPECT_EQ(gc, Sorted({at + "|1|1|11", at + "|1|2|12", at + "|2|1|21"}));
            EXPECT_EQ(Select("SELECT pid, n FROM chl;"), Sorted({at + "|1", at + "|2"}));
            EXPECT_EQ(Select("SELECT pid, n, m, v FROM gc ORDER BY v;"), gc);
            EXPECT_EQ(Select("SELECT id, code FROM par ORDER BY code;"), par);
            for (char const* t : {"gc", "chl", "par"}) EXPECT_EQ(Q(std::string("DROP TABLE ") + t + ";"), 0) << message_;
            if (!reached) break;
        }
    }
}

// ---------------------------------------------------------------- the finisher's gap

// A key change of a row holding a unique value, killed after the record under its new key was
// written and the old one deleted, before the value's entry names the new record. Another writer,
// whose statement began while the key change still lived (so that it left the note to others),
// adds a row with the same value while a reader that finishes the note is held between its rows:
// the value is taken, and the insert is refused.
TEST_F(KeyChange, AFinisherLetsNoWriterTakeTheMovedRowsUniqueValue) {
    ASSERT_EQ(Q("CREATE TABLE par (id INT NOT NULL, code CHAR(8) NOT NULL, qty INT NOT NULL, PRIMARY KEY (id),"
                " UNIQUE INDEX ucode (code), INDEX iqty (qty));"),
              0)
        << message_;
    ASSERT_EQ(Q("INSERT INTO par VALUES (9, 's23', 90), (17, 'a', 170), (5, 'b', 50);"), 0) << message_;
    // The third write: the record under 20 written, the one under 9 deleted, the entries to come.
    Held a = Start(name_, "UPDATE par SET id = 20 WHERE id = 9;", [] { KillAtWrite(3); });
    ASSERT_TRUE(a.Reached());
    Held b = Start(name_, "INSERT INTO par VALUES (21, 's23', 210);", [] {
        g_holdStep = 0;
        _ovql_FinishHook = [](int step) {
            if (step == g_holdStep) {
                g_holdStep = -1;
                Stop();
            }
        };
    });
    ASSERT_TRUE(b.Reached());
    a.Go();
    EXPECT_EQ(a.End(), -1);
    Held c = Start(name_, "SELECT COUNT(*) FROM par;", [] {
        g_holdStep = 2;
        _ovql_FinishHook = [](int step) {
            if (step == g_holdStep) {
                g_holdStep = -1;
                Stop();
            }
        };
    });
    ASSERT_TRUE(c.Reached());
    b.Go();
    EXPECT_EQ(b.End(), 25);
    c.Go();
    EXPECT_EQ(c.End(), 0);
    Rows rows = Select("SELECT id, code FROM par;");
    EXPECT_EQ(rows, Sorted({"17|a", "20|s23", "5|b"}));
    EXPECT_EQ(Select("SELECT id, code FROM par ORDER BY code;"), rows);
    EXPECT_EQ(Select("SELECT id, code FROM par ORDER BY qty;"), rows);
}

// ---------------------------------------------------------------- entries by value and record

// Two rows hold one unique value (written while the checks were off): the entry names the second.
// The first row's deletion, or its change of value, leaves the second row's entry where it is.
TEST_F(KeyChange, ARowsEntriesGoOnlyWhereTheyNameThatRow) {
    struct Case {
        char const* what;
        char const* statement;
        Rows after;  // through the unique index
    };
    Case const cases[] = {
        {"deleted", "DELETE FROM par WHERE id = 20;", {"21|s23"}},
        {"given another value", "UPDATE par SET code = 'x' WHERE id = 20;", {"20|x", "21|s23"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Q("CREATE TABLE par (id INT NOT NULL, code CHAR(8) NOT NULL, PRIMARY KEY (id), UNIQUE INDEX ucode (code));"),
                  0)
            << message_;
        ASSERT_EQ(Q("INSERT INTO par VALUES (20, 's23');"), 0) << message_;
        ASSERT_EQ(Q("SET UNIQUE_CHECKS = 0;"), 0) << message_;
        ASSERT_EQ(Q("INSERT INTO par VALUES (21, 's23');"), 0) << message_;
        ASSERT_EQ(Q("SET UNIQUE_CHECKS = 1;"), 0) << message_;
        ASSERT_EQ(Select("SELECT id, code FROM par ORDER BY code;"), Rows{"21|s23"});
        EXPECT_EQ(Q(c.statement), 0) << message_;
        EXPECT_EQ(Select("SELECT id, code FROM par ORDER BY code;"), c.after);
        // The value is still taken.
        EXPECT_EQ(Q("INSERT INTO par VALUES (22, 's23');"), 1025) << message_;
        EXPECT_EQ(Q("DROP TABLE par;"), 0) << message_;
    }
}

}  // namespace
