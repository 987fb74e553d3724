// The BASIC number of this build. The run time is built twice from one source: the decimal build
// (OVRIN_BASIC_BCD) computes with IEEE 754 decimal64, the other with double. Everything that
// depends on the choice goes through the names below, so no other source needs an #if.
//
// Text conversions here never look at the locale: OPTION COMMA switches LC_NUMERIC to a locale
// whose decimal point is ',', and a number read back from a file or written to one must not
// change with it.
#pragma once

#include <concepts>
#include <cstdint>
#include <type_traits>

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

// ---- Conversions and truth values of BASIC numbers.
//
// A result outside the target type never wraps: it becomes the type's overflow value (-32768, or
// the most negative int32), so a program sees the overflow instead of a plausible wrong number.
// The range test looks at the value before truncation: 32767.5 is already out of range.
int16_t b_I(int n);
int16_t b_I(long n);
int16_t b_I(decimal64 x);
int16_t b_I(double x);
int32_t b_L(long n);
int32_t b_L(decimal64 x);
int32_t b_L(double x);
// BASIC truth: -1 for true, 0 for false.
int b_T(int n);
int b_T(decimal64 x);
int b_T(double x);

class CInt16;
class CInt32;
class CDfp;

// Integer operands other than the classes: the literals and ints of translated code.
template <class T>
concept BInt = std::integral<T> && !std::same_as<T, bool>;

// BASIC integer (the % variables).
class CInt16 {
public:
    int16_t v = 0;

    CInt16() = default;
    template <BInt T>
    CInt16(T n) : v(b_I(long(n))) {}
    CInt16(CInt32 n);
    CInt16(CDfp x);
    CInt16(b_real x) : v(b_I(x)) {}

    explicit operator bool() const { return v != 0; }
    // NOT on an integer: the bitwise complement (the logical form is the program's choice).
    CInt16 operator!() const { return CInt16(~int(v)); }
    CInt16 operator~() const { return CInt16(~int(v)); }
    CInt16 operator-() const { return CInt16(-long(v)); }
    CInt16 operator+() const { return *this; }

    template <class T> CInt16& operator+=(T b);
    template <class T> CInt16& operator-=(T b);
    template <class T> CInt16& operator*=(T b);
    template <class T> CInt16& operator/=(T b);
    template <class T> CInt16& operator&=(T b);
    template <class T> CInt16& operator|=(T b);
    template <class T> CInt16& operator^=(T b);
};

// Long integer (the & variables).
class CInt32 {
public:
    int32_t v = 0;

    CInt32() = default;
    CInt32(int n) : v(n) {}
    template <BInt T>
    CInt32(T n) : v(b_L(long(n))) {}
    CInt32(CInt16 n) : v(n.v) {}
    CInt32(CDfp x);
    CInt32(b_real x) : v(b_L(x)) {}

    explicit operator bool() const { return v != 0; }
    CInt32 operator!() const { return CInt32(~v); }
    CInt32 operator~() const { return CInt32(~v); }
    CInt32 operator-() const { return CInt32(-long(v)); }
    CInt32 operator+() const { return *this; }

    template <class T> CInt32& operator+=(T b);
    template <class T> CInt32& operator-=(T b);
    template <class T> CInt32& operator*=(T b);
    template <class T> CInt32& operator/=(T b);
    template <class T> CInt32& operator&=(T b);
    template <class T> CInt32& operator|=(T b);
    template <class T> CInt32& operator^=(T b);
};

// Real: decimal64 in the decimal build, double in the other.
class CDfp {
public:
    b_real v = 0;

    CDfp() = default;
    CDfp(b_real x) : v(x) {}
    template <BInt T>
    CDfp(T n) : v(b_real(static_cast<long long>(n))) {}
    CDfp(CInt16 n) : v(b_real(n.v)) {}
    CDfp(CInt32 n) : v(b_real(n.v)) {}

    explicit operator bool() const { return v != 0; }
    CDfp operator-() const { return CDfp(-v); }
    CDfp operator+() const { return *this; }

    template <class T> CDfp& operator+=(T b);
    template <class T> CDfp& operator-=(T b);
    template <class T> CDfp& operator*=(T b);
    template <class T> CDfp& operator/=(T b);
};

static_assert(std::is_trivially_copyable_v<CInt16> && sizeof(CInt16) == 2);
static_assert(std::is_trivially_copyable_v<CInt32> && sizeof(CInt32) == 4);
static_assert(std::is_trivially_copyable_v<CDfp> && sizeof(CDfp) == 8);

inline int b_T(CInt16 n) { return b_T(int(n.v)); }
inline int b_T(CInt32 n) { return b_T(int(n.v)); }
inline int b_T(CDfp x) { return b_T(x.v); }

// The operand rules: an expression takes the wider of its operands (int < CInt16 < CInt32 <
// CDfp, a plain real counting as CDfp); at least one operand is a class.
namespace bnum {

template <class T> struct Rank { static constexpr int value = -1; };
template <BInt T> struct Rank<T> { static constexpr int value = 0; };
template <> struct Rank<CInt16> { static constexpr int value = 1; };
template <> struct Rank<CInt32> { static constexpr int value = 2; };
template <> struct Rank<CDfp> { static constexpr int value = 3; };
template <> struct Rank<b_real> { static constexpr int value = 3; };

template <class A, class B>
concept Pair = Rank<A>::value >= 0 && Rank<B>::value >= 0 &&
               (Rank<A>::value >= 1 || Rank<B>::value >= 1) &&
               !(std::same_as<A, b_real> && Rank<B>::value == 0) &&
               !(std::same_as<B, b_real> && Rank<A>::value == 0);

template <class A, class B>
concept IntPair = Pair<A, B> && Rank<A>::value < 3 && Rank<B>::value < 3;

template <int R> struct Wider;
template <> struct Wider<1> { using type = CInt16; };
template <> struct Wider<2> { using type = CInt32; };
template <> struct Wider<3> { using type = CDfp; };
template <class A, class B>
using Result = typename Wider<(Rank<A>::value > Rank<B>::value ? Rank<A>::value : Rank<B>::value)>::type;

inline long Int(CInt16 a) { return a.v; }
inline long Int(CInt32 a) { return a.v; }
template <BInt T> inline long Int(T a) { return long(a); }

inline b_real Real(CInt16 a) { return b_real(a.v); }
inline b_real Real(CInt32 a) { return b_real(a.v); }
inline b_real Real(CDfp a) { return a.v; }
inline b_real Real(b_real a) { return a; }
template <BInt T> inline b_real Real(T a) { return b_real(static_cast<long long>(a)); }

// Integer results are computed in 64 bits, where no sum or product of two 32-bit values
// overflows, and narrowed to the result type.
inline CInt16 Narrow(CInt16*, long n) { CInt16 r; r.v = b_I(n); return r; }
inline CInt32 Narrow(CInt32*, long n) { CInt32 r; r.v = b_L(n); return r; }

// An integer division by zero faults in the processor; the run time turns the signal into
// BASIC error 50 inside the statement, so the quotient is left to the hardware.
__attribute__((no_sanitize("integer-divide-by-zero"))) inline long Quotient(long a, long b) { return a / b; }
__attribute__((no_sanitize("integer-divide-by-zero"))) inline long Remainder(long a, long b) { return a % b; }

}  // namespace bnum

#define OV_BNUM_ARITH(op)                                                          \
    template <class A, class B>                                                    \
        requires bnum::Pair<A, B>                                                  \
    inline bnum::Result<A, B> operator op(A a, B b) {                              \
        using R = bnum::Result<A, B>;                                              \
        if constexpr (std::is_same_v<R, CDfp>) return CDfp(bnum::Real(a) op bnum::Real(b)); \
        else return bnum::Narrow(static_cast<R*>(nullptr), bnum::Int(a) op bnum::Int(b)); \
    }
OV_BNUM_ARITH(+)
OV_BNUM_ARITH(-)
OV_BNUM_ARITH(*)
#undef OV_BNUM_ARITH

template <class A, class B>
    requires bnum::Pair<A, B>
inline bnum::Result<A, B> operator/(A a, B b) {
    using R = bnum::Result<A, B>;
    if constexpr (std::is_same_v<R, CDfp>) return CDfp(bnum::Real(a) / bnum::Real(b));
    else return bnum::Narrow(static_cast<R*>(nullptr), bnum::Quotient(bnum::Int(a), bnum::Int(b)));
}

template <class A, class B>
    requires bnum::IntPair<A, B>
inline bnum::Result<A, B> operator%(A a, B b) {
    using R = bnum::Result<A, B>;
    return bnum::Narrow(static_cast<R*>(nullptr), bnum::Remainder(bnum::Int(a), bnum::Int(b)));
}

#define OV_BNUM_BITS(op)                                                           \
    template <class A, class B>                                                    \
        requires bnum::IntPair<A, B>                                               \
    inline bnum::Result<A, B> operator op(A a, B b) {                              \
        using R = bnum::Result<A, B>;                                              \
        return bnum::Narrow(static_cast<R*>(nullptr), bnum::Int(a) op bnum::Int(b)); \
    }
OV_BNUM_BITS(&)
OV_BNUM_BITS(|)
OV_BNUM_BITS(^)
#undef OV_BNUM_BITS

// Comparisons give BASIC truth; an integer against a real is compared as a real.
#define OV_BNUM_COMPARE(op)                                                        \
    template <class A, class B>                                                    \
        requires bnum::Pair<A, B>                                                  \
    inline int operator op(A a, B b) {                                             \
        using R = bnum::Result<A, B>;                                              \
        if constexpr (std::is_same_v<R, CDfp>) return b_T(int(bnum::Real(a) op bnum::Real(b))); \
        else return b_T(int(bnum::Int(a) op bnum::Int(b)));                        \
    }
OV_BNUM_COMPARE(==)
OV_BNUM_COMPARE(!=)
OV_BNUM_COMPARE(<)
OV_BNUM_COMPARE(<=)
OV_BNUM_COMPARE(>)
OV_BNUM_COMPARE(>=)
#undef OV_BNUM_COMPARE

#define OV_BNUM_COMPOUND(cls, op)                       \
    template <class T>                                  \
    inline cls& cls::operator op##=(T b) {              \
        *this = cls(*this op b);                        \
        return *this;                                   \
    }
OV_BNUM_COMPOUND(CInt16, +)
OV_BNUM_COMPOUND(CInt16, -)
OV_BNUM_COMPOUND(CInt16, *)
OV_BNUM_COMPOUND(CInt16, /)
OV_BNUM_COMPOUND(CInt16, &)
OV_BNUM_COMPOUND(CInt16, |)
OV_BNUM_COMPOUND(CInt16, ^)
OV_BNUM_COMPOUND(CInt32, +)
OV_BNUM_COMPOUND(CInt32, -)
OV_BNUM_COMPOUND(CInt32, *)
OV_BNUM_COMPOUND(CInt32, /)
OV_BNUM_COMPOUND(CInt32, &)
OV_BNUM_COMPOUND(CInt32, |)
OV_BNUM_COMPOUND(CInt32, ^)
OV_BNUM_COMPOUND(CDfp, +)
OV_BNUM_COMPOUND(CDfp, -)
OV_BNUM_COMPOUND(CDfp, *)
OV_BNUM_COMPOUND(CDfp, /)
#undef OV_BNUM_COMPOUND

// FOR/NEXT: called at NEXT before the step is added; true ends the loop before the index would
// leave the range of its type. direction is 1 counting up, -1 counting down; any other value
// leaves the end to the loop's own test against its limit.
bool __exit_for_next__(CInt16 step, CInt16 index, CInt32 direction);
bool __exit_for_next__(CInt32 step, CInt32 index, CInt32 direction);
bool __exit_for_next__(CDfp step, CDfp index, CInt32 direction);

}  // namespace ovrin
