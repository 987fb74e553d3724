// keyaudit's repair: dcheck -b first, the rebuild from the data slots when it refuses, and what
// the rebuild does with deleted and partial slots, leftover work files, a full disk and the trace.
#include "utils/keyaudit/tests/audit.h"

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

namespace {

// A file of Make after SharedKey rebuilt under its own name, with nothing of the repair left.
void ExpectRebuiltInPlace(const std::string& path, const Audit& a) {
    EXPECT_EQ(a.code, 0) << a.out;
    ASSERT_FALSE(a.lines.empty());
    EXPECT_EQ(a.lines.back(), "0:" + path + " index successfuly rebuilded") << a.out;
    EXPECT_EQ(Keyaudit::Records(path), Keyaudit::Rebuilt());
    EXPECT_TRUE(Keyaudit::WorkFiles().empty());
    EXPECT_FALSE(ovtest::Exists(path + ".dat~") || ovtest::Exists(path + ".idx~"));
}

}  // namespace

// A work file left by an earlier run may be the only copy of a file whose repair failed: it is
// never erased, and neither is a damaged file set aside; the repair stops and names it.
TEST_F(Keyaudit, LeftoverWorkFileStopsTheRebuild) {
    const kit::Result r = Keyfiles({"MAKE", kit::kDisk + "keyaudit.repair0", "10", "89", "30"});
    ASSERT_EQ(r.code(), 0) << kit::Failure(r);
    const std::string w0 = ovtest::ReadFile(kit::kDisk + "keyaudit.repair0.dat");
    Make(base);
    SharedKey(base);
    const std::string d0 = ovtest::ReadFile(dat), i0 = ovtest::ReadFile(idx);
    Audit a = RunAudit({base, "repair"});
    EXPECT_EQ(a.code, 5) << a.out;
    EXPECT_EQ(a.lines.back(), "5:" + base + " not rebuilt, " + kit::kDisk +
                                  "keyaudit.repair0 is left from an earlier repair and may be the only copy of a "
                                  "file, move it away first")
        << a.out;
    EXPECT_TRUE(ovtest::ReadFile(kit::kDisk + "keyaudit.repair0.dat") == w0);
    EXPECT_TRUE(ovtest::ReadFile(dat) == d0);
    EXPECT_TRUE(ovtest::ReadFile(idx) == i0);

    // Moved away, the repair goes through; a damaged file set aside and left stops it the same way.
    ASSERT_EQ(::unlink((kit::kDisk + "keyaudit.repair0.dat").c_str()), 0);
    ASSERT_EQ(::unlink((kit::kDisk + "keyaudit.repair0.idx").c_str()), 0);
    ovtest::WriteFile(dat + "~", "only copy");
    a = RunAudit({base, "repair"});
    EXPECT_EQ(a.code, 5) << a.out;
    EXPECT_EQ(a.lines.back(), "5:" + base + " not rebuilt, " + dat + "~ or " + idx +
                                  "~ is left from an earlier repair and may be the only copy of a file, move it away "
                                  "first")
        << a.out;
    EXPECT_EQ(ovtest::ReadFile(dat + "~"), "only copy");
    EXPECT_TRUE(ovtest::ReadFile(dat) == d0);
    ASSERT_EQ(::unlink((dat + "~").c_str()), 0);
    ExpectRebuiltInPlace(base, RunAudit({base, "repair"}));
}

// A shared folder (2770, group ovstaff): ovuser2 puts something under a set-aside name of
// ovuser1's file before ovuser1 repairs it. Whatever it is, the repair is refused, the process
// ends with the refusal's code (never 0), the file and the planted thing are left as they were,
// and the message names the set-aside name that was in the way.
TEST_F(Keyaudit, ASetAsideNameAnotherUserHoldsStopsTheRepairWithItsCode) {
    ASSERT_EQ(::chown("/tmp/ka", 0, 1001), 0);
    ASSERT_EQ(::chmod("/tmp/ka", 02770), 0);
    ASSERT_EQ(::chown(kit::kDisk.c_str(), 1001, 1001), 0);
    ovtest::WriteFile("/tmp/third.txt", "keep", 0600);
    struct Case {
        const char* ext;
        const char* kind;
        bool present;  // seen before anything moves; else the move itself is refused
    } cases[] = {
        {".dat~", "file", true},     {".dat~", "fifo", false}, {".dat~", "link", true},
        {".dat~", "nowhere", false}, {".dat~", "dir", true},   {".idx~", "file", true},
        {".idx~", "fifo", false},    {".idx~", "link", true},  {".idx~", "nowhere", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ext) + " " + c.kind);
        ovtest::RemoveTree("/tmp/ka");
        ovtest::MakeDirs("/tmp/ka");
        ASSERT_EQ(::chown("/tmp/ka", 0, 1001), 0);
        ASSERT_EQ(::chmod("/tmp/ka", 02770), 0);
        Make(base);
        SharedKey(base);
        ASSERT_EQ(::chown(dat.c_str(), 1001, 1001), 0);
        ASSERT_EQ(::chown(idx.c_str(), 1001, 1001), 0);
        const std::string d0 = ovtest::ReadFile(dat), i0 = ovtest::ReadFile(idx);
        const std::string planted = base + c.ext;
        const std::string kind = c.kind;
        int made = 0;
        if (kind == "file") ovtest::WriteFile(planted, "", 0600);
        else if (kind == "fifo") made = ::mkfifo(planted.c_str(), 0666) | ::chmod(planted.c_str(), 0666);
        else if (kind == "link") made = ::symlink("/tmp/third.txt", planted.c_str());
        else if (kind == "nowhere") made = ::symlink("/tmp/nowhere", planted.c_str());
        else made = ::mkdir(planted.c_str(), 0700);
        ASSERT_EQ(made, 0);
        ASSERT_EQ(::lchown(planted.c_str(), 1002, 1001), 0);

        kit::Options o;
        o.args = {base, "repair"};
        o.env = AuditEnv();
        o.user = 1001;
        o.group = 1001;
        o.timeoutSeconds = 60;
        const kit::Result r = kit::RunPath(ovtest::ProgramDir() + "keyaudit", o);
        const std::vector<std::string> lines = SplitLines(kit::LineFeeds(r.out));
        ASSERT_FALSE(lines.empty()) << kit::Failure(r);
        const std::string want =
            c.present ? " not rebuilt, " + dat + "~ or " + idx + "~ is left from an earlier repair"
                      : " not rebuilt, it could not be set aside as " + planted + ", the file is unchanged";
        EXPECT_EQ(lines.back().find(base + want), lines.back().find(':') + 1) << r.out;
        const int code = std::atoi(lines.back().c_str());
        EXPECT_NE(code, 0) << r.out;
        EXPECT_EQ(r.code(), code & 0xff) << r.out;
        EXPECT_NE(r.code(), 0) << r.out;
        EXPECT_TRUE(ovtest::ReadFile(dat) == d0);
        EXPECT_TRUE(ovtest::ReadFile(idx) == i0);
        struct stat st;
        ASSERT_EQ(::lstat(planted.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 1002u);
        EXPECT_TRUE(WorkFiles().empty());
    }
    EXPECT_EQ(ovtest::ReadFile("/tmp/third.txt"), "keep");
}

// Lengths given for a file whose index header is gone: only the right ones rebuild it. Wrong ones
// leave slots that close with neither the live nor the deleted mark, or a live record with a
// data byte between key and data: the repair stops before anything is written or moved.
TEST_F(Keyaudit, WrongLengthsAreRefusedBeforeAnythingChanges) {
    struct Case {
        const char* keylen;
        const char* reclen;
        std::string message;  // after the file name; empty: rebuilt
    };
    const std::vector<Case> cases = {
        {"10", "100", ""},
        {"10", "120", " not rebuilt, record 6 does not fit keylen 10 and reclen 120, the file is unchanged"},
        {"10", "60", " not rebuilt, record 5 does not fit keylen 10 and reclen 60, the file is unchanged"},
        {"10", "101", " not rebuilt, record 1 does not fit keylen 10 and reclen 101, the file is unchanged"},
        {"12", "100", " not rebuilt, record 1 does not fit keylen 12 and reclen 100, the file is unchanged"},
        {"11", "100", " not rebuilt, record 1 does not fit keylen 11 and reclen 100, the file is unchanged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keylen) + " " + c.reclen);
        ovtest::RemoveTree("/tmp/ka");
        ovtest::MakeDirs("/tmp/ka");
        Make(base);
        const std::vector<std::string> before = Records(base);
        Truncate(idx, 2000);
        const std::string d0 = ovtest::ReadFile(dat), i0 = ovtest::ReadFile(idx);
        Audit a = RunAudit({base, "keylen", c.keylen, "reclen", c.reclen, "repair"});
        ASSERT_FALSE(a.lines.empty());
        if (c.message.empty()) {
            EXPECT_EQ(a.code, 0) << a.out;
            EXPECT_EQ(a.lines.back(), "0:" + base + " index successfuly rebuilded") << a.out;
            EXPECT_EQ(Records(base), before);
        } else {
            EXPECT_EQ(a.code, 5) << a.out;
            EXPECT_EQ(a.lines.back(), "5:" + base + c.message) << a.out;
            EXPECT_TRUE(ovtest::ReadFile(dat) == d0);
            EXPECT_TRUE(ovtest::ReadFile(idx) == i0);
        }
        EXPECT_TRUE(WorkFiles().empty());
        EXPECT_FALSE(ovtest::Exists(dat + "~") || ovtest::Exists(idx + "~"));
    }
}

// Lengths under which no slot holds a live record would rebuild an empty file: refused too.
TEST_F(Keyaudit, LengthsThatFindNoLiveRecordAreRefused) {
    Make(base, 4);
    Truncate(idx, 2000);
    // Every byte that closes a slot of 3 reads as the deleted mark.
    std::string d = ovtest::ReadFile(dat);
    for (size_t i = 2; i < d.size(); i += 3) d[i] = '\0';
    ovtest::WriteFile(dat, d);
    Audit a = RunAudit({base, "keylen", "1", "reclen", "2", "repair"});
    EXPECT_EQ(a.code, 5) << a.out;
    EXPECT_EQ(a.lines.back(), "5:" + base + " not rebuilt, no record fits keylen 1 and reclen 2, the file is unchanged")
        << a.out;
    EXPECT_TRUE(ovtest::ReadFile(dat) == d);
    EXPECT_TRUE(WorkFiles().empty());
}

// A name so long that a copy beside it under a temporary name would not fit, with the work file on
// another file system: the rebuilt file still takes its place.
TEST_F(Keyaudit, LongNameRebuiltFromAnotherFileSystem) {
    const std::string longBase = kFiles + std::string(240, 'n');
    Make(longBase);
    SharedKey(longBase);
    ExpectRebuiltInPlace(longBase, RunAudit({longBase, "repair"}));
}

// The rebuilt file cannot be put in place (its copy does not fit the file's own file system): the
// damaged file comes back under its name, the rebuilt one stays as the work file and is named, and
// the next repair in the same slot stops at it instead of erasing it.
TEST_F(Keyaudit, FailingPlacementPutsTheOriginalBack) {
    Make(base);
    SharedKey(base);
    const std::string d0 = ovtest::ReadFile(dat), i0 = ovtest::ReadFile(idx);
    const std::string small = "/tmp/kasmall";
    ovtest::MakeDirs(small);
    ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", 0, ("size=" + std::to_string(d0.size() + i0.size() + 8192)).c_str()),
              0)
        << std::strerror(errno);
    const std::string sb = small + "/f";
    ovtest::WriteFile(sb + ".dat", d0);
    ovtest::WriteFile(sb + ".idx", i0);
    Audit a = RunAudit({sb, "repair"});
    EXPECT_NE(a.code, 0) << a.out;
    ASSERT_FALSE(a.lines.empty());
    EXPECT_NE(a.lines.back().find(":" + sb + " rebuilt as " + kit::kDisk +
                                  "keyaudit.repair0, putting it in place failed, the file is unchanged"),
              std::string::npos)
        << a.out;
    EXPECT_TRUE(ovtest::ReadFile(sb + ".dat") == d0);
    EXPECT_TRUE(ovtest::ReadFile(sb + ".idx") == i0);
    EXPECT_FALSE(ovtest::Exists(sb + ".dat~") || ovtest::Exists(sb + ".idx~"));
    EXPECT_EQ(WorkFiles().size(), 2u);

    // Another file's repair in the same slot keeps that work file.
    const std::string other = kFiles + "g";
    Make(other);
    SharedKey(other);
    const std::string w0 = ovtest::ReadFile(kit::kDisk + "keyaudit.repair0.dat");
    a = RunAudit({other, "repair"});
    EXPECT_EQ(a.code, 5) << a.out;
    EXPECT_TRUE(ovtest::ReadFile(kit::kDisk + "keyaudit.repair0.dat") == w0);
    EXPECT_EQ(::umount(small.c_str()), 0);
}

// The disk that takes the work file is full: the original stays, the incomplete work file goes
// and the code says the repair failed.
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
    EXPECT_TRUE(WorkFiles().empty());
    ASSERT_EQ(::chdir("/"), 0);
    EXPECT_EQ(::umount(kit::kDisk.c_str()), 0);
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
