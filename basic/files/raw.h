// The raw record statements: a whole record moved as one string of bytes, without decoding its
// items and without character-set conversion. RAW READ and RAW WRITE on streams, RAW READ KEY and
// RAW WRITE KEY by key or record number, RAW READ NEXT, PREV, TOP and END handing back the key or
// the record number. Every statement runs in the file-statement frame (basic/files/channel.h).
#pragma once

#include "basic/number.h"
#include "core/ovfile.h"
#include "platform/bstring/cbstring.h"

namespace ovrin {

// The n bytes at the start of the channel's record, the rest of the record zero; 1028 when they
// do not fit (not kept as the channel's last error: the channel's record is untouched).
void _SetRawRecord(OVFILE* f, char const* bytes, unsigned n);

void RawRead(int ch, CBString& out);
// A stream has no keyed write: the statement ends in 1064 once the record is set up.
void RawWrite(int ch, CBString const& data);

void RawReadKey(int ch, char const* key, CBString& out);
void RawReadKey(int ch, CBString const* key, CBString& out);
void RawReadKey(int ch, CInt32 n, CBString& out);

// A char const* gives its bytes up to its zero byte, a CBString all of them. The writes wait for
// a record another process holds, as WRITE KEY does.
void RawWriteKey(int ch, char const* key, CBString const& data);
void RawWriteKey(int ch, CBString const* key, CBString const& data);
void RawWriteKey(int ch, char const* key, char const* data);
void RawWriteKey(int ch, CBString const* key, char const* data);
void RawWriteKey(int ch, CInt32 n, char const* data);
void RawWriteKey(int ch, CInt32 n, CBString const& data);

void RawReadTop(int ch, CBString* key, CBString& out);
void RawReadNext(int ch, CBString* key, CBString& out);
void RawReadPrev(int ch, CBString* key, CBString& out);
void RawReadEnd(int ch, CBString* key, CBString& out);
void RawReadTop(int ch, CInt32* record, CBString& out);
void RawReadNext(int ch, CInt32* record, CBString& out);
void RawReadPrev(int ch, CInt32* record, CBString& out);
void RawReadEnd(int ch, CInt32* record, CBString& out);
void RawReadTop(int ch, CInt16* record, CBString& out);
void RawReadNext(int ch, CInt16* record, CBString& out);
void RawReadPrev(int ch, CInt16* record, CBString& out);
void RawReadEnd(int ch, CInt16* record, CBString& out);
void RawReadTop(int ch, CDfp* record, CBString& out);
void RawReadNext(int ch, CDfp* record, CBString& out);
void RawReadEnd(int ch, CDfp* record, CBString& out);

}  // namespace ovrin
