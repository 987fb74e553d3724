// The window-layer codes as BASIC error codes, in each build.
#include <gtest/gtest.h>

#include "basic/windows.h"

namespace ovrin {
int32_t b_lArrayBase = 0;
bool b_bLogical = false;
bool b_bDynArray = false;
}  // namespace ovrin

using namespace ovrin;

TEST(WindowCodes, EveryCodeOfTheTableAndTheOthersUnchanged) {
    struct Case {
        int code, basic;
    };
    const Case cases[] = {
        {0, 0},       {1, 3052},   {2, 3053},  {3, 3054},  {4, 3055},   {5, 3058},  {6, 3057},
        {7, 3030},    {8, 3046},   {9, 3060},  {19, 3057}, {29, 0},     {30, 1047},
        // Outside the table: unchanged, to be read as system codes.
        {10, 10},     {18, 18},    {20, 20},   {22, 22},   {28, 28},    {31, 31},   {-1, -1},
        {1047, 1047}, {3052, 3052},
    };
    for (const Case& c : cases) EXPECT_EQ(WerrorToBerror(c.code), c.basic) << c.code;
}
