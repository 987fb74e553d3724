// The number classes and the error tables, called in process against each build of the run time.
#include <cfloat>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "basic/runtime.h"
#include "core/errors.h"
#include "core/names.h"

namespace ovrin {
// Two tests change these options and put them back at their end, since the other tests count on
// the defaults.
int32_t b_lArrayBase = 0;
bool b_bLogical = false;
}  // namespace ovrin

using namespace ovrin;

namespace {

// Gives expected values in the build's own number type, so the same text serves the decimal and
// the binary build.
b_real real(const char* text) { return b_TextToReal(text); }

// The number of a code as b_OvErrno2Berror gives it, or -1 when it has none.
int numberOf(int code) { return b_OvErrno2Berror(code) ? -1 : iERR; }

}  // namespace

TEST(ErrorTables, CodesMapToBasicNumbers) {
    // Pairs of code and BASIC number. Several codes can share a number: 13 and 30 both give 33,
    // 1003 and 1014 both give 35. Codes such as 3029 are 3000 plus their number.
    const std::pair<int, int> mapped[] = {
        {0, 0},       {2, 30},      {4, 254},     {9, 27},      {13, 33},     {30, 33},     {17, 119},
        {19, 46},     {23, 121},    {24, 120},    {28, 31},     {39, 118},    {1003, 35},   {1014, 35},
        {1005, 46},   {1011, 32},   {1017, 253},  {1019, 28},   {1023, 49},   {1024, 48},   {1028, 47},
        {1029, 34},   {1053, 38},   {1057, 63},   {1058, 41},   {1059, 42},   {1060, 43},   {1061, 44},
        {1062, 45},   {1063, 65},   {1064, 69},   {1087, 87},   {1088, 88},   {3001, 1},    {3029, 29},
        {3050, 50},   {3123, 123},
    };
    for (auto [code, number] : mapped) EXPECT_EQ(numberOf(code), number) << code;
    // These codes have no BASIC number, among them 3000 and 3124, which lie just outside the
    // mapped 3001 and 3123.
    for (int code : {-1, 1, 12, 22, 1000, 1034, 2005, 3000, 3124, 3200, 99999}) {
        // Starting from a non-zero value shows that a failed lookup really resets iERR to 0.
        iERR = 77;
        EXPECT_TRUE(b_OvErrno2Berror(code)) << code;
        EXPECT_EQ(iERR, 0) << code;
    }
}

TEST(ErrorTables, BasicNumbersMapBackToCodes) {
    // Where codes share a number one of them is chosen, so a round trip can change the code: 13
    // gives 33, and 33 gives 30. Numbers without an entry, such as 29 or -5, come back unchanged.
    const std::pair<int, int> reverse[] = {
        {27, 9},      {28, 1019},   {30, 2},      {31, 28},     {32, 1011},   {33, 30},     {34, 1029},
        {35, 1014},   {38, 1053},   {41, 1058},   {42, 1059},   {43, 1060},   {44, 1061},   {45, 1062},
        {46, 19},     {47, 1028},   {48, 1024},   {49, 1023},   {63, 1057},   {65, 1063},   {69, 1064},
        {87, 1087},   {88, 1088},   {89, 1034},   {118, 39},    {119, 17},    {120, 24},    {121, 23},
        {254, 4},     {29, 29},     {50, 50},     {0, 0},       {-5, -5},
    };
    for (auto [number, code] : reverse) EXPECT_EQ(b_Berror2OvErrno(number), code) << number;
}

TEST(ErrorTables, MessagesOfEveryNumber) {
    struct Case {
        int number;
        std::string plain;  // without the last file names
        std::string named;  // with them; empty: the same as plain
    };
    // The system's own texts differ between platforms, so they are fetched at run time instead of
    // being written out.
    const std::string e2 = t_strerror(2).c_str();
    // Some plain forms, such as those of 30, 33 and 49, lack the "Error n" prefix that their named
    // forms have. The two blanks in 39 are where the empty name goes.
    const Case cases[] = {
        {27, "Error 27 File is not open", ""},
        {28, "Error 28 Ovrin error 1019: File is still open ", ""},
        {29, "Error 29 Subscript range error", ""},
        {30, e2, "Error 30 File data.txt:s (/home/a/s/data.txt) not found"},
        {31, "Error 31 " + std::string(t_strerror(28).c_str()), ""},
        {32, "Error 32 Ovrin error 1011: Directory is full ", ""},
        {33, t_strerror(1).c_str(), "Error 33 File data.txt:s (/home/a/s/data.txt) is protected"},
        {34, "Error 34 Ovrin error 1029: Truncated or invalid key ", ""},
        {35, "Error 35 Ovrin error 1014: Invalid access mode ", ""},
        {36, "Error 36 Out of data", ""},
        {38, "Error 38 Ovrin error 1053: Invalid file channel... out of range ", ""},
        {39, "Error 39 Command  not found", "Error 39 Command data.txt:s not found"},
        {41, "Error 41 Ovrin error 1058: Duplicate record ", ""},
        {42, "Error 42 Ovrin error 1059: Primary key change attempt ", ""},
        {43, "Error 43 Ovrin error 1060: No C-ISAM description file (.dsc) ", ""},
        {44, "Error 44 Ovrin error 1061: Invalid C-ISAM description file (.dsc) ", ""},
        {45, "Error 45 Ovrin error 1062: Truncated field ", ""},
        {46, "Error 46 Ovrin error 1005: Device not attached ", ""},
        {47, "Error 47 Ovrin error 1028: Truncated record ", ""},
        {48, "Error 48 Ovrin error 1024: Record is locked ", ""},
        {49, "Ovrin error 1023: File is locked ", "Error 49 File data.txt:s (/home/a/s/data.txt) is locked"},
        {50, "Error 50 Division by zero", ""},
        {51, "Error 51 Integer overflow", ""},
        {52, "Error 52 Window is not opened", ""},
        {53, "Error 53 This console does not support windowing", ""},
        {54, "Error 54 Insufficient memory for WINDOW statement", ""},
        {55, "Error 55 Invalid window size specified", ""},
        {56, "Error 56 Advanced windowing feature not supported here", ""},
        {57, "Error 57 Invalid window number", ""},
        {58, "Error 58 WINDOW statement error", ""},
        {59, "Error 59 Invalid ON KEY token", ""},
        {60, "Error 60 Runtime error 3060", ""},
        {61, "Error 61 ON KEY not supported on this console", ""},
        {62, "Error 62 PUT COMMON failed because main task has no memory", ""},
        {63, "Error 63 Ovrin error 1057: File must be locked ", ""},
        {65, "Error 65 Ovrin error 1063: Variable length record not supported ", ""},
        {68, "Error 68 COMMON variable not found in main task", ""},
        {69, "Error 69 Ovrin error 1064: Invalid access method ", ""},
        {87, "Error 87 Corrupted string in record", ""},
        {88, "Error 88 Corrupted record", ""},
        {89, "Error 89 Corrupted file or common memory", "Error 89 Corrupted file or common memory data.txt:s (/home/a/s/data.txt)"},
        {118, "Directory or library not empty", "Error 118 Directory or library data.txt:s (/home/a/s/data.txt) not empty"},
        {119, t_strerror(17).c_str(), "Error 119 File data.txt:s (/home/a/s/data.txt) already exists"},
        {120, "Error 120 " + std::string(t_strerror(24).c_str()), ""},
        {121, "Error 121 " + std::string(t_strerror(23).c_str()), ""},
        {122, "Error 122 Stack management overflow", ""},
        {123, "Error 123 Restore to unknown line", ""},
        {40, "Error 40 Runtime error 3040", ""},
        {200, "Error 200 Runtime error 3200", ""},
        {0, "Error 0 Runtime error 3000", ""},
    };
    for (const auto& c : cases) {
        // ErrorMessage takes the file names from these two variables, so each case starts with
        // both empty.
        t_sOvrinFname = "";
        t_sLinuxFname = "";
        EXPECT_EQ(std::string(ErrorMessage(3000 + c.number).c_str()), c.plain) << c.number;
        // Only one of the names known: the plain form.
        t_sOvrinFname = "data.txt:s";
        // The message for 39 uses just the first name, so it already changes at this point and is
        // left to the check with both names.
        if (c.number != 39) {
            EXPECT_EQ(std::string(ErrorMessage(3000 + c.number).c_str()), c.plain) << c.number;
        }
        t_sLinuxFname = "/home/a/s/data.txt";
        EXPECT_EQ(std::string(ErrorMessage(3000 + c.number).c_str()), c.named.empty() ? c.plain : c.named)
            << c.number;
    }
    // Cleared so that the names do not show up in messages built later.
    t_sOvrinFname = "";
    t_sLinuxFname = "";
    EXPECT_EQ(std::string(ErrorMessage(3001).c_str()), "");
    // Asked for by its own code, 1024 gives the bare text; 3048 above adds "Error 48" in front of
    // it.
    EXPECT_EQ(std::string(ErrorMessage(1024).c_str()), "Ovrin error 1024: Record is locked ");
    // A code from 2000 up is shown as a C-ISAM error with 2000 taken off.
    EXPECT_EQ(std::string(ErrorMessage(2003).c_str()), "C-ISAM error 3");
}

TEST(NumberClasses, Conversions) {
    EXPECT_EQ(CInt16(CInt32(40000)).v, -32768);
    EXPECT_EQ(CInt16(CDfp(real("-12.7"))).v, -12);
    EXPECT_EQ(CInt32(CDfp(real("2147483647"))).v, 2147483647);
    // The range is checked before the fraction is dropped: 2147483647.9 overflows although its
    // whole part would fit.
    EXPECT_EQ(CInt32(CDfp(real("2147483647.9"))).v, INT32_MIN);
    struct Case {
        const char* text;
        int i16;
        int32_t i32;
    };
    // The rows sit on both sides of each limit. 32767.5 overflows 16 bits but is 32767 in 32 bits,
    // while -32767.9 still fits and gives -32767.
    const Case cases[] = {
        {"2.9", 2, 2},           {"-2.9", -2, -2},         {"32767", 32767, 32767},
        {"32767.5", -32768, 32767}, {"-32768", -32768, -32768}, {"-32768.5", -32768, -32768},
        {"-32767.9", -32767, -32767}, {"-2147483648", -32768, INT32_MIN}, {"-2147483648.5", -32768, INT32_MIN},
        {"-2147483647.9", -32768, -2147483647}, {"1E300", -32768, INT32_MIN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(b_I(real(c.text)), c.i16) << c.text;
        EXPECT_EQ(b_L(real(c.text)), c.i32) << c.text;
    }
    // Not-a-number and the infinities take the overflow value.
    b_real inf = CDfp(1).v / CDfp(0).v;
    // Subtracting infinity from itself gives not-a-number in both number types.
    b_real nan = inf - inf;
    for (b_real x : {inf, -inf, nan}) {
        EXPECT_EQ(b_I(x), -32768);
        EXPECT_EQ(b_L(x), INT32_MIN);
    }
    EXPECT_EQ(b_I(double(NAN)), -32768);
    EXPECT_EQ(b_L(double(NAN)), INT32_MIN);
    EXPECT_EQ(b_I(40000), -32768);
    EXPECT_EQ(b_I(40000L), -32768);
    EXPECT_EQ(b_L(5000000000L), INT32_MIN);
    // The lowest 32-bit value is also the overflow value, so the result is the same either way.
    EXPECT_EQ(b_L(-2147483648L), INT32_MIN);
    EXPECT_EQ(b_T(7), -1);
    EXPECT_EQ(b_T(0), 0);
    // A fraction counts as true; it is not cut to 0 before the test.
    EXPECT_EQ(b_T(real("0.5")), -1);
    EXPECT_EQ(b_T(CInt16(0)), 0);
    EXPECT_EQ(CDfp(CInt32(100000)).v, real("100000"));
}

TEST(NumberClasses, Arithmetic) {
    EXPECT_EQ((CInt16(32767) + 1).v, -32768);
    // Overflow gives -32768 in either direction. Wrapping would give 32767 here, and 24464 for 300
    // * 300 below.
    EXPECT_EQ((CInt16(-32768) - CInt16(1)).v, -32768);
    EXPECT_EQ((CInt16(300) * CInt16(300)).v, -32768);
    EXPECT_EQ((CInt16(7) / 2).v, 3);
    EXPECT_EQ((CInt16(-7) % 2).v, -1);
    // In bits 1100 and 1010 share 1000, which is 8.
    EXPECT_EQ((CInt16(12) & 10).v, 8);
    EXPECT_EQ((CInt16(12) | CInt16(3)).v, 15);
    EXPECT_EQ((-CInt16(-32768)).v, -32768);
    // The wider operand decides the result.
    auto wide = CInt16(30000) + CInt32(30000);
    // The result type is checked when compiling, because a 16-bit result would have overflowed at
    // 60000.
    static_assert(std::is_same_v<decltype(wide), CInt32>);
    EXPECT_EQ(wide.v, 60000);
    EXPECT_EQ((CInt32(INT32_MAX) + 1).v, INT32_MIN);
    // The true quotient 2147483648 does not fit 32 bits, and a plain int division would be
    // undefined, so this case needs its own handling.
    EXPECT_EQ((CInt32(INT32_MIN) / -1).v, INT32_MIN);
    auto mixed = CInt16(3) + CDfp(real("0.5"));
    static_assert(std::is_same_v<decltype(mixed), CDfp>);
    EXPECT_EQ(mixed.v, real("3.5"));
    CInt16 a = 10;
    // The sum 12.9 is stored in a 16-bit variable and loses its fraction.
    a += CDfp(real("2.9"));
    EXPECT_EQ(a.v, 12);
    a -= 20;
    EXPECT_EQ(a.v, -8);
    CInt32 l = 5;
    // The operator is a bitwise complement, not a C++ truth test: 5 gives -6. It gives 0 for -1,
    // which is why truth is stored as -1.
    EXPECT_EQ((!l).v, -6);
    EXPECT_EQ((!CInt32(-1)).v, 0);
    EXPECT_TRUE(bool(l));
    EXPECT_FALSE(bool(CInt16(0)));
}

TEST(NumberClasses, ComparisonsGiveBasicTruth) {
    EXPECT_EQ(CInt16(1) < CInt16(2), -1);
    EXPECT_EQ(CInt16(2) < 1, 0);
    EXPECT_EQ(3 == CInt32(3), -1);
    EXPECT_EQ(CInt32(40000) > CInt16(32767), -1);
    // An integer against a real is compared as a real.
    EXPECT_EQ(CInt16(2) < CDfp(real("2.5")), -1);
    // Were 2.5 cut to an integer first, the two would compare as equal.
    EXPECT_EQ(CDfp(real("2.5")) != 2, -1);
    EXPECT_EQ(CDfp(real("2")) == CInt32(2), -1);
    EXPECT_EQ(CDfp(real("2")) >= 3, 0);
    // The truth of a comparison stored in an integer; NOT of it (complement) is false.
    CInt16 holds = CInt16(1) <= CInt16(1);
    EXPECT_EQ(holds.v, -1);
    EXPECT_EQ((!CInt32(holds)).v, 0);
    // With the logical option on, the complement of a true result must still be 0.
    b_bLogical = true;
    EXPECT_EQ((!CInt32(holds)).v, 0);
    b_bLogical = false;
}

TEST(NumberClasses, ForNextEndTest) {
    // FOR I% = 32760 TO 32767 runs 8 times without the index wrapping.
    int runs = 0;
    CInt16 step = 1;
    for (CInt16 i = 32760; i <= CInt16(32767); i = i + step) {
        ++runs;
        // The test comes before the step is added. At 32767 the sum would be -32768, which still
        // meets the loop condition, so without this exit the loop would not end.
        if (__exit_for_next__(step, i, CInt32(1))) break;
    }
    EXPECT_EQ(runs, 8);
    // FOR X = 10 TO -10 STEP -1 visits 0 and the negative values.
    int visits = 0;
    bool zero = false, minusTen = false;
    CDfp dstep = -1;
    for (CDfp x = 10; x >= CDfp(-10); x = x + dstep) {
        ++visits;
        zero = zero || (x == 0);
        minusTen = minusTen || (x == -10);
        // The last argument gives the direction of the step, here -1 for counting down.
        if (__exit_for_next__(dstep, x, CInt32(-1))) break;
    }
    // Eleven values from 10 down to 0 and ten from -1 to -10.
    EXPECT_EQ(visits, 21);
    EXPECT_TRUE(zero);
    EXPECT_TRUE(minusTen);
    EXPECT_FALSE(__exit_for_next__(CInt16(1), CInt16(32766), CInt32(1)));
    EXPECT_TRUE(__exit_for_next__(CInt16(1), CInt16(32767), CInt32(1)));
    EXPECT_TRUE(__exit_for_next__(CInt16(-1), CInt16(-32768), CInt32(-1)));
    // With a direction of 0 the answer is false even at the upper limit.
    EXPECT_FALSE(__exit_for_next__(CInt16(1), CInt16(32767), CInt32(0)));
    EXPECT_TRUE(__exit_for_next__(CInt32(10), CInt32(INT32_MAX - 5), CInt32(1)));
    // INT32_MAX - 10 plus 10 lands exactly on the limit and is still allowed; starting from
    // INT32_MAX - 5 goes over it.
    EXPECT_FALSE(__exit_for_next__(CInt32(10), CInt32(INT32_MAX - 10), CInt32(1)));
    EXPECT_TRUE(__exit_for_next__(CInt32(-2), CInt32(INT32_MIN + 1), CInt32(-1)));
#if defined(OVRIN_BASIC_BCD)
    b_real top = real("9.999999999999E+384");
#else
    b_real top = DBL_MAX;
#endif
    b_real half = top / 2;
    // Three quarters of top plus half of it exceeds top, so the loop must end. Below, a quarter
    // plus a half stays in range, and the last two lines mirror this for negative steps.
    EXPECT_TRUE(__exit_for_next__(CDfp(half), CDfp(top - half / 2), CInt32(1)));
    EXPECT_FALSE(__exit_for_next__(CDfp(half), CDfp(half / 2), CInt32(1)));
    EXPECT_TRUE(__exit_for_next__(CDfp(-half), CDfp(-top + half / 2), CInt32(-1)));
    EXPECT_FALSE(__exit_for_next__(CDfp(-half), CDfp(-half / 2), CInt32(-1)));
}

TEST(NumberClasses, TypeArrayBounds) {
    for (int base : {0, 1}) {
        // Set before the object is made, as its bounds are worked out against the base.
        b_lArrayBase = base;
        int extra = base == 0 ? 1 : 0;
        CTypeBase one;
        // The map inside the object points at the object's own fields, so bounds set later are
        // seen through it.
        EXPECT_EQ(one.map.pAddress, &one);
        EXPECT_EQ(one.map.piDims, &one.ndims);
        EXPECT_EQ(one.map.nElementSize, 8u);
        one.dim1 = 10 + extra;
        one.dim2 = 1;
        one.ndims = 1;
        EXPECT_EQ(one.Ubound(1), 10);
        EXPECT_EQ(one.Ubound(2), 0);
        EXPECT_EQ(one.Ubound(3), 0);
        int rows = 0, columns = 0;
        // Counts of 0 stand for the full dimensions, so the result is the number of elements. They
        // are passed as variables, not as literals.
        EXPECT_EQ(one.Normalize(rows, columns), 10 + extra);
        rows = -1, columns = 0;
        EXPECT_THROW(one.Normalize(rows, columns), int);
        // A copy needs a map that points at itself. Pointers copied as they stand would still lead
        // to the bounds of one.
        CTypeBase two = one;
        EXPECT_EQ(two.map.pAddress, &two);
        EXPECT_EQ(two.map.piFirst, &two.dim1);
        two.dim2 = 4 + extra;
        two.ndims = 2;
        EXPECT_EQ(two.Ubound(2), 4);
        rows = 2, columns = 3;
        // Counts are taken as upper bounds: 2 and 3 give 3 * 4 = 12 elements under base 0 and 2 *
        // 3 = 6 under base 1.
        EXPECT_EQ(two.Normalize(rows, columns), (2 + extra) * (3 + extra));
        // The row count is one above its bound while the column count is valid, so the first alone
        // must cause the error.
        rows = 11, columns = 4;
        try {
            two.Normalize(rows, columns);
            // Reached when nothing was thrown, which would otherwise pass unnoticed.
            ADD_FAILURE() << "no error";
        } catch (int code) {
            EXPECT_EQ(code, 3029);
        }
        rows = 1, columns = -1;
        EXPECT_THROW(two.Normalize(rows, columns), int);
    }
    // The loop ends with base 1, so the default is put back for other tests.
    b_lArrayBase = 0;
}
