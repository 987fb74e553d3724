// The numeric and trigonometric functions in programs of both builds: each scenario of the kit
// program checks its own tables and names every case that differs.
#include <string>

#include <gtest/gtest.h>

#include "basic/tests/kit/disk.h"
#include "basic/tests/kit/runner.h"
#include "tests/support/sandbox.h"

namespace {

class Numeric : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { ovtest::RequireSandbox(); }
    void scenario(const std::string& name) {
        kit::Options o;
        o.args = {name};
        auto r = kit::RunProgram("numeric", std::string(GetParam()), o);
        EXPECT_EQ(r.code(), 0) << kit::Failure(r);
        EXPECT_TRUE(kit::Has(r.out, name + " done")) << kit::Failure(r);
        EXPECT_FALSE(kit::Has(r.out, "FAIL")) << r.out;
    }
};

INSTANTIATE_TEST_SUITE_P(Builds, Numeric, ::testing::ValuesIn(kit::kBuilds));

}  // namespace

// Numbers in texts, values, rounding, divisors, 16-bit logic, searches, patterns and classes.
TEST_P(Numeric, Tables) { scenario("TABLE"); }

// OPTION COMMA: ',' is the decimal character of the number test and VAL, whatever the locale.
TEST_P(Numeric, DecimalComma) { scenario("COMMA"); }

// The first byte 0xFF of a char const* text reaches the class tests as end of file.
TEST_P(Numeric, ClassesOfTheFirstByte) { scenario("CLASSES"); }

TEST_P(Numeric, FineClocks) { scenario("CLOCK"); }

// Degrees and radians, the inverse and hyperbolic functions, and arguments outside their domain.
TEST_P(Numeric, Trigonometry) { scenario("TRIG"); }
