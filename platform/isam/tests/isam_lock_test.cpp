// Record and file locks between descriptors and between processes, exclusive opens, and what
// a killed holder or a stray open and close of the file does to them.
#include "platform/isam/isam.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/isam/isam_int.h"
#include "platform/isam/tests/isam_test.h"
#include "tests/support/sandbox.h"
#include "tests/support/sigterm.h"

namespace {

constexpr int RECLEN = 20;

struct Rec {
    char b[RECLEN];
    explicit Rec(const std::string& key = "", const std::string& data = "") {
        std::memset(b, 0, sizeof b);
        stchar(key.c_str(), b, 4);
        stchar(data.c_str(), b + 4, 16);
    }
    std::string Key() const { return std::string(b, 1); }
    std::string Data() const { return std::string(b + 4, 16); }
};

keydesc Primary() { return isamtest::OneKey(0, 4, CHARTYPE); }

class IsamLock : public ::testing::Test {
protected:
    std::string dir, path;
    void SetUp() override {
        dir = std::string("/tmp/isam_lock_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ovtest::MakeDirs(dir);
        path = dir + "/t";
        keydesc k = Primary();
        int fd = isbuild(path.c_str(), RECLEN, &k, ISINOUT + ISEXCLLOCK);
        ASSERT_GE(fd, 0) << iserrno;
        for (const char* key : {"a", "b", "c"}) {
            Rec r(key, std::string("data ") + key);
            ASSERT_EQ(iswrite(fd, r.b), 0);
        }
        ASSERT_EQ(isclose(fd), 0);
    }
    void TearDown() override {
        iscleanup();
        ovtest::RemoveTree(dir);
    }
    int Open(int mode = ISINOUT + ISMANULOCK) {
        int fd = isopen(path.c_str(), mode);
        EXPECT_GE(fd, 0) << iserrno;
        return fd;
    }
    void ExpectChild(const std::function<int()>& fn) {
        ovtest::ChildResult r = ovtest::RunChild(fn);
        EXPECT_TRUE(r.exited() && r.code() == 0) << r.out;
    }
    // A child process that opens the file, takes what take takes and waits to be killed; its
    // process id once it holds it, else -1.
    pid_t HoldInChild(const std::function<bool(int)>& take) {
        int p[2];
        if (::pipe(p) != 0) return -1;
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(p[0]);
            int cfd = isopen(path.c_str(), ISINOUT + ISMANULOCK);
            char ok = (cfd >= 0 && take(cfd)) ? 'y' : 'n';
            if (::write(p[1], &ok, 1) != 1) ::_exit(1);
            for (;;) ::pause();
        }
        ::close(p[1]);
        char ok = 0;
        bool held = ::read(p[0], &ok, 1) == 1 && ok == 'y';
        ::close(p[0]);
        return held ? pid : -1;
    }
};

TEST_F(IsamLock, LockedReadInAnotherProcessNamesTheHolder) {
    int fd = Open();
    Rec b("b");
    ASSERT_EQ(isread(fd, b.b, ISEQUAL + ISLOCK), 0);
    long bnum = isrecnum;
    pid_t parent = ::getpid();
    ExpectChild([&] {
        int cfd = isopen(path.c_str(), ISINOUT + ISMANULOCK);
        CHILD_CHECK(cfd >= 0);
        Rec r("b");
        ispid = 0;
        CHILD_CHECK(isread(cfd, r.b, ISEQUAL + ISLOCK) == -1 && iserrno == ELOCKED);
        CHILD_CHECK(ispid == parent);
        CHILD_CHECK(isrecnum == bnum);
        CHILD_CHECK(r.Data().substr(0, 6) == "data b");  // the record is in the buffer
        CHILD_CHECK(isread(cfd, r.b, ISNEXT) == 0 && r.Key() == "c");  // and the position on it
        Rec w("b", "changed");
        CHILD_CHECK(isrewrite(cfd, w.b) == -1 && iserrno == ELOCKED && ispid == parent);
        CHILD_CHECK(isdelete(cfd, w.b) == -1 && iserrno == ELOCKED);
        CHILD_CHECK(isdelrec(cfd, bnum) == -1 && iserrno == ELOCKED);
        Rec plain("b");
        CHILD_CHECK(isread(cfd, plain.b, ISEQUAL) == 0);  // reading without a lock is free
        Rec a("a");
        CHILD_CHECK(isread(cfd, a.b, ISEQUAL + ISLOCK) == 0);
        return 0;
    });
    ASSERT_EQ(isrelease(fd), 0);
    ExpectChild([&] {
        int cfd = isopen(path.c_str(), ISINOUT + ISMANULOCK);
        Rec r("b");
        CHILD_CHECK(isread(cfd, r.b, ISEQUAL + ISLOCK) == 0);
        Rec w("b", "changed");
        CHILD_CHECK(isrewrite(cfd, w.b) == 0);
        return 0;
    });
}

TEST_F(IsamLock, DescriptorsOfOneProcessConflict) {
    int one = Open(), two = Open();
    Rec r("a");
    ASSERT_EQ(isread(one, r.b, ISEQUAL + ISLOCK), 0);
    Rec s("a");
    ispid = 0;
    EXPECT_EQ(isread(two, s.b, ISEQUAL + ISLOCK), -1);
    EXPECT_EQ(iserrno, ELOCKED);
    EXPECT_EQ(ispid, ::getpid());
    Rec w("a", "new");
    EXPECT_EQ(isrewrite(two, w.b), -1);
    EXPECT_EQ(iserrno, ELOCKED);
    EXPECT_EQ(isrewrite(one, w.b), 0);  // the holder writes
    ASSERT_EQ(isrelcurr(one), 0);
    EXPECT_EQ(isread(two, s.b, ISEQUAL + ISLOCK), 0);
    EXPECT_EQ(s.Data().substr(0, 3), "new");
}

// A record written with iswrlock is locked from the moment it is there: another descriptor
// can neither read it with a lock, nor change nor delete it, until the writer lets it go; iswrite
// leaves the record it writes free.
TEST_F(IsamLock, RecordWrittenWithItsLockIsHeldUntilReleased) {
    int one = Open(), two = Open();
    Rec d("d", "data d");
    ASSERT_EQ(iswrlock(one, d.b), 0) << iserrno;
    Rec r("d");
    EXPECT_EQ(isread(two, r.b, ISEQUAL + ISLOCK), -1);
    EXPECT_EQ(iserrno, ELOCKED);
    EXPECT_EQ(ispid, ::getpid());
    Rec w("d", "other");
    EXPECT_EQ(isrewrite(two, w.b), -1);
    EXPECT_EQ(iserrno, ELOCKED);
    EXPECT_EQ(isdelete(two, w.b), -1);
    EXPECT_EQ(iserrno, ELOCKED);
    Rec plain("d");
    EXPECT_EQ(isread(two, plain.b, ISEQUAL), 0);
    EXPECT_EQ(plain.Data().substr(0, 6), "data d");
    ASSERT_EQ(isrelease(one), 0);
    EXPECT_EQ(isread(two, r.b, ISEQUAL + ISLOCK), 0);
    ASSERT_EQ(isrelease(two), 0);
    Rec e("e", "data e");
    ASSERT_EQ(iswrite(one, e.b), 0);
    Rec f("e");
    EXPECT_EQ(isread(two, f.b, ISEQUAL + ISLOCK), 0);
    // A unique key that is taken refuses it as iswrite does, nothing written or locked.
    Rec again("a", "again");
    EXPECT_EQ(iswrlock(one, again.b), -1);
    EXPECT_EQ(iserrno, EDUPL);
    Rec a("a");
    EXPECT_EQ(isread(two, a.b, ISEQUAL + ISLOCK), 0);
    EXPECT_EQ(a.Data().substr(0, 6), "data a");
}

TEST_F(IsamLock, KilledHolderLosesItsLocks) {
    pid_t pid = HoldInChild([](int cfd) {
        Rec r("c");
        return isread(cfd, r.b, ISEQUAL + ISLOCK) == 0 && islock(cfd) == 0;
    });
    ASSERT_GT(pid, 0);
    int fd = Open();
    Rec r("c");
    EXPECT_EQ(isread(fd, r.b, ISEQUAL + ISLOCK), -1);
    EXPECT_EQ(iserrno, ELOCKED);
    EXPECT_EQ(ispid, pid);
    EXPECT_EQ(islock(fd), -1);
    EXPECT_EQ(iserrno, EFLOCKED);
    ::kill(pid, SIGKILL);
    int status;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(isread(fd, r.b, ISEQUAL + ISLOCK), 0);
    EXPECT_EQ(islock(fd), 0);
}

TEST_F(IsamLock, StrayOpenAndCloseKeepLocks) {
    int fd = Open();
    Rec r("b");
    ASSERT_EQ(isread(fd, r.b, ISEQUAL + ISLOCK), 0);
    ASSERT_EQ(islock(fd), 0);
    // A probe and byte copies of both files, as the file manager does them.
    int probe = isopen(path.c_str(), ISINPUT + ISNOLOG);
    ASSERT_GE(probe, 0);
    ASSERT_EQ(isclose(probe), 0);
    for (const char* ext : {".dat", ".idx"}) {
        int raw = ::open((path + ext).c_str(), O_RDONLY);
        ASSERT_GE(raw, 0);
        char buf[64];
        ASSERT_GT(::read(raw, buf, sizeof buf), 0);
        ::close(raw);
        ovtest::WriteFile(dir + "/copy" + ext, ovtest::ReadFile(path + ext));
    }
    pid_t parent = ::getpid();
    ExpectChild([&] {
        int cfd = isopen(path.c_str(), ISINOUT + ISMANULOCK);
        Rec c("b");
        CHILD_CHECK(isread(cfd, c.b, ISEQUAL + ISLOCK) == -1 && iserrno == ELOCKED && ispid == parent);
        CHILD_CHECK(islock(cfd) == -1 && iserrno == EFLOCKED);
        return 0;
    });
}

TEST_F(IsamLock, FileLockNestsAndStopsOtherLockers) {
    int fd = Open(), other = Open();
    ASSERT_EQ(islock(fd), 0);
    ASSERT_EQ(islock(fd), 0);
    // The process's own descriptors still lock records while it holds the file.
    Rec own("a");
    EXPECT_EQ(isread(other, own.b, ISEQUAL + ISLOCK), 0);
    EXPECT_EQ(isrelease(other), 0);
    ASSERT_EQ(isunlock(fd), 0);
    pid_t parent = ::getpid();
    ExpectChild([&] {
        int cfd = isopen(path.c_str(), ISINOUT + ISMANULOCK);
        Rec r("a");
        CHILD_CHECK(isread(cfd, r.b, ISEQUAL + ISLOCK) == -1 && iserrno == ELOCKED && ispid == parent);
        CHILD_CHECK(isread(cfd, r.b, ISEQUAL) == 0);
        return 0;
    });
    ASSERT_EQ(isunlock(fd), 0);
    ExpectChild([&] {
        int cfd = isopen(path.c_str(), ISINOUT + ISMANULOCK);
        Rec r("a");
        CHILD_CHECK(isread(cfd, r.b, ISEQUAL + ISLOCK) == 0);
        CHILD_CHECK(islock(cfd) == 0);
        return 0;
    });
}

// A count in the control page of the index file, at offset field of its control record.
uint32_t ControlCount(const std::string& path, size_t field) {
    using namespace ovrin::isam;
    std::string idx = ovtest::ReadFile(path + ".idx");
    size_t at = size_t(PG_CONTROL) * PAGE + PHEAD + field;
    uint32_t n = ~0u;
    if (idx.size() >= at + sizeof n) std::memcpy(&n, idx.data() + at, sizeof n);
    return n;
}

// Whole-file locks held, as the control page of the index file counts them for every process.
uint32_t FileLocksCounted(const std::string& path) {
    return ControlCount(path, offsetof(ovrin::isam::Control, flocked));
}

uint32_t RecordLocksCounted(const std::string& path) {
    return ControlCount(path, offsetof(ovrin::isam::Control, rlocked));
}

// A rewrite, a delete or a write into a freed slot asks the kernel who holds the record only
// while the control page counts record locks beyond the writer's own: every lock taken is
// counted, in any process, until it is released, its descriptor closed or its holder killed.
TEST_F(IsamLock, RecordLocksAreCountedForEveryProcess) {
    EXPECT_EQ(RecordLocksCounted(path), 0u);
    int fd = Open();
    Rec b("b"), c("c");
    ASSERT_EQ(isread(fd, b.b, ISEQUAL + ISLOCK), 0);
    ASSERT_EQ(isread(fd, c.b, ISEQUAL + ISLOCK), 0);
    EXPECT_EQ(RecordLocksCounted(path), 2u);
    pid_t parent = ::getpid();
    ExpectChild([&] {
        int cfd = isopen(path.c_str(), ISINOUT + ISMANULOCK);
        Rec w("b", "other");
        CHILD_CHECK(isrewrite(cfd, w.b) == -1 && iserrno == ELOCKED && ispid == parent);
        CHILD_CHECK(isdelete(cfd, w.b) == -1 && iserrno == ELOCKED);
        Rec a("a", "mine");
        CHILD_CHECK(isrewrite(cfd, a.b) == 0);
        return 0;
    });
    ASSERT_EQ(isrelease(fd), 0);
    EXPECT_EQ(RecordLocksCounted(path), 0u);

    // Held through another descriptor of this process, then deleted by its holder, which is
    // closed.
    int other = Open();
    ASSERT_EQ(isread(other, b.b, ISEQUAL + ISLOCK), 0);
    EXPECT_EQ(RecordLocksCounted(path), 1u);
    ExpectChild([&] {
        int cfd = isopen(path.c_str(), ISINOUT + ISMANULOCK);
        Rec w("b", "gone");
        CHILD_CHECK(isdelete(cfd, w.b) == -1 && iserrno == ELOCKED);
        return 0;
    });
    ASSERT_EQ(isdelete(other, b.b), 0);
    ASSERT_EQ(isclose(other), 0);
    EXPECT_EQ(RecordLocksCounted(path), 0u);

    // Held by a process that is then killed.
    pid_t pid = HoldInChild([](int cfd) {
        Rec r("c");
        return isread(cfd, r.b, ISEQUAL + ISLOCK) == 0;
    });
    ASSERT_GT(pid, 0);
    EXPECT_EQ(RecordLocksCounted(path), 1u);
    Rec w("c", "after");
    EXPECT_EQ(isrewrite(fd, w.b), -1);
    EXPECT_EQ(iserrno, ELOCKED);
    EXPECT_EQ(ispid, pid);
    ::kill(pid, SIGKILL);
    int status;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(isrewrite(fd, w.b), 0);
    EXPECT_EQ(RecordLocksCounted(path), 1u);
}

// A locking read asks the kernel for a whole-file lock only while the control page counts one:
// the count is raised by every holder (through a read-only descriptor too, and in another
// process), stays while a refused locker gives up, falls when the last unlock comes, and stays
// raised after a holder is killed, so that its lock (gone with it) is still asked for.
TEST_F(IsamLock, WholeFileLocksAreCountedForEveryProcess) {
    EXPECT_EQ(FileLocksCounted(path), 0u);
    int ro = Open(ISINPUT + ISMANULOCK);
    ASSERT_EQ(islock(ro), 0);
    ASSERT_EQ(islock(ro), 0);
    EXPECT_EQ(FileLocksCounted(path), 1u);
    pid_t parent = ::getpid();
    ExpectChild([&] {
        int cfd = isopen(path.c_str(), ISINOUT + ISMANULOCK);
        Rec r("a");
        CHILD_CHECK(isread(cfd, r.b, ISEQUAL + ISLOCK) == -1 && iserrno == ELOCKED && ispid == parent);
        CHILD_CHECK(islock(cfd) == -1 && iserrno == EFLOCKED);
        CHILD_CHECK(isread(cfd, r.b, ISEQUAL + ISLOCK) == -1 && iserrno == ELOCKED);
        return 0;
    });
    EXPECT_EQ(FileLocksCounted(path), 1u);
    ASSERT_EQ(isunlock(ro), 0);
    EXPECT_EQ(FileLocksCounted(path), 1u);
    ASSERT_EQ(isunlock(ro), 0);
    EXPECT_EQ(FileLocksCounted(path), 0u);
    ExpectChild([&] {
        int cfd = isopen(path.c_str(), ISINOUT + ISMANULOCK);
        Rec r("a");
        CHILD_CHECK(isread(cfd, r.b, ISEQUAL + ISLOCK) == 0);
        return 0;
    });

    // Taken in another process, then that process killed.
    pid_t pid = HoldInChild([](int cfd) { return islock(cfd) == 0; });
    ASSERT_GT(pid, 0);
    EXPECT_EQ(FileLocksCounted(path), 1u);
    int fd = Open();
    Rec r("b");
    EXPECT_EQ(isread(fd, r.b, ISEQUAL + ISLOCK), -1);
    EXPECT_EQ(iserrno, ELOCKED);
    EXPECT_EQ(ispid, pid);
    ::kill(pid, SIGKILL);
    int status;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(FileLocksCounted(path), 1u);
    EXPECT_EQ(isread(fd, r.b, ISEQUAL + ISLOCK), 0);
    EXPECT_EQ(islock(fd), 0);
    EXPECT_EQ(FileLocksCounted(path), 2u);
    EXPECT_EQ(isunlock(fd), 0);
    EXPECT_EQ(FileLocksCounted(path), 1u);
}

// A testing read stops where a locking read would (another holder's record lock or whole-file
// lock: ELOCKED naming the holder, the record in the buffer), whether it steps or looks a key
// up, but takes no lock: the record stays free for everybody, and nothing is counted.
TEST_F(IsamLock, TestingReadWaitsForHoldersAndHoldsNothing) {
    int fd = Open();
    Rec r("a");
    ASSERT_EQ(isread(fd, r.b, ISEQUAL + ISTESTLOCK), 0);
    ASSERT_EQ(isread(fd, r.b, ISNEXT + ISTESTLOCK), 0);
    EXPECT_EQ(r.Key(), "b");
    EXPECT_EQ(RecordLocksCounted(path), 0u);
    ExpectChild([&] {
        int cfd = isopen(path.c_str(), ISINOUT + ISMANULOCK);
        Rec b("b");
        CHILD_CHECK(isread(cfd, b.b, ISEQUAL + ISLOCK) == 0);
        Rec w("b", "child");
        CHILD_CHECK(isrewrite(cfd, w.b) == 0);
        return 0;
    });
    Rec bad("a");
    EXPECT_EQ(isread(fd, bad.b, ISEQUAL + ISLOCK + ISTESTLOCK), -1);
    EXPECT_EQ(iserrno, EBADARG);

    pid_t pid = HoldInChild([](int cfd) {
        Rec b("b");
        return isread(cfd, b.b, ISEQUAL + ISLOCK) == 0;
    });
    ASSERT_GT(pid, 0);
    for (int mode : {ISEQUAL, ISNEXT}) {
        Rec t(mode == ISEQUAL ? "b" : "a");
        if (mode == ISNEXT) {
            ASSERT_EQ(isread(fd, t.b, ISEQUAL), 0);
        }
        ispid = 0;
        EXPECT_EQ(isread(fd, t.b, mode + ISTESTLOCK), -1) << mode;
        EXPECT_EQ(iserrno, ELOCKED) << mode;
        EXPECT_EQ(ispid, pid) << mode;
        EXPECT_EQ(t.Key(), "b") << mode;
        EXPECT_EQ(t.Data().substr(0, 5), "child") << mode;
    }
    Rec c("c");
    EXPECT_EQ(isread(fd, c.b, ISEQUAL + ISTESTLOCK), 0);  // the records nobody holds are free
    ::kill(pid, SIGKILL);
    int status;
    ::waitpid(pid, &status, 0);
    Rec b("b");
    EXPECT_EQ(isread(fd, b.b, ISEQUAL + ISTESTLOCK), 0);

    pid = HoldInChild([](int cfd) { return islock(cfd) == 0; });
    ASSERT_GT(pid, 0);
    ispid = 0;
    EXPECT_EQ(isread(fd, b.b, ISEQUAL + ISTESTLOCK), -1);
    EXPECT_EQ(iserrno, ELOCKED);
    EXPECT_EQ(ispid, pid);
    EXPECT_EQ(isread(fd, b.b, ISEQUAL), 0);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
}

TEST_F(IsamLock, ExclusiveOpenAgainstAnyOther) {
    int ex = Open(ISINOUT + ISEXCLLOCK);
    EXPECT_EQ(isopen(path.c_str(), ISINPUT), -1);
    EXPECT_EQ(iserrno, EFLOCKED);
    ExpectChild([&] {
        CHILD_CHECK(isopen(path.c_str(), ISINPUT + ISNOLOG) == -1 && iserrno == EFLOCKED);
        return 0;
    });
    ASSERT_EQ(isclose(ex), 0);
    int shared = Open(ISINPUT);
    EXPECT_EQ(isopen(path.c_str(), ISINOUT + ISEXCLLOCK), -1);
    EXPECT_EQ(iserrno, EFLOCKED);
    ExpectChild([&] {
        CHILD_CHECK(isopen(path.c_str(), ISINOUT + ISEXCLLOCK) == -1 && iserrno == EFLOCKED);
        return 0;
    });
    ASSERT_EQ(isclose(shared), 0);
    ExpectChild([&] {
        CHILD_CHECK(isopen(path.c_str(), ISINOUT + ISEXCLLOCK) >= 0);
        return 0;
    });
}

TEST_F(IsamLock, IndexChangesNeedTheFileToThemselves) {
    int fd = Open(), second = Open(ISINPUT);
    keydesc k{};
    k.k_flags = ISDUPS;
    k.k_nparts = 1;
    k.k_part[0] = {4, 3, CHARTYPE};
    // Another descriptor of this process is no obstacle ...
    ASSERT_EQ(isaddindex(fd, &k), 0) << iserrno;
    dictinfo di{};
    ASSERT_EQ(isindexinfo(second, &di, 0), 0);
    EXPECT_EQ(di.di_nkeys, 2);
    // ... another process is.
    int p[2], q[2];
    ASSERT_EQ(::pipe(p), 0);
    ASSERT_EQ(::pipe(q), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        int cfd = isopen(path.c_str(), ISINPUT);
        char c = cfd >= 0 ? 'y' : 'n';
        if (::write(p[1], &c, 1) != 1 || ::read(q[0], &c, 1) != 1) ::_exit(1);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(p[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_EQ(isdelindex(fd, &k), -1);
    EXPECT_EQ(iserrno, EFLOCKED);
    keydesc k2 = k;
    k2.k_part[0].kp_start = 5;
    EXPECT_EQ(isaddindex(fd, &k2), -1);
    EXPECT_EQ(iserrno, EFLOCKED);
    ASSERT_EQ(::write(q[1], &c, 1), 1);
    int status;
    ::waitpid(pid, &status, 0);
    for (int f : {p[0], p[1], q[0], q[1]}) ::close(f);
    EXPECT_EQ(isdelindex(fd, &k), 0) << iserrno;
}

TEST_F(IsamLock, ReadOnlyFileOpenedForWriting) {
    ::chmod((path + ".dat").c_str(), 0444);
    ::chmod((path + ".idx").c_str(), 0444);
    ::chmod(dir.c_str(), 0777);
    ExpectChild([&] {
        if (::setgid(1001) != 0 || ::setuid(1001) != 0) return 2;
        CHILD_CHECK(isopen(path.c_str(), ISINOUT + ISMANULOCK) == -1 && iserrno == EACCES);
        int fd = isopen(path.c_str(), ISINPUT);
        CHILD_CHECK(fd >= 0);
        Rec r;
        CHILD_CHECK(isread(fd, r.b, ISFIRST) == 0 && r.Key() == "a");
        return 0;
    });
}

}  // namespace

// Keys of four digits, beside the letters of the fixture.
std::string Number(int i) {
    char text[8];
    std::snprintf(text, sizeof text, "%04d", i);
    return text;
}

TEST_F(IsamLock, ManyLocksOfOneDescriptorHeldAndGivenBack) {
    int fd = Open();
    constexpr int kMany = 2000;
    for (int i = 0; i < kMany; ++i) {
        Rec r(Number(i), "many");
        ASSERT_EQ(iswrite(fd, r.b), 0) << i << " " << iserrno;
    }
    for (int i = 0; i < kMany; ++i) {
        Rec r(Number(i));
        ASSERT_EQ(isread(fd, r.b, ISEQUAL + ISLOCK), 0) << i << " " << iserrno;
    }
    // The holder changes records it holds; nobody else reaches any of them.
    Rec w("1000", "changed");
    ASSERT_EQ(isrewrite(fd, w.b), 0) << iserrno;
    Rec gone("1999");
    ASSERT_EQ(isdelete(fd, gone.b), 0) << iserrno;
    pid_t parent = ::getpid();
    ExpectChild([&] {
        int cfd = isopen(path.c_str(), ISINOUT + ISMANULOCK);
        CHILD_CHECK(cfd >= 0);
        for (const char* key : {"0000", "0999", "1000", "1998"}) {
            Rec r(key);
            ispid = 0;
            CHILD_CHECK(isread(cfd, r.b, ISEQUAL + ISLOCK) == -1 && iserrno == ELOCKED && ispid == parent);
            CHILD_CHECK(isrewrite(cfd, r.b) == -1 && iserrno == ELOCKED);
        }
        Rec free("a");
        CHILD_CHECK(isread(cfd, free.b, ISEQUAL + ISLOCK) == 0);
        return 0;
    });
    ASSERT_EQ(isrelease(fd), 0);
    ExpectChild([&] {
        int cfd = isopen(path.c_str(), ISINOUT + ISMANULOCK);
        CHILD_CHECK(cfd >= 0);
        for (const char* key : {"0000", "0999", "1000", "1998"}) {
            Rec r(key);
            CHILD_CHECK(isread(cfd, r.b, ISEQUAL + ISLOCK) == 0);
        }
        Rec r("1000");
        CHILD_CHECK(isread(cfd, r.b, ISEQUAL) == 0 && r.Data().substr(0, 7) == "changed");
        return 0;
    });
}

TEST_F(IsamLock, RefusedWriteLeavesNoChangeUnderWay) {
    int fd = Open();
    Rec dup("b", "twice");
    ASSERT_EQ(iswrite(fd, dup.b), -1);
    ASSERT_EQ(iserrno, EDUPL);
    // Another process writes at once: it finds no change left open to wait for or repair.
    ExpectChild([&] {
        int cfd = isopen(path.c_str(), ISINOUT + ISMANULOCK);
        CHILD_CHECK(cfd >= 0);
        Rec r("d", "from the child");
        CHILD_CHECK(iswrite(cfd, r.b) == 0);
        return 0;
    });
    Rec d("d"), b("b");
    ASSERT_EQ(isread(fd, d.b, ISEQUAL), 0) << iserrno;
    EXPECT_EQ(d.Data().substr(0, 14), "from the child");
    ASSERT_EQ(isread(fd, b.b, ISEQUAL), 0);
    EXPECT_EQ(b.Data().substr(0, 6), "data b");
    dictinfo di{};
    ASSERT_EQ(isindexinfo(fd, &di, 0), 0);
    EXPECT_EQ(di.di_nrecords, 4);
}

namespace {

// Whether the process sleeps in a timed pause (the retries of a wait) or a timed wait for a
// futex (the change lock's), as the kernel tells.
bool Pausing(pid_t pid) {
    std::string call;
    if (FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/syscall").c_str(), "r")) {
        char buf[64] = {};
        if (std::fgets(buf, sizeof buf, f)) call = buf;
        std::fclose(f);
    }
    long n = std::strtol(call.c_str(), nullptr, 10);
    return !call.empty() && (n == SYS_nanosleep || n == SYS_clock_nanosleep || n == SYS_futex);
}

// Waits up to two minutes for pid to end; one still there then is killed (status -1).
int EndOf(pid_t pid) {
    int status = 0;
    for (int i = 0; i < 120 * 100; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

int TermSeen() { return ovtest::TermSeen(); }
int OneSecond() { return 1; }
int AnHour() { return 3600; }

// A process that takes a lock of the library's own, tells the test, and keeps it until it is
// killed: a byte of a file's lock space through a descriptor of its own, or (without a file) the
// change lock of the table at path, as a writer in the middle of a change holds it.
pid_t HoldRange(const std::string& file, off_t start, const std::string& path = "") {
    int p[2];
    if (::pipe(p) != 0) return -1;
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[0]);
        char ok = 'n';
        if (file.empty()) {
            try {
                auto* t = new ovrin::isam::Table;
                t->OpenFiles(path, ISINOUT + ISMANULOCK);
                t->LockWrite();
                ok = 'y';
            } catch (...) {
            }
        } else {
            int fd = ::open(file.c_str(), O_RDWR);
            struct flock fl {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            fl.l_start = start;
            fl.l_len = 1;
            ok = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 'y' : 'n';
        }
        if (::write(p[1], &ok, 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(p[1]);
    char ok = 0;
    bool held = ::read(p[0], &ok, 1) == 1 && ok == 'y';
    ::close(p[0]);
    return held ? pid : -1;
}

}  // namespace

// The locks the library holds only for a short step of its own (the start of an opening, a
// change, the emptying of the transaction log), held by a process that never lets go (stopped):
// the call that waits for one ends at the limit the program set with EFLOCKED, or at once with
// EINTR once the program is asked to stop (its SIGTERM noted), and takes nothing with it.
TEST_F(IsamLock, WaitsForTheLibrarysOwnLocksEnd) {
    const std::string log = dir + "/log";
    {
        int fd = ::open(log.c_str(), O_RDWR | O_CREAT, 0660);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    enum Lock { kOpening, kChange, kLog };
    struct Case {
        const char* what;
        Lock lock;
        bool stopped;  // asked to stop, else the time-out
    } cases[] = {{"opening, time-out", kOpening, false}, {"opening, stop", kOpening, true},
                 {"change, time-out", kChange, false},   {"change, stop", kChange, true},
                 {"log, time-out", kLog, false},         {"log, stop", kLog, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pid_t holder = c.lock == kChange  ? HoldRange("", 0, path)
                       : c.lock == kLog   ? HoldRange(log, 0)
                                          : HoldRange(path + ".idx", ovrin::isam::LK_INIT);
        ASSERT_GT(holder, 0);
        ASSERT_EQ(::kill(holder, SIGSTOP), 0);
        int started[2];
        ASSERT_EQ(::pipe(started), 0);
        std::fflush(nullptr);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(started[0]);
            ovtest::NoteSigterm();
            iswaitlimits(c.stopped ? AnHour : OneSecond, TermSeen);
            if (c.lock == kLog && islogopen(log.c_str()) != 0) ::_exit(10);
            int fd = -1;
            if (c.lock == kChange && (fd = isopen(path.c_str(), ISINOUT + ISMANULOCK)) < 0) ::_exit(14);
            char ch = 1;
            if (::write(started[1], &ch, 1) != 1) ::_exit(11);
            Rec w("w", "written");
            int r = c.lock == kLog ? isbegin() : c.lock == kChange ? iswrite(fd, w.b) : isopen(path.c_str(), ISINOUT + ISMANULOCK);
            if (r >= 0) ::_exit(12);
            ::_exit(iserrno == (c.stopped ? EINTR : EFLOCKED) ? 0 : 13);
        }
        ::close(started[1]);
        char ch;
        ASSERT_EQ(::read(started[0], &ch, 1), 1);
        ::close(started[0]);
        if (c.stopped) {
            bool waiting = false;
            for (int i = 0; i < 120 * 100 && !(waiting = Pausing(pid)); ++i) ::usleep(10000);
            EXPECT_TRUE(waiting);
            ASSERT_EQ(::kill(pid, SIGTERM), 0);
        }
        int status = EndOf(pid);
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // Nothing was left behind: the file opens, holds what it held, and a transaction begins.
    ASSERT_EQ(islogopen(log.c_str()), 0);
    int fd = Open();
    ASSERT_GE(fd, 0);
    Rec w("w");
    EXPECT_EQ(isread(fd, w.b, ISEQUAL), -1);
    EXPECT_EQ(iserrno, ENOREC);
    dictinfo di{};
    ASSERT_EQ(isindexinfo(fd, &di, 0), 0);
    EXPECT_EQ(di.di_nrecords, 3);
    EXPECT_EQ(isbegin(), 0);
    EXPECT_EQ(iscommit(), 0);
    EXPECT_EQ(isclose(fd), 0);
    EXPECT_EQ(islogclose(), 0);
}
