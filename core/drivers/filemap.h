// A read-only shared mapping of a data file, so that reading a record is a copy out of the
// page cache rather than a system call. Writes keep going through the descriptor (pwrite): the
// page cache is one, so a read through the mapping sees every write that ended before it, of
// this process or any other, as a pread would.
//
// The file may grow or be cut short under the mapping by another process. Growth is found when
// a read falls past the size last seen (one fstat, and a new mapping only past the room
// reserved); a cut is met as a bus error inside the copy, which the copy catches and reports,
// so that the caller reads with pread instead.
//
// Statements open and close their tables all the time, and a fresh mapping pays a fault for
// every page it meets: a closed file's mapping is kept (a few at most) for its next opening.
//
// Only bytes the file system holds as data are read through the mapping: a fault on a hole of
// a shared mapping gives the hole a page on some file systems (tmpfs), so a read would fill a
// sparse file. The range last found to hold data is kept; a read outside it asks the file once
// where its data lies, and a read that meets a hole is left to pread, which allocates nothing.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace ovrin {

class CFileMap {
public:
    CFileMap() = default;
    CFileMap(CFileMap const&) = delete;
    CFileMap& operator=(CFileMap const&) = delete;
    CFileMap(CFileMap&& o) noexcept;
    CFileMap& operator=(CFileMap&& o) noexcept;
    ~CFileMap();

    // Outcome of Read.
    enum { kCopied = 1, kPastEnd = 0, kUnmapped = -1 };
    // Copies len bytes at off of the file open on fd into out. kPastEnd: the file ends before
    // off + len; kUnmapped: nothing copied (bytes of a hole among them, or no mapping), read the
    // descriptor instead.
    int Read(int fd, off_t off, size_t len, void* out);
    // Bytes [from, to) of the file last found to hold data. A scan that passes over holes keeps
    // it too, so that the file is asked where its data lies once a stretch of data.
    struct Data {
        off_t from = 0, to = 0;
        bool Holds(off_t off, off_t len) const { return off >= from && off + len <= to; }
    };
    Data& Known() { return oData; }
    // Gives the mapping back; the next Read maps the file again.
    void Reset();
    // Changes whenever the mapping is given back (a cut met, a growth past its room, a park):
    // what was learnt of the file beside the old one may no longer hold.
    unsigned Generation() const { return iGeneration; }
    // Keeps the mapping of the file (device and inode) for its next opening, else gives it back.
    void Park(dev_t device, ino_t inode);
    // Gives back a kept mapping of the file, before it is erased.
    static void Forget(dev_t device, ino_t inode);

private:
    unsigned char* pMap = nullptr;
    size_t iRoom = 0;       // bytes mapped
    size_t iSize = 0;       // bytes the file held when last looked at
    bool bRefused = false;  // the file cannot be mapped: always kUnmapped
    Data oData;             // found to hold data; data stays data while the file is not cut
    unsigned iGeneration = 0;

    // Whether [off, off + len) is all data, asked of the file and kept when it is.
    bool AllData(int fd, off_t off, size_t len);
};

}  // namespace ovrin
