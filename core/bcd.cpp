#include "core/bcd.h"

// libdfp's <float.h> names the decimal types for C++.
#include <float.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <algorithm>
#include <type_traits>

static_assert(std::is_same_v<decimal64, _Decimal64>, "decimal64 must be libdfp's _Decimal64");
static_assert(sizeof(decimal64) == 8 && sizeof(double) == 8);

namespace {

constexpr uint64_t kMaxDigits = 9999999999999ULL;  // 13 nines
constexpr int kMaxExp = 127;
constexpr int kMinExp = -126;
constexpr uint64_t kDfpZeroExpMinus1 = 0x31A0000000000000ULL;

unsigned char* Bytes(void* p) { return static_cast<unsigned char*>(p); }

void PutZero(unsigned char* b) { std::memset(b, 0, 8); }

// Infinities and not-a-number land here too, always with the positive sign.
void PutOverflow(unsigned char* b, bool neg) {
    b[0] = 0xFF;
    b[1] = neg ? 0x89 : 0x09;
    std::memset(b + 2, 0x99, 6);
}

void PutUnderflow(unsigned char* b, bool neg) {
    PutZero(b);
    b[0] = 0x01;
    b[1] = neg ? 0x81 : 0x01;
}

// m holds the 13 digits d1..d13 (d1 at 10^12).
void PutDigits(unsigned char* b, bool neg, int exp, uint64_t m) {
    b[0] = static_cast<unsigned char>(exp + 128);
    for (int i = 7; i >= 2; --i) {
        b[i] = static_cast<unsigned char>((m % 10) | ((m / 10 % 10) << 4));
        m /= 100;
    }
    b[1] = static_cast<unsigned char>((neg ? 0x80 : 0x00) | (m % 10));
}

void Put(unsigned char* b, bool neg, int exp, uint64_t m) {
    if (exp > kMaxExp) PutOverflow(b, neg);
    else if (exp < kMinExp) PutUnderflow(b, neg);
    else PutDigits(b, neg, exp, m);
}

// The 13 digits of a BCD real as an integer (d1 in the low half of byte 1, then two a byte, the
// earlier in the high half); a damaged digit (above 9) counts as 9.
uint64_t BcdDigits(unsigned char const* b) {
    uint64_t m = 0;
    for (int i = 1; i <= 13; ++i) {
        unsigned nibble = (i & 1) ? b[(i + 1) / 2] & 0x0F : b[i / 2 + 1] >> 4;
        m = m * 10 + (nibble > 9 ? 9 : nibble);
    }
    return m;
}

bool BcdNegative(unsigned char const* b) { return b[1] & 0x80; }

// The exponent of the BCD real read as the integer d1...d13 rather than 0.d1...d13.
int BcdIntExp(unsigned char const* b) { return int(b[0]) - 128 - 13; }

uint64_t Pow10(int n) {
    uint64_t r = 1;
    while (n-- > 0) r *= 10;
    return r;
}

int DigitCount(uint64_t c) {
    int n = 0;
    for (; c; c /= 10) ++n;
    return n;
}

decimal64 DfpFromBits(uint64_t bits) {
    decimal64 d;
    std::memcpy(&d, &bits, 8);
    return d;
}

template <class T>
T Load(void const* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
void Store(void* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

}  // namespace

void ieee2bcd(void* p) {
    unsigned char* b = Bytes(p);
    double x = Load<double>(b);
    PutZero(b);
    if (x == 0) return;
    if (!std::isfinite(x)) return PutOverflow(b, false);
    bool neg = std::signbit(x);
    double ax = std::fabs(x);
    int e = static_cast<int>(std::floor(std::log10(ax)));
    int exp = e + 1;
    if (exp > kMaxExp) return PutOverflow(b, neg);
    if (exp < kMinExp) return PutUnderflow(b, neg);
    // Rounds half up; a 14th digit (from the rounding or a low estimate of e) is cut off below.
    auto m = static_cast<uint64_t>(ax * std::pow(10.0, 13 - exp) + 0.5);
    if (m > kMaxDigits) {
        m /= 10;
        exp = e + 2;
    }
    Put(b, neg, exp, m);
}

void bcd2ieee(void* p) {
    unsigned char* b = Bytes(p);
    double x = 0.0;
    if (b[0] != 0) {
        // "-1234567890123e-10": without a decimal point strtod reads it alike in every locale,
        // and rounds it correctly to the nearest double.
        char text[32];
        std::snprintf(text, sizeof text, "%s%013llue%d", BcdNegative(b) ? "-" : "",
                      static_cast<unsigned long long>(BcdDigits(b)), BcdIntExp(b));
        x = std::strtod(text, nullptr);
    }
    Store(b, x);
}

void dfp2bcd(void* p) {
    unsigned char* b = Bytes(p);
    auto d = Load<decimal64>(b);
    PutZero(b);
    bool neg;
    uint64_t c;
    int q;
    if (!ovrin::DfpParts(d, neg, c, q)) return PutOverflow(b, false);  // infinity, not-a-number
    if (c == 0) return;
    int n = DigitCount(c);
    int exp = q + n;
    uint64_t m;
    if (n <= 13) {
        m = c * Pow10(13 - n);
    } else {
        // Ties go to the even quotient, as decimal arithmetic rounds.
        uint64_t div = Pow10(n - 13);
        m = c / div;
        uint64_t rest = c % div;
        if (rest * 2 > div || (rest * 2 == div && (m & 1))) ++m;
        if (m > kMaxDigits) {
            m /= 10;
            ++exp;
        }
    }
    Put(b, neg, exp, m);
}

// The 13 digits become the coefficient and the exponent is moved by 13, exactly the decimal64
// that parsing the digits as text gives; built from the bits because libdfp's strtod64 leaks
// memory on every call once any locale category is set, and reads the locale's decimal point.
decimal64 bcd2dfp(void* p) {
    unsigned char* b = Bytes(p);
    decimal64 d = 0;
    if (b[0] != 0) {
        uint64_t sign = BcdNegative(b) ? 1ULL << 63 : 0;
        d = DfpFromBits(sign | uint64_t(BcdIntExp(b) + 398) << 53 | BcdDigits(b));
    }
    Store(b, d);
    return d;
}

decimal64 Ieee2Dfp(double x) {
    if (x == 0) return DfpFromBits(kDfpZeroExpMinus1);
    return static_cast<decimal64>(x);
}

decimal64 ieee2dfp(void* p) {
    decimal64 d = Ieee2Dfp(Load<double>(p));
    Store(p, d);
    return d;
}

void dfp2ieee(void* p) {
    auto d = Load<decimal64>(p);
    double x = d == 0 ? 0.0 : static_cast<double>(d);
    Store(p, x);
}

char const* probe_dfp_encoding() { return "BID"; }

namespace ovrin {

namespace {

constexpr uint64_t kMaxCoefficient = 9999999999999999ULL;  // 16 digits
constexpr int kBias = 398;
constexpr int kMaxQ = 369;

decimal64 DfpEncode(bool neg, uint64_t c, int q) {
    uint64_t sign = neg ? 1ULL << 63 : 0;
    auto biased = uint64_t(q + kBias);
    if (c < (1ULL << 53)) return DfpFromBits(sign | biased << 53 | c);
    return DfpFromBits(sign | 3ULL << 61 | biased << 51 | (c & ((1ULL << 51) - 1)));
}

}  // namespace

// A decimal text ([-+]digits[.digits][e[-+]digits]) as decimal64, keeping its exponent where
// the digits fit and rounding to 16 digits (ties to even) where they do not: what parsing with
// the library of decimal functions gives, without its locale and its leaks.
bool DfpFromText(char const* t, decimal64& out) {
    size_t i = 0;
    bool neg = false;
    if (t[i] == '+' || t[i] == '-') neg = t[i++] == '-';
    std::string digits;
    long frac = 0;
    bool point = false, any = false;
    for (;; ++i) {
        char c = t[i];
        if (c >= '0' && c <= '9') {
            any = true;
            if (point) frac++;
            if (!digits.empty() || c != '0') digits.push_back(c);
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!any) return false;
    long exp = 0;
    if (t[i] == 'e' || t[i] == 'E') {
        ++i;
        bool eneg = false;
        if (t[i] == '+' || t[i] == '-') eneg = t[i++] == '-';
        if (t[i] < '0' || t[i] > '9') return false;
        for (; t[i] >= '0' && t[i] <= '9'; ++i)
            if (exp < 100000) exp = exp * 10 + (t[i] - '0');
        if (eneg) exp = -exp;
    }
    if (t[i] != '\0') return false;
    long q = exp - frac;
    // Coefficient of at most 16 digits; the dropped ones round it.
    auto roundTo = [&](size_t keep) {
        if (digits.size() <= keep) return;
        char first = digits[keep];
        bool rest = digits.find_first_not_of('0', keep + 1) != std::string::npos;
        q += long(digits.size() - keep);
        digits.resize(keep);
        bool up = first > '5' || (first == '5' && (rest || (!digits.empty() && (digits.back() - '0') % 2 == 1)));
        if (!up) return;
        size_t j = digits.size();
        while (j > 0 && digits[j - 1] == '9') digits[--j] = '0';
        if (j == 0) {
            digits.insert(digits.begin(), '1');
            if (digits.size() > 16) {
                digits.pop_back();
                q++;
            }
        } else {
            digits[j - 1]++;
        }
    };
    roundTo(16);
    uint64_t c = 0;
    for (char d : digits) c = c * 10 + uint64_t(d - '0');
    if (c == 0) {
        q = std::max(-long(kBias), std::min(long(kMaxQ), q));
    } else {
        while (q > kMaxQ && c <= kMaxCoefficient / 10) {
            c *= 10;
            q--;
        }
        if (q > kMaxQ) return false;  // beyond the type's range
        if (q < -kBias) {
            // Below the smallest exponent the value loses digits, and may become zero.
            digits = std::to_string(c);
            long drop = -kBias - q;
            if (drop > long(digits.size())) {
                c = 0;
                q = -kBias;
            } else {
                roundTo(digits.size() - size_t(drop));
                c = 0;
                for (char d : digits) c = c * 10 + uint64_t(d - '0');
                q = -kBias;
            }
        }
    }
    out = DfpEncode(neg, c, int(q));
    return true;
}

bool DfpParts(decimal64 d, bool& negative, uint64_t& coefficient, int& exponent) {
    auto bits = Load<uint64_t>(&d);
    if ((bits >> 59 & 0x0F) == 0x0F) return false;
    int biased;
    if ((bits >> 61 & 0x03) == 0x03) {
        biased = int(bits >> 51 & 0x3FF);
        coefficient = (1ULL << 53) | (bits & ((1ULL << 51) - 1));
    } else {
        biased = int(bits >> 53 & 0x3FF);
        coefficient = bits & ((1ULL << 53) - 1);
    }
    // A coefficient beyond 16 digits is non-canonical and stands for zero.
    if (coefficient > 9999999999999999ULL) coefficient = 0;
    negative = bits >> 63;
    exponent = biased - 398;
    return true;
}

namespace {

constexpr int32_t kLongMark = std::numeric_limits<int32_t>::min();
constexpr int kIntMark = -32768;

// True when v truncated toward zero lies in lo..hi (false for not-a-number).
template <class T>
bool TruncFits(T v, long lo, long hi) {
    return v > static_cast<T>(lo - 1) && v < static_cast<T>(hi + 1);
}

}  // namespace

int32_t _t_L(decimal64 d) {
    return TruncFits(d, kLongMark, INT32_MAX) ? int32_t(static_cast<long long>(d)) : kLongMark;
}

int32_t _t_L(double d) {
    return TruncFits(d, kLongMark, INT32_MAX) ? int32_t(d) : kLongMark;
}

int32_t _t_L(long n) {
    return n >= kLongMark && n <= INT32_MAX ? int32_t(n) : kLongMark;
}

int _t_I(decimal64 d) {
    return TruncFits(d, kIntMark, 32767) ? int(static_cast<long long>(d)) : kIntMark;
}

int _t_I(double d) {
    return TruncFits(d, kIntMark, 32767) ? int(d) : kIntMark;
}

int _t_I(int n) {
    return n >= kIntMark && n <= 32767 ? n : kIntMark;
}

long _t_I(long n) {
    return n >= kIntMark && n <= 32767 ? n : kIntMark;
}

}  // namespace ovrin
