// The SQL functions' handlers. Each finds its arguments as the top argc entries of the
// evaluation stack, the first deepest, and replaces them by its one result.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include "ovql/engine.h"
#include "ovql/number.h"
#include "ovql/textutil.h"

namespace {

// More decimals than a decimal64 has digits only pads with zeros.
constexpr int kMaxFormatDecimals = 38;
// The engine keeps microseconds at most.
constexpr int kMaxTimeDecimals = 6;

bool IsInteger(ConstantType t) { return t == CONST_INT || t == CONST_LONG; }

// q->depth is one past the top entry: with a depth of 5 and 3 arguments they are stack[2] to
// stack[4]. The pointer has to be taken before the depth changes.
PhysValue* Args(OVQL_QUERY* q, uint32_t argc) { return q->stack + q->depth - argc; }

// Replaces the arguments by the result, which owns its text.
bool Result(OVQL_QUERY* q, uint32_t argc, Constant const& result) {
    // Without arguments the result is a push, the one case where the stack grows and can be full.
    // With arguments it takes over the first one's cell.
    if (argc == 0) {
        if (q->depth >= kOvqlStackSize) {
            // The caller has given up the text of the result, so it is freed here when there is no
            // cell to hold it. The copy is needed because the parameter is const.
            Constant drop = result;
            _ovql_FreeValue(&drop);
            return OVQL_ERROR(1026, q->ovql), false;
        }
        q->depth++;
    } else {
        PhysValue* args = Args(q, argc);
        // Only a text has bytes to give back; the rest are emptied here, without the call.
        for (uint32_t i = 0; i < argc; ++i) {
            Constant& a = args[i];
            if ((a.type == CONST_STRING || a.type == CONST_BLOB) && a.s) {
                _ovql_FreeValue(&a);
            } else {
                a.type = CONST_NULL;
                a.s = nullptr;
                a.length = a.capacity = 0;
            }
        }
        // Three arguments at depth 5 leave depth 3, so the result lands in stack[2], where the
        // first argument was.
        q->depth -= argc - 1;
    }
    PhysValue& cell = q->stack[q->depth - 1];
    static_cast<Constant&>(cell) = result;
    // The cell may still carry the field of the argument it held, which does not belong to a
    // computed value.
    cell.field = nullptr;
    return true;
}

Constant Integer(int64_t v, ConstantType kind = CONST_INT) {
    Constant c{};
    c.type = kind;
    c.l = v;
    return c;
}

Constant Number(ovql_number d) {
    Constant c{};
    c.type = CONST_DOUBLE;
    c.d = d;
    return c;
}

// A new text value of n bytes (a NUL follows them); false after 1001.
bool NewText(OVQL_QUERY* q, Constant* c, char const* bytes, size_t n, ConstantType kind = CONST_STRING) {
    *c = Constant{};
    c->s = static_cast<char*>(OvqlMalloc(n + 1));
    if (!c->s) return OVQL_ERROR(1001, q->ovql), false;
    // With n = 0 the source may be null, as OVQLExt passes it for a missing field, so nothing is
    // copied then.
    if (n) std::memcpy(c->s, bytes, n);
    c->s[n] = '\0';
    c->type = kind;
    c->length = n;
    c->capacity = n + 1;
    return true;
}

// Converts the stack cell in place; its earlier value is gone afterwards.
int64_t AsInteger(Constant* c) {
    _ovql_ToInteger(c);
    return c->l;
}

// Keeps the first n bytes of a text value.
void Cut(Constant* c, uint64_t from, uint64_t n) {
    // Source and target can overlap, hence memmove. Taking 3 bytes from offset 2 of "abcdef" moves
    // "cde" to the front and ends it there. The caller ensures that from + n does not pass the
    // length; the capacity stays as it was.
    if (from && n) std::memmove(c->s, c->s + from, n);
    c->length = n;
    if (c->s) c->s[n] = '\0';
}

// Rewrites the text in its own cell, byte by byte, and leaves the depth alone. That fits functions
// of one argument, whose cell then already is the result.
bool MapCase(OVQL_QUERY* q, uint32_t argc, unsigned char (*map)(unsigned char)) {
    Constant* c = Args(q, argc);
    if (!_ovql_ToString(q, c)) return false;
    auto* p = reinterpret_cast<unsigned char*>(c->s);
    for (uint64_t i = 0; i < c->length; ++i) p[i] = map(p[i]);
    return true;
}

// A text counts by its length, not its number, so '0' is true and an empty text false. NULL falls
// to the default and is false.
bool Truth(Constant const& c) {
    switch (c.type) {
    case CONST_INT:
    case CONST_LONG: return c.l != 0;
    case CONST_DOUBLE: return !(c.d == 0);  // a not-a-number is true
    case CONST_STRING:
    case CONST_BLOB: return c.length >= 1;
    default: return false;
    }
}

// The first type set stays: a later row with another type does not change the column. The column
// may be null.
void SetResultType(Column* column, enum_field_types type) {
    if (column && column->result == OVQL_TYPE_NULL) column->result = type;
}

}  // namespace

// Changes the one argument in place, so Result is not called and the depth stays. NULL becomes the
// integer 0.
bool OVQLAbs(OVQL_QUERY* q, Column* column, uint32_t argc) {
    Constant* c = Args(q, argc);
    switch (c->type) {
    case CONST_NULL: *c = Integer(0); break;
    case CONST_INT:
    case CONST_LONG:
        SetResultType(column, c->type == CONST_INT ? OVQL_TYPE_SHORT : OVQL_TYPE_LONG);
        // The most negative integer has no positive twin among the integers.
        if (c->l == std::numeric_limits<int64_t>::min()) *c = Number(-static_cast<ovql_number>(c->l));
        else if (c->l < 0) c->l = -c->l;
        break;
    case CONST_DOUBLE: {
        SetResultType(column, OVQL_TYPE_DECIMAL);
        // Clears bit 63, the sign, in the stored bytes. This also covers minus zero and a
        // not-a-number, which a test for less than zero would miss.
        uint64_t bits;
        std::memcpy(&bits, &c->d, sizeof bits);
        bits &= ~(uint64_t{1} << 63);
        std::memcpy(&c->d, &bits, sizeof bits);
        break;
    }
    default: break;  // a text is left as it is
    }
    return true;
}

bool OVQLAscii(OVQL_QUERY* q, Column*, uint32_t argc) {
    Constant* c = Args(q, argc);
    if (!_ovql_ToString(q, c)) return false;
    // The byte is read as signed: 0xE9 gives -23, not 233. An empty text gives 0. The value is
    // taken before Result frees the text.
    int64_t v = c->length ? static_cast<signed char>(c->s[0]) : 0;
    return Result(q, argc, Integer(v));
}

bool OVQLChar(OVQL_QUERY* q, Column*, uint32_t argc) {
    PhysValue* args = Args(q, argc);
    Constant r;
    if (!NewText(q, &r, "", 0)) return false;
    // The text gets one byte for each argument and one for the closing NUL. If the call fails, the
    // old block is still owned by r and has to be freed.
    char* grown = static_cast<char*>(OvqlRealloc(r.s, argc + 1));
    if (!grown) {
        _ovql_FreeValue(&r);
        return OVQL_ERROR(1001, q->ovql), false;
    }
    r.s = grown;
    // Only the low 8 bits count: 321 is 0x141 and gives 0x41, the letter A.
    for (uint32_t i = 0; i < argc; ++i) r.s[i] = static_cast<char>(AsInteger(&args[i]) & 0xFF);
    r.s[argc] = '\0';
    r.length = argc;
    r.capacity = argc + 1;
    if (_ovql_IsBinary(r.s, argc)) r.type = CONST_BLOB;
    return Result(q, argc, r);
}

bool OVQLLength(OVQL_QUERY* q, Column*, uint32_t argc) {
    Constant* c = Args(q, argc);
    if (!_ovql_ToString(q, c)) return false;
    // Counts bytes, not characters, and returns them as a CONST_DOUBLE rather than an integer.
    return Result(q, argc, Number(static_cast<ovql_number>(static_cast<int64_t>(c->length))));
}

namespace {

// Joins the text forms of args[from..argc); a separator, when given, goes between them and a
// NULL contributes nothing unless a separator is given.
bool JoinTexts(OVQL_QUERY* q, uint32_t argc, uint32_t from, Constant const* separator) {
    // Works in two passes over the arguments, first converting and measuring, then copying into
    // one block of the exact size. For the separator "," with "a" and "bc" the total is 1 + 2 + 1
    // = 4, for "a,bc".
    PhysValue* args = Args(q, argc);
    uint64_t total = 0;
    bool binary = false;
    for (uint32_t i = from; i < argc; ++i) {
        if (args[i].type == CONST_NULL && !separator) continue;
        // Noted before the conversion to text, which may change the type; one blob among the
        // arguments makes the whole result a blob.
        if (args[i].type == CONST_BLOB) binary = true;
        if (!_ovql_ToString(q, &args[i])) return false;
        total += args[i].length;
        if (separator && i > from) total += separator->length;
    }
    Constant r;
    if (!NewText(q, &r, "", 0)) return false;
    char* bytes = static_cast<char*>(OvqlRealloc(r.s, total + 1));
    if (!bytes) {
        _ovql_FreeValue(&r);
        return OVQL_ERROR(1001, q->ovql), false;
    }
    uint64_t at = 0;
    for (uint32_t i = from; i < argc; ++i) {
        if (args[i].type == CONST_NULL) continue;  // only without a separator
        // The separator goes in front of each item but the first, the same condition by which the
        // first pass counted it. Both must change together, or the copy would overrun the block.
        if (separator && i > from && separator->length) {
            std::memcpy(bytes + at, separator->s, separator->length);
            at += separator->length;
        }
        if (args[i].length) std::memcpy(bytes + at, args[i].s, args[i].length);
        at += args[i].length;
    }
    bytes[at] = '\0';
    r.s = bytes;
    r.length = at;
    r.capacity = total + 1;
    if (binary) r.type = CONST_BLOB;
    // The separator may itself lie among the arguments, as it does for OVQLConcatWs, so they are
    // released only now that its bytes are copied.
    return Result(q, argc, r);
}

}  // namespace

bool OVQLConcat(OVQL_QUERY* q, Column*, uint32_t argc) { return JoinTexts(q, argc, 0, nullptr); }

bool OVQLConcatWs(OVQL_QUERY* q, Column*, uint32_t argc) {
    PhysValue* args = Args(q, argc);
    // A NULL separator makes the whole result NULL, whatever the other arguments hold.
    if (args[0].type == CONST_NULL) return Result(q, argc, Constant{});
    if (!_ovql_ToString(q, &args[0])) return false;
    // Starting at 1 keeps the separator itself out of the joined items.
    return JoinTexts(q, argc, 1, &args[0]);
}

// Picks a part of a text whose fields are divided by the byte 0xDE and their subfields by 0xDD,
// both counted from 1. For a DE b DD c, field 2 and subfield 2 give c, while field 2 and subfield
// 0 give the whole field, b DD c. A field or subfield that does not exist gives an empty text, as
// does field 0.
bool OVQLExt(OVQL_QUERY* q, Column*, uint32_t argc) {
    PhysValue* args = Args(q, argc);
    if (!_ovql_ToString(q, &args[0])) return false;
    auto field = static_cast<uint16_t>(AsInteger(&args[1]));
    auto sub = static_cast<uint16_t>(AsInteger(&args[2]));
    char const* p = args[0].s;
    char const* end = p + args[0].length;
    char const* from = nullptr;
    char const* to = nullptr;
    if (field > 0) {
        from = p;
        // Steps over field - 1 marks: field 3 passes two of them. A mark that is missing sets from
        // to null, which ends the search.
        for (uint32_t i = 1; i < field && from; ++i) {
            auto* mark = static_cast<char const*>(std::memchr(from, 0xDE, static_cast<size_t>(end - from)));
            from = mark ? mark + 1 : nullptr;
        }
        if (from) {
            auto* mark = static_cast<char const*>(std::memchr(from, 0xDE, static_cast<size_t>(end - from)));
            to = mark ? mark : end;
            // The search stops at to, the end of the field, so a subfield is not taken from the
            // next field. With subfield 0 the loop does not run and the field stays whole.
            for (uint32_t i = 1; i < sub && from; ++i) {
                auto* m = static_cast<char const*>(std::memchr(from, 0xDD, static_cast<size_t>(to - from)));
                from = m ? m + 1 : nullptr;
            }
            if (from && sub > 0) {
                auto* m = static_cast<char const*>(std::memchr(from, 0xDD, static_cast<size_t>(to - from)));
                if (m) to = m;
            }
        }
    }
    Constant r;
    // from and to point into the first argument's text, so the bytes are copied before Result
    // frees it.
    if (!NewText(q, &r, from, from ? static_cast<size_t>(to - from) : 0)) return false;
    return Result(q, argc, r);
}

bool OVQLFormat(OVQL_QUERY* q, Column*, uint32_t argc) {
    PhysValue* args = Args(q, argc);
    Constant& x = args[0];
    Constant& d = args[1];
    ovql_number value = ovql::FromBinary(0.0);
    switch (x.type) {
    case CONST_INT:
    case CONST_LONG: value = static_cast<ovql_number>(x.l); break;
    case CONST_DOUBLE: value = x.d; break;
    // Reads the leading number only: "12abc" counts as 12, and a text that does not start with a
    // number as 0.
    case CONST_STRING: value = ovql::FromBinary(std::strtod(x.s ? x.s : "", nullptr)); break;
    default: break;
    }
    int64_t decimals;
    switch (d.type) {
    case CONST_INT:
    case CONST_LONG: decimals = d.l; break;
    // Bounded before the cast, since a number beyond the range of int64_t has no defined
    // conversion. The -1 turns into 6 decimals below.
    case CONST_DOUBLE: decimals = d.d < 0 ? -1 : (d.d > 1000 ? 1000 : static_cast<int64_t>(d.d)); break;
    case CONST_STRING: decimals = ovql::ReadInteger(d.s ? d.s : ""); break;
    default:
        // A count that is NULL or a blob also discards the value, so the result is a plain 0
        // without decimals.
        value = ovql::FromBinary(0.0);
        decimals = 0;
        break;
    }
    // A negative count is printf's: as if none were given.
    if (decimals < 0) decimals = 6;
    if (decimals > kMaxFormatDecimals) decimals = kMaxFormatDecimals;
    // Holds the built format, such as %.2Df for two decimals; the bound of 38 keeps it well within
    // 16 bytes.
    char format[16];
#ifdef OVQL_IEEE
    std::snprintf(format, sizeof format, "%%.%df", static_cast<int>(decimals));
#else
    std::snprintf(format, sizeof format, "%%.%dDf", static_cast<int>(decimals));
#endif
    // With no buffer the call only measures, as snprintf does; the second call below writes the
    // same text into a block of that size.
    int n = ovql::FormatNumber(nullptr, 0, format, value);
    if (n < 0) n = 0;
    Constant r;
    if (!NewText(q, &r, "", 0)) return false;
    char* bytes = static_cast<char*>(OvqlRealloc(r.s, static_cast<size_t>(n) + 1));
    if (!bytes) {
        _ovql_FreeValue(&r);
        return OVQL_ERROR(1001, q->ovql), false;
    }
    ovql::FormatNumber(bytes, static_cast<size_t>(n) + 1, format, value);
    r.s = bytes;
    r.length = static_cast<uint64_t>(n);
    r.capacity = static_cast<uint64_t>(n) + 1;
    return Result(q, argc, r);
}

// Both alternatives are already evaluated on the stack. They are brought to a common type
// whichever is chosen, so that the column does not change type from row to row: choosing 2 from 2
// and 3.5 gives 2 as a CONST_DOUBLE.
bool OVQLIf(OVQL_QUERY* q, Column* column, uint32_t argc) {
    PhysValue* args = Args(q, argc);
    bool yes = Truth(args[0]);
    Constant& a = args[1];
    Constant& b = args[2];
    if (a.type == CONST_INT && b.type == CONST_INT) {
        SetResultType(column, OVQL_TYPE_SHORT);
    } else if (IsInteger(a.type) && IsInteger(b.type)) {
        SetResultType(column, OVQL_TYPE_LONG);
        // Only the tag changes, as both integer kinds keep their value in l.
        a.type = b.type = CONST_LONG;
    } else if ((a.type == CONST_DOUBLE || IsInteger(a.type)) && (b.type == CONST_DOUBLE || IsInteger(b.type))) {
        SetResultType(column, OVQL_TYPE_DECIMAL);
        _ovql_ToDouble(&a);
        _ovql_ToDouble(&b);
    } else {
        // Reached as soon as one side is neither integer nor double, so a NULL beside a number
        // turns both into text.
        SetResultType(column, OVQL_TYPE_VAR_STRING);
        if (!_ovql_ToString(q, &a) || !_ovql_ToString(q, &b)) return false;
    }
    Constant& chosen = yes ? a : b;
    Constant r = chosen;
    // Result frees the texts of the arguments; were this cell not emptied, r would be left
    // pointing at freed memory.
    chosen = Constant{};  // the result takes its text
    return Result(q, argc, r);
}

bool OVQLLcase(OVQL_QUERY* q, Column*, uint32_t argc) { return MapCase(q, argc, _ovql_ToLower); }

bool OVQLUcase(OVQL_QUERY* q, Column*, uint32_t argc) { return MapCase(q, argc, _ovql_ToUpper); }

bool OVQLLeft(OVQL_QUERY* q, Column*, uint32_t argc) {
    PhysValue* args = Args(q, argc);
    if (!_ovql_ToString(q, &args[0])) return false;
    int64_t n = AsInteger(&args[1]);
    // A negative count, or one not below the length, leaves the text whole. A count of 2 cuts
    // "abcdef" to "ab".
    if (n >= 0 && args[0].length > static_cast<uint64_t>(n)) Cut(&args[0], 0, static_cast<uint64_t>(n));
    // The first argument's cell is the result, so only the count is dropped from the stack.
    q->depth -= 1;
    return true;
}

// Like OVQLLeft, but keeps the end of the text: for "abcdef" and 2 the offset is 6 - 2 = 4, which
// leaves "ef".
bool OVQLRight(OVQL_QUERY* q, Column*, uint32_t argc) {
    PhysValue* args = Args(q, argc);
    if (!_ovql_ToString(q, &args[0])) return false;
    int64_t n = AsInteger(&args[1]);
    if (n >= 0 && args[0].length > static_cast<uint64_t>(n))
        Cut(&args[0], args[0].length - static_cast<uint64_t>(n), static_cast<uint64_t>(n));
    q->depth -= 1;
    return true;
}

bool OVQLSubstr(OVQL_QUERY* q, Column*, uint32_t argc) {
    PhysValue* args = Args(q, argc);
    if (!_ovql_ToString(q, &args[0])) return false;
    int64_t pos = AsInteger(&args[1]);
    // The count is optional; -1 stands for the rest of the text, and so does any negative count
    // given.
    int64_t count = argc > 2 ? AsInteger(&args[2]) : -1;
    uint64_t length = args[0].length;
    // Positions start at 1. Zero, a negative position or one past the end gives an empty text, not
    // an error.
    if (pos < 1 || static_cast<uint64_t>(pos) > length) {
        Cut(&args[0], 0, 0);
    } else {
        uint64_t from = static_cast<uint64_t>(pos) - 1;
        // For "abcdef", position 3 and count 2, from is 2 and take is first 4, then lowered to 2,
        // which gives "cd".
        uint64_t take = length - from;
        if (count >= 0 && static_cast<uint64_t>(count) < take) take = static_cast<uint64_t>(count);
        Cut(&args[0], from, take);
    }
    // Drops one or two entries, depending on whether a count was given.
    q->depth -= static_cast<int32_t>(argc) - 1;
    return true;
}

bool OVQLNow(OVQL_QUERY* q, Column* column, uint32_t argc) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // Without an argument the result is whole seconds since the Unix epoch, pushed as a new stack
    // entry.
    if (argc == 0) return Result(q, argc, Number(static_cast<ovql_number>(static_cast<int64_t>(now.tv_sec))));
    int64_t decimals = AsInteger(Args(q, argc));
    if (decimals < 0) decimals = 0;
    if (decimals > kMaxTimeDecimals) decimals = kMaxTimeDecimals;
    // The count is stored with the column only; the value itself keeps its microseconds.
    if (column) column->decimals = static_cast<uint32_t>(decimals);
    // The integer division drops what is below a microsecond: 123456789 nanoseconds become 123456,
    // added as 0.123456.
    double seconds = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec / 1000) / 1000000.0;
    return Result(q, argc, Number(ovql::FromBinary(seconds)));
}

// Unlike Truth, this reads a text as a number, so both '0' and 'abc' give 1. NULL and blobs give 1
// as well.
bool OVQLNot(OVQL_QUERY* q, Column*, uint32_t argc) {
    Constant* c = Args(q, argc);
    bool zero;
    switch (c->type) {
    case CONST_INT:
    case CONST_LONG: zero = c->l == 0; break;
    case CONST_DOUBLE: zero = static_cast<double>(c->d) == 0.0; break;
    case CONST_STRING: zero = std::strtod(c->s ? c->s : "", nullptr) == 0.0; break;
    default: zero = true; break;
    }
    // Freed only after the text has been read, and before the cell is overwritten, which would
    // lose the pointer to it.
    _ovql_FreeValue(c);
    *c = Integer(zero ? 1 : 0);
    return true;
}
