// 1,000 CHAIN hops between two translated programs, without COMMON and with a COMMON of a
// 100,000-element decimal array and a 1 MB string, beside posix_spawn and wait of the same binary
// doing no run-time work, in interleaved rounds. Prints ours, the peer and ratio = peer / ours,
// what the COMMON adds per hop against three memcpy of its bytes, and the hops with COMMON beside
// the bare hops plus one memcpy of the COMMON's bytes a hop (goal: within 1.5x, a ratio of at
// least 0.67). Every hop checks the COMMON it was handed and ends the chain on a wrong value.
//   scripts/sandbox build/rel/bin/chain_bench [bcd|ieee] [rounds] [hops]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/rounds.h"

extern char** environ;

namespace {

int kHops = 1000;

int runWait(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("OVRIN_IN_SANDBOX")) {
        std::fprintf(stderr, "run me inside scripts/sandbox\n");
        return 2;
    }
    std::string build = argc > 1 ? argv[1] : "bcd";
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (argc > 3) kHops = std::atoi(argv[3]);
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 2;
    std::string bin(self);
    bin.resize(bin.rfind('/') + 1);
    std::string path = bin + "kit:" + std::getenv("PATH");
    ::setenv("PATH", path.c_str(), 1);
    if (std::system("mkdir -p /home/system/disks/s/ovrin/config /home/ovuser1/disks/s") != 0) return 2;
    if (FILE* acc = std::fopen("/home/system/disks/s/ovrin/config/account.ini", "w")) {
        std::fputs("[system]\nb_uid = 1\n[ovuser1]\nb_uid = 101\n", acc);
        std::fclose(acc);
    }
    ::setenv("b_account", "ovuser1", 1);
    if (::chdir("/home/ovuser1/disks/s") != 0) return 2;
    std::string a = "chain_hop_a_" + build;
    std::string hops = std::to_string(kHops);

    // The COMMON's bytes: the array's decimals and the string.
    const size_t bytes = 100000 * 8 + (1u << 20);
    std::vector<char> src(bytes, 'x'), dst(bytes);

    std::vector<double> spawn, plain, common, copies;
    for (int r = 0; r < rounds; ++r) {
        spawn.push_back(ovbench::Seconds([&] {
            for (int i = 0; i < kHops; ++i)
                if (runWait({a, "BARE"}) != 0) std::exit(3);
        }));
        plain.push_back(ovbench::Seconds([&] {
            if (runWait({a, hops}) != 0) std::exit(4);
        }));
        common.push_back(ovbench::Seconds([&] {
            if (runWait({a, hops, "COMMON"}) != 0) std::exit(5);
        }));
        copies.push_back(ovbench::Seconds([&] {
            for (int i = 0; i < kHops * 3; ++i) {
                std::memcpy(dst.data(), src.data(), bytes);
                src[size_t(i) % bytes] = dst[(size_t(i) * 7) % bytes];
            }
        }));
    }
    using ovbench::Median;
    using ovbench::Min;
    std::printf("%d hops, %s build, %d rounds (seconds for all hops)\n", kHops, build.c_str(), rounds);
    std::printf("bare spawn (peer): min %.3f median %.3f\n", Min(spawn), Median(spawn));
    std::printf("CHAIN hops (ours): min %.3f median %.3f  ratio = peer / ours: min %.2f median %.2f\n", Min(plain),
                Median(plain), Min(spawn) / Min(plain), Median(spawn) / Median(plain));
    std::printf("CHAIN hops with COMMON: min %.3f median %.3f\n", Min(common), Median(common));
    double addedMin = Min(common) - Min(plain), addedMedian = Median(common) - Median(plain);
    std::printf("COMMON added: min %.3f median %.3f; three memcpy of its %zu bytes per hop: min %.3f median %.3f;"
                " ratio = memcpy x3 / added: min %.2f median %.2f\n",
                addedMin, addedMedian, bytes, Min(copies), Median(copies), Min(copies) / addedMin,
                Median(copies) / addedMedian);
    // The bare hop plus one copy of the COMMON's bytes, round by round.
    std::vector<double> floor;
    for (size_t r = 0; r < plain.size(); ++r) floor.push_back(plain[r] + copies[r] / 3);
    std::printf("CHAIN hops with COMMON (ours) vs bare hops plus one memcpy (peer): ours min %.3f median %.3f,"
                " peer min %.3f median %.3f; ratio = peer / ours: min %.2f median %.2f (goal 0.67)\n",
                Min(common), Median(common), Min(floor), Median(floor), Min(floor) / Min(common),
                Median(floor) / Median(common));
    return 0;
}
