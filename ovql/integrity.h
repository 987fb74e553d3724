// Foreign keys: the key text a value takes in a parent's or child's key, and the comparison of
// the column pairs of a foreign key, which the scanner uses to keep only the child records of
// the row being read and the checks use to find a parent.
#pragma once

#include "ovql/catalog.h"
#include "ovql/engine.h"

// The key text of value at place's offset and key width in key, formatted as column's values are
// in a key. A key column's text (the scanner loads key columns as their key texts) counts as its
// number for a numeric column, so columns of the same kind but other widths meet. False after
// 1020 (NULL where place allows none) or 1014.
bool _ovql_ForeignKeyText(OVQL_QUERY* query, char* key, PhysField const* place, PhysField const* column,
                          Constant const* value);
// Whether two columns' current values are the same key value, as column would hold them; NULL
// matches nothing.
bool _ovql_SameForeignValue(OVQL_QUERY* query, PhysField const* value, PhysField const* column);
// The value a parent's column gives its children. A key column of a stored row holds its key
// text, which for a date or time is the number the column stores: handed on as that number (in
// held), not as a text to be read as a date.
Constant* _ovql_KeyValue(PhysField& column, Constant& held);
// The statement's open table that reads a foreign key's parent: the one the planner linked, else
// one of the same catalogue table; none when the statement does not reach the parent.
Table* _ovql_ParentTable(OVQL_QUERY* query, Validation const& validation);
