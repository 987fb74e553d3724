// ovexec as a program: its command line, the syntax of a line, command lines with their case
// rule, "set", the return code, the error report and the exit statuses, on script files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "exec/tests/run.h"
#include "tests/support/tmux.h"

using extest::ErrorReport;
using extest::Work;

TEST(Options, NoArgumentIsASyntaxErrorOnStandardError) {
    Work w("noarg");
    auto r = w.Run({});
    EXPECT_EQ(r.code(), 1);
    EXPECT_EQ(r.err, "Syntax error\n");
    EXPECT_EQ(r.out, "");
}

TEST(Options, VersionBanner) {
    Work w("version");
    auto r = w.Run({"--version"});
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(r.out, "ovexec 26.01.14\n");
}

TEST(Options, HelpRunsTheHelpProgramWithTheBaseNameAlone) {
    Work w("help");
    auto r = w.Run({"--help", "more"});
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(w.Log(), "help [ovexec]\n");
}

// A help program that cannot be started is told, and the status is its error's number: asked
// for help, the user must not be left with nothing.
TEST(Options, HelpThatCannotStartIsTold) {
    const std::string help = "/home/system/disks/s/ovrin/bin/help";
    struct Case {
        bool present;
        int code;
        const char* reason;
    } const cases[] = {
        {false, 2, "No such file or directory"},
        {true, 13, "Permission denied"},  // there, but no program
    };
    for (const auto& c : cases) {
        Work w("helpmissing");
        ASSERT_EQ(unlink(help.c_str()), 0);
        if (c.present) ovtest::WriteFile(help, "not a program\n", 0644);
        auto r = w.Run({"--help"});
        EXPECT_EQ(r.code(), c.code) << r.err;
        EXPECT_EQ(r.err, "ovexec: the help program " + help + " could not be started: " + c.reason + "\n");
        EXPECT_EQ(r.out, "");
        unlink(help.c_str());
    }
}

TEST(Options, OnlyTheFirstArgumentIsAnOption) {
    Work w("helpsecond");
    auto r = w.RunScript("LOG &1\n", {"--help"});
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(w.Log(), "log [--help]\n");
}

TEST(Options, ScriptThatCannotBeOpenedOrRead) {
    Work w("missing");
    auto r = w.Run({"nope.ex"});
    EXPECT_EQ(r.code(), 2);
    EXPECT_EQ(r.err, "nope.ex: No such file or directory\n");
    ovtest::MakeDirs(w.dir() + "/folder");
    r = w.Run({"folder"});
    EXPECT_EQ(r.code(), 21);
    EXPECT_EQ(r.err, "folder: Is a directory\n");
}

// What the script writes that does not reach standard output (a full disk) fails the run, said
// on standard error with the system's text of the error; the status is the error's number, as
// for a script that cannot be opened. So whether the output fails at once, after much of it was
// held back, or the script quits with a status of its own.
TEST(Options, OutputThatCannotBeWrittenFailsTheRun) {
    std::string many;
    for (int i = 0; i < 3000; ++i) many += "&TYPE line " + std::to_string(i) + " of a long report\n";
    const std::string said =
        "ovexec: standard output could not be written: " + std::string(std::strerror(ENOSPC)) + "\n";
    const std::string scripts[] = {"&TYPE hello\n&TYPE world\n", many, "&TYPE bye\n&QUIT 3\n"};
    for (const std::string& script : scripts) {
        Work w("full");
        w.Script("s.ex", script);
        ovtest::ChildResult r = ovtest::RunProgram(
            {"/bin/bash", "-c", "cd " + w.dir() + " && exec " + extest::BinDir() + "ovexec s.ex >/dev/full 2>.err"});
        EXPECT_EQ(r.code(), ENOSPC) << script.substr(0, 40);
        EXPECT_EQ(ovtest::ReadFile(w.dir() + "/.err"), said) << script.substr(0, 40);
    }
}

TEST(Lines, EmptyScriptAndCommentsRunNothing) {
    Work w("comments");
    EXPECT_EQ(w.RunScript("").code(), 0);
    auto r = w.RunScript("; a comment\n# another\n   ;indented\n\n\t\n");
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(w.Log(), "");
    EXPECT_EQ(r.out, "");
}

TEST(Lines, AssignmentsAndCommandsAreToldApart) {
    struct Case {
        const char* script;
        const char* log;
    } cases[] = {
        {"X=1\nLOG &X\n", "log [1]\n"},
        {"X = 1\nLOG &X\n", "log [1]\n"},
        {"&X = 1\nLOG &X\n", "log [1]\n"},
        {"&x = 7\nLOG &X\n", "log [7]\n"},
        {"COPY=A\nLOG &COPY\n", "log [A]\n"},
        {"&X = 5 ;comment\nLOG &X\n", "log [5]\n"},
        {"&X = 5;comment\nLOG &X\n", "log [5]\n"},
        {"&X =\nLOG [&X]\n", "log [[]]\n"},
        {"&CMD = \"LOG\"\n&CMD ARG\n", "log [ARG]\n"},
        {"LOOP1:\nLOOP1: ;c\nLOG DONE\n", "log [DONE]\n"},
        {"LOG;comment\n", "log\n"},
    };
    for (const auto& c : cases) {
        Work w("assign");
        auto r = w.RunScript(c.script);
        EXPECT_EQ(r.code(), 0) << c.script << r.out;
        EXPECT_EQ(w.Log(), c.log) << c.script;
    }
}

TEST(Lines, AWordWithADotIsACommand) {
    Work w("dotword");
    w.Command("a.b");
    auto r = w.RunScript("a.b = 1\n");
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(w.Log(), "a.b [=] [1]\n");
}

TEST(Errors, ReportNamesScriptLineAndSource) {
    Work w("report");
    auto r = w.RunScript("LOG A\n;c\n1x\nLOG B\n");
    EXPECT_EQ(r.code(), 255);
    EXPECT_EQ(w.Log(), "log [A]\n");
    const std::string head = ErrorReport("Syntax error", "s.ex", 3);
    ASSERT_NE(r.out.find(head), std::string::npos) << r.out;
    const std::string tail = r.out.substr(r.out.find(head) + head.size());
    // The source file and line of the check inside the interpreter, ended by a new line.
    EXPECT_NE(tail.find(".cpp, line "), std::string::npos) << tail;
    EXPECT_EQ(tail.substr(tail.size() - 2), "\r\n");
}

TEST(Errors, BadLines) {
    struct Case {
        std::string script;
        std::vector<std::string> args;
        std::string message;
        int line;
        int code;
    } cases[] = {
        {"1x\n", {}, "Syntax error", 1, 255},
        {"LOOP1: x\n", {}, "Syntax error", 1, 255},
        {"&X = 5 # c\n", {}, "Syntax error", 1, 255},
        {"&X = 5 6 7\n", {}, "Syntax error", 1, 255},
        {"+X\n", {}, "Syntax error", 1, 255},
        {"&LEN = 1\n", {}, "Syntax error", 1, 255},
        {"&X = 3 + * 4\n", {}, "CStack underflow", 1, 2},
        // An operator with no operand after it, in a plain expression: the rest does not run.
        {"&X = 1 +\n&TYPE ran on\n", {}, "Syntax error: operand missing after +", 1, 255},
        {"&X = 1\n&Y = &X <\n&TYPE ran on\n", {}, "Syntax error: operand missing after <", 2, 255},
        {"&FOR &I = 1 -, 3\n&NEXT\n", {}, "Syntax error: operand missing after -", 1, 255},
        {"&X = (2 *) + 1\n", {}, "Syntax error: operand missing after *", 1, 255},
        // An operator in an operand's place inside a group or a logical's right side takes no
        // operand of the expression around it.
        {"&Y = 1 + (2 * * 3)\n&TYPE ran on\n", {}, "CStack underflow", 1, 2},
        {"&Y = 5 & 2 * * 3\n&TYPE ran on\n", {}, "CStack underflow", 1, 2},
        {"&X = 1" + [] {
             std::string s;
             for (int i = 0; i < 32; ++i) s += " & 1";
             return s;
         }() + "\n",
         {}, "CStack overflow", 1, 2},
        {"&X = 10 % 0\n", {}, "Division by zero", 1, 255},
        {"&A = &1\n&B = &&A\n", {"&A"}, "Syntax error", 2, 255},
        {"&A = &1\n&B = &&A\n", {"&&A"}, "Syntax error", 2, 255},
    };
    for (auto& c : cases) {
        Work w("bad");
        auto r = w.RunScript(c.script, c.args);
        EXPECT_FALSE(r.signaled()) << c.script;
        EXPECT_EQ(r.code(), c.code) << c.script << r.out;
        EXPECT_NE(r.out.find(ErrorReport(c.message, "s.ex", c.line)), std::string::npos) << c.script << r.out;
        EXPECT_EQ(r.out.find("ran on"), std::string::npos) << c.script << r.out;
    }
}

TEST(Lines, LongLinesAreReadInPiecesThatCountAsLines) {
    Work w("long");
    // The first 1023 characters are a comment; the rest is a line of its own.
    auto r = w.RunScript(";" + std::string(1022, 'a') + "1bad\n");
    EXPECT_EQ(r.code(), 255);
    EXPECT_NE(r.out.find(ErrorReport("Syntax error", "s.ex", 2)), std::string::npos) << r.out;
    r = w.RunScript(";" + std::string(1499, 'a') + "\n1x\n");
    EXPECT_NE(r.out.find(ErrorReport("Syntax error", "s.ex", 3)), std::string::npos) << r.out;
}

TEST(Commands, SetChangesTheEnvironmentOfLaterCommands) {
    Work w("set");
    auto r = w.RunScript(
        "set lang=fr\nSHOWENV LANG\nset LANG\nSHOWENV LANG\nSET LANG=fr\nset LANG=\nSHOWENV LANG\n"
        "set\nset =x\n&V = \"\"\nset &V\nSET Q=\"quoted\"\nSHOWENV Q\nLOG NEXT\n",
        {}, {{"LANG", "C"}});
    EXPECT_EQ(r.code(), 0) << r.out;
    EXPECT_EQ(w.Log(),
              "showenv [LANG=fr]\nshowenv [LANG unset]\nshowenv [LANG unset]\nshowenv [Q=quoted]\n"
              "log [NEXT]\n");
}

TEST(Commands, CaseRuleAndEcho) {
    Work w("case");
    auto r = w.RunScript("Copy A.DAT\nCOPY A.DAT\nCopy \"A.B C\" X\n");
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(w.Log(), "copy [a.dat]\ncopy [A.DAT]\ncopy [\"A.B C\"] [x]\n");
    EXPECT_NE(r.out.find("\r\ncopy a.dat\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\r\nCOPY A.DAT\r\n"), std::string::npos) << r.out;
}

TEST(Commands, ReturnCodeOfTheLastCommand) {
    Work w("retcode");
    auto r = w.RunScript("EXIT3\nLOG &RETCODE\nLOG &retcode\nNOSUCHCOMMAND\nLOG &RETCODE\n");
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(w.Log(), "exit3\nlog [3]\nlog [0]\nlog [127]\n");
}

// A folder on no drive (the work folders are outside every account's disks): a redirection
// there names no file, so the line does not run, says why, and counts as a failing command.
TEST(Commands, RedirectionToNoDriveIsAFailingCommand) {
    Work w("offdrive");
    auto r = w.RunScript("&CONTROL OFF\n&ERROR LOG failed &retcode\necho one > out5\ncat < " + w.dir() +
                         "/s.ex\nLOG done\n");
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(w.Log(), "log [failed] [19]\nlog [failed] [19]\nlog [done]\n");
    EXPECT_EQ(r.out,
              "Command not run: the file name \"out5\" after > is not on a drive\r\n"
              "Command not run: the file name \"" + w.dir() + "/s.ex\" after < is not on a drive\r\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(ovtest::Exists(w.dir() + "/out5"));
}

TEST(Commands, ArgumentsAsNumberedVariables) {
    Work w("args");
    w.Script("S.EX", "LOG \"&0\" \"&1\" \"&2\" \"&3\" \"&4\" \"&5\"\n");
    auto r = w.Run({"S.EX", "abc", "(x", "-low", "\"Quoted\""});
    EXPECT_EQ(r.code(), 0) << r.out;
    EXPECT_EQ(w.Log(), "log [\"s.ex\"] [\"ABC\"] [\"(\"] [\"X\"] [\"-low\"] [\"Quoted\"]\n");
}

TEST(Commands, LongArgumentReachesTheCommandWhole) {
    Work w("longarg");
    const std::string big(5000, 'A');
    auto r = w.RunScript("LOG &1\n&V = &1\nLOG &V\n", {big});
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(w.Log(), "log [" + big + "]\nlog [" + big + "]\n");
}

TEST(Commands, AllArgumentsAndIndirection) {
    Work w("star");
    auto r = w.RunScript("&P = \"Q\"\n&Q = \"R\"\nLOG &* &&P\n", {"a", "b"});
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(w.Log(), "log [A] [B] [R]\n");
}

// The pid of a child of parent that waits in the kernel for a flock lock (/proc/locks lists the
// waiter behind "->"), or 0.
pid_t ChildWaitingForFlock(pid_t parent) {
    std::string const locks = ovtest::ReadFile("/proc/locks");
    std::string const mark = "-> FLOCK  ADVISORY  WRITE ";
    for (size_t at = locks.find(mark); at != std::string::npos; at = locks.find(mark, at + 1)) {
        pid_t p = pid_t(std::atol(locks.c_str() + at + mark.size()));
        std::string const stat = ovtest::ReadFile("/proc/" + std::to_string(p) + "/stat");
        size_t close = stat.rfind(')');
        // ") S ppid ...": the state, then the parent.
        if (close != std::string::npos && stat.size() > close + 4 && std::atol(stat.c_str() + close + 4) == parent)
            return p;
    }
    return 0;
}

// A SIGTERM while a command of the script waits for a lock that another process holds: the
// command is told to end in turn, and once it has, the script ends with the status of a program
// ended by SIGTERM after a line that names the command and says that the rest was not run; no
// later line runs, and nothing is left waiting behind it.
TEST(Commands, SigtermWhileACommandWaitsForALockEndsTheScriptAfterIt) {
    extest::Work w("sigterm");
    std::string const lock = w.dir() + "/held.lck";
    ovtest::WriteFile(lock, "");
    int fd = ::open(lock.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    w.Script("s.ex", "log before\nflock " + lock + " true\nlog after\n");
    pid_t pid = w.Start({"s.ex"});
    ASSERT_GT(pid, 0);
    // The command runs as ovexec's child; the kernel shows it waiting for the lock.
    pid_t waiting = 0;
    for (int i = 0; i < 120 * 100 && !(waiting = ChildWaitingForFlock(pid)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(waiting, 0) << ovtest::ReadFile("/proc/locks");
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    extest::Result r = w.Finish(pid);
    ::close(fd);
    EXPECT_FALSE(r.signaled()) << r.status;
    EXPECT_EQ(r.code(), 128 + SIGTERM) << r.out << r.err;
    EXPECT_NE(r.out.find("Ended by SIGTERM while the command flock " + lock +
                         " true ran (ended by SIGTERM): the rest of the script not run, in s.ex, line 2."),
              std::string::npos)
        << r.out;
    EXPECT_EQ(w.Log(), "log [before]\n");
    // The command went with the script.
    EXPECT_NE(::kill(waiting, 0), 0);
}

// A SIGTERM, or the hang-up of the terminal, while a script line runs a pipeline through the
// shell: every process of the pipeline ends with it, the line says how the command really ended
// (by the signal, not "status 0"), and the script ends with the status of a program ended by
// that signal, no later line run.
TEST(Commands, SigtermWhileAPipelineRunsEndsEveryProcessOfIt) {
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        extest::Work w(sig == SIGTERM ? "sigpipe" : "huppipe");
        std::string const pids = w.dir() + "/pids";
        // Its pid is the sleep's: the shell that notes it becomes the sleep. "deaf" ignores SIGTERM.
        ovtest::WriteFile(w.dir() + "/bin/pidsleep",
                          "#!/bin/sh\n[ \"$1\" = deaf ] && trap '' TERM\necho $$ >> " + pids + "\nexec sleep 120\n");
        ::chmod((w.dir() + "/bin/pidsleep").c_str(), 0755);
        w.Script("s.ex", "log before\npidsleep deaf | pidsleep\nlog after\n");
        pid_t pid = w.Start({"s.ex"});
        ASSERT_GT(pid, 0);
        // The stop comes once both processes of the pipeline are there.
        std::string noted;
        for (int i = 0; i < 120 * 100; ++i) {
            noted = ovtest::Exists(pids) ? ovtest::ReadFile(pids) : std::string();
            if (std::count(noted.begin(), noted.end(), '\n') >= 2) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(std::count(noted.begin(), noted.end(), '\n'), 2) << noted;
        ASSERT_EQ(::kill(pid, sig), 0);
        extest::Result r = w.Finish(pid);
        EXPECT_FALSE(r.signaled()) << r.status;
        EXPECT_EQ(r.code(), 128 + sig) << r.out << r.err;
        std::string const said = std::string("Ended by ") + (sig == SIGTERM ? "SIGTERM" : "SIGHUP") +
                                 " while the command pidsleep deaf | pidsleep ran (ended by SIGTERM): the rest "
                                 "of the script not run, in s.ex, line 2.";
        EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
        EXPECT_EQ(w.Log(), "log [before]\n");
        for (size_t at = 0; at < noted.size();) {
            size_t nl = noted.find('\n', at);
            pid_t p = pid_t(std::atol(noted.c_str() + at));
            EXPECT_FALSE(ovtest::ProcessAlive(p)) << p;
            at = nl + 1;
        }
    }
}

TEST(Variables, TableGrowsAndKeepsEveryValue) {
    Work w("grow");
    std::string script;
    // &retcode and &0 are the first two; 126 more fill the first 128 slots.
    for (int i = 1; i <= 126; ++i) script += "&V" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    // The 129th variable appears while the assignment to &V1 holds its slot.
    script += "&V1 = &NEW + 1000\nLOG &V1 &V2 &V126 &RETCODE\n";
    auto r = w.RunScript(script);
    EXPECT_EQ(r.code(), 0) << r.out;
    EXPECT_EQ(w.Log(), "log [1000] [2] [126] [0]\n");
}

TEST(Variables, TheLastVariableThatFitsAndTheOneTooMany) {
    Work w("limit");
    std::string script;
    // &retcode and &0 come first: 65533 more reach the limit of 65535.
    for (int i = 1; i <= 65533; ++i) script += "&V" + std::to_string(i) + "=1\n";
    script += "LOG &V65533\n&ONEMORE = 1\n";
    auto r = w.RunScript(script);
    EXPECT_EQ(r.code(), 12);
    EXPECT_EQ(w.Log(), "log [1]\n");
    EXPECT_NE(r.out.find(ErrorReport("Cannot allocate memory", "s.ex", 65535)), std::string::npos);
}

// Memory that runs out is the memory error, status 12, with what the script wrote before it out
// in front of the report. Without the sanitizer an address-space limit makes memory run out;
// the sanitizer needs its address space, so there its own allocation limit does, with the
// standard operator new loaded in place of the sanitizer's, which would end the process before
// the program sees the allocation fail.
TEST(Errors, MemoryRunningOut) {
    Work w("nomemory");
    const std::string script = "&TYPE before\n&S = x\n&WHILE 1\n&S = &CAT &S &S\n&WEND\n";
#if defined(__SANITIZE_ADDRESS__)
    const char* inherited = std::getenv("ASAN_OPTIONS");
    std::string asan = inherited && *inherited ? std::string(inherited) + ":" : std::string();
    asan += "allocator_may_return_null=1:max_allocation_size_mb=16:verify_asan_link_order=0";
    auto r = w.RunScript(script, {},
                         {{"ASAN_OPTIONS", asan}, {"LD_PRELOAD", ovtest::ProgramDir() + "../lib/libovthrowingnew.so"}});
#else
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &old), 0);
    struct rlimit low = old;
    low.rlim_cur = 512ul << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &low), 0);
    auto r = w.RunScript(script);
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &old), 0);
#endif
    EXPECT_FALSE(r.signaled()) << r.status;
    EXPECT_EQ(r.code(), 12) << r.out << r.err;
    EXPECT_EQ(r.out.rfind("before\r\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(ErrorReport("Cannot allocate memory", "s.ex", 4)), std::string::npos) << r.out;
}
