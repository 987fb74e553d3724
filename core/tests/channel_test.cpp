#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "base/scr.h"
#include "core/channel.h"
#include "core/drivers/stream.h"
#include "core/filemngr.h"
#include "core/fileops.h"
#include "core/names.h"
#include "core/stdio.h"
#include "core/tests/channel_fixture.h"
#include "tests/support/sandbox.h"

using namespace ovrin;
using chtest::ChannelTest;
using chtest::kDisk;
using chtest::kSystemDisk;
using chtest::LockHolder;

namespace {

const std::string kElf("\x7F"
                       "ELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00",
                       16);

double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The stream driver as it would be if its probe met another process's lock on the file: no
// local driver's probe waits on a lock yet, and the waiting loops must still be exercised.
class LockedProbeStream : public CStream {
public:
    LockedProbeStream() : CStream(103) {}
    int Info(CFileInfo& info, CBString const& path) override {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            struct flock fl {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            bool held = ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
            ::close(fd);
            if (held) {
                errno = 1023;
                return 1023;
            }
        }
        return CStream::Info(info, path);
    }
};

// Puts the lock-aware probe in the stream driver's place for one test.
class LockedProbe {
public:
    LockedProbe() : saved_(FileMngr->apDrivers[DRV_STREAM]) { FileMngr->apDrivers[DRV_STREAM] = &probe_; }
    ~LockedProbe() { FileMngr->apDrivers[DRV_STREAM] = saved_; }

private:
    LockedProbeStream probe_;
    CStorage* saved_;
};

int openOn(int ch, const char* name, t_FileOrg org, t_FileAccess acc, int flags = 0) {
    return t_Open(ch, name, t_Device(name), org, acc, flags);
}

}  // namespace

TEST_F(ChannelTest, RangeOpenAndFreeChecks) {
    int count = FileMngr->iChannels;
    ovtest::WriteFile(kDisk + "checks.txt", "x\n");
    EXPECT_EQ(thrown([] { t_CheckRange(-1); }), 1053);
    EXPECT_EQ(thrown([&] { t_CheckRange(count); }), 1053);
    EXPECT_EQ(thrown([&] { t_GetFile(count); }), 1053);
    EXPECT_EQ(thrown([&] { t_GetFileChecked(-1); }), 1053);
    EXPECT_EQ(thrown([] { t_Eof(-1); }), 1053);
    EXPECT_EQ(thrown([] { openOn(-1, "checks.txt", ORG_STREAM, ACC_READ); }), 1053);
    EXPECT_EQ(t_CheckRange(count - 1), &FileMngr->vFiles[size_t(count - 1)]);

    EXPECT_EQ(openOn(5, "checks.txt", ORG_STREAM, ACC_WRITE), 1);
    OVFILE* f = t_GetFile(5);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(t_GetFileNum(f), 5);
    EXPECT_EQ(t_CheckOpen(5, ORG_STREAM, ACC_WRITE), f);
    EXPECT_EQ(t_CheckOpen(5, 0, ACC_APPEND), f);  // shares the write bit
    EXPECT_EQ(thrown([] { t_CheckOpen(5, 0, ACC_READ); }), 1014);
    EXPECT_EQ(f->iLastError, 1014);
    EXPECT_EQ(thrown([] { t_CheckOpen(5, ORG_KEYED | ORG_DIRECT, ACC_WRITE); }), 1064);
    EXPECT_EQ(f->iLastError, 1064);
    EXPECT_EQ(thrown([] { t_CheckOpen(6, 0, ACC_READ); }), EBADF);
    EXPECT_EQ(t_GetFileChecked(6)->iLastError, EBADF);
    EXPECT_EQ(t_GetFile(6), nullptr);
    EXPECT_EQ(thrown([] { t_CheckFree(5); }), 1019);
    EXPECT_EQ(thrown([] { openOn(5, "checks.txt", ORG_STREAM, ACC_READ); }), 1019);
    EXPECT_TRUE(t_GetFile(5)->bOpen);
    EXPECT_EQ(t_CheckFree(6), t_GetFileChecked(6));

    OVFILE outside;
    EXPECT_EQ(t_GetFileNum(&outside), -1);
    EXPECT_EQ(t_GetFileNum(nullptr), -1);
    EXPECT_EQ(t_NextFile(), 1);
    EXPECT_EQ(t_LastFile(), count - 1);
}

TEST_F(ChannelTest, NoFreeChannelLeft) {
    ovtest::WriteFile(kDisk + "many.txt", "x\n");
    int count = FileMngr->iChannels;
    for (int ch = 1; ch < count; ++ch) ASSERT_EQ(openOn(ch, "many.txt", ORG_STREAM, ACC_READ), 1) << ch;
    EXPECT_EQ(thrown([] { t_NextFile(); }), 1053);
    EXPECT_EQ(thrown([] { t_LastFile(); }), 1053);
    t_Close(7);
    t_Close(9);
    EXPECT_EQ(t_NextFile(), 7);
    EXPECT_EQ(t_LastFile(), 9);
    EXPECT_EQ(t_CloseAll(), count - 3);
    EXPECT_EQ(t_CloseAll(), 0);
}

TEST(ChannelDevice, ClassOfNames) {
    struct Case {
        const char* name;
        t_DevType dev;
    };
    const Case cases[] = {
        {"prt1", DEV_PRINTER},       {"report:prt2", DEV_PRINTER}, {"PRT12x", DEV_PRINTER},
        {"prt", DEV_DISK},           {"x:prt", DEV_NONE},          {"com1", DEV_SERIAL},
        {"modem:COM2", DEV_SERIAL},  {"tape", DEV_TAPE},           {"x:tape3", DEV_TAPE},
        {"tapes", DEV_DISK},         {"CONSOLE", DEV_CONSOLE},     {"con", DEV_CONSOLE},
        {"x:con", DEV_NONE},         {"notes.lst", DEV_DISK},      {"notes.lst:s", DEV_DISK},
        {"notes.lst:", DEV_DISK},    {"/etc/passwd:@", DEV_DISK},  {"notes.lst:ab", DEV_NONE},
        {"notes.lst:9", DEV_NONE},   {"", DEV_DISK},               {"a:b:c", DEV_DISK},
    };
    for (const auto& c : cases) EXPECT_EQ(t_Device(c.name), c.dev) << c.name;
    EXPECT_EQ(t_Device(nullptr), DEV_DISK);
}

TEST_F(ChannelTest, ProbeFindsTextFilesFoldersAndOwners) {
    ovtest::WriteFile(kDisk + "notes.txt", "one\ntwo\n");
    ovtest::WriteFile(kDisk + "prog", kElf + std::string(64, '\0'));
    ovtest::MakeDirs(kDisk + "docs");

    CFileInfo info;
    EXPECT_EQ(t_FInfo(info, " \tnotes.txt\r\n"), 0);
    EXPECT_TRUE(info.bExists);
    EXPECT_EQ(info.iOrg, ORG_STREAM);
    EXPECT_EQ(info.iDriver, DRV_STREAM);
    EXPECT_EQ(std::string(info.sName.c_str()), "notes.txt");
    EXPECT_EQ(std::string(info.sLinuxName.c_str()), kDisk + "notes.txt");
    EXPECT_EQ(t_Engine("notes.txt"), CBString("stream"));

    CFileInfo prog;
    EXPECT_EQ(t_FInfo(prog, "prog"), 0);
    EXPECT_EQ(prog.iOrg, ORG_PROGRAM);

    CFileInfo docs;
    EXPECT_EQ(t_FInfo(docs, "docs"), 0);
    EXPECT_EQ(docs.iOrg, ORG_FOLDER);
    EXPECT_EQ(docs.iDriver, DRV_FOLDER);
    EXPECT_EQ(t_Engine("docs"), CBString());
    EXPECT_EQ(t_Engine("missing.txt"), CBString());
    EXPECT_EQ(t_Engine("prt1"), CBString());

    // Nobody owns a missing name: the probe tells who would own a new file of that name.
    struct Owner {
        const char* name;
        uid_t uid;
        int owner;
    };
    const Owner owners[] = {
        {"missing.txt", 0, -1},                // the caller (root, who has no account)
        {"ovuser1\\missing.txt", 1001, 101},   // the session's own account: its master's user
        {"OVUSER1\\missing.txt", 1001, 101},
        {"ovuser2\\missing.txt", 1002, -1},    // a sub-account of ovuser1 with its own user
        {"system\\missing.txt", 990, 1},
    };
    for (const auto& o : owners) {
        CFileInfo miss;
        EXPECT_EQ(t_FInfo(miss, o.name), 2) << o.name;
        EXPECT_FALSE(miss.bExists) << o.name;
        EXPECT_EQ(miss.stStat.st_uid, o.uid) << o.name;
        EXPECT_EQ(miss.iOwner, o.owner) << o.name;
    }
}

// Folders and libraries are found after the stream driver has looked at the same path, also
// through a link, also by a record that has already probed something else; names that hold no
// folder fall through to the missing-name answer.
TEST_F(ChannelTest, ProbeTellsFoldersAndLibrariesFromOtherNames) {
    ovtest::MakeDirs(kDisk + "docs");
    ASSERT_EQ(t_Mklib("books.lib"), 0);
    ASSERT_EQ(::symlink((kDisk + "docs").c_str(), (kDisk + "docslink").c_str()), 0);
    ASSERT_EQ(::mkfifo((kDisk + "pipe").c_str(), 0644), 0);
    ovtest::WriteFile(kDisk + "notes.txt", "one\n");
    struct Case {
        const char* name;
        int code;
        int org;
    };
    const Case cases[] = {
        {"docs", 0, ORG_FOLDER},     {"books.lib", 0, ORG_LIBRARY}, {"docslink", 0, ORG_FOLDER},
        {"missing", 2, 0},           {"pipe", 2, 0},
        {"notes.txt", 0, ORG_STREAM}, {"docs", 0, ORG_FOLDER},     {"missing", 2, 0},
    };
    CFileInfo reused;
    for (const auto& c : cases) {
        CFileInfo fresh;
        for (CFileInfo* info : {&fresh, &reused}) {
            EXPECT_EQ(t_FInfo(*info, c.name), c.code) << c.name;
            EXPECT_EQ(info->bExists, c.code == 0) << c.name;
            if (c.code == 0) {
                EXPECT_EQ(info->iOrg, c.org) << c.name;
            }
        }
    }
}

TEST_F(ChannelTest, ProbeFailures) {
    struct Case {
        const char* name;
        int code;
    };
    const Case cases[] = {
        {"", 1009},
        {" \t\r\n\v\f", 1009},
        {"ghost\\x.txt", 1017},   // an account of the file without a Linux user
        {"nosuchacct\\x.txt", 1017},  // no such account at all
        {"x.txt:q", ENODEV},      // a drive that does not exist
        {"x.txt:9", ENODEV},      // not a name of any device class
        {"tape", ENODEV},
        {"prt1", ENODEV},         // no printer driver in this process
    };
    for (const auto& c : cases) {
        CFileInfo info;
        errno = 0;
        EXPECT_EQ(t_FInfo(info, c.name), c.code) << c.name;
        EXPECT_EQ(errno, c.code) << c.name;
        CFileInfo located;
        EXPECT_EQ(t_Locate(located, c.name), c.code) << c.name;
    }
    CFileInfo info;
    EXPECT_EQ(t_FInfo(info, nullptr), 1009);
}

TEST_F(ChannelTest, LocateFallsBackToTheSystemAccountAndTheDriveRoot) {
    ovtest::WriteFile(kSystemDisk + "common.txt", "shared\n");
    ovtest::WriteFile(kDisk + "own.txt", "own\n");

    CFileInfo info;
    EXPECT_EQ(t_FInfo(info, "common.txt"), 2);
    EXPECT_EQ(t_Locate(info, "common.txt"), 0);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(std::string(info.sName.c_str()), "system\\common.txt");
    EXPECT_EQ(std::string(info.sLinuxName.c_str()), kSystemDisk + "common.txt");

    CFileInfo own;
    EXPECT_EQ(t_Locate(own, "own.txt"), 0);
    EXPECT_EQ(std::string(own.sName.c_str()), "own.txt");

    // A name with an account part is not looked for in the system account.
    CFileInfo named;
    EXPECT_EQ(t_Locate(named, "ovuser1\\common.txt"), 2);
    EXPECT_EQ(errno, ENOENT);

    // The system account's own session looks nowhere else.
    Ovrin->iUid = 0;
    CFileInfo root;
    EXPECT_EQ(t_Locate(root, "common.txt"), 2);
}

TEST_F(ChannelTest, LocateFindsLibraryMembersFromTheDriveRoot) {
    ovtest::WriteFile(kDisk + "sales.lib/jan", "january\n");
    ovtest::WriteFile(kDisk + "sales.lib/feb", "february\n");
    ovtest::MakeDirs(kDisk + "work");
    chtest::ChangeDir(kDisk + "work");
    Ovrin->iUid = 0;
    CFileInfo info;
    EXPECT_EQ(t_Locate(info, "sales.lib.jan"), 0);
    EXPECT_EQ(info.iOrg, ORG_STREAM);
    EXPECT_EQ(std::string(info.sLinuxName.c_str()), kDisk + "sales.lib/jan");
    // A missing member leaves the record as the first probe left it.
    CFileInfo miss;
    EXPECT_EQ(t_Locate(miss, "sales.lib.mar"), 2);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(std::string(miss.sName.c_str()), "sales.lib.mar");
}

// A Linux path is named with ":@" and found as it stands, capitals kept; without the suffix a
// name that starts with '/' is one from the root of the current drive.
TEST_F(ChannelTest, LocateTakesLinuxPathsMarkedAsSuch) {
    ovtest::MakeDirs("/tmp/linuxpaths");
    ovtest::WriteFile("/tmp/linuxpaths/Mixed.TXT", "x\n");
    ovtest::WriteFile(kDisk + "rel/low.txt", "x\n");
    struct Case {
        const char* name;
        int code;
        const char* linux;  // null: not looked at
    };
    const Case cases[] = {
        {"/tmp/linuxpaths/Mixed.TXT:@", 0, "/tmp/linuxpaths/Mixed.TXT"},
        {"rel/low.txt:@", 0, "rel/low.txt"},  // relative to the working directory
        {"/tmp/linuxpaths/nothere:@", 2, nullptr},
        {"/tmp/linuxpaths/Mixed.TXT", 2, nullptr},
    };
    for (const auto& c : cases) {
        CFileInfo info;
        EXPECT_EQ(t_Locate(info, c.name), c.code) << c.name;
        if (c.linux) {
            EXPECT_EQ(std::string(info.sLinuxName.c_str()), c.linux) << c.name;
            EXPECT_EQ(info.iOrg, ORG_STREAM) << c.name;
        }
    }
    ovtest::WriteFile(kDisk + "tmp/linuxpaths/mixed.txt", "drive\n");
    CFileInfo rooted;
    EXPECT_EQ(t_Locate(rooted, "/tmp/linuxpaths/Mixed.TXT"), 0);
    EXPECT_EQ(std::string(rooted.sLinuxName.c_str()), kDisk + "tmp/linuxpaths/mixed.txt");
}

TEST_F(ChannelTest, OpenCreatesATextFileAndFillsTheChannel) {
    ::unlink((kDisk + "new.txt").c_str());
    EXPECT_EQ(openOn(3, "new.txt", ORG_STREAM, ACC_WRITE), 1);
    OVFILE* f = t_GetFile(3);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->iOrg, ORG_STREAM);
    EXPECT_EQ(f->iDriver, DRV_STREAM);
    EXPECT_EQ(f->iAccess, ACC_WRITE);
    EXPECT_EQ(f->iDevice, DEV_DISK);
    EXPECT_EQ(f->iFlags, uint32_t(FL_NL_CR));  // the file manager's line end
    EXPECT_EQ(f->iLastError, 0);  // the probe found nothing, but the channel has no error
    EXPECT_EQ(std::string(f->sName.c_str()), "new.txt");
    EXPECT_EQ(std::string(f->sLinuxName.c_str()), kDisk + "new.txt");
    EXPECT_TRUE(ovtest::Exists(kDisk + "new.txt"));
    t_Close(3);
    EXPECT_FALSE(FileMngr->vFiles[3].bOpen);
    EXPECT_EQ(FileMngr->vFiles[3].pBuffer, nullptr);
    EXPECT_TRUE(FileMngr->vFiles[3].sName.empty());

    // Line end given: kept; a character set: copied to the input set as well.
    const int flags = int(FL_NL_LF) | CS_LT9 | int(FL_EXCLUSIVE);
    EXPECT_EQ(openOn(3, "new.txt", ORG_STREAM, ACC_READ, flags), 1);
    EXPECT_EQ(t_GetFile(3)->iFlags, uint32_t(flags | (CS_LT9 << 16)));
    EXPECT_EQ(t_GetFile(3)->iLastError, 0);
}

TEST_F(ChannelTest, OpenChecksTheOrganisation) {
    ovtest::WriteFile(kDisk + "text.txt", "x\n");
    ovtest::WriteFile(kDisk + "prog", kElf);
    ovtest::MakeDirs(kDisk + "docs");
    ovtest::WriteFile(kDisk + "notes.lib/one", "1\n");

    struct Case {
        const char* name;
        t_FileOrg org;
        int thrown;     // 0: opens
        int openedOrg;  // organisation of the open channel
    };
    const Case cases[] = {
        {"text.txt", ORG_STREAM, 0, ORG_STREAM},
        {"text.txt", ORG_NONE, 0, ORG_STREAM},
        {"text.txt", ORG_KEYED, 1064, 0},
        {"text.txt", ORG_FOLDER, 1064, 0},
        {"prog", ORG_STREAM, 1064, 0},
        {"prog", ORG_NONE, 0, ORG_PROGRAM},
        {"prog", ORG_PROGRAM, 0, ORG_PROGRAM},
        {"docs", ORG_FOLDER, 0, ORG_FOLDER},
        {"docs/", ORG_FOLDER, 0, ORG_FOLDER},
        {"docs", ORG_LIBRARY, 0, ORG_LIBRARY},  // a folder read as a library
        {"docs", ORG_STREAM, 1064, 0},
        {"notes.lib", ORG_LIBRARY, 0, ORG_LIBRARY},
        {"notes.lib", ORG_FOLDER, 0, ORG_FOLDER},  // a library read as a folder
        {"/", ORG_FOLDER, 1009, 0},                // nothing left of the name
        {"", ORG_STREAM, 1009, 0},
    };
    for (const auto& c : cases) {
        int e = thrown([&] { EXPECT_EQ(openOn(4, c.name, c.org, ACC_READ), 1) << c.name; });
        EXPECT_EQ(e, c.thrown) << c.name << " org " << c.org;
        OVFILE* f = t_GetFileChecked(4);
        EXPECT_EQ(f->bOpen, c.thrown == 0) << c.name;
        EXPECT_EQ(c.thrown ? f->iLastError : f->iOrg, c.thrown ? c.thrown : c.openedOrg) << c.name;
        if (std::string(c.name) == "docs/") {
            EXPECT_EQ(std::string(f->sName.c_str()), "docs");
        }
        t_Close(4);
    }
}

TEST_F(ChannelTest, OpenFallsBackToTheDriveRootAndTheSystemAccount) {
    ovtest::WriteFile(kDisk + "rootfile.txt", "root\n");
    ovtest::WriteFile(kSystemDisk + "common.txt", "shared\n");
    ovtest::MakeDirs(kDisk + "work");
    chtest::ChangeDir(kDisk + "work");

    EXPECT_EQ(openOn(2, "rootfile.txt", ORG_STREAM, ACC_READ), 1);
    EXPECT_EQ(std::string(t_GetFile(2)->sName.c_str()), "/rootfile.txt");
    EXPECT_EQ(std::string(t_GetFile(2)->sLinuxName.c_str()), kDisk + "rootfile.txt");
    t_Close(2);

    // Present only in the system account: a user's session opens the system's file.
    EXPECT_EQ(openOn(2, "common.txt", ORG_STREAM, ACC_READ), 1);
    EXPECT_EQ(std::string(t_GetFile(2)->sName.c_str()), "system\\common.txt");
    EXPECT_EQ(std::string(t_GetFile(2)->sLinuxName.c_str()), kSystemDisk + "common.txt");
    // Messages about the channel's name still name the file as first converted.
    EXPECT_EQ(std::string(t_sOvrinFname.c_str()), "common.txt");
    t_Close(2);

    // Writing never goes to the system's file: a missing file is created where it was named.
    EXPECT_EQ(openOn(2, "common.txt", ORG_STREAM, ACC_WRITE), 1);
    EXPECT_EQ(std::string(t_GetFile(2)->sLinuxName.c_str()), kDisk + "work/common.txt");
    t_Close(2);
    EXPECT_EQ(ovtest::ReadFile(kSystemDisk + "common.txt"), "shared\n");

    struct Case {
        const char* name;
        int uid;
        int code;
    };
    const Case cases[] = {
        {"elsewhere.txt", 101, ENOENT},
        {"system\\elsewhere.txt", 101, ENOENT},
        {"ovuser1\\common.txt", 101, ENOENT},  // an account part is not searched elsewhere
        {"shared.txt", 0, ENOENT},             // the system's own session: no fall-back
    };
    ovtest::WriteFile(kSystemDisk + "shared.txt", "s\n");
    for (const auto& c : cases) {
        Ovrin->iUid = c.uid;
        EXPECT_EQ(thrown([&] { openOn(2, c.name, ORG_STREAM, ACC_READ); }), c.code) << c.name;
        EXPECT_FALSE(t_GetFileChecked(2)->bOpen);
        EXPECT_EQ(t_GetFileChecked(2)->iLastError, c.code) << c.name;
    }
}

TEST_F(ChannelTest, OpenFailuresLeaveTheChannelClosed) {
    ovtest::WriteFile(kDisk + "ok.txt", "x\n");
    struct Case {
        const char* name;
        t_FileOrg org;
        t_FileAccess acc;
        int code;
    };
    const Case cases[] = {
        {"x.txt:q", ORG_STREAM, ACC_WRITE, ENODEV},         // drive directory missing
        {"nosuchacct\\x.txt", ORG_STREAM, ACC_WRITE, ENODEV},   // no such account: no Linux path
        {"prt1", ORG_STREAM, ACC_WRITE, ENODEV},            // no printer driver
        {"x.txt:9", ORG_STREAM, ACC_WRITE, ENODEV},
        {"ok.txt", ORG_STREAM, ACC_READWRITE, 1014},        // the stream driver's refusal
        {"missing.txt", ORG_DIRECT, ACC_WRITE, ENOENT},     // only streams are made here
        {"true", ORG_PIPE, ACC_READWRITE, 1014},            // a pipe goes one way only
    };
    for (const auto& c : cases) {
        EXPECT_EQ(thrown([&] { openOn(6, c.name, c.org, c.acc); }), c.code) << c.name;
        OVFILE* f = t_GetFileChecked(6);
        EXPECT_FALSE(f->bOpen) << c.name;
        EXPECT_EQ(f->iLastError, c.code) << c.name;
        EXPECT_EQ(f->pFile, nullptr);
    }
}

TEST_F(ChannelTest, ProbesWaitForALockUpToTheTimeOut) {
    ovtest::WriteFile(kDisk + "locked.txt", "x\n");
    LockedProbe probe;
    {
        LockHolder holder(kDisk + "locked.txt", F_WRLCK);
        ASSERT_TRUE(holder.Ready());
        FileMngr->iLockTimeout = 2;
        CFileInfo info;
        auto t0 = std::chrono::steady_clock::now();
        errno = 0;
        EXPECT_EQ(t_FInfo(info, "locked.txt"), 1023);
        EXPECT_EQ(errno, 1023);
        double waited = secondsSince(t0);
        EXPECT_GE(waited, 2.0);
        EXPECT_LT(waited, 30.0);

        t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(t_Locate(info, "locked.txt"), 1023);
        EXPECT_GE(secondsSince(t0), 2.0);

        // The open itself does not wait: its caller retries.
        EXPECT_EQ(openOn(2, "locked.txt", ORG_STREAM, ACC_READ), 0);
        EXPECT_FALSE(t_GetFileChecked(2)->bOpen);
        EXPECT_EQ(t_GetFileChecked(2)->iLastError, 1023);
    }
    {
        // Without a time-out the probe waits until the lock goes.
        LockHolder holder(kDisk + "locked.txt", F_WRLCK, 1200);
        ASSERT_TRUE(holder.Ready());
        FileMngr->iLockTimeout = 0;
        CFileInfo info;
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(t_FInfo(info, "locked.txt"), 0);
        EXPECT_GE(secondsSince(t0), 1.0);
        EXPECT_EQ(info.iOrg, ORG_STREAM);
    }
}

TEST_F(ChannelTest, WholeFileLock) {
    std::string path = kDisk + "flock.txt";
    ovtest::WriteFile(path, "x\n");
    int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    {
        LockHolder reader(path, F_RDLCK);
        ASSERT_TRUE(reader.Ready());
        EXPECT_EQ(t_FLock(fd, 1), 0);  // readers share
        EXPECT_EQ(t_FLock(fd, 8), 0);
        Ovrin->iLockPid = 77;
        errno = 0;
        EXPECT_EQ(t_FLock(fd, 6), -1);  // a writer does not wait with bit 4
        EXPECT_EQ(errno, 1023);
        EXPECT_EQ(Ovrin->iLockPid, 0);  // the holder has no session slot
        FileMngr->iLockTimeout = 5;
        EXPECT_EQ(t_FLock(fd, 2), -1);  // nor with a lock time-out
        EXPECT_EQ(errno, 1023);
    }
    {
        // Without either the writer waits until the holder lets go.
        FileMngr->iLockTimeout = 0;
        LockHolder writer(path, F_WRLCK, 800);
        ASSERT_TRUE(writer.Ready());
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(t_FLock(fd, 2), 0);
        EXPECT_GE(secondsSince(t0), 0.5);
    }
    EXPECT_EQ(t_FLock(fd, 8), 0);
    errno = 0;
    EXPECT_EQ(t_FLock(-1, 6), -1);
    EXPECT_EQ(errno, EBADF);  // other failures keep their errno
    ::close(fd);
}

TEST_F(ChannelTest, StreamAccessorsAndClosing) {
    ovtest::WriteFile(kDisk + "acc.txt", "abc");
    ovtest::MakeDirs(kDisk + "docs");
    EXPECT_EQ(openOn(2, "acc.txt", ORG_STREAM, ACC_READ), 1);
    EXPECT_EQ(openOn(3, "docs", ORG_FOLDER, ACC_READ), 1);
    OVFILE* s = t_GetFile(2);
    OVFILE* d = t_GetFile(3);
    EXPECT_EQ(t_Length(s), 3);
    EXPECT_EQ(filelength(s), 3);
    EXPECT_EQ(t_Seek(s, 2, SEEK_SET), 0);
    EXPECT_EQ(t_Tell(s), 2);
    EXPECT_EQ(t_Seek(d, 0, SEEK_SET), -1);
    EXPECT_EQ(t_Tell(d), -1);
    EXPECT_EQ(t_Length(d), -1);
    EXPECT_EQ(t_Length(nullptr), -1);
    EXPECT_EQ(filelength(static_cast<FILE*>(nullptr)), -1);
    EXPECT_EQ(filelength(d), -1);

    EXPECT_EQ(t_Eof(2), 0);
    EXPECT_EQ(fgetc(s), 'c');
    EXPECT_EQ(fgetc(s), -1);
    EXPECT_EQ(t_Eof(2), 1);
    EXPECT_EQ(t_Eof(4), 0);  // closed

    s->iItems = 4;
    EXPECT_EQ(t_Fields(s), 4);
    errno = 0;
    EXPECT_EQ(t_Fields(nullptr), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(t_Fields(t_GetFileChecked(4)), -1);
    EXPECT_EQ(t_SpoolerReport(s), 0);
    EXPECT_EQ(t_SpoolerReport(nullptr), -1);

    // Only printer channels go with t_ClosePrinters; channel 0 is never touched.
    d->iDevice = DEV_PRINTER;
    bool consoleOpen = FileMngr->vFiles[0].bOpen;
    t_ClosePrinters();
    EXPECT_FALSE(FileMngr->vFiles[3].bOpen);
    EXPECT_TRUE(FileMngr->vFiles[2].bOpen);
    t_Close(0);
    t_Close(-1);
    t_Close(FileMngr->iChannels);
    t_Close(3);
    EXPECT_EQ(FileMngr->vFiles[0].bOpen, consoleOpen);
    EXPECT_EQ(t_CloseAll(), 1);
    EXPECT_FALSE(FileMngr->vFiles[2].bOpen);
}
