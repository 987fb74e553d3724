// The debugger's server as another local user meets it, in both builds: the program runs as
// ovuser1 under the remote debugger, and whoever holds its connection can read and change its
// variables and end it. Clients of other users (ovuser2 of the same group, ovuser3 of another),
// each a process of its own user, are closed without a byte, also one that connects first and
// then stays silent, and one that connects from an IPv6 socket; the server listens on for the
// program's own user's client (or root's), which then drives the program. Served beyond loopback,
// the start-up says that clients from other hosts cannot be checked.
#include <arpa/inet.h>
#include <grp.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basic/tests/kit/debugsession.h"
#include "basic/tests/kit/disk.h"
#include "basic/tests/kit/runner.h"
#include "tests/support/sandbox.h"

namespace {

using dbgsession::Client;
using dbgsession::kDebugSource;
using dbgsession::kPrompt;
using dbgsession::Program;
using kit::Has;

struct User {
    const char* name;
    uid_t uid;
    gid_t gid;
};
const User kOwner{"ovuser1", 1001, 1001};
const User kSameGroup{"ovuser2", 1002, 1001};
const User kOtherGroup{"ovuser3", 1003, 1003};

// The start of the debugger's test program (t_dbg.b): the first stop is at line 4.
const char* const kSource =
    "! The debugger's test program\n"
    "DECLARE SUB ADDUP\n"
    "MAIN:\n"
    "A% = 1\n";
const std::string kFirstStop = std::string("4:>A% = 1\r") + kPrompt;

// Turns this process into the user, with his own group only.
bool Become(const User& u) {
    return ::setgroups(0, nullptr) == 0 && ::setresgid(u.gid, u.gid, u.gid) == 0 &&
           ::setresuid(u.uid, u.uid, u.uid) == 0;
}

// Opens a connection to the port on 127.0.0.1 from an IPv4 socket, or from an IPv6 socket to the
// address's mapped form; -1 when it cannot.
int Connect(int port, bool six) {
    int fd = ::socket(six ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    int rc;
    if (six) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(uint16_t(port));
        ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &a.sin6_addr);
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything the connection brings until the prompt has come or the server has closed it.
std::string Received(int fd) {
    std::string got;
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, dbgsession::kDeadlineSeconds * 1000) <= 0) return got + "(no end)";
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return got;  // closed, by an end or a reset
        got.append(buf, size_t(n));
        if (Has(got, kPrompt)) return got;
    }
}

// A client of the user, in a process of its own: it connects, sends the command lines one at a
// time and reports what came back ("connected" first, then the bytes received up to each prompt
// or to the end of the connection).
std::string Talk(const User& u, int port, const std::vector<std::string>& lines, bool six = false) {
    ovtest::ChildResult r = ovtest::RunChild([&] {
        if (!Become(u)) return 90;
        int fd = Connect(port, six);
        if (fd < 0) return 91;
        std::string seen = "connected\n" + Received(fd);
        for (const std::string& line : lines) {
            ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
            seen += "\n" + Received(fd);
        }
        std::fwrite(seen.data(), 1, seen.size(), stdout);
        ::close(fd);
        return 0;
    });
    EXPECT_EQ(r.code(), 0) << u.name;
    return r.out;
}

// A client of the user that connects and says nothing, in a process of its own; it waits until
// the connection ends and then reports what it received.
class Silent {
public:
    Silent(const User& u, int port) {
        if (::pipe(pipe_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(pipe_[0]);
            int fd = Become(u) ? Connect(port, false) : -1;
            char state = fd >= 0 ? 'c' : 'f';
            if (::write(pipe_[1], &state, 1) != 1) ::_exit(1);
            std::string got;
            for (;;) {
                struct pollfd p = {fd, POLLIN, 0};
                if (fd < 0 || ::poll(&p, 1, dbgsession::kDeadlineSeconds * 1000) <= 0) {
                    got += "(no end)";
                    break;
                }
                char buf[4096];
                ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                got.append(buf, size_t(n));
            }
            if (::write(pipe_[1], got.data(), got.size()) < 0) ::_exit(1);
            ::_exit(0);
        }
        ::close(pipe_[1]);
        pipe_[1] = -1;
    }
    ~Silent() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (pipe_[0] >= 0) ::close(pipe_[0]);
    }
    // Waits until the client has connected.
    bool Connected() {
        char state = 0;
        return ::read(pipe_[0], &state, 1) == 1 && state == 'c';
    }
    // What it received before the connection ended.
    std::string Received() {
        std::string got;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(pipe_[0], buf, sizeof buf)) > 0) got.append(buf, size_t(n));
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return got;
    }

private:
    int pipe_[2] = {-1, -1};
    pid_t pid_ = -1;
};

class DebugPeer : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ovtest::RequireSandbox();
        ovtest::MakeDirs("/tmp/dbg");
        ovtest::WriteFile(kDebugSource, kSource);
        ovtest::WriteFile("/tmp/dbg/services-none", "echo 7/tcp\n");
    }
    void TearDown() override {
        ovtest::RemoveTree("/tmp/dbg");
        ovtest::RemoveTree("/dev/shm/ovrin-nucleus");
    }

    // Starts the debugging program as its user, with the environment's additions, and waits
    // until its server listens; the port it listens on.
    int Start(const std::vector<std::pair<const char*, const char*>>& env = {}) {
        for (const auto& [name, value] : env) ::setenv(name, value, 1);
        prog_ = std::make_unique<Program>(GetParam(), std::vector<std::string>{}, "/tmp/dbg/services-none", true,
                                          "debug", kDebugSource, kOwner.uid, kOwner.gid);
        for (const auto& e : env) ::unsetenv(e.first);
        static const std::string kWaiting = "waiting for connection on port ";
        if (!prog_->WaitFor("to debug this program.")) return -1;
        size_t at = prog_->Out().find(kWaiting);
        return at == std::string::npos ? -1 : std::atoi(prog_->Out().c_str() + at + kWaiting.size());
    }

    // The program's own user drives it: A% is still 0 at the first stop (nobody else set it), and
    // it runs to its end.
    void OwnerDrives(int port, bool six = false) {
        EXPECT_EQ(Talk(kOwner, port, {"print A%", "c"}, six),
                  "connected\n" + kFirstStop + "\n\ra% = 0\r" + kPrompt + "\n\rquit ovdebug\r");
        EXPECT_EQ(prog_->Wait(), 0);
        EXPECT_TRUE(Has(prog_->Out(), "A = 32")) << prog_->Out();
        // A refused client leaves nothing on the program's screen.
        EXPECT_FALSE(Has(prog_->Out(), "Socket error")) << prog_->Out();
    }

    std::unique_ptr<Program> prog_;
};

INSTANTIATE_TEST_SUITE_P(Builds, DebugPeer, ::testing::ValuesIn(kit::kBuilds));

}  // namespace

TEST_P(DebugPeer, ClientsOfOtherUsersAreClosedAndTheOwnUserIsServed) {
    int port = Start();
    ASSERT_GT(port, 0) << prog_->Out();
    EXPECT_FALSE(Has(prog_->Out(), "other hosts")) << prog_->Out();
    for (const User& other : {kSameGroup, kOtherGroup}) {
        // Its order is never read: the connection ends without a byte.
        EXPECT_EQ(Talk(other, port, {"set A% 99"}), "connected\n\n") << other.name;
    }
    OwnerDrives(port);
}

TEST_P(DebugPeer, ASilentClientOfAnotherUserDoesNotKeepTheOwnUserOut) {
    int port = Start();
    ASSERT_GT(port, 0) << prog_->Out();
    Silent first(kSameGroup, port);
    ASSERT_TRUE(first.Connected());
    OwnerDrives(port);
    EXPECT_EQ(first.Received(), "");
}

TEST_P(DebugPeer, ClientsOnIpv6SocketsAreCheckedToo) {
    int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (probe < 0) GTEST_SKIP() << "no IPv6 sockets on this machine";
    ::close(probe);
    int port = Start();
    ASSERT_GT(port, 0) << prog_->Out();
    EXPECT_EQ(Talk(kOtherGroup, port, {"set A% 99"}, true), "connected\n\n");
    OwnerDrives(port, true);
}

// Listening on every address of the machine (here only loopback is up): the start-up says in one
// line that a client from another host goes unchecked; a local client is still checked, and
// root's is served.
TEST_P(DebugPeer, ServedBeyondLoopbackTheStartSaysOtherHostsGoUnchecked) {
    int port = Start({{"b_dbghost", "0.0.0.0"}});
    ASSERT_GT(port, 0) << prog_->Out();
    EXPECT_TRUE(prog_->WaitFor("Clients on other hosts cannot be checked: anyone there can debug this program."))
        << prog_->Out();
    EXPECT_EQ(Talk(kOtherGroup, port, {"set A% 99"}), "connected\n\n");
    Client root(port);
    ASSERT_TRUE(root.Connected());
    EXPECT_EQ(root.ReadUntil(kPrompt), kFirstStop);
    EXPECT_EQ(root.Command("print A%"), "\ra% = 0\r" + std::string(kPrompt));
    root.Send("c");
    EXPECT_EQ(prog_->Wait(), 0);
}

// A program that runs with rights its caller does not have: one whose real and effective uids
// differ (ovuser1 runs it with ovuser2's rights, as a set-user-id program of ovuser2 runs), and one
// given a capability by its file (here to bind a low port), whose ids stay all equal but which
// the kernel starts in secure-execution mode. The debugger would let ovuser1 use those rights, so
// it does not start, remote or local, and b_dbghost does not open it either. The start says why
// in one line and the program runs to its end without a stop.
TEST_P(DebugPeer, AProgramWithRightsItsCallerLacksStartsNoDebugger) {
    const std::string capable = "/tmp/dbg/capdebug";
    ovtest::WriteFile(capable, ovtest::ReadFile(kit::ProgramPath("debug", GetParam())), 0755);
    // What setcap cap_net_bind_service+ep writes.
    vfs_cap_data caps{};
    caps.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
    caps.data[0].permitted = 1u << CAP_NET_BIND_SERVICE;
    ASSERT_EQ(::setxattr(capable.c_str(), "security.capability", &caps, XATTR_CAPS_SZ_2, 0), 0)
        << "a file capability cannot be set here: " << std::strerror(errno);
    struct Case {
        bool remote;
        const char* host;
        bool capabilities;  // else set-id
    } cases[] = {{true, nullptr, false}, {true, "0.0.0.0", false}, {false, nullptr, false},
                 {true, nullptr, true},  {false, nullptr, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.remote ? "remote" : "local") + (c.host ? " b_dbghost" : "") +
                     (c.capabilities ? " capabilities" : " set-id"));
        if (c.host) ::setenv("b_dbghost", c.host, 1);
        Program prog(GetParam(), {}, "/tmp/dbg/services-none", c.remote, c.capabilities ? capable : "debug",
                     kDebugSource, kOwner.uid, kOwner.gid, c.capabilities ? uid_t(-1) : kSameGroup.uid);
        ::unsetenv("b_dbghost");
        EXPECT_TRUE(prog.WaitFor("OvDebug")) << prog.Out();
        EXPECT_TRUE(Has(prog.Out(), "OvDebug not started: this program runs with rights its caller does not have."))
            << prog.Out();
        EXPECT_FALSE(Has(prog.Out(), "waiting for connection")) << prog.Out();
        EXPECT_FALSE(Has(prog.Out(), kPrompt)) << prog.Out();
        if (Has(prog.Out(), "waiting for connection") || Has(prog.Out(), kPrompt)) continue;
        int code = prog.Wait();
#ifdef __SANITIZE_ADDRESS__
        // The leak check at the very end cannot trace a process whose ids differ or that runs in
        // secure-execution mode, nor read the options that would turn it off (the kernel keeps
        // such a process's environment from it): it ends the process with 1 after the program's
        // own end.
        if (code == 1 && Has(prog.Out(), "LeakSanitizer does not work under ptrace")) code = 0;
#endif
        EXPECT_EQ(code, 0) << prog.Out();
        EXPECT_TRUE(Has(prog.Out(), "A = 32")) << prog.Out();
        EXPECT_FALSE(Has(prog.Out(), kPrompt)) << prog.Out();
    }
}
