// keyaudit on a keyed file of 200,000 records, in one run of a few rounds.
//
// Check: keyaudit on the sound file beside GNU sort -c on the same records as sorted lines;
// goal within 2x of sort -c. Every report is checked.
// Rebuild: keyaudit repair on the file with two live slots under one unique key, which dcheck -b
// refuses, so that the file is rebuilt from its data slots (the check and dcheck's refusal are
// part of the time), beside LC_ALL=C sort -o of the records as lines in the order of the data
// file; goal within 3x of sort. The rebuilt file's record count and a sample of its records are
// checked, and so is sort's output.
//
// Run it inside scripts/sandbox (start-up takes a session slot under /dev/shm and reads /home):
//   scripts/sandbox build/rel/bin/keyaudit_bench [rounds] [records]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/rounds.h"
#include "bench/spawn.h"
#include "platform/isam/isam.h"
#include "tests/support/sandbox.h"
#include "tests/support/tmux.h"

namespace {

constexpr int kKey = 10, kData = 89, kRec = kKey + 1 + kData;
const std::string kDir = "/tmp/keyaudit_bench/";

void check(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "keyaudit_bench: %s\n", what.c_str());
        std::exit(1);
    }
}

// What a program printed, its carriage returns taken out.
int run(const std::vector<std::string>& argv, std::string& out) {
    const int rc = ovbench::Spawn(argv, &out);
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    return rc;
}

void report(const std::string& what, long records, const std::vector<double>& ours, const std::vector<double>& peer,
            const char* peerName) {
    const double omin = ovbench::Min(ours), pmin = ovbench::Min(peer);
    const double omed = ovbench::Median(ours), pmed = ovbench::Median(peer);
    std::printf("%-8s ours %8.3f s %10.0f rec/s  %-8s %8.3f s %10.0f rec/s  ratio = peer time / our time: min %.2f "
                "median %.2f\n",
                what.c_str(), omed, double(records) / omed, peerName, pmed, double(records) / pmed, pmin / omin,
                pmed / omed);
}

std::string key(long i) {
    char k[16];
    std::snprintf(k, sizeof k, "k%08ld", i);
    return k;
}

std::string record(long i) {
    std::string r(kRec, '\0');
    const std::string k = key(i);
    std::memcpy(r.data(), k.data(), k.size());
    char d[64];
    const int n = std::snprintf(d, sizeof d, "record %ld of the benchmark", i);
    std::memcpy(r.data() + kKey + 1, d, size_t(n));
    return r;
}

std::string line(long i) {
    const std::string r = record(i);
    std::string data = r.substr(kKey + 1);
    data.resize(std::strlen(data.c_str()));
    return key(i) + " " + data + "\n";
}

// The records written in a shuffled order, so that the data file is not in key order.
void make(const std::string& base, const std::vector<long>& order) {
    keydesc k{};
    k.k_nparts = 1;
    k.k_part[0] = {0, kKey, CHARTYPE};
    const int fd = isbuild(base.c_str(), kRec, &k, ISINOUT + ISEXCLLOCK);
    check(fd >= 0, "isbuild failed");
    for (long i : order) {
        std::string r = record(i);
        check(iswrite(fd, r.data()) == 0, "iswrite failed");
    }
    check(isclose(fd) == 0, "isclose failed");
}

// The record count and every 997th record as its key reads it.
void verify(const std::string& base, const std::vector<long>& order, long shared, long gone) {
    const int fd = isopen(base.c_str(), ISINPUT);
    check(fd >= 0, "the rebuilt file does not open");
    dictinfo di{};
    check(isindexinfo(fd, &di, 0) == 0 && di.di_nrecords == long(order.size()) - 1, "the rebuilt file lost records");
    for (size_t n = 0; n < order.size(); n += 997) {
        long i = order[n];
        if (i == gone) continue;
        std::string r(kRec, '\0');
        std::memcpy(r.data(), key(i).data(), kKey);
        check(isread(fd, r.data(), ISEQUAL) == 0, "record " + key(i) + " is missing");
        const std::string want = record(i == shared ? gone : i);
        check(r.compare(kKey + 1, std::string::npos, want, kKey + 1, std::string::npos) == 0,
              "record " + key(i) + " holds other data");
    }
    isclose(fd);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const long records = argc > 2 ? std::atol(argv[2]) : 200000;
    ovtest::RequireSandbox();
    ovtest::WriteAccountFile("[system]\nb_uid = 1\n[ovuser1]\nb_uid = 101\nb_privlev = 5\n");
    ovtest::MakeDirs("/home/ovuser1/disks/s");
    check(::chdir("/home/ovuser1/disks/s") == 0, "no disk");
    ::setenv("PWD", "/home/ovuser1/disks/s", 1);
    ::setenv("b_account", "ovuser1", 1);
    ::setenv("b_opennl", "1", 1);
    ::setenv("LC_ALL", "C", 1);
    const std::string bin = ovtest::ProgramDir();
    ::setenv("PATH", (bin + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")).c_str(), 1);

    ovtest::RemoveTree(kDir);
    ovtest::MakeDirs(kDir);
    std::vector<long> order(static_cast<size_t>(records));
    for (long i = 0; i < records; ++i) order[size_t(i)] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(11));
    const std::string base = kDir + "f", keyaudit = bin + "keyaudit";
    make(base, order);
    std::string sorted, shuffled;
    for (long i = 0; i < records; ++i) sorted += line(i);
    for (long i : order) shuffled += line(i);
    ovtest::WriteFile(kDir + "sorted.txt", sorted);
    ovtest::WriteFile(kDir + "shuffled.txt", shuffled);

    std::vector<double> ours, peer;
    for (int r = 0; r < rounds; ++r) {
        std::string out;
        peer.push_back(ovbench::Seconds([&] { check(ovbench::Spawn({"sort", "-c", kDir + "sorted.txt"}) == 0, "sort -c"); }));
        ours.push_back(ovbench::Seconds([&] {
            check(run({keyaudit, base}, out) == 0 && out == "0:" + base + " is not damaged\n",
                  "keyaudit gave " + out);
        }));
    }
    report("check", records, ours, peer, "sort -c");

    // The slot of the third record written takes the key of the second: dcheck -b refuses.
    const std::string dat = ovtest::ReadFile(base + ".dat");
    std::string damaged = dat;
    std::memcpy(damaged.data() + 2 * (kRec + 1), key(order[1]).data(), kKey);
    const std::string idx = ovtest::ReadFile(base + ".idx");
    ours.clear();
    peer.clear();
    const std::string expected = "2:Data file is corrupted, can't repair it\n1:" + base +
                                 " index repair failed, rebuilding from scratch in progress\n0:" + base +
                                 " index successfuly rebuilded\n";
    for (int r = 0; r < rounds; ++r) {
        ovtest::WriteFile(base + ".dat", damaged);
        ovtest::WriteFile(base + ".idx", idx);
        std::string out;
        peer.push_back(ovbench::Seconds([&] {
            check(ovbench::Spawn({"sort", "-o", kDir + "out.txt", kDir + "shuffled.txt"}) == 0, "sort -o");
        }));
        check(ovtest::ReadFile(kDir + "out.txt") == sorted, "sort's output differs");
        ours.push_back(ovbench::Seconds([&] {
            check(run({keyaudit, base, "repair"}, out) == 0 && out == expected, "keyaudit gave " + out);
        }));
        verify(base, order, order[1], order[2]);
    }
    report("rebuild", records, ours, peer, "sort -o");
    ovtest::RemoveTree(kDir);
    return 0;
}
