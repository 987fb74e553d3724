#include "core/drivers/direct.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "base/scr.h"
#include "base/session.h"
#include "core/beside.h"
#include "core/channel.h"
#include "core/drivers/openfiles.h"
#include "core/drivers/stream.h"
#include "core/filemngr.h"
#include "core/fileops.h"
#include "core/init.h"
#include "core/keyed.h"

namespace ovrin {

CVerified::Window* CVerified::Find(int w) {
    if (w == iLast) return pLast;
    auto it = mWindows.find(w);
    if (it == mWindows.end()) return nullptr;
    iLast = w;
    return pLast = &it->second;
}

CVerified::Window* CVerified::Add(int w, size_t bytes, size_t records) {
    // The oldest go first: reads by number all over a file larger than the bound still find
    // most of what they read kept.
    while (iBytes + bytes > kVerifiedLimit && !qAdded.empty()) {
        auto it = mWindows.find(qAdded.front());
        qAdded.pop_front();
        iBytes -= it->second.vBytes.size();
        if (it->first == iLast) {
            iLast = -1;
            pLast = nullptr;
        }
        mWindows.erase(it);
    }
    qAdded.push_back(w);
    Window& win = mWindows[w];
    win.vBytes.assign(bytes, 0);
    win.vWhole.assign(records, false);
    iBytes += bytes;
    iLast = w;
    return pLast = &win;
}

void CVerified::Drop() {
    mWindows.clear();
    qAdded.clear();
    iLast = -1;
    pLast = nullptr;
    iBytes = 0;
}

namespace {

constexpr char kDataExt[] = ".dir";
constexpr char kLockExt[] = ".lck";
constexpr char kStepExt[] = ".stp";

// Whether what was found under the access-lock file's name (of status st, refused for fault)
// is one the data file's owner puts a file of his own in the place of (CDirect::_AccessOpen).
bool Replaceable(BesideFault fault, struct stat const& st, struct stat const& data) {
    switch (fault) {
    case BesideFault::kLink: return true;
    case BesideFault::kKind: return !S_ISDIR(st.st_mode);
    case BesideFault::kOwner: return S_ISREG(st.st_mode) && st.st_size == 0 && st.st_nlink == 1;
    case BesideFault::kLinks: return st.st_uid == data.st_uid;
    default: return false;
    }
}

uint32_t le32(unsigned char const* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Reads n bytes at off; false when fewer arrive.
bool readAt(int fd, unsigned char* buf, size_t n, off_t off) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd, buf + got, n - got, off + off_t(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += size_t(r);
    }
    return true;
}

// A record, copied out of the file's mapping: a scan costs no system call a record. A file
// that cannot be mapped, or was cut short under the mapping, is read with pread.
bool readRecordOnce(CFileMap& map, int fd, unsigned char* buf, size_t n, off_t off) {
    int r = map.Read(fd, off, n, buf);
    if (r != CFileMap::kUnmapped) return r == CFileMap::kCopied;
    return readAt(fd, buf, n, off);
}

bool conflict(int e) { return e == EAGAIN || e == EACCES || e == EDEADLK; }

// Copying a record beside a writer's positioned write of it (a new one, a rewrite, the zeros of
// a delete) would give part old record, part new, a record no one wrote; two copies that agree
// prove nothing when the writer is held in the middle of its write. So each record has a guard:
// a byte range as long as the record, as far past the record locks as no file reaches (16 +
// 2^31 records of 65535 bytes lie below 2^47). A writer holds a write lock on the guard while it
// writes the record, a copy a read lock while it copies it: for the few system calls of either,
// never across a return, so that a reader takes no part in the record locks and a writer's
// record lock is no reader's concern.
constexpr off_t kGuards = off_t(1) << 62;

// The exclusive channels this process has open: while one is, the file it holds may lie under a
// whole-file lock of this process, which a guard of its own would cut holes into.
int g_exclusive = 0;

// What taking a guard came to.
enum Guard {
    kGuarded,    // held: let go with unguard
    kUnguarded,  // none to take (no locks on this file system, or an exclusive channel of another process holds the whole file)
    kGuardHeld,  // another process held it past the lock time-out, or the program was asked to stop meanwhile
};

void unguard(int fd, off_t off, size_t n) {
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kGuards + off;
    fl.l_len = off_t(n);
    ::fcntl(fd, F_SETLK, &fl);
}

// Takes the guard of the record at off: a read lock to copy it, a write lock to write it. Its
// holders keep it for a copy or a write: it is looked at again at once, then after pauses that
// grow, up to the lock time-out (for ever when it is 0) or a stop. When kGuardHeld: *holder the
// process that held it, *code 1024 or EINTR.
Guard guard(int fd, off_t off, size_t n, short type, int* holder, int* code) {
    struct flock want {};
    want.l_type = type;
    want.l_whence = SEEK_SET;
    want.l_start = kGuards + off;
    want.l_len = off_t(n);
    struct timespec start {}, now {};
    long pause = 0;
    for (int looks = 0;; ++looks) {
        struct flock fl = want;
        if (::fcntl(fd, F_SETLK, &fl) == 0) return kGuarded;
        if (!conflict(errno)) return kUnguarded;
        struct flock probe = want;
        if (::fcntl(fd, F_GETLK, &probe) != 0) return kUnguarded;
        if (probe.l_type == F_UNLCK) continue;  // let go meanwhile
        // A lock from below the guards is a whole-file lock: the exclusive channel of another
        // process, whose writes keep every other writer out.
        if (probe.l_start < kGuards) return kUnguarded;
        if (looks < 16) {
            ::sched_yield();
            continue;
        }
        ::clock_gettime(CLOCK_MONOTONIC, pause ? &now : &start);
        if (!pause) now = start;
        int timeout = FileMngr ? FileMngr->iLockTimeout : 0;
        if (g_stopLockWaits && g_stopLockWaits()) *code = EINTR;
        else if (timeout > 0 && now.tv_sec - start.tv_sec - (now.tv_nsec < start.tv_nsec) >= timeout) *code = 1024;
        if (*code) {
            *holder = int(probe.l_pid);
            return kGuardHeld;
        }
        pause = pause ? std::min(pause * 2, 20L * 1000 * 1000) : 20L * 1000;
        struct timespec nap {0, pause};
        ::nanosleep(&nap, nullptr);
    }
}

// Copies a record until two copies agree, with pauses that grow while a writer keeps
// rewriting it: all a copy beside an exclusive channel of another process, which takes no
// guard (its whole-file lock holds them all), can do.
bool readAgreed(CFileMap& map, int fd, unsigned char* buf, size_t n, off_t off) {
    if (!readRecordOnce(map, fd, buf, n, off)) return false;
    thread_local std::vector<unsigned char> again;
    if (again.size() < n) again.resize(n);
    useconds_t pause = 0;
    for (int tries = 0; tries < 100000; ++tries) {
        if (!readRecordOnce(map, fd, again.data(), n, off)) return false;
        if (std::memcmp(buf, again.data(), n) == 0) return true;
        std::memcpy(buf, again.data(), n);
        if (tries < 4) continue;
        if (tries < 32) {
            ::sched_yield();
            continue;
        }
        pause = pause ? std::min<useconds_t>(pause * 2, 1000) : 10;
        ::usleep(pause);
    }
    return true;
}

// What a copy of a record came to.
enum Copied { kWhole, kShort, kHeldPast };

// A copy of the record at off that some writer wrote whole: made under its guard, unless
// guarded is false (an exclusive channel of this process holds the file, and no other process
// writes it). kHeldPast (the holder in *holder, *code 1024 or EINTR) when a writer kept the
// guard past the lock time-out. *underGuard, when asked, says whether the guard was held.
Copied readRecord(CFileMap& map, int fd, unsigned char* buf, size_t n, off_t off, bool guarded, int* holder,
                  int* code, bool* underGuard = nullptr) {
    if (!guarded) return readRecordOnce(map, fd, buf, n, off) ? kWhole : kShort;
    Guard g = guard(fd, off, n, F_RDLCK, holder, code);
    if (g == kGuardHeld) return kHeldPast;
    bool got = g == kGuarded ? readRecordOnce(map, fd, buf, n, off) : readAgreed(map, fd, buf, n, off);
    if (g == kGuarded) unguard(fd, off, n);
    if (underGuard) *underGuard = g == kGuarded;
    return got ? kWhole : kShort;
}

// Two system calls a record would make a scan many times slower than the copy out of the
// mapping it is. So the records are also copied a window at a time under one read lock on the
// window's guards, and kept: no writer was in the middle of any of them then, so each kept copy
// is a record some writer wrote whole. A read copies the record's bytes as they are now out of
// the mapping, with no system call, and hands them on when they equal the kept copy: bytes equal
// to a record written whole are that record whole, however far a writer may have come in a
// write of it meanwhile. A record changed since (another process wrote it, or is writing it)
// differs, and is copied under its own guard as before, which waits for a writer in its middle;
// that copy is kept in its place. The copies are the file's as this descriptor knows it: they go
// when its mapping is given back (the file cut, or grown past it) or the file is cut or opened
// anew, and the oldest go past a bound (a file of 100 000 records of 100 bytes is kept whole).
constexpr size_t kWindowBytes = size_t(64) << 10;  // a window's records, at least one

// Copies into win the first records of its window (from: the first one's offset) under one read
// lock on their guards. Nothing is kept when a writer holds one of them (its record is copied
// under its own guard when read) or they are not all in the mapping.
void fillWindow(CFileMap& map, int fd, CVerified::Window& win, off_t from, size_t n, size_t records) {
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kGuards + from;
    fl.l_len = off_t(records * n);
    if (::fcntl(fd, F_SETLK, &fl) != 0) return;
    bool got = map.Read(fd, from, records * n, win.vBytes.data()) == CFileMap::kCopied;
    unguard(fd, from, records * n);
    if (got) std::fill(win.vWhole.begin(), win.vWhole.begin() + ptrdiff_t(records), true);
}

// readRecord for record rec (at off) of the file of e, checked against the copies kept.
Copied readVerified(CDirectFile& e, int fd, unsigned char* buf, size_t n, int rec, off_t off, bool guarded,
                    int* holder, int* code) {
    if (!guarded || rec < 1) return readRecord(e.oMap, fd, buf, n, off, guarded, holder, code);
    CVerified& v = e.oVerified;
    bool mapped = e.oMap.Read(fd, off, n, buf) == CFileMap::kCopied;
    if (v.iMapping != e.oMap.Generation()) {
        v.Drop();
        v.iMapping = e.oMap.Generation();
    }
    size_t const per = std::max<size_t>(1, kWindowBytes / n);
    int const w = int(size_t(rec - 1) / per);
    size_t const at = size_t(rec - 1) % per;
    CVerified::Window* win = nullptr;
    if (mapped) {
        win = v.Find(w);
        if (!win && (win = v.Add(w, per * n, per)) != nullptr) {
            int first = int(size_t(w) * per) + 1;
            size_t records = std::min(per, size_t(std::max(rec, e.iHighest) - first + 1));
            fillWindow(e.oMap, fd, *win, off - off_t(at * n), n, records);
        }
        if (win && win->vWhole[at] && std::memcmp(buf, win->vBytes.data() + at * n, n) == 0) return kWhole;
    }
    bool underGuard = false;
    Copied c = readRecord(e.oMap, fd, buf, n, off, true, holder, code, &underGuard);
    // The window may have gone meanwhile (a cut met by the copy).
    if (c == kWhole && underGuard && win && v.iMapping == e.oMap.Generation()) {
        std::memcpy(win->vBytes.data() + at * n, buf, n);
        win->vWhole[at] = true;
    }
    return c;
}

// The record length of a valid header, else 0. A header shorter than its 16 bytes is no header:
// nothing of it is read beyond what the file holds.
int32_t headerLength(unsigned char const* head, ssize_t n) {
    if (n < CDirect::kHeader || le32(head) != CDirect::kMagic) return 0;
    uint32_t len = le32(head + 4);
    // The channel keeps the record length in a signed 32-bit field.
    return len == 0 || len > uint32_t(INT32_MAX) ? 0 : int32_t(len);
}

// Reads the header of the data file whose stat record is st. A file this process already has
// open is read through that descriptor: closing a descriptor of our own would drop the record
// locks of the process. Returns the bytes read, or -1 with errno.
ssize_t readHeader(CBString const& path, struct stat const& st, unsigned char* head) {
    int fd = COpenFiles::ReadDescriptor(st.st_dev, st.st_ino);
    bool own = fd < 0;
    if (own) {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return -1;
    }
    ssize_t got = 0;
    while (got < CDirect::kHeader) {
        ssize_t r = ::pread(fd, head + got, size_t(CDirect::kHeader - got), got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += r;
    }
    if (own) COpenFiles::Close(fd);
    return got;
}

bool writeChannel(OVFILE const* f) { return (f->iAccess & ACC_WRITE) != 0; }
bool keepsLocks(OVFILE const* f) { return (f->iFlags & FL_KEEPLOCKS) != 0; }

int lockTimeout() { return FileMngr ? FileMngr->iLockTimeout : 0; }

int channelNumber(OVFILE const* f) {
    if (FileMngr && !FileMngr->vFiles.empty()) {
        OVFILE const* first = FileMngr->vFiles.data();
        if (f >= first && f < first + FileMngr->vFiles.size()) return int(f - first);
    }
    return 0;
}

}  // namespace

void (*g_directWriteHook)(int record) = nullptr;

CDirect::CDirect(unsigned int channels) : CStorage(channels), vFiles(channels) {}

CDirect::~CDirect() {
    for (auto& e : vFiles)
        if (e.iLockFd >= 0) ::close(e.iLockFd);
}

off_t CDirect::Offset(OVFILE const* f, int n) { return off_t(kHeader) + off_t(n - 1) * off_t(f->iRecLen); }

int CDirect::PastHoles(OVFILE const* f, int fd, int n, int highest, bool next, CFileMap::Data& known) {
    off_t const len = f->iRecLen;
    off_t const at = Offset(f, n);
    if (known.Holds(at, len)) return n;
    auto record = [&](off_t byte) { return byte < kHeader ? 0 : int((byte - kHeader) / len) + 1; };
    // A file system that cannot tell reads as data throughout.
    auto whole = [&] {
        known.from = 0;
        known.to = std::numeric_limits<off_t>::max();
        return n;
    };
    if (next) {
        off_t data = ::lseek(fd, at, SEEK_DATA);
        if (data < 0) return errno == ENXIO ? highest + 1 : whole();
        off_t hole = ::lseek(fd, data, SEEK_HOLE);
        if (hole < 0) return whole();
        known.from = data;
        known.to = hole;
        return std::max(n, record(data));
    }
    // Nothing asks backwards for data: the last data byte at or before the record's end and the
    // start of its run are each the bound of a property that holds on one side only.
    off_t const end = at + len - 1;
    auto dataBy = [&](off_t x, bool* failed) {
        off_t d = ::lseek(fd, x, SEEK_DATA);
        if (d < 0 && errno != ENXIO) *failed = true;
        return d >= 0 && d <= end;
    };
    bool failed = false;
    if (!dataBy(0, &failed)) return failed ? whole() : 0;
    off_t lo = 0, hi = end;  // dataBy(lo) holds; the answer lies in [lo, hi]
    while (lo < hi && !failed) {
        off_t mid = lo + (hi - lo + 1) / 2;
        if (dataBy(mid, &failed)) lo = mid;
        else hi = mid - 1;
    }
    off_t const last = lo;
    off_t first = 0, top = last;  // [first, last] all data
    while (first < top && !failed) {
        off_t mid = first + (top - first) / 2;
        off_t h = ::lseek(fd, mid, SEEK_HOLE);
        if (h < 0) failed = true;
        else if (h > last) top = mid;
        else first = mid + 1;
    }
    if (failed) return whole();
    known.from = first;
    known.to = last + 1;
    return std::min(n, record(last));
}

CDirectFile& CDirect::Entry(OVFILE* f) {
    int fd = f && f->pFile ? ::fileno(f->pFile) : -1;
    if (fd < 0 || size_t(fd) >= vFiles.size() || vFiles[size_t(fd)].pChannel != f) throw EBADF;
    return vFiles[size_t(fd)];
}

void CDirect::Refresh(OVFILE* f, CDirectFile& e) {
    if (!e.bHighestOld) return;
    e.iHighest = Records(f);
    e.bHighestOld = false;
}

int CDirect::Records(OVFILE* f) {
    struct stat st;
    if (::fstat(::fileno(f->pFile), &st) != 0 || st.st_size < kHeader || f->iRecLen <= 0) return 0;
    off_t n = (st.st_size - kHeader) / f->iRecLen;
    // Record numbers are 32-bit; a scan must be able to step one past the last.
    return n >= INT_MAX ? INT_MAX - 1 : int(n);
}

// ---------------------------------------------------------------------------------------------
// Probe and file operations

int CDirect::Info(CFileInfo& info, CBString const& path) {
    info.bExists = false;
    CBString file = path + kDataExt;
    struct stat lst;
    if (::stat(file.c_str(), &info.stStat) != 0) return errno;
    if (::lstat(file.c_str(), &lst) != 0) return errno;
    // Opening a FIFO or a device would hang or touch hardware; only a regular file can be a
    // direct file.
    if (!S_ISREG(info.stStat.st_mode)) {
        errno = ENOENT;
        return 2;
    }
    unsigned char head[kHeader] = {};
    ssize_t n = readHeader(file, info.stStat, head);
    if (n < 0) return errno;
    int32_t len = headerLength(head, n);
    if (len == 0) {
        errno = 1034;
        return 1034;
    }
    info.bExists = true;
    info.iOrg = ORG_DIRECT;
    info.bSymlink = S_ISLNK(lst.st_mode);
    info.iDataLen = info.iRecLen = len;
    info.iDevice = DEV_DISK;
    info.iDriver = FileMngr && FileMngr->Driver(DRV_RDIRECT) ? DRV_RDIRECT : DRV_DIRECT;
    info.iSize = int64_t(info.stStat.st_size);
    int64_t records = std::max<int64_t>(0, (info.iSize - kHeader) / len);
    info.iRecords = records > INT_MAX - 1 ? INT_MAX - 1 : int32_t(records);
    info.iOwner = t_OvrinUid(unsigned(info.stStat.st_uid));
    if (info.bSymlink) t_SetRealNames(info, file);
    return 0;
}

int CDirect::Create(CBString const& name, int, int recLen, int) {
    // A record length of 0, or past the most a header may give, would make a file that no probe
    // accepts.
    if (recLen <= 0 || recLen > kMaxRecLen) return EINVAL;
    CBString p;
    if (int e = LinuxPath(name, p)) return e;
    p += kDataExt;
    int noFollow = t_NoFollow() ? O_NOFOLLOW : 0;
    int fd = COpenFiles::OpenDescriptor(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC | noFollow);
    if (fd < 0) return errno;
    unsigned char head[kHeader] = {};
    uint32_t v[2] = {kMagic, uint32_t(recLen)};
    for (int i = 0; i < 2; ++i)
        for (int b = 0; b < 4; ++b) head[i * 4 + b] = static_cast<unsigned char>(v[i] >> (8 * b));
    int failure = 0;
    for (size_t done = 0; done < sizeof head && !failure;) {
        ssize_t w = ::write(fd, head + done, sizeof head - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) failure = w < 0 ? errno : EIO;
        else done += size_t(w);
    }
    if (COpenFiles::Close(fd) != 0 && !failure) failure = errno;
    return failure;
}

int CDirect::Copy(CBString const& src, CBString const& dst, CBString const& firstKey, CBString const& lastKey) {
    CBString a, b;
    if (int e = LinuxPath(src, a)) return e;
    if (int e = LinuxPath(dst, b)) return e;
    if (CStorage::Copy(a + kDataExt, b + kDataExt, firstKey, lastKey) == 0) return 0;
    return errno ? errno : EIO;
}

int CDirect::Rename(CBString const& from, CBString const& to) {
    CBString a, b;
    if (int e = LinuxPath(from, a)) return e;
    if (int e = LinuxPath(to, b)) return e;
    return ::rename((a + kDataExt).c_str(), (b + kDataExt).c_str()) == 0 ? 0 : errno;
}

int CDirect::Erase(CBString const& name) {
    CBString p;
    if (int e = LinuxPath(name, p)) return e;
    CBString lock = p + kLockExt;
    CBString steps = p + kStepExt;
    std::string const base = p.c_str();
    p += kDataExt;
    // A kept mapping would hold the erased file's space.
    struct stat st;
    if (::lstat(p.c_str(), &st) == 0) CFileMap::Forget(st.st_dev, st.st_ino);
    if (::unlink(p.c_str()) != 0) return errno;
    // The access-lock file that its writers made goes with it, and the query engine's step file
    // of its rows (there may be neither).
    t_UnlinkBeside(lock.c_str(), std::string());
    t_UnlinkBeside(steps.c_str(), kStepFileMark);
    // And the plan files a killed writer may have left beside it.
    t_UnlinkPlans(base);
    return 0;
}

int CDirect::Truncate(CBString const& name) {
    CBString p;
    if (int e = LinuxPath(name, p)) return e;
    p += kDataExt;
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return errno;
    unsigned char head[kHeader] = {};
    ssize_t n = readHeader(p, st, head);
    if (n < 0) return errno;
    // Cutting some other file to 16 bytes would destroy it without leaving a direct file.
    if (headerLength(head, n) == 0) return 1034;
    // A kept mapping would take the bytes it knew to hold data for data still.
    CFileMap::Forget(st.st_dev, st.st_ino);
    for (CDirectFile& o : vFiles) {
        if (o.iChannel >= 0 && o.iDevice == uint64_t(st.st_dev) && o.iInode == uint64_t(st.st_ino)) o.oVerified.Drop();
    }
    return t_TruncatePath(p, kHeader);
}

int CDirect::Access(CBString const& path, int mode) { return CStorage::Access(path + kDataExt, mode); }
int CDirect::ChMod(CBString const& path, unsigned int mode) { return CStorage::ChMod(path + kDataExt, mode); }
int CDirect::ChOwn(CBString const& path, unsigned int uid) { return CStorage::ChOwn(path + kDataExt, uid); }
int CDirect::Stat(CBString const& path, struct stat* st) { return CStorage::Stat(path + kDataExt, st); }
int CDirect::Utime(CBString const& path, struct utimbuf* t) { return CStorage::Utime(path + kDataExt, t); }

// ---------------------------------------------------------------------------------------------
// Opening and closing

int CDirect::Open(OVFILE* f, CFileInfo const& info) {
    if (!info.bExists) throw 2;
    if (info.iOrg != ORG_DIRECT) throw 1064;
    // Whoever may write the file may write its header, and the length places every record the
    // channel writes: one longer than any direct file has would make one write grow the file by
    // gigabytes. Such a file is damaged, and no channel is opened on it.
    if (info.iRecLen <= 0 || info.iRecLen > kMaxRecLen) throw 1034;
    int flags;
    char const* mode;
    switch (f->iAccess) {
    case ACC_READ:
        flags = O_RDONLY;
        mode = "r";
        break;
    case ACC_WRITE:
    case ACC_READWRITE:
        flags = O_RDWR;
        mode = "r+";
        break;
    default:
        throw 1014;
    }
    CBString path = info.sLinuxName + kDataExt;
    // What the probe found is what is opened: a name it found no link under is not followed now
    // (someone who may write the folder may have put one there since), and a link leads to the
    // file it led to then.
    FILE* fp = COpenFiles::Open(path.c_str(), flags | O_NOCTTY | O_CLOEXEC | (info.bSymlink ? 0 : O_NOFOLLOW), mode);
    if (!fp) throw errno;
    int fd = ::fileno(fp);
    if (info.bSymlink && info.stStat.st_ino != 0) {
        struct stat now {};
        if (::fstat(fd, &now) != 0 || now.st_dev != info.stStat.st_dev || now.st_ino != info.stStat.st_ino) {
            COpenFiles::Release(fp);
            throw ESTALE;
        }
    }
    if (f->iFlags & FL_EXCLUSIVE) {
        // A descriptor open only for reading can carry a read lock only; it still keeps out
        // every writer of another process.
        if (t_FLock(fd, writeChannel(f) ? 6 : 5) != 0) {
            int e = errno;
            COpenFiles::Release(fp);
            f->iLastError = e;
            throw e;
        }
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) st = info.stStat;

    try {
        if (size_t(fd) >= vFiles.size()) vFiles.resize(size_t(fd) + 1);
    } catch (std::bad_alloc&) {
        COpenFiles::Release(fp);
        throw 12;
    }
    CDirectFile& e = vFiles[size_t(fd)];
    e = CDirectFile();
    e.iChannel = channelNumber(f);
    e.sLockPath = info.sLinuxName + kLockExt;
    e.iHighest = info.iRecords;
    e.iDevice = uint64_t(st.st_dev);
    e.iInode = uint64_t(st.st_ino);
    e.pChannel = f;

    f->pFile = fp;
    f->iOrg = ORG_DIRECT;
    f->bOpen = true;
    f->iDevice = DEV_DISK;
    f->iRecLen = f->iDataLen = info.iRecLen;
    f->iDriver = DRV_DIRECT;
    f->iStatus = 2;
    f->sName = info.sName;
    f->sLinuxName = info.sLinuxName;
    auto undo = [&] {
        std::free(f->pBuffer);
        f->pBuffer = f->pData = nullptr;
        if (e.pShare) e.pShare->erase(std::remove(e.pShare->begin(), e.pShare->end(), fd), e.pShare->end());
        // A parked descriptor would keep the whole-file lock taken above.
        if ((f->iFlags & FL_EXCLUSIVE) && !HeldExclusive(e, f)) UnlockAllBut(f);
        e = CDirectFile();
        f->pFile = nullptr;
        f->bOpen = false;
        COpenFiles::Release(fp);
    };
    try {
        AllocBuffers(f);
        if (writeChannel(f)) {
            for (auto& o : vFiles) {
                if (&o == &e || o.iChannel < 0 || !o.pChannel || !o.pShare) continue;
                if (o.iDevice == e.iDevice && o.iInode == e.iInode && writeChannel(o.pChannel)) {
                    e.pShare = o.pShare;
                    break;
                }
            }
            if (!e.pShare) e.pShare = std::make_shared<std::vector<int>>();
            e.pShare->push_back(fd);
        }
    } catch (int code) {
        undo();
        throw code;
    } catch (std::bad_alloc&) {
        undo();
        throw 12;
    }
    if (f->iFlags & FL_EXCLUSIVE) ++g_exclusive;
    return 1;
}

int CDirect::Close(OVFILE* f) {
    if (!f->pFile) return 1;
    int fd = ::fileno(f->pFile);
    if (fd >= 0 && size_t(fd) < vFiles.size() && vFiles[size_t(fd)].pChannel == f) {
        CDirectFile& e = vFiles[size_t(fd)];
        // The stream's descriptor may stay parked for the other channels of this process, so
        // this channel's locks are let go here, and theirs stay.
        if (!e.vLocks.empty()) {
            bool access = _AccessLock(e) == kAccessHeld;
            ReleaseAll(f);
            if (access) _AccessUnlock(e);
        }
        if ((f->iFlags & FL_EXCLUSIVE) && !HeldExclusive(e, f)) UnlockAllBut(f);
        if ((f->iFlags & FL_EXCLUSIVE) && g_exclusive > 0) --g_exclusive;
        if (e.iLockFd >= 0) ::close(e.iLockFd);
        if (e.pShare) {
            auto& v = *e.pShare;
            v.erase(std::remove(v.begin(), v.end(), fd), v.end());
        }
        e.oMap.Park(dev_t(e.iDevice), ino_t(e.iInode));
        e = CDirectFile();
    }
    FILE* fp = f->pFile;
    f->pFile = nullptr;
    COpenFiles::Release(fp);
    return 1;
}

bool CDirect::Eof(OVFILE* f) { return f->iStatus != 0; }

int CDirect::Error(OVFILE* f) {
    if (!f->pFile) throw EBADF;
    return std::ferror(f->pFile);
}

void CDirect::Clearerr(OVFILE* f) {
    if (!f->pFile) throw EBADF;
    std::clearerr(f->pFile);
}

int CDirect::AllocBuffers(OVFILE* f) {
    if (f->iRecLen <= 0) throw EINVAL;
    auto* buf = static_cast<unsigned char*>(std::calloc(size_t(f->iRecLen), 1));
    if (!buf) throw 12;
    f->pBuffer = f->pData = buf;
    f->iDataLen = f->iRecLen;
    return 1;
}

int CDirect::IncreaseBufferSize(OVFILE*, int) { return 1; }

// ---------------------------------------------------------------------------------------------
// Record locks

struct flock CDirect::_Range(OVFILE const* f, int n, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = Offset(f, n);
    fl.l_len = f->iRecLen;
    return fl;
}

int CDirect::_Lock(OVFILE* f, int n, int command) {
    iConflictPid = 0;
    struct flock fl = _Range(f, n, F_WRLCK);
    int r = ::fcntl(::fileno(f->pFile), command, &fl);
    if (r != 0 && conflict(errno)) {
        int e = errno;
        _LockedElsewhere(f, n);  // notes the holder
        errno = e;
    }
    return r;
}

bool CDirect::_LockedElsewhere(OVFILE* f, int n) {
    iConflictPid = 0;
    struct flock probe = _Range(f, n, F_WRLCK);
    if (::fcntl(::fileno(f->pFile), F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) return false;
    iConflictPid = int(probe.l_pid);
    return true;
}

void CDirect::_Unlock(OVFILE* f, int n) {
    // Under an exclusive channel of this process the record lies inside its whole-file lock:
    // unlocking it would open that one record to other processes.
    if (HeldExclusive(Entry(f), nullptr)) return;
    struct flock fl = _Range(f, n, F_UNLCK);
    ::fcntl(::fileno(f->pFile), F_SETLK, &fl);
}

int CDirect::_LockFind(CDirectFile const& e, int record) const {
    for (size_t i = 0; i < e.vLocks.size(); ++i)
        if (e.vLocks[i].iRecord == uint64_t(record)) return int(i);
    return -1;
}

void CDirect::_LockAdd(CDirectFile& e, int record, bool held) {
    try {
        if (e.vLocks.size() == e.vLocks.capacity())
            e.vLocks.reserve(e.vLocks.size() + (e.pChannel && keepsLocks(e.pChannel) ? 256 : 1));
        e.vLocks.emplace_back(static_cast<unsigned long>(record), held);
    } catch (std::bad_alloc&) {
        throw 12;
    }
}

bool CDirect::_AccessOpen(CDirectFile& e) {
    // The file is the data file's owner's, with the data file's group and the bits of those who
    // may write it (core/beside.h): only he (or root, for him) makes it, the query engine with
    // the table. One of anybody else there, a link, a second name of a file or anything but a
    // regular file is not used: whoever may write the folder may put one there, and its holder
    // could keep every writer waiting. A file found there is only locked, never written nor
    // changed, for it may be any file of the owner's that someone moved under the name: it is
    // opened for reading, and one that holds data (no access-lock file does) or whose bits let in
    // someone who may not write the data file is not used.
    e.iLockRefused = 0;
    struct stat data {}, st {};
    FILE* fp = e.pChannel ? e.pChannel->pFile : nullptr;
    if (!fp || ::fstat(::fileno(fp), &data) != 0) return false;
    uid_t const me = ::geteuid();
    bool const owner = me == data.st_uid || me == 0;
    bool made = false;
    int fd = t_OpenBeside(e.sLockPath.c_str(), data, O_RDONLY, owner, &made, &st);
    // A link, a FIFO, a socket or a device holds nothing, nor does an empty file of another
    // user's (an earlier build let the first writer make the file), and no holder of the lock has
    // any of them open (none is used): the owner puts a file of his own in its place, renamed
    // over it, as he does a file of his that has another name too (which that name keeps). A file
    // that holds data, or another's with another name, may be someone's moved there, and stays.
    BesideFault const fault = fd < 0 && errno == EEXIST ? t_BesideFault(st, data) : BesideFault::kNone;
    if (fd < 0 && owner && Replaceable(fault, st, data)) {
        struct stat now {};
        errno = EAGAIN;
        if (::lstat(e.sLockPath.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
            fd = t_ReplaceBeside(e.sLockPath.c_str(), data);
        made = fd >= 0;
        if (fd < 0 && errno != EEXIST) e.iLockRefused = errno;
    }
    if (fd < 0) {
        if (fault != BesideFault::kNone && e.iLockRefused == 0) e.iLockRefused = EEXIST;
        e.stLockFound = st;
        return false;
    }
    if (!made && (st.st_size != 0 || (st.st_mode & 0777 & ~t_BesideMode(data.st_mode)) != 0)) {
        ::close(fd);
        e.iLockRefused = -1;
        e.stLockFound = st;
        return false;
    }
    e.iLockFd = fd;
    return true;
}

int CDirect::AccessReady(OVFILE* f, std::string* why) {
    CDirectFile& e = Entry(f);
    if (e.iLockFd >= 0 || _AccessOpen(e)) return 0;
    if (e.iLockRefused == 0) return 1;
    struct stat data {};
    FILE* fp = e.pChannel ? e.pChannel->pFile : nullptr;
    if (!fp || ::fstat(::fileno(fp), &data) != 0) return 1;
    struct stat const& st = e.stLockFound;
    std::string const table = t_UserName(data.st_uid);
    uid_t const me = ::geteuid();
    bool const owner = me == data.st_uid || me == 0;
    BesideFault const fault = t_BesideFault(st, data);
    std::string text;
    if (e.iLockRefused == -1 && st.st_size != 0) {
        text = "it is a file of " + t_UserName(st.st_uid) + " that holds data, which no access-lock file does: " +
               t_UserName(st.st_uid) + " may move it away, then the next write by " + table + " makes one";
    } else if (e.iLockRefused == -1) {
        text = "its bits (" + t_OwnerText(st) + ") show it to more than the table's writers: the next statement of " +
               table + ", who owns the table, puts one of its own in its place";
    } else {
        text = t_BesideWhy(fault, st, data, "table");
        bool const replaced = Replaceable(fault, st, data);
        if (owner && e.iLockRefused != EEXIST)
            text += ", which " + t_UserName(me) + " could not replace (" + std::strerror(e.iLockRefused) + ")";
        // In a sticky folder the owner may take the name only of a file of his (or of the folder's
        // owner's: he is then that owner).
        std::string const path = e.sLockPath.c_str();
        struct stat folder {};
        size_t const slash = path.rfind('/');
        bool const takes = ::stat(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash).c_str(),
                                  &folder) != 0 ||
                           !(folder.st_mode & S_ISVTX) || data.st_uid == st.st_uid || data.st_uid == folder.st_uid ||
                           data.st_uid == 0;
        std::string const who = t_WhoRemoves(path.c_str(), st);
        if (replaced && !owner && takes) text += ": the next statement of " + table + ", who owns the table, puts one of its own in its place";
        else if (who.empty()) text += ": remove it, and the next write by " + table + " makes it anew";
        else text += "; " + who + ", and the next write by " + table + " then makes it anew";
    }
    if (why) *why = text;
    return -1;
}

int CDirect::_AccessLock(CDirectFile& e) {
    if (e.bLockGivenUp) return kAccessWithout;
    if (e.iLockFd < 0 && !_AccessOpen(e)) return kAccessWithout;
    if (e.iLockDepth == 0) {
        // Waited for as a locked record is: up to the lock time-out (for ever when it is 0),
        // and no longer once the program is asked to stop. Its holders keep it for a few system
        // calls: it is looked at again soon, then less and less often.
        int timeout = lockTimeout();
        struct timespec start {}, now {};
        long pause = 0;
        while (::flock(e.iLockFd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) return kAccessWithout;
            ::clock_gettime(CLOCK_MONOTONIC, pause ? &now : &start);
            if (!pause) now = start;
            int code = 0;
            if (g_stopLockWaits && g_stopLockWaits()) code = EINTR;
            else if (timeout > 0 && now.tv_sec - start.tv_sec - (now.tv_nsec < start.tv_nsec) >= timeout) code = 1023;
            if (code) {
                e.bLockGivenUp = true;
                return code;
            }
            pause = pause ? std::min(pause * 2, 20L * 1000 * 1000) : 50L * 1000;
            struct timespec nap {0, pause};
            ::nanosleep(&nap, nullptr);
        }
        // One put in its place since it was opened (the owner's statement replaces one whose bits
        // keep some of the data file's writers out) is let go for the file under the name: the
        // holders of two files would not keep each other out.
        struct stat held {}, named {};
        if (::fstat(e.iLockFd, &held) == 0 && ::lstat(e.sLockPath.c_str(), &named) == 0 &&
            (held.st_dev != named.st_dev || held.st_ino != named.st_ino)) {
            ::flock(e.iLockFd, LOCK_UN);
            ::close(e.iLockFd);
            e.iLockFd = -1;
            return _AccessLock(e);
        }
    }
    ++e.iLockDepth;
    return kAccessHeld;
}

void CDirect::_AccessUnlock(CDirectFile& e) {
    if (e.iLockDepth > 0 && --e.iLockDepth == 0) ::flock(e.iLockFd, LOCK_UN);
}

CDirectFile* CDirect::Sibling(CDirectFile const& e, int record) {
    if (!e.pShare) return nullptr;
    CDirectFile* found = nullptr;
    for (int fd : *e.pShare) {
        if (fd < 0 || size_t(fd) >= vFiles.size()) continue;
        CDirectFile& b = vFiles[size_t(fd)];
        if (&b == &e || b.iChannel < 0 || !b.pChannel || b.vLocks.empty()) continue;
        if (b.iDevice != e.iDevice || b.iInode != e.iInode || _LockFind(b, record) < 0) continue;
        // A channel that stands on the record itself is the natural heir.
        if (e.pChannel && b.pChannel->iRecNum == e.pChannel->iRecNum) return &b;
        found = &b;
    }
    return found;
}

bool CDirect::Unlisted(CDirectFile& e, int record) { return _LockFind(e, record) < 0 && !Sibling(e, record); }

bool CDirect::Guarded(CDirectFile const& e) const { return g_exclusive == 0 || !HeldExclusive(e, nullptr); }

bool CDirect::HeldExclusive(CDirectFile const& e, OVFILE const* skip) const {
    for (auto const& o : vFiles) {
        if (o.iChannel < 0 || !o.pChannel || o.pChannel == skip) continue;
        if (o.iDevice == e.iDevice && o.iInode == e.iInode && (o.pChannel->iFlags & FL_EXCLUSIVE)) return true;
    }
    return false;
}

// The record stays locked at the kernel while another channel of this process lists it: the
// lock is the process's, so passing it on needs no unlock and leaves no moment in which another
// process could take it. A record nobody else lists is unlocked.
void CDirect::_LockTransfer(OVFILE* f, int record) {
    CDirectFile& a = Entry(f);
    CDirectFile* b = Sibling(a, record);
    if (!b) {
        _Unlock(f, record);
        return;
    }
    bool access = _AccessLock(a) == kAccessHeld;
    b->vLocks[size_t(_LockFind(*b, record))].bHeld = true;
    if (access) _AccessUnlock(a);
}

void CDirect::Release(OVFILE* f, int record) {
    CDirectFile& e = Entry(f);
    int i = _LockFind(e, record);
    if (i < 0) return;
    bool held = e.vLocks[size_t(i)].bHeld;
    e.vLocks.erase(e.vLocks.begin() + i);
    if (!held) return;
    if (e.pShare && e.pShare->size() > 1) _LockTransfer(f, record);
    else _Unlock(f, record);
}

void CDirect::ReleaseAll(OVFILE* f) {
    CDirectFile& e = Entry(f);
    while (!e.vLocks.empty()) Release(f, int(e.vLocks.back().iRecord));
}

void CDirect::UnlockAllBut(OVFILE* f) {
    CDirectFile& e = Entry(f);
    std::vector<int> keep;
    if (e.pShare) {
        for (int fd : *e.pShare) {
            if (fd < 0 || size_t(fd) >= vFiles.size()) continue;
            CDirectFile const& b = vFiles[size_t(fd)];
            if (&b == &e || b.iChannel < 0) continue;
            for (auto const& l : b.vLocks)
                if (l.bHeld) keep.push_back(int(l.iRecord));
        }
    }
    std::sort(keep.begin(), keep.end());
    keep.erase(std::unique(keep.begin(), keep.end()), keep.end());
    int fd = ::fileno(f->pFile);
    auto unlock = [&](off_t from, off_t len) {
        struct flock fl {};
        fl.l_type = F_UNLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = from;
        fl.l_len = len;  // 0: to the end of any file size
        ::fcntl(fd, F_SETLK, &fl);
    };
    off_t from = 0;
    for (int r : keep) {
        off_t start = Offset(f, r);
        if (start > from) unlock(from, start - from);
        from = start + f->iRecLen;
    }
    unlock(from, 0);
}

// ---------------------------------------------------------------------------------------------
// Reading

int CDirect::_ReadPrepare(OVFILE* f) {
    f->iBytesRead = 0;
    iConflictPid = 0;
    Ovrin->iLockPid = 0;
    CDirectFile& e = Entry(f);
    if (!writeChannel(f)) return 0;
    if (!keepsLocks(f) && e.iCurrent > 0) Release(f, e.iCurrent);
    // A testing read asks about the lock instead of taking it.
    return (f->iFlags & FL_TESTLOCKS) ? F_GETLK : F_SETLK;
}

int CDirect::_dread(OVFILE* f, int n, unsigned char* buffer, int command) {
    // A record past the end of the file is one that a whole read cannot find: no fstat needed.
    if (n < 1) return kNoRecord;
    int fd = ::fileno(f->pFile);
    size_t len = size_t(f->iRecLen);
    CDirectFile& e = Entry(f);
    bool const guarded = Guarded(e);
    auto copy = [&] {
        iGuardCode = 0;
        Copied c = readVerified(e, fd, buffer, len, n, Offset(f, n), guarded, &iConflictPid, &iGuardCode);
        return c == kHeldPast ? kLocked : c == kWhole && buffer[0] != 0 ? kRead : kNoRecord;
    };
    int r = copy();
    if (r != kRead || command == 0) return r;
    if (command == F_GETLK) {
        if (_LockedElsewhere(f, n)) return kLocked;
        // As a locking read does, delivered as it is once the lock was seen free.
        return copy();
    }
    // A record this channel holds is the process's at the kernel already (a lock passes between
    // channels of the process without being given up): asking for it again changes nothing.
    int listed = _LockFind(e, n);
    if (listed >= 0 && e.vLocks[size_t(listed)].bHeld) return kRead;
    // A wait for the lock cut short by a signal still met a held record, not an empty one.
    if (_Lock(f, n, command) != 0) return conflict(errno) || (command == F_SETLKW && errno == EINTR) ? kLocked : kNoRecord;
    // Read again now that the lock is ours: a holder may have written the record meanwhile,
    // above all while this call waited for its lock.
    r = copy();
    if (r != kRead) {
        if (Unlisted(Entry(f), n)) _Unlock(f, n);
        return r == kLocked ? kLocked : kNoRecord;
    }
    return kRead;
}

bool CDirect::_ReadDirect(OVFILE* f, int how, int command) {
    CDirectFile& e = Entry(f);
    if (how != kExact) Refresh(f, e);
    int highest = e.iHighest;
    int result = kNoRecord;
    switch (how) {
    case kTop:
    case kNext:
        f->iRecNum = how == kTop ? 1 : e.iCurrent + 1;
        for (CFileMap::Data& known = e.oMap.Known(); f->iRecNum <= highest; ++f->iRecNum) {
            result = _dread(f, f->iRecNum, f->pBuffer, command);
            if (result != kNoRecord) break;
            if (f->iRecNum < highest) f->iRecNum = PastHoles(f, ::fileno(f->pFile), f->iRecNum + 1, highest, true, known) - 1;
        }
        break;
    case kPrev:
    case kEnd:
        f->iRecNum = how == kEnd ? highest : e.iCurrent - 1;
        for (CFileMap::Data& known = e.oMap.Known(); f->iRecNum > 0; --f->iRecNum) {
            result = _dread(f, f->iRecNum, f->pBuffer, command);
            if (result != kNoRecord) break;
            if (f->iRecNum > 1) f->iRecNum = PastHoles(f, ::fileno(f->pFile), f->iRecNum - 1, highest, false, known) + 1;
        }
        break;
    default:
        result = _dread(f, f->iRecNum, f->pBuffer, command);
        break;
    }
    bool test = command == F_GETLK;
    if (result == kLocked) {
        Ovrin->iLockPid = iConflictPid ? t_FindPid(iConflictPid) : 0;
        // A guard kept past the time-out (or a stop) was waited for already.
        if (lockTimeout() == 0 && command != 0 && iGuardCode == 0) {
            // Without a time-out the read waits for the lock; a testing read then gives it back.
            result = _dread(f, f->iRecNum, f->pBuffer, F_SETLKW);
            if (result == kRead && test && Unlisted(e, f->iRecNum)) _Unlock(f, f->iRecNum);
        }
        if (result == kLocked) {
            Ovrin->iLockPid = iConflictPid ? t_FindPid(iConflictPid) : 0;
            // Told apart from a record that is not there, also when the holder has no slot; a
            // sequential read forgets where it stopped, so the record is kept beside.
            ++g_lockStops;
            g_lockStopRecord = f->iRecNum;
            // The reader waited for the writer already: it says so, as a channel that waited for
            // a record lock does.
            if (iGuardCode) f->iLastError = iGuardCode;
        }
    }
    if (result != kRead) return false;
    if (command != 0 && !test) {
        int i = _LockFind(e, f->iRecNum);
        if (i >= 0) e.vLocks[size_t(i)].bHeld = true;
        else _LockAdd(e, f->iRecNum, true);
    }
    return true;
}

void CDirect::ReadOk(OVFILE* f) { ReadOk(f, Entry(f)); }

void CDirect::ReadOk(OVFILE* f, CDirectFile& e) {
    e.iCurrent = f->iRecNum;
    f->iStatus = 0;
    f->bEor = false;
    f->iBytesRead = f->iDataLen;
    f->iReadPos = 0;
}

namespace {

void readFailed(OVFILE* f, uint16_t status) {
    f->bEor = true;
    f->iStatus = status;
    f->iBytesRead = 0;
    f->iReadPos = 0;
}

}  // namespace

void CDirect::ScanFailed(OVFILE* f, uint16_t status) {
    readFailed(f, status);
    f->iRecNum = 0;
    Entry(f).iCurrent = 0;
}

int CDirect::ReadKey(OVFILE* f) {
    int command = _ReadPrepare(f);
    CDirectFile& e = Entry(f);
    // A record inside the count already known is simply read: finding it says the file holds
    // it, and the file's size is asked only when it is not found (past the end or empty).
    if (f->iRecNum >= 1 && f->iRecNum <= e.iHighest) {
        if (_ReadDirect(f, kExact, command)) {
            e.bHighestOld = true;
            ReadOk(f);
            return 1;
        }
        // A deleted record the file still holds whole (the read after a deletion meets one): not
        // found, and no look at the file's size is needed to say so.
        int code = 0;
        if (iConflictPid == 0 &&
            readVerified(e, ::fileno(f->pFile), f->pBuffer, size_t(f->iRecLen), f->iRecNum, Offset(f, f->iRecNum),
                         Guarded(e), &iConflictPid, &code) == kWhole &&
            f->pBuffer[0] == 0) {
            e.bHighestOld = true;
            readFailed(f, 1);
            e.iCurrent = f->iRecNum;
            return 1;
        }
        e.iHighest = Records(f);
        e.bHighestOld = false;
        readFailed(f, f->iRecNum > e.iHighest ? 5 : 1);
        e.iCurrent = f->iRecNum > e.iHighest ? e.iHighest + 1 : f->iRecNum;
        return 1;
    }
    e.iHighest = Records(f);
    e.bHighestOld = false;
    if (f->iRecNum == 0) {
        readFailed(f, 3);
        e.iCurrent = 0;
    } else if (f->iRecNum > e.iHighest) {
        readFailed(f, 5);
        e.iCurrent = e.iHighest + 1;
    } else if (_ReadDirect(f, kExact, command)) {
        ReadOk(f);
    } else {
        readFailed(f, 1);
        e.iCurrent = f->iRecNum;
    }
    return 1;
}

int CDirect::ReadNext(OVFILE* f) {
    int command = _ReadPrepare(f);
    if (f->iStatus & 4) return 1;
    if (_ReadDirect(f, kNext, command)) ReadOk(f);
    else ScanFailed(f, 4);
    return 1;
}

int CDirect::ReadPrev(OVFILE* f) {
    int command = _ReadPrepare(f);
    CDirectFile& e = Entry(f);
    Refresh(f, e);
    if (f->iStatus & 4) e.iCurrent = e.iHighest + 1;
    else if (f->iStatus & 2) return 1;
    if (_ReadDirect(f, kPrev, command)) {
        ReadOk(f);
    } else {
        readFailed(f, 2);
        e.iCurrent = e.iHighest + 1;
        f->iRecNum = 0;
    }
    return 1;
}

int CDirect::ReadTop(OVFILE* f) {
    int command = _ReadPrepare(f);
    if (_ReadDirect(f, kTop, command)) ReadOk(f);
    else ScanFailed(f, 4);
    return 1;
}

int CDirect::ReadEnd(OVFILE* f) {
    int command = _ReadPrepare(f);
    if (_ReadDirect(f, kEnd, command)) ReadOk(f);
    else ScanFailed(f, 2);
    return 1;
}

// What ReadNext and ReadPrev do on a channel that takes no record locks, with the channel's
// entry found once and the record loop inline: a scan comes here once a record. A channel that
// locks goes the long way, where the lock bookkeeping is.
int CDirect::ReadStep(OVFILE* f, bool next) {
    if (writeChannel(f)) return next ? ReadNext(f) : ReadPrev(f);
    f->iBytesRead = 0;
    iConflictPid = 0;
    Ovrin->iLockPid = 0;
    CDirectFile& e = Entry(f);
    if (next) {
        if (f->iStatus & 4) return 1;
        Refresh(f, e);
    } else {
        Refresh(f, e);
        if (f->iStatus & 4) e.iCurrent = e.iHighest + 1;
        else if (f->iStatus & 2) return 1;
    }
    int fd = int(&e - vFiles.data());  // the entry sits at its stream's descriptor
    size_t len = size_t(f->iRecLen);
    unsigned char* buf = f->pBuffer;
    int const highest = e.iHighest;
    int const step = next ? 1 : -1;
    CFileMap::Data& known = e.oMap.Known();
    bool const guarded = Guarded(e);
    for (f->iRecNum = e.iCurrent + step; next ? f->iRecNum <= highest : f->iRecNum > 0; f->iRecNum += step) {
        if (f->iRecNum < 1) continue;
        off_t const at = Offset(f, f->iRecNum);
        // An empty record is passed over on a look at its first byte: one being written there
        // now is one the scan came to before its writer.
        unsigned char first = 0;
        if (readRecordOnce(e.oMap, fd, &first, 1, at) && first != 0) {
            iGuardCode = 0;
            Copied c = readVerified(e, fd, buf, len, f->iRecNum, at, guarded, &iConflictPid, &iGuardCode);
            if (c == kWhole && buf[0] != 0) {
                ReadOk(f, e);
                return 1;
            }
            if (c == kHeldPast) {
                // A writer held in the middle of the record past the lock time-out: the scan stops
                // there, as at a record another process holds.
                Ovrin->iLockPid = iConflictPid ? t_FindPid(iConflictPid) : 0;
                ++g_lockStops;
                g_lockStopRecord = f->iRecNum;
                f->iLastError = iGuardCode;
                break;
            }
        }
        int after = f->iRecNum + step;
        if (next ? after <= highest : after >= 1) f->iRecNum = PastHoles(f, fd, after, highest, next, known) - step;
    }
    if (next) {
        ScanFailed(f, 4);
    } else {
        readFailed(f, 2);
        e.iCurrent = e.iHighest + 1;
        f->iRecNum = 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Writing

void CDirect::WriteRecord(OVFILE* f, int n, unsigned char const* data) {
    // Record 0 and below would land on the header.
    if (n < 1) throw 1004;
    // One positioned write on the descriptor: records never pass through the stream's buffer,
    // so there is nothing to seek or flush.
    int fd = ::fileno(f->pFile);
    size_t len = size_t(f->iRecLen);
    off_t off = Offset(f, n);
    // Under the record's guard, so that no copy is made while the record is part written.
    int holder = 0, code = 0;
    Guard g = Guarded(Entry(f)) ? guard(fd, off, len, F_WRLCK, &holder, &code) : kUnguarded;
    if (g == kGuardHeld) {
        Ovrin->iLockPid = holder ? t_FindPid(holder) : 0;
        f->iLastError = code;
        throw code;
    }
    struct Held {
        int fd;
        off_t off;
        size_t len;
        bool on;
        ~Held() {
            if (on) unguard(fd, off, len);
        }
    } held {fd, off, len, g == kGuarded};
    size_t done = 0;
    // The tests hold a writer in the middle of the record: its first half is written alone.
    size_t part = g_directWriteHook ? len / 2 : len;
    while (done < len) {
        ssize_t w = ::pwrite(fd, data + done, part - done, off + off_t(done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) throw errno ? errno : EIO;
        if (w == 0) throw EIO;
        done += size_t(w);
        if (done == part && part < len) {
            g_directWriteHook(n);
            part = len;
        }
    }
    // Written whole, under the guard: the copy this descriptor keeps of the record is this one now.
    CVerified& v = Entry(f).oVerified;
    size_t const per = std::max<size_t>(1, kWindowBytes / len);
    if (CVerified::Window* win = v.Find(int(size_t(n - 1) / per))) {
        size_t at = size_t(n - 1) % per;
        std::memcpy(win->vBytes.data() + at * len, data, len);
        win->vWhole[at] = true;
    }
}

int CDirect::WriteKey(OVFILE* f) {
    CDirectFile& e = Entry(f);
    int n = f->iRecNum;
    WriteRecord(f, n, f->pBuffer);
    if (e.iCurrent != 0 && !keepsLocks(f)) Release(f, e.iCurrent);
    f->iStatus = 0;
    e.iCurrent = n;
    if (n > e.iHighest) e.iHighest = n;
    return 1;
}

int CDirect::Insert(OVFILE* f) {
    CDirectFile& e = Entry(f);
    int n = f->iRecNum;
    if (n < 1) throw 1004;
    // The lock is the process's: a record this process holds already is held on, and only a
    // lock taken here for the look is given back.
    iConflictPid = 0;
    Ovrin->iLockPid = 0;
    if (_Lock(f, n, lockTimeout() == 0 ? F_SETLKW : F_SETLK) != 0) {
        int code = errno;
        if (!conflict(code)) throw code ? code : EIO;
        Ovrin->iLockPid = iConflictPid ? t_FindPid(iConflictPid) : 0;
        f->iLastError = 1024;
        errno = 1024;
        return 0;
    }
    auto unlock = [&] {
        if (Unlisted(e, n)) _Unlock(f, n);
    };
    try {
        std::vector<unsigned char> there(size_t(f->iRecLen));
        if (readAt(::fileno(f->pFile), there.data(), there.size(), Offset(f, n)) && there[0] != 0) throw 1058;
        WriteRecord(f, n, f->pBuffer);
    } catch (...) {
        unlock();
        throw;
    }
    if (keepsLocks(f)) {
        // A channel that keeps its locks holds the record it adds, as if it had read it: its
        // writer goes on to write what belongs with it.
        int i = _LockFind(e, n);
        if (i >= 0) e.vLocks[size_t(i)].bHeld = true;
        else _LockAdd(e, n, true);
    } else {
        unlock();
    }
    if (e.iCurrent != 0 && !keepsLocks(f)) Release(f, e.iCurrent);
    f->iStatus = 0;
    e.iCurrent = n;
    if (n > e.iHighest) e.iHighest = n;
    return 1;
}

int CDirect::Delete(OVFILE* f) {
    CDirectFile& e = Entry(f);
    if (f->iRecNum < 1) throw 1004;
    std::memset(f->pBuffer, 0, size_t(f->iRecLen));
    WriteRecord(f, f->iRecNum, f->pBuffer);
    if (e.iCurrent != 0 && !keepsLocks(f)) Release(f, e.iCurrent);
    return 1;
}

int CDirect::UnlockKey(OVFILE* f) {
    CDirectFile& e = Entry(f);
    if (e.vLocks.empty()) return 1;
    int access = _AccessLock(e);
    // The locks are let go all the same: a hand-over lets none go at the kernel, so no other
    // process can take one in between. The caller learns that the access lock was not had.
    ReleaseAll(f);
    if (access == kAccessHeld) _AccessUnlock(e);
    else if (access != kAccessWithout) throw access;
    return 1;
}

}  // namespace ovrin
