// The writing statements end to end on 100 000 rows of a keyed table with one index, through
// ovql_query, beside SQLite (a file database, WITHOUT ROWID, the same index, journal and
// synchronous off) and MariaDB (InnoDB on a private server of its own, the log not flushed at
// each commit, so that no side waits for the disk), in one run, interleaved round by round:
//   INSERT in statements of 1 000 rows;
//   single-row INSERT statements (ours opens the table's files for each one);
//   REPLACE and INSERT ... ON DUPLICATE KEY UPDATE of every row in statements of 1 000 rows
//   (SQLite's INSERT OR REPLACE and INSERT ... ON CONFLICT DO UPDATE);
//   UPDATE and DELETE of 10% of the rows by a key range (ours: FROMKEY ... TOKEY);
//   TRUNCATE (SQLite's DELETE FROM t).
// After each line every side's table is read back (row count, sum and count of a value) and the
// figures must agree. The 1 000-row INSERT and the UPDATE also run beside their floor (floor.h):
// per row the two positioned writes of the record and its index entry, for the UPDATE inside the
// record's lock, taken and given back as the ISAM library does (a new record takes none), on
// files of the sizes of ours. It makes an account of its own under /home and a server under /tmp; run it
// inside scripts/sandbox, e.g.
//   scripts/sandbox --keep $PWD/build/rel build/rel/bin/bench_ovql_write [rounds] [rows] [ours]
// ours: our side and the floor alone (no peer), to run under a profiler.
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/ovql_bench.h"
#include "bench/ovql_write/floor.h"
#include "bench/sqlite_peer.h"
#include "core/keyed.h"
#include "core/stdio.h"
#include "ovql/engine.h"
#ifdef OV_BENCH_MARIADB
#include "bench/mariadb_server.h"
#endif

namespace {

int kRows = 100000;  // a second size shows how the lines grow with the table
constexpr int kBatch = 1000;
constexpr int kSingles = 20000;  // single-row statements a round
int kFirst = 40001;              // the key range of the UPDATE and the DELETE: 10% of the rows
int kLast = 50000;

constexpr char kSchema[] =
    "base wbench\n"
    "table\tt\twtab\n"
    "key\tid\tINTEGER(8)\tNOT NULL\tNULL\tid\n"
    "data\tname\tVARCHAR(30)\tNULL\tNULL\tname\n"
    "data\tcity\tCHAR(20)\tNULL\tNULL\tcity\n"
    "data\tn\tINTEGER(8)\tNULL\tNULL\tn\n"
    "index\tt_city\twtcity\tcity\tid\n";

[[noreturn]] void Fail(std::string const& what) {
    std::fprintf(stderr, "bench_ovql_write: %s\n", what.c_str());
    std::exit(1);
}

std::string Row(int i, long n) {
    char text[96];
    std::snprintf(text, sizeof text, "(%d, 'name %d', 'city %d', %ld)", i, i, i % 50, n);
    return text;
}

std::string KeyText(int id) {
    char text[16];
    std::snprintf(text, sizeof text, "%8d", id);
    return text;
}

// Statements of kBatch rows from first to last: "head rows tail".
std::vector<std::string> Batches(std::string const& head, std::string const& tail, long factor) {
    std::vector<std::string> out;
    for (int from = 1; from <= kRows; from += kBatch) {
        std::string s = head;
        for (int i = from; i < from + kBatch; ++i) s += (i > from ? ", " : "") + Row(i, long(i) * factor);
        out.push_back(s + tail);
    }
    return out;
}

// What a side's table holds: rows, the sum of n, and the rows whose n is 7.
struct Figures {
    long rows = -1, sum = -1, sevens = -1;
    bool operator==(Figures const& o) const { return rows == o.rows && sum == o.sum && sevens == o.sevens; }
    std::string Text() const {
        return std::to_string(rows) + " rows, sum " + std::to_string(sum) + ", " + std::to_string(sevens) + " sevens";
    }
};

// ---------------------------------------------------------------- ours

OVQL* g_ovql = nullptr;

void Ours(std::string const& sql) {
    if (ovql_query(g_ovql, sql.c_str()) != 0) Fail("ours: " + sql.substr(0, 80) + ": " + ovql_error(g_ovql));
}

long OurNumber(std::string const& sql) {
    Ours(sql);
    PhysValue* row = ovql_fetch_phys_row(g_ovql);
    if (!row) return 0;
    OVQL_QUERY* q = g_ovql->query;
    Constant const& c = row[q->fields.count + q->aggregates.count];
    if (c.type == CONST_INT || c.type == CONST_LONG) return long(c.l);
    if (c.type == CONST_DOUBLE) return long(ovql_number(c.d) + ovql_number(0.5));
    return 0;
}

Figures OurFigures() {
    return {OurNumber("SELECT COUNT(*) FROM t;"), OurNumber("SELECT SUM(n) FROM t;"),
            OurNumber("SELECT COUNT(*) FROM t WHERE n = 7;")};
}

// The table's files, made once; the rounds empty them with TRUNCATE.
void OurFiles() {
    ovrin::OVFILE* t = ovrin::fcreate("wtab", "i+", 64, 8, 0);
    ovrin::OVFILE* x = ovrin::fcreate("wtcity", "i+", 11, 28, 0);
    if (!t || !x) Fail(std::string("ours: the table files cannot be made: ") + (t ? "" : "wtab ") + std::strerror(errno));
    ovrin::fclose(t);
    ovrin::fclose(x);
}

// ---------------------------------------------------------------- the floor

// Slot sizes of our data file and index file (a record or entry and its closing byte), learnt
// from the files once they hold kRows rows.
off_t g_slot = 0, g_xslot = 0;

void LearnSlots() {
    g_slot = ovfloor::Size("/home/ovbench/disks/s/wtab.dat") / kRows;
    g_xslot = ovfloor::Size("/home/ovbench/disks/s/wtcity.dat") / kRows;
    if (g_slot < 16 || g_xslot < 16) Fail("our files hold no " + std::to_string(kRows) + " rows");
}

// The slot of row i: its key text, then filler, as the slot's bytes.
void FillSlot(char* slot, off_t size, int i, char tag) {
    std::memset(slot, tag, size_t(size));
    std::string key = KeyText(i);
    std::memcpy(slot, key.data(), key.size());
    slot[size - 1] = '\n';
}

struct FloorFiles {
    int data = -1, index = -1, lock = -1;
    std::string bytes, entries;  // what the timed loop writes, laid out as in the files
    ~FloorFiles() {
        for (int fd : {data, index, lock})
            if (fd >= 0) ::close(fd);
    }
};

// The INSERT's floor: every row appended to an emptied data file and index file, no lock.
double FloorInsert() {
    FloorFiles f;
    f.data = ovfloor::Make("/home/ovbench/disks/s/floor_t.dat", 0);
    f.index = ovfloor::Make("/home/ovbench/disks/s/floor_x.dat", 0);
    f.bytes.resize(size_t(g_slot) * size_t(kRows));
    f.entries.resize(size_t(g_xslot) * size_t(kRows));
    for (int i = 1; i <= kRows; ++i) {
        FillSlot(f.bytes.data() + size_t(i - 1) * size_t(g_slot), g_slot, i, 'r');
        FillSlot(f.entries.data() + size_t(i - 1) * size_t(g_xslot), g_xslot, i, 'x');
    }
    double t = ovbench::Seconds([&] {
        for (int i = 1; i <= kRows; ++i) {
            off_t at = off_t(i - 1);
            ovfloor::Put(f.data, f.bytes.data() + at * g_slot, size_t(g_slot), at * g_slot);
            ovfloor::Put(f.index, f.entries.data() + at * g_xslot, size_t(g_xslot), at * g_xslot);
        }
    });
    ovfloor::Check(f.data, 0, f.bytes, "data file");
    ovfloor::Check(f.index, 0, f.entries, "index file");
    return t;
}

// The UPDATE's floor: each row of the range rewritten in place with its entry, inside its lock.
double FloorUpdate() {
    FloorFiles f;
    f.data = ovfloor::Make("/home/ovbench/disks/s/floor_t.dat", g_slot * kRows);
    f.index = ovfloor::Make("/home/ovbench/disks/s/floor_x.dat", g_xslot * kRows);
    f.lock = ovfloor::Make("/home/ovbench/disks/s/floor_t.idx", 0);
    int n = kLast - kFirst + 1;
    f.bytes.resize(size_t(g_slot) * size_t(n));
    f.entries.resize(size_t(g_xslot) * size_t(n));
    for (int i = kFirst; i <= kLast; ++i) {
        FillSlot(f.bytes.data() + size_t(i - kFirst) * size_t(g_slot), g_slot, i, 'u');
        FillSlot(f.entries.data() + size_t(i - kFirst) * size_t(g_xslot), g_xslot, i, 'y');
    }
    double t = ovbench::Seconds([&] {
        for (int i = kFirst; i <= kLast; ++i) {
            off_t from = off_t(i - kFirst), at = off_t(i - 1);
            ovfloor::IsamLock(f.lock, uint32_t(i));
            ovfloor::Put(f.data, f.bytes.data() + from * g_slot, size_t(g_slot), at * g_slot);
            ovfloor::Put(f.index, f.entries.data() + from * g_xslot, size_t(g_xslot), at * g_xslot);
            ovfloor::IsamUnlock(f.lock, uint32_t(i));
        }
    });
    ovfloor::Check(f.data, off_t(kFirst - 1) * g_slot, f.bytes, "data file");
    ovfloor::Check(f.index, off_t(kFirst - 1) * g_xslot, f.entries, "index file");
    return t;
}

// ---------------------------------------------------------------- SQLite

sqlite3* g_lite = nullptr;

void Lite(std::string const& sql) { ovbench::LiteRun(g_lite, sql, "bench_ovql_write"); }

long LiteNumber(std::string const& sql) { return ovbench::LiteNumber(g_lite, sql, "bench_ovql_write"); }

Figures LiteFigures() {
    return {LiteNumber("SELECT COUNT(*) FROM t;"), LiteNumber("SELECT COALESCE(SUM(n), 0) FROM t;"),
            LiteNumber("SELECT COUNT(*) FROM t WHERE n = 7;")};
}

// ---------------------------------------------------------------- MariaDB

#ifdef OV_BENCH_MARIADB
using ovbench::MariaNumber;

Figures MariaFigures() {
    return {MariaNumber("SELECT COUNT(*) FROM t"), MariaNumber("SELECT COALESCE(SUM(n), 0) FROM t"),
            MariaNumber("SELECT COUNT(*) FROM t WHERE n = 7")};
}
#endif

// ---------------------------------------------------------------- lines

struct Side {
    char const* name;
    std::function<void(std::string const&)> run;
    std::function<Figures()> figures;
    std::function<void()> empty;
    std::vector<std::string> insert = {}, replace = {}, upsert = {}, singles = {};
    std::string update = {}, remove = {}, truncate = {};
};

struct Line {
    char const* what;
    double amount;  // rows or statements a round
    char const* unit;
    std::vector<std::vector<double>> times;  // per side
};

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    if (rounds < 1) rounds = 1;
    if (argc > 2 && std::atoi(argv[2]) >= 10 * kBatch) {
        kRows = std::atoi(argv[2]) / kBatch * kBatch;
        kFirst = kRows * 4 / 10 + 1;
        kLast = kRows / 2;
    }
    ovbench::StartWithDatabase("bench_ovql_write", "wbench", kSchema);
    if (chdir("/home/ovbench/disks/s") != 0) Fail("no drive s");
    setenv("PWD", "/home/ovbench/disks/s", 1);
    g_ovql = ovql_init(nullptr);
    if (!g_ovql || ovql_select_db(g_ovql, "wbench") != 0) Fail("no database");
    std::string lite = "/tmp/ovbenchwrite.sqlite";
    ::unlink(lite.c_str());
    if (sqlite3_open(lite.c_str(), &g_lite) != SQLITE_OK) Fail("SQLite cannot open its file");
    Lite("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
         "CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(30), city CHAR(20), n INTEGER) WITHOUT ROWID;"
         "CREATE INDEX t_city ON t(city);");

    std::vector<Side> sides;
    OurFiles();
    bool alone = argc > 3 && std::strcmp(argv[3], "ours") == 0;
    sides.push_back({"ours", Ours, OurFigures, [] { Ours("TRUNCATE TABLE t;"); }});
    if (!alone) sides.push_back({"SQLite", Lite, LiteFigures, [] { Lite("DELETE FROM t;"); }});
#ifdef OV_BENCH_MARIADB
    if (!alone) {
    ovbench::MariaStart("bench_ovql_write", "/tmp/ovbenchwrite", "wbench");
    ovbench::MariaRun("SET GLOBAL innodb_flush_log_at_trx_commit = 0");
    ovbench::MariaRun("CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(30), city CHAR(20), n INTEGER, "
                      "INDEX t_city (city)) ENGINE=InnoDB");
    sides.push_back({"MariaDB", ovbench::MariaRun, MariaFigures, [] { ovbench::MariaRun("TRUNCATE TABLE t"); }});
    }
#endif
    std::string upsert_tail[3] = {" ON DUPLICATE KEY UPDATE n = 7;", " ON CONFLICT (id) DO UPDATE SET n = 7;",
                                  " ON DUPLICATE KEY UPDATE n = 7"};
    for (size_t s = 0; s < sides.size(); ++s) {
        Side& side = sides[s];
        bool maria = s == 2;
        char const* end = maria ? "" : ";";
        side.insert = Batches("INSERT INTO t (id, name, city, n) VALUES ", end, 1);
        side.replace = Batches(s == 1 ? "INSERT OR REPLACE INTO t (id, name, city, n) VALUES "
                                      : "REPLACE INTO t (id, name, city, n) VALUES ",
                               end, 2);
        side.upsert = Batches("INSERT INTO t (id, name, city, n) VALUES ", upsert_tail[s], 3);
        for (int i = 1; i <= kSingles; ++i)
            side.singles.push_back("INSERT INTO t (id, name, city, n) VALUES " + Row(i, i) + end);
        std::string range = " WHERE id >= " + std::to_string(kFirst) + " AND id <= " + std::to_string(kLast);
        // Our optimiser makes no key range of two inequalities on one column: the range is said
        // with the physical key's bounds (the INTEGER(8) key text is right-aligned).
        if (s == 0) range = " FROMKEY '" + KeyText(kFirst) + "' TOKEY '" + KeyText(kLast) + "'";
        side.update = "UPDATE t SET n = 7" + range + end;
        side.remove = "DELETE FROM t" + range + end;
        side.truncate = s == 1 ? "DELETE FROM t;" : maria ? "TRUNCATE TABLE t" : "TRUNCATE TABLE t;";
    }

    int range = kLast - kFirst + 1;
    std::string update_line = "UPDATE of " + std::to_string(range) + " rows by a key range";
    std::string delete_line = "DELETE of " + std::to_string(range) + " rows by a key range";
    std::string truncate_line = "TRUNCATE of " + std::to_string(kRows - range) + " rows (SQLite: DELETE FROM t)";
    std::vector<Line> lines = {
        {"INSERT, 100 statements of 1 000 rows", double(kRows), "k rows/s", {}},
        {"REPLACE of every row, 1 000 a statement (SQLite: INSERT OR REPLACE)", double(kRows), "k rows/s", {}},
        {"INSERT ... ON DUPLICATE KEY UPDATE of every row (SQLite: ON CONFLICT DO UPDATE)", double(kRows),
         "k rows/s", {}},
        {update_line.c_str(), double(range), "k rows/s", {}},
        {delete_line.c_str(), double(range), "k rows/s", {}},
        {truncate_line.c_str(), 1.0, "statements/s", {}},
        {"single-row INSERT statements", double(kSingles), "k statements/s", {}},
    };
    for (Line& l : lines) l.times.resize(sides.size());
    std::vector<double> floor_insert, floor_update;

    // What every side must hold after each line.
    long sum = long(kRows) * (kRows + 1) / 2;
    Figures const expected[] = {
        {kRows, sum, 1},
        {kRows, 2 * sum, 0},
        {kRows, 7L * kRows, kRows},
        {kRows, 7L * kRows, kRows},
        {kRows - (kLast - kFirst + 1), 7L * (kRows - (kLast - kFirst + 1)), kRows - (kLast - kFirst + 1)},
        {0, 0, 0},
        {kSingles, long(kSingles) * (kSingles + 1) / 2, 1},
    };

    for (int r = 0; r < rounds; ++r) {
        for (size_t s = 0; s < sides.size(); ++s) {
            Side& side = sides[s];
            side.empty();
            auto timed = [&](size_t line, std::function<void()> const& work) {
                lines[line].times[s].push_back(ovbench::Seconds(work));
                if (s == 0 && line == 0 && g_slot == 0) LearnSlots();
                Figures got = side.figures();
                if (!(got == expected[line]))
                    Fail(std::string(side.name) + ", " + lines[line].what + ": " + got.Text() + ", expected " +
                         expected[line].Text());
            };
            timed(0, [&] { for (auto const& sql : side.insert) side.run(sql); });
            timed(1, [&] { for (auto const& sql : side.replace) side.run(sql); });
            timed(2, [&] { for (auto const& sql : side.upsert) side.run(sql); });
            timed(3, [&] { side.run(side.update); });
            timed(4, [&] { side.run(side.remove); });
            timed(5, [&] { side.run(side.truncate); });
            side.empty();
            timed(6, [&] { for (auto const& sql : side.singles) side.run(sql); });
        }
        floor_insert.push_back(FloorInsert());
        floor_update.push_back(FloorUpdate());
    }

    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("bench_ovql_write: %d rows, %d rounds, load average %.1f %.1f %.1f\n", kRows, rounds, load[0],
                load[1], load[2]);
    for (size_t i = 0; i < lines.size(); ++i) {
        Line const& l = lines[i];
        double scale = std::strncmp(l.unit, "k ", 2) == 0 ? 1e3 : 1.0;
        if (alone) std::printf("%s: ours %.1f %s (min)\n", l.what, l.amount / scale / ovbench::Min(l.times[0]), l.unit);
        for (size_t s = 1; s < sides.size(); ++s) {
            char what[300];
            std::snprintf(what, sizeof what, "%s, beside %s:", l.what, sides[s].name);
            ovbench::Report(what, l.unit, l.amount / scale, l.times[0], l.times[s]);
        }
        if (i == 0 || i == 3) {
            char what[300];
            std::snprintf(what, sizeof what, "%s, beside its floor:", l.what);
            ovbench::ReportFloor(what, l.unit, l.amount / scale, l.times[0], i == 0 ? floor_insert : floor_update);
        }
    }
#ifdef OV_BENCH_MARIADB
    if (!alone) ovbench::MariaStop();
#else
    std::printf("MariaDB lines left out: built without libmariadb\n");
#endif
    sqlite3_close(g_lite);
    ovql_close(g_ovql);
    return 0;
}
