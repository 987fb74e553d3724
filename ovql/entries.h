// The pieces of index maintenance that the finisher of killed writers' notes (ovql/notes.cpp)
// shares with the writers (ovql/indexes.cpp): an entry's item, the kept indexes, and the reads,
// writes and removals of single entries and records, each recording its error in the handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/ovfile.h"
#include "ovql/engine.h"
#include "ovql/indexes.h"

namespace ovqlentries {

// Tables whose key text is a record number.
inline bool IsNumbered(char org) { return org == 'd' || org == 'r' || org == 'D'; }
inline bool IsText(ConstantType t) { return t == CONST_STRING || t == CONST_BLOB; }
inline char const* Text(char const* s) { return s ? s : ""; }
inline bool RecordNumber(char const* key, int* recnum) { return key && _ovql_RecordNumber(key, recnum); }

// Channel calls report through their result; one that throws counts as a failed call.
template <class Call>
int Run(ovrin::OVFILE* channel, Call call) {
    if (channel) channel->iLastError = 0;
    try {
        return call();
    } catch (int) {
        return 0;
    }
}

// A read that found nothing stores no code; one that failed (a lock kept past the time-out, an
// I/O error) does.
inline bool ReadFailed(ovrin::OVFILE* channel) { return channel && channel->iLastError != 0; }

struct Item {
    unsigned char bytes[kOvqlItemRoom];
    size_t size = 0;
};

// The item naming the table's record under key; 1015 when the key names none.
bool MakeItem(OVQL_QUERY* q, Table* t, char const* key, Item& item);

inline bool IsOpen(TableIndex const& x) { return x.name && x.index && x.file && x.file->channel && x.file->key; }
// The writers keep keyed ('i') and direct ('d') index files; files of other organisations are
// passed over.
inline bool IsKept(TableIndex const& x) { return IsOpen(x) && (x.index->org == 'i' || x.index->org == 'd'); }
inline bool IsKeyIndex(PhysIndex const* i) { return i->type == INDEX_UNIQUE || i->type == INDEX_PLAIN; }
inline bool IsFullText(PhysIndex const* i) { return i->type == INDEX_FULLTEXT; }

// The text columns of a full-text index: the copies after the word and the table's key columns.
template <class Each>
void EachTextColumn(PhysIndex const* x, Each each) {
    for (uint32_t i = 1; i < x->count; ++i) {
        PhysField* c = x->columns ? x->columns[i] : nullptr;
        if (c && c->key > 0) each(c);
    }
}

// Calls each(index, fulltext) for the kept unique, plain and full-text indexes of the table, up
// to the first that gives false.
template <class Each>
bool EachWritten(Table* t, Each each) {
    for (uint32_t j = 0; j < t->index_count; ++j) {
        TableIndex& x = t->indexes[j];
        if (!IsKept(x)) continue;
        bool fulltext = IsFullText(x.index);
        if ((fulltext || IsKeyIndex(x.index)) && !each(j, x, fulltext)) return false;
    }
    return true;
}

// Table keys compare as the file does: record numbers for direct tables, bytes up to the key
// length for keyed ones.
bool SameKey(PhysTable const* pt, char const* a, char const* b);
// The keys of the unique and plain indexes from the current cells.
bool BuildKeys(OVQL_QUERY* q, Table* t);
// The item in the index file's record buffer with zero bytes after it.
bool PlaceItem(OVQL_QUERY* q, Table* t, OvqlFile* f, Item const& item);
// Writes the entry whose key is in the index file's key buffer and whose item is in its record
// buffer.
bool WriteEntry(OVQL_QUERY* q, TableIndex& x);
// Once a record's entries follow its texts, its texts count as unchanged again.
void ClearChanged(PhysTable* pt);
// Removes the entry under the key in the index file's key buffer.
bool RemoveEntry(OVQL_QUERY* q, TableIndex& x);
// Reads the entry under the key in the index file's key buffer; whether it names the item's
// record. failed: it could not be read.
bool EntryNames(TableIndex& x, Item const& item, bool* found, bool* failed);
// Removes the entry under the key in the index file's key buffer only where it names the record
// of item, whose table key is tablekey.
bool RemoveOwnEntry(OVQL_QUERY* q, Table* t, TableIndex& x, Item const& item, char const* tablekey);
// Removes the word entries of the full-text index x that the record under tablekey has, as its
// cells hold its texts now.
bool DeleteCurrentWords(OVQL_QUERY* q, Table* t, TableIndex& x, char const* tablekey);
// Removes the record under the table's key buffer.
bool RemoveRecord(OVQL_QUERY* q, Table* t);
// Whether a record is stored under key in the table's data file (nothing read into its buffers);
// 1015 when it cannot be read.
bool Holds(OVQL_QUERY* q, Table* t, char const* key, bool* found);
// The key in the file's key buffer, zero bytes after it.
void SetKey(OvqlFile* f, std::string const& key);
// The seconds a statement waits for a record another process holds, which bounds its other
// waits too.
int LockSeconds();

}  // namespace ovqlentries
