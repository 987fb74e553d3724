// A keyed substitution over the 95 printable characters. Each output byte is
// y = 32 + ((32 - x + (t mod 95)) mod 95), t a mixing of the running key, and the state then
// moves by x XOR y, which both directions see alike: the routine is its own inverse from the
// same start state. The parameters here are agreed with the data server.
#include "scramble.h"

#include <cstdint>

namespace {

constexpr uint32_t kStart = 0x2F6A91C3u;
constexpr uint32_t kMultiple = 73;
constexpr uint32_t kCounterBound = 211;
// The priming text, kept as stored bytes and turned into text when a message is processed.
constexpr unsigned char kPrimingStored[] = {0x73, 0x4A, 0x1D, 0x0B, 0x4D, 0x66, 0x1C, 0x44,
                                            0x7E, 0x49, 0x0F, 0x58};
constexpr unsigned char kPrimingMask = 0x3C;

uint32_t key;
uint32_t salt;

inline uint32_t Mix(uint32_t k) {
    k ^= k >> 13;
    k *= 0x5BD1E995u;
    // The same as masking after the second xor-shift, one step shorter: k >> 15 fits the mask.
    return (k & 0x1FFFFFFFu) ^ (k >> 15);
}

}  // namespace

void ecrypt(char* text, unsigned length) {
    if (!text) {
        key = salt = length;
        return;
    }
    // Every byte waits for the key the byte before it left, so the speed of transfers is the
    // length of this chain: the state stays in registers, t mod 95 is a multiply by a reciprocal
    // exact for t below 2^29, and the final modulo of a sum below 190 is one subtraction.
    auto* p = reinterpret_cast<unsigned char*>(text);
    uint32_t k = key, s = salt;
    for (unsigned i = 0; i < length; ++i) {
        uint32_t x = p[i];
        if (x - 32u > 94u) continue;
        uint32_t t = Mix(k);
        uint32_t r = t - uint32_t((uint64_t(t) * 2893451653u) >> 38) * 95u;
        // 127 - x + r is 32 - x + 95 + t mod 95, within 1..189.
        uint32_t u = 127u - x + r;
        if (u >= 95u) u -= 95u;
        uint32_t y = 32u + u;
        if (++s == kCounterBound) s = 0;
        k = (x ^ y) + kMultiple * t + s;
        p[i] = static_cast<unsigned char>(y);
    }
    key = k;
    salt = s;
}

void ScrambleBody(char* body, unsigned length) {
    char priming[sizeof kPrimingStored];
    for (unsigned i = 0; i < sizeof priming; ++i) priming[i] = char(kPrimingStored[i] ^ kPrimingMask);
    ecrypt(nullptr, kStart);
    ecrypt(priming, sizeof priming);
    ecrypt(body, length);
}
