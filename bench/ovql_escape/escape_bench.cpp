// ovql_real_escape_string over 64 MB of mixed text, beside the MariaDB client's
// mysql_real_escape_string and SQLite's "%q" on the same bytes, interleaved.
//
// The text holds no NUL (SQLite's "%q" stops at one) and no backspace (MariaDB leaves it as it
// is), so ours and MariaDB's outputs must be equal byte for byte; SQLite doubles the single
// quotes only, and its output length is checked against the count of quotes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ovql/ovql.h"
#include "bench/rounds.h"

namespace peers {
unsigned long MariaDbEscape(char* to, char const* from, unsigned long length);
unsigned long SqliteEscape(char* to, int room, char const* from);
}  // namespace peers

namespace {

constexpr size_t kTotal = 64u << 20;
constexpr size_t kChunk = 64u << 10;  // bytes per call, a NUL after each
constexpr int kRounds = 5;

std::string MixedText() {
    static const char kSpecial[] = "'\"\\\n\r\t\x1a";
    std::mt19937 rng(7);
    std::string s(kTotal, ' ');
    for (size_t i = 0; i < kTotal; ++i) {
        unsigned r = rng() % 100;
        if (r < 60) s[i] = char('a' + rng() % 26);
        else if (r < 75) s[i] = ' ';
        else if (r < 85) s[i] = char('0' + rng() % 10);
        else if (r < 92) s[i] = char(0xC0 + rng() % 0x30);  // accented letters
        else s[i] = kSpecial[rng() % (sizeof kSpecial - 1)];
    }
    for (size_t i = kChunk - 1; i < kTotal; i += kChunk) s[i] = '\0';
    return s;
}

template <class F>
double Run(std::string const& text, std::vector<char>& out, F escape, size_t& bytes) {
    auto start = ovbench::Clock::now();
    bytes = 0;
    for (size_t at = 0; at < kTotal; at += kChunk) {
        size_t n = std::min(kChunk, kTotal - at) - 1;
        bytes += escape(out.data(), text.data() + at, n);
    }
    return ovbench::Since(start);
}

}  // namespace

int main() {
    std::string text = MixedText();
    std::vector<char> ours(2 * kChunk + 1), maria(2 * kChunk + 1), lite(2 * kChunk + 1);

    // Every output checked once against the others before timing.
    size_t quotes = 0;
    for (size_t at = 0; at < kTotal; at += kChunk) {
        size_t n = std::min(kChunk, kTotal - at) - 1;
        char const* from = text.data() + at;
        unsigned long a = ovql_real_escape_string(nullptr, ours.data(), from, n);
        unsigned long b = peers::MariaDbEscape(maria.data(), from, n);
        unsigned long c = peers::SqliteEscape(lite.data(), int(lite.size()), from);
        size_t q = size_t(std::count(from, from + n, '\''));
        quotes += q;
        if (a != b || std::memcmp(ours.data(), maria.data(), a) != 0 || c != n + q) {
            std::fprintf(stderr, "outputs differ in the chunk at %zu\n", at);
            return 1;
        }
    }

    std::vector<double> tOurs, tMaria, tLite;
    size_t bOurs = 0, bMaria = 0, bLite = 0;
    for (int r = 0; r < kRounds; ++r) {
        tOurs.push_back(Run(text, ours, [](char* to, char const* from, size_t n) {
            return ovql_real_escape_string(nullptr, to, from, n);
        }, bOurs));
        tMaria.push_back(Run(text, maria, [](char* to, char const* from, size_t n) {
            return peers::MariaDbEscape(to, from, n);
        }, bMaria));
        tLite.push_back(Run(text, lite, [](char* to, char const* from, size_t) {
            return peers::SqliteEscape(to, int(2 * kChunk + 1), from);
        }, bLite));
        if (bOurs != bMaria) {
            std::fprintf(stderr, "output sizes differ: %zu and %zu\n", bOurs, bMaria);
            return 1;
        }
    }
    double mb = double(kTotal) / (1 << 20);
    auto report = [&](char const* peer, std::vector<double> const& t) {
        double minOurs = ovbench::Min(tOurs);
        double minPeer = ovbench::Min(t);
        std::printf("%-8s ours %.1f MB/s, peer %.1f MB/s (min); ratio = peer time / our time: min %.2f, median %.2f\n",
                    peer, mb / minOurs, mb / minPeer, minPeer / minOurs, ovbench::Median(t) / ovbench::Median(tOurs));
    };
    std::printf("escaping %.0f MB of mixed text in %zu-byte calls, %d rounds, %zu quotes\n", mb, kChunk, kRounds,
                quotes);
    report("MariaDB", tMaria);
    report("SQLite", tLite);
    return 0;
}
