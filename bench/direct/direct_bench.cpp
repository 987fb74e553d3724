// Record throughput of direct files: writes, sequential reads, exact reads with and without
// record locks. Writes its file into the directory given and removes it at the end; run it
// inside scripts/sandbox, e.g.
//   scripts/sandbox build/dev/bin/bench_direct /tmp
// Every record read is compared with what was written to it; a wrong one ends with status 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "core/drivers/direct.h"
#include "core/filemngr.h"
#include "bench/rounds.h"

using namespace ovrin;

namespace {

constexpr int kRecords = 100000;
constexpr int kRecLen = 128;

void Report(char const* what, int ops, double s) { std::printf("%-34s %9d ops %8.3f s %10.0f ops/s\n", what, ops, s, ops / s); }

// The whole record is filled, so a read that returns a neighbour's bytes or a stale tail shows.
void Fill(unsigned char* rec, int n) {
    int at = std::snprintf(reinterpret_cast<char*>(rec), kRecLen, "record %d ", n);
    for (int i = at; i < kRecLen; ++i) rec[i] = static_cast<unsigned char>('A' + (n + i) % 26);
}

void Check(OVFILE const& f, int n, char const* what) {
    unsigned char want[kRecLen];
    Fill(want, n);
    if (f.iStatus != 0 || f.iRecNum != n || std::memcmp(f.pBuffer, want, kRecLen) != 0) {
        std::fprintf(stderr, "bench_direct: %s: record %d wrong (status %u, record number %d)\n", what, n,
                     unsigned(f.iStatus), int(f.iRecNum));
        std::exit(1);
    }
}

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
    d->Erase(name.c_str());
    if (d->Create(name.c_str(), ORG_DIRECT, kRecLen, 0) != 0) return 2;
    std::string path = d->File(name.c_str()).c_str();

    OVFILE& w = OpenChannel(1, path, ACC_READWRITE);
    auto t0 = ovbench::Clock::now();
    for (int n = 1; n <= kRecords; ++n) {
        Fill(w.pBuffer, n);
        w.iRecNum = n;
        // A write reports by its result (or throws); iStatus belongs to reads.
        if (d->WriteKey(&w) != 1) {
            std::fprintf(stderr, "bench_direct: writing record %d failed (error %d)\n", n, int(w.iLastError));
            return 1;
        }
    }
    Report("WriteKey (flushed)", kRecords, ovbench::Since(t0));

    OVFILE& r = OpenChannel(2, path, ACC_READ);
    t0 = ovbench::Clock::now();
    int got = 0;
    for (d->ReadTop(&r); r.iStatus == 0; d->ReadNext(&r)) Check(r, ++got, "ReadTop/ReadNext");
    if (got != kRecords) {
        std::fprintf(stderr, "bench_direct: the scan read %d records of %d\n", got, kRecords);
        return 1;
    }
    Report("ReadTop/ReadNext, read-only", got, ovbench::Since(t0));

    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(1, kRecords);
    t0 = ovbench::Clock::now();
    for (int i = 0; i < kRecords; ++i) {
        const int n = pick(rng);
        r.iRecNum = n;
        d->ReadKey(&r);
        Check(r, n, "ReadKey, read-only");
    }
    Report("ReadKey random, read-only", kRecords, ovbench::Since(t0));

    t0 = ovbench::Clock::now();
    for (int i = 0; i < kRecords; ++i) {
        const int n = pick(rng);
        w.iRecNum = n;
        d->ReadKey(&w);
        Check(w, n, "ReadKey, locking");
    }
    Report("ReadKey random, locking", kRecords, ovbench::Since(t0));

    OVFILE& w2 = OpenChannel(3, path, ACC_READWRITE);
    t0 = ovbench::Clock::now();
    for (int i = 0; i < kRecords; ++i) {
        OVFILE& f = i % 2 ? w : w2;
        const int n = pick(rng);
        f.iRecNum = n;
        d->ReadKey(&f);
        Check(f, n, "ReadKey, two channels");
    }
    Report("ReadKey random, two channels", kRecords, ovbench::Since(t0));

    for (int ch : {1, 2, 3}) {
        d->Close(&FileMngr->vFiles[size_t(ch)]);
        std::free(FileMngr->vFiles[size_t(ch)].pBuffer);
        FileMngr->vFiles[size_t(ch)].Reset();
    }
    if (d->Erase(name.c_str()) != 0) {
        std::fprintf(stderr, "bench_direct: could not remove %s\n", path.c_str());
        return 1;
    }
    delete FileMngr;
    FileMngr = nullptr;
    return 0;
}
