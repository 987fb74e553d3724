// A text dump of a query object, one line per entry of each list, for the parser tests: what a
// statement was parsed into is compared as text.
#pragma once

#include <initializer_list>
#include <string>

#include "ovql/engine.h"

namespace ovqltest {

// Lists that are empty are left out; the header line and the limits line are always there.
std::string DumpQuery(OVQL_QUERY const* query);
// A select list as the parser makes it: per "table.column" (the table part names an alias) a
// field reference and a plain output column, all of them visible. False when an alias is
// unknown.
bool AddSelectList(OVQL_QUERY* query, std::initializer_list<char const*> select);
// Runs the clause machine from 632 on text (the caller's buffer, kept while the query lives), as
// SELECT does after FROM: with a select list, a first pass makes the tables and the list is
// added before the second. The machine's result.
int ParseClausesAsSelect(OVQL_QUERY* query, std::string& text, std::initializer_list<char const*> select, bool build);
// A value as the dump writes it: NULL, 12, L40000, D1.25, 'text', BLOB[n].
std::string DumpConstant(Constant const& value);

}  // namespace ovqltest
