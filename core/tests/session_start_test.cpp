// The session slot taken at start-up and handed back at exit, seen from real programs: this test
// binary doubles as an ordinary program of the system when OV_ROLE is set, started through links
// whose names become its program name, each in a Linux session of its own (setsid), with a
// pseudo-terminal as controlling terminal or without one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/session.h"
#include "core/init.h"
#include "tests/support/sandbox.h"
#include "tests/support/values.h"
#include "wman/term.h"

using namespace ovrin;
using ovtest::ChildResult;
using ovtest::Values;

namespace {

// The program side: start up, report what the session table says, optionally run the program
// named by OV_NEXT in the same session, report again, and end (t_Exit runs at exit).
__attribute__((constructor)) void roleMain() {
    if (!std::getenv("OV_ROLE")) return;
    const char* me = program_invocation_short_name;
    std::string next = std::getenv("OV_NEXT") ? std::getenv("OV_NEXT") : "";
    ::unsetenv("OV_NEXT");
    char* argv[] = {program_invocation_name, nullptr};
    t_Init(1, argv, TERM_PLAIN, false);
    const char* pid = std::getenv("b_pid");
    int slot = t_GetPid();
    std::printf("%s.b_pid=%s\n%s.slot=%d\n", me, pid ? pid : "(unset)", me, slot);
    if (const CUserStatus* st = t_GetUserStatus(slot))
        std::printf("%s.user=%s\n%s.program=%s\n%s.tty=%s\n", me, st->sUser, me, st->sProgram, me, st->sTty);
    if (!next.empty()) {
        std::fflush(stdout);
        pid_t p = ::fork();
        if (p == 0) {
            ::execl(next.c_str(), next.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::waitpid(p, nullptr, 0);
        if (const CUserStatus* st = t_GetUserStatus(slot))
            std::printf("%s.after=%s\n%s.afterpid=%d\n%s.me=%d\n", me, st->sProgram, me, st->iPid, me, int(::getpid()));
    }
    std::printf("%s.ran=1\n", me);
    std::fflush(stdout);
    std::exit(0);
}

// Starts /tmp/bin/<name> as the leader of a new session; with a terminal, a pseudo-terminal
// becomes its controlling terminal and standard input.
ChildResult Start(const std::string& name, bool terminal, std::map<std::string, std::string> env = {}) {
    env["OV_ROLE"] = "1";
    return ovtest::RunChild(
        [&] {
            if (::setsid() < 0) return 90;
            int in = -1;
            if (terminal) {
                int master = ::posix_openpt(O_RDWR | O_NOCTTY);
                if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return 91;
                const char* slave = ::ptsname(master);
                if (!slave) return 92;
                std::printf("tty=%s\n", slave);
                // Opened by a session leader without a terminal: it becomes the controlling one.
                // The master stays open for the program's whole life.
                in = ::open(slave, O_RDWR);
            } else {
                in = ::open("/dev/null", O_RDONLY);
            }
            if (in < 0 || ::dup2(in, 0) < 0) return 93;
            std::fflush(stdout);
            std::string path = "/tmp/bin/" + name;
            ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
            return 94;
        },
        env);
}

class StartUpSlot : public ::testing::Test {
protected:
    void SetUp() override {
        ::shm_unlink("/ovrin-nucleus");
        char self[PATH_MAX];
        ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(n, 0);
        self[n] = 0;
        ovtest::MakeDirs("/tmp/bin");
        for (const char* name : {"alpha", "beta", "printdrain"}) {
            std::string link = std::string("/tmp/bin/") + name;
            ::unlink(link.c_str());
            ASSERT_EQ(::symlink(self, link.c_str()), 0);
        }
    }
    void TearDown() override {
        ::shm_unlink("/ovrin-nucleus");
        ::unsetenv("b_maxpid");
        ovtest::RemoveTree("/tmp/bin");
    }
    void Create(const char* maxpid = nullptr) {
        if (maxpid) ::setenv("b_maxpid", maxpid, 1);
        else ::unsetenv("b_maxpid");
        ASSERT_TRUE(t_PidInit());
    }
};

TEST_F(StartUpSlot, TerminalTakesLowestSlotOtherwiseHighest) {
    Create();
    ChildResult a = Start("alpha", true);
    ASSERT_EQ(a.code(), 0) << a.out;
    auto v = Values(a.out);
    EXPECT_EQ(v["alpha.b_pid"], "1");
    EXPECT_EQ(v["alpha.slot"], "1");
    EXPECT_EQ(v["alpha.program"], "alpha");
    EXPECT_EQ(v["alpha.user"], "root");
    EXPECT_EQ(v["alpha.tty"], v["tty"].substr(0, 14)) << "the terminal of standard input";

    ChildResult b = Start("beta", false);
    ASSERT_EQ(b.code(), 0) << b.out;
    v = Values(b.out);
    EXPECT_EQ(v["beta.b_pid"], "64");
    EXPECT_EQ(v["beta.program"], "") << "a program without a terminal records no name";
    EXPECT_EQ(v["beta.tty"], "");
    EXPECT_EQ(v["beta.ran"], "1");
}

TEST_F(StartUpSlot, ProgramsOfOneSessionShareTheSlotAndTheCallerComesBack) {
    Create();
    ChildResult first = Start("alpha", true);
    ASSERT_EQ(Values(first.out)["alpha.b_pid"], "1");
    ChildResult r = Start("alpha", true, {{"OV_NEXT", "/tmp/bin/beta"}});
    ASSERT_EQ(r.code(), 0) << r.out;
    auto v = Values(r.out);
    EXPECT_EQ(v["alpha.b_pid"], "2");
    EXPECT_EQ(v["beta.b_pid"], "2") << "the second program of the session";
    EXPECT_EQ(v["beta.program"], "beta");
    EXPECT_EQ(v["beta.tty"], v["tty"].substr(0, 14));
    EXPECT_EQ(v["alpha.after"], "alpha") << "the called program ended: its caller shows again";
    EXPECT_EQ(v["alpha.afterpid"], v["alpha.me"]);
    const CUserStatus* st = t_GetUserStatus(2);
    ASSERT_NE(st, nullptr);
    EXPECT_STREQ(st->sProgram, "alpha") << "the first program found no caller to restore";
    EXPECT_EQ(st->iPid, int(::getpid()));
}

TEST_F(StartUpSlot, FullOrMissingTableGivesSlotZeroAndTheProgramRuns) {
    Create("17");
    // Sessions that go on running fill the table (those of ended sessions would be given up).
    std::vector<pid_t> fillers;
    for (int i = 0; i < 17; ++i) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        std::fflush(nullptr);
        pid_t p = ::fork();
        ASSERT_GE(p, 0);
        if (p == 0) {
            ::close(ready[0]);
            char ok = ::setsid() > 0 && t_SetHighPid("ovuser1", "filler") > 0 ? '1' : '0';
            if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char ok = 0;
        ASSERT_EQ(::read(ready[0], &ok, 1), 1);
        ::close(ready[0]);
        fillers.push_back(p);
        ASSERT_EQ(ok, '1');
    }
    for (bool terminal : {true, false}) {
        ChildResult r = Start("alpha", terminal);
        ASSERT_EQ(r.code(), 0) << r.out;
        auto v = Values(r.out);
        EXPECT_EQ(v["alpha.b_pid"], "0");
        EXPECT_EQ(v["alpha.slot"], "0");
        EXPECT_EQ(v["alpha.ran"], "1");
    }
    for (pid_t p : fillers) {
        ::kill(p, SIGKILL);
        ::waitpid(p, nullptr, 0);
    }
    ::shm_unlink("/ovrin-nucleus");
    for (bool terminal : {true, false}) {
        ChildResult r = Start("alpha", terminal, {{"b_pid", "12"}});
        ASSERT_EQ(r.code(), 0) << r.out;
        auto v = Values(r.out);
        EXPECT_EQ(v["alpha.b_pid"], "0") << "an inherited number is overwritten";
        EXPECT_EQ(v["alpha.ran"], "1");
    }
    EXPECT_FALSE(ovtest::Exists("/dev/shm/ovrin-nucleus"));
}

TEST_F(StartUpSlot, PrintdrainRecordsTheServiceUser) {
    Create();
    ChildResult r = Start("printdrain", false);
    ASSERT_EQ(r.code(), 0) << r.out;
    auto v = Values(r.out);
    EXPECT_EQ(v["printdrain.b_pid"], "64");
    EXPECT_EQ(v["printdrain.user"], "sys/serv");
    EXPECT_EQ(v["printdrain.program"], "printdra");
}

}  // namespace
