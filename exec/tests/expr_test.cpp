// Values, their conversions and comparisons, and the expression evaluator.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "exec/tests/inproc.h"

using namespace ovexec;
using extest::Line;
using extest::show;

namespace {

// Checks how typed values convert and compare, then how whole expressions evaluate. I, D, S and N
// build an integer, a double, a string and an empty value, and show turns a result into text such
// as "I:2", so a wrong type fails as well as a wrong number. Integers hold 16 bits. Expressions go
// through a Line, which owns the parser and its variables. Those that end in a script error run in
// a child process, since the error ends the process.
Const I(int v) {
    Const c;
    c.type = ConstInteger;
    c.iValue = int16_t(v);
    return c;
}
Const D(double v) {
    Const c;
    c.type = ConstDouble;
    c.dValue = v;
    return c;
}
Const S(const char* v) {
    Const c;
    c.type = ConstString;
    c.sValue = v;
    return c;
}
Const N() { return Const(); }

// A script error inside a forked child: its exit code and the report it printed.
ovtest::ChildResult failing(const std::string& expr, bool condition = false) {
    // The child returns 0 when the expression raises no error, which the cases expecting code 0
    // rely on.
    return ovtest::RunChild([&] {
        ovtest::FreshStdout();
        Line l;
        l.Value(expr, condition);
        return 0;
    });
}

}  // namespace

// To an integer, a double loses its fraction toward zero, then keeps its low 16 bits: 70000 -
// 65536 is 4464 and 40000 - 65536 is -25536. 1e10 is past 32 bits as well and gives 0. A string
// counts as the number it starts with, so "2.5x" is 2.5 and "abc" is 0.
TEST(Const, Conversions) {
    struct Case {
        Const from;
        std::string str, dbl, in;
    } cases[] = {
        {N(), "S:", "D:0", "I:0"},
        {I(-12), "S:-12", "D:-12", "I:-12"},
        {D(2.5), "S:2.5", "D:2.5", "I:2"},
        {D(-2.7), "S:-2.7", "D:-2.7", "I:-2"},
        {D(70000), "S:70000", "D:70000", "I:4464"},
        {D(40000), "S:40000", "D:40000", "I:-25536"},
        {D(1e10), "S:1e+10", "D:1e+10", "I:0"},
        {D(0.1), "S:0.1", "D:0.1", "I:0"},
        {S("70000"), "S:70000", "D:70000", "I:4464"},
        {S("2.5x"), "S:2.5x", "D:2.5", "I:2"},
        {S("abc"), "S:abc", "D:0", "I:0"},
    };
    for (const auto& c : cases) {
        // The conversions change the value in place, so each gets its own copy of the original.
        Const a = c.from, b = c.from, d = c.from;
        ToString(&a);
        ToDouble(&b);
        ToInteger(&d);
        EXPECT_EQ(show(a), c.str) << show(c.from);
        EXPECT_EQ(show(b), c.dbl) << show(c.from);
        EXPECT_EQ(show(d), c.in) << show(c.from);
    }
}

// A string against a number compares as a number: "10" is not less than 9, though as text it would
// be. None equals the empty string but does not count as 0 beside a number, since it is less than
// -3. Strings compare by unsigned bytes, which puts \xe9 after z. An unknown comparison gives 0.
TEST(Const, CompareAcrossTypes) {
    const double nan = std::nan("");
    struct Case {
        Const l, r;
        CompType t;
        int want;
    } cases[] = {
        {S("10"), I(9), CompLess, 0},          {S("2.5"), D(2.5), CompEqual, 1},
        {I(2), D(2.5), CompLess, 1},           {I(10), S("9"), CompGreater, 1},
        {D(2.5), S("2.5"), CompEqual, 1},      {D(3), I(3), CompEqual, 1},
        {N(), S(""), CompEqual, 1},            {S(""), N(), CompEqual, 1},
        {N(), I(-3), CompLess, 1},             {I(-3), N(), CompGreater, 1},
        {N(), D(-2.5), CompLess, 1},           {D(-2.5), N(), CompGreater, 1},
        {N(), N(), CompEqual, 1},              {I(-32768), N(), CompGreater, 0},
        {D(nan), D(nan), CompEqual, 0},        {D(nan), D(nan), CompNotEqual, 1},
        {D(nan), D(1), CompLessEqual, 0},      {S("ab"), S("abc"), CompLess, 1},
        {S("\xe9"), S("z"), CompGreater, 1},   {S("ABC"), S("abc"), CompEqual, 0},
        {I(3), I(3), CompGreaterEqual, 1},     {I(3), I(4), CompLessEqual, 1},
        {I(3), I(3), CompType(7), 0},          {I(3), I(3), CompNone, 0},
    };
    for (auto& c : cases) {
        Const l = c.l, r = c.r;
        EXPECT_EQ(ConstCompare(&l, &r, c.t), c.want) << show(c.l) << " " << c.t << " " << show(c.r);
    }
}

// Arithmetic and comparisons share one rank and run left to right: 1 + 2 * 3 is 9, and "A" < "B" +
// 1 is 1 + 1. The & and | operators bind looser. + and * give doubles, so 32767 + 1 is 32768,
// while the literal 32768 wraps to -32768. One index picks a part of a file name, with 0 the same
// as 1; two give first and last positions from 1, so [2 3] of ABCDE is BC.
TEST(Eval, TheTable) {
    struct Case {
        const char* expr;
        const char* want;
        bool condition = false;
    } cases[] = {
        {"", "none"},
        {"-5", "I:-5"},
        {"- 2.5", "D:-2.5"},
        {"1 + 2 * 3", "D:9"},
        {"10 / 4", "D:2.5"},
        {"10 % 4", "I:2"},
        {"-7 % 2", "I:-1"},
        {"6 & 3", "I:2"},
        {"6 | 3", "I:7"},
        {"6 ^ 3", "I:5"},
        {"32767 + 1", "D:32768"},
        {"32768", "I:-32768"},
        {"2 + 2", "D:4"},
        {"5 - -3", "D:8"},
        {"1 / 0", "D:inf"},
        {"\"ABC\" = \"abc\"", "I:0"},
        {"\"10\" < 9", "I:0"},
        {"\"10\" < \"9\"", "I:1"},
        {"&SALES[2]", "S:DAT"},
        {"&SALES[1]", "S:SALES"},
        {"&SALES[0]", "S:SALES"},
        {"&SALES[3]", "S:S"},
        {"&ABCDE[2 3]", "S:BC"},
        {"&ABCDE[0 2]", "S:AB"},
        {"&ABCDE[4 9]", "S:DE"},
        {"&ABCDE[3 2]", "S:"},
        {"&XY[5]", "S:"},
        {"&ABCDE[2 3] = \"BC\"", "I:1"},
        {"&EMPTY =", "I:1", true},
        // A condition's missing right operand is none, whatever the left one: no error.
        {"1 =", "I:0", true},
        {"&NEG <", "I:0", true},
        {"1 +", "D:1", true},
        {"&NEG <>", "I:1", true},
        {"&EMPTY >", "I:0", true},
        {"&ONE = 1 & &TWO = 2", "I:1", true},
        {"&SIX & &THREE", "I:2"},
        {"&SIX & &THREE | 8", "I:2"},  // 6 & (3 | 8)
        {"(6 & 3) + 1", "D:3"},
        {"&ONE + 1 = &TWO", "I:1"},
        {"&ONE = 1 & &TWO = 3", "I:0"},
        {"-&SIX", "I:-6"},
        {"-(&SIX + 1)", "D:-7"},
        {"-&MIN", "I:-32768"},
        {"-&SALES + 5", "D:5"},
        {"-&NOTSET", "none"},
        {"ABC", "S:ABC"},
        {"\"&SIX&THREE\"", "S:63"},
        {"70000", "I:4464"},
        // Past the range of a long the value is the largest long, whose low 16 bits are -1.
        {"99999999999999999999", "I:-1"},
        {"9223372036854775807", "I:-1"},
        {"\"A\" < \"B\" + 1", "D:2"},
        {"&ABCDE = \"ABCDE\" = 1", "I:1"},
    };
    for (const auto& c : cases) {
        Line l;
        l.Str("&SALES", "SALES.DAT:S");
        l.Str("&ABCDE", "ABCDE");
        l.Str("&XY", "X.Y");
        l.Int("&NEG", -3);
        l.Int("&MIN", -32768);
        l.Int("&ONE", 1);
        l.Int("&TWO", 2);
        l.Int("&SIX", 6);
        l.Int("&THREE", 3);
        AddVar(&l.p, "&EMPTY");
        EXPECT_EQ(show(l.Value(c.expr, c.condition)), c.want) << c.expr;
        // A value left on the stack would become an operand of the next expression, so each one
        // must leave it empty.
        EXPECT_EQ(l.p.iStack, 0) << c.expr;
    }
}

TEST(Eval, ConditionEndsAtAStatement) {
    Line l;
    l.Int("&A", 1);
    // The evaluator stops at &GOTO and leaves it as the current token, which lets a one-line &IF
    // run the statement after its condition.
    EXPECT_EQ(show(l.Value("&A = 1 | &B = 2 &GOTO L", true)), "I:1");
    EXPECT_EQ(l.p.ttToken, TokenStatement);
    EXPECT_EQ(l.p.sToken, "&GOTO");
}

TEST(Eval, AGroupDoesNotWriteTheTargetEarly) {
    Line l;
    l.Int("&X", 10);
    // If closing the group stored its 1 in &X at once, the second &X would read 1 and the sum
    // would be 2 instead of 11.
    std::string text = "&X = (1) + &X";
    _Parse_Line(&l.p, text.data());
    EXPECT_EQ(show(FindVar("&X")->value), "D:11");
}

// A missing right operand is an error in a plain expression, and in a condition when a bracket
// stands in its place. Two operators in a row find too few values and underflow the stack. Each
// 1+( leaves a 1 waiting while its group is evaluated, so deep nesting overflows it.
TEST(Eval, ScriptErrors) {
    struct Case {
        const char* expr;
        bool condition;
        const char* message;
        int code;
    } cases[] = {
        {"+5", false, "Syntax error", 255},
        {"3 + * 4", false, "CStack underflow", 2},
        {"1 +", false, "Syntax error: operand missing after +", 255},
        {"1 + ;rest", false, "Syntax error: operand missing after +", 255},
        {"&A =", false, "Syntax error: operand missing after =", 255},
        {"1 <>", false, "Syntax error: operand missing after <>", 255},
        {"1 >=", false, "Syntax error: operand missing after >=", 255},
        {"1 + )", false, "Syntax error: operand missing after +", 255},
        {"1 = )", true, "Syntax error: operand missing after =", 255},
        {"&LEN 1 /", false, "Syntax error: operand missing after /", 255},
        {"1 + (2 * * 3)", false, "CStack underflow", 2},
        {"6 & 2 * * 3", false, "CStack underflow", 2},
        {"10 % 0", false, "Division by zero", 255},
        {"&A[2 5", false, "Syntax error", 255},
        {"(1) = 1", true, "Expression not allowed in &IF, &ELSEIF, &UNTIL, &WHILE", 1},
        {"&LEN 1", true, "Expression not allowed in &IF, &ELSEIF, &UNTIL, &WHILE", 1},
        {"", true, "Internal error", 1},
        {"1 2", false, "", 0},
        {"((((((((((((((((((((((((((((((((1))))))))))))))))))))))))))))))))", false, "", 0},
        {"1+(1+(1+(1+(1+(1+(1+(1+(1+(1+(1+(1+(1+(1+(1+(1+(1+(1+(1+(1+(1+(1+(1+(1+(1+(1+(1+(1+(1+(1+(1+(1+(1)))))"
         "))))))))))))))))))))))))))))",
         false, "CStack overflow", 2},
    };
    for (const auto& c : cases) {
        auto r = failing(c.expr, c.condition);
        EXPECT_TRUE(r.exited()) << c.expr;
        EXPECT_EQ(r.code(), c.code) << c.expr << r.out;
        if (*c.message) {
            // rfind from position 0 tests that the output starts with the report. The ", in "
            // after the message keeps a plain "Syntax error" from matching the longer "operand
            // missing" texts.
            EXPECT_EQ(r.out.rfind(std::string("\r\n") + c.message + ", in ", 0), 0u) << c.expr << r.out;
        }
    }
}
