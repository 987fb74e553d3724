/*
 * Checks the record calls against a scripted peer: which request bytes a call sends, how its
 * answer changes the channel's record, and which mistakes are refused before anything is sent.
 * Most tests build a Two, whose constructor opens a keyed and a sequential file, and then compare
 * the peer's log, the client's message and the field accessors. A record size of -1 stands for an
 * empty record throughout. Scripted answers for one operation letter are used up in order, so the
 * calls must follow the script.
 */
#include "dclient.h"
#include "peer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using dcltest::Connected;

// The first open gives a keyed channel 1 (key 4, record 20), the second a sequential channel 2.
char const* const kTwoFiles =
    "answer C E001,4,20\n"
    "answer C E002,0,100\n";

// Appends the test's own steps to the two open answers. The order of the opens matters, because
// the first C answer makes channel 1 keyed and the second makes channel 2 sequential.
struct Two : Connected {
    explicit Two(std::string const& steps) : Connected(std::string(kTwoFiles) + steps, 4) {
        EXPECT_EQ(DCLOpen(dc, "keyed", ""), 1);
        EXPECT_EQ(DCLOpen(dc, "plain", ""), 2);
    }
};

TEST(RecordOps, EachCallSendsItsRequest) {
    struct Case {
        char const* name;
        std::function<bool(DataClient*)> call;
        // Held in escaped form, as Last() returns it: "\\x00" here is four characters standing for
        // one zero byte.
        char const* request;
    };
    // A request is the operation letter, three channel digits, then a zero byte or the data. A key
    // goes out as tag 4, the file's key length and the key padded with zeros: "AB" becomes 04 04
    // 'A' 'B' 00 00, and the last 00 ends the request. Length -1 measures the text itself, while 4
    // cuts "ABCDxx" to "ABCD".
    Case const cases[] = {
        {"Get", [](DataClient* d) { return DCLGet(d, 2); }, "E002\\x00"},
        {"Input", [](DataClient* d) { return DCLInput(d, 2); }, "F002\\x00"},
        {"Linput", [](DataClient* d) { return DCLLinput(d, 2); }, "H002\\x00"},
        {"Read", [](DataClient* d) { return DCLRead(d, 2); }, "J002\\x00"},
        {"InputKey", [](DataClient* d) { return DCLInputKey(d, 1, "AB", -1); }, "G001\\x04\\x04AB\\x00\\x00\\x00"},
        {"LinputKey", [](DataClient* d) { return DCLLinputKey(d, 1, "ABCD", -1); }, "I001\\x04\\x04ABCD\\x00"},
        {"ReadKey", [](DataClient* d) { return DCLReadKey(d, 1, "ABCDxx", 4); }, "K001\\x04\\x04ABCD\\x00"},
        {"ReadPrev", [](DataClient* d) { return DCLReadPrev(d, 1); }, "L001\\x00"},
        {"ReadNext", [](DataClient* d) { return DCLReadNext(d, 1); }, "M001\\x00"},
        {"ReadTop", [](DataClient* d) { return DCLReadTop(d, 1); }, "N001\\x00"},
        {"ReadEnd", [](DataClient* d) { return DCLReadEnd(d, 1); }, "O001\\x00"},
        {"Put", [](DataClient* d) { return DCLSetField(d, 2, 1, "a") && DCLSetField(d, 2, 2, "b") && DCLPut(d, 2); },
         "P002a,b"},
        {"Print", [](DataClient* d) { return DCLSetField(d, 2, 1, "a") && DCLPrint(d, 2); }, "Q002a"},
        {"PrintLine", [](DataClient* d) { return DCLSetField(d, 2, 1, "a") && DCLPrintLine(d, 2); }, "R002a"},
        {"PrintKey", [](DataClient* d) { return DCLSetField(d, 1, 1, "x") && DCLPrintKey(d, 1, "K", -1); },
         "S001\\x04\\x04K\\x00\\x00\\x00x"},
        {"Write", [](DataClient* d) { return DCLSetInt(d, 2, 1, 7) && DCLWrite(d, 2); }, "T002\\x01\\x07\\x00\\x00"},
        {"WriteKey", [](DataClient* d) { return DCLSetField(d, 1, 1, "v") && DCLWriteKey(d, 1, "KEY1", -1); },
         "U001\\x04\\x04KEY1\\x04\\x01v\\x00"},
        {"Delete", [](DataClient* d) { return DCLSetField(d, 1, 1, "v") && DCLDelete(d, 1, "KEY1", -1); },
         "V001\\x04\\x04KEY1\\x00"},
        {"Unlock", [](DataClient* d) { return DCLUnlock(d, 1); }, "W001\\x00"},
        {"Unlock work record", [](DataClient* d) { return DCLUnlock(d, 0); }, "W000\\x00"},
    };
    // No answers are scripted beyond the opens, so the E00 expected below relies on the peer's
    // default answer.
    Two c("");
    for (auto const& k : cases) {
        EXPECT_TRUE(k.call(c.dc)) << k.name << ": " << c.dc->message;
        EXPECT_EQ(c.Last(), k.request) << k.name;
        EXPECT_STREQ(c.dc->message, "E00") << k.name;
    }
}

TEST(RecordOps, WrongFileKindSendsNothing) {
    Two c("");
    // Taken after the two opens, so that any later difference comes from the calls under test.
    size_t before = c.Count();
    struct Case {
        char const* name;
        std::function<bool(DataClient*)> call;
    };
    Case const cases[] = {
        {"Get on keyed", [](DataClient* d) { return DCLGet(d, 1); }},
        {"Read on keyed", [](DataClient* d) { return DCLRead(d, 1); }},
        {"Put on keyed", [](DataClient* d) { return DCLPut(d, 1); }},
        {"ReadNext on sequential", [](DataClient* d) { return DCLReadNext(d, 2); }},
        {"ReadKey on sequential", [](DataClient* d) { return DCLReadKey(d, 2, "", -1); }},
        {"WriteKey on sequential", [](DataClient* d) { return DCLWriteKey(d, 2, "", -1); }},
        {"Delete on sequential", [](DataClient* d) { return DCLDelete(d, 2, "", -1); }},
    };
    for (auto const& k : cases) {
        EXPECT_FALSE(k.call(c.dc)) << k.name;
        EXPECT_STREQ(c.dc->message, "E53Invalid access mode.") << k.name;
    }
    // Channel 3 was not opened, which must be reported as E52 and not as a wrong file kind.
    EXPECT_FALSE(DCLGet(c.dc, 3));
    EXPECT_STREQ(c.dc->message, "E52File is not open.");
    EXPECT_EQ(c.Count(), before);
}

TEST(RecordOps, KeyLongerThanTheFilesIsRefused) {
    Two c("");
    size_t before = c.Count();
    DCLSetField(c.dc, 1, 1, "kept");
    // The file's key length is 4. "ABCDE" measures 5, and "ABC" is refused as well because the
    // stated length 5 counts, not the text's own.
    EXPECT_FALSE(DCLReadKey(c.dc, 1, "ABCDE", -1));
    EXPECT_STREQ(c.dc->message, "E54Truncated key.");
    EXPECT_FALSE(DCLWriteKey(c.dc, 1, "ABC", 5));
    EXPECT_STREQ(c.dc->message, "E54Truncated key.");
    EXPECT_EQ(c.Count(), before);
    // The refusal comes before the record is emptied, so the field set earlier is still there.
    EXPECT_STREQ(DCLGetField(c.dc, 1, 1), "kept");
}

TEST(RecordOps, EndOfFileEmptiesTheRecordAndTheNextReadClearsIt) {
    Two c("answer J E00\\x04\\x03abc\\x00\n"
          "answer J E01\n"
          "answer J E00\\x04\\x03xyz\\x00\n");
    ASSERT_TRUE(DCLRead(c.dc, 2)) << c.dc->message;
    EXPECT_STREQ(DCLGetField(c.dc, 2, 1), "abc");
    EXPECT_FALSE(DCLEof(c.dc, 2));
    EXPECT_FALSE(DCLRead(c.dc, 2));
    EXPECT_STREQ(c.dc->message, "E01");
    EXPECT_TRUE(DCLEof(c.dc, 2));
    // End of file leaves size -1, which differs from 0, a record that was read but has no fields.
    EXPECT_EQ(DCLGetSize(c.dc, 2), -1);
    ASSERT_TRUE(DCLRead(c.dc, 2));
    EXPECT_FALSE(DCLEof(c.dc, 2));
    EXPECT_STREQ(DCLGetField(c.dc, 2, 1), "xyz");
}

// The same text "one,two" is one field to Get but two to Input. The keyed reads put the key in
// field 0 and the items from field 1 on; the item 01 05 00 is a two-byte integer, low byte first,
// hence 5.
TEST(RecordOps, ReadsDecodeTheirAnswers) {
    Two c("answer E E00one,two\n"
          "answer F E00one,two\n"
          "answer K E00\\x04\\x04KEY\\x00\\x04\\x02vv\\x00\n"
          "answer M E00\\x04\\x04NEXT\\x01\\x05\\x00\\x00\n");
    ASSERT_TRUE(DCLGet(c.dc, 2));
    EXPECT_EQ(DCLGetSize(c.dc, 2), 1);
    EXPECT_STREQ(DCLGetField(c.dc, 2, 1), "one,two");
    ASSERT_TRUE(DCLInput(c.dc, 2));
    EXPECT_EQ(DCLGetSize(c.dc, 2), 2);
    EXPECT_STREQ(DCLGetField(c.dc, 2, 2), "two");
    ASSERT_TRUE(DCLReadKey(c.dc, 1, "KEY", -1));
    EXPECT_STREQ(DCLGetField(c.dc, 1, 0), "KEY");
    EXPECT_STREQ(DCLGetField(c.dc, 1, 1), "vv");
    ASSERT_TRUE(DCLReadNext(c.dc, 1));
    EXPECT_STREQ(DCLGetField(c.dc, 1, 0), "NEXT");
    EXPECT_EQ(DCLGetInt(c.dc, 1, 1), 5);
}

// With no field set the size is still -1, and the write must go out all the same instead of
// failing.
TEST(RecordOps, WriteWithoutRecordSendsOnlyTheEndByte) {
    Two c("");
    ASSERT_TRUE(DCLWrite(c.dc, 2)) << c.dc->message;
    EXPECT_EQ(c.Last(), "T002\\x00");
}

// Once a request has been answered the record is gone, be it success, a host error or a lock. The
// lock answer "E02 9" also leaves 9 as the locking client, despite the blank before the number.
TEST(RecordOps, WritesEmptyTheRecordWhateverTheAnswer) {
    Two c("answer P E00\n"
          "answer P E77Disk full\n"
          "answer U E02 9\n");
    DCLSetField(c.dc, 2, 1, "a");
    EXPECT_TRUE(DCLPut(c.dc, 2));
    EXPECT_EQ(DCLGetSize(c.dc, 2), -1);
    DCLSetField(c.dc, 2, 1, "a");
    EXPECT_FALSE(DCLPut(c.dc, 2));
    EXPECT_STREQ(c.dc->message, "E77Disk full");
    EXPECT_EQ(DCLGetSize(c.dc, 2), -1);
    DCLSetField(c.dc, 1, 1, "a");
    EXPECT_FALSE(DCLWriteKey(c.dc, 1, "K", -1));
    EXPECT_EQ(DCLGetSize(c.dc, 1), -1);
    EXPECT_EQ(DCLLockedBy(c.dc, 1), 9);
}

TEST(RecordOps, RecordTooLongForTheFileIsKept) {
    Two c("");
    size_t before = c.Count();
    // Record length 20: an 18-byte text item (20 bytes) fits, a 19-byte one does not.
    DCLSetField(c.dc, 1, 1, std::string(18, 'x').c_str());
    ASSERT_TRUE(DCLWriteKey(c.dc, 1, "K", -1)) << c.dc->message;
    DCLSetField(c.dc, 1, 1, std::string(19, 'x').c_str());
    EXPECT_FALSE(DCLWriteKey(c.dc, 1, "K", -1));
    EXPECT_STREQ(c.dc->message, "E55Truncated record.");
    // A refusal made before sending keeps the record, unlike a host error, so the program can
    // still shorten the field and try again.
    EXPECT_EQ(DCLGetSize(c.dc, 1), 1);
    EXPECT_EQ(DCLGetStr(c.dc, 1, 1, nullptr), std::string(19, 'x'));
    // As text the measure is the text's length less one.
    DCLSetField(c.dc, 1, 1, std::string(22, 'x').c_str());
    // 22 characters measure 21, one more than the record length of 20.
    EXPECT_FALSE(DCLPrintKey(c.dc, 1, "K", -1));
    EXPECT_STREQ(c.dc->message, "E55Truncated record.");
    // Of the three attempts only the 18-byte one reached the peer.
    EXPECT_EQ(c.Count(), before + 1);
}

TEST(RecordOps, LockedRecords) {
    Two c("answer K E0212\n"
          "answer M E00\\x04\\x04KEY1\\x00\n");
    EXPECT_FALSE(DCLReadKey(c.dc, 1, "KEY1", -1));
    // The digits after E02 are moved out of the message: "E0212" leaves "E02" there and 12 for
    // DCLLockedBy.
    EXPECT_STREQ(c.dc->message, "E02");
    EXPECT_EQ(DCLLockedBy(c.dc, 1), 12);
    EXPECT_EQ(DCLGetSize(c.dc, 1), -1);
    ASSERT_TRUE(DCLReadNext(c.dc, 1));
    // A successful read resets the lock owner to 0.
    EXPECT_EQ(DCLLockedBy(c.dc, 1), 0);
}

TEST(RecordOps, HostErrorsEmptyTheRecordAndLeaveTheirText) {
    Two c("answer K E33No such record\\r\\nmore\n"
          "answer W E34Not locked\n");
    DCLSetField(c.dc, 1, 1, "a");
    EXPECT_FALSE(DCLReadKey(c.dc, 1, "X", -1));
    // The host's text is kept up to its first line break, so "more" is dropped.
    EXPECT_STREQ(c.dc->message, "E33No such record");
    EXPECT_EQ(DCLGetSize(c.dc, 1), -1);
    EXPECT_FALSE(DCLUnlock(c.dc, 1));
    EXPECT_STREQ(c.dc->message, "E34Not locked");
}

TEST(RecordOps, UnconnectedClient) {
    DataClient* dc = DCLNewClient(0);
    // Asking for the lock owner is no error without a connection: it gives 0 and leaves the
    // message empty, where DCLRead sets E50.
    EXPECT_EQ(DCLLockedBy(dc, 0), 0);
    EXPECT_STREQ(dc->message, "");
    EXPECT_FALSE(DCLRead(dc, 1));
    EXPECT_STREQ(dc->message, "E50Not connected.");
    EXPECT_FALSE(DCLEof(dc, 1));
    DCLDeleteClient(dc);
}

}  // namespace
