// BCD reals and the range-checked integer conversions.
//
// A BCD real is the 8-byte decimal number of records written by the older system: byte 0 the
// exponent plus 128 (0 means zero), byte 1 the sign in bit 7 and the first digit in bits 0-3,
// bytes 2-7 twelve more digits, two per byte; the value is 0.d1...d13 x 10^E. The real
// conversions work in place on 8 bytes, so a record buffer can be converted field by field;
// they never fail: out-of-range values become the limit encodings, non-finite ones the positive
// overflow.
//
// A half byte above 9 in a BCD real being read counts as the digit 9, so a damaged record still
// gives a number of the right sign and magnitude, never one beyond the format's limits.
//
// How C++ code names decimal64: `decimal64` below is GCC's IEEE 754 decimal64 scalar (binary-
// integer-decimal on x86-64), the very type libdfp declares as _Decimal64 for C++ and that
// std::decimal::decimal64 wraps (std::decimal::decimal64(x) and .__getval() convert between
// the two). The number classes use this scalar: it has the built-in arithmetic, comparisons and
// conversions to and from double and the integer types, and it is what libdfp's functions
// (strtod64, the math functions, printf's %D conversions) take and return, so no call needs a
// wrapper. This header needs no libdfp setting. Code that calls libdfp itself compiles with
// -D__STDC_WANT_DEC_FP__ -I/usr/include/dfp and includes <float.h> before libdfp's <stdlib.h>
// or <math.h>; libdfp's <decimal/decimal> is best left out, as it opens namespace std globally.
// libdfp 1.0.16's strtod64 and strtod128 leak 256 bytes a call once any locale category is set
// (start-up sets LC_CTYPE) and read the locale's decimal point, so the readers here avoid them.
#pragma once

#include <cstdint>

typedef float decimal64 __attribute__((mode(DD)));

void ieee2bcd(void* p);         // IEEE double -> BCD real; ties round up
void bcd2ieee(void* p);         // BCD real -> IEEE double
void dfp2bcd(void* p);          // decimal64 -> BCD real; ties round to even
decimal64 bcd2dfp(void* p);     // BCD real -> decimal64, also returned
decimal64 ieee2dfp(void* p);    // IEEE double -> decimal64, also returned
void dfp2ieee(void* p);         // decimal64 -> IEEE double
decimal64 Ieee2Dfp(double d);   // the by-value form of ieee2dfp
char const* probe_dfp_encoding();  // "BID"

namespace ovrin {

// The parts of a decimal64: its sign, its coefficient (0 for a non-canonical one) and the
// exponent of its last digit; false for an infinity or not-a-number.
bool DfpParts(decimal64 d, bool& negative, uint64_t& coefficient, int& exponent);

// A decimal text ([-+]digits[.digits][e[-+]digits]) as decimal64, keeping its exponent where
// the digits fit and rounding to 16 digits (ties to even) where they do not: what parsing with
// the library of decimal functions gives, without its locale and its leaks. false for any other
// text and for a value beyond the type's range.
bool DfpFromText(char const* text, decimal64& out);

// Truncate toward zero; a result outside the target range (and not-a-number) gives the most
// negative value of the type, which the BASIC integer types treat as their out-of-range mark.
int32_t _t_L(decimal64 d);
int32_t _t_L(double d);
int32_t _t_L(long n);
int _t_I(decimal64 d);   // -32768 outside -32768..32767
int _t_I(double d);
int _t_I(int n);
long _t_I(long n);

}  // namespace ovrin
