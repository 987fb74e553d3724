/*
 * Pins down how the query engine treats values: comparing constants of mixed kinds, LIKE matching,
 * conversion between kinds, evaluating WHERE lists, and copying or allocating column text. Small
 * builders make constants, and the tests hand them to engine functions that may convert them in
 * place, so the kind left behind is checked as well as the result. Tests that need a query take a
 * Handle, ask NewQuery for one and read errors back from the handle. Allocation failures are armed
 * with _ovql_FailAllocAfter right before the call under test and cleared with 0 before the test
 * ends.
 */
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ovql/catalog.h"
#include "ovql/engine.h"
#include "ovql/tests/support/engine.h"

using namespace ovqltest;

namespace {

Constant Int(int64_t v, ConstantType kind = CONST_INT) { return Integer(v, kind); }
Constant Dec(char const* text) { return Number(text); }

// The returned constant holds text that has to be released, either by the test through
// _ovql_FreeValue or by a helper or engine call that takes it over.
Constant Text(char const* text, ConstantType kind = CONST_STRING) {
    Constant c{};
    SetText(c, text, kind);
    return c;
}

Constant Null() { return Constant{}; }

// Compares fresh values and releases what the comparison left.
bool Cmp(Constant l, ComparType op, Constant r) {
    // The comparison may change the kind of either side, so the release works on whatever kind is
    // left, not on the kind passed in.
    bool result = ConstCompare(&l, &r, op);
    _ovql_FreeValue(&l);
    _ovql_FreeValue(&r);
    return result;
}

// Takes over the constant: the text is copied out by its length and then released, so a caller
// must not free the same value again.
std::string AsText(Constant c) {
    EXPECT_TRUE(_ovql_ToString(nullptr, &c));
    std::string s(c.s, c.length);
    _ovql_FreeValue(&c);
    return s;
}

}  // namespace

TEST(ConstCompare, KindsMeet) {
    struct Case {
        char const* what;
        Constant l;
        ComparType op;
        Constant r;
        bool expected;
    };
    // Text meeting an integer is read as an integer, so '10.5' stops at the point and equals 10;
    // text meeting a decimal is read as a decimal, so '10.5' differs from 10.0. NULL on either
    // side makes the result false, even for != and for NULL = NULL. LIKE holds only between two
    // texts here. 705032704 is 5000000000 minus 2^32, so a comparison cut to 32 bits would see two
    // equal numbers and fail that row.
    Case cases[] = {
        {"'10' = 10", Text("10"), COMPAR_EQ, Int(10), true},
        {"'10.5' = 10", Text("10.5"), COMPAR_EQ, Int(10), true},
        {"'10.5' = 10.0", Text("10.5"), COMPAR_EQ, Dec("10.0"), false},
        {"10 = '10.5'", Int(10, CONST_LONG), COMPAR_EQ, Text("10.5"), true},
        {"'abc' < 'abcd'", Text("abc"), COMPAR_LT, Text("abcd"), true},
        {"'abcd' > 'abc'", Text("abcd"), COMPAR_GT, Text("abc"), true},
        {"'abc' = 'abc'", Text("abc"), COMPAR_EQ, Text("abc"), true},
        {"'b' > 'a\\xFF'", Text("b"), COMPAR_GT, Text("a\xFF"), true},
        {"'\\xE9' > 'z' unsigned", Text("\xE9"), COMPAR_GT, Text("z"), true},
        {"text = binary text", Text("ab"), COMPAR_EQ, Text("ab", CONST_BLOB), true},
        {"NULL != 1", Null(), COMPAR_NE, Int(1), false},
        {"1 != NULL", Int(1), COMPAR_NE, Null(), false},
        {"NULL = NULL", Null(), COMPAR_EQ, Null(), false},
        {"NULL <= 'a'", Null(), COMPAR_LE, Text("a"), false},
        {"5 LIKE 5", Int(5), COMPAR_LIKE, Int(5), false},
        {"'5' LIKE 5", Text("5"), COMPAR_LIKE, Int(5), false},
        {"2.5 LIKE '2%'", Dec("2.5"), COMPAR_LIKE, Text("2%"), false},
        {"'abc' LIKE 'a%'", Text("abc"), COMPAR_LIKE, Text("a%"), true},
        {"MATCH on texts", Text("abc"), COMPAR_MATCH_BOOLEAN, Text("abc"), false},
        {"small = large kind", Int(7), COMPAR_EQ, Int(7, CONST_LONG), true},
        {"64-bit integers", Int(5000000000LL, CONST_LONG), COMPAR_GT, Int(705032704, CONST_LONG), true},
        {"-1 < 1", Int(-1), COMPAR_LT, Int(1), true},
        {"3 >= 2.5", Int(3), COMPAR_GE, Dec("2.5"), true},
        {"2.5 <= 3", Dec("2.5"), COMPAR_LE, Int(3), true},
        {"2.50 = 2.5", Dec("2.50"), COMPAR_EQ, Dec("2.5"), true},
        {"'2.5e0' = 2.5", Text("2.5e0"), COMPAR_EQ, Dec("2.5"), true},
        {"binary against integer", Text("\xFF\xFF", CONST_BLOB), COMPAR_EQ, Int(0), true},
        {"binary against decimal", Text("\xFF", CONST_BLOB), COMPAR_EQ, Dec("0"), true},
        {"' 12abc' = 12", Text(" 12abc"), COMPAR_EQ, Int(12), true},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cmp releases the constants it gets, and nothing else here frees them, so each row can be
        // compared just once.
        EXPECT_EQ(Cmp(c.l, c.op, c.r), c.expected);
    }
}

TEST(ConstCompare, ConvertsOneSideInPlace) {
    // Nothing is freed at the end of this test, because after the comparison neither side holds
    // text any more.
    Constant l = Text("42"), r = Int(40, CONST_LONG);
    EXPECT_TRUE(ConstCompare(&l, &r, COMPAR_GT));
    EXPECT_EQ(l.type, CONST_LONG);  // the text took the integer's kind
    EXPECT_EQ(l.l, 42);

    Constant i = Int(3), d = Dec("2.5");
    EXPECT_FALSE(ConstCompare(&i, &d, COMPAR_EQ));
    // Between an integer and a decimal it is the integer that changes: 3 becomes 3.0 and is then
    // compared with 2.5.
    EXPECT_EQ(i.type, CONST_DOUBLE);
}

TEST(ConstCompare, HugeIntegerTextsClamp) {
    // The first text is exactly the smallest 64-bit value and must be read without loss. The two
    // 30-digit texts lie outside the range and stop at the nearest limit instead of wrapping
    // round.
    EXPECT_TRUE(Cmp(Text("-9223372036854775808"), COMPAR_EQ, Int(INT64_MIN, CONST_LONG)));
    EXPECT_TRUE(Cmp(Text("123456789012345678901234567890"), COMPAR_EQ, Int(INT64_MAX, CONST_LONG)));
    EXPECT_TRUE(Cmp(Text("-123456789012345678901234567890"), COMPAR_EQ, Int(INT64_MIN, CONST_LONG)));
}

TEST(Like, Table) {
    struct Case {
        char const* text;
        char const* pattern;
        bool expected;
    };
    const Case cases[] = {
        {"abc", "a%", true},      {"abc", "abc%", true},     {"abc", "a_c", true},
        {"", "%", true},          {"a_c", "a\\_c", true},    {"abc", "ab", false},
        {"abc", "abc_", false},   {"abc", "a\\_c", false},   {"ABC", "abc", false},
        {"", "", true},           {"a", "", false},          {"abc", "abc\\", true},
        {"abc", "ab\\", false},   {"", "\\", true},          {"a%c", "a\\%c", true},
        {"abc", "a\\%c", false},  {"a'c", "a\\'c", true},    {"ab", "a\\\\b", true},
        {"a\\b", "a\\\\b", false}, {"abc", "%%%", true},     {"abc", "%b%", true},
        {"abc", "%d%", false},    {"abcbd", "a%b_", true},   {"abcbc", "%bc", true},
        {"mississippi", "m%iss%pi", true}, {"mississippi", "m%iss%ppx", false},
        {"xyz", "x%z", true},     {"xz", "x%z", true},       {"xzy", "x%z", false},
        {"a", "_", true},         {"", "_", false},          {"ab", "_%_", true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " LIKE " + c.pattern);
        EXPECT_EQ(Like(c.text, c.pattern), c.expected);
    }
}

TEST(Like, LongTextsStayLinear) {
    // The text holds no 'b', so a pattern ending in b must fail. A matcher that went back to every
    // earlier % would try a huge number of splits before giving up.
    std::string text(10240, 'a');
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Like(text.c_str(), "%a%a%a%a%a%b"));
    EXPECT_TRUE(Like(text.c_str(), "%a%a%a%a%a%a"));
    std::string twenty = "%_%_%_%_%_%_%_%_%_%_%_%_%_%_%_%_%_%_%_%_b";
    EXPECT_FALSE(Like(text.c_str(), twenty.c_str()));
    // Changing just the last character turns both failing patterns into matches, which shows that
    // the quick rejection above does not skip a match at the very end.
    text.back() = 'b';
    EXPECT_TRUE(Like(text.c_str(), twenty.c_str()));
    EXPECT_TRUE(Like(text.c_str(), "%a%a%a%a%a%b"));
    // Exponential retry would not come back at all; a generous bound only catches that.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(Stack, PushCopiesAndPopHandsOver) {
    Handle h;
    OVQL_QUERY* q = NewQuery(h.get(), QUERY_SELECT);
    Constant t = Text("hello");
    ASSERT_TRUE(Push(q, &t));
    t.s[0] = 'J';  // the stack holds its own copy
    Constant n = Int(12);
    ASSERT_TRUE(Push(q, &n));
    // A value of a kind the stack does not know is accepted but takes no slot: Push reports
    // success and the depth stays at the two values pushed before.
    Constant unknown{};
    unknown.type = static_cast<ConstantType>(9);
    EXPECT_TRUE(Push(q, &unknown));
    EXPECT_EQ(q->depth, 2);

    PhysValue cell{};
    // Any non-null pointer will do here; it is there to show that Pop clears the field instead of
    // leaving the old content.
    cell.field = reinterpret_cast<PhysField*>(&cell);
    ASSERT_TRUE(_ovql_Pop(q, &cell));
    EXPECT_EQ(cell.field, nullptr);
    EXPECT_EQ(cell.type, CONST_INT);
    EXPECT_EQ(cell.l, 12);
    // Values come back in reverse order, so the text pushed first arrives last. The cell now owns
    // that text, which is why it and the original t are released separately.
    ASSERT_TRUE(_ovql_Pop(q, &cell));
    EXPECT_EQ(cell.type, CONST_STRING);
    EXPECT_EQ(cell.length, 5u);
    EXPECT_STREQ(cell.s, "hello");
    _ovql_FreeValue(&cell);
    _ovql_FreeValue(&t);

    // Both values are gone by now, so this Pop meets an empty stack. The error is set beforehand
    // to show that Pop reports this by its return value alone and does not overwrite an earlier
    // code.
    h->error = 1013;
    EXPECT_FALSE(_ovql_Pop(q, &cell));
    EXPECT_EQ(ovql_errno(h.get()), 1013u);  // untouched
}

TEST(Stack, ThirtyThirdPushFails) {
    Handle h;
    OVQL_QUERY* q = NewQuery(h.get(), QUERY_SELECT);
    Constant t = Text("x");
    // Fills every slot, so that the next push is the first one without room. Each push copies t,
    // which therefore can be reused and needs a single release at the end.
    for (int i = 0; i < kOvqlStackSize; ++i) ASSERT_TRUE(Push(q, &t));
    EXPECT_FALSE(Push(q, &t));
    EXPECT_EQ(ovql_errno(h.get()), 1026u);
    EXPECT_EQ(Head(ovql_error(h.get())), "too complex expression");
    EXPECT_TRUE(HasTail(ovql_error(h.get())));
    // A new evaluation resets the count; the abandoned texts are released as slots are reused
    // or when the statement ends (ASan watches).
    q->depth = 0;
    // The first slot still holds the copy from before the reset, so this push has to replace an
    // old text and not just fill an empty slot.
    ASSERT_TRUE(Push(q, &t));
    _ovql_FreeValue(&t);
}

TEST(Stack, PushOutOfMemory) {
    Handle h;
    OVQL_QUERY* q = NewQuery(h.get(), QUERY_SELECT);
    Constant t = Text("abc");
    // The stack is allocated by the first push, not with the query, so that allocation is the one
    // that fails here.
    _ovql_FailAllocAfter(1);  // the stack itself
    EXPECT_FALSE(Push(q, &t));
    EXPECT_EQ(ovql_errno(h.get()), 1001u);
    // Succeeds without clearing the failure first: an armed failure hits one allocation and is
    // then spent. It also shows that the failed push left the query usable.
    ASSERT_TRUE(Push(q, &t));
    _ovql_FailAllocAfter(1);  // the copy of the text
    EXPECT_FALSE(Push(q, &t));
    _ovql_FailAllocAfter(0);
    // Only the successful push counts; the push that could not copy its text must not leave a
    // half-filled slot behind.
    EXPECT_EQ(q->depth, 1);
    _ovql_FreeValue(&t);
}

TEST(Conversions, ToString) {
#ifdef OVQL_IEEE
    EXPECT_EQ(AsText(Dec("2.50")), "2.5");
#else
    // Without OVQL_IEEE the number keeps its decimal form, trailing zero included. The second
    // value has 16 digits and an exponent of 384, beyond the range of a binary double, so it is
    // checked in this branch only.
    EXPECT_EQ(AsText(Dec("2.50")), "2.50");
    EXPECT_EQ(AsText(Dec("-1.234567890123456E+384")), "-1.234567890123456e+384");
#endif
    EXPECT_EQ(AsText(Int(-7)), "-7");
    EXPECT_EQ(AsText(Int(5000000000LL, CONST_LONG)), "5000000000");
    // The smallest value has no positive counterpart in 64 bits, so a formatter that simply
    // negates the number first would go wrong here.
    EXPECT_EQ(AsText(Int(INT64_MIN, CONST_LONG)), "-9223372036854775808");

    // NULL turns into an empty text with a real, terminated buffer, so the result can be read and
    // freed like any other string.
    Constant n = Null();
    ASSERT_TRUE(_ovql_ToString(nullptr, &n));
    EXPECT_EQ(n.type, CONST_STRING);
    EXPECT_EQ(n.length, 0u);
    EXPECT_STREQ(n.s, "");
    _ovql_FreeValue(&n);

    Constant b = Text("\xFF\x01", CONST_BLOB);
    // A deliberately wrong capacity. The conversion keeps the binary kind but sets the capacity
    // from the length: 2 bytes plus the terminator make 3.
    b.capacity = 99;
    ASSERT_TRUE(_ovql_ToString(nullptr, &b));
    EXPECT_EQ(b.type, CONST_BLOB);
    EXPECT_EQ(b.capacity, 3u);
    _ovql_FreeValue(&b);

    Handle h;
    OVQL_QUERY* q = NewQuery(h.get(), QUERY_SELECT);
    Constant i = Int(1);
    _ovql_FailAllocAfter(1);
    EXPECT_FALSE(_ovql_ToString(q, &i));
    _ovql_FailAllocAfter(0);
    EXPECT_EQ(ovql_errno(h.get()), 1001u);
    // When the text cannot be allocated the value keeps its old kind, so the caller is not left
    // with a string that has no buffer.
    EXPECT_EQ(i.type, CONST_INT);
}

TEST(Conversions, ToDouble) {
    Constant t = Text("abc");
    _ovql_ToDouble(&t);  // the text is released (ASan)
    EXPECT_EQ(t.type, CONST_DOUBLE);
    EXPECT_TRUE(t.d == 0);

    struct Case {
        char const* text;
        double expected;
    };
    // Reading skips leading blanks and stops at the first character that does not fit, so "
    // -12.5xyz" gives -12.5 and "1e", whose exponent has no digits, gives 1. Text with no number
    // gives 0. Too large an exponent becomes infinity with its sign, too small a one becomes 0.
    const Case cases[] = {
        {"1e999", INFINITY}, {"-1e999", -INFINITY}, {"-", 0}, {"", 0}, {"  -12.5xyz", -12.5}, {"1e-999", 0},
        {"+3", 3},           {".5", 0.5},          {"5.", 5},  {"1e", 1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        Constant v = Text(c.text);
        _ovql_ToDouble(&v);
        EXPECT_EQ(v.type, CONST_DOUBLE);
        // The cast lets one table of plain doubles serve both number formats the engine can be
        // built with.
        EXPECT_EQ(static_cast<double>(v.d), c.expected);
    }

    // Binary content is not parsed as a number; it counts as 0, in line with the binary rows of
    // the comparison table.
    Constant b = Text("\xFF\xFF", CONST_BLOB);
    _ovql_ToDouble(&b);
    EXPECT_TRUE(b.d == 0);
    Constant i = Int(-3, CONST_LONG);
    _ovql_ToDouble(&i);
    EXPECT_TRUE(i.d == -3);
    Constant n = Null();
    _ovql_ToDouble(&n);
    EXPECT_EQ(n.type, CONST_DOUBLE);
#ifndef OVQL_IEEE
    EXPECT_EQ(AsText(n), "0.0");
#endif
}

TEST(Conversions, ToInteger) {
    struct Case {
        Constant value;
        int64_t expected;
    };
    // Fractions are cut towards zero, so -3.9 gives -3 and not -4, and numbers beyond 64 bits stop
    // at the limit. The result kind is CONST_INT even for 5000000000, which keeps its full value;
    // ConstCompare differs in giving a text the kind of the integer it meets.
    Case cases[] = {
        {Dec("3.9"), 3},
        {Dec("-3.9"), -3},
        {Dec("1e300"), INT64_MAX},
        {Text("42abc"), 42},
        {Text("-9223372036854775808"), INT64_MIN},
        {Text("99999999999999999999999999999"), INT64_MAX},
        {Text("\xFF\xFF", CONST_BLOB), 0},
        {Null(), 0},
        {Int(5000000000LL, CONST_LONG), 5000000000LL},
    };
    for (Case& c : cases) {
        _ovql_ToInteger(&c.value);
        EXPECT_EQ(c.value.type, CONST_INT);
        EXPECT_EQ(c.value.l, c.expected);
    }
    Constant nan = Dec("0");
    // Zero divided by zero gives a NaN, which has no integer value and would be undefined in a
    // plain C++ cast; the conversion has to yield 0.
    nan.d = nan.d / nan.d;
    _ovql_ToInteger(&nan);
    EXPECT_EQ(nan.l, 0);
}

namespace {

// A WHERE list written as text: 'T' and 'F' comparisons, '&' AND, '|' OR, '(' and ')', '0' an
// element of kind 0.
void BuildList(OVQL_QUERY* q, char const* list) {
    // Starts at -1 so that the outermost group gets level 0. Opening raises the level before
    // storing it and closing lowers it after, so both ends of a group carry the same number:
    // "((T))" is stored with levels 0, 1, 1, 0.
    int level = -1;
    for (char const* p = list; *p; ++p) {
        if (*p == ' ') continue;
        Cond* c = q->conds.Add();
        switch (*p) {
        case 'T':
        case 'F':
            c->type = COND_COMPARISON;
            // The outcome is stored in advance, so these lists need no columns or values to
            // compare.
            c->result = *p == 'T';
            break;
        case '&': c->type = COND_CONJUNCTION, c->conjunction = CONJ_AND; break;
        case '|': c->type = COND_CONJUNCTION, c->conjunction = CONJ_OR; break;
        case '(': c->type = COND_OPEN, c->level = ++level; break;
        case ')': c->type = COND_CLOSE, c->level = level--; break;
        default: c->type = COND_NONE; break;
        }
    }
}

// The start index counts elements, not characters, because blanks add no element: in "F | T" index
// 2 is the T.
bool EvaluateList(char const* list, uint32_t first = 0) {
    Handle h;
    OVQL_QUERY* q = NewQuery(h.get(), QUERY_SELECT);
    BuildList(q, list);
    return _ovql_Evaluate(q, first);
}

}  // namespace

TEST(Evaluate, LeftToRightAtOnePrecedence) {
    struct Case {
        char const* list;
        bool expected;
    };
    // AND does not bind tighter than OR: "T | F & F" is worked out as (T OR F) AND F and gives
    // false, where the usual SQL precedence would give true. An element of kind 0 counts as true,
    // so "F | 0" is true, while a list with no elements is false.
    const Case cases[] = {
        {"T", true},
        {"F", false},
        {"T | F & F", false},          // (T OR F) AND F
        {"F & F | T", true},           // (F AND F) OR T
        {"((T) | F) & F", false},
        {"((F) | T) & T", true},
        {"T | (F & F)", true},
        {"F | (T & (F | T)) & T", true},
        {"(T & F) | (F | T)", true},
        {"T & 0", true},
        {"F | 0", true},
        {"0", true},
        {"", false},
        {"(T | F", true},              // an unclosed group ends with the list
        {"F | T) & F", true},          // a closing element ends the walk
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(EvaluateList(c.list), c.expected);
    }
    // "T & T" has the elements 0 to 2, so a start at 3 is already past the end and gives false,
    // just like an empty list.
    EXPECT_FALSE(EvaluateList("T & T", 3));
    EXPECT_FALSE(EvaluateList("T & T", 100));
    EXPECT_TRUE(EvaluateList("F | T", 2));

    // Nesting deeper than the levels kept on the stack.
    std::string deep = std::string(100, '(') + "T" + std::string(100, ')') + " & T";
    // The trailing "& T" after the last closing element checks that the walk returns to the
    // outermost level with the inner result intact.
    EXPECT_TRUE(EvaluateList(deep.c_str()));
}

namespace {

// A comparison element whose right side is the constant; the caller points the left side at
// its column.
Cond* Comparison(OVQL_QUERY* q, ValueKind left, ComparType op, Constant right) {
    // The pointer refers to an element inside the query's list. The test below finishes with each
    // one before adding the next, which avoids relying on elements staying in place while the list
    // grows.
    Cond* c = q->conds.Add();
    *c = Cond{COND_COMPARISON, 0, Value{left, nullptr, nullptr, {}, nullptr}, op,
              Value{VALUE_CONSTANT, nullptr, nullptr, right, nullptr}, CONJ_NONE, 0, nullptr};
    return c;
}

}  // namespace

TEST(ValuesCompare, ColumnsComputedColumnsAndConstants) {
    Handle h;
    ASSERT_TRUE(_ovql_CreateCatalog(h.get(), "shop", 2));
    PhysTable* t = _ovql_AddPhysTable(h.get(), "t", "t.data", nullptr, 4, 0, 0);
    ASSERT_NE(t, nullptr);
    PhysField* name = AddColumnLine(h.get(), t, "name", "CHAR(10)", nullptr, "NULL", 1);
    PhysField* qty = AddColumnLine(h.get(), t, "qty", "INTEGER(9)", nullptr, "NULL", 2);
    OVQL_QUERY* q = NewQuery(h.get(), QUERY_SELECT);

    // name = 12 with the row's name '12': the row's text stays as it is.
    SetText(name->value, "12");
    Cond* c = Comparison(q, VALUE_FIELD, COMPAR_EQ, Int(12));
    c->left.field = name;
    EXPECT_TRUE(_ovql_ValuesCompare(q, c));
    // ConstCompare would convert the text in place; here that would damage the row's own value,
    // which later conditions may still need as text.
    EXPECT_EQ(name->value.type, CONST_STRING);
    EXPECT_STREQ(name->value.s, "12");
    _ovql_FreeValue(&name->value);
    SetText(name->value, "13");
    EXPECT_FALSE(_ovql_ValuesCompare(q, c));

    // qty > '100': the constant is converted once and keeps its integer kind.
    qty->value = Int(150, CONST_LONG);
    Cond* d = Comparison(q, VALUE_FIELD, COMPAR_GT, Text("100"));
    d->left.field = qty;
    EXPECT_TRUE(_ovql_ValuesCompare(q, d));
    // The constant, unlike the row, may be changed for good, since it is the same for every row.
    // It takes the column's kind, so the following rows compare 50 or NULL with a number that is
    // ready.
    EXPECT_EQ(d->right.constant.type, CONST_LONG);
    EXPECT_EQ(d->right.constant.l, 100);
    qty->value = Int(50, CONST_LONG);
    EXPECT_FALSE(_ovql_ValuesCompare(q, d));
    qty->value = Null();
    EXPECT_FALSE(_ovql_ValuesCompare(q, d));

    // A computed column against a pattern.
    Column* col = _ovql_AddColumn(q, COLUMN_EXPRESSION, 0, FN_NONE);
    ASSERT_NE(col, nullptr);
    PhysValue cell{};
    SetText(cell, "xyz");
    // The condition reads a computed column through this pointer, so the cell has to outlive the
    // comparison; it is detached below before its text is released.
    col->last = &cell;
    Cond* e = Comparison(q, VALUE_COLUMN, COMPAR_LIKE, Text("x%z"));
    e->left.column = col;
    EXPECT_TRUE(_ovql_ValuesCompare(q, e));
    EXPECT_STREQ(cell.s, "xyz");
    col->last = nullptr;
    EXPECT_FALSE(_ovql_ValuesCompare(q, e));  // no value yet: NULL
    _ovql_FreeValue(&cell);
    _ovql_FreeValue(&name->value);
}

// A key text of a CHAR or VARCHAR column alike: the text filled up with blanks to its width.
TEST(PhysString, CopyStringToBuffer) {
    struct Case {
        char const* text;
        uint64_t length;
        std::string expected;  // the 8 bytes from offset 1 on, '#' untouched
    };
    // With a width of 5, "ab" becomes two letters, three blanks and a terminator. Text that fills
    // or exceeds the width is cut to 5 bytes and gets no terminator, so the byte after it must
    // still be '#'. A null text with length 0 counts as all blanks. The explicit length of 8 keeps
    // the bytes after the embedded zero in the expected string.
    const Case cases[] = {
        {"ab", 2, std::string("ab   \0##", 8)},
        {"abcdefg", 7, "abcde###"},
        {"abcde", 5, "abcde###"},
        {nullptr, 0, std::string("     \0##", 8)},
    };
    for (Case const& c : cases) {
        char buffer[10];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(_ovql_CopyStringToBuffer(buffer, 1, 5, c.text, c.length), buffer);
        EXPECT_EQ(buffer[0], '#');
        EXPECT_EQ(std::string(buffer + 1, 8), c.expected);
    }
}

TEST(PhysString, AllocAndFree) {
    Handle h;
    ASSERT_TRUE(_ovql_CreateCatalog(h.get(), "shop", 2));
    PhysTable* t = _ovql_AddPhysTable(h.get(), "t", "t.data", nullptr, 4, 0, 0);
    PhysField* blob = AddColumnLine(h.get(), t, "b", "BLOB", nullptr, "NULL", 1);
    PhysField* text = AddColumnLine(h.get(), t, "c", "CHAR(4)", nullptr, "NULL", 2);

    Constant v = Text("abcdef");
    char* buffer = v.s;
    ASSERT_TRUE(_ovql_AllocPhysString(h.get(), text, &v, 3));
    // "abcdef" already has 7 bytes with its terminator, so a request for 3 neither moves nor
    // shrinks the buffer. The request for 100 grows it to 101 and must carry the old text over.
    EXPECT_EQ(v.s, buffer);  // large enough: kept
    EXPECT_EQ(v.capacity, 7u);
    ASSERT_TRUE(_ovql_AllocPhysString(h.get(), text, &v, 100));
    EXPECT_EQ(v.capacity, 101u);
    EXPECT_STREQ(v.s, "abcdef");
    _ovql_FreePhysString(&v);
    EXPECT_EQ(v.type, CONST_NULL);
    EXPECT_EQ(v.capacity, 0u);

    Constant n = Int(4);
    // The column decides the kind of the result, not the value passed in: an integer becomes
    // binary for a BLOB column, with one byte more than the 10 requested.
    ASSERT_TRUE(_ovql_AllocPhysString(h.get(), blob, &n, 10));
    EXPECT_EQ(n.type, CONST_BLOB);
    EXPECT_EQ(n.capacity, 11u);
    _ovql_FreePhysString(&n);
    Constant m = Null();
    // A length of 0 still yields a buffer of one byte for the terminator, so an empty string never
    // lacks storage.
    ASSERT_TRUE(_ovql_AllocPhysString(h.get(), text, &m, 0));
    EXPECT_EQ(m.type, CONST_STRING);
    EXPECT_EQ(m.capacity, 1u);
    _ovql_FreePhysString(&m);

    Constant i = Int(9);
    // Releasing a value that holds no text is allowed and just resets it to NULL.
    _ovql_FreePhysString(&i);
    EXPECT_EQ(i.type, CONST_NULL);

    Constant f = Null();
    _ovql_FailAllocAfter(1);
    EXPECT_FALSE(_ovql_AllocPhysString(h.get(), text, &f, 10));
    _ovql_FailAllocAfter(0);
    EXPECT_EQ(ovql_errno(h.get()), 1001u);
    // The value must remain fit for release after a failed allocation, so that callers can use the
    // same cleanup on both paths.
    _ovql_FreePhysString(&f);
}
