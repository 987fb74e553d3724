// Randomized comparison of the library with an in-memory model: inserts, rewrites, deletes,
// starts with whole and partial keys, scans both ways on every index and in record order, two
// descriptors on one file, reopening, and an index dropped and built again. The seed is printed;
// ISAM_SEED=<n> replays a run.
#include "platform/isam/isam.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/isam/tests/isam_test.h"
#include "tests/support/sandbox.h"

namespace {

// Record: primary key (pk chars), int16, 3 chars, int32, double, 6-char string, 4 filler bytes.
struct Layout {
    // Byte offsets of the fields, packed with no padding. A primary key of 6 gives i16 6, c3 8,
    // i32 11, dbl 15, str 23 and reclen 33, so the filler is bytes 29 to 32. Numeric fields may be
    // unaligned, which is why they are read through ldint, ldlong and memcpy.
    int pk, i16, c3, i32, dbl, str, reclen;
    explicit Layout(int pkLen)
        : pk(pkLen), i16(pkLen), c3(pkLen + 2), i32(pkLen + 5), dbl(pkLen + 9), str(pkLen + 17), reclen(pkLen + 27) {}
};

// CycleLastIndex also uses this as the number of the index it drops and rebuilds.
constexpr int NINDEX = 5;  // 1 primary, 2 int16 dups, 3 char3 desc + int32 dups, 4 double unique, 5 string dups

// Must stay in step with Cmp and Conflicts: a changed type, direction or duplicate flag here needs
// the same change in the model.
keydesc KeyOf(const Layout& L, int index) {
    switch (index) {
    case 1:
        return isamtest::OneKey(0, short(L.pk), CHARTYPE);
    case 2:
        return isamtest::OneKey(short(L.i16), 2, INTTYPE, ISDUPS);
    case 3: {
        // Only the first part is descending. The second part, added below, is ascending, so for
        // equal characters the smaller int32 comes first.
        keydesc k = isamtest::OneKey(short(L.c3), 3, CHARTYPE + ISDESC, ISDUPS);
        k.k_nparts = 2;
        k.k_part[1] = {short(L.i32), 4, LONGTYPE};
        return k;
    }
    case 4:
        return isamtest::OneKey(short(L.dbl), 8, DOUBLETYPE);
    default:
        return isamtest::OneKey(short(L.str), 6, STRINGTYPE, ISDUPS);
    }
}

// Brings results to -1, 0 or 1, since memcmp promises only a sign and Cmp negates some results.
int Sign(long v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

class Harness {
public:
    Harness(const Layout& L, const std::string& path, uint64_t seed) : L(L), path(path), rng(seed) {}

    // Compares two records on the fields of an index (the model's own idea of the order).
    int Cmp(int index, const std::string& a, const std::string& b) const {
        switch (index) {
        case 1:
            return Sign(std::memcmp(a.data(), b.data(), size_t(L.pk)));
        case 2:
            // Widened before subtracting, so the extremes 32767 and -32768 give 65535 and the
            // right sign.
            return Sign(long(ldint(a.data() + L.i16)) - ldint(b.data() + L.i16));
        case 3: {
            int c = -Sign(std::memcmp(a.data() + L.c3, b.data() + L.c3, 3));
            // The extreme values differ by 4294967295, so the subtraction relies on a long of more
            // than 32 bits.
            return c ? c : Sign(ldlong(a.data() + L.i32) - ldlong(b.data() + L.i32));
        }
        case 4: {
            double x, y;
            std::memcpy(&x, a.data() + L.dbl, 8);
            std::memcpy(&y, b.data() + L.dbl, 8);
            return x < y ? -1 : x > y ? 1 : 0;
        }
        case 5: {
            // A string ends at its first NUL or after 6 bytes. RandomRec puts random bytes behind
            // the NUL, and they must not affect the order.
            std::string x(a.data() + L.str, strnlen(a.data() + L.str, 6));
            std::string y(b.data() + L.str, strnlen(b.data() + L.str, 6));
            return Sign(x.compare(y));
        }
        }
        return 0;
    }
    // Entries with equal keys are ordered by record number, whatever order they were inserted in.
    // Index 0 compares the number alone, which is record order.
    int CmpEntry(int index, const std::string& a, uint32_t na, const std::string& b, uint32_t nb) const {
        if (index) {
            int c = Cmp(index, a, b);
            if (c) return c;
        }
        return na < nb ? -1 : na > nb ? 1 : 0;
    }
    // Partial keys: the first len bytes of the key (indexes 1 and 3 only).
    int CmpPrefix(int index, const std::string& a, const std::string& t, int len) const {
        // Valid for len 1 to 3 as DoStart picks it: on index 3 the prefix then stays inside the
        // descending character part, so the sign is simply flipped.
        if (index == 1) return Sign(std::memcmp(a.data(), t.data(), size_t(len)));
        return -Sign(std::memcmp(a.data() + L.c3, t.data() + L.c3, size_t(len)));
    }

    // Record numbers in the order the index should deliver them, worked out afresh from recs on
    // each call. For index 0 the map's ascending keys are already the answer.
    std::vector<uint32_t> Order(int index) const {
        std::vector<uint32_t> v;
        for (const auto& [n, r] : recs) v.push_back(n);
        if (index)
            std::stable_sort(v.begin(), v.end(), [&](uint32_t a, uint32_t b) { return CmpEntry(index, recs.at(a), a, recs.at(b), b) < 0; });
        return v;
    }

    // With keepPrimary only its first pk bytes are copied and the other fields are still random,
    // which is how the rewrites address an existing record.
    std::string RandomRec(const std::string* keepPrimary = nullptr) {
        std::string r(size_t(L.reclen), '\0');
        if (keepPrimary) {
            std::memcpy(r.data(), keepPrimary->data(), size_t(L.pk));
        } else {
            // Only the first four characters vary, giving 6^4 = 1296 possible keys. That makes
            // accidental duplicates common, and long keys share everything after the fourth byte.
            for (int i = 0; i < L.pk; ++i) r[size_t(i)] = i < 4 ? char('a' + Rand(6)) : char('k' + i % 3);
        }
        // Few values, so duplicates are plentiful, with both ends of the range and the neighbours
        // of zero to test signed ordering.
        static const int shorts[] = {-32768, -2, -1, 0, 1, 2, 3, 32767};
        stint(shorts[Rand(8)], r.data() + L.i16);
        for (int i = 0; i < 3; ++i) r[size_t(L.c3 + i)] = char('a' + Rand(2));
        static const long longs[] = {-2147483647L - 1, -3, -1, 0, 1, 2, 2147483647L};
        stlong(longs[Rand(7)], r.data() + L.i32);
        // Either a multiple of 0.25 from -50 to 49.75, which is exact in binary, or a huge value
        // of either sign. The small set makes conflicts on the unique index 4 likely.
        double d = (double(Rand(400)) - 200.0) * (Rand(4) == 0 ? 1e100 : 0.25);
        std::memcpy(r.data() + L.dbl, &d, 8);
        int sl = Rand(7);
        // With sl = 2 the field holds two letters, a NUL and three random bytes; with sl = 6 it is
        // full and has no NUL.
        for (int i = 0; i < 6; ++i) r[size_t(L.str + i)] = i < sl ? char('x' + Rand(2)) : (i == sl ? '\0' : char(Rand(256)));
        for (int i = L.str + 6; i < L.reclen; ++i) r[size_t(i)] = char(Rand(256));
        return r;
    }

    // n must be positive. All choices draw from the one generator, so adding or moving a call
    // changes the whole run for a given seed.
    int Rand(int n) { return int(rng() % uint64_t(n)); }

    // Checks the two unique indexes, 1 and 4, and skips the record being rewritten. Inserts pass 0
    // as self, which matches no record because numbers start at 1.
    bool Conflicts(const std::string& r, uint32_t self) const {
        for (const auto& [n, o] : recs)
            if (n != self && (Cmp(1, o, r) == 0 || Cmp(4, o, r) == 0)) return true;
        return false;
    }

    struct Pos {
        // BF lies ahead of the first entry and AL behind the last. ON means the record was
        // delivered, so the next read moves past it; BEFORE means a start chose it, so the next
        // read delivers it.
        enum Kind { BF, AL, ON, BEFORE } kind = BF;
        int index = 1;
        // A copy of the record as it was when the position was set, so reading can go on from the
        // same place after the record is deleted or changed through another descriptor.
        std::string rec;
        uint32_t n = 0;
    };
    struct Desc {
        int fd = -1;
        Pos pos;
    };

    // Where a next (or previous) read lands from a position, in the model. In a unique index
    // the key alone places a position.
    long NextFrom(const Pos& p, bool forward) const {
        // Returns a record number, or -1 at the end. With duplicates numbered 3, 5 and 7 and a
        // position on 5, next gives 7 and previous gives 3, even if 5 has since been deleted.
        std::vector<uint32_t> ord = Order(p.index);
        bool unique = p.index == 1 || p.index == 4;
        auto cmp = [&](uint32_t n) { return unique ? Cmp(p.index, recs.at(n), p.rec) : CmpEntry(p.index, recs.at(n), n, p.rec, p.n); };
        if (forward) {
            if (p.kind == Pos::AL) return -1;
            if (p.kind == Pos::BF) return ord.empty() ? -1 : long(ord.front());
            for (uint32_t n : ord) {
                int c = cmp(n);
                // An equal entry counts only for BEFORE. On a unique index, a record put back with
                // the same key under another number is therefore skipped from ON.
                if (c > 0 || (c == 0 && p.kind == Pos::BEFORE)) return long(n);
            }
            return -1;
        }
        if (p.kind == Pos::BF) return -1;
        if (p.kind == Pos::AL) return ord.empty() ? -1 : long(ord.back());
        // Going backwards the entry must be strictly smaller, so ON and BEFORE behave alike.
        for (size_t i = ord.size(); i-- > 0;)
            if (cmp(ord[i]) < 0) return long(ord[i]);
        return -1;
    }

    // Records a failure without leaving the caller; the loop in Run stops before the next
    // operation. The operation number helps to find the spot when a seed is replayed.
    void Expect(bool ok, const char* what) {
        EXPECT_TRUE(ok) << "op " << op << ": " << what << " (iserrno " << iserrno << ")";
    }

    // n must be in recs, since at throws otherwise.
    void On(Desc& d, uint32_t n) {
        d.pos.kind = Pos::ON;
        d.pos.n = n;
        d.pos.rec = recs.at(n);
    }

    void CheckDelivered(const std::string& buf, uint32_t n) {
        Expect(recs.count(n) && recs.at(n) == buf && isrecnum == long(n), "delivered record");
    }

    void DoInsert(Desc& d) {
        std::string r = RandomRec();
        // Decided before the write, because the model must not yet hold the new record.
        bool conflict = Conflicts(r, 0);
        int rc = iswrite(d.fd, r.data());
        if (conflict) {
            Expect(rc == -1 && iserrno == EDUPL, "insert of a duplicate");
            return;
        }
        // The library chooses the record number. The model accepts any number from 1 up that is
        // not in use, then files the record under it. An insert leaves the descriptor's position
        // alone.
        Expect(rc == 0 && isrecnum >= 1 && !recs.count(uint32_t(isrecnum)), "insert");
        if (rc == 0) recs[uint32_t(isrecnum)] = r;
    }

    // Returns 0 for an empty model, which callers treat as no record.
    uint32_t PickRecord() {
        if (recs.empty()) return 0;
        auto it = recs.begin();
        std::advance(it, Rand(int(recs.size())));
        return it->first;
    }

    void DoRewrite(Desc& d) {
        uint32_t n = Rand(4) ? PickRecord() : 0;
        // Only the primary key part is used. A random key usually misses but can also hit an
        // existing record, so the outcome is looked up below instead of being taken from n.
        std::string key = n ? recs[n] : RandomRec();
        std::string r = RandomRec(&key);
        uint32_t target = 0;
        for (const auto& [m, o] : recs)
            if (Cmp(1, o, r) == 0) target = m;
        int rc = isrewrite(d.fd, r.data());
        // The order of the tests fixes which error is expected: a missing primary key is reported
        // ahead of a conflict on the double.
        if (!target) Expect(rc == -1 && iserrno == ENOREC, "rewrite of a missing key");
        else if (Conflicts(r, target)) Expect(rc == -1 && iserrno == EDUPL, "rewrite onto a unique key");
        else {
            Expect(rc == 0 && isrecnum == long(target), "rewrite");
            recs[target] = r;
        }
    }

    void DoRewriteCurrent(Desc& d) {
        // BEFORE counts as having a current record, so a start is enough and no read is needed.
        bool has = d.pos.kind == Pos::ON || d.pos.kind == Pos::BEFORE;
        uint32_t n = d.pos.n;
        std::string base = has && recs.count(n) ? recs[n] : RandomRec();
        // One time in eight the primary key is drawn anew, which usually leads to the EPRIMKEY
        // case.
        std::string r = Rand(8) ? RandomRec(&base) : RandomRec();
        int rc = isrewcurr(d.fd, r.data());
        if (!has) Expect(rc == -1 && iserrno == ENOCURR, "rewcurr without a current record");
        else if (!recs.count(n)) Expect(rc == -1 && iserrno == ENOREC, "rewcurr of a deleted record");
        else if (Cmp(1, recs[n], r) != 0) Expect(rc == -1 && iserrno == EPRIMKEY, "rewcurr changing the primary key");
        else if (Conflicts(r, n)) Expect(rc == -1 && iserrno == EDUPL, "rewcurr onto a unique key");
        else {
            Expect(rc == 0, "rewcurr");
            recs[n] = r;
            // On an index the position moves with the new key, so the next read continues from
            // there. In record order the number is enough. DoRewrite, by contrast, leaves
            // positions at the old key.
            if (d.pos.index) d.pos.rec = r;
        }
    }

    void DoDelete(Desc& d) {
        uint32_t n = Rand(4) ? PickRecord() : 0;
        std::string r = n ? recs[n] : RandomRec();
        uint32_t target = 0;
        for (const auto& [m, o] : recs)
            if (Cmp(1, o, r) == 0) target = m;
        int rc = isdelete(d.fd, r.data());
        if (!target) Expect(rc == -1 && iserrno == ENOREC, "delete of a missing key");
        else {
            Expect(rc == 0 && isrecnum == long(target), "delete");
            // Positions on the erased record stay as they are; their saved copy still tells
            // NextFrom where to continue.
            recs.erase(target);
        }
    }

    void DoDeleteCurrent(Desc& d) {
        bool has = d.pos.kind == Pos::ON || d.pos.kind == Pos::BEFORE;
        int rc = isdelcurr(d.fd);
        if (!has) Expect(rc == -1 && iserrno == ENOCURR, "delcurr without a current record");
        else if (!recs.count(d.pos.n)) Expect(rc == -1 && iserrno == ENOREC, "delcurr of a deleted record");
        else {
            Expect(rc == 0, "delcurr");
            // The position is kept, so repeating the call expects ENOREC unless the number has
            // been reused.
            recs.erase(d.pos.n);
        }
    }

    void DoDeleteRecord(Desc& d) {
        // The random branch reaches past the end: with 10 as the highest number it yields 1 to 13.
        // On an empty model PickRecord gives 0, which must also fail with ENOREC.
        uint32_t n = Rand(3) ? PickRecord() : uint32_t(1 + Rand(int(recs.empty() ? 5 : recs.rbegin()->first + 3)));
        int rc = isdelrec(d.fd, long(n));
        if (!n || !recs.count(n)) Expect(rc == -1 && iserrno == ENOREC, "delrec of a missing record");
        else {
            Expect(rc == 0, "delrec");
            recs.erase(n);
        }
    }

    std::string Target(int index) {
        uint32_t n = Rand(3) ? PickRecord() : 0;
        std::string t = n ? recs[n] : RandomRec();
        // In record order the search value travels in the global isrecnum, not in the buffer.
        // Callers must save it before the next library call overwrites it.
        if (index == 0) isrecnum = n ? long(n) : long(Rand(int(recs.empty() ? 4 : recs.rbegin()->first + 3)));
        return t;
    }

    void DoStart(Desc& d) {
        // Index 0 stands for a key of no parts: a record found by its number, in the order the
        // descriptor reads in.
        int chosen = Rand(NINDEX + 1);
        // A start by record number keeps the descriptor's index, so the record is found by number
        // but later reads follow that index.
        int index = chosen ? chosen : d.pos.index;
        static const int modes[] = {ISFIRST, ISLAST, ISEQUAL, ISGTEQ, ISGREAT};
        int mode = modes[Rand(5)];
        std::string t = Target(chosen);
        long want = isrecnum;
        int len = 0;
        // A len of 0 means the whole key. Partial keys of 1 to 3 bytes are tried only where
        // CmpPrefix can judge them.
        if ((chosen == 1 || chosen == 3) && Rand(2)) len = 1 + Rand(3);
        keydesc k = chosen ? KeyOf(L, chosen) : keydesc{};
        int rc = isstart(d.fd, &k, len, t.data(), mode);
        std::vector<uint32_t> ord = Order(index);
        Pos p;
        p.index = index;
        // Negative values mean no record: -1 when nothing qualified, -2 when the position belongs
        // behind the last entry.
        long found = -1;
        bool hit = true;
        auto cmpT = [&](uint32_t n) {
            if (chosen == 0) return long(n) < want ? -1 : long(n) > want ? 1 : 0;
            return len ? CmpPrefix(index, recs[n], t, len) : Cmp(index, recs[n], t);
        };
        if (mode == ISFIRST) found = ord.empty() ? -1 : long(ord.front());
        else if (mode == ISLAST) found = -2;
        else if (chosen == 0) {
            // Searches in number order even if the descriptor reads by an index, so ord cannot be
            // used here.
            for (const auto& [n, r] : recs)
                if (cmpT(n) > 0 || (cmpT(n) == 0 && mode != ISGREAT)) {
                    found = n;
                    break;
                }
            hit = found >= 0 && (mode != ISEQUAL || found == want);
            // Asking for exactly 5 when only 4 and 7 exist stops at 7, which is no hit, and the
            // position goes behind the last entry.
            if (!hit) found = -2;
        } else {
            for (uint32_t n : ord) {
                int c = cmpT(n);
                if (c > 0 || (c == 0 && mode != ISGREAT)) {
                    found = n;
                    break;
                }
            }
            // Here found is kept on a miss. With keys b and d, an equal start on c fails with
            // ENOREC, yet the position is set before d and a next read delivers d.
            hit = found >= 0 && (mode != ISEQUAL || cmpT(uint32_t(found)) == 0);
        }
        if (mode == ISFIRST || mode == ISLAST) {
            // These succeed on an empty file too.
            Expect(rc == 0, "start first/last");
        } else if (hit) {
            Expect(rc == 0 && isrecnum == found, "start");
        } else {
            Expect(rc == -1 && iserrno == ENOREC, "start that finds nothing");
        }
        if (found >= 0) {
            p.kind = Pos::BEFORE;
            p.n = uint32_t(found);
            p.rec = recs[p.n];
        } else {
            // After ISLAST the position is behind the last entry, so a previous read delivers the
            // last record. A search that ran off the end leaves the same position.
            p.kind = mode == ISFIRST ? Pos::BF : Pos::AL;
        }
        d.pos = p;
    }

    void DoRead(Desc& d) {
        // Repeated entries are weights: next is drawn 3 times in 11 and previous 2 in 11, so scans
        // get some way between jumps.
        static const int modes[] = {ISFIRST, ISLAST, ISNEXT, ISNEXT, ISNEXT, ISPREV, ISPREV, ISCURR, ISEQUAL, ISGTEQ, ISGREAT};
        int mode = modes[Rand(11)];
        int index = d.pos.index;
        std::string buf = Target(index);
        // isread overwrites buf with the delivered record, so the search key is kept apart for the
        // model.
        std::string t = buf;
        long want = isrecnum;
        int rc = isread(d.fd, buf.data(), mode);
        std::vector<uint32_t> ord = Order(index);
        long expect = -1;
        int err = 0;
        switch (mode) {
        case ISFIRST:
            expect = ord.empty() ? -1 : long(ord.front());
            if (expect < 0) d.pos.kind = Pos::BF, err = EENDFILE;
            break;
        case ISLAST:
            expect = ord.empty() ? -1 : long(ord.back());
            if (expect < 0) d.pos.kind = Pos::AL, err = EENDFILE;
            break;
        case ISNEXT:
        case ISPREV:
            expect = NextFrom(d.pos, mode == ISNEXT);
            // Running off an end moves the position there, so a previous read after a failed next
            // delivers the last record.
            if (expect < 0) d.pos.kind = mode == ISNEXT ? Pos::AL : Pos::BF, err = EENDFILE;
            break;
        case ISCURR:
            // A current read straight after a start delivers the chosen record and, through On,
            // turns BEFORE into ON.
            if (d.pos.kind != Pos::ON && d.pos.kind != Pos::BEFORE) err = ENOCURR;
            else if (!recs.count(d.pos.n)) err = ENOREC;
            else expect = d.pos.n;
            break;
        default:
            for (uint32_t n : ord) {
                int c = index == 0 ? (long(n) < want ? -1 : long(n) > want ? 1 : 0) : Cmp(index, recs[n], t);
                if (c > 0 || (c == 0 && mode != ISGREAT)) {
                    if (mode != ISEQUAL || c == 0) expect = n;
                    break;
                }
            }
            // Unlike a failed start, a failed keyed read leaves the position untouched.
            if (expect < 0) err = ENOREC;
            break;
        }
        if (expect >= 0) {
            Expect(rc == 0, "read");
            if (rc == 0) {
                CheckDelivered(buf, uint32_t(expect));
                // Also renews the saved copy, so a current read of a record changed elsewhere
                // moves the position to its new key.
                On(d, uint32_t(expect));
            }
        } else {
            Expect(rc == -1 && iserrno == err, "read that finds nothing");
        }
    }

    void Reopen(Desc& d) {
        // A fatal assertion leaves only this helper; Run notices the failure in its loop
        // condition.
        ASSERT_EQ(isclose(d.fd), 0);
        d.fd = isopen(path.c_str(), ISINOUT + ISMANULOCK);
        ASSERT_GE(d.fd, 0) << iserrno;
        // A new descriptor reads by the primary index from ahead of the first record.
        d.pos = Pos{};
    }

    void CycleLastIndex(Desc& d, std::vector<Desc>& all) {
        keydesc k = KeyOf(L, NINDEX);
        ASSERT_EQ(isdelindex(d.fd, &k), 0) << iserrno;
        // Dropping the index resets each descriptor that was reading by it, not just the one used
        // for the call. Positions on other indexes stay.
        for (Desc& o : all)
            if (o.pos.index == NINDEX) o.pos = Pos{};
        ASSERT_EQ(isaddindex(d.fd, &k), 0) << iserrno;
    }

    void Verify(Desc& d) {
        for (int index = 1; index <= NINDEX; ++index) {
            keydesc k = KeyOf(L, index);
            std::string buf(size_t(L.reclen), '\0');
            ASSERT_EQ(isstart(d.fd, &k, 0, buf.data(), ISFIRST), 0);
            std::vector<uint32_t> got;
            while (isread(d.fd, buf.data(), ISNEXT) == 0) {
                ASSERT_TRUE(recs.count(uint32_t(isrecnum)) && recs[uint32_t(isrecnum)] == buf);
                got.push_back(uint32_t(isrecnum));
            }
            // The scan must stop because of the end of the file, so any other error shows up here.
            EXPECT_EQ(iserrno, EENDFILE);
            EXPECT_EQ(got, Order(index)) << "index " << index;
            std::vector<uint32_t> back;
            ASSERT_EQ(isstart(d.fd, &k, 0, buf.data(), ISLAST), 0);
            while (isread(d.fd, buf.data(), ISPREV) == 0) back.push_back(uint32_t(isrecnum));
            std::reverse(back.begin(), back.end());
            EXPECT_EQ(back, Order(index)) << "index " << index << " backwards";
        }
        d.pos = Pos{};
        dictinfo di{};
        ASSERT_EQ(isindexinfo(d.fd, &di, 0), 0);
        EXPECT_EQ(di.di_nrecords, long(recs.size()));
        EXPECT_EQ(di.di_nkeys, NINDEX);
        // The data file, walked as raw slots, holds exactly the records of the model.
        std::string dat = ovtest::ReadFile(path + ".dat");
        // Each slot is the record plus one closing byte: newline for a live record, NUL for a free
        // slot. With reclen 33 a slot is 34 bytes, so offset 68 is record 3.
        size_t slot = size_t(L.reclen) + 1;
        std::map<uint32_t, std::string> raw;
        for (size_t off = 0; off + slot <= dat.size(); off += slot) {
            char closing = dat[off + slot - 1];
            ASSERT_TRUE(closing == '\n' || closing == '\0');
            if (closing == '\n') raw[uint32_t(off / slot + 1)] = dat.substr(off, size_t(L.reclen));
        }
        // Compares numbers and whole records, including filler and the bytes behind a short
        // string's NUL, which no index order covers.
        EXPECT_TRUE(raw == recs);
    }

    void Run(int ops, size_t target) {
        keydesc k = KeyOf(L, 1);
        std::vector<Desc> ds(2);
        ds[0].fd = isbuild(path.c_str(), L.reclen, &k, ISINOUT + ISMANULOCK);
        ASSERT_GE(ds[0].fd, 0) << iserrno;
        // Added in ascending order so that index numbers agree with KeyOf, and while the file is
        // still empty. CycleLastIndex covers building over existing records.
        for (int i = 2; i <= NINDEX; ++i) {
            keydesc ki = KeyOf(L, i);
            ASSERT_EQ(isaddindex(ds[0].fd, &ki), 0) << iserrno;
        }
        ds[1].fd = isopen(path.c_str(), ISINOUT + ISMANULOCK);
        ASSERT_GE(ds[1].fd, 0) << iserrno;
        // Stops at the first failure, since the model and the file may differ from then on and
        // later messages would mislead.
        for (op = 0; op < ops && !::testing::Test::HasFailure(); ++op) {
            Desc& d = ds[size_t(Rand(4) == 0)];
            int r = Rand(100);
            bool grow = recs.size() < target;
            // The bounds are cumulative percentages. Below the target, inserts get 30 and deletes
            // by key 4; at or above it they get 12 and 12, with rewrites rising from 10 to 28. The
            // last percent reopens or cycles the index.
            if (r < (grow ? 30 : 12)) DoInsert(d);
            else if (r < 40) DoRewrite(d);
            else if (r < 46) DoRewriteCurrent(d);
            else if (r < (grow ? 50 : 58)) DoDelete(d);
            else if (r < 61) DoDeleteCurrent(d);
            else if (r < 64) DoDeleteRecord(d);
            else if (r < 74) DoStart(d);
            else if (r < 99) DoRead(d);
            else if (Rand(4)) Reopen(d);
            else CycleLastIndex(d, ds);
        }
        // Both descriptors must see the same final state, whichever of them made the changes.
        if (!::testing::Test::HasFailure()) Verify(ds[1]);
        if (!::testing::Test::HasFailure()) Verify(ds[0]);
        isclose(ds[0].fd);
        isclose(ds[1].fd);
    }

    const Layout L;
    std::string path;
    std::mt19937_64 rng;
    // The model itself, keyed by record number. Its ascending order doubles as the expected record
    // order.
    std::map<uint32_t, std::string> recs;
    int op = 0;
};

// The parameter is the primary key length in bytes.
class IsamModel : public ::testing::TestWithParam<int> {};

TEST_P(IsamModel, AgreesWithTheModel) {
    uint64_t seed = isamtest::Seed();
    // One directory per key length keeps the instances' files apart.
    std::string dir = "/tmp/isam_model_" + std::to_string(GetParam());
    ovtest::MakeDirs(dir);
    Layout L(GetParam());
    Harness h(L, dir + "/m", seed);
    // Long keys make small pages: deep trees, many splits and merges with few records.
    h.Run(GetParam() > 100 ? 5000 : 8000, GetParam() > 100 ? 220 : 300);
    iscleanup();
    ovtest::RemoveTree(dir);
}

// Gives records of 33 and 627 bytes.
INSTANTIATE_TEST_SUITE_P(KeyLengths, IsamModel, ::testing::Values(6, 600));

}  // namespace
