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
// At the start of a statement that writes the table: the rows that processes which are gone left
// half written are brought in line (their entries made to agree with their records), and this
// process's slot in the table's step file is made ready for the statement's rows, waited for
// within the lock time-out while running writers keep every slot. False after 1011 naming the
// step file when it may not be used (a link, not a regular file, another file system) or no
// slot came free: the statement writes nothing rather than rows a kill could leave half done.
bool _ovql_FinishLeftSteps(OVQL_QUERY* query, Table* table);
// Before a statement reads the table (opened for reading only, nothing else of the process open):
// when processes that are gone left rows half written, a statement of its own opens the table
// with every index for writing and brings them in line, or waits while another process does.
// A process that may not write the table's files says so once on standard error and reads the
// table as it stands. 1 when it opened the table's files (the caller's own channels, opened
// before, may not show what it changed), 0 when it did not; the handle's error stays as it was.
// -1, after 1011 naming the table and the process, when another process has been finishing the
// rows for longer than the lock time-out: they may be half written, and are not read so.
int _ovql_HealLeftSteps(OVQL_QUERY* query, Table* table);
// The statement that wrote the table is done with it.
void _ovql_ForgetSteps(Table* table);
// A key change of a record that carries records of other tables with it (the children its
// constraints rewrite, at every level) is noted whole with its target's row before the first of
// them is written, so that a finisher of that note completes them all, whichever was written
// last. _ovql_PlanBegin before the checks of those records; each record checked then is
// recorded by _ovql_PlanRecord (its old key, with the new key and the record it gets in its
// table's buffers); _ovql_PlanNote notes them once all are checked; _ovql_PlanEnd once they are
// all written (or the statement stopped). A target that keeps its key plans nothing.
// A deletion that takes records of other tables with it (CASCADE children at every level, and
// the SET NULL children it rewrites, recorded by _ovql_PlanRecord as any rewrite) is noted whole
// the same way: _ovql_PlanDelete records its target (the index keys built from its cells) and
// each record it deletes with it; a finisher then deletes them all, the target last.
void _ovql_PlanBegin(Table* target);
void _ovql_PlanRecord(Table* table, char const* oldkey);
void _ovql_PlanDelete(Table* table, char const* key);
void _ovql_PlanNote();
void _ovql_PlanEnd();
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
// delete), once a writing statement has its step slot ready (step 0), and between the steps of
// finishing a note a killed writer left (1 before its first row, 2 between its rows): the tests
// kill or hold a process there.
extern void (*_ovql_WriteHook)();
extern void (*_ovql_FinishHook)(int step);

// The hooks of foreign keys and triggers. Both give true when there is nothing to do.
// A written record's parents exist (while FOREIGN_KEY_CHECKS is set); false after 1024.
bool CheckValidations(OVQL_QUERY* query, PhysTable* child);
// Runs the table's trigger of that slot when it has one; false after the trigger failed.
bool _ovql_FireTrigger(OVQL_QUERY* query, PhysTable* table, TriggerSlot slot);
