// Start-up and the end of translated programs, run as real child processes of both builds.
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "basic/tests/kit/runner.h"
#include "tests/support/sandbox.h"

using kit::Options;

namespace {

kit::Result run(const std::string& build, std::vector<std::string> args, Options r = {}) {
    r.args = std::move(args);
    return kit::RunProgram("start", build, r);
}

std::string failure(const kit::Result& r) { return "out: " + r.out + "\nerr: " + r.err; }

class Start : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override { ovtest::RequireSandbox(); }
    const std::string& build() const { return GetParam(); }
};

}  // namespace

TEST_P(Start, HelloEndsNormallyAndCleansUpOnce) {
    auto r = run(build(), {"hello"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    EXPECT_EQ(r.out, "hello\r\n[clean-up 1]");
    EXPECT_EQ(r.err, "");
}

TEST_P(Start, TerminateExitsWithItsCode) {
    for (int code : {5, 0, 252, 253, 254}) {
        auto r = run(build(), {"exit", std::to_string(code)});
        EXPECT_EQ(r.code(), code) << failure(r);
        EXPECT_EQ(r.out, "[clean-up 1]");
    }
}

// Standard error that the parent reads through a pipe stays there to the very end of the process.
TEST_P(Start, StandardErrorFromTheParentStaysToTheEnd) {
    auto r = run(build(), {"lateerror"});
    EXPECT_EQ(r.code(), 3) << failure(r);
    EXPECT_EQ(r.err, "[early error][late error]");
    EXPECT_EQ(r.out, "[clean-up 1]");
}

TEST_P(Start, OnExitCall) {
    struct Case {
        std::string code, result;
        int exit;
        std::string out;
    };
    const Case cases[] = {
        {"5", "0", 5, "on exit call\r\n[clean-up 1]"},
        // A result of 2 cancels the end: the program goes on and ends normally.
        {"5", "2", 0, "on exit call\r\nreturned 2\r\n[clean-up 1]"},
        {"253", "2", 253, "[clean-up 1]"},
        {"254", "2", 254, "[clean-up 1]"},
    };
    for (const auto& c : cases) {
        auto r = run(build(), {"call", c.code, c.result});
        EXPECT_EQ(r.code(), c.exit) << c.code << "/" << c.result << "\n" << failure(r);
        EXPECT_EQ(r.out, c.out) << c.code << "/" << c.result;
    }
}

TEST_P(Start, OnExitGoto) {
    // Below 253 the ON EXIT code is entered again; 254 from inside it ends with one clean-up.
    auto r = run(build(), {"goto", "7"});
    EXPECT_EQ(r.code(), 254) << failure(r);
    EXPECT_EQ(r.out, "on exit goto 1 state=6\r\non exit goto 2 state=6\r\n[clean-up 1]");
    r = run(build(), {"goto", "7", "disarm"});
    EXPECT_EQ(r.code(), 9) << failure(r);
    EXPECT_EQ(r.out, "on exit goto 1 state=6\r\non exit goto 2 state=6\r\n[clean-up 1]");
    r = run(build(), {"goto", "253"});
    EXPECT_EQ(r.code(), 253) << failure(r);
    EXPECT_EQ(r.out, "[clean-up 1]");
}

TEST_P(Start, BreakSignals) {
    struct Case {
        int sig;
        const char* quit;
        int exit;
        std::string out;
        const char* seconds;  // how long the program runs unless the signal ends it
    };
    const Case cases[] = {
        {SIGTERM, "1", 254, "ready\r\n[clean-up 1]", "20"},
        {SIGQUIT, "0", 254, "ready\r\n[clean-up 1]", "20"},
        {SIGINT, "1", 254, "ready\r\n[clean-up 1]", "20"},
        // Without the break flag SIGINT is ignored and the program runs to its end.
        {SIGINT, "0", 0, "ready\r\nend\r\n[clean-up 1]", "2"},
    };
    for (const auto& c : cases) {
        Options opt;
        opt.signal = c.sig;
        opt.signalAfter = "ready";
        opt.env = {{"b_quit", c.quit}};
        auto r = run(build(), {"loop", c.seconds}, opt);
        EXPECT_EQ(r.code(), c.exit) << c.sig << "\n" << failure(r);
        EXPECT_EQ(r.out, c.out) << c.sig;
    }
}

TEST_P(Start, SigtermInsideOnExitCode) {
    Options opt;
    opt.signal = SIGTERM;
    opt.signalAfter = "ready";
    auto r = run(build(), {"termexit"}, opt);
    EXPECT_EQ(r.code(), 254) << failure(r);
    EXPECT_EQ(r.out, "on exit goto\r\nready\r\n[clean-up 1]");
}

TEST_P(Start, SegmentationFaultRunsOnExit) {
    auto r = run(build(), {"segv"});
    EXPECT_EQ(r.code(), 211) << failure(r);
    EXPECT_EQ(r.out, "on exit call\r\n[clean-up 1]");
    // A second fault inside the ON EXIT code reaches it again.
    r = run(build(), {"segvgoto"});
    EXPECT_EQ(r.code(), 211) << failure(r);
    EXPECT_EQ(r.out, "segv exit 1\r\nsegv exit 2\r\n[clean-up 1]");
}

TEST_P(Start, DivisionByZeroIsErrorFiftyEveryTime) {
    auto r = run(build(), {"fpe"});
    EXPECT_EQ(r.code(), 253) << failure(r);
    EXPECT_EQ(r.out.substr(0, 22), "caught 50\r\ncaught 50\r\n") << failure(r);
    EXPECT_EQ(r.out.find("not reached"), std::string::npos);
}

TEST_P(Start, SetUidRootLowersTheEffectiveId) {
    struct passwd* pw = ::getpwnam("ovuser1");
    ASSERT_NE(pw, nullptr);
    std::string uid = std::to_string(pw->pw_uid);
    Options opt;
    opt.realUid = pw->pw_uid;
    // The leak check needs to trace the process, which a changed effective id forbids.
    opt.env = {{"ASAN_OPTIONS", "detect_leaks=0"}};
    auto r = run(build(), {"uid"}, opt);
    EXPECT_EQ(r.code(), 0) << failure(r);
    EXPECT_EQ(r.out, "Uid:\t" + uid + "\t" + uid + "\t0\t" + uid + "\r\n[clean-up 1]");
    r = run(build(), {"uid"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    EXPECT_EQ(r.out, "Uid:\t0\t0\t0\t0\r\n[clean-up 1]");
}

TEST_P(Start, GosubStackGrowsBySixteen) {
    struct Case {
        const char* depth;
        std::string out;
    };
    const Case cases[] = {
        {"32", "back calls=0 max=32\r\nprocedure MAIN\r\n[clean-up 1]"},
        {"33", "depth 33 max=48\r\nback calls=0 max=48\r\nprocedure MAIN\r\n[clean-up 1]"},
        {"49", "depth 33 max=48\r\ndepth 49 max=64\r\nback calls=0 max=64\r\nprocedure MAIN\r\n[clean-up 1]"},
    };
    for (const auto& c : cases) {
        auto r = run(build(), {"gosub", c.depth});
        EXPECT_EQ(r.code(), 0) << failure(r);
        EXPECT_EQ(r.out, c.out);
    }
}

TEST_P(Start, TraceShowsThirtyNineCharacters) {
    auto r = run(build(), {"trace"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    EXPECT_EQ(r.out, "0123456789abcdefghijklmnopqrstuvwxyzABC[clean-up 1]");
    // Plain output on the terminal: the terminfo screen is not drawn yet.
    Options opt;
    opt.pty = true;
    opt.env["B_NOOVWM"] = "1";
    r = run(build(), {"trace"}, opt);
    EXPECT_EQ(r.code(), 0) << failure(r);
    EXPECT_NE(r.out.find("0123456789abcdefghijklmnopqrstuvwxyzABC[clean-up 1]"), std::string::npos) << r.out;
}

TEST_P(Start, OptionStatements) {
    auto r = run(build(), {"option"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    EXPECT_EQ(r.out,
              "start case=U form=A in=0 out=0 prompt=[? ] lock=0\r\n"
              "bad case=M form=A in=0 out=0 prompt=[? ] lock=0\r\n"
              "set case=U form=E in=2 out=1 prompt=[Name: ] lock=30\r\n"
              "digit case=L form=I in=2 out=1 prompt=[Name: ] lock=30\r\n"
              "int case=M form=A in=2 out=1 prompt=[Name: ] lock=30\r\n"
              "[clean-up 1]");
}

TEST_P(Start, OptionCommaSwitchesTheLocaleButNotTheNumbers) {
    auto r = run(build(), {"comma"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    EXPECT_EQ(r.out,
              "comma dec=, locale=fr_FR.UTF-8 printf=1,50 text=1.5 read=2.25\r\n"
              "nocomma dec=. locale=en_US.UTF-8\r\n[clean-up 1]");
}

TEST_P(Start, CommandLine) {
    struct Case {
        const char* text;
        std::string out;
        int code;
    };
    // An empty command line is an error without a BASIC number: it ends the program.
    const std::string empty = "\r\nLinux error 22: Invalid argument in start.b:MAIN\r\n";
    const Case cases[] = {
        {"", empty, 253},
        {"   ", empty, 253},
        {"DIR X*", "[dir X\\*]\r\n", 0},
        {"START PROG A", "[start prog A]\r\n", 0},
        {"ls | sort", "[ls | sort]\r\n", 0},
        // A redirection to a drive that is not there names no file: the BASIC error of a
        // device not attached, which the program may trap.
        {"echo one > out5:q", "error 46\r\n", 0},
    };
    for (const auto& c : cases) {
        Options opt;
        opt.env = {{"KIT_TEXT", c.text}};
        auto r = run(build(), {"cmdline"}, opt);
        EXPECT_EQ(r.code(), c.code) << failure(r);
        EXPECT_EQ(r.out, c.out + "[clean-up 1]") << c.text;
    }
}

TEST_P(Start, PrivilegeBelowTheOptionEndsTheProgram) {
    // The level is a right of the account, granted by its section of the account file only.
    ovtest::WriteAccountFile("[sales]\nb_privlev = 3\n");
    ovtest::MakeDirs("/home/sales");
    Options opt;
    opt.env = {{"b_account", "sales"}, {"b_privlev", "9"}};
    auto r = run(build(), {"priv", "5"}, opt);
    EXPECT_EQ(r.code(), 253) << failure(r);
    EXPECT_EQ(r.out.find("allowed"), std::string::npos);
    r = run(build(), {"priv", "3"}, opt);
    EXPECT_EQ(r.code(), 0) << failure(r);
    EXPECT_EQ(r.out, "allowed\r\n[clean-up 1]");
}

TEST_P(Start, RunsWithoutSessionTable) {
    // Nothing in this sandbox ever creates the session table: the program gets slot 0.
    auto r = run(build(), {"args", "x", "y"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    EXPECT_EQ(r.out, "cmdargs=3 slot=0\r\n[clean-up 1]");
}

TEST_P(Start, NumberTextIgnoresTheLocaleAndKeepsTheNilValue) {
    auto r = run(build(), {"number"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    bool bcd = build() == "bcd";
    std::string expect = bcd ? "9.999999999999E+384 -> 9.999999999999000E+384 used=19\r\n"
                               "1.5 -> 1.5 used=3\r\n"
                               "-0.000125 -> -0.000125 used=9\r\n"
                               "12345678901234567 -> 1.234567890123457E+16 used=17\r\n"
                               "1e-5 -> 0.00001 used=4\r\n"
                               "abc -> 0 used=0\r\n"
                               "  +7. -> 7 used=5\r\n"
                               "nil 1\r\nbuild BCD\r\n"
                             : "9.999999999999E+384 -> inf used=19\r\n"
                               "1.5 -> 1.5 used=3\r\n"
                               "-0.000125 -> -0.000125 used=9\r\n"
                               "12345678901234567 -> 12345678901234568 used=17\r\n"
                               "1e-5 -> 1e-05 used=4\r\n"
                               "abc -> 0 used=0\r\n"
                               "  +7. -> 7 used=5\r\n"
                               "nil 1\r\nbuild IEEE\r\n";
    EXPECT_EQ(r.out, expect + "[clean-up 1]");
}

INSTANTIATE_TEST_SUITE_P(Builds, Start, ::testing::Values(std::string("bcd"), std::string("ieee")),
                         [](const auto& info) { return info.param; });
