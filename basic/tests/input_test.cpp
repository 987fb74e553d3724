// Text input of BASIC programs, in both builds: INPUT's field splitting and quote rules, number
// fields under OPTION COMMA, MAT INPUT, IoLists, the end of a file, LINPUT with each line-end
// mode, a NUL, the UTF-8 set and bad UTF-8, GET and UNGET on a file, the console on a
// pseudo-terminal (prompt, typed and stacked lines, GET without a key), and bad input.
#include <cstdlib>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "basic/tests/kit/disk.h"
#include "basic/tests/kit/runner.h"
#include "tests/support/pty.h"
#include "tests/support/sandbox.h"

namespace {

constexpr auto has = kit::Has;
constexpr auto failure = kit::Failure;

class Input : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { ASSERT_TRUE(kit::FreshDisk()); }
    std::string build() const { return GetParam(); }

    kit::Result run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
        return kit::RunOnDisk("input", build(), std::move(args), env);
    }
};

INSTANTIATE_TEST_SUITE_P(Builds, Input, ::testing::ValuesIn(kit::kBuilds));

}  // namespace

TEST_P(Input, FieldsLinesAndCharacters) {
    // Number fields take '.' whatever the locale says: the program runs under a French one.
    auto r = run({"TABLE"}, {{"LC_NUMERIC", "fr_FR.UTF-8"}});
    ASSERT_EQ(r.code(), 0) << failure(r);
    ASSERT_TRUE(has(r.out, "table done")) << failure(r);
    const char* lines[] = {
        "fields [a,b] 12.5 7 items=3",
        // The missing third field is not counted.
        "short 1 2 0 items=2",
        "leading [] [x]",
        // A doubled quote mark ends the quoting; the second mark belongs to the field.
        "doubled [ab\"cd] [ef]",
        "unclosed [abc,def] [] items=1",
        // The low 16 and 32 bits of what strtol reads; blanks before a number are skipped.
        "integers 4464 1 -3 12",
        "comma 1 2.5 items=2",
        "mat 1 2 3 / 4 5 6 items=6",
        "list 5 [abc] 2.25 items=3",
        "end [] 0 eof=-1",
        // A TYPE record takes one field a member, its arrays from index 1; fields left over go.
        "type Ann 7 1.5 -2 10 20 30 77 40 50 skipped=99 items=9",
        "types 77 5 6 items=2",
        "long 10000",
        "ends LF [a\\x0Db][c]",
        "ends CR [a][b\\x0Ac][\\x0A]",
        "ends CRLF [a\\x0Db\\x0Ac]",
        "nul [ab] [cd]",
        "utf8 [\\xC1x]",
        "empty [] eof=-1",
        "get 120 121 [z]",
        "unget [q] [w]",
        "get end 0 eof=-1",
    };
    for (const char* l : lines) EXPECT_TRUE(has(r.out, std::string(l) + "\r")) << l << "\n" << failure(r);
    // Bad UTF-8 and a lone surrogate read as characters of their own; what follows is kept.
    EXPECT_TRUE(has(r.out, "y]\r")) << failure(r);
    EXPECT_TRUE(has(r.out, "z]\r")) << failure(r);
}

TEST_P(Input, WriteOnlyChannels) {
    auto r = run({"BAD"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    EXPECT_TRUE(has(r.out, "write-only ERR=35\r")) << failure(r);
    EXPECT_TRUE(has(r.out, "linput write-only ERR=35\r")) << failure(r);
}

TEST_P(Input, UnknownLettersEndTheProgram) {
    for (const char* letter : {"LZ", "LP"}) {
        auto r = run({"LETTER", letter});
        EXPECT_EQ(r.code(), 253) << letter << "\n" << failure(r);
        EXPECT_TRUE(has(r.out, "Ovrin error 1030: Internal bad format description in binary file I/O call"))
            << failure(r);
        EXPECT_FALSE(has(r.out, "not reached")) << failure(r);
    }
}

TEST_P(Input, ConsoleOnAPseudoTerminal) {
    ovtest::PtyOptions o;
    o.env = {{"b_account", "ovuser1"}, {"LANG", "C.UTF-8"}, {"-LC_ALL", ""}, {"TERM", "xterm"},
             {"-B_NOOVWM", ""},        {"-b_panelhub", ""}};
    ovtest::PtyChild child;
    ASSERT_TRUE(child.Exec({kit::ProgramPath("input", build()), "CONSOLE"}, o));
    ASSERT_TRUE(child.WaitFor("? ")) << child.Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    child.Write("hello,3.5\r");
    ASSERT_TRUE(child.WaitFor("Name: ")) << child.Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    child.Write("Bob\r");
    EXPECT_TRUE(child.WaitFor("end")) << child.Output();
    int status = child.Finish();
    std::string out = child.Output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    // The line editor gives the letters in upper case.
    EXPECT_TRUE(has(out, "got [HELLO] 3.5")) << out;
    EXPECT_TRUE(has(out, "name [BOB]")) << out;
    EXPECT_TRUE(has(out, "stack [stacked] 4")) << out;
    // The stacked line is read unseen, and with it the prompt.
    size_t from = out.find("name [BOB]"), to = out.find("stack [");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    EXPECT_EQ(out.substr(from, to - from).find("stacked,4"), std::string::npos) << out;
    EXPECT_TRUE(has(out, "no key 0 status=1")) << out;
}

// A stop while LINPUT reads from a command, whether the command writes nothing or one line that
// never ends: the program ends there, 254 with the line a key wait gives, the read handing the
// program nothing, and the command ends with it.
TEST_P(Input, AStopEndsALineReadFromACommandHandingTheProgramNothing) {
    // Bytes the program has read, and the system call it waits in (-1 when running).
    auto readBytes = [](pid_t pid) {
        std::string io = ovtest::ReadFile("/proc/" + std::to_string(pid) + "/io");
        size_t at = io.find("rchar: ");
        return at == std::string::npos ? 0L : std::atol(io.c_str() + at + 7);
    };
    auto waitsInAReadOrPoll = [](pid_t pid) {
        std::string call = ovtest::ReadFile("/proc/" + std::to_string(pid) + "/syscall");
        return call.rfind("0 ", 0) == 0 || call.rfind("7 ", 0) == 0 || call.rfind("271 ", 0) == 0;
    };
    struct Case {
        const char* command;
        int signal;
        const char* said;
        bool endless;
    };
    const Case cases[] = {
        {"yes | tr -d '\\n'", SIGTERM, "Statement not done, program ended by SIGTERM in input.b:", true},
        {"sleep 600", SIGTERM, "Statement not done, program ended by SIGTERM in input.b:", false},
        {"sleep 600", SIGHUP, "Statement not done, program ended by SIGHUP in input.b:", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        SCOPED_TRACE(c.signal);
        kit::Options o;
        o.args = {"COMMAND"};
        o.env = kit::DiskEnv();
        o.env["KIT_CMD"] = c.command;
        o.signal = c.signal;
        o.signalAfter = "reading";
        // Well into the line (64 MB of it), or waiting for the command's first byte.
        if (c.endless) o.signalWhen = [&](pid_t pid) { return readBytes(pid) > (64L << 20); };
        else o.signalWhen = waitsInAReadOrPoll;
        o.timeoutSeconds = 120;
        auto r = kit::RunProgram("input", build(), o);
        EXPECT_FALSE(r.timedOut) << failure(r);
        EXPECT_EQ(r.code(), 254) << failure(r);
        EXPECT_TRUE(has(r.err, c.said)) << failure(r);
        EXPECT_FALSE(has(r.err, "Interrupted")) << failure(r);
        EXPECT_FALSE(has(r.out, "line ")) << failure(r);
        for (const char* name : {"yes", "tr", "sleep"}) EXPECT_EQ(ovtest::ProcessNamed(name), 0) << name;
    }
}

// A line longer than the longest string the run time holds (2^31 - 1 bytes) ends the read with
// the overflow error, instead of a record buffer growing without end. The reader is the same in
// both builds, and this one costs two minutes: one build reads it.
TEST_P(Input, ALineLongerThanTheLongestStringEndsWithTheOverflowError) {
    if (build() != "ieee") GTEST_SKIP() << "read by the ieee build";
    // Two gigabytes read a character at a time take minutes and some 3 GB of memory under the
    // sanitizers: more than the whole suite may spend on two cores. Run by hand (README).
    char const* longTests = std::getenv("OVRIN_LONG_TESTS");
    if (!longTests || std::string(longTests) != "1") GTEST_SKIP() << "a long test: OVRIN_LONG_TESTS=1 runs it";
    kit::Options o;
    o.args = {"COMMAND"};
    o.env = kit::DiskEnv();
    o.env["KIT_CMD"] = "head -c 2147483648 /dev/zero | tr '\\0' x; echo";
    o.timeoutSeconds = 600;
    auto r = kit::RunProgram("input", build(), o);
    EXPECT_FALSE(r.timedOut) << failure(r);
    EXPECT_EQ(r.code(), 253) << failure(r);
    EXPECT_TRUE(has(r.out + r.err, "Linux error 75: Value too large for defined data type")) << failure(r);
    EXPECT_FALSE(has(r.out, "line ")) << failure(r);
}
