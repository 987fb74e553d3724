// Index maintenance: the keys of a table's indexes built from the column cells, the unique-key
// test, and the entries written, rewritten and deleted beside the table's records, full-text
// word entries included. Each operation that fails has recorded its error in the handle and
// returns false; what was written before the failure stays written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ovql/catalog.h"
#include "ovql/engine.h"

// The item an index entry holds to name its table record, built from the table key text: the key
// text itself for a keyed table (tag 4, or tag 5 for a 256-byte key), the record number for a
// direct one (a 16-bit integer up to key width 6, a 32-bit one when the number needs it; a real
// beyond that width). Gives its size, or 0 when a direct table's key names no record number.
size_t _ovql_TableKeyItem(PhysTable const* table, char const* key, unsigned char* item, size_t room);
// Room enough for any table-key item.
constexpr size_t kOvqlItemRoom = 272;

// The key of every unique and plain index of the table, from the current cells, in the index
// file's key buffer. Every key is built; false after 1020 (its place then stays zero) or 1014 (a
// number wider than its place, or a table-key item larger than an index file's records).
bool BuildIndexesKeysWithPhysFields(OVQL_QUERY* query, Table* table);
// The same for every table of the statement, each key then kept in its table's saved-key buffer
// of that index (tables without those buffers are passed over).
bool BuildOldIndexesKeys(OVQL_QUERY* query);
// While the statement's UNIQUE_CHECKS flag is set: false after 1025 when an entry of a unique or
// plain index under the key in its key buffer names another record than tablekey, or names it
// under a unique value that the record's saved key does not hold (another writer's entry, added
// before its record under that number); 1015 when the index cannot be read. Without the flag no
// index is read. fresh says that no record is stored under tablekey (one about to be added): a
// keyed index whose key holds the table key whole then cannot hold another record's entry under
// it, and is not read.
bool CheckUniqueKeys(OVQL_QUERY* query, Table* table, char const* tablekey, bool fresh = false);
// The entries of a record just written under the table's key buffer, full-text words included.
bool WriteIndexesEntries(OVQL_QUERY* query, Table* table);
// A new record under key (AddRecord) with its entries, as one step of the row: held from its write
// until its entries are there, and noted in the table's step file. While the UNIQUE_CHECKS flag
// is set, the unique entries are added before the record, each only where no entry holds its key:
// one that another writer took since the check takes back the entries added and fails with 1025,
// as the check does, before the record is written. taken: another writer added a record under key
// since it was read; nothing of the row stays then.
bool _ovql_AddRecordAndEntries(OVQL_QUERY* query, Table* table, char const* key, bool* taken);
// The entries after a record moved from oldkey to newkey (or stayed): every unique and plain
// entry written under its new key and the saved old one removed when it differs; full-text
// entries of changed texts, or of every text when the table key changed. The unique entries of
// the index numbers in added are there already (added by the rewrite): only their old keys go.
bool UpdateIndexes(OVQL_QUERY* query, Table* table, char const* oldkey, char const* newkey,
                   std::vector<uint32_t> const* added = nullptr);
// Rewrites the table's record from the cells, under the key its key columns give, with its
// entries; oldkey is the key it was read under. Counts one affected record.
bool UpdateRecordAndIndexes(OVQL_QUERY* query, Table* table, char const* oldkey);
// The checks of UpdateRecordAndIndexes without its writes: false after the error that the rewrite
// would stop with, nothing written.
bool _ovql_CheckRewrite(OVQL_QUERY* query, Table* table, char const* oldkey);
// Keeps the record locks a table's data channel takes (the one of the record read last among
// them) until Release or the end of the scope, which gives them all up; nothing when the channel
// keeps its locks already (an outer holder gives them up) or does not lock.
class _ovql_HeldRecord {
public:
    explicit _ovql_HeldRecord(Table* table);
    ~_ovql_HeldRecord();
    _ovql_HeldRecord(_ovql_HeldRecord const&) = delete;
    _ovql_HeldRecord& operator=(_ovql_HeldRecord const&) = delete;
    void Release();

private:
    ovrin::OVFILE* channel_ = nullptr;
};
// Deletes the current record of the statement's table number table (by its key buffer) with its
// entries, when the table's delete flag is set. Counts one affected record.
bool DeleteRecordAndIndexes(OVQL_QUERY* query, int table);

// Index files read by the unique-key test since the counter was last cleared; for tests and
// benchmarks.
extern uint64_t _ovql_nIndexReads;
// When set, called before every write of a record or an index entry (an add, a rewrite or a
// delete): the tests kill or hold a process there.
extern void (*_ovql_WriteHook)();

// The hooks of foreign keys and triggers. Both give true when there is nothing to do.
// A written record's parents exist (while FOREIGN_KEY_CHECKS is set); false after 1024.
bool CheckValidations(OVQL_QUERY* query, PhysTable* child);
// Runs the table's trigger of that slot when it has one; false after the trigger failed.
bool _ovql_FireTrigger(OVQL_QUERY* query, PhysTable* table, TriggerSlot slot);
