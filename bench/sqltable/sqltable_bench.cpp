// SQL keyed tables through the channel API against the MariaDB client's own loops on the same
// table, over the same TCP connection settings (READ COMMITTED, autocommit off): a read-only scan
// (ours: one stored SELECT taken row by row; peer: the same), a writing scan (ours: one row
// locked per read; peer: SELECT ... FOR UPDATE LIMIT 1 and a commit per row, so both give each
// lock up before the next), and random reads by key (peer: point SELECTs). Also the open time by
// table size, since the probe counts the rows. The program starts its own private server.
//
//   scripts/sandbox --keep $PWD/build/release build/release/bin/bench_sqltable [rows] [rounds]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/scr.h"
#include "bench/mariadb_peer.h"
#include "bench/rounds.h"
#include "core/channel.h"
#include "core/drivers/sql.h"
#include "core/fileops.h"
#include "core/filemngr.h"
#include "core/init.h"
#include "core/keyed.h"
#include "core/tests/mariadb_server.h"
#include "tests/support/sandbox.h"

using namespace ovrin;

namespace {

// One more than the nine characters KeyOf writes, so a key never fills the whole width.
constexpr int kKeyLen = 10;
constexpr int kRecLen = 100;
// Goes both into the key file and into StoredPassword, so the stored password and the key file
// belong together.
const std::string kKey = "0123456789abcdefghijklmnopqrstuvWXYZ0123456789abcdefghijklmnopqr";
const char kPassword[] = "Bench5pw";

[[noreturn]] void Die(std::string const& why) {
    std::fprintf(stderr, "bench_sqltable: %s\n", why.c_str());
    std::exit(1);
}

// The zero padding makes byte order equal to number order, which the scans rely on when they
// expect row n at step n: 9 gives k00000009 and 10 gives k00000010, while k10 would sort before
// k9. This holds up to 99999999.
std::string KeyOf(int i) {
    char k[16];
    std::snprintf(k, sizeof k, "k%08d", i);
    return k;
}

// Each row's letters start 7 places after those of the row before: row 3 starts at 21, so it reads
// v, w, x, y, z, a and so on. Rows 26 apart have the same record, so the scans compare the key as
// well. The bytes are letters only and can stand in an SQL string without escaping.
std::string RecordOf(int i) {
    std::string r(kRecLen, '\0');
    for (int b = 0; b < kRecLen; ++b) r[size_t(b)] = char('a' + (i * 7 + b) % 26);
    return r;
}

// Undoes KeyOf by skipping the k: k00000042 gives 42. The key must end in a zero byte.
int IndexOf(char const* key) { return std::atoi(key + 1); }

// A result set has to be taken and freed before the connection accepts its next statement; for
// statements without one, mysql_store_result gives null. The error text keeps only the first 60
// characters because the inserts are very long.
void Must(MYSQL* db, std::string const& sql) {
    if (mysql_query(db, sql.c_str()) != 0) Die(sql.substr(0, 60) + ": " + mysql_error(db));
    if (MYSQL_RES* r = mysql_store_result(db)) mysql_free_result(r);
}

// A binary keyed table of the given rows, filled by the peer in large inserts.
std::string MakeTable(MYSQL* db, char const* name, int rows) {
    // The table is created through the channel API, so both sides work on the system's own layout;
    // t_FInfo then tells the name it has in the database, which the peer needs for its statements.
    if (t_Create(name, ORG_SQLKEYED, kRecLen, kKeyLen) != 0) Die(std::string("create ") + name);
    CFileInfo info;
    if (t_FInfo(info, name) != 0) Die(std::string("probe ") + name);
    std::string table = "`" + std::string(info.sTable.c_str()) + "`";
    // The inner loop advances i, so this one has no step of its own: 2500 rows go out as inserts
    // of 1000, 1000 and 500.
    for (int i = 0; i < rows;) {
        std::string sql = "INSERT INTO " + table + " VALUES ";
        for (int n = 0; n < 1000 && i < rows; ++n, ++i) sql += (n ? ",('" : "('") + KeyOf(i) + "','" + RecordOf(i) + "')";
        Must(db, sql);
    }
    // The peer runs with autocommit off, so without this the system's own connection would not see
    // the rows.
    Must(db, "COMMIT");
    return table;
}

void Check(bool ok, char const* what) {
    if (!ok) Die(std::string("wrong result in ") + what);
}

// One line of the report, with one time per round for each side. The ratios are peer time over our
// time: 0.5 s for ours and 1.0 s for the peer print as 2.00.
struct Line {
    char const* name;
    std::vector<double> ours{}, peer{};
    explicit Line(char const* n) : name(n) {}
    void Print(int rows) const {
        double o = ovbench::Median(ours), p = ovbench::Median(peer);
        std::printf("%-28s ours %8.3f s (%8.0f rows/s)  peer %8.3f s (%8.0f rows/s)  ratio min %.2f median %.2f\n", name,
                    o, rows / o, p, rows / p, ovbench::Min(peer) / ovbench::Min(ours), p / o);
    }
};

}  // namespace

int main(int argc, char** argv) {
    ovtest::RequireSandbox();
    int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    int writeRows = rows;

    ovtest::MariaDbServer server;
    server.sDir = "/tmp/ovbenchdb";
    if (!server.Start()) Die(server.sError);
    // An anonymous user for localhost would match a local login before ovuser1 at any host does.
    // The grant table is changed directly here, so the server must be told to reload it.
    std::string e = server.Run({"DELETE FROM mysql.global_priv WHERE User = ''", "FLUSH PRIVILEGES",
                                "CREATE DATABASE ovuser1",
                                std::string("CREATE USER 'ovuser1'@'%' IDENTIFIED BY '") + kPassword + "'",
                                "GRANT ALL ON ovuser1.* TO 'ovuser1'@'%'"});
    if (!e.empty()) Die(e);
    ovtest::WriteAccountFile("[system]\nb_uid = 1\n[ovuser1]\nb_uid = 101\n");
    ovtest::MakeDirs("/home/ovuser1/disks/s");
    ovtest::WriteFile("/tmp/sqlkey", kKey + "\n", 0600);
    ::setenv("b_sqlkeyfile", "/tmp/sqlkey", 1);
    ::setenv("b_account", "ovuser1", 1);
    ::setenv("b_sqlbase", ("mariadb:127.0.0.1:" + std::to_string(server.iPort)).c_str(), 1);
    std::string stored = ovtest::StoredPassword(kPassword, kKey);
    ::setenv("b_sqlpass", stored.c_str(), 1);
    char a0[] = "bench_sqltable";
    char* args[] = {a0, nullptr};
    // The account file, the key file and the b_ variables are all in place before this call.
    t_Init(1, args, 1, false);
    // chdir does not change PWD, so it is set by hand to the same directory.
    if (::chdir("/home/ovuser1/disks/s") != 0) Die("chdir");
    ::setenv("PWD", "/home/ovuser1/disks/s", 1);
    if (!FileMngr->pSql->iFlavour) Die("no SQL connection");

    ::setenv("BENCH_MARIADB_PASSWORD", kPassword, 1);
    std::string port = std::to_string(server.iPort);
    char host[] = "127.0.0.1", user[] = "ovuser1", db[] = "ovuser1";
    char* peerArgs[] = {host, port.data(), user, db};
    MYSQL* peer = ovbench::MariaDbConnect(peerArgs);
    if (!peer) Die("peer connection");
    // The peer's session as the system sets up its own.
    Must(peer, "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED");
    // With autocommit off, the lock of a SELECT ... FOR UPDATE lasts until mysql_commit.
    mysql_autocommit(peer, 0);

    std::string table = MakeTable(peer, "BENCH.TAB", rows);
    std::vector<int> order(static_cast<size_t>(rows), 0);
    // The fixed seed gives the same keys in every run with the same row count. Some rows may come
    // up twice and others not at all.
    std::mt19937 rng(42);
    for (auto& v : order) v = int(rng() % unsigned(rows));

    Line scan("read-only scan"), wscan("writing scan"), point("random ReadKey");
    for (int round = 0; round < rounds; ++round) {
        // Read-only scan.
        scan.ours.push_back(ovbench::Seconds([&] {
            // Open and close are inside the timed part, so our figures include the open's probe.
            if (t_Open(1, "BENCH.TAB", DEV_DISK, ORG_KEYED, ACC_READ, 0) != 1) Die("open");
            OVFILE* f = &FileMngr->vFiles[1];
            // The extra byte leaves room for the zero that IndexOf needs.
            char key[kKeyLen + 1] = {}, rec[kRecLen] = {};
            int n = 0;
            // Any other result ends the loop, an error as well as the end of the table; the count
            // check below tells them apart.
            while (readn(f, key, rec) == kRecLen) {
                Check(IndexOf(key) == n && std::memcmp(rec, RecordOf(n).data(), kRecLen) == 0, "our scan");
                ++n;
            }
            Check(n == rows, "our scan count");
            t_Close(1);
        }));
        scan.peer.push_back(ovbench::Seconds([&] {
            Must(peer, "SELECT 1");  // the open's probe stands for nothing here
            if (mysql_query(peer, ("SELECT * FROM " + table + " WHERE `Key` > '' ORDER BY `Key`").c_str()) != 0)
                Die(mysql_error(peer));
            // Brings the whole result into the client's memory, so the loop below does no more
            // network reads.
            MYSQL_RES* r = mysql_store_result(peer);
            int n = 0;
            while (MYSQL_ROW row = mysql_fetch_row(r)) {
                unsigned long* len = mysql_fetch_lengths(r);
                Check(IndexOf(row[0]) == n && len[1] == kRecLen && std::memcmp(row[1], RecordOf(n).data(), kRecLen) == 0,
                      "peer scan");
                ++n;
            }
            mysql_free_result(r);
            Check(n == rows, "peer scan count");
        }));

        // Writing scan over the first writeRows rows.
        wscan.ours.push_back(ovbench::Seconds([&] {
            if (t_Open(1, "BENCH.TAB", DEV_DISK, ORG_KEYED, ACC_READWRITE, 0) != 1) Die("open");
            OVFILE* f = &FileMngr->vFiles[1];
            char key[kKeyLen + 1] = {}, rec[kRecLen] = {};
            // Counts rows instead of reading to the end, as the peer's loop does.
            for (int n = 0; n < writeRows; ++n) {
                Check(readn(f, key, rec) == kRecLen, "our writing scan");
                Check(IndexOf(key) == n && std::memcmp(rec, RecordOf(n).data(), kRecLen) == 0, "our writing scan");
            }
            t_Close(1);
        }));
        wscan.peer.push_back(ovbench::Seconds([&] {
            // Empty at first, so the first SELECT finds the lowest key; after that each one starts
            // past the key just read.
            std::string cur;
            for (int n = 0; n < writeRows; ++n) {
                std::string sql = "SELECT * FROM " + table + " WHERE `Key` > '" + cur +
                                  "' ORDER BY `Key` LIMIT 1 FOR UPDATE";
                if (mysql_query(peer, sql.c_str()) != 0) Die(mysql_error(peer));
                MYSQL_RES* r = mysql_store_result(peer);
                MYSQL_ROW row = mysql_fetch_row(r);
                Check(row && IndexOf(row[0]) == n && std::memcmp(row[1], RecordOf(n).data(), kRecLen) == 0,
                      "peer writing scan");
                // Copied before the result is freed, because row points into it.
                cur = row[0];
                mysql_free_result(r);
                if (mysql_commit(peer) != 0) Die(mysql_error(peer));
            }
        }));

        // Random reads by key.
        point.ours.push_back(ovbench::Seconds([&] {
            if (t_Open(1, "BENCH.TAB", DEV_DISK, ORG_KEYED, ACC_READ, 0) != 1) Die("open");
            OVFILE* f = &FileMngr->vFiles[1];
            char key[kKeyLen + 1] = {}, rec[kRecLen] = {};
            for (int i : order) {
                std::string k = KeyOf(i);
                // Clears the full width, so no byte of the previous key stays behind the nine
                // characters copied in.
                std::memset(key, 0, sizeof key);
                std::memcpy(key, k.data(), k.size());
                Check(readk(f, key, rec) == kRecLen && std::memcmp(rec, RecordOf(i).data(), kRecLen) == 0, "our ReadKey");
            }
            t_Close(1);
        }));
        point.peer.push_back(ovbench::Seconds([&] {
            for (int i : order) {
                std::string sql = "SELECT * FROM " + table + " WHERE `Key` = '" + KeyOf(i) + "' LIMIT 1";
                if (mysql_query(peer, sql.c_str()) != 0) Die(mysql_error(peer));
                MYSQL_RES* r = mysql_store_result(peer);
                MYSQL_ROW row = mysql_fetch_row(r);
                Check(row && IndexOf(row[0]) == i && std::memcmp(row[1], RecordOf(i).data(), kRecLen) == 0,
                      "peer point SELECT");
                mysql_free_result(r);
            }
            // Plain SELECTs lock no rows, so one commit at the end is enough to close the
            // transaction.
            mysql_commit(peer);
        }));
    }
    std::printf("%d rows of %d bytes (keys of %d), %d rounds; writing scan over %d rows\n", rows, kRecLen, kKeyLen,
                rounds, writeRows);
    scan.Print(rows);
    wscan.Print(writeRows);
    point.Print(rows);

    // The open time by table size: the probe counts the rows.
    for (int size : {1000, 10000, 100000}) {
        // The sizes rise, so the first one too large ends the loop: with 20000 rows only 1000 and
        // 10000 are timed.
        if (size > rows) break;
        std::string name = "OPEN" + std::to_string(size) + ".TAB";
        MakeTable(peer, name.c_str(), size);
        std::vector<double> times;
        for (int i = 0; i < 5; ++i)
            times.push_back(ovbench::Seconds([&] {
                if (t_Open(1, name.c_str(), DEV_DISK, ORG_KEYED, ACC_READ, 0) != 1) Die("open");
                t_Close(1);
            }));
        std::printf("open and close, %6d rows: min %.4f s median %.4f s\n", size, ovbench::Min(times),
                    ovbench::Median(times));
    }
    // Both users of the server finish before it is stopped.
    mysql_close(peer);
    t_Exit();
    server.Stop();
    return 0;
}
