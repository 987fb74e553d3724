// Closed files keep their mappings for the next opening by the same process: the mapping comes
// back, holds none of the file's locks, and goes when the file is erased.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/isam/isam.h"
#include "platform/isam/tests/isam_test.h"
#include "tests/support/sandbox.h"

namespace {

constexpr int RECLEN = 16;

// Lines of /proc/self/maps that map the file.
int Mappings(std::string const& file) {
    std::ifstream in("/proc/self/maps");
    int n = 0;
    for (std::string line; std::getline(in, line);)
        if (line.size() >= file.size() && line.compare(line.size() - file.size(), file.size(), file) == 0) ++n;
    return n;
}

TEST(IsamParking, AClosedFileKeepsItsMappingForTheNextOpening) {
    ovtest::RequireSandbox();
    std::string dir = "/tmp/isam_parking";
    ovtest::MakeDirs(dir);
    std::string path = dir + "/p";
    keydesc k = isamtest::OneKey(0, 8, CHARTYPE);
    int fd = isbuild(path.c_str(), RECLEN, &k, ISINOUT + ISMANULOCK);
    ASSERT_GE(fd, 0);
    std::string r = "00000001--------";
    ASSERT_EQ(iswrite(fd, r.data()), 0);
    ASSERT_EQ(isclose(fd), 0);
    int kept = Mappings(path + ".idx");
    EXPECT_GE(kept, 1);
    for (int i = 0; i < 3; ++i) {
        fd = isopen(path.c_str(), ISINOUT + ISMANULOCK);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(isread(fd, r.data(), ISFIRST), 0);
        ASSERT_EQ(isclose(fd), 0);
        EXPECT_EQ(Mappings(path + ".idx"), kept);
    }
    // The kept mapping holds no lock: the file opens to itself.
    fd = isopen(path.c_str(), ISINOUT + ISEXCLLOCK);
    ASSERT_GE(fd, 0) << iserrno;
    ASSERT_EQ(isclose(fd), 0);
    ASSERT_EQ(iserase(path.c_str()), 0);
    EXPECT_EQ(Mappings(path + ".idx (deleted)"), 0);
    EXPECT_EQ(Mappings(path + ".dat (deleted)"), 0);
    ovtest::RemoveTree(dir);
}


// A file of 50 records in dir, opened and closed until its openings hand their checked pages on
// through the kept mapping. Returns the file's path.
std::string SettledFile(std::string const& dir) {
    ovtest::MakeDirs(dir);
    std::string path = dir + "/p";
    keydesc k = isamtest::OneKey(0, 8, CHARTYPE);
    int fd = isbuild(path.c_str(), RECLEN, &k, ISINOUT + ISMANULOCK);
    EXPECT_GE(fd, 0);
    for (int i = 1; i <= 50; ++i) {
        char r[RECLEN + 1];
        std::snprintf(r, sizeof r, "%08d--------", i);
        EXPECT_EQ(iswrite(fd, r), 0);
    }
    EXPECT_EQ(isclose(fd), 0);
    std::string r(RECLEN, '\0');
    // The first opening alone makes the change lock new; then the file's times are left older
    // than a clock tick, and the next openings hand their checked pages on.
    for (int i = 0; i < 4; ++i) {
        if (i < 2) ::usleep(250000);
        fd = isopen(path.c_str(), ISINPUT);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(isread(fd, r.data(), ISFIRST), 0);
        EXPECT_EQ(isclose(fd), 0);
    }
    return path;
}

// Flips one byte of the index file in place, other than through the library.
void FlipByte(std::string const& idx, size_t at) {
    std::string bytes = ovtest::ReadFile(idx);
    ASSERT_LT(at, bytes.size());
    int raw = ::open(idx.c_str(), O_WRONLY);
    ASSERT_GE(raw, 0);
    char b = char(bytes[at] ^ 0x40);
    ASSERT_EQ(::pwrite(raw, &b, 1, off_t(at)), 1);
    ::close(raw);
}

// Pages checked through a kept mapping are not summed again by the next opening, unless the file
// was written meanwhile other than through the library: damage made that way is still found.
TEST(IsamParking, DamageWrittenBetweenOpeningsIsFound) {
    ovtest::RequireSandbox();
    std::string dir = "/tmp/isam_parking_damage";
    std::string path = SettledFile(dir);
    ASSERT_FALSE(HasFailure());
    std::string r(RECLEN, '\0');
    // One byte of the leaf changed in place, its serial left as it was.
    std::string idx = ovtest::ReadFile(path + ".idx");
    size_t leaf = 0;
    for (size_t p = 1; p < idx.size() / 4096 && !leaf; ++p)
        if (idx.compare(p * 4096, 2, "BL") == 0) leaf = p;
    ASSERT_NE(leaf, 0u);
    FlipByte(path + ".idx", leaf * 4096 + 100);
    int fd = isopen(path.c_str(), ISINPUT);
    ASSERT_GE(fd, 0);
    EXPECT_NE(isread(fd, r.data(), ISFIRST), 0);
    EXPECT_EQ(iserrno, EBADFILE);
    isclose(fd);
    ovtest::RemoveTree(dir);
}

// The header page too is taken as checked from the openings before only while the file was not
// written meanwhile: a byte changed anywhere in it, in the key table or past it, stops the opening.
TEST(IsamParking, HeaderDamageWrittenBetweenOpeningsIsFound) {
    ovtest::RequireSandbox();
    struct Case {
        char const* what;
        size_t at;
    };
    Case const cases[] = {
        {"the file's record length", 24 + 8},
        {"the first key's length", 24 + 48 + 4},
        {"an unused byte past the key table", 3000},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = "/tmp/isam_parking_header";
        std::string path = SettledFile(dir);
        ASSERT_FALSE(HasFailure());
        FlipByte(path + ".idx", c.at);
        int fd = isopen(path.c_str(), ISINPUT);
        EXPECT_LT(fd, 0);
        EXPECT_EQ(iserrno, EBADFILE);
        if (fd >= 0) isclose(fd);
        ovtest::RemoveTree(dir);
    }
}

}  // namespace

// Files of several shapes opened and closed in turn, several at a time and more than a few: each
// opening sees its own file's record length, indexes and first record, starts before the first
// record of its primary index, and holds no lock an earlier descriptor took.
TEST(IsamParking, EachOpeningSeesOnlyItsOwnFile) {
    ovtest::RequireSandbox();
    std::string dir = "/tmp/isam_parking_shapes";
    ovtest::MakeDirs(dir);
    struct Shape {
        int reclen;
        short keystart, keylen;
        bool second;  // a second index, of duplicates, on the bytes after the key
        int records;
    };
    Shape const shapes[] = {
        {16, 0, 8, true, 30},
        {40, 10, 4, false, 5},
        {24, 4, 12, true, 1},
        {16, 0, 8, false, 0},
        {200, 100, 60, true, 12},
    };
    int const n = int(sizeof shapes / sizeof shapes[0]);
    auto name = [&](int i) { return dir + "/s" + std::to_string(i); };
    // Record r of file i: its key holds r, the rest a letter of the file.
    auto record = [&](int i, int r) {
        Shape const& s = shapes[i];
        std::string rec(size_t(s.reclen), char('a' + i));
        std::string key = std::to_string(r);
        key.insert(0, size_t(std::min<short>(s.keylen, 12)) - key.size(), '0');
        rec.replace(size_t(s.keystart), key.size(), key);
        return rec;
    };
    for (int i = 0; i < n; ++i) {
        Shape const& s = shapes[i];
        keydesc k = isamtest::OneKey(s.keystart, s.keylen, CHARTYPE);
        int fd = isbuild(name(i).c_str(), s.reclen, &k, ISINOUT + ISMANULOCK);
        ASSERT_GE(fd, 0) << iserrno;
        if (s.second) {
            keydesc d = isamtest::OneKey(short(s.keystart + s.keylen), 2, CHARTYPE, ISDUPS);
            ASSERT_EQ(isaddindex(fd, &d), 0) << iserrno;
        }
        for (int r = s.records; r >= 1; --r) ASSERT_EQ(iswrite(fd, record(i, r).data()), 0) << iserrno;
        ASSERT_EQ(isclose(fd), 0);
    }
    auto check = [&](int i, int fd) {
        Shape const& s = shapes[i];
        SCOPED_TRACE("file " + std::to_string(i));
        dictinfo d{};
        ASSERT_EQ(isindexinfo(fd, &d, 0), 0);
        EXPECT_EQ(d.di_recsize, s.reclen);
        EXPECT_EQ(d.di_nkeys & 0x7FFF, s.second ? 2 : 1);
        keydesc k{};
        ASSERT_EQ(isindexinfo(fd, &k, 1), 0);
        EXPECT_EQ(k.k_part[0].kp_start, s.keystart);
        EXPECT_EQ(k.k_part[0].kp_leng, s.keylen);
        std::string got(size_t(s.reclen), '\0');
        if (s.records == 0) {
            EXPECT_NE(isread(fd, got.data(), ISNEXT), 0);
            return;
        }
        ASSERT_EQ(isread(fd, got.data(), ISNEXT), 0) << iserrno;
        EXPECT_EQ(got, record(i, 1));
        // Record 1 locked here, and given up only by the close.
        ASSERT_EQ(isread(fd, got.data(), ISCURR + ISLOCK), 0) << iserrno;
        if (s.second) {
            keydesc x = isamtest::OneKey(short(s.keystart + s.keylen), 2, CHARTYPE, ISDUPS);
            ASSERT_EQ(isstart(fd, &x, 0, got.data(), ISFIRST), 0) << iserrno;
            ASSERT_EQ(isread(fd, got.data(), ISNEXT), 0) << iserrno;
            EXPECT_EQ(got.substr(size_t(s.keystart + s.keylen), 2), std::string(2, char('a' + i)));
        }
    };
    for (int round = 0; round < 3; ++round) {
        // One at a time, then all at once, in a changing order.
        for (int j = 0; j < n; ++j) {
            int i = (j * 2 + round) % n;
            int fd = isopen(name(i).c_str(), ISINOUT + ISMANULOCK);
            ASSERT_GE(fd, 0) << iserrno;
            check(i, fd);
            ASSERT_EQ(isclose(fd), 0);
        }
        std::vector<int> fds;
        for (int copy = 0; copy < 2; ++copy)
            for (int j = 0; j < n; ++j) {
                int i = (j + round) % n;
                int fd = isopen(name(i).c_str(), ISINOUT + ISMANULOCK);
                ASSERT_GE(fd, 0) << iserrno;
                // The second descriptor of a file meets the first one's lock on record 1.
                if (copy == 1 && shapes[i].records > 0) {
                    std::string got(size_t(shapes[i].reclen), '\0');
                    ASSERT_EQ(isread(fd, got.data(), ISFIRST), 0) << iserrno;
                    EXPECT_NE(isread(fd, got.data(), ISCURR + ISLOCK), 0);
                    EXPECT_EQ(iserrno, ELOCKED);
                } else {
                    check(i, fd);
                }
                fds.push_back(fd);
            }
        for (int fd : fds) ASSERT_EQ(isclose(fd), 0);
    }
    // A descriptor closed inside a transaction goes at its end; the next openings are as new.
    std::string log = dir + "/log";
    ASSERT_EQ(islogopen(log.c_str()), 0) << iserrno;
    for (int i = 0; i < n; ++i) {
        int fd = isopen(name(i).c_str(), ISINOUT + ISMANULOCK + ISTRANS);
        ASSERT_GE(fd, 0) << iserrno;
        ASSERT_EQ(isbegin(), 0);
        ASSERT_EQ(iswrite(fd, record(i, 999).data()), 0) << iserrno;
        ASSERT_EQ(isdelete(fd, record(i, 999).data()), 0) << iserrno;
        ASSERT_EQ(isclose(fd), 0);
        ASSERT_EQ(iscommit(), 0) << iserrno;
        for (int j = 0; j < n; ++j) {
            fd = isopen(name(j).c_str(), ISINOUT + ISMANULOCK);
            ASSERT_GE(fd, 0) << iserrno;
            check(j, fd);
            ASSERT_EQ(isclose(fd), 0);
        }
    }
    ASSERT_EQ(islogclose(), 0);
    for (int i = 0; i < n; ++i) ASSERT_EQ(iserase(name(i).c_str()), 0);
    ovtest::RemoveTree(dir);
}
