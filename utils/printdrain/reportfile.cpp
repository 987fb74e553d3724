#include "utils/printdrain/reportfile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/init.h"

namespace ovrin {

namespace {

constexpr char kHanded[] = "/dev/fd/";

// The refusal last told for each report path: a report that stays in the queue is met again
// every second, and its reason is said once, not once a cycle.
std::map<std::string, std::string>& told() {
    static std::map<std::string, std::string> reasons;
    return reasons;
}

// The spooler's folder each handed report was opened in, and its name there: the report is
// erased relative to the same folder.
struct Folder {
    int dir;
    std::string entry;
};

std::map<int, Folder>& folders() {
    static std::map<int, Folder> open;
    return open;
}

std::string userName(uid_t uid) {
    struct passwd pw, *res = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &res) == 0 && res) return res->pw_name;
    return "uid " + std::to_string(uid);
}

std::string kindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "no regular file";
}

// Why the report file open on fd is no report of login's to print; empty when it is one.
std::string refusal(int fd, const std::string& login) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return std::strerror(errno);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
    if (!S_ISREG(st.st_mode)) return "it is " + kindOf(st.st_mode) + ", not a regular file";
    if (st.st_nlink != 1)
        return "it is a file with " + std::to_string(st.st_nlink) + " names (owner " + userName(st.st_uid) +
               "), not a report file of its own";
    if (login.empty()) return "its record names no user";
    int uid = t_LinuxUid(login.c_str());
    if (uid < 0) return "its record names the account " + login + ", which is no user here";
    // Root's program spools as any account; no member can make a file of root's.
    if (st.st_uid != uid_t(uid) && st.st_uid != 0)
        return "it is a file of " + userName(st.st_uid) + ", not of " + login + ", whose report its record says it is";
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return std::string("others than its owner may write it (mode ") + mode + ")";
    // The spooling close opens a report to every reader (0644). A file its owner keeps from
    // others is no report of his, whoever moved it here: printdrain may read more than the
    // member who wrote the record, and what it prints lies in a tray the whole office takes from.
    if (!(st.st_mode & S_IROTH))
        return std::string("its owner keeps it from other users (mode ") + mode + "), as no report is kept";
    return std::string();
}

}  // namespace

CBString sREPORT_OPEN(const CBString& path, const CBString& login, CBString& why) {
    why = CBString();
    const std::string name(path.data(), size_t(path.size()));
    // The report is a name in the spooler's folder and nothing else: opened relative to that
    // folder, without following a link, so that no name a member put there leads anywhere else.
    const size_t slash = name.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    const std::string entry = slash == std::string::npos ? name : name.substr(slash + 1);
    std::string reason;
    int fd = -1;
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        reason = std::string("its folder cannot be opened: ") + std::strerror(errno);
    } else {
        // Left open across the print command's start: the command reads it as its /dev/fd name.
        fd = ::openat(dir, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) {
            reason = errno == ELOOP ? "it is a symbolic link, not a regular file"
                     : errno == ENXIO ? "it is " + kindOf(S_IFIFO) + ", not a regular file"
                                      : std::strerror(errno);
        } else {
            reason = refusal(fd, std::string(login.data(), size_t(login.size())));
        }
    }
    if (reason.empty()) {
        told().erase(name);
        folders()[fd] = Folder{dir, entry};
        return CBString((kHanded + std::to_string(fd)).c_str());
    }
    if (fd >= 0) ::close(fd);
    if (dir >= 0) ::close(dir);
    std::string& last = told()[name];
    if (last != reason) {
        last = reason;
        why = CBString((name + ": " + reason).c_str());
    }
    return CBString();
}

namespace {

// The descriptor behind what REPORT_OPEN$ handed out; -1 when it is no such name.
int handedFd(const CBString& handed) {
    const std::string h(handed.data(), size_t(handed.size()));
    if (h.rfind(kHanded, 0) != 0) return -1;
    int fd = std::atoi(h.c_str() + std::strlen(kHanded));
    return fd > 2 ? fd : -1;
}

}  // namespace

void vREPORT_CLOSE(const CBString& handed) {
    int fd = handedFd(handed);
    if (fd < 0) return;
    auto it = folders().find(fd);
    if (it != folders().end()) {
        ::close(it->second.dir);
        folders().erase(it);
    }
    ::close(fd);
}

int iREPORT_ERASE(const CBString& handed) {
    int fd = handedFd(handed);
    struct stat held, named;
    if (fd < 0 || ::fstat(fd, &held) != 0) return EBADF;
    auto it = folders().find(fd);
    if (it == folders().end()) return EBADF;
    const Folder& at = it->second;
    if (::fstatat(at.dir, at.entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    // A member may have put another file under the report's name while it printed.
    if (named.st_dev != held.st_dev || named.st_ino != held.st_ino) return EEXIST;
    return ::unlinkat(at.dir, at.entry.c_str(), 0) == 0 ? 0 : errno;
}

CBString sREPORT_FOLDER(const CBString& queue) {
    std::string dir(queue.data(), size_t(queue.size()));
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : dir.substr(0, slash);
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return CBString();
    if (!(st.st_mode & (S_IWGRP | S_IWOTH)) || (st.st_mode & S_ISVTX)) return CBString();
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
    const std::string said = "the spooler's folder " + dir + " (mode " + mode +
                             ") has no sticky bit: whoever may spool may remove or replace other users' " +
                             "waiting reports (chmod +t gives each user his own)";
    return CBString(said.c_str());
}

}  // namespace ovrin
