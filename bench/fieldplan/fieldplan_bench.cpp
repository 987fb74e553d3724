// fieldplan adding an index on a described file of 200,000 records ("fieldplan data index add
// qty", the program started as users start it), beside GNU sort ordering the same key column of
// those records written as lines, one number a line (sort -n into an output file), in
// interleaved rounds of one run. Our index lives in the file the library writes without an fsync,
// as sort's output does, so both leave their result in the page cache.
//
// Between rounds the index is deleted again (not timed). Each result is checked: the new index
// is walked whole through the library (every record once, in ascending order of the key), and
// sort's output holds every number once in ascending order.
//
// Run it inside scripts/sandbox (start-up takes a session slot under /dev/shm and reads /home):
//   scripts/sandbox --keep $PWD/build/rel build/rel/bin/fieldplan_bench [rounds] [records]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/exec/scripts.h"
#include "bench/rounds.h"
#include "bench/spawn.h"
#include "platform/isam/isam.h"

namespace {

const std::string kDisk = "/home/ovuser1/disks/s/";
const std::string kData = kDisk + "data";

void check(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "fieldplan_bench: %s\n", what.c_str());
        std::exit(1);
    }
}

int run(const std::vector<std::string>& argv, std::string* out = nullptr) { return ovbench::Spawn(argv, out); }

// The described file with n records: id char 10 (unique), qty int32, name char 50; the qty
// values, in the order written, come back for the peer's input and the checks.
std::vector<int> makeFile(const std::string& fieldplan, int n) {
    std::string out;
    const int rc =
        run({fieldplan, "data", "create", "record", "id char 10, qty int32, name char 50", "index", "unique id"}, &out);
    check(rc == 0, "create failed with status " + std::to_string(rc) + ": " + out);
    const int fd = isopen(kData.c_str(), ISINOUT + ISEXCLLOCK);
    check(fd >= 0, "cannot open the new file");
    std::mt19937 rng(20260115);
    std::vector<int> qty;
    std::string rec(64, ' ');
    for (int i = 0; i < n; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "%010d", i);
        std::memcpy(rec.data(), id, 10);
        const int q = int(rng() % 2000000000u) - 1000000000;
        stlong(q, rec.data() + 10);
        std::snprintf(id, sizeof id, "name%06d", i);
        std::memcpy(rec.data() + 14, id, 10);
        check(iswrite(fd, rec.data()) == 0, "iswrite failed");
        qty.push_back(q);
    }
    check(isclose(fd) == 0, "isclose failed");
    return qty;
}

// Every record once through index 2, its keys ascending, and their multiset the one written.
void checkIndex(const std::vector<int>& sorted) {
    const int fd = isopen(kData.c_str(), ISINPUT);
    check(fd >= 0, "cannot open the file for the check");
    dictinfo di{};
    check(isindexinfo(fd, &di, 0) == 0 && di.di_nkeys == 2, "the index was not added");
    keydesc k{};
    check(isindexinfo(fd, &k, 2) == 0 && k.k_part[0].kp_start == 10 && k.k_part[0].kp_leng == 4, "wrong index");
    std::string rec(64, '\0');
    check(isstart(fd, &k, 0, rec.data(), ISFIRST) == 0, "isstart failed");
    size_t n = 0;
    while (isread(fd, rec.data(), ISNEXT) == 0) {
        check(n < sorted.size() && int(ldlong(rec.data() + 10)) == sorted[n], "index order differs from the keys");
        ++n;
    }
    check(n == sorted.size(), "the index misses records");
    isclose(fd);
}

void checkSorted(const std::string& path, const std::vector<int>& sorted) {
    std::ifstream in(path);
    std::string line;
    size_t n = 0;
    while (std::getline(in, line)) {
        check(n < sorted.size() && std::atoi(line.c_str()) == sorted[n], "sort's output differs");
        ++n;
    }
    check(n == sorted.size(), "sort's output misses lines");
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int records = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200000;
    const std::string bin = ovbench::BinDir();
    const std::string fieldplan = bin + "fieldplan";

    // The account's disk, and the environment fieldplan reads.
    check(std::system("mkdir -p /home/system/disks/s/ovrin/config /home/ovuser1/disks/s") == 0, "mkdir failed");
    ovbench::WriteText("/home/system/disks/s/ovrin/config/account.ini", "[system]\nb_uid = 1\n[ovuser1]\nb_uid = 101\n");
    check(::chdir(kDisk.c_str()) == 0, "chdir failed");
    ::setenv("PWD", kDisk.c_str(), 1);
    ::setenv("b_account", "ovuser1", 1);
    ::setenv("b_privlev", "1", 1);
    ::setenv("LC_ALL", "C", 1);
    for (const char* ext : {".dat", ".idx", ".dsc"}) ::unlink((kData + ext).c_str());

    std::vector<int> qty = makeFile(fieldplan, records);
    std::string lines;
    for (int q : qty) lines += std::to_string(q) + "\n";
    ovbench::WriteText(kDisk + "keys.txt", lines);
    std::sort(qty.begin(), qty.end());

    std::vector<double> ours, peer;
    for (int r = 0; r < rounds; ++r) {
        std::string out;
        ours.push_back(ovbench::Seconds([&] {
            check(run({fieldplan, "data", "index", "add", "qty"}, &out) == 0, "index add failed: " + out);
        }));
        checkIndex(qty);
        check(run({fieldplan, "data", "index", "delete", "2"}, &out) == 0, "index delete failed: " + out);

        ::unlink((kDisk + "sorted.txt").c_str());
        peer.push_back(ovbench::Seconds([&] {
            check(run({"sort", "-n", "-o", kDisk + "sorted.txt", kDisk + "keys.txt"}) == 0, "sort failed");
        }));
        checkSorted(kDisk + "sorted.txt", qty);
    }
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.size(); ++i) ratios.push_back(peer[i] / ours[i]);
    std::printf("index add over %d records: ours %.0f records/s (%.3f s)  sort %.0f records/s (%.3f s)  "
                "ratio = peer time / our time: min %.2f median %.2f\n",
                records, records / ovbench::Median(ours), ovbench::Median(ours), records / ovbench::Median(peer),
                ovbench::Median(peer), ovbench::Min(ratios), ovbench::Median(ratios));
    return 0;
}
