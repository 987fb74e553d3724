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
    return std::strtoll(text, nullptr, 10);
}

int FormatNumber(char* out, size_t size, char const* format, ovql_number value) {
    return std::snprintf(out, size, format, value);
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
