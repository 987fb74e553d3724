// Loading a schema of 200 tables (20 columns, 2 indexes and 1 foreign key each), as every USE,
// CREATE and DROP does, beside SQLite opening a database of the same 200 tables and preparing
// its first statement (which parses its whole schema), interleaved. It makes an account of its
// own under /home; run it inside scripts/sandbox, e.g.
//   scripts/sandbox build/bench/bin/bench_ovql_schema
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/init.h"
#include "ovql/catalog.h"
#include "bench/ovql_bench.h"

namespace {

// Builds one generated schema twice, as tab-separated text for ovql and as a CREATE script for a
// SQLite file, then times both loads. OurSchema and SqliteSchema run once before the clock starts.
// OursOnce and SqliteOnce are the timed units, and each checks the shape of the last table, so a
// load that stops early ends the run instead of looking fast. The counts those checks expect (21,
// 20, t199) are written out by hand and must change together with the generators and kTables.
constexpr int kTables = 200;
constexpr int kLoads = 20;
constexpr int kRounds = 11;

// Indexed by c % 6 in step with kSqlTypes, so both lists need six entries in the same order:
// column c1 takes INTEGER(9) here and INTEGER there, and c6 wraps round to VARCHAR(30).
char const* const kTypes[] = {"VARCHAR(30)", "INTEGER(9)", "DECIMAL(10,2)", "CHAR(8)", "DATE", "SMALLINT(4)"};
char const* const kSqlTypes[] = {"VARCHAR(30)", "INTEGER", "DECIMAL(10,2)", "CHAR(8)", "DATE", "SMALLINT"};

std::string OurSchema() {
    std::string s = "base bench\n";
    for (int t = 0; t < kTables; ++t) {
        std::string n = std::to_string(t);
        s += "\ntable\tt" + n + "\tt" + n + ".data\n";
        s += "key\tid\t\t\t\tINTEGER(8)\tNOT NULL\tNULL\tid\n";
        s += "key\tk2\t\t\t\tCHAR(6)\tNOT NULL\tNULL\tsecond\n";
        // Eighteen data columns after the two keys make the 20 columns a table.
        for (int c = 1; c <= 18; ++c)
            s += "data\tc" + std::to_string(c) + "\t\t\t\t" + kTypes[c % 6] + "\tNULL\tNULL\tcolumn\n";
        s += "index\tix" + n + "\tix" + n + ".index\tc1\tc2\n";
        s += "indexu\tux" + n + "\tux" + n + ".index\tc3\n";
        // Each table refers to the one before it, so the target is already declared; t0 has none
        // before it and refers to itself.
        s += "foreign\tfk" + n + "\tt" + std::to_string(t == 0 ? 0 : t - 1) + "\tcascade\trestrict\tid\n";
    }
    return s;
}

bool SqliteSchema(char const* path) {
    // A file left by an earlier run would make the CREATE TABLE statements fail on existing names.
    std::remove(path);
    sqlite3* db = nullptr;
    if (sqlite3_open(path, &db) != SQLITE_OK) return false;
    // One transaction around the whole script, so SQLite commits once and not after each of the
    // 600 CREATE statements.
    std::string sql = "BEGIN;";
    for (int t = 0; t < kTables; ++t) {
        std::string n = std::to_string(t);
        sql += "CREATE TABLE t" + n + " (id INTEGER NOT NULL, k2 CHAR(6) NOT NULL";
        for (int c = 1; c <= 18; ++c) sql += ", c" + std::to_string(c) + " " + kSqlTypes[c % 6];
        sql += ", PRIMARY KEY (id, k2), FOREIGN KEY (id) REFERENCES t" + std::to_string(t == 0 ? 0 : t - 1) +
               "(id) ON DELETE CASCADE ON UPDATE RESTRICT);";
        sql += "CREATE INDEX ix" + n + " ON t" + n + "(c1, c2);";
        sql += "CREATE UNIQUE INDEX ux" + n + " ON t" + n + "(c3);";
    }
    sql += "COMMIT;";
    // sqlite3_exec runs the statements in turn and stops at the first error, so one result covers
    // the script.
    bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

bool OursOnce(OVQL* h) {
    if (ovql_select_db(h, "bench") != 0 || !h->catalog || h->catalog->count != kTables) return false;
    PhysTable const& last = h->catalog->tables[kTables - 1];
    // The field count is one above the 20 declared columns; the two index lines and the one
    // foreign line of OurSchema give the other figures.
    return last.fields.count == 21 && last.indexes.count == 2 && last.validation_count == 1;
}

bool SqliteOnce(char const* path) {
    // A new connection for each load, because SQLite keeps the parsed schema with the connection
    // and a reused one would skip the work being measured.
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return false;
    sqlite3_stmt* st = nullptr;
    // Opening alone does not read the schema; preparing the first statement does. The column count
    // is asked for only if the prepare succeeded.
    bool ok = sqlite3_prepare_v2(db, "SELECT * FROM t199", -1, &st, nullptr) == SQLITE_OK &&
              sqlite3_column_count(st) == 20;
    // When the prepare failed st is still null, which sqlite3_finalize accepts as a no-op.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return ok;
}

}  // namespace

int main() {
    ovbench::StartWithDatabase("bench_ovql_schema", "bench", OurSchema());
    char const* lite = "/tmp/bench_schema.sqlite";
    if (!SqliteSchema(lite)) {
        std::fprintf(stderr, "could not make the SQLite database\n");
        return 1;
    }
    OVQL* h = ovql_init(nullptr);
    std::vector<double> ours, peer;
    // Both sides run in each round, so a change in machine load during the run falls on both.
    for (int r = 0; r < kRounds; ++r) {
        auto t0 = ovbench::Clock::now();
        for (int i = 0; i < kLoads; ++i)
            if (!OursOnce(h)) {
                std::fprintf(stderr, "load failed: %s\n", ovql_error(h));
                return 1;
            }
        // Stores the mean seconds of one load, so the figures below need no further division by
        // kLoads.
        ours.push_back(ovbench::Since(t0) / kLoads);
        t0 = ovbench::Clock::now();
        for (int i = 0; i < kLoads; ++i)
            if (!SqliteOnce(lite)) {
                std::fprintf(stderr, "SQLite open and prepare failed\n");
                return 1;
            }
        peer.push_back(ovbench::Since(t0) / kLoads);
    }
    ovql_close(h);
    double mo = ovbench::Min(ours), mp = ovbench::Min(peer);
    std::printf("schema of %d tables (20 columns, 2 indexes, 1 foreign key each), %d rounds of %d loads\n", kTables,
                kRounds, kLoads);
    // With mo = 0.002 s this prints 2.000 ms a load, 500 loads/s and 10.00 us a table.
    std::printf("ours   %.3f ms a load (min), %.0f loads/s, %.2f us a table\n", mo * 1e3, 1 / mo, mo * 1e6 / kTables);
    std::printf("SQLite %.3f ms a load (min), %.0f loads/s\n", mp * 1e3, 1 / mp);
    // Peer time is on top, so a ratio above 1 means ours is faster.
    std::printf("ratio = peer time / our time: min %.2f, median %.2f\n", mp / mo,
                ovbench::Median(peer) / ovbench::Median(ours));
    return 0;
}
