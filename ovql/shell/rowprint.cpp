// Stand-ins of the boxed table printer until it is built: rows are not shown. Its own
// definitions take the place of these.
#include "ovql/shell/shell.h"

namespace ovqlshell {

__attribute__((weak)) bool PrintRow(OVQL_QUERY* query, PhysValue* cells) { return true; }
__attribute__((weak)) void PrintRowFooter(OVQL_QUERY* query) {}

}  // namespace ovqlshell
