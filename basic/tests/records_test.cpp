// The tagged-record statements of BASIC programs, in both builds: the bytes WRITE puts on a
// stream and what READ makes of them, WRITE KEY and READ KEY with their key rules, the 32 forms
// of READ NEXT, PREV, TOP and END on a keyed and a direct file, the MAT forms, TYPE records, the
// record wait against a forked lock holder, and WRITE on a full file system.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basic/tests/kit/disk.h"
#include "basic/tests/kit/runner.h"
#include "tests/support/sandbox.h"

namespace {

using kit::kDisk;
constexpr auto has = kit::Has;
constexpr auto failure = kit::Failure;

class Records : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { ASSERT_TRUE(kit::FreshDisk()); }
    bool decimal() const { return std::string(GetParam()) == "bcd"; }

    kit::Result run(std::vector<std::string> args) {
        kit::Options o;
        o.args = std::move(args);
        o.env = kit::DiskEnv();
        o.timeoutSeconds = 60;
        return kit::RunProgram("records", GetParam(), o);
    }
    void expectLines(const kit::Result& r, std::vector<std::string> const& lines) {
        for (auto const& l : lines) EXPECT_TRUE(has(r.out, l + "\r")) << l << "\n" << failure(r);
    }
};

INSTANTIATE_TEST_SUITE_P(Builds, Records, ::testing::ValuesIn(kit::kBuilds));

}  // namespace

TEST_P(Records, SequentialWriteAndRead) {
    auto r = run({"SEQUENTIAL"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    // The decimal build writes a decimal as decimal64 (tag 3), the other its double (tag 6).
    std::string tenth = decimal() ? "03 01 00 00 00 00 00 A0 31 " : "06 9A 99 99 99 99 99 B9 3F ";
    expectLines(r, {
                       "bytes 09 05 00 00 00 04 02 41 42 00 ",
                       "l=5 fields=2",
                       "l=5 s=AB d=0 fields=2 eof=0",
                       "end l=0 s=[] eof=-1",
                       // s, i, d, z; then l and an IoList whose letter X is passed over.
                       "bytes 04 05 31 32 61 62 63 01 FE FF " + tenth +
                           "04 03 7A 65 64 00 09 09 00 00 00 01 03 00 04 04 6C 69 73 74 00 ",
                       "l=12 s=-2 s=0.1 s=zed fields=4",
                       "l=9 i=3 s=list fields=2",
                       "damaged ERR=88",
                       "a=1 b=-1 last=1088",
                       "read key on a stream ERR=69",
                       "write on a read channel ERR=35",
                   });
}

TEST_P(Records, LettersAReadDoesNotTakeEndTheProgram) {
    for (const char* letter : {"X", "Z"}) {
        auto r = run({"BADLETTER", letter});
        EXPECT_EQ(r.code(), 253) << letter << "\n" << failure(r);
        EXPECT_TRUE(has(r.out, "Ovrin error 1030: Internal bad format description in binary file I/O call"))
            << failure(r);
        EXPECT_FALSE(has(r.out, "not reached"));
    }
}

TEST_P(Records, FolderEntries) {
    auto r = run({"FOLDER"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    expectLines(r, {"entry /fold/one.txt:s r fields=2"});
}

TEST_P(Records, KeysAndRecordLengths) {
    auto r = run({"KEYS"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    expectLines(r, {
                       "decimal in 8 bytes ERR=47",
                       "last=1028",
                       "record -1 ERR=34",
                       "read -1 ERR=34",
                       "unchanged=1",
                       "long key ERR=34",
                       // READ KEY cuts the key to the key length and finds the record.
                       "read long key ERR=0",
                       "l=42 s=text fields=2",
                       "missing ERR=0",
                       "l=0 s=[] d=0",
                       "too long record ERR=47",
                   });
}

// Whoever may write a direct file may change the record length in its header: a length no
// direct file has is a damaged file, which the next OPEN refuses naming it; nothing is written.
TEST_P(Records, AHeaderRecordLengthPastAnyDirectFilesIsRefused) {
    for (const char* len : {"1000011", "7fffffff", "10000"}) {
        ::unlink((kDisk + "d8.dir").c_str());
        ::unlink((kDisk + "d8.lck").c_str());
        auto r = run({"RECLEN", len});
        EXPECT_EQ(r.code(), 253) << len << "\n" << failure(r);
        EXPECT_TRUE(has(r.out, "Corrupted file or common memory d8 (" + kDisk + "d8)")) << len << "\n" << failure(r);
        EXPECT_FALSE(has(r.out, "opened")) << len << "\n" << failure(r);
        struct stat st;
        ASSERT_EQ(::stat((kDisk + "d8.dir").c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 16 + 8) << len;
    }
}

TEST_P(Records, ThirtyTwoSequentialForms) {
    auto r = run({"FORMS"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    // Per direction: the records met in turn (keyed: key, direct: record number), then what a
    // read past either end gives.
    struct Dir {
        const char* name;
        std::vector<std::pair<std::string, int>> keyed;  // key, first value
        std::vector<int> numbers;
    };
    const Dir dirs[] = {
        {"top", {{"K1", 1}}, {1}},
        {"next", {{"K2", 2}, {"K3", 3}, {"", 0}}, {2, 40000, 0}},
        {"end", {{"K3", 3}}, {40000}},
        {"prev", {{"K2", 2}, {"K1", 1}, {"", 0}}, {2, 1, 0}},
    };
    int lines = 0;
    for (const Dir& d : dirs)
        for (std::string mat : {"", "mat "}) {
            for (auto const& [key, v] : d.keyed) {
                std::string l = "keyed " + mat + d.name + " key=" + key + " a=" + std::to_string(v) +
                                " b=" + std::to_string(v * 10) + " eof=" + (key.empty() ? "-1" : "0");
                EXPECT_TRUE(has(r.out, l + "\r")) << l << "\n" << failure(r);
                ++lines;
            }
            for (std::string kind : {"l", "i", "d"})
                for (int n : d.numbers) {
                    // 40000 does not fit a 16-bit variable; a decimal takes it exactly.
                    std::string shown = kind == "i" && n == 40000 ? "-32768" : std::to_string(n);
                    std::string l = "direct " + mat + d.name + " " + kind + " n=" + shown + " a=" + std::to_string(n) +
                                    " b=" + std::to_string(n * 10) + " eof=" + (n == 0 ? "-1" : "0");
                    EXPECT_TRUE(has(r.out, l + "\r")) << l << "\n" << failure(r);
                    ++lines;
                }
        }
    EXPECT_EQ(lines, 64);
}

TEST_P(Records, MatForms) {
    auto r = run({"ARRAYS"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    std::string one = decimal() ? "03 01 00 00 00 00 00 C0 31 " : "06 00 00 00 00 00 00 F0 3F ";
    std::string two = decimal() ? "03 02 00 00 00 00 00 C0 31 " : "06 00 00 00 00 00 00 00 40 ";
    std::string three = decimal() ? "03 03 00 00 00 00 00 C0 31 " : "06 00 00 00 00 00 00 08 40 ";
    expectLines(r, {
                       // Three decimals; the 2 x 2 array row by row; bounds 1, 0: row 1 only.
                       "bytes " + one + two + three + "00 01 0B 00 01 0C 00 01 15 00 01 16 00 00 01 0B 00 01 0C 00 00 ",
                       // Index 0 keeps its 7; elements past the record's items become 0.
                       "mat read 7 1 2 3 0 0 fields=3",
                       "mat read 11 12 21 22 zero=5",
                       // The string array takes three items, the third the integer as text.
                       "mat key a bb [100000] -3 0 0",
                   });
}

TEST_P(Records, TypeRecordsRoundTrip) {
    auto r = run({"RECORDS"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    std::string x = decimal() ? "03 19 00 00 00 00 00 A0 31 " : "06 00 00 00 00 00 00 04 40 ";
    std::string one = decimal() ? "03 01 00 00 00 00 00 C0 31 " : "06 00 00 00 00 00 00 F0 3F ";
    std::string two = decimal() ? "03 02 00 00 00 00 00 C0 31 " : "06 00 00 00 00 00 00 00 40 ";
    std::string three = decimal() ? "03 03 00 00 00 00 00 C0 31 " : "06 00 00 00 00 00 00 08 40 ";
    // Name, count, the nested record, the array member, the two records of the array; the row of
    // scope 10 and the row of letter e take no part.
    expectLines(r, {
                       "bytes 04 03 72 65 63 09 03 00 00 00 " + x + "01 04 00 " + one + two + three +
                           "01 08 00 01 09 00 00 ",
                       "read name=rec count=3 x=2.5 y=4 arr=1,2,3 elems=0,8,9 ignored=0 fields=9",
                       "read key name=rec count=3 x=2.5 y=4 arr=1,2,3 elems=0,8,9 ignored=0 fields=9",
                   });
}

TEST_P(Records, WriteKeyWaitsForAnotherProcess) {
    auto r = run({"LOCKS"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    expectLines(r, {
                       "holder=1",
                       "write key locked ERR=48",
                       "mat write key locked ERR=48",
                       "write key waits ERR=0",
                       "value=3",
                       "mat write key waits ERR=0",
                       "value=5",
                   });
}

// A direct file's record 3 held by another process: each walk waits for it and goes on to the
// records after it, never taking the held record for the end of the file; held past the lock
// time-out, READ KEY and READ NEXT end with the locked error (never a missing record or the end),
// and READ NEXT made again once the record is free reads it.
TEST_P(Records, WalksOfADirectFileWaitForAHeldRecord) {
    auto r = run({"HELDWALK"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    expectLines(r, {
                       "walk next holder=1 1:10 2:20 3:30 4:40 5:50 eof",
                       "walk prev holder=1 5:50 4:40 3:30 2:20 1:10 eof",
                       "walk mat next holder=1 1:10 2:20 3:30 4:40 5:50 eof",
                       "holder=1",
                       "held key ERR=48",
                       "last=1024 v=-1",
                       "before n=2",
                       "held next ERR=48",
                       "last=1024 v=-1",
                       "next again ERR=0",
                       "n=3 v=30 eof=0",
                   });
}

// Whether the process sleeps in a timed pause (the retries of a lock wait), as the kernel tells.
bool Pausing(pid_t pid) {
    std::string call = ovtest::ReadFile("/proc/" + std::to_string(pid) + "/syscall");
    long n = std::strtol(call.c_str(), nullptr, 10);
    return !call.empty() && (n == SYS_nanosleep || n == SYS_clock_nanosleep);
}

// A SIGTERM while UNLOCK waits for a direct file's access lock, without a lock time-out: the
// statement ends at once, not done, the program runs no further statement and ends with the
// break's status after a line naming the statement and why it had not got through.
TEST_P(Records, SigtermEndsAWaitForAnAccessLock) {
    kit::Options opt;
    opt.args = {"ACCESSWAIT"};
    opt.env = kit::DiskEnv();
    opt.signal = SIGTERM;
    opt.signalAfter = "waiting";
    opt.signalWhen = Pausing;
    opt.timeoutSeconds = 120;
    auto r = kit::RunProgram("records", GetParam(), opt);
    EXPECT_FALSE(r.timedOut) << failure(r);
    EXPECT_EQ(r.code(), 254) << failure(r);
    EXPECT_TRUE(has(r.out, "holder=1\r")) << failure(r);
    EXPECT_FALSE(has(r.out, "unlocked")) << failure(r);
    EXPECT_TRUE(has(r.err, "Statement not done, program ended by SIGTERM: ")) << failure(r);
}

// Whether the process waits for a record: asleep between the tries of a record wait, or in the
// kernel's wait for the record's lock (no lock time-out).
bool WaitingForARecord(pid_t pid) {
    std::string call = ovtest::ReadFile("/proc/" + std::to_string(pid) + "/syscall");
    long n = std::strtol(call.c_str(), nullptr, 10);
    return Pausing(pid) || (!call.empty() && n == SYS_fcntl);
}

// A SIGTERM while READ NEXT waits for a direct file's record another process holds, with and
// without a lock time-out: the program ends there, the statement not done, and never goes on as
// if it had met the end of the file.
TEST_P(Records, SigtermEndsAWaitForAHeldRecordInAWalk) {
    for (const char* timeout : {"60", "0"}) {
        SCOPED_TRACE(timeout);
        ASSERT_TRUE(kit::FreshDisk());
        kit::Options opt;
        opt.args = {"HELDTERM", timeout};
        opt.env = kit::DiskEnv();
        opt.signal = SIGTERM;
        opt.signalAfter = "waiting";
        opt.signalWhen = WaitingForARecord;
        opt.timeoutSeconds = 120;
        auto r = kit::RunProgram("records", GetParam(), opt);
        EXPECT_FALSE(r.timedOut) << failure(r);
        EXPECT_EQ(r.code(), 254) << failure(r);
        EXPECT_TRUE(has(r.out, "holder=1\r")) << failure(r);
        EXPECT_FALSE(has(r.out, "read n=")) << failure(r);
        EXPECT_TRUE(has(r.err, "Statement not done, program ended by SIGTERM: ")) << failure(r);
    }
}

// A small file system of its own, filled by the program: the file holds whole records only,
// also after the failed statement is run again, on a writing and on an appending channel.
TEST_P(Records, FullFileSystemLeavesWholeRecords) {
    for (const char* mode : {"WRITE", "APPEND"}) {
        SCOPED_TRACE(mode);
        std::string small = kDisk + "small";
        ovtest::MakeDirs(small);
        ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=32k"), 0) << errno;
        auto r = run({"FULL", mode});
        std::string bytes = ovtest::ReadFile(small + "/f.bin");
        ::umount(small.c_str());
        EXPECT_EQ(r.code(), 0) << failure(r);
        EXPECT_TRUE(has(r.out, " ERR=31 last=28\r")) << failure(r);
        EXPECT_TRUE(has(r.out, "again ERR=31\r")) << failure(r);
        // Tag 5, the length, 1000 bytes and the end byte.
        constexpr size_t kRecord = 1 + 4 + 1000 + 1;
        ASSERT_GT(bytes.size(), 0u);
        EXPECT_EQ(bytes.size() % kRecord, 0u) << bytes.size();
        int written = std::atoi(r.out.c_str() + r.out.find("full after ") + 11);
        EXPECT_EQ(bytes.size(), size_t(written) * kRecord);
        for (size_t at = 0; at < bytes.size(); at += kRecord) {
            EXPECT_EQ(bytes[at], 5);
            EXPECT_EQ(bytes[at + kRecord - 1], 0);
        }
    }
}

// Every kind of item into every kind of variable, over records that straddle the stream's
// buffer: the same values in every record.
TEST_P(Records, ItemsOfEachKindIntoEachVariable) {
    auto r = run({"KINDS"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    expectLines(r, {
                       "i=-32768 d=-5 l=-2 s=2.5 s=abc s=300 fields=6",
                       "same=400",
                       "l=1 s=abc fields=2 eof=0",
                   });
}

// Keys and texts of every length into variables that hold longer, shorter or equal ones, a
// variable left out of the list and a text read into an integer.
TEST_P(Records, TextsOfEveryLengthIntoTheSameVariables) {
    auto r = run({"TEXTS"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    expectLines(r, {
                       "texts right=8",
                       "past key=[] text=[] l=0 eof=-1",
                   });
}
