#include "basic/files/channel.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "basic/common.h"
#include "basic/console.h"
#include "core/channel.h"
#include "core/convert.h"
#include "core/filemngr.h"
#include "core/fileops.h"
#include "core/stdio.h"
#include "core/storage.h"
#include "wman/stack.h"
#include "wman/term.h"

namespace ovrin {

namespace {

constexpr int kNoChannel = 1053;
constexpr int kBadKey = 1029;
constexpr int kFileLocked = 1023;
constexpr int kRecordLocked = 1024;
constexpr int kNoName = 1009;
constexpr int kWrongOrg = 1064;
constexpr useconds_t kRetry = 500000;
// How often WAIT looks again at a stream that has nothing more yet.
constexpr useconds_t kWaitStep = 20000;
const char* const kSpaces = " ";

int channelCount() { return FileMngr ? FileMngr->iChannels : 0; }

// Channels a BASIC statement may name: 0 to b_maxfiles; the two highest of the table are the
// run time's own.
bool reachable(int ch) { return ch >= 0 && ch < channelCount() - 2; }

OVFILE* openRecord(int ch) {
    if (!FileMngr || ch < 0 || ch >= FileMngr->iChannels) return nullptr;
    OVFILE* f = &FileMngr->vFiles[size_t(ch)];
    return f->bOpen ? f : nullptr;
}

// Tries op again, every 500 ms, after a first try that did not get through, until it is done;
// the time-out is read afresh on every try and counted in whole seconds from the first failure. A
// pending end signal ends the program between tries rather than after a wait that may never end
// (the signal cuts the pause short), naming the statement it leaves undone, and a child task's
// COMMON request is answered between them.
template <class Op>
void retryFor(Op op, int lockedCode, OVFILE* f) {
    time_t start = ::time(nullptr);
    for (;;) {
        if (b_BreakPending()) b_BreakInStatement(lockedCode);
        ::usleep(kRetry);
        if (b_BreakPending()) b_BreakInStatement(lockedCode);
        if (b_CommonPending()) b_CommonService();
        int timeout = FileMngr ? FileMngr->iLockTimeout : 0;
        if (timeout > 0 && long(::difftime(::time(nullptr), start)) >= timeout) b_FailOn(f, lockedCode);
        if (op()) return;
    }
}

// Tries op until it is done.
template <class Op>
void waitFor(Op op, int lockedCode, OVFILE* f) {
    if (op()) return;
    retryFor(op, lockedCode, f);
}

// The file-level statements: a non-zero result of the core is the statement's error.
template <class F>
void fileLevel(F op) {
    b_FileFrame(0, [&] {
        b_CheckAll();
        if (int r = op()) throw r;
    });
}

}  // namespace

// ---------------------------------------------------------------- IoList

IoList::~IoList() {
    std::free(szDesc);
    std::free(ppVars);
}

void Iolist(IoList* list, char const* desc, ...) {
    if (!list) return;
    std::free(list->szDesc);
    std::free(list->ppVars);
    list->szDesc = nullptr;
    list->ppVars = nullptr;
    if (!desc) desc = "";
    size_t n = std::strlen(desc);
    list->szDesc = ::strdup(desc);
    list->ppVars = static_cast<void**>(std::calloc(n ? n : 1, sizeof(void*)));
    if (!list->szDesc || !list->ppVars) {
        std::free(list->szDesc);
        std::free(list->ppVars);
        list->szDesc = nullptr;
        list->ppVars = nullptr;
        b_ErrorHandler(12, 0);
        return;
    }
    va_list ap;
    va_start(ap, desc);
    for (size_t i = 0; i < n; ++i) list->ppVars[i] = va_arg(ap, void*);
    va_end(ap);
}

// ---------------------------------------------------------------- the frame

OVFILE* b_CheckOpenFull(int ch, int orgMask, t_FileAccess accMask) {
    if (!reachable(ch)) throw kNoChannel;
    return t_CheckOpen(ch, orgMask, accMask);
}

void _SetStringKey(OVFILE* f, char const* key, bool strict) {
    size_t len = key ? std::strlen(key) : 0;
    CBString k = t_strconvout(f, reinterpret_cast<unsigned char const*>(key ? key : ""), len);
    size_t keyLen = f->iKeyLen > 0 ? size_t(f->iKeyLen) : 0;
    size_t n = size_t(k.size());
    if (n > keyLen) {
        if (strict) b_FailOn(f, kBadKey);
        n = keyLen;
    }
    if (f->pBuffer) {
        if (n) std::memcpy(f->pBuffer, k.data(), n);
        std::memset(f->pBuffer + n, 0, keyLen + 1 - n);
    }
    f->iReadPos = 0;
    f->iWritePos = 0;
}

void _SetIntegerKey(OVFILE* f, int n) {
    if (n < 0) b_FailOn(f, kBadKey);
    f->iRecNum = n;
    f->iReadPos = 0;
    f->iWritePos = 0;
}

void b_FailOn(OVFILE* f, int code) {
    f->iLastError = code;
    throw code;
}

CStorage* b_Driver(OVFILE* f) {
    CStorage* d = FileMngr ? FileMngr->Driver(f->iDriver) : nullptr;
    if (!d) b_FailOn(f, kWrongOrg);
    return d;
}

void _RecordRetry(OVFILE* f, int (CStorage::*op)(OVFILE*)) {
    CStorage* d = b_Driver(f);
    retryFor([&] { return (d->*op)(f) != 0; }, kRecordLocked, f);
}

void _HeldRecordWait(OVFILE* f, int (CStorage::*op)(OVFILE*)) {
    CStorage* d = b_Driver(f);
    // A walk of a numbered file is left at its end by the stop: the held record is read by its
    // number, and a record that went meanwhile is stepped over in the walk's direction.
    bool walk = op != &CStorage::ReadKey && op != &CStorage::WriteKey && op != &CStorage::Delete &&
                (f->iOrg & ORGS_NUMBERED) == f->iOrg;
    bool forward = op == &CStorage::ReadNext || op == &CStorage::ReadTop;
    for (;;) {
        int record = g_lockStopRecord;
        bool went = false;
        try {
            retryFor(
                [&] {
                    unsigned long stops = g_lockStops;
                    if (walk) {
                        f->iRecNum = record;
                        d->ReadKey(f);
                    } else if ((d->*op)(f) == 0) {
                        return false;
                    }
                    if (g_lockStops != stops) return false;
                    went = walk && f->iStatus != 0;
                    return true;
                },
                kRecordLocked, f);
        } catch (int) {
            // Given up: the channel is left just before the held record, so that the statement
            // made again (RESUME) meets it once more instead of the end of the file.
            if (walk && (op == &CStorage::ReadNext || op == &CStorage::ReadPrev)) {
                int code = f->iLastError;
                f->iRecNum = forward ? record - 1 : record + 1;
                d->ReadKey(f);
                f->iLastError = code;
            }
            throw;
        }
        if (!went) return;
        unsigned long stops = g_lockStops;
        int (CStorage::*step)(OVFILE*) = forward ? &CStorage::ReadNext : &CStorage::ReadPrev;
        if ((d->*step)(f) == 0) {
            _RecordRetry(f, step);
            return;
        }
        if (g_lockStops == stops) return;
    }
}

void _LockRetry(OVFILE* f, int lockedCode, bool (*op)(void*), void* context) {
    retryFor([&] { return op(context); }, lockedCode, f);
}

// ---------------------------------------------------------------- OPEN and CLOSE

void Open(int ch, char const* name, t_FileOrg org, t_FileAccess access, unsigned flags) {
    CBString trimmed(name ? name : "");
    trimmed.trim(kSpaces);
    b_FileFrame(ch, [&] {
        b_CheckAll();
        if (!reachable(ch)) throw kNoChannel;
        OVFILE* f = t_CheckFree(ch);
        if (trimmed.empty()) b_FailOn(f, kNoName);
        t_DevType dev = DEV_DISK;
        if (org != ORG_PIPE) {
            dev = t_Device(trimmed.c_str());
            if (dev == DEV_NONE) b_FailOn(f, ENODEV);
            if (dev != DEV_DISK && org != ORG_STREAM) b_FailOn(f, kWrongOrg);
        }
        // t_Open leaves its own codes in the channel record.
        waitFor([&] { return t_Open(ch, trimmed, dev, org, access, int(flags)) != 0; }, kFileLocked, f);
        if (FileMngr->iLockTimeout > 0) f->bEor = true;
    });
}

// The channels are closed in every case; only a print whose command could not be started comes
// to the error handling, which the program may trap.
void Close(int ch) {
    b_CheckAll();
    if (ch >= 1 && ch <= channelCount() - 3) b_FileFrame(ch, [&] { t_Close(ch); });
}

int CloseAll() {
    int n = 0;
    b_FileFrame(0, [&] { n = t_CloseAll(); });
    return n;
}

// ---------------------------------------------------------------- file-level statements

void Create(char const* name, t_FileOrg org) {
    fileLevel([&] { return t_Create(name, org); });
}

void Create(char const* name, t_FileOrg org, int reclen, int keylen) {
    fileLevel([&] { return t_Create(name, org, reclen, keylen); });
}

void Create(char const* name, t_FileOrg org, char const* desc) {
    fileLevel([&] { return t_Create(name, org, desc); });
}

void Erase(char const* name) {
    fileLevel([&] { return t_Remove(name); });
}

void Rename(char const* from, char const* to) {
    fileLevel([&] { return t_Rename(from, to); });
}

void Copy(char const* from, char const* to, int replace) {
    fileLevel([&] { return t_Copy(from, to, replace != 0, false, nullptr, nullptr); });
}

void Truncate(char const* name) {
    fileLevel([&] { return t_ClearFile(name); });
}

// ---------------------------------------------------------------- channel queries

int Eof(int ch) {
    int r = 0;
    b_FileFrame(ch, [&] {
        OVFILE* f = b_CheckOpen(ch, ORGS_ANY, ACC_READWRITE);
        r = b_Driver(f)->Eof(f) ? -1 : 0;
    });
    return r;
}

int Pos(int ch) {
    OVFILE* f = openRecord(ch);
    if (!f || f->iOrg != ORG_STREAM || !(f->iAccess & ACC_WRITE)) return 0;
    return f->iWritePos;
}

int GetFileMode(int ch) {
    OVFILE* f = openRecord(ch);
    if (!f) return 0;
    int mode = 0;
    if (f->iAccess == ACC_APPEND) mode |= 0x001;
    if (f->iAccess & ACC_WRITE) mode |= 0x002;
    if (f->iAccess & ACC_READ) mode |= 0x004;
    if (f->iOrg == ORG_STREAM) mode |= 0x008;
    if (f->iFlags & FL_EXCLUSIVE) mode |= 0x010;
    if (f->iOrg == ORG_DIRECT) mode |= 0x020;
    if (f->iOrg == ORG_KEYED) mode |= 0x040;
    if (f->iFlags & FL_QUOTE) mode |= 0x100;
    if (f->iFlags & FL_ASA) mode |= 0x200;
    if (f->iFlags & FL_KEEPLOCKS) mode |= 0x800;
    return mode;
}

CBString GetFileName(int ch) {
    OVFILE* f = openRecord(ch);
    return f ? f->sLinuxName : CBString();
}

// The three below hand a channel out of range to the error handler: thrown into translated code
// no frame would catch it, and the program would abort without its clean-up.
int NextFile() {
    try {
        return t_NextFile();
    } catch (int code) {
        b_ErrorHandler(code, 0);
    }
    return 0;
}

OVFILE* GetFile(int ch) {
    try {
        return t_GetFile(ch);
    } catch (int code) {
        b_ErrorHandler(code, ch);
    }
    return nullptr;
}

FILE* GetFILE(int ch) {
    try {
        OVFILE* f = t_GetFile(ch);
        return f ? f->pFile : nullptr;
    } catch (int code) {
        b_ErrorHandler(code, ch);
    }
    return nullptr;
}

// ---------------------------------------------------------------- WAIT, LINE, PAGE, CLASS

namespace {

// Waits until a character can be read from fp and leaves it there to be read.
void waitForCharacter(FILE* fp, bool once) {
    for (;;) {
        errno = 0;
        int c = std::getc(fp);
        if (c != EOF) {
            std::ungetc(c, fp);
            return;
        }
        if (std::ferror(fp) && errno != EINTR) {
            std::clearerr(fp);
            return;
        }
        std::clearerr(fp);
        if (once && errno != EINTR) return;
        b_CheckAll();
        ::usleep(kWaitStep);
    }
}

}  // namespace

void Wait(int ch) {
    b_FileFrame(ch, [&] {
        b_CheckAll();
        OVFILE* f = b_CheckOpen(ch, ORGS_TEXT, ACC_READ);
        FILE* fp = f->pFile;
        if (fp == stdout || fp == stdin) {
            if (t_StackReady(true)) return;
            fp = stdin;
        }
        if (f->iInDevice == DEV_CONSOLE) {
            if (::isatty(::fileno(fp)) == 1 || t_StackReady(true)) {
                b_ConWait(false);
                return;
            }
        }
        if (!fp) return;
        // The console's input is read once, waiting as long as the read does; a file is watched
        // until another process has added to it.
        waitForCharacter(fp, ch == 0);
    });
}

void Wait() {
    b_FileFrame(0, [&] {
        b_CheckAll();
        OVFILE* f = b_CheckOpen(0, ORGS_TEXT, ACC_READ);
        if (f->iInDevice != DEV_CONSOLE) return;
        if (TermIsatty(0) || t_StackReady(true)) b_ConWait(true);
    });
}

namespace {

int lineOrPage(int ch, bool line) {
    int r = 0;
    b_FileFrame(ch, [&] {
        OVFILE* f = b_CheckOpen(ch, ORGS_TEXT, ACC_WRITE);
        r = 0;
        if (f->iDevice == DEV_PRINTER) r = (line ? f->iLineLen : f->iPageLen) - 1;
        else if (f->iDevice == DEV_CONSOLE && ch == 0 && f->pFile && ::isatty(::fileno(f->pFile)) == 1)
            r = (line ? TermLine() : TermPage()) - 1;
    });
    return r;
}

}  // namespace

int Line(int ch) { return lineOrPage(ch, true); }
int Page(int ch) { return lineOrPage(ch, false); }

int Class(char const* device) {
    switch (t_Device(device ? device : "")) {
    case DEV_CONSOLE:
        return FileMngr && FileMngr->iChannels > 0 ? FileMngr->vFiles[0].iClass : 0;
    case DEV_PRINTER: {
        CStorage* d = FileMngr ? FileMngr->Driver(DRV_PRINTER) : nullptr;
        if (!d) return 0;
        CFileInfo info;
        try {
            if (d->Info(info, CBString(device)) != 0) return 0;
        } catch (int) {
            return 0;
        }
        return info.iClass;
    }
    default:
        return 0;
    }
}

// ---------------------------------------------------------------- DELETE and UNLOCK

void Delete(int ch, CInt32 record) {
    b_FileFrame(ch, [&] {
        b_CheckAll();
        OVFILE* f = b_CheckOpen(ch, ORGS_NUMBERED, ACC_WRITE);
        _SetIntegerKey(f, record.v);
        _Delete(f);
    });
}

void Delete(int ch, char const* key) {
    b_FileFrame(ch, [&] {
        b_CheckAll();
        OVFILE* f = b_CheckOpen(ch, ORGS_KEYED, ACC_WRITE);
        _SetStringKey(f, key, false);
        _Delete(f);
    });
}

void Delete(int ch, CBString const* key) { Delete(ch, key ? key->c_str() : ""); }

void Unlock(int ch) {
    b_FileFrame(ch, [&] {
        b_CheckAll();
        OVFILE* f = openRecord(ch);
        if (!f || !(f->iAccess & ACC_WRITE)) return;
        b_Driver(f)->UnlockKey(f);
    });
}

}  // namespace ovrin
