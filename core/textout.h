// Program text converted for a channel's output set a piece at a time, for the string calls of
// the channel API: one table look-up per character instead of a conversion call each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwchar>

#include "core/ovfile.h"

namespace ovrin {

// What t_chrconvout makes of each byte for one channel set and program set.
struct CTextTable {
    uint32_t key = ~0u;
    wchar_t out[256];
    // The bytes each character goes out as: one byte for the byte sets; for UTF-8 its sequence,
    // first byte lowest, with the length in the top byte.
    uint32_t seq[256];
    // The same for the byte sets, one byte each.
    alignas(64) unsigned char bytes[256];
    // For UTF-8: each character's second byte (0 where it has none) and its length less one, so
    // that whole vectors of characters can be looked up at once.
    alignas(64) unsigned char second[256];
    alignas(64) unsigned char extra[256];
    size_t longest = 1;
    // Bytes 0-126 go out as they are, so runs of them can be copied whole.
    bool plainSame = false;

    // Room the conversion of n bytes may use: n times the longest form, and a word past it.
    size_t Room(size_t n) const { return n * longest + 8; }
};

// The table of the channel's output set and the program's set; built once and kept while the
// same pair is in use.
const CTextTable& t_TextTable(OVFILE* f);

// n bytes of program text converted into d, which has t.Room(n) bytes; returns the bytes that
// belong to the result. vectors: the processor's 64-byte vectors may be used (where it has
// them); false keeps to words of 8 bytes.
size_t t_ConvertText(const CTextTable& t, const unsigned char* s, size_t n, unsigned char* d, bool vectors = true);

}  // namespace ovrin
