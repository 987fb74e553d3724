// Text records in keyed, indexed, direct, random and SQL files: PRINT KEY, MAT PRINT KEY and
// PRINT KEY USING build in the channel's record buffer the text that PRINT, MAT PRINT and PRINT
// USING would write on a stream, and write it as one record; INPUT KEY and MAT INPUT KEY split a
// record into fields as INPUT splits a line; LINPUT KEY takes a record's text whole.
//
// Descriptor letters are those of PRINT and MAT PRINT (basic/files/print.h) and of INPUT and MAT
// INPUT (basic/files/input.h).
#pragma once

#include <cstdarg>
#include <cstddef>

#include "basic/number.h"
#include "core/ovfile.h"
#include "platform/bstring/cbstring.h"

namespace ovrin {

// ---- The record writers: bytes go to the record buffer at the write position, converted by
// the channel's set; a record that would pass the record length throws 1028.

// One character; a quote mark is doubled when dbl is true.
void _BPrintChar(OVFILE* f, int c, bool dbl);
// Bytes already in the channel's set, stored as they are.
void _BPrintRaw(OVFILE* f, char const* bytes, size_t n);
// A print end in a record: 1 the field separator in quote mode, else blanks up to the next
// multiple of 21 (at least one); 2 the line end of the channel's mode (none in ASA mode), the
// byte after it (two after CR LF) zero.
void _BPrintEnd(OVFILE* f, int end);
// A text with the quote rules of the block writer, then the end.
void _BPrintBlock(OVFILE* f, char const* text, size_t length, int end);
void _BPrintDfp(OVFILE* f, b_real v, int end);
void _BPrintInteger(OVFILE* f, long v, int end);
// Zeroes the record from the write position to its end.
void _BPrintFill(OVFILE* f);

// The workers, after the key set-up.
void _PrintKey(OVFILE* f, char const* desc, va_list args);
void _MatPrintKey(OVFILE* f, char const* desc, va_list args);

void PrintKey(int ch, CInt32 rec, char const* desc, ...);
void PrintKey(int ch, char const* key, char const* desc, ...);
void PrintKey(int ch, CBString const* key, char const* desc, ...);
void MatPrintKey(int ch, CInt32 rec, char const* desc, ...);
void MatPrintKey(int ch, char const* key, char const* desc, ...);
void MatPrintKey(int ch, CBString const* key, char const* desc, ...);
void PrintKeyUsing(int ch, CInt32 rec, CBString const* fmt, char const* desc, ...);
void PrintKeyUsing(int ch, CInt32 rec, char const* fmt, char const* desc, ...);
void PrintKeyUsing(int ch, char const* key, CBString const* fmt, char const* desc, ...);
void PrintKeyUsing(int ch, CBString const* key, CBString const* fmt, char const* desc, ...);
void PrintKeyUsing(int ch, char const* key, char const* fmt, char const* desc, ...);
void PrintKeyUsing(int ch, CBString const* key, char const* fmt, char const* desc, ...);
void InputKey(int ch, CInt32 rec, char const* desc, ...);
void InputKey(int ch, char const* key, char const* desc, ...);
void InputKey(int ch, CBString* key, char const* desc, ...);
void MatInputKey(int ch, CInt32 rec, char const* desc, ...);
void MatInputKey(int ch, char const* key, char const* desc, ...);
void MatInputKey(int ch, CBString* key, char const* desc, ...);
void LinputKey(int ch, CInt32 rec, CBString* var);
void LinputKey(int ch, char const* key, CBString* var);
void LinputKey(int ch, CBString const* key, CBString* var);

}  // namespace ovrin
