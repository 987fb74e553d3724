// Field 150 of records of 200 fields separated by 0xDE: a reader taking each line with getline
// and calling Ext (then, in its own timing, Rep of that field with "X") beside awk doing the same
// on the same file (print $150; $150 = "X" then print, with 0xDE as the output separator). Both
// sides write their lines to a file of their own; the two files must hold the same bytes.
// Ours and awk run interleaved round by round.
//
//   scripts/sandbox --keep $PWD/build/rel build/rel/bin/basic_strings_bench [dir] [records] [rounds] [awk]
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "basic/strings.h"
#include "bench/rounds.h"

namespace ovrin {
int32_t b_lArrayBase = 0;
bool b_bLogical = false;
}  // namespace ovrin

using namespace ovrin;

namespace {

constexpr int kFields = 200;
constexpr int kField = 150;

void check(bool ok, const std::string& what) {
    if (ok) return;
    std::fprintf(stderr, "wrong result: %s\n", what.c_str());
    std::exit(1);
}

// Field f of record r: two to four letters and digits that vary with both.
void field(std::string& line, unsigned long r, int f) {
    unsigned long v = (r * 2654435761UL + unsigned(f) * 40503UL) % 46656UL;  // three base-36 digits
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    line += digits[v % 36];
    line += digits[(v / 36) % 36];
    if (v % 3) line += digits[(v / 1296) % 36];
    if (v % 5 == 0) line += 'Z';
}

void writeInput(const std::string& path, unsigned long records) {
    FILE* f = std::fopen(path.c_str(), "w");
    check(f != nullptr, "create " + path);
    std::string line;
    for (unsigned long r = 0; r < records; ++r) {
        line.clear();
        for (int i = 1; i <= kFields; ++i) {
            if (i > 1) line += '\xDE';
            field(line, r, i);
        }
        line += '\n';
        check(std::fwrite(line.data(), 1, line.size(), f) == line.size(), "write " + path);
    }
    check(std::fclose(f) == 0, "close " + path);
}

// What each side must have written: field 150, or the record with it replaced by X.
void checkOutput(const std::string& path, unsigned long records, bool replaced, const char* side) {
    std::ifstream in(path, std::ios::binary);
    check(bool(in), std::string(side) + ": open " + path);
    std::string got, want;
    for (unsigned long r = 0; r < records; ++r) {
        want.clear();
        for (int i = 1; i <= kFields; ++i) {
            if (!replaced && i != kField) continue;
            if (replaced && i > 1) want += '\xDE';
            if (replaced && i == kField) want += 'X';
            else field(want, r, i);
        }
        check(bool(std::getline(in, got)) && got == want, std::string(side) + ": line " + std::to_string(r + 1));
    }
    check(!std::getline(in, got), std::string(side) + ": lines past the last");
}

double ours(const std::string& input, const std::string& output, bool replace) {
    return ovbench::Seconds([&] {
        std::ifstream in(input, std::ios::binary);
        FILE* out = std::fopen(output.c_str(), "w");
        check(bool(in) && out, "open for ours");
        CBString line;
        while (std::getline(in, line.str())) {
            CBString r = replace ? Rep(line, kField, 0, "X") : Ext(line, kField, 0);
            r += '\n';
            std::fwrite(r.data(), 1, r.size(), out);
        }
        check(std::fclose(out) == 0, "close for ours");
    });
}

double peer(const std::string& awk, const std::string& input, const std::string& output, bool replace) {
    std::string program = replace ? "'BEGIN { OFS = \"\\336\" } { $150 = \"X\"; print }'" : "'{ print $150 }'";
    std::string command = "LC_ALL=C " + awk + " -F'\\336' " + program + " '" + input + "' > '" + output + "'";
    return ovbench::Seconds([&] {
        int status = std::system(command.c_str());
        check(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0, command);
    });
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : "/tmp";
    unsigned long records = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1000000;
    int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    std::string awk = argc > 4 ? argv[4] : "mawk";
    const std::string input = dir + "/fields.txt", mine = dir + "/ours.txt", theirs = dir + "/awk.txt";
    writeInput(input, records);

    for (bool replace : {false, true}) {
        std::vector<double> ourTimes, peerTimes;
        for (int r = 0; r < rounds; ++r) {
            ourTimes.push_back(ours(input, mine, replace));
            peerTimes.push_back(peer(awk, input, theirs, replace));
            checkOutput(mine, records, replace, "ours");
            checkOutput(theirs, records, replace, awk.c_str());
        }
        double om = ovbench::Min(ourTimes), pm = ovbench::Min(peerTimes);
        double od = ovbench::Median(ourTimes), pd = ovbench::Median(peerTimes);
        std::printf("%s field %d of %lu records of %d fields, %d rounds: ours %.0f records/s (min time) %.0f (median), "
                    "%s %.0f (min) %.0f (median), ratio min %.2f median %.2f\n",
                    replace ? "Rep" : "Ext", kField, records, kFields, rounds, double(records) / om,
                    double(records) / od, awk.c_str(), double(records) / pm, double(records) / pd, pm / om, pd / od);
    }
    std::remove(input.c_str());
    std::remove(mine.c_str());
    std::remove(theirs.c_str());
    return 0;
}
