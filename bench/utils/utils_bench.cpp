// The start of a utility and libvolumes' FILE_COPY, both builds, in one run.
//
// Start: a program in the frame of the utilities asked for its --version, 1,000 times, beside
// GNU ls --version as often; goal within 4x of ls. Every banner read is checked.
// Copy: FILE_COPY of a 1 GB file (replacing the target) beside GNU cp keeping mode and times
// followed by sync of the copy, since FILE_COPY puts its copy on disk before naming it; goal
// within 1.1x of cp. Each copy's size and sampled bytes are checked against the source.
//
// Run it inside scripts/sandbox (start-up takes a session slot under /dev/shm and reads /home):
//   scripts/sandbox build/rel/bin/utils_bench [rounds] [starts] [megabytes]
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "basic/tests/kit/runner.h"
#include "bench/rounds.h"
#include "bench/spawn.h"
#include "tests/support/sandbox.h"

namespace {

int spawn(const std::vector<std::string>& argv, std::string* out = nullptr) { return ovbench::Spawn(argv, out); }

void check(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "utils_bench: %s\n", what.c_str());
        std::exit(1);
    }
}

void report(const std::string& what, const char* unit, double scale, const std::vector<double>& ours,
            const std::vector<double>& peer, const char* peerName) {
    const double omin = ovbench::Min(ours), pmin = ovbench::Min(peer);
    const double omed = ovbench::Median(ours), pmed = ovbench::Median(peer);
    std::printf("%-24s ours %9.3f %s  %-8s %9.3f %s  ratio = peer time / our time: min %.2f median %.2f\n",
                what.c_str(), omed * scale, unit, peerName, pmed * scale, unit, pmin / omin, pmed / omed);
}

// The same size and the same bytes at a few hundred places.
bool sameFile(const std::string& a, const std::string& b, off_t size) {
    struct stat sa, sb;
    if (::stat(a.c_str(), &sa) || ::stat(b.c_str(), &sb) || sa.st_size != size || sb.st_size != size) return false;
    const int fa = ::open(a.c_str(), O_RDONLY), fb = ::open(b.c_str(), O_RDONLY);
    bool same = fa >= 0 && fb >= 0;
    char x[4096], y[4096];
    for (off_t at = 0; same && at < size; at += size / 257 + 1) {
        const ssize_t n = ::pread(fa, x, sizeof x, at);
        same = n > 0 && ::pread(fb, y, sizeof y, at) == n && std::memcmp(x, y, size_t(n)) == 0;
    }
    ::close(fa);
    ::close(fb);
    return same;
}

void setUp() {
    ovtest::WriteAccountFile("[system]\nb_uid = 1\n[ovuser1]\nb_uid = 101\n");
    ovtest::MakeDirs("/home/ovuser1/disks/s");
    ::chdir("/home/ovuser1/disks/s");
    ::setenv("PWD", "/home/ovuser1/disks/s", 1);
    ::setenv("b_account", "ovuser1", 1);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const int starts = argc > 2 ? std::atoi(argv[2]) : 1000;
    const long megabytes = argc > 3 ? std::atol(argv[3]) : 1024;
    ovtest::RequireSandbox();
    setUp();

    for (const char* b : {"bcd", "ieee"}) {
        const std::string prog = kit::ProgramPath("findfile", b);
        std::vector<double> ours, peer;
        for (int r = 0; r < rounds; ++r) {
            std::string out;
            auto t0 = ovbench::Clock::now();
            for (int i = 0; i < starts; ++i)
                check(spawn({"ls", "--version"}, &out) == 0 && out.rfind("ls (GNU coreutils)", 0) == 0, "ls gave " + out);
            peer.push_back(ovbench::Since(t0) / starts);
            t0 = ovbench::Clock::now();
            for (int i = 0; i < starts; ++i)
                check(spawn({prog, "--version"}, &out) == 0 && out == "findfile 26.01.15 - Ovrin utility programs\n",
                      prog + " gave " + out);
            ours.push_back(ovbench::Since(t0) / starts);
        }
        report(std::string("start --version ") + b, "ms", 1e3, ours, peer, "ls");
    }

    const std::string dir = "/tmp/utils_bench";
    ovtest::RemoveTree(dir);
    ovtest::MakeDirs(dir);
    const std::string source = dir + "/source.bin";
    const off_t size = off_t(megabytes) << 20;
    {
        const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
        std::vector<char> block(1 << 20);
        unsigned x = 1;
        for (long m = 0; m < megabytes; ++m) {
            for (char& c : block) c = char((x = x * 1103515245u + 12345u) >> 16);
            check(::write(fd, block.data(), block.size()) == ssize_t(block.size()), "writing the source");
        }
        ::close(fd);
    }
    ovtest::WriteFile(dir + "/copy.ops", "COPY\t" + source + ":@\t" + dir + "/ours.bin:@\t-1\n");
    for (const char* b : {"bcd", "ieee"}) {
        const std::string prog = kit::ProgramPath("volumes", b);
        std::vector<double> ours, peer;
        for (int r = 0; r < rounds; ++r) {
            std::string out;
            auto t0 = ovbench::Clock::now();
            check(spawn({"cp", "--preserve=mode,timestamps", source, dir + "/peer.bin"}) == 0 &&
                      spawn({"sync", dir + "/peer.bin"}) == 0,
                  "cp failed");
            peer.push_back(ovbench::Since(t0));
            t0 = ovbench::Clock::now();
            check(spawn({prog, dir + "/copy.ops"}, &out) == 0 && out == "copy result=0 call=0\n", prog + " gave " + out);
            ours.push_back(ovbench::Since(t0));
            check(sameFile(source, dir + "/peer.bin", size), "cp's copy differs");
            check(sameFile(source, dir + "/ours.bin", size), "FILE_COPY's copy differs");
        }
        report(std::string("FILE_COPY ") + std::to_string(megabytes) + " MB " + b, "s", 1, ours, peer, "cp");
        std::printf("%-24s ours %9.1f MB/s  cp %9.1f MB/s\n", "", double(megabytes) / ovbench::Median(ours),
                    double(megabytes) / ovbench::Median(peer));
    }
    ovtest::RemoveTree(dir);
    return 0;
}
