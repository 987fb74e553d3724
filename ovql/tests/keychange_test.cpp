// A parent's key change that carries its children along (ON UPDATE CASCADE), killed at each of its
// writes: the next process that opens the tables finishes it or undoes it whole, the parent and
// all its children under one key, each unique value once and every index equal to its rows. A
// finisher of a killed key change lets no other writer take the moved row's unique value, and a
// row's deletion takes away only the entries that name that row.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/filemngr.h"
#include "core/keyed.h"
#include "core/stdio.h"
#include "ovql/catalog.h"
#include "ovql/engine.h"
#include "ovql/indexes.h"
#include "ovql/notes.h"
#include "ovql/tests/support/database.h"
#include "ovql/tests/support/engine.h"
#include "ovql/tests/support/killed.h"
#include "ovql/tests/support/system.h"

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

// ---------------------------------------------------------------- families larger than a slot

// The files beside the tables that hold plans too large for a step slot.
int PlanFiles() {
    int n = 0;
    if (DIR* d = ::opendir(kDisk.c_str())) {
        while (dirent* e = ::readdir(d)) n += std::strstr(e->d_name, ".pln") != nullptr;
        ::closedir(d);
    }
    return n;
}

// Rows "(PID, i, BASE + i)" for i in [from, to], as INSERT values.
std::string Children(int pid, int from, int to, int base) {
    std::string v;
    for (int i = from; i <= to; ++i)
        v += (i > from ? "," : "") + std::string("(") + std::to_string(pid) + "," + std::to_string(i) + "," +
             std::to_string(base + i) + ")";
    return v;
}

// A key change or a deletion whose plan outgrows a step slot (1 100 children of three INT
// columns; a deletion's records are smaller, so it takes a grandchild each), killed in the middle
// of its writes: the next reader finds the whole family under one key, or gone whole, and no plan
// file is left.
TEST_F(KeyChange, AKilledChangeOfAFamilyLargerThanAStepSlotIsWhole) {
    struct Case {
        char const* what;
        char const* statement;
        int children;
        bool grandchildren;
        bool children_first;  // a reader of the children alone comes first
    };
    Case const cases[] = {
        {"key change", "UPDATE par SET id = 12 WHERE id = 20;", 1100, false, false},
        {"key change, the children read first", "UPDATE par SET id = 12 WHERE id = 20;", 1100, false, true},
        {"deletion", "DELETE FROM par WHERE id = 20;", 1000, true, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Q("CREATE TABLE par (id INT NOT NULL, code CHAR(8) NOT NULL, PRIMARY KEY (id), UNIQUE INDEX ucode (code));"),
                  0)
            << message_;
        ASSERT_EQ(Q("CREATE TABLE chl (pid INT NOT NULL, n INT NOT NULL, v INT NOT NULL, PRIMARY KEY (pid, n), INDEX iv (v),"
                    " CONSTRAINT fk_cp FOREIGN KEY (pid) REFERENCES par (id) ON DELETE CASCADE ON UPDATE CASCADE);"),
                  0)
            << message_;
        ASSERT_EQ(Q("CREATE TABLE gc (pid INT NOT NULL, n INT NOT NULL, m INT NOT NULL, PRIMARY KEY (pid, n, m),"
                    " CONSTRAINT fk_gc FOREIGN KEY (pid, n) REFERENCES chl (pid, n) ON DELETE CASCADE ON UPDATE CASCADE);"),
                  0)
            << message_;
        ASSERT_EQ(Q("INSERT INTO par VALUES (20, 's4'), (5, 'b');"), 0) << message_;
        for (int from = 1; from <= c.children; from += 500) {
            int to = std::min(from + 499, c.children);
            ASSERT_EQ(Q("INSERT INTO chl VALUES " + Children(20, from, to, 100000) + ";"), 0) << message_;
            if (c.grandchildren) {
                ASSERT_EQ(Q("INSERT INTO gc VALUES " + Children(20, from, to, 0) + ";"), 0) << message_;
            }
        }
        ASSERT_EQ(Q("INSERT INTO chl VALUES (5, 1, 1), (5, 2, 2);"), 0) << message_;
        // About three writes a child (its record under the new key, the old one's removal, its
        // entry), one more for a grandchild.
        int writes = c.grandchildren ? 4 * c.children : 3 * c.children;
        Held a = Start(name_, c.statement, [writes] { KillAtWrite(writes / 2); });
        ASSERT_GT(a.pid, 0);
        ASSERT_TRUE(a.Reached());
        a.Go();
        EXPECT_EQ(a.End(), -1);
        EXPECT_EQ(PlanFiles(), 1) << "the killed statement's plan is on disk";
        if (c.children_first) {
            Rows under = Select("SELECT pid, COUNT(*) FROM chl GROUP BY pid;");
            EXPECT_EQ(under, Sorted({"12|1100", "5|2"})) << Joined(under);
        }
        EXPECT_EQ(Q("SELECT COUNT(*) FROM par;"), 0) << message_;
        Rows par = Select("SELECT id, code FROM par;");
        Rows under = Select("SELECT pid, COUNT(*) FROM chl GROUP BY pid;");
        std::string n = std::to_string(c.children);
        if (c.grandchildren) {
            // Killed in the middle, the deletion was under way: finished.
            EXPECT_EQ(par, Rows{"5|b"});
            EXPECT_EQ(under, Rows{"5|2"}) << Joined(under);
            EXPECT_EQ(Select("SELECT pid, n, m FROM gc;"), Rows{});
        } else {
            EXPECT_EQ(par, Sorted({"12|s4", "5|b"}));
            EXPECT_EQ(under, Sorted({"12|" + n, "5|2"})) << Joined(under);
            EXPECT_EQ(Select("SELECT COUNT(*) FROM chl ORDER BY v;"), Rows{std::to_string(c.children + 2)});
            EXPECT_EQ(Select("SELECT id FROM par WHERE code = 's4';"), Rows{"12"});
        }
        EXPECT_EQ(PlanFiles(), 0) << "the finished plan's file is gone";
        for (char const* t : {"gc", "chl", "par"}) EXPECT_EQ(Q(std::string("DROP TABLE ") + t + ";"), 0) << message_;
    }
}

// A change whose plan outgrows a step slot and is not killed leaves no plan file behind.
TEST_F(KeyChange, AChangeOfALargeFamilyLeavesNoPlanFile) {
    ASSERT_EQ(Q("CREATE TABLE par (id INT NOT NULL, PRIMARY KEY (id));"), 0) << message_;
    ASSERT_EQ(Q("CREATE TABLE chl (pid INT NOT NULL, n INT NOT NULL, v INT NOT NULL, PRIMARY KEY (pid, n), CONSTRAINT fk_cp"
                " FOREIGN KEY (pid) REFERENCES par (id) ON DELETE CASCADE ON UPDATE CASCADE);"),
              0)
        << message_;
    ASSERT_EQ(Q("INSERT INTO par VALUES (20);"), 0) << message_;
    for (int from = 1; from <= 1500; from += 500)
        ASSERT_EQ(Q("INSERT INTO chl VALUES " + Children(20, from, from + 499, 0) + ";"), 0) << message_;
    EXPECT_EQ(Q("UPDATE par SET id = 12 WHERE id = 20;"), 0) << message_;
    EXPECT_EQ(PlanFiles(), 0);
    EXPECT_EQ(Select("SELECT pid, COUNT(*) FROM chl GROUP BY pid;"), Rows{"12|1500"});
    EXPECT_EQ(Q("DELETE FROM par WHERE id = 12;"), 0) << message_;
    EXPECT_EQ(PlanFiles(), 0);
    EXPECT_EQ(Select("SELECT pid, n FROM chl;"), Rows{});
}

// ---------------------------------------------------------------- notes others wrote

// A note as a writer leaves it: its row's keys, its entries, and its sections (tag and bytes).
struct Note {
    std::string was, is;
    std::vector<std::pair<std::string, std::string>> entries;
    std::vector<std::pair<int, std::string>> sections;
};

bool TakeText(std::string const& s, size_t& at, std::string& out) {
    uint16_t n = 0;
    if (at + 2 > s.size()) return false;
    std::memcpy(&n, s.data() + at, 2);
    if (at + 2 + n > s.size()) return false;
    out = s.substr(at + 2, n);
    at += 2 + n;
    return true;
}

std::string PutText(std::string const& t) {
    uint16_t n = uint16_t(t.size());
    return std::string(reinterpret_cast<char const*>(&n), 2) + t;
}

bool ParseNote(std::string const& s, Note& n) {
    size_t at = 0;
    uint16_t count = 0;
    if (!TakeText(s, at, n.was) || !TakeText(s, at, n.is) || at + 2 > s.size()) return false;
    std::memcpy(&count, s.data() + at, 2);
    at += 2;
    for (uint16_t i = 0; i < count; ++i) {
        std::string name, key;
        if (!TakeText(s, at, name) || !TakeText(s, at, key)) return false;
        n.entries.emplace_back(name, key);
    }
    while (at + 5 <= s.size()) {
        uint32_t size = 0;
        std::memcpy(&size, s.data() + at + 1, 4);
        if (at + 5 + size > s.size()) return false;
        n.sections.emplace_back(int(uint8_t(s[at])), s.substr(at + 5, size));
        at += 5 + size;
    }
    return at == s.size();
}

std::string BuildNote(Note const& n) {
    std::string s = PutText(n.was) + PutText(n.is);
    uint16_t count = uint16_t(n.entries.size());
    s.append(reinterpret_cast<char const*>(&count), 2);
    for (auto const& [name, key] : n.entries) s += PutText(name) + PutText(key);
    for (auto const& [tag, bytes] : n.sections) {
        uint32_t size = uint32_t(bytes.size());
        s += char(tag);
        s.append(reinterpret_cast<char const*>(&size), 4);
        s += bytes;
    }
    return s;
}

// The step file's layout: its head, a mark byte per slot, the slots.
constexpr off_t kStepHead = 512;
constexpr off_t kStepSlot = 65536;
constexpr uint32_t kStepMagic = 0x50545352;

// The note a killed writer left marked in the table's step file, and its slot (-1: none); with
// is, the note a statement left there once done, of the row it gave that key (blanks trimmed).
int LeftNote(std::string const& table, Note& note, char const* is = nullptr) {
    std::string const stp = ovtest::ReadFile(kDisk + table + ".data.stp");
    for (int i = 0; i < 64; ++i) {
        off_t const slot = kStepHead + 64 + off_t(i) * kStepSlot;
        if (off_t(stp.size()) < slot + 8 || (!is && stp[size_t(kStepHead + i)] == 0)) continue;
        uint32_t head[2];
        std::memcpy(head, stp.data() + slot, 8);
        if (head[0] != kStepMagic || off_t(stp.size()) < slot + 8 + off_t(head[1])) continue;
        note = Note{};
        if (!ParseNote(stp.substr(size_t(slot + 8), head[1]), note)) continue;
        std::string key = note.is;
        std::erase(key, ' ');
        if (!is || key == is) return i;
    }
    return -1;
}

// Puts the note's bytes in the slot of the table's step file, marked as a killed writer leaves
// it.
void PutNoteBytes(std::string const& table, int i, std::string const& bytes) {
    uint32_t head[2] = {kStepMagic, uint32_t(bytes.size())};
    int fd = ::open((kDisk + table + ".data.stp").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    off_t const slot = kStepHead + 64 + off_t(i) * kStepSlot;
    EXPECT_EQ(::pwrite(fd, head, sizeof head, slot), ssize_t(sizeof head));
    EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), slot + 8), ssize_t(bytes.size()));
    EXPECT_EQ(::pwrite(fd, "\1", 1, kStepHead + i), 1);
    ::close(fd);
}

void PutNote(std::string const& table, int i, Note const& note) { PutNoteBytes(table, i, BuildNote(note)); }

// The index of the planned section of table chl whose record had old key n (in the key, n
// follows the parent's).
int PlannedChild(Note const& note, int n) {
    for (size_t i = 0; i < note.sections.size(); ++i) {
        if (note.sections[i].first != 2) continue;
        std::string const& b = note.sections[i].second;
        size_t at = 0;
        std::string name, was;
        if (!TakeText(b, at, name) || !TakeText(b, at, was) || name != "chl") continue;
        std::string digits = was.substr(was.find_last_not_of(' ') == std::string::npos ? 0 : 0);
        std::erase(digits, ' ');
        std::erase(digits, '\0');
        if (digits.size() > 2 && digits.substr(0, 2) == "20" && digits.substr(2) == std::to_string(n)) return int(i);
    }
    return -1;
}


// A note that one who may write a table puts in its step file is acted on only as the statement
// it would record acts: on the tables the schema ties to the table by a constraint that carries
// the change, and only on the records that held the old key. Whatever else it names stays as it
// is, and the statement that meets it goes on.
TEST_F(KeyChange, ANoteIsActedOnOnlyAsTheStatementItRecordsWouldAct) {
    auto const text = PutText;
    auto key = [](int k) {
        std::string s = std::to_string(k);
        return std::string(11 - s.size(), ' ') + s;
    };
    struct Case {
        char const* what;
        std::string planned;  // the planned record: table, old key, new key, record
    };
    Case const cases[] = {
        {"a deletion of a table the schema does not tie to par", text("p") + text(key(1)) + text("")},
        {"a deletion of another parent's child", text("chl") + text(key(5) + key(7)) + text("")},
        {"a rewrite of another parent's child", text("chl") + text(key(5) + key(7)) + text(key(12) + key(7)) +
                                                    std::string(4, 'x')},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Make(kSchemas[0]);
        if (HasFatalFailure()) return;
        ASSERT_EQ(Q("INSERT INTO chl VALUES (5, 7, 207);"), 0) << message_;
        ASSERT_EQ(Q("CREATE TABLE p (k INT NOT NULL, v CHAR(12), PRIMARY KEY (k));"), 0) << message_;
        ASSERT_EQ(Q("INSERT INTO p VALUES (1, 'secret');"), 0) << message_;
        // A deletion of par 20, as a killed writer would have noted it, carrying the record.
        uint32_t size = uint32_t(c.planned.size());
        std::string note = text(key(20)) + text("") + std::string(2, '\0') + char(2) +
                           std::string(reinterpret_cast<char const*>(&size), 4) + c.planned;
        PutNoteBytes("par", 9, note);
        EXPECT_EQ(Q("INSERT INTO par VALUES (30, 'c', 1);"), 0) << message_;
        EXPECT_EQ(Select("SELECT k, v FROM p;"), Rows{"1|secret"});
        EXPECT_EQ(Select("SELECT pid, n, v FROM chl;"), Sorted({"20|1|201", "20|4|204", "5|7|207"}));
        EXPECT_EQ(Select("SELECT id FROM par;"), Sorted({"20", "30", "5"}));
        EXPECT_EQ(Q("DROP TABLE p;"), 0) << message_;
        Drop();
    }
}

// A key change or a deletion of par 20 noted whole, as a writer killed before its first write
// leaves it, then changed as a member who may write the step file, or one flipped bit, could
// change it: a plan that leaves out a child the change reaches, one that deletes in a key change,
// a section of a kind no writer makes, a target record giving a unique value another row holds,
// the note of a deletion turned onto another parent, the note of a move that planned nothing
// turned onto a parent with a child. None is acted on: the statement that meets it goes on, and
// the family stays whole where it was. A note without its target's record moves the target with
// the record it has, the children with it; one whose plan file is larger than the family could
// need (also where a child's data file grown by a hole would make room for it) is not read, and
// its change is finished from the rows as they stand, whole.
TEST_F(KeyChange, AForgedOrDamagedPlanLeavesTheFamilyWhole) {
    // The note the statement leaves in par's step file, killed before its first write.
    auto KilledNote = [&](char const* statement, Note& note, int* slot) {
        Held a = Start(name_, statement, [] { KillAtWrite(1); });
        ASSERT_GT(a.pid, 0);
        ASSERT_TRUE(a.Reached());
        a.Go();
        EXPECT_EQ(a.End(), -1);
        *slot = LeftNote("par", note);
    };
    Rows const untouched_par = Sorted({"20|s4|200", "5|b|50", "7|s7|70"});
    Rows const untouched_chl = Sorted({"20|1|201", "20|4|204", "5|7|207"});
    struct Case {
        char const* what;
        char const* statement;
        std::function<void(Note&)> change;
        Rows par, chl;
    };
    auto leave_out = [](Note& n) { n.sections.erase(n.sections.begin() + PlannedChild(n, 4)); };
    auto replace = [](std::string& s, std::string const& a, std::string const& b) {
        size_t at = s.find(a);
        if (at != std::string::npos) s.replace(at, a.size(), b);
    };
    // The note's plan put in a plan file of size bytes after its header, all a hole: nothing but
    // zero bytes, which read as empty sections of tag 0 (a whole number of them).
    auto HolePlan = [](Note& n, uint64_t size) {
        uint64_t const number = 0x1234;
        uint32_t const named = 8;
        std::string head = "OVPLAN01" + std::string(reinterpret_cast<char const*>(&number), 8) +
                           std::string(reinterpret_cast<char const*>(&named), 4) + "par.data";
        head.resize(512, '\0');
        std::string const path = kDisk + "par.data.pln0000000000001234";
        ovtest::WriteFile(path, head, 0600);
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
        ASSERT_EQ(::truncate(path.c_str(), off_t(512 + size)), 0);
        std::erase_if(n.sections, [](auto const& s) { return s.first == 2; });
        n.sections.emplace_back(4, std::string(reinterpret_cast<char const*>(&number), 8) +
                                       std::string(reinterpret_cast<char const*>(&size), 8));
    };
    Case const cases[] = {
        {"a key change whose plan leaves out a child", "UPDATE par SET id = 12 WHERE id = 20;", leave_out,
         untouched_par, untouched_chl},
        {"a deletion whose plan leaves out a child", "DELETE FROM par WHERE id = 20;", leave_out, untouched_par,
         untouched_chl},
        {"a key change whose plan deletes a child", "UPDATE par SET id = 12 WHERE id = 20;",
         [](Note& n) {
             std::string& b = n.sections[size_t(PlannedChild(n, 4))].second;
             size_t at = 0;
             std::string name, was;
             TakeText(b, at, name);
             TakeText(b, at, was);
             b = PutText(name) + PutText(was) + PutText("");
         },
         untouched_par, untouched_chl},
        {"a key change with a section of no writer's kind", "UPDATE par SET id = 12 WHERE id = 20;",
         [](Note& n) { n.sections[size_t(PlannedChild(n, 4))].first = 6; }, untouched_par, untouched_chl},
        {"a deletion with a section of no writer's kind", "DELETE FROM par WHERE id = 20;",
         [](Note& n) { n.sections[size_t(PlannedChild(n, 4))].first = 6; }, untouched_par, untouched_chl},
        {"a key change whose target gets another row's unique value", "UPDATE par SET id = 12 WHERE id = 20;",
         [&](Note& n) {
             for (auto& [tag, bytes] : n.sections)
                 if (tag == 1) replace(bytes, "s4", "s7");
         },
         untouched_par, untouched_chl},
        {"a key change whose plan file is larger than its family could need", "UPDATE par SET id = 12 WHERE id = 20;",
         [&](Note& n) { HolePlan(n, (16 << 20) - 1); },
         Sorted({"12|s4|200", "5|b|50", "7|s7|70"}), Sorted({"12|1|201", "12|4|204", "5|7|207"})},
        {"a key change whose plan file is as large as a child's data file grown by a hole makes room for",
         "UPDATE par SET id = 12 WHERE id = 20;",
         [&](Note& n) {
             // What any writer of chl may do at no cost: 2^33 records more, all a hole, and a
             // plan file of 256 GiB, a hole after its header, that the note names.
             PhysTable* pt = _ovql_FindPhysTable(h.get(), "chl");
             ASSERT_NE(pt, nullptr);
             ovrin::OVFILE* c = ovrin::c_fopen(pt->file, "ir");
             ASSERT_NE(c, nullptr);
             off_t const reclen = c->iRecLen;
             ovrin::fclose(c);
             std::string const data = std::string(pt->file) + ovrin::FileMngr->sDataExt.c_str();
             struct stat st {};
             ASSERT_EQ(::stat(data.c_str(), &st), 0);
             ASSERT_EQ(::truncate(data.c_str(), st.st_size + (off_t(1) << 33) * reclen), 0);
             HolePlan(n, uint64_t(1) << 38);
         },
         Sorted({"12|s4|200", "5|b|50", "7|s7|70"}), Sorted({"12|1|201", "12|4|204", "5|7|207"})},
        {"a key change without its target's record", "UPDATE par SET id = 12 WHERE id = 20;",
         [](Note& n) { std::erase_if(n.sections, [](auto const& s) { return s.first == 1; }); },
         Sorted({"12|s4|200", "5|b|50", "7|s7|70"}), Sorted({"12|1|201", "12|4|204", "5|7|207"})},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Make(kSchemas[0]);
        if (HasFatalFailure()) return;
        ASSERT_EQ(Q("INSERT INTO par VALUES (7, 's7', 70);"), 0) << message_;
        ASSERT_EQ(Q("INSERT INTO chl VALUES (5, 7, 207);"), 0) << message_;
        Note note;
        int slot = -1;
        KilledNote(c.statement, note, &slot);
        ASSERT_GE(slot, 0);
        ASSERT_GE(PlannedChild(note, 4), 0);
        c.change(note);
        PutNote("par", slot, note);
        EXPECT_EQ(Q("SELECT COUNT(*) FROM par;"), 0) << message_;
        EXPECT_EQ(Select("SELECT id, code, qty FROM par;"), c.par);
        EXPECT_EQ(Select("SELECT pid, n, v FROM chl;"), c.chl);
        // Every index as the rows are.
        EXPECT_EQ(Select("SELECT id, code, qty FROM par ORDER BY code;"), c.par);
        EXPECT_EQ(Select("SELECT pid, n, v FROM chl ORDER BY v;"), c.chl);
        EXPECT_EQ(Select("SELECT id FROM par WHERE code = 's7';"), Rows{"7"});
        ::unlink((kDisk + "par.data.pln0000000000001234").c_str());
        Drop();
    }
    // The note a deletion of par 20 leaves, once it is done, marked again with par 5 as its row:
    // the children it plans are gone, and par 5's child is not in it.
    Make(kSchemas[0]);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(Q("INSERT INTO chl VALUES (5, 7, 207);"), 0) << message_;
    Note note;
    int slot = -1;
    KilledNote("DELETE FROM par WHERE id = 20;", note, &slot);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(Q("SELECT COUNT(*) FROM par;"), 0) << message_;
    EXPECT_EQ(Select("SELECT pid, n, v FROM chl;"), Rows{"5|7|207"});
    std::string five = note.was;
    replace(five, "20", five.find("20") > 0 && five[five.find("20") - 1] == ' ' ? " 5" : "5 ");
    note.was = five;
    PutNote("par", slot, note);
    EXPECT_EQ(Q("SELECT COUNT(*) FROM par;"), 0) << message_;
    EXPECT_EQ(Select("SELECT id FROM par;"), Rows{"5"});
    EXPECT_EQ(Select("SELECT pid, n, v FROM chl;"), Rows{"5|7|207"});
    Drop();
    // The note par 7's move to 9 leaves, which plans nothing (par 7 has no child), marked again
    // with par 5 as its row, whose child a move would carry: par 5 is neither taken away nor
    // moved, and its child keeps its parent.
    Make(kSchemas[0]);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(Q("INSERT INTO par VALUES (7, 's7', 70);"), 0) << message_;
    ASSERT_EQ(Q("INSERT INTO chl VALUES (5, 7, 207);"), 0) << message_;
    Held done = Start(name_, "UPDATE par SET id = 9 WHERE id = 7;", [] {});
    ASSERT_GT(done.pid, 0);
    ASSERT_EQ(done.End(), 0);
    slot = LeftNote("par", note, "9");
    ASSERT_GE(slot, 0);
    ASSERT_EQ(note.was.find('7'), note.was.size() - 1);
    note.was.back() = '5';
    PutNote("par", slot, note);
    EXPECT_EQ(Q("SELECT COUNT(*) FROM par;"), 0) << message_;
    EXPECT_EQ(Select("SELECT id, code, qty FROM par;"), Sorted({"20|s4|200", "5|b|50", "9|s7|70"}));
    EXPECT_EQ(Select("SELECT pid, n, v FROM chl;"), untouched_chl);
    EXPECT_EQ(Select("SELECT id, code, qty FROM par ORDER BY code;"), Sorted({"20|s4|200", "5|b|50", "9|s7|70"}));
    Drop();
}


// ---------------------------------------------------------------- readers beside key changes

// The parents of a reader's key: parent 6 and its children move to 13 and back while a reader
// asks for the children of 13. What a search for 13 finds it stands before, and the record it
// stands before may be moved away (or its place taken by a record of another parent) before the
// reader steps onto it: the step must read on from 13, never hand a child of another parent.
// Then statements: a process moves the parents to 13 and back, round after round, while the
// test reads the children of 13 and the parents whole; every row answers the query.
TEST_F(KeyChange, AReaderOfAParentsChildrenGetsNoOtherParentsWhileParentsMoveToItsKeyAndBack) {
    ASSERT_EQ(Q("CREATE TABLE par (id INT NOT NULL, code CHAR(8) NOT NULL, qty INT NOT NULL, PRIMARY KEY (id),"
                " UNIQUE INDEX ucode (code), INDEX iqty (qty));"),
              0)
        << message_;
    ASSERT_EQ(Q("CREATE TABLE chl (pid INT NOT NULL, n INT NOT NULL, v INT NOT NULL, PRIMARY KEY (pid, n), INDEX iv (v),"
                " CONSTRAINT fk_cp FOREIGN KEY (pid) REFERENCES par (id) ON DELETE CASCADE ON UPDATE CASCADE);"),
              0)
        << message_;
    ASSERT_EQ(Q("INSERT INTO par VALUES (6, 's6', 60), (9, 's9', 90);"), 0) << message_;
    ASSERT_EQ(Q("INSERT INTO chl VALUES " + Children(6, 1, 4, 60) + ", (9, 1, 91);"), 0) << message_;
    PhysTable* pt = _ovql_FindPhysTable(h.get(), "chl");
    ASSERT_NE(pt, nullptr);
    size_t width = 0;
    for (uint32_t i = 0; i < pt->fields.count; ++i)
        if (pt->fields[i].name && std::string(pt->fields[i].name) == "pid") width = size_t(pt->fields[i].keywidth);
    ASSERT_GT(width, 0u);
    std::string const file = pt->file;
    auto move = [&](char const* statement) {
        Held w = Start(name_, statement, [] {});
        EXPECT_EQ(w.End(), 0) << statement;
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        move("UPDATE par SET id = 13 WHERE id = 6;");
        // The key of the children of 13: the parent part that four keys of the file share.
        ovrin::OVFILE* c = ovrin::c_fopen(file.c_str(), "ir");
        ASSERT_NE(c, nullptr);
        std::vector<char> key(size_t(c->iKeyLen) + 1, '\0'), record(size_t(c->iRecLen) + 1, '\0');
        std::map<std::string, int> parents;
        EXPECT_LE(ovrin::readk(c, key.data(), record.data()), 0);  // before the first key
        while (ovrin::readn(c, key.data(), record.data()) > 0) ++parents[std::string(key.data(), width)];
        std::string thirteen;
        for (auto const& [part, n] : parents)
            if (n == 4) thirteen = part;
        ASSERT_EQ(thirteen.size(), width) << parents.size();
        // Placed before the first child of 13 (no key is the parent's part alone) ...
        std::fill(key.begin(), key.end(), '\0');
        std::memcpy(key.data(), thirteen.data(), width);
        EXPECT_LE(ovrin::readk(c, key.data(), record.data()), 0);
        // ... which moves away, its place taken by another, before the reader steps.
        move("UPDATE par SET id = 6 WHERE id = 13;");
        int got = ovrin::readn(c, key.data(), record.data());
        if (got > 0) {
            EXPECT_EQ(std::string(key.data(), width), thirteen) << "a child of another parent";
        }
        ovrin::fclose(c);
    }

    // Statements: a writer moves 6 to 13 and back for its rounds while the test reads.
    std::fflush(nullptr);
    pid_t writer = ::fork();
    if (writer == 0) {
        if (!Ready(name_)) ::_exit(120);
        for (int round = 0; round < 150; ++round)
            for (char const* statement : {"UPDATE par SET id = 13 WHERE id = 6;", "UPDATE par SET id = 6 WHERE id = 13;"})
                if (int got = ovql_query(g_handle, statement)) ::_exit(Code(got));
        ::_exit(0);
    }
    ASSERT_GT(writer, 0);
    int status = 0, reads = 0;
    Rows wrong;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    pid_t ended = 0;
    while ((ended = ::waitpid(writer, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until &&
           wrong.size() < 20) {
        for (std::string const& row : Select("SELECT pid, n, v FROM chl WHERE pid = 13;"))
            if (row.rfind("13|", 0) != 0) wrong.push_back("chl " + row);
        for (std::string const& row : Select("SELECT id, code, qty FROM par;")) {
            size_t bar = row.find('|');
            std::string code = bar == std::string::npos ? "" : row.substr(bar + 1, row.find('|', bar + 1) - bar - 1);
            if (code.empty() || code[0] != 's' || row.find('\0') != std::string::npos) wrong.push_back("par " + row);
        }
        ++reads;
    }
    int code = ended == writer ? (WIFEXITED(status) ? WEXITSTATUS(status) : -1) : Finished(writer, 1);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(wrong, Rows{}) << "after " << reads << " reads";
    EXPECT_GT(reads, 0);
}

}  // namespace
