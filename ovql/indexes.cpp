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
#include "ovql/integrity.h"
#include "ovql/number.h"
#include "ovql/scan.h"
#include "ovql/steps.h"
#include "ovql/textutil.h"

uint64_t _ovql_nIndexReads = 0;
void (*_ovql_WriteHook)() = nullptr;
void (*_ovql_FinishHook)(int step) = nullptr;

namespace {

// Tables whose key text is a record number.
bool IsNumbered(char org) { return org == 'd' || org == 'r' || org == 'D'; }
bool IsText(ConstantType t) { return t == CONST_STRING || t == CONST_BLOB; }
char const* Text(char const* s) { return s ? s : ""; }

bool RecordNumber(char const* key, int* recnum) { return key && _ovql_RecordNumber(key, recnum); }

void BeforeWrite() {
    if (_ovql_WriteHook) _ovql_WriteHook();
}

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

// A read that found nothing stores no code; one that failed (a lock kept past the time-out, an
// I/O error) does.
bool ReadFailed(ovrin::OVFILE* channel) { return channel && channel->iLastError != 0; }

struct Item {
    unsigned char bytes[kOvqlItemRoom];
    size_t size = 0;
};

bool MakeItem(OVQL_QUERY* q, Table* t, char const* key, Item& item) {
    item.size = _ovql_TableKeyItem(t->ptable, key, item.bytes, sizeof item.bytes);
    if (item.size) return true;
    // The record write refuses such a key in the same words.
    OVQL_ERROR(1015, q->ovql, "lwritek", Text(t->name), Text(key), 0);
    return false;
}

bool IsOpen(TableIndex const& x) { return x.name && x.index && x.file && x.file->channel && x.file->key; }
// The writers keep keyed ('i') and direct ('d') index files; files of other organisations are
// passed over.
bool IsKept(TableIndex const& x) { return IsOpen(x) && (x.index->org == 'i' || x.index->org == 'd'); }
bool IsKeyIndex(PhysIndex const* i) { return i->type == INDEX_UNIQUE || i->type == INDEX_PLAIN; }
bool IsFullText(PhysIndex const* i) { return i->type == INDEX_FULLTEXT; }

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
        OVQL_ERROR(1015, q->ovql, "lwritek", Text(x.name), f->key, n);
        return false;
    }
    BeforeWrite();
    int n = Run(f->channel, [&] { return ovrin::writek(f->channel, f->key, f->record); });
    if (n > 0) return true;
    OVQL_ERROR(1015, q->ovql, "writek", Text(x.name), f->key, n);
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
    OVQL_ERROR(1015, q->ovql, call, Text(x.name), f->key, n);
    return false;
}

// Removes the entry or record under key from a keyed file; one already missing is passed over.
bool DeleteKeyed(OVQL_QUERY* q, OvqlFile* f, char const* name, char const* key) {
    BeforeWrite();
    int n = Run(f->channel, [&] { return ovrin::deletek(f->channel, key); });
    if (n > 0) return true;
    OVQL_ERROR(1015, q->ovql, "deletek", Text(name), Text(key), n);
    return false;
}

bool DeleteNumbered(OVQL_QUERY* q, OvqlFile* f, char const* name, char const* key, int recnum) {
    BeforeWrite();
    int n = Run(f->channel, [&] { return ovrin::ldeletek(f->channel, &recnum); });
    if (n > 0) return true;
    OVQL_ERROR(1015, q->ovql, "ldeletek", Text(name), Text(key), n);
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

namespace {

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

namespace {

// ---------------------------------------------------------------- row steps

// The slots of the step files of the tables the running statements write.
thread_local std::unordered_map<Table const*, _ovql_StepFile*> stepSlots;

void PutText(std::string& note, char const* text, size_t n) {
    uint16_t size = uint16_t(std::min<size_t>(n, UINT16_MAX));
    note.append(reinterpret_cast<char const*>(&size), sizeof size);
    note.append(text ? text : "", size);
}

bool GetText(std::string const& note, size_t& at, std::string& out) {
    uint16_t size = 0;
    if (at + sizeof size > note.size()) return false;
    std::memcpy(&size, note.data() + at, sizeof size);
    at += sizeof size;
    if (at + size > note.size()) return false;
    out.assign(note.data() + at, size);
    at += size;
    return true;
}

// A note may carry sections after its entries, each a tag byte and a 32-bit size before its
// bytes: the record a moved row gets under its new key, the records of other tables that a key
// change rewrites with it, and, in the note of one of those records, the table whose key change
// it belongs to. A note of an older writer has none, and a reader passes over a tag it does not
// know.
enum : uint8_t { kImage = 1, kPlanned = 2, kPlanOf = 3 };

void PutSection(std::string& note, uint8_t tag, std::string_view bytes) {
    uint32_t size = uint32_t(bytes.size());
    note += char(tag);
    note.append(reinterpret_cast<char const*>(&size), sizeof size);
    note.append(bytes);
}

// The record in the data file's record buffer, as it is written.
std::string_view Image(OvqlFile const* d) { return std::string_view(d->record, d->reclen); }
// A moved row's note holds its record up to this length, so that the note always fits its slot;
// a longer one's move is finished as before, by its keys alone.
constexpr uint64_t kImageRoom = 1 << 14;

// The step of one row of the table: the table keys it had and will have, and for each unique
// and plain index the keys of its entries before (the saved keys, when there are) and after (the
// key buffers); with image, the record a moved row gets under its new key.
void BuildNote(Table* t, char const* was, char const* is, bool saved, std::string_view const* image, std::string& note) {
    size_t room = t->file->keyroom;
    thread_local std::string entries;
    note.clear();
    entries.clear();
    PutText(note, Text(was), strnlen(Text(was), room));
    PutText(note, Text(is), strnlen(Text(is), room));
    uint16_t count = 0;
    for (uint32_t j = 0; j < t->index_count; ++j) {
        TableIndex& x = t->indexes[j];
        if (!IsKept(x) || !IsKeyIndex(x.index)) continue;
        size_t keylen = x.index->keylen;
        char const* old = saved && t->old_keys ? t->old_keys[j] : nullptr;
        for (char const* key : {old, static_cast<char const*>(x.file->key)}) {
            if (!key) continue;
            PutText(entries, x.name, std::strlen(x.name));
            PutText(entries, key, keylen);
            ++count;
        }
    }
    note.append(reinterpret_cast<char const*>(&count), sizeof count);
    note += entries;
    if (image) PutSection(note, kImage, *image);
}

// A key change whose records of other tables (the children its constraints rewrite) are noted
// with its target's row before the first of them is written.
struct Plan {
    Table const* target = nullptr;
    bool collecting = false;
    std::string head;     // the target's own note, as its check built it
    std::string planned;  // the sections of the other records
};
thread_local Plan plan;

// Notes the step of one row of the table before its first write (BuildNote); the target of a
// key change under way notes the records it rewrites with it as well. The note stays after the
// row: the next row's note, or the statement's end, takes it away.
void NoteRow(Table* t, char const* was, char const* is, bool saved, std::string_view const* image = nullptr) {
    auto at = stepSlots.find(t);
    if (at == stepSlots.end() || !at->second) return;
    // Kept from row to row: a note costs no allocation once the first is made.
    thread_local std::string note;
    BuildNote(t, was, is, saved, image, note);
    if (plan.target == t) {
        note += plan.planned;
    } else if (plan.target && !plan.collecting && !plan.planned.empty()) {
        // The finisher of this row finishes the key change it belongs to first.
        char const* of = Text(plan.target->ptable ? plan.target->ptable->name : nullptr);
        PutSection(note, kPlanOf, std::string_view(of, std::strlen(of)));
    }
    _ovql_NoteStep(at->second, note);
}

void SetKey(OvqlFile* f, std::string const& key) {
    std::memset(f->key, 0, f->keyroom + 1);
    std::memcpy(f->key, key.data(), std::min<size_t>(key.size(), f->keyroom));
}

int LockSeconds();

// Why the last note finishing came back to be done later, for the message of a reader that may
// not read past it.
thread_local std::string laterWhy;

// The session slot of the process whose record lock stopped the last read, or 0.
int HeldBy() { return ovrin::Ovrin ? ovrin::Ovrin->iLockPid : 0; }

// Reads the record under key for a finisher, under its lock: 1 with its cells and index keys
// built from it, 0 when it is not there, -1 when it could not be read or another process still
// holds it past the lock time-out (laterWhy then says so).
int ReadRow(OVQL_QUERY* q, Table* t, std::string const& key) {
    PhysTable* pt = t->ptable;
    OvqlFile* d = t->file;
    int recnum = 0;
    if (IsNumbered(pt->org) && !RecordNumber(key.c_str(), &recnum)) return 0;
    std::string padded = key;
    padded.resize(std::max<size_t>(d->keylen, padded.size()), '\0');
    // Whether the last read was stopped by another holder's lock, whatever the holder: one
    // without a session slot leaves no slot to tell it by.
    bool stopped = false;
    auto read = [&] {
        unsigned long stops = ovrin::g_lockStops;
        int got = IsNumbered(pt->org)
                      ? Run(d->channel, [&] { return ovrin::lreadk(d->channel, &recnum, d->record); })
                      : Run(d->channel, [&] { return ovrin::readk(d->channel, padded.c_str(), d->record); });
        stopped = got <= 0 && ovrin::g_lockStops != stops;
        return got;
    };
    int n = read();
    // A direct file's read comes back at once from a record another process holds (a keyed
    // file's once the lock time-out has passed): it is waited for up to the lock time-out, and
    // one still held then leaves the row for later. Taken for a record that is missing, it
    // would lose the row's entries while the record stays.
    int const seconds = LockSeconds();
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (n <= 0 && !ReadFailed(d->channel) && stopped && !_ovql_Terminating() &&
           (seconds <= 0 || std::chrono::steady_clock::now() < until)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        n = read();
    }
    if (n <= 0 && stopped) {
        // In the words of the lock message of the reads.
        char text[512];
        if (IsNumbered(pt->org)) std::snprintf(text, sizeof text, _ovql_szDLocked, recnum, Text(t->name), HeldBy());
        else std::snprintf(text, sizeof text, _ovql_szILocked, key.c_str(), Text(t->name), HeldBy());
        if (HeldBy() == 0) {
            std::string said = text;
            size_t at = said.rfind(" locked by pid ");
            if (at != std::string::npos)
                std::snprintf(text, sizeof text, "%s locked by another process\n", said.substr(0, at).c_str());
        }
        laterWhy = text;
        if (!laterWhy.empty() && laterWhy.back() == '\n') laterWhy.pop_back();
        return -1;
    }
    if (n <= 0) return ReadFailed(d->channel) ? -1 : 0;
    SetKey(d, key);
    for (uint32_t i = 0; i < pt->fields.count; ++i) {
        PhysField& f = pt->fields[i];
        if (f.key > 0) continue;
        uint64_t at = f.key < 0 ? 0 : f.KeyOffset();
        uint64_t width = f.key < 0 ? pt->keylen : f.keywidth;
        if (at > key.size()) continue;
        if (!UpdString(q, &f, d->key + at, strnlen(d->key + at, width))) return -1;
    }
    if (!MapRecordToPhysFields(q, pt, d) || !BuildKeys(q, t)) return -1;
    return 1;
}

using Entries = std::vector<std::pair<std::string, std::string>>;

// The entries of the unique and plain indexes as the keys built last give them.
void AddBuiltEntries(Table* t, Entries& entries) {
    for (uint32_t j = 0; j < t->index_count; ++j) {
        TableIndex& x = t->indexes[j];
        if (IsKept(x) && IsKeyIndex(x.index)) entries.emplace_back(x.name, std::string(x.file->key, x.index->keylen));
    }
}

// The index channels' locks, taken by the finisher's reads of entries, let go at the end, as
// the records' are.
struct Unlocked {
    Table* t;
    ~Unlocked() {
        for (uint32_t j = 0; j < t->index_count; ++j)
            if (IsKept(t->indexes[j])) Run(t->indexes[j].file->channel, [&] { return ovrin::unlock(t->indexes[j].file->channel); });
    }
};

// Brings the entries of the record under key in line with it, held under its lock: every entry
// the note names that names this record and is not the record's own goes, and the record's own
// entries are written where they are missing. An own entry that names the record under other (the
// row's other key in the note: the same row before or after its move) is rewritten in place to
// name this record, so that its value is never free while the row holds it. false when
// something could not be read or written.
bool FinishRow(OVQL_QUERY* q, Table* t, std::string const& key, Entries const& entries, std::string const& other) {
    Unlocked unlocked{t};
    _ovql_HeldRecord held(t);
    int got = ReadRow(q, t, key);
    if (got < 0) return false;
    if (IsNumbered(t->ptable->org)) {
        int recnum = 0;
        if (!RecordNumber(key.c_str(), &recnum)) return true;
    }
    bool found = got > 0;
    Item item, moved;
    if (!MakeItem(q, t, key.c_str(), item)) return false;
    if (!other.empty() && other != key && !MakeItem(q, t, other.c_str(), moved)) {
        moved.size = 0;
        _ovql_Error0Msg(q->ovql);
    }
    for (uint32_t j = 0; j < t->index_count; ++j) {
        TableIndex& x = t->indexes[j];
        if (!IsKept(x) || !IsKeyIndex(x.index)) continue;
        OvqlFile* f = x.file;
        std::string own = found ? std::string(f->key, x.index->keylen) : std::string();
        for (auto const& [name, at] : entries) {
            if (name != x.name || (found && at == own)) continue;
            SetKey(f, at);
            bool there = false, failed = false;
            if (EntryNames(x, item, &there, &failed) && !RemoveEntry(q, x)) return false;
            if (failed) return false;
        }
        if (!found) continue;
        SetKey(f, own);
        bool there = false, failed = false;
        bool names = EntryNames(x, item, &there, &failed);
        if (failed) return false;
        bool other_row = there && !names && moved.size && moved.size <= f->reclen &&
                         std::memcmp(f->record, moved.bytes, moved.size) == 0;
        if ((!there || other_row) && (!PlaceItem(q, t, f, item) || !WriteEntry(q, x))) return false;
    }
    ClearChanged(t->ptable);
    return true;
}

// A row's move from was to is completed where it is half done: when both records are there and
// the one under is is the moved row, the one under was goes. With add (a key change noted whole)
// the moved row's record (image) is written under is when only was holds it. The entries the
// record under was had are added to entries, for FinishRow to take away.
bool MoveForward(OVQL_QUERY* q, Table* t, std::string const& was, std::string const& is, std::string_view image,
                 bool add, Entries& entries) {
    OvqlFile* d = t->file;
    int at_is = ReadRow(q, t, is);
    if (at_is < 0) return false;
    bool ours = add || (at_is > 0 && image.size() == d->reclen && std::memcmp(d->record, image.data(), image.size()) == 0);
    int at_was = ReadRow(q, t, was);
    if (at_was < 0) return false;
    if (at_was > 0) AddBuiltEntries(t, entries);
    if (at_was > 0 && at_is == 0 && add) {
        std::memcpy(d->record, image.data(), std::min<size_t>(image.size(), d->reclen));
        d->used = std::min<size_t>(image.size(), d->reclen);
        bool taken = false;
        // A key another record has taken since leaves the move where it is.
        if (!AddRecord(q, t, d, is.c_str(), &taken)) return taken;
        at_is = 1;
    }
    if (at_is > 0 && at_was > 0 && ours) {
        SetKey(d, was);
        if (!RemoveRecord(q, t)) return false;
    }
    return true;
}

// A record that a deletion noted whole takes away, held under its lock: its entries (those that
// name it) go first, then the record, as DeleteRecordAndIndexes takes them, without triggers.
// One no longer there has lost its entries already.
bool DeleteForward(OVQL_QUERY* q, Table* t, std::string const& key) {
    int got = ReadRow(q, t, key);
    if (got <= 0) return got == 0;
    Item item;
    if (!MakeItem(q, t, key.c_str(), item)) return false;
    for (uint32_t j = 0; j < t->index_count; ++j) {
        TableIndex& x = t->indexes[j];
        if (!IsKept(x)) continue;
        if (IsFullText(x.index)) {
            Words words;
            if (!CurrentWords(q, x, words) || !DeleteWords(q, t, x, words.list, key.c_str(), nullptr)) return false;
        } else if (IsKeyIndex(x.index) && !RemoveOwnEntry(q, t, x, item, key.c_str())) {
            return false;
        }
    }
    SetKey(t->file, key);
    return RemoveRecord(q, t);
}

// A statement of the process's own that writes pt with every index, as the next writer would,
// to finish what killed writers left; its one table in *w, null when it could not be made.
OVQL_QUERY* FinishingQuery(OVQL* ovql, PhysTable* pt, Table** w) {
    *w = nullptr;
    auto* h = static_cast<OVQL_QUERY*>(OvqlCalloc(1, sizeof(OVQL_QUERY)));
    if (!h) return nullptr;
    h->ovql = ovql;
    h->type = QUERY_DELETE;
    h->fk_checks = 0;
    if (Table* t = h->tables.Add()) {
        t->name = _ovql_KeepName(h, Text(pt->name));
        t->ptable = pt;
        t->write = 1;
        if (t->name) *w = t;
    }
    return h;
}

// One record of another table that a key change or a deletion noted whole rewrites or deletes
// with it (a section of the target's note: the table's name, the record's old and new keys, the
// record it gets; no new key for a record deleted), completed through a statement of its own
// that writes that table with every index.
bool FinishPlanned(OVQL* ovql, std::string const& section) {
    size_t at = 0;
    std::string name, was, is;
    if (!GetText(section, at, name) || !GetText(section, at, was) || !GetText(section, at, is)) return true;
    std::string_view image(section.data() + at, section.size() - at);
    PhysTable* pt = _ovql_FindPhysTable(ovql, name.c_str());
    // A table dropped since has nothing left to finish.
    if (!pt) {
        _ovql_Error0Msg(ovql);
        return true;
    }
    Table* w = nullptr;
    OVQL_QUERY* h = FinishingQuery(ovql, pt, &w);
    if (!h) return false;
    bool ok = false;
    if (w && AddIndexes(h) == kOvqlDone && _ovql_OpenDatabase(h)) {
        Unlocked unlocked{w};
        _ovql_HeldRecord held(w);
        Entries entries;
        if (is.empty()) {
            ok = DeleteForward(h, w, was);
        } else if (SameKey(pt, was.c_str(), is.c_str())) {
            int got = ReadRow(h, w, was);
            ok = got >= 0;
            if (got > 0) {
                AddBuiltEntries(w, entries);
                OvqlFile* d = w->file;
                std::memcpy(d->record, image.data(), std::min<size_t>(image.size(), d->reclen));
                d->used = std::min<size_t>(image.size(), d->reclen);
                ok = WriteRecord(h, w, d, was.c_str());
            }
        } else {
            ok = MoveForward(h, w, was, is, image, true, entries);
        }
        if (!is.empty()) {
            ok = ok && FinishRow(h, w, is, entries, was);
            if (ok && was != is) ok = FinishRow(h, w, was, entries, is);
        }
    }
    if (!ok && laterWhy.empty()) {
        laterWhy = ovql->message[0] ? ovql->message : "its entries could not be read or written";
        laterWhy = laterWhy.substr(0, laterWhy.find(", detected in "));
    }
    _ovql_CloseDatabase(h);
    _ovql_FreeQuery(h);
    return ok;
}

StepFinish FinishNote(OVQL_QUERY* q, Table* t, std::string const& note);

// The notes that processes which are gone left in the step file of a table, finished through a
// statement of its own that writes the table with every index, as the next writer would. false
// only when a note was left for later (its rows may still be half written); a table whose step
// file this process may not use is left to others.
bool FinishTable(OVQL* ovql, PhysTable* pt) {
    Table* w = nullptr;
    OVQL_QUERY* h = FinishingQuery(ovql, pt, &w);
    if (!h) return false;
    bool unfinished = false;
    if (w && AddIndexes(h) == kOvqlDone && _ovql_OpenDatabase(h)) {
        std::string why;
        if (_ovql_StepFile* file = _ovql_StepFileOf(w, true, &why)) {
            auto finish = [&](std::string const& note) { return FinishNote(h, w, note); };
            _ovql_StepsReady(file, false, LockSeconds(), finish, &why, &unfinished);
        }
    }
    _ovql_CloseDatabase(h);
    _ovql_FreeQuery(h);
    _ovql_Error0Msg(ovql);
    return !unfinished;
}

// The note of a row left by a process that is gone, finished. A moved row is finished under its
// new key first: its entries are moved in place there before anything under its old key goes,
// so that no other writer can take a value the row holds in between. A key change or a deletion
// noted whole is completed: the records of other tables it rewrites or deletes, then its own
// row, which a deletion takes away as well.
StepFinish FinishNote(OVQL_QUERY* q, Table* t, std::string const& note) {
    size_t at = 0;
    std::string was, is;
    uint16_t count = 0;
    if (!GetText(note, at, was) || !GetText(note, at, is) || at + sizeof count > note.size()) return StepFinish::kUnreadable;
    std::memcpy(&count, note.data() + at, sizeof count);
    at += sizeof count;
    Entries entries;
    for (uint16_t i = 0; i < count; ++i) {
        std::string name, key;
        if (!GetText(note, at, name) || !GetText(note, at, key)) return StepFinish::kUnreadable;
        entries.emplace_back(name, key);
    }
    std::string image, of;
    bool imaged = false;
    std::vector<std::string> planned;
    while (at < note.size()) {
        uint8_t tag = uint8_t(note[at]);
        uint32_t size = 0;
        if (at + 1 + sizeof size > note.size()) return StepFinish::kUnreadable;
        std::memcpy(&size, note.data() + at + 1, sizeof size);
        at += 1 + sizeof size;
        if (size > note.size() - at) return StepFinish::kUnreadable;
        if (tag == kImage) {
            image.assign(note.data() + at, size);
            imaged = true;
        } else if (tag == kPlanned) {
            planned.emplace_back(note.data() + at, size);
        } else if (tag == kPlanOf) {
            of.assign(note.data() + at, size);
        }
        at += size;
    }
    // A record of a key change noted whole with its target's row: that row is finished first,
    // which completes this record too, before any record of this table is held here.
    if (!of.empty()) {
        PhysTable* target = _ovql_FindPhysTable(q->ovql, of.c_str());
        _ovql_Error0Msg(q->ovql);
        if (target && target != t->ptable && !FinishTable(q->ovql, target)) {
            if (laterWhy.empty()) laterWhy = "the key change of table " + of + " it belongs to could not be finished";
            return StepFinish::kLater;
        }
    }
    // Both records stay held until the row is finished under both keys.
    Unlocked unlocked{t};
    _ovql_HeldRecord held(t);
    bool ok = true;
    if (imaged && !was.empty() && !is.empty() && !SameKey(t->ptable, was.c_str(), is.c_str()))
        ok = MoveForward(q, t, was, is, image, !planned.empty(), entries);
    for (size_t i = 0; ok && i < planned.size(); ++i) ok = FinishPlanned(q->ovql, planned[i]);
    // A deletion's children are gone: their parent cannot stay.
    if (ok && is.empty() && !was.empty() && !planned.empty()) ok = DeleteForward(q, t, was);
    if (_ovql_FinishHook) _ovql_FinishHook(1);
    if (ok && !is.empty()) ok = FinishRow(q, t, is, entries, was);
    if (_ovql_FinishHook) _ovql_FinishHook(2);
    if (ok && !was.empty() && is != was) ok = FinishRow(q, t, was, entries, is);
    if (!ok && laterWhy.empty()) {
        laterWhy = q->ovql->message[0] ? q->ovql->message : "its entries could not be read or written";
        laterWhy = laterWhy.substr(0, laterWhy.find(", detected in "));
    }
    // What could not be finished now is left for the next statement; a writer goes on.
    _ovql_Error0Msg(q->ovql);
    return ok ? StepFinish::kDone : StepFinish::kLater;
}

// The seconds a statement waits for a record another process holds, which bounds its other
// waits too.
int LockSeconds() { return ovrin::FileMngr ? ovrin::FileMngr->iLockTimeout : 10; }

}  // namespace

bool _ovql_FinishLeftSteps(OVQL_QUERY* q, Table* t) {
    if (!t || !t->ptable || !t->file || t->file->access != ovrin::ACC_READWRITE) return true;
    std::string why;
    _ovql_StepFile* steps = _ovql_StepFileOf(t, true, &why);
    if (!steps && why.empty()) return true;
    if (steps) {
        auto finish = [&](std::string const& note) { return FinishNote(q, t, note); };
        if (_ovql_StepsReady(steps, true, LockSeconds(), finish, &why)) {
            auto [at, fresh] = stepSlots.try_emplace(t, steps);
            if (!fresh && at->second != steps) {
                _ovql_StepsWriting(at->second, false);
                at->second = steps;
                fresh = true;
            }
            if (fresh) _ovql_StepsWriting(steps, true);
            if (_ovql_FinishHook) _ovql_FinishHook(0);
            return true;
        }
    }
    // Its rows are never written without their notes: a kill would leave them half done.
    std::string text = "step file " + std::string(t->file->channel->sLinuxName.c_str()) + ".stp not used: " + why +
                       "; nothing written to table " + Text(t->name);
    OVQL_ERROR(1011, q->ovql, text.c_str());
    return false;
}

int _ovql_HealLeftSteps(OVQL_QUERY* q, Table* t) {
    if (!q || !t || !t->ptable || t->write || t->del) return 0;
    std::string why;
    _ovql_StepFile* steps = _ovql_StepFileOf(t, false, &why);
    if (!steps || !_ovql_StepsMayHeal(steps) || !_ovql_StepsLeft(steps)) return 0;
    // The rows are finished by a statement of their own that writes the table with every index,
    // as the next writer would; the error it meets stays its own.
    OVQL* ovql = q->ovql;
    uint32_t error = ovql->error;
    char message[sizeof ovql->message];
    std::memcpy(message, ovql->message, sizeof message);
    auto* h = static_cast<OVQL_QUERY*>(OvqlCalloc(1, sizeof(OVQL_QUERY)));
    bool healed = false, unfinished = false;
    laterWhy.clear();
    if (h) {
        h->ovql = ovql;
        h->type = QUERY_DELETE;
        Table* w = h->tables.Add();
        if (w) {
            w->name = _ovql_KeepName(h, Text(t->name));
            w->ptable = t->ptable;
            w->write = 1;
        }
        // Nothing in the heal checks foreign keys: no parent locks are wanted.
        h->fk_checks = 0;
        _ovql_Error0Msg(ovql);
        if (w && w->name && AddIndexes(h) == kOvqlDone && _ovql_OpenDatabase(h)) {
            _ovql_StepFile* file = _ovql_StepFileOf(w, true, &why);
            auto finish = [&](std::string const& note) { return FinishNote(h, w, note); };
            if (file && _ovql_StepsReady(file, false, LockSeconds(), finish, &why, &unfinished)) healed = true;
            else if (why.empty()) why = "its step file cannot be written";
        } else {
            why = ovql->message[0] ? ovql->message : "the table's files cannot be opened for writing";
            why = why.substr(0, why.find(", detected in "));
        }
        _ovql_CloseDatabase(h);
        _ovql_FreeQuery(h);
    }
    ovql->error = error;
    std::memcpy(ovql->message, message, sizeof message);
    if (unfinished) {
        // The rows left may be half written: they are not read as they stand.
        if (!laterWhy.empty()) why += " (" + laterWhy + ")";
        std::string text =
            "step file " + _ovql_StepPath(steps) + ": " + why + "; nothing read from table " + Text(t->name);
        OVQL_ERROR(1011, ovql, text.c_str());
        return -1;
    }
    if (!healed) _ovql_StepsNotHealed(steps, h ? why : std::string("no memory"));
    return 1;
}

void _ovql_ForgetSteps(Table* t) {
    auto at = stepSlots.find(t);
    if (at == stepSlots.end()) return;
    _ovql_StepsWriting(at->second, false);
    stepSlots.erase(at);
}

bool WriteIndexesEntries(OVQL_QUERY* q, Table* t) { return WriteEntries(q, t, false); }

void _ovql_PlanBegin(Table* target) {
    plan.target = target;
    plan.collecting = target != nullptr;
    plan.head.clear();
    plan.planned.clear();
}

void _ovql_PlanRecord(Table* t, char const* oldkey) {
    if (!plan.collecting || !t || !t->file || !t->ptable) return;
    OvqlFile* d = t->file;
    std::string_view image = Image(d);
    if (t == plan.target) {
        // A target that keeps its key carries no record of another table to a new key.
        if (SameKey(t->ptable, oldkey, d->key)) {
            plan.collecting = false;
            return;
        }
        BuildNote(t, oldkey, d->key, true, &image, plan.head);
        return;
    }
    thread_local std::string body;
    body.clear();
    char const* name = Text(t->ptable->name);
    PutText(body, name, std::strlen(name));
    PutText(body, Text(oldkey), strnlen(Text(oldkey), d->keyroom));
    PutText(body, d->key, strnlen(d->key, d->keyroom));
    body.append(image);
    PutSection(plan.planned, kPlanned, body);
}

namespace {

// A trigger's statements run inside this one and may note key changes or deletions of their own:
// the plan under way is kept aside meanwhile, so that its target's note still holds it after them.
bool FireTrigger(OVQL_QUERY* q, PhysTable* pt, TriggerSlot slot) {
    if (!pt || !pt->triggers[slot].statement || !*pt->triggers[slot].statement) return true;
    Plan kept = std::move(plan);
    plan = Plan{};
    bool ok = _ovql_FireTrigger(q, pt, slot);
    plan = std::move(kept);
    return ok;
}

}  // namespace

void _ovql_PlanDelete(Table* t, char const* key) {
    if (!plan.collecting || !t || !t->file || !t->ptable) return;
    if (t == plan.target) {
        BuildNote(t, key, nullptr, false, nullptr, plan.head);
        return;
    }
    thread_local std::string body;
    body.clear();
    char const* name = Text(t->ptable->name);
    PutText(body, name, std::strlen(name));
    PutText(body, Text(key), strnlen(Text(key), t->file->keyroom));
    PutText(body, "", 0);
    PutSection(plan.planned, kPlanned, body);
}

void _ovql_PlanNote() {
    plan.collecting = false;
    auto at = plan.target ? stepSlots.find(plan.target) : stepSlots.end();
    if (plan.head.empty() || plan.planned.empty() || at == stepSlots.end() || !at->second) {
        plan.planned.clear();
        return;
    }
    thread_local std::string note;
    note = plan.head;
    note += plan.planned;
    // Too large for its slot, the rows are noted one by one, as any row is.
    if (!_ovql_NoteStep(at->second, note)) plan.planned.clear();
}

void _ovql_PlanEnd() { _ovql_PlanBegin(nullptr); }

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
    NoteRow(t, nullptr, key, false);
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
    bool moving = !SameKey(pt, before.c_str(), d->key) && d->reclen <= kImageRoom;
    std::string_view image = Image(d);
    NoteRow(t, before.c_str(), d->key, true, moving ? &image : nullptr);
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
    NoteRow(t, key.c_str(), nullptr, false);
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
