/*
 * Checks the client library from both ends: its scrambler as a pure function, and its calls
 * against a scripted peer. The scrambler tests compare ScrambleBody with fixed bytes, with its own
 * inverse and with a second implementation written out as a formula. Each wire test hands a script
 * to Connected, makes client calls, and then checks the return value, dc->message and the
 * connection state, in some cases also what the peer received. The time-out tests wait in real
 * time, and one of them changes the process's SIGALRM handler, which it must put back before it
 * ends.
 */
#include "dclient.h"
#include "peer.h"
#include "scramble.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using dcltest::Connected;
using dcltest::Peer;

// Takes its text by value, so the caller's string stays as it was and can be compared with the
// result. Each call must start from the same state, or applying it twice would not restore the
// text.
std::string Scrambled(std::string s) {
    ScrambleBody(s.data(), unsigned(s.size()));
    return s;
}

TEST(Scrambler, GoldenVector) {
    unsigned char const golden[] = {0x7B, 0x24, 0x4D, 0x76, 0x47, 0x45, 0x26, 0x44, 0x35, 0x70, 0x4E,
                                    0x2A, 0x45, 0x5D, 0x5C, 0x30, 0x4B, 0x5F, 0x62, 0x54, 0x4F, 0x3C,
                                    0x79, 0x29, 0x3C, 0x4E, 0x42, 0x3E, 0x2B, 0x4A, 0x6E, 0x57, 0x5E};
    std::string text = "AOvrin data client, 0123456789 ~!";
    ASSERT_EQ(text.size(), sizeof golden);
    EXPECT_EQ(Scrambled(text), std::string(reinterpret_cast<char const*>(golden), sizeof golden));
    EXPECT_EQ(Scrambled(Scrambled(text)), text);
}

TEST(Scrambler, RoundTripAndUnchangedBytes) {
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        // The length may be 0, so the empty body is covered too; the fixed seed makes a failing
        // round repeatable.
        std::string s(rng() % 300, '\0');
        for (auto& c : s) c = char(rng() % 256);
        std::string x = Scrambled(s);
        EXPECT_EQ(Scrambled(x), s);
        for (size_t i = 0; i < s.size(); ++i) {
            auto b = static_cast<unsigned char>(s[i]);
            auto y = static_cast<unsigned char>(x[i]);
            if (b < 32 || b > 126) EXPECT_EQ(y, b);
            else EXPECT_TRUE(y >= 32 && y <= 126);
        }
    }
    // Bytes outside 32..126 do not move the state either.
    std::string plain = Scrambled("ab");
    // The literal is split because b is a hex digit and "\xffb" would be read as one escape. The
    // explicit length 4 counts a, the two bytes that pass unchanged, and b.
    std::string mixed = Scrambled(std::string("a\x01\xff" "b", 4));
    std::string expect = {plain[0], '\x01', '\xff', plain[1]};
    EXPECT_EQ(mixed, expect);
}

// The scrambler as its defining formula, straight from the parameters agreed with the server:
// the library's loop is shaped for speed and must give the same bytes on long bodies too (the
// counter wraps, every residue of t mod 95 turns up).
std::string ScrambledByFormula(std::string s) {
    auto mix = [](uint32_t k) {
        k ^= k >> 13;
        k *= 0x5BD1E995u;
        k ^= k >> 15;
        return k & 0x1FFFFFFFu;
    };
    // Both run calls share key and salt by reference, so the state left by the priming bytes
    // carries into the body.
    uint32_t key = 0x2F6A91C3u, salt = 0x2F6A91C3u;
    auto run = [&](unsigned char* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            uint32_t x = p[i];
            if (x < 32 || x > 126) continue;
            uint32_t t = mix(key);
            // This step is its own inverse for a given t. With t % 95 = 10, 'A' (65) gives 32 +
            // (32 - 65 + 95 + 10) % 95 = 104, and 104 gives 32 + (32 - 104 + 95 + 10) % 95 = 65.
            uint32_t y = 32 + (32 - x + 95 + t % 95) % 95;
            if (++salt == 211) salt = 0;
            // x ^ y is the same whichever of the two was the input, so scrambling and unscrambling
            // walk through the same keys. The unsigned arithmetic wraps modulo 2^32, and the
            // result depends on that.
            key = (x ^ y) + 73 * t + salt;
            p[i] = static_cast<unsigned char>(y);
        }
    };
    unsigned char priming[] = {0x73, 0x4A, 0x1D, 0x0B, 0x4D, 0x66, 0x1C, 0x44, 0x7E, 0x49, 0x0F, 0x58};
    for (auto& c : priming) c ^= 0x3C;
    // The scrambled priming bytes are thrown away; only their effect on the state counts.
    run(priming, sizeof priming);
    run(reinterpret_cast<unsigned char*>(s.data()), s.size());
    return s;
}

TEST(Scrambler, LongBodiesFollowTheFormula) {
    std::mt19937 rng(11);
    // 65785 is the largest block transfer.cpp puts in one data message.
    for (size_t size : {size_t(1), size_t(211), size_t(212), size_t(65785), size_t(300000)}) {
        std::string s(size, '\0');
        for (auto& c : s) c = char(rng() % 4 ? 32 + rng() % 95 : rng() % 256);
        EXPECT_EQ(Scrambled(s), ScrambledByFormula(s)) << size;
    }
}

TEST(Wire, DisconnectFrame) {
    Connected c("");
    EXPECT_TRUE(DCLDisconnect(c.dc));
    EXPECT_STREQ(c.dc->message, "E00Good-bye");
    auto frames = c.peer.Frames();
    ASSERT_FALSE(frames.empty());
    char expect[32];
    // The length is little-endian and leaves out its own 4 bytes: "B" and its NUL make 2, hence
    // 02000000. The NUL lies below 32, so it stays 00 after scrambling.
    std::snprintf(expect, sizeof expect, "02000000%02X00", static_cast<unsigned char>(Scrambled("B")[0]));
    EXPECT_EQ(frames.back(), expect);
    EXPECT_NE(Scrambled("B"), "B");
}

TEST(Wire, LongAnswerInChunks) {
    Connected c("chunks X 100000\n");
    ASSERT_TRUE(DCLOptionLock(c.dc, 1)) << c.dc->message;
    OPENFILE& w = c.dc->channels[0];
    // The 3 bytes of "E00" plus 100000 of data, more than the 65792-byte buffers transfer.cpp
    // speaks of.
    ASSERT_EQ(w.dataLength, 100003);
    std::string data(w.buffer, size_t(w.dataLength));
    EXPECT_EQ(data.substr(0, 3), "E00");
    // The letters repeat every 26 bytes, so a lost or doubled chunk shows as a shift unless its
    // size is a multiple of 26.
    for (size_t i = 3; i < data.size(); ++i) ASSERT_EQ(data[i], char('a' + (i - 3) % 26)) << i;
    // The NUL lies beyond dataLength; transfer.cpp relies on it when it runs atoi on the buffer.
    EXPECT_EQ(w.buffer[w.dataLength], '\0');
    EXPECT_STREQ(c.dc->message, "E00");
}

TEST(Wire, AnswerClasses) {
    struct Case {
        char const* answer;  // script text
        bool ok;
        char const* message;
        int lockedBy;
        bool eof;
    };
    // By the digit formula "E/:" would be -1 * 10 + 10 = 0, a success, "E/;" would be 1, an end of
    // file, and "E/<7" would be 2, a lock held by 7. The digits themselves must therefore be
    // checked before the code is computed.
    Case const cases[] = {
        {"E00", true, "E00", 0, false},
        {"E00whatever follows", true, "E00", 0, false},
        {"E0217", false, "E02", 17, false},
        {"E01", false, "E01", 0, true},
        {"E47Record in use\\r\\n", false, "E47Record in use", 0, false},
        {"E47first\\nsecond", false, "E47first", 0, false},
        {"E47caf\\xE9", false, "E47caf\xC9", 0, false},  // ISO host, GEMLO program
        {"X00abc", false, "E91Invalid answer from the host.", 0, false},
        {"E", false, "E91Invalid answer from the host.", 0, false},
        {"E0", false, "E91Invalid answer from the host.", 0, false},
        {"", false, "E91Invalid answer from the host.", 0, false},
        // Codes that are not two digits are no codes, whatever the digit formula makes of them.
        {"E/:", false, "E91Invalid answer from the host.", 0, false},
        {"E/;", false, "E91Invalid answer from the host.", 0, false},
        {"E/<7", false, "E91Invalid answer from the host.", 0, false},
        {"E0:", false, "E91Invalid answer from the host.", 0, false},
        {"E 0", false, "E91Invalid answer from the host.", 0, false},
    };
    std::string script;
    for (auto const& k : cases) script += std::string("answer X ") + k.answer + "\n";
    // All cases share one connection, so lockedBy and eof must be reset by each answer: the case
    // after "E0217" expects 0 again, the one after "E01" expects false.
    Connected c(script);
    for (auto const& k : cases) {
        EXPECT_EQ(DCLOptionLock(c.dc, 0), k.ok) << k.answer;
        EXPECT_STREQ(c.dc->message, k.message) << k.answer;
        EXPECT_EQ(c.dc->channels[0].lockedBy, k.lockedBy) << k.answer;
        EXPECT_EQ(c.dc->channels[0].eof, k.eof) << k.answer;
        // Even an invalid answer keeps the connection, because its length was right and the stream
        // is still in step.
        EXPECT_TRUE(DCLIsConnected(c.dc));
    }
    EXPECT_EQ(c.dc->channels[0].fieldCount, -1);
}

TEST(Wire, HostTextsLongerThanTheMessageAreCut) {
    std::string longText(600, 'x');
    Connected c("answer X E47" + longText + "\n");
    EXPECT_FALSE(DCLOptionLock(c.dc, 0));
    // The 4 are the three characters of the code and the closing NUL.
    EXPECT_EQ(std::string(c.dc->message), "E47" + std::string(kMessageSize - 4, 'x'));
}

TEST(Wire, ImpossibleLengthsCloseTheConnection) {
    // Read as little-endian these are 4294967295 (or -1 if signed), 1073741824 and 67108865, the
    // last one byte over 64 MiB.
    for (char const* length : {"FFFFFFFF", "00000040", "01000004"}) {
        Connected c(std::string("raw X ") + length + "\n");
        EXPECT_FALSE(DCLOptionLock(c.dc, 0));
        EXPECT_STREQ(c.dc->message, "E91Invalid answer from the host.") << length;
        EXPECT_FALSE(DCLIsConnected(c.dc));
        // The peer must see the end of the stream, which proves that the socket was closed and not
        // merely marked so.
        EXPECT_TRUE(c.peer.WaitFor("<eof>"));
        EXPECT_FALSE(DCLDisconnect(c.dc));
        EXPECT_STREQ(c.dc->message, "E50Not connected.");
    }
}

TEST(Wire, PeerClosingMidAnswer) {
    // 10 bytes announced, 3 sent.
    Connected c("rawclose X 0A000000453030\n");
    EXPECT_FALSE(DCLOptionLock(c.dc, 0));
    EXPECT_STREQ(c.dc->message, (std::string("E99recv: ") + std::strerror(ECONNRESET)).c_str());
    EXPECT_FALSE(DCLIsConnected(c.dc)) << "an answer cut short leaves a stream out of step";
    // No handler asked for this end, so it must not count as a cancelled call.
    EXPECT_FALSE(DCLCanceled(c.dc));
    EXPECT_FALSE(DCLDisconnect(c.dc));
    EXPECT_STREQ(c.dc->message, "E50Not connected.");
}

// A slow host: the time-out handler gives a read up, before its answer came or with the answer
// cut, and the rest of that answer arrives later. No later call may take it for its own: the
// connection goes with the cancelled call, later calls fail until the program connects again,
// and the new connection answers each call with its own answer.
TEST(Wire, LateAnswerOfACancelledCallIsNeverTakenForTheNext) {
    // The byte before each text is its length: 4 for KEY1, 5 for first. The answer is due after 7
    // seconds, 2 after the time-out set below.
    char const* const firstAnswers[] = {
        "late K 7000 E00\\x04\\x04KEY1\\x04\\x05first\n",  // nothing before the time-out
        "cut K 7000 E00\\x04\\x04KEY1\\x04\\x05first\n",   // its beginning, then nothing
    };
    for (char const* first : firstAnswers) {
        std::string script = std::string("answer C E001,4,20\n") + first +
                             "answer C E001,4,20\n"
                             "answer K E00\\x04\\x04KEY2\\x04\\x06second\n";
        Connected c(script, 4);
        ASSERT_EQ(DCLOpen(c.dc, "keyed", ""), 1);
        DCLOptionDelay(c.dc, 5);
        DCLOnTimeoutEvent(c.dc, [](DataClient* dc) { DCLCancel(dc); });
        EXPECT_FALSE(DCLReadKey(c.dc, 1, "KEY1", -1)) << first;
        EXPECT_TRUE(DCLCanceled(c.dc));
        EXPECT_STREQ(c.dc->message, (std::string("E99recv: ") + std::strerror(EAGAIN)).c_str());
        EXPECT_FALSE(DCLIsConnected(c.dc));
        // Nothing of KEY1's record may remain readable, even when its beginning had arrived.
        EXPECT_EQ(DCLGetSize(c.dc, 1), -1);

        EXPECT_FALSE(DCLReadKey(c.dc, 1, "KEY2", -1));
        EXPECT_STREQ(c.dc->message, "E50Not connected.");
        EXPECT_EQ(DCLGetSize(c.dc, 1), -1);

        // Connected again, without a handler: the read waits for its own answer.
        DCLOnTimeoutEvent(c.dc, nullptr);
        // The script goes on where it stopped: its second C and K answers serve this connection.
        ASSERT_EQ(DCLConnect(c.dc, "127.0.0.1", "ACC", "", c.peer.port(), ""), 42) << c.dc->message;
        ASSERT_EQ(DCLOpen(c.dc, "keyed", ""), 1);
        ASSERT_TRUE(DCLReadKey(c.dc, 1, "KEY2", -1)) << c.dc->message;
        EXPECT_STREQ(DCLGetStr(c.dc, 1, 0, nullptr), "KEY2");
        EXPECT_STREQ(DCLGetStr(c.dc, 1, 1, nullptr), "second");
    }
}

// The counters are globals because a lambda passed as a plain function pointer cannot capture
// locals.
int alarms = 0;
int timeouts = 0;

TEST(Wire, TimeOutHandlerCancels) {
    // Zeroed flags leave out SA_RESTART, so the alarm can interrupt a blocking call with EINTR and
    // the client has to resume its wait.
    struct sigaction sa {};
    sa.sa_handler = [](int) { ++alarms; };
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &sa, nullptr), 0);
    Connected c("silent X\n");
    DCLOptionDelay(c.dc, 5);
    DCLOnTimeoutEvent(c.dc, [](DataClient* dc) {
        ++timeouts;
        EXPECT_STREQ(DCLClientAddress(dc), "") << "nothing of the connection inside a handler";
        EXPECT_FALSE(DCLOptionLock(dc, 3));
        EXPECT_STREQ(dc->message, "E61Cannot be called from an event.");
        EXPECT_TRUE(DCLCancel(dc));
    });
    alarm(2);  // the program's own alarm goes off in the middle of the wait
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(DCLOptionLock(c.dc, 1));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(timeouts, 1);
    // An alarm that ended the wait at 2 seconds would break the lower bound; a second full period
    // of 5 would break the upper one.
    EXPECT_GE(took, 4.9);
    EXPECT_LT(took, 9.0);
    EXPECT_STREQ(c.dc->message, (std::string("E99recv: ") + std::strerror(EAGAIN)).c_str());
    EXPECT_TRUE(DCLCanceled(c.dc));
    EXPECT_FALSE(c.dc->inEvent);
    EXPECT_EQ(alarms, 1);
    alarm(1);
    // pause returns only after a handler has run, so the count going from 1 to 2 shows that the
    // client left the program's handler installed.
    pause();
    EXPECT_EQ(alarms, 2) << "the program's SIGALRM handler still runs";
    EXPECT_FALSE(DCLCancel(c.dc));
    EXPECT_STREQ(c.dc->message, "E62No command in progress.");
    signal(SIGALRM, SIG_DFL);
}

TEST(Wire, WithoutAHandlerTheClientWaits) {
    // The answer comes at 6 seconds, past the delay of 5: with no handler set, an expired delay
    // alone must not fail the call.
    Connected c("late X 6000 E00\n");
    DCLOptionDelay(c.dc, 5);
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(DCLOptionLock(c.dc, 1)) << c.dc->message;
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(took, 5.9);
    EXPECT_FALSE(DCLCanceled(c.dc));
}

TEST(Wire, RequestsGrowPastTheFirstBuffer) {
    Connected c("");
    std::string big(5000, 'q');
    ASSERT_TRUE(DCLLogOn(c.dc, big.c_str(), "pw"));
    auto r = c.After();
    ASSERT_EQ(r.size(), 1u);
    // After shows the closing NUL as the four characters \x00; a single entry means the long
    // request went out as one message.
    EXPECT_EQ(r[0], "p" + big + ",pw\\x00");
}

}  // namespace
