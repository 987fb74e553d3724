// Schema changes on a database of 200 tables: CREATE TABLE (10 columns, 2 indexes), DROP TABLE,
// and CREATE TRIGGER with DROP TRIGGER, through ovql_query, beside SQLite (a file database with
// its default journal and sync, on the same file system as our schema file) and MariaDB (InnoDB,
// on a private server of its own under /tmp) running the same statements, in one run,
// interleaved. Each side's table and trigger counts are checked after every phase, ours in the
// reloaded catalogue and in the schema file. Our lines also show what a full catalogue reload
// costs beside a CREATE TABLE (which adds its own block to the catalogue and falls back to the full
// reload only when that fails), and what syncing the schema file costs. It makes an account of
// its own under /home; run it inside scripts/sandbox, e.g.
//   scripts/sandbox --keep $PWD/build/rel build/rel/bin/bench_ovql_ddl [rounds]
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/ovql_bench.h"
#include "ovql/catalog.h"
#include "ovql/ddl.h"
#include "ovql/engine.h"
#ifdef OV_BENCH_MARIADB
#include "bench/mariadb_server.h"
#endif

namespace {

constexpr int kTables = 200;
constexpr int kStatements = 20;  // of each kind, each round
constexpr char const* kSchemaFile = "/home/ovbench/disks/s/ovql/ddlb.schema";

[[noreturn]] void Fail(std::string const& what) {
    std::fprintf(stderr, "bench_ovql_ddl: %s\n", what.c_str());
    std::exit(1);
}

char const* const kTypes[] = {"CHAR(10)", "VARCHAR(40)", "DECIMAL(10,2)", "INT"};

// The statement that makes table name: a key and 9 columns, two indexes.
std::string TableStatement(std::string const& name) {
    std::string s = "CREATE TABLE " + name + " (k INT NOT NULL";
    for (int c = 1; c < 10; ++c) s += ", c" + std::to_string(c) + " " + (c == 9 ? "DATE" : kTypes[c % 4]);
    return s + ", PRIMARY KEY (k), KEY " + name + "_a (c1), KEY " + name + "_b (c4, c5))";
}

std::string OurSchema() {
    std::string s = "base ddlb\n";
    char name[16];
    for (int t = 0; t < kTables; ++t) {
        std::snprintf(name, sizeof name, "t%03d", t);
        s += std::string("\ntable\t") + name + "\t" + name + ".data\n";
        s += "key\tk\t\t\t\t\tINTEGER(11)\tNOT NULL\t\t\n";
        for (int c = 1; c < 10; ++c)
            s += "data\tc" + std::to_string(c) + "\t\t\t\t\t" +
                 (c == 9 ? "DATE" : c % 4 == 3 ? "INTEGER(11)" : kTypes[c % 4]) + "\tNULL\t\t\t\n";
        s += std::string("index\t") + name + "_a\t" + name + "_a.index\tc1\tk\n";
        s += std::string("index\t") + name + "_b\t" + name + "_b.index\tc4\tc5\tk\n";
    }
    return s;
}

// ---------------------------------------------------------------- ours

void Our(OVQL* h, std::string const& sql) {
    if (ovql_query(h, (sql + ";").c_str()) != 0) Fail(sql + ": " + ovql_error(h));
}

void OurCheck(OVQL* h, uint32_t tables, char const* trigger, bool present) {
    if (!h->catalog || h->catalog->count != tables)
        Fail("our catalogue holds " + std::to_string(h->catalog ? h->catalog->count : 0) + " tables, expected " +
             std::to_string(tables));
    if (trigger && (FindTrigger(h->catalog, trigger) != nullptr) != present)
        Fail(std::string("our catalogue ") + (present ? "lacks" : "still holds") + " trigger " + trigger);
}

// ---------------------------------------------------------------- SQLite

void Lite(sqlite3* db, std::string const& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK)
        Fail("SQLite " + sql + ": " + (error ? error : ""));
}

int LiteCount(sqlite3* db, char const* type) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master WHERE type = ?1", -1, &st, nullptr) != SQLITE_OK)
        Fail("SQLite count");
    sqlite3_bind_text(st, 1, type, -1, SQLITE_STATIC);
    int n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
    sqlite3_finalize(st);
    return n;
}

// SQLite keeps indexes out of CREATE TABLE: the same work is one transaction of three
// statements.
std::string LiteTable(std::string const& name) {
    std::string s = "CREATE TABLE " + name + " (k INT NOT NULL PRIMARY KEY";
    for (int c = 1; c < 10; ++c) s += ", c" + std::to_string(c) + " " + (c == 9 ? "DATE" : kTypes[c % 4]);
    return s + "); CREATE INDEX " + name + "_a ON " + name + " (c1, k); CREATE INDEX " + name + "_b ON " + name +
           " (c4, c5, k);";
}
std::string LiteCreate(std::string const& name) { return "BEGIN; " + LiteTable(name) + " COMMIT;"; }

// ---------------------------------------------------------------- MariaDB

#ifdef OV_BENCH_MARIADB
long MariaCount(std::string const& sql) {
    long n = -1;
    ovbench::MariaQuery(sql, [&](char** row, unsigned long*) { n = row[0] ? std::atol(row[0]) : -1; });
    return n;
}
#endif

std::string ReadText(char const* path) {
    std::string text;
    if (FILE* f = std::fopen(path, "rb")) {
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

std::string Name(char const* kind, int round, int i) { return std::string(kind) + std::to_string(round) + "_" + std::to_string(i); }

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    if (rounds < 1) rounds = 5;
    ovbench::StartWithDatabase("bench_ovql_ddl", "ddlb", OurSchema());
    // The table files are made beside the working directory, as a program on drive s makes them.
    if (::chdir("/home/ovbench/disks/s") != 0) Fail("no drive s");
    ::setenv("PWD", "/home/ovbench/disks/s", 1);
    OVQL* h = ovql_init(nullptr);
    if (!h || ovql_select_db(h, "ddlb") != 0) Fail(std::string("no database: ") + (h ? ovql_error(h) : ""));
    OurCheck(h, kTables, nullptr, false);

    ::unlink("/home/ovbench/ddlb.sqlite");
    sqlite3* db = nullptr;
    if (sqlite3_open("/home/ovbench/ddlb.sqlite", &db) != SQLITE_OK) Fail("no SQLite database");
    char name[16];
    Lite(db, "BEGIN");
    for (int t = 0; t < kTables; ++t) {
        std::snprintf(name, sizeof name, "t%03d", t);
        Lite(db, LiteTable(name));
    }
    Lite(db, "COMMIT");
    if (LiteCount(db, "table") != kTables) Fail("SQLite set-up");
#ifdef OV_BENCH_MARIADB
    ovbench::MariaStart("bench_ovql_ddl", "/tmp/ovbenchddl", "ddlb");
    for (int t = 0; t < kTables; ++t) {
        std::snprintf(name, sizeof name, "t%03d", t);
        ovbench::MariaRun(TableStatement(name));
    }
    std::string const mariaTables = "SELECT count(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'ddlb'";
    std::string const mariaTriggers = "SELECT count(*) FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = 'ddlb'";
#endif

    std::vector<double> ourCreate, ourDrop, ourTrigger, liteCreate, liteDrop, liteTrigger, mariaCreate, mariaDrop,
        mariaTrigger, reload, sync;
    std::string const triggerBody = " AFTER INSERT ON t000 FOR EACH ROW INSERT INTO t001 (k) VALUES (1)";
    for (int r = 0; r < rounds; ++r) {
        ourCreate.push_back(ovbench::Seconds([&] {
            for (int i = 0; i < kStatements; ++i) Our(h, TableStatement(Name("n", r, i)));
        }));
        OurCheck(h, kTables + kStatements, nullptr, false);
        // A full reload alone, on the catalogue of that size: what a CREATE TABLE falls back to.
        reload.push_back(ovbench::Seconds([&] {
            for (int i = 0; i < kStatements; ++i) _ovql_ReloadSchema(h);
        }));
        OurCheck(h, kTables + kStatements, nullptr, false);
        ourDrop.push_back(ovbench::Seconds([&] {
            for (int i = 0; i < kStatements; ++i) Our(h, "DROP TABLE " + Name("n", r, i));
        }));
        OurCheck(h, kTables, nullptr, false);
        ourTrigger.push_back(ovbench::Seconds([&] {
            for (int i = 0; i < kStatements; ++i) {
                std::string t = Name("tr", r, i);
                Our(h, "CREATE TRIGGER " + t + triggerBody);
                Our(h, "DROP TRIGGER " + t);
            }
        }));
        OurCheck(h, kTables, Name("tr", r, kStatements - 1).c_str(), false);
        // What syncing a file of the schema's size costs on this file system.
        std::string text = ReadText(kSchemaFile);
        sync.push_back(ovbench::Seconds([&] {
            for (int i = 0; i < kStatements; ++i) {
                int fd = ::open("/home/ovbench/disks/s/ovql/sync.probe", O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd < 0 || ::write(fd, text.data(), text.size()) != ssize_t(text.size()) || ::fsync(fd) != 0)
                    Fail("sync probe");
                ::close(fd);
            }
        }));

        liteCreate.push_back(ovbench::Seconds([&] {
            for (int i = 0; i < kStatements; ++i) Lite(db, LiteCreate(Name("n", r, i)));
        }));
        if (LiteCount(db, "table") != kTables + kStatements) Fail("SQLite tables after CREATE");
        liteDrop.push_back(ovbench::Seconds([&] {
            for (int i = 0; i < kStatements; ++i) Lite(db, "DROP TABLE " + Name("n", r, i));
        }));
        if (LiteCount(db, "table") != kTables) Fail("SQLite tables after DROP");
        liteTrigger.push_back(ovbench::Seconds([&] {
            for (int i = 0; i < kStatements; ++i) {
                std::string t = Name("tr", r, i);
                Lite(db, "CREATE TRIGGER " + t + " AFTER INSERT ON t000 FOR EACH ROW BEGIN INSERT INTO t001 (k) VALUES (1); END");
                Lite(db, "DROP TRIGGER " + t);
            }
        }));
        if (LiteCount(db, "trigger") != 0) Fail("SQLite triggers left");
#ifdef OV_BENCH_MARIADB
        mariaCreate.push_back(ovbench::Seconds([&] {
            for (int i = 0; i < kStatements; ++i) ovbench::MariaRun(TableStatement(Name("n", r, i)));
        }));
        if (MariaCount(mariaTables) != kTables + kStatements) Fail("MariaDB tables after CREATE");
        mariaDrop.push_back(ovbench::Seconds([&] {
            for (int i = 0; i < kStatements; ++i) ovbench::MariaRun("DROP TABLE " + Name("n", r, i));
        }));
        if (MariaCount(mariaTables) != kTables) Fail("MariaDB tables after DROP");
        mariaTrigger.push_back(ovbench::Seconds([&] {
            for (int i = 0; i < kStatements; ++i) {
                std::string t = Name("tr", r, i);
                ovbench::MariaRun("CREATE TRIGGER " + t + triggerBody);
                ovbench::MariaRun("DROP TRIGGER " + t);
            }
        }));
        if (MariaCount(mariaTriggers) != 0) Fail("MariaDB triggers left");
#endif
    }
    if (ReadText(kSchemaFile).find("\ntrigger\t") != std::string::npos) Fail("a trigger line stayed");
    sqlite3_close(db);
#ifdef OV_BENCH_MARIADB
    ovbench::MariaStop();
#endif
    ovql_close(h);

    double load = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = 0;
        std::fclose(f);
    }
    std::printf("%d tables, %d statements of each kind a round, %d interleaved rounds, load average %.1f\n", kTables,
                kStatements, rounds, load);
    std::printf("ours: a full catalogue reload costs %.0f us, a CREATE TABLE %.0f us (it adds its block without one); "
                "syncing a file of the schema's size costs %.0f us (a CREATE TABLE syncs one; a rewrite syncs the new "
                "file, then its folder)\n",
                1e6 * ovbench::Min(reload) / kStatements, 1e6 * ovbench::Min(ourCreate) / kStatements,
                1e6 * ovbench::Min(sync) / kStatements);
    struct Line {
        char const* what;
        char const* unit;
        double amount;
        std::vector<double> const &ours, &peer;
    } const lines[] = {
        {"CREATE TABLE beside SQLite (CREATE TABLE and two CREATE INDEX in a transaction):", "creates/s", kStatements,
         ourCreate, liteCreate},
        {"DROP TABLE beside SQLite:", "drops/s", kStatements, ourDrop, liteDrop},
        {"CREATE TRIGGER + DROP TRIGGER beside SQLite:", "pairs/s", kStatements, ourTrigger, liteTrigger},
        {"CREATE TABLE beside MariaDB (InnoDB):", "creates/s", kStatements, ourCreate, mariaCreate},
        {"DROP TABLE beside MariaDB:", "drops/s", kStatements, ourDrop, mariaDrop},
        {"CREATE TRIGGER + DROP TRIGGER beside MariaDB:", "pairs/s", kStatements, ourTrigger, mariaTrigger},
    };
    for (Line const& l : lines)
        if (!l.peer.empty()) ovbench::Report(l.what, l.unit, l.amount, l.ours, l.peer);
#ifndef OV_BENCH_MARIADB
    std::printf("MariaDB lines left out: built without libmariadb\n");
#endif
    return 0;
}
