// The adding writes of the channel API (insertk, linsertk) on real keyed, random and direct
// files: a record is added only under a free key, a taken one is refused with 1058 and keeps its
// record, and writers that race for one free key in separate processes end with exactly one
// record written and every other writer refused.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/drivers/direct.h"
#include "core/drivers/tisam.h"
#include "core/keyed.h"
#include "core/tests/channel_fixture.h"
#include "tests/support/together.h"

using namespace ovrin;
using chtest::ChannelTest;

namespace {

constexpr int kDataLen = 20;
constexpr int kTaken = 1058;

std::string Data(std::string s) {
    s.resize(kDataLen, '\0');
    return s;
}

OVFILE* F(int ch) { return t_GetFile(ch); }

// One kind of file the adding writes serve, and how a test makes, opens and writes it.
struct Kind {
    char const* what;
    t_FileOrg org;
    bool numbered;  // addressed by record number (linsertk) rather than by key (insertk)
};

Kind const kKinds[] = {
    {"keyed", ORG_KEYED, false},
    {"random", ORG_RANDOM, true},
    {"direct", ORG_DIRECT, true},
};

void Make(Kind const& k, char const* name) {
    switch (k.org) {
    case ORG_KEYED:
        FileMngr->pTIsam->Erase(name);
        ASSERT_EQ(FileMngr->pTIsam->Create(name, ORG_KEYED, kDataLen, 6), 0);
        break;
    case ORG_RANDOM:
        FileMngr->pRandom->Erase(name);
        ASSERT_EQ(FileMngr->pRandom->Create(name, ORG_RANDOM, kDataLen, 4), 0);
        break;
    default:
        FileMngr->pDirect->Erase(name);
        ASSERT_EQ(FileMngr->pDirect->Create(name, ORG_DIRECT, kDataLen, 0), 0);
        break;
    }
}

int Open(Kind const& k, int ch, char const* name, t_FileAccess access = ACC_READWRITE) {
    return t_Open(ch, name, DEV_DISK, k.org, access, 0);
}

// The key of record n: its number for the numbered files, a text key for keyed ones.
std::string KeyOf(int n) { return "K" + std::to_string(n); }

int Add(Kind const& k, int ch, int n, std::string const& data) {
    std::string d = Data(data);
    if (k.numbered) return linsertk(F(ch), &n, d.data());
    return insertk(F(ch), KeyOf(n).c_str(), d.data());
}

int Replace(Kind const& k, int ch, int n, std::string const& data) {
    std::string d = Data(data);
    if (k.numbered) return lwritek(F(ch), &n, d.data());
    return writek(F(ch), KeyOf(n).c_str(), d.data());
}

int Remove(Kind const& k, int ch, int n) {
    if (k.numbered) return ldeletek(F(ch), &n);
    return deletek(F(ch), KeyOf(n).c_str());
}

// The data of record n, or "-" when there is none.
std::string Get(Kind const& k, int ch, int n) {
    char buf[kDataLen + 1] = {};
    int got = 0;
    if (k.numbered) {
        got = lreadk(F(ch), &n, buf);
    } else {
        std::string key = KeyOf(n);
        key.resize(size_t(F(ch)->iKeyLen), '\0');
        got = readk(F(ch), key.data(), buf);
    }
    return got > 0 ? std::string(buf) : "-";
}

}  // namespace

TEST_F(ChannelTest, AddingWritesAddOnlyUnderAFreeKey) {
    for (Kind const& k : kKinds) {
        SCOPED_TRACE(k.what);
        Make(k, "adding");
        ASSERT_EQ(Open(k, 1, "adding"), 1);
        EXPECT_EQ(Add(k, 1, 3, "first"), kDataLen);
        EXPECT_EQ(Get(k, 1, 3), "first");
        // A taken key: refused with the duplicate record's code, the record as it was.
        errno = 0;
        F(1)->iLastError = 0;
        EXPECT_EQ(Add(k, 1, 3, "second"), 0);
        EXPECT_EQ(errno, kTaken);
        EXPECT_EQ(F(1)->iLastError, kTaken);
        EXPECT_EQ(Get(k, 1, 3), "first");
        // Also when the channel has just read the record it would add over.
        EXPECT_EQ(Add(k, 1, 3, "third"), 0);
        EXPECT_EQ(errno, kTaken);
        // The replacing write still replaces; once deleted, the key is free again.
        EXPECT_EQ(Replace(k, 1, 3, "replaced"), kDataLen);
        EXPECT_EQ(Get(k, 1, 3), "replaced");
        EXPECT_EQ(Remove(k, 1, 3), kDataLen);
        EXPECT_EQ(Add(k, 1, 3, "again"), kDataLen);
        EXPECT_EQ(Get(k, 1, 3), "again");
        // Past the end of a numbered file, and a key before any other.
        EXPECT_EQ(Add(k, 1, 9, "ninth"), kDataLen);
        EXPECT_EQ(Add(k, 1, 1, "one"), kDataLen);
        EXPECT_EQ(Get(k, 1, 9), "ninth");
        EXPECT_EQ(Get(k, 1, 1), "one");
        t_Close(1);
    }
}

TEST_F(ChannelTest, AddingWritesCheckTheirChannel) {
    Make(kKinds[0], "addkeyed");
    Make(kKinds[2], "adddirect");
    ASSERT_EQ(Open(kKinds[0], 1, "addkeyed"), 1);
    ASSERT_EQ(Open(kKinds[2], 2, "adddirect"), 1);
    ASSERT_EQ(Open(kKinds[0], 3, "addkeyed", ACC_READ), 1);
    std::string d = Data("x");
    int n = 1;
    struct Case {
        char const* what;
        int result;
        int code;
    } const cases[] = {
        {"insertk on a direct channel", insertk(F(2), "K1", d.data()), 1064},
        {"linsertk on a keyed channel", linsertk(F(1), &n, d.data()), 1064},
        {"insertk on a read-only channel", insertk(F(3), "K1", d.data()), 1014},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(c.result, 0) << c.what;
    }
    EXPECT_EQ(F(2)->iLastError, 1064);
    EXPECT_EQ(F(1)->iLastError, 1064);
    EXPECT_EQ(F(3)->iLastError, 1014);
    errno = 0;
    EXPECT_EQ(insertk(nullptr, "K1", d.data()), 0);
    EXPECT_EQ(errno, EBADF);
    t_Close(1);
    t_Close(2);
    t_Close(3);
}

// The look at a direct record and the write happen under the record's lock: a record another
// process holds is waited for up to the lock time-out, and then found taken, not written over.
TEST_F(ChannelTest, AddingWriteOfADirectRecordWaitsForItsLock) {
    Kind const& k = kKinds[2];
    Make(k, "addheld");
    ASSERT_EQ(Open(k, 1, "addheld"), 1);
    ASSERT_EQ(Replace(k, 1, 4, "held"), kDataLen);
    t_Close(1);
    Holder holder([&] {
        if (Open(k, 21, "addheld") != 1 || Get(k, 21, 4) != "held") ::_exit(3);
    });
    ASSERT_TRUE(holder.Ready());
    ASSERT_EQ(Open(k, 1, "addheld"), 1);
    int timeout = FileMngr->iLockTimeout;
    FileMngr->iLockTimeout = 1;
    errno = 0;
    EXPECT_EQ(Add(k, 1, 4, "mine"), 0);
    EXPECT_EQ(errno, 1024);
    // Another record is not held up by it.
    EXPECT_EQ(Add(k, 1, 5, "fifth"), kDataLen);
    holder.Release();
    errno = 0;
    EXPECT_EQ(Add(k, 1, 4, "mine"), 0);
    EXPECT_EQ(errno, kTaken);
    EXPECT_EQ(Get(k, 1, 4), "held");
    FileMngr->iLockTimeout = timeout;
    t_Close(1);
}

// Writers in separate processes add under one free key at the same moment, round after round:
// each round one of them writes and every other one is refused.
TEST_F(ChannelTest, RacingAddingWritesLeaveOneRecord) {
    constexpr int kWriters = 4;
    constexpr int kRounds = 12;
    for (Kind const& k : kKinds) {
        SCOPED_TRACE(k.what);
        Make(k, "addrace");
        for (int round = 1; round <= kRounds; ++round) {
            std::vector<int> codes = ovtest::RunTogether(
                kWriters, [&](int) { return Open(k, 20, "addrace") == 1; },
                [&](int w) {
                    int r = Add(k, 20, round, "writer" + std::to_string(w));
                    if (r == kDataLen) return 0;
                    return errno == kTaken ? 58 : 90;
                });
            int written = 0, refused = 0, winner = -1;
            for (int w = 0; w < kWriters; ++w) {
                if (codes[size_t(w)] == 0) ++written, winner = w;
                else if (codes[size_t(w)] == 58) ++refused;
            }
            ASSERT_EQ(written, 1) << "round " << round;
            ASSERT_EQ(refused, kWriters - 1) << "round " << round;
            ASSERT_EQ(Open(k, 1, "addrace", ACC_READ), 1);
            EXPECT_EQ(Get(k, 1, round), "writer" + std::to_string(winner)) << "round " << round;
            t_Close(1);
        }
    }
}
