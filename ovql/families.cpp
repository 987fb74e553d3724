// The lock of a parent table is an flock of its data file through a descriptor of its own: it
// lives apart from the fcntl record and file locks of the drivers and goes with the descriptor,
// so nothing else the process opens or closes on the file drops it. The locks of one statement
// are taken in the order of the files' identities, so that two statements never wait for each
// other in a circle; a file replaced while its lock was awaited (a table emptied by rebuilding
// it) is opened and locked again.
#include "ovql/families.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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
    Mode mode;
    int users;
};

// The locks one open statement took (the places of its entries in the held list, by identity).
struct Frame {
    OVQL_QUERY* query;
    std::vector<std::pair<dev_t, ino_t>> files;
    bool kept;
};

// Handles may run on several threads, each its own statements: each thread its own locks.
thread_local std::vector<Held> held;
thread_local std::vector<Frame> frames;

struct Wanted {
    Table* table;
    std::string path;
    Mode mode;
    int fd;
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
    wanted.push_back({t, DataPath(*t), mode, -1, 0, 0});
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

// flock of fd in mode, waiting up to the lock time-out (for ever when it is 0), as every other
// lock wait of a statement does: a holder that is stopped or hangs must not hold the writers of
// the table with it. The lock is asked for again and again without blocking: flock queues no
// one, so writers that keep taking the lock shared would keep it from an exclusive locker for
// as long as they go on, and a blocking wait could not end at the time-out. Only an outermost
// shared locker without a time-out blocks (an exclusive holder ends, or a SIGTERM stops it).
// 0, or the errno of the failure (EWOULDBLOCK at the time-out).
int Take(int fd, Mode mode, bool nested) {
    int op = mode == kExclusive ? LOCK_EX : LOCK_SH;
    int timeout = Timeout();
    if (!nested && mode != kExclusive && timeout <= 0) {
        while (::flock(fd, op) != 0) {
            if (errno != EINTR || _ovql_Terminating()) return errno;
        }
        return 0;
    }
    double start = Now();
    for (;;) {
        if (::flock(fd, op | LOCK_NB) == 0) return 0;
        if (errno != EWOULDBLOCK && errno != EINTR) return errno;
        if (_ovql_Terminating()) return EINTR;
        if (timeout > 0 && Now() - start >= timeout) return EWOULDBLOCK;
        // Asked often, as the lock is free only between one shared holder and the next.
        ::usleep(nested ? 20000 : 2000);
    }
}

// A process that holds a lock on the file (dev, ino) against one in mode, as the kernel lists
// the flock locks; 0 when it names none (the lock just went, or its holder lies outside this
// process's view).
pid_t Holder(dev_t dev, ino_t ino, Mode mode) {
    std::FILE* in = std::fopen("/proc/locks", "re");
    if (!in) return 0;
    pid_t found = 0;
    pid_t const self = ::getpid();
    char line[256];
    while (!found && std::fgets(line, sizeof line, in)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 00:2a:5678 0 EOF"; a waiter's line has "->" after the number.
        char kind[16], how[16], type[16];
        int pid = 0;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        char const* p = std::strchr(line, ':');
        if (!p || std::strstr(line, "->")) continue;
        if (std::sscanf(p + 1, "%15s %15s %15s %d %x:%x:%llu", kind, how, type, &pid, &major, &minor, &inode) != 7)
            continue;
        if (std::strcmp(kind, "FLOCK") != 0 || pid <= 0 || pid == self) continue;
        if (major != ::major(dev) || minor != ::minor(dev) || inode != ino) continue;
        // A shared holder stands in the way of an exclusive locker only.
        if (mode == kExclusive || std::strcmp(type, "WRITE") == 0) found = pid;
    }
    std::fclose(in);
    return found;
}

bool Failed(OVQL* ovql, Wanted const& w, int code) {
    if (code == EINTR) {
        if (!_ovql_Interrupted(ovql)) OVQL_ERROR(1011, ovql, std::strerror(EINTR));
        return false;
    }
    char const* name = w.table->name ? w.table->name : "";
    if (code != EWOULDBLOCK) {
        OVQL_ERROR(1015, ovql, "flock", name, "", code);
        return false;
    }
    // Still held at the time-out: the table and, where the kernel tells it, the holder.
    std::string locked = ovrin::t_strerror(1023).c_str();
    while (!locked.empty() && locked.back() == ' ') locked.pop_back();
    pid_t holder = Holder(w.dev, w.ino, w.mode);
    std::string text = std::string("flock failed on table/index ") + name + ": " + locked + " by " +
                       (holder > 0 ? "process " + std::to_string(holder) : std::string("another process")) +
                       " for more than the lock time-out (" + std::to_string(Timeout()) + " s)";
    OVQL_ERROR(1015, ovql, text.c_str());
    return false;
}

// Opens the file of w and learns its identity; false when it is gone (its table is dropped: the
// statement meets that itself).
bool Open(Wanted& w) {
    w.fd = ::open(w.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (w.fd < 0) return false;
    struct stat st;
    if (::fstat(w.fd, &st) != 0) {
        ::close(w.fd);
        w.fd = -1;
        return false;
    }
    w.dev = st.st_dev;
    w.ino = st.st_ino;
    return true;
}

// Whether the path still names the file w has locked.
bool Current(Wanted const& w) {
    struct stat st;
    return ::stat(w.path.c_str(), &st) == 0 && st.st_dev == w.dev && st.st_ino == w.ino;
}

void Drop(Frame& frame) {
    for (auto const& [dev, ino] : frame.files) {
        Held* h = Find(dev, ino);
        if (!h || --h->users > 0) continue;
        ::close(h->fd);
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
    bool nested = !held.empty();
    for (auto it = wanted.begin(); it != wanted.end();) {
        if (it->path.empty() || !Open(*it)) {
            it = wanted.erase(it);
            continue;
        }
        ++it;
    }
    std::sort(wanted.begin(), wanted.end(),
              [](Wanted const& a, Wanted const& b) { return a.dev != b.dev ? a.dev < b.dev : a.ino < b.ino; });
    bool ok = true;
    size_t i = 0;
    for (; ok && i < wanted.size(); ++i) {
        Wanted& w = wanted[i];
        Frame& frame = frames.back();
        for (;;) {
            Held* h = Find(w.dev, w.ino);
            if (h && h->mode >= w.mode) {
                ++h->users;
                frame.files.push_back({w.dev, w.ino});
                ::close(w.fd);
                w.fd = -1;
                break;
            }
            if (h) {
                // Raised from shared: the descriptor's lock is converted, which gives the shared
                // one up first when the exclusive one cannot be had.
                int code = Take(h->fd, w.mode, true);
                if (code != 0) {
                    h->mode = Take(h->fd, h->mode, true) == 0 ? h->mode : kNone;
                    ok = Failed(q->ovql, w, code);
                    break;
                }
                h->mode = w.mode;
                ++h->users;
                frame.files.push_back({w.dev, w.ino});
                ::close(w.fd);
                w.fd = -1;
                break;
            }
            int code = Take(w.fd, w.mode, nested);
            if (code != 0) {
                ok = Failed(q->ovql, w, code);
                break;
            }
            if (Current(w)) {
                held.push_back({w.dev, w.ino, w.fd, w.mode, 1});
                frame.files.push_back({w.dev, w.ino});
                w.fd = -1;
                break;
            }
            // Replaced while it was awaited: the file the path names now is the one to lock.
            ::close(w.fd);
            w.fd = -1;
            if (!Open(w)) break;
        }
    }
    for (Wanted& w : wanted)
        if (w.fd >= 0) ::close(w.fd);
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
