// The row handler of the scan for SELECT and the row store: every row that passes the WHERE list
// is copied into a stored row, or, for a statement made only of aggregates, folded into the one
// row it keeps.
#include <cstdlib>
#include <cstring>

#include "ovql/catalog.h"
#include "ovql/scan.h"
#include "ovql/select.h"
#include "ovql/writes.h"

namespace {

// A SELECT of nothing but aggregates keeps one row. Both this store and the executor count the
// output columns, so an ORDER BY column that is not shown changes nothing.
bool FoldsRows(OVQL_QUERY* q) {
    return q->aggregates.count > 0 && q->aggregates.count == q->visible && !q->distinct && !q->group &&
           !q->distinct_aggregate;
}

bool HasComputedConds(OVQL_QUERY* q) {
    for (uint32_t i = 0; i < q->conds.count; ++i) {
        Cond const& c = q->conds[i];
        if (c.type == COND_COMPARISON && (c.left.kind == VALUE_COLUMN || c.right.kind == VALUE_COLUMN)) return true;
    }
    return false;
}

void FreeRow(OVQL_QUERY* q, PhysResult* row) {
    if (!row) return;
    if (row->cells)
        for (uint32_t i = 0; i < _ovql_RowCells(q); ++i) _ovql_FreeValue(&row->cells[i]);
    std::free(row->cells);
    std::free(row);
}

// A row of the statement's fields as they stand.
PhysResult* NewRow(OVQL_QUERY* q) {
    auto* row = static_cast<PhysResult*>(OvqlCalloc(1, sizeof(PhysResult)));
    if (!row) return nullptr;
    row->cells = static_cast<PhysValue*>(OvqlCalloc(_ovql_RowCells(q), sizeof(PhysValue)));
    if (!row->cells) {
        std::free(row);
        return nullptr;
    }
    for (uint32_t i = 0; i < q->fields.count; ++i) {
        PhysField* pf = q->fields[i].pfield;
        if (!pf) continue;
        if (!_ovql_CopyCell(q, &row->cells[i], pf->value)) {
            FreeRow(q, row);
            return nullptr;
        }
        row->cells[i].field = pf;
    }
    return row;
}

void Append(OVQL_QUERY* q, PhysResult* row) {
    if (q->last)
        q->last->next = row;
    else
        q->first = row;
    q->last = row;
}

}  // namespace

uint32_t _ovql_RowCells(OVQL_QUERY* q) { return q->fields.count + q->aggregates.count + q->columns.count; }

bool _ovql_CopyCell(OVQL_QUERY* q, PhysValue* to, Constant const& from) {
    _ovql_FreeValue(to);
    if ((from.type == CONST_STRING || from.type == CONST_BLOB)) {
        uint64_t n = from.s ? from.length : 0;
        auto* bytes = static_cast<char*>(OvqlMalloc(n + 1));
        if (!bytes) {
            OVQL_ERROR(1001, q->ovql);
            return false;
        }
        if (n) std::memcpy(bytes, from.s, n);
        bytes[n] = '\0';
        to->s = bytes;
        to->length = n;
        to->capacity = n + 1;
    } else {
        to->l = from.l;
        to->length = 0;
        to->capacity = 0;
    }
    to->type = from.type;
    return true;
}

bool StoreRecord(OVQL_QUERY* q) {
    // OFFSET counts passing rows in scan order, before any sorting.
    if (q->offset && ++q->counted <= q->offset) return true;
    PhysResult* row = NewRow(q);
    if (!row) return OVQL_ERROR(1001, q->ovql), false;
    if (FoldsRows(q)) {
        if (!_ovql_EvaluateRowAggregates(q, row)) {
            FreeRow(q, row);
            return false;
        }
        q->rows_evaluated++;
        uint32_t f = q->fields.count;
        if (!q->first) {
            for (uint32_t a = 0; a < q->aggregates.count; ++a)
                _ovql_PrepareAggregate(q, &q->aggregates[a], &row->cells[f + a]);
            Append(q, row);
            q->rows_kept = 1;
            return true;
        }
        bool ok = true;
        for (uint32_t a = 0; a < q->aggregates.count && ok; ++a)
            ok = _ovql_FoldAggregate(q, &q->aggregates[a], &q->first->cells[f + a], &row->cells[f + a]);
        FreeRow(q, row);
        return ok;
    }
    if (HasComputedConds(q)) {
        if (!_ovql_EvaluateRowColumns(q, row, false)) {
            FreeRow(q, row);
            return false;
        }
        // A condition on a computed column is decided now that the row's columns are known.
        if (!IsInFilter(q, true)) {
            FreeRow(q, row);
            return true;
        }
    }
    q->rows_evaluated++;
    q->rows_kept++;
    Append(q, row);
    return true;
}

int ManageRecord(OVQL_QUERY* q, int table, bool desc, bool ordered) {
    if (q->type == QUERY_UPDATE || q->type == QUERY_DELETE || q->type == QUERY_TRUNCATE)
        return _ovql_ManageWrite(q, table, desc, ordered);
    if (q->type != QUERY_SELECT) return 2;
    if (!StoreRecord(q)) return 0;
    // Enough rows: the scan may stop when nothing groups, folds or reorders them. An aggregate
    // needs every row even without GROUP BY.
    if (q->limit && !q->distinct && !q->group && q->aggregates.count == 0 && q->rows_kept >= q->limit &&
        (q->orders.count == 0 || desc || ordered))
        return 1;
    return 2;
}
