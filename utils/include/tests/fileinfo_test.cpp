// The utilities' include, through a program of each build on real files: the file information
// record FINDFILE fills for keyed, direct and stream files, links and missing names, record
// copies, the bookkeeping of FINDFILE against the lines of its BASIC source, and the usage error.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basic/tests/kit/disk.h"
#include "basic/tests/kit/runner.h"
#include "basic/tests/kit/source.h"
#include "tests/support/sandbox.h"

namespace {

constexpr auto failure = kit::Failure;

const std::string kDisk = kit::kDisk;

// The line of the include's BASIC source that holds text.
int sourceLine(const std::string& text) {
    // Searching the source by text keeps the expected number right when lines move in fileinfo.b.
    const int line = kit::SourceLine(std::string(OVRIN_SOURCE_DIR) + "/utils/include/fileinfo.b", text);
    EXPECT_GT(line, 0) << text;
    return line;
}

// Each test runs once per build, the parameter being the build's name, and starts on a fresh disk,
// so files made by one test are not seen by the next.
class FileInfo : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { ASSERT_TRUE(kit::FreshDisk()); }
    kit::Result run(std::vector<std::string> args) { return kit::RunOnDisk("findfile", GetParam(), std::move(args)); }
    // For runs that must succeed. A wrong exit code is recorded without stopping the test, so the
    // output is still returned and compared.
    std::string runOk(std::vector<std::string> args) {
        const kit::Result r = run(std::move(args));
        EXPECT_EQ(r.code(), 0) << failure(r);
        return r.out;
    }
};

INSTANTIATE_TEST_SUITE_P(Builds, FileInfo, ::testing::ValuesIn(kit::kBuilds));

// What follows the name when nothing is found: each other field at zero or empty.
const char kEmptyTail[] =
    " SIZE=0 FDAYS=0 FSECONDS=0 FTYPE%=0 PROT%=0 OWNER%=0 RLEN=0 KLEN%=0 SYMLINK%=0 LINUX$= LREAL$= OREAL$=\n";

}  // namespace

// One run makes the files and a second looks them up, with the links added in between.
TEST_P(FileInfo, RecordsOfEachKindOfFile) {
    EXPECT_EQ(runOk({"MAKE"}), "");
    // The keyed file k is stored as k.dat and k.idx, so a link to it needs both halves. The
    // targets are relative and resolve in the links' own directory.
    ASSERT_EQ(::symlink("k.dat", (kDisk + "lk.dat").c_str()), 0);
    ASSERT_EQ(::symlink("k.idx", (kDisk + "lk.idx").c_str()), 0);
    const std::string out = runOk({"FIND", "missing.txt", "k", "lk", "d", "s.txt"});
    std::vector<std::string> lines;
    // Each piece keeps its newline, which lets the checks below tell an empty last field from a
    // filled one.
    for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(out.substr(at, nl + 1 - at));
    // Five names give two lines each, the record and the caller's line. The test stops here on
    // another count, since the indexes below reach 9.
    ASSERT_EQ(lines.size(), 10u) << out;
    // Each FINDFILE returns normally: the caller's name is back.
    for (size_t i = 1; i < lines.size(); i += 2) EXPECT_EQ(lines[i], "back in MAIN\n");
    EXPECT_EQ(lines[0], std::string("FILE$=MISSING.TXT") + kEmptyTail);
    EXPECT_TRUE(kit::Has(lines[2], "FILE$=K SIZE=")) << lines[2];
    EXPECT_TRUE(kit::Has(lines[2], " FTYPE%=2 PROT%=228 ")) << lines[2];
    // LINUX$ carries the common name k, without the extension of either stored half.
    EXPECT_TRUE(kit::Has(lines[2], " KLEN%=6 SYMLINK%=0 LINUX$=" + kDisk + "k LREAL$= OREAL$=\n")) << lines[2];
    EXPECT_TRUE(kit::Has(lines[4], "FILE$=LK SIZE=")) << lines[4];
    EXPECT_TRUE(kit::Has(lines[4], " FTYPE%=2 ")) << lines[4];
    EXPECT_TRUE(kit::Has(lines[4], " SYMLINK%=1 LINUX$=" + kDisk + "lk LREAL$=" + kDisk + "k")) << lines[4];
    // OREAL$ is printed last, so a newline straight after its equals sign would mean that the
    // link's target is missing.
    EXPECT_FALSE(kit::Has(lines[4], "OREAL$=\n")) << lines[4];
    EXPECT_TRUE(kit::Has(lines[6], "FILE$=D SIZE=16 ")) << lines[6];
    EXPECT_TRUE(kit::Has(lines[6], " FTYPE%=8 PROT%=228 ")) << lines[6];
    EXPECT_TRUE(kit::Has(lines[6], " RLEN=50 KLEN%=0 SYMLINK%=0 LINUX$=" + kDisk + "d LREAL$= OREAL$=\n")) << lines[6];
    EXPECT_TRUE(kit::Has(lines[8], "FILE$=S.TXT SIZE=12 ")) << lines[8];
    EXPECT_TRUE(kit::Has(lines[8], " FTYPE%=16 ")) << lines[8];
    EXPECT_TRUE(kit::Has(lines[8], " RLEN=0 KLEN%=0 SYMLINK%=0 LINUX$=" + kDisk + "s.txt LREAL$= OREAL$=\n"))
        << lines[8];
}

TEST_P(FileInfo, RecordsAreValuesWithRowsOfTheirOwn) {
    runOk({"MAKE"});
    const std::string out = runOk({"COPY", "s.txt"});
    // The copy changed its name and the copy-made record its type: the source keeps both.
    EXPECT_TRUE(kit::Has(out, "a FILE$=S.TXT SIZE=12 ")) << out;
    EXPECT_TRUE(kit::Has(out, "b FILE$=changed.txt SIZE=12 ")) << out;
    EXPECT_TRUE(kit::Has(out, "c FILE$=S.TXT SIZE=12 ")) << out;
    EXPECT_TRUE(kit::Has(out, "c FILE$=S.TXT SIZE=12 FDAYS=")) << out;
    EXPECT_TRUE(kit::Has(out, " FTYPE%=99 ")) << out;
    // The first 99 in the whole output must also be the first one after record c begins, which
    // shows that neither a nor b printed it before.
    EXPECT_EQ(out.find("FTYPE%=99"), out.find("c FILE$") + out.substr(out.find("c FILE$")).find("FTYPE%=99")) << out;
    EXPECT_TRUE(kit::Has(out, "own rows a=1 b=1 c=1\n")) << out;
}

// Error 30 must reach the caller's handler after the lookup has returned, so the handler set in
// MAIN has to be in force again by then.
TEST_P(FileInfo, NormalReturnPutsBackTheCallersTrap) {
    const kit::Result r = run({"TRAP"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    EXPECT_EQ(r.out, "type 0\ntrapped 30 in MAIN\n");
}

TEST_P(FileInfo, CorruptedFileEndsTheProgramFromFindfile) {
    // Sixteen letters x are no valid content for this file, so the lookup raises an error instead
    // of answering with type 0.
    ovtest::WriteFile(kDisk + "bad.dir", std::string(16, 'x'));
    const kit::Result r = run({"FIND", "bad"});
    EXPECT_EQ(r.code(), 253) << failure(r);
    // The line reported is that of the lookup call in the BASIC source, so the number passed to
    // TRACK before that call has to agree with it.
    EXPECT_TRUE(kit::Has(r.out, " in findfile:FINDFILE, line 0:" + std::to_string(sourceLine("CALL FIND_FILE_EX"))))
        << failure(r);
    // The caller prints this text after a normal return; its absence shows that control never came
    // back.
    EXPECT_FALSE(kit::Has(r.out, "back in")) << failure(r);
}

TEST_P(FileInfo, UsageErrorNamesTheProgramAndEndsWithTheCode) {
    // Two different codes show that the exit status comes from the argument and is not fixed.
    for (int code : {12, 3}) {
        const kit::Result r = run({"USAGE", std::to_string(code)});
        EXPECT_EQ(r.code(), code) << failure(r);
        std::string program = kit::ProgramPath("findfile", GetParam());
        // The program name is printed in lower case, so the expected path is lowered too. The cast
        // matters because tolower is undefined for negative char values other than EOF.
        for (char& c : program) c = char(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(r.out, program + ": Syntax error.\n");
    }
}
