// Inner working of the ISAM library: on-disk layout, the descriptor (Table) and the helpers the
// sources share. The layout and the protocols are described in isam.cpp.
#pragma once

#include <pthread.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/isam/isam.h"

namespace ovrin::isam {

constexpr uint32_t PAGE = 4096;
constexpr uint32_t PHEAD = 24;            // generic page header
constexpr uint32_t MAXRECLEN = 1u << 20;  // longest record
constexpr uint32_t MAXKEYLEN = 1000;      // longest key (an internal page still holds 4 entries)
constexpr int MAXDEPTH = 24;              // deeper trees are damaged ones
constexpr uint32_t FORMAT_VERSION = 1;

// Page tags: the first two bytes of every page. The header page starts with FE 53.
constexpr uint16_t TAG_HEADER = 0x53FE;
constexpr uint16_t TAG_CONTROL = 0x4A43;  // "CJ"
constexpr uint16_t TAG_DICT = 0x4443;     // "CD"
constexpr uint16_t TAG_JOURNAL = 0x4C4A;  // "JL"
constexpr uint16_t TAG_LEAF = 0x4C42;     // "BL"
constexpr uint16_t TAG_NODE = 0x4E42;     // "BN"
constexpr uint16_t TAG_FREEPAGES = 0x5046;  // "FP"
constexpr uint16_t TAG_FREESLOTS = 0x5346;  // "FS"
// Put on the control page of an index file by its eraser, once the file has no name left and
// before its open lock is let go: an opener that met the file before finds it gone.
constexpr uint16_t TAG_ERASED = 0x5845;  // "EX"

// Fixed pages.
constexpr uint32_t PG_HEADER = 0;
constexpr uint32_t PG_CONTROL = 1;
constexpr uint32_t PG_DICT = 2;
constexpr uint32_t PG_JOURNAL0 = 3;  // the journal chain starts with pages 3 and 4
constexpr uint32_t PG_FIRSTFREE = 5;

// Closing byte of a data slot.
constexpr uint8_t SLOT_ACTIVE = 0x0A;
constexpr uint8_t SLOT_DELETED = 0x00;

struct PageHead {
    uint16_t tag;
    uint16_t count;   // entries on the page
    uint32_t sum;     // checksum of the rest of the page and its number
    uint64_t serial;  // serial of the change that wrote the page last
    uint32_t link;    // next page of a chain
    uint16_t owner;   // index id of a tree page
    uint8_t level;    // 0 for leaves
    uint8_t spare;
};
static_assert(sizeof(PageHead) == PHEAD);

// Page 0 after the page header; the key table follows. It changes only with the indexes.
struct FileHead {
    uint32_t version;
    uint32_t pagesize;
    uint32_t reclen;
    uint32_t nkeys;
    uint32_t nextid;    // next index id
    uint32_t keybytes;  // size of the key table
    uint32_t spare[6];
};
static_assert(sizeof(FileHead) == 48);
constexpr uint32_t KEYTABLE = PHEAD + sizeof(FileHead);

struct KeyHeadRec {
    uint16_t flags;
    uint16_t nparts;
    uint16_t klen;
    uint16_t id;
    uint32_t root;
    uint32_t spare;
};
struct KeyPartRec {
    uint32_t start;
    uint16_t len;
    uint16_t type;
};
static_assert(sizeof(KeyHeadRec) == 16 && sizeof(KeyPartRec) == 8);

// The counters that change with the records, kept in the control page with a checksum.
struct Counters {
    uint32_t npages;     // pages in use (the file may be longer)
    uint32_t nslots;     // data slots in use
    uint64_t nrecords;   // active records
    uint32_t freepages;  // first trunk of free pages
    uint32_t freeslots;  // first trunk of free slot numbers
    uint32_t sum;
    uint32_t spare;
};
static_assert(sizeof(Counters) == 32);
uint32_t CountersSum(const Counters& c);

// Page 1: written in place, never journaled; `saved` holds the counters as a change found them,
// and goes back into `cur` when the change is undone.
struct Control {
    uint64_t seq;     // odd while a change is under way
    uint64_t serial;  // last change serial handed out
    uint32_t jstate;  // 1 while the journal holds the images of an unfinished change
    uint32_t jhead;   // first journal page
    uint64_t jlen;    // bytes of complete journal entries
    Counters cur;
    Counters saved;
    // Whole-file locks held or being taken, by any process: raised before LK_FILE is taken and
    // lowered after it is given up, so that 0 says no one holds it and a locking read need not
    // ask the kernel. A holder that died leaves it raised: the kernel is then asked every time.
    uint32_t flocked;
    // Record locks held, by any process, counted the same way: raised before a lock is taken and
    // lowered after it is given up, so that 0 (or only the asker's own) says no record is held.
    uint32_t rlocked;
};

// The change lock: a robust, process-shared mutex in the control page.
constexpr uint32_t MUTEX_OFF = PHEAD + 128;
static_assert(PHEAD + sizeof(Control) <= MUTEX_OFF);

// One journal entry: this head, then len bytes of before-image.
struct JEntry {
    uint32_t kind;  // 1 index page, 2 data slot
    uint32_t target;
    uint32_t len;
    uint32_t sum;
};
constexpr uint32_t J_PAGE = 1;
constexpr uint32_t J_SLOT = 2;

// Offsets in the lock space of the index file (the locks lie far beyond any real page).
constexpr off_t LK_OPEN = off_t(1) << 40;                   // read: open; write: exclusive open
constexpr off_t LK_INIT = LK_OPEN + 1;                      // write: one opener joining at a time
constexpr off_t LK_WOPEN = LK_OPEN + 2;                     // read: open by a descriptor that may write
constexpr off_t LK_SPAN = off_t(1) << 23;                   // more than the largest process id + 2
constexpr off_t LK_FILE = LK_OPEN + (off_t(1) << 24);       // whole-file lock, length pid + 2
constexpr off_t LK_PROC = LK_OPEN + (off_t(1) << 25);       // one byte per process that has it open
constexpr off_t LK_REC = off_t(1) << 41;                    // record n at LK_REC + n * LK_SPAN

// Signals inside the library, never seen by callers.
struct Remap {};                 // the index grew beyond the mapping: map again, read again
struct Fatal { int code; };      // reported through iserrno and the fatal handler

uint64_t Hash(const void* data, size_t len, uint64_t seed);
uint32_t PageSum(const uint8_t* page, uint32_t pageno);
// The header page's checksum holds; pages found good before are known without a new sum.
bool HeaderSumOk(const uint8_t* page);

struct Part {
    uint32_t start = 0;
    uint16_t len = 0;
    uint16_t type = 0;
};

struct Key {
    uint16_t flags = 0;
    uint16_t nparts = 0;
    uint16_t klen = 0;
    uint16_t id = 0;
    uint32_t root = 0;
    Part parts[NPARTS];
    bool Dups() const { return (flags & ISDUPS) != 0; }
    uint32_t Esz() const { return uint32_t(klen) + 4; }  // leaf entry: key, record number
    bool SameParts(const Key& o) const;
};

struct Dict {
    uint32_t reclen = 0;
    uint32_t slot = 0;  // reclen + closing byte
    uint32_t npages = 0;
    uint32_t nslots = 0;
    uint64_t nrecords = 0;
    uint32_t freepages = 0;
    uint32_t freeslots = 0;
    uint32_t nextid = 0;
    std::vector<Key> keys;
};

// The bytes of one element of a key part type (2 for INTTYPE, ...), and whether a part of that
// type and length can be keyed: the key builder works element by element.
uint32_t ElementSize(int type);
bool PartShapeOk(uint32_t len, int type);
// Checks a key description against a record length; throws EBADKEY.
Key CheckKey(const keydesc& kd, uint32_t reclen, bool allowEmpty);
void ToKeydesc(const Key& k, keydesc& kd);
// The comparable form of a record's key: memcmp order is the key's order.
void MakeKey(const Key& k, const uint8_t* rec, uint8_t* out);

inline void PutBE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline uint32_t GetBE32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// memcmp's sign for the first len bytes, eight at a time read as big-endian numbers: the same
// bytes in the same order, without a library call for every probe of a search or step of a walk.
inline int KeyCompare(const uint8_t* a, const uint8_t* b, uint32_t len) {
    for (; len >= 8; a += 8, b += 8, len -= 8) {
        uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
    }
    for (; len > 0; ++a, ++b, --len)
        if (*a != *b) return *a < *b ? -1 : 1;
    return 0;
}

// Small set of page numbers touched by one change.
class PageSet {
public:
    bool Has(uint32_t p) const;
    void Add(uint32_t p);
    void Clear();
    size_t Size() const { return small_.size() + big_.size(); }

private:
    std::vector<uint32_t> small_;
    std::unordered_set<uint32_t> big_;
};

// The state of one change (one modifying call) under the journal.
struct Change {
    uint64_t serial = 0;
    uint32_t npages0 = 0;
    uint32_t nslots0 = 0;
    std::vector<uint32_t> jpages;
    uint64_t jlen = 0;
    PageSet touched;  // imaged, new, or taken from the free list
    PageSet freed;    // given back during this change
    std::vector<uint32_t> dirty;
    std::vector<uint32_t> slots;  // data slots imaged
    bool dictChanged = false;     // key table must be written again
};

enum PosKind : uint8_t { P_NONE, P_BEFORE_FIRST, P_AFTER_LAST, P_ON, P_BEFORE };

struct Cursor {
    uint32_t page[MAXDEPTH];
    uint16_t idx[MAXDEPTH];
    int depth = 0;  // the leaf is page[depth - 1]
};

struct Position {
    PosKind kind = P_NONE;
    int index = 1;     // 0: record-number order
    uint16_t keyId = 0;
    std::vector<uint8_t> entry;  // comparable key and record number
    uint32_t recnum = 0;
    // Where the entry was seen last, to continue a scan without a search.
    uint64_t seq = 0;
    uint32_t leaf = 0;
    uint64_t leafSerial = 0;
    uint16_t slot = 0;
};

class Table {
public:
    Table() = default;
    Table(const Table&) = delete;
    // Makes a table as it was before its first opening, keeping what room its names and buffers
    // already have (Renew).
    Table& operator=(const Table&) = default;
    ~Table();

    // Identity and mode.
    std::string base, dpath, ipath;
    int mode = 0;
    bool canRead = false, canWrite = false, exclusive = false, trans = false;
    int ifd = -1, dfd = -1;
    int mfd = -1;  // the index file again, for its mappings (MapFd)
    bool ifdWritable = false, dfdWritable = false;
    dev_t dev = 0;
    ino_t ino = 0;
    bool stale = false;         // inherited by a forked child: reopen before use
    bool closePending = false;  // closed inside a transaction

    // Mappings.
    uint8_t* imap = nullptr;
    size_t ires = 0, imapped = 0;
    off_t openedSize = 0;  // the index size the opening saw, until the first mapping
    // The index file's times as the opening saw them, and whether they were older than any clock
    // tick then: pages checked by an earlier opening are trusted only while they stay the same.
    struct timespec openedMtime {}, openedCtime {};
    bool openedSettled = false;
    uint8_t* dmap = nullptr;
    size_t dmapped = 0;
    // The data file as last looked at through dfd: which file it is, and a size it had (it never
    // shrinks); dseen is -1 until the first look.
    dev_t ddev = 0;
    ino_t dino = 0;
    off_t dseen = -1;

    // Dictionary as last read, and the pages whose checksum this descriptor checked.
    uint64_t dictSerial = ~uint64_t(0);
    Counters counters{};  // as last checked
    Dict dict;
    // The record length the opening found: the callers' record buffers are that long, so a
    // header that later gives another (anyone who may write the index may write one) is damage.
    uint32_t openedReclen = 0;
    std::vector<uint64_t> verified;

    Position pos;
    // Sets, not lists: a channel that keeps its locks may gather many, and every lock taken or
    // given up looks its record up here.
    std::unordered_set<uint32_t> locks;    // records this descriptor locked
    std::unordered_set<uint32_t> txlocks;  // of which kept to the end of the transaction
    int flocks = 0;                 // islock nesting
    std::vector<uint32_t> txFreed;  // slots deleted in the transaction, freed at its end

    Change* chg = nullptr;  // set during a change
    std::vector<uint8_t> scratch, keybuf, entries, oldrec, wanted;  // working buffers
    std::vector<uint8_t> run;  // the entries the last run stepped over, in its order
    int runCount = 0, runStep = 0;
    std::vector<Cursor> places;  // where a new record's entries go, found by its unique checks

    // store.cpp: files, mappings, dictionary, journal, allocation.
    void OpenFiles(const std::string& path, int mode);
    void CloseFiles();
    // Closes the files and makes the table as new for another opening, keeping the room of its
    // names and buffers; false, with the files closed and nothing else changed, when its
    // buffers have grown too big to keep.
    bool Renew();
    Control* Ctl() const { return reinterpret_cast<Control*>(imap + PG_CONTROL * PAGE + PHEAD); }
    pthread_mutex_t* Mutex() const { return reinterpret_cast<pthread_mutex_t*>(imap + PG_CONTROL * PAGE + MUTEX_OFF); }
    uint64_t Seq() const;
    int MapFd();
    void MapIndex(size_t bytes, bool mayMove);
    void MapData(size_t bytes);
    off_t DataSize();
    bool DataKnown();
    const uint8_t* Page(uint32_t p);
    uint8_t* W(uint32_t p);
    void LoadDict();
    void ParseHeader(const uint8_t* pg);
    void ParseCounters(const Counters& c);
    void EnsureMapped();
    void Validate(off_t indexSizeSeen);
    const uint8_t* Slot(uint32_t n);
    bool LockShared();
    void UnlockShared();
    void LockWrite();
    void UnlockWrite();
    void Recover();
    void Begin();
    void Commit();
    void Abort();
    uint32_t AllocPage(uint16_t tag, uint16_t owner, uint8_t level);
    void FreePage(uint32_t p);
    uint32_t AllocSlot();
    void FreeSlot(uint32_t n);
    void ImageSlot(uint32_t n);
    void WriteSlot(uint32_t n, const uint8_t* rec, uint8_t closing);
    void WriteClosing(uint32_t n, uint8_t closing);
    void EnsureIndexRoom(uint64_t extraPages);
    void CheckIndexRoom(uint64_t pages);

    // btree.cpp
    bool Seek(const Key& k, const uint8_t* target, uint32_t len, bool upper, Cursor& c);
    bool First(const Key& k, Cursor& c);
    bool Last(const Key& k, Cursor& c);
    bool Next(const Key& k, Cursor& c);
    bool Prev(const Key& k, Cursor& c);
    const uint8_t* Entry(const Key& k, const Cursor& c);
    uint32_t FindKey(const Key& k, const uint8_t* key, Cursor* place = nullptr);
    void Insert(Key& k, const uint8_t* entry, const Cursor* place = nullptr);
    void Remove(Key& k, const uint8_t* entry);
    uint32_t BuildTree(Key& k, const std::vector<uint8_t>& sorted, size_t n);
    void DropTree(const Key& k);

    // ops.cpp
    template <class F> auto Read(F&& attempt);
    void Start(const keydesc* kd, int len, const char* rec, int mode);
    int ReadRecord(char* rec, int mode);  // 0, or the code of a record not found (no throw)
    int ReadRecordFully(char* rec, int mode);  // ReadRecord without the in-leaf step
    // Up to max plain steps (1 or -1) at once, each record into out in turn, as that many
    // ReadRecord steps would leave the position; 0, with nothing moved, when the first step is
    // not one the leaf can decide. RunBack(back) puts the position back on the record handed
    // back entries before the last of the run, as the steps up to it would have left it.
    int ReadRun(uint8_t* out, int max, int step);
    bool RunBack(int back);
    // The record number, or 0 when a unique key is taken (no throw). With lock, the record is
    // locked before it can be seen, as a locking read would leave it.
    uint32_t WriteRecord(const char* rec, bool lock = false);
    void Rewrite(const char* rec);
    void RewriteCurrent(const char* rec);
    void DeleteByKey(const char* rec);
    void DeleteCurrent();
    void DeleteRecord(uint32_t n);
    void AddIndex(const keydesc& kd);
    void DelIndex(const keydesc& kd);
    void Clear();  // every record gone at once, on an exclusive descriptor
    void IndexInfo(void* buf, int n);
    void Update(uint32_t n, const uint8_t* rec, bool keepPrimary, bool log);
    void Erase(uint32_t n, bool log);
    void Restore(uint32_t n, const uint8_t* rec);  // rollback of a delete
    void Put(uint32_t n, const uint8_t* rec);      // rollback of a rewrite
    void FreeDeferred();                           // end of a transaction
    // Every read and step asks for it: kept inline.
    const Key* IndexKey(int index) {
        if (index <= 0) return nullptr;
        const Key& k = dict.keys[size_t(index - 1)];
        return k.nparts ? &k : nullptr;
    }
    uint32_t CurrentRecord() const;
    void ReleaseCurrent();

    // locks.cpp
    void LockRecord(uint32_t n, bool forTransaction);
    bool RecordLockedElsewhere(uint32_t n);
    bool OthersMayHoldRecords();
    // Whether no other holder can have a record or whole-file lock of the file, asked without
    // the kernel.
    bool NoOtherLocks();
    void ForgetRecordLocks();  // after the descriptor that held them was closed
    void ReleaseRecord(uint32_t n);
    void ReleaseAll(bool keepTransaction);
    void FileLock();
    void FileUnlock();
    pid_t FileLockHolder();
    bool OpenElsewhere();
};

// locks.cpp
bool TryLock(int fd, short type, off_t start, off_t len);
// Waits for a lock another opener holds for a short step of its own, up to WaitLimit() seconds
// (EFLOCKED), and no longer once WaitStopAsked() (EINTR): see iswaitlimits.
void WaitLock(int fd, short type, off_t start, off_t len);
int WaitLimit();
// Whether a wait that has lasted waited seconds ends for the program's stop request. Not in its
// first second: such a lock is held for one step, and a program that was asked to stop still
// finishes or undoes what it had begun (its undo meets other writers' steps as any change does);
// only a holder that does not let go is left.
bool WaitStopAsked(double waited);
void Unlock(int fd, off_t start, off_t len);
// The process holding a lock that conflicts with [start, start + len) (its id, when the lock
// was taken with a length of pid + 2), 0 when none, -1 when the holder is unknown.
pid_t Holder(int fd, short type, off_t start, off_t len);
extern pid_t g_pid;  // own process id, renewed in a forked child

// Opens a table's file (or the transaction log) by name, as open(2) with flags: a symbolic link
// at the name is followed only when the program's rule (islinkrule) lets that link be followed,
// and to what that very link names; what opens must be a regular file (EBADFILE). -1 with errno;
// *st (when given) is the status of the file opened.
int OpenFile(const std::string& path, int flags, struct stat* st = nullptr);

// txn.cpp
bool InTransaction(const Table& t);
void LogUndo(Table& t, int op, uint32_t n, const uint8_t* image, uint32_t len);
void ForgetTable(Table* t);
void TxnAfterFork();
constexpr int U_INSERT = 1, U_DELETE = 2, U_REWRITE = 3;

// isam.cpp
void FileLockCount(Table& t, int delta);
// parking.cpp: the mappings of closed files kept for their next opening (index or data file,
// by device and inode); Take gives one back only to a descriptor of the same rights.
// An index's mapping goes with the record of the pages checked through it (verified), so that the
// next opening does not sum them again while their serials are the same.
// An index's mapping goes with the record of the pages checked through it (verified), so that the
// next opening of the unchanged file (same times, seen settled) does not sum them again while
// their serials are the same.
struct ParkedChecks {
    std::vector<uint64_t>* verified;
    struct timespec mtime, ctime;
    bool settled;
};
void ParkMapping(dev_t dev, ino_t ino, bool index, bool writable, uint8_t* map, size_t reserved, size_t mapped,
                 ParkedChecks const* checks = nullptr);
bool TakeMapping(dev_t dev, ino_t ino, bool index, bool writable, uint8_t** map, size_t* reserved, size_t* mapped,
                 ParkedChecks const* checks = nullptr);
void DropMappings();

}  // namespace ovrin::isam
