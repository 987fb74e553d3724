#include "basic/number.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ovrin {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The parts of a number's text: sign, up to 17 significant digits (the 17th only for rounding),
// whether non-zero digits were dropped behind them, and the exponent of the last digit kept.
struct Scanned {
    bool ok = false;
    bool negative = false;
    uint64_t digits = 0;
    int count = 0;
    bool sticky = false;
    long exponent = 0;
    const char* end = nullptr;
};

Scanned scan(const char* text) {
    Scanned s;
    const char* p = text;
    while (isBlank(*p)) ++p;
    if (*p == '+' || *p == '-') s.negative = *p++ == '-';
    bool any = false;
    long dropped = 0;  // digits left of the point that did not fit, each one more power of ten
    long fraction = 0; // digits kept right of the point
    bool point = false;
    for (;; ++p) {
        if (*p == '.' && !point) {
            point = true;
            continue;
        }
        if (!isDigit(*p)) break;
        any = true;
        int d = *p - '0';
        if (s.count == 0 && d == 0) {
            if (point) ++fraction;
            continue;
        }
        if (s.count < 17) {
            s.digits = s.digits * 10 + uint64_t(d);
            ++s.count;
            if (point) ++fraction;
        } else {
            if (d) s.sticky = true;
            if (!point) ++dropped;
        }
    }
    if (!any) return s;
    s.ok = true;
    long exp = 0;
    if (*p == 'e' || *p == 'E' || *p == 'd' || *p == 'D') {
        const char* q = p + 1;
        bool eneg = false;
        if (*q == '+' || *q == '-') eneg = *q++ == '-';
        if (isDigit(*q)) {
            while (isDigit(*q)) {
                // Far beyond any exponent the type holds; the size only has to stay an overflow.
                if (exp < 100000) exp = exp * 10 + (*q - '0');
                ++q;
            }
            if (eneg) exp = -exp;
            p = q;
        }
    }
    s.exponent = exp + dropped - fraction;
    s.end = p;
    return s;
}

}  // namespace

#if defined(OVRIN_BASIC_BCD)

b_real b_TextToReal(const char* text, const char** end) {
    Scanned s = scan(text ? text : "");
    if (end) *end = s.ok ? s.end : text;
    if (!s.ok) return 0.DD;
    // The shared reader takes only the number itself, with 'e' as its one exponent letter, and
    // rounds the digits once, where scaling step by step could round a tiny value twice.
    const char* from = text;
    while (isBlank(*from)) ++from;
    std::string number(from, s.end);
    for (char& c : number)
        if (c == 'd' || c == 'D') c = 'e';
    decimal64 v = 0.DD;
    if (!DfpFromText(number.c_str(), v)) v = s.negative ? -__builtin_infd64() : __builtin_infd64();
    return v;
}

CBString b_RealToText(b_real v) {
    bool negative;
    uint64_t c;
    int e;
    if (!DfpParts(v, negative, c, e)) return v != v ? CBString("NaN") : CBString(v < 0 ? "-Inf" : "Inf");
    std::string digits = std::to_string(c);
    int n = int(digits.size());
    int adjusted = n - 1 + e;
    std::string out = negative ? "-" : "";
    if (e <= 0 && adjusted >= -6) {
        if (-e >= n) out += "0." + std::string(size_t(-e - n), '0') + digits;
        else if (e == 0) out += digits;
        else out += digits.substr(0, size_t(n + e)) + "." + digits.substr(size_t(n + e));
    } else {
        out += digits.substr(0, 1);
        if (n > 1) out += "." + digits.substr(1);
        out += adjusted < 0 ? "E-" : "E+";
        out += std::to_string(adjusted < 0 ? -adjusted : adjusted);
    }
    return CBString(out.c_str());
}

const char* b_BuildName() { return "BCD"; }

#else

b_real b_TextToReal(const char* text, const char** end) {
    Scanned s = scan(text ? text : "");
    if (end) *end = s.ok ? s.end : text;
    if (!s.ok) return 0.0;
    // from_chars rounds correctly and knows no locale; it is handed the digits as scanned.
    std::string t = std::to_string(s.digits) + (s.sticky ? "1" : "") + "e" +
                    std::to_string(s.exponent - (s.sticky ? 1 : 0));
    double v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec == std::errc::result_out_of_range)
        v = s.exponent > 0 ? __builtin_huge_val() : 0.0;
    return s.negative ? -v : v;
}

CBString b_RealToText(b_real v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf - 1, v);
    *r.ptr = '\0';
    return CBString(buf);
}

const char* b_BuildName() { return "IEEE"; }

#endif

}  // namespace ovrin

namespace ovrin {

namespace {

constexpr int16_t kIntOverflow = -32768;
constexpr int32_t kLongOverflow = INT32_MIN;

// Written as "inside the range" so that a not-a-number, which fails every comparison, takes the
// overflow value: converting one to an integer would be undefined.
template <class T>
bool InRange(T x, long lo, long hi) {
    return x >= static_cast<T>(lo) && x <= static_cast<T>(hi);
}

}  // namespace

int16_t b_I(int n) { return n >= -32768 && n <= 32767 ? int16_t(n) : kIntOverflow; }
int16_t b_I(long n) { return n >= -32768 && n <= 32767 ? int16_t(n) : kIntOverflow; }
int16_t b_I(decimal64 x) { return InRange(x, -32768, 32767) ? int16_t(static_cast<long long>(x)) : kIntOverflow; }
int16_t b_I(double x) { return InRange(x, -32768, 32767) ? int16_t(x) : kIntOverflow; }

int32_t b_L(long n) { return n >= INT32_MIN && n <= INT32_MAX ? int32_t(n) : kLongOverflow; }
int32_t b_L(decimal64 x) {
    return InRange(x, INT32_MIN, INT32_MAX) ? int32_t(static_cast<long long>(x)) : kLongOverflow;
}
int32_t b_L(double x) { return InRange(x, INT32_MIN, INT32_MAX) ? int32_t(x) : kLongOverflow; }

int b_T(int n) { return n ? -1 : 0; }
int b_T(decimal64 x) { return x != 0 ? -1 : 0; }
int b_T(double x) { return x != 0 ? -1 : 0; }

CInt16::CInt16(CInt32 n) : v(b_I(n.v)) {}
CInt16::CInt16(CDfp x) : v(b_I(x.v)) {}
CInt32::CInt32(CDfp x) : v(b_L(x.v)) {}

bool __exit_for_next__(CInt16 step, CInt16 index, CInt32 direction) {
    if (direction.v == 1) return index.v > b_I(32767 - int(step.v));
    if (direction.v == -1) return index.v < b_I(-32768 - int(step.v));
    return false;
}

bool __exit_for_next__(CInt32 step, CInt32 index, CInt32 direction) {
    if (direction.v == 1) return long(index.v) > long(INT32_MAX) - step.v;
    if (direction.v == -1) return long(index.v) < long(INT32_MIN) - step.v;
    return false;
}

bool __exit_for_next__(CDfp step, CDfp index, CInt32 direction) {
#if defined(OVRIN_BASIC_BCD)
    const b_real top = 9.999999999999E384DD;
#else
    const b_real top = __DBL_MAX__;
#endif
    if (direction.v == 1) return index.v > top - step.v;
    if (direction.v == -1) return index.v < -top - step.v;
    return false;
}

}  // namespace ovrin
