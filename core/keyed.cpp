#include "core/keyed.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <typeinfo>

#include "core/channel.h"
#include "core/drivers/direct.h"
#include "core/drivers/tisam.h"
#include "core/filemngr.h"

namespace ovrin {

unsigned long g_lockWaits = 0;
unsigned long g_lockStops = 0;
int g_lockStopRecord = 0;
bool (*g_stopLockWaits)() = nullptr;

namespace {

constexpr int kWrongOrg = 1064;
constexpr int kNoAccess = 1014;
constexpr int kRecordLocked = 1024;
constexpr int kRangeHeld = 35;

void Store(OVFILE* f, int code) {
    f->iLastError = code;
    errno = code;
}

// The channel's driver after the checks of a record call; null with the code stored otherwise.
CStorage* Checked(OVFILE* f, bool direct, int access) {
    if (!f || !f->bOpen) {
        errno = EBADF;
        return nullptr;
    }
    CStorage* d = FileMngr ? FileMngr->Driver(f->iDriver) : nullptr;
    if (!(direct ? f->IsDirect() : f->IsIndexed()) || !d) {
        Store(f, kWrongOrg);
        return nullptr;
    }
    if (!(f->iAccess & access)) {
        Store(f, kNoAccess);
        return nullptr;
    }
    return d;
}

double Seconds() {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Half a second between two tries, in slices: a program asked to stop (g_stopLockWaits) is
// not kept waiting for the rest of it. false once it has been asked.
bool Pause() {
    for (int i = 0; i < 10; ++i) {
        if (g_stopLockWaits && g_stopLockWaits()) return false;
        ::usleep(50000);
    }
    return !(g_stopLockWaits && g_stopLockWaits());
}

// Runs one driver operation; a 0 answer (the record is locked by another holder) is tried again
// every 500 ms up to the lock time-out, for ever when it is 0. true when the operation got
// through; false with the code stored (a thrown one, 1024 at the time-out, EINTR when the
// program was asked to stop meanwhile).
template <class Op>
bool Run(OVFILE* f, Op op) {
    int timeout = FileMngr ? FileMngr->iLockTimeout : 0;
    // The clock is read only once a lock has been met: a scan runs this once a record.
    double start = -1;
    for (;;) {
        try {
            if (op() != 0) return true;
        } catch (int e) {
            Store(f, e);
            return false;
        }
        if (start < 0) {
            start = Seconds();
            ++g_lockStops;
        }
        ++g_lockWaits;
        if (!Pause()) {
            Store(f, EINTR);
            return false;
        }
        if (timeout > 0 && long(Seconds() - start) >= timeout) {
            Store(f, kRecordLocked);
            return false;
        }
    }
}

enum class Op { Key, Next, Prev, Top, End };

int Call(CStorage* d, OVFILE* f, Op op) {
    // The plain keyed file's own step, when the driver is exactly that one (no override).
    if ((op == Op::Next || op == Op::Prev) && typeid(*d) == typeid(CTIsam))
        return static_cast<CTIsam*>(d)->ReadStep(f, op == Op::Next);
    switch (op) {
    case Op::Key: return d->ReadKey(f);
    case Op::Next: return d->ReadNext(f);
    case Op::Prev: return d->ReadPrev(f);
    case Op::Top: return d->ReadTop(f);
    case Op::End: break;
    }
    return d->ReadEnd(f);
}

// The sequential reads of the keyed group: key and data of the record read.
int KeyedRead(OVFILE* f, Op op, char* key, void* buf) {
    CStorage* d = Checked(f, false, ACC_READ);
    if (!d || !Run(f, [&] { return Call(d, f, op); })) return 0;
    if (f->iStatus != 0) return 0;
    if (key && f->iKeyLen > 0) std::memcpy(key, f->pBuffer, size_t(f->iKeyLen));
    if (buf && f->iDataLen > 0) std::memcpy(buf, f->pData, size_t(f->iDataLen));
    return f->iDataLen;
}

// The key of a write or delete: up to its NUL, padded with zero bytes or cut to the key length.
void PutPaddedKey(OVFILE* f, const char* key) {
    size_t k = f->iKeyLen > 0 ? size_t(f->iKeyLen) : 0;
    if (!key || k == 0) {
        if (k) std::memset(f->pBuffer, 0, k);
        return;
    }
    size_t n = ::strnlen(key, k);
    std::memcpy(f->pBuffer, key, n);
    std::memset(f->pBuffer + n, 0, k - n);
}

// The record of a write: the whole data length is what the program put, so a driver that
// writes only the bytes put (an SQL table in the binary form) writes all of them.
void PutRecord(OVFILE* f, void const* buf) {
    if (!buf || f->iDataLen <= 0) return;
    std::memcpy(f->pData, buf, size_t(f->iDataLen));
    f->iWritePos = f->iDataLen;
}

// What a direct read hands back once the driver has read.
int DirectDone(OVFILE* f, Op op, int* recno, void* buf) {
    if (f->iStatus != 0) return 0;
    if (op != Op::Key && recno) *recno = f->iRecNum;
    if (buf && f->iDataLen > 0) std::memcpy(buf, f->pData, size_t(f->iDataLen));
    return f->iBytesRead;
}

int DirectRead(OVFILE* f, Op op, int* recno, void* buf) {
    CStorage* d = Checked(f, true, ACC_READ);
    if (!d) return 0;
    if (op == Op::Key && recno) f->iRecNum = *recno;
    if (!Run(f, [&] { return Call(d, f, op); })) return 0;
    return DirectDone(f, op, recno, buf);
}

// The adding write of the drivers that have one; 1064 from the others.
int Insert(CStorage* d, OVFILE* f) {
    if (auto* r = dynamic_cast<CRandom*>(d)) return r->Insert(f);
    if (auto* k = dynamic_cast<CTIsam*>(d)) return k->Insert(f);
    if (auto* x = dynamic_cast<CDirect*>(d)) return x->Insert(f);
    throw E_NOTSUPPORTED;
}

bool IsStream(OVFILE* f) { return f->iOrg == ORG_STREAM; }

// Lock or unlock a byte range of a stream channel through its driver.
bool RangeLock(OVFILE* f, bool lock, unsigned long from, unsigned long to) {
    CStorage* d = FileMngr ? FileMngr->Driver(f->iDriver) : nullptr;
    if (!d) throw kWrongOrg;
    if (lock) return d->Lock(f, off_t(from), off_t(to));
    d->Unlock(f, off_t(from), off_t(to));
    return false;
}

int RangeCall(OVFILE* f, bool lock, unsigned long to, int badChannel) {
    if (!f || !f->bOpen) {
        errno = EBADF;
        return badChannel;
    }
    if (!IsStream(f)) {
        Store(f, kWrongOrg);
        return kWrongOrg;
    }
    int r;
    try {
        long from = t_Tell(f);
        r = RangeLock(f, lock, from < 0 ? 0ul : (unsigned long)from, to) ? kRangeHeld : 0;
    } catch (int e) {
        Store(f, e);
        return e;
    }
    Store(f, r);
    return r;
}

}  // namespace

int readk(OVFILE* f, const char* key, void* buf) {
    CStorage* d = Checked(f, false, ACC_READ);
    if (!d) return 0;
    if (key && f->iKeyLen > 0) std::memcpy(f->pBuffer, key, size_t(f->iKeyLen));
    if (!Run(f, [&] { return d->ReadKey(f); })) return 0;
    if (f->iStatus != 0) return 0;
    if (buf && f->iDataLen > 0) std::memcpy(buf, f->pData, size_t(f->iDataLen));
    return f->iDataLen;
}

int readn(OVFILE* f, char* key, void* buf) { return KeyedRead(f, Op::Next, key, buf); }
int readp(OVFILE* f, char* key, void* buf) { return KeyedRead(f, Op::Prev, key, buf); }
int readt(OVFILE* f, char* key, void* buf) { return KeyedRead(f, Op::Top, key, buf); }
int reade(OVFILE* f, char* key, void* buf) { return KeyedRead(f, Op::End, key, buf); }

int readrun(OVFILE* f, bool next, char const** records) {
    CStorage* d = Checked(f, false, ACC_READ);
    // Only the plain keyed driver steps in runs; every other answers through readn and readp.
    if (!d || typeid(*d) != typeid(CTIsam)) return 0;
    try {
        return static_cast<CTIsam*>(d)->ReadRun(f, next, records);
    } catch (int) {
        return 0;
    }
}

bool readrunback(OVFILE* f, int back) {
    CStorage* d = Checked(f, false, ACC_READ);
    if (!d || typeid(*d) != typeid(CTIsam)) return false;
    try {
        return static_cast<CTIsam*>(d)->RunBack(f, back);
    } catch (int) {
        return false;
    }
}

int writek(OVFILE* f, const char* key, void* buf) {
    CStorage* d = Checked(f, false, ACC_WRITE);
    if (!d) return 0;
    PutPaddedKey(f, key);
    PutRecord(f, buf);
    if (!Run(f, [&] { return d->WriteKey(f); })) return 0;
    return f->iDataLen;
}

int insertk(OVFILE* f, const char* key, void* buf) {
    CStorage* d = Checked(f, false, ACC_WRITE);
    if (!d) return 0;
    PutPaddedKey(f, key);
    PutRecord(f, buf);
    if (!Run(f, [&] { return Insert(d, f); })) return 0;
    return f->iDataLen;
}

int deletek(OVFILE* f, const char* key) {
    CStorage* d = Checked(f, false, ACC_WRITE);
    if (!d) return 0;
    PutPaddedKey(f, key);
    if (!Run(f, [&] { return d->Delete(f); })) return 0;
    return f->iDataLen;
}

int lreadk(OVFILE* f, int* recno, void* buf) { return DirectRead(f, Op::Key, recno, buf); }
int lreadn(OVFILE* f, int* recno, void* buf) { return DirectRead(f, Op::Next, recno, buf); }
int lreadp(OVFILE* f, int* recno, void* buf) { return DirectRead(f, Op::Prev, recno, buf); }
int lreadt(OVFILE* f, int* recno, void* buf) { return DirectRead(f, Op::Top, recno, buf); }
int lreade(OVFILE* f, int* recno, void* buf) { return DirectRead(f, Op::End, recno, buf); }

int lreadstep(OVFILE* f, int* recno, void* buf, bool next) {
    CStorage* d = Checked(f, true, ACC_READ);
    if (!d) return 0;
    Op op = next ? Op::Next : Op::Prev;
    // The plain direct driver's step comes back at once: it never waits for a lock of its own
    // (a channel that locks waits inside the driver), so Run's retry loop has nothing to do.
    if (d != FileMngr->pDirect) {
        if (!Run(f, [&] { return Call(d, f, op); })) return 0;
    } else {
        try {
            FileMngr->pDirect->ReadStep(f, next);
        } catch (int e) {
            Store(f, e);
            return 0;
        }
    }
    return DirectDone(f, op, recno, buf);
}

int lwritek(OVFILE* f, int* recno, void* buf) {
    CStorage* d = Checked(f, true, ACC_WRITE);
    if (!d) return 0;
    if (recno) f->iRecNum = *recno;
    PutRecord(f, buf);
    if (!Run(f, [&] { return d->WriteKey(f); })) return 0;
    return f->iDataLen;
}

int linsertk(OVFILE* f, int* recno, void* buf) {
    CStorage* d = Checked(f, true, ACC_WRITE);
    if (!d) return 0;
    if (recno) f->iRecNum = *recno;
    PutRecord(f, buf);
    if (!Run(f, [&] { return Insert(d, f); })) return 0;
    return f->iDataLen;
}

int ldeletek(OVFILE* f, int* recno) {
    CStorage* d = Checked(f, true, ACC_WRITE);
    if (!d) return 0;
    if (recno) f->iRecNum = *recno;
    if (!Run(f, [&] { return d->Delete(f); })) return 0;
    return f->iDataLen;
}

int reclock(OVFILE* f, unsigned long to) { return RangeCall(f, true, to, 0); }
int recunlock(OVFILE* f, unsigned long to) { return RangeCall(f, false, to, EBADF); }

int filelock(OVFILE* f, int mode, unsigned long from, unsigned long to) {
    if (!f || !f->bOpen) {
        errno = EBADF;
        return 0;
    }
    if (!IsStream(f)) {
        Store(f, kWrongOrg);
        return kWrongOrg;
    }
    try {
        switch (mode) {
        case 0:
            if (!RangeLock(f, true, from, to)) RangeLock(f, false, from, to);
            return 0;
        case 1: {
            int r = RangeLock(f, true, from, to) ? kRangeHeld : 0;
            Store(f, r);
            return r;
        }
        case 2: RangeLock(f, false, from, to); return 0;
        case 3: {
            long len = filelength(f);
            RangeLock(f, false, 0, len < 0 ? 0ul : (unsigned long)len);
            return 0;
        }
        default: return 0;
        }
    } catch (int e) {
        Store(f, e);
        return e;
    }
}

int unlock(OVFILE* f) {
    if (!f || !f->bOpen) {
        errno = EBADF;
        return -1;
    }
    CStorage* d = FileMngr ? FileMngr->Driver(f->iDriver) : nullptr;
    if (!d) {
        Store(f, kWrongOrg);
        return 0;
    }
    try {
        if (f->IsIndexed() || f->IsDirect()) return d->UnlockKey(f);
        long len = filelength(f);
        return d->Unlock(f, 0, off_t(len < 0 ? 0 : len));
    } catch (int e) {
        Store(f, e);
        return 0;
    }
}

int c_lockf(int ch, int cmd, long len) {
    OVFILE* f = t_GetFile(ch);
    if (!f) {
        errno = EBADF;
        return -1;
    }
    if (!IsStream(f)) {
        Store(f, kWrongOrg);
        return -1;
    }
    if (!f->pFile || ::lockf(::fileno(f->pFile), cmd, len) != 0) {
        f->iLastError = f->pFile ? errno : EBADF;
        if (!f->pFile) errno = EBADF;
        return -1;
    }
    return 0;
}

}  // namespace ovrin
