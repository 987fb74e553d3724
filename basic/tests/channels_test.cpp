// The channel statements of BASIC programs, in both builds: the channel range, OPEN with its
// name, device and open-wait rules, keys and DELETE, the channel queries, the file-level
// statements, waits against forked lock holders, LINE, PAGE and CLASS on a pseudo-terminal, a
// printer and a file, and WAIT on a file that another process appends to.
#include <dirent.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "basic/tests/kit/cursor.h"
#include "basic/tests/kit/disk.h"
#include "basic/tests/kit/runner.h"
#include "tests/support/pty.h"
#include "tests/support/sandbox.h"

namespace {

using kit::kDisk;
constexpr auto has = kit::Has;
constexpr auto failure = kit::Failure;

// The number after the n-th "waited=" of the output; -1 when there is none.
double waited(const std::string& out, int n = 1) {
    size_t at = 0;
    for (int i = 0; i < n; ++i) {
        at = out.find("waited=", at);
        if (at == std::string::npos) return -1;
        at += 7;
    }
    return std::atof(out.c_str() + at);
}

// Waits until the program at path, started with first argument arg, is asleep: the statement under
// test has looked at its file and found nothing yet. False after the deadline.
bool waitUntilAsleep(const std::string& path, const std::string& arg, int timeoutMs = 30000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::string cmdline = path + '\0' + arg + '\0';
    do {
        if (DIR* d = ::opendir("/proc")) {
            while (struct dirent* e = ::readdir(d)) {
                if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
                const std::string proc = std::string("/proc/") + e->d_name;
                if (ovtest::ReadFile(proc + "/cmdline") != cmdline) continue;
                // The number of the system call it waits in: clock_nanosleep or nanosleep.
                const long call = std::atol(ovtest::ReadFile(proc + "/syscall").c_str());
                if (call == SYS_clock_nanosleep || call == SYS_nanosleep) {
                    ::closedir(d);
                    return true;
                }
            }
            ::closedir(d);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

class Channels : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { ASSERT_TRUE(kit::FreshDisk()); }
    std::string build() const { return GetParam(); }

    kit::Result run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
        kit::Options o;
        o.args = std::move(args);
        o.env = kit::DiskEnv();
        o.env["b_maxfiles"] = "100";
        for (auto& [k, v] : env) o.env[k] = v;
        o.timeoutSeconds = 60;
        return kit::RunProgram("channels", build(), o);
    }
};

INSTANTIATE_TEST_SUITE_P(Builds, Channels, ::testing::ValuesIn(kit::kBuilds));

}  // namespace

TEST_P(Channels, RangeOfChannels) {
    auto r = run({"RANGE"});
    EXPECT_TRUE(has(r.out, "channels=103")) << failure(r);
    // Outside 0 to 100 every checking statement fails with 38, and no channel keeps the code.
    for (const char* ch : {"101", "-1", "100000"}) {
        for (const char* what : {"open", "eof", "wait", "line", "page", "delete#", "delete$"}) {
            std::string line = std::string(what) + " " + ch + " ERR=38 last=";
            EXPECT_TRUE(has(r.out, line + (std::string(ch) == "101" ? "0" : "-1"))) << line << "\n" << failure(r);
        }
    }
    // Inside the table but beyond BASIC's range: GETFILE gives nothing, UNLOCK does nothing.
    EXPECT_TRUE(has(r.out, "getfile 101 ERR=0 last=0")) << failure(r);
    EXPECT_TRUE(has(r.out, "unlock 101 ERR=0 last=0")) << failure(r);
    EXPECT_TRUE(has(r.out, "getfile 100000 ERR=38 last=-1")) << failure(r);
    EXPECT_TRUE(has(r.out, "getfile -1 ERR=38 last=-1")) << failure(r);
    EXPECT_TRUE(has(r.out, "open 0 ERR=28 last=1019")) << failure(r);
    EXPECT_TRUE(has(r.out, "open 100 ERR=0 last=0")) << failure(r);
    EXPECT_TRUE(has(r.out, "open again 100 ERR=28 last=1019")) << failure(r);
    EXPECT_TRUE(has(r.out, "device ERR=46 last=19")) << failure(r);
    EXPECT_TRUE(has(r.out, "next=101\r")) << failure(r);
    EXPECT_TRUE(has(r.out, "open next ERR=38 last=0")) << failure(r);
    EXPECT_TRUE(has(r.out, "console open=1")) << failure(r);
    EXPECT_TRUE(has(r.out, "closed 100=1 next=100")) << failure(r);
    EXPECT_TRUE(has(r.out, "closed all=99")) << failure(r);
    // GETFILE(100000) untrapped: the report of error 38 and the orderly end.
    EXPECT_EQ(r.code(), 253) << failure(r);
    EXPECT_TRUE(has(r.out, "Error 38 Ovrin error 1053: ")) << failure(r);
    EXPECT_FALSE(has(r.out, "not reached")) << failure(r);
}

TEST_P(Channels, NamesAreTrimmed) {
    auto r = run({"NAMES"});
    EXPECT_TRUE(has(r.out, "name=" + kDisk + "a.txt\r")) << failure(r);
    EXPECT_TRUE(ovtest::Exists(kDisk + "a.txt"));
    EXPECT_TRUE(has(r.out, "Ovrin error 1009: File name missing ")) << failure(r);
    EXPECT_EQ(r.code(), 253) << failure(r);
    EXPECT_FALSE(has(r.out, "not reached"));
}

TEST_P(Channels, KeysAndDelete) {
    auto r = run({"KEYS"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    const char* lines[] = {
        "strict ERR=1029 last=1029",
        // Three bytes of key, then zero bytes up to and with the key length.
        "key 88 89 90 0 0 0 0 0 0 \r",
        "delete long ERR=0 last=0",
        "deleted=1 other=1",
        "delete string ERR=0 last=0",
        "deleted=1",
        "delete number on keyed ERR=69 last=1064",
        "delete missing ERR=0 last=0",
        "delete read-only ERR=35 last=1014",
        "unlock read-only ERR=0 last=0",
        "unlock closed ERR=0 last=0",
        "delete -1 ERR=34 last=1029",
        "delete 2 ERR=0 last=0",
        "delete key on direct ERR=69 last=1064",
        "unlock ERR=0 last=0",
    };
    for (const char* l : lines) EXPECT_TRUE(has(r.out, l)) << l << "\n" << failure(r);
}

TEST_P(Channels, RecordWaitAgainstAnotherProcess) {
    auto r = run({"LOCKRECORD"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    EXPECT_TRUE(has(r.out, "holder=1")) << failure(r);
    EXPECT_TRUE(has(r.out, "delete locked ERR=48 last=1024")) << failure(r);
    // Whole seconds of the clock: at least two, and well before a second time-out.
    EXPECT_GE(waited(r.out), 2.0) << failure(r);
    EXPECT_LE(waited(r.out), 6.0) << failure(r);
    EXPECT_TRUE(has(r.out, "delete after ERR=0 last=")) << failure(r);
    EXPECT_TRUE(has(r.out, " gone=1")) << failure(r);
    EXPECT_GE(waited(r.out, 2), 1.0) << failure(r);
}

TEST_P(Channels, OpenWaitAgainstAnExclusiveHolder) {
    auto r = run({"LOCKFILE"});
    EXPECT_TRUE(has(r.out, "holder=1")) << failure(r);
    EXPECT_TRUE(has(r.out, "open locked ERR=49 last=1023")) << failure(r);
    EXPECT_GE(waited(r.out), 1.0) << failure(r);
    EXPECT_LE(waited(r.out), 5.0) << failure(r);
    EXPECT_TRUE(has(r.out, "Error 49 File mine (" + kDisk + "mine) is locked")) << failure(r);
    EXPECT_EQ(r.code(), 253) << failure(r);
}

TEST_P(Channels, QueriesOfOpenAndClosedChannels) {
    auto r = run({"MODES"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    EXPECT_TRUE(has(r.out, "mode keyed=146 stream7=00E append=81B closed=000")) << failure(r);
    EXPECT_TRUE(has(r.out, "closed name=[] pos=0 mode=0")) << failure(r);
    EXPECT_TRUE(has(r.out, "out of range name=[] pos=0 mode=0")) << failure(r);
    EXPECT_TRUE(has(r.out, "eof before=0 after=-1 stdio=1")) << failure(r);
    EXPECT_TRUE(has(r.out, "eof closed ERR=27 last=9")) << failure(r);
    EXPECT_TRUE(has(r.out, "pos read-only=0")) << failure(r);
}

TEST_P(Channels, FileLevelStatements) {
    auto r = run({"FILEOPS", "ERASE"});
    EXPECT_TRUE(has(r.out, "copy onto ERR=119")) << failure(r);
    EXPECT_TRUE(has(r.out, "rename onto ERR=119")) << failure(r);
    EXPECT_TRUE(has(r.out, "after truncate=0")) << failure(r);
    EXPECT_TRUE(has(r.out, "erase missing ERR=30")) << failure(r);
    EXPECT_TRUE(has(r.out, "create again ERR=119")) << failure(r);
    EXPECT_TRUE(has(r.out, "ops done")) << failure(r);
    EXPECT_TRUE(ovtest::Exists(kDisk + "fold"));
    EXPECT_TRUE(has(r.out, "Error 30 File ops3 (" + kDisk + "ops3) not found")) << failure(r);
    EXPECT_EQ(r.code(), 253);
    r = run({"FILEOPS", "RENAME"});
    EXPECT_TRUE(has(r.out, "Error 119 File ops (" + kDisk + "ops) already exists")) << failure(r);
    EXPECT_EQ(r.code(), 253);
}

TEST_P(Channels, LineAndPageOffATerminal) {
    auto r = run({"TERMINAL"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    EXPECT_TRUE(has(r.out, "line=0 page=0 class=0")) << failure(r);
}

TEST_P(Channels, LineAndPageOnATerminal) {
    ovtest::PtyOptions o;
    o.env = {{"b_account", "ovuser1"}, {"LANG", "C.UTF-8"}, {"-LC_ALL", ""}, {"TERM", "xterm"},
             {"-B_NOOVWM", ""},        {"-b_panelhub", ""}, {"b_lang", "2"}};
    ovtest::PtyChild child;
    ASSERT_TRUE(child.Exec({kit::ProgramPath("channels", build()), "TERMINAL"}, o));
    ASSERT_TRUE(kit::AnswerCursorQuestion(child)) << child.Output();
    EXPECT_TRUE(child.WaitFor("end"));
    int status = child.Finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << child.Output();
    EXPECT_TRUE(has(child.Output(), "line=79 page=24 class=212")) << child.Output();
}

TEST_P(Channels, Printers) {
    auto r = run({"PRINTER"}, {{"b_prt1", ""}, {"PATH", "/nonexistent:/usr/bin:/bin"}});
    EXPECT_TRUE(has(r.out, "printer stream ERR=0 last=0")) << failure(r);
    EXPECT_TRUE(has(r.out, "line=79 page=57")) << failure(r);
    EXPECT_TRUE(has(r.out, "printer direct ERR=69 last=1064")) << failure(r);
    EXPECT_TRUE(has(r.out, "disk line=0 class=0 other=0")) << failure(r);
}

// The path after the n-th "print file is " of the output, up to its carriage return.
std::string printFile(const std::string& out, int n) {
    const std::string mark = "print file is ";
    size_t at = 0;
    for (int i = 0; i < n; ++i) {
        at = out.find(mark, at);
        if (at == std::string::npos) return "";
        at += mark.size();
    }
    return out.substr(at, out.find('\r', at) - at);
}

// CLOSE of a printer channel whose print command cannot be started, or runs and fails, reports
// error 39, trappable, with a message that names the command, the reason (the command's own
// words among it) and the print file kept; untrapped it ends the program. A command that ends
// with 0 has printed.
TEST_P(Channels, PrintCommandThatCannotStartOrFailsIsReportedByClose) {
    ovtest::RemoveTree("/tmp/ovlpbad");
    for (const char* dir : {"none", "plain", "fails", "says", "prints"}) ovtest::MakeDirs(std::string("/tmp/ovlpbad/") + dir);
    ovtest::WriteFile("/tmp/ovlpbad/plain/ovlp", "#!/bin/sh\n", 0644);
    ASSERT_EQ(::symlink("/bin/false", "/tmp/ovlpbad/fails/ovlp"), 0);
    ovtest::WriteFile("/tmp/ovlpbad/says/ovlp", "#!/bin/sh\necho 'lp: printer lp0 is offline' >&2\nexit 3\n", 0755);
    ASSERT_EQ(::symlink("/bin/true", "/tmp/ovlpbad/prints/ovlp"), 0);
    struct Case {
        const char* dir;
        const char* reason;  // empty: the report is printed
    };
    const Case cases[] = {
        {"none", "could not be started (No such file or directory)"},
        {"plain", "could not be started (Permission denied)"},
        {"fails", "ended with status 1"},
        {"says", "ended with status 3 (lp: printer lp0 is offline)"},
        {"prints", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        auto r = run({"PRINTCLOSE"}, {{"b_prt1", "lp0"}, {"PATH", std::string("/tmp/ovlpbad/") + c.dir + ":/usr/bin:/bin"}});
        const std::string first = printFile(r.out, 1), second = printFile(r.out, 2);
        ASSERT_FALSE(first.empty() || second.empty()) << failure(r);
        EXPECT_TRUE(has(r.out, "open after close=0")) << failure(r);
        if (!*c.reason) {
            EXPECT_TRUE(has(r.out, "print close ERR=0")) << failure(r);
            EXPECT_TRUE(has(r.out, "after the close")) << failure(r);
            EXPECT_EQ(r.code(), 0) << failure(r);
            ::unlink(first.c_str());
            ::unlink(second.c_str());
            continue;
        }
        const std::string what = std::string("Print command ovlp ") + c.reason + ", print file ";
        EXPECT_TRUE(has(r.out, "print close ERR=39")) << failure(r);
        EXPECT_TRUE(has(r.out, "message Error 39 Ovrin error 1001: " + what + first + " kept ")) << failure(r);
        EXPECT_EQ(ovtest::ReadFile(first), "first report\r\f");
        EXPECT_TRUE(has(r.out, "Error 39 Ovrin error 1001: " + what + second + " kept  in channels.b:main, line 20:20")) << failure(r);
        EXPECT_FALSE(has(r.out, "after the close")) << failure(r);
        EXPECT_EQ(r.code(), 253) << failure(r);
        EXPECT_EQ(ovtest::ReadFile(second), "second report\r\f");
        ::unlink(first.c_str());
        ::unlink(second.c_str());
    }
    ovtest::RemoveTree("/tmp/ovlpbad");
}

// SIGTERM to a program that waits at CLOSE for a print command that never ends (whether the
// command ends on SIGTERM or ignores it) ends the wait and the program, not with 0; the command
// is ended with it, and the print file is kept and named on standard error.
TEST_P(Channels, PrintCommandThatNeverEndsGoesWithTheProgramOnSigterm) {
    ovtest::RemoveTree("/tmp/ovlphang");
    ovtest::MakeDirs("/tmp/ovlphang/bin");
    struct Case {
        const char* what;
        const char* setup;  // before the command tells the program's output that it runs
    };
    const Case cases[] = {{"ends on SIGTERM", ""}, {"ignores SIGTERM", "trap '' TERM\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ovtest::WriteFile("/tmp/ovlphang/bin/ovlp", std::string("#!/bin/sh\n") + c.setup + "echo \"ovlp waits $$.\"\nexec sleep 1000\n",
                          0755);
        kit::Options o;
        o.args = {"PRINTCLOSE"};
        o.env = kit::DiskEnv();
        o.env["b_maxfiles"] = "100";
        o.env["b_prt1"] = "lp0";
        o.env["PATH"] = "/tmp/ovlphang/bin:/usr/bin:/bin";
        o.signal = SIGTERM;
        o.signalAfter = "ovlp waits ";
        o.timeoutSeconds = 120;
        auto r = kit::RunProgram("channels", build(), o);
        const size_t at = r.out.find("ovlp waits ");
        const pid_t command = at == std::string::npos ? 0 : std::atoi(r.out.c_str() + at + 11);
        const std::string file = printFile(r.out, 1);
        EXPECT_FALSE(r.timedOut) << failure(r);
        EXPECT_EQ(r.killedBy(), 0) << failure(r);
        EXPECT_GT(r.code(), 0) << failure(r);
        ASSERT_FALSE(file.empty()) << failure(r);
        EXPECT_EQ(ovtest::ReadFile(file), "first report\r\f");
        EXPECT_TRUE(has(r.err, "Ovrin error 1001: Print command ovlp was stopped (the program was asked to end), print file " +
                                   file + " kept \n"))
            << failure(r);
        // The command went with the program (the program waited for its end).
        ASSERT_GT(command, 1) << failure(r);
        EXPECT_EQ(::kill(command, 0), -1);
        EXPECT_EQ(errno, ESRCH);
        if (::kill(command, 0) == 0) ::kill(command, SIGKILL);
        ::unlink(file.c_str());
        const std::string second = printFile(r.out, 2);
        if (!second.empty()) ::unlink(second.c_str());
    }
    ovtest::RemoveTree("/tmp/ovlphang");
}

// A printer channel that the program leaves open is printed at its end; a print that cannot
// start is told on standard error, after the terminal is given back, with the file kept.
TEST_P(Channels, PrintAtTheEndThatCannotStartIsToldOnStandardError) {
    auto r = run({"PRINTEND"}, {{"b_prt1", "lp0"}, {"PATH", "/nonexistent:/usr/bin:/bin"}});
    const std::string file = printFile(r.out, 1);
    ASSERT_FALSE(file.empty()) << failure(r);
    EXPECT_EQ(r.code(), 0) << failure(r);
    EXPECT_EQ(r.err, "Ovrin error 1001: Print command ovlp could not be started (No such file or directory), print file " +
                         file + " kept \n");
    EXPECT_EQ(ovtest::ReadFile(file), "left open\r\f");
    ::unlink(file.c_str());
}

TEST_P(Channels, WaitReturnsWhenAnotherProcessWrites) {
    ovtest::WriteFile(kDisk + "grow.txt", "");
    kit::Result r;
    std::thread runner([&] { r = run({"WAIT"}); });
    // Written only once the program waits, so that WAIT has something to wait for.
    EXPECT_TRUE(waitUntilAsleep(kit::ProgramPath("channels", build()), "WAIT"));
    FILE* fp = std::fopen((kDisk + "grow.txt").c_str(), "a");
    ASSERT_NE(fp, nullptr);
    std::fputs("Q", fp);
    std::fclose(fp);
    runner.join();
    EXPECT_EQ(r.code(), 0) << failure(r);
    EXPECT_TRUE(has(r.out, "waiting\r\ngot Q")) << failure(r);
}

TEST_P(Channels, IoListKeepsItsOwnDescriptor) {
    auto r = run({"IOLIST"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    EXPECT_TRUE(has(r.out, "list dxs 1 1 1\r\nlist i 1\r\n")) << failure(r);
}
