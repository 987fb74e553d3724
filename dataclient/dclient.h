// Inside the data client: the client object, the channel record and the calls the library's
// own sources share. Nothing here is exported; the library's export list names only the calls
// of the public header.
#pragma once

#include "dataclient.h"

#include <cstddef>
#include <cstdint>

enum cset : int32_t { CS_OEM = 0, CS_ISO = 1, CS_GEMLO = 2, CS_OVRIN = 3 };
enum rectype : int32_t { RT_NONE = 0, RT_FIELDS = 1, RT_LINE = 2, RT_ITEMS = 3 };

// One channel, or the work record at entry 0 of the channel table.
struct OPENFILE {
    bool noTranslate;
    bool compress;
    bool eof;
    bool lineEnd;
    bool quote;
    char* buffer;    // requests are built and answers received here; open when present
    char* transfer;  // work record only: one upload block
    cset charSet;
    int32_t capacity;
    int32_t dataLength;
    int32_t recordLength;
    rectype recType;
    int16_t fieldCount;
    int16_t keyLength;
    int16_t lockedBy;
    int32_t varMode;
    CByteArray* types;
    CByteArray* binary;  // per field: exempt from character-set translation
    CWordArray* words;
    CLongArray* longs;
    CDoubleArray* reals;
    CStringArray* texts;
};

struct DataClient {
    bool cancel;
    bool inEvent;
    bool unansweredUpload;
    bool canceled;
    bool compressAllowed;
    int32_t numType;  // 2 BCD real, 6 IEEE double
    char* request;    // the request being built; grows as needed
    size_t requestCapacity;
    char* message;    // always NUL-terminated, at most kMessageMax characters
    char separator;
    char hostSystem;
    cset localSet;
    cset hostSet;
    OPENFILE* channels;  // maximum files + 1 records
    int32_t connected;
    int16_t timeout;
    int16_t currentWait;
    int16_t lockWait;
    int16_t maxFiles;
    int16_t openCount;
    int16_t returnCode;
    int socket;
    CStringArray* compressExt;
    DCLEventHandler onTimeout;
    DCLTextEventHandler onStdout;
    DCLTextEventHandler onStderr;
    DCLEventHandler onYield;
    DCLSizeEventHandler onBeginTransfer;
    DCLSizeEventHandler onProgressTransfer;
    DCLEndEventHandler onEndTransfer;
    char address[16];  // the connection's own IPv4 address, dotted
};

constexpr size_t kMessageSize = 256;
constexpr int kWorkBufferSize = 65792;
constexpr int kNumBcd = 2;
constexpr int kNumIeee = 6;

// Messages.
void SetMessage(DataClient* dc, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ClearMessage(DataClient* dc);
void SetNoMemory(DataClient* dc);                       // "E67" and the system's text
void SetSystemError(DataClient* dc, const char* what, int err);  // "E99what: text"

// The guards every server call runs first: E50, E61; with a channel also E51 and E52. Channel 0
// is the work record. They leave their text in the message and return false.
bool Check(DataClient* dc);
bool CheckFile(DataClient* dc, short channel);

// Channel records.
bool MakeArrays(OPENFILE* f);
void EmptyRecord(OPENFILE* f);    // field arrays (not the per-field flags), type 0, count -1
void ReleaseChannel(OPENFILE* f);  // everything freed, the record zeroed
void ReleaseAllChannels(DataClient* dc);

// Character sets.
bool CharSet(const char* name, cset& set);
void Translate(cset to, cset from, char* text, int length);

// The hidden copies of the exported conversions: the library's own calls always reach these,
// whatever other library of the same names a program links.
void DclIeee2Bcd(void* value);
void DclBcd2Ieee(void* value);
long DclFileLength(FILE* stream);

namespace dcl {
// Indexed by the byte minus 128.
extern unsigned char const _gml2iso[128];
extern unsigned char const _gml2dos[128];
extern unsigned char const _iso2gml[128];
extern unsigned char const _iso2dos[128];
extern unsigned char const _dos2gml[128];
extern unsigned char const _dos2iso[128];
}  // namespace dcl

// The wire (transport.cpp).
// Builds "----", the opcode and the formatted parameters in the client's request buffer,
// growing it; null with E67 when it cannot grow.
char* Request(DataClient* dc, char opcode, const char* format, ...) __attribute__((format(printf, 3, 4)));
bool Send(DataClient* dc, char* buffer, int bodyLength);
// Send in two steps, so that a message can be made ready while the host still works on the one
// before: Seal writes the length and scrambles the body in place, SendSealed puts it on the wire.
void Seal(char* buffer, int bodyLength);
bool SendSealed(DataClient* dc, char const* buffer, int bodyLength);
int ReceiveBuffer(DataClient* dc, char* buffer, int count);
int Receive(DataClient* dc, OPENFILE* rec);
// length -1: a text request, its string length plus the NUL.
bool Exchange(DataClient* dc, short wait, char* request, unsigned long length, OPENFILE* rec);
// An answer begins with 'E' and two decimal digits; anything else is no answer code at all.
inline bool IsAnswerCode(const char* a) {
    return a[0] == 'E' && a[1] >= '0' && a[1] <= '9' && a[2] >= '0' && a[2] <= '9';
}
// Most requests are one line of text answered into the work record. A null request is one that
// Request could not build, with its message already set.
inline bool ExchangeText(DataClient* dc, short wait, char* request) {
    return request && Exchange(dc, wait, request, static_cast<unsigned long>(-1), &dc->channels[0]);
}
void AnswerToMessage(DataClient* dc, const char* answer, int length);
// Closes the socket and marks the client unconnected; the channel records stay until the next
// connection or the client's deletion.
void DropConnection(DataClient* dc);
// The waits of the opcodes: T, or T plus the lock wait.
inline short WaitT(DataClient* dc) { return dc->timeout; }
inline short WaitTL(DataClient* dc) { return short(dc->timeout + dc->lockWait); }

// Record encodings (record.cpp).
// false, with the record emptied and the message set, for a record of more fields than a record
// can count.
bool RecordToArray(DataClient* dc, OPENFILE* f, rectype type);
// Builds the request for opcode and channel from the fields into the channel's buffer; the
// record's length measure, or -1 with the message set. The text argument has no effect.
int ArrayToRecord(DataClient* dc, const char* text, char opcode, short channel, OPENFILE* f, rectype type);
// Encodes the request into the channel's buffer with ArrayToRecord; false with the message set
// when it could not, else the record's length measure.
bool Encode(DataClient* dc, short channel, char opcode, rectype type, int& measure);

// Remote commands and file transfers (transfer.cpp). An upload reads its blocks with the
// conversions of the work record's settings: the bytes read, 0 at the end of the file or on a
// read error (ferror tells which). The closing message of an upload goes into the work record's
// buffer; true when it is the end of the file, "E01".
unsigned long PutFileRead(DataClient* dc, OPENFILE* w, FILE* file, char* block, unsigned long size);
bool PutFileEnd(DataClient* dc, OPENFILE* w, FILE* file);

// Host requests (hostfs.cpp): the body of the requests that carry one name.
bool DCLBool1Str(DataClient* dc, char opcode, const char* text);
