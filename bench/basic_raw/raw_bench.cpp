// FILE_RECORDS of a large text file beside `wc -l` on the same file (a child, timed from its start
// to its end, its count read back), and RAW READ NEXT over a keyed file beside readn of the channel
// API on the same file, interleaved round by round. Every count is checked against the lines
// written, and every key and record read against what was written.
//
// It writes an account file and files under /home: run it inside scripts/sandbox only, e.g.
//   scripts/sandbox --keep build/rel build/rel/bin/basic_raw_bench_bcd [MB] [records] [rounds]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "basic/files/calls.h"
#include "basic/files/channel.h"
#include "basic/files/raw.h"
#include "bench/basic_start.h"
#include "bench/rounds.h"
#include "core/channel.h"
#include "core/fileops.h"
#include "core/keyed.h"

namespace ovrin {
int32_t b_lArrayBase = 0;
bool b_bLogical = false;
}  // namespace ovrin

using namespace ovrin;

namespace {

constexpr int kKeyLen = 8;
constexpr int kDataLen = 40;

void Check(bool ok, const char* what, long n) {
    if (ok) return;
    std::fprintf(stderr, "wrong result: %s at %ld\n", what, n);
    std::exit(1);
}

void Report(const char* what, const char* peer, const std::vector<double>& ours, const std::vector<double>& theirs) {
    std::printf("%-16s ours %8.3f s  %-8s %8.3f s  ratio = peer time / our time  min %.2f  median %.2f\n", what,
                ovbench::Min(ours), peer, ovbench::Min(theirs), ovbench::Min(theirs) / ovbench::Min(ours),
                ovbench::Median(theirs) / ovbench::Median(ours));
}

std::string Key(int n) {
    char k[16];
    std::snprintf(k, sizeof k, "K%07d", n);
    return k;
}

std::string Bytes(int n) {
    std::string d(kDataLen, '\0');
    std::snprintf(d.data(), d.size(), "record %d of the raw bench", n);
    return d;
}

long WcLines(const char* path) {
    const std::string cmd = std::string("wc -l < ") + path;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return -1;
    long n = -1;
    if (std::fscanf(p, "%ld", &n) != 1) n = -1;
    ::pclose(p);
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    const long mb = argc > 1 ? std::atol(argv[1]) : 200;
    const int records = argc > 2 ? std::atoi(argv[2]) : 200000;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    if (!ovbench::BasicStart(argc, argv, "raw_bench")) return 2;

    // Lines of 10 to 99 bytes up to the size asked for.
    long lines = 0;
    {
        FILE* fp = std::fopen("big.txt", "w");
        if (!fp) return 2;
        std::string line;
        for (long size = 0; size < mb * 1000000; ++lines) {
            line.assign(size_t(10 + lines % 90), char('a' + lines % 26));
            line += '\n';
            std::fwrite(line.data(), 1, line.size(), fp);
            size += long(line.size());
        }
        std::fclose(fp);
    }
    t_Remove("keys");
    if (t_Create("keys", ORG_KEYED, kDataLen, kKeyLen) != 0) return 2;
    std::vector<std::string> keys(size_t(records) + 1), data(size_t(records) + 1);
    Open(1, "keys", ORG_KEYED, ACC_READWRITE, 0);
    for (int n = 1; n <= records; ++n) {
        keys[size_t(n)] = Key(n);
        data[size_t(n)] = Bytes(n);
        RawWriteKey(1, keys[size_t(n)].c_str(), CBString(data[size_t(n)]));
    }
    Close(1);
    const std::string bigPath = std::string(ovbench::kBasicDisk) + "/big.txt";

    std::vector<double> oursCount, wc, oursRaw, peerRaw;
    for (int r = 0; r < rounds; ++r) {
        CDfp count;
        oursCount.push_back(ovbench::Seconds([&] { Check(FILE_RECORDS("big.txt", count) == 0, "FILE_RECORDS", 0); }));
        Check(count.v == b_real(lines), "FILE_RECORDS count", lines);
        long wcCount = -1;
        wc.push_back(ovbench::Seconds([&] { wcCount = WcLines(bigPath.c_str()); }));
        Check(wcCount == lines, "wc -l count", lines);

        Open(1, "keys", ORG_KEYED, ACC_READ, 0);
        CBString key, out;
        int seen = 0;
        oursRaw.push_back(ovbench::Seconds([&] {
            RawReadTop(1, &key, out);
            while (!Eof(1)) {
                ++seen;
                Check(key == keys[size_t(seen)].c_str() &&
                          out.length() == kDataLen && std::memcmp(out.data(), data[size_t(seen)].data(), kDataLen) == 0,
                      "RAW READ NEXT", seen);
                RawReadNext(1, &key, out);
            }
        }));
        Check(seen == records, "RAW READ NEXT count", seen);
        Close(1);

        Open(1, "keys", ORG_KEYED, ACC_READ, 0);
        OVFILE* f = GetFile(1);
        char kbuf[kKeyLen + 1];
        char buf[kDataLen];
        int n = 0;
        peerRaw.push_back(ovbench::Seconds([&] {
            for (;;) {
                const int got = readn(f, kbuf, buf);
                if (got <= 0) break;
                ++n;
                Check(got == kDataLen && std::memcmp(kbuf, keys[size_t(n)].data(), kKeyLen) == 0 &&
                          std::memcmp(buf, data[size_t(n)].data(), kDataLen) == 0,
                      "readn", n);
            }
        }));
        Check(n == records, "readn count", n);
        Close(1);
    }
    std::printf("%s build, %ld MB text of %ld lines, %d keyed records, %d rounds\n", b_BuildName(), mb, lines, records,
                rounds);
    Report("FILE_RECORDS", "wc -l", oursCount, wc);
    Report("RAW READ NEXT", "readn", oursRaw, peerRaw);
    return 0;
}
