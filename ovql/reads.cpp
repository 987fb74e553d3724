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

#include "base/scr.h"
#include "core/channel.h"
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

// Half a second in slices, so that a SIGTERM is seen soon.
void Pause() {
    for (int i = 0; i < 10 && !_ovql_Terminating(); ++i) {
        timespec ts {0, 50 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
}

// A channel call under the lock rule: a read stopped by another process's record lock is told
// on standard output and tried again until the record is free or a SIGTERM asks to stop. The
// channel layer waits for the lock itself; a call that comes back without having waited (a
// time-out of its own, say) is tried again only after a pause, so that the wait never spins.
template <class Call>
int Locked(Call call, char const* name, int const* recnum, char const* key) {
    for (;;) {
        if (ovrin::Ovrin) ovrin::Ovrin->iLockPid = 0;
        unsigned long waits = ovrin::g_lockWaits;
        int n = call();
        if (n > 0) return n;
        int slot = ovrin::Ovrin ? ovrin::Ovrin->iLockPid : 0;
        if (slot == 0 || _ovql_Terminating()) return 0;
        if (recnum) std::printf(_ovql_szDLocked, *recnum, name ? name : "", slot);
        else std::printf(_ovql_szILocked, key ? key : "", name ? name : "", slot);
        std::fflush(stdout);
        if (ovrin::g_lockWaits == waits) Pause();
        if (_ovql_Terminating()) return 0;
    }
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
        return Locked([&] { return ovrin::lreadk(f->channel, &f->recnum, f->record); }, name, &f->recnum, nullptr);
    }
    if (IsKeyed(letter)) {
        f->key[f->keylen] = '\0';
        return Locked([&] { return ovrin::readk(f->channel, f->key, f->record); }, name, nullptr, f->key);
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
        n = Locked([&] { return ovrin::lreadstep(f->channel, &f->recnum, f->record, next); }, name, &f->recnum,
                   nullptr);
        if (n > 0) RecordKey(f);
    } else if (IsKeyed(letter)) {
        n = Locked([&] { return next ? ovrin::readn(f->channel, f->key, f->record)
                                     : ovrin::readp(f->channel, f->key, f->record); },
                   name, nullptr, f->key);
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
    // A read given up for a SIGTERM says nothing about the record.
    d->lost = n <= 0 && named && !_ovql_Terminating();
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
        Locked([&] { return ovrin::lreadk(f->channel, &f->recnum, f->record); }, name, &f->recnum, nullptr);
    } else if (IsKeyed(letter)) {
        std::memset(f->key, top ? 0 : 0xFF, f->keylen);
        f->key[f->keylen] = '\0';
        Locked([&] { return ovrin::readk(f->channel, f->key, f->record); }, name, nullptr, f->key);
        if (!top) Locked([&] { return ovrin::readn(f->channel, f->key, f->record); }, name, nullptr, f->key);
    }
    Empty(d);
}

}  // namespace

uint64_t ReadAfterIndex(Table* t) { return t ? AfterIndex(t) : 0; }

uint64_t _ovql_Read(Table* t, char const* key) {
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

uint64_t _ovql_ReadNext(Table* t, char* key) { return t ? Move(t, key, true) : 0; }
uint64_t _ovql_ReadPrev(Table* t, char* key) { return t ? Move(t, key, false) : 0; }

int _ovql_ReadTop(Table* t) {
    if (t) Position(t, true);
    return 1;
}

int _ovql_ReadEnd(Table* t) {
    if (t) Position(t, false);
    return 1;
}

void _ovql_ReadInRuns(Table* t, bool on) {
    OvqlFile* d = t ? t->file : nullptr;
    if (!d) return;
    EndRun(d);
    d->runs = on && !IndexFile(t);
}
