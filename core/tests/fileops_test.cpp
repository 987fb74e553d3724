/*
 * Checks the file-level operations on plain files, folders, libraries and direct files by calling
 * them and then looking at the real files on disk. The test process stays root and prepares the
 * files; where the outcome depends on the caller, AsUser runs the operation in a child and returns
 * text such as "1000 dropped", the operation's result and whether the effective user id is back at
 * the real one. The tests share one started system, but each begins with empty user drives and
 * with kDisk1 as current directory, where bare names land. The last test traces a child to change
 * a path in the middle of an operation.
 */
#include "core/fileops.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/scr.h"
#include "core/channel.h"
#include "core/filemngr.h"
#include "core/names.h"
#include "core/tests/fileops_fixture.h"
#include "core/tests/thrown.h"
#include "tests/support/sandbox.h"

using namespace ovrin;
using namespace fotest;

namespace {

// A direct file made by the driver itself, then given to its user.
void MakeDirect(const std::string& name, const std::string& path, uid_t uid, gid_t gid) {
    // The driver resolves name against the current directory, while path is the Linux path without
    // ".dir"; both must mean the same file, or Own aborts the run.
    ASSERT_EQ(FileMngr->Driver(DRV_DIRECT)->Create(name.c_str(), ORG_DIRECT, 20, 0), 0);
    Own(path + ".dir", uid, gid, 0644);
}

// On disk a library is a directory whose name ends in ".lib"; the caller has to include that
// ending in path.
void MakeLibrary(const std::string& path, uid_t uid, gid_t gid) {
    ovtest::MakeDirs(path, 0755);
    Own(path, uid, gid, 0755);
}

// The outcome of an operation in a child: its result, whether errno agrees, the effective id.
std::string Outcome(int r) { return Format("%d%s %s", r, r != 0 && errno != r ? " (errno differs)" : "", Dropped()); }

}  // namespace

// ---------------------------------------------------------------- privilege and group rules

TEST_F(FileTest, RemoveFollowsTheLevelTheOwnerAndTheGroup) {
    // path is the file that is made and looked at afterwards, name is what t_Remove gets. They
    // differ in the last two cases, where the file must survive.
    struct Case {
        const char* what;
        uid_t uid;
        gid_t gid;
        int level;
        std::string path;
        uid_t owner;
        gid_t group;
        const char* name;
        const char* expect;
        bool gone;
    };
    // Two rules apply in turn. Another user's file needs level 5, else 1000; then the caller's
    // real group must be the file's, else 13. So ovuser1 with group 1001 may remove ovuser2's file
    // but not ovuser3's, whose group is 1003. Root passes the level rule at level 0 but not the
    // group rule: group 0 gives 13, group 1001 gives 0.
    const Case cases[] = {
        {"level 4, another user of the group", 1001, 1001, 4, kDisk2 + "a.txt", 1002, 1001, "ovuser2\\a.txt",
         "1000 dropped", false},
        {"level 5, another user of the group", 1001, 1001, 5, kDisk2 + "a.txt", 1002, 1001, "ovuser2\\a.txt",
         "0 dropped", true},
        {"level 5, a user of another group", 1001, 1001, 5, kDisk3 + "a.txt", 1003, 1003, "ovuser3\\a.txt",
         "13 dropped", false},
        {"level 0, the caller's own file", 1001, 1001, 0, kDisk1 + "a.txt", 1001, 1001, "a.txt", "0 dropped", true},
        {"root whose real group is not the file's", 0, 0, 0, kDisk2 + "a.txt", 1002, 1001, "ovuser2\\a.txt",
         "13 dropped", false},
        {"root of the file's group", 0, 1001, 0, kDisk2 + "a.txt", 1002, 1001, "ovuser2\\a.txt", "0 dropped", true},
        {"a name that is not a disk name", 1001, 1001, 5, kDisk1 + "a.txt", 1001, 1001, "prt1", "1064 dropped", false},
        {"a file that is not there", 1001, 1001, 5, kDisk1 + "a.txt", 1001, 1001, "nothere.txt", "2 dropped", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The file is made again for each case, since an earlier one may have removed it or given
        // the same path another owner.
        Make(c.path, "data\n", c.owner, c.group);
        EXPECT_EQ(AsUser(c.uid, c.gid, c.level, [&] { return Outcome(t_Remove(c.name)); }), c.expect);
        EXPECT_EQ(ovtest::Exists(c.path), !c.gone);
        ::unlink(c.path.c_str());
    }
}

TEST_F(FileTest, TheRaisedIdDropsBackWhenTheDriverThrows) {
    ovtest::MakeDirs(kDisk2 + "docs", 0755);
    // With this owner and group the caller passes the rules at level 5, so the operation gets as
    // far as the driver.
    Own(kDisk2 + "docs", 1002, 1001, 0755);
    // A folder cannot be cleared: its driver throws 1064 while the id is raised.
    EXPECT_EQ(AsUser(1001, 1001, 5, [] {
                  // The number is stored first, so Dropped looks at the id after the exception has
                  // left t_ClearFile.
                  int r = thrown([] { t_ClearFile("ovuser2\\docs"); });
                  return Format("%d %s", r, Dropped());
              }),
              "1064 dropped");
    EXPECT_TRUE(ovtest::Exists(kDisk2 + "docs"));
}

TEST_F(FileTest, FoldersAndLibraries) {
    // Made for another user at level 5: the folder is that user's; below level 5 nothing is made.
    EXPECT_EQ(AsUser(1001, 1001, 4, [] { return Outcome(t_Mkdir("ovuser2\\newdir")); }), "1000 dropped");
    EXPECT_FALSE(ovtest::Exists(kDisk2 + "newdir"));
    EXPECT_EQ(AsUser(1001, 1001, 5, [] { return Outcome(t_Mkdir("ovuser2\\newdir")); }), "0 dropped");
    EXPECT_EQ(StatOf(kDisk2 + "newdir").st_uid, 1002u);
    EXPECT_TRUE(S_ISDIR(StatOf(kDisk2 + "newdir").st_mode));
    EXPECT_EQ(AsUser(1001, 1001, 5, [] { return Outcome(t_Mklib("ovuser2\\books.lib")); }), "0 dropped");
    EXPECT_EQ(StatOf(kDisk2 + "books.lib").st_uid, 1002u);

    // The caller's own: no hand-over needed.
    EXPECT_EQ(AsUser(1001, 1001, 0, [] { return Outcome(t_Mkdir("mine")); }), "0 dropped");
    EXPECT_EQ(StatOf(kDisk1 + "mine").st_uid, 1001u);

    // The folder made by the child just above is still there and blocks the name.
    EXPECT_EQ(t_Mkdir("mine"), EEXIST);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(t_Mkdir("prt1"), 1064);

    // The create forms of folders and libraries; the description of a folder is not looked at.
    EXPECT_EQ(t_Create("made", ORG_FOLDER, "anything at all"), 0);
    EXPECT_TRUE(S_ISDIR(StatOf(kDisk1 + "made").st_mode));
    EXPECT_EQ(t_Create("made", ORG_FOLDER), EEXIST);
    EXPECT_EQ(t_Create("shelf.lib", ORG_LIBRARY), 0);
    EXPECT_TRUE(S_ISDIR(StatOf(kDisk1 + "shelf.lib").st_mode));
    // A stream file cannot be made through either form of t_Create, with or without a description,
    // and nothing is left on disk.
    EXPECT_EQ(t_Create("other", ORG_STREAM), 1064);
    EXPECT_EQ(t_Create("other", ORG_STREAM, "desc"), 1064);
    EXPECT_FALSE(ovtest::Exists(kDisk1 + "other"));

    // t_Rmdir removes folders only; t_Remove removes a library too.
    Own(kDisk1 + "shelf.lib", 0, 0, 0755);
    // t_Rmdir answers for a library, and for the plain file below, as if nothing of that name
    // existed; both stay where they are.
    EXPECT_EQ(t_Rmdir("shelf.lib"), ENOENT);
    EXPECT_TRUE(ovtest::Exists(kDisk1 + "shelf.lib"));
    ovtest::WriteFile(kDisk1 + "plain.txt", "x");
    Own(kDisk1 + "plain.txt", 0, 0, 0644);
    EXPECT_EQ(t_Rmdir("plain.txt"), ENOENT);
    EXPECT_EQ(t_Remove("shelf.lib"), 0);
    EXPECT_FALSE(ovtest::Exists(kDisk1 + "shelf.lib"));
    // Root is held to the group rule too, so the folder gets root's group before it is removed.
    Own(kDisk1 + "made", 0, 0, 0755);
    EXPECT_EQ(t_Rmdir("made"), 0);
    EXPECT_FALSE(ovtest::Exists(kDisk1 + "made"));

    // Removing another user's folder follows the same rules as removing a file.
    EXPECT_EQ(AsUser(1001, 1001, 4, [] { return Outcome(t_Rmdir("ovuser2\\newdir")); }), "1000 dropped");
    // This is the folder made at level 5 at the start of the test; the refused attempt at level 4
    // must have left it in place.
    EXPECT_EQ(AsUser(1001, 1001, 5, [] { return Outcome(t_Rmdir("ovuser2\\newdir")); }), "0 dropped");
    EXPECT_FALSE(ovtest::Exists(kDisk2 + "newdir"));
}

// ---------------------------------------------------------------- creating data files

TEST_F(FileTest, CreatingDataFiles) {
    // A record length of 0 is refused before the name is even looked at.
    EXPECT_EQ(t_Create("d0", ORG_DIRECT, 0, 0), 502);
    EXPECT_EQ(errno, 502);
    // The record length of 10 passes the first check, so this 1064 comes from the name, and the
    // next one from the organisation.
    EXPECT_EQ(t_Create("d0:9", ORG_DIRECT, 10, 0), 1064);
    EXPECT_EQ(t_Create("d0", ORG_PIPE, 10, 0), 1064);
    EXPECT_FALSE(ovtest::Exists(kDisk1 + "d0.dir"));

    // A keyed file without a key: refused after the privilege rule, the id back at the real one.
    EXPECT_EQ(AsUser(1001, 1001, 4, [] { return Outcome(t_Create("ovuser2\\k", ORG_KEYED, 100, 0)); }),
              "1000 dropped");
    // At level 5 the privilege rule is passed and the key length of 0 is reported; at level 4 the
    // same call never gets that far.
    EXPECT_EQ(AsUser(1001, 1001, 5, [] { return Outcome(t_Create("ovuser2\\k", ORG_KEYED, 100, 0)); }),
              "502 dropped");

    // Too large for the keyed format: an SQL keyed table, which needs the SQL connection.
    EXPECT_EQ(t_Create("big", ORG_KEYED, 40000, 10), 1043);
    // The size limit holds for a direct file as well, although it has no key.
    EXPECT_EQ(t_Create("big", ORG_DIRECT, 40000, 0), 1043);
    EXPECT_EQ(t_Create("big", ORG_SQLKEYED, "desc"), 1043);

    // A direct file of another user, made at level 5: mode 0664 and that user's.
    EXPECT_EQ(AsUser(1001, 1001, 5, [] { return Outcome(t_Create("ovuser2\\dd", ORG_DIRECT, 20, 0)); }),
              "0 dropped");
    struct stat st = StatOf(kDisk2 + "dd.dir");
    EXPECT_EQ(st.st_uid, 1002u);
    EXPECT_EQ(st.st_gid, 1001u);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    // A new name is used because dd exists by now and could be refused for that reason instead.
    EXPECT_EQ(AsUser(1001, 1001, 4, [] { return Outcome(t_Create("ovuser2\\de", ORG_DIRECT, 20, 0)); }),
              "1000 dropped");
    EXPECT_FALSE(ovtest::Exists(kDisk2 + "de.dir"));

    // The caller's own file, and an existing name.
    EXPECT_EQ(AsUser(1001, 1001, 0, [] { return Outcome(t_Create("own", ORG_DIRECT, 20, 0)); }), "0 dropped");
    EXPECT_EQ(StatOf(kDisk1 + "own.dir").st_uid, 1001u);
    // The second create asks for a record length of 40 instead of 20. Comparing the whole content
    // shows that the refusal left the existing file as it was.
    std::string before = ovtest::ReadFile(kDisk1 + "own.dir");
    EXPECT_EQ(t_Create("own", ORG_DIRECT, 40, 0), EEXIST);
    EXPECT_EQ(ovtest::ReadFile(kDisk1 + "own.dir"), before);
    // A plain file without the ".dir" ending also takes the name, so a direct file cannot be made
    // beside it.
    ovtest::WriteFile(kDisk1 + "text", "keep me");
    EXPECT_EQ(t_Create("text", ORG_DIRECT, 20, 0), EEXIST);
    EXPECT_EQ(ovtest::ReadFile(kDisk1 + "text"), "keep me");
}

// ---------------------------------------------------------------- clearing, renaming, copying

TEST_F(FileTest, ClearingAFile) {
    Make(kDisk2 + "log.txt", "lines\n", 1002, 1001);
    EXPECT_EQ(AsUser(1001, 1001, 4, [] { return Outcome(t_ClearFile("ovuser2\\log.txt")); }), "1000 dropped");
    // The refusal must come before the file is emptied, so the content is checked as well as the
    // result.
    EXPECT_EQ(ovtest::ReadFile(kDisk2 + "log.txt"), "lines\n");
    EXPECT_EQ(AsUser(1001, 1001, 5, [] { return Outcome(t_ClearFile("ovuser2\\log.txt")); }), "0 dropped");
    EXPECT_EQ(ovtest::ReadFile(kDisk2 + "log.txt"), "");
    EXPECT_EQ(StatOf(kDisk2 + "log.txt").st_uid, 1002u);

    MakeDirect("recs", kDisk1 + "recs", 1001, 1001);
    // The file is stretched to 16 + 5 * 20 = 116 bytes, room for five records of 20 after the
    // first 16 bytes. Clearing must cut it back to those 16 bytes, not to 0.
    ASSERT_EQ(::truncate((kDisk1 + "recs.dir").c_str(), 16 + 5 * 20), 0);
    EXPECT_EQ(t_ClearFile("recs"), 0);
    EXPECT_EQ(StatOf(kDisk1 + "recs.dir").st_size, 16);
    EXPECT_EQ(t_ClearFile("nothere"), ENOENT);
}

TEST_F(FileTest, Renaming) {
    Make(kDisk1 + "a.txt", "A", 1001, 1001);
    Make(kDisk1 + "b.txt", "B", 1001, 1001);
    // Onto an existing name: nothing moves.
    EXPECT_EQ(AsUser(1001, 1001, 0, [] { return Outcome(t_Rename("a.txt", "b.txt")); }), "17 dropped");
    EXPECT_EQ(ovtest::ReadFile(kDisk1 + "a.txt"), "A");
    EXPECT_EQ(ovtest::ReadFile(kDisk1 + "b.txt"), "B");
    EXPECT_EQ(t_Rename("missing.txt", "c.txt"), ENOENT);
    // From here the target is at fault while the source exists: prt1 is not a disk name, and the
    // account ghost has no Linux user who could own the file.
    EXPECT_EQ(t_Rename("a.txt", "prt1"), 1064);
    EXPECT_EQ(t_Rename("a.txt", "ghost\\a.txt"), 1017);
    EXPECT_TRUE(ovtest::Exists(kDisk1 + "a.txt"));

    // Into another user's disk: that user's privilege, and then that user's file.
    EXPECT_EQ(AsUser(1001, 1001, 4, [] { return Outcome(t_Rename("a.txt", "ovuser2\\moved.txt")); }),
              "1000 dropped");
    // After the refusal at level 4 the source must still be there, as the attempt at level 5 moves
    // the same file.
    EXPECT_TRUE(ovtest::Exists(kDisk1 + "a.txt"));
    EXPECT_EQ(AsUser(1001, 1001, 5, [] { return Outcome(t_Rename("a.txt", "ovuser2\\moved.txt")); }),
              "0 dropped");
    EXPECT_FALSE(ovtest::Exists(kDisk1 + "a.txt"));
    EXPECT_EQ(ovtest::ReadFile(kDisk2 + "moved.txt"), "A");
    // A rename on Linux keeps the owner, so the change from 1001 to 1002 shows that the file was
    // handed over in a separate step.
    EXPECT_EQ(StatOf(kDisk2 + "moved.txt").st_uid, 1002u);

    // Within the caller's own disk, a direct file with its component.
    MakeDirect("recs", kDisk1 + "recs", 1001, 1001);
    // The operation gets the name without an ending; the driver finds and moves the ".dir"
    // component.
    EXPECT_EQ(AsUser(1001, 1001, 0, [] { return Outcome(t_Rename("recs", "recs2")); }), "0 dropped");
    EXPECT_TRUE(ovtest::Exists(kDisk1 + "recs2.dir"));
    EXPECT_FALSE(ovtest::Exists(kDisk1 + "recs.dir"));
}

TEST_F(FileTest, Copying) {
    // target is the content expected in dst.txt afterwards: "old" means it was not touched, "new"
    // that the source arrived.
    struct Case {
        const char* what;
        bool replace, keep;
        const char* fromKey;
        int expect;
        const char* target;
    };
    // An existing target is refused only if replace and keep are both false and no key is given.
    // An empty key string counts as no key, while "A" is enough to let the copy run, and the plain
    // source still arrives whole.
    const Case cases[] = {
        {"existing target, neither replace nor keep", false, false, nullptr, EEXIST, "old"},
        {"existing target, empty keys count as none", false, false, "", EEXIST, "old"},
        {"replace: erased, then copied", true, false, nullptr, 0, "new"},
        {"keep: handed to the driver's copy", false, true, nullptr, 0, "new"},
        {"a key range keeps the target too", false, false, "A", 0, "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both files are written again in each pass, because a successful case leaves "new" in
        // dst.txt and would hide the result of the next one.
        Make(kDisk1 + "src.txt", "new", 1001, 1001);
        Make(kDisk1 + "dst.txt", "old", 1001, 1001);
        EXPECT_EQ(t_Copy("src.txt", "dst.txt", c.replace, c.keep, c.fromKey, nullptr), c.expect);
        EXPECT_EQ(ovtest::ReadFile(kDisk1 + "dst.txt"), c.target);
        EXPECT_EQ(ovtest::ReadFile(kDisk1 + "src.txt"), "new");
    }
    EXPECT_EQ(t_Copy("missing.txt", "x.txt", false, false, nullptr, nullptr), ENOENT);
    EXPECT_FALSE(ovtest::Exists(kDisk1 + "x.txt"));

    // A copy into another user's disk becomes that user's file.
    EXPECT_EQ(AsUser(1001, 1001, 4, [] { return Outcome(t_Copy("src.txt", "ovuser2\\c.txt", false, false, nullptr, nullptr)); }),
              "1000 dropped");
    EXPECT_FALSE(ovtest::Exists(kDisk2 + "c.txt"));
    // src.txt is still there from the last pass of the loop, and reading it takes no level; the
    // level is needed for the disk it is copied to.
    EXPECT_EQ(AsUser(1001, 1001, 5, [] { return Outcome(t_Copy("src.txt", "ovuser2\\c.txt", false, false, nullptr, nullptr)); }),
              "0 dropped");
    EXPECT_EQ(ovtest::ReadFile(kDisk2 + "c.txt"), "new");
    EXPECT_EQ(StatOf(kDisk2 + "c.txt").st_uid, 1002u);

    // Direct files copy with their component file.
    MakeDirect("recs", kDisk1 + "recs", 1001, 1001);
    EXPECT_EQ(t_Copy("recs", "recs2", false, false, nullptr, nullptr), 0);
    EXPECT_EQ(ovtest::ReadFile(kDisk1 + "recs2.dir"), ovtest::ReadFile(kDisk1 + "recs.dir"));
}

// ---------------------------------------------------------------- owner, protection, access, times

TEST_F(FileTest, ChangingTheOwner) {
    // t_Chown takes the uid of the account file, not the Linux one: 101 to 103 stand for the Linux
    // users 1001 to 1003, and the checks below read the Linux ids from disk.
    Make(kDisk1 + "a.txt", "A", 1001, 1001);
    // A uid with no Linux user: refused before anything else (the name is not even probed).
    EXPECT_EQ(t_Chown("nothere.txt", 200), 1017);
    // 999 belongs to no account at all, whereas 200 is the account ghost; both end in 1017.
    EXPECT_EQ(t_Chown("a.txt", 999), 1017);
    EXPECT_EQ(errno, 1017);
    // With a valid uid the same missing name is now looked up and reported, which shows the order
    // of the two checks.
    EXPECT_EQ(t_Chown("nothere.txt", 102), ENOENT);
    // Already that user's: nothing to do, whatever the level.
    EXPECT_EQ(AsUser(1001, 1001, 0, [] { return Outcome(t_Chown("a.txt", 101)); }), "0 dropped");
    // The owner, too, needs level 5.
    EXPECT_EQ(AsUser(1001, 1001, 4, [] { return Outcome(t_Chown("a.txt", 102)); }), "1000 dropped");
    EXPECT_EQ(StatOf(kDisk1 + "a.txt").st_uid, 1001u);
    EXPECT_EQ(AsUser(1001, 1001, 5, [] { return Outcome(t_Chown("a.txt", 102)); }), "0 dropped");
    EXPECT_EQ(StatOf(kDisk1 + "a.txt").st_uid, 1002u);
    // ovuser1 and ovuser2 share the group 1001, so the group id is the same before and after.
    EXPECT_EQ(StatOf(kDisk1 + "a.txt").st_gid, 1001u);
    // Root needs no level.
    EXPECT_EQ(t_Chown("a.txt", 103), 0);
    EXPECT_EQ(StatOf(kDisk1 + "a.txt").st_uid, 1003u);
    // A direct file through its driver.
    MakeDirect("recs", kDisk1 + "recs", 1001, 1001);
    EXPECT_EQ(t_Chown("recs", 102), 0);
    EXPECT_EQ(StatOf(kDisk1 + "recs.dir").st_uid, 1002u);
}

TEST_F(FileTest, ProtectionBits) {
    struct Case {
        int prot;
        mode_t from, to;
    };
    // The result starts from 0770, not from the old permission bits, and each flag takes bits
    // away: 0x01 takes 0400, 0x02 takes 0200, 0x04 takes 0110, 0x10 takes 0050 and 0x20 takes
    // 0020, while 0x08 changes nothing here. So 0x03 gives 0770 - 0600 = 0170. The set-group-ID
    // and sticky bits survive, as 02644 becoming 02170 shows.
    const Case cases[] = {
        {0x00, 0644, 0770},  {0x01, 0644, 0370},  {0x02, 0644, 0570},   {0x04, 0644, 0660},
        {0x08, 0644, 0770},  {0x10, 0644, 0720},  {0x20, 0644, 0750},   {0x03, 0644, 0170},
        {0x3F, 0777, 0000},  {0x03, 02644, 02170}, {0x00, 01600, 01770},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Format("prot 0x%02x from %o", c.prot, unsigned(c.from)));
        // Own sets the owner before the mode, so the start mode, with its special bits, is what
        // the chmod wrote.
        Make(kDisk1 + "p.txt", "x", 1001, 1001, c.from);
        EXPECT_EQ(t_Chprot("p.txt", c.prot), 0);
        EXPECT_EQ(StatOf(kDisk1 + "p.txt").st_mode & 07777, c.to);
    }
    Make(kDisk1 + "p.txt", "x", 1001, 1001, 0644);
    // The caller owns this file and still needs level 5, as with a change of owner.
    EXPECT_EQ(AsUser(1001, 1001, 4, [] { return Outcome(t_Chprot("p.txt", 0x20)); }), "1000 dropped");
    EXPECT_EQ(StatOf(kDisk1 + "p.txt").st_mode & 07777, 0644u);
    EXPECT_EQ(AsUser(1001, 1001, 5, [] { return Outcome(t_Chprot("p.txt", 0x20)); }), "0 dropped");
    EXPECT_EQ(StatOf(kDisk1 + "p.txt").st_mode & 07777, 0750u);
    EXPECT_EQ(t_Chprot("nothere.txt", 0), ENOENT);

    MakeDirect("recs", kDisk1 + "recs", 1001, 1001);
    EXPECT_EQ(t_Chprot("recs", 0x01), 0);
    EXPECT_EQ(StatOf(kDisk1 + "recs.dir").st_mode & 07777, 0370u);
}

TEST_F(FileTest, AccessTests) {
    // Only root may read or write this file, so the same name gives 0 for the test process and 13
    // for ovuser1.
    Make(kDisk1 + "a.txt", "A", 0, 0, 0600);
    MakeDirect("recs", kDisk1 + "recs", 1001, 1001);
    EXPECT_EQ(t_Access("a.txt", R_OK | W_OK), 0);
    EXPECT_EQ(t_Access("recs", R_OK), 0);
    EXPECT_EQ(t_Access("nothere", F_OK), ENOENT);
    EXPECT_EQ(t_Access("prt1", F_OK), 1064);
    // No privilege rule: the caller's own rights answer.
    EXPECT_EQ(AsUser(1001, 1001, 5, [] { return Outcome(t_Access("a.txt", R_OK)); }), "13 dropped");
    // Level 0 is enough here, because ovuser1 owns the component and mode 0644 lets the owner
    // write.
    EXPECT_EQ(AsUser(1001, 1001, 0, [] { return Outcome(t_Access("recs", W_OK)); }), "0 dropped");
}

TEST_F(FileTest, TimeStamps) {
    Make(kDisk1 + "a.txt", "A", 1001, 1001);
    MakeDirect("recs", kDisk1 + "recs", 1001, 1001);
    for (const char* name : {"a.txt", "recs"}) {
        SCOPED_TRACE(name);
        // Access and modification time differ, so a mix-up of the two would show in the checks
        // below.
        utimbuf t{1000000000, 1200000000};
        EXPECT_EQ(t_Utime(name, &t), 0);
        struct stat st {};
        EXPECT_EQ(t_stat(name, &st), 0);
        EXPECT_EQ(st.st_atime, 1000000000);
        EXPECT_EQ(st.st_mtime, 1200000000);
    }
    utimbuf t{1, 2};
    EXPECT_EQ(t_Utime("nothere", &t), ENOENT);
    struct stat st {};
    // t_stat and t_fstat report failure as -1 with the number in errno, unlike t_Utime, which
    // returns the number.
    EXPECT_EQ(t_stat("nothere", &st), -1);
    EXPECT_EQ(errno, ENOENT);
    // Another user's file: no privilege rule, the kernel's own answer.
    Make(kDisk2 + "b.txt", "B", 1002, 1001);
    // Setting chosen times is reserved by the kernel to the owner and to privileged processes, so
    // ovuser1 gets 1 (EPERM) even at level 5 and in the file's group.
    EXPECT_EQ(AsUser(1001, 1001, 5, [] {
                  utimbuf t2{5, 6};
                  return Outcome(t_Utime("ovuser2\\b.txt", &t2));
              }),
              "1 dropped");
}

TEST_F(FileTest, StatOfAnOpenChannel) {
    Make(kDisk1 + "a.txt", "twelve bytes", 1001, 1001);
    int ch = t_NextFile();
    // t_Open returns 1 on success, not 0 as most operations here do.
    ASSERT_EQ(t_Open(ch, "a.txt", DEV_DISK, ORG_STREAM, ACC_READ, 0), 1);
    struct stat byChannel {}, byName {};
    EXPECT_EQ(t_fstat(ch, &byChannel), 0);
    EXPECT_EQ(t_stat("a.txt", &byName), 0);
    EXPECT_EQ(byChannel.st_ino, byName.st_ino);
    EXPECT_EQ(byChannel.st_size, 12);
    // The channel's file, not whatever its name means after a change of directory.
    ovtest::MakeDirs(kDisk1 + "sub", 0755);
    Make(kDisk1 + "sub/a.txt", "other", 1001, 1001);
    // From here the name a.txt would mean the new file of 5 bytes in sub; the channel must still
    // report the inode it was opened on.
    ChangeDir(kDisk1 + "sub");
    EXPECT_EQ(t_fstat(ch, &byChannel), 0);
    EXPECT_EQ(byChannel.st_ino, byName.st_ino);
    t_Close(ch);
    EXPECT_EQ(t_fstat(ch, &byChannel), -1);
    EXPECT_EQ(errno, EBADF);
    // Channel numbers below and above the valid range are refused in the same way as a closed
    // channel.
    EXPECT_EQ(t_fstat(-1, &byChannel), -1);
    EXPECT_EQ(t_fstat(100000, &byChannel), -1);
}

// ---------------------------------------------------------------- current directory

TEST_F(FileTest, ChangingTheDirectory) {
    ovtest::MakeDirs(kDisk1 + "work/sub", 0755);
    ChangeDir(kDisk1 + "work");
    // The system's form puts the path first and the drive last, so the folder work on drive s
    // reads "/work/:s".
    EXPECT_EQ(t_Getcwd(), "/work/:s");

    // "/" is the root of drive s; PWD is its Linux path.
    EXPECT_EQ(t_Chdir("/"), 0);
    EXPECT_STREQ(std::getenv("PWD"), kDisk1.c_str());
    EXPECT_EQ(t_Getcwd(), "/:s");
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    // getcwd asks the kernel, so this checks the real directory and not only PWD. It returns no
    // slash at the end, while kDisk1 has one.
    EXPECT_EQ(std::string(here) + "/", kDisk1);

    // Back by the folder's name in the system's form, relative to the current directory.
    EXPECT_EQ(t_Chdir("work:s"), 0);
    EXPECT_EQ(t_Getcwd(), "/work/:s");
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    EXPECT_EQ(std::string(here), kDisk1 + "work");

    // A Linux path: ":@" is cut off; PWD holds the absolute path.
    EXPECT_EQ(t_Chdir("sub:@"), 0);
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    EXPECT_EQ(std::string(here), kDisk1 + "work/sub");
    // PWD must hold the full path although only the relative name "sub" was given.
    EXPECT_STREQ(std::getenv("PWD"), (kDisk1 + "work/sub").c_str());
    EXPECT_EQ(t_Getcwd(), "/work/sub/:s");
    EXPECT_EQ(t_Chdir((kDisk1 + "work").c_str()), 0);
    EXPECT_STREQ(std::getenv("PWD"), (kDisk1 + "work").c_str());

    // What is not a folder changes nothing.
    ovtest::WriteFile(kDisk1 + "work/file.txt", "x");
    // A library is a directory on disk, so Linux could change into it; t_Chdir refuses it like a
    // plain file.
    MakeLibrary(kDisk1 + "work/shelf.lib", 0, 0);
    for (const char* name : {"nothere:s", "file.txt:s", "shelf.lib:s"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(t_Chdir(name), ENOENT);
        EXPECT_EQ(t_Getcwd(), "/work/:s");
    }
    EXPECT_EQ(t_Chdir("nothere:@"), ENOENT);
    EXPECT_EQ(t_Chdir("prt1"), 1064);
    // None of the refused names may have moved the process, in the system's form or as a Linux
    // path.
    EXPECT_EQ(t_Getcwd(), "/work/:s");
}

// ---------------------------------------------------------------- a symbolic link swapped in

namespace {

// Runs op as ovuser1 at level 5 in a traced child. When the child raises its effective user id
// (the setresuid behind seteuid(0)), this process swaps path for a symbolic link to victim: the
// file was checked, and is now something else.
std::string SwapAtRaise(const std::string& path, const std::string& victim, const std::function<std::string()>& op,
                        bool* swapped) {
    int out[2];
    if (::pipe(out) != 0) return "no pipe";
    // Buffered output is written out before the fork, so that the child does not start with a copy
    // of it.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        // The child lowers itself before it is traced, so the loop below sees only the id changes
        // made by op.
        if (!BecomeUser(1001, 1001, 5)) ::_exit(3);
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(4);
        ::raise(SIGSTOP);
        std::string s = op();
        // The text goes straight into the pipe and the child leaves with _exit, so it runs none of
        // the test program's exit handlers.
        if (::write(out[1], s.data(), s.size()) < 0) ::_exit(5);
        ::_exit(0);
    }
    ::close(out[1]);
    int st;
    ::waitpid(pid, &st, 0);
    *swapped = false;
    // The first wait normally meets the SIGSTOP the child sends itself. If the child ended during
    // its setup instead, the tracing is skipped, swapped stays false and the result is empty.
    if (WIFSTOPPED(st)) {
        ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(long(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL)));
        // This is the signal handed to the child when it resumes. It starts at 0, so the SIGSTOP
        // that began the tracing is not delivered.
        int sig = 0;
        // Until the swap is done the child stops at each entry to and return from a system call;
        // afterwards it runs on and stops only for signals. The loop ends when the child does.
        for (;;) {
            ::ptrace(*swapped ? PTRACE_CONT : PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(long(sig)));
            if (::waitpid(pid, &st, 0) < 0 || !WIFSTOPPED(st)) break;
            sig = 0;
            // PTRACE_O_TRACESYSGOOD adds 0x80 to the stop signal of system calls. Any other stop
            // is a real signal, which is passed on so that the child behaves as it would untraced.
            if (WSTOPSIG(st) != (SIGTRAP | 0x80)) {
                sig = WSTOPSIG(st);
                continue;
            }
            user_regs_struct regs {};
            ::ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
            // On x86-64 orig_rax holds the number of the system call and rsi its second argument,
            // here the new effective id. The cast compares only the 32 bits of a uid. The first
            // stop for a call comes on entry, so the path is swapped before the id is raised. The
            // unlink may fail, as a target that is still to be created does not exist yet.
            if (regs.orig_rax == SYS_setresuid && uint32_t(regs.rsi) == 0) {
                ::unlink(path.c_str());
                *swapped = ::symlink(victim.c_str(), path.c_str()) == 0;
            }
        }
    }
    std::string result;
    char buf[256];
    // The child has ended and the parent's write end is closed, so read returns 0 after the last
    // byte. Since nothing is read earlier, the text from op must fit into the pipe's buffer.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) result.append(buf, size_t(n));
    ::close(out[0]);
    return result;
}

}  // namespace

TEST_F(FileTest, ALinkSwappedInAfterTheCheckIsNotFollowed) {
    const std::string victim = kSystemDisk + "victim.txt";
    // swap is the Linux path of one single file, with the component's ending where there is one,
    // while op uses the system's name.
    struct Case {
        const char* what;
        std::string swap;  // the path that becomes a link
        std::function<int()> op;
    };
    // For a copy, the target and the source are swapped in separate cases. The new names new.txt
    // and dd.dir are still free when the operation starts, so there the link appears where a file
    // is about to be created. For the keyed file one component is swapped and the other stays an
    // ordinary file.
    const Case cases[] = {
        {"protection", kDisk2 + "f.txt", [] { return t_Chprot("ovuser2\\f.txt", 0x00); }},
        {"owner", kDisk2 + "f.txt", [] { return t_Chown("ovuser2\\f.txt", 101); }},
        {"clearing", kDisk2 + "f.txt", [] { return t_ClearFile("ovuser2\\f.txt"); }},
        {"rename and hand-over", kDisk2 + "f.txt", [] { return t_Rename("ovuser2\\f.txt", "ovuser2\\g.txt"); }},
        {"copy onto a new name", kDisk2 + "new.txt",
         [] { return t_Copy("ovuser2\\f.txt", "ovuser2\\new.txt", false, false, nullptr, nullptr); }},
        {"copy from the file", kDisk2 + "f.txt",
         [] { return t_Copy("ovuser2\\f.txt", "ovuser2\\new.txt", false, false, nullptr, nullptr); }},
        {"creating a direct file", kDisk2 + "dd.dir", [] { return t_Create("ovuser2\\dd", ORG_DIRECT, 20, 0); }},
        {"protection of a keyed file", kDisk2 + "kf.idx", [] { return t_Chprot("ovuser2\\kf", 0x00); }},
        {"owner of a keyed file", kDisk2 + "kf.dat", [] { return t_Chown("ovuser2\\kf", 101); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with empty drives, so a link or copy from the case before cannot affect
        // it. The system disk is not part of this, which is why the victim is written again as
        // well.
        FreshDisks();
        Make(victim, "secret\n", 0, 0, 0640);
        // An old modification time makes any later write visible, even one within the same second.
        // It has to be set after Make, whose writing would change it.
        utimbuf old{1000, 2000};
        ASSERT_EQ(::utime(victim.c_str(), &old), 0);
        Make(kDisk2 + "f.txt", "mine\n", 1002, 1001);
        MakeKeyed(kDisk2 + "kf", 1002, 1001);
        bool swapped = false;
        std::string got = SwapAtRaise(c.swap, victim, [&] { return Format("%d %s", c.op(), Dropped()); }, &swapped);
        // Without this check a case in which the id was never raised, or the link could not be
        // made, would pass without having tested anything.
        EXPECT_TRUE(swapped);
        // The operation's number is not compared; what counts is that the id is back and that the
        // victim is unchanged in owner, mode, time and content.
        EXPECT_NE(got.find("dropped"), std::string::npos) << got;
        struct stat st = StatOf(victim);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(st.st_mtime, 2000);
        EXPECT_EQ(ovtest::ReadFile(victim), "secret\n");
        // Nothing of the victim was copied into a file of the caller's reach.
        if (S_ISREG(StatOf(kDisk2 + "new.txt").st_mode)) {
            // StatOf does not follow links and returns a zero mode for a missing file, so this is
            // reached only if new.txt is a regular file. A link there would otherwise be read
            // through to the victim itself and fail the comparison.
            EXPECT_NE(ovtest::ReadFile(kDisk2 + "new.txt"), "secret\n");
        }
    }
}
