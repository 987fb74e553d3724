// The writing statements' parsers and foreign-key planners, with the executor's run calls
// stubbed by this program, beside sqlite3_prepare_v2 of the same statements on a database of
// the same tables and foreign keys: a 1 000-row INSERT (values/s), REPLACE beside INSERT OR
// REPLACE, INSERT ... ON DUPLICATE KEY UPDATE beside INSERT ... ON CONFLICT DO UPDATE, UPDATE
// and DELETE with a WHERE (statements/s). It makes an account of its own under /home; run it
// inside scripts/sandbox, e.g.
//   scripts/sandbox build/rel/bench/bin/bench_ovql_write_parse
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/ovql_bench.h"
#include "core/init.h"
#include "ovql/catalog.h"
#include "ovql/engine.h"

// The run calls do nothing here: the figures are the parse and the planning. Each counts the
// rows or targets it was handed, which the rounds check.
namespace {
long gValues = 0;
long gRuns = 0;
}  // namespace

int _ovql_RunInsert(OVQL_QUERY* query) {
    gValues += query->values.count + query->update_values.count;
    ++gRuns;
    return 0;
}
int _ovql_RunUpdate(OVQL_QUERY* query) {
    gValues += query->update_values.count;
    ++gRuns;
    return 0;
}
int _ovql_RunDelete(OVQL_QUERY* query) {
    gValues += query->tables.count;
    ++gRuns;
    return 0;
}

namespace {

constexpr int kRounds = 7;
constexpr int kRows = 1000;

// customer <- orders (CASCADE / SET NULL, by the index fk_cust) <- lines (CASCADE).
char const* const kSchema =
    "base bench\n"
    "table\tcustomer\tcustomer.data\n"
    "key\tid\t\t\t\tINTEGER(8)\tNOT NULL\tNULL\tid\n"
    "data\tname\t\t\t\tVARCHAR(30)\tNULL\tNULL\tname\n"
    "data\tcity\t\t\t\tCHAR(20)\tNULL\tNULL\tcity\n"
    "data\tbalance\t\t\t\tDECIMAL(10,2)\tNULL\tNULL\tbalance\n"
    "index\tcust_city\tcust_city.index\tcity\n"
    "table\torders\torders.data\n"
    "key\tono\t\t\t\tINTEGER(8)\tNOT NULL\tNULL\tono\n"
    "data\tcust\t\t\t\tINTEGER(8)\tNULL\tNULL\tcust\n"
    "data\ttotal\t\t\t\tDECIMAL(10,2)\tNULL\tNULL\ttotal\n"
    "index\tfk_cust\tfk_cust.index\tcust\n"
    "foreign\tfk_cust\tcustomer\tcascade\tset null\tcust->id\n"
    "table\tlines\tlines.data\n"
    "key\tono\t\t\t\tINTEGER(8)\tNOT NULL\tNULL\tono\n"
    "key\tline\t\t\t\tINTEGER(4)\tNOT NULL\tNULL\tline\n"
    "data\tqty\t\t\t\tINTEGER(6)\tNULL\tNULL\tqty\n"
    "foreign\tfk_lines\torders\tcascade\tcascade\tono\n";

char const* const kSqliteSchema =
    "PRAGMA foreign_keys = ON;"
    "CREATE TABLE customer (id INTEGER PRIMARY KEY, name VARCHAR(30), city CHAR(20), balance DECIMAL(10,2));"
    "CREATE INDEX cust_city ON customer(city);"
    "CREATE TABLE orders (ono INTEGER PRIMARY KEY, cust INTEGER REFERENCES customer(id) ON DELETE CASCADE ON "
    "UPDATE SET NULL, total DECIMAL(10,2));"
    "CREATE INDEX fk_cust ON orders(cust);"
    "CREATE TABLE lines (ono INTEGER NOT NULL REFERENCES orders(ono) ON DELETE CASCADE ON UPDATE CASCADE, line "
    "INTEGER NOT NULL, qty INTEGER, PRIMARY KEY (ono, line));";

struct Case {
    char const* what;
    std::string ours;
    std::string peer;
    long values;  // what the run call counts for one statement
};

}  // namespace

int main() {
    ovbench::StartWithDatabase("bench_ovql_write_parse", "bench", kSchema);
    OVQL* h = ovql_init(nullptr);
    if (!h || ovql_select_db(h, "bench") != 0) {
        std::fprintf(stderr, "no database: %s\n", h ? ovql_error(h) : "");
        return 1;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK ||
        sqlite3_exec(db, kSqliteSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "no SQLite database\n");
        return 1;
    }

    std::string rows;
    for (int i = 0; i < kRows; ++i)
        rows += (i ? ", (" : "(") + std::to_string(i + 1) + ", 'customer " + std::to_string(i) + "', 'Lyon', " +
                std::to_string(i) + ".25)";
    Case const cases[] = {
        {"INSERT of 1 000 rows of 4 values", "INSERT INTO customer (id, name, city, balance) VALUES " + rows + ";",
         "INSERT INTO customer (id, name, city, balance) VALUES " + rows + ";", 4 * kRows},
        {"REPLACE / INSERT OR REPLACE", "REPLACE INTO orders (ono, cust, total) VALUES (17, 4, 99.5);",
         "INSERT OR REPLACE INTO orders (ono, cust, total) VALUES (17, 4, 99.5);", 3},
        {"INSERT ... ON DUPLICATE KEY UPDATE / ON CONFLICT DO UPDATE",
         "INSERT INTO orders (ono, cust, total) VALUES (17, 4, 99.5) ON DUPLICATE KEY UPDATE total = 99.5, cust = 4;",
         "INSERT INTO orders (ono, cust, total) VALUES (17, 4, 99.5) ON CONFLICT (ono) DO UPDATE SET total = 99.5, "
         "cust = 4;",
         5},
        {"UPDATE with WHERE", "UPDATE customer SET city = 'Paris', balance = 0 WHERE id = 42 AND name = 'x';",
         "UPDATE customer SET city = 'Paris', balance = 0 WHERE id = 42 AND name = 'x';", 2},
        {"DELETE with WHERE (cascades planned)", "DELETE FROM customer WHERE id >= 10 AND id < 20;",
         "DELETE FROM customer WHERE id >= 10 AND id < 20;", 3},
    };
    for (Case const& c : cases) {
        long const calls = c.values >= kRows ? 200 : 100000;
        std::vector<double> ours, peer;
        for (int r = 0; r < kRounds; ++r) {
            gValues = gRuns = 0;
            long failed = 0;
            ours.push_back(ovbench::Seconds([&] {
                for (long i = 0; i < calls; ++i) failed += ovql_query(h, c.ours.c_str()) != 0;
            }));
            if (failed || gRuns != calls || gValues != calls * c.values) {
                std::fprintf(stderr, "%s: %ld failed (%s), %ld runs, %ld values\n", c.what, failed, ovql_error(h),
                             gRuns, gValues);
                return 1;
            }
            long prepared = 0;
            peer.push_back(ovbench::Seconds([&] {
                for (long i = 0; i < calls; ++i) {
                    sqlite3_stmt* st = nullptr;
                    if (sqlite3_prepare_v2(db, c.peer.c_str(), -1, &st, nullptr) == SQLITE_OK && st) ++prepared;
                    sqlite3_finalize(st);
                }
            }));
            if (prepared != calls) {
                std::fprintf(stderr, "%s: SQLite prepared %ld of %ld: %s\n", c.what, prepared, calls, sqlite3_errmsg(db));
                return 1;
            }
        }
        char what[200];
        if (c.values >= kRows) {
            std::snprintf(what, sizeof what, "%s, %ld statements a round:", c.what, calls);
            ovbench::Report(what, "M values/s", double(calls) * double(c.values) / 1e6, ours, peer);
        } else {
            std::snprintf(what, sizeof what, "%s, %ld statements a round:", c.what, calls);
            ovbench::Report(what, "k statements/s", double(calls) / 1e3, ours, peer);
        }
    }
    sqlite3_close(db);
    ovql_close(h);
    return 0;
}
