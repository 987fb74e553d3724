// BASIC arrays and DATA/READ/RESTORE, called in process against each build, under OPTION BASE 0
// and 1. Errors are caught as the program's own (bCatchErrors), so each arrives as its number.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basic/matrix.h"
#include "basic/runtime.h"

namespace ovrin {
// The tests steer the run time through these variables. The fixture sets the base from its
// parameter, and one test turns b_bDynArray on.
int32_t b_lArrayBase = 0;
bool b_bLogical = false;
bool b_bDynArray = false;
}  // namespace ovrin

using namespace ovrin;

namespace {

b_real real(const char* text) { return b_TextToReal(text); }

// The BASIC number an operation raised, 0 when none.
template <class F>
int raised(F f) {
    // The flag is on just while f runs. An error then arrives as a thrown int, which is caught
    // here, so the flag is cleared again whether f raised or not.
    Error.bCatchErrors = true;
    int number = 0;
    try {
        f();
    } catch (int n) {
        number = n;
    }
    Error.bCatchErrors = false;
    return number;
}

// Gives the bytes of a value as hex text in memory order. A decimal can hold one value in several
// forms, 1 as 1E0 or 10E-1, which == takes as equal; comparing this text tells them apart.
template <class E>
std::string bitsOf(const E& v) {
    unsigned char b[sizeof v];
    std::memcpy(b, &v, sizeof v);
    std::string s;
    char h[3];
    // Two hex digits and the closing zero fill h exactly.
    for (unsigned char c : b) std::snprintf(h, sizeof h, "%02x", c), s += h;
    return s;
}

// The test parameter is the OPTION BASE, 0 or 1. Arrays are sized by upper bound, so the same
// bound gives one element more per dimension under base 0; the tests allow for that with extra().
class Arrays : public ::testing::TestWithParam<int> {
protected:
    // The base must be set before the test body creates an array, because element counts follow
    // from it.
    void SetUp() override {
        b_lArrayBase = GetParam();
        b_bDynArray = false;
    }
    void TearDown() override {
        b_lArrayBase = 0;
        b_bDynArray = false;
    }
    int base() const { return GetParam(); }
    // Added to an expected count it covers element 0; subtracted from a bound it gives the same
    // count in both runs. For example, bound 5 - extra() is 4 under base 0 (elements 0 to 4) and 5
    // under base 1 (1 to 5): five elements either way.
    int extra() const { return base() ? 0 : 1; }
};

}  // namespace

TEST_P(Arrays, BoundsAndIndexes) {
    CDfpMatrix d(10, 0);
    CBStringMatrix s(10, 0);
    CInt16Matrix i(10, 0);
    CInt32Matrix l(10, 0);
    EXPECT_EQ(d.Count(), 10 + extra());
    EXPECT_EQ(s.dim1, 10 + extra());
    // A one-dimensional array keeps 1 as its second dimension, so a product of both still gives
    // the count, while Ubound(2) reports 0.
    EXPECT_EQ(s.dim2, 1);
    EXPECT_EQ(s.ndims, 1);
    EXPECT_EQ(d.Ubound(1), 10);
    EXPECT_EQ(s.Ubound(1), 10);
    EXPECT_EQ(i.Lbound(1), base());
    EXPECT_EQ(l.Ubound(2), 0);
    i(10) = CInt16(7);
    // Indexing through a const reference has to check its bounds just as the writable form does.
    const CInt16Matrix& ci = i;
    EXPECT_EQ(ci(10).v, 7);
    EXPECT_EQ(raised([&] { i(11) = CInt16(1); }), 29);
    EXPECT_EQ(raised([&] { (void)ci(11); }), 29);
    EXPECT_EQ(raised([&] { s(-1) = "x"; }), 29);
    // Index 0 exists under base 0 and is a subscript error under base 1.
    if (base() == 1) EXPECT_EQ(raised([&] { d(0) = CDfp(1); }), 29);
    else EXPECT_EQ(raised([&] { d(0) = CDfp(1); }), 0);
    // The second index of a one-dimensional array is not looked at.
    l(3) = CInt32(33);
    EXPECT_EQ(l(3, 99).v, 33);
    // Cell answers an index out of range with a null pointer instead of raising 29.
    EXPECT_EQ(i.Cell(11), nullptr);
    EXPECT_EQ(i.Cell(10), &i(10));
    // An upper bound of 0 is refused under base 0 too, although element 0 would exist there.
    EXPECT_EQ(raised([&] { CInt32Matrix bad(0, 0); }), 29);
    EXPECT_EQ(raised([&] { CInt32Matrix bad(3, -1); }), 29);

    CInt16Matrix two(3, 4);
    EXPECT_EQ(two.ndims, 2);
    EXPECT_EQ(two.Ubound(2), 4);
    two(3, 4) = CInt16(34);
    // The element at both upper bounds is the last in storage: position 11 of 12 under base 1,
    // position 19 of 20 under base 0.
    EXPECT_EQ(two.data[two.Count() - 1].v, 34);
    EXPECT_EQ(raised([&] { two(1, 5) = CInt16(1); }), 29);
}

TEST_P(Arrays, NewElements) {
    // New decimals are the zero 0E-1 (0.0 in the binary build); strings empty; integers 0.
    CDfpMatrix d(2, 2);
    // The comparison is by bits because a zero with another exponent would be equal by value and
    // hide a wrong initial form.
    b_real zero = b_bDecimalBuild ? DfpEncode(false, 0, -1) : b_real(0);
    for (int k = 0; k < d.Count(); ++k) EXPECT_EQ(bitsOf(d.data[k].v), bitsOf(zero)) << k;
    CBStringMatrix s(2, 0);
    EXPECT_EQ(s(2), CBString());
    CInt32Matrix l(2, 0);
    EXPECT_EQ(l(2).v, 0);
    EXPECT_EQ(b_strNull, CBString());
    // The copy constructor takes shape and elements.
    d(1, 2) = CDfp(real("4.5"));
    CDfpMatrix copy(d);
    EXPECT_EQ(copy.ndims, 2);
    EXPECT_EQ(copy.Count(), d.Count());
    EXPECT_EQ(copy(1, 2).v, real("4.5"));
}

TEST_P(Arrays, RedimKeepsStorageOrder) {
    // Both bases get 3 by 4 elements here, then 4 by 3 and 2 by 2 below, so the same storage
    // positions can be checked in each run.
    CInt32Matrix a(3 - extra(), 4 - extra());
    ASSERT_EQ(a.Count(), 12);
    for (int k = 0; k < a.Count(); ++k) a.data[k] = CInt32(k + 1);
    // The address is kept as a plain pointer to show whether Redim moved the elements.
    int* before = reinterpret_cast<int*>(a.data);
    a.Redim(4 - extra(), 3 - extra());
    EXPECT_EQ(reinterpret_cast<int*>(a.data), before);  // same count: storage kept
    EXPECT_EQ(a.Ubound(1), 4 - extra());
    for (int k = 0; k < a.Count(); ++k) EXPECT_EQ(a.data[k].v, k + 1);
    a.Redim(2 - extra(), 2 - extra());
    ASSERT_EQ(a.Count(), 4);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(a.data[k].v, k + 1);
    a.Redim(3, 3);
    // Growing from 4 elements to 9 or 16 must give zeros from position 4 on; the values 5 to 12
    // held there earlier must not come back.
    for (int k = 4; k < a.Count(); ++k) EXPECT_EQ(a.data[k].v, 0);
    CBStringMatrix s(2, 0);
    s(2) = "two";
    // With the second bound left out the array stays one-dimensional, and the strings already in
    // it survive the growth.
    s.Redim(5);
    EXPECT_EQ(s.ndims, 1);
    EXPECT_EQ(s(2), CBString("two"));
    EXPECT_EQ(s(5), CBString());
    EXPECT_EQ(raised([&] { s.Redim(0); }), 29);
    // A two-dimensional array cannot be given a second bound of 0.
    EXPECT_EQ(raised([&] { a.Redim(2, 0); }), 29);
}

TEST_P(Arrays, AssignmentWithAndWithoutDynamicShapes) {
    CBStringMatrix small(5 - extra(), 0), big(10 - extra(), 0);
    CInt32Matrix nsmall(5 - extra(), 0), nbig(10 - extra(), 0);
    for (int k = 0; k < 5; ++k) small.data[k] = "s", nsmall.data[k] = CInt32(k + 1);
    for (int k = 0; k < 10; ++k) big.data[k] = "b", nbig.data[k] = CInt32(9);
    // Without dynamic shapes the target keeps its ten elements: the first five are copied, and the
    // other five are cleared rather than left as "b" or 9.
    big = small;
    nbig = nsmall;
    ASSERT_EQ(big.Count(), 10);
    for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(big.data[k], CBString(k < 5 ? "s" : "")) << k;
        EXPECT_EQ(nbig.data[k].v, k < 5 ? k + 1 : 0) << k;
    }
    // With dynamic shapes the target takes the size of the source, so ten or eleven elements
    // become five. TearDown switches this off again.
    b_bDynArray = true;
    CBStringMatrix dynS(10, 0);
    CDfpMatrix dynD(10, 0);
    dynS = small;
    // Here the elements are converted from integer to real as well as the array resized.
    dynD = nsmall;
    EXPECT_EQ(dynS.Count(), 5);
    EXPECT_EQ(dynD.Count(), 5);
    EXPECT_EQ(dynD.data[4].v, b_real(5));
    EXPECT_EQ(dynS.data[4], CBString("s"));
}

TEST_P(Arrays, ConversionsBetweenKinds) {
    CDfpMatrix d(2 - extra(), 0);
    d.data[0] = CDfp(real("1.9"));
    d.data[1] = CDfp(real("-40000.5"));
    CInt16Matrix i(2 - extra(), 0);
    CInt32Matrix l(2 - extra(), 0);
    i = d;
    l = d;
    EXPECT_EQ(i.data[0].v, 1);
    // The fraction is dropped, and a value outside 16 bits becomes -32768. The 32-bit array below
    // has room for -40000.
    EXPECT_EQ(i.data[1].v, -32768);
    EXPECT_EQ(l.data[0].v, 1);
    EXPECT_EQ(l.data[1].v, -40000);
    l.data[0] = CInt32(100000);
    d.Copy(l, 0, 0);
    EXPECT_EQ(d.data[0].v, b_real(100000));
    // Assigning a single number fills the whole array, which is why the second element is looked
    // at.
    i = CInt16(5);
    EXPECT_EQ(i.data[1].v, 5);
    i = short(0);
    EXPECT_EQ(i.data[1].v, 0);
    // Set keeps the low 16 bits, 0x12345 becoming 0x2345, where a conversion would give the
    // overflow value -32768.
    i.Set(0x12345, 0, 0);
    EXPECT_EQ(i.data[0].v, 0x2345);
}

TEST_P(Arrays, BlockOperations) {
    CInt16Matrix b(10, 0), a(10, 0);
    for (int k = 0; k < b.Count(); ++k) b.data[k] = CInt16(k + 1);
    // The count 3 acts as an upper bound: elements 0 to 3 are copied under base 0 and 1 to 3 under
    // base 1.
    a.Copy(b, 3, 0);
    for (int k = 0; k < a.Count(); ++k) EXPECT_EQ(a.data[k].v, k < 3 + extra() ? k + 1 : 0) << k;
    EXPECT_EQ(raised([&] { a.Copy(b, 20, 0); }), 29);
    EXPECT_EQ(raised([&] { a.Set(1, -1, 0); }), 29);
    EXPECT_EQ(raised([&] { a.Set(1, 2, -1); }), 29);

    CDfpMatrix m(2, 2);
    m = real("7");
    // Counts of 0 mean the full bounds. The fill starts at row 1 and column 1, so under base 0 row
    // 0 and column 0 keep their 7; Idn below follows the same rule.
    m.ConZer(real("1"), 0, 0);
    CDfpMatrix idn(2, 2);
    idn = real("7");
    idn.Idn(0, 0);
    CInt32Matrix li(2, 2);
    li.Idn(0, 0);
    for (int r = base(); r <= 2; ++r)
        for (int c = base(); c <= 2; ++c) {
            bool inner = r >= 1 && c >= 1;
            EXPECT_EQ(m(r, c).v, inner ? real("1") : real("7")) << r << c;
            EXPECT_EQ(idn(r, c).v, inner ? (r == c ? real("1") : real("0")) : real("7")) << r << c;
            EXPECT_EQ(li(r, c).v, inner && r == c ? 1 : 0) << r << c;
        }
    // Idn writes its ones as 10E-1 and its zeros as 0E-1. The comparison by value above would also
    // accept 1E0, so the bits are checked.
    if (b_bDecimalBuild) {
        EXPECT_EQ(bitsOf(idn(1, 1).v), bitsOf(DfpEncode(false, 10, -1)));
        EXPECT_EQ(bitsOf(idn(1, 2).v), bitsOf(DfpEncode(false, 0, -1)));
    }

    CBStringMatrix s(3, 0);
    // RawSet counts storage positions from 0, so Count() is one past the end and there is no
    // element to set.
    s.RawSet(s.Count(), "x", 1);
    s.RawSet(0, "ab", 2);
    EXPECT_EQ(s.data[0], CBString("ab"));
    int16_t raw[20];
    for (int k = 0; k < 20; ++k) raw[k] = int16_t(k);
    CInt16Matrix r(3, 0);
    // The source is longer than r, which has three or four elements, so the copy has to stop at
    // the end of r. Its last element then holds its own position.
    r.RawCopy(reinterpret_cast<const char*>(raw), 20);
    EXPECT_EQ(r.data[r.Count() - 1].v, r.Count() - 1);
    int rows = 0, cols = -1;
    // The check itself throws; the operations that use it hand that to the error handler.
    int thrown = 0;
    try {
        r.Normalize(rows, cols);
    } catch (int code) {
        thrown = code;
    }
    // The thrown code is 3000 plus the BASIC number, here 29.
    EXPECT_EQ(thrown, 3029);
}

TEST_P(Arrays, DataReadAndRestore) {
    // Each entry is a DATA line number and one item. The read position carries over from one
    // ReadData call to the next, so the steps below depend on their order.
    static Data table[] = {
        {10, "1"},   {10, "2"},          {10, "3"},   {30, "70000"}, {30, "5000000000"},
        {40, "11"},  {40, "12"},         {40, "13"},  {40, "21"},    {40, "22"},
        {40, "23"},  {50, "abc"},        {50, ""},    {60, "9.999999999999E+384"},
        {70, "nest"}, {70, "4"},         {70, "5"},   {80, "x"},     {80, "y"},
        {80, "z"},
    };
    b_InitData(table, sizeof table / sizeof table[0]);
    CDfp a, b;
    ReadData("dd", &a, &b);
    EXPECT_EQ(a.v, b_real(1));
    EXPECT_EQ(b.v, b_real(2));
    Restore(0);
    ReadData("d", &a);
    EXPECT_EQ(a.v, b_real(1));
    Restore(20);
    CInt16 i;
    CInt32 l;
    ReadData("il", &i, &l);
    EXPECT_EQ(i.v, -32768);
    // The two widths treat overflow differently: 70000 gave -32768 in the 16-bit variable, while
    // 5000000000 keeps its low 32 bits, 5000000000 - 4294967296 = 705032704.
    EXPECT_EQ(l.v, 705032704);
    CDfpMatrix m(2, 3);
    m = real("-1");
    // Six items are read in both runs, into rows 1 to 2 and columns 1 to 3. Under base 0, row 0
    // and column 0 take no item and keep -1.
    MatReadData("D", &m, 0, 0);
    std::vector<std::string> got;
    for (int r = base(); r <= 2; ++r)
        for (int c = base(); c <= 3; ++c) got.push_back(b_RealToText(m(r, c).v).c_str());
    if (base() == 0)
        EXPECT_EQ(got, (std::vector<std::string>{"-1", "-1", "-1", "-1", "-1", "11", "12", "13", "-1", "21", "22", "23"}));
    else
        EXPECT_EQ(got, (std::vector<std::string>{"11", "12", "13", "21", "22", "23"}));
    // The items "abc" and "" read as 0 in a numeric variable, without an error.
    ReadData("dd", &a, &b);
    EXPECT_EQ(a.v, b_real(0));
    EXPECT_EQ(b.v, b_real(0));
    ReadData("d", &a);
    EXPECT_EQ(bitsOf(a.v), bitsOf(real("9.999999999999E+384")));
    // RESTORE past the last line: 123, the position stays.
    EXPECT_EQ(raised([] { Restore(90); }), 123);
    // A record with a string, a nested record and an array member, in row order.
    CBString name;
    CInt16 x;
    CInt32Matrix arr(1, 0);
    // A member list ends with an empty entry. A simple member carries its type letter and address,
    // a nested record a pointer to its own list.
    CTypeMap inner[] = {{'i', 9, nullptr, "X", &x, nullptr, nullptr, nullptr, nullptr, 0}, {}};
    CTypeMap rec[] = {{'s', 9, nullptr, "NAME", &name, nullptr, nullptr, nullptr, nullptr, 0},
                      {'t', 9, "INNER", "IN", nullptr, inner, nullptr, nullptr, nullptr, 0},
                      {'L', 9, nullptr, "ARR", &arr, nullptr, nullptr, nullptr, nullptr, 0},
                      {}};
    // The failed RESTORE left the position at "nest". Under base 0 arr has an element 0 as well,
    // but the one item 5 goes to arr(1).
    ReadData("t", rec);
    EXPECT_EQ(name, CBString("nest"));
    EXPECT_EQ(x.v, 4);
    EXPECT_EQ(arr(1).v, 5);
    // RESTORE between two DATA lines takes the later one; three items, four reads.
    Restore(75);
    CBString s1, s2, s3, s4;
    ReadData("sss", &s1, &s2, &s3);
    EXPECT_EQ(s3, CBString("z"));
    EXPECT_EQ(raised([&] { ReadData("s", &s4); }), 36);
    // MAT READ counts above the bounds are clipped.
    Restore(40);
    CInt16Matrix c(2, 2);
    // The counts 9 and 9 shrink to 2 by 2, so 11, 12, 13 and 21 are read in a row and the last
    // lands in c(2, 2).
    MatReadData("I", &c, 9, 9);
    EXPECT_EQ(c(2, 2).v, 21 + (0));
    EXPECT_EQ(c(1, 2).v, 12);
    // MAT READ of an array of records: one record through the member list per element
    // position, each dimension from the base to its bound; a count limits a one-dimensional one.
    static Data records[] = {{10, "1"}, {10, "2"}, {10, "3"}, {10, "4"}};
    b_InitData(records, 4);
    CInt16 member;
    CTypeMap fields[] = {{'i', 9, nullptr, "N", &member, nullptr, nullptr, nullptr, nullptr, 0}, {}};
    // The first dimension is held as an element count, not a bound: 3 under base 0 and 2 under
    // base 1.
    int32_t dims = 1, first = 2 + extra(), second = 1;
    CTypeMap array = {'T', 0, "REC", "RECS", nullptr, fields, &dims, &first, &second, 8};
    // Every element reads into the same member, so its final value shows how many records were
    // read. Unlike a numeric MAT READ, element 0 counts here.
    MatReadData("T", &array, 0, 0);
    EXPECT_EQ(member.v, 2 + extra());
    Restore(0);
    MatReadData("T", &array, 1, 1);
    EXPECT_EQ(member.v, 1);
    // Detaches the table, so that a later test does not read on in it.
    b_InitData(nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(Base, Arrays, ::testing::Values(0, 1), [](const auto& info) {
    return "base" + std::to_string(info.param);
});
