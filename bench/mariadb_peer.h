// The MariaDB peer of the benchmarks: a connection from the command line's HOST PORT USER
// DATABASE, the password from BENCH_MARIADB_PASSWORD so it stays out of the process list. A
// HOST beginning with '/' is the server's Unix socket (PORT is then ignored), which is the fair
// peer for a client that itself talks over a Unix socket.
#pragma once

#ifdef OV_BENCH_MARIADB
#include <mysql.h>

#include <cstdio>
#include <cstdlib>

namespace ovbench {

inline MYSQL* MariaDbConnect(char** args) {
    MYSQL* db = mysql_init(nullptr);
    if (!db) return nullptr;
    char const* password = std::getenv("BENCH_MARIADB_PASSWORD");
    bool socket = args[0][0] == '/';
    if (!mysql_real_connect(db, socket ? nullptr : args[0], args[2], password ? password : "", args[3],
                            socket ? 0 : unsigned(std::atoi(args[1])), socket ? args[0] : nullptr, 0)) {
        std::fprintf(stderr, "mariadb: %s\n", mysql_error(db));
        mysql_close(db);
        return nullptr;
    }
    return db;
}

}  // namespace ovbench
#endif
