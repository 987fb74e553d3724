// Direct files: numbered fixed-length records behind a 16-byte header, read and written by
// record number, one fcntl lock per record.
//
// The ".dir" file: magic 0x10E5DB and the record length (both 32-bit little-endian), 8 zero
// bytes, then record 1, 2, ... A record whose first byte is 0 is empty. Beside it, the ".lck"
// file is only the object of a flock that serialises lock hand-overs between processes.
//
// Record locks belong to the process, so channels of one process on one file share them: a
// record stays locked at the kernel while any channel of the process lists it, and is unlocked
// when the last one lets it go. Descriptors of a file go back through COpenFiles, so closing one
// channel never drops the locks of the process's other channels on that file.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/drivers/filemap.h"
#include "core/storage.h"

namespace ovrin {

// Copies of a file's records made while no writer was in the middle of them, a window of
// records (about 64 KiB) at a time: a read whose copy out of the mapping equals one hands it on
// with no system call (see readVerified in direct.cpp).
struct CVerified {
    struct Window {
        std::vector<unsigned char> vBytes;  // the window's records, one after the other
        std::vector<bool> vWhole;           // which of them were copied whole
    };
    std::unordered_map<int, Window> mWindows;  // by window number, from 0
    std::deque<int> qAdded;                     // their numbers, oldest first
    int iLast = -1;                             // the window last looked at, and where it is
    Window* pLast = nullptr;
    size_t iBytes = 0;                          // held in all windows
    unsigned iMapping = 0;                      // generation of the mapping they were made beside
    static constexpr size_t kVerifiedLimit = size_t(16) << 20;  // bytes kept at most

    Window* Find(int w);
    Window* Add(int w, size_t bytes, size_t records);
    void Drop();
};

// One open descriptor of a direct file, indexed by the descriptor of the channel's stream.
struct CDirectFile {
    int iChannel = -1;       // channel using this descriptor; -1 = entry free
    int iHighest = 0;        // record count known to this channel
    bool bHighestOld = false;  // iHighest predates a read by number: looked at again before a scan
    int iCurrent = 0;        // record last read or written; 0 = none
    int iLockFd = -1;        // open ".lck" file, -1 = not open
    int iLockDepth = 0;      // nesting of the access lock taken through iLockFd
    bool bLockGivenUp = false;  // a wait for the access lock ended unanswered: no more waits
    int iLockRefused = 0;    // why the ".lck" file found was not used (errno, or -1: unusable file)
    struct stat stLockFound {};  // what was found under the ".lck" name when it was refused
    CBString sLockPath;      // Linux path of the ".lck" file
    uint64_t iDevice = 0;    // identity of the data file
    uint64_t iInode = 0;
    std::vector<CLock> vLocks;                 // records this channel has asked to lock
    std::shared_ptr<std::vector<int>> pShare;  // write descriptors of this process on the file
    OVFILE* pChannel = nullptr;                // the channel record itself
    CFileMap oMap;                             // the data file mapped, for reading records
    CVerified oVerified;                       // records copied whole, to check copies against
};

// When set, called in the middle of every record a channel writes, its first half written: the
// tests hold a writer there.
extern void (*g_directWriteHook)(int record);

class CDirect : public CStorage {
public:
    CDirect() = default;
    explicit CDirect(unsigned int channels);
    ~CDirect() override;

    int Info(CFileInfo& info, CBString const& path) override;
    int Create(CBString const& name, int org, int recLen, int keyLen) override;
    int Copy(CBString const& src, CBString const& dst, CBString const& firstKey, CBString const& lastKey) override;
    int Rename(CBString const& from, CBString const& to) override;
    int Truncate(CBString const& name) override;
    int Erase(CBString const& name) override;
    int Open(OVFILE* f, CFileInfo const& info) override;
    bool Eof(OVFILE* f) override;
    int Error(OVFILE* f) override;
    void Clearerr(OVFILE* f) override;
    int ReadKey(OVFILE* f) override;
    int ReadNext(OVFILE* f) override;
    int ReadPrev(OVFILE* f) override;
    int ReadTop(OVFILE* f) override;
    int ReadEnd(OVFILE* f) override;
    // ReadNext (next) or ReadPrev of a scan, the same answer and channel state in one call.
    int ReadStep(OVFILE* f, bool next);
    int WriteKey(OVFILE* f) override;
    // Writes record iRecNum only when it is empty or past the end, under the record's lock so
    // that no other process writes it between the look and the write. 1; 0 when another
    // process holds the record's lock (last error 1024); throws 1058 when a record is there.
    int Insert(OVFILE* f);
    int Delete(OVFILE* f) override;
    int UnlockKey(OVFILE* f) override;
    int Close(OVFILE* f) override;
    int AllocBuffers(OVFILE* f) override;
    int IncreaseBufferSize(OVFILE* f, int n) override;
    // Opens the channel's access-lock file now, before the channel writes, rather than at its
    // first hand-over of record locks, which comes after its writes. 0 when it has one to use:
    // made when missing, and, by the data file's owner (or root), put in the place of a link, a
    // FIFO, a socket or a device under its name, or of a file of his with another name too,
    // none of which any holder of the lock can have open. -1 with *why (what is there, and who
    // may do what about it) when something that may not be used holds the name: the channel
    // would hand over its locks without the lock. 1 when there is none and this process may not
    // make one: a hand-over goes on without it, as it always has.
    int AccessReady(OVFILE* f, std::string* why);
    int Access(CBString const& path, int mode) override;
    int ChMod(CBString const& path, unsigned int mode) override;
    int ChOwn(CBString const& path, unsigned int uid) override;
    int Stat(CBString const& path, struct stat* st) override;
    int Utime(CBString const& path, struct utimbuf* times) override;

    // Magic number at the start of every direct file, and the header's size.
    static constexpr uint32_t kMagic = 0x10E5DB;
    static constexpr int kHeader = 16;
    // The longest record a direct file may have; a header giving more is a damaged one.
    static constexpr int32_t kMaxRecLen = 65535;

protected:
    // How _ReadDirect picks its record.
    enum { kTop = 0, kPrev = 1, kNext = 2, kEnd = 3, kExact = 4 };
    // Outcome of one record read.
    enum { kRead = 0, kNoRecord = 1, kLocked = 2 };

    int _ReadPrepare(OVFILE* f);
    bool _ReadDirect(OVFILE* f, int how, int command);
    int _dread(OVFILE* f, int n, unsigned char* buffer, int command);
    // The bytes of record n as a lock request of the type.
    static struct flock _Range(OVFILE const* f, int n, short type);
    int _Lock(OVFILE* f, int n, int command);
    // Whether another process holds a lock on record n (its holder noted), asked without taking one.
    bool _LockedElsewhere(OVFILE* f, int n);
    void _Unlock(OVFILE* f, int n);
    int _LockFind(CDirectFile const& e, int record) const;
    void _LockAdd(CDirectFile& e, int record, bool held);
    void _LockTransfer(OVFILE* f, int record);
    // The access lock of the ".lck" file, for a hand-over of record locks: kAccessHeld (give it
    // back with _AccessUnlock); kAccessWithout when there is no access-lock file this process may
    // use, or a wait for it already ended unanswered (the hand-over, which lets no lock go at the
    // kernel, goes on without it); 1023 when another process held it past the lock time-out;
    // EINTR when the program was asked to stop while it waited.
    enum { kAccessHeld = 0, kAccessWithout = -1 };
    int _AccessLock(CDirectFile& e);
    // Opens the access-lock file into e.iLockFd; false, with what was found there in
    // e.iLockRefused and e.stLockFound, when there is none to use.
    bool _AccessOpen(CDirectFile& e);
    void _AccessUnlock(CDirectFile& e);
    void ReadOk(OVFILE* f);
    void ReadOk(OVFILE* f, CDirectFile& e);
    // A scan found nothing: the channel stands nowhere, with this status.
    void ScanFailed(OVFILE* f, uint16_t status);

private:
    std::vector<CDirectFile> vFiles;
    int iConflictPid = 0;  // holder of the last conflicting lock met; 0 = none
    int iGuardCode = 0;    // 1024 or EINTR: the last copy waited for a writer's guard and gave up

    CDirectFile& Entry(OVFILE* f);
    // Lets channel f give up its lock on record: the lock passes to another channel of this
    // process that lists the record, else it is unlocked.
    void Release(OVFILE* f, int record);
    // Releases every lock of the channel's list.
    void ReleaseAll(OVFILE* f);
    // Neither the channel nor another channel of this process lists the record.
    bool Unlisted(CDirectFile& e, int record);
    // Drops the process's locks on the file except the records its other channels still list:
    // what an exclusive channel leaves behind when it closes.
    void UnlockAllBut(OVFILE* f);
    // Another write channel of this process on the same file lists the record.
    CDirectFile* Sibling(CDirectFile const& e, int record);
    // A channel of this process other than skip holds the file exclusively.
    bool HeldExclusive(CDirectFile const& e, OVFILE const* skip) const;
    // Copies and writes of the file's records take their guards: no exclusive channel of this
    // process holds the file under its whole-file lock.
    bool Guarded(CDirectFile const& e) const;
    // Writes len bytes at record n through the stream and flushes; throws on failure.
    void WriteRecord(OVFILE* f, int n, unsigned char const* data);
    // Records in the file now (whole records after the header).
    int Records(OVFILE* f);
    // Counts the records again when the count was last taken before a read by number.
    void Refresh(OVFILE* f, CDirectFile& e);
    static off_t Offset(OVFILE const* f, int n);
    // Where a scan goes on after an empty record, when the next one, n, lies outside what is
    // known to hold data: past the holes of a sparse file (records never written), so that a
    // scan's cost follows the records stored rather than the highest record number, and a file
    // system that fills the holes it is read through keeps them. Next: the first record at or
    // after n that may hold data, or highest + 1 when none does; else the last at or before n,
    // or 0. known: the bytes last found to hold data (the mapping's, which reads only those), so
    // that the file is asked where its data lies only when the scan leaves them.
    static int PastHoles(OVFILE const* f, int fd, int n, int highest, bool next, CFileMap::Data& known);
};

}  // namespace ovrin
