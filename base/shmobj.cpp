#include "base/shmobj.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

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
    int fd = ::shm_open(name, (flags & O_ACCMODE) | O_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    if (const char* reason = t_ShmDistrust(st, systemOnly)) {
        ::close(fd);
        if (why) *why = reason;
        errno = EACCES;
        return -1;
    }
    if (out) *out = st;
    return fd;
}

int t_ShmCreate(const char* name) {
    // An object of another user in the sticky /dev/shm stays; the exclusive create then fails.
    int e = errno;
    ::shm_unlink(name);
    errno = e;
    // Private from the first moment: a descriptor opened while it was open to others would
    // stay usable after a later change of mode.
    mode_t old = ::umask(0);
    int fd = ::shm_open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    e = errno;
    ::umask(old);
    errno = e;
    return fd;
}

bool t_ShmHandOver(int fd, mode_t mode) {
    int uid = t_ShmSystemUid();
    if (uid < 0) return true;  // no one to give it to: it stays the owner's alone
    if (::fchown(fd, uid_t(uid), gid_t(t_ShmSystemGid())) != 0) return errno == EPERM;
    return ::fchmod(fd, mode) == 0;
}

}  // namespace ovrin
