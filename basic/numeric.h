// The numeric and trigonometric built-ins of translated programs. Arguments and results are plain
// values: int for BASIC integers, short where a 16-bit value is asked for, b_real for decimals.
// Truth is -1, false 0. No function here raises a BASIC error for a bad argument: a text that is
// no number gives 0, and an argument outside a function's domain gives the NaN or the infinity
// of the arithmetic.
#pragma once

#include <cstdint>

#include "basic/number.h"
#include "platform/bstring/cbstring.h"

namespace ovrin {

// ---- Values.
int Abs(int x);  // the most negative int comes back unchanged
b_real Abs(b_real x);
int Sgn(int x);
int Sgn(b_real x);
// When neither argument is strictly greater (Max) or smaller (Min), the second one.
int Max(int a, int b);
b_real Max(b_real a, b_real b);
b_real Max(int a, b_real b);
b_real Max(b_real a, int b);
int Min(int a, int b);
b_real Min(b_real a, b_real b);
b_real Min(int a, b_real b);
b_real Min(b_real a, int b);
// Remainder of the truncated division, with the sign of the dividend.
b_real Mod(b_real a, b_real b);
b_real Mod(int a, b_real b);
b_real Mod(b_real a, int b);
// Halves go up: floor(x * 10^n + 0.5) / 10^n; 0 for an infinity and for the no-value mark.
b_real Round(b_real x, b_real n);
// Integer and fractional part of |x|.
b_real Ip(b_real x);
b_real Fp(b_real x);
// Decimal form on absolute values; the int form keeps the signs its remainders give.
b_real Gcd(b_real a, b_real b);
b_real Gcd(int a, int b);

// ---- Logic on 16 bits.
// Bitwise complement, or logical (0 gives -1, anything else 0) when the program set b_bLogical.
int Not(int x);
int Not(b_real x);
int Eqv(int a, int b);
int Imp(int a, int b);
// n single-bit rotations of the 16-bit value, sign-extended; a negative n counts as unsigned.
int Lrl(short x, int n);
int Lrr(short x, int n);

// ---- Numbers in texts.
int Bin(const CBString& s);
int Bin(const char* s);
int Oct(const CBString& s);
int Oct(const char* s);
b_real Hex(const CBString& s);
b_real Hex(const char* s);
b_real Val(const CBString& s);
b_real Val(const char* s);
// -1 when the text is a number in the program's decimal character, else 0.
int Nbr(const CBString& s);
int Nbr(const char* s);
// 0 no number, 1 a whole number, 2 any other number.
int _Nbr(const char* s);

// ---- Texts.
// 1-based position of t in s from start on / at or before start; 0 when none.
int Sch(int start, const CBString& s, const CBString& t);
int Sch(int start, const CBString& s, const char* t);
int Sch(int start, const char* s, const CBString& t);
int Sch(int start, const char* s, const char* t);
int Rsch(int start, const CBString& s, const CBString& t);
int Rsch(int start, const CBString& s, const char* t);
int Rsch(int start, const char* s, const CBString& t);
int Rsch(int start, const char* s, const char* t);
int Match(const CBString& s, const CBString& pattern);
int Match(const CBString& s, const char* pattern);
int Match(const char* s, const CBString& pattern);
int Match(const char* s, const char* pattern);
// Tests on the first byte in the program's character set; 0 for an empty text. The char const*
// forms hand the byte on as a signed char, so 0xFF arrives as -1 (end of file, no class).
int Isalnum(const CBString& s);
int Isalnum(const char* s);
int Isalpha(const CBString& s);
int Isalpha(const char* s);
int Isdigit(const CBString& s);
int Isdigit(const char* s);
int Islower(const CBString& s);
int Islower(const char* s);
int Isprint(const CBString& s);
int Isprint(const char* s);
int Isspace(const CBString& s);
int Isspace(const char* s);
int Issymbol(const CBString& s);
int Issymbol(const char* s);
int Isupper(const CBString& s);
int Isupper(const char* s);

// ---- The system.
// The session slot of the process that held the last record lock met.
int LockedBy();
// Milliseconds and nanoseconds within a cycle of 86400 seconds of the raw monotonic clock.
b_real Msec();
b_real Nsec();

// ---- Trigonometry. With b_Degree set, circular and hyperbolic arguments are taken in degrees
// and inverse circular results given in degrees; Deg and Rad never look at it.
extern bool b_Degree;
void OptionDegree();
void OptionRadian();
b_real Deg(b_real x);
b_real Rad(b_real x);
b_real Sin(b_real x);
b_real Cos(b_real x);
b_real Tan(b_real x);
b_real Cot(b_real x);
b_real Sec(b_real x);
// The reciprocal is taken in binary double, so it carries a double's precision only.
b_real Csc(b_real x);
b_real Asin(b_real x);
b_real Acos(b_real x);
b_real Atan(b_real x);
b_real Acot(b_real x);
b_real Asec(b_real x);
b_real Acsc(b_real x);
b_real Angle(b_real x, b_real y);
b_real Sinh(b_real x);
b_real Cosh(b_real x);
b_real Tanh(b_real x);
b_real Coth(b_real x);
b_real Sech(b_real x);
b_real Csch(b_real x);
b_real Asinh(b_real x);
b_real Acosh(b_real x);
b_real Atanh(b_real x);
b_real Acoth(b_real x);
b_real Asech(b_real x);
b_real Acsch(b_real x);

}  // namespace ovrin
