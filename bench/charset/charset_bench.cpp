// Throughput of the character-set conversions next to glibc's iconv on the same data in the
// same run: Latin-9 -> UTF-8 (in one pass, as reading into the Ovrin set and writing that out as
// UTF-8 would give it) and UTF-8 -> the Ovrin set (iconv: UTF-8 -> Latin-9, the nearest set
// it knows). Both sides allocate their results; iconv gets an uninitialised buffer.
// Blocks this large come fresh from the kernel on every call, so where page faults are dear the
// first figures measure them as much as the conversions; the second pass keeps freed memory in
// the heap, which shows the conversions alone.
// Usage: charset_bench [megabytes] [rounds]
#include <iconv.h>
#include <malloc.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/charset.h"
#include "bench/rounds.h"

namespace {

// Text in the proportions of Western European prose: mostly ASCII words, some accented
// letters, now and then a currency sign or a guillemet.
std::string latin9Prose(size_t size) {
    static const char* words[] = {"the", "und", "les", "para", "der", "commande", "invoice", "total",
                                  "Kunde", "client", "datum", "stock", "pedido", "montant", "price"};
    static const unsigned char accented[] = {0xE9, 0xE8, 0xE0, 0xE4, 0xF6, 0xFC, 0xDF, 0xE7, 0xF1, 0xC9,
                                             0xC4, 0xD6, 0xDC, 0xEA, 0xF4, 0xBD, 0xA4, 0xAB, 0xBB, 0xA6};
    std::mt19937 rng(42);
    std::string s;
    s.reserve(size + 32);
    while (s.size() < size) {
        const char* w = words[rng() % std::size(words)];
        for (const char* p = w; *p; ++p) {
            s += *p;
            if (rng() % 16 == 0) s += char(accented[rng() % std::size(accented)]);
        }
        s += rng() % 12 == 0 ? '\n' : ' ';
    }
    s.resize(size);
    return s;
}

// Every byte from the upper half that Latin-9 defines, no ASCII at all: the worst case.
std::string latin9Dense(size_t size) {
    std::mt19937 rng(7);
    std::string s(size, ' ');
    for (auto& c : s) c = char(0xA1 + rng() % 0x5F);
    return s;
}

[[noreturn]] void wrong(const char* what) {
    std::fprintf(stderr, "charset_bench: wrong result: %s\n", what);
    std::exit(1);
}

// Converts the whole input with iconv into a buffer it allocates, as a caller would.
size_t iconvConvert(const char* from, const char* to, const std::string& in, size_t outFactor) {
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1)) std::perror("iconv_open"), std::exit(1);
    const size_t cap = in.size() * outFactor + 16;
    char* out = static_cast<char*>(std::malloc(cap));
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size(), dstLeft = cap;
    char* dst = out;
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == size_t(-1)) std::perror("iconv"), std::exit(1);
    iconv_close(cd);
    const size_t n = cap - dstLeft;
    std::free(out);
    return n;
}

std::string iconvString(const char* from, const char* to, const std::string& in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1)) std::perror("iconv_open"), std::exit(1);
    std::string out(in.size() * 3 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    char* dst = out.data();
    size_t srcLeft = in.size(), dstLeft = out.size();
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == size_t(-1)) std::perror("iconv"), std::exit(1);
    iconv_close(cd);
    out.resize(out.size() - dstLeft);
    return out;
}

constexpr size_t kPiece = 16 << 10;

// Interleaved so that a change in the machine's load falls on both sides alike. Every call's
// result size is checked against the one whose content was compared before timing.
void row(const char* what, size_t bytes, int rounds, size_t oursExpected, size_t theirsExpected,
         const std::function<size_t()>& ours, const std::function<size_t()>& theirs) {
    std::vector<double> a, b;
    for (int i = 0; i < rounds; ++i) {
        size_t n = 0;
        a.push_back(ovbench::Seconds([&] { n = ours(); }));
        if (n != oursExpected) wrong(what);
        b.push_back(ovbench::Seconds([&] { n = theirs(); }));
        if (n != theirsExpected) wrong(what);
    }
    const double aMin = ovbench::Min(a), bMin = ovbench::Min(b);
    const double mb = double(bytes) / (1 << 20);
    std::printf("%-38s ours %8.1f MB/s   iconv %8.1f MB/s   ratio min %5.2f median %5.2f\n", what, mb / aMin,
                mb / bMin, bMin / aMin, ovbench::Median(b) / ovbench::Median(a));
}

void run(const char* label, const std::string& latin9, int rounds) {
    const unsigned char* l9 = reinterpret_cast<const unsigned char*>(latin9.data());
    // The UTF-8 text both sides read back: produced once, by iconv, so it is the same for both.
    const std::string utf8 = iconvString("ISO-8859-15", "UTF-8", latin9);
    // The Ovrin set has no no-break space, not sign, soft hyphen, macron or middle dot: the
    // first reads as a space, the others as '?'. What ours must give is iconv's conversion of
    // the text with those substituted; content is compared once, outside the timing.
    std::string substituted = latin9;
    for (char& c : substituted) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u == 0xA0) c = ' ';
        else if (u == 0xAC || u == 0xAD || u == 0xAF || u == 0xB7) c = '?';
    }
    const std::string expected = iconvString("ISO-8859-15", "UTF-8", substituted);
    const CBString direct = ovrin::t_strlt92ovrin(l9, latin9.size());
    if (ovrin::t_strovrin2utf8(direct.udata(), direct.size()).str() != expected) wrong("Latin-9 -> UTF-8 content");
    if (ovrin::t_strlt92utf8(l9, latin9.size()).str() != expected) wrong("Latin-9 -> UTF-8 in one pass, content");
    const unsigned char* u8 = reinterpret_cast<const unsigned char*>(utf8.data());
    if (ovrin::t_strutf82ovrin(u8, utf8.size()).str() != direct.str()) wrong("UTF-8 -> Ovrin set content");
    std::printf("%s: %zu bytes of Latin-9, %zu bytes of UTF-8\n", label, latin9.size(), utf8.size());
    row("  Latin-9 -> UTF-8", latin9.size(), rounds, expected.size(), utf8.size(),
        [&] { return ovrin::t_strlt92utf8(l9, latin9.size()).size(); },
        [&] { return iconvConvert("ISO-8859-15", "UTF-8", latin9, 3); });
    // Piece by piece, each piece appended to one result.
    row("  Latin-9 -> UTF-8, 16 KB pieces", latin9.size(), rounds, expected.size(), utf8.size(),
        [&] {
            CBString out;
            out.str().reserve(latin9.size() * 3);
            for (size_t at = 0; at < latin9.size(); at += kPiece) {
                const size_t len = std::min(kPiece, latin9.size() - at);
                out += ovrin::t_strlt92utf8(l9 + at, len);
            }
            return out.size();
        },
        [&] { return iconvConvert("ISO-8859-15", "UTF-8", latin9, 3); });
    row("  UTF-8 -> Ovrin set (iconv: Latin-9)", latin9.size(), rounds, direct.size(), latin9.size(),
        [&] { return ovrin::t_strutf82ovrin(u8, utf8.size()).size(); },
        [&] { return iconvConvert("UTF-8", "ISO-8859-15", utf8, 1); });
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const size_t size = mb << 20;
    if (rounds < 1) rounds = 1;
    std::printf("throughput in MB of Latin-9 text per second, best of %d interleaved rounds; "
                "ratio = iconv time / our time, min and median\n", rounds);
    const std::string prose = latin9Prose(size), dense = latin9Dense(size);
    std::printf("-- fresh memory for every result (the allocator's defaults)\n");
    run("prose", prose, rounds);
    run("dense upper half", dense, rounds);
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    std::printf("-- freed memory kept in the heap\n");
    run("prose", prose, rounds);
    run("dense upper half", dense, rounds);
    return 0;
}
