// The rebuild: a new index file made from the data file and the key descriptions, built beside
// the old one under another name and put in its place by a rename. Until that rename the old
// index file stays as it was, so a rebuild cut short leaves nothing worse than before (and a
// work file that the next run clears); after it the new one is complete. The data file keeps
// every slot where it is: record numbers do not change.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/isam/dcheck/dcheck.h"

namespace ovrin::isam {
void BuildFiles(const std::string& path, uint32_t reclen, const Key& primary);
}  // namespace ovrin::isam

namespace ovrin::dcheck {

namespace {

std::string Sys(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// Which slots hold records in the rebuilt file.
struct Plan {
    uint32_t nslots = 0;
    std::vector<uint8_t> keep;       // per slot from 1: 1 a record
    std::vector<uint8_t> uncertain;  // per slot: its closing byte was damaged and nothing vouches for it
    uint64_t records = 0;
};

// Slots whose closing byte is damaged hold a record when an index names them with the key
// they hold, and are free when the free slot list names them. Of the others nothing is known:
// they are kept as records, since a record wrongly kept can be deleted again and one wrongly
// dropped is lost, unless one collides on a unique key with a record that is certain.
Plan MakePlan(const CheckResult& r, std::vector<std::string>& notes) {
    Plan pl;
    pl.nslots = r.nslots;
    pl.keep.assign(size_t(r.nslots) + 1, 0);
    pl.uncertain.assign(size_t(r.nslots) + 1, 0);
    for (uint32_t n = 1; n <= r.nslots; ++n) {
        if (r.state[n] == S_ACTIVE) pl.keep[n] = 1;
        if (r.state[n] != S_BAD) continue;
        std::string s = "slot " + std::to_string(n) + ": its damaged closing byte is set to mark ";
        if (r.named[n]) {
            pl.keep[n] = 1;
            notes.push_back(s + "a record, which an index names");
        } else if (r.listed[n]) {
            notes.push_back(s + "a free slot, which the free slot list names");
        } else {
            pl.keep[n] = 1;
            pl.uncertain[n] = 1;
        }
    }
    return pl;
}

// The sorted entries of key k for the slots kept.
std::vector<uint8_t> Entries(const isam::Key& k, const Plan& pl, const DataFile& data, uint32_t reclen) {
    uint32_t esz = k.Esz();
    std::vector<uint8_t> all;
    all.reserve(size_t(pl.records) * esz);
    for (uint32_t n = 1; n <= pl.nslots; ++n) {
        if (!pl.keep[n]) continue;
        size_t at = all.size();
        all.resize(at + esz);
        isam::MakeKey(k, data.Slot(n, reclen + 1), all.data() + at);
        isam::PutBE32(all.data() + at + k.klen, n);
    }
    SortEntries(all, esz);
    return all;
}

// Settles the uncertain slots against the unique indexes; throws when two certain records
// share a key that an index keeps unique, since no sound index can then be built.
void SettleUnique(const Layout& l, Plan& pl, const DataFile& data, std::vector<std::string>& notes) {
    for (size_t ki = 0; ki < l.keys.size(); ++ki) {
        const isam::Key& k = l.keys[ki];
        if (!k.nparts || k.Dups()) continue;
        pl.records = std::count(pl.keep.begin(), pl.keep.end(), 1);
        std::vector<uint8_t> e = Entries(k, pl, data, l.reclen);
        uint32_t esz = k.Esz();
        size_t n = e.size() / esz;
        for (size_t i = 0; i < n;) {
            size_t j = i + 1;
            while (j < n && std::memcmp(e.data() + i * esz, e.data() + j * esz, k.klen) == 0) ++j;
            // Entries i to j - 1 share a key: a certain record keeps it, or else the first slot.
            std::vector<uint32_t> certain;
            for (size_t m = i; m < j; ++m) {
                uint32_t s = isam::GetBE32(e.data() + m * esz + k.klen);
                if (!pl.uncertain[s]) certain.push_back(s);
            }
            if (certain.size() > 1)
                throw Failure{"slots " + std::to_string(certain[0]) + " and " + std::to_string(certain[1]) +
                              " hold the same key, which index " + std::to_string(ki + 1) + " keeps unique"};
            uint32_t owner = certain.empty() ? isam::GetBE32(e.data() + i * esz + k.klen) : certain[0];
            for (size_t m = i; m < j; ++m) {
                uint32_t s = isam::GetBE32(e.data() + m * esz + k.klen);
                if (s == owner) continue;
                pl.keep[s] = 0;
                pl.uncertain[s] = 0;
                notes.push_back("slot " + std::to_string(s) + ": its damaged closing byte is set to mark a free slot, since slot " +
                                std::to_string(owner) + " holds its key");
            }
            i = j;
        }
    }
    for (uint32_t n = 1; n <= pl.nslots; ++n)
        if (pl.uncertain[n])
            notes.push_back("slot " + std::to_string(n) + ": its damaged closing byte is set to mark a record");
    pl.records = std::count(pl.keep.begin() + 1, pl.keep.end(), 1);
}

// The new closing bytes of the slots whose byte was damaged, written through to the disk.
void MendClosingBytes(const Paths& p, const CheckResult& r, const Plan& pl) {
    int fd = -1;
    for (uint32_t n = 1; n <= pl.nslots; ++n) {
        if (r.state[n] != S_BAD) continue;
        if (fd < 0) fd = ::open(p.dat.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) throw Failure{Sys("cannot write", p.dat)};
        uint8_t c = pl.keep[n] ? isam::SLOT_ACTIVE : isam::SLOT_DELETED;
        if (::pwrite(fd, &c, 1, off_t(n) * (r.layout.reclen + 1) - 1) != 1) {
            ::close(fd);
            throw Failure{Sys("cannot write", p.dat)};
        }
    }
    if (fd >= 0) {
        int rc = ::fsync(fd);
        ::close(fd);
        if (rc != 0) throw Failure{Sys("cannot write", p.dat)};
    }
}

std::string RealPath(const std::string& path) {
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf)) throw Failure{Sys("cannot find", path)};
    return buf;
}

std::string DirOf(const std::string& path) {
    size_t s = path.rfind('/');
    return s == std::string::npos ? "." : s == 0 ? "/" : path.substr(0, s);
}

// The work files: an index file, and in place of a data file a link to the real one.
struct Work {
    Paths p;
    void Clear() const {
        struct stat st;
        if (::lstat(p.dat.c_str(), &st) == 0) {
            // An empty file is what a rebuild killed between making the work files and linking
            // the real data file leaves behind; removing it loses nothing.
            bool leftEmpty = S_ISREG(st.st_mode) && st.st_size == 0;
            if (!S_ISLNK(st.st_mode) && !leftEmpty)
                throw Failure{p.dat + " is in the way of the rebuild; it is not ours to remove"};
            ::unlink(p.dat.c_str());
        }
        if (::unlink(p.idx.c_str()) != 0 && errno != ENOENT) throw Failure{Sys("cannot remove", p.idx)};
    }
};

// Builds the new index file of the work files through the library's own page allocation and
// tree building, all in one change.
void BuildIndexFile(const Work& w, const Layout& l, const Plan& pl, const DataFile& data, const std::string& realDat) {
    isam::BuildFiles(w.p.base, l.reclen, l.keys[0]);
    if (::unlink(w.p.dat.c_str()) != 0 || ::symlink(realDat.c_str(), w.p.dat.c_str()) != 0)
        throw Failure{Sys("cannot link", w.p.dat)};
    isam::Table t;
    t.OpenFiles(w.p.base, ISINOUT | ISEXCLLOCK);
    t.LockWrite();
    try {
        t.Begin();
        t.dict.nslots = pl.nslots;
        t.dict.nrecords = pl.records;
        uint64_t pages = 64 + (pl.nslots - pl.records) / ((isam::PAGE - isam::PHEAD) / 4);
        for (const isam::Key& k : l.keys)
            if (k.nparts) pages += 2 * (pl.records * k.Esz() / (isam::PAGE - isam::PHEAD) * 100 / 85 + 2);
        t.EnsureIndexRoom(pages);
        isam::Key& primary = t.dict.keys[0];
        if (primary.nparts) {
            t.FreePage(primary.root);
            std::vector<uint8_t> e = Entries(primary, pl, data, l.reclen);
            primary.root = t.BuildTree(primary, e, e.size() / primary.Esz());
        }
        for (size_t ki = 1; ki < l.keys.size(); ++ki) {
            isam::Key k = l.keys[ki];
            k.id = uint16_t(t.dict.nextid);
            t.dict.nextid = uint32_t(uint16_t(k.id + 1));
            std::vector<uint8_t> e = Entries(k, pl, data, l.reclen);
            k.root = t.BuildTree(k, e, e.size() / k.Esz());
            t.dict.keys.push_back(k);
        }
        t.chg->dictChanged = true;
        for (uint32_t n = pl.nslots; n >= 1; --n)
            if (!pl.keep[n]) t.FreeSlot(n);
        t.Commit();
    } catch (...) {
        t.Abort();
        t.UnlockWrite();
        throw;
    }
    t.UnlockWrite();
    if (::fsync(t.ifd) != 0) throw Failure{Sys("cannot write", w.p.idx)};
}

// Puts the work index file in the place of the old one. The caller holds the old one to
// itself; the new one is held too before it takes the name, so no one opens it half-way.
void Replace(const Work& w, const std::string& realIdx) {
    struct stat old;
    if (::stat(realIdx.c_str(), &old) != 0) throw Failure{Sys("cannot find", realIdx)};
    int fd = ::open(w.p.idx.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) throw Failure{Sys("cannot open", w.p.idx)};
    try {
        if (!isam::TryLock(fd, F_WRLCK, isam::LK_OPEN, 1)) throw Failure{w.p.idx + " is in use"};
    } catch (int e) {
        ::close(fd);
        throw Failure{"cannot lock " + w.p.idx + ": " + ErrorText(e)};
    } catch (...) {
        ::close(fd);
        throw;
    }
    // The new file takes the old one's owner and permissions; a caller who may not give it
    // that owner leaves it its own.
    (void)!::fchown(fd, old.st_uid, old.st_gid);
    (void)!::fchmod(fd, old.st_mode & 07777);
    if (::fsync(fd) != 0 || ::rename(w.p.idx.c_str(), realIdx.c_str()) != 0) {
        std::string why = Sys("cannot put the rebuilt index file in place of", realIdx);
        ::close(fd);
        throw Failure{why};
    }
    ::unlink(w.p.dat.c_str());
    int dfd = ::open(DirOf(realIdx).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    ::close(fd);
}

// Holds a file to ourselves: opened through the library for exclusive use (which also undoes
// a change cut short), or, when the library refuses it as damaged, by the same open lock taken
// on the bare index file.
struct Hold {
    Opened opened;
    int fd = -1;
    ~Hold() { Release(); }
    void Release() {
        opened.table.reset();
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    // Returns the reason when the file cannot be had.
    std::string Take(const Paths& p, const char* option) {
        std::string busy = p.shown + " is open in another process; dcheck " + option + " needs the file to itself";
        opened = OpenTable(p.base, ISINOUT | ISEXCLLOCK);
        if (opened.table) return "";
        if (opened.err == EFLOCKED) return busy;
        fd = ::open(p.idx.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return Sys("cannot open", p.idx);
        try {
            if (!isam::TryLock(fd, F_WRLCK, isam::LK_OPEN, 1)) return busy;
        } catch (int e) {
            return "cannot lock " + p.idx + ": " + ErrorText(e);
        }
        return "";
    }
};

}  // namespace

int Repair(const Paths& p, bool onlyIfNeeded) {
    const char* option = onlyIfNeeded ? "-f" : "-b";
    Print(p.shown + " structure");
    Hold hold;
    std::string why = hold.Take(p, option);
    if (!why.empty()) {
        Print("fatal " + why);
        return EXIT_FATAL;
    }
    CheckResult r = Check(p, &hold.opened);
    if (r.layout.reclen) Print(StructureLines(r.layout));
    if (!r.fatal.empty()) {
        Print(VerdictLines(r));
        return EXIT_FATAL;
    }
    if (onlyIfNeeded) {
        Print(VerdictLines(r));
        if (r.Sound()) {
            Print("nothing to repair");
            return EXIT_SOUND;
        }
    }

    Work w;
    try {
        std::vector<std::string> notes;
        Plan pl = MakePlan(r, notes);
        DataFile data;
        why = data.Open(p.dat);
        if (!why.empty()) throw Failure{why};
        SettleUnique(r.layout, pl, data, notes);
        std::string realIdx = RealPath(p.idx), realDat = RealPath(p.dat);
        w.p = MakePaths(realIdx + ".rebuild", realIdx + ".rebuild");
        w.Clear();
        Print(notes);
        MendClosingBytes(p, r, pl);
        Print("rebuilding the index file: " + std::to_string(pl.records) + " records in " + std::to_string(pl.nslots) +
              " slots, " + std::to_string(r.layout.keys.size()) + (r.layout.keys.size() == 1 ? " index" : " indexes"));
        try {
            BuildIndexFile(w, r.layout, pl, data, realDat);
        } catch (int e) {
            throw Failure{"cannot build " + w.p.idx + ": " + ErrorText(e)};
        } catch (const isam::Fatal& f) {
            throw Failure{"cannot build " + w.p.idx + ": " + ErrorText(f.code)};
        }
        // The new file must pass the check before it replaces anything.
        CheckResult nr = Check(w.p);
        if (!nr.Sound() || nr.nslots != pl.nslots) {
            std::vector<std::string> v = VerdictLines(nr);
            throw Failure{"the rebuilt index file does not pass the check: " + v.back()};
        }
        Replace(w, realIdx);
    } catch (const Failure& f) {
        try {
            if (!w.p.base.empty()) w.Clear();
        } catch (const Failure&) {
        }
        Print("not rebuilt: " + f.text);
        return EXIT_DAMAGED;
    } catch (const std::bad_alloc&) {
        Print("not rebuilt: memory ran out");
        return EXIT_DAMAGED;
    }
    hold.Release();
    Print("rebuilt");
    CheckResult after = Check(p);
    Print(VerdictLines(after));
    if (!after.fatal.empty()) return EXIT_FATAL;
    return after.Sound() ? EXIT_SOUND : EXIT_DAMAGED;
}

}  // namespace ovrin::dcheck
