// SELECT execution over a 100 000-row table beside SQLite (a WITHOUT ROWID table of the same key,
// prepared statements stepped to the end), interleaved rounds: COUNT(*) and SUM over the table,
// GROUP BY with COUNT and SUM over 100 groups, ORDER BY a data column with LIMIT 10, and SELECT
// DISTINCT. MariaDB (InnoDB on a private server of its own, the same rows, read through
// mysql_use_result) runs its own form of each statement beside them. Every side's results are
// compared before any timing and again in every round. With
// the argument "groups" it times instead GROUP BY over all-distinct values at 10^5 and 10^6 rows. It
// makes an account of its own under /home; run it inside scripts/sandbox, e.g.
//   scripts/sandbox --keep $PWD/build/rel build/rel/bin/bench_ovql_select
// The MariaDB lines are left out when the benchmark was built without libmariadb.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/ovql_bench.h"
#include "bench/rounds.h"
#ifdef OV_BENCH_MARIADB
#include "bench/mariadb_server.h"
#endif
#include "core/init.h"
#include "core/keyed.h"
#include "core/stdio.h"
#include "ovql/catalog.h"
#include "ovql/cells.h"
#include "ovql/engine.h"
#include "ovql/number.h"

namespace {

constexpr int kRows = 100000;
constexpr int kRounds = 5;
constexpr char const* kLite = "/tmp/bench_select.sqlite";

void Fail(char const* what) {
    std::fprintf(stderr, "bench_ovql_select: %s\n", what);
    std::exit(1);
}

long G(int k) { return k % 100; }
long V(int k) { return long(k) * 7919 % 100003; }

// Group keys that are all distinct below 10^6 rows (1 000 003 is prime).
long Distinct(int k) { return long(k) * 7919 % 1000003; }

void MakeTable(OVQL* h, char const* table = "r", char const* file = "rtab", int rows = kRows, long (*g)(int) = G) {
    bool ok = ovbench::FillTable(h, table, file, 60, 8, rows, [g](int k, std::vector<std::string>& v) {
        v = {std::to_string(k), std::to_string(g(k)), std::to_string(V(k))};
    });
    if (!ok) Fail("cannot write the rows of a table");
}

void Exec(sqlite3* db, char const* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) Fail(err ? err : sql);
}

void MakeSqlite(char const* table = "r", int rows = kRows, long (*g)(int) = G, bool fresh = true) {
    if (fresh) ::unlink(kLite);
    sqlite3* db;
    if (sqlite3_open(kLite, &db) != SQLITE_OK) Fail("cannot make the SQLite database");
    Exec(db, (std::string("CREATE TABLE ") + table + "(k INTEGER PRIMARY KEY, g INTEGER, v INTEGER) WITHOUT ROWID").c_str());
    Exec(db, "BEGIN");
    sqlite3_stmt* ins;
    sqlite3_prepare_v2(db, (std::string("INSERT INTO ") + table + " VALUES(?, ?, ?)").c_str(), -1, &ins, nullptr);
    for (int k = 0; k < rows; ++k) {
        sqlite3_bind_int(ins, 1, k);
        sqlite3_bind_int64(ins, 2, g(k));
        sqlite3_bind_int64(ins, 3, V(k));
        if (sqlite3_step(ins) != SQLITE_DONE) Fail("SQLite insert");
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    Exec(db, "COMMIT");
    sqlite3_close(db);
}

// A cell as an integer: counts and sums come as numbers, keys as texts.
long AsLong(Constant const& c) {
    switch (c.type) {
    case CONST_INT:
    case CONST_LONG: return long(c.l);
    case CONST_DOUBLE: {
        char text[64];
        ovql::FormatNumber(text, sizeof text, OVQL_FMT_EXACT, c.d);
        return std::atol(text);
    }
    case CONST_STRING:
    case CONST_BLOB: return c.s ? std::atol(c.s) : 0;
    default: return -1;
    }
}

using Result = std::vector<std::vector<long>>;

Result Ours(OVQL* h, char const* sql) {
    if (ovql_query(h, sql) != 0) Fail(ovql_error(h));
    OVQL_QUERY* q = h->query;
    Result out;
    uint32_t base = q->fields.count + q->aggregates.count;
    while (PhysValue* cells = ovql_fetch_phys_row(h)) {
        std::vector<long> row;
        for (uint32_t i = 0; i < q->description_count; ++i) row.push_back(AsLong(cells[base + q->descriptions[i].column]));
        out.push_back(row);
    }
    return out;
}

Result Theirs(sqlite3_stmt* st) {
    Result out;
    int n = sqlite3_column_count(st);
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::vector<long> row;
        for (int i = 0; i < n; ++i) row.push_back(long(sqlite3_column_int64(st, i)));
        out.push_back(row);
    }
    sqlite3_reset(st);
    return out;
}

#ifdef OV_BENCH_MARIADB
constexpr char const* kMariaDir = "/tmp/bench_select_mariadb";

// The same rows on the private server, in INSERTs of 1 000 rows.
void MakeMaria() {
    ovbench::MariaStart("bench_ovql_select", kMariaDir, "bsel");
    ovbench::MariaRun("CREATE TABLE r (k INTEGER PRIMARY KEY, g INTEGER, v INTEGER) ENGINE=InnoDB");
    for (int from = 0; from < kRows; from += 1000) {
        std::string sql = "INSERT INTO r VALUES ";
        for (int k = from; k < from + 1000 && k < kRows; ++k) {
            if (k > from) sql += ',';
            sql += '(';
            sql += std::to_string(k);
            sql += ',';
            sql += std::to_string(G(k));
            sql += ',';
            sql += std::to_string(V(k));
            sql += ')';
        }
        ovbench::MariaRun(sql);
    }
}

// A statement of n columns, each read as a number.
Result Maria(char const* sql, int n) {
    Result out;
    ovbench::MariaQuery(sql, [&](char** row, unsigned long*) {
        std::vector<long> cells;
        for (int i = 0; i < n; ++i) cells.push_back(row[i] ? std::atol(row[i]) : 0);
        out.push_back(cells);
    });
    return out;
}
#endif

struct Line {
    char const* what;
    char const* ours_sql;
    char const* lite_sql;
    double goal;
    char const* maria_sql;  // its own form: MariaDB's GROUP BY does not promise an order
    double maria_goal;
    sqlite3_stmt* st = nullptr;
    std::vector<double> ours{}, theirs{}, maria{};
    void Print() const {
        double mo = ovbench::Min(ours), mp = ovbench::Min(theirs);
        std::printf("%-34s ours %8.4f s  SQLite %8.4f s  ratio = peer time / our time: min %.2f median %.2f", what, mo,
                    mp, mp / mo, ovbench::Median(theirs) / ovbench::Median(ours));
        if (goal > 0)
            std::printf(" (goal %.1f)\n", goal);
        else
            std::printf(" (no goal)\n");
        if (maria.empty()) return;
        double mm = ovbench::Min(maria);
        std::printf("%-34s ours %8.4f s  MariaDB %7.4f s  ratio = peer time / our time: min %.2f median %.2f", "", mo,
                    mm, mm / mo, ovbench::Median(maria) / ovbench::Median(ours));
        if (maria_goal > 0)
            std::printf(" (goal %.1f)\n", maria_goal);
        else
            std::printf(" (no goal)\n");
    }
};

std::string TableLines(char const* table, char const* file, char const* gtype) {
    return std::string("table\t") + table + "\t" + file +
           "\n"
           "key\tk\t\t\t\tINTEGER(8)\tNOT NULL\tNULL\tk\n"
           "data\tg\t\t\t\t" + gtype + "\tNULL\tNULL\tg\n"
           "data\tv\t\t\t\tINTEGER(8)\tNULL\tNULL\tv\n";
}

// GROUP BY over all-distinct values at 10^5 and 10^6 rows beside SQLite: every row is a group,
// so the time is the sort's, and ten times the rows should cost about 12 times the time
// (n log n), not a hundred.
int GroupScaling(OVQL* h) {
    constexpr int kSizes[] = {100000, 1000000};
    char const* tables[] = {"m5", "m6"};
    char const* files[] = {"m5tab", "m6tab"};
    ::unlink(kLite);
    for (int i = 0; i < 2; ++i) {
        MakeTable(h, tables[i], files[i], kSizes[i], Distinct);
        MakeSqlite(tables[i], kSizes[i], Distinct, false);
    }
    sqlite3* db;
    if (sqlite3_open_v2(kLite, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) Fail("SQLite open");
    std::printf("bench_ovql_select groups: GROUP BY g, COUNT(*) with every g distinct, 3 interleaved rounds\n");
    double ours[2], theirs[2];
    for (int i = 0; i < 2; ++i) {
        std::string sql = std::string("SELECT g, COUNT(*) FROM ") + tables[i] + " GROUP BY g";
        std::string lite = sql + " ORDER BY g";
        sqlite3_stmt* st;
        if (sqlite3_prepare_v2(db, lite.c_str(), -1, &st, nullptr) != SQLITE_OK) Fail("SQLite prepare");
        std::vector<double> a, b;
        for (int r = 0; r < 3; ++r) {
            Result x, y;
            a.push_back(ovbench::Seconds([&] { x = Ours(h, (sql + ";").c_str()); }));
            b.push_back(ovbench::Seconds([&] { y = Theirs(st); }));
            if (x != y || x.size() != size_t(kSizes[i])) Fail("group results differ");
        }
        sqlite3_finalize(st);
        ours[i] = ovbench::Min(a);
        theirs[i] = ovbench::Min(b);
        std::printf("%7d rows  ours %8.4f s  SQLite %8.4f s  ratio = peer time / our time: min %.2f median %.2f\n",
                    kSizes[i], ours[i], theirs[i], theirs[i] / ours[i], ovbench::Median(b) / ovbench::Median(a));
    }
    std::printf("10x the rows: ours %.1fx the time, SQLite %.1fx (n log n: 12x)\n", ours[1] / ours[0],
                theirs[1] / theirs[0]);
    sqlite3_close(db);
    ovql_close(h);
    ovrin::t_Exit();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool groups = argc > 1 && std::strcmp(argv[1], "groups") == 0;
    std::string schema = "base bsel select benchmark\n" +
                         (groups ? TableLines("m5", "m5tab", "INTEGER(8)") + TableLines("m6", "m6tab", "INTEGER(8)")
                                : TableLines("r", "rtab", "INTEGER(6)"));
    ovbench::StartWithDatabase("bench_ovql_select", "bsel", schema);
    if (chdir("/home/ovbench/disks/s") != 0) Fail("no drive s");
    setenv("PWD", "/home/ovbench/disks/s", 1);
    OVQL* h = ovql_init(nullptr);
    if (ovql_select_db(h, "bsel") != 0) Fail(ovql_error(h));
    if (groups) return GroupScaling(h);
    MakeTable(h);
    MakeSqlite();
#ifdef OV_BENCH_MARIADB
    MakeMaria();
#endif
    sqlite3* db;
    if (sqlite3_open_v2(kLite, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) Fail("SQLite open");

    Line lines[] = {
        {"COUNT(*), SUM(v)", "SELECT COUNT(*), SUM(v) FROM r;", "SELECT COUNT(*), SUM(v) FROM r", 1.0,
         "SELECT COUNT(*), SUM(v) FROM r", 0},
        {"GROUP BY g: COUNT, SUM (100 groups)", "SELECT g, COUNT(*), SUM(v) FROM r GROUP BY g;",
         "SELECT g, COUNT(*), SUM(v) FROM r GROUP BY g ORDER BY g", 0.7,
         "SELECT g, COUNT(*), SUM(v) FROM r GROUP BY g ORDER BY g", 3.0},
        {"ORDER BY v LIMIT 10", "SELECT k, v FROM r ORDER BY v LIMIT 10;", "SELECT k, v FROM r ORDER BY v LIMIT 10",
         0.5, "SELECT k, v FROM r ORDER BY v LIMIT 10", 0},
        {"SELECT DISTINCT g", "SELECT DISTINCT g FROM r;", "SELECT DISTINCT g FROM r ORDER BY g", 0.7,
         "SELECT DISTINCT g FROM r ORDER BY g", 0},
        // What the scan and the filter alone cost, no row kept: the share of the lines above
        // that is not the row store's.
        {"scan only (WHERE v < 0, no row)", "SELECT k FROM r WHERE v < 0;", "SELECT k FROM r WHERE v < 0", 0,
         "SELECT k FROM r WHERE v < 0", 0},
    };
    for (Line& l : lines) {
        if (sqlite3_prepare_v2(db, l.lite_sql, -1, &l.st, nullptr) != SQLITE_OK) Fail(l.lite_sql);
        Result ours = Ours(h, l.ours_sql);
        Result theirs = Theirs(l.st);
        if (ours != theirs || (ours.empty() && l.goal > 0)) {
            std::fprintf(stderr, "%s: %zu rows against %zu\n", l.what, ours.size(), theirs.size());
            Fail("results differ");
        }
#ifdef OV_BENCH_MARIADB
        if (Maria(l.maria_sql, sqlite3_column_count(l.st)) != ours) Fail("MariaDB's results differ");
#endif
    }
    for (int r = 0; r < kRounds; ++r)
        for (Line& l : lines) {
            Result a, b;
            l.ours.push_back(ovbench::Seconds([&] { a = Ours(h, l.ours_sql); }));
            l.theirs.push_back(ovbench::Seconds([&] { b = Theirs(l.st); }));
            if (a != b) Fail("results differ in a round");
#ifdef OV_BENCH_MARIADB
            Result c;
            l.maria.push_back(ovbench::Seconds([&] { c = Maria(l.maria_sql, sqlite3_column_count(l.st)); }));
            if (c != a) Fail("MariaDB's results differ in a round");
#endif
        }
    std::printf("bench_ovql_select: %d rows, %d interleaved rounds\n", kRows, kRounds);
    for (Line const& l : lines) l.Print();
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak RSS of the process (both engines in it): %ld kB\n", usage.ru_maxrss);
    for (Line& l : lines) sqlite3_finalize(l.st);
    sqlite3_close(db);
#ifdef OV_BENCH_MARIADB
    ovbench::MariaStop();
#else
    std::printf("MariaDB lines left out: built without libmariadb\n");
#endif
    ovql_close(h);
    ovrin::t_Exit();
    return 0;
}
