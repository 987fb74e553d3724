// The 8-byte BCD real and the file size, the library's own copies. The library calls only the
// hidden Dcl forms, so a program that also links another library exporting the same names
// (with other rounding rules) never changes what the library sends.
//
// A BCD real: byte 0 the exponent plus 128 (0 means zero), byte 1 the sign in bit 7 and the
// first digit in its low half, bytes 2-7 twelve more digits, high half first; the value is
// 0.d1...d13 x 10^exponent.
#include "dclient.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void DclIeee2Bcd(void* value) {
    auto* b = static_cast<unsigned char*>(value);
    double d;
    std::memcpy(&d, value, 8);
    if (d == 0) {
        std::memset(b, 0, 8);
        return;
    }
    char text[40];
    std::snprintf(text, sizeof text, "%.15g", d);
    const char* p = text;
    bool negative = *p == '-';
    if (negative) ++p;
    unsigned char out[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    if (!std::isfinite(d)) {
        out[0] = 128;
        out[1] = negative ? 0x80 : 0;
        std::memcpy(b, out, 8);
        return;
    }
    // Digits in order, the point skipped (',' too, under a program's own numeric locale), at
    // most 13 and no rounding; leading zeros count as digits.
    int digits[13] = {};
    int count = 0, before = 0;
    bool point = false;
    for (; *p && *p != 'e' && *p != 'E'; ++p) {
        if (*p == '.' || *p == ',') {
            point = true;
            continue;
        }
        if (*p < '0' || *p > '9') continue;
        if (!point) ++before;
        if (count < 13) digits[count++] = *p - '0';
    }
    long exponent = before;
    if (*p == 'e' || *p == 'E') exponent += std::strtol(p + 1, nullptr, 10);
    if (exponent >= 128) {
        static unsigned char const kLargest[8] = {0xFF, 0x09, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99};
        std::memcpy(out, kLargest, 8);
    } else if (exponent < -126) {
        out[0] = 0x01;
        out[1] = 0x01;
    } else {
        out[0] = static_cast<unsigned char>(exponent + 128);
        out[1] = static_cast<unsigned char>(digits[0]);
        for (int i = 1; i < 13; i += 2)
            out[2 + i / 2] = static_cast<unsigned char>(digits[i] << 4 | digits[i + 1]);
    }
    // A negative number keeps its sign at the limits too: -1e200 is the most negative value.
    if (negative) out[1] |= 0x80;
    std::memcpy(b, out, 8);
}

void DclBcd2Ieee(void* value) {
    auto* b = static_cast<unsigned char*>(value);
    double d = 0;
    if (b[0] != 0) {
        // Read through its decimal text, so every real comes out as the nearest double; the
        // digits are read as an integer with the exponent moved by 13 places.
        char text[40];
        int n = 0;
        if (b[1] & 0x80) text[n++] = '-';
        for (int i = 1; i <= 13; ++i) {
            unsigned nib = (i & 1) ? b[(i + 1) / 2] & 0x0F : b[i / 2 + 1] >> 4;
            text[n++] = char('0' + (nib > 9 ? 9 : nib));
        }
        n += std::snprintf(text + n, sizeof text - size_t(n), "e%d", int(b[0]) - 128 - 13);
        std::from_chars(text, text + n, d);
    }
    std::memcpy(value, &d, 8);
}

long DclFileLength(FILE* stream) {
    struct stat st;
    if (!stream || ::fstat(::fileno(stream), &st) != 0) return -1;
    return long(st.st_size);
}

extern "C" {
void ieee2bcd(void* value) { DclIeee2Bcd(value); }
void bcd2ieee(void* value) { DclBcd2Ieee(value); }
long filelength(FILE* stream) { return DclFileLength(stream); }
}
