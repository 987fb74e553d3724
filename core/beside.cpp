#include "core/beside.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace ovrin {

namespace {

constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
// The access control list of a file: its entries beyond the owner, group and other classes
// would give access the bits do not show.
constexpr char kAccessAcl[] = "system.posix_acl_access";

std::string Folder(char const* path) {
    std::string p = path;
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : p.substr(0, slash);
}

// Gives the file on fd (of status now) the data file's group and the bits beside it, and the
// data file's owner when the caller is root and has just made it; entries of an access control
// list (a new file inherits them from a default list on the folder) go first, for with them
// the group's bits would be their mask. A group the caller cannot give leaves the group's bits
// out: they would go to whatever group the file has. Whether anything changed.
bool Fit(int fd, struct stat const& now, struct stat const& data, bool made) {
    bool changed = ::fremovexattr(fd, kAccessAcl) == 0;
    uid_t owner = made && ::geteuid() == 0 && now.st_uid != data.st_uid ? data.st_uid : uid_t(-1);
    bool grouped = now.st_gid == data.st_gid;
    bool given = false;
    if (owner != uid_t(-1) || !grouped) {
        grouped = ::fchown(fd, owner, data.st_gid) == 0;
        given = true;
    }
    mode_t want = t_BesideMode(data.st_mode);
    if (!grouped) want &= ~mode_t(S_IRWXG);
    // A change of owner or group may have taken the set-id bits away: the mode is set after it.
    if (changed || given || (now.st_mode & 07777) != want) {
        ::fchmod(fd, want);
        changed = true;
    }
    return changed || given;
}

// Makes the file, unnamed until it has its group and bits, then links it in under its name; on
// a file system without unnamed files (or a system without /proc) it is made under its name,
// private to its maker until its bits are set. -1 with errno (EEXIST: another process made it
// first, or something else is there).
int Make(char const* path, struct stat const& data) {
    int fd = ::open(Folder(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        struct stat now {};
        if (::fstat(fd, &now) == 0) Fit(fd, now, data, true);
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
    if (::fstat(fd, &now) == 0) Fit(fd, now, data, true);
    return fd;
}

char const* Kind(mode_t mode) {
    switch (mode & S_IFMT) {
    case S_IFDIR: return "folder";
    case S_IFIFO: return "FIFO";
    case S_IFSOCK: return "socket";
    case S_IFCHR: return "character device";
    case S_IFBLK: return "block device";
    case S_IFLNK: return "symbolic link";
    default: return "file";
    }
}

}  // namespace

mode_t t_BesideMode(mode_t data) {
    mode_t mode = S_IRUSR | S_IWUSR;
    if (data & S_IWGRP) mode |= S_IRGRP | S_IWGRP;
    if (data & S_IWOTH) mode |= S_IROTH | S_IWOTH;
    return mode;
}

BesideFault t_BesideFault(struct stat const& st, struct stat const& data) {
    if (S_ISLNK(st.st_mode)) return BesideFault::kLink;
    if (!S_ISREG(st.st_mode)) return BesideFault::kKind;
    if (st.st_uid != data.st_uid && st.st_uid != 0) return BesideFault::kOwner;
    // Another name of the file is another use of it: a file of root's or the owner's that
    // someone who may write the folder linked here.
    if (st.st_nlink != 1) return BesideFault::kLinks;
    if (st.st_dev != data.st_dev) return BesideFault::kDevice;
    return BesideFault::kNone;
}

std::string t_UserName(uid_t uid) {
    struct passwd pw {}, *found = nullptr;
    std::vector<char> room(16384);
    if (::getpwuid_r(uid, &pw, room.data(), room.size(), &found) == 0 && found && found->pw_name) return found->pw_name;
    return "user " + std::to_string(uid);
}

std::string t_BesideWhy(BesideFault fault, struct stat const& st, struct stat const& data, char const* what) {
    switch (fault) {
    case BesideFault::kNone: break;
    case BesideFault::kLink:
    case BesideFault::kKind:
        return std::string("it is a ") + Kind(st.st_mode) + " of " + t_UserName(st.st_uid) +
               (fault == BesideFault::kKind ? ", not a regular file" : "");
    case BesideFault::kOwner:
        return "it belongs to " + t_UserName(st.st_uid) + ", not to " + t_UserName(data.st_uid) + ", who owns the " + what;
    case BesideFault::kLinks:
        return "it is a file of " + t_UserName(st.st_uid) + " with " + std::to_string(st.st_nlink) +
               " names (hard links), so another use";
    case BesideFault::kDevice: return std::string("it is not on the ") + what + "'s file system";
    }
    return std::string();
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
            int const e = errno;
            if (e == ENOENT && make) {
                fd = Make(path, data);
                if (fd < 0 && errno == EEXIST) continue;
                if (fd < 0) return -1;
                making = true;
            } else {
                // What did not open (a link, a folder, a socket, a file the caller may not
                // open) is refused as what it is, when it is no side file of the data file.
                if (e != ENOENT && ::lstat(path, st) == 0 && t_BesideFault(*st, data) != BesideFault::kNone) {
                    errno = EEXIST;
                } else {
                    errno = e;
                }
                return -1;
            }
        }
        if (::fstat(fd, st) != 0) {
            int e = errno;
            ::close(fd);
            errno = e;
            return -1;
        }
        if (!making) {
            if (t_BesideFault(*st, data) != BesideFault::kNone) {
                ::close(fd);
                errno = EEXIST;
                return -1;
            }
            // Only the data file's owner brings his own file in line: root never changes a
            // file it did not just make, so nothing handed to it under this name is given away.
            uid_t const me = ::geteuid();
            if (me == st->st_uid && me == data.st_uid && Fit(fd, *st, data, false)) ::fstat(fd, st);
        }
        if (made) *made = making;
        return fd;
    }
    return -1;
}

}  // namespace ovrin
