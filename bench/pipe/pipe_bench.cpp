// The output of one command, read line by line through a pipe channel (c_popen, the pipe
// driver's Input, c_pclose) and through glibc (popen, getline, pclose), the two taking turns.
// Both run the same command over the same file and must see the same lines and bytes.
// Usage: pipe_bench [directory] [megabytes] [rounds]
// Run it inside scripts/sandbox to keep its file on the sandbox's private /tmp.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/scr.h"
#include "core/drivers/pipe.h"
#include "core/filemngr.h"
#include "core/stdio.h"
#include "bench/rounds.h"

namespace {

// Lines of 10 to 140 characters, as listings and reports have them.
size_t writeLines(std::string const& path, size_t bytes, size_t& lines) {
    static const char* words[] = {"invoice", "total", "client", "12.50", "stock", "2026-05-21", "EUR", "ref",
                                  "Kunde", "montant", "pedido", "00042", "delivered", "ok", "-", "line"};
    std::mt19937 rng(42);
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return 0;
    size_t total = 0;
    lines = 0;
    std::string s;
    while (total < bytes) {
        s.clear();
        size_t want = 10 + rng() % 131;
        while (s.size() < want) {
            s += words[rng() % std::size(words)];
            s += ' ';
        }
        s.resize(want);
        s += '\n';
        std::fputs(s.c_str(), f);
        total += s.size();
        ++lines;
    }
    std::fclose(f);
    return total;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "pipe_bench: %s failed (errno %d)\n", what, errno);
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : "/tmp";
    size_t mb = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100;
    int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    if (mb == 0) mb = 100;
    if (rounds < 1) rounds = 1;

    ovrin::t_ScrInit();
    ::setenv("b_opennl", "1", 1);  // records end at line feeds, as getline's lines do
    ovrin::FileMngr = new ovrin::CFileManager(false);

    std::string path = dir + "/pipe_bench.txt";
    size_t lines = 0;
    size_t bytes = writeLines(path, mb << 20, lines);
    if (bytes == 0) fail("writing the input file");
    std::string command = "cat " + path;

    std::vector<double> ours, peer;
    for (int round = 0; round < rounds; ++round) {
        size_t ourLines = 0, ourBytes = 0, peerLines = 0, peerBytes = 0;
        ours.push_back(ovbench::Seconds([&] {
            ovrin::OVFILE* f = ovrin::c_popen(command.c_str(), "r");
            if (!f) fail("c_popen");
            for (;;) {
                ovrin::FileMngr->pPipe->Input(f);
                if (f->iStatus != 0) break;
                ++ourLines;
                ourBytes += size_t(f->iBytesRead) + 1;
            }
            ovrin::c_pclose(f);
        }));
        peer.push_back(ovbench::Seconds([&] {
            FILE* f = ::popen(command.c_str(), "r");
            if (!f) fail("popen");
            char* line = nullptr;
            size_t cap = 0;
            ssize_t n;
            while ((n = ::getline(&line, &cap, f)) > 0) {
                ++peerLines;
                peerBytes += size_t(n);
            }
            std::free(line);
            ::pclose(f);
        }));
        if (ourLines != lines || peerLines != lines || ourBytes != bytes || peerBytes != bytes) {
            std::fprintf(stderr, "pipe_bench: read %zu/%zu and %zu/%zu lines/bytes of %zu/%zu\n", ourLines, ourBytes,
                         peerLines, peerBytes, lines, bytes);
            return 1;
        }
    }
    ::unlink(path.c_str());

    double mib = double(bytes) / (1 << 20);
    double oMin = ovbench::Min(ours), pMin = ovbench::Min(peer);
    double oMed = ovbench::Median(ours), pMed = ovbench::Median(peer);
    std::printf("%zu lines, %.1f MiB of command output, %d rounds\n", lines, mib, rounds);
    std::printf("ours (pipe channel, Input)  min %7.3f s  median %7.3f s  (%7.1f MiB/s)\n", oMin, oMed, mib / oMin);
    std::printf("peer (popen, getline)       min %7.3f s  median %7.3f s  (%7.1f MiB/s)\n", pMin, pMed, mib / pMin);
    std::printf("ratio = peer time / our time: min %.3f  median %.3f (goal: at least 0.8)\n", pMin / oMin, pMed / oMed);
    delete ovrin::FileMngr;
    ovrin::FileMngr = nullptr;
    return 0;
}
