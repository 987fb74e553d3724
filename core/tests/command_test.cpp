#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/account.h"
#include "base/charset.h"
#include "base/session.h"
#include "core/cmdgroup.h"
#include "core/command.h"
#include "core/keyed.h"
#include "core/init.h"
#include "core/names.h"
#include "core/nargv.h"
#include "tests/support/pty.h"
#include "tests/support/sandbox.h"
#include "tests/support/sigterm.h"
#include "wman/term.h"

using namespace ovrin;
using ovtest::RunChild;

namespace {

const char* const kWork = "/home/sales/disks/s/work";

// A program built beside this test.
std::string besideTest(const char* name) {
    char self[4096] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string p(self, n > 0 ? size_t(n) : 0);
    return p.substr(0, p.rfind('/') + 1) + name;
}

std::string helperPath() { return besideTest("ovenvchild"); }

std::string shmPath(int slot) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "/dev/shm/ovrin-%03d-environ", slot);
    return buf;
}

// Writes an environment image of the given bytes for a slot, as a child would leave it.
void writeImage(int slot, const std::string& bytes) {
    ovtest::WriteFile(shmPath(slot), bytes, 0660);
}

// An account with its disk, and a child that starts as a program of it inside its work folder.
void writeSalesAccount() {
    ovtest::WriteAccountFile("[sales]\nb_uid = 100\n");
    ovtest::MakeDirs("/home/sales");
}

void startInWork(const char* prog = "cmdtest") {
    char a0[64];
    std::snprintf(a0, sizeof a0, "%s", prog);
    char* argv[] = {a0, nullptr};
    t_Init(1, argv, 1, false);
    ovtest::MakeDirs(kWork);
    if (chdir(kWork) != 0) std::_Exit(90);
    setenv("PWD", kWork, 1);
}

const std::map<std::string, std::string> kSalesEnv = {{"b_account", "sales"}, {"-b_master", ""}, {"-b_uid", ""}};

// The shell's single-quoted form of a converted redirection target.
std::string quotedPath(const char* name) {
    CBString p = t_ovrin_fn_2_linux_fn(name);
    std::string out = "'";
    for (char c : p.str()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Writes past the terminal layer's stream, which may be wide-oriented by then.
void rawPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void rawPrintf(const char* fmt, ...) {
    std::fflush(stdout);
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n > 0 && ::write(1, buf, size_t(n)) != n) std::_Exit(96);
}

std::string envOr(const char* name, const char* none = "(unset)") {
    const char* v = std::getenv(name);
    return v ? v : none;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The shell line of a command line of the system.

TEST(CommandLine, EscapesQuotesAndRedirectsAsTheShellMustSeeThem) {
    writeSalesAccount();
    auto r = RunChild(
        [] {
            startInWork();
            struct Case {
                std::string line;
                std::string expect;
            };
            const Case cases[] = {
                {"COPY report.lst \"a b\"", "copy report.lst \\\"\"a b\\\"\""},
                {"echo hi >  OUT.TXT", "echo hi >" + quotedPath("OUT.TXT")},
                {"echo hi >>log.txt", "echo hi >>" + quotedPath("log.txt")},
                {"sort <in.txt |MORE", "sort <" + quotedPath("in.txt") + " |MORE"},
                {" ECHO X", " ECHO X"},
                {"/BIN/ECHO X", "/BIN/ECHO X"},
                {"./RUN X", "./RUN X"},
                {"ECHO a(b)", "echo a \\(b \\)"},
                {"echo #&;'*!?~^[]{}$`\\", "echo \\#\\&\\;\\'\\*\\!\\?\\~\\^\\[\\]\\{\\}\\$\\`\\\\"},
                {"START PROG Arg", "start prog Arg"},
                {"Start  PROG", "start  PROG"},
                {"", ""},
                // Inside quoted parts the shell's dollar, backquote and backslash are plain text.
                {"echo \"$(touch m) `id` a\\b\"", "echo \\\"\"\\$(touch m) \\`id\\` a\\\\b\\\"\""},
                {"echo \"open", "echo \\\"\"open\""},
                {"echo a\"x y\"b", "echo a\\\"\"x y\\\"\"b"},
                // A line feed would end the command and start another.
                {"echo a\nrm x", "echo a rm x"},
                // Redirection targets are one quoted word, whatever they hold.
                {"echo hi >\"a b;c$d\"", "echo hi >" + quotedPath("a b;c$d")},
                {"echo hi >x;touch m", "echo hi >" + quotedPath("x;touch") + " m"},
                {"echo hi >it's", "echo hi >" + quotedPath("it's")},
                {"echo hi 2>err.txt", "echo hi 2>" + quotedPath("err.txt")},
            };
            int bad = 0;
            for (const auto& c : cases) {
                CBString got = t_CommandLine(c.line.c_str());
                if (got.str() != c.expect) {
                    std::printf("line [%s]\n  got  [%s]\n  want [%s]\n", c.line.c_str(), got.c_str(),
                                c.expect.c_str());
                    ++bad;
                }
            }
            if (!t_CommandLine(nullptr).empty()) ++bad;
            return bad;
        },
        kSalesEnv);
    EXPECT_EQ(r.code(), 0) << r.out;
}

// ---------------------------------------------------------------------------------------------
// Running commands.

TEST(System, FormsStatusesAndErrno) {
    writeSalesAccount();
    struct Case {
        const char* line;
        const char* out;
        int code;  // errno afterwards
        bool ran;  // a status other than 0 may come back
    };
    const Case cases[] = {
        {"shell echo hi", "hi\n", 0, true},
        {"  SHELL echo hi", "hi\n", 0, true},
        {"shell ", "", 0, false},
        {"wait ", "", 0, false},
        {"pipe ", "", 0, false},
        {"   ", "", 0, false},
        {"shell exit 3", "", 3, true},
        {"shell kill -KILL $$", "", 137, true},
        {"shell kill -TERM $$", "", 143, true},
        {"false", "", 1, true},
        {"shell", "", 127, true},  // an ordinary command word without its blank
        {"ECHO Hi There", "Hi There\n", 0, true},
        {"wait echo hi", "hi\n", 0, true},  // no terminal on standard input: no key is awaited
    };
    for (const auto& c : cases) {
        auto r = RunChild(
            [&] {
                startInWork();
                int fd = open("/dev/null", O_RDONLY);
                dup2(fd, 0);
                errno = 77;
                int st = t_system(c.line);
                int e = errno;
                std::fflush(stdout);
                std::printf("|%d|%d", st != 0, e);
                return 0;
            },
            kSalesEnv);
        std::string want = std::string(c.out) + "|" + (c.ran && c.code ? "1" : "0") + "|" + std::to_string(c.code);
        EXPECT_EQ(r.out, want) << c.line;
    }
}

// A redirection whose file the line cannot name stops the whole line: the command never runs
// (the shell would take an empty word for the file), a message names the name and says why, and
// errno tells the caller the line failed.
TEST(System, RedirectionThatNamesNoFileIsNotRun) {
    writeSalesAccount();
    struct Case {
        const char* cwd;  // the folder the line runs in
        const char* line;
        int code;
        const char* message;
    };
    const std::string off = "/home/sales/off";  // not under the account's disks
    const Case cases[] = {
        {"off", "echo one > out5", 19, "Command not run: the file name \"out5\" after > is not on a drive\r\n"},
        {"off", "cat < /home/sales/off/in.txt", 19,
         "Command not run: the file name \"/home/sales/off/in.txt\" after < is not on a drive\r\n"},
        {"off", "echo one >> \"out 5\" | cat", 19,
         "Command not run: the file name \"out 5\" after >> is not on a drive\r\n"},
        {"work", "echo one > out5:q", 19, "Command not run: the file name \"out5:q\" after > is not on a drive\r\n"},
        // Another account's name: its disks are not there.
        {"work", "echo one >out5 2>nobody\\err.txt", 19,
         "Command not run: the file name \"nobody\\err.txt\" after > is not on a drive\r\n"},
        {"work", "echo one >", 1009, "Command not run: no file name after >\r\n"},
        {"work", "echo one > \"\" ", 1009, "Command not run: no file name after >\r\n"},
        {"work", "cat < | cat", 1009, "Command not run: no file name after <\r\n"},
    };
    for (const auto& c : cases) {
        auto r = RunChild(
            [&] {
                startInWork();
                ovtest::MakeDirs(off);
                ovtest::WriteFile(off + "/in.txt", "in\n");
                if (std::strcmp(c.cwd, "off") == 0) {
                    if (chdir(off.c_str()) != 0) return 90;
                    setenv("PWD", off.c_str(), 1);
                }
                int fd = open("/dev/null", O_RDONLY);
                dup2(fd, 0);
                errno = 0;
                CBString shellLine = t_CommandLine(c.line);
                const int lineCode = errno;
                errno = 77;
                const int st = t_system(c.line);
                const int e = errno;
                std::fflush(stdout);
                rawPrintf("|%d|%d|%d|%d", st, e, lineCode, int(shellLine.length()));
                return 0;
            },
            kSalesEnv);
        const std::string code = std::to_string(c.code);
        EXPECT_EQ(r.out, std::string(c.message) + "|-1|" + code + "|" + code + "|0") << c.line;
        EXPECT_FALSE(ovtest::Exists(off + "/out5")) << c.line;
        EXPECT_FALSE(ovtest::Exists(std::string(kWork) + "/out5")) << c.line;
    }

    // The same lines with names on a drive run as before, and t_CommandLine says so.
    auto r = RunChild(
        [] {
            startInWork();
            int fd = open("/dev/null", O_RDONLY);
            dup2(fd, 0);
            errno = 77;
            CBString shellLine = t_CommandLine("echo one > out5");
            const int lineCode = errno;
            const int st = t_system("echo one > out5");
            rawPrintf("|%d|%d|%d", st, errno, lineCode);
            return shellLine.empty() ? 1 : 0;
        },
        kSalesEnv);
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(r.out, "|0|0|0");
    EXPECT_EQ(ovtest::ReadFile(std::string(kWork) + "/out5"), "one\n");
}

// Plain lines start their program without the shell; everything else, and every start that
// fails, must still give exactly what the shell gives.
TEST(System, PlainLinesAndShellLinesGiveTheSameResults) {
    writeSalesAccount();
    struct Case {
        const char* line;
        int code;          // errno afterwards
        const char* file;  // a file the line writes, or nullptr
        std::string text;  // its contents
        const char* err;   // text the shell writes to standard error, or nullptr
    };
    const std::string home = envOr("HOME");
    const Case cases[] = {
        {"shell /bin/true", 0, nullptr, "", nullptr},
        {"/bin/true", 0, nullptr, "", nullptr},
        {"shell /bin/false", 1, nullptr, "", nullptr},
        {"shell  touch \t made1  made2 ", 0, "made2", "", nullptr},
        {"shell sh three.sh", 3, nullptr, "", nullptr},
        {"shell sh selfkill.sh", 137, nullptr, "", nullptr},
        {"shell sh selfint.sh", 130, nullptr, "", nullptr},  // SIGINT is the caller's again in the child
        {"shell sh args.sh one two", 0, "args.out", "one:two\n", nullptr},
        {"shell nosuchprogram x", 127, nullptr, "", "not found"},
        {"shell ./noexec", 126, nullptr, "", "ermission denied"},
        {"shell echo $HOME >home.out", 0, "home.out", home + "\n", nullptr},
        {"shell echo ab* >glob.out", 0, "glob.out", "ab1 ab2\n", nullptr},
        {"shell true", 0, nullptr, "", nullptr},
        {"shell false", 1, nullptr, "", nullptr},
        {"shell echo x=1 >eq.out", 0, "eq.out", "x=1\n", nullptr},
        {"shell A=5 sh var.sh", 0, "var.out", "5\n", nullptr},
        // The program sees the PWD the shell would hand on: the current folder, whatever was set.
        {"shell sh pwd.sh", 0, "pwd.out", std::string(kWork) + "\n", nullptr},
        {"shell sh pwd.sh stale", 0, "pwd.out", std::string(kWork) + "\n", nullptr},
        {"shell sh pwd.sh unset", 0, "pwd.out", std::string(kWork) + "\n", nullptr},
    };
    for (const auto& c : cases) {
        auto r = RunChild(
            [&] {
                startInWork();
                const std::string w = std::string(kWork) + "/";
                ovtest::WriteFile(w + "three.sh", "exit 3\n");
                ovtest::WriteFile(w + "selfkill.sh", "kill -KILL $$\n");
                ovtest::WriteFile(w + "selfint.sh", "kill -INT $$\nexit 0\n");
                ovtest::WriteFile(w + "args.sh", "printf '%s:%s\\n' \"$1\" \"$2\" >args.out\n");
                ovtest::WriteFile(w + "var.sh", "echo \"$A\" >var.out\n");
                ovtest::WriteFile(w + "pwd.sh", "env | grep '^PWD=' | cut -c5- >pwd.out\n");
                if (std::strstr(c.line, " stale")) setenv("PWD", "/", 1);
                if (std::strstr(c.line, " unset")) unsetenv("PWD");
                ovtest::WriteFile(w + "noexec", "exit 0\n", 0644);
                ovtest::WriteFile(w + "ab1", "");
                ovtest::WriteFile(w + "ab2", "");
                int fd = open("/dev/null", O_RDONLY);
                dup2(fd, 0);
                int efd = open((w + "err.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                dup2(efd, 2);
                errno = 77;
                t_system(c.line);
                int e = errno;
                // The caller's dispositions and mask are its own again.
                struct sigaction sa {};
                sigaction(SIGINT, nullptr, &sa);
                sigset_t mask;
                sigprocmask(SIG_SETMASK, nullptr, &mask);
                std::string file = c.file ? ovtest::ReadFile(w + c.file) : "";
                std::string err = ovtest::ReadFile(w + "err.out");
                bool errOk = c.err ? err.find(c.err) != std::string::npos : err.empty();
                std::fflush(stdout);
                std::printf("%d|%s|%d|%d|%d", e, file.c_str(), errOk, sa.sa_handler == SIG_DFL,
                            sigismember(&mask, SIGCHLD));
                return 0;
            },
            kSalesEnv);
        EXPECT_EQ(r.out, std::to_string(c.code) + "|" + c.text + "|1|1|0") << c.line;
    }
}

TEST(System, NothingInALineRunsACommandOfItsOwn) {
    writeSalesAccount();
    auto r = RunChild(
        [] {
            startInWork();
            const char* lines[] = {
                "echo \"$(touch marker1)\"",
                "echo \"`touch marker2`\"",
                "echo $(touch marker3)",
                "echo `touch marker4`",
                "echo a;touch marker5",
                "echo a&&touch marker6",
                "echo hi >x;touch marker7",
                "echo hi >\"$(touch marker8)\"",
                "echo hi >`touch marker9`",
                "echo a\ntouch marker10",
                "printf %s \"a\\b $HOME\"",
            };
            for (const char* l : lines) {
                t_system(l);
                std::printf("\n");
            }
            std::fflush(stdout);
            return 0;
        },
        kSalesEnv);
    for (int i = 1; i <= 10; ++i) EXPECT_FALSE(ovtest::Exists(std::string(kWork) + "/marker" + std::to_string(i))) << i;
    // The quoted text reaches the program whole, with the system's quotes around it.
    EXPECT_NE(r.out.find("\"$(touch marker1)\"\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"`touch marker2`\"\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"a\\b $HOME\""), std::string::npos) << r.out;
}

TEST(System, BytesThatBecomeWildcardsStayText) {
    // Bytes 0x80-0x85 of the system's set become '?' in UTF-8, after the line was escaped.
    writeSalesAccount();
    auto r = RunChild(
        [] {
            startInWork();
            for (const char* f : {"a1", "a2", "x1", "keep"}) ovtest::WriteFile(std::string(kWork) + "/" + f, "");
            const char* lines[] = {"echo a\x80", "echo \"a\x85 b\"", "rm -f x\x81", "echo *\x82", "echo \x83\x84"};
            for (const char* l : lines) {
                t_system(l);
                std::printf("|");
            }
            std::fflush(stdout);
            return 0;
        },
        kSalesEnv);
    EXPECT_EQ(r.out, "a?\n|\"a? b\"\n||*?\n|??\n|");
    EXPECT_TRUE(ovtest::Exists(std::string(kWork) + "/x1"));
    EXPECT_TRUE(ovtest::Exists(std::string(kWork) + "/a1"));
}

TEST(System, RedirectionWritesTheConvertedFile) {
    writeSalesAccount();
    auto r = RunChild(
        [] {
            startInWork();
            const char* targets[] = {"OUT.TXT", "a b;c$d", "x;touch", "it's", "$(touch marker8)"};
            const char* lines[] = {"echo hi >  OUT.TXT", "echo hi >\"a b;c$d\"", "echo hi >x;touch more",
                                   "echo hi >it's", "echo hi >\"$(touch marker8)\""};
            for (size_t i = 0; i < 5; ++i) {
                int st = t_system(lines[i]);
                std::string path = t_ovrin_fn_2_linux_fn(targets[i]).str();
                std::printf("%d:%d:%s", int(i), st, ovtest::ReadFile(path).c_str());
            }
            t_system("echo more >>OUT.TXT");
            std::printf("%s", ovtest::ReadFile(t_ovrin_fn_2_linux_fn("OUT.TXT").str()).c_str());
            std::fflush(stdout);
            return 0;
        },
        kSalesEnv);
    EXPECT_EQ(r.out, "0:0:hi\n1:0:hi\n2:0:hi more\n3:0:hi\n4:0:hi\nhi\nmore\n");
}

TEST(System, PipeLinesEndWithCarriageReturns) {
    writeSalesAccount();
    auto utf8Env = kSalesEnv;
    utf8Env["LC_ALL"] = "C.UTF-8";
    struct Case {
        std::string line;
        std::string out;
        int code;
    };
    const Case cases[] = {
        // 13 reaches a screen that is no terminal as a new line.
        {"pipe printf 'one\\ntwo\\n'", "one\r\ntwo\r\n", 0},
        {"PIPE printf 'no end'", "no end", 0},
        {"pipe printf '\\n\\nx\\n'", "\r\n\r\nx\r\n", 0},
        // Longer than one piece: it arrives whole, only its end followed by 13.
        {"pipe printf '%01200d\\n' 0", std::string(1200, '0') + "\r\n", 0},
        // A character that straddles the end of a piece is not cut in two.
        {"pipe printf '%0509d\\303\\251x\\n' 0", std::string(509, '0') + "\xC3\xA9x\r\n", 0},
        {"pipe echo hi; exit 5", "hi\r\n", 5},
        {"pipe kill -KILL $$", "", 137},
    };
    for (const auto& c : cases) {
        auto r = RunChild(
            [&] {
                // A program's own standard output, in a UTF-8 locale: the screen shows wide characters.
                ovtest::FreshStdout();
                startInWork();
                int st = t_system(c.line.c_str());
                int err = errno;
                rawPrintf("|%d|%d", st == 0 ? 0 : 1, err);
                return 0;
            },
            utf8Env);
        EXPECT_EQ(r.out, c.out + "|" + (c.code ? "1" : "0") + "|" + std::to_string(c.code)) << c.line;
    }
}

// A "pipe " line whose shell leaves a child in the background that keeps the output pipe open:
// the program does not wait on the pipe for as long as that child runs (it spun meanwhile); it
// takes what came, and the shell's status.
TEST(System, APipeLineEndsWithItsShellWhateverItLeftRunning) {
    writeSalesAccount();
    ovtest::MakeDirs(kWork);
    const std::string go = std::string(kWork) + "/go";
    ::unlink(go.c_str());
    auto r = RunChild(
        [&] {
            ovtest::FreshStdout();
            startInWork();
            // Lets the background child end should the program wait for it.
            pid_t watchdog = ::fork();
            if (watchdog == 0) {
                ::sleep(30);
                ovtest::WriteFile(go, "");
                ::_exit(0);
            }
            std::string line = "pipe (while [ ! -e " + go + " ]; do sleep 0.1; done) & echo hi; exit 3";
            int st = t_system(line.c_str());
            int err = errno;
            bool early = !ovtest::Exists(go);
            ::kill(watchdog, SIGKILL);
            ::waitpid(watchdog, nullptr, 0);
            ovtest::WriteFile(go, "");
            rawPrintf("|%d|%d|%s", WIFEXITED(st) ? WEXITSTATUS(st) : -1, err, early ? "early" : "late");
            return 0;
        },
        kSalesEnv);
    EXPECT_EQ(r.out, "hi\r\n|3|3|early");
}

TEST(System, WaitFormTakesOneKeyFromTheTerminal) {
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        struct termios t;
        tcgetattr(0, &t);
        t.c_lflag &= ~tcflag_t(ICANON | ECHO);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        tcsetattr(0, TCSANOW, &t);
        // The terminal layer records at start-up that the keyboard is a terminal.
        ::unsetenv("B_NOOVWM");
        TermInit(TERM_PLAIN);
        std::printf("go\n");
        std::fflush(stdout);
        int st = t_system("wait echo hi");
        int e = errno;
        std::printf("[%d %d]", st, e);
        std::fflush(stdout);
        // The next key is the program's again.
        char rest = '?';
        if (read(0, &rest, 1) != 1) rest = '!';
        std::printf("%c", rest);
        std::fflush(stdout);
        _exit(0);
    }
    std::string out;
    bool sent = false;
    bool sentNext = false;
    for (;;) {
        struct pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) break;  // a guard against a hang, not a speed check
        char buf[256];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, size_t(n));
        if (!sent && out.find("^\b") != std::string::npos) {
            // Keys typed while the command runs are dropped when the program takes the terminal
            // back: one key at a time.
            ASSERT_EQ(write(master, "k", 1), 1);
            sent = true;
        }
        if (sent && !sentNext && out.find("]") != std::string::npos) {
            ASSERT_EQ(write(master, "z", 1), 1);
            sentNext = true;
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    EXPECT_TRUE(sent) << out;
    EXPECT_EQ(out, "go\r\nhi\r\n^\b\b[0 0]z");
}

// The pids a file holds, one a line.
std::vector<pid_t> pidsIn(const std::string& path) {
    std::vector<pid_t> pids;
    std::ifstream in(path);
    for (long p; in >> p;) pids.push_back(pid_t(p));
    return pids;
}

// A fresh pid list and ./pidsleep in the work folder, a script that notes its pid in the list and
// becomes a sleep of the given seconds: its pid is the sleep's. With the argument "deaf" it
// ignores the signals deafTo names, and so does the sleep, which inherits that. The list's path.
std::string pidSleeper(const char* deafTo, int seconds) {
    ovtest::MakeDirs(kWork);
    const std::string pids = std::string(kWork) + "/pids";
    ::unlink(pids.c_str());
    ovtest::WriteFile(std::string(kWork) + "/pidsleep", "#!/bin/sh\n[ \"$1\" = deaf ] && trap '' " + std::string(deafTo) +
                                                            "\necho $$ >> " + pids + "\nexec sleep " +
                                                            std::to_string(seconds) + "\n");
    ::chmod((std::string(kWork) + "/pidsleep").c_str(), 0755);
    return pids;
}

// A program in the work folder that takes SIGTERM for a stop, as the run time does; its pid.
pid_t startStoppable() {
    startInWork();
    ovtest::NoteSigterm();
    g_stopLockWaits = ovtest::TermSeen;
    return ::getpid();
}

// Until a process of that name is there.
bool waitForProcess(const std::string& name) {
    for (int i = 0; i < 120 * 100 && !ovtest::ProcessNamed(name); ++i) ::usleep(10000);
    return ovtest::ProcessNamed(name) != 0;
}

// A SIGTERM to the program while its command runs ends every process the command started, not
// only the first: the processes of a pipeline the shell runs, the one a plain line runs without
// it, one that ignores SIGTERM (it gets SIGKILL after a short grace), and a command whose output
// the program reads. The caller gets the status the command really had: ended by a signal. So
// it is for a program on the terminal of a login menu, whose command stays in its group.
TEST(System, AStopEndsEveryProcessOfTheCommand) {
    writeSalesAccount();
    struct Case {
        const char* line;
        size_t processes;  // how many note their pid before the stop comes
    };
    const Case cases[] = {
        {"./pidsleep | ./pidsleep", 2},
        {"./pidsleep deaf | ./pidsleep", 2},
        {"./pidsleep", 1},
        {"shell ./pidsleep; ./pidsleep", 1},
        {"pipe ./pidsleep | cat", 1},
    };
    for (bool onTerminal : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.line);
            SCOPED_TRACE(onTerminal ? "on the terminal, the session's leader" : "without a terminal");
            const std::string pids = pidSleeper("TERM", 30);
            auto program = [&] {
                const pid_t program = startStoppable();
                // The stop comes once every process of the command is there.
                if (::fork() == 0) {
                    for (int i = 0; i < 120 * 100 && pidsIn(pids).size() < c.processes; ++i) ::usleep(10000);
                    ::kill(program, SIGTERM);
                    ::_exit(0);
                }
                int st = t_system(c.line);
                int e = errno;
                size_t alive = 0;
                for (pid_t p : pidsIn(pids)) alive += ovtest::ProcessAlive(p) ? 1 : 0;
                rawPrintf("|signal=%d errno=%d alive=%zu", WIFSIGNALED(st) ? WTERMSIG(st) : 0, e, alive);
                return 0;
            };
            std::string out;
            if (onTerminal) {
                ovtest::PtyChild child;
                ASSERT_TRUE(child.Start(program, ovtest::PtyOptions{true, true, true, 25, 80, kSalesEnv}));
                child.Finish();
                out = child.Output();
            } else {
                out = RunChild(program, kSalesEnv).out;
            }
            EXPECT_EQ(pidsIn(pids).size(), c.processes) << out;
            std::string tail = out.substr(std::min(out.size(), out.rfind('|')));
            const std::string want =
                "|signal=" + std::to_string(SIGTERM) + " errno=" + std::to_string(128 + SIGTERM) + " alive=0";
            EXPECT_EQ(tail, want) << out;
        }
    }
}

// Under a login menu the command stays in the program's group, and a process it leaves behind (a
// double fork, one in a session of its own) keeps no parent link to it: it comes to the program,
// whose stop ends it too (SIGKILL for one that ignores SIGTERM) and which reaps it. A child the
// program started itself is never taken for one: its end is still there for its own wait.
TEST(System, AStopUnderALoginMenuEndsWhatTheCommandLeftBehind) {
    writeSalesAccount();
    const char* const lines[] = {
        "shell (./pidsleep deaf &); ./pidsleep",
        "shell (setsid ./pidsleep deaf &); ./pidsleep",
    };
    auto parentOf = [](pid_t pid) {
        std::string stat = ovtest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        return close == std::string::npos ? pid_t(0) : pid_t(std::atol(stat.c_str() + close + 4));
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        const std::string pids = pidSleeper("TERM HUP", 60);
        auto program = [&] {
            const pid_t program = startStoppable();
            pid_t own = ::fork();
            if (own == 0) ::_exit(7);
            t_NoteOwnChild(own);
            // The stop comes once the deaf one has left the shell that started it.
            pid_t stopper = ::fork();
            if (stopper == 0) {
                auto leftItsShell = [&] {
                    for (pid_t p : pidsIn(pids)) {
                        std::string comm = ovtest::ReadFile("/proc/" + std::to_string(parentOf(p)) + "/comm");
                        if (ovtest::ProcessAlive(p) && comm != "sh\n") return true;
                    }
                    return false;
                };
                for (int i = 0; i < 120 * 100 && (pidsIn(pids).size() < 2 || !leftItsShell()); ++i) ::usleep(10000);
                ::kill(program, SIGTERM);
                ::_exit(0);
            }
            t_NoteOwnChild(stopper);
            t_system(line);
            size_t alive = 0;
            for (pid_t p : pidsIn(pids)) alive += ovtest::ProcessAlive(p) ? 1 : 0;
            // Every child of the program but its own two, ended ones too.
            size_t left = 0;
            for (auto const& e : std::filesystem::directory_iterator("/proc")) {
                pid_t p = pid_t(std::atol(e.path().filename().c_str()));
                if (p > 0 && p != own && p != stopper && parentOf(p) == program) ++left;
            }
            int st = 0;
            bool ownSeen = ::waitpid(own, &st, 0) == own && WIFEXITED(st) && WEXITSTATUS(st) == 7;
            ::waitpid(stopper, nullptr, 0);
            rawPrintf("|alive=%zu left=%zu own=%d", alive, left, ownSeen ? 1 : 0);
            return 0;
        };
        ovtest::PtyChild child;
        ASSERT_TRUE(child.Start(program, ovtest::PtyOptions{true, true, true, 25, 80, kSalesEnv}));
        child.Finish(120000);
        std::string out = child.Output();
        EXPECT_EQ(pidsIn(pids).size(), 2u) << out;
        EXPECT_EQ(out.substr(std::min(out.size(), out.rfind('|'))), "|alive=0 left=0 own=1") << out;
        for (pid_t p : pidsIn(pids)) ::kill(p, SIGKILL);
    }
}

// On the user's terminal the command's group is the terminal's foreground while it runs, as a
// shell makes it: a line the user types reaches a command that reads it, Ctrl-C reaches the
// command (the program goes on), and once the command has ended the program reads its keys again.
TEST(System, TheCommandHasTheTerminalWhileItRuns) {
    writeSalesAccount();
    struct Case {
        const char* line;
        const char* prompt;  // what the command writes once it waits; none: once its sleep runs
        const char* typed;
        const char* after;   // what the command writes after it
        int code;            // errno after the command
    };
    const Case cases[] = {
        {"shell printf 'ask:'; read x; echo got:$x", "ask:", "hello\n", "got:hello", 0},
        {"shell printf 'ready:'; sleep 60; echo slept", nullptr, "\x03", nullptr, 128 + SIGINT},
        {"./readysleep | cat", nullptr, "\x03", nullptr, 128 + SIGINT},
    };
    ovtest::MakeDirs(kWork);
    ovtest::WriteFile(std::string(kWork) + "/readysleep", "#!/bin/sh\nprintf ready:\nsleep 60\necho slept\n");
    ::chmod((std::string(kWork) + "/readysleep").c_str(), 0755);
    // The program as the session's leader, and as a job that a shell with job control runs: in a
    // group of its own, given the terminal, which the shell takes back at its end.
    for (bool asJob : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.line);
            SCOPED_TRACE(asJob ? "a job of a shell" : "the session's leader");
            auto program = [&] {
                startInWork();
                TermInit(TERM_PLAIN);
                rawPrintf("go\n");
                t_system(c.line);
                int e = errno;
                rawPrintf("[%d]", e);
                // The next key is the program's again.
                char key = '?';
                if (::read(0, &key, 1) != 1) key = '!';
                rawPrintf("key=%c\n", key);
                return 0;
            };
            auto shell = [&] {
                ::signal(SIGTTOU, SIG_IGN);
                pid_t job = ::fork();
                if (job == 0) {
                    // As a shell's child does too, so that the program starts in the foreground.
                    ::setpgid(0, 0);
                    ::tcsetpgrp(0, ::getpid());
                    ::signal(SIGTTOU, SIG_DFL);
                    std::_Exit(program());
                }
                ::setpgid(job, job);
                ::tcsetpgrp(0, job);
                int status = 0;
                while (::waitpid(job, &status, 0) < 0 && errno == EINTR) {
                }
                ::tcsetpgrp(0, ::getpgrp());
                return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
            };
            ovtest::PtyChild child;
            ASSERT_TRUE(child.Start(asJob ? std::function<int()>(shell) : std::function<int()>(program),
                                    ovtest::PtyOptions{true, true, true, 25, 80, kSalesEnv}));
            // A shell that meets Ctrl-C before it has started the sleep lets the sleep run: the key
            // is typed once the sleep is there.
            if (c.prompt) {
                ASSERT_TRUE(child.WaitFor(c.prompt)) << child.Output();
            } else {
                ASSERT_TRUE(waitForProcess("sleep")) << child.Output();
            }
            ASSERT_TRUE(child.Write(c.typed));
            ASSERT_TRUE(child.WaitFor("]")) << child.Output();
            ASSERT_TRUE(child.Write("z\n"));
            int status = child.Finish();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << child.Output();
            if (c.after) {
                EXPECT_NE(child.Output().find(c.after), std::string::npos) << child.Output();
            }
            EXPECT_EQ(child.Output().find("slept"), std::string::npos) << child.Output();
            EXPECT_NE(child.Output().find("[" + std::to_string(c.code) + "]"), std::string::npos) << child.Output();
            EXPECT_NE(child.Output().find("key=z"), std::string::npos) << child.Output();
        }
    }
}

// Under a login menu (a shell without job control, the session's leader, that ignores Ctrl-Z
// and runs the program in its own group) nothing would take the terminal back from a command's
// group, nor let a stopped program go on. A Ctrl-Z that the command takes stops neither the menu
// nor the program, and a program killed while its command runs leaves the menu reading the
// user's next line.
TEST(System, UnderALoginMenuTheTerminalStaysTheMenus) {
    writeSalesAccount();
    enum class What { CtrlZ, Kill };
    struct Case {
        What what;
        const char* name;
    };
    const Case cases[] = {{What::CtrlZ, "Ctrl-Z"}, {What::Kill, "the program killed"}};
    const std::string line = besideTest("ovkeystop") + " 3";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ovtest::PtyChild menu;
        ASSERT_TRUE(menu.Start(
            [&] {
                ::signal(SIGTSTP, SIG_IGN);
                pid_t program = ::fork();
                if (program == 0) {
                    startInWork();
                    TermInit(TERM_PLAIN);
                    t_system(line.c_str());
                    rawPrintf("[%d]", errno);
                    std::_Exit(0);
                }
                rawPrintf("program=%d\n", int(program));
                int status = 0;
                while (::waitpid(program, &status, 0) < 0 && errno == EINTR) {
                }
                rawPrintf("menu-again\n");
                char buf[64] = {};
                ssize_t n = ::read(0, buf, sizeof buf - 1);
                if (n < 0) rawPrintf("read-failed=%d\n", errno);
                else rawPrintf("got=%.*s", int(n), buf);
                return 0;
            },
            ovtest::PtyOptions{true, true, true, 25, 80, kSalesEnv}));
        ASSERT_TRUE(menu.WaitFor("ready")) << menu.Output();
        if (c.what == What::CtrlZ) {
            ASSERT_TRUE(menu.Write("\x1a"));
        } else {
            std::string const& out = menu.Output();
            size_t at = out.find("program=");
            ASSERT_NE(at, std::string::npos) << out;
            ::kill(pid_t(std::atoi(out.c_str() + at + 8)), SIGKILL);
        }
        // The command sleeps three seconds; the menu waits no longer than that once it goes on.
        ASSERT_TRUE(menu.WaitFor("menu-again", 30000)) << menu.Output();
        ASSERT_TRUE(menu.Write("abc\n"));
        EXPECT_TRUE(menu.WaitFor("got=abc", 30000)) << menu.Output();
        int status = menu.Finish(30000);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << menu.Output();
        if (c.what == What::CtrlZ) {
            // The command went on to its end, and so did the program.
            EXPECT_NE(menu.Output().find("slept"), std::string::npos) << menu.Output();
            EXPECT_NE(menu.Output().find("[0]"), std::string::npos) << menu.Output();
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The environment a child leaves for the program that ran it.

TEST(HandBack, ChildSetsAndUnsetsTheParentTakesItOver) {
    writeSalesAccount();
    ASSERT_TRUE(t_PidInit());
    const std::string helper = helperPath();
    auto r = RunChild(
        [&] {
            startInWork("myprog");
            int slot = t_GetPid();
            if (slot == 0) return 3;
            setenv("KEEPME", "kept", 1);
            setenv("DROPME", "x", 1);
            setenv("CHANGEME", "old", 1);
            std::string line = helper + " set NEWVAR hello unset DROPME set CHANGEME new";
            int st = t_system(line.c_str());
            int e = errno;
            const CUserStatus* us = t_GetUserStatus(slot);
            std::printf("%d %d NEWVAR=%s DROPME=%s CHANGEME=%s KEEPME=%s leader=%s image=%d prog=%s", st, e,
                        envOr("NEWVAR").c_str(), envOr("DROPME").c_str(), envOr("CHANGEME").c_str(),
                        envOr("KEEPME").c_str(), envOr("b_leader").c_str(), ovtest::Exists(shmPath(slot)),
                        us ? us->sProgram : "?");
            return 0;
        },
        kSalesEnv);
    EXPECT_EQ(r.code(), 0) << r.out;
    EXPECT_EQ(r.out,
              "0 0 NEWVAR=hello DROPME=(unset) CHANGEME=new KEEPME=kept leader=0 image=0 prog=myprog");
}

TEST(HandBack, EveryRunningFormButPipeTakesItOverAndExitCodesStand) {
    writeSalesAccount();
    ASSERT_TRUE(t_PidInit());
    const std::string helper = helperPath();
    struct Case {
        std::string line;
        std::string want;
    };
    const Case cases[] = {
        {helper + " set V one exit 7", "7 one image=0"},
        {"shell " + helper + " set V two", "0 two image=0"},
        {"SHELL " + helper + " set V three; exit 4", "4 three image=0"},
        // A pipe command's environment is not taken over; its image waits for the next reader.
        {"pipe " + helper + " set V four", "0 (unset) image=1"},
    };
    for (const auto& c : cases) {
        auto r = RunChild(
            [&] {
                startInWork();
                t_system(c.line.c_str());
                int e = errno;
                std::printf("%d %s image=%d", e, envOr("V").c_str(), ovtest::Exists(shmPath(t_GetPid())));
                return 0;
            },
            kSalesEnv);
        EXPECT_EQ(r.out, c.want) << c.line;
    }
}

TEST(HandBack, AnOldImageIsNeverTakenForTheChilds) {
    writeSalesAccount();
    ASSERT_TRUE(t_PidInit());
    auto r = RunChild(
        [&] {
            startInWork();
            int slot = t_GetPid();
            setenv("MINE", "1", 1);
            writeImage(slot, std::string("STALE=1\0\0", 9));
            // The command is no program of the system: it leaves no image of its own.
            int st = t_system("true");
            std::printf("%d STALE=%s MINE=%s image=%d", st, envOr("STALE").c_str(), envOr("MINE").c_str(),
                        ovtest::Exists(shmPath(slot)));
            return 0;
        },
        kSalesEnv);
    EXPECT_EQ(r.out, "0 STALE=(unset) MINE=1 image=0");
}

TEST(HandBack, WithoutASessionSlotNothingIsHandedBack) {
    writeSalesAccount();
    ovtest::RemoveTree("/dev/shm/ovrin-nucleus");
    const std::string helper = helperPath();
    auto r = RunChild(
        [&] {
            startInWork();
            writeImage(0, std::string("PLANTED=1\0\0", 11));
            std::string line = helper + " slot set NEWVAR hello";
            t_system(line.c_str());
            std::printf(" %d NEWVAR=%s PLANTED=%s reload=%d save=%d", t_GetPid(), envOr("NEWVAR").c_str(),
                        envOr("PLANTED").c_str(), t_ReloadEnviron(), t_SaveEnviron());
            std::printf(" image=%s", ovtest::ReadFile(shmPath(0)).c_str());
            return 0;
        },
        kSalesEnv);
    // The planted image stays untouched: nobody without a slot reads or writes it.
    EXPECT_EQ(r.out, "slot=0\n 0 NEWVAR=(unset) PLANTED=(unset) reload=0 save=1 image=PLANTED=1");
}

TEST(HandBack, SaveWritesEveryEntryThenOneNul) {
    ASSERT_TRUE(t_PidInit());
    auto r = RunChild([] {
        if (t_SetHighPid("sales", "saver") == 0) return 3;
        int slot = t_GetPid();
        t_AccountInit();  // the owner is the user "system"
        umask(077);
        static char a[] = "A=1", b[] = "B=two words", c[] = "NOEQUALS";
        static char* entries[] = {a, b, c, nullptr};
        environ = entries;
        bool ok = t_SaveEnviron();
        std::string bytes = ovtest::ReadFile(shmPath(slot));
        struct stat st = {};
        stat(shmPath(slot).c_str(), &st);
        clearenv();
        bool ok2 = t_SaveEnviron();
        std::string empty = ovtest::ReadFile(shmPath(slot));
        std::string shown;
        for (char c : bytes) shown += c ? c : '|';
        std::printf("%d %s %o %d:%d %d %zu %d", ok, shown.c_str(), unsigned(st.st_mode & 0777), int(st.st_uid),
                    int(st.st_gid), ok2, empty.size(), empty.empty() ? -1 : empty[0]);
        return 0;
    });
    EXPECT_EQ(r.out, "1 A=1|B=two words|NOEQUALS|| 660 990:990 1 1 0");
}

TEST(HandBack, ReloadReadsOnlyWithinTheImage) {
    ASSERT_TRUE(t_PidInit());
    struct Case {
        std::string image;
        std::string want;
    };
    const long page = sysconf(_SC_PAGESIZE);
    const Case cases[] = {
        {std::string("A=1\0B=x=y\0FLAG\0\0", 16), "1 A=1 B=x=y FLAG= X=(unset) image=0"},
        {std::string(1, '\0'), "1 A=(unset) B=(unset) FLAG=(unset) X=(unset) image=0"},
        {"X=" + std::string(size_t(page) - 4, 'v') + std::string(2, '\0'),
         "1 A=(unset) B=(unset) FLAG=(unset) X=" + std::string(size_t(page) - 4, 'v') + " image=0"},
        // Without the final NUL the image is not as a child writes it: it is not taken, and
        // nothing is read past the object for it, even where one entry fills a whole page.
        {std::string("A=1\0B=2\0", 8), "0 A=(unset) B=(unset) FLAG=(unset) X=keep image=0"},
        {std::string("A=1\0B=2", 7), "0 A=(unset) B=(unset) FLAG=(unset) X=keep image=0"},
        {"X=" + std::string(size_t(page) - 2, 'v'), "0 A=(unset) B=(unset) FLAG=(unset) X=keep image=0"},
        // An empty image is taken over as it is and left in place.
        {"", "1 A=(unset) B=(unset) FLAG=(unset) X=keep image=1"},
    };
    for (const auto& c : cases) {
        auto r = RunChild([&] {
            if (t_SetHighPid("sales", "reader") == 0) return 3;
            setenv("X", "keep", 1);
            writeImage(t_GetPid(), c.image);
            bool ok = t_ReloadEnviron();
            std::printf("%d A=%s B=%s FLAG=%s X=%s image=%d", ok, envOr("A").c_str(), envOr("B").c_str(),
                        envOr("FLAG").c_str(), envOr("X").c_str(), ovtest::Exists(shmPath(t_GetPid())));
            return 0;
        });
        EXPECT_EQ(r.out, c.want) << c.image.substr(0, 20);
    }
    // No image: nothing to take over, nothing said.
    auto none = RunChild([] {
        if (t_SetHighPid("sales", "reader") == 0) return 3;
        unlink(shmPath(t_GetPid()).c_str());
        std::printf("%d", t_ReloadEnviron());
        return 0;
    });
    EXPECT_EQ(none.out, "0");
}

// What a child killed while it wrote its image leaves, and other damage: taken as it was, every
// variable after the damage went from the program's environment (a sparse image, all zeros, took
// every one), or random bytes became variables. Such an image is said in one line on standard
// error and removed; the environment stays as it was.
TEST(HandBack, ADamagedImageIsSaidAndDropped) {
    ASSERT_TRUE(t_PidInit());
    std::string garbage;
    for (int i = 0; i < 70000; ++i) garbage += char((i * 7919 + 13) % 251 + 1);
    for (int i = 0; i < 70000; i += 97) garbage[size_t(i)] = '\0';
    struct Case {
        std::string bytes;
        off_t size;  // made this large after the bytes were written, when not 0
    };
    const Case cases[] = {
        {"sS1", 0},                                              // short, no NUL
        {std::string(8, '\0'), 0},                               // sized, nothing written yet
        {std::string("A=1\0B=", 6) + std::string(4, '\0'), 0},  // cut short by the kill
        {std::string("A=1\0\0B=2\0\0", 10), 0},                 // an end before the end
        {garbage, 0},
        {std::string("A=1\0\0", 5), off_t(1) << 40},             // 1 TiB of which 5 bytes were written
    };
    for (const Case& c : cases) {
        const size_t size = c.size ? size_t(c.size) : c.bytes.size();
        auto r = RunChild([&] {
            ::dup2(1, 2);
            int slot = t_SetHighPid("sales", "reader");
            if (slot == 0) return 3;
            setenv("X", "keep", 1);
            writeImage(slot, c.bytes);
            if (c.size && truncate(shmPath(slot).c_str(), c.size) != 0) return 4;
            int before = 0;
            for (char** e = environ; *e; ++e) ++before;
            bool ok = t_ReloadEnviron();
            int after = 0;
            for (char** e = environ; *e; ++e) ++after;
            std::printf("%d A=%s X=%s PATH=%s same=%d image=%d", ok, envOr("A").c_str(), envOr("X").c_str(),
                        getenv("PATH") ? "kept" : "gone", before == after, ovtest::Exists(shmPath(slot)));
            return 0;
        });
        EXPECT_EQ(r.code(), 0) << r.out;
        EXPECT_EQ(r.out.rfind("Shared memory /ovrin-", 0), 0u) << r.out;
        size_t at = r.out.find("-environ not taken: ");
        ASSERT_NE(at, std::string::npos) << r.out;
        EXPECT_EQ(r.out.substr(at), "-environ not taken: damaged, " + std::to_string(size) +
                                        " bytes not in the form of an environment image; the environment stays as "
                                        "it was\n0 A=(unset) X=keep PATH=kept same=1 image=0")
            << size;
    }
}

TEST(HandBack, ABadEntryStopsTheReloadWithAMessage) {
    ASSERT_TRUE(t_PidInit());
    auto r = RunChild([] {
        int slot = t_SetHighPid("sales", "reader");
        if (slot == 0) return 3;
        writeImage(slot, std::string("A=1\0=bad\0B=2\0\0", 14));
        bool ok = t_ReloadEnviron();
        std::printf("|%d A=%s B=%s image=%d", ok, envOr("A").c_str(), envOr("B").c_str(),
                    ovtest::Exists(shmPath(slot)));
        return 0;
    });
    EXPECT_EQ(r.out.rfind("Shared memory /ovrin-", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("-environ read failed at command.cpp:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(", errno 22:Invalid argument\r\n|0 A=1 B=(unset) image=0"), std::string::npos) << r.out;
}

// An image this user may not remove holds the name: it is not written over, and the save goes
// into the user's own folder in /dev/shm instead, as what it is, not as a failure ("errno 17").
TEST(HandBack, AnImageThisUserMayNotRemoveIsLeftAndTheSaveGoesToHisFolder) {
    ASSERT_TRUE(t_PidInit());
    ovtest::RemoveTree("/dev/shm/ovrin-u1001");
    auto r = RunChild([] {
        int slot = t_SetHighPid("sales", "saver");
        if (slot == 0) return 3;
        writeImage(slot, "");
        chmod(shmPath(slot).c_str(), 0600);
        if (setresgid(1001, 1001, 1001) != 0 || setresuid(1001, 1001, 1001) != 0) return 4;
        ::setenv("HANDED", "back", 1);
        bool ok = t_SaveEnviron();
        ::unsetenv("HANDED");
        bool taken = t_ReloadEnviron();
        std::printf("|%d %d %s slot=%d", ok, taken, envOr("HANDED").c_str(), slot);
        return 0;
    });
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(r.out.rfind("|1 1 back slot=", 0), 0u) << r.out;
    const int slot = std::atoi(r.out.c_str() + r.out.find("slot=") + 5);
    struct stat st {};
    ASSERT_EQ(::stat(shmPath(slot).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_size, 0);
    ovtest::RemoveTree(shmPath(slot));
    ovtest::RemoveTree("/dev/shm/ovrin-u1001");
}

// ---------------------------------------------------------------------------------------------
// Splitting a command into an argument vector.

TEST(Nargv, SplitsWithTheSystemsQuoting) {
    struct Case {
        const char* text;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {nullptr, {}},
        {"", {}},
        {"  \t\n ", {}},
        {"abc\"d e\"f", {"abc\"d e\"f"}},
        {"\"ab", {"\"ab\""}},
        {"COPY x", {"copy", "x"}},
        {"  RUN  \"A B\"  C ", {"run", "\"A B\"", "C"}},
        {"x \"", {"x", "\"\""}},
    };
    for (const auto& c : cases) {
        NARGV* n = nargv_parse(c.text);
        ASSERT_NE(n, nullptr);
        std::vector<std::string> got;
        for (int i = 0; i < n->argc; ++i) got.emplace_back(n->argv[i]);
        EXPECT_EQ(got, c.args) << (c.text ? c.text : "(null)");
        if (c.args.empty()) {
            EXPECT_EQ(n->argv, nullptr);
            EXPECT_EQ(n->data, nullptr);
        } else {
            EXPECT_EQ(n->argv[n->argc], nullptr);
            size_t total = 0;
            for (const auto& a : c.args) total += a.size() + 1;
            EXPECT_EQ(size_t(n->data_length), total);
        }
        nargv_free(n);
    }
    nargv_free(nullptr);
}

TEST(Nargv, SeparatorsFollowTheCallersChoice) {
    EXPECT_TRUE(nargv_field_seperator('\0'));
    EXPECT_TRUE(nargv_field_seperator(' '));
    EXPECT_TRUE(nargv_field_seperator('\t'));
    EXPECT_FALSE(nargv_field_seperator(','));
    char const* saved = NARGV_IFS;
    NARGV_IFS = ",";
    NARGV* n = nargv_parse("A,b c,,\"d,e\"");
    ASSERT_NE(n, nullptr);
    ASSERT_EQ(n->argc, 3);
    EXPECT_STREQ(n->argv[0], "a");
    EXPECT_STREQ(n->argv[1], "b c");
    EXPECT_STREQ(n->argv[2], "\"d,e\"");
    EXPECT_TRUE(nargv_field_seperator(','));
    EXPECT_FALSE(nargv_field_seperator(' '));
    nargv_free(n);
    NARGV_IFS = saved;
}
