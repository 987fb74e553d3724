// The raw record statements of BASIC programs, in both builds: whole records by key and by record
// number on keyed, random and direct files, RAW READ on a stream, the record set-up's limits, and
// RAW WRITE KEY against a forked lock holder.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basic/tests/kit/disk.h"
#include "basic/tests/kit/runner.h"

namespace {

constexpr auto failure = kit::Failure;

class RawRecords : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { ASSERT_TRUE(kit::FreshDisk()); }

    kit::Result run(const std::string& scenario) {
        kit::Options o;
        o.args = {scenario};
        o.env = kit::DiskEnv();
        o.timeoutSeconds = 60;
        return kit::RunProgram("raw", GetParam(), o);
    }
    // The whole output, line by line.
    void expectOutput(const std::string& scenario, std::vector<std::string> const& lines) {
        const kit::Result r = run(scenario);
        EXPECT_EQ(r.code(), 0) << failure(r);
        std::string want;
        for (auto const& l : lines) want += l + "\r\n";
        EXPECT_EQ(r.out, want) << failure(r);
    }
};

INSTANTIATE_TEST_SUITE_P(Builds, RawRecords, ::testing::ValuesIn(kit::kBuilds));

}  // namespace

TEST_P(RawRecords, Keyed) {
    expectOutput("KEYED", {
        // 20 bytes of items in a record of 64: the zero fill comes too.
        "read key A [09 07 00 00 00 04 10 73 69 78 74 65 65 6E 20 62 79 74 65 73 2E 2E 2E +41 zeros] len=64",
        "write key 65 bytes ERR=47",
        // Not kept as the channel's last error; B below is as the 10-byte write left it.
        "last error=0",
        "read key B [30 31 32 33 34 35 36 37 38 39 +54 zeros] len=64",
        // A char const* ends at its zero byte, a CBString keeps them.
        "read key C [61 62 +62 zeros] len=64",
        "read key D [61 62 00 63 64 +59 zeros] len=64",
        "read key D [7A +63 zeros] len=64",
        "write key too long ERR=34",
        // A key that is not there is no error: the record the driver stands on comes back.
        "read key missing ERR=0",
        "read key cut [30 31 32 33 34 35 36 37 38 39 +54 zeros] len=64",
        "top A [09 07 00 00 00 04 10 73 69 78 74 65 65 6E 20 62 79 74 65 73 2E 2E 2E +41 zeros] len=64",
        "next B [30 31 32 33 34 35 36 37 38 39 +54 zeros] len=64",
        "end D [7A +63 zeros] len=64",
        "prev C [61 62 +62 zeros] len=64",
        // The record-number forms take random files only.
        "next by number on keyed ERR=69",
        // Neither the long key nor the 65 bytes reached the file.
        "keys ABCD eof=-1",
        "write key on a read channel ERR=35",
        "done",
    });
}

TEST_P(RawRecords, RandomByNumber) {
    expectOutput("RANDOM", {
        "top l=7 [73 65 76 65 6E +3 zeros] len=8",
        // Record 40000 does not fit a 16-bit variable; a decimal takes it exactly.
        "next i=-32768 [09 01 +6 zeros] len=8",
        "end d=40000 [09 01 +6 zeros] len=8",
        "prev i=7 [73 65 76 65 6E +3 zeros] len=8",
        "top d=7",
        "read key 40000 [09 01 +6 zeros] len=8",
        "write key 9 bytes ERR=47",
        "write key negative ERR=34",
        "done",
    });
}

TEST_P(RawRecords, RandomOfKeyLengthZero) {
    expectOutput("RANDOMNOKEY", {
        "top l=2 [74 77 6F +5 zeros] len=8",
        "read key 9 [6E 69 6E 65 +4 zeros] len=8",
        "write key 9 bytes ERR=47",
        "done",
    });
}

TEST_P(RawRecords, Direct) {
    expectOutput("DIRECT", {
        "read key 3 [09 05 +14 zeros] len=16",
        // Writing by number and the moves with a number out are for random files.
        "write key by number ERR=69",
        "next by number ERR=69",
        "next by key ERR=69",
        "read key negative ERR=34",
        "done",
    });
}

TEST_P(RawRecords, Stream) {
    expectOutput("STREAM", {
        // The record's items without the end byte; at the end the empty string, no error.
        "read [09 01 +3 zeros] len=5 eof=0",
        "read [04 02 68 69 ] len=4 eof=0",
        "read [] len=0 eof=-1",
        "write on a read channel ERR=35",
        // A stream has no keyed write.
        "write ERR=69",
        "read key on a stream ERR=35",
        "read closed ERR=27",
        "done",
    });
}

TEST_P(RawRecords, LockedRecord) {
    expectOutput("LOCKS", {
        "holder=1",
        // OPTION LOCK 2: the record wait gives up after two seconds.
        "raw write key locked ERR=48",
        // OPTION LOCK 0: it waits until the holder lets go, then writes.
        "raw write key waits ERR=0",
        "value third",
        "done",
    });
}
