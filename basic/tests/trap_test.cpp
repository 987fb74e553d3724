// Error trapping in translated programs of both builds: ON ERROR GOTO and RESUME, statements
// that catch their errors, the report that ends a program, division by zero, out of memory and
// OPTION PRIV.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "basic/tests/kit/runner.h"
#include "tests/support/sandbox.h"

using kit::Options;

namespace {

kit::Result run(const std::string& build, std::vector<std::string> args, Options r = {}) {
    // The given args replace those already in r; its other settings, such as env, reach the child
    // as the caller set them.
    r.args = std::move(args);
    return kit::RunProgram("trap", build, r);
}

std::string failure(const kit::Result& r) { return "out: " + r.out + "\nerr: " + r.err; }

// The parameter is the build name, "bcd" or "ieee". Every test body runs once for each, and both
// must write the same text.
class Trap : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override { ovtest::RequireSandbox(); }
    const std::string& build() const { return GetParam(); }
};

}  // namespace

// Code 1024 reaches the handler as ERR=48, while code keeps the raw 1024. The state is 1 inside
// the handler and 0 after RESUME, which brings back line=10 src=12, the same place as ERL and ERP.
TEST_P(Trap, OnErrorGotoLandsInTheHandlerAndResumeRestoresTheLine) {
    auto r = run(build(), {"onerror", "1024"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    EXPECT_EQ(r.out,
              "handler ERR=48 ERL=10 ERP=12 ERF=0 state=1 code=1024 label=- line=10 src=12\r\n"
              "resumed from 1 state=0 line=10 src=12 label=-\r\n");
}

// The statement takes the error itself, so the state stays 0 and line and src read 0, yet ERR,
// ERL, ERP and the raw code are filled in as for a trapped error.
TEST_P(Trap, CatchingStatementGetsTheBasicNumber) {
    auto r = run(build(), {"catch", "1024"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    EXPECT_EQ(r.out,
              "caught 48 state=0\r\n"
              "after ERR=48 ERL=10 ERP=12 ERF=0 state=0 code=1024 label=- line=0 src=0\r\n");
}

TEST_P(Trap, RunTimeCodesAreTrappedAsTheirNumber) {
    for (const char* code : {"3029", "3036", "3001", "3123"}) {
        auto r = run(build(), {"catch", code});
        EXPECT_EQ(r.code(), 0) << code << "\n" << failure(r);
        EXPECT_EQ(r.out.substr(0, 7), "caught ") << code;
        // "caught " is seven characters long, so the number starts at offset 7. Code 3029 must
        // read as 3029 - 3000 = 29.
        EXPECT_EQ(std::atoi(r.out.c_str() + 7), std::atoi(code) - 3000) << code;
    }
}

TEST_P(Trap, UntrappedErrorsEndTheProgramWithTheirReport) {
    struct Case {
        const char* scenario;
        const char* code;
        std::string report;
    };
    // The tail starts with a space of its own. The texts of 1024 and 1000 also end in one, which
    // is why two spaces stand before "in" in those reports.
    const std::string at = " in t_fatal.b:main, line 10:12\r\n";
    const Case cases[] = {
        {"fatal", "1024", "\r\nError 48 Ovrin error 1024: Record is locked " + at},
        {"label", "1024", "\r\nError 48 Ovrin error 1024: Record is locked  in t_fatal.b:main, line TOP:12\r\n"},
        {"nowhere", "1024", "\r\nError 48 Ovrin error 1024: Record is locked  in t_fatal.b:main\r\n"},
        {"names", "2", "\r\nError 30 File report.txt:s (/home/sales/s/report.txt) not found" + at},
        // Codes without a BASIC number are reported in their own form.
        {"fatal", "-1", "\r\nLinux error -1: Unknown error -1" + at},
        {"fatal", "999", "\r\nLinux error 999: Unknown error 999" + at},
        {"fatal", "2005", "\r\nC-ISAM error 5" + at},
        {"fatal", "1000", "\r\nOvrin error 1000: Insufficient privilege " + at},
        {"fatal", "3000", "\r\nError 0 Runtime error 3000" + at},
        {"fatal", "3200", "\r\nError 200 Runtime error 3200" + at},
        {"fatal", "3040", "\r\nError 40 Runtime error 3040" + at},
        {"fatal", "3001", "\r\n" + at},
        {"fatal", "3029", "\r\nError 29 Subscript range error" + at},
    };
    for (const auto& c : cases) {
        auto r = run(build(), {c.scenario, c.code});
        EXPECT_EQ(r.code(), 253) << c.code << "\n" << failure(r);
        EXPECT_EQ(r.out, c.report) << c.scenario << " " << c.code;
    }
}

// A failure that leaves the main program without passing a statement frame is reported as an
// untrapped error, never an abort.
TEST_P(Trap, FailureOutsideAStatementFrameIsReportedAndEndsWith253) {
    const std::string report = "\r\nError 29 Subscript range error in t_fatal.b:main, line 10:12\r\n";
    for (const char* scenario : {"bare", "baretrap"}) {
        auto r = run(build(), {scenario, "3029"});
        EXPECT_EQ(r.code(), 253) << scenario << "\n" << failure(r);
        EXPECT_EQ(r.out, report) << scenario;
        // "terminate called" is what the C++ runtime writes when an exception finds no handler.
        EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
    }
}

TEST_P(Trap, CodeZeroAsksForTheStatementAgain) {
    auto r = run(build(), {"zero"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    EXPECT_EQ(r.out, "again=1 ERR=0 ERF=7 ERL=20 ERP=21 state=0 code=77\r\n");
}

TEST_P(Trap, IntegerDivisionByZeroIsErrorFiftyEveryTime) {
    auto r = run(build(), {"divide"});
    EXPECT_EQ(r.code(), 253) << failure(r);
    EXPECT_EQ(r.out,
              "divided ERR=50 ERL=10\r\ndivided ERR=50 ERL=11\r\nreal infinite\r\n"
              "\r\nError 50 Division by zero in t_fatal.b:main, line 40:9\r\n");
}

// The second entry reports the new place, ERL=20 ERP=21, with the state still 1. RESUME then goes
// by that later error: line=20 src=21, not the first one's 10 and 11.
TEST_P(Trap, HandlerFailingAgainIsEnteredAgain) {
    auto r = run(build(), {"again", "1024"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    EXPECT_EQ(r.out,
              "again ERR=48 ERL=10 ERP=11 ERF=0 state=1 code=1024 label=- line=10 src=11\r\n"
              "again ERR=48 ERL=20 ERP=21 ERF=0 state=1 code=1024 label=- line=20 src=21\r\n"
              "resumed line=20 src=21\r\n");
}

TEST_P(Trap, OutOfMemoryIsStillReported) {
    Options opt;
    // The sanitizer's allocator must answer like malloc, and its leak check at the end needs
    // memory the program no longer has.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The child's variable is built from the parent's value, so options set for the whole test run
    // still apply. Ours come last because a later option overrides an earlier one: "a=1" becomes
    // "a=1:allocator_may_return_null=1:detect_leaks=0". An unset variable gives a null pointer,
    // which std::string must not be built from.
    opt.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":allocator_may_return_null=1:detect_leaks=0";
    auto r = run(build(), {"nomem"}, opt);
    EXPECT_EQ(r.code(), 253) << failure(r);
    EXPECT_EQ(r.out, "\r\nLinux error 12: Cannot allocate memory in t_fatal.b:main, line 10:12\r\n");
}

// Five readings from one run are compared as one text, so their order counts too: armed and
// timeout enabled read 0, the other three 1.
TEST_P(Trap, SkipSetJmp) {
    auto r = run(build(), {"skip"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    EXPECT_EQ(r.out, "running 1\r\narmed 0\r\ntimeout disabled 1\r\ntimeout enabled 0\r\nin a trap 1\r\n");
}

// Both runs use the same program and environment; only b_privlev in the [sales] section differs.
// Level 1 is refused and level 5 is enough. The section name has to match b_account.
TEST_P(Trap, OptionPrivBelowTheLevelEndsTheProgram) {
    ovtest::WriteAccountFile("[sales]\nb_privlev = 1\n");
    ovtest::MakeDirs("/home/sales");
    Options opt;
    opt.env = {{"b_account", "sales"}};
    auto r = kit::RunProgram("priv", build(), opt);
    EXPECT_EQ(r.code(), 253) << failure(r);
    EXPECT_EQ(r.out, "\r\nOvrin error 1000: Insufficient privilege  in t_priv.b:main\r\n");
    // The file must be rewritten before the second run, which is a new process started under the
    // new level.
    ovtest::WriteAccountFile("[sales]\nb_privlev = 5\n");
    r = kit::RunProgram("priv", build(), opt);
    EXPECT_EQ(r.code(), 0) << failure(r);
    EXPECT_EQ(r.out, "allowed\r\n");
}

// The lambda makes the build name the last part of the test's name, as in
// Builds/Trap.SkipSetJmp/bcd. GoogleTest accepts only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Builds, Trap, ::testing::Values(std::string("bcd"), std::string("ieee")),
                         [](const auto& info) { return info.param; });
