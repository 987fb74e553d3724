/*
 * Runs indexed files through an ISAM library, each made of a data file, an index file and, for
 * files with described fields, a .dsc file. Info probes a file without opening it; Open fills the
 * m_vFiles entry numbered by the library's descriptor, and the later channel calls find it again
 * through _Rec. Between reads iStatus holds the position: 0 on a record just read, bit 1 to read
 * the current record next, bit 2 before the first record, bit 4 after the last. Library errors
 * arrive in iserrno and pass through _Iserrno2OvErrno; channel calls put them in iLastError and
 * throw, while Erase, Rename and Truncate return them.
 */
#include "core/drivers/cisam.h"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/scr.h"
#include "base/session.h"
#include "core/channel.h"
#include "core/drivers/stream.h"
#include "core/errors.h"
#include "core/filemngr.h"
#include "core/init.h"
#include "core/sysquery.h"

namespace ovrin {

// Set by a fatal library error or a fault during opening, and not set back by this code. The
// destructor then makes no more library calls.
bool CCIsam::m_bFatal = false;

namespace {

// The library calls this when it meets an error it cannot report through iserrno alone.
void isamfatal() {
    // The throw travels through the library's own frames to the method that made the call, which
    // is why library calls here often stand in a try that catches int.
    CCIsam::m_bFatal = true;
    throw 1034;
}

// Where a fault inside a guarded library call returns to; null outside the guard.
sigjmp_buf* g_segvReturn = nullptr;

// The jump makes the sigsetjmp in _GuardedIsopen return a second time, with 1. Without a return
// point the default action is restored and the signal raised again, so the process ends as it
// would have without this handler.
extern "C" void segment_violation(int sig) {
    if (g_segvReturn) siglongjmp(*g_segvReturn, 1);
    // A fault outside the guarded call is not ours to survive.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Installs the fault handler for one library call and puts back the previous handler and
// return point on every way out, the jump back from a fault included.
class SegvGuard {
public:
    // The previous return point is kept as well as the previous handler, so guards may nest: the
    // inner one gives the outer one its jump target back.
    SegvGuard() : outer_(g_segvReturn) {
        struct sigaction sa {};
        sa.sa_handler = segment_violation;
        sigemptyset(&sa.sa_mask);
        installed_ = ::sigaction(SIGSEGV, &sa, &old_) == 0;
    }
    ~SegvGuard() {
        g_segvReturn = outer_;
        // If installing failed, old_ is still all zero, and putting it back would replace the
        // handler that is really in force.
        if (installed_) ::sigaction(SIGSEGV, &old_, nullptr);
    }
    SegvGuard(SegvGuard const&) = delete;
    SegvGuard& operator=(SegvGuard const&) = delete;

private:
    struct sigaction old_ {};
    sigjmp_buf* outer_;
    bool installed_ = false;
};

CBString DscPath(CBString const& path) { return path + ".dsc"; }

// A library call made while a failure is being reported: its own failure is not the news.
void CloseQuietly(int fd) {
    // Closing may overwrite errno, and the caller still needs the code of the first failure.
    int e = errno;
    try {
        isclose(fd);
    } catch (int) {
    }
    errno = e;
}

// Gives a file-level call's descriptor back and reports its failure in errno.
int CloseWith(int fd, int code) {
    CloseQuietly(fd);
    errno = code;
    return code;
}

// The record-number order: a key description of no parts.
struct keydesc NoKey() {
    struct keydesc k;
    std::memset(&k, 0, sizeof k);
    return k;
}

}  // namespace

// Descriptors are used again, and Close only marks the entry free through iChannel. Without this
// reset a new file would start with the indexes, fields and placed record of the file that had the
// number before.
void CCIsamFile::Reset() {
    iChannel = -1;
    std::memset(&Dict, 0, sizeof Dict);
    vIndexes.clear();
    vSavedRecord.clear();
    vSavedKey.clear();
    iRecNum = 0;
    iRandomKey = 0;
    iDev = 0;
    iIno = 0;
    vLocks.clear();
    pShared = nullptr;
    vFields.clear();
    bSaved = 0;
    vRun.clear();
    iRun = 0;
    vPlaced.clear();
    bPlaced = 0;
}

// ---------------------------------------------------------------- construction

CCIsam::CCIsam() { isfatal(isamfatal); }

CCIsam::CCIsam(unsigned int channels) : CStorage(channels) {
    isfatal(isamfatal);
    Init(channels);
    // The table starts with at most 510 entries; Open enlarges it when the library hands out a
    // higher descriptor.
    m_vFiles.resize(channels > 510 ? 510 : channels);
}

CCIsam::~CCIsam() {
    if (!m_bFatal) {
        try {
            iscleanup();
            if (m_bTransaction) iscommit();
            islogclose();
        } catch (int) {
            // A fatal report at the very end changes nothing any more.
        }
    }
}

void CCIsam::Init(unsigned int) {
    // Without this setting no log is opened and m_bLogging is not set here, which turns Begin,
    // Commit and Rollback into calls that do nothing and return 1.
    if (getintenv("b_isamlog") == 0) return;
    char const* home = std::getenv("HOME");
    CBString path;
    path.format("%s/isam.log", home ? home : "/tmp");
    if (::access(path.c_str(), R_OK | W_OK) != 0 && errno == ENOENT) {
        // O_EXCL lets one of several processes starting together create the log. The others get
        // EEXIST, which is no error here, and go on to open the log that now exists.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
        if (fd >= 0) {
            // The log is shared by the users of the group whatever the creator's umask.
            ::fchmod(fd, 0660);
            ::close(fd);
        } else if (errno != EEXIST) {
            throw errno;
        }
    }
    if (islogopen(path.c_str()) != 0) throw _Iserrno2OvErrno(iserrno);
    m_bLogging = 1;
}

// ---------------------------------------------------------------- helpers

CBString CCIsam::_DataExt() {
    // Once the file manager exists it decides the extensions; before that the b_bkisam setting
    // does.
    if (FileMngr) return FileMngr->sDataExt;
    return getintenv("b_bkisam") != 0 ? ".bkd" : ".dat";
}

CBString CCIsam::_IndexExt() {
    if (FileMngr) return FileMngr->sIndexExt;
    return getintenv("b_bkisam") != 0 ? ".bki" : ".idx";
}

void CCIsam::_Fail(OVFILE* f, int code) {
    if (f) f->iLastError = code;
    throw code;
}

void CCIsam::_FailIsam(OVFILE* f) { _Fail(f, _Iserrno2OvErrno(iserrno)); }

CCIsamFile& CCIsam::_Rec(OVFILE* f) {
    // A closed channel, a missing one or a descriptor outside the table gives EBADF. The reference
    // points into a vector that Open may enlarge, so it must not be kept across an Open.
    if (!f || !f->bOpen || f->iIsfd < 0 || size_t(f->iIsfd) >= m_vFiles.size()) _Fail(f, EBADF);
    return m_vFiles[size_t(f->iIsfd)];
}

int CCIsam::_GuardedIsopen(char const* path, int mode) {
    sigjmp_buf here;
    SegvGuard guard;
    // The second argument saves the signal mask. SIGSEGV is blocked while its handler runs, and
    // the jump back has to unblock it again. The guard was built before this point, so the throw
    // below also restores the old handler.
    if (sigsetjmp(here, 1) != 0) {
        m_bFatal = true;
        errno = 1034;
        throw 1034;
    }
    // Set only after sigsetjmp has filled the buffer: a fault before that has no valid place to
    // jump to.
    g_segvReturn = &here;
    return isopen(path, mode);
}

// Codes below 500 are taken as system error numbers, apart from 33. Of the rest, those listed get
// a code of their own and the others move up by 2000, so 508 becomes 2508. The result is left in
// errno too, on which callers that return or test errno depend.
int CCIsam::_Iserrno2OvErrno(int e) {
    int code;
    if (e < 500) {
        code = e == 33 ? ENOSPC : e;
    } else {
        switch (e) {
        case 500: code = 1058; break;
        case 501: code = EBADF; break;
        case 505: code = 1034; break;
        case 507: code = 1024; break;
        case 509: code = 1059; break;
        case 513: code = 1023; break;
        case 514: code = ENAMETOOLONG; break;
        case 531: code = ENOSPC; break;
        case 532: code = 1028; break;
        default: code = e + 2000; break;
        }
    }
    errno = code;
    return code;
}

// ---------------------------------------------------------------- probe

int CCIsam::_CheckFiles(CFileInfo& info, CBString const& path, struct stat& indexStat) {
    // Stays false even when both files are found; Info sets it once it has recognised the kind of
    // file.
    info.bExists = false;
    CBString data = path + _DataExt(), index = path + _IndexExt();
    struct stat lst;
    // Only a link needs the file it leads to asked for as well.
    if (::lstat(data.c_str(), &lst) != 0) return errno;
    if (!S_ISLNK(lst.st_mode)) info.stStat = lst;
    else if (::stat(data.c_str(), &info.stStat) != 0) return errno;
    if (::stat(index.c_str(), &indexStat) != 0) {
        // A data file without its index is reported as 1031, not as a missing file.
        errno = 1031;
        return 1031;
    }
    info.iDevice = DEV_DISK;
    info.bSymlink = S_ISLNK(lst.st_mode);
    info.iOwner = t_OvrinUid(unsigned(info.stStat.st_uid));
    if (info.bSymlink) t_SetRealNames(info, data);
    return 0;
}

// Recognises a file without a description by its key: at most one index, a single part at offset 0
// and no duplicates. A character part makes a keyed file with that part's length, a long part a
// random file with a 4-byte key. Otherwise keylen is left unset, so it may be used only when the
// result is not ORG_NONE.
int CCIsam::KeyedShape(struct dictinfo const& d, struct keydesc const& k, int* keylen) {
    if (d.di_nkeys > 1 || k.k_nparts != 1 || (k.k_flags & ISDUPS) != 0 || k.k_part[0].kp_start != 0) return ORG_NONE;
    if (k.k_part[0].kp_type == CHARTYPE) {
        *keylen = k.k_part[0].kp_leng;
        return ORG_KEYED;
    }
    if (k.k_part[0].kp_type == LONGTYPE) {
        *keylen = 4;
        return ORG_RANDOM;
    }
    return ORG_NONE;
}

int CCIsam::Info(CFileInfo& info, CBString const& path) {
    struct stat ist;
    if (_CheckFiles(info, path, ist) != 0) return errno;
    // The dictionary is read from the committed header: a probe takes no lock and writes nothing.
    struct dictinfo d;
    struct keydesc k;
    if (ispeek(path.c_str(), ist.st_size, info.stStat.st_size, &d, &k) != 0) {
        // An index file that does not start with the library's tag is no file of this driver.
        if (iserrno == EBADARG) {
            errno = 1031;
            return 1031;
        }
        return _Iserrno2OvErrno(iserrno);
    }
    // A negative count marks a form that this probe refuses with 1063.
    if (d.di_nkeys < 0) {
        errno = 1063;
        return 1063;
    }
    int64_t size = int64_t(info.stStat.st_size) + int64_t(ist.st_size);
    // The description is asked for before the key's shape, so a described file counts as ISAM even
    // if its single key would fit a keyed file.
    if (::access(DscPath(path).c_str(), R_OK) == 0) {
        info.bExists = true;
        info.iOrg = ORG_ISAM;
        info.iKeyLen = 0;
        info.iDriver = DRV_CISAM;
        info.iDataLen = info.iRecLen = d.di_recsize;
        info.iRecords = int32_t(d.di_nrecords);
        info.iSize = size;
        return 0;
    }
    int keylen = 0;
    int org = KeyedShape(d, k, &keylen);
    if (org != ORG_NONE) {
        info.iOrg = org;
        info.iKeyLen = keylen;
        if (org == ORG_KEYED) info.iDriver = FileMngr && FileMngr->pRIsam ? DRV_RISAM : DRV_TISAM;
        else info.iDriver = DRV_RANDOM;
        info.bExists = true;
        // The record holds the key, the data and one more byte: a record of 105 bytes with a
        // 4-byte key leaves 100 for data.
        info.iDataLen = d.di_recsize - info.iKeyLen - 1;
        info.iRecLen = d.di_recsize;
        info.iRecords = int32_t(d.di_nrecords);
        info.iSize = size;
        return 0;
    }
    info.iOrg = ORG_NONE;
    errno = 1060;
    return 1060;
}

// ---------------------------------------------------------------- open and close

// The checks every ISAM-backed open makes first, and the library mode they lead to.
int CCIsam::_OpenMode(OVFILE* f, CFileInfo const& info) {
    if (!info.bExists) _Fail(f, ENOENT);
    // During a transaction files can be neither opened nor closed; Close makes the same check.
    if (m_bTransaction) _Fail(f, 1032);
    if (f->iAccess != ACC_READ && f->iAccess != ACC_WRITE && f->iAccess != ACC_READWRITE) _Fail(f, 1014);
    // A writer opens with manual locks, so a record is locked only when a read asks for it with
    // the lock value from _ReadPrepare.
    int mode = f->iAccess == ACC_READ ? ISINPUT : ISINOUT | ISMANULOCK;
    if (f->iFlags & FL_EXCLUSIVE) mode |= ISEXCLLOCK;
    // Changes can be logged, and so rolled back, only for files opened with ISTRANS. It is added
    // when there is a log and the channel may write.
    if (m_bLogging && (f->iAccess & ACC_WRITE)) mode |= ISTRANS;
    return mode;
}

// Returns 1 for an opened file and 0 when someone else holds it; every other failure is thrown.
// The steps have a fixed order: library open, table entry, dictionary, description, indexes,
// buffer, and last the position before the first record.
int CCIsam::Open(OVFILE* f, CFileInfo const& info) {
    int mode = _OpenMode(f, info);

    int fd;
    try {
        fd = _GuardedIsopen(info.sLinuxName.c_str(), mode);
    } catch (int e) {
        _Fail(f, e);
    }
    if (fd < 0) {
        int e = iserrno;
        int code = _Iserrno2OvErrno(e);
        if (e == EFLOCKED || e == EACCES) {
            // The caller waits for the holder or reports the refusal.
            f->iLastError = code;
            return 0;
        }
        _Fail(f, code);
    }

    // Whatever fails from here on gives the descriptor back and leaves the channel closed.
    auto abandon = [&](int code) {
        // The descriptor may be gone already, since _LoadIndexes closes it before throwing. This
        // function can also run twice: called inside the try below, it throws, and the handler
        // there calls it again. The -1 and the null pointers make the second run harmless.
        if (f->iIsfd >= 0) CloseQuietly(f->iIsfd);
        if (size_t(fd) < m_vFiles.size()) m_vFiles[size_t(fd)].iChannel = -1;
        f->iIsfd = -1;
        f->bOpen = false;
        std::free(f->pBuffer);
        f->pBuffer = f->pData = nullptr;
        _Fail(f, code);
    };
    try {
        if (size_t(fd) >= m_vFiles.size()) m_vFiles.resize(size_t(fd) + 1);
    } catch (std::bad_alloc&) {
        // The channel does not know the descriptor yet; abandon closes what iIsfd holds, so it
        // must be stored first or the file would stay open.
        f->iIsfd = fd;
        abandon(ENOMEM);
    }
    CCIsamFile& rec = m_vFiles[size_t(fd)];
    rec.Reset();
    rec.iChannel = t_GetFileNum(f);
    m_iFdEnd = std::max(m_iFdEnd, size_t(fd) + 1);
    f->iIsfd = fd;

    FILE* dsc = nullptr;
    try {
        if (isindexinfo(fd, &rec.Dict, 0) != 0) abandon(_Iserrno2OvErrno(iserrno));
        // The key length comes from the probe, the record length from the opening: a file
        // whose header changed in between (anyone who may write it may write one) would size
        // the key's copies past the record buffer.
        if (info.iRecLen > 0 && rec.Dict.di_recsize != info.iRecLen) abandon(ESTALE);
        dsc = std::fopen(DscPath(info.sLinuxName).c_str(), "re");
        if (!dsc) abandon(1060);
        // Must come before _LoadIndexesList, because _Rec refuses a channel that is not open.
        f->bOpen = true;
        f->iOrg = info.iOrg;
        f->iDevice = DEV_DISK;
        f->iCurKeyLen = info.iKeyLen;
        f->iKeyLen = info.iKeyLen;
        f->iDataLen = rec.Dict.di_recsize;
        f->iRecLen = rec.Dict.di_recsize;
        f->iDriver = DRV_CISAM;
        f->sName = info.sName;
        f->sLinuxName = info.sLinuxName;
        _LoadIndexesList(f);
        int rejected = _ReadDescription(dsc, f->iDataLen, rec.vFields);
        std::fclose(dsc);
        // Keeps the handlers below from closing the stream a second time when abandon throws.
        dsc = nullptr;
        if (rejected) abandon(1061);
        // 0 stands for the first index, as the readers take index 1 when iIndex is not positive.
        f->iIndex = 0;
        f->iItems = int32_t(rec.vFields.size());
        // Before the first record: ReadNext will read with ISFIRST and ReadPrev finds nothing.
        f->iStatus = 2;
        AllocBuffers(f);
        // A file without indexes is walked in record-number order, which a key of no parts stands
        // for.
        struct keydesc first = rec.vIndexes.empty() ? NoKey() : rec.vIndexes[0];
        isstart(fd, &first, 0, reinterpret_cast<char*>(f->pBuffer), ISFIRST);
    } catch (int e) {
        if (dsc) std::fclose(dsc);
        abandon(e);
    } catch (std::bad_alloc&) {
        if (dsc) std::fclose(dsc);
        abandon(ENOMEM);
    }
    return 1;
}

int CCIsam::Close(OVFILE* f) {
    if (m_bTransaction) _Fail(f, 1032);
    if (f->bOpen && f->iIsfd >= 0) {
        int fd = f->iIsfd;
        // The result is ignored, because the channel gives up the descriptor either way. A second
        // Close finds iIsfd at -1 and does nothing.
        try {
            isclose(fd);
        } catch (int) {
        }
        if (size_t(fd) < m_vFiles.size()) m_vFiles[size_t(fd)].iChannel = -1;
        f->iIsfd = -1;
    }
    return 1;
}

int CCIsam::_LoadIndexesList(OVFILE* f) { return _LoadIndexes(f, false); }

// Fills vIndexes from the library and returns the count; dictRead tells that rec.Dict is already
// current. On failure the file itself is closed and its entry freed, so after a throw the channel
// has no descriptor, even when the call came from IndexAdd.
int CCIsam::_LoadIndexes(OVFILE* f, bool dictRead) {
    CCIsamFile& rec = _Rec(f);
    int fd = f->iIsfd;
    auto fail = [&](int code) {
        CloseQuietly(fd);
        rec.iChannel = -1;
        f->iIsfd = -1;
        _Fail(f, code);
    };
    if (!dictRead && isindexinfo(fd, &rec.Dict, 0) != 0) fail(_Iserrno2OvErrno(iserrno));
    // The mask drops the sign bit from the count: 0x8002 gives 2 indexes.
    int n = rec.Dict.di_nkeys & 0x7FFF;
    try {
        rec.vIndexes.assign(size_t(n), NoKey());
    } catch (std::bad_alloc&) {
        fail(ENOMEM);
    }
    // The library counts indexes from 1, because number 0 asks for the dictionary; the list counts
    // from 0.
    for (int i = 1; i <= n; ++i) {
        struct keydesc& k = rec.vIndexes[size_t(i - 1)];
        if (isindexinfo(fd, &k, i) != 0) fail(_Iserrno2OvErrno(iserrno));
        // A key without a total length gets the sum of its parts: parts of 4 and 10 bytes make 14.
        // NPARTS bounds the loop, as k_part has no more entries than that.
        if (k.k_len == 0 && k.k_nparts > 0) {
            int len = 0;
            for (int p = 0; p < k.k_nparts && p < NPARTS; ++p) len += k.k_part[p].kp_leng;
            k.k_len = short(len);
        }
    }
    return n;
}

// Hands out copies of the dictionary as last loaded and of the first index. It answers false where
// _Rec would throw, so it can be asked about a channel in any state.
bool CCIsam::OpenedShape(OVFILE const* f, struct dictinfo& d, struct keydesc& k) const {
    if (!f || !f->bOpen || f->iIsfd < 0 || size_t(f->iIsfd) >= m_vFiles.size()) return false;
    CCIsamFile const& rec = m_vFiles[size_t(f->iIsfd)];
    if (rec.vIndexes.empty()) return false;
    d = rec.Dict;
    k = rec.vIndexes[0];
    return true;
}

int CCIsam::AllocBuffers(OVFILE* f) {
    // A record length of 0 still gets one byte, since calloc may return null for a size of 0 and
    // that would look like a lack of memory.
    size_t n = f->iRecLen > 0 ? size_t(f->iRecLen) : 1;
    auto* buf = static_cast<unsigned char*>(std::calloc(n, 1));
    if (!buf) _Fail(f, ENOMEM);
    // The old buffer goes only after the new one exists, so a failure leaves the channel as it
    // was. pBuffer and pData share one block, which must be freed once.
    std::free(f->pBuffer);
    f->pBuffer = f->pData = buf;
    return 1;
}

int CCIsam::IncreaseBufferSize(OVFILE*, int) { return 1; }
CBString CCIsam::GetData(int) { return CBString(); }
int CCIsam::SetData(int, void const*, int) { return 1; }

// True for every position other than a record just read, so also before the first record and after
// a search that found no exact key.
bool CCIsam::Eof(OVFILE* f) { return f->iStatus != 0; }
int CCIsam::Error(OVFILE* f) { return f->iLastError; }
void CCIsam::Clearerr(OVFILE* f) { f->iLastError = 0; }

// ---------------------------------------------------------------- reads

int CCIsam::_ReadPrepare(OVFILE* f) {
    f->iBytesRead = 0;
    f->iReadPos = 0;
    // Cleared so that the values looked at after the read come from this read and not from an
    // earlier call.
    iserrno = 0;
    ispid = 0;
    Ovrin->iLockPid = 0;
    // A channel that cannot write reads without a lock. The value returned is added to the read
    // mode by _ReadIsam.
    if (!(f->iAccess & ACC_WRITE)) return 0;
    return (f->iFlags & FL_TESTLOCKS) ? ISTESTLOCK : ISLOCK;
}

// Keeps a copy of the record that a search stands on, for _PlacedMoved to compare with. _ReadIsam
// clears bPlaced, so the copy counts for the next read alone.
void CCIsam::_Place(OVFILE* f, CCIsamFile& rec) {
    if (!f->pBuffer || f->iRecLen <= 0) return;
    rec.vPlaced.assign(reinterpret_cast<char const*>(f->pBuffer), reinterpret_cast<char const*>(f->pBuffer) + f->iRecLen);
    rec.bPlaced = 1;
}

// Tells whether the record just read still has the key it had when it was placed, comparing the
// parts of the index in use. If a record placed as "B" now reads "X", the old copy goes back into
// the buffer and the result is true, so that ReadNext can search on from "B". Where no comparison
// is possible, as with a missing index or a part outside the record, the answer is false and the
// read stands.
bool CCIsam::_PlacedMoved(OVFILE* f, CCIsamFile& rec, bool placed) {
    if (!placed || !f->pBuffer || rec.vPlaced.size() != size_t(f->iRecLen)) return false;
    size_t n = f->iIndex > 0 ? size_t(f->iIndex) : 1;
    if (n > rec.vIndexes.size()) return false;
    struct keydesc const& k = rec.vIndexes[n - 1];
    char const* now = reinterpret_cast<char const*>(f->pBuffer);
    bool same = true;
    for (int i = 0; same && i < k.k_nparts && i < NPARTS; ++i) {
        size_t at = size_t(k.k_part[i].kp_start), len = size_t(k.k_part[i].kp_leng);
        if (at + len > rec.vPlaced.size()) return false;
        same = std::memcmp(now + at, rec.vPlaced.data() + at, len) == 0;
    }
    if (same) return false;
    std::memcpy(f->pBuffer, rec.vPlaced.data(), rec.vPlaced.size());
    return true;
}

int CCIsam::_ReadIsam(OVFILE* f, int mode, int lock) {
    // Every read ends the placing and sets iStatus to 1 below, so a caller must take the mode and
    // the placed flag from them before calling.
    _Rec(f).bPlaced = 0;
    // Moving on gives up the record locked before, unless the channel keeps its locks.
    if (!(f->iFlags & FL_KEEPLOCKS)) isrelease(f->iIsfd);
    _ReadPrepare(f);
    f->iStatus = 1;
    return isread(f->iIsfd, reinterpret_cast<char*>(f->pBuffer), lock + mode) == 0 ? 1 : 0;
}

// The read succeeded: with iStatus at 0 the next step forward or back goes to the neighbouring
// record.
int CCIsam::_ReadOk(OVFILE* f) {
    f->bEor = false;
    f->iStatus = 0;
    f->iBytesRead = f->iDataLen;
    return 1;
}

int CCIsam::_ReadLocked(OVFILE* f) {
    f->bEor = true;
    f->iStatus = 0;
    // Without a process number from the library this process is taken as the holder. The 0
    // returned tells a locked record from the other outcomes, which return 1.
    Ovrin->iLockPid = t_FindPid(ispid ? ispid : int(::getpid()));
    return 0;
}

int CCIsam::_ReadNotFound(OVFILE* f) {
    if (f->pBuffer && f->iRecLen > 0) std::memset(f->pBuffer, 0, size_t(f->iRecLen));
    f->bEor = true;
    // Bits 4 and 1: ReadNext stops at once, while ReadPrev reads the last record.
    f->iStatus = 5;
    return 1;
}

int CCIsam::_ReadError(OVFILE* f) {
    if (f->pBuffer && f->iDataLen > 0) std::memset(f->pBuffer, 0, size_t(f->iDataLen));
    f->bEor = true;
    // With both end bits set, ReadNext and ReadPrev return without reading until some other call
    // gives the channel a position. When iserrno is 0 nothing is thrown and the caller sees a
    // cleared buffer with bEor set.
    f->iStatus = 7;
    if (iserrno) _FailIsam(f);
    return 1;
}

int CCIsam::_ReadTopEnd(OVFILE* f, int last) {
    int lock = _ReadPrepare(f);
    if (_ReadIsam(f, last ? ISLAST : ISFIRST, lock)) return _ReadOk(f);
    if (iserrno == ELOCKED) return _ReadLocked(f);
    if (iserrno == EENDFILE) return _ReadNotFound(f);
    return _ReadError(f);
}

int CCIsam::ReadTop(OVFILE* f) { return _ReadTopEnd(f, 0); }
int CCIsam::ReadEnd(OVFILE* f) { return _ReadTopEnd(f, 1); }

int CCIsam::ReadNext(OVFILE* f) {
    CCIsamFile& rec = _Rec(f);
    // Taken now, because the read below clears bPlaced and overwrites iStatus.
    bool placed = rec.bPlaced && (f->iStatus & 1) && _ReadsOnAfterGone();
    int lock = _ReadPrepare(f);
    // Already after the last record: only the key bytes are cleared, and the position stays.
    if (f->iStatus & 4) {
        if (f->pBuffer && f->iKeyLen > 0) std::memset(f->pBuffer, 0, size_t(f->iKeyLen));
        return 1;
    }
    // The order of the tests matters: status 3, left by ReadPrev at the start of the file, has
    // bits 2 and 1 and must give ISFIRST, not ISCURR.
    int mode = (f->iStatus & 2) ? ISFIRST : (f->iStatus & 1) ? ISCURR : ISNEXT;
    bool moved = false;
    if (_ReadIsam(f, mode, lock)) {
        // Reading the current record can succeed and still give the wrong one, when its key was
        // changed after the search. Then moved is true and control falls through to the search
        // below.
        if (mode != ISCURR || !(moved = _PlacedMoved(f, rec, placed))) return _ReadOk(f);
    } else if (iserrno == ELOCKED) {
        int r = _ReadLocked(f);
        // Tried again, the read takes the same record, not the one after it.
        if (mode == ISCURR) {
            // _ReadLocked has set the status to 0, which would make the next try read with ISNEXT
            // and skip the locked record.
            f->iStatus = 1;
            rec.bPlaced = placed;
        }
        return r;
    }
    if (mode == ISCURR && (moved || iserrno == ENOREC || iserrno == ENOCURR) && _ReadsOnAfterGone()) {
        // The record a search placed the step before has gone or moved meanwhile: the step reads
        // on from the key searched for, or from the gone record's, which the buffer still holds.
        if (_ReadIsam(f, ISGTEQ, lock)) return _ReadOk(f);
        if (iserrno == ELOCKED) {
            int r = _ReadLocked(f);
            f->iStatus = 1;
            return r;
        }
        // No key at or above the one searched for means the end of the file, so the channel ends
        // up after the last record and no error is thrown.
        if (iserrno == ENOREC) iserrno = EENDFILE;
    }
    if (iserrno == EENDFILE) return _ReadNotFound(f);
    return _ReadError(f);
}

int CCIsam::ReadPrev(OVFILE* f) {
    int lock = _ReadPrepare(f);
    if (f->iStatus & 2) {
        if (f->pBuffer && f->iKeyLen > 0) std::memset(f->pBuffer, 0, size_t(f->iKeyLen));
        return 1;
    }
    // After the last record the step back is the last record itself. A status of 1 from a search
    // goes to ISPREV, the record before the place found.
    int mode = (f->iStatus & 4) ? ISLAST : ISPREV;
    if (_ReadIsam(f, mode, lock)) return _ReadOk(f);
    if (iserrno == ELOCKED) return _ReadLocked(f);
    if (iserrno == EENDFILE) {
        f->bEor = true;
        if (f->pBuffer && f->iRecLen > 0) std::memset(f->pBuffer, 0, size_t(f->iRecLen));
        // Bits 2 and 1, the mirror image of _ReadNotFound: ReadPrev now stops at once and ReadNext
        // starts with the first record.
        f->iStatus = 3;
        return 1;
    }
    return _ReadError(f);
}

int CCIsam::FindKey(OVFILE* f, int keyLen) {
    CCIsamFile& rec = _Rec(f);
    int lock = _ReadPrepare(f);
    if (_ReadIsam(f, ISEQUAL, lock)) return _ReadOk(f);
    if (iserrno == ELOCKED) return _ReadLocked(f);
    if (iserrno == ENOREC) {
        size_t n = f->iIndex > 0 ? size_t(f->iIndex) : 1;
        struct keydesc k = n <= rec.vIndexes.size() ? rec.vIndexes[n - 1] : NoKey();
        // Must run before _ReadNotFound, which clears the buffer that holds the key searched for.
        const bool placed = isstart(f->iIsfd, &k, keyLen, reinterpret_cast<char*>(f->pBuffer), ISGTEQ) == 0;
        _ReadNotFound(f);
        // The index stands before the first key not below the one asked for: the next step
        // forward reads that key's record, the step back the one before it. Only when no such
        // key exists does the channel stand after the last record.
        if (placed) f->iStatus = 1;
        return 1;
    }
    return 1;
}

// ---------------------------------------------------------------- writes and indexes

int CCIsam::Insert(OVFILE* f) {
    // Called for its check alone: a channel that is not open throws EBADF before the library is
    // reached.
    _Rec(f);
    if (iswrite(f->iIsfd, reinterpret_cast<char*>(f->pBuffer)) != 0 && iserrno != 0) _FailIsam(f);
    return 1;
}

int CCIsam::Update(OVFILE* f) {
    _Rec(f);
    // Rewrites the library's current record, so the record to change must have been read on this
    // channel just before. The same holds for Delete.
    if (isrewcurr(f->iIsfd, reinterpret_cast<char*>(f->pBuffer)) != 0 && iserrno != 0) _FailIsam(f);
    return 1;
}

int CCIsam::Delete(OVFILE* f) {
    _Rec(f);
    if (isdelcurr(f->iIsfd) != 0 && iserrno != 0) _FailIsam(f);
    return 1;
}

int CCIsam::UnlockKey(OVFILE* f) {
    _Rec(f);
    // During a transaction this call leaves the locks alone.
    if (!m_bTransaction) isrelease(f->iIsfd);
    return 1;
}

int CCIsam::IndexUse(OVFILE* f, int n) {
    CCIsamFile& rec = _Rec(f);
    // Index numbers start at 1, so 0 is refused with 1036 like a number past the list.
    if (n < 1 || size_t(n) > rec.vIndexes.size()) _Fail(f, 1036);
    f->iIndex = n;
    if (f->pBuffer && f->iDataLen > 0) std::memset(f->pBuffer, 0, size_t(f->iDataLen));
    // Choosing an index also goes to its start; a length of 0 stands for the whole key.
    if (isstart(f->iIsfd, &rec.vIndexes[size_t(n - 1)], 0, reinterpret_cast<char*>(f->pBuffer), ISFIRST) != 0)
        _FailIsam(f);
    return 1;
}

int CCIsam::IndexAdd(OVFILE* f, CBString const& definition) {
    CCIsamFile& rec = _Rec(f);
    struct keydesc k;
    try {
        k = _IndexKey(definition, rec.vFields);
    } catch (int e) {
        _Fail(f, e);
    }
    if (isaddindex(f->iIsfd, &k) != 0) {
        // The file is held by someone else: 0 lets the caller try again, as Open does.
        if (iserrno == EFLOCKED) return 0;
        if (iserrno != 0) _FailIsam(f);
    }
    // The new index can be used only after this, since IndexUse and the readers go by the loaded
    // list and not by the file.
    _LoadIndexesList(f);
    return 1;
}

int CCIsam::IndexDel(OVFILE* f, int n) {
    CCIsamFile& rec = _Rec(f);
    if (n < 1 || size_t(n) > rec.vIndexes.size()) _Fail(f, 1036);
    // The list stays as loaded: later index numbers keep counting in it.
    if (isdelindex(f->iIsfd, &rec.vIndexes[size_t(n - 1)]) == 0 || iserrno == 0) return 1;
    if (iserrno == EFLOCKED) return 0;
    _FailIsam(f);
}

int CCIsam::GetKeyPart(OVFILE* f, int n, unsigned part, short& start, short& length, short& type) {
    CCIsamFile& rec = _Rec(f);
    if (n < 1 || size_t(n) > rec.vIndexes.size()) _Fail(f, 1036);
    struct keydesc const& k = rec.vIndexes[size_t(n - 1)];
    // Parts count from 0 although indexes count from 1. Testing for a negative count first keeps
    // the conversion to unsigned from turning it into a huge limit.
    if (k.k_nparts < 0 || part >= unsigned(k.k_nparts)) _Fail(f, 1037);
    start = k.k_part[part].kp_start;
    length = k.k_part[part].kp_leng;
    type = k.k_part[part].kp_type;
    return 1;
}

// The pointer leads into the table entry of the channel, so it holds only until that entry is
// reset or the table grows.
std::vector<CRecPart>* CCIsam::RecordDesc(OVFILE* f) { return &_Rec(f).vFields; }

// ---------------------------------------------------------------- transactions

namespace {

// A transaction call failed: 1033, whose message shows the library's error.
[[noreturn]] void TransactionFailed() {
    t_iFatalIsamError = iserrno;
    throw 1033;
}

}  // namespace

int CCIsam::Begin() {
    // Without a log this reports success and leaves m_bTransaction unset, so files can still be
    // opened and closed afterwards.
    if (!m_bLogging) return 1;
    if (isbegin() != 0) TransactionFailed();
    m_bTransaction = 1;
    return 1;
}

int CCIsam::Commit() {
    if (!m_bLogging) return 1;
    // Cleared before the call, so that even after a failed commit files can be opened and closed
    // again. Rollback does the same.
    m_bTransaction = 0;
    if (iscommit() != 0) TransactionFailed();
    return 1;
}

int CCIsam::Rollback() {
    if (!m_bLogging) return 1;
    m_bTransaction = 0;
    if (isrollback() != 0) TransactionFailed();
    return 1;
}

// ---------------------------------------------------------------- file-level operations

int CCIsam::Create(CBString const& name, CBString const& fields, CBString const& index) {
    // Writes the description first, since the key and the record length are worked out from its
    // fields, and then has the library build the other two files. Failures up to the finished
    // description are thrown, except that existing files are reported by the returned EEXIST; a
    // refusal by isbuild is returned as well.
    CBString path;
    if (int e = LinuxPath(name, path)) throw e;
    // The library never builds over existing files; finding them first keeps their description.
    struct stat st;
    if (::stat((path + _DataExt()).c_str(), &st) == 0 || ::stat((path + _IndexExt()).c_str(), &st) == 0) {
        errno = EEXIST;
        return EEXIST;
    }
    CBString dscPath = DscPath(path);
    FILE* fp = std::fopen(dscPath.c_str(), "we");
    if (!fp) throw errno;
    std::vector<CRecPart> parts;
    struct keydesc key;
    auto discard = [&] {
        // Removing the file may change errno, which still holds the reason for the failure.
        int e = errno;
        ::unlink(dscPath.c_str());
        errno = e;
    };
    try {
        _WriteDescription(fp, fields, parts);
        key = _IndexKey(index, parts);
    } catch (...) {
        std::fclose(fp);
        discard();
        throw;
    }
    // Buffered text may reach the disk only here, so a full disk can show up at the close; the
    // description is then incomplete and is removed.
    if (std::fclose(fp) != 0) {
        int e = errno;
        discard();
        throw e;
    }
    long reclen = 0;
    // The record is as long as its fields together: sizes 10, 4 and 20 make 34 bytes.
    for (CRecPart const& p : parts) reclen += long(p.iSize);
    int fd;
    try {
        fd = isbuild(path.c_str(), int(reclen), &key, ISINOUT);
    } catch (int) {
        discard();
        throw;
    }
    if (fd < 0) {
        // The code is taken from iserrno before the clean-up and put in errno again after it.
        int code = _Iserrno2OvErrno(iserrno);
        discard();
        errno = code;
        return code;
    }
    // Building leaves the file open; it is closed here, and a channel has to open it in the
    // ordinary way.
    CloseQuietly(fd);
    return 0;
}

int CCIsam::Erase(CBString const& name) {
    CBString path;
    if (int e = LinuxPath(name, path)) return e;
    try {
        // The library's files go first. If that fails the description is still there and the file
        // stays complete.
        if (iserase(path.c_str()) != 0) return _Iserrno2OvErrno(iserrno);
    } catch (int e) {
        errno = e;
        return e;
    }
    CBString dsc = DscPath(path);
    if (::access(dsc.c_str(), W_OK) == 0) ::unlink(dsc.c_str());
    return 0;
}

int CCIsam::Rename(CBString const& from, CBString const& to) {
    CBString a, b;
    if (int e = LinuxPath(from, a)) return e;
    if (int e = LinuxPath(to, b)) return e;
    // The description moves first and is moved back if the library then refuses. A file without a
    // description skips this part.
    CBString da = DscPath(a), db = DscPath(b);
    bool moved = false;
    if (::access(da.c_str(), R_OK) == 0) {
        // Never over another file's description: the library refuses to replace its files,
        // and moving this one back would then leave the other file without its own.
        if (::renameat2(AT_FDCWD, da.c_str(), AT_FDCWD, db.c_str(), RENAME_NOREPLACE) != 0) {
            // These two codes mean that the file system or the kernel does not know
            // RENAME_NOREPLACE. A separate test for the target then takes its place.
            if (errno != EINVAL && errno != ENOSYS) return errno;
            if (::access(db.c_str(), F_OK) == 0) return errno = EEXIST;
            if (::rename(da.c_str(), db.c_str()) != 0) return errno;
        }
        moved = true;
    }
    int code = 0;
    try {
        if (isrename(a.c_str(), b.c_str()) != 0) code = _Iserrno2OvErrno(iserrno);
    } catch (int e) {
        code = e;
    }
    if (code) {
        if (moved) ::rename(db.c_str(), da.c_str());
        // Set after the move back, which may have changed errno.
        errno = code;
    }
    return code;
}

int CCIsam::Copy(CBString const& src, CBString const& dst, CBString const& firstKey, CBString const& lastKey) {
    CBString a, b;
    if (int e = LinuxPath(src, a)) return e;
    if (int e = LinuxPath(dst, b)) return e;
    CBString dataB = b + _DataExt(), indexB = b + _IndexExt();
    // Removes the copies already finished, so that a failed copy leaves no data file without its
    // index, and returns the error that caused it.
    auto undo = [](std::initializer_list<CBString const*> files) {
        int e = errno;
        for (CBString const* p : files) ::unlink(p->c_str());
        errno = e;
        return e;
    };
    if (CStorage::Copy(a + _DataExt(), dataB, firstKey, lastKey) != 0) return errno;
    if (CStorage::Copy(a + _IndexExt(), indexB, firstKey, lastKey) != 0) return undo({&dataB});
    CBString da = DscPath(a);
    if (::access(da.c_str(), R_OK) == 0 && CStorage::Copy(da, DscPath(b), firstKey, lastKey) != 0)
        return undo({&dataB, &indexB});
    errno = 0;
    return 0;
}

int CCIsam::Truncate(CBString const& name) {
    CBString path;
    if (int e = LinuxPath(name, path)) return e;
    // The exclusive lock keeps others out while the records go. During a transaction the file must
    // be opened with ISTRANS for the removals to be logged.
    int mode = ISINOUT | ISEXCLLOCK | (m_bTransaction ? ISTRANS : 0);
    int fd;
    try {
        fd = _GuardedIsopen(path.c_str(), mode);
    } catch (int e) {
        errno = e;
        return e;
    }
    if (fd < 0) return _Iserrno2OvErrno(iserrno);
    // Every failure from here on has to give the descriptor back, because no channel owns it.
    auto fail = [&](int code) { return CloseWith(fd, code); };
    try {
        struct dictinfo d;
        struct keydesc k;
        // Index 1 is read as well, as the loop for a transaction walks the file by that key.
        if (isindexinfo(fd, &d, 0) != 0 || isindexinfo(fd, &k, 1) != 0) return fail(_Iserrno2OvErrno(iserrno));
        std::vector<char> buf;
        try {
            buf.assign(size_t(d.di_recsize > 0 ? d.di_recsize : 1), 0);
        } catch (std::bad_alloc&) {
            return fail(ENOMEM);
        }
        // Outside a transaction the file is emptied as one change; a transaction's undo log
        // needs each record, so there they go one at a time.
        if (!m_bTransaction) {
            if (isclear(fd) != 0) return fail(_Iserrno2OvErrno(iserrno));
            CloseQuietly(fd);
            errno = 0;
            return 0;
        }
        isstart(fd, &k, 0, buf.data(), ISFIRST);
        // ISFIRST is right on every turn: once the first record is removed, the next one is the
        // first, until the library reports the end.
        while (isread(fd, buf.data(), ISFIRST) == 0)
            if (isdelrec(fd, isrecnum) != 0) break;
        // The loop ends at the end of the file, or at a record that could not be removed: the
        // latter is a failure, never a success with records left behind.
        int e = iserrno;
        if (e != EENDFILE && e != ENOREC) return fail(_Iserrno2OvErrno(e));
        CloseQuietly(fd);
        errno = 0;
        return 0;
    } catch (int e) {
        return fail(e);
    }
}

// The POSIX call on the data and index files, then on the description when there is one; 0 or
// the first error code. The calls go through the base driver, which does not follow a symbolic
// link while the effective user id is raised.
namespace {

// Stops at the first component that fails and does not undo the earlier ones: if the index file
// refuses a change, the data file already has it. A missing description is no error.
template <class Call>
int OnComponents(CBString const& path, CBString const& dataExt, CBString const& indexExt, Call call) {
    if (int r = call(path + dataExt)) return r;
    if (int r = call(path + indexExt)) return r;
    CBString dsc = DscPath(path);
    if (::access(dsc.c_str(), F_OK) == 0) return call(dsc);
    return 0;
}

}  // namespace

int CCIsam::Access(CBString const& path, int mode) {
    // The call names CStorage because a plain Access here would be this method again, adding the
    // extensions once more and never reaching the system call. The three methods below do the
    // same.
    return OnComponents(path, _DataExt(), _IndexExt(), [&](CBString const& p) { return CStorage::Access(p, mode); });
}

int CCIsam::ChMod(CBString const& path, unsigned int mode) {
    return OnComponents(path, _DataExt(), _IndexExt(), [&](CBString const& p) { return CStorage::ChMod(p, mode); });
}

int CCIsam::ChOwn(CBString const& path, unsigned int uid) {
    return OnComponents(path, _DataExt(), _IndexExt(), [&](CBString const& p) { return CStorage::ChOwn(p, uid); });
}

int CCIsam::Utime(CBString const& path, struct utimbuf* times) {
    return OnComponents(path, _DataExt(), _IndexExt(), [&](CBString const& p) { return CStorage::Utime(p, times); });
}

// Describes the data file alone, so its size is smaller than the one from Info, which adds the
// index file.
int CCIsam::Stat(CBString const& path, struct stat* st) { return CStorage::Stat(path + _DataExt(), st); }

}  // namespace ovrin
