// The tagged-record statements: a list of BASIC variables, TYPE records and arrays moved to and
// from one binary record of tagged items: WRITE and READ on streams (READ also lists a folder),
// WRITE KEY and READ KEY by key or record number, READ NEXT, PREV, TOP and END, and their MAT
// forms. Every statement runs in the file-statement frame (basic/files/channel.h).
//
// Descriptor letters: c t a TYPE record (its CTypeMap rows), d CDfp, i CInt16, l CInt32,
// s CBString, r an IoList, z a zero-terminated string (output only). Output statements take d by
// value, i and l as int, the others by address; input statements take addresses. MAT statements
// take C T D I L S, each followed by the array (for C and T the CTypeMap row of the array of
// records) and two bounds (0: up to the array's upper bound).
#pragma once

#include <cstdarg>

#include "basic/number.h"
#include "core/ovfile.h"
#include "platform/bstring/cbstring.h"

namespace ovrin {

// Decodes the channel's record into the variables of desc; afterwards the channel's item count
// is the number of items the record holds (counted from the last r letter).
void _Buffer2Vars(OVFILE* f, char const* desc, va_list args);
void _Buffer2Arrays(OVFILE* f, char const* desc, va_list args);
// READ NEXT (1), PREV (2), TOP (3) or END (0) handing the key back.
void _ReadENPT(int ch, CBString* key, char const* desc, int which, va_list args, bool arrays);

void Read(int ch, char const* desc, ...);
void MatRead(int ch, char const* desc, ...);
void ReadKey(int ch, CInt32 n, char const* desc, ...);
void ReadKey(int ch, char const* key, char const* desc, ...);
void ReadKey(int ch, CBString const* key, char const* desc, ...);
void MatReadKey(int ch, CInt32 n, char const* desc, ...);
void MatReadKey(int ch, char const* key, char const* desc, ...);
void MatReadKey(int ch, CBString const* key, char const* desc, ...);

#define OVRIN_READ_SEQ(name)                                   \
    void name(int ch, CBString* key, char const* desc, ...);   \
    void name(int ch, CInt32* record, char const* desc, ...);  \
    void name(int ch, CInt16* record, char const* desc, ...);  \
    void name(int ch, CDfp* record, char const* desc, ...);
OVRIN_READ_SEQ(ReadNext)
OVRIN_READ_SEQ(ReadPrev)
OVRIN_READ_SEQ(ReadTop)
OVRIN_READ_SEQ(ReadEnd)
OVRIN_READ_SEQ(MatReadNext)
OVRIN_READ_SEQ(MatReadPrev)
OVRIN_READ_SEQ(MatReadTop)
OVRIN_READ_SEQ(MatReadEnd)
#undef OVRIN_READ_SEQ

void Write(int ch, char const* desc, ...);
void MatWrite(int ch, char const* desc, ...);
void WriteKey(int ch, CInt32 n, char const* desc, ...);
void WriteKey(int ch, char const* key, char const* desc, ...);
void WriteKey(int ch, CBString const* key, char const* desc, ...);
void MatWriteKey(int ch, CInt32 n, char const* desc, ...);
void MatWriteKey(int ch, char const* key, char const* desc, ...);
void MatWriteKey(int ch, CBString const* key, char const* desc, ...);

}  // namespace ovrin
