// Result output over 100 000 rows of six columns, each side holding the same rows, interleaved
// rounds:
// - stored results: ovql_query, ovql_store_result and the ovql_fetch_row loop, beside
//   sqlite3_get_table and beside libmariadb's mysql_query, mysql_store_result and
//   mysql_fetch_row on a private server; every cell of every side goes into one hash, and the
//   three hashes must agree;
// - boxed tables: `ovql -f q.sql > file` beside `sqlite3 .mode table` and `mariadb -t`, in MB/s
//   of the table text each writes; every file must hold a line per row plus its borders;
// - export of five columns: SELECT ... INTO OUTFILE beside the sqlite3 CLI's `.mode tabs` and
//   `.once`, and MariaDB's own SELECT ... INTO OUTFILE (written by the server); the three files
//   must be equal byte for byte.
// It makes an account of its own under /home and a server under /tmp; run it inside the sandbox:
//   scripts/sandbox --keep $PWD/build/rel build/rel/bin/bench_ovql_output [rounds]
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/ovql_bench.h"
#include "bench/ovql_output/rows.h"
#include "bench/rounds.h"
#include "core/init.h"
#include "core/keyed.h"
#include "core/names.h"
#include "core/stdio.h"
#include "ovql/catalog.h"
#include "ovql/cells.h"
#include "ovql/engine.h"

namespace {

using ovbench::Check;
using ovbench::kOutputRows;

// A file and not :memory:, because the sqlite3 program opens the same database from a process of
// its own.
constexpr char const* kLite = "/tmp/bench_output.sqlite";
// The column lists are shared by the three sides, so the cells are hashed and written in the same
// order. The export list leaves out e.
constexpr char const* kColumns6 = "k, a, b, c, d, e";
constexpr char const* kColumns5 = "k, a, b, c, d";

// std::exit does not unwind main, so the server is stopped here by hand.
[[noreturn]] void Fail(std::string const& what) {
    std::fprintf(stderr, "bench_ovql_output: %s\n", what.c_str());
    ovbench::MariaDown();
    std::exit(1);
}

// FillTable asks the lambda for the texts of row k, and assign replaces whatever v held from the
// row before. The peers take their rows from RowTexts as well, which is what makes the results
// comparable.
void MakeOurs(OVQL* h) {
    bool ok = ovbench::FillTable(h, "t", "ttab", 120, 8, kOutputRows, [](int k, std::vector<std::string>& v) {
        std::string text[6];
        ovbench::RowTexts(k, text);
        v.assign(text, text + 6);
    });
    if (!ok) Fail("cannot write the rows of t");
}

// The same rows in a WITHOUT ROWID table of one transaction.
void MakeSqlite() {
    ::unlink(kLite);
    // The unlink above removes the database of an earlier run, where CREATE TABLE would fail
    // because t is already there.
    sqlite3* db;
    char* err = nullptr;
    // The BEGIN at the end of this text stays open until the COMMIT below, so the rows are not
    // committed one by one.
    if (sqlite3_open(kLite, &db) != SQLITE_OK ||
        sqlite3_exec(db,
                     "CREATE TABLE t(k INTEGER PRIMARY KEY, a INTEGER, b REAL, c TEXT, d TEXT, e TEXT) WITHOUT ROWID;"
                     "BEGIN",
                     nullptr, nullptr, &err) != SQLITE_OK)
        Fail(err ? err : "cannot make the SQLite database");
    sqlite3_stmt* ins;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?, ?, ?, ?)", -1, &ins, nullptr);
    std::string text[6];
    for (int k = 0; k < kOutputRows; ++k) {
        ovbench::RowTexts(k, text);
        sqlite3_bind_int(ins, 1, k);
        // The numbers are bound as numbers, not as their texts. Parameters count from 1 and the
        // texts from 0, so text[1] goes to parameter 2.
        sqlite3_bind_int64(ins, 2, std::atol(text[1].c_str()));
        sqlite3_bind_double(ins, 3, std::atof(text[2].c_str()));
        // SQLITE_TRANSIENT makes SQLite copy the text, because the next RowTexts call writes over
        // these strings.
        for (int i = 3; i < 6; ++i) sqlite3_bind_text(ins, i + 1, text[i].c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(ins) != SQLITE_DONE) Fail("SQLite insert");
        // A statement that has been stepped must be reset before new values can be bound to it.
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, &err) != SQLITE_OK) Fail(err ? err : "COMMIT");
    sqlite3_close(db);
}

// Runs the statement and leaves its result on the handle for OursStored to take, so the two are
// called in this order and can be timed apart.
void OursQuery(OVQL* h) {
    std::string sql = std::string("SELECT ") + kColumns6 + " FROM t;";
    if (ovql_query(h, sql.c_str()) != 0) Fail(ovql_error(h));
}

// The stored result of the statement just run, walked.
long OursStored(OVQL* h, Check& check) {
    // A null result ends the run, as a SELECT must leave one even when it has no rows.
    OVQL_RES* res = ovql_store_result(h);
    if (!res) Fail("no stored result");
    uint32_t n = ovql_num_fields(res);
    long rows = 0;
    while (OVQL_ROW row = ovql_fetch_row(res)) {
        uint64_t* lengths = ovql_fetch_lengths(res);
        for (uint32_t i = 0; i < n; ++i) check.Add(row[i], lengths[i]);
        ++rows;
    }
    ovql_free_result(res);
    return rows;
}

// sqlite3_get_table runs the statement and gathers the result in a single call, so its time is set
// against OursQuery and OursStored together.
long LiteTable(sqlite3* db, Check& check) {
    std::string sql = std::string("SELECT ") + kColumns6 + " FROM t ORDER BY k";
    char** table = nullptr;
    int rows = 0, columns = 0;
    char* err = nullptr;
    if (sqlite3_get_table(db, sql.c_str(), &table, &rows, &columns, &err) != SQLITE_OK) Fail(err ? err : "get_table");
    // The first entries of the array are the column names and rows does not count them, so the
    // data starts at r = 1: with six columns row 1 is table[6] to table[11].
    for (int r = 1; r <= rows; ++r)
        for (int i = 0; i < columns; ++i) {
            char const* cell = table[r * columns + i];
            check.Add(cell ? cell : "", cell ? std::strlen(cell) : 0);
        }
    sqlite3_free_table(table);
    return rows;
}

// A file that cannot be opened reads as an empty string, which CheckTable and the export
// comparison both turn into a failure.
std::string Read(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The shell's status is that of the last program it ran, so a failed cd, program or redirection
// ends the benchmark.
void Shell(std::string const& line) {
    if (std::system(line.c_str()) != 0) Fail("failed: " + line);
}

// A printed table: a line per row and four of borders and headings, the last row in it.
size_t CheckTable(std::string const& path) {
    // With 100 000 rows the file must hold 100 004 newlines. The name looked for belongs to the
    // last row, k = 99999, so a table cut short does not pass.
    std::string text = Read(path);
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    if (lines != size_t(kOutputRows) + 4 || text.find("name 099999") == std::string::npos)
        Fail(path + ": " + std::to_string(lines) + " lines");
    return text.size();
}

}  // namespace

int main(int argc, char** argv) {
    // An argument that is not a number reads as 0 and is raised to one round below, since the
    // minimum and median need at least one time.
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    if (rounds < 1) rounds = 1;
    // The names t and ttab in this definition are the ones MakeOurs hands to FillTable, so they
    // change together.
    OVQL* h = ovbench::OpenDatabase("bench_ovql_output", "bout",
                               "base bout output benchmark\n"
                               "table\tt\tttab\n"
                               "key\tk\t\t\t\tINTEGER(8)\tNOT NULL\tNULL\tk\n"
                               "data\ta\t\t\t\tINTEGER(8)\tNULL\tNULL\ta\n"
                               "data\tb\t\t\t\tDECIMAL(10,2)\tNULL\tNULL\tb\n"
                               "data\tc\t\t\t\tVARCHAR(20)\tNULL\tNULL\tc\n"
                               "data\td\t\t\t\tDATE\tNULL\tNULL\td\n"
                               "data\te\t\t\t\tCHAR(10)\tNULL\tNULL\te\n");
    if (!h) Fail("cannot open the database");
    std::string const disk = "/home/ovbench/disks/s";
    // The three sides are filled before the first round, so no loading time enters the figures.
    MakeOurs(h);
    MakeSqlite();
    ovbench::MariaUp("bench_ovql_output", "/tmp/bench_output_mariadb");
    sqlite3* db;
    if (sqlite3_open_v2(kLite, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) Fail("SQLite open");

    std::string const sel6 = std::string("SELECT ") + kColumns6 + " FROM t ORDER BY k";
    // The ovql program starts without a current database, so its script opens with USE. The
    // mariadb program gets bout on its command line instead.
    ovbench::WriteText(disk + "/q.sql", std::string("USE bout;\nSELECT ") + kColumns6 + " FROM t;\n");
    std::string const ovqlLine = "cd " + disk + " && " + OVQL_PROGRAM + " -f q.sql > /tmp/table_ovql.txt";
    // The SQL stands in single quotes for the shell, so sel6 must hold none itself.
    std::string const liteLine = std::string(SQLITE3_PROGRAM) + " " + kLite + " '.mode table' '" + sel6 +
                                 "' > /tmp/table_sqlite.txt";
    // --no-defaults keeps the machine's option files out of the run and has to be the first
    // option. The socket path exists only once MariaUp has started the server.
    std::string const mariaLine = std::string(MARIADB_PROGRAM) + " --no-defaults -S " + ovbench::MariaSocket() +
                                  " -u root bout -t -e '" + sel6 + "' > /tmp/table_mariadb.txt";

    // The statement names the file as the engine knows it; this is the Linux path of the same
    // file, which Read needs.
    std::string const exportOurs = ovrin::t_ovrin_fn_2_linux_fn_utf8("export.txt").c_str();
    // There is no ORDER BY here, unlike in the peers' statements, yet the files must be equal, so
    // the engine has to deliver the rows in the order of k.
    std::string const ourExport = std::string("SELECT ") + kColumns5 + " FROM t INTO OUTFILE 'export.txt';";
    std::string const liteExport = std::string(SQLITE3_PROGRAM) + " " + kLite +
                                   " '.mode tabs' '.once /tmp/export_sqlite.txt' 'SELECT " + kColumns5 +
                                   " FROM t ORDER BY k'";
    // This goes through the client library and not a shell, so it may hold single quotes. The path
    // is one the server writes to.
    std::string const mariaExport = std::string("SELECT ") + kColumns5 +
                                    " FROM t ORDER BY k INTO OUTFILE '/tmp/export_mariadb.txt'";

    // Each vector gets one time per round, so the same index means the same round on every side.
    std::vector<double> queryOurs, storeOurs, storedOurs, storedLite, storedMaria, tableOurs, tableLite, tableMaria, expOurs, expLite,
        expMaria;
    size_t tableBytes[3] = {}, exportBytes = 0;
    for (int r = 0; r < rounds; ++r) {
        ovbench::Check a, b, c;
        long na = 0, nb = 0, nc = 0;
        // The SELECT and the fetching are timed apart for the printed split, and their sum is what
        // the peers are compared with, as their calls include running the statement.
        queryOurs.push_back(ovbench::Seconds([&] { OursQuery(h); }));
        storeOurs.push_back(ovbench::Seconds([&] { na = OursStored(h, a); }));
        storedOurs.push_back(queryOurs.back() + storeOurs.back());
        storedLite.push_back(ovbench::Seconds([&] { nb = LiteTable(db, b); }));
        storedMaria.push_back(ovbench::Seconds([&] { nc = ovbench::MariaStoreFetch(sel6, c); }));
        // The row counts are checked beside the hashes, so three sides that agreed on too few rows
        // would still fail.
        if (na != kOutputRows || nb != kOutputRows || nc != kOutputRows || a.h != b.h || a.h != c.h)
            Fail("stored results differ: " + std::to_string(na) + " " + std::to_string(nb) + " " + std::to_string(nc));

        // These times include starting each program and opening its database, unlike the stored
        // results above, which use connections already open.
        tableOurs.push_back(ovbench::Seconds([&] { Shell(ovqlLine); }));
        tableLite.push_back(ovbench::Seconds([&] { Shell(liteLine); }));
        tableMaria.push_back(ovbench::Seconds([&] { Shell(mariaLine); }));
        // Reading the files back stays outside the timed calls.
        tableBytes[0] = CheckTable("/tmp/table_ovql.txt");
        tableBytes[1] = CheckTable("/tmp/table_sqlite.txt");
        tableBytes[2] = CheckTable("/tmp/table_mariadb.txt");

        ::unlink("/tmp/export_mariadb.txt");
        // MariaDB refuses to write INTO OUTFILE over an existing file, so the unlink above clears
        // the one from the previous round before the timing starts.
        expOurs.push_back(ovbench::Seconds([&] {
            if (ovql_query(h, ourExport.c_str()) != 0) Fail(ovql_error(h));
        }));
        // SQLite's export runs as a program of its own, so its time holds the start of a process;
        // the other two run on open connections.
        expLite.push_back(ovbench::Seconds([&] { Shell(liteExport); }));
        expMaria.push_back(ovbench::Seconds([&] { ovbench::MariaOutfile(mariaExport); }));
        std::string mine = Read(exportOurs);
        // The test for empty is needed because three missing or empty files would compare equal.
        if (mine != Read("/tmp/export_sqlite.txt") || mine != Read("/tmp/export_mariadb.txt") || mine.empty())
            Fail("exported files differ");
        exportBytes = mine.size();
    }

    double mb = 1024.0 * 1024.0;
    std::printf("bench_ovql_output: %d rows x 6 columns, %d interleaved rounds, load average %.1f\n", kOutputRows,
                rounds, ovbench::LoadAverage());
    std::printf("ours: the SELECT itself %.3f s, ovql_store_result and the fetch loop %.3f s (best rounds)\n",
                ovbench::Min(queryOurs), ovbench::Min(storeOurs));
    ovbench::Report("SELECT, stored result and fetch loop (ovql_store_result) beside sqlite3_get_table (goal 1x)", "rows/s",
                    kOutputRows, storedOurs, storedLite);
    ovbench::Report("SELECT, stored result and fetch loop beside mysql_query, mysql_store_result + mysql_fetch_row (goal 3x)", "rows/s",
                    kOutputRows, storedOurs, storedMaria);
    std::printf("boxed table text: ours %zu bytes, sqlite3 %zu, mariadb %zu\n", tableBytes[0], tableBytes[1],
                tableBytes[2]);
    // Each side's own text: MB/s of what it printed, the ratio of those rates.
    auto rates = [&](char const* what, size_t ours, size_t peer, std::vector<double> const& o,
                     std::vector<double> const& p) {
        // The printed tables differ in size, so rates are compared and not times. If ours wrote 10
        // MB in 0.5 s and the peer 12 MB in 1 s, the rates are 20 and 12 MB/s and the ratio is
        // 1.67, where the times alone would give 2. Above 1 means ours is faster.
        double ro = double(ours) / mb / ovbench::Min(o), rp = double(peer) / mb / ovbench::Min(p);
        double mo = double(ours) / mb / ovbench::Median(o), mp = double(peer) / mb / ovbench::Median(p);
        std::printf("%s\n  ours %.1f MB/s, peer %.1f MB/s (best round); ratio of MB/s: best %.2f, median %.2f\n", what,
                    ro, rp, ro / rp, mo / mp);
    };
    rates("ovql -f > file beside sqlite3 .mode table (goal 1x)", tableBytes[0], tableBytes[1], tableOurs, tableLite);
    rates("ovql -f > file beside mariadb -t (goal 2x)", tableBytes[0], tableBytes[2], tableOurs, tableMaria);
    std::printf("export: %zu bytes, the same in every file\n", exportBytes);
    // The export files are equal, so one size serves both sides and the ratio comes down to peer
    // time over our time.
    rates("INTO OUTFILE beside sqlite3 .mode tabs .once (goal 1x)", exportBytes, exportBytes, expOurs, expLite);
    rates("INTO OUTFILE beside MariaDB SELECT ... INTO OUTFILE (goal 1x)", exportBytes, exportBytes, expOurs, expMaria);

    sqlite3_close(db);
    // The server is a process of its own and would outlive main if it were not stopped here.
    ovbench::MariaDown();
    ovql_close(h);
    ovrin::t_Exit();
    return 0;
}
