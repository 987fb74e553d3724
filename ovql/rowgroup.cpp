// Grouping rows as they arrive. A group keeps its first row in scan order, the one the stable
// sort of every row would have put first, and its aggregates fold the later rows in scan order,
// the order they had in the sorted run. That holds only while no ORDER BY entry reorders the
// rows inside a group, and while equal grouping values are exactly those the sort finds equal:
// values of one kind per grouping column (integers, texts or numbers, NULL beside any of them).
#include "ovql/rowgroup.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "ovql/catalog.h"
#include "ovql/rowsort.h"
#include "ovql/scan.h"
#include "ovql/select.h"

using namespace ovqlrows;

namespace {

// Integers below this hold exactly in a number of either build (2^53 is above it), and so do
// their sums while they stay below it: folding them as integers gives the same number.
constexpr int64_t kExact = 9000000000000000;

enum class Kind : uint8_t { none, integer, text, number };

// How an aggregate folds: as the engine does (plain), or as an exact integer kept beside the
// cell and written to it when the group ends or a value that is not an integer arrives.
enum class Mode : uint8_t { plain, counter, sum, max, min };

struct Acc {
    int64_t n;
    Mode mode;
};

struct Group {
    PhysResult* head;
    uint64_t rows;
    uint64_t hash;
};

Constant const kNull{};

Constant const& ValueOf(PhysField const* pf) { return pf ? static_cast<Constant const&>(pf->value) : kNull; }

uint64_t Mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h *= 0xff51afd7ed558ccdULL;
    return h ^ (h >> 32);
}

uint64_t HashBytes(char const* s, uint64_t n) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (uint64_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(s[i])) * 0x100000001b3ULL;
    return h;
}

void SetNumber(PhysValue* c, ovql_number d) {
    _ovql_ReleaseCell(c);
    c->type = CONST_DOUBLE;
    c->d = d;
}

}  // namespace

struct OvqlGroups {
    bool direct = false;    // keys and aggregates read straight from the fields: no row per row
    bool computed = false;  // conditions on computed columns wait for the row's columns
    bool gave_up = false;
    std::vector<uint32_t> key_cells;   // per grouping entry, its column's cell
    std::vector<PhysField*> key_fields;  // ... and, direct, the field the column shows
    std::vector<Kind> kinds;             // per grouping entry, the kind its values have had
    std::vector<PhysField*> arguments;   // direct: per aggregate, the field it reads
    std::vector<OvqlShown> shown;        // direct: the columns showing a field
    char* groups = nullptr;            // Group then an Acc per aggregate, stride bytes each
    size_t stride = 0;
    uint64_t count = 0;
    uint64_t room = 0;
    uint32_t* slots = nullptr;  // hash table of group number + 1, 0 when empty
    uint64_t mask = 0;

    Group* At(uint64_t i) { return reinterpret_cast<Group*>(groups + i * stride); }
    static Acc* Accs(Group* g) { return reinterpret_cast<Acc*>(g + 1); }
};

namespace {

bool Planned(OVQL_QUERY* q, OvqlGroups& g, bool computed) {
    uint32_t f = q->fields.count;
    uint32_t base = f + q->aggregates.count;
    if (q->type != QUERY_SELECT || !q->group || q->distinct_aggregate) return false;
    for (uint32_t i = 0; i < q->aggregates.count; ++i)
        if (q->aggregates[i].distinct) return false;
    std::vector<uint32_t> key_columns;
    for (uint32_t i = 0; i < q->orders.count; ++i) {
        Order const& o = q->orders[i];
        if (o.column < 0 || uint32_t(o.column) >= q->columns.count) return false;
        if (!o.group) continue;
        // Its values are known only after the groups are formed.
        if (q->columns[uint32_t(o.column)].aggregate) return false;
        key_columns.push_back(uint32_t(o.column));
    }
    if (key_columns.empty()) return false;
    // An ORDER BY entry may only name a grouping column, equal within a group, or a column of
    // aggregates, which nothing reads before the groups are complete.
    for (uint32_t i = 0; i < q->orders.count; ++i) {
        Order const& o = q->orders[i];
        if (o.group || q->columns[uint32_t(o.column)].aggregate) continue;
        bool grouping = false;
        for (uint32_t c : key_columns) grouping = grouping || c == uint32_t(o.column);
        if (!grouping) return false;
    }
    g.computed = computed;
    g.direct = !computed;
    for (uint32_t j = 0; j < q->columns.count && g.direct; ++j) {
        Column const& c = q->columns[j];
        if (c.type != COLUMN_FIELD || c.field >= f) g.direct = c.type != COLUMN_FIELD && c.aggregate;
    }
    for (uint32_t i = 0; i < q->aggregates.count && g.direct; ++i) {
        Column const& agg = q->aggregates[i];
        g.direct = agg.type == COLUMN_FIELD && agg.field < f;
        if (g.direct) g.arguments.push_back(q->fields[agg.field].pfield);
    }
    if (g.direct) g.shown = _ovql_ShownFields(q);
    for (uint32_t c : key_columns) {
        g.key_cells.push_back(base + c);
        g.key_fields.push_back(g.direct ? q->fields[q->columns[c].field].pfield : nullptr);
        g.kinds.push_back(Kind::none);
    }
    g.stride = sizeof(Group) + size_t(q->aggregates.count) * sizeof(Acc);
    return true;
}

Constant const& Key(OvqlGroups const& g, PhysResult const* row, size_t k) {
    return g.direct ? ValueOf(g.key_fields[k]) : row->cells[g.key_cells[k]];
}

Constant const& Argument(OVQL_QUERY* q, OvqlGroups const& g, PhysResult const* row, uint32_t a) {
    return g.direct ? ValueOf(g.arguments[a]) : row->cells[q->fields.count + a];
}

// The hash of the row's grouping values; false when a value's kind breaks the grouping.
bool HashKeys(OvqlGroups& g, PhysResult const* row, uint64_t* hash) {
    uint64_t h = 0;
    for (size_t k = 0; k < g.key_cells.size(); ++k) {
        Constant const& v = Key(g, row, k);
        Kind kind = Kind::none;
        uint64_t part = 0;
        switch (v.type) {
        case CONST_NULL: break;
        case CONST_INT:
        case CONST_LONG:
            kind = Kind::integer;
            part = uint64_t(v.l);
            break;
        case CONST_STRING:
        case CONST_BLOB:
            kind = Kind::text;
            part = v.s ? HashBytes(v.s, v.length) : 0;
            break;
        case CONST_DOUBLE: {
            // NaN equals everything under the sort's comparison: no hash can follow that.
            if (!(v.d == v.d)) return false;
            kind = Kind::number;
            // Numbers the sort finds equal (1.0 and 1.00, 0 and -0) have the same whole part.
            ovql_number limit = static_cast<ovql_number>(kExact);
            part = v.d < -limit ? 1 : limit < v.d ? 2 : uint64_t(int64_t(v.d));
            break;
        }
        default: return false;
        }
        if (kind != Kind::none) {
            if (g.kinds[k] == Kind::none) g.kinds[k] = kind;
            if (g.kinds[k] != kind) return false;
        }
        h = Mix(h, (uint64_t(kind) << 56) ^ part);
    }
    *hash = h;
    return true;
}

bool SameKeys(OvqlGroups const& g, PhysResult const* row, PhysResult const* head) {
    for (size_t k = 0; k < g.key_cells.size(); ++k) {
        Constant const& l = Key(g, row, k);
        Constant const& r = head->cells[g.key_cells[k]];
        if (IsInteger(l.type) && IsInteger(r.type) ? l.l != r.l : CompareCells(l, r) != 0) return false;
    }
    return true;
}

// The way an aggregate folds, from its group's first value before it is prepared.
Acc Start(Column const& agg, Constant const& first) {
    if (agg.function == kCount || agg.function == FN_COUNT_ALL) return {1, Mode::counter};
    Mode mode = agg.function == kSum || agg.function == kAvg ? Mode::sum
                : agg.function == kMax                       ? Mode::max
                : agg.function == kMin                       ? Mode::min
                                                             : Mode::plain;
    if (first.type == CONST_NULL) return {0, mode};
    if (IsInteger(first.type) && first.l < kExact && -kExact < first.l) return {first.l, mode};
    return {0, Mode::plain};
}

void Flush(Acc& acc, PhysValue* cell) {
    if (acc.mode == Mode::plain) return;
    SetNumber(cell, static_cast<ovql_number>(acc.n));
    acc.mode = Mode::plain;
}

bool Fold(OVQL_QUERY* q, Column& agg, PhysValue* cell, Acc& acc, Constant const& v) {
    switch (acc.mode) {
    case Mode::plain: return _ovql_FoldValue(q, &agg, cell, v);
    case Mode::counter:
        if (v.type != CONST_NULL) ++acc.n;
        return true;
    default: break;
    }
    // A NULL counts as 0, as the engine's fold reads it.
    int64_t x = 0;
    if (v.type != CONST_NULL) {
        if (!IsInteger(v.type) || v.l >= kExact || v.l <= -kExact) {
            Flush(acc, cell);
            return _ovql_FoldValue(q, &agg, cell, v);
        }
        x = v.l;
    }
    if (acc.mode == Mode::sum) {
        int64_t sum = acc.n + x;
        if (sum >= kExact || sum <= -kExact) {
            Flush(acc, cell);
            return _ovql_FoldValue(q, &agg, cell, v);
        }
        acc.n = sum;
    } else if (acc.mode == Mode::max ? acc.n < x : x < acc.n) {
        acc.n = x;
    }
    return true;
}

bool Grow(OVQL_QUERY* q, OvqlGroups& g) {
    if (g.count == g.room) {
        uint64_t room = g.room ? g.room * 2 : 64;
        auto* grown = static_cast<char*>(OvqlRealloc(g.groups, room * g.stride));
        if (!grown) return OVQL_ERROR(1001, q->ovql), false;
        g.groups = grown;
        g.room = room;
    }
    // At most half the slots in use.
    if (2 * (g.count + 1) > g.mask + 1 || !g.slots) {
        uint64_t size = g.slots ? 2 * (g.mask + 1) : 256;
        auto* slots = static_cast<uint32_t*>(OvqlCalloc(size, sizeof(uint32_t)));
        if (!slots) return OVQL_ERROR(1001, q->ovql), false;
        for (uint64_t i = 0; i < g.count; ++i) {
            uint64_t s = g.At(i)->hash & (size - 1);
            while (slots[s]) s = (s + 1) & (size - 1);
            slots[s] = uint32_t(i + 1);
        }
        std::free(g.slots);
        g.slots = slots;
        g.mask = size - 1;
    }
    return true;
}

bool NewGroup(OVQL_QUERY* q, OvqlGroups& g, PhysResult* row, PhysResult** scratch, uint64_t hash) {
    // Four thousand million groups would overflow a slot.
    if (g.count >= UINT32_MAX - 1) return OVQL_ERROR(1001, q->ovql), false;
    if (!Grow(q, g)) return false;
    PhysResult* head = row;
    if (g.direct) {
        head = _ovql_NewStoredRow(q);
        if (!head) return OVQL_ERROR(1001, q->ovql), false;
        _ovql_AppendStoredRow(q, head);
        if (!_ovql_FillStoredFields(q, head, false) || !_ovql_EvaluateRowColumns(q, head, false) ||
            !_ovql_EvaluateRowAggregates(q, head))
            return false;
    } else {
        // The scratch row becomes the group's row; the next row gets a new one.
        *scratch = nullptr;
        _ovql_AppendStoredRow(q, head);
    }
    uint64_t slot = hash & g.mask;
    while (g.slots[slot]) slot = (slot + 1) & g.mask;
    Group* group = g.At(g.count);
    *group = {head, 1, hash};
    g.slots[slot] = uint32_t(++g.count);
    Acc* accs = OvqlGroups::Accs(group);
    uint32_t f = q->fields.count;
    for (uint32_t a = 0; a < q->aggregates.count; ++a) {
        PhysValue* cell = &head->cells[f + a];
        accs[a] = Start(q->aggregates[a], *cell);
        _ovql_PrepareAggregate(q, &q->aggregates[a], cell);
    }
    q->rows_kept = g.count;
    return true;
}

}  // namespace

OvqlGroups* _ovql_PlanGroups(OVQL_QUERY* q, bool computed) {
    auto* g = new (std::nothrow) OvqlGroups;
    if (g && Planned(q, *g, computed)) return g;
    delete g;
    return nullptr;
}

bool _ovql_GroupsGaveUp(OvqlGroups const* g) { return g && g->gave_up; }

std::vector<OvqlShown> _ovql_ShownFields(OVQL_QUERY* q) {
    std::vector<OvqlShown> shown;
    for (uint32_t j = 0; j < q->columns.count; ++j) {
        Column const& c = q->columns[j];
        if (c.type == COLUMN_FIELD && c.field < q->fields.count) shown.push_back({j, q->fields[c.field].pfield});
    }
    return shown;
}

void _ovql_MeasureShown(OVQL_QUERY* q, std::vector<OvqlShown>& shown) {
    if (!q->maxima) return;
    uint64_t* maxima = q->maxima;
    // Walked by pointer: the list's size is read once, not again after each column.
    OvqlShown* s = shown.data();
    OvqlShown* end = s + shown.size();
    while (s < end) {
        // As the row store measures a stored cell showing the field.
        Constant const& v = ValueOf(s->field);
        uint64_t width = s->field ? s->field->display : 0;
        uint64_t length = width;
        if (v.type == CONST_NULL || v.type == CONST_BLOB)
            length = 4;
        else if (v.type == CONST_STRING)
            length = v.length < width ? v.length : width;
        if (length > maxima[s->column]) {
            maxima[s->column] = length;
            // No later row can widen a column that reached both bounds: it is measured no more.
            if (length >= width && length >= 4) {
                *s = *--end;
                shown.pop_back();
                continue;
            }
        }
        ++s;
    }
}

bool _ovql_GroupRow(OVQL_QUERY* q, OvqlGroups* g, PhysResult** scratch) {
    // A walk of joined tables may hand more rows before it stops.
    if (g->gave_up) return true;
    PhysResult* row = nullptr;
    if (g->direct) {
        _ovql_MeasureShown(q, g->shown);
    } else {
        if (!*scratch && !(*scratch = _ovql_NewStoredRow(q))) return OVQL_ERROR(1001, q->ovql), false;
        row = *scratch;
        if (!_ovql_FillStoredFields(q, row, true) || !_ovql_EvaluateRowColumns(q, row, false)) return false;
        // A condition on a computed column is decided now that the row's columns are known.
        if (g->computed && !IsInFilter(q, true)) return true;
        if (!_ovql_EvaluateRowAggregates(q, row)) return false;
    }
    uint64_t hash;
    if (!HashKeys(*g, row, &hash)) {
        g->gave_up = true;
        return true;
    }
    q->rows_evaluated++;
    Group* group = nullptr;
    if (g->slots)
        for (uint64_t slot = hash & g->mask; g->slots[slot]; slot = (slot + 1) & g->mask) {
            Group* at = g->At(g->slots[slot] - 1);
            if (at->hash == hash && SameKeys(*g, row, at->head)) {
                group = at;
                break;
            }
        }
    if (!group) return NewGroup(q, *g, row, scratch, hash);
    group->rows++;
    Acc* accs = OvqlGroups::Accs(group);
    uint32_t f = q->fields.count;
    for (uint32_t a = 0; a < q->aggregates.count; ++a)
        if (!Fold(q, q->aggregates[a], &group->head->cells[f + a], accs[a], Argument(q, *g, row, a))) return false;
    return true;
}

void _ovql_EndGroups(OVQL_QUERY* q, OvqlGroups* g) {
    uint32_t f = q->fields.count;
    for (uint64_t i = 0; i < g->count; ++i) {
        Group* group = g->At(i);
        Acc* accs = OvqlGroups::Accs(group);
        for (uint32_t a = 0; a < q->aggregates.count; ++a) {
            PhysValue* cell = &group->head->cells[f + a];
            Flush(accs[a], cell);
            _ovql_EndAggregate(q->aggregates[a], cell, group->rows);
        }
    }
}

void _ovql_FreeGroups(OvqlGroups* g) {
    if (!g) return;
    std::free(g->groups);
    std::free(g->slots);
    delete g;
}
