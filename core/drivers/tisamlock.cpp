// Record locks of keyed and random files as locks of the process. The library locks records per
// descriptor, so two channels of one process on one file would lock each other out. Each
// writable channel keeps a list of the records it read with a lock (held) or while another
// channel of the process held the lock (borrowed); the writable channels of one file are linked
// by a shared list of their descriptors. A read that meets a lock of a sibling borrows it; a
// rewrite or delete of a record a sibling holds is done through the sibling's descriptor; a lock
// given up while a sibling has read the record passes to the sibling.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "base/scr.h"
#include "base/session.h"
#include "core/drivers/tisam.h"
#include "core/filemngr.h"

namespace ovrin {

namespace {

char* Buf(OVFILE* f) { return reinterpret_cast<char*>(f->pBuffer); }
bool Writable(OVFILE const* f) { return f && f->bOpen && (f->iAccess & ACC_WRITE); }
bool KeepsLocks(OVFILE const* f) { return f && (f->iFlags & FL_KEEPLOCKS); }
bool SameNumber(uint64_t a, uint64_t b) { return uint32_t(a) == uint32_t(b); }

// Runs library calls whose failure is no news to the caller, keeping the outcome of the call
// that matters.
struct KeepOutcome {
    int e = iserrno;
    long n = isrecnum;
    int pid = ispid;
    ~KeepOutcome() {
        iserrno = e;
        isrecnum = n;
        ispid = pid;
    }
};

}  // namespace

// ---------------------------------------------------------------- small helpers

int CTIsam::_Fd(CCIsamFile const& rec) const { return int(&rec - m_vFiles.data()); }

OVFILE* CTIsam::_Channel(CCIsamFile const& rec) const {
    if (!FileMngr || rec.iChannel < 0 || size_t(rec.iChannel) >= FileMngr->vFiles.size()) return nullptr;
    return &FileMngr->vFiles[size_t(rec.iChannel)];
}

// Gives up the library lock of the record the descriptor stands on.
void CTIsam::_Release(CCIsamFile& rec) { isrelcurr(_Fd(rec)); }

CLock* CTIsam::_LockFind(CCIsamFile& rec, uint64_t n) {
    if (!Writable(_Channel(rec))) return nullptr;
    for (CLock& l : rec.vLocks)
        if (SameNumber(l.iRecord, n)) return &l;
    return nullptr;
}

int CTIsam::_LockAdd(CCIsamFile& rec, uint64_t n, bool held) {
    OVFILE* f = _Channel(rec);
    try {
        if (rec.vLocks.size() == rec.vLocks.capacity())
            rec.vLocks.reserve(rec.vLocks.capacity() + (KeepsLocks(f) ? 256 : 1));
        rec.vLocks.emplace_back(n, held);
    } catch (std::bad_alloc&) {
        if (f) f->iLastError = ENOMEM;
        errno = ENOMEM;
        throw int(ENOMEM);
    }
    return 0;
}

bool CTIsam::_IsSameFile(CCIsamFile& rec, int d) {
    if (d < 0 || size_t(d) >= m_vFiles.size() || d == _Fd(rec)) return false;
    CCIsamFile const& o = m_vFiles[size_t(d)];
    return o.iChannel >= 0 && o.iDev == rec.iDev && o.iIno == rec.iIno;
}

bool CTIsam::_IsSameFileWithLocks(CCIsamFile& rec, int d) {
    return d >= 0 && size_t(d) < m_vFiles.size() && !m_vFiles[size_t(d)].vLocks.empty() && _IsSameFile(rec, d);
}

bool CTIsam::_IsSameRecord(CCIsamFile& rec) {
    OVFILE* f = _Channel(rec);
    if (!rec.bSaved || !f || !f->pBuffer || rec.vSavedKey.empty()) return false;
    size_t k = std::min(size_t(f->iKeyLen > 0 ? f->iKeyLen : 0), rec.vSavedKey.size() - 1);
    return std::memcmp(f->pBuffer, rec.vSavedKey.data(), k) == 0;
}

bool CRandom::_IsSameRecord(CCIsamFile& rec) {
    OVFILE* f = _Channel(rec);
    return rec.bSaved && f && uint32_t(f->iRecNum) == rec.iRandomKey;
}

bool CTIsam::_IsSelfLock() {
    if (iserrno != ELOCKED) return false;
    int self = int(::getpid());
    int holder = ispid ? ispid : self;
    int slot = t_FindPid(holder);
    if (Ovrin) Ovrin->iLockPid = slot;
    int own = t_GetPid();
    // Without a session slot every process would share slot 0: only the process itself counts.
    if (own == 0) return holder == self;
    return slot == own;
}

bool CTIsam::_RecNotFound() { return iserrno == ENOREC || iserrno == ENOCURR; }

void CTIsam::_SeekAfterRecord(CCIsamFile& rec) {
    if (!rec.vSavedKey.empty()) rec.vSavedKey[0] = 0;
}

int CTIsam::_AccessLock(CCIsamFile& rec) {
    KeepOutcome keep;
    return islock(_Fd(rec));
}

int CTIsam::_AccessUnlock(CCIsamFile& rec) {
    KeepOutcome keep;
    return isunlock(_Fd(rec));
}

int CTIsam::_Isreadrec(int fd, uint64_t n, char* buffer, int mode) {
    struct keydesc none;
    std::memset(&none, 0, sizeof none);
    isrecnum = long(uint32_t(n));
    if (isstart(fd, &none, 0, buffer, ISEQUAL) != 0) return -1;
    int r = isread(fd, buffer, mode);
    // Finding a record by its number leaves the descriptor in record-number order; the channel
    // reads on in key order from that record.
    if ((r == 0 || iserrno == ELOCKED) && size_t(fd) < m_vFiles.size()) {
        CCIsamFile& rec = m_vFiles[size_t(fd)];
        if (!rec.vIndexes.empty() && rec.vIndexes[0].k_nparts > 0) {
            KeepOutcome keep;
            if (isstart(fd, &rec.vIndexes[0], 0, buffer, ISEQUAL) == 0) isread(fd, buffer, ISCURR);
        }
    }
    return r;
}

bool CTIsam::_RestoreCursor(CCIsamFile& rec) {
    if (rec.iRecNum == 0 || SameNumber(rec.iRecNum, uint64_t(isrecnum))) return true;
    int fd = _Fd(rec);
    char* saved = rec.vSavedRecord.data();
    if (_Isreadrec(fd, rec.iRecNum, saved, ISLOCK | ISCURR) != 0) _Isreadrec(fd, rec.iRecNum, saved, ISCURR);
    return iserrno == 0;
}

// ---------------------------------------------------------------- the sharing list

void CTIsam::_JoinSharing(int fd) {
    CCIsamFile& rec = m_vFiles[size_t(fd)];
    size_t end = std::min(m_vFiles.size(), m_iFdEnd);
    for (size_t d = 0; d < end && !rec.pShared; ++d) {
        CCIsamFile& o = m_vFiles[d];
        if (o.iChannel < 0 || o.iChannel == rec.iChannel || !_IsSameFile(rec, int(d))) continue;
        if (!Writable(_Channel(o))) continue;
        rec.pShared = o.pShared;
    }
    try {
        if (!rec.pShared) rec.pShared = new std::vector<int>;
        rec.pShared->push_back(fd);
    } catch (std::bad_alloc&) {
        if (rec.pShared && rec.pShared->empty()) {
            delete rec.pShared;
            rec.pShared = nullptr;
        }
        throw int(ENOMEM);
    }
}

void CTIsam::_LeaveSharing(int fd) {
    CCIsamFile& rec = m_vFiles[size_t(fd)];
    std::vector<int>* list = rec.pShared;
    rec.pShared = nullptr;
    if (!list) return;
    list->erase(std::remove(list->begin(), list->end(), fd), list->end());
    if (list->empty()) delete list;
}

// ---------------------------------------------------------------- reads with a lock

int CTIsam::_ReadIsam(OVFILE* f, int mode, int lock) {
    CCIsamFile& rec = _Rec(f);
    rec.bPlaced = 0;
    int fd = f->iIsfd;
    if (!lock) {
        if (isread(fd, Buf(f), mode) != 0) return 0;
        rec.iRecNum = uint32_t(isrecnum);
        _SaveKey(f, rec);
        return 1;
    }

    // A testing read holds nothing: it lists no lock, and what it meets held by a sibling
    // channel counts as read.
    bool test = lock == ISTESTLOCK;
    uint32_t old = rec.iRecNum;
    if (!((mode & 0xFF) == ISEQUAL && _IsSameRecord(rec))) _LockTransfer(rec, uint64_t(old));
    if (isread(fd, Buf(f), lock | mode) == 0) {
        rec.iRecNum = uint32_t(isrecnum);
        if (!test) {
            if (CLock* l = _LockFind(rec, rec.iRecNum)) l->bHeld = true;
            else _LockAdd(rec, rec.iRecNum, true);
        }
        _SaveKey(f, rec);
        return 1;
    }
    if (iserrno != ELOCKED) return 0;

    if (_IsSelfLock() && rec.pShared) {
        uint32_t n = uint32_t(isrecnum);
        for (int d : *rec.pShared) {
            if (!_IsSameFileWithLocks(rec, d)) continue;
            CLock* l = _LockFind(m_vFiles[size_t(d)], n);
            if (!l || !l->bHeld) continue;
            // A sibling holds it: the read counts, with the record as the library delivered it.
            rec.iRecNum = n;
            if (!test) _LockAdd(rec, n, false);
            _SaveKey(f, rec);
            isrecnum = long(n);
            return 1;
        }
    }

    // Locked by someone else: back to where the descriptor was, leaving the channel's buffer
    // alone, so that the same read can be tried again. A read of the record the descriptor
    // stands before (a search that found only the next key places it so), or of the first
    // record from a key, stays on the held record: the record last read may lie anywhere.
    {
        KeepOutcome keep;
        char* saved = rec.vSavedRecord.data();
        if (((mode & 0xFF) == ISCURR || (mode & 0xFF) == ISGTEQ) && isrecnum > 0) {
            _Isreadrec(fd, uint64_t(isrecnum), saved, ISCURR);
        } else if (old != 0) {
            _Isreadrec(fd, old, saved, ISCURR);
        } else if (!rec.vIndexes.empty()) {
            isstart(fd, &rec.vIndexes[0], 0, saved, ISFIRST);
        }
    }
    iserrno = ELOCKED;
    return 0;
}

// ---------------------------------------------------------------- giving locks up

void CTIsam::_LockTransfer(CCIsamFile& rec, uint64_t n) {
    if (n == 0 || KeepsLocks(_Channel(rec))) return;
    auto it = std::find_if(rec.vLocks.begin(), rec.vLocks.end(), [&](CLock const& l) { return SameNumber(l.iRecord, n); });
    if (it == rec.vLocks.end()) return;
    KeepOutcome keep;
    if (it->bHeld && rec.pShared && rec.pShared->size() > 1) _LockTransfer(rec, *it);
    else if (it->bHeld) _Release(rec);
    rec.vLocks.erase(it);
}

void CTIsam::_LockTransfer(CCIsamFile& rec, CLock& entry) {
    KeepOutcome keep;
    uint64_t n = entry.iRecord;
    if (!rec.pShared || rec.pShared->empty()) {
        _Release(rec);
        return;
    }
    int take = -1;
    bool atOnce = false;
    for (int d : *rec.pShared) {
        if (!_IsSameFileWithLocks(rec, d)) continue;
        CCIsamFile& o = m_vFiles[size_t(d)];
        if (!Writable(_Channel(o)) || !_LockFind(o, n)) continue;
        take = d;
        if (o.iRecNum == rec.iRecNum) {
            atOnce = true;
            break;
        }
    }
    if (take < 0) {
        _Release(rec);
        return;
    }
    CCIsamFile& o = m_vFiles[size_t(take)];
    char* saved = o.vSavedRecord.data();
    _AccessLock(rec);
    _Release(rec);
    int r;
    if (atOnce) {
        r = isread(take, saved, ISLOCK | ISCURR);
    } else {
        r = _Isreadrec(take, n, saved, ISLOCK | ISCURR);
        if (_LockFind(o, o.iRecNum)) _Isreadrec(take, o.iRecNum, saved, ISLOCK | ISCURR);
    }
    // Someone outside the process may have taken the record in between: then nobody here holds it.
    if (r == 0)
        if (CLock* l = _LockFind(o, n)) l->bHeld = true;
    _AccessUnlock(rec);
}

int CTIsam::UnlockKey(OVFILE* f) {
    CCIsamFile& rec = _Rec(f);
    if (m_bTransaction || rec.vLocks.empty()) return 1;
    KeepOutcome keep;
    // The whole-file lock keeps other processes out while a lock passes to a sibling channel; a
    // channel without siblings passes nothing, and taking it would stop every other process's
    // locking read for the while.
    bool siblings = rec.pShared && rec.pShared->size() > 1;
    if (siblings) _AccessLock(rec);
    isrelease(f->iIsfd);
    std::vector<CLock> locks;
    locks.swap(rec.vLocks);
    if (siblings)
        for (CLock& l : locks)
            if (l.bHeld) _LockTransfer(rec, l);
    _SeekAfterRecord(rec);
    // The list keeps its room: a channel that holds each record it adds takes one again at once.
    locks.clear();
    if (rec.vLocks.empty()) rec.vLocks.swap(locks);
    rec.vLocks.clear();
    if (siblings) _AccessUnlock(rec);
    return 1;
}

// ---------------------------------------------------------------- after writes and deletes

void CTIsam::_RemoveLockOnWrite(CCIsamFile& rec, uint64_t n) {
    if (n == 0 || KeepsLocks(_Channel(rec))) return;
    CLock* l = _LockFind(rec, n);
    if (!l) return;
    KeepOutcome keep;
    if (l->bHeld) _Release(rec);
    rec.vLocks.clear();
}

void CTIsam::_RemoveLockOnDeleted(CCIsamFile& rec, CLock& entry) {
    KeepOutcome keep;
    if (KeepsLocks(_Channel(rec))) {
        auto it = rec.vLocks.begin() + (&entry - rec.vLocks.data());
        rec.vLocks.erase(it);
        return;
    }
    if (entry.bHeld) _Release(rec);
    rec.vLocks.clear();
}

void CTIsam::_RemoveLockOnDeleted(CCIsamFile& rec, uint64_t n) {
    if (n == 0) return;
    if (CLock* l = _LockFind(rec, n)) _RemoveLockOnDeleted(rec, *l);
}

void CTIsam::_RemoveLockOfAllFiles(CCIsamFile& rec, uint64_t n) {
    if (rec.pShared) {
        std::vector<int> list = *rec.pShared;
        for (int d : list)
            if (_IsSameFileWithLocks(rec, d)) _RemoveLockOnDeleted(m_vFiles[size_t(d)], n);
    }
    _RemoveLockOnDeleted(rec, n);
}

// ---------------------------------------------------------------- acting through the holder

int CTIsam::_UpdateRecordThroughLockingFile(CCIsamFile& rec, uint64_t n) {
    if (!rec.pShared) return 0;
    OVFILE* f = _Channel(rec);
    for (int d : *rec.pShared) {
        if (!_IsSameFileWithLocks(rec, d)) continue;
        CCIsamFile& o = m_vFiles[size_t(d)];
        CLock* l = _LockFind(o, n);
        if (!l || !l->bHeld) continue;
        _AccessLock(o);
        if (isrewrite(d, f ? Buf(f) : nullptr) != 0 && iserrno != 0) {
            int code = _Iserrno2OvErrno(iserrno);
            _AccessUnlock(o);
            if (f) f->iLastError = code;
            throw code;
        }
        _AccessUnlock(o);
        return 1;
    }
    return 0;
}

int CTIsam::_DeleteThroughLockingFile(CCIsamFile& rec, uint64_t n) {
    if (!rec.pShared) return 0;
    bool held = false;
    std::vector<int> list = *rec.pShared;
    for (int d : list) {
        if (!_IsSameFileWithLocks(rec, d)) continue;
        CCIsamFile& o = m_vFiles[size_t(d)];
        CLock* l = _LockFind(o, n);
        if (!l) continue;
        if (!l->bHeld) {
            _RemoveLockOnDeleted(o, *l);
            continue;
        }
        held = true;
        _AccessLock(o);
        if (isdelrec(d, long(uint32_t(n))) != 0 && iserrno != 0 && !_RecNotFound()) {
            int code = _Iserrno2OvErrno(iserrno);
            _AccessUnlock(o);
            throw code;
        }
        _RemoveLockOnDeleted(o, *l);
        _AccessUnlock(o);
    }
    return held ? 1 : 0;
}

}  // namespace ovrin
