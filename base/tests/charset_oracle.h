// Reference data for the character-set tests, made without the code under test: the two sets
// written out as UTF-8 text, glibc's iconv for Latin-9, Windows-1252 and code page 850, and
// glibc's wide-character case functions.
#pragma once

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace oracle {

// Converts a whole buffer with iconv; nullopt when iconv refuses any part of it.
inline std::optional<std::string> iconvAll(const char* from, const char* to, const std::string& in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1)) throw std::runtime_error(std::string("iconv_open ") + from + " -> " + to);
    std::string out(in.size() * 8 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    const bool ok = rc != size_t(-1) && srcLeft == 0 && iconv(cd, nullptr, nullptr, &dst, &dstLeft) != size_t(-1);
    iconv_close(cd);
    if (!ok) return std::nullopt;
    out.resize(out.size() - dstLeft);
    return out;
}

inline std::vector<uint32_t> ucs4(const std::string& bytes) {
    std::vector<uint32_t> r(bytes.size() / 4);
    for (size_t i = 0; i < r.size(); ++i)
        r[i] = uint32_t(uint8_t(bytes[4 * i])) | uint32_t(uint8_t(bytes[4 * i + 1])) << 8 |
               uint32_t(uint8_t(bytes[4 * i + 2])) << 16 | uint32_t(uint8_t(bytes[4 * i + 3])) << 24;
    return r;
}

inline std::string ucs4Bytes(const std::vector<uint32_t>& cps) {
    std::string r;
    for (uint32_t c : cps)
        for (int k = 0; k < 4; ++k) r += char((c >> (8 * k)) & 0xFF);
    return r;
}

inline std::vector<uint32_t> decodeUtf8(const std::string& utf8) {
    auto r = iconvAll("UTF-8", "UCS-4LE", utf8);
    if (!r) throw std::runtime_error("bad UTF-8 in reference data");
    return ucs4(*r);
}

inline std::string encodeUtf8(uint32_t cp) {
    auto r = iconvAll("UCS-4LE", "UTF-8", ucs4Bytes({cp}));
    if (!r) throw std::runtime_error("iconv cannot encode");
    return *r;
}

// The code point of one byte of an iconv character set; nullopt where the set has none.
inline std::optional<uint32_t> codeOf(const char* set, int byte) {
    auto r = iconvAll(set, "UCS-4LE", std::string(1, char(byte)));
    if (!r || r->size() != 4) return std::nullopt;
    return ucs4(*r)[0];
}

// The byte of an iconv character set that holds the code point; nullopt where it has none.
inline std::optional<int> byteOf(const char* set, uint32_t cp) {
    auto r = iconvAll("UCS-4LE", set, ucs4Bytes({cp}));
    if (!r || r->size() != 1) return std::nullopt;
    return int(uint8_t((*r)[0]));
}

constexpr int kUndefined = -1;

// The Ovrin set, row by row as it is drawn; '?' of row 80 marks the undefined bytes.
inline const std::array<int64_t, 256>& ovrinSet() {
    static const std::array<int64_t, 256> set = [] {
        std::array<int64_t, 256> t{};
        for (int b = 0; b < 127; ++b) t[b] = b;
        t[127] = decodeUtf8("⌂").at(0);
        const char* rows[8] = {
            "??????ÂÀÁÃãËÊÈÏÎ", "ÌÍÔÒÓÕõÛÙÚØøŒœÝý", "┌┐┘└┼├┤┬┴─│░▒▓█╔", "╗╝╚╬╠╣╦╩═║×÷µ¶«»",
            "ÄäâàáÉëêèéïîìíÖö", "ôòóÜüûùúÇçÑñÆæÅå", "ß¿¡¢£¥₧€¼½ÿ§°²³¹", "ªºŠšŽžÐðÞþŸ±©®þÿ",
        };
        for (int r = 0; r < 8; ++r) {
            auto cps = decodeUtf8(rows[r]);
            if (cps.size() != 16) throw std::runtime_error("row of the Ovrin set is not 16 wide");
            for (int c = 0; c < 16; ++c) t[128 + 16 * r + c] = cps[c];
        }
        for (int b = 0x80; b <= 0x85; ++b) t[b] = kUndefined;
        return t;
    }();
    return set;
}

inline bool gemloDefined(int b) { return b < 128 || (b >= 0xA0 && b <= 0xB9) || (b >= 0xC0 && b <= 0xED); }

inline const std::array<int64_t, 256>& gemloSet() {
    static const std::array<int64_t, 256> set = [] {
        std::array<int64_t, 256> t{};
        for (int b = 0; b < 256; ++b) t[b] = gemloDefined(b) ? ovrinSet()[b] : kUndefined;
        return t;
    }();
    return set;
}

// First (lowest) upper-half byte of a set holding the code point.
inline std::optional<int> upperByteIn(const std::array<int64_t, 256>& set, uint32_t cp) {
    for (int b = 128; b < 256; ++b)
        if (set[b] == int64_t(cp)) return b;
    return std::nullopt;
}

// Code point -> byte as the sets answer it: ASCII as is, else the first byte holding it, else '?'.
inline int toSet(const std::array<int64_t, 256>& set, uint32_t cp) {
    if (cp < 128) return int(cp);
    return upperByteIn(set, cp).value_or('?');
}

inline locale_t utf8Locale() {
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    if (!loc) throw std::runtime_error("no C.UTF-8 locale");
    return loc;
}
inline uint32_t lowerOf(uint32_t cp) { return uint32_t(towlower_l(wint_t(cp), utf8Locale())); }
inline uint32_t upperOf(uint32_t cp) { return uint32_t(towupper_l(wint_t(cp), utf8Locale())); }
inline bool isUpper(uint32_t cp) { return iswupper_l(wint_t(cp), utf8Locale()); }
inline bool isLower(uint32_t cp) { return iswlower_l(wint_t(cp), utf8Locale()); }

inline bool isBoxDrawing(uint32_t cp) { return cp >= 0x2500 && cp <= 0x259F; }

}  // namespace oracle
