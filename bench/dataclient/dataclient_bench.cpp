// Record round trips: DCLReadNext on a keyed channel against the data server's loopback test
// peer (dcl_recordhub_peer, from the same directory as this program), answering every read
// with the same precomputed record. With --mariadb HOST PORT USER DATABASE (password from the
// environment variable BENCH_MARIADB_PASSWORD), the same number of point SELECTs by primary key
// over loopback (or the server's socket, HOST beginning with '/') in the same run, for comparison.
//   bench_dataclient [--count N] [--mariadb HOST PORT USER DATABASE]
#include <dataclient.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "bench/mariadb_peer.h"
#include "bench/rounds.h"
#include "peer.h"

namespace {

void Report(char const* what, int ops, double s) {
    std::printf("%-40s %9d ops %8.3f s %10.0f ops/s\n", what, ops, s, ops / s);
}

int DataClientReads(int count) {
    std::string dir = "/tmp/dclbench" + std::to_string(getpid());
    std::string script = dir + "/script", portFile = dir + "/port";
    if (mkdir(dir.c_str(), 0700) != 0) return 1;
    {
        // Key of 10 bytes, then a short, a text of 40 and a real: a typical small record.
        std::ofstream s(script);
        s << "set open 10 100\n"
          << "repeat M E00\\x04\\x0aKEY0000001\\x01\\x07\\x00\\x04\\x28" << std::string(40, 'r')
          << "\\x06\\x00\\x00\\x00\\x00\\x00\\x00\\xf0\\x3f\\x00\n";
    }
    int rc = 0;
    {
        dclbench::Peer peer(script, portFile);
        DataClient* dc = DCLNewClient(0);
        if (DCLConnect(dc, "127.0.0.1", "BENCH", "", peer.port(), "") == 0) {
            std::fprintf(stderr, "connect: %s\n", DCLErrorMessage(dc));
            rc = 1;
        } else {
            short ch = DCLOpen(dc, "bench", "");
            auto t0 = ovbench::Clock::now();
            for (int i = 0; i < count && rc == 0; ++i)
                if (!DCLReadNext(dc, ch) || DCLGetInt(dc, ch, 1) != 7) rc = 1;
            if (rc == 0) Report("data client DCLReadNext", count, ovbench::Since(t0));
            else std::fprintf(stderr, "read: %s\n", DCLErrorMessage(dc));
            DCLDisconnect(dc);
        }
        DCLDeleteClient(dc);
    }
    unlink(script.c_str());
    rmdir(dir.c_str());
    return rc;
}

#ifdef OV_BENCH_MARIADB
int MariaDbSelects(int count, char** args) {
    MYSQL* db = ovbench::MariaDbConnect(args);
    if (!db) return 1;
    mysql_query(db, "DROP TABLE IF EXISTS bench_kv");
    mysql_query(db, "CREATE TABLE bench_kv (id INT PRIMARY KEY, s SMALLINT, t VARCHAR(40), r DOUBLE)");
    for (int i = 1; i <= 1000; ++i) {
        std::string q = "INSERT INTO bench_kv VALUES (" + std::to_string(i) + ",7,'" + std::string(40, 'r') + "',1)";
        mysql_query(db, q.c_str());
    }
    int rc = 0;
    auto t0 = ovbench::Clock::now();
    for (int i = 0; i < count && rc == 0; ++i) {
        std::string q = "SELECT s, t, r FROM bench_kv WHERE id=" + std::to_string(1 + i % 1000);
        if (mysql_query(db, q.c_str()) != 0) {
            rc = 1;
            break;
        }
        MYSQL_RES* res = mysql_store_result(db);
        MYSQL_ROW row = res ? mysql_fetch_row(res) : nullptr;
        if (!row || std::strcmp(row[0], "7") != 0) rc = 1;
        if (res) mysql_free_result(res);
    }
    if (rc == 0) Report("MariaDB point SELECT by primary key", count, ovbench::Since(t0));
    else std::fprintf(stderr, "mariadb: %s\n", mysql_error(db));
    mysql_query(db, "DROP TABLE bench_kv");
    mysql_close(db);
    return rc;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    int count = 100000;
    char** maria = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc) count = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--mariadb") == 0 && i + 4 < argc) {
            maria = argv + i + 1;
            i += 4;
        }
    }
    int rc = DataClientReads(count);
#ifdef OV_BENCH_MARIADB
    if (maria) rc |= MariaDbSelects(count, maria);
#else
    if (maria) std::fprintf(stderr, "built without libmariadb\n");
#endif
    return rc;
}
