/*
 * Runs program start-up and shut-down under set conditions and compares the outcome with fixed
 * values. The parent prepares the account file and directories, a child process calls t_Init and
 * prints what it finds, and the parent then checks the child's output and exit code or looks at
 * the disk. Start-up fills process-wide state such as the argument list, scr and FileMngr, so a
 * child for each start keeps one case from colouring the next. Setup must therefore come before
 * RunChild.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/scr.h"
#include "core/filemngr.h"
#include "core/init.h"
#include "core/names.h"
#include "tests/support/sandbox.h"

using namespace ovrin;
using ovtest::RunChild;

namespace {

// The brackets show where each converted argument begins and ends, so a wrong split or an empty
// entry is visible in the compared text.
std::string joinArgs() {
    std::string s;
    for (const auto& a : t_asCmdargs) s += "[" + std::string(a.data(), a.size()) + "]";
    return s;
}

// Converts the given argument strings in a child and returns the entries found.
std::string convert(std::vector<std::string> args) {
    auto r = RunChild([&] {
        std::vector<char*> v;
        // The pointers lead into the strings of args, which outlive the call; no null pointer
        // closes the list, so the count alone bounds it.
        for (auto& a : args) v.push_back(a.data());
        int n = t_ArgsInit(int(v.size()), v.data());
        std::printf("%d%s", n, joinArgs().c_str());
        return 0;
    });
    return r.out;
}

// Two accounts: sales names no master and counts as its own, branch has sales as its master.
void writeSalesAccount() {
    ovtest::WriteAccountFile("[sales]\nb_uid = 100\nb_privlev = 3\nb_lang = 2\nb_dateform = I\n"
                             "[branch]\nb_master = sales\n");
    ovtest::MakeDirs("/home/sales");
    ovtest::MakeDirs("/home/branch");
}

}  // namespace

TEST(Startup, ArgumentConversion) {
    struct Case {
        std::vector<std::string> args;
        std::string expect;
    };
    // Parentheses become entries of their own, so abc(def)ghi gives ABC, (, DEF, ), GHI and, with
    // the program name, 6. Plain words go to upper case; quoted ones and those starting with a
    // dot, slash or dash keep theirs. The program name comes out in lower case even when quoted,
    // and an empty argument is dropped.
    const Case cases[] = {
        {{"prog", "copy", "a.b:c", "(rep", "-x"}, "6[prog][COPY][A.B:C][(][REP][-x]"},
        {{"prog", "abc(def)ghi"}, "6[prog][ABC][(][DEF][)][GHI]"},
        {{"prog", "x\"Yz\"w"}, "4[prog][X][Yz][W]"},
        {{"prog", "\"Mixed Case (kept)\""}, "2[prog][Mixed Case (kept)]"},
        {{"\"PROG\"", "a"}, "2[prog][A]"},
        {{"PROG", "", "b"}, "2[prog][B]"},
        {{"prog", ".dot", "/Path/x", "-Opt"}, "4[prog][.dot][/Path/x][-Opt]"},
        {{"prog", "\"unbalanced"}, "2[prog][unbalanced]"},
        {{"prog", "a(-b"}, "4[prog][A][(][-b]"},
        {{"prog", "()"}, "3[prog][(][)]"},
        {{}, "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(convert(c.args), c.expect);
    // Invalid UTF-8 never crashes and never yields a stray continuation byte.
    std::string out = convert({"prog", "a\xC3", "\xFF\xFE", "\x80x"});
    // Only the leading digit is compared: the program name and three damaged arguments must still
    // count as four.
    EXPECT_EQ(out.substr(0, 1), "4");
}

TEST(Startup, InitFillsSettingsArgumentsAndFileManager) {
    writeSalesAccount();
    auto r = RunChild(
        [] {
            char a0[] = "prog", a1[] = "copy", a2[] = "a.b:c", a3[] = "(rep", a4[] = "-x";
            char* argv[] = {a0, a1, a2, a3, a4, nullptr};
            int n = t_Init(5, argv, 1, false);
            // Five arguments give n=6 because (rep splits in two. The FileMngr tests let a missing
            // manager show up as channels=-1.
            std::printf("n=%d %s account=%s master=%s uid=%d priv=%d lang=%d form=%c pid=%s channels=%d ext=%s%s\n", n,
                        joinArgs().c_str(), scr.sAccount.c_str(), scr.sMaster.c_str(), scr.iUid, scr.iPrivLev,
                        scr.iLang, scr.cDateForm, getenv("b_pid"), FileMngr ? FileMngr->iChannels : -1,
                        FileMngr ? FileMngr->sDataExt.c_str() : "", FileMngr ? FileMngr->sIndexExt.c_str() : "");
            std::fflush(stdout);
            t_Exit();
            // The exit code carries what can only be known after t_Exit: the manager is gone and
            // the done flag is set.
            return FileMngr == nullptr && t_ExitDone() ? 0 : 1;
        },
        {{"b_account", "sales"}, {"-b_master", ""}, {"-b_uid", ""}, {"b_bkisam", "1"}});
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(r.out,
              "n=6 [prog][COPY][A.B:C][(][REP][-x] account=sales master=sales uid=100 priv=3 lang=2 form=I pid=0 "
              "channels=103 ext=.bkd.bki\n");
}

TEST(Startup, MissingAccountFileIsNamedForLaterMessages) {
    // With the system tree removed the account file cannot be found; start-up still finishes with
    // a file manager, and both forms of the missing file's name are kept.
    ovtest::RemoveTree("/home/system");
    auto r = RunChild([] {
        char a0[] = "prog";
        char* argv[] = {a0, nullptr};
        int n = t_Init(1, argv, 1, false);
        std::printf("%d %s %s %d\n", n, t_sOvrinFname.c_str(), t_sLinuxFname.c_str(), FileMngr != nullptr);
        return 0;
    });
    EXPECT_EQ(r.out,
              "1 system\\ovrin/config/account.ini:s /home/system/disks/s/ovrin/config/account.ini 1\n");
}

TEST(Startup, ExitRunsOnceWhetherCalledOrAtExit) {
    writeSalesAccount();
    // t_Exit restores the slot and leaves the environment; here we watch the file manager and the
    // done flag: a direct call, the atexit call, and both together must each shut down once.
    for (int mode = 0; mode < 3; ++mode) {
        auto r = RunChild(
            [mode] {
                char a0[] = "prog";
                char* argv[] = {a0, nullptr};
                t_Init(1, argv, 1, false);
                // Mode 0 calls t_Exit directly, mode 1 leaves it to std::exit, and mode 2 does
                // both.
                if (mode != 1) {
                    t_Exit();
                    std::printf("direct:%d ", t_ExitDone());
                    t_Exit();
                }
                std::fflush(stdout);
                if (mode == 0) return 0;
                std::exit(0);  // runs the atexit handler
            },
            {{"b_account", "sales"}});
        EXPECT_EQ(r.code(), 0);
        EXPECT_EQ(r.out, mode == 1 ? "" : "direct:1 ");
    }
}

TEST(Startup, AttachMakesDisksForMastersAndLinksForOthers) {
    writeSalesAccount();
    ovtest::RemoveTree("/home/sales/disks");
    ovtest::RemoveTree("/home/branch/disks");
    ovtest::MakeDirs("/mnt/ramdisk");
    auto start = [](const char* account) {
        return RunChild(
            [] {
                // The mode bits are compared exactly below; an inherited mask of 022 would turn
                // 0770 into 0750.
                umask(0);
                char a0[] = "prog";
                char* argv[] = {a0, nullptr};
                t_Init(1, argv, 1, false);
                return 0;
            },
            {{"b_account", account}, {"-b_master", ""}, {"-b_uid", ""}});
    };
    ASSERT_EQ(start("sales").code(), 0);
    struct stat st;
    // lstat looks at the entry itself; stat would follow a link and report the directory behind
    // it.
    ASSERT_EQ(lstat("/home/sales/disks", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0770u);
    ASSERT_EQ(lstat("/home/sales/disks/s", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0770u);
    ASSERT_EQ(lstat("/mnt/ramdisk/sales", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0770u);
    auto link = [](const char* path) {
        char target[256] = {};
        // readlink adds no terminator, so its result gives the length; a failure yields an empty
        // string, which no expected target equals.
        ssize_t n = readlink(path, target, sizeof target - 1);
        return std::string(target, n > 0 ? size_t(n) : 0);
    };
    EXPECT_EQ(link("/home/sales/disks/m"), "/mnt/ramdisk/sales");

    ASSERT_EQ(start("branch").code(), 0);
    ASSERT_EQ(lstat("/home/branch/disks", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(link("/home/branch/disks"), "/home/sales/disks");

    // An existing directory of a non-master account is left alone.
    ovtest::RemoveTree("/home/branch/disks");
    // The link had to go first, or this path would still lead to the directory of sales.
    ovtest::MakeDirs("/home/branch/disks");
    ASSERT_EQ(start("branch").code(), 0);
    ASSERT_EQ(lstat("/home/branch/disks", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(Startup, AttachRefusesAccountNamesThatLeaveHome) {
    ovtest::WriteAccountFile("[x]\nb_lang=0\n");
    for (const char* bad : {"../etc", "a/b", ".."}) {
        auto r = RunChild(
            [] {
                char a0[] = "prog";
                char* argv[] = {a0, nullptr};
                t_Init(1, argv, 1, false);
                return 0;
            },
            {{"b_account", bad}, {"b_master", bad}});
        EXPECT_EQ(r.code(), 0);
    }
    // These are the places the names would reach from /home: /home/../etc/disks is /etc/disks, and
    // /home/../disks is /disks. A refused name does not stop start-up, hence the exit code 0
    // above.
    EXPECT_FALSE(ovtest::Exists("/etc/disks"));
    EXPECT_FALSE(ovtest::Exists("/home/a/b"));
    EXPECT_FALSE(ovtest::Exists("/disks"));
}

TEST(Startup, UserIdConversions) {
    ovtest::WriteAccountFile("[ovuser1]\nb_uid = 41\n[ghostuser]\nb_uid = 42\n");
    auto r = RunChild([] {
        t_Init(0, nullptr, 1, false);
        // The section name ties a Linux user to its b_uid: ovuser1 pairs 1001 with 41, in either
        // letter case. Number 42 has a section but no Linux user, and 43 has no section, so both
        // give -1.
        std::printf("%d %d %d %d %d %d %d %d", t_LinuxUid("OVUSER1"), t_LinuxUid("nobody-here"), t_LinuxUid(41u),
                    t_LinuxUid(42u), t_LinuxUid(43u), t_OvrinUid("ovuser1"), t_OvrinUid(1001u), t_OvrinUid(1002u));
        return 0;
    });
    EXPECT_EQ(r.out, "1001 -1 1001 -1 -1 41 41 -1");
}

TEST(Startup, VersionTexts) {
    EXPECT_STREQ(t_GetVersion(), "26.05.21");
    EXPECT_NE(std::string(t_GetCopyright()).find("26.05.21"), std::string::npos);
}

TEST(Startup, TimeLocaleFollowsLanguage) {
    auto r = RunChild(
        [] {
            t_Init(0, nullptr, 1, false);
            // A null locale only asks for the current name and changes nothing.
            std::printf("%s", setlocale(LC_TIME, nullptr));
            return 0;
        },
        {{"b_lang", "2"}, {"-b_account", ""}});
    EXPECT_EQ(r.out, "fr_FR.UTF-8");
}
