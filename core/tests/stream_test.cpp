/*
 * Exercises CStream against real files: probing, opening, reading records, single characters,
 * operations on paths, and locks. A channel test goes through openChannel, works on the OVFILE
 * through the driver and ends with closeChannel, which also frees the buffer. Failures arrive in
 * different ways: probes and path operations return an error number, Open and Input throw a code
 * that thrown catches, and Get returns -1. Lock tests put the rival in another process, because a
 * process's own record locks do not conflict with each other, and look in Ovrin->iLockPid for the
 * holder's session slot. Work that changes the user, replaces the file manager or exits runs in a
 * child, so the parent's state survives.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/scr.h"
#include "base/session.h"
#include "core/channel.h"
#include "core/drivers/stream.h"
#include "core/filemngr.h"
#include "core/init.h"
#include "core/tests/holder.h"
#include "core/tests/thrown.h"
#include "tests/support/sandbox.h"

using namespace ovrin;

namespace {

// The literal is split after \x7F because E is a hex digit and would otherwise be taken into the
// escape. The length 16 is passed explicitly, since the bytes include zeros at which a plain C
// string would end.
const std::string kElf("\x7F"
                       "ELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00",
                       16);

// Opens a channel on a Linux path the way the channel layer does: the probe first (when the
// file exists), then Open with access, flags and driver kind already in the record.
void openChannel(CStream& s, OVFILE& f, const std::string& path, int access, unsigned flags = FL_NL_LF) {
    CFileInfo info;
    info.sName = (path + ":@").c_str();
    info.sLinuxName = path.c_str();
    // When the probe fails, as for a file yet to be created, the organisation is set by hand so
    // that Open still gets a stream to work on. Open then decides: ACC_WRITE creates the file,
    // ACC_READ throws ENOENT.
    if (s.Info(info, path.c_str()) != 0) info.iOrg = ORG_STREAM;
    // Reset comes before the three assignments so that it cannot undo them.
    f.Reset();
    f.iAccess = access;
    f.iFlags = flags;
    f.iDriver = DRV_STREAM;
    s.Open(&f, info);
}

void closeChannel(CStream& s, OVFILE& f) {
    s.Close(&f);
    // The buffer is released between Close and Reset, while pBuffer can still be read. This relies
    // on Close leaving the pointer null or still owned by the caller; free accepts null.
    std::free(f.pBuffer);
    f.Reset();
}

// Every record Input delivers until the end, each with the status it left.
std::vector<std::pair<std::string, int>> records(CStream& s, OVFILE& f) {
    std::vector<std::pair<std::string, int>> out;
    // The limit of 20 keeps a driver that never reports the end from hanging the test, so a file
    // used here must have fewer than 20 records. Input returns 1 even at the end; iStatus is what
    // tells the end apart, and that last call is recorded too, as {"", 1}.
    for (int guard = 0; guard < 20; ++guard) {
        EXPECT_EQ(s.Input(&f), 1);
        // The length comes from iBytesRead, not from a terminator, so stray bytes inside a record
        // would show up in the comparison.
        out.emplace_back(std::string(reinterpret_cast<char*>(f.pData), size_t(f.iBytesRead)), f.iStatus);
        if (f.iStatus) break;
    }
    return out;
}

}  // namespace

TEST(StreamProbe, OrganisationsAndFailures) {
    CStream s(103);
    ovtest::MakeDirs("/tmp/probe/dir");
    ovtest::WriteFile("/tmp/probe/text.txt", "hello\n");
    ovtest::WriteFile("/tmp/probe/prog", kElf + std::string(100, '\0'));
    std::string abi3 = kElf;
    // One changed byte in the header is enough for the file to count as a stream instead of a
    // program.
    abi3[7] = 3;
    ovtest::WriteFile("/tmp/probe/abi3", abi3 + "rest");
    // Fifteen bytes is one short of the full header, so the probe must cope with a short read and
    // answer stream.
    ovtest::WriteFile("/tmp/probe/short", kElf.substr(0, 15));
    ovtest::WriteFile("/tmp/probe/empty", "");
    // Link targets are relative to the link's own directory, so loop1 and loop2 point at each
    // other and resolving either ends in ELOOP.
    ASSERT_EQ(::symlink("loop2", "/tmp/probe/loop1"), 0);
    ASSERT_EQ(::symlink("loop1", "/tmp/probe/loop2"), 0);
    // 300 characters exceed the 255 bytes Linux file systems commonly allow for one name.
    std::string longName = "/tmp/probe/" + std::string(300, 'n');

    // The result is 0 for a regular file, 2 for something that exists but is not one (a directory,
    // a device), and otherwise the error number. The organisation is compared only when the result
    // is 0.
    struct Case {
        std::string path;
        int result;
        int org;
    };
    const Case cases[] = {
        {"/tmp/probe/text.txt", 0, ORG_STREAM},
        {"/tmp/probe/prog", 0, ORG_PROGRAM},
        {"/tmp/probe/abi3", 0, ORG_STREAM},
        {"/tmp/probe/short", 0, ORG_STREAM},
        {"/tmp/probe/empty", 0, ORG_STREAM},
        {"/tmp/probe/dir", 2, 0},
        {"/dev/null", 2, 0},
        {"/tmp/probe/missing", ENOENT, 0},
        {"/tmp/probe/loop1", ELOOP, 0},
        {longName, ENAMETOOLONG, 0},
    };
    for (const auto& c : cases) {
        CFileInfo info;
        errno = 0;
        int r = s.Info(info, c.path.c_str());
        EXPECT_EQ(r, c.result) << c.path;
        EXPECT_EQ(info.bExists, r == 0) << c.path;
        // ENOENT is itself 2 on Linux, so this branch covers the missing file as well as the
        // directory and /dev/null; errno, cleared before the probe, must agree in all three.
        if (r == 2) {
            EXPECT_EQ(errno, ENOENT) << c.path;
        }
        if (r == 0) {
            EXPECT_EQ(info.iOrg, c.org) << c.path;
            EXPECT_EQ(info.iDriver, DRV_STREAM) << c.path;
            EXPECT_FALSE(info.bSymlink) << c.path;
        }
    }
    CFileInfo info;
    ASSERT_EQ(s.Info(info, "/tmp/probe/prog"), 0);
    // 16 header bytes plus 100 zeros make 116, and both size fields must say so.
    EXPECT_EQ(info.iSize, 116);
    EXPECT_EQ(info.stStat.st_size, 116);

    // A file the caller cannot read is not probed past its open.
    ovtest::WriteFile("/tmp/probe/secret", "x", 0600);
    // Giving up root cannot be undone, so it happens in a child, whose exit code carries the
    // probe's result back. The 0600 file belongs to the parent's user, which user 1001 is not.
    auto r = ovtest::RunChild([&] {
        if (::setuid(1001) != 0) return 9;
        CFileInfo i;
        return s.Info(i, "/tmp/probe/secret");
    });
    EXPECT_EQ(r.code(), EACCES);
}

// The link holds the relative text real/target.txt; the probe must resolve it against the link's
// directory and report the absolute path, while the organisation is that of the target.
TEST(StreamProbe, SymbolicLinkGivesTheTargetsNames) {
    CStream s;
    ovtest::MakeDirs("/tmp/links/real");
    ovtest::WriteFile("/tmp/links/real/target.txt", "t\n");
    ASSERT_EQ(::symlink("real/target.txt", "/tmp/links/link.txt"), 0);
    CFileInfo info;
    ASSERT_EQ(s.Info(info, "/tmp/links/link.txt"), 0);
    EXPECT_EQ(info.iOrg, ORG_STREAM);
    EXPECT_TRUE(info.bSymlink);
    EXPECT_EQ(info.sRealLinuxName, "/tmp/links/real/target.txt");
    // Outside the disks tree a path's system-form name is the path marked as a Linux path.
    EXPECT_EQ(info.sRealName, "/tmp/links/real/target.txt:@");
}

TEST(StreamOpen, AccessModes) {
    CStream s(103);
    OVFILE f;
    ovtest::WriteFile("/tmp/modes.txt", "old\n");
    // Open is called directly here, after a successful probe, so the refusal with 1014 can come
    // from the access value alone. A refused open must leave no stream or buffer behind, as nobody
    // would close them, and must not have touched the contents.
    for (int access : {int(ACC_READWRITE), int(ACC_APPENDREAD), 0, 4}) {
        f.Reset();
        CFileInfo info;
        ASSERT_EQ(s.Info(info, "/tmp/modes.txt"), 0);
        info.sLinuxName = "/tmp/modes.txt";
        f.iAccess = access;
        EXPECT_EQ(thrown([&] { s.Open(&f, info); }), 1014) << access;
        EXPECT_FALSE(f.bOpen);
        EXPECT_EQ(f.pFile, nullptr);
        EXPECT_EQ(f.pBuffer, nullptr);
    }
    EXPECT_EQ(ovtest::ReadFile("/tmp/modes.txt"), "old\n");

    EXPECT_EQ(thrown([&] { openChannel(s, f, "/tmp/none.txt", ACC_READ); }), ENOENT);
    EXPECT_FALSE(f.bOpen);
    // Write access creates a missing file but not a missing directory.
    EXPECT_EQ(thrown([&] { openChannel(s, f, "/tmp/nodir/x.txt", ACC_WRITE); }), ENOENT);

    openChannel(s, f, "/tmp/modes.txt", ACC_APPEND);
    EXPECT_TRUE(f.bOpen);
    EXPECT_TRUE(f.bEor);
    EXPECT_EQ(f.iDevice, DEV_DISK);
    EXPECT_EQ(f.iOrg, ORG_STREAM);
    EXPECT_EQ(f.sName, "/tmp/modes.txt:@");
    EXPECT_EQ(f.sLinuxName, "/tmp/modes.txt");
    // 2049 is the starting record length of a channel without the 0x400 flag; the long-line test
    // below counts its growth from here.
    EXPECT_EQ(f.iRecLen, 2049);
    EXPECT_EQ(f.pBuffer, f.pData);
    EXPECT_EQ(s.Write("new\n", 1, 4, &f), 4u);
    closeChannel(s, f);
    EXPECT_EQ(ovtest::ReadFile("/tmp/modes.txt"), "old\nnew\n");

    // Opening for writing empties the file first: the nine bytes "old\nnew\n" held before are gone
    // and only Z remains.
    openChannel(s, f, "/tmp/modes.txt", ACC_WRITE);
    EXPECT_EQ(s.Put('Z', &f), 'Z');
    closeChannel(s, f);
    EXPECT_EQ(ovtest::ReadFile("/tmp/modes.txt"), "Z");

    // With 0x400 set the record length is 8196, which is 4 * 2049: the same number of characters
    // at four bytes each.
    openChannel(s, f, "/tmp/created.txt", ACC_WRITE, FL_NL_LF | 0x400);
    EXPECT_EQ(f.iRecLen, 8196);
    closeChannel(s, f);
    EXPECT_TRUE(ovtest::Exists("/tmp/created.txt"));
}

TEST(StreamInput, LineEndModes) {
    CStream s;
    struct Case {
        unsigned mode;
        std::string content;
        std::vector<std::pair<std::string, int>> expect;
    };
    // In the LF mode a CR just before the line feed is dropped ("A\r\n" gives A) but one inside
    // the line stays, and a zero byte ends a record too. In the CR mode the LF of "A\r\n" is left
    // over and becomes a record of its own. Text without a line end is still delivered with status
    // 0, and the end comes on the next call; a final line end adds no empty record.
    const Case cases[] = {
        // Only the pair ends a record in the CR LF mode; a lone line feed is data.
        {FL_NL_CRLF, "A\nB\r\n", {{"A\nB", 0}, {"", 1}}},
        {FL_NL_LF, "A\r\n", {{"A", 0}, {"", 1}}},
        {FL_NL_LF, "A\nB\n", {{"A", 0}, {"B", 0}, {"", 1}}},
        {FL_NL_LF, "A\rB\n", {{"A\rB", 0}, {"", 1}}},
        {FL_NL_CR, "A\r\n", {{"A", 0}, {"\n", 0}, {"", 1}}},
        {FL_NL_CR, "A\rB", {{"A", 0}, {"B", 0}, {"", 1}}},
        {FL_NL_CRLF, "A\r", {{"A\r", 0}, {"", 1}}},
        {FL_NL_CRLF, "A\rB\r\n", {{"A\rB", 0}, {"", 1}}},
        {FL_NL_LF, std::string("A\0B\n", 4), {{"A", 0}, {"B", 0}, {"", 1}}},
        {FL_NL_LF, "last", {{"last", 0}, {"", 1}}},
        {FL_NL_LF, "", {{"", 1}}},
        {FL_NL_LF, "\n\n", {{"", 0}, {"", 0}, {"", 1}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string path = "/tmp/lines" + std::to_string(n++) + ".txt";
        ovtest::WriteFile(path, c.content);
        OVFILE f;
        openChannel(s, f, path, ACC_READ, c.mode);
        EXPECT_EQ(records(s, f), c.expect) << path;
        EXPECT_TRUE(s.Eof(&f));
        closeChannel(s, f);
    }
}

TEST(StreamInput, LongLineGrowsTheBuffer) {
    CStream s;
    std::string line(20 * 1024, 'q');
    // Distinct first and last characters expose a line that lost or shifted its ends while the
    // buffer was moved.
    line[0] = 'a';
    line.back() = 'z';
    ovtest::WriteFile("/tmp/long.txt", line + "\nnext\n");
    OVFILE f;
    openChannel(s, f, "/tmp/long.txt", ACC_READ, FL_NL_LF);
    auto got = records(s, f);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].first, line);
    EXPECT_EQ(got[1].first, "next");
    // The line has 20480 bytes. The first growth gives 2049 + 16384 = 18433, still too small, so a
    // second one is needed and the length ends at 34817. The shorter record that follows does not
    // shrink it.
    EXPECT_EQ(f.iRecLen, 2049 + 2 * 16384);
    EXPECT_EQ(f.iDataLen, f.iRecLen);
    closeChannel(s, f);
}

TEST(StreamInput, WideChannelAndOtherOrganisations) {
    // Turning the bytes C3 A9 into the one character E9 needs a UTF-8 character type; a C++
    // program starts in the "C" locale. The setting holds for the whole process.
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    CStream s;
    ovtest::WriteFile("/tmp/wide.txt", "\xC3\xA9t\xC3\xA9\r\nx");
    OVFILE f;
    openChannel(s, f, "/tmp/wide.txt", ACC_READ, FL_NL_CRLF | 0x400);
    ASSERT_EQ(s.Input(&f), 1);
    // Three characters at four bytes each make 12, though the line takes five bytes in the file.
    // The fourth element of expect checks the wide zero after the record, which iBytesRead does
    // not count.
    ASSERT_EQ(f.iBytesRead, 12);
    const uint32_t expect[] = {0xE9, 't', 0xE9, 0};
    EXPECT_EQ(std::memcmp(f.pData, expect, sizeof expect), 0);
    // Get continues right after the CR LF that Input consumed, so records and single characters
    // share one position.
    EXPECT_EQ(s.Get(&f), 'x');
    EXPECT_EQ(s.Get(&f), -1);
    EXPECT_TRUE(s.Eof(&f));
    closeChannel(s, f);

    // The probe inside openChannel marks this file as a program. Opening it is allowed, but
    // reading it by records is refused with 1064, even though it contains line feeds.
    ovtest::WriteFile("/tmp/prog", kElf + "\n\n");
    openChannel(s, f, "/tmp/prog", ACC_READ);
    EXPECT_EQ(f.iOrg, ORG_PROGRAM);
    EXPECT_EQ(thrown([&] { s.Input(&f); }), 1064);
    closeChannel(s, f);
}

TEST(StreamChars, GetPutUngetAndErrors) {
    CStream s;
    OVFILE f;
    openChannel(s, f, "/tmp/chars.txt", ACC_WRITE);
    EXPECT_EQ(s.Put('a', &f), 'a');
    EXPECT_EQ(s.Write("bcd", 1, 3, &f), 3u);
    EXPECT_EQ(s.Error(&f), 0);
    // Reading a write-only stream fails and raises the stream's error indicator.
    EXPECT_EQ(s.Get(&f), -1);
    EXPECT_NE(s.Error(&f), 0);
    s.Clearerr(&f);
    EXPECT_EQ(s.Error(&f), 0);
    closeChannel(s, f);

    openChannel(s, f, "/tmp/chars.txt", ACC_READ);
    EXPECT_FALSE(s.Eof(&f));
    EXPECT_EQ(s.Get(&f), 'a');
    // The character pushed back differs from the one read, which shows that the next Read delivers
    // the pushed one: it returns Abcd while the file still holds abcd. The zeroed buffer supplies
    // the terminator for the string comparison.
    EXPECT_EQ(s.Unget('A', &f), 'A');
    char buf[8] = {};
    EXPECT_EQ(s.Read(buf, 1, sizeof buf, &f), 4u);
    EXPECT_STREQ(buf, "Abcd");
    EXPECT_EQ(s.Get(&f), -1);
    EXPECT_EQ(f.iStatus, 1);
    EXPECT_TRUE(s.Eof(&f));
    // Keyed reading has no meaning on a stream and is refused with the same code as record input
    // from a program.
    EXPECT_EQ(thrown([&] { s.ReadKey(&f); }), 1064);
    closeChannel(s, f);
    EXPECT_EQ(s.Close(&f), 1);  // a closed channel has nothing to close
}

TEST(StreamFiles, RenameTruncateEraseCopy) {
    CStream s;
    ovtest::WriteFile("/tmp/ops.txt", "content");
    EXPECT_EQ(s.Rename("/tmp/ops.txt:@", "/tmp/moved.txt:@"), 0);
    EXPECT_FALSE(ovtest::Exists("/tmp/ops.txt"));
    EXPECT_EQ(s.Copy("/tmp/moved.txt:@", "/tmp/copy.txt:@", "", ""), 0);
    EXPECT_EQ(ovtest::ReadFile("/tmp/copy.txt"), "content");
    EXPECT_EQ(s.Truncate("/tmp/copy.txt:@"), 0);
    EXPECT_EQ(ovtest::ReadFile("/tmp/copy.txt"), "");
    EXPECT_EQ(s.Erase("/tmp/copy.txt:@"), 0);
    EXPECT_FALSE(ovtest::Exists("/tmp/copy.txt"));

    // The source must be opened before the target is created; otherwise a failed copy would leave
    // an empty never.txt behind.
    EXPECT_EQ(s.Copy("/tmp/absent.txt:@", "/tmp/never.txt:@", "", ""), ENOENT);
    EXPECT_FALSE(ovtest::Exists("/tmp/never.txt"));
    EXPECT_EQ(s.Erase("/tmp/absent.txt:@"), ENOENT);
    EXPECT_EQ(s.Truncate("/tmp/absent.txt:@"), ENOENT);
    EXPECT_EQ(s.Rename("/tmp/absent.txt:@", "/tmp/b.txt:@"), ENOENT);
    // Copying a file onto itself would empty it; it is refused and the file stays whole.
    EXPECT_EQ(s.Copy("/tmp/moved.txt:@", "/tmp/moved.txt:@", "", ""), EINVAL);
    EXPECT_EQ(ovtest::ReadFile("/tmp/moved.txt"), "content");
}

TEST(StreamFiles, SystemNamesOnTheDisks) {
    CStream s;
    // The account and PWD decide how system names become paths: a bare name lands in the working
    // directory, here disks/s/work, and a suffix such as :a selects another drive under disks.
    scr.sAccount = "main";
    scr.sMaster = "main";
    ::setenv("PWD", "/home/main/disks/s/work", 1);
    ovtest::MakeDirs("/home/main/disks/s/work");
    ovtest::MakeDirs("/home/main/disks/a");
    ovtest::WriteFile("/home/main/disks/s/work/report.lst", "page\n");
    // Report.LST is lowered to report.lst and found in disks/s/work; /report.lst:a becomes
    // disks/a/report.lst.
    EXPECT_EQ(s.Copy("Report.LST", "/report.lst:a", "", ""), 0);
    EXPECT_EQ(ovtest::ReadFile("/home/main/disks/a/report.lst"), "page\n");
    EXPECT_EQ(s.Rename("/report.lst:a", "old.lst:a"), 0);
    EXPECT_TRUE(ovtest::Exists("/home/main/disks/a/old.lst"));
    EXPECT_EQ(s.Truncate("report.lst"), 0);
    EXPECT_EQ(ovtest::ReadFile("/home/main/disks/s/work/report.lst"), "");
    // Naming the drive of the working directory still means the working directory: report.lst:s is
    // disks/s/work/report.lst, not a file at the top of s.
    EXPECT_EQ(s.Erase("report.lst:s"), 0);
    EXPECT_FALSE(ovtest::Exists("/home/main/disks/s/work/report.lst"));
    // A drive that does not exist: no path, and nothing touched.
    EXPECT_EQ(s.Copy("old.lst:a", "copy.lst:q", "", ""), ENODEV);
    EXPECT_EQ(s.Erase("old.lst:q"), ENODEV);
    EXPECT_TRUE(ovtest::Exists("/home/main/disks/a/old.lst"));
}

TEST(StreamLocks, ExclusiveOpenAgainstAnotherProcess) {
    ASSERT_TRUE(t_PidInit());
    CStream s;
    ovtest::WriteFile("/tmp/held.txt", "");
    int childSlot = 0;
    // The slot number is known only in the child, whose memory is separate, so it travels through
    // a pipe. The parent needs it because iLockPid reports a session slot, not a system process
    // id.
    int slotPipe[2];
    ASSERT_EQ(::pipe(slotPipe), 0);
    Holder holder([&] {
        int slot = t_SetHighPid("ovuser1", "holder");
        if (::write(slotPipe[1], &slot, sizeof slot) != sizeof slot) ::_exit(4);
        OVFILE f;
        openChannel(s, f, "/tmp/held.txt", ACC_WRITE, FL_NL_LF | FL_EXCLUSIVE);
        s.Write("the holder's data\n", 1, 18, &f);
        // The data must reach the file while the holder keeps it open, since closing would give up
        // the lock and the parent checks the contents during the hold.
        std::fflush(f.pFile);
    });
    ASSERT_TRUE(holder.Ready());
    ASSERT_EQ(::read(slotPipe[0], &childSlot, sizeof childSlot), ssize_t(sizeof childSlot));
    ASSERT_GT(childSlot, 0);
    EXPECT_EQ(t_FindPid(holder.Pid()), childSlot);

    for (int access : {int(ACC_WRITE), int(ACC_APPEND), int(ACC_READ)}) {
        OVFILE f;
        // Cleared on each pass so that a slot left from the pass before cannot satisfy the check.
        Ovrin->iLockPid = 0;
        EXPECT_EQ(thrown([&] { openChannel(s, f, "/tmp/held.txt", access, FL_NL_LF | FL_EXCLUSIVE); }), 1023)
            << access;
        EXPECT_EQ(f.iLastError, 1023);
        EXPECT_FALSE(f.bOpen);
        EXPECT_EQ(Ovrin->iLockPid, childSlot);
    }
    // ACC_WRITE empties a file, so the lock has to be obtained before any truncation; the holder's
    // data surviving the refused open proves that order.
    EXPECT_EQ(ovtest::ReadFile("/tmp/held.txt"), "the holder's data\n");

    // The byte-range test sees the holder and takes nothing itself.
    OVFILE f;
    // A channel without FL_EXCLUSIVE may open a file that another process holds. Lock then answers
    // true when someone else has the range, and names the holder in iLockPid.
    openChannel(s, f, "/tmp/held.txt", ACC_READ);
    Ovrin->iLockPid = 0;
    EXPECT_TRUE(s.Lock(&f, 0, 9));
    EXPECT_EQ(Ovrin->iLockPid, childSlot);
    EXPECT_EQ(s.Unlock(&f, 0, 9), 1);
    closeChannel(s, f);
    holder.Release();

    openChannel(s, f, "/tmp/held.txt", ACC_READ);
    // The 7 is a stale value: a test that finds no holder must reset it to 0.
    Ovrin->iLockPid = 7;
    EXPECT_FALSE(s.Lock(&f, 0, 9));
    EXPECT_EQ(Ovrin->iLockPid, 0);
    closeChannel(s, f);
}

TEST(StreamLocks, HolderWithoutSessionSlotStillHolds) {
    CStream s;
    ovtest::WriteFile("/tmp/noslot.txt", "kept");
    Holder holder([&] {
        // The descriptor is deliberately left open, because closing it would drop the lock. This
        // child takes no session slot, so its lock has no slot to be reported under.
        int fd = ::open("/tmp/noslot.txt", O_RDWR);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = 2;
        fl.l_len = 1;
        if (::fcntl(fd, F_SETLK, &fl) != 0) ::_exit(5);
    });
    ASSERT_TRUE(holder.Ready());
    OVFILE f;
    openChannel(s, f, "/tmp/noslot.txt", ACC_READ);
    Ovrin->iLockPid = 9;
    // The range from 0 reaches the locked byte at offset 2, so the answer is true, but with 0 as
    // holder. A caller must therefore judge by the return value, not by iLockPid. The range
    // starting at 3 lies past that byte and is free.
    EXPECT_TRUE(s.Lock(&f, 0, 5));
    EXPECT_EQ(Ovrin->iLockPid, 0);
    EXPECT_FALSE(s.Lock(&f, 3, 5));
    closeChannel(s, f);
    // One locked byte anywhere in the file is enough to refuse an exclusive open.
    EXPECT_EQ(thrown([&] { openChannel(s, f, "/tmp/noslot.txt", ACC_WRITE, FL_NL_LF | FL_EXCLUSIVE); }), 1023);
    EXPECT_EQ(ovtest::ReadFile("/tmp/noslot.txt"), "kept");
}

// POSIX drops all of a process's record locks on a file as soon as it closes any descriptor of
// that file. The driver must therefore keep such descriptors open while a channel holds the lock,
// which the probes, the second channels and the copy put to the test.
TEST(StreamLocks, OwnLocksSurviveOtherOpensAndProbes) {
    CStream s;
    ovtest::WriteFile("/tmp/mine.txt", "mine");
    OVFILE owner, other;
    openChannel(s, owner, "/tmp/mine.txt", ACC_APPEND, FL_NL_LF | FL_EXCLUSIVE);

    // Record locks are not inherited across fork, so a child counts as a stranger to the owner's
    // lock. It opens for appending, so that the last call, which gets in, leaves the contents
    // alone.
    auto othersRefused = [&] {
        auto r = ovtest::RunChild([&] {
            OVFILE f;
            return thrown([&] { openChannel(s, f, "/tmp/mine.txt", ACC_APPEND, FL_NL_LF | FL_EXCLUSIVE); }) == 1023 ? 0
                                                                                                                  : 1;
        });
        return r.code() == 0;
    };
    ASSERT_TRUE(othersRefused());

    // Probes, a second channel and copies open and close the same file in this process.
    for (int i = 0; i < 3; ++i) {
        CFileInfo info;
        EXPECT_EQ(s.Info(info, "/tmp/mine.txt"), 0);
    }
    openChannel(s, other, "/tmp/mine.txt", ACC_READ);
    closeChannel(s, other);
    EXPECT_EQ(s.Copy("/tmp/mine.txt:@", "/tmp/mine-copy.txt:@", "", ""), 0);
    EXPECT_TRUE(othersRefused());

    // Another exclusive channel of the same process is not kept out by its own lock.
    openChannel(s, other, "/tmp/mine.txt", ACC_READ, FL_NL_LF | FL_EXCLUSIVE);
    closeChannel(s, other);
    EXPECT_TRUE(othersRefused());

    closeChannel(s, owner);
    // Once the owner closes, the lock must really go; descriptors kept for its sake may not hold
    // it any longer.
    EXPECT_FALSE(othersRefused());
    EXPECT_EQ(ovtest::ReadFile("/tmp/mine.txt"), "mine");
}

// Channels opened and closed over and over on a file another channel of the process holds take
// the descriptors the ones before left kept: written afresh, appended to and read from its start
// each time, the file says what this round wrote, the process keeps as many descriptors as after
// the first round, and the holder's lock stays.
TEST(StreamLocks, ChannelsOpenedOverAndOverTakeTheKeptDescriptorsAgain) {
    CStream s;
    ovtest::WriteFile("/tmp/again.txt", "");
    OVFILE owner, f;
    openChannel(s, owner, "/tmp/again.txt", ACC_READ, FL_NL_LF | FL_EXCLUSIVE);
    // The count includes the descriptor the directory iteration itself uses. That is the same in
    // each call, so comparing two counts remains valid.
    auto descriptors = [] {
        int n = 0;
        for (auto const& e : std::filesystem::directory_iterator("/proc/self/fd")) {
            (void)e;
            ++n;
        }
        return n;
    };
    int kept = 0;
    for (int round = 0; round <= 100 && !HasFailure(); ++round) {
        std::string const line = "round " + std::to_string(round);
        // A reused descriptor brings its old offset along, so opening for writing must truncate
        // and start at 0; otherwise text of the previous round would remain in the file.
        openChannel(s, f, "/tmp/again.txt", ACC_WRITE);
        EXPECT_EQ(s.Write((line + "\n").data(), 1, line.size() + 1, &f), line.size() + 1);
        closeChannel(s, f);
        openChannel(s, f, "/tmp/again.txt", ACC_APPEND);
        EXPECT_EQ(s.Write("more\n", 1, 5, &f), 5u);
        closeChannel(s, f);
        openChannel(s, f, "/tmp/again.txt", ACC_READ);
        auto got = records(s, f);
        ASSERT_GE(got.size(), 2u) << round;
        EXPECT_EQ(got[0].first, line);
        EXPECT_EQ(got[1].first, "more");
        closeChannel(s, f);
        // The first round may add descriptors that are kept because of the owner's lock. Its count
        // is the baseline, and any later growth is a leak that would in time exhaust the process's
        // limit.
        if (round == 0) kept = descriptors();
        else EXPECT_EQ(descriptors(), kept) << "round " << round;
    }
    auto r = ovtest::RunChild([&] {
        OVFILE other;
        return thrown([&] { openChannel(s, other, "/tmp/again.txt", ACC_APPEND, FL_NL_LF | FL_EXCLUSIVE); }) == 1023
                   ? 0
                   : 1;
    });
    EXPECT_EQ(r.code(), 0);
    closeChannel(s, owner);
}

TEST(StreamLocks, WholeFileLockWaitsOrNot) {
    ovtest::WriteFile("/tmp/flock.txt", "x");
    Holder holder([] {
        int fd = ::open("/tmp/flock.txt", O_RDWR);
        if (t_FLock(fd, 2) != 0) ::_exit(6);
    });
    ASSERT_TRUE(holder.Ready());
    // A descriptor opened afresh here, not shared with the holder, so the two really compete.
    int fd = ::open("/tmp/flock.txt", O_RDWR);
    errno = 0;
    // The call returns at once instead of waiting, and errno carries 1023, the code an exclusive
    // open throws for a held file.
    EXPECT_EQ(t_FLock(fd, 6), -1);
    EXPECT_EQ(errno, 1023);
    EXPECT_EQ(t_FLock(fd, 5), -1);  // a read lock conflicts with the holder's write lock too
    EXPECT_EQ(errno, 1023);
    holder.Release();
    EXPECT_EQ(t_FLock(fd, 2), 0);
    EXPECT_EQ(t_FLock(fd, 8), 0);
    ::close(fd);
}

TEST(StreamDriver, PluggedIntoTheFileManager) {
    // The child replaces the global FileMngr and deletes it again, which would disturb other tests
    // in the parent.
    auto r = ovtest::RunChild([] {
        FileMngr = new CFileManager(false);
        bool ok = FileMngr->pStream != nullptr && FileMngr->Driver(DRV_STREAM) == FileMngr->pStream;
        ovtest::WriteFile("/tmp/fm.txt", "line\n");
        OVFILE& f = FileMngr->vFiles[1];
        openChannel(*FileMngr->pStream, f, "/tmp/fm.txt", ACC_READ);
        // The terms run from left to right: the channel must be open before t_CloseAll, which
        // reports one channel closed, and only then are the flag and the buffer checked.
        // closeChannel is not used, because releasing the buffer is part of what is tested.
        ok = ok && f.bOpen && t_CloseAll() == 1 && !f.bOpen && f.pBuffer == nullptr;
        delete FileMngr;
        FileMngr = nullptr;
        return ok ? 0 : 1;
    });
    EXPECT_EQ(r.code(), 0);
}

TEST(StreamDriver, ChannelsLeftOpenAreClosedAtExit) {
    // The account and its home directory must exist before the child starts, since t_Init runs
    // there with b_account set to sales.
    ovtest::WriteAccountFile("[sales]\nb_uid = 100\n");
    ovtest::MakeDirs("/home/sales");
    auto r = ovtest::RunChild(
        [] {
            char a0[] = "prog";
            char* argv[] = {a0, nullptr};
            t_Init(1, argv, 1, false);
            OVFILE& f = FileMngr->vFiles[3];
            openChannel(*FileMngr->pStream, f, "/tmp/atexit.txt", ACC_WRITE, FL_NL_LF | FL_EXCLUSIVE);
            // Nothing flushes or closes the channel after this write, so the text reaches the file
            // only through what happens at exit.
            FileMngr->pStream->Write("unflushed", 1, 9, &f);
            // std::exit runs the exit handlers, which ::_exit would skip. The return after it is
            // never reached; it gives the lambda its int result.
            std::exit(0);
            return 1;
        },
        {{"b_account", "sales"}});
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(ovtest::ReadFile("/tmp/atexit.txt"), "unflushed");
}
