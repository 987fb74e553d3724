// A text file written and read back line by line through the channel API (c_fopen, fputs,
// fgets, fclose on a Linux path) and through glibc's stdio (fopen, fputs, fgets, fclose) in the
// same run, the two taking turns; the best of the rounds counts. Both sides write the same lines
// and must read back the same bytes.
// Usage: channel_bench [directory] [megabytes] [rounds]
// Run it inside scripts/sandbox to keep its files on the sandbox's private /tmp.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/scr.h"
#include "core/filemngr.h"
#include "core/stdio.h"

namespace {

// Lines of 10 to 140 characters, as invoices, listings and reports have them.
std::vector<std::string> makeLines(size_t bytes) {
    static const char* words[] = {"invoice", "total", "client", "12.50", "stock", "2026-05-21", "EUR", "ref",
                                  "Kunde", "montant", "pedido", "00042", "delivered", "ok", "-", "line"};
    std::mt19937 rng(42);
    std::vector<std::string> lines;
    size_t total = 0;
    while (total < bytes) {
        std::string s;
        size_t want = 10 + rng() % 131;
        while (s.size() < want) {
            s += words[rng() % std::size(words)];
            s += ' ';
        }
        s.resize(want);
        s += '\n';
        total += s.size();
        lines.push_back(std::move(s));
    }
    return lines;
}

double seconds(const std::function<void()>& fn) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "channel_bench: %s failed (errno %d)\n", what, errno);
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : "/tmp";
    size_t mb = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100;
    int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    if (mb == 0) mb = 100;
    if (rounds < 1) rounds = 1;

    ovrin::t_ScrInit();
    ovrin::FileMngr = new ovrin::CFileManager(false);

    std::vector<std::string> lines = makeLines(mb << 20);
    size_t bytes = 0;
    for (const auto& l : lines) bytes += l.size();
    std::string chanPath = dir + "/channel_bench.txt";
    std::string stdioPath = dir + "/stdio_bench.txt";
    std::string chanName = chanPath + ":@";

    double bestChanW = 1e30, bestStdioW = 1e30, bestChanR = 1e30, bestStdioR = 1e30;
    char buf[4096];
    for (int round = 0; round < rounds; ++round) {
        bestChanW = std::min(bestChanW, seconds([&] {
            ovrin::OVFILE* f = ovrin::c_fopen(chanName.c_str(), "w");
            if (!f) fail("c_fopen for writing");
            for (const auto& l : lines)
                if (ovrin::fputs(l.c_str(), f) != 0) fail("fputs");
            ovrin::fclose(f);
        }));
        bestStdioW = std::min(bestStdioW, seconds([&] {
            FILE* f = std::fopen(stdioPath.c_str(), "w");
            if (!f) fail("fopen for writing");
            for (const auto& l : lines)
                if (std::fputs(l.c_str(), f) < 0) fail("stdio fputs");
            std::fclose(f);
        }));
        size_t chanBytes = 0, stdioBytes = 0;
        bestChanR = std::min(bestChanR, seconds([&] {
            ovrin::OVFILE* f = ovrin::c_fopen(chanName.c_str(), "r");
            if (!f) fail("c_fopen for reading");
            while (ovrin::fgets(buf, sizeof buf, f)) chanBytes += std::char_traits<char>::length(buf);
            ovrin::fclose(f);
        }));
        bestStdioR = std::min(bestStdioR, seconds([&] {
            FILE* f = std::fopen(stdioPath.c_str(), "r");
            if (!f) fail("fopen for reading");
            while (std::fgets(buf, sizeof buf, f)) stdioBytes += std::char_traits<char>::length(buf);
            std::fclose(f);
        }));
        if (chanBytes != bytes || stdioBytes != bytes) {
            std::fprintf(stderr, "channel_bench: read %zu and %zu bytes of %zu\n", chanBytes, stdioBytes, bytes);
            return 1;
        }
    }
    ::unlink(chanPath.c_str());
    ::unlink(stdioPath.c_str());

    double mib = double(bytes) / (1 << 20);
    std::printf("%zu lines, %.1f MiB, best of %d rounds\n", lines.size(), mib, rounds);
    std::printf("write  channel %7.3f s (%7.1f MiB/s)  stdio %7.3f s (%7.1f MiB/s)  ratio %.3f\n", bestChanW,
                mib / bestChanW, bestStdioW, mib / bestStdioW, bestChanW / bestStdioW);
    std::printf("read   channel %7.3f s (%7.1f MiB/s)  stdio %7.3f s (%7.1f MiB/s)  ratio %.3f\n", bestChanR,
                mib / bestChanR, bestStdioR, mib / bestStdioR, bestChanR / bestStdioR);
    double total = (bestChanW + bestChanR) / (bestStdioW + bestStdioR);
    std::printf("both   ratio %.3f (goal: at most 1.25)\n", total);
    delete ovrin::FileMngr;
    ovrin::FileMngr = nullptr;
    return 0;
}
