// Table files for the engine tests: direct, keyed and index files made through the channel API,
// and a dump of what a file holds.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ovqltest {

// A direct file of records 1..count (recnum r holds "r<r>", zero-padded to reclen).
bool MakeDirect(char const* name, int reclen, int count);
// A keyed file with the keys given (each record "v<key>").
bool MakeKeyed(char const* name, int keylen, int reclen, std::vector<std::string> const& keys);
// An index file: per entry its key and the record's bytes (an item of the table key first).
bool MakeIndex(char const* name, int keylen, int reclen,
               std::vector<std::pair<std::string, std::string>> const& entries);
// The records of a file in its order: "key=record text" (record text up to its first NUL).
std::vector<std::string> Dump(char const* name, bool direct);
// The same as key (the record number of a direct file) and the bytes read.
std::vector<std::pair<std::string, std::string>> Records(char const* name, bool direct);

}  // namespace ovqltest
