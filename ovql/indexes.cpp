// Index maintenance. Every index of a table is a file of its own whose entries carry the index's
// columns as key and, as data, one tagged item naming the table record. Full-text indexes hold
// one entry per counted word of their text columns, keyed by the word and the table key.
//
// A record is always written under its new key before anything under its old key is removed,
// so a failure between the two leaves a record or an entry too many, never one too few. A deleted
// record's entries go before it, while its lock keeps other writers from its key.
#include "ovql/indexes.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/scr.h"
#include "core/errors.h"
#include "core/filemngr.h"
#include "core/keyed.h"
#include "core/ovfile.h"
#include "core/tagged.h"
#include "ovql/cells.h"
#include "ovql/entries.h"
#include "ovql/integrity.h"
#include "ovql/notes.h"
#include "ovql/number.h"
#include "ovql/scan.h"
#include "ovql/textutil.h"

uint64_t _ovql_nIndexReads = 0;
void (*_ovql_WriteHook)() = nullptr;

using namespace ovqlentries;

namespace ovqlentries {

void BeforeWrite() {
    if (_ovql_WriteHook) _ovql_WriteHook();
}

// Marks a channel's reads as testing ones (no lock taken, a held record waited for) for its life.
class TestingRead {
public:
    explicit TestingRead(ovrin::OVFILE* channel) {
        if (channel && !(channel->iFlags & ovrin::FL_TESTLOCKS)) {
            channel_ = channel;
            channel_->iFlags |= ovrin::FL_TESTLOCKS;
        }
    }
    ~TestingRead() {
        if (channel_) channel_->iFlags &= ~uint32_t(ovrin::FL_TESTLOCKS);
    }
    TestingRead(TestingRead const&) = delete;
    TestingRead& operator=(TestingRead const&) = delete;

private:
    ovrin::OVFILE* channel_ = nullptr;
};

bool MakeItem(OVQL_QUERY* q, Table* t, char const* key, Item& item) {
    item.size = _ovql_TableKeyItem(t->ptable, key, item.bytes, sizeof item.bytes);
    if (item.size) return true;
    // The record write refuses such a key in the same words.
    OVQL_ERROR(1015, q->ovql, "lwritek", Text(t->name), Text(key), 0);
    return false;
}

bool SameKey(PhysTable const* pt, char const* a, char const* b) {
    if (IsNumbered(pt->org)) {
        int x = 0, y = 0;
        if (RecordNumber(a, &x) && RecordNumber(b, &y)) return x == y;
    }
    return std::strncmp(Text(a), Text(b), pt->keylen) == 0;
}

// The key of one unique or plain index from the current cells, into a buffer of zero bytes.
bool BuildKey(OVQL_QUERY* q, TableIndex& x) {
    PhysIndex* pi = x.index;
    OvqlFile* f = x.file;
    std::memset(f->key, 0, f->keyroom + 1);
    if (pi->keylen > f->keyroom) {
        OVQL_ERROR(1014, q->ovql, "", long(pi->keylen), long(f->keyroom));
        return false;
    }
    bool ok = true;
    for (uint32_t i = 1; i < pi->count; ++i) {
        PhysField* column = pi->columns ? pi->columns[i] : nullptr;
        if (!column) continue;
        // An index column takes NULL, as blanks, where its table column does.
        PhysField place = pi->fields[i];
        place.nullable = place.nullable || column->nullable;
        // A failing place stays zero; the other places are still built.
        // A key column read by a scan holds its key text, which for a direct table is its record
        // number written from the left: it counts as the number it is.
        if (!_ovql_ForeignKeyText(q, f->key, &place, column, &column->value)) ok = false;
    }
    return ok;
}

bool BuildKeys(OVQL_QUERY* q, Table* t) {
    bool ok = true;
    for (uint32_t j = 0; j < t->index_count; ++j) {
        TableIndex& x = t->indexes[j];
        if (IsOpen(x) && IsKeyIndex(x.index) && !BuildKey(q, x)) ok = false;
    }
    return ok;
}

// The item in the index file's record buffer with zero bytes after it; 1014 when the file's
// records are too short to hold it.
bool PlaceItem(OVQL_QUERY* q, Table* t, OvqlFile* f, Item const& item) {
    if (item.size > f->reclen) {
        OVQL_ERROR(1014, q->ovql, t->file ? Text(t->file->key) : "", long(item.size), long(f->reclen));
        return false;
    }
    std::memcpy(f->record, item.bytes, item.size);
    std::memset(f->record + item.size, 0, f->reclen - item.size);
    return true;
}

// Writes the entry whose key is in the index file's key buffer and whose item is in its record
// buffer.
bool WriteEntry(OVQL_QUERY* q, TableIndex& x) {
    OvqlFile* f = x.file;
    if (x.index->org == 'd') {
        int n = 0;
        BeforeWrite();
        if (RecordNumber(f->key, &f->recnum))
            n = Run(f->channel, [&] { return ovrin::lwritek(f->channel, &f->recnum, f->record); });
        if (n > 0) return true;
        OVQL_ERROR(1015, q->ovql, "lwritek", Text(x.name), f->key, n, f->channel ? f->channel->iLastError : 0);
        return false;
    }
    BeforeWrite();
    int n = Run(f->channel, [&] { return ovrin::writek(f->channel, f->key, f->record); });
    if (n > 0) return true;
    OVQL_ERROR(1015, q->ovql, "writek", Text(x.name), f->key, n, f->channel ? f->channel->iLastError : 0);
    return false;
}

// Adds the entry whose key is in the index file's key buffer and whose item is in its record
// buffer, only where no entry holds that key: false with taken set when one does.
bool AddEntry(OVQL_QUERY* q, TableIndex& x, bool* taken) {
    OvqlFile* f = x.file;
    *taken = false;
    int n = 0;
    char const* call = "insertk";
    BeforeWrite();
    if (x.index->org == 'd') {
        call = "linsertk";
        if (RecordNumber(f->key, &f->recnum))
            n = Run(f->channel, [&] { return ovrin::linsertk(f->channel, &f->recnum, f->record); });
    } else {
        n = Run(f->channel, [&] { return ovrin::insertk(f->channel, f->key, f->record); });
    }
    if (n > 0) return true;
    if (f->channel && f->channel->iLastError == kOvqlKeyTaken) {
        *taken = true;
        return false;
    }
    OVQL_ERROR(1015, q->ovql, call, Text(x.name), f->key, n, f->channel ? f->channel->iLastError : 0);
    return false;
}

// Removes the entry or record under key from a keyed file; one already missing is passed over.
bool DeleteKeyed(OVQL_QUERY* q, OvqlFile* f, char const* name, char const* key) {
    BeforeWrite();
    int n = Run(f->channel, [&] { return ovrin::deletek(f->channel, key); });
    if (n > 0) return true;
    OVQL_ERROR(1015, q->ovql, "deletek", Text(name), Text(key), n, f->channel ? f->channel->iLastError : 0);
    return false;
}

bool DeleteNumbered(OVQL_QUERY* q, OvqlFile* f, char const* name, char const* key, int recnum) {
    BeforeWrite();
    int n = Run(f->channel, [&] { return ovrin::ldeletek(f->channel, &recnum); });
    if (n > 0) return true;
    OVQL_ERROR(1015, q->ovql, "ldeletek", Text(name), Text(key), n, f->channel ? f->channel->iLastError : 0);
    return false;
}

// The distinct counted words of some texts, in the order met.
struct Words {
    std::vector<char*> texts;
    std::vector<std::string_view> list;
    std::unordered_set<std::string_view> seen;

    Words() = default;
    Words(Words const&) = delete;
    Words& operator=(Words const&) = delete;
    ~Words() {
        for (char* p : texts) std::free(p);
    }
    bool Add(OVQL_QUERY* q, Constant const& c) {
        if (!IsText(c.type) || !c.s || c.length == 0) return true;
        char* copy = OvqlStrndup(c.s, c.length);
        if (!copy) {
            OVQL_ERROR(1001, q->ovql);
            return false;
        }
        try {
            texts.push_back(copy);
        } catch (std::bad_alloc const&) {
            std::free(copy);
            OVQL_ERROR(1001, q->ovql);
            return false;
        }
        _ovql_StrLwr(copy);
        try {
            char* rest = copy;
            while (char* w = GetNextWord(rest, &rest)) {
                std::string_view word(w);
                if (seen.insert(word).second) list.push_back(word);
            }
        } catch (std::bad_alloc const&) {
            OVQL_ERROR(1001, q->ovql);
            return false;
        }
        return true;
    }
    bool Has(std::string_view w) const { return seen.count(w) != 0; }
};

// The words of the index's text columns as the cells hold them now.
bool CurrentWords(OVQL_QUERY* q, TableIndex const& x, Words& words) {
    bool ok = true;
    EachTextColumn(x.index, [&](PhysField* c) { ok = ok && words.Add(q, c->value); });
    return ok;
}

// The entry key of a word: "%-*.*s%-*.*s" of the word in the word column's width and the table
// key in the table key's length, cut to the index key length.
void WordKey(TableIndex& x, PhysTable const* pt, std::string_view word, char const* tablekey) {
    OvqlFile* f = x.file;
    PhysIndex const* pi = x.index;
    size_t keylen = std::min<size_t>(pi->keylen ? pi->keylen : f->keylen, f->keyroom);
    size_t width = pi->count > 1 ? pi->fields[1].keywidth : 24;
    char* k = f->key;
    std::memset(k, 0, f->keyroom + 1);
    size_t at = 0;
    auto put = [&](char const* s, size_t n, size_t w) {
        if (n > w) n = w;
        for (size_t i = 0; i < w && at < keylen; ++i) k[at++] = i < n ? s[i] : ' ';
    };
    put(word.data(), word.size(), width);
    put(Text(tablekey), strnlen(Text(tablekey), pt->keylen), pt->keylen);
}

bool WriteWords(OVQL_QUERY* q, Table* t, TableIndex& x, std::vector<std::string_view> const& words,
                char const* tablekey, Words const* skip) {
    for (std::string_view w : words) {
        if (skip && skip->Has(w)) continue;
        WordKey(x, t->ptable, w, tablekey);
        if (!WriteEntry(q, x)) return false;
    }
    return true;
}

bool DeleteWords(OVQL_QUERY* q, Table* t, TableIndex& x, std::vector<std::string_view> const& words,
                 char const* tablekey, Words const* skip) {
    for (std::string_view w : words) {
        if (skip && skip->Has(w)) continue;
        WordKey(x, t->ptable, w, tablekey);
        if (!DeleteKeyed(q, x.file, x.name, x.file->key)) return false;
    }
    return true;
}

bool DeleteCurrentWords(OVQL_QUERY* q, Table* t, TableIndex& x, char const* tablekey) {
    Words words;
    return CurrentWords(q, x, words) && DeleteWords(q, t, x, words.list, tablekey, nullptr);
}

// Once a record's entries follow its texts, its texts count as unchanged again.
void ClearChanged(PhysTable* pt) {
    for (uint32_t i = 0; i < pt->fields.count; ++i) pt->fields[i].changed = 0;
}

// Whether a record is stored under key in the table's data file; 1015 when it cannot be read.
bool Holds(OVQL_QUERY* q, Table* t, char const* key, bool* found) {
    OvqlFile* d = t->file;
    int n = 0;
    char const* call = "readk";
    if (IsNumbered(t->ptable->org)) {
        call = "lreadk";
        int recnum = 0;
        if (RecordNumber(key, &recnum)) n = Run(d->channel, [&] { return ovrin::lreadk(d->channel, &recnum, nullptr); });
    } else {
        std::string padded(Text(key), strnlen(Text(key), d->keyroom));
        padded.resize(std::max<size_t>(d->keylen, padded.size()), '\0');
        n = Run(d->channel, [&] { return ovrin::readk(d->channel, padded.c_str(), nullptr); });
    }
    *found = n > 0;
    if (n <= 0 && ReadFailed(d->channel)) {
        OVQL_ERROR(1015, q->ovql, call, Text(t->name), Text(key), n);
        return false;
    }
    return true;
}

// Whether the index key in the index file's key buffer holds the table key whole: every key
// column of the table copied at its full width, its bytes those of tablekey. An entry under that
// key can then belong to no record but the one tablekey names.
bool HoldsTableKey(TableIndex const& x, PhysTable const* pt, char const* tablekey) {
    PhysIndex const* pi = x.index;
    if (!pi->columns || !tablekey) return false;
    size_t length = strnlen(tablekey, pt->keylen);
    bool any = false;
    for (uint32_t j = 1; j < pt->fields.count; ++j) {
        PhysField const& c = pt->fields[j];
        if (c.key != 0) continue;
        bool held = false;
        for (uint32_t i = 1; i < pi->count && !held; ++i) {
            PhysField const& place = pi->fields[i];
            if (pi->columns[i] != &c || place.keywidth != c.keywidth || c.keywidth == 0) continue;
            uint64_t at = place.KeyOffset();
            uint64_t from = c.KeyOffset();
            if (at + c.keywidth > pi->keylen || from + c.keywidth > length) continue;
            held = std::memcmp(x.file->key + at, tablekey + from, c.keywidth) == 0;
        }
        if (!held) return false;
        any = true;
    }
    return any;
}

// Whether the index key in the index file's key buffer differs from the record's saved old one:
// record numbers for a direct index file, texts for a keyed one. Without a saved key it does.
bool KeyChanges(Table* t, uint32_t j, TableIndex const& x) {
    char const* old = t->old_keys ? t->old_keys[j] : nullptr;
    if (!old) return true;
    if (x.index->org == 'd') {
        int was = 0, is = 0;
        return !RecordNumber(old, &was) || !RecordNumber(x.file->key, &is) || was != is;
    }
    return std::strcmp(old, x.file->key) != 0;
}

// Whether a unique entry under the key in the index file's key buffer, which names the record
// being rewritten, is that record's own. An entry names its record by the table key (a record
// number in a direct table), which names a place, not a row: an INSERT adds its unique entries
// before its record, and the record under that key may meanwhile be another writer's, which the
// entry was never meant for. So an entry is the record's own only
// under the value the record held before (its saved key); under a value it takes now, the entry
// is another writer's, who may take it back at any moment. Without a saved key it is taken for
// the record's own, as an entry that names it always was.
bool OwnEntry(Table* t, uint32_t j, TableIndex const& x) {
    char const* old = t->old_keys ? t->old_keys[j] : nullptr;
    if (x.index->type != INDEX_UNIQUE || !old || !*old) return true;
    return !KeyChanges(t, j, x);
}

}  // namespace

size_t _ovql_TableKeyItem(PhysTable const* pt, char const* key, unsigned char* item, size_t room) {
    ovrin::CTagWriter w(item, room);
    key = Text(key);
    bool ok;
    if (IsNumbered(pt->org)) {
        int recnum = 0;
        if (!RecordNumber(key, &recnum)) return 0;
        if (pt->keylen > 6) {
#ifdef OVQL_IEEE
            ok = w.Ieee(double(recnum));
#else
            ok = w.Dfp(ovql_number(recnum));
#endif
        } else if (recnum <= INT16_MAX) {
            ok = w.Int16(int16_t(recnum));
        } else {
            // Six digits outgrow 16 bits: cut, the number would name another record.
            ok = w.Int32(int32_t(recnum));
        }
    } else {
        size_t n = strnlen(key, pt->keylen);
        std::string text(key, n);
        text.resize(pt->keylen, ' ');
        ok = w.String(text.data(), text.size());
    }
    return ok ? w.Pos() : 0;
}

bool BuildIndexesKeysWithPhysFields(OVQL_QUERY* q, Table* t) {
    if (!t || !t->ptable) return true;
    bool ok = BuildKeys(q, t);
    // An entry that its file cannot hold is refused before the record is written.
    Item item;
    item.size = t->file ? _ovql_TableKeyItem(t->ptable, t->file->key, item.bytes, sizeof item.bytes) : 0;
    if (!item.size) return ok;
    for (uint32_t j = 0; j < t->index_count; ++j) {
        TableIndex& x = t->indexes[j];
        if (!IsKept(x) || !(IsKeyIndex(x.index) || IsFullText(x.index))) continue;
        if (item.size > x.file->reclen) {
            OVQL_ERROR(1014, q->ovql, Text(t->file->key), long(item.size), long(x.file->reclen));
            ok = false;
        }
    }
    return ok;
}

bool BuildOldIndexesKeys(OVQL_QUERY* q) {
    bool ok = true;
    for (uint32_t i = 0; i < q->tables.count; ++i) {
        Table* t = &q->tables[i];
        if (!t->ptable) continue;
        // A row that reaches no record of a table (a child the parent lacks) has no keys of it.
        Constant const& hidden = t->ptable->fields[0].value;
        if (i > 0 && (!IsText(hidden.type) || !hidden.s || !*hidden.s)) continue;
        for (uint32_t j = 0; j < t->index_count; ++j) {
            TableIndex& x = t->indexes[j];
            if (!IsOpen(x) || !IsKeyIndex(x.index)) continue;
            if (!BuildKey(q, x)) ok = false;
            if (t->old_keys && t->old_keys[j]) {
                std::memcpy(t->old_keys[j], x.file->key, x.index->keylen);
                t->old_keys[j][x.index->keylen] = '\0';
            }
        }
    }
    return ok;
}

bool CheckUniqueKeys(OVQL_QUERY* q, Table* t, char const* tablekey, bool fresh) {
    if (!q->unique_checks || !t || !t->ptable) return true;
    Item item;
    for (uint32_t j = 0; j < t->index_count; ++j) {
        TableIndex& x = t->indexes[j];
        if (!IsKept(x) || !IsKeyIndex(x.index)) continue;
        if (!item.size && !MakeItem(q, t, tablekey, item)) return false;
        // An entry under such a key could only name the record being added, which has none yet.
        if (fresh && x.index->org == 'i' && HoldsTableKey(x, t->ptable, tablekey)) continue;
        OvqlFile* f = x.file;
        int n = 0;
        char const* call = "readk";
        ++_ovql_nIndexReads;
        // The look waits for an entry another writer holds, but holds none itself: what counts
        // is whether the entry is there, and the record it belongs to is locked already.
        TestingRead testing(f->channel);
        if (x.index->org == 'd') {
            call = "lreadk";
            if (!RecordNumber(f->key, &f->recnum)) continue;
            n = Run(f->channel, [&] { return ovrin::lreadk(f->channel, &f->recnum, f->record); });
        } else {
            n = Run(f->channel, [&] { return ovrin::readk(f->channel, f->key, f->record); });
        }
        if (n <= 0) {
            // A held or unreadable entry is not a missing one: the key may well be taken.
            if (!ReadFailed(f->channel)) continue;
            OVQL_ERROR(1015, q->ovql, call, Text(x.name), f->key, n);
            return false;
        }
        // An entry that names this very record is its own, under the value the record held.
        bool names = item.size <= f->reclen && std::memcmp(f->record, item.bytes, item.size) == 0;
        if (!names || (!fresh && !OwnEntry(t, j, x))) {
            OVQL_ERROR(1025, q->ovql, f->key, Text(x.name));
            return false;
        }
    }
    return true;
}

namespace ovqlentries {

// The entries of the record under the table's key buffer; the unique ones are passed over when
// they are already added.
bool WriteEntries(OVQL_QUERY* q, Table* t, bool unique_added) {
    if (!t || !t->ptable || !t->file) return true;
    char const* tablekey = t->file->key;
    Item item;
    bool ok = EachWritten(t, [&](uint32_t, TableIndex& x, bool fulltext) {
        if (unique_added && !fulltext && x.index->type == INDEX_UNIQUE) return true;
        if (!item.size && !MakeItem(q, t, tablekey, item)) return false;
        if (!PlaceItem(q, t, x.file, item)) return false;
        if (!fulltext) return WriteEntry(q, x);
        Words words;
        return CurrentWords(q, x, words) && WriteWords(q, t, x, words.list, tablekey, nullptr);
    });
    if (ok) ClearChanged(t->ptable);
    return ok;
}

// Removes the entry under the key in the index file's key buffer.
bool RemoveEntry(OVQL_QUERY* q, TableIndex& x) {
    OvqlFile* f = x.file;
    if (x.index->org != 'd') return DeleteKeyed(q, f, x.name, f->key);
    int recnum = 0;
    return !RecordNumber(f->key, &recnum) || DeleteNumbered(q, f, x.name, f->key, recnum);
}

// Reads the entry under the key in the index file's key buffer; whether it names the item's
// record. failed: it could not be read.
bool EntryNames(TableIndex& x, Item const& item, bool* found, bool* failed) {
    OvqlFile* f = x.file;
    int n = 0;
    *found = *failed = false;
    if (x.index->org == 'd') {
        int recnum = 0;
        if (!RecordNumber(f->key, &recnum)) return false;
        n = Run(f->channel, [&] { return ovrin::lreadk(f->channel, &recnum, f->record); });
    } else {
        n = Run(f->channel, [&] { return ovrin::readk(f->channel, f->key, f->record); });
    }
    *found = n > 0;
    *failed = n <= 0 && ReadFailed(f->channel);
    return *found && item.size <= f->reclen && std::memcmp(f->record, item.bytes, item.size) == 0;
}

// Removes the entry under the key in the index file's key buffer only where it names the record
// of item, whose table key is tablekey: an entry under that value that names another record is
// that record's, and stays. A keyed index whose key holds the table key whole names no other
// record under it, and is not read first.
bool RemoveOwnEntry(OVQL_QUERY* q, Table* t, TableIndex& x, Item const& item, char const* tablekey) {
    if (x.index->org == 'i' && HoldsTableKey(x, t->ptable, tablekey)) return RemoveEntry(q, x);
    bool there = false, failed = false;
    bool names = false;
    {
        // The look takes no lock of its own (the record's lock keeps other writers from this
        // row's entries), but waits for an entry another writer holds.
        TestingRead testing(x.file->channel);
        names = EntryNames(x, item, &there, &failed);
    }
    if (failed) {
        OVQL_ERROR(1015, q->ovql, x.index->org == 'd' ? "lreadk" : "readk", Text(x.name), x.file->key, 0);
        return false;
    }
    return !names || RemoveEntry(q, x);
}

// Removes the record under the table's key buffer.
bool RemoveRecord(OVQL_QUERY* q, Table* t) {
    OvqlFile* d = t->file;
    std::string key(d->key, strnlen(d->key, d->keyroom));
    if (t->ptable->org == 'd') {
        int recnum = 0;
        if (!RecordNumber(key.c_str(), &recnum)) return true;
        return DeleteNumbered(q, d, t->name, key.c_str(), recnum);
    }
    if (t->ptable->org == 'i' || t->ptable->org == 'k') return DeleteKeyed(q, d, t->name, key.c_str());
    return true;
}

}  // namespace

namespace ovqlentries {

void SetKey(OvqlFile* f, std::string const& key) {
    std::memset(f->key, 0, f->keyroom + 1);
    std::memcpy(f->key, key.data(), std::min<size_t>(key.size(), f->keyroom));
}

int LockSeconds() { return ovrin::FileMngr ? ovrin::FileMngr->iLockTimeout : 10; }

}  // namespace ovqlentries

bool WriteIndexesEntries(OVQL_QUERY* q, Table* t) { return WriteEntries(q, t, false); }

namespace {

// A trigger's statements run inside this one and may note key changes or deletions of their own:
// the plan under way is kept aside meanwhile, so that its target's note still holds it after them.
bool FireTrigger(OVQL_QUERY* q, PhysTable* pt, TriggerSlot slot) {
    if (!pt || !pt->triggers[slot].statement || !*pt->triggers[slot].statement) return true;
    _ovql_PlanAside aside;
    return _ovql_FireTrigger(q, pt, slot);
}

}  // namespace

namespace {

// The unique entries of a record about to be added under the table's key buffer, while the
// UNIQUE_CHECKS flag is set: each is added only where no entry holds its key. One that another
// writer took since the check takes the ones added back and fails with 1025, as the check does.
// The indexes whose entries were added go to added.
bool AddUniqueEntries(OVQL_QUERY* q, Table* t, std::vector<TableIndex*>& added) {
    added.clear();
    if (!q->unique_checks || !t->ptable) return true;
    Item item;
    TableIndex* clash = nullptr;
    bool ok = EachWritten(t, [&](uint32_t, TableIndex& x, bool fulltext) {
        if (fulltext || x.index->type != INDEX_UNIQUE) return true;
        if (!item.size && !MakeItem(q, t, t->file->key, item)) return false;
        if (!PlaceItem(q, t, x.file, item)) return false;
        bool taken = false;
        if (!AddEntry(q, x, &taken)) {
            if (taken) clash = &x;
            return false;
        }
        added.push_back(&x);
        return true;
    });
    if (ok || !clash) return ok;
    // Another writer holds the value since the check: the row goes as if the check had found it.
    std::string value(clash->file->key, strnlen(clash->file->key, clash->file->keyroom));
    for (TableIndex* x : added)
        if (!RemoveOwnEntry(q, t, *x, item, t->file->key)) return false;
    added.clear();
    OVQL_ERROR(1025, q->ovql, value.c_str(), Text(clash->name));
    return false;
}

}  // namespace

bool _ovql_AddRecordAndEntries(OVQL_QUERY* q, Table* t, char const* key, bool* taken) {
    *taken = false;
    if (!t || !t->file) return false;
    // The record is held from its write until its entries are there: another writer that
    // rewrote or deleted it meanwhile would miss the entries still to come, which would then
    // name a record that no longer has their values.
    _ovql_HeldRecord held(t);
    _ovql_NoteRow(t, nullptr, key, false);
    if (!_ovql_NewKeyFree(q, t, key)) return false;
    // The unique entries come first: a value that another writer took meanwhile is met before
    // the record is there. A record once written is never taken back, so a child checked
    // against it while it is written keeps its parent (no cascade follows a record taken back).
    std::vector<TableIndex*> added;
    if (!AddUniqueEntries(q, t, added)) return false;
    if (!AddRecord(q, t, t->file, key, taken)) {
        // Nothing of the row stays: the entries would name a record that is not there.
        Item item;
        if (!added.empty() && !MakeItem(q, t, t->file->key, item)) return false;
        for (TableIndex* x : added)
            if (!RemoveOwnEntry(q, t, *x, item, t->file->key)) {
                *taken = false;
                return false;
            }
        return false;
    }
    return WriteEntries(q, t, q->unique_checks);
}

bool UpdateIndexes(OVQL_QUERY* q, Table* t, char const* oldkey, char const* newkey, std::vector<uint32_t> const* added) {
    if (!t || !t->ptable || !t->file) return true;
    PhysTable* pt = t->ptable;
    OvqlFile* d = t->file;
    std::string before(Text(oldkey), strnlen(Text(oldkey), std::max<size_t>(pt->keylen, d->keyroom)));
    if (newkey != d->key) {
        size_t n = strnlen(Text(newkey), d->keyroom);
        std::memmove(d->key, Text(newkey), n);
        d->key[n] = '\0';
    }
    bool moved = !SameKey(pt, before.c_str(), d->key);
    Item item, was;
    bool ok = EachWritten(t, [&](uint32_t j, TableIndex& x, bool fulltext) {
        if (fulltext) {
            bool changed = false;
            EachTextColumn(x.index, [&](PhysField* c) { changed = changed || c->changed; });
            if (!changed && !moved) return true;
        }
        if (!item.size && !MakeItem(q, t, d->key, item)) return false;
        if (!PlaceItem(q, t, x.file, item)) return false;
        OvqlFile* f = x.file;
        if (fulltext) {
            // The words of the whole index: a word that leaves one column but stays in another
            // keeps its entry. Under a new table key every entry moves.
            Words was, is;
            bool read = true;
            EachTextColumn(x.index, [&](PhysField* c) {
                read = read && was.Add(q, c->changed ? c->previous : c->value) && is.Add(q, c->value);
            });
            return read && WriteWords(q, t, x, is.list, d->key, moved ? nullptr : &was) &&
                   DeleteWords(q, t, x, was.list, before.c_str(), moved ? nullptr : &is);
        }
        bool written = added && std::find(added->begin(), added->end(), j) != added->end();
        if (!written && !WriteEntry(q, x)) return false;
        char const* old = t->old_keys ? t->old_keys[j] : nullptr;
        if (!old) return true;
        if (x.index->org == 'd') {
            int number = 0;
            if (!RecordNumber(old, &number) || number == f->recnum) return true;
        } else if (std::strcmp(old, f->key) == 0) {
            return true;
        }
        // The entry under the old value goes where it names the record as it was.
        if (!was.size && !MakeItem(q, t, before.c_str(), was)) return false;
        SetKey(f, std::string(old, strnlen(old, x.index->keylen)));
        return RemoveOwnEntry(q, t, x, was, before.c_str());
    });
    if (ok) ClearChanged(pt);
    return ok;
}

namespace {

// The unique entries of a rewritten record whose index keys change, added while the UNIQUE_CHECKS
// flag is set with the adding write, as those of a new record are: two writers that give two
// records one value at once both pass the check, and the replacing write of the second would
// take the first one's entry over. The numbers of the indexes added go to added. A value that
// another writer took since the check fails with 1025, the entries added removed again.
bool AddChangedUniqueEntries(OVQL_QUERY* q, Table* t, std::vector<uint32_t>& added) {
    added.clear();
    if (!q->unique_checks) return true;
    Item item;
    TableIndex* clash = nullptr;
    bool ok = EachWritten(t, [&](uint32_t j, TableIndex& x, bool fulltext) {
        if (fulltext || x.index->type != INDEX_UNIQUE || !KeyChanges(t, j, x)) return true;
        if (!item.size && !MakeItem(q, t, t->file->key, item)) return false;
        if (!PlaceItem(q, t, x.file, item)) return false;
        bool taken = false;
        if (AddEntry(q, x, &taken)) {
            added.push_back(j);
            return true;
        }
        if (!taken) return false;
        // An entry the record already has (written while the checks were off) stays its own;
        // one under a value the record did not hold is another writer's (OwnEntry).
        bool there = false, failed = false;
        if (OwnEntry(t, j, x) && EntryNames(x, item, &there, &failed)) return PlaceItem(q, t, x.file, item);
        clash = &x;
        return false;
    });
    if (ok) return true;
    if (!clash) return false;
    std::string value(clash->file->key, strnlen(clash->file->key, clash->file->keyroom));
    for (uint32_t j : added)
        if (!RemoveOwnEntry(q, t, t->indexes[j], item, t->file->key)) return false;
    added.clear();
    OVQL_ERROR(1025, q->ovql, value.c_str(), Text(clash->name));
    return false;
}

// Everything a rewrite checks before it writes: the new key, the record, its parents, the keys of
// its indexes and, for a record that moves, that no record holds its new key yet. Leaves the new
// key in the table's key buffer and the record in its record buffer.
bool CheckRewrite(OVQL_QUERY* q, Table* t, std::string const& before) {
    PhysTable* pt = t->ptable;
    OvqlFile* d = t->file;
    std::memset(d->key, ' ', pt->keylen);
    d->key[pt->keylen] = '\0';
    for (uint32_t i = 1; i < pt->fields.count; ++i) {
        PhysField& c = pt->fields[i];
        if (c.key == 0 && !CopyPhysFieldToKeyBuffer(q, d->key, &c, &c)) return false;
    }
    if (!MapPhysFieldsToRecord(q, pt, d)) return false;
    if (!CheckValidations(q, pt)) return false;
    if (!BuildIndexesKeysWithPhysFields(q, t)) return false;
    if (q->unique_checks && !CheckUniqueKeys(q, t, before.c_str())) return false;
    if (SameKey(pt, before.c_str(), d->key)) return true;
    // A direct table's new key must be a record number: refused here, before the children a
    // key change moves are rewritten, not when the record itself is written after them.
    if (!_ovql_DirectKeyFits(q, t, d->key)) return false;
    // Written with a replacing write, a key that is taken would lose the record under it. The
    // look at the new key leaves the lock of the record being rewritten where it is.
    bool taken = false;
    ovrin::OVFILE* c = d->access == ovrin::ACC_READWRITE ? d->channel : nullptr;
    uint32_t flags = c ? c->iFlags : 0;
    if (c) c->iFlags |= ovrin::FL_KEEPLOCKS;
    bool read = Holds(q, t, d->key, &taken);
    if (c) c->iFlags = flags;
    if (!read) return false;
    if (taken) {
        OVQL_ERROR(1025, q->ovql, d->key, Text(t->name));
        return false;
    }
    return true;
}

}  // namespace

_ovql_HeldRecord::_ovql_HeldRecord(Table* t) {
    channel_ = t && t->file && t->file->access == ovrin::ACC_READWRITE ? t->file->channel : nullptr;
    if (!channel_ || (channel_->iFlags & ovrin::FL_KEEPLOCKS)) {
        channel_ = nullptr;
        return;
    }
    channel_->iFlags |= ovrin::FL_KEEPLOCKS;
}

_ovql_HeldRecord::~_ovql_HeldRecord() { Release(); }

void _ovql_HeldRecord::Release() {
    if (!channel_) return;
    channel_->iFlags &= ~uint32_t(ovrin::FL_KEEPLOCKS);
    try {
        // The locks are let go in any case; an access-lock file held past the lock time-out
        // by another process is named, once for each file.
        if (ovrin::unlock(channel_) == 0 && channel_->iLastError == 1023) {
            static std::set<std::string> told;
            std::string const path = std::string(channel_->sLinuxName.c_str()) + ".lck";
            if (told.insert(path).second) {
                std::string text = ovrin::t_strerror(1023).c_str();
                while (!text.empty() && text.back() == ' ') text.pop_back();
                std::fprintf(stderr, "access-lock file %s: %s by another process past the lock time-out (%d s)\n",
                             path.c_str(), text.c_str(), LockSeconds());
            }
        }
    } catch (...) {
    }
    channel_ = nullptr;
}

bool _ovql_CheckRewrite(OVQL_QUERY* q, Table* t, char const* oldkey) {
    if (!t || !t->ptable || !t->file) return false;
    std::string before(Text(oldkey), strnlen(Text(oldkey), std::max<size_t>(t->ptable->keylen, t->file->keyroom)));
    return CheckRewrite(q, t, before);
}

bool UpdateRecordAndIndexes(OVQL_QUERY* q, Table* t, char const* oldkey) {
    if (!t || !t->ptable || !t->file) return false;
    PhysTable* pt = t->ptable;
    OvqlFile* d = t->file;
    // The old key may live in a buffer the new key is about to be built in.
    std::string before(Text(oldkey), strnlen(Text(oldkey), std::max<size_t>(pt->keylen, d->keyroom)));
    if (!CheckRewrite(q, t, before)) return false;
    if (!SameKey(pt, before.c_str(), d->key) && !_ovql_DirectKeyFits(q, t, d->key)) return false;
    if (!FireTrigger(q, pt, TRIGGER_BEFORE_UPDATE)) return false;
    // The record's lock, taken when it was read, stays past the write of the record until its
    // entries follow it: another writer reading it meanwhile would take the entries for its own.
    _ovql_HeldRecord held(t);
    // A moved row's note holds the record it gets: a finisher that finds it under both keys can
    // tell the moved row from another under the new key, and completes the move.
    _ovql_NoteRow(t, before.c_str(), d->key, true, !SameKey(pt, before.c_str(), d->key));
    if (!SameKey(pt, before.c_str(), d->key) && !_ovql_NewKeyFree(q, t, d->key)) return false;
    std::vector<uint32_t> added;
    if (SameKey(pt, before.c_str(), d->key)) {
        // The new values of the unique indexes are taken before the record shows them.
        if (!AddChangedUniqueEntries(q, t, added)) return false;
        if (!WriteRecord(q, t, d, d->key)) return false;
    } else {
        // The new key was free when it was looked at; written only while it still is, so that
        // a record another writer has put there since is refused rather than replaced.
        bool taken = false;
        if (!AddRecord(q, t, d, d->key, &taken)) {
            if (taken) OVQL_ERROR(1025, q->ovql, d->key, Text(t->name));
            return false;
        }
        // The record under its new key is held as well, so that no other writer rewrites it
        // before its entries are there.
        bool found = false;
        if (!Holds(q, t, d->key, &found)) return false;
        if (!AddChangedUniqueEntries(q, t, added)) {
            // The record under its new key goes again: the row stays as it was.
            if (q->ovql->error == 1025) RemoveRecord(q, t);
            return false;
        }
        if (IsNumbered(pt->org)) {
            int recnum = 0;
            if (pt->org == 'd' && RecordNumber(before.c_str(), &recnum) &&
                !DeleteNumbered(q, d, t->name, before.c_str(), recnum))
                return false;
        } else if ((pt->org == 'i' || pt->org == 'k') && !DeleteKeyed(q, d, t->name, before.c_str())) {
            return false;
        }
    }
    if (!UpdateIndexes(q, t, before.c_str(), d->key, &added)) return false;
    held.Release();
    if (!FireTrigger(q, pt, TRIGGER_AFTER_UPDATE)) return false;
    ++q->affected;
    return true;
}

bool DeleteRecordAndIndexes(OVQL_QUERY* q, int number) {
    if (number < 0 || uint32_t(number) >= q->tables.count) return true;
    Table* t = &q->tables[uint32_t(number)];
    if (!t->del || !t->ptable || !t->file) return true;
    PhysTable* pt = t->ptable;
    OvqlFile* d = t->file;
    if (!BuildKeys(q, t)) return false;
    // Word entries cannot live in a direct file: refused before anything is deleted.
    for (uint32_t j = 0; j < t->index_count; ++j) {
        TableIndex& x = t->indexes[j];
        if (IsKept(x) && IsFullText(x.index) && x.index->org == 'd') {
            OVQL_ERROR(1011, q->ovql, "invalid key");
            return false;
        }
    }
    bool statement = q->type == QUERY_DELETE;
    if (statement && !FireTrigger(q, pt, TRIGGER_BEFORE_DELETE)) return false;
    // Held from the record's read until its last entry is gone.
    _ovql_HeldRecord held(t);
    std::string key(d->key, strnlen(d->key, d->keyroom));
    int recnum = 0;
    if (pt->org == 'd' && !RecordNumber(key.c_str(), &recnum)) {
        OVQL_ERROR(1015, q->ovql, "ldeletek", Text(t->name), key.c_str(), 0);
        return false;
    }
    // The entries go before the record, while its lock still keeps every other writer from it:
    // a record deleted first would free its key, and an entry that another writer adds under it
    // at once (a row of the same key and values) would be the one deleted here. The lock, taken
    // when the record was read, is made sure of first: a record another process holds is
    // refused as its delete would be, before any entry goes.
    bool found = false;
    if (!Holds(q, t, key.c_str(), &found)) {
        OVQL_ERROR(1015, q->ovql, pt->org == 'd' ? "ldeletek" : "deletek", Text(t->name), key.c_str(), 0);
        return false;
    }
    _ovql_NoteRow(t, key.c_str(), nullptr, false);
    Item item;
    for (uint32_t j = 0; j < t->index_count; ++j) {
        TableIndex& x = t->indexes[j];
        if (!IsKept(x)) continue;
        OvqlFile* f = x.file;
        if (IsFullText(x.index)) {
            Words words;
            if (!CurrentWords(q, x, words) || !DeleteWords(q, t, x, words.list, key.c_str(), nullptr)) return false;
        } else if (IsKeyIndex(x.index)) {
            // Only an entry that names this record is its own: a record that lacks its entry
            // must not take away another record's under the same value.
            if (!item.size && !MakeItem(q, t, key.c_str(), item)) return false;
            if (x.index->org == 'd') {
                int recnum = 0;
                if (!RecordNumber(f->key, &recnum)) continue;
                if (!RemoveOwnEntry(q, t, x, item, key.c_str())) return false;
                f->recnum = recnum;
                Run(f->channel, [&] { return ovrin::lreadk(f->channel, &f->recnum, f->record); });
            } else {
                if (!RemoveOwnEntry(q, t, x, item, key.c_str())) return false;
                Run(f->channel, [&] { return ovrin::readk(f->channel, f->key, f->record); });
            }
        }
    }
    // Each delete is followed by a read of the same key, which leaves the channel placed for a
    // scan that goes on after it.
    if (pt->org == 'd') {
        if (!DeleteNumbered(q, d, t->name, key.c_str(), recnum)) return false;
        d->recnum = recnum;
        Run(d->channel, [&] { return ovrin::lreadk(d->channel, &d->recnum, d->record); });
    } else if (pt->org == 'i' || pt->org == 'k') {
        if (!DeleteKeyed(q, d, t->name, key.c_str())) return false;
        Run(d->channel, [&] { return ovrin::readk(d->channel, d->key, d->record); });
    }
    held.Release();
    if (statement && !FireTrigger(q, pt, TRIGGER_AFTER_DELETE)) return false;
    ++q->affected;
    return true;
}

