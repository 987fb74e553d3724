// Record throughput of keyed files through the keyed driver: adds, exact reads on a read-only
// and on a writable channel (one record lock each), sequential reads, rewrites, and the borrowed
// reads of a second writable channel of the process. Writes its file into the directory given
// and removes it at the end; run it inside scripts/sandbox, e.g.
//   scripts/sandbox build/dev/bin/bench_keyed /tmp
// Every record read is compared with what was last written to it, key and data, and a scan must
// give the keys in order; a wrong result ends with status 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/drivers/tisam.h"
#include "core/filemngr.h"
#include "bench/rounds.h"

using namespace ovrin;

namespace {

constexpr int kRecords = 50000;
constexpr int kKeyLen = 10;
constexpr int kDataLen = 100;

void Report(char const* what, int ops, double s) { std::printf("%-34s %9d ops %8.3f s %10.0f ops/s\n", what, ops, s, ops / s); }

OVFILE& OpenChannel(int ch, CBString const& path, int access) {
    CFileInfo info;
    if (FileMngr->pCIsam->Info(info, path) != 0) std::exit(2);
    info.sLinuxName = path;
    OVFILE& f = FileMngr->vFiles[size_t(ch)];
    f.Reset();
    f.iAccess = access;
    if (FileMngr->pTIsam->Open(&f, info) != 1) std::exit(3);
    return f;
}

void SetKey(OVFILE& f, int n) { std::snprintf(reinterpret_cast<char*>(f.pBuffer), kKeyLen + 1, "K%09d", n); }

// Rewrites change the data (the version), so a rewrite that did not land shows on a later read.
std::vector<int> version(kRecords + 1, 0);

void Fill(unsigned char* data, int n, int v) {
    int at = std::snprintf(reinterpret_cast<char*>(data), kDataLen, "record %d v%d ", n, v);
    for (int i = at; i < kDataLen; ++i) data[i] = static_cast<unsigned char>('a' + (n + v + i) % 26);
}

void Check(OVFILE const& f, int n, char const* what) {
    char key[kKeyLen + 1];
    std::snprintf(key, sizeof key, "K%09d", n);
    unsigned char want[kDataLen];
    Fill(want, n, version[size_t(n)]);
    if (f.iStatus != 0 || std::memcmp(f.pBuffer, key, kKeyLen) != 0 || std::memcmp(f.pData, want, kDataLen) != 0) {
        std::fprintf(stderr, "bench_keyed: %s: record %d wrong (status %u)\n", what, n, unsigned(f.iStatus));
        std::exit(1);
    }
}

// A write reports by its result (or throws); iStatus belongs to reads.
void CheckWrite(OVFILE const& f, int result, int n, char const* what) {
    if (result != 1) {
        std::fprintf(stderr, "bench_keyed: %s: writing record %d failed (error %d)\n", what, n, int(f.iLastError));
        std::exit(1);
    }
}

// Untimed: the whole file in key order, each record as last written.
void Scan(CTIsam* d, OVFILE& r, char const* what) {
    int n = 0;
    for (d->ReadTop(&r); r.iStatus == 0; d->ReadNext(&r)) Check(r, ++n, what);
    if (n != kRecords) {
        std::fprintf(stderr, "bench_keyed: %s: the scan read %d records of %d\n", what, n, kRecords);
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_keyed DIRECTORY\n");
        return 1;
    }
    FileMngr = new CFileManager(false);
    CTIsam* d = FileMngr->pTIsam;
    std::string name = std::string(argv[1]) + "/bench_keyed:@";
    d->Erase(name.c_str());
    if (d->Create(name.c_str(), ORG_KEYED, kDataLen, kKeyLen) != 0) return 2;
    CBString path = d->File(name.c_str());

    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(1, kRecords);

    OVFILE& w = OpenChannel(1, path, ACC_READWRITE);
    auto t0 = ovbench::Clock::now();
    for (int n = 1; n <= kRecords; ++n) {
        SetKey(w, n);
        Fill(w.pData, n, 0);
        CheckWrite(w, d->WriteKey(&w), n, "WriteKey (add)");
    }
    Report("WriteKey (add)", kRecords, ovbench::Since(t0));

    OVFILE& r = OpenChannel(2, path, ACC_READ);
    t0 = ovbench::Clock::now();
    for (int i = 0; i < kRecords; ++i) {
        const int n = pick(rng);
        SetKey(r, n);
        d->ReadKey(&r);
        Check(r, n, "ReadKey, read-only channel");
    }
    Report("ReadKey, read-only channel", kRecords, ovbench::Since(t0));

    t0 = ovbench::Clock::now();
    int seq = 0;
    d->ReadTop(&r);
    while (r.iStatus == 0) {
        Check(r, ++seq, "ReadNext, read-only channel");
        d->ReadNext(&r);
    }
    const double scanned = ovbench::Since(t0);
    if (seq != kRecords) {
        std::fprintf(stderr, "bench_keyed: the scan read %d records of %d\n", seq, kRecords);
        return 1;
    }
    Report("ReadNext, read-only channel", seq, scanned);

    t0 = ovbench::Clock::now();
    for (int i = 0; i < kRecords; ++i) {
        const int n = pick(rng);
        SetKey(w, n);
        d->ReadKey(&w);
        Check(w, n, "ReadKey with lock");
    }
    Report("ReadKey with lock", kRecords, ovbench::Since(t0));

    t0 = ovbench::Clock::now();
    for (int i = 0; i < kRecords; ++i) {
        const int n = pick(rng);
        SetKey(w, n);
        d->ReadKey(&w);
        Check(w, n, "ReadKey with lock + rewrite");
        Fill(w.pData, n, ++version[size_t(n)]);
        CheckWrite(w, d->WriteKey(&w), n, "rewrite");
    }
    Report("ReadKey with lock + rewrite", kRecords, ovbench::Since(t0));
    Scan(d, r, "scan after the rewrites");

    // A second writable channel reading what the first holds.
    OVFILE& b = OpenChannel(3, path, ACC_READWRITE);
    t0 = ovbench::Clock::now();
    for (int i = 0; i < kRecords / 5; ++i) {
        int n = pick(rng);
        SetKey(w, n);
        d->ReadKey(&w);
        Check(w, n, "ReadKey held");
        SetKey(b, n);
        d->ReadKey(&b);
        Check(b, n, "ReadKey borrowed");
    }
    Report("ReadKey held + borrowed (pairs)", kRecords / 5, ovbench::Since(t0));

    d->Close(&b);
    d->Close(&r);
    d->Close(&w);
    if (d->Erase(name.c_str()) != 0) {
        std::fprintf(stderr, "bench_keyed: could not remove %s\n", name.c_str());
        return 1;
    }
    return 0;
}
