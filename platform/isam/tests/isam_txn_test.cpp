// Transactions: rollback and commit of changes made through ISTRANS descriptors, the log,
// deferred closes, locks kept to the end, forked children; and a fatal handler that throws.
#include "platform/isam/isam.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/isam/tests/isam_test.h"
#include "tests/support/sandbox.h"

namespace {

// A record is a 4-byte key at offset 0 followed by 12 bytes of data; Rec, Primary and Contents all
// rely on this split.
constexpr int RECLEN = 16;

// stchar pads with blanks and adds no terminator, so the result is a raw 16-byte record image.
std::string Rec(const std::string& key, const std::string& data = "") {
    std::string r(RECLEN, ' ');
    stchar(key.c_str(), r.data(), 4);
    stchar(data.c_str(), r.data() + 4, 12);
    return r;
}

keydesc Primary() { return isamtest::OneKey(0, 4, CHARTYPE); }

// Each test starts with a committed table of a, b and c, written in that order, an open log and no
// transaction.
class IsamTxn : public ::testing::Test {
protected:
    std::string dir, path, log;
    void SetUp() override {
        dir = std::string("/tmp/isam_txn_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ovtest::MakeDirs(dir);
        path = dir + "/t";
        log = dir + "/isam.log";
        keydesc k = Primary();
        int fd = isbuild(path.c_str(), RECLEN, &k, ISINOUT);
        ASSERT_GE(fd, 0);
        for (const char* key : {"a", "b", "c"}) {
            std::string r = Rec(key, std::string("old ") + key);
            ASSERT_EQ(iswrite(fd, r.data()), 0);
        }
        ASSERT_EQ(isclose(fd), 0);
        ASSERT_EQ(islogopen(log.c_str()), 0);
    }
    void TearDown() override {
        // The rollback comes first because islogclose fails while this process has a transaction
        // open.
        isrollback();
        iscleanup();
        islogclose();
        ovtest::RemoveTree(dir);
    }
    // The default mode joins transactions; without ISTRANS a descriptor's changes are not logged
    // and survive a rollback. EXPECT is used because ASSERT cannot return from a function with a
    // value.
    int Open(int mode = ISINOUT + ISMANULOCK + ISTRANS) {
        int fd = isopen(path.c_str(), mode);
        EXPECT_GE(fd, 0) << iserrno;
        return fd;
    }
    // key -> data of every record, in key order
    std::string Contents() {
        // Reads through a descriptor of its own, so it also shows changes not yet committed. Data
        // is cut to five characters: "theirs" appears as "their".
        int fd = isopen(path.c_str(), ISINPUT);
        std::string out, buf(RECLEN, '\0');
        while (isread(fd, buf.data(), ISNEXT) == 0) out += buf.substr(0, 1) + "=" + buf.substr(4, 5) + ";";
        isclose(fd);
        return out;
    }
    void ExpectChild(const std::function<int()>& fn) {
        ovtest::ChildResult r = ovtest::RunChild(fn);
        EXPECT_TRUE(r.exited() && r.code() == 0) << r.out;
    }
};

TEST_F(IsamTxn, RollbackUndoesTransactionalChangesOnly) {
    const std::string before = Contents();
    EXPECT_EQ(before, "a=old a;b=old b;c=old c;");
    int fd = Open(), plain = Open(ISINOUT + ISMANULOCK);
    ASSERT_EQ(isbegin(), 0);
    std::string d = Rec("d", "new d"), b = Rec("b", "new b"), a = Rec("a");
    ASSERT_EQ(iswrite(fd, d.data()), 0);
    ASSERT_EQ(isrewrite(fd, b.data()), 0);
    ASSERT_EQ(isdelete(fd, a.data()), 0);
    // The deleted record's slot is not handed out again inside the transaction.
    std::string e = Rec("e", "new e");
    ASSERT_EQ(iswrite(fd, e.data()), 0);
    // Slot 1 held the deleted a. It is freed only when the transaction ends, so that a rollback
    // can put a back under its old number.
    EXPECT_NE(isrecnum, 1);
    ASSERT_EQ(isdelete(fd, e.data()), 0);
    std::string f = Rec("f", "plain");
    ASSERT_EQ(iswrite(plain, f.data()), 0);  // not part of the transaction
    EXPECT_EQ(Contents(), "b=new b;c=old c;d=new d;f=plain;");
    // Undo runs newest first: e is restored and then removed, a comes back, b gets its old data
    // and d is removed. In the opposite order, e would be left behind.
    ASSERT_EQ(isrollback(), 0) << iserrno;
    EXPECT_EQ(Contents(), "a=old a;b=old b;c=old c;f=plain;");
    struct stat st;
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);  // no one else in a transaction: the log is emptied
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(isrollback(), 0);  // none open
}

TEST_F(IsamTxn, CommitKeepsAndLogCalls) {
    EXPECT_EQ(islogopen(log.c_str()), 0);  // again: no change
    int fd = Open();
    ASSERT_EQ(isbegin(), 0);
    EXPECT_EQ(isbegin(), -1);
    EXPECT_EQ(iserrno, ETXACTIVE);
    std::string d = Rec("d", "new d");
    ASSERT_EQ(iswrite(fd, d.data()), 0);
    // Closing the log is refused during a transaction, since a rollback needs the undo records in
    // it.
    EXPECT_EQ(islogclose(), -1);
    ASSERT_EQ(iscommit(), 0);
    EXPECT_EQ(iscommit(), 0);
    // The commit has already dropped the list of undo records, so this rollback succeeds without
    // touching d.
    ASSERT_EQ(isrollback(), 0);
    EXPECT_EQ(Contents(), "a=old a;b=old b;c=old c;d=new d;");
    ASSERT_EQ(islogclose(), 0);
    EXPECT_EQ(isbegin(), -1);
    EXPECT_EQ(iserrno, ENOLOG);
    ASSERT_EQ(islogopen(log.c_str()), 0);
}

TEST_F(IsamTxn, LocksOfWrittenRecordsLastToTheEnd) {
    int fd = Open();
    ASSERT_EQ(isbegin(), 0);
    std::string b = Rec("b", "new b");
    ASSERT_EQ(isrewrite(fd, b.data()), 0);
    // The lock on b belongs to the transaction once b is rewritten, so isrelease leaves it in
    // place.
    ASSERT_EQ(isrelease(fd), 0);
    // A close inside the transaction waits for its end.
    ASSERT_EQ(isclose(fd), 0);
    std::string buf(RECLEN, '\0');
    // The descriptor is refused at once, although its table stays open underneath until the commit
    // carries out the close.
    EXPECT_EQ(isread(fd, buf.data(), ISFIRST), -1);
    EXPECT_EQ(iserrno, ENOTOPEN);
    // Taken before the fork, because getpid inside the child would give the child's own number.
    pid_t parent = ::getpid();
    ExpectChild([&] {
        int cfd = isopen(path.c_str(), ISINOUT + ISMANULOCK);
        std::string r = Rec("b");
        CHILD_CHECK(isread(cfd, r.data(), ISEQUAL + ISLOCK) == -1 && iserrno == ELOCKED && ispid == parent);
        return 0;
    });
    ASSERT_EQ(iscommit(), 0);
    ExpectChild([&] {
        int cfd = isopen(path.c_str(), ISINOUT + ISMANULOCK);
        std::string r = Rec("b");
        CHILD_CHECK(isread(cfd, r.data(), ISEQUAL + ISLOCK) == 0);
        return 0;
    });
    EXPECT_EQ(Contents(), "a=old a;b=new b;c=old c;");
}

TEST_F(IsamTxn, CommitAndRollbackAfterCleanup) {
    int fd = Open();
    ASSERT_EQ(isbegin(), 0);
    std::string d = Rec("d", "new d");
    ASSERT_EQ(iswrite(fd, d.data()), 0);
    // The descriptors go but the transaction stays open; the commit then has no table left to
    // release and still succeeds.
    ASSERT_EQ(iscleanup(), 0);
    ASSERT_EQ(iscommit(), 0);
    EXPECT_EQ(Contents(), "a=old a;b=old b;c=old c;d=new d;");
    fd = Open();
    ASSERT_EQ(isbegin(), 0);
    std::string a = Rec("a");
    ASSERT_EQ(isdelete(fd, a.data()), 0);
    ASSERT_EQ(iscleanup(), 0);
    // With its table closed, the undo record of a is applied through a table the rollback opens
    // itself from the saved base name.
    ASSERT_EQ(isrollback(), 0) << iserrno;
    EXPECT_EQ(Contents(), "a=old a;b=old b;c=old c;d=new d;");
}

TEST_F(IsamTxn, ForkedChildLeavesTheParentsTransaction) {
    int fd = Open();
    ASSERT_EQ(isbegin(), 0);
    std::string d = Rec("d", "new d");
    ASSERT_EQ(iswrite(fd, d.data()), 0);
    ExpectChild([&] {
        // A transaction belongs to the process that began it, so here both calls find none open
        // and return 0 without undoing or ending the parent's.
        CHILD_CHECK(isrollback() == 0);
        CHILD_CHECK(iscommit() == 0);
        CHILD_CHECK(iscleanup() == 0);
        // The child may run transactions of its own.
        CHILD_CHECK(isbegin() == 0);
        int cfd = isopen(path.c_str(), ISINOUT + ISTRANS);
        std::string e = Rec("e", "child");
        CHILD_CHECK(iswrite(cfd, e.data()) == 0);
        // The parent's shared lock on the log's first byte keeps this rollback from emptying the
        // log, which still holds the undo record for d.
        CHILD_CHECK(isrollback() == 0);
        return 0;
    });
    pid_t parent = ::getpid();
    // A second child checks that the first one's rollback and cleanup did not release the parent's
    // lock on d.
    ExpectChild([&] {
        int cfd = isopen(path.c_str(), ISINOUT + ISMANULOCK);
        std::string r = Rec("d");
        CHILD_CHECK(isread(cfd, r.data(), ISEQUAL + ISLOCK) == -1 && iserrno == ELOCKED && ispid == parent);
        return 0;
    });
    EXPECT_EQ(Contents(), "a=old a;b=old b;c=old c;d=new d;");
    ASSERT_EQ(isrollback(), 0);
    EXPECT_EQ(Contents(), "a=old a;b=old b;c=old c;");
}

TEST_F(IsamTxn, RollbackReportsWhatItCannotUndo) {
    int fd = Open();
    ASSERT_EQ(isbegin(), 0);
    std::string a = Rec("a"), c = Rec("c", "new c");
    ASSERT_EQ(isdelete(fd, a.data()), 0);
    ASSERT_EQ(isrewrite(fd, c.data()), 0);
    // Another process takes the deleted key meanwhile.
    ExpectChild([&] {
        int cfd = isopen(path.c_str(), ISINOUT);
        std::string r = Rec("a", "theirs");
        CHILD_CHECK(iswrite(cfd, r.data()) == 0);
        return 0;
    });
    // c is undone first, being newer; restoring a then fails on the duplicate key. The rollback
    // keeps the first error, still ends the transaction, and reports the error last.
    EXPECT_EQ(isrollback(), -1);
    EXPECT_EQ(iserrno, EDUPL);
    EXPECT_EQ(Contents(), "a=their;b=old b;c=old c;");
}

// A fatal handler that throws: the call is undone, nothing stays locked, nothing leaks.
void Throwing() { throw std::runtime_error("fatal"); }

TEST_F(IsamTxn, FatalHandlerMayThrow) {
    keydesc k2{};
    // Duplicates must be allowed: the key covers the first three data bytes, which are "old" in
    // all three records.
    k2.k_flags = ISDUPS;
    k2.k_nparts = 1;
    k2.k_part[0] = {4, 3, CHARTYPE};
    int fd = Open(ISINOUT + ISMANULOCK);
    ASSERT_EQ(isaddindex(fd, &k2), 0);
    ASSERT_EQ(isclose(fd), 0);
    // Change a record behind the library's back: its second index no longer matches it.
    std::string dat = ovtest::ReadFile(path + ".dat");
    // Records take 17 bytes in the file, one more than RECLEN. Offset 17 * 1 + 4 = 21 is the first
    // data byte of b, so "old b" becomes "Xld b" while the index still holds "old".
    dat[(RECLEN + 1) * 1 + 4] = 'X';
    ovtest::WriteFile(path + ".dat", dat);
    fd = Open(ISINOUT + ISMANULOCK);
    isfatal(Throwing);
    std::string b = Rec("b");
    bool thrown = false;
    try {
        // The delete looks for "Xld" in the second index, finds no such entry, and the handler's
        // exception passes out through isdelete.
        isdelete(fd, b.data());
    } catch (const std::runtime_error&) {
        thrown = true;
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ(iserrno, EBADFILE);
    isfatal(nullptr);
    // The record is still there, in both orders, and another process can change the file.
    EXPECT_EQ(Contents(), "a=old a;b=Xld b;c=old c;");
    ExpectChild([&] {
        int cfd = isopen(path.c_str(), ISINOUT);
        std::string d = Rec("d", "child");
        CHILD_CHECK(iswrite(cfd, d.data()) == 0);
        return 0;
    });
    std::string e = Rec("e", "parent");
    // The descriptor whose call was cut short by the exception must still be usable for writing.
    EXPECT_EQ(iswrite(fd, e.data()), 0);
}

}  // namespace
