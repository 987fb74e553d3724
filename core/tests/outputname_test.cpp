// Names a user gives for output, in a folder the group shares: whatever another member put under
// the name, a channel opened for writing and a command line's redirection write only the user's
// own file.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "core/beside.h"
#include "core/command.h"
#include "core/drivers/stream.h"
#include "core/init.h"
#include "core/names.h"
#include "core/tests/thrown.h"
#include "tests/support/sandbox.h"

using namespace ovrin;

namespace {

// The group's folder: ovuser1's, which ovuser2 of the same group may write too.
const std::string kShared = "/home/sales/disks/s/work";
const std::string kName = kShared + "/rep.txt";
// A file of ovuser1's outside it, where a link may lead.
const std::string kTarget = "/home/sales/target.txt";

// Runs fn as the user of group ovstaff under the umask, in this (forked) process.
bool becomeUser(uid_t uid, mode_t mask) {
    ::umask(mask);
    return ::setgroups(0, nullptr) == 0 && ::setresgid(1001, 1001, 1001) == 0 && ::setresuid(uid, uid, uid) == 0;
}

// What a member planted under kName, as ovuser2 or as ovuser1 himself.
struct Planted {
    char const* what;  // "link" (to kTarget), "fifo" (with a reader) or "file"
    uid_t by;
    std::string said;   // the start of what the refusal says; empty when the user's file is written
    char const* after;  // what the file written through the name (or left in it) holds
};

std::string const kOther = " (owner ovuser2, group ovstaff, mode 0666): in a folder others may write, ";
Planted const kCases[] = {
    {"link", 1002,
     "file " + kName + " is a symbolic link of ovuser2 in a folder others may write, where only links of the user, of "
                       "root or of the folder's owner (ovuser1) are followed: remove it",
     "before\n"},
    {"link", 1001, "", "out\n"},
    {"fifo", 1002, "file " + kName + kOther + "a FIFO of ovuser2 is not opened: remove it, or name another file", ""},
    {"file", 1002, "file " + kName + kOther + "a file not ovuser1's is neither emptied nor written: remove it, or name another file",
     "before\n"},
    {"file", 1001, "", "out\n"},
};

// Plants the case's name in the shared folder and runs write as ovuser1 (umask 077) in a child:
// what the child printed, then what the name (or the link's target) holds. A FIFO has a reader
// while write runs, so that a writer that opens it never waits; what reaches the reader is
// printed as the FIFO's contents.
std::string plantAndWrite(Planted const& c, std::function<int()> const& write) {
    ::unlink(kName.c_str());
    ovtest::WriteFile(kTarget, "before\n", 0600);
    EXPECT_EQ(::chown(kTarget.c_str(), 1001, 1001), 0);
    std::string const what = c.what;
    auto planted = ovtest::RunChild([&] {
        if (!becomeUser(c.by, 0)) return 90;
        if (what == "link") return ::symlink(kTarget.c_str(), kName.c_str()) == 0 ? 0 : 1;
        if (what == "fifo") return ::mkfifo(kName.c_str(), 0666) == 0 ? 0 : 1;
        int fd = ::open(kName.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        return fd >= 0 && ::write(fd, "before\n", 7) == 7 && ::close(fd) == 0 ? 0 : 1;
    });
    EXPECT_EQ(planted.code(), 0);
    int reader = what == "fifo" ? ::open(kName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    auto r = ovtest::RunChild(
        [&] {
            if (!becomeUser(1001, 077)) return 90;
            return write();
        },
        {{"b_account", "sales"}, {"-b_master", ""}, {"-b_uid", ""}});
    std::string held;
    if (reader >= 0) {
        char got[64];
        ssize_t n = ::read(reader, got, sizeof got);
        held = std::string(got, size_t(n > 0 ? n : 0));
        ::close(reader);
    } else {
        held = ovtest::ReadFile(what == "link" ? kTarget : kName);
    }
    return r.out + "|" + std::to_string(r.code()) + "|" + held;
}

class OutputName : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::WriteAccountFile("[sales]\nb_uid = 100\n");
        ovtest::MakeDirs(kShared);
        ASSERT_EQ(std::system(("chown 1001:1001 /home/sales " + kShared + " && chmod 2770 " + kShared).c_str()), 0);
    }
};

// The channel layer refuses with its file error (EACCES); the file stays as it was.
TEST_F(OutputName, AChannelOpenedForWritingWritesOnlyTheUsersOwnFile) {
    for (Planted const& c : kCases) {
        SCOPED_TRACE(std::string(c.what) + " of " + std::to_string(c.by));
        std::string got = plantAndWrite(c, [] {
            CStream s;
            OVFILE f;
            CFileInfo info;
            info.sName = (kName + ":@").c_str();
            info.sLinuxName = kName.c_str();
            if (s.Info(info, kName.c_str()) != 0) info.iOrg = ORG_STREAM;
            f.Reset();
            f.iAccess = ACC_WRITE;
            f.iFlags = FL_NL_LF;
            f.iDriver = DRV_STREAM;
            int code = thrown([&] { s.Open(&f, info); });
            if (code == 0) {
                if (s.Write("out\n", 1, 4, &f) != 4) code = -1;
                s.Close(&f);
                std::free(f.pBuffer);
            }
            std::printf("%d", code);
            std::fflush(stdout);
            return 0;
        });
        EXPECT_EQ(got, std::string(c.said.empty() ? "0" : "13") + "|0|" + c.after);
    }
}

// A command line's redirection is opened before the line runs: a name refused is said, and the
// line not run.
TEST_F(OutputName, ARedirectionWritesOnlyTheUsersOwnFile) {
    for (Planted const& c : kCases) {
        SCOPED_TRACE(std::string(c.what) + " of " + std::to_string(c.by));
        std::string got = plantAndWrite(c, [] {
            char a0[] = "outtest";
            char* argv[] = {a0, nullptr};
            t_Init(1, argv, 1, false);
            if (::chdir(kShared.c_str()) != 0) return 91;
            ::setenv("PWD", kShared.c_str(), 1);
            int st = t_system("echo out >rep.txt");
            std::printf("|%d %d", st, errno);
            std::fflush(stdout);
            return 0;
        });
        if (c.said.empty()) EXPECT_EQ(got, "|0 0|0|" + std::string(c.after));
        else EXPECT_EQ(got, "Command not run: " + c.said + "\r\n|-1 13|0|" + c.after);
    }
}

// A line refused for a later name leaves an earlier file of the user's as it was: none of its
// files is emptied before every name was accepted.
TEST_F(OutputName, ARefusedLineEmptiesNoneOfItsFiles) {
    std::string got = plantAndWrite(kCases[3], [] {
        char a0[] = "outtest";
        char* argv[] = {a0, nullptr};
        t_Init(1, argv, 1, false);
        if (::chdir(kShared.c_str()) != 0) return 91;
        ::setenv("PWD", kShared.c_str(), 1);
        ovtest::WriteFile(kShared + "/mine.txt", "kept\n", 0600);
        int st = t_system("echo out >mine.txt >rep.txt");
        std::printf("|%d [%s]", st, ovtest::ReadFile(kShared + "/mine.txt").c_str());
        std::fflush(stdout);
        return 0;
    });
    EXPECT_EQ(got, "Command not run: " + kCases[3].said + "\r\n|-1 [kept\n]|0|before\n");
}

// Where only the user or root may write, a name is opened as it always was: a link of another
// user's found there (put by root) is followed, and a device is written.
TEST_F(OutputName, NamesWhereOnlyTheUserWritesOpenAsBefore) {
    ASSERT_EQ(::chmod(kShared.c_str(), 0755), 0);
    ovtest::WriteFile(kTarget, "before\n", 0600);
    ASSERT_EQ(::chown(kTarget.c_str(), 1001, 1001), 0);
    ::unlink(kName.c_str());
    ASSERT_EQ(::symlink(kTarget.c_str(), kName.c_str()), 0);
    ASSERT_EQ(::lchown(kName.c_str(), 1002, 1001), 0);
    auto r = ovtest::RunChild([] {
        if (!becomeUser(1001, 077)) return 90;
        for (std::string const& name : {kName, std::string("/dev/null")}) {
            std::string why;
            int fd = t_OpenToWrite(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666, &why);
            std::printf("%d%s|", fd >= 0 && ::write(fd, "out\n", 4) == 4 ? 0 : errno, why.c_str());
        }
        std::fflush(stdout);
        return 0;
    });
    EXPECT_EQ(r.out, "0|0|");
    EXPECT_EQ(ovtest::ReadFile(kTarget), "out\n");
}

}  // namespace
