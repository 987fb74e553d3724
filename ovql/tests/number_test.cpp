// Numbers written through a one-number format: the engine writes the common decimal column
// formats itself, and every text it writes must be printf's own, byte for byte, with printf's
// return value and cut at the buffer's end as printf cuts.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovql/number.h"

namespace {

// FormatNumber beside printf's own conversion of the same format, into buffers of every size
// up to the text's and one larger.
void ExpectAsPrintf(char const* format, ovql_number v) {
    std::string f = format;
#ifdef OVQL_IEEE
    ovql::IeeeFormat(f.data());
    f.resize(std::strlen(f.c_str()));
#endif
    char want[8192], got[8192];
    int n = std::snprintf(want, sizeof want, f.c_str(), v);
    ASSERT_GE(n, 0);
    ASSERT_EQ(ovql::FormatNumber(got, sizeof got, f.c_str(), v), n) << format << " gives " << want;
    ASSERT_STREQ(got, want) << format;
    for (size_t size : {size_t(0), size_t(1), size_t(2), size_t(n / 2 + 1), size_t(n), size_t(n + 1)}) {
        std::memset(want, 'x', 16);
        std::memset(got, 'x', 16);
        ASSERT_EQ(std::snprintf(want, size, f.c_str(), v), n);
        ASSERT_EQ(ovql::FormatNumber(got, size, f.c_str(), v), n);
        ASSERT_EQ(std::memcmp(got, want, size ? size : 1), 0) << format << " into " << size;
    }
}

char const* const kFormats[] = {"%Df",     "%.0Df",   "%.2Df",  "%10.2Df", "%010.2Df", "%1.2Df",  "%30.2Df",
                                "%012.6Df", "%4.1Df", "%.16Df", "%-10.2Df", "%+.2Df",  "% .2Df",  "%#.0Df",
                                "%5Df",    "%.Df",    "%Da",    "%.14DG",   "%3000.2Df", "%DG", "%.0DG", "%.1DG",
                                "%.3DG", "%012.14DG", "%8.14DG", "%.16DG", "%.20DG", "%-8.3DG"};

#ifndef OVQL_IEEE
decimal64 Dfp(bool negative, uint64_t coefficient, int exponent) {
    return ovrin::DfpEncode(negative, coefficient, exponent);
}
#endif

TEST(FormatNumber, DecimalFormatsWriteWhatPrintfWrites) {
#ifdef OVQL_IEEE
    double const values[] = {0, 0.25, -0.25, 12.5, -12.5, 1e20, 123456789.125, 0.005, -0.0};
    for (double v : values)
        for (char const* f : kFormats) ExpectAsPrintf(f, v);
#else
    struct Case {
        bool negative;
        uint64_t coefficient;
        int exponent;
    };
    // Exact values and values that round at each precision, ties among them, zeros with every
    // exponent, the widest coefficient, large and tiny exponents, and a negative zero.
    Case const cases[] = {
        {false, 0, 0},       {false, 0, -2},       {false, 0, 5},         {false, 0, -398},     {true, 0, 0},
        {true, 0, -2},       {false, 25, -2},      {true, 25, -2},        {false, 125, -1},     {false, 1250, -3},
        {false, 5, -3},      {false, 15, -3},      {false, 25, -3},       {false, 1005, -3},    {true, 1005, -3},
        {false, 1, 0},       {false, 7, 3},        {false, 42, 20},       {false, 3, 70},       {false, 1, -20},
        {false, 9999999999999999, -16},            {false, 9999999999999999, -2},
        {true, 9999999999999999, 0},               {false, 2500000000000000, -16},
        {false, 1234567890123456, -10},            {false, 1, -398},      {false, 1, 369},
        {false, 123456, -6}, {true, 99, -1},       {false, 10, -1},       {false, 100000, -5},
    };
    for (Case const& c : cases)
        for (char const* f : kFormats) ExpectAsPrintf(f, Dfp(c.negative, c.coefficient, c.exponent));
    // A spread of values: every coefficient length against exponents around each precision.
    uint64_t seed = 88172645463325252ull;
    for (int i = 0; i < 3000; ++i) {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        uint64_t digits = seed % 16 + 1, scale = 1;
        for (uint64_t k = 0; k < digits; ++k) scale *= 10;
        uint64_t coefficient = (seed >> 8) % scale;
        if (i % 3 == 0) coefficient -= coefficient % 1000;
        int exponent = int((seed >> 40) % 24) - 18;
        ExpectAsPrintf(kFormats[i % 2 ? i % 16 : 19 + i % 9], Dfp(i % 5 == 0, coefficient, exponent));
    }
    ExpectAsPrintf("%10.2Df", __builtin_infd64());
    ExpectAsPrintf("%10.2Df", -__builtin_infd64());
    ExpectAsPrintf("%10.2Df", __builtin_nand64(""));
#endif
}

}  // namespace

#ifndef OVQL_IEEE
// The in-place reading of a decimal's parts gives what the library's own reading gives, for
// both encodings of the coefficient, both signs, the exponent's ends, a non-canonical
// coefficient, infinities and not-a-numbers.
TEST(DecimalParts, AsTheLibraryReadsThem) {
    struct Case {
        bool negative;
        uint64_t coefficient;
        int exponent;
    };
    Case const cases[] = {
        {false, 0, 0},          {true, 0, 0},           {false, 0, -398},         {false, 0, 369},
        {false, 1, 0},          {true, 1, 0},           {false, 12345, -2},       {true, 12345, -2},
        {false, 1, -398},       {false, 1, 369},        {false, (1ULL << 53) - 1, -4},
        {false, 1ULL << 53, -4}, {true, (1ULL << 53) + 7, 3}, {false, 9999999999999999, -16},
        {true, 9999999999999999, 0}, {false, 20240229, 0}, {false, 1036330, 0},
    };
    std::vector<decimal64> values;
    for (Case const& c : cases) values.push_back(Dfp(c.negative, c.coefficient, c.exponent));
    // A non-canonical coefficient (past 16 digits, large encoding), an infinity and a NaN.
    uint64_t const raw[] = {0x6C7386F26FC0FFFFULL, 0x7800000000000000ULL, 0xF800000000000000ULL,
                            0x7C00000000000000ULL, 0x6000000000000000ULL};
    for (uint64_t bits : raw) {
        decimal64 d;
        std::memcpy(&d, &bits, sizeof d);
        values.push_back(d);
    }
    for (decimal64 d : values) {
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        SCOPED_TRACE(bits);
        bool wn = false, gn = false;
        uint64_t wc = 0, gc = 0;
        int we = 0, ge = 0;
        bool const want = ovrin::DfpParts(d, wn, wc, we);
        ASSERT_EQ(ovql::DecimalParts(d, gn, gc, ge), want);
        if (!want) continue;
        EXPECT_EQ(gn, wn);
        EXPECT_EQ(gc, wc);
        EXPECT_EQ(ge, we);
    }
}
#endif
