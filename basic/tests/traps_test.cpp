// ON EVENT, ON KEY and ON MOUSE in translated programs of both builds: named semaphores in the
// sandbox's /dev/shm with a helper posting from outside, timers, keys typed into tmux under
// curses, and xterm mouse reports written to a pseudo-terminal.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pwd.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "basic/tests/kit/disk.h"
#include "basic/tests/kit/runner.h"
#include "tests/support/pty.h"
#include "tests/support/sandbox.h"
#include "tests/support/tmux.h"

namespace {

using kit::Has;
using kit::LineFeeds;

// Every named semaphore of the sandbox goes, so each scenario starts from none.
void removeSemaphores() {
    DIR* d = ::opendir("/dev/shm");
    if (!d) return;
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(d))
        if (std::string(e->d_name).rfind("sem.", 0) == 0) names.push_back(e->d_name);
    ::closedir(d);
    for (const std::string& n : names) ::unlink(("/dev/shm/" + n).c_str());
}

kit::Result run(const std::string& build, std::vector<std::string> args, kit::Options o = {}) {
    o.args = std::move(args);
    o.env["TZ"] = "UTC0";
    return kit::RunProgram("events", build, o);
}

// What a TIMER scenario found: how often the trap fired, after how long, in which state, and
// the semaphore's value in the handler.
struct Fired {
    int fires = -1;
    long first = -1;
    int state = -1;
    int value = -1;
    std::string out;
};

Fired parseFired(const kit::Result& r) {
    Fired f;
    f.out = r.out + r.err;
    size_t at = r.out.find("fires=");
    if (at != std::string::npos)
        std::sscanf(r.out.c_str() + at, "fires=%d first=%ld state=%d value=%d", &f.fires, &f.first, &f.state, &f.value);
    return f;
}

class Traps : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ovtest::RequireSandbox();
        removeSemaphores();
    }
    std::string build() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Builds, Traps, ::testing::ValuesIn(kit::kBuilds));

}  // namespace

TEST_P(Traps, SemaphoreRows) {
    auto r = run(build(), {"SEMAPHORE"});
    EXPECT_EQ(r.code(), 0) << r.err;
    EXPECT_EQ(LineFeeds(r.out),
              "t=0 /t=0 u=1 slash=-1 t=0\n"
              "empty set=0 reset=0 event=0 wait=0\n"
              "bad -1 set=0 reset=0 event=0\n"
              "bad 64 set=0 reset=0 event=0\n"
              "65th=-1 again=1 last=63\n");
    // Created with the owner's rights only.
    struct stat st;
    ASSERT_EQ(::stat("/dev/shm/sem.t", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A semaphore another user made is not taken: that user could set the event at will.
TEST_P(Traps, ForeignSemaphoreIsRefused) {
    sem_t* s = ::sem_open("/THEIRS", O_CREAT, 0666, 0);
    ASSERT_NE(s, SEM_FAILED);
    ::sem_close(s);
    struct passwd* pw = ::getpwnam("ovuser1");
    ASSERT_NE(pw, nullptr);
    ASSERT_EQ(::chown("/dev/shm/sem.THEIRS", pw->pw_uid, pw->pw_gid), 0);
    auto r = run(build(), {"FOREIGN", "THEIRS"});
    EXPECT_EQ(LineFeeds(r.out), "foreign=-1 own=0\n") << r.err;
}

// Two users: the attacker (ovuser2) keeps putting his own semaphore, open to all, under the name
// the victim (ovuser1) opens, and takes it away again at once; the victim's SEMAPHORE and SET
// EVENT, tried again and again, must never reach the attacker's semaphore.
TEST_P(Traps, AnotherUsersSemaphoreIsNeverTakenEvenInARace) {
    auto asAttacker = [] {
        return ::setgroups(0, nullptr) == 0 && ::setresgid(1001, 1001, 1001) == 0 &&
               ::setresuid(1002, 1002, 1002) == 0;
    };
    // The attacker's semaphore, value 0, under a name of his own.
    auto made = ovtest::RunChild([&] {
        if (!asAttacker()) return 90;
        ::umask(0);
        sem_t* s = ::sem_open("/attacker", O_CREAT, 0666, 0);
        return s == SEM_FAILED ? 91 : 0;
    });
    ASSERT_EQ(made.code(), 0);
    std::fflush(nullptr);
    pid_t attacker = ::fork();
    ASSERT_GE(attacker, 0);
    if (attacker == 0) {
        if (!asAttacker()) ::_exit(90);
        for (;;) {
            if (::link("/dev/shm/sem.attacker", "/dev/shm/sem.race") == 0) ::unlink("/dev/shm/sem.race");
        }
    }
    kit::Options victim;
    victim.user = 1001;
    victim.group = 1001;
    auto r = run(build(), {"RACE", "3000"}, victim);
    ::kill(attacker, SIGKILL);
    ::waitpid(attacker, nullptr, 0);
    EXPECT_EQ(r.code(), 0) << r.out << r.err;
    EXPECT_TRUE(Has(LineFeeds(r.out), "tries=3000\n")) << r.out << r.err;
    sem_t* s = ::sem_open("/attacker", 0);
    ASSERT_NE(s, SEM_FAILED);
    int value = -1;
    ::sem_getvalue(s, &value);
    ::sem_close(s);
    EXPECT_EQ(value, 0) << "SET EVENTs that reached the attacker's semaphore";

    // Planted to stay: another user's, open to all, and the victim's own but writable by his
    // group.
    struct Case {
        const char* what;
        uid_t owner;
        mode_t mode;
    } planted[] = {{"another user's", 1002, 0666}, {"own, open to the group", 1001, 0660}};
    for (const Case& c : planted) {
        SCOPED_TRACE(c.what);
        removeSemaphores();
        sem_t* p = ::sem_open("/THEIRS", O_CREAT, 0600, 0);
        ASSERT_NE(p, SEM_FAILED);
        ::sem_close(p);
        ASSERT_EQ(::chown("/dev/shm/sem.THEIRS", c.owner, 1001), 0);
        ASSERT_EQ(::chmod("/dev/shm/sem.THEIRS", c.mode), 0);
        kit::Options o;
        o.user = 1001;
        o.group = 1001;
        auto f = run(build(), {"FOREIGN", "THEIRS"}, o);
        EXPECT_EQ(LineFeeds(f.out), "foreign=-1 own=0\n") << f.err;
    }
}

namespace {

// Makes the kernel kill this process at its first link or linkat, as a kill that lands there
// would: the process ends with SIGSYS at that very call, nothing of it run.
bool killAtLink() {
    struct sock_filter f[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_link, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    };
    struct sock_fprog prog = {static_cast<unsigned short>(sizeof f / sizeof f[0]), f};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

std::vector<std::string> semaphoreFiles() {
    std::vector<std::string> names;
    DIR* d = ::opendir("/dev/shm");
    if (!d) return names;
    while (struct dirent* e = ::readdir(d))
        if (std::string(e->d_name).rfind("sem.", 0) == 0) names.push_back(e->d_name);
    ::closedir(d);
    return names;
}

}  // namespace

// The user's program (ovuser1) is killed while it links a new semaphore in: nothing of it is
// left in /dev/shm, and the name works afterwards.
TEST_P(Traps, AKillWhileASemaphoreIsMadeLeavesNothing) {
    const std::string program = kit::ProgramPath("events", build());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto killed = ovtest::RunChild([&] {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(1001, 1001, 1001) != 0 ||
                ::setresuid(1001, 1001, 1001) != 0 || !killAtLink())
                return 90;
            ::execl(program.c_str(), program.c_str(), "SEMAPHORE", nullptr);
            return 91;
        });
        ASSERT_FALSE(killed.exited()) << killed.out;
        ASSERT_TRUE(WIFSIGNALED(killed.status) && WTERMSIG(killed.status) == SIGSYS) << killed.status;
        std::vector<std::string> left = semaphoreFiles();
        EXPECT_TRUE(left.empty()) << left.front();
        removeSemaphores();
    }
    kit::Options o;
    o.user = 1001;
    o.group = 1001;
    auto r = run(build(), {"SEMAPHORE"}, o);
    EXPECT_EQ(r.code(), 0) << r.err;
    EXPECT_TRUE(Has(LineFeeds(r.out), "t=0 /t=0 u=1 slash=-1 t=0\n")) << r.out;
}

TEST_P(Traps, SetResetAndEvent) {
    auto r = run(build(), {"SETRESET"});
    EXPECT_EQ(LineFeeds(r.out),
              "set=0 event=-1 again=-1 value=1\n"
              "reset=-1 value=0 event=0 reset=0\n")
        << r.err;
}

// WAIT EVENT blocks until a helper outside the program posts the semaphore a second later.
TEST_P(Traps, WaitEventReturnsWhenAHelperPosts) {
    auto helper = std::async(std::launch::async, [] {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!ovtest::Exists("/dev/shm/sem.WAKE") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        sem_t* s = ::sem_open("/WAKE", 0);
        if (s == SEM_FAILED) return std::chrono::steady_clock::now();
        ::sem_post(s);
        ::sem_close(s);
        return std::chrono::steady_clock::now();
    });
    auto t0 = std::chrono::steady_clock::now();
    auto r = run(build(), {"WAIT", "WAKE"});
    auto posted = helper.get();
    EXPECT_EQ(LineFeeds(r.out), "waiting 0\nwoke -1 value=0\n") << r.err;
    EXPECT_GE(std::chrono::steady_clock::now(), posted);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

// A break signal ends a program waiting for an event, with the line that says the statement was
// left undone, as every other wait a break cuts short.
TEST_P(Traps, WaitEventEndsOnABreak) {
    kit::Options o;
    o.signal = SIGTERM;
    o.signalAfter = "waiting";
    auto r = run(build(), {"WAIT", "NEVER"}, o);
    EXPECT_EQ(r.code(), 254) << r.out << r.err;
    EXPECT_FALSE(Has(r.out, "woke")) << r.out;
    EXPECT_TRUE(Has(r.err, "Statement not done, program ended by SIGTERM in events.b:main")) << r.err;
}

// Timers on row 3, each scenario on semaphores of its own, all running at once.
TEST_P(Traps, Timers) {
    struct Case {
        std::vector<std::string> args;  // kind, seconds, watch, [BEFORE]
        int fires;
        long from, to;  // bounds of the first fire (ms from just before the timer was set)
    };
    const std::vector<Case> cases = {
        // More than two seconds after it was set: the Unix second must have moved on by three.
        {{"ELAPSED", "2", "6"}, 1, 2000, 5000},
        {{"AT", "2", "5"}, 1, 1000, 4000},
        {{"SYNC", "2", "5"}, 1, -1, 4000},
        // Already passed: the next check.
        {{"ELAPSED", "-5", "2"}, 1, -1, 1000},
        // No period, no timer.
        {{"SYNC", "0", "2"}, 0, -1, -1},
        {{"SYNC", "-5", "2"}, 0, -1, -1},
        // A timer set before ON EVENT GOTO of its row is cleared by it.
        {{"ELAPSED", "0", "2", "BEFORE"}, 0, -1, -1},
    };
    std::vector<std::future<kit::Result>> runs;
    for (size_t i = 0; i < cases.size(); ++i) {
        std::vector<std::string> args = {"TIMER", "T" + std::to_string(i) + "-"};
        args.insert(args.end(), cases[i].args.begin(), cases[i].args.end());
        std::string b = build();
        runs.push_back(std::async(std::launch::async, [b, args] { return run(b, args); }));
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        Fired f = parseFired(runs[i].get());
        std::string what = c.args[0] + " " + c.args[1] + (c.args.size() > 3 ? " " + c.args[3] : "");
        EXPECT_EQ(f.fires, c.fires) << what << "\n" << f.out;
        if (c.fires == 0) continue;
        // Whole milliseconds: a fire just past the bound may read as the bound itself.
        EXPECT_GE(f.first, c.from) << what << "\n" << f.out;
        EXPECT_LT(f.first, c.to) << what << "\n" << f.out;
        EXPECT_EQ(f.state, 5) << what;
        // The trap took the event.
        EXPECT_EQ(f.value, 0) << what;
    }
}

TEST_P(Traps, LowerRowFiresFirst) {
    auto r = run(build(), {"ORDER"});
    EXPECT_EQ(LineFeeds(r.out), "fired 1 state=5\nfired 2 state=5\ndone\n") << r.err;
}

// Switched off, a set event waits; switched on, it fires at the next statement. A set row
// without a trap never fires.
TEST_P(Traps, SwitchedOffAndUnarmedRows) {
    auto r = run(build(), {"HOLD"});
    EXPECT_EQ(LineFeeds(r.out), "held value=1\nswitched on\nfired state=5 value=0\nunarmed value=1\n") << r.err;
}

TEST_P(Traps, EventCallRunsTheRoutineAndGoesOn) {
    auto r = run(build(), {"CALL"});
    EXPECT_EQ(LineFeeds(r.out), "routine state=5\nafter state=0 calls=1 value=0\noff calls=1 value=1\n") << r.err;
}

TEST_P(Traps, KeyTokensAndCount) {
    auto r = run(build(), {"KEYTOKENS"});
    EXPECT_EQ(r.code(), 0) << r.err;
    EXPECT_EQ(LineFeeds(r.out),
              "token 0: 59\ntoken 1B: 59\ntoken 112C: 59\ntoken 8061: 59\ntoken FFFFFFFF: 59\n"
              "unarmed count=0\n"
              // a, A and Ctrl-A share one row.
              "armed count=3\n"
              "left count=2 bits=300\n");
}

TEST_P(Traps, InvalidTokenIsError59) {
    auto r = run(build(), {"BADTOKEN"});
    EXPECT_EQ(r.code(), 253) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "Error 59 Invalid ON KEY token")) << r.out;
    r = run(build(), {"BADTOKENTRAP"});
    EXPECT_EQ(r.code(), 0) << r.err;
    EXPECT_EQ(LineFeeds(r.out), "trapped ERR=59\n");
}

// The same as translated code arms a key, with no statement frame of its own around the call.
TEST_P(Traps, InvalidTokenOfABareStatementReachesTheHandler) {
    auto r = run(build(), {"BADTOKENBARE"});
    EXPECT_EQ(r.code(), 253) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "Error 59 Invalid ON KEY token")) << r.out;
    EXPECT_FALSE(Has(r.out, "not reached")) << r.out;
    EXPECT_FALSE(Has(r.err, "terminate called")) << r.err;
    r = run(build(), {"BADTOKENBARETRAP"});
    EXPECT_EQ(r.code(), 0) << r.out << r.err;
    EXPECT_EQ(LineFeeds(r.out), "trapped ERR=59 count=0\narmed count=1\n");
    r = run(build(), {"BADTOKENBARECATCH"});
    EXPECT_EQ(r.code(), 0) << r.out << r.err;
    EXPECT_EQ(LineFeeds(r.out), "caught 59\n");
}

// On terminfo there is no mouse: the statements change nothing, and GOTO still gives a buffer.
TEST_P(Traps, MouseStatementsDoNothingOnTerminfo) {
    kit::Options o;
    o.pty = true;
    o.env = {{"TERM", "xterm"}, {"LC_ALL", "C.UTF-8"}, {"-B_NOOVWM", ""}, {"-b_panelhub", ""}};
    auto r = run(build(), {"NOMOUSE"}, o);
    EXPECT_EQ(r.code(), 0) << r.out;
    EXPECT_TRUE(Has(r.out, "buffer=1 traps=300 before=300 calls=0 goto=0")) << r.out;
}

namespace {

// A keytraps scenario in a tmux pane on curses (xterm-256color); keys are tmux key names, each
// batch sent once the program's log holds the text before it.
struct Pane {
    ovtest::Tmux tmux;
    std::string log;

    bool Start(const std::string& build, const std::vector<std::string>& args) {
        static int n = 0;
        log = "/tmp/keytraps-" + build + "-" + std::to_string(++n) + ".log";
        ::unlink(log.c_str());
        std::string cmd = "env -u B_NOOVWM -u b_panelhub TERM=xterm-256color LC_ALL=C.UTF-8 KIT_LOG=" + log + " " +
                          ovtest::ShellQuote(kit::ProgramPath("keytraps", build));
        for (const std::string& a : args) cmd += " " + ovtest::ShellQuote(a);
        return tmux.Start(cmd + "; echo EXIT=$?");
    }
    bool WaitLog(const std::string& text) { return ovtest::WaitForFileText(log, text, 120000); }
    void Keys(std::vector<std::string> keys) {
        std::vector<std::string> cmd = {"send-keys", "-t", "t"};
        cmd.insert(cmd.end(), keys.begin(), keys.end());
        tmux.Run(cmd);
    }
    std::string Log() { return ovtest::ReadFile(log); }
};

}  // namespace

TEST_P(Traps, KeyTrapsUnderCurses) {
    struct Case {
        const char* token;
        std::vector<std::string> keys;
        const char* result;
    };
    const Case cases[] = {
        {"0x1101", {"S-Up"}, "trapped token=1101 state=3 left=0"},
        {"280", {"F12"}, "trapped token=118 state=3 left=0"},
        // An extended key whose code comes from the terminal description.
        {"0x2101", {"C-Up"}, "trapped token=2101 state=3 left=0"},
        {"1", {"C-a"}, "trapped token=2001 state=3 left=0"},
        {"0x410F", {"M-F3"}, "trapped token=410F state=3 left=0"},
    };
    for (const Case& c : cases) {
        Pane p;
        ASSERT_TRUE(p.Start(build(), {"KEY", c.token}));
        ASSERT_TRUE(p.WaitLog("ready")) << p.tmux.Capture();
        p.Keys(c.keys);
        EXPECT_TRUE(p.WaitLog("trapped")) << c.token << "\n" << p.Log() << p.tmux.Capture();
        EXPECT_TRUE(Has(p.Log(), c.result)) << c.token << "\n" << p.Log();
    }
}

// ON KEY 'a': a typed A does not fire it, a typed a does.
TEST_P(Traps, LetterTrapTakesOnlyItsCase) {
    Pane p;
    ASSERT_TRUE(p.Start(build(), {"KEY", "97"}));
    ASSERT_TRUE(p.WaitLog("ready")) << p.tmux.Capture();
    p.Keys({"A"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(Has(p.Log(), "trapped")) << p.Log();
    p.Keys({"a"});
    ASSERT_TRUE(p.WaitLog("trapped")) << p.Log();
    EXPECT_TRUE(Has(p.Log(), "trapped token=61 state=3 left=0")) << p.Log();
}

// The keys typed behind the trap's key are gone when the handler runs.
TEST_P(Traps, KeysBehindTheTrapKeyAreDropped) {
    Pane p;
    ASSERT_TRUE(p.Start(build(), {"KEY", "1", "WAIT"}));
    ASSERT_TRUE(p.WaitLog("ready")) << p.tmux.Capture();
    p.Keys({"C-a", "x", "y", "z", "F5"});
    ASSERT_TRUE(p.WaitLog("trapped")) << p.Log();
    EXPECT_TRUE(Has(p.Log(), "trapped token=2001 state=3 left=0")) << p.Log();
}

// Statements that run one right behind the other still meet a key typed meanwhile: the trap
// fires, and without a trap the keys are seen and left, in their order, for the program to read.
TEST_P(Traps, KeyTypedDuringABusyLoopIsSeen) {
    Pane p;
    ASSERT_TRUE(p.Start(build(), {"KEY", "1", "BUSY"}));
    ASSERT_TRUE(p.WaitLog("ready")) << p.tmux.Capture();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    p.Keys({"C-a"});
    ASSERT_TRUE(p.WaitLog("trapped")) << p.Log() << p.tmux.Capture();
    EXPECT_TRUE(Has(p.Log(), "trapped token=2001 state=3 left=0")) << p.Log();

    Pane q;
    ASSERT_TRUE(q.Start(build(), {"TYPEDAHEAD"}));
    ASSERT_TRUE(q.WaitLog("ready")) << q.tmux.Capture();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    q.Keys({"x", "y", "z"});
    ASSERT_TRUE(q.WaitLog("end")) << q.Log() << q.tmux.Capture();
    EXPECT_TRUE(Has(q.Log(), "typed ahead [xyz]")) << q.Log();
}

// The trap fires while INPUT reads, which is left unfinished.
TEST_P(Traps, KeyTrapInsideInput) {
    Pane p;
    ASSERT_TRUE(p.Start(build(), {"INPUTKEY"}));
    ASSERT_TRUE(p.WaitLog("ready")) << p.tmux.Capture();
    p.Keys({"a", "b", "F12", "c", "Enter"});
    ASSERT_TRUE(p.WaitLog("trapped")) << p.Log();
    EXPECT_TRUE(Has(p.Log(), "trapped in input token=118 state=3")) << p.Log();
    EXPECT_FALSE(Has(p.Log(), "line [")) << p.Log();
}

namespace {

// An xterm report (SGR form) of button code b at the 0-based screen column x and row y; a click is
// its press and release written at once, as curses joins them.
std::string report(int b, int x, int y, bool press) {
    return "\x1b[<" + std::to_string(b) + ";" + std::to_string(x + 1) + ";" + std::to_string(y + 1) + (press ? "M" : "m");
}
std::string click(int b, int x, int y) { return report(b, x, y, true) + report(b, x, y, false); }

// Runs a keytraps scenario on a pty under curses and writes the report once it is ready; the log
// when text has appeared in it.
std::string mouse(const std::string& build, const std::string& scenario, const std::string& input,
                  const std::string& until) {
    static int n = 0;
    std::string log = "/tmp/mouse-" + build + "-" + std::to_string(++n) + ".log";
    ::unlink(log.c_str());
    ovtest::PtyOptions o;
    o.env = {{"TERM", "xterm"}, {"LC_ALL", "C.UTF-8"}, {"-B_NOOVWM", ""}, {"-b_panelhub", ""}, {"KIT_LOG", log}};
    ovtest::PtyChild child;
    if (!child.Exec({kit::ProgramPath("keytraps", build), scenario}, o)) return "no start";
    if (!ovtest::WaitForFileText(log, "ready", 120000)) return "not ready: " + ovtest::ReadFile(log);
    // Reporting is on once the program is ready; a little more for curses to have asked the
    // terminal for it.
    child.Write(input);
    ovtest::WaitForFileText(log, until, 120000);
    child.Finish();
    return ovtest::ReadFile(log);
}

}  // namespace

// Inside window 1, opened at column 5 and row 3: the 0-based screen point (9, 4) is its text.
TEST_P(Traps, ClickWithOnlyOnMouse) {
    std::string log = mouse(build(), "MOUSE", click(0, 9, 4), "end");
    EXPECT_TRUE(Has(log, "mouse button=20 col=10 row=5 window=1 frame=0 state=4")) << log;
}

TEST_P(Traps, ClickKindTakesItsOwnHandler) {
    std::string log = mouse(build(), "LEFT", click(0, 9, 4), "end");
    EXPECT_TRUE(Has(log, "left button=20 col=10 row=5 window=1 frame=0 state=4")) << log;
}

TEST_P(Traps, ClickCallRunsTheRoutineAndGoesOn) {
    std::string log = mouse(build(), "LEFTCALL", click(0, 2, 1), "end");
    EXPECT_TRUE(Has(log, "routine button=20 col=3 row=2 window=0 frame=0 state=4")) << log;
    EXPECT_TRUE(Has(log, "after calls=1 state=0")) << log;
}

// With ON MOUSE switched off, a right click while only the left click kind is armed fills the
// globals and jumps nowhere.
TEST_P(Traps, EventWithoutItsTrapOnlyFillsTheGlobals) {
    std::string log = mouse(build(), "SUSPENDED", click(2, 2, 1), "end");
    EXPECT_TRUE(Has(log, "globals button=8 col=3 row=2 window=0 frame=0 state=0")) << log;
    EXPECT_FALSE(Has(log, "fired")) << log;
}
