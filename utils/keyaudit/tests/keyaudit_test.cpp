// keyaudit run as users run it, with the build's dcheck first on the PATH, on keyed files made
// through the keyed driver (and, for a file with a second index, through the ISAM library) and
// then damaged on purpose. rowmend is stood in for by the logging command of the test peers.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basic/tests/kit/disk.h"
#include "platform/isam/isam.h"
#include "tests/support/sandbox.h"
#include "tests/support/tmux.h"

namespace {

const std::string kFiles = "/tmp/ka/";
const std::string kTools = "/tmp/katools/";
const std::string kRowmendLog = "/tmp/katools/rowmend.log";
constexpr size_t kPage = 4096;

struct Audit {
    int code = -1;
    std::string out;  // the console output, its carriage returns taken out
    std::vector<std::string> lines;
};

std::vector<std::string> SplitLines(const std::string& s) {
    std::vector<std::string> v;
    size_t at = 0;
    while (at < s.size()) {
        size_t e = s.find('\n', at);
        if (e == std::string::npos) e = s.size();
        v.push_back(s.substr(at, e - at));
        at = e + 1;
    }
    return v;
}

std::map<std::string, std::string> AuditEnv() {
    std::map<std::string, std::string> env = kit::DiskEnv();
    const char* path = std::getenv("PATH");
    env["PATH"] = kTools + ":" + ovtest::ProgramDir() + ":" + (path ? path : "/usr/bin:/bin");
    env["OVHELP_LOG"] = kRowmendLog;
    return env;
}

Audit RunAudit(std::vector<std::string> args, const std::map<std::string, std::string>& extra = {}) {
    args.insert(args.begin(), ovtest::ProgramDir() + "keyaudit");
    std::map<std::string, std::string> env = AuditEnv();
    for (const auto& [k, v] : extra) env[k] = v;
    const ovtest::ChildResult r = ovtest::RunProgram(args, env);
    Audit a;
    a.code = r.code();
    a.out = kit::LineFeeds(r.out);
    a.lines = SplitLines(a.out);
    return a;
}

// The keyed driver's side: the kit program that makes and reads keyed files.
kit::Result Keyfiles(std::vector<std::string> args) { return kit::RunOnDisk("keyfiles", "bcd", std::move(args)); }

void Patch(const std::string& path, size_t at, const std::string& bytes) {
    std::string s = ovtest::ReadFile(path);
    ASSERT_LE(at + bytes.size(), s.size());
    s.replace(at, bytes.size(), bytes);
    ovtest::WriteFile(path, s);
}

// Every index page after the fixed ones overwritten.
void DestroyIndexPages(const std::string& idx) {
    std::string s = ovtest::ReadFile(idx);
    std::mt19937 rng(7);
    for (size_t i = 5 * kPage; i < s.size(); ++i) s[i] = char(rng());
    ovtest::WriteFile(idx, s);
}

void Truncate(const std::string& path, off_t size) { ASSERT_EQ(::truncate(path.c_str(), size), 0); }

class Keyaudit : public ::testing::Test {
public:
    // 10-byte keys, 89 bytes of data: records of 100 bytes, slots of 101.
    static constexpr int kKey = 10, kData = 89, kSlot = kKey + 1 + kData + 1;
    std::string base = kFiles + "f", dat = base + ".dat", idx = base + ".idx";

    void SetUp() override {
        ASSERT_TRUE(kit::FreshDisk());
        Account(5);
        ovtest::RemoveTree("/tmp/ka");
        ovtest::RemoveTree("/tmp/katools");
        ovtest::MakeDirs("/tmp/ka");
        ovtest::MakeDirs("/tmp/katools");
        for (const char* tool : {"rowmend", "help"})
            ASSERT_EQ(::symlink((ovtest::ProgramDir() + "peer_help").c_str(), (kTools + tool).c_str()), 0);
    }

    static void Account(int privlev) {
        ovtest::WriteAccountFile("[system]\nb_uid = 1\n[ovuser1]\nb_uid = 101\nb_privlev = " + std::to_string(privlev) +
                                 "\n");
    }

    // A keyed file of n records k0000.. through the keyed driver, record k0003 deleted again.
    void Make(const std::string& path, int n = 20) {
        kit::Result r = Keyfiles({"MAKE", path, std::to_string(kKey), std::to_string(kData), std::to_string(n)});
        ASSERT_EQ(r.code(), 0) << kit::Failure(r);
        r = Keyfiles({"DEL", path, "k0003"});
        ASSERT_EQ(r.code(), 0) << kit::Failure(r);
    }

    // Slot 3 (k0002) made to hold the key of slot 2 (k0001): two live slots under one unique key.
    void SharedKey(const std::string& path) { Patch(path + ".dat", 2 * kSlot, std::string("k0001") + std::string(5, '\0')); }

    std::vector<std::string> Records(const std::string& path) {
        kit::Result r = Keyfiles({"KEYS", path});
        EXPECT_EQ(r.code(), 0) << kit::Failure(r);
        return SplitLines(kit::LineFeeds(r.out));
    }

    std::vector<std::string> Get(const std::string& path, std::vector<std::string> keys) {
        keys.insert(keys.begin(), path);
        keys.insert(keys.begin(), "GET");
        kit::Result r = Keyfiles(keys);
        EXPECT_EQ(r.code(), 0) << kit::Failure(r);
        return SplitLines(kit::LineFeeds(r.out));
    }

    // The records of a file of Make after SharedKey and a rebuild: k0003 deleted, k0002 gone
    // under the key of k0001, which holds the data of the later slot.
    static std::vector<std::string> Rebuilt(int n = 20) {
        std::vector<std::string> v;
        for (int i = 0; i < n; ++i) {
            if (i == 2 || i == 3) continue;
            char line[64];
            std::snprintf(line, sizeof line, "k%04d=record %d", i, i == 1 ? 2 : i);
            v.push_back(line);
        }
        return v;
    }
    static std::vector<std::string> LiveKeys() {
        std::vector<std::string> v;
        for (const std::string& r : Rebuilt()) v.push_back(r.substr(0, 5));
        return v;
    }

    // The work files a rebuild leaves on the disk.
    static std::vector<std::string> WorkFiles() {
        std::vector<std::string> v;
        for (const char* ext : {".dat", ".idx"})
            if (ovtest::Exists(kit::kDisk + "keyaudit.repair0" + ext)) v.push_back(std::string("keyaudit.repair0") + ext);
        return v;
    }

    static std::string RowmendLog() { return ovtest::Exists(kRowmendLog) ? ovtest::ReadFile(kRowmendLog) : ""; }
};

// A file with a second index, made through the ISAM library with the keyed driver's primary key.
void MakeTwoIndexes(const std::string& path, bool sharedKey) {
    keydesc k{};
    k.k_nparts = 1;
    k.k_part[0] = {0, 10, CHARTYPE};
    const int reclen = 100;
    int fd = isbuild(path.c_str(), reclen, &k, ISINOUT + ISEXCLLOCK);
    ASSERT_GE(fd, 0) << iserrno;
    keydesc k2{};
    k2.k_flags = ISDUPS;
    k2.k_nparts = 1;
    k2.k_part[0] = {11, 8, CHARTYPE};
    ASSERT_EQ(isaddindex(fd, &k2), 0) << iserrno;
    for (int i = 0; i < 10; ++i) {
        std::string r(reclen, '\0');
        char text[32];
        std::snprintf(text, sizeof text, "k%04d", i);
        std::memcpy(r.data(), text, 5);
        std::snprintf(text, sizeof text, "second%02d", 9 - i);
        std::memcpy(r.data() + 11, text, 8);
        ASSERT_EQ(iswrite(fd, r.data()), 0) << iserrno;
    }
    ASSERT_EQ(isclose(fd), 0);
    if (sharedKey) Patch(path + ".dat", 2 * 101, std::string("k0001") + std::string(5, '\0'));
}

}  // namespace

// The report line and exit code of each state, whatever the default line end of the account.
TEST_F(Keyaudit, CheckReportsEachStateWithItsCode) {
    struct Case {
        const char* name;
        std::function<void(Keyaudit&)> make;
        std::vector<std::string> options;
        int code;
        std::string line;
    };
    const std::string f = base;
    const std::vector<Case> cases = {
        {"sound", [](Keyaudit& t) { t.Make(t.base); }, {}, 0, "0:" + f + " is not damaged"},
        {"index pages overwritten",
         [](Keyaudit& t) {
             t.Make(t.base);
             DestroyIndexPages(t.idx);
         },
         {},
         3,
         "3:" + f + " needs repair, rerun with option repair"},
        {"index header destroyed",
         [](Keyaudit& t) {
             t.Make(t.base);
             Truncate(t.idx, 2000);
         },
         {},
         5,
         "5:" + f + " index is too damaged, add keylen and reclen to command line"},
        {"two live slots under one unique key",
         [](Keyaudit& t) {
             t.Make(t.base);
             t.SharedKey(t.base);
         },
         {},
         2,
         "2:Data file is corrupted, can't repair it"},
        {"a second index", [](Keyaudit& t) { MakeTwoIndexes(t.base, false); }, {}, 4,
         "4:" + f + " is not a OvIsam file but a C-ISAM file"},
    };
    for (const char* opennl : {"", "1"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " b_opennl=" + opennl);
            ovtest::RemoveTree("/tmp/ka");
            ovtest::MakeDirs("/tmp/ka");
            c.make(*this);
            std::map<std::string, std::string> env;
            env[*opennl ? "b_opennl" : "-b_opennl"] = opennl;
            std::vector<std::string> args = {f};
            args.insert(args.end(), c.options.begin(), c.options.end());
            Audit a = RunAudit(args, env);
            EXPECT_EQ(a.code, c.code) << a.out;
            EXPECT_EQ(a.lines, std::vector<std::string>{c.line}) << a.out;
            // With a log file the log holds the same lines.
            args.insert(args.end(), {"log", "audit.log"});
            a = RunAudit(args, env);
            EXPECT_EQ(a.code, c.code) << a.out;
            EXPECT_EQ(a.lines, std::vector<std::string>{c.line}) << a.out;
            EXPECT_EQ(ovtest::ReadFile(kit::kDisk + "audit.log"), c.line + (*opennl ? "\n" : "\r"));
        }
    }
}

TEST_F(Keyaudit, RepairOfOverwrittenIndexPagesIsDcheckAlone) {
    Make(base);
    const std::vector<std::string> before = Records(base);
    DestroyIndexPages(idx);
    Audit a = RunAudit({base, "(", "repair", ")"});
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.lines, std::vector<std::string>{"0:" + base + " index successfuly repaired"}) << a.out;
    EXPECT_TRUE(WorkFiles().empty());
    a = RunAudit({base});
    EXPECT_EQ(a.lines, std::vector<std::string>{"0:" + base + " is not damaged"}) << a.out;
    EXPECT_EQ(Records(base), before);
}

// dcheck -b refuses two live slots under one unique key: the file is rebuilt from its slots,
// after a copy of the damaged pair.
TEST_F(Keyaudit, RebuildFromTheSlotsWhenDcheckRefuses) {
    Make(base);
    SharedKey(base);
    const std::string damagedDat = ovtest::ReadFile(dat), damagedIdx = ovtest::ReadFile(idx);
    Audit a = RunAudit({base, "repair", "save", kFiles + "x"});
    EXPECT_EQ(a.code, 0) << a.out;
    ASSERT_EQ(a.lines.size(), 4u) << a.out;
    EXPECT_EQ(a.lines[0], "2:Data file is corrupted, can't repair it");
    EXPECT_EQ(a.lines[1], "1:" + base + " index repair failed, rebuilding from scratch in progress");
    EXPECT_EQ(a.lines[2], base + " copied to " + kFiles + "x");
    EXPECT_EQ(a.lines[3], "0:" + base + " index successfuly rebuilded");
    EXPECT_TRUE(ovtest::ReadFile(kFiles + "x.dat") == damagedDat);
    EXPECT_TRUE(ovtest::ReadFile(kFiles + "x.idx") == damagedIdx);
    EXPECT_TRUE(WorkFiles().empty());

    // Every live record reads by key; the deleted one is gone; the shared key holds the data of
    // the later slot.
    EXPECT_EQ(Records(base), Rebuilt());
    EXPECT_EQ(Get(base, LiveKeys()), Rebuilt());
    a = RunAudit({base});
    EXPECT_EQ(a.lines, std::vector<std::string>{"0:" + base + " is not damaged"}) << a.out;
}

// Lengths given for a file whose index header is gone: the record length of 100 with a key of 10
// leaves 89 bytes of data, which the rebuilt file keeps.
TEST_F(Keyaudit, GivenLengthsRebuildAFileWithoutHeader) {
    Make(base);
    const std::vector<std::string> before = Records(base);
    Truncate(idx, 2000);
    Audit a = RunAudit({base, "keyl", "10", "recl", "100", "repair"});
    EXPECT_EQ(a.code, 0) << a.out;
    ASSERT_FALSE(a.lines.empty());
    EXPECT_EQ(a.lines.back(), "0:" + base + " index successfuly rebuilded") << a.out;
    EXPECT_EQ(Records(base), before);
    const ovtest::ChildResult d = ovtest::RunProgram({ovtest::ProgramDir() + "dcheck", base});
    EXPECT_NE(d.out.find(" data record length: 100\n"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find(" index 1: uniq char@0/10\n"), std::string::npos) << d.out;
}

// Without lengths nothing is known to cut the slots by: the repair writes nothing.
TEST_F(Keyaudit, NoLengthsAndAnUnreadableIndexWriteNothing) {
    Make(base);
    Truncate(idx, 2000);
    const std::string d0 = ovtest::ReadFile(dat), i0 = ovtest::ReadFile(idx);
    Audit a = RunAudit({base, "repair", "save", kFiles + "x"});
    EXPECT_EQ(a.code, 5) << a.out;
    ASSERT_EQ(a.lines.size(), 2u) << a.out;
    EXPECT_EQ(a.lines[0], "5:" + base + " index is too damaged, add keylen and reclen to command line");
    EXPECT_EQ(a.lines[1].rfind(base + " index repair failed", a.lines[1].find(':') + 1), a.lines[1].find(':') + 1)
        << a.lines[1];
    EXPECT_TRUE(ovtest::ReadFile(dat) == d0);
    EXPECT_TRUE(ovtest::ReadFile(idx) == i0);
    EXPECT_FALSE(ovtest::Exists(kFiles + "x.dat"));
    EXPECT_TRUE(WorkFiles().empty());
}

// A second index belongs to no keyed file: when dcheck -b cannot mend it, nothing is rebuilt.
TEST_F(Keyaudit, FileWithASecondIndexIsRepairedByDcheckOnly) {
    MakeTwoIndexes(base, false);
    DestroyIndexPages(idx);
    Audit a = RunAudit({base, "repair"});
    EXPECT_EQ(a.code, 0) << a.out;
    EXPECT_EQ(a.lines.back(), "0:" + base + " index successfuly repaired") << a.out;

    ::unlink(dat.c_str());
    ::unlink(idx.c_str());
    MakeTwoIndexes(base, true);
    const std::string d0 = ovtest::ReadFile(dat);
    a = RunAudit({base, "repair"});
    EXPECT_NE(a.code, 0) << a.out;
    ASSERT_EQ(a.lines.size(), 2u) << a.out;
    EXPECT_EQ(a.lines[0], "4:" + base + " is not a OvIsam file but a C-ISAM file");
    EXPECT_EQ(a.lines[1], "1:" + base + " index repair failed, a file with a second index is not rebuilt");
    EXPECT_TRUE(ovtest::ReadFile(dat) == d0);
    EXPECT_TRUE(WorkFiles().empty());
}

// A slot cut short at the end of the data file is named in the report; the whole slots are all
// written.
TEST_F(Keyaudit, PartialLastSlotIsReported) {
    Make(base);
    SharedKey(base);
    ovtest::WriteFile(dat, ovtest::ReadFile(dat) + "k0077");
    Audit a = RunAudit({base, "repair"});
    EXPECT_EQ(a.code, 0) << a.out;
    ASSERT_EQ(a.lines.size(), 4u) << a.out;
    EXPECT_EQ(a.lines[2], "2:" + base + " ends in a partial record of 5 bytes, left out");
    EXPECT_EQ(a.lines[3], "0:" + base + " index successfuly rebuilded");
    EXPECT_EQ(Records(base), Rebuilt());
}

// A work file from an interrupted run under the same session slot goes first.
TEST_F(Keyaudit, LeftoverWorkFileIsErasedFirst) {
    const kit::Result r = Keyfiles({"MAKE", kit::kDisk + "keyaudit.repair0", "10", "89", "30"});
    ASSERT_EQ(r.code(), 0) << kit::Failure(r);
    ASSERT_EQ(WorkFiles().size(), 2u);
    Make(base);
    SharedKey(base);
    Audit a = RunAudit({base, "repair"});
    EXPECT_EQ(a.code, 0) << a.out;
    EXPECT_EQ(a.lines.back(), "0:" + base + " index successfuly rebuilded") << a.out;
    EXPECT_EQ(Records(base), Rebuilt());
    EXPECT_TRUE(WorkFiles().empty());
}

// The disk that takes the work file is full: the original stays, the work file is left and the
// code says the repair failed.
TEST_F(Keyaudit, FailingWriteKeepsTheOriginal) {
    Make(base, 2000);
    SharedKey(base);
    const std::string d0 = ovtest::ReadFile(dat), i0 = ovtest::ReadFile(idx);
    ASSERT_EQ(::mount("tmpfs", kit::kDisk.c_str(), "tmpfs", 0, "size=48k"), 0) << std::strerror(errno);
    ASSERT_EQ(::chdir(kit::kDisk.c_str()), 0);
    Audit a = RunAudit({base, "repair"});
    EXPECT_NE(a.code, 0) << a.out;
    ASSERT_FALSE(a.lines.empty());
    EXPECT_NE(a.lines.back().find(base + " not rebuilt, writing keyaudit.repair0 failed, the file is unchanged"),
              std::string::npos)
        << a.out;
    EXPECT_NE(a.lines.back().rfind("0:", 0), 0u) << a.out;
    EXPECT_TRUE(ovtest::ReadFile(dat) == d0);
    EXPECT_TRUE(ovtest::ReadFile(idx) == i0);
    EXPECT_EQ(WorkFiles().size(), 2u);
    ASSERT_EQ(::chdir("/"), 0);
    EXPECT_EQ(::umount(kit::kDisk.c_str()), 0);
}

// The list: every line a file, the first non-zero code the exit code, a last line without its
// line end read too; with verify, rowmend runs on each file after its check.
TEST_F(Keyaudit, ListOfFilesWithVerify) {
    const std::string a = kFiles + "a", b = kFiles + "b", c = kFiles + "c";
    Make(a);
    Make(b);
    DestroyIndexPages(b + ".idx");
    Make(c);
    SharedKey(c);
    const std::vector<std::string> lines = {"0:" + a + " is not damaged", "3:" + b + " needs repair, rerun with option repair",
                                            "2:Data file is corrupted, can't repair it"};
    // The list is a name of the system's form, here one on the current drive; its lines end as
    // the account's text files do.
    for (const char* end : {"\r", "\n"}) {
        SCOPED_TRACE(*end == '\n' ? "LF" : "CR");
        ::unlink(kRowmendLog.c_str());
        ovtest::WriteFile(kit::kDisk + "list", a + end + b + end + c);
        Audit r = RunAudit({"list", "files", "ver", "data", "logfile", "audit.log"},
                           {{*end == '\n' ? "b_opennl" : "-b_opennl", *end == '\n' ? "1" : ""}});
        EXPECT_EQ(r.code, 3) << r.out;
        EXPECT_EQ(r.lines, lines) << r.out;
        EXPECT_EQ(ovtest::ReadFile(kit::kDisk + "audit.log"), lines[0] + end + lines[1] + end + lines[2] + end);
        EXPECT_EQ(RowmendLog(), "rowmend [\"" + a + ":@\"]\nrowmend [\"" + b + ":@\"]\nrowmend [\"" + c + ":@\"]\n");
    }
}

// Names the shell would take apart reach dcheck and rowmend as one argument each, and run nothing.
TEST_F(Keyaudit, NamesReachTheCommandsWhole) {
    const std::vector<std::string> names = {"it's a;f", "$(touch x)`touch x`", "a\"b", "x;touch x &"};
    std::string list, log;
    // Made under a plain name: the kit program's own arguments would be taken apart as well.
    for (const std::string& n : names) {
        Make(kFiles + "plain");
        for (const char* ext : {".dat", ".idx"})
            ASSERT_EQ(::rename((kFiles + "plain" + ext).c_str(), (kFiles + n + ext).c_str()), 0);
        list += kFiles + n + "\n";
    }
    ovtest::WriteFile(kit::kDisk + "list", list);
    Audit a = RunAudit({"list", "files", "verify", "data"}, {{"b_opennl", "1"}});
    EXPECT_EQ(a.code, 0) << a.out;
    ASSERT_EQ(a.lines.size(), names.size()) << a.out;
    std::string expected;
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(a.lines[i], "0:" + kFiles + names[i] + " is not damaged");
        expected += "rowmend [\"" + kFiles + names[i] + ":@\"]\n";
    }
    EXPECT_EQ(RowmendLog(), expected);
    // One name on the command line, repaired through a rebuild.
    SharedKey(kFiles + names[0]);
    a = RunAudit({kFiles + names[0], "repair"});
    EXPECT_EQ(a.code, 0) << a.out;
    EXPECT_EQ(a.lines.back(), "0:" + kFiles + names[0] + " index successfuly rebuilded") << a.out;
    EXPECT_EQ(Records(kFiles + names[0]), Rebuilt());
    for (const std::string& dir : {kit::kDisk, kFiles, std::string("/tmp/"), std::string("/")})
        EXPECT_FALSE(ovtest::Exists(dir + "x")) << dir;
}

TEST_F(Keyaudit, MissingDataFileEndsWith253) {
    Audit a = RunAudit({kFiles + "nothing"});
    EXPECT_EQ(a.code, 253) << a.out;
    EXPECT_NE(a.out.find("nothing"), std::string::npos) << a.out;
    EXPECT_EQ(a.out.find("is not damaged"), std::string::npos) << a.out;
}

// The option words and their combinations; each refusal ends with 12.
TEST_F(Keyaudit, OptionsAndTheirMessages) {
    Make(base);
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;
    };
    const std::string sound = "0:" + base + " is not damaged\n";
    const std::vector<Case> cases = {
        {{"keyl", "10", "recl", "100"}, 0, sound},
        {{"KEYLEN", "10", "(", "RECLEN", "100", ")"}, 0, sound},
        {{"key", "10"}, 12, "Invalid option key\n"},
        {{"re"}, 12, "Invalid option re\n"},
        {{"keylen", "10"}, 12, "reclen or keylen can't be zero\n"},
        {{"recl", "100"}, 12, "reclen or keylen can't be zero\n"},
        {{"keyl", "10", "recl", "100", "files"}, 12, "Options file, rlen and klen are not compatible\n"},
        {{"save", "x", "files"}, 12, "Options files and save are not compatible\n"},
        {{"files", "save", "x"}, 12, "Options files and save are not compatible\n"},
        {{"save"}, 12, "Save file name missing\n"},
        {{"log"}, 12, "Log file name missing\n"},
        {{"verify"}, 12, "Invalid option \n"},
        {{"ver", "records"}, 12, "Invalid option records\n"},
        {{"--help"}, 12, "Invalid option --help\n"},
        {{"(trace)"}, 0, sound},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), base);
        std::string shown;
        for (const auto& s : args) shown += "[" + s + "]";
        Audit a = RunAudit(args);
        EXPECT_EQ(a.code, c.code) << shown << "\n" << a.out;
        EXPECT_EQ(a.out, c.out) << shown;
    }
    Audit a = RunAudit({"--VERSION", "repair"});
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.out.rfind("keyaudit 26.04.02", 0), 0u) << a.out;
    a = RunAudit({"-H"});
    EXPECT_EQ(RowmendLog(), "help [keyaudit]\n");
}

// Privilege level 4 is refused before any option is looked at.
TEST_F(Keyaudit, PrivilegeLevelBelowFiveEndsWith253) {
    Make(base);
    Account(4);
    Audit a = RunAudit({base, "nonsense"});
    EXPECT_EQ(a.code, 253) << a.out;
    EXPECT_EQ(a.out.find("Invalid option"), std::string::npos) << a.out;
    Account(5);
    EXPECT_EQ(RunAudit({base}).code, 0);
}

// A report the real tool never prints: nothing at all.
TEST_F(Keyaudit, EmptyReportNeedsTheLengths) {
    Make(base);
    ovtest::WriteFile(kTools + "dcheck", "#!/bin/sh\nexit 0\n", 0755);
    Audit a = RunAudit({base});
    EXPECT_EQ(a.code, 5) << a.out;
    EXPECT_EQ(a.lines, std::vector<std::string>{"5:" + base + " index is too damaged, add keylen and reclen to command line"});
    a = RunAudit({base, "keyl", "10", "recl", "100"});
    EXPECT_EQ(a.code, 0) << a.out;
    EXPECT_EQ(a.lines, std::vector<std::string>{"0:" + base + " is not damaged"});
}

// The trace shows each record as it is written: printable bytes as they are, others as two
// hexadecimal digits in reverse video; at a terminal it waits for a key after each.
TEST_F(Keyaudit, TraceShowsEachRecord) {
    kit::Result r = Keyfiles({"AB", base});
    ASSERT_EQ(r.code(), 0) << kit::Failure(r);
    Truncate(idx, 2000);
    Audit a = RunAudit({base, "keyl", "4", "recl", "8", "repair", "trace"});
    EXPECT_EQ(a.code, 0) << a.out;
    EXPECT_NE(a.out.find("AB: "), std::string::npos) << a.out;
    EXPECT_NE(a.out.find("07"), std::string::npos) << a.out;

    // At a terminal it waits for a key after the record.
    ovtest::RemoveTree("/tmp/ka");
    ovtest::MakeDirs("/tmp/ka");
    r = Keyfiles({"AB", base});
    ASSERT_EQ(r.code(), 0) << kit::Failure(r);
    Truncate(idx, 2000);
    ovtest::Tmux tmux;
    std::string command = "cd " + ovtest::ShellQuote(kit::kDisk) + " && env";
    for (const auto& [k, v] : AuditEnv())
        command += k[0] == '-' ? " -u " + ovtest::ShellQuote(k.substr(1)) : " " + ovtest::ShellQuote(k + "=" + v);
    command += " " + ovtest::ShellQuote(ovtest::ProgramDir() + "keyaudit") + " " + base +
               " keyl 4 recl 8 repair trace; echo status=$?";
    ASSERT_TRUE(tmux.Start(command));
    ASSERT_TRUE(tmux.WaitForScreen("AB: ")) << tmux.Capture();
    const std::string shown = tmux.Capture(true);
    EXPECT_NE(shown.find("AB: \x1b[7m07"), std::string::npos) << shown;
    EXPECT_EQ(tmux.Capture().find("successfuly rebuilded"), std::string::npos) << tmux.Capture();
    ASSERT_TRUE(tmux.SendKeys(" "));
    ASSERT_TRUE(tmux.WaitForScreen("status=0")) << tmux.Capture();
    EXPECT_NE(tmux.Capture().find("0:" + base + " index successfuly rebuilded"), std::string::npos) << tmux.Capture();
}
