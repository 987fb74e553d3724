// The floor of a writing line: a loop that makes, for each row, only the system calls the
// locking model needs for it (the record's lock, the positioned writes of the record and of its
// index entries, the unlock), on files of the sizes the line's own files have, with nothing per
// row that a statement could do once (no fstat, no name look-up, no page clearing). What the
// engine does between those calls is what the ratio to the floor measures. Everything the loop
// writes is read back and compared afterwards.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/isam/isam_int.h"

namespace ovfloor {

[[noreturn]] inline void Fail(std::string const& what) {
    std::fprintf(stderr, "floor: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

// A file of size bytes, made anew (its bytes zero).
inline int Make(std::string const& path, off_t size) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, size) != 0) Fail("cannot make " + path);
    return fd;
}

inline void Put(int fd, void const* bytes, size_t n, off_t at) {
    if (::pwrite(fd, bytes, n, at) != ssize_t(n)) Fail("pwrite");
}

// The record lock of a keyed table's record n as the ISAM library takes it: an open-file-
// description lock in the lock space of the index file, its length naming the holder.
inline void IsamLock(int fd, uint32_t n) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = ovrin::isam::LK_REC + off_t(n) * ovrin::isam::LK_SPAN;
    fl.l_len = ::getpid() + 2;
    if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) Fail("F_OFD_SETLK");
}

inline void IsamUnlock(int fd, uint32_t n) {
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = ovrin::isam::LK_REC + off_t(n) * ovrin::isam::LK_SPAN;
    fl.l_len = ovrin::isam::LK_SPAN;
    if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) Fail("F_OFD_SETLK unlock");
}

// The record lock of a direct file's record: a process lock on the record's bytes.
inline void DirectLock(int fd, off_t at, off_t len, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = len;
    if (::fcntl(fd, F_SETLK, &fl) != 0) Fail("F_SETLK");
}

// The file's bytes from at must be want's.
inline void Check(int fd, off_t at, std::string const& want, char const* what) {
    std::string got(want.size(), '\0');
    if (::pread(fd, got.data(), got.size(), at) != ssize_t(got.size()) || got != want)
        Fail(std::string("the floor's ") + what + " does not hold what it wrote");
}

// The size of a file, or fails.
inline off_t Size(std::string const& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) Fail("stat " + path);
    return st.st_size;
}

}  // namespace ovfloor
