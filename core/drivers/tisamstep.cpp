// The plain sequential read of a keyed file, for channels that take no record locks. ReadNext
// and ReadPrev reach the library through five overridable steps, each finding the descriptor's
// state again; a scan makes that trip once a record, so this one finds it once and makes the
// same steps directly. Channels that lock go the long way, since the lock bookkeeping is where
// the overrides differ.
#include <algorithm>
#include <cstring>
#include <new>

#include "base/scr.h"
#include "core/channel.h"
#include "core/drivers/tisam.h"

namespace ovrin {

int CTIsam::ReadStep(OVFILE* f, bool next) {
    if (f->iAccess & ACC_WRITE) return next ? ReadNext(f) : ReadPrev(f);
    f->iBytesRead = 0;
    f->iReadPos = 0;
    iserrno = 0;
    ispid = 0;
    Ovrin->iLockPid = 0;
    CCIsamFile& rec = _Rec(f);
    if (!rec.vSavedKey.empty()) rec.vSavedKey[0] = 0;
    // Already before the first or past the last record in the direction of the read.
    if (f->iStatus & (next ? 4 : 2)) {
        if (f->pBuffer && f->iKeyLen > 0) std::memset(f->pBuffer, 0, size_t(f->iKeyLen));
        return 1;
    }
    int mode = next ? ((f->iStatus & 2) ? ISFIRST : (f->iStatus & 1) ? ISCURR : ISNEXT)
                    : ((f->iStatus & 4) ? ISLAST : ISPREV);
    bool placed = rec.bPlaced && mode == ISCURR;
    rec.bPlaced = 0;
    char* buffer = reinterpret_cast<char*>(f->pBuffer);
    int got = isread(f->iIsfd, buffer, mode);
    // The placed record read by its number stands under another key now, or is gone: the step
    // reads on from the placed key instead.
    bool gone = got != 0 && placed && (iserrno == ENOREC || iserrno == ENOCURR);
    if (gone) std::memcpy(buffer, rec.vPlaced.data(), std::min(rec.vPlaced.size(), size_t(f->iRecLen)));
    if (gone || (got == 0 && _PlacedMoved(f, rec, placed))) {
        got = isread(f->iIsfd, buffer, ISGTEQ);
        if (got != 0 && iserrno == ENOREC) iserrno = EENDFILE;
    }
    if (got == 0) {
        f->bEor = false;
        f->iStatus = 0;
        f->iBytesRead = f->iDataLen;
        rec.iRecNum = uint32_t(isrecnum);
        return 1;
    }
    if (iserrno == ELOCKED) return _ReadLocked(f);
    if (iserrno != EENDFILE) return _ReadError(f);
    if (next) return _ReadNotFound(f);
    f->bEor = true;
    if (f->pBuffer && f->iRecLen > 0) std::memset(f->pBuffer, 0, size_t(f->iRecLen));
    f->iStatus = 3;
    return 1;
}

// Long enough to spread a call's cost thin, short enough that a scan stopped early has read
// little it did not use.
constexpr int kRunRecords = 64;
constexpr size_t kRunBytes = 16384;

int CTIsam::ReadRun(OVFILE* f, bool next, char const** records) {
    if ((f->iAccess & ACC_WRITE) || f->iStatus != 0 || !f->pBuffer || f->iRecLen <= 0) return 0;
    size_t n = size_t(f->iRecLen);
    int max = int(std::min<size_t>(kRunRecords, kRunBytes / n));
    if (max < 2) return 0;
    CCIsamFile& rec = _Rec(f);
    rec.iRun = 0;
    if (rec.vRun.size() < size_t(max) * n) {
        try {
            rec.vRun.resize(size_t(max) * n);
        } catch (std::bad_alloc&) {
            return 0;
        }
    }
    int got = isreadrun(f->iIsfd, rec.vRun.data(), f->iRecLen, max, next ? ISNEXT : ISPREV);
    if (got <= 0) return 0;
    // What the last of the steps leaves.
    f->iBytesRead = f->iDataLen;
    f->iReadPos = 0;
    ispid = 0;
    Ovrin->iLockPid = 0;
    if (!rec.vSavedKey.empty()) rec.vSavedKey[0] = 0;
    std::memcpy(f->pBuffer, rec.vRun.data() + size_t(got - 1) * n, n);
    f->bEor = false;
    f->iStatus = 0;
    rec.iRecNum = uint32_t(isrecnum);
    rec.iRun = got;
    *records = rec.vRun.data();
    return got;
}

bool CTIsam::RunBack(OVFILE* f, int back) {
    CCIsamFile& rec = _Rec(f);
    if (back <= 0) return back == 0;
    if (back >= rec.iRun || isrunback(f->iIsfd, back) != 0) return false;
    rec.iRun -= back;
    size_t n = size_t(f->iRecLen);
    std::memcpy(f->pBuffer, rec.vRun.data() + size_t(rec.iRun - 1) * n, n);
    rec.iRecNum = uint32_t(isrecnum);
    return true;
}

}  // namespace ovrin
