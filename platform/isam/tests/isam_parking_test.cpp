// Closed files keep their mappings for the next opening by the same process: the mapping comes
// back, holds none of the file's locks, and goes when the file is erased.
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace
