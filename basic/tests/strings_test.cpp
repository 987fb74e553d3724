// The string functions in programs of both builds: each scenario of the kit program checks its
// own cases through every argument form and names every case that differs.
#include <string>

#include <gtest/gtest.h>

#include "basic/tests/kit/disk.h"
#include "basic/tests/kit/runner.h"
#include "tests/support/sandbox.h"

namespace {

class Strings : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { ovtest::RequireSandbox(); }
    void scenario(const std::string& name, kit::Options o = {}) {
        o.args.insert(o.args.begin(), name);
        auto r = kit::RunProgram("strings", std::string(GetParam()), o);
        EXPECT_EQ(r.code(), 0) << kit::Failure(r);
        EXPECT_TRUE(kit::Has(r.out, name + " done")) << kit::Failure(r);
        EXPECT_FALSE(kit::Has(r.out, "FAIL")) << r.out;
    }
};

INSTANTIATE_TEST_SUITE_P(Builds, Strings, ::testing::ValuesIn(kit::kBuilds));

}  // namespace

// Fields, substrings, overlays, replacement, blanks, repetition, codes and numbers as text, with
// the bad arguments among them; zero bytes in a CBString, and arguments left unchanged.
TEST_P(Strings, Table) { scenario("TABLE"); }

// Delimiters changed for the process and restored.
TEST_P(Strings, Delimiters) { scenario("DELIMS"); }

// STR under OPTION COMMA writes ',' in a locale whose own decimal character is ','.
TEST_P(Strings, DecimalComma) {
    kit::Options o;
    o.env = {{"LC_ALL", "fr_FR.UTF-8"}};
    scenario("COMMA", o);
}

TEST_P(Strings, CaseFollowsTheCharacterSet) { scenario("CHARSETS"); }

TEST_P(Strings, CommandArguments) {
    kit::Options o;
    o.args = {"second"};
    scenario("CMDARG", o);
}
