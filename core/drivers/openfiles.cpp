#include "core/drivers/openfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <utility>
#include <vector>

#include "core/beside.h"

namespace ovrin {

namespace {

// A parked stream or descriptor, with the process that parked it: a forked child shares the open
// file descriptions, and so their offsets, with its parent, and must not take the parent's to
// seek and write through while the parent may take them too.
struct ParkedStream {
    FILE* fp;
    pid_t by;
};
struct ParkedFd {
    int fd;
    pid_t by;
};

struct Entry {
    std::vector<FILE*> users;          // channels' streams
    std::vector<ParkedStream> parked;  // streams of channels already closed
    std::vector<ParkedFd> fds;         // descriptors of probes and copies
};

using Key = std::pair<dev_t, ino_t>;

// Never destroyed: channels are still closed by t_Exit, which atexit may run after the
// destructors of function-local statics.
std::map<Key, Entry>& table() {
    static auto* t = new std::map<Key, Entry>;
    return *t;
}

bool keyOf(int fd, Key& k) {
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) return false;
    k = {st.st_dev, st.st_ino};
    return true;
}

bool readable(int fd) {
    int fl = ::fcntl(fd, F_GETFL);
    return fl != -1 && (fl & O_ACCMODE) != O_WRONLY;
}

// What an opening must match in a parked descriptor: its access, and whether writes append.
constexpr int kAccess = O_ACCMODE | O_APPEND;

bool sameAccess(int fd, int flags) {
    int fl = ::fcntl(fd, F_GETFL);
    return fl != -1 && (fl & kAccess) == (flags & kAccess);
}

// The entry of the file the path names now, while channels of this process use it: only such a
// file has parked descriptors. The name is looked up as open would look it up (a link at its end
// not followed under O_NOFOLLOW), and only a regular file is taken: what open would do with
// anything else is left to open. Without files in use, nothing is looked up.
Entry* inUse(char const* path, int flags) {
    auto& t = table();
    // An exclusive creation must fail on a file that exists.
    if (t.empty() || (flags & O_EXCL)) return nullptr;
    struct stat st;
    int r = (flags & O_NOFOLLOW) ? ::lstat(path, &st) : ::stat(path, &st);
    if (r != 0 || !S_ISREG(st.st_mode)) return nullptr;
    auto it = t.find({st.st_dev, st.st_ino});
    return it == t.end() || it->second.users.empty() ? nullptr : &it->second;
}

// A descriptor taken again as the opening with flags would have left a new one: emptied under
// O_TRUNC, and closed on exec or not as asked (a channel handed on to the next program keeps its
// descriptor).
bool reopened(int fd, int flags) {
    if ((flags & O_TRUNC) && ::ftruncate(fd, 0) != 0) return false;
    return ::fcntl(fd, F_SETFD, (flags & O_CLOEXEC) ? FD_CLOEXEC : 0) == 0;
}


// A parked stream of the file at path (looked up as inUse does) for a new channel with flags,
// taken again; nullptr when there is none, or with errno when taking it failed (*failed set).
FILE* takeParked(char const* path, int flags, bool* failed) {
    *failed = false;
    if (Entry* e = inUse(path, flags)) {
        pid_t const self = ::getpid();
        for (auto it = e->parked.begin(); it != e->parked.end(); ++it) {
            FILE* fp = it->fp;
            if (it->by != self || !sameAccess(::fileno(fp), flags)) continue;
            if (!reopened(::fileno(fp), flags)) {
                *failed = true;
                return nullptr;
            }
            // The stream was flushed when parked; what its last channel read or met is forgotten.
            std::rewind(fp);
            e->parked.erase(it);
            e->users.push_back(fp);
            return fp;
        }
    }
    return nullptr;
}

// A stream on fd, just opened with mode, used by a new channel; nullptr with errno when none.
FILE* adopted(int fd, char const* mode) {
    if (fd < 0) return nullptr;
    FILE* fp = ::fdopen(fd, mode);
    if (!fp) {
        int e = errno;
        COpenFiles::Close(fd);
        errno = e;
        return nullptr;
    }
    COpenFiles::Use(fp);
    return fp;
}

}  // namespace

FILE* COpenFiles::OpenByName(char const* path, int flags, char const* mode, std::string* why) {
    // A parked stream was opened by this rule already; a link may lead elsewhere by now.
    bool failed = false;
    if (FILE* fp = takeParked(path, flags | O_NOFOLLOW, &failed)) return fp;
    if (failed) return nullptr;
    return adopted(t_OpenToWrite(path, flags, 0666, why), mode);
}

FILE* COpenFiles::Open(char const* path, int flags, char const* mode, mode_t perm) {
    bool failed = false;
    if (FILE* fp = takeParked(path, flags, &failed)) return fp;
    if (failed) return nullptr;
    int fd = ::open(path, flags, perm);
    if (fd < 0) return nullptr;
    FILE* fp = ::fdopen(fd, mode);
    if (!fp) {
        int e = errno;
        Close(fd);
        errno = e;
        return nullptr;
    }
    Use(fp);
    return fp;
}

int COpenFiles::OpenDescriptor(char const* path, int flags, mode_t perm) {
    if (Entry* e = inUse(path, flags)) {
        pid_t const self = ::getpid();
        for (auto it = e->fds.begin(); it != e->fds.end(); ++it) {
            int fd = it->fd;
            if (it->by != self || !sameAccess(fd, flags)) continue;
            if (!reopened(fd, flags) || ::lseek(fd, 0, SEEK_SET) < 0) return -1;
            e->fds.erase(it);
            return fd;
        }
    }
    return ::open(path, flags, perm);
}

void COpenFiles::Use(FILE* fp) {
    Key k;
    if (fp && keyOf(::fileno(fp), k)) table()[k].users.push_back(fp);
}

int COpenFiles::Release(FILE* fp) {
    if (!fp) return 0;
    Key k;
    auto& t = table();
    auto it = keyOf(::fileno(fp), k) ? t.find(k) : t.end();
    if (it == t.end()) return std::fclose(fp);
    Entry& e = it->second;
    e.users.erase(std::remove(e.users.begin(), e.users.end(), fp), e.users.end());
    if (!e.users.empty()) {
        e.parked.push_back({fp, ::getpid()});
        return std::fflush(fp);
    }
    int r = std::fclose(fp);
    for (ParkedStream const& p : e.parked) std::fclose(p.fp);
    for (ParkedFd const& p : e.fds) ::close(p.fd);
    t.erase(it);
    return r;
}

int COpenFiles::Close(int fd) {
    Key k;
    auto& t = table();
    auto it = keyOf(fd, k) ? t.find(k) : t.end();
    if (it == t.end() || it->second.users.empty()) return ::close(fd);
    it->second.fds.push_back({fd, ::getpid()});
    return 0;
}

int COpenFiles::ReadDescriptor(dev_t dev, ino_t ino) {
    auto& t = table();
    auto it = t.find({dev, ino});
    if (it == t.end()) return -1;
    for (ParkedFd const& p : it->second.fds)
        if (readable(p.fd)) return p.fd;
    for (FILE* fp : it->second.users)
        if (readable(::fileno(fp))) return ::fileno(fp);
    return -1;
}

}  // namespace ovrin
