// A look at a table's dictionary without opening it: what isindexinfo of an opening would give,
// as of the last committed change of any process, refused where an opening is, and never a
// write to the file. An opening that only reads leaves the file as it was too.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/isam/isam.h"
#include "platform/isam/tests/isam_test.h"
#include "tests/support/sandbox.h"

namespace {

struct Peeked {
    int rc;
    int err;
    dictinfo d;
    keydesc k;
};

Peeked Peek(std::string const& path) {
    struct stat ist {}, dst {};
    ::stat((path + ".idx").c_str(), &ist);
    ::stat((path + ".dat").c_str(), &dst);
    Peeked p{};
    p.rc = ispeek(path.c_str(), ist.st_size, dst.st_size, &p.d, &p.k);
    p.err = iserrno;
    return p;
}

// Modification and change times of both files, in nanoseconds.
std::string Times(std::string const& path) {
    std::string out;
    for (char const* ext : {".idx", ".dat"}) {
        struct stat st {};
        ::stat((path + ext).c_str(), &st);
        out += std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + "/" +
               std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec) + " ";
    }
    return out;
}

class IsamPeek : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::RequireSandbox();
        ovtest::MakeDirs(dir_);
    }
    void TearDown() override { ovtest::RemoveTree(dir_); }
    std::string dir_ = "/tmp/isam_peek";

    // A table of one record of 10 bytes keyed on its first 4.
    static bool OneRecord(std::string const& path, char* rec) {
        keydesc k = isamtest::OneKey(0, 4, CHARTYPE);
        int fd = isbuild(path.c_str(), 10, &k, ISINOUT + ISMANULOCK);
        return fd >= 0 && iswrite(fd, rec) == 0 && isclose(fd) == 0;
    }
};

TEST_F(IsamPeek, GivesWhatAnOpeningGives) {
    std::string path = dir_ + "/t";
    keydesc k = isamtest::OneKey(0, 6, CHARTYPE);
    int fd = isbuild(path.c_str(), 20, &k, ISINOUT + ISMANULOCK);
    ASSERT_GE(fd, 0);
    keydesc second = isamtest::OneKey(6, 4, LONGTYPE, ISDUPS);
    ASSERT_EQ(isaddindex(fd, &second), 0);
    for (int i = 0; i < 3; ++i) {
        char rec[21];
        std::snprintf(rec, sizeof rec, "k%05d%-14s", i, "x");
        ASSERT_EQ(iswrite(fd, rec), 0);
    }
    dictinfo want{};
    keydesc wantKey{};
    ASSERT_EQ(isindexinfo(fd, &want, 0), 0);
    ASSERT_EQ(isindexinfo(fd, &wantKey, 1), 0);
    ASSERT_EQ(isclose(fd), 0);

    Peeked p = Peek(path);
    ASSERT_EQ(p.rc, 0) << p.err;
    EXPECT_EQ(p.d.di_nkeys, want.di_nkeys);
    EXPECT_EQ(p.d.di_nkeys, 2);
    EXPECT_EQ(p.d.di_recsize, 20);
    EXPECT_EQ(p.d.di_nrecords, 3);
    EXPECT_EQ(p.d.di_idxsize, want.di_idxsize);
    EXPECT_EQ(std::memcmp(&p.k, &wantKey, sizeof p.k), 0);
}

TEST_F(IsamPeek, FollowsAnotherProcessAndAFileMadeAnew) {
    std::string path = dir_ + "/t";
    keydesc k = isamtest::OneKey(0, 4, CHARTYPE);
    int fd = isbuild(path.c_str(), 10, &k, ISINOUT + ISMANULOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(isclose(fd), 0);
    EXPECT_EQ(Peek(path).d.di_nrecords, 0);

    pid_t child = ::fork();
    if (child == 0) {
        int cfd = isopen(path.c_str(), ISINOUT + ISMANULOCK);
        char rec[] = "0001abcdef";
        _exit(cfd >= 0 && iswrite(cfd, rec) == 0 && isclose(cfd) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Peek(path).d.di_nrecords, 1);

    // Erased and built again with another record length and key.
    ASSERT_EQ(iserase(path.c_str()), 0);
    EXPECT_EQ(Peek(path).err, ENOENT);
    keydesc k2 = isamtest::OneKey(0, 4, LONGTYPE);
    fd = isbuild(path.c_str(), 30, &k2, ISINOUT + ISMANULOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(isclose(fd), 0);
    Peeked p = Peek(path);
    ASSERT_EQ(p.rc, 0) << p.err;
    EXPECT_EQ(p.d.di_recsize, 30);
    EXPECT_EQ(p.k.k_part[0].kp_type, LONGTYPE);
}

TEST_F(IsamPeek, RefusedWhereAnOpeningIsAndWritesNothing) {
    std::string path = dir_ + "/t";
    char rec[] = "0001abcdef";
    ASSERT_TRUE(OneRecord(path, rec));

    // An exclusive opener, in this process or another, keeps the look out as it keeps openers out.
    int excl = isopen(path.c_str(), ISINOUT + ISEXCLLOCK);
    ASSERT_GE(excl, 0);
    EXPECT_EQ(Peek(path).err, EFLOCKED);
    ASSERT_EQ(isclose(excl), 0);

    // Neither a look nor an opening that only reads touches the files, however often.
    std::string before = Times(path);
    ::usleep(20000);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Peek(path).rc, 0);
        int r = isopen(path.c_str(), ISINPUT);
        ASSERT_GE(r, 0);
        ASSERT_EQ(isread(r, rec, ISFIRST), 0);
        ASSERT_EQ(isclose(r), 0);
    }
    EXPECT_EQ(Times(path), before);

    // Not a file of ours; a damaged header; a data file shorter than the counters say.
    std::ofstream(dir_ + "/x.idx") << std::string(3 * 4096, 'x');
    std::ofstream(dir_ + "/x.dat") << "";
    EXPECT_EQ(Peek(dir_ + "/x").err, EBADARG);
    {
        std::fstream f(path + ".idx", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(100);
        f.put('\x7f');
    }
    EXPECT_EQ(Peek(path).err, EBADFILE);
    EXPECT_LT(isopen(path.c_str(), ISINPUT), 0);
    EXPECT_EQ(iserrno, EBADFILE);
}

// A file written before, whose change lock has had its users, keeps its times too when it is
// only read again, by openings that may write as by openings that only read.
TEST_F(IsamPeek, OpeningsThatOnlyReadLeaveAWrittenFileAlone) {
    std::string path = dir_ + "/t";
    char rec[] = "0001abcdef";
    ASSERT_TRUE(OneRecord(path, rec));
    for (int mode : {ISINPUT, ISINOUT, ISINOUT + ISMANULOCK}) {
        SCOPED_TRACE(mode);
        int w = isopen(path.c_str(), ISINOUT + ISMANULOCK);
        ASSERT_GE(w, 0);
        char more[] = "0002ghijkl";
        more[3] = char('2' + mode % 7);
        ASSERT_EQ(iswrite(w, more), 0);
        ASSERT_EQ(isclose(w), 0);
        std::string before = Times(path);
        ::usleep(20000);
        for (int i = 0; i < 3; ++i) {
            int r = isopen(path.c_str(), mode);
            ASSERT_GE(r, 0);
            ASSERT_EQ(isread(r, rec, ISFIRST), 0);
            ASSERT_EQ(isclose(r), 0);
        }
        EXPECT_EQ(Times(path), before);
    }
}

// Sizes taken before another process added records are short of the dictionary that the pages
// show afterwards: the files grew, nothing is damaged.
TEST_F(IsamPeek, SizesTakenBeforeTheFilesGrewAreNoDamage) {
    std::string path = dir_ + "/t";
    char rec[] = "0001abcdef";
    ASSERT_TRUE(OneRecord(path, rec));
    struct stat ist {}, dst {};
    ASSERT_EQ(::stat((path + ".idx").c_str(), &ist), 0);
    ASSERT_EQ(::stat((path + ".dat").c_str(), &dst), 0);
    int fd = isopen(path.c_str(), ISINOUT + ISMANULOCK);
    ASSERT_GE(fd, 0);
    for (int i = 2; i < 2000; ++i) {
        std::string next = std::to_string(10000 + i).substr(1) + "abcdef";
        ASSERT_EQ(iswrite(fd, next.data()), 0) << i;
    }
    ASSERT_EQ(isclose(fd), 0);
    struct stat grown {};
    ASSERT_EQ(::stat((path + ".dat").c_str(), &grown), 0);
    ASSERT_GT(grown.st_size, dst.st_size);
    dictinfo d{};
    keydesc k{};
    ASSERT_EQ(ispeek(path.c_str(), ist.st_size, dst.st_size, &d, &k), 0) << iserrno;
    EXPECT_EQ(d.di_nrecords, 1999);
}

// A writer whose changes move the root of the index rewrites the header page in place. A look at
// the dictionary or an opening that copies the header while it changes, and the control page once
// the change has ended, has read no one moment of the file: it reads again, and never takes the
// file for a damaged one.
TEST_F(IsamPeek, LooksBesideChangesOfTheHeaderFindNoDamage) {
    std::string path = dir_ + "/t";
    // Keys of 1000 bytes: four fill a leaf, so the fifth record splits the root, and the leaf the
    // deletions empty makes it give way again.
    constexpr int kLen = 1000;
    keydesc k = isamtest::OneKey(0, kLen, CHARTYPE);
    int fd = isbuild(path.c_str(), kLen, &k, ISINOUT + ISMANULOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(isclose(fd), 0);
    pid_t writer = ::fork();
    if (writer == 0) {
        int w = isopen(path.c_str(), ISINOUT + ISMANULOCK);
        if (w < 0) _exit(10);
        std::string rec(kLen, ' ');
        for (;;) {
            for (char c = 'a'; c <= 'f'; ++c) {
                rec[0] = c;
                if (iswrite(w, rec.data()) != 0) _exit(11);
            }
            for (char c = 'a'; c <= 'f'; ++c) {
                rec[0] = c;
                if (isdelete(w, rec.data()) != 0) _exit(12);
            }
        }
    }
    int damaged = 0, looks = 0;
    for (; looks < 30000 && damaged == 0; ++looks) {
        Peeked p = Peek(path);
        if (p.rc != 0) {
            ADD_FAILURE() << "look " << looks << ": iserrno " << p.err;
            ++damaged;
        }
        if (looks % 10 != 0) continue;
        int r = isopen(path.c_str(), ISINPUT + ISMANULOCK);
        if (r < 0) {
            ADD_FAILURE() << "opening at look " << looks << ": iserrno " << iserrno;
            ++damaged;
        } else {
            isclose(r);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, WNOHANG), 0) << "the writer ended: " << status;
    ::kill(writer, SIGKILL);
    ::waitpid(writer, &status, 0);
    EXPECT_EQ(damaged, 0);
}

TEST_F(IsamPeek, ADataFileCutShortIsDamage) {
    std::string path = dir_ + "/t";
    char rec[] = "0001abcdef";
    ASSERT_TRUE(OneRecord(path, rec));
    ASSERT_EQ(::truncate((path + ".dat").c_str(), 0), 0);
    EXPECT_EQ(Peek(path).err, EBADFILE);
    EXPECT_LT(isopen(path.c_str(), ISINPUT), 0);
    EXPECT_EQ(iserrno, EBADFILE);
}

}  // namespace
