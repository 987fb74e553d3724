// Names of tables, aliases, columns and indexes compare without regard to case. Most names a
// statement looks up differ from the others in their first byte already, which rules them out
// without the library call.
#pragma once

#include <strings.h>

// strcasecmp(a, b) == 0. Two ASCII bytes that differ in more than the case bit differ under any
// locale's folding; bytes above ASCII are left to the library.
inline bool _ovql_SameName(char const* a, char const* b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if ((x | y) < 0x80 && (x | 0x20) != (y | 0x20)) return false;
    return strcasecmp(a, b) == 0;
}
