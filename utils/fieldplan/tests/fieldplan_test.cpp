// fieldplan run as the program users run, on real files of our ISAM library on an account's
// disk, with the build's dcheck first on the PATH: creating a described file and changing its
// indexes, emptying it, describing a file that has no description, dcheck's commands, and the
// checks of the command line.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <random>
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

std::string Path() {
    const char* p = std::getenv("PATH");
    // ProgramDir keeps its final slash, which does no harm in a search path. The fallback matters
    // because adding a null pointer to a string is undefined.
    return ovtest::ProgramDir() + ":" + (p ? p : "/usr/bin:/bin");
}

// fieldplan on the disk's account, allowed to work (privilege level 1).
kit::Result Fp(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    kit::Options o;
    o.args = std::move(args);
    o.env = kit::DiskEnv();
    // Without a level of at least 1 the program stops at its first check with code 1, before it
    // looks at any argument.
    o.env["b_privlev"] = "1";
    o.env["PATH"] = Path();
    o.env["OVHELP_LOG"] = "/tmp/fieldplan-help.log";
    // The caller's entries come last, so they win over the defaults above.
    for (const auto& [k, v] : env) {
        // A '-' entry asks for the name to be unset. The default under the plain name has to go as
        // well, or the map would ask for both setting and unsetting it.
        if (k[0] == '-') o.env.erase(k.substr(1));
        o.env[k] = v;
    }
    o.timeoutSeconds = 60;
    kit::Result r = kit::RunPath(ovtest::ProgramDir() + "fieldplan", o);
    r.out = kit::LineFeeds(r.out);
    return r;
}

// The program name as the usage messages show it (argument 0, lower-cased).
std::string Program() {
    std::string p = ovtest::ProgramDir() + "fieldplan";
    // The cast keeps tolower defined for bytes above 127, which a plain char may hold as negative
    // numbers.
    for (char& c : p) c = char(std::tolower(static_cast<unsigned char>(c)));
    return p;
}

// An ISAM file without description: records of reclen bytes, the given indexes (the first made
// with the file), n records written.
void Build(const std::string& path, int reclen, const std::vector<keydesc>& keys, int n = 0) {
    // At least one key is required: at throws on an empty list. The ASSERTs below leave only this
    // function, so after a failure the calling test goes on.
    keydesc first = keys.at(0);
    // Opened exclusively because C-ISAM adds an index only to a file held that way, and the loop
    // below adds the remaining ones.
    const int fd = isbuild(path.c_str(), reclen, &first, ISINOUT + ISEXCLLOCK);
    ASSERT_GE(fd, 0) << iserrno;
    for (size_t i = 1; i < keys.size(); ++i) {
        keydesc k = keys[i];
        ASSERT_EQ(isaddindex(fd, &k), 0) << iserrno;
    }
    std::string rec(size_t(reclen), ' ');
    for (int i = 0; i < n; ++i) {
        // Keys of six digits, rising by 7: 100000, 100007, 100014. They are distinct, so they also
        // suit an index without duplicates that covers them. The rest of the record stays blank,
        // and min cuts the key for records shorter than six bytes.
        const std::string key = std::to_string(100000 + i * 7);
        std::memcpy(rec.data(), key.data(), std::min(key.size(), rec.size()));
        ASSERT_EQ(iswrite(fd, rec.data()), 0) << iserrno;
    }
    ASSERT_EQ(isclose(fd), 0);
}

// Describes an index of a single part: where it starts in the record, its length and its type. The
// casts are needed because braces refuse to narrow an int to a short.
keydesc Key(int start, int length, int type, bool dups) {
    keydesc k{};
    k.k_flags = dups ? ISDUPS : ISNODUPS;
    k.k_nparts = 1;
    k.k_part[0] = {short(start), short(length), short(type)};
    return k;
}

// The number of indexes and records as the library reads the file.
struct Shape {
    // The fields stay at -1 when the file cannot be opened or read, so a missing file never passes
    // for one with 0 records.
    int keys = -1;
    long records = -1;
    int reclen = -1;
};
Shape ShapeOf(const std::string& path) {
    Shape s;
    const int fd = isopen(path.c_str(), ISINPUT);
    if (fd < 0) return s;
    dictinfo di{};
    // Index number 0 asks the library for the facts about the whole file instead of the
    // description of one key.
    if (isindexinfo(fd, &di, 0) == 0) {
        s.keys = di.di_nkeys;
        s.records = long(di.di_nrecords);
        s.reclen = di.di_recsize;
    }
    isclose(fd);
    return s;
}

// Gives each test a fresh disk, so files made by one are not seen by the next. TearDown goes back
// to the disk's directory, because a test may change directory and stop halfway through its cases.
class Fieldplan : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(kit::FreshDisk()); }
    void TearDown() override { (void)::chdir(kDisk.c_str()); }

    // The described file data of the done-when example.
    void CreateData() {
        // Create takes exactly six arguments, counting the file and the command itself. It prints
        // nothing when it succeeds, so the empty output is part of the check.
        const kit::Result r = Fp({"data", "create", "record", "id char 10, qty int32", "index", "unique id"});
        ASSERT_EQ(r.code(), 0) << failure(r);
        ASSERT_EQ(r.out, "") << failure(r);
    }
};

// Positions follow from the sizes: id takes bytes 0 to 9, qty starts at 10 and takes 4, which
// gives the record length of 14 that the tests expect. Create writes no INI column here, unlike
// the header that import writes.
const char kDataDescription[] = "DONNEES\tPOSITION\tTAILLE\tTYPE\tCONTENU\nid\t0\t10\tchar\nqty\t10\t4\tint32\n";

}  // namespace

// Follows one file through create, index add, index delete and clear. After each change the ISAM
// library reads the file's shape, so the test does not rest on what fieldplan reports about its
// own work.
TEST_F(Fieldplan, CreateThenChangeTheIndexesAndEmptyTheFile) {
    CreateData();
    EXPECT_TRUE(ovtest::Exists(kDisk + "data.dat"));
    EXPECT_TRUE(ovtest::Exists(kDisk + "data.idx"));
    EXPECT_EQ(ovtest::ReadFile(kDisk + "data.dsc"), kDataDescription);
    Shape s = ShapeOf(kDisk + "data");
    EXPECT_EQ(s.keys, 1);
    EXPECT_EQ(s.reclen, 14);

    // The driver takes the file as described: index and clear refuse anything else.
    kit::Result r = Fp({"data", "index", "add", "qty"});
    ASSERT_EQ(r.code(), 0) << failure(r);
    EXPECT_EQ(ShapeOf(kDisk + "data").keys, 2);
    r = Fp({"data", "info"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    // qty lies at byte 10 with 4 bytes, hence 10/4. The index was added without the word unique,
    // so it allows duplicates.
    EXPECT_TRUE(Has(r.out, " index 2: dups int32@10/4\n")) << r.out;

    // Commands are compared in lower case, so capitals have to work as well. Number 2 is the index
    // just added; the unique one on id must be the one that stays.
    r = Fp({"data", "INDEX", "DELETE", "2"});
    ASSERT_EQ(r.code(), 0) << failure(r);
    EXPECT_EQ(ShapeOf(kDisk + "data").keys, 1);

    const int fd = isopen((kDisk + "data").c_str(), ISINOUT + ISMANULOCK);
    ASSERT_GE(fd, 0) << iserrno;
    // The length 14 is given because the text holds zero bytes: without it the string would end
    // after the ten characters of id. The last four bytes are qty, most significant byte first, so
    // 1 and 2.
    for (std::string rec : {std::string("a         \0\0\0\1", 14), std::string("b         \0\0\0\2", 14)})
        ASSERT_EQ(iswrite(fd, rec.data()), 0) << iserrno;
    isclose(fd);
    EXPECT_EQ(ShapeOf(kDisk + "data").records, 2);
    r = Fp({"data", "clear"});
    ASSERT_EQ(r.code(), 0) << failure(r);
    s = ShapeOf(kDisk + "data");
    // Clear removes the records only: the index and the description have to survive it.
    EXPECT_EQ(s.records, 0);
    EXPECT_EQ(s.keys, 1);
    EXPECT_EQ(ovtest::ReadFile(kDisk + "data.dsc"), kDataDescription);
}

// Takes one file from sound to damaged and back through rebuild, and checks that dcheck's exit
// status comes out as fieldplan's own at each stage.
TEST_F(Fieldplan, CheckShowsTheReportAndEndsWithItsVerdict) {
    CreateData();
    const int fd = isopen((kDisk + "data").c_str(), ISINOUT + ISMANULOCK);
    ASSERT_GE(fd, 0) << iserrno;
    for (int i = 0; i < 400; ++i) {
        char rec[16];
        // 7919 shares no factor with 100000, so the 400 keys are all different, as the unique
        // index demands, and they arrive out of order: 0, 7919, 15838, and at i = 13 back to 2947.
        std::snprintf(rec, sizeof rec, "%010d", i * 7919 % 100000);
        // These four bytes are qty. They also overwrite the terminating zero that snprintf put at
        // byte 10, so rec is a plain record of 14 bytes from here on.
        std::memset(rec + 10, 0, 4);
        ASSERT_EQ(iswrite(fd, rec), 0) << iserrno;
    }
    isclose(fd);
    kit::Result r = Fp({"data", "check"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    EXPECT_TRUE(Has(r.out, kDisk + "data structure\n data record length: 14\n index 1: uniq char@0/10\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "checking index 1..ok\n")) << r.out;

    // Index pages overwritten after the fixed ones.
    std::string idx = ovtest::ReadFile(kDisk + "data.idx");
    // Makes sure there is something to damage: with 20480 bytes or fewer the loop below would
    // change nothing and the check would rightly succeed.
    ASSERT_GT(idx.size(), 5u * 4096u);
    // A fixed seed gives the same damage in every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (size_t i = 5 * 4096; i < idx.size(); ++i) idx[i] = char(rng());
    ovtest::WriteFile(kDisk + "data.idx", idx);
    r = Fp({"data", "check"});
    EXPECT_EQ(r.code(), 1) << failure(r);
    EXPECT_FALSE(Has(r.out, "checking index 1..ok")) << r.out;

    // rebuild mends it and says so by its status.
    r = Fp({"data", "rebuild"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    r = Fp({"data", "check"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    r = Fp({"data", "repair"});
    EXPECT_EQ(r.code(), 0) << failure(r);

    // A missing file: dcheck's failure is the program's.
    r = Fp({"nothing", "info"});
    EXPECT_NE(r.code(), 0) << failure(r);
}

TEST_F(Fieldplan, DcheckGetsTheFilesPathFromAnyDirectoryAndDrive) {
    CreateData();
    ovtest::MakeDirs("/home/ovuser1/disks/b");
    // The record lengths differ on purpose: 30 here, 14 for data on the default disk and 20 for
    // old. The length in dcheck's report thus shows which of the files it was given.
    Build("/home/ovuser1/disks/b/data", 30, {Key(0, 4, CHARTYPE, true)});
    Build(kDisk + "old", 20, {Key(0, 4, CHARTYPE, true)});
    ::rename((kDisk + "old.dat").c_str(), (kDisk + "old.bkd").c_str());
    ::rename((kDisk + "old.idx").c_str(), (kDisk + "old.bki").c_str());
    struct Case {
        const char* where;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        // What the output has to begin with; dcheck's lines about the indexes follow it and are
        // not compared.
        std::string structure;
    };
    const std::vector<Case> cases = {
        {kDisk.c_str(), {"data.dat", "info"}, {}, kDisk + "data structure\n data record length: 14\n"},
        {"/tmp", {"data.dat", "info"}, {}, kDisk + "data structure\n data record length: 14\n"},
        {"/", {"DATA", "INFO"}, {}, kDisk + "data structure\n data record length: 14\n"},
        {kDisk.c_str(), {"data:b", "info"}, {}, "/home/ovuser1/disks/b/data structure\n data record length: 30\n"},
        {kDisk.c_str(), {"old.bkd", "info"}, {{{"b_bkisam", "1"}}}, kDisk + "old structure\n data record length: 20\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " from " + c.where);
        ASSERT_EQ(::chdir(c.where), 0);
        const kit::Result r = Fp(c.args, c.env);
        EXPECT_EQ(r.code(), 0) << failure(r);
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // for a prefix.
        EXPECT_EQ(r.out.rfind(c.structure, 0), 0u) << r.out;
    }
}

TEST_F(Fieldplan, NamesReachDcheckAsOneArgument) {
    // Each name a file of its own, whose Linux path dcheck must get whole: blanks, quotes and
    // what a shell would run stay text.
    for (const std::string name : {"it's", "a$(touch x)b", "q`touch y`q", "two words"}) {
        SCOPED_TRACE(name);
        // dcheck names the missing index file of the path it was given.
        const kit::Result probe = Fp({"\"" + name + "\"", "info"});
        // The file does not exist yet, so dcheck complains about "<path>.idx: ". The text from the
        // disk's directory up to that point is the path fieldplan made of the name. The test
        // builds the file there and needs no knowledge of how names are turned into paths.
        const std::string::size_type at = probe.out.find(".idx: ");
        const std::string::size_type from = probe.out.find(kDisk);
        ASSERT_NE(from, std::string::npos) << probe.out;
        ASSERT_NE(at, std::string::npos) << probe.out;
        const std::string path = probe.out.substr(from, at - from);
        Build(path, 16, {Key(0, 4, CHARTYPE, true)});
        const kit::Result r = Fp({"\"" + name + "\"", "info"});
        EXPECT_EQ(r.code(), 0) << failure(r);
        EXPECT_EQ(r.out.rfind(path + " structure\n data record length: 16\n", 0), 0u) << r.out;
        // Import also has to write to that name itself, so the description is looked for beside
        // the file at the same path.
        const kit::Result i = Fp({"\"" + name + "\"", "import"});
        EXPECT_EQ(i.code(), 0) << failure(i);
        EXPECT_EQ(ovtest::ReadFile(path + ".dsc"), "DONNEES\tPOSITION\tINI\tTAILLE\tTYPE\tCONTENU\nREC\t0\t16\tCHAR\n")
            << i.out;
    }
    // Had a shell run the touch inside a name, x or y would now exist, on the disk or in the
    // directory the test runs in.
    EXPECT_FALSE(ovtest::Exists(kDisk + "x"));
    EXPECT_FALSE(ovtest::Exists(kDisk + "y"));
    EXPECT_FALSE(ovtest::Exists("x"));
}

TEST_F(Fieldplan, ImportDescribesTheWholeRecord) {
    // The second index covers bytes 20 to 23, which Build leaves blank in all three records. It
    // has to allow duplicates, or the second write would be refused.
    Build(kDisk + "data", 120, {Key(0, 8, CHARTYPE, true), Key(20, 4, LONGTYPE, true)}, 3);
    kit::Result r = Fp({"data", "import"});
    ASSERT_EQ(r.code(), 0) << failure(r);
    const std::string description = "DONNEES\tPOSITION\tINI\tTAILLE\tTYPE\tCONTENU\nREC\t0\t120\tCHAR\n";
    // Import shows each line it writes to the description, so the output and the file have to be
    // the same text.
    EXPECT_EQ(r.out, description);
    EXPECT_EQ(ovtest::ReadFile(kDisk + "data.dsc"), description);

    // The driver now takes it as described: clear accepts only that.
    r = Fp({"data", "clear"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    EXPECT_EQ(ShapeOf(kDisk + "data").records, 0);

    // A second import finds the description and leaves it.
    ovtest::WriteFile(kDisk + "data.dsc", description + "# kept\n");
    r = Fp({"data.dat", "import"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    EXPECT_EQ(r.out, "File " + kDisk + "data.dsc already exists\n");
    EXPECT_EQ(ovtest::ReadFile(kDisk + "data.dsc"), description + "# kept\n");

    // On another drive, with the data extension of b_bkisam.
    ovtest::MakeDirs("/home/ovuser1/disks/b");
    Build("/home/ovuser1/disks/b/old", 48, {Key(4, 4, CHARTYPE, false)});
    ::rename("/home/ovuser1/disks/b/old.dat", "/home/ovuser1/disks/b/old.bkd");
    ::rename("/home/ovuser1/disks/b/old.idx", "/home/ovuser1/disks/b/old.bki");
    // With the drive behind it the extension is not at the end of the argument: the dot of
    // old.bkd:b is the fourth of nine characters, where the main program expects the sixth. It is
    // removed only when import splits the name.
    r = Fp({"old.bkd:b", "import"}, {{"b_bkisam", "1"}});
    EXPECT_EQ(r.code(), 0) << failure(r);
    const std::string old = "DONNEES\tPOSITION\tINI\tTAILLE\tTYPE\tCONTENU\nREC\t0\t48\tCHAR\n";
    EXPECT_EQ(r.out, old);
    EXPECT_EQ(ovtest::ReadFile("/home/ovuser1/disks/b/old.dsc"), old);
    r = Fp({"old.bkd:b", "import"}, {{"b_bkisam", "1"}});
    EXPECT_EQ(r.out, "File /home/ovuser1/disks/b/old.dsc already exists\n");
}

TEST_F(Fieldplan, ImportWritesNothingItCannotDescribe) {
    // A record longer than the description's numbers hold.
    Build(kDisk + "long", 40000, {Key(0, 8, CHARTYPE, true)});
    kit::Result r = Fp({"long", "import"});
    // Import ends normally even when it describes nothing, so the message and the absent
    // description are what show the refusal.
    EXPECT_EQ(r.code(), 0) << failure(r);
    EXPECT_TRUE(Has(r.out, "Record length 40000 is above 32767, no description written\n")) << r.out;
    EXPECT_FALSE(ovtest::Exists(kDisk + "long.dsc"));

    // Files of another format: dcheck's error is shown, then what import could not do.
    ovtest::WriteFile(kDisk + "other.dat", std::string(100, 'x'));
    ovtest::WriteFile(kDisk + "other.idx", std::string(9000, 'y'));
    r = Fp({"other", "import"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    // Three messages in this order: dcheck's own error line, then the one for a record length that
    // stayed 0, then the one for the file failing to open as a described ISAM file.
    EXPECT_EQ(r.out.rfind("ERROR", 0), 0u) << r.out;
    EXPECT_TRUE(Has(r.out, "\ndcheck did not find other. Did you forgot to surround its name between \" ?\n"))
        << r.out;
    EXPECT_TRUE(Has(r.out, "\nother is not a C-ISAM\n")) << r.out;
    EXPECT_FALSE(ovtest::Exists(kDisk + "other.dsc"));

    // A keyed file is known to the system already.
    Build(kDisk + "keyed", 30, {Key(0, 6, CHARTYPE, false)});
    r = Fp({"keyed", "import"});
    EXPECT_EQ(r.code(), 0) << failure(r);
    // The message depends on the type that the lookup gives the file, not on a description being
    // there: it names keyed.dsc although the last check finds no such file.
    EXPECT_EQ(r.out, "File " + kDisk + "keyed.dsc already exists\n");
    EXPECT_FALSE(ovtest::Exists(kDisk + "keyed.dsc"));
}

TEST_F(Fieldplan, CommandLineChecks) {
    CreateData();
    // The counterpart to data: a real ISAM file without a description, which index and clear have
    // to refuse.
    Build(kDisk + "plain", 20, {Key(0, 4, CHARTYPE, true)});
    const std::string p = Program();
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;
        std::map<std::string, std::string> env;
    };
    // The cases also fix the order of the checks. The argument count comes before the words, so a
    // call with too few arguments ends with 16 even if its words are right. A name ending in :@ is
    // refused before the command is looked at, so frobnicate gets the same answer as info there.
    // The version is shown even at privilege level 0, because the prologue handles that option
    // before the privilege check.
    const std::vector<Case> cases = {
        {{"new", "create", "record", "id char 4"}, 16, p + ": 6 arguments expected, 4 found.\n", {}},
        {{"new", "create", "record", "id char 4", "index"}, 16, p + ": 6 arguments expected, 5 found.\n", {}},
        {{"new", "create", "rec", "id char 4", "index", "id"}, 14, p + ": Expected word record at position 3\n", {}},
        {{"new", "create", "record", "id char 4", "key", "id"}, 14, p + ": Expected word index at position 5\n", {}},
        {{"new", "create", "record", "\"\"", "index", "id"}, 15, p + ": Unexpected empty string at position 4\n", {}},
        {{"new", "create", "record", "id char 4", "index", "\"\""}, 15, p + ": Unexpected empty string at position 6\n", {}},
        {{"data", "index", "delete", "33"}, 17, p + ": Index number must be >= 1 and <= 32\n", {}},
        {{"data", "index", "delete", "0"}, 17, p + ": Index number must be >= 1 and <= 32\n", {}},
        {{"data", "index", "delete", "abc"}, 17, p + ": Index number must be >= 1 and <= 32\n", {}},
        {{"data", "index", "drop", "1"}, 12, p + ": Syntax error.\n", {}},
        {{"data", "index", "add"}, 16, p + ": 4 arguments expected, 3 found.\n", {}},
        {{"plain", "index", "add", "id"}, 12, "plain is not a C-ISAM imported file\n", {}},
        {{"plain", "clear"}, 12, "plain is not a C-ISAM imported file\n", {}},
        {{"data", "clear", "now"}, 16, p + ": 2 arguments expected, 3 found.\n", {}},
        {{"data", "check", "now"}, 16, p + ": 2 arguments expected, 3 found.\n", {}},
        {{"data", "frobnicate"}, 12, p + ": Unknown command frobnicate\n", {}},
        {{"data:@", "info"}, 12, "Access to files outside of Ovrin environment is forbidden\n", {}},
        {{"data:@", "frobnicate"}, 12, "Access to files outside of Ovrin environment is forbidden\n", {}},
        {{"data"}, 1, "Command missing\n", {}},
        {{}, 1, "File name missing\n", {}},
        {{"data", "info"}, 1, "Insufficent privilege\n", {{{"b_privlev", "0"}}}},
        {{"data", "info"}, 1, "Insufficent privilege\n", {{{"-b_privlev", ""}}}},
        {{"--VERSION", "more"}, 0, "creatfieldplane 26.01.15 - Ovrin utility programs\n", {}},
        {{"-v"}, 0, "creatfieldplane 26.01.15 - Ovrin utility programs\n", {{{"b_privlev", "0"}}}},
    };
    for (const Case& c : cases) {
        std::string shown;
        // Brackets show where each argument begins and ends, since some hold blanks or only a pair
        // of quotes.
        for (const auto& a : c.args) shown += " [" + a + "]";
        SCOPED_TRACE(shown);
        const kit::Result r = Fp(c.args, c.env);
        EXPECT_EQ(r.code(), c.code) << failure(r);
        // Compared whole, so a check that lets the program go on and print more fails here too.
        EXPECT_EQ(r.out, c.out);
    }
    // None of them made or changed a file.
    EXPECT_FALSE(ovtest::Exists(kDisk + "new.dsc"));
    EXPECT_FALSE(ovtest::Exists(kDisk + "new.dat"));
    EXPECT_FALSE(ovtest::Exists(kDisk + "plain.dsc"));
    EXPECT_EQ(ovtest::ReadFile(kDisk + "data.dsc"), kDataDescription);
    // The index command opens the file before it looks at the number or the word, so this shows
    // that the refused calls left the index in place.
    EXPECT_EQ(ShapeOf(kDisk + "data").keys, 1);
}

TEST_F(Fieldplan, BadSpecificationsEndAsRunTimeErrors) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // The first record uses a type that create does not accept, the second indexes a field its
    // record does not have. Both have to fail inside the creation itself, after the command line
    // has passed its checks.
    const std::vector<Case> cases = {
        {{"money", "create", "record", "id char 4, amount money", "index", "id"}, "Ovrin error 1035: "},
        {{"nokey", "create", "record", "id char 4", "index", "unique missing"}, "Ovrin error 1037: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[3]);
        const kit::Result r = Fp(c.args);
        EXPECT_EQ(r.code(), 253) << failure(r);
        EXPECT_TRUE(Has(r.out, c.message)) << r.out;
        // 49 is the line number that the main program sets with TRACK just before IsamCreate.
        // Changing that number changes this message.
        EXPECT_TRUE(Has(r.out, " in fieldplan:main, line 0:49")) << r.out;
        // A creation that fails must leave neither the description nor the data file, or the name
        // would be taken for the next attempt.
        EXPECT_FALSE(ovtest::Exists(kDisk + c.args[0] + ".dsc"));
        EXPECT_FALSE(ovtest::Exists(kDisk + c.args[0] + ".dat"));
    }
    // An existing file is not built over.
    ovtest::WriteFile(kDisk + "taken.dat", "x");
    const kit::Result r = Fp({"taken", "create", "record", "id char 4", "index", "id"});
    EXPECT_EQ(r.code(), 253) << failure(r);
    EXPECT_EQ(ovtest::ReadFile(kDisk + "taken.dat"), "x");
}

TEST_F(Fieldplan, HelpRunsTheHelpCommandOnCreate) {
    const std::string bin = "/tmp/fieldplan-bin";
    ovtest::MakeDirs(bin);
    ASSERT_EQ(::symlink((ovtest::ProgramDir() + "peer_help").c_str(), (bin + "/help").c_str()), 0);
    for (const char* arg : {"--HELP", "-h"}) {
        ::unlink("/tmp/fieldplan-help.log");
        const kit::Result r = Fp({arg}, {{"PATH", bin + ":" + Path()}});
        EXPECT_EQ(r.code(), 0) << failure(r);
        // The log's place comes from OVHELP_LOG, which Fp sets. The word create is the last of the
        // three texts that the main program hands to its prologue. The log is removed before each
        // run, so the second option is not judged by the first one's line.
        EXPECT_EQ(ovtest::ReadFile("/tmp/fieldplan-help.log"), "help [create]\n") << arg;
    }
}

// Names short and long, with the data extension and without: each is described under its own
// name, a name of three characters as well as the others.
TEST_F(Fieldplan, ImportTakesNamesOfEveryLength) {
    const std::string description = "DONNEES\tPOSITION\tINI\tTAILLE\tTYPE\tCONTENU\nREC\t0\t16\tCHAR\n";
    struct Case {
        const char* argument;
        const char* file;
    };
    // Three characters are the special length: the program looks for the dot at the length less 3,
    // which is 0 for abc and dat, so the ending has to be compared as well. The name dat is also
    // the extension's own letters, and must not be cut.
    const std::vector<Case> cases = {{"a", "a"},         {"ab", "ab"},       {"abc", "abc"},    {"abcd", "abcd"},
                                     {"abc.dat", "abc"}, {"x.dat", "x"},     {"dat", "dat"},    {"abcdefg", "abcdefg"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        // abc and abc.dat lead to the same file. Without a fresh disk for each case the later
        // import would find abc.dsc and only say that it already exists.
        ASSERT_TRUE(kit::FreshDisk());
        Build(kDisk + c.file, 16, {Key(0, 4, CHARTYPE, true)});
        const kit::Result r = Fp({c.argument, "import"});
        EXPECT_EQ(r.code(), 0) << failure(r);
        EXPECT_EQ(r.out, description);
        ASSERT_TRUE(ovtest::Exists(kDisk + c.file + ".dsc"));
        EXPECT_EQ(ovtest::ReadFile(kDisk + c.file + ".dsc"), description);
    }
}
