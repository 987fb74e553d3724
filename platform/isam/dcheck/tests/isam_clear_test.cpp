// isclear: every record of a file gone as one change, the file sound afterwards, its pages used
// again, and the call refused where it would not be safe.
#include "platform/isam/isam.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/isam/dcheck/dcheck.h"
#include "tests/support/sandbox.h"

namespace {

// Runs the ISAM calls on a real file in a directory of each test's own, and checks the result
// through the library and, once the file is closed, through dcheck. The fixture builds an empty
// file with a unique key and a group key that allows duplicates, then closes it, so that a test
// can reopen it with the lock mode it needs. Fill leaves nine records of every ten, so expected
// counts follow from the range: 5000 written leave 4500.
constexpr int RECLEN = 32;  // key 8 chars at 0, group int32 at 8, the rest filler

keydesc Key(short start, short len, short type, short flags) {
    keydesc k{};
    k.k_flags = flags;
    k.k_nparts = 1;
    k.k_part[0] = {start, len, type};
    return k;
}

// Only the eight digits are copied, without the terminator snprintf adds. Record 7002 gets key
// 00007002 and group 8, a group it shares with 7015.
struct Rec {
    char b[RECLEN];
    explicit Rec(int n) {
        std::memset(b, 'x', sizeof b);
        char key[16];
        std::snprintf(key, sizeof key, "%08d", n);
        std::memcpy(b, key, 8);
        stlong(n % 13, b + 8);
    }
};

off_t SizeOf(std::string const& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

class IsamClear : public ::testing::Test {
protected:
    std::string dir, path;
    void SetUp() override {
        dir = "/tmp/isam_clear_" + std::to_string(::getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ovtest::MakeDirs(dir);
        path = dir + "/t";
        keydesc k = Key(0, 8, CHARTYPE, ISNODUPS);
        // Adding an index needs the file open exclusively, hence ISEXCLLOCK already at the build.
        int fd = isbuild(path.c_str(), RECLEN, &k, ISINOUT + ISEXCLLOCK);
        ASSERT_GE(fd, 0) << iserrno;
        keydesc g = Key(8, 4, LONGTYPE, ISDUPS);
        ASSERT_EQ(isaddindex(fd, &g), 0) << iserrno;
        ASSERT_EQ(isclose(fd), 0);
    }
    void TearDown() override {
        // Closes what a failed ASSERT left open, before the files are removed.
        iscleanup();
        ovtest::RemoveTree(dir);
    }
    // Records first .. last, then every tenth of them deleted, so that the free slot list holds some.
    void Fill(int fd, int first, int last) {
        for (int n = first; n <= last; ++n) {
            Rec r(n);
            ASSERT_EQ(iswrite(fd, r.b), 0) << n << " " << iserrno;
        }
        // Runs after all the writes, since a later write could take a freed slot again. For 7001
        // to 7100 it deletes 7001, 7011 and so on up to 7091, so 7002 stays.
        for (int n = first; n <= last; n += 10) {
            Rec r(n);
            ASSERT_EQ(isdelete(fd, r.b), 0) << n << " " << iserrno;
        }
    }
    long Records(int fd) {
        dictinfo d{};
        EXPECT_EQ(isindexinfo(fd, &d, 0), 0);
        return d.di_nrecords;
    }
    void ExpectSound() {
        auto r = ovrin::dcheck::Check(ovrin::dcheck::MakePaths(path, path));
        EXPECT_TRUE(r.Sound()) << ::testing::PrintToString(ovrin::dcheck::VerdictLines(r));
    }
};

TEST_F(IsamClear, EmptiesEveryIndexAndTheDataFile) {
    int fd = isopen(path.c_str(), ISINOUT + ISEXCLLOCK);
    ASSERT_GE(fd, 0);
    Fill(fd, 1, 5000);
    ASSERT_EQ(Records(fd), 4500);
    ASSERT_EQ(isclear(fd), 0) << iserrno;
    EXPECT_EQ(Records(fd), 0);
    char buf[RECLEN];
    for (int index = 1; index <= 2; ++index) {
        keydesc k{};
        ASSERT_EQ(isindexinfo(fd, &k, index), 0);
        // Positioning succeeds even on an empty index; it is the read that reports the end of the
        // file.
        ASSERT_EQ(isstart(fd, &k, 0, buf, ISFIRST), 0) << index;
        EXPECT_EQ(isread(fd, buf, ISFIRST), -1) << index;
        EXPECT_EQ(iserrno, EENDFILE) << index;
    }
    EXPECT_EQ(SizeOf(path + ".dat"), 0);
    // The descriptor writes on at once, and both indexes find the new records.
    Fill(fd, 7001, 7100);
    EXPECT_EQ(Records(fd), 90);
    Rec want(7002);
    std::memcpy(buf, want.b, RECLEN);
    ASSERT_EQ(isread(fd, buf, ISEQUAL), 0) << iserrno;
    keydesc g{};
    ASSERT_EQ(isindexinfo(fd, &g, 2), 0);
    Rec probe(7002);
    ASSERT_EQ(isstart(fd, &g, 0, probe.b, ISEQUAL), 0) << iserrno;
    ASSERT_EQ(isread(fd, buf, ISCURR), 0) << iserrno;
    // Several records share group 8, so only the group is compared, not the whole record.
    EXPECT_EQ(ldlong(buf + 8), 7002 % 13);
    ASSERT_EQ(isclose(fd), 0);
    ExpectSound();
}

TEST_F(IsamClear, PagesGoBackToTheFreeList) {
    int fd = isopen(path.c_str(), ISINOUT + ISEXCLLOCK);
    ASSERT_GE(fd, 0);
    Fill(fd, 1, 3000);
    ASSERT_EQ(isclear(fd), 0) << iserrno;
    Fill(fd, 1, 3000);
    // Measured after one clear and refill, so growth in that first cycle does not count against
    // the later rounds.
    off_t grown = SizeOf(path + ".idx");
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(isclear(fd), 0) << iserrno;
        Fill(fd, 1, 3000);
    }
    // Each fill takes the pages the clear before it gave back.
    EXPECT_EQ(SizeOf(path + ".idx"), grown);
    EXPECT_EQ(Records(fd), 2700);
    ASSERT_EQ(isclose(fd), 0);
    ExpectSound();
}

TEST_F(IsamClear, RefusedOnASharedDescriptorAndSeenByTheNextOpener) {
    int fd = isopen(path.c_str(), ISINOUT + ISMANULOCK);
    ASSERT_GE(fd, 0);
    Fill(fd, 1, 200);
    EXPECT_EQ(isclear(fd), -1);
    EXPECT_EQ(iserrno, ENOTEXCL);
    // 200 written less 20 deleted: the refused call removed nothing.
    EXPECT_EQ(Records(fd), 180);
    ASSERT_EQ(isclose(fd), 0);
    // Another process, opening the file after the clear, finds it empty.
    fd = isopen(path.c_str(), ISINOUT + ISEXCLLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(isclear(fd), 0) << iserrno;
    // The exclusive lock must be gone before the child starts, or its open would fail.
    ASSERT_EQ(isclose(fd), 0);
    // Each failure has its own number: 2 for the open, 3 and 4 for the isindexinfo calls, 1 when
    // the file does not look empty.
    auto child = ovtest::RunChild([&] {
        int c = isopen(path.c_str(), ISINPUT + ISMANULOCK);
        if (c < 0) return 2;
        dictinfo d{};
        if (isindexinfo(c, &d, 0) != 0) return 3;
        char buf[RECLEN];
        keydesc k{};
        if (isindexinfo(c, &k, 1) != 0) return 4;
        isstart(c, &k, 0, buf, ISFIRST);
        // iserrno is tested before isclose, which may set it anew.
        bool none = isread(c, buf, ISFIRST) == -1 && iserrno == EENDFILE;
        isclose(c);
        return d.di_nrecords == 0 && none ? 0 : 1;
    });
    EXPECT_EQ(child.code(), 0) << child.out;
    ExpectSound();
}

}  // namespace
