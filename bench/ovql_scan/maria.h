// The MariaDB peer of the scan benchmark, in a source file of its own: the client's header and
// the engine's both name enum_field_types.
#pragma once

#include <functional>
#include <string>

namespace scanbench {

// Starts a private server, makes the table and fills it from the rows' VALUES texts, then adds
// the FULLTEXT index. Ends the program on a failure.
void MariaStart(int rows, std::function<std::string(int)> const& values);
// Runs one statement and hands every row's columns and their lengths.
void MariaQuery(std::string const& sql, std::function<void(char** row, unsigned long* lengths)> const& each);
void MariaStop();

}  // namespace scanbench
