// Typed values: the evaluation stack, the conversions between the value kinds, comparisons,
// the combination of a WHERE list, and the text buffers of value cells.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "ovql/catalog.h"
#include "ovql/dates.h"
#include "ovql/engine.h"
#include "ovql/number.h"

namespace {

bool IsText(ConstantType t) { return t == CONST_STRING || t == CONST_BLOB; }
bool IsInteger(ConstantType t) { return t == CONST_INT || t == CONST_LONG; }

char const* TextOf(Constant const& c) { return c.s ? c.s : ""; }

// The decimal zero that a NULL turns into: coefficient 0, one digit after the point.
ovql_number Zero() {
#ifdef OVQL_IEEE
    return 0.0;
#else
    return ovrin::DfpEncode(false, 0, -1);
#endif
}

// Releases the text of a value that owns it; a borrowed copy (a row's value read for one
// comparison) leaves the bytes to their owner.
void Release(Constant* c, bool owned) {
    if (owned && IsText(c->type)) std::free(c->s);
    c->s = nullptr;
    c->length = 0;
    c->capacity = 0;
}

// Truncation toward zero with strtol's clamping, so a huge decimal or a not-a-number never
// reaches an undefined conversion.
int64_t Truncate(ovql_number d) {
    if (d != d) return 0;
    if (d >= ovql_number(9223372036854775807.0)) return std::numeric_limits<int64_t>::max();
    if (d <= ovql_number(-9223372036854775807.0)) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

void ToDouble(Constant* c, bool owned) {
    ovql_number d;
    switch (c->type) {
    case CONST_NULL: d = Zero(); break;
    case CONST_INT:
    case CONST_LONG: d = static_cast<ovql_number>(c->l); break;
    case CONST_STRING:
        d = ovql::ReadNumber(TextOf(*c));
        Release(c, owned);
        break;
    case CONST_BLOB:
        d = Zero();
        Release(c, owned);
        break;
    default: return;  // a decimal stays
    }
    c->type = CONST_DOUBLE;
    c->d = d;
}

// kind is the integer kind the result takes.
void ToInteger(Constant* c, bool owned, ConstantType kind) {
    int64_t v;
    switch (c->type) {
    case CONST_NULL: v = 0; break;
    case CONST_INT:
    case CONST_LONG: v = c->l; break;
    case CONST_DOUBLE: v = Truncate(c->d); break;
    case CONST_STRING:
        v = ovql::ReadInteger(TextOf(*c));
        Release(c, owned);
        break;
    case CONST_BLOB:
        // A binary text is no number, except where it stands against an integer (below).
        v = 0;
        Release(c, owned);
        break;
    default: return;
    }
    c->type = kind;
    c->l = v;
}

// Sign of a bytewise comparison over the shorter length plus the terminating NUL.
int CompareTexts(Constant const& l, Constant const& r) {
    uint64_t n = (l.length < r.length ? l.length : r.length) + 1;
    return std::memcmp(TextOf(l), TextOf(r), n);
}

template <class T>
bool Order(T l, T r, ComparType op) {
    switch (op) {
    case COMPAR_EQ: return l == r;
    case COMPAR_NE: return l != r;
    case COMPAR_GT: return l > r;
    case COMPAR_LT: return l < r;
    case COMPAR_GE: return l >= r;
    case COMPAR_LE: return l <= r;
    default: return false;  // LIKE and MATCH on numbers
    }
}

bool SignOrder(int sign, ComparType op) { return Order(sign, 0, op); }

// A text against a number is read as that number. A binary text against an integer is parsed
// as a base-10 integer too (not zeroed as _ovql_ToInteger does with a lone binary text).
void TextToInteger(Constant* c, bool owned, ConstantType kind) {
    int64_t v = ovql::ReadInteger(TextOf(*c));
    Release(c, owned);
    c->type = kind;
    c->l = v;
}

void TextToDecimal(Constant* c, bool owned) {
    ovql_number d = ovql::ReadNumber(TextOf(*c));
    Release(c, owned);
    c->type = CONST_DOUBLE;
    c->d = d;
}

// Brings the kinds of both sides together, then compares; lowned and rowned say whether a
// side's text may be released when it is converted.
bool Compare(Constant* l, bool lowned, Constant* r, bool rowned, ComparType op) {
    if (l->type == CONST_NULL || r->type == CONST_NULL) return false;
    if (l->type != r->type) {
        if (IsText(l->type) && IsInteger(r->type)) TextToInteger(l, lowned, r->type);
        else if (IsInteger(l->type) && IsText(r->type)) TextToInteger(r, rowned, l->type);
        else if (IsText(l->type) && r->type == CONST_DOUBLE) TextToDecimal(l, lowned);
        else if (l->type == CONST_DOUBLE && IsText(r->type)) TextToDecimal(r, rowned);
        else if (IsInteger(l->type) && r->type == CONST_DOUBLE) ToDouble(l, lowned);
        else if (l->type == CONST_DOUBLE && IsInteger(r->type)) ToDouble(r, rowned);
    }
    if (IsInteger(l->type) && IsInteger(r->type)) return Order(l->l, r->l, op);
    if (l->type == CONST_DOUBLE && r->type == CONST_DOUBLE) return Order(l->d, r->d, op);
    if (IsText(l->type) && IsText(r->type)) {
        if (op >= COMPAR_EQ && op <= COMPAR_LE) return SignOrder(CompareTexts(*l, *r), op);
        if (op == COMPAR_LIKE) return _ovql_LikeBytes(TextOf(*l), l->length, TextOf(*r), r->length);
        return false;  // MATCH is the full-text scanner's
    }
    return false;
}

// The value an operand stands for in the current row: a borrowed copy for a column or a computed
// column, the operand's own constant otherwise (owned is set then).
Constant* Operand(Value& v, Constant* copy, bool* owned) {
    *owned = false;
    switch (v.kind) {
    case VALUE_FIELD:
        if (v.field) *copy = v.field->value;
        else copy->type = CONST_NULL;
        return copy;
    case VALUE_COLUMN:
        if (v.column && v.column->last) *copy = *static_cast<Constant*>(v.column->last);
        else copy->type = CONST_NULL;
        return copy;
    default:
        *owned = true;
        return &v.constant;
    }
}

// One open level of the WHERE combination.
struct Level {
    bool result;
    Conjunction pending;
};

void Combine(Level& at, bool value) {
    if (at.pending == CONJ_AND) at.result = at.result && value;
    else if (at.pending == CONJ_OR) at.result = at.result || value;
    else at.result = value;
}

}  // namespace

bool Push(OVQL_QUERY* q, Constant const* value) {
    if (!value) return true;
    ConstantType kind = value->type;
    if (kind < CONST_NULL || kind > CONST_LONG) return true;
    if (!q->stack) {
        q->stack = static_cast<PhysValue*>(OvqlCalloc(kOvqlStackSize, sizeof(PhysValue)));
        if (!q->stack) return OVQL_ERROR(1001, q->ovql), false;
    }
    if (q->depth < 0) q->depth = 0;
    if (q->depth >= kOvqlStackSize) return OVQL_ERROR(1026, q->ovql), false;
    PhysValue& cell = q->stack[q->depth];
    // A value left behind by an abandoned evaluation is released before its slot is reused.
    _ovql_FreeValue(&cell);
    cell.field = nullptr;
    if (IsText(kind)) {
        auto* bytes = static_cast<char*>(OvqlMalloc(value->length + 1));
        if (!bytes) return OVQL_ERROR(1001, q->ovql), false;
        if (value->length) std::memcpy(bytes, TextOf(*value), value->length);
        bytes[value->length] = '\0';
        cell.s = bytes;
        cell.length = value->length;
        cell.capacity = value->length + 1;
    } else {
        cell.l = value->l;  // the whole value word, whichever member it holds
        cell.length = 0;
        cell.capacity = 0;
    }
    cell.type = kind;
    q->depth++;
    return true;
}

bool _ovql_Pop(OVQL_QUERY* q, PhysValue* cell) {
    if (!q->stack || q->depth <= 0) return false;
    PhysValue& top = q->stack[--q->depth];
    cell->field = nullptr;
    cell->type = top.type;
    cell->length = top.length;
    cell->capacity = top.capacity;
    cell->l = top.l;
    // The text now belongs to the cell.
    top.type = CONST_NULL;
    top.s = nullptr;
    top.length = top.capacity = 0;
    return true;
}

bool _ovql_ToString(OVQL_QUERY* q, Constant* c) {
    // Room for the longest form of either number type: a decimal64 with 16 digits, sign, point
    // and a three-digit exponent, or a 64-bit integer with its sign.
    char text[48];
    switch (c->type) {
    case CONST_STRING:
    case CONST_BLOB: c->capacity = c->length + 1; return true;
    case CONST_NULL: text[0] = '\0'; break;
    case CONST_INT:
    case CONST_LONG: std::snprintf(text, sizeof text, "%ld", static_cast<long>(c->l)); break;
    case CONST_DOUBLE: ovql::FormatNumber(text, sizeof text, OVQL_FMT_EXACT, c->d); break;
    default: return true;
    }
    size_t n = std::strlen(text);
    auto* bytes = static_cast<char*>(OvqlMalloc(n + 1));
    if (!bytes) return OVQL_ERROR(1001, q ? q->ovql : nullptr), false;
    std::memcpy(bytes, text, n + 1);
    c->type = CONST_STRING;
    c->s = bytes;
    c->length = n;
    c->capacity = n + 1;
    return true;
}

void _ovql_ToDouble(Constant* c) { ToDouble(c, true); }

void _ovql_ToInteger(Constant* c) { ToInteger(c, true, CONST_INT); }

bool ConstCompare(Constant* left, Constant* right, ComparType op) { return Compare(left, true, right, true, op); }

namespace {

bool IsTimeColumn(PhysField const* f) {
    return f && (f->type == OVQL_TYPE_DATE || f->type == OVQL_TYPE_TIME || f->type == OVQL_TYPE_DATETIME ||
                 f->type == OVQL_TYPE_TIMESTAMP);
}

// A column whose values are numbers; its key column holds its key text ("      1005").
bool IsNumberColumn(PhysField const* f) {
    return f && (f->vclass == CONST_INT || f->vclass == CONST_LONG || f->vclass == CONST_DOUBLE);
}

PhysField const* ColumnOf(Value const& v) { return v.kind == VALUE_FIELD ? v.field : nullptr; }

// A number column's text (a key text) as the number it holds.
void ColumnTextToNumber(Constant* c, bool owned, PhysField const* f) {
    if (f->vclass == CONST_DOUBLE) TextToDecimal(c, owned);
    else TextToInteger(c, owned, f->vclass);
}

// A text compared with a date or time column, converted as the column stores its values.
void TextToTime(Constant* c, bool owned, PhysField const* f) {
    char const* t = TextOf(*c);
    ovql_number d = f->type == OVQL_TYPE_DATE   ? _ovql_dbl_storage_sdate(t)
                    : f->type == OVQL_TYPE_TIME ? _ovql_dbl_storage_time(t)
                                                : _ovql_dbl_storage_timestamp(t);
    Release(c, owned);
    c->type = CONST_DOUBLE;
    c->d = d;
}

// Brings one side to what it is compared as, given the column it came from and the column on the
// other side: a number column's own text is its number; another text against a date or time
// column is read as that column reads its input, against any other number column as a number.
void Settle(Constant* c, bool owned, PhysField const* own, PhysField const* other) {
    if (!IsText(c->type)) return;
    if (IsNumberColumn(own)) ColumnTextToNumber(c, owned, own);
    else if (IsTimeColumn(other) && c->type == CONST_STRING) TextToTime(c, owned, other);
}

}  // namespace

bool _ovql_ValuesCompare(OVQL_QUERY*, Cond* cond) {
    Constant lcopy, rcopy;
    bool lowned, rowned;
    Constant* l = Operand(cond->left, &lcopy, &lowned);
    Constant* r = Operand(cond->right, &rcopy, &rowned);
    PhysField const* lf = ColumnOf(cond->left);
    PhysField const* rf = ColumnOf(cond->right);
    if ((IsNumberColumn(lf) || IsNumberColumn(rf)) && cond->compar >= COMPAR_EQ && cond->compar <= COMPAR_LE &&
        l->type != CONST_NULL && r->type != CONST_NULL) {
        Settle(l, lowned, lf, rf);
        Settle(r, rowned, rf, lf);
    }
    return Compare(l, lowned, r, rowned, cond->compar);
}

bool _ovql_Evaluate(OVQL_QUERY* q, uint32_t first) {
    // Levels live in a small array; only a very deep nesting asks for the heap.
    constexpr uint32_t kInline = 32;
    Level inline_levels[kInline];
    Level* levels = inline_levels;
    uint32_t room = kInline, depth = 0;
    levels[0] = {false, CONJ_NONE};
    bool ok = true;
    for (uint32_t i = first; i < q->conds.count && ok; ++i) {
        Cond const& c = q->conds[i];
        switch (c.type) {
        case COND_COMPARISON: Combine(levels[depth], c.result != 0); break;
        case COND_CONJUNCTION: levels[depth].pending = c.conjunction; break;
        case COND_OPEN:
            if (depth + 1 == room) {
                auto* grown = static_cast<Level*>(std::malloc(2 * room * sizeof(Level)));
                if (!grown) {
                    ok = false;
                    break;
                }
                std::memcpy(grown, levels, room * sizeof(Level));
                if (levels != inline_levels) std::free(levels);
                levels = grown;
                room *= 2;
            }
            levels[++depth] = {false, CONJ_NONE};
            break;
        case COND_CLOSE:
            if (depth == 0) {
                ok = false;  // the level that was asked for ends here
                break;
            }
            --depth;
            Combine(levels[depth], levels[depth + 1].result);
            break;
        default: Combine(levels[depth], true); break;
        }
    }
    // Groups left open at the end of the list end with it.
    while (depth > 0) {
        --depth;
        Combine(levels[depth], levels[depth + 1].result);
    }
    bool result = levels[0].result;
    if (levels != inline_levels) std::free(levels);
    return result;
}

bool _ovql_AllocPhysString(OVQL* ovql, PhysField* field, Constant* value, uint64_t length) {
    if (IsText(value->type) && value->s) {
        if (value->capacity >= length + 1) return true;
        auto* grown = static_cast<char*>(OvqlRealloc(value->s, length + 1));
        if (!grown) return OVQL_ERROR(1001, ovql), false;
        value->s = grown;
        value->capacity = length + 1;
        return true;
    }
    if (!IsText(value->type)) value->type = field && field->blob ? CONST_BLOB : CONST_STRING;
    auto* bytes = static_cast<char*>(OvqlMalloc(length + 1));
    if (!bytes) {
        // Nothing owned is left behind: the value is an empty text without a buffer.
        value->s = nullptr;
        value->capacity = 0;
        value->length = 0;
        return OVQL_ERROR(1001, ovql), false;
    }
    value->s = bytes;
    value->capacity = length + 1;
    return true;
}

void _ovql_FreePhysString(Constant* value) {
    if (IsText(value->type)) {
        std::free(value->s);
        value->s = nullptr;
        value->capacity = 0;
    }
    value->type = CONST_NULL;
}

char* _ovql_CopyStringToBuffer(char* buffer, uint64_t offset, uint64_t width,
                               char const* text, uint64_t length) {
    char* at = buffer + offset;
    if (length >= width) {
        std::memcpy(at, text, width);
        return buffer;
    }
    if (text) std::memcpy(at, text, length);
    else std::memset(at, 0, length);
    std::memset(at + length, ' ', width - length);
    at[width] = '\0';
    return buffer;
}
