// PRINT USING lays a list of items out through a format: its fields take the items in turn,
// every other character of the format is copied, and the format starts again while items
// remain. LINPUT USING edits one console field whose length a format or a string gives.
//
// Format fields: '!' one character; '\' to the next '\' a left-aligned field of that width (an
// open one runs to the end of the format); an apostrophe and a run of L, R or C (either case) a
// left-aligned, right-aligned or centred field of the run's length plus one, of E the whole
// string; an apostrophe before anything else one character; '#', '$', '*', '9', 'Z', 'z' a
// numeric field where the picture decoder accepts one (basic/format.h).
//
// Descriptor letters: d CDfp by value, i and l as int, s CBString const*, z char const*, or r an
// IoList const*; then, optionally, p and the print end as int. A field that meets another letter
// writes nothing and takes its argument.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "basic/number.h"
#include "core/ovfile.h"
#include "platform/bstring/cbstring.h"

namespace ovrin {

// The worker on a checked channel: straight to a text channel (in quote mode assembled into one
// field first), or, with record, into the record of a keyed or numbered channel (PRINT KEY
// USING).
void _PrintUsing(OVFILE* f, char const* fmt, size_t fmtLength, char const* desc, va_list args, bool record);

void PrintUsing(char const* fmt, char const* desc, ...);
void PrintUsing(int ch, char const* fmt, char const* desc, ...);
void PrintUsing(CBString const* fmt, char const* desc, ...);
void PrintUsing(int ch, CBString const* fmt, char const* desc, ...);

// The edited text: a field of the length of text, empty at the start unless keep is true, when
// it starts as text itself.
CBString _LinputUsing(bool keep, CBString const& text, int pos, CBString const* prompt);

void LinputUsing(char const* fmt, CBString* var);
void LinputUsing(CBString const* prompt, char const* fmt, CBString* var, CInt32 pos);
void LinputUsing(char const* prompt, char const* fmt, CBString* var, CInt32 pos);
void LinputUsing(CBString const* text, CBString* var);
void LinputUsing(CBString const* prompt, CBString const* text, CBString* var, CInt32 pos);
void LinputUsing(char const* prompt, CBString const* text, CBString* var, CInt32 pos);

}  // namespace ovrin
