#include "core/textout.h"

#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "base/scr.h"
#include "core/convert.h"
#include "core/drivers/utf8stream.h"
#include "core/init.h"

namespace ovrin {

const CTextTable& t_TextTable(OVFILE* f) {
    static CTextTable t;
    uint32_t key = (f->iFlags & FL_OUTCS_MASK) | ((Ovrin->iCharSet & CS_GEMLO) ? 1u : 0u);
    if (t.key != key) {
        bool utf8 = (f->iFlags & CS_UTF8) != 0;
        t.plainSame = true;
        t.longest = 1;
        for (int b = 0; b < 256; ++b) {
            t.out[b] = t_chrconvout(f, wchar_t(b));
            unsigned char bytes[6];
            size_t n = utf8 ? t_Utf8Encode(uint32_t(t.out[b]), bytes) : 1;
            if (!utf8) bytes[0] = static_cast<unsigned char>(t.out[b]);
            // What is no code point goes out as '?', as the driver writes it; so would forms
            // longer than the tables give (none do), which would not fit the word.
            if (n == 0 || n > 3) bytes[0] = '?', n = 1;
            t.bytes[b] = bytes[0];
            t.seq[b] = uint32_t(n) << 24;
            for (size_t i = 0; i < n; ++i) t.seq[b] |= uint32_t(bytes[i]) << (8 * i);
            if (n > t.longest) t.longest = n;
            if (b < 127 && (n != 1 || bytes[0] != b)) t.plainSame = false;
        }
        t.key = key;
    }
    return t;
}

namespace {

constexpr uint64_t kHighBits = 0x8080808080808080ull;
constexpr uint64_t kLowBits = 0x0101010101010101ull;

// The bytes of a word that are 127 or above (a high bit set, or set by adding one), and now and
// then a 126 beside a 255 that the addition carried into, which only costs a look-up.
inline uint64_t specialBytes(uint64_t w) { return (w | (w + kLowBits)) & kHighBits; }

#if defined(__x86_64__)
// The processor's 64-byte vectors with byte permutes (AVX-512 VBMI): a byte set's table then
// converts 64 bytes in a few instructions, and UTF-8 finds the characters that need the table
// 64 bytes at a time, without a branch per word.
// Asked of the processor itself on first use: the compiler's feature test would bring its own
// start-up routine into the library, which questions the processor at every program start.
bool askVectors() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE)) return false;
    // The system must save the vector registers' whole state (SSE, AVX, mask and upper halves).
    unsigned lo, hi;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & 0xe6) != 0xe6) return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return (b & bit_AVX512F) && (b & bit_AVX512BW) && (c & bit_AVX512VBMI);
}

bool vectorsAtHand() {
    static const bool yes = askVectors();
    return yes;
}

inline __mmask64 firstBytes(size_t k) { return k >= 64 ? ~__mmask64(0) : (__mmask64(1) << k) - 1; }

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) size_t
convertBytes64(const CTextTable& t, const unsigned char* s, size_t n, unsigned char* d) {
    const __m512i t0 = _mm512_load_si512(t.bytes), t1 = _mm512_load_si512(t.bytes + 64);
    const __m512i t2 = _mm512_load_si512(t.bytes + 128), t3 = _mm512_load_si512(t.bytes + 192);
    for (size_t i = 0; i < n; i += 64) {
        const __mmask64 m = firstBytes(n - i);
        const __m512i v = _mm512_maskz_loadu_epi8(m, s + i);
        const __m512i low = _mm512_permutex2var_epi8(t0, v, t1), high = _mm512_permutex2var_epi8(t2, v, t3);
        _mm512_mask_storeu_epi8(d + i, m, _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low, high));
    }
    return n;
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) size_t
convertUtf864(const CTextTable& t, const unsigned char* s, size_t n, unsigned char* d) {
    unsigned char* const start = d;
    const __m512i del = _mm512_set1_epi8(0x7F);
    for (size_t i = 0; i < n; i += 64) {
        const size_t k = n - i < 64 ? n - i : 64;
        const __mmask64 m = firstBytes(k);
        const __m512i v = _mm512_maskz_loadu_epi8(m, s + i);
        __mmask64 special = _mm512_mask_cmpge_epu8_mask(m, v, del);
        // The plain bytes between two special ones go out by a masked store of the whole
        // vector, placed so that the first of them lands at d.
        size_t from = 0;
        while (special) {
            const size_t at = size_t(__builtin_ctzll(special));
            _mm512_mask_storeu_epi8(d - from, firstBytes(at) & ~firstBytes(from), v);
            d += at - from;
            const uint32_t e = t.seq[s[i + at]];
            std::memcpy(d, &e, 4);
            d += e >> 24;
            from = at + 1;
            special &= special - 1;
        }
        _mm512_mask_storeu_epi8(d - from, m & ~firstBytes(from), v);
        d += k - from;
    }
    return size_t(d - start);
}
#endif

}  // namespace

bool t_TextVectors() {
#if defined(__x86_64__)
    return vectorsAtHand();
#else
    return false;
#endif
}

// Without the vectors plain text goes a word at a time, from one character that needs the table
// to the next.
size_t t_ConvertText(const CTextTable& t, const unsigned char* s, size_t n, unsigned char* d, bool vectors) {
#if defined(__x86_64__)
    if (vectors && vectorsAtHand()) {
        if (t.longest == 1) return convertBytes64(t, s, n, d);
        if (t.plainSame) return convertUtf864(t, s, n, d);
    }
#endif
    unsigned char* const start = d;
    size_t i = 0;
    auto one = [&](unsigned char b) {
        const uint32_t e = t.seq[b];
        std::memcpy(d, &e, 4);  // little-endian: the sequence's first byte lands first
        d += e >> 24;
    };
    if (t.plainSame)
        while (i + 8 <= n) {
            uint64_t w;
            std::memcpy(&w, s + i, 8);
            std::memcpy(d, &w, 8);
            uint64_t m = specialBytes(w);
            if (!m) {
                d += 8;
                i += 8;
                continue;
            }
            size_t k = size_t(__builtin_ctzll(m)) >> 3;
            d += k;
            i += k;
            one(s[i++]);
        }
    for (; i < n; ++i) one(s[i]);
    return size_t(d - start);
}

}  // namespace ovrin
