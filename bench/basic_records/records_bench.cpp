// The tagged-record statements on 200 000 records of a 32-bit integer, a decimal and a string:
// WRITE KEY, READ KEY and READ NEXT on a keyed file beside writek, readk and readn of the same
// encoded bytes through the channel API; sequential WRITE and READ beside stdio's fwrite with one
// fflush a record and fread of the same bytes. Ours and the peer run interleaved, round by round,
// each on a fresh file of its own; every value and record read is checked.
//
// It writes an account file and files under /home: run it inside scripts/sandbox only, e.g.
//   scripts/sandbox --keep build/rel build/rel/bin/basic_records_bench_bcd [records] [rounds]
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "basic/files/channel.h"
#include "basic/files/records.h"
#include "basic/runtime.h"
#include "bench/rounds.h"
#include "core/channel.h"
#include "core/fileops.h"
#include "core/keyed.h"
#include "core/stdio.h"
#include "core/tagged.h"

namespace ovrin {
int32_t b_lArrayBase = 1;
bool b_bLogical = false;
}  // namespace ovrin

using namespace ovrin;

namespace {

constexpr int kKeyLen = 8;
constexpr int kDataLen = 40;
const char* const kDisk = "/home/ovuser1/disks/s";

void Check(bool ok, const char* what, int n) {
    if (ok) return;
    std::fprintf(stderr, "wrong result: %s at record %d\n", what, n);
    std::exit(1);
}

struct Measure {
    Measure(const char* w, const char* p) : what(w), peer(p) {}
    const char* what;
    const char* peer;
    std::vector<double> ours, theirs;
};

void Report(const Measure& l, int records) {
    double om = ovbench::Median(l.ours), pm = ovbench::Median(l.theirs);
    std::printf("%-22s ours %8.3f s  %-18s %8.3f s  ratio = peer time / our time  min %.2f  median %.2f  (%.0f records/s)\n",
                l.what, om, l.peer, pm, ovbench::Min(l.theirs) / ovbench::Min(l.ours), pm / om, records / om);
}

std::string Key(int n) {
    char k[16];
    std::snprintf(k, sizeof k, "K%07d", n);
    return k;
}

b_real Value(int n) { return b_real(n) / b_real(4); }
CBString Text(int n) {
    char t[24];
    std::snprintf(t, sizeof t, "name%d", n);
    return CBString(t);
}

// The record ours writes, encoded once for the peer.
std::string Encoded(int n, size_t length) {
    std::string rec(length, '\0');
    CTagWriter w(reinterpret_cast<unsigned char*>(rec.data()), length);
    w.Int32(n);
#if defined(OVRIN_BASIC_BCD)
    w.Dfp(Value(n));
#else
    w.Ieee(Value(n));
#endif
    CBString t = Text(n);
    w.String(t);
    w.End();
    return rec;
}

void FreshKeyed(const char* name) {
    t_Remove(name);
    if (t_Create(name, ORG_KEYED, kDataLen, kKeyLen) != 0) std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("OVRIN_IN_SANDBOX")) {
        std::fprintf(stderr, "run me inside scripts/sandbox\n");
        return 2;
    }
    int records = argc > 1 ? std::atoi(argv[1]) : 200000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    ::mkdir("/home/system", 0755);
    ::system("mkdir -p /home/system/disks/s/ovrin/config /home/ovuser1/disks/s");
    FILE* acc = std::fopen("/home/system/disks/s/ovrin/config/account.ini", "w");
    std::fputs("[system]\nb_uid = 1\n[ovuser1]\nb_uid = 101\n", acc);
    std::fclose(acc);
    ::setenv("b_account", "ovuser1", 1);
    if (::chdir(kDisk) != 0) return 2;
    ::setenv("PWD", kDisk, 1);
    Error.szSource = "records_bench";
    Error.szProcedure = "main";
    b_Init(argc, argv, false);

    // Keys, values and texts are made before the rounds, so that neither side's figure holds
    // the formatting of what it writes or compares.
    std::vector<std::string> enc(size_t(records) + 1), seq(size_t(records) + 1), keys(size_t(records) + 1);
    std::vector<CBString> texts(size_t(records) + 1);
    std::vector<b_real> values(size_t(records) + 1);
    for (int n = 1; n <= records; ++n) {
        keys[size_t(n)] = Key(n);
        texts[size_t(n)] = Text(n);
        values[size_t(n)] = Value(n);
        enc[size_t(n)] = Encoded(n, kDataLen);
        std::string s = Encoded(n, kDataLen);
        // The sequential record: the items and the end byte, without the fill.
        size_t used = 1 + 4 + 1 + 8 + 2 + size_t(Text(n).size());
        seq[size_t(n)] = s.substr(0, used) + std::string(1, '\0');
    }

    Measure mWriteKey{"WRITE KEY", "writek"}, mReadKey{"READ KEY", "readk"}, mReadNext{"READ NEXT", "readn"},
        mWrite{"WRITE", "fwrite + fflush"}, mRead{"READ", "fread"};
    for (int r = 0; r < rounds; ++r) {
        // Keyed: ours.
        FreshKeyed("ours");
        Open(1, "ours", ORG_KEYED, ACC_READWRITE, 0);
        mWriteKey.ours.push_back(ovbench::Seconds([&] {
            for (int n = 1; n <= records; ++n)
                WriteKey(1, keys[size_t(n)].c_str(), "lds", n, CDfp(values[size_t(n)]), &texts[size_t(n)]);
        }));
        CInt32 l;
        CDfp d;
        CBString s;
        mReadKey.ours.push_back(ovbench::Seconds([&] {
            for (int n = 1; n <= records; ++n) {
                ReadKey(1, keys[size_t(n)].c_str(), "lds", &l, &d, &s);
                Check(l.v == n && d.v == values[size_t(n)] && s == texts[size_t(n)], "READ KEY", n);
            }
        }));
        Unlock(1);
        Close(1);
        Open(1, "ours", ORG_KEYED, ACC_READ, 0);
        CBString key;
        mReadNext.ours.push_back(ovbench::Seconds([&] {
            for (int n = 1; n <= records; ++n) {
                ReadNext(1, &key, "lds", &l, &d, &s);
                Check(l.v == n && d.v == values[size_t(n)] && s == texts[size_t(n)] && key == keys[size_t(n)].c_str(),
                      "READ NEXT", n);
            }
        }));
        Close(1);

        // Keyed: the channel API on the same bytes.
        FreshKeyed("peer");
        OVFILE* f = c_fopen("peer", "r+k");
        if (!f) return 3;
        mWriteKey.theirs.push_back(ovbench::Seconds([&] {
            for (int n = 1; n <= records; ++n)
                Check(ovrin::writek(f, keys[size_t(n)].c_str(), enc[size_t(n)].data()) == kDataLen, "writek", n);
        }));
        char buf[kDataLen];
        mReadKey.theirs.push_back(ovbench::Seconds([&] {
            for (int n = 1; n <= records; ++n) {
                Check(ovrin::readk(f, keys[size_t(n)].c_str(), buf) == kDataLen && std::memcmp(buf, enc[size_t(n)].data(), kDataLen) == 0,
                      "readk", n);
            }
        }));
        ovrin::fclose(f);
        f = c_fopen("peer", "rk");
        if (!f) return 3;
        char kbuf[kKeyLen + 1] = {};
        mReadNext.theirs.push_back(ovbench::Seconds([&] {
            for (int n = 1; n <= records; ++n)
                Check(ovrin::readn(f, kbuf, buf) == kDataLen && std::memcmp(buf, enc[size_t(n)].data(), kDataLen) == 0 &&
                          keys[size_t(n)] == kbuf,
                      "readn", n);
        }));
        ovrin::fclose(f);

        // Sequential: ours, then stdio on the same bytes.
        Open(2, "ours.bin", ORG_STREAM, ACC_WRITE, 0);
        mWrite.ours.push_back(ovbench::Seconds([&] {
            for (int n = 1; n <= records; ++n) Write(2, "lds", n, CDfp(values[size_t(n)]), &texts[size_t(n)]);
        }));
        Close(2);
        Open(2, "ours.bin", ORG_STREAM, ACC_READ, 0);
        mRead.ours.push_back(ovbench::Seconds([&] {
            for (int n = 1; n <= records; ++n) {
                Read(2, "lds", &l, &d, &s);
                Check(l.v == n && d.v == values[size_t(n)] && s == texts[size_t(n)], "READ", n);
            }
        }));
        Close(2);
        FILE* fp = std::fopen("peer.bin", "w");
        mWrite.theirs.push_back(ovbench::Seconds([&] {
            for (int n = 1; n <= records; ++n) {
                const std::string& rec = seq[size_t(n)];
                Check(std::fwrite(rec.data(), 1, rec.size(), fp) == rec.size() && std::fflush(fp) == 0, "fwrite", n);
            }
        }));
        std::fclose(fp);
        fp = std::fopen("peer.bin", "r");
        mRead.theirs.push_back(ovbench::Seconds([&] {
            for (int n = 1; n <= records; ++n) {
                const std::string& rec = seq[size_t(n)];
                Check(std::fread(buf, 1, rec.size(), fp) == rec.size() && std::memcmp(buf, rec.data(), rec.size()) == 0,
                      "fread", n);
            }
        }));
        std::fclose(fp);
    }
    std::printf("%s build, %d records, %d rounds\n", b_BuildName(), records, rounds);
    for (const Measure* l : {&mWriteKey, &mReadKey, &mReadNext, &mWrite, &mRead}) Report(*l, records);
    b_Terminate(0);
    return 0;
}
