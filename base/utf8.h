// UTF-8 <-> 32-bit wide character codec. Exported with C linkage under plain names, because
// programs outside the C++ namespace (and plain C callers) link against them directly.
//
// insize and outsize count code points on the wide side and bytes on the UTF-8 side. A null
// output pointer only counts. Every failure is a result of 0.
#pragma once

#include <stddef.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

// Returns the number of code points decoded (or counted).
size_t utf8_to_wchar(const unsigned char* in, size_t insize, wchar_t* out, size_t outsize, int flags);
// Returns the number of bytes written (or counted).
size_t wchar_to_utf8(const wchar_t* in, size_t insize, unsigned char* out, size_t outsize, int flags);
// Number of continuation bytes that follow the lead byte; 0 for ASCII and for non-lead bytes.
int utf8_bytes(int lead);

#ifdef __cplusplus
}

namespace ovrin {
// Flags of the codec.
enum : int {
    UTF8_SKIP_INVALID = 1,  // skip what does not decode or encode instead of failing the call
    UTF8_DROP_BOM = 2,      // drop byte-order marks (U+FEFF)
};
}  // namespace ovrin
#endif
