/*
 * Numeric, bit, text-search, character-test and clock built-ins for translated BASIC programs,
 * working on plain ints and b_real. Mixed overloads first widen the int with real(), and the
 * CBString and const char* forms meet in one shared routine, so a change there reaches both.
 * Reading a number takes two steps: _Nbr classifies the text under the session's decimal
 * character, then Val picks a reader by that class. Not depends on b_bLogical, and _Nbr, Val and
 * LockedBy on the session behind Ovrin, which must exist before they run.
 */
#include "basic/numeric.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/charset.h"
#include "base/scr.h"
#include "basic/realmath.h"
#include "basic/runtime.h"
#include "core/textutil.h"

namespace ovrin {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

b_real real(long long n) { return b_real(n); }

// The no-value mark of stored decimals; in binary it lies beyond the largest double, where the
// infinity test already takes it.
bool isNoValue(b_real x) {
#if defined(OVRIN_BASIC_BCD)
    // The mark is itself a finite decimal, so the Finite test alone would let it through.
    return x == 9.999999999999E384DD;
#else
    (void)x;
    return false;
#endif
}

// x == x is false for a NaN, so Round does not turn a NaN into 0 as it does an infinity.
bool isInfinite(b_real x) { return x == x && !rmath::Finite(x); }

}  // namespace

// ---- Values.

int Abs(int x) {
    // Negating INT32_MIN would overflow an int, which is undefined.
    if (x > 0 || x == INT32_MIN) return x;
    return -x;
}

b_real Abs(b_real x) { return x < 0 ? -x : x; }

int Sgn(int x) { return x > 0 ? 1 : x < 0 ? -1 : 0; }
int Sgn(b_real x) { return x > 0 ? 1 : x < 0 ? -1 : 0; }

int Max(int a, int b) { return a > b ? a : b; }
// A NaN fails the comparison, so the second argument wins: Max(NaN, 3) is 3, but Max(3, NaN) is
// NaN.
b_real Max(b_real a, b_real b) { return a > b ? a : b; }
b_real Max(int a, b_real b) { return Max(real(a), b); }
b_real Max(b_real a, int b) { return Max(a, real(b)); }
int Min(int a, int b) { return a < b ? a : b; }
b_real Min(b_real a, b_real b) { return a < b ? a : b; }
b_real Min(int a, b_real b) { return Min(real(a), b); }
b_real Min(b_real a, int b) { return Min(a, real(b)); }

b_real Mod(b_real a, b_real b) { return rmath::Fmod(a, b); }
b_real Mod(int a, b_real b) { return rmath::Fmod(real(a), b); }
b_real Mod(b_real a, int b) { return rmath::Fmod(a, real(b)); }

b_real Round(b_real x, b_real n) {
    if (isInfinite(x) || isNoValue(x)) return 0;
    b_real p = rmath::Pow(10, n);
    // Floor goes towards minus infinity, so -2.5 with n = 0 becomes floor(-2.0) = -2. A negative n
    // rounds left of the point: 1250 with n = -2 gives floor(12.5 + 0.5) / 0.01 = 1300.
    return rmath::Floor(x * p + B_REAL(0.5)) / p;
}

b_real Ip(b_real x) { return rmath::Trunc(Abs(x)); }

b_real Fp(b_real x) {
    b_real a = Abs(x);
    return a - rmath::Trunc(a);
}

// Euclid's algorithm: 12 and 18 leave 6, then 12 by 6 leaves 0, so the result is 6. Abs around the
// remainder keeps the divisor positive whichever sign Remainder returns.
b_real Gcd(b_real a, b_real b) {
    b_real x = Abs(a), y = Abs(b);
    if (x == 0) return y;
    // An infinity or a NaN has no divisor; the remainders would never reach 0.
    if (!rmath::Finite(x) || !rmath::Finite(y)) return x + y - x - y;
    for (;;) {
        b_real r = Abs(rmath::Remainder(y, x));
        y = x;
        if (r == 0) return x;
        x = r;
    }
}

// In 64 bits: the most negative int modulo -1 faults in 32.
b_real Gcd(int a, int b) {
    long x = a, y = b;
    if (x == 0) return real(y);
    for (;;) {
        // The remainder takes the sign of y, so the result can be negative: Gcd(4, -6) gets -6 % 4
        // = -2, then 4 % -2 = 0, and returns -2.
        long r = y % x;
        y = x;
        if (r == 0) return real(x);
        x = r;
    }
}

// ---- Logic on 16 bits.

int Not(int x) {
    if (b_bLogical) return x == 0 ? -1 : 0;
    return ~x;
}

// b_I truncates first, so 0.5 counts as 0; a value outside 16 bits becomes -32768, whose
// complement is 32767.
int Not(b_real x) { return Not(int(b_I(x))); }

// The cast keeps the low 16 bits and extends their sign: Eqv(5, 3) is ~6 = -7.
int Eqv(int a, int b) { return int16_t(~(a ^ b)); }
int Imp(int a, int b) { return int16_t(~a | b); }

// n steps of one bit are the same as one rotation by n modulo 16.
int Lrl(short x, int n) {
    unsigned k = unsigned(n) % 16;
    // Going through uint16_t keeps copies of the sign bit out of the shifts. For k = 0 the second
    // count wraps to 0 as well, and v | v is v. With n = -1, k is 15, the same as one step to the
    // right.
    unsigned v = uint16_t(x);
    return int16_t(uint16_t((v << k) | (v >> ((16 - k) % 16))));
}

int Lrr(short x, int n) {
    unsigned k = unsigned(n) % 16;
    unsigned v = uint16_t(x);
    return int16_t(uint16_t((v >> k) | (v << ((16 - k) % 16))));
}

// ---- Numbers in texts.

int Bin(const char* s) {
    if (!s) return 0;
    while (*s == '0') ++s;
    if (*s != '1') return 0;
    unsigned v = 0;
    // The mask drops the oldest bit once there are more than 16 digits, so the last 16 count. The
    // result is 0 to 65535, not sign-extended, and reading stops at the first other character:
    // "102" gives 2.
    for (; *s == '0' || *s == '1'; ++s) v = ((v << 1) | unsigned(*s - '0')) & 0xFFFF;
    return int(v);
}

int Bin(const CBString& s) { return Bin(s.c_str()); }

int Oct(const char* s) {
    if (!s) return 0;
    size_t n = 0;
    while (s[n] >= '0' && s[n] <= '7') ++n;
    // Only the last four digits of the leading octal run count: "12345" is read as octal 2345,
    // which is 1253.
    const char* p = n > 4 ? s + n - 4 : s;
    unsigned v = 0;
    for (; p < s + n; ++p) v = v * 8 + unsigned(*p - '0');
    return int(v & 0xFFFF);
}

int Oct(const CBString& s) { return Oct(s.c_str()); }

b_real Hex(const char* s) {
    unsigned long v = 0;
    if (!s || std::sscanf(s, "%lx", &v) != 1) return 0;
    // The cast to signed makes values from 2^63 up negative: sixteen F digits give -1.
    return real(static_cast<long long>(v));
}

b_real Hex(const CBString& s) { return Hex(s.c_str()); }

// Walks the text once: blanks, sign, digits, decimal part, exponent, blanks. A digit must come
// before the decimal character, so with '.' the text ".5" is no number while "5." is kind 2;
// whatever remains at the end makes the result 0.
int _Nbr(const char* s) {
    if (!s) return 0;
    const char point = Ovrin->cDecimal;
    const char* p = s;
    while (*p == ' ') ++p;
    if (!*p) return 0;
    if (*p == '+' || *p == '-') ++p;
    if (!isDigit(*p)) return 0;
    while (isDigit(*p)) ++p;
    int kind = 1;
    // Without the test on point, a zero decimal character would match the terminating zero and the
    // scan would run past the text.
    if (point && *p == point) {
        kind = 2;
        for (++p; isDigit(*p); ++p) {}
    }
    if (*p == 'E' || *p == 'e') {
        ++p;
        if (*p == '+' || *p == '-') ++p;
        if (!isDigit(*p)) return 0;
        while (isDigit(*p)) ++p;
        // An exponent makes the number kind 2 even without a decimal part, because strtoll in Val
        // would read "1E3" as 1.
        kind = 2;
    }
    while (*p == ' ') ++p;
    return *p ? 0 : kind;
}

int Nbr(const char* s) { return _Nbr(s) ? -1 : 0; }
int Nbr(const CBString& s) { return Nbr(s.c_str()); }

// A whole number is read as a 64-bit integer (strtoll gives the nearest limit beyond that
// range); any other by the run time's own reader, which takes '.' as the point whatever the
// locale says, so under another decimal character the reading stops at that character.
b_real Val(const char* s) {
    switch (_Nbr(s)) {
    case 1:
        return real(std::strtoll(s, nullptr, 10));
    case 2:
        return b_TextToReal(s);
    default:
        return 0;
    }
}

b_real Val(const CBString& s) { return Val(s.c_str()); }

// ---- Texts.

namespace {

// A borrowed view of either text type, valid only while the source text lives. A null pointer
// becomes an empty text, and a CBString keeps its stored length, so the searches do not stop at a
// zero byte inside it.
struct Text {
    const char* p;
    size_t n;
    Text(const CBString& s) : p(s.data()), n(size_t(s.length())) {}
    Text(const char* s) : p(s ? s : ""), n(s ? std::strlen(s) : 0) {}
};

// A start below 1 searches from the beginning. The check against s.n keeps from inside the text,
// so s.n - from below cannot wrap.
int sch(int start, Text s, Text t) {
    size_t from = 0;
    if (start >= 1) {
        if (size_t(start) > s.n) return 0;
        from = size_t(start) - 1;
    }
    // An empty t is found at the starting position itself, giving 1 even in an empty s.
    if (t.n == 0) return int(from + 1);
    if (t.n > s.n - from) return 0;
    const void* hit = memmem(s.p + from, s.n - from, t.p, t.n);
    // The position counts from the beginning of s, not from start: searching "abcabc" for "bc"
    // from 3 gives 5.
    return hit ? int(static_cast<const char*>(hit) - s.p) + 1 : 0;
}

int rsch(int start, Text s, Text t) {
    if (s.n == 0 || t.n > s.n) return 0;
    // A start below 1 or beyond the text means its end.
    size_t point = start >= 1 && size_t(start) < s.n ? size_t(start) : s.n;
    size_t last = s.n - t.n + 1;  // the last 1-based beginning that stays inside s
    // Steps down over the beginnings of t: for "bc" in "abcabc" from 3, point is 3 and last is 5,
    // so b = 3 fails and b = 2 matches. Being unsigned, b has to stop before it passes 0.
    for (size_t b = point < last ? point : last; b >= 1; --b)
        if (std::memcmp(s.p + b - 1, t.p, t.n) == 0) return int(b);
    return 0;
}

int match(const char* s, const char* pattern) { return strmatch(s ? s : "", pattern) ? -1 : 0; }

using ClassTest = bool (*)(int);

int firstByte(const CBString& s, ClassTest test) {
    // Emptiness is judged by length here, so a leading zero byte is tested, while the const char*
    // form takes it as the end of the text.
    return s.length() > 0 && test(static_cast<unsigned char>(s.data()[0])) ? -1 : 0;
}

int firstByte(const char* s, ClassTest test) {
    return s && *s && test(static_cast<signed char>(*s)) ? -1 : 0;
}

}  // namespace

int Sch(int start, const CBString& s, const CBString& t) { return sch(start, s, t); }
int Sch(int start, const CBString& s, const char* t) { return sch(start, s, t); }
int Sch(int start, const char* s, const CBString& t) { return sch(start, s, t); }
int Sch(int start, const char* s, const char* t) { return sch(start, s, t); }
int Rsch(int start, const CBString& s, const CBString& t) { return rsch(start, s, t); }
int Rsch(int start, const CBString& s, const char* t) { return rsch(start, s, t); }
int Rsch(int start, const char* s, const CBString& t) { return rsch(start, s, t); }
int Rsch(int start, const char* s, const char* t) { return rsch(start, s, t); }

int Match(const CBString& s, const CBString& pattern) { return match(s.c_str(), pattern.c_str()); }
int Match(const CBString& s, const char* pattern) { return match(s.c_str(), pattern); }
int Match(const char* s, const CBString& pattern) { return match(s, pattern.c_str()); }
int Match(const char* s, const char* pattern) { return match(s, pattern); }

#define OV_CLASS_TEST(Name, test)                                         \
    int Name(const CBString& s) { return firstByte(s, test); }            \
    int Name(const char* s) { return firstByte(s, test); }
OV_CLASS_TEST(Isalnum, t_isalnum)
OV_CLASS_TEST(Isalpha, t_isalpha)
OV_CLASS_TEST(Isdigit, t_isdigit)
OV_CLASS_TEST(Islower, t_islower)
OV_CLASS_TEST(Isprint, t_isprint)
OV_CLASS_TEST(Isspace, t_isspace)
OV_CLASS_TEST(Issymbol, t_issymbol)
OV_CLASS_TEST(Isupper, t_isupper)
#undef OV_CLASS_TEST

// ---- The system.

int LockedBy() { return Ovrin->iLockPid; }

namespace {

timespec rawClock() {
    timespec ts{};
    // This clock ignores changes to the system time; it suits measuring intervals and is no time
    // of day.
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return ts;
}

}  // namespace

b_real Msec() {
    timespec ts = rawClock();
    // The count restarts at 0 every 86400 seconds, so a difference taken across that point is
    // negative. 86401 s and 2500000 ns give 1 * 1000 + 2 = 1002.
    return real((long long)(ts.tv_sec % 86400) * 1000 + ts.tv_nsec / 1000000);
}

b_real Nsec() {
    timespec ts = rawClock();
    // The largest value has 14 digits, which both decimal64 and double hold exactly.
    return real((long long)(ts.tv_sec % 86400) * 1000000000 + ts.tv_nsec);
}

}  // namespace ovrin
