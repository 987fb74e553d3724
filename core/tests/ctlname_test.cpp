// The search of a control-name table: the rows of the name's first character in table order,
// exact names ignoring case or strmatch patterns, and the end of the search at a later letter.
// The first characters are compared as they are: callers look names up in upper case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ctlname.h"

using namespace ovrin;

namespace {

const crt aTable[] = {
    {"AB", 1}, {"A*?", 2}, {"BEL*?", 7}, {"B#", 3}, {"C", 300}, {"B", 4}, {"D@", 5}, {nullptr, 0},
};

int code(const char* name) {
    const CBString s = _code2val(CBString(name), aTable);
    if (s.empty()) return -1;
    EXPECT_EQ(s.length(), 1) << name;
    return static_cast<unsigned char>(s[0]);
}

}  // namespace

TEST(CodeToValue, FirstMatchingRowOfTheLetter) {
    struct Case {
        const char* name;
        int code;
    };
    for (const Case& c : std::vector<Case>{
             {"AB", 1},   {"Ab", 1},   {"ab", -1},    {"A", 2},     {"AXYZ", 2}, {"BEL", 7}, {"BELL", 7}, {"B7", 3},
             {"bel", -1},  // a pattern is matched with its case, only an exact name ignores it
             {"C", 300 & 0xff}, {"BX", -1}, {"", -1},  {"Z", -1},
             // "B" comes after "C" in the table: the search has stopped at "C" by then.
             {"B", -1},   {"DE", 5},   {"D1", -1},
         }) {
        EXPECT_EQ(code(c.name), c.code) << c.name;
    }
    EXPECT_TRUE(_code2val(CBString("AB"), nullptr).empty());
}
