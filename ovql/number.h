// The engine's number type and its text forms.
//
// The engine is built twice from one source list: libovql_bcd computes with decimal64,
// libovql_ieee (built with OVQL_IEEE defined) with double. Everything that depends on the
// choice is here, so the rest of the engine names `ovql_number` and the format macros only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/bcd.h"

#ifdef OVQL_IEEE
typedef double ovql_number;
// The exact form of a number ("%Da" in the decimal build).
#define OVQL_FMT_EXACT "%g"
// Fourteen significant digits, the form of stored defaults and of the start time.
#define OVQL_FMT_G14 "%.14G"
#else
typedef decimal64 ovql_number;
#define OVQL_FMT_EXACT "%Da"
#define OVQL_FMT_G14 "%.14DG"
#endif

namespace ovql {

// 10 to the power of the index, for the integer printers and readers that count digits.
inline constexpr uint64_t kPowersOfTen[20] = {1ULL,
                                              10ULL,
                                              100ULL,
                                              1000ULL,
                                              10000ULL,
                                              100000ULL,
                                              1000000ULL,
                                              10000000ULL,
                                              100000000ULL,
                                              1000000000ULL,
                                              10000000000ULL,
                                              100000000000ULL,
                                              1000000000000ULL,
                                              10000000000000ULL,
                                              100000000000000ULL,
                                              1000000000000000ULL,
                                              10000000000000000ULL,
                                              100000000000000000ULL,
                                              1000000000000000000ULL,
                                              10000000000000000000ULL};

// How many digits v has (0 has one), from its highest bit rather than a compare per digit.
inline int DigitCount(uint64_t v) {
    int bits = 64 - __builtin_clzll(v | 1);
    int guess = bits * 1233 >> 12;  // 1233 / 4096 is just above log10(2)
    int digits = guess + (v >= kPowersOfTen[guess] ? 1 : 0);
    return digits ? digits : 1;
}

// The two digits of 0 to 99, for the printers that write two digits at a time.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The digits of v, written two at a time backwards from end; returns where they start.
inline char* PutDigitsBefore(char* end, uint64_t v) {
    while (v >= 100) {
        uint64_t r = v % 100;
        v /= 100;
        end -= 2;
        end[0] = kDigitPairs[2 * r];
        end[1] = kDigitPairs[2 * r + 1];
    }
    if (v >= 10) {
        end -= 2;
        end[0] = kDigitPairs[2 * v];
        end[1] = kDigitPairs[2 * v + 1];
    } else {
        *--end = char('0' + v);
    }
    return end;
}

// The two digits of v (below 100) at to, in one store.
inline void PutTwoDigits(char* to, unsigned v) { __builtin_memcpy(to, kDigitPairs + 2 * v, 2); }

// Exactly n digits of v (below 10^n), zero-filled, ending at end.
inline void PutDigits(char* end, uint64_t v, int n) {
    char* start = end - n;
    end = PutDigitsBefore(end, v);
    while (end > start) *--end = '0';
}

// The number at the start of text, after white space, as strtod reads it ([-+]digits[.digits]
// [e[-+]digits]); 0 when there is none. end, when given, receives the first byte not read (text
// itself when no number was read). The decimal build reads without strtod64, which follows the
// locale and leaks.
ovql_number ReadNumber(char const* text, char const** end = nullptr);
// A base-10 integer at the start of text as strtoll reads it; 0 when there is none.
int64_t ReadInteger(char const* text);

// A binary double as the build's number: itself, or the nearest decimal64.
inline ovql_number FromBinary(double d) {
#ifdef OVQL_IEEE
    return d;
#else
    return ::Ieee2Dfp(d);
#endif
}

// Writes a number with a one-number format (a "%...D" conversion in the decimal build), bounded
// by size; returns what snprintf returns.
int FormatNumber(char* out, size_t size, char const* format, ovql_number value);

// A one-number format read once, for a column whose every cell is written with it.
struct NumberFormat {
    char const* text = nullptr;  // the format itself, for what printf writes
    bool own = false;            // "%[0][W][.P]Df" or "%[0][W][.P]DG": the engine may write it
    bool zero = false;
    bool fixed = false;
    unsigned width = 0;
    unsigned precision = 6;
};
NumberFormat ReadFormat(char const* format);
// As FormatNumber with the format's text.
int FormatNumber(char* out, size_t size, NumberFormat const& format, ovql_number value);

#ifndef OVQL_IEEE
// A decimal's sign, coefficient and exponent as ovrin::DfpParts gives them, read in place for
// the usual encoding (a coefficient below 2^53 is always canonical); the large-coefficient
// encoding, infinities and not-a-numbers are left to it.
inline bool DecimalParts(decimal64 value, bool& negative, uint64_t& coefficient, int& exponent) {
    uint64_t bits;
    __builtin_memcpy(&bits, &value, sizeof bits);
    if ((bits >> 61 & 0x03) == 0x03) return ovrin::DfpParts(value, negative, coefficient, exponent);
    coefficient = bits & ((1ULL << 53) - 1);
    exponent = int(bits >> 53 & 0x3FF) - 398;
    negative = bits >> 63;
    return true;
}

// "%.PDG" with no width of a decimal that is not zero and shows without an exponent, the form
// a DECIMAL column's values are read back in: its sign, whole part and decimals, as
// FormatNumber writes them, when they fit before out + size; -1 for anything else.
inline int ShortDecimal(char* out, size_t size, NumberFormat const& f, decimal64 value) {
    if (!f.own || f.fixed || f.width != 0) return -1;
    bool negative;
    uint64_t coefficient;
    int exponent;
    // Zeros, exponent forms and values %G rounds are printf's.
    if (!DecimalParts(value, negative, coefficient, exponent) || coefficient == 0) return -1;
    while (coefficient % 10 == 0) coefficient /= 10, ++exponent;
    int const significant = f.precision == 0 ? 1 : int(f.precision);
    int const magnitude = DigitCount(coefficient) - 1 + exponent;
    if (DigitCount(coefficient) > significant || magnitude < -4 || magnitude >= significant) return -1;
    char* w = out;
    *w = '-';
    w += negative ? 1 : 0;
    if (exponent >= 0) {
        int const digits = DigitCount(coefficient);
        size_t const total = size_t(digits + exponent) + (negative ? 1 : 0);
        if (total >= size) return -1;
        w += digits;
        PutDigits(w, coefficient, digits);
        for (int i = 0; i < exponent; ++i) *w++ = '0';
        *w = '\0';
        return int(total);
    }
    int const fraction = -exponent;
    if (fraction >= 20) return -1;
    uint64_t const whole = coefficient / kPowersOfTen[fraction];
    uint64_t const below = coefficient - whole * kPowersOfTen[fraction];
    int const digits = DigitCount(whole);
    size_t const total = size_t(digits + fraction) + 1 + (negative ? 1 : 0);
    if (total >= size) return -1;
    w += digits;
    PutDigits(w, whole, digits);
    *w = '.';
    w += 1 + fraction;
    PutDigits(w, below, fraction);
    *w = '\0';
    return int(total);
}
#endif

// The IEEE form of a decimal format: the 'D' of every conversion is dropped, so "%10.2Df" gives
// "%10.2f" and "%.14DG" gives "%.14G". Works in place; returns format.
char* IeeeFormat(char* format);

}  // namespace ovql
