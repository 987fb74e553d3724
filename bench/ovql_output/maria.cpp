// The MariaDB peer of the output benchmark: a private server of its own under /tmp holding the
// same rows, read through mysql_store_result and written to a file by the server.
#include <mysql.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/ovql_output/rows.h"
#include "core/tests/mariadb_server.h"

namespace ovbench {

namespace {

// Both are shared by the functions below: MariaUp sets them, the queries in between use the one
// open connection, and MariaDown releases them.
ovtest::MariaDbServer gServer;
MYSQL* gDb = nullptr;

// The text in what is a copy, so a message taken from mysql_error stays readable after the
// connection closes. The server is stopped before exit, which would otherwise leave it running.
[[noreturn]] void Fail(std::string const& what) {
    std::fprintf(stderr, "bench_ovql_output: MariaDB: %s\n", what.c_str());
    if (gDb) mysql_close(gDb);
    gServer.Stop();
    std::exit(1);
}

// The error message keeps the first 80 characters of the statement, since an INSERT of 1000 rows
// is far too long to print.
void Run(std::string const& sql) {
    if (mysql_query(gDb, sql.c_str()) != 0) Fail(sql.substr(0, 80) + ": " + mysql_error(gDb));
}

}  // namespace

void MariaUp(char const* program, std::string const& dir) {
    gServer.sDir = dir;
    if (!gServer.Start()) Fail(gServer.sError);
    std::string e = gServer.Run({"CREATE DATABASE bout"});
    if (!e.empty()) Fail(e);
    gDb = mysql_init(nullptr);
    if (!mysql_real_connect(gDb, nullptr, "root", nullptr, "bout", 0, gServer.Socket().c_str(), 0))
        Fail(mysql_error(gDb));
    Run("CREATE TABLE t (k INT PRIMARY KEY, a INT, b DECIMAL(10,2), c VARCHAR(20), d DATE, e CHAR(10)) "
        "ENGINE=InnoDB");
    std::string text[6];
    // The inner loop moves k on, so this one has no step of its own: with 100 000 rows it sends
    // 100 statements of 1000 rows.
    for (int k = 0; k < kOutputRows;) {
        std::string sql = "INSERT INTO t VALUES ";
        for (int n = 0; n < 1000 && k < kOutputRows; ++n, ++k) {
            RowTexts(k, text);
            // The first three texts go in bare as numbers and the last three in single quotes.
            // Nothing is escaped, so RowTexts must give texts without quotes or backslashes.
            sql += (n ? ",(" : "(") + text[0] + "," + text[1] + "," + text[2] + ",'" + text[3] + "','" + text[4] +
                   "','" + text[5] + "')";
        }
        Run(sql);
    }
}

long MariaStoreFetch(std::string const& sql, Check& check) {
    Run(sql);
    // The whole result is brought into client memory here, so the fetch loop below does not wait
    // for the server.
    MYSQL_RES* res = mysql_store_result(gDb);
    if (!res) Fail(mysql_error(gDb));
    unsigned n = mysql_num_fields(res);
    long rows = 0;
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
        unsigned long* lengths = mysql_fetch_lengths(res);
        // A NULL cell comes as a null pointer with length 0 and enters the check as an empty text.
        for (unsigned i = 0; i < n; ++i) check.Add(row[i] ? row[i] : "", lengths[i]);
        ++rows;
    }
    mysql_free_result(res);
    return rows;
}

void MariaOutfile(std::string const& sql) { Run(sql); }

std::string MariaSocket() { return gServer.Socket(); }

// The benchmark's own Fail comes here too, even before MariaUp has run, so gDb may be null.
// Clearing it keeps a second call from closing the same handle twice.
void MariaDown() {
    if (gDb) mysql_close(gDb);
    gDb = nullptr;
    gServer.Stop();
}

}  // namespace ovbench
