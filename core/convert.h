// Character conversion of channels. A channel carries an output character set in bits 8-13 of
// its flags and an input set in bits 24-29; UTF-8 (0x400), Windows-1252 (0x800), Latin-9
// (0x1000) and code page 850 (0x2000), each alone, make the channel convert between that set
// and the program's (the Gemlo set when the settings' iCharSet has 0x100, else the Ovrin set).
// Any other value passes characters through unchanged.
#pragma once

#include <cwchar>

#include "core/ovfile.h"
#include "platform/bstring/cbstring.h"

namespace ovrin {

// File and program share the Gemlo set or the Ovrin set on output: nothing to convert.
bool _isnative2native(OVFILE* f);

// One character read from the channel (a code point on a UTF-8 channel, else a byte) in the
// program's set; unchanged, every bit of it, on a channel without a conversion.
int t_chrconvin(OVFILE* f, int c);
// One program character for output: a code point for UTF-8, else a byte.
wchar_t t_chrconvout(OVFILE* f, wchar_t c);

// Whether t_strconvin changes what the channel reads: false when it copies the bytes as they are.
bool t_convertsin(OVFILE const* f);
// A counted input buffer as a program string. On a UTF-8 channel the buffer is UTF-8 text when
// utf8 is true, else n / 4 32-bit wide characters.
CBString t_strconvin(OVFILE* f, const unsigned char* p, unsigned long n, bool utf8);
// A program string for output, up to its first NUL (the whole string when nothing converts).
CBString t_strconvout(OVFILE* f, const CBString& s);
CBString t_strconvout(OVFILE* f, const unsigned char* p, unsigned long n);

// Copies n program bytes into an output record in the channel's form. Throws 1028 (also left in
// the channel's iLastError) when the UTF-8 form does not fit the n bytes.
char* t_memcpyout(char* dst, const unsigned char* src, unsigned long n, OVFILE* f);

// A program character in the form the channel's input set reads it back: what a push-back must
// hand the stream so that the next read gives the character again.
int _chrconvback(OVFILE* f, int c);

}  // namespace ovrin
