// Field codecs: integers, characters and packed decimals with their text forms.
#include "platform/isam/isam.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Checks the field codecs by storing a value and comparing either the raw bytes, shown through
// Hex, or the value read back. The decimal tests go through text: Parse makes a dec_t, stdecimal
// and lddecimal pack and unpack it, and Text prints the result for comparison. The last test
// checks order instead, since packed fields must sort bytewise as their numbers do. The tests
// share no state.
std::string Hex(const char* p, int n) {
    std::string s;
    char b[4];
    for (int i = 0; i < n; ++i) {
        // A plain char may be signed: without the cast, byte FF would widen to FFFFFFFF and be cut
        // to "FFF" by the four-byte buffer.
        std::snprintf(b, sizeof b, "%02X", static_cast<unsigned char>(p[i]));
        s += b;
    }
    return s;
}

TEST(IsamCodec, Integers) {
    char f[4];
    stint(0x1234, f);
    EXPECT_EQ(Hex(f, 2), "1234");
    stint(-2, f);
    EXPECT_EQ(Hex(f, 2), "FFFE");
    EXPECT_EQ(ldint(f), -2);
    stint(32767, f);
    EXPECT_EQ(ldint(f), 32767);
    stint(-32768, f);
    EXPECT_EQ(ldint(f), -32768);
    stlong(0x01020304, f);
    EXPECT_EQ(Hex(f, 4), "01020304");
    stlong(-1, f);
    EXPECT_EQ(Hex(f, 4), "FFFFFFFF");
    EXPECT_EQ(ldlong(f), -1);
    // Written as a subtraction because 2147483648 does not fit a 32-bit long before the minus sign
    // is applied.
    stlong(-2147483647L - 1, f);
    EXPECT_EQ(ldlong(f), -2147483647L - 1);
}

TEST(IsamCodec, Characters) {
    char f[6] = "xxxxx";
    stchar("ab", f, 5);
    // The field carries no terminator of its own, so the length is given: short text is padded
    // with blanks, long text is cut.
    EXPECT_EQ(std::string(f, 5), "ab   ");
    stchar("abcdefgh", f, 5);
    EXPECT_EQ(std::string(f, 5), "abcde");
    stchar("", f, 5);
    EXPECT_EQ(std::string(f, 5), "     ");
}

std::string Text(const dec_t& d, int right = -1, int len = 40) {
    // The fill is nonzero so that the terminator has to come from dectoasc, not from a cleared
    // buffer.
    std::vector<char> buf(size_t(len), 'z');
    if (dectoasc(&d, buf.data(), len, right) != 0) return "<error>";
    return std::string(buf.data());
}

dec_t Parse(const std::string& s) {
    dec_t d{};
    // EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT's bare
    // return.
    EXPECT_EQ(deccvasc(s.c_str(), int(s.size()), &d), 0) << s;
    return d;
}

TEST(IsamCodec, DecimalText) {
    struct Case {
        const char* in;
        int right;
        const char* out;
    };
    const Case cases[] = {
        {"123.45", -1, "123.45"},   {"-0.001", -1, "-0.001"},     {"  42  ", -1, "42"},
        {"1.5e+06", -1, "1500000"}, {"2.5E-3", -1, "0.0025"},     {"0", -1, "0"},
        {"-0.0", -1, "0"},          {"0", 2, "0.00"},             {"2.345", 2, "2.35"},
        {"-2.345", 2, "-2.35"},     {"7", 3, "7.000"},            {"1e20", -1, "100000000000000000000"},
        {"+9.999", 2, "10.00"},     {"0.004", 2, "0.00"},         {"1234567890123456789012345678901234", -1, "1.23456789012345679e+33"},
    };
    // The limit of 24 counts the terminator. The 34-digit number cannot fit, so it turns to
    // exponent form with 18 digits, 23 characters in all, its last digit rounded from 8 to 9.
    for (const Case& c : cases) EXPECT_EQ(Text(Parse(c.in), c.right, 24), c.out) << c.in;
    for (const char* bad : {"", "abc", "1.2.3", "--1", "1e", "1 2", "nan", "inf"}) {
        dec_t d{};
        EXPECT_EQ(deccvasc(bad, int(std::strlen(bad)), &d), -1) << bad;
    }
    // A text longer than the buffer is not written past it.
    char small[6];
    dec_t big = Parse("123456789");
    dectoasc(&big, small, 6, -1);
    EXPECT_LE(std::strlen(small), 5u);
}

TEST(IsamCodec, PackedDecimalRoundTrip) {
    struct Case {
        const char* in;
        int size;
        const char* out;
    };
    // One byte goes to sign and exponent, the others hold two decimal digits each. In 3 bytes
    // 12355 splits into 01 23 55, and the dropped 55 rounds 23 up to 24, giving 12400.
    const Case cases[] = {
        {"123.45", 8, "123.45"}, {"-987654.321", 8, "-987654.321"}, {"0", 8, "0"},
        {"12345", 3, "12300"},   {"12355", 3, "12400"},             {"-0.5", 3, "-0.5"},
        {"1e100", 4, "1e+100"},  {"0.000001", 5, "0.000001"},
        // A carry that needs one more digit than the field holds: one byte holds none at all.
        {"9999", 2, "10000"},    {"-9950", 2, "-10000"},            {"0.6", 1, "0"},
        {"99.7", 1, "0"},        {"-0.5", 1, "0"},                  {"1e-7", 1, "0"},
    };
    for (const Case& c : cases) {
        dec_t d = Parse(c.in), back{};
        std::vector<char> field(size_t(c.size));
        stdecimal(&d, field.data(), c.size);
        ASSERT_EQ(lddecimal(field.data(), c.size, &back), 0) << c.in;
        EXPECT_EQ(Text(back, -1, 24), c.out) << c.in << " in " << c.size << " bytes";
    }
    // Null and undecodable bytes.
    dec_t null{};
    // A dec_pos of -1 marks null, which must survive packing and is read back with result 0, not
    // as an error.
    null.dec_pos = -1;
    char f[8];
    stdecimal(&null, f, 8);
    EXPECT_EQ(Hex(f, 8), "0000000000000000");
    dec_t back{};
    ASSERT_EQ(lddecimal(f, 8, &back), 0);
    EXPECT_EQ(back.dec_pos, -1);
    for (const char* bad : {"\x80\x01\x00\x00", "\xC1\x64\x00\x00", "\xFF\xFF\xFF\xFF", "\x7F\x00\x00\x00"}) {
        EXPECT_EQ(lddecimal(bad, 4, &back), -1) << Hex(bad, 4);
    }
}

TEST(IsamCodec, PackedBytesFollowNumericOrder) {
    std::mt19937_64 rng(42);
    struct V {
        long double value;
        std::string bytes;
    };
    std::vector<V> vs;
    for (int i = 0; i < 3000; ++i) {
        // Up to 12 significant digits with a wide exponent, both signs, zero now and then.
        long long mant = (long long)(rng() % 1000000000000ull);
        if (rng() % 2) mant = -mant;
        if (rng() % 50 == 0) mant = 0;
        // Twelve digits span at most seven digit pairs whatever the exponent, and an 8-byte field
        // holds seven. Nothing is rounded, so different numbers must give different bytes.
        int exp = int(rng() % 60) - 30;
        char text[64];
        std::snprintf(text, sizeof text, "%llde%d", mant, exp);
        dec_t d = Parse(text);
        char field[8];
        stdecimal(&d, field, 8);
        vs.push_back({std::strtold(text, nullptr), std::string(field, 8)});
    }
    std::sort(vs.begin(), vs.end(), [](const V& a, const V& b) { return a.value < b.value; });
    // Checking neighbours is enough, as bytewise order is transitive. Equal numbers spelled
    // differently, such as 10e1 and 1e2, must pack to identical bytes.
    for (size_t i = 1; i < vs.size(); ++i) {
        int c = std::memcmp(vs[i - 1].bytes.data(), vs[i].bytes.data(), 8);
        if (vs[i - 1].value == vs[i].value) EXPECT_EQ(c, 0);
        else EXPECT_LT(c, 0) << double(vs[i - 1].value) << " vs " << double(vs[i].value);
    }
}

}  // namespace
