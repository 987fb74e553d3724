// The step files of the tables a process opens, kept for the process's life, with its slot in
// those it writes.
#include "ovql/steps.h"

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "core/beside.h"
#include "core/channel.h"
#include "core/drivers/direct.h"
#include "core/errors.h"
#include "core/filemngr.h"
#include "core/fileops.h"
#include "core/ovfile.h"
#include "core/storage.h"
#include "ovql/catalog.h"

namespace {

constexpr uint32_t kSlots = 64;
constexpr off_t kSlotSize = 1 << 16;
constexpr uint32_t kMagic = 0x50545352;  // "RSTP"
// The file's own header, before the slot bytes: its mark and the name of the data file it was
// made beside, so that a file someone moved under its name is never taken for it (nor written,
// nor given the bits of the table's writers).
constexpr off_t kHead = 512;
// (ovrin::kStepFileMark, then the name's length and the name; at kMadeAt the bits the file was
// made with, core/beside.h.)
constexpr off_t kMadeAt = kHead - 16;
// Past that, a direct table's record length as its owner's statement found it when it made the
// file (with the table, or on its first write of a table made otherwise), 32 bits; 0 when none
// is known (a file of a build before, until the owner's next write puts the data file's length
// there). The data file's header is the group's to write: a length changed there that still
// divides the file would place every record elsewhere, and is told by this one.
constexpr off_t kRecordLengthAt = kMadeAt + off_t(ovrin::kBesideMadeSize);
static_assert(kRecordLengthAt + 4 <= kHead, "the record length lies in the header");
// The byte a process finishing left notes holds: past every slot, so no slot's byte. A lock of
// an open file description tells no process, so while it holds that byte the process also
// holds the byte after it with a lock of its own (one of the process, which the system names
// to those who ask), for the message of one that waits for it in vain. What is written in the
// file tells nothing: anyone who may write the table may write any number there.
constexpr off_t kFinishing = kHead + off_t(kSlots) + off_t(kSlots) * kSlotSize;
constexpr off_t kFinisher = kFinishing + 1;
// How often a waiting process looks again.
constexpr auto kPause = std::chrono::milliseconds(20);
// The longest wait for another process's note bytes, which it holds only for one write or read.
constexpr int kNoteLockSeconds = 2;

}  // namespace

struct _ovql_StepFile {
    std::string path;
    int fd = -1;
    bool writable = false;
    int32_t slot = -1;  // this process's own, or -1
    bool marked = false;    // the slot's byte is 1: its note may name a row under way
    int statements = 0;     // the statements under way that write the table
    pid_t pid = 0;
    bool unhealed = false;  // this process may not write the table's files
    bool unopened = false;  // this process was told it may not use the file
    bool swept = false;     // the slot stays marked: a plan file of its own is left to the sweep
    dev_t dev = 0;          // the file open, which the name must still show
    ino_t ino = 0;
    uint32_t reclen = 0;    // the data file's record length the header records, 0 = none
};

namespace {

std::map<std::string, std::unique_ptr<_ovql_StepFile>> files;

// This process's id, asked of the system once and again in a forked child only.
pid_t self = 0;
pid_t Self() {
    if (self == 0) {
        self = ::getpid();
        ::pthread_atfork(nullptr, nullptr, [] { self = ::getpid(); });
    }
    return self;
}

off_t SlotAt(uint32_t i) { return kHead + off_t(kSlots) + off_t(i) * kSlotSize; }
// The slot's byte in the header: 1 while its note may name a row under way; its lock is the slot's.
off_t MarkAt(uint32_t i) { return kHead + off_t(i); }

// An open-file-description lock of one byte: taken or given back (F_OFD_SETLK, no wait).
bool LockAt(int fd, off_t at, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Whether another open file description holds the byte: only looked at (F_OFD_GETLK); *fl is
// the lock met.
bool HeldAt(int fd, off_t at, struct flock* fl) {
    *fl = {};
    fl->l_type = F_WRLCK;
    fl->l_whence = SEEK_SET;
    fl->l_start = at;
    fl->l_len = 1;
    return ::fcntl(fd, F_OFD_GETLK, fl) == 0 && fl->l_type != F_UNLCK;
}

// The lock of slot i's note bytes, waited for a short while: its writer holds it while it
// rewrites the note, a reader of another's note while it reads it, so that no reader takes a note
// half rewritten (a key change's claim on its new key would then not show). Held only for a write
// or a read of the slot, never across a wait of any other kind.
bool LockNote(int fd, uint32_t i, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = SlotAt(i);
    fl.l_len = kSlotSize;
    if (type == F_UNLCK) return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(kNoteLockSeconds);
    while (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        if ((errno != EAGAIN && errno != EACCES && errno != EINTR) || std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

bool HeldAt(int fd, off_t at) {
    struct flock fl;
    return HeldAt(fd, at, &fl);
}

bool PutAt(int fd, off_t at, void const* bytes, size_t n) {
    for (;;) {
        ssize_t w = ::pwrite(fd, bytes, n, at);
        if (w == ssize_t(n)) return true;
        if (w < 0 && errno == EINTR) continue;
        return false;
    }
}

bool PutByte(int fd, off_t at, char c) { return PutAt(fd, at, &c, 1); }

// The slot bytes; a file shorter than its header reads as free slots past its end.
bool ReadMarks(int fd, char (&used)[kSlots]) {
    std::memset(used, 0, kSlots);
    ssize_t n = 0;
    do n = ::pread(fd, used, kSlots, kHead);
    while (n < 0 && errno == EINTR);
    return n >= 0;
}

using Clock = std::chrono::steady_clock;

struct Deadline {
    bool none;
    Clock::time_point at;
    explicit Deadline(int seconds) : none(seconds <= 0), at(Clock::now() + std::chrono::seconds(seconds)) {}
    bool Passed() const { return !none && Clock::now() >= at; }
};

// The lock of the byte, waited for until the deadline.
bool WaitLock(int fd, off_t at, Deadline const& until, short type = F_WRLCK) {
    while (!LockAt(fd, at, type)) {
        if ((errno != EAGAIN && errno != EACCES && errno != EINTR) || until.Passed()) return false;
        std::this_thread::sleep_for(kPause);
    }
    return true;
}

// The header a step file at path begins with: its mark and the name of its data file (and the
// data file's record length, when it is a direct table's and known).
std::string Identity(std::string const& path, uint32_t reclen = 0) {
    size_t slash = path.rfind('/');
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.size() > 4) name.resize(name.size() - 4);  // ".stp"
    std::string head(ovrin::kStepFileMark, 8);
    uint32_t n = uint32_t(std::min<size_t>(name.size(), size_t(kMadeAt) - 12));
    head.append(reinterpret_cast<char const*>(&n), sizeof n);
    head.append(name, 0, n);
    head.resize(size_t(kHead), '\0');
    std::memcpy(head.data() + kRecordLengthAt, &reclen, sizeof reclen);
    return head;
}

// Whether the file on fd begins with the header (Identity) of a step file made there; *seen
// (when given) is the header as read.
bool Ours(int fd, std::string const& head, std::string* seen = nullptr) {
    uint32_t n = 0;
    std::memcpy(&n, head.data() + 8, sizeof n);
    size_t const used = 8 + sizeof n + n;
    thread_local std::string room;
    if (!seen) seen = &room;
    seen->resize(size_t(kHead));
    ssize_t got = 0;
    do got = ::pread(fd, seen->data(), seen->size(), 0);
    while (got < 0 && errno == EINTR);
    seen->resize(got > 0 ? size_t(got) : 0);
    return seen->size() >= used && std::memcmp(seen->data(), head.data(), used) == 0;
}

// Whether the step file made for the table that was found (status st, header seen) is used as it
// is. Only one whose bits and group are still those it was made with: files are made whole with
// their bits before they get their name and are never given others, so then no one those bits
// keep out ever had it open (a file given narrower bits since may be held by anyone the wider
// ones let in, and would show him every note written in it from then on). And only one that shows
// no one more than the table's writers. The table's owner (or root) also wants the bits the table
// calls for now (those of a file made now: the group's are left out where the maker could not
// give the group); he replaces any other, and a file of the build before, which keeps no record
// of its bits: until then, others use one of those that shows no one more than the table's
// writers.
bool Usable(std::string const& seen, struct stat const& st, struct stat const& data, bool owner) {
    mode_t made = 0;
    gid_t group = 0;
    bool const known = ovrin::t_BesideMadeWith(seen.data(), seen.size(), kMadeAt, &made, &group);
    mode_t const now = st.st_mode & 07777;
    if (ovrin::t_BesideWider(now, st.st_gid, data)) return false;
    if (!known) return !owner;
    if (made != now || group != st.st_gid) return false;
    if (!owner) return true;
    mode_t const want = ovrin::t_BesideMode(data.st_mode);
    return now == want || (now == (want & ~mode_t(S_IRWXG)) && st.st_gid != data.st_gid);
}

// Whether users who may not write the table could have written the notes of the step file found
// (status st, header seen): its bits now, or those it says it was made with, let them write it.
// Its notes are then not the table's writers', and are not taken over.
bool Untrusted(std::string const& seen, struct stat const& st, struct stat const& data) {
    mode_t made = 0;
    gid_t group = 0;
    return ovrin::t_BesideWider(st.st_mode & 07777, st.st_gid, data, true) ||
           (ovrin::t_BesideMadeWith(seen.data(), seen.size(), kMadeAt, &made, &group) &&
            ovrin::t_BesideWider(made, group, data, true));
}

// Why a step file of the table that is not Usable is not used by one who may not replace it.
std::string Changed(struct stat const& st, struct stat const& data, bool advise) {
    std::string text = "its bits (" + ovrin::t_OwnerText(st) +
                       ") are not those it was made with, or show it to more than the table's writers";
    if (!advise) return text;
    return text + ": the next statement of " + ovrin::t_UserName(data.st_uid) +
           ", who owns the table, puts a step file of its own in its place";
}

// The seconds a statement waits for another process.
int WaitSeconds() { return ovrin::FileMngr ? ovrin::FileMngr->iLockTimeout : 10; }

// What the caller, or who else may, does about a file under the name that is not used: the
// file's owner (or root, or the folder's owner, in a sticky folder) removes it, and the table's
// owner's next write makes the step file.
std::string Removal(std::string const& path, struct stat const& st, struct stat const& data) {
    std::string const table = ovrin::t_UserName(data.st_uid);
    std::string const who = ovrin::t_WhoRemoves(path.c_str(), st);
    if (who.empty()) return ": remove it, and the next write by " + table + " makes it anew";
    return "; " + who + ", and the next write by " + table + " then makes it anew";
}

// Why the file found under the step file's name (of status st) is not used, and, with advise,
// what to do. Anyone who may write the table's folder may put something there: a file of
// another user is his to change, and he could take it from the table's writers at any time; in
// a sticky folder its owner could not even remove it. A file of the owner's with another name
// (someone linked it elsewhere) his next write replaces.
std::string Refused(std::string const& path, struct stat const& st, struct stat const& data, bool advise) {
    ovrin::BesideFault const fault = ovrin::t_BesideFault(st, data);
    std::string text = ovrin::t_BesideWhy(fault, st, data, "table");
    if (!advise) return text;
    if (fault == ovrin::BesideFault::kLinks && st.st_uid == data.st_uid)
        return text + ": the next write by " + ovrin::t_UserName(data.st_uid) +
               ", who owns the table, puts a step file of its own in its place";
    return text + Removal(path, st, data);
}

// Why a regular file of the owner's (or root's) under the name, which does not begin as a step
// file made for this table does, is not used.
std::string NotOurs(std::string const& path, struct stat const& st, struct stat const& data, bool advise) {
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    name.resize(name.size() - 4);
    std::string text = "it is a file of " + ovrin::t_UserName(st.st_uid) + ", not a step file of " + name;
    if (!advise) return text;
    return text + ": " + ovrin::t_UserName(st.st_uid) + " may move it away, then the next write by " +
           ovrin::t_UserName(data.st_uid) + " makes one";
}

// Whether the class of the data file's bits this process falls in (owner, group or other) may
// write it.
bool ClassWrites(struct stat const& data) {
    uid_t const me = ::geteuid();
    if (me == data.st_uid) return data.st_mode & S_IWUSR;
    bool member = ::getegid() == data.st_gid;
    if (!member) {
        gid_t groups[256];
        int n = ::getgroups(256, groups);
        for (int i = 0; i < n && !member; ++i) member = groups[i] == data.st_gid;
    }
    return data.st_mode & (member ? S_IWGRP : S_IWOTH);
}

// Leaves a copy of a note in a free slot of the file on fd, marked as one its writer left, for
// the next process that finishes notes.
void Leave(int fd, std::string const& note) {
    char used[kSlots];
    if (!ReadMarks(fd, used)) return;
    for (uint32_t j = 0; j < kSlots; ++j) {
        if (used[j] != 0 || !LockAt(fd, MarkAt(j), F_WRLCK)) continue;
        uint32_t head[2] = {kMagic, uint32_t(note.size())};
        if (PutAt(fd, SlotAt(j), head, sizeof head) && PutAt(fd, SlotAt(j) + 8, note.data(), note.size()))
            PutByte(fd, MarkAt(j), 1);
        LockAt(fd, MarkAt(j), F_UNLCK);
        return;
    }
}

// Carries the notes left in the step file on old into the one on fd that has just taken its
// place: a slot marked by a process that is gone, or by a writer that still ends its row there
// (waited for until the deadline; one that ends its statement writes its next row beside the
// new file). With take (the old file open for writing), each note carried is taken from the old
// file; else the old file is only read, and its slots only read-locked, and a note that a
// process still at the old file finishes as well is finished twice, to no effect the second
// time.
void Carry(int old, int fd, Deadline const& until, bool take) {
    char used[kSlots];
    if (!ReadMarks(old, used)) return;
    for (uint32_t i = 0; i < kSlots; ++i) {
        if (used[i] == 0) continue;
        bool held = false;
        while (!(held = LockAt(old, MarkAt(i), take ? F_WRLCK : F_RDLCK))) {
            char mark = 0;
            if (::pread(old, &mark, 1, MarkAt(i)) != 1 || mark == 0 || until.Passed()) break;
            std::this_thread::sleep_for(kPause);
        }
        if (!held) continue;
        char mark = 0;
        uint32_t head[2] = {0, 0};
        if (::pread(old, &mark, 1, MarkAt(i)) == 1 && mark != 0 &&
            ::pread(old, head, sizeof head, SlotAt(i)) == ssize_t(sizeof head) && head[0] == kMagic &&
            head[1] <= uint32_t(kSlotSize) - 8) {
            std::string note(head[1], '\0');
            if (note.empty() || ::pread(old, note.data(), note.size(), SlotAt(i) + 8) == ssize_t(note.size()))
                Leave(fd, note);
            if (take) PutByte(old, MarkAt(i), 0);
        }
        LockAt(old, MarkAt(i), F_UNLCK);
    }
}

// Step files of earlier builds have no header of their own: a byte per slot from the file's
// start, then the slots, the finishing byte past them. The stored ones are taken over by the
// owner's next statement (Convert).
off_t OldSlotAt(uint32_t i) { return off_t(kSlots) + off_t(i) * kSlotSize; }
constexpr off_t kOldFinishing = off_t(kSlots) + off_t(kSlots) * kSlotSize;

// Whether the file on fd (of status st) is, byte for byte, what a step file of an earlier build
// beside the data file (of status data) can be: a regular file with one name of the data file's
// owner on its file system, no longer than its slots, a slot byte of 0 or 1 each, and every slot
// it reaches beginning with no note or with a note's mark and a size that fits the slot (a note
// cut short by the end of the file is one a killed writer left half written). A file of any
// other shape is no step file and is never taken for one.
bool Older(int fd, struct stat const& st, struct stat const& data) {
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != data.st_uid || st.st_dev != data.st_dev ||
        st.st_size > kOldFinishing)
        return false;
    char used[kSlots] = {};
    size_t const marks = size_t(std::min<off_t>(st.st_size, off_t(kSlots)));
    if (::pread(fd, used, marks, 0) != ssize_t(marks)) return false;
    for (size_t i = 0; i < marks; ++i)
        if (used[i] != 0 && used[i] != 1) return false;
    uint32_t const magic = kMagic, none = 0;
    for (uint32_t i = 0; i < kSlots && OldSlotAt(i) < st.st_size; ++i) {
        uint32_t head[2] = {0, 0};
        size_t const got = size_t(std::min<off_t>(st.st_size - OldSlotAt(i), off_t(sizeof head)));
        if (::pread(fd, head, got, OldSlotAt(i)) != ssize_t(got)) return false;
        size_t const seen = std::min(got, sizeof magic);
        if (std::memcmp(head, &none, seen) != 0 && std::memcmp(head, &magic, seen) != 0) return false;
        if (got == sizeof head && head[0] == kMagic && head[1] > uint32_t(kSlotSize) - 8) return false;
    }
    return true;
}

// Whether a file of status st holds what the table's step file would show to more users than it
// shows itself: the new file has the data file's group and the bits of its writers.
bool Widens(struct stat const& st, struct stat const& data) {
    mode_t const want = ovrin::t_BesideMode(data.st_mode);
    return (want & ~st.st_mode & 0777) != 0 || ((want & S_IRWXG) && st.st_gid != data.st_gid);
}

// Why a step file of an earlier build is not used by one who may not take it over.
std::string OlderBuild(struct stat const& data, bool advise) {
    std::string text = "it is a step file of an older build";
    if (!advise) return text;
    return text + ": the next write by " + ovrin::t_UserName(data.st_uid) +
           ", who owns the table, puts a step file of its own in its place";
}

// Puts a step file of its own in the place of the owner's step file of an earlier build found
// under the name (status found), in one step: the new file is made whole, with the notes that
// writers gone left in the old one, and renamed over it, so the name is never free and no
// statement meets the new file without those notes. The old file is opened for reading only,
// never written nor given other bits: it only loses its name, and its contents live on in the
// new one. Held meanwhile (flock, which another process taking it over waits for, and a read lock
// of its finishing byte and of each slot with a note, which keep a writer or finisher of the
// earlier build out), its notes are taken over once. A slot a writer still holds is waited for
// until it ends its row; one held past the lock time-out leaves the file as it is for the next
// statement. -1 with *why (errno EAGAIN when the file under the name changed meanwhile: looked at
// again).
int Convert(std::string const& path, struct stat const& found, struct stat const& data, std::string const& head,
            std::string& why, bool advise) {
    std::string const table = ovrin::t_UserName(data.st_uid);
    std::string const later = advise ? "; the next write by " + table + " tries again" : std::string();
    int old = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (old < 0) {
        why = OlderBuild(data, false) + ", which cannot be opened to take it over: " + std::strerror(errno);
        return -1;
    }
    auto fail = [&](int e) {
        ::close(old);
        errno = e;
        return -1;
    };
    struct stat st {};
    if (::fstat(old, &st) != 0 || st.st_dev != found.st_dev || st.st_ino != found.st_ino) return fail(EAGAIN);
    int const seconds = WaitSeconds();
    Deadline until(seconds);
    std::string const held = OlderBuild(data, false) + " that another process has held for more than the lock time-out (" +
                             std::to_string(seconds) + " s)" + later;
    for (bool flocked = false;;) {
        flocked = flocked || ::flock(old, LOCK_EX | LOCK_NB) == 0;
        if (flocked && LockAt(old, kOldFinishing, F_RDLCK)) break;
        int const e = errno;
        if ((e != EWOULDBLOCK && e != EACCES && e != EINTR) || until.Passed()) {
            why = held;
            return fail(EBUSY);
        }
        std::this_thread::sleep_for(kPause);
    }
    if (::fstat(old, &st) != 0 || !Older(old, st, data)) return fail(EAGAIN);
    std::string first = head;
    first.resize(size_t(kHead + kSlots), '\0');
    char used[kSlots] = {};
    if (::pread(old, used, size_t(std::min<off_t>(st.st_size, off_t(kSlots))), 0) < 0) {
        why = OlderBuild(data, false) + ", which cannot be read: " + std::strerror(errno);
        return fail(EIO);
    }
    uint32_t carried = 0;
    for (uint32_t i = 0; i < kSlots; ++i) {
        if (used[i] == 0) continue;
        // The slot's lock stays taken until the file is closed: no writer comes back to it.
        char mark = 1;
        bool locked = false;
        while (!(locked = LockAt(old, off_t(i), F_RDLCK))) {
            if (::pread(old, &mark, 1, off_t(i)) != 1 || mark == 0 || until.Passed()) break;
            std::this_thread::sleep_for(kPause);
        }
        if (!locked && mark != 0) {
            why = held;
            return fail(EBUSY);
        }
        uint32_t note[2] = {0, 0};
        if (!locked || ::pread(old, &mark, 1, off_t(i)) != 1 || mark == 0 ||
            ::pread(old, note, sizeof note, OldSlotAt(i)) != ssize_t(sizeof note) || note[0] != kMagic ||
            note[1] > uint32_t(kSlotSize) - 8)
            continue;
        std::string text(note[1], '\0');
        // A note cut short is one its writer never finished writing: no row of it was written.
        if (!text.empty() && ::pread(old, text.data(), text.size(), OldSlotAt(i) + 8) != ssize_t(text.size())) continue;
        first.resize(size_t(SlotAt(carried)), '\0');
        first.append(reinterpret_cast<char const*>(note), sizeof note);
        first += text;
        first[size_t(MarkAt(carried))] = 1;
        ++carried;
    }
    if (carried > 0 && Widens(st, data)) {
        // Said short: the refusal names the file and the table too, in a message of its own size.
        why = OlderBuild(data, false) + ", holding a killed writer's rows, with narrower bits";
        if (advise) {
            char bits[8];
            std::snprintf(bits, sizeof bits, "%04o", unsigned(ovrin::t_BesideMode(data.st_mode)));
            why += ": " + table + " may give it the data file's group and bits " + bits;
        }
        return fail(EPERM);
    }
    // Another process of the owner's may have put its own there first.
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) return fail(EAGAIN);
    int fd = ovrin::t_ReplaceBeside(path.c_str(), data, first, kMadeAt);
    if (fd < 0) {
        int const e = errno;
        why = OlderBuild(data, false) + ", and a step file of its own could not be put in its place: " + std::strerror(e) + later;
        return fail(e);
    }
    ::close(old);
    return fd;
}

// Puts a step file of its own in the place of the owner's file found under the name (status
// found) that has another name too, or bits it may not be used with: made whole, then renamed
// over it, so that the name is never free for someone else's file, and a descriptor of the old
// file that anyone keeps reaches nothing written from then on. Notes left in the old file, when
// it is a step file of this table that only the table's writers could write, come with it; the
// finishing byte of the old file keeps other processes from finishing them meanwhile. Any other
// old file, or one whose bits keep its owner from writing it, is only read. -1 (errno EAGAIN when
// another file took the name meanwhile).
int Replace(std::string const& path, struct stat const& found, struct stat const& data, std::string const& head) {
    int old = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    bool const writable = old >= 0;
    if (old < 0) old = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (old < 0) return -1;
    struct stat st {};
    if (::fstat(old, &st) != 0 || st.st_dev != found.st_dev || st.st_ino != found.st_ino || !S_ISREG(st.st_mode)) {
        ::close(old);
        errno = EAGAIN;
        return -1;
    }
    std::string seen;
    bool const ours = Ours(old, head, &seen);
    bool const carry = ours && !Untrusted(seen, st, data);
    if (ours && !carry) {
        char used[kSlots];
        if (ReadMarks(old, used) && std::any_of(used, used + kSlots, [](char c) { return c != 0; }))
            std::fprintf(stderr,
                         "step file %s: users who may not write the table could write it, so the notes it holds are "
                         "not taken over into the step file put in its place\n",
                         path.c_str());
    }
    // The record length the old file kept for the table stays the table's.
    std::string first = head;
    if (carry && seen.size() >= size_t(kRecordLengthAt) + 4) {
        uint32_t kept = 0;
        std::memcpy(&kept, seen.data() + kRecordLengthAt, sizeof kept);
        if (kept != 0) std::memcpy(first.data() + kRecordLengthAt, &kept, sizeof kept);
    }
    Deadline until(WaitSeconds());
    if (carry && !WaitLock(old, kFinishing, until, writable ? F_WRLCK : F_RDLCK)) {
        ::close(old);
        errno = EAGAIN;
        return -1;
    }
    // Another process of the owner's may have put its own there first.
    struct stat now {};
    int fd = -1;
    if (::lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
        fd = ovrin::t_ReplaceBeside(path.c_str(), data, first, kMadeAt);
    else errno = EAGAIN;
    int const e = errno;
    if (fd >= 0 && carry) Carry(old, fd, until, writable);
    ::close(old);
    errno = e;
    return fd;
}

// Opens the step file beside the data file (of status data) without following a link or
// waiting on a device (a FIFO planted under its name), and takes it only when it is a regular
// file with one name of the table's owner (or root) on the table's file system (core/beside.h)
// that begins as a step file made for this table does. A missing one is made by the table's
// owner (or root) only, with the data file's group and the bits of those who may write it; one
// of his with another name too he replaces. -1 with why empty when reading finds no file; with
// why saying what is wrong otherwise (with advise, what to do about it), and *refused telling
// whether that is something put under the file's name. A file made here records reclen, a
// direct table's record length (0: none).
int OpenChecked(std::string const& path, struct stat const& data, bool writable, std::string& why,
                bool* refused = nullptr, bool advise = true, uint32_t reclen = 0) {
    uid_t const me = ::geteuid();
    bool const make = writable && (me == data.st_uid || me == 0);
    std::string const head = Identity(path, reclen);
    if (refused) *refused = false;
    int e = 0;
    for (int tries = 0; tries < 3; ++tries) {
        struct stat st {};
        bool made = false;
        int fd = ovrin::t_OpenBeside(path.c_str(), data, writable ? O_RDWR : O_RDONLY, make, &made, &st, head, kMadeAt);
        if (fd >= 0) {
            if (made) return fd;
            thread_local std::string seen;
            if (Ours(fd, head, &seen)) {
                bool const owner = me == data.st_uid || me == 0;
                if (Usable(seen, st, data, owner)) return fd;
                // One opened only to be read is written nothing that a descriptor kept from
                // before could show: only its owner replaces it then, and only when he may
                // write the table (so that its members are not kept out for want of his write).
                if (!writable && !(owner && (me == 0 || ClassWrites(data)))) return fd;
                ::close(fd);
                if (!owner) {
                    why = Changed(st, data, advise);
                } else {
                    // Never given other bits: replaced, its notes taken over when only the
                    // table's writers could have written them.
                    fd = Replace(path, st, data, head);
                    if (fd >= 0) return fd;
                    e = errno;
                    if (e == EAGAIN) continue;
                    why = Changed(st, data, false) + ", and a step file of its own could not be put in its place: " +
                          std::strerror(e);
                }
                if (refused) *refused = true;
                return -1;
            }
            bool const older = Older(fd, st, data);
            ::close(fd);
            if (older && (me == data.st_uid || me == 0)) {
                // A stored table's own step file of an earlier build, taken over by a statement
                // of its owner's, a reading one too, so that its notes are finished.
                fd = Convert(path, st, data, head, why, advise);
                if (fd >= 0) return fd;
                e = errno;
                if (e == EAGAIN) continue;
            } else {
                why = older ? OlderBuild(data, advise) : NotOurs(path, st, data, advise);
            }
            if (refused) *refused = true;
            return -1;
        }
        e = errno;
        if (e != EEXIST) break;
        if (make && st.st_uid == data.st_uid && ovrin::t_BesideFault(st, data) == ovrin::BesideFault::kLinks) {
            fd = Replace(path, st, data, head);
            if (fd >= 0) return fd;
            if (errno == EAGAIN) continue;
        }
        if (refused) *refused = true;
        why = Refused(path, st, data, advise);
        return -1;
    }
    if (e == ENOENT && !writable) return -1;
    std::string const table = ovrin::t_UserName(data.st_uid);
    if (e == ENOENT && !make) {
        why = "it is missing, and only " + table + ", who owns the table, may make it: the next write by " + table +
              " does";
        return -1;
    }
    why = std::strerror(e);
    struct stat found {};
    if (!writable || (e != EACCES && e != EPERM) || ::lstat(path.c_str(), &found) != 0) return -1;
    if (found.st_uid != data.st_uid) {
        // Root's file: root gives every step file it makes to the table's owner.
        why += " (a file of " + ovrin::t_UserName(found.st_uid) + ", not one " + table + " made" +
               Removal(path, found, data) + ")";
    } else if ((found.st_mode & 07777) != ovrin::t_BesideMode(data.st_mode)) {
        // A writer got the data file open for writing: only the step file's bits, older than
        // the data file's, keep it out, and the owner's next statement gives it those.
        why += " (its bits are older than the data file's: the next statement of " + table +
               ", who owns the table, puts a step file with those in its place)";
    } else if (!ClassWrites(data)) {
        // The data file's bits do not let this process write it: an entry of its access control
        // list does, and the files beside a table carry none (a reader's entry would let him
        // hold their locks).
        why += " (" + ovrin::t_UserName(me) + " may write the table only through its access list, which files " +
               "beside it lack)";
    }
    return -1;
}

// The status of the table's data file, through its driver: 0 or the error code.
int DataStatus(CBString const& name, int driver, struct stat* data) {
    ovrin::CStorage* d = ovrin::FileMngr ? ovrin::FileMngr->Driver(driver) : nullptr;
    return d ? d->Stat(name, data) : ENOENT;
}

// The lock of the process, not of the open file description, on the byte after the finishing
// one: taken (F_WRLCK) or given back (F_UNLCK), no wait.
void NameFinisher(int fd, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = kFinisher;
    fl.l_len = 1;
    ::fcntl(fd, F_SETLK, &fl);
}

// The process whose lock on the finishing byte stops this one's, as the system tells it: the
// holder of a process's lock on that byte, else of the lock a finisher holds beside it. 0 when
// the byte is free or the system names no process (a lock of an open file description, or a
// process this one cannot see).
pid_t Finisher(int fd) {
    struct flock fl;
    if (!HeldAt(fd, kFinishing, &fl)) return 0;
    if (fl.l_pid > 0) return fl.l_pid;
    fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kFinisher;
    fl.l_len = 1;
    return ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK && fl.l_pid > 0 ? fl.l_pid : 0;
}

// Whether this process may write the data file of the channel.
bool MayWrite(ovrin::OVFILE const* c) {
    ovrin::CStorage* d = ovrin::FileMngr ? ovrin::FileMngr->Driver(c->iDriver) : nullptr;
    return d && d->Access(c->sLinuxName, W_OK) == 0;
}

// Said once for every note dropped by one pass: a file of garbage holds one in every slot.
void SayDropped(_ovql_StepFile const& s, uint32_t count, uint32_t first) {
    if (count == 1)
        std::fprintf(stderr, "step file %s: the note in slot %u cannot be read as a note; dropped\n", s.path.c_str(), first);
    else if (count > 1)
        std::fprintf(stderr, "step file %s: %u notes cannot be read as notes (slot %u the first); dropped\n",
                     s.path.c_str(), count, first);
}

// Takes a free slot; false when every slot is kept or holds a note still to be finished.
bool Take(_ovql_StepFile& s) {
    char used[kSlots];
    if (!ReadMarks(s.fd, used)) return false;
    for (uint32_t i = 0; i < kSlots; ++i) {
        if (!LockAt(s.fd, MarkAt(i), F_WRLCK)) continue;
        // A slot its last owner left with a note is finished before it is taken again.
        uint32_t magic = 0;
        if (used[i] != 0 && ::pread(s.fd, &magic, sizeof magic, SlotAt(i)) == ssize_t(sizeof magic) && magic == kMagic) {
            LockAt(s.fd, MarkAt(i), F_UNLCK);
            continue;
        }
        if (!PutByte(s.fd, MarkAt(i), 1)) {
            LockAt(s.fd, MarkAt(i), F_UNLCK);
            continue;
        }
        s.slot = int32_t(i);
        s.marked = true;
        return true;
    }
    return false;
}

// The notes every slot of the file on fd holds, marked or not, living writers' too.
std::vector<std::string> Notes(int fd) {
    std::vector<std::string> notes;
    for (uint32_t i = 0; i < kSlots; ++i) {
        uint32_t head[2] = {0, 0};
        if (::pread(fd, head, sizeof head, SlotAt(i)) != ssize_t(sizeof head) || head[0] != kMagic ||
            head[1] > uint32_t(kSlotSize) - 8)
            continue;
        std::string note(head[1], '\0');
        if (note.empty() || ::pread(fd, note.data(), note.size(), SlotAt(i) + 8) == ssize_t(note.size()))
            notes.push_back(std::move(note));
    }
    return notes;
}

// What a pass over the left notes came to: every note finished (or dropped), some left for
// later (their rows may still be half written), or none looked at because another process has
// held the finishing byte past the deadline (it is at them, and they may still be half written).
enum class Pass { kFinished, kLater, kBusy };

// Finishes the notes of the slots whose process is gone, holding the finishing byte; with keep,
// the first slot finished becomes this process's own.
Pass FinishLeft(_ovql_StepFile& s, bool keep, Deadline const& until,
                std::function<StepFinish(std::string const&)> const& finish,
                std::function<void(std::vector<std::string> const&)> const& sweep) {
    if (!WaitLock(s.fd, kFinishing, until)) return Pass::kBusy;
    NameFinisher(s.fd, F_WRLCK);
    char used[kSlots];
    uint32_t dropped = 0, first = 0, later = 0;
    bool met = false;
    if (ReadMarks(s.fd, used)) {
        for (uint32_t i = 0; i < kSlots; ++i) {
            if (int32_t(i) == s.slot || used[i] == 0 || !LockAt(s.fd, MarkAt(i), F_WRLCK)) continue;
            met = true;
            uint32_t head[2] = {0, 0};
            ssize_t got = ::pread(s.fd, head, sizeof head, SlotAt(i));
            StepFinish done = StepFinish::kDone;
            // A slot taken and never written, or finished and kept, holds no note. The size is
            // checked against the slot before anything is made of it.
            if (got == ssize_t(sizeof head) && head[0] == kMagic && head[1] <= uint32_t(kSlotSize) - 8) {
                std::string note(head[1], '\0');
                ssize_t n = note.empty() ? 0 : ::pread(s.fd, note.data(), note.size(), SlotAt(i) + 8);
                done = n == ssize_t(note.size()) ? finish(note) : StepFinish::kUnreadable;
            } else if (got > 0 && head[0] != 0) {
                done = StepFinish::kUnreadable;
            }
            if (done == StepFinish::kUnreadable && dropped++ == 0) first = i;
            if (done == StepFinish::kLater) ++later;
            if (done != StepFinish::kLater) {
                uint32_t none = 0;
                bool cleared = head[0] == 0 || PutAt(s.fd, SlotAt(i), &none, sizeof none);
                // A slot whose note was dropped is freed rather than kept, for all to see.
                if (cleared && keep && s.slot < 0 && done == StepFinish::kDone) {
                    s.slot = int32_t(i);
                    s.marked = true;
                    continue;
                }
                if (cleared) PutByte(s.fd, MarkAt(i), 0);
            }
            LockAt(s.fd, MarkAt(i), F_UNLCK);
        }
    }
    if (met && sweep) sweep(Notes(s.fd));
    NameFinisher(s.fd, F_UNLCK);
    LockAt(s.fd, kFinishing, F_UNLCK);
    SayDropped(s, dropped, first);
    return later ? Pass::kLater : Pass::kFinished;
}

// The record length a direct table's step file (open on fd) records. One that records none (made
// by a build before) is given the data file's length (opened with it, the length its records
// come to a whole number of) when the table's owner writes: the first length known to him.
uint32_t RecordLength(int fd, bool owner, int opened) {
    uint32_t reclen = 0;
    if (::pread(fd, &reclen, sizeof reclen, kRecordLengthAt) != ssize_t(sizeof reclen)) return 0;
    if (reclen != 0 || !owner || opened <= 0) return reclen;
    reclen = uint32_t(opened);
    return PutAt(fd, kRecordLengthAt, &reclen, sizeof reclen) ? reclen : 0;
}

// The access-lock file of a direct table (at path, beside the data file of status data), found
// with bits or a group other than those of the data file's writers: narrower, it keeps some of
// them out, wider, the driver refuses it; either way hand-overs of record locks go unguarded. The owner's statement (or root's) puts one made
// as the driver makes it in its place, as it does a step file: renamed over it, so that the name
// is never free, while it holds the old one, so that no hand-over under the old one is under way;
// a holder of the old one lets it go for the new one (core/drivers/direct.cpp). Any file there
// that is not the owner's empty file with one name is left as it is, for the driver to refuse.
void WidenAccessLock(std::string const& path, struct stat const& data) {
    uid_t const me = ::geteuid();
    if (me != data.st_uid && me != 0) return;
    int old = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (old < 0) return;
    struct stat st {};
    mode_t const want = ovrin::t_BesideMode(data.st_mode) & 0777;
    bool const usable = ::fstat(old, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 &&
                        ovrin::t_BesideFault(st, data) == ovrin::BesideFault::kNone;
    if (!usable || ((st.st_mode & 0777) == want && (!(want & 070) || st.st_gid == data.st_gid))) {
        ::close(old);
        return;
    }
    Deadline until(WaitSeconds());
    while (::flock(old, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || until.Passed() || _ovql_Terminating()) {
            ::close(old);
            return;
        }
        std::this_thread::sleep_for(kPause);
    }
    struct stat now {};
    if (::lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
        int fd = ovrin::t_ReplaceBeside(path.c_str(), data);
        if (fd >= 0) ::close(fd);
    }
    ::close(old);
}

}  // namespace

_ovql_StepFile* _ovql_StepFileOf(Table* t, bool writable, std::string* refused) {
    ovrin::OVFILE const* c = t && t->file ? t->file->channel : nullptr;
    if (!c || !t->ptable || c->sLinuxName.empty()) return nullptr;
    char org = t->ptable->org;
    if (org != 'i' && org != 'k' && org != 'd') return nullptr;
    // Every statement asks, so the common answers cost no allocation: the path is built in room
    // kept from call to call, and a table without a step file leaves nothing behind.
    thread_local std::string path;
    path.assign(c->sLinuxName.c_str());
    path += ".stp";
    auto at = files.find(path);
    _ovql_StepFile* s = at == files.end() ? nullptr : at->second.get();
    // A forked child shares its parent's slot lock: it takes a slot of its own.
    bool fresh = s && s->fd >= 0 && s->pid != Self();
    // A file removed since (its table dropped, and perhaps made again), or replaced by its
    // owner's process, is no longer the table's: the name must still show the file open.
    if (s && s->fd >= 0 && !fresh) {
        struct stat b;
        fresh = ::lstat(path.c_str(), &b) != 0 || b.st_ino != s->ino || b.st_dev != s->dev;
    }
    // One opened for reading holds no lock: it gives way to one opened for writing.
    if (s && (fresh || (s->fd >= 0 && writable && !s->writable))) {
        ::close(s->fd);
        s->fd = -1;
    }
    if (s && s->fd >= 0) return s;
    std::string why;
    struct stat data {};
    int fd = -1;
    bool planted = false;
    if (int code = DataStatus(c->sLinuxName, c->iDriver, &data)) {
        why = std::strerror(code);
    } else {
        uint32_t reclen = 0;
        if (org == 'd') {
            WidenAccessLock(std::string(c->sLinuxName.c_str()) + ".lck", data);
            reclen = uint32_t(std::max(c->iDataLen, 0));
        }
        fd = OpenChecked(path, data, writable, why, &planted, true, reclen);
    }
    if (fd < 0 && why.empty()) {
        if (refused) refused->clear();
        return nullptr;
    }
    if (!s) {
        auto made = std::make_unique<_ovql_StepFile>();
        made->path = path;
        s = made.get();
        files.emplace(path, std::move(made));
    }
    if (fd < 0) {
        // A reader goes on without the file; what it cannot do for want of it is said once, and
        // only where that may matter: one that may not write the table could finish nothing
        // with the file either (its bits keep such a reader out on purpose), and the next
        // writer finishes what is left.
        if (!writable && !s->unopened) {
            s->unopened = true;
            if (planted || MayWrite(c))
                std::fprintf(stderr,
                         "step file %s not used (%s): this process cannot finish rows that a killed writer may have "
                         "left unfinished, and reads the table as it stands\n",
                         s->path.c_str(), why.c_str());
        }
        if (refused) *refused = why;
        return nullptr;
    }
    struct stat b {};
    ::fstat(fd, &b);
    s->dev = b.st_dev;
    s->ino = b.st_ino;
    s->reclen = 0;
    if (org == 'd') s->reclen = RecordLength(fd, writable && (::geteuid() == data.st_uid || ::geteuid() == 0), c->iDataLen);
    s->fd = fd;
    s->writable = writable;
    s->slot = -1;
    s->marked = false;
    s->pid = Self();
    return s;
}

std::string const& _ovql_StepPath(_ovql_StepFile const* s) { return s->path; }

bool _ovql_DirectFileReady(OVQL_QUERY* q, Table* t) {
    ovrin::OVFILE* c = t && t->file ? t->file->channel : nullptr;
    if (!c || !t->ptable || t->ptable->org != 'd' || c->iDriver != ovrin::DRV_DIRECT) return true;
    bool const writes = t->file->access == ovrin::ACC_READWRITE;
    std::string why;
    _ovql_StepFile* s = _ovql_StepFileOf(t, writes, &why);
    if (s && s->reclen != 0 && int64_t(s->reclen) != int64_t(c->iDataLen)) {
        std::string const text = "file " + std::string(c->sLinuxName.c_str()) + ".dir: its header gives records of " +
                                 std::to_string(c->iDataLen) + " bytes, and the table's are " + std::to_string(s->reclen) +
                                 " bytes long, as its step file " + s->path +
                                 " records: it was changed or is damaged, and is not used";
        OVQL_ERROR(1011, q->ovql, text.c_str());
        return false;
    }
    // Its record locks are handed over under the access lock: a writer that could not have it
    // writes nothing.
    if (!writes || !ovrin::FileMngr || !ovrin::FileMngr->pDirect) return true;
    ovrin::CDirect& driver = *ovrin::FileMngr->pDirect;
    if (driver.AccessReady(c, &why) >= 0) return true;
    // One of the owner's whose bits are not those of the table's writers he replaces as the
    // step file's opening does, once a process.
    std::string const lck = std::string(c->sLinuxName.c_str()) + ".lck";
    struct stat data {};
    if (DataStatus(c->sLinuxName, c->iDriver, &data) == 0) {
        WidenAccessLock(lck, data);
        if (driver.AccessReady(c, &why) >= 0) return true;
    }
    std::string const text = "access-lock file " + lck + " not used: " + why +
                             "; nothing written to table " + std::string(t->name ? t->name : "");
    OVQL_ERROR(1011, q->ovql, text.c_str());
    return false;
}

bool _ovql_StepsLeft(_ovql_StepFile* s) {
    if (!s || s->fd < 0) return false;
    char used[kSlots];
    if (!ReadMarks(s->fd, used)) return false;
    bool kept = false;
    for (uint32_t i = 0; i < kSlots; ++i) {
        if (used[i] == 0 || int32_t(i) == s->slot) continue;
        if (!HeldAt(s->fd, MarkAt(i))) return true;
        kept = true;
    }
    // A slot held by another process is a living writer's, unless that process is finishing it.
    return kept && HeldAt(s->fd, kFinishing);
}

bool _ovql_StepsReady(_ovql_StepFile* s, bool own, int seconds,
                      std::function<StepFinish(std::string const&)> const& finish, std::string* why,
                      bool* unfinished, std::function<void(std::vector<std::string> const&)> const& sweep) {
    if (unfinished) *unfinished = false;
    if (!s || s->fd < 0 || !s->writable) {
        if (why) *why = "it is not open for writing";
        return false;
    }
    Deadline until(seconds);
    bool const had = s->slot >= 0;
    for (;;) {
        Pass pass = _ovql_StepsLeft(s) ? FinishLeft(*s, own, until, finish, sweep) : Pass::kFinished;
        // No process goes past a row it could not finish: a reader would read it half written,
        // and a writer would write beside a change its finisher then completes over what the
        // writer wrote (a row of the key it moves to, a row it deletes), or splits for good.
        if (pass == Pass::kLater) {
            if (!had && s->slot >= 0) {
                // The slot this pass took is given up again: the statement writes nothing.
                PutByte(s->fd, MarkAt(uint32_t(s->slot)), 0);
                LockAt(s->fd, MarkAt(uint32_t(s->slot)), F_UNLCK);
                s->slot = -1;
                s->marked = false;
            }
            if (unfinished) *unfinished = true;
            if (why) *why = "a row a killed writer left could not be finished";
            return false;
        }
        if (pass == Pass::kBusy) {
            // A process stopped while it finishes (stalled, swapped out, on a slow disk) holds
            // rows that may still be half written: nothing is read or written past them.
            if (unfinished) *unfinished = true;
            if (why) {
                pid_t holder = Finisher(s->fd);
                std::string text = ovrin::t_strerror(1023).c_str();
                while (!text.empty() && text.back() == ' ') text.pop_back();
                std::string by = holder > 0 ? "process " + std::to_string(holder) : std::string("another process");
                *why = text + " by " + by + ", which has been finishing rows a killed writer left for more than the lock " +
                       "time-out (" + std::to_string(seconds) + " s)";
            }
            return false;
        }
        if (!own || s->slot >= 0 || Take(*s)) return true;
        if (until.Passed()) {
            if (why)
                *why = "all " + std::to_string(kSlots) + " slots are kept by running writers (waited " +
                       std::to_string(seconds) + " s)";
            return false;
        }
        std::this_thread::sleep_for(kPause);
    }
}

bool _ovql_NoteStep(_ovql_StepFile* s, std::string const& note) {
    if (!s || s->fd < 0 || s->slot < 0 || note.size() > size_t(kSlotSize) - 8) return false;
    // The mark goes first: a kill between the two leaves the last note, whose row was written
    // whole, and finishing that changes nothing.
    if (!s->marked) {
        if (!PutByte(s->fd, MarkAt(uint32_t(s->slot)), 1)) return false;
        s->marked = true;
    }
    thread_local std::string bytes;
    bytes.assign(8, '\0');
    uint32_t magic = kMagic, size = uint32_t(note.size());
    std::memcpy(bytes.data(), &magic, 4);
    std::memcpy(bytes.data() + 4, &size, 4);
    bytes += note;
    if (!LockNote(s->fd, uint32_t(s->slot), F_WRLCK)) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = ::pwrite(s->fd, bytes.data() + done, bytes.size() - done, SlotAt(uint32_t(s->slot)) + off_t(done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += size_t(w);
    }
    LockNote(s->fd, uint32_t(s->slot), F_UNLCK);
    return done == bytes.size();
}

std::vector<std::string> _ovql_OthersNotes(_ovql_StepFile* s) {
    std::vector<std::string> notes;
    char used[kSlots];
    if (!s || s->fd < 0 || !ReadMarks(s->fd, used)) return notes;
    for (uint32_t i = 0; i < kSlots; ++i) {
        if (used[i] == 0 || int32_t(i) == s->slot) continue;
        // A note being rewritten is waited for; one whose writer holds it longer than a write
        // takes is read as it stands.
        bool const locked = LockNote(s->fd, i, F_RDLCK);
        uint32_t head[2] = {0, 0};
        if (::pread(s->fd, head, sizeof head, SlotAt(i)) == ssize_t(sizeof head) && head[0] == kMagic &&
            head[1] <= uint32_t(kSlotSize) - 8) {
            std::string note(head[1], '\0');
            if (note.empty() || ::pread(s->fd, note.data(), note.size(), SlotAt(i) + 8) == ssize_t(note.size()))
                notes.push_back(std::move(note));
        }
        if (locked) LockNote(s->fd, i, F_UNLCK);
    }
    return notes;
}

bool _ovql_StepsMark(_ovql_StepFile* s) {
    if (!s || s->fd < 0 || s->slot < 0) return false;
    if (!s->marked && PutByte(s->fd, MarkAt(uint32_t(s->slot)), 1)) s->marked = true;
    return s->marked;
}

void _ovql_StepsLeave(_ovql_StepFile* s) {
    if (!s || s->fd < 0 || s->slot < 0 || !s->marked) return;
    LockAt(s->fd, MarkAt(uint32_t(s->slot)), F_UNLCK);
    s->slot = -1;
    s->marked = false;
}

void _ovql_StepsWriting(_ovql_StepFile* s, bool begins) {
    if (!s) return;
    if (begins) {
        ++s->statements;
        return;
    }
    if (s->statements > 0 && --s->statements > 0) return;
    // Every row of the process's statements is written whole: its note names nothing under way.
    // Unmarked, the slot is still the process's by its lock, and readers after it find no note
    // to finish, whether it goes on, ends or is killed while it writes nothing.
    if (s->swept) return;
    if (s->marked && s->slot >= 0 && s->fd >= 0 && PutByte(s->fd, MarkAt(uint32_t(s->slot)), 0)) s->marked = false;
}

void _ovql_StepsSweepLater(_ovql_StepFile* s) {
    if (s && s->slot >= 0 && _ovql_StepsMark(s)) s->swept = true;
}

void _ovql_StepsNotHealed(_ovql_StepFile* s, std::string const& why) {
    if (!s || s->unhealed) return;
    s->unhealed = true;
    std::fprintf(stderr,
                 "step file %s: a writer that was killed left a row unfinished, and this process may not "
                 "write the table's files to finish it (%s): the table is read as it stands\n",
                 s->path.c_str(), why.c_str());
}

bool _ovql_StepsMayHeal(_ovql_StepFile const* s) { return s && !s->unhealed; }

std::string _ovql_MakeSideFiles(char const* name) {
    ovrin::CFileInfo info;
    try {
        if (ovrin::t_Locate(info, name) != 0 || !info.bExists) return std::string();
    } catch (int) {
        return std::string();
    }
    if (info.iOrg != ovrin::ORG_KEYED && info.iOrg != ovrin::ORG_INDEXED && info.iOrg != ovrin::ORG_DIRECT)
        return std::string();
    struct stat data {};
    if (DataStatus(info.sLinuxName, info.iDriver, &data) != 0) return std::string();
    uid_t const me = ::geteuid();
    if (me != data.st_uid && me != 0) return std::string();
    // The step file as a write would take it, made when missing; an access-lock file found
    // there is only looked at, never changed: it may be any file of the owner's.
    std::string const stp = std::string(info.sLinuxName.c_str()) + ".stp";
    std::string why;
    bool refused = false;
    int fd = OpenChecked(stp, data, true, why, &refused, false,
                         info.iOrg == ovrin::ORG_DIRECT ? uint32_t(std::max(info.iRecLen, 0)) : 0);
    if (fd >= 0) ::close(fd);
    else if (refused) return "file " + stp + " already exists and cannot be the table's step file: " + why;
    if (info.iOrg != ovrin::ORG_DIRECT) return std::string();
    std::string const lck = std::string(info.sLinuxName.c_str()) + ".lck";
    struct stat st {};
    bool made = false;
    fd = ovrin::t_OpenBeside(lck.c_str(), data, O_RDONLY, true, &made, &st);
    if (fd >= 0) {
        ::close(fd);
        if (!made && st.st_size != 0)
            return "file " + lck + " already exists and cannot be the table's access-lock file: it is a file of " +
                   ovrin::t_UserName(st.st_uid) + " that holds data, which no access-lock file does";
    } else if (errno == EEXIST) {
        return "file " + lck + " already exists and cannot be the table's access-lock file: " +
               ovrin::t_BesideWhy(ovrin::t_BesideFault(st, data), st, data, "table");
    }
    return std::string();
}
