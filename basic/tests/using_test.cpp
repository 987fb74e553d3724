// PRINT USING, LINPUT USING and text records, in both builds: the bytes PRINT USING leaves in
// files and pipes (string fields, numeric fields, format reuse, quote and ASA mode, IoLists, the
// console through a pipe), the console field LINPUT USING edits on a pty, and the records PRINT
// KEY, MAT PRINT KEY and PRINT KEY USING write into keyed, direct and random files with what INPUT
// KEY, MAT INPUT KEY and LINPUT KEY read back, bad keys and letters, and a record another process
// holds.
#include <sys/wait.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "basic/tests/kit/cursor.h"
#include "basic/tests/kit/disk.h"
#include "basic/tests/kit/runner.h"
#include "tests/support/pty.h"
#include "tests/support/sandbox.h"

namespace {

using kit::kDisk;
constexpr auto has = kit::Has;
constexpr auto failure = kit::Failure;

class Using : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { ASSERT_TRUE(kit::FreshDisk()); }
    std::string build() const { return GetParam(); }

    kit::Result run(std::vector<std::string> args) { return kit::RunOnDisk("using", build(), std::move(args)); }
    void expectLines(const kit::Result& r, std::vector<std::string> const& lines) {
        for (auto const& l : lines) EXPECT_TRUE(has(r.out, l + "\r")) << l << "\n" << failure(r);
    }
};

INSTANTIATE_TEST_SUITE_P(Builds, Using, ::testing::ValuesIn(kit::kBuilds));

std::string blanks(size_t n) { return std::string(n, ' '); }

// The bytes as the kit program shows them: two hex digits and a blank each.
std::string hex(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        char h[4];
        std::snprintf(h, sizeof h, "%02X ", c);
        out += h;
    }
    return out;
}

std::string zeros(size_t n) { return std::string(n, '\0'); }

}  // namespace

TEST_P(Using, FilesByteForByte) {
    auto r = run({"TABLE"});
    ASSERT_EQ(r.code(), 0) << failure(r);
    ASSERT_TRUE(has(r.out, "table done")) << failure(r);
    std::string big(3000, 'b');
    big[1500] = ',';
    const std::pair<const char*, std::string> cases[] = {
        {"lll", "ABCD|\nAB  |\n"},
        {"lower", "AB  |\n"},
        {"rrr", "  AB|\nABCD|\n"},
        {"ccc", " AB | AB  |\n"},
        {"eee", "ABCDEFG|\n"},
        {"backslash", "XY  |AB|\n"},
        {"open", "[ABCD\n"},
        {"bang", "H| |\n"},
        {"apostrophe", "HxQ\n"},
        {"three", " 1.50\n-2.25\n30.13\n"},
        {"nofields", "abc\n"},
        {"mismatch", "%  1.5 |%  5 |\n"},
        {"strnum", "[][ 7]\n"},
        {"integers", "    -12|\n123,456|\n"},
        {"runout", "< 3]-[\n"},
        {"zoneend", " 1" + blanks(19) + " 2 3\n"},
        {"emptyformat", "\n"},
        {"ponly", "\n"},
        {"typeletter", "[]\n"},
        {"bstring", "   AB0.3\n"},
        // d, X (writes nothing), s, i; the line ends whatever the print end.
        {"iolist", "1.5[]abc[-3]\n"},
        {"iolistdoc", "1.5[]abc[-3]" + blanks(9)},
        {"crlf", "<AB>\r\n<XY>\r\n<Q >\r\n"},
        {"asa", "\n 1\n\f 2"},
        // One field, quoted once, and no line end.
        {"quote", "\"a b  |\"x 5"},
        {"quotereuse", "\"AB \"\n\"Q  \""},
        {"column", "AB  x" + blanks(16) + "y\n"},
        {"pipequote", "\"" + big + "\""},
        {"pipe", " 9.3  AB\n"},
        {"utf8", "\xC3\xA4\xC3\xA4  \xC3\xA4\n"},
    };
    for (auto const& [name, bytes] : cases)
        EXPECT_EQ(ovtest::ReadFile(kDisk + name + ".txt"), bytes) << name;
}

TEST_P(Using, ConsoleThroughAPipe) {
    auto r = run({"CONSOLE"});
    ASSERT_EQ(r.code(), 0) << failure(r);
    EXPECT_TRUE(has(r.out, "[ 2.5][H]\n   AB1.0|console\n<zero>\n")) << failure(r);
}

TEST_P(Using, KeyedRecords) {
    auto r = run({"KEYED"});
    ASSERT_EQ(r.code(), 0) << failure(r);
    ASSERT_TRUE(has(r.out, "keyed done")) << failure(r);
    expectLines(r, {
                       "ab5 " + hex("AB 5 " + zeros(5)),
                       "seven " + hex(" 1234567 " + zeros(1)),
                       // A record its text fills exactly has no zero byte.
                       "exact " + hex("0123456789"),
                       "too long ERR=47",
                       "unchanged " + hex("0123456789"),
                       "input 1 2 fields=2",
                       "linput [1,2] 3",
                       // The zero fill is no part of the last field.
                       "strings [AB] [CD] 2",
                       // The format used again ends the line by the channel's mode (CR unless the
                       // channel says otherwise), the byte after it zero.
                       "using " + hex("1.5|\r" + zeros(1) + "2.5|"),
                       "using too long ERR=47",
                       "using unchanged " + hex("1.5|\r" + zeros(1) + "2.5|"),
                       "using key " + hex("<AB>" + zeros(6)),
                       "zones " + hex("abc" + blanks(18) + "x\n" + zeros(1) + blanks(18) + "y" + zeros(17)),
                       "zone21 " + hex("123456789012345678901" + blanks(21) + "c" + zeros(17)),
                       // Every element is followed by the end, the last one too.
                       "mat " + hex(" 1 " + blanks(18) + " 2 " + blanks(18) + zeros(18)),
                       "iolist " + hex(" 2.5 t" + zeros(54)),
                       "iolist after end " + hex("a" + zeros(59)),
                       "iolist doc " + hex("a 2.5 t" + zeros(53)),
                       "tab " + hex("ab    c" + zeros(53)),
                       "type " + hex("rec 3  2.5  4  1  2  3  8  9 " + zeros(31)),
                       "using reuse " + hex("[ 1]\n" + zeros(1) + "[ 2]\n" + zeros(1) + "[ 3]" + zeros(44)),
                       "quote " + hex("\"a  b\",c,a b," + zeros(47)),
                       "quote numbers " + hex("5-5,0.5" + zeros(53)),
                       "quote mat " + hex("1,2," + zeros(56)),
                       "mat input 1 2 0 fields=2",
                       "quote using " + hex("\"a b  | 7\"" + zeros(50)),
                       "quote reuse " + hex("a b\n" + zeros(1) + "\"AB \"" + zeros(50)),
                       "old [xxxxxxxxxxxx]",
                       // CR LF, then the two bytes the line end passes over: zero, not x.
                       "crlf " + hex("A\r\n" + zeros(2) + "B" + zeros(6)),
                       "cr " + hex("A\r" + zeros(1) + "B" + zeros(8)),
                       "asa " + hex("AB" + zeros(10)),
                       "using on keyed ERR=69",
                       "long key ERR=34",
                       "long key mat ERR=34",
                       "long key using ERR=34",
                       "read long key ERR=0",
                       "cut [eight]",
                       "stream ERR=69",
                       "stream input ERR=69",
                       "stream linput ERR=69",
                   });
}

TEST_P(Using, NumberedRecords) {
    auto r = run({"NUMBERED"});
    ASSERT_EQ(r.code(), 0) << failure(r);
    ASSERT_TRUE(has(r.out, "numbered done")) << failure(r);
    std::string direct = " 7 " + blanks(18) + "-8 " + zeros(6);
    expectLines(r, {
                       "direct " + hex(direct),
                       "record -1 ERR=34",
                       "record -1 using ERR=34",
                       "too long direct ERR=47",
                       "direct unchanged " + hex(direct),
                       // Blanks separate no fields: the zone end is one field with the number.
                       "direct input 7 0 fields=1",
                       "direct using " + hex(" 3.25" + zeros(25)),
                       "direct using literal " + hex("##.#" + zeros(26)),
                       "direct linput [##.#]",
                       "direct mat " + hex(" 1.5 -2 " + zeros(22)),
                       "direct mat input 1.5 0",
                       "random [random]",
                   });
}

TEST_P(Using, LettersPrintKeyDoesNotTakeEndTheProgram) {
    auto r = run({"BADLETTER"});
    EXPECT_EQ(r.code(), 253) << failure(r);
    EXPECT_TRUE(has(r.out, "Ovrin error 1030: Internal bad format description in binary file I/O call")) << failure(r);
    EXPECT_FALSE(has(r.out, "not reached")) << failure(r);
}

// A forked child holds the record: with a lock time-out the statement fails with 48 and the
// record keeps its text; without one it waits and writes once the child lets go.
TEST_P(Using, RecordHeldByAnotherProcess) {
    auto r = run({"LOCKS"});
    ASSERT_EQ(r.code(), 0) << failure(r);
    expectLines(r, {
                       "holder=1",
                       "print key locked ERR=48",
                       "using locked ERR=48",
                       "input key locked ERR=48",
                       "kept [one]",
                       "print key waits ERR=0",
                       "value [three]",
                   });
}

namespace {

ovtest::PtyOptions terminfo() {
    ovtest::PtyOptions o;
    o.env["TERM"] = "xterm";
    o.env["LC_ALL"] = "C.UTF-8";
    o.env["-B_NOOVWM"] = "";
    o.env["-b_panelhub"] = "";
    for (auto& [k, v] : kit::DiskEnv()) o.env[k] = v;
    return o;
}

}  // namespace

// Letters typed come out in upper case (the editor's default case option). The field of a literal format is as long as the format and starts empty; the field of a string
// starts as the string.
TEST_P(Using, LinputUsingEditsOneField) {
    ovtest::PtyChild child;
    ASSERT_TRUE(child.Exec({kit::ProgramPath("using", build()), "LINPUT"}, terminfo()));
    ASSERT_TRUE(kit::AnswerCursorQuestion(child)) << child.Output();
    const std::pair<const char*, const char*> steps[] = {
        {"ten:", "abcdefghijklm\r"},
        {"abc:", "X\r"},
        {"prompted:", "qr"},
    };
    for (auto const& [wait, keys] : steps) {
        ASSERT_TRUE(child.WaitFor(wait)) << "waiting for " << wait << " in " << child.Output();
        ASSERT_TRUE(child.Write(keys));
    }
    int status = child.Finish();
    std::string out = child.Output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_TRUE(has(out, "[ABCDEFGHIJ]")) << out;
    EXPECT_TRUE(has(out, "[Xbc]")) << out;
    EXPECT_TRUE(has(out, "P>")) << out;
    EXPECT_TRUE(has(out, "[Q]")) << out;
}
