/*
 * Checks the name and directory rules that decide when a path is a library, a member of one, a
 * long name or carries a drive. Table loops cover the pure name rules; the directory rules run
 * against real trees built under /tmp and /home. The tests share process state: a directory once
 * accepted as a library stays accepted, and $PWD, the working directory, the session account and
 * FileMngr are global. New cases therefore need directory names of their own.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "base/scr.h"
#include "core/filemngr.h"
#include "core/library.h"
#include "tests/support/sandbox.h"

using namespace ovrin;

namespace {

void makeLibrary(const std::string& dir, std::initializer_list<const char*> entries) {
    ovtest::MakeDirs(dir);
    for (const char* e : entries) ovtest::WriteFile(dir + "/" + e, "x");
}

}  // namespace

TEST(Library, LibraryNames) {
    struct Case {
        const char* path;
        bool ok;
        int err;
    };
    // The codes separate the failures: 1055 for a missing part, 1054 for a second dot, 1056 for a
    // bad part length. "library99" has nine characters, one over the limit of eight.
    const Case cases[] = {
        {"lib.type", true, 0},
        {"lib.type:s", true, 0},
        {"/home/main/disks/s/lib.type", true, 0},
        {"abcdefgh.abcdefgh", true, 0},
        {"lib", false, 1055},
        {"lib.", false, 1055},
        {"a:b.type", false, 1055},
        {"", false, 1055},
        {"/x/", false, 1055},
        {"lib.type.x", false, 1054},
        {"lib..x", false, 1054},
        {".type", false, 1056},
        {"library99.type", false, 1056},
        {"lib.abcdefghi", false, 1056},
        {"lib.:s", false, 1055},
    };
    for (const auto& c : cases) {
        // Accepted names must leave errno at 0, so a code left by the previous case has to be
        // cleared first.
        errno = 0;
        EXPECT_EQ(t_IsLibraryName(c.path), c.ok) << c.path;
        EXPECT_EQ(errno, c.err) << c.path;
    }
}

TEST(Library, DirectoriesOfMembers) {
    makeLibrary("/tmp/lib/sales.lib", {"jan", "feb.dat", "report.list"});
    EXPECT_FALSE(t_IsLibrary("/tmp/lib/sales.lib"));  // an extension of four characters
    // A refusal is not remembered: with the offending entry gone, the same path is accepted.
    ovtest::RemoveTree("/tmp/lib/sales.lib/report.list");
    EXPECT_TRUE(t_IsLibrary("/tmp/lib/sales.lib"));
    // Once found, a library stays one for the rest of the process.
    ovtest::RemoveTree("/tmp/lib/sales.lib");
    EXPECT_TRUE(t_IsLibrary("/tmp/lib/sales.lib"));

    makeLibrary("/tmp/lib/empty.lib", {});
    EXPECT_TRUE(t_IsLibrary("/tmp/lib/empty.lib"));

    struct Case {
        const char* dir;
        std::initializer_list<const char*> entries;
        bool ok;
    };
    // Entries may have up to eight characters, then at most one dot and up to three more; "x."
    // shows that the extension may be empty.
    const Case cases[] = {
        {"/tmp/lib/a.lib", {"abcdefgh", "abcdefgh.abc", "x.", "y.z"}, true},
        {"/tmp/lib/b.lib", {"abcdefghi"}, false},
        {"/tmp/lib/c.lib", {".hidden"}, false},
        {"/tmp/lib/d.lib", {"abcdefghi.a"}, false},
        {"/tmp/lib/e.lib", {"a.b.c"}, false},
        {"/tmp/lib/f.lib", {"a.abcd"}, false},
    };
    for (const auto& c : cases) {
        makeLibrary(c.dir, c.entries);
        EXPECT_EQ(t_IsLibrary(c.dir), c.ok) << c.dir;
    }
    // A sub-library is not a member either.
    ovtest::MakeDirs("/tmp/lib/g.lib/sub.lib.x");
    EXPECT_FALSE(t_IsLibrary("/tmp/lib/g.lib"));
    // Not a directory, missing, or without a library name.
    ovtest::WriteFile("/tmp/lib/file.lib", "x");
    EXPECT_FALSE(t_IsLibrary("/tmp/lib/file.lib"));
    EXPECT_FALSE(t_IsLibrary("/tmp/lib/missing.lib"));
    ovtest::MakeDirs("/tmp/lib/plain");
    EXPECT_FALSE(t_IsLibrary("/tmp/lib/plain"));
}

TEST(Library, MemberNames) {
    ovtest::MakeDirs("/home/main/disks/s/work/sales.lib");
    ovtest::WriteFile("/home/main/disks/s/work/sales.lib/jan", "x");
    ovtest::MakeDirs("/home/main/disks/s/root.lib");
    // Makes sure "sales.jan" below is refused although a directory named sales exists.
    ovtest::MakeDirs("/home/main/disks/s/work/sales");
    scr.sAccount = "main";
    scr.sMaster = "main";
    ::setenv("PWD", "/home/main/disks/s/work", 1);
    EXPECT_TRUE(t_IsMemberName("sales.lib.jan:s"));
    EXPECT_TRUE(t_IsMemberName("SALES.LIB.JAN"));
    // Directories and drive of the name are not looked at: the library is searched in the
    // current directory and then at the root of the current drive.
    EXPECT_TRUE(t_IsMemberName("stock\\other/sales.lib.feb:a"));
    // There is no root.lib in work, so this one is found only at the drive's root. The member x
    // does not exist and need not.
    EXPECT_TRUE(t_IsMemberName("root.lib.x"));
    EXPECT_FALSE(t_IsMemberName("sales.jan"));
    EXPECT_FALSE(t_IsMemberName("none.lib.jan"));
    EXPECT_FALSE(t_IsMemberName("jan"));
    EXPECT_FALSE(t_IsMemberName(".jan"));
    EXPECT_FALSE(t_IsMemberName(""));
}

TEST(Library, LongNames) {
    struct Case {
        const char* name;
        bool longName;
    };
    // Only the last path component counts, without its drive. The limits are eight characters
    // before the dot and seven after; a name with no dot is long.
    const Case cases[] = {
        {"abcdefgh.abcdefg", false},
        {"abcdefgh.abcdefgh", true},
        {"abcdefghi.a", true},
        {"readme", true},
        {"a.b", false},
        {"stock\\dir/abcdefghi.a/x.y:s", false},
        {"x.y:abcdefghijkl", false},
        {"a.b.c.d", true},
        {"forms.bas.entry", false},
        {"forms.bas.entry5678901234567", true},
        {"other.bas.entry", true},
    };
    ovtest::MakeDirs("/tmp/long/forms.bas");
    // The two-dot names are short only if forms.bas is found as a library from here.
    ASSERT_EQ(::chdir("/tmp/long"), 0);
    for (const auto& c : cases) EXPECT_EQ(t_IsLongFilename(c.name), c.longName) << c.name;

    // Without library compatibility every two-dot name is long.
    CFileManager fm(false);
    fm.bLibCompatible = false;
    FileMngr = &fm;
    EXPECT_TRUE(t_IsLongFilename("forms.bas.entry"));
    // fm is local, so the global pointer must be cleared before it goes out of scope.
    FileMngr = nullptr;
}

TEST(Library, DrivePart) {
    // Named arrays let the result be compared by address: it points at the colon, offset 8 in
    // "file.dat:s". Exactly one character must follow, so "a:b:c" gives its last colon, offset 3.
    const char a[] = "file.dat:s", b[] = "file.dat:", c[] = "file.dat:ss", d[] = "file.dat", e[] = "a:b:c";
    EXPECT_EQ(t_GetDisk(a), a + 8);
    EXPECT_EQ(t_GetDisk(b), nullptr);
    EXPECT_EQ(t_GetDisk(c), nullptr);
    EXPECT_EQ(t_GetDisk(d), nullptr);
    EXPECT_EQ(t_GetDisk(e), e + 3);
    EXPECT_EQ(t_GetDisk(nullptr), nullptr);
}
