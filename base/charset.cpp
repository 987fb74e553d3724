#include "base/charset.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "base/charset_internal.h"
#include "base/scr.h"
#include "base/utf8_decode.h"

namespace ovrin {

void t_CharsetInit() {}
void t_CharsetExit() {}

namespace {

// The UTF-8 forms are stored as words whose low byte comes first in memory.
static_assert(std::endian::native == std::endian::little);

constexpr uint64_t kHighBits = 0x8080808080808080ull;
constexpr uint64_t kLowBits = 0x0101010101010101ull;

inline uint64_t load8(const unsigned char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}
// Eight ASCII bytes, none of them NUL.
inline bool plainAscii8(uint64_t w) { return ((w | ((w - kLowBits) & ~w)) & kHighBits) == 0; }

inline unsigned long cstrlen(unsigned char const* s) { return std::strlen(reinterpret_cast<const char*>(s)); }

// Collects a conversion's output in a buffer on the stack and appends it to the result a piece
// at a time. The result is reserved to its size up front but never zero-filled, as resize would
// do: on long texts that fill alone touched every fresh page once more than iconv does.
class Sink {
public:
    Sink(CBString& r, size_t size) : s_(r.str()) { s_.reserve(size); }
    unsigned char* begin() { return buf_; }
    // Room for `need` more bytes at d (at most the buffer's 16 KB).
    unsigned char* room(unsigned char* d, size_t need) {
        return size_t(buf_ + sizeof buf_ - d) >= need ? d : flush(d);
    }
    unsigned char* flush(unsigned char* d) {
        s_.append(reinterpret_cast<const char*>(buf_), size_t(d - buf_));
        return buf_;
    }
    static constexpr size_t kRoom = 64;

private:
    std::string& s_;
    unsigned char buf_[16384];
};

struct Set {
    const uint32_t* awc;
    const CodeMap* map;
    size_t count;
    const std::array<unsigned char, detail::kLowCodes>& low;
    const std::array<uint32_t, 256>& u8;
};
const Set kOvrin{t_awcOvrin, mapOvrin, std::size(mapOvrin), detail::t_lowOvrin, detail::t_u8Ovrin};
const Set kGemlo{t_awcGemlo, mapGemlo, std::size(mapGemlo), detail::t_lowGemlo, detail::t_u8Gemlo};

inline unsigned char toSet(const Set& set, uint32_t wc) {
    return wc < detail::kLowCodes ? set.low[wc] : detail::wcsearch(set.map, set.count, wc);
}

CBString utf8ToSet(const Set& set, unsigned char const* s, unsigned long n) {
    CBString r;
    if (!s) return r;
    // Every character that comes out has a lead byte of its own, so the bytes that are not
    // continuation bytes (10xxxxxx) bound the result; it is sized to the text, not to its bytes.
    size_t bound = n;
    unsigned long i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint64_t w = load8(s + i);
        bound -= size_t(__builtin_popcountll(w & ~(w << 1) & kHighBits));
    }
    for (; i < n; ++i) bound -= (s[i] & 0xC0) == 0x80;
    Sink out(r, bound);
    unsigned char* d = out.begin();
    i = 0;
    while (i < n) {
        d = out.room(d, Sink::kRoom);
        while (i + 8 <= n && plainAscii8(load8(s + i))) {
            std::memcpy(d, s + i, 8);
            d += 8;
            i += 8;
            d = out.room(d, 8);
        }
        if (i >= n) break;
        // Two-byte sequences (every accented Latin letter) decode here, without the general step.
        const uint32_t b = s[i];
        if (b >= 0xC2 && b < 0xE0 && i + 1 < n && (s[i + 1] & 0xC0) == 0x80) {
            *d++ = set.low[(b & 0x1F) << 6 | (s[i + 1] & 0x3F)];
            i += 2;
            continue;
        }
        uint32_t wc;
        const size_t len = detail::utf8_decode(s + i, n - i, wc);
        if (len == 0) {  // invalid: skipped a byte at a time
            ++i;
            continue;
        }
        if (wc == 0) break;
        i += len;
        *d++ = toSet(set, wc);
    }
    out.flush(d);
    return r;
}

// Bytes to UTF-8 through a table of each byte's form (a set's own, or composed with a map into it).
CBString bytesToUtf8(const std::array<uint32_t, 256>& forms, unsigned char const* s, unsigned long n) {
    CBString r;
    if (!s) return r;
    // Exact size first, so the result is written once and never moved; words of plain ASCII
    // are counted and copied eight bytes at a time.
    size_t total = n;
    unsigned long i = 0;
    for (; i + 8 <= n; i += 8)
        if (load8(s + i) & kHighBits)
            for (int k = 0; k < 8; ++k) total += (forms[s[i + k]] >> 24) - 1;
    for (; i < n; ++i) total += (forms[s[i]] >> 24) - 1;
    Sink out(r, total);
    unsigned char* d = out.begin();
    // Every character is stored as one four-byte word (room for eight of them is asked first).
    auto put = [&](unsigned char b) {
        const uint32_t e = forms[b];
        std::memcpy(d, &e, 4);  // little-endian: the sequence's first byte lands first
        d += e >> 24;
    };
    for (i = 0; i + 8 <= n; i += 8) {
        d = out.room(d, 8 * 4);
        if (!(load8(s + i) & kHighBits)) {
            std::memcpy(d, s + i, 8);
            d += 8;
            continue;
        }
        for (int k = 0; k < 8; ++k) put(s[i + k]);
    }
    d = out.room(d, 8 * 4);
    for (; i < n; ++i) put(s[i]);
    out.flush(d);
    return r;
}

CBString setToUtf8(const Set& set, unsigned char const* s, unsigned long n) { return bytesToUtf8(set.u8, s, n); }

CBString setToWide(const Set& set, unsigned char const* s, unsigned long n) {
    CBString r;
    if (!s) return r;
    Sink out(r, size_t(n) * 4);
    unsigned char* d = out.begin();
    for (unsigned long i = 0; i < n; ++i, d += 4) {
        d = out.room(d, 4);
        const uint32_t wc = set.awc[s[i]];
        d[0] = static_cast<unsigned char>(wc);
        d[1] = static_cast<unsigned char>(wc >> 8);
        d[2] = 0;
        d[3] = 0;
    }
    out.flush(d);
    return r;
}

CBString wideToSet(const Set& set, wchar_t const* s, unsigned long n) {
    CBString r;
    if (!s) return r;
    Sink out(r, n);
    unsigned char* d = out.begin();
    for (unsigned long i = 0; i < n; ++i) {
        d = out.room(d, 1);
        *d++ = toSet(set, uint32_t(s[i]));
    }
    out.flush(d);
    return r;
}

inline unsigned char mapByte(const unsigned char* table, int c) {
    const unsigned char b = static_cast<unsigned char>(c);
    return b < 128 ? b : table[b - 128];
}

CBString mapString(const unsigned char* table, unsigned char const* s, unsigned long n) {
    CBString r;
    if (!s) return r;
    if (n < 256) {
        r.str().resize(n);
        unsigned char* d = reinterpret_cast<unsigned char*>(r.str().data());
        for (unsigned long i = 0; i < n; ++i) d[i] = mapByte(table, s[i]);
        return r;
    }
    // Long strings: one lookup per byte without a branch, through the map widened to all bytes,
    // a piece at a time.
    unsigned char all[256];
    for (int b = 0; b < 128; ++b) all[b] = static_cast<unsigned char>(b);
    std::memcpy(all + 128, table, 128);
    Sink out(r, n);
    unsigned char* d = out.begin();
    constexpr unsigned long kStep = 4096;
    for (unsigned long i = 0; i < n; i += kStep) {
        const unsigned long len = std::min(kStep, n - i);
        d = out.room(d, len);
        for (unsigned long k = 0; k < len; ++k) d[k] = all[s[i + k]];
        d += len;
    }
    out.flush(d);
    return r;
}

}  // namespace

// ---- Unicode and wide characters

CBString t_strwchar2utf8(wchar_t const* s, unsigned long n) {
    CBString r;
    if (!s) return r;
    r.str().reserve(n);
    for (unsigned long i = 0; i < n; ++i) {
        // Each code point alone: one that does not encode vanishes without taking the rest along.
        unsigned char buf[6];
        const size_t len = wchar_to_utf8(s + i, 1, buf, sizeof buf, UTF8_SKIP_INVALID);
        r.str().append(reinterpret_cast<const char*>(buf), len);
    }
    return r;
}
CBString t_strwchar2utf8(wchar_t const* s) { return s ? t_strwchar2utf8(s, std::wcslen(s)) : CBString(); }
CBString t_wchar2utf8(int wc) {
    const wchar_t w = wc;
    return t_strwchar2utf8(&w, 1);
}

wchar_t t_utf82wchar(unsigned char const* s, unsigned long n) {
    if (!s || n == 0) return 0;
    const unsigned long len = std::min<unsigned long>(n, 1 + unsigned(utf8_bytes(s[0])));
    wchar_t wc = 0;
    return utf8_to_wchar(s, len, &wc, 1, 0) == 1 ? wc : 0;
}

CBString t_strutf82wchar(unsigned char const* s, unsigned long n) {
    CBString r;
    if (!s || n == 0) return r;
    std::vector<wchar_t> wide(n);
    const size_t count = utf8_to_wchar(s, n, wide.data(), wide.size(), UTF8_SKIP_INVALID);
    Sink out(r, count * 4);
    unsigned char* d = out.begin();
    for (size_t i = 0; i < count; ++i, d += 4) {
        d = out.room(d, 4);
        const uint32_t wc = uint32_t(wide[i]);
        d[0] = static_cast<unsigned char>(wc);
        d[1] = static_cast<unsigned char>(wc >> 8);
        d[2] = static_cast<unsigned char>(wc >> 16);
        d[3] = static_cast<unsigned char>(wc >> 24);
    }
    out.flush(d);
    return r;
}
CBString t_strutf82wchar(unsigned char const* s) { return s ? t_strutf82wchar(s, cstrlen(s)) : CBString(); }

// ---- Into the one-byte sets

// A negative wchar_t is no code point: compared unsigned it finds nothing and gives '?'.
unsigned char t_wchar2ovrin(wchar_t wc) { return toSet(kOvrin, uint32_t(wc)); }
unsigned char t_wchar2gemlo(wchar_t wc) { return toSet(kGemlo, uint32_t(wc)); }

CBString t_strwchar2ovrin(wchar_t const* s, unsigned long n) { return wideToSet(kOvrin, s, n); }
CBString t_strwchar2ovrin(wchar_t const* s) { return s ? wideToSet(kOvrin, s, std::wcslen(s)) : CBString(); }
CBString t_strwchar2gemlo(wchar_t const* s, unsigned long n) { return wideToSet(kGemlo, s, n); }
CBString t_strwchar2gemlo(wchar_t const* s) { return s ? wideToSet(kGemlo, s, std::wcslen(s)) : CBString(); }

// Both forms of a conversion of bytes: counted, and zero-terminated.
#define OV_BYTES_CONVERSION(name, impl, arg)                                                        \
    CBString name(unsigned char const* s, unsigned long n) { return impl(arg, s, n); }              \
    CBString name(unsigned char const* s) { return s ? impl(arg, s, cstrlen(s)) : CBString(); }

OV_BYTES_CONVERSION(t_strutf82ovrin, utf8ToSet, kOvrin)
OV_BYTES_CONVERSION(t_strutf82gemlo, utf8ToSet, kGemlo)

// ---- Out of the one-byte sets

OV_BYTES_CONVERSION(t_strovrin2wchar, setToWide, kOvrin)
OV_BYTES_CONVERSION(t_strgemlo2wchar, setToWide, kGemlo)
OV_BYTES_CONVERSION(t_strovrin2utf8, setToUtf8, kOvrin)
OV_BYTES_CONVERSION(t_strgemlo2utf8, setToUtf8, kGemlo)
CBString t_ovrin2utf8(int c) {
    const unsigned char b = static_cast<unsigned char>(c);
    return setToUtf8(kOvrin, &b, 1);
}
CBString t_gemlo2utf8(int c) {
    const unsigned char b = static_cast<unsigned char>(c);
    return setToUtf8(kGemlo, &b, 1);
}
OV_BYTES_CONVERSION(t_strlt92utf8, bytesToUtf8, detail::t_u8Lt9Ovrin)
OV_BYTES_CONVERSION(t_strwin2utf8, bytesToUtf8, detail::t_u8WinOvrin)

// ---- Between one-byte sets

#define OV_BYTE_MAP(fn, strfn, table)                                                               \
    unsigned char fn(int c) { return mapByte(table, c); }                                           \
    OV_BYTES_CONVERSION(strfn, mapString, table)

OV_BYTE_MAP(t_ovrin2gemlo, t_strovrin2gemlo, t_orn2gml)
OV_BYTE_MAP(t_ovrin2lt9, t_strovrin2lt9, t_orn2lt9)
OV_BYTE_MAP(t_ovrin2win, t_strovrin2win, t_orn2win)
OV_BYTE_MAP(t_ovrin2cp850, t_strovrin2cp850, t_orn2dos)
OV_BYTE_MAP(t_gemlo2lt9, t_strgemlo2lt9, t_gml2lt9)
OV_BYTE_MAP(t_gemlo2win, t_strgemlo2win, t_gml2win)
OV_BYTE_MAP(t_lt92ovrin, t_strlt92ovrin, t_lt92orn)
OV_BYTE_MAP(t_win2ovrin, t_strwin2ovrin, t_win2orn)
OV_BYTE_MAP(t_cp8502ovrin, t_strcp8502ovrin, t_dos2orn)
OV_BYTE_MAP(t_lt92gemlo, t_strlt92gemlo, t_lt92gml)
OV_BYTE_MAP(t_win2gemlo, t_strwin2gemlo, t_win2gml)
#undef OV_BYTE_MAP
#undef OV_BYTES_CONVERSION

unsigned char t_cp8502gemlo(int c) { return mapByte(t_orn2gml, mapByte(t_dos2orn, c)); }
CBString t_strcp8502gemlo(unsigned char const* s, unsigned long n) {
    CBString r = mapString(t_dos2orn, s, n);
    for (char& ch : r.str()) ch = static_cast<char>(mapByte(t_orn2gml, static_cast<unsigned char>(ch)));
    return r;
}
CBString t_strcp8502gemlo(unsigned char const* s) { return s ? t_strcp8502gemlo(s, cstrlen(s)) : CBString(); }

// ---- Classification and case on the program's set

namespace {

inline bool gemloActive() { return scr.iCharSet == CS_GEMLO; }

// -1 (end of file) has no class; any other value is taken as a byte, so a char that was
// sign-extended on its way in still finds its own entry.
inline unsigned char classOf(int c) {
    if (c == -1) return 0;
    return (gemloActive() ? t_gemlo_ctype : t_ovrin_ctype)[static_cast<unsigned char>(c)];
}

// Upper-half lookup in a case or folding table that starts at byte `first`; bytes outside it
// stay as they are.
template <size_t N>
inline unsigned char fold(const unsigned char (&table)[N], unsigned first, unsigned char b) {
    const unsigned i = unsigned(b) - first;
    return i < N ? table[i] : b;
}

template <typename F>
char* inPlace(char* s, F f) {
    if (!s) return s;
    for (char* p = s; *p; ++p) *p = static_cast<char>(f(static_cast<unsigned char>(*p)));
    return s;
}

constexpr unsigned char kPrintable = CT_ALPHA | CT_DIGIT | CT_SYMBOL;

bool fnsym(int c, const char* forbidden) {
    if (!(classOf(c) & kPrintable)) return false;
    const unsigned char b = static_cast<unsigned char>(c);
    return b >= 128 || !std::strchr(forbidden, b);
}

}  // namespace

bool t_islower(int c) { return classOf(c) & CT_LOWER; }
bool t_isupper(int c) { return classOf(c) & CT_UPPER; }
bool t_isalpha(int c) { return classOf(c) & CT_ALPHA; }
bool t_isalnum(int c) { return classOf(c) & (CT_ALPHA | CT_DIGIT); }
bool t_isdigit(int c) { return classOf(c) & CT_DIGIT; }
bool t_isspace(int c) { return classOf(c) & CT_SPACE; }
bool t_issymbol(int c) { return classOf(c) >= CT_SYMBOL; }
bool t_isprint(int c) { return c == ' ' || (classOf(c) & kPrintable); }

unsigned char t_tolower(int c) {
    if (c == -1) return 0;
    const unsigned char b = static_cast<unsigned char>(c);
    if (!(classOf(b) & CT_UPPER)) return b;
    if (b < 128) return static_cast<unsigned char>(b + 32);
    return gemloActive() ? fold(_gmllcase, 192, b) : fold(_ornlcase, 128, b);
}

unsigned char t_toupper(int c) {
    if (c == -1) return 0;
    const unsigned char b = static_cast<unsigned char>(c);
    if (!(classOf(b) & CT_LOWER)) return b;
    if (b < 128) return b & 0xDF;
    return gemloActive() ? fold(_gmlucase, 192, b) : fold(_ornucase, 128, b);
}

unsigned char t_toascii(int c) {
    if (c == -1) return 0;
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 128 || !(classOf(b) & CT_ALPHA)) return b;
    return gemloActive() ? fold(_gmlascii, 192, b) : fold(_ornascii, 128, b);
}

char* t_strlwr(char* s) { return inPlace(s, t_tolower); }
char* t_strupr(char* s) { return inPlace(s, t_toupper); }
char* t_strascii(char* s) { return inPlace(s, t_toascii); }

// ---- File-name symbols

// '"' quotes; '*', '?', '@', '#' and '$' are pattern characters and '=' stands for '*' in a
// destination pattern, so each kind of name forbids the ones that would change its meaning.
bool t_isfnsym(int c) { return fnsym(c, "\"#$*=?@"); }
bool t_issrcfnsym(int c) { return fnsym(c, "\"="); }
bool t_isdstfnsym(int c) { return fnsym(c, "\"#$?@"); }

unsigned char t_tofnsym(int c) { return t_isfnsym(c) ? t_tolower(c) : '_'; }
unsigned char t_tosrcfnsym(int c) { return t_issrcfnsym(c) ? t_tolower(c) : '_'; }
unsigned char t_todstfnsym(int c) {
    if (c == '*') c = '=';
    return t_isdstfnsym(c) ? t_tolower(c) : '_';
}

char* t_strfnsym(char* s) { return inPlace(s, t_tofnsym); }
char* t_strsrcfnsym(char* s) { return inPlace(s, t_tosrcfnsym); }
char* t_strdstfnsym(char* s) { return inPlace(s, t_todstfnsym); }

}  // namespace ovrin
