// Opening a table's files by name. They lie in folders others may write, where anyone may put a
// symbolic link, or anything else, under a file's name at any moment: a check of the name made
// before the opening says nothing of what the opening meets. So a file is opened without
// following a link at its name, what opened is looked at through the descriptor, and a link is
// followed only when the rule the program set lets that very link be followed (the link is held
// open meanwhile, and what opens is what it names).
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/isam/isam.h"
#include "platform/isam/isam_int.h"

namespace ovrin::isam {

namespace {

int (*g_linkRule)(const char*, const struct stat*) = nullptr;

constexpr int kLinkDepth = 8;

int Close(int fd, int e) {
    ::close(fd);
    errno = e;
    return -1;
}

int Open(const std::string& path, int flags, int depth, struct stat* st);

// What the link at path names, opened; -1 with errno (ELOOP: a link the rule does not let this
// process follow, or too many in a row).
int Linked(const std::string& path, int flags, int depth, struct stat* st) {
    if (depth >= kLinkDepth) {
        errno = ELOOP;
        return -1;
    }
    int lfd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (lfd < 0) return -1;
    struct stat link {};
    // Something else put under the name meanwhile is looked at again from the start.
    if (::fstat(lfd, &link) != 0) return Close(lfd, errno);
    if (!S_ISLNK(link.st_mode)) return Close(lfd, EAGAIN);
    if (g_linkRule && !g_linkRule(path.c_str(), &link)) return Close(lfd, ELOOP);
    char target[PATH_MAX];
    ssize_t n = ::readlinkat(lfd, "", target, sizeof target);
    if (n <= 0 || size_t(n) >= sizeof target) return Close(lfd, n < 0 ? errno : ENAMETOOLONG);
    ::close(lfd);
    std::string to(target, size_t(n));
    if (to[0] != '/') {
        size_t slash = path.rfind('/');
        if (slash != std::string::npos) to.insert(0, path, 0, slash + 1);
    }
    return Open(to, flags, depth + 1, st);
}

int Open(const std::string& path, int flags, int depth, struct stat* st) {
    struct stat own;
    if (!st) st = &own;
    for (int tries = 0; tries < 3; ++tries) {
        int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 && errno == ELOOP) fd = Linked(path, flags, depth, st);
        if (fd < 0 && errno == EAGAIN) continue;
        if (fd < 0) return -1;
        if (::fstat(fd, st) != 0) return Close(fd, errno);
        // A FIFO or device under the name is no file of a table.
        if (!S_ISREG(st->st_mode)) return Close(fd, EBADFILE);
        // (O_NONBLOCK, which kept the opening from waiting on a FIFO, changes nothing for a
        // regular file's reads, writes and locks.)
        return fd;
    }
    errno = EAGAIN;
    return -1;
}

}  // namespace

int OpenFile(const std::string& path, int flags, struct stat* st) { return Open(path, flags, 0, st); }

}  // namespace ovrin::isam

extern "C" void islinkrule(int (*followed)(const char* path, const struct stat* link)) {
    ovrin::isam::g_linkRule = followed;
}
