// Expression texts as the parsers write them: their tokens, the evaluator that runs a text
// against the row under evaluation, and the compiled form of a column's text that the per-row
// loop reuses, so a statement tokenises each expression once instead of once per row.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ovql/catalog.h"
#include "ovql/dates.h"
#include "ovql/engine.h"
#include "ovql/number.h"
#include "ovql/rowgroup.h"
#include "ovql/textutil.h"

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Groups nest by recursion; a text of nothing but "(" must not exhaust the machine stack.
constexpr int kMaxNesting = 256;

// The class of an unquoted token, from its first character.
TokenType ClassOf(char const* token, size_t length) {
    switch (token[0]) {
    case 'I': return TOKEN_SHORT;
    case 'L': return TOKEN_INTEGER;
    case 'D': return TOKEN_DECIMAL;
    case 'N': return length == 1 ? TOKEN_NULL : TOKEN_NONE;
    case '#': return TOKEN_QUOTED_NAME;  // a value cell of the row
    case '[': return TOKEN_AGGREGATE;
    case '@': return TOKEN_FUNCTION;
    case '(': return TOKEN_OPEN;
    case ')': return TOKEN_CLOSE;
    case '+':
    case '-':
    case '*':
    case '/': return TOKEN_OPERATOR;
    case '?': return TOKEN_COMPARATOR;
    case ',': return TOKEN_COMMA;
    default: return TOKEN_NONE;
    }
}

// Scans the next token without copying it: its first byte, length and class; false at the end.
// A quoted token is the text between its quotes, backslashes kept.
bool Scan(char const** cursor, char const** start, size_t* length, TokenType* type) {
    char const* p = *cursor;
    while (*p && IsSpace(*p)) ++p;
    if (!*p) {
        *cursor = p;
        return false;
    }
    if (*p == '\'' || (*p == 'O' && p[1] == '\'')) {
        *type = *p == '\'' ? TOKEN_STRING : TOKEN_BINARY;
        p += *type == TOKEN_BINARY ? 2 : 1;
        *start = p;
        while (*p && *p != '\'') {
            if (*p == '\\' && p[1]) ++p;
            ++p;
        }
        *length = static_cast<size_t>(p - *start);
        if (*p) ++p;
    } else {
        *start = p;
        while (*p && !IsSpace(*p)) ++p;
        *length = static_cast<size_t>(p - *start);
        *type = ClassOf(*start, *length);
        if (*p) ++p;
    }
    *cursor = p;
    return true;
}

// A decoded token: its class, its number (cell, aggregate, function row, comparison or
// operator character) and, for a constant, its value; a text's bytes belong to the source.
struct Tok {
    TokenType type;
    int64_t n;
    Constant value;
};

void Decode(char const* start, size_t length, TokenType type, Tok* t) {
    t->type = type;
    t->n = 0;
    t->value = Constant{};
    switch (type) {
    case TOKEN_SHORT:
    case TOKEN_INTEGER:
        // Integers keep all 64 bits: a cell of an INTEGER column holds them, so a constant does.
        t->value.type = type == TOKEN_SHORT ? CONST_INT : CONST_LONG;
        t->value.l = std::strtoll(start + 1, nullptr, 10);
        break;
    case TOKEN_DECIMAL:
        // Read as a binary double first, then made a decimal, as the stored texts expect.
        t->value.type = CONST_DOUBLE;
        t->value.d = ovql::FromBinary(std::strtod(start + 1, nullptr));
        break;
    case TOKEN_STRING:
    case TOKEN_BINARY:
        t->value.type = type == TOKEN_STRING ? CONST_STRING : CONST_BLOB;
        t->value.s = const_cast<char*>(start);
        t->value.length = length;
        break;
    case TOKEN_OPERATOR: t->n = start[0]; break;
    case TOKEN_QUOTED_NAME:
    case TOKEN_AGGREGATE:
    case TOKEN_FUNCTION:
    case TOKEN_COMPARATOR: t->n = std::strtoll(start + 1, nullptr, 10); break;
    default: break;
    }
}

// A text constant as the code holds it, escaped as a statement's literal is (AddConstToExpression
// writes it so), made its value in room; the value's length.
size_t Unescaped(char const* text, size_t length, std::string& room) {
    room.assign(1, '\'').append(text, length);
    return _ovql_Unescape(room.data(), length);
}

// Tokens read from the text at every evaluation; a token stays valid until the next is read.
struct TextSource {
    char const* cursor;
    Tok current;
    std::string text;
    Tok const* Next() {
        char const* start;
        size_t length;
        TokenType type;
        if (!Scan(&cursor, &start, &length, &type)) return nullptr;
        Decode(start, length, type, &current);
        if ((type == TOKEN_STRING || type == TOKEN_BINARY) && std::memchr(start, '\\', length)) {
            current.value.length = Unescaped(start, length, text);
            current.value.s = text.data();
        }
        return &current;
    }
};

}  // namespace

// The compiled form: the decoded tokens, texts owned, and the code it was made from.
struct OvqlCompiled {
    char const* code;
    uint64_t code_length;
    uint32_t count;
    Tok* tokens;
};

namespace {

// The compiled tokens, handed out in place.
struct ArraySource {
    Tok const* at;
    Tok const* end;
    Tok const* Next() { return at == end ? nullptr : at++; }
};

enum class End { Text, Close, Comma, Fail };

ovql_number Arithmetic(int64_t op, ovql_number a, ovql_number b) {
    switch (op) {
    case '+': return a + b;
    case '-': return a - b;
    case '*': return a * b;
    default: return a / b;
    }
}

template <class Source>
class Evaluator {
public:
    Evaluator(OVQL_QUERY* q, Column* column, PhysResult* row, Source& source)
        : q_(q), column_(column), row_(row), source_(source) {}

    bool Run() {
        for (;;) {
            End e = Expression();
            if (e == End::Fail) return false;
            if (e == End::Text) return q_->depth > 0;
            // A stray "," or ")" at the outermost level ends nothing; the text goes on.
        }
    }

private:
    OVQL_QUERY* q_;
    Column* column_;
    PhysResult* row_;
    Source& source_;
    bool first_ = true;
    int nesting_ = 0;

    // Push without the call, for the values a row's expression pushes; a stack not yet made or
    // full, or an unknown kind, takes Push itself.
    bool PushValue(Constant const* value) {
        ConstantType kind = value->type;
        int32_t depth = q_->depth;
        if (kind < CONST_NULL || kind > CONST_LONG || !q_->stack || depth < 0 || depth >= kOvqlStackSize)
            return Push(q_, value);
        PhysValue& cell = q_->stack[depth];
        // A value left behind by an abandoned evaluation is released before its slot is reused.
        if ((cell.type == CONST_STRING || cell.type == CONST_BLOB) && cell.s) _ovql_FreeValue(&cell);
        cell.field = nullptr;
        if (kind == CONST_STRING || kind == CONST_BLOB) {
            uint64_t length = value->length;
            auto* bytes = static_cast<char*>(OvqlMalloc(length + 1));
            if (!bytes) {
                cell.type = CONST_NULL;
                cell.s = nullptr;
                cell.length = cell.capacity = 0;
                return OVQL_ERROR(1001, q_->ovql), false;
            }
            if (length) std::memcpy(bytes, value->s ? value->s : "", length);
            bytes[length] = '\0';
            cell.s = bytes;
            cell.length = length;
            cell.capacity = length + 1;
        } else {
            cell.l = value->l;  // the whole value word, whichever member it holds
            cell.length = 0;
            cell.capacity = 0;
        }
        cell.type = kind;
        q_->depth = depth + 1;
        return true;
    }

    bool PushCell(int64_t n, bool aggregate) {
        Constant null{};
        Constant const* cell = &null;
        if (row_ && row_->cells && n >= 0) {
            uint64_t at = aggregate ? q_->fields.count + static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
            uint64_t limit = aggregate ? q_->fields.count + q_->aggregates.count : q_->fields.count;
            if (static_cast<uint64_t>(n) < limit && at < limit) cell = &row_->cells[at];
        }
        if (!PushValue(cell)) return false;
        if (q_->stack && q_->depth > 0) q_->stack[q_->depth - 1].field = DateSource(n, aggregate);
        return true;
    }

    // The date or time column a pushed value is read from (MAX and MIN keep their column's
    // kind), so that the result shows as one; null for any other value.
    PhysField* DateSource(int64_t n, bool aggregate) const {
        if (n < 0) return nullptr;
        uint64_t field = uint64_t(n);
        if (aggregate) {
            if (field >= q_->aggregates.count) return nullptr;
            Column const& agg = q_->aggregates[uint32_t(field)];
            if ((agg.function != ovqlrows::kMax && agg.function != ovqlrows::kMin) || agg.type != COLUMN_FIELD)
                return nullptr;
            field = agg.field;
        }
        if (field >= q_->fields.count) return nullptr;
        PhysField* pf = q_->fields[uint32_t(field)].pfield;
        return pf && _ovql_DateOrTime(pf->type) ? pf : nullptr;
    }

    // A number added to or taken from a date or time counts in its own unit: days for a DATE,
    // seconds for the others; the result keeps the column's kind.
    static PhysField* DateArithmetic(int64_t op, PhysValue& l, PhysValue const& r) {
        PhysField* pf = l.field;
        if (!pf || r.field || (op != '+' && op != '-')) return nullptr;
        if (pf->type != OVQL_TYPE_DATE) {
            l.d = Arithmetic(op, l.d, r.d);
            return pf;
        }
        int64_t stored = _ovql_WholeNumber(l.d);
        int64_t days = _ovql_WholeNumber(r.d);
        int y = int(stored / 512), m = int(stored / 32 % 16), d = int(stored % 32);
        if (stored <= 0 || !_ovql_ValidDate(y, m, d, 1000)) return nullptr;
        _ovql_DayDate(_ovql_DayNumber(y, m, d) + (op == '+' ? days : -days), &y, &m, &d);
        l.d = ovql_number(int64_t(y) * 512 + m * 32 + d);
        return pf;
    }

    // The two top entries are replaced by the result where they lie: the same as taking them
    // off, converting and pushing the result, without moving them.
    bool Apply(TokenType type, int64_t op) {
        if (!q_->stack || q_->depth < 2 || q_->depth > kOvqlStackSize) return ApplyMoved(type, op);
        PhysValue& l = q_->stack[q_->depth - 2];
        PhysValue& r = q_->stack[q_->depth - 1];
        // The result goes into l field by field: built aside and copied whole, it would be read
        // back wider than it was written, which stalls the store.
        PhysField* kind = nullptr;
        if (type == TOKEN_OPERATOR) {
            if (l.type != CONST_DOUBLE) _ovql_ToDouble(&l);
            if (r.type != CONST_DOUBLE) _ovql_ToDouble(&r);
            kind = DateArithmetic(op, l, r);
            if (!kind) l.d = Arithmetic(op, l.d, r.d);
            l.type = CONST_DOUBLE;
        } else {
            bool yes = ConstCompare(&l, &r, static_cast<ComparType>(op));
            if ((l.type == CONST_STRING || l.type == CONST_BLOB) && l.s) _ovql_FreeValue(&l);
            if ((r.type == CONST_STRING || r.type == CONST_BLOB) && r.s) _ovql_FreeValue(&r);
            l.l = yes ? 1 : 0;
            l.type = CONST_INT;
        }
        l.length = l.capacity = 0;
        l.field = kind;
        r.type = CONST_NULL;
        r.s = nullptr;
        r.length = r.capacity = 0;
        q_->depth -= 1;
        return true;
    }

    bool ApplyMoved(TokenType type, int64_t op) {
        PhysValue r, l;
        if (!_ovql_Pop(q_, &r)) return false;
        if (!_ovql_Pop(q_, &l)) {
            _ovql_FreeValue(&r);
            return false;
        }
        Constant result{};
        if (type == TOKEN_OPERATOR) {
            _ovql_ToDouble(&l);
            _ovql_ToDouble(&r);
            result.type = CONST_DOUBLE;
            result.d = Arithmetic(op, l.d, r.d);
        } else {
            result.type = CONST_INT;
            result.l = ConstCompare(&l, &r, static_cast<ComparType>(op)) ? 1 : 0;
            _ovql_FreeValue(&l);
            _ovql_FreeValue(&r);
        }
        return Push(q_, &result);
    }

    bool Call(OvqlFunction const& fn, bool opening) {
        if (q_->depth < 0) q_->depth = 0;
        int32_t base = q_->depth;
        if (fn.parentheses) {
            Tok const* open = source_.Next();
            if (!open || open->type != TOKEN_OPEN) return false;
            if (++nesting_ > kMaxNesting) return OVQL_ERROR(1026, q_->ovql), false;
            End e;
            do e = Expression();
            while (e == End::Comma);
            --nesting_;
            if (e == End::Fail) return false;
        }
        // The arguments are what the list left on the stack, so a handler never reaches below.
        int32_t argc = q_->depth - base;
        if (argc < fn.min_args || argc > fn.max_args) {
            OVQL_ERROR(1027, q_->ovql, argc, fn.name, "");
            return false;
        }
        if (!fn.handler) return true;
        return fn.handler(q_, opening ? column_ : nullptr, static_cast<uint32_t>(argc));
    }

    // One expression, up to the end of the text or the "," or ")" that ends it.
    End Expression() {
        bool want_term = true;
        bool pending = false;
        TokenType op_type = TOKEN_NONE;
        int64_t op = 0;
        for (;;) {
            Tok const* next = source_.Next();
            if (!next) return End::Text;
            Tok const& t = *next;
            bool opening = first_;
            first_ = false;
            if (!want_term) {
                switch (t.type) {
                case TOKEN_OPERATOR:
                case TOKEN_COMPARATOR:
                    op_type = t.type;
                    op = t.n;
                    pending = true;
                    want_term = true;
                    break;
                case TOKEN_COMMA: return End::Comma;
                case TOKEN_CLOSE: return End::Close;
                default: break;  // cannot follow a term: skipped
                }
                continue;
            }
            bool ok = true;
            switch (t.type) {
            case TOKEN_SHORT:
            case TOKEN_INTEGER:
            case TOKEN_DECIMAL:
            case TOKEN_STRING:
            case TOKEN_BINARY:
            case TOKEN_NULL: ok = PushValue(&t.value); break;
            case TOKEN_QUOTED_NAME: ok = PushCell(t.n, false); break;
            case TOKEN_AGGREGATE: ok = PushCell(t.n, true); break;
            case TOKEN_OPEN: {
                if (++nesting_ > kMaxNesting) return OVQL_ERROR(1026, q_->ovql), End::Fail;
                End e;
                do e = Expression();
                while (e == End::Comma);
                --nesting_;
                if (e == End::Fail) return End::Fail;
                if (e == End::Text) {
                    if (pending && !Apply(op_type, op)) return End::Fail;
                    return End::Text;
                }
                break;
            }
            case TOKEN_FUNCTION:
                if (t.n <= 0 || t.n >= kOvqlFunctions - 1) continue;  // no such row: skipped
                ok = Call(_ovql_aFunctions[t.n], opening);
                break;
            case TOKEN_CLOSE: return End::Close;
            default: continue;  // cannot begin a term: skipped
            }
            if (!ok) return End::Fail;
            if (pending) {
                if (!Apply(op_type, op)) return End::Fail;
                pending = false;
            }
            want_term = false;
        }
    }
};

// A failing evaluation must not read as success: where nothing said why, the text is named.
bool Failed(OVQL_QUERY* q, char const* text) {
    if (q->ovql && q->ovql->error == 0) OVQL_ERROR(1000, q->ovql, text);
    return false;
}

void FreeTokens(Tok* tokens, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
        if (tokens[i].type == TOKEN_STRING || tokens[i].type == TOKEN_BINARY) std::free(tokens[i].value.s);
    std::free(tokens);
}

OvqlCompiled* Compile(OVQL_QUERY* q, char const* code) {
    uint32_t count = 0;
    char const* cursor = code;
    char const* start;
    size_t length;
    TokenType type;
    while (Scan(&cursor, &start, &length, &type)) ++count;
    auto* c = static_cast<OvqlCompiled*>(OvqlCalloc(1, sizeof(OvqlCompiled)));
    auto* tokens = static_cast<Tok*>(OvqlCalloc(count ? count : 1, sizeof(Tok)));
    if (!c || !tokens) {
        std::free(c);
        std::free(tokens);
        OVQL_ERROR(1001, q->ovql);
        return nullptr;
    }
    cursor = code;
    std::string room;
    for (uint32_t i = 0; i < count && Scan(&cursor, &start, &length, &type); ++i) {
        Decode(start, length, type, &tokens[i]);
        if (type == TOKEN_STRING || type == TOKEN_BINARY) {
            if (std::memchr(start, '\\', length)) {
                tokens[i].value.length = Unescaped(start, length, room);
                tokens[i].value.s = static_cast<char*>(OvqlMalloc(tokens[i].value.length + 1));
                if (tokens[i].value.s) {
                    std::memcpy(tokens[i].value.s, room.data(), tokens[i].value.length);
                    tokens[i].value.s[tokens[i].value.length] = '\0';
                }
            } else {
                tokens[i].value.s = OvqlStrndup(start, length);
            }
            if (!tokens[i].value.s) {
                tokens[i].type = TOKEN_NONE;
                FreeTokens(tokens, i);
                std::free(c);
                OVQL_ERROR(1001, q->ovql);
                return nullptr;
            }
        }
    }
    c->tokens = tokens;
    c->count = count;
    return c;
}

}  // namespace

char* GetNextTokenEx(char const** cursor, uint64_t* length, TokenType* type) {
    char const* start;
    size_t n;
    TokenType t;
    if (!Scan(cursor, &start, &n, &t)) return nullptr;
    char* token = OvqlStrndup(start, n);
    if (!token) return nullptr;
    if (length) *length = n;
    if (type) *type = t;
    return token;
}

bool _ovql_EvaluateExpression(OVQL_QUERY* q, Column* column, PhysResult* row, char** cursor) {
    char const* text = cursor && *cursor ? *cursor : "";
    if (q->depth < 0) q->depth = 0;
    TextSource source{text, {}, {}};
    bool ok = Evaluator<TextSource>(q, column, row, source).Run();
    if (cursor && *cursor) *cursor += source.cursor - text;
    return ok || Failed(q, text);
}

bool _ovql_EvaluateColumn(OVQL_QUERY* q, Column* column, PhysResult* row) {
    char const* code = column && column->code ? column->code : "";
    uint64_t code_length = column ? column->code_length : 0;
    OvqlCompiled* c = column ? column->compiled : nullptr;
    // The parsers may still extend the text after an early evaluation: a changed text recompiles.
    if (c && (c->code != code || c->code_length != code_length)) {
        _ovql_FreeCompiled(c);
        column->compiled = c = nullptr;
    }
    if (!c) {
        c = Compile(q, code);
        if (!c) return false;
        c->code = code;
        c->code_length = code_length;
        if (column) column->compiled = c;
    }
    q->depth = 0;
    ArraySource source{c->tokens, c->tokens + c->count};
    bool ok = Evaluator<ArraySource>(q, column, row, source).Run();
    if (!column) _ovql_FreeCompiled(c);
    return ok || Failed(q, code);
}

void _ovql_FreeCompiled(OvqlCompiled* compiled) {
    if (!compiled) return;
    FreeTokens(compiled->tokens, compiled->count);
    std::free(compiled);
}
