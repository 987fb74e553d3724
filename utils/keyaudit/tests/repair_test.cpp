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
