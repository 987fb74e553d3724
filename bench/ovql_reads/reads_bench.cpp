// The query engine's positioned reads over 100 000-record keyed and direct tables beside a bare
// channel loop and SQLite (WITHOUT ROWID tables of the same key, prepared statements), in one
// run, interleaved: a scan in key order, random reads by key, and the opening and closing of a
// table with two indexes that every statement pays, beside sqlite3_open_v2 and sqlite3_close.
// Every key and record read is compared with what was written. It makes an account of its own
// under /home; run it inside scripts/sandbox, e.g.
//   scripts/sandbox --keep $PWD/build/release build/release/bin/bench_ovql_reads
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/ovql_bench.h"
#include "bench/rounds.h"
#include "core/init.h"
#include "core/keyed.h"
#include "core/stdio.h"
#include "ovql/catalog.h"
#include "ovql/engine.h"

namespace {

constexpr int kRecords = 100000;
// The letter K and nine digits; buffers that Key writes to need one byte more for the terminator.
constexpr int kKeyLen = 10;
constexpr int kRecLen = 100;
constexpr int kRounds = 5;
constexpr int kOpens = 300;
constexpr char const* kLite = "/tmp/bench_reads.sqlite";

void Fail(char const* what) {
    std::fprintf(stderr, "bench_ovql_reads: %s\n", what);
    std::exit(1);
}

// Record numbers stay below 10^9; the modulo lets the compiler see the key fits.
void Key(int n, char* out) { std::snprintf(out, kKeyLen + 1, "K%09u", unsigned(n) % 1000000000u); }

// The text at the front makes each record distinct and the letters fill the rest. For n = 7,
// "record 7 " takes 9 bytes, so at is 9 and the first letter is 'a' + 16, a 'q'. That letter
// overwrites the terminator snprintf left, so a record is exactly kRecLen bytes with no NUL and
// must be compared by length.
void Fill(int n, char* rec) {
    int at = std::snprintf(rec, kRecLen, "record %d ", n);
    for (int i = at; i < kRecLen; ++i) rec[i] = char('a' + (n + i) % 26);
}

// Rebuilds the record from its number instead of keeping a copy of the table. It reads kRecLen
// bytes from rec whatever was really fetched, so callers that get a length check it first.
bool Same(int n, void const* rec) {
    char want[kRecLen];
    Fill(n, want);
    return std::memcmp(want, rec, kRecLen) == 0;
}

// The names are relative, so main must have changed to the drive's directory before this runs.
// Records are numbered from 1 in both tables, and the scans rely on that when they compare the
// running count with the key.
void MakeFiles() {
    char key[kKeyLen + 1], rec[kRecLen];
    ovrin::OVFILE* k = ovrin::fcreate("ktab", "i+", kRecLen, kKeyLen, 0);
    ovrin::OVFILE* d = ovrin::fcreate("dtab", "d+", kRecLen, 0, 0);
    if (!k || !d) Fail(k ? "cannot make dtab" : std::strerror(errno));
    for (int n = 1; n <= kRecords; ++n) {
        Key(n, key);
        Fill(n, rec);
        // The record number is passed by address, so a copy keeps the loop counter out of the
        // call's reach.
        int r = n;
        if (ovrin::writek(k, key, rec) <= 0 || ovrin::lwritek(d, &r, rec) <= 0) Fail("cannot write a record");
    }
    ovrin::fclose(k);
    ovrin::fclose(d);
    // Two indexes for the opening line; what they hold does not change what opening costs.
    for (char const* name : {"kix1", "kix2"}) {
        ovrin::OVFILE* x = ovrin::fcreate(name, "i+", 16, kKeyLen, 0);
        if (!x) Fail("cannot make an index");
        // An entry is 16 bytes, the record length given to fcreate: a 1, the key length 10, the
        // ten key bytes at offsets 2 to 11, and four zero bytes from the initialiser.
        for (int n = 1; n <= 1000; ++n) {
            char item[16] = {};
            Key(n, key);
            item[0] = 1;
            item[1] = kKeyLen;
            std::memcpy(item + 2, key, kKeyLen);
            if (ovrin::writek(x, key, item) <= 0) Fail("cannot write an index entry");
        }
        ovrin::fclose(x);
    }
}

// Failure ends the program, with SQLite's message if there is one and otherwise the statement
// itself.
void Exec(sqlite3* db, char const* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) Fail(err ? err : sql);
}

void MakeSqlite() {
    ::unlink(kLite);
    sqlite3* db;
    if (sqlite3_open(kLite, &db) != SQLITE_OK) Fail("cannot make the SQLite database");
    Exec(db, "CREATE TABLE k(key TEXT PRIMARY KEY, rec BLOB) WITHOUT ROWID");
    Exec(db, "CREATE TABLE d(key INTEGER PRIMARY KEY, rec BLOB) WITHOUT ROWID");
    // One transaction around all the inserts; otherwise SQLite would commit, and sync the file,
    // for each row.
    Exec(db, "BEGIN");
    sqlite3_stmt *ik, *id;
    sqlite3_prepare_v2(db, "INSERT INTO k VALUES(?, ?)", -1, &ik, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO d VALUES(?, ?)", -1, &id, nullptr);
    char key[kKeyLen + 1], rec[kRecLen];
    for (int n = 1; n <= kRecords; ++n) {
        Key(n, key);
        Fill(n, rec);
        // SQLITE_STATIC makes SQLite keep the pointers instead of copying, so key and rec must
        // stay unchanged until both steps are done. They are refilled only in the next pass, after
        // the resets.
        sqlite3_bind_text(ik, 1, key, kKeyLen, SQLITE_STATIC);
        sqlite3_bind_blob(ik, 2, rec, kRecLen, SQLITE_STATIC);
        sqlite3_bind_int(id, 1, n);
        sqlite3_bind_blob(id, 2, rec, kRecLen, SQLITE_STATIC);
        if (sqlite3_step(ik) != SQLITE_DONE || sqlite3_step(id) != SQLITE_DONE) Fail("SQLite insert");
        sqlite3_reset(ik);
        sqlite3_reset(id);
    }
    sqlite3_finalize(ik);
    sqlite3_finalize(id);
    // Two indexes, as ktab has in the opening line. Created after the rows are in, each is built
    // in one go rather than updated at every insert.
    Exec(db, "CREATE INDEX k1 ON k(rec)");
    Exec(db, "CREATE INDEX k2 ON k(substr(rec, 8, 10))");
    Exec(db, "COMMIT");
    sqlite3_close(db);
}

// A statement reading one table, as the parsers leave it, with its catalogue entries.
struct Statement {
    // The query's table and index entries point into these members, so a Statement must stay where
    // it was built and must not be copied or moved.
    PhysTable ptable {};
    PhysIndex pindex[2] {};
    OVQL_QUERY* q;
    Table* t;

    Statement(OVQL* h, char const* file, char const* ix1 = nullptr, char const* ix2 = nullptr) {
        // Zeroed memory, so that every count starts at 0 and every pointer at null before the
        // fields below are set.
        q = static_cast<OVQL_QUERY*>(std::calloc(1, sizeof(OVQL_QUERY)));
        q->ovql = h;
        q->type = QUERY_SELECT;
        // The name is borrowed, not copied: the caller's string must outlive this object, and the
        // cast only suits the field's type.
        ptable.file = const_cast<char*>(file);
        t = q->tables.Add();
        t->name = strdup("tab");
        t->ptable = &ptable;
        // A table has either two indexes or none. ix1 alone decides, so ix2 must be given whenever
        // ix1 is.
        if (ix1) {
            t->index_capacity = t->index_count = 2;
            t->indexes = static_cast<TableIndex*>(std::calloc(2, sizeof(TableIndex)));
            char const* files[2] = {ix1, ix2};
            for (int i = 0; i < 2; ++i) {
                pindex[i].file = const_cast<char*>(files[i]);
                t->indexes[i].name = strdup(i ? "ix2" : "ix1");
                t->indexes[i].index = &pindex[i];
            }
        }
    }
    ~Statement() {
        // The close comes first because it works on the query that the next call frees. After
        // OurOpens the tables are already closed, so closing a closed query has to stay harmless.
        _ovql_CloseDatabase(q);
        _ovql_FreeQuery(q);
    }
};

// One line of the report: the seconds of each round for our side and for the peer it is set
// against.
struct Line {
    char const* what;
    char const* peer;
    std::vector<double> ours {}, theirs {};
    void Print(double goal) const {
        // Ratios are peer time over ours, so above 1 we are faster: 0.05 s against 0.10 s prints
        // 2.00. The two minima may come from different rounds. The goal is only printed beside
        // them; missing it does not fail the run.
        double mo = ovbench::Min(ours), mp = ovbench::Min(theirs);
        std::printf("%-40s ours %8.4f s  %-22s %8.4f s  ratio min %.2f median %.2f (goal %.1f)\n", what, mo, peer, mp,
                    mp / mo, ovbench::Median(theirs) / ovbench::Median(ours), goal);
    }
};

// The scans check the order and every record and count them.
double OurScan(OVQL* h, char const* file, bool direct) {
    // Built and opened before the clock starts, and closed by the destructor after the lambda has
    // been timed, so the figure holds the reads alone.
    Statement s(h, file);
    if (!_ovql_OpenDatabase(s.q)) Fail(ovql_error(h));
    char key[kOvqlKeyText], want[kKeyLen + 1];
    return ovbench::Seconds([&] {
        _ovql_ReadTop(s.t);
        int n = 0;
        while (_ovql_ReadNext(s.t, key)) {
            ++n;
            // A direct table's key arrives as decimal text and is compared as a number; a keyed
            // one is compared with the text Key makes for n. Since n was raised just before, the
            // first record must be number 1, and any gap, repeat or wrong order fails at once.
            bool ok = direct ? std::atoi(key) == n : (Key(n, want), std::strcmp(key, want) == 0);
            if (!ok || !Same(n, s.t->file->record)) Fail("our scan read a wrong record");
        }
        // The loop above ends in the same way whatever made ReadNext return false, so only this
        // count shows that the whole table was read.
        if (n != kRecords) Fail("our scan missed records");
    });
}

// The same walk straight on the channel, with the same key and record checks as OurScan, so the
// difference between the two is what the engine's layer adds.
double BareScan(char const* file, bool direct) {
    ovrin::OVFILE* f = ovrin::c_fopen(file, direct ? "dr" : "ir");
    if (!f) Fail("cannot open a table");
    char key[kKeyLen + 1] = {}, want[kKeyLen + 1], rec[kRecLen + 1];
    double s = ovbench::Seconds([&] {
        int n = 0, recnum = 0;
        for (;;) {
            int got = direct ? ovrin::lreadn(f, &recnum, rec) : ovrin::readn(f, key, rec);
            // Zero and negative results both end the loop; the count after it catches a scan that
            // stopped early.
            if (got <= 0) break;
            ++n;
            bool ok = direct ? recnum == n : (Key(n, want), std::memcmp(key, want, kKeyLen) == 0);
            if (!ok || !Same(n, rec)) Fail("the bare scan read a wrong record");
        }
        if (n != kRecords) Fail("the bare scan missed records");
    });
    ovrin::fclose(f);
    return s;
}

double LiteScan(sqlite3* db, bool direct) {
    sqlite3_stmt* st;
    // Both tables are WITHOUT ROWID and so stored in key order, which lets ORDER BY key walk the
    // table without a sort. Preparing is left out of the time, as opening is in OurScan.
    sqlite3_prepare_v2(db, direct ? "SELECT key, rec FROM d ORDER BY key" : "SELECT key, rec FROM k ORDER BY key", -1,
                       &st, nullptr);
    char want[kKeyLen + 1];
    double s = ovbench::Seconds([&] {
        int n = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            ++n;
            bool ok = direct ? sqlite3_column_int(st, 0) == n
                             : (Key(n, want), std::strcmp(reinterpret_cast<char const*>(sqlite3_column_text(st, 0)), want) == 0);
            // The order of these tests matters: Same reads kRecLen bytes, so the blob's length has
            // to be checked before it.
            if (!ok || sqlite3_column_bytes(st, 1) != kRecLen || !Same(n, sqlite3_column_blob(st, 1)))
                Fail("SQLite's scan read a wrong record");
        }
        if (n != kRecords) Fail("SQLite's scan missed records");
    });
    sqlite3_finalize(st);
    return s;
}

// Looks up each number in order once. LiteRandom gets the same vector, so both sides make the same
// look-ups in the same sequence.
double OurRandom(OVQL* h, char const* file, bool direct, std::vector<int> const& order) {
    Statement s(h, file);
    if (!_ovql_OpenDatabase(s.q)) Fail(ovql_error(h));
    char key[16];
    return ovbench::Seconds([&] {
        for (int n : order) {
            // _ovql_Read takes its key as text for both kinds of table: record 42 is "42" in the
            // direct one and "K000000042" in the keyed one. The formatting is part of the timed
            // work.
            if (direct) std::snprintf(key, sizeof key, "%d", n);
            else Key(n, key);
            // Comparing the returned length with kRecLen rejects a missing or short record before
            // its bytes are looked at.
            if (_ovql_Read(s.t, key) != kRecLen || !Same(n, s.t->file->record)) Fail("our read gave a wrong record");
        }
    });
}

double LiteRandom(sqlite3* db, bool direct, std::vector<int> const& order) {
    sqlite3_stmt* st;
    sqlite3_prepare_v2(db, direct ? "SELECT rec FROM d WHERE key = ?" : "SELECT rec FROM k WHERE key = ?", -1, &st,
                       nullptr);
    char key[kKeyLen + 1];
    // One read transaction for the whole loop: the peer's best case, without a lock per look-up.
    Exec(db, "BEGIN");
    double s = ovbench::Seconds([&] {
        for (int n : order) {
            if (direct) sqlite3_bind_int(st, 1, n);
            else Key(n, key), sqlite3_bind_text(st, 1, key, kKeyLen, SQLITE_STATIC);
            if (sqlite3_step(st) != SQLITE_ROW || sqlite3_column_bytes(st, 0) != kRecLen ||
                !Same(n, sqlite3_column_blob(st, 0)))
                Fail("SQLite's read gave a wrong record");
            // The statement must be reset before the next key is bound, because SQLite refuses to
            // bind to one that is still part-way through its run.
            sqlite3_reset(st);
        }
    });
    Exec(db, "COMMIT");
    sqlite3_finalize(st);
    return s;
}

double OurOpens(OVQL* h) {
    // One Statement serves all the rounds of the loop, so building the query is not timed, only
    // the opening and closing of its files.
    Statement s(h, "ktab", "kix1", "kix2");
    return ovbench::Seconds([&] {
        for (int i = 0; i < kOpens; ++i) {
            if (!_ovql_OpenDatabase(s.q)) Fail(ovql_error(h));
            // Checks the table and its last index, so a file that was left unopened fails the run
            // instead of making the figure look better.
            if (!s.t->file->channel || !s.t->indexes[1].file->channel) Fail("a file was not opened");
            _ovql_CloseDatabase(s.q);
        }
    });
}

double LiteOpens() {
    return ovbench::Seconds([&] {
        for (int i = 0; i < kOpens; ++i) {
            sqlite3* db;
            if (sqlite3_open_v2(kLite, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) Fail("SQLite open");
            sqlite3_close(db);
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    // "opens": only the opening line, many rounds, for a profiler; "scans": only the two scans
    // and their bare loops, three rounds, and one round of our random reads, for the same.
    bool opensOnly = argc > 1 && std::strcmp(argv[1], "opens") == 0;
    bool scansOnly = argc > 1 && std::strcmp(argv[1], "scans") == 0;
    // The account has to exist before the change of directory, and both chdir and PWD must be set
    // before MakeFiles creates the tables by their bare names.
    ovbench::StartAccount("bench_ovql_reads");
    if (chdir("/home/ovbench/disks/s") != 0) Fail("no drive s");
    setenv("PWD", "/home/ovbench/disks/s", 1);  // names without a drive are taken on drive s
    MakeFiles();
    MakeSqlite();
    OVQL* h = ovql_init(nullptr);
    sqlite3* db;
    // The scans and random reads share this read-only connection, while LiteOpens opens and closes
    // connections of its own.
    if (sqlite3_open_v2(kLite, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) Fail("SQLite open");

    std::vector<int> order;
    for (int n = 1; n <= kRecords; ++n) order.push_back(n);
    // The fixed seed gives the same shuffled order on each run with the same standard library, so
    // runs can be compared.
    std::shuffle(order.begin(), order.end(), std::mt19937(42));

    Line kScanBare {"keyed scan: _ovql_ReadNext / readn", "readn loop"};
    Line kScanLite {"keyed scan: _ovql_ReadNext / SQLite", "SQLite step"};
    Line dScanBare {"direct scan: _ovql_ReadNext / lreadn", "lreadn loop"};
    Line dScanLite {"direct scan: _ovql_ReadNext / SQLite", "SQLite step"};
    Line kRandom {"keyed random _ovql_Read", "SQLite point SELECT"};
    Line dRandom {"direct random _ovql_Read", "SQLite point SELECT"};
    Line opens {"open+close, table with 2 indexes", "sqlite3_open_v2+close"};
    // Does nothing unless "opens" was given; then 20 rounds of kOpens make 6 000 openings on each
    // side.
    for (int r = 0; opensOnly && r < 20; ++r) {
        opens.ours.push_back(OurOpens(h));
        opens.theirs.push_back(LiteOpens());
    }
    if (opensOnly) {
        opens.Print(1.0);
        return 0;
    }
    if (scansOnly) {
        for (bool direct : {false, true}) {
            // The references pick the result line for this kind of table, so one loop body serves
            // both.
            Line& bare = direct ? dScanBare : kScanBare;
            for (int r = 0; r < 3; ++r) {
                bare.ours.push_back(OurScan(h, direct ? "dtab" : "ktab", direct));
                bare.theirs.push_back(BareScan(direct ? "dtab" : "ktab", direct));
            }
            bare.Print(0.9);
            Line& rnd = direct ? dRandom : kRandom;
            rnd.ours.push_back(OurRandom(h, direct ? "dtab" : "ktab", direct, order));
            // Only our side was run, so theirs is empty and Print, which needs times from both,
            // cannot be used here.
            std::printf("%s: ours %.4f s\n", rnd.what, rnd.ours.back());
        }
        return 0;
    }
    for (int r = 0; r < kRounds; ++r) {
        for (bool direct : {false, true}) {
            char const* file = direct ? "dtab" : "ktab";
            Line& bare = direct ? dScanBare : kScanBare;
            Line& lite = direct ? dScanLite : kScanLite;
            bare.ours.push_back(OurScan(h, file, direct));
            bare.theirs.push_back(BareScan(file, direct));
            // Our scan is run a second time so that SQLite's scan also has one of ours right
            // beside it, instead of sharing the run taken next to the bare loop.
            lite.ours.push_back(OurScan(h, file, direct));
            lite.theirs.push_back(LiteScan(db, direct));
            Line& rnd = direct ? dRandom : kRandom;
            rnd.ours.push_back(OurRandom(h, file, direct, order));
            rnd.theirs.push_back(LiteRandom(db, direct, order));
        }
        opens.ours.push_back(OurOpens(h));
        opens.theirs.push_back(LiteOpens());
    }
    sqlite3_close(db);
    ovql_close(h);
    std::printf("%d records of %d bytes (keys of %d), %d interleaved rounds; ratio = peer time / our time\n", kRecords,
                kRecLen, kKeyLen, kRounds);
    // A goal below 1 allows for the engine's own work: 0.9 lets our scan take about 1.11 times as
    // long as the bare loop, and the 0.8 of the random reads 1.25 times as long as SQLite.
    kScanBare.Print(0.9);
    kScanLite.Print(1.0);
    dScanBare.Print(0.9);
    dScanLite.Print(1.0);
    kRandom.Print(0.8);
    dRandom.Print(0.8);
    opens.Print(1.0);
    // A round's time covers kOpens pairs, so a best round of 0.03 s prints as 10000/s.
    std::printf("open+close: ours %.0f/s, SQLite %.0f/s (%d a round)\n", kOpens / ovbench::Min(opens.ours),
                kOpens / ovbench::Min(opens.theirs), kOpens);
    return 0;
}
