// Positioned reads of a statement's table: by key, next, previous, and the two positionings
// before the first and after the last record, on a direct ('d') or keyed ('i', 'k') data file,
// or through the first index of the table's list. Every record read lands in the table's data
// file record: the table key text in its key buffer, the record in its record buffer.
#include <time.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/scr.h"
#include "core/channel.h"
#include "core/filemngr.h"
#include "core/keyed.h"
#include "core/stdio.h"
#include "core/tagged.h"
#include "ovql/catalog.h"
#include "ovql/cells.h"
#include "ovql/engine.h"
#include "ovql/number.h"

// Writable, as the system has always kept them.
char _ovql_szDLocked[] = "record |%d| from table or index %s locked by pid %d\n";
char _ovql_szILocked[] = "record |%s| from table or index %s locked by pid %d\n";

namespace {

// The same lines for a holder without a session slot of its own (or beside this process in one
// Linux session), which the settings cannot name.
char const kDLockedElsewhere[] = "record |%d| from table or index %s locked by another process\n";
char const kILockedElsewhere[] = "record |%s| from table or index %s locked by another process\n";

// A read given up while another holder kept its record locked: EINTR (a SIGTERM came) or 1024
// (the lock time-out passed), and what to say. Every read of the statement's tables starts
// with none; the caller asks right after a read that gave no record (_ovql_ReadGivenUp). Of the
// process, as the lock holder the settings name is.
struct GivenUp {
    int code = 0;
    std::string text;
};
GivenUp g_givenUp;

void NoneGivenUp() { g_givenUp.code = 0; }

// Half a second in slices, so that a SIGTERM is seen soon.
void Pause() {
    for (int i = 0; i < 10 && !_ovql_Terminating(); ++i) {
        timespec ts {0, 50 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
}

double Seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Where a read stopped by a lock stood: the record number of a direct file, the key of the held
// record for a keyed one (the channel's buffer holds it, as the library left it).
struct Stop {
    bool numbered = false;
    int recnum = 0;
    std::string key;
};

Stop Stopped(OvqlFile* f, bool numbered) {
    Stop s;
    s.numbered = numbered;
    if (numbered) {
        s.recnum = ovrin::g_lockStopRecord;
        return s;
    }
    ovrin::OVFILE const* c = f->channel;
    size_t k = c && c->pBuffer && c->iKeyLen > 0 ? size_t(c->iKeyLen) : 0;
    if (k) s.key.assign(reinterpret_cast<char const*>(c->pBuffer), strnlen(reinterpret_cast<char const*>(c->pBuffer), k));
    if (s.key.empty()) s.key.assign(f->key, strnlen(f->key, f->keylen));
    return s;
}

void Tell(Stop const& s, char const* name, int slot) {
    if (s.numbered) std::printf(slot ? _ovql_szDLocked : kDLockedElsewhere, s.recnum, name, slot);
    else std::printf(slot ? _ovql_szILocked : kILockedElsewhere, s.key.c_str(), name, slot);
    std::fflush(stdout);
}

int GiveUp(int code, Stop const& s, char const* call, char const* name, int slot, int seconds) {
    g_givenUp.code = code;
    if (code != 1024) return 0;
    if (!name) name = "";
    char holder[32];
    if (slot) std::snprintf(holder, sizeof holder, "pid %d", slot);
    else std::snprintf(holder, sizeof holder, "another process");
    std::string key = s.numbered ? std::to_string(s.recnum) : s.key;
    g_givenUp.text = std::string(call) + " failed on table/index " + name + " with key |" + key + "|: record locked by " +
                     holder + " for more than the lock time-out (" + std::to_string(seconds) + " s)";
    return 0;
}

// A channel call under the lock rule. A read that another holder's record lock stopped, whether
// or not the holder has a session slot, is told on standard output, naming the record held and
// the holder, and tried again until the record is free: it is never taken for a record that is
// not there, nor for the end of the file. again(stop) makes the later tries, given where the
// read stopped (a sequential read of a direct file forgets it); when it finds no record (the
// held one went meanwhile) call goes on from there. The wait ends at the lock time-out (none
// when it is 0) or at a SIGTERM; the read is then given up, which the caller learns from
// _ovql_ReadGivenUp. The channel layer may wait for the lock itself; a call that comes back
// without having waited is tried again only after a pause, so that the wait never spins.
template <class Call, class Again>
int Locked(OvqlFile* f, char const* call_name, char const* name, bool numbered, Call call, Again again) {
    double start = -1;
    bool retry = false;
    Stop last;
    bool told = false;
    int held_by = 0;
    ovrin::OVFILE* c = f->channel;
    for (;;) {
        if (ovrin::Ovrin) ovrin::Ovrin->iLockPid = 0;
        unsigned long waits = ovrin::g_lockWaits, stops = ovrin::g_lockStops;
        if (c) c->iLastError = 0;
        int n = retry ? again(last) : call();
        if (n > 0) return n;
        if (ovrin::g_lockStops == stops) {
            if (_ovql_Terminating()) {
                // A read given up for a SIGTERM says nothing about the record.
                g_givenUp.code = EINTR;
                return 0;
            }
            if (!retry) return 0;
            // The held record went while the read waited for it: the walk goes on from there.
            retry = false;
            continue;
        }
        Stop now = Stopped(f, numbered);
        int slot = ovrin::Ovrin ? ovrin::Ovrin->iLockPid : 0;
        // Said once while the same record stays held by the same holder, not at every try.
        if (!told || now.numbered != last.numbered || now.recnum != last.recnum || now.key != last.key || slot != held_by)
            Tell(now, name ? name : "", slot);
        told = true;
        held_by = slot;
        last = std::move(now);
        int timeout = ovrin::FileMngr ? ovrin::FileMngr->iLockTimeout : 0;
        int code = c ? c->iLastError : 0;
        // A channel that waited gives up itself at the time-out (or when asked to stop).
        if (code == EINTR || _ovql_Terminating()) return GiveUp(EINTR, last, call_name, name, slot, timeout);
        if (code == 1024) return GiveUp(1024, last, call_name, name, slot, timeout);
        if (start < 0) start = Seconds();
        else if (timeout > 0 && Seconds() - start >= timeout) return GiveUp(1024, last, call_name, name, slot, timeout);
        if (ovrin::g_lockWaits == waits) Pause();
        if (_ovql_Terminating()) return GiveUp(EINTR, last, call_name, name, slot, timeout);
        retry = true;
    }
}

// The lock rule for a call that is simply made again.
template <class Call>
int Locked(OvqlFile* f, char const* call_name, char const* name, bool numbered, Call call) {
    return Locked(f, call_name, name, numbered, call, [&](Stop const&) { return call(); });
}

bool IsKeyed(char letter) { return letter == 'i' || letter == 'k'; }

OvqlFile* IndexFile(Table* t) {
    if (!t->by_index || t->index_count == 0 || !t->indexes[0].name) return nullptr;
    return t->indexes[0].file;
}

char IndexLetter(Table* t) { return t->indexes[0].index ? t->indexes[0].index->org : '\0'; }

void Empty(OvqlFile* f) {
    if (!f) return;
    if (f->key) f->key[0] = '\0';
    if (f->record) f->record[0] = '\0';
}

// The record number of a key text; false when the text names none a direct file can hold.
bool RecordNumber(char const* key, int* recnum) {
    errno = 0;
    long n = std::strtol(key, nullptr, 10);
    if (errno == ERANGE || n < INT_MIN || n > INT_MAX) return false;
    *recnum = int(n);
    return true;
}

// Reads by the key text in f's key buffer.
int ReadByKey(OvqlFile* f, char letter, char const* name) {
    if (letter == 'd') {
        if (!RecordNumber(f->key, &f->recnum)) return 0;
        return Locked(f, "lreadk", name, true, [&] { return ovrin::lreadk(f->channel, &f->recnum, f->record); });
    }
    if (IsKeyed(letter)) {
        f->key[f->keylen] = '\0';
        return Locked(f, "readk", name, false, [&] { return ovrin::readk(f->channel, f->key, f->record); });
    }
    return 0;
}

// The key text of the record number read, cut to the key length as a formatted print would:
// a scan writes one per record, so it is made without the print machinery.
void RecordKey(OvqlFile* f) {
    char digits[16];
    auto r = std::to_chars(digits, digits + sizeof digits, f->recnum);
    size_t len = size_t(r.ptr - digits);
    size_t room = f->keylen ? f->keylen - 1 : 0;
    if (len > room) len = room;
    std::memcpy(f->key, digits, len);
    f->key[len] = '\0';
}

// The next record of the run, handed as a step hands it. A scan takes one per row, so it is
// kept inside the step rather than called.
[[gnu::always_inline]] inline int TakeRun(OvqlFile* f) {
    ovrin::OVFILE* c = f->channel;
    char const* r = f->run;
    f->run += c->iRecLen;
    --f->runleft;
    if (ovrin::Ovrin) ovrin::Ovrin->iLockPid = 0;
    if (c->iKeyLen > 0) ovql::CopyBytes(f->key, r, size_t(c->iKeyLen));
    if (c->iDataLen > 0) std::memcpy(f->record, r + (c->pData - c->pBuffer), size_t(c->iDataLen));
    int n = c->iDataLen;
    if (n > 0) f->key[f->keylen] = '\0';
    f->got = n > 0 ? uint64_t(n) : 0;
    return n;
}

// The channel back on the last record taken from the run.
void EndRun(OvqlFile* f) {
    if (f && f->runleft > 0) ovrin::readrunback(f->channel, f->runleft);
    if (f) {
        f->runleft = 0;
        f->run = nullptr;
    }
}

// A keyed step from the run, or from a new one; false when a plain step must be made.
bool RunStep(OvqlFile* f, bool next, int* n) {
    if (f->runleft > 0 && bool(f->runnext) == next) {
        *n = TakeRun(f);
        return true;
    }
    EndRun(f);
    char const* records = nullptr;
    int got = ovrin::readrun(f->channel, next, &records);
    if (got <= 0) return false;
    f->run = records;
    f->runleft = got;
    f->runnext = next;
    *n = TakeRun(f);
    return true;
}

int Step(OvqlFile* f, char letter, char const* name, bool next) {
    int n = 0;
    if (f->runs && IsKeyed(letter) && RunStep(f, next, &n)) return n;
    if (letter == 'd') {
        // A step stopped by a lock leaves the channel at the end; the held record is read by its
        // number once free, and the walk steps on from it.
        n = Locked(
            f, next ? "lreadn" : "lreadp", name, true,
            [&] { return ovrin::lreadstep(f->channel, &f->recnum, f->record, next); },
            [&](Stop const& at) {
                f->recnum = at.recnum;
                return ovrin::lreadk(f->channel, &f->recnum, f->record);
            });
        if (n > 0) RecordKey(f);
    } else if (IsKeyed(letter)) {
        // The keyed drivers put the channel back where it was: the same step reads the held record.
        n = Locked(f, next ? "readn" : "readp", name, false, [&] {
            return next ? ovrin::readn(f->channel, f->key, f->record) : ovrin::readp(f->channel, f->key, f->record);
        });
        if (n > 0) f->key[f->keylen] = '\0';
    }
    f->got = n > 0 ? uint64_t(n) : 0;
    return n;
}

// The table key a number of an index item gives; false when it is out of a record number's range.
bool NumberKey(OvqlFile* d, double value) {
    if (!std::isfinite(value) || value < double(INT_MIN) || value > double(INT_MAX)) return false;
    d->recnum = int(value);
    int width = int(d->keylen);
    std::snprintf(d->key, d->keylen, "%-*d", width, d->recnum);
    return true;
}

// The table key from the first item of the index record, bounded by the bytes read.
bool TableKey(OvqlFile* x, OvqlFile* d) {
    auto const* p = reinterpret_cast<unsigned char const*>(x->record);
    uint64_t n = x->got;
    std::memset(d->key, 0, d->keyroom + 1);
    if (n == 0) return false;
    switch (p[0]) {
    case ovrin::TAG_INT16: {
        if (n < 3) return false;
        int16_t v;
        std::memcpy(&v, p + 1, 2);
        return NumberKey(d, v);
    }
    case ovrin::TAG_INT32: {
        if (n < 5) return false;
        int32_t v;
        std::memcpy(&v, p + 1, 4);
        return NumberKey(d, v);
    }
    case ovrin::TAG_DFP: {
        if (n < 9) return false;
        ovql_number v;
        std::memcpy(&v, p + 1, 8);
#ifdef OVQL_IEEE
        return NumberKey(d, std::trunc(v));
#else
        if (!(v > ovql_number(INT_MIN) - 1 && v < ovql_number(INT_MAX) + 1)) return false;
        return NumberKey(d, double(static_cast<long long>(v)));
#endif
    }
    case ovrin::TAG_IEEE: {
        if (n < 9) return false;
        double v;
        std::memcpy(&v, p + 1, 8);
        return NumberKey(d, std::trunc(v));
    }
    case ovrin::TAG_STRING:
    case ovrin::TAG_LSTRING: {
        uint64_t head = p[0] == ovrin::TAG_STRING ? 2 : 5;
        if (n < head) return false;
        uint64_t len = p[1];
        if (p[0] == ovrin::TAG_LSTRING) {
            int32_t l;
            std::memcpy(&l, p + 1, 4);
            if (l < 0) return false;
            len = uint64_t(l);
        }
        if (len > n - head) return false;
        uint64_t take = len < d->keylen ? len : d->keylen;
        std::memcpy(d->key, p + head, take);
        std::memset(d->key + take, ' ', d->keylen - take);
        d->key[d->keylen] = '\0';
        return true;
    }
    default:
        return false;
    }
}

uint64_t AfterIndex(Table* t) {
    OvqlFile* d = t->file;
    OvqlFile* x = IndexFile(t);
    if (!d || !x) return 0;
    int n = 0;
    bool named = TableKey(x, d);
    if (named) {
        char letter = t->ptable->org;
        if (letter == 'd') n = ReadByKey(d, letter, t->name);
        else if (IsKeyed(letter)) n = ReadByKey(d, letter, t->name);
    }
    if (n <= 0) Empty(d);
    d->got = n > 0 ? uint64_t(n) : 0;
    // A read given up (a SIGTERM, a lock kept past the time-out) says nothing about the record.
    d->lost = n <= 0 && named && !g_givenUp.code && !_ovql_Terminating();
    return n > 0 ? uint64_t(n) : 0;
}

uint64_t Move(Table* t, char* keyOut, bool next) {
    OvqlFile* d = t->file;
    if (!d) return 0;
    uint64_t n = 0;
    OvqlFile* x = nullptr;
    // A record of the run in hand needs neither the index test nor the lock rule's frame.
    if (d->runleft > 0 && bool(d->runnext) == next) {
        n = TakeRun(d) > 0 ? d->got : 0;
    } else if ((x = IndexFile(t))) {
        // An entry whose record another process deleted after the entry was read, between the
        // two reads, names no row: the walk goes on with the next entry.
        while (Step(x, IndexLetter(t), t->indexes[0].name, next) > 0) {
            n = AfterIndex(t);
            if (n || !d->lost) break;
        }
    } else {
        int got = Step(d, t->ptable->org, t->name, next);
        n = got > 0 ? uint64_t(got) : 0;
    }
    if (n == 0) {
        Empty(d);
        if (keyOut) keyOut[0] = '\0';
        return 0;
    }
    if (keyOut) std::strcpy(keyOut, d->key);
    return n;
}

void Position(Table* t, bool top) {
    OvqlFile* d = t->file;
    if (!d) return;
    EndRun(d);
    OvqlFile* x = IndexFile(t);
    OvqlFile* f = x ? x : d;
    char letter = x ? IndexLetter(t) : t->ptable->org;
    char const* name = x ? t->indexes[0].name : t->name;
    if (letter == 'd') {
        f->recnum = 0;
        if (!top) {
            long reclen = ovrin::fcntl(f->channel, 19, 0);
            long length = ovrin::filelength(f->channel);
            // One past any record the file can hold, whatever the driver keeps beside the data.
            f->recnum = reclen > 0 && length > 0 ? int(length / reclen) + 1 : 0;
        }
        Locked(f, "lreadk", name, true, [&] { return ovrin::lreadk(f->channel, &f->recnum, f->record); });
    } else if (IsKeyed(letter)) {
        std::memset(f->key, top ? 0 : 0xFF, f->keylen);
        f->key[f->keylen] = '\0';
        Locked(f, "readk", name, false, [&] { return ovrin::readk(f->channel, f->key, f->record); });
        if (!top) Locked(f, "readn", name, false, [&] { return ovrin::readn(f->channel, f->key, f->record); });
    }
    Empty(d);
}

}  // namespace

uint64_t ReadAfterIndex(Table* t) {
    NoneGivenUp();
    return t ? AfterIndex(t) : 0;
}

uint64_t _ovql_Read(Table* t, char const* key) {
    NoneGivenUp();
    if (!t || !t->file || !key) return 0;
    OvqlFile* d = t->file;
    EndRun(d);
    OvqlFile* x = IndexFile(t);
    OvqlFile* f = x ? x : d;
    std::memset(f->key, 0, f->keyroom + 1);
    size_t len = std::strlen(key);
    std::memcpy(f->key, key, len < f->keyroom ? len : f->keyroom);
    d->lost = 0;
    int n = ReadByKey(f, x ? IndexLetter(t) : t->ptable->org, x ? t->indexes[0].name : t->name);
    f->got = n > 0 ? uint64_t(n) : 0;
    uint64_t result = n > 0 ? uint64_t(n) : 0;
    if (x && result) result = AfterIndex(t);
    if (!result) Empty(d);
    return result;
}

uint64_t _ovql_ReadNext(Table* t, char* key) {
    NoneGivenUp();
    return t ? Move(t, key, true) : 0;
}

uint64_t _ovql_ReadPrev(Table* t, char* key) {
    NoneGivenUp();
    return t ? Move(t, key, false) : 0;
}

int _ovql_ReadTop(Table* t) {
    NoneGivenUp();
    if (t) Position(t, true);
    return 1;
}

int _ovql_ReadEnd(Table* t) {
    NoneGivenUp();
    if (t) Position(t, false);
    return 1;
}

bool _ovql_ReadGivenUp(OVQL* ovql) {
    if (!g_givenUp.code) return false;
    if (g_givenUp.code == 1024) OVQL_ERROR(1015, ovql, g_givenUp.text.c_str());
    else if (!_ovql_Interrupted(ovql)) OVQL_ERROR(1011, ovql, std::strerror(EINTR));
    return true;
}

void _ovql_ReadInRuns(Table* t, bool on) {
    OvqlFile* d = t ? t->file : nullptr;
    if (!d) return;
    EndRun(d);
    d->runs = on && !IndexFile(t);
}
