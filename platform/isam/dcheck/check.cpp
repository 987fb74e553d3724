// The check: the data slots against the record count and the unique indexes, every index tree
// page by page against the records it must hold, the free lists, and that every page of the
// index file belongs to exactly one of them.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstddef>
#include <cstring>
#include <numeric>

#include "platform/isam/dcheck/dcheck.h"

namespace ovrin::dcheck {

namespace {

using isam::PAGE;
using isam::PHEAD;

std::string Hex(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", v & 0xFF);
    return b;
}

std::string Slot(uint32_t n) { return "slot " + std::to_string(n); }
std::string Pg(uint32_t p) { return "page " + std::to_string(p); }

// Which structure a page of the index file belongs to.
enum Use : uint32_t { U_NONE, U_HEADER, U_CONTROL, U_COPY, U_JOURNAL, U_PAGETRUNK, U_FREEPAGE, U_SLOTTRUNK, U_TREE };

std::string UseText(uint32_t u) {
    switch (u) {
    case U_HEADER: return "the header";
    case U_CONTROL: return "the control page";
    case U_COPY: return "the header copy";
    case U_JOURNAL: return "the journal";
    case U_PAGETRUNK:
    case U_FREEPAGE: return "the free page list";
    case U_SLOTTRUNK: return "the free slot list";
    default: return "index " + std::to_string(u - U_TREE + 1);
    }
}

const isam::PageHead& Head(const uint8_t* pg) { return *reinterpret_cast<const isam::PageHead*>(pg); }

class Checker {
public:
    Checker(CheckResult& r, const DataFile& data) : r_(r), data_(data) {}

    // Examines slots 1 to n of the data file.
    void ScanSlots(uint32_t n) {
        uint32_t slot = r_.layout.reclen + 1;
        r_.nslots = n;
        r_.state.assign(size_t(n) + 1, S_DELETED);
        r_.named.assign(size_t(n) + 1, false);
        r_.listed.assign(size_t(n) + 1, false);
        for (uint32_t i = 1; i <= n; ++i) {
            uint8_t c = data_.Slot(i, slot)[r_.layout.reclen];
            if (c == isam::SLOT_ACTIVE) {
                r_.state[i] = S_ACTIVE;
                active_++;
            } else if (c != isam::SLOT_DELETED) {
                r_.state[i] = S_BAD;
                bad_++;
                r_.data.Add(Slot(i) + " has the closing byte " + Hex(c) + ", which marks neither a record nor a free slot");
            }
        }
    }

    // The comparable entries of every active record for key k, sorted; pairs of records that
    // share a key of a unique index are data faults.
    std::vector<uint8_t> Expected(size_t ki) {
        const isam::Key& k = r_.layout.keys[ki];
        uint32_t esz = k.Esz(), slot = r_.layout.reclen + 1;
        std::vector<uint8_t> all(size_t(active_) * esz);
        size_t n = 0;
        for (uint32_t i = 1; i <= r_.nslots; ++i) {
            if (r_.state[i] != S_ACTIVE) continue;
            uint8_t* e = all.data() + n * esz;
            isam::MakeKey(k, data_.Slot(i, slot), e);
            isam::PutBE32(e + k.klen, i);
            n++;
        }
        SortEntries(all, esz);
        if (!k.Dups())
            for (size_t i = 1; i < n; ++i)
                if (std::memcmp(all.data() + (i - 1) * esz, all.data() + i * esz, k.klen) == 0)
                    r_.data.Add("slots " + std::to_string(isam::GetBE32(all.data() + (i - 1) * esz + k.klen)) + " and " +
                                std::to_string(isam::GetBE32(all.data() + i * esz + k.klen)) +
                                " hold the same key, which index " + std::to_string(ki + 1) + " keeps unique");
        return all;
    }

    // Everything the library's own structures hold, against the data.
    void Walk(isam::Table& t) {
        imap_ = t.imap;
        npages_ = t.dict.npages;
        use_.assign(npages_, U_NONE);
        Faults& file = r_.index[0];
        if (size_t(npages_) * PAGE > t.imapped) {
            file.Add("the index file is shorter than its page count says");
            return;
        }
        use_[isam::PG_HEADER] = U_HEADER;
        use_[isam::PG_CONTROL] = U_CONTROL;
        use_[isam::PG_DICT] = U_COPY;
        for (size_t ki = 0; ki < t.dict.keys.size(); ++ki) {
            const isam::Key& k = t.dict.keys[ki];
            if (!k.nparts) continue;
            std::vector<uint8_t> expect = Expected(ki);
            std::vector<uint8_t> found;
            last_.clear();
            Tree(k, ki, k.root, -1, nullptr, nullptr, 0, found);
            Compare(k, ki, expect, found);
        }
        CheckCopy(file);
        CheckJournal(t, file);
        CheckFreePages(t.dict.freepages, file);
        CheckFreeSlots(t.dict.freeslots, file);
        if (t.dict.nrecords < active_ || t.dict.nrecords > uint64_t(active_) + bad_)
            file.Add("the record count says " + std::to_string(t.dict.nrecords) + ", the data file holds " +
                     std::to_string(active_) + " records");
        uint32_t lost = 0, first = 0;
        for (uint32_t p = isam::PG_JOURNAL0; p < npages_; ++p)
            if (use_[p] == U_NONE && !lost++) first = p;
        if (lost == 1) file.Add(Pg(first) + " belongs to no index and no list");
        if (lost > 1) file.Add(std::to_string(lost) + " pages, the first " + Pg(first) + ", belong to no index and no list");
    }

private:
    CheckResult& r_;
    const DataFile& data_;
    uint32_t active_ = 0, bad_ = 0;
    const uint8_t* imap_ = nullptr;
    uint32_t npages_ = 0;
    std::vector<uint32_t> use_;
    std::vector<uint8_t> last_;  // the last leaf entry met in the current tree

    const uint8_t* PageAt(uint32_t p) const { return imap_ + size_t(p) * PAGE; }

    // Marks page p as part of a structure; false when it is out of range or taken already.
    bool Claim(uint32_t p, uint32_t use, Faults& f) {
        if (p < isam::PG_JOURNAL0 || p >= npages_) {
            f.Add(UseText(use) + " names " + Pg(p) + ", outside the index file's pages");
            return false;
        }
        if (use_[p] != U_NONE) {
            f.Add(Pg(p) + " belongs both to " + UseText(use_[p]) + " and to " + UseText(use));
            return false;
        }
        use_[p] = use;
        return true;
    }

    bool Sound(uint32_t p, uint16_t tag, Faults& f, const std::string& what) {
        const uint8_t* pg = PageAt(p);
        if (Head(pg).tag != tag) {
            f.Add(Pg(p) + " should be " + what + " but is not");
            return false;
        }
        if (isam::PageSum(pg, p) != Head(pg).sum) {
            f.Add(Pg(p) + " (" + what + ") has a wrong checksum");
            return false;
        }
        return true;
    }

    void CheckCopy(Faults& f) {
        Layout copy;
        std::string why = ParseLayout(PageAt(isam::PG_DICT), isam::PG_DICT, isam::TAG_DICT, copy);
        if (!why.empty()) {
            f.Add("the copy of the header (page 2) is unusable: " + why);
            return;
        }
        bool same = copy.reclen == r_.layout.reclen && copy.keys.size() == r_.layout.keys.size();
        for (size_t i = 0; same && i < copy.keys.size(); ++i)
            same = copy.keys[i].SameParts(r_.layout.keys[i]) && copy.keys[i].flags == r_.layout.keys[i].flags;
        if (!same) f.Add("the copy of the header (page 2) describes other indexes than the header");
    }

    void CheckJournal(isam::Table& t, Faults& f) {
        const isam::Control* c = t.Ctl();
        if (c->jstate != 0 || (c->seq & 1)) f.Add("a change was cut short and is not undone");
        size_t n = 0;
        for (uint32_t p = c->jhead; p != 0 && p < npages_; p = Head(PageAt(p)).link, ++n) {
            if (Head(PageAt(p)).tag != isam::TAG_JOURNAL) {
                f.Add("the journal chain leads to " + Pg(p) + ", which is no journal page");
                return;
            }
            if (!Claim(p, U_JOURNAL, f)) return;
        }
        if (n < 2) f.Add("the journal chain is broken");
    }

    // One tree page and what lies below it. lo and hi bound its entries (null: no bound).
    void Tree(const isam::Key& k, size_t ki, uint32_t p, int level, const uint8_t* lo, const uint8_t* hi, int depth,
              std::vector<uint8_t>& out) {
        Faults& f = r_.index[ki];
        if (depth >= isam::MAXDEPTH) {
            f.Add("the tree is deeper than any sound tree");
            return;
        }
        if (!Claim(p, U_TREE + uint32_t(ki), f)) return;
        const uint8_t* pg = PageAt(p);
        const isam::PageHead& h = Head(pg);
        if (h.tag != isam::TAG_LEAF && h.tag != isam::TAG_NODE) {
            f.Add(Pg(p) + " should be a page of the index but is not");
            return;
        }
        if (isam::PageSum(pg, p) != h.sum) {
            f.Add(Pg(p) + " has a wrong checksum");
            return;
        }
        if (h.owner != k.id) {
            f.Add(Pg(p) + " belongs to another index");
            return;
        }
        bool leaf = h.tag == isam::TAG_LEAF;
        if ((level >= 0 && h.level != level) || leaf != (h.level == 0)) {
            f.Add(Pg(p) + " stands at the wrong level of the tree");
            return;
        }
        uint32_t esz = k.Esz(), nesz = esz + 4;
        uint32_t cap = (PAGE - PHEAD) / (leaf ? esz : nesz);
        if (h.count > cap || (!leaf && h.count == 0)) {
            f.Add(Pg(p) + " holds a wrong number of entries");
            return;
        }
        auto inBounds = [&](const uint8_t* e) {
            return (!lo || std::memcmp(lo, e, esz) <= 0) && (!hi || std::memcmp(e, hi, esz) <= 0);
        };
        if (leaf) {
            for (uint32_t i = 0; i < h.count; ++i) {
                const uint8_t* e = pg + PHEAD + size_t(i) * esz;
                if (!inBounds(e) || (!last_.empty() && std::memcmp(last_.data(), e, esz) >= 0)) {
                    f.Add(Pg(p) + " holds entries out of order");
                    return;
                }
                last_.assign(e, e + esz);
                out.insert(out.end(), e, e + esz);
            }
            return;
        }
        for (uint32_t i = 1; i < h.count; ++i) {
            const uint8_t* e = pg + PHEAD + size_t(i) * nesz;
            if (!inBounds(e) || (i > 1 && std::memcmp(e - nesz, e, esz) > 0)) {
                f.Add(Pg(p) + " holds entries out of order");
                return;
            }
        }
        for (uint32_t i = 0; i < h.count; ++i) {
            const uint8_t* e = pg + PHEAD + size_t(i) * nesz;
            uint32_t child;
            std::memcpy(&child, e + esz, 4);
            const uint8_t* clo = i == 0 ? lo : e;
            const uint8_t* chi = i + 1 < h.count ? e + nesz : hi;
            Tree(k, ki, child, h.level - 1, clo, chi, depth + 1, out);
        }
    }

    // The entries found in a tree against those its records call for.
    void Compare(const isam::Key& k, size_t ki, const std::vector<uint8_t>& expect, const std::vector<uint8_t>& found) {
        Faults& f = r_.index[ki];
        uint32_t esz = k.Esz(), slot = r_.layout.reclen + 1;
        size_t ne = expect.size() / esz, nf = found.size() / esz, i = 0, j = 0;
        std::vector<uint8_t> key(esz);
        uint32_t missing = 0, firstMissing = 0;
        while (i < ne || j < nf) {
            int c = i == ne ? 1 : j == nf ? -1 : std::memcmp(expect.data() + i * esz, found.data() + j * esz, esz);
            if (c == 0) {
                i++, j++;
                continue;
            }
            if (c < 0) {
                if (!missing++) firstMissing = isam::GetBE32(expect.data() + i * esz + k.klen);
                i++;
                continue;
            }
            const uint8_t* e = found.data() + j * esz;
            uint32_t n = isam::GetBE32(e + k.klen);
            j++;
            if (n == 0 || n > r_.nslots) {
                f.Add("an entry names " + Slot(n) + ", beyond the last slot");
                continue;
            }
            isam::MakeKey(k, data_.Slot(n, slot), key.data());
            bool match = std::memcmp(key.data(), e, k.klen) == 0;
            if (r_.state[n] == S_BAD) {
                // Whether it holds a record is for the repair to settle; the index is a witness.
                if (match) r_.named[n] = true;
                continue;
            }
            if (r_.state[n] == S_DELETED) f.Add("an entry names " + Slot(n) + ", which holds no record");
            else if (!match) f.Add("the entry for " + Slot(n) + " does not match the record's key");
            // An active slot whose key does match is met twice: its other entry is reported missing.
            else f.Add(Slot(n) + " has more than one entry");
        }
        if (missing == 1) f.Add(Slot(firstMissing) + " holds a record the index has no entry for");
        if (missing > 1)
            f.Add(std::to_string(missing) + " records have no entry in the index, the first in " + Slot(firstMissing));
    }

    // Walks a chain of list pages from first, handing each number they hold to each.
    template <class F>
    void Chain(uint32_t first, uint32_t use, uint16_t tag, Faults& f, F&& each) {
        const std::string what = UseText(use);
        for (uint32_t t = first; t != 0;) {
            if (!Claim(t, use, f) || !Sound(t, tag, f, "a page of " + what)) return;
            const uint8_t* pg = PageAt(t);
            uint32_t cnt = Head(pg).count;
            if (cnt > (PAGE - PHEAD) / 4) {
                f.Add(Pg(t) + " (" + what + ") holds a wrong number of entries");
                return;
            }
            for (uint32_t i = 0; i < cnt; ++i) {
                uint32_t v;
                std::memcpy(&v, pg + PHEAD + i * 4, 4);
                each(v);
            }
            t = Head(pg).link;
        }
    }

    void CheckFreePages(uint32_t first, Faults& f) {
        Chain(first, U_PAGETRUNK, isam::TAG_FREEPAGES, f, [&](uint32_t p) {
            if (p < isam::PG_FIRSTFREE) f.Add("the free page list names " + Pg(p) + ", a fixed page");
            else Claim(p, U_FREEPAGE, f);
        });
    }

    void CheckFreeSlots(uint32_t first, Faults& f) {
        Chain(first, U_SLOTTRUNK, isam::TAG_FREESLOTS, f, [&](uint32_t n) {
            if (n == 0 || n > r_.nslots) f.Add("the free slot list names " + Slot(n) + ", beyond the last slot");
            else if (r_.listed[n]) f.Add("the free slot list names " + Slot(n) + " twice");
            else if (r_.state[n] == S_ACTIVE) f.Add("the free slot list names " + Slot(n) + ", which holds a record");
            else r_.listed[n] = true;
        });
    }
};

}  // namespace

DataFile::~DataFile() {
    if (map_) ::munmap(map_, size_);
}

std::string DataFile::Open(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "cannot open " + path + ": " + std::strerror(errno);
    struct stat st;
    std::string why;
    if (::fstat(fd, &st) != 0) {
        why = "cannot read " + path + ": " + std::strerror(errno);
    } else if (st.st_size > 0) {
        void* m = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (m == MAP_FAILED) {
            why = "cannot read " + path + ": " + std::strerror(errno);
        } else {
            map_ = static_cast<uint8_t*>(m);
            size_ = size_t(st.st_size);
        }
    }
    ::close(fd);
    return why;
}

void SortEntries(std::vector<uint8_t>& all, uint32_t esz) {
    size_t n = all.size() / esz;
    std::vector<uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return std::memcmp(all.data() + size_t(a) * esz, all.data() + size_t(b) * esz, esz) < 0;
    });
    std::vector<uint8_t> sorted(all.size());
    for (size_t i = 0; i < n; ++i) std::memcpy(sorted.data() + i * esz, all.data() + size_t(order[i]) * esz, esz);
    all.swap(sorted);
}

bool CheckResult::Sound() const {
    if (!fatal.empty() || !data.Ok()) return false;
    for (const Faults& f : index)
        if (!f.Ok()) return false;
    return true;
}

namespace {

// The change sequence number of the control page, read from the bare file: it moves with
// every change, and is odd while one is under way; 0 when it cannot be read.
uint64_t RawSequence(const std::string& idx) {
    uint64_t seq = 0;
    int fd = ::open(idx.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    off_t at = off_t(isam::PG_CONTROL) * isam::PAGE + isam::PHEAD + off_t(offsetof(isam::Control, seq));
    if (::pread(fd, &seq, sizeof seq, at) != ssize_t(sizeof seq)) seq = 0;
    ::close(fd);
    return seq;
}

// The slot count of the control page read from the bare file, when its counters are whole
// and no change is under way.
bool RawSlotCount(const std::string& idx, uint32_t& n) {
    std::vector<uint8_t> pg(isam::PAGE);
    int fd = ::open(idx.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool got = ::pread(fd, pg.data(), pg.size(), off_t(isam::PG_CONTROL) * isam::PAGE) == ssize_t(pg.size());
    ::close(fd);
    isam::Control c;
    std::memcpy(&c, pg.data() + isam::PHEAD, sizeof c);
    if (!got || Head(pg.data()).tag != isam::TAG_CONTROL || c.jstate != 0 || (c.seq & 1) ||
        isam::CountersSum(c.cur) != c.cur.sum)
        return false;
    n = c.cur.nslots;
    return true;
}

// What a rebuild mends, told with the damage it mends: the index file is made again from the
// data file, counting the slots it holds.
constexpr char kRebuildMends[] = "; dcheck -b or -f rebuilds the index file from the data file";

// Whether the data file ends before the slots the bare index file counts.
bool DataShort(const Paths& p, uint32_t slot) {
    uint32_t counted = 0;
    struct stat st {};
    return slot > 1 && RawSlotCount(p.idx, counted) && ::stat(p.dat.c_str(), &st) == 0 &&
           uint64_t(st.st_size) / slot < counted;
}

// One pass over the file as it stands. table is the file opened through the library, or null
// when the library refused it (openErr says why).
CheckResult CheckOnce(const Paths& p, isam::Table* table, int openErr) {
    CheckResult r;
    try {
        if (table) {
            struct stat st;
            if (::fstat(table->ifd, &st) != 0) throw int(errno);
            table->MapIndex(size_t(st.st_size) / isam::PAGE * isam::PAGE, true);
            table->LoadDict();
            r.layout.reclen = table->dict.reclen;
            r.layout.keys = table->dict.keys;
            r.index.resize(r.layout.keys.size());
            if (uint64_t(table->dict.npages) * isam::PAGE > uint64_t(st.st_size)) {
                r.index[0].Add("the index file is shorter than its page count says");
                table = nullptr;
            }
        } else {
            r.layout = ReadLayout(p.idx);
            r.index.resize(r.layout.keys.size());
            if (r.layout.fromCopy)
                r.index[0].Add("the header page is unusable (" + r.layout.headerFault + "); its copy was read");
            else if (RawSequence(p.idx) & 1)
                r.index[0].Add("a change was cut short; the next process that may write the file undoes it");
            else if (DataShort(p, r.layout.reclen + 1))
                // The index file may be sound: what is wrong is told on the data line.
                r.index[0].Add("not checked: the library opens no file whose data file ends before the slots its "
                               "index file counts");
            else if (openErr == EBADFILE)
                r.index[0].Add("the library cannot open the index file: " + ErrorText(openErr) + kRebuildMends);
            else
                r.index[0].Add("the library cannot open the index file: " + ErrorText(openErr));
        }

        DataFile data;
        std::string why = data.Open(p.dat);
        if (!why.empty()) throw Failure{why};
        uint32_t slot = r.layout.reclen + 1;
        uint64_t whole = std::min<uint64_t>(data.Size() / slot, UINT32_MAX - 1);
        Checker c(r, data);
        // The slots in use, as the index file counts them; a tail beyond holds only free slots
        // (a partial one included, left by an append cut short).
        uint32_t counted = 0;
        bool known = table ? (counted = table->dict.nslots, true) : RawSlotCount(p.idx, counted);
        uint32_t n = known ? counted : uint32_t(whole);
        if (n > whole) {
            r.data.Add("the data file ends at slot " + std::to_string(whole) + ", the index file counts " +
                       std::to_string(n) + kRebuildMends);
            n = uint32_t(whole);
        }
        c.ScanSlots(n);
        if (table) {
            r.library = true;
            c.Walk(*table);
        } else {
            for (size_t i = 1; i < r.index.size(); ++i) r.index[i].Add("not checked, the index file being unusable");
            for (size_t ki = 0; ki < r.layout.keys.size(); ++ki)
                if (r.layout.keys[ki].nparts && !r.layout.keys[ki].Dups()) c.Expected(ki);
        }
    } catch (const Failure& f) {
        r.fatal = f.text;
    } catch (int e) {
        r.fatal = "the index file could not be read: " + ErrorText(e);
    } catch (const std::bad_alloc&) {
        r.fatal = "memory ran out";
    } catch (...) {
        r.fatal = "the index file could not be read";
    }
    return r;
}

}  // namespace

CheckResult Check(const Paths& p, const Opened* given) {
    if (given) return CheckOnce(p, given->table.get(), given->err);
    // An open that meets another process's change may be refused; only a refusal of a file
    // that did not change meanwhile counts.
    Opened own;
    for (int tries = 0;; ++tries) {
        uint64_t before = RawSequence(p.idx);
        own = OpenTable(p.base, ISINPUT);
        if (own.table || own.err == EFLOCKED || tries >= 100) break;
        if (RawSequence(p.idx) == before) break;
        ::usleep(1000);
    }
    if (own.err == EFLOCKED) {
        CheckResult r;
        r.fatal = p.shown + " is open for exclusive use in another process";
        return r;
    }
    if (!own.table) return CheckOnce(p, nullptr, own.err);
    // A descriptor that may write holds the change lock through the pass; one that may only
    // read passes again until no change fell in between.
    isam::Table& t = *own.table;
    auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (int tries = 0;; ++tries) {
        bool locked = false;
        try {
            locked = t.LockShared();
        } catch (int e) {
            // A change began just as the wait ended, changes kept coming, or one was cut short
            // and waits for a descriptor that may write to undo it: a few seconds settle which.
            if (std::chrono::steady_clock::now() < patience) continue;
            CheckResult r;
            r.fatal = "the index file could not be read: " + ErrorText(e);
            return r;
        }
        if (locked) {
            CheckResult r = CheckOnce(p, &t, 0);
            t.UnlockShared();
            return r;
        }
        uint64_t before = t.Seq();
        CheckResult r = CheckOnce(p, &t, 0);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (before == t.Seq() && !(before & 1)) return r;
        if (tries >= 100) {
            // What was read may mix states: say nothing of damage that may not be there.
            if (!r.Sound() && r.fatal.empty()) r.fatal = "the file kept changing while it was checked";
            return r;
        }
        ::usleep(1000);
    }
}

// Callers let the last line that names a part decide: sound parts first, then the damaged
// indexes, then the data file, whose damage no rebuild mends. A check that could not finish
// says so alone.
std::vector<std::string> VerdictLines(const CheckResult& r) {
    if (!r.fatal.empty()) return {"fatal " + r.fatal};
    std::vector<std::string> ok, index, data;
    (r.data.Ok() ? ok : data).push_back("checking data.." + r.data.Summary());
    for (size_t i = 0; i < r.index.size(); ++i)
        (r.index[i].Ok() ? ok : index).push_back("checking index " + std::to_string(i + 1) + ".." + r.index[i].Summary());
    ok.insert(ok.end(), index.begin(), index.end());
    ok.insert(ok.end(), data.begin(), data.end());
    return ok;
}

}  // namespace ovrin::dcheck
