// The remote terminal: the panelhub stand-in runs in one tmux pane (the user's screen) and the
// client programs in another, or this test program itself is the client and the stand-in follows
// a script of broken answers.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/scr.h"
#include "tests/support/sandbox.h"
#include "tests/support/tmux.h"
#include "tests/support/values.h"
#include "wman/tests/hublog.h"
#include "wman/remote.h"
#include "wman/term.h"

using namespace ovrin;
using ovtest::ShellQuote;
using ovtest::Tmux;

namespace {

const char* const kHubLog = "/tmp/panelhub.log";
const char* const kScript = "/tmp/panelhub.script";
const char* const kClientLog = "/tmp/client.log";
const char* const kChildLog = "/tmp/child.log";

std::string Peer() { return ovtest::ProgramDir() + "peer_panelhub"; }
std::string Wmdemo() { return ovtest::ProgramDir() + "wmdemo"; }
std::string Condemo() { return ovtest::ProgramDir() + "condemo"; }

void Script(const std::string& s) { ovtest::WriteFile(kScript, s); }

std::string Hex(const std::string& s) { return ovtest::HubHex(s); }
std::string Word(uint32_t v) { return ovtest::HubHex(ovtest::HubWords({v})); }
std::vector<std::string> Frames() { return ovtest::HubFrames(kHubLog); }
std::string Opcodes() { return ovtest::HubOpcodes(kHubLog); }
std::vector<std::string> All(const std::string& log, const std::string& key) { return ovtest::AllValues(log, key); }

// The environment of a client program of a remote session.
std::string ClientEnv(const std::string& extra = "") {
    return "env -u __ovwmsocket__ -u b_leader b_account=sales LC_ALL=C.UTF-8 TERM=xterm-256color b_panelhub=1 "
           "b_ovwm=1 b_tty=/dev/pts/77 " +
           extra + " ";
}

std::string Demo(const std::string& steps, const std::string& extra = "") {
    ovtest::RemoveTree(kClientLog);
    return ClientEnv(extra) + ShellQuote(Wmdemo()) + " --log " + kClientLog + " " + steps;
}

// The row of a pane's screen, without trailing blanks.
std::string Row(Tmux& t, size_t row) {
    std::vector<std::string> lines = t.Lines();
    return row < lines.size() ? lines[row] : std::string();
}

bool WaitForRow(Tmux& t, size_t row, const std::string& text, int ms = 60000) {
    for (int i = 0; i < ms / 50; ++i) {
        if (Row(t, row).find(text) != std::string::npos) return true;
        ::poll(nullptr, 0, 50);
    }
    return false;
}

// Waits until the stand-in's log holds a line `count` times.
bool WaitForCount(const std::string& line, int count, int ms = 60000) {
    for (int i = 0; i < ms / 50; ++i) {
        std::string all = "\n" + ovtest::ReadFile(kHubLog);
        int n = 0;
        for (size_t at = all.find("\n" + line + "\n"); at != std::string::npos; at = all.find("\n" + line + "\n", at + 1))
            ++n;
        if (n >= count) return true;
        ::poll(nullptr, 0, 50);
    }
    return false;
}

// A socket of the service's address: bound (and listening when listen) once the name is free,
// which is waited for while a stand-in of an earlier test is still ending; -1 when it stays taken.
int HoldServiceName(bool listen) {
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path + 1, "panelhub", 8);
    for (int i = 0; i < 3000; ++i) {
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            if (!listen || ::listen(s, 4) == 0) return s;
            break;
        }
        if (errno != EADDRINUSE) break;
        ::poll(nullptr, 0, 20);
    }
    ::close(s);
    return -1;
}

// Until no service holds the name any more: a test that wants none, or a stand-in of its own,
// does not meet the one of the test before on its way out.
bool WaitForNoService() {
    int s = HoldServiceName(false);
    if (s < 0) return false;
    ::close(s);
    return true;
}

class Panelhub : public ::testing::Test {
protected:
    Tmux hub;

    void SetUp() override {
        ovtest::RequireSandbox();
        ovtest::RemoveTree(kHubLog);
        Script("");
        // condemo starts as every program does: on an account of its own.
        ovtest::WriteAccountFile("[sales]\nb_uid = 100\n");
        ovtest::MakeDirs("/home/sales");
        ASSERT_TRUE(WaitForNoService());
        ASSERT_TRUE(hub.Start("env LC_ALL=C.UTF-8 TERM=xterm-256color " + ShellQuote(Peer()) + " " + kHubLog + " " +
                                  kScript,
                              80, 25));
        ASSERT_TRUE(ovtest::WaitForFileText(kHubLog, "ready")) << hub.Capture();
    }

    // This program as the client, on a fresh connection.
    void Connect() {
        ::unsetenv("__ovwmsocket__");
        ::setenv("b_tty", "/dev/pts/9", 1);
        ::setenv("TERM", "xterm", 1);
        RTermDisconnect();
        RTermInit();
        ASSERT_EQ(RTermConnect(), 0) << RTermErrorMsg();
    }

    void TearDown() override {
        RTermDisconnect();
        ::unsetenv("__ovwmsocket__");
        ::unsetenv("b_leader");
        Term = CTerminal();
    }
};

}  // namespace

// A whole session: the greeting, output at the right cells, sizes, keys typed on the service's
// screen, a time-out, and the leader's goodbye.
TEST_F(Panelhub, LeaderDrawsOnTheServiceScreenAndReadsItsKeys) {
    Tmux client;
    ASSERT_TRUE(client.Start(Demo("init:3 state remote env:ovwm env:__ovwmsocket__ write:Hello move:5,10 put:88 "
                                  "mvwaddstr:7,3,there update linew:0 pagew:0 mark:keys keys:3 getch:2 mark:shown "
                                  "keys:1 exit remote env:__ovwmsocket__ env:ovwm")));
    ASSERT_TRUE(ovtest::WaitForFileText(kClientLog, "mark=keys", 120000));
    hub.Run({"send-keys", "-t", "t", "Up", "F1", "Escape"});
    ASSERT_TRUE(ovtest::WaitForFileText(kClientLog, "mark=shown", 120000));
    EXPECT_TRUE(WaitForRow(hub, 0, "Hello"));
    EXPECT_EQ(Row(hub, 5).find('X'), 10u) << Row(hub, 5);
    EXPECT_EQ(Row(hub, 7).find("there"), 3u) << Row(hub, 7);
    hub.Run({"send-keys", "-t", "t", "a"});
    ASSERT_TRUE(ovtest::WaitForFileText(kClientLog, "done=1", 120000));

    auto v = ovtest::Values(ovtest::ReadFile(kClientLog));
    EXPECT_EQ(v["emulator"], "4");
    EXPECT_EQ(v["input"], "4");
    EXPECT_EQ(v["win0"], "2,80x24");
    EXPECT_EQ(v["lines"], "24");
    EXPECT_EQ(v["cols"], "80");
    EXPECT_EQ(All(kClientLog, "envovwm"), (std::vector<std::string>{"1", "0"}));
    std::vector<std::string> sock = All(kClientLog, "rsocket");
    ASSERT_EQ(sock.size(), 2u);
    EXPECT_EQ(All(kClientLog, "env__ovwmsocket__"), (std::vector<std::string>{sock[0], "-1"}));
    EXPECT_EQ(All(kClientLog, "rleader"), (std::vector<std::string>{"1", "0"}));
    EXPECT_EQ(v["linew"], "80");
    EXPECT_EQ(v["pagew"], "24");
    EXPECT_EQ(All(kClientLog, "keys"), (std::vector<std::string>{"11,23,27", "97"}));
    EXPECT_EQ(v["getch"], "-1");
    EXPECT_GE(std::atol(v["getchms"].c_str()), 1500);

    ASSERT_TRUE(ovtest::WaitForFileText(kHubLog, "eof"));
    std::vector<std::string> frames = Frames();
    ASSERT_FALSE(frames.empty());
    std::string greeting = Hex(std::string("D/dev/pts/77\0xterm-256color\0\0", 29));
    EXPECT_EQ(frames[0], Word(29) + greeting);
    std::string ops = Opcodes();
    EXPECT_EQ(ops.back(), 'B') << ops;
    for (char op : std::string("cHVJMLTE"))
        EXPECT_NE(ops.find(op), std::string::npos) << op << " in " << ops;
}

// "-1" is what a leader leaves behind at its exit: a program started afterwards with it inherited
// holds no screen of a parent, so it opens a session of its own instead of failing to attach.
TEST_F(Panelhub, LeftOverSocketOfMinusOneIsNoScreen) {
    ::setenv("__ovwmsocket__", "-1", 1);
    EXPECT_FALSE(RTermIsScreenOpen());
    ::setenv("__ovwmsocket__", "0", 1);
    EXPECT_FALSE(RTermIsScreenOpen());
    ::setenv("__ovwmsocket__", "7", 1);
    EXPECT_TRUE(RTermIsScreenOpen());
    ::unsetenv("__ovwmsocket__");

    Tmux client;
    ASSERT_TRUE(client.Start(Demo("init:3 state remote env:__ovwmsocket__ exit", "__ovwmsocket__=-1")));
    ASSERT_TRUE(ovtest::WaitForFileText(kClientLog, "done=1", 120000)) << client.Capture();
    auto v = ovtest::Values(ovtest::ReadFile(kClientLog));
    EXPECT_EQ(v["emulator"], "4");
    EXPECT_EQ(All(kClientLog, "rleader").front(), "1");
    std::vector<std::string> sock = All(kClientLog, "rsocket");
    ASSERT_FALSE(sock.empty());
    EXPECT_GT(std::atoi(sock[0].c_str()), 2);
    EXPECT_EQ(All(kClientLog, "env__ovwmsocket__").front(), sock[0]);
    EXPECT_EQ(v.count("thrown"), 0u);
}

// A program run by t_system takes the leader's connection over, draws into the same screen and
// leaves the session to its leader; a child without TERM writes a plain stream of its own.
TEST_F(Panelhub, ChildrenAttachAndLeaveTheSessionToTheLeader) {
    ovtest::RemoveTree(kChildLog);
    std::string child = ShellQuote(Wmdemo()) + " --log " + kChildLog;
    std::string attach = "shell " + child + " init:2 state remote write:Child update exit";
    std::string plain = "shell env -u TERM " + child + " init:2 state";
    Tmux client;
    ovtest::RemoveTree(kClientLog);
    ASSERT_TRUE(client.Start(ClientEnv() + ShellQuote(Condemo()) + " --log " + kClientLog + " 3 " + ShellQuote("system:" + attach) +
                             " mark:between " + ShellQuote("system:" + plain)));
    ASSERT_TRUE(ovtest::WaitForFileText(kClientLog, "done=1", 120000));
    ASSERT_TRUE(ovtest::WaitForFileText(kHubLog, "eof"));

    std::vector<std::string> emulators = All(kChildLog, "emulator");
    ASSERT_EQ(emulators.size(), 2u) << ovtest::ReadFile(kChildLog);
    EXPECT_EQ(emulators[0], "4");
    EXPECT_EQ(All(kChildLog, "rleader").at(0), "0");
    EXPECT_GT(std::atoi(All(kChildLog, "rsocket").at(0).c_str()), 2);
    EXPECT_EQ(emulators[1], "1");

    // The child's text came through the one connection; only the leader said goodbye, last.
    std::string ops = Opcodes();
    std::string text = Hex("Child");
    bool seen = false;
    for (const std::string& f : Frames()) seen = seen || f.find(text) != std::string::npos;
    EXPECT_TRUE(seen);
    EXPECT_EQ(std::count(ops.begin(), ops.end(), 'B'), 1) << ops;
    EXPECT_EQ(ops.back(), 'B') << ops;
    EXPECT_NE(ops.find('R'), std::string::npos) << ops;
    EXPECT_NE(ops.find('P'), std::string::npos) << ops;
}

// The page pause puts its mark on the last line of the service's window 0 and gives the key.
TEST_F(Panelhub, PagePauseMarksTheWindowAndReturnsTheKey) {
    Tmux client;
    ovtest::RemoveTree(kClientLog);
    ASSERT_TRUE(client.Start(ClientEnv() + ShellQuote(Condemo()) + " --log " + kClientLog + " 3 pagewait mark:again pagewait"));
    ASSERT_TRUE(WaitForRow(hub, 23, "^"));
    EXPECT_EQ(Row(hub, 23), "^");
    hub.Run({"send-keys", "-t", "t", "Enter"});
    ASSERT_TRUE(ovtest::WaitForFileText(kClientLog, "mark=again", 120000));
    // A key that comes after the first second is found by asking the service.
    ::poll(nullptr, 0, 1500);
    hub.Run({"send-keys", "-t", "t", "Space"});
    ASSERT_TRUE(ovtest::WaitForFileText(kClientLog, "done=1", 120000));
    EXPECT_EQ(All(kClientLog, "pagewait"), (std::vector<std::string>{"13", "32"}));
    EXPECT_NE(Opcodes().find('N'), std::string::npos);
}

// Without a service, or with one that runs as a stranger, the program draws with local curses.
TEST(PanelhubAbsent, LocalCursesWhenNoTrustedServiceAnswers) {
    ovtest::RequireSandbox();
    struct passwd* pw = ::getpwnam("ovuser3");
    ASSERT_NE(pw, nullptr);
    uid_t stranger = pw->pw_uid;
    gid_t group = pw->pw_gid;
    for (bool squatter : {false, true}) {
        SCOPED_TRACE(squatter ? "squatter" : "no service");
        ASSERT_TRUE(WaitForNoService());
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t pid = -1;
        if (squatter) {
            pid = ::fork();
            if (pid == 0) {
                if (::setgid(group) != 0 || ::setuid(stranger) != 0) _exit(1);
                int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un a = {};
                a.sun_family = AF_UNIX;
                std::memcpy(a.sun_path + 1, "panelhub", 8);
                if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 4) != 0) _exit(1);
                (void)!::write(ready[1], "r", 1);
                for (;;) {
                    int c = ::accept(s, nullptr, nullptr);
                    // It would answer anything; a client must not get that far.
                    if (c >= 0) ::send(c, "\x04\0\0\0E00\0", 8, MSG_NOSIGNAL);
                }
            }
            char r;
            ASSERT_EQ(::read(ready[0], &r, 1), 1);
        }
        ::close(ready[0]);
        ::close(ready[1]);

        Tmux client;
        ASSERT_TRUE(client.Start(Demo("init:3 state env:ovwm env:__ovwmsocket__ remote")));
        ASSERT_TRUE(ovtest::WaitForFileText(kClientLog, "done=1", 120000));
        auto v = ovtest::Values(ovtest::ReadFile(kClientLog));
        EXPECT_EQ(v["emulator"], "3");
        EXPECT_EQ(v["envovwm"], "1");
        EXPECT_EQ(v["env__ovwmsocket__"], "(unset)");
        EXPECT_EQ(v["rsocket"], "0");
        if (squatter) {
            ::setenv("b_tty", "/dev/pts/9", 1);
            RTermInit();
            EXPECT_EQ(RTermConnect(), -1);
            EXPECT_STREQ(RTermErrorMsg(), "E99connect: Permission denied");
            EXPECT_EQ(std::getenv("__ovwmsocket__"), nullptr);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
}

// A stand-in started while the name is still held (by the one of the test before, on its way
// out) waits for it, and serves once it is free.
TEST(PanelhubAbsent, TheStandInWaitsForTheNameToBeFree) {
    ovtest::RequireSandbox();
    int held = HoldServiceName(true);
    ASSERT_GE(held, 0);
    ovtest::RemoveTree(kHubLog);
    Tmux hub;
    ASSERT_TRUE(hub.Start("env LC_ALL=C.UTF-8 TERM=xterm-256color " + ShellQuote(Peer()) + " " + kHubLog +
                              "; echo PEER=$?",
                          80, 25));
    // Long enough for a stand-in that gives up at once to have ended.
    ::poll(nullptr, 0, 500);
    EXPECT_EQ(hub.Capture().find("PEER="), std::string::npos) << hub.Capture();
    EXPECT_EQ(ovtest::ReadFile(kHubLog).find("ready"), std::string::npos);
    ::close(held);
    ASSERT_TRUE(ovtest::WaitForFileText(kHubLog, "ready")) << hub.Capture();
    EXPECT_EQ(hub.Capture().find("PEER="), std::string::npos) << hub.Capture();
}

// The connect rules and the edge cases of the exchange, with this program as the client.
TEST_F(Panelhub, ConnectRules) {
    RTermDisconnect();
    RTermInit();
    EXPECT_THROW(RTermPut('x'), int);
    EXPECT_STREQ(RTermErrorMsg(), "E50Not connected.");
    ::unsetenv("b_tty");
    EXPECT_EQ(RTermConnect(), -1);
    EXPECT_STREQ(RTermErrorMsg(), "E50Not connected.");
    EXPECT_EQ(RTermSocket(), 0);

    Connect();
    EXPECT_GT(RTermSocket(), 2);
    EXPECT_TRUE(RTermIsSessionLeader());
    EXPECT_EQ(std::getenv("__ovwmsocket__"), std::to_string(RTermSocket()));
    EXPECT_STREQ(RTermErrorMsg(), "E00");
    EXPECT_EQ(RTermConnect(), -1);
    EXPECT_STREQ(RTermErrorMsg(), "E56Already connected.");
    EXPECT_EQ(RTermStatus(), 56);
}

TEST_F(Panelhub, RepliesWholeInPiecesAndLarge) {
    Connect();
    // A 70,000-byte answer that one recv may hand over in one go.
    Script("N big 70000\n");
    EXPECT_EQ(RTermReady(), 0);
    ASSERT_EQ(t_RPayloadLen(), 70000u);
    EXPECT_EQ(t_RPayload()[69999], static_cast<unsigned char>(69999 & 0xff));
    EXPECT_EQ(t_RPayload()[40000], static_cast<unsigned char>(40000 & 0xff));
    // An answer dribbled a byte at a time.
    Script("H pieces 1\n");
    int cols = -1, lines = -1;
    EXPECT_EQ(RTermGetSize(0, &cols, &lines), 0);
    EXPECT_EQ(cols, 80);
    EXPECT_EQ(lines, 24);
}

TEST_F(Panelhub, ErrorAndInvalidAnswers) {
    Connect();
    struct Case {
        const char* script;
        const char* status;
        int number;
    };
    const Case cases[] = {
        {"O status E12No memory left for the screen", "E12No memory left for the screen", 12},
        {"O status E34First line\r\nsecond line", "E34First line", 34},
        {"O answer 585858", "E91Invalid answer from the host.", 91},
        {"O answer ", "E91Invalid answer from the host.", 91},
        {"O answer 45783132", "E91Invalid answer from the host.", 91},
        {"O answer 453030", "E91Invalid answer from the host.", 91},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Script(std::string(c.script) + "\n");
        EXPECT_EQ(RTermRefresh(), -1);
        EXPECT_STREQ(RTermErrorMsg(), c.status);
        EXPECT_EQ(RTermStatus(), c.number);
    }
    // A success too short for its results stores nothing.
    Script("F answer 45303000\n");
    int row = -5, col = -6;
    wCURSOR_TYPE type = wCURSOR_TYPE(-7);
    EXPECT_EQ(RTermGetCursor(&row, &col, &type), -1);
    EXPECT_STREQ(RTermErrorMsg(), "E91Invalid answer from the host.");
    EXPECT_EQ(row, -5);
    EXPECT_EQ(col, -6);
    EXPECT_EQ(type, -7);
    Window w = {};
    w.iWidth = 33;
    Script("c answer " + Hex(std::string("E00\0\0\0\0\0", 8)) + "\n");
    EXPECT_EQ(OVWMInfo(0, &w), 3);
    EXPECT_EQ(w.iWidth, 33);
    Script("");
    EXPECT_EQ(RTermRefresh(), 0);
    EXPECT_STREQ(RTermErrorMsg(), "E00");
}

TEST_F(Panelhub, BrokenLengthsAndAGoneService) {
    int ended = 0;
    for (uint32_t length : {0xFFFFFFFFu, 1u << 30}) {
        SCOPED_TRACE(length);
        // Read by the request that waits for it, or later, after a request that did not.
        for (bool waits : {true, false}) {
            SCOPED_TRACE(waits ? "waits" : "posted");
            Connect();
            Script(std::string(waits ? "N" : "M") + " raw " + Word(length) + "45303000\n");
            if (waits) {
                EXPECT_THROW(RTermReady(), int);
            } else {
                EXPECT_EQ(RTermPut('a'), 0);
                EXPECT_THROW(RTermFlush(), int);
            }
            EXPECT_STREQ(RTermErrorMsg(), "E91Invalid answer from the host.");
            EXPECT_EQ(RTermSocket(), 0);
            EXPECT_THROW(RTermPut('a'), int);
            EXPECT_STREQ(RTermErrorMsg(), "E50Not connected.");
            Script("");
            // The stand-in saw the connection end.
            ++ended;
            ASSERT_TRUE(WaitForCount("eof", ended));
        }
    }
    // The service closes in the middle of an answer, then is gone for the next request.
    // A put waits for company, unless this thread was kept from running for longer than output is
    // held (on a busy machine): then it goes at once, and the case is tried again.
    int put = -1;
    for (int attempt = 0; attempt < 5 && put != 0; ++attempt) {
        Connect();
        Script("H close 6\n");
        try {
            RTermGetSize(0, nullptr, nullptr);
            ADD_FAILURE() << "no throw";
        } catch (int e) {
            EXPECT_EQ(e, 1047);
        }
        EXPECT_STREQ(RTermErrorMsg(), "E99recv: Connection reset by peer");
        put = RTermPut('a');
    }
    // The send fails when it goes.
    EXPECT_EQ(put, 0);
    EXPECT_EQ(RTermFlush(), -1);
    EXPECT_STREQ(RTermErrorMsg(), "E99send: Broken pipe");
    EXPECT_EQ(RTermRefresh(), -1);
    EXPECT_STREQ(RTermErrorMsg(), "E99send: Broken pipe");
}

TEST_F(Panelhub, WriteFramesAndRequestsThatSendNothing) {
    Connect();
    std::string text(1000, 'w');
    EXPECT_EQ(RTermWrite(text.c_str(), 1000), 0);
    EXPECT_EQ(RTermWrite("abc", -1), 0);
    ASSERT_EQ(RTermFlush(), 0);
    size_t before = Frames().size();
    EXPECT_EQ(RTermWrite("abc", -7), -1);
    Term.iEmulator = TERM_REMOTE;
    EXPECT_EQ(TermCharSet(300), 0);
    EXPECT_EQ(TermCharSet(CS_OVRIN), 0);
    Term.iEmulator = TERM_PLAIN;
    ASSERT_EQ(RTermFlush(), 0);
    std::vector<std::string> frames = Frames();
    ASSERT_EQ(frames.size(), before + 1);
    EXPECT_EQ(frames.back(), Word(5) + Hex("A") + Word(CS_OVRIN));
    // The 1000-byte write: 1009 bytes whose length word says 1005.
    std::string big = frames[frames.size() - 3];
    EXPECT_EQ(big.size(), 2u * 1009);
    EXPECT_EQ(big.substr(0, 18), Word(1005) + Hex("V") + Word(1000));
    EXPECT_EQ(frames[frames.size() - 2], Word(8) + Hex("V") + Word(3) + Hex("abc"));
}

// Output requests go without waiting for their answers, several to a write; what a late answer
// tells still reaches the caller: the next output request gives it, or the next request that
// reports only success (a refresh then throws 30), or RTermFlush.
TEST_F(Panelhub, PostedRequestsReportLateAnswers) {
    Connect();
    Term.iEmulator = TERM_REMOTE;
    Script("M status E40Screen gone\n");
    EXPECT_EQ(RTermPut('a'), 0);
    EXPECT_STREQ(RTermErrorMsg(), "E00");
    EXPECT_EQ(RTermFlush(), -1);
    EXPECT_STREQ(RTermErrorMsg(), "E40Screen gone (RTermPut)");
    EXPECT_EQ(RTermFlush(), 0);

    // A request that waits keeps its own answer; the late error goes to the next put, once.
    EXPECT_EQ(RTermPut('b'), 0);
    int cols = 0, lines = 0;
    EXPECT_EQ(RTermGetSize(0, &cols, &lines), 0);
    EXPECT_EQ(cols, 80);
    Script("");
    EXPECT_EQ(RTermPut('c'), -1);
    EXPECT_STREQ(RTermErrorMsg(), "E40Screen gone (RTermPut)");
    EXPECT_EQ(RTermPut('d'), 0);
    EXPECT_STREQ(RTermErrorMsg(), "E00");

    Script("M status E40Screen gone\n");
    EXPECT_EQ(TermPut('e'), 0);
    EXPECT_THROW(TermRefresh(), int);
    Script("");
    EXPECT_EQ(TermRefresh(), 0);

    // An r1 other than 0 is a result, not a failure of the screen: the refresh does not throw
    // for it, the next output request gives it.
    Script("J answer 45303000ffffffff\n");
    EXPECT_EQ(RTermMove(0, 1, 1), 0);
    EXPECT_EQ(TermRefresh(), 0);
    Script("");
    EXPECT_EQ(RTermPut('f'), -1);
    EXPECT_STREQ(RTermErrorMsg(), "E00");
    EXPECT_EQ(RTermPut('g'), 0);
    ASSERT_EQ(RTermFlush(), 0);
    Term.iEmulator = TERM_PLAIN;
}

// Held output goes out after a moment from a thread of the layer's own: no signal reaches the
// program, whose own sleep runs its full time, and the output is on the service's side before
// the program calls again. An error answer to it is given by the next call that waits, naming
// the request.
TEST_F(Panelhub, HeldOutputGoesWithoutASignal) {
    Connect();
    Script("M status E40Screen gone\n");
    EXPECT_EQ(RTermPut('z'), 0);
    struct timespec second = {1, 0}, left = {};
    errno = 0;
    EXPECT_EQ(::nanosleep(&second, &left), 0) << std::strerror(errno);
    EXPECT_EQ(left.tv_sec, 0);
    EXPECT_EQ(left.tv_nsec, 0);
    // Sent while the program slept: nothing of the program sent it.
    EXPECT_TRUE(ovtest::WaitForFileText(kHubLog, Word(5) + Hex("M") + Word('z')));
    Script("");
    EXPECT_EQ(RTermRefresh(), -1);
    EXPECT_STREQ(RTermErrorMsg(), "E40Screen gone (RTermPut)");
    EXPECT_EQ(RTermRefresh(), 0);

    // Held again, then a fork: the child sends nothing twice, the parent's thread goes on.
    EXPECT_EQ(RTermWrite("held", -1), 0);
    ovtest::ChildResult r = ovtest::RunChild([] { return RTermWrite("child", -1) == 0 && RTermFlush() == 0 ? 0 : 90; });
    EXPECT_EQ(r.code(), 0);
    EXPECT_TRUE(ovtest::WaitForFileText(kHubLog, Hex("child")));
    EXPECT_EQ(RTermWrite("after", -1), 0);
    EXPECT_TRUE(ovtest::WaitForFileText(kHubLog, Hex("after")));
    std::vector<std::string> frames = Frames();
    EXPECT_EQ(std::count(frames.begin(), frames.end(), Word(9) + Hex("V") + Word(4) + Hex("held")), 1);
    ASSERT_EQ(RTermFlush(), 0) << RTermErrorMsg();
}

TEST_F(Panelhub, PostedRequestsGoInOrderAndNoneIsLost) {
    Connect();
    // Far more than the socket holds while the stand-in logs every frame: the client takes the
    // answers in while it waits to send, or both sides would wait on each other.
    const int kPuts = 30000;
    for (int i = 0; i < kPuts; ++i) ASSERT_EQ(RTermPut('A' + i % 26), 0) << i;
    ASSERT_EQ(RTermFlush(), 0) << RTermErrorMsg();
    std::vector<std::string> frames = Frames();
    ASSERT_GE(frames.size(), size_t(kPuts) + 1);
    for (int i = 0; i < kPuts; ++i)
        ASSERT_EQ(frames[frames.size() - kPuts + i], Word(5) + Hex("M") + Word('A' + i % 26)) << i;

    // A program that goes quiet after its output still gets it onto the screen.
    EXPECT_EQ(RTermWrite("quiet", -1), 0);
    EXPECT_TRUE(ovtest::WaitForFileText(kHubLog, Hex("quiet")));

    // A forked child neither sends what its parent held back again nor reads its answers.
    EXPECT_EQ(RTermPut('q'), 0);
    ovtest::ChildResult r = ovtest::RunChild([] {
        int c = 0, l = 0;
        if (RTermGetSize(0, &c, &l) != 0) return 90;
        return c == 80 && l == 24 ? 0 : 91;
    });
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(RTermRefresh(), 0) << RTermErrorMsg();
    std::string q = Word(5) + Hex("M") + Word('q');
    frames = Frames();
    EXPECT_EQ(std::count(frames.begin(), frames.end(), q), 1);
}

// An error answer to the refresh or the tabulation stops the program with 30.
TEST_F(Panelhub, FailedRefreshAndTabThrowThirty) {
    Connect();
    Term.iEmulator = TERM_REMOTE;
    for (const char* op : {"O", "S"}) {
        SCOPED_TRACE(op);
        Script(std::string(op) + " status E40Screen gone\n");
        try {
            if (op[0] == 'O')
                TermRefresh();
            else
                TermTab(5);
            ADD_FAILURE() << "no throw";
        } catch (int e) {
            EXPECT_EQ(e, WE_REMOTE);
        }
        Script("");
        EXPECT_EQ(TermRefresh(), 0);
        EXPECT_NO_THROW(TermTab());
    }
}

// The service's copy of a window lands in the record; the handles stay the client's.
TEST_F(Panelhub, WindowImageKeepsTheClientsHandles) {
    Connect();
    Window w = {};
    auto* mine = reinterpret_cast<_win_st*>(0x1234);
    w.pTextWin = mine;
    w.pTitle = nullptr;
    EXPECT_EQ(OVWMInfo(0, &w), 0);
    EXPECT_EQ(w.iState, 2);
    EXPECT_EQ(w.iWidth, 80);
    EXPECT_EQ(w.iHeight, 24);
    EXPECT_EQ(w.iUpdate, UPDATE_NORMAL);
    EXPECT_EQ(w.pTextWin, mine);
    EXPECT_EQ(w.pFrameWin, nullptr);
    EXPECT_EQ(w.pTitle, nullptr);

    // Field by field, both ways.
    Window a = {};
    a.iState = 1;
    a.iCol = 3;
    a.iRow = -4;
    a.iWidth = 40;
    a.iHeight = 10;
    a.iCurCol = 7;
    a.iCurRow = 8;
    a.iDcaCol = 9;
    a.iCursor = CURSOR_VERYVISIBLE;
    a.iFrame = FRAME_DOUBLE;
    a.iShadow = SHADOW_LEFT;
    a.iTitleType = TITLE_BOTTOM;
    a.iTitleAlign = ALIGN_RIGHT;
    a.uTitleAttr = 0x11;
    a.uFrameAttr = 0x22;
    a.iClip = CLIP_DROP;
    a.iUpdate = UPDATE_FOREGROUND;
    a.uTextAttr = 0x33;
    a.iNormFg = 1;
    a.iNormBg = 2;
    a.iRevFg = 3;
    a.iRevBg = 4;
    a.bNoScroll = true;
    a.uNormAttr = 0x44;
    a.uRevAttr = 0x55;
    a.iOutState = 6;
    a.bEscPending = true;
    a.uFrameColor = 0x66;
    a.bRemoved = true;
    a.iScrollPos = 12;
    a.iScrollTotal = 99;
    a.pTextWin = reinterpret_cast<_win_st*>(0x0102030405060708);
    unsigned char image[WIN_IMAGE_SIZE];
    t_WinToImage(a, image);
    EXPECT_EQ(image[144], 0xff);
    EXPECT_EQ(image[145], 0xff);
    EXPECT_EQ(image[104], 0x08);
    EXPECT_EQ(image[111], 0x01);
    Window b = {};
    t_WinFromImage(image, b);
    EXPECT_EQ(b.pTextWin, nullptr);
    b.pTextWin = a.pTextWin;
    b.iReserved16 = a.iReserved16;
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

// __ovwmsocket__ is taken over only when it names a connection to a trusted panelhub.
TEST_F(Panelhub, AttachOnlyToTheServiceConnection) {
    RTermDisconnect();
    RTermInit();
    ::unsetenv("__ovwmsocket__");
    EXPECT_FALSE(RTermIsScreenOpen());
    EXPECT_EQ(RTermAttach(), -1);
    ::setenv("__ovwmsocket__", "abc", 1);
    EXPECT_FALSE(RTermIsScreenOpen());
    EXPECT_EQ(RTermAttach(), -1);
    ::setenv("__ovwmsocket__", "-3", 1);
    EXPECT_TRUE(RTermIsScreenOpen());
    EXPECT_EQ(RTermAttach(), -1);

    ovtest::WriteFile("/tmp/plain", "");
    int file = ::open("/tmp/plain", O_RDWR);
    ::setenv("__ovwmsocket__", std::to_string(file).c_str(), 1);
    EXPECT_EQ(RTermAttach(), -1);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ::setenv("__ovwmsocket__", std::to_string(pair[0]).c_str(), 1);
    EXPECT_EQ(RTermAttach(), -1);
    ::close(file);
    ::setenv("__ovwmsocket__", std::to_string(file).c_str(), 1);
    EXPECT_EQ(RTermAttach(), -1);
    EXPECT_THROW(RTermPut('x'), int);
    EXPECT_EQ(ovtest::ReadFile("/tmp/plain"), "");
    char c;
    EXPECT_EQ(::recv(pair[1], &c, 1, MSG_DONTWAIT), -1);
    ::close(pair[0]);
    ::close(pair[1]);

    // The leader's connection, seen by a child as descriptor 5.
    Connect();
    int leader = RTermSocket();
    for (const char* flag : {"", "1", "0"}) {
        SCOPED_TRACE(flag);
        ovtest::ChildResult r = ovtest::RunChild([&] {
            if (::dup2(leader, 5) != 5) return 90;
            ::setenv("__ovwmsocket__", "5", 1);
            if (*flag)
                ::setenv("b_leader", flag, 1);
            else
                ::unsetenv("b_leader");
            RTermInit();
            if (RTermAttach() != 0) return 91;
            if (RTermSocket() != 5) return 92;
            if (RTermPut('z') != 0) return 93;
            // Its answer is the child's to read, not the parent's.
            if (RTermFlush() != 0) return 94;
            return RTermIsSessionLeader() ? 1 : 0;
        });
        EXPECT_EQ(r.code(), std::string(flag) == "1" ? 1 : 0);
    }

    // At start-up a number that names no session is the failed attach.
    Tmux client;
    ASSERT_TRUE(client.Start(Demo("init:3 state", "__ovwmsocket__=-3")));
    ASSERT_TRUE(ovtest::WaitForFileText(kClientLog, "done=1", 120000));
    EXPECT_EQ(ovtest::Values(ovtest::ReadFile(kClientLog))["thrown"], "30");
}

// On the remote terminal too, the line typed after a menu is the line read, whether the item was
// chosen by its letter or by Enter.
TEST_F(Panelhub, TheLineAfterARemoteMenuIsTheLineTyped) {
    for (const char* choose : {"s", "Enter"}) {
        SCOPED_TRACE(choose);
        Tmux client;
        ASSERT_TRUE(client.Start(Demo("init:3 wopen:3,10,5,20,5 wselect:3,1 'wchoice:3,0,3,1/1/1,Open|Save|Quit' "
                                      "mark:chosen input:20 input:20 mark:end sleep:100000")));
        // The service's screen still shows the menu of the client before until this one draws
        // its own: keys typed before then would meet the service between two sessions.
        ASSERT_TRUE(ovtest::WaitForFileText(kClientLog, "wselect=", 120000));
        ASSERT_TRUE(WaitForRow(hub, 6, "Quit", 120000));
        hub.Run({"send-keys", "-t", "t", "Down"});
        hub.Run({"send-keys", "-t", "t", choose});
        ASSERT_TRUE(ovtest::WaitForFileText(kClientLog, "mark=chosen", 120000));
        hub.Run({"send-keys", "-t", "t", "first"});
        hub.Run({"send-keys", "-t", "t", "Enter"});
        ASSERT_TRUE(ovtest::WaitForFileText(kClientLog, "input=", 120000));
        hub.Run({"send-keys", "-t", "t", "second"});
        hub.Run({"send-keys", "-t", "t", "Enter"});
        ASSERT_TRUE(ovtest::WaitForFileText(kClientLog, "mark=end", 120000));
        auto v = ovtest::Values(ovtest::ReadFile(kClientLog));
        EXPECT_EQ(v["wchoice"], "1");
        EXPECT_EQ(All(kClientLog, "input"), (std::vector<std::string>{"first", "second"}));
    }
}
