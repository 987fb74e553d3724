// Damaged files and a full disk: every call answers with an error code, nothing crashes, and a
// full disk leaves the file readable with every acknowledged record.
#include "platform/isam/isam.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/isam/isam_int.h"
#include "platform/isam/tests/isam_test.h"
#include "tests/support/sandbox.h"

namespace {

constexpr int RECLEN = 32;
constexpr int NREC = 2000;
constexpr size_t PAGE = 4096;

// The unique key fills bytes 0 to 7 and the second one bytes 8 and 9, so bytes 10 to 31 of a
// record belong to no index and can change without touching a tree.
keydesc Primary() { return isamtest::OneKey(0, 8, CHARTYPE); }
keydesc Second() { return isamtest::OneKey(8, 2, INTTYPE + ISDESC, ISDUPS); }

// 7919 shares no factor with 100000, so numbers below 100000 give distinct keys, and the product
// stays inside an int (99999 * 7919 is 791892081). Make(13) gets the key 00002947 from 102947. The
// second key, i % 50, repeats every 50 numbers, which the second index allows through ISDUPS.
std::string Make(int i) {
    std::string r(RECLEN, '.');
    char key[9];
    std::snprintf(key, sizeof key, "%08d", i * 7919 % 100000);
    std::memcpy(r.data(), key, 8);
    stint(i % 50, r.data() + 8);
    return r;
}

int g_fatalCalls = 0;
void CountFatal() { g_fatalCalls++; }

// The table is built once for the suite and kept as two byte strings, idx and dat. A test damages
// a copy of one of them and Exercise writes both files anew, so no test sees what an earlier one
// left on disk.
class IsamDamage : public ::testing::Test {
protected:
    static std::string dir, path, idx, dat;

    static void SetUpTestSuite() {
        dir = "/tmp/isam_damage";
        ovtest::MakeDirs(dir);
        path = dir + "/d";
        keydesc k = Primary(), k2 = Second();
        int fd = isbuild(path.c_str(), RECLEN, &k, ISINOUT + ISEXCLLOCK);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(isaddindex(fd, &k2), 0);
        for (int i = 0; i < NREC; ++i) {
            std::string r = Make(i);
            ASSERT_EQ(iswrite(fd, r.data()), 0);
        }
        // Deleting numbers 0, 3, 6 up to 1998 removes 667 records and leaves 1333, so the images
        // also hold freed slots. Record 1 of the data file is among the deleted ones and record 2,
        // Make(1), stays; DataFileDamage relies on that.
        for (int i = 0; i < NREC; i += 3) {
            std::string r = Make(i);
            ASSERT_EQ(isdelete(fd, r.data()), 0);
        }
        ASSERT_EQ(isclose(fd), 0);
        // The images are taken only after isclose, with no descriptor of this process still open
        // on the table.
        idx = ovtest::ReadFile(path + ".idx");
        dat = ovtest::ReadFile(path + ".dat");
        isfatal(CountFatal);
    }
    static void TearDownTestSuite() {
        isfatal(nullptr);
        ovtest::RemoveTree(dir);
    }

    // Runs the calls a program would; returns the set of error codes met. Never crashes.
    static std::set<int> Exercise(const std::string& idxBytes, const std::string& datBytes) {
        // Both files are replaced before the open, so changes made by the previous call, such as
        // its rewrites and its insert, do not carry over.
        ovtest::WriteFile(path + ".idx", idxBytes);
        ovtest::WriteFile(path + ".dat", datBytes);
        std::set<int> errs;
        int fd = isopen(path.c_str(), ISINOUT + ISMANULOCK);
        if (fd < 0) {
            // A refused open is an answer too: its code is then the only member of the set, and
            // none of the later calls run.
            errs.insert(iserrno);
            return errs;
        }
        std::string buf(RECLEN, '\0');
        keydesc none{}, k1 = Primary(), k2 = Second();
        // A descriptor without parts asks for record order, the other two for the indexes. Walking
        // both indexes from end to end is what brings damage in a tree page to light, wherever in
        // the tree it lies.
        for (keydesc* k : {&none, &k1, &k2}) {
            if (isstart(fd, k, 0, buf.data(), ISFIRST) != 0) errs.insert(iserrno);
            // The bound ends a walk that damage has turned into a circle. An intact table gives
            // 1333 records one way; the limits are 6000 reads forwards and, as guard is not reset,
            // 12000 for both directions together.
            int guard = 0;
            while (isread(fd, buf.data(), ISNEXT) == 0 && ++guard < 3 * NREC) {
            }
            if (iserrno != EENDFILE) errs.insert(iserrno);
            // ISLAST sets the position for the backward walk, which therefore begins at the last
            // record but one. EENDFILE is accepted because a table without records has no last
            // one.
            if (isread(fd, buf.data(), ISLAST) != 0 && iserrno != EENDFILE) errs.insert(iserrno);
            while (isread(fd, buf.data(), ISPREV) == 0 && ++guard < 6 * NREC) {
            }
            if (iserrno != EENDFILE) errs.insert(iserrno);
        }
        // The numbers run 0, 37, 74 up to 1443. Those divisible by three, 14 of the 40, name
        // deleted records, so ENOREC is a proper answer and not recorded as an error.
        for (int i = 0; i < 40; ++i) {
            std::string r = Make(i * 37 % NREC);
            if (isread(fd, r.data(), ISEQUAL) != 0 && iserrno != ENOREC) errs.insert(iserrno);
            if (isrewrite(fd, r.data()) != 0 && iserrno != ENOREC) errs.insert(iserrno);
        }
        // Number 2005 lies outside the 2000 that were built, so its key is new and a duplicate
        // cannot be the cause of a refusal. If the insert fails, the delete after it may answer
        // ENOREC, which is why that code is left out.
        std::string fresh = Make(NREC + 5);
        if (iswrite(fd, fresh.data()) != 0) errs.insert(iserrno);
        if (isdelete(fd, fresh.data()) != 0 && iserrno != ENOREC) errs.insert(iserrno);
        dictinfo di{};
        if (isindexinfo(fd, &di, 0) != 0) errs.insert(iserrno);
        isclose(fd);
        return errs;
    }

    // An empty set passes: damage in a part no call reads may go unnoticed. Tests that demand
    // detection must check for that themselves.
    static bool OnlyDamage(const std::set<int>& errs) {
        for (int e : errs)
            if (e != EBADFILE && e != EBADARG) return false;
        return true;
    }
};
std::string IsamDamage::dir, IsamDamage::path, IsamDamage::idx, IsamDamage::dat;

// This is the baseline for the other tests: the same calls on the undamaged images report nothing,
// so a code met elsewhere comes from the damage.
TEST_F(IsamDamage, IntactFileWorks) { EXPECT_TRUE(Exercise(idx, dat).empty()); }

TEST_F(IsamDamage, NotOurIndexFile) {
    // A file that does not start with the expected two bytes is refused with EBADARG, as no index
    // at all. The last case is the real index with just those bytes changed. Damage behind an
    // intact start answers EBADFILE instead, as TruncatedFiles shows with a cut to two bytes.
    for (const std::string& bad : {std::string(), std::string("\xFE"), std::string("PK\x03\x04 not an index"),
                                   std::string(idx).replace(0, 2, "\x53\xFE")}) {
        ovtest::WriteFile(path + ".idx", bad);
        ovtest::WriteFile(path + ".dat", dat);
        EXPECT_EQ(isopen(path.c_str(), ISINPUT), -1);
        EXPECT_EQ(iserrno, EBADARG) << bad.size();
    }
}

TEST_F(IsamDamage, TruncatedFiles) {
    // The file may be longer than the pages in use (it grows in steps); cut into those.
    uint32_t npages;
    std::memcpy(&npages, idx.data() + PAGE + 24 + 32, 4);  // the counters of the control page
    size_t used = npages * PAGE;
    // If the count read above were wrong, the cuts below could lie beyond the end of the image,
    // where substr would return it whole and nothing would be damaged.
    ASSERT_LE(used, idx.size());
    // The last two lengths take away exactly the last page in use, then only its final byte.
    // Comparing with the exact set {EBADFILE} demands that the damage is noticed and that no other
    // code appears.
    for (size_t len : {size_t(2), size_t(100), PAGE, 3 * PAGE, used / 2, used - PAGE, used - 1}) {
        std::set<int> errs = Exercise(idx.substr(0, len), dat);
        EXPECT_EQ(errs, std::set<int>{EBADFILE}) << "index cut to " << len;
    }
    // Even the loss of one byte must be noticed: the last byte of the data file is the closing
    // byte of its last slot.
    for (size_t len : {size_t(0), dat.size() / 2, dat.size() - 1}) {
        std::set<int> errs = Exercise(idx, dat.substr(0, len));
        EXPECT_EQ(errs, std::set<int>{EBADFILE}) << "data cut to " << len;
    }
}

TEST_F(IsamDamage, ZeroedPages) {
    for (size_t p = 0; p < idx.size() / PAGE; ++p) {
        std::string bad = idx;
        std::memset(bad.data() + p * PAGE, 0, PAGE);
        // The tag comes from the intact image, since the copy has only zeros in that page by now.
        std::string tag = idx.substr(p * PAGE, 2);
        std::set<int> errs = Exercise(bad, dat);
        EXPECT_TRUE(OnlyDamage(errs)) << "page " << p;
        // The header, the control page and every page of the trees are missed at once.
        if (p <= 1 || tag == "BL" || tag == "BN") {
            // Zeroing page 0 also wipes the two bytes that identify an index, so EBADARG is
            // allowed beside EBADFILE.
            EXPECT_TRUE(errs.count(EBADFILE) || errs.count(EBADARG)) << "page " << p;
        }
    }
}

TEST_F(IsamDamage, FlippedBytes) {
    // The fixed seed gives the same 250 flips on each run, so a byte offset named in a failure can
    // be found again.
    std::mt19937 rng(12345);
    int detected = 0, inTrees = 0;
    for (int i = 0; i < 250; ++i) {
        std::string bad = idx;
        size_t at = rng() % bad.size();
        bad[at] = char(bad[at] ^ (1 << (rng() % 8)));
        // The division rounds down to the start of the page: byte 10000 lies in page 2, whose tag
        // is at 8192.
        std::string tag = idx.substr(at / PAGE * PAGE, 2);
        std::set<int> errs = Exercise(bad, dat);
        EXPECT_TRUE(OnlyDamage(errs)) << "byte " << at;
        // Only the header page and the tree pages must reveal a single flipped bit, even one in a
        // part of the page that holds no entries. Flips elsewhere, the control page included, need
        // only keep to the damage codes.
        if (tag == "BL" || tag == "BN" || at < PAGE) {
            inTrees++;
            if (!errs.empty()) detected++;
        }
    }
    EXPECT_EQ(detected, inTrees);
}

TEST_F(IsamDamage, GarbageJournalState) {
    // A change marked under way with journal contents that do not hold up.
    std::mt19937 rng(777);
    for (int i = 0; i < 30; ++i) {
        std::string bad = idx;
        uint32_t one = 1;
        std::memcpy(bad.data() + PAGE + 24 + 16, &one, 4);  // journal state
        // The length runs from 0 to 19999, so it can fall inside the two pages garbled below (8192
        // bytes) or go well past them.
        uint64_t jlen = rng() % 20000;
        std::memcpy(bad.data() + PAGE + 24 + 24, &jlen, 8);
        for (int j = 0; j < 50; ++j) bad[3 * PAGE + rng() % (2 * PAGE)] = char(rng());
        std::set<int> errs = Exercise(bad, dat);
        // No detection is demanded here, since an empty set passes too; the point is that opening
        // with such a journal ends in success or a damage code.
        EXPECT_TRUE(OnlyDamage(errs)) << i;
    }
}

TEST_F(IsamDamage, DataFileDamage) {
    // A closing byte that says deleted while the index holds the record.
    std::string bad = dat;
    // A slot is the record and one closing byte, 33 bytes in all. Slot 2 covers bytes 33 to 65, so
    // 2 * 33 - 1 = 65 is its closing byte.
    bad[2 * (RECLEN + 1) - 1] = '\0';  // record 2 (record 1 was deleted)
    std::set<int> errs = Exercise(idx, bad);
    EXPECT_TRUE(errs.count(EBADFILE));
}

// Damage that passes the page checksums: a page changed, then sealed again with the library's
// own checksum, as a program that writes the file without the library could leave it.
namespace is = ovrin::isam;

// The page number goes into PageSum beside the bytes, so it must be the page's real place in the
// file. The old sum is still in the page while the new one is computed; this works only as long as
// the result does not depend on that field.
void Reseal(std::string& img, uint32_t page) {
    uint8_t* pg = reinterpret_cast<uint8_t*>(img.data()) + size_t(page) * PAGE;
    uint32_t sum = is::PageSum(pg, page);
    std::memcpy(pg + offsetof(is::PageHead, sum), &sum, 4);
}

is::PageHead HeadOf(const std::string& img, uint32_t page) {
    is::PageHead h;
    // Copying the head out avoids reading a struct through a char pointer that may not be aligned
    // for it.
    std::memcpy(&h, img.data() + size_t(page) * PAGE, sizeof h);
    return h;
}

// Records "k%07d" and a filler, in a 16-byte record keyed on its first 8 bytes.
std::string Small(int i) {
    char r[32];
    // The remainder keeps the number to seven digits, so the text is always 16 characters:
    // Small(3) is k0000003 and eight dots. The leading zeros make key order the same as number
    // order.
    std::snprintf(r, sizeof r, "k%07d........", i % 10000000);
    return std::string(r, 16);
}

// The records go into an empty table in turn, so Small(i) lands in slot i + 1. A failed ASSERT
// here returns only from this function; the calling test carries on.
void BuildSmall(const std::string& path, int n, const keydesc& key) {
    keydesc k = key;
    int fd = isbuild(path.c_str(), 16, &k, ISINOUT + ISEXCLLOCK);
    ASSERT_GE(fd, 0) << iserrno;
    for (int i = 0; i < n; ++i) {
        std::string r = Small(i);
        ASSERT_EQ(iswrite(fd, r.data()), 0) << iserrno;
    }
    ASSERT_EQ(isclose(fd), 0);
}

// Every page, journal entry and counter block written so far carries sums of this hash: any
// change of its values would make every existing file look damaged. The values below are those
// the hash has always given, over lengths on both sides of its 32- and 8-byte steps, from an
// aligned and an unaligned start.
TEST(IsamSums, HashKeepsItsValuesAtEveryLengthAndAlignment) {
    // The 64 spare bytes leave room for the longest case, 4096 bytes read from offset 3. The sums
    // below belong to this exact fill pattern, so changing it would invalidate the table.
    std::vector<uint8_t> buf(PAGE + 64);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = uint8_t(i * 7 + 3);
    struct Case {
        size_t len, at;
        uint64_t seed, sum;
    };
    const Case cases[] = {
        {0, 0, 0x0ull, 0x9090306C6E91ED59ull},
        {0, 3, 0x9E3Aull, 0xE99597F92A2A2081ull},
        {1, 0, 0x13C6Eull, 0xF89267C35B88EEF5ull},
        {1, 3, 0x1DAA8ull, 0x1F9DEF5585E04AF9ull},
        {7, 0, 0x278DCull, 0xA7D2FDFBC7C77358ull},
        {7, 3, 0x31716ull, 0xD8380F6CBC278EBBull},
        {8, 0, 0x3B54Aull, 0xA36F312803111908ull},
        {8, 3, 0x45384ull, 0x9F0A262D3DD7527Full},
        {9, 0, 0x4F1B8ull, 0x2D2585AD06E614D0ull},
        {9, 3, 0x58FF2ull, 0x23A8BB59E01E6726ull},
        {31, 0, 0x62E26ull, 0x6EAE1D16C5313A1Full},
        {31, 3, 0x6CC60ull, 0x88B6270851457F29ull},
        {32, 0, 0x76A94ull, 0xDC07115252CD617Cull},
        {32, 3, 0x808CEull, 0x431A862517F71246ull},
        {33, 0, 0x8A702ull, 0xB28D756D6144E5A6ull},
        {33, 3, 0x9453Cull, 0x7495E50D3956BC1Dull},
        {40, 0, 0x9E370ull, 0xCD0CDC72E7E71383ull},
        {40, 3, 0xA81AAull, 0x90D01C4C55C3D149ull},
        {63, 0, 0xB1FDEull, 0x0DA6D244D0B4C341ull},
        {63, 3, 0xBBE18ull, 0xBB91DCE67FF00390ull},
        {64, 0, 0xC5C4Cull, 0x5868E4DAB794F805ull},
        {64, 3, 0xCFA86ull, 0x55EB5BAA5079A3A8ull},
        {65, 0, 0xD98BAull, 0x85F702D2511129F2ull},
        {65, 3, 0xE36F4ull, 0x2BC8F709B0A216BAull},
        {100, 0, 0xED528ull, 0x0A120CBDF58063D6ull},
        {100, 3, 0xF7362ull, 0x837C945EDFA023E1ull},
        {255, 0, 0x101196ull, 0x146A3E3C30F7ACF5ull},
        {255, 3, 0x10AFD0ull, 0x510D4CC28858806Bull},
        {256, 0, 0x114E04ull, 0xAC517627E479A591ull},
        {256, 3, 0x11EC3Eull, 0x5EF8F74BFC0DC296ull},
        {257, 0, 0x128A72ull, 0xFAFB568748266008ull},
        {257, 3, 0x1328ACull, 0x8BB4ED8E65CB08E8ull},
        {4088, 0, 0x13C6E0ull, 0x185E8E6CAF9AF644ull},
        {4088, 3, 0x14651Aull, 0xF24D084EA70A8CAFull},
        {4096, 0, 0x15034Eull, 0x419CEBED0BF96D1Aull},
        {4096, 3, 0x15A188ull, 0xB77013457ACA4F1Eull},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "length " << c.len << " at " << c.at);
        EXPECT_EQ(is::Hash(buf.data() + c.at, c.len, c.seed), c.sum);
    }
}

TEST(IsamSealedDamage, KeyPartTypeThatDoesNotFitItsLengthIsRefused) {
    std::string dir = "/tmp/isam_sealed1", path = dir + "/f";
    ovtest::MakeDirs(dir);
    // With a key of one byte all three records have the key "k", so ISDUPS is needed for the
    // second insert to succeed.
    BuildSmall(path, 3, isamtest::OneKey(0, 1, CHARTYPE, ISDUPS));
    const std::string idx = ovtest::ReadFile(path + ".idx");
    // This is the type field of the first part of the first key. The key table lies in page 0,
    // hence the Reseal of that page below.
    size_t at = is::KEYTABLE + sizeof(is::KeyHeadRec) + offsetof(is::KeyPartRec, type);
    for (uint16_t type : {DOUBLETYPE, INTTYPE, LONGTYPE + ISDESC, FLOATTYPE, MINTTYPE, MLONGTYPE, 8, 0x40}) {
        std::string bad = idx;
        std::memcpy(bad.data() + at, &type, 2);
        // Without the new sum the open would already fail on the checksum, with the same EBADFILE,
        // and the check of the type would go untested.
        Reseal(bad, 0);
        ovtest::WriteFile(path + ".idx", bad);
        int fd = isopen(path.c_str(), ISINOUT);
        EXPECT_EQ(fd, -1) << type;
        EXPECT_EQ(iserrno, EBADFILE) << type;
        // This runs only after the expectations above have failed. It puts the accepted key type
        // to use in a write, then closes the descriptor before the next type is tried.
        if (fd >= 0) {
            std::string r = Small(9);
            iswrite(fd, r.data());
            isclose(fd);
        }
    }
    ovtest::RemoveTree(dir);
}

TEST(IsamSealedDamage, WalksOverKeysOutOfOrderEnd) {
    // One byte of one entry changed: the last entry of an inner leaf made the smallest key of
    // all, or the first made the largest. A walk must not come round again.
    struct Case {
        const char* what;
        bool last;
        char byte;
        int mode;  // the walk
    };
    const Case cases[] = {
        {"last entry lowered, walked forwards", true, ' ', ISNEXT},
        {"last entry lowered, walked backwards", true, ' ', ISPREV},
        {"first entry raised, walked forwards", false, '~', ISNEXT},
        {"first entry raised, walked backwards", false, '~', ISPREV},
    };
    constexpr int N = 2000;
    std::string dir = "/tmp/isam_sealed2", path = dir + "/f";
    ovtest::MakeDirs(dir);
    BuildSmall(path, N, isamtest::OneKey(0, 8, CHARTYPE));
    const std::string idx = ovtest::ReadFile(path + ".idx");
    // A leaf neither first nor last in key order.
    uint32_t leaf = 0;
    // The search needs a leaf with neighbours on both sides. 2000 entries of 12 bytes take 24000
    // bytes, so at least six leaves exist and some lie inside the chain.
    for (uint32_t p = 5; p < idx.size() / PAGE && !leaf; ++p) {
        is::PageHead h = HeadOf(idx, p);
        std::string first = idx.substr(size_t(p) * PAGE + is::PHEAD, 8);
        // The order of these conditions matters: count > 2 is tested before count - 1 is used as
        // an index, which for an empty page would point far outside the image.
        if (h.tag == is::TAG_LEAF && h.count > 2 && first != "k0000000" &&
            std::string(idx.data() + size_t(p) * PAGE + is::PHEAD + size_t(h.count - 1) * 12, 8) != Small(N - 1).substr(0, 8))
            leaf = p;
    }
    ASSERT_NE(leaf, 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bad = idx;
        uint32_t entry = c.last ? HeadOf(idx, leaf).count - 1 : 0;
        // Only the first byte of the key changes, the "k" that all keys share. A space sorts below
        // it and "~" above it, so the entry becomes smaller or larger than all others in the tree.
        bad[size_t(leaf) * PAGE + is::PHEAD + size_t(entry) * 12] = c.byte;
        Reseal(bad, leaf);
        ovtest::WriteFile(path + ".idx", bad);
        int fd = isopen(path.c_str(), ISINPUT);
        ASSERT_GE(fd, 0) << iserrno;
        std::string r(16, '\0');
        // The walk starts at the end that its direction leads away from, so it has to cross the
        // changed leaf.
        ASSERT_EQ(isread(fd, r.data(), c.mode == ISNEXT ? ISFIRST : ISLAST), 0);
        int steps = 0;
        while (isread(fd, r.data(), c.mode) == 0 && steps <= 2 * N) steps++;
        // A walk that came round again would run to the limit of 2 * N. Staying within N is not
        // enough: it must also end with EBADFILE, as EENDFILE would pass the disorder off as a
        // complete walk.
        EXPECT_LE(steps, N);
        EXPECT_EQ(iserrno, EBADFILE);
        isclose(fd);
    }
    ovtest::RemoveTree(dir);
}

TEST(IsamSealedDamage, FreeSlotListNamingARecordNeverOverwritesIt) {
    std::string dir = "/tmp/isam_sealed3", path = dir + "/f";
    ovtest::MakeDirs(dir);
    BuildSmall(path, 10, isamtest::OneKey(0, 8, CHARTYPE));
    int fd = isopen(path.c_str(), ISINOUT);
    ASSERT_GE(fd, 0);
    std::string gone = Small(3);
    ASSERT_EQ(isdelete(fd, gone.data()), 0);  // slot 4 goes on the free list
    ASSERT_EQ(isclose(fd), 0);
    std::string idx = ovtest::ReadFile(path + ".idx"), dat = ovtest::ReadFile(path + ".dat");
    uint32_t list = 0;
    // One record was deleted, so the list page looked for holds exactly one entry.
    for (uint32_t p = 5; p < idx.size() / PAGE; ++p)
        if (HeadOf(idx, p).tag == is::TAG_FREESLOTS && HeadOf(idx, p).count == 1) list = p;
    ASSERT_NE(list, 0u);
    uint32_t listed;
    std::memcpy(&listed, idx.data() + size_t(list) * PAGE + is::PHEAD, 4);
    // Small(3) was the fourth record written, so its slot is 4. This confirms that the bytes
    // replaced below really are the listed slot number.
    ASSERT_EQ(listed, 4u);
    struct Case {
        uint32_t slot;
        char closing;  // what the data file holds there
    };
    // Slot 6 holds a record; in the second case its closing byte is neither mark.
    for (const Case& c : {Case{6, '\n'}, Case{6, 'A'}}) {
        std::string bad = idx, badDat = dat;
        std::memcpy(bad.data() + size_t(list) * PAGE + is::PHEAD, &c.slot, 4);
        Reseal(bad, list);
        // Slots are 17 bytes here, the 16 of the record and the closing byte. Slot 6 covers bytes
        // 85 to 101, and 6 * 17 - 1 = 101 is its closing byte.
        badDat[size_t(c.slot) * 17 - 1] = c.closing;
        ovtest::WriteFile(path + ".idx", bad);
        ovtest::WriteFile(path + ".dat", badDat);
        fd = isopen(path.c_str(), ISINOUT);
        ASSERT_GE(fd, 0) << iserrno;
        // The key of Small(50) is not in the table, so the refusal must come from the listed slot
        // and not from a duplicate.
        std::string fresh = Small(50);
        EXPECT_EQ(iswrite(fd, fresh.data()), -1);
        EXPECT_EQ(iserrno, EBADFILE);
        isclose(fd);
        // The record in that slot is as it was.
        EXPECT_EQ(ovtest::ReadFile(path + ".dat").substr(size_t(c.slot - 1) * 17, 16), Small(5));
        // With "A" as closing byte the slot is not marked as a record, so the read by key is
        // checked only in the case where the mark is intact.
        if (c.closing == '\n') {
            fd = isopen(path.c_str(), ISINPUT);
            std::string r = Small(5);
            ASSERT_EQ(isread(fd, r.data(), ISEQUAL), 0);
            EXPECT_EQ(r, Small(5));
            isclose(fd);
        }
    }
    ovtest::RemoveTree(dir);
}

TEST(IsamFull, FullDiskLeavesTheFileReadable) {
    std::string mnt = "/tmp/isam_full";
    ovtest::MakeDirs(mnt);
    // A file system of 256 KB fills up after a few thousand records at most. Mounting needs the
    // privilege for it, without which the test fails here.
    ASSERT_EQ(::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=256k"), 0) << std::strerror(errno);
    std::string path = mnt + "/f";
    keydesc k = Primary(), k2 = Second();
    int fd = isbuild(path.c_str(), RECLEN, &k, ISINOUT + ISMANULOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(isaddindex(fd, &k2), 0);
    int written = 0;
    // Keys from Make do not repeat below 100000, so EDUPL cannot end the loop before the disk is
    // full.
    for (int i = 0; i < 100000; ++i) {
        std::string r = Make(i);
        if (iswrite(fd, r.data()) != 0) {
            // Either the library's own code or the system's error number is accepted.
            EXPECT_TRUE(iserrno == ENOSPACE || iserrno == ENOSPC) << iserrno;
            break;
        }
        written++;
    }
    ASSERT_GT(written, 100);
    // Rewrites in place still work; deletes and further inserts fail cleanly or work.
    std::string r0 = Make(0);
    // Byte 20 lies outside both keys, so the rewrite changes the record in its slot and needs no
    // new index entry, which a full disk might refuse.
    r0[20] = 'X';
    EXPECT_EQ(isrewrite(fd, r0.data()), 0) << iserrno;
    ASSERT_EQ(isclose(fd), 0);
    fd = isopen(path.c_str(), ISINPUT);
    ASSERT_GE(fd, 0) << iserrno;
    std::string buf(RECLEN, '\0');
    int count = 0;
    while (isread(fd, buf.data(), ISNEXT) == 0) count++;
    EXPECT_EQ(iserrno, EENDFILE);
    // The count must match exactly: fewer would mean an acknowledged record was lost, more that
    // the refused insert left something behind. The second index is held to the same number below.
    EXPECT_EQ(count, written);
    keydesc second = Second();
    ASSERT_EQ(isstart(fd, &second, 0, buf.data(), ISFIRST), 0);
    count = 0;
    while (isread(fd, buf.data(), ISNEXT) == 0) count++;
    EXPECT_EQ(count, written);
    for (int i = 0; i < written; i += 97) {
        std::string r = Make(i);
        ASSERT_EQ(isread(fd, r.data(), ISEQUAL), 0) << i;
        // The X shows that the rewrite made on the full disk survived the close and the new
        // opening, while the other samples kept their filler.
        EXPECT_EQ(r[20], i == 0 ? 'X' : '.');
    }
    ASSERT_EQ(isclose(fd), 0);
    // Closed files stay mapped for their next opening until the process lets them go.
    ASSERT_EQ(iscleanup(), 0);
    ASSERT_EQ(::umount(mnt.c_str()), 0);
}

}  // namespace
