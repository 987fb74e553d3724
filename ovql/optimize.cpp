// The condition optimiser: it pads text constants compared with CHAR key columns, turns the
// WHERE comparisons that bound the first table's key into a key range (a from-key and a to-key
// with their modes), and picks an index whose order serves ORDER BY.
//
// A comparison that becomes a bound leaves the filter, so the range must let through exactly the
// rows that comparison accepts within the whole WHERE list. Every rule below keeps to that: a
// comparison whose key text would not select the same rows as the filter's own comparison stays
// in the filter and bounds nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "ovql/catalog.h"
#include "ovql/cells.h"
#include "ovql/engine.h"
#include "ovql/number.h"
#include "ovql/scan.h"

// Columns whose key texts sort like their values: texts, and numbers that are never negative
// (a signed number is blank-padded, so "   -5" sorts after "    3").
bool _ovql_KeySortsLikeValues(PhysField const* f) {
    switch (f->type) {
    case OVQL_TYPE_STRING:
    case OVQL_TYPE_VAR_STRING: return true;
    case OVQL_TYPE_DECIMAL:
    case OVQL_TYPE_TINY:
    case OVQL_TYPE_SHORT:
    case OVQL_TYPE_LONG:
    case OVQL_TYPE_INT24: return f->unsign != 0;
    default: return false;
    }
}

namespace {

// Bytes of a key text before its NUL.
constexpr uint64_t kKeyRoom = kOvqlKeyText - 1;

// Bits kept per WHERE element while the optimiser looks at the list.
constexpr uint8_t kGroupHasOr = 1;  // an opening parenthesis whose group joins by OR
constexpr uint8_t kConjunct = 2;    // every group around the element joins by AND only

bool IsText(ConstantType t) { return t == CONST_STRING || t == CONST_BLOB; }
bool IsInteger(ConstantType t) { return t == CONST_INT || t == CONST_LONG; }

// The key the first table is read by: its own, or the index the read goes through.
struct Reading {
    OVQL_QUERY* q;
    Table* table;
    PhysTable* ptable;
    PhysIndex* index;      // null: the table's own key
    uint64_t keylen;
    uint8_t* marks;        // per element, the bits above
};

// Where a column lies in the key being read: the table's column (its type and format), its
// offset and width there, and its number among the real key columns (-1 for the whole key).
struct Place {
    PhysField* column;
    uint64_t offset;
    uint64_t width;
    int32_t number;
};

// A comparison seen from its column: c > 5 for 5 < c.
struct Side {
    Cond* cond;
    PhysField* field;
    Constant* constant;
    ComparType compar;
};

ComparType Mirror(ComparType c) {
    switch (c) {
    case COMPAR_GT: return COMPAR_LT;
    case COMPAR_LT: return COMPAR_GT;
    case COMPAR_GE: return COMPAR_LE;
    case COMPAR_LE: return COMPAR_GE;
    default: return c;
    }
}

bool IsRelation(ComparType c) {
    return c == COMPAR_EQ || c == COMPAR_GT || c == COMPAR_LT || c == COMPAR_GE || c == COMPAR_LE;
}

// The column-against-constant form of a comparison on the first table; false for anything else.
bool SideOf(Reading const& r, Cond* c, Side* side) {
    if (c->type != COND_COMPARISON || !IsRelation(c->compar)) return false;
    Value* column = &c->left;
    Value* constant = &c->right;
    ComparType compar = c->compar;
    if (column->kind != VALUE_FIELD) {
        std::swap(column, constant);
        compar = Mirror(compar);
    }
    if (column->kind != VALUE_FIELD || constant->kind != VALUE_CONSTANT) return false;
    if (column->table != r.table || !column->field || column->field->table != r.ptable) return false;
    *side = {c, column->field, &constant->constant, compar};
    return true;
}

// The place of a column in the key being read; false when the column is not part of it. In an
// index only the columns that come from the table's key count: a data column's row value comes
// from its record, while the index holds its printed, padded and possibly cut text, so a range
// over it cannot give the filter's rows.
bool PlaceOf(Reading const& r, PhysField* f, Place* place) {
    if (r.index) {
        if (r.index->type == INDEX_FULLTEXT) return false;
        for (uint32_t i = 1; i < r.index->count; ++i) {
            if (r.index->columns[i] != f) continue;
            if (f->key != 0) return false;
            PhysField const& copy = r.index->fields[i];
            *place = {f, copy.KeyOffset(), copy.keywidth, int32_t(i - 1)};
            return true;
        }
        return false;
    }
    if (f->key == -1 && f == &r.ptable->fields[0]) {
        *place = {f, 0, r.ptable->keylen, -1};
        return true;
    }
    if (f->key != 0) return false;
    *place = {f, f->KeyOffset(), f->keywidth, int32_t(f->KeyNumber())};
    return true;
}

// Whether a column can bound a range on its own: the whole key of the table read without an
// index, or the first column of the key being read.
bool CheckFieldKey(Reading const& r, Side const& side, Place* place) {
    if (!PlaceOf(r, side.field, place)) return false;
    return place->number == -1 || (place->number == 0 && place->offset == 0);
}

bool SortsLikeValues(PhysField const* f) { return _ovql_KeySortsLikeValues(f); }

// An integer as the column's format prints it ("%5d", "%05ld": a zero flag and a width), written
// without printf, which the decimal build's conversions put on a slow road. The
// text's length, or -1 for a format of another shape.
int IntegerText(char const* format, int64_t value, char* out, size_t room) {
    if (!format || format[0] != '%' || room == 0) return -1;
    char const* p = format + 1;
    bool zero = false;
    while (*p == '0') zero = true, ++p;
    size_t width = 0;
    while (*p >= '0' && *p <= '9') width = width * 10 + size_t(*p++ - '0');
    if (*p == 'l') ++p;
    if (p[0] != 'd' || p[1] != '\0' || width >= room) return -1;
    size_t n = ovql::PrintInteger(out, room - 1, value, width, zero);
    if (n > room - 1) return -1;
    out[n] = '\0';
    return int(n);
}

bool IsZero(Constant const* c) {
    if (IsInteger(c->type)) return c->l == 0;
    return c->type == CONST_DOUBLE && c->d == ovql_number(0);
}

bool IsNegative(Constant const* c) {
    if (IsInteger(c->type)) return c->l < 0;
    return c->type == CONST_DOUBLE && c->d < ovql_number(0);
}

// Writes one comparison's constant as its column's key text at the column's place in the key:
// exactly the column's width, as the record writer puts it there. False when no key text selects
// the rows the filter's comparison accepts:
// - an integer against a DECIMAL key (the filter reads the key text as an integer, so 1 = 1.50),
//   a decimal against an integer key, a text against a number, a number against a text;
// - a text or a number whose key text does not fit the width, or (decimals) does not read back as
//   the constant: 1.234 is "1.23" in DECIMAL(10,2);
// - a text that ends in a blank: the filter compares it with the row's text, which has none
//   there, while its key text equals the key text of the text without it;
// - an inequality on a key that does not sort like its values, or with a negative constant;
// - a zero that a blank key would also match: a NULL key column holds blanks, which the filter
//   reads as 0 and which sort before every number; and a decimal zero, which may be "-0.00".
bool KeyCopy(Side const& side, Place const& place, ComparType compar, char* key) {
    PhysField const* f = place.column;
    Constant const* c = side.constant;
    uint64_t width = place.width;
    if (width == 0 || place.offset > kKeyRoom || width > kKeyRoom - place.offset) return false;
    bool inequality = compar != COMPAR_EQ;
    if (inequality && (!SortsLikeValues(f) || IsNegative(c))) return false;
    char* at = key + place.offset;
    char text[96];
    int n = -1;
    switch (f->type) {
    case OVQL_TYPE_DECIMAL: {
        // Zero has two key texts, "0.00" and "-0.00" (a negative zero), which the filter both
        // reads as 0 and which sort apart.
        if (c->type != CONST_DOUBLE || !f->format || c->d == ovql_number(0)) return false;
        n = ovql::FormatNumber(text, sizeof text, f->format, c->d);
        if (n <= 0 || size_t(n) >= sizeof text) return false;
        char const* end = nullptr;
        if (!(ovql::ReadNumber(text, &end) == c->d) || *end != '\0') return false;
        break;
    }
    case OVQL_TYPE_TINY:
    case OVQL_TYPE_SHORT:
    case OVQL_TYPE_LONG:
    case OVQL_TYPE_INT24: {
        if (!IsInteger(c->type)) return false;
        n = IntegerText(f->format, c->l, text, sizeof text);
        if (n <= 0) return false;
        break;
    }
    case OVQL_TYPE_STRING:
    case OVQL_TYPE_VAR_STRING: {
        // A text key is its text filled up with blanks: the row's text is that without them.
        if (!IsText(c->type) || !c->s || c->length > width) return false;
        if (std::memchr(c->s, '\0', c->length)) return false;
        if (c->length > 0 && c->s[c->length - 1] == ' ') return false;
        std::memcpy(at, c->s, c->length);
        std::memset(at + c->length, ' ', width - c->length);
        return true;
    }
    default: return false;
    }
    if (uint64_t(n) > width) return false;
    if (f->nullable && IsZero(c) && (compar == COMPAR_EQ || compar == COMPAR_GE || compar == COMPAR_LT)) return false;
    std::memcpy(at, text, size_t(n));
    std::memset(at + n, ' ', width - uint64_t(n));
    return true;
}

bool FromFree(OVQL_QUERY* q) { return q->from_compar == COMPAR_NONE && q->from_key[0] == '\0'; }
bool ToFree(OVQL_QUERY* q) { return q->to_compar == COMPAR_NONE && q->to_key[0] == '\0'; }

void SetKey(char* target, char const* text, uint64_t length) {
    std::memcpy(target, text, size_t(length));
    std::memset(target + length, 0, kOvqlKeyText - length);
}

// Turns the comparisons of a run into the range. text holds the key text of all of them
// (length bytes), prefix the part the equalities before the last one wrote. The open side of an
// inequality after equalities is held to keys that begin with those equalities' values. False,
// with nothing changed, when a side the range needs is already taken.
bool SetRange(Reading const& r, ComparType compar, char const* text, uint64_t length, uint64_t prefix) {
    OVQL_QUERY* q = r.q;
    bool from = compar == COMPAR_EQ || compar == COMPAR_GT || compar == COMPAR_GE || prefix > 0;
    bool to = compar == COMPAR_EQ || compar == COMPAR_LT || compar == COMPAR_LE || prefix > 0;
    if ((from && !FromFree(q)) || (to && !ToFree(q))) return false;
    switch (compar) {
    case COMPAR_EQ:
        SetKey(q->from_key, text, length);
        SetKey(q->to_key, text, length);
        q->from_compar = q->to_compar = COMPAR_EQ;
        break;
    case COMPAR_GT:
    case COMPAR_GE:
        SetKey(q->from_key, text, length);
        // The read after a shorter key starts where that key would stand, before every key that
        // begins with it: filled with the highest byte, the key stands after them all.
        if (compar == COMPAR_GT && length < r.keylen && r.keylen <= kKeyRoom)
            std::memset(q->from_key + length, 0xFF, size_t(r.keylen - length));
        q->from_compar = compar;
        if (prefix) {
            SetKey(q->to_key, text, prefix);
            q->to_compar = COMPAR_LE;
        }
        break;
    default:
        SetKey(q->to_key, text, length);
        q->to_compar = compar;
        if (prefix) {
            SetKey(q->from_key, text, prefix);
            q->from_compar = COMPAR_GE;
        }
        break;
    }
    return true;
}

// A run of AND-joined comparisons: equalities on the key columns 0, 1, ... of the key being
// read, the last one any relation. All constants go into one key text at their columns' places.
bool BuildRangeKeys(Reading const& r, uint32_t first, uint32_t last) {
    OVQL_QUERY* q = r.q;
    char text[kOvqlKeyText];
    std::memset(text, 0, sizeof text);
    uint64_t length = 0, prefix = 0;
    ComparType compar = COMPAR_NONE;
    int32_t number = 0;
    for (uint32_t i = first; i <= last; i += 2, ++number) {
        Side side;
        Place place;
        if (!SideOf(r, &q->conds[i], &side) || !PlaceOf(r, side.field, &place)) return false;
        // A lone comparison may also bound the whole key of the table.
        bool whole = first == last && place.number == -1;
        if ((place.number != number && !whole) || place.offset != length) return false;
        if (i < last && side.compar != COMPAR_EQ) return false;
        if (!KeyCopy(side, place, side.compar, text)) return false;
        prefix = length;
        length = place.offset + place.width;
        compar = side.compar;
    }
    if (compar == COMPAR_EQ) prefix = 0;
    if (!SetRange(r, compar, text, length, prefix)) return false;
    for (uint32_t i = first; i <= last; i += 2) q->conds[i].type = COND_NONE;
    return true;
}

// One run of the walk: a single comparison, or comparisons joined by conjunctions.
void OptimizeCond(Reading const& r, uint32_t first, uint32_t last) {
    OVQL_QUERY* q = r.q;
    for (uint32_t i = first; i <= last; ++i) {
        Cond const& c = q->conds[i];
        // A group inside the run, or a comparison that an OR joins to the rest of the list.
        if (c.type == COND_OPEN || c.type == COND_CLOSE) return;
        if (c.type == COND_COMPARISON && !(r.marks[i] & kConjunct)) return;
        if (c.type == COND_CONJUNCTION && c.conjunction != CONJ_AND) return;
        bool comparison = (i - first) % 2 == 0;
        if (comparison != (c.type == COND_COMPARISON)) return;
    }
    if ((last - first) % 2 != 0) return;
    if (first == last) {
        Side side;
        Place place;
        if (!SideOf(r, &q->conds[first], &side) || !CheckFieldKey(r, side, &place)) return;
    }
    BuildRangeKeys(r, first, last);
}

// The runs of the list, from first on: a run starts at a comparison and reaches up to the
// element before the next closing parenthesis, or to the end; the walk goes on behind that
// parenthesis. An opening parenthesis or a conjunction where a run would start is stepped over.
template <class Visit>
void Walk(OVQL_QUERY* q, uint32_t first, Visit visit) {
    uint32_t n = q->conds.count;
    for (uint32_t i = first; i < n;) {
        CondType t = q->conds[i].type;
        if (t != COND_COMPARISON) {
            ++i;
            continue;
        }
        uint32_t end = i;
        while (end + 1 < n && q->conds[end + 1].type != COND_CLOSE) ++end;
        visit(i, end);
        i = end + 2;
    }
}

// Marks each element that stands in the list as a conjunct: every group around it, and the list
// itself, join their parts by AND only. False for a list whose parentheses do not pair up.
bool MarkConjuncts(OVQL_QUERY* q, uint32_t first, uint8_t* marks, uint32_t* stack) {
    uint32_t n = q->conds.count;
    uint32_t depth = 0;
    bool top_or = false;
    for (uint32_t i = first; i < n; ++i) {
        Cond const& c = q->conds[i];
        marks[i] = 0;
        if (c.type == COND_OPEN) {
            stack[depth++] = i;
        } else if (c.type == COND_CLOSE) {
            if (depth == 0) return false;
            --depth;
        } else if (c.type == COND_CONJUNCTION && c.conjunction != CONJ_AND) {
            if (depth) marks[stack[depth - 1]] |= kGroupHasOr;
            else top_or = true;
        }
    }
    if (depth) return false;
    // The second pass carries, per open group, whether everything around it is AND-joined.
    bool conjunct = !top_or;
    for (uint32_t i = first; i < n; ++i) {
        Cond const& c = q->conds[i];
        if (c.type == COND_OPEN) {
            stack[depth++] = conjunct ? 1 : 0;
            conjunct = conjunct && !(marks[i] & kGroupHasOr);
        } else if (c.type == COND_CLOSE) {
            conjunct = stack[--depth] != 0;
        } else if (conjunct) {
            marks[i] |= kConjunct;
        }
    }
    return true;
}

// The one word of a MATCH search text, or false when it holds another number of words or, in
// boolean mode, a word to be absent. Natural mode splits at blanks and commas, boolean at blanks
// and takes a leading "+" off.
bool OneWord(Cond const& c, char const** word, uint64_t* length) {
    if (c.right.kind != VALUE_CONSTANT) return false;
    Constant const& t = c.right.constant;
    if (!IsText(t.type) || !t.s) return false;
    char const* separators = c.compar == COMPAR_MATCH_BOOLEAN ? " " : " ,";
    char const* found = nullptr;
    uint64_t size = 0;
    for (uint64_t i = 0; i < t.length;) {
        if (t.s[i] == '\0') return false;
        if (std::strchr(separators, t.s[i])) {
            ++i;
            continue;
        }
        uint64_t j = i;
        while (j < t.length && t.s[j] && !std::strchr(separators, t.s[j])) ++j;
        if (found) return false;
        found = t.s + i;
        size = j - i;
        i = j;
    }
    if (!found) return false;
    if (c.compar == COMPAR_MATCH_BOOLEAN) {
        if (*found == '-') return false;
        if (*found == '+') ++found, --size;
    }
    if (size == 0) return false;
    *word = found;
    *length = size;
    return true;
}

// A MATCH over the full-text index the table is hinted to: one word read through that index
// gives the word's entries (the word fills the index's word column, so the entries of longer
// words that begin with it stay out and no row comes twice). The MATCH stays in the filter.
bool WordRange(Reading const& r, PhysIndex* index, uint32_t first) {
    OVQL_QUERY* q = r.q;
    if (index->count < 2 || !FromFree(q) || !ToFree(q)) return false;
    uint64_t width = index->fields[1].keywidth;
    if (width == 0 || width > kKeyRoom) return false;
    bool done = false;
    Walk(q, first, [&](uint32_t a, uint32_t b) {
        Cond const& c = q->conds[a];
        if (done || a != b || !(r.marks[a] & kConjunct) || c.index != index) return;
        if (c.compar != COMPAR_MATCH_BOOLEAN && c.compar != COMPAR_MATCH_NATURAL) return;
        char const* word;
        uint64_t length;
        if (!OneWord(c, &word, &length) || length > width) return;
        char text[kOvqlKeyText];
        std::memcpy(text, word, size_t(length));
        std::memset(text + length, ' ', size_t(width - length));
        SetKey(q->from_key, text, width);
        SetKey(q->to_key, text, width);
        q->from_compar = COMPAR_GE;
        q->to_compar = COMPAR_LE;
        done = true;
    });
    return done;
}

// Keeps the statement's index choice only when the range can be read through it.
PhysIndex* ReadIndex(Table* t) {
    if (!t->by_index || t->index_count == 0 || !t->indexes || !t->indexes[0].name) return nullptr;
    return t->indexes[0].index;
}

}  // namespace

int _ovql_OptimizeConds(OVQL_QUERY* q, uint32_t first) {
    if (q->tables.count == 0 || first >= q->conds.count) return kOvqlDone;
    Table* t = &q->tables[0];
    if (!t->ptable) return kOvqlDone;

    uint32_t n = q->conds.count;
    // Per element a byte of marks and a word of the group stack, on the heap for long lists only;
    // without them nothing is bound, which is always right.
    constexpr uint32_t kShort = 64;
    alignas(uint32_t) unsigned char local[kShort * (sizeof(uint32_t) + 1)];
    void* room = n <= kShort ? local : OvqlMalloc(size_t(n) * (sizeof(uint32_t) + 1));
    if (!room) return kOvqlDone;
    uint32_t* stack = static_cast<uint32_t*>(room);
    uint8_t* marks = reinterpret_cast<uint8_t*>(stack + n);
    if (MarkConjuncts(q, first, marks, stack)) {
        Reading r{q, t, t->ptable, nullptr, t->ptable->keylen, marks};
        PhysIndex* hinted = t->index_count && t->indexes ? t->indexes[0].index : nullptr;
        bool words = false;
        if (hinted && hinted->type == INDEX_FULLTEXT) {
            // Read through a full-text index only for the entries of one word; anything else
            // reads the table itself, where every row comes once.
            words = WordRange(r, hinted, first);
            t->by_index = words ? 1 : 0;
        }
        if (!words) {
            r.index = ReadIndex(t);
            if (r.index) r.keylen = r.index->keylen;
            Walk(q, first, [&](uint32_t a, uint32_t b) { OptimizeCond(r, a, b); });
        }
    }
    if (room != local) std::free(room);
    return kOvqlDone;
}

namespace {

// The table column an ORDER BY entry sorts by, when it is a plain column of the first table.
PhysField* OrderColumn(OVQL_QUERY* q, Order const& o) {
    if (o.table != 0 || o.column < 0 || uint32_t(o.column) >= q->columns.count) return nullptr;
    Column const& c = q->columns[uint32_t(o.column)];
    if (c.type != COLUMN_FIELD || c.field >= q->fields.count) return nullptr;
    Field const& f = q->fields[c.field];
    if (!f.alias || f.alias->table != &q->tables[0]) return nullptr;
    return f.pfield;
}

// A column's value sorts as its index text only when that text sorts like the values: a key
// column's row value is its key text, but ORDER BY sorts numbers as numbers.
bool SortsAsIndexed(PhysField const* f) { return SortsLikeValues(f); }

}  // namespace

int _ovql_OptimizeOrder(OVQL_QUERY* q) {
    if (q->orders.count == 0 || q->tables.count == 0 || q->group) return 1;
    Table* t = &q->tables[0];
    PhysTable* pt = t->ptable;
    if (t->index_count > 0 || !pt || pt->indexes.count == 0) return 1;
    // Bounds the statement gave itself are texts of the table's own key.
    if (q->from_compar != COMPAR_NONE || q->to_compar != COMPAR_NONE) return 1;

    PhysIndex* best = nullptr;
    uint32_t best_score = 0;
    for (uint32_t i = 0; i < pt->indexes.count; ++i) {
        PhysIndex* x = &pt->indexes[i];
        if (x->type == INDEX_FULLTEXT || x->count <= 1) continue;
        uint32_t score = 0;
        while (score < q->orders.count && score + 1 < x->count) {
            PhysField* f = OrderColumn(q, q->orders[score]);
            if (!f || f != x->columns[score + 1]) break;
            ++score;
        }
        if (score > best_score) {
            best = x;
            best_score = score;
        }
    }
    if (!best) return 1;

    char* name = OvqlStrdup(best->name);
    if (!name) return OVQL_ERROR(1001, q->ovql), 0;
    if (t->index_capacity == 0) {
        auto* list = static_cast<TableIndex*>(OvqlCalloc(1, sizeof(TableIndex)));
        if (!list) {
            std::free(name);
            return OVQL_ERROR(1001, q->ovql), 0;
        }
        std::free(t->indexes);
        t->indexes = list;
        t->index_capacity = 1;
    }
    t->indexes[0].name = name;
    t->indexes[0].index = best;
    t->indexes[0].file = nullptr;
    t->index_count = 1;
    t->by_index = 1;

    if (best_score < q->orders.count) return 1;
    for (uint32_t i = 0; i < q->orders.count; ++i) {
        if (q->orders[i].desc) return 1;
        if (!SortsAsIndexed(best->columns[i + 1])) return 1;
    }
    q->orders.count = 0;
    return 1;
}
