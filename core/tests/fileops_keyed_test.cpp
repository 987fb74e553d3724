// File-level operations and calls by name on keyed and described ISAM files, whose data, index
// and description files are handled together by their driver.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/byname.h"
#include "core/drivers/cisam.h"
#include "core/fileops.h"
#include "core/filemngr.h"
#include "core/tests/fileops_fixture.h"
#include "core/tests/holder.h"
#include "tests/support/sandbox.h"

using namespace ovrin;
using namespace fotest;

namespace {

// The record layout for the described files in these tests, a 6-character code and a 30-character
// name; the key is passed to t_Create separately, as in "unique code".
const char* const kFields = "code char 6, name char 30";

}  // namespace

TEST_F(FileTest, AccessOnAKeyedFileAnswersByBothComponents) {
    // Root owns both components with mode 0644, so ovuser1 may only read them until the chmod
    // calls below add the write bits one component at a time.
    MakeKeyed(kDisk1 + "kf", 0, 0);
    auto write = [] {
        // The call has its own statement so that errno is read after it; as arguments of a single
        // Format call the two could be evaluated in either order.
        int r = c_access("kf", 2);
        return Format("%d %d", r, errno);
    };
    // Neither component writable for ovuser1, then only the data file, then both.
    EXPECT_EQ(AsUser(1001, 1001, 0, write), "-1 13");
    ::chmod((kDisk1 + "kf.dat").c_str(), 0666);
    EXPECT_EQ(AsUser(1001, 1001, 0, write), "-1 13");
    ::chmod((kDisk1 + "kf.idx").c_str(), 0666);
    EXPECT_EQ(AsUser(1001, 1001, 0, [] { return Format("%d", c_access("kf", 2)); }), "0");
    EXPECT_EQ(c_access("kf", 0), 0);
    EXPECT_EQ(c_access("kf", 0x10), -1);
    // Without its index the file is no keyed file at all.
    ::unlink((kDisk1 + "kf.idx").c_str());
    EXPECT_EQ(c_access("kf", 0), -1);
    EXPECT_EQ(errno, ENOENT);
    // t_Access returns the error number itself, while c_access returns -1 and leaves the number in
    // errno.
    EXPECT_EQ(t_Access("kf", F_OK), ENOENT);
}

TEST_F(FileTest, AccessThroughTheIsamDriverAnswersByEveryComponent) {
    ASSERT_EQ(t_Create("cust", kFields, "unique code"), 0);
    auto write = [] { return Format("%d", t_Access("cust", W_OK)); };
    // The modes are set explicitly so that the start does not depend on those t_Create gives. From
    // here one component after the other becomes writable, and the answer stays 13 until the third
    // one is.
    for (const char* ext : {".dat", ".idx", ".dsc"}) ::chmod((kDisk1 + "cust" + ext).c_str(), 0644);
    EXPECT_EQ(AsUser(1001, 1001, 0, write), "13");
    ::chmod((kDisk1 + "cust.dat").c_str(), 0666);
    EXPECT_EQ(AsUser(1001, 1001, 0, write), "13");
    ::chmod((kDisk1 + "cust.idx").c_str(), 0666);
    EXPECT_EQ(AsUser(1001, 1001, 0, write), "13");
    ::chmod((kDisk1 + "cust.dsc").c_str(), 0666);
    EXPECT_EQ(AsUser(1001, 1001, 0, write), "0");
}

TEST_F(FileTest, IsamFilesMoveWithAllTheirComponents) {
    ASSERT_EQ(t_Create("kf", kFields, "unique code"), 0);
    const char* const exts[] = {".dat", ".idx", ".dsc"};
    EXPECT_EQ(t_Chprot("kf", 0x01), 0);
    // 102 is the account's own uid from the account file; on disk it becomes the Linux user 1002,
    // which the loop below expects.
    EXPECT_EQ(t_Chown("kf", 102), 0);
    utimbuf t{100000, 200000};
    EXPECT_EQ(t_Utime("kf", &t), 0);
    for (const char* ext : exts) {
        SCOPED_TRACE(ext);
        struct stat st = StatOf(kDisk1 + "kf" + ext);
        // Protection 0x01 takes the owner's read bit from 0770, which leaves 0370 whatever the
        // mode was before.
        EXPECT_EQ(st.st_mode & 07777, 0370u);
        EXPECT_EQ(st.st_uid, 1002u);
        EXPECT_EQ(st.st_mtime, 200000);
        ::chmod((kDisk1 + "kf" + ext).c_str(), 0644);
    }

    EXPECT_EQ(t_Copy("kf", "kf2", false, false, nullptr, nullptr), 0);
    EXPECT_EQ(t_Rename("kf2", "kf3"), 0);
    // The original kf still exists, so the name is taken. The loop below also shows that kf3 kept
    // its three components after this refusal.
    EXPECT_EQ(t_Rename("kf3", "kf"), EEXIST);
    for (const char* ext : exts) {
        SCOPED_TRACE(ext);
        EXPECT_FALSE(ovtest::Exists(kDisk1 + "kf2" + ext));
        EXPECT_TRUE(ovtest::Exists(kDisk1 + "kf3" + ext));
    }
    EXPECT_EQ(c_access("kf3", 0), 0);
    EXPECT_EQ(t_Remove("kf3"), 0);
    for (const char* ext : exts) EXPECT_FALSE(ovtest::Exists(kDisk1 + "kf3" + ext)) << ext;
}

TEST_F(FileTest, DescribedFilesForAnotherUser) {
    auto create = [] { return Format("%d %s", t_Create("ovuser2\\cust", kFields, "unique code"), Dropped()); };
    EXPECT_EQ(AsUser(1001, 1001, 4, create), "1000 dropped");
    EXPECT_FALSE(ovtest::Exists(kDisk2 + "cust.dat"));
    EXPECT_EQ(AsUser(1001, 1001, 5, create), "0 dropped");
    for (const char* ext : {".dat", ".idx", ".dsc"}) {
        SCOPED_TRACE(ext);
        struct stat st = StatOf(kDisk2 + "cust" + ext);
        EXPECT_EQ(st.st_uid, 1002u);
        EXPECT_EQ(st.st_mode & 07777, 0664u);
    }
    EXPECT_EQ(t_Create("ovuser2\\cust", kFields, "unique code"), EEXIST);
    // Asking for access needs no level: ovuser1 at level 0 gets an answer about ovuser2's file,
    // although creating it took level 5.
    EXPECT_EQ(AsUser(1001, 1001, 0, [] { return Format("%d", c_access("ovuser2\\cust", 4 | 0x20)); }), "0");
}

TEST_F(FileTest, AccessToADescribedFileNeedsItsDescription) {
    // An index that allows duplicates: without its description the file is of no organisation.
    ASSERT_EQ(t_Create("cust", kFields, "code"), 0);
    EXPECT_EQ(c_access("cust", 0), 0);
    EXPECT_EQ(c_access("cust", 0x800), 0);
    // Data and index stay in place and only the description goes. The files from MakeKeyed are
    // found without a description, but their index forbids duplicates.
    ASSERT_EQ(::rename((kDisk1 + "cust.dsc").c_str(), (kDisk1 + "cust.txt").c_str()), 0);
    EXPECT_EQ(c_access("cust", 0), -1);
}

TEST_F(FileTest, ANameHeldLockedIsNeverMadeAgain) {
    ASSERT_EQ(t_Create("cust", kFields, "unique code"), 0);
    std::string path = kDisk1 + "cust";
    // Inode and modification time are kept to show later that the data file was neither replaced
    // nor written.
    struct stat before = StatOf(path + ".dat");
    // The lock has to belong to another process, which keeps the file open exclusively until
    // Release. A failed open ends that process with status 3.
    Holder holder([&] {
        if (isopen(path.c_str(), ISINOUT | ISEXCLLOCK) < 0) ::_exit(3);
    });
    ASSERT_TRUE(holder.Ready());
    // This needs no reset at the end, because SetUp puts the timeout back to 0 before the next
    // test.
    FileMngr->iLockTimeout = 1;
    // The name counts as taken for each kind of file tried here, even for a direct file, whose
    // component cust.dir would not collide with the existing ones.
    EXPECT_EQ(t_Create("cust", kFields, "unique code"), EEXIST);
    EXPECT_EQ(t_Create("cust", ORG_KEYED, 40, 6), EEXIST);
    EXPECT_EQ(t_Create("cust", ORG_DIRECT, 40, 0), EEXIST);
    EXPECT_EQ(t_Mkdir("cust"), EEXIST);
    // Unlike the creates, removal is refused with 1023 because of the lock; the same call succeeds
    // after Release.
    EXPECT_EQ(t_Remove("cust"), 1023);
    EXPECT_EQ(errno, 1023);
    holder.Release();
    struct stat after = StatOf(path + ".dat");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtime, before.st_mtime);
    EXPECT_FALSE(ovtest::Exists(path + ".dir"));
    EXPECT_EQ(t_Remove("cust"), 0);
    EXPECT_FALSE(ovtest::Exists(path + ".dat") || ovtest::Exists(path + ".idx") || ovtest::Exists(path + ".dsc"));
}

TEST_F(FileTest, KeyedAndRandomFilesThroughTheirDrivers) {
    // The numbers are the record length, 40, and the key length, 6.
    auto create = [] { return Format("%d %s", t_Create("ovuser2\\kf", ORG_KEYED, 40, 6), Dropped()); };
    EXPECT_EQ(AsUser(1001, 1001, 4, create), "1000 dropped");
    EXPECT_EQ(AsUser(1001, 1001, 5, create), "0 dropped");
    // A keyed file made this way is checked by two components only, as it has no field
    // description.
    for (const char* ext : {".dat", ".idx"}) {
        SCOPED_TRACE(ext);
        struct stat st = StatOf(kDisk2 + "kf" + ext);
        EXPECT_EQ(st.st_uid, 1002u);
        EXPECT_EQ(st.st_mode & 07777, 0664u);
    }
    EXPECT_EQ(c_access("ovuser2\\kf", 0), 0);
    // Access answers by both components: the index alone refuses the write.
    ::chmod((kDisk2 + "kf.idx").c_str(), 0644);
    EXPECT_EQ(AsUser(1001, 1001, 0, [] {
                  int byDriver = t_Access("ovuser2\\kf", W_OK);
                  int byName = c_access("ovuser2\\kf", 2);
                  return Format("%d %d", byDriver, byName);
              }),
              "13 -1");

    EXPECT_EQ(t_ClearFile("ovuser2\\kf"), 0);
    // A name without an account is looked up in the current directory, so the copy leaves
    // ovuser2's drive and lands in kDisk1.
    EXPECT_EQ(t_Copy("ovuser2\\kf", "kf2", false, false, nullptr, nullptr), 0);
    EXPECT_EQ(t_Rename("kf2", "kf3"), 0);
    EXPECT_EQ(c_access("kf3", 0), 0);
    EXPECT_EQ(t_Remove("kf3"), 0);
    EXPECT_FALSE(ovtest::Exists(kDisk1 + "kf3.dat") || ovtest::Exists(kDisk1 + "kf3.idx"));

    EXPECT_EQ(t_Create("rf", ORG_RANDOM, 20, 4), 0);
    EXPECT_EQ(c_access("rf", 0), 0);
    EXPECT_EQ(t_Create("rf", ORG_RANDOM, 20, 4), EEXIST);
    EXPECT_EQ(t_Remove("rf"), 0);
    EXPECT_FALSE(ovtest::Exists(kDisk1 + "rf.dat") || ovtest::Exists(kDisk1 + "rf.idx"));
}
