// Two measures, ours and the peer interleaved round by round:
// - report lines through PRINT #1 USING "#,###,###.## \      \" and the line end, beside stdio's
//   fprintf("%'12.2f %-8s\n") under a locale that groups thousands, with one fflush a line (PRINT
//   USING hands each line to the file at its end); the two files must be equal byte for byte;
// - text records: PRINT KEY of a number and a name into a keyed file and INPUT KEY of them back,
//   beside the channel API's writek of the same bytes (formatted with snprintf) and readk with
//   the fields taken apart by hand; every record read is checked on both sides.
//
// It writes an account file and files under /home: run it inside scripts/sandbox only, e.g.
//   scripts/sandbox --keep $PWD/build/rel build/rel/bin/basic_using_bench_bcd [lines] [records] [rounds]
#include <locale.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "basic/files/channel.h"
#include "basic/files/print.h"
#include "basic/files/textrec.h"
#include "basic/files/using.h"
#include "basic/runtime.h"
#include "bench/basic_start.h"
#include "bench/rounds.h"
#include "core/fileops.h"
#include "core/keyed.h"
#include "core/stdio.h"

namespace ovrin {
int32_t b_lArrayBase = 1;
bool b_bLogical = false;
}  // namespace ovrin

using namespace ovrin;

namespace {

constexpr int kDataLen = 32;
constexpr int kKeyLen = 8;

std::string ReadAll(const char* path) {
    std::string s;
    FILE* fp = std::fopen(path, "rb");
    if (!fp) return s;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) s.append(buf, n);
    std::fclose(fp);
    return s;
}

void Fail(const char* what, int n) {
    std::fprintf(stderr, "wrong result: %s at %d\n", what, n);
    std::exit(1);
}

void FreshKeyed(const char* name) {
    t_Remove(name);
    if (t_Create(name, ORG_KEYED, kDataLen, kKeyLen) != 0) std::exit(2);
}

void Report(const char* what, const char* peer, std::vector<double> const& ours, std::vector<double> const& theirs,
            int count) {
    double om = ovbench::Median(ours), pm = ovbench::Median(theirs);
    std::printf("%s (%s)  ours %.3f s  %s %.3f s  ratio = peer time / our time  min %.2f  median %.2f  (%.0f/s)\n",
                what, b_BuildName(), om, peer, pm, ovbench::Min(theirs) / ovbench::Min(ours), pm / om, count / om);
}

}  // namespace

int main(int argc, char** argv) {
    int lines = argc > 1 ? std::atoi(argv[1]) : 1000000;
    int records = argc > 2 ? std::atoi(argv[2]) : 200000;
    int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    ::setenv("b_opennl", "64", 1);
    if (!ovbench::BasicStart(argc, argv, "using_bench")) return 2;
    locale_t grouping = newlocale(LC_NUMERIC_MASK, "en_US.UTF-8", locale_t(0));
    if (!grouping) {
        std::fprintf(stderr, "the peer needs the en_US.UTF-8 locale\n");
        return 2;
    }

    std::vector<CBString> names(size_t(std::max(lines, records)) + 1);
    std::vector<std::string> keys(size_t(records) + 1);
    for (size_t n = 1; n < names.size(); ++n) {
        char t[24];
        std::snprintf(t, sizeof t, "it%zu", n % 100000);
        names[n] = t;
    }
    for (int n = 1; n <= records; ++n) {
        char k[16];
        std::snprintf(k, sizeof k, "K%07d", n);
        keys[size_t(n)] = k;
    }
    // Below ten million, so that every value fits the picture's twelve places.
    auto value = [](int n) { return b_real(n % 800000) * b_real(12.25); };
    const char* fmt = "#,###,###.## \\      \\";

    std::vector<double> oursUsing, peerUsing, oursPrint, peerWrite, oursInput, peerRead;
    for (int r = 0; r < rounds; ++r) {
        ::unlink("ours.txt");
        oursUsing.push_back(ovbench::Seconds([&] {
            Open(1, "ours.txt", ORG_STREAM, ACC_WRITE, FL_NL_LF);
            for (int n = 1; n <= lines; ++n) PrintUsing(1, fmt, "dsp", CDfp(value(n)), &names[size_t(n)], PE_LINE);
            Close(1);
        }));
        ::unlink("peer.txt");
        peerUsing.push_back(ovbench::Seconds([&] {
            locale_t old = uselocale(grouping);
            FILE* fp = std::fopen("peer.txt", "w");
            for (int n = 1; n <= lines; ++n) {
                std::fprintf(fp, "%'12.2f %-8s\n", double(value(n)), names[size_t(n)].c_str());
                std::fflush(fp);
            }
            std::fclose(fp);
            uselocale(old);
        }));
        std::string a = ReadAll("ours.txt"), b = ReadAll("peer.txt");
        if (a != b) {
            size_t at = 0;
            while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
            size_t from = at > 40 ? at - 40 : 0;
            std::fprintf(stderr, "ours [%s]\npeer [%s]\n", a.substr(from, 80).c_str(), b.substr(from, 80).c_str());
            Fail("the two files differ", int(at));
        }
        if (a.compare(0, 22, "       12.25 it1     \n") != 0) Fail("the first line", 1);

        FreshKeyed("ours");
        Open(1, "ours", ORG_KEYED, ACC_READWRITE, 0);
        oursPrint.push_back(ovbench::Seconds([&] {
            for (int n = 1; n <= records; ++n) PrintKey(1, keys[size_t(n)].c_str(), "lzs", n, ",", &names[size_t(n)]);
        }));
        CInt32 l;
        CBString s;
        oursInput.push_back(ovbench::Seconds([&] {
            for (int n = 1; n <= records; ++n) {
                InputKey(1, keys[size_t(n)].c_str(), "ls", &l, &s);
                if (l.v != n || s != names[size_t(n)]) Fail("INPUT KEY", n);
            }
        }));
        Unlock(1);
        Close(1);

        FreshKeyed("peer");
        OVFILE* f = c_fopen("peer", "r+k");
        if (!f) return 3;
        char buf[kDataLen];
        peerWrite.push_back(ovbench::Seconds([&] {
            for (int n = 1; n <= records; ++n) {
                std::memset(buf, 0, sizeof buf);
                std::snprintf(buf, sizeof buf, " %d ,%s", n, names[size_t(n)].c_str());
                if (ovrin::writek(f, keys[size_t(n)].c_str(), buf) != kDataLen) Fail("writek", n);
            }
        }));
        peerRead.push_back(ovbench::Seconds([&] {
            for (int n = 1; n <= records; ++n) {
                if (ovrin::readk(f, keys[size_t(n)].c_str(), buf) != kDataLen) Fail("readk", n);
                size_t len = ::strnlen(buf, sizeof buf);
                char const* comma = static_cast<char const*>(std::memchr(buf, ',', len));
                long got = std::strtol(buf, nullptr, 10);
                CBString name(comma + 1, int(buf + len - comma - 1));
                if (got != n || name != names[size_t(n)]) Fail("readk fields", n);
            }
        }));
        ovrin::fclose(f);
        // Both sides wrote the same records.
        f = c_fopen("ours", "rk");
        char ours[kDataLen];
        OVFILE* g = c_fopen("peer", "rk");
        for (int n = 1; n <= records; n += 997) {
            if (ovrin::readk(f, keys[size_t(n)].c_str(), ours) != kDataLen ||
                ovrin::readk(g, keys[size_t(n)].c_str(), buf) != kDataLen || std::memcmp(ours, buf, kDataLen) != 0)
                Fail("the records differ", n);
        }
        ovrin::fclose(f);
        ovrin::fclose(g);
    }
    Report("PRINT # USING", "fprintf + fflush", oursUsing, peerUsing, lines);
    Report("PRINT KEY", "writek", oursPrint, peerWrite, records);
    Report("INPUT KEY", "readk", oursInput, peerRead, records);
    freelocale(grouping);
    ::unlink("ours.txt");
    ::unlink("peer.txt");
    return 0;
}
