// The ISAM library beside Berkeley DB and SQLite on one workload, with equal durability: every
// write is its own transaction whose log reaches the file at commit without fsync (our journal;
// Berkeley DB with DB_TXN_WRITE_NOSYNC; SQLite in WAL mode with synchronous=NORMAL).
//   N records of 100 bytes with two indexes (a unique 10-byte key, an 8-byte key with
//   duplicates), inserted one call each; N random lookups on index 1 and N/10 on index 2; a full
//   scan on each index; 200 opens and closes of the table (Berkeley DB keeps its environment
//   open and closes without sync, SQLite prepares one statement per open); then the inserts and
//   the index-1 lookups again, shared by P processes on one file.
// Rounds run ours, Berkeley DB, SQLite, ours, ... Every record read is compared with what was
// written, the scans must come in key order and hold every record once; a wrong result ends the
// program with status 1.
//
//   isam_bench [directory] [records] [rounds] [processes]
#include <db.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/rounds.h"
#include "platform/isam/isam.h"

namespace {

using ovbench::Seconds;

// Drives three storage engines through one abstract interface over a single in-memory workload, so
// that the checks and the timed lines are shared and just the storage calls differ. main builds
// the Workload once and the engines hold a reference to it. RunRound creates an engine's table,
// times the operations one after another and appends the seconds to that engine's vectors, which
// main turns into medians and ratios. An engine must be open for inserts, reads and scans;
// InProcesses closes it before forking and opens it again afterwards.
constexpr int RECLEN = 100;
// Bytes 0 to 9 of a record are key 1, bytes 10 to 17 are key 2, and the remaining 82 are filler.
// Keys are fixed-length bytes with no terminator.
constexpr int K1 = 10, K2OFF = 10, K2 = 8;
constexpr int OPENS = 200;

// Filled by Make and only read afterwards. The engines keep references to it, so it must outlive
// them, and forked children use their inherited copy.
struct Workload {
    std::vector<std::string> recs;  // insertion order
    std::vector<size_t> lookups1;   // indexes into recs
    std::vector<size_t> lookups2;
    // Leads from a key 1 to its position in recs, so that a record found through the
    // duplicate-bearing index 2 can be compared in full.
    std::unordered_map<std::string, size_t> byKey1;
    uint64_t sum = 0;  // of every record's hash
};

// A byte's position affects the result, because the multiply follows the xor. The cast keeps bytes
// above 127 from being sign-extended. Callers add the hashes modulo 2^64, which makes the total
// independent of record order.
uint64_t Hash(const char* p) {
    uint64_t h = 1469598103934665603ull;
    for (int i = 0; i < RECLEN; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 1099511628211ull;
    return h;
}

// The seed is fixed and one generator supplies all the draws, so adding, removing or moving a draw
// changes the data that follows it.
Workload Make(size_t n) {
    Workload w;
    std::mt19937_64 rng(20260521);
    std::vector<uint32_t> ids(n);
    for (size_t i = 0; i < n; ++i) ids[i] = uint32_t(i);
    std::shuffle(ids.begin(), ids.end(), rng);
    w.recs.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        std::string r(RECLEN, ' ');
        char buf[32];
        // Id 0 gives "0000000013" and id 1 gives "0000000020". The ids are distinct and 7 is odd,
        // so the keys stay distinct even if the 32-bit product wraps. The shuffle makes them
        // arrive out of key order.
        std::snprintf(buf, sizeof buf, "%010u", ids[i] * 7u + 13u);
        std::memcpy(r.data(), buf, K1);
        // With 200000 records there are 200000 / 40 + 1 = 5001 possible values, so a key 2 is
        // shared by about 40 records. The + 1 keeps the divisor above zero when n is below 40.
        std::snprintf(buf, sizeof buf, "g%07u", uint32_t(rng() % (n / 40 + 1)));
        std::memcpy(r.data() + K2OFF, buf, K2);
        for (int j = K2OFF + K2; j < RECLEN; ++j) r[size_t(j)] = char('a' + rng() % 26);
        w.byKey1.emplace(r.substr(0, K1), i);
        // Summed while generating, so that CheckedScan can compare a whole scan with one number.
        w.sum += Hash(r.data());
        w.recs.push_back(r);
    }
    // Drawn with replacement: a record may be looked up several times or not at all. With n of 0
    // the loop does not run, so there is no modulo by zero.
    for (size_t i = 0; i < n; ++i) w.lookups1.push_back(size_t(rng() % n));
    for (size_t i = 0; i < n / 10; ++i) w.lookups2.push_back(size_t(rng() % n));
    return w;
}

// The exit status matters in a forked child too: InProcesses treats anything but 0 as a failure of
// the whole run.
[[noreturn]] void Die(const char* who, const char* what, long code) {
    std::fprintf(stderr, "%s: %s (%ld)\n", who, what, code);
    std::exit(1);
}

// What every engine does; each call checks what it reads.
class Engine {
public:
    explicit Engine(const Workload& w) : w_(w) {}
    virtual ~Engine() = default;
    virtual const char* Name() const = 0;
    // A fresh, empty table in dir, open.
    virtual void Create(const std::string& dir) = 0;
    // The existing table, open (in a child process, or after Close).
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual void Insert(size_t i) = 0;
    // The record of index-1 key k into buf.
    virtual void Get1(const char* k, char* buf) = 0;
    virtual void Get2(const char* k, char* buf) = 0;
    // Every record in the order of index 1 or 2, handed to fn.
    virtual void Scan(int index, const std::function<void(const char*)>& fn) = 0;
    virtual void OpenClose(int times) = 0;

    // Reads positions from, from + step, from + 2 * step and so on. With step 4, process 1 takes
    // lookups 1, 5, 9, and the four processes together cover the list once.
    void Look1(size_t from, size_t step) {
        char buf[RECLEN];
        for (size_t j = from; j < w_.lookups1.size(); j += step) {
            const std::string& r = w_.recs[w_.lookups1[j]];
            Get1(r.data(), buf);
            if (std::memcmp(buf, r.data(), RECLEN) != 0) Die(Name(), "index 1 read a wrong record", long(j));
        }
    }
    // An engine may return any record that has the wanted key 2, not necessarily the one the key
    // was taken from. The returned key 1 therefore decides which original to compare with.
    void Look2() {
        char buf[RECLEN];
        for (size_t j : w_.lookups2) {
            const char* k = w_.recs[j].data() + K2OFF;
            Get2(k, buf);
            auto it = w_.byKey1.find(std::string(buf, K1));
            // Three things must hold: the key 2 is the one asked for, the key 1 exists in the
            // workload, and the whole record equals the original under that key 1.
            if (std::memcmp(buf + K2OFF, k, K2) != 0 || it == w_.byKey1.end() ||
                std::memcmp(buf, w_.recs[it->second].data(), RECLEN) != 0)
                Die(Name(), "index 2 read a wrong record", long(j));
        }
    }
    void CheckedScan(int index) {
        size_t count = 0;
        uint64_t sum = 0;
        std::string last;
        const int off = index == 1 ? 0 : K2OFF, len = index == 1 ? K1 : K2;
        Scan(index, [&](const char* rec) {
            std::string key(rec + off, size_t(len));
            // Index 1 is unique, so an equal neighbour is already an error; index 2 allows equal
            // neighbours and rejects only a step backwards. The first record has no predecessor,
            // hence the test of count.
            if (count && (index == 1 ? key <= last : key < last)) Die(Name(), "scan out of key order", long(count));
            last = key;
            sum += Hash(rec);
            ++count;
        });
        // The count alone would miss one record delivered twice in place of another, which index
        // 2's order check lets pass among equal keys. The hash sum exposes that.
        if (count != w_.recs.size() || sum != w_.sum) Die(Name(), "scan did not give every record once", long(count));
    }
    // Slices with the same step and different starts are disjoint, so processes sharing a file do
    // not insert the same unique key. For 10 records and step 3, slice 0 inserts 0, 3, 6 and 9.
    void InsertSlice(size_t from, size_t step) {
        for (size_t i = from; i < w_.recs.size(); i += step) Insert(i);
    }

protected:
    const Workload& w_;
};

// ---------------------------------------------------------------- ours

class Ours : public Engine {
public:
    using Engine::Engine;
    const char* Name() const override { return "ovisam"; }
    void Create(const std::string& dir) override {
        path_ = dir + "/isam";
        keydesc k1{}, k2{};
        k1.k_nparts = 1;
        k1.k_part[0] = {0, K1, CHARTYPE};
        // k1 keeps its zeroed flags and so stays unique, while this index has to accept repeated
        // keys.
        k2.k_flags = ISDUPS;
        k2.k_nparts = 1;
        k2.k_part[0] = {K2OFF, K2, CHARTYPE};
        fd_ = isbuild(path_.c_str(), RECLEN, &k1, ISINOUT + ISMANULOCK);
        if (fd_ < 0) Die(Name(), "isbuild", iserrno);
        if (isaddindex(fd_, &k2) != 0) Die(Name(), "isaddindex", iserrno);
        // isbuild leaves the primary index selected, and use() relies on current_ agreeing with
        // the descriptor.
        current_ = 1;
    }
    void Open() override {
        fd_ = isopen(path_.c_str(), ISINOUT + ISMANULOCK);
        if (fd_ < 0) Die(Name(), "isopen", iserrno);
        current_ = 1;
    }
    void Close() override { isclose(fd_); }
    void Insert(size_t i) override {
        if (iswrite(fd_, const_cast<char*>(w_.recs[i].data())) != 0) Die(Name(), "iswrite", iserrno);
    }
    // ISEQUAL takes the key from its place inside the record buffer, and the found record then
    // overwrites that buffer. Get2 works alike, with the key at K2OFF.
    void Get1(const char* k, char* buf) override {
        use(1, buf);
        std::memcpy(buf, k, K1);
        if (isread(fd_, buf, ISEQUAL) != 0) Die(Name(), "isread 1", iserrno);
    }
    void Get2(const char* k, char* buf) override {
        use(2, buf);
        std::memcpy(buf + K2OFF, k, K2);
        if (isread(fd_, buf, ISEQUAL) != 0) Die(Name(), "isread 2", iserrno);
    }
    void Scan(int index, const std::function<void(const char*)>& fn) override {
        char buf[RECLEN];
        isstart(fd_, index == 1 ? &k1() : &k2(), 0, buf, ISFIRST);
        // The scan leaves its index selected. Recording that makes the next Get1 or Get2 switch
        // back when it needs the other one.
        current_ = index;
        while (isread(fd_, buf, ISNEXT) == 0) fn(buf);
        // ISNEXT fails at the end of the file as well as on a real error; iserrno tells them
        // apart.
        if (iserrno != EENDFILE) Die(Name(), "scan", iserrno);
    }
    // Uses a descriptor of its own, so fd_ stays open and keeps its selected index throughout.
    void OpenClose(int times) override {
        for (int i = 0; i < times; ++i) {
            int f = isopen(path_.c_str(), ISINOUT + ISMANULOCK);
            if (f < 0) Die(Name(), "isopen", iserrno);
            isclose(f);
        }
    }

private:
    // isstart picks an index by its description, so this and k2() must match the key parts and
    // flags given in Create.
    static keydesc& k1() {
        static keydesc k = [] {
            keydesc d{};
            d.k_nparts = 1;
            d.k_part[0] = {0, K1, CHARTYPE};
            return d;
        }();
        return k;
    }
    static keydesc& k2() {
        static keydesc k = [] {
            keydesc d{};
            d.k_flags = ISDUPS;
            d.k_nparts = 1;
            d.k_part[0] = {K2OFF, K2, CHARTYPE};
            return d;
        }();
        return k;
    }
    // Switching costs an isstart call, so it is done only when the wanted index is not the
    // selected one. A run of lookups on one index pays for it at most once.
    void use(int index, char* buf) {
        if (current_ == index) return;
        if (isstart(fd_, index == 1 ? &k1() : &k2(), 0, buf, ISFIRST) != 0) Die(Name(), "isstart", iserrno);
        current_ = index;
    }
    std::string path_;
    int fd_ = -1;
    // The index last selected on fd_, 1 or 2. Opening or building the file puts it back to 1.
    int current_ = 1;
};

// ---------------------------------------------------------------- Berkeley DB

int Secondary(DB*, const DBT*, const DBT* data, DBT* skey) {
    std::memset(skey, 0, sizeof *skey);
    skey->data = static_cast<char*>(data->data) + K2OFF;
    skey->size = K2;
    return 0;
}

class Bdb : public Engine {
public:
    using Engine::Engine;
    const char* Name() const override { return "Berkeley DB"; }
    void Create(const std::string& dir) override {
        home_ = dir + "/bdb";
        std::filesystem::create_directories(home_);
        Open();
    }
    // Cache size, flags and deadlock detection are set before the environment is opened. DB_CREATE
    // lets the same code serve both a fresh directory and a reopening in a child process.
    void Open() override {
        int rc;
        if ((rc = db_env_create(&env_, 0)) != 0) Die(Name(), "db_env_create", rc);
        env_->set_cachesize(env_, 0, 64 * 1024 * 1024, 1);
        env_->set_flags(env_, DB_TXN_WRITE_NOSYNC, 1);
        // Processes sharing the file may wait on one another's pages: a deadlock is broken and
        // the losing put is run again.
        env_->set_lk_detect(env_, DB_LOCK_DEFAULT);
        u_int32_t flags = DB_CREATE | DB_INIT_MPOOL | DB_INIT_TXN | DB_INIT_LOCK | DB_INIT_LOG;
        if ((rc = env_->open(env_, home_.c_str(), flags, 0644)) != 0) Die(Name(), "env open", rc);
        openDbs();
    }
    void Close() override {
        closeDbs(0);
        env_->close(env_, 0);
    }
    void Insert(size_t i) override {
        const std::string& r = w_.recs[i];
        DBT key{}, data{};
        key.data = const_cast<char*>(r.data());
        key.size = K1;
        data.data = const_cast<char*>(r.data());
        data.size = RECLEN;
        int rc;
        // With no transaction passed, the put runs in its own one because the databases were
        // opened with DB_AUTO_COMMIT, and the secondary is updated along with it. A deadlock
        // undoes the put, so repeating it is correct. DB_NOOVERWRITE turns a duplicate key 1 into
        // an error.
        while ((rc = pdb_->put(pdb_, nullptr, &key, &data, DB_NOOVERWRITE)) == DB_LOCK_DEADLOCK) {
        }
        if (rc != 0) Die(Name(), "put", rc);
    }
    void Get1(const char* k, char* buf) override { get(pdb_, k, K1, buf); }
    void Get2(const char* k, char* buf) override { get(sdb_, k, K2, buf); }
    void Scan(int index, const std::function<void(const char*)>& fn) override {
        DB* db = index == 1 ? pdb_ : sdb_;
        DBC* c;
        db->cursor(db, nullptr, &c, 0);
        char buf[RECLEN];
        DBT key{}, data{};
        data.data = buf;
        data.ulen = RECLEN;
        // Makes the library copy the record into buf instead of lending its own memory. On the
        // secondary, the cursor likewise delivers the primary's record as data.
        data.flags = DB_DBT_USERMEM;
        int rc;
        while ((rc = c->get(c, &key, &data, DB_NEXT)) == 0) fn(buf);
        c->close(c);
        if (rc != DB_NOTFOUND) Die(Name(), "scan", rc);
    }
    // The handles already open are closed first and opened again at the end, so the engine remains
    // usable. The environment and its cache stay open all the while.
    void OpenClose(int times) override {
        closeDbs(DB_NOSYNC);
        for (int i = 0; i < times; ++i) {
            openDbs();
            closeDbs(DB_NOSYNC);
        }
        openDbs();
    }

private:
    void openDbs() {
        int rc;
        db_create(&pdb_, env_, 0);
        if ((rc = pdb_->open(pdb_, nullptr, "primary.db", nullptr, DB_BTREE, DB_CREATE | DB_AUTO_COMMIT, 0644)) != 0)
            Die(Name(), "db open", rc);
        db_create(&sdb_, env_, 0);
        // The secondary needs sorted duplicates because many records share a key 2, and the flag
        // must be set before the open.
        sdb_->set_flags(sdb_, DB_DUPSORT);
        if ((rc = sdb_->open(sdb_, nullptr, "second.db", nullptr, DB_BTREE, DB_CREATE | DB_AUTO_COMMIT, 0644)) != 0)
            Die(Name(), "db open 2", rc);
        // After this, puts on the primary maintain the secondary, and reads through the secondary
        // return primary records. It has to be repeated on each open, since the callback belongs
        // to the handle.
        if ((rc = pdb_->associate(pdb_, nullptr, sdb_, Secondary, DB_AUTO_COMMIT)) != 0) Die(Name(), "associate", rc);
    }
    void closeDbs(u_int32_t flags) {
        // The secondary goes first because it refers to the primary.
        sdb_->close(sdb_, flags);
        pdb_->close(pdb_, flags);
    }
    // Serves both indexes: given the secondary handle, Berkeley DB follows the key 2 to the
    // primary record. A record longer than RECLEN makes the call fail rather than overrun buf.
    void get(DB* db, const char* k, int len, char* buf) {
        DBT key{}, data{};
        key.data = const_cast<char*>(k);
        key.size = u_int32_t(len);
        data.data = buf;
        data.ulen = RECLEN;
        data.flags = DB_DBT_USERMEM;
        if (int rc = db->get(db, nullptr, &key, &data, 0)) Die(Name(), "get", rc);
    }
    std::string home_;
    DB_ENV* env_ = nullptr;
    DB* pdb_ = nullptr;
    DB* sdb_ = nullptr;
};

// ---------------------------------------------------------------- SQLite

class Sqlite : public Engine {
public:
    using Engine::Engine;
    const char* Name() const override { return "SQLite"; }
    void Create(const std::string& dir) override {
        path_ = dir + "/sqlite.db";
        Open();
        // WITHOUT ROWID stores the rows in the primary key's own tree, so a lookup on k1 needs no
        // second tree.
        exec("CREATE TABLE t(k1 BLOB PRIMARY KEY, k2 BLOB NOT NULL, rec BLOB NOT NULL) WITHOUT ROWID");
        exec("CREATE INDEX t2 ON t(k2)");
        prepare();
    }
    void Open() override {
        if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            Die(Name(), "open", 0);
        // A process that finds the database locked by another waits up to 60 seconds instead of
        // failing at once with SQLITE_BUSY.
        sqlite3_busy_timeout(db_, 60000);
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=NORMAL");
        // During Create the table does not exist yet and preparing would fail, so Create prepares
        // after making it. On a reopen the table is there and the statements are prepared here.
        if (!ins_ && tableExists()) prepare();
    }
    void Close() override {
        // Statements must be finalized before the connection, which sqlite3_close would otherwise
        // refuse to close. The null pointers tell a later Open to prepare again.
        for (sqlite3_stmt** s : {&ins_, &get1_, &get2_}) {
            sqlite3_finalize(*s);
            *s = nullptr;
        }
        sqlite3_close(db_);
        db_ = nullptr;
    }
    void Insert(size_t i) override {
        const std::string& r = w_.recs[i];
        // SQLITE_STATIC avoids a copy, which is allowed because the workload's records outlive the
        // step.
        sqlite3_bind_blob(ins_, 1, r.data(), K1, SQLITE_STATIC);
        sqlite3_bind_blob(ins_, 2, r.data() + K2OFF, K2, SQLITE_STATIC);
        sqlite3_bind_blob(ins_, 3, r.data(), RECLEN, SQLITE_STATIC);
        // Outside an explicit transaction the insert commits as this step completes. The reset
        // below makes the statement ready for the next bind.
        if (int rc = sqlite3_step(ins_); rc != SQLITE_DONE) Die(Name(), "insert", rc);
        sqlite3_reset(ins_);
    }
    void Get1(const char* k, char* buf) override { get(get1_, k, K1, buf); }
    void Get2(const char* k, char* buf) override { get(get2_, k, K2, buf); }
    void Scan(int index, const std::function<void(const char*)>& fn) override {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db_, index == 1 ? "SELECT rec FROM t ORDER BY k1" : "SELECT rec FROM t ORDER BY k2", -1, &s,
                           nullptr);
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            if (sqlite3_column_bytes(s, 0) != RECLEN) Die(Name(), "scan record size", sqlite3_column_bytes(s, 0));
            // The pointer is SQLite's and lasts until the next step, so fn must finish with the
            // record before returning.
            fn(static_cast<const char*>(sqlite3_column_blob(s, 0)));
        }
        sqlite3_finalize(s);
        if (rc != SQLITE_DONE) Die(Name(), "scan", rc);
    }
    // Works on separate connections while db_ stays open. None of these closes is therefore the
    // last one on the file, which is the one that would checkpoint the WAL.
    void OpenClose(int times) override {
        for (int i = 0; i < times; ++i) {
            sqlite3* db = nullptr;
            sqlite3_stmt* s = nullptr;
            if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) Die(Name(), "open", i);
            // Opening reads nothing yet: one statement makes it read the schema, as isopen reads
            // the file's header and index descriptions.
            if (sqlite3_prepare_v2(db, "SELECT rec FROM t WHERE k1=?", -1, &s, nullptr) != SQLITE_OK) Die(Name(), "prepare", i);
            sqlite3_finalize(s);
            sqlite3_close(db);
        }
    }

private:
    void exec(const char* sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            std::fprintf(stderr, "%s: %s\n", sql, err ? err : "?");
            std::exit(1);
        }
    }
    bool tableExists() {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db_, "SELECT 1 FROM sqlite_master WHERE name='t'", -1, &s, nullptr);
        bool found = sqlite3_step(s) == SQLITE_ROW;
        sqlite3_finalize(s);
        return found;
    }
    void prepare() {
        sqlite3_prepare_v2(db_, "INSERT INTO t VALUES(?,?,?)", -1, &ins_, nullptr);
        sqlite3_prepare_v2(db_, "SELECT rec FROM t WHERE k1=?", -1, &get1_, nullptr);
        sqlite3_prepare_v2(db_, "SELECT rec FROM t WHERE k2=? LIMIT 1", -1, &get2_, nullptr);
    }
    void get(sqlite3_stmt* s, const char* k, int len, char* buf) {
        sqlite3_bind_blob(s, 1, k, len, SQLITE_STATIC);
        if (sqlite3_step(s) != SQLITE_ROW || sqlite3_column_bytes(s, 0) != RECLEN) Die(Name(), "lookup", 0);
        // The copy must come before the reset, which invalidates the column pointer. The reset
        // also ends the read, so that no old snapshot stays open between lookups.
        std::memcpy(buf, sqlite3_column_blob(s, 0), RECLEN);
        sqlite3_reset(s);
    }
    std::string path_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* ins_ = nullptr;
    sqlite3_stmt* get1_ = nullptr;
    sqlite3_stmt* get2_ = nullptr;
};

// ---------------------------------------------------------------- rounds

enum Line { INSERT, LOOK1, LOOK2, SCAN1, SCAN2, OPENCLOSE, PINSERT, PLOOK1, LINES };
const char* const kLineNames[LINES] = {"insert",      "lookup index 1", "lookup index 2",   "scan index 1",
                                       "scan index 2", "open + close",   "insert, P procs", "lookup 1, P procs"};

// Runs fn(slice) in P processes at once, each with the engine opened anew; the wall time.
double InProcesses(Engine& e, int procs, const std::function<void(size_t)>& fn) {
    // Database handles must not be carried across fork, so the parent closes first and each child
    // opens its own. This close and the final reopening are outside the measured time; the forks
    // and the children's open and close are inside it.
    e.Close();
    double t = Seconds([&] {
        std::vector<pid_t> kids;
        for (int p = 0; p < procs; ++p) {
            pid_t pid = ::fork();
            if (pid == 0) {
                e.Open();
                fn(size_t(p));
                e.Close();
                // _Exit skips destructors, exit handlers and stdio flushing, so the child does not
                // write out buffers inherited from the parent.
                std::_Exit(0);
            }
            kids.push_back(pid);
        }
        for (pid_t pid : kids) {
            int st = 0;
            ::waitpid(pid, &st, 0);
            // Checks in a child end in Die, which exits with 1. This is how a wrong record there
            // stops the whole program.
            if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) Die(e.Name(), "a process sharing the file failed", st);
        }
    });
    e.Open();
    return t;
}

// times points to one engine's LINES vectors, and a round appends one value to each. The order of
// the steps matters: lookups and scans need the inserts before them.
void RunRound(Engine& e, const std::string& dir, int procs, std::vector<double>* times) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    e.Create(dir);
    times[INSERT].push_back(Seconds([&] { e.InsertSlice(0, 1); }));
    times[LOOK1].push_back(Seconds([&] { e.Look1(0, 1); }));
    times[LOOK2].push_back(Seconds([&] { e.Look2(); }));
    times[SCAN1].push_back(Seconds([&] { e.CheckedScan(1); }));
    times[SCAN2].push_back(Seconds([&] { e.CheckedScan(2); }));
    times[OPENCLOSE].push_back(Seconds([&] { e.OpenClose(OPENS); }));
    e.Close();

    // The shared phase starts from an empty table, since inserting the same keys again would be
    // refused as duplicates.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    e.Create(dir);
    times[PINSERT].push_back(InProcesses(e, procs, [&](size_t p) { e.InsertSlice(p, size_t(procs)); }));
    // Untimed: proves that the interleaved inserts of the processes all arrived, once each, in
    // both indexes.
    e.CheckedScan(1);
    e.CheckedScan(2);
    times[PLOOK1].push_back(InProcesses(e, procs, [&](size_t p) { e.Look1(p, size_t(procs)); }));
    e.Close();
    std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    if (argc > 1) {
        dir = argv[1];
    } else {
        char tmpl[] = "/tmp/isam_bench.XXXXXX";
        if (!::mkdtemp(tmpl)) Die("isam_bench", "mkdtemp", errno);
        dir = tmpl;
    }
    size_t n = argc > 2 ? size_t(std::strtoul(argv[2], nullptr, 10)) : 200000;
    // At least one round, so that there is a value to take a median of. At least one process too,
    // as with none nothing would be inserted and the scan check would fail.
    int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    int procs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 4;
    Workload w = Make(n);
    Ours ours(w);
    Bdb bdb(w);
    Sqlite sqlite(w);
    // The position is the engine's number in times and in its subdirectory name. The report relies
    // on 0 being ours, 1 Berkeley DB and 2 SQLite.
    Engine* engines[] = {&ours, &bdb, &sqlite};
    std::vector<double> times[3][LINES];
    for (int r = 0; r < rounds; ++r)
        for (int e = 0; e < 3; ++e) RunRound(*engines[e], dir + "/" + std::to_string(e), procs, times[e]);
    std::filesystem::remove_all(dir);

    std::printf("%zu records of %d bytes, two indexes, %d rounds, P = %d; seconds, median of the rounds;\n"
                "ratio = peer time / our time (above 1: ours is faster), min / median\n",
                n, RECLEN, rounds, procs);
    std::printf("%-20s %9s %9s %9s %15s %15s\n", "line", "ovisam", "BDB", "SQLite", "ratio BDB", "ratio SQLite");
    for (int l = 0; l < LINES; ++l) {
        // Divides round by round and summarises the quotients afterwards, so the printed median
        // can differ from the quotient of the printed medians. A peer time of 3 s against our 1.5
        // s in one round gives 2.00.
        auto ratios = [&](int peer) {
            std::vector<double> r;
            for (int i = 0; i < rounds; ++i) r.push_back(times[peer][l][size_t(i)] / times[0][l][size_t(i)]);
            return r;
        };
        std::vector<double> rb = ratios(1), rs = ratios(2);
        std::printf("%-20s %9.3f %9.3f %9.3f %7.2f / %5.2f %7.2f / %5.2f\n", kLineNames[l], ovbench::Median(times[0][l]),
                    ovbench::Median(times[1][l]), ovbench::Median(times[2][l]), ovbench::Min(rb), ovbench::Median(rb),
                    ovbench::Min(rs), ovbench::Median(rs));
    }
    return 0;
}
