// Grouping rows as the scan hands them over: a GROUP BY or DISTINCT whose order is that of its
// groups keeps only the first row of each group, found through a hash of its grouping values,
// and folds the aggregates of the others into it, instead of storing every row and sorting them
// all. The groups are then sorted as the stored rows would have been, so rows, order and ties
// stay those of the long way.
#pragma once

#include <vector>

#include "ovql/engine.h"

struct OvqlGroups;

namespace ovqlrows {
// The aggregates the executor folds itself, by their function numbers.
constexpr FnNumber kAvg = 3;
constexpr FnNumber kCount = 8;
constexpr FnNumber kMax = 18;
constexpr FnNumber kMin = 19;
constexpr FnNumber kSum = 25;
}  // namespace ovqlrows

// The groups of a statement whose rows may be grouped as they come; null when they may not (an
// ORDER BY entry that could reorder the rows of a group, a DISTINCT aggregate, ...) or memory
// ran out, and the rows are then stored as usual. computed: the WHERE list holds conditions on
// computed columns.
OvqlGroups* _ovql_PlanGroups(OVQL_QUERY* query, bool computed);
// Groups the scan's current row (OFFSET already counted). scratch is the row store's reusable
// row. False after storing an error.
bool _ovql_GroupRow(OVQL_QUERY* query, OvqlGroups* groups, PhysResult** scratch);
// A grouping value of another kind than the ones before it (a text where integers came, a NaN)
// would not group as the sort does: the statement must store every row and start again.
bool _ovql_GroupsGaveUp(OvqlGroups const* groups);
// After the scan: each group's aggregates completed in its first row.
void _ovql_EndGroups(OVQL_QUERY* query, OvqlGroups* groups);
void _ovql_FreeGroups(OvqlGroups* groups);

// A column that shows a field, measured from the field as it stands.
struct OvqlShown {
    uint32_t column;
    PhysField* field;  // null: the cell stays NULL
};
// The columns of the statement that show a field.
std::vector<OvqlShown> _ovql_ShownFields(OVQL_QUERY* query);
// Their widths into the statement's maxima, as storing the row would measure them. A column
// whose width can grow no further is taken off the list; the list lives no longer than the
// maxima it measured into.
void _ovql_MeasureShown(OVQL_QUERY* query, std::vector<OvqlShown>& shown);

// The row store's pieces the grouping builds its rows with (ovql/rowstore.cpp).
PhysResult* _ovql_NewStoredRow(OVQL_QUERY* query);
bool _ovql_FillStoredFields(OVQL_QUERY* query, PhysResult* row, bool scratch);
void _ovql_AppendStoredRow(OVQL_QUERY* query, PhysResult* row);
// The stored rows are the first rows of the groups, their aggregates complete.
bool _ovql_StoredGrouped(OVQL_QUERY* query);
// The grouping gave up during the scan.
bool _ovql_StoredGaveUp(OVQL_QUERY* query);
// Drops whatever is stored; the next scan stores every row. False after storing 1001.
bool _ovql_StoreEveryRow(OVQL_QUERY* query);
// AVG's division of a group's sum by its row count (ovql/runselect.cpp).
void _ovql_EndAggregate(Column const& aggregate, Constant* cell, uint64_t count);
