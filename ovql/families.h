// The locks that keep parent records and the records that name them in step between writers.
//
// A child's foreign key is checked by reading its parent, then the child is written; a parent
// is deleted, or its key changed, after the scan has found its children. Run side by side, two
// writers would interleave those steps: a child checked against a parent that another writer
// then deletes or moves is written without it, and a child added after a parent's scan is missed
// by the cascade. So a writing statement that checks foreign keys takes, before it reads a
// record, one lock per child table it touches: shared for a table it writes whose records name
// parents, exclusive for each child of a table whose records it may delete or give another key.
// Writers of one child table go side by side; a parent's deletion or key change waits for them,
// and they for it.
//
// The lock lies in the step file of each child table, which only the child's writers may open
// (core/beside.h): its writers take it for reading, those who may move or delete its parents'
// records for writing. Taking a lock for writing needs a descriptor open for writing, so only a
// writer of the child can keep its writers waiting, and a user who may only read a table of the
// family can take nothing that holds up its writers or a change of its parents.
#pragma once

#include <sys/types.h>

#include <limits>

#include "ovql/engine.h"

// Where the lock lies in a child table's step file: one byte far past anything the file holds.
constexpr off_t kOvqlFamilyLock = std::numeric_limits<off_t>::max() - (off_t(1) << 23);

// Takes the statement's locks, once per statement whose files are open (a second call for the
// same statement does nothing). Each is waited for up to the lock time-out, as a record is.
// False after the error: 1015 naming "fcntl" and the parent table when a lock is still held by
// another process at the time-out or cannot be taken; 1015 naming "stat" or "open" when the file
// cannot be looked at or opened for the lock (a user who may not write a child table cannot
// change its parents' keys or delete their records); 1011 when the wait is cut short by SIGTERM.
bool _ovql_LockFamilies(OVQL_QUERY* query);
// Whether the statement holds the lock of child table t for writing: then no other writer of t
// runs until the statement ends.
bool _ovql_HoldsFamily(OVQL_QUERY* query, Table const* t);
// Gives the statement's locks up, unless they are kept (below). Nothing when it holds none.
void _ovql_UnlockFamilies(OVQL_QUERY* query);

// Keeps the statement's locks past the closing of its files until the end of its scope: a
// TRUNCATE empties its tables after closing them.
class _ovql_KeptFamilies {
public:
    explicit _ovql_KeptFamilies(OVQL_QUERY* query);
    ~_ovql_KeptFamilies();
    _ovql_KeptFamilies(_ovql_KeptFamilies const&) = delete;
    _ovql_KeptFamilies& operator=(_ovql_KeptFamilies const&) = delete;

private:
    OVQL_QUERY* query_;
};
