// Programs that run others, in both builds: CHAIN, LINK, QUIT and RUN with their redirections,
// the COMMON and channel hand-over across the exec, a command that cannot be run, SYSTEM and
// CSI, SLEEP, SWAP and the system CALL subroutines. The commands are the kit's own programs and
// t_echo, found on the PATH the tests give them.
#include <crypt.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/session.h"
#include "basic/tests/kit/disk.h"
#include "basic/tests/kit/runner.h"
#include "tests/support/sandbox.h"
#include "tests/support/tmux.h"

namespace {

using kit::Has;
using kit::LineFeeds;

// The objects of root's programs, which run without a session slot here; ObjectOf names those of
// another user's.
const char* const kCommon = "/dev/shm/ovrin-000-u0-common";
const char* const kFiles = "/dev/shm/ovrin-000-u0-files";

std::string ObjectOf(unsigned uid, const char* kind) {
    return "/dev/shm/ovrin-000-u" + std::to_string(uid) + "-" + kind;
}

std::string number(const std::string& out, const std::string& after) {
    size_t at = out.find(after);
    if (at == std::string::npos) return "";
    at += after.size();
    size_t end = at;
    while (end < out.size() && (std::isdigit(static_cast<unsigned char>(out[end])) || out[end] == '-')) ++end;
    return out.substr(at, end - at);
}

class Chain : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_TRUE(kit::FreshDisk());
        ::unlink(kCommon);
        ::unlink(kFiles);
    }
    std::string build() const { return GetParam(); }
    std::string self() const { return "chain_" + build(); }
    kit::Options options(std::vector<std::string> args, const std::string& cmd = "") const {
        kit::Options o;
        o.args = std::move(args);
        o.env = kit::DiskEnv();
        std::string bin = ovtest::ProgramDir();
        o.env["PATH"] = bin + "kit/tools:" + bin + "kit:" + std::getenv("PATH");
        o.env["KIT_CMD"] = cmd;
        o.env["-b_ovlink"] = "";
        o.env["-b_leader"] = "";
        return o;
    }
    kit::Result run(std::vector<std::string> args, const std::string& cmd = "") const {
        return kit::RunProgram("chain", build(), options(std::move(args), cmd));
    }
};

INSTANTIATE_TEST_SUITE_P(Builds, Chain, ::testing::ValuesIn(kit::kBuilds));

}  // namespace

TEST_P(Chain, EmptyCommandEndsTheProgram) {
    for (const char* cmd : {"", "   "}) {
        // The program writes its COMMON first: the object stays for the next program of the
        // session.
        ::unlink(kCommon);
        auto r = run({"EMPTY"}, cmd);
        EXPECT_TRUE(ovtest::Exists(kCommon)) << cmd;
        EXPECT_EQ(r.code(), 0) << kit::Failure(r);
        EXPECT_FALSE(Has(r.out, "on exit ran")) << r.out;
        EXPECT_FALSE(Has(r.out, "came back")) << r.out;
        size_t first = r.err.find("clean-up ran");
        EXPECT_NE(first, std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("clean-up ran", first + 1), std::string::npos) << r.err;
    }
}

// CHAIN writes the COMMON object just before the exec; the next program takes it at start-up.
TEST_P(Chain, ChainHandsOnCommon) {
    ASSERT_TRUE(ovrin::t_PidInit());
    auto res = ovtest::RunChild([&] {
        if (::setsid() < 0) return 2;
        kit::Options o = options({"CHAIN"}, self() + " SHOW");
        o.env["KIT_VALUE"] = "passed on";
        auto k = kit::RunProgram("chain", build(), o);
        std::printf("%s|%s|code=%d\n", LineFeeds(k.out).c_str(), k.err.c_str(), k.code());
        return 0;
    });
    ovtest::RemoveTree("/dev/shm/ovrin-nucleus");
    std::string out = res.out;
    EXPECT_TRUE(Has(out, "S1=[passed on] ")) << out;
    EXPECT_TRUE(Has(out, " leader=[0] ovlink=[] common=0\n")) << out;
    EXPECT_FALSE(Has(out, "came back")) << out;
    EXPECT_TRUE(Has(out, "code=0")) << out;
}

// The session slot shows the program that took the process over.
TEST_P(Chain, SlotShowsTheNextProgram) {
    ASSERT_TRUE(ovrin::t_PidInit());
    auto res = ovtest::RunChild([&] {
        if (::setsid() < 0) return 2;
        auto k = kit::RunProgram("chain", build(), options({"CHAIN"}, "t_echo one"));
        std::printf("%s|code=%d\n", LineFeeds(k.out).c_str(), k.code());
        return 0;
    });
    ovtest::RemoveTree("/dev/shm/ovrin-nucleus");
    EXPECT_TRUE(Has(res.out, "[one]\nleader=0\nslot program=[t_echo]\n")) << res.out;
}

TEST_P(Chain, RedirectionsOfTheCommand) {
    ovtest::WriteFile("log", "earlier\n");
    ovtest::WriteFile("in", "fed");
    ovtest::MakeDirs("sub");
    struct Case {
        const char* statement;
        const char* cmd;
        const char* file;      // the file the command's output went to, or null
        const char* content;   // what it holds
        const char* shown;     // what standard output shows after "before"
        const char* errShown;  // what standard error shows
    };
    const Case cases[] = {
        // Everything behind the first redirection is dropped.
        {"QUIT", "t_echo a b >out c", "out", "[a][b]\nleader=0\n", "", "t_echo error line"},
        {"RUN", "t_echo x >>log", "log", "earlier\n[x]\nleader=0\n", "", "t_echo error line"},
        {"QUIT", "t_echo <in", nullptr, nullptr, "\nstdin:fed\nleader=0\n", "t_echo error line"},
        {"QUIT", "t_echo e 2>err", "err", "t_echo error line\n", "[e]\nleader=0\n", ""},
        // A redirection later in the command still applies.
        {"QUIT", "t_echo y >out2 z 2>err2", "err2", "t_echo error line\n", "", ""},
        {"QUIT", "t_echo f >/missing/dir/f", nullptr, nullptr, "[f]\nleader=0\n", "t_echo error line"},
        // Quotes group; redirections without a name or onto a directory change nothing.
        {"QUIT", "t_echo \"a b\" c", nullptr, nullptr, "[a b][c]\nleader=0\n", "t_echo error line"},
        {"QUIT", "t_echo g > gone", nullptr, nullptr, "[g]\nleader=0\n", "t_echo error line"},
        {"QUIT", "t_echo h 2>>", nullptr, nullptr, "[h]\nleader=0\n", "t_echo error line"},
        {"RUN", "t_echo i >sub", nullptr, nullptr, "[i]\nleader=0\n", "t_echo error line"},
    };
    for (const Case& c : cases) {
        auto r = run({c.statement}, c.cmd);
        std::string out = LineFeeds(r.out);
        EXPECT_EQ(r.code(), 0) << c.cmd << "\n" << kit::Failure(r);
        EXPECT_EQ(out, std::string("before\n") + c.shown) << c.cmd;
        if (*c.errShown) {
            EXPECT_TRUE(Has(r.err, c.errShown)) << c.cmd << "\n" << r.err;
        } else {
            EXPECT_FALSE(Has(r.err, "t_echo error line")) << c.cmd << "\n" << r.err;
        }
        if (c.file) {
            EXPECT_EQ(ovtest::ReadFile(c.file), c.content) << c.cmd;
        }
    }
    EXPECT_FALSE(ovtest::Exists("gone"));
    EXPECT_EQ(ovtest::ReadFile("out2"), "[y]\nleader=0\n");
    struct stat st;
    ASSERT_EQ(::stat("out", &st), 0);
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0660u & ~mask);
}

// A file the command's output is redirected into is made 0660 less the user's umask: under a
// umask of 077 another user of the victim's group cannot read it.
TEST_P(Chain, RedirectionFilesHonourTheUmask) {
    ASSERT_EQ(::chown(kit::kDisk.c_str(), 1001, 1001), 0);
    struct Case {
        mode_t umask;
        const char* statement;
        mode_t mode;
        bool groupReads;
    } cases[] = {
        {077, "RUN", 0600, false},
        {077, "QUIT", 0600, false},
        {027, "RUN", 0640, true},
        {002, "QUIT", 0660, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.umask) + " " + c.statement);
        ::unlink("out.txt");
        ::unlink("err.txt");
        kit::Options o = options({c.statement}, "t_echo secret >out.txt 2>err.txt");
        o.user = 1001;
        o.group = 1001;
        mode_t before = ::umask(c.umask);
        auto r = kit::RunProgram("chain", build(), o);
        ::umask(before);
        EXPECT_EQ(r.code(), 0) << kit::Failure(r);
        EXPECT_EQ(ovtest::ReadFile("out.txt"), "[secret]\nleader=0\n");
        for (const char* file : {"out.txt", "err.txt"}) {
            struct stat st;
            ASSERT_EQ(::stat(file, &st), 0) << file;
            EXPECT_EQ(st.st_uid, 1001u) << file;
            EXPECT_EQ(st.st_mode & 0777, c.mode) << file;
        }
        // The other user, ovuser2 of the same group.
        auto other = ovtest::RunChild([] {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(1001, 1001, 1001) != 0 ||
                ::setresuid(1002, 1002, 1002) != 0)
                return 90;
            int fd = ::open("out.txt", O_RDONLY);
            if (fd >= 0) ::close(fd);
            return fd >= 0 ? 1 : 0;
        });
        EXPECT_EQ(other.code(), c.groupReads ? 1 : 0);
    }
}

// A command that cannot be run: the program goes on writing where it wrote before.
TEST_P(Chain, CommandNotFound) {
    kit::Options o = options({"TRAPPED"}, "nosuch >out");
    o.pty = true;
    auto r = kit::RunProgram("chain", build(), o);
    EXPECT_EQ(r.code(), 0) << r.out;
    EXPECT_TRUE(Has(r.out, "trapped ERR=39")) << r.out;
    EXPECT_TRUE(Has(r.out, "after the trap")) << r.out;
    EXPECT_EQ(ovtest::ReadFile("out"), "");

    o = options({"QUIT"}, "nosuch >out");
    o.pty = true;
    r = kit::RunProgram("chain", build(), o);
    EXPECT_EQ(r.code(), 253) << r.out;
    EXPECT_TRUE(Has(r.out, "Error 39 Command nosuch not found")) << r.out;
    EXPECT_FALSE(Has(r.out, "came back")) << r.out;
    EXPECT_EQ(ovtest::ReadFile("out"), "");

    // A command of redirections only names no program.
    r = run({"QUIT"}, ">out");
    EXPECT_EQ(r.code(), 253) << kit::Failure(r);
    EXPECT_TRUE(Has(r.out, "Error 39 Command  not found")) << kit::Failure(r);
}

TEST_P(Chain, SystemAndCsi) {
    ovtest::WriteFile("listed-file", "x");
    auto r = run({"SYSTEM"}, ">ls");
    std::string out = LineFeeds(r.out);
    size_t shown = out.find("ls\n");
    size_t listed = out.find("listed-file");
    ASSERT_NE(shown, std::string::npos) << out;
    ASSERT_NE(listed, std::string::npos) << out;
    EXPECT_LT(shown, listed) << out;
    EXPECT_TRUE(Has(out, "code=0 same=1")) << out;

    r = run({"SYSTEM"}, "false");
    EXPECT_TRUE(Has(LineFeeds(r.out), "code=1 same=1")) << kit::Failure(r);

    // CSI closes the channels before the command runs: the command sees the channel's text.
    r = run({"CSI"}, "true");
    EXPECT_TRUE(Has(LineFeeds(r.out), "code=0 open=0")) << kit::Failure(r);
}

TEST_P(Chain, CryptPassword) {
    for (const char* password : {"secret word", ""}) {
        kit::Options o = options({"CRYPT"});
        o.env["KIT_VALUE"] = password;
        auto r = kit::RunProgram("chain", build(), o);
        std::string out = LineFeeds(r.out);
        std::smatch m;
        std::regex shape("0 0 0\n(\\$6\\$[0-9]{8}\\$[./0-9A-Za-z]+)\n(\\$6\\$[0-9]{8}\\$[./0-9A-Za-z]+)\n");
        ASSERT_TRUE(std::regex_search(out, m, shape)) << out << r.err;
        EXPECT_NE(m[1].str(), m[2].str());
        for (int i : {1, 2}) {
            const char* again = ::crypt(password, m[i].str().c_str());
            ASSERT_NE(again, nullptr);
            EXPECT_EQ(std::string(again), m[i].str());
        }
        EXPECT_FALSE(Has(out + r.err, "secret")) << out;
    }
}

// crypt would take the password only up to a NUL byte: such a password is refused, the hash
// is left as it was. The victim (ovuser1) runs it, so that what another user could guess from a
// shorter password is never stored.
TEST_P(Chain, CryptPasswordWithANulIsRefused) {
    kit::Options o = options({"CRYPTNUL"});
    o.user = 1001;
    o.group = 1001;
    auto r = kit::RunProgram("chain", build(), o);
    std::string out = LineFeeds(r.out);
    EXPECT_EQ(r.code(), 0) << kit::Failure(r);
    EXPECT_TRUE(Has(out, "nul -1 -1 ERR=22 [unchanged]\n")) << kit::Failure(r);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("plain 0 0\n(\\$6\\$[0-9]{8}\\$[./0-9A-Za-z]+)\n"))) << out;
    EXPECT_EQ(std::string(::crypt("abc", m[1].str().c_str())), m[1].str());
}

TEST_P(Chain, TimeOffsetFromUtc) {
    struct Case {
        const char* tz;
        const char* time;
        const char* offset;
    };
    const Case cases[] = {
        {"XXX-2", "1705320000", "7200"},  // noon UTC
        {"XXX-2", "1705361400", "7200"},  // 23:30 UTC, the next day in local time
        {"XXX-2", "1706743800", "7200"},  // 2024-01-31 23:30 UTC: local day 1 against 31
        {"XXX+2", "1706747400", "-7200"},  // 2024-02-01 00:30 UTC: local day 31 against 1
        {"XXX-2", "-1", "7200"},
        {"XXX-2", "2147483647", "7200"},
        {"UTC0", "1705320000", "0"},
    };
    for (const Case& c : cases) {
        kit::Options o = options({"TZOFF", c.time});
        o.env["TZ"] = c.tz;
        auto r = kit::RunProgram("chain", build(), o);
        EXPECT_EQ(LineFeeds(r.out), std::string(c.time) + " " + c.offset + " " + c.offset + " 0 0\n")
            << c.tz << " " << c.time << "\n" << r.err;
    }
}

TEST_P(Chain, Sleep) {
    auto r = run({"SLEEP", "2"});
    long ms = std::atol(number(r.out, "slept=").c_str());
    EXPECT_GE(ms, 1900) << r.out;
    EXPECT_LT(ms, 15000) << r.out;
    // Nothing to wait for: back at once (well below the seconds asked for).
    r = run({"SLEEP", "-5"});
    EXPECT_LT(std::atol(number(r.out, "slept=").c_str()), 1000) << r.out;
    r = run({"SLEEPREAL", "1E300"});
    EXPECT_EQ(r.code(), 0) << kit::Failure(r);
    EXPECT_LT(std::atol(number(r.out, "slept=").c_str()), 1000) << r.out;

    // An end signal ends the wait and the program at once.
    kit::Options o = options({"SLEEP", "30"});
    o.signal = SIGTERM;
    o.signalAfter = "sleeping";
    o.timeoutSeconds = 25;
    auto t0 = std::chrono::steady_clock::now();
    r = kit::RunProgram("chain", build(), o);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.code(), 254) << kit::Failure(r);
    EXPECT_FALSE(Has(r.out, "slept=")) << r.out;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
}

// SIGTERM, or the hang-up of the terminal, while SYSTEM waits for a pipeline the shell runs:
// every process of it ends (one that ignores both signals too, after a short grace), and the
// program ends at once with the line that says the statement was left undone.
TEST_P(Chain, SigtermEndsTheCommandOfSystemWhole) {
    struct Case {
        int signal;
        const char* line;
        const char* said;
    };
    const Case cases[] = {
        {SIGTERM, "sleep 120 | cat", "Statement not done, program ended by SIGTERM in "},
        {SIGHUP, "sleep 120 | cat", "Statement not done, program ended by SIGHUP in "},
        {SIGHUP, "shell trap '' HUP TERM; sleep 120 | cat", "Statement not done, program ended by SIGHUP in "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        SCOPED_TRACE(c.signal);
        kit::Options o = options({"SYSTEM"}, c.line);
        o.signal = c.signal;
        o.signalWhen = [](pid_t) { return ovtest::ProcessNamed("sleep") != 0 && ovtest::ProcessNamed("cat") != 0; };
        o.timeoutSeconds = 100;
        auto r = kit::RunProgram("chain", build(), o);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.code(), 254) << kit::Failure(r);
        EXPECT_FALSE(Has(r.out, "code=")) << r.out;
        EXPECT_TRUE(Has(r.err, c.said)) << kit::Failure(r);
        EXPECT_EQ(ovtest::ProcessNamed("sleep"), 0);
        EXPECT_EQ(ovtest::ProcessNamed("cat"), 0);
    }
}

TEST_P(Chain, Swap) {
    auto r = run({"SWAP"});
    EXPECT_EQ(LineFeeds(r.out), "right left -7 1.5 2 1 -3 70000\n") << r.err;
}

TEST_P(Chain, DaemonLeavesAProcessInANewSession) {
    const std::string report = "/tmp/daemon.out";
    ::unlink(report.c_str());
    kit::Options o = options({"DAEMON"});
    o.env["KIT_VALUE"] = report;
    auto r = kit::RunProgram("chain", build(), o);
    EXPECT_EQ(r.code(), 0) << kit::Failure(r);
    int parent = std::atoi(number(r.out, "parent pid=").c_str());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
        text = ovtest::Exists(report) ? ovtest::ReadFile(report) : "";
        if (Has(text, "\n")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(Has(text, "r=0 call=0 pid=")) << text;
    std::string pid = number(text, "pid="), sid = number(text, "sid=");
    EXPECT_EQ(pid, sid) << text;
    EXPECT_NE(std::atoi(pid.c_str()), parent) << text;
    EXPECT_TRUE(Has(text, "cwd=/\n")) << text;
}

TEST_P(Chain, SetHighPid) {
    ASSERT_TRUE(ovrin::t_PidInit());
    auto res = ovtest::RunChild([&] {
        if (::setsid() < 0) return 2;
        auto k = kit::RunProgram("chain", build(), options({"HIGHPID"}));
        std::printf("%s", LineFeeds(k.out).c_str());
        return 0;
    });
    ovtest::RemoveTree("/dev/shm/ovrin-nucleus");
    EXPECT_TRUE(Has(res.out, "r=0 call=0 slot=")) << res.out;
    EXPECT_TRUE(Has(res.out, "user=[ovuser1] program=[batch]")) << res.out;
}

// ---------------------------------------------------------------- LINK

namespace {

uint64_t u64(const std::string& b, size_t at) {
    uint64_t v = 0;
    std::memcpy(&v, b.data() + at, 8);
    return v;
}
int32_t i32(const std::string& b, size_t at) {
    int32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// The storehub stand-in of served files, and a connection to it that the programs take over.
class Storehub {
public:
    Storehub() {
        int p[2];
        if (::pipe(p) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(p[1], 1);
            ::close(p[0]);
            std::string bin = ovtest::ProgramDir() + "peer_storehub";
            ::execl(bin.c_str(), bin.c_str(), "/tmp/storehub.log", nullptr);
            ::_exit(127);
        }
        ::close(p[1]);
        char buf[16] = {};
        ssize_t n = ::read(p[0], buf, sizeof buf - 1);
        ::close(p[0]);
        if (n <= 0 || std::string(buf).rfind("ready", 0) != 0) return;
        sockaddr_un a;
        std::memset(&a, 0, sizeof a);
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path + 1, "storehub", 8);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), 110) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Storehub() {
        if (fd_ >= 0) ::close(fd_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    int fd() const { return fd_; }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

}  // namespace

// No channel, or folders only: nothing is written and the next program is told so.
TEST_P(Chain, LinkWithoutChannels) {
    for (const char* what : {"NONE", "FOLDER"}) {
        auto r = run({"LINK", what}, "sh -c \"echo ovlink=$b_ovlink; ls /dev/shm; echo listed\"");
        std::string out = LineFeeds(r.out);
        EXPECT_TRUE(Has(out, "ovlink=0\n")) << what << "\n" << kit::Failure(r);
        EXPECT_TRUE(Has(out, "listed\n")) << out;
        EXPECT_FALSE(Has(out, "-files")) << out;
    }
}

// The object LINK leaves for the next program, entry by entry.
TEST_P(Chain, LinkObjectLayout) {
    // Only a program in served-files mode hands its channels over through the object.
    Storehub hub;
    ASSERT_GE(hub.fd(), 0);
    ovtest::WriteFile("linked.txt", std::string(990, 'x'));
    kit::Options o = options({"LINK"}, "sh -c \"cp /dev/shm/ovrin-000-u0-files copy; echo ovlink=$b_ovlink\"");
    o.env["b_ovlink"] = std::to_string(hub.fd());
    auto r = kit::RunProgram("chain", build(), o);
    EXPECT_TRUE(Has(LineFeeds(r.out), "linking at 1000\novlink=" + std::to_string(hub.fd()) + "\n"))
        << kit::Failure(r);
    ASSERT_TRUE(ovtest::Exists("copy"));
    std::string b = ovtest::ReadFile("copy");
    ASSERT_EQ(b.size(), 16u + 8360u);
    EXPECT_EQ(u64(b, 0), 8360u);
    EXPECT_EQ(i32(b, 8), 3);  // channel
    EXPECT_GT(i32(b, 12), 2);  // the stream's descriptor, left open for the next program
    EXPECT_EQ(u64(b, 16), 1000u);
    EXPECT_EQ(u64(b, 24), 0u);  // no driver data
    EXPECT_EQ(u64(b, 32), 0u);
    // The record: open, stream, append; addresses of this process image are not handed on.
    const size_t plain = 8 + 32;
    EXPECT_EQ(b[plain], 1);
    EXPECT_EQ(i32(b, plain + 4), 16);
    EXPECT_EQ(i32(b, plain + 8), 6);
    for (size_t field : {32u, 48u, 56u, 64u}) EXPECT_EQ(u64(b, plain + field), 0u) << field;
    std::string name = b.substr(8 + 168, 4096);
    std::string linux = b.substr(8 + 4264, 4096);
    EXPECT_EQ(std::string(name.c_str()), "linked.txt");
    EXPECT_EQ(std::string(linux.c_str()), kit::kDisk + "linked.txt");
    EXPECT_EQ(name.find_first_not_of('\0', name.find('\0')), std::string::npos);
    EXPECT_EQ(u64(b, 8 + 8360), 0u);  // no driver data at all
}

// In served-files mode the next program takes the channel over where it stood.
TEST_P(Chain, LinkContinuesTheChannel) {
    Storehub hub;
    ASSERT_GE(hub.fd(), 0);
    ovtest::WriteFile("linked.txt", std::string(990, 'x'));
    kit::Options o = options({"LINK"}, self() + " SHOW");
    o.env["b_ovlink"] = std::to_string(hub.fd());
    auto r = kit::RunProgram("chain", build(), o);
    std::string out = LineFeeds(r.out);
    EXPECT_EQ(r.code(), 0) << kit::Failure(r);
    EXPECT_TRUE(Has(out, "linking at 1000\nS1=[linked] ")) << kit::Failure(r);
    EXPECT_TRUE(Has(out, "ovlink=[0] common=0\n")) << out;
    EXPECT_TRUE(Has(out, "channel 3 org=16 access=6 pos=1000 wrote=5 name=[linked.txt]\n")) << out;
    EXPECT_EQ(ovtest::ReadFile("linked.txt"), std::string(990, 'x') + "0123456789+more");
    EXPECT_FALSE(ovtest::Exists(kFiles));
}

TEST_P(Chain, BrokenLinkObjectsAreRefused) {
    Storehub hub;
    ASSERT_GE(hub.fd(), 0);
    ovtest::WriteFile("linked.txt", std::string(10, 'x'));
    // A good entry for channel 3, then spoilt.
    auto entry = [](int32_t ch, uint64_t dataOffset, uint64_t dataLength) {
        std::string e(8360, '\0');
        std::memcpy(&e[0], &ch, 4);
        std::memcpy(&e[16], &dataOffset, 8);
        std::memcpy(&e[24], &dataLength, 8);
        e[32] = 1;
        int32_t org = 16, access = 1, driver = 1;
        std::memcpy(&e[36], &org, 4);
        std::memcpy(&e[40], &access, 4);
        std::memcpy(&e[56], &driver, 4);
        return e;
    };
    auto object = [](uint64_t e, const std::string& entries, uint64_t d, const std::string& data) {
        std::string b(8, '\0');
        std::memcpy(&b[0], &e, 8);
        b += entries;
        std::string ds(8, '\0');
        std::memcpy(&ds[0], &d, 8);
        return b + ds + data;
    };
    const std::string broken[] = {
        object(100, entry(3, 0, 0), 0, ""),           // entries size not a multiple of an entry
        object(8360, entry(3, 0, 0), 50, "short"),    // less driver data than stated
        object(8360, entry(3, 2, 10), 5, "12345"),    // an entry's data beyond the driver data
        object(8360, entry(5000, 0, 0), 0, ""),       // a channel out of range
        object(8360 * 3, entry(3, 0, 0), 0, ""),      // entries beyond the object
        std::string(10, '\0'),
    };
    for (const std::string& bytes : broken) {
        ovtest::WriteFile(kFiles, bytes, 0660);
        kit::Options o = options({"SHOW"});
        o.env["b_ovlink"] = std::to_string(hub.fd());
        auto r = kit::RunProgram("chain", build(), o);
        std::string out = LineFeeds(r.out);
        EXPECT_TRUE(Has(out, "Shared memory /ovrin-000-u0-files read failed at ")) << kit::Failure(r);
        EXPECT_TRUE(Has(out, "channel 3 closed")) << out;
        EXPECT_FALSE(ovtest::Exists(kFiles));
    }
}

// A FIFO that another user (ovuser2) put under the name, open to all: the next program does not
// wait on it, and starts without the channels.
TEST_P(Chain, APlantedFifoIsRefusedWithoutWaiting) {
    Storehub hub;
    ASSERT_GE(hub.fd(), 0);
    ::unlink(kFiles);
    ASSERT_EQ(::mkfifo(kFiles, 0666), 0);
    ASSERT_EQ(::chown(kFiles, 1002, 1001), 0);
    ASSERT_EQ(::chmod(kFiles, 0666), 0);
    kit::Options o = options({"SHOW"});
    o.env["b_ovlink"] = std::to_string(hub.fd());
    o.timeoutSeconds = 20;
    auto r = kit::RunProgram("chain", build(), o);
    ::unlink(kFiles);
    EXPECT_FALSE(r.timedOut) << "waited on the FIFO";
    EXPECT_EQ(r.code(), 0) << kit::Failure(r);
    std::string out = LineFeeds(r.out);
    EXPECT_TRUE(Has(out, "Shared memory /ovrin-000-u0-files read failed at ")) << kit::Failure(r);
    EXPECT_TRUE(Has(out, "channel 3 closed")) << out;
}

// What LINK cannot remove under the name of the object it hands on (a folder of root's, another
// user's object under the victim's name) stops no LINK: the channels go into the user's own
// folder in /dev/shm, where the next program takes them, and what held the name is left as it was.
TEST_P(Chain, LinkBesideWhatHoldsTheObjectsNameGoesOn) {
    ASSERT_EQ(::chown(kit::kDisk.c_str(), 1001, 1001), 0);
    for (bool planted : {false, true}) {
        SCOPED_TRACE(planted ? "another user's object" : "a folder of root's");
        Storehub hub;
        ASSERT_GE(hub.fd(), 0);
        ovtest::WriteFile("linked.txt", "", 0666);
        kit::Options o = options({"LINK"}, self() + " SHOW");
        o.env["b_ovlink"] = std::to_string(hub.fd());
        const std::string object = planted ? ObjectOf(1001, "files") : kFiles;
        if (planted) {
            ovtest::WriteFile(object, "", 0600);
            ASSERT_EQ(::chown(object.c_str(), 1002, 1001), 0);
            o.user = 1001;
            o.group = 1001;
        } else {
            ASSERT_EQ(::mkdir(object.c_str(), 0755), 0);
        }
        auto r = kit::RunProgram("chain", build(), o);
        struct stat st;
        const bool left = ::lstat(object.c_str(), &st) == 0;
        ::rmdir(object.c_str());
        ::unlink(object.c_str());
        kit::RemoveOwnObjectNames();
        EXPECT_EQ(r.code(), 0) << kit::Failure(r);
        EXPECT_TRUE(Has(LineFeeds(r.out), "S1=[linked] ")) << kit::Failure(r);
        EXPECT_FALSE(Has(r.out, "Error 119")) << r.out;
        // What held the name is neither read nor written nor taken away.
        ASSERT_TRUE(left);
        if (planted) {
            EXPECT_EQ(st.st_uid, 1002u);
            EXPECT_EQ(st.st_size, 0);
        } else {
            EXPECT_TRUE(S_ISDIR(st.st_mode));
        }
    }
}

// Two users LINK one after the other in the same session slot, neither in served-files mode, each
// to a program that takes the COMMON over: the first leaves no object behind, so the second's
// LINK runs its program too.
TEST_P(Chain, LinkLeavesNothingForTheNextUserOfTheSlot) {
    ASSERT_EQ(::chmod(kit::kDisk.c_str(), 0777), 0);
    for (uid_t user : {1002u, 1001u}) {
        SCOPED_TRACE(user);
        // In a folder others write, a channel appends only to a file of its user's own: each
        // user's program makes its own.
        ::unlink("linked.txt");
        kit::Options o = options({"LINK"}, self() + " SHOW");
        o.user = user;
        o.group = 1001;
        auto r = kit::RunProgram("chain", build(), o);
        std::string out = LineFeeds(r.out);
        EXPECT_EQ(r.code(), 0) << kit::Failure(r);
        EXPECT_TRUE(Has(out, "S1=[linked] ")) << kit::Failure(r);
        EXPECT_FALSE(Has(out, "Error 119")) << out;
        EXPECT_FALSE(ovtest::Exists(ObjectOf(user, "common")));
        EXPECT_FALSE(ovtest::Exists(ObjectOf(user, "files")));
    }
}
