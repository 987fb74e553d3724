// Record throughput of served keyed files: exact reads by key and a sequential scan through
// storehub (the stand-in peer, serving with the local drivers), beside the same work done by the
// local keyed driver in the process itself and, with --mariadb HOST PORT USER DATABASE (see
// bench/mariadb_peer.h), the same rows as a MariaDB table read by point SELECTs on its primary key
// and one ordered SELECT. Rounds are interleaved; every record read is checked.
// Run it inside scripts/sandbox (storehub binds its address in the sandbox's own network
// namespace; the MariaDB server must then be started inside the same sandbox), e.g.
//   scripts/sandbox build/dev/bin/bench_remote /tmp [--mariadb /tmp/db/mysqld.sock 0 root test]
#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/drivers/remote.h"
#include "core/drivers/tisam.h"
#include "core/filemngr.h"
#include "bench/mariadb_peer.h"
#include "bench/rounds.h"

using namespace ovrin;

namespace {

constexpr int kRecords = 100000;
constexpr int kKeyLen = 10;
constexpr int kDataLen = 50;
constexpr int kRounds = 3;

void SetKey(OVFILE& f, int n) { std::snprintf(reinterpret_cast<char*>(f.pBuffer), kKeyLen + 1, "K%09d", n); }

bool Check(OVFILE& f, int n) {
    char want[kDataLen] = {};
    std::snprintf(want, sizeof want, "record %d", n);
    return std::memcmp(f.pData, want, std::strlen(want) + 1) == 0;
}

OVFILE& OpenChannel(CFileManager* fm, int ch, int kind, std::string const& name, CBString const& path) {
    CFileInfo info;
    if (fm->pCIsam->Info(info, path) != 0) std::exit(3);
    info.sLinuxName = path;
    info.sName = name.c_str();
    info.bExists = true;
    info.iDriver = kind;
    OVFILE& f = fm->vFiles[size_t(ch)];
    f.Reset();
    f.iAccess = ACC_READ;
    if (fm->Driver(kind)->Open(&f, info) != 1) std::exit(4);
    return f;
}

// Exact reads of random keys; seconds.
double Lookups(CStorage* d, OVFILE& f, std::vector<int> const& keys) {
    auto t0 = ovbench::Clock::now();
    for (int n : keys) {
        SetKey(f, n);
        if (!d->ReadKey(&f) || f.iStatus != 0 || !Check(f, n)) {
            std::fprintf(stderr, "bench_remote: key %d read wrongly\n", n);
            std::exit(5);
        }
    }
    return ovbench::Since(t0);
}

// A scan from the first record to the end; seconds.
double Scan(CStorage* d, OVFILE& f) {
    auto t0 = ovbench::Clock::now();
    int n = 0;
    d->ReadTop(&f);
    while (f.iStatus == 0) {
        ++n;
        if (!Check(f, n)) {
            std::fprintf(stderr, "bench_remote: record %d of the scan is wrong\n", n);
            std::exit(6);
        }
        d->ReadNext(&f);
    }
    if (n != kRecords) {
        std::fprintf(stderr, "bench_remote: the scan met %d records\n", n);
        std::exit(7);
    }
    return ovbench::Since(t0);
}

#ifdef OV_BENCH_MARIADB
void Sql(MYSQL* db, std::string const& q) {
    if (mysql_query(db, q.c_str()) != 0) {
        std::fprintf(stderr, "bench_remote: %s: %s\n", q.c_str(), mysql_error(db));
        std::exit(8);
    }
}

// The keyed file's rows, in one table with the key as its primary key.
void SqlFill(MYSQL* db) {
    Sql(db, "DROP TABLE IF EXISTS bench_remote");
    Sql(db, "CREATE TABLE bench_remote (k CHAR(10) NOT NULL PRIMARY KEY, d VARCHAR(50) NOT NULL) ENGINE=InnoDB");
    Sql(db, "START TRANSACTION");
    std::string q;
    char row[64];
    for (int n = 1; n <= kRecords; ++n) {
        std::snprintf(row, sizeof row, "%s('K%09d','record %d')", q.empty() ? "" : ",", n, n);
        if (q.empty()) q = "INSERT INTO bench_remote VALUES ";
        q += row;
        if (n % 1000 == 0 || n == kRecords) {
            Sql(db, q);
            q.clear();
        }
    }
    Sql(db, "COMMIT");
}

double SqlLookups(MYSQL* db, std::vector<int> const& keys) {
    auto t0 = ovbench::Clock::now();
    char q[80], want[kDataLen];
    for (int n : keys) {
        std::snprintf(q, sizeof q, "SELECT d FROM bench_remote WHERE k='K%09d'", n);
        std::snprintf(want, sizeof want, "record %d", n);
        Sql(db, q);
        MYSQL_RES* res = mysql_store_result(db);
        MYSQL_ROW row = res ? mysql_fetch_row(res) : nullptr;
        if (!row || !row[0] || std::strcmp(row[0], want) != 0 || mysql_fetch_row(res)) {
            std::fprintf(stderr, "bench_remote: MariaDB read key %d wrongly\n", n);
            std::exit(9);
        }
        mysql_free_result(res);
    }
    return ovbench::Since(t0);
}

// One statement streaming every row: what an SQL program would write, though it spares the
// server the round trip per record that readn makes.
double SqlScan(MYSQL* db) {
    auto t0 = ovbench::Clock::now();
    Sql(db, "SELECT k, d FROM bench_remote ORDER BY k");
    MYSQL_RES* res = mysql_use_result(db);
    int n = 0;
    // Room for any int, not just kKeyLen digits, or the compiler warns of truncation.
    char key[16], want[kDataLen];
    while (MYSQL_ROW row = res ? mysql_fetch_row(res) : nullptr) {
        ++n;
        std::snprintf(key, sizeof key, "K%09d", n);
        std::snprintf(want, sizeof want, "record %d", n);
        if (!row[0] || !row[1] || std::strcmp(row[0], key) != 0 || std::strcmp(row[1], want) != 0) {
            std::fprintf(stderr, "bench_remote: row %d of the MariaDB scan is wrong\n", n);
            std::exit(10);
        }
    }
    if (!res || mysql_errno(db) != 0 || n != kRecords) {
        std::fprintf(stderr, "bench_remote: the MariaDB scan met %d rows: %s\n", n, mysql_error(db));
        std::exit(11);
    }
    mysql_free_result(res);
    return ovbench::Since(t0);
}
#endif

// Served is ours; each peer's ratio is its time over ours, per round (interleaved).
void Ratio(char const* peerName, std::vector<double> const& ours, std::vector<double> const& peer) {
    std::vector<double> r;
    for (size_t i = 0; i < ours.size(); ++i) r.push_back(peer[i] / ours[i]);
    std::printf("  ratio = %s time / served time: min %.3f median %.3f", peerName, ovbench::Min(r),
                ovbench::Median(r));
}

void Line(char const* what, std::vector<double> const& ours, std::vector<double> const& local,
          std::vector<double> const& maria) {
    std::printf("%-13s served %8.0f rec/s  local %8.0f rec/s", what, kRecords / ovbench::Median(ours),
                kRecords / ovbench::Median(local));
    if (!maria.empty()) std::printf("  MariaDB %8.0f rec/s", kRecords / ovbench::Median(maria));
    std::printf("\n");
    Ratio("local", ours, local);
    if (!maria.empty()) Ratio("MariaDB", ours, maria);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 7 && std::strcmp(argv[2], "--mariadb") == 0)) {
        std::fprintf(stderr, "usage: bench_remote DIRECTORY [--mariadb HOST PORT USER DATABASE]\n");
        return 1;
    }
    std::string dir = argv[1];
#ifdef OV_BENCH_MARIADB
    MYSQL* maria = nullptr;
    if (argc == 7) {
        maria = ovbench::MariaDbConnect(argv + 3);
        if (!maria) return 2;
        SqlFill(maria);
    }
#else
    if (argc == 7) {
        std::fprintf(stderr, "bench_remote: built without libmariadb\n");
        return 1;
    }
#endif
    char self[PATH_MAX] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 2;
    std::string peerBin(self);
    peerBin = peerBin.substr(0, peerBin.rfind('/')) + "/peer_storehub";
    std::string log = dir + "/bench_remote.log";
    int p[2];
    if (::pipe(p) != 0) return 2;
    pid_t peer = ::fork();
    if (peer == 0) {
        ::dup2(p[1], 1);
        ::execl(peerBin.c_str(), peerBin.c_str(), "/dev/null", nullptr);
        ::_exit(127);
    }
    ::close(p[1]);
    char ready[8] = {};
    if (::read(p[0], ready, sizeof ready - 1) <= 0) return 2;
    (void)log;

    if (::chdir(dir.c_str()) != 0) return 2;
    CFileManager* fm = FileMngr = new CFileManager(true);
    CTIsam* local = fm->pTIsam;
    std::string name = dir + "/bench_remote:@";
    local->Erase(name.c_str());
    if (local->Create(name.c_str(), ORG_KEYED, kDataLen, kKeyLen) != 0) return 2;
    CBString path = local->File(name.c_str());
    {
        CFileInfo info;
        if (fm->pCIsam->Info(info, path) != 0) return 3;
        info.sLinuxName = path;
        OVFILE& w = fm->vFiles[1];
        w.iAccess = ACC_READWRITE;
        if (local->Open(&w, info) != 1) return 4;
        for (int n = 1; n <= kRecords; ++n) {
            SetKey(w, n);
            std::memset(w.pData, 0, kDataLen);
            std::snprintf(reinterpret_cast<char*>(w.pData), kDataLen, "record %d", n);
            local->WriteKey(&w);
        }
        local->Close(&w);
        std::free(w.pBuffer);
        w.Reset();
    }

    OVFILE& served = OpenChannel(fm, 2, DRV_RISAM, name, path);
    OVFILE& own = OpenChannel(fm, 3, DRV_TISAM, name, path);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(1, kRecords);
    std::vector<int> keys(kRecords);
    for (int& k : keys) k = pick(rng);

    std::vector<double> sk, lk, mk, ss, ls, ms;
    for (int r = 0; r < kRounds; ++r) {
        sk.push_back(Lookups(fm->pRIsam, served, keys));
        lk.push_back(Lookups(local, own, keys));
#ifdef OV_BENCH_MARIADB
        if (maria) mk.push_back(SqlLookups(maria, keys));
#endif
        ss.push_back(Scan(fm->pRIsam, served));
        ls.push_back(Scan(local, own));
#ifdef OV_BENCH_MARIADB
        if (maria) ms.push_back(SqlScan(maria));
#endif
    }
    std::printf("%d records, key %d, data %d, %d rounds\n", kRecords, kKeyLen, kDataLen, kRounds);
    Line("readk by key", sk, lk, mk);
    Line("readn scan", ss, ls, ms);
#ifdef OV_BENCH_MARIADB
    if (maria) {
        Sql(maria, "DROP TABLE bench_remote");
        mysql_close(maria);
    }
#endif
    ::kill(peer, SIGTERM);
    ::waitpid(peer, nullptr, 0);
    return 0;
}
