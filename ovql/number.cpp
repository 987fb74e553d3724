#include "ovql/number.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>
#include <system_error>

#ifndef OVQL_IEEE
// The decimal conversions of printf (%Da, %DG, %Df) come from libdfp's printf hooks. Calling
// the registration here also keeps the library among the ones the program loads.
extern "C" int register_printf_dfp(void);

namespace {
[[maybe_unused]] const bool gFormatsRegistered = (register_printf_dfp(), true);
}  // namespace
#endif

namespace ovql {

namespace {

// Length of the number at the start of p as strtod reads it, 0 when none.
size_t NumberLength(char const* p) {
    size_t i = 0;
    if (p[i] == '+' || p[i] == '-') ++i;
    size_t digits = 0;
    while (p[i] >= '0' && p[i] <= '9') ++i, ++digits;
    if (p[i] == '.') {
        ++i;
        while (p[i] >= '0' && p[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return 0;
    if (p[i] == 'e' || p[i] == 'E') {
        size_t j = i + 1;
        if (p[j] == '+' || p[j] == '-') ++j;
        if (p[j] >= '0' && p[j] <= '9') {
            while (p[j] >= '0' && p[j] <= '9') ++j;
            i = j;
        }
    }
    return i;
}

}  // namespace

ovql_number ReadNumber(char const* text, char const** end) {
    if (end) *end = text;
    if (!text) return 0;
    char const* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    size_t n = NumberLength(p);
    if (n == 0) return 0;
    if (end) *end = p + n;
    // from_chars and the decimal reader take no leading '+'.
    char const* from = *p == '+' ? p + 1 : p;
    size_t len = size_t(p + n - from);
#ifdef OVQL_IEEE
    double v = 0;
    if (std::from_chars(from, from + len, v).ec == std::errc::result_out_of_range) {
        // from_chars leaves v alone there; strtod's answer is the infinity of the sign, or 0
        // below the smallest double. Read in the C locale, whatever the program's is.
        static locale_t const c = newlocale(LC_ALL_MASK, "C", locale_t(0));
        v = strtod_l(std::string(from, len).c_str(), nullptr, c);
    }
    return v;
#else
    std::string digits(from, len);
    decimal64 d = 0;
    // Beyond the type's range strtod's answer is the infinity of the sign.
    if (!ovrin::DfpFromText(digits.c_str(), d)) d = *p == '-' ? -__builtin_infd64() : __builtin_infd64();
    return d;
#endif
}

int64_t ReadInteger(char const* text) {
    if (!text) return 0;
    // The usual text, blanks and up to 18 digits, is read here; strtoll reads the rest (other
    // blanks of the locale, values that may overflow) as before.
    char const* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    int64_t v = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
        if (digits == 18) return std::strtoll(text, nullptr, 10);
        v = v * 10 + (*p - '0');
    }
    if (digits == 0) return std::strtoll(text, nullptr, 10);
    return negative ? -v : v;
}

NumberFormat ReadFormat(char const* format) {
    NumberFormat r;
    r.text = format;
#ifndef OVQL_IEEE
    char const* f = format;
    if (!f || *f++ != '%') return r;
    bool zero = *f == '0';
    if (zero) ++f;
    if (*f == '-' || *f == '+' || *f == ' ' || *f == '#' || *f == '\'') return r;
    unsigned width = 0, precision = 6;
    for (; *f >= '0' && *f <= '9'; ++f)
        if ((width = width * 10 + unsigned(*f - '0')) > 4096) return r;
    if (*f == '.') {
        precision = 0;
        for (++f; *f >= '0' && *f <= '9'; ++f)
            if ((precision = precision * 10 + unsigned(*f - '0')) > 64) return r;
    }
    if (f[0] != 'D' || (f[1] != 'f' && f[1] != 'G') || f[2] != '\0') return r;
    r.own = true;
    r.zero = zero;
    r.fixed = f[1] == 'f';
    r.width = width;
    r.precision = precision;
#endif
    return r;
}

#ifndef OVQL_IEEE
namespace {

int PlainDecimal(char* out, size_t size, NumberFormat const& f, decimal64 value);

// The text of a value longer than the buffer, cut as printf cuts it.
[[gnu::noinline]] int PlainDecimalCut(char* out, size_t size, NumberFormat const& f, decimal64 value) {
    char text[160 + 4096 + 2];
    int n = PlainDecimal(text, sizeof text, f, value);
    if (n >= 0 && size > 0) {
        std::memcpy(out, text, size - 1);
        out[size - 1] = '\0';
    }
    return n;
}

// "%[0][W][.P]Df" and "%[0][W][.P]DG" of a value that needs no rounding at that precision (its
// digits end at or above P decimals, or it has at most P significant digits and shows without
// an exponent): its text is then its own digits, written here without printf's conversion,
// which libdfp makes cost thousands of instructions a number. -1 for anything else (values to
// round, exponent forms, negative zeros, infinities and not-a-number): printf writes those.
int PlainDecimal(char* out, size_t size, NumberFormat const& f, decimal64 value) {
    bool negative;
    uint64_t coefficient;
    int exponent;
    if (!ovrin::DfpParts(value, negative, coefficient, exponent)) return -1;
    unsigned const precision = f.precision;
    // decimals: how many digits follow the point.
    int decimals;
    if (coefficient == 0) {
        // libdfp writes "0." for a zero with decimals of its own at precision 0, and pads a
        // zero's %G short of its width: printf keeps those forms.
        if (negative || !f.fixed || (precision == 0 && exponent < 0)) return -1;
        exponent = 0;
        decimals = int(precision);
    } else if (f.fixed) {
        // Digits below the precision must be zeros, dropped here; any other would round.
        decimals = int(precision);
        if (exponent < -decimals) {
            int drop = -decimals - exponent;
            if (drop > 19) return -1;
            uint64_t scale = kPowersOfTen[drop];
            if (coefficient % scale != 0) return -1;
            coefficient /= scale;
            exponent = -decimals;
        }
    } else {
        // %G: the significant digits without the trailing zeros it drops, shown without an
        // exponent only from 1E-4 to below 1E+precision.
        while (coefficient % 10 == 0) coefficient /= 10, ++exponent;
        int digits = DigitCount(coefficient);
        int significant = precision == 0 ? 1 : int(precision);
        int magnitude = digits - 1 + exponent;
        if (digits > significant || magnitude < -4 || magnitude >= significant) return -1;
        decimals = exponent < 0 ? -exponent : 0;
    }
    if (exponent + decimals > 64) return -1;

    // The whole part is its digits and then zeros; the decimals are the coefficient's digits
    // below the point, then zeros up to the precision.
    uint64_t whole = coefficient, below = 0;
    int zeros = 0, fraction = 0;
    if (exponent >= 0) {
        zeros = exponent;
    } else {
        fraction = -exponent;
        if (fraction < 20) {
            whole = coefficient / kPowersOfTen[fraction];
            below = coefficient % kPowersOfTen[fraction];
        } else {
            whole = 0;
            below = coefficient;
        }
    }
    int digits = DigitCount(whole);
    size_t body = size_t(digits + zeros) + (decimals > 0 ? size_t(decimals) + 1 : 0) + (negative ? 1 : 0);
    size_t total = body < f.width ? f.width : body;
    if (total >= size) return PlainDecimalCut(out, size, f, value);

    char* w = out;
    size_t pad = total - body;
    if (pad && !f.zero) {
        std::memset(w, ' ', pad);
        w += pad;
    }
    if (negative) *w++ = '-';
    if (pad && f.zero) {
        std::memset(w, '0', pad);
        w += pad;
    }
    w += digits;
    PutDigits(w, whole, digits);
    for (int i = 0; i < zeros; ++i) *w++ = '0';
    if (decimals > 0) {
        *w++ = '.';
        if (fraction) {
            w += fraction;
            PutDigits(w, below, fraction);
        }
        for (int i = fraction; i < decimals; ++i) *w++ = '0';
    }
    *w = '\0';
    return int(total);
}

}  // namespace
#endif

int FormatNumber(char* out, size_t size, NumberFormat const& format, ovql_number value) {
#ifndef OVQL_IEEE
    if (format.own) {
        int n = PlainDecimal(out, size, format, value);
        if (n >= 0) return n;
    }
#endif
    return std::snprintf(out, size, format.text, value);
}

int FormatNumber(char* out, size_t size, char const* format, ovql_number value) {
    return FormatNumber(out, size, ReadFormat(format), value);
}

char* IeeeFormat(char* format) {
    char* w = format;
    for (char const* r = format; *r; ++r) {
        *w++ = *r;
        if (*r != '%') continue;
        if (r[1] == '%') {
            *w++ = *++r;
            continue;
        }
        // Flags, width and precision, then the 'D' before the conversion letter goes.
        while (r[1] && std::strchr("-+ #0123456789.*", r[1])) *w++ = *++r;
        if (r[1] == 'D') ++r;
    }
    *w = '\0';
    return format;
}

}  // namespace ovql
