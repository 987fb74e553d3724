// Description files of described ISAM files, the field and index definitions, and the
// field codecs the ISAM statements use.
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "core/drivers/cisam.h"
#include "platform/ovc/ovc.h"

namespace ovrin {

namespace {

struct FieldType {
    char const* word;
    uint32_t code;
    uint32_t size;  // the fixed size, 0 for types whose size is given
};

constexpr FieldType kTypes[] = {
    {"char", FT_CHAR, 0},     {"int16", FT_INT16, 2},   {"int32", FT_INT32, 4},
    {"double", FT_DOUBLE, 8}, {"float", FT_FLOAT, 4},   {"mint16", FT_MINT16, 2},
    {"mint32", FT_MINT32, 4}, {"string", FT_STRING, 0}, {"decimal", FT_DECIMAL, 0},
};

FieldType const* FindType(char const* word) {
    for (FieldType const& t : kTypes)
        if (std::strcmp(t.word, word) == 0) return &t;
    return nullptr;
}

// A packed decimal holds its sign and exponent in one byte and needs at least two digit bytes
// to be read back; a field that an open would refuse is not written either.
constexpr long kMinDecimal = 3;
constexpr long kMaxField = 32767;

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Pieces of text between separators; with keepEmpty, empty pieces between separators count.
std::vector<std::string> Split(std::string const& text, char const* seps, bool keepEmpty) {
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        size_t end = text.find_first_of(seps, at);
        std::string piece = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (keepEmpty || !piece.empty()) out.push_back(piece);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

std::vector<std::string> Words(std::string const& text) { return Split(text, " \t", false); }

// A size written as plain decimal digits, or -1.
long Number(std::string const& word) {
    if (word.empty() || word.size() > 9) return -1;
    long v = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

}  // namespace

int CCIsam::_ReadDescription(FILE* fp, int dataLen, std::vector<CRecPart>& fields) {
    char line[256];
    if (!std::fgets(line, sizeof line, fp)) return 0;  // the header, whatever it holds
    while (std::fgets(line, sizeof line, fp)) {
        if (!IsLetter(line[0])) continue;
        strlwr(line);
        char* save = nullptr;
        char* name = strtok_r(line, " \t\r\n", &save);
        char* pos = name ? strtok_r(nullptr, " \t\r\n", &save) : nullptr;
        char* size = pos ? strtok_r(nullptr, " \t\r\n", &save) : nullptr;
        char* word = size ? strtok_r(nullptr, "\t\r\n", &save) : nullptr;
        if (!word) continue;
        long p = std::strtol(pos, nullptr, 10);
        long n = std::strtol(size, nullptr, 10);
        FieldType const* t = FindType(word);
        if (!t) return 1061;
        if (t->size ? n != long(t->size) : n < (t->code == FT_DECIMAL ? kMinDecimal : 1)) return 1061;
        if (p < 0 || p >= dataLen || p + n > dataLen) return 1061;
        fields.emplace_back(CBString(name), t->code, uint32_t(p), uint32_t(n));
    }
    return 0;
}

void CCIsam::_WriteDescription(FILE* fp, CBString const& definition, std::vector<CRecPart>& fields) {
    if (std::fputs("DONNEES\tPOSITION\tTAILLE\tTYPE\tCONTENU\n", fp) < 0) throw errno;
    CBString lower = definition;
    lower.tolower();
    long position = 0;
    for (std::string const& item : Split(lower.str(), ",", true)) {
        std::vector<std::string> w = Words(item);
        if (w.size() < 2) throw 1035;
        FieldType const* t = FindType(w[1].c_str());
        if (!t) throw 1035;
        long size = t->size;
        if (!size) {
            size = w.size() > 2 ? Number(w[2]) : -1;
            if (size < (t->code == FT_DECIMAL ? kMinDecimal : 1) || size > kMaxField) throw 1035;
        }
        if (w.size() > 3) throw 1035;
        if (std::fprintf(fp, "%s\t%d\t%d\t%s\n", w[0].c_str(), int(position), int(size), t->word) < 0) throw errno;
        fields.emplace_back(CBString(w[0]), t->code, uint32_t(position), uint32_t(size));
        position += size;
    }
}

struct keydesc CCIsam::_IndexKey(CBString const& definition, std::vector<CRecPart> const& fields) {
    struct keydesc k;
    std::memset(&k, 0, sizeof k);
    k.k_flags = ISDUPS;
    if (CBString(definition).trim().empty()) return k;
    for (std::string const& part : Split(definition.str(), ",", true)) {
        std::vector<std::string> w = Words(part);
        size_t i = 0;
        if (!w.empty() && CBString(w[0]).caselessEqual("unique")) {
            k.k_flags = ISNODUPS;
            i = 1;
        }
        if (i >= w.size()) throw 1035;
        CBString name(w[i]);
        if (k.k_nparts >= NPARTS || !IsLetter(name.character(0)) || fields.empty()) throw 1037;
        CRecPart const* field = nullptr;
        for (CRecPart const& f : fields)
            if (f.sName.caselessEqual(name)) {
                field = &f;
                break;
            }
        if (!field) throw 1037;
        int type = field->iType == FT_DECIMAL ? CHARTYPE : int(field->iType);
        if (i + 1 < w.size()) {
            if (!CBString(w[i + 1]).caselessEqual("desc") || i + 2 < w.size()) throw 1035;
            type |= ISDESC;
        }
        struct keypart& kp = k.k_part[k.k_nparts++];
        kp.kp_start = short(field->iPosition);
        kp.kp_leng = short(field->iSize);
        kp.kp_type = short(type);
        // A key of several parts is as long as all of them together.
        k.k_len = short(k.k_len + kp.kp_leng);
    }
    return k;
}

// ---------------------------------------------------------------- field codecs

namespace {

constexpr uint64_t kMaxCoefficient = 9999999999999999ULL;  // 16 digits
constexpr int kBias = 398;
constexpr int kMaxQ = 369;

decimal64 DfpFromBits(uint64_t bits) {
    decimal64 d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

decimal64 DfpEncode(bool neg, uint64_t c, int q) {
    uint64_t sign = neg ? 1ULL << 63 : 0;
    auto biased = uint64_t(q + kBias);
    if (c < (1ULL << 53)) return DfpFromBits(sign | biased << 53 | c);
    return DfpFromBits(sign | 3ULL << 61 | biased << 51 | (c & ((1ULL << 51) - 1)));
}

}  // namespace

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

namespace {

// The exact text of a finite decimal64, coefficient and exponent ("-12345e-2"); false for an
// infinity or not-a-number.
bool DfpToText(decimal64 d, char* text, size_t size) {
    bool neg;
    uint64_t c;
    int q;
    if (!DfpParts(d, neg, c, q)) return false;
    std::snprintf(text, size, "%s%llue%d", neg ? "-" : "", static_cast<unsigned long long>(c), q);
    return true;
}

// The packed decimal as the library's text, at most 23 characters; false when it cannot be
// read.
bool PackedText(char const* field, int size, char (&text)[25]) {
    dec_t value;
    if (lddecimal(field, size, &value) != 0) return false;
    if (dectoasc(&value, text, 24, -1) != 0) return false;
    return true;
}

// Stores the value of a text in a packed decimal field; text that is no number gives the null
// form.
void StorePacked(char const* text, char* field, int size) {
    dec_t value;
    std::memset(&value, 0, sizeof value);
    value.dec_pos = -1;
    if (deccvasc(text, int(std::strlen(text)), &value) != 0) {
        std::memset(&value, 0, sizeof value);
        value.dec_pos = -1;
    }
    stdecimal(&value, field, size);
}

}  // namespace

int CCIsam::Ldint(char* field) { return ldint(field); }
int CCIsam::Ldlong(char* field) { return int(ldlong(field)); }
void CCIsam::Stint(short value, char* field) { stint(value, field); }
void CCIsam::Stlong(int value, char* field) { stlong(value, field); }

void CCIsam::Stchar(CBString const& value, char* field, int size) { stchar(value.c_str(), field, size); }

void CCIsam::Ststring(CBString const& value, char* field, int size) {
    if (size <= 0) return;
    size_t n = std::min(value.size(), size_t(size));
    std::memcpy(field, value.data(), n);
    std::memset(field + n, 0, size_t(size) - n);
}

decimal64 CCIsam::LddecimalDFP(char* field, int size) {
    char text[25];
    decimal64 d = DfpFromBits(uint64_t(kBias - 1) << 53);  // 0.0
    if (!PackedText(field, size, text)) return d;
    decimal64 parsed;
    if (DfpFromText(text, parsed)) return parsed;
    return DfpFromBits(uint64_t(kBias) << 53);  // no digits (the null value): 0
}

double CCIsam::LddecimalIEEE(char* field, int size) {
    char text[25];
    if (!PackedText(field, size, text)) return 0.0;
    double v = 0.0;
    std::from_chars(text, text + std::strlen(text), v);
    return v;
}

void CCIsam::StdecimalDFP(decimal64 value, char* field, int size) {
    char text[25] = "";
    DfpToText(value, text, sizeof text);
    StorePacked(text, field, size);
}

void CCIsam::StdecimalIEEE(double value, char* field, int size) {
    // The shortest text that reads back as the same double: six significant digits would
    // round amounts such as 12345.67 to 12345.7 before they reach the file.
    char text[25];
    auto r = std::to_chars(text, text + sizeof text - 1, value);
    *(r.ec == std::errc() ? r.ptr : text) = '\0';
    StorePacked(text, field, size);
}

}  // namespace ovrin
