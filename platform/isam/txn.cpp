// Transactions. Changes made through descriptors opened with ISTRANS between isbegin and the end
// of the transaction write an undo record (the record's before-image) to the transaction log
// before they are made visible; isrollback reads them back and undoes them newest first.
// Every process in a transaction holds a shared lock on the first byte of the log; whoever ends
// a transaction while no other process is in one empties the log.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "platform/isam/isam_int.h"

namespace ovrin::isam {

void ClosePending();

namespace {

constexpr uint32_t UNDO_MAGIC = 0x4F444E55;

struct UndoHead {
    uint32_t magic;
    uint32_t pid;
    uint64_t txid;
    uint32_t op;
    uint32_t file;
    uint32_t recnum;
    uint32_t len;
    uint32_t sum;
    uint32_t spare;
};

struct TxFile {
    std::string base;
    Table* t;
};

struct Log {
    int fd = -1;
    std::string path;
    bool reopen = false;  // a forked child opens the log afresh before using it
    bool active = false;
    bool rolling = false;
    pid_t pid = 0;
    uint64_t id = 0;
    std::vector<std::pair<uint64_t, uint32_t>> recs;
    std::vector<TxFile> files;
} g;

// Opens the log, creating it with mode 0660 whatever the umask.
int OpenLog(const char* path) {
    int fd = ::open(path, O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
    if (fd >= 0) {
        ::fchmod(fd, 0660);
        return fd;
    }
    if (errno != EEXIST) throw int(errno);
    fd = OpenFile(path, O_RDWR | O_APPEND);
    if (fd < 0) throw int(errno);
    return fd;
}

void EnsureOpen() {
    if (g.fd >= 0) return;
    if (!g.reopen) throw int(ENOLOG);
    g.fd = OpenLog(g.path.c_str());
    g.reopen = false;
}

bool Mine() { return g.active && g.pid == g_pid; }

void Forget() {
    g.active = false;
    g.rolling = false;
    g.recs.clear();
    g.files.clear();
}

// Ends the transaction: frees the slots of deleted records, lets go of the records it locked,
// carries out deferred closes and empties the log when no one else is in a transaction.
void End() {
    for (TxFile& f : g.files) {
        if (!f.t) continue;
        try {
            f.t->FreeDeferred();
        } catch (...) {
            // A slot left unfreed is only space: a later rebuild reclaims it.
        }
        std::vector<uint32_t> held(f.t->txlocks.begin(), f.t->txlocks.end());
        for (uint32_t n : held) {
            f.t->txlocks.erase(n);
            f.t->ReleaseRecord(n);
        }
    }
    Forget();
    ClosePending();
    if (g.fd >= 0) {
        if (TryLock(g.fd, F_WRLCK, 0, 1)) {
            if (::ftruncate(g.fd, 0) != 0) {
                // The log only grows: nothing is lost.
            }
        }
        Unlock(g.fd, 0, 1);
    }
}

}  // namespace

bool InTransaction(const Table& t) { return t.trans && !g.rolling && Mine(); }

void LogUndo(Table& t, int op, uint32_t n, const uint8_t* image, uint32_t len) {
    EnsureOpen();
    uint32_t file = 0;
    while (file < g.files.size() && g.files[file].t != &t) file++;
    if (file == g.files.size()) g.files.push_back({t.base, &t});
    UndoHead h{UNDO_MAGIC, uint32_t(g.pid), g.id, uint32_t(op), file, n, len, uint32_t(Hash(image, len, g.id)), 0};
    struct iovec iov[2] = {{&h, sizeof h}, {const_cast<uint8_t*>(image), len}};
    size_t total = sizeof h + len;
    ssize_t w;
    do {
        w = ::writev(g.fd, iov, 2);
    } while (w < 0 && errno == EINTR);
    if (w < 0 && (errno == ENOSPC || errno == EDQUOT)) throw int(ENOSPACE);
    if (w != ssize_t(total)) throw int(ELOGWRIT);
    off_t end = ::lseek(g.fd, 0, SEEK_CUR);
    if (end < off_t(total)) throw int(ELOGWRIT);
    g.recs.push_back({uint64_t(end) - total, uint32_t(total)});
}

void ForgetTable(Table* t) {
    for (TxFile& f : g.files)
        if (f.t == t) f.t = nullptr;
}

void TxnAfterFork() {
    if (g.fd >= 0) {
        ::close(g.fd);
        g.fd = -1;
        g.reopen = !g.path.empty();
    }
    Forget();
}

int LogOpen(const char* path) {
    if (!path || !*path) throw int(EBADARG);
    if (g.path == path && (g.fd >= 0 || g.reopen)) return 0;
    if (Mine()) throw int(ETXACTIVE);
    int fd = OpenLog(path);
    if (g.fd >= 0) ::close(g.fd);
    g.fd = fd;
    g.path = path;
    g.reopen = false;
    return 0;
}

int LogClose() {
    if (Mine()) throw int(ETXACTIVE);
    if (g.fd >= 0) ::close(g.fd);
    g.fd = -1;
    g.path.clear();
    g.reopen = false;
    return 0;
}

int TxBegin() {
    if (Mine()) throw int(ETXACTIVE);
    Forget();  // a transaction inherited from a parent process is not this one's
    EnsureOpen();
    WaitLock(g.fd, F_RDLCK, 0, 1);
    g.active = true;
    g.pid = g_pid;
    g.id++;
    return 0;
}

int TxCommit() {
    if (!Mine()) {
        Forget();
        return 0;
    }
    End();
    return 0;
}

int TxRollback() {
    if (!Mine()) {
        Forget();
        return 0;
    }
    g.rolling = true;
    int first = 0;
    std::vector<std::unique_ptr<Table>> reopened(g.files.size());
    std::vector<uint8_t> buf;
    for (size_t i = g.recs.size(); i-- > 0;) {
        try {
            auto [off, len] = g.recs[i];
            buf.resize(len);
            if (::pread(g.fd, buf.data(), len, off_t(off)) != ssize_t(len)) throw int(ELOGWRIT);
            UndoHead h;
            std::memcpy(&h, buf.data(), sizeof h);
            const uint8_t* image = buf.data() + sizeof h;
            if (h.magic != UNDO_MAGIC || h.pid != uint32_t(g.pid) || h.txid != g.id || h.file >= g.files.size() ||
                sizeof h + h.len != len || uint32_t(Hash(image, h.len, g.id)) != h.sum)
                throw int(ELOGWRIT);
            Table* t = g.files[h.file].t;
            if (!t) {
                // Closed by iscleanup: undo through a descriptor of our own.
                if (!reopened[h.file]) {
                    auto nt = std::make_unique<Table>();
                    nt->OpenFiles(g.files[h.file].base, ISINOUT);
                    reopened[h.file] = std::move(nt);
                }
                t = reopened[h.file].get();
            }
            if (h.op == U_INSERT) t->DeleteRecord(h.recnum);
            else if (h.op == U_DELETE) t->Restore(h.recnum, image);
            else t->Put(h.recnum, image);
        } catch (int e) {
            if (!first) first = e;
        }
    }
    End();
    if (first) throw int(first);
    return 0;
}

}  // namespace ovrin::isam
