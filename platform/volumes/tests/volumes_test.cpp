// libvolumes through a program of each build on real files: copies that keep bytes, mode and
// times and never leave a target half written (a full tmpfs), keyed files renamed whole within a
// file system and onto another, erasing, and what FIND_FILE says of each kind of file.
#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basic/tests/kit/disk.h"
#include "basic/tests/kit/runner.h"
#include "tests/support/sandbox.h"

namespace {

constexpr auto failure = kit::Failure;

const std::string kDisk = kit::kDisk;

// The names in a directory, hidden ones included, so that a leftover temporary copy, whose name
// starts with a dot, shows up in a comparison. A directory that cannot be opened gives the empty
// set.
std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
        ::closedir(d);
    }
    return names;
}

// Repeatable filler: the same seed gives the same bytes, so a copy can be compared in full. The
// unsigned arithmetic wraps by definition, and the byte is taken from bit 16 up because the low
// bits of such a generator repeat after a few steps.
std::string bytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    unsigned x = seed;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 16);
    }
    return s;
}

mode_t modeOf(const std::string& path) {
    // Zeroed first, so a path that cannot be read gives mode 0 instead of stray memory.
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// The parameter is the build of the program to run. Each test starts on a fresh disk, so the
// listings compared at the end hold nothing but what that test made.
class Volumes : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { ASSERT_TRUE(kit::FreshDisk()); }

    // Runs the operations (one per line, fields joined by tabs) and gives back the lines the
    // program printed.
    std::string run(const std::vector<std::vector<std::string>>& ops) {
        std::string script;
        for (const auto& op : ops) {
            // The tab goes before each field but the first, so a lone MAKE stays a line without
            // tabs and the program fills its missing fields with empty strings.
            for (size_t i = 0; i < op.size(); ++i) script += (i ? "\t" : "") + op[i];
            script += "\n";
        }
        ovtest::WriteFile("/tmp/volumes.ops", script);
        const kit::Result r = kit::RunOnDisk("volumes", GetParam(), {"/tmp/volumes.ops"});
        EXPECT_EQ(r.code(), 0) << failure(r);
        return r.out;
    }

    // A tmpfs of its own (another file system than the disk), empty.
    static std::string mountTmpfs(const std::string& dir, const char* size) {
        ::umount(dir.c_str());
        // The umount just before drops a tmpfs that an earlier test left mounted here, as the
        // keyed rename test does. Its result is ignored, since usually nothing is mounted.
        ovtest::MakeDirs(dir);
        EXPECT_EQ(::mount("tmpfs", dir.c_str(), "tmpfs", 0, size), 0) << std::strerror(errno);
        return dir;
    }
};

INSTANTIATE_TEST_SUITE_P(Builds, Volumes, ::testing::ValuesIn(kit::kBuilds));

}  // namespace

TEST_P(Volumes, CopyKeepsBytesModeAndTimes) {
    // 10 MiB is more than the 1 MiB buffer of the plain read and write loop, so a copy that takes
    // that path has to go round it several times.
    const std::string big = bytes(10 << 20, 7);
    ovtest::WriteFile(kDisk + "big.bin", big, 0640);
    // Access time, then modification time. The odd 123 nanoseconds show that the copy keeps more
    // than whole seconds.
    struct timespec times[2] = {{1000000000, 0}, {1200000000, 123}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (kDisk + "big.bin").c_str(), times, 0), 0);
    // The mode differs from the source's 0640, so the check below proves that a replaced target
    // takes the source's mode and does not keep its own.
    ovtest::WriteFile(kDisk + "old.bin", "an older file", 0600);
    ::unlink("/tmp/big.bin");
    // In order: a new target, an existing one refused with 17 (EEXIST) under flag 0, the same one
    // replaced under flag -1, a missing source giving 2 (ENOENT), and a target given as a Linux
    // path.
    const std::string out = run({
        {"COPY", "big.bin", "copy.bin", "0"},
        {"COPY", "big.bin", "old.bin", "0"},
        {"COPY", "big.bin", "old.bin", "-1"},
        {"COPY", "missing.bin", "other.bin", "-1"},
        {"COPY", "big.bin", "/tmp/big.bin:@", "0"},
    });
    EXPECT_EQ(out,
              "copy result=0 call=0\n"
              "copy result=17 call=17\n"
              "copy result=0 call=0\n"
              "copy result=2 call=2\n"
              "copy result=0 call=0\n");
    for (const std::string& path : {kDisk + "copy.bin", kDisk + "old.bin", std::string("/tmp/big.bin")}) {
        EXPECT_TRUE(ovtest::ReadFile(path) == big) << path;
        EXPECT_EQ(modeOf(path), 0640u) << path;
        struct stat st {};
        ::stat(path.c_str(), &st);
        EXPECT_EQ(st.st_mtim.tv_sec, 1200000000) << path;
        EXPECT_EQ(st.st_mtim.tv_nsec, 123) << path;
    }
    EXPECT_FALSE(ovtest::Exists(kDisk + "other.bin"));
    // The exact listing also proves that no temporary file, such as .old.bin.copy- with its six
    // random characters, is left after the refused and failed copies.
    EXPECT_EQ(entries(kDisk), (std::set<std::string>{"big.bin", "copy.bin", "old.bin"}));
}

TEST_P(Volumes, CopyOntoAFullFileSystemLeavesTheTargetWhole) {
    const std::string full = mountTmpfs("/mnt/full", "size=1m");
    ovtest::WriteFile(full + "/target.bin", "the target as it was");
    // 4 MiB cannot fit in the 1 MiB file system, so writing the temporary copy stops with 28
    // (ENOSPC) before any rename. That holds with replacement allowed and for a new name alike.
    ovtest::WriteFile(kDisk + "big.bin", bytes(4 << 20, 3));
    const std::string out = run({
        {"COPY", "big.bin", full + "/target.bin:@", "-1"},
        {"COPY", "big.bin", full + "/new.bin:@", "0"},
    });
    EXPECT_EQ(out, "copy result=28 call=28\ncopy result=28 call=28\n");
    EXPECT_EQ(ovtest::ReadFile(full + "/target.bin"), "the target as it was");
    // The partial temporary copies must be gone too, or they would go on filling the file system.
    EXPECT_EQ(entries(full), (std::set<std::string>{"target.bin"}));
    ::umount(full.c_str());
}

TEST_P(Volumes, KeyedFileRenamedWholeWithinAndAcrossFileSystems) {
    ovtest::MakeDirs(kDisk + "sub");
    const std::string other = mountTmpfs("/mnt/other", "size=8m");
    // The first rename stays on the disk and moves the parts by name. The second meets a different
    // file system, so the parts are copied and the originals unlinked. Reading a record after each
    // move shows that data and index still belong together.
    const std::string out = run({
        {"MAKE"},
        {"RENAME", "k", "sub/k2"},
        {"READ", "sub/k2", "B"},
        {"RENAME", "sub/k2", other + "/k3:@"},
        {"READ", other + "/k3:@", "C"},
        {"FIND", other + "/k3:@"},
        {"FIND", "sub/k2"},
    });
    // The size of the keyed file is left open: this check ends at "size=" and the next one takes
    // up again after the number.
    EXPECT_TRUE(kit::Has(out,
                         "made\n"
                         "rename result=0 call=0\n"
                         "read B data of B\n"
                         "rename result=0 call=0\n"
                         "read C data of C\n"
                         "find result=0 call=0 type=2 size="))
        << out;
    // The old name now gives 2 with zeros throughout, because FIND_FILE clears its outputs before
    // it looks.
    EXPECT_TRUE(kit::Has(out, " protection=228 reclen=37 keylen=6 link=0 dated=1\n"
                              "find result=2 call=2 type=0 size=0 protection=0 reclen=0 keylen=0 link=0 dated=0\n"))
        << out;
    EXPECT_EQ(entries(other), (std::set<std::string>{"k3.dat", "k3.idx"}));
    EXPECT_EQ(entries(kDisk + "sub"), std::set<std::string>{});
    EXPECT_FALSE(ovtest::Exists(kDisk + "k.dat"));
    EXPECT_FALSE(ovtest::Exists(kDisk + "k.idx"));
}

// A name that just fits leaves no room for its temporary copy's marks: the copy still goes
// through, within and across file systems.
TEST_P(Volumes, NamesAtTheLengthLimitAreCopiedAndMoved) {
    const std::string other = mountTmpfs("/mnt/other", "size=8m");
    // With NAME_MAX at 255, the temporary name's marks take 13 characters, so the base is cut to
    // 242 and the temporary name comes to 255 again. Without the cut, creating it would fail with
    // ENAMETOOLONG.
    const std::string name(NAME_MAX, 'l');
    ovtest::WriteFile(kDisk + "a.bin", "the bytes");
    // The long name is made on the disk, moved to the tmpfs and copied back, so a temporary file
    // is created beside the target in both places. The source a.bin stays throughout.
    const std::string out = run({
        {"COPY", "a.bin", kDisk + name + ":@", "0"},
        {"RENAME", kDisk + name + ":@", other + "/" + name + ":@"},
        {"COPY", other + "/" + name + ":@", kDisk + name + ":@", "-1"},
    });
    EXPECT_EQ(out, "copy result=0 call=0\nrename result=0 call=0\ncopy result=0 call=0\n");
    EXPECT_EQ(ovtest::ReadFile(other + "/" + name), "the bytes");
    EXPECT_EQ(ovtest::ReadFile(kDisk + name), "the bytes");
    EXPECT_EQ(entries(other), std::set<std::string>{name});
    EXPECT_EQ(entries(kDisk), (std::set<std::string>{"a.bin", name}));
    ::umount(other.c_str());
}

TEST_P(Volumes, RenameRefusesAnExistingTargetAndAMissingSource) {
    ovtest::WriteFile(kDisk + "taken.dat", "not a keyed file");
    // The target is checked for every part before anything moves, so taken.dat alone blocks the
    // rename of k and k.idx stays where it is. Renaming s.txt to d succeeds because the direct
    // file d is stored as d.dir, which leaves the plain name free.
    const std::string out = run({
        {"MAKE"},
        {"RENAME", "k", "taken"},
        {"RENAME", "nothing", "somewhere"},
        {"RENAME", "s.txt", "d"},
        {"READ", "k", "A"},
    });
    EXPECT_EQ(out,
              "made\n"
              "rename result=17 call=17\n"
              "rename result=2 call=2\n"
              "rename result=0 call=0\n"
              "read A data of A\n");
    EXPECT_EQ(ovtest::ReadFile(kDisk + "taken.dat"), "not a keyed file");
    EXPECT_FALSE(ovtest::Exists(kDisk + "taken.idx"));
    EXPECT_FALSE(ovtest::Exists(kDisk + "somewhere"));
    EXPECT_EQ(entries(kDisk), (std::set<std::string>{"k.dat", "k.idx", "d.dir", "d", "taken.dat"}));
}

TEST_P(Volumes, EraseRemovesEveryPartOfAFile) {
    // The second erase of s.txt finds nothing and gives 2. PRT1 is a device name, which is turned
    // down with 1064 before any path is looked up.
    const std::string out = run({
        {"MAKE"},
        {"ERASE", "k"},
        {"ERASE", "d"},
        {"ERASE", "s.txt"},
        {"ERASE", "s.txt"},
        {"ERASE", "PRT1"},
    });
    EXPECT_EQ(out,
              "made\n"
              "erase result=0 call=0\n"
              "erase result=0 call=0\n"
              "erase result=0 call=0\n"
              "erase result=2 call=2\n"
              "erase result=1064 call=1064\n");
    // An empty disk shows that the .dat, .idx and .dir files went as well, not just files whose
    // name matches exactly.
    EXPECT_EQ(entries(kDisk), std::set<std::string>{});
}

TEST_P(Volumes, FindFileTellsTheKindOfFile) {
    // MAKE supplies one file of each organisation. The stream file holds "twelve bytes" without a
    // line end, hence its size of 12 below.
    const std::string out = run({
        {"MAKE"},
        {"FIND", "k"},
        {"FIND", "d"},
        {"FIND", "s.txt"},
        {"FIND", "missing.txt"},
        {"FIND", ""},
        {"FIND", "NUL"},
    });
    EXPECT_TRUE(kit::Has(out, "find result=0 call=0 type=2 ")) << out;
    EXPECT_TRUE(kit::Has(out, "find result=0 call=0 type=8 size=16 protection=228 reclen=50 keylen=0 link=0 dated=1"))
        << out;
    EXPECT_TRUE(kit::Has(out, "find result=0 call=0 type=16 size=12 protection=228 reclen=0 keylen=0 link=0 dated=1"))
        << out;
    // Missing, the empty name, the null device: nothing found, every output zero.
    const std::string none = "type=0 size=0 protection=0 reclen=0 keylen=0 link=0 dated=0";
    EXPECT_TRUE(kit::Has(out, "find result=2 call=2 " + none)) << out;
    size_t count = 0;
    // The zeros must appear three times, for missing.txt, the empty name and NUL. Only the code of
    // a missing file is checked above, so this count is what covers the outputs of the other two.
    for (size_t at = out.find(none); at != std::string::npos; at = out.find(none, at + 1)) ++count;
    EXPECT_EQ(count, 3u) << out;
}

TEST_P(Volumes, NamesWithShellCharactersTouchOnlyTheNamedFiles) {
    // Characters a shell would split on, expand or run. Passed through one, the third name would
    // create a file called hacked.
    const std::vector<std::string> odd = {"with blank.txt", "quote'and\"double.txt", "$(touch hacked).txt",
                                          "semi;colon.txt", "pipe|bar.txt"};
    std::vector<std::vector<std::string>> ops;
    for (const std::string& n : odd) {
        ovtest::WriteFile(kDisk + n, "content of " + n);
        // Each file is copied, the copy renamed and the original erased, so one file with the
        // ending .moved must remain for each name, with the content it started with.
        ops.push_back({"COPY", kDisk + n + ":@", kDisk + n + ".copy:@", "0"});
        ops.push_back({"RENAME", kDisk + n + ".copy:@", kDisk + n + ".moved:@"});
        ops.push_back({"ERASE", kDisk + n + ":@"});
    }
    const std::string out = run(ops);
    std::string want;
    for (size_t i = 0; i < odd.size(); ++i) want += "copy result=0 call=0\nrename result=0 call=0\nerase result=0 call=0\n";
    EXPECT_EQ(out, want);
    std::set<std::string> left;
    for (const std::string& n : odd) {
        left.insert(n + ".moved");
        EXPECT_EQ(ovtest::ReadFile(kDisk + n + ".moved"), "content of " + n);
    }
    // An exact match, so a stray file made from a piece of one of the names fails the test as
    // surely as a missing one.
    EXPECT_EQ(entries(kDisk), left);
    EXPECT_FALSE(ovtest::Exists(kDisk + "hacked"));
}
