// The BASIC number of this build. The run time is built twice from one source: the decimal build
// (OVRIN_BASIC_BCD) computes with IEEE 754 decimal64, the other with double. Everything that
// depends on the choice goes through the names below, so no other source needs an #if.
//
// Text conversions here never look at the locale: OPTION COMMA switches LC_NUMERIC to a locale
// whose decimal point is ',', and a number read back from a file or written to one must not
// change with it.
#pragma once

#include "core/bcd.h"
#include "platform/bstring/cbstring.h"

namespace ovrin {

#if defined(OVRIN_BASIC_BCD)
using b_real = decimal64;
#define B_REAL(x) x##DD
constexpr bool b_bDecimalBuild = true;
#elif defined(OVRIN_BASIC_IEEE)
using b_real = double;
#define B_REAL(x) x
constexpr bool b_bDecimalBuild = false;
#else
#error "build the BASIC run time with OVRIN_BASIC_BCD or OVRIN_BASIC_IEEE"
#endif

// Reads a number written with '.' as its decimal point ("-12.5E+3", blanks before it allowed).
// end, when given, receives the first character not used; nothing readable gives 0 and end
// pointing at text.
b_real b_TextToReal(const char* text, const char** end = nullptr);

// The number in full, with '.' as decimal point: every digit of a decimal (exponent form beyond
// 16 integer or 6 leading fraction digits), the shortest text that reads back to the same double.
CBString b_RealToText(b_real v);

// "BCD" or "IEEE": which build a program runs on.
const char* b_BuildName();

}  // namespace ovrin
