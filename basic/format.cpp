#include "basic/format.h"

#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/scr.h"
#include "basic/numeric.h"
#include "basic/realmath.h"

namespace ovrin {

namespace {

char decimalChar() { return Ovrin->cDecimal ? Ovrin->cDecimal : '.'; }
char currencyChar() { return Ovrin->cCurrency ? Ovrin->cCurrency : '$'; }

// The decimal printf conversions follow LC_NUMERIC, which OPTION COMMA switches; the run time's
// texts take the program's decimal character instead, so they are written under the C locale.
class CLocale {
public:
    CLocale() {
        static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
        old_ = c ? uselocale(c) : locale_t(0);
    }
    ~CLocale() {
        if (old_) uselocale(old_);
    }
    CLocale(const CLocale&) = delete;
    CLocale& operator=(const CLocale&) = delete;

private:
    locale_t old_;
};

// A format takes one decimal conversion ("%D" with flags, width and precision before the D
// and one of e, f, g, a after it, either case) and any number of "%%"; anything else could make
// printf read an argument that is not there.
bool decimalFormat(const char* format) {
    int conversions = 0;
    for (const char* p = format; *p; ++p) {
        if (*p != '%') continue;
        if (p[1] == '%') {
            ++p;
            continue;
        }
        ++p;
        while (*p && std::strchr("-+ #0123456789.", *p)) ++p;
        if (*p != 'D' || !p[1] || !std::strchr("eEfFgGaA", p[1])) return false;
        ++p;
        ++conversions;
    }
    return conversions <= 1;
}

// A checked format (decimalFormat) with its literal text copied, "%%" as '%', and each decimal
// conversion replaced by convert(flags, width and precision; conversion letter).
template <class F>
std::string expand(const char* format, F convert) {
    std::string out;
    for (const char* p = format; *p;) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        if (p[1] == '%') {
            out += '%';
            p += 2;
            continue;
        }
        const char* q = p + 1;
        while (*q && *q != 'D') ++q;
        out += convert(std::string(p + 1, q), q[1]);
        p = q + 2;
    }
    return out;
}

#if defined(OVRIN_BASIC_IEEE)
// The binary build's counterpart of the decimal conversions: "%Da" is the shortest text that
// reads back to the same double, every other conversion printf's own without the D.
std::string binaryText(const char* format, double x) {
    return expand(format, [x](const std::string& spec, char letter) {
        if (letter == 'a' || letter == 'A') {
            char buf[64];
            auto r = std::to_chars(buf, buf + sizeof buf, x);
            return std::string(buf, r.ptr);
        }
        std::string conversion = "%" + spec + letter;
        int n = std::snprintf(nullptr, 0, conversion.c_str(), x);
        if (n <= 0) return std::string();
        std::string text(size_t(n) + 1, '\0');
        std::snprintf(text.data(), text.size(), conversion.c_str(), x);
        text.resize(size_t(n));
        return text;
    });
}
#endif

// An infinity or a NaN under a format: its name, in the case of the conversion letter, in place
// of the conversion; the builds' printf conversions spell them differently.
std::string unnumbered(const char* format, b_real x) {
    return expand(format, [x](const std::string&, char letter) {
        std::string name = x != x ? "nan" : x < 0 ? "-inf" : "inf";
        if (letter >= 'A' && letter <= 'Z')
            for (char& c : name)
                if (c != '-') c = char(c - 'a' + 'A');
        return name;
    });
}

// The text of x under a decimal format, the point already the program's.
std::string printed(const char* format, b_real x) {
    if (!format || !decimalFormat(format)) return std::string();
    if (!rmath::Finite(x)) return unnumbered(format, x);
    std::string out;
    {
        CLocale c;
#if defined(OVRIN_BASIC_BCD)
        char buf[128];
        int n = std::snprintf(buf, sizeof buf, format, x);
        if (n < 0) return std::string();
        if (size_t(n) < sizeof buf) {
            out.assign(buf, size_t(n));
        } else {
            out.assign(size_t(n) + 1, '\0');
            std::snprintf(out.data(), out.size(), format, x);
            out.resize(size_t(n));
        }
#else
        out = binaryText(format, x);
#endif
    }
    const char dec = decimalChar();
    if (dec != '.') {
        size_t at = out.find('.');
        if (at != std::string::npos) out[at] = dec;
    }
    return out;
}

CBString text(const std::string& s) { return CBString(s.data(), int(s.size())); }

// The digits of a finite x >= 0 left and right of its point, exactly as the number holds them
// (no detour through a 64-bit integer, which would wrap beyond 19 digits).
void splitDigits(b_real x, std::string& whole, std::string& fraction) {
    whole.clear();
    fraction.clear();
#if defined(OVRIN_BASIC_BCD)
    bool negative;
    uint64_t c;
    int e;
    DfpParts(x, negative, c, e);
    if (c == 0) {
        whole = "0";
        return;
    }
    std::string s = std::to_string(c);
    if (e >= 0) {
        whole = s + std::string(size_t(e), '0');
        return;
    }
    size_t k = size_t(-e);
    if (s.size() > k) {
        whole = s.substr(0, s.size() - k);
        fraction = s.substr(s.size() - k);
    } else {
        whole = "0";
        fraction = std::string(k - s.size(), '0') + s;
    }
#else
    char buf[400];
    // Every digit of the double, as it holds them; no sign (rounding can leave a -0).
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::fixed);
    const char* end = r.ec == std::errc() ? r.ptr : buf;
    const char* begin = buf;
    const char* point = std::find(begin, end, '.');
    whole.assign(begin, point);
    if (point != end) fraction.assign(point + 1, end);
    if (whole.empty()) whole = "0";
#endif
}

void overflow(CBString* out, b_real x) { b_WrongFormat(out, x); }

// The field without an exponent. The overflow form shows the value as given, not as rounded.
void plain(CBString* out, using_format* f, b_real x) {
    const int places = f->iIntegers;
    if (f->bDollar) --f->iIntegers;
    const b_real given = x;
    b_real magnitude;
    if (f->iDecimals == 0) {
        magnitude = Abs(rmath::RoundAway(x));
    } else {
        x = Round(x, f->iDecimals);
        magnitude = Abs(x);
    }
    // A value near the top of the range can round beyond it.
    if (!rmath::Finite(magnitude)) return overflow(out, given);
    std::string whole, fraction;
    splitDigits(magnitude, whole, fraction);

    if (x == 0 && f->bDoubleZ) {
        *out = text(std::string(size_t(f->iWidth > 0 ? f->iWidth : 0), ' '));
        return;
    }
    const bool negative = x < 0;
    if (negative) {
        if (f->cSign == 0) {
            if (f->cFill != ' ' || f->bDollar) return overflow(out, given);
            --f->iIntegers;
        } else if (f->cSign == '>') {
            --f->iIntegers;
        }
    }

    std::string digits;
    if (f->bComma) {
        const char separator = decimalChar() == '.' ? ',' : '.';
        size_t n = whole.size();
        for (size_t i = 0; i < n; ++i) {
            if (i > 0 && (n - i) % 3 == 0) digits += separator;
            digits += whole[i];
        }
    } else {
        digits = whole;
    }
    if (f->iIntegers < 0 || digits.size() > size_t(f->iIntegers)) return overflow(out, given);

    std::string s;
    if (f->cFill == '0') {
        s = std::string(size_t(f->iIntegers) - digits.size(), '0') + digits;
        if (f->bDollar) s.insert(s.begin(), currencyChar());
    } else {
        s = digits;
        if (f->bDollar) s.insert(s.begin(), currencyChar());
        if (negative && f->cSign == 0) s.insert(s.begin(), '-');
        else if (negative && f->cSign == '>') s.insert(s.begin(), '<');
        if (s.size() < size_t(places)) s.insert(0, size_t(places) - s.size(), f->cFill ? f->cFill : ' ');
    }
    if (f->iDecimals > 0) {
        s += decimalChar();
        fraction.resize(size_t(f->iDecimals), '0');
        s += fraction;
    }
    switch (f->cSign) {
    case '>': s += negative ? ">" : " "; break;
    case '+': s += negative ? "-" : x == 0 ? " " : "+"; break;
    case '-': s += negative ? "-" : " "; break;
    case 'D': s += negative ? "DB" : "  "; break;
    case 'C': s += negative ? "CR" : "  "; break;
    default: break;
    }
    *out = text(s);
}

// The field with an exponent: a mantissa of the field's integer places, then E and the exponent.
void scientific(CBString* out, const using_format* f, b_real x) {
    if (f->cFill != ' ' || f->bDollar) return overflow(out, x);
    const b_real p = rmath::Pow(10, f->iIntegers);
    // Far more steps than the range of either number type has powers of ten.
    constexpr int kSteps = 1000;
    b_real mantissa = x;
    int e = 0;
    // Negative values are not scaled: every one of them takes the exponent 0.
    if (!(x < 0)) {
        b_real r = f->iDecimals == 0 ? Abs(rmath::RoundAway(x)) : x;
        mantissa = r;
        if (rmath::Trunc(r) > 0) {
            for (int i = 0; i < kSteps && mantissa >= p; ++i) {
                mantissa = mantissa / 10;
                ++e;
            }
        } else if (r > 0) {
            for (int i = 0; i < kSteps; ++i) {
                b_real next = mantissa * 10;
                if (!(next < p)) break;
                mantissa = next;
                --e;
            }
        }
    }
    using_format m{};
    m.cFill = ' ';
    m.iDecimals = f->iDecimals;
    m.iIntegers = f->iIntegers;
    m.iWidth = f->iWidth - f->iExponent;
    CBString body;
    plain(&body, &m, mantissa);
    if (body.length() > 0 && body.data()[0] == '%') return overflow(out, x);

    std::string s(body.data(), size_t(body.length()));
    s += 'E';
    int left = f->iExponent - 1;
    if (e < 0) {
        s += '-';
        --left;
    } else if (left >= 2) {
        s += '+';
        --left;
    }
    std::string digits = std::to_string(e < 0 ? -e : e);
    if (left < 0 || digits.size() > size_t(left)) return overflow(out, x);
    s += std::string(size_t(left) - digits.size(), '0') + digits;
    *out = text(s);
}

bool isDigitPlace(char c) { return c && std::strchr("#*9$Zz", c); }

}  // namespace

int b_DecodeFormat(const char** position, using_format* field) {
    using_format& f = *field;
    f = using_format{};
    const char* p = *position;
    if (!p) return 0;
    bool stars = false;
    if (*p == '*') {
        if (p[1] != '*') return 0;
        f.cFill = '*';
        f.iIntegers = f.iWidth = 2;
        p += 2;
        stars = true;
    }
    if (*p == '$') {
        if (p[1] != '$') {
            if (!stars) return 0;
            // "**$": the asterisks make the field; the '$' ends it.
            *position = p + 1;
            return 1;
        }
        f.bDollar = true;
        if (!stars) f.cFill = ' ';
        f.iIntegers += 2;
        f.iWidth += 2;
        p += 2;
    }
    if (*p == 'Z' || *p == 'z') {
        if (p[1] == 'Z' || p[1] == 'z') {
            f.iIntegers += 2;
            f.iWidth += 2;
            if (!f.cFill) {
                f.cFill = ' ';
                f.bDoubleZ = true;
            }
            p += 2;
        } else {
            if (!f.cFill) return 0;
            ++f.iIntegers;
            ++f.iWidth;
            ++p;
        }
    }
    bool decimals = false;
    for (;; ++p) {
        const char c = *p;
        if (isDigitPlace(c)) {
            ++f.iWidth;
            ++(decimals ? f.iDecimals : f.iIntegers);
            if (c == '9') f.cFill = '0';
            else if (!f.cFill) f.cFill = c == '#' ? ' ' : c;
        } else if (c == '.') {
            ++f.iWidth;
            decimals = true;
        } else if (c == ',') {
            if (!f.cFill) return 0;
            f.bComma = true;
            ++f.iWidth;
            ++(decimals ? f.iDecimals : f.iIntegers);
        } else {
            break;
        }
    }
    const char c = *p;
    auto upper = [](char ch) { return ch >= 'a' && ch <= 'z' ? char(ch - 'a' + 'A') : ch; };
    f.bComplete = true;
    if (c == '+' || c == '-') {
        f.cSign = c;
        ++f.iWidth;
        ++p;
    } else if (c == '>') {
        f.cSign = '>';
        f.cFill = ' ';
        f.iWidth += 2;
        ++p;
    } else if (upper(c) == 'C' || upper(c) == 'D') {
        const char partner = upper(c) == 'C' ? 'R' : 'B';
        if (upper(p[1]) == partner) {
            f.cSign = upper(c);
            f.iWidth += 2;
            p += 2;
        } else {
            f.bComplete = false;
        }
    } else if (c == '^') {
        int n = 0;
        while (n < 5 && p[n] == '^') ++n;
        if (n >= 2) {
            f.iExponent = n;
            f.iWidth += n;
            p += n;
        }
    }
    *position = p;
    return 1;
}

void b_Format(CBString* out, using_format* field, b_real x) {
#if defined(OVRIN_BASIC_BCD)
    if (x != x) x = 9.999999999999E384DD;
#endif
    // An infinity has no digits to write and would be divided by ten for ever.
    if (!rmath::Finite(x)) return overflow(out, x);
    if (field->iExponent) scientific(out, field, x);
    else plain(out, field, x);
}

CBString b_strformat(b_real x, const char* picture) {
    const char* p = picture ? picture : "";
    std::string out;
    CBString field;
    for (; *p && !std::strchr("*#9zZ$,.", *p); ++p) {
        if (*p == '!' || *p == '\'' || *p == '\\') {
            b_WrongFormat(&field, x);
            return field;
        }
        out += *p;
    }
    using_format f{};
    if (!b_DecodeFormat(&p, &f)) f = using_format{};
    b_Format(&field, &f, x);
    out.append(field.data(), size_t(field.length()));
    for (; *p; ++p) {
        if (std::strchr("!'\\*#9", *p)) break;
        if ((*p == '$' && p[1] == '$') || ((*p == 'z' || *p == 'Z') && (p[1] == 'z' || p[1] == 'Z'))) break;
        out += *p;
    }
    return text(out);
}

CBString Format(b_real x, const char* picture) { return b_strformat(x, picture); }
CBString Format(b_real x, const CBString& picture) { return b_strformat(x, picture.c_str()); }
CBString Format(int x, const char* picture) { return b_strformat(b_real(x), picture); }
CBString Format(int x, const CBString& picture) { return b_strformat(b_real(x), picture.c_str()); }

void b_WrongFormat(CBString* out, b_real x) { *out = b_PrintDecimal("%% %Da", x); }

int b_PrintDecimal(char* buffer, size_t size, const char* format, b_real x) {
    std::string s = printed(format, x);
    if (buffer && size > 0) {
        size_t n = s.size() < size - 1 ? s.size() : size - 1;
        std::memcpy(buffer, s.data(), n);
        buffer[n] = '\0';
    }
    return int(s.size());
}

CBString b_PrintDecimal(const char* format, b_real x) { return text(printed(format, x)); }

}  // namespace ovrin
