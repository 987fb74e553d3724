// The lock of a family lies in the step file of each child table (core/beside.h: only those who
// may write the table may open it), as an open-file-description lock (fcntl F_OFD_*) through a
// descriptor of its own: it lives apart from the step file's own slot locks and from the
// drivers' record and file locks, goes with the descriptor, and stands between two descriptors
// of one process as between two processes. A writer of a child takes the lock of the child it
// writes for reading; one that may move or delete parents takes the lock of each of their
// children for writing, through a descriptor open for writing. So only a writer of the child can
// hold a writer of the child or a change of its parents back: a user who may only read a table
// of the family can open no file the lock lies in. The locks of one statement are taken in the
// order of the files' identities, so that two statements never wait for each other in a circle;
// a file replaced while its lock was awaited (a step file of an earlier build taken over) is
// opened and locked again.
//
// The kernel does not tell who holds a lock of this kind, and a holder's choice of range tells
// nothing either: a holder past the time-out is "another process".
#include "ovql/families.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/beside.h"
#include "core/errors.h"
#include "core/filemngr.h"
#include "core/ovfile.h"
#include "ovql/catalog.h"
#include "ovql/integrity.h"
#include "ovql/steps.h"

namespace {

enum Mode { kNone = 0, kShared = 1, kExclusive = 2 };

// A lock this thread holds, shared by the nested statements that need it.
struct Held {
    dev_t dev;
    ino_t ino;
    int fd;
    bool writable;  // fd may take the lock for writing
    Mode mode;
    int users;
    std::string path;
};

// The locks one open statement took (the places of its entries in the held list, by identity).
struct Frame {
    OVQL_QUERY* query;
    std::vector<std::pair<dev_t, ino_t>> files;
    bool kept;
    // The statement's tables whose lock it holds for writing: no other writer of theirs runs.
    std::vector<PhysTable const*> exclusive = {};
};

// A descriptor kept, without its lock, for the next statement on its file: while the name shows
// the file it opened. It is never closed while the process may hold a lock of its own on the
// file through another descriptor (the step file's finishing byte), which closing any
// descriptor of the file would give up.
struct Idle {
    dev_t dev;
    ino_t ino;
    int fd;
    bool writable;
    std::string path;
};

// Handles may run on several threads, each its own statements: each thread its own locks.
thread_local std::vector<Held> held;
thread_local std::vector<Frame> frames;
thread_local std::vector<Idle> idle;
// The process the kept descriptors are this process's own in: a forked child shares their
// descriptions, and so would share the locks it took through them with its parent.
thread_local pid_t idle_of = 0;

struct Wanted {
    Table* table;      // the table whose step file holds the lock
    char const* named;  // the table a message names: the parent the lock keeps in step
    std::string path;  // of the step file
    Mode mode;
    int fd;
    bool writable;
    dev_t dev;
    ino_t ino;
};

// The Linux path of the data file behind a table's open channel.
std::string DataPath(Table const& t) {
    ovrin::OVFILE const* c = t.file ? t.file->channel : nullptr;
    if (!c || !t.ptable) return {};
    std::string path(c->sLinuxName.c_str());
    if (path.empty()) return {};
    if (t.ptable->org == 'd') return path + ".dir";
    if (t.ptable->org == 'i' || t.ptable->org == 'k')
        return path + (ovrin::FileMngr ? ovrin::FileMngr->sDataExt.c_str() : ".dat");
    return {};
}

// The Linux path of the step file kept beside the table's data file, where its lock lies.
std::string StepPath(Table const& t) {
    if (DataPath(t).empty()) return {};
    return std::string(t.file->channel->sLinuxName.c_str()) + ".stp";
}

// Whether the statement may give records of its table number i another key: the target when
// its SET list names a key column, and any other table it rewrites (a child whose referring
// columns follow its parent's).
bool KeyMayMove(OVQL_QUERY* q, uint32_t i) {
    Table const& t = q->tables[i];
    if (!t.write) return false;
    if (i > 0) return true;
    for (uint32_t j = 0; j < q->update_fields.count; ++j) {
        PhysField const* f = q->update_fields[j].pfield;
        if (f && f->table == t.ptable && f->key <= 0) return true;
    }
    return false;
}

void Want(std::vector<Wanted>& wanted, Table* t, Mode mode, char const* named) {
    for (Wanted& w : wanted)
        if (w.table->ptable == t->ptable) {
            if (mode > w.mode) w.named = named;
            w.mode = std::max(w.mode, mode);
            return;
        }
    wanted.push_back({t, named, StepPath(*t), mode, -1, false, 0, 0});
}

// The statement's open table of a child table, none when the statement does not reach it.
Table* ChildTable(OVQL_QUERY* q, PhysTable const* child) {
    for (uint32_t i = 0; i < q->tables.count; ++i)
        if (q->tables[i].ptable == child && q->tables[i].file) return &q->tables[i];
    return nullptr;
}

Held* Find(dev_t dev, ino_t ino) {
    for (Held& h : held)
        if (h.dev == dev && h.ino == ino) return &h;
    return nullptr;
}

double Now() {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

int Timeout() { return ovrin::FileMngr ? ovrin::FileMngr->iLockTimeout : 0; }

// The range of the lock.
struct flock Range(short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = kOvqlFamilyLock;
    fl.l_len = 1;
    return fl;
}

short TypeOf(Mode mode) { return mode == kExclusive ? F_WRLCK : F_RDLCK; }

// One request without waiting: 0 when taken, EWOULDBLOCK when another holds it, else the errno.
int TryTake(int fd, Mode mode) {
    struct flock fl = Range(TypeOf(mode));
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
    return errno == EAGAIN || errno == EACCES ? EWOULDBLOCK : errno;
}

void Give(int fd) {
    struct flock fl = Range(F_UNLCK);
    ::fcntl(fd, F_OFD_SETLK, &fl);
}

// Gives a descriptor of the file (dev, ino) at path back, its lock first, and keeps it.
void Release(int fd, dev_t dev, ino_t ino, bool writable, std::string const& path) {
    Give(fd);
    idle.push_back({dev, ino, fd, writable, path});
}

// Closes the kept descriptors whose files the names no longer show (a table dropped, a step
// file replaced); in a forked child, all of them.
void Sweep() {
    pid_t const self = ::getpid();
    bool const inherited = idle_of != self;
    idle_of = self;
    for (auto it = idle.begin(); it != idle.end();) {
        struct stat st;
        if (inherited || ::stat(it->path.c_str(), &st) != 0 || st.st_dev != it->dev || st.st_ino != it->ino) {
            ::close(it->fd);
            it = idle.erase(it);
        } else {
            ++it;
        }
    }
}

// The lock in mode through fd, waiting up to the lock time-out (for ever when it is 0), as every
// other lock wait of a statement does: a holder that is stopped or hangs must not hold the
// writers of the table with it. The lock is asked for again and again without blocking: writers
// that keep taking the lock for reading would keep it from one that wants it for writing for as
// long as they go on, and a blocking wait could not end at the time-out. Only an outermost shared
// locker without a time-out blocks (a holder for writing ends, or a SIGTERM stops it).
// 0, or the errno of the failure (EWOULDBLOCK at the time-out, EINTR after SIGTERM).
int Take(int fd, Mode mode, bool nested) {
    int timeout = Timeout();
    int code = TryTake(fd, mode);
    if (code != EWOULDBLOCK) return code;
    if (!nested && mode != kExclusive && timeout <= 0) {
        for (;;) {
            if (_ovql_Terminating()) return EINTR;
            struct flock fl = Range(TypeOf(mode));
            if (::fcntl(fd, F_OFD_SETLKW, &fl) == 0) return 0;
            if (errno != EINTR) return errno;
        }
    }
    double start = Now();
    for (;;) {
        if (_ovql_Terminating()) return EINTR;
        if (timeout > 0 && Now() - start >= timeout) return EWOULDBLOCK;
        // Asked often, as the lock is free only between one shared holder and the next.
        ::usleep(nested ? 20000 : 2000);
        code = TryTake(fd, mode);
        if (code != EWOULDBLOCK) return code;
    }
}

bool Failed(OVQL* ovql, Wanted const& w, int code) {
    if (code == EINTR) {
        if (!_ovql_Interrupted(ovql)) OVQL_ERROR(1011, ovql, std::strerror(EINTR));
        return false;
    }
    char const* name = w.named ? w.named : "";
    if (code != EWOULDBLOCK) {
        OVQL_ERROR(1015, ovql, "fcntl", name, "", code);
        return false;
    }
    // Still held at the time-out: the table, and who may hold it.
    std::string locked = ovrin::t_strerror(1023).c_str();
    while (!locked.empty() && locked.back() == ' ') locked.pop_back();
    std::string const writers = w.table->name ? w.table->name : "";
    std::string text = std::string("fcntl failed on table/index ") + name + ": " + locked +
                       " by another process, a writer of " + writers + ", for more than the lock time-out (" +
                       std::to_string(Timeout()) + " s)";
    OVQL_ERROR(1015, ovql, text.c_str());
    return false;
}

// Learns the identity of w's file: 0, ENOENT when there is none (its table is dropped: the
// statement meets that itself; or it keeps no step file yet, and none can be made, when its
// writers could write nothing for want of it), or the errno. A step file that is missing is made
// as the table's writers make it, where this user may.
int Identify(Wanted& w) {
    struct stat st;
    if (::stat(w.path.c_str(), &st) != 0) {
        if (errno != ENOENT) return errno == ENOTDIR ? ENOENT : errno;
        std::string why;
        if (!_ovql_StepFileOf(w.table, true, &why) || ::stat(w.path.c_str(), &st) != 0) return ENOENT;
    }
    w.dev = st.st_dev;
    w.ino = st.st_ino;
    return 0;
}

// A descriptor of w's file in w.fd that may take the lock in w's mode (one open for writing for a
// lock for writing): one kept for the file, or a new one, opened as a file kept beside the data
// file (core/beside.h): never through a link or blocking, and only a file of the table's owner
// that only he and the table's writers may open. w takes the identity of the file it opens. 0
// or the errno (EEXIST: something else is there, *found its status), *data the data file's.
int Acquire(Wanted& w, struct stat* data, struct stat* found) {
    for (auto it = idle.begin(); it != idle.end(); ++it)
        if (it->dev == w.dev && it->ino == w.ino && (it->writable || w.mode != kExclusive)) {
            w.fd = it->fd;
            w.writable = it->writable;
            idle.erase(it);
            return 0;
        }
    w.writable = w.mode == kExclusive;
    if (::stat(DataPath(*w.table).c_str(), data) != 0) return errno == ENOTDIR ? ENOENT : errno;
    w.fd = ovrin::t_OpenBeside(w.path.c_str(), *data, w.writable ? O_RDWR : O_RDONLY, false, nullptr, found);
    if (w.fd < 0) return errno == ENOTDIR ? ENOENT : errno;
    w.dev = found->st_dev;
    w.ino = found->st_ino;
    return 0;
}

// The lock's file cannot be opened: named, with the table whose writers alone may.
bool OpenFailed(OVQL* ovql, Wanted const& w, int code, struct stat const& data, struct stat const& found) {
    std::string const table = w.table->name ? w.table->name : "";
    std::string text = std::string("open failed on table/index ") + (w.named ? w.named : "") + ": step file " + w.path +
                       " of table " + table + ": ";
    if (code == EEXIST) text += ovrin::t_BesideWhy(ovrin::t_BesideFault(found, data), found, data, "table");
    else text += std::strerror(code);
    if (code == EACCES) text += " (only " + table + "'s writers may hold its writers back)";
    OVQL_ERROR(1015, ovql, text.c_str());
    return false;
}

// Whether the path still names the file w has locked.
bool Current(Wanted const& w) {
    struct stat st;
    return ::stat(w.path.c_str(), &st) == 0 && st.st_dev == w.dev && st.st_ino == w.ino;
}

// The lock h holds raised to w's mode (from reading to writing, or from none after a raise that
// failed), through a descriptor open for writing for a lock for writing (w's, when h's is not
// one). The lock h held is given up first, as two holders that both raise theirs would otherwise
// wait for each other to the time-out; when the new one cannot be had, it is asked for again.
// 0 or the errno of the failure, for Failed.
int Raise(Held& h, Wanted& w) {
    int fd = h.writable || w.mode != kExclusive ? h.fd : w.fd;
    Give(h.fd);
    int code = Take(fd, w.mode, true);
    if (code != 0) {
        if (h.mode != kNone && Take(h.fd, h.mode, true) != 0) h.mode = kNone;
        return code;
    }
    if (fd != h.fd) {
        Release(h.fd, h.dev, h.ino, h.writable, h.path);
        h.fd = fd;
        h.writable = true;
        w.fd = -1;
    }
    h.mode = w.mode;
    return 0;
}

void Drop(Frame& frame) {
    for (auto const& [dev, ino] : frame.files) {
        Held* h = Find(dev, ino);
        if (!h || --h->users > 0) continue;
        Release(h->fd, h->dev, h->ino, h->writable, h->path);
        *h = held.back();
        held.pop_back();
    }
    frame.files.clear();
}

}  // namespace

bool _ovql_LockFamilies(OVQL_QUERY* q) {
    if (!q) return true;
    for (Frame const& f : frames)
        if (f.query == q) return true;
    std::vector<Wanted> wanted;
    if (q->fk_checks) {
        for (uint32_t i = 0; i < q->tables.count; ++i) {
            Table& t = q->tables[i];
            if (!t.ptable || !t.file || !(t.write || t.del)) continue;
            // The parents its written records are checked against stay while they are written.
            if (t.write)
                for (uint32_t v = 0; v < t.ptable->validation_count; ++v)
                    if (Table* parent = _ovql_ParentTable(q, t.ptable->validations[v])) {
                        Want(wanted, &t, kShared, parent->name);
                        break;
                    }
            // Records that others name may go or move: no child is checked against them or
            // written meanwhile.
            if (t.ptable->constraint_count > 0 && (t.del || KeyMayMove(q, i)))
                for (uint32_t k = 0; k < t.ptable->constraint_count; ++k)
                    if (Table* child = ChildTable(q, t.ptable->constraints[k].child)) Want(wanted, child, kExclusive, t.name);
        }
    }
    frames.push_back({q, {}, false});
    if (wanted.empty()) return true;
    Sweep();
    bool nested = !held.empty();
    bool ok = true;
    for (auto it = wanted.begin(); it != wanted.end();) {
        int code = it->path.empty() ? ENOENT : Identify(*it);
        if (code != 0) {
            if (code != ENOENT && ok) {
                OVQL_ERROR(1015, q->ovql, "stat", it->table->name ? it->table->name : "", "", code);
                ok = false;
            }
            it = wanted.erase(it);
            continue;
        }
        ++it;
    }
    std::sort(wanted.begin(), wanted.end(),
              [](Wanted const& a, Wanted const& b) { return a.dev != b.dev ? a.dev < b.dev : a.ino < b.ino; });
    for (size_t i = 0; ok && i < wanted.size(); ++i) {
        Wanted& w = wanted[i];
        Frame& frame = frames.back();
        for (;;) {
            Held* h = Find(w.dev, w.ino);
            if (h && h->mode >= w.mode) {
                ++h->users;
                frame.files.push_back({w.dev, w.ino});
                if (h->mode == kExclusive) frame.exclusive.push_back(w.table->ptable);
                break;
            }
            if (w.fd < 0 && (!h || (w.mode == kExclusive && !h->writable))) {
                dev_t const dev = w.dev;
                ino_t const ino = w.ino;
                struct stat data {}, found {};
                int code = Acquire(w, &data, &found);
                if (code == ENOENT) break;
                if (code != 0) {
                    ok = OpenFailed(q->ovql, w, code, data, found);
                    break;
                }
                // Replaced since it was looked at: the file opened is the one to lock.
                if (w.dev != dev || w.ino != ino) continue;
            }
            if (h) {
                int code = Raise(*h, w);
                if (code != 0) {
                    ok = Failed(q->ovql, w, code);
                    break;
                }
                ++h->users;
                frame.files.push_back({w.dev, w.ino});
                if (w.mode == kExclusive) frame.exclusive.push_back(w.table->ptable);
                break;
            }
            int code = Take(w.fd, w.mode, nested);
            if (code != 0) {
                ok = Failed(q->ovql, w, code);
                break;
            }
            if (Current(w)) {
                held.push_back({w.dev, w.ino, w.fd, w.writable, w.mode, 1, w.path});
                frame.files.push_back({w.dev, w.ino});
                if (w.mode == kExclusive) frame.exclusive.push_back(w.table->ptable);
                w.fd = -1;
                break;
            }
            // Replaced while it was awaited: the file the path names now is the one to lock.
            Release(w.fd, w.dev, w.ino, w.writable, w.path);
            w.fd = -1;
            if (Identify(w) != 0) break;
        }
    }
    for (Wanted& w : wanted)
        if (w.fd >= 0) Release(w.fd, w.dev, w.ino, w.writable, w.path);
    if (!ok) _ovql_UnlockFamilies(q);
    return ok;
}

bool _ovql_HoldsFamily(OVQL_QUERY* q, Table const* t) {
    for (Frame const& f : frames)
        if (f.query == q) return t && std::find(f.exclusive.begin(), f.exclusive.end(), t->ptable) != f.exclusive.end();
    return false;
}

void _ovql_UnlockFamilies(OVQL_QUERY* q) {
    for (auto it = frames.begin(); it != frames.end(); ++it) {
        if (it->query != q) continue;
        if (it->kept) return;
        Drop(*it);
        frames.erase(it);
        return;
    }
}

_ovql_KeptFamilies::_ovql_KeptFamilies(OVQL_QUERY* query) : query_(query) {
    for (Frame& f : frames)
        if (f.query == query) f.kept = true;
}

_ovql_KeptFamilies::~_ovql_KeptFamilies() {
    for (Frame& f : frames)
        if (f.query == query_) f.kept = false;
    _ovql_UnlockFamilies(query_);
}
