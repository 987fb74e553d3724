// INPUT #1, A$, B, C% over a file of comma-separated lines (a quoted name, a decimal, an integer)
// beside the system's awk run with -F, summing the same fields; in one run, interleaved round by
// round on the same file. Both sides' sums (the name lengths, the decimals, the integers) must be
// the ones the file was written with.
//
// It writes an account file and files under /home: run it inside scripts/sandbox only, e.g.
//   scripts/sandbox --keep $PWD/build/rel build/rel/bin/basic_input_bench_bcd [lines] [rounds]
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "basic/files/channel.h"
#include "basic/files/input.h"
#include "basic/runtime.h"
#include "bench/basic_start.h"
#include "bench/rounds.h"

namespace ovrin {
int32_t b_lArrayBase = 1;
bool b_bLogical = false;
}  // namespace ovrin

using namespace ovrin;

namespace {

void Fail(const char* what) {
    std::fprintf(stderr, "wrong result: %s\n", what);
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    int lines = argc > 1 ? std::atoi(argv[1]) : 1000000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (!ovbench::BasicStart(argc, argv, "input_bench")) return 2;

    // The expected sums: quarters are exact in both builds and in awk's doubles.
    long long names = 0, quarters = 0, integers = 0;
    FILE* fp = std::fopen("lines.txt", "w");
    for (int n = 1; n <= lines; ++n) {
        int c = n % 30000;
        int len = std::fprintf(fp, "\"item %d\",%d.%02d,%d\n", n, n / 4, (n % 4) * 25, c);
        (void)len;
        names += 5 + long(std::to_string(n).size());
        quarters += n;
        integers += c;
    }
    std::fclose(fp);
    double wantB = double(quarters) / 4;

    std::vector<double> ours, theirs;
    for (int r = 0; r < rounds; ++r) {
        long long gotNames = 0, gotC = 0;
        double gotB = 0;
        int count = 0;
        ours.push_back(ovbench::Seconds([&] {
            CBString a;
            CDfp b;
            CInt16 c;
            Open(1, "lines.txt", ORG_STREAM, ACC_READ, FL_NL_LF);
            for (;;) {
                Input(1, "sdi", &a, &b, &c);
                if (Eof(1)) break;
                ++count;
                gotNames += a.length();
                gotB += double(b.v);
                gotC += c.v;
            }
            Close(1);
        }));
        if (count != lines || gotNames != names || gotB != wantB || gotC != integers) Fail("INPUT's sums");
        char answer[256] = "";
        theirs.push_back(ovbench::Seconds([&] {
            FILE* p = ::popen("awk -F, '{ n += length($1) - 2; b += $2; c += $3 } END { printf \"%d %.2f %d %d\\n\", n, b, c, NR }' lines.txt", "r");
            if (!p || !std::fgets(answer, sizeof answer, p)) Fail("awk ran");
            ::pclose(p);
        }));
        long long an = 0, ac = 0, nr = 0;
        double ab = 0;
        if (std::sscanf(answer, "%lld %lf %lld %lld", &an, &ab, &ac, &nr) != 4 || an != names || ab != wantB ||
            ac != integers || nr != lines)
            Fail("awk's sums");
    }
    double om = ovbench::Median(ours), pm = ovbench::Median(theirs);
    std::printf("INPUT # (%s)  ours %.3f s  awk -F, %.3f s  ratio = peer time / our time  min %.2f  median %.2f"
                "  (%.0f lines/s)\n",
                b_BuildName(), om, pm, ovbench::Min(theirs) / ovbench::Min(ours), pm / om, lines / om);
    ::unlink("lines.txt");
    return 0;
}
