/*
 * Moves single characters between wide values and UTF-8 bytes on a stdio stream. Writing and
 * pushing back share one encoder, whose length of 0 marks a value without an encoding; reading
 * collects a sequence, has the codec check it and returns the bytes it cannot use to the stream.
 * The unlocked calls take no stream lock, so no other thread may use the stream meanwhile.
 */
#include "core/drivers/utf8stream.h"

#include <cerrno>
#include <cwchar>

#include "base/utf8.h"

namespace ovrin {

bool t_WideOriented(FILE* fp) {
#if defined(__GLIBC__)
    // What fwide(fp, 0) answers, without taking the stream's lock on every string.
    return fp->_mode > 0;
#else
    return std::fwide(fp, 0) > 0;
#endif
}

size_t t_Utf8Encode(uint32_t c, unsigned char* out) {
    if (c < 0x80) {
        out[0] = static_cast<unsigned char>(c);
        return 1;
    }
    if (c < 0x800) {
        // U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
        out[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        if (c >= 0xD800 && c <= 0xDFFF) return 0;
        out[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 3;
    }
    // The long forms, as the codec writes them; a negative wchar_t encodes to nothing.
    wchar_t w = wchar_t(c);
    return wchar_to_utf8(&w, 1, out, 6, 0);
}

int t_PutUtf8(FILE* fp, wchar_t c, unsigned char substitute) {
    unsigned char seq[6];
    size_t n = t_Utf8Encode(uint32_t(c), seq);
    if (n == 0) {
        if (!substitute) {
            errno = EILSEQ;
            return -1;
        }
        seq[0] = substitute;
        n = 1;
    }
    // The result is c even when the substitute byte was written in its place.
    if (n == 1) return putc_unlocked(seq[0], fp) == EOF ? -1 : int(c);
    return std::fwrite(seq, 1, n, fp) == n ? int(c) : -1;
}

int t_GetUtf8(FILE* fp) {
    int c = getc_unlocked(fp);
    if (c == EOF) return -1;
    int more = c >= 0x80 ? utf8_bytes(c) : 0;
    if (more <= 0) return c;
    unsigned char seq[6] = {static_cast<unsigned char>(c)};
    int got = 1;
    bool broken = false;
    while (got <= more && !broken) {
        int d = getc_unlocked(fp);
        if (d == EOF) return -1;
        seq[got++] = static_cast<unsigned char>(d);
        // The offending byte is already in seq, so it is pushed back too: 0xC3 0x41 returns 0xC3
        // and leaves 0x41 to be read.
        broken = (d & 0xC0) != 0x80;
    }
    wchar_t w = 0;
    if (!broken && utf8_to_wchar(seq, size_t(got), &w, 1, 0) == 1) return int(w);
    // Not a sequence after all: the lead byte is the character.
    for (int i = got - 1; i >= 1; --i) std::ungetc(seq[i], fp);
    return c;
}

int t_UngetUtf8(FILE* fp, wchar_t c) {
    unsigned char seq[6];
    size_t n = t_Utf8Encode(uint32_t(c), seq);
    if (n == 0) return -1;
    // ungetc returns bytes in reverse order, so the lead byte goes last.
    for (size_t i = n; i-- > 0;)
        if (std::ungetc(seq[i], fp) == EOF) return -1;
    return int(c);
}

}  // namespace ovrin
