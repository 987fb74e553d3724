// Several processes writing the same parent and child tables at once, as the sessions of a small
// office do: each writer runs INSERT, UPDATE (of a data column, of the unique column, of the key)
// and DELETE statements, part on keys every writer shares, part on keys every writer adds,
// replaces and deletes, and part on keys of its own. Afterwards
// every index must agree with its data file (the keys decoded through the engine), every child
// must have its parent, and each writer's own rows must be what its successful statements made.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/session.h"
#include "core/filemngr.h"
#include "core/keyed.h"
#include "core/stdio.h"
#include "ovql/catalog.h"
#include "ovql/cells.h"
#include "ovql/engine.h"
#include "ovql/families.h"
#include "ovql/indexes.h"
#include "ovql/scan.h"
#include "ovql/tests/support/database.h"
#include "ovql/tests/support/engine.h"
#include "ovql/tests/support/schema.h"
#include "ovql/tests/support/system.h"
#include "platform/isam/isam.h"
#include "tests/support/sandbox.h"

using namespace ovqltest;

namespace {

char const* const kTables[] = {
    "CREATE TABLE par (id INT NOT NULL, code CHAR(8) NOT NULL, qty INT NOT NULL, PRIMARY KEY (id),"
    " UNIQUE INDEX ucode (code), INDEX iqty (qty));",
    "CREATE TABLE chl (pid INT NOT NULL, n INT NOT NULL, v INT NOT NULL, PRIMARY KEY (pid, n), INDEX iv (v),"
    " CONSTRAINT fk_cp FOREIGN KEY (pid) REFERENCES par (id) ON DELETE CASCADE ON UPDATE CASCADE);",
};

// Shared parents are k and k + kMoved for k = 1..kShared, exactly one of the two at any time: the
// key changes move a parent between them, and no writer adds or removes one.
constexpr int kShared = 20;
constexpr int kMoved = 100;
constexpr int kChildren = 3;
// A writer's own parents are base .. base + kOwn - 1, base = 1000 * (writer + 1).
constexpr int kOwn = 16;
// Parents every writer adds, replaces, changes and deletes (never giving one another key), and
// their children: kPool + 1 .. kPool + kPooled.
constexpr int kPool = 500;
constexpr int kPooled = 8;
// Statements per writer: enough to meet the others on the shared rows many times, few enough for a
// run beside everything else. OVQL_WRITERS_STATEMENTS raises it for a longer trial by hand.
constexpr int kStatements = 200;

int Statements() {
    char const* text = std::getenv("OVQL_WRITERS_STATEMENTS");
    int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : kStatements;
}

using Rows = std::vector<std::string>;

std::string Row(int a, std::string const& b, int c) { return std::to_string(a) + "|" + b + "|" + std::to_string(c); }
std::string Row(int a, int b, int c) { return Row(a, std::to_string(b), c); }

// What a writer's own rows must be: its successful statements applied in order.
struct Model {
    std::map<int, std::pair<std::string, int>> parents;
    std::map<std::pair<int, int>, int> children;

    bool HasChildOf(int id) const {
        auto at = children.lower_bound({id, INT32_MIN});
        return at != children.end() && at->first.first == id;
    }
    void Move(int from, int to) {
        parents[to] = parents[from];
        parents.erase(from);
        std::map<std::pair<int, int>, int> moved;
        for (auto it = children.begin(); it != children.end();) {
            if (it->first.first == from) {
                moved[{to, it->first.second}] = it->second;
                it = children.erase(it);
            } else {
                ++it;
            }
        }
        children.insert(moved.begin(), moved.end());
    }
    void Drop(int id) {
        parents.erase(id);
        for (auto it = children.begin(); it != children.end();) it = it->first.first == id ? children.erase(it) : ++it;
    }
};

// One writer's run in a forked process: its log file gets a line "unexpected ..." for every
// outcome that its statement should not have had, then its own rows as the model holds them.
int Writer(int w, int statements, std::string const& log) {
    std::FILE* out = std::fopen(log.c_str(), "w");
    if (!out) return 2;
    // The lock messages of waiting statements go nowhere: only the outcomes count.
    if (!std::freopen("/dev/null", "w", stdout)) return 2;
    OVQL h{};
    ovql_init(&h);
    if (ovql_select_db(&h, "office") != 0) return 3;
    std::mt19937 rng(unsigned(1234 + w));
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    Model model;
    int const base = 1000 * (w + 1);
    for (int s = 0; s < statements; ++s) {
        std::string code = std::string(1, char('a' + w)) + std::to_string(s);
        int value = pick(50);
        std::string text;
        int expected = 0;
        int kind = pick(3);
        bool shared = kind == 0;
        bool pooled = kind == 1;
        // Shared rows: any of these succeeds, a row that moved meanwhile being one that no longer
        // matches. A child's parent may move between the child's read and its check, which then
        // refuses the child's rewrite as one whose parent is gone.
        int op = pick(100);
        if (pooled) {
            // Rows any writer may have added or deleted meanwhile: a key met or missed, a
            // parent gone, are all fine outcomes here (-2).
            std::string id = std::to_string(kPool + 1 + pick(kPooled));
            std::string n = std::to_string(1 + pick(kChildren));
            std::string v = std::to_string(value);
            expected = -2;
            if (op < 20) text = "INSERT INTO par (id, code, qty) VALUES (" + id + ", '" + code + "', " + v + ");";
            else if (op < 35) text = "REPLACE INTO par (id, code, qty) VALUES (" + id + ", '" + code + "', " + v + ");";
            else if (op < 45)
                text = "INSERT INTO par (id, code, qty) VALUES (" + id + ", '" + code + "', " + v +
                       ") ON DUPLICATE KEY UPDATE qty = " + v + ";";
            else if (op < 55) text = "UPDATE par SET qty = " + v + " WHERE id = " + id + ";";
            else if (op < 62) text = "UPDATE par SET code = '" + code + "' WHERE id = " + id + ";";
            else if (op < 70) text = "DELETE FROM par WHERE id = " + id + ";";
            else if (op < 82) text = "INSERT INTO chl (pid, n, v) VALUES (" + id + ", " + n + ", " + v + ");";
            else if (op < 88) text = "REPLACE INTO chl (pid, n, v) VALUES (" + id + ", " + n + ", " + v + ");";
            else if (op < 95) text = "UPDATE chl SET v = " + v + " WHERE pid = " + id + " AND n = " + n + ";";
            else text = "DELETE FROM chl WHERE pid = " + id + " AND n = " + n + ";";
        } else if (shared) {
            int k = 1 + pick(kShared);
            int id = pick(2) ? k : k + kMoved;
            int other = id == k ? k + kMoved : k;
            int n = 1 + pick(kChildren);
            if (op < 30) text = "UPDATE par SET qty = " + std::to_string(value) + " WHERE id = " + std::to_string(id) + ";";
            else if (op < 50) text = "UPDATE par SET code = '" + code + "' WHERE id = " + std::to_string(id) + ";";
            else if (op < 75) text = "UPDATE par SET id = " + std::to_string(other) + " WHERE id = " + std::to_string(id) + ";";
            else if (op < 95) {
                text = "UPDATE chl SET v = " + std::to_string(value) + " WHERE pid = " + std::to_string(id) +
                       " AND n = " + std::to_string(n) + ";";
                expected = -1;
            } else {
                text = "DELETE FROM chl WHERE pid = " + std::to_string(id) + " AND n = " + std::to_string(n) + ";";
            }
        } else {
            int id = base + pick(kOwn);
            int other = base + pick(kOwn);
            int n = 1 + pick(kChildren);
            std::string ids = std::to_string(id);
            if (op < 20) {
                text = "INSERT INTO par (id, code, qty) VALUES (" + ids + ", '" + code + "', " + std::to_string(value) + ");";
                expected = model.parents.count(id) ? 1013 : 0;
            } else if (op < 40) {
                text = "INSERT INTO chl (pid, n, v) VALUES (" + ids + ", " + std::to_string(n) + ", " + std::to_string(value) + ");";
                expected = model.children.count({id, n}) ? 1013 : model.parents.count(id) ? 0 : 1024;
            } else if (op < 55) {
                text = "UPDATE par SET qty = " + std::to_string(value) + " WHERE id = " + ids + ";";
            } else if (op < 65) {
                text = "UPDATE par SET code = '" + code + "' WHERE id = " + ids + ";";
            } else if (op < 80) {
                text = "UPDATE par SET id = " + std::to_string(other) + " WHERE id = " + ids + ";";
                expected = model.parents.count(id) && other != id && model.parents.count(other) ? 1025 : 0;
            } else if (op < 92) {
                text = "UPDATE chl SET v = " + std::to_string(value) + " WHERE pid = " + ids + " AND n = " + std::to_string(n) + ";";
            } else {
                text = "DELETE FROM par WHERE id = " + ids + ";";
            }
            (void)other;
        }
        int got = ovql_query(&h, text.c_str());
        bool fine = got == expected || (expected == -1 && (got == 0 || got == 1024)) ||
                    (expected == -2 && (got == 0 || got == 1013 || got == 1024));
        if (!fine) std::fprintf(out, "unexpected %d for %s: %s\n", got, text.c_str(), h.message);
        if (shared || pooled || got != 0) continue;
        // The own statement succeeded: the model follows it.
        int id = std::atoi(text.c_str() + text.find_last_of("=(") + 1);
        if (text.rfind("INSERT INTO par", 0) == 0) {
            model.parents[id] = {code, value};
        } else if (text.rfind("INSERT INTO chl", 0) == 0) {
            int pid = std::atoi(text.c_str() + text.find("VALUES (") + 8);
            int n = std::atoi(text.c_str() + text.find(", ", text.find("VALUES (")) + 2);
            model.children[{pid, n}] = value;
        } else if (text.rfind("DELETE FROM par", 0) == 0) {
            model.Drop(id);
        } else if (text.rfind("UPDATE chl", 0) == 0) {
            int pid = std::atoi(text.c_str() + text.find("pid = ") + 6);
            int n = std::atoi(text.c_str() + text.find("n = ", text.find("AND")) + 4);
            if (model.children.count({pid, n})) model.children[{pid, n}] = value;
        } else if (model.parents.count(id)) {
            if (text.find("SET qty") != std::string::npos) model.parents[id].second = value;
            else if (text.find("SET code") != std::string::npos) model.parents[id].first = code;
            else {
                int to = std::atoi(text.c_str() + text.find("SET id = ") + 9);
                if (to != id) model.Move(id, to);
            }
        }
    }
    for (auto const& [id, p] : model.parents) std::fprintf(out, "par %s\n", Row(id, p.first, p.second).c_str());
    for (auto const& [k, v] : model.children) std::fprintf(out, "chl %s\n", Row(k.first, k.second, v).c_str());
    ovql_close(&h);
    return std::fclose(out) == 0 ? 0 : 4;
}

// The bytes of the table-key item an index record begins with, by its tag.
size_t ItemSize(unsigned char const* p, size_t room) {
    size_t n = room;
    switch (p[0]) {
    case 1: n = 3; break;
    case 9: n = 5; break;
    case 3:
    case 6: n = 9; break;
    case 4: n = 2 + size_t(p[1]); break;
    case 5: n = 5 + (size_t(p[1]) | size_t(p[2]) << 8 | size_t(p[3]) << 16 | size_t(p[4]) << 24); break;
    }
    return n < room ? n : room;
}

// Rows as the selects give them, each key column's blanks taken out.
Rows Trimmed(Rows rows) {
    for (std::string& r : rows) std::erase(r, ' ');
    return rows;
}

class Writers : public DatabaseTest {
protected:
    Writers() : DatabaseTest("office") {}
    void SetUp() override {
        // Some tests hand the account's folders to its user: each test starts with them as the
        // set-up made them, root's, where the file rules let root drop and remove tables.
        ASSERT_EQ(std::system(("chown -R 0:0 /home/ovuser1 && chmod 0755 " + kDisk).c_str()), 0);
        DatabaseTest::SetUp();
        if (HasFatalFailure()) return;
        for (char const* t : kTables) ASSERT_EQ(Q(t), 0) << t << message_;
        std::string parents, children;
        for (int k = 1; k <= kShared; ++k) {
            parents += (k > 1 ? ", (" : "(") + std::to_string(k) + ", 's" + std::to_string(k) + "', " + std::to_string(k) + ")";
            for (int n = 1; n <= kChildren; ++n)
                children += std::string(children.empty() ? "(" : ", (") + std::to_string(k) + ", " + std::to_string(n) +
                            ", " + std::to_string(k * 10 + n) + ")";
        }
        ASSERT_EQ(Q("INSERT INTO par (id, code, qty) VALUES " + parents + ";"), 0) << message_;
        ASSERT_EQ(Q("INSERT INTO chl (pid, n, v) VALUES " + children + ";"), 0) << message_;
        schema_ = ovtest::ReadFile(SchemaPath("office"));
    }

    // Every way an index of the table and its data file disagree: an entry no record makes, or a
    // record's entry that is missing. The entries a record makes are built by the engine from
    // the record's columns.
    Rows Disagreements(char const* table) {
        Rows out;
        OVQL_QUERY* q = NewQuery(h.get(), QUERY_SELECT);
        Table* t = q->tables.Add();
        t->name = strdup(table);
        t->ptable = _ovql_FindPhysTable(h.get(), table);
        EXPECT_EQ(AddIndexes(q), kOvqlDone);
        EXPECT_TRUE(_ovql_OpenDatabase(q)) << h->message;
        if (!t->file) return {"not open"};
        PhysTable* pt = t->ptable;
        std::set<std::string> made;
        std::vector<char> key(pt->keylen + 2, '\0');
        _ovql_ReadTop(t);
        while (_ovql_ReadNext(t, key.data()) > 0) {
            OvqlFile* d = t->file;
            for (uint32_t i = 0; i < pt->fields.count; ++i) {
                PhysField& f = pt->fields[i];
                if (f.key > 0) continue;
                uint64_t at = f.key < 0 ? 0 : f.KeyOffset();
                uint64_t width = f.key < 0 ? pt->keylen : f.keywidth;
                EXPECT_TRUE(UpdString(q, &f, d->key + at, strnlen(d->key + at, width)));
            }
            EXPECT_TRUE(MapRecordToPhysFields(q, pt, d)) << h->message;
            EXPECT_TRUE(BuildIndexesKeysWithPhysFields(q, t)) << h->message;
            unsigned char item[kOvqlItemRoom];
            size_t size = _ovql_TableKeyItem(pt, d->key, item, sizeof item);
            for (uint32_t j = 0; j < t->index_count; ++j) {
                TableIndex& x = t->indexes[j];
                if (!x.file) continue;
                made.insert(std::string(x.name) + "|" + std::string(x.file->key, strnlen(x.file->key, x.index->keylen)) +
                            "|" + std::string(reinterpret_cast<char*>(item), size));
            }
        }
        std::set<std::string> found;
        for (uint32_t j = 0; j < t->index_count; ++j) {
            TableIndex& x = t->indexes[j];
            if (!x.file) continue;
            ovrin::OVFILE* c = x.file->channel;
            std::vector<char> k(x.file->keylen + 1, '\0'), r(x.file->reclen + 1, '\0');
            std::vector<char> none(x.file->keylen + 1, '\0');
            ovrin::readk(c, none.data(), r.data());
            while (ovrin::readn(c, k.data(), r.data()) > 0) {
                size_t size = ItemSize(reinterpret_cast<unsigned char const*>(r.data()), r.size() - 1);
                found.insert(std::string(x.name) + "|" + std::string(k.data(), strnlen(k.data(), x.file->keylen)) + "|" +
                             std::string(r.data(), size));
            }
        }
        _ovql_CloseDatabase(q);
        for (std::string const& e : found)
            if (!made.count(e)) out.push_back("entry of no record: " + e);
        for (std::string const& e : made)
            if (!found.count(e)) out.push_back("missing entry: " + e);
        return out;
    }

    // Runs writers at once and checks what they leave.
    void Run(int writers) {
        int statements = Statements();
        std::vector<pid_t> pids;
        for (int w = 0; w < writers; ++w) {
            std::string log = kDisk + "writer" + std::to_string(w) + ".log";
            pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) ::_exit(Writer(w, statements, log));
            pids.push_back(pid);
        }
        for (pid_t pid : pids) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        Rows own_parents, own_children, unexpected;
        for (int w = 0; w < writers; ++w) {
            std::string text = ovtest::ReadFile(kDisk + "writer" + std::to_string(w) + ".log");
            for (size_t at = 0; at < text.size();) {
                size_t end = text.find('\n', at);
                std::string line = text.substr(at, end - at);
                at = end == std::string::npos ? text.size() : end + 1;
                if (line.rfind("par ", 0) == 0) own_parents.push_back(line.substr(4));
                else if (line.rfind("chl ", 0) == 0) own_children.push_back(line.substr(4));
                else unexpected.push_back(line);
            }
        }
        EXPECT_EQ(unexpected, Rows{});

        Rows parents = Trimmed(SelectRows(h.get(), "SELECT id, code, qty FROM par;"));
        Rows children = Trimmed(SelectRows(h.get(), "SELECT pid, n, v FROM chl;"));
        std::set<int> ids;
        Rows mine, their;
        for (std::string const& r : parents) {
            int id = std::atoi(r.c_str());
            ids.insert(id);
            if (id >= 1000) mine.push_back(r);
        }
        for (std::string const& r : children) {
            int pid = std::atoi(r.c_str());
            EXPECT_TRUE(ids.count(pid)) << "child without its parent: " << r;
            if (pid >= 1000) their.push_back(r);
        }
        // Parents and children sort by key as the selects give them, the models' texts alike.
        std::sort(mine.begin(), mine.end());
        std::sort(own_parents.begin(), own_parents.end());
        std::sort(their.begin(), their.end());
        std::sort(own_children.begin(), own_children.end());
        EXPECT_EQ(mine, own_parents);
        EXPECT_EQ(their, own_children);
        for (int k = 1; k <= kShared; ++k)
            EXPECT_EQ(ids.count(k) + ids.count(k + kMoved), 1u) << "shared parent " << k;
        EXPECT_EQ(Disagreements("par"), Rows{});
        EXPECT_EQ(Disagreements("chl"), Rows{});
        EXPECT_EQ(ovtest::ReadFile(SchemaPath("office")), schema_);
    }

    int KilledWriters(int trials, unsigned seed, std::string const& heal);

    std::string schema_;
};

TEST_F(Writers, TwoWritersLeaveIndexesThatAgreeWithTheirRows) { Run(2); }
TEST_F(Writers, FourWritersLeaveIndexesThatAgreeWithTheirRows) { Run(4); }
TEST_F(Writers, EightWritersLeaveIndexesThatAgreeWithTheirRows) { Run(8); }

// The checker itself: an entry left behind by a change made past the engine is found.
TEST_F(Writers, TheCheckerFindsAnEntryOfNoRecord) {
    ASSERT_TRUE(Disagreements("par").empty());
    OVQL_QUERY* q = NewQuery(h.get(), QUERY_SELECT);
    PhysTable* pt = _ovql_FindPhysTable(h.get(), "par");
    PhysIndex* ucode = nullptr;
    for (uint32_t j = 0; j < pt->indexes.count; ++j)
        if (std::strcmp(pt->indexes[j].name, "ucode") == 0) ucode = &pt->indexes[j];
    ASSERT_NE(ucode, nullptr);
    (void)q;
    ovrin::OVFILE* c = ovrin::c_fopen(ucode->file, "i+");
    ASSERT_NE(c, nullptr);
    unsigned char item[kOvqlItemRoom];
    size_t size = _ovql_TableKeyItem(pt, "7", item, sizeof item);
    std::vector<char> record(size_t(ovrin::fcntl(c, 19, 0)) + 1, '\0');
    std::memcpy(record.data(), item, size);
    ASSERT_GT(ovrin::writek(c, "zz", record.data()), 0);
    ovrin::fclose(c);
    Rows found = Disagreements("par");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].find("entry of no record: ucode|zz"), std::string::npos) << found[0];
}

}  // namespace

namespace {

// Writers killed at a random moment (kill -9) in the middle of their statements: INSERT batches
// of parents and children, UPDATEs of a plain and a unique column, and DELETEs of parents that
// cascade to their children. The rows a writer's statements wrote before the kill stay written;
// once the next statement has opened the tables (heal: a statement that writes them, or one
// that reads them), every index agrees with its rows again. Gives the kills that left an index
// out of line.
int Writers::KilledWriters(int trials, unsigned seed, std::string const& heal) {
    std::mt19937 rng(seed);
    int next = 2000;
    int bad = 0;
    std::set<std::string> seen;
    for (int trial = 0; trial < trials; ++trial) {
        int first = next;
        next += 400;
        pid_t pid = ::fork();
        EXPECT_GE(pid, 0);
        if (pid < 0) return trials;
        if (pid == 0) {
            if (!std::freopen("/dev/null", "w", stdout)) ::_exit(2);
            OVQL w{};
            ovql_init(&w);
            if (ovql_select_db(&w, "office") != 0) ::_exit(3);
            for (int round = 0;; ++round) {
                int base = first + (round % 4) * 100;
                std::string parents = "INSERT INTO par (id, code, qty) VALUES ";
                std::string children = "INSERT INTO chl (pid, n, v) VALUES ";
                for (int i = 0; i < 40; ++i) {
                    int id = base + i;
                    parents += (i ? ", (" : "(") + std::to_string(id) + ", 'k" + std::to_string(id) + "-" +
                               std::to_string(round) + "', " + std::to_string(i % 9) + ")";
                    for (int n = 1; n <= 2; ++n)
                        children += std::string(i || n > 1 ? ", (" : "(") + std::to_string(id) + ", " + std::to_string(n) +
                                    ", " + std::to_string(i + n) + ")";
                }
                ovql_query(&w, (parents + ";").c_str());
                ovql_query(&w, (children + ";").c_str());
                ovql_query(&w, ("UPDATE par SET qty = " + std::to_string(round % 13) + " WHERE id >= " +
                                std::to_string(base) + " AND id < " + std::to_string(base + 40) + ";")
                                   .c_str());
                ovql_query(&w, ("UPDATE chl SET v = " + std::to_string(round % 11) + " WHERE pid >= " +
                                std::to_string(base) + " AND pid < " + std::to_string(base + 20) + ";")
                                   .c_str());
                ovql_query(&w, ("DELETE FROM par WHERE id >= " + std::to_string(base) + " AND id < " +
                                std::to_string(base + 40) + ";")
                                   .c_str());
            }
        }
        ::usleep(useconds_t(5000 + rng() % 145000));
        ::kill(pid, SIGKILL);
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_EQ(Q(heal), 0) << message_;
        // Each kill is judged by what it added: what an earlier one left stays.
        Rows added;
        for (char const* table : {"par", "chl"})
            for (std::string const& d : Disagreements(table))
                if (seen.insert(d).second) added.push_back(d);
        if (!added.empty()) ++bad;
        EXPECT_EQ(added, Rows{}) << "kill " << trial;
    }
    return bad;
}

// OVQL_KILL_TRIALS sets the number of kills (100 by default).
TEST_F(Writers, AKilledWriterLeavesIndexesThatAgreeWithTheirRows) {
    char const* text = std::getenv("OVQL_KILL_TRIALS");
    int trials = text && std::atoi(text) > 0 ? std::atoi(text) : 100;
    // The next statement that writes the tables finishes the row the kill cut short: here one
    // that deletes no row.
    EXPECT_EQ(KilledWriters(trials, 4321, "DELETE FROM par WHERE id = 999999;"), 0) << "of " << trials << " kills";
}

}  // namespace

namespace {

// The table's step file (ovql/steps.h): the file's own header (its mark and the name of its
// data file), a byte per slot, then the slots.
constexpr off_t kStepHead = 512;
constexpr int kStepSlots = 64;
constexpr off_t kStepSlot = 1 << 16;
constexpr off_t MarkOf(int slot) { return kStepHead + slot; }
constexpr off_t SlotOf(int slot) { return kStepHead + kStepSlots + off_t(slot) * kStepSlot; }

std::string StepFile(char const* table) { return kDisk + table + ".data.stp"; }

// The slots marked in the file's header.
int Marked(std::string const& path) {
    std::string text = ovtest::ReadFile(path);
    int n = 0;
    for (size_t i = 0; i < kStepSlots && size_t(MarkOf(int(i))) < text.size(); ++i) n += text[size_t(MarkOf(int(i)))] != 0;
    return n;
}

// Plants a note in a slot, as anyone who may write the table may: its header byte, the note's
// mark and the size it claims.
void Plant(std::string const& path, int slot, uint32_t size) {
    int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0) << path;
    char one = 1;
    uint32_t head[2] = {0x50545352, size};
    EXPECT_EQ(::pwrite(fd, &one, 1, MarkOf(slot)), 1);
    EXPECT_EQ(::pwrite(fd, head, sizeof head, SlotOf(slot)), ssize_t(sizeof head));
    ::close(fd);
}

// Runs fn in a child as the user (and only that group), with the umask of a shared folder (or
// the one given); what it returns is the child's exit code.
int AsUser(uid_t uid, gid_t gid, std::function<int()> const& fn, mode_t mask = 007) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::umask(mask);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(90);
        ::_exit(fn());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A second user of the shared database folder (ovuser2, same group) puts a link to the owner's
// private file in place of the step file; the owner's INSERT must neither follow it nor change
// a row, and must say why.
TEST_F(Writers, AStepFileThatIsALinkIsRefusedAndTheFileItNamesStaysAsItWas) {
    std::string const stp = StepFile("par");
    ASSERT_TRUE(ovtest::Exists(stp));
    std::string const secret = "/home/ovuser1/private.txt";
    ovtest::WriteFile(secret, "ovuser1 private: salary table\n", 0600);
    ASSERT_EQ(std::system(("chown -R 1001:1001 /home/ovuser1 && chmod 2770 " + kDisk + " && chmod 0660 " + kDisk + "*.*").c_str()), 0);
    struct stat before {};
    ASSERT_EQ(::lstat(secret.c_str(), &before), 0);
    ASSERT_EQ(AsUser(1002, 1001, [&] { return ::unlink(stp.c_str()) == 0 && ::symlink(secret.c_str(), stp.c_str()) == 0 ? 0 : 1; }), 0);
    std::string const out = kDisk + "insert.out";
    int code = AsUser(1001, 1001, [&] {
        int got = ovql_query(h.get(), "INSERT INTO par (id, code, qty) VALUES (9001, 'p9001', 1);");
        ovtest::WriteFile(out, std::to_string(got) + " " + Head(h->message));
        return 0;
    });
    ASSERT_EQ(code, 0);
    std::string said = ovtest::ReadFile(out);
    EXPECT_EQ(said.rfind("1011 ", 0), 0u) << said;
    EXPECT_NE(said.find(stp), std::string::npos) << said;
    EXPECT_NE(said.find("symbolic link"), std::string::npos) << said;
    struct stat after {};
    ASSERT_EQ(::lstat(secret.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(ovtest::ReadFile(secret), "ovuser1 private: salary table\n");
    struct stat link {};
    ASSERT_EQ(::lstat(stp.c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(SelectRows(h.get(), "SELECT id FROM par WHERE id = 9001;"), Rows{});
}

// A note whose size field wraps when the note's header is added: the next statement drops it
// (saying so on standard error) and runs as it would without it, in the memory it needs.
TEST_F(Writers, ANoteOfACraftedSizeIsDroppedAndCostsTheNextStatementNothing) {
    std::string const stp = StepFile("par");
    ASSERT_TRUE(ovtest::Exists(stp));
    std::string const err = kDisk + "insert.err";
    // A statement in a child of its own: its exit code, the child's peak memory in kB.
    auto run = [&](std::string const& text, long* peak) {
        pid_t pid = ::fork();
        if (pid == 0) {
            int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::dup2(fd, 2) != 2) ::_exit(2);
            ::_exit(ovql_query(h.get(), text.c_str()) == 0 ? 0 : 1);
        }
        int status = 0;
        struct rusage use {};
        EXPECT_EQ(::wait4(pid, &status, 0, &use), pid);
        *peak = use.ru_maxrss;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    long plain = 0, crafted = 0;
    ASSERT_EQ(run("INSERT INTO par (id, code, qty) VALUES (9001, 'p9001', 1);", &plain), 0);
    Plant(stp, 40, 0xFFFFFFF8u);
    ASSERT_EQ(Marked(stp) > 0, true);
    EXPECT_EQ(run("INSERT INTO par (id, code, qty) VALUES (9002, 'p9002', 2);", &crafted), 0);
    EXPECT_LT(crafted, plain + 64 * 1024) << "kB at the peak, beside " << plain << " kB without the note";
    std::string said = ovtest::ReadFile(err);
    EXPECT_NE(said.find(stp + ": the note in slot 40 cannot be read as a note; dropped"), std::string::npos) << said;
    EXPECT_EQ(ovtest::ReadFile(stp)[40], 0);
    // Gone for good: the statements after it say nothing of it.
    EXPECT_EQ(run("INSERT INTO par (id, code, qty) VALUES (9003, 'p9003', 3);", &crafted), 0);
    EXPECT_EQ(ovtest::ReadFile(err), "");
    EXPECT_EQ(Trimmed(SelectRows(h.get(), "SELECT id FROM par WHERE id >= 9001;")), (Rows{"9001", "9002", "9003"}));
}

// A statement of a session of its own, in a child process that ends after it. Whether it
// succeeded.
bool WriterThatEnds(char const* text) {
    pid_t pid = ::fork();
    if (pid == 0) {
        OVQL w{};
        ovql_init(&w);
        ::_exit(ovql_select_db(&w, "office") == 0 && ovql_query(&w, text) == 0 ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The notes of slots no process keeps marked again, as writers killed after their last row's
// writes and before their statements' end would have left them; how many.
int MarkLeftNotes(char const* table) {
    int fd = ::open(StepFile(table).c_str(), O_RDWR);
    if (fd < 0) return 0;
    int left = 0;
    for (int i = 0; i < kStepSlots; ++i) {
        uint32_t magic = 0;
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = MarkOf(i);
        fl.l_len = 1;
        if (::pread(fd, &magic, sizeof magic, SlotOf(i)) != ssize_t(sizeof magic) ||
            magic != 0x50545352 || ::fcntl(fd, F_OFD_GETLK, &fl) != 0 || fl.l_type != F_UNLCK)
            continue;
        char one = 1;
        left += ::pwrite(fd, &one, 1, MarkOf(i)) == 1;
    }
    ::close(fd);
    return left;
}

// A statement whose writer is then taken for one killed at its end. Whether it succeeded and
// left its note.
bool WriterKilledAtTheEnd(char const* text, char const* table) { return WriterThatEnds(text) && MarkLeftNotes(table) > 0; }

// 64 sessions that wrote the tables end together, and then as if killed at their ends, with a
// note left in every slot. The writers after them must still note their rows (the step files
// change) and a writer killed -9 must still leave every index in line with its rows.
TEST_F(Writers, SixtyFourSessionsEndingTogetherLeaveLaterWritersTheirNotes) {
    // Step files of their own for the sessions: this process's slots go with the files it had.
    for (char const* table : {"par", "chl"}) ASSERT_EQ(::unlink(StepFile(table).c_str()), 0);
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> sessions;
    for (int s = 0; s < kStepSlots; ++s) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(go[1]);
            if (!std::freopen("/dev/null", "w", stdout)) ::_exit(2);
            OVQL w{};
            ovql_init(&w);
            int id = 5000 + s;
            bool ok = ovql_select_db(&w, "office") == 0 &&
                      ovql_query(&w, ("INSERT INTO par (id, code, qty) VALUES (" + std::to_string(id) + ", 's" +
                                      std::to_string(id) + "', 1);")
                                         .c_str()) == 0 &&
                      ovql_query(&w, ("INSERT INTO chl (pid, n, v) VALUES (" + std::to_string(id) + ", 1, 1);").c_str()) == 0;
            char c = ok ? 'y' : 'n';
            if (::write(ready[1], &c, 1) != 1) ::_exit(4);
            // Every session ends at once, when the pipe closes.
            while (::read(go[0], &c, 1) > 0) {
            }
            ::_exit(ok ? 0 : 1);
        }
        sessions.push_back(pid);
    }
    ::close(go[0]);
    int fine = 0;
    for (int s = 0; s < kStepSlots; ++s) {
        char c = 0;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        fine += c == 'y';
    }
    EXPECT_EQ(fine, kStepSlots);
    ::close(go[1]);
    for (pid_t pid : sessions) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    ::close(ready[0]);
    ::close(ready[1]);
    // Sessions that end leave no note to finish; killed at their ends they would have left every
    // slot marked.
    for (char const* table : {"par", "chl"}) {
        EXPECT_EQ(Marked(StepFile(table)), 0) << table;
        EXPECT_EQ(MarkLeftNotes(table), kStepSlots) << table;
        EXPECT_EQ(Marked(StepFile(table)), kStepSlots) << table;
    }
    // The next writer finishes the left notes and takes a slot for its own.
    std::string full = ovtest::ReadFile(StepFile("par"));
    ASSERT_EQ(Q("INSERT INTO par (id, code, qty) VALUES (9001, 'p9001', 1);"), 0) << message_;
    EXPECT_TRUE(ovtest::ReadFile(StepFile("par")) != full) << "the step file is as the sessions left it";
    EXPECT_LT(Marked(StepFile("par")), kStepSlots);
    EXPECT_EQ(KilledWriters(12, 977, "DELETE FROM par WHERE id = 999999;"), 0);
    EXPECT_EQ(Disagreements("par"), Rows{});
    EXPECT_EQ(Disagreements("chl"), Rows{});
}


// The entries of an index file, key and record.
std::set<std::pair<std::string, std::string>> Entries(char const* path) {
    std::set<std::pair<std::string, std::string>> out;
    ovrin::OVFILE* c = ovrin::c_fopen(path, "ir");
    if (!c) return out;
    size_t keylen = size_t(ovrin::fcntl(c, 27, 0)), reclen = size_t(ovrin::fcntl(c, 19, 0));
    std::vector<char> k(keylen + 1, '\0'), r(reclen + 1, '\0'), none(keylen + 1, '\0');
    ovrin::readk(c, none.data(), r.data());
    while (ovrin::readn(c, k.data(), r.data()) > 0) out.emplace(std::string(k.data(), keylen), std::string(r.data(), reclen));
    ovrin::fclose(c);
    return out;
}

// The path of par's index iqty.
std::string IqtyFile(OVQL* h) {
    PhysTable* pt = _ovql_FindPhysTable(h, "par");
    for (uint32_t j = 0; pt && j < pt->indexes.count; ++j)
        if (std::strcmp(pt->indexes[j].name, "iqty") == 0) return pt->indexes[j].file;
    return "";
}

// A writer killed in row 5's UPDATE (qty to 77) between the write of the row's new index entry
// and the removal of its old one: the index holds both, and its note is left. The entries of
// iqty after the writer, in *after.
void LeaveHalfWrittenUpdate(OVQL* h, std::set<std::pair<std::string, std::string>>* after) {
    std::string const iqty = IqtyFile(h);
    ASSERT_NE(iqty, "");
    auto before = Entries(iqty.c_str());
    ASSERT_FALSE(before.empty());
    // The writer: its note stays when it is gone, as a killed writer's does.
    ASSERT_TRUE(WriterKilledAtTheEnd("UPDATE par SET qty = 77 WHERE id = 5;", "par"));
    // The index as the kill would have left it: the old entry not yet gone.
    *after = Entries(iqty.c_str());
    int undone = 0;
    ovrin::OVFILE* c = ovrin::c_fopen(iqty.c_str(), "i+");
    ASSERT_NE(c, nullptr);
    for (auto const& [key, record] : before) {
        if (after->count({key, record})) continue;
        std::vector<char> bytes(record.begin(), record.end());
        bytes.push_back('\0');
        undone += ovrin::writek(c, key.c_str(), bytes.data()) > 0;
    }
    ovrin::fclose(c);
    ASSERT_EQ(undone, 1);
}

// Whether the rows of a read through iqty hold row 5 once, with its new value, and every other
// row once.
::testing::AssertionResult Row5Whole(Rows rows) {
    Rows row5;
    for (std::string const& r : Trimmed(rows))
        if (r.rfind("5|", 0) == 0) row5.push_back(r);
    if (row5 != Rows{"5|77"} || rows.size() != size_t(kShared)) {
        std::string all;
        for (std::string const& r : rows) all += r + "\n";
        return ::testing::AssertionFailure() << "rows:\n" << all;
    }
    return ::testing::AssertionSuccess();
}

// A writer killed in a row's UPDATE between the write of the row's new index entry and the
// removal of its old one: the index holds both. A read through that index, before any writer
// has come, must see the row once, with its new value.
TEST_F(Writers, AReadAfterAKilledWriterSeesItsRowWhole) {
    std::set<std::pair<std::string, std::string>> after;
    LeaveHalfWrittenUpdate(h.get(), &after);
    if (HasFatalFailure()) return;
    std::string const iqty = IqtyFile(h.get());
    // Read only, through the index: every row once, the row with its new value.
    EXPECT_TRUE(Row5Whole(SelectRows(h.get(), "SELECT id, qty FROM par USE INDEX iqty WHERE qty > -1000000;")));
    EXPECT_EQ(Entries(iqty.c_str()), after);
    EXPECT_EQ(Disagreements("par"), Rows{});
}

// The select run times by the tables' owner once their files are read-only to him: the rows it
// gave, a line each, and what it said on standard error.
bool ReadByOneWhoMayNotWrite(OVQL* h, char const* select, int times, std::string* rows, std::string* said) {
    if (std::system(("chown -R 1001:1001 /home/ovuser1 && chmod 0440 " + kDisk + "*.*").c_str()) != 0) return false;
    std::string const err = kDisk + "ovql/read.err", out = kDisk + "ovql/read.out";
    int code = AsUser(1001, 1001, [&] {
        int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::dup2(fd, 2) != 2) return 2;
        std::string text;
        for (int i = 0; i < times; ++i)
            for (std::string const& r : SelectRows(h, select)) text += r + "\n";
        ovtest::WriteFile(out, text);
        return 0;
    });
    *rows = ovtest::ReadFile(out);
    *said = ovtest::ReadFile(err);
    return code == 0;
}

// A reader that may not write the table's files (here they are read-only to their owner) leaves
// a killed writer's row as it is: it says so once on standard error and reads the table.
TEST_F(Writers, AReaderThatMayNotWriteSaysSoOnceAndReadsAsBefore) {
    ASSERT_TRUE(WriterKilledAtTheEnd("UPDATE par SET qty = 77 WHERE id = 5;", "par"));
    std::string const stp = StepFile("par");
    std::string const header = ovtest::ReadFile(stp).substr(size_t(kStepHead), kStepSlots);
    std::string rows, said;
    ASSERT_TRUE(ReadByOneWhoMayNotWrite(h.get(), "SELECT id, qty FROM par WHERE id = 5;", 2, &rows, &said));
    EXPECT_EQ(Trimmed(Rows{rows}), Rows{"5|77\n5|77\n"});
    size_t first = said.find("step file " + stp + ": a writer that was killed left a row unfinished");
    EXPECT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find("step file", first + 1), std::string::npos) << said;
    EXPECT_EQ(ovtest::ReadFile(stp).substr(size_t(kStepHead), kStepSlots), header);
}

// A killed writer's note names rows of its table as it was: the step file goes with the table,
// so a table made again under the name, or a database made again, starts with no notes.
TEST_F(Writers, TheStepFileGoesWithItsTable) {
    ASSERT_TRUE(WriterThatEnds("UPDATE chl SET v = 77 WHERE pid = 5 AND n = 1;"));
    ASSERT_TRUE(WriterThatEnds("UPDATE par SET qty = 77 WHERE id = 5;"));
    for (char const* table : {"par", "chl"}) ASSERT_TRUE(ovtest::Exists(StepFile(table))) << table;
    ASSERT_EQ(Q("DROP TABLE chl;"), 0) << message_;
    EXPECT_FALSE(ovtest::Exists(StepFile("chl")));
    EXPECT_TRUE(ovtest::Exists(StepFile("par")));
    ASSERT_EQ(Q(kTables[1]), 0) << message_;
    // Made anew with the table: its header alone, no note in it.
    ASSERT_TRUE(ovtest::Exists(StepFile("chl")));
    std::string const made = ovtest::ReadFile(StepFile("chl"));
    EXPECT_EQ(made.size(), size_t(kStepHead));
    EXPECT_EQ(made.rfind(std::string("OVSTEPS1\x08\0\0\0chl.data", 20), 0), 0u);
    ASSERT_EQ(Q("DROP DATABASE office;"), 0) << message_;
    EXPECT_FALSE(ovtest::Exists(StepFile("chl")));
    EXPECT_FALSE(ovtest::Exists(StepFile("par")));
}

// A writer that ends leaves nothing for the readers after it: no slot marked, so a reader that
// may write takes no lock and writes nothing, and one that may not is told nothing.
TEST_F(Writers, AWriterThatEndsLeavesReadersNothingToFinish) {
    ASSERT_TRUE(WriterThatEnds("UPDATE par SET qty = 77 WHERE id = 5;"));
    std::string const stp = StepFile("par");
    EXPECT_EQ(Marked(stp), 0);
    std::string const before = ovtest::ReadFile(stp);
    EXPECT_EQ(Trimmed(SelectRows(h.get(), "SELECT id, qty FROM par USE INDEX iqty WHERE qty = 77;")), Rows{"5|77"});
    EXPECT_EQ(ovtest::ReadFile(stp), before);
    std::string rows, said;
    ASSERT_TRUE(ReadByOneWhoMayNotWrite(h.get(), "SELECT id, qty FROM par WHERE id = 5;", 1, &rows, &said));
    EXPECT_EQ(Trimmed(Rows{rows}), Rows{"5|77\n"});
    EXPECT_EQ(said, "");
}

// ---------------------------------------------------------------- a database shared by a group

// The database folder as an office shares it among the clerks of a group: every file in it the
// owner's (ovuser1), the folder of the group ovstaff, of which ovuser2 is a member too, with the
// given mode.
void ShareFolder(std::string const& mode) {
    ASSERT_EQ(std::system(("chown -R 1001:1001 /home/ovuser1 && chmod " + mode + " " + kDisk).c_str()), 0);
}

// A file's owner, group and mode bits, as "1001:1001 0660".
std::string Owned(std::string const& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    char text[64];
    std::snprintf(text, sizeof text, "%u:%u %04o", unsigned(st.st_uid), unsigned(st.st_gid),
                  unsigned(st.st_mode & 07777));
    return text;
}

// What a session of its own said: a line per statement (its code and message head, or a
// read's rows with their blanks taken out), and its standard error.
struct Session {
    std::string out, said;
};

// The ends of the pipes whose closing lets a holder (Holding) go. A session forked while one is
// open must not keep it: the holder would then stay until that session ends, however soon the
// test lets it go.
std::set<int>& ReleaseEnds() {
    static std::set<int> ends;
    return ends;
}

// Starts a session of its own as the user (root's group for root, ovother for ovuser3, else
// ovstaff) under the
// umask, running the statements in a forked child; tag names its output.
pid_t StartAs(uid_t uid, mode_t mask, std::vector<std::string> const& texts, std::string const& tag) {
    std::string const out = "/tmp/as-" + tag + ".out", err = "/tmp/as-" + tag + ".err";
    ::unlink(out.c_str());
    ::unlink(err.c_str());
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    for (int end : ReleaseEnds()) ::close(end);
    ::umask(mask);
    gid_t gid = uid == 0 ? 0 : uid == 1003 ? 1003 : 1001;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(90);
    int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::dup2(fd, 2) != 2 || !std::freopen("/dev/null", "w", stdout)) ::_exit(91);
    OVQL w{};
    ovql_init(&w);
    std::string text;
    if (ovql_select_db(&w, "office") != 0) text = "select_db " + Head(w.message) + "\n";
    for (std::string const& t : texts) {
        if (t.rfind("SELECT", 0) == 0) {
            for (std::string row : SelectRows(&w, t)) {
                if (row.rfind("error ", 0) != 0) std::erase(row, ' ');
                text += row + "\n";
            }
        } else {
            int got = ovql_query(&w, t.c_str());
            text += std::to_string(got) + (got ? " " + Head(w.message) : std::string()) + "\n";
        }
    }
    ovql_close(&w);
    ovtest::WriteFile(out, text, 0600);
    ::_exit(0);
}

Session FinishAs(pid_t pid, std::string const& tag) {
    Session s;
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        s.out = "session failed, status " + std::to_string(status);
    else s.out = ovtest::ReadFile("/tmp/as-" + tag + ".out");
    std::string const err = "/tmp/as-" + tag + ".err";
    if (ovtest::Exists(err)) s.said = ovtest::ReadFile(err);
    return s;
}

Session As(uid_t uid, mode_t mask, std::vector<std::string> const& texts) {
    return FinishAs(StartAs(uid, mask, texts, "one"), "one");
}

// A table of the group's; its index is named after it (index names are the database's).
std::string MakeTable(std::string const& table) {
    return "CREATE TABLE " + table + " (k INT NOT NULL, a CHAR(8), PRIMARY KEY (k), INDEX " + table + "a (a));";
}
std::string Insert(std::string const& table, int k) {
    return "INSERT INTO " + table + " (k, a) VALUES (" + std::to_string(k) + ", 'r" + std::to_string(k) + "');";
}
std::string ReadAll(std::string const& table) {
    return "SELECT k, a FROM " + table + " USE INDEX " + table + "a WHERE a > '';";
}

// How often text occurs in said.
int Times(std::string const& said, std::string const& text) {
    int n = 0;
    for (size_t at = said.find(text); at != std::string::npos; at = said.find(text, at + 1)) ++n;
    return n;
}

// A table made by its owner under one umask and written first by the owner or a member under
// another: its step file is the owner's, with the data file's group and the bits of those who
// may write the data file. Everyone who may write the table writes it, whoever came first; a
// member who may only read it reads it, told once that he cannot finish a killed writer's rows.
TEST_F(Writers, TheGroupWritesItsTablesWhateverTheUmaskOfTheirFirstWriter) {
    ShareFolder("2770");
    struct Case {
        mode_t made;
        uid_t first;
        mode_t mask;
        char const* steps;
        bool group;  // the group may write the table
    } const cases[] = {
        {007, 1002, 022, "1001:1001 0660", true},  {007, 1002, 077, "1001:1001 0660", true},
        {007, 1001, 077, "1001:1001 0660", true},  {002, 1002, 022, "1001:1001 0660", true},
        {022, 1001, 022, "1001:1001 0600", false}, {027, 1001, 007, "1001:1001 0600", false},
    };
    int n = 0;
    for (Case const& c : cases) {
        std::string const t = "shr" + std::to_string(n++);
        std::string const stp = kDisk + t + ".data.stp";
        char trace[96];
        std::snprintf(trace, sizeof trace, "made under umask %03o, first written by %u under umask %03o", unsigned(c.made),
                      unsigned(c.first), unsigned(c.mask));
        SCOPED_TRACE(trace);
        ASSERT_EQ(As(1001, c.made, {MakeTable(t)}).out, "0\n");
        EXPECT_EQ(As(c.first, c.mask, {Insert(t, 1)}).out, "0\n");
        EXPECT_EQ(Owned(stp), c.steps);
        uid_t const other = c.first == 1001 ? 1002 : 1001;
        bool const second = other == 1001 || c.group;
        std::string const wrote = As(other, 007, {Insert(t, 2)}).out;
        // A member who may not write the data file is refused by the data file itself.
        if (second) EXPECT_EQ(wrote, "0\n");
        else EXPECT_EQ(wrote.rfind("1011 ", 0), 0u) << wrote;
        EXPECT_EQ(As(1001, 077, {Insert(t, 3)}).out, "0\n");
        Session read = As(1002, 022, {ReadAll(t), ReadAll(t)});
        std::string const rows = std::string("1|r1\n") + (second ? "2|r2\n" : "") + "3|r3\n";
        EXPECT_EQ(read.out, rows + rows);
        // One who may only read is kept out of the step file on purpose, and could finish
        // nothing with it: nothing is said.
        EXPECT_EQ(read.said, "");
    }
}

// A table made before its step file came with it, or whose step file an owner's umask left
// private: only the table's owner (or root, for him) makes the file, and a member is told whose
// write will; the owner's next statement, a read as well, gives a file of his the bits of the
// data file's writers.
TEST_F(Writers, AMissingOrPrivateStepFileIsMadeOrMendedForTheTablesWriters) {
    // Not set-group-id: what root makes has root's group until it is given the data file's.
    ShareFolder("0770");
    ASSERT_EQ(As(1001, 007, {MakeTable("shr")}).out, "0\n");
    std::string const stp = kDisk + "shr.data.stp";
    ASSERT_EQ(::unlink(stp.c_str()), 0);
    std::string const member = As(1002, 007, {Insert("shr", 1)}).out;
    EXPECT_EQ(member.rfind("1011 step file " + stp + " not used: it is missing, and only ovuser1, who owns the table, "
                           "may make it: the next write by ovuser1 does",
                           0),
              0u)
        << member;
    EXPECT_FALSE(ovtest::Exists(stp));
    EXPECT_EQ(As(1001, 077, {Insert("shr", 2)}).out, "0\n");
    EXPECT_EQ(Owned(stp), "1001:1001 0660");
    EXPECT_EQ(As(1002, 077, {Insert("shr", 3)}).out, "0\n");
    // Root writing first makes it for the table's owner.
    ASSERT_EQ(::unlink(stp.c_str()), 0);
    EXPECT_EQ(As(0, 077, {Insert("shr", 4)}).out, "0\n");
    EXPECT_EQ(Owned(stp), "1001:1001 0660");
    // Private to the owner, as a first write under umask 077 left it before.
    ASSERT_EQ(::chmod(stp.c_str(), 0600), 0);
    std::string const refused = As(1002, 007, {Insert("shr", 5)}).out;
    EXPECT_EQ(refused, "1011 step file " + stp +
                           " not used: Permission denied (its bits are older than the data file's: the next statement "
                           "of ovuser1, who owns the table, puts a step file with those in its place); nothing written to table shr\n");
    EXPECT_EQ(As(1001, 077, {"SELECT k FROM shr WHERE k = 2;"}).out, "2\n");
    EXPECT_EQ(Owned(stp), "1001:1001 0660");
    EXPECT_EQ(As(1002, 007, {Insert("shr", 5)}).out, "0\n");
    EXPECT_EQ(As(1002, 007, {ReadAll("shr")}).out, "2|r2\n3|r3\n4|r4\n5|r5\n");
}

// A member who may only read a table (made and written under umask 022) sets out to stop its
// writers as a reader could before: a shared lock on every slot byte of its step file. He may
// not even open the file, and the owner's writes go on.
TEST_F(Writers, AMemberWhoMayOnlyReadCannotHoldTheStepFilesLocks) {
    ShareFolder("2770");
    ASSERT_EQ(As(1001, 022, {MakeTable("shr"), Insert("shr", 1)}).out, "0\n0\n");
    std::string const stp = kDisk + "shr.data.stp";
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::close(done[1]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(1001, 1001, 1001) != 0 || ::setresuid(1002, 1002, 1002) != 0)
            ::_exit(90);
        int fd = ::open(stp.c_str(), O_RDONLY | O_NONBLOCK);
        int const failure = errno;
        int held = 0;
        for (int i = 0; fd >= 0 && i < kStepSlots; ++i) {
            struct flock fl {};
            fl.l_type = F_RDLCK;
            fl.l_whence = SEEK_SET;
            fl.l_start = MarkOf(i);
            fl.l_len = 1;
            held += ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
        }
        char c = fd < 0 ? (failure == EACCES ? 'a' : 'e') : held == kStepSlots ? 'h' : 'p';
        if (::write(ready[1], &c, 1) != 1) ::_exit(91);
        while (::read(done[0], &c, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    char c = 0;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'a') << "h: the member holds every slot; p: some; e: the open failed otherwise";
    EXPECT_EQ(As(1001, 022, {Insert("shr", 2)}).out, "0\n");
    ::close(done[1]);
    ::close(ready[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(holder, &status, 0), holder);
    EXPECT_EQ(Owned(stp), "1001:1001 0600");
}

// In a sticky shared folder another member puts a file of his own under the step file's name of
// a table that has none yet (one made before): the owner's writes are refused with a message that
// names the file and its owner and says what to do, his reads go on and say so once; once the
// file is gone, he writes again.
TEST_F(Writers, AStepFileOfAnotherUserIsRefusedWithItsOwnersName) {
    ShareFolder("3770");
    ASSERT_EQ(std::system(("chown 0:1001 " + kDisk).c_str()), 0);
    ASSERT_EQ(As(1001, 007, {MakeTable("shr"), Insert("shr", 1)}).out, "0\n0\n");
    std::string const stp = kDisk + "shr.data.stp";
    for (mode_t mode : {0600, 0666}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::unlink(stp.c_str()), 0);
        ASSERT_EQ(AsUser(1002, 1001, [&] {
                      int fd = ::open(stp.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
                      return fd >= 0 && ::fchmod(fd, mode) == 0 ? 0 : 1;
                  }),
                  0);
        // The sticky folder keeps the owner from removing it: those who may are named.
        std::string const why = "it belongs to ovuser2, not to ovuser1, who owns the table; only ovuser2 or root may remove "
                                "it, and the next write by ovuser1 then makes it anew";
        std::string const one = "SELECT k FROM shr WHERE k = 1;";
        Session owner = As(1001, 007, {Insert("shr", 2), one, one});
        EXPECT_EQ(owner.out, "1011 step file " + stp + " not used: " + why + "; nothing written to table shr\n1\n1\n");
        EXPECT_EQ(Times(owner.said, "step file " + stp + " not used (" + why + ")"), 1) << owner.said;
        // The sticky folder keeps the owner from removing it himself.
        EXPECT_NE(AsUser(1001, 1001, [&] { return ::unlink(stp.c_str()) == 0 ? 0 : 1; }), 0);
        EXPECT_EQ(Owned(stp), mode == 0600 ? "1002:1001 0600" : "1002:1001 0666");
    }
    ASSERT_EQ(::unlink(stp.c_str()), 0);
    EXPECT_EQ(As(1001, 007, {Insert("shr", 2)}).out, "0\n");
    EXPECT_EQ(Owned(stp), "1001:1001 0660");
}

// The files a table leaves on the disk, their names as the folder lists them.
std::vector<std::string> FilesOf(std::string const& table) {
    std::vector<std::string> out;
    DIR* dir = ::opendir(kDisk.c_str());
    while (dirent* e = dir ? ::readdir(dir) : nullptr) {
        std::string name = e->d_name;
        if (name.rfind(table + ".data.", 0) == 0 || name.rfind(table + "a.index.", 0) == 0) out.push_back(name);
    }
    if (dir) ::closedir(dir);
    std::sort(out.begin(), out.end());
    return out;
}

// A table of a member, as an earlier build let a member add one to the owner's schema: made by
// the owner under the umask, its files then given to ovuser2.
void MembersTable(std::string const& table, mode_t mask) {
    ASSERT_EQ(As(1001, mask, {MakeTable(table), Insert(table, 1)}).out, "0\n0\n");
    ASSERT_EQ(std::system(("cd " + kDisk + " && chown 1002 " + table + ".data.* " + table + "a.index.*").c_str()), 0);
}

// A DROP TABLE in the group's database either does all of it or nothing: the schema file is made
// anew only by its owner (a member's file would let him take the database from the group), and a
// table's files go only when every one of them can. A refusal names what stands in the way and
// leaves the schema naming the table, its files in place; a DROP that is done leaves nothing.
// Table mine is a member's, as an earlier build let a member make one: its files are his.
TEST_F(Writers, ADropTableDoesAllOrNothingAndTheSchemaStaysItsOwners) {
    ShareFolder("2770");
    std::string const schema = SchemaPath("office");
    ASSERT_EQ(std::system(("chmod 2770 " + kDisk + "ovql && chmod 0640 " + schema).c_str()), 0);
    ASSERT_EQ(As(1001, 077, {MakeTable("shr"), Insert("shr", 1)}).out, "0\n0\n");
    MembersTable("mine", 077);
    std::string const before = ovtest::ReadFile(schema);
    std::vector<std::string> const shr = FilesOf("shr"), mine = FilesOf("mine");
    ASSERT_EQ(shr.size(), 5u);
    ASSERT_EQ(mine.size(), 5u);
    std::string const by_owner = "1011 schema file " + schema + " belongs to ovuser1: only ovuser1 or root may change it, "
                                 "not ovuser2\n";
    struct Case {
        uid_t user;
        std::string statement, said;
    } const refused[] = {
        {1002, "DROP TABLE mine;", by_owner},
        {1002, "DROP TABLE shr;", by_owner},
        {1002, "CREATE TRIGGER tm AFTER INSERT ON mine FOR EACH ROW DELETE FROM mine WHERE k = 0;", by_owner},
        {1001, "DROP TABLE mine;",
         "1011 table mine not dropped: " + kDisk + "minea.index (owner ovuser2, group ovstaff, mode 0600): "
         "Permission denied (and 1 more)\n"},
    };
    for (Case const& c : refused) {
        SCOPED_TRACE(std::to_string(c.user) + " " + c.statement);
        EXPECT_EQ(As(c.user, 077, {c.statement}).out, c.said);
        EXPECT_EQ(ovtest::ReadFile(schema), before);
        EXPECT_EQ(Owned(schema), "1001:1001 0640");
        EXPECT_EQ(FilesOf("shr"), shr);
        EXPECT_EQ(FilesOf("mine"), mine);
    }
    EXPECT_EQ(As(1001, 077, {"DROP TABLE shr;"}).out, "0\n");
    EXPECT_EQ(FilesOf("shr"), std::vector<std::string>{});
    EXPECT_EQ(ovtest::ReadFile(schema).find("shr"), std::string::npos);
    EXPECT_EQ(Owned(schema), "1001:1001 0640");
    EXPECT_EQ(Owned(kDisk + "ovql/office.backup"), "1001:1001 0640");
    EXPECT_EQ(As(1002, 022, {MakeTable("more"), ReadAll("mine")}).out, by_owner + "1|r1\n");
}

// The lines of a text, without their line ends.
Rows Lines(std::string const& text) {
    Rows rows;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        rows.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return rows;
}

// The identity of the file at path, as "device:inode".
std::string Identity(std::string const& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// The schema steers every statement run on the database: only its owner writes it, and a new one
// is his alone whatever the umask. One that others may write (a file of an earlier build, or
// after a chmod) may hold their text: a member's trigger there would run in the owner's
// statements, on tables only the owner may write. No one's statement uses it, the owner's and
// root's included, and nothing of it goes into a file of his: each is told what it is and what
// its owner does. Once he has looked it over and made it his alone, it is used. A member may not
// add a table, and is told so before anything is made.
TEST_F(Writers, ASchemaOthersMayWriteIsUsedByNoOneUntilItsOwnerMakesItHisAlone) {
    ShareFolder("2770");
    std::string const schema = SchemaPath("office");
    ASSERT_EQ(std::system(("chmod 2770 " + kDisk + "ovql").c_str()), 0);
    ASSERT_EQ(As(1001, 077, {MakeTable("priv"), Insert("priv", 1)}).out, "0\n0\n");
    std::string const text = ovtest::ReadFile(schema);
    ASSERT_EQ(std::system(("chmod 0660 " + schema).c_str()), 0);
    // The member's trigger on par, which empties the owner's table.
    std::string const trigger = "trigger\tzz\tafter\tinsert\tDELETE FROM priv;\n";
    std::string const edited = std::string(text).insert(text.find("\n", text.find("\ntable\tpar") + 1) + 1, trigger);
    ASSERT_EQ(AsUser(1002, 1001, [&] {
                  int fd = ::open(schema.c_str(), O_WRONLY | O_TRUNC);
                  return fd >= 0 && ::write(fd, edited.data(), edited.size()) == ssize_t(edited.size()) && ::close(fd) == 0
                             ? 0
                             : 1;
              }),
              0);
    std::string const before = Identity(schema);
    std::string const refused = "select_db schema file " + schema +
                                " (owner ovuser1, group ovstaff, mode 0660) not used: others than ovuser1 may write it, "
                                "so its text may be theirs; ovuser1 looks it over, then makes it his alone (chmod go-w)\n";
    for (uid_t user : {uid_t(1001), uid_t(0), uid_t(1002)}) {
        SCOPED_TRACE(user);
        EXPECT_EQ(As(user, 077, {"INSERT INTO par (id, code, qty) VALUES (900, 'p900', 9);"}).out,
                  refused + "1012 no active database\n");
        EXPECT_EQ(Identity(schema), before);
        EXPECT_EQ(Owned(schema), "1001:1001 0660");
        EXPECT_EQ(ovtest::ReadFile(schema), edited);
        std::string const backup = kDisk + "ovql/office.backup";
        EXPECT_TRUE(!ovtest::Exists(backup) || ovtest::ReadFile(backup).find("DELETE FROM priv") == std::string::npos);
    }
    // Root's session here read the schema before it was opened to others: its rewrite carries
    // nothing of what is there now into a file of its own.
    EXPECT_NE(Q("CREATE TRIGGER tq AFTER INSERT ON chl FOR EACH ROW DELETE FROM chl WHERE n = 0;"), 0);
    EXPECT_EQ(Identity(schema), before);
    EXPECT_EQ(ovtest::ReadFile(schema), edited);
    // Looked over: the trigger taken out, the file made his alone.
    ovtest::WriteFile(schema, text, 0660);
    ASSERT_EQ(std::system(("chmod go-w " + schema).c_str()), 0);
    EXPECT_EQ(As(1001, 077, {"INSERT INTO par (id, code, qty) VALUES (900, 'p900', 9);", ReadAll("priv")}).out,
              "0\n1|r1\n");
    EXPECT_EQ(AsUser(1002, 1001, [&] { return ::open(schema.c_str(), O_WRONLY) < 0 && errno == EACCES ? 0 : 1; }), 0);
    EXPECT_EQ(As(1002, 007, {"SELECT qty FROM par WHERE id = 900;", MakeTable("mem")}).out,
              "9\n1011 schema file " + schema + " belongs to ovuser1: only ovuser1 or root may change it, not ovuser2\n");
    EXPECT_EQ(FilesOf("mem"), std::vector<std::string>{});
    EXPECT_EQ(As(1001, 007, {MakeTable("own"), "CREATE DATABASE shop;"}).out, "0\n0\n");
    EXPECT_EQ(Owned(SchemaPath("shop")), "1001:1001 0640");
}

// A file of a member renamed over the schema in the group's folder, with a trigger of his: the
// owner's and root's statements do not use it, and say whose it is; nothing of it is done.
TEST_F(Writers, ASchemaFileOfAnotherUserIsNotUsedAndIsNamed) {
    ShareFolder("2770");
    std::string const schema = SchemaPath("office");
    ASSERT_EQ(std::system(("chmod 2770 " + kDisk + "ovql").c_str()), 0);
    std::string const text = ovtest::ReadFile(schema);
    ASSERT_EQ(AsUser(1002, 1001, [&] {
                  std::string const made = schema + ".new";
                  std::string const edited = std::string(text).replace(
                      text.find("\n", text.find("\ntable\tpar") + 1) + 1, 0,
                      "trigger\ttx\tafter\tinsert\tUPDATE par SET qty = 0 WHERE id = 1;\n");
                  int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640);
                  if (fd < 0 || ::write(fd, edited.data(), edited.size()) != ssize_t(edited.size())) return 1;
                  ::close(fd);
                  return ::rename(made.c_str(), schema.c_str()) == 0 ? 0 : 2;
              }),
              0);
    std::string const why = "select_db schema file " + schema +
                            " (owner ovuser2, group ovstaff, mode 0640) not used: it is not ovuser1's, whose folder it "
                            "lies in (it may be removed)\n";
    for (uid_t user : {uid_t(1001), uid_t(0)}) {
        SCOPED_TRACE(user);
        EXPECT_EQ(As(user, 007, {"INSERT INTO par (id, code, qty) VALUES (900, 'p900', 9);"}).out,
                  why + "1012 no active database\n");
    }
    // A session opened before reads the schema again at its next statement and is refused the
    // same, its catalogue left as it was: nothing of the planted text is acted on.
    EXPECT_EQ(SelectRows(h.get(), "SELECT qty FROM par WHERE id = 1;"),
              Rows{"error 1011 schema file " + schema +
                   " (owner ovuser2, group ovstaff, mode 0640) not used: it is not ovuser1's, whose folder it lies in (it "
                   "may be removed)"});
    ASSERT_NE(h->catalog, nullptr);
    EXPECT_STREQ(h->catalog->name, "office");
}

// A user refused a table of the shared database is told which file, whose it is and its mode:
// a member a table made under umask 022, the owner a member's table made under 077 (by an
// earlier build), a user of another group a table of the group's.
TEST_F(Writers, ARefusedTableIsNamedWithItsOwnerAndMode) {
    ShareFolder("2775");
    ASSERT_EQ(std::system(("chmod 0755 /home/ovuser1 /home/ovuser1/disks && chmod 2775 " + kDisk + "ovql && chmod 0644 " +
                           SchemaPath("office")).c_str()), 0);
    ASSERT_EQ(As(1001, 022, {MakeTable("pub"), Insert("pub", 1)}).out, "0\n0\n");
    MembersTable("own", 077);
    ASSERT_EQ(As(1001, 007, {MakeTable("grp"), Insert("grp", 1)}).out, "0\n0\n");
    struct Case {
        uid_t user;
        std::string statement, said;
    } const cases[] = {
        {1002, Insert("pub", 2), "pub.data (owner ovuser1, group ovstaff, mode 0644)"},
        {1001, ReadAll("own"), "own.data (owner ovuser2, group ovstaff, mode 0600)"},
        {1003, ReadAll("grp"), "grp.data (owner ovuser1, group ovstaff, mode 0660)"},
    };
    for (Case const& c : cases) {
        std::string const out = As(c.user, 022, {c.statement}).out;
        EXPECT_NE(out.find("1011 file " + kDisk + c.said + ": Permission denied"), std::string::npos) << out;
    }
}

// A direct table's data file is the group's to write, its header too: a member gives it another
// record length (one byte or one bit of it changed). The length sizes every buffer a statement
// copies a record into or out of, and places every record: one the file's records do not come
// to a whole number of is refused, naming the file, and nothing is read or written; with the
// header mended the table is as it was.
TEST_F(Writers, ARecordLengthAMemberWroteIntoADirectFilesHeaderIsRefusedNamingTheFile) {
    ShareFolder("2770");
    ASSERT_EQ(As(1001, 007, {"CREATE TABLE dpay (k INT NOT NULL, salary CHAR(12), PRIMARY KEY (k));",
                             "INSERT INTO dpay (k, salary) VALUES (1, 'one');"})
                  .out,
              "0\n0\n");
    std::string const dir = kDisk + "dpay.data.dir";
    std::string const header = ovtest::ReadFile(dir).substr(0, 16);
    uint32_t length = 0;
    std::memcpy(&length, header.data() + 4, 4);
    ASSERT_EQ(length, 17u);
    std::string const unused = ": it was changed or is damaged, and is not used";
    std::string const beyond = " bytes, which no table has (at most 65535)" + unused;
    std::string const not_whole = " bytes, and the 17 bytes of records behind it are no whole number of them" + unused;
    struct Case {
        uint32_t length;
        std::string said;
    } const cases[] = {
        {length | 0x01000000u, "16777233" + beyond},  // byte 7 set: 16 MB
        {length | 0x00010000u, "65553" + beyond},     // byte 6 set: just past the most a record may be
        {length ^ 0x04u, "21" + not_whole},           // one bit more: within the buffers
        {length ^ 0x100u, "273" + not_whole},
        {length ^ 0x01u, "16" + not_whole},           // one bit less
        {length ^ 0x02u, "19" + not_whole},
        // One bit less, a length the file's bytes of records are a whole number of: the length
        // the owner's statement recorded with the table tells it.
        {length ^ 0x10u, "1 bytes, and the table's are 17 bytes long, as its step file " + kDisk +
                             "dpay.data.stp records" + unused},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.said);
        ASSERT_EQ(AsUser(1002, 1001, [&] {
                      int fd = ::open(dir.c_str(), O_WRONLY);
                      return fd >= 0 && ::pwrite(fd, &c.length, 4, 4) == 4 && ::close(fd) == 0 ? 0 : 1;
                  }),
                  0);
        std::string const refusal = "1011 file " + dir + ": its header gives records of " + c.said;
        std::string const out = As(1001, 007, {"INSERT INTO dpay (k, salary) VALUES (9, 'x');", "SELECT k, salary FROM dpay;",
                                               "DELETE FROM dpay WHERE k = 1;"})
                                    .out;
        EXPECT_EQ(out, refusal + "\nerror " + refusal + "\n" + refusal + "\n");
        ASSERT_EQ(AsUser(1002, 1001, [&] {
                      int fd = ::open(dir.c_str(), O_WRONLY);
                      return fd >= 0 && ::pwrite(fd, header.data(), header.size(), 0) == 16 && ::close(fd) == 0 ? 0 : 1;
                  }),
                  0);
        EXPECT_EQ(As(1001, 007, {"SELECT k, salary FROM dpay;"}).out, "1|one\n");
    }
}

// A table made by a build that kept no record length beside it: the owner's next write
// records the length its data file has, and a length changed after that is refused as above.
TEST_F(Writers, TheRecordLengthOfATableMadeBeforeItWasRecordedIsTheOnesItsOwnerNextWrites) {
    ShareFolder("2770");
    ASSERT_EQ(As(1001, 007, {"CREATE TABLE dold (k INT NOT NULL, a CHAR(12), PRIMARY KEY (k));",
                             "INSERT INTO dold (k, a) VALUES (1, 'one');", "INSERT INTO dold (k, a) VALUES (2, 'two');"})
                  .out,
              "0\n0\n0\n");
    std::string const dir = kDisk + "dold.data.dir", stp = kDisk + "dold.data.stp";
    // The step file as a build before made it: nothing past the bits it was made with.
    auto recorded = [&] {
        std::string const head = ovtest::ReadFile(stp).substr(508, 4);
        uint32_t n = 0;
        std::memcpy(&n, head.data(), 4);
        return n;
    };
    ASSERT_EQ(recorded(), 17u);
    uint32_t const none = 0;
    auto put = [&](std::string const& path, uint32_t value, off_t at) {
        int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_TRUE(fd >= 0 && ::pwrite(fd, &value, 4, at) == 4 && ::close(fd) == 0);
    };
    put(stp, none, 508);
    // A member's write records nothing; the owner's does.
    EXPECT_EQ(As(1002, 007, {"INSERT INTO dold (k, a) VALUES (3, 'three');"}).out, "0\n");
    EXPECT_EQ(recorded(), 0u);
    EXPECT_EQ(As(1001, 007, {"SELECT k, a FROM dold;"}).out, "1|one\n2|two\n3|three\n");
    EXPECT_EQ(recorded(), 0u);
    EXPECT_EQ(As(1001, 007, {"INSERT INTO dold (k, a) VALUES (4, 'four');"}).out, "0\n");
    EXPECT_EQ(recorded(), 17u);
    // 68 bytes of records: 34 divides them.
    put(dir, 34, 4);
    std::string const refusal = "1011 file " + dir + ": its header gives records of 34 bytes, and the table's are 17 "
                                "bytes long, as its step file " + stp + " records: it was changed or is damaged, and is not used";
    EXPECT_EQ(As(1002, 007, {"DELETE FROM dold WHERE k = 1;"}).out, refusal + "\n");
    put(dir, 17, 4);
    EXPECT_EQ(As(1002, 007, {"SELECT k, a FROM dold;"}).out, "1|one\n2|two\n3|three\n4|four\n");
}

// A file that goes with a table but that the dropping user may not remove (a member's
// access-lock file in root's sticky folder) keeps the whole table: the DROP says which file and
// why.
TEST_F(Writers, AFileOfTheTableThatCannotGoKeepsTheWholeTable) {
    ShareFolder("3770");
    ASSERT_EQ(::chown(kDisk.c_str(), 0, 1001), 0);
    std::string const schema = SchemaPath("office");
    ASSERT_EQ(std::system(("chmod 2770 " + kDisk + "ovql && chmod 0640 " + schema).c_str()), 0);
    ASSERT_EQ(As(1001, 007, {MakeTable("shr"), Insert("shr", 1)}).out, "0\n0\n");
    std::string const lck = kDisk + "shr.data.lck";
    ::unlink(lck.c_str());
    ASSERT_EQ(AsUser(1002, 1001, [&] { return ::open(lck.c_str(), O_RDWR | O_CREAT | O_EXCL, 0660) >= 0 ? 0 : 1; }), 0);
    std::string const before = ovtest::ReadFile(schema);
    std::vector<std::string> const files = FilesOf("shr");
    std::string const out = As(1001, 007, {"DROP TABLE shr;", ReadAll("shr")}).out;
    EXPECT_EQ(out, "1011 table shr not dropped: " + lck + " (owner ovuser2, group ovstaff, mode 0660): Operation not "
                   "permitted (a sticky folder: only ovuser2 or root may remove it)\n1|r1\n");
    EXPECT_EQ(ovtest::ReadFile(schema), before);
    EXPECT_EQ(FilesOf("shr"), files);
    ASSERT_EQ(AsUser(1002, 1001, [&] { return ::unlink(lck.c_str()); }), 0);
    EXPECT_EQ(As(1001, 007, {"DROP TABLE shr;"}).out, "0\n");
    EXPECT_EQ(FilesOf("shr"), std::vector<std::string>{});
}

// A session started with StartAs, waited for as FinishAs does; one still running after the
// given seconds is taken for hung (a wait without end) and killed, so that the test reports it
// rather than waits with it.
Session FinishOrKill(pid_t pid, std::string const& tag, int seconds) {
    int status = 0;
    for (int i = 0; i < seconds * 20; ++i) {
        pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) {
            Session s;
            s.out = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ovtest::ReadFile("/tmp/as-" + tag + ".out")
                                                                  : "session failed, status " + std::to_string(status);
            if (ovtest::Exists("/tmp/as-" + tag + ".err")) s.said = ovtest::ReadFile("/tmp/as-" + tag + ".err");
            return s;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return Session{"hung", ""};
}

// A process of its own as another user that takes something (a lock, say) with hold and keeps
// it until let go. Start gives what hold returned ('y': it holds).
class Holding {
public:
    ~Holding() { Release(); }
    char Start(uid_t uid, gid_t gid, std::function<char()> const& hold) {
        int ready[2], done[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(done, O_CLOEXEC) != 0) return 'p';
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(done[1]);
            for (int end : ReleaseEnds()) ::close(end);
            if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
                ::_exit(90);
            char c = hold();
            if (::write(ready[1], &c, 1) != 1) ::_exit(91);
            while (::read(done[0], &c, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(done[0]);
        done_ = done[1];
        ReleaseEnds().insert(done_);
        char c = 'f';
        if (pid_ < 0 || ::read(ready[0], &c, 1) != 1) c = 'f';
        ::close(ready[0]);
        return c;
    }
    void Release() {
        if (done_ >= 0) {
            ReleaseEnds().erase(done_);
            ::close(done_);
        }
        done_ = -1;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int done_ = -1;
};

// flock(LOCK_EX) on the file, opened for reading as a reader of it may: 'y' when held, 'a' when
// the file may not be opened.
char FlockOf(std::string const& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return errno == EACCES ? 'a' : 'e';
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
}

// A member of the group who owns a table of the shared database links a file of root's that the
// group shares (0660, which lets him link it) under a name kept beside his table's data file.
// Root's next statement on the table takes neither for its own: the file stays root's, with its
// bits and contents; the statement is refused naming it.
TEST_F(Writers, ARootFileLinkedBesideAMembersTableStaysRootsWithItsContents) {
    ShareFolder("2770");
    ASSERT_EQ(std::system(("chmod 2770 " + kDisk + "ovql && chmod 0640 " + SchemaPath("office")).c_str()), 0);
    std::string const shared = kDisk + "shared.cfg";
    for (char const* side : {".stp", ".lck"}) {
        SCOPED_TRACE(side);
        // A table of its own for each name: only the schema's owner or root may drop one. The
        // member's, as an earlier build let him make one.
        std::string const table = std::string("mine") + (side[1] == 's' ? "s" : "l");
        MembersTable(table, 007);
        ovtest::WriteFile(shared, "root=only\n", 0660);
        ASSERT_EQ(::chown(shared.c_str(), 0, 1001), 0);
        std::string const name = kDisk + table + ".data" + side;
        ASSERT_EQ(AsUser(1002, 1001, [&] { return ::unlink(name.c_str()) == 0 && ::link(shared.c_str(), name.c_str()) == 0 ? 0 : 1; }), 0);
        std::string const wrote = As(0, 022, {Insert(table, 2), "UPDATE " + table + " SET a = 'x' WHERE k = 1;"}).out;
        std::string const file = std::string(side) == ".stp" ? "step file " : "access-lock file ";
        EXPECT_EQ(wrote.rfind("1011 " + file + name + " not used: it is a file of root with 2 names (hard links)", 0), 0u)
            << wrote;
        EXPECT_EQ(Owned(shared), "0:1001 0660");
        EXPECT_EQ(ovtest::ReadFile(shared), "root=only\n");
        ::unlink(shared.c_str());
    }
}

// The access-lock file of a direct table: one a member planted before the table's first write
// (his own, 0666, empty) is not used but replaced, so his lock on it keeps no writer waiting; the table's own, which
// a member who may write the table may lock, keeps the owner's statement waiting no longer than
// the lock time-out, after which it is named on standard error, and a SIGTERM ends that wait.
TEST_F(Writers, AnAccessLockFileHeldByAMemberKeepsNoWriterWaitingPastTheLockTimeOut) {
    ShareFolder("2770");
    ASSERT_EQ(As(1001, 007, {MakeTable("shr"), Insert("shr", 1)}).out, "0\n0\n");
    std::string const lck = kDisk + "shr.data.lck";
    std::string const update = "UPDATE shr SET a = 'x' WHERE k = 1;";
    std::string const timeout = "access-lock file " + lck + ": Ovrin error 1023: File is locked by another process past the "
                                "lock time-out (10 s)\n";
    {
        ASSERT_EQ(::unlink(lck.c_str()), 0);
        ASSERT_EQ(AsUser(1002, 1001, [&] {
                      int fd = ::open(lck.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                      return fd >= 0 && ::fchmod(fd, 0666) == 0 ? 0 : 1;
                  }),
                  0);
        Holding member;
        ASSERT_EQ(member.Start(1002, 1001, [&] { return FlockOf(lck); }), 'y');
        Session owner = FinishOrKill(StartAs(1001, 007, {update}, "planted"), "planted", 60);
        EXPECT_EQ(owner.out, "0\n");
        EXPECT_EQ(owner.said, "");
        member.Release();
        // Empty, it held nothing: the owner put his own in its place.
        EXPECT_EQ(Owned(lck), "1001:1001 0660");
        ASSERT_EQ(::unlink(lck.c_str()), 0);
    }
    // The owner's next write makes it anew, his.
    EXPECT_EQ(As(1001, 077, {update}).out, "0\n");
    EXPECT_EQ(Owned(lck), "1001:1001 0660");
    {
        Holding member;
        ASSERT_EQ(member.Start(1002, 1001, [&] { return FlockOf(lck); }), 'y');
        Session owner = FinishOrKill(StartAs(1001, 007, {update}, "held"), "held", 60);
        EXPECT_EQ(owner.out, "0\n");
        EXPECT_EQ(owner.said, timeout);
        pid_t waiting = StartAs(1001, 007, {update}, "term");
        // Once the session waits for the lock (it holds the record, which the kernel tells),
        // it is asked to stop.
        bool holds = false;
        for (int i = 0; i < 3000 && !holds; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            int fd = ::open((kDisk + "shr.data.dir").c_str(), O_RDONLY);
            struct flock fl {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            fl.l_start = 16;
            fl.l_len = 1;
            holds = fd >= 0 && ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK && fl.l_pid == waiting;
            if (fd >= 0) ::close(fd);
        }
        ASSERT_TRUE(holds) << "the session never took the record";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(::kill(waiting, SIGTERM), 0);
        Session term = FinishOrKill(waiting, "term", 60);
        EXPECT_NE(term.out, "hung");
        EXPECT_EQ(term.said.find("past the lock time-out"), std::string::npos) << term.said;
    }
}

// A family of the owner's, made under umask 002 in a folder open to all, which a user of another
// group may only read: parent fp and child fc, and the rows the statements add.
void FamilyOpenToAll(std::vector<std::string> const& rows) {
    ShareFolder("2775");
    ASSERT_EQ(std::system("chmod o+x /home/ovuser1 /home/ovuser1/disks"), 0);
    std::vector<std::string> texts = {"CREATE TABLE fp (id INT NOT NULL, PRIMARY KEY (id));",
                                      "CREATE TABLE fc (k INT NOT NULL, pid INT, PRIMARY KEY (k),"
                                      " CONSTRAINT fk_fc FOREIGN KEY (pid) REFERENCES fp (id));"};
    texts.insert(texts.end(), rows.begin(), rows.end());
    std::string done;
    for (size_t i = 0; i < texts.size(); ++i) done += "0\n";
    ASSERT_EQ(As(1001, 002, texts).out, done);
}

// A user of another group, who may only read the parent table of a family (made under umask 002
// in a folder open to all), holds every lock that a descriptor open for reading takes on its data
// file: flock for writing, a read lock of the whole file and one of the table's own lock. The
// owner's and a member's INSERTs of children go through, neither waiting for him: the one lock
// that would keep them out is taken for writing, which he cannot.
TEST_F(Writers, AReaderOfAParentTableHoldsNothingThatKeepsWritersOfItsChildrenWaiting) {
    FamilyOpenToAll({"INSERT INTO fp (id) VALUES (1), (2);"});
    if (HasFatalFailure()) return;
    std::string const data = kDisk + "fp.data.dir";
    ASSERT_EQ(Owned(data), "1001:1001 0664");
    Holding reader;
    char const held = reader.Start(1003, 1003, [&] {
        int fd = ::open(data.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0) return 'o';
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return 'f';
        struct flock whole {};
        whole.l_type = F_RDLCK;
        whole.l_whence = SEEK_SET;
        if (::fcntl(fd, F_SETLK, &whole) != 0) return 'r';
        struct flock family {};
        family.l_type = F_RDLCK;
        family.l_whence = SEEK_SET;
        family.l_start = kOvqlFamilyLock;
        family.l_len = 1;
        if (::fcntl(fd, F_OFD_SETLK, &family) != 0) return 's';
        family.l_type = F_WRLCK;
        return ::fcntl(fd, F_OFD_SETLK, &family) != 0 && errno == EBADF ? 'y' : 'w';
    });
    ASSERT_EQ(held, 'y') << "o: not opened; f, r, s: flock, whole-file or table lock not taken; w: lock for writing taken";
    EXPECT_EQ(FinishOrKill(StartAs(1001, 002, {"INSERT INTO fc (k, pid) VALUES (1, 1);"}, "owner"), "owner", 60).out, "0\n");
    EXPECT_EQ(FinishOrKill(StartAs(1002, 007, {"INSERT INTO fc (k, pid) VALUES (2, 2);"}, "member"), "member", 60).out,
              "0\n");
    reader.Release();
    EXPECT_EQ(As(1002, 007, {"SELECT k, pid FROM fc;"}).out, "1|1\n2|2\n");
}

// A user of another group, who may only read the tables of a family (made under umask 002 in a
// folder open to all), holds a read lock of the table's lock byte in every file of theirs he may
// open, of a length that would name process 1 as its holder. The owner's deletion of a parent and
// a member's key change go through at once: he cannot open the files the lock lies in.
TEST_F(Writers, AReaderOfAFamilyHoldsNothingThatKeepsAParentsDeletionOrKeyChangeWaiting) {
    FamilyOpenToAll({"INSERT INTO fp (id) VALUES (1), (2), (3);", "INSERT INTO fc (k, pid) VALUES (1, 1);"});
    if (HasFatalFailure()) return;
    Holding reader;
    char const held = reader.Start(1003, 1003, [&] {
        char got = 'n';
        for (char const* table : {"fp", "fc"})
            for (char const* file : {".data.dir", ".data.stp", ".data.lck"}) {
                int fd = ::open((kDisk + table + file).c_str(), O_RDONLY | O_NONBLOCK);
                if (fd < 0) continue;
                struct flock family {};
                family.l_type = F_RDLCK;
                family.l_whence = SEEK_SET;
                family.l_start = kOvqlFamilyLock;
                family.l_len = 3;
                if (::fcntl(fd, F_OFD_SETLK, &family) != 0) return 's';
                got = 'y';
            }
        return got;
    });
    ASSERT_EQ(held, 'y') << "s: a lock not taken; n: no file opened";
    EXPECT_EQ(FinishOrKill(StartAs(1001, 002, {"DELETE FROM fp WHERE id = 3;"}, "owner"), "owner", 60).out, "0\n");
    EXPECT_EQ(FinishOrKill(StartAs(1002, 007, {"UPDATE fp SET id = 12 WHERE id = 2;"}, "member"), "member", 60).out,
              "0\n");
    EXPECT_EQ(FinishOrKill(StartAs(1002, 007, {"INSERT INTO fc (k, pid) VALUES (2, 12);"}, "child"), "child", 60).out,
              "0\n");
    reader.Release();
    EXPECT_EQ(As(1002, 007, {"SELECT id FROM fp;", "SELECT k, pid FROM fc;"}).out, "1\n12\n1|1\n2|12\n");
}

// A FIFO a member put under the schema's name in the group's folder keeps no statement waiting
// for a writer to open it: the owner's is refused at once, naming it.
TEST_F(Writers, AFifoUnderTheSchemasNameIsRefusedAtOnce) {
    ShareFolder("2770");
    std::string const schema = SchemaPath("office");
    ASSERT_EQ(std::system(("chmod 2770 " + kDisk + "ovql").c_str()), 0);
    ASSERT_EQ(AsUser(1002, 1001, [&] {
                  std::string const made = schema + ".new";
                  return ::mkfifo(made.c_str(), 0660) == 0 && ::rename(made.c_str(), schema.c_str()) == 0 ? 0 : 1;
              }),
              0);
    EXPECT_EQ(FinishOrKill(StartAs(1001, 007, {}, "fifo"), "fifo", 60).out,
              "select_db schema file " + schema + " (owner ovuser2, group ovstaff, mode 0660) is not a regular file\n");
}

// The owner's CREATE TABLE waits for the schema's writers' lock while another process of his
// holds it, and the schema is removed with that lock's file, as DROP DATABASE removes them under
// the lock: the CREATE then finds no database, says so naming the schema's path, and makes
// nothing, the schema least of all.
TEST_F(Writers, ACreateTableThatWaitedForTheSchemaOfADroppedDatabaseMakesNothing) {
    ShareFolder("2770");
    std::string const schema = SchemaPath("office");
    std::string const lock = kDisk + "ovql/office.lock";
    // A change of the owner's makes the lock's file.
    ASSERT_EQ(As(1001, 007, {"DROP TABLE IF EXISTS none;", MakeTable("first")}).out, "0\n0\n");
    ASSERT_EQ(Owned(lock), "1001:1001 0600");
    Holding drop;
    ASSERT_EQ(drop.Start(1001, 1001, [&] {
                  int fd = ::open(lock.c_str(), O_RDWR);
                  struct flock whole {};
                  whole.l_type = F_WRLCK;
                  whole.l_whence = SEEK_SET;
                  return fd >= 0 && ::fcntl(fd, F_SETLK, &whole) == 0 ? 'y' : 'n';
              }),
              'y');
    pid_t create = StartAs(1001, 007, {MakeTable("late")}, "late");
    ASSERT_GT(create, 0);
    // Its files are made before it waits for the schema.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!ovtest::Exists(kDisk + "late.data.dir") && std::chrono::steady_clock::now() < until) ::usleep(10000);
    ASSERT_TRUE(ovtest::Exists(kDisk + "late.data.dir"));
    ASSERT_EQ(::unlink(schema.c_str()), 0);
    ASSERT_EQ(::unlink(lock.c_str()), 0);
    drop.Release();
    EXPECT_EQ(FinishOrKill(create, "late", 60).out,
              "1012 no active database: schema file " + schema + " of database office is gone (the database was "
              "dropped), nothing made\n");
    EXPECT_FALSE(ovtest::Exists(schema));
    EXPECT_FALSE(ovtest::Exists(lock));
    EXPECT_EQ(FilesOf("late"), std::vector<std::string>{});
}

// A user of another group, who may read the schema of a database open to all, holds every lock a
// descriptor open for reading takes on the schema file: flock for writing and a read lock of the
// whole file. The owner's changes of the schema go through at once, each seen by his next
// statement: the lock that keeps two changes apart lies in a file only the owner may open.
TEST_F(Writers, AReaderWhoLocksTheSchemaKeepsNoChangeOfItsOwnerWaiting) {
    FamilyOpenToAll({});
    if (HasFatalFailure()) return;
    std::string const schema = SchemaPath("office");
    Holding reader;
    char const held = reader.Start(1003, 1003, [&] {
        int fd = ::open(schema.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0) return 'o';
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return 'f';
        struct flock whole {};
        whole.l_type = F_RDLCK;
        whole.l_whence = SEEK_SET;
        return ::fcntl(fd, F_SETLK, &whole) == 0 ? 'y' : 'r';
    });
    ASSERT_EQ(held, 'y') << "o: not opened; f, r: flock or whole-file read lock not taken";
    Session owner = FinishOrKill(StartAs(1001, 002,
                                         {MakeTable("late"), Insert("late", 1),
                                          "CREATE TRIGGER tl AFTER INSERT ON late FOR EACH ROW INSERT INTO fp (id) VALUES (7);",
                                          Insert("late", 2), "DROP TRIGGER tl;", Insert("late", 3), "DROP TABLE late;",
                                          MakeTable("kept"), Insert("kept", 4), "SELECT id FROM fp;"},
                                         "owner"),
                                 "owner", 120);
    EXPECT_EQ(owner.out, "0\n0\n0\n0\n0\n0\n0\n0\n0\n7\n");
    EXPECT_EQ(Owned(kDisk + "ovql/office.lock"), "1001:1001 0600");
    reader.Release();
    EXPECT_EQ(As(1003, 002, {ReadAll("kept")}).out, "4|r4\n");
    EXPECT_EQ(FilesOf("late"), std::vector<std::string>{});
}

// What a member puts under the name of the schema's writers' lock file in the group's folder is
// never used nor changed: the owner's next change puts a file of his alone in its place.
TEST_F(Writers, WhatAMemberPutsUnderTheSchemasLockNameIsReplacedNotUsed) {
    ShareFolder("2770");
    ASSERT_EQ(std::system(("chmod 2770 " + kDisk + "ovql").c_str()), 0);
    std::string const lock = kDisk + "ovql/office.lock";
    std::string const target = kDisk + "ovql/target";
    struct Case {
        char const* what;
        std::function<int()> plant;  // run as ovuser2
    } const cases[] = {
        {"a file of his open to all", [&] { return ovtest::WriteFile(lock, "his", 0666), ::chmod(lock.c_str(), 0666); }},
        {"a link to a file of the owner's", [&] { return ::symlink(target.c_str(), lock.c_str()); }},
        {"a file of the owner's open to the group", [&] { return ::rename(target.c_str(), lock.c_str()); }},
    };
    int n = 0;
    for (Case const& c : cases) {
        ::unlink(lock.c_str());
        ovtest::WriteFile(target, "the owner's", 0660);
        ASSERT_EQ(::chown(target.c_str(), 1001, 1001), 0);
        ASSERT_EQ(AsUser(1002, 1001, c.plant), 0) << c.what;
        struct stat planted {};
        ASSERT_EQ(::lstat(lock.c_str(), &planted), 0) << c.what;
        std::string const table = "t" + std::to_string(++n);
        EXPECT_EQ(As(1001, 007, {MakeTable(table), "DROP TABLE " + table + ";"}).out, "0\n0\n") << c.what;
        struct stat now {};
        ASSERT_EQ(::lstat(lock.c_str(), &now), 0) << c.what;
        EXPECT_NE(now.st_ino, planted.st_ino) << c.what;
        EXPECT_EQ(Owned(lock), "1001:1001 0600") << c.what;
        EXPECT_EQ(AsUser(1002, 1001, [&] { return ::open(lock.c_str(), O_RDONLY) < 0 && errno == EACCES ? 0 : 1; }), 0)
            << c.what;
        if (ovtest::Exists(target)) {
            EXPECT_EQ(ovtest::ReadFile(target), "the owner's") << c.what;
        }
    }
}

// In a sticky shared folder a member puts something of his under the name of a file the new
// table keeps beside its data file (the step file, or a direct file's access-lock file): the
// owner's CREATE TABLE refuses, naming it and its owner, and makes nothing; once it is gone the
// table is made.
TEST_F(Writers, CreateTableRefusesANameBesideItsDataFileThatSomeoneElseTook) {
    ShareFolder("3770");
    ASSERT_EQ(std::system(("chown 0:1001 " + kDisk).c_str()), 0);
    struct Case {
        char const* side;
        char const* kind;
        char const* why;
    } const cases[] = {
        {".stp", "file", "it belongs to ovuser2, not to ovuser1, who owns the table"},
        {".stp", "folder", "it is a folder of ovuser2, not a regular file"},
        {".stp", "fifo", "it is a FIFO of ovuser2, not a regular file"},
        {".stp", "link", "it is a symbolic link of ovuser2"},
        {".lck", "file", "it belongs to ovuser2, not to ovuser1, who owns the table"},
        {".lck", "fifo", "it is a FIFO of ovuser2, not a regular file"},
    };
    std::string const schema = ovtest::ReadFile(SchemaPath("office"));
    for (Case const& c : cases) {
        std::string const name = kDisk + "shr.data" + c.side;
        SCOPED_TRACE(name + " " + c.kind);
        ASSERT_EQ(AsUser(1002, 1001, [&] {
                      std::string const kind = c.kind;
                      if (kind == "file") return ::close(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600)) == 0 ? 0 : 1;
                      if (kind == "folder") return ::mkdir(name.c_str(), 0700);
                      if (kind == "fifo") return ::mkfifo(name.c_str(), 0600);
                      return ::symlink("/home/ovuser2/x", name.c_str());
                  }),
                  0);
        std::string const what = std::string(c.side) == ".stp" ? "step file" : "access-lock file";
        EXPECT_EQ(As(1001, 007, {MakeTable("shr")}).out,
                  "1019 file " + name + " already exists and cannot be the table's " + what + ": " + c.why + "\n");
        EXPECT_FALSE(ovtest::Exists(kDisk + "shr.data.dir"));
        EXPECT_FALSE(ovtest::Exists(kDisk + "shra.index.dat"));
        EXPECT_EQ(ovtest::ReadFile(SchemaPath("office")), schema);
        ASSERT_EQ(std::system(("rm -rf " + name).c_str()), 0);
    }
    EXPECT_EQ(As(1001, 007, {MakeTable("shr"), Insert("shr", 1)}).out, "0\n0\n");
    EXPECT_EQ(Owned(kDisk + "shr.data.stp"), "1001:1001 0660");
    EXPECT_EQ(Owned(kDisk + "shr.data.lck"), "1001:1001 0660");
}

// A table made under umask 022 and opened to the group later by its owner's chmod g+w: his next
// statement puts an access-lock file of the group's in the place of the one left narrower, as it
// does the step file; a member's writes then take the access lock, which they could not open.
TEST_F(Writers, AnAccessLockFileLeftNarrowIsReplacedByTheOwnersNextStatement) {
    ShareFolder("2770");
    ASSERT_EQ(As(1001, 022, {MakeTable("shr"), Insert("shr", 1)}).out, "0\n0\n");
    std::string const lck = kDisk + "shr.data.lck";
    ASSERT_EQ(Owned(lck), "1001:1001 0600");
    struct stat before {};
    ASSERT_EQ(::lstat(lck.c_str(), &before), 0);
    ASSERT_EQ(std::system(("chmod g+w " + kDisk + "shr.data.dir " + kDisk + "shra.index.*").c_str()), 0);
    EXPECT_EQ(As(1001, 022, {Insert("shr", 2)}).out, "0\n");
    EXPECT_EQ(Owned(lck), "1001:1001 0660");
    struct stat after {};
    ASSERT_EQ(::lstat(lck.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(AsUser(1002, 1001, [&] { return ::open(lck.c_str(), O_RDONLY | O_NONBLOCK) >= 0 ? 0 : 1; }), 0);
    EXPECT_EQ(As(1002, 007, {Insert("shr", 3)}).out, "0\n");
    EXPECT_EQ(As(1002, 007, {ReadAll("shr")}).out, "1|r1\n2|r2\n3|r3\n");
    // Another statement of the owner's finds it as it should be and leaves it.
    EXPECT_EQ(As(1001, 022, {Insert("shr", 4)}).out, "0\n");
    struct stat again {};
    ASSERT_EQ(::lstat(lck.c_str(), &again), 0);
    EXPECT_EQ(again.st_ino, after.st_ino);
}

// A member puts a FIFO, or a link to a file of his, under a table's access-lock name. A write
// that could not take the lock would hand its record locks over without it: the member's own
// INSERT is refused, naming it; the owner's puts an access-lock file of his own in its place, as
// he does a step file, and writes, the member's file never opened. In root's sticky folder,
// where the owner may not take another's name, his INSERT is refused too, saying who may.
TEST_F(Writers, AFifoOrLinkPlantedUnderTheAccessLockNameIsReplacedByTheOwnerNeverWrittenWithout) {
    std::string const own = kDisk + "mine.txt";
    struct Case {
        char const* folder;
        char const* kind;
        std::string what;
    } const cases[] = {
        {"2770", "fifo", "it is a FIFO of ovuser2, not a regular file"},
        {"2770", "link", "it is a symbolic link of ovuser2"},
        {"3770", "fifo", "it is a FIFO of ovuser2, not a regular file"},
        {"3770", "link", "it is a symbolic link of ovuser2"},
    };
    int n = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " " + c.kind);
        std::string const t = "shr" + std::to_string(n++), lck = kDisk + t + ".data.lck";
        std::string const head = "1011 access-lock file " + lck + " not used: ";
        std::string const tail = "; nothing written to table " + t + "\n";
        ::unlink(own.c_str());
        ShareFolder(c.folder);
        bool const sticky = std::string(c.folder) == "3770";
        if (sticky) {
            ASSERT_EQ(std::system(("chown 0:1001 " + kDisk).c_str()), 0);
        }
        ASSERT_EQ(As(1001, 007, {MakeTable(t), Insert(t, 1)}).out, "0\n0\n");
        ASSERT_EQ(::unlink(lck.c_str()), 0);
        ASSERT_EQ(AsUser(1002, 1001, [&] {
                      int fd = ::open(own.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                      if (fd < 0 || ::write(fd, "his", 3) != 3 || ::fchmod(fd, 0666) != 0 || ::close(fd) != 0) return 1;
                      if (std::string(c.kind) == "fifo") return ::mkfifo(lck.c_str(), 0660);
                      return ::symlink(own.c_str(), lck.c_str());
                  }),
                  0);
        // In the sticky folder the owner may not take the name: the member may remove it.
        std::string const member =
            head + c.what +
            (sticky ? ": remove it, and the next write by ovuser1 makes it anew"
                    : ": the next statement of ovuser1, who owns the table, puts one of its own in its place") +
            tail;
        EXPECT_EQ(As(1002, 007, {Insert(t, 2)}).out, member);
        std::string const owner = As(1001, 007, {Insert(t, 3)}).out;
        if (sticky) {
            // The message is cut at the handle's room; its head says it all.
            std::string const refused = head + c.what + ", which ovuser1 could not replace (Operation not permitted); "
                                                        "only ovuser2 or root may remove it";
            EXPECT_EQ(owner.substr(0, refused.size()), refused);
            struct stat st {};
            EXPECT_EQ(::lstat(lck.c_str(), &st), 0);
            EXPECT_FALSE(S_ISREG(st.st_mode));
            EXPECT_EQ(As(1001, 007, {ReadAll(t)}).out, "1|r1\n");
        } else {
            EXPECT_EQ(owner, "0\n");
            EXPECT_EQ(Owned(lck), "1001:1001 0660");
            struct stat st {};
            ASSERT_EQ(::lstat(lck.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_size, 0);
            EXPECT_EQ(As(1002, 007, {Insert(t, 4)}).out, "0\n");
            EXPECT_EQ(As(1002, 007, {ReadAll(t)}).out, "1|r1\n3|r3\n4|r4\n");
        }
        EXPECT_EQ(ovtest::ReadFile(own), "his");
        EXPECT_EQ(Owned(own), "1002:1001 0666");
    }
}

// The folder's default access control list gives a user of another group read on what is made
// there, a table's data file too: the files beside it carry no entry of that list, so that
// reader cannot open them, nor hold a lock in them that keeps a writer waiting.
TEST_F(Writers, TheFilesBesideATableCarryNoAccessForItsReaders) {
    ShareFolder("2770");
    // user::rwx, user:ovuser3:r--, group::rwx, mask::rwx, other::---
    struct Entry {
        uint16_t tag, perm;
        uint32_t id;
    } const entries[] = {{1, 7, 0xffffffff}, {2, 4, 1003}, {4, 7, 0xffffffff}, {0x10, 7, 0xffffffff}, {0x20, 0, 0xffffffff}};
    std::string acl(4, '\0');
    acl[0] = 2;
    for (Entry const& e : entries) acl.append(reinterpret_cast<char const*>(&e), sizeof e);
    ASSERT_EQ(::setxattr(kDisk.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0), 0);
    // The same list for the folder itself, with search: the reader reaches the files.
    acl[4 + 8 + 2] = 5;
    ASSERT_EQ(::setxattr(kDisk.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0);
    ASSERT_EQ(std::system("chmod o+x /home/ovuser1 /home/ovuser1/disks"), 0);
    ASSERT_EQ(As(1001, 007, {MakeTable("shr"), Insert("shr", 1)}).out, "0\n0\n");
    std::string const data = kDisk + "shr.data.dir";
    ASSERT_EQ(AsUser(1003, 1003, [&] { return ::open(data.c_str(), O_RDONLY | O_NONBLOCK) >= 0 ? 0 : 1; }), 0);
    for (char const* side : {".stp", ".lck"}) {
        std::string const name = kDisk + "shr.data" + side;
        SCOPED_TRACE(name);
        EXPECT_EQ(Owned(name), "1001:1001 0660");
        EXPECT_EQ(::getxattr(name.c_str(), "system.posix_acl_access", nullptr, 0), -1);
        EXPECT_EQ(AsUser(1003, 1003, [&] { return ::open(name.c_str(), O_RDONLY | O_NONBLOCK) < 0 && errno == EACCES ? 0 : 1; }), 0);
    }
    ::removexattr(kDisk.c_str(), "system.posix_acl_default");
    ::removexattr(kDisk.c_str(), "system.posix_acl_access");
}

// The byte a process holds while it finishes the notes of killed writers.
constexpr off_t kFinishingByte = SlotOf(kStepSlots);

// Whether another open file holds a lock on the byte.
bool HeldByAnother(std::string const& path, off_t at) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    bool held = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

// A program of its own, a session with a slot of its own as a clerk's is, that holds one record of
// a direct table (an edit screen on it, say) until it is let go.
class Program {
public:
    ~Program() { Release(); }
    // With slot false the program takes no session slot, as one started outside the system's
    // sessions does: nothing can name it.
    ::testing::AssertionResult Hold(char const* file, int recnum, bool slot = true) {
        if (!ovrin::t_PidInit()) return ::testing::AssertionFailure() << "no session table";
        int ready[2], done[2];
        if (::pipe(ready) != 0 || ::pipe(done) != 0) return ::testing::AssertionFailure() << "no pipe";
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(done[1]);
            for (int end : ReleaseEnds()) ::close(end);
            ::setsid();
            char got = !slot || ovrin::t_SetHighPid("ovuser1", "program") > 0 ? 'y' : 's';
            ovrin::OVFILE* c = ovrin::c_fopen(file, "d+");
            std::vector<char> record(c ? size_t(ovrin::fcntl(c, 19, 0)) + 1 : 1, '\0');
            if (got == 'y' && !(c && ovrin::lreadk(c, &recnum, record.data()) > 0)) got = 'n';
            if (::write(ready[1], &got, 1) != 1) ::_exit(91);
            // Let go when told, or when the test is gone: the children it starts meanwhile
            // share the other end of the pipe.
            while (::read(done[0], &got, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(done[0]);
        done_ = done[1];
        ReleaseEnds().insert(done_);
        char got = 0;
        bool read = ::read(ready[0], &got, 1) == 1;
        ::close(ready[0]);
        if (pid_ < 0 || !read || got != 'y') return ::testing::AssertionFailure() << "the program holds nothing: " << got;
        return ::testing::AssertionSuccess();
    }
    void Release() {
        char go = 'g';
        if (done_ >= 0 && ::write(done_, &go, 1) != 1) {
        }
        if (done_ >= 0) {
            ReleaseEnds().erase(done_);
            ::close(done_);
        }
        done_ = -1;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int done_ = -1;
};

// Row 5 left half written by a killed writer (LeaveHalfWrittenUpdate), and its record held by the
// program (par is a direct table: row 5 is record 5).
void LeaveRow5HeldByAProgram(OVQL* h, std::set<std::pair<std::string, std::string>>* after, Program& program,
                             bool slot = true) {
    LeaveHalfWrittenUpdate(h, after);
    if (::testing::Test::HasFatalFailure()) return;
    PhysTable* pt = _ovql_FindPhysTable(h, "par");
    ASSERT_NE(pt, nullptr);
    ASSERT_TRUE(program.Hold(pt->file, 5, slot));
}

// A killed writer left row 5 half written; the reader that sets out to finish it is stopped
// while it holds the notes (here it first waits for the row's record, which a program holds, and
// is stopped there, as one swapped out or on a slow disk would be). A reader and a writer that
// come meanwhile wait the lock time-out and then refuse their statements, naming the table and
// the stopped process, rather than read or write past the half-written row. Once the stopped
// one is gone, the next reader finishes the row itself and reads it whole.
TEST_F(Writers, AStoppedFinisherMakesOthersRefuseAfterTheLockTimeOutNotReadHalfRows) {
    std::set<std::pair<std::string, std::string>> after;
    Program program;
    LeaveRow5HeldByAProgram(h.get(), &after, program);
    if (HasFatalFailure()) return;
    std::string const stp = StepFile("par");
    pid_t finisher = StartAs(0, 022, {"SELECT id FROM par WHERE id = 5;"}, "finisher");
    ASSERT_GT(finisher, 0);
    bool holds = false;
    for (int i = 0; i < 30000 && !(holds = HeldByAnother(stp, kFinishingByte)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(holds) << "the finisher never set out";
    ASSERT_EQ(::kill(finisher, SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(finisher, &status, WUNTRACED), finisher);
    ASSERT_TRUE(WIFSTOPPED(status));
    program.Release();
    ASSERT_TRUE(HeldByAnother(stp, kFinishingByte)) << "the finisher was done before it was stopped";
    pid_t reader = StartAs(0, 022, {"SELECT id, qty FROM par USE INDEX iqty WHERE qty > -1000000;"}, "reader");
    pid_t writer = StartAs(0, 022, {"INSERT INTO par (id, code, qty) VALUES (9001, 'p9001', 1);"}, "writer");
    std::string const read = FinishAs(reader, "reader").out, wrote = FinishAs(writer, "writer").out;
    std::string const locked = "Ovrin error 1023: File is locked by process " + std::to_string(finisher) + ", ";
    EXPECT_EQ(read.rfind("error 1011 step file " + stp + ": " + locked, 0), 0u) << read;
    EXPECT_NE(read.find("; nothing read from table par"), std::string::npos) << read;
    EXPECT_EQ(wrote.rfind("1011 step file " + stp + " not used: " + locked, 0), 0u) << wrote;
    EXPECT_NE(wrote.find("; nothing written to table par"), std::string::npos) << wrote;
    // The next reader finishes the row itself once the stopped one is gone, whether it was
    // already waiting for it or not.
    pid_t next = StartAs(0, 022, {"SELECT id, qty FROM par USE INDEX iqty WHERE qty > -1000000;"}, "next");
    ASSERT_EQ(::kill(finisher, SIGKILL), 0);
    EXPECT_EQ(::waitpid(finisher, &status, 0), finisher);
    EXPECT_TRUE(Row5Whole(Lines(FinishAs(next, "next").out)));
    EXPECT_EQ(Disagreements("par"), Rows{});
    EXPECT_EQ(SelectRows(h.get(), "SELECT id FROM par WHERE id = 9001;"), Rows{});
}

// Someone who may write the step file holds the finishing byte with a lock of an open file
// description (which names no process) and writes the number of a process of his choosing
// where a finisher kept its own: those who wait for the byte in vain name no process.
TEST_F(Writers, AStalledFinishingByteNamesOnlyAProcessTheSystemSaysHoldsIt) {
    std::string const stp = StepFile("par");
    ASSERT_TRUE(WriterThatEnds("UPDATE par SET qty = 77 WHERE id = 5;"));
    Holding holder;
    ASSERT_EQ(holder.Start(0, 0, [&] {
                  int fd = ::open(stp.c_str(), O_RDWR);
                  struct flock fl {};
                  fl.l_type = F_WRLCK;
                  fl.l_whence = SEEK_SET;
                  fl.l_start = kFinishingByte;
                  fl.l_len = 1;
                  int32_t one = 1;
                  char mark = 1;
                  return fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &fl) == 0 && ::pwrite(fd, &mark, 1, MarkOf(0)) == 1 &&
                                 ::pwrite(fd, &one, sizeof one, kFinishingByte + 1) == ssize_t(sizeof one)
                             ? 'y'
                             : 'n';
              }),
              'y');
    pid_t reader = StartAs(0, 022, {"SELECT id FROM par WHERE id = 5;"}, "reader");
    pid_t writer = StartAs(0, 022, {"INSERT INTO par (id, code, qty) VALUES (9001, 'p9001', 1);"}, "writer");
    std::string const read = FinishAs(reader, "reader").out, wrote = FinishAs(writer, "writer").out;
    std::string const locked = "Ovrin error 1023: File is locked by another process, which has been finishing rows";
    EXPECT_EQ(read.rfind("error 1011 step file " + stp + ": " + locked, 0), 0u) << read;
    EXPECT_EQ(wrote.rfind("1011 step file " + stp + " not used: " + locked, 0), 0u) << wrote;
}

// A killed writer left row 5 half written, and a program holds its record (par is a direct
// table) past the lock time-out: a reader cannot finish the row. It refuses its statement,
// naming the record and its holder, rather than read the row half written, and it never takes
// the held record for a missing one (which would cost the row its entries). Once the program
// lets go, the next reader finishes the row and reads it whole.
TEST_F(Writers, AReaderThatCannotFinishARowForAHeldRecordRefusesAndKeepsItsEntries) {
    std::set<std::pair<std::string, std::string>> after;
    Program program;
    LeaveRow5HeldByAProgram(h.get(), &after, program);
    if (HasFatalFailure()) return;
    std::string const stp = StepFile("par");
    std::string const read = As(0, 022, {"SELECT id, qty FROM par USE INDEX iqty WHERE qty > -1000000;"}).out;
    EXPECT_EQ(read.rfind("error 1011 step file " + stp + ": a row a killed writer left could not be finished (record |5",
                         0),
              0u)
        << read;
    EXPECT_NE(read.find("from table or index par locked by pid "), std::string::npos) << read;
    EXPECT_NE(read.find("; nothing read from table par"), std::string::npos) << read;
    EXPECT_EQ(Entries(IqtyFile(h.get()).c_str()).size(), after.size() + 1) << "the row's entries are gone";
    program.Release();
    EXPECT_TRUE(Row5Whole(Lines(As(0, 022, {"SELECT id, qty FROM par USE INDEX iqty WHERE qty > -1000000;"}).out)));
    EXPECT_EQ(Entries(IqtyFile(h.get()).c_str()), after);
    EXPECT_EQ(Disagreements("par"), Rows{});
}

// The same with a program that has no session slot: its lock is told by what stopped the read,
// not by a slot, and the record is still not taken for a missing one.
TEST_F(Writers, AReaderThatCannotFinishARowForARecordHeldWithoutASlotKeepsItsEntries) {
    std::set<std::pair<std::string, std::string>> after;
    Program program;
    LeaveRow5HeldByAProgram(h.get(), &after, program, false);
    if (HasFatalFailure()) return;
    std::string const stp = StepFile("par");
    std::string const read = As(0, 022, {"SELECT id, qty FROM par USE INDEX iqty WHERE qty > -1000000;"}).out;
    EXPECT_EQ(read.rfind("error 1011 step file " + stp + ": a row a killed writer left could not be finished (record |5",
                         0),
              0u)
        << read;
    EXPECT_NE(read.find("from table or index par locked by another process"), std::string::npos) << read;
    EXPECT_EQ(Entries(IqtyFile(h.get()).c_str()).size(), after.size() + 1) << "the row's entries are gone";
    program.Release();
    EXPECT_TRUE(Row5Whole(Lines(As(0, 022, {"SELECT id, qty FROM par USE INDEX iqty WHERE qty > -1000000;"}).out)));
    EXPECT_EQ(Entries(IqtyFile(h.get()).c_str()), after);
    EXPECT_EQ(Disagreements("par"), Rows{});
}

// ---------------------------------------------------------------- files moved under a table's names

// A file with its owner, group, mode and contents, to see that nothing changed it.
std::string Whole(std::string const& path) { return Owned(path) + " " + ovtest::ReadFile(path); }

// A member renames a private file of the owner's or of root's (0600) onto a name a group table
// keeps beside its data file (the step file, the access-lock file), as he could to have the
// owner's next statement widen it for him. The owner's and root's statements neither give it
// other bits or another owner nor write into it: they are refused naming the file and what its
// owner may do (an access-lock file holds no data). Before CREATE TABLE the same names are
// refused.
TEST_F(Writers, AFileMovedUnderASideFileNameKeepsItsBitsAndContents) {
    ShareFolder("2770");
    ASSERT_EQ(As(1001, 007, {MakeTable("shr"), Insert("shr", 1)}).out, "0\n0\n");
    std::string const stp = kDisk + "shr.data.stp";
    struct Case {
        char const* side;
        uid_t owner;   // of the private file
        uid_t writer;  // who writes the table next
        char const* wrote;
    } const cases[] = {
        {".lck", 1001, 1001,
         "1011 access-lock file /home/ovuser1/disks/s/shr.data.lck not used: it is a file of ovuser1 that holds data, "
         "which no access-lock file does: ovuser1 may move it away, then the next write by ovuser1 makes one; nothing "
         "written to table shr\n"},
        {".lck", 0, 0,
         "1011 access-lock file /home/ovuser1/disks/s/shr.data.lck not used: it is a file of root that holds data, which "
         "no access-lock file does: root may move it away, then the next write by ovuser1 makes one; nothing written "
         "to table shr\n"},
        {".stp", 1001, 1001,
         "1011 step file /home/ovuser1/disks/s/shr.data.stp not used: it is a file of ovuser1, not a step file of "
         "shr.data: ovuser1 may move it away, then the next write by ovuser1 makes one; nothing written to table shr\n"},
        {".stp", 0, 0,
         "1011 step file /home/ovuser1/disks/s/shr.data.stp not used: it is a file of root, not a step file of shr.data: "
         "root may move it away, then the next write by ovuser1 makes one; nothing written to table shr\n"},
        {".stp", 0, 1001,
         "1011 step file /home/ovuser1/disks/s/shr.data.stp not used: Permission denied (a file of root, not one ovuser1 "
         "made: remove it, and the next write by ovuser1 makes it anew); nothing written to table shr\n"},
    };
    int k = 10;
    for (Case const& c : cases) {
        std::string const name = kDisk + "shr.data" + c.side;
        SCOPED_TRACE(name + " of " + std::to_string(c.owner) + ", written by " + std::to_string(c.writer));
        std::string const secret = kDisk + "private.dat";
        ovtest::WriteFile(secret, "salary: 99999\n", 0600);
        ASSERT_EQ(::chown(secret.c_str(), c.owner, 1001), 0);
        std::string const before = Whole(secret);
        ASSERT_EQ(AsUser(1002, 1001, [&] {
                      return ::rename(name.c_str(), (name + ".kept").c_str()) == 0 && ::rename(secret.c_str(), name.c_str()) == 0
                                 ? 0
                                 : 1;
                  }),
                  0);
        EXPECT_EQ(As(c.writer, 022, {Insert("shr", ++k), "UPDATE shr SET a = 'x' WHERE k = 1;"}).out.substr(0, std::string(c.wrote).size()),
                  c.wrote);
        EXPECT_EQ(Whole(name), before);
        ASSERT_EQ(::rename(name.c_str(), secret.c_str()), 0);
        ASSERT_EQ(::rename((name + ".kept").c_str(), name.c_str()), 0);
        EXPECT_EQ(Whole(secret), before);
        ::unlink(secret.c_str());
    }
    EXPECT_EQ(Owned(stp), "1001:1001 0660");
    // Before the table is made.
    for (char const* side : {".stp", ".lck"}) {
        std::string const name = kDisk + "new.data" + side;
        SCOPED_TRACE(name);
        ovtest::WriteFile(name, "salary: 99999\n", 0600);
        ASSERT_EQ(::chown(name.c_str(), 1001, 1001), 0);
        std::string const before = Whole(name);
        std::string const what = side[1] == 's' ? "step file: it is a file of ovuser1, not a step file of new.data"
                                                : "access-lock file: it is a file of ovuser1 that holds data, which no access-lock file does";
        EXPECT_EQ(As(1001, 007, {MakeTable("new")}).out, "1019 file " + name + " already exists and cannot be the table's " + what + "\n");
        EXPECT_EQ(Whole(name), before);
        EXPECT_FALSE(ovtest::Exists(kDisk + "new.data.dir"));
        ::unlink(name.c_str());
    }
}

// The keyed-file library opens a table's files itself, after the statement looked at their
// names: a member who swaps a link of his own in between would have the owner's writes go into
// his file. The library follows a link under those names only by the rule the statement keeps,
// asked about the very link it opens through: a member's is not followed, the owner's is; the
// member's file stays as it was.
TEST_F(Writers, TheKeyedFileLibraryFollowsNoLinkOfAMemberUnderATablesFileName) {
    ShareFolder("2770");
    ASSERT_EQ(As(1001, 007, {MakeTable("shr"), Insert("shr", 1)}).out, "0\n0\n");
    struct Case {
        char const* file;
        uid_t link;    // who makes the link
        int opened;    // 0, or the library's error
    } const cases[] = {
        {"shra.index.idx", 1002, ELOOP}, {"shra.index.dat", 1002, ELOOP},
        {"shra.index.idx", 1001, 0},     {"shra.index.dat", 1001, 0},
    };
    for (Case const& c : cases) {
        std::string const name = kDisk + c.file, copy = "/tmp/copy-" + std::string(c.file);
        SCOPED_TRACE(name + " a link of " + std::to_string(c.link));
        ASSERT_EQ(std::system(("cp " + name + " " + copy + " && chown 1002:1001 " + copy + " && chmod 0666 " + copy).c_str()),
                  0);
        std::string const before = ovtest::ReadFile(copy);
        ASSERT_EQ(AsUser(c.link, 1001, [&] {
                      return ::rename(name.c_str(), (name + ".kept").c_str()) == 0 && ::symlink(copy.c_str(), name.c_str()) == 0
                                 ? 0
                                 : 1;
                  }),
                  0);
        std::string const base = kDisk + "shra.index";
        EXPECT_EQ(AsUser(1001, 1001, [&] {
                      int fd = isopen(base.c_str(), ISINOUT + ISMANULOCK);
                      if (fd < 0) return iserrno;
                      isclose(fd);
                      return 0;
                  }),
                  c.opened);
        ASSERT_EQ(::unlink(name.c_str()), 0);
        ASSERT_EQ(::rename((name + ".kept").c_str(), name.c_str()), 0);
        EXPECT_EQ(ovtest::ReadFile(copy), before);
        ::unlink(copy.c_str());
    }
    EXPECT_EQ(As(1001, 007, {Insert("shr", 2), ReadAll("shr")}).out, "0\n1|r1\n2|r2\n");
}

// In a sticky folder of root's a member gives the owner's step file a second name of his own.
// Neither the owner nor the member is told to remove it: the member's write is refused saying
// that the owner's next write replaces it, and the owner's write puts a step file of its own in
// its place in one step, taking the notes the old one holds with it. The member's name keeps the
// old file.
TEST_F(Writers, AStepFileWithASecondNameIsReplacedByItsOwnersWrite) {
    ShareFolder("3770");
    ASSERT_EQ(std::system(("chown 0:1001 " + kDisk).c_str()), 0);
    ASSERT_EQ(As(1001, 007, {MakeTable("shr"), Insert("shr", 1)}).out, "0\n0\n");
    std::string const stp = kDisk + "shr.data.stp";
    std::string const second = kDisk + "second.stp";
    // A note left in slot 7: the owner's write takes it from the old file.
    Plant(stp, 7, 4);
    ASSERT_EQ(Marked(stp), 1);
    ASSERT_EQ(AsUser(1002, 1001, [&] { return ::link(stp.c_str(), second.c_str()) == 0 ? 0 : 1; }), 0);
    struct stat old {};
    ASSERT_EQ(::stat(second.c_str(), &old), 0);
    EXPECT_EQ(As(1002, 007, {Insert("shr", 2)}).out,
              "1011 step file " + stp + " not used: it is a file of ovuser1 with 2 names (hard links), so another use: the "
              "next write by ovuser1, who owns the table, puts a step file of its own in its place; nothing written to table "
              "shr\n");
    Session owner = As(1001, 007, {Insert("shr", 3)});
    EXPECT_EQ(owner.out, "0\n");
    struct stat now {};
    ASSERT_EQ(::lstat(stp.c_str(), &now), 0);
    EXPECT_NE(now.st_ino, old.st_ino);
    EXPECT_EQ(now.st_nlink, 1u);
    EXPECT_EQ(Owned(stp), "1001:1001 0660");
    EXPECT_EQ(Marked(second), 0);
    EXPECT_EQ(As(1002, 007, {Insert("shr", 4)}).out, "0\n");
    EXPECT_EQ(As(1002, 007, {ReadAll("shr")}).out, "1|r1\n3|r3\n4|r4\n");
    ::unlink(second.c_str());
}

// A member keeps a descriptor of a step file he may write (read-write, as any of the table's
// writers may open it), a child process of his holding it while the owner's statement runs; at
// go it reads all the file holds through it. Whether the text was there: 'y', 'n', or 'e' when
// the open failed.
class KeptStepFile {
public:
    // prepare runs in the member's child once the descriptor is open.
    KeptStepFile(std::string const& path, std::function<int(int)> const& prepare) {
        int ready[2], go[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            if (::setgroups(0, nullptr) != 0 || ::setresgid(1001, 1001, 1001) != 0 || ::setresuid(1002, 1002, 1002) != 0)
                ::_exit(90);
            int fd = ::open(path.c_str(), O_RDWR);
            char c = fd < 0 ? 'e' : prepare(fd) == 0 ? 'r' : 'p';
            if (::write(ready[1], &c, 1) != 1) ::_exit(91);
            std::string text(size_t(1) << 22, '\0');
            if (::read(go[0], &c, 1) != 1) ::_exit(92);
            char got[64] = {};
            if (::read(go[0], got, sizeof got - 1) < 0) ::_exit(93);
            ssize_t n = fd < 0 ? -1 : ::pread(fd, text.data(), text.size(), 0);
            c = fd < 0 ? 'e' : n > 0 && text.substr(0, size_t(n)).find(got) != std::string::npos ? 'y' : 'n';
            ::_exit(::write(ready[1], &c, 1) == 1 ? 0 : 94);
        }
        ::close(ready[1]);
        ::close(go[0]);
        ready_ = ready[0];
        go_ = go[1];
        char c = 0;
        if (::read(ready_, &c, 1) == 1) state_ = c;
    }
    ~KeptStepFile() {
        if (go_ >= 0) ::close(go_);
        if (ready_ >= 0) ::close(ready_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    // 'r' once the descriptor is open and prepared.
    char State() const { return state_; }
    // Whether secret is in the file as the kept descriptor reaches it now.
    char Reads(std::string const& secret) {
        std::string what = "g" + secret;
        if (::write(go_, what.data(), what.size()) != ssize_t(what.size())) return '?';
        ::close(go_);
        go_ = -1;
        char c = '?';
        if (::read(ready_, &c, 1) != 1) c = '?';
        return c;
    }

private:
    pid_t pid_ = -1;
    int ready_ = -1, go_ = -1;
    char state_ = '?';
};

// A member keeps a descriptor of a step file while it is still one he may write, then has the
// owner's private table use it: he writes the private table's header into a group table's step
// file and renames it onto the private table's step file, or the owner narrows a group table
// (its step file with it) to himself. The owner's (or root's) next write never narrows and keeps
// such a file: it puts a new one in its place, so that the member's descriptor reaches nothing of
// the private rows, and a note the member planted in it is not taken over.
TEST_F(Writers, AStepFileOthersCouldOpenIsReplacedNotNarrowedForAPrivateTable) {
    ShareFolder("2770");
    struct Case {
        char const* what;
        bool forged;  // the group table's step file renamed onto the private table's
        uid_t writer;
    } const cases[] = {{"forged header", true, 1001}, {"forged header, root writes", true, 0},
                       {"owner narrowed the table", false, 1001}};
    int k = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const n = std::to_string(++k), g = "shr" + n, p = "pu" + n;
        ASSERT_EQ(As(1001, 007, {MakeTable(g), Insert(g, 1)}).out, "0\n0\n");
        std::string const table = "CREATE TABLE " + p + " (k INT NOT NULL, pin CHAR(12), PRIMARY KEY (k), INDEX " + p +
                                  "pin (pin));";
        ASSERT_EQ(As(1001, c.forged ? 077 : 007, {table, "INSERT INTO " + p + " (k, pin) VALUES (1, 'pin-0001');"}).out,
                  "0\n0\n");
        std::string const shr = StepFile(g.c_str()), u = StepFile(p.c_str());
        if (!c.forged) {
            ASSERT_EQ(Owned(u), "1001:1001 0660");
        }
        auto prepare = [&](int fd) {
            if (!c.forged) return 0;
            // u's header, a note in slot 3, then the file under u's step file's name.
            std::string const name = p + ".data";
            uint32_t const size = uint32_t(name.size());
            std::string head = std::string("OVSTEPS1") + std::string(reinterpret_cast<char const*>(&size), 4) + name;
            head.resize(size_t(kStepHead), '\0');
            char one = 1;
            uint32_t note[2] = {0x50545352, 4};
            if (::pwrite(fd, head.data(), head.size(), 0) != ssize_t(head.size()) || ::pwrite(fd, &one, 1, MarkOf(3)) != 1 ||
                ::pwrite(fd, note, sizeof note, SlotOf(3)) != ssize_t(sizeof note))
                return 1;
            std::string const junk = kDisk + ".junk-" + p;
            return ::rename(u.c_str(), junk.c_str()) == 0 && ::rename(shr.c_str(), u.c_str()) == 0 ? 0 : 1;
        };
        KeptStepFile kept(c.forged ? shr : u, prepare);
        ASSERT_EQ(kept.State(), 'r');
        struct stat before {};
        ASSERT_EQ(::lstat(u.c_str(), &before), 0);
        if (!c.forged) {
            ASSERT_EQ(std::system(("chmod 0600 " + kDisk + p + ".data.* " + kDisk + p + "pin.index.*").c_str()), 0);
        }
        std::string const secret = "SECRET-" + n;
        Session owner = As(c.writer, 077, {"INSERT INTO " + p + " (k, pin) VALUES (2, '" + secret + "');"});
        EXPECT_EQ(owner.out, "0\n");
        EXPECT_EQ(Times(owner.said, "not taken over"), c.forged ? 1 : 0) << owner.said;
        struct stat after {};
        ASSERT_EQ(::lstat(u.c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino);
        EXPECT_EQ(Owned(u), "1001:1001 0600");
        EXPECT_EQ(kept.Reads(secret), 'n');
        EXPECT_EQ(As(1001, 077, {"SELECT k, pin FROM " + p + " USE INDEX " + p + "pin WHERE pin > '';"}).out,
                  "1|pin-0001\n2|" + secret + "\n");
    }
}

// A member puts a symbolic link under a name of a table's files in the group's folder, leading to
// a file of the owner's outside it: the owner's statement follows none that is neither his, nor
// root's, nor the folder owner's, and says whose it is; the file it leads to stays as it was.
// Links the owner or root made are followed.
TEST_F(Writers, ALinkOfAMemberUnderATablesFileNameIsNotFollowed) {
    ShareFolder("2770");
    ASSERT_EQ(As(1001, 007, {MakeTable("shr"), Insert("shr", 1)}).out, "0\n0\n");
    ASSERT_EQ(std::system("chmod 755 /home/ovuser1 /home/ovuser1/disks"), 0);
    int k = 10;
    for (char const* file : {"shr.data.dir", "shra.index.dat"}) {
        for (uid_t by : {1002u, 1001u, 0u}) {
            std::string const name = kDisk + file;
            std::string const target = "/home/ovuser1/" + std::string(file);
            SCOPED_TRACE(name + " linked by " + std::to_string(by));
            ASSERT_EQ(::rename(name.c_str(), target.c_str()), 0);
            ASSERT_EQ(AsUser(by, 1001, [&] { return ::symlink(target.c_str(), name.c_str()) == 0 ? 0 : 1; }), 0);
            std::string const before = Whole(target);
            std::string const wrote = As(1001, 007, {Insert("shr", ++k)}).out;
            if (by == 1002) {
                EXPECT_EQ(wrote, "1011 file " + name + " is a symbolic link of ovuser2 in a folder others may write, where "
                                 "only links of the user, of root or of the folder's owner (ovuser1) are followed: remove it\n");
                EXPECT_EQ(Whole(target), before);
            } else {
                EXPECT_EQ(wrote, "0\n");
            }
            ASSERT_EQ(::unlink(name.c_str()), 0);
            ASSERT_EQ(::rename(target.c_str(), name.c_str()), 0);
        }
    }
    EXPECT_EQ(As(1001, 007, {"SELECT k FROM shr WHERE k > 0;"}).out, "1\n12\n13\n15\n16\n");
}

// What a member may plant in the group's folder under the name of the owner's export: the
// owner's INTO OUTFILE follows only his own link, opens no FIFO of another's (this one has a
// reader, so that nothing waits for one), and never empties or writes another's file, each
// refusal naming the file, its owner and what to do; his own file is emptied and written as ever.
TEST_F(Writers, AnExportWritesOnlyTheUsersOwnFileUnderItsName) {
    ShareFolder("2770");
    ASSERT_EQ(std::system("chmod 755 /home/ovuser1 /home/ovuser1/disks"), 0);
    std::string const name = kDisk + "rep.txt", target = "/home/ovuser1/target.txt";
    std::string const refused = "1011 file " + name;
    std::string const other = " (owner ovuser2, group ovstaff, mode 0666): in a folder others may write, ";
    struct Case {
        char const* planted;
        uid_t by;
        std::string out;
        char const* after;  // what the file under the name (or the link's target) holds
    } const cases[] = {
        {"link", 1002,
         refused + " is a symbolic link of ovuser2 in a folder others may write, where only links of the user, of root "
                   "or of the folder's owner (ovuser1) are followed: remove it\n",
         "before\n"},
        {"link", 1001, "0\n", "s1\n"},
        {"fifo", 1002, refused + other + "a FIFO of ovuser2 is not opened: remove it, or name another file\n", ""},
        {"file", 1002, refused + other + "a file not ovuser1's is neither emptied nor written: remove it, or name another file\n",
         "before\n"},
        {"file", 1001, "0\n", "s1\n"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.planted) + " of " + std::to_string(c.by));
        ::unlink(name.c_str());
        ovtest::WriteFile(target, "before\n", 0600);
        ASSERT_EQ(::chown(target.c_str(), 1001, 1001), 0);
        std::string const planted = c.planted;
        ASSERT_EQ(AsUser(c.by, 1001,
                         [&] {
                             if (planted == "link") return ::symlink(target.c_str(), name.c_str()) == 0 ? 0 : 1;
                             if (planted == "fifo") return ::mkfifo(name.c_str(), 0666) == 0 ? 0 : 1;
                             int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                             return fd >= 0 && ::write(fd, "before\n", 7) == 7 && ::close(fd) == 0 ? 0 : 1;
                         },
                         0),
                  0);
        int reader = planted == "fifo" ? ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        // A name of the statement's counts from drive s, the group's folder.
        EXPECT_EQ(As(1001, 077, {"select code FROM par WHERE id = 1 INTO OUTFILE 'rep.txt';"}).out, c.out);
        if (reader >= 0) {
            char got[16];
            EXPECT_EQ(::read(reader, got, sizeof got), 0);
            ::close(reader);
        } else {
            EXPECT_EQ(ovtest::ReadFile(planted == "link" ? target : name), c.after);
        }
    }
}

// An access control list entry of the table's data file lets a user of another group write it;
// the step file carries no such entry (a reader's would let him hold its locks). He is told that
// it is the list that lets him write, and what the owner may do, not that the step file's bits
// are older than the data file's.
TEST_F(Writers, AWriterThroughAnAccessListEntryIsToldSo) {
    ShareFolder("2770");
    ASSERT_EQ(As(1001, 007, {MakeTable("shr"), Insert("shr", 1)}).out, "0\n0\n");
    ASSERT_EQ(std::system("chmod o+x /home/ovuser1 /home/ovuser1/disks"), 0);
    // user::, user:ovuser3:, group::, mask::, other:: with the permissions given.
    auto acl = [](std::string const& path, uint16_t own, uint16_t third) {
        struct Entry {
            uint16_t tag, perm;
            uint32_t id;
        } const entries[] = {{1, own, 0xffffffff}, {2, third, 1003}, {4, own, 0xffffffff}, {0x10, own, 0xffffffff}, {0x20, 0, 0xffffffff}};
        std::string text(4, '\0');
        text[0] = 2;
        for (Entry const& e : entries) text.append(reinterpret_cast<char const*>(&e), sizeof e);
        return ::setxattr(path.c_str(), "system.posix_acl_access", text.data(), text.size(), 0);
    };
    ASSERT_EQ(acl(kDisk, 7, 7), 0);
    ASSERT_EQ(acl(kDisk + "ovql", 7, 5), 0);
    ASSERT_EQ(acl(SchemaPath("office"), 6, 4), 0);
    // Only its owner writes the schema: the mask lets the others read it.
    ASSERT_EQ(::chmod(SchemaPath("office").c_str(), 0640), 0);
    for (char const* file : {"shr.data.dir", "shra.index.dat", "shra.index.idx"}) ASSERT_EQ(acl(kDisk + file, 6, 6), 0) << file;
    std::string const stp = kDisk + "shr.data.stp";
    EXPECT_EQ(Owned(stp), "1001:1001 0660");
    EXPECT_EQ(As(1003, 007, {Insert("shr", 2)}).out,
              "1011 step file " + stp + " not used: Permission denied (ovuser3 may write the table only through its access "
              "list, which files beside it lack); nothing written to table shr\n");
    EXPECT_EQ(As(1001, 007, {Insert("shr", 3)}).out, "0\n");
    EXPECT_EQ(Owned(stp), "1001:1001 0660");
}


// ---------------------------------------------------------------- step files of earlier builds

// A step file as earlier builds made it: no header of its own, a byte per slot from the file's
// start, then the slots.
constexpr off_t OldSlotOf(int slot) { return kStepSlots + off_t(slot) * kStepSlot; }

// The bytes of the table's step file as an earlier build would have held them: what it holds
// now without its header.
std::string AsOlder(std::string const& stp) { return ovtest::ReadFile(stp).substr(size_t(kStepHead)); }

// The bytes of an earlier build's step file with a note left in the slot (its byte 1): the note's
// mark and size, then the note.
std::string OlderWithNote(int slot, std::string const& note) {
    std::string bytes(size_t(OldSlotOf(slot)), '\0');
    bytes[size_t(slot)] = 1;
    uint32_t head[2] = {0x50545352, uint32_t(note.size())};
    bytes.append(reinterpret_cast<char const*>(head), sizeof head);
    return bytes + note;
}

// Puts a file of the user's with the bits and bytes given under the name in one step, as an
// earlier build left its step file.
void PutOlder(std::string const& stp, std::string const& bytes, uid_t uid, mode_t mode) {
    std::string const made = stp + ".older";
    ovtest::WriteFile(made, bytes, mode);
    ASSERT_EQ(::chown(made.c_str(), uid, 1001), 0);
    ASSERT_EQ(::chmod(made.c_str(), mode), 0);
    ASSERT_EQ(::rename(made.c_str(), stp.c_str()), 0);
}

// Whether the file at path is a step file of this build made for the data file named.
bool Headed(std::string const& path, std::string const& data) {
    std::string const text = ovtest::ReadFile(path);
    uint32_t n = uint32_t(data.size());
    std::string const head = std::string("OVSTEPS1") + std::string(reinterpret_cast<char const*>(&n), 4) + data;
    return text.size() >= size_t(kStepHead) && text.rfind(head, 0) == 0;
}

// A stored table's step file from an earlier build, or a file of the owner's of that shape under
// its name: one that is exactly such a file of the owner's is taken over by the owner's or
// root's next write (a step file of its own with its notes renamed over it; the old file loses
// its name and nothing else: bytes, bits and owner as they were); any other file under the name,
// or one that would show a left note to more users than it does, is refused and stays as it was.
TEST_F(Writers, AStepFileOfAnEarlierBuildIsTakenOverByItsOwnersWriteAndNoOtherFileIs) {
    ShareFolder("2770");
    ASSERT_EQ(As(1001, 007, {MakeTable("shr"), Insert("shr", 1)}).out, "0\n0\n");
    std::string const stp = kDisk + "shr.data.stp";
    std::string const left = AsOlder(stp);
    ASSERT_EQ(left.size() > size_t(kStepSlots), true);
    std::string const notOurs = "1011 step file " + stp + " not used: it is a file of ovuser1, not a step file of "
                                "shr.data: ovuser1 may move it away, then the next write by ovuser1 makes one; nothing written "
                                "to table shr\n";
    std::string const longNote = std::string(size_t(kStepSlots), '\0') + std::string("RSTP\0\0\1\0", 8);
    struct Case {
        char const* what;
        std::string bytes;
        uid_t owner;
        mode_t mode;
        uid_t writer;
        std::string wrote;  // empty: taken over, the row written
    } const cases[] = {
        {"made and never written", "", 1001, 0660, 1001, ""},
        {"as writers that ended left it", left, 1001, 0660, 1001, ""},
        {"written by root next", left, 1001, 0660, 0, ""},
        {"private, with no note left", left, 1001, 0600, 1001, ""},
        {"a slot byte of 2", std::string("\0\2", 2), 1001, 0660, 1001, notOurs},
        {"text", "salary: 99999\n", 1001, 0660, 1001, notOurs},
        {"longer than its slots", std::string(size_t(OldSlotOf(kStepSlots)) + 1, '\0'), 1001, 0660, 1001, notOurs},
        {"a slot that begins with no mark", std::string(size_t(kStepSlots), '\0') + "RSTQ", 1001, 0660, 1001, notOurs},
        {"a note larger than its slot", longNote, 1001, 0660, 1001, notOurs},
        {"root's", left, 0, 0660, 1001,
         "1011 step file " + stp + " not used: it is a file of root, not a step file of shr.data: root may move it away, "
         "then the next write by ovuser1 makes one; nothing written to table shr\n"},
        {"private, with a note left", OlderWithNote(3, "n"), 1001, 0600, 1001,
         "1011 step file " + stp + " not used: it is a step file of an older build, holding a killed writer's rows, with "
         "narrower bits: ovuser1 may give it the data file's group and bits 0660; nothing written to table shr\n"},
    };
    int k = 10;
    std::string rows = "1|r1\n";
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        PutOlder(stp, c.bytes, c.owner, c.mode);
        if (HasFatalFailure()) return;
        std::string const before = Whole(stp);
        // The old file as it is, whatever becomes of its name.
        int old = ::open(stp.c_str(), O_RDONLY);
        ASSERT_GE(old, 0);
        std::string const wrote = As(c.writer, 022, {Insert("shr", ++k)}).out;
        std::string const now = Whole(stp);
        struct stat gone {};
        ASSERT_EQ(::fstat(old, &gone), 0);
        std::string kept(size_t(gone.st_size), '\0');
        EXPECT_EQ(::pread(old, kept.data(), kept.size(), 0), ssize_t(kept.size()));
        ::close(old);
        EXPECT_EQ(kept, c.bytes);
        EXPECT_EQ(gone.st_mode & 07777, c.mode);
        EXPECT_EQ(gone.st_uid, c.owner);
        if (c.wrote.empty()) {
            EXPECT_EQ(wrote, "0\n");
            rows += std::to_string(k) + "|r" + std::to_string(k) + "\n";
            EXPECT_EQ(gone.st_nlink, 0u);
            EXPECT_TRUE(Headed(stp, "shr.data"));
            EXPECT_EQ(Owned(stp), "1001:1001 0660");
        } else {
            EXPECT_EQ(wrote, c.wrote);
            EXPECT_EQ(gone.st_nlink, 1u);
            EXPECT_EQ(now, before);
        }
        ASSERT_EQ(::unlink(stp.c_str()), 0);
    }
    EXPECT_EQ(As(1002, 007, {ReadAll("shr")}).out, rows);
}

// A member of the group meets a step file of an earlier build with a note left in it: he may not
// take it over (only its owner may put a file in its place), so his write is refused saying
// that the owner's next write does, and his read goes on told so once; the file stays as it
// was. The owner's write takes it over with its note, which the write then finishes (here one
// that cannot be read as a note, and is dropped saying so), and the member writes again.
TEST_F(Writers, AMemberMeetingAStepFileOfAnEarlierBuildIsToldTheOwnersWriteTakesItOver) {
    ShareFolder("2770");
    ASSERT_EQ(As(1001, 007, {MakeTable("shr"), Insert("shr", 1)}).out, "0\n0\n");
    std::string const stp = kDisk + "shr.data.stp";
    std::string const older = OlderWithNote(7, "abcd");
    PutOlder(stp, older, 1001, 0660);
    if (HasFatalFailure()) return;
    std::string const before = Whole(stp);
    std::string const why = "it is a step file of an older build: the next write by ovuser1, who owns the table, puts a "
                            "step file of its own in its place";
    EXPECT_EQ(As(1002, 007, {Insert("shr", 2)}).out, "1011 step file " + stp + " not used: " + why + "; nothing written to table shr\n");
    Session read = As(1002, 007, {ReadAll("shr"), ReadAll("shr")});
    EXPECT_EQ(read.out, "1|r1\n1|r1\n");
    EXPECT_EQ(Times(read.said, "step file " + stp + " not used (" + why + "): this process cannot finish rows"), 1) << read.said;
    EXPECT_EQ(Whole(stp), before);
    Session owner = As(1001, 007, {Insert("shr", 3)});
    EXPECT_EQ(owner.out, "0\n");
    EXPECT_NE(owner.said.find("step file " + stp + ": the note in slot 0 cannot be read as a note; dropped"), std::string::npos)
        << owner.said;
    EXPECT_TRUE(Headed(stp, "shr.data"));
    EXPECT_EQ(Owned(stp), "1001:1001 0660");
    Session member = As(1002, 007, {Insert("shr", 4), ReadAll("shr")});
    EXPECT_EQ(member.out, "0\n1|r1\n3|r3\n4|r4\n");
    EXPECT_EQ(member.said, "");
}

// A writer killed in a row's UPDATE left its note in a step file of an earlier build: the
// table's owner's next statement (here root's, who owns the tables) takes the file over with the
// note and finishes the row, a read as a write: every row once with its new value, every index
// in line with its rows.
void OlderNoteFinishedBy(OVQL* h, std::string const& statement, std::string* said, std::string* rows) {
    std::set<std::pair<std::string, std::string>> after;
    LeaveHalfWrittenUpdate(h, &after);
    if (::testing::Test::HasFatalFailure()) return;
    std::string const stp = StepFile("par");
    struct stat was {};
    ASSERT_EQ(::stat(stp.c_str(), &was), 0);
    std::string const older = AsOlder(stp);
    ASSERT_NE(older.find('\1'), std::string::npos);
    ovtest::WriteFile(stp + ".older", older, was.st_mode & 07777);
    ASSERT_EQ(::rename((stp + ".older").c_str(), stp.c_str()), 0);
    pid_t pid = StartAs(0, 022, {statement}, "older");
    Session s = FinishAs(pid, "older");
    *said = s.said;
    *rows = s.out;
    EXPECT_TRUE(Headed(stp, "par.data"));
    EXPECT_EQ(Marked(stp), 0);
}

TEST_F(Writers, ANoteLeftInAStepFileOfAnEarlierBuildIsFinishedByARead) {
    std::string said, rows;
    OlderNoteFinishedBy(h.get(), "SELECT id, qty FROM par USE INDEX iqty WHERE qty > -1000000;", &said, &rows);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(Row5Whole(Lines(rows)));
    EXPECT_EQ(said, "");
    EXPECT_EQ(Disagreements("par"), Rows{});
}

TEST_F(Writers, ANoteLeftInAStepFileOfAnEarlierBuildIsFinishedByAWrite) {
    std::string said, rows;
    OlderNoteFinishedBy(h.get(), "DELETE FROM par WHERE id = 999999;", &said, &rows);
    if (HasFatalFailure()) return;
    EXPECT_EQ(rows, "0\n");
    EXPECT_EQ(said, "");
    EXPECT_EQ(Disagreements("par"), Rows{});
    EXPECT_TRUE(Row5Whole(SelectRows(h.get(), "SELECT id, qty FROM par USE INDEX iqty WHERE qty > -1000000;")));
}


// Four sessions of the owner meet the same step file of an earlier build with a killed writer's
// note at once: one takes it over, the others take the file it made, and the note is finished
// once, whoever does: every session's write goes through and every index agrees with its rows.
TEST_F(Writers, SessionsMeetingAStepFileOfAnEarlierBuildAtOnceTakeItOverOnce) {
    std::set<std::pair<std::string, std::string>> after;
    LeaveHalfWrittenUpdate(h.get(), &after);
    if (HasFatalFailure()) return;
    std::string const stp = StepFile("par");
    ovtest::WriteFile(stp + ".older", AsOlder(stp), 0600);
    ASSERT_EQ(::rename((stp + ".older").c_str(), stp.c_str()), 0);
    std::vector<pid_t> sessions;
    for (int s = 0; s < 4; ++s)
        sessions.push_back(StartAs(0, 022, {"INSERT INTO par (id, code, qty) VALUES (" + std::to_string(700 + s) + ", 'r" + std::to_string(s) + "', 1);"},
                                   "race" + std::to_string(s)));
    for (int s = 0; s < 4; ++s) {
        Session got = FinishOrKill(sessions[size_t(s)], "race" + std::to_string(s), 120);
        EXPECT_EQ(got.out, "0\n") << s;
        EXPECT_EQ(got.said, "") << s;
    }
    EXPECT_TRUE(Headed(stp, "par.data"));
    EXPECT_EQ(Disagreements("par"), Rows{});
    EXPECT_EQ(Trimmed(SelectRows(h.get(), "SELECT id, qty FROM par USE INDEX iqty WHERE qty = 77;")), Rows{"5|77"});
    EXPECT_EQ(Trimmed(SelectRows(h.get(), "SELECT id FROM par WHERE id >= 700 AND id < 800;")),
              (Rows{"700", "701", "702", "703"}));
}

// A writer of the earlier build still holds its slot in the old step file with its row under way
// (its slot byte 1, locked): the owner's write waits for it no longer than the lock time-out and
// then writes nothing, the old file as it was, rather than take the file from under that writer
// and lose its note; once the writer is gone the next write takes the file over.
TEST_F(Writers, AStepFileOfAnEarlierBuildIsNotTakenFromAWriterStillAtItsRow) {
    ShareFolder("2770");
    ASSERT_EQ(As(1001, 007, {MakeTable("shr"), Insert("shr", 1)}).out, "0\n0\n");
    std::string const stp = kDisk + "shr.data.stp";
    PutOlder(stp, OlderWithNote(2, "abcd"), 1001, 0660);
    if (HasFatalFailure()) return;
    std::string const before = Whole(stp);
    {
        Holding writer;
        ASSERT_EQ(writer.Start(1002, 1001, [&] {
                      int fd = ::open(stp.c_str(), O_RDWR);
                      struct flock fl {};
                      fl.l_type = F_WRLCK;
                      fl.l_whence = SEEK_SET;
                      fl.l_start = 2;
                      fl.l_len = 1;
                      return fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 'y' : 'n';
                  }),
                  'y');
        Session owner = FinishOrKill(StartAs(1001, 007, {Insert("shr", 2)}, "held"), "held", 120);
        EXPECT_EQ(owner.out, "1011 step file " + stp + " not used: it is a step file of an older build that another process "
                             "has held for more than the lock time-out (10 s); the next write by ovuser1 tries again; "
                             "nothing written to table shr\n");
        EXPECT_EQ(Whole(stp), before);
    }
    Session owner = As(1001, 007, {Insert("shr", 3)});
    EXPECT_EQ(owner.out, "0\n");
    EXPECT_NE(owner.said.find("step file " + stp + ": the note in slot 0 cannot be read as a note; dropped"), std::string::npos)
        << owner.said;
    EXPECT_TRUE(Headed(stp, "shr.data"));
    EXPECT_EQ(As(1002, 007, {ReadAll("shr")}).out, "1|r1\n3|r3\n");
}

}  // namespace
