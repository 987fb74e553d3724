// Record throughput of served keyed files: exact reads by key and a sequential scan through
// storehub (the stand-in peer, serving with the local drivers), beside the same work done by the
// local keyed driver in the process itself. Rounds are interleaved; every record read is checked.
// Run it inside scripts/sandbox (storehub binds its address in the sandbox's own network
// namespace), e.g.
//   scripts/sandbox build/dev/bin/bench_remote /tmp
#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/drivers/remote.h"
#include "core/drivers/tisam.h"
#include "core/filemngr.h"

using namespace ovrin;

namespace {

constexpr int kRecords = 100000;
constexpr int kKeyLen = 10;
constexpr int kDataLen = 50;
constexpr int kRounds = 3;

double Seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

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
    auto t0 = std::chrono::steady_clock::now();
    for (int n : keys) {
        SetKey(f, n);
        if (!d->ReadKey(&f) || f.iStatus != 0 || !Check(f, n)) {
            std::fprintf(stderr, "bench_remote: key %d read wrongly\n", n);
            std::exit(5);
        }
    }
    return Seconds(t0);
}

// A scan from the first record to the end; seconds.
double Scan(CStorage* d, OVFILE& f) {
    auto t0 = std::chrono::steady_clock::now();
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
    return Seconds(t0);
}

void Line(char const* what, std::vector<double> ours, std::vector<double> peer) {
    std::sort(ours.begin(), ours.end());
    std::sort(peer.begin(), peer.end());
    double om = ours[ours.size() / 2], pm = peer[peer.size() / 2];
    std::printf("%-22s served %9.0f rec/s  local %9.0f rec/s  ratio = local time / served time: min %.3f median %.3f\n",
                what, kRecords / om, kRecords / pm, peer[0] / ours[0], pm / om);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_remote DIRECTORY\n");
        return 1;
    }
    std::string dir = argv[1];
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

    std::vector<double> sk, lk, ss, ls;
    for (int r = 0; r < kRounds; ++r) {
        sk.push_back(Lookups(fm->pRIsam, served, keys));
        lk.push_back(Lookups(local, own, keys));
        ss.push_back(Scan(fm->pRIsam, served));
        ls.push_back(Scan(local, own));
    }
    std::printf("%d records, key %d, data %d, %d rounds\n", kRecords, kKeyLen, kDataLen, kRounds);
    Line("readk by key", sk, lk);
    Line("readn scan", ss, ls);
    ::kill(peer, SIGTERM);
    ::waitpid(peer, nullptr, 0);
    return 0;
}
