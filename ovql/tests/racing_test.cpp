// Writers in separate processes that meet on one key or one parent at the same moment, round
// after round, each process through a handle of its own: an INSERT of a key no record holds is
// done by exactly one of them, a child is never left without its parent by a parent deleted or
// moved beside it, and statements that take their tables' locks in opposite orders all finish.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/session.h"
#include "core/keyed.h"
#include "core/stdio.h"
#include "ovql/catalog.h"
#include "ovql/engine.h"
#include "ovql/families.h"
#include "ovql/indexes.h"
#include "ovql/tests/support/database.h"
#include "ovql/tests/support/engine.h"
#include "ovql/tests/support/tablefile.h"
#include "tests/support/together.h"

using namespace ovqltest;

namespace {

using Rows = std::vector<std::string>;

// Rows as the selects give them, blanks taken out.
Rows Trimmed(Rows rows) {
    for (std::string& r : rows) std::erase(r, ' ');
    return rows;
}

// The lock of a family in a child table's step file, of the type given.
struct flock FamilyLock(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = kOvqlFamilyLock;
    lock.l_len = 1;
    return lock;
}

// The exit code a racing process gives for a statement's result: 0 for success, else the
// engine's code less 1000 (1013 gives 13), 99 for anything past that.
int Code(int got) { return got == 0 ? 0 : got > 1000 && got < 1099 ? got - 1000 : 99; }

// A racing process's handle on the test's database, opened before the gate. Lock messages of
// waiting statements go nowhere: only the outcomes count.
OVQL* g_handle = nullptr;
bool Ready(std::string const& database) {
    if (!std::freopen("/dev/null", "w", stdout)) return false;
    static OVQL handle{};
    ovql_init(&handle);
    g_handle = &handle;
    return ovql_select_db(&handle, database.c_str()) == 0;
}

// Runs the statements one after the other; the code of the first that fails, or 0.
int RunAll(std::vector<std::string> const& statements) {
    for (std::string const& s : statements) {
        int got = ovql_query(g_handle, s.c_str());
        if (got != 0) return Code(got);
    }
    return 0;
}

// The one racing writer whose statement succeeded, every other one refused as a duplicate
// (1025); -1 when not exactly one succeeded.
int OneWinner(std::vector<int> const& codes, int round) {
    int winner = -1, done = 0;
    for (size_t w = 0; w < codes.size(); ++w) {
        if (codes[w] == 0) {
            winner = int(w);
            ++done;
        } else {
            EXPECT_EQ(codes[w], 25) << "round " << round;
        }
    }
    return done == 1 ? winner : -1;
}

class Racing : public DatabaseTest {
protected:
    Racing() : DatabaseTest("racing") {}

    // Each of texts run by a process of its own, all started together; their exit codes.
    std::vector<int> Together(std::vector<std::vector<std::string>> const& texts, int deadline = 120) {
        return ovtest::RunTogether(
            int(texts.size()), [&](int) { return Ready(name_); }, [&](int i) { return RunAll(texts[size_t(i)]); },
            deadline);
    }

    // The table's rows, sorted, after checking that there are count of them and that read
    // through its unique index on code they are the same.
    Rows ThroughIndex(char const* table, int count) {
        Rows plain = Trimmed(SelectRows(h.get(), std::string("SELECT k, code FROM ") + table + ";"));
        Rows indexed = Trimmed(
            SelectRows(h.get(), std::string("SELECT k, code FROM ") + table + " USE INDEX " + table + "code;"));
        std::sort(plain.begin(), plain.end());
        std::sort(indexed.begin(), indexed.end());
        EXPECT_EQ(plain.size(), size_t(count));
        EXPECT_EQ(indexed, plain);
        return plain;
    }
};

// ---------------------------------------------------------------- one free key

struct InsertForm {
    char const* what;
    char const* verb;  // the statement up to its table
    int refused;       // the code of the writers that find the key taken, less 1000 (0: none)
};

InsertForm const kForms[] = {
    {"INSERT", "INSERT INTO", 13},
    {"INSERT IGNORE", "INSERT IGNORE INTO", 0},
    {"REPLACE", "REPLACE INTO", 0},
};

// A keyed table (text key) and a direct one (whole-number key), each with a unique index.
char const* const kKeyTables[] = {
    "CREATE TABLE tk (k CHAR(6) NOT NULL, code CHAR(8) NOT NULL, PRIMARY KEY (k), UNIQUE INDEX tkcode (code));",
    "CREATE TABLE td (k INT NOT NULL, code CHAR(8) NOT NULL, PRIMARY KEY (k), UNIQUE INDEX tdcode (code));",
};

// One statement form on one table a test, so that each stays short on a busy machine.
class RacingForKey : public Racing, public ::testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(RacingForKey, AFreeKeyIsInsertedByOneWriter) {
    constexpr int kWriters = 4;
    constexpr int kRounds = 12;
    char const* const table = std::get<0>(GetParam()) == 0 ? "tk" : "td";
    InsertForm const& form = kForms[std::get<1>(GetParam())];
    ASSERT_EQ(Q(kKeyTables[std::get<0>(GetParam())]), 0) << message_;
    for (int round = 1; round <= kRounds; ++round) {
        std::string key = std::to_string(round);
        std::vector<std::vector<std::string>> texts;
        for (int w = 0; w < kWriters; ++w) {
            std::string code = std::string(1, char('a' + w)) + key;
            texts.push_back(
                {std::string(form.verb) + " " + table + " (k, code) VALUES (" + key + ", '" + code + "');"});
        }
        std::vector<int> codes = Together(texts);
        int done = 0, refused = 0;
        for (int c : codes) {
            if (c == 0) ++done;
            else if (c == form.refused) ++refused;
        }
        if (form.refused) {
            ASSERT_EQ(done, 1) << "round " << round;
            ASSERT_EQ(refused, kWriters - 1) << "round " << round;
        } else {
            ASSERT_EQ(done, kWriters) << "round " << round;
        }
        // One record under the key, one entry in the unique index, both of one writer.
        Rows rows =
            Trimmed(SelectRows(h.get(), std::string("SELECT k, code FROM ") + table + " WHERE k = " + key + ";"));
        ASSERT_EQ(rows.size(), 1u) << "round " << round;
        std::string code = rows[0].substr(rows[0].find('|') + 1);
        if (form.refused) {
            int winner = -1;
            for (int w = 0; w < kWriters; ++w)
                if (codes[size_t(w)] == 0) winner = w;
            EXPECT_EQ(code, std::string(1, char('a' + winner)) + key) << "round " << round;
        }
    }
    // Every record has its one entry in the unique index, and the index no other: read
    // through the index, the rows are those of the table.
    ThroughIndex(table, kRounds);
}

std::string TableAndFormName(::testing::TestParamInfo<std::tuple<int, int>> const& info) {
    static char const* const kNames[] = {"Insert", "InsertIgnore", "Replace"};
    return std::string(std::get<0>(info.param) == 0 ? "Keyed" : "Direct") + kNames[std::get<1>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(TablesAndForms, RacingForKey,
                         ::testing::Combine(::testing::Range(0, 2), ::testing::Range(0, 3)), TableAndFormName);

// Writers that add rows of different keys with one value of a unique index at the same moment:
// one row is added, the others are refused as duplicates and leave neither a record nor an entry.
TEST_F(Racing, AUniqueValueIsTakenByOneWriter) {
    constexpr int kWriters = 4;
    constexpr int kRounds = 12;
    for (char const* create : kKeyTables) ASSERT_EQ(Q(create), 0) << message_;
    for (char const* table : {"tk", "td"}) {
        SCOPED_TRACE(table);
        for (int round = 1; round <= kRounds; ++round) {
            std::string code = "c" + std::to_string(round);
            std::vector<std::vector<std::string>> texts;
            for (int w = 0; w < kWriters; ++w)
                texts.push_back({std::string("INSERT INTO ") + table + " (k, code) VALUES (" +
                                 std::to_string(round * 10 + w) + ", '" + code + "');"});
            int winner = OneWinner(Together(texts), round);
            ASSERT_GE(winner, 0) << "round " << round;
            Rows rows = Trimmed(
                SelectRows(h.get(), std::string("SELECT k, code FROM ") + table + " WHERE code = '" + code + "';"));
            EXPECT_EQ(rows, Rows{std::to_string(round * 10 + winner) + "|" + code}) << "round " << round;
        }
        // The table holds the winners only, and its unique index one entry for each of them.
        Rows plain = ThroughIndex(table, kRounds);
        // A refused writer's key is free.
        for (int round = 1; round <= kRounds; ++round)
            for (int w = 0; w < kWriters; ++w) {
                std::string k = std::to_string(round * 10 + w);
                if (std::find_if(plain.begin(), plain.end(), [&](std::string const& r) { return r.rfind(k + "|", 0) == 0; }) !=
                    plain.end())
                    continue;
                EXPECT_EQ(Q(std::string("INSERT INTO ") + table + " (k, code) VALUES (" + k + ", 'f" + k + "');"), 0)
                    << message_;
            }
    }
}

// Writers that each give a different existing row, at the same moment, one value of a unique
// index: by UPDATE, by REPLACE of the row's key, or by the update list of an INSERT that meets
// the row's key. One of them takes the value, the others are refused as duplicates and leave
// their rows and the index as they were.
struct GivingForm {
    char const* what;
    std::string (*text)(char const* table, std::string const& key, std::string const& code);
};

GivingForm const kGivingForms[] = {
    {"UPDATE",
     [](char const* t, std::string const& k, std::string const& c) {
         return std::string("UPDATE ") + t + " SET code = '" + c + "' WHERE k = " + k + ";";
     }},
    {"REPLACE",
     [](char const* t, std::string const& k, std::string const& c) {
         return std::string("REPLACE INTO ") + t + " (k, code) VALUES (" + k + ", '" + c + "');";
     }},
    {"ON DUPLICATE KEY UPDATE",
     [](char const* t, std::string const& k, std::string const& c) {
         return std::string("INSERT INTO ") + t + " (k, code) VALUES (" + k + ", 'n" + k +
                "') ON DUPLICATE KEY UPDATE code = '" + c + "';";
     }},
};

// One statement form on one table a test, so that each stays short on a busy machine.
class RacingForValue : public Racing, public ::testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(RacingForValue, AUniqueValueIsGivenToOneExistingRow) {
    constexpr int kRounds = 6;
    char const* const table = std::get<0>(GetParam()) == 0 ? "tk" : "td";
    GivingForm const& form = kGivingForms[std::get<1>(GetParam())];
    ASSERT_EQ(Q(kKeyTables[std::get<0>(GetParam())]), 0) << message_;
    int rows = 0;
    for (int writers : {2, 4, 8}) {
        SCOPED_TRACE(std::string(table) + " " + form.what + " " + std::to_string(writers) + " writers");
        for (int round = 1; round <= kRounds; ++round) {
            std::string code = "v" + std::to_string(rows);
            std::vector<std::vector<std::string>> texts;
            std::vector<std::string> keys;
            for (int w = 0; w < writers; ++w) {
                std::string k = std::to_string(++rows);
                ASSERT_EQ(Q(std::string("INSERT INTO ") + table + " (k, code) VALUES (" + k + ", 'o" + k + "');"), 0)
                    << message_;
                keys.push_back(k);
                texts.push_back({form.text(table, k, code)});
            }
            int winner = OneWinner(Together(texts), round);
            ASSERT_GE(winner, 0) << "round " << round;
            Rows holding = Trimmed(
                SelectRows(h.get(), std::string("SELECT k, code FROM ") + table + " WHERE code = '" + code + "';"));
            ASSERT_EQ(holding, Rows{keys[size_t(winner)] + "|" + code}) << "round " << round;
            // The refused rows keep their values.
            for (int w = 0; w < writers; ++w) {
                if (w == winner) continue;
                std::string k = keys[size_t(w)];
                EXPECT_EQ(Trimmed(SelectRows(h.get(), std::string("SELECT k, code FROM ") + table + " WHERE k = " +
                                                          k + ";")),
                          Rows{k + "|o" + k})
                    << "round " << round;
            }
        }
    }
    // Every row has its one entry in the unique index, and the index no other.
    ThroughIndex(table, rows);
}

std::string TableAndGivingName(::testing::TestParamInfo<std::tuple<int, int>> const& info) {
    static char const* const kNames[] = {"Update", "Replace", "OnDuplicateKeyUpdate"};
    return std::string(std::get<0>(info.param) == 0 ? "Keyed" : "Direct") + kNames[std::get<1>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(TablesAndForms, RacingForValue,
                         ::testing::Combine(::testing::Range(0, 2), ::testing::Range(0, 3)), TableAndGivingName);

// Keys the engine generates: writers that add at the same moment each get a key of their own.
TEST_F(Racing, GeneratedKeysOfRacingWritersDiffer) {
    constexpr int kWriters = 4;
    constexpr int kRounds = 8;
    ASSERT_EQ(Q("CREATE TABLE ta (id INT NOT NULL AUTO_INCREMENT, w INT NOT NULL, PRIMARY KEY (id));"), 0) << message_;
    for (int round = 1; round <= kRounds; ++round) {
        std::vector<std::vector<std::string>> texts;
        for (int w = 0; w < kWriters; ++w)
            texts.push_back({"INSERT INTO ta (w) VALUES (" + std::to_string(round * 10 + w) + ");"});
        std::vector<int> codes = Together(texts);
        EXPECT_EQ(codes, std::vector<int>(kWriters, 0)) << "round " << round;
    }
    Rows rows = Trimmed(SelectRows(h.get(), "SELECT id, w FROM ta;"));
    std::set<int> ids, values;
    for (std::string const& r : rows) {
        ids.insert(std::atoi(r.c_str()));
        values.insert(std::atoi(r.c_str() + r.find('|') + 1));
    }
    EXPECT_EQ(rows.size(), size_t(kWriters * kRounds));
    EXPECT_EQ(ids.size(), size_t(kWriters * kRounds));
    EXPECT_EQ(values.size(), size_t(kWriters * kRounds));
}

// ---------------------------------------------------------------- parents and children

char const* const kFamily[] = {
    "CREATE TABLE par (id INT NOT NULL, v INT NOT NULL, PRIMARY KEY (id));",
    "CREATE TABLE chl (pid INT NOT NULL, n INT NOT NULL, v INT NOT NULL, PRIMARY KEY (pid, n),"
    " CONSTRAINT fk_cp FOREIGN KEY (pid) REFERENCES par (id) ON DELETE CASCADE ON UPDATE CASCADE);",
};

// Children every one of whose parents is there; the orphans as "pid|n".
Rows Orphans(OVQL* h) {
    std::set<int> parents;
    for (std::string const& r : Trimmed(SelectRows(h, "SELECT id FROM par;"))) parents.insert(std::atoi(r.c_str()));
    Rows out;
    for (std::string const& r : Trimmed(SelectRows(h, "SELECT pid, n FROM chl;")))
        if (!parents.count(std::atoi(r.c_str()))) out.push_back(r);
    return out;
}

// Children are added under a parent while another writer deletes that parent, or gives it
// another key: a child's check of its parent and its write are one step against the parent's
// change, so the cascade takes every child or the child is refused.
TEST_F(Racing, NoChildOutlivesItsParent) {
    constexpr int kChildren = 3;
    constexpr int kRounds = 10;
    for (char const* create : kFamily) ASSERT_EQ(Q(create), 0) << message_;
    struct Change {
        char const* what;
        std::string (*text)(int parent);
    } const changes[] = {
        {"delete", [](int p) { return "DELETE FROM par WHERE id = " + std::to_string(p) + ";"; }},
        {"key change", [](int p) { return "UPDATE par SET id = " + std::to_string(p + 5000) + " WHERE id = " + std::to_string(p) + ";"; }},
    };
    int parent = 0;
    // Writers that added all their children before the change: the rounds met both orders.
    int whole = 0;
    for (Change const& change : changes) {
        SCOPED_TRACE(change.what);
        for (int round = 1; round <= kRounds; ++round) {
            ++parent;
            ASSERT_EQ(Q("INSERT INTO par (id, v) VALUES (" + std::to_string(parent) + ", 1);"), 0) << message_;
            std::vector<std::vector<std::string>> texts;
            // Each child writer adds its children one statement at a time, so that some meet
            // the parent's change in the middle.
            for (int w = 0; w < kChildren; ++w) {
                std::vector<std::string> adds;
                for (int n = 0; n < 4; ++n)
                    adds.push_back("INSERT INTO chl (pid, n, v) VALUES (" + std::to_string(parent) + ", " +
                                   std::to_string(w * 10 + n) + ", 1);");
                texts.push_back(adds);
            }
            texts.push_back({change.text(parent)});
            std::vector<int> codes = Together(texts);
            // A child writer that comes after the change finds no parent (1024).
            for (int w = 0; w < kChildren; ++w) {
                EXPECT_TRUE(codes[size_t(w)] == 0 || codes[size_t(w)] == 24) << codes[size_t(w)];
                if (codes[size_t(w)] == 0) ++whole;
            }
            EXPECT_EQ(codes[kChildren], 0) << "round " << round;
            ASSERT_EQ(Orphans(h.get()), Rows{}) << "round " << round;
        }
    }
    EXPECT_GT(whole, 0);
    EXPECT_LT(whole, 2 * kRounds * kChildren);
}

// A parent's deletion or key change waits for the writers of its children, who take the parent
// table's lock shared. Writers that keep it taken without a pause (here one that never lets it
// go) make it wait no longer than the lock time-out: it then fails naming the lock, with the
// parent and its children as they were.
TEST_F(Racing, AParentChangeWaitsForItsChildrensWritersNoLongerThanTheLockTimeOut) {
    for (char const* create : kFamily) ASSERT_EQ(Q(create), 0) << message_;
    ASSERT_EQ(Q("INSERT INTO par (id, v) VALUES (1, 1);"), 0) << message_;
    ASSERT_EQ(Q("INSERT INTO chl (pid, n, v) VALUES (1, 1, 1), (1, 2, 1);"), 0) << message_;
    char const* const changes[] = {"DELETE FROM par WHERE id = 1;", "UPDATE par SET id = 2 WHERE id = 1;"};
    std::string done = kDisk + "changed";
    for (char const* change : changes) {
        SCOPED_TRACE(change);
        std::remove(done.c_str());
        std::string message;
        std::vector<int> codes = ovtest::RunTogether(
            2,
            [&](int i) {
                if (!Ready(name_)) return false;
                if (i == 1) return true;
                // The holder: the child table's lock taken for reading, as a writer of
                // children takes it, until the change has ended.
                PhysTable* pt = _ovql_FindPhysTable(g_handle, "chl");
                if (!pt) return false;
                int fd = ::open((kDisk + pt->file + ".stp").c_str(), O_RDONLY | O_CLOEXEC);
                struct flock lock = FamilyLock(F_RDLCK);
                return fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
            },
            [&](int i) {
                if (i == 0) {
                    while (::access(done.c_str(), F_OK) != 0) ::usleep(10000);
                    return 0;
                }
                int got = Code(ovql_query(g_handle, change));
                std::FILE* out = std::fopen(done.c_str(), "w");
                if (out) {
                    std::fputs(g_handle->message, out);
                    std::fclose(out);
                }
                return got;
            },
            60);
        EXPECT_EQ(codes, (std::vector<int>{0, 15}));
        EXPECT_NE(ovtest::ReadFile(done).find("fcntl failed on table/index par"), std::string::npos)
            << ovtest::ReadFile(done);
        EXPECT_EQ(Trimmed(SelectRows(h.get(), "SELECT id FROM par;")), Rows{"1"});
        EXPECT_EQ(Trimmed(SelectRows(h.get(), "SELECT pid, n FROM chl;")), (Rows{"1|1", "1|2"}));
    }
}

// A chain of three tables: pa's records name a record of pb, c's a record of pa. One writer
// changes the keys of pa's records (holding pa before pb, whose records pa's rewrites must
// find), the other those of pb's (holding pb before pa, whose records follow the new keys).
// Both go through all their statements, and every record keeps its parent.
TEST_F(Racing, WritersLockingInOppositeOrdersBothFinish) {
    constexpr int kParents = 4;
    constexpr int kStatements = 40;
    ASSERT_EQ(Q("CREATE TABLE pb (idb INT NOT NULL, v INT NOT NULL, PRIMARY KEY (idb));"), 0) << message_;
    ASSERT_EQ(Q("CREATE TABLE pa (ida INT NOT NULL, b INT NOT NULL, PRIMARY KEY (ida),"
                " CONSTRAINT fk_b FOREIGN KEY (b) REFERENCES pb (idb) ON DELETE CASCADE ON UPDATE CASCADE);"),
              0)
        << message_;
    ASSERT_EQ(Q("CREATE TABLE c (a INT NOT NULL, n INT NOT NULL, v INT NOT NULL, PRIMARY KEY (a, n),"
                " CONSTRAINT fk_a FOREIGN KEY (a) REFERENCES pa (ida) ON DELETE CASCADE ON UPDATE CASCADE);"),
              0)
        << message_;
    for (int p = 1; p <= kParents; ++p) {
        std::string id = std::to_string(p);
        ASSERT_EQ(Q("INSERT INTO pb (idb, v) VALUES (" + id + ", 1);"), 0) << message_;
        ASSERT_EQ(Q("INSERT INTO pa (ida, b) VALUES (" + id + ", " + id + ");"), 0) << message_;
        for (int n = 1; n <= 2; ++n)
            ASSERT_EQ(Q("INSERT INTO c (a, n, v) VALUES (" + id + ", " + std::to_string(n) + ", 1);"), 0)
                << message_;
    }
    // Each statement moves one record between p and p + 100, and the records naming it with it.
    auto moves = [&](char const* table, char const* column) {
        std::vector<std::string> out;
        for (int s = 0; s < kStatements; ++s) {
            int p = 1 + s % kParents;
            bool back = (s / kParents) % 2 == 1;
            int from = back ? p + 100 : p, to = back ? p : p + 100;
            out.push_back(std::string("UPDATE ") + table + " SET " + column + " = " + std::to_string(to) + " WHERE " +
                          column + " = " + std::to_string(from) + ";");
        }
        return out;
    };
    std::vector<int> codes = Together({moves("pa", "ida"), moves("pb", "idb")}, 240);
    EXPECT_EQ(codes, (std::vector<int>{0, 0}));
    std::set<int> b_ids, a_ids;
    for (std::string const& r : Trimmed(SelectRows(h.get(), "SELECT idb FROM pb;"))) b_ids.insert(std::atoi(r.c_str()));
    Rows as = Trimmed(SelectRows(h.get(), "SELECT ida, b FROM pa;"));
    EXPECT_EQ(as.size(), size_t(kParents));
    for (std::string const& r : as) {
        a_ids.insert(std::atoi(r.c_str()));
        EXPECT_TRUE(b_ids.count(std::atoi(r.c_str() + r.find('|') + 1))) << r;
    }
    Rows cs = Trimmed(SelectRows(h.get(), "SELECT a, n FROM c;"));
    EXPECT_EQ(cs.size(), size_t(2 * kParents));
    for (std::string const& r : cs) EXPECT_TRUE(a_ids.count(std::atoi(r.c_str()))) << r;
}


// ---------------------------------------------------------------- a parent taken back

// A process of the test's own running one statement through a handle of its own; its exit code
// is the statement's Code.
pid_t Start(std::string const& database, std::string const& statement) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) _exit(Ready(database) ? Code(ovql_query(g_handle, statement.c_str())) : 120);
    return pid;
}

// The exit code of a process of Start, -1 when it did not end within the seconds given (it is
// killed then) or ended otherwise.
int Finished(pid_t pid, int seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    for (;;) {
        pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (got < 0 || std::chrono::steady_clock::now() > until) break;
        ::usleep(2000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

// The times a process of Start has begun to wait for a record another holder has locked (the
// counter lies at the same address in a forked child).
unsigned long LockWaitsOf(pid_t pid) {
    unsigned long n = 0;
    iovec local{&n, sizeof n};
    iovec remote{&ovrin::g_lockWaits, sizeof n};
    return ::process_vm_readv(pid, &local, 1, &remote, 1, 0) == ssize_t(sizeof n) ? n : 0;
}

// Waits until the process of Start waits for a locked record or has ended; false at the deadline.
bool WaitsOrEnded(pid_t pid, int seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (LockWaitsOf(pid) > 0) return true;
        siginfo_t info{};
        if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) return true;
        ::usleep(2000);
    }
    return false;
}

// A parent's INSERT whose unique value another writer takes between the INSERT's check and its
// entry meets the value taken and is refused (1025), the row not written. A child checked against
// that parent while its INSERT was under way must not have found it: nothing then takes the parent
// back from under a child, which no cascade would follow.
// The parent's unique index lies in a direct file, whose entries are records with record locks:
// this process stands for the other writer, holding the lock of value 5's entry while it writes
// that entry, so that the INSERT waits there for as long as the child's statement takes.
TEST_F(Racing, AParentsInsertThatMeetsItsUniqueValueTakenLeavesNoChild) {
    ASSERT_EQ(Q("CREATE TABLE par (id INT NOT NULL, code INT NOT NULL, PRIMARY KEY (id), UNIQUE INDEX pcode (code));"), 0)
        << message_;
    ASSERT_EQ(Q("CREATE TABLE chl (pid INT NOT NULL, n INT NOT NULL, PRIMARY KEY (pid, n),"
                " CONSTRAINT fk_cp FOREIGN KEY (pid) REFERENCES par (id) ON DELETE CASCADE);"),
              0)
        << message_;
    PhysIndex* pcode = _ovql_FindPhysIndex(h.get(), "pcode");
    PhysTable* par = _ovql_FindPhysTable(h.get(), "par");
    ASSERT_TRUE(pcode && par);
    std::string file = pcode->file;
    for (char const* ext : {".dat", ".idx"}) ::unlink((kDisk + file + ext).c_str());
    // Room for the item that names a record of par (a number wider than 16 bits).
    constexpr int kItem = 10;
    ASSERT_TRUE(MakeDirect(file.c_str(), kItem, 0));
    ASSERT_EQ(Q("INSERT INTO par VALUES (18, 4);"), 0) << message_;

    int fd = ::open((kDisk + file + ".dir").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    off_t at = 16 + 4 * kItem;  // value 5: the fifth record after the file's 16-byte header
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = at;
    lock.l_len = kItem;
    ASSERT_EQ(::fcntl(fd, F_SETLK, &lock), 0);

    pid_t parent = Start(name_, "INSERT INTO par VALUES (17, 5);");
    ASSERT_GT(parent, 0);
    EXPECT_TRUE(WaitsOrEnded(parent, 60));
    // Value 5 taken for par 18, its entry written under the lock.
    unsigned char item[kOvqlItemRoom] = {};
    size_t size = _ovql_TableKeyItem(par, "18", item, sizeof item);
    ASSERT_GT(size, 0u);
    ASSERT_LE(size, size_t(kItem));
    ASSERT_EQ(::pwrite(fd, item, kItem, at), ssize_t(kItem));
    pid_t child = Start(name_, "INSERT INTO chl VALUES (17, 1);");
    ASSERT_GT(child, 0);
    int child_code = Finished(child, 60);
    ::close(fd);
    int parent_code = Finished(parent, 60);

    EXPECT_EQ(parent_code, 25);
    EXPECT_EQ(child_code, 24);
    EXPECT_EQ(Trimmed(SelectRows(h.get(), "SELECT id, code FROM par;")), Rows{"18|4"});
    EXPECT_EQ(Trimmed(SelectRows(h.get(), "SELECT pid, n FROM chl;")), Rows{});
}


// Another writer: a process with a session slot of its own that takes what take takes (false
// ends it with 3) and, once told to go by a byte on *go, runs then, whose result is its exit
// code. Its pid once it has taken it, -1 when it could not start.
pid_t Holder(std::function<bool()> const& take, std::function<int()> const& then, int* go) {
    int up[2], down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0) return -1;
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(up[0]);
        ::close(down[1]);
        ::setsid();
        if (ovrin::t_SetHighPid("ovuser1", "holder") <= 0) ::_exit(2);
        if (!take()) ::_exit(3);
        char b = 1;
        if (::write(up[1], &b, 1) != 1 || ::read(down[0], &b, 1) != 1) ::_exit(4);
        ::_exit(then());
    }
    ::close(up[1]);
    ::close(down[0]);
    char b = 0;
    bool taken = pid > 0 && ::read(up[0], &b, 1) == 1;
    ::close(up[0]);
    *go = down[1];
    return taken ? pid : -1;
}

// Tells a Holder to go on.
void Go(int go) {
    char b = 1;
    EXPECT_EQ(::write(go, &b, 1), 1);
    ::close(go);
}

// A parent's cascading deletion finds the children of a foreign key on data columns through the
// constraint's index: each entry, then the record it names. Another writer deletes one child
// while the deletion waits for that child's record, which that writer holds: the deletion passes
// over the entry, whose record is gone by then, and still deletes the children after it.
TEST_F(Racing, ACascadeGoesOnPastAChildDeletedUnderIt) {
    ASSERT_EQ(Q("CREATE TABLE p (id INT NOT NULL, PRIMARY KEY (id));"), 0) << message_;
    ASSERT_EQ(Q("CREATE TABLE c (cid CHAR(4) NOT NULL, pid INT, PRIMARY KEY (cid),"
                " CONSTRAINT fk_c FOREIGN KEY (pid) REFERENCES p (id) ON DELETE CASCADE);"),
              0)
        << message_;
    ASSERT_EQ(Q("INSERT INTO p VALUES (1), (2);"), 0) << message_;
    ASSERT_EQ(Q("INSERT INTO c VALUES ('c10', 1), ('c11', 2), ('c12', 1), ('c13', 1);"), 0) << message_;
    PhysTable* c = _ovql_FindPhysTable(h.get(), "c");
    ASSERT_NE(c, nullptr);
    std::string file = c->file;

    // The other writer, holding record c12 from before the deletion starts until it is told to
    // delete it.
    ASSERT_TRUE(ovrin::t_PidInit());
    int go = -1;
    pid_t holder = Holder(
        [&] {
            ovrin::OVFILE* f = ovrin::c_fopen(file.c_str(), "i+");
            char rec[64];
            return f && ovrin::readk(f, "c12 ", rec) > 0;
        },
        [&] { return Ready(name_) ? Code(ovql_query(g_handle, "DELETE FROM c WHERE cid = 'c12';")) : 5; }, &go);
    ASSERT_GT(holder, 0);

    pid_t cascade = Start(name_, "DELETE FROM p WHERE id = 1;");
    ASSERT_GT(cascade, 0);
    EXPECT_TRUE(WaitsOrEnded(cascade, 60));
    EXPECT_GT(LockWaitsOf(cascade), 0u);
    Go(go);
    EXPECT_EQ(Finished(holder, 60), 0);
    EXPECT_EQ(Finished(cascade, 60), 0);
    EXPECT_EQ(Trimmed(SelectRows(h.get(), "SELECT id FROM p;")), Rows{"2"});
    EXPECT_EQ(Trimmed(SelectRows(h.get(), "SELECT cid, pid FROM c;")), Rows{"c11|2"});
}

// Waits until a process holds the lock of a family exclusively in the step file at path (the
// kernel does not say which); false at the deadline.
bool HoldsFamilyLock(std::string const& path, int seconds) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool held = false;
    while (!held && std::chrono::steady_clock::now() < until) {
        struct flock lock = FamilyLock(F_RDLCK);
        held = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type == F_WRLCK && lock.l_start == kOvqlFamilyLock;
        if (!held) ::usleep(2000);
    }
    ::close(fd);
    return held;
}

// A writer whose statement needs the parent table's lock while a parent's key change holds it
// and has stopped (a process stopped by a signal, under a debugger, swapped out) waits no longer
// than the lock time-out, as for a record: it then fails naming the table and who may hold it
// (the kernel does not say which process), and writes nothing. A writer of children takes the lock shared, a parent's deletion
// exclusive. The key change is held at the lock of the record it changes, which a process with a
// session slot of its own holds, until it is stopped.
TEST_F(Racing, AWriterWaitsForAStoppedHolderOfTheParentTableNoLongerThanTheLockTimeOut) {
    for (char const* create : kFamily) ASSERT_EQ(Q(create), 0) << message_;
    ASSERT_EQ(Q("INSERT INTO par (id, v) VALUES (1, 1);"), 0) << message_;
    ASSERT_EQ(Q("INSERT INTO chl (pid, n, v) VALUES (1, 1, 1);"), 0) << message_;
    PhysTable* par = _ovql_FindPhysTable(h.get(), "par");
    ASSERT_NE(par, nullptr);
    std::string const data = kDisk + par->file + ".dir";
    PhysTable* chl = _ovql_FindPhysTable(h.get(), "chl");
    ASSERT_NE(chl, nullptr);
    std::string const steps = kDisk + chl->file + ".stp";
    std::string const said = kDisk + "said";
    ASSERT_TRUE(ovrin::t_PidInit());
    for (char const* statement : {"INSERT INTO chl (pid, n, v) VALUES (1, 2, 1);", "DELETE FROM par WHERE id = 1;"}) {
        SCOPED_TRACE(statement);
        // The holder of every record of par, until told to go: the bytes of as many records as
        // a direct file holds (the table's lock lies past them).
        int go = -1;
        pid_t holder = Holder(
            [&] {
                int fd = ::open(data.c_str(), O_RDWR | O_CLOEXEC);
                struct flock lock {};
                lock.l_type = F_WRLCK;
                lock.l_whence = SEEK_SET;
                lock.l_start = 16;
                lock.l_len = off_t(1) << 60;
                return fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0;
            },
            [] { return 0; }, &go);
        ASSERT_GT(holder, 0);
        pid_t change = Start(name_, "UPDATE par SET id = 2 WHERE id = 1;");
        ASSERT_GT(change, 0);
        ASSERT_TRUE(HoldsFamilyLock(steps, 120));
        ::kill(change, SIGSTOP);
        int status = 0;
        EXPECT_EQ(::waitpid(change, &status, WUNTRACED), change);
        EXPECT_TRUE(WIFSTOPPED(status));
        Go(go);
        EXPECT_EQ(Finished(holder, 60), 0);

        std::remove(said.c_str());
        std::fflush(nullptr);
        pid_t writer = ::fork();
        if (writer == 0) {
            if (!Ready(name_)) ::_exit(120);
            int code = Code(ovql_query(g_handle, statement));
            ovtest::WriteFile(said, g_handle->message);
            ::_exit(code);
        }
        ASSERT_GT(writer, 0);
        int code = Finished(writer, 60);
        ::kill(change, SIGKILL);
        ::waitpid(change, nullptr, 0);
        EXPECT_EQ(code, 15);
        std::string message = ovtest::ReadFile(said);
        EXPECT_NE(message.find("fcntl failed on table/index par"), std::string::npos) << message;
        EXPECT_NE(message.find("by another process, a writer of chl, "), std::string::npos) << message;
        EXPECT_EQ(Trimmed(SelectRows(h.get(), "SELECT id FROM par;")), Rows{"1"});
        EXPECT_EQ(Trimmed(SelectRows(h.get(), "SELECT pid, n FROM chl;")), Rows{"1|1"});
    }
}

// The process holding a lock of the kind the drivers take (the process's own) on bytes of the file
// that a lock for writing over them meets, as another process sees it; 0 when none.
pid_t LockHolder(std::string const& path, off_t start, off_t len) {
    int out[2];
    if (::pipe(out) != 0) return -1;
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = start;
        lock.l_len = len;
        pid_t holder = fd >= 0 && ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK ? lock.l_pid : 0;
        ::_exit(::write(out[1], &holder, sizeof holder) == ssize_t(sizeof holder) ? 0 : 1);
    }
    ::close(out[1]);
    pid_t holder = -1;
    if (child < 0 || ::read(out[0], &holder, sizeof holder) != ssize_t(sizeof holder)) holder = -1;
    ::close(out[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    return holder;
}

// A program holds a parent's record, or the parent's whole file through a channel it opened
// exclusively, and writes children of it through the engine: each INSERT goes through, and the
// program still holds what it held, as other processes see it. The parent table's lock is taken
// and given back beside the program's locks, which are the process's: no descriptor of the file
// is closed while the program's channel uses it, as that would drop them all.
TEST_F(Racing, AProgramKeepsItsLocksOnAParentThroughTheInsertsOfItsChildren) {
    for (char const* create : kFamily) ASSERT_EQ(Q(create), 0) << message_;
    ASSERT_EQ(Q("INSERT INTO par (id, v) VALUES (1, 1);"), 0) << message_;
    PhysTable* par = _ovql_FindPhysTable(h.get(), "par");
    ASSERT_NE(par, nullptr);
    std::string const file = par->file;
    std::string const data = kDisk + file + ".dir";
    struct Case {
        char const* mode;
        bool whole;  // the whole file, else record 1
    } const cases[] = {{"d+", false}, {"d+l", true}};
    int n = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.mode);
        ovrin::OVFILE* held = ovrin::c_fopen(file.c_str(), c.mode);
        ASSERT_NE(held, nullptr);
        int record = 1;
        std::vector<char> bytes(size_t(held->iRecLen) + 1);
        ASSERT_GT(ovrin::lreadk(held, &record, bytes.data()), 0);
        off_t const start = c.whole ? 0 : 16;
        off_t const len = c.whole ? 0 : held->iRecLen;
        ASSERT_EQ(LockHolder(data, start, len), ::getpid());
        for (int i = 0; i < 3; ++i) {
            ++n;
            EXPECT_EQ(Q("INSERT INTO chl (pid, n, v) VALUES (1, " + std::to_string(n) + ", 1);"), 0) << message_;
            EXPECT_EQ(LockHolder(data, start, len), ::getpid()) << "after INSERT " << n;
        }
        ovrin::unlock(held);
        ovrin::fclose(held);
        EXPECT_EQ(LockHolder(data, 0, 0), 0);
    }
    EXPECT_EQ(Trimmed(SelectRows(h.get(), "SELECT pid, n FROM chl;")), (Rows{"1|1", "1|2", "1|3", "1|4", "1|5", "1|6"}));
}

// Descriptors this process has open.
int OpenDescriptors() {
    int n = 0;
    for (auto const& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

// A program keeps the parent table open (holding a record, the whole file, or only reading) while
// statement after statement runs on the parent and its children: every statement's channels and
// family locks take the descriptors the ones before left kept for the file, so their number stays
// as it was after the first round, and the program keeps what it holds throughout.
TEST_F(Racing, StatementsOnATableAProgramKeepsOpenKeepNoMoreDescriptors) {
    for (char const* create : kFamily) ASSERT_EQ(Q(create), 0) << message_;
    ASSERT_EQ(Q("INSERT INTO par (id, v) VALUES (1, 1), (2, 2);"), 0) << message_;
    PhysTable* par = _ovql_FindPhysTable(h.get(), "par");
    ASSERT_NE(par, nullptr);
    std::string const file = par->file;
    std::string const data = kDisk + file + ".dir";
    struct Case {
        char const* mode;
        bool whole;  // the whole file is held, else record 1
        bool holds;
    } const cases[] = {{"d+", false, true}, {"d+l", true, true}, {"dr", false, false}};
    int n = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.mode);
        ovrin::OVFILE* held = ovrin::c_fopen(file.c_str(), c.mode);
        ASSERT_NE(held, nullptr);
        int record = 1;
        std::vector<char> bytes(size_t(held->iRecLen) + 1);
        ASSERT_GT(ovrin::lreadk(held, &record, bytes.data()), 0);
        off_t const start = c.whole ? 0 : 16;
        off_t const len = c.whole ? 0 : held->iRecLen;
        pid_t const holder = c.holds ? ::getpid() : 0;
        ASSERT_EQ(LockHolder(data, start, len), holder);
        int kept = 0;
        for (int round = 0; round <= 50 && !HasFailure(); ++round) {
            ++n;
            std::string const k = std::to_string(n);
            EXPECT_EQ(Q("INSERT INTO chl (pid, n, v) VALUES (1, " + k + ", 1);"), 0) << message_;
            EXPECT_EQ(Q("UPDATE chl SET v = 2 WHERE pid = 1 AND n = " + k + ";"), 0) << message_;
            EXPECT_EQ(Q("UPDATE par SET v = " + k + " WHERE id = 2;"), 0) << message_;
            // A parent's key moved and back: the family lock for writing.
            EXPECT_EQ(Q("UPDATE par SET id = 3 WHERE id = 2;"), 0) << message_;
            EXPECT_EQ(Q("UPDATE par SET id = 2 WHERE id = 3;"), 0) << message_;
            EXPECT_EQ(Trimmed(SelectRows(h.get(), "SELECT id FROM par WHERE id = 1;")), Rows{"1"});
            EXPECT_EQ(LockHolder(data, start, len), holder) << "round " << round;
            if (round == 0) kept = OpenDescriptors();
            else EXPECT_EQ(OpenDescriptors(), kept) << "round " << round;
        }
        ovrin::unlock(held);
        ovrin::fclose(held);
        EXPECT_EQ(LockHolder(data, 0, 0), 0);
    }
    EXPECT_EQ(Trimmed(SelectRows(h.get(), "SELECT id, v FROM par;")), (Rows{"1|1", "2|" + std::to_string(n)}));
    EXPECT_EQ(Trimmed(SelectRows(h.get(), "SELECT COUNT(*) FROM chl WHERE v = 2;")), Rows{std::to_string(n)});
}

// An INSERT adds its unique entries before its record: between the two, an entry names a record
// number no row of that value holds. Another writer's row may take that number meanwhile, and a
// third writer give that row the value: the entry, which names the row's number, is not the row's
// own, and the INSERT, which finds the number taken, takes it back. The value is refused to the
// row as taken; the row keeps its value with its entry, and the value, free again once the INSERT
// is refused, goes to one row only.
// The INSERT waits for record 17, which this process holds through a channel of its own from
// before the record's deletion: the statements of this process share that lock (it is the
// process's), so they stand for the other writers while the INSERT waits.
TEST_F(Racing, AUniqueEntryAddedBeforeItsRecordIsNoOtherRowsOwn) {
    ASSERT_EQ(Q(kKeyTables[1]), 0) << message_;
    ASSERT_EQ(Q("INSERT INTO td (k, code) VALUES (17, 'gone');"), 0) << message_;
    PhysTable* td = _ovql_FindPhysTable(h.get(), "td");
    ASSERT_NE(td, nullptr);
    ovrin::OVFILE* held = ovrin::c_fopen(td->file, "d+");
    ASSERT_NE(held, nullptr);
    held->iFlags |= ovrin::FL_KEEPLOCKS;
    int record = 17;
    char bytes[256];
    ASSERT_GT(ovrin::lreadk(held, &record, bytes), 0);
    ASSERT_EQ(Q("DELETE FROM td WHERE k = 17;"), 0) << message_;

    pid_t insert = Start(name_, "INSERT INTO td (k, code) VALUES (17, 's23');");
    ASSERT_GT(insert, 0);
    EXPECT_TRUE(WaitsOrEnded(insert, 60));
    EXPECT_GT(LockWaitsOf(insert), 0u);
    // Another writer's row under 17, then the value given to it.
    EXPECT_EQ(Q("INSERT INTO td (k, code) VALUES (17, 'k3');"), 0) << message_;
    int update = Q("UPDATE td SET code = 's23' WHERE k = 17;");
    std::string said = message_;
    ovrin::unlock(held);
    ovrin::fclose(held);
    EXPECT_EQ(Finished(insert, 60), 13);
    EXPECT_EQ(update, 1025) << said;
    EXPECT_EQ(Q("INSERT INTO td (k, code) VALUES (20, 's23');"), 0) << message_;
    EXPECT_EQ(ThroughIndex("td", 2), (Rows{"17|k3", "20|s23"}));
}
}  // namespace
