#include "core/tagged.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ovrin {

namespace {

template <class T>
T Load(unsigned char const* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Bytes of the value after a tag of fixed size; 0 for strings and the end tag.
size_t FixedSize(unsigned tag) {
    switch (tag) {
    case TAG_INT16: return 2;
    case TAG_INT32: return 4;
    case TAG_BCD:
    case TAG_DFP:
    case TAG_IEEE: return 8;
    default: return 0;
    }
}

bool IsString(unsigned tag) { return tag == TAG_STRING || tag == TAG_LSTRING || tag == TAG_WSTRING; }

// A copy of a string item's text that ends with the item, for the C number readers.
std::string Text(unsigned char const* p, size_t n) { return std::string(reinterpret_cast<char const*>(p), n); }

// The number at the start of a text, as strtod reads one: leading white space, a sign, digits
// with an optional point, and an exponent only when digits follow its letter; 0 without digits.
decimal64 DfpOfText(std::string const& t) {
    size_t i = 0;
    while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
    size_t start = i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t digits = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
    }
    if (digits == 0) return DfpEncode(false, 0, 0);
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        size_t j = i + 1;
        if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
        if (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) {
            while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) ++j;
            i = j;
        }
    }
    decimal64 d;
    if (!DfpFromText(t.substr(start, i - start).c_str(), d)) return DfpEncode(false, 0, 0);
    return d;
}

}  // namespace

bool t_TagValid(unsigned tag) { return tag <= 6 || tag == TAG_INT32 || tag == TAG_WSTRING; }

CBString t_DfpFormatG(decimal64 d, int digits) {
    if (digits < 1) digits = 1;
    bool neg;
    uint64_t c;
    int q;
    if (!DfpParts(d, neg, c, q)) {
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        bool nan = (bits >> 58 & 0x1F) == 0x1F;
        if (nan) return "NAN";
        return bits >> 63 ? "-INF" : "INF";
    }
    if (c == 0) return neg ? "-0" : "0";
    std::string s = std::to_string(c);
    long exp = q;
    if (s.size() > size_t(digits)) {
        size_t keep = size_t(digits);
        char first = s[keep];
        bool rest = s.find_first_not_of('0', keep + 1) != std::string::npos;
        exp += long(s.size() - keep);
        s.resize(keep);
        bool up = first > '5' || (first == '5' && (rest || (s.back() - '0') % 2 == 1));
        if (up) {
            size_t j = s.size();
            while (j > 0 && s[j - 1] == '9') s[--j] = '0';
            if (j == 0) {
                s.insert(s.begin(), '1');
                s.pop_back();
                ++exp;
            } else {
                s[j - 1]++;
            }
        }
    }
    long x = long(s.size()) - 1 + exp;  // exponent of the first digit
    while (s.size() > 1 && s.back() == '0') s.pop_back();
    std::string out = neg ? "-" : "";
    if (x < -4 || x >= digits) {
        out += s[0];
        if (s.size() > 1) out += "." + s.substr(1);
        char e[32];
        std::snprintf(e, sizeof e, "E%c%02ld", x < 0 ? '-' : '+', x < 0 ? -x : x);
        out += e;
    } else if (x >= 0) {
        size_t whole = size_t(x) + 1;
        if (s.size() <= whole) {
            out += s + std::string(whole - s.size(), '0');
        } else {
            out += s.substr(0, whole) + "." + s.substr(whole);
        }
    } else {
        out += "0." + std::string(size_t(-x - 1), '0') + s;
    }
    return CBString(out);
}

// ---------------------------------------------------------------- writing

bool CTagWriter::Fixed(unsigned char tag, void const* value, size_t n) {
    if (!Room(1 + n)) return false;
    p_[pos_] = tag;
    std::memcpy(p_ + pos_ + 1, value, n);
    pos_ += 1 + n;
    return true;
}

bool CTagWriter::Int16(int16_t v) { return Fixed(TAG_INT16, &v, 2); }
bool CTagWriter::Int32(int32_t v) { return Fixed(TAG_INT32, &v, 4); }
bool CTagWriter::Dfp(decimal64 v) { return Fixed(TAG_DFP, &v, 8); }

bool CTagWriter::String(void const* s, size_t n) {
    if (n <= 255) {
        if (!Room(2) || !Room(2 + n)) return false;
        p_[pos_] = TAG_STRING;
        p_[pos_ + 1] = static_cast<unsigned char>(n);
        if (n) std::memcpy(p_ + pos_ + 2, s, n);
        pos_ += 2 + n;
        return true;
    }
    if (n > 0x7FFFFFFF || !Room(5) || !Room(5 + n)) return false;
    p_[pos_] = TAG_LSTRING;
    auto len = int32_t(n);
    std::memcpy(p_ + pos_ + 1, &len, 4);
    std::memcpy(p_ + pos_ + 5, s, n);
    pos_ += 5 + n;
    return true;
}

void CTagWriter::End() {
    if (pos_ < len_) std::memset(p_ + pos_, 0, len_ - pos_);
}

// ---------------------------------------------------------------- reading

bool CTagReader::Next(Item& item) {
    if (ended_) return false;
    if (pos_ >= len_) {
        ended_ = true;
        return false;
    }
    unsigned tag = p_[pos_++];
    if (tag == TAG_END) {
        ended_ = true;
        return false;
    }
    auto stop = [&](int code) {
        ended_ = true;
        error_ = code;
        return false;
    };
    if (!t_TagValid(tag)) return stop(E_TAGINVALID);
    size_t left = len_ - pos_;
    item.tag = static_cast<unsigned char>(tag);
    if (!IsString(tag)) {
        size_t n = FixedSize(tag);
        if (n > left) return stop(E_TAGDAMAGED);
        item.value = p_ + pos_;
        item.size = n;
        pos_ += n;
    } else {
        size_t head = tag == TAG_STRING ? 1 : tag == TAG_WSTRING ? 2 : 4;
        if (head > left) return stop(E_TAGDAMAGED);
        int64_t n;
        if (tag == TAG_STRING) n = p_[pos_];
        else if (tag == TAG_WSTRING) n = Load<uint16_t>(p_ + pos_);
        else n = Load<int32_t>(p_ + pos_);
        if (n < 0 || uint64_t(n) > left - head) return stop(E_TAGDAMAGED);
        item.value = p_ + pos_ + head;
        item.size = size_t(n);
        pos_ += head + size_t(n);
    }
    ++items_;
    return true;
}

int32_t CTagReader::Int32() {
    Item it;
    if (!Next(it)) return 0;
    switch (it.tag) {
    case TAG_INT16: return Load<int16_t>(it.value);
    case TAG_INT32: return Load<int32_t>(it.value);
    case TAG_DFP: return _t_L(Load<decimal64>(it.value));
    case TAG_BCD: {
        unsigned char b[8];
        std::memcpy(b, it.value, 8);
        return _t_L(bcd2dfp(b));
    }
    case TAG_IEEE: return _t_L(Load<double>(it.value));
    default: return _t_L(std::strtol(Text(it.value, it.size).c_str(), nullptr, 10));
    }
}

int16_t CTagReader::Int16() { return int16_t(_t_I(int(Int32()))); }

decimal64 CTagReader::Dfp() {
    Item it;
    if (!Next(it)) return DfpEncode(false, 0, 0);
    switch (it.tag) {
    case TAG_INT16: return decimal64(Load<int16_t>(it.value));
    case TAG_INT32: return decimal64(Load<int32_t>(it.value));
    case TAG_DFP: return Load<decimal64>(it.value);
    case TAG_BCD: {
        unsigned char b[8];
        std::memcpy(b, it.value, 8);
        return bcd2dfp(b);
    }
    case TAG_IEEE: return Ieee2Dfp(Load<double>(it.value));
    default: return DfpOfText(Text(it.value, it.size));
    }
}

CBString CTagReader::String() {
    Item it;
    if (!Next(it)) return CBString();
    char text[40];
    switch (it.tag) {
    case TAG_INT16: std::snprintf(text, sizeof text, "%d", int(Load<int16_t>(it.value))); return text;
    case TAG_INT32: std::snprintf(text, sizeof text, "%d", int(Load<int32_t>(it.value))); return text;
    case TAG_DFP: return t_DfpFormatG(Load<decimal64>(it.value));
    case TAG_BCD: {
        unsigned char b[8];
        std::memcpy(b, it.value, 8);
        return t_DfpFormatG(bcd2dfp(b));
    }
    case TAG_IEEE: std::snprintf(text, sizeof text, "%.14G", Load<double>(it.value)); return text;
    default: return CBString(it.value, int(it.size));
    }
}

}  // namespace ovrin
