// Closed files keep their mappings for the next opening by the same process: the mapping comes
// back, holds none of the file's locks, and goes when the file is erased.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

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
