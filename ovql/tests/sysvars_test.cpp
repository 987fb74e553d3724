/*
 * Tests the table of system variables: its defaults, name matching, number reading, growth, failed
 * allocations and the effect on statements. The table is shared by the whole process, so the
 * fixture ends and restarts the library around each test. Most tests set a variable and read it
 * back by name; the last one looks at the flags that executed statements carry.
 */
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
        // Ends whatever an earlier test or program start left behind, so that the init below
        // builds the table anew.
        ovql_library_end();
        ASSERT_EQ(ovql_library_init(0, nullptr, nullptr), 0);
    }
    void TearDown() override { ovql_library_end(); }
};

}  // namespace

TEST_F(SystemVars, ShowListsTheFiveInOrder) {
    // The listing goes to standard output, so it runs in a child whose output can be compared. The
    // expected return value is 999, turned into exit code 0 here.
    auto r = ovtest::RunChild([] { return _ovql_ShowSystemVariables() == 999 ? 0 : 1; });
    EXPECT_EQ(r.code(), 0);
    // Read in the parent after the child has printed, so the match shows that the timestamp is a
    // stored value and does not move with each read.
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
    // The same pointer means the second set found the first entry in spite of the other case and
    // the missing at signs, and did not add a new one.
    EXPECT_EQ(a, b);
    EXPECT_STREQ(a->name, "X");
    EXPECT_STREQ(_ovql_GetSystemString("@x"), "2");
}

TEST_F(SystemVars, MissingVariables) {
    EXPECT_EQ(_ovql_GetSystemInteger("nothere"), 0);
    EXPECT_EQ(_ovql_GetSystemDouble("nothere"), ovql_number(0));
    EXPECT_STREQ(_ovql_GetSystemString("nothere"), "");
    ASSERT_NE(_ovql_SetSystemVar("target", "old"), nullptr);
    // Copying from a missing variable succeeds and empties the target; the old value does not
    // survive.
    ASSERT_NE(_ovql_CopySystemVar("@target", "@@nothere"), nullptr);
    EXPECT_STREQ(_ovql_GetSystemString("target"), "");
    ASSERT_NE(_ovql_CopySystemVar("copy", "LARGE_STRINGS_ALLOC"), nullptr);
    EXPECT_EQ(_ovql_GetSystemInteger("copy"), 1000);
    // Source and target are the same entry here, so the value must not be released before it has
    // been copied.
    ASSERT_NE(_ovql_CopySystemVar("copy", "copy"), nullptr);
    EXPECT_STREQ(_ovql_GetSystemString("copy"), "1000");
}

TEST_F(SystemVars, NumbersAreReadAsNumbers) {
    // The same text gives two numbers: the double reading takes "12.5e1" as 125 and ignores "xyz",
    // while the integer reading stops at the point and gives 12.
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
    // Set as v0 to v11 and read as V0 to V11, so the lookup ignores case in the grown table too.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(_ovql_GetSystemInteger(("V" + std::to_string(i)).c_str()), i * 3);
}

TEST_F(SystemVars, OutOfMemoryLeavesTheOldValue) {
    _ovql_FailAllocAfter(1);
    EXPECT_EQ(_ovql_SetSystemVar("UNIQUE_CHECKS", "0"), nullptr);
    EXPECT_STREQ(_ovql_GetSystemString("UNIQUE_CHECKS"), "1");
    // A new variable is tried with a different count than the existing one above. The failed set
    // must not leave an entry with a value behind, so reading it gives the empty string.
    _ovql_FailAllocAfter(2);
    EXPECT_EQ(_ovql_SetSystemVar("newone", "v"), nullptr);
    // Turns the forced failures off before the final read, so later allocations work again.
    _ovql_FailAllocAfter(0);
    EXPECT_STREQ(_ovql_GetSystemString("newone"), "");
}

// Every statement takes the two switches from a copy kept until a variable is set: a SET, a
// statement that copies a variable, and a new table are all seen by the next statement.
TEST_F(SystemVars, ChecksFollowEveryChange) {
    ovqltest::Handle h;
    // Runs a statement and returns the two flags of its query, foreign keys first: "01" means
    // foreign key checks off and unique checks on. "none" stands for a handle without a query.
    auto checks = [&](char const* statement) {
        EXPECT_EQ(ovql_query(h.get(), statement), 0) << statement << ": " << ovql_error(h.get());
        OVQL_QUERY* q = h->query;
        return q ? std::to_string(q->fk_checks) + std::to_string(q->unique_checks) : std::string("none");
    };
    EXPECT_EQ(checks("COMMIT;"), "11");
    // The SET itself still carries the flags it started with, so it gives "11"; the COMMIT after
    // it is the first to show "01".
    EXPECT_EQ(checks("SET FOREIGN_KEY_CHECKS = 0;"), "11");
    EXPECT_EQ(checks("COMMIT;"), "01");
    EXPECT_EQ(checks("SET @@unique_checks = 0;"), "01");
    EXPECT_EQ(checks("COMMIT;"), "00");
    // A value other than 0 or 1 still counts as on: "7" gives the flag 1. The copy below passes
    // that 7 to UNIQUE_CHECKS, which turns it on as well.
    ASSERT_NE(_ovql_SetSystemVar("foreign_key_checks", "7"), nullptr);
    EXPECT_EQ(checks("COMMIT;"), "10");
    ASSERT_NE(_ovql_CopySystemVar("UNIQUE_CHECKS", "FOREIGN_KEY_CHECKS"), nullptr);
    EXPECT_EQ(checks("COMMIT;"), "11");
    ASSERT_NE(_ovql_SetSystemVar("UNIQUE_CHECKS", "0"), nullptr);
    EXPECT_EQ(checks("COMMIT;"), "10");
    // A fresh table starts from its defaults again.
    ovql_library_end();
    // The handle stays open across the restart, so its next statement must take the flags from the
    // new table and not from the copy kept before.
    ASSERT_EQ(ovql_library_init(0, nullptr, nullptr), 0);
    EXPECT_EQ(checks("COMMIT;"), "11");
}
