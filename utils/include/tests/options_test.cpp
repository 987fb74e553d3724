// Gemlo's option syntax as the utilities scan it, through a program of each build: words written
// out or abbreviated down to their minimum, parentheses anywhere, values after their words, and
// the end with the program's code for anything else.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basic/tests/kit/disk.h"
#include "basic/tests/kit/runner.h"

namespace {

constexpr auto failure = kit::Failure;

struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
};

class Options : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { ASSERT_TRUE(kit::FreshDisk()); }
    void check(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            const kit::Result r = kit::RunOnDisk("findfile", GetParam(), c.args);
            std::string line;
            for (const auto& a : c.args) line += "[" + a + "]";
            EXPECT_EQ(r.code(), c.code) << line << "\n" << failure(r);
            EXPECT_EQ(r.out, c.out + "\n") << line;
        }
    }
};

INSTANTIATE_TEST_SUITE_P(Builds, Options, ::testing::ValuesIn(kit::kBuilds));

}  // namespace

// keyaudit's words: files, repair, save and trace written out; logfile and verify from three
// letters, keylen and reclen from four.
TEST_P(Options, AbbreviationsDownToTheirMinimum) {
    check({
        {{"OPTS", "Stock", "keyl", "10", "recl", "20"}, 0, "file=stock keylen=10 reclen=20"},
        {{"OPTS", "stock", "KEYLEN", "10", "Reclen", "20"}, 0, "file=stock keylen=10 reclen=20"},
        {{"OPTS", "stock", "key", "10"}, 12, "Invalid option key"},
        {{"OPTS", "stock", "re"}, 12, "Invalid option re"},
        {{"OPTS", "stock", "reclength", "20"}, 12, "Invalid option reclength"},
        {{"OPTS", "stock", "log", "Out.LOG", "ver", "DATA"}, 0, "file=stock logfile=out.log verify=data"},
        {{"OPTS", "stock", "lo", "x"}, 12, "Invalid option lo"},
        {{"OPTS", "stock", "ve", "data"}, 12, "Invalid option ve"},
        {{"OPTS", "stock", "files", "repair", "trace"}, 0, "file=stock files repair trace"},
        {{"OPTS", "stock", "file"}, 12, "Invalid option file"},
        {{"OPTS", "stock", "rep"}, 12, "Invalid option rep"},
        {{"OPTS", "stock", "save", "Copy"}, 0, "file=stock save=copy"},
        // Only the first argument asks for help.
        {{"OPTS", "stock", "--help"}, 12, "Invalid option --help"},
    });
}

TEST_P(Options, ParenthesesAnywhere) {
    check({
        {{"OPTS", "stock", "(", "keyl", "10", "recl", "20", ")"}, 0, "file=stock keylen=10 reclen=20"},
        {{"OPTS", "stock", "(keyl", "10", "recl", "20)"}, 0, "file=stock keylen=10 reclen=20"},
        {{"OPTS", "stock", "(keyl)", "10", "(", ")", "(recl", "20"}, 0, "file=stock keylen=10 reclen=20"},
        {{"OPTS", "stock", "(files)"}, 0, "file=stock files"},
        {{"OPTS", "stock", ")", "(", "trace"}, 0, "file=stock trace"},
    });
}

// rowmend's one word: any leading part of "files", one letter included.
TEST_P(Options, AnyLeadingPartWithoutMinimum) {
    check({
        {{"ROWOPTS", "list", "F"}, 0, "file=list files"},
        {{"ROWOPTS", "list", "(fil)"}, 0, "file=list files"},
        {{"ROWOPTS", "list", "files"}, 0, "file=list files"},
        {{"ROWOPTS", "list", "filesx"}, 27, "Invalid option filesx"},
        {{"ROWOPTS", "list", "x"}, 27, "Invalid option x"},
        {{"ROWOPTS", "list", "\"\""}, 27, "Invalid option "},
    });
}
