// Report text written through a printer channel (t_Open of a printer, the channel API's fwrite,
// which hands every line to the printer driver's Write, t_Close) and through glibc's stdio
// (fopen, fwrite, fclose) on the same lines, the two taking turns. Both write into /tmp without
// syncing; the printer's close finds no print command (the search path is emptied for it), so
// both files stay and must hold the same bytes.
// Usage: printer_bench [megabytes] [rounds]
// Run it inside scripts/sandbox to keep its files on the sandbox's private /tmp.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/scr.h"
#include "core/channel.h"
#include "core/drivers/printer.h"
#include "core/filemngr.h"
#include "core/stdio.h"
#include "bench/rounds.h"

namespace {

// The lines of a stock listing: columns of item, quantity, price and total with CR LF ends,
// a form feed after every 60 lines and at the very end.
std::vector<std::string> makeLines(size_t bytes) {
    std::vector<std::string> lines;
    size_t total = 0;
    char line[160];
    for (unsigned n = 0; total < bytes; ++n) {
        unsigned qty = (n * 7919u) % 500u, cents = (n * 104729u) % 100000u;
        int len = std::snprintf(line, sizeof line, "%08u  %-40.*s %6u %9u.%02u %12llu.%02u\r\n%s", n,
                                int(10 + n % 31), "ARTICLE DESCRIPTION WITH A LONG NAME FOR STOCK", qty, cents / 100,
                                cents % 100, static_cast<unsigned long long>(qty) * cents / 100, cents % 100,
                                n % 60 == 59 ? "\f" : "");
        lines.emplace_back(line, size_t(len));
        total += size_t(len);
    }
    lines.back() += '\f';
    return lines;
}

// Ends the run when a step that both sides rely on went wrong.
void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "printer_bench: %s failed (errno %d)\n", what, errno);
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (mb == 0) mb = 100;
    if (rounds < 1) rounds = 1;

    ovrin::t_ScrInit();
    ovrin::Ovrin->bSpool = false;
    ::setenv("b_prt1", "lp0", 1);
    ovrin::FileMngr = new ovrin::CFileManager(false);
    std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";

    std::vector<std::string> lines = makeLines(mb << 20);
    size_t bytes = 0;
    for (const auto& l : lines) bytes += l.size();
    std::string stdioPath = "/tmp/printer_bench_stdio.txt";

    std::vector<double> ours, peer;
    for (int round = 0; round < rounds; ++round) {
        std::string printFile;
        auto t0 = ovbench::Clock::now();
        check(ovrin::t_Open(1, "BENCH:prt1", ovrin::DEV_PRINTER, ovrin::ORG_STREAM, ovrin::ACC_WRITE, 0) == 1,
              "t_Open of the printer");
        ovrin::OVFILE* chan = ovrin::t_GetFile(1);
        for (const auto& l : lines) check(ovrin::fwrite(l.data(), 1, l.size(), chan) == l.size(), "printer fwrite");
        printFile = ovrin::FileMngr->pPrinter->PrintFile(1)->sPrintFile.c_str();
        ::setenv("PATH", "/nonexistent", 1);
        ovrin::t_Close(1);
        ::setenv("PATH", savedPath.c_str(), 1);
        ours.push_back(ovbench::Since(t0));

        t0 = ovbench::Clock::now();
        FILE* out = std::fopen(stdioPath.c_str(), "w");
        check(out != nullptr, "fopen");
        for (const auto& l : lines) check(std::fwrite(l.data(), 1, l.size(), out) == l.size(), "stdio fwrite");
        check(std::fclose(out) == 0, "fclose");
        peer.push_back(ovbench::Since(t0));

        // Both files hold every line; the last page ends with its form feed, so the close adds none.
        FILE* a = std::fopen(printFile.c_str(), "r");
        FILE* b = std::fopen(stdioPath.c_str(), "r");
        check(a && b, "reading the files back");
        static char ba[1 << 16], bb[1 << 16];
        size_t total = 0;
        for (;;) {
            size_t na = std::fread(ba, 1, sizeof ba, a), nb = std::fread(bb, 1, sizeof bb, b);
            check(na == nb && std::char_traits<char>::compare(ba, bb, na) == 0, "comparing the files");
            total += na;
            if (na == 0) break;
        }
        std::fclose(a);
        std::fclose(b);
        check(total == bytes, "file size");
        ::unlink(printFile.c_str());
        ::unlink(stdioPath.c_str());
    }

    double mib = double(bytes) / (1 << 20);
    double oursMin = ovbench::Min(ours), peerMin = ovbench::Min(peer);
    std::printf("%zu lines, %.1f MiB, %d rounds\n", lines.size(), mib, rounds);
    std::printf("ours (printer channel)  min %7.3f s  median %7.3f s\n", oursMin, ovbench::Median(ours));
    std::printf("peer (stdio fwrite)     min %7.3f s  median %7.3f s\n", peerMin, ovbench::Median(peer));
    std::printf("ratio = peer time / our time: min %.3f  median %.3f (goal: at least 0.5)\n", peerMin / oursMin,
                ovbench::Median(peer) / ovbench::Median(ours));
    delete ovrin::FileMngr;
    ovrin::FileMngr = nullptr;
    return 0;
}
