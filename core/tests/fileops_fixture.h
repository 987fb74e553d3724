// A started system for the file-level tests: the accounts ovuser1-3 (own uids 101-103) with a
// drive s each, owned by their Linux users (ovuser1 and ovuser2 in group ovstaff 1001, ovuser3
// in ovother 1003), an account "ghost" without a Linux user, t_Init run once as root with the
// account ovuser1, and children that act as a set-user-ID-root program that lowered itself to
// one of the users.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/isam/isam.h"

#include "base/scr.h"
#include "core/filemngr.h"
#include "core/init.h"
#include "tests/support/sandbox.h"

namespace fotest {

inline const std::string kDisk1 = "/home/ovuser1/disks/s/";
inline const std::string kDisk2 = "/home/ovuser2/disks/s/";
inline const std::string kDisk3 = "/home/ovuser3/disks/s/";
inline const std::string kSystemDisk = "/home/system/disks/s/";

inline void ChangeDir(const std::string& dir) {
    if (::chdir(dir.c_str()) != 0) std::abort();
    ::setenv("PWD", dir.c_str(), 1);
}

inline void Own(const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
    if (::chown(path.c_str(), uid, gid) != 0 || ::chmod(path.c_str(), mode) != 0) std::abort();
}

// A file with its owner, group and mode.
inline void Make(const std::string& path, const std::string& content, uid_t uid, gid_t gid, mode_t mode = 0644) {
    ovtest::WriteFile(path, content);
    Own(path, uid, gid, mode);
}

// Each user's drive s, empty, writable by its owner only.
inline void FreshDisks() {
    struct Disk {
        const char* user;
        uid_t uid;
        gid_t gid;
    };
    for (Disk d : {Disk{"ovuser1", 1001, 1001}, Disk{"ovuser2", 1002, 1001}, Disk{"ovuser3", 1003, 1003}}) {
        std::string home = std::string("/home/") + d.user;
        ovtest::RemoveTree(home + "/disks/s");
        ovtest::MakeDirs(home + "/disks/s", 0755);
        ::chmod(home.c_str(), 0755);
        Own(home + "/disks", d.uid, d.gid, 0755);
        Own(home + "/disks/s", d.uid, d.gid, 0755);
    }
}

inline std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string Format(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// Makes this process a set-user-ID-root program that lowered itself to uid:gid (root stays the
// saved id), with privilege level level.
inline bool BecomeUser(uid_t uid, gid_t gid, int level) {
    if (::setgroups(0, nullptr) != 0) return false;
    if (::setresgid(gid, gid, 0) != 0 || ::setresuid(uid, uid, 0) != 0) return false;
    ovrin::Ovrin->iPrivLev = level;
    return true;
}

// Runs fn as such a program in a child; what fn returns comes back, or "setup failed".
inline std::string AsUser(uid_t uid, gid_t gid, int level, const std::function<std::string()>& fn) {
    auto r = ovtest::RunChild([&] {
        if (!BecomeUser(uid, gid, level)) return 3;
        std::string out = fn();
        std::fputs(out.c_str(), stdout);
        return 0;
    });
    return r.code() == 0 ? r.out : "setup failed";
}

// The effective user id is the real one again.
inline const char* Dropped() { return ::geteuid() == ::getuid() ? "dropped" : "RAISED"; }

inline struct stat StatOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) st.st_ino = 0;
    return st;
}

class System : public ::testing::Environment {
public:
    void SetUp() override {
        ovtest::WriteAccountFile("[system]\nb_uid = 1\n"
                                 "[ovuser1]\nb_uid = 101\n"
                                 "[ovuser2]\nb_uid = 102\n"
                                 "[ovuser3]\nb_uid = 103\n"
                                 "[ghost]\nb_uid = 200\n");
        FreshDisks();
        // An account of the file without a Linux user, with a disk of its own.
        ovtest::MakeDirs("/home/ghost/disks/s");
        ::setenv("b_account", "ovuser1", 1);
        for (const char* v : {"b_master", "b_uid", "b_privlev", "b_opennl", "b_maxfiles", "LC_ALL"}) ::unsetenv(v);
        ::setenv("LANG", "C.UTF-8", 1);
        char a0[] = "fileopstest";
        char* argv[] = {a0, nullptr};
        ovrin::t_Init(1, argv, 1, false);
        ChangeDir(kDisk1);
    }
    void TearDown() override { ovrin::t_Exit(); }
};

inline const auto* const kSystem = ::testing::AddGlobalTestEnvironment(new System);

class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(ovrin::FileMngr, nullptr);
        FreshDisks();
        ovrin::FileMngr->iLockTimeout = 0;
        ovrin::Ovrin->iPrivLev = 0;
        ChangeDir(kDisk1);
    }
    void TearDown() override { ChangeDir(kDisk1); }
};

// A keyed file as the library builds it: one unique character key at the start of the record.
inline void MakeKeyed(const std::string& path, uid_t uid, gid_t gid) {
    struct keydesc k;
    std::memset(&k, 0, sizeof k);
    k.k_flags = ISNODUPS;
    k.k_nparts = 1;
    k.k_part[0].kp_start = 0;
    k.k_part[0].kp_leng = 6;
    k.k_part[0].kp_type = CHARTYPE;
    int fd = isbuild(path.c_str(), 27, &k, ISINOUT | ISEXCLLOCK);
    ASSERT_GE(fd, 0) << iserrno;
    isclose(fd);
    Own(path + ".dat", uid, gid, 0644);
    Own(path + ".idx", uid, gid, 0644);
}


}  // namespace fotest
