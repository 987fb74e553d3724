// The elementary functions on the build's number: the decimal library's in the decimal build,
// libm's in the other, under one set of names so that every formula is written once.
//
// The decimal library's own headers replace <math.h> and <stdlib.h> for the whole source, so
// the few functions used are declared here instead.
#pragma once

#include <cmath>

#include "basic/number.h"

#if defined(OVRIN_BASIC_BCD)
extern "C" {
decimal64 floord64(decimal64);
decimal64 truncd64(decimal64);
decimal64 roundd64(decimal64);
decimal64 powd64(decimal64, decimal64);
decimal64 fmodd64(decimal64, decimal64);
decimal64 remainderd64(decimal64, decimal64);
decimal64 sind64(decimal64);
decimal64 cosd64(decimal64);
decimal64 tand64(decimal64);
decimal64 asind64(decimal64);
decimal64 acosd64(decimal64);
decimal64 atand64(decimal64);
decimal64 coshd64(decimal64);
decimal64 expd64(decimal64);
decimal64 logd64(decimal64);
decimal64 sqrtd64(decimal64);
}
#endif

namespace ovrin::rmath {

#if defined(OVRIN_BASIC_BCD)
inline b_real Floor(b_real x) { return floord64(x); }
inline b_real Trunc(b_real x) { return truncd64(x); }
// Halves away from zero.
inline b_real RoundAway(b_real x) { return roundd64(x); }
inline b_real Pow(b_real x, b_real y) { return powd64(x, y); }
inline b_real Fmod(b_real x, b_real y) { return fmodd64(x, y); }
inline b_real Remainder(b_real x, b_real y) { return remainderd64(x, y); }
inline b_real Sin(b_real x) { return sind64(x); }
inline b_real Cos(b_real x) { return cosd64(x); }
inline b_real Tan(b_real x) { return tand64(x); }
inline b_real Asin(b_real x) { return asind64(x); }
inline b_real Acos(b_real x) { return acosd64(x); }
inline b_real Atan(b_real x) { return atand64(x); }
inline b_real Cosh(b_real x) { return coshd64(x); }
inline b_real Exp(b_real x) { return expd64(x); }
inline b_real Log(b_real x) { return logd64(x); }
inline b_real Sqrt(b_real x) { return sqrtd64(x); }
#else
inline b_real Floor(b_real x) { return std::floor(x); }
inline b_real Trunc(b_real x) { return std::trunc(x); }
inline b_real RoundAway(b_real x) { return std::round(x); }
inline b_real Pow(b_real x, b_real y) { return std::pow(x, y); }
inline b_real Fmod(b_real x, b_real y) { return std::fmod(x, y); }
inline b_real Remainder(b_real x, b_real y) { return std::remainder(x, y); }
inline b_real Sin(b_real x) { return std::sin(x); }
inline b_real Cos(b_real x) { return std::cos(x); }
inline b_real Tan(b_real x) { return std::tan(x); }
inline b_real Asin(b_real x) { return std::asin(x); }
inline b_real Acos(b_real x) { return std::acos(x); }
inline b_real Atan(b_real x) { return std::atan(x); }
inline b_real Cosh(b_real x) { return std::cosh(x); }
inline b_real Exp(b_real x) { return std::exp(x); }
inline b_real Log(b_real x) { return std::log(x); }
inline b_real Sqrt(b_real x) { return std::sqrt(x); }
#endif

// Neither an infinity nor a NaN (x - x is NaN for both), without the classification functions
// that each library names differently.
inline bool Finite(b_real x) { return x - x == x - x; }

}  // namespace ovrin::rmath
