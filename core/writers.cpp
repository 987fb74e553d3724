#include "core/writers.h"

#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <string>

namespace ovrin {

namespace {

constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr uint32_t kAclVersion = 2;
constexpr uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10, kOther = 0x20;
constexpr uint16_t kWrite = 2;

// The users of the system, by id, and the groups each belongs to.
std::vector<gid_t> GroupsOf(uid_t uid) {
    std::vector<gid_t> groups;
    struct passwd pw, *res = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &res) != 0 || !res) return groups;
    int n = 64;
    groups.resize(size_t(n));
    if (::getgrouplist(res->pw_name, res->pw_gid, groups.data(), &n) < 0) {
        groups.resize(size_t(n > 0 ? n : 0));
        if (n <= 0 || ::getgrouplist(res->pw_name, res->pw_gid, groups.data(), &n) < 0) n = 0;
    }
    groups.resize(size_t(n));
    return groups;
}

// Every user whose groups hold gid: its members by name and those whose own group it is. Asked
// for each plan of a cascade over a table with a list: kept for a second, which no change of the
// system's groups that matters outlives by much.
std::set<uid_t> ReadMembers(gid_t gid);

std::set<uid_t> MembersOf(gid_t gid) {
    struct Kept {
        gid_t gid;
        std::chrono::steady_clock::time_point at;
        std::set<uid_t> members;
    };
    thread_local std::vector<Kept> kept;
    auto const now = std::chrono::steady_clock::now();
    for (Kept& k : kept)
        if (k.gid == gid && now - k.at < std::chrono::seconds(1)) return k.members;
    std::erase_if(kept, [&](Kept const& k) { return k.gid == gid || now - k.at >= std::chrono::seconds(1); });
    kept.push_back({gid, now, ReadMembers(gid)});
    return kept.back().members;
}

std::set<uid_t> ReadMembers(gid_t gid) {
    std::set<uid_t> members;
    std::vector<char> buf(16384);
    struct group gr, *gres = nullptr;
    if (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &gres) == 0 && gres) {
        std::vector<std::string> names;
        for (char** m = gres->gr_mem; m && *m; ++m) names.emplace_back(*m);
        for (std::string const& name : names) {
            struct passwd pw, *res = nullptr;
            std::vector<char> pbuf(16384);
            if (::getpwnam_r(name.c_str(), &pw, pbuf.data(), pbuf.size(), &res) == 0 && res) members.insert(res->pw_uid);
        }
    }
    ::setpwent();
    struct passwd pw, *res = nullptr;
    while (::getpwent_r(&pw, buf.data(), buf.size(), &res) == 0 && res)
        if (res->pw_gid == gid) members.insert(res->pw_uid);
    ::endpwent();
    return members;
}

uint16_t Masked(FileAcl const& acl, uint16_t perm) {
    for (FileAcl::Entry const& e : acl.entries)
        if (e.tag == kMask) return uint16_t(perm & e.perm);
    return perm;
}

// Whether everyone may write the file: every class and every entry of its list.
bool AllMayWrite(struct stat const& st, FileAcl const& acl) {
    if ((st.st_mode & S_IWUSR) == 0 || (st.st_mode & S_IWOTH) == 0) return false;
    if (!acl.extended) return (st.st_mode & S_IWGRP) != 0;
    for (FileAcl::Entry const& e : acl.entries)
        if ((e.tag == kUser || e.tag == kGroupObj || e.tag == kGroup) && !(Masked(acl, e.perm) & kWrite)) return false;
    return true;
}

}  // namespace

FileAcl t_ReadAcl(int fd, char const* path) {
    FileAcl acl;
    char bytes[4 + 8 * 512];
    ssize_t n = fd >= 0 ? ::fgetxattr(fd, kAccessAcl, bytes, sizeof bytes)
                        : path ? ::getxattr(path, kAccessAcl, bytes, sizeof bytes) : -1;
    if (n < 0) {
        // No list, or a file system that keeps none: the bits say it all.
        if (errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP) acl.unread = true;
        return acl;
    }
    uint32_t version = 0;
    if (n < 4 || (n - 4) % 8 != 0 || (std::memcpy(&version, bytes, 4), version != kAclVersion)) {
        acl.unread = true;
        return acl;
    }
    for (ssize_t at = 4; at < n; at += 8) {
        FileAcl::Entry e;
        std::memcpy(&e.tag, bytes + at, 2);
        std::memcpy(&e.perm, bytes + at + 2, 2);
        std::memcpy(&e.id, bytes + at + 4, 4);
        acl.entries.push_back(e);
        if (e.tag == kUser || e.tag == kGroup || e.tag == kMask) acl.extended = true;
    }
    return acl;
}

bool t_UserMayWrite(uid_t uid, struct stat const& st, FileAcl const& acl) {
    if (uid == 0) return true;
    if (acl.unread) return false;
    if (uid == st.st_uid) return st.st_mode & S_IWUSR;
    std::vector<gid_t> const groups = GroupsOf(uid);
    auto in = [&](gid_t g) {
        for (gid_t x : groups)
            if (x == g) return true;
        return false;
    };
    if (!acl.extended) return st.st_mode & (in(st.st_gid) ? S_IWGRP : S_IWOTH);
    uint16_t groupobj = 0;
    for (FileAcl::Entry const& e : acl.entries) {
        if (e.tag == kUser && e.id == uid) return Masked(acl, e.perm) & kWrite;
        if (e.tag == kGroupObj) groupobj = e.perm;
    }
    // A user of the file's group or of a named group has what one of those entries gives,
    // never the others' rights.
    bool matched = false;
    if (in(st.st_gid)) {
        matched = true;
        if (Masked(acl, groupobj) & kWrite) return true;
    }
    for (FileAcl::Entry const& e : acl.entries) {
        if (e.tag != kGroup || !in(gid_t(e.id))) continue;
        matched = true;
        if (Masked(acl, e.perm) & kWrite) return true;
    }
    if (matched) return false;
    return st.st_mode & S_IWOTH;
}

bool t_WritersWithin(struct stat const& from, FileAcl const& from_acl, struct stat const& to, FileAcl const& to_acl) {
    if (from_acl.unread || to_acl.unread) return false;
    bool const gw = from_acl.extended ? false : (from.st_mode & S_IWGRP) != 0;
    // The common case: the same owner and group, and no list on either.
    if (!from_acl.extended && !to_acl.extended && to.st_uid == from.st_uid && (to.st_mode & S_IWUSR) &&
        (!gw || (to.st_gid == from.st_gid && (to.st_mode & S_IWGRP)) || (to.st_mode & S_IWOTH)) &&
        (!(from.st_mode & S_IWOTH) || (to.st_mode & S_IWOTH)))
        return true;
    if ((from.st_mode & S_IWOTH) && !AllMayWrite(to, to_acl)) return false;
    if ((from.st_mode & S_IWUSR) && !t_UserMayWrite(from.st_uid, to, to_acl)) return false;
    // The groups whose members may write the first file, and the users named in its list.
    std::set<gid_t> groups;
    std::set<uid_t> users;
    if (!from_acl.extended) {
        if (gw) groups.insert(from.st_gid);
    } else {
        for (FileAcl::Entry const& e : from_acl.entries) {
            if (!(Masked(from_acl, e.perm) & kWrite)) continue;
            if (e.tag == kGroupObj) groups.insert(from.st_gid);
            else if (e.tag == kGroup) groups.insert(gid_t(e.id));
            else if (e.tag == kUser) users.insert(uid_t(e.id));
        }
    }
    for (gid_t g : groups)
        for (uid_t u : MembersOf(g)) users.insert(u);
    for (uid_t u : users)
        if (!t_UserMayWrite(u, to, to_acl)) return false;
    return true;
}

}  // namespace ovrin
