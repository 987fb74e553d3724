// Record throughput of direct files: writes, sequential reads, exact reads with and without
// record locks. Writes its file into the directory given; run it inside scripts/sandbox, e.g.
//   scripts/sandbox build/dev/bin/bench_direct /tmp
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "core/drivers/direct.h"
#include "core/filemngr.h"

using namespace ovrin;

namespace {

constexpr int kRecords = 100000;
constexpr int kRecLen = 128;

double Seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void Report(char const* what, int ops, double s) { std::printf("%-34s %9d ops %8.3f s %10.0f ops/s\n", what, ops, s, ops / s); }

OVFILE& OpenChannel(int ch, std::string const& path, int access) {
    CDirect* d = FileMngr->pDirect;
    CFileInfo info;
    info.sLinuxName = path.c_str();
    if (d->Info(info, info.sLinuxName) != 0) std::exit(2);
    OVFILE& f = FileMngr->vFiles[size_t(ch)];
    f.Reset();
    f.iAccess = access;
    d->Open(&f, info);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_direct DIRECTORY\n");
        return 1;
    }
    FileMngr = new CFileManager(false);
    CDirect* d = FileMngr->pDirect;
    std::string name = std::string(argv[1]) + "/bench_direct:@";
    if (d->Create(name.c_str(), ORG_DIRECT, kRecLen, 0) != 0) return 2;
    std::string path = d->File(name.c_str()).c_str();

    OVFILE& w = OpenChannel(1, path, ACC_READWRITE);
    auto t0 = std::chrono::steady_clock::now();
    for (int n = 1; n <= kRecords; ++n) {
        std::snprintf(reinterpret_cast<char*>(w.pBuffer), kRecLen, "record %d", n);
        w.iRecNum = n;
        d->WriteKey(&w);
    }
    Report("WriteKey (flushed)", kRecords, Seconds(t0));

    OVFILE& r = OpenChannel(2, path, ACC_READ);
    t0 = std::chrono::steady_clock::now();
    int got = 0;
    for (d->ReadTop(&r); r.iStatus == 0; d->ReadNext(&r)) ++got;
    Report("ReadTop/ReadNext, read-only", got, Seconds(t0));

    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(1, kRecords);
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kRecords; ++i) {
        r.iRecNum = pick(rng);
        d->ReadKey(&r);
    }
    Report("ReadKey random, read-only", kRecords, Seconds(t0));

    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kRecords; ++i) {
        w.iRecNum = pick(rng);
        d->ReadKey(&w);
    }
    Report("ReadKey random, locking", kRecords, Seconds(t0));

    OVFILE& w2 = OpenChannel(3, path, ACC_READWRITE);
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kRecords; ++i) {
        OVFILE& f = i % 2 ? w : w2;
        f.iRecNum = pick(rng);
        d->ReadKey(&f);
    }
    Report("ReadKey random, two channels", kRecords, Seconds(t0));

    for (int ch : {1, 2, 3}) {
        d->Close(&FileMngr->vFiles[size_t(ch)]);
        std::free(FileMngr->vFiles[size_t(ch)].pBuffer);
        FileMngr->vFiles[size_t(ch)].Reset();
    }
    delete FileMngr;
    FileMngr = nullptr;
    return 0;
}
