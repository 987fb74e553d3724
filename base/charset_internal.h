// Lookup helpers of the character-set module, shared by its tables and its conversions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/charset.h"

namespace ovrin::detail {

// Code point -> byte by binary search of a reverse map; '?' when the set lacks it. Where two
// bytes carry one code point the map lists the lower byte first, and this search finds it.
constexpr unsigned char wcsearch(const CodeMap* map, size_t count, uint32_t wc) {
    if (wc < 128) return static_cast<unsigned char>(wc);
    size_t lo = 0, hi = count;
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (wc < map[mid].wc) hi = mid;
        else if (wc > map[mid].wc) lo = mid + 1;
        else return map[mid].c;
    }
    return '?';
}

// The same answers for code points below 0x800 (ASCII and every two-byte UTF-8 sequence),
// precomputed from the search so the hot loop of UTF-8 decoding needs one lookup.
constexpr uint32_t kLowCodes = 0x800;
extern const std::array<unsigned char, kLowCodes> t_lowOvrin;
extern const std::array<unsigned char, kLowCodes> t_lowGemlo;

// The UTF-8 form of every byte of a set: bytes in order from the low end, length in the top
// byte. Bytes below 128 stay themselves (127 included); the others are encoded from t_awcOvrin
// or t_awcGemlo, all of which lie below U+10000 and so take two or three bytes.
extern const std::array<uint32_t, 256> t_u8Ovrin;
extern const std::array<uint32_t, 256> t_u8Gemlo;
// The same for Latin-9 and Windows-1252 bytes read into the Ovrin set: the bytes it lacks come
// out as the Ovrin set's stand-ins, exactly as the two conversions one after the other give them.
extern const std::array<uint32_t, 256> t_u8Lt9Ovrin;
extern const std::array<uint32_t, 256> t_u8WinOvrin;

}  // namespace ovrin::detail
