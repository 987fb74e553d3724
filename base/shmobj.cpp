#include "base/shmobj.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace ovrin {

namespace {

bool bLooked = false;
int iUid = -1;
int iGid = -1;

void lookUp() {
    if (bLooked) return;
    int e = errno;
    struct passwd pw, *res = nullptr;
    std::vector<char> buf(16384);
    if (::getpwnam_r("system", &pw, buf.data(), buf.size(), &res) == 0 && res) {
        iUid = int(res->pw_uid);
        iGid = int(res->pw_gid);
    }
    bLooked = true;
    errno = e;
}

// Why an object of this status is not one at all: null for a regular file.
const char* kindRefused(struct stat const& st) {
    if (S_ISREG(st.st_mode)) return nullptr;
    if (S_ISFIFO(st.st_mode)) return "a FIFO, not a regular file";
    if (S_ISDIR(st.st_mode)) return "a directory, not a regular file";
    if (S_ISSOCK(st.st_mode)) return "a socket, not a regular file";
    return "a device, not a regular file";
}

std::string ownerName(uid_t uid) {
    struct passwd pw, *res = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &res) == 0 && res) return res->pw_name;
    return "uid " + std::to_string(uid);
}

// The status of a descriptor just opened; on failure it is closed, errno kept.
bool statOrClose(int fd, struct stat& st) {
    if (::fstat(fd, &st) == 0) return true;
    int e = errno;
    ::close(fd);
    errno = e;
    return false;
}

// Splits "/FOLDER/NAME" into its parts; false for a name of shm_open's own.
bool inFolder(const char* name, std::string& folder, std::string& base) {
    if (name[0] != '/') return false;
    const char* slash = std::strchr(name + 1, '/');
    if (!slash) return false;
    folder.assign(name + 1, slash);
    base = slash + 1;
    return true;
}

}  // namespace

int t_ShmFolderOpen(const char* folder) {
    std::string path = std::string("/dev/shm/") + folder;
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (!statOrClose(fd, st)) return -1;
    // Another user's folder (or one others may enter) could have anything put into it or
    // renamed in it between a check and an open.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 07777) != 0700) {
        ::close(fd);
        errno = S_ISDIR(st.st_mode) ? EACCES : ENOTDIR;
        return -1;
    }
    return fd;
}

int t_ShmOpen(const char* name, int flags, mode_t mode) {
    std::string folder, base;
    if (!inFolder(name, folder, base)) return ::shm_open(name, flags, mode);
    int dir = t_ShmFolderOpen(folder.c_str());
    if (dir < 0) return -1;
    int fd = ::openat(dir, base.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    int e = errno;
    ::close(dir);
    errno = e;
    return fd;
}

int t_ShmUnlink(const char* name) {
    std::string folder, base;
    if (!inFolder(name, folder, base)) return ::shm_unlink(name);
    int dir = t_ShmFolderOpen(folder.c_str());
    if (dir < 0) return -1;
    int r = ::unlinkat(dir, base.c_str(), 0);
    int e = errno;
    ::close(dir);
    errno = e;
    return r;
}

int t_ShmSystemUid() {
    lookUp();
    return iUid;
}

int t_ShmSystemGid() {
    lookUp();
    return iGid;
}

const char* t_ShmDistrust(struct stat const& st, bool systemOnly) {
    int sysUid = t_ShmSystemUid();
    bool system = st.st_uid == 0 || (sysUid >= 0 && st.st_uid == uid_t(sysUid));
    bool own = st.st_uid == ::getuid() || st.st_uid == ::geteuid();
    if (!system && (systemOnly || !own)) return "owned by another user";
    if (st.st_mode & S_IRWXO) return "open to all users";
    int sysGid = t_ShmSystemGid();
    if ((st.st_mode & S_IRWXG) && st.st_gid != 0 && (sysGid < 0 || st.st_gid != gid_t(sysGid)))
        return "open to another group";
    return nullptr;
}

int t_ShmOpenTrusted(const char* name, int flags, const char** why, struct stat* out, bool systemOnly) {
    // Anyone may put a FIFO under the name: opened blocking it would hold the program until some
    // other process opened its other end. A link is never followed.
    int fd = t_ShmOpen(name, (flags & O_ACCMODE) | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) {
        const char* reason = errno == ELOOP ? "a symbolic link, not a regular file"
                             : errno == EISDIR ? "a directory, not a regular file"
                             : errno == ENXIO ? "a FIFO, not a regular file"
                                              : nullptr;
        if (reason) {
            if (why) *why = reason;
            errno = EACCES;
        }
        return -1;
    }
    struct stat st;
    if (!statOrClose(fd, st)) return -1;
    const char* reason = kindRefused(st);
    if (!reason) reason = t_ShmDistrust(st, systemOnly);
    if (reason) {
        ::close(fd);
        if (why) *why = reason;
        errno = EACCES;
        return -1;
    }
    if (out) *out = st;
    return fd;
}

int t_ShmCreate(const char* name, const char** why) {
    // An object of another user in the sticky /dev/shm stays; the exclusive create then fails.
    int e = errno;
    bool foreign = t_ShmUnlink(name) != 0 && (errno == EPERM || errno == EACCES);
    errno = e;
    // Private from the first moment: a descriptor opened while it was open to others would
    // stay usable after a later change of mode.
    mode_t old = ::umask(0);
    int fd = t_ShmOpen(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    e = errno;
    ::umask(old);
    if (fd < 0 && e == EEXIST && foreign && why) {
        // Said as what it is, naming whose it is: a planted object, not a fault of this
        // program's own, and one that only its owner (or root) can take away.
        struct stat st;
        std::string path = std::string("/dev/shm") + name;
        static thread_local std::string said;
        if (::lstat(path.c_str(), &st) != 0) {
            said = "another user's object holds the name";
        } else {
            const char* kind = S_ISFIFO(st.st_mode)  ? "FIFO"
                               : S_ISDIR(st.st_mode) ? "directory"
                               : S_ISLNK(st.st_mode) ? "symbolic link"
                                                     : "object";
            std::string owner = ownerName(st.st_uid);
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
            said = std::string("another user's ") + kind + " holds the name (owner " + owner + ", mode " + mode +
                   "): only " + (st.st_uid == 0 ? owner : owner + " or root") + " may remove it";
        }
        *why = said.c_str();
    }
    errno = e;
    return fd;
}

bool t_ShmWrittenWhole(int fd, off_t size) {
    // The first hole; the size itself where there is none. A file system that cannot tell says
    // the size, and the object is taken as written.
    int e = errno;
    off_t hole = ::lseek(fd, 0, SEEK_HOLE);
    errno = e;
    return hole < 0 || hole >= size;
}

bool t_ShmHandOver(int fd, mode_t mode) {
    int uid = t_ShmSystemUid();
    if (uid < 0) return true;  // no one to give it to: it stays the owner's alone
    if (::fchown(fd, uid_t(uid), gid_t(t_ShmSystemGid())) != 0) return errno == EPERM;
    return ::fchmod(fd, mode) == 0;
}

}  // namespace ovrin
