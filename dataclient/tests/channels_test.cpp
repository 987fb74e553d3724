/*
 * Drives opening, closing and querying of channels against a scripted peer that plays the host and
 * logs the requests it gets. A script line "answer C ..." supplies the reply to an open and
 * "answer D ..." the reply to a close; opens without a scripted reply get channels counted up from
 * 1. The tests then compare the client's channel table, its open count, its last message and the
 * logged requests, so they show both what a call changed and whether it reached the host.
 */
#include "dclient.h"
#include "peer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using dcltest::Connected;
using dcltest::Peer;

// Recognised words set fields of the channel and are left out of the request; the others are
// passed on in upper case. Case does not matter and words may be shortened, but only so far: "quo"
// counts as quote while "qu" is passed on, and "var_co" gives mode 0 while "var_c" is passed on
// and the mode stays 2. A longer word such as "quotes" does not match either.
TEST(Channels, OptionWords) {
    struct Case {
        char const* options;
        cset set;
        bool quote;
        int mode;
        // The log spells the closing NUL as the four characters \x00, hence the doubled backslash.
        // The comma after the file name is sent even when no word follows.
        char const* request;
    };
    Case const cases[] = {
        {"iso,quo,var_c,xyz", CS_ISO, true, 2, "Cdata.d,VAR_C,XYZ\\x00"},
        {"var_ce", CS_GEMLO, false, 2, "Cdata.d,\\x00"},
        {"var_co", CS_GEMLO, false, 0, "Cdata.d,\\x00"},
        {"var_b", CS_GEMLO, false, 3, "Cdata.d,\\x00"},
        {"VAR_G", CS_GEMLO, false, 1, "Cdata.d,\\x00"},
        {"var_common,Oem", CS_OEM, false, 0, "Cdata.d,\\x00"},
        {"qu,quotes,lock", CS_GEMLO, false, 2, "Cdata.d,QU,QUOTES,LOCK\\x00"},
        {"quote,ovrin", CS_OVRIN, true, 2, "Cdata.d,\\x00"},
        {"", CS_GEMLO, false, 2, "Cdata.d,\\x00"},
        {nullptr, CS_GEMLO, false, 2, "Cdata.d,\\x00"},
    };
    Connected c("");
    // The files stay open from row to row, so each open takes the next channel and the count ends
    // at 10.
    short expectChannel = 1;
    for (auto const& k : cases) {
        short ch = DCLOpen(c.dc, "data.d", k.options);
        ASSERT_EQ(ch, expectChannel++) << c.dc->message;
        OPENFILE& f = c.dc->channels[ch];
        EXPECT_EQ(f.charSet, k.set) << (k.options ? k.options : "(null)");
        EXPECT_EQ(f.quote, k.quote) << (k.options ? k.options : "(null)");
        EXPECT_EQ(f.varMode, k.mode) << (k.options ? k.options : "(null)");
        // Key length 0 plus record length 100, as the peer answers by default, plus 6 bytes on
        // top.
        EXPECT_EQ(f.capacity, 0 + 100 + 6);
        EXPECT_EQ(f.fieldCount, -1);
        EXPECT_EQ(c.After().back(), k.request);
        EXPECT_STREQ(c.dc->message, "E00");
    }
    EXPECT_EQ(c.dc->openCount, 10);
}

TEST(Channels, GemloHostsDefaultToGemloItems) {
    // With this system value set, an open without options starts in mode 1, the one VAR_G selects,
    // instead of 2.
    Connected c("set sys 102 T\n");
    short ch = DCLOpen(c.dc, "x", "");
    ASSERT_GT(ch, 0);
    EXPECT_EQ(c.dc->channels[ch].varMode, 1);
}

TEST(Channels, OpenLimit) {
    Connected c("", 2);
    EXPECT_EQ(DCLOpen(c.dc, "a", ""), 1);
    EXPECT_EQ(DCLOpen(c.dc, "b", ""), 2);
    // The request count is taken before the third open to show that the limit is enforced in the
    // client, without asking the host.
    size_t sent = c.peer.Requests().size();
    EXPECT_EQ(DCLOpen(c.dc, "c", ""), 0);
    EXPECT_STREQ(c.dc->message, "E59No more files can be opened.");
    EXPECT_EQ(c.peer.Requests().size(), sent);
    // Closing makes room in the count, so the next open does reach the peer and fails only on the
    // channel number it gets back.
    EXPECT_TRUE(DCLClose(c.dc, 1));
    EXPECT_EQ(c.dc->openCount, 1);
    EXPECT_EQ(DCLOpen(c.dc, "c", ""), 0) << "the peer's next channel is 3, which a client of 2 cannot hold";
    EXPECT_STREQ(c.dc->message, "E91Invalid answer from the host.");
}

TEST(Channels, BadOpenAnswersStoreNothing) {
    // In order: channel 0, which belongs to the work record; channel 4 in a client of 3; no
    // numbers at all; text for numbers; a negative key length; a negative record length; a record
    // length that leaves an int no room for the 6 extra bytes; and channel 2, which is already
    // open.
    char const* answers[] = {"E000,0,100", "E004,0,100", "E00", "E00x,y,z", "E001,-1,100", "E001,0,-5",
                             "E001,0,2147483647", "E002,0,100"};
    std::string script = "answer C E002,4,50\n";
    for (char const* a : answers) script += std::string("answer C ") + a + "\n";
    Connected c(script, 3);
    ASSERT_EQ(DCLOpen(c.dc, "keep", ""), 2);
    for (char const* a : answers) {
        EXPECT_EQ(DCLOpen(c.dc, "f", ""), 0) << a;
        EXPECT_STREQ(c.dc->message, "E91Invalid answer from the host.") << a;
        EXPECT_EQ(c.dc->openCount, 1) << a;
        EXPECT_EQ(c.dc->channels[1].buffer, nullptr) << a;
        EXPECT_EQ(c.dc->channels[3].buffer, nullptr) << a;
        // The last answer names channel 2 with key length 0, so a 4 here proves that the refused
        // answer did not overwrite the open file.
        EXPECT_EQ(c.dc->channels[2].keyLength, 4) << "the open channel stays as it was";
    }
}

TEST(Channels, HostRefusesOpen) {
    Connected c("answer C E14File not found: x.d\n");
    EXPECT_EQ(DCLOpen(c.dc, "x.d", ""), 0);
    EXPECT_STREQ(c.dc->message, "E14File not found: x.d");
    EXPECT_EQ(c.dc->openCount, 0);
}

TEST(Channels, CloseAndQuestions) {
    // The scripted answer serves the first open, giving channel 2 without a key; the second open
    // gets channel 1 with the key length 8 from the set line.
    Connected c("set open 8 120\nanswer C E002,0,80\n", 3);
    ASSERT_EQ(DCLOpen(c.dc, "plain", ""), 2);
    ASSERT_EQ(DCLOpen(c.dc, "keyed", ""), 1);
    EXPECT_FALSE(DCLIsSequential(c.dc, 1));
    // False is also what a failed call returns, so E00 is what tells a keyed file from an error.
    EXPECT_STREQ(c.dc->message, "E00");
    // An earlier error is planted to show that a successful query leaves the message alone.
    std::strcpy(c.dc->message, "E47earlier");
    EXPECT_TRUE(DCLIsSequential(c.dc, 2));
    EXPECT_STREQ(c.dc->message, "E47earlier");
    EXPECT_TRUE(DCLIsSequential(c.dc, 0));
    struct Case {
        short channel;
        char const* message;
    };
    // Channels -1 and 4 lie outside 0 to 3, while 3 is a valid number with no file behind it; the
    // two cases carry different messages.
    for (auto const& k : {Case{-1, "E51Invalid file channel."}, Case{4, "E51Invalid file channel."},
                          Case{3, "E52File is not open."}}) {
        EXPECT_FALSE(DCLIsSequential(c.dc, k.channel));
        EXPECT_STREQ(c.dc->message, k.message);
        EXPECT_FALSE(DCLClose(c.dc, k.channel));
        EXPECT_STREQ(c.dc->message, k.message);
        EXPECT_EQ(DCLGetSize(c.dc, k.channel), -1);
        EXPECT_STREQ(c.dc->message, k.message);
        EXPECT_FALSE(DCLSetLong(c.dc, k.channel, 1, 5));
        EXPECT_STREQ(c.dc->message, k.message);
        EXPECT_FALSE(DCLBinary(c.dc, k.channel, 1, true));
        EXPECT_STREQ(c.dc->message, k.message);
    }
    // The flags grow on demand, so a high field number is accepted before any record has been
    // read.
    EXPECT_TRUE(DCLBinary(c.dc, 1, 10000, true));
    EXPECT_EQ(GetAtB(c.dc->channels[1].binary, 10000), 1);

    // A field is set first, so that the -1 after the close shows a record being emptied and not
    // one that was empty all along.
    ASSERT_TRUE(DCLSetLong(c.dc, 0, 1, 77));
    EXPECT_TRUE(DCLClose(c.dc, 0));
    EXPECT_STREQ(c.dc->message, "E00Closed");
    EXPECT_EQ(DCLGetSize(c.dc, 0), -1) << "the work record's current record is emptied";
    // Closing channel 0 keeps its buffer and leaves the open count at 2, since the work record is
    // not counted as a file.
    EXPECT_GE(c.dc->channels[0].capacity, 65792);
    EXPECT_EQ(c.dc->openCount, 2);
    EXPECT_TRUE(DCLSetLong(c.dc, 0, 1, 78)) << "the work record keeps working";
    EXPECT_TRUE(DCLOptionLock(c.dc, 1));

    EXPECT_TRUE(DCLClose(c.dc, 1));
    EXPECT_EQ(c.dc->channels[1].buffer, nullptr);
    EXPECT_EQ(c.dc->channels[1].binary, nullptr);
    EXPECT_EQ(c.dc->openCount, 1);
    EXPECT_FALSE(DCLIsSequential(c.dc, 1));
    EXPECT_STREQ(c.dc->message, "E52File is not open.");
    auto r = c.After();
    // The opens are entries 0 and 1, so D000 at 2 shows that the refused calls in between sent
    // nothing; the lock option takes entry 3.
    EXPECT_EQ(r[2], "D000\\x00");
    EXPECT_EQ(r[4], "D001\\x00");
}

TEST(Channels, FailedCloseKeepsTheChannel) {
    Connected c("answer D E47Busy\n");
    ASSERT_EQ(DCLOpen(c.dc, "f", ""), 1);
    // When the host refuses the close, buffer and count must stay, so that the client still agrees
    // with the host about which files are open.
    EXPECT_FALSE(DCLClose(c.dc, 1));
    EXPECT_STREQ(c.dc->message, "E47Busy");
    EXPECT_NE(c.dc->channels[1].buffer, nullptr);
    EXPECT_EQ(c.dc->openCount, 1);
}

TEST(Channels, CloseAll) {
    Connected c("", 4);
    ASSERT_EQ(DCLOpen(c.dc, "a", ""), 1);
    ASSERT_EQ(DCLOpen(c.dc, "b", ""), 2);
    ASSERT_TRUE(DCLSetField(c.dc, 0, 3, "x"));
    EXPECT_TRUE(DCLCloseAll(c.dc));
    EXPECT_EQ(c.dc->openCount, 0);
    EXPECT_EQ(c.dc->channels[1].buffer, nullptr);
    EXPECT_EQ(c.dc->channels[2].buffer, nullptr);
    // The work record outlives the closing of all files; only its current record is emptied.
    EXPECT_NE(c.dc->channels[0].buffer, nullptr);
    EXPECT_EQ(DCLGetSize(c.dc, 0), -1);
    EXPECT_EQ(c.After().back(), "s\\x00");
}

TEST(Channels, UnconnectedCallsStopAtE50) {
    DataClient* dc = DCLNewClient(0);
    EXPECT_EQ(DCLOpen(dc, "f", "iso"), 0);
    EXPECT_STREQ(dc->message, "E50Not connected.");
    // Channels -1 and 1000 would be invalid on any client made for 0 files, so getting E50 shows
    // that the connection is tested before the channel number.
    for (short ch : {short(0), short(-1), short(1000)}) {
        // Cleared by hand before each call, so that the text found afterwards cannot be left over
        // from the call before.
        dc->message[0] = 0;
        EXPECT_FALSE(DCLClose(dc, ch));
        EXPECT_STREQ(dc->message, "E50Not connected.");
        dc->message[0] = 0;
        EXPECT_STREQ(DCLGetStr(dc, ch, 1, nullptr), "");
        EXPECT_STREQ(dc->message, "E50Not connected.");
        dc->message[0] = 0;
        EXPECT_FALSE(DCLClearRecord(dc, ch));
        EXPECT_STREQ(dc->message, "E50Not connected.");
    }
    EXPECT_FALSE(DCLCloseAll(dc));
    EXPECT_FALSE(DCLIsSequential(dc, 0));
    DCLDeleteClient(dc);
}

}  // namespace
