// The channel statements of a BASIC program and the frame every file statement shares: the poll,
// the channel check, the key set-up, the record and open waits, and the hand-over of failures to
// the error handler, which may have the statement run again.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <new>

#include "basic/number.h"
#include "basic/runtime.h"
#include "core/filemngr.h"
#include "core/keyed.h"
#include "core/ovfile.h"
#include "platform/bstring/cbstring.h"

namespace ovrin {

class CStorage;

// Organisations each statement family accepts.
enum : int {
    ORGS_ANY = 0,
    ORGS_STREAM = 0x10,
    ORGS_SEQREAD = 0x50,       // stream, folder
    ORGS_TEXT = 0x110,         // stream, pipe
    ORGS_NUMBERED = 0x1208,    // direct, random, SQL direct
    ORGS_KEYED = 0x806,        // keyed, indexed, SQL keyed
    ORGS_RANDOM = 0x200,
    ORGS_ISAM = 0x400,
};

// Variables handed over as one unit: one descriptor letter per pointer (d CDfp, i CInt16,
// l CInt32, s CBString). The translated program owns the object.
struct IoList {
    char* szDesc = nullptr;
    void** ppVars = nullptr;

    IoList() = default;
    ~IoList();
    IoList(IoList const&) = delete;
    IoList& operator=(IoList const&) = delete;
};
// (Re)fills a list: a copy of the descriptor and, in order, one pointer per letter.
void Iolist(IoList* list, char const* desc, ...);

// ---- The frame.

// 1053 for a channel BASIC cannot reach (outside 0 to b_maxfiles, stored in no channel), then
// the core's checks of open state, access and organisation.
OVFILE* b_CheckOpenFull(int ch, int orgMask, t_FileAccess accMask);
// The same check, in line for the channel that passes it: every file statement makes it first.
inline OVFILE* b_CheckOpen(int ch, int orgMask, t_FileAccess accMask) {
    CFileManager* m = FileMngr;
    if (m && ch >= 0 && ch < m->iChannels - 2) {
        OVFILE* f = &m->vFiles[size_t(ch)];
        if (f->bOpen && (int(accMask) & f->iAccess) != 0 && (orgMask == 0 || (f->iOrg & orgMask) == f->iOrg)) return f;
    }
    return b_CheckOpenFull(ch, orgMask, accMask);
}
// The key of a keyed statement in the channel's character set, zero-filled to the key length.
// A key longer than the file's: strict (writers) throws 1029, else it is cut.
void _SetStringKey(OVFILE* f, char const* key, bool strict);
// A record number; below 0 throws 1029.
void _SetIntegerKey(OVFILE* f, int n);
// The key set-up of a keyed statement, to be run inside its frame: by record number, or by a
// string key (strict for the statements that write).
inline auto b_NumberKey(CInt32 n) {
    return [n](OVFILE* f) { _SetIntegerKey(f, n.v); };
}
inline auto b_StringKey(char const* key, bool strict) {
    return [key, strict](OVFILE* f) { _SetStringKey(f, key, strict); };
}
// A string key given as a variable; no variable is the empty key.
inline char const* b_KeyText(CBString const* key) { return key ? key->c_str() : ""; }

// The channel's driver; 1064 when it has none.
CStorage* b_Driver(OVFILE* f);
// The same, in line for the channel that has one.
inline CStorage* b_DriverOf(OVFILE* f) {
    CFileManager const* m = FileMngr;
    CStorage* d = m ? m->Driver(f->iDriver) : nullptr;
    return d ? d : b_Driver(f);
}

// The record wait after a first call of op found the record locked by another process.
void _RecordRetry(OVFILE* f, int (CStorage::*op)(OVFILE*));
// The record wait after a read that the driver ended at a record another process holds (a
// direct file's reads answer as done, with the record counted in g_lockStops and
// g_lockStopRecord): a walk reads that record by its number once it is free and goes on from
// it, any other read is made again; never the end of the file nor a missing record.
void _HeldRecordWait(OVFILE* f, int (CStorage::*op)(OVFILE*));
// A driver record operation under the record wait: retried every 500 ms while another process
// holds the record, up to the lock time-out (for ever when it is 0), then 1024. The first call
// is made in line, so that a record nobody holds costs the operation alone.
template <int (CStorage::*Op)(OVFILE*)>
inline void b_RecordWait(OVFILE* f) {
    unsigned long stops = g_lockStops;
    if ((b_DriverOf(f)->*Op)(f) == 0) _RecordRetry(f, Op);
    else if (g_lockStops != stops) _HeldRecordWait(f, Op);
}
inline void _ReadKey(OVFILE* f) { b_RecordWait<&CStorage::ReadKey>(f); }
inline void _ReadNext(OVFILE* f) { b_RecordWait<&CStorage::ReadNext>(f); }
inline void _ReadPrev(OVFILE* f) { b_RecordWait<&CStorage::ReadPrev>(f); }
inline void _ReadTop(OVFILE* f) { b_RecordWait<&CStorage::ReadTop>(f); }
inline void _ReadEnd(OVFILE* f) { b_RecordWait<&CStorage::ReadEnd>(f); }
inline void _Delete(OVFILE* f) { b_RecordWait<&CStorage::Delete>(f); }
inline void _WriteKeyWait(OVFILE* f) { b_RecordWait<&CStorage::WriteKey>(f); }
// The same wait around any operation: op answers false while another process holds what it
// needs, and is tried again every 500 ms up to the lock time-out, then lockedCode (left as the
// channel's last error) is thrown. The first try is the caller's.
void _LockRetry(OVFILE* f, int lockedCode, bool (*op)(void*), void* context);
template <class Op>
inline void b_LockWait(OVFILE* f, int lockedCode, Op op) {
    if (op()) return;
    _LockRetry(f, lockedCode, [](void* c) { return (*static_cast<Op*>(c))(); }, &op);
}
// Leaves code in the channel's last error and throws it.
[[noreturn]] void b_FailOn(OVFILE* f, int code);

// The frame of a statement on channel ch.
template <class F>
bool b_FileFrame(int ch, F work) {
    return b_Guarded(work, ch);
}

// The frame of a statement with variable arguments: each try reads them afresh from a copy of
// the list the statement started.
template <class F>
bool b_FileFrameV(int ch, va_list args, F&& work) {
    for (;;) {
        int code;
        va_list ap;
        va_copy(ap, args);
        try {
            work(ap);
            va_end(ap);
            return true;
        } catch (int c) {
            code = c;
        } catch (std::bad_alloc const&) {
            code = 12;
        }
        va_end(ap);
        if (!b_ErrorHandler(code, ch)) return false;
    }
}

// ---- Statements.

void Open(int ch, char const* name, t_FileOrg org, t_FileAccess access, unsigned flags);
void Close(int ch);
int CloseAll();
void Create(char const* name, t_FileOrg org);
void Create(char const* name, t_FileOrg org, int reclen, int keylen);
void Create(char const* name, t_FileOrg org, char const* desc);
void Erase(char const* name);
void Rename(char const* from, char const* to);
void Copy(char const* from, char const* to, int replace);
void Truncate(char const* name);
int Eof(int ch);
int Pos(int ch);
int GetFileMode(int ch);
CBString GetFileName(int ch);
int NextFile();
OVFILE* GetFile(int ch);
FILE* GetFILE(int ch);
void Wait(int ch);
void Wait();
int Line(int ch);
int Page(int ch);
int Class(char const* device);
void Delete(int ch, CInt32 record);
void Delete(int ch, char const* key);
void Delete(int ch, CBString const* key);
void Unlock(int ch);

}  // namespace ovrin
