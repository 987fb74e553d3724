// The files of a running statement: every table's data file and the files of the indexes it
// reads through, open from _ovql_OpenDatabase to _ovql_CloseDatabase.
//
// Statements nest (a trigger's statement runs inside the one that fired it), so the open ones
// form a stack whose top is pQuery. SIGTERM is caught only while the stack is not empty or a
// wait for the schema file runs, and the handler does no more than note the signal and put back
// the disposition that was in force before: freeing the buffers there would pull them from
// under the statement it interrupted. The statement sees the note between records and in its
// lock waits, ends with 1011 and closes its files itself; a second SIGTERM then acts as it would
// without the engine. The note stays: the program was asked to end, so no later statement runs,
// and the caller ends once the statement it interrupted is over. SIGINT is taken the same way
// while the program leaves it at its default action, which would end it in the middle of a write.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/beside.h"
#include "core/channel.h"
#include "core/filemngr.h"
#include "core/fileops.h"
#include "core/located.h"
#include "core/ovfile.h"
#include "core/stdio.h"
#include "ovql/catalog.h"
#include "ovql/ddl.h"
#include "ovql/engine.h"
#include "ovql/families.h"
#include "ovql/indexes.h"
#include "ovql/notes.h"
#include "ovql/select.h"
#include "ovql/steps.h"

OVQL_QUERY* pQuery = nullptr;

namespace {

constexpr uint32_t kMaxNesting = 64;
OVQL_QUERY* g_open[kMaxNesting];
uint32_t g_depth = 0;
volatile sig_atomic_t g_terminating = 0;  // the signal that asked the program to end, or 0
struct sigaction g_before;     // the SIGTERM disposition before the catch began
struct sigaction g_beforeInt;  // SIGINT's
// Whether the handler stands for each signal now; the handler clears its own.
volatile sig_atomic_t g_caughtTerm = 0;
volatile sig_atomic_t g_caughtInt = 0;
uint32_t g_catches = 0;  // the open statements and schema waits that want the signals caught
bool g_exit_hook = false;

void Catch() {
    if (g_catches++ != 0 || g_terminating) return;
    struct sigaction sa {};
    sa.sa_handler = _ovql_close_database;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGTERM);
    sigaddset(&sa.sa_mask, SIGINT);
    // Marked first: a SIGTERM right after the call finds the disposition to put back noted.
    g_caughtTerm = 1;
    if (sigaction(SIGTERM, &sa, &g_before) != 0) g_caughtTerm = 0;
    // A program that ignores SIGINT or handles it itself keeps it so.
    if (sigaction(SIGINT, &sa, &g_beforeInt) != 0) return;
    if (!(g_beforeInt.sa_flags & SA_SIGINFO) && g_beforeInt.sa_handler == SIG_DFL) g_caughtInt = 1;
    else sigaction(SIGINT, &g_beforeInt, nullptr);
}

// A signal that comes while the dispositions are put back finds either the engine's handler,
// which puts them back itself, or the program's own.
void Release() {
    if (g_catches == 0 || --g_catches != 0) return;
    if (g_caughtTerm) sigaction(SIGTERM, &g_before, nullptr);
    if (g_caughtInt) sigaction(SIGINT, &g_beforeInt, nullptr);
    g_caughtTerm = 0;
    g_caughtInt = 0;
}

void Push(OVQL_QUERY* q) {
    for (uint32_t i = 0; i < g_depth; ++i)
        if (g_open[i] == q) return;  // opened again without closing: still one entry
    if (g_depth == 0) Catch();
    if (g_depth < kMaxNesting) g_open[g_depth++] = q;
    pQuery = q;
}

void Pop(OVQL_QUERY* q) {
    uint32_t i = 0;
    while (i < g_depth && g_open[i] != q) ++i;
    if (i == g_depth) return;
    std::memmove(&g_open[i], &g_open[i + 1], (g_depth - i - 1) * sizeof g_open[0]);
    --g_depth;
    pQuery = g_depth ? g_open[g_depth - 1] : nullptr;
    if (g_depth == 0) Release();
}

// Letters and the key length a file of that organisation is taken with; false for the
// organisations a table cannot live in.
bool Letter(int org, int keylen, char* letter, uint64_t* key) {
    switch (org) {
    case ovrin::ORG_KEYED: *letter = 'i'; *key = uint64_t(keylen); return true;
    case ovrin::ORG_INDEXED: *letter = 'k'; *key = uint64_t(keylen); return true;
    case ovrin::ORG_DIRECT: *letter = 'd'; *key = 11; return true;
    case ovrin::ORG_RANDOM: *letter = 'r'; *key = 11; return true;
    case ovrin::ORG_SQLKEYED: *letter = 'I'; *key = uint64_t(keylen); return true;
    case ovrin::ORG_SQLDIRECT: *letter = 'D'; *key = 11; return true;
    default: return false;
    }
}

int OrgOf(char letter) {
    switch (letter) {
    case 'd': return ovrin::ORG_DIRECT;
    case 'i': return ovrin::ORG_KEYED;
    case 'k': return ovrin::ORG_INDEXED;
    case 'r': return ovrin::ORG_RANDOM;
    case 'I': return ovrin::ORG_SQLKEYED;
    case 'D': return ovrin::ORG_SQLDIRECT;
    default: return ovrin::ORG_NONE;
    }
}

// The two-letter mode OVQLfopen opens with.
struct Mode {
    char text[3];
    Mode(int org, int access)
        : text {org == ovrin::ORG_DIRECT ? 'd' : 'i', access == ovrin::ACC_READWRITE ? '+' : 'r', '\0'} {}
};

// OVQLfopen of a file its probe has just found.
ovrin::OVFILE* OpenFound(ovrin::CFileInfo const& found, int org, int access) {
    try {
        return ovrin::c_fopenFound(found, Mode(org, access).text);
    } catch (int code) {
        errno = code;  // every channel in use
        return nullptr;
    }
}

// The text of a failed probe or opening. A code of the C library names the file as Linux knows
// it, with its owner, group and mode when the probe got them: in a database that users share, a
// refusal is mended by whoever owns the file, and the mode tells what to mend. A code of the
// system's own (a damaged file, a lock kept too long) names the file and what the system says,
// for the C library knows no text for it.
std::string Failure(int code, char const* path, ovrin::CFileInfo const& found) {
    if (code > 0 && code < 1000) {
        if (!found.sLinuxName.length()) return std::strerror(code);
        std::string text = std::string("file ") + found.sLinuxName.c_str();
        if (found.stStat.st_mode != 0) text += " (" + ovrin::t_OwnerText(found.stStat) + ")";
        // The keyed-file library met a link under a name of the file that may not be followed
        // (one gone again by the time it could be named).
        if (code == ELOOP)
            return text + ": a symbolic link under one of its names was not followed (in a folder others may write, "
                          "only links of the user, of root or of the folder's owner are)";
        return text + ": " + std::strerror(code);
    }
    return std::string("file ") + (path ? path : "") + ": " + _ovql_FileErrorText(code);
}

// A symbolic link under one of the Linux names of the file a probe found, which this process may
// not follow (core/beside.h): in a folder the group writes, a member could lead a writer's
// records into any file of the writer's. False after storing 1011 naming the link and its owner.
// A probe kept from an earlier statement needs no look: its folder has not changed since.
bool LinksFollowed(OVQL* ovql, ovrin::CFileInfo const& found) {
    if (!found.sLinuxName.length()) return true;
    std::string const base = found.sLinuxName.c_str();
    std::string names[2];
    int n = 0;
    switch (found.iDriver) {
    case ovrin::DRV_DIRECT:
        if (!found.bSymlink) return true;
        names[n++] = base + ".dir";
        break;
    case ovrin::DRV_TISAM:
    case ovrin::DRV_CISAM:
        if (!ovrin::FileMngr) return true;
        names[n++] = base + ovrin::FileMngr->sDataExt.c_str();
        names[n++] = base + ovrin::FileMngr->sIndexExt.c_str();
        break;
    default: return true;
    }
    for (int i = 0; i < n; ++i) {
        struct stat st {};
        std::string why;
        if (::lstat(names[i].c_str(), &st) == 0 && !ovrin::t_LinkFollowed(names[i].c_str(), st, &why)) {
            OVQL_ERROR(1011, ovql, why.c_str());
            return false;
        }
    }
    return true;
}

// The most a record or key length read from a file may be: the statement's buffers go no
// further.
constexpr int32_t kLengthRoom = UINT16_MAX;
// The header of a direct data file, before its first record.
constexpr int64_t kDirectHead = 16;

// The Linux name of the file whose header gives the lengths of the file a probe found: a direct
// file's data file, a keyed file's index.
std::string HeaderFile(ovrin::CFileInfo const& found, char const* path) {
    if (!found.sLinuxName.length()) return path;
    std::string name = found.sLinuxName.c_str();
    switch (found.iDriver) {
    case ovrin::DRV_DIRECT:
    case ovrin::DRV_RDIRECT: return name + ".dir";
    case ovrin::DRV_TISAM:
    case ovrin::DRV_CISAM: return ovrin::FileMngr ? name + ovrin::FileMngr->sIndexExt.c_str() : name;
    default: return name;
    }
}

// Probes path and fills file's lengths; false after storing 1011. What the probe found is kept
// in found, so that the opening takes that very file without probing the name again: each probe
// of a keyed file opens it, which is most of what a statement's opening costs. Unless fresh, the
// answer may be one kept from an earlier statement (kept set), which the opening checks. found
// is made new before a probe fills it, so that nothing an earlier statement's probe found can
// show through; a kept answer replaces it whole.
bool Probe(OVQL* ovql, char const* path, char* letter, OvqlFile* file, ovrin::CFileInfo& found, bool fresh,
           bool* kept, ovrin::CLocatePass* pass) {
    char text[1100];
    if (!path) path = "";
    int rc = 2;
    *kept = false;
    // As _locate: a name the probe cannot take (one of no device, say) is a file that is not there.
    if (*path) {
        try {
            if (fresh) {
                static ovrin::CFileInfo const blank;
                found = blank;
            }
            rc = fresh ? ovrin::t_Locate(found, path) : ovrin::t_LocateKept(found, path, *kept, pass);
        } catch (...) {
            rc = 2;
        }
    }
    if (rc != 0 || !found.bExists) {
        // A file that is there but cannot be probed (no right to read it, say) is not missing:
        // the reason tells the user what to mend.
        if (rc == ENODEV) std::snprintf(text, sizeof text, "%.1000s", _ovql_TableFileErrorText(rc, path).c_str());
        else if (rc != 2 && rc > 0) std::snprintf(text, sizeof text, "%s", Failure(rc, path, found).c_str());
        else std::snprintf(text, sizeof text, "file %s not found", path);
        OVQL_ERROR(1011, ovql, text);
        return false;
    }
    // The lengths come from the file's own header, which whoever may write the table may write:
    // they size the buffers of the statement and every copy into and out of them, so one that no
    // table's record or key has is refused, never cut to fit.
    if (found.iDataLen < 0 || found.iDataLen > kLengthRoom || found.iKeyLen < 0 || found.iKeyLen > kLengthRoom) {
        bool const data = found.iDataLen < 0 || found.iDataLen > kLengthRoom;
        std::snprintf(text, sizeof text, "file %.900s: its header gives %s of %ld bytes, which no table has (at most %d): "
                      "it was changed or is damaged, and is not used",
                      HeaderFile(found, path).c_str(), data ? "records" : "keys",
                      long(data ? found.iDataLen : found.iKeyLen), int(kLengthRoom));
        OVQL_ERROR(1011, ovql, text);
        return false;
    }
    if (!Letter(found.iOrg, uint16_t(found.iKeyLen), letter, &file->keylen)) {
        std::snprintf(text, sizeof text, "unsupported file organization for %s", path);
        OVQL_ERROR(1011, ovql, text);
        return false;
    }
    file->reclen = uint16_t(found.iDataLen);
    return *kept || LinksFollowed(ovql, found);
}

// A direct file's records lie one after the other behind its header, at the record length the
// header gives, which whoever may write the table may write: a length changed there reads and
// writes every record at another place. The records behind the header come to a whole number of
// that length in every file the driver writes; one whose records do not is refused, naming the
// file, after 1011.
bool LaidOut(OVQL* ovql, Table const& t, ovrin::CFileInfo const& found) {
    bool const direct = found.iDriver == ovrin::DRV_DIRECT || found.iDriver == ovrin::DRV_RDIRECT;
    if (t.ptable->org != 'd' || !direct || t.file->reclen == 0) return true;
    // The size the probe found with the length.
    int64_t const size = found.iSize;
    if (size <= kDirectHead || uint64_t(size - kDirectHead) % t.file->reclen == 0) return true;
    std::string const text = "file " + HeaderFile(found, t.ptable->file) + ": its header gives records of " +
                             std::to_string(t.file->reclen) + " bytes, and the " + std::to_string(size - kDirectHead) +
                             " bytes of records behind it are no whole number of them: it was changed or is damaged, "
                             "and is not used";
    OVQL_ERROR(1011, ovql, text.c_str());
    return false;
}

// What opening a statement's files came to.
enum Opened { kOpened, kFailed, kStale };

// Opens the file its probe found; kStale, with nothing stored, when the probe was kept from an
// earlier statement and the file does not open as that probe said: the caller probes again.
Opened OpenFile(OVQL* ovql, ovrin::CFileInfo const& found, bool kept, char letter, int access, OvqlFile* file,
                uint64_t keyroom, bool spare, char const* path) {
    file->access = access;
    file->keyroom = std::max(file->keylen, keyroom);
    file->channel = OpenFound(found, OrgOf(letter), access);
    if (kept && (!file->channel || !ovrin::t_OpenedAsFound(file->channel, found))) return kStale;
    if (!file->channel) {
        int const code = errno;
        // A link the opening met under a name, and did not follow, is named with its owner when
        // it is still there.
        if (code == ELOOP && !LinksFollowed(ovql, found)) return kFailed;
        OVQL_ERROR(1011, ovql, Failure(code, path, found).c_str());
        return kFailed;
    }
    // The opening reads the header again (a keyed file's dictionary): the length the channel
    // copies is the one the buffers below are made to, or nothing is read or written.
    if (file->channel->iDataLen != int(file->reclen) && (letter == 'd' || letter == 'i' || letter == 'k')) {
        std::string text = "file " + HeaderFile(found, path) + ": its header gave records of " + std::to_string(file->reclen) + " bytes, and " +
                           std::to_string(file->channel->iDataLen) +
                           " bytes when it was opened: it was changed meanwhile, and is not used";
        ovrin::fclose(file->channel);
        file->channel = nullptr;
        OVQL_ERROR(1011, ovql, text.c_str());
        return kFailed;
    }
    file->key = static_cast<char*>(OvqlCalloc(file->keyroom + 1, 1));
    file->record = static_cast<char*>(OvqlCalloc(file->reclen + 1, 1));
    if (spare) file->key2 = static_cast<char*>(OvqlCalloc(file->keyroom + 1, 1));
    if (!file->key || !file->record || (spare && !file->key2)) {
        if (spare) OVQL_ERROR(1001, ovql);
        else OVQL_ERROR(1011, ovql, std::strerror(ENOMEM));
        return kFailed;
    }
    return kOpened;
}

void CloseFile(OvqlFile*& file) {
    if (!file) return;
    if (file->channel) ovrin::fclose(file->channel);
    std::free(file->key);
    std::free(file->record);
    std::free(file->key2);
    std::free(file);
    file = nullptr;
}

}  // namespace

void _ovql_ClearResults(OVQL_QUERY* q) {
    _ovql_FreeStoredRows(q);
    std::free(q->rows);
    q->rows = nullptr;
    q->first = q->last = q->current = nullptr;
    q->rows_evaluated = q->rows_kept = q->counted = q->fetch = 0;
    q->matched = q->affected = q->duplicates = q->warnings = 0;
}

ovrin::OVFILE* OVQLfopen(char const* path, int org, int access) {
    try {
        return ovrin::c_fopen(path, Mode(org, access).text);
    } catch (int code) {
        errno = code;  // every channel in use
        return nullptr;
    }
}


void _ovql_Setlockdelay(int seconds) {
    if (ovrin::FileMngr) ovrin::FileMngr->iLockTimeout = seconds;
}

void _ovql_SetEngineLockDelay() { _ovql_Setlockdelay(10); }

// A wait for the schema file may come before any table is open: the signals are caught for it
// as for an open statement, so that they end the wait and not the program in the middle.
SchemaLockDelay::SchemaLockDelay() {
    Catch();
    if (!ovrin::FileMngr || ovrin::FileMngr->iLockTimeout > 0) return;
    was_ = ovrin::FileMngr->iLockTimeout;
    _ovql_SetEngineLockDelay();
}

SchemaLockDelay::~SchemaLockDelay() {
    if (was_ >= 0 && ovrin::FileMngr) ovrin::FileMngr->iLockTimeout = was_;
    Release();
}

int SchemaLockDelay::Seconds() const { return ovrin::FileMngr ? ovrin::FileMngr->iLockTimeout : 10; }

void _ovql_close_database(int sig) {
    // SIGINT while the engine only looks whether the program leaves it at its default.
    if (sig == SIGINT && !g_caughtInt) return;
    if (!g_terminating) g_terminating = sig == SIGINT ? SIGINT : SIGTERM;
    // Both go back at once: the program now ends after this statement, and a second signal of
    // either kind acts as it would without the engine.
    if (g_caughtTerm) sigaction(SIGTERM, &g_before, nullptr);
    if (g_caughtInt) sigaction(SIGINT, &g_beforeInt, nullptr);
    g_caughtTerm = 0;
    g_caughtInt = 0;
}

void _atexit_() {
    while (g_depth) _ovql_CloseDatabase(g_open[g_depth - 1]);
}

namespace {
// The changes under way that are finished before a stop is honoured.
thread_local int g_stopHeld = 0;
}  // namespace

bool _ovql_Terminating() { return g_terminating != 0 && g_stopHeld == 0; }

void _ovql_HoldStop(bool hold) { g_stopHeld += hold ? 1 : -1; }

int _ovql_TerminatingSignal() { return g_terminating; }

void _ovql_ForgetTermination() { g_terminating = 0; }

bool _ovql_Interrupted(OVQL* ovql) {
    if (!_ovql_Terminating()) return false;
    OVQL_ERROR(1011, ovql, std::strerror(EINTR));
    return true;
}

namespace {

void CloseFiles(OVQL_QUERY* q) {
    for (uint32_t i = 0; i < q->tables.count; ++i) {
        Table& t = q->tables[i];
        CloseFile(t.file);
        for (uint32_t j = 0; j < t.index_count; ++j) CloseFile(t.indexes[j].file);
    }
}

// Both passes over the statement's files: one probe of every file, kept for the second pass,
// which opens them. Fresh probes every name again rather than taking a probe kept from an
// earlier statement.
Opened OpenFiles(OVQL_QUERY* q, bool fresh) {
    OVQL* ovql = q->ovql;
    // Room for every probe at once. A probe answer is big: the answers of most statements fit
    // in a few kept entries, where they cost no allocation of that size (nor the copies a
    // growing list would make).
    size_t files = 0;
    for (uint32_t i = 0; i < q->tables.count; ++i) files += 1 + q->tables[i].index_count;
    struct Found {
        ovrin::CFileInfo info;
        bool kept = false;
    };
    constexpr size_t kNearby = 4;
    // Their room is kept from statement to statement (a thread's own: handles may run on
    // several threads); each probe makes its answer new (Probe).
    thread_local Found nearby[kNearby];
    std::vector<Found> more;
    if (files > kNearby) more.resize(files);
    Found* found = files > kNearby ? more.data() : nearby;
    size_t probed = 0;
    // The pass keeps the room of its folder names from statement to statement too; what it has
    // looked at is forgotten here.
    thread_local ovrin::CLocatePass pass;
    pass.count = 0;
    pass.pwd = nullptr;
    for (uint32_t i = 0; i < q->tables.count; ++i) {
        Table& t = q->tables[i];
        if (!t.file) t.file = static_cast<OvqlFile*>(OvqlCalloc(1, sizeof(OvqlFile)));
        for (uint32_t j = 0; j < t.index_count; ++j)
            if (!t.indexes[j].file) t.indexes[j].file = static_cast<OvqlFile*>(OvqlCalloc(1, sizeof(OvqlFile)));
        bool made = t.file;
        for (uint32_t j = 0; j < t.index_count; ++j) made = made && t.indexes[j].file;
        if (!made) {
            OVQL_ERROR(1001, ovql);
            return kFailed;
        }
        Found& f = found[probed++];
        if (!Probe(ovql, t.ptable->file, &t.ptable->org, t.file, f.info, fresh, &f.kept, &pass)) return kFailed;
        if (!LaidOut(ovql, t, f.info)) return kFailed;
        for (uint32_t j = 0; j < t.index_count; ++j) {
            TableIndex& x = t.indexes[j];
            if (!x.name || !x.index) continue;
            Found& g = found[probed++];
            if (!Probe(ovql, x.index->file, &x.index->org, x.file, g.info, fresh, &g.kept, &pass)) return kFailed;
        }
    }
    size_t next = 0;
    for (uint32_t i = 0; i < q->tables.count; ++i) {
        Table& t = q->tables[i];
        int access = t.del || t.write ? ovrin::ACC_READWRITE : ovrin::ACC_READ;
        // The writers fill the key buffer to the catalogue's width, which a direct file's 11
        // does not bound.
        Found const& f = found[next++];
        Opened r = OpenFile(ovql, f.info, f.kept, t.ptable->org, access, t.file, t.ptable->keylen, true, t.ptable->file);
        if (r != kOpened) return r;
        if (!_ovql_DirectFileReady(q, &t)) return kFailed;
        for (uint32_t j = 0; j < t.index_count; ++j) {
            TableIndex& x = t.indexes[j];
            if (!x.name || !x.index) continue;
            // The index keys are built to the catalogue's key length.
            Found const& g = found[next++];
            r = OpenFile(ovql, g.info, g.kept, x.index->org, access, x.file, x.index->keylen, false, x.index->file);
            if (r != kOpened) return r;
        }
    }
    return kOpened;
}

// Every table the statement only reads: rows of killed writers finished first
// (_ovql_HealLeftSteps); 1 when that opened any table's files, whose channels opened before
// are then opened again; -1 after the error of a table whose rows could not be finished.
int HealReads(OVQL_QUERY* q) {
    int healed = 0;
    for (uint32_t i = 0; i < q->tables.count; ++i) {
        Table& t = q->tables[i];
        int r = t.write || t.del ? 0 : _ovql_HealLeftSteps(q, &t);
        if (r < 0) return r;
        if (r > 0) healed = 1;
    }
    return healed;
}

// The statement's tables as the catalogue defines them, checked once their files are open: the
// check at the statement's start does not see a table dropped and made again before the opening.
bool Catalogued(OVQL_QUERY* q) {
    constexpr uint32_t kNearby = 8;
    char const* nearby[kNearby];
    std::vector<char const*> more;
    char const** names = nearby;
    if (q->tables.count > kNearby) {
        more.resize(q->tables.count);
        names = more.data();
    }
    for (uint32_t i = 0; i < q->tables.count; ++i) names[i] = q->tables[i].ptable ? q->tables[i].ptable->name : nullptr;
    return _ovql_TablesAsCatalogued(q->ovql, names, q->tables.count);
}

}  // namespace

void (*_ovql_OpenHook)() = nullptr;

bool _ovql_OpenDatabase(OVQL_QUERY* q) {
    if (!q) return false;
    if (_ovql_OpenHook) _ovql_OpenHook();
    if (!g_exit_hook) g_exit_hook = std::atexit(_atexit_) == 0;
    // Only a statement opened while no other is: a trigger's statement runs while the one
    // that fired it holds records that the finishing of left rows could wait for.
    bool outermost = g_depth == 0;
    Push(q);
    _ovql_SetEngineLockDelay();
    Opened r = OpenFiles(q, false);
    if (r == kStale) {
        CloseFiles(q);
        r = OpenFiles(q, true);
    }
    if (r == kOpened && !Catalogued(q)) r = kFailed;
    // Rows a killed writer left half written are brought in line before anything is read; the
    // tables it writes, the statement's own preparation does that for.
    int healed = r == kOpened && outermost ? HealReads(q) : 0;
    if (healed < 0) r = kFailed;
    if (healed > 0) {
        CloseFiles(q);
        r = OpenFiles(q, false);
        if (r == kOpened && !Catalogued(q)) r = kFailed;
    }
    // The locks that keep parents and the records naming them in step, before any record is read.
    if (r != kOpened || !_ovql_LockFamilies(q)) {
        _ovql_CloseDatabase(q);
        return false;
    }
    _ovql_ClearResults(q);
    return true;
}

void _ovql_CloseDatabase(OVQL_QUERY* q) {
    if (!q) return;
    CloseFiles(q);
    _ovql_UnlockFamilies(q);
    Pop(q);
}
