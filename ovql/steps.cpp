// The step files of the tables a process opens, kept for the process's life, with its slot in
// those it writes.
#include "ovql/steps.h"

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include "core/beside.h"
#include "core/channel.h"
#include "core/errors.h"
#include "core/filemngr.h"
#include "core/ovfile.h"
#include "core/storage.h"
#include "ovql/catalog.h"

namespace {

constexpr uint32_t kSlots = 64;
constexpr off_t kSlotSize = 1 << 16;
constexpr uint32_t kMagic = 0x50545352;  // "RSTP"
// The byte a process finishing left notes holds: past every slot, so no slot's byte. A lock of
// an open file description tells no process, so while it holds that byte the process also
// holds the byte after it with a lock of its own (one of the process, which the system names
// to those who ask), for the message of one that waits for it in vain. What is written in the
// file tells nothing: anyone who may write the table may write any number there.
constexpr off_t kFinishing = off_t(kSlots) + off_t(kSlots) * kSlotSize;
constexpr off_t kFinisher = kFinishing + 1;
// How often a waiting process looks again.
constexpr auto kPause = std::chrono::milliseconds(20);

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

off_t SlotAt(uint32_t i) { return off_t(kSlots) + off_t(i) * kSlotSize; }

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
    do n = ::pread(fd, used, kSlots, 0);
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
bool WaitLock(int fd, off_t at, Deadline const& until) {
    while (!LockAt(fd, at, F_WRLCK)) {
        if ((errno != EAGAIN && errno != EACCES && errno != EINTR) || until.Passed()) return false;
        std::this_thread::sleep_for(kPause);
    }
    return true;
}

// Why the file found under the step file's name (of status st) is not used, and what to do.
// Anyone who may write the table's folder may put something there: a file of another user is
// his to change, and he could take it from the table's writers at any time; in a sticky folder
// its owner could not even remove it.
std::string Refused(struct stat const& st, struct stat const& data) {
    std::string const table = ovrin::t_UserName(data.st_uid);
    return ovrin::t_BesideWhy(ovrin::t_BesideFault(st, data), st, data, "table") +
           ": remove it, and the next write by " + table + " makes it anew";
}

// Opens the step file beside the data file (of status data) without following a link or
// waiting on a device (a FIFO planted under its name), and takes it only when it is a regular
// file with one name of the table's owner (or root) on the table's file system
// (core/beside.h). A missing one is made by the table's owner (or root) only, with the data
// file's group and the bits of those who may write it. -1 with why empty when reading finds no
// file; with why saying what is wrong otherwise, and *refused telling whether that is something
// put under the file's name.
int OpenChecked(std::string const& path, struct stat const& data, bool writable, std::string& why,
                bool* refused = nullptr) {
    uid_t const me = ::geteuid();
    bool const make = writable && (me == data.st_uid || me == 0);
    struct stat st {};
    int fd = ovrin::t_OpenBeside(path.c_str(), data, writable ? O_RDWR : O_RDONLY, make, nullptr, &st);
    if (refused) *refused = fd < 0 && errno == EEXIST;
    if (fd >= 0) return fd;
    int const e = errno;
    if (e == ENOENT && !writable) return -1;
    if (e == ENOENT && !make) {
        std::string const table = ovrin::t_UserName(data.st_uid);
        why = "it is missing, and only " + table + ", who owns the table, may make it: the next write by " + table +
              " does";
    } else if (e == EEXIST) {
        why = Refused(st, data);
    } else {
        why = std::strerror(e);
        // A writer got the data file open for writing: only the step file's bits, older than
        // the data file's, keep it out, and the owner's next statement gives it those.
        if (writable && (e == EACCES || e == EPERM))
            why += " (its bits are older than the data file's: the next statement of " + ovrin::t_UserName(data.st_uid) +
                   ", who owns the table, gives it those)";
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
        if (!LockAt(s.fd, i, F_WRLCK)) continue;
        // A slot its last owner left with a note is finished before it is taken again.
        uint32_t magic = 0;
        if (used[i] != 0 && ::pread(s.fd, &magic, sizeof magic, SlotAt(i)) == ssize_t(sizeof magic) && magic == kMagic) {
            LockAt(s.fd, i, F_UNLCK);
            continue;
        }
        if (!PutByte(s.fd, off_t(i), 1)) {
            LockAt(s.fd, i, F_UNLCK);
            continue;
        }
        s.slot = int32_t(i);
        s.marked = true;
        return true;
    }
    return false;
}

// What a pass over the left notes came to: every note finished (or dropped), some left for
// later (their rows may still be half written), or none looked at because another process has
// held the finishing byte past the deadline (it is at them, and they may still be half written).
enum class Pass { kFinished, kLater, kBusy };

// Finishes the notes of the slots whose process is gone, holding the finishing byte; with keep,
// the first slot finished becomes this process's own.
Pass FinishLeft(_ovql_StepFile& s, bool keep, Deadline const& until,
                std::function<StepFinish(std::string const&)> const& finish) {
    if (!WaitLock(s.fd, kFinishing, until)) return Pass::kBusy;
    NameFinisher(s.fd, F_WRLCK);
    char used[kSlots];
    uint32_t dropped = 0, first = 0, later = 0;
    if (ReadMarks(s.fd, used)) {
        for (uint32_t i = 0; i < kSlots; ++i) {
            if (int32_t(i) == s.slot || used[i] == 0 || !LockAt(s.fd, i, F_WRLCK)) continue;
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
                if (cleared) PutByte(s.fd, off_t(i), 0);
            }
            LockAt(s.fd, i, F_UNLCK);
        }
    }
    NameFinisher(s.fd, F_UNLCK);
    LockAt(s.fd, kFinishing, F_UNLCK);
    SayDropped(s, dropped, first);
    return later ? Pass::kLater : Pass::kFinished;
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
    // A file removed since (its table dropped, and perhaps made again) is no longer the table's.
    if (s && s->fd >= 0 && !fresh) {
        struct stat b;
        fresh = ::fstat(s->fd, &b) != 0 || b.st_nlink == 0;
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
    if (int code = DataStatus(c->sLinuxName, c->iDriver, &data)) why = std::strerror(code);
    else fd = OpenChecked(path, data, writable, why, &planted);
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
    s->fd = fd;
    s->writable = writable;
    s->slot = -1;
    s->marked = false;
    s->pid = Self();
    return s;
}

std::string const& _ovql_StepPath(_ovql_StepFile const* s) { return s->path; }

bool _ovql_StepsLeft(_ovql_StepFile* s) {
    if (!s || s->fd < 0) return false;
    char used[kSlots];
    if (!ReadMarks(s->fd, used)) return false;
    bool kept = false;
    for (uint32_t i = 0; i < kSlots; ++i) {
        if (used[i] == 0 || int32_t(i) == s->slot) continue;
        if (!HeldAt(s->fd, off_t(i))) return true;
        kept = true;
    }
    // A slot held by another process is a living writer's, unless that process is finishing it.
    return kept && HeldAt(s->fd, kFinishing);
}

bool _ovql_StepsReady(_ovql_StepFile* s, bool own, int seconds,
                      std::function<StepFinish(std::string const&)> const& finish, std::string* why,
                      bool* unfinished) {
    if (unfinished) *unfinished = false;
    if (!s || s->fd < 0 || !s->writable) {
        if (why) *why = "it is not open for writing";
        return false;
    }
    Deadline until(seconds);
    for (;;) {
        Pass pass = _ovql_StepsLeft(s) ? FinishLeft(*s, own, until, finish) : Pass::kFinished;
        // A process that only reads goes no further than a row it could not finish: it would
        // read the row half written.
        if (pass == Pass::kLater && !own) {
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
        if (!PutByte(s->fd, off_t(s->slot), 1)) return false;
        s->marked = true;
    }
    thread_local std::string bytes;
    bytes.assign(8, '\0');
    uint32_t magic = kMagic, size = uint32_t(note.size());
    std::memcpy(bytes.data(), &magic, 4);
    std::memcpy(bytes.data() + 4, &size, 4);
    bytes += note;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = ::pwrite(s->fd, bytes.data() + done, bytes.size() - done, SlotAt(uint32_t(s->slot)) + off_t(done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += size_t(w);
    }
    return true;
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
    if (s->marked && s->slot >= 0 && s->fd >= 0 && PutByte(s->fd, off_t(s->slot), 0)) s->marked = false;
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
    struct Side {
        char const* ext;
        char const* what;
        bool direct;  // a direct file's only
    } const sides[] = {{".stp", "step file", false}, {".lck", "access-lock file", true}};
    for (Side const& side : sides) {
        if (side.direct && info.iOrg != ovrin::ORG_DIRECT) continue;
        std::string const path = std::string(info.sLinuxName.c_str()) + side.ext;
        struct stat st {};
        int fd = ovrin::t_OpenBeside(path.c_str(), data, O_RDWR, true, nullptr, &st);
        if (fd >= 0) ::close(fd);
        else if (errno == EEXIST)
            return "file " + path + " already exists and cannot be the table's " + side.what + ": " +
                   ovrin::t_BesideWhy(ovrin::t_BesideFault(st, data), st, data, "table");
    }
    return std::string();
}
