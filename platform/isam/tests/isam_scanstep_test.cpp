// A walk over an index, one step at a time, must meet every change made between two of its
// steps, by another process or by another descriptor of this one: new data of a record, a key
// added or removed just ahead or behind, a record moving out of the walk's place in an index.
#include "platform/isam/isam.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/isam/tests/isam_test.h"
#include "tests/support/sandbox.h"

namespace {

constexpr int RECLEN = 32;  // key 8 chars at 0, group int32 at 8, text 20 chars at 12

std::string Rec(const std::string& key, long group, const std::string& text) {
    std::string r(RECLEN, '\0');
    stchar(key.c_str(), r.data(), 8);
    stlong(group, r.data() + 8);
    stchar(text.c_str(), r.data() + 12, 20);
    return r;
}

std::string Key(int i) {
    char b[16];
    std::snprintf(b, sizeof b, "k%05d", i);
    return b;
}

std::string Text(std::string const& r) {
    std::string t = r.substr(12, 20);
    return t.substr(0, t.find_last_not_of(' ') + 1);
}

keydesc PrimaryKey() { return isamtest::OneKey(0, 8, CHARTYPE); }
keydesc GroupKey() { return isamtest::OneKey(8, 4, LONGTYPE, ISDUPS); }

class IsamScanStep : public ::testing::Test {
protected:
    std::string dir, path;
    void SetUp() override {
        dir = "/tmp/isam_scanstep_" + std::to_string(::getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ovtest::MakeDirs(dir);
        Fill("t");
    }
    // A table of even keys only, so that a key can be put between two neighbours; by default few
    // enough for one leaf. The table's path becomes the current one.
    void Fill(std::string const& name, int records = 20) {
        path = dir + "/" + name;
        keydesc k = PrimaryKey();
        int fd = isbuild(path.c_str(), RECLEN, &k, ISINOUT + ISMANULOCK);
        ASSERT_GE(fd, 0) << iserrno;
        keydesc g = GroupKey();
        ASSERT_EQ(isaddindex(fd, &g), 0) << iserrno;
        for (int i = 0; i < 2 * records; i += 2) {
            std::string r = Rec(Key(i), i % 4, "v" + std::to_string(i));
            ASSERT_EQ(iswrite(fd, r.data()), 0) << iserrno;
        }
        isclose(fd);
    }
    void TearDown() override {
        iscleanup();
        ovtest::RemoveTree(dir);
    }
    // A change by another process, which opens the file itself.
    void InChild(std::function<int(int)> const& change) {
        ovtest::ChildResult r = ovtest::RunChild([&] {
            int fd = isopen(path.c_str(), ISINOUT + ISMANULOCK);
            if (fd < 0) return 10;
            int rc = change(fd);
            isclose(fd);
            return rc;
        });
        ASSERT_EQ(r.code(), 0) << r.out;
    }
    // Reads ISFIRST then steps forward n times; the record read last.
    static std::string WalkTo(int fd, int n) {
        std::string b(RECLEN, '\0');
        EXPECT_EQ(isread(fd, b.data(), ISFIRST), 0) << iserrno;
        for (int i = 0; i < n; ++i) EXPECT_EQ(isread(fd, b.data(), ISNEXT), 0) << iserrno;
        return b;
    }
    // Walks the whole current table in runs on one descriptor and in plain steps on another,
    // both indexes, both ways, taking back part of a run after each: every record, every
    // position left behind and every step after a give-back must agree.
    void RunsAgainstSteps(int records, std::vector<int> const& maxes);
};

TEST_F(IsamScanStep, UnchangedFileStepsBothWays) {
    int fd = isopen(path.c_str(), ISINPUT);
    ASSERT_GE(fd, 0);
    std::string b(RECLEN, '\0');
    std::vector<std::string> seen;
    ASSERT_EQ(isread(fd, b.data(), ISFIRST), 0);
    seen.push_back(b.substr(0, 6));
    while (isread(fd, b.data(), ISNEXT) == 0) seen.push_back(b.substr(0, 6));
    EXPECT_EQ(iserrno, EENDFILE);
    ASSERT_EQ(seen.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(seen[size_t(i)], Key(2 * i));
    ASSERT_EQ(isread(fd, b.data(), ISLAST), 0);
    for (int i = 18; i >= 0; --i) {
        ASSERT_EQ(isread(fd, b.data(), ISPREV), 0) << i;
        EXPECT_EQ(b.substr(0, 6), Key(2 * i));
        EXPECT_EQ(isrecnum, long(i + 1));  // written in key order: record numbers follow
    }
    EXPECT_EQ(isread(fd, b.data(), ISPREV), -1);
    EXPECT_EQ(iserrno, EENDFILE);
    isclose(fd);
}

// Each row: what another process does while the reader stands on k00004, and what the reader's
// next and previous steps must give.
TEST_F(IsamScanStep, AnotherProcessChangeIsMetByTheNextStep) {
    struct Case {
        char const* what;
        std::function<int(int)> change;
        std::string next, nextText, prev;
    };
    std::vector<Case> cases = {
        {"rewrite of the next record",
         [](int fd) {
             std::string r = Rec(Key(6), 2, "changed");
             return isrewrite(fd, r.data());
         },
         Key(6), "changed", Key(2)},
        {"key added just ahead",
         [](int fd) {
             std::string r = Rec(Key(5), 1, "new");
             return iswrite(fd, r.data());
         },
         Key(5), "new", Key(2)},
        {"next record deleted",
         [](int fd) {
             std::string r = Rec(Key(6), 0, "");
             return isdelete(fd, r.data());
         },
         Key(8), "v8", Key(2)},
        {"previous record deleted",
         [](int fd) {
             std::string r = Rec(Key(2), 0, "");
             return isdelete(fd, r.data());
         },
         Key(6), "v6", Key(0)},
    };
    int table = 0;
    for (Case const& c : cases) {
        Fill("t" + std::to_string(++table));
        // One reader steps forward from k00004, the other back.
        int fwd = isopen(path.c_str(), ISINPUT);
        int back = isopen(path.c_str(), ISINPUT);
        ASSERT_GE(fwd, 0);
        ASSERT_GE(back, 0);
        ASSERT_EQ(WalkTo(fwd, 2).substr(0, 6), Key(4)) << c.what;
        ASSERT_EQ(WalkTo(back, 2).substr(0, 6), Key(4)) << c.what;
        InChild(c.change);
        std::string b(RECLEN, '\0');
        ASSERT_EQ(isread(fwd, b.data(), ISNEXT), 0) << c.what << " " << iserrno;
        EXPECT_EQ(b.substr(0, 6), c.next) << c.what;
        EXPECT_EQ(Text(b), c.nextText) << c.what;
        ASSERT_EQ(isread(back, b.data(), ISPREV), 0) << c.what << " " << iserrno;
        EXPECT_EQ(b.substr(0, 6), c.prev) << c.what;
        isclose(fwd);
        isclose(back);
    }
}

// The same through a second descriptor of this process, in the middle of a walk on the index
// with duplicates: a record moved to another group leaves the walk's place.
TEST_F(IsamScanStep, OwnOtherDescriptorChangeIsMet) {
    int rd = isopen(path.c_str(), ISINPUT);
    int wr = isopen(path.c_str(), ISINOUT + ISMANULOCK);
    ASSERT_GE(rd, 0);
    ASSERT_GE(wr, 0);
    keydesc g = GroupKey();
    std::string b(RECLEN, '\0');
    ASSERT_EQ(isstart(rd, &g, 0, b.data(), ISFIRST), 0);
    ASSERT_EQ(isread(rd, b.data(), ISNEXT), 0);  // group 0: k00000
    ASSERT_EQ(b.substr(0, 6), Key(0));
    // k00004 is next in group 0; moved to group 3 it must not be met here.
    std::string moved = Rec(Key(4), 3, "moved");
    ASSERT_EQ(isrewrite(wr, moved.data()), 0) << iserrno;
    ASSERT_EQ(isread(rd, b.data(), ISNEXT), 0);
    EXPECT_EQ(b.substr(0, 6), Key(8));
    EXPECT_EQ(ldlong(b.data() + 8), 0);
    // Data changed behind the walk's next entry, no key moved.
    std::string data = Rec(Key(12), 0, "data");
    ASSERT_EQ(isrewrite(wr, data.data()), 0) << iserrno;
    ASSERT_EQ(isread(rd, b.data(), ISNEXT), 0);
    EXPECT_EQ(b.substr(0, 6), Key(12));
    EXPECT_EQ(Text(b), "data");
    isclose(rd);
    isclose(wr);
}

}  // namespace

// Runs of steps read in one call give what the steps one by one give, and a run taken back
// leaves the walk where the steps up to that record would have: both indexes, both ways, runs
// longer and shorter than what is left of the leaf.
TEST_F(IsamScanStep, RunsAnswerAsStepsDo) { RunsAgainstSteps(20, {1, 3, 7, 40}); }

// The same over a table of many leaves: a run stops at a leaf's edge, whichever way it walks and
// however long it was asked to be, and the plain step beyond the edge carries on from there.
TEST_F(IsamScanStep, RunsAcrossLeavesAnswerAsStepsDo) {
    Fill("many", 3000);
    RunsAgainstSteps(3000, {2, 29, 64, 1000});
}

void IsamScanStep::RunsAgainstSteps(int records, std::vector<int> const& maxes) {
    struct Case {
        bool group;
        bool forward;
        int max;
        int back;  // taken back after each run, when the run is longer
    };
    std::vector<Case> cases;
    for (bool group : {false, true})
        for (bool forward : {true, false})
            for (int max : maxes)
                for (int back : {0, 1, 2}) cases.push_back({group, forward, max, back});
    int rd = isopen(path.c_str(), ISINPUT);
    int ref = isopen(path.c_str(), ISINPUT);
    ASSERT_GE(rd, 0);
    ASSERT_GE(ref, 0);
    for (Case const& c : cases) {
        std::string what = std::string(c.group ? "group" : "primary") + (c.forward ? " next" : " prev") + " max " +
                           std::to_string(c.max) + " back " + std::to_string(c.back);
        keydesc k = c.group ? GroupKey() : PrimaryKey();
        int first = c.forward ? ISFIRST : ISLAST, step = c.forward ? ISNEXT : ISPREV;
        std::string a(RECLEN, '\0'), b(RECLEN, '\0');
        ASSERT_EQ(isstart(rd, &k, 0, a.data(), first), 0) << what;
        ASSERT_EQ(isstart(ref, &k, 0, b.data(), first), 0) << what;
        ASSERT_EQ(isread(rd, a.data(), first), 0) << what;
        ASSERT_EQ(isread(ref, b.data(), first), 0) << what;
        std::vector<char> run(size_t(c.max) * RECLEN);
        int count = 1;
        for (;;) {
            int n = isreadrun(rd, run.data(), RECLEN, c.max, step);
            ASSERT_GE(n, 0) << what << " " << iserrno;
            ASSERT_LE(n, c.max) << what;
            if (n == 0) {
                // Only a plain step can decide: it must agree as well.
                int ra = isread(rd, a.data(), step), rb = isread(ref, b.data(), step);
                ASSERT_EQ(ra, rb) << what;
                if (ra != 0) break;
                EXPECT_EQ(a, b) << what;
                ++count;
                continue;
            }
            std::vector<long> nums;
            for (int i = 0; i < n; ++i) {
                ASSERT_EQ(isread(ref, b.data(), step), 0) << what;
                EXPECT_EQ(std::string(run.data() + size_t(i) * RECLEN, RECLEN), b) << what << " record " << i;
                nums.push_back(isrecnum);
            }
            long last = isrecnum;
            int back = c.back < n ? c.back : 0;
            ASSERT_EQ(isrunback(rd, back), 0) << what;
            EXPECT_EQ(isrecnum, back ? nums[size_t(n - 1 - back)] : last) << what;
            // The reference walks back as far, one step at a time.
            for (int i = 0; i < back; ++i) ASSERT_EQ(isread(ref, b.data(), c.forward ? ISPREV : ISNEXT), 0) << what;
            count += n - back;
            if (back) {
                // From there the next step of each must meet the same record.
                int ra = isread(rd, a.data(), step), rb = isread(ref, b.data(), step);
                ASSERT_EQ(ra, rb) << what;
                if (ra != 0) break;
                EXPECT_EQ(a, b) << what;
                EXPECT_EQ(isrecnum, nums[size_t(n - back)]) << what;
                ++count;
            }
        }
        EXPECT_EQ(iserrno, EENDFILE) << what;
        EXPECT_EQ(count, records) << what;
    }
    isclose(rd);
    isclose(ref);
}

// A run is refused, with the position unmoved, whenever a plain step must decide; a run is taken
// back only from where it left the walk.
TEST_F(IsamScanStep, RunRefusedWhereAStepMustDecide) {
    int fd = isopen(path.c_str(), ISINPUT);
    ASSERT_GE(fd, 0);
    std::vector<char> run(8 * RECLEN);
    ASSERT_EQ(WalkTo(fd, 2).substr(0, 6), Key(4));
    // Another process adds a key just ahead: the run must not hand the records it saw before.
    InChild([](int w) {
        std::string r = Rec(Key(5), 1, "new");
        return iswrite(w, r.data());
    });
    EXPECT_EQ(isreadrun(fd, run.data(), RECLEN, 8, ISNEXT), 0);
    std::string b(RECLEN, '\0');
    ASSERT_EQ(isread(fd, b.data(), ISNEXT), 0);
    EXPECT_EQ(b.substr(0, 6), Key(5));
    EXPECT_EQ(Text(b), "new");
    // A buffer cut for another record length, a mode other than a plain step.
    EXPECT_EQ(isreadrun(fd, run.data(), RECLEN - 1, 8, ISNEXT), 0);
    EXPECT_EQ(isreadrun(fd, run.data(), RECLEN, 8, ISNEXT + ISLOCK), -1);
    EXPECT_EQ(iserrno, EBADARG);
    EXPECT_EQ(isreadrun(fd, nullptr, RECLEN, 8, ISNEXT), -1);
    // A run taken back after a plain step has moved on, or further back than it went.
    ASSERT_EQ(isreadrun(fd, run.data(), RECLEN, 4, ISNEXT), 4);
    EXPECT_EQ(std::string(run.data(), 6), Key(6));
    EXPECT_EQ(isrunback(fd, 4), -1);
    EXPECT_EQ(iserrno, EBADARG);
    ASSERT_EQ(isread(fd, b.data(), ISNEXT), 0);
    EXPECT_EQ(b.substr(0, 6), Key(14));
    EXPECT_EQ(isrunback(fd, 1), -1);
    EXPECT_EQ(iserrno, EBADARG);
    ASSERT_EQ(isread(fd, b.data(), ISNEXT), 0);
    EXPECT_EQ(b.substr(0, 6), Key(16));
    // The end of the file: a run hands nothing, the plain step says where it is.
    ASSERT_EQ(isread(fd, b.data(), ISLAST), 0);
    EXPECT_EQ(isreadrun(fd, run.data(), RECLEN, 8, ISNEXT), 0);
    EXPECT_EQ(isread(fd, b.data(), ISNEXT), -1);
    EXPECT_EQ(iserrno, EENDFILE);
    isclose(fd);
}
