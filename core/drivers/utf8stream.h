// UTF-8 channels on byte streams.
//
// A channel whose character set is UTF-8 reads and writes code points. The C library's wide
// streams would encode them, but they go to write(2) a few bytes at a time and follow the
// locale, so the drivers encode and decode UTF-8 themselves on a byte-oriented stream. Only a
// stream that is wide-oriented already (standard input or output, set so by the terminal layer)
// keeps the wide calls, since a stream takes one orientation for its whole life.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace ovrin {

// The stream takes wide characters (its orientation was set wide), so the wide calls must serve it.
bool t_WideOriented(FILE* fp);

// The UTF-8 bytes of one code point into out (room for 6); returns their count, 0 for what is no
// code point (a surrogate, a negative value).
size_t t_Utf8Encode(uint32_t c, unsigned char* out);

// One code point written as UTF-8: c, or -1 when the stream refused the bytes. What is no code
// point is written as the byte `substitute` (the C library's wide streams write '?'), or fails
// with EILSEQ when that is 0.
int t_PutUtf8(FILE* fp, wchar_t c, unsigned char substitute);

// One character read as UTF-8: its code point, or -1 at the end of the input (also in the
// middle of a sequence). A byte that starts no valid sequence is the character itself, and
// what followed it is read again.
int t_GetUtf8(FILE* fp);

// c pushed back as its UTF-8 bytes, last byte first: c, or -1 when a byte could not be.
int t_UngetUtf8(FILE* fp, wchar_t c);

}  // namespace ovrin
