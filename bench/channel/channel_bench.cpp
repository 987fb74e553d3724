// A text file written and read back line by line through the channel API (fputs and fgets on a
// channel opened on a Linux path) and through glibc's stdio (fputs, fgets) on the same lines, the
// two taking turns round after round. Beside the plain channel, channels whose output set is
// Latin-9 or UTF-8 convert every line; stdio then writes the bytes already converted, so both
// sides end with the same file. Every file written is compared with what was meant, and every
// read with what was written; a difference ends the program with status 1.
//
// Each line prints ours, the peer and ratio = peer time / our time (above 1: ours is faster),
// the minimum and the median of the rounds. A converting line also prints its floor, stdio with
// the conversion in place of its copy: stdio's time, plus the conversion alone (every line
// converted by t_ConvertText into a buffer that stays in the cache, as the channel converts into
// its stream's buffer), less the copy alone (every line copied into the same buffer, as stdio
// copies it into its own); and ratio = floor / our time.
// Usage: channel_bench [directory] [megabytes] [rounds]
// Run it inside scripts/sandbox to keep its files on the sandbox's private /tmp.
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/charset.h"
#include "base/scr.h"
#include "core/channel.h"
#include "core/filemngr.h"
#include "core/stdio.h"
#include "core/textout.h"
#include "bench/rounds.h"

namespace {

// Lines of 10 to 140 characters, as invoices, listings and reports have them, with an accented
// word now and then (Ovrin set: 0xC1 a-umlaut, 0xD8 C-cedilla).
std::vector<std::string> makeLines(size_t bytes) {
    static const char* words[] = {"invoice", "total",   "client",     "12.50", "stock", "2026-05-21",
                                  "EUR",     "ref",     "Kunde",      "montant", "pedido", "00042",
                                  "delivered", "ok",    "Gr\xC1\xDF" "e", "Fa\xD8on", "-", "line"};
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

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "channel_bench: %s (errno %d)\n", what.c_str(), errno);
    std::exit(1);
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

struct Times {
    std::vector<double> ours, peer, floor;
};

void report(const char* what, double mib, const Times& t) {
    double ourMin = ovbench::Min(t.ours);
    double peerMin = ovbench::Min(t.peer);
    double ourMed = ovbench::Median(t.ours), peerMed = ovbench::Median(t.peer);
    std::printf("%-26s ours %7.3f s (%6.1f MiB/s)  stdio %7.3f s (%6.1f MiB/s)  ratio min %.2f median %.2f", what,
                ourMin, mib / ourMin, peerMin, mib / peerMin, peerMin / ourMin, peerMed / ourMed);
    if (!t.floor.empty()) {
        std::vector<double> floor;
        for (size_t i = 0; i < t.floor.size(); ++i) floor.push_back(t.peer[i] + t.floor[i]);
        std::printf("  floor %7.3f s  ratio min %.2f median %.2f", ovbench::Min(floor), ovbench::Min(floor) / ourMin,
                    ovbench::Median(floor) / ourMed);
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : "/tmp";
    size_t mb = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100;
    int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    if (mb == 0) mb = 100;
    if (rounds < 1) rounds = 1;

    // UTF-8 channels hold wide characters on their stream, which the C library encodes by the
    // character-type locale, as t_Init sets it for every program.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    ovrin::t_ScrInit();
    ovrin::FileMngr = new ovrin::CFileManager(false);

    std::vector<std::string> lines = makeLines(mb << 20);
    std::string plain;
    for (const auto& l : lines) plain += l;
    const double mib = double(plain.size()) / (1 << 20);
    std::string chanPath = dir + "/channel_bench.txt";
    std::string stdioPath = dir + "/stdio_bench.txt";
    std::string chanName = chanPath + ":@";

    // What each channel set makes of the lines: stdio writes these, and both files must hold them.
    struct Set {
        const char* name;
        int flags;
        std::vector<std::string> converted;
        std::string expected;
        Times write;
    };
    std::vector<Set> sets = {{"write", 0, lines, plain, {}}, {"write, Latin-9 channel", ovrin::CS_LT9, {}, {}, {}},
                             {"write, UTF-8 channel", ovrin::CS_UTF8, {}, {}, {}}};
    for (auto& s : sets) {
        if (s.flags == 0) continue;
        for (const auto& l : lines) {
            const auto* p = reinterpret_cast<const unsigned char*>(l.data());
            CBString c = s.flags == ovrin::CS_LT9 ? ovrin::t_strovrin2lt9(p, l.size()) : ovrin::t_strovrin2utf8(p, l.size());
            s.converted.push_back(c.str());
            s.expected += c.str();
        }
    }

    Times readTimes;
    char buf[4096];
    for (int round = 0; round < rounds; ++round) {
        for (auto& s : sets) {
            s.write.ours.push_back(ovbench::Seconds([&] {
                if (ovrin::t_Open(3, chanName.c_str(), ovrin::DEV_DISK, ovrin::ORG_STREAM, ovrin::ACC_WRITE, s.flags) != 1)
                    fail("opening the channel for writing");
                ovrin::OVFILE* f = ovrin::t_GetFile(3);
                for (const auto& l : lines)
                    if (ovrin::fputs(l.c_str(), f) != 0) fail("fputs on the channel");
                ovrin::fclose(f);
            }));
            s.write.peer.push_back(ovbench::Seconds([&] {
                FILE* f = std::fopen(stdioPath.c_str(), "w");
                if (!f) fail("fopen for writing");
                for (const auto& l : s.converted)
                    if (std::fputs(l.c_str(), f) < 0) fail("stdio fputs");
                std::fclose(f);
            }));
            if (readFile(chanPath) != s.expected) fail(std::string(s.name) + ": the channel wrote other bytes");
            if (readFile(stdioPath) != s.expected) fail(std::string(s.name) + ": stdio wrote other bytes");
            if (s.flags != 0) {
                // The conversion alone, into memory that stays in the cache, as a stream's buffer does.
                ovrin::t_Open(3, chanName.c_str(), ovrin::DEV_DISK, ovrin::ORG_STREAM, ovrin::ACC_WRITE, s.flags);
                ovrin::OVFILE* f = ovrin::t_GetFile(3);
                if (!f) fail("opening the channel for its table");
                const ovrin::CTextTable& table = ovrin::t_TextTable(f);
                std::vector<unsigned char> out(table.Room(4096));
                size_t bytes = 0, copied = 0;
                double convert = ovbench::Seconds([&] {
                    for (const auto& l : lines) {
                        const auto* p = reinterpret_cast<const unsigned char*>(l.c_str());
                        bytes += ovrin::t_ConvertText(table, p, std::strlen(l.c_str()), out.data());
                    }
                });
                double copy = ovbench::Seconds([&] {
                    for (const auto& l : lines) {
                        size_t n = std::strlen(l.c_str());
                        std::memcpy(out.data(), l.c_str(), n);
                        copied += n + out[n / 2];
                    }
                });
                s.write.floor.push_back(convert - copy);
                ovrin::fclose(f);
                if (bytes != s.expected.size()) fail(std::string(s.name) + ": the conversion alone gave other lengths");
                if (copied < plain.size()) fail(std::string(s.name) + ": the copy alone copied less than the text");
            }
        }
        // The plain text read back by lines from a file each.
        for (const std::string* path : {&chanPath, &stdioPath}) {
            FILE* f = std::fopen(path->c_str(), "w");
            if (!f || std::fwrite(plain.data(), 1, plain.size(), f) != plain.size() || std::fclose(f) != 0)
                fail("writing the text to read");
        }
        std::string chanText, stdioText;
        readTimes.ours.push_back(ovbench::Seconds([&] {
            ovrin::OVFILE* f = ovrin::c_fopen(chanName.c_str(), "r");
            if (!f) fail("c_fopen for reading");
            while (ovrin::fgets(buf, sizeof buf, f)) chanText += buf;
            ovrin::fclose(f);
        }));
        readTimes.peer.push_back(ovbench::Seconds([&] {
            FILE* f = std::fopen(stdioPath.c_str(), "r");
            if (!f) fail("fopen for reading");
            while (std::fgets(buf, sizeof buf, f)) stdioText += buf;
            std::fclose(f);
        }));
        if (chanText != plain || stdioText != plain) fail("a read gave other bytes than were written");
    }
    ::unlink(chanPath.c_str());
    ::unlink(stdioPath.c_str());

    std::printf("channel_bench: %zu lines, %.1f MiB, %d interleaved rounds; ratio = stdio time / our time\n",
                lines.size(), mib, rounds);
    for (const auto& s : sets) report(s.name, mib, s.write);
    report("read", mib, readTimes);
    delete ovrin::FileMngr;
    ovrin::FileMngr = nullptr;
    return 0;
}
