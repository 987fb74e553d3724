// Start-up and the poll between statements of translated programs, both builds.
//
// Start: the minimal program spawned again and again, beside /bin/true spawned as often (the
// cost of fork and exec alone); goal at least 0.5x /bin/true. Beside it the floors under that
// figure: an empty C++ program (the shared C++ run time alone) and the minimal program returning
// before any run-time work (every library it loads, nothing run).
// Poll: FOR I = 0 TO N - 1: A = A + I with TRACK and b_CheckAll before every statement and
// standard input a pipe, beside the same loop without them and beside python3's decimal module
// doing the same sums; goals within 1.3x of the bare loop and at least twice python3. Every
// result read is checked. The system calls of two runs of different length are counted with
// strace -c: an idle poll must not make any.
//
// Run it inside scripts/sandbox (start-up takes a session slot under /dev/shm and reads /home):
//   scripts/sandbox build/rel/bin/basic_bench [rounds] [starts] [steps]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "basic/tests/kit/runner.h"
#include "bench/rounds.h"
#include "bench/spawn.h"

namespace {

int spawn(const std::vector<std::string>& argv, std::string* out = nullptr) { return ovbench::Spawn(argv, out); }

void check(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "basic_bench: %s\n", what.c_str());
        std::exit(1);
    }
}

void report(const char* what, const char* unit, double scale, const std::vector<double>& ours,
            const std::vector<double>& peer, const char* peerName) {
    double omin = ovbench::Min(ours), pmin = ovbench::Min(peer);
    double omed = ovbench::Median(ours), pmed = ovbench::Median(peer);
    std::printf("%-28s ours %9.3f %s  %-10s %9.3f %s  ratio = peer time / our time: min %.2f median %.2f\n", what,
                omed * scale, unit, peerName, pmed * scale, unit, pmin / omin, pmed / omed);
}

// Total system calls of one run, from strace -c's summary.
long syscalls(const std::vector<std::string>& argv) {
    std::string file = "/tmp/basic_bench.strace";
    std::vector<std::string> a = {"/usr/bin/strace", "-c", "-o", file};
    a.insert(a.end(), argv.begin(), argv.end());
    std::string out;
    if (spawn(a, &out) != 0) return -1;
    std::ifstream f(file);
    std::string line, last;
    while (std::getline(f, line))
        if (line.find("total") != std::string::npos) last = line;
    std::istringstream is(last);
    double pct, secs;
    long usecs, calls = -1;
    is >> pct >> secs >> usecs >> calls;
    return calls;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    int starts = argc > 2 ? std::atoi(argv[2]) : 1000;
    long steps = argc > 3 ? std::atol(argv[3]) : 10000000;
    const char* builds[] = {"bcd", "ieee"};

    // The shared C++ run time's own start: an empty C++ program, compiled here.
    std::string cxx = "/tmp/basic_bench_empty";
    check(spawn({"/bin/sh", "-c", "echo 'int main() { return 0; }' | g++ -O2 -x c++ - -o " + cxx +
                                      " -Wl,--no-as-needed -lstdc++"}) == 0,
          "cannot compile the empty C++ program");
    for (const char* b : builds) {
        std::string prog = kit::ProgramPath("basic_minimal", b);
        std::vector<double> ours, peer, bare, empty;
        auto timed = [&](std::vector<double>& into, const std::vector<std::string>& argv) {
            auto t0 = ovbench::Clock::now();
            for (int i = 0; i < starts; ++i) check(spawn(argv) == 0, argv[0] + " failed");
            into.push_back(ovbench::Since(t0) / starts);
        };
        for (int r = 0; r < rounds; ++r) {
            timed(peer, {"/bin/true"});
            timed(ours, {prog});
            timed(bare, {prog, "BARE"});
            timed(empty, {cxx});
        }
        report((std::string("start ") + b).c_str(), "ms", 1e3, ours, peer, "/bin/true");
        report((std::string("floor: libraries only ") + b).c_str(), "ms", 1e3, bare, peer, "/bin/true");
        report("floor: empty C++ program", "ms", 1e3, empty, peer, "/bin/true");
        report((std::string("start vs libraries only ") + b).c_str(), "ms", 1e3, ours, bare, "bare");
    }

    long long n = steps;
    std::string count = std::to_string(steps);
    // Each side writes the sum in its own form ("4.9999995e+13", "49999995000000").
    auto same = [&](const std::string& out) { return !out.empty() && std::strtod(out.c_str(), nullptr) == double(n * (n - 1) / 2); };
    std::string py = "import sys\nfrom decimal import Decimal\na = Decimal(0)\nfor i in range(int(sys.argv[1])):\n"
                     "    a = a + i\nprint(a)\n";
    for (const char* b : builds) {
        std::string prog = kit::ProgramPath("basic_poll", b);
        std::vector<double> poll, bare, python;
        for (int r = 0; r < rounds; ++r) {
            std::string out;
            auto t0 = ovbench::Clock::now();
            check(spawn({prog, "poll", count}, &out) == 0 && same(out), "poll gave " + out);
            poll.push_back(ovbench::Since(t0));
            t0 = ovbench::Clock::now();
            check(spawn({prog, "bare", count}, &out) == 0 && same(out), "bare gave " + out);
            bare.push_back(ovbench::Since(t0));
            t0 = ovbench::Clock::now();
            check(spawn({"/usr/bin/env", "python3", "-c", py, count}, &out) == 0 && same(out),
                  "python3 gave " + out);
            python.push_back(ovbench::Since(t0));
        }
        report((std::string("poll vs bare loop ") + b).c_str(), "s", 1, poll, bare, "bare");
        report((std::string("poll vs python3 ") + b).c_str(), "s", 1, poll, python, "python3");
        long few = syscalls({prog, "poll", "100000"});
        long many = syscalls({prog, "poll", "1000000"});
        std::printf("system calls %s: %ld for 10^5 polls, %ld for 10^6 polls\n", b, few, many);
        check(few > 0 && many - few < 10, "polls make system calls");
    }
    return 0;
}
