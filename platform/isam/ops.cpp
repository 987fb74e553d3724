// Record operations of a descriptor: positioning, reads, writes and index maintenance.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <type_traits>

#include "platform/isam/isam_int.h"

namespace ovrin::isam {

namespace {

[[noreturn]] void Damaged() { throw int(EBADFILE); }

const PageHead* Head(const uint8_t* pg) { return reinterpret_cast<const PageHead*>(pg); }

// One modifying call: the write lock, the journal, and its undoing when the call fails.
class WriteCall {
public:
    explicit WriteCall(Table& t) : t_(t) {
        t_.LockWrite();
        try {
            t_.Begin();
        } catch (...) {
            t_.Abort();
            t_.UnlockWrite();
            throw;
        }
    }
    ~WriteCall() {
        if (!done_) t_.Abort();
        t_.UnlockWrite();
    }
    void Commit() {
        t_.Commit();
        done_ = true;
    }

private:
    Table& t_;
    bool done_ = false;
};

// What a read found.
struct Found {
    int err = 0;
    bool movePos = false;
    PosKind failKind = P_NONE;
    uint32_t n = 0;
    uint32_t leaf = 0;
    uint16_t slot = 0;
    uint64_t leafSerial = 0;
    bool placed = false;  // no equal key: on the next one instead, as ISNEAR asks
};

bool Active(Table& t, uint32_t n) { return t.Slot(n)[t.dict.reclen] == SLOT_ACTIVE; }

// Record-number order: the first active slot from n going up (or down); 0 when none.
uint32_t ScanSlots(Table& t, int64_t n, int step) {
    for (; n >= 1 && n <= int64_t(t.dict.nslots); n += step)
        if (Active(t, uint32_t(n))) return uint32_t(n);
    return 0;
}

}  // namespace

uint32_t Table::CurrentRecord() const {
    if (pos.kind != P_ON && pos.kind != P_BEFORE) throw int(ENOCURR);
    return pos.recnum;
}

// Runs a read without locks while no change is under way, checking afterwards that none began;
// falls back to the shared access lock when changes keep coming.
template <class F>
auto Table::Read(F&& attempt) {
    EnsureMapped();
    bool locked = false;
    struct Guard {
        Table& t;
        bool& locked;
        ~Guard() {
            if (locked) t.UnlockShared();
        }
    } guard{*this, locked};
    int tries = 0;
    auto again = [&]() {
        dictSerial = ~uint64_t(0);
        if (++tries >= 3 && !locked) locked = LockShared();
    };
    for (;;) {
        uint64_t s1 = Seq();
        if (!locked && (s1 & 1)) {
            locked = LockShared();
            continue;
        }
        try {
            LoadDict();
            auto r = attempt(s1);
            if (!locked) {
                std::atomic_thread_fence(std::memory_order_acquire);
                if (Seq() != s1) {
                    again();
                    continue;
                }
            }
            return r;
        } catch (const Remap&) {
            struct stat st;
            if (::fstat(ifd, &st) != 0) throw int(errno);
            size_t before = imapped;
            MapIndex(size_t(st.st_size) / PAGE * PAGE, true);
            if (imapped == before) {
                if (!locked && Seq() != s1) {
                    again();
                    continue;
                }
                Damaged();
            }
        } catch (int) {
            if (!locked && Seq() != s1) {
                again();
                continue;
            }
            throw;
        }
    }
}

// Brings the position's index number in line with the dictionary (indexes come and go).
static void ResolvePosition(Table& t) {
    Position& p = t.pos;
    if (p.index == 0) return;
    if (size_t(p.index) <= t.dict.keys.size() && t.dict.keys[size_t(p.index - 1)].id == p.keyId) return;
    for (size_t i = 0; i < t.dict.keys.size(); ++i)
        if (t.dict.keys[i].id == p.keyId) {
            p.index = int(i + 1);
            return;
        }
    p = Position{};
    p.kind = P_BEFORE_FIRST;
    p.index = 1;
    p.keyId = t.dict.keys[0].id;
}

static int FindIndex(const Table& t, const keydesc& kd) {
    if (kd.k_nparts == 0) return 0;
    Key want;
    want.nparts = uint16_t(std::clamp<int>(kd.k_nparts, 0, NPARTS));
    if (kd.k_nparts < 0 || kd.k_nparts > NPARTS) return -1;
    for (int i = 0; i < want.nparts; ++i)
        want.parts[i] = Part{uint16_t(kd.k_part[i].kp_start), uint16_t(kd.k_part[i].kp_leng), uint16_t(kd.k_part[i].kp_type)};
    for (size_t i = 0; i < t.dict.keys.size(); ++i)
        if (t.dict.keys[i].SameParts(want)) return int(i + 1);
    return -1;
}

namespace {

// Records lie in the data file in the order they were written, so a walk in key order meets
// them at random: each one a wait for memory. Asking for the records a few entries ahead
// lets those waits overlap.
constexpr int READ_AHEAD = 12;

// Asks for a record's slot, from its first byte to its closing one.
[[gnu::always_inline]] inline void AskForSlot(const uint8_t* s, size_t reclen) {
    __builtin_prefetch(s);
    __builtin_prefetch(s + reclen);
}

// Asks for the records of entries [from, to) of the leaf. Only a hint: a record beyond the
// mapping or a stale entry is simply skipped. Inlined on purpose: a prefetch counts as no
// effect, so a call of its own would be judged pure and dropped by the optimiser.
[[gnu::always_inline]] inline void ReadAhead(const Table& t, const Key& k, const uint8_t* leaf, int from, int to) {
    // The count is clipped to what a leaf can hold: a change under way may be rewriting it.
    // A walk asks for one entry a step, so the division by the entry size is made only when
    // the entries asked for would run past the page.
    from = std::max(from, 0);
    to = std::min<int>(to, int(Head(leaf)->count));
    if (to > 0 && size_t(to) * k.Esz() > PAGE - PHEAD) to = int((PAGE - PHEAD) / k.Esz());
    for (int i = from; i < to; ++i) {
        uint32_t n = GetBE32(leaf + PHEAD + size_t(i) * k.Esz() + k.klen);
        if (n == 0 || size_t(n) * t.dict.slot > t.dmapped) continue;
        AskForSlot(t.dmap + size_t(n - 1) * t.dict.slot, t.dict.reclen);
    }
}

// Positions on the entry the cursor points at and copies its record out; a walk (step 1 or
// -1) reads ahead in its direction.
void Deliver(Table& t, const Key& k, const Cursor& c, uint8_t* rec, Found& f, std::vector<uint8_t>& entry,
             int step = 0) {
    const uint8_t* e = t.Entry(k, c);
    entry.assign(e, e + k.Esz());
    f.n = GetBE32(e + k.klen);
    f.leaf = c.page[c.depth - 1];
    f.slot = c.idx[c.depth - 1];
    const uint8_t* leaf = t.imap + size_t(f.leaf) * PAGE;
    f.leafSerial = __atomic_load_n(&Head(leaf)->serial, __ATOMIC_ACQUIRE);
    if (step != 0 && t.dmap) {
        // Entering a leaf asks for the whole distance, then one entry per step keeps it.
        int at = int(f.slot);
        if (t.pos.kind == P_ON && t.pos.leaf == f.leaf && t.pos.leafSerial == f.leafSerial)
            ReadAhead(t, k, leaf, at + step * READ_AHEAD, at + step * READ_AHEAD + 1);
        else if (step > 0)
            ReadAhead(t, k, leaf, at + 1, at + 1 + READ_AHEAD);
        else
            ReadAhead(t, k, leaf, at - READ_AHEAD, at);
    }
    const uint8_t* s = t.Slot(f.n);
    if (s[t.dict.reclen] != SLOT_ACTIVE) Damaged();
    if (rec) std::memcpy(rec, s, t.dict.reclen);
}

void DeliverSlot(Table& t, uint32_t n, uint8_t* rec, Found& f, std::vector<uint8_t>& entry) {
    entry.resize(4);
    PutBE32(entry.data(), n);
    f.n = n;
    f.leaf = 0;
    if (rec) std::memcpy(rec, t.Slot(n), t.dict.reclen);
}

// The cursor of the position when the leaf it was seen on is unchanged.
bool CachedCursor(Table& t, const Key& k, Cursor& c) {
    const Position& p = t.pos;
    if (p.kind != P_ON || p.leaf == 0 || p.leaf >= t.dict.npages || size_t(p.leaf + 1) * PAGE > t.imapped) return false;
    const uint8_t* pg = t.imap + size_t(p.leaf) * PAGE;
    if (__atomic_load_n(&Head(pg)->serial, __ATOMIC_ACQUIRE) != p.leafSerial) return false;
    if (Head(pg)->tag != TAG_LEAF || Head(pg)->owner != k.id || p.slot >= Head(pg)->count) return false;
    if (p.entry.size() != k.Esz() || std::memcmp(pg + PHEAD + size_t(p.slot) * k.Esz(), p.entry.data(), k.Esz()) != 0)
        return false;
    c.depth = 1;
    c.page[0] = p.leaf;
    c.idx[0] = p.slot;
    return true;
}

}  // namespace

// A plain step tries the leaf first; everything else, and a step the leaf cannot decide, takes
// the full read, kept out of line so that the step pays for none of its frame.
int Table::ReadRecord(char* rec, int mode) {
    // A testing step takes the leaf too while no other holder has a record or file lock to meet.
    int step = mode & ~ISTESTLOCK;
    if ((step == ISNEXT || step == ISPREV) && canRead && imap && (step == mode || NoOtherLocks()) &&
        ReadRun(reinterpret_cast<uint8_t*>(rec), 1, step == ISNEXT ? 1 : -1) == 1)
        return 0;
    return ReadRecordFully(rec, mode);
}

// The next (step 1) or previous (-1) entries of the leaf the position stands on, read straight
// from the mapping, when nothing at all has changed in the file since the position was taken:
// the same change number means the same dictionary, counters, pages and records, so none of the
// checks of a full read can come out otherwise. 0, with nothing moved, whenever a full read must
// decide the first step: a change since (or under way), the edge of the leaf, a record outside
// the mapping or not active; a run ends before such a step. Every record and entry is copied
// before the one check of the change number, so a change that begins during the copies fails
// the whole run and moves nothing: an entry copied after the check could let the next full read
// resume from a key the walk never stood on. Each entry is compared with the copy of the one
// before, as a single step compares with the position's own copy.
int Table::ReadRun(uint8_t* out, int max, int step) {
    if (max < 1 || !canRead || !imap || dict.slot == 0) return 0;
    Position& p = pos;
    uint64_t s = __atomic_load_n(&Ctl()->seq, __ATOMIC_ACQUIRE);
    if (s != p.seq || (s & 1) || p.kind != P_ON || p.leaf == 0 || p.index <= 0) return 0;
    const Key* k = IndexKey(p.index);
    if (!k) return 0;
    uint32_t esz = k->Esz();
    if (p.entry.size() != esz || size_t(p.leaf + 1) * PAGE > imapped) return 0;
    const uint8_t* leaf = imap + size_t(p.leaf) * PAGE;
    // A change under way may be rewriting the count: the walk stays inside the page whatever it
    // says. The bounds of the walk and of the record numbers are settled once for the run; a
    // plain step is a run of one, so each division is made only when its bound can bite.
    int count = int(Head(leaf)->count);
    if (size_t(count) * esz > PAGE - PHEAD) count = int((PAGE - PHEAD) / esz);
    int at = int(p.slot);
    int room = step > 0 ? count - 1 - at : (at <= count ? at : 0);
    if (room < 1) return 0;
    max = std::min(max, room);
    if (run.size() < size_t(max) * esz) run.resize(size_t(max) * esz);
    uint32_t plen = k->Dups() ? esz : k->klen;
    uint32_t slots = dict.nslots;
    if (size_t(slots) * dict.slot > dmapped) slots = uint32_t(dmapped / dict.slot);
    const uint8_t* before = p.entry.data();
    const uint8_t* first = leaf + PHEAD + size_t(at + step) * esz;
    ptrdiff_t stride = step * ptrdiff_t(esz);
    size_t reclen = dict.reclen, slotSize = dict.slot;
    uint32_t klen = k->klen;
    uint32_t n = 0;
    // One loop for each direction, so that the walk carries no test of it.
    auto walk = [&](auto direction) {
        constexpr int dir = decltype(direction)::value;
        int got = 0;
        int ahead = at + (1 + READ_AHEAD) * dir;
        for (const uint8_t* e = first; got < max; before = e, e += stride, ahead += dir) {
            int order = KeyCompare(e, before, plen);
            if (dir > 0 ? order <= 0 : order >= 0) break;
            uint32_t m = GetBE32(e + klen);
            if (m - 1 >= slots) break;
            const uint8_t* slot = dmap + size_t(m - 1) * slotSize;
            if (slot[reclen] != SLOT_ACTIVE) break;
            if (unsigned(ahead) < unsigned(count)) {
                uint32_t r = GetBE32(e + READ_AHEAD * stride + klen);
                if (r - 1 < slots) AskForSlot(dmap + size_t(r - 1) * slotSize, reclen);
            }
            std::memcpy(out + size_t(got) * reclen, slot, reclen);
            n = m;
            ++got;
        }
        return got;
    };
    int got = step > 0 ? walk(std::integral_constant<int, 1>{}) : walk(std::integral_constant<int, -1>{});
    if (got == 0) return 0;
    // The entries walked, in the order they were met; still before the check, like the records.
    if (step > 0) {
        std::memcpy(run.data(), first, size_t(got) * esz);
    } else {
        for (int i = 0; i < got; ++i) std::memcpy(run.data() + size_t(i) * esz, first + i * stride, esz);
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    if (__atomic_load_n(&Ctl()->seq, __ATOMIC_RELAXED) != s) return 0;
    std::memcpy(p.entry.data(), run.data() + size_t(got - 1) * esz, esz);
    at += got * step;
    p.recnum = n;
    p.slot = uint16_t(at);
    isrecnum = long(n);
    runCount = got;
    runStep = step;
    return got;
}

bool Table::RunBack(int back) {
    if (back == 0) return true;
    const Key* k = IndexKey(pos.index);
    if (back < 0 || back >= runCount || pos.kind != P_ON || !k) return false;
    uint32_t esz = k->Esz();
    // Only the position the run left: any read since has moved it on its own.
    const uint8_t* last = run.data() + size_t(runCount - 1) * esz;
    if (pos.entry.size() != esz || std::memcmp(pos.entry.data(), last, esz) != 0) return false;
    int at = int(pos.slot) - back * runStep;
    if (at < 0) return false;
    runCount -= back;
    std::memcpy(pos.entry.data(), run.data() + size_t(runCount - 1) * esz, esz);
    pos.slot = uint16_t(at);
    pos.recnum = GetBE32(pos.entry.data() + k->klen);
    isrecnum = long(pos.recnum);
    return true;
}

[[gnu::noinline]] int Table::ReadRecordFully(char* rec, int mode) {
    int m = mode & ~(ISLOCK | ISNEAR | ISTESTLOCK);
    bool lock = (mode & ISLOCK) != 0;
    bool test = (mode & ISTESTLOCK) != 0;
    bool near = (mode & ISNEAR) != 0;
    if (m < ISFIRST || m > ISGTEQ || (near && m != ISEQUAL) || (lock && test)) throw int(EBADARG);
    if (!canRead) throw int(ENOTOPEN);
    uint8_t* out = reinterpret_cast<uint8_t*>(rec);
    long wantRecnum = isrecnum;
    // The key to look for, taken before any attempt: a read that is tried again must not look
    // for what an interrupted attempt left in the buffer. The descriptor's own buffer keeps its
    // room, so a read by key allocates nothing once the first has run.
    std::vector<uint8_t>& given = wanted;
    if (m == ISEQUAL || m == ISGREAT || m == ISGTEQ) given.assign(out, out + dict.reclen);
    for (;;) {
        uint64_t seen = 1;
        Found f = Read([&](uint64_t s1) {
            seen = s1;
            ResolvePosition(*this);
            Found r;
            const Key* k = IndexKey(pos.index);
            std::vector<uint8_t>& entry = scratch;
            if (!k) {
                uint32_t n = 0, cur = pos.recnum;
                switch (m) {
                case ISFIRST:
                    n = ScanSlots(*this, 1, 1);
                    if (!n) r = Found{EENDFILE, true, P_BEFORE_FIRST};
                    break;
                case ISLAST:
                    n = ScanSlots(*this, dict.nslots, -1);
                    if (!n) r = Found{EENDFILE, true, P_AFTER_LAST};
                    break;
                case ISNEXT:
                    if (pos.kind == P_AFTER_LAST) n = 0;
                    else if (pos.kind == P_ON) n = ScanSlots(*this, int64_t(cur) + 1, 1);
                    else if (pos.kind == P_BEFORE) n = ScanSlots(*this, cur, 1);
                    else n = ScanSlots(*this, 1, 1);
                    if (!n) r = Found{EENDFILE, true, P_AFTER_LAST};
                    break;
                case ISPREV:
                    if (pos.kind == P_BEFORE_FIRST || pos.kind == P_NONE) n = 0;
                    else if (pos.kind == P_AFTER_LAST) n = ScanSlots(*this, dict.nslots, -1);
                    else n = ScanSlots(*this, int64_t(cur) - 1, -1);
                    if (!n) r = Found{EENDFILE, true, P_BEFORE_FIRST};
                    break;
                case ISCURR:
                    if (pos.kind != P_ON && pos.kind != P_BEFORE) r.err = ENOCURR;
                    else if (cur == 0 || cur > dict.nslots || !Active(*this, cur)) r.err = ENOREC;
                    else n = cur;
                    break;
                case ISEQUAL:
                    if (wantRecnum >= 1 && wantRecnum <= long(dict.nslots) && Active(*this, uint32_t(wantRecnum)))
                        n = uint32_t(wantRecnum);
                    else if (near && (n = ScanSlots(*this, std::max<int64_t>(1, wantRecnum), 1)) != 0)
                        r.placed = true;
                    else r.err = near ? EENDFILE : ENOREC;
                    break;
                default:
                    n = ScanSlots(*this, std::max<int64_t>(1, wantRecnum + (m == ISGREAT ? 1 : 0)), 1);
                    if (!n) r.err = ENOREC;
                    break;
                }
                if (!r.err) DeliverSlot(*this, n, out, r, entry);
                return r;
            }
            Cursor c;
            bool ok = false;
            uint32_t esz = k->Esz();
            // In a unique index the key alone places a position: a record deleted and written
            // again under the same key is not met twice in one scan.
            uint32_t plen = k->Dups() ? esz : k->klen;
            switch (m) {
            case ISFIRST:
                ok = First(*k, c);
                if (!ok) r = Found{EENDFILE, true, P_BEFORE_FIRST};
                break;
            case ISLAST:
                ok = Last(*k, c);
                if (!ok) r = Found{EENDFILE, true, P_AFTER_LAST};
                break;
            case ISNEXT:
                if (pos.kind == P_AFTER_LAST) ok = false;
                else if (pos.kind == P_ON) ok = CachedCursor(*this, *k, c) && c.idx[0] + 1 < Head(imap + size_t(c.page[0]) * PAGE)->count
                                                ? (c.idx[0]++, true)
                                                : Seek(*k, pos.entry.data(), plen, true, c);
                else if (pos.kind == P_BEFORE) ok = Seek(*k, pos.entry.data(), plen, false, c);
                else ok = First(*k, c);
                if (!ok) r = Found{EENDFILE, true, P_AFTER_LAST};
                break;
            case ISPREV:
                if (pos.kind == P_BEFORE_FIRST || pos.kind == P_NONE) ok = false;
                else if (pos.kind == P_AFTER_LAST) ok = Last(*k, c);
                else if (pos.kind == P_ON && CachedCursor(*this, *k, c) && c.idx[0] > 0) ok = (c.idx[0]--, true);
                else ok = Seek(*k, pos.entry.data(), plen, false, c) ? Prev(*k, c) : Last(*k, c);
                if (!ok) r = Found{EENDFILE, true, P_BEFORE_FIRST};
                break;
            case ISCURR: {
                if (pos.kind != P_ON && pos.kind != P_BEFORE) {
                    r.err = ENOCURR;
                    break;
                }
                uint32_t n = pos.recnum;
                if (n == 0 || n > dict.nslots || !Active(*this, n)) {
                    r.err = ENOREC;
                    break;
                }
                // The record may have moved in this index since: position by what it holds now.
                const uint8_t* s = Slot(n);
                entry.resize(esz);
                MakeKey(*k, s, entry.data());
                PutBE32(entry.data() + k->klen, n);
                std::memcpy(out, s, dict.reclen);
                r.n = n;
                return r;
            }
            default: {
                keybuf.resize(esz);
                MakeKey(*k, given.data(), keybuf.data());
                ok = Seek(*k, keybuf.data(), k->klen, m == ISGREAT, c);
                if (ok && m == ISEQUAL && std::memcmp(Entry(*k, c), keybuf.data(), k->klen) != 0) {
                    // The descent has found where ISGTEQ would stand: no second one is needed.
                    if (near) r.placed = true;
                    else ok = false;
                }
                if (!ok) r.err = near ? EENDFILE : ENOREC;
                break;
            }
            }
            // A walk only ever moves on: what it meets next lies beyond the entry it stands on.
            // Keys out of order in a damaged tree would otherwise lead it round in a circle.
            if (ok && (m == ISNEXT || m == ISPREV) && (pos.kind == P_ON || pos.kind == P_BEFORE) &&
                pos.entry.size() >= plen) {
                int order = std::memcmp(Entry(*k, c), pos.entry.data(), plen);
                if (m == ISNEXT ? (order < 0 || (order == 0 && pos.kind == P_ON)) : order >= 0) Damaged();
            }
            int step = m == ISNEXT || m == ISFIRST ? 1 : m == ISPREV || m == ISLAST ? -1 : 0;
            if (ok) Deliver(*this, *k, c, out, r, entry, step);
            return r;
        });
        if (f.err) {
            if (f.movePos) pos.kind = f.failKind;
            return f.err;
        }
        pos.kind = P_ON;
        pos.entry = scratch;
        pos.recnum = f.n;
        pos.leaf = f.leaf;
        pos.slot = f.slot;
        pos.leafSerial = f.leafSerial;
        // The change number the position was read under: while it stands, the next step in the
        // leaf needs no full read.
        pos.seq = seen;
        isrecnum = long(f.n);
        if (f.placed) return ENOREC;
        if (!lock && !test) return 0;

        // A locking read: another process's whole-file lock or record lock stops it, the record
        // staying in the buffer and the position on it.
        pid_t h = FileLockHolder();
        if (h != 0) {
            ispid = h > 0 ? h : 0;
            throw int(ELOCKED);
        }
        // Asks the kernel only while some other holder has record locks of the file at all.
        if (test) {
            if (RecordLockedElsewhere(f.n)) throw int(ELOCKED);
            return 0;
        }
        bool had = locks.count(f.n) != 0;
        LockRecord(f.n, false);
        // Deliver the record as it is now that it is locked; it may have changed or gone meanwhile.
        bool still = Read([&](uint64_t) {
            if (f.n > dict.nslots || !Active(*this, f.n)) return false;
            std::memcpy(out, Slot(f.n), dict.reclen);
            return true;
        });
        if (still) return 0;
        if (!had) ReleaseRecord(f.n);
        if (m == ISCURR || m == ISEQUAL) return ENOREC;
    }
}

void Table::Start(const keydesc* kd, int len, const char* rec, int mode) {
    int m = mode & 0xFF;
    if (!kd || (m != ISFIRST && m != ISLAST && m != ISEQUAL && m != ISGREAT && m != ISGTEQ)) throw int(EBADARG);
    if (!canRead) throw int(ENOTOPEN);
    const uint8_t* in = reinterpret_cast<const uint8_t*>(rec);
    long wantRecnum = isrecnum;
    struct Result {
        int err = 0;
        int index = 0;
        PosKind kind = P_NONE;
        uint32_t n = 0;
    };
    Result res = Read([&](uint64_t) {
        Result r;
        int index = FindIndex(*this, *kd);
        if (index < 0) {
            r.err = EBADKEY;
            return r;
        }
        // A key of no parts names a record by its number (isrecnum) and positions on it in
        // the order the descriptor reads in, which it keeps.
        bool byNumber = index == 0;
        if (byNumber) {
            ResolvePosition(*this);
            index = pos.index;
        }
        r.index = index;
        const Key* k = IndexKey(index);
        std::vector<uint8_t>& entry = scratch;
        if (k && byNumber && m != ISFIRST && m != ISLAST) {
            int64_t from = std::max<int64_t>(1, wantRecnum + (m == ISGREAT ? 1 : 0));
            uint32_t n = ScanSlots(*this, from, 1);
            if (!n || (m == ISEQUAL && n != uint32_t(wantRecnum))) {
                r.err = ENOREC;
                r.kind = P_AFTER_LAST;
                return r;
            }
            entry.resize(k->Esz());
            MakeKey(*k, Slot(n), entry.data());
            PutBE32(entry.data() + k->klen, n);
            r.kind = P_BEFORE;
            r.n = n;
            return r;
        }
        if (!k) {
            uint32_t n = 0;
            switch (m) {
            case ISFIRST:
                n = ScanSlots(*this, 1, 1);
                r.kind = n ? P_BEFORE : P_BEFORE_FIRST;
                break;
            case ISLAST:
                n = ScanSlots(*this, dict.nslots, -1);
                r.kind = P_AFTER_LAST;
                break;
            default: {
                int64_t from = std::max<int64_t>(1, wantRecnum + (m == ISGREAT ? 1 : 0));
                n = ScanSlots(*this, from, 1);
                if (m == ISEQUAL && n != uint32_t(wantRecnum)) r.err = ENOREC;
                else if (!n) r.err = ENOREC;
                r.kind = n ? P_BEFORE : P_AFTER_LAST;
                break;
            }
            }
            entry.resize(4);
            PutBE32(entry.data(), n);
            r.n = n;
            return r;
        }
        uint32_t esz = k->Esz();
        if (len < 0 || len > k->klen) {
            r.err = EBADARG;
            return r;
        }
        uint32_t tlen = len == 0 ? k->klen : uint32_t(len);
        Cursor c;
        bool ok;
        switch (m) {
        case ISFIRST:
            ok = First(*k, c);
            r.kind = ok ? P_BEFORE : P_BEFORE_FIRST;
            break;
        case ISLAST:
            ok = Last(*k, c);
            r.kind = P_AFTER_LAST;
            break;
        default:
            keybuf.resize(esz);
            MakeKey(*k, in, keybuf.data());
            ok = Seek(*k, keybuf.data(), tlen, m == ISGREAT, c);
            r.kind = ok ? P_BEFORE : P_AFTER_LAST;
            if (!ok || (m == ISEQUAL && std::memcmp(Entry(*k, c), keybuf.data(), tlen) != 0)) r.err = ENOREC;
            break;
        }
        if (ok) {
            const uint8_t* e = Entry(*k, c);
            entry.assign(e, e + esz);
            r.n = GetBE32(e + k->klen);
        }
        return r;
    });
    if (res.err == EBADKEY || res.err == EBADARG) throw int(res.err);
    pos = Position{};
    pos.index = res.index;
    pos.keyId = res.index ? dict.keys[size_t(res.index - 1)].id : 0;
    pos.kind = res.kind;
    pos.entry = scratch;
    pos.recnum = res.kind == P_BEFORE ? res.n : 0;
    if (res.n) isrecnum = long(res.n);
    if (res.err) throw int(res.err);
}

uint32_t Table::WriteRecord(const char* rec, bool lock) {
    if (!canWrite) throw int(ENOTOPEN);
    const uint8_t* r = reinterpret_cast<const uint8_t*>(rec);
    WriteCall call(*this);
    // The entries lie one after the other, in key order: each loop finds its own by adding up.
    size_t total = 0;
    for (const Key& k : dict.keys) total += k.nparts ? k.Esz() : 0;
    entries.resize(total);
    // A unique key's check finds the place its entry goes: no page of that key's tree changes
    // before the entry goes in (the slot and the other keys' trees are other pages).
    places.resize(dict.keys.size());
    size_t at = 0;
    for (size_t i = 0; i < dict.keys.size(); ++i) {
        const Key& k = dict.keys[i];
        places[i].depth = 0;
        if (!k.nparts) continue;
        MakeKey(k, r, entries.data() + at);
        // Refused before anything changed: the keyed driver meets this on every rewrite it
        // tries as a plain write first, so it is reported without unwinding.
        if (!k.Dups() && FindKey(k, entries.data() + at, &places[i])) return 0;
        at += k.Esz();
    }
    uint32_t n = AllocSlot();
    bool tx = InTransaction(*this);
    if (tx) {
        LockRecord(n, true);
    } else if (lock) {
        // A free slot that another descriptor still holds locked (a record it deleted) is
        // written all the same, unlocked: the write itself must not fail for it.
        try {
            LockRecord(n, false);
        } catch (int e) {
            if (e != ELOCKED) throw;
        }
    }
    WriteSlot(n, r, SLOT_ACTIVE);
    at = 0;
    for (size_t i = 0; i < dict.keys.size(); ++i) {
        Key& k = dict.keys[i];
        if (!k.nparts) continue;
        PutBE32(entries.data() + at + k.klen, n);
        Insert(k, entries.data() + at, &places[i]);
        at += k.Esz();
    }
    dict.nrecords++;
    if (tx) LogUndo(*this, U_INSERT, n, r, dict.reclen);
    call.Commit();
    return n;
}

// Replaces record n. Caller runs the change.
void Table::Update(uint32_t n, const uint8_t* rec, bool keepPrimary, bool log) {
    if (n == 0 || n > dict.nslots) throw int(ENOREC);
    if (RecordLockedElsewhere(n)) throw int(ELOCKED);
    const uint8_t* s = Slot(n);
    if (s[dict.reclen] != SLOT_ACTIVE) throw int(ENOREC);
    oldrec.assign(s, s + dict.reclen);
    // Each key's old entry, then its new one, key after key.
    size_t total = 0;
    for (const Key& k : dict.keys) total += k.nparts ? 2 * k.Esz() : 0;
    entries.resize(total);
    size_t at = 0;
    for (size_t i = 0; i < dict.keys.size(); ++i) {
        const Key& k = dict.keys[i];
        if (!k.nparts) continue;
        uint8_t* eo = entries.data() + at;
        uint8_t* en = eo + k.Esz();
        at += 2 * k.Esz();
        MakeKey(k, oldrec.data(), eo);
        MakeKey(k, rec, en);
        PutBE32(eo + k.klen, n);
        PutBE32(en + k.klen, n);
        if (std::memcmp(eo, en, k.klen) == 0) continue;
        if (i == 0 && keepPrimary) throw int(EPRIMKEY);
        if (!k.Dups() && FindKey(k, en)) throw int(EDUPL);
    }
    bool tx = log && InTransaction(*this);
    if (tx) LockRecord(n, true);
    at = 0;
    for (Key& k : dict.keys) {
        if (!k.nparts) continue;
        uint8_t* eo = entries.data() + at;
        uint8_t* en = eo + k.Esz();
        at += 2 * k.Esz();
        // Only the keys the new record changes move.
        if (std::memcmp(eo, en, k.klen) == 0) continue;
        Remove(k, eo);
        Insert(k, en);
    }
    WriteSlot(n, rec, SLOT_ACTIVE);
    if (tx) LogUndo(*this, U_REWRITE, n, oldrec.data(), dict.reclen);
}

// Deletes record n. Caller runs the change.
void Table::Erase(uint32_t n, bool log) {
    if (n == 0 || n > dict.nslots) throw int(ENOREC);
    if (RecordLockedElsewhere(n)) throw int(ELOCKED);
    const uint8_t* s = Slot(n);
    if (s[dict.reclen] != SLOT_ACTIVE) throw int(ENOREC);
    oldrec.assign(s, s + dict.reclen);
    bool tx = log && InTransaction(*this);
    if (tx) LockRecord(n, true);
    for (Key& k : dict.keys) {
        if (!k.nparts) continue;
        entries.resize(k.Esz());
        MakeKey(k, oldrec.data(), entries.data());
        PutBE32(entries.data() + k.klen, n);
        Remove(k, entries.data());
    }
    WriteClosing(n, SLOT_DELETED);
    dict.nrecords--;
    // A record deleted in a transaction keeps its slot until the end, so a rollback finds it free.
    if (tx) txFreed.push_back(n);
    else FreeSlot(n);
    if (tx) LogUndo(*this, U_DELETE, n, oldrec.data(), dict.reclen);
}

void Table::Restore(uint32_t n, const uint8_t* rec) {
    WriteCall call(*this);
    if (n == 0 || n > dict.nslots || Active(*this, n)) throw int(ENOREC);
    for (Key& k : dict.keys) {
        if (!k.nparts) continue;
        entries.resize(k.Esz());
        MakeKey(k, rec, entries.data());
        if (!k.Dups() && FindKey(k, entries.data())) throw int(EDUPL);
    }
    WriteSlot(n, rec, SLOT_ACTIVE);
    for (Key& k : dict.keys) {
        if (!k.nparts) continue;
        entries.resize(k.Esz());
        MakeKey(k, rec, entries.data());
        PutBE32(entries.data() + k.klen, n);
        Insert(k, entries.data());
    }
    dict.nrecords++;
    call.Commit();
    txFreed.erase(std::remove(txFreed.begin(), txFreed.end(), n), txFreed.end());
}

void Table::Put(uint32_t n, const uint8_t* rec) {
    WriteCall call(*this);
    Update(n, rec, false, false);
    call.Commit();
}

void Table::FreeDeferred() {
    if (txFreed.empty()) return;
    WriteCall call(*this);
    for (uint32_t n : txFreed)
        if (n <= dict.nslots && !Active(*this, n)) FreeSlot(n);
    call.Commit();
    txFreed.clear();
}

static uint32_t FindByPrimary(Table& t, const uint8_t* rec) {
    const Key& k = t.dict.keys[0];
    if (!k.nparts) throw int(EBADARG);
    t.keybuf.resize(k.Esz());
    MakeKey(k, rec, t.keybuf.data());
    uint32_t n = t.FindKey(k, t.keybuf.data());
    if (!n) throw int(ENOREC);
    return n;
}

void Table::Rewrite(const char* rec) {
    if (!canWrite) throw int(ENOTOPEN);
    const uint8_t* r = reinterpret_cast<const uint8_t*>(rec);
    WriteCall call(*this);
    uint32_t n = FindByPrimary(*this, r);
    Update(n, r, false, true);
    call.Commit();
    isrecnum = long(n);
}

void Table::RewriteCurrent(const char* rec) {
    if (!canWrite) throw int(ENOTOPEN);
    const uint8_t* r = reinterpret_cast<const uint8_t*>(rec);
    WriteCall call(*this);
    ResolvePosition(*this);
    uint32_t n = CurrentRecord();
    Update(n, r, true, true);
    call.Commit();
    isrecnum = long(n);
    // Stay on the record, wherever its new key puts it in the current index.
    if (const Key* k = IndexKey(pos.index)) {
        pos.entry.resize(k->Esz());
        MakeKey(*k, r, pos.entry.data());
        PutBE32(pos.entry.data() + k->klen, n);
        pos.leaf = 0;
    }
}

void Table::DeleteByKey(const char* rec) {
    if (!canWrite) throw int(ENOTOPEN);
    WriteCall call(*this);
    uint32_t n = FindByPrimary(*this, reinterpret_cast<const uint8_t*>(rec));
    Erase(n, true);
    call.Commit();
    isrecnum = long(n);
    ReleaseRecord(n);
}

void Table::DeleteCurrent() {
    if (!canWrite) throw int(ENOTOPEN);
    WriteCall call(*this);
    ResolvePosition(*this);
    uint32_t n = CurrentRecord();
    Erase(n, true);
    call.Commit();
    isrecnum = long(n);
    ReleaseRecord(n);
}

void Table::ReleaseCurrent() {
    Read([&](uint64_t) {
        ResolvePosition(*this);
        return 0;
    });
    if (pos.kind == P_ON || pos.kind == P_BEFORE) ReleaseRecord(pos.recnum);
}

void Table::DeleteRecord(uint32_t n) {
    if (!canWrite) throw int(ENOTOPEN);
    WriteCall call(*this);
    Erase(n, true);
    call.Commit();
    isrecnum = long(n);
    ReleaseRecord(n);
}

void Table::AddIndex(const keydesc& kd) {
    if (!canWrite) throw int(ENOTOPEN);
    WriteCall call(*this);
    Key k = CheckKey(kd, dict.reclen, false);
    if (OpenElsewhere()) throw int(EFLOCKED);
    for (const Key& o : dict.keys)
        if (o.SameParts(k)) throw int(EKEXISTS);
    uint32_t used = 0;
    for (const Key& o : dict.keys) used += sizeof(KeyHeadRec) + o.nparts * sizeof(KeyPartRec);
    if (used + sizeof(KeyHeadRec) + k.nparts * sizeof(KeyPartRec) > PAGE - KEYTABLE) throw int(ETOOMANY);
    // A fresh id, so that pages of a dropped index never pass for this one's.
    uint16_t id = uint16_t(dict.nextid);
    for (int guard = 0; guard < 65536; ++guard) {
        if (id != 0 && std::none_of(dict.keys.begin(), dict.keys.end(), [&](const Key& o) { return o.id == id; })) break;
        id++;
    }
    k.id = id;
    dict.nextid = uint32_t(uint16_t(id + 1));

    uint32_t esz = k.Esz();
    std::vector<uint8_t> all;
    all.reserve(size_t(dict.nrecords) * esz);
    size_t n = 0;
    for (uint32_t r = 1; r <= dict.nslots; ++r) {
        const uint8_t* s = Slot(r);
        if (s[dict.reclen] != SLOT_ACTIVE) continue;
        all.resize((n + 1) * esz);
        MakeKey(k, s, all.data() + n * esz);
        PutBE32(all.data() + n * esz + k.klen, r);
        n++;
    }
    std::vector<uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return std::memcmp(all.data() + size_t(a) * esz, all.data() + size_t(b) * esz, esz) < 0; });
    std::vector<uint8_t> sorted(n * esz);
    for (size_t i = 0; i < n; ++i) std::memcpy(sorted.data() + i * esz, all.data() + size_t(order[i]) * esz, esz);
    all.clear();
    if (!k.Dups())
        for (size_t i = 1; i < n; ++i)
            if (std::memcmp(sorted.data() + (i - 1) * esz, sorted.data() + i * esz, k.klen) == 0) throw int(EDUPL);
    EnsureIndexRoom(n * esz / (PAGE / 2) + 64);
    k.root = BuildTree(k, sorted, n);
    dict.keys.push_back(k);
    chg->dictChanged = true;
    call.Commit();
}

void Table::DelIndex(const keydesc& kd) {
    if (!canWrite) throw int(ENOTOPEN);
    WriteCall call(*this);
    int index = FindIndex(*this, kd);
    if (index < 0 || index == 0) throw int(EBADKEY);
    if (index == 1) throw int(EPRIMKEY);
    if (OpenElsewhere()) throw int(EFLOCKED);
    DropTree(dict.keys[size_t(index - 1)]);
    dict.keys.erase(dict.keys.begin() + (index - 1));
    chg->dictChanged = true;
    call.Commit();
    ResolvePosition(*this);
}

void Table::Clear() {
    if (!canWrite) throw int(ENOTOPEN);
    if (!exclusive) throw int(ENOTEXCL);
    // A transaction's undo log needs every record: only the record-by-record delete gives it.
    if (InTransaction(*this)) throw int(EBADARG);
    ReleaseAll(false);
    pos = Position{};
    {
        WriteCall call(*this);
        // Only index pages and the counters change, all under the journal: a change cut short
        // puts every record back. The data slots are left as they are until the change is done.
        for (Key& k : dict.keys) {
            DropTree(k);
            k.root = BuildTree(k, {}, 0);
        }
        while (dict.freeslots) {
            uint32_t t = dict.freeslots;
            const uint8_t* tp = Page(t);
            if (Head(tp)->tag != TAG_FREESLOTS) Damaged();
            uint32_t next = Head(tp)->link;
            if (next != 0 && (next < PG_FIRSTFREE || next >= dict.npages)) Damaged();
            dict.freeslots = next;
            FreePage(t);
        }
        dict.nslots = 0;
        dict.nrecords = 0;
        chg->dictChanged = true;
        call.Commit();
    }
    // No slot is in use any more: the space goes back. Cut short here, the old slots only lie
    // beyond the last one, where they are never read and the next record overwrites them.
    if (::ftruncate(dfd, 0) != 0) throw int(errno);
}

void Table::IndexInfo(void* buf, int n) {
    if (!buf || n < 0) throw int(EBADARG);
    struct Snapshot {
        bool ok;
        dictinfo di;
        keydesc kd;
    };
    Snapshot s = Read([&](uint64_t) {
        Snapshot r{};
        if (n == 0) {
            r.di.di_nkeys = short(dict.keys.size());
            r.di.di_recsize = int(dict.reclen);
            r.di.di_idxsize = short(PAGE);
            r.di.di_nrecords = long(dict.nrecords);
            r.ok = true;
        } else if (size_t(n) <= dict.keys.size()) {
            ToKeydesc(dict.keys[size_t(n - 1)], r.kd);
            r.ok = true;
        }
        return r;
    });
    if (!s.ok) throw int(EBADARG);
    if (n == 0) std::memcpy(buf, &s.di, sizeof s.di);
    else std::memcpy(buf, &s.kd, sizeof s.kd);
}

}  // namespace ovrin::isam
