// printshim run as a process: its command line, class tables and the input state machine.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/charset.h"
#include "printshim/printshim.h"
#include "printshim/tests/run.h"
#include "tests/support/sandbox.h"

using pstest::Bytes;
using pstest::Result;
using pstest::Shim;
using pstest::WriteClass;

namespace {

// Runs the input through the class "test" holding the table.
Result Filter(const std::string& table, const std::string& input, const std::map<std::string, std::string>& env = {}) {
    // The file is written as "test" but Filter asks for "TEST", so every test built on this helper
    // also depends on class names being folded to lower case.
    WriteClass("test", table, "ovrin");
    return Shim({"--class=TEST"}, input, env);
}

// EXPECT_EQ only records a bad exit code, with the program's error text, and the output is still
// returned. A failing run can therefore show up twice: here and in the caller's own comparison.
std::string FilterOut(const std::string& table, const std::string& input) {
    const Result r = Filter(table, input);
    EXPECT_EQ(r.code(), 0) << r.err;
    return r.out;
}

// The codes that send an entry, with the entry's name.
const std::vector<std::pair<int, std::string>> kEntries = {
    {1, "overlay"},     {2, "cdon"},   {3, "cdoff"},  {4, "shon"},      {5, "shoff"},   {11, "ulon"},
    {14, "bdon"},       {15, "bdoff"}, {16, "cpi10"}, {17, "cpi12"},    {18, "lpi6"},   {19, "lpi8"},
    {21, "dhon"},       {22, "uloff"}, {23, "dwon"},  {24, "dwoff"},    {25, "dhoff"},  {26, "portrait"},
    {28, "landscape"},  {29, "iton"},  {30, "itoff"}, {130, "lpigr"},   {160, "ulc"},   {161, "urc"},
    {162, "lrc"},       {163, "llc"},  {164, "fwi"},  {165, "li"},      {166, "ri"},    {167, "ui"},
    {168, "di"},        {169, "hor"},  {170, "vert"}, {171, "lsbk"},    {172, "msbk"},  {173, "dsbk"},
    {174, "sdbk"},      {175, "dulc"}, {176, "durc"}, {177, "dlrc"},    {178, "dllc"},  {179, "dfwi"},
    {180, "dli"},       {181, "dri"},  {182, "dui"},  {183, "ddi"},     {184, "dhor"},  {185, "dvert"},
};

// A table that sends "<name>" for every entry of kEntries.
std::string FullTable() {
    // Each entry sends its own name in angle brackets, so the output shows which entry a code
    // picked: code 14 gives "<bdon>". The opening # line must produce nothing.
    std::string t = "# every code of the class\n";
    for (const auto& [code, name] : kEntries) t += name + "='<" + name + ">'\n";
    return t;
}

// The input is 300 * 256 = 76800 bytes. Each round starts one byte value later than the one
// before, so a given value does not always fall at the same offset of a 256-byte block. Without a
// class, bytes such as 6, 13, 254 and 255 have no special meaning.
TEST(Printshim, WithoutClassCopiesEveryByte) {
    std::string input;
    for (int round = 0; round < 300; ++round)
        for (int b = 0; b < 256; ++b) input.push_back(char((b + round) & 0xFF));
    const Result r = Shim({}, input);
    EXPECT_EQ(r.code(), 0);
    EXPECT_TRUE(r.out == input);
    EXPECT_EQ(r.err, "");
}

TEST(Printshim, EachCodeSendsItsEntry) {
    const std::string table = FullTable();
    std::string input, want;
    for (const auto& [code, name] : kEntries) {
        // The bar after each code marks where its entry ends. In the second run, where no entry
        // exists, one bar per code must remain, which shows that the code itself is swallowed and
        // the byte after it is not.
        input += Bytes({code, '|'});
        want += "<" + name + ">|";
    }
    EXPECT_EQ(FilterOut(table, input), want);
    // Without the entries the codes send nothing.
    EXPECT_EQ(FilterOut("unused=1\n", input), std::string(kEntries.size(), '|'));
}

// 20 and 129 end a text only when one is open, so on their own they are plain data. Byte 0 must
// pass too, so input can't be handled as a zero-terminated string.
TEST(Printshim, OtherBytesBelow134PassUnchanged) {
    std::string input;
    for (int b : {0, 7, 8, 9, 12, 20, 27, 32, 65, 127, 129, 131, 132, 133}) input.push_back(char(b));
    EXPECT_EQ(FilterOut(FullTable(), input), input);
}

// CR and LF are each expanded to CR LF without looking at their neighbour, so a CR LF pair becomes
// two line ends. Byte 31 is the way to send a bare CR. Its literal is split in two because "\x1fb"
// would be read as one hex escape.
TEST(Printshim, LineEnds) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"a\rb", "a\r\nb"},
        {"a\nb", "a\r\nb"},
        {"a\r\nb", "a\r\n\r\nb"},
        {"a\x1f" "b", "a\rb"},
    };
    for (const auto& c : cases) EXPECT_EQ(FilterOut(FullTable(), c.in), c.out) << c.in;
}

TEST(Printshim, LeadInAndPassThrough) {
    const std::string table = FullTable() + "graphics=hpdj\n";
    // 255 makes the next byte literal: 6 goes out instead of opening a text, so the 20 that
    // follows is plain data as well.
    EXPECT_EQ(FilterOut(table, Bytes({255, 6, 'x', 20})), Bytes({6, 'x', 20}));
    // 254 switches pass-through on and the next 254 switches it off. Code 1 is data in between and
    // sends its entry again afterwards.
    EXPECT_EQ(FilterOut(table, Bytes({254, 1, 2, 254, 1})), Bytes({1, 2}) + "<overlay>");
    // During pass-through 255 is no lead-in, 13 is not expanded and 160 looks up no entry. Only
    // the two 254 marks are removed.
    EXPECT_EQ(FilterOut(table, Bytes({254, 255, 13, 160, 254})), Bytes({255, 13, 160}));
    // After the lead-in, 255 and 254 are literal too: the first pair sends 255, the second sends
    // 254 without starting pass-through.
    EXPECT_EQ(FilterOut(table, Bytes({255, 255, 255, 254})), Bytes({255, 254}));
}

TEST(Printshim, UpperHalfBytes) {
    const std::string in = Bytes({142});
    const std::string win = Bytes({ovrin::t_ovrin2win(142)});
    // If the table mapped 142 to itself, the checks below couldn't tell translated output from
    // untouched output, so the test stops here.
    ASSERT_NE(win, in);
    // An entry can be named by the byte's hex value, 0x8e being 142, and it takes precedence over
    // the Windows table.
    EXPECT_EQ(FilterOut("0x8e='A'\n", in), "A");
    // Without an entry of its own: through the Windows-1252 table for the system's sets only.
    EXPECT_EQ(Filter("x=1\n", in).out, win);
    EXPECT_EQ(Filter("x=1\n", in, {{"b_charset", "OVRIN"}}).out, win);
    WriteClass("test", "x=1\n", "gemlo");
    EXPECT_EQ(Shim({"--class=test"}, in, {{"b_charset", "GEMLO"}}).out, win);
    WriteClass("test", "x=1\n", "latin9");
    EXPECT_EQ(Shim({"--class=test"}, in, {{"b_charset", "LATIN9"}}).out, in);
    // The variable's case matters for translation: "gemlo" leaves the byte alone while "GEMLO"
    // translates it, though both find the class file in the same lower-case folder.
    EXPECT_EQ(Shim({"--class=test"}, in, {{"b_charset", "gemlo"}}).out, in);
}

// Skipped are 160 to 185, which are named codes and would send nothing with this table, and the
// control bytes 254 and 255. That leaves 94 values: 134 to 159 and 186 to 253.
TEST(Printshim, EveryUnnamedUpperByteMatchesTheLibraryTable) {
    std::string input, want;
    for (int b = 134; b < 256; ++b) {
        if ((b >= 160 && b <= 185) || b >= 254) continue;
        input.push_back(char(b));
        want.push_back(char(ovrin::t_ovrin2win(b)));
    }
    EXPECT_EQ(FilterOut("x=1\n", input), want);
}

TEST(Printshim, CopyOfTheWindowsTableEqualsTheLibrarys) {
    // Index i stands for byte i + 128, the number a failure prints.
    for (int i = 0; i < 128; ++i) EXPECT_EQ(b_orn2win[i], ovrin::t_orn2win[i]) << i + 128;
}

TEST(Printshim, TextsWithoutGraphicsGoOutAsTheyAre) {
    const std::string table = FullTable();
    EXPECT_EQ(FilterOut(table, Bytes({'<', 6}) + "ean13=400638133393" + Bytes({20, '>'})), "<ean13=400638133393>");
    EXPECT_EQ(FilterOut(table, Bytes({128}) + "bdon,ulon" + Bytes({129})), "bdon,ulon");
    // Inside a text the codes are text too.
    EXPECT_EQ(FilterOut(table, Bytes({6, 1, 13, 128, 0, 20})), Bytes({1, 13, 128, 0}));
    // A text opened by 128 ends only at 129. The marks of the other kind, 6 and 20, are ordinary
    // content here.
    EXPECT_EQ(FilterOut(table, Bytes({128, 6, 20, 129})), Bytes({6, 20}));
    // A graphics line without a word names no type.
    EXPECT_EQ(FilterOut(table + "graphics=\n", Bytes({128}) + "bdon" + Bytes({129})), "bdon");
    // Spaces and the CR of a DOS line end don't count as a word, so the type stays unset and the
    // text goes out unchanged.
    EXPECT_EQ(FilterOut(table + "graphics=  \r\n", Bytes({128}) + "bdon" + Bytes({129})), "bdon");
}

TEST(Printshim, CommandTexts) {
    const std::string table = FullTable() + "graphics=hpdj\n";
    // With a graphics type set, the text between 128 and 129 is a comma-separated list of entry
    // names. Unknown and empty names are skipped without stopping the rest.
    EXPECT_EQ(FilterOut(table, Bytes({128}) + "bdon,nosuch,,ulon" + Bytes({129})), "<bdon><ulon>");
    EXPECT_EQ(FilterOut(table, Bytes({128}) + "BDON" + Bytes({129})), "");
}

// The 45 bytes past the limit are dropped, not sent as plain data, and the end mark is still
// recognised after them.
TEST(Printshim, TextsHoldAtMost255Bytes) {
    const std::string text(300, 'x');
    EXPECT_EQ(FilterOut("x=1\n", Bytes({6}) + text + Bytes({20})), std::string(255, 'x'));
    EXPECT_EQ(FilterOut("x=1\n", Bytes({128}) + text + Bytes({129})), std::string(255, 'x'));
}

// Input that ends inside a text loses that text only: the init and reset entries are still sent
// and the exit code stays 0.
TEST(Printshim, UnendedTextsAreDropped) {
    const std::string table = FullTable() + "init='I'\nreset='R'\n";
    EXPECT_EQ(FilterOut(table, "a" + Bytes({6}) + "code39=ABC"), "IaR");
    EXPECT_EQ(FilterOut(table, "a" + Bytes({128}) + "bdon"), "IaR");
}

// The name is everything before the '=', with its spaces, so "cdon = 27" defines an entry that
// code 2 never finds.
TEST(Printshim, NamesAreKeptAsWritten) {
    // "cdon " is not "cdon"; case counts.
    EXPECT_EQ(FilterOut("cdon = 27\nCDOFF=1\n", Bytes({2, 3})), "");
    EXPECT_EQ(FilterOut("cdon=27\n", Bytes({2})), Bytes({27}));
}

// The output order is fixed: init, tray, page side, data, reset. Neither the table's order nor the
// command line's changes it. When options of one group are repeated, as in the last case, only one
// is sent, here the one given last.
TEST(Printshim, StartAndEndSequences) {
    const std::string table =
        "reset='R'\ninit='I'\ntray1='T1'\ntray2='T2'\n1side='S1'\nlong='SL'\nshort='SS'\nbdon='B'\n";
    WriteClass("seq", table);
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--class=seq"}, "IxR"},
        {{"--class=seq", "--tray2", "--long"}, "IT2SLxR"},
        {{"--long", "--tray1", "--class=seq"}, "IT1SLxR"},
        {{"--class=seq", "--tray2", "--tray1", "--short", "--1side"}, "IT1S1xR"},
    };
    for (const auto& c : cases) {
        const Result r = Shim(c.args, "x");
        EXPECT_EQ(r.code(), 0);
        EXPECT_EQ(r.out, c.out) << c.args.size();
    }
    // Missing entries send nothing.
    EXPECT_EQ(FilterOut("x=1\n", "abc"), "abc");
}

// Numbers follow C prefixes, so 010 is 8 and 0X41 is 65, and only the low byte is kept: 0x1FF
// gives 0xFF, -1 gives 0xFF and 256 gives 0. A # where a value should start ends the list. Inside
// a literal, the other kind of quote is plain text.
TEST(Printshim, ValueLists) {
    const struct {
        std::string line, bytes;
    } cases[] = {
        {"init=27,'E'", Bytes({27, 'E'})},
        {"init=0x1b,'(s3B'", "\x1b(s3B"},
        {"init=27, 45, 1", Bytes({27, 45, 1})},
        {"init=27,80 # pica", Bytes({27, 80})},
        {"init=27,# the rest, 45", Bytes({27})},
        {"init=\"A'B\",'C\"D'", "A'BC\"D"},
        {"init='a,b'", Bytes({'a', 0})},  // the comma cuts the literal; "b'" reads as a number
        {"init='", ""},
        {"init=", ""},
        {"init=,, ,\t", ""},
        {"init=010,0X41", Bytes({8, 'A'})},
        {"init=0x1FF,-1,256", Bytes({0xFF, 0xFF, 0})},
        {"init=  7", Bytes({7})},
        {"init=1\r", Bytes({1})},
    };
    // With empty input and no reset entry, the init bytes are the whole output.
    for (const auto& c : cases) EXPECT_EQ(FilterOut(c.line + "\n", ""), c.bytes) << c.line;
}

// The limit applies to the entry's total, whether it is built from many numbers or from one
// literal. The surplus is dropped without an error.
TEST(Printshim, AnEntryKeepsItsFirst256Bytes) {
    std::string line = "init=";
    std::string want;
    for (int i = 0; i < 300; ++i) {
        line += std::to_string(i & 0xFF) + ",";
        if (i < 256) want.push_back(char(i & 0xFF));
    }
    EXPECT_EQ(FilterOut(line + "\n", ""), want);
    EXPECT_EQ(FilterOut("init='" + std::string(300, 'q') + "'\n", ""), std::string(256, 'q'));
}

TEST(Printshim, TableLines) {
    // Comments and lines without '=' are skipped; a long line is read whole.
    const std::string longComment = "#" + std::string(400, ' ') + "bdon='X'\n";
    // A reader that cut lines at a fixed length would lose the 'V' here, and would take the tail
    // of the long comment for a real bdon entry sending X.
    const std::string longValue = "init=" + std::string(300, ' ') + "'V'\n";
    // A line is split at its first '=', and what follows the closing quote is ignored, so
    // "bdon='B'=x" sends B. Of two entries with the same name the first one counts.
    const std::string table = "# bdon='C'\nbdon\n" + longComment + longValue + "bdon='B'=x\nbdon='second'\n";
    EXPECT_EQ(FilterOut(table, Bytes({14})), "VB");
}

// The table holds 500 entries, n0 to n499. The 501st causes a message but not a failure: the
// filter runs with what it has read, and the exit code is 0.
TEST(Printshim, TooManyTranslations) {
    std::string table;
    for (int i = 0; i < 501; ++i) table += "n" + std::to_string(i) + "=" + std::to_string(i & 0x7F) + "\n";
    table += "graphics=hpdj\n";
    const Result r = Filter(table, Bytes({128}) + "n0,n499,n500" + Bytes({129}));
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(r.err, "printshim: Too many translations\n");
    // Reading stopped at the 501st line, so the graphics line after it was not read either.
    EXPECT_EQ(r.out, "n0,n499,n500");
    // Moved to the top, the graphics line is read before the limit is reached. It takes up none of
    // the 500 places, as n499 is still found and sends 499 & 0x7F = 115. n500 is unknown and
    // skipped.
    table.erase(table.size() - std::string("graphics=hpdj\n").size());
    const Result g = Filter("graphics=hpdj\n" + table, Bytes({128}) + "n0,n499,n500" + Bytes({129}));
    EXPECT_EQ(g.out, Bytes({0, 499 & 0x7F}));
    // Cutting the table before n500 leaves exactly 500 entries, which must fit without a message.
    EXPECT_EQ(Filter(table.substr(0, table.rfind("n500")), "").err, "");
}

// A bare class name is looked up in the driver folder named after b_charset, in lower case. A name
// given as a path is used as that path, but is folded to lower case as a whole, folders included.
TEST(Printshim, ClassFileLocation) {
    ovtest::WriteFile(pstest::kDriver + "ovrin/laser", "init='ovrin'\n");
    ovtest::WriteFile(pstest::kDriver + "gemlo/laser", "init='gemlo'\n");
    ovtest::WriteFile("/tmp/table", "init='tmp'\n");
    EXPECT_EQ(Shim({"--class=LASER"}).out, "ovrin");
    EXPECT_EQ(Shim({"--class=LASER"}, "", {{"b_charset", "GEMLO"}}).out, "gemlo");
    EXPECT_EQ(Shim({"--class=/tmp/Table"}).out, "tmp");
    EXPECT_EQ(Shim({"--class=/TMP/TABLE"}).out, "tmp");
}

TEST(Printshim, VersionAndHelp) {
    const Result v = Shim({"--version"});
    EXPECT_EQ(v.code(), 0);
    EXPECT_EQ(v.out.rfind("printshim ", 0), 0u) << v.out;
    EXPECT_EQ(std::count(v.out.begin(), v.out.end(), '\n'), 1);
    EXPECT_EQ(v.out.back(), '\n');

    // The help peer records its arguments.
    ovtest::WriteFile("/home/system/disks/s/ovrin/bin/help", "#!/bin/sh\nprintf '[%s]' \"$@\" >> /tmp/help.args\n",
                      0755);
    // The stub prints each argument in its own brackets, so the recorded text shows how the
    // arguments were divided as well as what they were.
    const Result h = Shim({"--help"});
    EXPECT_EQ(h.code(), 0);
    EXPECT_EQ(ovtest::ReadFile("/tmp/help.args"), "[printshim]");

    // A program name holding shell characters reaches the help command as one argument.
    ::unlink("/tmp/help.args");
    const std::string odd = "/tmp/print;touch $T;x";
    // The link gives the program another name to be started by. If that name were pasted into a
    // shell command line, the part after the first semicolon would run and create /tmp/ran, the
    // path passed in T.
    ASSERT_EQ(::symlink(pstest::ProgramPath().c_str(), odd.c_str()), 0);
    const Result o = pstest::Run({odd, "--help"}, "", {{"T", "/tmp/ran"}});
    EXPECT_EQ(o.code(), 0);
    EXPECT_EQ(ovtest::ReadFile("/tmp/help.args"), "[print;touch $T;x]");
    EXPECT_FALSE(ovtest::Exists("/tmp/ran"));
    const Result ov = pstest::Run({odd, "--version"});
    EXPECT_EQ(ov.out.rfind("print;touch $T;x ", 0), 0u);
}

// --help and --version must stand alone, switches take no value and --class needs one. The message
// goes to standard output with exit code 1, and since nothing else appears there, the input was
// not copied.
TEST(Printshim, SyntaxErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"}, {"--help", "--class=x"}, {"--class=x", "--help"}, {"--version", "--version"},
        {"--tray3"}, {"--class"},             {"-class=x"},            {"x"},
        {"--long=1"},
    };
    for (const auto& args : cases) {
        const Result r = Shim(args, "data");
        EXPECT_EQ(r.code(), 1) << args[0];
        EXPECT_EQ(r.out, "Syntax error. Run printshim --help\n") << args[0];
    }
}

TEST(Printshim, InputAndOutputFiles) {
    ovtest::WriteFile("/tmp/in.prn", "a\rb");
    WriteClass("c", "init='I'\n");
    // With --in the standard input is left out of the result, and with --out nothing goes to
    // standard output.
    Result r = Shim({"--in=/tmp/in.prn", "--out=/tmp/out.prn", "--class=c"}, "ignored");
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ovtest::ReadFile("/tmp/out.prn"), "Ia\r\nb");
    // The output file is truncated.
    r = Shim({"--in=/tmp/in.prn", "--out=/tmp/out.prn"});
    // The earlier run wrote five bytes and this one writes three. Without truncation the old "\nb"
    // would remain at the end. No class is given, so the CR stays as it is.
    EXPECT_EQ(ovtest::ReadFile("/tmp/out.prn"), "a\rb");

    const struct {
        std::vector<std::string> args;
        std::string err;
        int code;
    } bad[] = {
        {{"--in=/tmp/none.prn"}, "/tmp/none.prn: No such file or directory\n", ENOENT},
        {{"--in=/tmp/none.prn", "--out=/tmp/made.prn"}, "/tmp/none.prn: No such file or directory\n", ENOENT},
        {{"--out=/tmp/nodir/out.prn"}, "/tmp/nodir/out.prn: No such file or directory\n", ENOENT},
        {{"--class=missing"}, pstest::kDriver + "ovrin/missing: No such file or directory\n", ENOENT},
        {{"--class=/tmp/none"}, "/tmp/none: No such file or directory\n", ENOENT},
    };
    // The exit code is the errno value itself, and the message names the path that was tried,
    // which for a bare class name is the full path in the driver folder.
    for (const auto& b : bad) {
        r = Shim(b.args, "x");
        EXPECT_EQ(r.code(), b.code) << b.err;
        EXPECT_EQ(r.err, b.err);
        EXPECT_EQ(r.out, "");
    }
    // The input must be opened before the output is created, or a mistyped --in would leave an
    // empty file behind or truncate an existing one.
    EXPECT_FALSE(ovtest::Exists("/tmp/made.prn"));
}

TEST(Printshim, UnreadableClassOrInputFails) {
    // A folder opens but cannot be read: no filter runs with an empty table.
    ovtest::MakeDirs(pstest::kDriver + "ovrin/folder");
    Result r = Shim({"--class=folder"}, "x");
    EXPECT_EQ(r.code(), EISDIR);
    EXPECT_EQ(r.err, pstest::kDriver + "ovrin/folder: Is a directory\n");
    EXPECT_EQ(r.out, "");
    // An empty class name resolves to the driver folder itself, so it fails in the same way as a
    // folder given by name.
    r = Shim({"--class="}, "x");
    EXPECT_EQ(r.code(), EISDIR);
    EXPECT_EQ(r.err, pstest::kDriver + "ovrin/: Is a directory\n");

    r = Shim({"--in=/tmp"}, "x");
    EXPECT_EQ(r.code(), EISDIR);
    EXPECT_EQ(r.err, "/tmp: Is a directory\n");
}

TEST(Printshim, FailedWritesAreReported) {
    WriteClass("c", "init='I'\n");
    // /dev/full opens normally and refuses every write with ENOSPC, so the error can only be
    // noticed when data is written out. The two cases cover plain copying and filtering through a
    // class.
    for (const auto& args : std::vector<std::vector<std::string>>{{"--out=/dev/full"},
                                                                   {"--out=/dev/full", "--class=c"}}) {
        const Result r = Shim(args, std::string(100000, 'x'));
        EXPECT_EQ(r.code(), ENOSPC);
        EXPECT_EQ(r.err, "/dev/full: No space left on device\n");
    }
}

}  // namespace
