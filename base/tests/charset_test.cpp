// Conversions between the sets and Unicode, round trips, classification and file-name symbols.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/charset.h"
#include "base/scr.h"
#include "base/tests/charset_oracle.h"

using namespace ovrin;
using oracle::kUndefined;

namespace {

std::string str(const CBString& s) { return s.str(); }

// Input in a heap block of exactly its size, without a terminator, so a read past the end is
// caught by the sanitizer build.
struct Exact {
    explicit Exact(const std::string& s) : n(s.size()), p(new unsigned char[s.size() ? s.size() : 1]) {
        std::memcpy(p.get(), s.data(), s.size());
    }
    unsigned long n;
    std::unique_ptr<unsigned char[]> p;
};

struct ExactWide {
    explicit ExactWide(const std::vector<wchar_t>& w) : n(w.size()), p(new wchar_t[w.size() ? w.size() : 1]) {
        std::memcpy(p.get(), w.data(), w.size() * sizeof(wchar_t));
    }
    unsigned long n;
    std::unique_ptr<wchar_t[]> p;
};

std::string hexOf(const std::string& s) {
    std::string r;
    char buf[4];
    for (unsigned char c : s) std::snprintf(buf, sizeof buf, "%02X ", c), r += buf;
    return r;
}

struct ProgramSet {
    int saved = scr.iCharSet;
    explicit ProgramSet(int cs) { scr.iCharSet = cs; }
    ~ProgramSet() { scr.iCharSet = saved; }
};

// ---- Examples

TEST(Charset, Examples) {
    EXPECT_EQ(str(t_strutf82ovrin(reinterpret_cast<const unsigned char*>("\xC3\xA4"))), "\xC1");
    EXPECT_EQ(str(t_strovrin2utf8(reinterpret_cast<const unsigned char*>("\xFE\xFF"))), "þÿ");
    Exact a(std::string("A\x7F"));
    EXPECT_EQ(str(t_strovrin2wchar(a.p.get(), a.n)), std::string("\x41\0\0\0\x02\x23\0\0", 8));
    Exact one(std::string("A"));
    EXPECT_EQ(str(t_strovrin2wchar(one.p.get(), one.n)), std::string("\x41\0\0\0", 4));

    EXPECT_EQ(t_wchar2ovrin(0xFE), 0xF9);
    EXPECT_EQ(t_wchar2ovrin(0xFF), 0xEA);
    EXPECT_EQ(t_wchar2gemlo(0xBC), 0xE8);
    EXPECT_EQ(t_wchar2gemlo(0x152), '?');
    EXPECT_EQ(t_ovrin2gemlo(0xE0), 0xE0);
    EXPECT_EQ(t_ovrin2cp850(0xD3), 0x9A);
    for (wchar_t wc = 128; wc <= 0xA0; ++wc) EXPECT_EQ(t_wchar2ovrin(wc), '?') << int(wc);

    Exact withZero(std::string("\x41\x42\x00\x43", 4));
    EXPECT_EQ(str(t_strutf82ovrin(withZero.p.get(), withZero.n)), "AB");
    EXPECT_EQ(str(t_strutf82gemlo(withZero.p.get(), withZero.n)), "AB");
    // A code point beyond the set is '?', never the character its low bits name.
    EXPECT_EQ(str(t_strutf82ovrin(reinterpret_cast<const unsigned char*>("\xF0\x90\x81\x81"))), "?");
    EXPECT_EQ(str(t_strutf82ovrin(reinterpret_cast<const unsigned char*>("a\x80" "b"))), "ab");
}

// Classification and case of 0xC2 (â): a small letter with its capital 0x86 in the Ovrin set,
// a letter without a capital in the Gemlo set.
TEST(Charset, ProgramSetDecidesClassAndCase) {
    {
        ProgramSet ps(CS_GEMLO);
        EXPECT_TRUE(t_isalpha(0xC2));
        EXPECT_FALSE(t_islower(0xC2));
        EXPECT_EQ(t_toupper(0xC2), 0xC2);
        EXPECT_EQ(t_toupper(0xC1), 0xC0);
        EXPECT_EQ(t_toascii(0xC2), 'a');
        EXPECT_FALSE(t_isalpha(0xE0));
    }
    for (int cs : {int(CS_OVRIN), 0, int(CS_WIN)}) {  // anything but the Gemlo code is the Ovrin set
        ProgramSet ps(cs);
        EXPECT_TRUE(t_islower(0xC2));
        EXPECT_EQ(t_toupper(0xC2), 0x86);
        EXPECT_EQ(t_toupper(0xC1), 0xC0);
        EXPECT_EQ(t_tolower(0x95), 0x96);
        EXPECT_EQ(t_tolower(0xFA), 0xEA);
        EXPECT_EQ(t_toupper(0xEA), 0xEA);  // ÿ is a sign here
        EXPECT_EQ(t_toascii(0x86), 'A');
        EXPECT_EQ(t_toascii(0xF2), 'S');
        EXPECT_EQ(t_toascii(0xFA), 'Y');
        EXPECT_TRUE(t_isalpha(0xE0));
        EXPECT_FALSE(t_islower(0xE0));
    }
}

TEST(Charset, ClassTests) {
    for (int cs : {int(CS_OVRIN), int(CS_GEMLO)}) {
        ProgramSet ps(cs);
        const unsigned char* ct = cs == CS_GEMLO ? t_gemlo_ctype : t_ovrin_ctype;
        for (int b = 0; b < 256; ++b) {
            const int k = ct[b];
            EXPECT_EQ(t_isalpha(b), bool(k & 1)) << b;
            EXPECT_EQ(t_isupper(b), bool(k & 2)) << b;
            EXPECT_EQ(t_islower(b), bool(k & 4)) << b;
            EXPECT_EQ(t_isdigit(b), bool(k & 8)) << b;
            EXPECT_EQ(t_isalnum(b), bool(k & 9)) << b;
            EXPECT_EQ(t_isspace(b), bool(k & 16)) << b;
            EXPECT_EQ(t_issymbol(b), k >= 32) << b;
            EXPECT_EQ(t_isprint(b), b == ' ' || (k & 41)) << b;
            // A char that was sign-extended on the way in means its byte.
            EXPECT_EQ(t_isalpha(int(static_cast<signed char>(b))), b == 0xFF ? false : bool(k & 1)) << b;
        }
        EXPECT_FALSE(t_isspace('\n'));
        EXPECT_TRUE(t_isspace('\t'));
        EXPECT_TRUE(t_isspace('\r'));
        EXPECT_FALSE(t_isprint(0xA0));
        EXPECT_FALSE(t_isprint(0x7F));
        // End of file has no class and no case.
        EXPECT_FALSE(t_isalpha(-1) || t_isupper(-1) || t_islower(-1) || t_isdigit(-1) || t_isalnum(-1) ||
                     t_isspace(-1) || t_issymbol(-1) || t_isprint(-1));
        EXPECT_EQ(t_tolower(-1), 0);
        EXPECT_EQ(t_toupper(-1), 0);
        EXPECT_EQ(t_toascii(-1), 0);
        EXPECT_EQ(t_tofnsym(-1), '_');
        EXPECT_FALSE(t_isfnsym(-1));
    }
}

TEST(Charset, InPlaceStrings) {
    ProgramSet ps(CS_OVRIN);
    const struct {
        char* (*fn)(char*);
        const char* in;
        const char* out;
    } cases[] = {
        {t_strupr, "Ab\x86\xC2\xFA\xEA\xE0 1", "AB\x86\x86\xFA\xEA\xE0 1"},
        {t_strlwr, "Ab\x86\xC2\xFA\xEA\xE0 1", "ab\xC2\xC2\xEA\xEA\xE0 1"},
        {t_strascii, "\x9C\x9D\xF8\xF9\xDC\x9A\xF7\xC0", "\x9C\x9C\xF8\xF8\xDC" "Od" "A"},
        {t_strdstfnsym, "X*Y?Z", "x=y_z"},
        {t_strfnsym, "X*Y?Z", "x_y_z"},
        {t_strsrcfnsym, "X*Y?Z", "x*y?z"},
        {t_strfnsym, "a b\t\xA0\x7F\xC0", "a_b___\xC1"},
        {t_strsrcfnsym, "a b\t\xA0\x7F\xC0", "a_b___\xC1"},
        {t_strdstfnsym, "a b\t\xA0\x7F\xC0", "a_b___\xC1"},
        {t_strupr, "", ""},
    };
    for (const auto& c : cases) {
        std::string s = c.in;
        EXPECT_STREQ(c.fn(s.data()), c.out) << c.in;
        EXPECT_EQ(c.fn(nullptr), nullptr);
    }
}

// ---- File-name symbols

TEST(Charset, FileNameSymbols) {
    struct Kind {
        bool (*is)(int);
        unsigned char (*to)(int);
        const char* forbidden;
        bool starToEquals;
    };
    const Kind kinds[] = {
        {t_isfnsym, t_tofnsym, "\"#$*=?@", false},
        {t_issrcfnsym, t_tosrcfnsym, "\"=", false},
        {t_isdstfnsym, t_todstfnsym, "\"#$?@", true},
    };
    for (int cs : {int(CS_OVRIN), int(CS_GEMLO)}) {
        ProgramSet ps(cs);
        const unsigned char* ct = cs == CS_GEMLO ? t_gemlo_ctype : t_ovrin_ctype;
        for (const auto& k : kinds)
            for (int b = 0; b < 256; ++b) {
                const bool sym = (ct[b] & 41) && (b >= 128 || !std::strchr(k.forbidden, b));
                EXPECT_EQ(k.is(b), sym) << k.forbidden << " " << b;
                const int c = k.starToEquals && b == '*' ? '=' : b;
                const bool symC = (ct[c] & 41) && (c >= 128 || !std::strchr(k.forbidden, c));
                EXPECT_EQ(k.to(b), symC ? t_tolower(c) : '_') << k.forbidden << " " << b;
            }
    }
}

// ---- Both forms of every string conversion

using Counted = CBString (*)(unsigned char const*, unsigned long);
using Terminated = CBString (*)(unsigned char const*);
struct StringFn {
    const char* name;
    Counted counted;
    Terminated terminated;
};

const StringFn kByteStringFns[] = {
    {"t_strutf82wchar", t_strutf82wchar, t_strutf82wchar},   {"t_strutf82ovrin", t_strutf82ovrin, t_strutf82ovrin},
    {"t_strutf82gemlo", t_strutf82gemlo, t_strutf82gemlo},   {"t_strovrin2wchar", t_strovrin2wchar, t_strovrin2wchar},
    {"t_strgemlo2wchar", t_strgemlo2wchar, t_strgemlo2wchar}, {"t_strovrin2utf8", t_strovrin2utf8, t_strovrin2utf8},
    {"t_strgemlo2utf8", t_strgemlo2utf8, t_strgemlo2utf8},   {"t_strovrin2gemlo", t_strovrin2gemlo, t_strovrin2gemlo},
    {"t_strovrin2lt9", t_strovrin2lt9, t_strovrin2lt9},      {"t_strovrin2win", t_strovrin2win, t_strovrin2win},
    {"t_strovrin2cp850", t_strovrin2cp850, t_strovrin2cp850}, {"t_strgemlo2lt9", t_strgemlo2lt9, t_strgemlo2lt9},
    {"t_strgemlo2win", t_strgemlo2win, t_strgemlo2win},      {"t_strlt92ovrin", t_strlt92ovrin, t_strlt92ovrin},
    {"t_strwin2ovrin", t_strwin2ovrin, t_strwin2ovrin},      {"t_strcp8502ovrin", t_strcp8502ovrin, t_strcp8502ovrin},
    {"t_strlt92gemlo", t_strlt92gemlo, t_strlt92gemlo},      {"t_strwin2gemlo", t_strwin2gemlo, t_strwin2gemlo},
    {"t_strcp8502gemlo", t_strcp8502gemlo, t_strcp8502gemlo}, {"t_strlt92utf8", t_strlt92utf8, t_strlt92utf8},
    {"t_strwin2utf8", t_strwin2utf8, t_strwin2utf8},
};

std::string allBytes() {
    std::string s;
    for (int b = 0; b < 256; ++b) s += char(b);
    return s;
}

TEST(Charset, CountedAndTerminatedForms) {
    const std::string text = "Gr\xC3\xBC\xC3\x9F \xE2\x94\x8C\x80\xC1\xFE\xF9 x";  // valid and invalid UTF-8 alike
    for (const auto& f : kByteStringFns) {
        Exact in(text);
        EXPECT_EQ(f.counted(in.p.get(), in.n), f.terminated(reinterpret_cast<const unsigned char*>(text.c_str())))
            << f.name;
        EXPECT_EQ(str(f.counted(nullptr, 5)), "") << f.name;
        EXPECT_EQ(str(f.terminated(nullptr)), "") << f.name;
        Exact none(std::string{});
        EXPECT_EQ(str(f.counted(none.p.get(), 0)), "") << f.name;
        // Every byte value, read exactly to the given length.
        Exact every(allBytes());
        f.counted(every.p.get(), every.n);
    }
    using WCounted = CBString (*)(wchar_t const*, unsigned long);
    using WTerminated = CBString (*)(wchar_t const*);
    const struct {
        const char* name;
        WCounted counted;
        WTerminated terminated;
    } wideFns[] = {
        {"t_strwchar2utf8", t_strwchar2utf8, t_strwchar2utf8},
        {"t_strwchar2ovrin", t_strwchar2ovrin, t_strwchar2ovrin},
        {"t_strwchar2gemlo", t_strwchar2gemlo, t_strwchar2gemlo},
    };
    const std::vector<wchar_t> wide = {L'G', 0xFC, 0x2500, 0xD800, -5, 0x110000, 0xFEFF, L'x'};
    std::vector<wchar_t> terminated = wide;
    terminated.push_back(0);
    for (const auto& f : wideFns) {
        ExactWide in(wide);
        EXPECT_EQ(f.counted(in.p.get(), in.n), f.terminated(terminated.data())) << f.name;
        EXPECT_EQ(str(f.counted(nullptr, 3)), "") << f.name;
        EXPECT_EQ(str(f.terminated(nullptr)), "") << f.name;
    }
}

// Counted input keeps its NUL bytes, except where UTF-8 goes into a one-byte set.
TEST(Charset, NulInsideCountedInput) {
    Exact in(std::string("a\0\xC1", 3));
    EXPECT_EQ(str(t_strovrin2utf8(in.p.get(), in.n)), std::string("a\0\xC3\xA4", 4));
    EXPECT_EQ(str(t_strovrin2gemlo(in.p.get(), in.n)), std::string("a\0\xC1", 3));
    EXPECT_EQ(str(t_strovrin2wchar(in.p.get(), in.n)), std::string("a\0\0\0\0\0\0\0\xE4\0\0\0", 12));
    Exact u(std::string("a\0\xC3\xA4", 4));
    EXPECT_EQ(str(t_strutf82wchar(u.p.get(), u.n)), std::string("a\0\0\0\0\0\0\0\xE4\0\0\0", 12));
    EXPECT_EQ(str(t_strutf82ovrin(u.p.get(), u.n)), "a");
    ExactWide w({L'a', 0, 0xE4});
    EXPECT_EQ(str(t_strwchar2utf8(w.p.get(), w.n)), std::string("a\0\xC3\xA4", 4));
    EXPECT_EQ(str(t_strwchar2ovrin(w.p.get(), w.n)), std::string("a\0\xC1", 3));
    EXPECT_EQ(str(t_strwchar2utf8(w.p.get(), 0)), "");
}

// ---- Unicode conversions against iconv

// Every byte of each set to UTF-8 and to wide characters, compared with iconv's encoding of
// the code point the set gives it.
TEST(Charset, SetsToUnicode) {
    for (bool gemlo : {false, true}) {
        const auto& set = gemlo ? oracle::gemloSet() : oracle::ovrinSet();
        for (int b = 0; b < 256; ++b) {
            const uint32_t cp = set[b] == kUndefined ? '?' : uint32_t(set[b]);
            const unsigned char byte = static_cast<unsigned char>(b);
            const std::string utf8 = b < 128 ? std::string(1, char(b)) : oracle::encodeUtf8(cp);
            const std::string wide = oracle::ucs4Bytes({cp});
            EXPECT_EQ(str(gemlo ? t_strgemlo2utf8(&byte, 1) : t_strovrin2utf8(&byte, 1)), utf8) << gemlo << " " << b;
            EXPECT_EQ(str(gemlo ? t_gemlo2utf8(b) : t_ovrin2utf8(b)), utf8) << gemlo << " " << b;
            EXPECT_EQ(str(gemlo ? t_strgemlo2wchar(&byte, 1) : t_strovrin2wchar(&byte, 1)), wide) << gemlo << " " << b;
        }
    }
    // Whole strings take the same path as single bytes, long runs of ASCII included.
    std::string text, want;
    for (int rep = 0; rep < 3; ++rep)
        for (int b = 0; b < 256; ++b) {
            text += std::string(size_t(b % 11), 'a') + char(b);
            want += std::string(size_t(b % 11), 'a') + str(t_ovrin2utf8(b));
        }
    Exact in(text);
    EXPECT_EQ(str(t_strovrin2utf8(in.p.get(), in.n)), want);
}

// Texts far longer than the piece the conversions collect their output in give, byte for byte,
// what converting them a character at a time gives.
TEST(Charset, LongTextsConvertAsTheirCharactersDo) {
    std::string text;
    while (text.size() < 100000)
        for (int b = 1; b < 256; ++b) text += std::string(size_t(b % 11), 'a') + char(b);
    Exact in(text);
    const struct {
        const char* name;
        Counted fn;
    } bytes[] = {
        {"t_strovrin2utf8", t_strovrin2utf8}, {"t_strgemlo2utf8", t_strgemlo2utf8},
        {"t_strovrin2wchar", t_strovrin2wchar}, {"t_strgemlo2wchar", t_strgemlo2wchar},
        {"t_strlt92ovrin", t_strlt92ovrin},   {"t_strovrin2win", t_strovrin2win},
        {"t_strcp8502gemlo", t_strcp8502gemlo},
    };
    for (const auto& c : bytes) {
        std::string want;
        for (unsigned char b : text) want += str(c.fn(&b, 1));
        EXPECT_TRUE(str(c.fn(in.p.get(), in.n)) == want) << c.name;
    }
    // Back from UTF-8 and from wide characters.
    const std::string utf8 = str(t_strovrin2utf8(in.p.get(), in.n));
    std::string wantSet, wantWide;
    std::vector<wchar_t> wide;
    for (unsigned char b : text) {
        const std::string one = str(t_ovrin2utf8(b));
        Exact piece(one);
        wantSet += str(t_strutf82ovrin(piece.p.get(), piece.n));
        wantWide += str(t_strutf82wchar(piece.p.get(), piece.n));
        wide.push_back(wchar_t(t_utf82wchar(piece.p.get(), piece.n)));
    }
    Exact u(utf8);
    EXPECT_TRUE(str(t_strutf82ovrin(u.p.get(), u.n)) == wantSet);
    EXPECT_TRUE(str(t_strutf82wchar(u.p.get(), u.n)) == wantWide);
    ExactWide w(wide);
    EXPECT_TRUE(str(t_strwchar2ovrin(w.p.get(), w.n)) == wantSet);
}

// Latin-9 and Windows-1252 straight to UTF-8 give, byte for byte, what going through the Ovrin
// set gives: the characters it lacks come out as its stand-ins.
TEST(Charset, ByteSetsToUtf8InOnePass) {
    const struct {
        const char* name;
        Counted direct, into;
    } cases[] = {
        {"t_strlt92utf8", t_strlt92utf8, t_strlt92ovrin},
        {"t_strwin2utf8", t_strwin2utf8, t_strwin2ovrin},
    };
    std::string text;
    while (text.size() < 70000)
        for (int b = 0; b < 256; ++b) text += std::string(size_t(b % 13), 'e') + char(b);
    Exact in(text);
    for (const auto& c : cases) {
        for (int b = 0; b < 256; ++b) {
            const unsigned char byte = static_cast<unsigned char>(b);
            const CBString set = c.into(&byte, 1);
            EXPECT_EQ(str(c.direct(&byte, 1)), str(t_strovrin2utf8(set.udata(), set.size()))) << c.name << " " << b;
        }
        const CBString set = c.into(in.p.get(), in.n);
        EXPECT_TRUE(str(c.direct(in.p.get(), in.n)) == str(t_strovrin2utf8(set.udata(), set.size()))) << c.name;
    }
    // The euro sign of each, and Latin-9's no-break space, which the Ovrin set reads as a space.
    EXPECT_EQ(str(t_strlt92utf8(reinterpret_cast<const unsigned char*>("5\xA4\xA0\xE9"))), "5\u20AC \u00E9");
    EXPECT_EQ(str(t_strwin2utf8(reinterpret_cast<const unsigned char*>("5\x80"))), "5\u20AC");
}

// Every code point that iconv can write in UTF-8 up to U+FFFF goes into each set as the set's
// table says: the byte that holds it (the first one where two do), else '?'.
TEST(Charset, UnicodeToSets) {
    std::vector<uint32_t> cps;
    for (uint32_t cp = 1; cp < 0x10000; ++cp)
        if (cp < 0xD800 || cp > 0xDFFF) cps.push_back(cp);
    const std::string utf8 = oracle::iconvAll("UCS-4LE", "UTF-8", oracle::ucs4Bytes(cps)).value();
    for (bool gemlo : {false, true}) {
        const auto& set = gemlo ? oracle::gemloSet() : oracle::ovrinSet();
        std::string want;
        std::vector<unsigned char> perCode(0x10000);
        for (int b = 255; b >= 128; --b)  // lowest byte last, so it wins
            if (set[b] != kUndefined) perCode[size_t(set[b])] = static_cast<unsigned char>(b);
        for (uint32_t cp : cps) want += char(cp < 128 ? cp : perCode[cp] ? perCode[cp] : '?');
        Exact in(utf8);
        EXPECT_EQ(str(gemlo ? t_strutf82gemlo(in.p.get(), in.n) : t_strutf82ovrin(in.p.get(), in.n)), want) << gemlo;
        std::vector<wchar_t> wide(cps.begin(), cps.end());
        ExactWide w(wide);
        EXPECT_EQ(str(gemlo ? t_strwchar2gemlo(w.p.get(), w.n) : t_strwchar2ovrin(w.p.get(), w.n)), want) << gemlo;
        for (size_t i = 0; i < cps.size(); ++i)
            ASSERT_EQ((gemlo ? t_wchar2gemlo : t_wchar2ovrin)(wchar_t(cps[i])), uint8_t(want[i])) << cps[i];
    }
}

// ---- Round trips

TEST(Charset, RoundTrips) {
    for (bool gemlo : {false, true}) {
        const auto& set = gemlo ? oracle::gemloSet() : oracle::ovrinSet();
        for (int b = 1; b < 256; ++b) {
            if (set[b] == kUndefined) continue;
            // The repeated code points come back as the first byte that holds them.
            const int back = !gemlo && b == 0xFE ? 0xF9 : !gemlo && b == 0xFF ? 0xEA : b;
            const unsigned char byte = static_cast<unsigned char>(b);
            const CBString u8 = gemlo ? t_strgemlo2utf8(&byte, 1) : t_strovrin2utf8(&byte, 1);
            const CBString fromU8 = gemlo ? t_strutf82gemlo(u8.udata(), u8.size()) : t_strutf82ovrin(u8.udata(), u8.size());
            EXPECT_EQ(str(fromU8), std::string(1, char(back))) << gemlo << " " << b;
            // Byte 127 is shown as U+2302 on the wide side, which no byte of the upper half holds.
            const CBString wide = gemlo ? t_strgemlo2wchar(&byte, 1) : t_strovrin2wchar(&byte, 1);
            ASSERT_EQ(wide.size(), 4u);
            wchar_t wc;
            std::memcpy(&wc, wide.data(), 4);
            const CBString fromWide = gemlo ? t_strwchar2gemlo(&wc, 1) : t_strwchar2ovrin(&wc, 1);
            EXPECT_EQ(str(fromWide), std::string(1, char(b == 127 ? '?' : back))) << gemlo << " " << b;
            const CBString viaUtf8 = t_strwchar2utf8(&wc, 1);
            EXPECT_EQ(t_utf82wchar(viaUtf8.udata(), viaUtf8.size()), wc) << b;
            EXPECT_EQ(str(t_strutf82wchar(viaUtf8.udata(), viaUtf8.size())), str(wide)) << b;
        }
    }
    // A NUL survives the wide round trip.
    const unsigned char nul = 0;
    const CBString wide = t_strovrin2wchar(&nul, 1);
    EXPECT_EQ(str(t_strwchar2ovrin(reinterpret_cast<const wchar_t*>(wide.data()), 1)), std::string(1, '\0'));
}

TEST(Charset, WideToUtf8DropsWhatDoesNotEncode) {
    ExactWide w({L'a', 0xD800, -1, 0xFEFF, 0x10FFFF, 0x7FFFFFFF, L'b'});
    EXPECT_EQ(hexOf(str(t_strwchar2utf8(w.p.get(), w.n))),
              "61 EF BB BF F4 8F BF BF FD BF BF BF BF BF 62 ");
    EXPECT_EQ(str(t_wchar2utf8(0xE4)), "ä");
    EXPECT_EQ(str(t_wchar2utf8(0xDC00)), "");
    EXPECT_EQ(str(t_wchar2utf8(0)), std::string(1, '\0'));
    EXPECT_EQ(t_wchar2ovrin(-1), '?');
    EXPECT_EQ(t_wchar2gemlo(wchar_t(0x80000041)), '?');
}

TEST(Charset, FirstCodePoint) {
    const struct {
        std::string in;
        wchar_t want;
    } cases[] = {
        {"A\xC3\xA4", L'A'},
        {"\xC3\xA4x", 0xE4},
        {"\xE2\x82\xAC", 0x20AC},
        {"\xEF\xBB\xBF", 0xFEFF},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF},
        {"\xC3", 0},              // truncated
        {"\x80", 0},              // continuation byte
        {"\xC0\xAF", 0},          // overlong '/'
        {"\xED\xA0\x80", 0},      // surrogate
        {"\xF5\x80\x80\x80", 0},  // forbidden lead
        {std::string("\0A", 2), 0},
    };
    for (const auto& c : cases) {
        Exact in(c.in);
        EXPECT_EQ(t_utf82wchar(in.p.get(), in.n), c.want) << hexOf(c.in);
    }
    EXPECT_EQ(t_utf82wchar(nullptr, 3), 0);
    Exact in(std::string("\xC3\xA4"));
    EXPECT_EQ(t_utf82wchar(in.p.get(), 1), 0);  // the length given is all there is
}

// Malformed UTF-8 into the one-byte sets: what does not decode is skipped, a byte at a time.
TEST(Charset, MalformedUtf8IntoSets) {
    const struct {
        std::string in;
        std::string ovrin;
    } cases[] = {
        {"a\x80\xBF" "b", "ab"},                    // lone continuation bytes
        {"ab\xC3", "ab"},                           // truncated last sequence
        {"ab\xE2\x82", "ab"},
        {"a\xC3" "b", "ab"},                        // lead without its continuation
        {"a\xC0\xAF" "b", "ab"},                    // overlong '/'
        {"a\xC1\xAE" "b", "ab"},                    // overlong '.'
        {"a\xE0\x80\xAF\xE0\x80\xAE" "b", "ab"},    // three-byte overlongs
        {"a\xF0\x80\x80\xAF" "b", "ab"},
        {"a\xF8\x80\x80\x80\xAF" "b", "ab"},
        {"a\xFC\x80\x80\x80\x80\xAF" "b", "ab"},
        {"a\xC0\x80" "b", "ab"},                    // an overlong NUL ends nothing
        {"a\xED\xA0\x80\xED\xB0\x80" "b", "ab"},    // surrogate pair written as two sequences
        {"a\xF4\x90\x80\x80" "b", "a?b"},           // above U+10FFFF
        {"a\xF5\x80\x80\x80" "b", "a?b"},
        {"a\xF8\x88\x80\x80\x80" "b", "a?b"},       // five-byte form
        {"a\xFD\xBF\xBF\xBF\xBF\xBF" "b", "a?b"},   // six-byte form
        {"a\xFE\xFF" "b", "ab"},
        {"\xEF\xBB\xBF" "a", "?a"},                 // a byte-order mark is kept, and has no byte
        {"\xE2\x94\x8C\xE2\x94", "\xA0"},
    };
    for (const auto& c : cases) {
        Exact in(c.in);
        EXPECT_EQ(str(t_strutf82ovrin(in.p.get(), in.n)), c.ovrin) << hexOf(c.in);
        EXPECT_EQ(str(t_strutf82gemlo(in.p.get(), in.n)), c.ovrin) << hexOf(c.in);
        EXPECT_EQ(str(t_strutf82ovrin(reinterpret_cast<const unsigned char*>(c.in.c_str()))), c.ovrin) << hexOf(c.in);
    }
}

// The same rules hold at every offset inside long runs of plain text.
TEST(Charset, Utf8IntoSetsAtEveryOffset) {
    for (size_t at = 0; at < 40; ++at) {
        const std::string head(at, 'x'), tail(19, 'y');
        const struct {
            std::string insert;
            std::string out;
        } cases[] = {
            {std::string(1, '\0'), ""},           // stops: nothing of the tail follows
            {"\xC3\xA4", "\xC1"},
            {"\xE2\x94\x8C", "\xA0"},
            {"\x80", ""},
            {"\xC0\xAF", ""},
            {"\xC3", ""},
            {"\xF0\x9F\x98\x80", "?"},
        };
        for (const auto& c : cases) {
            Exact in(head + c.insert + tail);
            const std::string want = head + c.out + (c.insert[0] == '\0' ? "" : tail);
            EXPECT_EQ(str(t_strutf82ovrin(in.p.get(), in.n)), want) << at << " " << hexOf(c.insert);
        }
        // And the other way, one upper-half byte inside plain text.
        Exact in(head + "\xC1" + tail);
        EXPECT_EQ(str(t_strovrin2utf8(in.p.get(), in.n)), head + "\xC3\xA4" + tail) << at;
        EXPECT_EQ(str(t_strovrin2gemlo(in.p.get(), in.n)), head + "\xC1" + tail) << at;
    }
    // Long enough for the widened map of the byte conversions.
    Exact every(allBytes() + allBytes());
    const CBString gemlo = t_strovrin2gemlo(every.p.get(), every.n);
    for (int b = 0; b < 512; ++b) ASSERT_EQ(uint8_t(gemlo[b]), t_ovrin2gemlo(b % 256)) << b;
}

// No decoded text ever holds a '/' or a '.' that was not written as that very byte.
TEST(Charset, NoSmuggledSeparators) {
    std::string text;
    for (int b0 = 0xC0; b0 <= 0xFF; ++b0)
        for (int b1 : {0x80, 0x81, 0x9F, 0xA0, 0xAE, 0xAF, 0xBF})
            for (int tail = 0; tail < 5; ++tail) {
                text += char(b0);
                text += char(b1);
                text += std::string(size_t(tail), char(0x80));
                text += std::string(1, char(0xAE + tail % 2));  // a lone continuation to end each case
            }
    Exact in(text);
    for (const CBString& r : {t_strutf82ovrin(in.p.get(), in.n), t_strutf82gemlo(in.p.get(), in.n)}) {
        EXPECT_EQ(r.str().find('/'), std::string::npos);
        EXPECT_EQ(r.str().find('.'), std::string::npos);
    }
    const CBString wide = t_strutf82wchar(in.p.get(), in.n);
    for (size_t i = 0; i + 4 <= wide.size(); i += 4) {
        uint32_t wc;
        std::memcpy(&wc, wide.data() + i, 4);
        ASSERT_TRUE(wc >= 0x80) << std::hex << wc;
    }
}

}  // namespace
