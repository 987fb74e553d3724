// Single-process behaviour of the ISAM calls: files, reads, writes, positions, indexes, errors.
#include "platform/isam/isam.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/isam/tests/isam_test.h"
#include "tests/support/sandbox.h"

namespace {

constexpr int RECLEN = 40;  // key 8 chars at 0, group int32 at 8, name 20 chars at 12, rest

struct Rec {
    char b[RECLEN];
    Rec(const std::string& key = "", long group = 0, const std::string& name = "") {
        std::memset(b, 0, sizeof b);
        stchar(key.c_str(), b, 8);
        stlong(group, b + 8);
        stchar(name.c_str(), b + 12, 20);
    }
    std::string Key() const { return std::string(b, 8); }
    long Group() const { return ldlong(b + 8); }
    std::string Name() const { return std::string(b + 12, 20); }
};

keydesc PrimaryKey() { return isamtest::OneKey(0, 8, CHARTYPE); }
keydesc GroupKey() { return isamtest::OneKey(8, 4, LONGTYPE, ISDUPS); }

class IsamBasic : public ::testing::Test {
protected:
    std::string dir, path;
    void SetUp() override {
        dir = "/tmp/isam_basic_" + std::to_string(::getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ovtest::MakeDirs(dir);
        path = dir + "/t";
    }
    void TearDown() override {
        iscleanup();
        ovtest::RemoveTree(dir);
    }
    int Build(int mode = ISINOUT + ISMANULOCK) {
        keydesc k = PrimaryKey();
        int fd = isbuild(path.c_str(), RECLEN, &k, mode);
        EXPECT_GE(fd, 0) << iserrno;
        return fd;
    }
    static void Put(int fd, const std::string& key, long group, const std::string& name = "x") {
        Rec r(key, group, name);
        ASSERT_EQ(iswrite(fd, r.b), 0) << key << " " << iserrno;
    }
};

TEST_F(IsamBasic, BuildCreatesExactlyTheTwoFiles) {
    int fd = Build();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(ovtest::Exists(path + ".dat"));
    EXPECT_TRUE(ovtest::Exists(path + ".idx"));
    std::string idx = ovtest::ReadFile(path + ".idx");
    ASSERT_GE(idx.size(), 2u);
    EXPECT_EQ(uint8_t(idx[0]), 0xFE);
    EXPECT_EQ(uint8_t(idx[1]), 0x53);
    EXPECT_EQ(ovtest::ReadFile(path + ".dat").size(), 0u);
    ASSERT_EQ(isclose(fd), 0);
    keydesc k = PrimaryKey();
    EXPECT_EQ(isbuild(path.c_str(), RECLEN, &k, ISINOUT), -1);
    EXPECT_EQ(iserrno, EEXIST);
}

TEST_F(IsamBasic, DataFileIsFixedSlotsWithClosingByte) {
    int fd = Build();
    Put(fd, "b", 2);
    Put(fd, "a", 1);
    Put(fd, "c", 3);
    EXPECT_EQ(isrecnum, 3);
    Rec r("a");
    ASSERT_EQ(isdelete(fd, r.b), 0);
    std::string dat = ovtest::ReadFile(path + ".dat");
    ASSERT_EQ(dat.size(), 3u * (RECLEN + 1));
    EXPECT_EQ(dat.substr(0, 8), "b       ");
    EXPECT_EQ(dat[RECLEN], '\n');
    EXPECT_EQ(dat.substr(RECLEN + 1, 8), "a       ");
    EXPECT_EQ(dat[2 * RECLEN + 1], '\0');  // deleted
    EXPECT_EQ(dat.substr(2 * (RECLEN + 1), 8), "c       ");
    EXPECT_EQ(dat[3 * RECLEN + 2], '\n');
    // A deleted slot is taken again by the next record.
    Put(fd, "d", 4);
    EXPECT_EQ(isrecnum, 2);
}

// Short slots are written from one buffer, long ones from the record and its closing byte: on
// either side of the switch the file holds each record followed by its closing byte, through
// writes, a rewrite and a delete.
TEST_F(IsamBasic, SlotsOfEveryLengthHoldTheRecordAndItsClosingByte) {
    struct Case {
        int reclen;
    };
    for (Case c : {Case{1}, Case{40}, Case{8190}, Case{8191}, Case{8192}, Case{70000}}) {
        SCOPED_TRACE(c.reclen);
        std::string p = path + std::to_string(c.reclen);
        short klen = short(std::min(c.reclen, 8));
        keydesc k = isamtest::OneKey(0, klen, CHARTYPE);
        int fd = isbuild(p.c_str(), c.reclen, &k, ISINOUT + ISMANULOCK);
        ASSERT_GE(fd, 0) << iserrno;
        // The key's bytes, then the fill with a letter every 97 bytes.
        auto make = [&](char key, char fill) {
            std::string r(size_t(c.reclen), fill);
            for (size_t i = size_t(klen); i < r.size(); i += 97) r[i] = char('a' + i % 26);
            std::fill_n(r.begin(), klen, key);
            return r;
        };
        std::vector<std::string> recs = {make('a', 'x'), make('b', 'y'), make('c', 'z')};
        for (std::string& r : recs) ASSERT_EQ(iswrite(fd, r.data()), 0) << iserrno;
        recs[1] = make('b', 'q');
        ASSERT_EQ(isrewrite(fd, recs[1].data()), 0) << iserrno;
        ASSERT_EQ(isdelete(fd, recs[2].data()), 0) << iserrno;
        ASSERT_EQ(isclose(fd), 0);
        std::string dat = ovtest::ReadFile(p + ".dat");
        ASSERT_EQ(dat.size(), 3u * size_t(c.reclen + 1));
        size_t slot = size_t(c.reclen) + 1;
        EXPECT_TRUE(dat.compare(0, size_t(c.reclen), recs[0]) == 0);
        EXPECT_EQ(dat[slot - 1], '\n');
        EXPECT_TRUE(dat.compare(slot, size_t(c.reclen), recs[1]) == 0);
        EXPECT_EQ(dat[2 * slot - 1], '\n');
        // A delete changes only the closing byte.
        EXPECT_TRUE(dat.compare(2 * slot, size_t(c.reclen), recs[2]) == 0);
        EXPECT_EQ(dat[3 * slot - 1], '\0');
    }
}

TEST_F(IsamBasic, ReadsInKeyOrderBothWays) {
    int fd = Build();
    for (const char* k : {"m", "c", "x", "a", "q"}) Put(fd, k, 0);
    Rec r;
    std::string fwd, back;
    ASSERT_EQ(isread(fd, r.b, ISFIRST), 0);
    fwd += r.Key()[0];
    while (isread(fd, r.b, ISNEXT) == 0) fwd += r.Key()[0];
    EXPECT_EQ(iserrno, EENDFILE);
    EXPECT_EQ(fwd, "acmqx");
    ASSERT_EQ(isread(fd, r.b, ISLAST), 0);
    back += r.Key()[0];
    while (isread(fd, r.b, ISPREV) == 0) back += r.Key()[0];
    EXPECT_EQ(iserrno, EENDFILE);
    EXPECT_EQ(back, "xqmca");
    // Past the end, a previous read gives the last record again; past the start, a next the first.
    ASSERT_EQ(isread(fd, r.b, ISLAST), 0);
    EXPECT_EQ(isread(fd, r.b, ISNEXT), -1);
    ASSERT_EQ(isread(fd, r.b, ISPREV), 0);
    EXPECT_EQ(r.Key()[0], 'x');
}

TEST_F(IsamBasic, EmptyFileFirstLastGiveEndOfFile) {
    int fd = Build();
    Rec r;
    for (int mode : {ISFIRST, ISLAST, ISNEXT, ISPREV}) {
        EXPECT_EQ(isread(fd, r.b, mode), -1);
        EXPECT_EQ(iserrno, EENDFILE) << mode;
    }
    keydesc k = PrimaryKey();
    EXPECT_EQ(isstart(fd, &k, 0, r.b, ISFIRST), 0);
    EXPECT_EQ(isread(fd, r.b, ISNEXT), -1);
    EXPECT_EQ(iserrno, EENDFILE);
}

TEST_F(IsamBasic, EqualGreaterAndStart) {
    int fd = Build();
    for (const char* k : {"b", "d", "f"}) Put(fd, k, 0, k);
    Rec r("d");
    ASSERT_EQ(isread(fd, r.b, ISEQUAL), 0);
    EXPECT_EQ(r.Name().substr(0, 1), "d");
    long dn = isrecnum;
    EXPECT_EQ(dn, 2);
    Rec miss("c");
    EXPECT_EQ(isread(fd, miss.b, ISEQUAL), -1);
    EXPECT_EQ(iserrno, ENOREC);
    ASSERT_EQ(isread(fd, miss.b, ISGTEQ), 0);
    EXPECT_EQ(miss.Key()[0], 'd');
    Rec g("d");
    ASSERT_EQ(isread(fd, g.b, ISGREAT), 0);
    EXPECT_EQ(g.Key()[0], 'f');
    Rec none("g");
    EXPECT_EQ(isread(fd, none.b, ISGTEQ), -1);

    // After isstart, a next read returns the record found.
    keydesc k = PrimaryKey();
    Rec s("c");
    ASSERT_EQ(isstart(fd, &k, 0, s.b, ISGTEQ), 0);
    EXPECT_EQ(isrecnum, 2);
    ASSERT_EQ(isread(fd, s.b, ISNEXT), 0);
    EXPECT_EQ(s.Key()[0], 'd');
    ASSERT_EQ(isread(fd, s.b, ISNEXT), 0);
    EXPECT_EQ(s.Key()[0], 'f');
    // Start on a record number with a key of no parts.
    keydesc none_k{};
    isrecnum = 3;
    ASSERT_EQ(isstart(fd, &none_k, 0, s.b, ISEQUAL), 0);
    ASSERT_EQ(isread(fd, s.b, ISCURR), 0);
    EXPECT_EQ(s.Key()[0], 'f');
    EXPECT_EQ(isrecnum, 3);
    // Partial key: the first byte only.
    Rec p("d");
    ASSERT_EQ(isstart(fd, &k, 1, p.b, ISEQUAL), 0);
    ASSERT_EQ(isread(fd, p.b, ISNEXT), 0);
    EXPECT_EQ(p.Key()[0], 'd');
}

// ISEQUAL with ISNEAR against the two reads it stands for (ISEQUAL, then ISGTEQ on a miss), each
// on a descriptor of its own: the same answer, record, number, and the same walk on from there.
TEST_F(IsamBasic, NearReadStandsWhereTheGreaterOrEqualReadWould) {
    int fd = Build();
    for (const char* k : {"b", "d", "f", "h"}) Put(fd, k, 0, std::string("n") + k);
    int plain = isopen(path.c_str(), ISINOUT + ISMANULOCK);
    int near = isopen(path.c_str(), ISINOUT + ISMANULOCK);
    int other = isopen(path.c_str(), ISINOUT + ISMANULOCK);
    ASSERT_GE(plain, 0);
    ASSERT_GE(near, 0);
    ASSERT_GE(other, 0);
    struct Case {
        const char* key;
        int lock;
        int rc;       // of the near read
        int err;      // its iserrno when it misses
        char landed;  // first key byte in the buffer afterwards, 0 when left as given
    } const cases[] = {
        {"d", 0, 0, 0, 'd'},          {"d", ISLOCK, 0, 0, 'd'},       {"a", 0, -1, ENOREC, 'b'},
        {"c", 0, -1, ENOREC, 'd'},    {"c", ISLOCK, -1, ENOREC, 'd'}, {"g", 0, -1, ENOREC, 'h'},
        {"i", 0, -1, EENDFILE, 0},    {"i", ISLOCK, -1, EENDFILE, 0}, {"h", 0, 0, 0, 'h'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + (c.lock ? " locked" : ""));
        // Both start from the first record, so a position left alone shows.
        Rec a, b;
        ASSERT_EQ(isread(plain, a.b, ISFIRST), 0);
        ASSERT_EQ(isread(near, b.b, ISFIRST), 0);
        a = Rec(c.key);
        b = Rec(c.key);
        int want = isread(plain, a.b, ISEQUAL | c.lock);
        if (want != 0) {
            EXPECT_EQ(iserrno, ENOREC);
            isread(plain, a.b, ISGTEQ);
        }
        long wantNumber = isrecnum;
        isrelease(plain);  // a record lock is the descriptor's own: near must be able to take it
        int got = isread(near, b.b, ISEQUAL | ISNEAR | c.lock);
        EXPECT_EQ(got, c.rc);
        if (got != 0) {
            EXPECT_EQ(iserrno, c.err);
        }
        EXPECT_EQ(got, want);
        EXPECT_EQ(isrecnum, wantNumber);
        EXPECT_EQ(std::memcmp(a.b, b.b, RECLEN), 0);
        EXPECT_EQ(b.Key()[0], c.landed ? c.landed : c.key[0]);
        // A record the near read landed on without finding its key is not locked.
        if (got != 0 && c.landed) {
            Rec o(std::string(1, c.landed));
            EXPECT_EQ(isread(other, o.b, ISEQUAL | ISLOCK), 0) << iserrno;
            isrelease(other);
        }
        for (int step : {ISNEXT, ISNEXT, ISPREV}) {
            int ra = isread(plain, a.b, step), rb = isread(near, b.b, step);
            EXPECT_EQ(ra, rb);
            if (ra == 0) {
                EXPECT_EQ(a.Key(), b.Key());
            }
        }
        isrelease(near);
    }
    Rec r("d");
    EXPECT_EQ(isread(near, r.b, ISGTEQ | ISNEAR), -1);
    EXPECT_EQ(iserrno, EBADARG);

    // Record-number order: the next active record from the number asked for.
    keydesc none{};
    none.k_flags = ISDUPS;
    std::string bare = dir + "/bare";
    int bfd = isbuild(bare.c_str(), RECLEN, &none, ISINOUT);
    ASSERT_GE(bfd, 0) << iserrno;
    for (const char* k : {"z", "y", "x", "w"}) Put(bfd, k, 0);
    ASSERT_EQ(isdelrec(bfd, 2), 0);
    for (long n : {1L, 2L, 4L, 5L}) {
        SCOPED_TRACE(n);
        Rec a, b;
        isrecnum = n;
        int want = isread(bfd, a.b, ISEQUAL);
        if (want != 0) {
            isrecnum = n;
            want = isread(bfd, a.b, ISGTEQ) == 0 ? -1 : -2;
        }
        long wantNumber = isrecnum;
        isrecnum = n;
        int got = isread(bfd, b.b, ISEQUAL | ISNEAR);
        if (got != 0) got = iserrno == ENOREC ? -1 : iserrno == EENDFILE ? -2 : -3;
        EXPECT_EQ(got, want);
        EXPECT_EQ(isrecnum, wantNumber);
        EXPECT_EQ(std::memcmp(a.b, b.b, RECLEN), 0);
    }
}

TEST_F(IsamBasic, RewriteDeleteAndCurrent) {
    int fd = Build();
    Put(fd, "a", 1, "one");
    Put(fd, "b", 2, "two");
    Rec r("a", 10, "ONE");
    ASSERT_EQ(isrewrite(fd, r.b), 0);
    Rec q("a");
    ASSERT_EQ(isread(fd, q.b, ISEQUAL), 0);
    EXPECT_EQ(q.Group(), 10);
    EXPECT_EQ(q.Name().substr(0, 3), "ONE");
    // isrewcurr may not change the primary key.
    Rec changed("z", 0, "");
    EXPECT_EQ(isrewcurr(fd, changed.b), -1);
    EXPECT_EQ(iserrno, EPRIMKEY);
    ASSERT_EQ(isdelcurr(fd), 0);
    EXPECT_EQ(isread(fd, q.b, ISCURR), -1);
    EXPECT_EQ(iserrno, ENOREC);
    ASSERT_EQ(isread(fd, q.b, ISNEXT), 0);
    EXPECT_EQ(q.Key()[0], 'b');
    Rec gone("a");
    EXPECT_EQ(isdelete(fd, gone.b), -1);
    EXPECT_EQ(iserrno, ENOREC);
    Rec dup("b");
    EXPECT_EQ(iswrite(fd, dup.b), -1);
    EXPECT_EQ(iserrno, EDUPL);
    dictinfo di{};
    ASSERT_EQ(isindexinfo(fd, &di, 0), 0);
    EXPECT_EQ(di.di_nkeys, 1);
    EXPECT_EQ(di.di_recsize, RECLEN);
    EXPECT_EQ(di.di_nrecords, 1);
}

TEST_F(IsamBasic, SecondIndexWithDuplicates) {
    int fd = Build(ISINOUT + ISEXCLLOCK);
    Put(fd, "a", 5);
    Put(fd, "b", -3);
    Put(fd, "c", 5);
    Put(fd, "d", 0);
    keydesc g = GroupKey();
    ASSERT_EQ(isaddindex(fd, &g), 0) << iserrno;
    EXPECT_EQ(isaddindex(fd, &g), -1);
    EXPECT_EQ(iserrno, EKEXISTS);
    Put(fd, "e", 5);
    Put(fd, "f", -10);
    Rec r;
    ASSERT_EQ(isstart(fd, &g, 0, r.b, ISFIRST), 0);
    std::string order;
    while (isread(fd, r.b, ISNEXT) == 0) order += r.Key()[0];
    EXPECT_EQ(order, "fbdace");  // by group, then in record order
    dictinfo di{};
    ASSERT_EQ(isindexinfo(fd, &di, 0), 0);
    EXPECT_EQ(di.di_nkeys, 2);
    keydesc back{};
    ASSERT_EQ(isindexinfo(fd, &back, 2), 0);
    EXPECT_EQ(back.k_nparts, 1);
    EXPECT_EQ(back.k_flags, ISDUPS);
    EXPECT_EQ(back.k_part[0].kp_start, 8);
    EXPECT_EQ(back.k_len, 4);
    EXPECT_EQ(isindexinfo(fd, &back, 3), -1);
    // The equal read of a duplicate gives the first of them.
    Rec five("", 5);
    ASSERT_EQ(isread(fd, five.b, ISEQUAL), 0);
    EXPECT_EQ(five.Key()[0], 'a');
    ASSERT_EQ(isdelindex(fd, &g), 0);
    ASSERT_EQ(isindexinfo(fd, &di, 0), 0);
    EXPECT_EQ(di.di_nkeys, 1);
    keydesc p = PrimaryKey();
    EXPECT_EQ(isdelindex(fd, &p), -1);
    EXPECT_EQ(iserrno, EPRIMKEY);
}

// Files made without opening them are the very bytes of files built, opened and closed, for
// keys of every shape; they open, take records and read them back; a second making of the same
// name and bad arguments fail as isbuild fails and leave nothing.
TEST_F(IsamBasic, FilesMadeClosedAreThoseOfABuildAndItsClose) {
    struct Shape {
        int reclen;
        keydesc key;
    };
    const Shape shapes[] = {
        {RECLEN, PrimaryKey()},
        {RECLEN, GroupKey()},
        {9, isamtest::OneKey(0, 4, LONGTYPE)},
        {300, isamtest::OneKey(10, 250, CHARTYPE)},
        {RECLEN, isamtest::OneKey(0, 8, CHARTYPE | ISDESC)},
    };
    int n = 0;
    for (Shape const& sh : shapes) {
        SCOPED_TRACE(n);
        std::string built = dir + "/b" + std::to_string(n), made = dir + "/m" + std::to_string(n);
        ++n;
        keydesc k = sh.key;
        int fd = isbuild(built.c_str(), sh.reclen, &k, ISINOUT | ISEXCLLOCK);
        ASSERT_GE(fd, 0) << iserrno;
        ASSERT_EQ(isclose(fd), 0);
        ASSERT_EQ(isbuildclosed(made.c_str(), sh.reclen, &k), 0) << iserrno;
        for (char const* ext : {".idx", ".dat"}) {
            std::string a = ovtest::ReadFile(built + ext), b = ovtest::ReadFile(made + ext);
            EXPECT_EQ(a.size(), b.size()) << ext;
            EXPECT_TRUE(a == b) << ext;
        }
        EXPECT_EQ(isbuildclosed(made.c_str(), sh.reclen, &k), -1);
        EXPECT_EQ(iserrno, EEXIST);
    }
    keydesc k = PrimaryKey();
    ASSERT_EQ(isbuildclosed(path.c_str(), RECLEN, &k), 0);
    int fd = isopen(path.c_str(), ISINOUT + ISMANULOCK);
    ASSERT_GE(fd, 0) << iserrno;
    for (const char* key : {"b", "a", "c"}) Put(fd, key, 1);
    Rec r;
    ASSERT_EQ(isread(fd, r.b, ISFIRST), 0);
    std::string order(1, r.Key()[0]);
    while (isread(fd, r.b, ISNEXT) == 0) order += r.Key()[0];
    EXPECT_EQ(order, "abc");
    ASSERT_EQ(isclose(fd), 0);

    keydesc bad{};
    bad.k_nparts = 1;
    bad.k_part[0] = {5, 6, CHARTYPE};
    std::string other = dir + "/bad";
    EXPECT_EQ(isbuildclosed(other.c_str(), 10, &bad), -1);
    EXPECT_EQ(iserrno, EBADKEY);
    EXPECT_EQ(isbuildclosed(other.c_str(), 0, &k), -1);
    EXPECT_EQ(iserrno, EBADARG);
    EXPECT_EQ(isbuildclosed(other.c_str(), 10, nullptr), -1);
    EXPECT_EQ(iserrno, EBADARG);
    EXPECT_FALSE(ovtest::Exists(other + ".dat"));
    EXPECT_FALSE(ovtest::Exists(other + ".idx"));
}

TEST_F(IsamBasic, BadBuildArgumentsCreateNothing) {
    struct Case {
        int reclen;
        int nparts;
        short start, len;
        int err;
    };
    const Case cases[] = {
        {0, 1, 0, 1, EBADARG},
        {-5, 1, 0, 1, EBADARG},
        {10, 1, 5, 6, EBADKEY},   // part beyond the record
        {10, 21, 0, 1, EBADKEY},  // too many parts
        {10, 1, 0, 0, EBADKEY},
    };
    for (const Case& c : cases) {
        keydesc k{};
        k.k_nparts = short(c.nparts);
        for (int i = 0; i < NPARTS; ++i) k.k_part[i] = {c.start, c.len, CHARTYPE};
        EXPECT_EQ(isbuild(path.c_str(), c.reclen, &k, ISINOUT), -1);
        EXPECT_EQ(iserrno, c.err) << c.reclen << " " << c.nparts;
        EXPECT_FALSE(ovtest::Exists(path + ".dat"));
        EXPECT_FALSE(ovtest::Exists(path + ".idx"));
    }
    std::string longName = dir + "/" + std::string(300, 'n');
    keydesc k = PrimaryKey();
    EXPECT_EQ(isbuild(longName.c_str(), RECLEN, &k, ISINOUT), -1);
    EXPECT_EQ(iserrno, EFNAME);
    EXPECT_EQ(isopen(longName.c_str(), ISINPUT), -1);
    EXPECT_EQ(iserrno, EFNAME);
}

TEST_F(IsamBasic, PositionByRecordNumberKeepsTheOrder) {
    int fd = Build();
    for (const char* k : {"z", "y", "x", "w"}) Put(fd, k, 0);
    // Record 2 ("y"), found by its number; the reads go on in key order from there.
    keydesc none{};
    Rec r;
    isrecnum = 2;
    ASSERT_EQ(isstart(fd, &none, 0, r.b, ISEQUAL), 0);
    ASSERT_EQ(isread(fd, r.b, ISCURR + ISLOCK), 0);
    EXPECT_EQ(r.Key()[0], 'y');
    ASSERT_EQ(isread(fd, r.b, ISNEXT), 0);
    EXPECT_EQ(r.Key()[0], 'z');
    isrecnum = 2;
    ASSERT_EQ(isstart(fd, &none, 0, r.b, ISEQUAL), 0);
    ASSERT_EQ(isread(fd, r.b, ISPREV), 0);
    EXPECT_EQ(r.Key()[0], 'x');
    ASSERT_EQ(isdelrec(fd, 2), 0);
    EXPECT_EQ(isdelrec(fd, 2), -1);
    EXPECT_EQ(iserrno, ENOREC);
    isrecnum = 2;
    EXPECT_EQ(isstart(fd, &none, 0, r.b, ISEQUAL), -1);
    EXPECT_EQ(iserrno, ENOREC);
}

TEST_F(IsamBasic, FileWithoutPrimaryKeyReadsInRecordOrder) {
    keydesc none{};
    none.k_flags = ISDUPS;
    int fd = isbuild(path.c_str(), RECLEN, &none, ISINOUT);
    ASSERT_GE(fd, 0) << iserrno;
    for (const char* k : {"z", "y", "x"}) Put(fd, k, 0);
    Rec r;
    std::string order;
    while (isread(fd, r.b, ISNEXT) == 0) order += r.Key()[0];
    EXPECT_EQ(order, "zyx");
    ASSERT_EQ(isdelrec(fd, 2), 0);
    ASSERT_EQ(isstart(fd, &none, 0, r.b, ISFIRST), 0);
    order.clear();
    while (isread(fd, r.b, ISNEXT) == 0) order += r.Key()[0];
    EXPECT_EQ(order, "zx");
    isrecnum = 3;
    ASSERT_EQ(isread(fd, r.b, ISEQUAL), 0);
    EXPECT_EQ(r.Key()[0], 'x');
    EXPECT_EQ(isrewrite(fd, r.b), -1);  // no primary key to find it by
    EXPECT_EQ(iserrno, EBADARG);
    keydesc k = PrimaryKey();
    ASSERT_EQ(isaddindex(fd, &k), 0);
    ASSERT_EQ(isstart(fd, &k, 0, r.b, ISFIRST), 0);
    order.clear();
    while (isread(fd, r.b, ISNEXT) == 0) order += r.Key()[0];
    EXPECT_EQ(order, "xz");
}

TEST_F(IsamBasic, ClosedDescriptorsAndModes) {
    int fd = Build();
    Put(fd, "a", 1);
    ASSERT_EQ(isclose(fd), 0);
    Rec r;
    EXPECT_EQ(isread(fd, r.b, ISFIRST), -1);
    EXPECT_EQ(iserrno, ENOTOPEN);
    EXPECT_EQ(isclose(fd), -1);
    int in = isopen(path.c_str(), ISINPUT);
    ASSERT_GE(in, 0);
    EXPECT_EQ(iswrite(in, r.b), -1);
    EXPECT_EQ(iserrno, ENOTOPEN);
    ASSERT_EQ(isread(in, r.b, ISFIRST), 0);
    EXPECT_EQ(isopen((dir + "/absent").c_str(), ISINPUT), -1);
    EXPECT_EQ(iserrno, ENOENT);
}

TEST_F(IsamBasic, EraseAndRename) {
    int fd = Build();
    Put(fd, "a", 1);
    std::string other = dir + "/u";
    EXPECT_EQ(iserase(path.c_str()), -1);  // open
    EXPECT_EQ(iserrno, EFLOCKED);
    ASSERT_EQ(isclose(fd), 0);
    ASSERT_EQ(isrename(path.c_str(), other.c_str()), 0);
    EXPECT_FALSE(ovtest::Exists(path + ".dat"));
    int u = isopen(other.c_str(), ISINPUT);
    ASSERT_GE(u, 0);
    Rec r;
    ASSERT_EQ(isread(u, r.b, ISFIRST), 0);
    ASSERT_EQ(isclose(u), 0);
    // Renaming onto an existing table replaces nothing.
    fd = Build();
    ASSERT_EQ(isclose(fd), 0);
    EXPECT_EQ(isrename(other.c_str(), path.c_str()), -1);
    EXPECT_EQ(iserrno, EEXIST);
    ASSERT_EQ(iserase(other.c_str()), 0);
    EXPECT_FALSE(ovtest::Exists(other + ".dat"));
    EXPECT_FALSE(ovtest::Exists(other + ".idx"));
    EXPECT_EQ(iserase(other.c_str()), -1);
    EXPECT_EQ(iserrno, ENOENT);
}

// A file held for its erasing keeps every opener out from the hold on, and goes under it: an
// opening meanwhile is refused as by an exclusive opener, never given a file half erased.
TEST_F(IsamBasic, AHeldFileKeepsOpenersOutUntilItIsErasedOrLetGo) {
    int fd = Build();
    Put(fd, "a", 1);
    EXPECT_EQ(isholdout(path.c_str()), -1);  // open, by this very process too
    EXPECT_EQ(iserrno, EFLOCKED);
    ASSERT_EQ(isclose(fd), 0);
    ASSERT_EQ(isholdout(path.c_str()), 0);
    EXPECT_EQ(isholdout(path.c_str()), 0);  // held already
    EXPECT_EQ(isopen(path.c_str(), ISINPUT), -1);
    EXPECT_EQ(iserrno, EFLOCKED);
    EXPECT_EQ(isopen(path.c_str(), ISINOUT | ISMANULOCK), -1);
    EXPECT_EQ(iserrno, EFLOCKED);
    ASSERT_EQ(isletgo(path.c_str()), 0);
    fd = isopen(path.c_str(), ISINPUT);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(isclose(fd), 0);
    ASSERT_EQ(isholdout(path.c_str()), 0);
    ASSERT_EQ(isletgo(nullptr), 0);
    ASSERT_EQ(isholdout(path.c_str()), 0);
    ASSERT_EQ(iserase(path.c_str()), 0);
    EXPECT_FALSE(ovtest::Exists(path + ".dat"));
    EXPECT_FALSE(ovtest::Exists(path + ".idx"));
    EXPECT_EQ(isopen(path.c_str(), ISINPUT), -1);
    EXPECT_EQ(iserrno, ENOENT);
    EXPECT_EQ(isholdout(path.c_str()), -1);
    EXPECT_EQ(iserrno, ENOENT);
    // The hold went with the file: a new file of the name opens.
    fd = Build();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(isclose(fd), 0);
}

// A descriptor of the index taken before the erasing (an opener between its open and its lock)
// finds the file marked erased once the eraser has let go; a file that keeps another name is
// left as it was, and opens under that name.
TEST_F(IsamBasic, AnErasedFileIsMarkedOnlyWhenNoNameIsLeft) {
    int fd = Build();
    Put(fd, "a", 1);
    ASSERT_EQ(isclose(fd), 0);
    int raw = ::open((path + ".idx").c_str(), O_RDONLY);
    ASSERT_GE(raw, 0);
    ASSERT_EQ(iserase(path.c_str()), 0);
    char tag[2] = {};
    ASSERT_EQ(::pread(raw, tag, 2, 4096), 2);
    EXPECT_EQ(std::string(tag, 2), "EX");
    ::close(raw);
    fd = Build();
    Put(fd, "b", 2);
    ASSERT_EQ(isclose(fd), 0);
    std::string other = dir + "/kept";
    ASSERT_EQ(::link((path + ".dat").c_str(), (other + ".dat").c_str()), 0);
    ASSERT_EQ(::link((path + ".idx").c_str(), (other + ".idx").c_str()), 0);
    ASSERT_EQ(iserase(path.c_str()), 0);
    fd = isopen(other.c_str(), ISINPUT);
    ASSERT_GE(fd, 0) << iserrno;
    Rec r;
    ASSERT_EQ(isread(fd, r.b, ISFIRST), 0);
    ASSERT_EQ(isclose(fd), 0);
    ASSERT_EQ(iserase(other.c_str()), 0);
}

TEST_F(IsamBasic, BackupExtensionsFollowTheSetting) {
    ::setenv("b_bkisam", "1", 1);
    int fd = Build();
    ::unsetenv("b_bkisam");
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(ovtest::Exists(path + ".bkd"));
    EXPECT_TRUE(ovtest::Exists(path + ".bki"));
    EXPECT_FALSE(ovtest::Exists(path + ".dat"));
}

// Keys that differ only in one byte, at every position of keys shorter and longer than eight
// bytes, with bytes on both sides of 0x80: a search in a tree of several levels must order
// them as unsigned bytes, first to last, as the scan does.
TEST_F(IsamBasic, KeyedReadsOrderEveryByteAsUnsigned) {
    struct Case {
        short klen;
    };
    const unsigned char bytes[] = {0x00, 0x01, 0x41, 0x7F, 0x80, 0x81, 0xFE, 0xFF};
    for (Case c : {Case{3}, Case{9}, Case{16}, Case{23}}) {
        SCOPED_TRACE(c.klen);
        const int reclen = c.klen + 4;
        std::string p = path + std::to_string(c.klen);
        keydesc k = isamtest::OneKey(0, c.klen, CHARTYPE);
        int fd = isbuild(p.c_str(), reclen, &k, ISINOUT + ISMANULOCK);
        ASSERT_GE(fd, 0) << iserrno;
        // Every key of one base with one byte changed, plus random keys: enough for inner pages.
        std::mt19937 rng(uint32_t(c.klen));
        std::set<std::string> keys;
        for (int pos = 0; pos < c.klen; ++pos)
            for (unsigned char b : bytes)
                for (unsigned char base : {0x00, 0x80, 0xFF}) {
                    std::string key(size_t(c.klen), char(base));
                    key[size_t(pos)] = char(b);
                    keys.insert(key);
                }
        // Eight byte values give only 512 keys of three bytes.
        const size_t want = c.klen > 3 ? 700 : 400;
        while (keys.size() < want) {
            std::string key(size_t(c.klen), '\0');
            for (char& ch : key) ch = char(bytes[rng() % sizeof bytes]);
            keys.insert(key);
        }
        std::vector<std::string> order(keys.begin(), keys.end());
        std::shuffle(order.begin(), order.end(), rng);
        auto record = [&](const std::string& key) {
            std::string r = key;
            r.append(4, '\0');
            stlong(long(std::hash<std::string>{}(key) & 0x7FFFFFFF), r.data() + c.klen);
            return r;
        };
        for (const std::string& key : order) ASSERT_EQ(iswrite(fd, record(key).data()), 0) << iserrno;
        // std::set orders std::string by char_traits<char>::compare, which compares as unsigned.
        std::vector<std::string> sorted(keys.begin(), keys.end());
        std::string r(size_t(reclen), '\0');
        ASSERT_EQ(isread(fd, r.data(), ISFIRST), 0);
        size_t at = 0;
        do {
            ASSERT_LT(at, sorted.size());
            ASSERT_EQ(r, record(sorted[at])) << at;
            ++at;
        } while (isread(fd, r.data(), ISNEXT) == 0);
        EXPECT_EQ(at, sorted.size());
        for (size_t i = 0; i < sorted.size(); ++i) {
            r = record(sorted[i]);
            ASSERT_EQ(isread(fd, r.data(), ISEQUAL), 0) << i;
            EXPECT_EQ(r, record(sorted[i]));
            r = record(sorted[i]);
            int got = isread(fd, r.data(), ISGREAT);
            if (i + 1 < sorted.size()) {
                ASSERT_EQ(got, 0) << i;
                EXPECT_EQ(r, record(sorted[i + 1])) << i;
            } else {
                EXPECT_EQ(got, -1);
                EXPECT_EQ(iserrno, ENOREC);
            }
        }
        // A key one past the last byte of another (the same key, its last byte raised) is
        // missing unless written; ISGTEQ then finds the next key written.
        for (size_t i = 0; i + 1 < sorted.size(); i += 7) {
            std::string probe = sorted[i];
            if (static_cast<unsigned char>(probe.back()) == 0xFF) continue;
            probe.back() = char(static_cast<unsigned char>(probe.back()) + 1);
            auto next = keys.lower_bound(probe);
            r = record(probe);
            int got = isread(fd, r.data(), ISEQUAL);
            EXPECT_EQ(got == 0, next != keys.end() && *next == probe) << i;
            r = record(probe);
            got = isread(fd, r.data(), ISGTEQ);
            if (next == keys.end()) {
                EXPECT_EQ(got, -1);
            } else {
                ASSERT_EQ(got, 0) << i;
                EXPECT_EQ(r, record(*next)) << i;
            }
        }
        ASSERT_EQ(isclose(fd), 0);
    }
}

}  // namespace
