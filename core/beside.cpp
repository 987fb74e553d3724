#include "core/beside.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace ovrin {

namespace {

constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

std::string Folder(char const* path) {
    std::string p = path;
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : p.substr(0, slash);
}

// Gives the file on fd (of status now) the data file's group and the bits beside it, and the
// data file's owner when the caller is root. A group the caller cannot give leaves the group's
// bits out: they would go to whatever group the file has. Whether anything changed.
bool Fit(int fd, struct stat const& now, struct stat const& data) {
    uid_t owner = ::geteuid() == 0 && now.st_uid != data.st_uid ? data.st_uid : uid_t(-1);
    bool grouped = now.st_gid == data.st_gid;
    bool changed = false;
    if (owner != uid_t(-1) || !grouped) {
        grouped = ::fchown(fd, owner, data.st_gid) == 0;
        changed = true;
    }
    mode_t want = t_BesideMode(data.st_mode);
    if (!grouped) want &= ~mode_t(S_IRWXG);
    // A change of owner or group may have taken the set-id bits away: the mode is set after it.
    if (changed || (now.st_mode & 07777) != want) {
        ::fchmod(fd, want);
        changed = true;
    }
    return changed;
}

// Makes the file, unnamed until it has its group and bits, then links it in under its name; on
// a file system without unnamed files (or a system without /proc) it is made under its name,
// private to its maker until its bits are set. -1 with errno (EEXIST: another process made it
// first).
int Make(char const* path, struct stat const& data) {
    int fd = ::open(Folder(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        struct stat now {};
        if (::fstat(fd, &now) == 0) Fit(fd, now, data);
        char proc[40];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
        if (::linkat(AT_FDCWD, proc, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0) return fd;
        int e = errno;
        ::close(fd);
        errno = e;
        if (e != ENOENT) return -1;
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return -1;
    }
    fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | kOpenFlags, 0600);
    if (fd < 0) return -1;
    struct stat now {};
    if (::fstat(fd, &now) == 0) Fit(fd, now, data);
    return fd;
}

}  // namespace

mode_t t_BesideMode(mode_t data) {
    mode_t mode = S_IRUSR | S_IWUSR;
    if (data & S_IWGRP) mode |= S_IRGRP | S_IWGRP;
    if (data & S_IWOTH) mode |= S_IROTH | S_IWOTH;
    return mode;
}

int t_OpenBeside(char const* path, struct stat const& data, int access, bool make, bool* made, struct stat* st) {
    if (made) *made = false;
    struct stat own {};
    if (!st) st = &own;
    // A file another process removes between two calls is made again; one another process
    // makes between them is opened.
    for (int tries = 0; tries < 3; ++tries) {
        bool making = false;
        int fd = ::open(path, access | kOpenFlags);
        if (fd < 0) {
            if (errno != ENOENT || !make) return -1;
            fd = Make(path, data);
            if (fd < 0 && errno == EEXIST) continue;
            if (fd < 0) return -1;
            making = true;
        }
        if (::fstat(fd, st) != 0) {
            int e = errno;
            ::close(fd);
            errno = e;
            return -1;
        }
        uid_t me = ::geteuid();
        if (!making && S_ISREG(st->st_mode) && (st->st_uid == data.st_uid || st->st_uid == 0) &&
            (me == 0 || me == st->st_uid) && Fit(fd, *st, data))
            ::fstat(fd, st);
        if (made) *made = making;
        return fd;
    }
    return -1;
}

}  // namespace ovrin
