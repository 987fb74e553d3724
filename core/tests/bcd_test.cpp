/*
 * Checks the conversions between double, decimal64 and the 8-byte BCD real, and the narrowing of
 * numbers to integers. Small wrappers copy a value into a byte array, call the in-place converter
 * and copy the result out, so a case is one value and the bytes or number wanted for it. The
 * tables and the sweep over the exponents sit in plain Check functions because they run twice:
 * once under the locale in force and once under one with a decimal comma. Results are compared bit
 * by bit where the encoding matters and by value where it does not.
 */
#include "core/bcd.h"

#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

namespace {

using Bcd = std::array<unsigned char, 8>;

// Byte 0 is the decimal exponent plus 128, with 0 kept for zero. The top bit of byte 1 is the
// sign, its low half the first digit, and bytes 2 to 7 hold twelve more digits. The value is
// 0.d1d2...d13 x 10^(byte 0 - 128), so 81 01 and six zero bytes is 0.1 x 10^1 = 1.
const Bcd kZero = {0, 0, 0, 0, 0, 0, 0, 0};
// The largest magnitude, 0.9999999999999 x 10^127. Finite values too large for the format become
// it with their own sign; infinities and not-a-numbers give the positive one whatever their sign.
const Bcd kOverPos = {0xFF, 0x09, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99};
const Bcd kOverNeg = {0xFF, 0x89, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99};
// The smallest magnitude, 0.1 x 10^-127 = 1e-128. A nonzero value too small for the format becomes
// this with its sign kept, not zero.
const Bcd kUnderPos = {0x01, 0x01, 0, 0, 0, 0, 0, 0};
const Bcd kUnderNeg = {0x01, 0x81, 0, 0, 0, 0, 0, 0};

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Byte strings are compared as text so that a failed check prints both sides readably.
std::string Hex(Bcd const& b) {
    std::string s;
    char part[4];
    for (unsigned char c : b) {
        std::snprintf(part, sizeof part, "%02X ", c);
        s += part;
    }
    // Drops the space after the last byte; the array has eight bytes, so the string is not empty
    // here.
    s.pop_back();
    return s;
}

// The raw encoding, for checks that == cannot make: it takes 10 x 10^-1 and 1 x 10^0 as equal, and
// a not-a-number as unequal to itself.
uint64_t Bits(decimal64 d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    return u;
}

decimal64 FromBits(uint64_t u) {
    decimal64 d;
    std::memcpy(&d, &u, 8);
    return d;
}

// The binary-integer-decimal encoding of (sign) c x 10^q.
uint64_t DfpBits(bool neg, uint64_t c, int q) {
    uint64_t sign = neg ? 1ULL << 63 : 0;
    // The exponent is stored with 398 added, so q must lie in -398 to 369; q = -12 is stored as
    // 386.
    uint64_t exp = uint64_t(q + 398);
    if (c < (1ULL << 53)) return sign | exp << 53 | c;
    // A coefficient of 2^53 (9007199254740992) or more needs 54 bits. Two set bits below the sign
    // mark this form, the exponent moves down to bit 51, and the coefficient's top three bits,
    // which are then 100, are left out. 9999999999999999 is stored this way.
    return sign | 3ULL << 61 | exp << 51 | (c & ((1ULL << 51) - 1));
}

decimal64 Dfp(bool neg, uint64_t c, int q) { return FromBits(DfpBits(neg, c, q)); }

Bcd FromDouble(double x) {
    Bcd b;
    std::memcpy(b.data(), &x, 8);
    ieee2bcd(b.data());
    return b;
}

Bcd FromDfp(decimal64 d) {
    Bcd b;
    std::memcpy(b.data(), &d, 8);
    dfp2bcd(b.data());
    return b;
}

// Takes its bytes by value because the converter overwrites them; the caller's copy stays usable
// for messages and further checks.
double ToDouble(Bcd b) {
    bcd2ieee(b.data());
    double x;
    std::memcpy(&x, b.data(), 8);
    return x;
}

// bcd2dfp both returns the value and leaves it in the bytes.
decimal64 ToDfp(Bcd b) {
    decimal64 r = bcd2dfp(b.data());
    decimal64 stored;
    std::memcpy(&stored, b.data(), 8);
    EXPECT_EQ(Bits(r), Bits(stored));
    return r;
}

// Builds a BCD real from 13 decimal digits, two to a byte from the right. For 1234567890123, byte
// 7 gets 23, byte 6 gets 01, and so on up to 23 in byte 2; the 1 left over goes into byte 1 beside
// the sign. More than 13 digits would lose the leading ones.
Bcd Make(int byte0, bool neg, uint64_t digits) {
    Bcd b{};
    b[0] = static_cast<unsigned char>(byte0);
    for (int i = 7; i >= 2; --i) {
        b[i] = static_cast<unsigned char>((digits % 10) | (digits / 10 % 10) << 4);
        digits /= 100;
    }
    b[1] = static_cast<unsigned char>((neg ? 0x80 : 0) | digits % 10);
    return b;
}

// The value of a BCD real read the plain way, independent of the locale.
double Expected(bool neg, uint64_t digits, int exp) {
    char text[48];
    // The zero padding keeps each digit at its place after the point, so digits 1234567890123 with
    // exponent 3 read as 0.1234567890123e3.
    std::snprintf(text, sizeof text, "%s0.%013llue%d", neg ? "-" : "", (unsigned long long)digits, exp);
    double x = 0;
    std::from_chars(text, text + std::strlen(text), x);
    return x;
}

void CheckDoubleWriter() {
    // 123.456 is 0.123456 x 10^3, hence 83 and the digits 1 23 45 60. In 9999999999999.5 the half
    // rounds up to 10000000000000, which is 0.1 x 10^14, so the exponent byte grows to 8E. The
    // same carry at 9.9999999999999e126 would need exponent 128, which byte 0 cannot hold, so the
    // largest value results.
    const std::pair<double, Bcd> cases[] = {
        {1.0, {0x81, 0x01, 0, 0, 0, 0, 0, 0}},
        {-2.5, {0x81, 0x82, 0x50, 0, 0, 0, 0, 0}},
        {123.456, {0x83, 0x01, 0x23, 0x45, 0x60, 0, 0, 0}},
        {0.1, {0x80, 0x01, 0, 0, 0, 0, 0, 0}},
        {1.0 / 3, {0x80, 0x03, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33}},
        {9999999999999.5, {0x8E, 0x01, 0, 0, 0, 0, 0, 0}},  // rounding carries into a 14th digit
        {1234567890122.5, {0x8D, 0x01, 0x23, 0x45, 0x67, 0x89, 0x01, 0x23}},  // ties round up
        {-1234567890122.5, {0x8D, 0x81, 0x23, 0x45, 0x67, 0x89, 0x01, 0x23}},
        {1000.0, {0x84, 0x01, 0, 0, 0, 0, 0, 0}},
        {0.001, {0x7E, 0x01, 0, 0, 0, 0, 0, 0}},
        {1e200, kOverPos},
        {-1e200, kOverNeg},
        {-1e-200, kUnderNeg},
        {1e-200, kUnderPos},
        {0.0, kZero},
        {-0.0, kZero},
        {kInf, kOverPos},
        {-kInf, kOverPos},
        {kNaN, kOverPos},
        {-kNaN, kOverPos},
        {std::numeric_limits<double>::max(), kOverPos},
        {-std::numeric_limits<double>::max(), kOverNeg},
        {std::numeric_limits<double>::denorm_min(), kUnderPos},
        {-std::numeric_limits<double>::denorm_min(), kUnderNeg},
        {std::numeric_limits<double>::min() / 4, kUnderPos},
        // The largest value the format holds, and one that rounds past it.
        {9.999999999999e126, kOverPos},
        {9.9999999999999e126, kOverPos},
        {1e126, {0xFF, 0x01, 0, 0, 0, 0, 0, 0}},
        {-1e127, kOverNeg},
        {1e-127, {0x02, 0x01, 0, 0, 0, 0, 0, 0}},
        {-1e-128, kUnderNeg},
    };
    for (const auto& [x, want] : cases) EXPECT_EQ(Hex(FromDouble(x)), Hex(want)) << x;
}

void CheckDfpWriter() {
    // Digits beyond the 13th decide the rounding: 123456789012250 ends in an exact half and goes
    // to the even ...122, while 123456789012251 is just above it and goes to ...123. A 16-digit
    // 9999999999999999 carries to 10^16 = 0.1 x 10^17, hence 91.
    const std::pair<decimal64, Bcd> cases[] = {
        {Dfp(false, 12345678901225, -1), {0x8D, 0x01, 0x23, 0x45, 0x67, 0x89, 0x01, 0x22}},  // ties to even
        {Dfp(false, 12345678901235, -1), {0x8D, 0x01, 0x23, 0x45, 0x67, 0x89, 0x01, 0x24}},
        {Dfp(true, 12345678901225, -1), {0x8D, 0x81, 0x23, 0x45, 0x67, 0x89, 0x01, 0x22}},
        {static_cast<decimal64>(1234567890122.5), {0x8D, 0x01, 0x23, 0x45, 0x67, 0x89, 0x01, 0x22}},
        {Dfp(false, 123456789012345, 0), {0x8F, 0x01, 0x23, 0x45, 0x67, 0x89, 0x01, 0x23}},
        {Dfp(false, 123456789012250, 0), {0x8F, 0x01, 0x23, 0x45, 0x67, 0x89, 0x01, 0x22}},
        {Dfp(false, 123456789012251, 0), {0x8F, 0x01, 0x23, 0x45, 0x67, 0x89, 0x01, 0x23}},
        {Dfp(false, 1234567890123500, -3), {0x8D, 0x01, 0x23, 0x45, 0x67, 0x89, 0x01, 0x24}},
        {Dfp(false, 9999999999999999, 0), {0x91, 0x01, 0, 0, 0, 0, 0, 0}},  // carry into a 14th digit
        {Dfp(true, 25, -1), {0x81, 0x82, 0x50, 0, 0, 0, 0, 0}},
        {Dfp(false, 123456, -3), {0x83, 0x01, 0x23, 0x45, 0x60, 0, 0, 0}},
        {Dfp(false, 1, -1), {0x80, 0x01, 0, 0, 0, 0, 0, 0}},
        {Dfp(false, 1, 126), {0xFF, 0x01, 0, 0, 0, 0, 0, 0}},
        {Dfp(false, 9999999999999, 114), kOverPos},
        {Dfp(false, 9999999999999999, 111), kOverPos},  // the carry passes the largest exponent
        {Dfp(true, 1, 127), kOverNeg},
        {Dfp(false, 1, -127), {0x02, 0x01, 0, 0, 0, 0, 0, 0}},
        {Dfp(true, 1, -128), kUnderNeg},
        {Dfp(false, 1, -398), kUnderPos},  // the smallest subnormal
        {Dfp(true, 1, -398), kUnderNeg},
        {Dfp(false, 9999999999999999, 369), kOverPos},  // the largest decimal64
        {Dfp(false, 0, 0), kZero},
        {Dfp(true, 0, 5), kZero},
        {Dfp(false, 0, -398), kZero},
        {FromBits(0x7800000000000000ULL), kOverPos},  // +infinity
        {FromBits(0xF800000000000000ULL), kOverPos},  // -infinity
        {FromBits(0x7C00000000000000ULL), kOverPos},  // quiet not-a-number
        {FromBits(0xFE00000000000001ULL), kOverPos},  // signalling, negative, with payload
        {FromBits(0x6FFFFFFFFFFFFFFFULL), kZero},     // non-canonical coefficient: zero
    };
    for (const auto& [d, want] : cases) EXPECT_EQ(Hex(FromDfp(d)), Hex(want)) << std::hex << Bits(d);
}

void CheckReaders() {
    // In 81 71 F5 ... 0C the 7 is ignored, the first digit is 1, F5 reads as 95 and 0C as 09,
    // giving 1.950000000009.
    const std::pair<Bcd, double> cases[] = {
        {{0x81, 0x01, 0, 0, 0, 0, 0, 0}, 1.0},
        {{0x83, 0x01, 0x23, 0x45, 0x60, 0, 0, 0}, 123.456},
        {{0x81, 0x82, 0x50, 0, 0, 0, 0, 0}, -2.5},
        {{0x80, 0x03, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33}, 0.3333333333333},
        {{0x00, 0x01, 0x23, 0x45, 0x67, 0x89, 0x01, 0x23}, 0.0},  // byte 0 alone makes zero
        {{0x00, 0x81, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99}, 0.0},
        {kOverPos, 9.999999999999e126},
        {kOverNeg, -9.999999999999e126},
        {kUnderPos, 1e-128},
        {kUnderNeg, -1e-128},
        {{0x8D, 0x01, 0x23, 0x45, 0x67, 0x89, 0x01, 0x22}, 1234567890122.0},
        // Damaged digits read as 9; the bits between the sign and d1 are ignored.
        {{0x81, 0x0A, 0, 0, 0, 0, 0, 0}, 9.0},
        {{0x81, 0x71, 0xF5, 0, 0, 0, 0, 0x0C}, 1.950000000009},
        {{0xFF, 0x8F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -9.999999999999e126},
    };
    for (const auto& [b, want] : cases) {
        EXPECT_EQ(ToDouble(b), want) << Hex(b);
        // Compared by value, since the reader's coefficient has 13 digits and the converted
        // constant may have fewer.
        EXPECT_TRUE(ToDfp(b) == static_cast<decimal64>(want)) << Hex(b);
    }
    // A negative zero equals 0.0, so the table above would not notice one; the sign is looked at
    // on its own.
    EXPECT_FALSE(std::signbit(ToDouble(kZero)));

    // Exponents 105 and -105 give numbers of the magnitude they name.
    double big = ToDouble(Make(0xE9, false, 4711000000000));
    // E9 is 233, exponent 105, so the value is 0.4711 x 10^105 = 4.711e104.
    EXPECT_GE(big, 1e104);
    EXPECT_LT(big, 1e105);
    double small = ToDouble(Make(0x17, false, 4711000000000));
    // 17 is 23, exponent -105, so the value is 0.4711 x 10^-105 = 4.711e-106.
    EXPECT_GE(small, 1e-106);
    EXPECT_LT(small, 1e-105);

    // The decimal reader keeps all 13 digits as the coefficient.
    const std::pair<Bcd, uint64_t> dfp[] = {
        {{0x81, 0x01, 0, 0, 0, 0, 0, 0}, DfpBits(false, 1000000000000, -12)},
        {{0x83, 0x01, 0x23, 0x45, 0x60, 0, 0, 0}, DfpBits(false, 1234560000000, -10)},
        {{0x81, 0x82, 0x50, 0, 0, 0, 0, 0}, DfpBits(true, 2500000000000, -12)},
        {kOverPos, DfpBits(false, 9999999999999, 114)},
        {kUnderNeg, DfpBits(true, 1000000000000, -140)},
        {{0x81, 0x0A, 0, 0, 0, 0, 0, 0}, DfpBits(false, 9000000000000, -12)},
        {{0x00, 0x01, 0x23, 0x45, 0x67, 0x89, 0x01, 0x23}, Bits(0)},
    };
    // Compares encodings, so trailing zeros count: 1.0 must come out as 1000000000000 x 10^-12.
    // The exponent is byte 0 less 128 less 13, for 81 that is 1 - 13 = -12. Zero has exponent 0.
    for (const auto& [b, want] : dfp) EXPECT_EQ(Bits(ToDfp(b)), want) << Hex(b);
}

// Every exponent with a spread of digit patterns: reading and writing again gives the same bytes
// in both number types, and the values are those the digits spell.
void CheckRoundTrips() {
    const uint64_t patterns[] = {1000000000000, 1234567890123, 9999999999999, 5000000000001, 3141592653589,
                                 1000000000001, 9999999999998};
    // Starts at 1 because a zero exponent byte means zero whatever the digits, and could not give
    // its bytes back.
    for (int byte0 = 1; byte0 <= 255; ++byte0) {
        for (uint64_t m : patterns) {
            for (bool neg : {false, true}) {
                Bcd b = Make(byte0, neg, m);
                int exp = byte0 - 128;
                double x = ToDouble(b);
                decimal64 d = ToDfp(b);
                ASSERT_EQ(x, Expected(neg, m, exp)) << Hex(b);
                ASSERT_EQ(Bits(d), DfpBits(neg, m, exp - 13)) << Hex(b);
                // Exponent byte 1 is the one that does not round-trip: the writers turn each value
                // there into the smallest magnitude, so 0.5000000000001 x 10^-127 comes back as
                // 1e-128.
                Bcd again = byte0 == 1 ? (neg ? kUnderNeg : kUnderPos) : b;
                ASSERT_EQ(Hex(FromDouble(x)), Hex(again)) << x;
                ASSERT_EQ(Hex(FromDfp(d)), Hex(again)) << Hex(b);
            }
        }
    }
}

// Switches the numeric locale for a scope. The setting belongs to the whole process, so the
// destructor puts it back even when a failed ASSERT leaves the test early.
struct NumericLocale {
    std::string saved;
    // The name is copied into a string because a later setlocale call may overwrite the storage it
    // points to.
    explicit NumericLocale(char const* name) : saved(std::setlocale(LC_NUMERIC, nullptr)) {
        ok = std::setlocale(LC_NUMERIC, name) != nullptr;
    }
    ~NumericLocale() { std::setlocale(LC_NUMERIC, saved.c_str()); }
    bool ok = false;
};

}  // namespace

TEST(Bcd, DoubleWriterRoundsHalfUp) { CheckDoubleWriter(); }

TEST(Bcd, DecimalWriterRoundsHalfEven) { CheckDfpWriter(); }

// 1234567890122.5 is exact in both number types, so the differing last digit comes from the
// rounding rules alone.
TEST(Bcd, TiesDifferBetweenTheTwoWriters) {
    EXPECT_EQ(Hex(FromDfp(static_cast<decimal64>(1234567890122.5))), "8D 01 23 45 67 89 01 22");
    EXPECT_EQ(Hex(FromDouble(1234567890122.5)), "8D 01 23 45 67 89 01 23");
}

TEST(Bcd, Readers) { CheckReaders(); }

TEST(Bcd, RoundTripsOverAllExponents) { CheckRoundTrips(); }

// A locale with a decimal comma must not change a single result.
TEST(Bcd, SameUnderFrenchNumericLocale) {
    NumericLocale fr("fr_FR.UTF-8");
    ASSERT_TRUE(fr.ok) << "locale fr_FR.UTF-8 missing (scripts/deps generates it)";
    ASSERT_EQ(std::strtod("0.5", nullptr), 0.0);  // the locale really reads a comma
    CheckDoubleWriter();
    CheckDfpWriter();
    CheckReaders();
    CheckRoundTrips();
}

TEST(Bcd, DoubleAndDecimal) {
    // These bits hold exponent 397 - 398 = -1 and coefficient 0, that is 0 x 10^-1; a negative
    // zero loses its sign and gives the same.
    EXPECT_EQ(Bits(Ieee2Dfp(0.0)), 0x31A0000000000000ULL);
    EXPECT_EQ(Bits(Ieee2Dfp(-0.0)), 0x31A0000000000000ULL);
    EXPECT_TRUE(Ieee2Dfp(2.5) == Dfp(false, 25, -1));
    EXPECT_TRUE(Ieee2Dfp(-123.456) == Dfp(true, 123456, -3));
    decimal64 nan = Ieee2Dfp(kNaN);
    EXPECT_TRUE(nan != nan);
    EXPECT_EQ(Bits(Ieee2Dfp(kInf)), 0x7800000000000000ULL);

    Bcd b;
    double x = -0.0;
    std::memcpy(b.data(), &x, 8);
    decimal64 r = ieee2dfp(b.data());
    EXPECT_EQ(Bits(r), 0x31A0000000000000ULL);
    // The in-place form must leave in the bytes the value it returns.
    EXPECT_EQ(std::memcmp(b.data(), &r, 8), 0);
    x = 0.1;
    std::memcpy(b.data(), &x, 8);
    r = ieee2dfp(b.data());
    EXPECT_TRUE(r == Ieee2Dfp(0.1));

    const std::pair<decimal64, double> back[] = {
        {Dfp(true, 0, 5), 0.0},  // -0E+5
        {Dfp(false, 0, -398), 0.0},
        {Dfp(false, 123456, -3), 123.456},
        {Dfp(true, 25, -1), -2.5},
        {FromBits(0x7800000000000000ULL), kInf},
    };
    for (const auto& [d, want] : back) {
        std::memcpy(b.data(), &d, 8);
        dfp2ieee(b.data());
        std::memcpy(&x, b.data(), 8);
        EXPECT_EQ(x, want) << std::hex << Bits(d);
        // A decimal negative zero must become a positive double zero, which the == above cannot
        // tell apart.
        EXPECT_EQ(std::signbit(x), std::signbit(want)) << std::hex << Bits(d);
    }
    decimal64 dn = FromBits(0x7C00000000000000ULL);
    std::memcpy(b.data(), &dn, 8);
    dfp2ieee(b.data());
    std::memcpy(&x, b.data(), 8);
    EXPECT_TRUE(std::isnan(x));
}

TEST(Bcd, EncodingIsBid) {
    // DfpBits and the bit constants here rest on this encoding; under the other decimal64 encoding
    // they would spell different numbers.
    EXPECT_STREQ(probe_dfp_encoding(), "BID");
    EXPECT_EQ(Bits(static_cast<decimal64>(1)), 0x31C0000000000001ULL);
}

TEST(Bcd, IntegerConversions) {
    using ovrin::_t_I;
    using ovrin::_t_L;
    constexpr int32_t kL = INT32_MIN;
    // Fractions are cut off toward zero, and what does not fit gives the most negative value.
    // -2147483648.5 fits once cut; 2147483648.0 does not.
    const std::pair<double, int32_t> longs[] = {
        {-2147483648.5, kL}, {2147483647.9, 2147483647}, {-1.9, -1}, {1.9, 1}, {0.0, 0},
        {-2147483648.0, kL}, {-2147483647.9, -2147483647}, {2147483648.0, kL}, {-2147483649.0, kL},
        {1e300, kL}, {kInf, kL}, {-kInf, kL}, {kNaN, kL},
    };
    for (const auto& [x, want] : longs) {
        EXPECT_EQ(_t_L(x), want) << x;
        EXPECT_EQ(_t_L(static_cast<decimal64>(x)), want) << x;
    }
    const std::pair<double, int> ints[] = {
        {32767.9, 32767}, {-32767.9, -32767}, {-32768.9, -32768}, {-32769.0, -32768}, {32768.0, -32768},
        {-0.5, 0}, {1e300, -32768}, {kInf, -32768}, {kNaN, -32768},
    };
    for (const auto& [x, want] : ints) {
        EXPECT_EQ(_t_I(x), want) << x;
        EXPECT_EQ(_t_I(static_cast<decimal64>(x)), want) << x;
    }
    EXPECT_EQ(_t_L(Dfp(false, 9999999999999999, 369)), kL);
    // -5 x 10^-398, among the smallest decimals, is cut to 0.
    EXPECT_EQ(_t_I(Dfp(true, 5, -400 + 2)), 0);

    EXPECT_EQ(_t_L(2147483647L), 2147483647);
    EXPECT_EQ(_t_L(2147483648L), kL);
    // The most negative value is also a valid result, so a caller cannot tell it from an overflow.
    EXPECT_EQ(_t_L(-2147483648L), kL);
    EXPECT_EQ(_t_L(-2147483649L), kL);
    EXPECT_EQ(_t_L(-5L), -5);
    EXPECT_EQ(_t_I(32767), 32767);
    EXPECT_EQ(_t_I(32768), -32768);
    EXPECT_EQ(_t_I(-32768), -32768);
    EXPECT_EQ(_t_I(-32769), -32768);
    EXPECT_EQ(_t_I(-7), -7);
    // The long overload returns a long but still keeps to the 16-bit range: 70000 gives -32768.
    static_assert(std::is_same_v<decltype(_t_I(1L)), long>);
    EXPECT_EQ(_t_I(70000L), -32768L);
    EXPECT_EQ(_t_I(-32768L), -32768L);
    EXPECT_EQ(_t_I(32767L), 32767L);
}
