// A text dump of a query object, one line per entry of each list, for the parser tests: what a
// statement was parsed into is compared as text.
#pragma once

#include <string>

#include "ovql/engine.h"

namespace ovqltest {

// Lists that are empty are left out; the header line and the limits line are always there.
std::string DumpQuery(OVQL_QUERY const* query);
// A value as the dump writes it: NULL, 12, L40000, D1.25, 'text', BLOB[n].
std::string DumpConstant(Constant const& value);

}  // namespace ovqltest
