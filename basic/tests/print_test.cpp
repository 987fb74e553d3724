// Text output of BASIC programs, in both builds: the bytes PRINT, MAT PRINT and PUT leave in
// files (zones, quote mode, ASA carriage control, line-end modes, TAB, number forms, IoLists,
// TYPE records, arrays, the UTF-8 set), the console through a pipe and in tmux, PRINTF, and bad
// input: unknown letters, channels that cannot be printed on, huge output and a full disk.
#include <sys/mount.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "basic/tests/kit/disk.h"
#include "basic/tests/kit/runner.h"
#include "tests/support/sandbox.h"
#include "tests/support/tmux.h"

namespace {

using kit::kDisk;
constexpr auto has = kit::Has;
constexpr auto failure = kit::Failure;

class Print : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { ASSERT_TRUE(kit::FreshDisk()); }
    std::string build() const { return GetParam(); }

    kit::Result run(std::vector<std::string> args) { return kit::RunOnDisk("print", build(), std::move(args)); }
};

INSTANTIATE_TEST_SUITE_P(Builds, Print, ::testing::ValuesIn(kit::kBuilds));

std::string blanks(size_t n) { return std::string(n, ' '); }

}  // namespace

TEST_P(Print, FilesByteForByte) {
    auto r = run({"TABLE"});
    ASSERT_EQ(r.code(), 0) << failure(r);
    ASSERT_TRUE(has(r.out, "table done")) << failure(r);
    const std::pair<const char*, std::string> cases[] = {
        {"numbers", " 5 -5 \n"},
        {"numbersq", "5-5\n"},
        {"zones", "AB" + blanks(19) + "C\n"},
        {"zone21", "123456789012345678901" + blanks(21) + "C\n"},
        // A separator or quote mark inside, or two blanks, quote the field; "" writes nothing.
        {"quoted", "\"a,b\",\"x\"\"y\",AB,,\"a  b\"\n"},
        {"conformq", "AB;C\n"},
        {"conform", " 1,5 \n"},
        {"comma", "AB,C\n"},
        {"crlf", "a\r\nb\r\n"},
        {"lf", "a\nb\n"},
        {"cr", "a\rb\r"},
        // Each line's end waits for the next line's carriage control: blank, 1, 0 and +.
        {"asa", "\nFIRST\n\fTITLE\n\nX\x15X\n"},
        {"asaff", "\nA\f\n"},
        {"tab", "abcd" + blanks(6) + "XYZ\n"},
        {"put", "AABCDE"},
        {"utf8", "\xC3\xA4\n"},
        {"forms", " 0 \n-0.5 \n 1E+15 \n 1E-05 \n 1.234567890123E+14 \n-1.2345678901234E+14 \n"},
        {"formsq", "1.2345678901234E+14\n0.5\n"},
        // After an IoList the print ends are dropped and one line end ends the statement.
        {"iolist", " 1.5 abcafter\n"},
        {"iolistdoc", " 1.5 abc" + blanks(13) + "after\n"},
        {"type", "rec 3  2.5  4  1  2  3  8  9 \n"},
        {"mat", "10,20,3011\n12\n21\n22a b,c\na  b\n8\n9\n8"},
    };
    for (auto const& [name, bytes] : cases)
        EXPECT_EQ(ovtest::ReadFile(kDisk + name + ".txt"), bytes) << name;
}

TEST_P(Print, ConsoleThroughAPipe) {
    auto r = run({"CONSOLE"});
    ASSERT_EQ(r.code(), 0) << failure(r);
    EXPECT_TRUE(has(r.out, " 7 " + blanks(18) + "text\nAB\n")) << failure(r);
    EXPECT_TRUE(has(r.out, " 1 " + blanks(18) + " 2 " + blanks(18) + " 3 \n")) << failure(r);
    EXPECT_TRUE(has(r.out, "end\n")) << failure(r);
}

// The terminal layer's text and PRINT on a piped console take turns; what comes last (PRINT and
// PRINT USING after the layer's text) is all there when the program ends, in order.
TEST_P(Print, TakingTurnsWithTheTerminalLayerThroughAPipe) {
    std::string want;
    for (int i = 1; i <= 3; ++i)
        want += "say " + std::to_string(i) + "\r\n " + std::to_string(i) + " " + blanks(18) + "printed\n";
    want += "last say\r\n 2.5\nprint after\nend\r\n";
    // Many runs: a loss at the end shows only now and then.
    for (int n = 0; n < 20; ++n) {
        auto r = run({"TURNS"});
        ASSERT_EQ(r.code(), 0) << failure(r);
        ASSERT_EQ(r.out, want) << "run " << n << "\n" << failure(r);
    }
}

TEST_P(Print, ConsoleInTmux) {
    ovtest::Tmux tmux;
    ASSERT_TRUE(tmux.Start("env -u B_NOOVWM -u b_panelhub TERM=xterm LC_ALL=C.UTF-8 b_account=ovuser1 " +
                           ovtest::ShellQuote(kit::ProgramPath("print", build())) + " CONSOLE; echo EXIT=$?"));
    ASSERT_TRUE(tmux.WaitForScreen("EXIT=")) << tmux.Capture();
    auto lines = tmux.Lines();
    auto at = [&](const std::string& text) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].rfind(text, 0) == 0) return int(i);
        return -1;
    };
    int first = at(" 7 ");
    ASSERT_GE(first, 0) << tmux.Capture();
    EXPECT_EQ(lines[size_t(first)], " 7" + blanks(19) + "text") << tmux.Capture();
    EXPECT_EQ(lines[size_t(first) + 1], "AB") << tmux.Capture();
    // Three zones of 21 columns, then the line end.
    EXPECT_EQ(lines[size_t(first) + 2], " 1" + blanks(19) + " 2" + blanks(19) + " 3") << tmux.Capture();
    // PRINTF: every line starts at column 0 (the CR put before each LF is the terminal's new
    // line, the LF then moves down one more line).
    EXPECT_EQ(lines[size_t(first) + 3], "a") << tmux.Capture();
    EXPECT_EQ(lines[size_t(first) + 5], "b5") << tmux.Capture();
    EXPECT_EQ(lines[size_t(first) + 7], "end") << tmux.Capture();
    EXPECT_TRUE(has(tmux.Capture(), "EXIT=0")) << tmux.Capture();
}

TEST_P(Print, ChannelsThatCannotBePrintedOn) {
    auto r = run({"BAD"});
    ASSERT_EQ(r.code(), 0) << failure(r);
    for (const char* line : {"read-only ERR=35 last=1014", "put read-only ERR=35 last=1014", "keyed ERR=69 last=1064",
                             "closed ERR=27 last=9"})
        EXPECT_TRUE(has(r.out, std::string(line) + "\r")) << line << "\n" << failure(r);
    EXPECT_EQ(ovtest::ReadFile(kDisk + "bigtab.txt"), blanks(100000) + "done\n");
    std::string big = ovtest::ReadFile(kDisk + "big.txt");
    ASSERT_EQ(big.size(), size_t(1 << 20) + 1);
    EXPECT_EQ(big[1000], '\n');
    EXPECT_EQ(big.find_first_not_of('m', 1001), big.size() - 1);
}

TEST_P(Print, UnknownLettersEndTheProgram) {
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"LETTER", "LX", "PRINT"}, {"LETTER", "LP", "PUT"}, {"LETTER", "X", "MAT"}}) {
        auto r = run(args);
        EXPECT_EQ(r.code(), 253) << args[1] << "\n" << failure(r);
        EXPECT_TRUE(has(r.out, "Ovrin error 1030: Internal bad format description in binary file I/O call"))
            << failure(r);
        EXPECT_FALSE(has(r.out, "not reached")) << failure(r);
    }
}

TEST_P(Print, FullFileSystem) {
    std::string small = kDisk + "small";
    ovtest::MakeDirs(small);
    ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=32k"), 0) << errno;
    auto r = run({"FULL"});
    std::string bytes = ovtest::ReadFile(small + "/f.txt");
    ::umount(small.c_str());
    EXPECT_EQ(r.code(), 0) << failure(r);
    EXPECT_TRUE(has(r.out, " ERR=31 last=28\r")) << failure(r);
    EXPECT_TRUE(has(r.out, "mat ERR=31 last=28\r")) << failure(r);
    EXPECT_TRUE(has(r.out, "quote after=0\r")) << failure(r);
    EXPECT_GT(bytes.size(), 0u);
}
