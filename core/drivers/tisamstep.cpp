// The plain sequential read of a keyed file, for channels that take no record locks. ReadNext
// and ReadPrev reach the library through five overridable steps, each finding the descriptor's
// state again; a scan makes that trip once a record, so this one finds it once and makes the
// same steps directly. Channels that lock go the long way, since the lock bookkeeping is where
// the overrides differ.
#include <cstring>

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
    if (isread(f->iIsfd, reinterpret_cast<char*>(f->pBuffer), mode) == 0) {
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

}  // namespace ovrin
