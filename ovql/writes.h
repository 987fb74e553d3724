// The steps the writing statements share: the per-statement buffers, the previous values of a
// row, the rewrite and deletion of the rows a statement handles, and emptying a table. Each step
// that fails has recorded its error in the handle and returns false; rows handled before the
// failure stay changed.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "ovql/engine.h"
#include "ovql/indexes.h"

// Per table of the statement: a cleared last-done key, and a saved-key buffer per index unless
// the statement rewrites no record (rewrites false: an INSERT that neither replaces nor updates).
// False after 1001.
bool UpdatePrepare(OVQL_QUERY* query, bool rewrites = true);
void UpdateTerminate(OVQL_QUERY* query);
// Every column's current cell (columns 1 and up of every table) copied into its previous-value
// cell, texts into storage of their own; false after 1001.
bool CopyPhysFieldsToOld(OVQL_QUERY* query);
// Empties the index files, then the data file, of a table; false after 1011.
bool TruncateTableAndIndexes(OVQL_QUERY* query, PhysTable* table);

// The values of a SET list (UPDATE's, or the update list of ON DUPLICATE KEY UPDATE) given to
// their columns as a rewrite does; a set-to-now TIMESTAMP column the list does not name takes the
// statement's time. False after the conversion's error, or 1020 for NULL where a rewrite would
// otherwise store an empty value into a column that allows none.
bool _ovql_ApplySetList(OVQL_QUERY* query);
// Whether giving NULL to the column must be refused: the column allows none and the conversion
// (inserting or rewriting) would neither keep its value nor give it a default or the time.
bool _ovql_RefusesNull(PhysField const* column, bool inserting);

// A stored row's records that the statement changes, read again into the cells under their
// locks, which held keeps until the row is written: another writer may have changed or removed a
// record since the scan stored the row. gone: the target's record is no longer there and the row
// is passed over; a child's that is gone leaves the row without it. False after a read's error.
bool _ovql_RefreshRow(OVQL_QUERY* query, std::deque<_ovql_HeldRecord>& held, bool* gone);
// The key of the target's record in the current row, as its hidden column holds it.
std::string _ovql_TargetKey(OVQL_QUERY* query);
// The checks of every record the stored rows from `from` rewrite for the target's record of that
// row (the rows that follow with the same target record, up to n), each record once, before any
// of them is written: a refusal then leaves the record and all its children as they were. Takes
// the records' locks into held; leaves the row `from` in the cells. False after the refusal.
bool _ovql_CheckRun(OVQL_QUERY* query, uint64_t from, uint64_t n, std::deque<_ovql_HeldRecord>& held);
// Rewrites the current row's record of the target (once per record while its rows follow each
// other), counting it as affected; the rows of a REPLACE and an UPDATE. checked: the row's
// records were checked with its run (_ovql_CheckRun), and are not checked again before the first
// of them writes.
bool UpdateCascadeOrSetNull(OVQL_QUERY* query, bool checked = false);
// The stored rows of an UPDATE, up to LIMIT, each given the SET list and rewritten.
bool UpdateRowCascadeOrSetNull(OVQL_QUERY* query);
// Deletes the stored rows' records, up to LIMIT, from the last table of the statement to the
// first, each record once while its rows follow each other.
bool DeleteCascade(OVQL_QUERY* query);
// The referential side of deletions: SET NULL on the children, and the largest delete action
// among the children the stored rows have (5 after a refusal, recorded as 1021 or 1031).
bool DeleteSetNull(OVQL_QUERY* query);
int GetDeleteConstraint(OVQL_QUERY* query);
// Before any change: false after 1022 when one of the first n stored rows of an UPDATE has child
// records under NO ACTION or RESTRICT.
bool UpdateAllowed(OVQL_QUERY* query, uint64_t n);

// The row handler's branch for UPDATE, DELETE and TRUNCATE: the row is changed at once while the
// scan stands on it when nothing can reorder or cascade, else it is stored. 0 after an error, 1
// when LIMIT is reached, 2 to go on.
int _ovql_ManageWrite(OVQL_QUERY* query, int table, bool desc, bool ordered);
