/*
 * Finds the end of C strings, and changes their case or trims them in the caller's own buffer;
 * null comes back as null, and no string grows.
 */
#include "platform/ovc/ovc.h"

#include <cctype>
#include <cstring>

extern "C" {

char* strend(const char* s) { return s ? const_cast<char*>(s + std::strlen(s)) : nullptr; }

char* strupr(char* s) {
    if (!s) return s;
    for (char* p = s; *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = char(*p - 32);
    return s;
}

char* strlwr(char* s) {
    if (!s) return s;
    for (char* p = s; *p; ++p)
        if (*p >= 'A' && *p <= 'Z') *p = char(*p + 32);
    return s;
}

char* stripspace(char* s) {
    if (!s) return s;
    char* b = s;
    while (*b && std::isspace(static_cast<unsigned char>(*b))) ++b;
    size_t n = std::strlen(b);
    while (n > 0 && std::isspace(static_cast<unsigned char>(b[n - 1]))) --n;
    // The ranges can overlap, hence memmove. For "  ab ", b is s + 2 and n is 2, leaving "ab".
    std::memmove(s, b, n);
    s[n] = '\0';
    return s;
}

char* stripeol(char* s) {
    if (!s) return s;
    size_t n = std::strlen(s);
    while (n > 0 && (s[n - 1] == '\n' || s[n - 1] == '\r')) s[--n] = '\0';
    return s;
}

}  // extern "C"
