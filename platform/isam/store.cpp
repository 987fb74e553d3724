// Files, mappings, the dictionary, the change journal and page and slot allocation.
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/isam/isam_int.h"

namespace ovrin::isam {

namespace {

constexpr uint64_t P1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t P2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t P3 = 0x165667B19E3779F9ull;
constexpr uint32_t JPAYLOAD = PAGE - PHEAD;
constexpr size_t MINRESERVE = size_t(256) << 20;
constexpr uint32_t HEADROOM = 16384;  // pages a change may add without moving the mapping
constexpr uint32_t SLOTCOPY = 8192;   // longest slot written from a copy in one buffer

inline uint64_t Rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
inline uint64_t Word(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

PageHead* Head(uint8_t* pg) { return reinterpret_cast<PageHead*>(pg); }
const PageHead* Head(const uint8_t* pg) { return reinterpret_cast<const PageHead*>(pg); }

uint64_t LoadRelaxed(const uint64_t* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
void StoreRelease(uint64_t* p, uint64_t v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }
void StoreRelease32(uint32_t* p, uint32_t v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }

[[noreturn]] void Damaged() { throw int(EBADFILE); }

int SpaceError(int e) { return e == ENOSPC || e == EDQUOT ? ENOSPACE : e; }

off_t FileSize(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) throw int(errno);
    return st.st_size;
}

void PwriteAll(int fd, const void* buf, size_t len, off_t off) {
    const char* p = static_cast<const char*>(buf);
    while (len > 0) {
        ssize_t n = ::pwrite(fd, p, len, off);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw int(SpaceError(errno));
        }
        if (n == 0) throw int(ENOSPACE);
        p += n;
        len -= size_t(n);
        off += n;
    }
}

// Whether the files take their other names; asked once for both of a table's files.
bool OtherNames() {
    const char* v = std::getenv("b_bkisam");
    return v && std::strtol(v, nullptr, 10) != 0;
}
const char* DataExt(bool other) { return other ? ".bkd" : ".dat"; }
const char* IndexExt(bool other) { return other ? ".bki" : ".idx"; }
std::string DataExt() { return DataExt(OtherNames()); }
std::string IndexExt() { return IndexExt(OtherNames()); }

// Writes the key table of a dictionary after the file head of a page; returns its size.
uint32_t PutKeys(uint8_t* pg, const std::vector<Key>& keys) {
    uint32_t off = KEYTABLE;
    for (const Key& k : keys) {
        KeyHeadRec h{k.flags, k.nparts, k.klen, k.id, k.root, 0};
        std::memcpy(pg + off, &h, sizeof h);
        off += sizeof h;
        for (int i = 0; i < k.nparts; ++i) {
            KeyPartRec r{k.parts[i].start, k.parts[i].len, k.parts[i].type};
            std::memcpy(pg + off, &r, sizeof r);
            off += sizeof r;
        }
    }
    return off - KEYTABLE;
}

}  // namespace

uint64_t Hash(const void* data, size_t len, uint64_t seed) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint64_t a = seed + P1 + P2, b = seed + P2, c = seed, d = seed - P1;
    size_t i = 0;
    // Each word loaded on its own: a 32-byte copy went through the stack on every round, and
    // every page written is summed with this loop.
    for (; i + 32 <= len; i += 32) {
        a = Rotl(a + Word(p + i) * P2, 31) * P1;
        b = Rotl(b + Word(p + i + 8) * P2, 31) * P1;
        c = Rotl(c + Word(p + i + 16) * P2, 31) * P1;
        d = Rotl(d + Word(p + i + 24) * P2, 31) * P1;
    }
    uint64_t h = Rotl(a, 1) + Rotl(b, 7) + Rotl(c, 12) + Rotl(d, 18) + len;
    for (; i + 8 <= len; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        h ^= Rotl(w * P2, 31) * P1;
        h = Rotl(h, 27) * P1 + P3;
    }
    for (; i < len; ++i) {
        h ^= p[i] * P3;
        h = Rotl(h, 11) * P1;
    }
    h ^= h >> 33;
    h *= P2;
    h ^= h >> 29;
    h *= P3;
    h ^= h >> 32;
    return h;
}

uint32_t PageSum(const uint8_t* page, uint32_t pageno) {
    uint32_t first;
    std::memcpy(&first, page, 4);
    uint64_t h = Hash(page + 8, PAGE - 8, (uint64_t(pageno) << 32) | first);
    return uint32_t(h ^ (h >> 32));
}

bool PageSet::Has(uint32_t p) const {
    if (!big_.empty()) return big_.count(p) != 0;
    for (uint32_t q : small_)
        if (q == p) return true;
    return false;
}

void PageSet::Add(uint32_t p) {
    if (!big_.empty()) {
        big_.insert(p);
        return;
    }
    small_.push_back(p);
    if (small_.size() > 48) {
        big_.insert(small_.begin(), small_.end());
        small_.clear();
    }
}

void PageSet::Clear() {
    small_.clear();
    // Clearing a set zeroes all its buckets, as many as it once needed, even when it holds
    // nothing: a change after a large one would pay for the large one's room every time.
    if (!big_.empty()) big_.clear();
}

Table::~Table() { CloseFiles(); }

bool Table::Renew() {
    CloseFiles();
    constexpr size_t kKept = 64 * 1024;
    size_t room = base.capacity() + dpath.capacity() + ipath.capacity() + verified.capacity() * sizeof(uint64_t) +
                  dict.keys.capacity() * sizeof(Key) + pos.entry.capacity() + txFreed.capacity() * sizeof(uint32_t) +
                  scratch.capacity() + keybuf.capacity() + entries.capacity() + oldrec.capacity() +
                  wanted.capacity() + run.capacity() + (locks.bucket_count() + txlocks.bucket_count()) * sizeof(void*);
    if (room > kKept) return false;
    // Copying a table never opened gives every member its first value; strings and vectors
    // that are assigned empty keep their room.
    static const Table& blank = *new Table;
    *this = blank;
    return true;
}

void Table::CloseFiles() {
    // The close gives up this descriptor's record locks: they leave the count while the control
    // page is still mapped.
    if (ifd >= 0) {
        ::close(ifd);
        ifd = -1;
        ForgetRecordLocks();
    }
    if (imap) {
        ParkedChecks checks {&verified, openedMtime, openedCtime, openedSettled};
        ParkMapping(dev, ino, true, ifdWritable, imap, ires, imapped, &checks);
    }
    if (dmap) {
        if (dfd >= 0 && DataKnown()) ParkMapping(ddev, dino, false, false, dmap, dmapped, dmapped);
        else ::munmap(dmap, dmapped);
    }
    imap = dmap = nullptr;
    ires = imapped = dmapped = 0;
    if (ifd >= 0) ::close(ifd);
    if (dfd >= 0) ::close(dfd);
    if (mfd >= 0) ::close(mfd);
    ifd = dfd = mfd = -1;
    dseen = -1;
    dictSerial = ~uint64_t(0);
    verified.clear();
}

uint64_t Table::Seq() const { return LoadRelaxed(&Ctl()->seq); }

// A mapping keeps the open file it was made through alive, and with it the locks taken through
// that file: the index is mapped through a descriptor of its own that takes none, so that the
// mapping can outlive the table (ParkMapping).
int Table::MapFd() {
    if (mfd >= 0) return mfd;
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", ifd);
    mfd = ::open(self, (ifdWritable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (mfd < 0) throw int(errno);
    return mfd;
}

// Reserves address space for the index file so that its pages keep their addresses while a
// change grows the file; the reservation moves only between calls.
void Table::MapIndex(size_t bytes, bool mayMove) {
    if (!imap && ifd >= 0) {
        ParkedChecks checks {&verified, openedMtime, openedCtime, openedSettled};
        TakeMapping(dev, ino, true, ifdWritable, &imap, &ires, &imapped, &checks);
    }
    bytes = (bytes + PAGE - 1) / PAGE * PAGE;
    if (bytes <= imapped) return;
    int prot = PROT_READ | (ifdWritable ? PROT_WRITE : 0);
    if (bytes > ires) {
        if (!mayMove) throw Fatal{ENOMEM};
        size_t want = std::max(MINRESERVE, bytes * 4);
        void* r = ::mmap(nullptr, want, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (r == MAP_FAILED) throw int(ENOMEM);
        void* m = ::mmap(r, bytes, prot, MAP_SHARED | MAP_FIXED, MapFd(), 0);
        if (m == MAP_FAILED) {
            int e = errno;
            ::munmap(r, want);
            throw int(e);
        }
        if (imap) ::munmap(imap, ires);
        imap = static_cast<uint8_t*>(r);
        ires = want;
        imapped = bytes;
        return;
    }
    void* m = ::mmap(imap + imapped, bytes - imapped, prot, MAP_SHARED | MAP_FIXED, MapFd(), off_t(imapped));
    if (m == MAP_FAILED) throw int(errno);
    imapped = bytes;
}

off_t Table::DataSize() {
    struct stat st;
    if (::fstat(dfd, &st) != 0) throw int(errno);
    ddev = st.st_dev;
    dino = st.st_ino;
    dseen = st.st_size;
    return st.st_size;
}

// Which file dfd is, asked once per opening (the size check of the opening has mostly asked).
bool Table::DataKnown() {
    if (dseen < 0) {
        try {
            DataSize();
        } catch (int) {
            return false;
        }
    }
    return true;
}

void Table::MapData(size_t bytes) {
    if (!dmap && dfd >= 0) {
        if (DataKnown()) TakeMapping(ddev, dino, false, false, &dmap, &dmapped, &dmapped);
    }
    if (bytes <= dmapped) return;
    void* m;
    if (!dmap) m = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, dfd, 0);
    else m = ::mremap(dmap, dmapped, bytes, MREMAP_MAYMOVE);
    if (m == MAP_FAILED) throw int(errno);
    dmap = static_cast<uint8_t*>(m);
    dmapped = bytes;
}

namespace {

// A change lock as made new. One that no one holds, as its last user left it, differs from it
// only in the count the lock keeps for its holder (set on every taking, never cleared): either
// may be used as it is.
struct FreshMutex {
    pthread_mutex_t m;
    FreshMutex() {
        pthread_mutexattr_t a;
        pthread_mutexattr_init(&a);
        pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
        std::memset(&m, 0, sizeof m);
        pthread_mutex_init(&m, &a);
        pthread_mutexattr_destroy(&a);
    }
    bool Idle(const uint8_t* control) const {
        pthread_mutex_t seen;
        std::memcpy(&seen, control + MUTEX_OFF, sizeof seen);
        seen.__data.__count = m.__data.__count;
        return std::memcmp(&seen, &m, sizeof m) == 0;
    }
};

FreshMutex const& Fresh() {
    static FreshMutex const fresh;
    return fresh;
}

// A change holds the lock for a few microseconds. A robust lock never spins in the C library:
// a busy lock puts the taker to sleep and every release then wakes it through the kernel, which
// costs several times the change itself when processes write one file together. So a taker
// first watches the lock for about as long as a few changes take, and sleeps only when it stays
// busy (its holder descheduled, or a long change). The lock word is the holder's thread id; a
// waiting taker reads it without writing, so the line stays with the holder until it is free.
// The watch is bounded by the clock, not by a count of pauses, whose length differs tenfold
// between processors.
int TakeChangeLock(pthread_mutex_t* m) {
    constexpr long kBudgetNs = 100000;
    int r = ::pthread_mutex_trylock(m);
    if (r != EBUSY) return r;
    struct timespec start {};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            __builtin_ia32_pause();
            if (__atomic_load_n(&m->__data.__lock, __ATOMIC_RELAXED) == 0) break;
        }
        if (__atomic_load_n(&m->__data.__lock, __ATOMIC_RELAXED) == 0) {
            r = ::pthread_mutex_trylock(m);
            if (r != EBUSY) return r;
        }
        struct timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) > kBudgetNs) break;
    }
    // Then in the kernel, in slices: a holder stopped or gone astray in the middle of a change
    // must not hold every writer for ever, nor a program asked to end (see WaitStopAsked).
    double begun = double(start.tv_sec) + double(start.tv_nsec) / 1e9;
    double end = begun + WaitLimit();
    for (;;) {
        struct timespec slice {};
        ::clock_gettime(CLOCK_MONOTONIC, &slice);
        double now = double(slice.tv_sec) + double(slice.tv_nsec) / 1e9;
        if (WaitStopAsked(now - begun)) throw int(EINTR);
        if (now >= end) throw int(EFLOCKED);
        slice.tv_nsec += 50000000L;
        if (slice.tv_nsec >= 1000000000L) {
            slice.tv_sec += 1;
            slice.tv_nsec -= 1000000000L;
        }
        r = ::pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &slice);
        if (r != ETIMEDOUT) return r;
    }
}

}  // namespace

void Table::OpenFiles(const std::string& path, int m) {
    base = path;
    openedReclen = 0;
    bool other = OtherNames();
    dpath.assign(path).append(DataExt(other));
    ipath.assign(path).append(IndexExt(other));
    mode = m;
    int access = m & 3;
    if (access == 3) throw int(EBADARG);
    canRead = access != ISOUTPUT;
    canWrite = access != ISINPUT;
    exclusive = (m & ISEXCLLOCK) != 0;
    trans = (m & ISTRANS) && !(m & ISNOLOG);

    // The index descriptor is opened for writing whenever possible: record locks are write locks.
    struct stat st;
    ifd = OpenFile(ipath, O_RDWR, &st);
    ifdWritable = ifd >= 0;
    if (ifd < 0) {
        if (errno != EACCES && errno != EROFS && errno != EPERM) throw int(errno);
        if (canWrite) throw int(errno);
        ifd = OpenFile(ipath, O_RDONLY, &st);
        if (ifd < 0) throw int(errno);
    }
    dev = st.st_dev;
    ino = st.st_ino;
    openedMtime = st.st_mtim;
    openedCtime = st.st_ctim;
    {
        // A write in the clock tick of these times would leave them as they are.
        struct timespec now;
        ::clock_gettime(CLOCK_REALTIME, &now);
        bool mLater = st.st_mtim.tv_sec > st.st_ctim.tv_sec ||
                      (st.st_mtim.tv_sec == st.st_ctim.tv_sec && st.st_mtim.tv_nsec > st.st_ctim.tv_nsec);
        struct timespec const& last = mLater ? st.st_mtim : st.st_ctim;
        int64_t age = (int64_t(now.tv_sec) - int64_t(last.tv_sec)) * 1000000000 + (now.tv_nsec - last.tv_nsec);
        openedSettled = age > (st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0 ? 2000000000LL : 100000000LL);
    }
    // A mapping kept from an earlier opening of this very file (it holds the inode) shows its
    // pages as they are now: the header and control pages are read through it, without reads of
    // their own. A file too short for them is left to the reads, which report it.
    const uint8_t* kept = nullptr;
    if (size_t(st.st_size) >= size_t(PG_FIRSTFREE) * PAGE) {
        ParkedChecks checks {&verified, openedMtime, openedCtime, openedSettled};
        if (TakeMapping(dev, ino, true, ifdWritable, &imap, &ires, &imapped, &checks) && imapped >= 2 * PAGE)
            kept = imap;
    }
    uint8_t magic[2] = {0, 0};
    if (kept) std::memcpy(magic, kept, 2);
    else if (::pread(ifd, magic, 2, 0) != 2) magic[0] = 0;
    if (magic[0] != 0xFE || magic[1] != 0x53) throw int(EBADARG);
    {
        struct stat ds;
        dfd = OpenFile(dpath, canWrite ? O_RDWR : O_RDONLY, &ds);
        if (dfd < 0) throw int(errno);
        ddev = ds.st_dev;
        dino = ds.st_ino;
        dseen = ds.st_size;
    }
    dfdWritable = canWrite;

    if (exclusive && !ifdWritable) throw int(EACCES);
    if (size_t(st.st_size) < size_t(PG_FIRSTFREE) * PAGE) throw int(EBADFILE);
    auto seqNow = [&]() -> uint64_t {
        if (kept) {
            std::atomic_thread_fence(std::memory_order_acquire);
            return LoadRelaxed(reinterpret_cast<const uint64_t*>(kept + PAGE + PHEAD));
        }
        uint64_t seq = 0;
        if (::pread(ifd, &seq, 8, PAGE + PHEAD) != 8) return ~uint64_t(0);
        return seq;
    };
    // The pages are copied one after the other: a header copied while a change rewrote it (a
    // root moved) beside a control page copied once the change had ended shows neither a change
    // under way nor one made since. A copy made again after such a failure comes with the change
    // number read just before it (fenced), and counts only when that is the number it holds.
    std::vector<uint8_t> pages;
    bool fenced = false;
    uint64_t before = 0;
    auto readPages = [&](bool fence) -> const uint8_t* {
        if (kept) return kept;
        fenced = fence;
        if (fence) before = seqNow();
        pages.resize(2 * PAGE);
        if (::pread(ifd, pages.data(), 2 * PAGE, 0) != ssize_t(2 * PAGE)) throw int(EBADFILE);
        return pages.data();
    };
    const uint8_t* pg = nullptr;
    // Joining. An opener that may write takes its open locks together with a shared hold of
    // LK_INIT, which keeps every other joiner out of the span between its look at LK_WOPEN and
    // making the change lock new. A change lock that no one holds needs nothing more. Any other
    // (one held at this moment, or after a reboot, in a copy of the file) goes through the full
    // join, and the quick one gives its LK_WOPEN back first: a full joiner must not count an
    // opener as present that has not settled the change lock.
    bool joined = false;
    if (ifdWritable && !exclusive && (!kept || Fresh().Idle(kept + PAGE)) && TryLock(ifd, F_RDLCK, LK_OPEN, 3)) {
        static_assert(LK_INIT == LK_OPEN + 1 && LK_WOPEN == LK_OPEN + 2);
        try {
            pg = readPages(false);
            joined = Fresh().Idle(pg + PAGE);
            if (joined) TryLock(ifd, F_RDLCK, LK_PROC + g_pid, 1);
        } catch (...) {
            Unlock(ifd, LK_OPEN, 3);
            throw;
        }
        Unlock(ifd, joined ? LK_INIT : LK_OPEN, joined ? 1 : 3);
    }
    if (!joined) {
        // One opener at a time: the first opener able to write finds no one who could hold the
        // change lock, and makes it new (after a reboot, in a copy of the file, it may look held).
        // The pages read while joining also show whether it needs making new.
        if (ifdWritable) WaitLock(ifd, F_WRLCK, LK_INIT, 1);
        try {
            bool alone = ifdWritable && Holder(ifd, F_WRLCK, LK_WOPEN, 1) == 0;
            if (ifdWritable && !exclusive) {
                // LK_OPEN and LK_WOPEN in one call: the range holds LK_INIT, which this
                // descriptor alone holds now and gives up below, and no one ever takes LK_WOPEN
                // to write.
                if (!TryLock(ifd, F_RDLCK, LK_OPEN, 3)) throw int(EFLOCKED);
            } else {
                if (!TryLock(ifd, exclusive ? F_WRLCK : F_RDLCK, LK_OPEN, 1)) throw int(EFLOCKED);
                if (ifdWritable) TryLock(ifd, F_RDLCK, LK_WOPEN, 1);
            }
            TryLock(ifd, F_RDLCK, LK_PROC + g_pid, 1);
            pg = readPages(false);
            // A lock no one holds needs no writing: no one else may write the file now, and the
            // file keeps its time when only read.
            if (alone && !Fresh().Idle(pg + PAGE)) {
                pthread_mutex_t const& fresh = Fresh().m;
                PwriteAll(ifd, &fresh, sizeof fresh, PAGE + MUTEX_OFF);
                if (!kept) std::memcpy(pages.data() + PAGE + MUTEX_OFF, &fresh, sizeof fresh);
            }
        } catch (...) {
            if (ifdWritable) Unlock(ifd, LK_INIT, 1);
            throw;
        }
        if (ifdWritable) Unlock(ifd, LK_INIT, 1);
    }
    // Changes that keep coming between the reads: the pages are read under the change lock, as a
    // reader's steps are, by a descriptor that may take it; one that may not waits for each
    // change to end, for a bounded number of rounds.
    struct Held {
        Table& t;
        bool on = false;
        ~Held() {
            if (on) t.UnlockShared();
        }
    } held{*this};
    for (int tries = 0;; ++tries) {
        if (tries > 0) {
            if (tries >= 3 && !held.on) held.on = LockShared();
            pg = readPages(true);
        }
        Control ctl;
        uint64_t seen = kept ? LoadRelaxed(reinterpret_cast<const uint64_t*>(pg + PAGE + PHEAD)) : 0;
        std::memcpy(&ctl, pg + PAGE + PHEAD, sizeof ctl);
        if (kept) ctl.seq = seen;
        if (Head(pg + PAGE)->tag != TAG_CONTROL || ctl.jstate > 1) {
            // Erased while this opening went on: its eraser marked it before it let go of the
            // open lock that this opening now holds.
            if (Head(pg + PAGE)->tag == TAG_ERASED) throw int(ENOENT);
            throw int(EBADFILE);
        }
        if (ctl.jstate != 0 || (ctl.seq & 1) || (fenced && ctl.seq != before)) {
            // A change under way, or one cut short: wait for it, or repair it.
            if (!held.on && LockShared()) UnlockShared();
            continue;
        }
        try {
            ParseCounters(ctl.cur);
            dictSerial = ~uint64_t(0);
            ParseHeader(pg);
            Validate(st.st_size);
            if (ctl.jhead < PG_JOURNAL0 || ctl.jhead >= dict.npages) throw int(EBADFILE);
        } catch (int) {
            // Only a change made meanwhile excuses what was read; a first copy is made again
            // whatever the change number says. Under the change lock nothing excuses it.
            if (!held.on && (tries == 0 || seqNow() != ctl.seq) && tries < 100) continue;
            throw;
        }
        if (held.on || seqNow() == ctl.seq) break;
    }
    openedSize = st.st_size;
    static const Position none;
    pos = none;  // a copy keeps the room of the entry
    pos.kind = P_BEFORE_FIRST;
    pos.index = 1;
    pos.keyId = dict.keys.empty() ? 0 : dict.keys[0].id;
}

// Checks that both files hold what the dictionary promises.
void Table::Validate(off_t indexSizeSeen) {
    // The index file never shrinks: a size seen before that holds the pages needs no new look.
    uint64_t pages = uint64_t(dict.npages) * PAGE;
    if (pages > uint64_t(indexSizeSeen) && pages > uint64_t(FileSize(ifd))) Damaged();
    // So does the data file.
    uint64_t const slots = uint64_t(dict.nslots) * dict.slot;
    if (dict.nslots > 0 && (dseen < 0 || uint64_t(dseen) < slots) && uint64_t(DataSize()) < slots) Damaged();
}

void Table::EnsureMapped() {
    // A mapping the opening took over may still stop short of the size it saw.
    if (imap && openedSize == 0) return;
    // The file never shrinks: the size the opening saw a moment ago holds the pages the
    // dictionary names, and a page beyond it is found when a read first needs it.
    off_t size = openedSize > 0 ? openedSize : FileSize(ifd);
    openedSize = 0;
    MapIndex(size_t(size) / PAGE * PAGE, true);
}

uint32_t CountersSum(const Counters& c) {
    Counters z = c;
    z.sum = 0;
    return uint32_t(Hash(&z, sizeof z, 0x436F756E74657273ull));
}

void Table::ParseCounters(const Counters& c) {
    if (std::memcmp(&c, &counters, sizeof c) != 0) {
        if (CountersSum(c) != c.sum || c.npages < PG_FIRSTFREE || c.freepages >= c.npages || c.freeslots >= c.npages ||
            c.nrecords > c.nslots)
            Damaged();
        counters = c;
    }
    dict.npages = c.npages;
    dict.nslots = c.nslots;
    dict.nrecords = c.nrecords;
    dict.freepages = c.freepages;
    dict.freeslots = c.freeslots;
}

// The dictionary: the counters always, the header when it changed.
void Table::LoadDict() {
    Counters c;
    std::memcpy(&c, &Ctl()->cur, sizeof c);
    ParseCounters(c);
    const uint8_t* pg = imap;
    if (LoadRelaxed(&Head(pg)->serial) != dictSerial) ParseHeader(pg);
}

void Table::ParseHeader(const uint8_t* pg) {
    const PageHead* h = Head(pg);
    uint64_t serial = LoadRelaxed(&h->serial);
    // A header this descriptor (or, through a kept mapping of the unchanged file, an earlier
    // opening) checked in this very version is known good, as any other page is.
    bool known = serial != 0 && !verified.empty() && verified[0] == serial;
    if (h->tag != TAG_HEADER || (!known && !HeaderSumOk(pg))) Damaged();
    FileHead fh;
    std::memcpy(&fh, pg + PHEAD, sizeof fh);
    if (fh.version != FORMAT_VERSION || fh.pagesize != PAGE || fh.reclen == 0 || fh.reclen > MAXRECLEN ||
        fh.nkeys == 0 || fh.keybytes > PAGE - KEYTABLE || (openedReclen != 0 && fh.reclen != openedReclen))
        Damaged();
    // Read aside, so that a damaged header leaves the dictionary as it was; the two lists then
    // trade places, and both keep their room for the next opening.
    static std::vector<Key> keys;
    keys.clear();
    uint32_t off = KEYTABLE, end = KEYTABLE + fh.keybytes;
    for (uint32_t i = 0; i < fh.nkeys; ++i) {
        KeyHeadRec kh;
        if (off + sizeof kh > end) Damaged();
        std::memcpy(&kh, pg + off, sizeof kh);
        off += sizeof kh;
        if (kh.nparts > NPARTS || off + kh.nparts * sizeof(KeyPartRec) > end) Damaged();
        Key k;
        k.flags = kh.flags;
        k.nparts = kh.nparts;
        k.id = kh.id;
        k.root = kh.root;
        uint32_t klen = 0;
        for (int p = 0; p < kh.nparts; ++p) {
            KeyPartRec r;
            std::memcpy(&r, pg + off, sizeof r);
            off += sizeof r;
            if (!PartShapeOk(r.len, r.type) || uint64_t(r.start) + r.len > fh.reclen) Damaged();
            k.parts[p] = Part{r.start, r.len, r.type};
            klen += r.len;
        }
        if (klen != kh.klen || klen > MAXKEYLEN) Damaged();
        k.klen = uint16_t(klen);
        if (k.nparts > 0 && (k.root < PG_FIRSTFREE || k.root >= dict.npages)) Damaged();
        keys.push_back(k);
    }
    dict.reclen = openedReclen = fh.reclen;
    dict.slot = fh.reclen + 1;
    dict.nextid = fh.nextid;
    dict.keys.swap(keys);
    dictSerial = serial;
    if (verified.empty()) verified.resize(64, 0);
    verified[0] = serial;
}

// A page for reading. Pages are checked against their checksum the first time this
// descriptor meets them in a given version.
const uint8_t* Table::Page(uint32_t p) {
    if (p >= dict.npages) Damaged();
    if (size_t(p + 1) * PAGE > imapped) {
        if (chg) MapIndex(size_t(p + 1) * PAGE, false);
        else throw Remap{};
    }
    const uint8_t* pg = imap + size_t(p) * PAGE;
    if (chg && chg->touched.Has(p)) return pg;
    uint64_t s = LoadRelaxed(&Head(pg)->serial);
    if (p < verified.size() && verified[p] == s && s != 0) return pg;
    if (PageSum(pg, p) != Head(pg)->sum) Damaged();
    if (p >= verified.size()) verified.resize(std::max<size_t>(p + 1, verified.size() * 2), 0);
    verified[p] = s;
    return pg;
}

const uint8_t* Table::Slot(uint32_t n) {
    if (n == 0 || n > dict.nslots) Damaged();
    size_t end = size_t(n) * dict.slot;
    if (end > dmapped) {
        off_t size = DataSize();
        if (size_t(size) < end) Damaged();
        MapData(size_t(size));
    }
    return dmap + end - dict.slot;
}

// Before a read that must not meet a change: the change lock for a descriptor that can take
// it (true), else a wait until no change is under way (false).
bool Table::LockShared() {
    EnsureMapped();
    if (ifdWritable) {
        LockWrite();
        return true;
    }
    // Idle once is enough: a change that starts after this is caught by the reader's sequence
    // check. Only a change that stays under way (one cut short, which needs a descriptor that
    // may write to repair it) is reported.
    for (int i = 0; i < 8000; ++i) {
        if (!((Seq() & 1) || Ctl()->jstate)) return false;
        ::usleep(250);
    }
    throw int(EBADFILE);
}

void Table::UnlockShared() { UnlockWrite(); }

void Table::LockWrite() {
    if (!ifdWritable) throw int(EBADFILE);
    EnsureMapped();
    int r = TakeChangeLock(Mutex());
    if (r == EOWNERDEAD) {
        // Its holder was killed: the journal tells what to undo.
        ::pthread_mutex_consistent(Mutex());
    } else if (r != 0) {
        throw int(EBADFILE);
    }
    try {
        const Control* c = Ctl();
        if (c->jstate != 0 || (LoadRelaxed(&c->seq) & 1)) Recover();
    } catch (...) {
        ::pthread_mutex_unlock(Mutex());
        throw;
    }
}

void Table::UnlockWrite() { ::pthread_mutex_unlock(Mutex()); }

// Puts back the before-images of a change that did not finish (this process's own failed call,
// or a process killed in the middle of one). Caller holds the write lock.
void Table::Recover() {
    MapIndex(size_t(FileSize(ifd)) / PAGE * PAGE, !chg);
    int wfd = dfd;
    if (!dfdWritable) {
        // The data file open, not whatever its name shows now.
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", dfd);
        wfd = ::open(self, O_RDWR | O_CLOEXEC);
        if (wfd < 0) throw int(EBADFILE);
    }
    struct Restore {
        Table& t;
        int fd;
        ~Restore() {
            if (fd != t.dfd) ::close(fd);
        }
    } restore{*this, wfd};

    Control* c = Ctl();
    size_t filePages = imapped / PAGE;
    if (c->jstate == 1) {
        std::vector<uint32_t> pages;
        for (uint32_t p = c->jhead; p != 0 && p < filePages && pages.size() < filePages;) {
            const uint8_t* pg = imap + size_t(p) * PAGE;
            if (Head(pg)->tag != TAG_JOURNAL) break;
            pages.push_back(p);
            p = Head(pg)->link;
        }
        if (c->jlen > uint64_t(pages.size()) * JPAYLOAD) Damaged();
        auto readStream = [&](uint64_t off, void* dst, size_t len) {
            uint8_t* out = static_cast<uint8_t*>(dst);
            while (len > 0) {
                size_t pi = size_t(off / JPAYLOAD), po = size_t(off % JPAYLOAD);
                size_t n = std::min<size_t>(len, JPAYLOAD - po);
                std::memcpy(out, imap + size_t(pages[pi]) * PAGE + PHEAD + po, n);
                out += n;
                off += n;
                len -= n;
            }
        };
        std::vector<uint8_t> img;
        for (uint64_t off = 0; off < c->jlen;) {
            JEntry e;
            if (c->jlen - off < sizeof e) Damaged();
            readStream(off, &e, sizeof e);
            off += sizeof e;
            if (e.len > c->jlen - off) Damaged();
            img.resize(e.len);
            readStream(off, img.data(), e.len);
            off += e.len;
            if (e.kind == J_PAGE) {
                // A before-image is a committed page: its own checksum vouches for it.
                if (e.len != PAGE || e.target >= filePages || PageSum(img.data(), e.target) != Head(img.data())->sum) Damaged();
                std::memcpy(imap + size_t(e.target) * PAGE, img.data(), PAGE);
            } else if (e.kind == J_SLOT) {
                if (e.target == 0 || e.len < 2 || uint32_t(Hash(img.data(), e.len, uint64_t(e.target))) != e.sum) Damaged();
                PwriteAll(wfd, img.data(), e.len, off_t(e.target - 1) * e.len);
            } else {
                Damaged();
            }
        }
        if (CountersSum(c->saved) != c->saved.sum) Damaged();
        c->cur = c->saved;
    }
    dictSerial = ~uint64_t(0);
    counters = Counters{};
    verified.clear();
    LoadDict();
    // Slots written past the end by the cut-short change must not look like records.
    off_t dsize = FileSize(wfd);
    uint8_t zero = SLOT_DELETED;
    for (uint64_t n = uint64_t(dict.nslots) + 1; n * dict.slot <= uint64_t(dsize); ++n) {
        uint8_t cb = 0;
        if (::pread(wfd, &cb, 1, off_t(n * dict.slot - 1)) == 1 && cb != SLOT_DELETED)
            PwriteAll(wfd, &zero, 1, off_t(n * dict.slot - 1));
    }
    StoreRelease32(&c->jstate, 0);
    c->jlen = 0;
    uint64_t s = c->seq;
    StoreRelease(&c->seq, (s & 1) ? s + 1 : s + 2);
}

void Table::EnsureIndexRoom(uint64_t extraPages) {
    size_t need = (size_t(dict.npages) + extraPages + HEADROOM) * PAGE;
    if (need > ires) {
        // Move the reservation now, while no page address is held.
        size_t keep = imapped;
        size_t want = std::max(MINRESERVE, need * 2);
        void* r = ::mmap(nullptr, want, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (r == MAP_FAILED) throw int(ENOMEM);
        int prot = PROT_READ | (ifdWritable ? PROT_WRITE : 0);
        if (keep && ::mmap(r, keep, prot, MAP_SHARED | MAP_FIXED, MapFd(), 0) == MAP_FAILED) {
            int e = errno;
            ::munmap(r, want);
            throw int(e);
        }
        ::munmap(imap, ires);
        imap = static_cast<uint8_t*>(r);
        ires = want;
        imapped = keep;
    }
}

// Makes sure the index file holds the given number of pages, growing it in chunks.
void Table::CheckIndexRoom(uint64_t pages) {
    size_t need = size_t(pages) * PAGE;
    if (need <= imapped) return;
    size_t size = size_t(FileSize(ifd)) / PAGE * PAGE;
    if (size < need) {
        size_t grow = std::max<size_t>(need, size + std::max<size_t>(16 * PAGE, size / 8 / PAGE * PAGE));
        if (grow > ires) grow = std::max(need, ires);
        int e = ::posix_fallocate(ifd, off_t(size), off_t(grow - size));
        if (e != 0) {
            if (grow == need) throw int(SpaceError(e));
            e = ::posix_fallocate(ifd, off_t(size), off_t(need - size));
            if (e != 0) throw int(SpaceError(e));
            grow = need;
        }
        size = grow;
    }
    if (size > ires) throw int(ENOMEM);
    MapIndex(size, false);
}

namespace {

void StreamWrite(Table& t, uint64_t off, const void* src, size_t len) {
    const uint8_t* in = static_cast<const uint8_t*>(src);
    while (len > 0) {
        size_t pi = size_t(off / JPAYLOAD), po = size_t(off % JPAYLOAD);
        size_t n = std::min<size_t>(len, JPAYLOAD - po);
        std::memcpy(t.imap + size_t(t.chg->jpages[pi]) * PAGE + PHEAD + po, in, n);
        in += n;
        off += n;
        len -= n;
    }
}

void AddJournalPage(Table& t) {
    uint32_t p = t.dict.npages;
    t.CheckIndexRoom(uint64_t(p) + 1);
    t.dict.npages = p + 1;
    uint8_t* pg = t.imap + size_t(p) * PAGE;
    std::memset(pg, 0, PHEAD);
    Head(pg)->tag = TAG_JOURNAL;
    Head(pg)->serial = t.chg->serial;
    Head(t.imap + size_t(t.chg->jpages.back()) * PAGE)->link = p;
    t.chg->jpages.push_back(p);
    t.chg->touched.Add(p);
}

// Appends a before-image to the journal; the journal length moves only once it is complete.
void Journal(Table& t, uint32_t kind, uint32_t target, const uint8_t* data, uint32_t len) {
    Change& c = *t.chg;
    JEntry e{kind, target, len, kind == J_SLOT ? uint32_t(Hash(data, len, uint64_t(target))) : 0};
    uint64_t need = c.jlen + sizeof e + len;
    while (uint64_t(c.jpages.size()) * JPAYLOAD < need) AddJournalPage(t);
    StreamWrite(t, c.jlen, &e, sizeof e);
    StreamWrite(t, c.jlen + sizeof e, data, len);
    c.jlen = need;
    StoreRelease(&t.Ctl()->jlen, need);
}

}  // namespace

uint8_t* Table::W(uint32_t p) {
    uint8_t* pg = imap + size_t(p) * PAGE;
    if (!chg->touched.Has(p)) {
        if (p < chg->npages0) Journal(*this, J_PAGE, p, pg, PAGE);
        chg->touched.Add(p);
        chg->dirty.push_back(p);
        Head(pg)->serial = chg->serial;
    }
    return pg;
}

// Starts a change. Caller holds the write lock; the file is consistent.
void Table::Begin() {
    LoadDict();
    if (size_t(dict.npages) * PAGE > imapped) {
        if (size_t(dict.npages) * PAGE > size_t(FileSize(ifd))) Damaged();
        MapIndex(size_t(dict.npages) * PAGE, true);
    }
    EnsureIndexRoom(0);
    Control* c = Ctl();
    static Change change;
    change.jpages.clear();
    change.touched.Clear();
    change.freed.Clear();
    change.dirty.clear();
    change.slots.clear();
    change.dictChanged = false;
    change.jlen = 0;
    change.npages0 = dict.npages;
    change.nslots0 = dict.nslots;
    // The journal chain: pages beyond the pages in use belong to a change that was undone.
    uint32_t last = 0;
    for (uint32_t p = c->jhead; p != 0;) {
        if (p >= dict.npages || change.jpages.size() > dict.npages) {
            if (!last) Damaged();
            Head(imap + size_t(last) * PAGE)->link = 0;
            break;
        }
        const uint8_t* pg = imap + size_t(p) * PAGE;
        if (Head(pg)->tag != TAG_JOURNAL) Damaged();
        change.jpages.push_back(p);
        last = p;
        p = Head(pg)->link;
    }
    if (change.jpages.size() < 2) Damaged();
    change.serial = c->serial + 1;
    c->serial = change.serial;
    c->saved = c->cur;
    c->jlen = 0;
    StoreRelease(&c->seq, c->seq + 1);
    StoreRelease32(&c->jstate, 1);
    // A release store orders what came before it, not what follows: without this fence the
    // compiler may move the first page writes ahead of the odd change number, and a reader
    // stepping through the mapping would take a half-changed leaf as a still one.
    std::atomic_thread_fence(std::memory_order_release);
    chg = &change;
}

void Table::Commit() {
    // The header page changes only with the key table or a root.
    const uint8_t* hp = imap;
    bool header = chg->dictChanged;
    if (!header) {
        uint32_t off = KEYTABLE;
        for (const Key& k : dict.keys) {
            uint32_t root;
            std::memcpy(&root, hp + off + offsetof(KeyHeadRec, root), 4);
            if (root != k.root) header = true;
            off += sizeof(KeyHeadRec) + k.nparts * sizeof(KeyPartRec);
        }
    }
    if (header) {
        uint8_t* pg = W(PG_HEADER);
        FileHead fh;
        std::memcpy(&fh, pg + PHEAD, sizeof fh);
        fh.nextid = dict.nextid;
        fh.nkeys = uint32_t(dict.keys.size());
        std::memset(pg + KEYTABLE, 0, PAGE - KEYTABLE);
        fh.keybytes = PutKeys(pg, dict.keys);
        std::memcpy(pg + PHEAD, &fh, sizeof fh);
        if (chg->dictChanged) {
            // A copy of the dictionary, for a rebuild when the header page is lost.
            uint8_t* cp = W(PG_DICT);
            std::memcpy(cp + PHEAD, pg + PHEAD, PAGE - PHEAD);
            Head(cp)->tag = TAG_DICT;
        }
    }
    for (uint32_t p : chg->dirty) {
        uint8_t* d = imap + size_t(p) * PAGE;
        Head(d)->serial = chg->serial;
        Head(d)->sum = PageSum(d, p);
        if (p >= verified.size()) verified.resize(std::max<size_t>(p + 1, verified.size() * 2), 0);
        verified[p] = chg->serial;
    }
    if (header) dictSerial = chg->serial;
    Control* c = Ctl();
    Counters n{dict.npages, dict.nslots, dict.nrecords, dict.freepages, dict.freeslots, 0, 0};
    n.sum = CountersSum(n);
    c->cur = n;
    counters = n;
    StoreRelease32(&c->jstate, 0);
    StoreRelease(&c->seq, c->seq + 1);
    chg = nullptr;
}

void Table::Abort() {
    if (!chg) return;
    // A call refused before it wrote anything (a duplicate key, a locked record) has nothing to
    // put back: the change just ends, and the pages this descriptor checked stay checked.
    const Counters& was = Ctl()->saved;
    if (chg->touched.Size() == 0 && chg->freed.Size() == 0 && chg->dirty.empty() && chg->slots.empty() &&
        chg->jlen == 0 && !chg->dictChanged && dict.npages == was.npages && dict.nslots == was.nslots &&
        dict.nrecords == was.nrecords && dict.freepages == was.freepages && dict.freeslots == was.freeslots) {
        Control* c = Ctl();
        StoreRelease32(&c->jstate, 0);
        StoreRelease(&c->seq, c->seq + 1);
        chg = nullptr;
        return;
    }
    try {
        Recover();
    } catch (...) {
        // The journal stays active: the next change or opener repairs the file.
    }
    chg = nullptr;
    dictSerial = ~uint64_t(0);
    verified.clear();
}

uint32_t Table::AllocPage(uint16_t tag, uint16_t owner, uint8_t level) {
    uint32_t p;
    if (dict.freepages) {
        uint32_t t = dict.freepages;
        const uint8_t* tp = Page(t);
        if (Head(tp)->tag != TAG_FREEPAGES || Head(tp)->count > JPAYLOAD / 4) Damaged();
        uint16_t cnt = Head(tp)->count;
        if (cnt > 0) {
            uint8_t* w = W(t);
            std::memcpy(&p, w + PHEAD + (cnt - 1) * 4, 4);
            Head(w)->count = cnt - 1;
            if (p < PG_FIRSTFREE || p >= dict.npages) Damaged();
            if (!chg->freed.Has(p) && !chg->touched.Has(p)) {
                // Free before this change: its old content matters to no one.
                chg->touched.Add(p);
                chg->dirty.push_back(p);
            }
        } else {
            p = t;
            uint32_t next = Head(tp)->link;
            if (next != 0 && (next < PG_FIRSTFREE || next >= dict.npages)) Damaged();
            dict.freepages = next;
        }
    } else {
        p = dict.npages;
        CheckIndexRoom(uint64_t(p) + 1);
        dict.npages = p + 1;
        chg->touched.Add(p);
        chg->dirty.push_back(p);
    }
    uint8_t* pg = W(p);
    std::memset(pg, 0, PAGE);
    PageHead* h = Head(pg);
    h->tag = tag;
    h->serial = chg->serial;
    h->owner = owner;
    h->level = level;
    return p;
}

namespace {

// Adds a number to the first trunk page of a free list when it has room.
bool AddToTrunk(Table& t, uint32_t trunk, uint16_t tag, uint32_t value) {
    if (!trunk) return false;
    const uint8_t* tp = t.Page(trunk);
    if (Head(tp)->tag != tag) Damaged();
    uint16_t cnt = Head(tp)->count;
    if (cnt >= JPAYLOAD / 4) return false;
    uint8_t* w = t.W(trunk);
    std::memcpy(w + PHEAD + cnt * 4, &value, 4);
    Head(w)->count = cnt + 1;
    return true;
}

}  // namespace

void Table::FreePage(uint32_t p) {
    chg->freed.Add(p);
    uint32_t t = dict.freepages;
    if (AddToTrunk(*this, t, TAG_FREEPAGES, p)) return;
    uint8_t* pg = W(p);
    std::memset(pg, 0, PAGE);
    Head(pg)->tag = TAG_FREEPAGES;
    Head(pg)->serial = chg->serial;
    Head(pg)->link = t;
    dict.freepages = p;
}

uint32_t Table::AllocSlot() {
    while (dict.freeslots) {
        uint32_t t = dict.freeslots;
        const uint8_t* tp = Page(t);
        if (Head(tp)->tag != TAG_FREESLOTS || Head(tp)->count > JPAYLOAD / 4) Damaged();
        uint16_t cnt = Head(tp)->count;
        if (cnt == 0) {
            uint32_t next = Head(tp)->link;
            if (next != 0 && (next < PG_FIRSTFREE || next >= dict.npages)) Damaged();
            dict.freeslots = next;
            FreePage(t);
            continue;
        }
        uint32_t n;
        std::memcpy(&n, tp + PHEAD + (cnt - 1) * 4, 4);
        // A slot the list names must be free: taking one that holds a record would overwrite it.
        if (n == 0 || n > dict.nslots || Slot(n)[dict.reclen] != SLOT_DELETED) Damaged();
        // A lock left on a deleted record must not fall on the record that takes its place.
        if (OthersMayHoldRecords() && Holder(ifd, F_WRLCK, LK_REC + off_t(n) * LK_SPAN, 1) != 0) break;
        Head(W(t))->count = cnt - 1;
        return n;
    }
    if (dict.nslots == UINT32_MAX - 1) throw int(ENOSPACE);
    return ++dict.nslots;
}

void Table::FreeSlot(uint32_t n) {
    uint32_t t = dict.freeslots;
    if (AddToTrunk(*this, t, TAG_FREESLOTS, n)) return;
    uint32_t nt = AllocPage(TAG_FREESLOTS, 0, 0);
    uint8_t* w = W(nt);
    Head(w)->link = t;
    std::memcpy(w + PHEAD, &n, 4);
    Head(w)->count = 1;
    dict.freeslots = nt;
}

void Table::ImageSlot(uint32_t n) {
    if (n > chg->nslots0) return;
    for (uint32_t s : chg->slots)
        if (s == n) return;
    Journal(*this, J_SLOT, n, Slot(n), dict.slot);
    chg->slots.push_back(n);
}

void Table::WriteSlot(uint32_t n, const uint8_t* rec, uint8_t closing) {
    ImageSlot(n);
    off_t off = off_t(n - 1) * dict.slot;
    ssize_t w;
    if (dict.slot <= SLOTCOPY) {
        // The slot goes out of one buffer: a single-buffer write costs the kernel less than a
        // gathered one, and a record this short copies in less time than the difference.
        static uint8_t slot[SLOTCOPY];
        std::memcpy(slot, rec, dict.reclen);
        slot[dict.reclen] = closing;
        do {
            w = ::pwrite(dfd, slot, dict.slot, off);
        } while (w < 0 && errno == EINTR);
    } else {
        struct iovec iov[2] = {{const_cast<uint8_t*>(rec), dict.reclen}, {&closing, 1}};
        do {
            w = ::pwritev(dfd, iov, 2, off);
        } while (w < 0 && errno == EINTR);
    }
    if (w < 0) throw int(SpaceError(errno));
    if (size_t(w) < dict.slot) {
        // Short write: finish it piecewise, or report the lack of space.
        const uint8_t* r = rec;
        if (size_t(w) < dict.reclen) PwriteAll(dfd, r + w, dict.reclen - size_t(w), off + w);
        PwriteAll(dfd, &closing, 1, off + dict.reclen);
    }
}

void Table::WriteClosing(uint32_t n, uint8_t closing) {
    ImageSlot(n);
    PwriteAll(dfd, &closing, 1, off_t(n) * dict.slot - 1);
}

// Creates the two files of a new, empty table.
void BuildFiles(const std::string& path, uint32_t reclen, const Key& primary) {
    std::string ipath = path + IndexExt(), dpath = path + DataExt();
    int ifd = ::open(ipath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (ifd < 0) throw int(errno);
    int dfd = ::open(dpath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (dfd < 0) {
        int e = errno;
        ::close(ifd);
        ::unlink(ipath.c_str());
        throw int(e);
    }
    try {
        uint32_t npages = PG_FIRSTFREE + (primary.nparts ? 1 : 0);
        std::vector<uint8_t> img(size_t(npages) * PAGE, 0);
        auto head = [&](uint32_t p) { return Head(img.data() + size_t(p) * PAGE); };
        Key k = primary;
        k.id = 1;
        k.root = primary.nparts ? PG_FIRSTFREE : 0;
        uint8_t* hp = img.data();
        head(PG_HEADER)->tag = TAG_HEADER;
        FileHead fh{};
        fh.version = FORMAT_VERSION;
        fh.pagesize = PAGE;
        fh.reclen = reclen;
        fh.nkeys = 1;
        fh.nextid = 2;
        fh.keybytes = PutKeys(hp, {k});
        std::memcpy(hp + PHEAD, &fh, sizeof fh);
        std::memcpy(img.data() + PG_DICT * PAGE + PHEAD, hp + PHEAD, PAGE - PHEAD);
        head(PG_DICT)->tag = TAG_DICT;
        head(PG_CONTROL)->tag = TAG_CONTROL;
        Control ctl{};
        ctl.jhead = PG_JOURNAL0;
        ctl.serial = 1;
        ctl.cur = Counters{npages, 0, 0, 0, 0, 0, 0};
        ctl.cur.sum = CountersSum(ctl.cur);
        ctl.saved = ctl.cur;
        std::memcpy(img.data() + PG_CONTROL * PAGE + PHEAD, &ctl, sizeof ctl);
        // The change lock as the first opener able to write would make it new: the files are the
        // same whether or not they were ever opened.
        std::memcpy(img.data() + PG_CONTROL * PAGE + MUTEX_OFF, &Fresh().m, sizeof Fresh().m);
        head(PG_JOURNAL0)->tag = TAG_JOURNAL;
        head(PG_JOURNAL0)->link = PG_JOURNAL0 + 1;
        head(PG_JOURNAL0 + 1)->tag = TAG_JOURNAL;
        if (primary.nparts) {
            head(PG_FIRSTFREE)->tag = TAG_LEAF;
            head(PG_FIRSTFREE)->owner = 1;
        }
        for (uint32_t p = 0; p < npages; ++p) {
            if (p == PG_CONTROL || p == PG_JOURNAL0 || p == PG_JOURNAL0 + 1) continue;
            head(p)->serial = 1;
            head(p)->sum = PageSum(img.data() + size_t(p) * PAGE, p);
        }
        // The header page goes last: until it is there the file is not one of ours.
        PwriteAll(ifd, img.data() + PAGE, img.size() - PAGE, PAGE);
        PwriteAll(ifd, img.data(), PAGE, 0);
    } catch (...) {
        ::close(ifd);
        ::close(dfd);
        ::unlink(ipath.c_str());
        ::unlink(dpath.c_str());
        throw;
    }
    ::close(ifd);
    ::close(dfd);
}

std::string DataPath(const std::string& path) { return path + DataExt(); }
std::string IndexPath(const std::string& path) { return path + IndexExt(); }

}  // namespace ovrin::isam
