// Schema files for the loader tests and a text dump of a loaded catalogue.
#pragma once

#include <string>

#include "ovql/catalog.h"

namespace ovqltest {

// The Linux path of a database's schema file on the test account's drive s.
std::string SchemaPath(std::string const& database);
// Writes a database's schema file (the folder is made when missing).
void WriteSchema(std::string const& database, std::string const& text);
// The catalogue as text, one line per table, column, index, foreign key and trigger.
std::string Dump(PhysCatalog const* catalog);

}  // namespace ovqltest
