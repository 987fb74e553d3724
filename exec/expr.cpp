// Values and the expression evaluator. Arithmetic and comparisons apply strictly from left to
// right as soon as their right operand is read; a logical operator takes the whole rest of the
// expression as its right operand.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exec/exec.h"

namespace ovexec {

namespace {

const char* const szModule = "expr.cpp";

// Keeps the low 16 bits and reads them as signed, so larger numbers wrap rather than saturate:
// 40000 becomes -25536 and 70000 becomes 4464. Going through unsigned types makes the cut well
// defined for negative input too.
int16_t low16(long v) { return int16_t(static_cast<uint16_t>(static_cast<unsigned long>(v))); }

// An integer token is all digits: its value as strtol gives it, LONG_MAX when too large.
long digitsValue(CBString const& digits) {
    long v = 0;
    for (const char* d = digits.c_str(); *d >= '0' && *d <= '9'; ++d) {
        const int n = *d - '0';
        // Tested before the multiplication, because signed overflow is undefined. The division
        // rounds down, so a value that still fits is let through. The LONG_MAX returned here has
        // all its low bits set, and low16 later turns it into -1.
        if (v > (LONG_MAX - n) / 10) return LONG_MAX;
        v = v * 10 + n;
    }
    return v;
}

// Copies the type and the one field that belongs to it, so copying a number never touches the
// target's text. An unknown type arrives as ConstNone.
void copyValue(Const* to, Const const& from) {
    to->type = from.type;
    switch (from.type) {
        case ConstInteger:
            to->iValue = from.iValue;
            break;
        case ConstDouble:
            to->dValue = from.dValue;
            break;
        case ConstString:
            to->sValue = from.sValue;
            break;
        default:
            to->type = ConstNone;
            break;
    }
}

}  // namespace

// Converts in place; a missing value becomes the empty text, and a string is left alone. The type
// is set last, since the switch still needs the old one to know which field to read.
void ToString(Const* c) {
    char buf[32];
    switch (c->type) {
        case ConstNone:
            c->sValue = "";
            break;
        case ConstInteger:
            std::snprintf(buf, sizeof buf, "%d", int(c->iValue));
            c->sValue = buf;
            break;
        case ConstDouble:
            // %g keeps six significant digits and drops trailing zeros: 5.0 gives "5", but
            // 1234567.0 gives "1.23457e+06". A double that passes through text can therefore lose
            // precision.
            std::snprintf(buf, 23, "%g", c->dValue);
            c->sValue = buf;
            break;
        default:
            return;
    }
    c->type = ConstString;
}

void ToDouble(Const* c) {
    switch (c->type) {
        case ConstNone:
            c->dValue = 0.0;
            break;
        case ConstInteger:
            c->dValue = c->iValue;
            break;
        case ConstString:
            // strtod takes the longest leading number and ignores the rest: "12abc" gives 12, and
            // text with no number at its start gives 0 without an error.
            c->dValue = std::strtod(c->sValue.c_str(), nullptr);
            break;
        default:
            return;
    }
    c->type = ConstDouble;
}

void ToInteger(Const* c) {
    switch (c->type) {
        case ConstNone:
            c->iValue = 0;
            break;
        case ConstDouble: {
            const double t = std::trunc(c->dValue);
            // Converting a double outside the integer's range is undefined, so the range is tested
            // first. A NaN fails both comparisons and gives 0, as does 3e9. A value in the int
            // range is cut to 16 bits: 70000.9 is truncated to 70000 and stored as 4464.
            c->iValue = t >= double(INT_MIN) && t <= double(INT_MAX) ? low16(long(t)) : 0;
            break;
        }
        case ConstString:
            // Reads leading decimal digits only, so "3.9" gives 3; like a double, a large number
            // wraps to 16 bits.
            c->iValue = low16(std::strtol(c->sValue.c_str(), nullptr, 10));
            break;
        default:
            return;
    }
    c->type = ConstInteger;
}

// iStack is both the number of values held and the index of the next free slot. The test comes
// before the store, so slot 31 is the last one filled; the 33rd value ends the run through the
// error report.
void Push(Parser* p, Const const& c) {
    if (p->iStack >= STACK_SIZE) STACK_OVERFLOW_ERROR(p, szModule, __LINE__);
    copyValue(&p->aStack[p->iStack++], c);
}

void PushInteger(Parser* p, int value) {
    if (p->iStack >= STACK_SIZE) STACK_OVERFLOW_ERROR(p, szModule, __LINE__);
    Const& c = p->aStack[p->iStack++];
    c.type = ConstInteger;
    c.iValue = int16_t(value);
}

void PushDouble(Parser* p, double value) {
    if (p->iStack >= STACK_SIZE) STACK_OVERFLOW_ERROR(p, szModule, __LINE__);
    Const& c = p->aStack[p->iStack++];
    c.type = ConstDouble;
    c.dValue = value;
}

void PushString(Parser* p, CBString const& value) {
    if (p->iStack >= STACK_SIZE) STACK_OVERFLOW_ERROR(p, szModule, __LINE__);
    Const& c = p->aStack[p->iStack++];
    c.type = ConstString;
    c.sValue = value;
}

void PushNull(Parser* p) {
    if (p->iStack >= STACK_SIZE) STACK_OVERFLOW_ERROR(p, szModule, __LINE__);
    // Sets just the type; a number or text left in the slot by an earlier value stays there and
    // must not be read.
    p->aStack[p->iStack++].type = ConstNone;
}

void Pop(Parser* p, Const* c) {
    if (p->iStack <= 0) STACK_UNDERFLOW_ERROR(p, szModule, __LINE__);
    Const& top = p->aStack[--p->iStack];
    // The slot is free once popped: its text can be handed over rather than copied.
    if (top.type == ConstString) {
        c->type = ConstString;
        // The swap also puts the caller's old text into the freed slot. That is harmless, because
        // a slot's text has no meaning until a push sets both its type and its value.
        c->sValue.str().swap(top.sValue.str());
    } else {
        copyValue(c, top);
    }
}

// Brings both operands to a common type, compares them, and returns 1 or 0. The conversions change
// the operands themselves, so pass copies if the originals are still needed. Against a number, a
// string becomes a number of that same kind; an integer against a double becomes a double.
int ConstCompare(Const* left, Const* right, CompType type) {
    const uint32_t l = left->type, r = right->type;
    if (l != r) {
        if (l == ConstString && r == ConstInteger) ToInteger(left);
        else if (l == ConstString && r == ConstDouble) ToDouble(left);
        else if (l == ConstInteger && r == ConstDouble) ToDouble(left);
        else if (l == ConstInteger && r == ConstString) ToInteger(right);
        else if (l == ConstDouble && r == ConstString) ToDouble(right);
        else if (l == ConstDouble && r == ConstInteger) ToDouble(right);
        else if (l == ConstNone && r == ConstString) ToString(left);
        else if (l == ConstString && r == ConstNone) ToString(right);
        else if (l == ConstNone && r == ConstInteger) {
            // A missing value counts as 0 and the number beside it loses its sign. With a missing
            // left side and -5 on the right, 0 is compared with 5, so CompLess holds. The integer
            // and double cases below follow the same rule in both directions.
            ToInteger(left);
            right->iValue = int16_t(right->iValue < 0 ? -right->iValue : right->iValue);
        } else if (l == ConstInteger && r == ConstNone) {
            left->iValue = int16_t(left->iValue < 0 ? -left->iValue : left->iValue);
            ToInteger(right);
        } else if (l == ConstNone && r == ConstDouble) {
            ToDouble(left);
            right->dValue = std::fabs(right->dValue);
        } else if (l == ConstDouble && r == ConstNone) {
            left->dValue = std::fabs(left->dValue);
            ToDouble(right);
        }
    } else if (l == ConstNone) {
        // Two missing values become two integer zeros and so compare equal.
        ToInteger(left);
        ToInteger(right);
    }
    int c;  // -1, 0, 1; 2 for unordered doubles
    // Both sides have the same type by now, so the left one's type is enough to choose the
    // comparison.
    switch (left->type) {
        case ConstInteger:
            c = left->iValue < right->iValue ? -1 : left->iValue > right->iValue;
            break;
        case ConstDouble:
            // NaN is neither less than, equal to nor greater than anything. The code 2 matches
            // none of the tests below except CompNotEqual, which it satisfies.
            if (std::isnan(left->dValue) || std::isnan(right->dValue)) c = 2;
            else c = left->dValue < right->dValue ? -1 : left->dValue > right->dValue;
            break;
        default: {
            int k = left->sValue.compare(right->sValue);
            c = k < 0 ? -1 : k > 0;
            break;
        }
    }
    switch (type) {
        case CompEqual:
            return c == 0;
        case CompNotEqual:
            return c != 0;
        case CompGreater:
            return c == 1;
        case CompLess:
            return c == -1;
        case CompGreaterEqual:
            return c == 1 || c == 0;
        case CompLessEqual:
            return c == -1 || c == 0;
        default:
            return 0;
    }
}

namespace {

// The two operands of a binary step, worked on where they lie: the right one is dropped and the
// left one takes the result, as popping both and pushing the result would leave them.
void popTwo(Parser* p) {
    // Checks the depth before the callers index iStack - 2, and removes nothing itself: the
    // callers lower iStack by one after computing. The count covers the whole shared stack,
    // including values that belong to an enclosing expression.
    if (p->iStack < 2) STACK_UNDERFLOW_ERROR(p, szModule, __LINE__);
}

}  // namespace

// The result is an integer 1 or 0 in the left operand's slot, so it can be an operand again.
// Chained comparisons work on it: for 3 > 2 > 1 the first step gives 1, and 1 > 1 then gives 0.
void Comparison(Parser* p, CompType type) {
    popTwo(p);
    Const& left = p->aStack[p->iStack - 2];
    Const& right = p->aStack[p->iStack - 1];
    const int v = ConstCompare(&left, &right, type);
    --p->iStack;
    left.type = ConstInteger;
    left.iValue = int16_t(v);
}

// Works in doubles whatever the operand types, so 7 / 2 is 3.5 and even a sum of two integers is
// stored as ConstDouble.
void Operation(Parser* p, char op) {
    popTwo(p);
    Const& left = p->aStack[p->iStack - 2];
    Const& right = p->aStack[p->iStack - 1];
    ToDouble(&right);
    ToDouble(&left);
    double v = 0.0;
    switch (op) {
        case '+':
            v = left.dValue + right.dValue;
            break;
        case '-':
            v = left.dValue - right.dValue;
            break;
        case '*':
            v = left.dValue * right.dValue;
            break;
        case '/':
            v = left.dValue / right.dValue;
            break;
        default:
            break;
    }
    --p->iStack;
    left.type = ConstDouble;
    left.dValue = v;
}

// Works bit by bit on 16-bit integers, not on truth values: 1 & 2 is 0 although both are nonzero.
// Comparison results are 1 or 0, so they combine as conditions. Fractions are cut off first.
void Logical(Parser* p, char op) {
    popTwo(p);
    Const& left = p->aStack[p->iStack - 2];
    Const& right = p->aStack[p->iStack - 1];
    ToInteger(&right);
    ToInteger(&left);
    const int a = left.iValue, b = right.iValue;
    int v = 0;
    switch (op) {
        case '&':
            v = a & b;
            break;
        case '|':
            v = a | b;
            break;
        case '^':
            v = a ^ b;
            break;
        case '%':
            // The test sees the converted operand, so a right side of 0.5 has already become 0 and
            // ends the script here. Otherwise the remainder takes the sign of the left operand: -7
            // % 3 is -1.
            if (b == 0) DIVISION_ERROR(p, szModule, __LINE__);
            v = a % b;
            break;
        default:
            break;
    }
    --p->iStack;
    left.type = ConstInteger;
    left.iValue = int16_t(v);
}

namespace {

// A minus before a variable, a group or a function changes a number and is used up; a string
// or a missing value stays as it is.
void negateTop(Parser* p, bool& negate) {
    if (!negate) return;
    // Cleared before the type is looked at, so a minus in front of a string is spent and does not
    // carry over to a later operand.
    negate = false;
    Const& top = p->aStack[p->iStack - 1];
    if (top.type == ConstInteger) top.iValue = int16_t(-top.iValue);
    else if (top.type == ConstDouble) top.dValue = -top.dValue;
}

// &X[n] takes the n-th field of a name cut at '.' and ':'; &X[a b] the characters a to b.
void indexOperation(Parser* p) {
    // Entered with the opening bracket as the current token and the value to index on top of the
    // stack. Eval leaves the stack as deep as it found it, so that value can still be popped after
    // the first index is worked out. The closing bracket is left current for the caller to step
    // past.
    Const first;
    GetNextToken(p);
    Eval(p, &first, false);
    ToInteger(&first);
    Const text;
    Pop(p, &text);
    ToString(&text);
    const CBString& s = text.sValue;
    if (p->ttToken == TokenEndIndex) {
        // An index below 1 means the first field. A run of separators counts as one cut, so there
        // are no empty fields: in "C:DATA.TXT" field 2 is "DATA", and in "A..B" it is "B". A
        // number past the last field gives an empty string.
        const int n = first.iValue < 1 ? 1 : first.iValue;
        int field = 0;
        int i = 0;
        CBString found;
        while (i < s.length()) {
            while (i < s.length() && (s[i] == '.' || s[i] == ':')) ++i;
            if (i >= s.length()) break;
            const int start = i;
            while (i < s.length() && s[i] != '.' && s[i] != ':') ++i;
            if (++field == n) {
                found = s.midstr(start, i - start);
                break;
            }
        }
        PushString(p, found);
        return;
    }
    Const second;
    Eval(p, &second, false);
    ToInteger(&second);
    const int a = first.iValue, b = second.iValue;
    if (a <= b) {
        const int from = a < 1 ? 1 : a;
        // Both ends count from 1 and are included: [2 4] of "ABCDEF" calls midstr(1, 3) and gives
        // "BCD". A start below 1 is moved to 1, and if the end then lies before it the result is
        // empty.
        PushString(p, b < from ? CBString() : s.midstr(from - 1, b - from + 1));
    } else {
        PushString(p, CBString());
    }
    if (p->ttToken != TokenEndIndex) SYNTAX_ERROR(p, szModule, __LINE__);
}

// Expects the function's name as the current token. Eval takes the value from the top of the stack
// afterwards, so a handler has to leave its value there.
void callFunction(Parser* p, Const* result) { GetFunction(p->sToken.c_str())->handler(p, result); }

// A group or the right side of a logical operator is worked out apart from the result: the
// result may be the very variable that the rest of the expression still reads.
Const inner(Parser* p) {
    // The nested Eval has its own pending operator and sign but shares the stack and the token
    // position. It pops its value, and the caller pushes it back.
    Const value;
    Eval(p, &value, false);
    return value;
}

// An operator with nothing after it: the line does not say what it works on. Only at the end
// of a condition does a missing right operand mean something (none, as an empty variable gives).
[[noreturn]] void missingOperand(Parser* p, char op, CompType comp, int line) {
    CBString text;
    if (op) {
        text.format("Syntax error: operand missing after %c", op);
    } else {
        const Comparator* c = aComparators;
        while (*c->szText && c->type != comp) ++c;
        text.format("Syntax error: operand missing after %s", c->szText);
    }
    ScriptError(p, text.c_str(), 255, szModule, line);
}

}  // namespace

// A three-state machine over the current token, which the caller must already have read. Operands
// go on the stack and a waiting operator is applied at once: 2 + 3 * 4 pushes 2 and 3, makes 5,
// then pushes 4 and makes 20. The first token that cannot continue the expression ends it and
// stays current, so the caller can see what it was. With condition set, a group or function may
// not come first, and a missing right operand counts as a missing value.
void Eval(Parser* p, Const* result, bool condition) {
    enum { FIRST, OPERAND, OPERATOR } state = FIRST;
    char op = 0;
    CompType comp = CompNone;
    bool negate = false;
    // At most one of op and comp is waiting, because the operand that follows an operator uses it
    // up. Clearing it keeps it from being applied again to the next operand.
    auto applyPending = [&] {
        if (op) {
            Operation(p, op);
            op = 0;
        } else if (comp) {
            Comparison(p, comp);
            comp = CompNone;
        }
    };
    for (;;) {
        const TokenType t = p->ttToken;
        if (state == FIRST) {
            switch (t) {
                case TokenFunction:
                    if (condition) NO_EXPRESSION(p, szModule, __LINE__);
                    callFunction(p, result);
                    GetNextToken(p);
                    state = OPERATOR;
                    continue;
                case TokenBeginGroup:
                    if (condition) NO_EXPRESSION(p, szModule, __LINE__);
                    GetNextToken(p);
                    // The inner evaluation stops on the token that closes the group without
                    // consuming it; the GetNextToken below steps past it.
                    Push(p, inner(p));
                    GetNextToken(p);
                    state = OPERATOR;
                    continue;
                case TokenVar:
                    Push(p, GetVar(p, p->sToken)->value);
                    GetNextToken(p);
                    state = OPERATOR;
                    continue;
                case TokenInteger:
                case TokenFloat:
                case TokenString:
                    // The token is not consumed: the OPERAND state handles this same constant on
                    // the next pass.
                    state = OPERAND;
                    continue;
                case TokenEol:
                    // An empty expression yields a missing value: this null is what the OPERAND
                    // state pops when it finds the end or a comma.
                    PushNull(p);
                    GetNextToken(p);
                    state = OPERAND;
                    continue;
                default:
                    if (p->sToken[0] != '-') SYNTAX_ERROR(p, szModule, __LINE__);
                    negate = true;
                    GetNextToken(p);
                    state = OPERAND;
                    continue;
            }
        }
        if (state == OPERAND) {
            switch (t) {
                case TokenEol:
                case TokenComma:
                    if (!condition) {
                        if (op || comp) missingOperand(p, op, comp, __LINE__);
                        Pop(p, result);
                        return;
                    }
                    // In a condition a comparison may end without its right side. The null stands
                    // in for it, so an empty string on the left compares equal, since the null is
                    // turned into "" as well.
                    PushNull(p);
                    applyPending();
                    GetNextToken(p);
                    state = OPERATOR;
                    continue;
                case TokenEndGroup:
                    if (op || comp) missingOperand(p, op, comp, __LINE__);
                    // The closing token is kept: the OPERATOR state does not know it, so it pops
                    // the result and returns with that token still current.
                    state = OPERATOR;
                    continue;
                case TokenInteger: {
                    long v = digitsValue(p->sToken);
                    if (negate) v = -v;
                    negate = false;
                    // The sign is applied before the cut to 16 bits, so 40000 is pushed as -25536
                    // and -40000 as 25536.
                    PushInteger(p, low16(v));
                    break;
                }
                case TokenFloat: {
                    double v = std::strtod(p->sToken.c_str(), nullptr);
                    if (negate) v = -v;
                    negate = false;
                    PushDouble(p, v);
                    break;
                }
                case TokenString:
                    // References inside a string are replaced only now, when the operand is used,
                    // and the expanded text overwrites the token.
                    p->sToken = Expand(p->sToken.c_str());
                    PushString(p, p->sToken);
                    break;
                case TokenBeginGroup:
                    GetNextToken(p);
                    Push(p, inner(p));
                    negateTop(p, negate);
                    break;
                case TokenFunction:
                    callFunction(p, result);
                    negateTop(p, negate);
                    break;
                case TokenVar:
                    Push(p, GetVar(p, p->sToken)->value);
                    negateTop(p, negate);
                    break;
                default:
                    if (p->sToken[0] == '-') {
                        // A minus where an operand belongs is a sign, not an operator. In 3 * -4
                        // the '*' keeps waiting, the 4 is pushed as -4, and the result is -12.
                        negate = true;
                    } else if (op || comp) {
                        // An operator where an operand belongs (3 + * 4): the pending operation
                        // has only its left operand, and taking one from the expression around
                        // this one would give a value nobody wrote.
                        STACK_UNDERFLOW_ERROR(p, szModule, __LINE__);
                    }
                    GetNextToken(p);
                    continue;
            }
            applyPending();
            GetNextToken(p);
            state = OPERATOR;
            continue;
        }
        switch (t) {
            case TokenOperator:
                op = p->sToken[0];
                GetNextToken(p);
                state = OPERAND;
                continue;
            case TokenEqual:
            case TokenComparator:
                // Must be looked up before GetNextToken, which replaces sToken; the operator and
                // logical cases save their character first for the same reason.
                comp = GetComparator(p->sToken.c_str())->type;
                GetNextToken(p);
                state = OPERAND;
                continue;
            case TokenLogical: {
                const char logical = p->sToken[0];
                GetNextToken(p);
                // The nested evaluation takes everything up to the end of this expression: 5 + 1 &
                // 4 + 3 is 6 & 7, which is 6, where strict left-to-right order would give 7. The
                // token that ended it is still current, so the next pass normally ends this level
                // too.
                Push(p, inner(p));
                Logical(p, logical);
                continue;
            }
            case TokenBeginIndex:
                // Replaces the value on top of the stack with a string, so a further index or
                // operator can follow.
                indexOperation(p);
                GetNextToken(p);
                continue;
            default:
                Pop(p, result);
                return;
        }
    }
}

// For a complete expression that starts on an empty stack: a value left over afterwards ends the
// script with an error. Nested parts must call Eval instead, because the enclosing expression's
// operands are still on the stack then.
void Evaluate(Parser* p, Const* result, bool condition) {
    Eval(p, result, condition);
    if (p->iStack != 0) EXEC_ERROR(p, szModule, __LINE__);
}

}  // namespace ovexec
