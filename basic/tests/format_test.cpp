// Numbers under pictures in programs of both builds: each scenario of the kit program checks
// its own golden table and names every case that differs.
#include <string>

#include <gtest/gtest.h>

#include "basic/tests/kit/disk.h"
#include "basic/tests/kit/runner.h"
#include "tests/support/sandbox.h"

namespace {

class Pictures : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { ovtest::RequireSandbox(); }
    void scenario(const std::string& name) {
        kit::Options o;
        o.args = {name};
        auto r = kit::RunProgram("format", std::string(GetParam()), o);
        EXPECT_EQ(r.code(), 0) << kit::Failure(r);
        EXPECT_TRUE(kit::Has(r.out, name + " done")) << kit::Failure(r);
        EXPECT_FALSE(kit::Has(r.out, "FAIL")) << r.out;
    }
};

INSTANTIATE_TEST_SUITE_P(Builds, Pictures, ::testing::ValuesIn(kit::kBuilds));

}  // namespace

// Fields with and without exponents, the overflow form, the picture around the field, FORMAT
// and the decimal text.
TEST_P(Pictures, GoldenTable) { scenario("TABLE"); }

// The decimal character ',': separators, points and the decimal text, whatever LC_NUMERIC holds.
TEST_P(Pictures, DecimalComma) { scenario("COMMA"); }

// The decoder field by field, and the counters that rendering uses up.
TEST_P(Pictures, Decoder) { scenario("DECODE"); }
