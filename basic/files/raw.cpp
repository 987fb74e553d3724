/*
 * Moves whole records between channels and byte strings without looking at their items. The public
 * overloads only reduce key, number and data to a common form and call one of a few helpers, which
 * run inside the file frame, check the channel, do the core read or write and copy the bytes.
 * Keyed access sets the key, then reads or writes; ordered access reads first and then reports
 * which key or record number it reached. Each copy depends on the channel's pBuffer, pData and
 * iRecLen, with the key lying in front of the data.
 */
#include "basic/files/raw.h"

#include <cstring>

#include "basic/files/channel.h"
#include "core/channel.h"
#include "core/storage.h"
#include "core/tagged.h"

namespace ovrin {

namespace {

constexpr int kTruncatedRecord = 1028;

// The data part of the record: the record length less the key in front of it.
size_t recordRoom(OVFILE const* f) {
    // Example: a record length of 128 with the data starting 24 bytes into the buffer leaves 104.
    // A channel without a buffer, or a key that fills the record, leaves 0.
    if (!f->pData || !f->pBuffer || f->iRecLen <= 0) return 0;
    const long used = long(f->pData - f->pBuffer);
    return f->iRecLen > used ? size_t(f->iRecLen - used) : 0;
}

// The bytes of the record a read left: its data length, never beyond the record.
void dataBytes(OVFILE const* f, CBString& out) {
    size_t n = f->iDataLen > 0 ? size_t(f->iDataLen) : 0;
    // On streams and pipes the data length is taken as it stands; on the other organisations it is
    // cut to the record, so a length of 200 with room for 104 gives 104 bytes.
    const size_t room = f->iOrg == ORG_STREAM || f->iOrg == ORG_PIPE ? n : recordRoom(f);
    if (n > room) n = room;
    out = f->pData && n ? CBString(f->pData, int(n)) : CBString();
}

// READ END (0), NEXT (1), PREV (2) or TOP (3).
void readInOrder(OVFILE* f, int which) {
    switch (which) {
    case 0: _ReadEnd(f); break;
    case 1: _ReadNext(f); break;
    case 2: _ReadPrev(f); break;
    default: _ReadTop(f); break;
    }
}

// The setter and the untyped key let one function serve text and number keys. The two must match,
// since the setter casts the pointer back to the type it expects.
void readKeyed(int ch, int orgs, CBString& out, void (*setUp)(OVFILE*, void const*), void const* key) {
    b_FileFrame(ch, [&] {
        b_CheckAll();
        OVFILE* f = b_CheckOpen(ch, orgs, ACC_READ);
        setUp(f, key);
        _ReadKey(f);
        // The whole record, its zero fill included.
        const size_t n = recordRoom(f);
        out = n ? CBString(f->pData, int(n)) : CBString();
    });
}

void writeKeyed(int ch, int orgs, char const* data, size_t n, void (*setUp)(OVFILE*, void const*), void const* key) {
    b_FileFrame(ch, [&] {
        b_CheckAll();
        OVFILE* f = b_CheckOpen(ch, orgs, ACC_WRITE);
        setUp(f, key);
        // Data that is too long throws here, before the write, so nothing reaches the file.
        _SetRawRecord(f, data, unsigned(n));
        _WriteKeyWait(f);
    });
}

void stringKey(OVFILE* f, void const* key) { _SetStringKey(f, static_cast<char const*>(key), false); }
void strictKey(OVFILE* f, void const* key) { _SetStringKey(f, static_cast<char const*>(key), true); }
void numberKey(OVFILE* f, void const* n) { _SetIntegerKey(f, *static_cast<int const*>(n)); }

// The key travels as a zero-terminated text without a length, so bytes behind a zero byte in it
// are not used. A null key counts as empty.
char const* keyText(CBString const* key) { return key ? key->c_str() : ""; }
size_t textLength(char const* s) { return s ? std::strlen(s) : 0; }

void readOrderedKey(int ch, int which, CBString* key, CBString& out) {
    b_FileFrame(ch, [&] {
        b_CheckAll();
        OVFILE* f = b_CheckOpen(ch, ORGS_KEYED, ACC_READ);
        readInOrder(f, which);
        if (key) {
            const size_t limit = f->iCurKeyLen > 0 ? size_t(f->iCurKeyLen) : 0;
            // A shorter key ends at its first zero byte, so AB in a key of length 10 comes back as
            // two characters. A key of full length has no zero byte of its own, and the limit
            // keeps the scan out of the data.
            const size_t n = f->pBuffer ? ::strnlen(reinterpret_cast<char const*>(f->pBuffer), limit) : 0;
            *key = CBString(f->pBuffer, int(n));
        }
        dataBytes(f, out);
    });
}

void readOrderedNumber(int ch, int which, CInt32* record, CBString& out) {
    b_FileFrame(ch, [&] {
        b_CheckAll();
        OVFILE* f = b_CheckOpen(ch, ORGS_RANDOM, ACC_READ);
        readInOrder(f, which);
        if (record) record->v = f->iRecNum;
        dataBytes(f, out);
    });
}

void readOrderedNumber(int ch, int which, CInt16* record, CBString& out) {
    CInt32 n(0);
    readOrderedNumber(ch, which, &n, out);
    // The conversion follows the read, so out is already filled when b_I runs.
    if (record) record->v = b_I(long(n.v));
}

void readOrderedNumber(int ch, int which, CDfp* record, CBString& out) {
    CInt32 n(0);
    readOrderedNumber(ch, which, &n, out);
    if (record) record->v = b_real(n.v);
}

}  // namespace

void _SetRawRecord(OVFILE* f, char const* bytes, unsigned n) {
    const size_t room = recordRoom(f);
    // Tested before the first byte is copied, so a failing call leaves the old record whole.
    if (n > room) throw kTruncatedRecord;
    // The source may overlap the record, hence memmove. With n of 0 the source may be null and is
    // not touched.
    if (n) std::memmove(f->pData, bytes, n);
    // Clears what an earlier record left behind the new bytes: 10 bytes in a room of 104 zero the
    // other 94.
    if (room > n) std::memset(f->pData + n, 0, room - n);
}

void RawRead(int ch, CBString& out) {
    // Emptied before the frame starts, so a read that fails does not leave the previous record in
    // out.
    out = CBString();
    b_FileFrame(ch, [&] {
        b_CheckAll();
        OVFILE* f = b_CheckOpen(ch, ORGS_STREAM, ACC_READ);
        _Read(f);
        dataBytes(f, out);
    });
}

void RawWrite(int ch, CBString const& data) {
    b_FileFrame(ch, [&] {
        b_CheckAll();
        OVFILE* f = b_CheckOpen(ch, ORGS_STREAM, ACC_WRITE);
        _SetRawRecord(f, data.data(), unsigned(data.length()));
        _WriteKeyWait(f);
    });
}

void RawReadKey(int ch, char const* key, CBString& out) { readKeyed(ch, ORGS_KEYED, out, stringKey, key ? key : ""); }
void RawReadKey(int ch, CBString const* key, CBString& out) { readKeyed(ch, ORGS_KEYED, out, stringKey, keyText(key)); }
// The pointer refers to this function's own parameter, which lives until readKeyed returns.
// Reading by number accepts ORGS_NUMBERED, while the writes by number ask for ORGS_RANDOM.
void RawReadKey(int ch, CInt32 n, CBString& out) { readKeyed(ch, ORGS_NUMBERED, out, numberKey, &n.v); }

void RawWriteKey(int ch, char const* key, CBString const& data) {
    writeKeyed(ch, ORGS_KEYED, data.data(), size_t(data.length()), strictKey, key ? key : "");
}
void RawWriteKey(int ch, CBString const* key, CBString const& data) {
    writeKeyed(ch, ORGS_KEYED, data.data(), size_t(data.length()), strictKey, keyText(key));
}
// A null data pointer has length 0 and so writes a record of zero bytes.
void RawWriteKey(int ch, char const* key, char const* data) {
    writeKeyed(ch, ORGS_KEYED, data, textLength(data), strictKey, key ? key : "");
}
void RawWriteKey(int ch, CBString const* key, char const* data) {
    writeKeyed(ch, ORGS_KEYED, data, textLength(data), strictKey, keyText(key));
}
void RawWriteKey(int ch, CInt32 n, char const* data) { writeKeyed(ch, ORGS_RANDOM, data, textLength(data), numberKey, &n.v); }
void RawWriteKey(int ch, CInt32 n, CBString const& data) {
    writeKeyed(ch, ORGS_RANDOM, data.data(), size_t(data.length()), numberKey, &n.v);
}

// The number handed on is readInOrder's code: 0 END, 1 NEXT, 2 PREV, 3 TOP. The type of the second
// argument picks the channel kind: a string asks for a keyed channel, a number for a random one.
// Either may be null when the caller wants only the data.
void RawReadEnd(int ch, CBString* key, CBString& out) { readOrderedKey(ch, 0, key, out); }
void RawReadNext(int ch, CBString* key, CBString& out) { readOrderedKey(ch, 1, key, out); }
void RawReadPrev(int ch, CBString* key, CBString& out) { readOrderedKey(ch, 2, key, out); }
void RawReadTop(int ch, CBString* key, CBString& out) { readOrderedKey(ch, 3, key, out); }
void RawReadEnd(int ch, CInt32* record, CBString& out) { readOrderedNumber(ch, 0, record, out); }
void RawReadNext(int ch, CInt32* record, CBString& out) { readOrderedNumber(ch, 1, record, out); }
void RawReadPrev(int ch, CInt32* record, CBString& out) { readOrderedNumber(ch, 2, record, out); }
void RawReadTop(int ch, CInt32* record, CBString& out) { readOrderedNumber(ch, 3, record, out); }
void RawReadEnd(int ch, CInt16* record, CBString& out) { readOrderedNumber(ch, 0, record, out); }
void RawReadNext(int ch, CInt16* record, CBString& out) { readOrderedNumber(ch, 1, record, out); }
void RawReadPrev(int ch, CInt16* record, CBString& out) { readOrderedNumber(ch, 2, record, out); }
void RawReadTop(int ch, CInt16* record, CBString& out) { readOrderedNumber(ch, 3, record, out); }
void RawReadEnd(int ch, CDfp* record, CBString& out) { readOrderedNumber(ch, 0, record, out); }
void RawReadNext(int ch, CDfp* record, CBString& out) { readOrderedNumber(ch, 1, record, out); }
void RawReadTop(int ch, CDfp* record, CBString& out) { readOrderedNumber(ch, 3, record, out); }

}  // namespace ovrin
