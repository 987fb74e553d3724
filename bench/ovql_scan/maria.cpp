/*
 * Runs the MariaDB side of a benchmark: it loads one table on a private server and streams query
 * results to a caller's function. MariaStart has to come first, since it starts the server and
 * opens the single connection that MariaQuery and MariaStop share. A failed start, connection or
 * statement stops the server and ends the program with status 1.
 */
#include "bench/ovql_scan/maria.h"

#include <cstdio>
#include <cstdlib>

#include "bench/mariadb_peer.h"
#include "core/tests/mariadb_server.h"

namespace scanbench {

namespace {

ovtest::MariaDbServer g_server;
MYSQL* g_db = nullptr;

[[noreturn]] void Fail(std::string const& what) {
    std::fprintf(stderr, "bench_ovql_scan: MariaDB: %s\n", what.c_str());
    g_server.Stop();
    std::exit(1);
}

void Must(char const* sql) {
    if (mysql_query(g_db, sql) != 0) Fail(mysql_error(g_db));
}

}  // namespace

void MariaStart(int rows, std::function<std::string(int)> const& values) {
    g_server.sDir = "/tmp/ovbenchscan";
    if (!g_server.Start()) Fail(g_server.sError);
    // The server's cache as large as its data: the search is timed, not the disk.
    std::string e = g_server.Run({"SET GLOBAL innodb_buffer_pool_size = 268435456", "CREATE DATABASE scanb"});
    if (!e.empty()) Fail(e);
    std::string sock = g_server.Socket();
    char port[] = "0", user[] = "root", db[] = "scanb";
    char* args[] = {sock.data(), port, user, db};
    g_db = ovbench::MariaDbConnect(args);
    if (!g_db) Fail("no connection");
    Must("CREATE TABLE t (a CHAR(6) NOT NULL, b CHAR(4) NOT NULL, n INT, price DECIMAL(10,2), parent VARCHAR(8),"
         " body VARCHAR(120), PRIMARY KEY(a, b)) ENGINE=InnoDB");
    // Only the inner loop advances i, so a statement takes up to 1000 rows and the last one what
    // is left: 2500 rows make three.
    for (int i = 0; i < rows;) {
        std::string sql = "INSERT INTO t VALUES ";
        for (int k = 0; k < 1000 && i < rows; ++k, ++i) sql += (k ? "," : "") + values(i);
        Must(sql.c_str());
    }
    Must("ALTER TABLE t ADD FULLTEXT INDEX ft(body)");
}

void MariaQuery(std::string const& sql, std::function<void(char**, unsigned long*)> const& each) {
    Must(sql.c_str());
    // Rows are streamed, not stored, so the callback must not run another statement on g_db.
    MYSQL_RES* res = mysql_use_result(g_db);
    if (!res) Fail(mysql_error(g_db));
    while (MYSQL_ROW row = mysql_fetch_row(res)) each(row, mysql_fetch_lengths(res));
    mysql_free_result(res);
}

void MariaStop() {
    if (g_db) mysql_close(g_db);
    g_db = nullptr;
    g_server.Stop();
}

}  // namespace scanbench
