// Report lines through PRINT # to a file: a string, a long integer and a decimal, each followed
// by the next print zone, then a string and the line end; beside stdio's fprintf writing the same
// bytes with one fflush a line (PRINT hands each statement's line to the file at its end). Ours
// and the peer run interleaved, round by round, each on a fresh file of its own; the two files
// must be equal byte for byte, and the first line what the zones make of it.
//
// It writes an account file and files under /home: run it inside scripts/sandbox only, e.g.
//   scripts/sandbox --keep $PWD/build/rel build/rel/bin/basic_print_bench_bcd [lines] [rounds]
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "basic/files/channel.h"
#include "basic/files/print.h"
#include "basic/runtime.h"
#include "bench/basic_start.h"
#include "bench/rounds.h"

namespace ovrin {
int32_t b_lArrayBase = 1;
bool b_bLogical = false;
}  // namespace ovrin

using namespace ovrin;

namespace {

std::string ReadAll(const char* path) {
    std::string s;
    FILE* fp = std::fopen(path, "rb");
    if (!fp) return s;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) s.append(buf, n);
    std::fclose(fp);
    return s;
}

void Fail(const char* what) {
    std::fprintf(stderr, "wrong result: %s\n", what);
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    int lines = argc > 1 ? std::atoi(argv[1]) : 1000000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    ::setenv("b_opennl", "64", 1);
    if (!ovbench::BasicStart(argc, argv, "print_bench")) return 2;

    std::vector<CBString> names(size_t(lines) + 1);
    for (int n = 1; n <= lines; ++n) {
        char t[24];
        std::snprintf(t, sizeof t, "item%d", n);
        names[size_t(n)] = t;
    }
    CBString tail("ok");
    std::vector<double> ours, theirs;
    for (int r = 0; r < rounds; ++r) {
        ::unlink("ours.txt");
        ours.push_back(ovbench::Seconds([&] {
            Open(1, "ours.txt", ORG_STREAM, ACC_WRITE, FL_NL_LF);
            for (int n = 1; n <= lines; ++n)
                Print(1, "splpdpsp", &names[size_t(n)], PE_ZONE, n, PE_ZONE, CDfp(b_real(n) / b_real(4)), PE_ZONE,
                      &tail, PE_LINE);
            Close(1);
        }));
        ::unlink("peer.txt");
        theirs.push_back(ovbench::Seconds([&] {
            FILE* fp = std::fopen("peer.txt", "w");
            for (int n = 1; n <= lines; ++n) {
                std::fprintf(fp, "%-21s %-20d %-20.13g%s\n", names[size_t(n)].c_str(), n, double(n) / 4, "ok");
                std::fflush(fp);
            }
            std::fclose(fp);
        }));
        std::string a = ReadAll("ours.txt"), b = ReadAll("peer.txt");
        if (a != b) Fail("the two files differ");
        std::string first = "item1" + std::string(16, ' ') + " 1" + std::string(19, ' ') + " 0.25" +
                            std::string(16, ' ') + "ok\n";
        if (a.compare(0, first.size(), first) != 0) Fail("the first line");
    }
    double om = ovbench::Median(ours), pm = ovbench::Median(theirs);
    std::printf("PRINT # (%s)  ours %.3f s  fprintf + fflush %.3f s  ratio = peer time / our time  min %.2f  median %.2f"
                "  (%.0f lines/s)\n",
                b_BuildName(), om, pm, ovbench::Min(theirs) / ovbench::Min(ours), pm / om, lines / om);
    ::unlink("ours.txt");
    ::unlink("peer.txt");
    return 0;
}
