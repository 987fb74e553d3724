/*
 * Checks the host file, environment, date and user-defined calls by comparing the request bytes a
 * scripted peer logged and what the client made of its answers. Constructing Host connects the
 * client, and Last() and Count() leave out the seven requests of that connection. Script steps are
 * taken strictly in order, so calls must follow the order of their answers; a request that does
 * not match the waiting step gets a default answer.
 */
#include "dclient.h"
#include "peer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Host : dcltest::Connected {
    explicit Host(std::string const& script) : dcltest::Connected(script, 4) {}
};

TEST(HostRequests, EachCallSendsItsRequest) {
    struct Case {
        char const* name;
        std::function<bool(DataClient*)> call;
        char const* request;
    };
    // A name loses its trailing spaces but keeps leading ones. For DCLCreate the kind selects the
    // opcode f, g, h or i and may be shortened, in capitals or not. DCLSetFtime sends the time in
    // hexadecimal before the name, so 255 becomes ff, and a null third parameter of DCLAttach
    // becomes an empty field.
    Case const cases[] = {
        {"ChDir", [](DataClient* d) { return DCLChDir(d, "/u/x  "); }, "c/u/x\\x00"},
        {"MkDir", [](DataClient* d) { return DCLMkDir(d, "new"); }, "dnew\\x00"},
        {"RmDir", [](DataClient* d) { return DCLRmDir(d, "old"); }, "eold\\x00"},
        {"Clear", [](DataClient* d) { return DCLClear(d, "f"); }, "jf\\x00"},
        {"Erase", [](DataClient* d) { return DCLErase(d, "f "); }, "kf\\x00"},
        {"Exist", [](DataClient* d) { return DCLExist(d, " f"); }, "n f\\x00"},
        {"SetFtime", [](DataClient* d) { return DCLSetFtime(d, "name  ", 255); }, "qff,name\\x00"},
        {"Create direct", [](DataClient* d) { return DCLCreate(d, "f ", "direct", 1, 2, 3); }, "ff,1,2,3\\x00"},
        {"Create ind", [](DataClient* d) { return DCLCreate(d, "f", "ind ", 0, -1, 9); }, "gf,0,-1,9\\x00"},
        {"Create K", [](DataClient* d) { return DCLCreate(d, "f", "K", 4, 50, 0); }, "hf,4,50,0\\x00"},
        {"Create l", [](DataClient* d) { return DCLCreate(d, "f", "l", 0, 0, 0); }, "if,0,0,0\\x00"},
        {"Rename", [](DataClient* d) { return DCLRename(d, "a ", "b "); }, "la,b\\x00"},
        {"Attach", [](DataClient* d) { return DCLAttach(d, "lpt1 ", "q", nullptr); }, "mLPT1,Q,\\x00"},
        {"Fcntl 0", [](DataClient* d) { return DCLFcntl(d, 0, 7, -2) == 5; }, "_0007,-2\\x00"},
    };
    Host c("answer _ E005\n");
    for (auto const& k : cases) {
        EXPECT_TRUE(k.call(c.dc)) << k.name << ": " << c.dc->message;
        EXPECT_EQ(c.Last(), k.request) << k.name;
    }
}

TEST(HostRequests, MissingAndUnexpectedParameters) {
    Host c("");
    size_t before = c.Count();
    struct Case {
        char const* name;
        std::function<bool(DataClient*)> call;
        char const* message;
    };
    // Calls that return numbers are compared with -1 so that false means failure throughout. A
    // kind may be shorter than its word but not longer, so directs is refused. In the case without
    // a name, the blank name is found before the bad kind, and the empty text shows that the
    // previous case's message was cleared.
    Case const cases[] = {
        {"Erase spaces", [](DataClient* d) { return DCLErase(d, "   "); }, "E64Missing parameter(s)."},
        {"ChDir null", [](DataClient* d) { return DCLChDir(d, nullptr); }, "E64Missing parameter(s)."},
        {"Rename old empty", [](DataClient* d) { return DCLRename(d, "", "b"); }, "E64Missing parameter(s)."},
        {"Rename new spaces", [](DataClient* d) { return DCLRename(d, "a", "  "); }, "E64Missing parameter(s)."},
        {"Attach first empty", [](DataClient* d) { return DCLAttach(d, " ", "b", "c"); }, "E64Missing parameter(s)."},
        {"UserDef empty", [](DataClient* d) { return DCLUserDef(d, ""); }, "E64Missing parameter(s)."},
        {"GetFtime empty", [](DataClient* d) { return DCLGetFtime(d, " ") != -1; }, "E64Missing parameter(s)."},
        {"Create X", [](DataClient* d) { return DCLCreate(d, "f", "X", 0, 0, 0); }, "E65Unexpected parameter \"X\"."},
        {"Create too long", [](DataClient* d) { return DCLCreate(d, "f", "directs", 0, 0, 0); },
         "E65Unexpected parameter \"DIRECTS\"."},
        {"Create no kind", [](DataClient* d) { return DCLCreate(d, "f", "  ", 0, 0, 0); },
         "E65Unexpected parameter \"\"."},
        {"Create no name", [](DataClient* d) { return DCLCreate(d, "  ", "X", 0, 0, 0); }, ""},
        {"Fcntl closed", [](DataClient* d) { return DCLFcntl(d, 3, 0, 0) != -1; }, "E52File is not open."},
    };
    for (auto const& k : cases) {
        EXPECT_FALSE(k.call(c.dc)) << k.name;
        EXPECT_STREQ(c.dc->message, k.message) << k.name;
    }
    EXPECT_EQ(c.Count(), before);
}

TEST(HostRequests, NamesGoInTheHostsSet) {
    Host c("");
    std::string name = "n\x81\xE4";
    std::string host = name;
    // The target set comes first: this turns the name from the local set into the host's, the
    // conversion expected of the client.
    Translate(c.dc->hostSet, c.dc->localSet, host.data(), int(host.size()));
    // If the two sets agreed on these bytes, the comparisons below would prove nothing.
    ASSERT_NE(host, name);
    ASSERT_TRUE(DCLMkDir(c.dc, (name + "  ").c_str()));
    EXPECT_EQ(c.Last(), "d" + dcltest::Escape(host) + "\\x00");
    ASSERT_TRUE(DCLRename(c.dc, name.c_str(), "b"));
    EXPECT_EQ(c.Last(), "l" + dcltest::Escape(host) + ",b\\x00");
}

TEST(HostRequests, NumbersFromTheAnswer) {
    // The value follows the three characters of the code: DCLGetFtime reads it as hexadecimal, so
    // E005f3a gives 0x5f3a, and DCLFcntl as signed decimal. E00 with nothing after it is an
    // invalid answer, not zero.
    Host c("answer r E005f3a\n"
           "answer r E33No such file\n"
           "answer r E00\n"
           "answer _ E00-4\n"
           "answer _ E00\n"
           "answer _ E21Bad command\n");
    EXPECT_EQ(DCLGetFtime(c.dc, "f"), 0x5f3a);
    EXPECT_EQ(c.Last(), "rf\\x00");
    EXPECT_EQ(DCLGetFtime(c.dc, "g"), -1);
    EXPECT_STREQ(c.dc->message, "E33No such file");
    EXPECT_EQ(DCLGetFtime(c.dc, "h"), -1);
    EXPECT_STREQ(c.dc->message, "E91Invalid answer from the host.");
    EXPECT_EQ(DCLFcntl(c.dc, 0, 1, 2), -4);
    EXPECT_EQ(DCLFcntl(c.dc, 0, 1, 2), -1);
    EXPECT_STREQ(c.dc->message, "E91Invalid answer from the host.");
    EXPECT_EQ(DCLFcntl(c.dc, 0, 1, 2), -1);
    EXPECT_STREQ(c.dc->message, "E21Bad command");
}

TEST(HostRequests, LongTextsGoAndComeWhole) {
    std::string text(4000, 'a');
    text[1999] = 'z';
    std::string tail(9990, 'l');
    std::string listing = "one\r\ntwo\r\n" + tail;
    std::string scripted = "one\\r\\ntwo\\r\\n" + tail;
    // The connection's own system values come first.
    Host c("answer ] E0042\nanswer ] E00L\nanswer ] E00I\nanswer ] E000\nanswer ] E000\n"
           "answer ] E00" + scripted + "\n"
           "answer t E00" + scripted + "\n"
           "answer ] E44" + scripted + "\n");
    // The first five steps went to the connection's system values; without them this listing would
    // have answered system value 3. It is 10 + 9990 = 10000 characters long.
    EXPECT_EQ(DCLSysEnv(c.dc, 7, text.c_str()), listing);
    EXPECT_EQ(c.Last(), "]7," + text + "\\x00");
    EXPECT_EQ(DCLListTree(c.dc, text.c_str()), listing);
    EXPECT_EQ(c.Last(), "t" + text + "\\x00");
    EXPECT_STREQ(DCLSysEnv(c.dc, 7, ""), "");
    EXPECT_STREQ(c.dc->message, "E44one");
    // A text longer than the request may carry is cut to 4 095 characters.
    EXPECT_STREQ(DCLListTree(c.dc, std::string(5000, 'p').c_str()), "");
    EXPECT_EQ(c.Last(), "t" + std::string(4095, 'p') + "\\x00");
}

TEST(HostRequests, LongHostErrorsAreCutInTheMessage) {
    std::string text = "E55" + std::string(10000, 'e');
    // The message stops at the carriage return, which leaves 100 characters; the second text has
    // none and is cut to 255, its code and 252 letters.
    text[100] = '\r';
    Host c("answer k " + text + "\n"
           "answer k E56" + std::string(10000, 'f') + "\n");
    EXPECT_FALSE(DCLErase(c.dc, "x"));
    EXPECT_EQ(std::string(c.dc->message), text.substr(0, 100));
    EXPECT_FALSE(DCLErase(c.dc, "x"));
    EXPECT_EQ(std::string(c.dc->message), "E56" + std::string(252, 'f'));
}

TEST(HostRequests, DateAndTime) {
    struct Case {
        char const* form;
        char const* answer;
        char const* result;
    };
    // An answer holds separator, year, month, day, hour, minute and second. D numbers the days:
    // 1990-01-01 is 32873, so 1991-03-01 is 32873 + 365 + 59 = 33297. C lets the separator choose
    // the order: year first for a dot, month first for a slash, day first for a hyphen. Without T
    // the time is in seconds, 1:02:03 being 3600 + 120 + 3 = 3723. Day 0 or too short an answer
    // gives the empty text.
    Case const cases[] = {
        {"DT", ".,1990,1,2,10,20,30", "32874,10:20:30"},
        {"D", ".,1990,1,1,0,0,1", "32873,1"},
        {"dT", ".,1989,1,1,0,0,0", "32873,00:00:00"},
        {"D", ".,1991,3,1,0,0,0", "33297,0"},
        {"D", ".,2000,3,1,0,0,0", "36585,0"},
        {"S", ".,2000,2,29,1,2,3", "20000229,3723"},
        {"sT", ".,2024,12,5,23,59,59", "20241205,23:59:59"},
        {"CT", "/,2024,3,7,8,9,10", "03/07/2024,08:09:10"},
        {"C", ".,2024,3,7,0,1,0", "2024.03.07,60"},
        {"C", "-,2024,3,7,0,0,0", "07-03-2024,0"},
        {"DT", ".,2024,3,0,1,2,3", ""},
        {"DT", ".,2024,3", ""},
        {"DT", "", ""},
    };
    std::string script;
    for (auto const& k : cases) script += std::string("answer ` E00") + k.answer + "\n";
    Host c(script);
    for (auto const& k : cases) {
        EXPECT_STREQ(DCLDateTime(c.dc, k.form), k.result) << k.form << " " << k.answer;
        EXPECT_EQ(c.Last(), "`\\x00");
    }
    size_t before = c.Count();
    // The date letter may be small, as in dT above, but the T may not; a bad form is refused
    // before a request is sent.
    for (char const* form : {"X", "", "xt", "dt"}) EXPECT_STREQ(DCLDateTime(c.dc, form), "") << form;
    EXPECT_STREQ(DCLDateTime(c.dc, nullptr), "");
    EXPECT_EQ(c.Count(), before);
}

TEST(HostRequests, UserDefinedRequest) {
    std::string text(300, 'u');
    Host c("answer a E00\\x04\\x02ok\\x01\\x03\\x00\\x00\n"
           "answer a E17Refused\n");
    ASSERT_TRUE(DCLSetField(c.dc, 0, 1, "v"));
    ASSERT_TRUE(DCLUserDef(c.dc, text.c_str())) << c.dc->message;
    // The text becomes a field in front of the record. Its length takes one byte, so 300 letters
    // are cut to 255, or FF.
    EXPECT_EQ(c.Last(), "a000\\x04\\xFF" + std::string(255, 'u') + "\\x04\\x01v\\x00");
    EXPECT_EQ(c.dc->channels[0].keyLength, 0);
    EXPECT_EQ(DCLGetSize(c.dc, 0), 2);
    EXPECT_STREQ(DCLGetField(c.dc, 0, 1), "ok");
    EXPECT_EQ(DCLGetInt(c.dc, 0, 2), 3);
    ASSERT_TRUE(DCLSetField(c.dc, 0, 1, "w"));
    EXPECT_FALSE(DCLUserDef(c.dc, "ab"));
    // Field 2 still holds the 3 from the last answer and is sent again: 01 for the type, 03 00 for
    // the value with the low byte first, then the closing zero.
    EXPECT_EQ(c.Last(), "a000\\x04\\x02ab\\x04\\x01w\\x01\\x03\\x00\\x00");
    EXPECT_STREQ(c.dc->message, "E17Refused");
    EXPECT_EQ(DCLGetSize(c.dc, 0), -1);
}

TEST(HostRequests, UnconnectedClient) {
    // Without a connection a call fails in the manner of its return type: false, -1 or an empty
    // text rather than a null pointer.
    DataClient* dc = DCLNewClient(0);
    EXPECT_FALSE(DCLErase(dc, "x"));
    EXPECT_STREQ(dc->message, "E50Not connected.");
    EXPECT_EQ(DCLGetFtime(dc, "x"), -1);
    EXPECT_EQ(DCLFcntl(dc, 0, 0, 0), -1);
    EXPECT_STREQ(DCLSysEnv(dc, 1, "x"), "");
    EXPECT_STREQ(DCLListTree(dc, "x"), "");
    EXPECT_STREQ(DCLDateTime(dc, "DT"), "");
    EXPECT_FALSE(DCLUserDef(dc, "x"));
    EXPECT_FALSE(DCLCreate(dc, "f", "D", 0, 0, 0));
    EXPECT_STREQ(dc->message, "E50Not connected.");
    DCLDeleteClient(dc);
}

}  // namespace
