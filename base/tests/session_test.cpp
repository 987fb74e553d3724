// The session table, exercised through real POSIX shared memory and real processes: every
// claimer is a forked child that leads a Linux session of its own (setsid).
#include "base/session.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"
#include "tests/support/values.h"

using namespace ovrin;
using ovtest::ChildResult;
using ovtest::Values;
using ovtest::RunChild;

namespace {

const char* const kTable = "/ovrin-nucleus";
const char* const kTablePath = "/dev/shm/ovrin-nucleus";
constexpr size_t kSize = 64008;

struct RawSlot {
    int32_t sid = 0, pid = 0, ppid = 0;
    uint64_t ip = 0;
    std::string user, program, tty;
    std::string bytes;  // all 64
};

int32_t I32(const std::string& b, size_t off) {
    int32_t v;
    std::memcpy(&v, b.data() + off, sizeof v);
    return v;
}

std::string Text(const std::string& b, size_t off, size_t n) {
    std::string s = b.substr(off, n);
    return s.substr(0, strnlen(s.c_str(), n));
}

std::string Table() { return ovtest::ReadFile(kTablePath); }

RawSlot Slot(int i) {
    std::string t = Table();
    RawSlot r;
    if (t.size() != kSize) return r;
    r.bytes = t.substr(size_t(i) * 64, 64);
    r.sid = I32(r.bytes, 8);
    r.pid = I32(r.bytes, 12);
    r.ppid = I32(r.bytes, 16);
    std::memcpy(&r.ip, r.bytes.data() + 24, 8);
    r.user = Text(r.bytes, 32, 8);
    r.program = Text(r.bytes, 41, 8);
    r.tty = Text(r.bytes, 50, 14);
    return r;
}

// Runs fn in a forked child that leads a new session.
ChildResult InSession(const std::function<int()>& fn) {
    return RunChild([&] { return ::setsid() < 0 ? 99 : fn(); });
}

struct Claimed {
    int slot = -1;
    int pid = 0;
};

// One process of a new session claims a slot and ends; the slot stays with its session.
Claimed Claim(bool low, const char* user = "ovuser1", const char* program = "prog", const char* tty = "/dev/pts/7") {
    ChildResult r = InSession([&] {
        int slot = low ? t_SetLowPid(user, program, tty) : t_SetHighPid(user, program);
        std::printf("slot=%d\npid=%d\nown=%d\n", slot, int(::getpid()), t_GetPid());
        return 0;
    });
    auto v = Values(r.out);
    Claimed c;
    if (r.code() == 0 && v["slot"] == v["own"]) {
        c.slot = std::stoi(v["slot"]);
        c.pid = std::stoi(v["pid"]);
    }
    return c;
}

bool ShmExists(const std::string& name) { return ovtest::Exists("/dev/shm" + name); }

std::string ObjectName(int slot, const char* kind) {
    char name[32];
    std::snprintf(name, sizeof name, "/ovrin-%03d-%s", slot, kind);
    return name;
}

void MakeShm(const std::string& name, off_t size = 16) {
    int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

pid_t Leader(const std::function<void()>& before);

class SessionTable : public ::testing::Test {
protected:
    void SetUp() override {
        ::shm_unlink(kTable);
        ::unsetenv("b_maxpid");
    }
    void TearDown() override {
        for (pid_t p : vLive) {
            ::kill(p, SIGKILL);
            ::waitpid(p, nullptr, 0);
        }
        ::unsetenv("b_maxpid");
        if (DIR* d = ::opendir("/dev/shm")) {
            std::vector<std::string> names;
            while (dirent* e = ::readdir(d))
                if (std::strncmp(e->d_name, "ovrin-", 6) == 0) names.push_back(std::string("/") + e->d_name);
            ::closedir(d);
            for (auto& n : names)
                if (::shm_unlink(n.c_str()) != 0) ovtest::RemoveTree("/dev/shm" + n);  // a user's folder
        }
    }
    void Create(const char* maxpid = nullptr) {
        if (maxpid) ::setenv("b_maxpid", maxpid, 1);
        else ::unsetenv("b_maxpid");
        ASSERT_TRUE(t_PidInit()) << std::strerror(errno);
    }
    std::vector<pid_t> vLive;  // background processes to end after the test
};

TEST_F(SessionTable, CreatedTableHasItsSizeOwnerModeAndSlotCount) {
    struct Case {
        const char* maxpid;
        int32_t count;
    } cases[] = {{nullptr, 64}, {"", 64}, {"16", 64}, {"1000", 64}, {"abc", 64},
                 {"-20", 64},   {"17", 17}, {"999", 999}, {"100", 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxpid ? c.maxpid : "(unset)");
        Create(c.maxpid);
        struct stat st;
        ASSERT_EQ(::stat(kTablePath, &st), 0);
        EXPECT_EQ(st.st_size, off_t(kSize));
        EXPECT_EQ(st.st_mode & 07777, 0660u);
        EXPECT_EQ(st.st_uid, 990u);
        EXPECT_EQ(st.st_gid, 990u);
        std::string t = Table();
        ASSERT_EQ(t.size(), kSize);
        EXPECT_EQ(I32(t, 0), 0);
        EXPECT_EQ(I32(t, 4), c.count);
        EXPECT_EQ(t.find_first_not_of('\0', 8), std::string::npos);
        EXPECT_EQ(t_GetMaxPid(), c.count);
        ::shm_unlink(kTable);
    }
}

TEST_F(SessionTable, CreatingAgainEmptiesEverySlot) {
    Create();
    ASSERT_EQ(Claim(true).slot, 1);
    ASSERT_EQ(Claim(false).slot, 64);
    Create("20");
    std::string t = Table();
    EXPECT_EQ(I32(t, 4), 20);
    EXPECT_EQ(t.find_first_not_of('\0', 8), std::string::npos);
    EXPECT_EQ(Claim(false).slot, 20);
}

TEST_F(SessionTable, NoUserSystemFailsAndLeavesNothing) {
    const std::string passwd = "/tmp/.sandbox/passwd";
    std::string saved = ovtest::ReadFile(passwd);
    std::string without;
    std::istringstream in(saved);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("system:", 0) != 0) without += line + "\n";
    // Rewritten in place: /etc/passwd is a bind mount of this very file.
    {
        FILE* f = std::fopen(passwd.c_str(), "w");
        ASSERT_TRUE(f);
        std::fputs(without.c_str(), f);
        std::fclose(f);
    }
    errno = 0;
    bool ok = t_PidInit();
    int err = errno;
    bool left = ovtest::Exists(kTablePath);
    {
        FILE* f = std::fopen(passwd.c_str(), "w");
        ASSERT_TRUE(f);
        std::fputs(saved.c_str(), f);
        std::fclose(f);
    }
    EXPECT_FALSE(ok);
    EXPECT_NE(err, 0);
    EXPECT_FALSE(left);
}

TEST_F(SessionTable, MissingTableGivesSlotZero) {
    ChildResult r = InSession([] {
        int low = t_SetLowPid("ovuser1", "prog", "/dev/pts/1");
        int high = t_SetHighPid("ovuser1", "prog");
        bool status = t_GetUserStatus(1) != nullptr;
        int find = t_FindPid(int(::getpid()));
        errno = 0;
        bool freed = t_FreePid(1);
        int err = errno;
        bool restored = t_RestoreCaller();
        std::printf("low=%d\nhigh=%d\nown=%d\nstatus=%d\nfind=%d\nfree=%d\nerr=%d\nrestore=%d\n", low, high,
                    t_GetPid(), int(status), find, int(freed), err, int(restored));
        return 0;
    });
    ASSERT_EQ(r.code(), 0);
    auto v = Values(r.out);
    EXPECT_EQ(v["low"], "0");
    EXPECT_EQ(v["high"], "0");
    EXPECT_EQ(v["own"], "0");
    EXPECT_EQ(v["status"], "0");
    EXPECT_EQ(v["find"], "0");
    EXPECT_EQ(v["free"], "0");
    EXPECT_EQ(v["err"], std::to_string(ENOENT));
    EXPECT_EQ(v["restore"], "0");
    EXPECT_FALSE(ovtest::Exists(kTablePath));
}

TEST_F(SessionTable, ObjectThatIsNotATableIsRefused) {
    struct Case {
        off_t size;
        int32_t count;
    } cases[] = {{100, 64}, {0, 64}, {70000, 64}, {off_t(kSize), 0}, {off_t(kSize), 1000}, {off_t(kSize), -3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, count " + std::to_string(c.count));
        ::shm_unlink(kTable);
        int fd = ::shm_open(kTable, O_RDWR | O_CREAT, 0660);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, c.size), 0);
        if (c.size >= 8) {
            ASSERT_EQ(::pwrite(fd, &c.count, 4, 4), 4);
        }
        ::close(fd);
        ChildResult r = InSession([] {
            ::dup2(1, 2);
            int slot = t_SetLowPid("ovuser1", "prog", "/dev/pts/1");
            int err = errno;
            bool status = t_GetUserStatus(1) != nullptr;
            int find = t_FindPid(int(::getpid()));
            bool freed = t_FreePid(1);
            bool clean = t_CleanPids();
            int child = t_GetChildPid();
            std::vector<CSession> s, c;
            int servers = t_CheckServer("prog", s, c);
            // The messages end in a carriage return: end their line before the values.
            std::fprintf(stderr, "\n");
            std::printf("slot=%d\nerr=%d\nstatus=%d\nfind=%d\nfree=%d\nclean=%d\nchild=%d\nservers=%d\n", slot, err,
                        int(status), find, int(freed), int(clean), child, servers);
            return 0;
        });
        ASSERT_EQ(r.code(), 0) << r.out;
        auto v = Values(r.out);
        EXPECT_EQ(v["slot"], "0");
        EXPECT_EQ(v["err"], std::to_string(EINVAL));
        EXPECT_EQ(v["status"], "0");
        EXPECT_EQ(v["find"], "0");
        EXPECT_EQ(v["free"], "0");
        EXPECT_EQ(v["clean"], "0");
        EXPECT_EQ(v["child"], "0");
        EXPECT_EQ(v["servers"], "0");
        EXPECT_NE(r.out.find("Invalid shared memory /dev/shm/ovrin-nucleus at base/session.cpp:"), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find(", errno " + std::to_string(EINVAL) + "\r"), std::string::npos);
        struct stat st;
        ASSERT_EQ(::stat(kTablePath, &st), 0);
        EXPECT_EQ(st.st_size, c.size) << "a refused object is left as it was";
    }
}

// Another user (ovuser2) plants a FIFO, a directory or a link under the table's name: every
// operation, the reading ones too, refuses it at once, for ovuser1 as for root. Each child has a
// time limit, so one that waits on the FIFO is ended rather than the test.
// A user outside the table's group runs as session 0, and is told so once, with the table and
// its group named, however often the table is asked for.
TEST_F(SessionTable, AUserOutsideTheTablesGroupIsToldOnceWhy) {
    Create();
    ChildResult r = InSession([] {
        ::dup2(1, 2);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(1003, 1003, 1003) != 0 || ::setresuid(1003, 1003, 1003) != 0)
            return 90;
        int low = t_SetLowPid("ovuser3", "prog", "/dev/pts/1");
        int high = t_SetHighPid("ovuser3", "prog");
        bool status = t_GetUserStatus(1) != nullptr;
        std::printf("low=%d\nhigh=%d\nstatus=%d\n", low, high, int(status));
        return 0;
    });
    ASSERT_EQ(r.code(), 0) << r.out;
    auto v = Values(r.out);
    EXPECT_EQ(v["low"], "0");
    EXPECT_EQ(v["high"], "0");
    std::string const said = "Session table /dev/shm/ovrin-nucleus not opened (Permission denied): it is open to the "
                             "group system (mode 0660), not to user ovuser3; this process runs as session 0\r\n";
    size_t at = r.out.find(said);
    EXPECT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(said, at + 1), std::string::npos) << r.out;
}

TEST_F(SessionTable, AFifoOrDirectoryUnderTheNameIsRefusedWithoutWaiting) {
    struct Case {
        const char* what;
        const char* why;
        uid_t victim;
    } cases[] = {
        {"fifo", "a FIFO, not a regular file", 1001},
        {"fifo", "a FIFO, not a regular file", 0},
        {"directory", "a directory, not a regular file", 1001},
        {"link", "a symbolic link, not a regular file", 1001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " for uid " + std::to_string(c.victim));
        ovtest::RemoveTree(kTablePath);
        std::string what = c.what;
        int made = 0;
        if (what == "fifo") {
            made = ::mkfifo(kTablePath, 0666) | ::chmod(kTablePath, 0666);
        } else if (what == "directory") {
            made = ::mkdir(kTablePath, 0777) | ::chmod(kTablePath, 0777);
        } else {
            ovtest::WriteFile("/tmp/table-elsewhere", std::string(kSize, '\0'), 0666);
            made = ::symlink("/tmp/table-elsewhere", kTablePath);
        }
        ASSERT_EQ(made, 0);
        ASSERT_EQ(::lchown(kTablePath, 1002, 1001), 0);
        uid_t victim = c.victim;
        ChildResult r = InSession([victim] {
            ::alarm(10);
            ::dup2(1, 2);
            if (victim != 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(1001, 1001, 1001) != 0 ||
                                ::setresuid(victim, victim, victim) != 0))
                return 90;
            bool status = t_GetUserStatus(1) != nullptr;
            int find = t_FindPid(int(::getpid()));
            std::vector<CSession> s, cl;
            int servers = t_CheckServer("prog", s, cl);
            int slot = t_SetHighPid("ovuser1", "prog");
            std::fprintf(stderr, "\n");
            std::printf("status=%d\nfind=%d\nservers=%d\nslot=%d\n", int(status), find, servers, slot);
            return 0;
        });
        EXPECT_TRUE(r.exited()) << "waited on the " << c.what;
        ASSERT_EQ(r.code(), 0) << r.out;
        auto v = Values(r.out);
        EXPECT_EQ(v["status"], "0");
        EXPECT_EQ(v["find"], "0");
        EXPECT_EQ(v["servers"], "0");
        EXPECT_EQ(v["slot"], "0");
        EXPECT_NE(r.out.find(std::string("Shared memory /dev/shm/ovrin-nucleus refused at base/session.cpp:")),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find(c.why), std::string::npos) << r.out;
        struct stat st;
        ASSERT_EQ(::lstat(kTablePath, &st), 0);
        EXPECT_EQ(st.st_uid, 1002u) << "left as it was";
    }
    ovtest::RemoveTree(kTablePath);
    ::unlink("/tmp/table-elsewhere");
}

namespace {

// Whether the process sleeps in a timed pause (the retries of a wait), as the kernel tells.
bool Pausing(pid_t pid) {
    std::string call = ovtest::ReadFile("/proc/" + std::to_string(pid) + "/syscall");
    long n = std::strtol(call.c_str(), nullptr, 10);
    return !call.empty() && (n == SYS_nanosleep || n == SYS_clock_nanosleep);
}

volatile sig_atomic_t g_termSeen = 0;
void NoteTerm(int) { g_termSeen = 1; }
bool TermSeen() { return g_termSeen != 0; }
int OneSecond() { return 1; }
int AnHour() { return 3600; }

}  // namespace

// The table's lock held by a process that never lets go (stopped): a claim waits for it up to
// the limit the program set, or until the program is asked to stop (its SIGTERM noted), then
// gives no slot, says on standard error that the table was not changed, and leaves it as it was.
TEST_F(SessionTable, AClaimWaitsForAStoppedHolderOfTheLockNoLongerThanItsLimit) {
    Create();
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stop" : "time-out");
        int held[2];
        ASSERT_EQ(::pipe(held), 0);
        std::fflush(nullptr);
        pid_t holder = ::fork();
        if (holder == 0) {
            int fd = ::shm_open(kTable, O_RDWR, 0);
            char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            if (::write(held[1], &ok, 1) != 1) ::_exit(1);
            for (;;) ::pause();
        }
        ::close(held[1]);
        char ok = 0;
        ASSERT_EQ(::read(held[0], &ok, 1), 1);
        ::close(held[0]);
        ASSERT_EQ(ok, 'y');
        vLive.push_back(holder);
        ASSERT_EQ(::kill(holder, SIGSTOP), 0);
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(out[0]);
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            ::setsid();
            struct sigaction sa {};
            sa.sa_handler = NoteTerm;
            sigemptyset(&sa.sa_mask);
            sa.sa_flags = SA_RESTART;
            ::sigaction(SIGTERM, &sa, nullptr);
            t_SetSessionWaitLimits(stop ? AnHour : OneSecond, TermSeen);
            int slot = t_SetHighPid("ovuser1", "prog");
            int e = errno;
            std::printf("\nslot=%d\nerrno=%d\n", slot, e);
            std::fflush(stdout);
            ::_exit(0);
        }
        ::close(out[1]);
        if (stop) {
            bool waiting = false;
            for (int i = 0; i < 120 * 100 && !(waiting = Pausing(pid)); ++i) ::usleep(10000);
            EXPECT_TRUE(waiting);
            ASSERT_EQ(::kill(pid, SIGTERM), 0);
        }
        // The output ends when the child does; a child still waiting after two minutes is killed.
        std::string text;
        for (int i = 0; i < 120 * 100; ++i) {
            struct pollfd p = {out[0], POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            char buf[512];
            ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, size_t(n));
        }
        ::close(out[0]);
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        auto v = Values(text);
        EXPECT_EQ(v["slot"], "0") << text;
        EXPECT_EQ(v["errno"], std::to_string(stop ? EINTR : EWOULDBLOCK)) << text;
        EXPECT_NE(text.find(stop ? "Session table /dev/shm/ovrin-nucleus not changed: the wait for its lock was ended by "
                                   "a stop request"
                                 : "Session table /dev/shm/ovrin-nucleus not changed: another process held it locked "
                                   "for 1 s"),
                  std::string::npos)
            << text;
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        vLive.pop_back();
        for (int i = 1; i <= 64; ++i) EXPECT_EQ(Slot(i).sid, 0) << i;
    }
}

TEST_F(SessionTable, TerminalTakesLowestFreeSlotOtherwiseHighest) {
    Create();
    Claimed a = Claim(true, "ovuser1", "/usr/bin/alpha", "/dev/pts/3");
    Claimed b = Claim(true);
    Claimed c = Claim(false, "ovuser2", "gamma");
    Claimed d = Claim(false, "ovuser2", nullptr);
    EXPECT_EQ(a.slot, 1);
    EXPECT_EQ(b.slot, 2);
    EXPECT_EQ(c.slot, 64);
    EXPECT_EQ(d.slot, 63);
    RawSlot s1 = Slot(1);
    EXPECT_EQ(s1.sid, a.pid) << "the claimer leads its own session";
    EXPECT_EQ(s1.pid, a.pid);
    EXPECT_EQ(s1.ppid, int(::getpid()));
    EXPECT_EQ(s1.user, "ovuser1");
    EXPECT_EQ(s1.program, "alpha");
    EXPECT_EQ(s1.tty, "/dev/pts/3");
    EXPECT_EQ(s1.bytes.substr(0, 8), std::string(8, '\0'));
    EXPECT_EQ(s1.bytes.substr(20, 12), std::string(12, '\0'));
    RawSlot s64 = Slot(64);
    EXPECT_EQ(s64.sid, c.pid);
    EXPECT_EQ(s64.program, "gamma");
    EXPECT_EQ(s64.tty, "");
    EXPECT_EQ(Slot(63).program, "");
    EXPECT_EQ(Slot(3).sid, 0);
    // A freed low slot is the next one given to a process with a terminal.
    ASSERT_TRUE(t_FreePid(1));
    EXPECT_EQ(Claim(true).slot, 1);
}

TEST_F(SessionTable, ProcessesOfOneSessionShareItsSlotAndTheCallerComesBack) {
    Create();
    ASSERT_EQ(Claim(true).slot, 1);
    ChildResult r = InSession([] {
        int first = t_SetLowPid("ovuser1", "alpha", "/dev/pts/4");
        std::printf("first=%d\n", first);
        std::fflush(stdout);
        pid_t child = ::fork();
        if (child == 0) {
            // A program started by the first one, in the same session, without a terminal.
            int second = t_SetHighPid("ovuser1", "/opt/bin/beta");
            RawSlot during = Slot(second);
            std::printf("second=%d\nduring=%s\n", second, during.program.c_str());
            bool back = t_RestoreCaller();
            std::printf("restore=%d\n", int(back));
            std::fflush(stdout);
            ::_exit(0);
        }
        ::waitpid(child, nullptr, 0);
        RawSlot after = Slot(first);
        std::printf("after=%s\nafterpid=%d\nme=%d\nuser=%s\n", after.program.c_str(), after.pid, int(::getpid()),
                    after.user.c_str());
        // The first program ends in turn: it found no caller, so the name stays.
        t_RestoreCaller();
        std::printf("last=%s\nlastpid=%d\n", Slot(first).program.c_str(), Slot(first).pid);
        return 0;
    });
    ASSERT_EQ(r.code(), 0);
    auto v = Values(r.out);
    EXPECT_EQ(v["first"], "2");
    EXPECT_EQ(v["second"], "2");
    EXPECT_EQ(v["during"], "beta");
    EXPECT_EQ(v["restore"], "1");
    EXPECT_EQ(v["after"], "alpha");
    EXPECT_EQ(v["afterpid"], v["me"]) << "the slot shows the caller again";
    EXPECT_EQ(v["user"], "ovuser1");
    EXPECT_EQ(v["last"], "alpha");
    EXPECT_EQ(v["lastpid"], std::to_string(::getpid()));
}

TEST_F(SessionTable, FullTableGivesSlotZero) {
    Create("17");
    std::set<int> got;
    // Sessions that go on running: a full table of ended sessions gives their slots up.
    for (int i = 0; i < 17; ++i) {
        pid_t p = Leader([i] {
            if (i % 2 == 0) t_SetLowPid("ovuser1", "prog", "/dev/pts/7");
            else t_SetHighPid("ovuser1", "prog");
        });
        vLive.push_back(p);
        got.insert(t_FindPid(p));
    }
    EXPECT_EQ(got.size(), 17u);
    EXPECT_EQ(*got.begin(), 1);
    EXPECT_EQ(*got.rbegin(), 17);
    for (bool low : {true, false}) {
        ChildResult r = InSession([low] {
            int slot = low ? t_SetLowPid("ovuser1", "late", "/dev/pts/2") : t_SetHighPid("ovuser1", "late");
            std::printf("slot=%d\nown=%d\n", slot, t_GetPid());
            return 0;
        });
        auto v = Values(r.out);
        EXPECT_EQ(v["slot"], "0");
        EXPECT_EQ(v["own"], "0");
    }
}

TEST_F(SessionTable, LongNamesAreCutAndTheNextSlotIsUntouched) {
    struct Case {
        const char* tty;
        const char* stored;  // the 14 bytes of the field
    } cases[] = {
        {"/dev/pts/12345", "/dev/pts/12345"},        // 14: no terminator
        {"/dev/pts/1234", "/dev/pts/1234\0"},        // 13
        {"/dev/pts/123456789", "/dev/pts/12345"},    // longer: cut
        {"", "\0\0\0\0\0\0\0\0\0\0\0\0\0\0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tty);
        Create();
        ASSERT_EQ(Claim(true, "ovuser2", "first").slot, 1);
        ASSERT_EQ(Claim(true, "ovuser2", "second").slot, 2);
        ASSERT_EQ(Claim(true, "ovuser2", "third", "/dev/pts/33").slot, 3);
        ASSERT_TRUE(t_FreePid(2));
        std::string before = Slot(3).bytes;
        ASSERT_EQ(Claim(true, "averylongusername", "/usr/local/bin/programname", c.tty).slot, 2);
        RawSlot s = Slot(2);
        EXPECT_EQ(s.bytes.substr(50, 14), std::string(c.stored, 14));
        EXPECT_EQ(s.bytes.substr(32, 9), std::string("averylon\0", 9));
        EXPECT_EQ(s.bytes.substr(41, 9), std::string("programn\0", 9));
        EXPECT_EQ(Slot(3).bytes, before);
        ::shm_unlink(kTable);
    }
}

TEST_F(SessionTable, BadSlotNumbersGiveEinval) {
    Create("30");
    for (int slot : {0, 31, -1}) {
        SCOPED_TRACE(slot);
        errno = 0;
        EXPECT_FALSE(t_FreePid(slot));
        EXPECT_EQ(errno, EINVAL);
        errno = 0;
        EXPECT_EQ(t_GetUserStatus(slot), nullptr);
        EXPECT_EQ(errno, EINVAL);
        errno = 0;
        EXPECT_FALSE(t_SetChildPid(slot, "ovuser1", "task"));
        EXPECT_EQ(errno, EINVAL);
    }
    // A free slot: freeing it again is fine, and it has no status.
    EXPECT_TRUE(t_FreePid(30));
    EXPECT_TRUE(t_FreePid(1));
    EXPECT_EQ(t_GetUserStatus(30), nullptr);
    // This process holds no slot: every setter of the own slot refuses.
    ChildResult r = RunChild([] {
        std::vector<std::function<bool()>> setters = {
            [] { return t_SetProgram("x"); }, [] { return t_SetUser("x"); }, [] { return t_SetChildIP(5); },
            [] { return t_SetSid(); }, [] { return t_RestoreCaller(); }};
        for (auto& f : setters) {
            errno = 0;
            bool ok = f();
            std::printf("%d/%d ", int(ok), errno);
        }
        return 0;
    });
    std::string one = "0/" + std::to_string(EINVAL) + " ";
    EXPECT_EQ(r.out, one + one + one + one + one);
    EXPECT_EQ(Table().find_first_not_of('\0', 8), std::string::npos) << "nothing was written";
}

TEST_F(SessionTable, SettersUpdateTheOwnSlot) {
    Create();
    ChildResult r = InSession([] {
        // Not the session's leader, so that its process id and session id differ.
        pid_t p = ::fork();
        if (p != 0) {
            int st = 0;
            ::waitpid(p, &st, 0);
            return WIFEXITED(st) ? WEXITSTATUS(st) : 9;
        }
        int slot = t_SetLowPid("ovuser1", "alpha", "/dev/pts/5");
        auto show = [&](const char* step) {
            RawSlot s = Slot(slot);
            std::string who = s.pid == int(::getpid()) ? "me" : s.pid == int(::getsid(0)) ? "sid" : "other";
            std::printf("%s=%s|%s|%s|%s|%llx\n", step, s.user.c_str(), s.program.c_str(), s.tty.c_str(),
                        who.c_str(), static_cast<unsigned long long>(s.ip));
        };
        show("claim");
        t_SetProgram("/bin/beta");
        show("program");
        t_SetChildIP(0x0100007fUL);
        show("ip");
        t_SetUser("ovuser2");
        show("user");
        t_SetSid();
        show("sid");
        const CUserStatus* st = t_GetUserStatus(slot);
        std::printf("status=%d|%d|%s|%s|%s\n", st ? st->iSid == int(::getsid(0)) : -1,
                    st ? st->iPPid == int(::getppid()) : -1, st ? st->sUser : "", st ? st->sProgram : "",
                    st ? st->sTty : "");
        std::fflush(stdout);
        ::_exit(0);
    });
    ASSERT_EQ(r.code(), 0);
    auto v = Values(r.out);
    EXPECT_EQ(v["claim"], "ovuser1|alpha|/dev/pts/5|me|0");
    EXPECT_EQ(v["program"], "ovuser1|beta||me|0") << "the terminal name is cleared";
    EXPECT_EQ(v["ip"], "ovuser1|beta||me|100007f");
    EXPECT_EQ(v["user"], "ovuser2|||me|100007f") << "the program name is cleared";
    EXPECT_EQ(v["sid"], "ovuser2|||sid|100007f");
    EXPECT_EQ(v["status"], "1|1|ovuser2||");
}

TEST_F(SessionTable, UserStatusCopiesTheSlot) {
    Create();
    Claimed a = Claim(true, "ovuser3", "/x/editor", "/dev/pts/12345");
    ASSERT_EQ(a.slot, 1);
    const CUserStatus* st = t_GetUserStatus(1);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->iSid, a.pid);
    EXPECT_EQ(st->iPid, a.pid);
    EXPECT_EQ(st->iPPid, int(::getpid()));
    EXPECT_STREQ(st->sUser, "ovuser3");
    EXPECT_STREQ(st->sProgram, "editor");
    EXPECT_STREQ(st->sTty, "/dev/pts/12345");
    EXPECT_EQ(t_GetUserStatus(2), nullptr);
}

TEST_F(SessionTable, ChildTaskSlots) {
    Create("17");
    ChildResult r = InSession([] {
        int own = t_SetLowPid("ovuser1", "parent", "/dev/pts/6");
        int reserved = t_GetChildPid();
        RawSlot s = Slot(reserved);
        std::printf("own=%d\nreserved=%d\nsid=%d\npid=%d\n", own, reserved, s.sid == int(::getsid(0)), s.pid);
        std::fflush(stdout);
        pid_t task = ::fork();
        if (task == 0) {
            ::setsid();
            bool ok = t_SetChildPid(reserved, "ovuser1", "/bin/task");
            RawSlot t = Slot(reserved);
            std::printf("taken=%d\ntaskown=%d\ntaskpid=%d\ntaskprog=%s\ntasksid=%d\n", int(ok), t_GetPid(),
                        t.pid == int(::getpid()), t.program.c_str(), t.sid == int(::getpid()));
            std::fflush(stdout);
            ::_exit(0);
        }
        ::waitpid(task, nullptr, 0);
        return 0;
    });
    auto v = Values(r.out);
    EXPECT_EQ(v["own"], "1");
    EXPECT_EQ(v["reserved"], "16") << "the top slot is never given to a child task";
    EXPECT_EQ(v["sid"], "1");
    EXPECT_EQ(v["pid"], "0");
    EXPECT_EQ(v["taken"], "1");
    EXPECT_EQ(v["taskown"], "16");
    EXPECT_EQ(v["taskpid"], "1");
    EXPECT_EQ(v["taskprog"], "task");
    EXPECT_EQ(v["tasksid"], "1");

    // Only the top slot free: no slot for a child task.
    for (int i = 0; i < 14; ++i) ASSERT_GT(Claim(true).slot, 0);
    for (int i = 1; i <= 16; ++i) ASSERT_NE(Slot(i).sid, 0) << i;
    ASSERT_EQ(Slot(17).sid, 0);
    ChildResult none = InSession([] {
        std::printf("child=%d\n", t_GetChildPid());
        return 0;
    });
    EXPECT_EQ(Values(none.out)["child"], "0");
    EXPECT_EQ(Slot(17).sid, 0);
}

TEST_F(SessionTable, FindPidLooksUpALockHolder) {
    Create();
    Claimed a = Claim(true);
    Claimed b = Claim(false);
    EXPECT_EQ(t_FindPid(a.pid), a.slot);
    EXPECT_EQ(t_FindPid(b.pid), b.slot);
    EXPECT_EQ(t_FindPid(int(::getpid())), 0);
    EXPECT_EQ(t_FindPid(0), 0) << "free slots hold no process";
}

TEST_F(SessionTable, FreePidRemovesTheSessionObjects) {
    Create();
    Claimed a = Claim(true);
    Claimed b = Claim(true);
    ASSERT_EQ(a.slot, 1);
    ASSERT_EQ(b.slot, 2);
    for (const char* kind : {"common", "environ", "stack", "files"}) {
        MakeShm(std::string("/ovrin-001-") + kind);
        MakeShm(std::string("/ovrin-002-") + kind);
    }
    ASSERT_TRUE(t_FreePid(1));
    for (const char* kind : {"common", "environ", "stack", "files"}) {
        EXPECT_FALSE(ShmExists(std::string("/ovrin-001-") + kind));
        EXPECT_TRUE(ShmExists(std::string("/ovrin-002-") + kind));
    }
    RawSlot s = Slot(1);
    EXPECT_EQ(s.sid, 0);
    EXPECT_EQ(s.pid, 0);
    EXPECT_EQ(s.ppid, 0);
    EXPECT_EQ(s.ip, 0u);
    EXPECT_EQ(s.user, "");
    EXPECT_EQ(s.program, "");
    EXPECT_EQ(s.tty, "");
    EXPECT_EQ(Slot(2).pid, b.pid);

    // A slot reserved for a child task, never taken, is freed as well.
    ChildResult r = InSession([] {
        std::printf("reserved=%d\n", t_GetChildPid());
        return 0;
    });
    int reserved = std::stoi(Values(r.out)["reserved"]);
    ASSERT_NE(Slot(reserved).sid, 0);
    EXPECT_TRUE(t_FreePid(reserved));
    EXPECT_EQ(Slot(reserved).sid, 0);
}

// Makes a file at path owned by uid and gid, as a user's program makes his objects.
void MakeOwned(const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
    ovtest::WriteFile(path, "x", mode);
    ASSERT_EQ(::chown(path.c_str(), uid, gid), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// Objects of a slot that went into users' own folders in /dev/shm (another user held their usual
// names), and those an earlier build made under fresh names beside the usual ones: freeing the
// slot at the end of its session removes them all, root's clean-up from every user's folder, and
// a user who then takes the slot removes what is left of it in his own. Another slot's stay.
TEST_F(SessionTable, FreeingASlotRemovesItsObjectsFromTheUsersFolders) {
    Create();
    ASSERT_EQ(Claim(true).slot, 1);
    ASSERT_EQ(Claim(true).slot, 2);
    struct Folder {
        std::string path;
        uid_t uid;
    } folders[] = {{"/dev/shm/ovrin-u1001", 1001}, {"/dev/shm/ovrin-u1002.0123456789abcdef", 1002}};
    auto fill = [&](const char* slot) {
        for (const Folder& f : folders)
            for (const char* kind : {"common", "environ", "stack", "files"})
                MakeOwned(f.path + "/ovrin-" + slot + "-" + kind, f.uid, 1001, 0600);
    };
    for (const Folder& f : folders) {
        ASSERT_EQ(::mkdir(f.path.c_str(), 0700), 0);
        ASSERT_EQ(::chown(f.path.c_str(), f.uid, 1001), 0);
    }
    fill("001");
    fill("002");
    MakeOwned("/dev/shm/ovrin-001-common.0123456789abcdef", 1001, 1001, 0600);
    MakeOwned("/dev/shm/ovrin-002-common.0123456789abcdef", 1001, 1001, 0600);

    ASSERT_TRUE(t_FreePid(1));
    auto left = [&](const char* slot) {
        std::string there;
        for (const Folder& f : folders)
            for (const char* kind : {"common", "environ", "stack", "files"})
                there += ovtest::Exists(f.path + "/ovrin-" + slot + "-" + kind) ? "1" : "0";
        return there;
    };
    EXPECT_EQ(left("001"), "00000000");
    EXPECT_EQ(left("002"), "11111111") << "a live session keeps its objects";
    EXPECT_FALSE(ovtest::Exists("/dev/shm/ovrin-001-common.0123456789abcdef"));
    EXPECT_TRUE(ovtest::Exists("/dev/shm/ovrin-002-common.0123456789abcdef"));

    // Left again (by a clean-up that could not reach the folders): ovuser1's next session takes
    // the slot and removes his own; ovuser2's folder is not his to change.
    fill("001");
    ChildResult r = InSession([] {
        gid_t groups[] = {990};
        if (::setgroups(1, groups) != 0 || ::setresgid(1001, 1001, 1001) != 0 || ::setresuid(1001, 1001, 1001) != 0)
            return 98;
        std::printf("slot=%d\n", t_SetLowPid("ovuser1", "next", "/dev/pts/3"));
        return 0;
    });
    ASSERT_EQ(r.code(), 0) << r.out;
    EXPECT_EQ(Values(r.out)["slot"], "1");
    EXPECT_EQ(left("001"), "00001111");
    EXPECT_EQ(left("002"), "11111111");
}

// A session leader that runs `sleep` in the end, after doing what `before` says.
pid_t Leader(const std::function<void()>& before) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    pid_t p = ::fork();
    if (p == 0) {
        ::close(ready[0]);
        ::setsid();
        before();
        ::fcntl(ready[1], F_SETFD, FD_CLOEXEC);
        ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    char c;
    // The pipe closes at the exec.
    while (::read(ready[0], &c, 1) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    return p;
}

TEST_F(SessionTable, CleanPidsFreesEndedSessionsAndRenamesLiveOnes) {
    Create();
    // An ended session, with its objects.
    Claimed gone = Claim(true, "ovuser1", "gone");
    ASSERT_EQ(gone.slot, 1);
    for (const char* kind : {"common", "environ", "stack", "files"}) MakeShm(std::string("/ovrin-001-") + kind);
    // A live session whose recorded program runs under another name.
    pid_t renamed = Leader([] { t_SetLowPid("ovuser1", "fake", "/dev/pts/8"); });
    vLive.push_back(renamed);
    // A live session whose recorded program has ended.
    pid_t leader = Leader([] {
        pid_t g = ::fork();
        if (g == 0) {
            t_SetHighPid("ovuser2", "ghost");
            ::_exit(0);
        }
        ::waitpid(g, nullptr, 0);
    });
    vLive.push_back(leader);
    for (const char* kind : {"common", "environ", "stack", "files"}) MakeShm(std::string("/ovrin-064-") + kind);
    RawSlot ghost = Slot(64);
    ASSERT_EQ(ghost.sid, leader);
    ASSERT_NE(ghost.pid, leader);
    ASSERT_EQ(ghost.program, "ghost");
    ASSERT_EQ(Slot(2).pid, renamed);

    ASSERT_TRUE(t_CleanPids());
    EXPECT_EQ(Slot(1).sid, 0);
    EXPECT_EQ(Slot(1).program, "");
    for (const char* kind : {"common", "environ", "stack", "files"}) {
        EXPECT_FALSE(ShmExists(std::string("/ovrin-001-") + kind));
        EXPECT_TRUE(ShmExists(std::string("/ovrin-064-") + kind)) << "a live session keeps its objects";
    }
    RawSlot r2 = Slot(2);
    EXPECT_EQ(r2.sid, renamed);
    EXPECT_EQ(r2.pid, renamed);
    EXPECT_EQ(r2.program, "sleep");
    EXPECT_EQ(r2.tty, "/dev/pts/8");
    RawSlot r64 = Slot(64);
    EXPECT_EQ(r64.sid, leader);
    EXPECT_EQ(r64.pid, leader) << "the session's last process takes the ended program's place";
    EXPECT_EQ(r64.program, "sleep");
    EXPECT_EQ(r64.user, "ovuser2");

    // The sessions end: the next clean-up frees their slots.
    for (pid_t p : vLive) {
        ::kill(p, SIGKILL);
        ::waitpid(p, nullptr, 0);
    }
    vLive.clear();
    ASSERT_TRUE(t_CleanPids());
    EXPECT_EQ(Slot(2).sid, 0);
    EXPECT_EQ(Slot(64).sid, 0);
    EXPECT_FALSE(ShmExists("/ovrin-064-stack"));
}

TEST_F(SessionTable, CheckServerSplitsServersAndClients) {
    Create();
    auto serve = [](const char* program, unsigned long ip) {
        ChildResult r = InSession([&] {
            if (!t_SetHighPid("ovuser1", program)) return 1;
            if (ip && !t_SetChildIP(ip)) return 2;
            std::printf("pid=%d\n", int(::getpid()));
            return 0;
        });
        return r.code() == 0 ? std::stoi(Values(r.out)["pid"]) : -1;
    };
    int server = serve("hubd", 0);
    int c1 = serve("hubd", 0x0a000001UL);
    int c2 = serve("hubd", 0x0a000001UL);
    serve("other", 0x0a000002UL);
    std::vector<CSession> servers, clients;
    EXPECT_EQ(t_CheckServer("hubd", servers, clients), 1);
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].iPid, server);
    EXPECT_EQ(servers[0].ulClientIP, 0u);
    ASSERT_EQ(clients.size(), 2u);
    std::set<int> pids{clients[0].iPid, clients[1].iPid};
    EXPECT_EQ(pids, (std::set<int>{c1, c2}));
    EXPECT_EQ(clients[0].ulClientIP, 0x0a000001UL);

    int c3 = serve("hubd", 0x0a000003UL);
    servers.clear();
    clients.clear();
    EXPECT_EQ(t_CheckServer("hubd", servers, clients), 2);
    ASSERT_EQ(clients.size(), 3u);
    EXPECT_EQ((std::set<int>{clients[0].iPid, clients[1].iPid, clients[2].iPid}), (std::set<int>{c1, c2, c3}));
    servers.clear();
    clients.clear();
    EXPECT_EQ(t_CheckServer("nothing", servers, clients), 0);
    EXPECT_TRUE(servers.empty() && clients.empty());
}

TEST_F(SessionTable, FiftySessionsClaimingAtOnceGetDistinctSlots) {
    Create();
    int gate[2], results[2];
    ASSERT_EQ(::pipe(gate), 0);
    ASSERT_EQ(::pipe(results), 0);
    std::fflush(nullptr);
    std::vector<pid_t> kids;
    for (int k = 0; k < 50; ++k) {
        pid_t p = ::fork();
        ASSERT_GE(p, 0);
        if (p == 0) {
            ::close(gate[1]);
            ::close(results[0]);
            ::setsid();
            char c;
            while (::read(gate[0], &c, 1) < 0 && errno == EINTR) {
            }
            int slot = k % 2 ? t_SetHighPid("ovuser1", "hi") : t_SetLowPid("ovuser1", "lo", "/dev/pts/9");
            int32_t rec[2] = {slot, int32_t(::getpid())};
            ::_exit(::write(results[1], rec, sizeof rec) == sizeof rec ? 0 : 1);
        }
        kids.push_back(p);
    }
    ::close(gate[0]);
    ::close(results[1]);
    ::close(gate[1]);  // all start together
    std::map<int, int> slotOf;
    int32_t rec[2];
    while (::read(results[0], rec, sizeof rec) == sizeof rec) slotOf[rec[1]] = rec[0];
    ::close(results[0]);
    for (pid_t p : kids) {
        int st;
        ::waitpid(p, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    ASSERT_EQ(slotOf.size(), 50u);
    std::set<int> slots;
    for (auto [pid, slot] : slotOf) {
        EXPECT_GT(slot, 0);
        slots.insert(slot);
        EXPECT_EQ(Slot(slot).sid, pid);
    }
    EXPECT_EQ(slots.size(), 50u);
}

// Writes one slot's ids and program name straight into the table, as a session that is long gone
// would have left them.
void PokeSlot(int slot, int32_t sid, int32_t pid, const char* program) {
    int fd = ::shm_open(kTable, O_RDWR, 0);
    ASSERT_GE(fd, 0);
    void* p = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(p, MAP_FAILED);
    char* s = static_cast<char*>(p) + size_t(slot) * 64;
    std::memcpy(s + 8, &sid, 4);
    std::memcpy(s + 12, &pid, 4);
    std::memset(s + 41, 0, 9);
    std::memcpy(s + 41, program, std::min<size_t>(std::strlen(program), 8));
    ::munmap(p, kSize);
}

// Reads until the writer's exec (or end) closes the pipe; what was written before is returned.
std::string ReadToEnd(int fd) {
    std::string out;
    char buf[64];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    ::close(fd);
    return out;
}

struct Outlived {
    pid_t sid = -1;     // the first process, gone
    pid_t second = -1;  // the program of the session that still runs `sleep`
};

// A session whose first process claims a slot, starts a second program of the same session
// (which takes the same slot and goes on running) and ends. With recordFirst the slot names the
// first process again when it ends, as after its own program-name change.
// The caller must be a child subreaper, so that the second program becomes its child.
Outlived OutliveFirstProcess(bool recordFirst) {
    int ready[2];
    if (::pipe(ready) != 0) return {};
    std::fflush(nullptr);
    pid_t first = ::fork();
    if (first == 0) {
        ::close(ready[0]);
        ::setsid();
        t_SetLowPid("ovuser1", "first", "/dev/pts/3");
        int inner[2];
        if (::pipe(inner) != 0) ::_exit(1);
        pid_t second = ::fork();
        if (second == 0) {
            ::close(ready[1]);
            ::close(inner[0]);
            t_SetHighPid("ovuser1", "second");
            ::fcntl(inner[1], F_SETFD, FD_CLOEXEC);
            ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(inner[1]);
        ReadToEnd(inner[0]);
        if (recordFirst) t_SetProgram("first");
        std::string rec = std::to_string(second);
        ::_exit(::write(ready[1], rec.data(), rec.size()) == ssize_t(rec.size()) ? 0 : 1);
    }
    ::close(ready[1]);
    std::string rec = ReadToEnd(ready[0]);
    int st = 0;
    ::waitpid(first, &st, 0);
    if (rec.empty()) return {};
    return {first, pid_t(std::stoi(rec))};
}

void Reap(pid_t p) {
    ::kill(p, SIGKILL);
    ::waitpid(p, nullptr, 0);
}

TEST_F(SessionTable, CleanPidsKeepsASlotWhileAnyProcessOfItsSessionRuns) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct Case {
        const char* what;
        std::function<int(std::vector<pid_t>&)> setup;  // the slot to watch
        bool kept;
        const char* program;  // the slot's program name after the clean-up (kept slots)
    } cases[] = {
        {"first process alive",
         [](std::vector<pid_t>& live) {
             pid_t p = Leader([] { t_SetLowPid("ovuser1", "first", "/dev/pts/3"); });
             live.push_back(p);
             return t_FindPid(p);
         },
         true, "sleep"},
        {"first process gone, the second program recorded and running",
         [](std::vector<pid_t>& live) {
             Outlived o = OutliveFirstProcess(false);
             live.push_back(o.second);
             return t_FindPid(o.second);
         },
         true, "sleep"},
        {"first process gone and still recorded, the second program running",
         [](std::vector<pid_t>& live) {
             Outlived o = OutliveFirstProcess(true);
             live.push_back(o.second);
             return t_FindPid(o.sid);
         },
         true, "first"},
        {"every process of the session gone",
         [](std::vector<pid_t>&) {
             Outlived o = OutliveFirstProcess(false);
             int slot = t_FindPid(o.second);
             Reap(o.second);
             return slot;
         },
         false, ""},
        {"session number reused by a process of another session",
         [](std::vector<pid_t>& live) {
             // Started without a session of its own: its number names no session.
             pid_t p = ::fork();
             if (p == 0) {
                 ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
                 ::_exit(127);
             }
             live.push_back(p);
             PokeSlot(5, p, p, "old");
             return 5;
         },
         false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Create();
        int slot = c.setup(vLive);
        ASSERT_GT(slot, 0);
        for (const char* kind : {"common", "environ", "stack", "files"}) MakeShm(ObjectName(slot, kind));
        RawSlot before = Slot(slot);
        ASSERT_NE(before.sid, 0);
        ASSERT_TRUE(t_CleanPids());
        RawSlot after = Slot(slot);
        if (c.kept) {
            EXPECT_EQ(after.sid, before.sid);
            EXPECT_EQ(after.program, c.program);
            EXPECT_EQ(after.user, "ovuser1");
        } else {
            EXPECT_EQ(after.sid, 0);
            EXPECT_EQ(after.pid, 0);
            EXPECT_EQ(after.program, "");
        }
        for (const char* kind : {"common", "environ", "stack", "files"})
            EXPECT_EQ(ShmExists(ObjectName(slot, kind)), c.kept) << kind;
        for (pid_t p : vLive) Reap(p);
        vLive.clear();
        // Once the last process has ended the slot is freed.
        ASSERT_TRUE(t_CleanPids());
        EXPECT_EQ(Slot(slot).sid, 0);
        EXPECT_FALSE(ShmExists(ObjectName(slot, "common")));
        ::shm_unlink(kTable);
    }
}

TEST_F(SessionTable, SettersLeaveASlotThatAnotherSessionHasTaken) {
    Create();
    ChildResult r = InSession([] {
        int mine = t_SetLowPid("ovuser1", "alpha", "/dev/pts/4");
        // The slot is freed under this program and a new session takes it.
        t_FreePid(mine);
        std::fflush(stdout);
        pid_t other = ::fork();
        if (other == 0) {
            ::setsid();
            std::printf("taken=%d\n", t_SetLowPid("ovuser2", "beta", "/dev/pts/5"));
            std::fflush(stdout);
            ::_exit(0);
        }
        ::waitpid(other, nullptr, 0);
        std::string before = Slot(mine).bytes;
        std::vector<std::pair<const char*, std::function<bool()>>> setters = {
            {"program", [] { return t_SetProgram("gamma"); }},
            {"user", [] { return t_SetUser("ovuser3"); }},
            {"ip", [] { return t_SetChildIP(7); }},
            {"sid", [] { return t_SetSid(); }},
            {"restore", [] { return t_RestoreCaller(); }},
        };
        for (auto& [name, f] : setters) {
            errno = 0;
            bool ok = f();
            std::printf("%s=%d/%d\n", name, int(ok), errno);
        }
        std::printf("mine=%d\nsame=%d\nholder=%d\n", mine, int(Slot(mine).bytes == before),
                    int(Slot(mine).sid == other));
        // Claiming again gives this session a slot of its own, not the one it lost.
        std::printf("again=%d\n", t_SetLowPid("ovuser1", "alpha", "/dev/pts/4"));
        return 0;
    });
    ASSERT_EQ(r.code(), 0) << r.out;
    auto v = Values(r.out);
    EXPECT_EQ(v["mine"], "1");
    EXPECT_EQ(v["taken"], "1");
    std::string refused = "0/" + std::to_string(EPERM);
    for (const char* name : {"program", "user", "ip", "sid", "restore"}) EXPECT_EQ(v[name], refused) << name;
    EXPECT_EQ(v["same"], "1") << "nothing was written into the other session's slot";
    EXPECT_EQ(v["holder"], "1");
    EXPECT_EQ(v["again"], "2");
}

TEST_F(SessionTable, FullTableGivesUpTheSlotsOfEndedSessions) {
    Create("17");
    pid_t keeper = Leader([] { t_SetLowPid("ovuser1", "keeper", "/dev/pts/1"); });
    vLive.push_back(keeper);
    for (int i = 0; i < 16; ++i) ASSERT_GT(Claim(false).slot, 0);
    MakeShm("/ovrin-017-stack");
    Claimed late = Claim(true, "ovuser2", "late");
    EXPECT_EQ(late.slot, 2) << "the lowest slot of an ended session";
    EXPECT_EQ(Slot(1).sid, keeper) << "a live session keeps its slot";
    EXPECT_EQ(Slot(17).sid, 0) << "every ended session's slot was given up";
    EXPECT_FALSE(ShmExists("/ovrin-017-stack"));
}

// Sessions start and end while the table is cleaned again and again; some are killed at any
// point, some outlive their first process. Every program checks, as long as it runs, that its
// slot names its own session.
TEST_F(SessionTable, ChurnNeverLeavesALiveProgramInAnotherSessionsSlot) {
    Create("17");
    ChildResult r = RunChild([] {
        if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return 90;
        int gate[2], results[2];
        if (::pipe(gate) != 0 || ::pipe(results) != 0) return 91;
        std::fflush(nullptr);
        // One program of a session: claims, works until the gate closes, reports, hands back.
        auto program = [&](bool low, const char* name) {
            ::close(gate[1]);
            ::close(results[0]);
            int slot = low ? t_SetLowPid("ovuser1", name, "/dev/pts/2") : t_SetHighPid("ovuser1", name);
            if (slot) {
                int fd = ::shm_open(ObjectName(slot, "common").c_str(), O_RDWR | O_CREAT, 0600);
                if (fd >= 0) ::close(fd);
            }
            int32_t bad = 0;
            for (;;) {
                if (slot) {
                    // A slot taken away from a live session shows here, or as a refused setter.
                    if (Slot(slot).sid != ::getsid(0) || !t_SetProgram(name)) ++bad;
                }
                struct pollfd pf{gate[0], POLLIN, 0};
                if (::poll(&pf, 1, 5) > 0) break;
            }
            int32_t rec[3] = {int32_t(::getpid()), slot, bad};
            if (::write(results[1], rec, sizeof rec) != sizeof rec) ::_exit(2);
            t_RestoreCaller();
            ::_exit(0);
        };
        std::vector<pid_t> firsts;
        unsigned seed = 12345;
        auto rnd = [&seed](unsigned n) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 16) % n;
        };
        for (int k = 0; k < 40; ++k) {
            pid_t p = ::fork();
            if (p < 0) return 92;
            if (p == 0) {
                ::setsid();
                if (k % 4 == 0) {
                    // Two programs in this session; the first ends soon after starting the second.
                    pid_t second = ::fork();
                    if (second == 0) program(false, "second");
                    int slot = t_SetLowPid("ovuser1", "first", "/dev/pts/2");
                    ::usleep(1000 * rnd(5));
                    (void)slot;
                    t_RestoreCaller();
                    ::_exit(0);
                }
                program(k % 2 == 1, "single");
            }
            firsts.push_back(p);
            // Ended processes are reaped at once: a session's first process is then truly gone.
            while (::waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            t_CleanPids();
            // Some are killed at once, during their claim or while they run.
            if (rnd(5) == 0) {
                ::usleep(100 * rnd(20));
                ::kill(p, SIGKILL);
            }
            if (k % 8 == 7) {
                for (int i = 0; i < 3; ++i) {
                    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
                    }
                    t_CleanPids();
                    ::usleep(3000);
                }
            }
        }
        for (int i = 0; i < 20; ++i) {
            while (::waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            t_CleanPids();
            ::usleep(3000);
        }
        ::close(gate[1]);
        ::close(gate[0]);
        ::close(results[1]);
        int reports = 0, bad = 0, withSlot = 0;
        int32_t rec[3];
        while (::read(results[0], rec, sizeof rec) == sizeof rec) {
            ++reports;
            if (rec[1]) ++withSlot;
            if (rec[2]) {
                ++bad;
                std::printf("pid %d in slot %d: %d checks failed\n", rec[0], rec[1], rec[2]);
            }
        }
        // Every process, also those handed to this one as subreaper, is reaped.
        while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
        }
        std::printf("reports=%d\nwithslot=%d\nbad=%d\n", reports, withSlot, bad);
        return t_CleanPids() ? 0 : 93;
    });
    ASSERT_EQ(r.code(), 0) << r.out;
    auto v = Values(r.out);
    EXPECT_EQ(v["bad"], "0") << r.out;
    EXPECT_NE(v["reports"], "0");
    EXPECT_NE(v["withslot"], "0");
    // All sessions have ended: the last clean-up freed every slot and removed their objects.
    for (int i = 1; i <= 17; ++i) {
        EXPECT_EQ(Slot(i).sid, 0) << i;
        EXPECT_FALSE(ShmExists(ObjectName(i, "common"))) << i;
    }
}

// ---- The process tree --------------------------------------------------------------------------

struct FakeProc {
    int pid;
    const char* comm;
    int ppid;
    uid_t uid = 0;
};

// Runs fn in a child that sees a /proc of its own, built from procs; extra paths are created
// as given (a directory without its stat file is a process that vanished during the walk).
ChildResult WithFakeProc(const std::vector<FakeProc>& procs, const std::map<std::string, std::string>& extra,
                         const std::function<int()>& fn) {
    return RunChild([&] {
        if (::unshare(CLONE_NEWNS) != 0) return 90;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 91;
        if (::mount("tmpfs", "/proc", "tmpfs", 0, "mode=0755") != 0) return 92;
        for (const auto& p : procs) {
            std::string dir = "/proc/" + std::to_string(p.pid);
            ::mkdir(dir.c_str(), 0555);
            ovtest::WriteFile(dir + "/stat", std::to_string(p.pid) + " (" + p.comm + ") S " + std::to_string(p.ppid) +
                                                 " " + std::to_string(p.pid) + " 0 0 -1 4194560 0\n");
            if (::chown(dir.c_str(), p.uid, 0) != 0) return 93;
        }
        for (const auto& [path, content] : extra) {
            if (path.back() == '/') ::mkdir(("/proc/" + path).c_str(), 0555);
            else ovtest::WriteFile("/proc/" + path, content);
        }
        return fn();
    });
}

TEST(ProcessTree, LastCommandFollowsTheLastChildOfTheSession) {
    std::vector<FakeProc> procs = {
        {1, "init", 0},       {100, "login", 1},  {101, "sh", 100},       {102, "zz", 101, 0},
        {103, "aa", 101},     {104, "zz", 101, 1001},  // repeats 102's subtree: passed over
        {112, "averyverylongcommand", 104},
        {105, "ed", 100},     {106, "vi", 105},   {107, "vi", 105, 1002}, {108, "ls", 107},
        {109, "", 103},       {200, "worker", 300},  // 300 is never seen: a placeholder
        {400, "orphan", 0},   {600, "self", 600},  {110, "averyverylongcommand", 102},
        {111, "a) b", 106},   {700, "cyca", 701}, {701, "cycb", 700},
    };
    std::map<std::string, std::string> extra = {
        {"120/", ""},                                      // vanished: no stat file
        {"121/stat", "121 (zzz S 101 121 0\n"},          // no closing parenthesis
        {"122/stat", "122 (zzzz) "},                       // nothing after the name
        {"self/stat", "999 (notme) S 101 999\n"},        // not a process entry
    };
    struct Case {
        int sid;
        int pid;
        const char* name;
    } cases[] = {
        {101, 110, "averyver"},  // sh -> zz(102, uid 0) -> its child; zz of uid 1001 repeats it
        {105, 108, "ls"},        // ed: vi(106) has a different subtree from vi(107): both walked
        {106, 111, "a) b"},      // the name runs to the last ')'
        {103, 103, "aa"},        // a child without a name is not the last process
        {300, 200, "worker"},    // a placeholder leads to the process that named it
        {1, 600, "self"},        // own id as parent counts as none: hung under process 1, sorted last
        {4242, -7, "keep"},      // no such session: unchanged
    };
    ChildResult r = WithFakeProc(procs, extra, [&] {
        if (read_proc() != 1) return 10;
        for (const auto& c : cases) {
            int pid = -7;
            char name[9] = "keep";
            if (last_command(c.sid, pid, name) != 1) return 11;
            std::printf("%d=%d %s\n", c.sid, pid, name);
        }
        int pid = 0;
        char name[9] = {};
        last_command(700, pid, name);
        std::printf("cycle=%d\n", pid == 700 || pid == 701);
        return 0;
    });
    ASSERT_EQ(r.code(), 0) << r.out;
    auto v = Values(r.out);
    for (const auto& c : cases)
        EXPECT_EQ(v[std::to_string(c.sid)], std::to_string(c.pid) + " " + c.name) << "session " << c.sid;
    EXPECT_EQ(v["cycle"], "1");
}

TEST(ProcessTree, MissingProcessOneIsMadeUp) {
    ChildResult r = WithFakeProc({{50, "daemon", 0}, {51, "job", 50}}, {}, [] {
        int pid = 0;
        char name[9] = {};
        last_command(1, pid, name);
        std::printf("last=%d %s\n", pid, name);
        return 0;
    });
    ASSERT_EQ(r.code(), 0);
    EXPECT_EQ(Values(r.out)["last"], "51 job");
}

TEST(ProcessTree, UnreadableProcGivesZero) {
    ChildResult r = RunChild([] {
        if (::unshare(CLONE_NEWNS) != 0) return 90;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 91;
        if (::mount("tmpfs", "/proc", "tmpfs", 0, "mode=0700") != 0) return 92;
        if (::setgid(1001) != 0 || ::setuid(1001) != 0) return 93;
        int pid = 5;
        char name[9] = "same";
        int read = read_proc();
        int last = last_command(1, pid, name);
        std::printf("read=%d\nlast=%d\nafter=%d %s\n", read, last, pid, name);
        return 0;
    });
    ASSERT_EQ(r.code(), 0) << r.out;
    auto v = Values(r.out);
    EXPECT_EQ(v["read"], "0");
    EXPECT_EQ(v["last"], "1");
    EXPECT_EQ(v["after"], "5 same");
}

TEST(ProcessTree, ProcessesEndingDuringTheWalkAreSkipped) {
    // Short-lived processes come and go while the real /proc is read again and again.
    pid_t churn = ::fork();
    ASSERT_GE(churn, 0);
    if (churn == 0) {
        for (;;) {
            pid_t p = ::fork();
            if (p == 0) ::_exit(0);
            if (p > 0) ::waitpid(p, nullptr, 0);
        }
    }
    int ok = 0;
    for (int i = 0; i < 200; ++i) ok += read_proc();
    int pid = 0;
    char name[9] = {};
    // Process 1 of this pid namespace leads to some process that still runs.
    last_command(1, pid, name);
    ::kill(churn, SIGKILL);
    ::waitpid(churn, nullptr, 0);
    EXPECT_EQ(ok, 200);
    EXPECT_NE(pid, 0);
}

}  // namespace
