// The numeric and trigonometric functions in a running program. Each scenario (first argument)
// checks its tables against the values this build must give, writes "FAIL" and the case for
// every difference, and ends with "<scenario> done".
#include <time.h>

#include <climits>
#include <cmath>
#include <string>

#include "base/charset.h"
#include "base/scr.h"
#include "basic/numeric.h"
#include "basic/tests/kit/kit.h"

using namespace ovrin;
using kit::Arg;
using kit::Say;

namespace {

// The std::string copies the characters before the temporary that c_str points into is destroyed
// at the end of the return statement, so callers may keep the result.
std::string text(b_real v) { return b_RealToText(v).c_str(); }

// NaN is the one value that differs from itself, so this needs no library call that knows the type
// behind b_real.
bool isNaN(b_real v) { return v != v; }
// For a finite v the difference is 0 and equals itself. Infinity minus infinity and NaN minus NaN
// both give NaN, which equals nothing, so both come out as not finite.
bool finite(b_real v) { return v - v == v - v; }

// Also used for truth values, where -1 stands for true and 0 for false.
struct IntCase {
    const char* what;
    long got;
    long want;
};

// Compared with ==, so an expected NaN could not pass even against a NaN result, and 0 and -0
// count as equal. Results of those kinds are tested one by one in table().
struct RealCase {
    const char* what;
    b_real got;
    b_real want;
    // Whole expectations are written as ints.
    template <class W>
    RealCase(const char* w, b_real g, W x) : what(w), got(g), want(b_real(x)) {}
};

// Decimal results are compared as values and as texts, so that a result of another cohort
// (2.350 for 2.35) shows as well.
struct ExactCase {
    const char* what;
    b_real got;
    // The digits and exponent as b_RealToText writes them, so 1E+5 and 100000 are different
    // expectations.
    const char* want;
};

// |got - want| within tolerance, or relative to want when relative is set.
struct NearCase {
    const char* what;
    b_real got;
    double want;
    // The allowance is absolute. Where a relative bound is meant, the case scales it by hand, such
    // as 60E-12 for an expected 60.
    double tolerance;
};

// The array is taken by reference so that its length is deduced. The results were computed when
// the caller's table was initialised, so options in force at that point count, not those in force
// here. A difference is reported and the loop goes on.
template <size_t N>
void check(const IntCase (&cases)[N]) {
    for (const auto& c : cases)
        if (c.got != c.want) Say("FAIL %s: got %ld want %ld\r", c.what, c.got, c.want);
}

// The test is written as "not equal" through ! and ==, so a NaN result is reported as a
// difference. Both values are printed as text, in which a difference in the last digits can be
// seen.
template <size_t N>
void check(const RealCase (&cases)[N]) {
    for (const auto& c : cases)
        if (!(c.got == c.want)) Say("FAIL %s: got %s want %s\r", c.what, text(c.got).c_str(), text(c.want).c_str());
}

// The left side is a std::string, so this compares characters and not pointers.
template <size_t N>
void check(const ExactCase (&cases)[N]) {
    for (const auto& c : cases)
        if (text(c.got) != c.want) Say("FAIL %s: got %s want %s\r", c.what, text(c.got).c_str(), c.want);
}

template <size_t N>
void check(const NearCase (&cases)[N]) {
    for (const auto& c : cases) {
        // The comparison is made in double, also when b_real is a decimal type, because the
        // expected values come from the double functions of <cmath>.
        double got = static_cast<double>(c.got);
        // The negated <= catches NaN: the difference is then NaN, <= is false and the case is
        // reported. A plain > would let it pass. An infinite result gives an infinite difference
        // and is reported too.
        if (!(std::fabs(got - c.want) <= c.tolerance))
            Say("FAIL %s: got %.17g want %.17g\r", c.what, got, c.want);
    }
}

// Makes a b_real from an integer, so that divisions such as the two below are done in b_real
// arithmetic and not as integer divisions by zero, which are undefined.
b_real real(long long n) { return b_real(n); }

// Zero divided by zero gives a quiet NaN in both binary and decimal floating point.
const b_real kNaN = real(0) / real(0);
const b_real kInf = real(1) / real(0);

// The numbers in texts, the values, the logic and the searches.
void table() {
    // Rotations work on 16 bits with the step count taken modulo 16: 17 steps left turn 1 into 2,
    // and INT_MAX, which leaves 15, is one step right. Lrr(1, 1) sets the top bit, 0x8000, which
    // reads as -32768. Eqv is the complement of exclusive or: 5 and 3 differ in 6, whose
    // complement is -7. Imp(5, 3) is the complement of 5 or'ed with 3: -6 | 3 is -5. Bin of 17
    // digits is 65537 cut to 16 bits, so 1. Oct 12345 must give 1253, the value of its last four
    // digits 2345.
    const IntCase ints[] = {
        // The number grammar.
        {"Nbr 12", Nbr("12"), -1},
        {"Nbr ' -3 '", Nbr(" -3 "), -1},
        {"Nbr 1.", Nbr("1."), -1},
        {"Nbr 1.5E-3", Nbr("1.5E-3"), -1},
        {"Nbr 1E5", Nbr("1E5"), -1},
        {"Nbr 1e+5", Nbr(CBString("1e+5")), -1},
        {"Nbr empty", Nbr(""), 0},
        {"Nbr blanks", Nbr("   "), 0},
        {"Nbr .5", Nbr(".5"), 0},
        {"Nbr 1E", Nbr("1E"), 0},
        {"Nbr '1 2'", Nbr("1 2"), 0},
        {"Nbr +", Nbr("+"), 0},
        {"Nbr tab", Nbr("\t1"), 0},
        {"Nbr null", Nbr(static_cast<const char*>(nullptr)), 0},
        {"_Nbr 12", _Nbr(" 12 "), 1},
        {"_Nbr -12", _Nbr("-12"), 1},
        {"_Nbr 1.", _Nbr("1."), 2},
        {"_Nbr 1E5", _Nbr("1E5"), 2},
        {"_Nbr 1.5", _Nbr("1.5"), 2},
        // Binary, octal and hexadecimal texts.
        {"Bin 0000101", Bin("0000101"), 5},
        {"Bin 2", Bin("2"), 0},
        {"Bin 17 digits", Bin("10000000000000001"), 1},
        {"Bin 16 ones", Bin(CBString("1111111111111111")), 65535},
        {"Bin 0", Bin("0"), 0},
        {"Bin 101x1", Bin("101x1"), 5},
        {"Oct 777", Oct("777"), 511},
        {"Oct 12345", Oct("12345"), 1253},
        {"Oct 9", Oct("9"), 0},
        {"Oct 17a", Oct(CBString("17a")), 15},
        {"Oct empty", Oct(""), 0},
        // Rotations within 16 bits.
        {"Lrr -32768 1", Lrr(-32768, 1), 16384},
        {"Lrl -32768 1", Lrl(-32768, 1), 1},
        {"Lrl 0 steps", Lrl(0x1235, 0), 0x1235},
        {"Lrl 17 steps", Lrl(1, 17), 2},
        {"Lrl 4 steps", Lrl(0x1234, 4), 0x2341},
        {"Lrr 4 steps", Lrr(0x1234, 4), 0x4123},
        {"Lrr sign", Lrr(1, 1), -32768},
        {"Lrl -1", Lrl(0x1235, -1), Lrr(0x1235, 1)},
        {"Lrr -1", Lrr(0x1235, -1), Lrl(0x1235, 1)},
        {"Lrr INT_MIN", Lrr(0x1235, INT_MIN), 0x1235},
        {"Lrl INT_MAX", Lrl(0x1235, INT_MAX), Lrr(0x1235, 1)},
        // EQV and IMP on 16 bits.
        {"Eqv 5 3", Eqv(5, 3), -7},
        {"Eqv 0 0", Eqv(0, 0), -1},
        {"Eqv 16 bits", Eqv(0x10000, 0), -1},
        {"Imp 5 3", Imp(5, 3), -5},
        {"Imp -1 0", Imp(-1, 0), 0},
        // Absolute value, sign, maximum and minimum.
        {"Abs -5", Abs(-5), 5},
        {"Abs INT_MIN", Abs(INT_MIN), INT_MIN},
        {"Abs INT_MAX", Abs(INT_MAX), INT_MAX},
        {"Sgn -3", Sgn(-3), -1},
        {"Sgn 0", Sgn(0), 0},
        {"Sgn 7", Sgn(7), 1},
        {"Sgn -0.5", Sgn(B_REAL(-0.5)), -1},
        {"Sgn 0.0", Sgn(real(0)), 0},
        {"Sgn NaN", Sgn(kNaN), 0},
        {"Max 1 2", Max(1, 2), 2},
        {"Min 1 2", Min(1, 2), 1},
        // Searches.
        {"Sch 3 BC", Sch(3, "ABCABC", "BC"), 5},
        {"Sch 7 A", Sch(7, "ABCABC", "A"), 0},
        {"Sch 0 empty", Sch(0, "ABC", ""), 1},
        {"Sch 1 A", Sch(1, "ABCABC", "A"), 1},
        {"Sch -5 C", Sch(-5, "ABCABC", "C"), 3},
        {"Sch INT_MAX", Sch(INT_MAX, "ABC", "A"), 0},
        {"Sch INT_MIN", Sch(INT_MIN, CBString("ABC"), "C"), 3},
        {"Sch in empty", Sch(1, "", "A"), 0},
        {"Sch -5 in empty", Sch(-5, CBString(""), CBString("A")), 0},
        {"Sch 6 C", Sch(6, "ABCABC", CBString("C")), 6},
        {"Sch 6 CX", Sch(6, "ABCABC", "CX"), 0},
        {"Sch too long", Sch(1, "AB", "ABC"), 0},
        {"Sch empty at 3", Sch(3, CBString("ABC"), CBString()), 3},
        {"Sch past NUL", Sch(1, CBString("A\0B", 3), CBString("B")), 3},
        {"Rsch 4 BC", Rsch(4, "ABCABC", "BC"), 2},
        {"Rsch 0 BC", Rsch(0, "ABCABC", "BC"), 5},
        {"Rsch in empty", Rsch(0, "", "A"), 0},
        {"Rsch empty in empty", Rsch(1, CBString(), CBString()), 0},
        {"Rsch -5 C", Rsch(-5, "ABCABC", "C"), 6},
        {"Rsch INT_MAX A", Rsch(INT_MAX, CBString("ABCABC"), "A"), 4},
        {"Rsch INT_MIN A", Rsch(INT_MIN, "ABCABC", CBString("A")), 4},
        {"Rsch 1 A", Rsch(1, "ABCABC", "A"), 1},
        {"Rsch 1 B", Rsch(1, "ABCABC", "B"), 0},
        {"Rsch 6 end", Rsch(6, "ABCABC", "BC"), 5},
        {"Rsch too long", Rsch(2, "ABC", "ABCD"), 0},
        {"Rsch empty t", Rsch(2, "ABC", ""), 2},
        // Patterns.
        {"Match @@#", Match("AB1", "@@#"), -1},
        {"Match #", Match(CBString("A"), "#"), 0},
        {"Match *", Match("anything", CBString("*")), -1},
        {"Match ?", Match(CBString("x"), CBString("?")), -1},
        {"Match null", Match(static_cast<const char*>(nullptr), "?"), 0},
        // Classes of the first byte.
        {"Isdigit empty", Isdigit(""), 0},
        {"Isdigit empty string", Isdigit(CBString()), 0},
        {"Isdigit 5x", Isdigit("5x"), -1},
        {"Isdigit x5", Isdigit(CBString("x5")), 0},
        {"Isalpha a", Isalpha("a"), -1},
        {"Isalnum 7", Isalnum(CBString("7")), -1},
        {"Islower a", Islower("a"), -1},
        {"Isupper A", Isupper(CBString("A")), -1},
        {"Isupper a", Isupper("a"), 0},
        {"Isspace blank", Isspace(" x"), -1},
        {"Isprint A", Isprint("A"), -1},
        {"Isprint BEL", Isprint("\a"), 0},
        {"Issymbol $", Issymbol("$"), t_issymbol('$') ? -1 : 0},
    };
    // Positions in the searches count from 1, and 0 means not found. Sch with a start below 1 must
    // search from the first character, so Sch(-5, "ABCABC", "C") gives 3. Rsch takes the last
    // match that begins at or before the start: from 4, the BC at 5 is too late and the one at 2
    // is found. A start of 0, a negative one or one past the end must search from the end of the
    // text.
    check(ints);

    // Halves are expected to go towards plus infinity: 2.5 gives 3 but -2.5 gives -2. That is why
    // -2.345 differs between the builds. The decimal value is an exact half and goes up to -2.34,
    // while the double lies slightly below -2.345 and goes to -2.35. A negative digit count rounds
    // left of the point: 1250 with -2 becomes 1300 and 1249 becomes 1200.
    const RealCase reals[] = {
        {"Val 1E5", Val("1E5"), 100000},
        {"Val 1E+5", Val("1E+5"), 100000},
        {"Val ' 42 '", Val(" 42 "), 42},
        {"Val abc", Val("abc"), 0},
        {"Val -", Val("-"), 0},
        {"Val empty", Val(CBString()), 0},
        {"Val 1.5E-3", Val("1.5E-3"), B_REAL(0.0015)},
        {"Val -2.25", Val(CBString("-2.25")), B_REAL(-2.25)},
        {"Val 1.", Val("1."), 1},
        {"Val above 64 bits", Val("99999999999999999999"), real(LLONG_MAX)},
        {"Val below 64 bits", Val("-99999999999999999999"), real(LLONG_MIN)},
        {"Hex ff", Hex("ff"), 255},
        {"Hex 0x10", Hex(CBString("0x10")), 16},
        {"Hex zz", Hex("zz"), 0},
        {"Hex -ff", Hex("-ff"), -255},
        {"Hex ' 1F'", Hex(" 1Fg"), 31},
        // The double nearest 2.345 lies above it; the one nearest 1.005 below it.
        {"Round 2.345 2", Round(B_REAL(2.345), 2), B_REAL(2.35)},
        {"Round -2.345 2", Round(B_REAL(-2.345), 2), b_bDecimalBuild ? B_REAL(-2.34) : B_REAL(-2.35)},
        {"Round 1.005 2", Round(B_REAL(1.005), 2), b_bDecimalBuild ? B_REAL(1.01) : B_REAL(1.00)},
        {"Round -2.5 0", Round(B_REAL(-2.5), 0), -2},
        {"Round 2.5 0", Round(B_REAL(2.5), 0), 3},
        {"Round 1250 -2", Round(1250, -2), 1300},
        {"Round 1249 -2", Round(1249, -2), 1200},
        {"Round infinity", Round(kInf, 2), 0},
        {"Round -infinity", Round(-kInf, 2), 0},
#if defined(OVRIN_BASIC_BCD)
        {"Round no value", Round(9.999999999999E384DD, 2), 0},
#endif
        {"Mod -7 2", Mod(B_REAL(-7.), 2), -1},
        {"Mod 7 -2", Mod(7, B_REAL(-2.)), 1},
        {"Mod 7.5 2", Mod(B_REAL(7.5), B_REAL(2.)), B_REAL(1.5)},
        {"Ip -2.5", Ip(B_REAL(-2.5)), 2},
        {"Fp -2.5", Fp(B_REAL(-2.5)), B_REAL(0.5)},
        {"Ip 7", Ip(7), 7},
        {"Fp 7", Fp(7), 0},
        {"Gcd 12 18", Gcd(12, 18), 6},
        {"Gcd 12 18 decimal", Gcd(B_REAL(12.), B_REAL(18.)), 6},
        {"Gcd 0 0", Gcd(0, 0), 0},
        {"Gcd 0 0 decimal", Gcd(real(0), real(0)), 0},
        {"Gcd INT_MIN -1", Gcd(INT_MIN, -1), -1},
        {"Gcd 0 -5", Gcd(0, -5), -5},
        {"Gcd 4 -6", Gcd(4, -6), -2},
        {"Gcd -4 6 decimal", Gcd(B_REAL(-4.), B_REAL(6.)), 2},
        {"Gcd 0 -5 decimal", Gcd(real(0), B_REAL(-5.)), 5},
        {"Gcd 1.5 2.5 decimal", Gcd(B_REAL(1.5), B_REAL(2.5)), B_REAL(0.5)},
        {"Abs -2.5", Abs(B_REAL(-2.5)), B_REAL(2.5)},
        {"Abs 3", Abs(B_REAL(3.)), 3},
        {"Max 2.5 1", Max(B_REAL(2.5), 1), B_REAL(2.5)},
        {"Max 1 2.5", Max(1, B_REAL(2.5)), B_REAL(2.5)},
        {"Min 1 0.5", Min(1, B_REAL(0.5)), B_REAL(0.5)},
        {"Min 0.5 1", Min(B_REAL(0.5), 1), B_REAL(0.5)},
        {"Min -1 -2", Min(B_REAL(-1.), B_REAL(-2.)), -2},
    };
    // The int and decimal forms of Gcd differ in sign. With truncating remainders 4 and -6 lead to
    // 4, -2, 0, so the int result is -2, while the decimal form must give the magnitude, as in 2
    // for -4 and 6. Fractions work as well: 2.5 leaves 1 against 1.5, then 0.5, then 0. Mod keeps
    // the sign of the dividend, and Ip and Fp drop the sign. The 64-bit limits for Val go through
    // real(), so both sides carry the same rounding.
    check(reals);

#if defined(OVRIN_BASIC_BCD)
    // The decimal results as the decimal arithmetic leaves them, digits and exponent.
    const ExactCase exact[] = {
        {"Val 1E5 text", Val("1E5"), "1E+5"},
        {"Val 1.50", Val("1.50"), "1.50"},
        {"Round 2.345 2 text", Round(B_REAL(2.345), 2), "2.35"},
        {"Hex ff text", Hex("ff"), "255"},
    };
    // 1E+5 equals the 100000 of the table above and passes there; its text alone shows that the
    // exponent was kept.
    check(exact);
#endif

    // The bad inputs that give NaN stay NaN and raise nothing.
    if (!isNaN(Round(kNaN, 2))) Say("FAIL Round NaN\r");
    // These stand outside the tables because == against an expected NaN is false even when the
    // result is right.
    if (!isNaN(Gcd(kInf, B_REAL(5.)))) Say("FAIL Gcd infinity\r");
    if (!isNaN(Gcd(B_REAL(5.), kNaN))) Say("FAIL Gcd NaN\r");

    // The maximum of two equal values is the second one: 0 and -0 tell them apart.
    b_real zero = 0, negZero = -zero;
    // 0 and -0 compare equal, so the sign bit has to be read. Converting to double keeps the sign
    // of a zero. The second argument is -0, so the bit must be set.
    if (std::signbit(static_cast<double>(Max(zero, negZero))) != true) Say("FAIL Max equal\r");
    // The arguments are swapped against the call of Max: the second one is now plus zero, so the
    // bit must be clear.
    if (std::signbit(static_cast<double>(Min(negZero, zero))) != false) Say("FAIL Min equal\r");

    // NOT, bitwise and logical, on ints and decimals.
    b_bLogical = false;
    // The initialisers call Not at once, so b_bLogical must be set before the table and not just
    // before the check. The complement of n is -n - 1: 5 gives -6. 2.9 must give -3, which shows
    // that it is cut to 2, since rounding to 3 would give -4. 40000 and NaN do not fit 16 bits,
    // and their expected 32767 is the complement of -32768.
    const IntCase bitwise[] = {
        {"Not 0", Not(0), -1},
        {"Not 1", Not(1), -2},
        {"Not 5", Not(5), -6},
        {"Not 2.9", Not(B_REAL(2.9)), -3},
        {"Not 40000", Not(B_REAL(40000.)), 32767},
        {"Not NaN", Not(kNaN), 32767},
    };
    check(bitwise);
    // The same function must now answer true or false: Not(5) turns from -6 into 0. The flag is
    // global, so it is set ahead of the second table and cleared again after its check.
    b_bLogical = true;
    // 0.5 must count as zero and give -1, so the fraction is cut before the value is judged.
    const IntCase logical[] = {
        {"logical Not 0", Not(0), -1},
        {"logical Not 5", Not(5), 0},
        {"logical Not 0.5", Not(B_REAL(0.5)), -1},
        {"logical Not -1", Not(B_REAL(-1.)), 0},
    };
    check(logical);
    b_bLogical = false;

    // The field is set directly, without any lock being taken, so this checks just that LockedBy
    // reports it.
    Ovrin->iLockPid = 7;
    if (LockedBy() != 7) Say("FAIL LockedBy\r");
}

// OPTION COMMA: the program's decimal character is ','; a '.' then ends the number.
void comma() {
    // The option outlives the statement and governs the calls in both tables below, so they have
    // to be initialised between this and OptionNocomma.
    OptionComma();
    const IntCase ints[] = {
        {"Nbr 1,5", Nbr("1,5"), -1},
        {"Nbr 1.5", Nbr("1.5"), 0},
        {"Nbr 1,", Nbr("1,"), -1},
        {"_Nbr 2,5E3", _Nbr("2,5E3"), 2},
    };
    check(ints);
    // Nbr accepts "1,5" as a number, yet Val is expected to give 1: the digits before the comma
    // count and the rest, an exponent included, is left out, so 2,5E3 gives 2. "1.5" is no number
    // in this mode and gives 0. Without a decimal character the exponent works as usual, and 1E3
    // gives 1000.
    const RealCase reals[] = {
        {"Val 1,5", Val("1,5"), 1},
        {"Val 1.5", Val(CBString("1.5")), 0},
        {"Val 2,5E3", Val("2,5E3"), 2},
        {"Val 12", Val("12"), 12},
        {"Val 1E3", Val("1E3"), 1000},
    };
    check(reals);
    OptionNocomma();
    // Both directions are tried, since the comma must be refused again and the point must be read
    // again.
    if (Nbr("1,5") != 0 || Val("1.5") != B_REAL(1.5)) Say("FAIL after NOCOMMA\r");
    // A decimal character of NUL is no character: the end of the text is not taken for it.
    Ovrin->cDecimal = '\0';
    // _Nbr gives 1 for a whole number and 2 for one with a decimal character, such as "1.". If the
    // terminating NUL were taken for the decimal character, "1" would give 2.
    if (_Nbr("1") != 1) Say("FAIL NUL decimal character\r");
    Ovrin->cDecimal = '.';
}

// The byte 0xFF: the char const* forms pass it as -1, end of file, which no test accepts; the
// string forms as 255, which no test of either set accepts either. Other upper-half bytes arrive
// as the same byte either way: 0xF2 is a capital letter of the Ovrin set.
void classes() {
    CBString ff("\xFF"), capital("\xF2");
    // The string rows for 0xFF take their expectation from the t_ function itself, with any
    // nonzero answer turned into -1. They check that the byte arrives there as 255 and not what
    // the character set holds.
    const IntCase ints[] = {
        {"Isdigit 0xFF", Isdigit("\xFF"), 0},
        {"Isalpha 0xFF", Isalpha("\xFF"), 0},
        {"Isprint 0xFF", Isprint("\xFF"), 0},
        {"Isdigit 0xFF string", Isdigit(ff), t_isdigit(255) ? -1 : 0},
        {"Isprint 0xFF string", Isprint(ff), t_isprint(255) ? -1 : 0},
        {"Isalpha 0xFF string", Isalpha(ff), t_isalpha(255) ? -1 : 0},
        {"t_isprint -1", t_isprint(-1), 0},
        {"Isupper 0xF2", Isupper("\xF2"), -1},
        {"Isupper 0xF2 string", Isupper(capital), -1},
        {"Isalpha 0xF2", Isalpha("\xF2"), -1},
        {"Islower 0xF2", Islower("\xF2"), 0},
    };
    check(ints);
}

// Msec and Nsec between two readings of the raw monotonic clock, by the same rule.
void clocks() {
    // A round in which the day cycle turns over is skipped, so several rounds are made to have
    // others that are compared.
    for (int round = 0; round < 3; ++round) {
        timespec a{}, b{};
        // The readings before and after enclose the calls, so the values from Msec and Nsec must
        // lie between them, whatever time passes in between.
        clock_gettime(CLOCK_MONOTONIC_RAW, &a);
        b_real ms = Msec(), ns = Nsec();
        clock_gettime(CLOCK_MONOTONIC_RAW, &b);
        // Both functions start again at 0 after 86400 seconds. If a falls on second 86399 and b on
        // second 0, the lower bound would be above the upper one.
        if (a.tv_sec % 86400 > b.tv_sec % 86400) continue;  // the cycle turned over
        // Whole milliseconds within the cycle: 90061 s and 2500000 ns give 3661 * 1000 + 2 =
        // 3661002. Both bounds are cut downwards, as a whole-millisecond reading is, so equality
        // at either end is allowed.
        long long msA = (a.tv_sec % 86400) * 1000LL + a.tv_nsec / 1000000;
        long long msB = (b.tv_sec % 86400) * 1000LL + b.tv_nsec / 1000000;
        long long nsA = (a.tv_sec % 86400) * 1000000000LL + a.tv_nsec;
        long long nsB = (b.tv_sec % 86400) * 1000000000LL + b.tv_nsec;
        // Negated so that a NaN reading, for which both comparisons are false, is reported.
        if (!(ms >= real(msA) && ms <= real(msB)))
            Say("FAIL Msec %s not in %lld..%lld\r", text(ms).c_str(), msA, msB);
        // The decimal keeps 16 digits: nanoseconds of up to 86400 seconds fit.
        if (!(ns >= real(nsA) && ns <= real(nsB)))
            Say("FAIL Nsec %s not in %lld..%lld\r", text(ns).c_str(), nsA, nsB);
        // Rounding to 0 places leaves a whole number unchanged, so a difference means that Msec
        // returned a fraction.
        if (!(ms == Round(ms, 0))) Say("FAIL Msec not whole\r");
    }
}

// The angle mode is shared state, and it acts when a table is initialised, not when it is checked.
// Degree cases therefore come first, then OptionRadian, then the radian cases, and the mode is
// still radian for the checks at the end.
void trig() {
    const double pi = 3.14159265358979323846;
    OptionDegree();
    // Results that are angles get an allowance scaled to their size, such as 45E-12 for 45. Sec
    // and Csc get ten times that of Cos and Sin: near 0.5 an error in the divisor comes out four
    // times as large in its reciprocal.
    const NearCase degrees[] = {
        {"Sin 30", Sin(30), 0.5, 1E-12},
        {"Cos 60", Cos(60), 0.5, 1E-12},
        {"Tan 45", Tan(45), 1, 1E-12},
        {"Cot 45", Cot(45), 1, 1E-12},
        {"Sec 60", Sec(60), 2, 1E-11},
        {"Csc 30", Csc(30), 2, 1E-11},
        {"Acos 0.5", Acos(B_REAL(0.5)), 60, 60E-12},
        {"Asin 0.5", Asin(B_REAL(0.5)), 30, 30E-12},
        {"Atan 1", Atan(1), 45, 45E-12},
        {"Acot 1", Acot(1), 45, 45E-12},
        {"Angle 1 0", Angle(1, 0), 90, 90E-12},
        {"Angle 1 1", Angle(1, 1), 45, 45E-12},
        {"Asec 2", Asec(2), 60, 60E-12},
        {"Acsc 2", Acsc(2), 30, 30E-12},
        {"Asec -2", Asec(-2), 120, 120E-12},
        {"Deg Rad", Deg(Rad(B_REAL(123.456))), 123.456, 1E-12},
    };
    check(degrees);
    // Taken while degree mode is still on; after OptionRadian the same calls would use 90 as
    // radians.
    b_real sinh90 = Sinh(90), cosh90 = Cosh(90), asinh90 = Asinh(90);
    OptionRadian();
    // Compared for equality without any allowance, so degree mode must do the very conversion that
    // Rad does. In all three it applies to the argument, also for Asinh, whose result is not
    // converted.
    const RealCase same[] = {
        {"Sinh 90 degrees", sinh90, Sinh(Rad(90))},
        {"Cosh 90 degrees", cosh90, Cosh(Rad(90))},
        {"Asinh 90 degrees", asinh90, Asinh(Rad(90))},
    };
    check(same);
    // The allowance of 1E-15 for Rad(180) and Acot(0) demands pi cut to 12 decimals,
    // 3.141592653589. With a fuller pi, Rad(180) would be off by about 8E-13 and fail. Deg of that
    // same constant must give 180 within 1E-12, where a fuller pi would miss by about 4.5E-11.
    // Sin(30) stands in both tables, as 0.5 in degrees and about -0.988 here, which shows that the
    // mode changed.
    const NearCase radians[] = {
        {"Sin 30 rad", Sin(30), std::sin(30.0), 1E-12},
        {"Acos 0.5 rad", Acos(B_REAL(0.5)), pi / 3, 1E-12},
        {"Angle 1 1 rad", Angle(1, 1), pi / 4, 1E-12},
        {"Asec 2 rad", Asec(2), pi / 3, 1E-12},
        {"Acsc 2 rad", Acsc(2), pi / 6, 1E-12},
        {"Acot 0 rad", Acot(0), 1.570796326794, 1E-15},
        {"Acosh 1", Acosh(1), 0, 1E-15},
        {"Acosh 2", Acosh(2), 1.316957896924, 1E-12},
        {"Sinh 1", Sinh(1), std::sinh(1.0), 1E-13},
        {"Cosh 1", Cosh(1), std::cosh(1.0), 1E-13},
        {"Tanh 1", Tanh(1), std::tanh(1.0), 1E-13},
        {"Coth 1", Coth(1), 1 / std::tanh(1.0), 1E-13},
        {"Sech 1", Sech(1), 1 / std::cosh(1.0), 1E-13},
        {"Csch 1", Csch(1), 1 / std::sinh(1.0), 1E-13},
        {"Asinh 1", Asinh(1), std::asinh(1.0), 1E-13},
        {"Atanh 0.5", Atanh(B_REAL(0.5)), std::atanh(0.5), 1E-13},
        {"Acoth 2", Acoth(2), std::atanh(0.5), 1E-13},
        {"Asech 0.5", Asech(B_REAL(0.5)), std::acosh(2.0), 1E-13},
        {"Acsch 1", Acsch(1), std::asinh(1.0), 1E-13},
        {"Acsch -1", Acsch(-1), -std::asinh(1.0), 1E-13},
        {"Deg pi", Deg(B_REAL(3.141592653589)), 180, 1E-12},
        {"Rad 180", Rad(180), 3.141592653589, 1E-15},
    };
    check(radians);
    // Csc divides in binary: it equals the double quotient, which 1/Sin matches only to double
    // precision.
    b_real csc = Csc(1), inverse = B_REAL(1.) / Sin(1);
    // The quotient is formed in double and then converted, and the result must match exactly.
    // Dividing in b_real first could differ in the last digits when b_real is decimal.
    if (!(csc == b_real(1.0 / static_cast<double>(Sin(1))))) Say("FAIL Csc is the double quotient\r");
    if (!(std::fabs(static_cast<double>(csc - inverse)) <= 1E-15)) Say("FAIL Csc near 1/Sin\r");
    // Outside the domain: NaN or an infinity, no error.
    const RealCase bad[] = {{"Acos 2", Acos(2), 0}, {"Atanh 1", Atanh(1), 0}, {"Cot 0", Cot(0), 0}};
    // The 0 in these cases is a filler that is not compared. A result passes when it is NaN or
    // infinite, and any finite one is reported.
    for (const auto& c : bad)
        if (finite(c.got)) Say("FAIL %s gave %s\r", c.what, text(c.got).c_str());
}

void vMAIN() {
    std::string what = Arg(1);
    STEP(10, nullptr, 1);
    if (what == "TABLE") table();
    else if (what == "COMMA") comma();
    else if (what == "CLASSES") classes();
    else if (what == "CLOCK") clocks();
    else if (what == "TRIG") trig();
    else return;
    // The line appears after failures too, so it shows that the scenario ran to its end and not
    // that it passed. An unknown scenario returns before it and prints no such line.
    Say("%s done\r", what.c_str());
}

}  // namespace

KIT_MAIN(.source = "numeric.b", .mainProc = vMAIN)
