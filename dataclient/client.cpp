// The client object: creation and deletion, the options, the event setters and the error model
// that every call shares.
#include "dclient.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Taken when the caller passes 0 as the maximum.
constexpr int kDefaultFiles = 100;
// Keeps every channel number within the three digits that DCLClose formats with "%03d".
constexpr int kMostFiles = 999;
constexpr size_t kFirstRequestSize = 1024;
char const kCompressedExtensions[] = "csv,txt,doc,pcl";

// The tests run left to right and stop at the first mismatch, so a text shorter than three
// characters is not read past its NUL.
bool HasCode(const char* m) {
    return m[0] == 'E' && std::isdigit(static_cast<unsigned char>(m[1])) &&
           std::isdigit(static_cast<unsigned char>(m[2]));
}

// Cuts the list at each delimiter and stores the pieces from index 0 up: "csv" at 0, "pcl" at 3.
// Empty pieces take no index.
void FillExtensions(CStringArray* list) {
    int n = 0;
    const char* p = kCompressedExtensions;
    while (*p) {
        size_t len = std::strcspn(p, " ,;.");
        if (len) SetAtGrowS(list, n++, p, long(len));
        p += len;
        // Steps over a delimiter but not over the final NUL, which has to stay under p to end the
        // loop.
        if (*p) ++p;
    }
}

// Upper-case copy of a short option name; false when it does not fit (no valid name is long).
bool UpperName(const char* name, char* out, size_t size) {
    if (!name) return false;
    size_t len = std::strlen(name);
    // The NUL needs a place too: a buffer of 8 takes names of at most 7 characters.
    if (len >= size) return false;
    for (size_t i = 0; i <= len; ++i) out[i] = char(std::toupper(static_cast<unsigned char>(name[i])));
    return true;
}

}  // namespace

// Longer texts are cut to 255 characters plus the NUL. The arguments must not point into the
// message itself, because it is overwritten while they are read.
void SetMessage(DataClient* dc, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(dc->message, kMessageSize, format, ap);
    va_end(ap);
}

void ClearMessage(DataClient* dc) { dc->message[0] = 0; }

void SetNoMemory(DataClient* dc) { SetMessage(dc, "E67%s", std::strerror(ENOMEM)); }

void SetSystemError(DataClient* dc, const char* what, int err) {
    SetMessage(dc, "E99%s: %s", what, std::strerror(err));
}

// The connection is tested first, so an unconnected client reports E50 even inside an event.
// Success leaves the message as it was; callers that want it empty clear it beforehand.
bool Check(DataClient* dc) {
    if (!dc->connected) {
        SetMessage(dc, "E50Not connected.");
        return false;
    }
    if (dc->inEvent) {
        SetMessage(dc, "E61Cannot be called from an event.");
        return false;
    }
    return true;
}

bool CheckFile(DataClient* dc, short channel) {
    if (!Check(dc)) return false;
    if (channel == 0) return true;
    // Must come before the table is indexed. The table has maxFiles + 1 entries, so maxFiles
    // itself is a valid channel.
    if (channel < 1 || channel > dc->maxFiles) {
        SetMessage(dc, "E51Invalid file channel.");
        return false;
    }
    if (!dc->channels[channel].buffer) {
        SetMessage(dc, "E52File is not open.");
        return false;
    }
    return true;
}

// Creates just the arrays that are missing, so it can be repeated on the same record. After a
// failure the arrays already made stay in the record, and the caller frees them with
// ReleaseChannel.
bool MakeArrays(OPENFILE* f) {
    if (!f->types) f->types = NewByteArray();
    if (!f->binary) f->binary = NewByteArray();
    if (!f->words) f->words = NewWordArray();
    if (!f->longs) f->longs = NewLongArray();
    if (!f->reals) f->reals = NewDoubleArray();
    if (!f->texts) f->texts = NewStringArray();
    return f->types && f->binary && f->words && f->longs && f->reals && f->texts;
}

void EmptyRecord(OPENFILE* f) {
    RemoveAllB(f->types);
    RemoveAllW(f->words);
    RemoveAllL(f->longs);
    RemoveAllD(f->reals);
    RemoveAllS(f->texts);
    f->recType = RT_NONE;
    f->fieldCount = -1;
}

void ReleaseChannel(OPENFILE* f) {
    std::free(f->buffer);
    std::free(f->transfer);
    DeleteByteArray(f->types);
    DeleteByteArray(f->binary);
    DeleteWordArray(f->words);
    DeleteLongArray(f->longs);
    DeleteDoubleArray(f->reals);
    DeleteStringArray(f->texts);
    // The null buffer is what CheckFile later reads as "not open", and it lets the channel be
    // released again without freeing anything twice.
    std::memset(static_cast<void*>(f), 0, sizeof *f);
}

void ReleaseAllChannels(DataClient* dc) {
    for (int i = 0; i <= dc->maxFiles; ++i) ReleaseChannel(&dc->channels[i]);
    // Zeroing left 0 here, but a work record without fields carries -1.
    dc->channels[0].fieldCount = -1;
    dc->openCount = 0;
}

extern "C" {

// Returns null for a maximum outside 0 to 999 or when memory runs out. The zeroed allocation
// already means unconnected, no event handlers and no open files; the assignments cover the fields
// whose start value is not zero.
DataClient* DCLNewClient(short maximumFiles) {
    if (maximumFiles < 0 || maximumFiles > kMostFiles) return nullptr;
    int files = maximumFiles ? maximumFiles : kDefaultFiles;
    auto* dc = static_cast<DataClient*>(std::calloc(1, sizeof(DataClient)));
    if (!dc) return nullptr;
    dc->separator = ',';
    dc->timeout = 15;
    dc->numType = kNumBcd;
    dc->localSet = CS_GEMLO;
    dc->maxFiles = int16_t(files);
    // 0 is a valid descriptor, so -1 stands for no socket.
    dc->socket = -1;
    dc->message = static_cast<char*>(std::calloc(1, kMessageSize));
    dc->request = static_cast<char*>(std::calloc(1, kFirstRequestSize));
    dc->requestCapacity = kFirstRequestSize;
    // One record more than the files, for the work record at entry 0: 100 files need 101.
    dc->channels = static_cast<OPENFILE*>(std::calloc(size_t(files) + 1, sizeof(OPENFILE)));
    dc->compressExt = NewStringArray();
    if (!dc->message || !dc->request || !dc->channels || !dc->compressExt) {
        std::free(dc->message);
        std::free(dc->request);
        std::free(dc->channels);
        DeleteStringArray(dc->compressExt);
        std::free(dc);
        return nullptr;
    }
    dc->channels[0].fieldCount = -1;
    FillExtensions(dc->compressExt);
    return dc;
}

void DCLDeleteClient(DataClient* dc) {
    if (!dc) return;
    if (dc->connected) DCLDisconnect(dc);
    // DCLDisconnect returns early when Check refuses it, for instance inside an event; the socket
    // is then still open and is closed here.
    if (dc->socket >= 0) DropConnection(dc);
    // Has to run before the table is freed, since the buffers and arrays are reachable only
    // through its records.
    ReleaseAllChannels(dc);
    std::free(dc->channels);
    std::free(dc->message);
    std::free(dc->request);
    DeleteStringArray(dc->compressExt);
    std::free(dc);
}

bool DCLIsConnected(DataClient* dc) { return dc->connected != 0; }
short DCLReturnCode(DataClient* dc) { return dc->returnCode; }
bool DCLCanceled(DataClient* dc) { return dc->canceled; }

// Skips the code: "E52File is not open." gives "File is not open.", and a text without a code
// comes back whole. The pointer leads into the client's own buffer, so the next message changes
// the text and deleting the client ends it.
const char* DCLErrorMessage(DataClient* dc) {
    const char* m = dc->message;
    return std::strlen(m) >= 3 && HasCode(m) ? m + 3 : m;
}

// -1 means no code, which differs from 0 for "E00". "E67" gives 6 * 10 + 7 = 67.
int DCLErrorNumber(DataClient* dc) {
    const char* m = dc->message;
    if (std::strlen(m) < 3 || !HasCode(m)) return -1;
    return (m[1] - '0') * 10 + (m[2] - '0');
}

// Held between 5 and 60 seconds: 3 becomes 5, 90 becomes 60. WaitT reads it for each request, so a
// change counts from the next one.
void DCLOptionDelay(DataClient* dc, short seconds) {
    dc->timeout = seconds < 5 ? 5 : seconds > 60 ? 60 : seconds;
}

void DCLOptionComma(DataClient* dc, bool semicolon) { dc->separator = semicolon ? ';' : ','; }

bool DCLOptionLock(DataClient* dc, short seconds) {
    ClearMessage(dc);
    if (!Check(dc)) return false;
    // Held between 0 and 255. The value goes to the host and also lengthens the client's own wait
    // in WaitTL, as used by DCLOpen.
    dc->lockWait = seconds < 0 ? 0 : seconds > 255 ? 255 : seconds;
    char* req = Request(dc, 'X', "%d", dc->lockWait);
    return ExchangeText(dc, WaitT(dc), req);
}

// DCLConnect calls this with "IEEE" on every new connection, so the BCD setting of a new client
// lasts only until then; a program that wants BCD must ask for it after connecting.
bool DCLOptionMath(DataClient* dc, const char* name) {
    ClearMessage(dc);
    if (!Check(dc)) return false;
    char upper[8];
    int type = 0;
    if (UpperName(name, upper, sizeof upper)) {
        if (std::strcmp(upper, "BCD") == 0) type = kNumBcd;
        else if (std::strcmp(upper, "IEEE") == 0) type = kNumIeee;
    }
    // Neither valid type is 0, so 0 covers a null, overlong or unknown name alike.
    if (!type) {
        SetMessage(dc, "E57BCD or IEEE parameter required.");
        return false;
    }
    dc->numType = type;
    char* req = Request(dc, 'b', "%s", upper);
    return ExchangeText(dc, WaitT(dc), req);
}

bool DCLOptionCharSet(DataClient* dc, const char* name) {
    char upper[8];
    if (!UpperName(name, upper, sizeof upper) || !CharSet(upper, dc->localSet)) {
        SetMessage(dc, "E58GEMLO, ISO or OEM parameter required.");
        return false;
    }
    return true;
}

// The flag belongs to the channel, not to one record: EmptyRecord leaves it in place, and it lasts
// until the channel is released.
bool DCLBinary(DataClient* dc, short channel, short field, bool flag) {
    ClearMessage(dc);
    if (!CheckFile(dc, channel)) return false;
    if (!SetAtGrowB(dc->channels[channel].binary, field, flag ? 1 : 0)) {
        // A negative field number fails with the message left empty; any other failure is reported
        // as lack of memory.
        if (field >= 0) SetNoMemory(dc);
        return false;
    }
    return true;
}

// The setters hold one handler per event, so a later call replaces the earlier one. They skip
// Check and therefore also work before connecting.
void DCLOnTimeoutEvent(DataClient* dc, DCLEventHandler h) { dc->onTimeout = h; }
void DCLOnStdoutEvent(DataClient* dc, DCLTextEventHandler h) { dc->onStdout = h; }
void DCLOnStderrEvent(DataClient* dc, DCLTextEventHandler h) { dc->onStderr = h; }
void DCLOnYieldEvent(DataClient* dc, DCLEventHandler h) { dc->onYield = h; }
void DCLOnBeginTransferEvent(DataClient* dc, DCLSizeEventHandler h) { dc->onBeginTransfer = h; }
void DCLOnProgressTransferEvent(DataClient* dc, DCLSizeEventHandler h) { dc->onProgressTransfer = h; }
void DCLOnEndTransferEvent(DataClient* dc, DCLEndEventHandler h) { dc->onEndTransfer = h; }

}  // extern "C"
