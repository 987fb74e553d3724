// SELECT execution: the scan fills the row store, then the stored rows get their columns
// computed, are sorted, have their aggregates computed group by group and are grouped, and the
// output columns are described.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ovql/catalog.h"
#include "ovql/number.h"
#include "ovql/rowgroup.h"
#include "ovql/rowsort.h"
#include "ovql/scan.h"
#include "ovql/select.h"

using namespace ovqlrows;

namespace {

ovql_number Number(int64_t v) { return static_cast<ovql_number>(v); }

void SetNumber(PhysValue* c, ovql_number d) {
    _ovql_ReleaseCell(c);
    c->type = CONST_DOUBLE;
    c->d = d;
}

// Whether a column's values are numbers even where a row holds them as text: a key column keeps
// the text of its key, and an aggregate over it still counts with its numbers.
bool NumericColumn(PhysField const* f) {
    if (!f) return false;
    switch (f->type) {
    case OVQL_TYPE_DECIMAL:
    case OVQL_TYPE_TINY:
    case OVQL_TYPE_SHORT:
    case OVQL_TYPE_LONG:
    case OVQL_TYPE_FLOAT:
    case OVQL_TYPE_DOUBLE:
    case OVQL_TYPE_LONGLONG:
    case OVQL_TYPE_INT24:
    case OVQL_TYPE_NEWDECIMAL: return true;
    default: return false;
    }
}

// One integer sort key beside its row, so that comparing reads neither row.
struct IntegerKey {
    int64_t key;
    PhysResult* row;
};

// The usual sort of one integer column: the keys are read once into a contiguous array and
// sorted there, which spares the comparisons their two row and cell lookups. False when the
// sort is not of that shape (several keys, merged rows going last, a cell of another kind).
bool SortIntegers(OVQL_QUERY* q, PhysResult** rows, uint64_t n, SortState const& s, bool* sorted) {
    *sorted = false;
    if (s.duplicated || s.keys.size() != 1) return true;
    uint32_t cell = s.keys[0].cell;
    // An integer key column's cells hold its key texts, read here once each.
    for (uint64_t i = 0; i < n; ++i) {
        PhysValue const& c = rows[i]->cells[cell];
        if (!IsInteger(c.type) && !(NumberText(c, c.field) && IntegerColumn(c.field))) return true;
    }
    auto* keys = static_cast<IntegerKey*>(OvqlMalloc(n * sizeof(IntegerKey)));
    if (!keys) return OVQL_ERROR(1001, q->ovql), false;
    for (uint64_t i = 0; i < n; ++i) {
        PhysValue const& c = rows[i]->cells[cell];
        keys[i] = {IsInteger(c.type) ? c.l : c.s ? ovql::ReadInteger(c.s) : 0, rows[i]};
    }
    // Stable either way, as the merge sort below.
    if (s.keys[0].desc)
        std::stable_sort(keys, keys + n, [](IntegerKey const& a, IntegerKey const& b) { return b.key < a.key; });
    else
        std::stable_sort(keys, keys + n, [](IntegerKey const& a, IntegerKey const& b) { return a.key < b.key; });
    for (uint64_t i = 0; i < n; ++i) rows[i] = keys[i].row;
    std::free(keys);
    *sorted = true;
    return true;
}

// A stable merge sort: equal rows keep the order they had, and whatever the comparator answers
// it reads only inside the array.
bool SortRows(OVQL_QUERY* q, PhysResult** rows, uint64_t n, SortState const& s) {
    if (n < 2) return true;
    bool sorted;
    if (!SortIntegers(q, rows, n, s, &sorted)) return false;
    if (sorted) return true;
    auto** other = static_cast<PhysResult**>(OvqlMalloc(n * sizeof(PhysResult*)));
    if (!other) return OVQL_ERROR(1001, q->ovql), false;
    PhysResult** from = rows;
    PhysResult** to = other;
    for (uint64_t width = 1; width < n; width *= 2) {
        for (uint64_t lo = 0; lo < n; lo += 2 * width) {
            uint64_t mid = lo + width < n ? lo + width : n;
            uint64_t hi = lo + 2 * width < n ? lo + 2 * width : n;
            uint64_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) to[k++] = CompareRows(s, from[j], from[i]) < 0 ? from[j++] : from[i++];
            while (i < mid) to[k++] = from[i++];
            while (j < hi) to[k++] = from[j++];
        }
        PhysResult** swap = from;
        from = to;
        to = swap;
    }
    if (from != rows) std::memcpy(rows, from, n * sizeof(PhysResult*));
    std::free(other);
    return true;
}

uint64_t Kept(OVQL_QUERY* q) { return q->rows_evaluated < q->rows_kept ? q->rows_evaluated : q->rows_kept; }

// Moves the rows grouping merged behind the others, each part in the order of the statement's
// sort keys, as SortRows with merged rows going last would. When the array is in key order
// already, which it is after the sort that grouping follows, that is a stable partition.
bool MergedLast(OVQL_QUERY* q, PhysResult** rows, uint64_t n) {
    SortState keys{q, Entries::all, false};
    for (uint64_t i = 0; i + 1 < n; ++i)
        if (CompareRows(keys, rows[i], rows[i + 1]) > 0) return SortRows(q, rows, n, SortState{q, Entries::all, true});
    auto** merged = static_cast<PhysResult**>(OvqlMalloc((n ? n : 1) * sizeof(PhysResult*)));
    if (!merged) return OVQL_ERROR(1001, q->ovql), false;
    uint64_t kept = 0, out = 0;
    for (uint64_t i = 0; i < n; ++i) {
        if (rows[i]->merged)
            merged[out++] = rows[i];
        else
            rows[kept++] = rows[i];
    }
    if (out) std::memcpy(rows + kept, merged, out * sizeof(PhysResult*));
    std::free(merged);
    return true;
}

// The length of "%ld" of the value.
int LengthOf(long v) {
    unsigned long u = v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    int n = v < 0 ? 2 : 1;
    while (u >= 10) {
        u /= 10;
        ++n;
    }
    return n;
}

int NumberLength(char const* format, ovql_number d) {
    char text[64];
    int n = ovql::FormatNumber(text, sizeof text, format, d);
    return n > 0 ? n : 0;
}

bool Integral(ovql_number d) {
    if (!(d < Number(INT64_MAX) && Number(INT64_MIN) < d)) return false;
    return Number(int64_t(d)) == d;
}

// The width of the number last measured for a column, by its type and bits: grouped rows carry
// the same aggregate, and formatting it anew for each of them cost more than the rest of the
// row's work. The width depends on nothing else.
struct NumberWidth {
    bool set = false;
    enum_field_types result{};
    unsigned char bits[sizeof(ovql_number)]{};
    uint64_t length = 0;
};

uint64_t MeasureNumber(Column& c, ovql_number d);

uint64_t NumberWidthOf(Column& c, ovql_number d) {
    // Only the formatted widths are worth keeping; a date's depends on the decimals too.
    switch (c.result) {
    case OVQL_TYPE_LONG:
    case OVQL_TYPE_INT24:
    case OVQL_TYPE_TIMESTAMP:
    case OVQL_TYPE_DATETIME:
    case OVQL_TYPE_DATE:
    case OVQL_TYPE_TIME: return MeasureNumber(c, d);
    default: break;
    }
    thread_local NumberWidth last[16];
    NumberWidth& w = last[(reinterpret_cast<uintptr_t>(&c) / sizeof(Column)) % 16];
    if (w.set && w.result == c.result && std::memcmp(w.bits, &d, sizeof d) == 0) {
        // Measuring again would fix the decimals again.
        if (c.result == OVQL_TYPE_DECIMAL && !Integral(d)) c.decimals = 4;
        return w.length;
    }
    w.length = MeasureNumber(c, d);
    w.result = c.result;
    std::memcpy(w.bits, &d, sizeof d);
    w.set = true;
    return w.length;
}

// The width a computed value needs when shown, by the column's type; it may fix the decimals.
uint64_t ValueLength(Column& c, Constant const& v) {
    switch (v.type) {
    case CONST_NULL: return 0;
    case CONST_INT:
    case CONST_LONG: return uint64_t(LengthOf(long(v.l)));
    case CONST_STRING: return v.length;
    case CONST_BLOB: return 4;
    case CONST_DOUBLE: return NumberWidthOf(c, v.d);
    default: return 0;
    }
}

uint64_t MeasureNumber(Column& c, ovql_number d) {
    switch (c.result) {
    case OVQL_TYPE_DECIMAL:
        // Measured as it is shown, every digit, so that no shown value is wider than its column.
        if (!Integral(d)) c.decimals = 4;
        return uint64_t(NumberLength(OVQL_FMT_EXACT, d));
    case OVQL_TYPE_LONG:
    case OVQL_TYPE_INT24: {
        int64_t whole = d < Number(INT64_MAX) && Number(INT64_MIN) < d ? int64_t(d) : 0;
        return uint64_t(LengthOf(long(whole)));
    }
    case OVQL_TYPE_TIMESTAMP:
    case OVQL_TYPE_DATETIME: return 19 + (c.decimals ? c.decimals + 1 : 0);
    case OVQL_TYPE_DATE: return 10;
    case OVQL_TYPE_TIME: return 8 + (c.decimals ? c.decimals + 1 : 0);
    default: return uint64_t(NumberLength(OVQL_FMT_EXACT, d));
    }
}

// An expression whose type no function fixed takes the kind of its first value.
void SettleType(Column& c, Constant const& v) {
    if (c.result != OVQL_TYPE_NULL) return;
    switch (v.type) {
    case CONST_INT: c.result = OVQL_TYPE_SHORT; break;
    case CONST_LONG: c.result = OVQL_TYPE_LONG; break;
    case CONST_DOUBLE: c.result = OVQL_TYPE_DECIMAL; break;
    case CONST_STRING: c.result = OVQL_TYPE_VAR_STRING; break;
    case CONST_BLOB:
        c.result = OVQL_TYPE_VAR_STRING;
        c.blob = 1;
        break;
    default: break;
    }
}

// Evaluates an expression text on the row into the cell.
bool EvaluateInto(OVQL_QUERY* q, Column* c, PhysResult* row, PhysValue* cell) {
    if (!_ovql_EvaluateColumn(q, c, row)) return false;
    _ovql_ReleaseCell(cell);
    // A result read from a date or time column, or counted from one, shows as that column does.
    PhysField const* kind = q->stack && q->depth > 0 ? q->stack[q->depth - 1].field : nullptr;
    if (kind && c->result == OVQL_TYPE_NULL) {
        c->result = kind->type;
        c->decimals = kind->decimals;
    }
    if (!_ovql_Pop(q, cell)) *cell = PhysValue{};
    // A popped text belongs to the cell.
    if (IsText(cell->type) && cell->s) cell->capacity = cell->length + 1;
    // Whatever the text left beside its result goes now.
    while (q->depth > 0) _ovql_FreeValue(&q->stack[--q->depth]);
    cell->field = nullptr;
    return true;
}

bool CopyAggregateCell(OVQL_QUERY* q, PhysResult* to, PhysResult const* from, uint32_t at) {
    PhysValue* cell = &to->cells[at];
    if (!_ovql_CopyCell(q, cell, from->cells[at])) return false;
    cell->field = from->cells[at].field;
    return true;
}

// The aggregate a over the rows from..to-1 of the array, into the first of them and copied to
// the others.
bool AggregateRun(OVQL_QUERY* q, Column& agg, uint32_t at, PhysResult** rows, uint64_t from, uint64_t to, bool copy) {
    PhysValue* target = &rows[from]->cells[at];
    _ovql_PrepareAggregate(q, &agg, target);
    for (uint64_t k = from + 1; k < to; ++k)
        if (!_ovql_FoldValue(q, &agg, target, rows[k]->cells[at])) return false;
    _ovql_EndAggregate(agg, target, to - from);
    if (copy)
        for (uint64_t k = from + 1; k < to; ++k)
            if (!CopyAggregateCell(q, rows[k], rows[from], at)) return false;
    return true;
}

// An aggregate written with DISTINCT over the rows from..to-1: each value other than NULL
// counted once, whichever rows hold it; the result goes into every row of the run.
bool DistinctRun(OVQL_QUERY* q, Column& agg, uint32_t at, PhysResult** rows, uint64_t from, uint64_t to) {
    std::vector<PhysValue const*> values;
    for (uint64_t k = from; k < to; ++k)
        if (rows[k]->cells[at].type != CONST_NULL) values.push_back(&rows[k]->cells[at]);
    auto before = [](PhysValue const* a, PhysValue const* b) { return CompareValues(*a, a->field, *b, b->field) < 0; };
    std::stable_sort(values.begin(), values.end(), before);
    PhysValue result{};
    bool count = agg.function == kCount || agg.function == FN_COUNT_ALL;
    uint64_t distinct = 0;
    bool ok = true;
    for (size_t k = 0; k < values.size() && ok; ++k) {
        if (k && !before(values[k - 1], values[k])) continue;
        if (distinct++ == 0) {
            ok = _ovql_CopyCell(q, &result, *values[k]);
            result.field = values[k]->field;
            if (ok) _ovql_PrepareAggregate(q, &agg, &result);
        } else {
            ok = _ovql_FoldValue(q, &agg, &result, *values[k]);
        }
    }
    if (ok && distinct == 0 && count) SetNumber(&result, Number(0));
    if (ok) _ovql_EndAggregate(agg, &result, distinct);
    for (uint64_t k = from; k < to && ok; ++k) {
        ok = _ovql_CopyCell(q, &rows[k]->cells[at], result);
        rows[k]->cells[at].field = result.field;
    }
    _ovql_ReleaseCell(&result);
    return ok;
}

// Every aggregate group by group: without GROUP BY the rows are one group. Grouping keeps the
// first row of each group afterwards, which so shows its own group's aggregates.
bool ComputeAggregates(OVQL_QUERY* q, PhysResult** rows) {
    uint32_t f = q->fields.count;
    uint64_t n = Kept(q);
    SortState groups{q, Entries::grouping, false};
    for (uint64_t i = 0; i < n;) {
        uint64_t j = i + 1;
        if (q->group)
            while (j < n && CompareRows(groups, rows[i], rows[j]) == 0) ++j;
        else
            j = n;
        for (uint32_t a = 0; a < q->aggregates.count; ++a) {
            Column& agg = q->aggregates[a];
            if (!(agg.distinct ? DistinctRun(q, agg, f + a, rows, i, j) : AggregateRun(q, agg, f + a, rows, i, j, true)))
                return false;
        }
        i = j;
    }
    return true;
}

bool GroupRows(OVQL_QUERY* q, PhysResult** rows, uint64_t total) {
    uint64_t n = Kept(q);
    SortState groups{q, Entries::grouping, false};
    bool merged = false;
    for (uint64_t i = 0; i + 1 < n; ++i)
        if (CompareRows(groups, rows[i], rows[i + 1]) == 0) {
            rows[i + 1]->merged = 1;
            q->rows_kept--;
            merged = true;
        }
    return !merged || MergedLast(q, rows, total);
}

bool EachRow(OVQL_QUERY* q, PhysResult** rows, uint64_t n, bool (*fn)(OVQL_QUERY*, PhysResult*, bool), bool final) {
    for (uint64_t i = 0; i < n; ++i)
        if (!fn(q, rows[i], final)) return false;
    return true;
}

// A grouping entry names a column that holds an aggregate, known only after the final pass.
bool GroupsOnAggregates(OVQL_QUERY* q) {
    for (uint32_t i = 0; i < q->orders.count; ++i) {
        Order const& o = q->orders[i];
        if (o.group && o.column >= 0 && uint32_t(o.column) < q->columns.count && q->columns[uint32_t(o.column)].aggregate)
            return true;
    }
    return false;
}

bool Aggregates(OVQL_QUERY* q, PhysResult* row, bool) { return _ovql_EvaluateRowAggregates(q, row); }

bool Sort(OVQL_QUERY* q, PhysResult** rows, uint64_t n) {
    if (q->orders.count == 0 || n < 2) return true;
    return SortRows(q, rows, n, SortState{q, Entries::all, false});
}

// After grouping, the order ORDER BY asks for: the grouping entries came first in the sorts that
// formed the groups, and would otherwise decide over the entries ORDER BY wrote.
bool SortGrouped(OVQL_QUERY* q, PhysResult** rows, uint64_t n) {
    if (q->orders.count == 0 || n < 2) return true;
    SortState ordering{q, Entries::ordering, false};
    // Without ORDER BY entries of its own the order stands, unless aggregates computed since the
    // sort are among the entries.
    if (ordering.keys.empty()) return q->aggregates.count == 0 || Sort(q, rows, n);
    return SortRows(q, rows, n, ordering);
}

// What a scan changes in the statement's columns, kept to start the scan again.
struct ColumnState {
    enum_field_types result;
    uint32_t decimals;
    uint8_t blob;
    PhysValue* last;
};

std::vector<ColumnState> SaveColumns(OVQL_QUERY* q) {
    std::vector<ColumnState> saved;
    for (uint32_t j = 0; j < q->columns.count; ++j) {
        Column const& c = q->columns[j];
        saved.push_back({c.result, c.decimals, c.blob, c.last});
    }
    for (uint32_t a = 0; a < q->aggregates.count; ++a)
        saved.push_back({q->aggregates[a].result, q->aggregates[a].decimals, q->aggregates[a].blob, nullptr});
    return saved;
}

void RestoreColumns(OVQL_QUERY* q, std::vector<ColumnState> const& saved) {
    uint32_t k = q->columns.count;
    for (uint32_t j = 0; j < k; ++j) {
        Column& c = q->columns[j];
        c.result = saved[j].result;
        c.decimals = saved[j].decimals;
        c.blob = saved[j].blob;
        c.last = saved[j].last;
    }
    for (uint32_t a = 0; a < q->aggregates.count; ++a) {
        q->aggregates[a].result = saved[k + a].result;
        q->aggregates[a].decimals = saved[k + a].decimals;
        q->aggregates[a].blob = saved[k + a].blob;
    }
    std::memset(q->maxima, 0, (k ? k : 1) * sizeof(uint64_t));
    q->counted = 0;
    q->rows_evaluated = 0;
    q->rows_kept = 0;
}

// The scan, and a second one storing every row when grouping the rows as they came gave up.
bool Scan(OVQL_QUERY* q) {
    std::vector<ColumnState> saved = SaveColumns(q);
    if (!ScanSelectedColumns(q) || !_ovql_EndStore(q)) return false;
    if (!_ovql_StoredGaveUp(q) || q->ovql->error) return true;
    RestoreColumns(q, saved);
    return _ovql_StoreEveryRow(q) && ScanSelectedColumns(q) && _ovql_EndStore(q);
}

// Each aggregate's type, as preparing the last group in result order left it: a text when it
// kept its first value's text, a number otherwise.
void SettleAggregates(OVQL_QUERY* q, PhysResult const* last) {
    uint32_t f = q->fields.count;
    for (uint32_t a = 0; a < q->aggregates.count; ++a) {
        Column& agg = q->aggregates[a];
        bool count = agg.function == kCount || agg.function == FN_COUNT_ALL;
        agg.result = !count && IsText(last->cells[f + a].type) ? OVQL_TYPE_VAR_STRING : OVQL_TYPE_DECIMAL;
    }
}

// OFFSET on a sorted, grouped or folded result: its first rows go now, in their final order.
void DropOffset(OVQL_QUERY* q) {
    if (!_ovql_OffsetAfterSort(q)) return;
    uint64_t n = q->rows_kept;
    uint64_t skip = q->offset < n ? q->offset : n;
    std::memmove(q->rows, q->rows + skip, (n - skip) * sizeof(PhysResult*));
    q->rows_kept = n - skip;
}

}  // namespace

void _ovql_EndAggregate(Column const& agg, Constant* cell, uint64_t count) {
    if (agg.function == kAvg && cell->type == CONST_DOUBLE && count) cell->d = cell->d / Number(int64_t(count));
}

bool _ovql_EvaluateRowColumns(OVQL_QUERY* q, PhysResult* row, bool final) {
    uint32_t f = q->fields.count;
    uint32_t base = f + q->aggregates.count;
    for (uint32_t j = 0; j < q->columns.count; ++j) {
        Column& c = q->columns[j];
        PhysValue* cell = &row->cells[base + j];
        uint64_t length = 0;
        if (c.type == COLUMN_FIELD) {
            if (c.field >= f) continue;
            PhysValue const& from = row->cells[c.field];
            _ovql_ShareCell(cell, from);
            PhysField* pf = q->fields[c.field].pfield;
            uint64_t width = pf ? pf->display : 0;
            if (from.type == CONST_NULL || from.type == CONST_BLOB)
                length = 4;
            else if (from.type == CONST_STRING)
                length = from.length < width ? from.length : width;
            else
                length = width;
        } else {
            if (c.aggregate && !final) continue;
            if (!EvaluateInto(q, &c, row, cell)) return false;
            c.last = cell;
            SettleType(c, *cell);
            length = ValueLength(c, *cell);
        }
        if (q->maxima && length > q->maxima[j]) q->maxima[j] = length;
    }
    return true;
}

bool _ovql_EvaluateRowAggregates(OVQL_QUERY* q, PhysResult* row) {
    uint32_t f = q->fields.count;
    for (uint32_t a = 0; a < q->aggregates.count; ++a) {
        Column& agg = q->aggregates[a];
        PhysValue* cell = &row->cells[f + a];
        if (agg.type == COLUMN_FIELD) {
            if (agg.field >= f) continue;
            _ovql_ShareCell(cell, row->cells[agg.field]);
        } else if (!EvaluateInto(q, &agg, row, cell)) {
            return false;
        }
    }
    return true;
}

void _ovql_PrepareAggregate(OVQL_QUERY*, Column* agg, PhysValue* cell) {
    if (agg->function == kCount || agg->function == FN_COUNT_ALL) {
        SetNumber(cell, Number(1));
        agg->result = OVQL_TYPE_DECIMAL;
    } else if (IsText(cell->type) && !NumericColumn(cell->field)) {
        agg->result = OVQL_TYPE_VAR_STRING;
    } else {
        SetNumber(cell, AsNumber(*cell));
        agg->result = OVQL_TYPE_DECIMAL;
    }
}

bool _ovql_FoldValue(OVQL_QUERY* q, Column* agg, PhysValue* target, Constant const& value) {
    FnNumber fn = agg->function;
    if (fn == kCount || fn == FN_COUNT_ALL) {
        if (value.type != CONST_NULL) target->d = target->d + Number(1);
        return true;
    }
    if (IsText(target->type)) {
        if (fn != kMax && fn != kMin) return true;
        Constant text = value;
        if (!IsText(value.type) && !_ovql_ToString(q, &text)) return false;
        int c = CompareBytes(text, *target);
        bool replace = fn == kMax ? c > 0 : c < 0;
        bool ok = !replace || _ovql_CopyCell(q, target, text);
        if (!IsText(value.type)) _ovql_FreeValue(&text);
        return ok;
    }
    ovql_number v = AsNumber(value);
    ovql_number t = AsNumber(*target);
    if (fn == kSum || fn == kAvg)
        SetNumber(target, t + v);
    else if (fn == kMax && t < v)
        SetNumber(target, v);
    else if (fn == kMin && v < t)
        SetNumber(target, v);
    return true;
}

bool _ovql_RunSelect(OVQL_QUERY* q) {
    OVQL* ovql = q->ovql;
    _ovql_Error0Msg(ovql);
    uint32_t k = q->columns.count;
    std::free(q->maxima);
    q->maxima = static_cast<uint64_t*>(OvqlCalloc(k ? k : 1, sizeof(uint64_t)));
    if (!q->maxima) return OVQL_ERROR(1001, ovql), false;
    if (!_ovql_OpenDatabase(q)) {
        std::free(q->maxima);
        q->maxima = nullptr;
        if (!ovql->error) OVQL_ERROR(1001, ovql);
        return false;
    }
    bool scanned = Scan(q);
    _ovql_CloseDatabase(q);
    if (!scanned || ovql->error) {
        if (!ovql->error) OVQL_ERROR(1001, ovql);
        return false;
    }
    if (q->rows_kept == 0 || !q->first) return true;

    uint64_t total = Kept(q);
    q->rows = static_cast<PhysResult**>(OvqlMalloc(total * sizeof(PhysResult*)));
    if (!q->rows) return OVQL_ERROR(1001, ovql), false;
    uint64_t filled = 0;
    for (PhysResult* r = q->first; r && filled < total; r = r->next) q->rows[filled++] = r;
    total = filled;
    PhysResult** rows = q->rows;
    bool evaluated = _ovql_StoredEvaluated(q);

    bool folded = q->aggregates.count > 0 && q->aggregates.count == q->visible && !q->distinct && !q->group &&
                  !q->distinct_aggregate;
    if (_ovql_StoredGrouped(q)) {
        // The row store kept the first row of each group, its aggregates complete: sorted as
        // every row would have been, they are the groups in the same order.
        if (!Sort(q, rows, total)) return false;
        if (q->aggregates.count) {
            SettleAggregates(q, rows[total - 1]);
            if (!EachRow(q, rows, total, _ovql_EvaluateRowColumns, true)) return false;
        }
        if (!SortGrouped(q, rows, total)) return false;
    } else if (folded) {
        uint32_t f = q->fields.count;
        for (uint32_t a = 0; a < q->aggregates.count; ++a)
            _ovql_EndAggregate(q->aggregates[a], &rows[0]->cells[f + a], q->rows_evaluated);
        q->rows_kept = 1;
        if (!_ovql_EvaluateRowColumns(q, rows[0], true)) return false;
    } else if (q->aggregates.count == 0) {
        // The row store computed the columns as the rows came, and kept only the first LIMIT
        // rows when ORDER BY sorts them.
        if (!evaluated && !EachRow(q, rows, total, _ovql_EvaluateRowColumns, false)) return false;
        bool grouped = q->distinct || q->group;
        if (!Sort(q, rows, total)) return false;
        if (grouped && (!GroupRows(q, rows, total) || !SortGrouped(q, rows, Kept(q)))) return false;
    } else {
        if (!evaluated && !EachRow(q, rows, total, _ovql_EvaluateRowColumns, false)) return false;
        if (!EachRow(q, rows, total, Aggregates, false)) return false;
        if (!Sort(q, rows, total)) return false;
        if (!ComputeAggregates(q, rows)) return false;
        if (GroupsOnAggregates(q)) {
            if (!EachRow(q, rows, Kept(q), _ovql_EvaluateRowColumns, true) || !GroupRows(q, rows, total)) return false;
        } else {
            // Only the first row of each group is shown, and the others carry the same
            // aggregates: the final columns are computed for the rows grouping keeps.
            if (!GroupRows(q, rows, total) || !EachRow(q, rows, Kept(q), _ovql_EvaluateRowColumns, true)) return false;
        }
        // The final columns may hold the aggregates that ORDER BY names.
        if (!SortGrouped(q, rows, Kept(q))) return false;
    }
    DropOffset(q);
    return _ovql_BuildResultInfos(q);
}

bool _ovql_SortRows(OVQL_QUERY* q, PhysResult** rows, uint64_t n) { return Sort(q, rows, n); }
