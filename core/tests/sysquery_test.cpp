/*
 * Checks the session queries, the argument helpers and the directory-name functions against values
 * written straight into the global scr and the environment. Both outlive a test, so the tests that
 * depend on them set what they need before the first call. Functions that fill a buffer are tried
 * at the exact size and one byte short, and some of those buffers are heap blocks of just that
 * size, so that a memory checker can see a write past the end.
 */
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/scr.h"
#include "core/sysquery.h"
#include "tests/support/sandbox.h"

using namespace ovrin;

TEST(SysQuery, SettingsOfTheSession) {
    scr.iLang = 2;
    scr.iPrivLev = 5;
    scr.iUid = 42;
    EXPECT_EQ(getlang(), 2);
    EXPECT_EQ(getpriv(), 5);
    EXPECT_EQ(c_getuid(), 42);
    EXPECT_EQ(c_getpid(), 0);  // no session table here: no slot
}

TEST(SysQuery, Versions) {
    scr.sKernel = "6.1.0-test";
    scr.sSpare1 = "one";
    scr.sSpare2 = "";
    char buf[OV_VERSION_MAX];
    struct Case {
        int code;
        const char* expect;
    };
    // Code 4 writes an empty string while 3 and -1 write nothing; refilling buf before each call
    // tells the two apart.
    const Case cases[] = {{0, "6.1.0-test"}, {1, "one"}, {2, "Ovrin"}, {4, ""}, {3, "untouched"}, {-1, "untouched"}};
    for (const auto& c : cases) {
        std::strcpy(buf, "untouched");
        getver(c.code, buf);
        EXPECT_STREQ(buf, c.expect) << c.code;
    }
    getver(2, nullptr);  // nothing, no crash

    // The sized form copies only what fits with its NUL.
    char small[6];
    EXPECT_EQ(getver(2, small, sizeof small), small);
    EXPECT_STREQ(small, "Ovrin");
    errno = 0;
    // The name has 5 characters and needs 6 bytes. On failure the buffer is emptied, so a caller
    // that ignores the null result finds no stale or cut text.
    EXPECT_EQ(getver(2, small, 5), nullptr);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_STREQ(small, "");
    // errno still holds ERANGE here, so this also shows that an unknown code sets its own error.
    EXPECT_EQ(getver(9, small, sizeof small), nullptr);
    EXPECT_EQ(errno, EINVAL);

    // A spare text longer than the unsized form's room is not copied past it.
    scr.sSpare1 = CBString(std::string(200, 'x'));
    std::unique_ptr<char[]> exact(new char[OV_VERSION_MAX]);
    getver(1, exact.get());
    EXPECT_STREQ(exact.get(), "");
}

TEST(SysQuery, IntegerEnvironment) {
    struct Case {
        const char* value;
        long expect;
    };
    // Blanks and a sign may lead, and reading stops at the first character that is no decimal
    // digit: "0x10" gives 0 because the x ends the number.
    const Case cases[] = {{"12abc", 12}, {"  -7", -7}, {"+3", 3}, {"abc", 0}, {"", 0}, {"0x10", 0}};
    for (const auto& c : cases) {
        ::setenv("OV_TEST_INT", c.value, 1);
        EXPECT_EQ(getintenv("OV_TEST_INT"), c.expect) << c.value;
    }
    ::unsetenv("OV_TEST_INT");
    EXPECT_EQ(getintenv("OV_TEST_INT"), 0);
    EXPECT_EQ(getintenv(nullptr), 0);
}

TEST(SysQuery, MatchArgument) {
    struct Case {
        const char* arg;
        const char* word;
        unsigned long min;
        int expect;
    };
    // Case is ignored and the argument must be a leading part of the word. The minimum is capped
    // at the word's length, so "v" matches "V" with 3 and the full word matches with 99.
    const Case cases[] = {
        {"ver", "VERSION", 3, 1},      {"ve", "VERSION", 3, 0},       {"versions", "VERSION", 3, 0},
        {"Version", "VERSION", 3, 1},  {"v", "V", 3, 1},              {"vex", "VERSION", 3, 0},
        {"", "VERSION", 0, 1},         {"", "VERSION", 1, 0},         {"VERSION", "version", 99, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(matcharg(c.arg, c.word, c.min), c.expect) << c.arg << " " << c.min;
}

TEST(SysQuery, NameParts) {
    char a[] = "stock\\items.dat", b[] = "/work/x.dat", c[] = "plain", d[] = "a\\b/c";
    // Slash and backslash both separate, and the last of either counts. The result points into the
    // argument, which comes back unchanged when it has no separator.
    EXPECT_STREQ(getflat(a), "items.dat");
    EXPECT_STREQ(getflat(b), "x.dat");
    EXPECT_EQ(getflat(c), c);
    EXPECT_STREQ(getflat(d), "c");
    // The result points at the last slash, not after it; a name with just a backslash gives null.
    EXPECT_EQ(getdisk(b), b + 5);
    EXPECT_EQ(getdisk(a), nullptr);
}

TEST(SysQuery, CurrentDirectory) {
    ovtest::MakeDirs("/home/main/disks/s/work");
    ovtest::MakeDirs("/home/main/disks/a");
    scr.sAccount = "main";
    scr.sMaster = "main";
    ::setenv("PWD", "/home/main/disks/s/work", 1);

    char buf[64];
    errno = 0;
    EXPECT_EQ(c_getcwd(buf, 0), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(c_getcwd(nullptr, -1), nullptr);
    EXPECT_EQ(errno, EINVAL);

    // "/work/:s" has 8 characters: it needs 9 bytes.
    std::unique_ptr<char[]> five(new char[5]), nine(new char[9]);
    EXPECT_EQ(c_getcwd(five.get(), 5), nullptr);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(c_getcwd(nine.get(), 8), nullptr);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(c_getcwd(nine.get(), 9), nine.get());
    EXPECT_STREQ(nine.get(), "/work/:s");

    // With a null buffer the result is a new block that the caller releases with delete[]; the
    // size still acts as a limit.
    char* own = c_getcwd(nullptr, 9);
    ASSERT_NE(own, nullptr);
    EXPECT_STREQ(own, "/work/:s");
    delete[] own;
    EXPECT_EQ(c_getcwd(nullptr, 8), nullptr);
    EXPECT_EQ(errno, ERANGE);

    ::setenv("PWD", "/home/main/disks/s", 1);
    // The top of disk s gives an empty name, but the top of disk a keeps its "/:a".
    EXPECT_STREQ(c_getcwd(buf, sizeof buf), "");
    ::setenv("PWD", "/home/main/disks/a", 1);
    EXPECT_STREQ(c_getcwd(buf, sizeof buf), "/:a");
}

TEST(SysQuery, NormalisedName) {
    ovtest::MakeDirs("/home/main/disks/s/work");
    scr.sAccount = "main";
    scr.sMaster = "main";
    ::setenv("PWD", "/home/main/disks/s", 1);
    char buf[PATH_MAX];
    // The first argument has no effect: the name comes from PWD. Unlike c_getcwd, the top of disk
    // s gives "/:s" here.
    EXPECT_EQ(_norm_fn("ignored", buf), buf);
    EXPECT_STREQ(buf, "/:s");
    ::setenv("PWD", "/home/main/disks/s/work", 1);
    EXPECT_STREQ(_norm_fn(nullptr, buf, 9), "/work/:s");
    EXPECT_EQ(_norm_fn(nullptr, buf, 8), nullptr);
    EXPECT_EQ(errno, ERANGE);

    // A directory longer than the unsized form's room is refused, not copied past it.
    ::setenv("PWD", ("/home/main/disks/s/" + std::string(PATH_MAX, 'd')).c_str(), 1);
    std::unique_ptr<char[]> exact(new char[PATH_MAX]);
    EXPECT_EQ(_norm_fn(nullptr, exact.get()), nullptr);
    EXPECT_EQ(errno, ERANGE);
}
