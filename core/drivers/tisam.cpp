// Keyed and random files: creation, opening, exact reads, writes and deletes, file-level
// operations. The lock bookkeeping between channels is in tisamlock.cpp.
#include "core/drivers/tisam.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/scr.h"
#include "core/beside.h"
#include "core/channel.h"
#include "core/filemngr.h"

namespace ovrin {

namespace {

char* Buf(OVFILE* f) { return reinterpret_cast<char*>(f->pBuffer); }

// Linux path of a Gemlo name; 0 or the code of a name that cannot be converted.
int PathOf(CStorage& drv, CBString const& name, CBString& path) {
    try {
        path = drv.File(name);
    } catch (int e) {
        errno = e;
        return e;
    }
    return 0;
}

// A library call made while a failure is being reported: its own failure is not the news.
void CloseQuietly(int fd) {
    int e = errno;
    try {
        isclose(fd);
    } catch (int) {
    }
    errno = e;
}

}  // namespace

// ---------------------------------------------------------------- construction

CTIsam::CTIsam() = default;
CTIsam::CTIsam(unsigned int channels) : CCIsam(channels) {}

CTIsam::~CTIsam() {
    // Channels left open at exit still own their sharing lists.
    std::vector<std::vector<int>*> lists;
    for (auto& rec : m_vFiles) {
        if (!rec.pShared) continue;
        bool seen = false;
        for (auto* p : lists) seen = seen || p == rec.pShared;
        if (!seen) lists.push_back(rec.pShared);
        rec.pShared = nullptr;
    }
    for (auto* p : lists) delete p;
}

CRandom::CRandom() = default;
// Random files are never opened in transaction mode: no log, and the table grows with the opens.
CRandom::CRandom(unsigned int) : CTIsam() {}

// ---------------------------------------------------------------- creation and file operations

int CTIsam::Create(CBString const& name, int org, int recLen, int keyLen) {
    struct keydesc key;
    std::memset(&key, 0, sizeof key);
    key.k_flags = ISNODUPS;
    key.k_nparts = 1;
    key.k_part[0].kp_start = 0;
    key.k_part[0].kp_leng = short(keyLen);
    key.k_part[0].kp_type = CHARTYPE;
    key.k_len = short(keyLen);
    // A keyed file is read by its key: it cannot be without one.
    if (keyLen <= 0) {
        errno = EINVAL;
        return EINVAL;
    }
    return _Create(key, name, org, recLen, keyLen);
}

int CRandom::Create(CBString const& name, int org, int recLen, int keyLen) {
    struct keydesc key;
    std::memset(&key, 0, sizeof key);
    key.k_flags = ISNODUPS;
    key.k_nparts = 1;
    key.k_part[0].kp_start = 0;
    key.k_part[0].kp_leng = 4;
    key.k_part[0].kp_type = LONGTYPE;
    key.k_len = 4;
    return _Create(key, name, org, recLen, keyLen);
}

int CTIsam::_Create(struct keydesc& key, CBString const& name, int, int recLen, int keyLen) {
    CBString path;
    if (int e = PathOf(*this, name, path)) return e;
    // A random file's record number is its key whatever the key length: 0 is a length too.
    if (keyLen < 0 || recLen < 0) {
        errno = EINVAL;
        return EINVAL;
    }
    try {
        // Made and left closed: nothing of the new file is read back.
        if (isbuildclosed(path.c_str(), keyLen + 1 + recLen, &key) != 0) return _Iserrno2OvErrno(iserrno);
    } catch (int e) {
        errno = e;
        return e;
    }
    return 0;
}

int CTIsam::Copy(CBString const& src, CBString const& dst, CBString const& firstKey, CBString const& lastKey) {
    CBString a, b;
    if (int e = PathOf(*this, src, a)) return e;
    if (int e = PathOf(*this, dst, b)) return e;
    CBString data = b + _DataExt();
    if (CStorage::Copy(a + _DataExt(), data, firstKey, lastKey) != 0) return errno;
    if (CStorage::Copy(a + _IndexExt(), b + _IndexExt(), firstKey, lastKey) != 0) {
        int e = errno;
        ::unlink(data.c_str());
        errno = e;
        return e;
    }
    errno = 0;
    return 0;
}

int CTIsam::Rename(CBString const& from, CBString const& to) {
    CBString a, b;
    if (int e = PathOf(*this, from, a)) return e;
    if (int e = PathOf(*this, to, b)) return e;
    try {
        if (isrename(a.c_str(), b.c_str()) != 0) return _Iserrno2OvErrno(iserrno);
    } catch (int e) {
        errno = e;
        return e;
    }
    return 0;
}

int CTIsam::Erase(CBString const& name) {
    CBString path;
    if (int e = PathOf(*this, name, path)) return e;
    try {
        if (iserase(path.c_str()) != 0) return _Iserrno2OvErrno(iserrno);
    } catch (int e) {
        errno = e;
        return e;
    }
    // The query engine's step file of the table's rows goes with it (there may be none).
    t_UnlinkBeside((path + ".stp").c_str(), kStepFileMark);
    // And the plan files a killed writer may have left beside it.
    t_UnlinkPlans(path.c_str());
    return 0;
}

int CTIsam::Truncate(CBString const& name) { return CCIsam::Truncate(name); }

// ---------------------------------------------------------------- open and close

int CTIsam::Open(OVFILE* f, CFileInfo const& info) {
    int mode = _OpenMode(f, info);

    int fd;
    try {
        fd = isopen(info.sLinuxName.c_str(), mode);
    } catch (int e) {
        _Fail(f, e);
    }
    if (fd < 0) {
        if (iserrno == EFLOCKED) {
            // The caller waits for the holder or reports the refusal.
            f->iLastError = 1023;
            errno = 1023;
            return 0;
        }
        _FailIsam(f);
    }

    // Whatever fails from here on gives the descriptor back and leaves the channel closed.
    auto abandon = [&](int code) {
        CloseQuietly(fd);
        if (size_t(fd) < m_vFiles.size()) {
            CCIsamFile& r = m_vFiles[size_t(fd)];
            if (r.pShared) _LeaveSharing(fd);
            r.Reset();
        }
        f->iIsfd = -1;
        f->bOpen = false;
        std::free(f->pBuffer);
        f->pBuffer = f->pData = nullptr;
        _Fail(f, code);
    };
    try {
        if (size_t(fd) >= m_vFiles.size()) m_vFiles.resize(size_t(fd) + 1);
    } catch (std::bad_alloc&) {
        abandon(ENOMEM);
    }
    try {
        CCIsamFile& rec = m_vFiles[size_t(fd)];
        rec.Reset();
        rec.iChannel = t_GetFileNum(f);
        m_iFdEnd = std::max(m_iFdEnd, size_t(fd) + 1);
        f->iIsfd = fd;
        if (isindexinfo(fd, &rec.Dict, 0) != 0) abandon(_Iserrno2OvErrno(iserrno));
        // The key length comes from the probe, the record length from the opening: a file
        // whose header changed in between (anyone who may write it may write one) would size
        // the key's copies past the record buffer.
        if (info.iRecLen > 0 && rec.Dict.di_recsize != info.iRecLen) abandon(ESTALE);
        f->bOpen = true;
        f->iOrg = info.iOrg;
        f->iDevice = DEV_DISK;
        f->iCurKeyLen = info.iKeyLen;
        f->iKeyLen = info.iKeyLen;
        f->iRecLen = rec.Dict.di_recsize;
        f->iDataLen = rec.Dict.di_recsize - info.iKeyLen - 1;
        f->iDriver = info.iDriver;
        f->sName = info.sName;
        f->sLinuxName = info.sLinuxName;
        rec.iRecNum = 0;
        rec.iDev = uint64_t(info.stStat.st_dev);
        rec.iIno = uint64_t(info.stStat.st_ino);
        _LoadIndexes(f, true);
        AllocBuffers(f);
        if (f->iAccess & ACC_WRITE) _JoinSharing(fd);
        f->iStatus = 2;
        if (!rec.vIndexes.empty()) isstart(fd, &rec.vIndexes[0], 0, Buf(f), ISFIRST);
    } catch (int e) {
        // _LoadIndexes closes the descriptor itself when it fails.
        if (f->iIsfd < 0) {
            m_vFiles[size_t(fd)].Reset();
            f->bOpen = false;
            std::free(f->pBuffer);
            f->pBuffer = f->pData = nullptr;
            _Fail(f, e);
        }
        abandon(e);
    } catch (std::bad_alloc&) {
        abandon(ENOMEM);
    }
    return 1;
}

int CTIsam::AllocBuffers(OVFILE* f) {
    CCIsamFile& rec = _Rec(f);
    size_t n = f->iRecLen > 0 ? size_t(f->iRecLen) : 1;
    size_t k = f->iKeyLen > 0 ? size_t(f->iKeyLen) : 0;
    auto* buf = static_cast<unsigned char*>(std::calloc(n, 1));
    if (!buf) _Fail(f, ENOMEM);
    try {
        rec.vSavedRecord.assign(n, 0);
        rec.vSavedKey.assign(k + 1, 0);
    } catch (std::bad_alloc&) {
        std::free(buf);
        _Fail(f, ENOMEM);
    }
    std::free(f->pBuffer);
    f->pBuffer = buf;
    f->pData = buf + (k + 1 <= n ? k + 1 : n);
    return 1;
}

int CTIsam::Close(OVFILE* f) {
    if (m_bTransaction) _Fail(f, 1032);
    if (!f->bOpen || f->iIsfd < 0) return 1;
    int fd = f->iIsfd;
    try {
        isclose(fd);
    } catch (int) {
    }
    if (size_t(fd) < m_vFiles.size()) {
        CCIsamFile& rec = m_vFiles[size_t(fd)];
        if (rec.pShared) _LeaveSharing(fd);
        rec.Reset();
        // Small buffers stay for the next opening that gets this descriptor number; big ones
        // are given back.
        constexpr size_t kKept = 16384;
        if (rec.vSavedRecord.capacity() > kKept) rec.vSavedRecord.shrink_to_fit();
        if (rec.vSavedKey.capacity() > kKept) rec.vSavedKey.shrink_to_fit();
        if (rec.vLocks.capacity() * sizeof(CLock) > kKept) rec.vLocks.shrink_to_fit();
    }
    f->iIsfd = -1;
    return 1;
}

// ---------------------------------------------------------------- reads

int CTIsam::_ReadPrepare(OVFILE* f) {
    int lock = CCIsam::_ReadPrepare(f);
    CCIsamFile& rec = _Rec(f);
    if (!rec.vSavedKey.empty()) rec.vSavedKey[0] = 0;
    return lock;
}

void CTIsam::_SaveKey(OVFILE* f, CCIsamFile& rec) {
    if (!(f->iAccess & ACC_WRITE) || rec.vSavedKey.empty()) return;
    size_t k = size_t(f->iKeyLen);
    if (k > rec.vSavedKey.size() - 1) k = rec.vSavedKey.size() - 1;
    std::memcpy(rec.vSavedKey.data(), f->pBuffer, k);
    rec.bSaved = 1;
}

int CTIsam::_ReadOk(OVFILE* f) {
    CCIsamFile& rec = _Rec(f);
    f->bEor = false;
    f->iStatus = 0;
    f->iBytesRead = f->iDataLen;
    _SaveKey(f, rec);
    rec.iRecNum = uint32_t(isrecnum);
    return 1;
}

int CRandom::_ReadOk(OVFILE* f) {
    CTIsam::_ReadOk(f);
    uint32_t n = uint32_t(ldlong(Buf(f)));
    f->iRecNum = int32_t(n);
    _Rec(f).iRandomKey = n;
    return 1;
}

int CTIsam::_ReadLocked(OVFILE* f) {
    f->bEor = true;
    f->iStatus = 0;
    return 0;
}

bool CTIsam::_IsBegin(OVFILE* f) { return f->iKeyLen <= 0 || f->pBuffer[0] == 0; }
bool CTIsam::_IsEnd(OVFILE* f) { return f->iKeyLen > 0 && f->pBuffer[0] == 0xFF; }
bool CRandom::_IsBegin(OVFILE* f) { return uint32_t(f->iRecNum) == 0; }
bool CRandom::_IsEnd(OVFILE* f) { return uint32_t(f->iRecNum) == 0xFFFFFFFFu; }

int CTIsam::ReadKey(OVFILE* f) {
    _Rec(f);
    int lock = _ReadPrepare(f);
    if (!_IsBegin(f) && !_IsEnd(f)) {
        // One descent both looks for the key and, when it is missing, leaves the channel on the
        // next one (unlocked), as the read with ISGTEQ below would.
        if (_ReadIsam(f, ISEQUAL | ISNEAR, lock)) return _ReadOk(f);
        if (iserrno == ELOCKED) return _ReadLocked(f);
        if (iserrno == ENOREC) {
            iserrno = 0;
            f->bEor = true;
            f->iStatus = 1;
            _Place(f, _Rec(f));
            return 1;
        }
        if (iserrno == EENDFILE) {
            iserrno = ENOREC;
            return _ReadNotFound(f);
        }
        // A failure is judged by the reads of old, which meet it again.
    }
    if (_ReadIsam(f, ISEQUAL, lock)) return _ReadOk(f);
    if (iserrno == ELOCKED) return _ReadLocked(f);
    if (iserrno != ENOREC) {
        // A failing library is reported, never taken for a key that is not there.
        if (iserrno != 0) return _ReadError(f);
        return 1;
    }
    int fd = f->iIsfd;
    int r;
    if (_IsBegin(f)) {
        r = isread(fd, Buf(f), ISFIRST);
        f->bEor = true;
        f->iStatus = 3;
    } else if (_IsEnd(f)) {
        r = isread(fd, Buf(f), ISLAST);
        f->bEor = true;
        f->iStatus = 5;
    } else {
        r = isread(fd, Buf(f), ISGTEQ);
        if (r == 0) {
            f->bEor = true;
            f->iStatus = 1;
            _Place(f, _Rec(f));
        } else if (iserrno == EENDFILE || iserrno == ENOREC) {
            return _ReadNotFound(f);
        }
    }
    if (r != 0 && iserrno != 0 && iserrno != EENDFILE && iserrno != ENOREC) {
        f->bEor = true;
        f->iStatus = 7;
        _FailIsam(f);
    }
    return 1;
}

int CRandom::ReadKey(OVFILE* f) {
    _Rec(f);
    stlong(long(uint32_t(f->iRecNum)), Buf(f));
    return CTIsam::ReadKey(f);
}

// ---------------------------------------------------------------- writes and deletes

int CTIsam::WriteKey(OVFILE* f) {
    CCIsamFile& rec = _Rec(f);
    int fd = f->iIsfd;
    char* b = Buf(f);
    iserrno = 0;
    int r = _IsSameRecord(rec) ? isrewcurr(fd, b) : iswrite(fd, b);
    // A library that fails without saying why is asked again, a few times.
    for (int round = 0;; ++round) {
        if (r == 0) {
            _LockTransfer(rec, uint64_t(rec.iRecNum));
            return 1;
        }
        int e = iserrno;
        if (e == EDUPL) {
            if (isrewrite(fd, b) == 0) {
                uint64_t old = rec.iRecNum;
                _LockTransfer(rec, old);
                _RemoveLockOnWrite(rec, old);
                return 1;
            }
            e = iserrno;
            if (e == ENOREC) _Fail(f, 1058);
            if (e != ELOCKED) _FailIsam(f);
        }
        if (e == ELOCKED) {
            if (!_IsSelfLock()) {
                f->iLastError = 1024;
                errno = 1024;
                return 0;
            }
            int w = _WriteThroughHolder(f, rec);
            if (w >= 0) return w;
            r = -1;  // the record vanished and adding it failed: judge that failure
            if (round < 8) continue;
            _FailIsam(f);
        }
        if (e == 0 && round < 8) {
            r = _IsSameRecord(rec) ? isrewcurr(fd, b) : iswrite(fd, b);
            continue;
        }
        _Fail(f, e == 0 ? EIO : _Iserrno2OvErrno(e));
    }
}

int CTIsam::Insert(OVFILE* f) {
    CCIsamFile& rec = _Rec(f);
    int fd = f->iIsfd;
    // A channel that keeps its locks holds the record it adds from the moment it is there, as
    // if it had read it: its writer goes on to write what belongs with it.
    bool keep = (f->iAccess & ACC_WRITE) && (f->iFlags & FL_KEEPLOCKS);
    for (int round = 0;; ++round) {
        iserrno = 0;
        if ((keep ? iswrlock(fd, Buf(f)) : iswrite(fd, Buf(f))) == 0) {
            _LockTransfer(rec, uint64_t(rec.iRecNum));
            if (keep && !_LockFind(rec, uint64_t(isrecnum))) _LockAdd(rec, uint64_t(isrecnum), true);
            return 1;
        }
        int e = iserrno;
        if (e == EDUPL) _Fail(f, 1058);
        // A library that fails without saying why is asked again, a few times.
        if (e == 0 && round < 8) continue;
        _Fail(f, e == 0 ? EIO : _Iserrno2OvErrno(e));
    }
}

int CTIsam::_WriteThroughHolder(OVFILE* f, CCIsamFile& rec) {
    int fd = f->iIsfd;
    size_t k = size_t(f->iKeyLen);
    char* saved = rec.vSavedRecord.data();
    std::memcpy(saved, f->pBuffer, k);
    if (isread(fd, saved, ISEQUAL) != 0) {
        if (!_RecNotFound()) _FailIsam(f);
        // Gone meanwhile: the record is simply added.
        if (iswrite(fd, Buf(f)) != 0) return -1;
        _LockTransfer(rec, uint64_t(rec.iRecNum));
        return 1;
    }
    uint64_t n = uint64_t(isrecnum);
    if (rec.iRecNum != 0) {
        std::memcpy(saved, rec.vSavedKey.data(), k);
        isread(fd, saved, ISEQUAL);
    }
    return _UpdateRecordThroughLockingFile(rec, n);
}

int CRandom::WriteKey(OVFILE* f) {
    _Rec(f);
    stlong(long(uint32_t(f->iRecNum)), Buf(f));
    return CTIsam::WriteKey(f);
}

int CRandom::Insert(OVFILE* f) {
    _Rec(f);
    stlong(long(uint32_t(f->iRecNum)), Buf(f));
    return CTIsam::Insert(f);
}

int CTIsam::Delete(OVFILE* f) {
    CCIsamFile& rec = _Rec(f);
    int fd = f->iIsfd;
    bool current = _IsSameRecord(rec);
    iserrno = 0;
    int r = current ? isdelcurr(fd) : isdelete(fd, Buf(f));
    if (r == 0 || _RecNotFound()) {
        bool deleted = r == 0;
        uint64_t n = uint64_t(isrecnum);
        if (current) {
            if (deleted) _RemoveLockOfAllFiles(rec, n);
            _SeekAfterRecord(rec);
        } else {
            _LockTransfer(rec, uint64_t(rec.iRecNum));
            if (deleted) _RemoveLockOfAllFiles(rec, n);
        }
        return 1;
    }
    if (iserrno == ELOCKED) {
        if (!_IsSelfLock()) {
            f->iLastError = 1024;
            errno = 1024;
            return 0;
        }
        return _DeleteThroughHolder(f, rec, current);
    }
    _FailIsam(f);
}

int CTIsam::_DeleteThroughHolder(OVFILE* f, CCIsamFile& rec, bool current) {
    int fd = f->iIsfd;
    uint64_t n;
    if (current) {
        n = rec.iRecNum;
    } else {
        if (isread(fd, Buf(f), ISEQUAL) != 0) {
            if (!_RecNotFound()) _FailIsam(f);
            _LockTransfer(rec, uint64_t(rec.iRecNum));
            return 1;
        }
        n = uint64_t(isrecnum);
        if (!_RestoreCursor(rec)) _FailIsam(f);
    }
    int held;
    try {
        held = _DeleteThroughLockingFile(rec, n);
    } catch (int e) {
        _Fail(f, e);
    }
    if (!held) {
        f->iLastError = 1024;
        errno = 1024;
        return 0;
    }
    if (current) _SeekAfterRecord(rec);
    return 1;
}

int CRandom::Delete(OVFILE* f) {
    _Rec(f);
    stlong(long(uint32_t(f->iRecNum)), Buf(f));
    return CTIsam::Delete(f);
}

}  // namespace ovrin
