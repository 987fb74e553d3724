/*
 * Runs the in-place string helpers over a table of inputs and expected texts, then checks that
 * strend lands on the NUL and that strupr and stripspace return a null pointer unchanged.
 */
#include "platform/ovc/ovc.h"

#include <gtest/gtest.h>

#include <string>

TEST(Ovc, StringHelpers) {
    struct Case { const char* in; char* (*fn)(char*); const char* out; };
    const Case cases[] = {
        {"abc Def 1", strupr, "ABC DEF 1"},
        {"ABC dEf\xC4", strlwr, "abc def\xC4"},
        {"  \t x y \r\n", stripspace, "x y"},
        {" \t\r\n", stripspace, ""},
        {"line\r\n\n", stripeol, "line"},
        {"line \t", stripeol, "line \t"},
        {"", stripeol, ""},
    };
    for (const auto& c : cases) {
        // The helpers write into their argument, so the literal is copied to a writable buffer
        // first.
        std::string buf = c.in;
        EXPECT_STREQ(c.fn(buf.data()), c.out) << c.in;
    }
    const char* s = "12345";
    EXPECT_EQ(strend(s), s + 5);
    EXPECT_EQ(strupr(nullptr), nullptr);
    EXPECT_EQ(stripspace(nullptr), nullptr);
}
