// The row filter, full-text words and the table scanner: how a statement walks its tables in key
// order, follows its joins, turns each record into column values, keeps the rows its WHERE list
// passes and hands them to the statement's row handler.
#pragma once

#include <cstdint>

#include "ovql/engine.h"

// True when the current row passes the WHERE list. With all false a comparison on a computed
// column passes, to be decided once the row's columns are known (all true).
bool IsInFilter(OVQL_QUERY* query, bool all);
// How often word, byte for byte, is among the counted words of the index's text columns in the
// current row; 0 after 1001.
int FindWord(OVQL_QUERY* query, PhysIndex* index, char const* word);
// The next word of text that counts for full-text search (4 to 24 characters, on neither stop
// list), ended and folded in place; rest receives where the search goes on. Null when none is
// left.
char* GetNextWord(char* text, char** rest);

// Whether a key column's key texts sort as its values do, so that a key walk gives their order.
bool _ovql_KeySortsLikeValues(PhysField const* f);

// Walks the statement's tables from its key range; false when an error was set.
bool ScanTables(OVQL_QUERY* query);
// ScanTables for a SELECT whose rows are read only through its fields (the row store): a lone
// table's record columns that the statement never names are not decoded.
bool ScanSelectedColumns(OVQL_QUERY* query);
// One level of the walk: table number t, the joins from join index j, and its key range.
bool ReadTables(uint32_t t, uint32_t j, OVQL_QUERY* query, bool from_top, char const* from_key, ComparType from_compar,
                char const* to_key, ComparType to_compar);
// Builds the key of join entry k from the outer tables' current values; gives the join's method.
JoinMethod NonNaturalJoin(OVQL_QUERY* query, uint32_t k, char* key);
// Decodes the data file's record into the table's data columns; false after 1001.
bool MapRecordToPhysFields(OVQL_QUERY* query, PhysTable* table, OvqlFile* file);
// Puts a stored row's field cells back into the columns they came from.
void CopyRowToPhysFields(OVQL_QUERY* query, PhysValue* cells);

// The statement's row handler: 0 after an error (the scan fails), 1 to stop the scan, 2 to go on.
int ManageRecord(OVQL_QUERY* query, int table, bool desc, bool ordered);

// Records the scanner has read since the counter was last cleared; for tests and benchmarks.
extern uint64_t _ovql_nRecordsRead;
