// One step of the UTF-8 decoder, shared by the codec and the conversions into the one-byte sets
// (which inline it in their loops instead of going through a scratch array).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ovrin::detail {

// Decodes the sequence at p, of which left (> 0) bytes are readable. Returns its length in bytes
// with the code point in cp, or 0 when it is invalid: a byte that cannot lead, too few bytes left,
// a following byte that is not 10xxxxxx, an overlong form or an encoded UTF-16 surrogate.
// Overlong forms are refused because they would let "/" (C0 AF) or "." (E0 80 AE) pass every
// check made on the decoded text; surrogates are no characters, so CESU-style pairs cannot
// pose as a character either. Five- and six-byte forms and values above U+10FFFF are kept.
inline size_t utf8_decode(const unsigned char* p, size_t left, uint32_t& cp) {
    const uint32_t b = p[0];
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    size_t len;
    uint32_t v, least;
    if ((b & 0xE0) == 0xC0) len = 2, v = b & 0x1F, least = 0x80;
    else if ((b & 0xF0) == 0xE0) len = 3, v = b & 0x0F, least = 0x800;
    else if ((b & 0xF8) == 0xF0) len = 4, v = b & 0x07, least = 0x10000;
    else if ((b & 0xFC) == 0xF8) len = 5, v = b & 0x03, least = 0x200000;
    else if ((b & 0xFE) == 0xFC) len = 6, v = b & 0x01, least = 0x4000000;
    else return 0;
    if (left < len) return 0;
    for (size_t i = 1; i < len; ++i) {
        const uint32_t c = p[i];
        if ((c & 0xC0) != 0x80) return 0;
        v = (v << 6) | (c & 0x3F);
    }
    if (v < least || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    cp = v;
    return len;
}

// Bytes that never start a valid sequence; a call without UTF8_SKIP_INVALID fails on them at once.
inline bool utf8_forbidden(uint32_t b) { return b == 0xC0 || b == 0xC1 || b == 0xF5 || b == 0xFF; }

}  // namespace ovrin::detail
