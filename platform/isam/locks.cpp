// Record, file and open locks: open-file-description locks in the lock space of the index file.
// A lock that names its holder is taken with the length pid + 2, so that a conflicting request
// learns the holder from the length the kernel reports back.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/isam/isam_int.h"

namespace ovrin::isam {

pid_t g_pid = ::getpid();

namespace {

struct flock Range(short type, off_t start, off_t len) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    return fl;
}

off_t RecordLock(uint32_t n) { return LK_REC + off_t(n) * LK_SPAN; }

// The count of record locks in the control page; null where this descriptor cannot write it,
// and so cannot take a record lock either.
uint32_t* Counted(Table& t) { return t.imap && t.ifdWritable ? &t.Ctl()->rlocked : nullptr; }

void Count(uint32_t* count, int delta) {
    if (count && delta > 0) __atomic_fetch_add(count, uint32_t(delta), __ATOMIC_SEQ_CST);
    if (count && delta < 0) __atomic_fetch_sub(count, uint32_t(-delta), __ATOMIC_SEQ_CST);
}

}  // namespace

bool Table::OthersMayHoldRecords() {
    // Every holder counts its locks before taking them: a count no larger than this
    // descriptor's own says no one else holds any, and the kernel need not be asked.
    return !imap || __atomic_load_n(&Ctl()->rlocked, __ATOMIC_SEQ_CST) > locks.size();
}

bool Table::NoOtherLocks() {
    if (exclusive) return true;
    return imap && __atomic_load_n(&Ctl()->flocked, __ATOMIC_SEQ_CST) == 0 && !OthersMayHoldRecords();
}

void Table::ForgetRecordLocks() {
    Count(Counted(*this), -int(locks.size()));
    locks.clear();
    txlocks.clear();
}

bool TryLock(int fd, short type, off_t start, off_t len) {
    struct flock fl = Range(type, start, len);
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
    if (errno == EAGAIN || errno == EACCES) return false;
    if (errno == EBADF) throw int(EACCES);  // a write lock through a descriptor opened for reading
    throw int(errno);
}

namespace {

int (*s_waitSeconds)() = nullptr;
int (*s_waitStop)() = nullptr;

constexpr int kDefaultWait = 10;  // seconds, when the program sets no limit
constexpr double kStopGrace = 1;  // seconds of a wait before a stop request ends it

bool StopAsked() { return s_waitStop && s_waitStop() != 0; }

double Now() {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

}  // namespace

int WaitLimit() {
    int limit = s_waitSeconds ? s_waitSeconds() : 0;
    return limit > 0 ? limit : kDefaultWait;
}

bool WaitStopAsked(double waited) { return waited >= kStopGrace && StopAsked(); }

void WaitLock(int fd, short type, off_t start, off_t len) {
    // Tried again after pauses that grow from a tenth of a millisecond to 20 ms, rather than
    // waiting in the kernel: a holder stopped or gone astray must not hold every opener for
    // ever, and a program asked to end must not be kept here (see WaitStopAsked).
    if (TryLock(fd, type, start, len)) return;
    double begun = Now(), end = begun + WaitLimit();
    useconds_t pause = 100;
    for (;;) {
        double now = Now();
        if (WaitStopAsked(now - begun)) throw int(EINTR);
        if (now >= end) throw int(EFLOCKED);
        ::usleep(pause);
        if (pause < 20000) pause = std::min<useconds_t>(pause * 2, 20000);
        if (TryLock(fd, type, start, len)) return;
    }
}

void Unlock(int fd, off_t start, off_t len) {
    struct flock fl = Range(F_UNLCK, start, len);
    ::fcntl(fd, F_OFD_SETLK, &fl);
}

pid_t Holder(int fd, short type, off_t start, off_t len) {
    struct flock fl = Range(type, start, len);
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) throw int(errno);
    if (fl.l_type == F_UNLCK) return 0;
    off_t pid = fl.l_len - 2;
    return pid > 0 && pid < LK_SPAN ? pid_t(pid) : -1;
}

void Table::LockRecord(uint32_t n, bool forTransaction) {
    if (locks.count(n)) {
        if (forTransaction) txlocks.insert(n);
        return;
    }
    EnsureMapped();
    uint32_t* count = Counted(*this);
    Count(count, 1);
    bool taken = false;
    try {
        taken = TryLock(ifd, F_WRLCK, RecordLock(n), g_pid + 2);
    } catch (int) {
        Count(count, -1);
        throw;
    }
    if (!taken) {
        Count(count, -1);
        pid_t h = Holder(ifd, F_WRLCK, RecordLock(n), 1);
        ispid = h > 0 ? h : 0;
        throw int(ELOCKED);
    }
    locks.insert(n);
    if (forTransaction) txlocks.insert(n);
}

bool Table::RecordLockedElsewhere(uint32_t n) {
    // Nobody else can hold a record this descriptor holds, nor any record of a file it opened
    // exclusively: the kernel need not be asked.
    if (exclusive || locks.count(n) || !OthersMayHoldRecords()) return false;
    pid_t h = Holder(ifd, F_WRLCK, RecordLock(n), 1);
    if (h == 0) return false;
    ispid = h > 0 ? h : 0;
    return true;
}

void Table::ReleaseRecord(uint32_t n) {
    if (txlocks.count(n) || !locks.count(n)) return;
    Unlock(ifd, RecordLock(n), LK_SPAN);
    locks.erase(n);
    Count(Counted(*this), -1);
}

void Table::ReleaseAll(bool keepTransaction) {
    std::unordered_set<uint32_t> kept;
    int given = 0;
    for (uint32_t n : locks) {
        if (keepTransaction && txlocks.count(n)) {
            kept.insert(n);
        } else {
            Unlock(ifd, RecordLock(n), LK_SPAN);
            --given;
        }
    }
    locks.swap(kept);
    Count(Counted(*this), given);
    if (!keepTransaction) txlocks.clear();
}

pid_t Table::FileLockHolder() {
    if (exclusive) return 0;
    if (__atomic_load_n(&Ctl()->flocked, __ATOMIC_SEQ_CST) == 0) return 0;
    pid_t h = Holder(ifd, F_WRLCK, LK_FILE, 1);
    return h == g_pid ? 0 : h;
}

bool Table::OpenElsewhere() {
    return Holder(ifd, F_WRLCK, LK_PROC, g_pid) != 0 ||
           Holder(ifd, F_WRLCK, LK_PROC + g_pid + 1, LK_SPAN - g_pid - 1) != 0;
}

}  // namespace ovrin::isam

extern "C" void iswaitlimits(int (*seconds)(void), int (*stop)(void)) {
    ovrin::isam::s_waitSeconds = seconds;
    ovrin::isam::s_waitStop = stop;
}
