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
            t.second[b] = n > 1 ? bytes[1] : 0;
            t.extra[b] = static_cast<unsigned char>(n - 1);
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
// The processor's 64-byte vectors with byte permutes, compress and expand (AVX-512 VBMI and
// VBMI2, and BMI2's bit scatter and gather): a byte set's table then converts 64 bytes in a few
// instructions, and so does UTF-8 where each character takes one or two bytes, without a branch
// per character.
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
    return (b & bit_AVX512F) && (b & bit_AVX512BW) && (b & bit_BMI2) && (c & bit_AVX512VBMI) &&
           (c & bit_AVX512VBMI2);
}

bool vectorsAtHand() {
    static const bool yes = askVectors();
    return yes;
}

inline __mmask64 firstBytes(size_t k) { return k >= 64 ? ~__mmask64(0) : (__mmask64(1) << k) - 1; }

#define OV_VECTORS __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi2")))

// Each byte of v looked up in a table of 256.
OV_VECTORS inline __m512i lookUp(const unsigned char* table, __m512i v) {
    const __m512i t0 = _mm512_load_si512(table), t1 = _mm512_load_si512(table + 64);
    const __m512i t2 = _mm512_load_si512(table + 128), t3 = _mm512_load_si512(table + 192);
    const __m512i low = _mm512_permutex2var_epi8(t0, v, t1), high = _mm512_permutex2var_epi8(t2, v, t3);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low, high);
}

// The bytes of v from byte `from` on, moved down to its start.
OV_VECTORS inline __m512i shiftDown(__m512i v, size_t from) {
    const __m512i iota = _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45,
                                         44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26,
                                         25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6,
                                         5, 4, 3, 2, 1, 0);
    // The masked form: the plain one reads an undefined vector that the compiler warns of.
    return _mm512_maskz_permutexvar_epi8(~__mmask64(0), _mm512_add_epi8(iota, _mm512_set1_epi8(static_cast<char>(from))), v);
}

OV_VECTORS size_t convertBytes64(const CTextTable& t, const unsigned char* s, size_t n, unsigned char* d) {
    for (size_t i = 0; i < n; i += 64) {
        const __mmask64 m = firstBytes(n - i);
        _mm512_mask_storeu_epi8(d + i, m, lookUp(t.bytes, _mm512_maskz_loadu_epi8(m, s + i)));
    }
    return n;
}

// 64 characters at a time, each going out as one or two bytes: the first bytes and the second
// ones are looked up whole, the second ones packed together, and both spread out to where they
// land in the output, half a vector at a time (32 characters give at most 64 bytes). Where each
// lands comes from the mask of two-byte characters: every character takes an output position,
// a two-byte one also the next (bit scatter), and the positions that stay are packed (bit
// gather). A branch per character costs a mispredicted jump now and then, which is most of what
// a line with a few accented letters costs. A vector holding a three-byte form goes one
// character at a time.
OV_VECTORS size_t convertUtf864(const CTextTable& t, const unsigned char* s, size_t n, unsigned char* d) {
    constexpr uint64_t kEven = 0x5555555555555555ull, kOdd = 0xAAAAAAAAAAAAAAAAull;
    unsigned char* const start = d;
    for (size_t i = 0; i < n; i += 64) {
        const size_t k = n - i < 64 ? n - i : 64;
        const __mmask64 m = firstBytes(k);
        const __m512i v = _mm512_maskz_loadu_epi8(m, s + i);
        const __m512i extra = lookUp(t.extra, v);
        if (_mm512_mask_cmpgt_epu8_mask(m, extra, _mm512_set1_epi8(1))) {
            for (size_t j = 0; j < k; ++j) {
                const uint32_t e = t.seq[s[i + j]];
                std::memcpy(d, &e, 4);
                d += e >> 24;
            }
            continue;
        }
        const __mmask64 two = _mm512_mask_test_epi8_mask(m, extra, extra);
        const __m512i first = lookUp(t.bytes, v);
        const __m512i second = _mm512_maskz_compress_epi8(two, lookUp(t.second, v));
        size_t seconds = 0;
#pragma GCC unroll 2
        for (int half = 0; half < 2; ++half) {
            const uint32_t chars = uint32_t(m >> (32 * half)), twos = uint32_t(two >> (32 * half));
            const uint64_t secondSlots = _pdep_u64(twos, kOdd);
            const uint64_t used = _pdep_u64(chars, kEven) | secondSlots;
            __m512i out = _mm512_maskz_expand_epi8(_pext_u64(kEven, used), shiftDown(first, size_t(32 * half)));
            out = _mm512_mask_expand_epi8(out, _pext_u64(secondSlots, used), shiftDown(second, seconds));
            const size_t len = size_t(__builtin_popcountll(used));
            _mm512_mask_storeu_epi8(d, firstBytes(len), out);
            d += len;
            seconds += size_t(__builtin_popcount(twos));
        }
    }
    return size_t(d - start);
}

#undef OV_VECTORS
#endif

}  // namespace

// Without the vectors plain text goes a word at a time, from one character that needs the table
// to the next.
size_t t_ConvertText(const CTextTable& t, const unsigned char* s, size_t n, unsigned char* d, bool vectors) {
#if defined(__x86_64__)
    if (vectors && vectorsAtHand()) {
        return t.longest == 1 ? convertBytes64(t, s, n, d) : convertUtf864(t, s, n, d);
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
