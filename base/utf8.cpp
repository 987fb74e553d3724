/*
 * Converts between UTF-8 bytes and 32-bit wide characters. Each direction walks its input once and
 * either writes the result or, given a null output, adds up its size. Decoding leaves the validity
 * of a sequence to utf8_decode, while encoding works out length and lead bits itself. Without
 * UTF8_SKIP_INVALID the first bad item turns the result into 0, although output before it may
 * already be written.
 */
#include "base/utf8.h"

#include <cstdint>

#include "base/utf8_decode.h"

using ovrin::UTF8_DROP_BOM;
using ovrin::UTF8_SKIP_INVALID;

extern "C" {

size_t utf8_to_wchar(const unsigned char* in, size_t insize, wchar_t* out, size_t outsize, int flags) {
    if (!in || insize == 0 || (out && outsize == 0)) return 0;
    const bool skip = flags & UTF8_SKIP_INVALID;
    size_t n = 0;
    for (size_t i = 0; i < insize;) {
        if (!skip && ovrin::detail::utf8_forbidden(in[i])) return 0;
        uint32_t cp;
        const size_t len = ovrin::detail::utf8_decode(in + i, insize - i, cp);
        if (len == 0) {
            if (!skip) return 0;
            // One byte is skipped, not a whole sequence, so in C3 41 the "A" after the broken lead
            // survives.
            ++i;
            continue;
        }
        i += len;
        if (out) {
            // This stands inside the writing branch, so a counting call includes the marks.
            if (cp == 0xFEFF && (flags & UTF8_DROP_BOM)) continue;
            if (n >= outsize) return 0;
            out[n] = wchar_t(cp);
        }
        ++n;
    }
    return n;
}

size_t wchar_to_utf8(const wchar_t* in, size_t insize, unsigned char* out, size_t outsize, int flags) {
    if (!in || insize == 0 || (out && outsize == 0)) return 0;
    size_t total = 0;
    for (size_t i = 0; i < insize; ++i) {
        const wchar_t wc = in[i];
        if (wc < 0 || (wc >= 0xD800 && wc <= 0xDFFF)) {
            if (!(flags & UTF8_SKIP_INVALID)) return 0;
            continue;
        }
        // Here the mark is dropped before the output is looked at, so counting leaves it out too.
        if (wc == 0xFEFF && (flags & UTF8_DROP_BOM)) continue;
        const uint32_t v = uint32_t(wc);
        size_t len;
        unsigned char lead;
        if (v < 0x80) len = 1, lead = 0;
        else if (v < 0x800) len = 2, lead = 0xC0;
        else if (v < 0x10000) len = 3, lead = 0xE0;
        else if (v < 0x200000) len = 4, lead = 0xF0;
        else if (v < 0x4000000) len = 5, lead = 0xF8;
        else len = 6, lead = 0xFC;
        if (out) {
            // total never exceeds outsize, so the subtraction cannot wrap.
            if (outsize - total < len) return 0;
            unsigned char* p = out + total;
            uint32_t rest = v;
            // Filled from the back, six bits at a time; what is left in rest fits beside the lead
            // bits.
            for (size_t k = len - 1; k > 0; --k) {
                p[k] = static_cast<unsigned char>(0x80 | (rest & 0x3F));
                rest >>= 6;
            }
            p[0] = static_cast<unsigned char>(lead | rest);
        }
        total += len;
    }
    return total;
}

int utf8_bytes(int lead) {
    const unsigned b = static_cast<unsigned char>(lead);
    if (b < 0x80) return 0;
    if ((b & 0xE0) == 0xC0) return 1;
    if ((b & 0xF0) == 0xE0) return 2;
    if ((b & 0xF8) == 0xF0) return 3;
    if ((b & 0xFC) == 0xF8) return 4;
    if ((b & 0xFE) == 0xFC) return 5;
    return 0;
}

}  // extern "C"
