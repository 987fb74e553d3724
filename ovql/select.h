// SELECT: its parser's pieces, the executor it hands the statement to and the export of the
// result rows to a file.
#pragma once

#include <cstdio>

#include "ovql/engine.h"

// Runs a parsed SELECT: scans, groups, aggregates and sorts into the statement's result rows.
// False after storing an error.
bool _ovql_RunSelect(OVQL_QUERY* query);

// Sorts rows whose columns are computed by the ORDER BY list, stably; false after 1001.
bool _ovql_SortRows(OVQL_QUERY* query, PhysResult** rows, uint64_t n);

// The row store: StoreRecord keeps the scan's current row (or folds it into the one row of a
// SELECT of aggregates only); false after storing 1001.
bool StoreRecord(OVQL_QUERY* query);
// Cells of a stored row: the fields, the aggregates, then the columns.
uint32_t _ovql_RowCells(OVQL_QUERY* query);
// Copies a value into a cell of a stored row, a text into a buffer the cell owns (its own one
// again when it is large enough); false after storing 1001.
bool _ovql_CopyCell(OVQL_QUERY* query, PhysValue* to, Constant const& from);
// Makes a cell of a stored row show another cell of the same row, borrowing its bytes.
void _ovql_ShareCell(PhysValue* to, PhysValue const& from);
// Empties a cell of a stored row: its bytes are freed only when it owns them (a capacity).
void _ovql_ReleaseCell(PhysValue* cell);
// Memory blocks for stored rows and stored results: a block of up to kOvqlBlock bytes given back
// is kept for the next statement (up to a bound), a larger one is freed. Take gives at least
// kOvqlBlock bytes, null when memory runs out.
constexpr size_t kOvqlBlock = size_t(1) << 20;
void* _ovql_TakeBlock(size_t size);
void _ovql_GiveBlock(void* block, size_t size);
// Frees every stored row and the memory they live in.
void _ovql_FreeStoredRows(OVQL_QUERY* query);
// After the scan: the rows the bounded selection kept go into the row list, in scan order.
bool _ovql_EndStore(OVQL_QUERY* query);
// The cells of a stored row: its own, or those of a packed row unpacked into one array of the
// statement, valid until the next call.
PhysValue* _ovql_FetchCells(OVQL_QUERY* query, PhysResult* row);
// The next row ovql_fetch_phys_row would hand out, the cursor moved past it; null after the
// last one.
PhysResult* _ovql_NextResultRow(OVQL_QUERY* query);
// OFFSET skips rows as the scan meets them only when nothing sorts, groups or folds them after;
// otherwise the finished result loses its first rows, in their final order.
inline bool _ovql_OffsetAfterSort(OVQL_QUERY const* query) {
    return query->offset && (query->orders.count || query->distinct || query->group || query->aggregates.count ||
                             query->distinct_aggregate);
}
// The rows a SELECT must keep for its LIMIT: those OFFSET drops at the end too. 0 for no LIMIT.
inline uint64_t _ovql_RowsWanted(OVQL_QUERY const* query) {
    if (!query->limit) return 0;
    return query->limit + (_ovql_OffsetAfterSort(query) ? query->offset : 0);
}
// The rows a SELECT or SHOW hands out: its kept rows, or the LIMIT count when that is smaller.
inline uint64_t _ovql_ResultRowCount(OVQL_QUERY const* query) {
    return query->limit != 0 && query->limit < query->rows_kept ? query->limit : query->rows_kept;
}
// The row _ovql_NextResultRow hands out next, the cursor moved past it; null after the last row
// or for a statement without rows. Inline: a stored result's fetch steps once a row.
inline PhysResult* _ovql_StepResultRow(OVQL_QUERY* query) {
    if (!query || (query->type != QUERY_SELECT && query->type != QUERY_SHOW) || !query->rows) return nullptr;
    return query->fetch < _ovql_ResultRowCount(query) ? query->rows[query->fetch++] : nullptr;
}
// A statement whose rows are kept packed: the field each output column shows, by column
// number; null for any other statement.
uint32_t const* _ovql_PackedColumns(OVQL_QUERY* query);
// The next packed row's field values into cells, one per field, the cursor moved past it as
// _ovql_NextResultRow moves it; false after the last row. Only each cell's kind, length and
// value are set. Their texts are the row's own, valid while it is kept.
bool _ovql_NextPackedFields(OVQL_QUERY* query, PhysValue* cells);
// The row store computed the columns of every row it kept (SELECT).
bool _ovql_StoredEvaluated(OVQL_QUERY* query);
// The rows fold into the first one kept, each aggregate straight from its field's value.
bool _ovql_StoredFoldsFields(OVQL_QUERY* query);
// A row's column cells from its field and aggregate cells. The first pass leaves the columns
// that hold aggregates; the final one computes them too. False after storing an error.
bool _ovql_EvaluateRowColumns(OVQL_QUERY* query, PhysResult* row, bool final);
// A row's aggregate cells: the argument of each aggregate.
bool _ovql_EvaluateRowAggregates(OVQL_QUERY* query, PhysResult* row);
// The first value of an aggregate's group made its running result, and a further value folded
// into it.
void _ovql_PrepareAggregate(OVQL_QUERY* query, Column* aggregate, PhysValue* cell);
bool _ovql_FoldValue(OVQL_QUERY* query, Column* aggregate, PhysValue* target, Constant const& value);

// Writes the statement's result rows (those ovql_store_result would store, which it then no
// longer gives) to the stream as INTO OUTFILE (text) or INTO BINFILE asks. False after storing
// 1011 with the system's text of a write error, or 1001 for a cell that cannot be rendered.
bool _ovql_WriteOutput(OVQL_QUERY* query, FILE* out);

// A column reference of the select list or an operand inside one of its expressions: adds the
// field (every column for "*") and, with add_column, plain output columns showing it.
bool parse_field(OVQL_QUERY* query, TokenType kind, bool add_column);
