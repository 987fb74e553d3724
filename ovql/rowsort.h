// How stored rows compare under the statement's ORDER BY list: the sorts of the executor and the
// bounded selection of the row store share it, so that both give rows the same order.
#pragma once

#include <cstring>
#include <vector>

#include "ovql/catalog.h"
#include "ovql/engine.h"
#include "ovql/number.h"

namespace ovqlrows {

inline bool IsText(ConstantType t) { return t == CONST_STRING || t == CONST_BLOB; }
inline bool IsInteger(ConstantType t) { return t == CONST_INT || t == CONST_LONG; }

template <class T>
int Sign(T a, T b) {
    return a < b ? -1 : b < a ? 1 : 0;
}

// A value as a number: integers converted, a text read as a number, anything else 0.
inline ovql_number AsNumber(Constant const& c) {
    switch (c.type) {
    case CONST_INT:
    case CONST_LONG: return static_cast<ovql_number>(c.l);
    case CONST_DOUBLE: return c.d;
    case CONST_STRING:
    case CONST_BLOB: return c.s ? ovql::ReadNumber(c.s) : static_cast<ovql_number>(0);
    default: return static_cast<ovql_number>(0);
    }
}

inline int CompareBytes(Constant const& l, Constant const& r) {
    uint64_t n = l.length < r.length ? l.length : r.length;
    int c = n ? std::memcmp(l.s, r.s, n) : 0;
    if (c) return c < 0 ? -1 : 1;
    return Sign(l.length, r.length);
}

// NULL sorts below every value and equals only NULL, so grouping never merges a NULL row with
// its neighbour and the order stays consistent. Other mixed kinds are converted.
inline int CompareCells(Constant const& l, Constant const& r) {
    if (l.type == CONST_NULL || r.type == CONST_NULL) return Sign(int(l.type != CONST_NULL), int(r.type != CONST_NULL));
    if (l.type > CONST_LONG || r.type > CONST_LONG) return 0;
    if (IsInteger(l.type) && IsInteger(r.type)) return Sign(l.l, r.l);
    if (IsText(l.type) && IsText(r.type)) return CompareBytes(l, r);
    if (l.type == CONST_DOUBLE && r.type == CONST_DOUBLE) return Sign(l.d, r.d);
    if (IsText(l.type) && IsInteger(r.type)) return Sign(l.s ? ovql::ReadInteger(l.s) : 0, int64_t(r.l));
    if (IsInteger(l.type) && IsText(r.type)) return Sign(int64_t(l.l), r.s ? ovql::ReadInteger(r.s) : 0);
    return Sign(AsNumber(l), AsNumber(r));
}

// Whether a cell's text stands for a number: a key column of a number type holds its key text
// ("        10", or a record number), which sorts as the number, not as its characters.
inline bool NumberText(Constant const& c, PhysField const* f) {
    if (!IsText(c.type) || !f) return false;
    return f->vclass == CONST_INT || f->vclass == CONST_LONG || f->vclass == CONST_DOUBLE;
}

inline bool IntegerColumn(PhysField const* f) { return f && (f->vclass == CONST_INT || f->vclass == CONST_LONG); }

// As CompareCells, for cells that came from the columns lf and rf (none for a computed value).
inline int CompareValues(Constant const& l, PhysField const* lf, Constant const& r, PhysField const* rf) {
    bool ln = NumberText(l, lf), rn = NumberText(r, rf);
    if ((ln || rn) && l.type != CONST_NULL && r.type != CONST_NULL) {
        bool lwhole = ln ? IntegerColumn(lf) : IsInteger(l.type);
        bool rwhole = rn ? IntegerColumn(rf) : IsInteger(r.type);
        if (lwhole && rwhole) {
            int64_t a = ln ? (l.s ? ovql::ReadInteger(l.s) : 0) : l.l;
            int64_t b = rn ? (r.s ? ovql::ReadInteger(r.s) : 0) : r.l;
            return Sign(a, b);
        }
        return Sign(AsNumber(l), AsNumber(r));
    }
    return CompareCells(l, r);
}

// The keys a sort compares, fixed before it starts: the cell of each entry and its direction.
struct SortKey {
    uint32_t cell;
    bool desc;
};

enum class Entries { all, grouping, ordering };

struct SortState {
    bool duplicated = false;  // rows merged by grouping go last
    std::vector<SortKey> keys;
    // grouping: the grouping entries only; ordering: the others, which ORDER BY wrote.
    SortState(OVQL_QUERY* q, Entries which, bool dup) : duplicated(dup) {
        uint32_t base = q->fields.count + q->aggregates.count;
        for (uint32_t i = 0; i < q->orders.count; ++i) {
            Order const& o = q->orders[i];
            if (which == Entries::grouping && !o.group) continue;
            if (which == Entries::ordering && o.group) continue;
            if (o.column < 0 || uint32_t(o.column) >= q->columns.count) continue;
            keys.push_back({base + uint32_t(o.column), o.desc != 0});
        }
    }
};

inline int CompareRows(SortState const& s, PhysResult const* a, PhysResult const* b) {
    if (s.duplicated && a->merged != b->merged) return a->merged ? 1 : -1;
    for (SortKey const& k : s.keys) {
        PhysValue const& l = a->cells[k.cell];
        PhysValue const& r = b->cells[k.cell];
        int c = IsInteger(l.type) && IsInteger(r.type) ? Sign(l.l, r.l) : CompareValues(l, l.field, r, r.field);
        if (c) return k.desc ? -c : c;
    }
    return 0;
}

}  // namespace ovqlrows
