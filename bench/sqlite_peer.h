// SQLite as the query engine's benchmarks drive it: a statement run to its end, and the first
// column of a statement's first row as a whole number; MariaDB's the same where it is built. A
// failing statement ends the program with its message.
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef OV_BENCH_MARIADB
#include "bench/mariadb_server.h"
#endif

namespace ovbench {

inline void LiteRun(sqlite3* db, std::string const& sql, char const* program) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return;
    std::fprintf(stderr, "%s: SQLite: %s: %s\n", program, sql.substr(0, 80).c_str(), error ? error : "");
    std::exit(1);
}

inline long LiteNumber(sqlite3* db, std::string const& sql, char const* program) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s: SQLite: %s\n", program, sql.c_str());
        std::exit(1);
    }
    long v = sqlite3_step(st) == SQLITE_ROW ? long(sqlite3_column_int64(st, 0)) : 0;
    sqlite3_finalize(st);
    return v;
}

#ifdef OV_BENCH_MARIADB
inline long MariaNumber(std::string const& sql) {
    long v = 0;
    MariaQuery(sql, [&](char** row, unsigned long*) { v = row[0] ? std::atol(row[0]) : 0; });
    return v;
}
#endif

}  // namespace ovbench
