/*
 * Evaluates small expressions in the engine's internal token form and compares the type and value
 * of the results. A prefix marks the kind of a token: I, L and D for numbers, # for a field cell,
 * [ for an aggregate cell, @ for a numbered function and ? for a numbered comparator. The Expr
 * fixture builds one query and one row by hand; Eval runs a text against them, directly or through
 * a column's compiled form, and pops the result from the query's stack. Text results own a buffer,
 * which the Text helper copies and frees. The tokenizer is also tested alone.
 */
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ovql/engine.h"
#include "ovql/number.h"
#include "ovql/tests/support/engine.h"
#include "ovql/textutil.h"

using namespace ovqltest;

namespace {

double AsDouble(Constant const& c) { return static_cast<double>(c.d); }

// A statement with a hand-made row: field cells n (5), nul (NULL), t ('abc'), x (a, 0xDE, b,
// 0xDD, c), e (0xE9), then one aggregate cell (7).
struct Expr : ::testing::Test {
    Handle h;
    OVQL_QUERY* q = nullptr;
    PhysResult row{};
    // The aggregate cell sits right after the fields, at index kFields: [0 reads cell 5, so "[0 *
    // D0.5 " gives 7 * 0.5 = 3.5.
    static constexpr int kFields = 5;

    void SetUp() override {
        q = NewQuery(h.get(), QUERY_SELECT);
        for (char const* name : {"n", "nul", "t", "x", "e"}) AddFieldRef(q, name);
        q->aggregates.Add();
        // calloc zeroes the cells; SetUp leaves cell 1 that way, and it reads as NULL through #1.
        row.cells = static_cast<PhysValue*>(std::calloc(kFields + 1, sizeof(PhysValue)));
        row.cells[0].type = CONST_INT;
        row.cells[0].l = 5;
        SetText(row.cells[2], "abc");
        // The literals are split because a hex escape takes every hex digit that follows: "\xDEb"
        // would be read as one character code.
        SetText(row.cells[3], "a\xDE" "b\xDD" "c");
        SetText(row.cells[4], "\xE9");
        row.cells[5].type = CONST_LONG;
        row.cells[5].l = 7;
    }
    void TearDown() override {
        for (int i = 0; i <= kFields; ++i) _ovql_FreeValue(&row.cells[i]);
        std::free(row.cells);
    }

    // Evaluates as the executor does (stack reset, private copy) and pops the result; with
    // compiled set, through a column's compiled form, evaluated twice to use the cached form.
    bool Eval(char const* text, PhysValue* out, Column* column = nullptr, bool compiled = false) {
        *out = PhysValue{};
        if (compiled) {
            Column own{};
            Column* c = column ? column : &own;
            c->code = strdup(text);
            c->code_length = std::strlen(text);
            bool ok = _ovql_EvaluateColumn(q, c, &row);
            if (ok) {
                // The first result is popped and freed so that only the second, made from the
                // cached form, reaches the caller.
                PhysValue first{};
                EXPECT_TRUE(_ovql_Pop(q, &first));
                _ovql_FreeValue(&first);
                ok = _ovql_EvaluateColumn(q, c, &row);
            }
            if (ok) ok = _ovql_Pop(q, out);
            // Runs after a failure too. The pointers are cleared because the column may be the
            // caller's, which must not keep freed memory.
            std::free(c->code);
            c->code = nullptr;
            _ovql_FreeCompiled(c->compiled);
            c->compiled = nullptr;
            return ok;
        }
        // An evaluation that failed may have left entries on the stack; starting from zero keeps
        // them out of this result.
        q->depth = 0;
        char* copy = strdup(text);
        char* cursor = copy;
        bool ok = _ovql_EvaluateExpression(q, column, &row, &cursor);
        if (ok) ok = _ovql_Pop(q, out);
        std::free(copy);
        return ok;
    }
    // Evaluates directly, checks the type and returns the bytes by length. A result without a
    // buffer comes back as an empty string, so kind is what tells NULL from an empty text.
    std::string Text(char const* text, ConstantType kind = CONST_STRING) {
        PhysValue v;
        EXPECT_TRUE(Eval(text, &v)) << text << ": " << h->message;
        EXPECT_EQ(v.type, kind) << text;
        std::string s = v.s ? std::string(v.s, v.length) : std::string();
        _ovql_FreeValue(&v);
        return s;
    }
};

TEST_F(Expr, ArithmeticIsLeftToRightInDecimals) {
    // No operator binds tighter than another: "I1 + I2 * I3 " is (1 + 2) * 3 = 9, and only
    // parentheses change the order. Text operands are read as numbers, so '10' + I1 is 11.
    struct Case {
        char const* text;
        double value;
    } const cases[] = {
        {"I1 + I2 * I3 ", 9},
        {"I2 * ( I3 + I4 ) - I1 ", 13},
        {"@1 ( I-1 * I5 ) + I1 ", 6},
        {"I1 + @1 ( I-1 * I5 ) ", 6},
        {"L100000 + I1 ", 100001},
        {"I-1 * #0 ", -5},
        {"[0 * D0.5 ", 3.5},
        {"'10' + I1 ", 11},
        {"I1 ?1 I1 + I1 ", 2},  // (1 = 1) + 1
        {"I7 / I2 ", 3.5},
    };
    for (bool compiled : {false, true}) {
        for (auto const& c : cases) {
            PhysValue v;
            ASSERT_TRUE(Eval(c.text, &v, nullptr, compiled)) << c.text << ": " << h->message;
            // Integer operands also end as CONST_DOUBLE, so 7 / 2 is 3.5 and not 3.
            EXPECT_EQ(v.type, CONST_DOUBLE) << c.text;
            EXPECT_EQ(AsDouble(v), c.value) << c.text;
        }
    }
}

TEST_F(Expr, TermsAndComparisons) {
    PhysValue v;
    // A comparison gives CONST_INT 1 or 0, and the text '10' compares equal to the number 10.
    ASSERT_TRUE(Eval("'10' ?1 I10 ", &v));
    EXPECT_EQ(v.type, CONST_INT);
    EXPECT_EQ(v.l, 1);
    ASSERT_TRUE(Eval("#1 ?2 I1 ", &v));  // NULL is false even for "!="
    EXPECT_EQ(v.l, 0);
    ASSERT_TRUE(Eval("N ", &v));
    EXPECT_EQ(v.type, CONST_NULL);
    ASSERT_TRUE(Eval("L5000000000 ", &v));
    EXPECT_EQ(v.type, CONST_LONG);
    EXPECT_EQ(v.l, 5000000000);
    // A text is written escaped (AddConstToExpression), whatever quotes the statement used.
    EXPECT_EQ(Text("'it\\'s' "), "it's");
    EXPECT_EQ(Text("'a\\\\b\\tc' "), "a\\b\tc");
    EXPECT_EQ(Text("O'a\x01' ", CONST_BLOB), "a\x01");
    EXPECT_EQ(Text("#2 "), "abc");
    EXPECT_EQ(Text("#9 ", CONST_NULL), "");  // no such cell
}

TEST(GetNextTokenEx, ClassesAndQuotes) {
    char const* text = " I12\t'a\\' b' O'x' #3 [1 @23 ( ) + ?7 , D1.5 N zz";
    // Quotes and the O of a binary text are removed, but the prefixes of numbers, fields and
    // functions stay. Escapes are left as written: a\' b keeps its backslash, so unescaping has to
    // happen after this step.
    struct Want {
        TokenType type;
        char const* token;
    } const want[] = {{TOKEN_SHORT, "I12"},   {TOKEN_STRING, "a\\' b"},  {TOKEN_BINARY, "x"},
                      {TOKEN_QUOTED_NAME, "#3"}, {TOKEN_AGGREGATE, "[1"}, {TOKEN_FUNCTION, "@23"},
                      {TOKEN_OPEN, "("},       {TOKEN_CLOSE, ")"},       {TOKEN_OPERATOR, "+"},
                      {TOKEN_COMPARATOR, "?7"}, {TOKEN_COMMA, ","},       {TOKEN_DECIMAL, "D1.5"},
                      {TOKEN_NULL, "N"},       {TOKEN_NONE, "zz"}};
    char const* cursor = text;
    for (auto const& w : want) {
        uint64_t length = 0;
        // Starts as a type that no row expects, so a call that leaves it unset fails the
        // comparison.
        TokenType type = TOKEN_UNTERMINATED;
        char* token = GetNextTokenEx(&cursor, &length, &type);
        ASSERT_NE(token, nullptr) << w.token;
        EXPECT_STREQ(token, w.token);
        EXPECT_EQ(length, std::strlen(w.token));
        EXPECT_EQ(type, w.type) << w.token;
        std::free(token);
    }
    uint64_t length;
    TokenType type;
    EXPECT_EQ(GetNextTokenEx(&cursor, &length, &type), nullptr);
}

TEST_F(Expr, TextFunctions) {
    // Positions count from 1. In the substring rows position 0 or one past the end gives an empty
    // text, a length beyond the end is cut and a negative one takes the rest. A NULL is skipped by
    // @6 but keeps its separator in @7, hence "a,,b". @10 splits #3 at 0xDE into fields and at
    // 0xDD into parts: field 2 is b, 0xDD, c, its part 2 is c, and part 0 asks for the whole
    // field. 65537 cut to 16 bits is 1.
    struct Case {
        char const* text;
        char const* value;
    } const cases[] = {
        {"@23 ( 'abc' , I2 ) ", "bc"},
        {"@23 ( 'abc' , I3 ) ", "c"},
        {"@24 ( 'abc' , I2 , I5 ) ", "bc"},
        {"@23 ( 'abc' , I0 ) ", ""},
        {"@23 ( 'abc' , I4 ) ", ""},
        {"@23 ( 'abc' , I1 , I-1 ) ", "abc"},
        {"@14 ( 'abc' , I-1 ) ", "abc"},
        {"@14 ( 'abc' , I2 ) ", "ab"},
        {"@22 ( 'abc' , I5 ) ", "abc"},
        {"@22 ( 'abc' , I2 ) ", "bc"},
        {"@6 ( 'a' , #1 , 'b' ) ", "ab"},
        {"@6 ( I1 , D2.5 ) ", "12.5"},
        {"@7 ( ',' , 'a' , #1 , 'b' ) ", "a,,b"},
        {"@12 ( I0 , #1 , 'y' ) ", "y"},
        {"@12 ( I1 , #1 , 'y' ) ", ""},
        {"@12 ( '' , 'x' , 'y' ) ", "y"},
        {"@10 ( #3 , I2 , I0 ) ", "b\xDD" "c"},
        {"@10 ( #3 , I2 , I2 ) ", "c"},
        {"@10 ( #3 , I3 , I0 ) ", ""},
        {"@10 ( #3 , I0 , I1 ) ", ""},
        {"@10 ( #3 , L65537 , I0 ) ", "a"},  // field numbers are 16-bit
        {"@10 ( #3 , I1 , I3 ) ", ""},
        {"@11 ( D2.5 , I2 ) ", "2.50"},
        {"@11 ( D1234567.891 , I1 ) ", "1234567.9"},
        {"@11 ( '3.14159' , '2' ) ", "3.14"},
        {"@11 ( I7 , #1 ) ", "0"},
        {"@27 ( 'abc' ) ", "ABC"},
        {"@26 ( 'aBc' ) ", "ABC"},
        {"@17 ( 'ABC' ) ", "abc"},
        {"@13 ( 'AbC' ) ", "abc"},
    };
    for (auto const& c : cases) EXPECT_EQ(Text(c.text), c.value) << c.text;

    PhysValue v;
    ASSERT_TRUE(Eval("@4 ( I65 , I66 ) ", &v));
    EXPECT_EQ(q->depth, 0);  // the arguments are gone
    EXPECT_EQ(std::string(v.s, v.length), "AB");
    EXPECT_EQ(v.type, CONST_STRING);
    _ovql_FreeValue(&v);
    // Byte 7 gives a CONST_BLOB where 65 and 66 gave a CONST_STRING.
    EXPECT_EQ(Text("@4 ( I7 ) ", CONST_BLOB), "\x07");

    // A NULL separator makes the whole join NULL, and the other arguments must still leave the
    // stack.
    ASSERT_TRUE(Eval("@7 ( #1 , 'a' , 'b' ) ", &v));
    EXPECT_EQ(v.type, CONST_NULL);
    EXPECT_EQ(q->depth, 0);
}

TEST_F(Expr, NumberFunctions) {
    PhysValue v;
    // The byte is read as signed: 0xE9 is 233, and 233 - 256 = -23.
    ASSERT_TRUE(Eval("@2 ( #4 ) ", &v));
    EXPECT_EQ(v.type, CONST_INT);
    EXPECT_EQ(v.l, -23);
    ASSERT_TRUE(Eval("@2 ( '' ) ", &v));
    EXPECT_EQ(v.l, 0);
    // A half goes up to 3, not to the even neighbour 2.
    ASSERT_TRUE(Eval("@15 ( D2.5 ) ", &v));
    EXPECT_EQ(v.type, CONST_DOUBLE);
    EXPECT_EQ(AsDouble(v), 3);
    ASSERT_TRUE(Eval("@5 ( #1 ) ", &v));
    EXPECT_EQ(AsDouble(v), 0);
    for (char const* text : {"@20 ( I0 ) ", "@20 ( #1 ) ", "@20 ( '0.0' ) ", "@20 ( D0.0 ) "}) {
        ASSERT_TRUE(Eval(text, &v));
        EXPECT_EQ(v.type, CONST_INT);
        EXPECT_EQ(v.l, 1) << text;
    }
    ASSERT_TRUE(Eval("@20 ( 'x1' ) ", &v));
    EXPECT_EQ(v.l, 1);
    ASSERT_TRUE(Eval("@20 ( I3 ) ", &v));
    EXPECT_EQ(v.l, 0);

    Column col{};
    col.result = OVQL_TYPE_NULL;
    // The type covers both branches, taken or not: 2 is chosen, but the other value, 3.5, makes
    // the result a decimal. The column's result is set back before the next check because
    // evaluation writes to it.
    ASSERT_TRUE(Eval("@12 ( I1 , I2 , D3.5 ) ", &v, &col));
    EXPECT_EQ(v.type, CONST_DOUBLE);
    EXPECT_EQ(AsDouble(v), 2);
    EXPECT_EQ(col.result, OVQL_TYPE_DECIMAL);
    col.result = OVQL_TYPE_NULL;
    ASSERT_TRUE(Eval("@12 ( I1 , I2 , L3 ) ", &v, &col));
    EXPECT_EQ(v.type, CONST_LONG);
    EXPECT_EQ(col.result, OVQL_TYPE_LONG);

    col.result = OVQL_TYPE_NULL;
    ASSERT_TRUE(Eval("@1 ( #0 ) ", &v, &col));
    EXPECT_EQ(v.type, CONST_INT);
    EXPECT_EQ(v.l, 5);
    EXPECT_EQ(col.result, OVQL_TYPE_SHORT);
    // The Column goes only to the call that opens the text.
    col.result = OVQL_TYPE_NULL;
    ASSERT_TRUE(Eval("I1 + @1 ( I-2 ) ", &v, &col));
    EXPECT_EQ(col.result, OVQL_TYPE_NULL);
    ASSERT_TRUE(Eval("@1 ( D-2.5 ) ", &v));
    EXPECT_EQ(AsDouble(v), 2.5);
    ASSERT_TRUE(Eval("@1 ( #1 ) ", &v));
    EXPECT_EQ(v.type, CONST_INT);
    EXPECT_EQ(v.l, 0);

    // The absolute value of INT64_MIN is 2^63, one more than an int64_t can hold, so the result
    // changes to CONST_DOUBLE instead of overflowing.
    row.cells[0].type = CONST_LONG;
    row.cells[0].l = INT64_MIN;
    ASSERT_TRUE(Eval("@1 ( #0 ) ", &v));
    EXPECT_EQ(v.type, CONST_DOUBLE);
    EXPECT_EQ(AsDouble(v), 9223372036854775808.0);
}

TEST_F(Expr, Now) {
    Column col{};
    PhysValue v;
    // The argument is the number of decimals, held between 0 and 6: 100 becomes 6 and -3 becomes
    // 0.
    struct Case {
        char const* text;
        uint32_t decimals;
    } const cases[] = {{"@21 ( I3 ) ", 3}, {"@21 ( I100 ) ", 6}, {"@21 ( I-3 ) ", 0}};
    for (auto const& c : cases) {
        // Outside that range, so a call that does not write decimals is noticed.
        col.decimals = 99;
        ASSERT_TRUE(Eval(c.text, &v, &col)) << c.text;
        EXPECT_EQ(col.decimals, c.decimals) << c.text;
        EXPECT_GT(AsDouble(v), 1.7e9);
    }
    // Without an argument the time comes in whole seconds, so floor leaves it unchanged.
    for (char const* text : {"@21 ( ) ", "@16 "}) {
        ASSERT_TRUE(Eval(text, &v)) << text;
        EXPECT_EQ(v.type, CONST_DOUBLE);
        EXPECT_EQ(AsDouble(v), std::floor(AsDouble(v))) << text;
        EXPECT_GT(AsDouble(v), 1.7e9);
    }
}

TEST_F(Expr, CaseMapsThroughTheCharacterSet) {
    std::string all;
    // Byte 0 is left out because the text goes to SetText as a C string and would end there.
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    _ovql_FreeValue(&row.cells[2]);
    SetText(row.cells[2], all.c_str(), CONST_BLOB);
    for (bool upper : {true, false}) {
        PhysValue v;
        ASSERT_TRUE(Eval(upper ? "@27 ( #2 ) " : "@17 ( #2 ) ", &v));
        EXPECT_EQ(v.type, CONST_BLOB);
        ASSERT_EQ(v.length, all.size());
        for (size_t i = 0; i < all.size(); ++i) {
            auto b = static_cast<unsigned char>(all[i]);
            EXPECT_EQ(static_cast<unsigned char>(v.s[i]), upper ? _ovql_ToUpper(b) : _ovql_ToLower(b)) << i;
        }
        _ovql_FreeValue(&v);
    }
}

TEST_F(Expr, LargeResults) {
    std::string mib(1 << 20, 'x');
    _ovql_FreeValue(&row.cells[2]);
    SetText(row.cells[2], mib.c_str());
    EXPECT_EQ(Text("@6 ( #2 , #2 ) ").size(), size_t{2} << 20);

    std::string big = Text("@11 ( D1e300 , I2 ) ");
    // 301 digits, the point and two decimals make 304. Only the first digit is checked below, as a
    // binary double holds 1e300 inexactly and its later digits need not be zeros.
    EXPECT_EQ(big.size(), 304u);
    EXPECT_EQ(big.substr(0, 1), "1");
    EXPECT_EQ(big.substr(301), ".00");
    // A request for 100000 decimals is held to 38.
    EXPECT_EQ(Text("@11 ( I1 , L100000 ) "), "1." + std::string(38, '0'));
}

// Dividing by zero is not an evaluation error: it succeeds, with infinity for 1 / 0 and NaN for 0
// / 0.
TEST_F(Expr, DivisionByZero) {
    PhysValue v;
    ASSERT_TRUE(Eval("I1 / I0 ", &v));
    EXPECT_TRUE(std::isinf(AsDouble(v)));
    ASSERT_TRUE(Eval("I0 / I0 ", &v));
    EXPECT_TRUE(std::isnan(AsDouble(v)));
}

TEST_F(Expr, Failures) {
    for (bool compiled : {false, true}) {
        for (char const* text : {"", "+ + ) ", "@23 I1 ", "( ( ( "}) {
            // Cleared before each text, or the 1000 left by the previous one would satisfy the
            // check below.
            h->error = 0;
            h->message[0] = '\0';
            PhysValue v;
            EXPECT_FALSE(Eval(text, &v, nullptr, compiled)) << text;
            EXPECT_EQ(h->error, 1000u) << text;
        }
    }

    h->error = 0;
    h->message[0] = '\0';
    PhysValue v;
    EXPECT_FALSE(Eval("@23 ( 'abc' , I1 , I1 , I1 ) ", &v));
    EXPECT_EQ(h->error, 1027u);
    EXPECT_EQ(Head(h->message), "wrong number of arguments (4) for SUBSTR before ");

    std::string deep = "@6 ( I1";
    // One I1 is already there, so this brings the call to 33 arguments.
    for (int i = 1; i < 33; ++i) deep += " , I1";
    deep += " ) ";
    h->error = 0;
    h->message[0] = '\0';
    EXPECT_FALSE(Eval(deep.c_str(), &v));
    EXPECT_EQ(h->error, 1026u);
    EXPECT_EQ(Head(h->message), "too complex expression");

    std::string nested;
    // Three open parentheses are a syntax error above; 100000 of them must be stopped as too
    // complex before the nesting can use up the call stack.
    for (int i = 0; i < 100000; ++i) nested += "( ";
    h->error = 0;
    h->message[0] = '\0';
    EXPECT_FALSE(Eval(nested.c_str(), &v));
    EXPECT_EQ(h->error, 1026u);
}

}  // namespace
