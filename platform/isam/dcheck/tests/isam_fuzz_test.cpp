// Damaged files against the library and dcheck: a fresh file is changed at random, its page
// checksums (and the counters' checksum) mostly made right again so the damage reaches the
// structure checks, and then opened, walked in every index, read by key, written and deleted
// through; checked and rebuilt by dcheck.
//
// What must hold: no sanitizer report; no walk delivers more records than the data file has
// slots; a file the check calls sound never answers 505; a rebuild that succeeds leaves a file
// that checks sound and works.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/isam/dcheck/dcheck.h"
#include "platform/isam/isam.h"
#include "platform/isam/isam_int.h"
#include "tests/support/fuzz.h"
#include "tests/support/sandbox.h"

namespace {

namespace is = ovrin::isam;
namespace dc = ovrin::dcheck;
using Rng = std::mt19937_64;

constexpr size_t PAGE = is::PAGE;

uint32_t Below(Rng& r, uint32_t n) { return n ? uint32_t(r() % n) : 0; }

// One kind of file: its record, its indexes, and records to write into it.
struct Kind {
    const char* name;
    int reclen;
    std::vector<keydesc> keys;
    std::string (*rec)(int i);
};

keydesc Key(short flags, std::vector<keypart> parts) {
    keydesc k{};
    k.k_flags = flags;
    for (const keypart& p : parts) k.k_part[k.k_nparts++] = p;
    return k;
}

std::string CharRec(int i) {
    std::string r(32, ' ');
    char b[16];
    std::snprintf(b, sizeof b, "%08d", (i * 7919) % 100000000);
    std::memcpy(r.data(), b, 8);
    stint(i % 50, r.data() + 8);
    std::snprintf(b, sizeof b, "r%06d", i % 1000000);
    std::memcpy(r.data() + 10, b, 7);
    return r;
}

std::string NumRec(int i) {
    std::string r(24, '\0');
    stlong(i * 37 - 5000, r.data());
    double d = (i % 97) * 1.25 - 40;
    std::memcpy(r.data() + 4, &d, 8);
    std::snprintf(r.data() + 12, 12, "s%d", i % 300);
    return r;
}

const Kind kKinds[] = {
    {"char keys", 32,
     {Key(ISNODUPS, {{0, 8, CHARTYPE}}), Key(ISDUPS, {{8, 2, INTTYPE + ISDESC}, {10, 4, CHARTYPE}})}, CharRec},
    {"number keys", 24,
     {Key(ISNODUPS, {{0, 4, LONGTYPE}}), Key(ISDUPS, {{4, 8, DOUBLETYPE}, {12, 8, STRINGTYPE + ISDESC}})}, NumRec},
};

struct Image {
    std::string idx, dat;
};

// A fresh file of a kind: n records written, every third one deleted again.
Image Fresh(const std::string& path, const Kind& k, int n) {
    ::unlink((path + ".idx").c_str());
    ::unlink((path + ".dat").c_str());
    keydesc k0 = k.keys[0];
    int fd = isbuild(path.c_str(), k.reclen, &k0, ISINOUT + ISEXCLLOCK);
    EXPECT_GE(fd, 0) << iserrno;
    for (size_t i = 1; i < k.keys.size(); ++i) {
        keydesc ki = k.keys[i];
        EXPECT_EQ(isaddindex(fd, &ki), 0) << iserrno;
    }
    for (int i = 0; i < n; ++i) {
        std::string r = k.rec(i);
        EXPECT_EQ(iswrite(fd, r.data()), 0) << iserrno;
    }
    for (int i = 0; i < n; i += 3) {
        std::string r = k.rec(i);
        EXPECT_EQ(isdelete(fd, r.data()), 0) << iserrno;
    }
    isclose(fd);
    return Image{ovtest::ReadFile(path + ".idx"), ovtest::ReadFile(path + ".dat")};
}

void Reseal(std::string& idx, uint32_t page) {
    if (size_t(page + 1) * PAGE > idx.size() || page == is::PG_CONTROL) return;
    uint8_t* pg = reinterpret_cast<uint8_t*>(idx.data()) + size_t(page) * PAGE;
    uint32_t sum = is::PageSum(pg, page);
    std::memcpy(pg + offsetof(is::PageHead, sum), &sum, 4);
}

template <class T>
void Put(std::string& s, size_t at, T v) {
    if (at + sizeof v <= s.size()) std::memcpy(s.data() + at, &v, sizeof v);
}

// A value for a field of the structures: mostly near what such fields hold.
uint32_t Interesting(Rng& r, uint32_t old, uint32_t npages) {
    switch (Below(r, 8)) {
    case 0: return 0;
    case 1: return old + 1;
    case 2: return old - 1;
    case 3: return Below(r, npages + 3);
    case 4: return uint32_t(r());
    case 5: return 0xFFFF;
    case 6: return old ^ (1u << Below(r, 32));
    default: return Below(r, 64);
    }
}

// Changes the index file: a few edits to one or two pages, mostly sealed again.
void MutateIndex(Rng& r, std::string& idx) {
    uint32_t npages = uint32_t(idx.size() / PAGE);
    if (npages < 5) return;
    int pages = 1 + int(Below(r, 2));
    for (int n = 0; n < pages; ++n) {
        uint32_t p = Below(r, 4) == 0 ? Below(r, 3) : Below(r, npages);
        size_t base = size_t(p) * PAGE;
        int edits = 1 + int(Below(r, 3));
        for (int e = 0; e < edits; ++e) {
            switch (Below(r, 9)) {
            case 0:  // one bit
                idx[base + Below(r, PAGE)] ^= char(1 << Below(r, 8));
                break;
            case 1:  // one byte
                idx[base + Below(r, PAGE)] = char(r());
                break;
            case 2: {  // a byte in the entries near the start
                idx[base + is::PHEAD + Below(r, 256)] = char(r());
                break;
            }
            case 3: {  // a field of the page head
                size_t f = Below(r, 4);
                const size_t offs[] = {offsetof(is::PageHead, count), offsetof(is::PageHead, link),
                                       offsetof(is::PageHead, owner), offsetof(is::PageHead, level)};
                size_t at = base + offs[f];
                uint32_t old = 0;
                std::memcpy(&old, idx.data() + at, f == 1 ? 4 : f == 3 ? 1 : 2);
                uint32_t v = Interesting(r, old, npages);
                if (f == 1) Put<uint32_t>(idx, at, v);
                else if (f == 3) idx[at] = char(v);
                else Put<uint16_t>(idx, at, uint16_t(v));
                break;
            }
            case 4: {  // the tag
                const uint16_t tags[] = {is::TAG_LEAF, is::TAG_NODE, is::TAG_FREEPAGES, is::TAG_FREESLOTS,
                                         is::TAG_JOURNAL, is::TAG_DICT, is::TAG_HEADER, 0};
                Put<uint16_t>(idx, base, tags[Below(r, 8)]);
                break;
            }
            case 5: {  // a 32-bit word on a 4-byte boundary (child pages, slot numbers, key fields)
                size_t at = base + is::PHEAD + 4 * Below(r, 96);
                uint32_t old;
                std::memcpy(&old, idx.data() + at, 4);
                Put<uint32_t>(idx, at, Interesting(r, old, npages));
                break;
            }
            case 6: {  // one entry of a tree page copied over another
                uint32_t esz = 4 + 4 * (1 + Below(r, 5));
                size_t a = base + is::PHEAD + size_t(Below(r, 40)) * esz, b = base + is::PHEAD + size_t(Below(r, 40)) * esz;
                if (a + esz <= base + PAGE && b + esz <= base + PAGE) std::memmove(idx.data() + a, idx.data() + b, esz);
                break;
            }
            case 7: {  // the counters of the control page, with their checksum made right
                is::Control c;
                size_t at = PAGE + is::PHEAD;
                std::memcpy(&c, idx.data() + at, sizeof c);
                uint32_t* words[] = {&c.cur.npages, &c.cur.nslots, &c.cur.freepages, &c.cur.freeslots};
                uint32_t* w = words[Below(r, 4)];
                *w = Interesting(r, *w, npages);
                if (Below(r, 4) == 0) c.cur.nrecords = Interesting(r, uint32_t(c.cur.nrecords), npages);
                if (Below(r, 5)) c.cur.sum = is::CountersSum(c.cur);
                std::memcpy(idx.data() + at, &c, sizeof c);
                break;
            }
            default: {  // the key table of the header (and now and then its copy)
                uint32_t hp = Below(r, 3) == 0 ? is::PG_DICT : is::PG_HEADER;
                size_t at = size_t(hp) * PAGE + is::PHEAD + 2 * Below(r, 48);
                uint16_t old;
                std::memcpy(&old, idx.data() + at, 2);
                Put<uint16_t>(idx, at, uint16_t(Interesting(r, old, npages)));
                if (Below(r, 2)) Reseal(idx, hp);
                break;
            }
            }
        }
        if (Below(r, 10)) Reseal(idx, p);
    }
    if (Below(r, 40) == 0) idx.resize(Below(r, uint32_t(idx.size())));
}

void MutateData(Rng& r, std::string& dat, uint32_t slot) {
    if (dat.empty()) return;
    uint32_t nslots = uint32_t(dat.size() / slot);
    int edits = 1 + int(Below(r, 3));
    for (int e = 0; e < edits; ++e) {
        uint32_t n = Below(r, nslots);
        switch (Below(r, 5)) {
        case 0: dat[size_t(n + 1) * slot - 1] = char(r()); break;                          // closing byte
        case 1: dat[size_t(n + 1) * slot - 1] = Below(r, 2) ? is::SLOT_ACTIVE : is::SLOT_DELETED; break;
        case 2: dat[size_t(n) * slot + Below(r, 12)] = char(r()); break;                   // a key byte
        case 3: dat[size_t(n) * slot + Below(r, slot)] = char(r()); break;
        default: if (Below(r, 4) == 0) dat.resize(Below(r, uint32_t(dat.size()))); break;
        }
    }
}

// What the calls met.
struct Seen {
    bool damaged = false;      // some call answered 505
    std::string overlong;      // a walk longer than the file allows, described
};

// Runs what a program would: every walk in every index, reads by key, writes and deletes.
Seen Exercise(const std::string& path, const Kind& k, Rng& r) {
    Seen s;
    auto note = [&](int rc) {
        if (rc < 0 && iserrno == EBADFILE) s.damaged = true;
    };
    int fd = isopen(path.c_str(), ISINOUT + ISMANULOCK);
    if (fd < 0) {
        note(-1);
        return s;
    }
    dictinfo di{};
    int rc = isindexinfo(fd, &di, 0);
    note(rc);
    if (rc != 0 || di.di_recsize <= 0) {
        isclose(fd);
        return s;
    }
    size_t reclen = size_t(di.di_recsize);
    struct stat st;
    uint64_t slots = ::stat((path + ".dat").c_str(), &st) == 0 ? uint64_t(st.st_size) / (reclen + 1) : 0;
    std::string buf(reclen + 8, '\0');
    for (int n = 0; n <= di.di_nkeys; ++n) {
        keydesc kd{};
        if (n > 0) note(isindexinfo(fd, &kd, n));
        rc = isstart(fd, &kd, 0, buf.data(), ISFIRST);
        note(rc);
        for (int dir = 0; dir < 2; ++dir) {
            int first = dir ? ISLAST : ISFIRST, step = dir ? ISPREV : ISNEXT;
            uint64_t got = 0;
            rc = isread(fd, buf.data(), first);
            while (rc == 0 && got <= slots + 1) {
                got++;
                rc = isread(fd, buf.data(), step);
            }
            note(rc);
            if (got > slots + 1 && s.overlong.empty())
                s.overlong = "index " + std::to_string(n) + (dir ? " backwards" : " forwards") + " delivered more than " +
                             std::to_string(slots + 1) + " records from " + std::to_string(slots) + " slots";
        }
    }
    keydesc k0 = k.keys[0];
    note(isstart(fd, &k0, 0, buf.data(), ISFIRST));
    for (int i = 0; i < 12; ++i) {
        std::string rec = k.rec(int(Below(r, 900)));
        rec.resize(reclen, ' ');
        int modes[] = {ISEQUAL, ISGTEQ, ISGREAT, ISCURR, ISNEXT, ISPREV};
        std::string b = rec;
        note(isread(fd, b.data(), modes[Below(r, 6)] + (Below(r, 4) == 0 ? ISLOCK : 0)));
        switch (Below(r, 6)) {
        case 0: {
            std::string fresh = k.rec(1000 + int(Below(r, 5000)));
            fresh.resize(reclen, 'w');
            note(iswrite(fd, fresh.data()));
            break;
        }
        case 1:
            rec[reclen - 1] = char('a' + Below(r, 26));
            note(isrewrite(fd, rec.data()));
            break;
        case 2: note(isdelete(fd, rec.data())); break;
        case 3: note(isdelcurr(fd)); break;
        case 4: note(isrewcurr(fd, b.data())); break;
        default: note(isdelrec(fd, long(1 + Below(r, uint32_t(slots + 2))))); break;
        }
        note(isrelease(fd));
    }
    isclose(fd);
    return s;
}

// dcheck -b, its report kept off the test's output.
int Rebuild(const dc::Paths& p) {
    std::fflush(stdout);
    int saved = ::dup(1), null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    int rc = dc::Repair(p, false);
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    ::close(null);
    return rc;
}

std::string Verdict(const dc::CheckResult& c) {
    std::string s;
    for (const std::string& l : dc::VerdictLines(c)) s += l + "; ";
    return s;
}

void FuzzKind(const Kind& k, int records, double share, uint64_t salt) {
    std::string dir = "/tmp/isamfuzz", path = dir + "/f";
    ovtest::MakeDirs(dir);
    Image fresh = Fresh(path, k, records);
    dc::Paths paths = dc::MakePaths(path, path);
    uint64_t sound = 0, refused = 0, rebuilt = 0;
    uint64_t inputs = ovtest::FuzzInputs(k.name, share, salt, [&](Rng& r, uint64_t input) {
        ovtest::FuzzWatchdog dog(k.name, input);
        Image bad = fresh;
        if (Below(r, 5) == 0) MutateData(r, bad.dat, uint32_t(k.reclen + 1));
        else MutateIndex(r, bad.idx);
        if (Below(r, 6) == 0) MutateData(r, bad.dat, uint32_t(k.reclen + 1));
        ovtest::WriteFile(path + ".idx", bad.idx);
        ovtest::WriteFile(path + ".dat", bad.dat);

        dc::CheckResult before = dc::Check(paths);
        Seen s = Exercise(path, k, r);
        ASSERT_EQ(s.overlong, "");
        if (before.Sound()) {
            sound++;
            ASSERT_FALSE(s.damaged) << "a file the check calls sound answered 505";
        }

        // The rebuild starts from the damage as it was.
        ovtest::WriteFile(path + ".idx", bad.idx);
        ovtest::WriteFile(path + ".dat", bad.dat);
        if (Rebuild(paths) != 0) {
            refused++;
            return;
        }
        rebuilt++;
        dc::CheckResult after = dc::Check(paths);
        ASSERT_TRUE(after.Sound()) << "after a rebuild: " << Verdict(after);
        Seen s2 = Exercise(path, k, r);
        ASSERT_EQ(s2.overlong, "");
        ASSERT_FALSE(s2.damaged) << "a rebuilt file answered 505";
    });
    std::printf("%s: %llu inputs, %llu checked sound, %llu rebuilt, %llu not rebuilt\n", k.name,
                static_cast<unsigned long long>(inputs), static_cast<unsigned long long>(sound),
                static_cast<unsigned long long>(rebuilt), static_cast<unsigned long long>(refused));
    ovtest::RemoveTree(dir);
}

}  // namespace

TEST(IsamFuzz, DamagedFilesWithCharacterKeys) { FuzzKind(kKinds[0], 700, 0.5, 1); }

TEST(IsamFuzz, DamagedFilesWithNumberKeys) { FuzzKind(kKinds[1], 500, 0.5, 2); }

OV_FUZZ_MAIN()
