// A cascade (a key change carried to its children, a deletion that takes them) that has begun
// writing its noted change is left whole however its statement ends: a SIGTERM in the middle is
// honoured once the planned change is written, a write error leaves the note for the next
// statement as a kill does, a killed cascade over a child more private than its parent is
// finished by its owner's next statement, and a note a member writes moves nothing of a child an
// access control list keeps him from writing. Plan files go with their table, and none that a
// killed writer left outlives the next statement.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/beside.h"
#include "core/filemngr.h"
#include "ovql/engine.h"
#include "ovql/indexes.h"
#include "ovql/tests/support/database.h"
#include "ovql/tests/support/engine.h"
#include "ovql/tests/support/killed.h"
#include "ovql/tests/support/system.h"

using namespace ovqltest;

namespace {

// The statements of the cascades, over par 20 and its two children.
struct Cascade {
    char const* what;
    char const* child;      // the child table's definition
    char const* statement;  // what runs on par 20
    char const* moved;      // the key the children hold when it is done (empty: NULL; null: gone)
};

Cascade const kCascades[] = {
    {"key change, ON UPDATE CASCADE",
     "CREATE TABLE chl (pid INT NOT NULL, n INT NOT NULL, v INT NOT NULL, PRIMARY KEY (pid, n), INDEX iv (v),"
     " CONSTRAINT fk_cp FOREIGN KEY (pid) REFERENCES par (id) ON DELETE CASCADE ON UPDATE CASCADE);",
     "UPDATE par SET id = 12 WHERE id = 20;", "12"},
    {"key change, ON UPDATE SET NULL",
     "CREATE TABLE chl (n INT NOT NULL, pid INT, v INT NOT NULL, PRIMARY KEY (n), INDEX ipid (pid), CONSTRAINT fk_cp"
     " FOREIGN KEY (pid) REFERENCES par (id) ON DELETE SET NULL ON UPDATE SET NULL);",
     "UPDATE par SET id = 12 WHERE id = 20;", ""},
    {"deletion, ON DELETE CASCADE",
     "CREATE TABLE chl (pid INT NOT NULL, n INT NOT NULL, v INT NOT NULL, PRIMARY KEY (pid, n), INDEX iv (v),"
     " CONSTRAINT fk_cp FOREIGN KEY (pid) REFERENCES par (id) ON DELETE CASCADE ON UPDATE CASCADE);",
     "DELETE FROM par WHERE id = 20;", nullptr},
};

// The plan files in the database's folder.
std::vector<std::string> PlanFiles() {
    std::vector<std::string> found;
    if (DIR* d = ::opendir(kDisk.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strstr(e->d_name, ".pln")) found.push_back(e->d_name);
        ::closedir(d);
    }
    return found;
}

// Replaces every descriptor of the process open on a file of the table (its data and index files,
// not the step file) by one open for reading only: every write to them from then on fails, as on
// a disk that gave out.
void BreakWritesOf(std::string const& table) {
    std::string const name = "/" + table + ".data.";
    if (DIR* d = ::opendir("/proc/self/fd")) {
        std::vector<int> fds;
        while (dirent* e = ::readdir(d)) fds.push_back(std::atoi(e->d_name));
        ::closedir(d);
        for (int fd : fds) {
            char link[64], path[4096];
            std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
            ssize_t n = ::readlink(link, path, sizeof path - 1);
            if (n <= 0) continue;
            path[n] = '\0';
            std::string const p = path;
            if (p.find(name) == std::string::npos || p.ends_with(".stp") || p.find(".pln") != std::string::npos) continue;
            int ro = ::open(path, O_RDONLY | O_CLOEXEC);
            if (ro >= 0 && ro != fd) {
                ::dup2(ro, fd);
                ::close(ro);
            }
        }
    }
}

// What a process does at the n-th write of its statement (after telling the test it is there).
void (*g_atWrite)() = nullptr;

class CascadeStop : public DatabaseTest {
protected:
    CascadeStop() : DatabaseTest("cascadestop") {}
    void SetUp() override {
        ASSERT_EQ(std::system(("chown -R 0:0 /home/ovuser1 && chmod 0755 " + kDisk).c_str()), 0);
        DatabaseTest::SetUp();
        if (HasFatalFailure()) return;
        ovrin::FileMngr->iLockTimeout = 10;
    }
    Rows Select(std::string const& text) { return Sorted(Trimmed(SelectRows(h.get(), text))); }
    // The schema as other processes left it.
    void Reselect() { ASSERT_EQ(ovql_select_db(h.get(), name_.c_str()), 0) << h->message; }

    void Make(Cascade const& c) {
        ASSERT_EQ(Q("CREATE TABLE par (id INT NOT NULL, code CHAR(8) NOT NULL, PRIMARY KEY (id), UNIQUE INDEX ucode (code));"), 0)
            << message_;
        ASSERT_EQ(Q(c.child), 0) << message_;
        ASSERT_EQ(Q("INSERT INTO par VALUES (20, 's4'), (5, 'b');"), 0) << message_;
        ASSERT_EQ(Q("INSERT INTO chl (pid, n, v) VALUES (20, 1, 201), (20, 4, 204), (5, 7, 507);"), 0) << message_;
    }
    void Drop() {
        EXPECT_EQ(Q("DROP TABLE chl;"), 0) << message_;
        EXPECT_EQ(Q("DROP TABLE par;"), 0) << message_;
    }

    // The family as the next reader finds it: par 20 with both children under 20, or the change
    // done whole; the other family as it was, every index agreeing with its rows.
    void Whole(Cascade const& c) {
        EXPECT_EQ(Q("SELECT COUNT(*) FROM par;"), 0) << message_;
        Rows par = Select("SELECT id, code FROM par;");
        Rows chl = Select("SELECT pid, n, v FROM chl;");
        bool done = par == (c.moved ? Sorted({"12|s4", "5|b"}) : Rows{"5|b"});
        if (done) {
            Rows want{"5|7|507"};
            if (c.moved) {
                want.push_back(std::string(c.moved) + "|1|201");
                want.push_back(std::string(c.moved) + "|4|204");
            }
            EXPECT_EQ(chl, Sorted(want)) << "the change done, but not to every child";
        } else {
            EXPECT_EQ(par, Sorted({"20|s4", "5|b"}));
            EXPECT_EQ(chl, Sorted({"20|1|201", "20|4|204", "5|7|507"})) << "the change undone, but not whole";
        }
        EXPECT_EQ(Select("SELECT pid, n, v FROM chl ORDER BY v;"), chl);
        EXPECT_EQ(Select("SELECT id, code FROM par ORDER BY code;"), par);
    }

    // Each cascade, with at (in its process) at each of its writes in turn until it has fewer;
    // then(exit code) once the next reader found the family whole.
    void EachWrite(std::string const& what, void (*at)(), std::function<void(int)> const& then) {
        for (Cascade const& c : kCascades) {
            for (int n = 1; n <= 40; ++n) {
                SCOPED_TRACE(std::string(c.what) + ", " + what + " at write " + std::to_string(n));
                Make(c);
                if (HasFatalFailure()) return;
                Held a = Start(name_, c.statement, [n, at] {
                    g_writes = 0;
                    g_killAt = n;
                    g_atWrite = at;
                    _ovql_WriteHook = [] {
                        if (++g_writes != g_killAt) return;
                        char b = 1;
                        if (::write(g_up, &b, 1) != 1) ::_exit(4);
                        g_atWrite();
                    };
                });
                ASSERT_GT(a.pid, 0);
                bool reached = a.Reached();
                int code = a.End();
                Whole(c);
                then(code);
                Drop();
                if (!reached) break;
            }
        }
    }
};

// A SIGTERM at each write of a small cascade: the statement writes the change it noted whole
// before it ends, and the next reader finds the family whole.
TEST_F(CascadeStop, AStopInTheMiddleOfACascadeWaitsForTheNotedChange) {
    EachWrite("SIGTERM", [] { ::raise(SIGTERM); }, [](int code) {
        // Its whole change written, the statement ends well; the program would end after it.
        EXPECT_EQ(code, 0);
    });
}

// A write error after the plan was made (every write to the child's files fails from the n-th
// write of the statement on): the statement fails, and the next statement finishes the change.
TEST_F(CascadeStop, AWriteErrorInTheMiddleOfACascadeLeavesItForTheNextStatement) {
    EachWrite("the child's writes failing", [] { BreakWritesOf("chl"); }, [](int) {
        EXPECT_EQ(PlanFiles(), std::vector<std::string>{});
    });
}

// ---------------------------------------------------------------- a database shared by a group

// Runs fn in a child as the user of group ovstaff under the umask; its exit code.
int AsUser(uid_t uid, mode_t mask, std::function<int()> const& fn) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::umask(mask);
        gid_t gid = 1001;
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(90);
        ::_exit(fn());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Statements run by the user under the umask, in a handle of their own; what they return, one
// code a statement, and what was said on standard error into *said.
std::string RunAs(uid_t uid, mode_t mask, std::string const& database, std::vector<std::string> const& texts,
                  std::string* said = nullptr) {
    std::string const out = "/tmp/cascadestop.out", err = "/tmp/cascadestop.err";
    ::unlink(out.c_str());
    ::unlink(err.c_str());
    int got = AsUser(uid, mask, [&] {
        int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::dup2(fd, 2) != 2 || !std::freopen("/dev/null", "w", stdout)) return 91;
        OVQL w{};
        ovql_init(&w);
        std::string text;
        if (ovql_select_db(&w, database.c_str()) != 0) return 92;
        for (std::string const& t : texts) text += std::to_string(ovql_query(&w, t.c_str())) + "\n";
        ovql_close(&w);
        ovtest::WriteFile(out, text, 0600);
        return 0;
    });
    if (said) *said = ovtest::Exists(err) ? ovtest::ReadFile(err) : std::string();
    if (got != 0) return "session failed: " + std::to_string(got);
    return ovtest::ReadFile(out);
}

// The owner's (ovuser1) group table par (0660) and his child table chl tied to it by CASCADE,
// in a folder of the group ovstaff.
void MakeShared(std::string const& database, mode_t child_mask) {
    ASSERT_EQ(std::system(("chown -R 1001:1001 /home/ovuser1 && chmod 2770 " + kDisk + " " + kDisk + "ovql").c_str()), 0);
    ASSERT_EQ(RunAs(1001, 007, database,
                    {"CREATE TABLE par (id INT NOT NULL, name CHAR(8), PRIMARY KEY (id));",
                     "INSERT INTO par (id, name) VALUES (20, 'twenty'), (5, 'five');"}),
              "0\n0\n");
    ASSERT_EQ(RunAs(1001, child_mask, database,
                    {"CREATE TABLE chl (k INT NOT NULL, pid INT NOT NULL, cost CHAR(10), PRIMARY KEY (k), INDEX ipid (pid),"
                     " CONSTRAINT fk_cp FOREIGN KEY (pid) REFERENCES par (id) ON DELETE CASCADE ON UPDATE CASCADE);",
                     "INSERT INTO chl (k, pid, cost) VALUES (1, 20, 'c1'), (2, 20, 'c2'), (3, 20, 'c3'), (4, 20, 'c4'),"
                     " (6, 5, 'c6');"}),
              "0\n0\n");
}

// An access control list on the files of chl that keeps ovuser2 from writing them, the bits
// still 0660: user::rw-, user:ovuser2:r--, group::rw-, mask::rw-, other::---.
void KeepOut(std::string const& table) {
    struct Entry {
        uint16_t tag, perm;
        uint32_t id;
    } const entries[] = {{1, 6, 0xffffffff}, {2, 4, 1002}, {4, 6, 0xffffffff}, {0x10, 6, 0xffffffff}, {0x20, 0, 0xffffffff}};
    std::string acl(4, '\0');
    acl[0] = 2;
    for (Entry const& e : entries) acl.append(reinterpret_cast<char const*>(&e), sizeof e);
    if (DIR* d = ::opendir(kDisk.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string const name = e->d_name;
            if (!name.starts_with(table + ".data.") || name.ends_with(".stp") || name.ends_with(".lck")) continue;
            EXPECT_EQ(::setxattr((kDisk + name).c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0) << name;
        }
        ::closedir(d);
    }
}

// The owner's DELETE or key change of par 20, killed at its third write, over a child only he
// may write (made under umask 077, or kept from a member by an access control list): his next
// statement finishes it, says nothing of a refused note, and the family is whole.
TEST_F(CascadeStop, AKilledCascadeOverAPrivateChildIsFinishedByItsOwner) {
    struct Case {
        char const* what;
        char const* statement;
        mode_t child_mask;
        bool acl;
    } const cases[] = {
        {"deletion, child made under umask 077", "DELETE FROM par WHERE id = 20;", 077, false},
        {"key change, child made under umask 077", "UPDATE par SET id = 12 WHERE id = 20;", 077, false},
        {"deletion, a member kept out of the child by an ACL", "DELETE FROM par WHERE id = 20;", 007, true},
        {"key change, a member kept out of the child by an ACL", "UPDATE par SET id = 12 WHERE id = 20;", 007, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        MakeShared(name_, c.child_mask);
        if (HasFatalFailure()) return;
        if (c.acl) KeepOut("chl");
        std::string const statement = c.statement;
        int killed = AsUser(1001, 007, [&] {
            if (!Ready(name_)) return 120;
            g_writes = 0;
            g_killAt = 3;
            _ovql_WriteHook = [] {
                if (++g_writes == g_killAt) ::raise(SIGKILL);
            };
            return Code(ovql_query(g_handle, statement.c_str()));
        });
        EXPECT_EQ(killed, -1) << "killed at its third write";
        std::string said;
        EXPECT_EQ(RunAs(1001, 007, name_, {"INSERT INTO par (id, name) VALUES (30, 'thirty');"}, &said), "0\n");
        EXPECT_EQ(said, "");
        Reselect();
        Rows par = Select("SELECT id FROM par;");
        Rows chl = Select("SELECT k, pid FROM chl;");
        if (statement.starts_with("DELETE")) {
            EXPECT_EQ(par, Sorted({"30", "5"}));
            EXPECT_EQ(chl, Rows{"6|5"});
        } else {
            EXPECT_EQ(par, Sorted({"12", "30", "5"}));
            EXPECT_EQ(chl, Sorted({"1|12", "2|12", "3|12", "4|12", "6|5"}));
        }
        EXPECT_EQ(PlanFiles(), std::vector<std::string>{});
        EXPECT_EQ(RunAs(1001, 007, name_, {"DROP TABLE chl;", "DROP TABLE par;"}), "0\n0\n");
        Reselect();
    }
}

// A member who may write par but whom an access control list keeps from writing chl writes a
// deletion note of par 20 into par's step file whose plan deletes chl's rows under 20: the
// owner's next statement deletes none of them.
TEST_F(CascadeStop, ANoteOfAMemberKeptOutOfTheChildByAnAclMovesNothingOfIt) {
    MakeShared(name_, 007);
    if (HasFatalFailure()) return;
    KeepOut("chl");
    auto text = [](std::string const& s) {
        uint16_t n = uint16_t(s.size());
        return std::string(reinterpret_cast<char const*>(&n), 2) + s;
    };
    auto key = [](int k) {
        std::string s = std::to_string(k);
        return std::string(11 - s.size(), ' ') + s;
    };
    std::string planned;
    for (int k : {1, 2}) {
        std::string body = text("chl") + text(key(k)) + text("");
        uint32_t size = uint32_t(body.size());
        planned += char(2) + std::string(reinterpret_cast<char const*>(&size), 4) + body;
    }
    std::string const note = text(key(20)) + text("") + std::string(2, '\0') + planned;
    std::string const stp = kDisk + "par.data.stp";
    EXPECT_EQ(AsUser(1002, 007, [&] {
                  // The member's own deletes of chl are refused.
                  uint32_t head[2] = {0x50545352, uint32_t(note.size())};
                  int fd = ::open(stp.c_str(), O_WRONLY);
                  if (fd < 0) return 1;
                  off_t const slot = 512 + 64 + 9 * 65536;
                  bool ok = ::pwrite(fd, head, sizeof head, slot) == ssize_t(sizeof head) &&
                            ::pwrite(fd, note.data(), note.size(), slot + 8) == ssize_t(note.size()) &&
                            ::pwrite(fd, "\1", 1, 512 + 9) == 1;
                  ::close(fd);
                  return ok ? 0 : 2;
              }),
              0);
    std::string said;
    EXPECT_EQ(RunAs(1001, 007, name_, {"INSERT INTO par (id, name) VALUES (30, 'thirty');"}, &said), "0\n");
    EXPECT_NE(said.find("names table chl, of which fewer users may write it than may write the step file"), std::string::npos)
        << said;
    Reselect();
    EXPECT_EQ(Select("SELECT id FROM par;"), Sorted({"20", "30", "5"}));
    EXPECT_EQ(Select("SELECT k, pid FROM chl;"), Sorted({"1|20", "2|20", "3|20", "4|20", "6|5"}));
}

// ---------------------------------------------------------------- plan files

// A plan file beside par made for it (its header, of a writer of par) under number.
void PlantPlanFile(uint64_t number, size_t size = 4096) {
    std::string const data = kDisk + "par.data";
    std::string bytes = ovrin::t_PlanFileMark(data, number);
    bytes.resize(512, '\0');
    bytes.resize(512 + size, 'p');
    ovtest::WriteFile(ovrin::t_PlanFilePath(data, number), bytes, 0660);
}

std::string PlanName(uint64_t number) {
    std::string const path = ovrin::t_PlanFilePath("par.data", number);
    return path;
}

// A kill between a plan file's making and the note that names it, or between the note that drops
// it and its removal, leaves a plan file no note names: the next statement on the table removes
// it, as it finishes the note the kill left. One whose maker still holds it stays.
TEST_F(CascadeStop, APlanFileNoNoteNamesGoesWithTheNextStatement) {
    Make(kCascades[0]);
    if (HasFatalFailure()) return;
    // A killed writer: its slot left marked with its last note.
    Held a = Start(name_, "UPDATE par SET code = 'x4' WHERE id = 20;", [] { KillAtWrite(1); });
    ASSERT_GT(a.pid, 0);
    ASSERT_TRUE(a.Reached());
    a.Go();
    EXPECT_EQ(a.End(), -1);
    PlantPlanFile(0x1111);
    PlantPlanFile(0x2222);
    std::string const live = kDisk + PlanName(0x2222);
    int fd = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_EQ(Q("SELECT COUNT(*) FROM par;"), 0) << message_;
    EXPECT_EQ(PlanFiles(), std::vector<std::string>{PlanName(0x2222)}) << "a plan file whose maker holds it stays";
    ::close(fd);
    EXPECT_EQ(Select("SELECT id, code FROM par;"), Sorted({"20|s4", "5|b"}));
    Drop();
}

// DROP TABLE and DROP DATABASE take the plan files a killed writer left beside their tables.
TEST_F(CascadeStop, PlanFilesGoWithTheirTable) {
    for (bool database : {false, true}) {
        SCOPED_TRACE(database ? "DROP DATABASE" : "DROP TABLE");
        Make(kCascades[0]);
        if (HasFatalFailure()) return;
        PlantPlanFile(0x3333);
        // Someone else's file under such a name stays.
        ovtest::WriteFile(kDisk + PlanName(0x4444), "not a plan", 0660);
        ASSERT_EQ(PlanFiles().size(), 2u);
        if (database) {
            EXPECT_EQ(Q("DROP DATABASE cascadestop;"), 0) << message_;
        } else {
            Drop();
        }
        EXPECT_EQ(PlanFiles(), std::vector<std::string>{PlanName(0x4444)});
        ::unlink((kDisk + PlanName(0x4444)).c_str());
        if (database) return;
    }
}

}  // namespace

namespace {

// ---------------------------------------------------------------- what others write beside a change

// The owner's statement on par 20 (by default his key change to 12), killed at its n-th write:
// over his private child (made under umask 077) its plan is in a plan file of his alone, and at
// the third write one child is moved, the rest and par still under 20.
void KillKeyChange(std::string const& database, std::string const& statement = "UPDATE par SET id = 12 WHERE id = 20;",
                   int n = 3) {
    int killed = AsUser(1001, 007, [&] {
        if (!Ready(database)) return 120;
        g_writes = 0;
        g_killAt = n;
        _ovql_WriteHook = [] {
            if (++g_writes == g_killAt) ::raise(SIGKILL);
        };
        return Code(ovql_query(g_handle, statement.c_str()));
    });
    EXPECT_EQ(killed, -1) << "killed at its write " << n;
}

// A member who cannot read the owner's private plan writes nothing to the family while the note
// waits for its owner: each statement of his on par is refused, naming the plan file's maker and
// what finishes it, and the owner's next statement finishes the change over nothing of his.
TEST_F(CascadeStop, AMembersWriteBesideANoteHeCannotReadIsRefused) {
    for (char const* statement : {"INSERT INTO par (id, name) VALUES (20, 'again');",
                                  "INSERT INTO par (id, name) VALUES (12, 'mine12');",
                                  "UPDATE par SET id = 40 WHERE id = 20;", "UPDATE par SET name = 'm' WHERE id = 20;"}) {
        SCOPED_TRACE(statement);
        MakeShared(name_, 077);
        if (HasFatalFailure()) return;
        KillKeyChange(name_);
        std::string const got = RunAs(1002, 007, name_, {statement});
        EXPECT_EQ(got, "1011\n") << "the member's statement ended well beside the note";
        EXPECT_EQ(RunAs(1001, 007, name_, {"INSERT INTO par (id, name) VALUES (30, 'thirty');"}), "0\n");
        Reselect();
        EXPECT_EQ(Select("SELECT id, name FROM par;"), Sorted({"12|twenty", "30|thirty", "5|five"}));
        EXPECT_EQ(Select("SELECT k, pid FROM chl;"), Sorted({"1|12", "2|12", "3|12", "4|12", "6|5"}));
        EXPECT_EQ(RunAs(1001, 007, name_, {"DROP TABLE chl;", "DROP TABLE par;"}), "0\n0\n");
        Reselect();
    }
}

// The new key of a key change is its own from before its first write: another writer's INSERT
// of that key, or key change to it, while the change has written its first child and not yet its
// parent, is refused, and the change ends whole.
TEST_F(CascadeStop, TheNewKeyOfAKeyChangeUnderWayIsRefusedToOthers) {
    for (char const* other : {"INSERT INTO par VALUES (12, 'mine');", "UPDATE par SET id = 12 WHERE id = 5;"}) {
        SCOPED_TRACE(other);
        Make(kCascades[0]);
        if (HasFatalFailure()) return;
        Held a = Start(name_, "UPDATE par SET id = 12 WHERE id = 20;", [] {
            g_writes = 0;
            g_killAt = 2;
            g_dies = false;
            _ovql_WriteHook = [] {
                if (++g_writes == g_killAt) Stop();
            };
        });
        ASSERT_GT(a.pid, 0);
        ASSERT_TRUE(a.Reached()) << "the key change never wrote its first child";
        EXPECT_NE(Q(other), 0) << "another writer took the new key";
        a.Go();
        EXPECT_EQ(a.End(), 0);
        Whole(kCascades[0]);
        EXPECT_EQ(Select("SELECT id, code FROM par;"), Sorted({"12|s4", "5|b"}));
        Drop();
    }
}

// A plan file a member removed or cut after the change was killed is never taken as done: the
// change is finished from the rows as they stand (a plan of the group, in a file for its size), or,
// for a plan that names a child more private than the step file's writers, the note is kept and
// the owner's statement refused, until the file is back.
TEST_F(CascadeStop, ARemovedOrCutPlanFileIsNeverTakenAsDone) {
    struct Case {
        char const* what;
        mode_t child_mask;
        char const* statement;
        bool cut;
    } const cases[] = {
        {"group child, key change, removed", 007, "UPDATE par SET id = 12 WHERE id = 20;", false},
        {"group child, key change, cut", 007, "UPDATE par SET id = 12 WHERE id = 20;", true},
        {"private child, deletion, removed", 077, "DELETE FROM par WHERE id = 20;", false},
        {"private child, key change, removed", 077, "UPDATE par SET id = 12 WHERE id = 20;", false},
        {"private child, deletion, cut", 077, "DELETE FROM par WHERE id = 20;", true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        MakeShared(name_, c.child_mask);
        if (HasFatalFailure()) return;
        // Many children: a plan too large for the note goes to a plan file of the group.
        std::string rows = "INSERT INTO chl (k, pid, cost) VALUES ";
        for (int k = 100; k < 1300; ++k) rows += (k > 100 ? ", (" : "(") + std::to_string(k) + ", 20, 'w')";
        ASSERT_EQ(RunAs(1001, 007, name_, {rows + ";"}), "0\n");
        std::string const statement = c.statement;
        KillKeyChange(name_, statement, 9);
        std::vector<std::string> const files = PlanFiles();
        ASSERT_EQ(files.size(), 1u);
        std::string const file = kDisk + files[0];
        if (c.cut) EXPECT_EQ(::truncate(file.c_str(), 600), 0);
        else EXPECT_EQ(::unlink(file.c_str()), 0);
        std::string said;
        std::string const got = RunAs(1001, 007, name_, {"INSERT INTO par (id, name) VALUES (30, 'thirty');"}, &said);
        Reselect();
        bool const deleting = statement.starts_with("DELETE");
        if (c.child_mask == 007) {
            EXPECT_EQ(got, "0\n") << said;
            EXPECT_EQ(Select("SELECT id FROM par;"), deleting ? Sorted({"30", "5"}) : Sorted({"12", "30", "5"}));
            EXPECT_EQ(Select("SELECT pid, COUNT(*) FROM chl GROUP BY pid;"), deleting ? Rows{"5|1"} : Sorted({"12|1204", "5|1"}));
        } else {
            EXPECT_NE(got, "0\n") << "the owner's statement ended well beside a note it did not finish";
            EXPECT_EQ(got, "1011\n") << said;
            EXPECT_NE(Q("SELECT id FROM par;"), 0) << "the family read half changed";
        }
        ::unlink(file.c_str());
        EXPECT_EQ(RunAs(1001, 007, name_, {"DROP TABLE chl;", "DROP TABLE par;"}), "0\n0\n");
        Reselect();
    }
}

// Someone who may open the plan files takes the lock of one as soon as its name shows, before
// its maker's next step (the maker held at its first flock call, as a debugger holds it): a
// plan file's maker holds its lock from before its name shows, so the lock is never his, and the
// key change never waits for him.
TEST_F(CascadeStop, NoOneHoldsAPlanFilesLockBeforeItsMaker) {
    Make(kCascades[0]);
    if (HasFatalFailure()) return;
    // Children enough for a plan too large for the note: it goes to a plan file.
    std::string rows = "INSERT INTO chl (pid, n, v) VALUES ";
    for (int n = 100; n < 1300; ++n) rows += (n > 100 ? ", (20, " : "(20, ") + std::to_string(n) + ", " + std::to_string(n) + ")";
    ASSERT_EQ(Q(rows + ";"), 0) << message_;
    std::fflush(nullptr);
    pid_t maker = ::fork();
    if (maker == 0) {
        if (!Ready(name_)) ::_exit(120);
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(121);
        ::raise(SIGSTOP);
        ::_exit(Code(ovql_query(g_handle, "UPDATE par SET id = 12 WHERE id = 20;")));
    }
    ASSERT_GT(maker, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(maker, &status, 0), maker);
    ASSERT_TRUE(WIFSTOPPED(status));
    ::ptrace(PTRACE_SETOPTIONS, maker, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
    int held = -1;
    bool met = false;
    int signal = 0;
    while (!met) {
        if (::ptrace(PTRACE_SYSCALL, maker, nullptr, reinterpret_cast<void*>(intptr_t(signal))) != 0) break;
        signal = 0;
        if (::waitpid(maker, &status, 0) != maker || !WIFSTOPPED(status)) break;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            signal = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
            continue;
        }
        user_regs_struct regs {};
        if (::ptrace(PTRACE_GETREGS, maker, nullptr, &regs) != 0 || regs.orig_rax != SYS_flock) continue;
        met = true;
        for (std::string const& name : PlanFiles()) {
            int fd = ::open((kDisk + name).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && held < 0) held = fd;
            else if (fd >= 0) ::close(fd);
        }
        ::ptrace(PTRACE_DETACH, maker, nullptr, nullptr);
    }
    EXPECT_TRUE(met) << "the key change made no plan file";
    EXPECT_LT(held, 0) << "a plan file's lock was taken before its maker's";
    // Far less than a lock held for good: the lock time-out (10 s) and the change itself.
    EXPECT_EQ(Finished(maker, 60), 0);
    if (held >= 0) ::close(held);
    EXPECT_EQ(Select("SELECT id FROM par;"), Sorted({"12", "5"}));
    EXPECT_EQ(PlanFiles(), std::vector<std::string>{});
    Drop();
}

}  // namespace
