// layscribe run as the program users run, on files of our ISAM library without description on an
// account's disk, with the build's dcheck first on the PATH: the fields made of the key parts and
// the gaps, what the ISAM driver then reads, the files it leaves alone and the ones it refuses.
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basic/tests/kit/disk.h"
#include "basic/tests/kit/runner.h"
#include "platform/isam/isam.h"
#include "tests/support/sandbox.h"
#include "tests/support/tmux.h"

namespace {

using kit::Has;
using kit::kDisk;

constexpr auto failure = kit::Failure;

// Heads each description file, with tabs between the column names. The expected console output
// below is built without it, because the program shows only the field lines.
const std::string kHeader = "DONNEES\tPOSITION\tINI\tTAILLE\tTYPE\tCONTENU\n";

// Starts from the disk's environment, puts the build's directory in front of the caller's PATH,
// then runs the program for 60 seconds at most. ProgramDir() is joined to the program name without
// a slash, so it has to end in one.
kit::Result Ls(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    kit::Options o;
    o.args = std::move(args);
    o.env = kit::DiskEnv();
    const char* path = std::getenv("PATH");
    o.env["PATH"] = ovtest::ProgramDir() + ":" + (path ? path : "/usr/bin:/bin");
    // CommandLine reads this file back to see that the help program was started.
    o.env["OVHELP_LOG"] = "/tmp/layscribe-help.log";
    // The caller's entries come last so that they win over the ones set above; CommandLine
    // replaces the whole PATH this way.
    for (const auto& [k, v] : env) o.env[k] = v;
    o.timeoutSeconds = 60;
    kit::Result r = kit::RunPath(ovtest::ProgramDir() + "layscribe", o);
    r.out = kit::LineFeeds(r.out);
    return r;
}

struct Part {
    int start, length, type;
};

// An ISAM file without description: one index per list of parts (duplicates allowed, so that no
// index makes it a keyed file of the system), a few records.
void Build(const std::string& path, int reclen, const std::vector<std::vector<Part>>& indexes) {
    std::vector<keydesc> keys;
    for (const auto& parts : indexes) {
        // The zeroed descriptor starts with k_nparts at 0 and each part raises it by one, so an
        // empty list gives an index without parts.
        keydesc k{};
        k.k_flags = ISDUPS;
        for (const Part& p : parts) k.k_part[k.k_nparts++] = {short(p.start), short(p.length), short(p.type)};
        keys.push_back(k);
    }
    // isbuild creates the file with its first index and isaddindex adds the others, so indexes
    // must hold at least one list: at(0) throws on none.
    keydesc first = keys.at(0);
    const int fd = isbuild(path.c_str(), reclen, &first, ISINOUT + ISEXCLLOCK);
    // A failed ASSERT_ returns from Build only; the calling test goes on and fails at its own
    // checks.
    ASSERT_GE(fd, 0) << iserrno;
    for (size_t i = 1; i < keys.size(); ++i) ASSERT_EQ(isaddindex(fd, &keys[i]), 0) << iserrno;
    // The records are zero bytes except for the first one, a, b or c. With a key at 10 all three
    // have the same key value, which ISDUPS lets in.
    std::string rec(size_t(reclen), '\0');
    for (int i = 0; i < 3; ++i) {
        rec[0] = char('a' + i);
        ASSERT_EQ(iswrite(fd, rec.data()), 0) << iserrno;
    }
    // The file was built with an exclusive lock, so it must be closed before the program under
    // test can open it.
    ASSERT_EQ(isclose(fd), 0);
}

// A field line as the description holds it: numbers in PRINT's form.
std::string Field(int n, int position, int size, const std::string& type) {
    // PRINT puts a blank before and after a positive number: Field(2, 4, 6, "char") gives FLD2,
    // tab, " 4 ", tab, " 6 ", tab, char.
    return "FLD" + std::to_string(n) + "\t " + std::to_string(position) + " \t " + std::to_string(size) + " \t" + type +
           "\n";
}

class Layscribe : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(kit::FreshDisk()); }
    // DriveAndBackupExtension moves the test process to /tmp; this brings it back, since relative
    // paths in other tests depend on the working directory.
    void TearDown() override { (void)::chdir(kDisk.c_str()); }
};

}  // namespace

TEST_F(Layscribe, FieldsFromTheKeyPartsAndTheGaps) {
    struct Case {
        const char* name;
        int reclen;
        std::vector<std::vector<Part>> indexes;
        std::vector<std::string> fields;
    };
    // In each expected list a field starts where the one before ends, and the sizes add up to the
    // record length. In the first case the parts cover 0 to 3 and 10 to 15, the gaps become char
    // fields of 6 and 14 bytes, and 4 + 6 + 6 + 14 = 30.
    const std::vector<Case> cases = {
        {"two parts in a record of 30",
         30,
         {{{0, 4, LONGTYPE}}, {{10, 6, CHARTYPE}}},
         {Field(1, 0, 4, "int32"), Field(2, 4, 6, "char"), Field(3, 10, 6, "char"), Field(4, 16, 14, "char")}},
        {"the last part ends the record",
         16,
         {{{2, 4, CHARTYPE}, {8, 8, DOUBLETYPE}}},
         {Field(1, 0, 2, "char"), Field(2, 2, 4, "char"), Field(3, 6, 2, "char"), Field(4, 8, 8, "double")}},
        {"two parts at 0: the shorter describes it",
         20,
         {{{0, 8, CHARTYPE}}, {{0, 4, CHARTYPE}}},
         {Field(1, 0, 4, "char"), Field(2, 4, 16, "char")}},
        {"a part that starts inside the one before is passed over",
         20,
         {{{0, 8, CHARTYPE}}, {{4, 2, INTTYPE}, {12, 4, FLOATTYPE}}},
         {Field(1, 0, 8, "char"), Field(2, 8, 4, "char"), Field(3, 12, 4, "float"), Field(4, 16, 4, "char")}},
        {"one part over the whole record", 6, {{{0, 6, CHARTYPE}}}, {Field(1, 0, 6, "char")}},
        // No key part at all: one character field over the record.
        {"an index without parts", 10, {{}}, {Field(1, 0, 10, "char")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the name data, so the disk is renewed for each: a data.dsc left from the
        // case before could be kept instead of written.
        ASSERT_TRUE(kit::FreshDisk());
        Build(kDisk + "data", c.reclen, c.indexes);
        const kit::Result r = Ls({"data"});
        EXPECT_EQ(r.code(), 0) << failure(r);
        std::string expected = kHeader;
        for (const auto& f : c.fields) expected += f;
        EXPECT_EQ(ovtest::ReadFile(kDisk + "data.dsc"), expected);
        // The console shows the fields as the file holds them.
        std::string shown;
        for (const auto& f : c.fields) shown += f;
        EXPECT_EQ(r.out, shown);
    }
}

TEST_F(Layscribe, TheDriverReadsTheDescription) {
    Build(kDisk + "data", 30, {{{0, 4, LONGTYPE}}, {{10, 6, CHARTYPE}}});
    // The name in capitals and with its extension must lead to the same file as data.
    kit::Result r = Ls({"DATA.DAT"});
    ASSERT_EQ(r.code(), 0) << failure(r);
    // fieldplan takes only files the driver opens as described ones.
    kit::Options o;
    // fld4 exists only in the new description. It is the gap after the last key part, 16 to 29, so
    // an index on it proves that the driver took over the generated fields.
    o.args = {"data", "index", "add", "fld4"};
    o.env = kit::DiskEnv();
    o.env["b_privlev"] = "1";
    r = kit::RunPath(ovtest::ProgramDir() + "fieldplan", o);
    EXPECT_EQ(r.code(), 0) << failure(r);
    const int fd = isopen((kDisk + "data").c_str(), ISINPUT);
    ASSERT_GE(fd, 0);
    dictinfo di{};
    // Number 0 asks for the facts about the file, while the indexes themselves count from 1. Two
    // were built and one added, so the new one is number 3.
    ASSERT_EQ(isindexinfo(fd, &di, 0), 0);
    EXPECT_EQ(di.di_nkeys, 3);
    keydesc k{};
    ASSERT_EQ(isindexinfo(fd, &k, 3), 0);
    EXPECT_EQ(k.k_part[0].kp_start, 16);
    EXPECT_EQ(k.k_part[0].kp_leng, 14);
    isclose(fd);
}

TEST_F(Layscribe, TraceListsTheEntriesAsReadAndSorted) {
    // The part at 10 is in the first index on purpose, so that the order read and the order sorted
    // differ.
    Build(kDisk + "data", 30, {{{10, 6, CHARTYPE}}, {{0, 4, LONGTYPE}}});
    const kit::Result r = Ls({"data", "-t"});
    ASSERT_EQ(r.code(), 0) << failure(r);
    const std::string e1 = "   10     6 char", e2 = "    0     4 int32";
    // Below the dashes a line starts with the number its entry had when read, here 2 before 1. The
    // 19 blanks after it put the sorted entries in a second column.
    const std::string zone1 = " 2" + std::string(19, ' ');
    const std::string zone2 = " 1" + std::string(19, ' ');
    EXPECT_EQ(r.out, " 1 " + e1 + "\n 2 " + e2 + "\n" + std::string(20, '-') + "\n" + zone1 + e2 + "\n" + zone2 + e1 +
                         "\n" + Field(1, 0, 4, "int32") + Field(2, 4, 6, "char") + Field(3, 10, 6, "char") +
                         Field(4, 16, 14, "char"));
    // Only "-t" itself: another case is no trace.
    ::unlink((kDisk + "data.dsc").c_str());
    // The description was removed first because a run that stops at an existing one shows no
    // dashes either, and the check would prove nothing.
    const kit::Result quiet = Ls({"data", "-T"});
    EXPECT_EQ(quiet.out.find("---"), std::string::npos) << quiet.out;
}

TEST_F(Layscribe, AnExistingDescriptionIsKeptUnlessAnotherUserOwnsIt) {
    ovtest::WriteAccountFile("[system]\nb_uid = 1\n[ovuser1]\nb_uid = 101\n[ovuser2]\nb_uid = 102\n");
    Build(kDisk + "data", 12, {{{0, 4, CHARTYPE}}});
    // The field name mine cannot come from the program, which names its fields FLD1, FLD2 and so
    // on, so it shows whether the old text survived.
    ovtest::WriteFile(kDisk + "data.dsc", kHeader + "mine\t0\t12\tchar\n");
    const struct passwd* user = ::getpwnam("ovuser1");
    ASSERT_NE(user, nullptr);
    ASSERT_EQ(::chown((kDisk + "data.dsc").c_str(), user->pw_uid, user->pw_gid), 0);
    kit::Result r = Ls({"data"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    EXPECT_EQ(r.out, "File " + kDisk + "data.dsc already exists\n");
    EXPECT_EQ(ovtest::ReadFile(kDisk + "data.dsc"), kHeader + "mine\t0\t12\tchar\n");

    const struct passwd* other = ::getpwnam("ovuser2");
    ASSERT_NE(other, nullptr);
    // The same file now belongs to the other account, and the same command replaces its text with
    // generated fields. Changing owners needs a test process with the right to do so.
    ASSERT_EQ(::chown((kDisk + "data.dsc").c_str(), other->pw_uid, other->pw_gid), 0);
    r = Ls({"data"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    EXPECT_EQ(ovtest::ReadFile(kDisk + "data.dsc"), kHeader + Field(1, 0, 4, "char") + Field(2, 4, 8, "char"));
}

TEST_F(Layscribe, DriveAndBackupExtension) {
    ovtest::MakeDirs("/home/ovuser1/disks/b");
    Build("/home/ovuser1/disks/b/data", 10, {{{2, 2, INTTYPE}}});
    // Build leaves data.dat and data.idx; renaming the pair gives the backup form that the command
    // names by its .bkd extension.
    ASSERT_EQ(::rename("/home/ovuser1/disks/b/data.dat", "/home/ovuser1/disks/b/data.bkd"), 0);
    ASSERT_EQ(::rename("/home/ovuser1/disks/b/data.idx", "/home/ovuser1/disks/b/data.bki"), 0);
    // From a directory outside both disks, only the drive letter in the argument can lead to the
    // file.
    ASSERT_EQ(::chdir("/tmp"), 0);
    const kit::Result r = Ls({"data.bkd:b"}, {{"b_bkisam", "1"}});
    EXPECT_EQ(r.code(), 0) << failure(r);
    EXPECT_EQ(ovtest::ReadFile("/home/ovuser1/disks/b/data.dsc"),
              kHeader + Field(1, 0, 2, "char") + Field(2, 2, 2, "int16") + Field(3, 4, 6, "char"));
    // The description belongs beside the data file on drive b, with .dsc in place of .bkd and not
    // behind it.
    EXPECT_FALSE(ovtest::Exists(kDisk + "data.dsc"));
    EXPECT_FALSE(ovtest::Exists("/home/ovuser1/disks/b/data.bkd.dsc"));
}

TEST_F(Layscribe, NamesReachDcheckAsOneArgument) {
    for (const std::string name : {"it's", "a$(touch x)b", "two words"}) {
        SCOPED_TRACE(name);
        // dcheck names the missing index file of the path it was given.
        const kit::Result probe = Ls({"\"" + name + "\""});
        // The first run finds no file, and its error line holds the path made from the name. The
        // test cuts that path out, from the disk's folder up to ".idx: ", so it need not know how
        // such names are mapped.
        const std::string::size_type at = probe.out.find(".idx: ");
        const std::string::size_type from = probe.out.find(kDisk);
        ASSERT_NE(from, std::string::npos) << probe.out;
        ASSERT_NE(at, std::string::npos) << probe.out;
        const std::string path = probe.out.substr(from, at - from);
        Build(path, 8, {{{0, 4, CHARTYPE}}});
        const kit::Result r = Ls({"\"" + name + "\""});
        EXPECT_EQ(r.code(), 0) << failure(r);
        EXPECT_EQ(ovtest::ReadFile(path + ".dsc"), kHeader + Field(1, 0, 4, "char") + Field(2, 4, 4, "char"));
    }
    // A shell that expanded the second name would have run touch and left a file x, on the disk or
    // in the working directory.
    EXPECT_FALSE(ovtest::Exists(kDisk + "x"));
    EXPECT_FALSE(ovtest::Exists("x"));
}

TEST_F(Layscribe, NothingWrittenForWhatCannotBeDescribed) {
    // A record longer than the description's 16-bit numbers, with a key part beyond them.
    Build(kDisk + "long", 40000, {{{33000, 4, CHARTYPE}}});
    kit::Result r = Ls({"long"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    // 32767 is the largest signed 16-bit number. The refusal still ends with status 0, as do the
    // two below, so only the text and the absent file tell it from a success.
    EXPECT_EQ(r.out, "Record length 40000 is above 32767, no description written\n");
    EXPECT_FALSE(ovtest::Exists(kDisk + "long.dsc"));

    // Files of another format: dcheck's error line is shown.
    ovtest::WriteFile(kDisk + "other.dat", std::string(100, 'x'));
    ovtest::WriteFile(kDisk + "other.idx", std::string(9000, 'y'));
    r = Ls({"other"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    // rfind with position 0 can match only at the start, so this means that the output begins with
    // ERROR.
    EXPECT_EQ(r.out.rfind("ERROR", 0), 0u) << r.out;
    EXPECT_FALSE(ovtest::Exists(kDisk + "other.dsc"));

    // No file at all.
    r = Ls({"missing"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    EXPECT_EQ(r.out.rfind("ERROR", 0), 0u) << r.out;
    EXPECT_FALSE(ovtest::Exists(kDisk + "missing.dsc"));
}

TEST_F(Layscribe, CommandLine) {
    kit::Result r = Ls({});
    EXPECT_EQ(r.code(), 1) << failure(r);
    EXPECT_EQ(r.out, "File name missing\n");
    r = Ls({"--VERSION"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    EXPECT_EQ(r.out, "layscribe 26.01.15 - Ovrin utility programs\n");

    const std::string bin = "/tmp/layscribe-bin";
    ovtest::MakeDirs(bin);
    ASSERT_EQ(::symlink((ovtest::ProgramDir() + "peer_help").c_str(), (bin + "/help").c_str()), 0);
    const char* path = std::getenv("PATH");
    r = Ls({"-H"}, {{"PATH", bin + ":" + (path ? path : "/usr/bin:/bin")}});
    EXPECT_EQ(r.code(), 0) << failure(r);
    EXPECT_EQ(ovtest::ReadFile("/tmp/layscribe-help.log"), "help [layscribe]\n");
}

// Names short and long, with the data extension and without: each is described under its own
// name, a name of three characters as well as the others.
TEST_F(Layscribe, NamesOfEveryLength) {
    struct Case {
        const char* argument;
        const char* file;
    };
    const std::vector<Case> cases = {{"a", "a"},         {"ab", "ab"},   {"abc", "abc"}, {"abcd", "abcd"},
                                     {"abc.dat", "abc"}, {"x.dat", "x"}, {"dat", "dat"}, {"abc:s", "abc"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        // The name abc is built three times, from abc, abc.dat and abc:s, so each case needs an
        // empty disk.
        ASSERT_TRUE(kit::FreshDisk());
        Build(kDisk + c.file, 12, {{{0, 4, CHARTYPE}}});
        const kit::Result r = Ls({c.argument});
        EXPECT_EQ(r.code(), 0) << failure(r);
        const std::string fields = Field(1, 0, 4, "char") + Field(2, 4, 8, "char");
        EXPECT_EQ(r.out, fields);
        ASSERT_TRUE(ovtest::Exists(kDisk + c.file + ".dsc"));
        EXPECT_EQ(ovtest::ReadFile(kDisk + c.file + ".dsc"), kHeader + fields);
    }
}
