// The lock of a parent table is an open-file-description lock (fcntl F_OFD_*) of its data file,
// through a descriptor of its own: it lives apart from the drivers' record and file locks, which
// belong to the process, goes with the descriptor, and stands between two descriptors of one
// process as between two processes. A writer of children takes it for reading, through a
// descriptor open for reading as a reader of the parent may; one that may move or delete parents
// takes it for writing, through one open for writing: a reader of the parent table can take
// nothing that keeps its children's writers waiting. The locks of one statement are taken in the
// order of the files' identities, so that two statements never wait for each other in a circle;
// a file replaced while its lock was awaited (a table emptied by rebuilding it) is opened and
// locked again.
//
// Closing any descriptor of a file drops every record lock the process holds on it through its
// channels. So a descriptor is closed only when no channel of the process uses the file; until
// then it is kept, its lock given back, for the next statement on the file.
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

#include "core/drivers/openfiles.h"
#include "core/errors.h"
#include "core/filemngr.h"
#include "core/ovfile.h"
#include "ovql/catalog.h"
#include "ovql/integrity.h"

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
};

// The locks one open statement took (the places of its entries in the held list, by identity).
struct Frame {
    OVQL_QUERY* query;
    std::vector<std::pair<dev_t, ino_t>> files;
    bool kept;
};

// A descriptor kept, without its lock, while channels of the process use its file.
struct Idle {
    dev_t dev;
    ino_t ino;
    int fd;
    bool writable;
};

// Handles may run on several threads, each its own statements: each thread its own locks.
thread_local std::vector<Held> held;
thread_local std::vector<Frame> frames;
thread_local std::vector<Idle> idle;
// The process the kept descriptors are this process's own in: a forked child shares their
// descriptions, and so would share the locks it took through them with its parent.
thread_local pid_t idle_of = 0;

struct Wanted {
    Table* table;
    std::string path;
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

void Want(std::vector<Wanted>& wanted, Table* t, Mode mode) {
    for (Wanted& w : wanted)
        if (w.table->ptable == t->ptable) {
            w.mode = std::max(w.mode, mode);
            return;
        }
    wanted.push_back({t, DataPath(*t), mode, -1, false, 0, 0});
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

// The range of the lock: for a request its holder's length, which names it; for giving it back
// all of them.
struct flock Range(short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = kOvqlFamilyLock;
    fl.l_len = type == F_UNLCK ? kOvqlFamilySpan : off_t(::getpid()) + 2;
    return fl;
}

short TypeOf(Mode mode) { return mode == kExclusive ? F_WRLCK : F_RDLCK; }

// The process whose lock stands in the way of one in mode through fd: from the length of a family
// lock, or as the kernel names the holder of a lock of the process's own kind (a whole file locked
// by a channel opened exclusively); 0 when none is in the way or its holder is not known. *own
// tells whether it is a lock of this process for writing, which no other process can hold a lock
// beside.
pid_t Holder(int fd, Mode mode, bool* own = nullptr) {
    struct flock fl = Range(TypeOf(mode));
    if (own) *own = false;
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0 || fl.l_type == F_UNLCK) return 0;
    if (fl.l_pid > 0) {
        if (own) *own = fl.l_pid == ::getpid() && fl.l_type == F_WRLCK;
        return fl.l_pid;
    }
    off_t pid = fl.l_start == kOvqlFamilyLock ? fl.l_len - 2 : 0;
    return pid > 0 && pid < kOvqlFamilySpan ? pid_t(pid) : 0;
}

// One request without waiting: 0 when taken (or when a whole-file lock of this process for writing
// covers it: nobody else can take it meanwhile), EWOULDBLOCK when another holds it, else the errno.
int TryTake(int fd, Mode mode) {
    struct flock fl = Range(TypeOf(mode));
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
    if (errno != EAGAIN && errno != EACCES) return errno;
    bool own = false;
    Holder(fd, mode, &own);
    return own ? 0 : EWOULDBLOCK;
}

void Give(int fd) {
    struct flock fl = Range(F_UNLCK);
    ::fcntl(fd, F_OFD_SETLK, &fl);
}

// Whether channels of this process use the file, and so hold their record locks on it through
// the process.
bool InUse(dev_t dev, ino_t ino) { return ovrin::COpenFiles::ReadDescriptor(dev, ino) >= 0; }

// Gives a descriptor of the file (dev, ino) back, its lock first: closed, or kept while channels
// of the process use the file.
void Release(int fd, dev_t dev, ino_t ino, bool writable) {
    Give(fd);
    if (InUse(dev, ino)) idle.push_back({dev, ino, fd, writable});
    else ::close(fd);
}

// Closes the kept descriptors whose files no channel of the process uses any longer; in a forked
// child, all of them.
void Sweep() {
    pid_t const self = ::getpid();
    bool const inherited = idle_of != self;
    idle_of = self;
    for (auto it = idle.begin(); it != idle.end();) {
        if (inherited || !InUse(it->dev, it->ino)) {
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

// fd: the descriptor the lock was asked for through.
bool Failed(OVQL* ovql, Wanted const& w, int fd, int code) {
    if (code == EINTR) {
        if (!_ovql_Interrupted(ovql)) OVQL_ERROR(1011, ovql, std::strerror(EINTR));
        return false;
    }
    char const* name = w.table->name ? w.table->name : "";
    if (code != EWOULDBLOCK) {
        OVQL_ERROR(1015, ovql, "fcntl", name, "", code);
        return false;
    }
    // Still held at the time-out: the table and, where the kernel tells it, the holder.
    std::string locked = ovrin::t_strerror(1023).c_str();
    while (!locked.empty() && locked.back() == ' ') locked.pop_back();
    pid_t holder = Holder(fd, w.mode);
    std::string text = std::string("fcntl failed on table/index ") + name + ": " + locked + " by " +
                       (holder > 0 ? "process " + std::to_string(holder) : std::string("another process")) +
                       " for more than the lock time-out (" + std::to_string(Timeout()) + " s)";
    OVQL_ERROR(1015, ovql, text.c_str());
    return false;
}

// Learns the identity of w's file: 0, ENOENT when it is gone (its table is dropped: the statement
// meets that itself), or the errno.
int Identify(Wanted& w) {
    struct stat st;
    if (::stat(w.path.c_str(), &st) != 0) return errno == ENOTDIR ? ENOENT : errno;
    w.dev = st.st_dev;
    w.ino = st.st_ino;
    return 0;
}

// A descriptor of w's file in w.fd that may take the lock in w's mode (one open for writing for a
// lock for writing): one kept for the file, or a new one, which never blocks on something planted
// under the name; w takes the identity of the file it opens. 0 or the errno.
int Acquire(Wanted& w) {
    for (auto it = idle.begin(); it != idle.end(); ++it)
        if (it->dev == w.dev && it->ino == w.ino && (it->writable || w.mode != kExclusive)) {
            w.fd = it->fd;
            w.writable = it->writable;
            idle.erase(it);
            return 0;
        }
    w.writable = w.mode == kExclusive;
    w.fd = ::open(w.path.c_str(), (w.writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (w.fd < 0) return errno == ENOTDIR ? ENOENT : errno;
    struct stat st;
    if (::fstat(w.fd, &st) != 0) {
        int code = errno;
        Release(w.fd, w.dev, w.ino, w.writable);
        w.fd = -1;
        return code;
    }
    w.dev = st.st_dev;
    w.ino = st.st_ino;
    return 0;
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
int Raise(Held& h, Wanted& w, int* asked) {
    int fd = h.writable || w.mode != kExclusive ? h.fd : w.fd;
    *asked = fd;
    Give(h.fd);
    int code = Take(fd, w.mode, true);
    if (code != 0) {
        if (h.mode != kNone && Take(h.fd, h.mode, true) != 0) h.mode = kNone;
        return code;
    }
    if (fd != h.fd) {
        Release(h.fd, h.dev, h.ino, h.writable);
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
        Release(h->fd, h->dev, h->ino, h->writable);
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
                    if (Table* parent = _ovql_ParentTable(q, t.ptable->validations[v])) Want(wanted, parent, kShared);
            // Records that others name may go or move: no child is checked against them or
            // written meanwhile.
            if (t.ptable->constraint_count > 0 && (t.del || KeyMayMove(q, i))) Want(wanted, &t, kExclusive);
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
                break;
            }
            if (w.fd < 0 && (!h || (w.mode == kExclusive && !h->writable))) {
                dev_t const dev = w.dev;
                ino_t const ino = w.ino;
                int code = Acquire(w);
                if (code == ENOENT) break;
                if (code != 0) {
                    OVQL_ERROR(1015, q->ovql, "open", w.table->name ? w.table->name : "", "", code);
                    ok = false;
                    break;
                }
                // Replaced since it was looked at: the file opened is the one to lock.
                if (w.dev != dev || w.ino != ino) continue;
            }
            if (h) {
                int asked = -1;
                int code = Raise(*h, w, &asked);
                if (code != 0) {
                    ok = Failed(q->ovql, w, asked, code);
                    break;
                }
                ++h->users;
                frame.files.push_back({w.dev, w.ino});
                break;
            }
            int code = Take(w.fd, w.mode, nested);
            if (code != 0) {
                ok = Failed(q->ovql, w, w.fd, code);
                break;
            }
            if (Current(w)) {
                held.push_back({w.dev, w.ino, w.fd, w.writable, w.mode, 1});
                frame.files.push_back({w.dev, w.ino});
                w.fd = -1;
                break;
            }
            // Replaced while it was awaited: the file the path names now is the one to lock.
            Release(w.fd, w.dev, w.ino, w.writable);
            w.fd = -1;
            if (Identify(w) != 0) break;
        }
    }
    for (Wanted& w : wanted)
        if (w.fd >= 0) Release(w.fd, w.dev, w.ino, w.writable);
    if (!ok) _ovql_UnlockFamilies(q);
    return ok;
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
