#include <string>

#include <gtest/gtest.h>

#include "ovql/engine.h"
#include "ovql/tests/support/engine.h"
#include "tests/support/sandbox.h"

namespace {

// Every test starts from a fresh variable table.
class SystemVars : public ::testing::Test {
protected:
    void SetUp() override {
        ovql_library_end();
        ASSERT_EQ(ovql_library_init(0, nullptr, nullptr), 0);
    }
    void TearDown() override { ovql_library_end(); }
};

}  // namespace

TEST_F(SystemVars, ShowListsTheFiveInOrder) {
    auto r = ovtest::RunChild([] { return _ovql_ShowSystemVariables() == 999 ? 0 : 1; });
    EXPECT_EQ(r.code(), 0);
    std::string start = _ovql_GetSystemString("CURRENT_TIMESTAMP");
    EXPECT_EQ(r.out, "UNIQUE_CHECKS = '1'\nFOREIGN_KEY_CHECKS = '1'\nLARGE_STRINGS_ALLOC = '1000'\n"
                     "CURRENT_TIMESTAMP = '" + start + "'\nLOCALTIME = '" + start + "'\n");
    EXPECT_LE(start.size(), 21u);
    EXPECT_GT(_ovql_GetSystemDouble("CURRENT_TIMESTAMP"), ovql_number(1700000000));
    EXPECT_EQ(_ovql_GetSystemInteger("LARGE_STRINGS_ALLOC"), 1000);
}

TEST_F(SystemVars, NamesIgnoreCaseAndLeadingAtSigns) {
    ASSERT_NE(_ovql_SetSystemVar("@@unique_checks", "0"), nullptr);
    EXPECT_EQ(_ovql_GetSystemInteger("UNIQUE_CHECKS"), 0);
    EXPECT_STREQ(_ovql_GetSystemString("@Unique_Checks"), "0");
    SystemVar* a = _ovql_SetSystemVar("@@@X", "1");
    SystemVar* b = _ovql_SetSystemVar("x", "2");
    EXPECT_EQ(a, b);
    EXPECT_STREQ(a->name, "X");
    EXPECT_STREQ(_ovql_GetSystemString("@x"), "2");
}

TEST_F(SystemVars, MissingVariables) {
    EXPECT_EQ(_ovql_GetSystemInteger("nothere"), 0);
    EXPECT_EQ(_ovql_GetSystemDouble("nothere"), ovql_number(0));
    EXPECT_STREQ(_ovql_GetSystemString("nothere"), "");
    ASSERT_NE(_ovql_SetSystemVar("target", "old"), nullptr);
    ASSERT_NE(_ovql_CopySystemVar("@target", "@@nothere"), nullptr);
    EXPECT_STREQ(_ovql_GetSystemString("target"), "");
    ASSERT_NE(_ovql_CopySystemVar("copy", "LARGE_STRINGS_ALLOC"), nullptr);
    EXPECT_EQ(_ovql_GetSystemInteger("copy"), 1000);
    ASSERT_NE(_ovql_CopySystemVar("copy", "copy"), nullptr);
    EXPECT_STREQ(_ovql_GetSystemString("copy"), "1000");
}

TEST_F(SystemVars, NumbersAreReadAsNumbers) {
    _ovql_SetSystemVar("n", "12.5e1xyz");
    EXPECT_EQ(_ovql_GetSystemDouble("n"), ovql_number(125));
    EXPECT_EQ(_ovql_GetSystemInteger("n"), 12);
    _ovql_SetSystemVar("n", "  -7");
    EXPECT_EQ(_ovql_GetSystemDouble("n"), ovql_number(-7));
    EXPECT_EQ(_ovql_GetSystemInteger("n"), -7);
    _ovql_SetSystemVar("n", "abc");
    EXPECT_EQ(_ovql_GetSystemDouble("n"), ovql_number(0));
}

TEST_F(SystemVars, TheTableGrowsKeepingWhatItHolds) {
    // Five at start; twelve more make seventeen, past the first sixteen entries.
    for (int i = 0; i < 12; ++i)
        ASSERT_NE(_ovql_SetSystemVar(("v" + std::to_string(i)).c_str(), std::to_string(i * 3).c_str()), nullptr);
    EXPECT_STREQ(_ovql_GetSystemString("UNIQUE_CHECKS"), "1");
    EXPECT_STREQ(_ovql_GetSystemString("LOCALTIME"), _ovql_GetSystemString("CURRENT_TIMESTAMP"));
    for (int i = 0; i < 12; ++i) EXPECT_EQ(_ovql_GetSystemInteger(("V" + std::to_string(i)).c_str()), i * 3);
}

TEST_F(SystemVars, OutOfMemoryLeavesTheOldValue) {
    _ovql_FailAllocAfter(1);
    EXPECT_EQ(_ovql_SetSystemVar("UNIQUE_CHECKS", "0"), nullptr);
    EXPECT_STREQ(_ovql_GetSystemString("UNIQUE_CHECKS"), "1");
    _ovql_FailAllocAfter(2);
    EXPECT_EQ(_ovql_SetSystemVar("newone", "v"), nullptr);
    _ovql_FailAllocAfter(0);
    EXPECT_STREQ(_ovql_GetSystemString("newone"), "");
}
