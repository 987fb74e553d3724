// Field codecs. Integers are stored with the most significant byte first. A packed decimal of
// n bytes is one sign-and-exponent byte and n - 1 base-100 digits, chosen so that the bytes of
// two packed values compare like the values:
//   zero          80 00 ...
//   positive      C0 + exponent (81..FE), then the digits 0..99
//   negative      the bytes of the positive form of its magnitude, each complemented
//   null          00 00 ...
// where the value is 0.d1 d2 ... times 100 to the exponent (-63..62) and d1 is not 0.
// The codecs never touch iserrno.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "platform/isam/isam.h"

namespace {

constexpr int MINEXP = -63;
constexpr int MAXEXP = 62;

// A decimal as base-100 digits, most significant first, without leading or trailing zeros.
struct Dec {
    bool neg = false;
    int exp = 0;
    int n = 0;
    unsigned char d[DECSIZE] = {};
};

void Trim(Dec& v) {
    int lead = 0;
    while (lead < v.n && v.d[lead] == 0) lead++;
    if (lead == v.n) {
        v.n = 0;
        v.exp = 0;
        v.neg = false;
        return;
    }
    if (lead) {
        std::memmove(v.d, v.d + lead, size_t(v.n - lead));
        v.n -= lead;
        v.exp -= lead;
    }
    while (v.n > 0 && v.d[v.n - 1] == 0) v.n--;
}

// Keeps `keep` digits, rounding half away from zero. With no digit to keep there is no place
// for a carry either: the value becomes zero.
void Round(Dec& v, int keep) {
    if (keep < 0) keep = 0;
    if (v.n <= keep) return;
    if (keep == 0) {
        v = Dec{};
        return;
    }
    bool up = v.d[keep] >= 50;
    v.n = keep;
    for (int i = keep - 1; up && i >= 0; --i) {
        if (++v.d[i] < 100) up = false;
        else v.d[i] = 0;
    }
    if (up) {
        std::memmove(v.d + 1, v.d, size_t(keep - 1));
        v.d[0] = 1;
        v.exp++;
    }
    Trim(v);
}

bool FromDecT(const dec_t* p, Dec& v) {
    if (!p || p->dec_pos < 0 || p->dec_ndgts < 0 || p->dec_ndgts > DECSIZE) return false;
    v.neg = p->dec_pos == 0;
    v.exp = p->dec_exp;
    v.n = p->dec_ndgts;
    for (int i = 0; i < v.n; ++i) {
        int dg = static_cast<unsigned char>(p->dec_dgts[i]);
        if (dg > 99) return false;
        v.d[i] = static_cast<unsigned char>(dg);
    }
    Trim(v);
    return true;
}

void ToDecT(const Dec& v, dec_t* p) {
    std::memset(p, 0, sizeof *p);
    p->dec_pos = v.neg ? 0 : 1;
    p->dec_exp = short(v.exp);
    p->dec_ndgts = short(v.n);
    for (int i = 0; i < v.n; ++i) p->dec_dgts[i] = static_cast<char>(v.d[i]);
}

// A value from base-100 digits (any number, leading zeros allowed): at most DECSIZE digits are
// kept, rounding half away from zero. False when the exponent is out of range (too large);
// a value too small to hold becomes zero.
bool FromGroups(bool neg, long exp, const std::vector<unsigned char>& g, Dec& v) {
    size_t lead = 0;
    while (lead < g.size() && g[lead] == 0) lead++;
    v = Dec{};
    if (lead == g.size()) return true;
    v.neg = neg;
    exp -= long(lead);
    size_t avail = g.size() - lead;
    int keep = int(std::min<size_t>(avail, DECSIZE));
    for (int i = 0; i < keep; ++i) v.d[i] = g[lead + size_t(i)];
    v.n = keep;
    bool up = avail > DECSIZE && g[lead + DECSIZE] >= 50;
    for (int i = keep - 1; up && i >= 0; --i) {
        if (++v.d[i] < 100) up = false;
        else v.d[i] = 0;
    }
    if (up) {
        std::memmove(v.d + 1, v.d, DECSIZE - 1);
        v.d[0] = 1;
        exp++;
    }
    if (exp > MAXEXP) return false;
    v.exp = int(exp);
    Trim(v);
    if (v.n && v.exp < MINEXP) v = Dec{};
    return true;
}

// Cuts a string of decimal digits to `keep` digits, rounding half up; true when the rounding
// carried out of the first digit (the digits are then all zero and a 1 belongs in front).
bool RoundDigits(std::string& s, size_t keep) {
    bool up = s[keep] >= '5';
    s.resize(keep);
    for (size_t i = keep; up && i-- > 0;) {
        if (s[i] == '9') s[i] = '0';
        else {
            s[i]++;
            up = false;
        }
    }
    return up;
}

}  // namespace

extern "C" {

int ldint(const char* field) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(field);
    return static_cast<short>(p[0] << 8 | p[1]);
}

long ldlong(const char* field) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(field);
    return static_cast<int32_t>(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
}

void stint(int value, char* field) {
    field[0] = static_cast<char>((value >> 8) & 0xFF);
    field[1] = static_cast<char>(value & 0xFF);
}

void stlong(long value, char* field) {
    uint32_t v = static_cast<uint32_t>(value);
    field[0] = static_cast<char>(v >> 24);
    field[1] = static_cast<char>(v >> 16);
    field[2] = static_cast<char>(v >> 8);
    field[3] = static_cast<char>(v);
}

void stchar(const char* from, char* field, int count) {
    int i = 0;
    for (; i < count && from && from[i]; ++i) field[i] = from[i];
    for (; i < count; ++i) field[i] = ' ';
}

int lddecimal(const char* field, int length, dec_t* value) {
    if (!field || !value || length < 1) return -1;
    const unsigned char* in = reinterpret_cast<const unsigned char*>(field);
    bool allZero = true;
    for (int i = 0; i < length; ++i)
        if (in[i]) allZero = false;
    if (allZero) {
        std::memset(value, 0, sizeof *value);
        value->dec_pos = -1;
        return 0;
    }
    Dec v;
    if (in[0] == 0x80) {
        for (int i = 1; i < length; ++i)
            if (in[i]) return -1;
        ToDecT(v, value);
        return 0;
    }
    bool neg = in[0] < 0x80;
    auto byte = [&](int i) { return neg ? static_cast<unsigned char>(~in[i]) : in[i]; };
    int head = byte(0);
    if (head < 0x81 || head > 0xFE) return -1;
    std::vector<unsigned char> g;
    for (int i = 1; i < length; ++i) {
        if (byte(i) > 99) return -1;
        g.push_back(byte(i));
    }
    if (!FromGroups(neg, head - 0xC0, g, v)) return -1;
    ToDecT(v, value);
    return 0;
}

void stdecimal(const dec_t* value, char* field, int length) {
    if (!field || length < 1) return;
    unsigned char* out = reinterpret_cast<unsigned char*>(field);
    std::memset(out, 0, size_t(length));
    Dec v;
    if (!FromDecT(value, v)) return;  // null, or not a decimal: the null form
    Round(v, length - 1);
    if (v.n == 0 || v.exp < MINEXP) {
        out[0] = 0x80;
        return;
    }
    if (v.exp > MAXEXP) return;  // too large for any field: null
    out[0] = static_cast<unsigned char>(0xC0 + v.exp);
    for (int i = 0; i < v.n; ++i) out[1 + i] = v.d[i];
    if (v.neg)
        for (int i = 0; i < length; ++i) out[i] = static_cast<unsigned char>(~out[i]);
}

int deccvasc(const char* text, int length, dec_t* value) {
    if (!text || !value || length < 0) return -1;
    int i = 0;
    auto at = [&](int k) { return k < length && text[k] ? text[k] : '\0'; };
    while (at(i) == ' ' || at(i) == '\t') i++;
    bool neg = false;
    if (at(i) == '+' || at(i) == '-') neg = at(i++) == '-';
    std::string digits;
    int pointAt = -1, seen = 0;
    for (;; ++i) {
        char c = at(i);
        if (c >= '0' && c <= '9') {
            digits.push_back(c);
            seen++;
        } else if (c == '.' && pointAt < 0) {
            pointAt = int(digits.size());
        } else {
            break;
        }
    }
    if (seen == 0) return -1;
    long exp10 = 0;
    if (at(i) == 'e' || at(i) == 'E') {
        i++;
        bool eneg = false;
        if (at(i) == '+' || at(i) == '-') eneg = at(i++) == '-';
        if (!(at(i) >= '0' && at(i) <= '9')) return -1;
        while (at(i) >= '0' && at(i) <= '9') {
            if (exp10 < 100000) exp10 = exp10 * 10 + (at(i) - '0');
            i++;
        }
        if (eneg) exp10 = -exp10;
    }
    while (at(i) == ' ' || at(i) == '\t') i++;
    if (at(i) != '\0') return -1;
    if (pointAt < 0) pointAt = int(digits.size());
    // value = 0.digits times 10 to (pointAt + exp10)
    size_t lead = 0;
    while (lead < digits.size() && digits[lead] == '0') lead++;
    Dec v;
    if (lead == digits.size()) {
        ToDecT(v, value);
        return 0;
    }
    long e10 = pointAt + exp10 - long(lead);
    digits.erase(0, lead);
    if (e10 % 2 != 0) {
        digits.insert(digits.begin(), '0');
        e10++;
    }
    if (digits.size() % 2) digits.push_back('0');
    std::vector<unsigned char> g;
    for (size_t k = 0; k + 1 < digits.size() && g.size() <= DECSIZE; k += 2)
        g.push_back(static_cast<unsigned char>((digits[k] - '0') * 10 + digits[k + 1] - '0'));
    if (!FromGroups(neg, e10 / 2, g, v)) return -1;
    ToDecT(v, value);
    return 0;
}

int dectoasc(const dec_t* value, char* text, int length, int right) {
    if (!text || length < 1) return -1;
    if (value && value->dec_pos == -1) {
        text[0] = '\0';
        return 0;
    }
    Dec v;
    if (!FromDecT(value, v)) {
        std::memset(text, '*', size_t(length - 1));
        text[length - 1] = '\0';
        return -1;
    }
    // Decimal digits of the magnitude and the position of the decimal point within them.
    auto digitsOf = [](const Dec& d, std::string& s, long& point) {
        s.clear();
        for (int i = 0; i < d.n; ++i) {
            s.push_back(char('0' + d.d[i] / 10));
            s.push_back(char('0' + d.d[i] % 10));
        }
        point = 2L * d.exp;
        size_t lead = 0;
        while (lead < s.size() && s[lead] == '0') lead++;
        s.erase(0, lead);
        point -= long(lead);
        while (!s.empty() && s.back() == '0') s.pop_back();
    };
    std::string s;
    long point = 0;
    digitsOf(v, s, point);
    if (right >= 0 && !s.empty()) {
        // Round to `right` places after the point.
        long keep = point + right;
        if (keep < 0) {
            s.clear();
        } else if (long(s.size()) > keep) {
            if (RoundDigits(s, size_t(keep))) {
                s.insert(s.begin(), '1');
                point++;
            }
            while (!s.empty() && s.back() == '0') s.pop_back();
            size_t lead = 0;
            while (lead < s.size() && s[lead] == '0') lead++;
            s.erase(0, lead);
            point -= long(lead);
        }
    }
    bool neg = v.neg && !s.empty();
    auto fixed = [&]() {
        std::string out = neg ? "-" : "";
        if (s.empty()) {
            out += "0";
            if (right > 0) out += "." + std::string(size_t(right), '0');
            return out;
        }
        if (point <= 0) {
            out += "0.";
            out += std::string(size_t(-point), '0');
            out += s;
        } else if (long(s.size()) <= point) {
            out += s;
            out += std::string(size_t(point - long(s.size())), '0');
        } else {
            out += s.substr(0, size_t(point));
            out += ".";
            out += s.substr(size_t(point));
        }
        if (right > 0) {
            size_t dot = out.find('.');
            long have = dot == std::string::npos ? 0 : long(out.size() - dot - 1);
            if (dot == std::string::npos) out += ".";
            out += std::string(size_t(right - have), '0');
        }
        return out;
    };
    std::string out = fixed();
    if (long(out.size()) > length - 1 && !s.empty()) {
        // Exponent form, with as many digits as fit.
        char e[32];
        std::snprintf(e, sizeof e, "e%+ld", point - 1);
        long room = long(length - 1) - long(std::strlen(e)) - (neg ? 1 : 0);
        std::string m = s;
        if (room >= 1) {
            long frac = std::max(0L, room - 2);
            if (long(m.size()) > frac + 1) {
                if (RoundDigits(m, size_t(frac + 1))) {
                    m.insert(m.begin(), '1');
                    m.pop_back();
                    std::snprintf(e, sizeof e, "e%+ld", point);
                }
            }
            while (m.size() > 1 && m.back() == '0') m.pop_back();
            out = neg ? "-" : "";
            out += m.substr(0, 1);
            if (m.size() > 1) out += "." + m.substr(1);
            out += e;
        }
    }
    if (long(out.size()) > length - 1) {
        std::memset(text, '*', size_t(length - 1));
        text[length - 1] = '\0';
        return -1;
    }
    std::memcpy(text, out.c_str(), out.size() + 1);
    return 0;
}

}  // extern "C"
