// The notes of rows under way and of the key changes and deletions that carry records of other
// tables with them, and their finishing by the next process that opens a table a killed writer
// left them in.
#include "ovql/notes.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/scr.h"
#include "core/beside.h"
#include "core/errors.h"
#include "core/filemngr.h"
#include "core/keyed.h"
#include "core/ovfile.h"
#include "core/storage.h"
#include "core/writers.h"
#include "ovql/catalog.h"
#include "ovql/cells.h"
#include "ovql/entries.h"
#include "ovql/indexes.h"
#include "ovql/integrity.h"
#include "ovql/scan.h"
#include "ovql/steps.h"

void (*_ovql_FinishHook)(int step) = nullptr;

using namespace ovqlentries;

namespace {

// The slots of the step files of the tables the running statements write.
thread_local std::unordered_map<Table const*, _ovql_StepFile*> stepSlots;

void PutText(std::string& note, char const* text, size_t n) {
    uint16_t size = uint16_t(std::min<size_t>(n, UINT16_MAX));
    note.append(reinterpret_cast<char const*>(&size), sizeof size);
    note.append(text ? text : "", size);
}

bool GetText(std::string_view note, size_t& at, std::string& out) {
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
// change rewrites with it, in the note of one of those records the table whose key change it
// belongs to, and, for a plan kept in a file of its own, that file's number and the size of the
// plan in it. A note of an older writer has none; a tag no writer makes is damage, and its note
// is refused.
enum : uint8_t { kImage = 1, kPlanned = 2, kPlanOf = 3, kPlanFile = 4 };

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

// ---------------------------------------------------------------- plan files

// A plan file: its mark, its number (which the note naming it carries too) and the name of the
// data file it was made beside, in a header of its own, then the plan's sections as a note would
// carry them.
constexpr size_t kPlanHead = 512;

std::string PlanPath(std::string const& data, uint64_t number) { return ovrin::t_PlanFilePath(data, number); }

std::string PlanHeader(std::string const& data, uint64_t number) {
    std::string head = ovrin::t_PlanFileMark(data, number);
    head.resize(kPlanHead, '\0');
    return head;
}

// The status of the data file of the channel, through its driver.
bool DataStat(ovrin::OVFILE const* c, struct stat* st);

// The access control list of the data file of the channel (of status st): read from the file
// the name leads to when it is still that one; unread (nothing known) otherwise.
ovrin::FileAcl DataAcl(ovrin::OVFILE const* c, struct stat const& st) {
    std::string const base = c->sLinuxName.c_str();
    std::vector<std::string> names{base + ".dir", base};
    if (ovrin::FileMngr) names.push_back(base + ovrin::FileMngr->sDataExt.c_str());
    for (std::string const& name : names) {
        struct stat now {};
        if (::stat(name.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
            return ovrin::t_ReadAcl(-1, name.c_str());
    }
    ovrin::FileAcl unknown;
    unknown.unread = true;
    return unknown;
}

// Whether the user may write the data file of the channel (of status data), by its bits and its
// access control list.
bool MayWriteAs(uid_t uid, ovrin::OVFILE const* c, struct stat const& data) {
    return ovrin::t_UserMayWrite(uid, data, DataAcl(c, data));
}

// Whoever may write the step file beside a data file of status data: its owner, and each class
// that may write the data file (its bits, no access control list).
struct stat StepWriters(struct stat const& data) {
    struct stat st = data;
    st.st_mode = (data.st_mode & S_IFMT) | ovrin::t_BesideMode(data.st_mode);
    return st;
}

// Why some user who may write the source of a plan (the step file, or the plan file, of status
// source and list acl) may not write the data file of the channel (of status other): a plan
// naming that table would let him change what he may not. Empty when all may.
std::string FewerWriters(ovrin::OVFILE const* c, struct stat const& other, struct stat const& source,
                         ovrin::FileAcl const& acl, char const* what = "the step file") {
    if (ovrin::t_WritersWithin(source, acl, other, DataAcl(c, other))) return std::string();
    return std::string("fewer users may write it than may write ") + what;
}

// The status of the data file of the channel, through its driver.
bool DataStat(ovrin::OVFILE const* c, struct stat* st) {
    ovrin::CStorage* d = ovrin::FileMngr && c ? ovrin::FileMngr->Driver(c->iDriver) : nullptr;
    return d && d->Stat(c->sLinuxName, st) == 0;
}

// Syncs the folder of path, so that a name just made there stays.
bool SyncFolder(std::string const& path) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Makes a plan file beside the data file, whole and synced, under a number of its own (never a
// file found there): with the group and bits of the table's writers, or, private, with the bits
// of its maker alone. Its path, number and descriptor, kept open with its lock (flock) while the
// plan lives: a finisher sweeping plan files that no note names passes over a locked one, whose
// maker is still at it. false with *why.
bool MakePlanFile(ovrin::OVFILE const* c, std::string const& planned, bool priv, std::string* path,
                  uint64_t* number, int* held, std::string* why) {
    std::string const data = c->sLinuxName.c_str();
    struct stat st {};
    if (!DataStat(c, &st)) {
        *why = "the table's data file cannot be looked at";
        return false;
    }
    if (priv) {
        st.st_uid = ::geteuid();
        st.st_mode = S_IFREG | S_IRUSR | S_IWUSR;
    }
    int e = EEXIST;
    for (int tries = 0; tries < 8; ++tries) {
        uint64_t n = 0;
        if (::getrandom(&n, sizeof n, 0) != ssize_t(sizeof n))
            n = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^ (uint64_t(::getpid()) << 32);
        // All ones stands for no plan file in a note.
        if (n == ~uint64_t(0)) continue;
        std::string const at = PlanPath(data, n);
        std::string bytes = PlanHeader(data, n);
        bytes += planned;
        // Locked before it has its name: no one can hold its lock first and keep its maker
        // waiting, and no sweep takes it before the note that names it. A file found under the
        // number (someone else's) is never used: another number is taken.
        int fd = ovrin::t_MakeBesideLocked(at.c_str(), st, bytes);
        if (fd < 0) {
            e = errno;
            if (e == EEXIST) continue;
            break;
        }
        bool synced = ::fdatasync(fd) == 0;
        e = errno;
        if (!synced || !SyncFolder(at)) {
            if (synced) e = errno;
            ::unlink(at.c_str());
            ::close(fd);
            break;
        }
        *path = at;
        *number = n;
        *held = fd;
        return true;
    }
    *why = std::strerror(e);
    return false;
}

// Removes the plan file at path when the name still shows the file of status made; false when
// it is still there.
bool RemovePlanFile(std::string const& path, struct stat const* made) {
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0) return true;
    if (made && (now.st_dev != made->st_dev || now.st_ino != made->st_ino)) return true;
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

// ---------------------------------------------------------------- plans

// A key change or deletion whose records of other tables are noted with its target's row before
// the first of them is written.
struct Plan {
    Table const* target = nullptr;
    bool collecting = false;
    std::string head;     // the target's own note, as its check built it
    std::string planned;  // the sections of the other records
    std::string noted;    // what the target's notes carry of the plan: its sections, or its file
    std::string last;     // the target's last note, without the plan
    std::string file;     // the plan file while it lives
    struct stat made {};
    int fd = -1;          // the plan file, open with its lock while the plan lives
    _ovql_StepFile* steps = nullptr;  // the target's step file
    bool fresh = false;               // its slot holds the plan's own note, as noted
    bool live = false;                // noted and not yet ended: a stop waits for its end
    std::vector<ovrin::OVFILE const*> tables;  // the other tables the plan names
};
thread_local Plan plan;

// Notes in the slot of the file; a note there since the plan's own is no longer that one.
bool Note(_ovql_StepFile* file, std::string const& note) {
    if (file == plan.steps) plan.fresh = false;
    return _ovql_NoteStep(file, note);
}

}  // namespace

void _ovql_NoteRow(Table* t, char const* was, char const* is, bool saved, bool moving) {
    auto at = stepSlots.find(t);
    if (at == stepSlots.end() || !at->second) return;
    // Kept from row to row: a note costs no allocation once the first is made.
    thread_local std::string note;
    std::string_view image = Image(t->file);
    BuildNote(t, was, is, saved, moving && t->file->reclen <= kImageRoom ? &image : nullptr, note);
    if (plan.target == t) {
        // The target's row noted as its plan was: the slot holds that note already.
        if (plan.fresh && at->second == plan.steps && note == plan.head) return;
        if (!plan.file.empty()) plan.last = note;
        note += plan.noted;
    } else if (plan.target && !plan.collecting && !plan.noted.empty()) {
        // The finisher of this row finishes the key change it belongs to first.
        char const* of = Text(plan.target->ptable ? plan.target->ptable->name : nullptr);
        PutSection(note, kPlanOf, std::string_view(of, std::strlen(of)));
    }
    Note(at->second, note);
}

_ovql_PlanAside::_ovql_PlanAside() : kept_(new Plan(std::move(plan))) { plan = Plan{}; }

_ovql_PlanAside::~_ovql_PlanAside() {
    plan = std::move(*static_cast<Plan*>(kept_));
    delete static_cast<Plan*>(kept_);
    // The statements that ran meanwhile may have noted rows of the target's table.
    plan.fresh = false;
}

namespace {

// Why the last note finishing came back to be done later, for the message of a reader that may
// not read past it.
thread_local std::string laterWhy;

// The session slot of the process whose record lock stopped the last read, or 0.
int HeldBy() { return ovrin::Ovrin ? ovrin::Ovrin->iLockPid : 0; }

// The cells of the table's key columns from a key text, as a read of its record gives them.
bool KeyCells(OVQL_QUERY* q, PhysTable* pt, char const* key, size_t room) {
    for (uint32_t i = 0; i < pt->fields.count; ++i) {
        PhysField& f = pt->fields[i];
        if (f.key > 0) continue;
        uint64_t at = f.key < 0 ? 0 : f.KeyOffset();
        uint64_t width = f.key < 0 ? pt->keylen : f.keywidth;
        if (at > room) continue;
        width = std::min<uint64_t>(width, room - at);
        if (!UpdString(q, &f, key + at, strnlen(key + at, width))) return false;
    }
    return true;
}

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
    if (!KeyCells(q, pt, d->key, key.size())) return -1;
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

struct Family;
int Named(Family& fam, std::string const& key);

// A row's move from was to is completed where it is half done: when both records are there and
// the one under is is the moved row, the one under was goes. With add (a key change noted whole)
// the moved row's record (image) is written under is when only was holds it. The entries the
// record under was had are added to entries, for FinishRow to take away. Without add, the note
// of fam planned nothing: a record under was that records of other tables name is not taken
// away (false, with fam's refusal, or with laterWhy when they could not be read).
bool MoveForward(OVQL_QUERY* q, Table* t, std::string const& was, std::string const& is, std::string_view image,
                 bool add, Entries& entries, Family* fam = nullptr) {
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
        if (fam && !add && Named(*fam, was) != 0) return false;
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
            if (!DeleteCurrentWords(q, t, x, key.c_str())) return false;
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

// ---------------------------------------------------------------- what a note may do

// A section of a plan as far as the room of any table's key and record allows; each is checked
// against its own table's layout before anything is made of it.
constexpr uint32_t kSectionRoom = (1u << 17);
// A plan file is read in windows of this size, each larger than any section.
constexpr size_t kPlanWindow = size_t(1) << 20;

// The texts of a key for comparison: a record number for a direct table, else the bytes up to
// the key length without the blanks and zero bytes that pad them.
std::string Norm(PhysTable const* pt, std::string_view key) {
    key = key.substr(0, std::min<size_t>(key.size(), pt->keylen));
    if (IsNumbered(pt->org)) {
        int n = 0;
        std::string text(key);
        return RecordNumber(text.c_str(), &n) ? std::to_string(n) : text;
    }
    size_t n = key.find('\0');
    if (n != std::string_view::npos) key = key.substr(0, n);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    return std::string(key);
}

// Whether a constraint carries a deletion (deleting) or a key change of its parent's record to
// its children; setnull: it clears their columns.
bool Carries(PhysConstraint const& k, bool deleting, bool* setnull) {
    ReferentialAction a = deleting ? k.on_delete : k.on_update;
    *setnull = a == ACTION_SET_NULL;
    return a < ACTION_NO_ACTION;
}

// The tables a deletion or key change of a record of from carries to, at every level.
std::set<PhysTable const*> Carried(PhysTable const* from, bool deleting) {
    std::set<PhysTable const*> seen{from};
    std::vector<PhysTable const*> next{from};
    while (!next.empty()) {
        PhysTable const* p = next.back();
        next.pop_back();
        for (uint32_t c = 0; c < p->constraint_count; ++c) {
            PhysConstraint const& k = p->constraints[c];
            bool setnull = false;
            if (k.child && k.child != p && Carries(k, deleting, &setnull) && seen.insert(k.child).second)
                next.push_back(k.child);
        }
    }
    return seen;
}

// One record a plan names: its table, its old and new keys (none for a record deleted) and the
// record it gets.
struct Section {
    std::string name, was, is;
    std::string_view image;
};

bool ParseSection(std::string_view body, Section& s) {
    size_t at = 0;
    if (!GetText(body, at, s.name) || !GetText(body, at, s.was) || !GetText(body, at, s.is)) return false;
    s.image = body.substr(at);
    return true;
}

// The note being finished, with what its plan may touch: the records of the note's own table and
// of the tables its change carries to, by old key (with the new key each gets), the tables opened
// to finish them, and the plan's sections, in the note or in a plan file.
struct Family {
    OVQL_QUERY* q = nullptr;
    Table* t = nullptr;
    bool deleting = false;
    struct stat data {};
    std::set<PhysTable const*> carried;
    std::map<PhysTable const*, std::map<std::string, std::string>> keys;
    struct Opened {
        OVQL_QUERY* h = nullptr;
        Table* w = nullptr;
        bool opened = false;  // its files are open
        bool looked = false;  // its writers have been looked at
        bool ok = false;      // and it may be acted on
    };
    std::map<PhysTable*, Opened> opened;
    // The plan's sections, in the note or in the text of its plan file, read once.
    std::vector<std::string_view> sections;
    std::string text;  // the plan file as it was read, its header and its sections
    bool fromFile = false;
    std::string file;
    struct stat st {};
    std::string refused;  // why the note may not be acted on
    std::string later;    // why this process may not finish it, when it may be finished
    bool filed = false;   // the plan is in the plan file alone, of status st and list fileAcl
    bool blocked = false;  // another record holds what the change gives its target
    ovrin::FileAcl fileAcl;

    Family() = default;
    Family(Family const&) = delete;
    Family& operator=(Family const&) = delete;
    ~Family() {
        for (auto& [pt, o] : opened) {
            if (!o.h) continue;
            _ovql_CloseDatabase(o.h);
            _ovql_FreeQuery(o.h);
        }
    }

    // Calls each(section) for every planned record, up to the first that gives false; false too
    // when the plan does not read as one (refused says so).
    template <class Fn>
    bool Each(Fn each) {
        Section s;
        for (std::string_view body : sections) {
            if (!ParseSection(body, s)) {
                refused = "holds a planned record that does not read as one";
                return false;
            }
            if (!each(s)) return false;
        }
        return true;
    }

    // The table opened for writing with every index, by a statement of its own, to be read;
    // null when it cannot be (laterWhy is set by the caller).
    Opened* Reach(PhysTable* pt) {
        auto [at, fresh] = opened.try_emplace(pt);
        Opened& o = at->second;
        if (fresh) {
            o.h = FinishingQuery(q->ovql, pt, &o.w);
            o.opened = o.h && o.w && AddIndexes(o.h) == kOvqlDone && _ovql_OpenDatabase(o.h) && o.w->file &&
                       o.w->file->channel;
        }
        return o.opened ? &o : nullptr;
    }

    // The table opened as Reach opens it, to be acted on: null when it cannot be (laterWhy is
    // set by the caller), or when it may not be (refused), its writers being fewer than the step
    // file's.
    Opened* Open(PhysTable* pt) {
        Opened* reached = Reach(pt);
        if (!reached || reached->looked) return reached && reached->ok ? reached : nullptr;
        Opened& o = *reached;
        o.looked = true;
        o.ok = true;
        struct stat other {};
        if (!DataStat(o.w->file->channel, &other)) {
            o.ok = false;
            return nullptr;
        }
        // A plan read from a plan file alone is trusted as far as that file's writers, one in
        // the note as far as the step file's.
        std::string why = filed ? FewerWriters(o.w->file->channel, other, st, fileAcl, "its plan file")
                                : FewerWriters(o.w->file->channel, other, StepWriters(data), ovrin::FileAcl{});
        if (!why.empty()) {
            refused = "names table " + std::string(Text(pt->name)) + ", of which " + why;
            o.ok = false;
            return nullptr;
        }
        return &o;
    }
};

// The key of the parent's record that the child's record in its cells names through the
// constraint, for comparison (Norm); false when its columns give none.
bool ParentKey(OVQL_QUERY* h, PhysTable* p, PhysConstraint const& k, std::string* out) {
    std::string key(p->keylen + 1, '\0');
    for (uint32_t j = 0; j < k.count; ++j)
        if (k.child_columns[j] && k.parent_columns[j] &&
            !_ovql_ForeignKeyText(h, key.data(), k.parent_columns[j], k.parent_columns[j], &k.child_columns[j]->value)) {
            _ovql_Error0Msg(h->ovql);
            return false;
        }
    *out = Norm(p, key);
    return true;
}

// Whether the record of w read into its cells is one the note's change reaches, and becomes the
// record it plans: it holds, in the columns of a constraint that carries the change from a table
// of the family, the old key of a record the note changes; deleted with that record, or, given
// that record's new key in those columns (or NULL, for SET NULL), it has the new key and record
// the plan gives it.
bool Shaped(Family& fam, Family::Opened& o, Section const& s) {
    OVQL_QUERY* h = o.h;
    PhysTable* c = o.w->ptable;
    OvqlFile* d = o.w->file;
    bool deleted = s.is.empty();
    if (deleted && !fam.deleting) return false;
    for (auto const& [cp, olds] : fam.keys) {
        auto* p = const_cast<PhysTable*>(cp);
        for (uint32_t i = 0; i < p->constraint_count; ++i) {
            PhysConstraint const& k = p->constraints[i];
            bool setnull = false;
            if (k.child != c || p == c || !Carries(k, fam.deleting, &setnull)) continue;
            // A deletion deletes the records its CASCADE constraints reach and rewrites those of
            // its SET NULL ones.
            if (fam.deleting && deleted == setnull) continue;
            std::string key;
            if (!ParentKey(h, p, k, &key)) continue;
            auto old = olds.find(key);
            if (old == olds.end()) continue;
            if (deleted) return true;
            // The record as the rewrite makes it, from the record read.
            if (!setnull) {
                std::string to = old->second;
                to.resize(std::max<size_t>(to.size(), p->keylen) + 1, '\0');
                if (!KeyCells(h, p, to.data(), to.size() - 1)) {
                    _ovql_Error0Msg(h->ovql);
                    continue;
                }
            }
            Constant held{};
            bool given = true;
            for (uint32_t j = 0; j < k.count && given; ++j) {
                PhysField* column = k.child_columns[j];
                if (!column) continue;
                if (setnull || !k.parent_columns[j]) {
                    _ovql_FreePhysString(&column->value);
                    column->value.type = CONST_NULL;
                } else {
                    given = _ovql_UpdField(h, _ovql_KeyValue(*k.parent_columns[j], held), column, QUERY_UPDATE);
                }
            }
            std::memset(d->key, ' ', c->keylen);
            d->key[c->keylen] = '\0';
            for (uint32_t j = 1; j < c->fields.count && given; ++j) {
                PhysField& f = c->fields[j];
                if (f.key == 0) given = CopyPhysFieldToKeyBuffer(h, d->key, &f, &f);
            }
            given = given && MapPhysFieldsToRecord(h, c, d);
            _ovql_Error0Msg(h->ovql);
            if (given && Norm(c, d->key) == Norm(c, s.is) && s.image == Image(d)) return true;
            return false;
        }
    }
    return false;
}

// Reads the plan of the note (its sections in the note, or its plan file) and looks at every
// record it names before any is written: false with fam.refused when the note may not be acted
// on, false with fam.refused empty when a record could not be read now (laterWhy says why).
bool Checked(Family& fam) {
    PhysTable* own = fam.t->ptable;
    // The tables named, and the old and new keys of their records.
    bool named = fam.Each([&](Section const& s) {
        PhysTable* pt = _ovql_FindPhysTable(fam.q->ovql, s.name.c_str());
        _ovql_Error0Msg(fam.q->ovql);
        // A table dropped since takes its constraints with it: the schema no longer ties it.
        if (!pt || pt == own || !fam.carried.count(pt)) {
            fam.refused = "names table " + s.name + ", which the schema does not tie to table " +
                          std::string(Text(own->name)) + " by a constraint that carries its " +
                          (fam.deleting ? "deletion" : "key change");
            return false;
        }
        if (s.was.empty() || s.was.size() > pt->keylen || s.is.size() > pt->keylen || (s.is.empty() && !s.image.empty())) {
            fam.refused = "names a record of table " + s.name + " by a key its table cannot hold";
            return false;
        }
        // A key change rewrites the records it reaches: it never deletes one.
        if (!fam.deleting && s.is.empty()) {
            fam.refused = "deletes a record of table " + s.name + ", which a key change never does";
            return false;
        }
        fam.keys[pt][Norm(pt, s.was)] = s.is;
        return true;
    });
    if (!named) return false;
    // Every record the plan names, as it stands, against what the note's change makes of it.
    return fam.Each([&](Section const& s) {
        PhysTable* pt = _ovql_FindPhysTable(fam.q->ovql, s.name.c_str());
        _ovql_Error0Msg(fam.q->ovql);
        Family::Opened* o = fam.Open(pt);
        if (!o) return false;
        if (!s.is.empty() && s.image.size() != o->w->file->reclen) {
            fam.refused = "plans a record of table " + s.name + " of another length than the table's";
            return false;
        }
        int got = ReadRow(o->h, o->w, s.was);
        if (got < 0) return false;
        if (got == 0) return true;
        // A record rewritten in place already is what the plan makes it.
        if (!s.is.empty() && SameKey(pt, s.was.c_str(), s.is.c_str()) && s.image == Image(o->w->file)) return true;
        if (Shaped(fam, *o, s)) return true;
        fam.refused = std::string(s.is.empty() ? "deletes" : "rewrites") + " a record of table " + s.name +
                      " that its change does not reach, or not as the constraint gives it";
        return false;
    });
}

// Calls each(key) for every record of the opened table, read into its cells, in the file's
// order; false when one could not be read now (laterWhy says why) or each gave false.
template <class Fn>
bool EachRecord(Family::Opened& o, Fn each) {
    OVQL_QUERY* h = o.h;
    PhysTable* pt = o.w->ptable;
    OvqlFile* d = o.w->file;
    ovrin::OVFILE* c = d->channel;
    bool const numbered = IsNumbered(pt->org);
    int recnum = 0;
    // Placed before the first record, as a walk of the table begins.
    if (numbered) {
        Run(c, [&] { return ovrin::lreadk(c, &recnum, d->record); });
    } else {
        std::memset(d->key, 0, d->keylen);
        d->key[d->keylen] = '\0';
        Run(c, [&] { return ovrin::readk(c, d->key, d->record); });
    }
    std::string key;
    for (;;) {
        unsigned long const stops = ovrin::g_lockStops;
        int n = numbered ? Run(c, [&] { return ovrin::lreadstep(c, &recnum, d->record, true); })
                         : Run(c, [&] { return ovrin::readn(c, d->key, d->record); });
        if (n <= 0) {
            if (!ReadFailed(c) && ovrin::g_lockStops == stops) return true;
            laterWhy = "a record of table " + std::string(Text(pt->name)) + " its change may reach could not be read";
            return false;
        }
        key = numbered ? std::to_string(recnum) : std::string(d->key, strnlen(d->key, d->keylen));
        SetKey(d, key);
        if (!KeyCells(h, pt, d->key, key.size()) || !MapRecordToPhysFields(h, pt, d)) {
            laterWhy = "a record of table " + std::string(Text(pt->name)) + " could not be read";
            return false;
        }
        if (!each(key)) return false;
    }
}

// The records of the family whose change carries on, by table: those deleted, those given
// another key.
using Carrying = std::map<PhysTable const*, std::set<std::string>>;
Carrying CarryingOf(Family const& fam) {
    Carrying carrying;
    for (auto const& [pt, olds] : fam.keys)
        for (auto const& [was, is] : olds)
            if (fam.deleting ? is.empty() : Norm(pt, is) != was) carrying[pt].insert(was);
    return carrying;
}

// The constraints that carry the change from a table of carrying to table c, with their parents.
using Ties = std::vector<std::pair<PhysTable*, PhysConstraint const*>>;
Ties TiesTo(Family const& fam, Carrying const& carrying, PhysTable* c) {
    Ties ties;
    for (auto const& [pp, olds] : carrying) {
        auto* p = const_cast<PhysTable*>(pp);
        for (uint32_t i = 0; i < p->constraint_count; ++i) {
            PhysConstraint const& k = p->constraints[i];
            bool setnull = false;
            if (k.child == c && p != c && Carries(k, fam.deleting, &setnull)) ties.emplace_back(p, &k);
        }
    }
    return ties;
}

// Table c of the family opened by Reach; null with laterWhy when it cannot be.
Family::Opened* Reached(Family& fam, PhysTable* c) {
    Family::Opened* o = fam.Reach(c);
    if (!o) laterWhy = "table " + std::string(Text(c->name)) + " its change may reach could not be opened";
    return o;
}

// Whether a record of another table names the record of the note's table under key through a
// constraint, whatever its actions: 1 with fam.refused when one does, 0 when none does, -1 with
// laterWhy when a table could not be read. A statement moving a record that others name carries
// them with it, or is refused by their constraint, and notes what it carries: a note that plans
// nothing moved no such record, and its move is not carried out over one.
int Named(Family& fam, std::string const& key) {
    PhysTable* own = fam.t->ptable;
    std::string const mine = Norm(own, key);
    for (uint32_t i = 0; i < own->constraint_count; ++i) {
        PhysConstraint const& k = own->constraints[i];
        if (!k.child || k.child == own) continue;
        Family::Opened* o = fam.Reach(k.child);
        if (!o) {
            laterWhy = "table " + std::string(Text(k.child->name)) + " whose records may name the row could not be opened";
            return -1;
        }
        std::string parent, child;
        bool const read = EachRecord(*o, [&](std::string const& at) {
            if (!ParentKey(o->h, own, k, &parent) || parent != mine) return true;
            child = Norm(k.child, at);
            return false;
        });
        if (!child.empty()) {
            fam.refused = "moves record " + mine + " of table " + Text(own->name) + " without a plan, though record " +
                          child + " of table " + Text(k.child->name) + " names it through constraint " +
                          Text(k.name);
            return 1;
        }
        if (!read) return -1;
    }
    return 0;
}

// Whether the plan holds every record the note's change reaches as the rows stand: each record of
// the tables it carries to that names, through a constraint that carries it, the old key of a
// record the change deletes or moves. A plan that leaves one out would leave it without its
// parent: the note is refused. false with fam.refused, or with it empty when a record could not
// be read now.
bool Whole(Family& fam) {
    PhysTable const* own = fam.t->ptable;
    Carrying carrying = CarryingOf(fam);
    for (PhysTable const* cc : fam.carried) {
        if (cc == own) continue;
        auto* c = const_cast<PhysTable*>(cc);
        Ties const ties = TiesTo(fam, carrying, c);
        if (ties.empty()) continue;
        Family::Opened* o = Reached(fam, c);
        if (!o) return false;
        auto const& planned = fam.keys[c];
        std::string parent;
        bool whole = EachRecord(*o, [&](std::string const& key) {
            for (auto const& [p, k] : ties) {
                if (!ParentKey(o->h, p, *k, &parent) || !carrying[p].count(parent)) continue;
                if (planned.count(Norm(c, key))) continue;
                fam.refused = "leaves out record " + Norm(c, key) + " of table " + Text(c->name) + ", which its " +
                              (fam.deleting ? "deletion" : "key change") + " of record " + parent + " of table " +
                              Text(p->name) + " reaches";
                return false;
            }
            return true;
        });
        if (!whole) return false;
    }
    return true;
}

// The plan of the note's change as the rows stand, for a note whose plan file is gone or is not
// the one it was made with: every record that names, through a constraint that carries the
// change, the old key of a record the change deletes or moves, at every level, as the statement
// would have planned it. A record moved already names the new key and is left as it is. The
// sections go to bodies, fam.sections naming them. false when a record could not be read now
// (laterWhy says why).
bool FromRows(Family& fam, std::deque<std::string>& bodies) {
    PhysTable const* own = fam.t->ptable;
    Carrying carrying = CarryingOf(fam);
    for (bool more = true; more;) {
        more = false;
        for (PhysTable const* cc : fam.carried) {
            if (cc == own) continue;
            auto* c = const_cast<PhysTable*>(cc);
            Ties const ties = TiesTo(fam, carrying, c);
            if (ties.empty()) continue;
            Family::Opened* o = Reached(fam, c);
            if (!o) return false;
            OvqlFile* d = o->w->file;
            std::string parent;
            std::vector<std::pair<std::string, std::string>> found;  // old key, section body
            bool read = EachRecord(*o, [&](std::string const& key) {
                std::string const norm = Norm(c, key);
                if (fam.keys[c].count(norm)) return true;
                for (auto const& [p, k] : ties) {
                    if (!ParentKey(o->h, p, *k, &parent) || !carrying[p].count(parent)) continue;
                    bool setnull = false;
                    Carries(*k, fam.deleting, &setnull);
                    std::string body;
                    char const* name = Text(c->name);
                    PutText(body, name, std::strlen(name));
                    PutText(body, key.data(), key.size());
                    if (fam.deleting && !setnull) {
                        PutText(body, "", 0);
                    } else {
                        // The record as the change makes it, into the table's buffers; the walk
                        // goes on from the record's own key.
                        Section s;
                        s.name = name;
                        s.was = key;
                        s.is = key;
                        Shaped(fam, *o, s);
                        std::string const is(d->key, strnlen(d->key, d->keyroom));
                        PutText(body, is.data(), is.size());
                        body.append(Image(d));
                        SetKey(d, key);
                    }
                    found.emplace_back(key, std::move(body));
                    return true;
                }
                return true;
            });
            if (!read) return false;
            for (auto& [key, body] : found) {
                Section s;
                if (!ParseSection(body, s)) continue;
                std::string const norm = Norm(c, key);
                fam.keys[c][norm] = s.is;
                if (fam.deleting ? s.is.empty() : Norm(c, s.is) != norm) {
                    carrying[c].insert(norm);
                    more = true;
                }
                bodies.push_back(std::move(body));
                fam.sections.emplace_back(bodies.back());
            }
        }
    }
    return true;
}

// One record of another table that a key change or a deletion noted whole rewrites or deletes
// with it (the table's name, the record's old and new keys, the record it gets; no new key for a
// record deleted), completed through the statement that writes that table with every index.
bool FinishPlanned(Family& fam, Section const& s) {
    PhysTable* pt = _ovql_FindPhysTable(fam.q->ovql, s.name.c_str());
    _ovql_Error0Msg(fam.q->ovql);
    if (!pt) return true;
    Family::Opened* o = fam.Open(pt);
    if (!o) return false;
    OVQL_QUERY* h = o->h;
    Table* w = o->w;
    Unlocked unlocked{w};
    _ovql_HeldRecord held(w);
    Entries entries;
    bool ok = false;
    if (s.is.empty()) {
        ok = DeleteForward(h, w, s.was);
    } else if (SameKey(pt, s.was.c_str(), s.is.c_str())) {
        int got = ReadRow(h, w, s.was);
        ok = got >= 0;
        if (got > 0) {
            AddBuiltEntries(w, entries);
            OvqlFile* d = w->file;
            std::memcpy(d->record, s.image.data(), std::min<size_t>(s.image.size(), d->reclen));
            d->used = std::min<size_t>(s.image.size(), d->reclen);
            ok = WriteRecord(h, w, d, s.was.c_str());
        }
    } else {
        ok = MoveForward(h, w, s.was, s.is, s.image, true, entries);
    }
    if (!s.is.empty()) {
        ok = ok && FinishRow(h, w, s.is, entries, s.was);
        if (ok && s.was != s.is) ok = FinishRow(h, w, s.was, entries, s.is);
    }
    if (!ok && laterWhy.empty()) {
        laterWhy = fam.q->ovql->message[0] ? fam.q->ovql->message : "its entries could not be read or written";
        laterWhy = laterWhy.substr(0, laterWhy.find(", detected in "));
    }
    return ok;
}

// Says on standard error that a note left in the table's step file is not acted on, and why.
void SayRefused(Table* t, struct stat const& data, std::string const& why) {
    std::string const owner = ovrin::t_UserName(data.st_uid);
    std::fprintf(stderr,
                 "step file %s.stp: a note a writer left there %s: refused, nothing of it done, and the note dropped "
                 "(whoever may write table %s may write that file; %s, who owns the table, decides who may)\n",
                 t->file->channel->sLinuxName.c_str(), why.c_str(), Text(t->name), owner.c_str());
}

StepFinish FinishNote(OVQL_QUERY* q, Table* t, std::string const& note);

// The table keys a note names (was, is) and whether it carries a plan, in the note or in a plan
// file (its number in *file, when given and named). false when it does not read as a note.
bool NoteKeys(std::string_view note, std::string* was, std::string* is, bool* planned, uint64_t* file = nullptr) {
    size_t at = 0;
    std::string text;
    uint16_t count = 0;
    *planned = false;
    if (!GetText(note, at, *was) || !GetText(note, at, *is) || at + sizeof count > note.size()) return false;
    std::memcpy(&count, note.data() + at, sizeof count);
    at += sizeof count;
    for (uint16_t i = 0; i < count; ++i)
        if (!GetText(note, at, text) || !GetText(note, at, text)) return false;
    while (at + 5 <= note.size()) {
        uint32_t size = 0;
        std::memcpy(&size, note.data() + at + 1, sizeof size);
        if (size > note.size() - at - 5) return false;
        *planned = *planned || note[at] == char(kPlanned) || note[at] == char(kPlanFile);
        if (file && note[at] == char(kPlanFile) && size >= sizeof *file) std::memcpy(file, note.data() + at + 5, sizeof *file);
        at += 5 + size;
    }
    return true;
}

// The number of the plan file a note names, if it names one.
bool NamesPlanFile(std::string_view note, uint64_t* number) {
    std::string was, is;
    bool planned = false;
    // No writer makes a plan file of this number: it stands for none.
    uint64_t constexpr kNone = ~uint64_t(0);
    *number = kNone;
    return NoteKeys(note, &was, &is, &planned, number) && *number != kNone;
}

// Whether a key change of a record of the table may carry records of other tables with it: only
// then is it noted whole, with a plan.
bool CarriesKeyChanges(PhysTable const* pt) {
    bool setnull = false;
    for (uint32_t c = 0; pt && c < pt->constraint_count; ++c)
        if (pt->constraints[c].child && pt->constraints[c].child != pt && Carries(pt->constraints[c], false, &setnull))
            return true;
    return false;
}

// The note of another writer in the table's step file, living or gone, that gives a record the
// key: of a key change noted whole only, or (any) of any row. Its old key in *of. A writer notes
// its row before it writes it and looks at the others' notes after, so of two writers giving a
// record one key at once at least one sees the other's note.
bool Claimed(Table* t, std::string const& key, bool any, std::string* of) {
    auto at = stepSlots.find(t);
    if (at == stepSlots.end() || !at->second) return false;
    std::string const mine = Norm(t->ptable, key);
    std::string was, is;
    bool planned = false;
    for (std::string const& note : _ovql_OthersNotes(at->second)) {
        if (!NoteKeys(note, &was, &is, &planned) || is.empty() || (!any && !planned)) continue;
        if (Norm(t->ptable, is) != mine || Norm(t->ptable, was) == mine) continue;
        *of = Norm(t->ptable, was);
        return true;
    }
    return false;
}

// The plan files beside the table's data file that no note of its step file names (notes: all
// of them, after the left ones were finished) and whose makers are gone: a kill between a plan
// file's making and its note, or between the note that dropped it and its removal, left them.
// Only a plan file made for this table by one who may write it is taken, as its descriptor
// shows it, and only while its lock is free: a writer holds the lock of its plan file from
// before the note that names it until after the file is gone.
void SweepPlans(Table* t, std::vector<std::string> const& notes) {
    ovrin::OVFILE const* c = t->file ? t->file->channel : nullptr;
    if (!c) return;
    std::string const data = c->sLinuxName.c_str();
    std::vector<uint64_t> found = ovrin::t_PlanFilesBeside(data);
    if (found.empty()) return;
    struct stat ds {};
    if (!DataStat(c, &ds)) return;
    std::set<uint64_t> named;
    for (std::string const& note : notes) {
        uint64_t n = 0;
        if (NamesPlanFile(note, &n)) named.insert(n);
    }
    for (uint64_t n : found) {
        if (named.count(n)) continue;
        std::string const path = PlanPath(data, n);
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) continue;
        struct stat st {}, now {};
        std::string const head = PlanHeader(data, n);
        std::string seen(head.size(), '\0');
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_dev == ds.st_dev &&
            MayWriteAs(st.st_uid, c, ds) && ::pread(fd, seen.data(), seen.size(), 0) == ssize_t(seen.size()) &&
            seen == head && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &now) == 0 &&
            now.st_dev == st.st_dev && now.st_ino == st.st_ino)
            ::unlink(path.c_str());
        ::close(fd);
    }
}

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
            auto sweep = [&](std::vector<std::string> const& notes) { SweepPlans(w, notes); };
            _ovql_StepsReady(file, false, LockSeconds(), finish, &why, &unfinished, sweep);
        }
    }
    _ovql_CloseDatabase(h);
    _ovql_FreeQuery(h);
    _ovql_Error0Msg(ovql);
    return !unfinished;
}

// The entries of the keyed file of f counted from its first key, up to limit: one for each row
// of its table, whatever room its files take on the disk. false, with laterWhy, when one could
// not be read now.
bool CountEntries(OvqlFile* f, char const* table, uint64_t limit, uint64_t* count) {
    ovrin::OVFILE* c = f->channel;
    *count = 0;
    std::memset(f->key, 0, f->keyroom + 1);
    unsigned long stops = ovrin::g_lockStops;
    int n = Run(c, [&] { return ovrin::readk(c, f->key, f->record); });
    for (;;) {
        if (n <= 0 && (ReadFailed(c) || ovrin::g_lockStops != stops)) {
            laterWhy = "a record of table " + std::string(table) + " its change may reach could not be read";
            return false;
        }
        if (n > 0) ++*count;
        if (*count >= limit) return true;
        stops = ovrin::g_lockStops;
        n = Run(c, [&] { return ovrin::readn(c, f->key, f->record); });
        if (n <= 0 && !ReadFailed(c) && ovrin::g_lockStops == stops) return true;
    }
}

// Whether the plan of the note may take size bytes: for each table its change carries to, a
// planned record for every row it holds, through every constraint that reaches it. The rows are
// counted as entries of a keyed file of the table (its own, or a keyed index's, each holding one
// entry a row), never from the size of a file, which any of its writers may make as large as he
// likes with a hole; only a table without a keyed file is bounded by the blocks its data file
// holds. The count stops once the plan fits: room is then at least size. A plan file with a
// hole larger than the plan can be was not made by the note's statement, and is not read. false,
// with laterWhy, when a table could not be opened or read.
bool PlanRoom(Family& fam, uint64_t size, uint64_t* room) {
    *room = 0;
    PhysTable const* own = fam.t->ptable;
    for (PhysTable const* cc : fam.carried) {
        if (cc == own) continue;
        auto* c = const_cast<PhysTable*>(cc);
        uint64_t ties = 0;
        for (PhysTable const* pp : fam.carried) {
            auto* p = const_cast<PhysTable*>(pp);
            for (uint32_t i = 0; i < p->constraint_count; ++i) {
                bool setnull = false;
                if (p->constraints[i].child == c && p != c && Carries(p->constraints[i], fam.deleting, &setnull)) ++ties;
            }
        }
        Family::Opened* o = fam.Reach(c);
        struct stat st {};
        if (!o || !DataStat(o->w->file->channel, &st)) {
            laterWhy = "table " + std::string(Text(c->name)) + " its change may reach could not be opened";
            return false;
        }
        OvqlFile* d = o->w->file;
        uint64_t const each = std::max<uint64_t>(ties, 1) * (1 + sizeof(uint32_t) + 3 * sizeof(uint16_t) +
                                                             std::strlen(Text(c->name)) + 2 * d->keyroom + d->reclen);
        OvqlFile* keyed = IsNumbered(c->org) ? nullptr : d;
        for (uint32_t j = 0; !keyed && j < o->w->index_count; ++j) {
            TableIndex& x = o->w->indexes[j];
            if (IsKept(x) && IsKeyIndex(x.index) && x.index->org == 'i') keyed = x.file;
        }
        uint64_t records = 0;
        if (keyed) {
            uint64_t const left = size > *room ? size - *room : 0;
            Unlocked unlocked{o->w};
            bool const counted = CountEntries(keyed, Text(c->name), left / each + 1, &records);
            if (keyed == d) Run(d->channel, [&] { return ovrin::unlock(d->channel); });
            if (!counted) return false;
        } else {
            records = uint64_t(std::max<blkcnt_t>(st.st_blocks, 0)) * 512 / std::max<uint64_t>(d->reclen, 1) + 1;
        }
        if (records > (UINT64_MAX - *room) / each) {
            *room = UINT64_MAX;
            return true;
        }
        *room += records * each;
        if (*room >= size) return true;
    }
    return true;
}

// Whether the file of status st holds every byte of its size on the disk, as a plan file its
// maker wrote whole does: the size its note gives is then what its maker gave it, at the cost of
// that room. A hole, which costs its maker nothing, is bounded by the rows of the family.
bool Written(struct stat const& st) { return uint64_t(std::max<blkcnt_t>(st.st_blocks, 0)) * 512 >= uint64_t(st.st_size); }

// Opens the plan file of number that a note of the table names, checks it (a regular file with
// one name, on the table's file system, of one who may write the table, with no more bits than
// the table's writers have, of the size the note gives, written whole or no larger than the plan
// of the note's change can be, beginning with the header made for that table and number) and reads its
// sections once, in large reads: true with fam.sections holding them, or with fam.fromFile false
// when it is gone (its plan was done: it goes only after); false with fam.refused otherwise, or
// with it empty when the tables of the family could not be opened to bound it.
bool ReadPlanFile(Family& fam, std::string_view body) {
    uint64_t number = 0, size = 0;
    if (body.size() != sizeof number + sizeof size) {
        fam.refused = "names a plan file in a form that does not read as one";
        return false;
    }
    std::memcpy(&number, body.data(), sizeof number);
    std::memcpy(&size, body.data() + sizeof number, sizeof size);
    std::string const data = fam.t->file->channel->sLinuxName.c_str();
    fam.file = PlanPath(data, number);
    int fd = ::open(fam.file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 && errno == ENOENT) return true;
    if (fd < 0) {
        int const e = errno;
        // A plan file kept private to its maker, a writer of the table, is left to him (or root):
        // only the writers of every table it names may read it.
        struct stat seen {};
        if (e == EACCES && ::lstat(fam.file.c_str(), &seen) == 0 && S_ISREG(seen.st_mode) &&
            MayWriteAs(seen.st_uid, fam.t->file->channel, fam.data)) {
            std::string const maker = ovrin::t_UserName(seen.st_uid);
            fam.later = "its plan file " + fam.file + " is " + maker + "'s alone to read: the next statement of " +
                        maker + " (or root) on table " + Text(fam.t->name) + " finishes it";
            return false;
        }
        fam.refused = "names plan file " + fam.file + ", which cannot be opened: " + std::strerror(e);
        return false;
    }
    struct Closed {
        int fd;
        ~Closed() { ::close(fd); }
    } closed{fd};
    fam.fromFile = true;
    struct stat& st = fam.st;
    std::string const head = PlanHeader(data, number);
    mode_t const writers = ovrin::t_BesideMode(fam.data.st_mode);
    std::string why;
    uint64_t room = 0;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_dev != fam.data.st_dev)
        why = "not a regular file with one name on the table's file system";
    else if (!MayWriteAs(st.st_uid, fam.t->file->channel, fam.data))
        why = "a file of " + ovrin::t_UserName(st.st_uid) + ", who may not write the table";
    else if ((st.st_mode & 07777 & ~writers) != 0 || ((st.st_mode & S_IRWXG) && st.st_gid != fam.data.st_gid))
        why = "open to more users than may write the table";
    else if (size > uint64_t(INT64_MAX) - kPlanHead || uint64_t(st.st_size) != kPlanHead + size)
        why = "not the plan file the note was made with";
    else if (!Written(st) && !PlanRoom(fam, size, &room))
        return false;
    else if (!Written(st) && size > room)
        why = "larger (" + std::to_string(size) + " bytes) than the plan of its change can be (" + std::to_string(room) + ")";
    // Read once, a window at a time, each window's records looked at before the next is read:
    // what its writers change in it afterwards is not seen, memory grows only with records read
    // whole, and a file of nothing (a hole) is refused at its first window, whatever its size.
    std::vector<std::pair<size_t, uint32_t>> found;
    if (why.empty()) {
        try {
            std::string& text = fam.text;
            text.clear();
            size_t const total = size_t(kPlanHead + size);
            size_t at = kPlanHead;  // where the next record begins
            while (why.empty() && text.size() < total) {
                size_t const got = text.size();
                size_t const step = std::min<size_t>(total - got, kPlanWindow);
                text.resize(got + step);
                size_t read = 0;
                while (read < step) {
                    ssize_t n = ::pread(fd, text.data() + got + read, step - read, off_t(got + read));
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) break;
                    read += size_t(n);
                }
                if (read != step || (got == 0 && text.compare(0, head.size(), head) != 0)) {
                    why = "not the plan file the note was made with";
                    break;
                }
                uint32_t length = 0;
                while (text.size() - at >= 1 + sizeof length) {
                    uint8_t const tag = uint8_t(text[at]);
                    std::memcpy(&length, text.data() + at + 1, sizeof length);
                    if (tag != kPlanned || length > kSectionRoom) {
                        why = "holding records that do not read as such";
                        break;
                    }
                    // Its end is in the next window.
                    if (length > text.size() - at - 1 - sizeof length) break;
                    found.emplace_back(at + 1 + sizeof length, length);
                    at += 1 + sizeof length + length;
                }
            }
            if (why.empty() && at != text.size()) why = "holding records that do not read as such";
        } catch (std::bad_alloc const&) {
            // A plan its maker held whole, too large for this process now: left for another.
            std::string().swap(fam.text);
            fam.later = "its plan file " + fam.file + " is larger than this process can hold";
            return false;
        }
    }
    // A plan read from this file alone is trusted as far as the file's writers.
    fam.filed = fam.sections.empty();
    fam.fileAcl = ovrin::t_ReadAcl(fd);
    if (why.empty())
        for (auto const& [at, length] : found) fam.sections.emplace_back(fam.text.data() + at, length);
    if (!why.empty()) {
        fam.refused = "names plan file " + fam.file + ", which is " + why;
        return false;
    }
    return true;
}

// The record the target of a key change noted whole gets under its new key: the record the note
// carries (image), or, where it carries none, the record under its old key as it stands. It must
// be one its statement could have written: of the table's length, and giving no unique index a
// value another record holds; and a record already under the new key must be that very record.
// true with image set; false with fam.refused, or with it empty when a record or an entry could
// not be read now.
bool TargetChecked(Family& fam, std::string const& was, std::string const& is, bool imaged, std::string& image) {
    OVQL_QUERY* q = fam.q;
    Table* t = fam.t;
    OvqlFile* d = t->file;
    Unlocked unlocked{t};
    _ovql_HeldRecord held(t);
    std::string const name = Text(t->name);
    if (imaged && image.size() != d->reclen) {
        fam.refused = "carries a record for its row of table " + name + " of another length than the table's";
        return false;
    }
    int at_is = ReadRow(q, t, is);
    if (at_is < 0) return false;
    std::string const there = at_is > 0 ? std::string(Image(d)) : std::string();
    int at_was = ReadRow(q, t, was);
    if (at_was < 0) return false;
    // Moved already, and the old record gone: nothing of it is written again.
    if (at_was == 0) return true;
    if (!imaged) image.assign(Image(d));
    if (at_is > 0) {
        if (there == image) return true;
        fam.refused = "moves its row of table " + name + " to key " + Norm(t->ptable, is) + ", which another record holds";
        fam.blocked = true;
        return false;
    }
    // The record as it would be written, with its index keys built from it.
    std::memcpy(d->record, image.data(), image.size());
    SetKey(d, is);
    if (!KeyCells(q, t->ptable, d->key, is.size()) || !MapRecordToPhysFields(q, t->ptable, d) || !BuildKeys(q, t))
        return false;
    Item mine, moved;
    if (!MakeItem(q, t, was.c_str(), mine) || !MakeItem(q, t, is.c_str(), moved)) return false;
    for (uint32_t j = 0; j < t->index_count; ++j) {
        TableIndex& x = t->indexes[j];
        if (!IsKept(x) || x.index->type != INDEX_UNIQUE) continue;
        bool found = false, failed = false;
        bool const ours = EntryNames(x, mine, &found, &failed) || (!failed && found && EntryNames(x, moved, &found, &failed));
        if (failed) return false;
        if (!found || ours) continue;
        fam.refused = "gives its row of table " + name + " a value of unique index " + Text(x.name) +
                      " that another record holds";
        fam.blocked = true;
        return false;
    }
    ClearChanged(t->ptable);
    return true;
}

// Whether a record the plan names is written already: a record it rewrites under its new key
// (the record the plan gives it), a record it deletes gone. false too when one could not be read.
bool HalfDone(Family& fam) {
    bool half = false;
    fam.Each([&](Section const& s) {
        PhysTable* pt = _ovql_FindPhysTable(fam.q->ovql, s.name.c_str());
        _ovql_Error0Msg(fam.q->ovql);
        Family::Opened* o = pt ? fam.Reach(pt) : nullptr;
        if (!o) return true;
        if (s.is.empty()) half = ReadRow(o->h, o->w, s.was) == 0;
        else if (!SameKey(pt, s.was.c_str(), s.is.c_str()))
            half = ReadRow(o->h, o->w, s.is) > 0 && Image(o->w->file) == s.image;
        _ovql_Error0Msg(fam.q->ovql);
        return !half;
    });
    return half;
}

// The note of a row left by a process that is gone, finished. A moved row is finished under its
// new key first: its entries are moved in place there before anything under its old key goes,
// so that no other writer can take a value the row holds in between. A key change or a deletion
// noted whole is completed: the records of other tables it rewrites or deletes, then its own
// row, which a deletion takes away as well. A note whose plan the statement it records could not
// have made is refused, and nothing of it is done.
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
    Family fam;
    fam.q = q;
    fam.t = t;
    fam.deleting = is.empty();
    std::string image, of;
    std::string_view file;
    bool imaged = false, planned = false, moving = false;
    int unknown = -1;
    while (at < note.size()) {
        uint8_t tag = uint8_t(note[at]);
        uint32_t size = 0;
        if (at + 1 + sizeof size > note.size()) return StepFinish::kUnreadable;
        std::memcpy(&size, note.data() + at + 1, sizeof size);
        at += 1 + sizeof size;
        if (size > note.size() - at) return StepFinish::kUnreadable;
        std::string_view bytes(note.data() + at, size);
        if (tag == kImage) {
            image.assign(bytes);
            imaged = true;
        } else if (tag == kPlanned) {
            fam.sections.push_back(bytes);
        } else if (tag == kPlanOf) {
            of.assign(bytes);
        } else if (tag == kPlanFile) {
            file = bytes;
        } else {
            unknown = tag;
        }
        at += size;
    }
    planned = !fam.sections.empty() || !file.empty();
    if ((planned || !of.empty() || unknown >= 0) && !DataStat(t->file->channel, &fam.data))
        return StepFinish::kLater;
    // No writer makes a section of another kind: one flipped bit of a tag would otherwise pass
    // over a part of the plan.
    if (unknown >= 0) {
        SayRefused(t, fam.data, "holds a section of a kind no writer makes (" + std::to_string(unknown) + ")");
        return StepFinish::kRefused;
    }
    // A record of a key change noted whole with its target's row: that row is finished first,
    // which completes this record too, before any record of this table is held here. The target
    // is a table whose changes the schema carries to this one.
    if (!of.empty()) {
        PhysTable* target = _ovql_FindPhysTable(q->ovql, of.c_str());
        _ovql_Error0Msg(q->ovql);
        bool tied = false;
        for (bool deleting : {false, true}) tied = tied || (target && Carried(target, deleting).count(t->ptable));
        if (target && (target == t->ptable || !tied)) {
            SayRefused(t, fam.data,
                       "names table " + of + ", which the schema does not tie to table " + Text(t->name) +
                           " by a constraint that carries its changes");
            return StepFinish::kRefused;
        }
        if (target && !FinishTable(q->ovql, target)) {
            if (laterWhy.empty()) laterWhy = "the key change of table " + of + " it belongs to could not be finished";
            return StepFinish::kLater;
        }
    }
    // A plan file that is gone, or is not the one the note was made with (cut, another file under
    // its name): the change is finished from the rows as they stand, as its statement planned it,
    // never taken as done. Its writers remove a plan file only once no note names it.
    std::string lost;
    std::deque<std::string> rebuilt;
    if (planned) {
        fam.carried = Carried(t->ptable, fam.deleting);
        fam.keys[t->ptable][Norm(t->ptable, was)] = is;
        bool const read = file.empty() || ReadPlanFile(fam, file);
        if (!read && fam.refused.empty()) {
            if (laterWhy.empty()) laterWhy = fam.later;
            return StepFinish::kLater;
        }
        if (!file.empty() && (!read || !fam.fromFile)) {
            lost = "its plan file " + fam.file +
                   (read ? std::string(" is gone") : " is not the one it was made with (it " + fam.refused + ")");
            fam.refused.clear();
            fam.sections.clear();
            fam.fromFile = fam.filed = false;
            if (!FromRows(fam, rebuilt)) {
                if (laterWhy.empty()) laterWhy = lost + ", and the rows of its change could not be read";
                _ovql_Error0Msg(q->ovql);
                return StepFinish::kLater;
            }
        }
        planned = !fam.sections.empty() || !lost.empty();
        moving = planned && !fam.deleting && !was.empty() && !SameKey(t->ptable, was.c_str(), is.c_str());
        if (!Checked(fam) || (planned && !Whole(fam)) || (moving && !TargetChecked(fam, was, is, imaged, image))) {
            if (!fam.refused.empty() && !lost.empty()) {
                // Not acted on as the rows stand, and never dropped: the change may be half done.
                laterWhy = lost + ", and its change, finished from the rows as they stand, " + fam.refused +
                           ": the note is kept, and the family's tables refused, until the plan file is back; " +
                           ovrin::t_UserName(fam.data.st_uid) + ", who owns table " + Text(t->name) +
                           ", looks the family over";
                _ovql_Error0Msg(q->ovql);
                return StepFinish::kLater;
            }
            if (!fam.refused.empty() && fam.blocked && HalfDone(fam)) {
                // A record another writer put in its way (one that takes no note of the change)
                // since part of it was written: neither completed nor dropped half done.
                laterWhy = "a key change of record " + Norm(t->ptable, was) + " of table " + Text(t->name) +
                           " is half written, and its note " + fam.refused + ": the note is kept, and the family's "
                           "tables refused, until that record goes; " + ovrin::t_UserName(fam.data.st_uid) +
                           ", who owns the table, looks the family over";
                _ovql_Error0Msg(q->ovql);
                return StepFinish::kLater;
            }
            if (!fam.refused.empty()) {
                SayRefused(t, fam.data, fam.refused);
                return StepFinish::kRefused;
            }
            if (laterWhy.empty()) laterWhy = "a record its plan names could not be read";
            _ovql_Error0Msg(q->ovql);
            return StepFinish::kLater;
        }
    }
    // Both records stay held until the row is finished under both keys.
    Unlocked unlocked{t};
    _ovql_HeldRecord held(t);
    bool ok = true;
    if ((imaged || moving) && !was.empty() && !is.empty() && !SameKey(t->ptable, was.c_str(), is.c_str()))
        ok = MoveForward(q, t, was, is, image, planned, entries, &fam);
    if (!ok && !fam.refused.empty()) {
        if (!planned) DataStat(t->file->channel, &fam.data);
        SayRefused(t, fam.data, fam.refused);
        return StepFinish::kRefused;
    }
    if (ok && planned) ok = fam.Each([&](Section const& s) { return FinishPlanned(fam, s); });
    // A deletion's children are gone: their parent cannot stay.
    if (ok && is.empty() && !was.empty() && planned) ok = DeleteForward(q, t, was);
    if (_ovql_FinishHook) _ovql_FinishHook(1);
    if (ok && !is.empty()) ok = FinishRow(q, t, is, entries, was);
    if (_ovql_FinishHook) _ovql_FinishHook(2);
    if (ok && !was.empty() && is != was) ok = FinishRow(q, t, was, entries, is);
    if (!ok && laterWhy.empty()) {
        laterWhy = q->ovql->message[0] ? q->ovql->message : "its entries could not be read or written";
        laterWhy = laterWhy.substr(0, laterWhy.find(", detected in "));
    }
    // What could not be finished now is left for the next statement. The plan file goes with the
    // sweep once the note no longer names it: a note never names a plan file that is gone.
    _ovql_Error0Msg(q->ovql);
    if (ok && !lost.empty())
        std::fprintf(stderr, "step file %s.stp: %s; its change was finished from the rows as they stand\n",
                     t->file->channel->sLinuxName.c_str(), lost.c_str());
    return ok ? StepFinish::kDone : StepFinish::kLater;
}

}  // namespace

bool _ovql_FinishLeftSteps(OVQL_QUERY* q, Table* t) {
    if (!t || !t->ptable || !t->file || t->file->access != ovrin::ACC_READWRITE) return true;
    std::string why;
    _ovql_StepFile* steps = _ovql_StepFileOf(t, true, &why);
    if (!steps && why.empty()) return true;
    bool unfinished = false;
    laterWhy.clear();
    if (steps) {
        auto finish = [&](std::string const& note) { return FinishNote(q, t, note); };
        auto sweep = [&](std::vector<std::string> const& notes) { SweepPlans(t, notes); };
        if (_ovql_StepsReady(steps, true, LockSeconds(), finish, &why, &unfinished, sweep)) {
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
    // Its rows are never written without their notes: a kill would leave them half done. Nor
    // beside a change it could not finish: its finisher would complete it over them.
    if (unfinished && !laterWhy.empty()) why += " (" + laterWhy + ")";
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
            auto sweep = [&](std::vector<std::string> const& notes) { SweepPlans(w, notes); };
            if (file && _ovql_StepsReady(file, false, LockSeconds(), finish, &why, &unfinished, sweep)) healed = true;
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


void _ovql_PlanBegin(Table* target) {
    _ovql_PlanEnd();
    plan.target = target;
    plan.collecting = target != nullptr;
}

namespace {

// A record of the table is in the plan.
void Planned(Table const* t) {
    ovrin::OVFILE const* c = t->file->channel;
    if (c && std::find(plan.tables.begin(), plan.tables.end(), c) == plan.tables.end()) plan.tables.push_back(c);
}

// Whether some table the plan names may be written by fewer users than may write the step file
// of the target's data file (of status data): the plan then goes to a file of its maker's alone.
bool PrivatePlan(struct stat const& data) {
    struct stat const writers = StepWriters(data);
    for (ovrin::OVFILE const* c : plan.tables) {
        struct stat other {};
        if (!DataStat(c, &other) || !FewerWriters(c, other, writers, ovrin::FileAcl{}).empty()) return true;
    }
    return false;
}

}  // namespace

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
    Planned(t);
}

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
    Planned(t);
}

namespace {

// Whether the new key of the key change noted (the target's, in plan.head) is still free once its
// note is there, before anything of it is written: no record holds it, and no other writer's note
// gives it to a row (an insert, another key change) it may be writing. Such a writer looks at the
// notes after its own, so it sees this one's in turn, and leaves the key to it. false after the
// error.
bool NewKeyHeld(OVQL_QUERY* q, Table* t) {
    std::string was, is, of;
    bool planned = false;
    if (!NoteKeys(plan.head, &was, &is, &planned) || is.empty() || SameKey(t->ptable, was.c_str(), is.c_str())) return true;
    std::string const name = Text(t->name);
    if (Claimed(t, is, true, &of)) {
        std::string text = "key '" + Norm(t->ptable, is) + "' of table " + name + " is given to " +
                           (of.empty() ? std::string("a new record") : "record '" + of + "'") +
                           " by another writer under way; nothing of the key change of record '" + Norm(t->ptable, was) +
                           "' written";
        OVQL_ERROR(1011, q->ovql, text.c_str());
        return false;
    }
    ovrin::OVFILE* c = t->file->access == ovrin::ACC_READWRITE ? t->file->channel : nullptr;
    uint32_t const flags = c ? c->iFlags : 0;
    if (c) c->iFlags |= ovrin::FL_KEEPLOCKS;
    bool taken = false;
    bool const read = Holds(q, t, is.c_str(), &taken);
    if (c) c->iFlags = flags;
    if (!read) return false;
    if (taken) {
        OVQL_ERROR(1025, q->ovql, is.c_str(), name.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool _ovql_PlanNote(OVQL_QUERY* q) {
    plan.collecting = false;
    auto at = plan.target ? stepSlots.find(plan.target) : stepSlots.end();
    // A record that carries no record of another table with it plans nothing: its own note is
    // all it needs.
    if (plan.head.empty() || plan.planned.empty() || at == stepSlots.end() || !at->second) {
        plan.planned.clear();
        return true;
    }
    Table const* t = plan.target;
    std::string const data = t->file->channel->sLinuxName.c_str();
    std::string why;
    thread_local std::string note;
    note = plan.head;
    plan.steps = at->second;
    struct stat st {};
    bool const priv = !DataStat(t->file->channel, &st) || PrivatePlan(st);
    if (!priv && plan.head.size() + plan.planned.size() <= kOvqlStepNoteRoom) {
        note += plan.planned;
        if (Note(at->second, note)) {
            plan.noted.swap(plan.planned);
            plan.planned.clear();
            if (!NewKeyHeld(q, const_cast<Table*>(t))) {
                // Nothing of it written: its note goes for the target's own.
                Note(at->second, plan.head);
                _ovql_PlanEnd();
                return false;
            }
            plan.fresh = true;
            plan.live = true;
            _ovql_HoldStop(true);
            return true;
        }
        why = "its step file could not be written";
    } else {
        // Too large for the slot, or naming a table fewer users may write than may write the
        // step file: kept in a file of its own, whole and synced before the note that names it.
        // The slot is marked first, so that a kill before the note leaves it to be looked at,
        // and the file, which no note names then, is swept away.
        uint64_t number = 0;
        std::string path;
        if (!_ovql_StepsMark(at->second)) {
            why = "its step file could not be written";
        } else if (MakePlanFile(t->file->channel, plan.planned, priv, &path, &number, &plan.fd, &why)) {
            std::string ref(reinterpret_cast<char const*>(&number), sizeof number);
            uint64_t size = plan.planned.size();
            ref.append(reinterpret_cast<char const*>(&size), sizeof size);
            plan.noted.clear();
            PutSection(plan.noted, kPlanFile, ref);
            note += plan.noted;
            ::fstat(plan.fd, &plan.made);
            plan.file = path;
            plan.last = plan.head;
            plan.planned.clear();
            if (Note(at->second, note)) {
                if (!NewKeyHeld(q, const_cast<Table*>(t))) {
                    _ovql_PlanEnd();
                    return false;
                }
                plan.fresh = true;
                plan.live = true;
                _ovql_HoldStop(true);
                return true;
            }
            why = "its step file could not be written";
        } else {
            why = "a plan file beside " + data + " could not be made: " + why;
        }
    }
    _ovql_PlanEnd();
    std::string text = "the change of " + std::string(Text(t->name)) + " and the records of other tables it carries could not be noted before its first write (" + why + "); nothing of it written";
    OVQL_ERROR(1011, q->ovql, text.c_str());
    return false;
}

void _ovql_PlanEnd(bool whole) {
    if (plan.live && !whole) {
        // Stopped part way: every slot of the statement's tables is left as a kill leaves it, the
        // plan file with the note that names it, for the next statement to finish the change.
        for (auto& [table, file] : stepSlots) _ovql_StepsLeave(file);
        plan.file.clear();
        plan.last.clear();
    } else if (!plan.file.empty()) {
        // The note no longer names the plan before its file goes; one that could not be written
        // keeps the file for its finisher.
        auto at = plan.target ? stepSlots.find(plan.target) : stepSlots.end();
        // One whose removal failed is left to the sweep of the first pass after this process.
        if (at != stepSlots.end() && at->second && Note(at->second, plan.last) && !RemovePlanFile(plan.file, &plan.made))
            _ovql_StepsSweepLater(at->second);
        plan.file.clear();
        plan.last.clear();
    }
    // Its lock goes once its name has: a sweep never takes the file of a plan under way.
    if (plan.fd >= 0) ::close(plan.fd);
    plan.fd = -1;
    if (plan.live) _ovql_HoldStop(false);
    plan.live = false;
    // The texts keep their room for the next plan.
    plan.target = nullptr;
    plan.collecting = plan.fresh = false;
    plan.steps = nullptr;
    plan.head.clear();
    plan.planned.clear();
    plan.noted.clear();
    plan.tables.clear();
}

bool _ovql_NewKeyFree(OVQL_QUERY* q, Table* t, char const* key) {
    if (!t || !t->ptable || !CarriesKeyChanges(t->ptable) || (plan.live && plan.target == t)) return true;
    std::string of;
    std::string const mine(Text(key), strnlen(Text(key), t->file ? t->file->keyroom : 0));
    if (!Claimed(t, mine, false, &of)) return true;
    std::string text = "key '" + Norm(t->ptable, mine) + "' of table " + Text(t->name) +
                       " is the new key of a key change of its record '" + of +
                       "' that is under way, or that a killed writer left for the next statement to finish; "
                       "nothing of this row written";
    OVQL_ERROR(1011, q->ovql, text.c_str());
    return false;
}
