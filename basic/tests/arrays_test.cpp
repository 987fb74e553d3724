// Arrays and DATA in translated programs of both builds: their errors under ON ERROR GOTO and
// the report that ends a program.
#include <string>

#include <gtest/gtest.h>

#include "basic/tests/kit/runner.h"
#include "tests/support/sandbox.h"

namespace {

std::string failure(const kit::Result& r) { return "out: " + r.out + "\nerr: " + r.err; }

class ArrayPrograms : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override { ovtest::RequireSandbox(); }
    kit::Result run(const std::string& scenario) {
        kit::Options o;
        o.args = {scenario};
        return kit::RunProgram("arrays", GetParam(), o);
    }
};

}  // namespace

TEST_P(ArrayPrograms, TrappedErrors) {
    auto r = run("subscript");
    EXPECT_EQ(r.code(), 0) << failure(r);
    EXPECT_EQ(r.out, "ERR=29 ERL=10\r\n");
    r = run("outofdata");
    EXPECT_EQ(r.code(), 0) << failure(r);
    EXPECT_EQ(r.out, "read 3\r\nERR=36\r\n");
}

TEST_P(ArrayPrograms, UntrappedErrorsEndTheProgram) {
    struct Case {
        const char* scenario;
        std::string out;
    };
    const Case cases[] = {
        {"fatal", "\r\nError 29 Subscript range error in arrays.b:main, line 20:4\r\n"},
        // Shapes beyond what an int counts are memory that cannot be had.
        {"huge", "\r\nLinux error 12: Cannot allocate memory in arrays.b:main, line 30:5\r\n"},
        {"square", "\r\nLinux error 12: Cannot allocate memory in arrays.b:main, line 40:6\r\n"},
        {"descriptor",
         "\r\nOvrin error 1030: Internal bad format description in binary file I/O call  in arrays.b:main, line 60:8\r\n"},
    };
    for (const auto& c : cases) {
        auto r = run(c.scenario);
        EXPECT_EQ(r.code(), 253) << c.scenario << "\n" << failure(r);
        EXPECT_EQ(r.out, c.out) << c.scenario;
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, ArrayPrograms, ::testing::Values(std::string("bcd"), std::string("ieee")),
                         [](const auto& info) { return info.param; });
