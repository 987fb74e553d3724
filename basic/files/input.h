// Text input of BASIC programs: INPUT and MAT INPUT split one line into fields at the field
// separator, with quoting, and convert each field to its variable's kind; LINPUT takes a whole
// line; GET takes single characters without waiting; UNGET pushes characters back. Lines come
// from stream and pipe channels and from the console.
//
// Descriptor letters of INPUT (the address of the variable each): c t a TYPE record (its
// CTypeMap rows), d CDfp*, i CInt16*, l CInt32*, s CBString*, r IoList const*. MAT INPUT takes
// C T D I L S, each followed by the array (for C and T the CTypeMap row of the array of records)
// and two bounds. GET takes d i l s, UNGET d i l s z (values: d CDfp, i and l int, s CBString
// const*, z char const*).
#pragma once

#include <cstdarg>

#include "basic/number.h"
#include "core/ovfile.h"
#include "platform/bstring/cbstring.h"

namespace ovrin {

// Reads one line into the channel's record buffer: from the console's line editor (showing the
// prompt on channel 0) or through the driver.
void _Input(OVFILE* f, CBString const* prompt);
// The next field of the line read; counts it in the channel's item count.
CBString _BFetchText(OVFILE* f);
// Fill the variables of an INPUT or MAT INPUT descriptor from the line read.
void _Text2Vars(OVFILE* f, char const* desc, va_list args);
void _Text2Arrays(OVFILE* f, char const* desc, va_list args);

// A number field: '.' as decimal point whatever the settings or the locale, leading blanks
// skipped, up to the first character that does not fit; 0 for nothing readable. Integers keep
// the low 16 or 32 bits of the value read.
b_real b_FieldReal(CBString const& text);
int16_t b_FieldInt16(CBString const& text);
int32_t b_FieldInt32(CBString const& text);

void Input(char const* desc, ...);
void Input(int ch, char const* desc, ...);
void MatInput(char const* desc, ...);
void MatInput(int ch, char const* desc, ...);
void Linput(CBString* var);
void Linput(char const* prompt, CBString* var);
void Linput(CBString const* prompt, CBString* var);
void Linput(int ch, CBString* var);
void Get(char const* desc, ...);
void Get(int ch, char const* desc, ...);
void Unget(char const* desc, ...);
void Unget(int ch, char const* desc, ...);

}  // namespace ovrin
