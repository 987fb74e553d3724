/*
 * Exercises the file operations that take a name: access checks, status and dates, full names,
 * copying, renaming, removing, directories and libraries. Each test prepares files straight on the
 * host disk or through a driver, calls the operation by its short name, then checks the return
 * value, the error code and often the host file itself. Most operations return -1 and leave the
 * reason in errno, but makelib and fclear return the code directly.
 */
#include "core/byname.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/filemngr.h"
#include "core/names.h"
#include "core/tests/fileops_fixture.h"
#include "tests/support/sandbox.h"

using namespace ovrin;
using namespace fotest;

namespace {

// Goes through the direct driver because a plain host file would not have the organisation the
// access test needs. The ASSERT leaves only this helper, not the calling test.
void MakeDirect(const char* name) { ASSERT_EQ(FileMngr->Driver(DRV_DIRECT)->Create(name, ORG_DIRECT, 20, 0), 0); }

}  // namespace

TEST_F(FileTest, AccessByOrganisation) {
    ovtest::WriteFile(kDisk1 + "text.txt", "x");
    MakeDirect("recs");
    ovtest::MakeDirs(kDisk1 + "docs");
    ovtest::MakeDirs(kDisk1 + "shelf.lib");
    struct Case {
        const char* name;
        int mode;
        int result;
        int error;
    };
    // Mode 0x10 accepts the direct file and refuses the text file and the folder with 1064; 0x40
    // does the reverse for text and direct files, and 0x100 accepts a folder but not a library.
    // Two such bits together give EINVAL, yet a missing file is reported first: nothere.txt with
    // 0x10 | 0x40 gives ENOENT.
    const Case cases[] = {
        {"text.txt", 0, 0, 0},          {"text.txt", 4 | 2, 0, 0},      {"text.txt", 0x40, 0, 0},
        {"text.txt", 0x10, -1, 1064},   {"recs", 0, 0, 0},              {"recs", 0x10, 0, 0},
        {"recs", 0x40, -1, 1064},       {"docs", 0x100, 0, 0},          {"docs", 0x10, -1, 1064},
        {"shelf.lib", 0, 0, 0},         {"shelf.lib", 0x100, -1, 1064}, {"text.txt", 0x10 | 0x40, -1, EINVAL},
        {"recs", 0x10 | 0x800, -1, EINVAL}, {"nothere.txt", 0, -1, ENOENT}, {"nothere.txt", 0x10 | 0x40, -1, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Format("%s 0x%x", c.name, unsigned(c.mode)));
        // Cleared so that a code left by the previous case cannot pass for this one's.
        errno = 0;
        EXPECT_EQ(c_access(c.name, c.mode), c.result);
        if (c.result != 0) {
            EXPECT_EQ(errno, c.error);
        }
    }
}

TEST_F(FileTest, AccessAsksForTheDirectoryToo) {
    // A file anyone may write, in a directory only root may write.
    ovtest::MakeDirs(kDisk1 + "locked", 0755);
    Own(kDisk1 + "locked", 0, 0, 0755);
    Make(kDisk1 + "locked/open.txt", "x", 0, 0, 0666);
    Make(kDisk1 + "mine.txt", "x", 1001, 1001, 0644);
    // The calls run as user 1001, and their results come back as one string. Writing open.txt is
    // allowed by its own mode, but adding 0x400 fails with 13 (EACCES) because of the directory.
    EXPECT_EQ(AsUser(1001, 1001, 0, [] {
                  int plain = c_access("locked/open.txt", 2);
                  errno = 0;
                  int withDir = c_access("locked/open.txt", 2 | 0x400);
                  // Saved at once, since the next call may change errno.
                  int e = errno;
                  int own = c_access("mine.txt", 2 | 0x400);
                  return Format("%d %d %d %d", plain, withDir, e, own);
              }),
              "0 -1 13 0");
}

TEST_F(FileTest, StatusAndDates) {
    ovtest::WriteFile(kDisk1 + "a.txt", "0123456789");
    struct stat st {};
    EXPECT_EQ(c_stat("a.txt", &st), 0);
    EXPECT_EQ(st.st_size, 10);
    EXPECT_EQ(c_stat("nothere", &st), -1);
    EXPECT_EQ(errno, ENOENT);

    EXPECT_EQ(putfdate("a.txt", 1234567890L), 0);
    // Read with the system's own stat, so the date setter is checked without relying on getfdate.
    ASSERT_EQ(::stat((kDisk1 + "a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_atime, 1234567890L);
    long t = 0;
    EXPECT_EQ(getfdate("a.txt", &t), 0);
    EXPECT_EQ(t, 1234567890L);
    EXPECT_EQ(putfdate("nothere", 5), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(getfdate("nothere", &t), -1);
}

TEST_F(FileTest, FullNames) {
    ovtest::WriteFile(kDisk1 + "a.txt", "x");
    ovtest::WriteFile(kSystemDisk + "shared.txt", "x");
    char buf[64];
    // getfn rewrites the buffer in place and is given no size, so the array must have room for a
    // longer name: shared.txt grows from 10 to 17 characters.
    std::strcpy(buf, "a.txt");
    EXPECT_EQ(getfn(buf), buf);
    EXPECT_STREQ(buf, "a.txt");
    // Found in the system account: the name says so.
    std::strcpy(buf, "shared.txt");
    EXPECT_EQ(getfn(buf), buf);
    EXPECT_STREQ(buf, "system\\shared.txt");
    // Devices and missing files leave the buffer alone.
    for (const char* name : {"prt1", "nothere.txt"}) {
        std::strcpy(buf, name);
        EXPECT_EQ(getfn(buf), nullptr);
        EXPECT_STREQ(buf, name);
    }
    ::unlink((kSystemDisk + "shared.txt").c_str());
}

TEST_F(FileTest, CopyRenameRemoveAndDirectories) {
    ovtest::WriteFile(kDisk1 + "a.txt", "A");
    ovtest::WriteFile(kDisk1 + "b.txt", "B");
    // With 0 as the last argument an existing target is refused; with 1 it is replaced.
    EXPECT_EQ(fcopy("a.txt", "b.txt", 0), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(fcopy("a.txt", "b.txt", 1), 0);
    EXPECT_EQ(ovtest::ReadFile(kDisk1 + "b.txt"), "A");
    // An existing target is refused, where the system's rename would replace it. a.txt must
    // survive this for the next rename to work.
    EXPECT_EQ(c_rename("a.txt", "b.txt"), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(c_rename("a.txt", "c.txt"), 0);
    EXPECT_EQ(ovtest::ReadFile(kDisk1 + "c.txt"), "A");
    EXPECT_EQ(c_unlink("c.txt"), 0);
    EXPECT_EQ(c_remove("b.txt"), 0);
    EXPECT_EQ(c_remove("b.txt"), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(ovtest::Exists(kDisk1 + "b.txt"));

    // A folder cannot be copied byte by byte: the code its driver gives comes back in errno.
    EXPECT_EQ(c_mkdir("docs"), 0);
    EXPECT_EQ(c_mkdir("docs"), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(fcopy("docs", "docs2", 0), -1);
    EXPECT_NE(errno, 0);
    EXPECT_EQ(c_chdir("docs:s"), 0);
    EXPECT_EQ(t_Getcwd(), "/docs/:s");
    // Back to the root, because the c_rmdir calls below name docs relative to the current
    // directory.
    EXPECT_EQ(c_chdir("/"), 0);
    EXPECT_EQ(c_chdir("nothere:s"), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(c_rmdir("docs"), 0);
    EXPECT_EQ(c_rmdir("docs"), -1);
    EXPECT_EQ(errno, ENOENT);

    // These two give the code itself.
    EXPECT_EQ(makelib("shelf.lib", 7), 0);
    EXPECT_EQ(makelib("shelf.lib", 7), EEXIST);
    // A name without the .lib ending is refused with 50.
    EXPECT_EQ(makelib("notalibraryname", 0), 50);
    ovtest::WriteFile(kDisk1 + "log.txt", "lines");
    EXPECT_EQ(fclear("log.txt"), 0);
    EXPECT_EQ(ovtest::ReadFile(kDisk1 + "log.txt"), "");
    EXPECT_EQ(fclear("nothere.txt"), ENOENT);
}
