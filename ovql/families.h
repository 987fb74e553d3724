// The locks that keep parent records and the records that name them in step between writers.
//
// A child's foreign key is checked by reading its parent, then the child is written; a parent
// is deleted, or its key changed, after the scan has found its children. Run side by side, two
// writers would interleave those steps: a child checked against a parent that another writer
// then deletes or moves is written without it, and a child added after a parent's scan is missed
// by the cascade. So a writing statement that checks foreign keys takes, before it reads a
// record, one lock per parent table it touches: shared for a table whose records its written
// records name, exclusive for a table that other tables refer to and whose records it may
// delete or give another key. Writers of children of one parent table go side by side; a
// parent's deletion or key change waits for them, and they for it.
//
// The lock is a byte-range lock of the parent's data file, taken for reading by the writers of its
// children and for writing by those who may move or delete its records. Taking a lock for
// writing needs a descriptor open for writing, so a user who may only read the parent table can
// hold nothing that keeps its children's writers waiting. (He can still take it for reading, which
// holds up a deletion or key change of the parent's records up to the lock time-out: only a file
// he may not open could keep him from that, and the writers of children need not be able to write
// the parent.)
#pragma once

#include <sys/types.h>

#include <limits>

#include "ovql/engine.h"

// Where the lock lies in a parent table's data file: its first byte, far past the last record a
// direct file can hold, and the room above it for the lengths that name the holders. Every lock
// starts at that byte and is as long as its holder's process id + 2, so that one who meets it
// learns the holder from the length the kernel reports back.
constexpr off_t kOvqlFamilySpan = off_t(1) << 23;
constexpr off_t kOvqlFamilyLock = std::numeric_limits<off_t>::max() - kOvqlFamilySpan;

// Takes the statement's locks, once per statement whose files are open (a second call for the
// same statement does nothing). Each is waited for up to the lock time-out, as a record is.
// False after the error: 1015 naming "fcntl" and the table when a lock is still held by another
// process at the time-out (with that process where the kernel tells it) or cannot be taken;
// 1015 naming "stat" or "open" when the file cannot be looked at or opened for the lock; 1011
// when the wait is cut short by SIGTERM.
bool _ovql_LockFamilies(OVQL_QUERY* query);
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
