// SELECT statements from text to a finished statement, beside SQLite: ovql_query of SELECTs with
// expressions and an aggregate, a LEFT JOIN, four WHERE comparisons, ORDER BY and LIMIT over
// empty tables (parsed, optimised and run: the tables are opened, found empty and closed),
// against sqlite3_prepare_v2 and sqlite3_finalize of the same statements over the same schema
// on a :memory: database. Every statement of ours must succeed with no row and every one of
// SQLite's must prepare. It makes an account of its own under /home; run it inside the sandbox:
//   scripts/sandbox --keep $PWD/build/rel build/rel/bin/bench_ovql_select_parse [statements] [rounds]
// (fewer statements and rounds than the default 20 000 and 5 for a profiler).
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/ovql_bench.h"
#include "core/init.h"
#include "core/stdio.h"
#include "ovql/engine.h"

namespace {

[[noreturn]] void Fail(std::string const& what) {
    std::fprintf(stderr, "bench_ovql_select_parse: %s\n", what.c_str());
    std::exit(1);
}

// The i-th statement: the same shape with other constants, so no side can reuse a text.
std::string Statement(int i) {
    std::string n = std::to_string(i % 977);
    return "SELECT t.a + t.b * 2 AS x, SUM(t.b), t.c FROM t LEFT JOIN u ON (t.k = u.k) WHERE t.a > " + n +
           " AND t.b < 100 AND t.c <> 'v" + n + "' AND u.w >= 5 ORDER BY t.a DESC LIMIT 10;";
}

}  // namespace

int main(int argc, char** argv) {
    int const kStatements = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
    int const kRounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    OVQL* h = ovbench::OpenDatabase("bench_ovql_select_parse", "bparse",
                               "base bparse select parse benchmark\n"
                               "table\tt\tttab\n"
                               "key\tk\t\t\t\tINTEGER(8)\tNOT NULL\tNULL\tk\n"
                               "data\ta\t\t\t\tINTEGER(8)\tNULL\tNULL\ta\n"
                               "data\tb\t\t\t\tINTEGER(8)\tNULL\tNULL\tb\n"
                               "data\tc\t\t\t\tVARCHAR(20)\tNULL\tNULL\tc\n"
                               "\n"
                               "table\tu\tutab\n"
                               "key\tk\t\t\t\tINTEGER(8)\tNOT NULL\tNULL\tk\n"
                               "data\tw\t\t\t\tINTEGER(8)\tNULL\tNULL\tw\n");
    if (!h) Fail("cannot open the database");
    for (char const* file : {"ttab", "utab"}) {
        ovrin::OVFILE* f = ovrin::fcreate(file, "i+", 80, 8, 0);
        if (!f) Fail(std::string("cannot make ") + file);
        ovrin::fclose(f);
    }

    sqlite3* db;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) Fail("SQLite open");
    char* err = nullptr;
    if (sqlite3_exec(db,
                     "CREATE TABLE t(k INTEGER PRIMARY KEY, a INTEGER, b INTEGER, c TEXT) WITHOUT ROWID;"
                     "CREATE TABLE u(k INTEGER PRIMARY KEY, w INTEGER) WITHOUT ROWID;",
                     nullptr, nullptr, &err) != SQLITE_OK)
        Fail(err ? err : "schema");

    std::vector<std::string> statements;
    for (int i = 0; i < kStatements; ++i) statements.push_back(Statement(i));

    std::vector<double> ours, peer;
    for (int r = 0; r < kRounds; ++r) {
        ours.push_back(ovbench::Seconds([&] {
            for (auto const& s : statements) {
                if (ovql_query(h, s.c_str()) != 0) Fail(s + ": " + ovql_error(h));
                if (ovql_affected_rows(h) != 0) Fail("rows from empty tables");
            }
        }));
        peer.push_back(ovbench::Seconds([&] {
            for (auto const& s : statements) {
                sqlite3_stmt* st = nullptr;
                // SQLite takes the statement without the delimiter's trailing ';' as the same.
                if (sqlite3_prepare_v2(db, s.c_str(), int(s.size()), &st, nullptr) != SQLITE_OK || !st)
                    Fail(s + ": " + sqlite3_errmsg(db));
                sqlite3_finalize(st);
            }
        }));
    }
    std::printf("bench_ovql_select_parse: %d SELECTs a round, %d interleaved rounds, load average %.1f\n",
                kStatements, kRounds, ovbench::LoadAverage());
    ovbench::Report("ovql_query of a SELECT over empty tables beside sqlite3_prepare_v2 + finalize (goal 2x)",
                    "statements/s", kStatements, ours, peer);
    sqlite3_close(db);
    ovql_close(h);
    ovrin::t_Exit();
    return 0;
}
