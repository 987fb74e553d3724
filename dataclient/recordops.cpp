// Reading, writing, deleting and unlocking records of remote files through their channels. Each
// call is one request and one answer; the host does the reading, writing and locking.
#include "dclient.h"

#include <cstring>

// A short record measures below zero, so a failure is told by the message the encoding leaves,
// not by the measure.
bool Encode(DataClient* dc, short channel, char opcode, rectype type, int& measure) {
    ClearMessage(dc);
    measure = ArrayToRecord(dc, nullptr, opcode, channel, &dc->channels[channel], type);
    return !(measure < 0 && dc->message[0]);
}

namespace {

enum Access { SEQUENTIAL, KEYED, ANY };

// The guards, then the file kind: a keyed call on a file without key, or the reverse, is refused
// before anything is built. The work record takes every kind.
bool Start(DataClient* dc, short channel, Access access) {
    ClearMessage(dc);
    if (!CheckFile(dc, channel)) return false;
    if (channel == 0 || access == ANY) return true;
    bool keyed = dc->channels[channel].keyLength > 0;
    if (keyed != (access == KEYED)) {
        SetMessage(dc, "E53Invalid access mode.");
        return false;
    }
    return true;
}

// A plain read: the header and the channel only; the answer decoded into the current record.
bool PlainRead(DataClient* dc, short channel, char opcode, Access access, rectype type) {
    if (!Start(dc, channel, access)) return false;
    OPENFILE* f = &dc->channels[channel];
    char* req = Request(dc, opcode, "%03d", channel);
    if (!req) return false;
    if (!Exchange(dc, WaitTL(dc), req, static_cast<unsigned long>(-1), f)) {
        EmptyRecord(f);
        return false;
    }
    return RecordToArray(dc, f, type);
}

// The key becomes field 0; alone when only the key is to go out.
bool SetKey(DataClient* dc, short channel, const char* key, int length, bool keyOnly) {
    OPENFILE* f = &dc->channels[channel];
    if (!key) key = "";
    size_t n = length < 0 ? std::strlen(key) : size_t(length);
    if (n > size_t(f->keyLength > 0 ? f->keyLength : 0)) {
        SetMessage(dc, "E54Truncated key.");
        return false;
    }
    if (keyOnly) f->fieldCount = 0;
    return DCLSetStr(dc, channel, 0, key, int(n));
}

bool KeyRead(DataClient* dc, short channel, const char* key, int length, char opcode, rectype type) {
    if (!Start(dc, channel, KEYED) || !SetKey(dc, channel, key, length, true)) return false;
    OPENFILE* f = &dc->channels[channel];
    int measure;
    if (!Encode(dc, channel, opcode, RT_ITEMS, measure)) return false;
    if (!Exchange(dc, WaitTL(dc), f->buffer, static_cast<unsigned long>(f->dataLength), f)) {
        EmptyRecord(f);
        return false;
    }
    return RecordToArray(dc, f, type);
}

// Sends the current record; whatever the host answers, the record is spent afterwards. A record
// that could not be encoded, or is too long for the file, was never sent and stays.
bool Write(DataClient* dc, short channel, char opcode, rectype type, bool measured) {
    OPENFILE* f = &dc->channels[channel];
    int measure;
    if (!Encode(dc, channel, opcode, type, measure)) return false;
    if (measured && measure > f->recordLength) {
        SetMessage(dc, "E55Truncated record.");
        return false;
    }
    bool ok = Exchange(dc, WaitTL(dc), f->buffer, static_cast<unsigned long>(f->dataLength), f);
    EmptyRecord(f);
    return ok;
}

bool PlainWrite(DataClient* dc, short channel, char opcode, rectype type) {
    if (!Start(dc, channel, SEQUENTIAL)) return false;
    return Write(dc, channel, opcode, type, false);
}

bool KeyWrite(DataClient* dc, short channel, const char* key, int length, char opcode, rectype type) {
    if (!Start(dc, channel, KEYED) || !SetKey(dc, channel, key, length, false)) return false;
    return Write(dc, channel, opcode, type, true);
}

}  // namespace

extern "C" {

bool DCLGet(DataClient* dc, short channel) { return PlainRead(dc, channel, 'E', SEQUENTIAL, RT_LINE); }
bool DCLInput(DataClient* dc, short channel) { return PlainRead(dc, channel, 'F', SEQUENTIAL, RT_FIELDS); }
bool DCLLinput(DataClient* dc, short channel) { return PlainRead(dc, channel, 'H', SEQUENTIAL, RT_LINE); }
bool DCLRead(DataClient* dc, short channel) { return PlainRead(dc, channel, 'J', SEQUENTIAL, RT_ITEMS); }
bool DCLReadPrev(DataClient* dc, short channel) { return PlainRead(dc, channel, 'L', KEYED, RT_ITEMS); }
bool DCLReadNext(DataClient* dc, short channel) { return PlainRead(dc, channel, 'M', KEYED, RT_ITEMS); }
bool DCLReadTop(DataClient* dc, short channel) { return PlainRead(dc, channel, 'N', KEYED, RT_ITEMS); }
bool DCLReadEnd(DataClient* dc, short channel) { return PlainRead(dc, channel, 'O', KEYED, RT_ITEMS); }

bool DCLInputKey(DataClient* dc, short channel, const char* key, int length) {
    return KeyRead(dc, channel, key, length, 'G', RT_FIELDS);
}
bool DCLLinputKey(DataClient* dc, short channel, const char* key, int length) {
    return KeyRead(dc, channel, key, length, 'I', RT_LINE);
}
bool DCLReadKey(DataClient* dc, short channel, const char* key, int length) {
    return KeyRead(dc, channel, key, length, 'K', RT_ITEMS);
}

bool DCLPut(DataClient* dc, short channel) { return PlainWrite(dc, channel, 'P', RT_FIELDS); }
bool DCLPrint(DataClient* dc, short channel) { return PlainWrite(dc, channel, 'Q', RT_FIELDS); }
bool DCLPrintLine(DataClient* dc, short channel) { return PlainWrite(dc, channel, 'R', RT_FIELDS); }
bool DCLWrite(DataClient* dc, short channel) { return PlainWrite(dc, channel, 'T', RT_ITEMS); }

bool DCLPrintKey(DataClient* dc, short channel, const char* key, int length) {
    return KeyWrite(dc, channel, key, length, 'S', RT_FIELDS);
}
bool DCLWriteKey(DataClient* dc, short channel, const char* key, int length) {
    return KeyWrite(dc, channel, key, length, 'U', RT_ITEMS);
}

bool DCLDelete(DataClient* dc, short channel, const char* key, int length) {
    if (!Start(dc, channel, KEYED) || !SetKey(dc, channel, key, length, true)) return false;
    OPENFILE* f = &dc->channels[channel];
    int measure;
    if (!Encode(dc, channel, 'V', RT_ITEMS, measure)) return false;
    f->recType = RT_NONE;
    return Exchange(dc, WaitTL(dc), f->buffer, static_cast<unsigned long>(f->dataLength), f);
}

bool DCLUnlock(DataClient* dc, short channel) {
    if (!Start(dc, channel, ANY)) return false;
    char* req = Request(dc, 'W', "%03d", channel);
    return ExchangeText(dc, WaitT(dc), req);
}

bool DCLEof(DataClient* dc, short channel) {
    if (!CheckFile(dc, channel)) return false;
    return dc->channels[channel].eof;
}

short DCLLockedBy(DataClient* dc, short channel) {
    if (channel == 0) return dc->channels[0].lockedBy;
    if (!CheckFile(dc, channel)) return 0;
    return dc->channels[channel].lockedBy;
}

}  // extern "C"
