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

uint32_t Mix(uint32_t k) {
    k ^= k >> 13;
    k *= 0x5BD1E995u;
    k ^= k >> 15;
    return k & 0x1FFFFFFFu;
}

}  // namespace

void ecrypt(char* text, unsigned length) {
    if (!text) {
        key = salt = length;
        return;
    }
    auto* p = reinterpret_cast<unsigned char*>(text);
    for (unsigned i = 0; i < length; ++i) {
        uint32_t x = p[i];
        if (x < 32 || x > 126) continue;
        uint32_t t = Mix(key);
        // 32 - x + 95 keeps the sum non-negative: the modulo is the non-negative one.
        uint32_t y = 32 + (32 - x + 95 + t % 95) % 95;
        if (++salt == kCounterBound) salt = 0;
        key = (x ^ y) + kMultiple * t + salt;
        p[i] = static_cast<unsigned char>(y);
    }
}

void ScrambleBody(char* body, unsigned length) {
    char priming[sizeof kPrimingStored];
    for (unsigned i = 0; i < sizeof priming; ++i) priming[i] = char(kPrimingStored[i] ^ kPrimingMask);
    ecrypt(nullptr, kStart);
    ecrypt(priming, sizeof priming);
    ecrypt(body, length);
}
