// Record throughput of keyed files through the keyed driver: adds, exact reads on a read-only
// and on a writable channel (one record lock each), sequential reads, rewrites, and the borrowed
// reads of a second writable channel of the process. Writes its file into the directory given;
// run it inside scripts/sandbox, e.g.
//   scripts/sandbox build/dev/bin/bench_keyed /tmp
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "core/drivers/tisam.h"
#include "core/filemngr.h"

using namespace ovrin;

namespace {

constexpr int kRecords = 50000;
constexpr int kKeyLen = 10;
constexpr int kDataLen = 100;

double Seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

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
    auto t0 = std::chrono::steady_clock::now();
    for (int n = 1; n <= kRecords; ++n) {
        SetKey(w, n);
        std::snprintf(reinterpret_cast<char*>(w.pData), kDataLen, "record %d", n);
        d->WriteKey(&w);
    }
    Report("WriteKey (add)", kRecords, Seconds(t0));

    OVFILE& r = OpenChannel(2, path, ACC_READ);
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kRecords; ++i) {
        SetKey(r, pick(rng));
        d->ReadKey(&r);
    }
    Report("ReadKey, read-only channel", kRecords, Seconds(t0));

    t0 = std::chrono::steady_clock::now();
    int seq = 0;
    d->ReadTop(&r);
    while (r.iStatus == 0) {
        ++seq;
        d->ReadNext(&r);
    }
    Report("ReadNext, read-only channel", seq, Seconds(t0));

    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kRecords; ++i) {
        SetKey(w, pick(rng));
        d->ReadKey(&w);
    }
    Report("ReadKey with lock", kRecords, Seconds(t0));

    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kRecords; ++i) {
        SetKey(w, pick(rng));
        d->ReadKey(&w);
        d->WriteKey(&w);
    }
    Report("ReadKey with lock + rewrite", kRecords, Seconds(t0));

    // A second writable channel reading what the first holds.
    OVFILE& b = OpenChannel(3, path, ACC_READWRITE);
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kRecords / 5; ++i) {
        int n = pick(rng);
        SetKey(w, n);
        d->ReadKey(&w);
        SetKey(b, n);
        d->ReadKey(&b);
    }
    Report("ReadKey held + borrowed (pairs)", kRecords / 5, Seconds(t0));

    d->Close(&b);
    d->Close(&r);
    d->Close(&w);
    d->Erase(name.c_str());
    return 0;
}
