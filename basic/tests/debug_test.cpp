// The debugger of a program built for debugging, in both builds: its TCP server on loopback, the
// first stop, stepping into and over a CALL, the command loop and its messages, quit, STOP, the
// client going away, a port already taken, and the local mode on a real terminal.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <initializer_list>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/session.h"
#include "basic/tests/kit/disk.h"
#include "basic/tests/kit/runner.h"
#include "tests/support/sandbox.h"
#include "tests/support/tmux.h"
#include "basic/tests/kit/debugsession.h"

namespace {

using kit::Has;
using dbgsession::Client;
using dbgsession::Clock;
using dbgsession::kDeadlineSeconds;
using dbgsession::kPrompt;
using dbgsession::Program;

const char* const kSourcePath = "/tmp/dbg/t_dbg.b";

const char* const kSource =
    "! The debugger's test program\n"
    "DECLARE SUB ADDUP\n"
    "MAIN:\n"
    "A% = 1\n"
    "CALL ADDUP\n"
    "A% = A% + 2\n"
    "A% = A% + 3\n"
    "GOSUB TWICE\n"
    "PRINT \"A =\"; A%\n"
    "IF STOPPING% = 0 THEN GOTO DONE\n"
    "REM stop below\n"
    "10 STOP\n"
    "DONE: END\n"
    "TWICE: A% = A% * 2\n"
    "RETURN\n"
    "SUB ADDUP\n"
    "  PRINT \"in addup\"\n"
    "  A% = A% + 10\n"
    "END SUB\n"
    "SUB TRAPS\n"
    "  ON TIMEOUT 1 GOTO TIMEDOUT\n"
    "  INPUT X$\n"
    "TIMEDOUT: RESUME NEXT\n"
    "  ON TIMEOUT 0 GOTO TIMEDOUT\n"
    "  ON KEY \"k\" GOTO KEYED\n"
    "  INPUT X$\n"
    "KEYED: RESUME NEXT\n"
    "  ON EVENT 0 GOTO EVENTED\n"
    "  SET 0\n"
    "EVENTED: RESUME NEXT\n"
    "END SUB\n"
    "SUB LOOP\n"
    "  FOR K% = 1 TO 5\n"
    "    V% = VALS%(K%)\n"
    "    N% = -K%\n"
    "    S$ = S$ + \"a\"\n"
    "  NEXT K%\n"
    "END SUB\n"
    "LOOPMAIN: CALL LOOP\n"
    "END\n";


std::string listing(int line, const std::string& text) { return std::to_string(line) + ":>" + text + "\r"; }

class Debugger : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ovtest::RequireSandbox();
        ovtest::MakeDirs("/tmp/dbg");
        ovtest::WriteFile(kSourcePath, kSource);
        ovtest::WriteFile("/tmp/dbg/services-none", "echo 7/tcp\n");
        ovtest::WriteFile("/tmp/dbg/services-4000", "echo 7/tcp\novdebug 4000/tcp\n");
    }
    void TearDown() override {
        ovtest::RemoveTree("/tmp/dbg");
        ovtest::RemoveTree("/dev/shm/ovrin-nucleus");
    }
    std::string build() const { return GetParam(); }

    // Starts the program without the service listed (no session table: slot 0, port 3300) and
    // connects once the server says it waits.
    void Start(const std::vector<std::string>& args = {}) {
        prog_ = std::make_unique<Program>(build(), args, "/tmp/dbg/services-none");
        ASSERT_TRUE(prog_->WaitFor("waiting for connection on port 3300.")) << prog_->Out();
        client_ = std::make_unique<Client>(3300);
        ASSERT_TRUE(client_->Connected());
    }

    // Command lines and their answers up to the next prompt, in order.
    struct Exchange {
        const char* line;
        std::string answer;
    };
    void Expect(std::initializer_list<Exchange> exchanges) {
        for (const Exchange& e : exchanges) EXPECT_EQ(client_->Command(e.line), e.answer + kPrompt) << e.line;
    }
    // Lets the program run to its end.
    void Finish() {
        EXPECT_EQ(client_->Command("c"), std::string("\r") + "quit ovdebug\r");
        EXPECT_EQ(prog_->Wait(), 0);
    }

    std::unique_ptr<Program> prog_;
    std::unique_ptr<Client> client_;
};

INSTANTIATE_TEST_SUITE_P(Builds, Debugger, ::testing::ValuesIn(kit::kBuilds));

// Slots 1 to 6 held by other sessions, so that the program's session takes slot 7.
void takeSlotsUpTo6() {
    ASSERT_TRUE(ovrin::t_PidInit());
    for (int i = 1; i <= 6; ++i) {
        auto r = ovtest::RunChild([] {
            if (::setsid() < 0) return 2;
            return ovrin::t_SetLowPid("other", "other", "/dev/pts/90") > 0 ? 0 : 3;
        });
        ASSERT_EQ(r.code(), 0);
    }
}

}  // namespace

TEST_P(Debugger, ServesTheSlotsPortOnLoopbackAndStopsAtTheFirstLine) {
    takeSlotsUpTo6();
    Program prog(build(), {}, "/tmp/dbg/services-none");
    ASSERT_TRUE(prog.WaitFor("to debug this program.")) << prog.Out();
    EXPECT_TRUE(Has(prog.Out(), "OvDebug server waiting for connection on port 3307.")) << prog.Out();
    EXPECT_TRUE(Has(prog.Out(), "localhost:7 or ovdebug <IP address>:7 ")) << prog.Out();
    // The number of the hint is the slot, which the port line alone would not tell.
    EXPECT_TRUE(Has(prog.Out(), "session slot is 7: ovdebug is given the slot, not the port.")) << prog.Out();
    Client client(3307);
    ASSERT_TRUE(client.Connected());
    // Nothing before the listing of the current line: the break message is empty at start.
    EXPECT_EQ(client.ReadUntil(kPrompt), listing(4, "A% = 1") + kPrompt);
    EXPECT_EQ(client.Command("c"), std::string("\r") + "quit ovdebug\r");
    EXPECT_EQ(prog.Wait(), 0);
    EXPECT_TRUE(Has(prog.Out(), "in addup")) << prog.Out();
}

TEST_P(Debugger, TheServicesPortPlusTheSlot) {
    takeSlotsUpTo6();
    Program prog(build(), {}, "/tmp/dbg/services-4000");
    ASSERT_TRUE(prog.WaitFor("to debug this program.")) << prog.Out();
    EXPECT_TRUE(Has(prog.Out(), "OvDebug server waiting for connection on port 4007.")) << prog.Out();
    Client client(4007);
    ASSERT_TRUE(client.Connected());
    client.ReadUntil(kPrompt);
    client.Send("c");
    EXPECT_EQ(prog.Wait(), 0);
}

TEST_P(Debugger, OnlyLoopbackIsServed) {
    ASSERT_NO_FATAL_FAILURE(Start());
    // Connecting to the machine's other address of the loopback net finds nobody listening on
    // it unless a setting names it; 127.0.0.1 works.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(3300);
    ::inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
    EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
    client_->ReadUntil(kPrompt);
    client_->Send("c");
    EXPECT_EQ(prog_->Wait(), 0);
}

// A reply is written in pieces (the CR after the command line, the answer, the prompt): the
// server's end of the connection sends each at once rather than holding the later ones back for
// the client's acknowledgement of the first. Its sockets are looked at through the program's
// descriptors.
TEST_P(Debugger, TheConnectionSendsEachPieceAtOnce) {
    ASSERT_NO_FATAL_FAILURE(Start());
    client_->ReadUntil(kPrompt);
    int pidfd = int(::syscall(SYS_pidfd_open, prog_->Pid(), 0));
    ASSERT_GE(pidfd, 0) << std::strerror(errno);
    int connected = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(prog_->Pid()) + "/fd")) {
        std::error_code failed;
        if (std::filesystem::read_symlink(entry.path(), failed).string().rfind("socket:", 0) != 0) continue;
        int fd = int(::syscall(SYS_pidfd_getfd, pidfd, std::stoi(entry.path().filename().string()), 0));
        ASSERT_GE(fd, 0) << std::strerror(errno);
        int listening = 1, nodelay = 0;
        socklen_t n = sizeof listening;
        ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &n), 0);
        if (!listening) {
            n = sizeof nodelay;
            ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &n), 0);
            EXPECT_NE(nodelay, 0);
            ++connected;
        }
        ::close(fd);
    }
    ::close(pidfd);
    EXPECT_EQ(connected, 1);
    Finish();
}

TEST_P(Debugger, StepEntersACallAndNextDoesNot) {
    ASSERT_NO_FATAL_FAILURE(Start());
    client_->ReadUntil(kPrompt);
    EXPECT_EQ(client_->Command("step"), "\r" + listing(5, "CALL ADDUP") + kPrompt);
    // step runs on into the procedure; "s" is step, and an empty line (blanks) repeats it.
    EXPECT_EQ(client_->Command("s"), "\r" + listing(17, "  PRINT \"in addup\"") + kPrompt);
    EXPECT_EQ(client_->Command("  "), "\r" + listing(18, "  A% = A% + 10") + kPrompt);
    EXPECT_EQ(client_->Command("s"), "\r" + listing(6, "A% = A% + 2") + kPrompt);
    client_->Send("c");
    EXPECT_EQ(prog_->Wait(), 0);
}

TEST_P(Debugger, NextStepsOverTheCallAtTheSameLevel) {
    ASSERT_NO_FATAL_FAILURE(Start());
    client_->ReadUntil(kPrompt);
    EXPECT_EQ(client_->Command("step"), "\r" + listing(5, "CALL ADDUP") + kPrompt);
    EXPECT_EQ(client_->Command("next"), "\r" + listing(6, "A% = A% + 2") + kPrompt);
    client_->Send("c");
    EXPECT_EQ(prog_->Wait(), 0);
}

TEST_P(Debugger, NextWithACountStopsThatManyStatementsLater) {
    ASSERT_NO_FATAL_FAILURE(Start());
    client_->ReadUntil(kPrompt);
    // From line 4: 5 (the CALL, whose statements do not count), 6, then the stop at 7.
    EXPECT_EQ(client_->Command("next 3"), "\r" + listing(7, "A% = A% + 3") + kPrompt);
    // step counts run on through GOSUB: 8, 14 (in TWICE), then 15.
    EXPECT_EQ(client_->Command("step 3"), "\r" + listing(15, "RETURN") + kPrompt);
    client_->Send("c");
    EXPECT_EQ(prog_->Wait(), 0);
}

TEST_P(Debugger, CountsThatAreNotNumbersOrBelowOne) {
    ASSERT_NO_FATAL_FAILURE(Start());
    client_->ReadUntil(kPrompt);
    struct {
        const char* line;
        std::string answer;
    } cases[] = {
        {"step abc", "\rNumeric argument expected.\r"},
        {"next x1", "\rNumeric argument expected.\r"},
    };
    for (const auto& c : cases) EXPECT_EQ(client_->Command(c.line), c.answer + kPrompt) << c.line;
    // Counts below 1 stop at the next statement rather than never.
    EXPECT_EQ(client_->Command("next -1"), "\r" + listing(5, "CALL ADDUP") + kPrompt);
    EXPECT_EQ(client_->Command("step 0"), "\r" + listing(17, "  PRINT \"in addup\"") + kPrompt);
    client_->Send("c");
    EXPECT_EQ(prog_->Wait(), 0);
}

TEST_P(Debugger, CommandMessagesHistoryAndHelp) {
    ASSERT_NO_FATAL_FAILURE(Start());
    client_->ReadUntil(kPrompt);
    struct {
        const char* line;
        std::string answer;
    } cases[] = {
        {"foo", "\rUnknown command 'foo'.\r"},
        {"foo bar", "\rUnknown command 'foo bar'.\r"},
        {"se", "\rUnknown command 'se'.\r"},
        {"help x", "\rUnexpected argument.\r"},
        {"continue now", "\rUnexpected argument.\r"},
        {"quit now", "\rUnexpected argument.\r"},
        {"! 1", "\rUnexpected argument.\r"},
        {"  HeLp  ", "\r" + std::string(
            "backtrace\t\t(b) show CALL, DEF FN, user function, GOSUB and ON events stack, \r"
            "break [module:]line\t(b) set a breakpoint at line position\r"
            "break [module:]name\t(b) set a breakpoint at the beginning of function or procedure\r"
            "break\t\t\t(b) set a breakpoint at current line position\r"
            "clear [module:]line\t(cl) remove the breakpoint at line position\r"
            "clear [module:]name\t(cl) remove the breakpoint at the beginning of function or procedure\r"
            "clear\t\t\t(cl) remove the breakpoint at current line position\r"
            "continue\t\t(c) run up to the next breakpoint or end of program\r"
            "delete [bp]\t\t(d) delete a breakpoint or watchpoint by number or all\r"
            "disable bp\t\t(di) disable a breakpoint or watchpoint by number or all\r"
            "enable bp\t\t(di) enable a breakpoint or watchpoinb by number or all\r"
            "finish\t\t\t(f) run up to the end of the current function or procedure\r"
            "help\t\t\t(h) display online help\r"
            "info breakpoints\t(i) display breakpoints and watchpoints list\r"
            "list [start [count]]\t(l) list program\r"
            "next\t\t\t(n) execute next line\r"
            "print [/fmt] [var]\t(p) print a variable value or last printed variable\r"
            "quit\t\t\t(q) abort program\r"
            "set var value\t\t(s) set a variable value\r"
            "step [count]\t\t(s) execute nest statement\r"
            "source x|u\t\t(s) source code character set, Ovrin or UTF8\r"
            "vars [mask]\t\t(v) print all variables value in local and global scope\r"
            "watch var[comp value]\t(w) break on a variable change or comparison\r")},
    };
    for (const auto& c : cases) EXPECT_EQ(client_->Command(c.line), c.answer + kPrompt) << c.line;
    // "!" lists the lines entered (trimmed), and is not added itself.
    EXPECT_EQ(client_->Command("!"), "\r0: foo\r1: foo bar\r2: se\r3: help x\r4: continue now\r5: quit now\r"
                                     "6: ! 1\r7: HeLp\r" + std::string(kPrompt));
    EXPECT_EQ(client_->Command("!"), "\r0: foo\r1: foo bar\r2: se\r3: help x\r4: continue now\r5: quit now\r"
                                     "6: ! 1\r7: HeLp\r" + std::string(kPrompt));
    client_->Send("c");
    EXPECT_EQ(prog_->Wait(), 0);
}

TEST_P(Debugger, ALongSendIsTakenAsLinesOfEighty) {
    ASSERT_NO_FATAL_FAILURE(Start());
    client_->ReadUntil(kPrompt);
    // 200 bytes: each receive is one input of at most 80 bytes (how the bytes arrive decides
    // the cut), each answered as a command line of its own.
    std::string x(200, 'x');
    client_->Send(x);
    size_t taken = 0;
    while (taken < x.size()) {
        std::string got = client_->ReadUntil(kPrompt);
        size_t from = got.find('\'');
        size_t to = got.rfind('\'');
        ASSERT_NE(from, to) << got;
        size_t n = to - from - 1;
        EXPECT_LE(n, 80u);
        EXPECT_EQ(got, "\rUnknown command '" + std::string(n, 'x') + "'.\r" + kPrompt);
        taken += n;
    }
    EXPECT_EQ(taken, x.size());
    client_->Send("c");
    EXPECT_EQ(prog_->Wait(), 0);
}

TEST_P(Debugger, QuitAskedAndAnswered) {
    ASSERT_NO_FATAL_FAILURE(Start());
    client_->ReadUntil(kPrompt);
    // n and an empty answer (a space) return to the prompt; anything else asks again.
    client_->Send("quit");
    EXPECT_EQ(client_->ReadUntil("? "), "\rOK to abort or exit [N,y] ? ");
    client_->Send("x");
    EXPECT_EQ(client_->ReadUntil("? "), "OK to abort or exit [N,y] ? ");
    EXPECT_EQ(client_->Command("n"), kPrompt);
    client_->Send("q");
    client_->ReadUntil("? ");
    EXPECT_EQ(client_->Command(" "), kPrompt);
    client_->Send("q");
    client_->ReadUntil("? ");
    client_->Send("Y");
    EXPECT_EQ(client_->ReadToEnd(), "quit ovdebug\rquit ovdebug\r");
    EXPECT_EQ(prog_->Wait(), 254);
    EXPECT_FALSE(Has(prog_->Out(), "in addup")) << prog_->Out();
}

TEST_P(Debugger, AClientThatClosesEndsTheProgramWithOne) {
    ASSERT_NO_FATAL_FAILURE(Start());
    client_->ReadUntil(kPrompt);
    client_->Close();
    EXPECT_EQ(prog_->Wait(), 1);
    EXPECT_FALSE(Has(prog_->Out(), "in addup")) << prog_->Out();
}

TEST_P(Debugger, AClientGoneDuringOutputEndsTheProgramWithOne) {
    ASSERT_NO_FATAL_FAILURE(Start());
    client_->ReadUntil(kPrompt);
    // The help text goes to a client that is closing: the send or the next read fails.
    client_->Send("help");
    client_->Close();
    EXPECT_EQ(prog_->Wait(), 1);
}

TEST_P(Debugger, StopWithTheFlagSetTalksToTheClient) {
    ASSERT_NO_FATAL_FAILURE(Start({"STOP"}));
    client_->ReadUntil(kPrompt);
    EXPECT_EQ(client_->Command("c"), "\rStopped in t_dbg.b:main at line 10:12\r" + listing(12, "10 STOP") + kPrompt);
    client_->Send("c");
    EXPECT_EQ(prog_->Wait(), 0);
}

TEST_P(Debugger, StopWithTheFlagUnsetDoesNothing) {
    ASSERT_NO_FATAL_FAILURE(Start({"NOSTOP"}));
    client_->ReadUntil(kPrompt);
    EXPECT_EQ(client_->Command("c"), "\rquit ovdebug\r");
    EXPECT_EQ(prog_->Wait(), 0);
}

TEST_P(Debugger, APortTakenLeavesTheProgramRunning) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(3300);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    Program prog(build(), {"STOP"}, "/tmp/dbg/services-none");
    // With no client, the STOP statement talks on the terminal.
    ASSERT_TRUE(prog.WaitFor("(ovdebug) ")) << prog.Out();
    prog.Type("c\r");
    EXPECT_EQ(prog.Wait(), 0);
    ::close(fd);
    EXPECT_TRUE(Has(prog.Out(), "Socket error 98 on bind: Address already in use")) << prog.Out();
    EXPECT_TRUE(Has(prog.Out(), "A = 32")) << prog.Out();
    EXPECT_TRUE(Has(prog.Out(), "Stopped in t_dbg.b:main at line 10:12")) << prog.Out();
    EXPECT_FALSE(Has(prog.Out(), "waiting for connection")) << prog.Out();
}

TEST_P(Debugger, APortAboveTheRangeFailsLikeABind) {
    ovtest::WriteFile("/tmp/dbg/services-high", "ovdebug 65535/tcp\n");
    takeSlotsUpTo6();
    Program prog(build(), {}, "/tmp/dbg/services-high");
    EXPECT_EQ(prog.Wait(), 0);
    EXPECT_TRUE(Has(prog.Out(), "Socket error 22 on bind: Invalid argument")) << prog.Out();
    EXPECT_TRUE(Has(prog.Out(), "A = 32")) << prog.Out();
}

// Local mode: the dialogue on the program's own terminal.
TEST_P(Debugger, LocalModeRecallsHistory) {
    ovtest::Tmux tmux;
    ASSERT_TRUE(tmux.Start("env TERM=xterm-256color LC_ALL=C.UTF-8 KIT_DBG_SOURCE=" + std::string(kSourcePath) + " " +
                           ovtest::ShellQuote(kit::ProgramPath("debug", build())) + "; echo EXIT=$?"));
    ASSERT_TRUE(tmux.WaitForScreen("4:>A% = 1")) << tmux.Capture();
    ASSERT_TRUE(tmux.WaitForScreen("(ovdebug)")) << tmux.Capture();
    tmux.SendKeys("step\r");
    ASSERT_TRUE(tmux.WaitForScreen("5:>CALL ADDUP")) << tmux.Capture();
    // Up brings the last command back; Enter runs it.
    tmux.Run({"send-keys", "-t", "t", "Up"});
    ASSERT_TRUE(tmux.WaitForScreen("(ovdebug) step")) << tmux.Capture();
    tmux.SendKeys("\r");
    ASSERT_TRUE(tmux.WaitForScreen("17:>  PRINT")) << tmux.Capture();
    tmux.SendKeys("c\r");
    ASSERT_TRUE(tmux.WaitForScreen("EXIT=0")) << tmux.Capture();
    EXPECT_TRUE(Has(tmux.Capture(), "A = 32")) << tmux.Capture();
}


// Local mode with standard input a closed pipe: nobody can answer, so the first prompt ends the
// dialogue as continue would and the program runs to its end.
TEST_P(Debugger, LocalModeWithEndedInputRunsOn) {
    kit::Options o;
    o.env = {{"KIT_DBG_SOURCE", kSourcePath}, {"KIT_DBG_MODE", "local"}};
    o.args = {"STOP"};
    o.timeoutSeconds = kDeadlineSeconds;
    kit::Result r = kit::RunProgram("debug", build(), o);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.code(), 0) << r.out.substr(0, 2000);
    EXPECT_TRUE(Has(r.out, "in addup")) << r.out.substr(0, 2000);
    EXPECT_TRUE(Has(r.out, "A = 32")) << r.out.substr(0, 2000);
    // The debugger went inactive: the STOP statement does not ask again.
    EXPECT_FALSE(Has(r.out, "Stopped in")) << r.out.substr(0, 2000);
}

// The ON TIMEOUT, ON KEY and ON EVENT traps each leave a frame of their own kind on the
// debugger's stack, above the CALL that runs them, with the handler's name and the line the trap
// fired at; RESUME takes it off again.
TEST_P(Debugger, TrapsPushTheirFramesAndResumePopsThem) {
    Program prog(build(), {"TRAPS"}, "/tmp/dbg/services-none", false);
    ASSERT_TRUE(prog.WaitFor("(ovdebug) ")) << prog.Out();
    prog.Type("c\r");
    ASSERT_TRUE(prog.WaitFor("key?>")) << prog.Out();
    prog.Type("k");
    EXPECT_EQ(prog.Wait(), 0);
    // The terminal shows a line end as a cursor move: each line is looked for on its own, in order.
    const std::string& out = prog.Out();
    size_t at = 0;
    for (const char* line : {"timeout frames: c TRAPS t_dbg.b:4;t TIMEDOUT: t_dbg.b:22;", "resumed frames: c TRAPS t_dbg.b:4;",
                             "key frames: c TRAPS t_dbg.b:4;k KEYED: t_dbg.b:26;", "resumed frames: c TRAPS t_dbg.b:4;",
                             "event frames: c TRAPS t_dbg.b:4;s EVENTED: t_dbg.b:29;", "resumed frames: c TRAPS t_dbg.b:4;"}) {
        size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << out;
        at = found + std::strlen(line);
    }
    // Back in the main program the stack is empty again.
    size_t main = out.find("main frames: ", at);
    ASSERT_NE(main, std::string::npos) << out;
    EXPECT_NE(out.substr(main + 13, 2), "c ") << out;
}

// Local mode in a real terminal: the command line stays on the prompt's own screen line, so the
// prompt written again after a key that ends the edit (Ctrl-P, Ctrl-N) overwrites the line.
TEST_P(Debugger, LocalModeOverwritesThePromptLine) {
    ovtest::Tmux tmux;
    ASSERT_TRUE(tmux.Start("env TERM=xterm-256color LC_ALL=C.UTF-8 KIT_DBG_SOURCE=" + std::string(kSourcePath) + " " +
                           ovtest::ShellQuote(kit::ProgramPath("debug", build())) + "; echo EXIT=$?"));
    ASSERT_TRUE(tmux.WaitForScreen("4:>A% = 1\n(ovdebug)")) << tmux.Capture();
    tmux.SendKeys("foo\r");
    ASSERT_TRUE(tmux.WaitForScreen("(ovdebug) foo\nUnknown command 'foo'.\n(ovdebug)")) << tmux.Capture();
    // Ctrl-P (16): the last command comes back on the new prompt's line.
    tmux.Run({"send-keys", "-t", "t", "C-p"});
    ASSERT_TRUE(tmux.WaitForScreen("Unknown command 'foo'.\n(ovdebug) foo\n")) << tmux.Capture();
    // Past the first entry: the bell, the line kept; Ctrl-N (14) then empties it in place.
    tmux.Run({"send-keys", "-t", "t", "C-p"});
    tmux.Run({"send-keys", "-t", "t", "C-n"});
    ASSERT_TRUE(tmux.WaitForScreen("Unknown command 'foo'.\n(ovdebug)\n")) << tmux.Capture();
    std::vector<std::string> lines = tmux.Lines();
    int prompts = 0;
    for (const std::string& l : lines) prompts += l.rfind("(ovdebug)", 0) == 0;
    EXPECT_EQ(prompts, 2) << tmux.Capture();
    // An empty line repeats the last command.
    tmux.SendKeys("\r");
    ASSERT_TRUE(tmux.WaitForScreen("(ovdebug)\nUnknown command 'foo'.\n(ovdebug)")) << tmux.Capture();
    tmux.SendKeys("step\r");
    ASSERT_TRUE(tmux.WaitForScreen("(ovdebug) step\n5:>CALL ADDUP\n(ovdebug)")) << tmux.Capture();
    tmux.SendKeys("c\r");
    ASSERT_TRUE(tmux.WaitForScreen("EXIT=0")) << tmux.Capture();
}

// Ctrl-P with an empty history rings the bell.
TEST_P(Debugger, LocalModeRingsAtTheStartOfTheHistory) {
    Program prog(build(), {}, "/tmp/dbg/services-none", false);
    ASSERT_TRUE(prog.WaitFor("(ovdebug) ")) << prog.Out();
    size_t before = prog.Out().size();
    prog.Type("\x10");
    ASSERT_TRUE(prog.WaitFor("\a")) << prog.Out();
    EXPECT_NE(prog.Out().find('\a', before), std::string::npos);
    prog.Type("c\r");
    EXPECT_EQ(prog.Wait(), 0);
}

// ---- breakpoints and watchpoints

TEST_P(Debugger, BreakAtASourceLineALineNumberAProcedureAndALabel) {
    ASSERT_NO_FATAL_FAILURE(Start({"NOSTOP"}));
    client_->ReadUntil(kPrompt);
    Expect({
        {"break 12", "\rBreakpoint 1 at file t_dbg.b, line position 12\r"},
        {"break 11", "\rNo executable code at line 11.\r"},
        {"break nosuch", "\rSymbol not found.\r"},
        {"break ADDUP", "\rBreakpoint 2 at function ADDUP.\r"},
        {"b t_dbg.b:10", "\rBreakpoint 3 at file t_dbg.b, line number 10.\r"},
        {"break done", "\rBreakpoint 4 at file t_dbg.b, line label DONE:.\r"},
        // The same label again is the same breakpoint.
        {"break DONE", "\rBreakpoint 4 at file t_dbg.b, line label DONE:.\r"},
        {"break :7", "\rBreakpoint 5 at file t_dbg.b, line position 7\r"},
        {"break other.b:7", "\rNo executable code at line 7.\r"},
        {"info", "\r1\tt_dbg.b, line position 12\r2\tfunction ADDUP\r3\tt_dbg.b, line number 10\r"
                 "4\tt_dbg.b, line label DONE:\r5\tt_dbg.b, line position 7\r"},
    });
    // The procedure's entry: the stop shows the line of the CALL.
    EXPECT_EQ(client_->Command("c"), "\r" + listing(5, "CALL ADDUP") + kPrompt);
    EXPECT_EQ(client_->Command("c"), "\rBreak in t_dbg.b:main at line 0:7\r" + listing(7, "A% = A% + 3") + kPrompt);
    // Two breakpoints on one statement: both messages, in list order.
    EXPECT_EQ(client_->Command("c"),
              "\rBreak in t_dbg.b:main at line 10:12\rBreak in t_dbg.b:main at line 10:12\r" + listing(12, "10 STOP") +
                  kPrompt);
    EXPECT_EQ(client_->Command("c"), "\rBreak in t_dbg.b:main at line DONE::13\r" + listing(13, "DONE: END") + kPrompt);
    Finish();
}

TEST_P(Debugger, InfoDisableEnableDeleteAndTheirNumbers) {
    ASSERT_NO_FATAL_FAILURE(Start({"NOSTOP"}));
    client_->ReadUntil(kPrompt);
    Expect({
        {"info", "\rNo breakpoint.\r"},
        {"break 12", "\rBreakpoint 1 at file t_dbg.b, line position 12\r"},
        {"break ADDUP after 2", "\rBreakpoint 2 at function ADDUP.\r"},
        {"watch A%", "\rSet watchpoint 3 on A% changed\r"},
        {"disable 2", "\r"},
        {"i", "\r1\tt_dbg.b, line position 12\r2\tfunction ADDUP after 2, currently 0 (disabled)\r3\tA% changed\r"},
        {"info breakpoints", "\rUnexpected argument.\r"},
        {"disable 0", "\r"},
        {"info", "\r1\tt_dbg.b, line position 12 (disabled)\r2\tfunction ADDUP after 2, currently 0 (disabled)\r"
                 "3\tA% changed (disabled)\r"},
        {"enable", "\r"},
        {"disable 0", "\r"},
        {"enable 0", "\r"},
        {"delete 2", "\r"},
        {"info", "\r1\tt_dbg.b, line position 12\r3\tA% changed\r"},
        {"enable 2", "\r"},
        {"info", "\r1\tt_dbg.b, line position 12\r3\tA% changed\r"},
        {"delete 99", "\rNo breakpoint 99.\r"},
        {"enable 4", "\rNo breakpoint 4.\r"},
        {"disable x", "\rNumeric argument expected.\r"},
        // The place of a deleted breakpoint takes the next number.
        {"break ADDUP", "\rBreakpoint 4 at function ADDUP.\r"},
        {"delete 0", "\r"},
        {"info", "\rNo breakpoint.\r"},
        {"break 7", "\rBreakpoint 1 at file t_dbg.b, line position 7\r"},
        {"delete", "\r"},
    });
    Finish();
}

TEST_P(Debugger, ClearByPlace) {
    ASSERT_NO_FATAL_FAILURE(Start({"NOSTOP"}));
    client_->ReadUntil(kPrompt);
    Expect({
        {"break DONE", "\rBreakpoint 1 at file t_dbg.b, line label DONE:.\r"},
        {"break DONE", "\rBreakpoint 1 at file t_dbg.b, line label DONE:.\r"},
        {"clear done", "\rDeleted Breakpoint 1.\r"},
        {"clear DONE", "\rNo breakpoint at line DONE.\r"},
        {"break 12", "\rBreakpoint 2 at file t_dbg.b, line position 12\r"},
        {"break 10", "\rBreakpoint 3 at file t_dbg.b, line number 10.\r"},
        // Cleared by its source line it leaves the list: the later ones move down.
        {"clear 12", "\rDeleted Breakpoint 2.\r"},
        {"info", "\r2\tt_dbg.b, line number 10\r"},
        {"clear 12", "\rNo breakpoint at position 12.\r"},
        {"clear 10", "\rDeleted Breakpoint 2.\r"},
        {"clear 10", "\rNo breakpoint at 10.\r"},
        {"clear ADDUP", "\rNo breakpoint at function ADDUP.\r"},
        {"clear nosuch", "\rSymbol not found.\r"},
        {"clear", "\rNo breakpoint at position 4.\r"},
        {"break", "\rBreakpoint 3 at file t_dbg.b, line position 4\r"},
        {"clear", "\rDeleted Breakpoint 3.\r"},
    });
    Finish();
}

TEST_P(Debugger, ABreakpointAfterACountStopsOnTheNextPass) {
    ASSERT_NO_FATAL_FAILURE(Start({"LOOP"}));
    client_->ReadUntil(kPrompt);
    Expect({{"break 34 after 2", "\rBreakpoint 1 at file t_dbg.b, line position 34 after 2\r"}});
    // Steps from 4: 39 (the CALL), 33, then 34 on the first pass, which counts without stopping.
    EXPECT_EQ(client_->Command("step 3"), "\r" + listing(34, "    V% = VALS%(K%)") + kPrompt);
    Expect({{"info", "\r1\tt_dbg.b, line position 34 after 2, currently 1\r"}});
    EXPECT_EQ(client_->Command("c"), "\rBreak in t_dbg.b:LOOP at line 0:34\r" + listing(34, "    V% = VALS%(K%)") + kPrompt);
    Expect({{"info", "\r1\tt_dbg.b, line position 34 after 2, currently 3\r"}});
    // The count changes on the same place; the next passes stop at once.
    Expect({{"break 34", "\rBreakpoint 1 at file t_dbg.b, line position 34\r"}});
    EXPECT_EQ(client_->Command("c"), "\rBreak in t_dbg.b:LOOP at line 0:34\r" + listing(34, "    V% = VALS%(K%)") + kPrompt);
    Expect({{"delete", "\r"}});
    Finish();
}

TEST_P(Debugger, AfterClauses) {
    ASSERT_NO_FATAL_FAILURE(Start({"LOOP"}));
    client_->ReadUntil(kPrompt);
    Expect({
        {"break 34 after -1", "\rInvalid count 'after -1'.\r"},
        {"break 34 after", "\rSyntax error.\r"},
        {"break 34 afterx 2", "\rUnknown option 'afterx 2'.\r"},
        {"break 34 after 2 x", "\rSyntax error.\r"},
        {"break 34 after 99999999999", "\rInvalid count 'after 99999999999'.\r"},
        {"watch V% after -1", "\rInvalid count 'after -1'.\r"},
        {"watch V% after", "\rSyntax error.\r"},
        {"watch V% afterx 2", "\rUnknown option 'afterx 2'.\r"},
        {"watch V% after 2 x", "\rSyntax error.\r"},
        {"info", "\rNo breakpoint.\r"},
        {"watch V% after 2", "\rSet watchpoint 1 on V% changed after 2\r"},
    });
    // From 12: changes at 34 of passes 2, 3 and 4: the third stops.
    EXPECT_EQ(client_->Command("c"), "\rBreak on V% changed to 11\r" + listing(35, "    N% = -K%") + kPrompt);
    Expect({{"delete", "\r"}});
    Finish();
}

TEST_P(Debugger, AWatchForLessThanStopsWhenItComesToHold) {
    ASSERT_NO_FATAL_FAILURE(Start({"LOOP"}));
    client_->ReadUntil(kPrompt);
    Expect({{"watch V% < 10", "\rSet watchpoint 1 on V%<10\r"}});
    // 12, 8, 7, 11, 5: it stops at 8, at 7 and at 5.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(client_->Command("c"), "\rBreak on V%<10\r" + listing(35, "    N% = -K%") + kPrompt) << i;
    Finish();
    EXPECT_TRUE(Has(prog_->Out(), "loop done V=5")) << prog_->Out();
}

TEST_P(Debugger, AWatchOnA16BitVariableShowsItsSign) {
    ASSERT_NO_FATAL_FAILURE(Start({"LOOP"}));
    client_->ReadUntil(kPrompt);
    Expect({{"watch N%", "\rSet watchpoint 1 on N% changed\r"},
            {"watch N% = -5", "\rSet watchpoint 2 on N%=-5\r"},
            {"watch N% = 40000", "\rInvalid numeric constant.\r"}});
    EXPECT_EQ(client_->Command("c"), "\rBreak on N% changed to -1\r" + listing(36, "    S$ = S$ + \"a\"") + kPrompt);
    Expect({{"disable 1", "\r"}});
    EXPECT_EQ(client_->Command("c"), "\rBreak on N%=-5\r" + listing(36, "    S$ = S$ + \"a\"") + kPrompt);
    Finish();
}

TEST_P(Debugger, StringWatchesCompareTheExtractedPart) {
    ASSERT_NO_FATAL_FAILURE(Start({"LOOP"}));
    client_->ReadUntil(kPrompt);
    Expect({
        {"watch S$ = \"aa\"", "\rSet watchpoint 1 on S$=\"aa\"\r"},
        // Characters 2 to 5 of subfield 1 of field 3 of element 2.
        {"watch A$(2){3,1}[2:5] = \"abcd\"", "\rSet watchpoint 2 on A$(2){3,1}[2:5]=\"abcd\"\r"},
        {"watch S$[2:3]=\"a\"\"\"", "\rSet watchpoint 3 on S$[2:3]=\"a\"\"\r"},
    });
    EXPECT_EQ(client_->Command("c"), "\rBreak on S$=\"aa\"\r" + listing(37, "  NEXT K%") + kPrompt);
    EXPECT_EQ(client_->Command("c"), "\rBreak on A$(2){3,1}[2:5]=\"abcd\"\r" + listing(37, "  NEXT K%") + kPrompt);
    Finish();
}

TEST_P(Debugger, ReferencesThatDoNotParse) {
    ASSERT_NO_FATAL_FAILURE(Start({"LOOP"}));
    client_->ReadUntil(kPrompt);
    Expect({
        {"watch 1x", "\rInvalid variable name\r"},
        {"watch _a", "\rInvalid variable name\r"},
        {"watch nosuch", "\rVariable 'nosuch' not found.\r"},
        {"watch A$(", "\rRow number must be numeric.\r"},
        {"watch B%(1,", "\rColumn number must be numeric.\r"},
        {"watch A$(a)", "\rRow number must be numeric.\r"},
        {"watch V%{1}", "\rInvalid character '{'\r"},
        {"watch V% 5", "\rInvalid character '5'\r"},
        {"watch X 5", "\rInvalid character '5'\r"},
        {"watch X(", "\rRow number must be numeric.\r"},
        {"watch X(1,", "\rColumn number must be numeric.\r"},
        {"watch X(a)", "\rRow number must be numeric.\r"},
        {"watch X{1}", "\rInvalid character '{'\r"},
        {"watch X(1)", "\rX is a scalar.\r"},
        {"watch 1x = 5", "\rInvalid variable name\r"},
        {"watch A$(2) = \"x\"", "\rInvalid character ' '\r"},
        {"watch A$(2]", "\rInvalid character ']'\r"},
        {"watch B%(1,2", "\rInvalid character ''\r"},
        {"watch A${1,2", "\rInvalid character ''\r"},
        {"watch A$(1)[1", "\rInvalid character ''\r"},
        {"watch A$[0:3]", "\rStart and end positions must be > 0\r"},
        {"watch A$(99999999999)", "\rInvalid numeric constant.\r"},
        {"watch S$ = \"ab", "\rEnding quote missing.\r"},
        {"watch S$ = ab", "\rInitial quote missing.\r"},
        {"watch S$ = \"ab\"x", "\rUnexpected character 'x' after ending quote.\r"},
        {"watch V% = 99999999999", "\rInvalid numeric constant.\r"},
        {"watch V% = x", "\rInvalid numeric constant.\r"},
        {"watch A$", "\rA$ is a one dimension array.\r"},
        {"watch B%(1)", "\rB% is a two dimensions array.\r"},
        {"watch V%(1)", "\rV% is a scalar.\r"},
        {"watch R", "\rR is not a simple variable.\r"},
        // Elements past the last one, also with indices of two digits: nothing set.
        {"watch A$(9)", "\rSubscript out of range.\r"},
        {"watch A$(10)", "\rSubscript out of range.\r"},
        {"watch A$(12)=\"x\"", "\rSubscript out of range.\r"},
        {"watch B%(10,1)", "\rSubscript out of range.\r"},
        {"watch B%(1,3)>2", "\rSubscript out of range.\r"},
        // A decimal beyond the type's range, as an integer out of its range.
        {"watch X = 1e99999", "\rInvalid numeric constant.\r"},
        {"watch X < -1E99999", "\rInvalid numeric constant.\r"},
        {"info", "\rNo breakpoint.\r"},
        // A reference ends at the comparison.
        {"watch X = 5", "\rSet watchpoint 1 on X=5\r"},
        {"watch A$(2)=\"x\"", "\rSet watchpoint 2 on A$(2)=\"x\"\r"},
        {"watch CALL.RETURN.VALUE", "\rSet watchpoint 3 on CALL.RETURN.VALUE changed\r"},
        {"w b%(1,2)>= 3", "\rSet watchpoint 4 on B%(1,2)>=3\r"},
        {"watch B%(1,2)=5", "\rSet watchpoint 5 on B%(1,2)=5\r"},
        // A decimal shows as the shortest text that reads back as its value, in either build.
        {"watch X < 0.1", "\rSet watchpoint 6 on X<0.1\r"},
        {"delete", "\r"},
    });
    Finish();
}

TEST_P(Debugger, FinishRunsToTheEndOfTheProcedureOnce) {
    ASSERT_NO_FATAL_FAILURE(Start({"LOOP"}));
    client_->ReadUntil(kPrompt);
    Expect({{"finish", "\r\"finish\" not meaningful in the outermost frame.\r"},
            {"finish now", "\rUnexpected argument.\r"},
            {"break LOOP", "\rBreakpoint 1 at function LOOP.\r"}});
    EXPECT_EQ(client_->Command("c"), "\r" + listing(39, "LOOPMAIN: CALL LOOP") + kPrompt);
    EXPECT_EQ(client_->Command("finish"), "\r" + listing(37, "  NEXT K%") + kPrompt);
    // The exit breakpoint is gone once it has fired.
    Expect({{"info", "\r1\tfunction LOOP\r"}});
    Finish();
}
