// Ovrin ISAM library: the calls of the C-ISAM programming interface.
//
// Design
// ------
// Files. A table P is P.dat and P.idx (P.bkd and P.bki when b_bkisam is a non-zero number).
// Nothing else is ever created beside them.
//
// P.dat holds the records in fixed slots of the record length plus one closing byte, from
// offset 0, without a header: record n (from 1) is at (n - 1) * (reclen + 1). The closing byte
// is 0x0A for an active record and 0x00 for a deleted or never completed one, so a raw reader
// can walk the file and a rebuild needs nothing but the data file and the key descriptions.
// The file is only ever written with pwrite and never shortened; the slot count kept in the
// index file is the authority, a tail beyond it holds deleted slots.
//
// P.idx is a sequence of 4096-byte pages. Every page starts with a 24-byte head: a two-byte
// tag, an entry count, a checksum of the rest of the page and its page number, the serial of
// the change that wrote it last, a chain link, the owning index and the tree level.
//   page 0  header: tag FE 53, format version, record length, and the key table (flags, parts,
//           id and root page of each index; index 1 is the primary key, possibly of no parts);
//           it changes only when an index is added or dropped or a root moves
//   page 1  control page, written in place and never journaled: the change sequence number
//           (odd while a change is under way), the serial counter, the journal state, the
//           counters that change with the records (pages and slots in use, record count, heads
//           of the free-page and free-slot lists; with a checksum) and the copy of them taken
//           when the change began, and the change lock
//   page 2  a copy of the header as of the last change of the key table, for a rebuild
//   3, 4    the first pages of the journal chain (it grows when a change needs more)
//   others  B-tree leaves (comparable key + record number) and inner pages, trunk pages
//           of the free-page list and of the free-slot list
// Keys are stored in a comparable form: integers with the sign bit flipped and the most
// significant byte first, floating values in their ordered bit form, descending parts
// complemented; memcmp then orders entries, and the record number appended to each entry makes
// every entry unique, duplicates included.
//
// Crash safety. A modifying call is one change: it takes the change lock, saves the counters,
// marks the change under way, and before any page or data slot that existed when the change
// began is first modified its before-image is appended to the journal (index pages of the chain
// at the end of P.idx). The journal length advances only after an image is complete; a page
// image is vouched for by the page's own checksum, a slot image by a hash. The change is
// committed by writing the new counters and clearing the journal state once all pages carry
// fresh checksums. A process killed at any point leaves either a committed change or an active
// journal; whoever next takes the change lock (an opener, a reader meeting the odd sequence
// number, a writer) puts the images and the counters back, marks slots appended by the lost
// change as deleted, and carries on. A call returns only after its change is committed, so no
// acknowledged write is lost. A failed call (no space, a damaged page) is undone the same way
// within the process. Files grow with posix_fallocate before pages are touched through the
// mapping, so a full disk is reported, not met as a fault.
//
// The change lock is a robust, process-shared mutex in the control page: taking it costs no
// system call, and when its holder is killed the next taker learns so (EOWNERDEAD) and repairs.
// A lock found held in a file no one else has open for writing (after a reboot, in a byte copy)
// is made new by the first opener that may write.
//
// Readers. A read runs without any lock: it notes the sequence number, reads, and checks that
// the number did not change (and was even); otherwise it reads again, and after repeated
// interference it takes the change lock. Every page is checked against its checksum the first
// time a descriptor meets it in a given serial, and all page references are bounds-checked, so
// a damaged file gives 505 and never a fault. The files are mapped at the first read or write,
// not at open. Positions are kept by value (comparable key and record number; the key alone in
// a unique index) and a scan continues from the leaf it was on while that leaf is unchanged.
//
// Other locks are open-file-description locks (fcntl F_OFD_*) in a lock space far beyond the
// pages of P.idx: they conflict between descriptors of one process as between processes, vanish
// with a killed holder, and survive other opens and closes of the file in the process. A lock
// that must name its holder is taken with the length pid + 2, and the length reported by
// F_OFD_GETLK gives the holder's process id back.
//   LK_OPEN     shared by every open, exclusive for ISEXCLLOCK and isholdout (513 on conflict)
//   LK_INIT     exclusive while an opener that may write joins and settles the change lock;
//               shared while one that finds the change lock free takes its open locks
//   LK_WOPEN    shared by every open that may write (tells whether the change lock is in use)
//   LK_FILE     islock, held per process through a descriptor of its own
//   LK_PROC+pid one byte per process that has the file open (isaddindex, isdelindex: 513)
//   LK_REC+n*2^23 the record lock of record n
// A forked child closes its inherited descriptors at once (so it never holds or frees its
// parent's locks and takes no part in its transaction) and reopens them when it uses them.
//
// Transactions: see txn.cpp. Failures are thrown inside the library as int codes and become
// iserrno here; a Fatal failure also calls the isfatal handler, after the library is consistent.
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "platform/isam/isam_int.h"

extern "C" {
int iserrno = 0;
long isrecnum = 0;
int ispid = 0;
}

namespace ovrin::isam {

void BuildFiles(const std::string& path, uint32_t reclen, const Key& primary);
std::string DataPath(const std::string& path);
std::string IndexPath(const std::string& path);
int LogOpen(const char* path);
int LogClose();
int TxBegin();
int TxCommit();
int TxRollback();

namespace {

// Descriptors still open when the program ends stay allocated: the tables are never destroyed,
// so that nothing is freed under a descriptor another exit handler may still close.
std::vector<Table*>& g_tab = *new std::vector<Table*>;
void (*g_fatal)(void) = nullptr;

struct FileLockEntry {
    dev_t dev;
    ino_t ino;
    int fd;
    int count;
    uint32_t* flocked;  // the control page's count of whole-file locks, mapped through fd
};

// Maps the control page of the index file open on fd, writable, for its whole-file lock count.
uint32_t* FlockedCount(int fd) {
    size_t len = size_t(PG_CONTROL + 1) * PAGE;
    void* m = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) throw int(errno);
    auto* c = reinterpret_cast<Control*>(static_cast<uint8_t*>(m) + PG_CONTROL * PAGE + PHEAD);
    return &c->flocked;
}

void UnmapFlockedCount(uint32_t* count) {
    auto* page = reinterpret_cast<uint8_t*>(count) - offsetof(Control, flocked) - PHEAD - PG_CONTROL * PAGE;
    ::munmap(page, size_t(PG_CONTROL + 1) * PAGE);
}
std::vector<FileLockEntry>& g_flocks = *new std::vector<FileLockEntry>;

// The files isholdout keeps every opener out of: the exclusive open lock, through a descriptor
// of their own, until iserase or isletgo.
struct Hold {
    dev_t dev;
    ino_t ino;
    int fd;
};
std::vector<Hold>& g_holds = *new std::vector<Hold>;

template <class F>
int Api(F&& f) {
    iserrno = 0;
    int rc = -1;
    bool fatal = false;
    try {
        rc = f();
    } catch (int e) {
        iserrno = e;
    } catch (const Fatal& e) {
        iserrno = e.code;
        fatal = true;
    } catch (const std::bad_alloc&) {
        iserrno = ENOMEM;
        fatal = true;
    } catch (const Remap&) {
        iserrno = EBADFILE;
    }
    if (fatal && g_fatal) g_fatal();
    return rc;
}

void CheckName(const char* path) {
    if (!path || !*path) throw int(EBADARG);
    size_t len = std::strlen(path);
    if (len + 5 > PATH_MAX) throw int(EFNAME);
    const char* slash = std::strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    if (!*name) throw int(EBADARG);
    if (std::strlen(name) + 4 > NAME_MAX) throw int(EFNAME);
}

// Closed tables kept for the next openings, with the room of their names and buffers: a program
// that runs statements opens and closes the same few tables again and again.
constexpr size_t kSpares = 8;
Table* g_spare[kSpares];
size_t g_spares = 0;

std::unique_ptr<Table> NewTable() {
    if (g_spares == 0) return std::make_unique<Table>();
    return std::unique_ptr<Table>(g_spare[--g_spares]);
}

// Closes the table's files and keeps it as a spare, or frees it.
void Retire(Table* t) {
    if (g_spares < kSpares && t->Renew()) g_spare[g_spares++] = t;
    else delete t;
}

int Install(Table* t) {
    for (size_t i = 0; i < g_tab.size(); ++i)
        if (!g_tab[i]) {
            g_tab[i] = t;
            return int(i);
        }
    g_tab.push_back(t);
    return int(g_tab.size() - 1);
}

Table* Raw(int fd) {
    if (fd < 0 || size_t(fd) >= g_tab.size() || !g_tab[size_t(fd)] || g_tab[size_t(fd)]->closePending)
        throw int(ENOTOPEN);
    return g_tab[size_t(fd)];
}

// Out of line: every call of the library finds its descriptor, and almost none reopens it.
[[gnu::noinline]] void Reopen(Table* t) {
    Position keep = t->pos;
    std::string base = t->base;
    uint32_t const reclen = t->dict.reclen;
    t->CloseFiles();
    try {
        t->OpenFiles(base, t->mode);
        // The caller's records are as long as they were.
        if (reclen != 0 && t->dict.reclen != reclen) throw int(EBADFILE);
    } catch (...) {
        t->CloseFiles();
        throw;
    }
    t->stale = false;
    t->pos = keep;
    t->pos.leaf = 0;
}

// The descriptor, reopened first when it was inherited through fork.
Table* Get(int fd) {
    Table* t = Raw(fd);
    if (t->stale) Reopen(t);
    return t;
}

void CloseTable(size_t i) {
    Table* t = g_tab[i];
    if (!t->stale && t->flocks > 0) FileLockCount(*t, -t->flocks);
    ForgetTable(t);
    g_tab[i] = nullptr;
    Retire(t);
}

// In a forked child: let go of everything inherited without touching the parent's locks.
void AfterFork() {
    g_pid = ::getpid();
    for (size_t i = 0; i < g_tab.size(); ++i) {
        Table* t = g_tab[i];
        if (!t) continue;
        if (t->ifd >= 0) ::close(t->ifd);
        if (t->dfd >= 0) ::close(t->dfd);
        if (t->mfd >= 0) ::close(t->mfd);
        t->ifd = t->dfd = t->mfd = -1;
        t->stale = true;
        t->locks.clear();
        t->txlocks.clear();
        t->txFreed.clear();
        t->flocks = 0;
        if (t->closePending) {
            g_tab[i] = nullptr;
            delete t;
        }
    }
    // The parent keeps its whole-file locks, and the count of them.
    for (FileLockEntry& e : g_flocks) {
        ::close(e.fd);
        UnmapFlockedCount(e.flocked);
    }
    g_flocks.clear();
    TxnAfterFork();
}

struct ForkHook {
    ForkHook() { ::pthread_atfork(nullptr, nullptr, AfterFork); }
} forkHook;

}  // namespace

void FileLockCount(Table& t, int delta) {
    auto it = g_flocks.begin();
    while (it != g_flocks.end() && !(it->dev == t.dev && it->ino == t.ino)) ++it;
    if (delta > 0) {
        if (it == g_flocks.end()) {
            char self[64];
            std::snprintf(self, sizeof self, "/proc/self/fd/%d", t.ifd);
            int fd = ::open(self, O_RDWR | O_CLOEXEC);
            if (fd < 0) throw int(errno);
            uint32_t* flocked = nullptr;
            try {
                flocked = FlockedCount(fd);
            } catch (int) {
                ::close(fd);
                throw;
            }
            __atomic_fetch_add(flocked, 1, __ATOMIC_SEQ_CST);
            pid_t h = 0;
            int failed = 0;
            try {
                if (!TryLock(fd, F_WRLCK, LK_FILE, g_pid + 2)) {
                    failed = EFLOCKED;
                    h = Holder(fd, F_WRLCK, LK_FILE, 1);
                }
            } catch (int e) {
                failed = e;
            }
            if (failed) {
                ::close(fd);
                __atomic_fetch_sub(flocked, 1, __ATOMIC_SEQ_CST);
                UnmapFlockedCount(flocked);
                if (failed == EFLOCKED) ispid = h > 0 ? h : 0;
                throw int(failed);
            }
            g_flocks.push_back({t.dev, t.ino, fd, 0, flocked});
            it = g_flocks.end() - 1;
        }
        it->count += delta;
        t.flocks += delta;
        return;
    }
    if (it == g_flocks.end()) return;
    it->count += delta;
    t.flocks += delta;
    if (it->count <= 0) {
        ::close(it->fd);
        __atomic_fetch_sub(it->flocked, 1, __ATOMIC_SEQ_CST);
        UnmapFlockedCount(it->flocked);
        g_flocks.erase(it);
    }
}

// The files of a new table, checked as isbuild checks them; mode is isbuild's.
void Build(const char* path, int reclen, struct keydesc* key, int mode) {
    CheckName(path);
    if (!key || (mode & 3) == 3) throw int(EBADARG);
    if (reclen <= 0) throw int(EBADARG);
    if (uint32_t(reclen) > MAXRECLEN) throw int(ERECLEN);
    Key k = CheckKey(*key, uint32_t(reclen), true);
    BuildFiles(path, uint32_t(reclen), k);
}

void ClosePending() {
    for (size_t i = 0; i < g_tab.size(); ++i)
        if (g_tab[i] && g_tab[i]->closePending) CloseTable(i);
}

}  // namespace ovrin::isam

using namespace ovrin::isam;

extern "C" {

int isbuild(const char* path, int reclen, struct keydesc* key, int mode) {
    return Api([&] {
        Build(path, reclen, key, mode);
        auto t = std::make_unique<Table>();
        t->OpenFiles(path, mode);
        return Install(t.release());
    });
}

int isbuildclosed(const char* path, int reclen, struct keydesc* key) {
    return Api([&] {
        Build(path, reclen, key, ISINOUT);
        return 0;
    });
}

int isopen(const char* path, int mode) {
    return Api([&] {
        CheckName(path);
        auto t = NewTable();
        static std::string name;  // keeps its room from opening to opening
        name.assign(path);
        t->OpenFiles(name, mode);
        return Install(t.release());
    });
}

int isclose(int fd) {
    return Api([&] {
        Table* t = Raw(fd);
        if (!t->stale && InTransaction(*t)) {
            t->closePending = true;  // done when the transaction ends
            return 0;
        }
        CloseTable(size_t(fd));
        return 0;
    });
}

int iscleanup(void) {
    return Api([&] {
        for (size_t i = 0; i < g_tab.size(); ++i)
            if (g_tab[i]) CloseTable(i);
        while (g_spares > 0) delete g_spare[--g_spares];
        DropMappings();
        return 0;
    });
}

int isholdout(const char* path) {
    return Api([&] {
        CheckName(path);
        std::string ipath = IndexPath(path);
        int fd = ::open(ipath.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) throw int(errno);
        struct stat st {};
        bool known = ::fstat(fd, &st) == 0;
        if (!known || !S_ISREG(st.st_mode)) {
            int code = known ? int(EBADARG) : errno;
            ::close(fd);
            throw code;
        }
        for (Hold const& h : g_holds)
            if (h.dev == st.st_dev && h.ino == st.st_ino) {
                ::close(fd);
                return 0;
            }
        try {
            if (!TryLock(fd, F_WRLCK, LK_OPEN, 1)) throw int(EFLOCKED);
            g_holds.push_back(Hold{st.st_dev, st.st_ino, fd});
        } catch (...) {
            ::close(fd);
            throw;
        }
        return 0;
    });
}

int isletgo(const char* path) {
    return Api([&] {
        struct stat st {};
        if (path) {
            CheckName(path);
            if (::stat(IndexPath(path).c_str(), &st) != 0) throw int(errno);
        }
        for (size_t i = g_holds.size(); i-- > 0;) {
            if (path && (g_holds[i].dev != st.st_dev || g_holds[i].ino != st.st_ino)) continue;
            ::close(g_holds[i].fd);
            g_holds.erase(g_holds.begin() + ptrdiff_t(i));
        }
        return 0;
    });
}

int iserase(const char* path) {
    return Api([&] {
        CheckName(path);
        std::string dpath = DataPath(path), ipath = IndexPath(path);
        // A kept mapping would hold the erased file's space.
        DropMappings();
        // Refuse while anyone has the file open: their writes would go to a file without a name.
        int fd = OpenFile(ipath, O_RDWR);
        // The file this process keeps every opener out of is erased under that very lock, which
        // goes with the file's last name.
        struct stat st {};
        size_t held = g_holds.size();
        if (fd >= 0 && ::fstat(fd, &st) == 0)
            for (size_t i = 0; i < g_holds.size() && held == g_holds.size(); ++i)
                if (g_holds[i].dev == st.st_dev && g_holds[i].ino == st.st_ino) held = i;
        if (held < g_holds.size()) {
            ::close(fd);
            fd = g_holds[held].fd;
            g_holds.erase(g_holds.begin() + ptrdiff_t(held));
        } else if (fd >= 0 && !TryLock(fd, F_WRLCK, LK_OPEN, 1)) {
            ::close(fd);
            throw int(EFLOCKED);
        }
        int e1 = ::unlink(dpath.c_str()) == 0 ? 0 : errno;
        int e2 = ::unlink(ipath.c_str()) == 0 ? 0 : errno;
        // An opener that opened the file before its last name went, and takes its open lock only
        // once this one is let go, finds it marked erased, and fails as on a missing file.
        struct stat gone {};
        if (fd >= 0 && e2 == 0 && ::fstat(fd, &gone) == 0 && gone.st_nlink == 0) {
            uint16_t const tag = TAG_ERASED;
            if (::pwrite(fd, &tag, sizeof tag, off_t(PG_CONTROL) * PAGE) != ssize_t(sizeof tag)) {
                // Nothing to do: an opener then meets a file its eraser no longer names.
            }
        }
        if (fd >= 0) ::close(fd);
        if (e1 == ENOENT && e2 == ENOENT) throw int(ENOENT);
        if (e1 && e1 != ENOENT) throw int(e1);
        if (e2 && e2 != ENOENT) throw int(e2);
        return 0;
    });
}

int isinuse(const char* path) {
    return Api([&] {
        CheckName(path);
        std::string ipath = IndexPath(path);
        int fd = ::open(ipath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) return 0;
            throw int(errno);
        }
        // The lock iserase would take: every opener holds its share of it.
        pid_t holder = 0;
        try {
            holder = Holder(fd, F_WRLCK, LK_OPEN, 1);
        } catch (int) {
            ::close(fd);
            throw;
        }
        ::close(fd);
        return holder != 0 ? 1 : 0;
    });
}

int isrename(const char* oldpath, const char* newpath) {
    return Api([&] {
        CheckName(oldpath);
        CheckName(newpath);
        auto move = [](const std::string& from, const std::string& to) {
            // Never replace an existing file.
            if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
            if (errno != EINVAL && errno != ENOSYS) return errno;
            if (::access(to.c_str(), F_OK) == 0) return int(EEXIST);
            return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
        };
        std::string od = DataPath(oldpath), nd = DataPath(newpath);
        std::string oi = IndexPath(oldpath), ni = IndexPath(newpath);
        if (int e = move(od, nd)) throw int(e);
        if (int e = move(oi, ni)) {
            move(nd, od);
            throw int(e);
        }
        return 0;
    });
}

int isindexinfo(int fd, void* buffer, int number) {
    return Api([&] {
        Get(fd)->IndexInfo(buffer, number);
        return 0;
    });
}

int isaddindex(int fd, struct keydesc* key) {
    return Api([&] {
        if (!key) throw int(EBADARG);
        Get(fd)->AddIndex(*key);
        return 0;
    });
}

int isdelindex(int fd, struct keydesc* key) {
    return Api([&] {
        if (!key) throw int(EBADARG);
        Get(fd)->DelIndex(*key);
        return 0;
    });
}

int isstart(int fd, struct keydesc* key, int length, char* record, int mode) {
    return Api([&] {
        Table* t = Get(fd);
        if (!record && key && key->k_nparts > 0) throw int(EBADARG);
        t->Start(key, length, record, mode);
        return 0;
    });
}

int isread(int fd, char* record, int mode) {
    // The end of a scan is met by every scan: it is reported without unwinding.
    int missed = 0;
    int rc = Api([&] {
        if (!record) throw int(EBADARG);
        missed = Get(fd)->ReadRecord(record, mode);
        return missed ? -1 : 0;
    });
    if (missed) iserrno = missed;
    return rc;
}

int isreadrun(int fd, char* records, int reclen, int max, int mode) {
    return Api([&] {
        if (!records || (mode != ISNEXT && mode != ISPREV)) throw int(EBADARG);
        Table* t = Get(fd);
        // A buffer cut for another record length takes the plain reads, which say what is wrong.
        if (reclen != int(t->dict.reclen)) return 0;
        return t->ReadRun(reinterpret_cast<uint8_t*>(records), max, mode == ISNEXT ? 1 : -1);
    });
}

int isrunback(int fd, int back) {
    return Api([&] {
        if (!Get(fd)->RunBack(back)) throw int(EBADARG);
        return 0;
    });
}

namespace {

int Write(int fd, char* record, bool lock) {
    bool duplicate = false;
    int rc = Api([&] {
        if (!record) throw int(EBADARG);
        uint32_t n = Get(fd)->WriteRecord(record, lock);
        if (n == 0) return duplicate = true, -1;
        isrecnum = long(n);
        return 0;
    });
    if (duplicate) iserrno = EDUPL;
    return rc;
}

}  // namespace

int iswrite(int fd, char* record) { return Write(fd, record, false); }

int iswrlock(int fd, char* record) { return Write(fd, record, true); }

int isrewrite(int fd, char* record) {
    return Api([&] {
        if (!record) throw int(EBADARG);
        Get(fd)->Rewrite(record);
        return 0;
    });
}

int isrewcurr(int fd, char* record) {
    return Api([&] {
        if (!record) throw int(EBADARG);
        Get(fd)->RewriteCurrent(record);
        return 0;
    });
}

int isdelete(int fd, char* record) {
    return Api([&] {
        if (!record) throw int(EBADARG);
        Get(fd)->DeleteByKey(record);
        return 0;
    });
}

int isdelcurr(int fd) {
    return Api([&] {
        Get(fd)->DeleteCurrent();
        return 0;
    });
}

int isdelrec(int fd, long recnum) {
    return Api([&] {
        Table* t = Get(fd);
        if (recnum <= 0 || recnum > long(UINT32_MAX)) throw int(ENOREC);
        t->DeleteRecord(uint32_t(recnum));
        return 0;
    });
}

int isclear(int fd) {
    return Api([&] {
        Get(fd)->Clear();
        return 0;
    });
}

int islock(int fd) {
    return Api([&] {
        FileLockCount(*Get(fd), 1);
        return 0;
    });
}

int isunlock(int fd) {
    return Api([&] {
        Table* t = Get(fd);
        if (t->flocks > 0) FileLockCount(*t, -1);
        return 0;
    });
}

int isrelease(int fd) {
    return Api([&] {
        Get(fd)->ReleaseAll(true);
        return 0;
    });
}

int isrelcurr(int fd) {
    return Api([&] {
        Get(fd)->ReleaseCurrent();
        return 0;
    });
}

int islogopen(const char* path) {
    return Api([&] { return LogOpen(path); });
}

int islogclose(void) {
    return Api([&] { return LogClose(); });
}

int isbegin(void) {
    return Api([&] { return TxBegin(); });
}

int iscommit(void) {
    return Api([&] { return TxCommit(); });
}

int isrollback(void) {
    return Api([&] { return TxRollback(); });
}

int isfatal(void (*handler)(void)) {
    iserrno = 0;
    g_fatal = handler;
    return 0;
}

}  // extern "C"
