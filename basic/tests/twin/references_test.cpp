// The debugger's variable references against a program's variable table, in process and in each
// build, under OPTION BASE 0 and 1: which elements exist for print, set and watch (arrays of
// strings, of integers and of records, one and two dimensions, indices of two digits), a watch
// on an element under either base, and the part of a string a reference takes.
#include <algorithm>
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "basic/debugger.h"
#include "basic/matrix.h"
#include "basic/runtime.h"

namespace ovrin {
int32_t b_lArrayBase = 0;
bool b_bLogical = false;
bool b_bDynArray = false;
}  // namespace ovrin

using namespace ovrin;

namespace {

// An array of TYPE records as the translator lays it out: the shape, the member rows of each
// element one after the other, and the descriptor row that leads to them.
struct RecordArray {
    int32_t ndims;
    int32_t dim1;
    int32_t dim2;
    CInt32 x[16];
    CTypeMap members[16][2];
    CTypeMap descriptor;

    RecordArray(int n, int m) {
        int extra = b_lArrayBase ? 0 : 1;
        ndims = m ? 2 : 1;
        dim1 = n + extra;
        dim2 = m ? m + extra : 1;
        for (int k = 0; k < 16; ++k) {
            members[k][0] = {'l', 10, nullptr, "X%", &x[k], nullptr, nullptr, nullptr, nullptr, 0};
            members[k][1] = {0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0};
        }
        descriptor = {'t', 0, "POINT", "POINT", nullptr, members[0], &ndims, &dim1, &dim2, sizeof members[0]};
    }
};

class References : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        b_lArrayBase = GetParam();
        strings = std::make_unique<CBStringMatrix>(11);
        longs = std::make_unique<CInt32Matrix>(2, 3);
        points = std::make_unique<RecordArray>(3, 0);
        grid = std::make_unique<RecordArray>(2, 2);
        const CTypeMap rows[] = {
            {'S', 3, nullptr, "A$", strings.get(), nullptr, &strings->ndims, &strings->dim1, &strings->dim2, 0},
            {'L', 3, nullptr, "B%", longs.get(), nullptr, &longs->ndims, &longs->dim1, &longs->dim2, 0},
            {'T', 3, "POINT", "R", points.get(), &points->descriptor, &points->ndims, &points->dim1, &points->dim2,
             0},
            {'T', 3, "POINT", "Q", grid.get(), &grid->descriptor, &grid->ndims, &grid->dim1, &grid->dim2, 0},
            {'t', 3, "POINT", "P", &x, nullptr, nullptr, nullptr, nullptr, 0},
            {'l', 9, nullptr, "P.X%", &x, nullptr, nullptr, nullptr, nullptr, 0},
            {'l', 5, nullptr, "X%", &x, nullptr, nullptr, nullptr, nullptr, 0},
            {'s', 2, nullptr, "S$", &s, nullptr, nullptr, nullptr, nullptr, 0},
            {0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
        };
        std::copy(std::begin(rows), std::end(rows), globals);
    }
    void TearDown() override { b_lArrayBase = 0; }

    // A reference that parses, for the checks that follow the parse.
    CTarget Parsed(const char* text) {
        CTarget t(nullptr, globals);
        const char* end = t.Parse(text, false);
        EXPECT_NE(end, nullptr) << text << ": " << t.sMessage.c_str();
        return t;
    }

    std::unique_ptr<CBStringMatrix> strings;
    std::unique_ptr<CInt32Matrix> longs;
    std::unique_ptr<RecordArray> points;
    std::unique_ptr<RecordArray> grid;
    CInt32 x;
    CBString s;
    CTypeMap globals[9];
};

INSTANTIATE_TEST_SUITE_P(Bases, References, ::testing::Values(0, 1));

}  // namespace

// DIM A$(11), B%(2,3), R(3) and Q(2,2) of records: an element exists from the base to the upper
// bound in each dimension.
TEST_P(References, AnElementExistsWithinTheBaseAndTheBounds) {
    const bool base0 = GetParam() == 0;
    struct {
        const char* text;
        bool exists;
    } cases[] = {
        {"A$(0)", base0}, {"A$(1)", true},     {"A$(9)", true},     {"A$(10)", true},   {"A$(11)", true},
        {"A$(12)", false}, {"A$(99)", false},  {"B%(0,0)", base0},  {"B%(1,0)", base0}, {"B%(0,1)", base0},
        {"B%(1,1)", true}, {"B%(2,3)", true},  {"B%(3,3)", false},  {"B%(2,4)", false}, {"R(0)", base0},
        {"R(1)", true},    {"R(3)", true},     {"R(4)", false},     {"R(10)", false},   {"Q(0,0)", base0},
        {"Q(0,1)", base0}, {"Q(1,0)", base0},  {"Q(1,1)", true},    {"Q(2,2)", true},   {"Q(3,1)", false},
        {"Q(1,3)", false}, {"X%", true},       {"R", true},         {"P", true},
        // A single variable or record with indices has no element.
        {"X%(1)", false},  {"P(1)", false},
    };
    for (const auto& c : cases) {
        CTarget t = Parsed(c.text);
        if (t.pRow) {
            EXPECT_EQ(CDebug::CheckRowCol(t), c.exists) << c.text << " under OPTION BASE " << GetParam();
        }
    }
}

// A watch on an element follows that element under either base; one the array does not have
// never fires.
TEST_P(References, AWatchOnAnElementUnderEitherBase) {
    const int first = GetParam();
    std::string low = "A$(" + std::to_string(first) + ")";
    CTarget t = Parsed(low.c_str());
    CBreakpoint lowest(t, 0);
    CBreakpoint tenth(Parsed("A$(10)"), 0);
    CBreakpoint beyond(Parsed("A$(12)"), 0);
    CBreakpoint below(Parsed("A$(0)"), 0);
    EXPECT_FALSE(lowest.CheckWatchpoint());
    EXPECT_FALSE(tenth.CheckWatchpoint());
    (*strings)(first) = "low";
    (*strings)(10) = "ten";
    EXPECT_TRUE(lowest.CheckWatchpoint());
    EXPECT_EQ(std::string(lowest.PrintValue().c_str()), "\"low\"");
    EXPECT_TRUE(tenth.CheckWatchpoint());
    EXPECT_EQ(std::string(tenth.PrintValue().c_str()), "\"ten\"");
    EXPECT_FALSE(beyond.CheckWatchpoint());
    // Under OPTION BASE 1 there is no element 0; under base 0 it is the one that changed.
    EXPECT_EQ(below.CheckWatchpoint(), first == 0);
    (*strings)(11) = "top";
    EXPECT_FALSE(beyond.CheckWatchpoint());
    EXPECT_FALSE(lowest.CheckWatchpoint());
}

// The field, then the part from one 1-based position to another, both included; a part that
// runs past the end takes what there is, and one that ends before it starts is empty.
TEST_P(References, ThePartAReferenceTakes) {
    s = CBString("one\xdetwo\xddtwo-b\xdethree");
    struct {
        const char* text;
        const char* part;
    } cases[] = {
        {"S$", "one\xdetwo\xddtwo-b\xdethree"},
        {"S$[2:3]", "ne"},
        {"S$[1:1]", "o"},
        {"S$[17:99]", "ree"},
        {"S$[40:41]", ""},
        {"S$[5:2]", ""},
        {"S${3}", "three"},
        {"S${2,2}", "two-b"},
        {"S${2,2}[2:4]", "wo-"},
        {"S${3}[4:10]", "ee"},
    };
    for (const auto& c : cases) {
        CTarget t(nullptr, globals);
        ASSERT_NE(t.Parse(c.text, true), nullptr) << c.text << ": " << t.sMessage.c_str();
        EXPECT_EQ(std::string(t.Extract(s).c_str()), c.part) << c.text;
    }
}
