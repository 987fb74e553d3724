// rowmend's walk of a keyed file of 200,000 records with 20 items a record (ten 16-bit and ten
// 32-bit integers), none damaged, beside GNU awk summing the same 20 fields of the same records
// written as text lines, in one run: interleaved rounds on the same files.
//
// rowmend's figure is the whole program as a user runs it: its start, dcheck -b and -f on the
// file, then the walk that decodes every record. Each of its runs must end with 0, show dcheck's
// "nothing to repair" and mend nothing; every run of awk must print the sum the records were
// made with. The file's data is compared byte for byte with what was written after the rounds.
//
// Run it inside scripts/sandbox (rowmend takes a session slot under /dev/shm and reads /home):
//   scripts/sandbox --keep $PWD/build/rel build/rel/bin/rowmend_bench [records] [rounds]
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/rounds.h"
#include "bench/spawn.h"
#include "tests/support/sandbox.h"
#include "tests/support/tmux.h"
#include "utils/rowmend/tests/rowmend.h"

namespace {

const std::string kDisk = "/home/ovuser1/disks/s/";

void check(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "rowmend_bench: %s\n", what.c_str());
        std::exit(1);
    }
}

void setUp() {
    ovtest::WriteAccountFile("[system]\nb_uid = 1\n[ovuser1]\nb_uid = 101\n");
    ovtest::MakeDirs(kDisk);
    check(::chdir(kDisk.c_str()) == 0, "cannot enter the disk");
    ::setenv("PWD", kDisk.c_str(), 1);
    ::setenv("b_account", "ovuser1", 1);
    ::unsetenv("b_lang");
    std::string dir = ovtest::ProgramDir();
    dir.pop_back();
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (dir + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
}

// Field j of record i.
long field(long i, int j) { return j < 10 ? (i * 7 + j) % 30000 : (i * 131 + j * 977) % 2000000000; }

std::string record(long i) {
    std::string r;
    for (int j = 0; j < 20; ++j) {
        const long v = field(i, j);
        if (j < 10) {
            r += char(1);
            r += char(v & 0xFF);
            r += char((v >> 8) & 0xFF);
        } else {
            r += char(9);
            for (int b = 0; b < 4; ++b) r += char((v >> (8 * b)) & 0xFF);
        }
    }
    r += '\0';
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const long records = argc > 1 ? std::atol(argv[1]) : 200000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    ovtest::RequireSandbox();
    setUp();
    const std::string bin = ovtest::ProgramDir();

    // The keyed file through the test program of rowmend's tests, the text lines directly.
    long long sum = 0;
    {
        std::ofstream make("/tmp/rowmend_bench.make"), text(kDisk + "big.txt");
        make << "keyed\tbig\t100\t8\n";
        char key[24];
        for (long i = 1; i <= records; ++i) {
            std::snprintf(key, sizeof key, "R%07ld", i);
            make << "rec\t" << key << "\t" << rowmend::Hex(record(i)) << "\n";
            for (int j = 0; j < 20; ++j) {
                sum += field(i, j);
                text << field(i, j) << (j < 19 ? '\t' : '\n');
            }
        }
    }
    check(ovbench::Spawn({bin + "kit/rowkit_bcd", "MAKE", "/tmp/rowmend_bench.make"}) == 0, "cannot make the file");
    struct stat st {};
    check(::stat((kDisk + "big.dat").c_str(), &st) == 0, "no data file");
    std::string before;
    {
        std::ifstream in(kDisk + "big.dat", std::ios::binary);
        before.assign(std::istreambuf_iterator<char>(in), {});
    }

    const std::string script = "BEGIN { FS = \"\\t\" } { for (i = 1; i <= 20; i++) s += $i } END { printf \"%d\\n\", s }";
    std::vector<double> ours, peer;
    for (int r = 0; r < rounds; ++r) {
        std::string out;
        int code = 0;
        ours.push_back(ovbench::Seconds([&] { code = ovbench::Spawn({bin + "rowmend", "big"}, &out); }));
        check(code == 0, "rowmend ended with " + std::to_string(code) + ":\n" + out);
        check(out.find("nothing to repair") != std::string::npos, "dcheck did not check the file:\n" + out);
        check(out.find("Record") == std::string::npos, "rowmend mended a sound record:\n" + out);
        peer.push_back(ovbench::Seconds([&] { code = ovbench::Spawn({"gawk", script, kDisk + "big.txt"}, &out); }));
        check(code == 0 && out == std::to_string(sum) + "\n", "gawk summed " + out);
    }
    {
        std::ifstream in(kDisk + "big.dat", std::ios::binary);
        const std::string after((std::istreambuf_iterator<char>(in)), {});
        check(after == before, "the data file changed");
    }
    const double omin = ovbench::Min(ours), pmin = ovbench::Min(peer);
    const double omed = ovbench::Median(ours), pmed = ovbench::Median(peer);
    std::printf("walk of %ld records of 20 items  ours %.3f s (%.0f records/s)  gawk %.3f s (%.0f records/s)  "
                "ratio = peer time / our time: min %.2f median %.2f\n",
                records, omed, double(records) / omed, pmed, double(records) / pmed, pmin / omin, pmed / omed);
    return 0;
}
