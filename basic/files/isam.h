// The ISAM statements: record access to described ISAM files, whose fixed-length records are laid
// out field by field in a description file. A program creates such a file, adds, deletes and
// selects indexes, finds a record by the values of the selected index, moves to the first,
// previous, next or last record, decodes the current record into its variables, and inserts,
// updates or deletes records; the raw forms move whole records as byte strings. Every statement
// but IsamCreate runs in the file-statement frame (basic/files/channel.h) on a channel of a
// described ISAM file, through the file manager's described-ISAM driver.
//
// Descriptor letters, one field each unless said otherwise: d a decimal (by value writing, CDfp*
// reading), i and l integers (int writing, CInt16* and CInt32* reading), s a CBString*, z a
// zero-terminated string (writing and keys; reading passes it over), c t a TYPE record's rows (a
// field per member), r an IoList (a field per variable), D I L S an array and two bounds (a field
// per element), C T the row of an array of TYPE records and two bounds.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "basic/number.h"
#include "basic/runtime.h"
#include "core/ovfile.h"
#include "platform/bstring/cbstring.h"

namespace ovrin {

class CCIsam;
struct CRecPart;

// A walk over the fields of the channel's record, in description order: each value read takes the
// field under the cursor and moves past it.
struct IsamCursor {
    OVFILE* f = nullptr;
    CCIsam* isam = nullptr;
    std::vector<CRecPart> const* fields = nullptr;
    size_t at = 0;

    bool Past() const;
};

// The cursor on the first field of the channel's record; 1064 when the file manager has no
// described-ISAM driver.
IsamCursor _IsamFields(OVFILE* f);

// The record of IsamInsert and IsamUpdate, built from the variables in the record buffer, which is
// cleared first. A value with no field left throws 1028; one its field cannot hold throws 1062.
void _VarsToIsamRecord(OVFILE* f, char const* desc, va_list args);
// The record buffer decoded into the variables. Decoding stops where the fields end: later letters
// leave their variables as they were, the rest of an array or TYPE record being filled gets zero
// or the empty string.
void _IsamBufferToVars(OVFILE* f, char const* desc, va_list args);
// The search key of index `index` built from values in the cleared record buffer, the letter at
// position j giving part j at the part's own place; returns the key bytes given (a text gives no
// more than its own length). 1036 for an index that does not exist, 1037 for a part it lacks.
int _ValuesToIsamKey(OVFILE* f, int index, char const* desc, va_list args);
// Key parts from part `part` on from the members of a TYPE record (row k giving part part + k);
// returns the key bytes they gave.
int _TypeToIsamKey(OVFILE* f, int index, unsigned part, CTypeMap const* rows);

// One value into the field (or key part) of the given type code and size. Numbers in text fields
// are written with '.' whatever the locale. A text longer than its field, or a number outside its
// field type's range, throws 1062; a type code outside 0 to 8 writes nothing.
void _IntToIsamBuffer(char* field, unsigned type, unsigned size, int value);
void _DfpToIsamBuffer(char* field, unsigned type, unsigned size, b_real value);
void _BStringToIsamBuffer(OVFILE* f, char* field, unsigned type, unsigned size, CBString const* value);

// The field under the cursor as a value of the program, the cursor moved past it; past the last
// field 0, decimal zero or the empty string, the cursor staying.
b_real _IsamBufferToDfp(IsamCursor& c);
int32_t _IsamBufferToLong(IsamCursor& c);
int16_t _IsamBufferToInt16(IsamCursor& c);
CBString _IsamBufferToBString(IsamCursor& c);

// ---- Statements.

void IsamCreate(char const* name, char const* fields, char const* indexes);
void IsamIndexAdd(int ch, char const* spec);
void IsamIndexDel(int ch, int n);
void IsamIndexUse(int ch, int n);
void IsamFind(int ch, char const* desc, ...);
void IsamRead(int ch, char const* desc, ...);
void IsamReadTop(int ch, char const* desc, ...);
void IsamReadPrev(int ch, char const* desc, ...);
void IsamReadNext(int ch, char const* desc, ...);
void IsamReadEnd(int ch, char const* desc, ...);
void IsamInsert(int ch, char const* desc, ...);
void IsamUpdate(int ch, char const* desc, ...);
void IsamDelete(int ch);
void IsamRawRead(int ch, CBString& rec);
void IsamRawReadTop(int ch, CBString& rec);
void IsamRawReadPrev(int ch, CBString& rec);
void IsamRawReadNext(int ch, CBString& rec);
void IsamRawReadEnd(int ch, CBString& rec);
// A char const* gives its bytes up to its zero byte, a CBString all of them.
void IsamRawInsert(int ch, CBString const& rec);
void IsamRawInsert(int ch, char const* rec);
void IsamRawUpdate(int ch, CBString const& rec);
void IsamRawUpdate(int ch, char const* rec);

}  // namespace ovrin
