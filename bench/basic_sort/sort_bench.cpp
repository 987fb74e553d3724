// Sort of a 10^6-element index array by a decimal key array and by a string key array of
// 12-byte keys, beside python3's sorted(range(n), key=keys.__getitem__) over the same Decimal
// and bytes values, interleaved round by round. The keys are distinct, so both sides must give
// the one ascending order: our order is checked key by key and compared with python3's through a
// checksum of the whole order. python3 reads the keys from files before it starts its clock.
// Usage: basic_sort_bench_{bcd,ieee} [count] [rounds]   (inside scripts/sandbox: files in /tmp)
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "basic/matrix.h"
#include "basic/runtime.h"
#include "bench/rounds.h"

namespace ovrin {
int32_t b_lArrayBase = 1;
bool b_bLogical = false;
}  // namespace ovrin

using namespace ovrin;

namespace {

const char* const kPython = R"(import sys, time
from decimal import Decimal
kind, path = sys.argv[1], sys.argv[2]
if kind == 'dec':
    keys = [Decimal(t) for t in open(path).read().split()]
else:
    data = open(path, 'rb').read()
    keys = [data[i:i + 12] for i in range(0, len(data), 12)]
t0 = time.perf_counter()
order = sorted(range(len(keys)), key=keys.__getitem__)
t = time.perf_counter() - t0
h = 0
for k in order:
    h = (h * 1000003 + k) & 0xFFFFFFFFFFFFFFFF
print(t, h, len(order))
)";

void Check(bool ok, const std::string& what) {
    if (ok) return;
    std::fprintf(stderr, "basic_sort_bench: %s\n", what.c_str());
    std::exit(1);
}

// The order as 0-based key numbers, folded as python3 folds its own.
uint64_t Checksum(const CInt32Matrix& index, int n) {
    uint64_t h = 0;
    for (int i = 1; i <= n; ++i) h = h * 1000003u + uint64_t(index(i).v - 1);
    return h;
}

struct Peer {
    double seconds;
    uint64_t checksum;
};

Peer RunPython(const std::string& script, const char* kind, const std::string& keys, int n) {
    std::string command = "python3 " + script + " " + kind + " " + keys;
    FILE* p = ::popen(command.c_str(), "r");
    Check(p != nullptr, "cannot start python3");
    double t = 0;
    unsigned long long h = 0;
    long count = 0;
    int got = std::fscanf(p, "%lf %llu %ld", &t, &h, &count);
    int status = ::pclose(p);
    Check(got == 3 && status == 0 && count == n, std::string("python3 failed on ") + kind);
    return {t, uint64_t(h)};
}

void Report(const char* what, const std::vector<double>& ours, const std::vector<double>& peer) {
    std::printf("%-16s ours %8.3f s  python3 %8.3f s  ratio = peer time / our time  min %.2f  median %.2f\n", what,
                ovbench::Median(ours), ovbench::Median(peer), ovbench::Min(peer) / ovbench::Min(ours),
                ovbench::Median(peer) / ovbench::Median(ours));
}

}  // namespace

int main(int argc, char** argv) {
    int n = argc > 1 ? std::atoi(argv[1]) : 1000000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    Check(n > 1 && n < 1000003 && rounds > 0, "count must lie in 2 .. 1000002, rounds above 0");

    // Distinct keys in a scrambled order: a permutation of 0 .. 1000002 (1000003 is prime),
    // centred on 0 and given two decimals; strings of six letters from a scrambler followed by
    // six letters that spell the position, so that no two are equal.
    std::string dir = "/tmp/basic_sort_bench." + std::to_string(::getpid());
    Check(std::system(("mkdir -p " + dir).c_str()) == 0, "cannot make " + dir);
    std::string script = dir + "/peer.py", decFile = dir + "/dec.txt", strFile = dir + "/str.bin";
    CDfpMatrix decimals(n);
    CBStringMatrix strings(n);
    {
        FILE* f = std::fopen(script.c_str(), "w");
        Check(f && std::fputs(kPython, f) >= 0 && std::fclose(f) == 0, "cannot write " + script);
        FILE* d = std::fopen(decFile.c_str(), "w");
        FILE* s = std::fopen(strFile.c_str(), "wb");
        Check(d && s, "cannot write the key files");
        uint64_t x = 88172645463325252ULL;
        for (int i = 0; i < n; ++i) {
            long v = long((uint64_t(i) * 48271u + 11u) % 1000003u) - 500001;
            char text[32];
            std::snprintf(text, sizeof text, "%ld.%02d", v, int((uint64_t(i) * 37u) % 100u));
            decimals(i + 1) = CDfp(b_TextToReal(text));
            std::fprintf(d, "%s\n", text);
            char key[12];
            for (int k = 0; k < 6; ++k) {
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                key[k] = char('a' + x % 26);
            }
            for (int k = 0, r = i; k < 6; ++k, r /= 26) key[11 - k] = char('a' + r % 26);
            strings(i + 1) = CBString(key, 12);
            std::fwrite(key, 1, 12, s);
        }
        Check(std::fclose(d) == 0 && std::fclose(s) == 0, "cannot write the key files");
    }

    CInt32Matrix index(n);
    std::vector<double> oursDec, peerDec, oursStr, peerStr;
    for (int r = 0; r < rounds; ++r) {
        index = 0;
        oursDec.push_back(ovbench::Seconds([&] { index.Sort(decimals); }));
        for (int i = 2; i <= n; ++i) Check(decimals(index(i - 1)).v < decimals(index(i)).v, "decimal order");
        uint64_t ours = Checksum(index, n);
        Peer p = RunPython(script, "dec", decFile, n);
        Check(p.checksum == ours, "python3's decimal order differs from ours");
        peerDec.push_back(p.seconds);

        index = 0;
        oursStr.push_back(ovbench::Seconds([&] { index.Sort(strings); }));
        for (int i = 2; i <= n; ++i) Check(strings(index(i - 1).v).compare(strings(index(i).v)) < 0, "string order");
        ours = Checksum(index, n);
        p = RunPython(script, "str", strFile, n);
        Check(p.checksum == ours, "python3's string order differs from ours");
        peerStr.push_back(p.seconds);
    }
    std::printf("%s build, %d keys, %d rounds, index array of 32-bit integers\n", b_BuildName(), n, rounds);
    Report("decimal keys", oursDec, peerDec);
    Report("12-byte strings", oursStr, peerStr);
    std::system(("rm -rf " + dir).c_str());
    return 0;
}
