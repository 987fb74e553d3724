// The table scanner: each level of the recursion walks one table in key order (or backwards, or
// through an index), loads each record into the table's column values, carries out the joins
// that belong to it or nests the next table, filters the combined row and hands it to the row
// handler. The per-record loop is kept free of allocations once the column buffers have grown.
#include "ovql/scan.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bcd.h"
#include "core/tagged.h"
#include "ovql/catalog.h"
#include "ovql/cells.h"
#include "ovql/dates.h"
#include "ovql/engine.h"
#include "ovql/integrity.h"
#include "ovql/number.h"
#include "ovql/select.h"
#include "ovql/textutil.h"

uint64_t _ovql_nRecordsRead = 0;

namespace {

// Set while the SELECT executor scans: its row store reads only the statement's fields, so a
// lone table's records are decoded only as far as the statement names their columns. Other
// callers of the scan get every column of each record.
bool g_namedOnly = false;

bool IsText(ConstantType t) { return t == CONST_STRING || t == CONST_BLOB; }
bool IsDateForm(enum_field_types t) { return t >= OVQL_TYPE_DATE4 && t <= OVQL_TYPE_DATEDAYS; }

// A cell that holds no text only changes kind: the call that frees one is made for texts alone,
// since a scan sets each cell once a record.
void SetNull(Constant& c) {
    if (IsText(c.type)) _ovql_FreePhysString(&c);
    else c.type = CONST_NULL;
}

void SetInteger(Constant& c, ConstantType kind, int64_t v) {
    SetNull(c);
    c.type = kind;
    c.l = v;
    c.length = 0;
}

void SetNumber(Constant& c, ovql_number d) {
    SetNull(c);
    c.type = CONST_DOUBLE;
    c.d = d;
    c.length = 0;
}

// The cell keeps its buffer and takes the bytes with a NUL after them. A scan sets texts once a
// column a record, so the test for room and the copy are made in place.
[[gnu::always_inline]] inline bool SetText(OVQL* ovql, PhysField& f, char const* text, size_t n) {
    Constant& c = f.value;
    bool room = IsText(c.type) && c.s && c.capacity >= n + 1;
    if (!room && !_ovql_AllocPhysString(ovql, &f, &c, n)) return false;
    ovql::CopyBytes(f.value.s, text, n);
    f.value.s[n] = '\0';
    f.value.length = n;
    f.value.type = f.blob ? CONST_BLOB : CONST_STRING;
    return true;
}

// The empty value of the kind the cell has: a NULL stays NULL.
bool SetEmpty(OVQL* ovql, PhysField& f) {
    Constant& c = f.value;
    switch (c.type) {
    case CONST_INT:
    case CONST_LONG: c.l = 0; return true;
    case CONST_DOUBLE: c.d = ovql::FromBinary(0.0); return true;
    case CONST_STRING:
    case CONST_BLOB: {
        ConstantType kind = c.type;
        if (!_ovql_AllocPhysString(ovql, &f, &c, 0)) return false;
        c.s[0] = '\0';
        c.length = 0;
        c.type = kind;
        return true;
    }
    default: return true;
    }
}

void NullTable(Table* t) {
    PhysTable* pt = t->ptable;
    for (uint32_t i = 0; i < pt->fields.count; ++i) SetNull(pt->fields[i].value);
}

OvqlFile* IndexFile(Table* t) {
    if (!t->by_index || t->index_count == 0 || !t->indexes[0].name) return nullptr;
    return t->indexes[0].file;
}

// The key the level compares with its range: the index's when the table is read through one.
char const* CurrentKey(Table* t) {
    OvqlFile* x = IndexFile(t);
    OvqlFile* f = x ? x : t->file;
    return f && f->key ? f->key : "";
}

uint64_t Step(Table* t, bool desc) {
    uint64_t n = desc ? _ovql_ReadPrev(t, nullptr) : _ovql_ReadNext(t, nullptr);
    if (n) ++_ovql_nRecordsRead;
    return n;
}

uint64_t ReadKey(Table* t, char const* key) {
    uint64_t n = _ovql_Read(t, key);
    if (n) ++_ovql_nRecordsRead;
    return n;
}

// What loading a record of a table sets, worked out once for a scan rather than once a record:
// the key columns taken from the key text, and the record's items in order up to the last one
// that is wanted (those after it are not even stepped over), each marked taken or only stepped
// over. Other columns keep what they held.
struct RowPlan {
    struct KeyText {
        PhysField* field;
        uint64_t offset;
        uint64_t width;
        bool trimmed;  // a text column's cell leaves out the blanks that fill its key text
    };
    struct Item {
        PhysField* field;
        bool wanted;
    };
    std::vector<KeyText> keys;
    std::vector<Item> items;

    // With wanted, only the columns it marks; without, every column.
    void Make(PhysTable* pt, uint8_t const* wanted) {
        keys.clear();
        items.clear();
        uint32_t end = pt->fields.count;
        if (wanted)
            while (end > 0 && !wanted[end - 1]) --end;
        size_t lastItem = 0;
        for (uint32_t i = 0; i < end; ++i) {
            PhysField& f = pt->fields[i];
            bool want = !wanted || wanted[i];
            if (f.key > 0) {
                items.push_back({&f, want});
                if (want) lastItem = items.size();
            } else if (want) {
                keys.push_back({&f, f.key < 0 ? 0 : f.KeyOffset(), f.key < 0 ? pt->keylen : f.keywidth,
                                f.TextKey()});
            }
        }
        items.resize(lastItem);
    }
};

// In line in each caller: a scan's LoadRow then walks the key texts and the record in one frame.
[[gnu::always_inline]] inline bool MapRecord(OVQL_QUERY* q, OvqlFile* file, RowPlan const& plan);

// The plan of every column of a table, made again at each call into one reused plan: a joined
// record or a rewritten one is loaded whole, once.
RowPlan const& WholeRow(PhysTable* pt) {
    thread_local RowPlan plan;
    plan.Make(pt, nullptr);
    return plan;
}

// strnlen's answer for a key column's text: the first eight bytes are searched as one word, the
// rest (wider columns) by strnlen. Only the width's bytes are read.
[[gnu::always_inline]] inline size_t KeyTextLength(char const* s, size_t width) {
    static_assert(std::endian::native == std::endian::little, "the first NUL is the word's lowest flag");
    if (width < 8) return strnlen(s, width);
    uint64_t w;
    std::memcpy(&w, s, 8);
    // The lowest byte flagged is the first NUL: a borrow runs only upwards from a zero byte.
    uint64_t zero = (w - 0x0101010101010101ULL) & ~w & 0x8080808080808080ULL;
    if (zero) return size_t(__builtin_ctzll(zero) >> 3);
    return width == 8 ? 8 : 8 + strnlen(s + 8, width - 8);
}

// The key columns take their texts from the data file's key, the others come from the record.
bool LoadRow(OVQL_QUERY* q, Table* t, RowPlan const& plan) {
    OvqlFile* d = t->file;
    uint64_t room = d->keyroom;
    for (RowPlan::KeyText const& k : plan.keys) {
        uint64_t offset = k.offset > room ? room : k.offset;
        uint64_t width = k.width > room - offset ? room - offset : k.width;
        char const* text = d->key + offset;
        size_t n = KeyTextLength(text, width);
        if (k.trimmed) n = _ovql_TrimmedLength(text, n);
        if (!SetText(q->ovql, *k.field, text, n)) return false;
    }
    return MapRecord(q, d, plan);
}

// Every column of a record read once, as a join reads its tables.
bool LoadRow(OVQL_QUERY* q, Table* t) { return LoadRow(q, t, WholeRow(t->ptable)); }

// The columns of table t that the WHERE list reads, marked in wanted, when the list holds only
// comparisons of t's columns with constants: then a record can be judged before it is loaded
// whole, and most of a filtered scan's records never are. False for anything else (a MATCH, a
// computed column, another table's column), which the whole row decides.
bool FilterColumns(OVQL_QUERY* q, Table* t, std::vector<uint8_t>& wanted) {
    PhysTable* pt = t->ptable;
    wanted.assign(pt->fields.count, 0);
    bool any = false;
    for (uint32_t i = 0; i < q->conds.count; ++i) {
        Cond const& c = q->conds[i];
        if (c.type != COND_COMPARISON) continue;
        if (c.compar == COMPAR_MATCH_BOOLEAN || c.compar == COMPAR_MATCH_NATURAL) return false;
        for (Value const* v : {&c.left, &c.right}) {
            if (v->kind == VALUE_CONSTANT || v->kind == VALUE_NULL) continue;
            if (v->kind != VALUE_FIELD || !v->field || v->field->table != pt) return false;
            uint32_t at = 0;
            while (at < pt->fields.count && &pt->fields[at] != v->field) ++at;
            if (at == pt->fields.count) return false;
            wanted[at] = 1;
            any = true;
        }
    }
    return any;
}

// Whether the WHERE list reads nothing but comparisons of t's own columns, t being the only
// table of its kind in the statement: then t's record alone decides it.
bool OwnFilter(OVQL_QUERY* q, Table* t) {
    for (uint32_t i = 0; i < q->tables.count; ++i)
        if (&q->tables[i] != t && q->tables[i].ptable == t->ptable) return false;
    std::vector<uint8_t> wanted;
    return FilterColumns(q, t, wanted);
}

// The place of column f among table pt's columns; false when f is not one of them.
bool ColumnAt(PhysTable* pt, PhysField const* f, uint32_t* at) {
    for (uint32_t i = 0; i < pt->fields.count; ++i)
        if (&pt->fields[i] == f) return *at = i, true;
    return false;
}

// Whether field i is the one COUNT(*) counts through: that field is made for it alone.
bool CountsOnly(OVQL_QUERY* q, uint32_t i) {
    for (uint32_t a = 0; a < q->aggregates.count; ++a) {
        Column const& c = q->aggregates[a];
        if (c.function == FN_COUNT_ALL && c.type == COLUMN_FIELD && c.field == i) return true;
    }
    return false;
}

// The columns of table t a SELECT of t alone ever looks at, marked in needed: its fields (the
// rows, expressions and sort keys read only those), the columns of the WHERE list and the text
// columns of a MATCH's index. The items of the others are only stepped over, so a COUNT or a SUM
// decodes no column it does not read. False when every column is to be loaded: another
// statement, a join, a list that names no field at all, or anything that names no column of t.
// With uncounted, a key column that only COUNT(*) reads is left out: a key's text is never NULL,
// so the count does not depend on it.
bool SelectColumns(OVQL_QUERY* q, Table* t, std::vector<uint8_t>& needed, bool uncounted = false) {
    if (q->type != QUERY_SELECT || q->tables.count != 1 || q->joins.count || q->fields.count == 0) return false;
    PhysTable* pt = t->ptable;
    needed.assign(pt->fields.count, 0);
    uint32_t at = 0;
    for (uint32_t i = 0; i < q->fields.count; ++i) {
        PhysField const* f = q->fields[i].pfield;
        if (!f || !ColumnAt(pt, f, &at)) return false;
        if (uncounted && f->key <= 0 && CountsOnly(q, i)) continue;
        needed[at] = 1;
    }
    for (uint32_t i = 0; i < q->conds.count; ++i) {
        Cond const& c = q->conds[i];
        if (c.type != COND_COMPARISON) continue;
        for (Value const* v : {&c.left, &c.right}) {
            if (v->kind == VALUE_FIELD) {
                if (!v->field || !ColumnAt(pt, v->field, &at)) return false;
                needed[at] = 1;
            } else if (v->kind != VALUE_CONSTANT && v->kind != VALUE_NULL && v->kind != VALUE_COLUMN) {
                return false;
            }
        }
        if (c.compar == COMPAR_MATCH_BOOLEAN || c.compar == COMPAR_MATCH_NATURAL) {
            if (!c.index) return false;
            for (uint32_t k = 0; k < c.index->count; ++k) {
                PhysField const* f = c.index->columns ? c.index->columns[k] : nullptr;
                if (f && ColumnAt(pt, f, &at)) needed[at] = 1;
            }
        }
    }
    return true;
}

ovql_number FromDfp(decimal64 v) {
#ifdef OVQL_IEEE
    dfp2ieee(&v);
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
#else
    return v;
#endif
}

// ---------------------------------------------------------------- joins

// A number in the form of the source column's display format: texts are read as numbers.
bool PrintNumber(OVQL_QUERY* q, PhysField const* src, Constant const& value, std::vector<char>& out) {
    char const* format = src->format ? src->format : "";
    size_t n = std::strlen(format);
    char last = n ? format[n - 1] : '\0';
    ovql_number d;
    int64_t whole;
    bool integer = value.type == CONST_INT || value.type == CONST_LONG;
    if (integer) {
        whole = value.l;
        d = ovql::ReadNumber(std::to_string(value.l).c_str());
    } else if (value.type == CONST_DOUBLE) {
        d = value.d;
        whole = _ovql_WholeNumber(d);
    } else {
        d = ovql::ReadNumber(value.s ? value.s : "");
        whole = _ovql_WholeNumber(d);
    }
    int w = -1;
    if (last == 'f' || last == 'G' || last == 'g' || last == 'a') {
        w = ovql::FormatNumber(out.data(), out.size(), format, d);
    } else if (last == 'd') {
        bool wide = n >= 2 && format[n - 2] == 'l';
        w = wide ? std::snprintf(out.data(), out.size(), format, long(whole))
                 : std::snprintf(out.data(), out.size(), format, int(whole));
    } else {
        Constant text = value;
        if (IsText(text.type)) text.s = OvqlStrndup(value.s ? value.s : "", value.length);
        if (IsText(text.type) && !text.s) return OVQL_ERROR(1001, q->ovql), false;
        if (!_ovql_ToString(q, &text)) return false;
        out.assign(text.s, text.s + text.length);
        out.push_back('\0');
        _ovql_FreeValue(&text);
        return true;
    }
    if (w < 0) out[0] = '\0';
    return true;
}

// The text the source value takes in the target's place of a key.
bool IsClockType(enum_field_types t) {
    return t == OVQL_TYPE_DATE || t == OVQL_TYPE_TIME || t == OVQL_TYPE_DATETIME || t == OVQL_TYPE_TIMESTAMP;
}

bool JoinText(OVQL_QUERY* q, PhysField const* src, PhysField const* dst, std::vector<char>& out) {
    Constant const& v = src->value;
    // Room from the columns' widths: a wide DECIMAL never overruns a fixed buffer.
    out.assign(src->display + src->keywidth + dst->keywidth + 64, '\0');
    if (IsDateForm(dst->type)) {
        _ovql_str_storage_date(out.data(), out.size(), &v, dst);
        return true;
    }
    if (dst->vclass == CONST_DOUBLE) {
        // A DECIMAL key holds its number in its own width and scale, which another number
        // column's format (another precision, or a table written before keys made room for sign
        // and point) would not give.
        PhysField const* form = dst->type == OVQL_TYPE_DECIMAL && _ovql_IsFieldNum(src->type) ? dst : src;
        if (IsText(v.type)) {
            Constant number{};
            number.type = CONST_DOUBLE;
            number.d = ovql::ReadNumber(v.s ? v.s : "");
            return PrintNumber(q, form, number, out);
        }
        return PrintNumber(q, form, v, out);
    }
    if (v.type == CONST_INT || v.type == CONST_LONG || v.type == CONST_DOUBLE) return PrintNumber(q, src, v, out);
    bool whole = src->vclass == CONST_INT || src->vclass == CONST_LONG;
    if (IsText(v.type) && whole && (dst->vclass == CONST_INT || dst->vclass == CONST_LONG)) {
        // A whole-number key column holds its key text, which for a direct table is its record
        // number written from the left: it goes into the joined key as the number it is, in the
        // joined column's own form.
        Constant number{};
        number.type = CONST_LONG;
        number.l = ovql::ReadInteger(v.s ? v.s : "");
        return PrintNumber(q, dst, number, out);
    }
    out.assign(v.s ? v.s : "", (v.s ? v.s : "") + v.length);
    out.push_back('\0');
    return true;
}

// The entries of the chain that starts at k.
uint32_t ChainEnd(OVQL_QUERY* q, uint32_t k) {
    while (k + 1 < q->joins.count && q->joins[k].and_follows) ++k;
    return k;
}

uint32_t TableNumber(OVQL_QUERY* q, Table* t) {
    for (uint32_t i = 0; i < q->tables.count; ++i)
        if (&q->tables[i] == t) return i;
    return q->tables.count;
}

bool Handed(int r, bool& handed, bool& stop) {
    if (r == 0) return false;
    handed = true;
    if (r == 1) stop = true;
    return true;
}

bool WritingStatement(QueryType type);
bool WriteJoins(OVQL_QUERY* q, uint32_t t, bool desc);

// Carries out the join entries from j for the current row of level t. False after a failure
// that ends the scan; rows handed by a whole-table join scan set the statement's stored flag.
bool Joins(OVQL_QUERY* q, uint32_t t, uint32_t j, bool desc) {
    if (WritingStatement(q->type)) return WriteJoins(q, t, desc);
    JoinMethod method = JOIN_SCAN;
    std::vector<char> key;
    for (uint32_t k = j; k < q->joins.count;) {
        Join& e = q->joins[k];
        uint32_t level = e.left_table ? TableNumber(q, e.left_table) : q->tables.count;
        if (level < t || level >= q->tables.count || !e.right_table) {
            ++k;
            continue;
        }
        Table* joined = e.right_table;
        uint32_t last = ChainEnd(q, k);
        key.assign(joined->ptable->keylen + 1, '\0');
        if (e.type == JOIN_NATURAL) {
            for (uint32_t i = k; i <= last; ++i) {
                Join& c = q->joins[i];
                // A NULL into a key column that allows none has set 1020; the scan goes on.
                // A whole-number key column's text (a direct table's record number) counts as its
                // number in the joined column's key.
                if (c.left_field && c.right_field)
                    _ovql_ForeignKeyText(q, key.data(), c.right_field, c.right_field, &c.left_field->value);
            }
            method = q->joins[last].method;
        } else if (e.type == JOIN_INNER || e.type == JOIN_LEFT) {
            method = NonNaturalJoin(q, k, key.data());
        }
        uint32_t number = TableNumber(q, joined);
        if (method == JOIN_PREFIX) {
            if (!ReadTables(number, last + 1, q, false, key.data(), COMPAR_PREFIX, nullptr, COMPAR_NONE)) return false;
            // The rest of the list was carried out inside that scan, for each of its records.
            return true;
        } else if (method == JOIN_EXACT) {
            if (ReadKey(joined, key.data())) {
                if (!LoadRow(q, joined)) return false;
            } else if (_ovql_ReadGivenUp(q->ovql)) {
                return false;
            } else {
                NullTable(joined);
            }
        } else {
            if (desc) _ovql_ReadEnd(joined);
            else _ovql_ReadTop(joined);
            bool handed = false, stop = false;
            bool got = false;
            while (!stop && (got = Step(joined, desc) != 0)) {
                if (_ovql_Interrupted(q->ovql)) return false;
                if (!LoadRow(q, joined)) return false;
                if (q->fields_stored) continue;
                if (q->conds.count && !IsInFilter(q, false)) continue;
                if (!Handed(ManageRecord(q, int(number), desc, false), handed, stop)) return false;
            }
            if (!got && _ovql_ReadGivenUp(q->ovql)) return false;
            // This combination has been handed already: the level must not hand it again.
            if (handed) q->fields_stored = 1;
        }
        k = last + 1;
    }
    return true;
}

// SELECT ... ORDER BY the key columns of a lone table, from the first one on in key order and in
// one direction, is the order of the key walk: the walk goes backwards for DESC, when the entries
// name the whole key (so that no two rows tie, whose order a backward walk would turn round).
void KeyColumnsOrder(OVQL_QUERY* q, uint32_t t, bool* desc, bool* ordered) {
    if (q->type != QUERY_SELECT || q->tables.count != 1 || q->joins.count) return;
    PhysTable const* pt = q->tables[t].ptable;
    uint32_t named = 0;
    bool down = false;
    for (uint32_t i = 0; i < q->orders.count; ++i) {
        Order const& o = q->orders[i];
        if (o.column < 0 || uint32_t(o.column) >= q->columns.count) return;
        Column const& c = q->columns[uint32_t(o.column)];
        if (c.type != COLUMN_FIELD || c.field >= q->fields.count) return;
        PhysField const* f = q->fields[c.field].pfield;
        if (!f || f->table != pt || f->key != 0 || f->KeyNumber() != named) return;
        if (!_ovql_KeySortsLikeValues(f)) return;
        if (named == 0) down = o.desc != 0;
        if ((o.desc != 0) != down) return;
        // The whole key named: later entries can never decide.
        if (++named == pt->key_count) break;
    }
    if (named == 0 || (down && named != pt->key_count)) return;
    // A key range is walked forwards from its start.
    if (down && (q->from_key[0] || q->to_key[0])) return;
    *desc = down;
    *ordered = true;
}

// Level t's direction and whether its rows arrive in the ORDER BY order.
void Direction(OVQL_QUERY* q, uint32_t t, bool* desc, bool* ordered) {
    bool named = false;
    for (uint32_t i = 0; i < q->orders.count; ++i) {
        Order const& o = q->orders[i];
        // An expression's entry (table -1) depends on every table: no walk gives its order.
        if (o.table != int32_t(t) && o.table >= 0) continue;
        named = true;
        if (o.column < 0 || uint32_t(o.column) >= q->columns.count) continue;
        Column const& c = q->columns[uint32_t(o.column)];
        if (c.type != COLUMN_FIELD || c.field >= q->fields.count) continue;
        PhysField const* f = q->fields[c.field].pfield;
        if (f && f->key < 0 && f->table == q->tables[t].ptable) {
            *desc = o.desc != 0;
            *ordered = true;
            return;
        }
    }
    *desc = false;
    *ordered = !named;
    if (named) KeyColumnsOrder(q, t, desc, ordered);
}

bool WritingStatement(QueryType type) {
    return type == QUERY_DELETE || type == QUERY_UPDATE || type == QUERY_TRUNCATE;
}

// The table keys one walk through an index has met. A writer may move a record along the index
// while the walk goes on (its new entry is written before its old one goes), and the walk may meet
// it again under its new entry: it is passed over then, so that a statement has each row once.
// A direct table's records are known by their numbers: a few in a small table of slots, and once
// they are many (as a walk over most of a file meets them) a bit each for the numbers up to the
// highest met, when such bits take no more room than the slots. The key texts of a keyed table
// are all of one width (the file's key length, NUL-padded), so they lie one after the other, and
// each slot holds a key's hash beside its number. A key met for the first time costs a look at
// one slot, most often.
class SeenKeys {
public:
    SeenKeys(bool numbered, size_t width) : numbered_(numbered), width_(width ? width : 1) {}
    bool Numbered() const { return numbered_; }
    // True the first time the record number is met.
    bool First(uint32_t n) {
        if (n / 64 < bits_.size()) {
            uint64_t bit = uint64_t(1) << (n % 64);
            if (bits_[n / 64] & bit) return false;
            bits_[n / 64] |= bit;
            return true;
        }
        if ((count_ + 1) * 2 > slots_.size()) Grow();
        size_t mask = slots_.size() - 1;
        for (size_t i = Spread(n) & mask;; i = (i + 1) & mask) {
            if (slots_[i] == n) return false;
            if (slots_[i] != 0) continue;
            slots_[i] = n;
            ++count_;
            if (n > top_) top_ = n;
            if (count_ >= 64 && top_ / 8 <= slots_.size() * sizeof slots_[0]) Spill();
            return true;
        }
    }
    // True the first time the key text (its first width bytes) is met.
    bool First(char const* key) {
        uint32_t hash = uint32_t(std::hash<std::string_view>{}(std::string_view(key, width_)));
        if ((count_ + 1) * 2 > slots_.size()) Grow();
        size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            uint64_t slot = slots_[i];
            if (slot == 0) {
                keys_.append(key, width_);
                slots_[i] = uint64_t(hash) << 32 | ++count_;
                return true;
            }
            if (uint32_t(slot >> 32) == hash &&
                std::memcmp(keys_.data() + (uint32_t(slot) - 1) * width_, key, width_) == 0)
                return false;
        }
    }

private:
    static uint32_t Spread(uint32_t n) { return n * 0x9E3779B1u; }
    // The numbers in the slots move over into bits up to the highest of them.
    void Spill() {
        bits_.resize(std::max<size_t>(top_ / 64 + 1, bits_.size()), 0);
        for (uint64_t n : slots_)
            if (n != 0) bits_[n / 64] |= uint64_t(1) << (n % 64);
        slots_.clear();
        count_ = 0;
        top_ = 0;
    }
    // The slots of the numbers, or of the keys' hashes and their numbers: twice the room.
    void Grow() {
        std::vector<uint64_t> old(slots_.empty() ? 64 : slots_.size() * 2, 0);
        old.swap(slots_);
        size_t mask = slots_.size() - 1;
        for (uint64_t slot : old) {
            if (slot == 0) continue;
            size_t i = (numbered_ ? Spread(uint32_t(slot)) : slot >> 32) & mask;
            while (slots_[i] != 0) i = (i + 1) & mask;
            slots_[i] = slot;
        }
    }
    bool numbered_;
    size_t width_;
    size_t count_ = 0;             // the numbers or keys in the slots
    uint32_t top_ = 0;             // the highest number in the slots
    std::vector<uint64_t> bits_;   // a bit per number below their end
    std::string keys_;             // the keys met, one after the other
    // 0 for none, else a record number, or a key's hash and its number + 1.
    std::vector<uint64_t> slots_;
};

// LIMIT reached with nothing left that could change which rows are kept.
bool EarlyStop(OVQL_QUERY* q, bool ordered) {
    if (!q->limit) return false;
    // Over a join, a level's walk orders only its own rows: the rows of the levels around it
    // come in their own order, so only the sort over every row knows which are kept.
    bool keeps = q->orders.count == 0 || (ordered && q->tables.count == 1);
    // A writing statement's LIMIT counts its target's records, not the rows their children
    // bring: over a join the target's level stops (ReadTables).
    if (WritingStatement(q->type) && q->tables.count > 1) return false;
    if (WritingStatement(q->type) && keeps) return q->affected >= q->limit;
    // An aggregate needs every row, whatever LIMIT says.
    return !q->distinct && !q->group && q->aggregates.count == 0 && q->rows_kept >= _ovql_RowsWanted(q) && keeps;
}

// ---------------------------------------------------------------- joins of writing statements

// The index a joined table is read through, when it is.
PhysIndex const* ReadIndexOf(Table* t) {
    if (!t->by_index || t->index_count == 0 || !t->indexes[0].name || !t->indexes[0].file) return nullptr;
    return t->indexes[0].index;
}

// The place of a table column in the key a table is read by: its own key place, or its copy in
// the index; none when that key does not hold it.
PhysField const* KeyPlace(PhysIndex const* through, PhysField const* column) {
    if (!through) return column->key == 0 ? column : nullptr;
    for (uint32_t i = 1; i < through->count; ++i)
        if (through->columns && through->columns[i] == column) return &through->fields[i];
    return nullptr;
}

// Whether the record loaded for table agrees with every pair of columns its joins name: a read
// of a key prefix or of the whole table meets records of other values too.
bool PairsHold(OVQL_QUERY* q, Table* table) {
    for (uint32_t k = 0; k < q->joins.count; ++k) {
        Join const& e = q->joins[k];
        if (e.right_table != table || !e.left_field || !e.right_field) continue;
        if (!_ovql_SameForeignValue(q, e.left_field, e.right_field)) return false;
    }
    return true;
}

// The key a chain of pairs gives its joined table and how much of it is known: the length of
// the known bytes from the start (0 when a pair's place is not in that key or a value is NULL).
uint64_t ChainKey(OVQL_QUERY* q, uint32_t k, uint32_t last, PhysIndex const* through, std::vector<char>& key,
                  bool* null) {
    Table* joined = q->joins[k].right_table;
    uint64_t keylen = through ? through->keylen : joined->ptable->keylen;
    key.assign(keylen + 1, '\0');
    std::vector<uint8_t> known(keylen, 0);
    bool placed = true;
    for (uint32_t i = k; i <= last; ++i) {
        Join const& c = q->joins[i];
        if (!c.left_field || !c.right_field) continue;
        if (c.left_field->value.type == CONST_NULL) *null = true;
        PhysField const* place = KeyPlace(through, c.right_field);
        if (!place || place->KeyOffset() + place->keywidth > keylen) {
            placed = false;
            continue;
        }
        PhysField open = *place;
        open.nullable = 1;
        if (!_ovql_ForeignKeyText(q, key.data(), &open, c.right_field, &c.left_field->value)) return 0;
        std::memset(known.data() + place->KeyOffset(), 1, place->keywidth);
    }
    if (!placed) return 0;
    uint64_t n = 0;
    while (n < keylen && known[n]) ++n;
    key[n] = '\0';
    return n;
}

// Writing statements follow foreign keys: every table a row's table leads to is a branch of its
// own. Each join of table t reads the records its pairs name (by the whole key, a key prefix,
// through the foreign key's index, or the whole table, the pairs checked on every record) and
// hands them with their own branches while the sibling branches stay empty, so that a parent's
// children of several tables never multiply into each other. A record read by its whole key
// stays loaded for the branches after it. Rows handed set the statement's stored flag.
bool WriteJoins(OVQL_QUERY* q, uint32_t t, bool desc) {
    Table* current = &q->tables[t];
    bool any = false;
    std::vector<char> key;
    for (uint32_t k = 0; k < q->joins.count;) {
        uint32_t last = ChainEnd(q, k);
        Join const& e = q->joins[k];
        Table* joined = e.right_table;
        uint32_t number = joined ? TableNumber(q, joined) : q->tables.count;
        // Each table is read below the one before it, so a cycle of joins ends.
        if (e.left_table != current || number >= q->tables.count || number <= t || !joined->file) {
            k = last + 1;
            continue;
        }
        PhysIndex const* through = ReadIndexOf(joined);
        bool null = false;
        uint64_t known = ChainKey(q, k, last, through, key, &null);
        if (ovql_errno(q->ovql)) return false;
        k = last + 1;
        if (null) {
            NullTable(joined);
            continue;
        }
        q->fields_stored = 0;
        if (!through && known == joined->ptable->keylen) {
            if (ReadKey(joined, key.data())) {
                if (!LoadRow(q, joined)) return false;
                if (!PairsHold(q, joined)) NullTable(joined);
            } else if (_ovql_ReadGivenUp(q->ovql)) {
                return false;
            } else {
                NullTable(joined);
            }
            if (!WriteJoins(q, number, desc)) return false;
        } else if (known) {
            if (!ReadTables(number, 0, q, false, key.data(), COMPAR_PREFIX, nullptr, COMPAR_NONE)) return false;
        } else {
            if (!ReadTables(number, 0, q, true, nullptr, COMPAR_NONE, nullptr, COMPAR_NONE)) return false;
        }
        if (q->fields_stored) any = true;
    }
    q->fields_stored = any ? 1 : 0;
    return true;
}

}  // namespace

// ---------------------------------------------------------------- records

bool MapRecordToPhysFields(OVQL_QUERY* q, PhysTable* table, OvqlFile* file) {
    return MapRecord(q, file, WholeRow(table));
}

namespace {

// The value of a fixed-size item whose bytes start at p, with left bytes after its tag; the
// position moves past the item. False, with nothing moved, when the item is cut short.
template <class T>
[[gnu::always_inline]] inline bool TakeFixed(unsigned char const* p, size_t left, size_t& pos, T& v) {
    if (left < sizeof v) return false;
    std::memcpy(&v, p, sizeof v);
    pos += 1 + sizeof v;
    return true;
}

// A record's items are taken in place, one switch an item: the tag gives the size, and an item of
// a kind a column holds that lies wholly inside the record lands in its column. The first item
// that is not such decides the rest of the record: past the end of the bytes, or an item cut
// short (a length past them, a negative one), every column left is NULL; tag 0 or a kind no
// column holds ends the items, and every column left takes its kind's empty value.
[[gnu::always_inline]] inline bool MapRecord(OVQL_QUERY* q, OvqlFile* file, RowPlan const& plan) {
    OVQL* ovql = q ? q->ovql : nullptr;
    auto const* rec = reinterpret_cast<unsigned char const*>(file->record);
    size_t length = file->record ? file->reclen : 0;
    size_t pos = 0;
    RowPlan::Item const* item = plan.items.data();
    RowPlan::Item const* end = item + plan.items.size();
    for (; item != end; ++item) {
        if (pos >= length) break;
        unsigned char const* p = rec + pos + 1;
        size_t left = length - pos - 1;
        Constant& c = item->field->value;
        switch (rec[pos]) {
        case ovrin::TAG_INT16: {
            int16_t h;
            if (!TakeFixed(p, left, pos, h)) break;
            if (item->wanted) SetInteger(c, CONST_INT, h);
            continue;
        }
        case ovrin::TAG_INT32: {
            int32_t l;
            if (!TakeFixed(p, left, pos, l)) break;
            if (item->wanted) SetInteger(c, CONST_LONG, l);
            continue;
        }
        case ovrin::TAG_DFP: {
            decimal64 d;
            if (!TakeFixed(p, left, pos, d)) break;
            if (item->wanted) SetNumber(c, FromDfp(d));
            continue;
        }
        case ovrin::TAG_IEEE: {
            double d;
            if (!TakeFixed(p, left, pos, d)) break;
            if (item->wanted) SetNumber(c, ovql::FromBinary(d));
            continue;
        }
        case ovrin::TAG_STRING: {
            if (left < 1 || size_t(p[0]) > left - 1) break;
            size_t n = p[0];
            pos += 2 + n;
            if (item->wanted && !SetText(ovql, *item->field, reinterpret_cast<char const*>(p + 1), n)) return false;
            continue;
        }
        case ovrin::TAG_LSTRING: {
            if (left < 4) break;
            int32_t l;
            std::memcpy(&l, p, 4);
            if (l < 0 || size_t(l) > left - 4) break;
            pos += 5 + size_t(l);
            if (item->wanted && !SetText(ovql, *item->field, reinterpret_cast<char const*>(p + 4), size_t(l)))
                return false;
            continue;
        }
        default: break;
        }
        break;
    }
    if (item == end) return true;
    // The item that stopped the walk: a kind a column holds means its bytes ran out.
    bool empty = false;
    if (pos < length) {
        unsigned tag = rec[pos];
        empty = !(tag == ovrin::TAG_INT16 || tag == ovrin::TAG_DFP || tag == ovrin::TAG_STRING ||
                  tag == ovrin::TAG_LSTRING || tag == ovrin::TAG_IEEE || tag == ovrin::TAG_INT32);
    }
    for (; item != end; ++item) {
        if (!item->wanted) continue;
        if (empty) {
            if (!SetEmpty(ovql, *item->field)) return false;
        } else {
            SetNull(item->field->value);
        }
    }
    return true;
}

}  // namespace

void CopyRowToPhysFields(OVQL_QUERY* q, PhysValue* cells) {
    for (uint32_t i = 0; i < q->fields.count; ++i) {
        PhysValue const& cell = cells[i];
        PhysField* f = cell.field ? cell.field : q->fields[i].pfield;
        if (!f) continue;
        if (IsText(cell.type)) {
            ConstantType kind = cell.type;
            if (!SetText(q->ovql, *f, cell.s ? cell.s : "", cell.s ? cell.length : 0)) continue;
            f->value.type = kind;
        } else if (cell.type == CONST_DOUBLE) {
            SetNumber(f->value, cell.d);
        } else if (cell.type == CONST_INT || cell.type == CONST_LONG) {
            SetInteger(f->value, cell.type, cell.l);
        } else {
            SetNull(f->value);
        }
    }
}

JoinMethod NonNaturalJoin(OVQL_QUERY* q, uint32_t k, char* key) {
    Join& first = q->joins[k];
    Table* joined = first.right_table;
    uint64_t keylen = joined && joined->ptable ? joined->ptable->keylen : 0;
    std::memset(key, 0, keylen + 1);
    std::vector<char> text;
    uint32_t last = ChainEnd(q, k);
    for (uint32_t i = k; i <= last; ++i) {
        Join& e = q->joins[i];
        PhysField* src = e.left_field;
        PhysField* dst = e.right_field;
        if (!src || !dst) continue;
        uint64_t offset = dst->KeyOffset();
        uint64_t width = dst->keywidth;
        if (offset > keylen) continue;
        if (width > keylen - offset) width = keylen - offset;
        if (src->value.type == CONST_NULL) {
            if (!dst->nullable)
                OVQL_ERROR(1020, q->ovql, dst->table && dst->table->name ? dst->table->name : "", dst->name);
            else std::memset(key + offset, ' ', width);
            continue;
        }
        // A date or time is held as a number that the key stores in its column's own form: the
        // value is placed as a row of the joined table with that value would key it, whatever
        // form the column it comes from shows it in.
        if (src->type == dst->type && IsClockType(dst->type) && offset + dst->keywidth <= keylen) {
            if (!_ovql_KeyText(q, key, dst, dst, &src->value)) return first.method ? first.method : JOIN_SCAN;
            continue;
        }
        if (!JoinText(q, src, dst, text)) continue;
        _ovql_CopyStringToBuffer(key, offset, width, text.data(), strnlen(text.data(), text.size()));
    }
    return first.method ? first.method : JOIN_SCAN;
}

// ---------------------------------------------------------------- the walk

bool ReadTables(uint32_t t, uint32_t j, OVQL_QUERY* q, bool from_top, char const* from_key, ComparType from_compar,
                char const* to_key, ComparType to_compar) {
    if (t >= q->tables.count) return true;
    Table* table = &q->tables[t];
    if (!table->file || !table->ptable) return true;
    bool desc, ordered;
    Direction(q, t, &desc, &ordered);
    if (from_key && !*from_key) from_key = nullptr;
    if (to_key && !*to_key) to_key = nullptr;
    size_t from_len = from_key ? std::strlen(from_key) : 0;
    size_t to_len = to_key ? std::strlen(to_key) : 0;

    // A lone table read by a SELECT: nothing but this walk uses its channel until the walk ends,
    // so its steps may come several to one call of the channel.
    bool runs = t == 0 && q->type == QUERY_SELECT && q->tables.count == 1 && q->joins.count == 0;
    if (runs) _ovql_ReadInRuns(table, true);
    uint64_t got = 0;
    if (from_top) {
        if (desc) _ovql_ReadEnd(table);
        else _ovql_ReadTop(table);
    }
    if (from_key) {
        got = ReadKey(table, from_key);
        // A record held past the lock time-out (or a SIGTERM while it was waited for) is not one
        // that is missing: nothing is read from where it would stand.
        if (!got && _ovql_ReadGivenUp(q->ovql)) {
            if (runs) _ovql_ReadInRuns(table, false);
            NullTable(table);
            return false;
        }
        if (got && from_compar == COMPAR_GT) got = Step(table, desc);
        else if (!got && (from_compar == COMPAR_GT || from_compar == COMPAR_GE || from_compar == COMPAR_PREFIX))
            got = Step(table, desc);
        // The index entry of the key names a record deleted since: the entries after it may
        // still hold the key (the loop below tells).
        else if (!got && from_compar == COMPAR_EQ && table->file->lost)
            got = Step(table, desc);
    } else {
        got = Step(table, desc);
    }

    // A lone table filtered on its own columns loads those first and the rest only for the
    // records that pass.
    std::vector<uint8_t> wanted;
    bool prefilter = q->tables.count == 1 && q->joins.count == 0 && q->conds.count && FilterColumns(q, table, wanted);
    // What a row loads once it passes (the filter's columns are in already), or everything.
    std::vector<uint8_t> rest;
    bool partial = g_namedOnly && SelectColumns(q, table, rest);
    // Once the rows fold into the first one kept, COUNT(*) reads no more of a key column it
    // counts through, and that column's text stays as the last load left it.
    std::vector<uint8_t> folded;
    bool lean = partial && SelectColumns(q, table, folded, true) && folded != rest;
    if (partial && prefilter)
        for (size_t i = 0; i < rest.size(); ++i) {
            rest[i] = rest[i] && !wanted[i];
            if (lean) folded[i] = folded[i] && !wanted[i];
        }
    RowPlan first, then, counted;
    if (prefilter) first.Make(table->ptable, wanted.data());
    then.Make(table->ptable, partial ? rest.data() : nullptr);
    if (lean) counted.Make(table->ptable, folded.data());
    RowPlan const* load = &then;

    bool ok = true, handed = false;
    // Writing statements: rows handed by the levels below this one, for the caller's stored flag.
    bool writing = WritingStatement(q->type), below = false;
    bool judge_first = writing && t == 0 && q->joins.count && q->conds.count && OwnFilter(q, table);
    // A writing statement's LIMIT over the children its target brings: the target's level, the
    // outermost, stops once LIMIT records have given rows, each with all its children's rows.
    // With ORDER BY every row is needed before the sort knows which records are kept.
    bool by_target = writing && t == 0 && q->tables.count > 1 && q->limit && q->orders.count == 0;
    uint64_t targets = 0;
    // A walk through an index meets a record once.
    std::optional<SeenKeys> seen;
    if (IndexFile(table)) seen.emplace(table->ptable->org == 'd', table->file->keylen);
    auto met = [&] {
        if (!seen) return false;
        OvqlFile const* d = table->file;
        return !(seen->Numbered() ? seen->First(uint32_t(d->recnum)) : seen->First(d->key));
    };
    // The innermost level of a reading statement with no range, no join and nothing judged before
    // the load, and not through an index: each record is loaded, judged and handed on, and the
    // walk steps on.
    bool plain = !seen && !writing && !prefilter && !from_key && !to_key && q->joins.count == 0 &&
                 t + 1 >= q->tables.count;
    while (plain && got) {
        if (_ovql_Interrupted(q->ovql)) {
            ok = false;
            break;
        }
        q->fields_stored = 0;
        if (!LoadRow(q, table, *load)) {
            ok = false;
            break;
        }
        bool stop = false;
        if (!q->conds.count || IsInFilter(q, false)) {
            if (!Handed(ManageRecord(q, int(t), desc, desc ? false : ordered), handed, stop)) {
                ok = false;
                break;
            }
            if (lean && load == &then && _ovql_StoredFoldsFields(q)) load = &counted;
        }
        if (stop || EarlyStop(q, ordered)) break;
        got = Step(table, desc);
    }
    while (!plain && got) {
        // A SIGTERM closes the files; the statement ends with 1011 before touching them again.
        if (_ovql_Interrupted(q->ovql)) {
            ok = false;
            break;
        }
        q->fields_stored = 0;
        char const* key = CurrentKey(table);
        if (from_key && (from_compar == COMPAR_EQ || from_compar == COMPAR_PREFIX) &&
            std::strncmp(key, from_key, from_len) != 0)
            break;
        if (to_key) {
            int c = std::strncmp(key, to_key, to_len);
            if ((to_compar == COMPAR_LT && c >= 0) || (to_compar == COMPAR_LE && c > 0)) break;
        }
        // A walk forwards from its start hands nothing that lies before it, whatever a step met
        // (a record another process moved while the walk stood on it is under its new key).
        if (from_key && !desc && std::strncmp(key, from_key, from_len) < 0) {
            got = Step(table, desc);
            continue;
        }
        if (met()) {
            got = Step(table, desc);
            continue;
        }
        uint64_t kept = q->rows_kept;
        bool passed = false;
        if (prefilter) {
            if (!LoadRow(q, table, first)) {
                ok = false;
                break;
            }
            passed = IsInFilter(q, false);
        }
        if ((!prefilter || passed) && !LoadRow(q, table, *load)) {
            ok = false;
            break;
        }
        if (writing && t > 0 && !PairsHold(q, table)) {
            got = Step(table, desc);
            continue;
        }
        // A target record the WHERE list refuses leads to no row: its children are not read.
        if (judge_first && !IsInFilter(q, false)) {
            got = Step(table, desc);
            continue;
        }
        bool hand;
        if (prefilter) {
            hand = passed;
        } else if (q->joins.count) {
            if (!Joins(q, t, j, desc)) {
                ok = false;
                break;
            }
            hand = !q->fields_stored;
            below = below || (writing && !hand);
        } else if (t + 1 < q->tables.count) {
            if (!ReadTables(t + 1, 0, q, true, nullptr, COMPAR_NONE, nullptr, COMPAR_NONE)) {
                ok = false;
                break;
            }
            hand = false;
        } else {
            hand = true;
        }
        bool stop = false;
        if (hand && (prefilter || !q->conds.count || IsInFilter(q, false))) {
            if (!Handed(ManageRecord(q, int(t), desc, desc ? false : ordered), handed, stop)) {
                ok = false;
                break;
            }
            if (lean && load == &then && _ovql_StoredFoldsFields(q)) load = &counted;
        }
        if (stop || EarlyStop(q, ordered)) break;
        if (by_target && q->rows_kept > kept && ++targets >= q->limit) break;
        if (to_key && to_compar == COMPAR_EQ && std::strncmp(key, to_key, to_len) == 0) break;
        got = Step(table, desc);
    }
    // A walk that a read gave up on (a record held past the lock time-out, a SIGTERM while it was
    // waited for) did not reach the end of the table.
    if (ok && !got && _ovql_ReadGivenUp(q->ovql)) ok = false;
    if (runs) _ovql_ReadInRuns(table, false);
    NullTable(table);
    if (handed || below) q->fields_stored = 1;
    return ok;
}

bool ScanSelectedColumns(OVQL_QUERY* q) {
    bool outer = g_namedOnly;
    g_namedOnly = true;
    bool ok = ScanTables(q);
    g_namedOnly = outer;
    return ok;
}

bool ScanTables(OVQL_QUERY* q) {
    if (!q || q->tables.count == 0) return true;
    q->fields_stored = 0;
    // The cells of a writing statement's tables hold what the statement before left there (the
    // integrity checks fill them): a child branch not yet read must not carry those values into
    // its sibling's rows, where the actions would take them for children of this row.
    if (WritingStatement(q->type))
        for (uint32_t i = 0; i < q->tables.count; ++i)
            if (q->tables[i].ptable) NullTable(&q->tables[i]);
    char const* from = q->from_key;
    char const* to = q->to_key;
    ComparType from_compar = q->from_compar, to_compar = q->to_compar;
    bool ok;
    if (*from && std::strcmp(from, to) != 0) {
        ok = ReadTables(0, 0, q, false, from, from_compar, to, to_compar);
    } else if (*from) {
        PhysTable* pt = q->tables[0].ptable;
        if (pt && std::strlen(from) < pt->keylen) {
            // A partial key: every record that starts with it.
            if (from_compar == COMPAR_EQ) from_compar = COMPAR_GE;
            if (to_compar == COMPAR_EQ) to_compar = COMPAR_LE;
        }
        ok = ReadTables(0, 0, q, false, from, from_compar, to, to_compar);
    } else if (*to) {
        // No start key: the walk starts at the first record.
        ok = ReadTables(0, 0, q, true, nullptr, COMPAR_NONE, to, to_compar);
    } else {
        ok = ReadTables(0, 0, q, true, nullptr, COMPAR_NONE, nullptr, COMPAR_NONE);
    }
    // A join key refused on the way (1020) lets the walk finish but fails the statement.
    return ok && ovql_errno(q->ovql) == 0;
}
