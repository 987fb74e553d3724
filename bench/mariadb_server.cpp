/*
 * Keeps one private server, one client connection and the program's name in file-wide state, and
 * runs a benchmark's statements over them. MariaStart must come first, because the other calls use
 * the connection it opens. A failed step goes through Fail, which closes the connection, stops the
 * server and exits with status 1.
 */
#include "bench/mariadb_server.h"

#include <cstdio>
#include <cstdlib>

#include "bench/mariadb_peer.h"
#include "core/tests/mariadb_server.h"

namespace ovbench {

namespace {

ovtest::MariaDbServer g_server;
MYSQL* g_db = nullptr;
std::string g_program;

[[noreturn]] void Fail(std::string const& what) {
    std::fprintf(stderr, "%s: MariaDB: %s\n", g_program.c_str(), what.c_str());
    if (g_db) mysql_close(g_db);
    g_server.Stop();
    std::exit(1);
}

}  // namespace

void MariaStart(char const* program, std::string const& dir, char const* database) {
    g_program = program;
    g_server.sDir = dir;
    if (!g_server.Start()) Fail(g_server.sError);
    std::string e = g_server.Run({std::string("CREATE DATABASE ") + database});
    if (!e.empty()) Fail(e);
    std::string sock = g_server.Socket(), db = database;
    char port[] = "0", user[] = "root";
    char* args[] = {sock.data(), port, user, db.data()};
    g_db = MariaDbConnect(args);
    if (!g_db) Fail("no connection");
}

void MariaRun(std::string const& sql) {
    if (mysql_query(g_db, sql.c_str()) != 0) Fail(mysql_error(g_db));
}

void MariaQuery(std::string const& sql, std::function<void(char**, unsigned long*)> const& each) {
    MariaRun(sql);
    // Rows stream from the server, so the callback must not run another statement on this
    // connection before the loop ends.
    MYSQL_RES* res = mysql_use_result(g_db);
    if (!res) Fail(mysql_error(g_db));
    while (MYSQL_ROW row = mysql_fetch_row(res)) each(row, mysql_fetch_lengths(res));
    mysql_free_result(res);
}

void MariaStop() {
    if (g_db) mysql_close(g_db);
    // Cleared so that a second stop does not close the connection twice.
    g_db = nullptr;
    g_server.Stop();
}

}  // namespace ovbench
