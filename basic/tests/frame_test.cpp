// The frame of a utility, run as a real program of both builds: the version banner and the help
// command of the prologue, OPTION PRIV before the prologue, the procedures' bookkeeping in Error
// against the lines of the program's BASIC source, TRY blocks and exit codes.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basic/tests/kit/disk.h"
#include "basic/tests/kit/runner.h"
#include "basic/tests/kit/source.h"
#include "tests/support/sandbox.h"
#include "tests/support/tmux.h"

namespace {

constexpr auto failure = kit::Failure;

const char kBanner[] = "frame 26.04.02 - Ovrin utility programs\n";

// The line of frame.b that holds text, the nth time it stands there (1-based).
int sourceLine(const std::string& text, int nth = 1) {
    const int line = kit::SourceLine(std::string(OVRIN_SOURCE_DIR) + "/basic/tests/kit/programs/frame.b", text, nth);
    EXPECT_GT(line, 0) << text;
    return line;
}

class Frame : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_TRUE(kit::FreshDisk());
        privilege(5);
    }
    static void privilege(int level) {
        ovtest::WriteAccountFile("[system]\nb_uid = 1\n[ovuser1]\nb_uid = 101\nb_privlev = " + std::to_string(level) +
                                 "\n");
    }
    kit::Result run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
        return kit::RunOnDisk("frame", GetParam(), std::move(args), env);
    }
};

INSTANTIATE_TEST_SUITE_P(Builds, Frame, ::testing::ValuesIn(kit::kBuilds));

}  // namespace

TEST_P(Frame, VersionPrintsTheBannerAndEndsWithZero) {
    const std::vector<std::vector<std::string>> cases = {
        {"--version"}, {"-V"}, {"-v"}, {"--VERSION", "more", "args"}, {"-v", "--help"},
    };
    for (const auto& args : cases) {
        const kit::Result r = run(args);
        EXPECT_EQ(r.code(), 0) << args[0] << "\n" << failure(r);
        EXPECT_EQ(r.out, kBanner) << args[0];
    }
}

TEST_P(Frame, HelpBecomesTheHelpCommand) {
    const std::string bin = "/tmp/frame-bin";
    ovtest::RemoveTree(bin);
    ovtest::MakeDirs(bin);
    ASSERT_EQ(::symlink((ovtest::ProgramDir() + "peer_help").c_str(), (bin + "/help").c_str()), 0);
    const std::string log = "/tmp/frame-help.log";
    const char* path = std::getenv("PATH");
    for (const char* arg : {"--HELP", "-H", "--help", "-h"}) {
        ::unlink(log.c_str());
        const kit::Result r = run({arg, "x"}, {{"PATH", bin + ":" + (path ? path : "/usr/bin:/bin")}, {"OVHELP_LOG", log}});
        EXPECT_EQ(r.code(), 0) << arg << "\n" << failure(r);
        EXPECT_EQ(ovtest::ReadFile(log), "help [frame]\n") << arg;
        EXPECT_EQ(r.out.find("frame 26"), std::string::npos) << arg;
    }
    // Only in first place: later it is an argument like any other.
    ::unlink(log.c_str());
    const kit::Result r = run({"ARGS", "--help", "-h"}, {{"PATH", bin + ":" + (path ? path : "/usr/bin:/bin")},
                                                         {"OVHELP_LOG", log}});
    EXPECT_EQ(r.code(), 0) << failure(r);
    EXPECT_EQ(r.out, "args 3\n[ARGS]\n[--help]\n[-h]\n");
    EXPECT_FALSE(ovtest::Exists(log));
}

TEST_P(Frame, HelpCommandThatCannotStartIsError39) {
    const kit::Result r = run({"--help"}, {{"PATH", "/tmp/frame-nothing-here"}});
    EXPECT_EQ(r.code(), 253) << failure(r);
    EXPECT_TRUE(kit::Has(r.out, "Error 39 Command help not found")) << failure(r);
}

TEST_P(Frame, PrivilegeBelowTheProgramsEndsBeforeThePrologue) {
    privilege(4);
    for (const char* arg : {"--version", "ARGS"}) {
        const kit::Result r = run({arg});
        EXPECT_EQ(r.code(), 253) << arg << "\n" << failure(r);
        EXPECT_TRUE(kit::Has(r.out, "Insufficient privilege")) << failure(r);
        EXPECT_FALSE(kit::Has(r.out, "frame 26")) << failure(r);
        EXPECT_FALSE(kit::Has(r.out, "args")) << failure(r);
    }
    privilege(5);
    EXPECT_EQ(run({"--version"}).out, kBanner);
}

TEST_P(Frame, ProcedureReturnPutsBackTheCallersNameAndTrap) {
    const kit::Result r = run({"PROCS"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    const int open = sourceLine("OPEN #NEXTFILE, \"missing.txt\"", 1);
    EXPECT_EQ(r.out, "in INNER\nback in MAIN\ntrapped 30 in MAIN line " + std::to_string(open) + "\n");
}

TEST_P(Frame, UntrappedErrorNamesTheProcedureAndItsSourceLine) {
    const kit::Result r = run({"FAIL"});
    EXPECT_EQ(r.code(), 253) << failure(r);
    const int open = sourceLine("OPEN #NEXTFILE, \"missing.txt\"", 2);
    EXPECT_TRUE(kit::Has(r.out, " in frame:FAILING, line 0:" + std::to_string(open))) << failure(r);
}

TEST_P(Frame, TryBlocksCatchWhatTheyKnowAndPassTheRestOn) {
    const kit::Result r = run({"TRY"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    // A number the inner handler does not know leaves the procedure by the exception: Error
    // keeps the procedure's name.
    EXPECT_EQ(r.out,
              "caught 30 flag=0\n"
              "nothing to catch flag=1\n"
              "after flag=0\n"
              "outer caught 38 in GUARDED flag=0\n");
}

TEST_P(Frame, ExitCodes) {
    for (int code : {0, 5, 12, 25, 252}) {
        const kit::Result r = run({"EXIT", std::to_string(code)});
        EXPECT_EQ(r.code(), code) << failure(r);
    }
}

TEST_P(Frame, ParentUnderTheWindowManagerSwitchesToCurses) {
    for (const char* ovwm : {"1", "0"}) {
        kit::Options o;
        o.args = {"CURSES"};
        o.env = kit::DiskEnv();
        o.env["ovwm"] = ovwm;
        o.env["TERM"] = "xterm";
        o.env["-b_ovwm"] = "";
        o.env["-b_panelhub"] = "";
        // The terminal layer keeps the description it read for terminfo when it goes over to
        // curses: a one-time block the leak check would count.
        const char* asan = std::getenv("ASAN_OPTIONS");
        o.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":detect_leaks=0";
        o.pty = true;
        o.timeoutSeconds = 60;
        const kit::Result r = kit::RunProgram("frame", GetParam(), o);
        EXPECT_EQ(r.code(), 0) << ovwm << "\n" << failure(r);
        EXPECT_TRUE(kit::Has(r.out, std::string("curses ") + (*ovwm == '1' ? "-1" : "0"))) << ovwm << "\n"
                                                                                            << failure(r);
    }
}
