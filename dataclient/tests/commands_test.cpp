/*
 * Runs DCLSystem and DCLStart against a scripted peer and checks both what the client sends and
 * what it makes of the replies. In the scripts an answer line replies to a request and push lines
 * supply the stream that follows a start, up to the R record with the return code. The output
 * handlers write into one shared list, which the tests compare in order, so each run with handlers
 * must begin with that list emptied.
 */
#include "dclient.h"
#include "peer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using dcltest::Connected;

// What the handlers heard, in order.
std::vector<std::string> heard;
// Makes OnOut cancel the command. Set it after building a Started, whose constructor turns it off
// again.
bool cancelOnOutput = false;

void OnOut(DataClient* dc, char* text) {
    heard.push_back(std::string("O:") + text);
    if (cancelOnOutput) DCLCancel(dc);
}
void OnErr(DataClient*, char* text) { heard.push_back(std::string("E:") + text); }
// A failed check in here counts against the test that is running, although the call comes from
// inside DCLStart.
void OnYield(DataClient* dc) {
    heard.push_back("I");
    // Inside a handler the client refuses to talk to the host.
    EXPECT_FALSE(DCLSystem(dc, "ls"));
    EXPECT_STREQ(dc->message, "E61Cannot be called from an event.");
}

// Connects first and then resets the shared handler state, so nothing heard in one run leaks into
// the next.
struct Started : Connected {
    explicit Started(std::string const& script) : Connected(script) {
        heard.clear();
        cancelOnOutput = false;
    }
};

TEST(System, ReturnCodeFromTheAnswer) {
    // The digits after "E00" are the return code: "E0042" gives 42 and leaves "E00" as the
    // message. The trailing spaces of the command are dropped before it is sent.
    Connected c("answer Y E0042\nanswer Y E33No such command\n");
    EXPECT_TRUE(DCLSystem(c.dc, "ls -l  "));
    EXPECT_EQ(c.Last(), "Yls -l\\x00");
    EXPECT_EQ(DCLReturnCode(c.dc), 42);
    EXPECT_STREQ(c.dc->message, "E00");
    // Whatever the host answers, the command went out.
    EXPECT_TRUE(DCLSystem(c.dc, "nothing"));
    // The refused command resets the 42 of the one before. Only the message tells of the failure,
    // as the call itself returns true.
    EXPECT_EQ(DCLReturnCode(c.dc), 0);
    EXPECT_EQ(DCLErrorNumber(c.dc), 33);
    EXPECT_STREQ(DCLErrorMessage(c.dc), "No such command");
}

TEST(System, SpacesSendNothingAndKeepTheReturnCode) {
    Connected c("answer Y E007\n");
    ASSERT_TRUE(DCLSystem(c.dc, "true"));
    // The count is taken after the first command, so any further request would show.
    size_t before = c.Count();
    EXPECT_TRUE(DCLSystem(c.dc, "   "));
    EXPECT_TRUE(DCLSystem(c.dc, nullptr));
    EXPECT_TRUE(DCLStart(c.dc, " ", 10));
    EXPECT_EQ(c.Count(), before);
    EXPECT_EQ(DCLReturnCode(c.dc), 7);
}

TEST(System, GuardsAndTheCommandInTheHostsSet) {
    DataClient* lone = DCLNewClient(0);
    EXPECT_FALSE(DCLSystem(lone, "ls"));
    EXPECT_STREQ(lone->message, "E50Not connected.");
    EXPECT_FALSE(DCLStart(lone, "ls", 5));
    EXPECT_STREQ(lone->message, "E50Not connected.");
    DCLDeleteClient(lone);

    Connected c("answer Y E00\n");
    std::string cmd = "echo \xC1";  // a Gemlo letter; the peer's host set is ISO
    std::string host = cmd;
    Translate(c.dc->hostSet, c.dc->localSet, host.data(), int(host.size()));
    // If the translation left the byte alone, the comparison below would prove nothing, so the
    // test stops here.
    ASSERT_NE(host, cmd);
    EXPECT_TRUE(DCLSystem(c.dc, cmd.c_str()));
    EXPECT_EQ(c.Last(), "Y" + dcltest::Escape(host) + "\\x00");
}

TEST(Start, PeriodKeptWithinItsRange) {
    // Each start uses up one answer and one closing R record. The period goes out in front of the
    // command, kept between 5 and 300: 1 is sent as 5, 1000 as 300.
    Started c("answer Z E00\npush E00R0\nanswer Z E00\npush E00R0\nanswer Z E00\npush E00R0\n");
    EXPECT_TRUE(DCLStart(c.dc, "ls", 1));
    EXPECT_TRUE(DCLStart(c.dc, "ls", 1000));
    EXPECT_TRUE(DCLStart(c.dc, "ls", 60));
    EXPECT_EQ(c.After(), (std::vector<std::string>{"Z5,ls\\x00", "Z300,ls\\x00", "Z60,ls\\x00"}));
}

TEST(Start, OutputAndErrorReachTheirHandlersInOrder) {
    // The host set is ISO: 0xE4 is its a-umlaut, which the Gemlo set keeps elsewhere.
    Started c("answer Z E00\npush E00Oone\npush E00Etwo\npush E00X\npush E00Othree \\xE4\npush E00\n"
              "push E00R3\n");
    // The X record and the bare "E00" in the script reach no handler and do not end the stream.
    DCLOnStdoutEvent(c.dc, OnOut);
    DCLOnStderrEvent(c.dc, OnErr);
    EXPECT_TRUE(DCLStart(c.dc, "make", 10));
    std::string umlaut = "\xE4";
    Translate(c.dc->localSet, c.dc->hostSet, umlaut.data(), 1);
    EXPECT_EQ(heard, (std::vector<std::string>{"O:one", "E:two", "O:three " + umlaut}));
    EXPECT_EQ(DCLReturnCode(c.dc), 3);
    EXPECT_STREQ(c.dc->message, "E00");
    EXPECT_FALSE(c.dc->inEvent);
}

TEST(Start, OutputWithoutHandlersIsDropped) {
    // The stream is still read to its R record when nobody listens, and the return code may be
    // negative.
    Started c("answer Z E00\npush E00Oone\npush E00Etwo\npush E00I\npush E00R-2\n");
    EXPECT_TRUE(DCLStart(c.dc, "make", 10));
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(DCLReturnCode(c.dc), -2);
}

TEST(Start, IdleCallsTheYieldHandlerWithOrWithoutAnErrorHandler) {
    for (bool withErr : {false, true}) {
        Started c("answer Z E00\npush E00I\npush E00Ewarn\npush E00I\npush E00R0\n");
        DCLOnYieldEvent(c.dc, OnYield);
        if (withErr) DCLOnStderrEvent(c.dc, OnErr);
        EXPECT_TRUE(DCLStart(c.dc, "sleep 9", 5));
        std::vector<std::string> want = withErr ? std::vector<std::string>{"I", "E:warn", "I"}
                                                : std::vector<std::string>{"I", "I"};
        EXPECT_EQ(heard, want) << withErr;
    }
}

TEST(Start, CancelSendsTheStopAnswerAndWaitsForTheEnd) {
    Started c("answer Z E00\npush E00Ohello\nawait E\npush E00Ebye\npush E00R130\n");
    // The first output triggers the cancel. The peer then waits for the stop answer, and what it
    // sends afterwards still reaches the handlers until the R record brings 130.
    cancelOnOutput = true;
    DCLOnStdoutEvent(c.dc, OnOut);
    DCLOnStderrEvent(c.dc, OnErr);
    EXPECT_TRUE(DCLStart(c.dc, "top", 10));
    EXPECT_EQ(c.After(), (std::vector<std::string>{"Z10,top\\x00", "E01^\\x00"}));
    EXPECT_EQ(heard, (std::vector<std::string>{"O:hello", "E:bye"}));
    EXPECT_EQ(DCLReturnCode(c.dc), 130);
    // The request is used up by then, so it cannot stop the next command.
    EXPECT_FALSE(c.dc->cancel);
    // The stop answer is a five-byte body: E01^ and its NUL.
    EXPECT_EQ(c.peer.Frames().back().substr(0, 8), "05000000");
}

TEST(Start, FailuresOfTheStream) {
    struct Case {
        char const* script;
        char const* message;
    };
    // These make DCLStart return false, unlike a command that ends with a nonzero code: they are a
    // refused start, an error amid the output, a malformed record and a lost connection.
    Case const cases[] = {
        {"answer Z E31Cannot start\n", "E31Cannot start"},
        // The host's text, not the "E00" of the start, so that the failure reads as one.
        {"answer Z E00\npush E00Ohalf\npush E77Lost the command\\r\\n\n", "E77Lost the command"},
        {"answer Z E00\npush Xyz\n", "E91Invalid answer from the host."},
        {"answer Z E00\npush E00Oa\nhangup\n", "E99recv: "},
    };
    for (auto const& k : cases) {
        Started c(k.script);
        DCLOnStdoutEvent(c.dc, OnOut);
        EXPECT_FALSE(DCLStart(c.dc, "x", 5)) << k.script;
        // Only the beginning is compared, since the text after "recv: " comes from the system.
        EXPECT_EQ(std::string(c.dc->message).rfind(k.message, 0), 0u) << c.dc->message;
    }
}

}  // namespace
