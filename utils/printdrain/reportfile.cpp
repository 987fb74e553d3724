#include "utils/printdrain/reportfile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
    return std::string();
}

}  // namespace

CBString sREPORT_OPEN(const CBString& path, const CBString& login, CBString& why) {
    why = CBString();
    const std::string name(path.data(), size_t(path.size()));
    // Left open across the print command's start: the command reads it as its /dev/fd name.
    int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    std::string reason;
    if (fd < 0) {
        reason = errno == ELOOP ? "it is a symbolic link, not a regular file"
                 : errno == ENXIO ? "it is " + kindOf(S_IFIFO) + ", not a regular file"
                                  : std::strerror(errno);
    } else {
        reason = refusal(fd, std::string(login.data(), size_t(login.size())));
    }
    if (reason.empty()) {
        told().erase(name);
        return CBString((kHanded + std::to_string(fd)).c_str());
    }
    if (fd >= 0) ::close(fd);
    std::string& last = told()[name];
    if (last != reason) {
        last = reason;
        why = CBString((name + ": " + reason).c_str());
    }
    return CBString();
}

void vREPORT_CLOSE(const CBString& handed) {
    const std::string h(handed.data(), size_t(handed.size()));
    if (h.rfind(kHanded, 0) != 0) return;
    int fd = std::atoi(h.c_str() + std::strlen(kHanded));
    if (fd > 2) ::close(fd);
}

}  // namespace ovrin
