// The file CALL subroutines of BASIC programs, in both builds: names and users, record writes
// by key and number, stream writes and reads with the BCD conversion, record counts of every
// kind of file, file descriptions, and IND_WRITE against a forked lock holder. Results come back
// as codes, never through the error handler.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basic/tests/kit/disk.h"
#include "basic/tests/kit/runner.h"

namespace {

constexpr auto failure = kit::Failure;

class FileCalls : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { ASSERT_TRUE(kit::FreshDisk()); }

    void expectOutput(const std::string& scenario, std::vector<std::string> const& lines) {
        kit::Options o;
        o.args = {scenario};
        o.env = kit::DiskEnv();
        o.timeoutSeconds = 60;
        const kit::Result r = kit::RunProgram("calls", GetParam(), o);
        EXPECT_EQ(r.code(), 0) << failure(r);
        std::string want;
        for (auto const& l : lines) want += l + "\r\n";
        EXPECT_EQ(r.out, want) << failure(r);
    }
};

INSTANTIATE_TEST_SUITE_P(Builds, FileCalls, ::testing::ValuesIn(kit::kBuilds));

}  // namespace

TEST_P(FileCalls, NamesFilesAndUsers) {
    expectOutput("NAMES", {
        "current directory result=0 call=0",
        "  /:s",
        "linux name of CON result=-1 call=-1",
        "  []",
        "linux name of abc.dat result=0 call=0",
        "  /home/ovuser1/disks/s/abc.dat",
        "own name result=0 call=0",
        "  /abc.dat:s",
        "create Direct result=0 call=0",
        "create X result=35 call=35",
        "create empty type result=35 call=35",
        "create keyed result=0 call=0",
        "create again result=17 call=17",
        "engine result=0 call=0",
        "  direct",
        "engine result=0 call=0",
        "  disam",
        "copy result=0 call=0",
        "copy again result=17 call=17",
        "ovrin uid of ovuser1 result=101 call=101",
        "ovrin uid of nobody here result=-1 call=-1",
        "linux uid of nosuchuser result=-1 call=-1",
        "done",
    });
}

TEST_P(FileCalls, RecordWritesAndStreamWrites) {
    expectOutput("WRITES", {
        "ind write 300 result=0 call=0",
        // The first 100 bytes of 300; 10 bytes and 90 zero bytes.
        "  len=100 all a=1",
        "ind write 10 result=0 call=0",
        "  [30 31 32 33 34 35 36 37 38 39 +90 zeros] len=100",
        "ind write long key result=1029 call=1029",
        "dir write result=0 call=0",
        "  [72 65 63 20 74 77 6F +93 zeros] len=100",
        "dir write negative result=1029 call=1029",
        "dir write on keyed result=1064 call=1064",
        // A null and a closed channel record: codes, no handler.
        "ind write null result=1053 call=1053",
        "dir write closed result=9 call=9",
        "fields null result=-1 call=-1",
        "  n=-1",
        "seq fwrite result=0 call=0",
        // SEQ_WRITE ends its bytes with the byte 0 of a sequential record.
        "seq write result=0 call=0",
        "seq fwrite closed channel result=1053 call=1053",
        "  [61 62 00 63 78 79 +1 zeros] len=7",
        "done",
    });
}

TEST_P(FileCalls, StreamReads) {
    expectOutput("READS", {
        "fread 5 result=0 call=0",
        "  [hello] eof=0",
        // A negative count reads nothing.
        "fread -3 result=0 call=0",
        "  [] eof=0",
        "fread 100 result=-1 call=-1",
        "  [ world] eof=-1",
        "fread at end result=-1 call=-1",
        "  []",
        "seq read result=0 call=0",
        "  [01 07 00 03 00",
        // The BCD real became a decimal64 (tag 3) with the converter's bits, in both builds.
        "  tag=3 bcd2dfp bits=1",
        "seq read 128 result=0 call=0",
        "  [04 03 61 E7 62 ] len=5",
        "seq read at end result=-1 call=-1",
        "  len=0",
        "seq read closed result=9 call=9",
        "seq read null result=1053 call=1053",
        // The sequential reader takes no item the file cuts short: the input ends there.
        "seq read cut real result=-1 call=-1",
        "  [] len=0",
        "seq read cut string result=-1 call=-1",
        "  [] len=0",
        "seq read cut long string result=-1 call=-1",
        "  [] len=0",
        "seq read 32-bit integer result=1 call=1",
        "  [01 07 00 09 01 00 00 00 04 01 7A ] len=11",
        "fields result=0 call=0",
        "  n=3",
        "done",
    });
}

TEST_P(FileCalls, RecordCounts) {
    expectOutput("COUNTS", {
        "records lf.txt result=0 call=0 count=3 ERR=0",
        // A CR-only text by its CRs; a text without line ends has none.
        "records cr.txt result=0 call=0 count=4 ERR=0",
        "records none.txt result=0 call=0 count=0 ERR=0",
        "records empty.txt result=0 call=0 count=0 ERR=0",
        "records tag.bin result=0 call=0 count=4 ERR=0",
        // A file that starts with a decimal is tagged too; a double takes 8 bytes.
        "records tag3.bin result=0 call=0 count=2 ERR=0",
        // A negative long-string length, a length past the end: the walk ends with what it saw.
        "records bad5.bin result=0 call=0 count=1 ERR=0",
        "records past.bin result=0 call=0 count=1 ERR=0",
        "records kc result=0 call=0 count=3 ERR=0",
        "records dc result=0 call=0 count=4 ERR=0",
        // The direct file was counted by reading it on a channel that is closed again.
        "channel 1 open=0",
        "records missing.txt result=-1 call=-1 count=0 ERR=30",
        "records PRT1 result=-1 call=-1 count=0 ERR=30",
        "done",
    });
}

TEST_P(FileCalls, FileDescriptions) {
    expectOutput("INFO", {
        // 0640: 255 less 0x01, 0x02, 0x08 and 0x10.
        "find p.txt result=0 call=0 ERR=0 size=5 type=16 protection=228 owner=-1 reclen=0 keylen=0 link=0",
        "  linux=/home/ovuser1/disks/s/p.txt real= name=",
        "  days ok=1 seconds ok=1",
        "find link.txt result=0 call=0 ERR=0 size=5 type=16 protection=228 owner=-1 reclen=0 keylen=0 link=1",
        "  linux=/home/ovuser1/disks/s/link.txt real=/home/ovuser1/disks/s/p.txt name=/p.txt:s",
        "find ki result=0 call=0 ERR=0 size=24576 type=2 protection=228 owner=-1 reclen=37 keylen=6 link=0",
        "  linux=/home/ovuser1/disks/s/ki real= name=",
        // The Linux name keeps what it held when nothing is found.
        "find missing.txt result=-1 call=-1 ERR=30 size=0 type=0 protection=0 owner=0 reclen=0 keylen=0 link=0",
        "  linux=/home/ovuser1/disks/s/ki real= name=",
        "find PRT1 result=-1 call=-1 ERR=30 size=0 type=0 protection=0 owner=0 reclen=0 keylen=0 link=0",
        "  linux=/home/ovuser1/disks/s/ki real= name=",
        "done",
    });
}

TEST_P(FileCalls, LockedRecord) {
    expectOutput("LOCKS", {
        "holder=1",
        // OPTION LOCK 2: the record wait gives up; OPTION LOCK 0: it waits and writes.
        "ind write locked result=1024 call=1024",
        "  waited=1",
        "ind write waits result=0 call=0",
        "  value third",
        "done",
    });
}
