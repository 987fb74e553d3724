#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/account.h"
#include "base/scr.h"
#include "core/names.h"
#include "tests/support/sandbox.h"

using namespace ovrin;

namespace {

// The example installation: the session works for account sales, whose master is main; stock is
// a master of its own, audit another account of main. The current directory is work on drive s.
class Names : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ovtest::MakeDirs("/home/main/disks/s/work/forms.bas");
        ovtest::WriteFile("/home/main/disks/s/work/forms.bas/entry", "x");
        ovtest::MakeDirs("/home/main/disks/a");
        ovtest::MakeDirs("/home/stock/disks/s");
        ovtest::WriteAccountFile(
            "[sales]\nb_master = main\n"
            "[main]\nb_uid = 1\n"
            "[stock]\nb_uid = 2\n"
            "[audit]\nb_master = main\n");
        ASSERT_TRUE(t_AccountInit());
    }
    void SetUp() override {
        scr.sAccount = "sales";
        scr.sMaster = "main";
        ::setenv("PWD", "/home/main/disks/s/work", 1);
    }
};

std::string joined(const std::vector<CBString>& v) {
    std::string s;
    for (const auto& i : v) s += "[" + i.str() + "]";
    return s;
}

struct Conv {
    std::string path;
    int err;
};
Conv convert(const char* name) {
    errno = 12345;
    CBString p = t_ovrin_fn_2_linux_fn(name);
    return {p.str(), errno};
}

struct NameCase {
    const char* name;
    const char* path;
    int err;
};
void expectPaths(std::initializer_list<NameCase> cases) {
    for (const auto& c : cases) {
        Conv r = convert(c.name);
        EXPECT_EQ(r.path, c.path) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
    }
}

}  // namespace

TEST_F(Names, ParsedLayout) {
    struct Case {
        const char* name;
        int mode;
        const char* expect;
    };
    const Case cases[] = {
        {"name.type", 0, "[][][][][name][.][type][:][*]"},
        {"lib.type.member", 0, "[][][][][lib][.][type][.][member][:][*]"},
        {"Stock\\Dir/Sub/X.Y:A", 0, "[stock][\\][dir/sub][/][x][.][y][:][a]"},
        {"/x", 0, "[][][][/][x][:][*]"},
        {"", 0, "[][][][][:][*]"},
        {":", 0, "[][][][][:][*]"},
        {"x:*", 0, "[][][][][x][:][*]"},
        {"x.:s", 0, "[][][][][x][.][:][s]"},
        {"a..b", 0, "[][][][][a][.][][.][b][:][*]"},
        {".profile", 0, "[][][][][][.][profile][:][*]"},
        {"a b?c*", 0, "[][][][][a_b_c_][:][*]"},
        {"rep?rt.*", 1, "[][][][][rep?rt][.][*][:][*]"},
        {"a**b", 2, "[][][][][a=b][:][*]"},
        {"a==b==c.x**", 2, "[][][][][a=b==c][.][x=][:][*]"},
        {"AB.c", 3, "[][][][][AB][.][c][:][*]"},
        {"/etc/passwd:@", 0, "[][][/etc][/][passwd][:][@]"},
        {"name:xy", 0, "[][][][][name][:][@]"},
        {"/Tmp/A.B:9", 0, "[][][/Tmp][/][A][.][B][:][@]"},
        {":@", 0, "[][][][][:][@]"},
    };
    for (const auto& c : cases) EXPECT_EQ(joined(parsepath(c.name, c.mode)), c.expect) << c.name;
}

TEST_F(Names, WorkedExamples) {
    expectPaths({
        {"report.lst", "/home/main/disks/s/work/report.lst", 0},
        {"Report.LST", "/home/main/disks/s/work/report.lst", 0},
        {"report.lst:a", "/home/main/disks/a/report.lst", 0},
        {"/report.lst", "/home/main/disks/s/report.lst", 0},
        {"sub/report.lst:s", "/home/main/disks/s/work/sub/report.lst", 0},
        {"../report.lst", "/home/main/disks/s/report.lst", 0},
        {"stock\\items.dat:s", "/home/stock/disks/s/items.dat", 0},
        {"audit\\items.dat", "/home/main/disks/s/items.dat", 0},
        {"forms.bas.entry", "/home/main/disks/s/work/forms.bas/entry", 0},
        {"forms.bas.longmember99", "/home/main/disks/s/work/forms.bas/longmemb", 0},
        {"payroll.bas.entry", "/home/main/disks/s/work/payroll.bas.entry", 0},
        {"a b.c", "/home/main/disks/s/work/a_b.c", 0},
        {"rep?rt.*", "/home/main/disks/s/work/rep?rt.*", 0},
        {"/etc/passwd:@", "/etc/passwd", 0},
        {"nul", "/dev/null", 0},
        {"NULL", "/dev/null", 0},
        {"Console", "/dev/tty", 0},
        {"con", "/dev/tty", 0},
        {"report.lst:q", "", ENODEV},
    });
}

TEST_F(Names, LastConvertedNames) {
    t_ovrin_fn_2_linux_fn("../report.lst");
    EXPECT_EQ(t_sOvrinFname, "../report.lst");
    EXPECT_EQ(t_sLinuxFname, "/home/main/disks/s/work/../report.lst");

    // A failed conversion names the new Gemlo name but keeps the last good Linux path.
    t_ovrin_fn_2_linux_fn("  \\Report.lst:Q  ");
    EXPECT_EQ(t_sOvrinFname, "Report.lst:Q");
    EXPECT_EQ(t_sLinuxFname, "/home/main/disks/s/work/../report.lst");

    t_ovrin_fn_2_linux_fn("a//b///c");
    EXPECT_EQ(t_sOvrinFname, "a/b//c");
    EXPECT_EQ(t_sLinuxFname, "/home/main/disks/s/work/a/b/c");
}

TEST_F(Names, EdgeNames) {
    expectPaths({
        // Leading blanks and backslashes are ignored, trailing blanks cut.
        {" \\report.lst", "/home/main/disks/s/work/report.lst", 0},
        {"\\\\ report.lst  ", "/home/main/disks/s/work/report.lst", 0},
        // Only the whole name is a device; with a blank or a drive it is a file.
        {"nul ", "/home/main/disks/s/work/nul", 0},
        {"nul:s", "/home/main/disks/s/work/nul", 0},
        {"con:a", "/home/main/disks/a/con", 0},
        {" null", "/dev/null", 0},
        // A drive alone is a directory; the empty name is the current directory.
        {"", "/home/main/disks/s/work/", 0},
        {":s", "/home/main/disks/s/work/", 0},
        {":a", "/home/main/disks/a/", 0},
        {":", "/home/main/disks/s/work/", 0},
        {"x:", "/home/main/disks/s/work/x", 0},
        {"x:*", "/home/main/disks/s/work/x", 0},
        {"Report.LST:A", "/home/main/disks/a/report.lst", 0},
        // "." runs stay unless the path also climbs.
        {"./x", "/home/main/disks/s/work/./x", 0},
        {"./sub/../x", "/home/main/disks/s/work/x", 0},
        // Only exactly three name parts make a member.
        {"forms.bas", "/home/main/disks/s/work/forms.bas", 0},
        {"forms.bas.entry.x", "/home/main/disks/s/work/forms.bas.entry.x", 0},
        {"/work/forms.bas.entry", "/home/main/disks/s/work/forms.bas/entry", 0},
        {"forms..entry", "/home/main/disks/s/work/forms..entry", 0},
        // Drive codes that name no drive.
        {"report.lst:xy", "", ENODEV},
        {":xy", "", ENODEV},
        {":9", "", ENOENT},
        {":@", "", ENOENT},
        {"x:9", "x", 0},
        {"/tmp/a/../b:@", "/tmp/b", 0},
        // The system's own files: a system user without a section of its own.
        {"system\\ovrin/config/account.ini:s", "/home/system/disks/s/ovrin/config/account.ini", 0},
        {"sales\\x", "/home/main/disks/s/x", 0},
        {"MAIN\\x", "/home/main/disks/s/x", 0},
    });
}

// ".." stops at the drive directory and an account part is one plain account name, so no name
// reaches outside /home/<account>/disks/<drive>.
TEST_F(Names, StaysInsideTheDrive) {
    struct Case {
        const char* name;
        const char* path;
        const char* unresolved;
        int err;
    };
    const Case cases[] = {
        {"/../../x", "/home/main/disks/s/x", "/home/main/disks/s/../../x", 0},
        {"../../../../etc/passwd", "/home/main/disks/s/etc/passwd", "/home/main/disks/s/work/../../../../etc/passwd", 0},
        {"../x:a", "/home/main/disks/a/x", "/home/main/disks/a/../x", 0},
        {"stock\\../../x", "/home/stock/disks/s/x", "/home/stock/disks/s/../../x", 0},
        {"sub/../../..", "/home/main/disks/s/", "/home/main/disks/s/work/sub/../../..", 0},
        {"..\\x", "", nullptr, 1017},
        {"../main\\x", "", nullptr, 1017},
        {"a/b\\x", "", nullptr, 1017},
        {".\\x", "", nullptr, 1017},
        {"nosuchacct\\x", "", nullptr, 1017},
        {"nosuchacct\\x:q", "", nullptr, 1017},
    };
    for (const auto& c : cases) {
        t_sLinuxFname = "before";
        Conv r = convert(c.name);
        EXPECT_EQ(r.path, c.path) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(t_sLinuxFname, c.unresolved ? c.unresolved : "before") << c.name;
    }
}

TEST_F(Names, AccountWithABadMaster) {
    ovtest::WriteFile("/tmp/bad-master.ini", "[sales]\nb_master = main\n[evil]\nb_master = ../../etc\n[main]\nb_uid = 1\n");
    ASSERT_TRUE(t_AccountLoad("/tmp/bad-master.ini"));
    Conv r = convert("evil\\passwd");
    ASSERT_TRUE(t_AccountInit());
    EXPECT_EQ(r.path, "");
    EXPECT_EQ(r.err, 1017);
}

TEST_F(Names, CurrentDirectoryOutsideTheTree) {
    // A directory whose Gemlo form holds a '\' still counts from the drive directory.
    ovtest::MakeDirs("/home/main/disks/s/a\\b");
    ::setenv("PWD", "/home/main/disks/s/a\\b", 1);
    EXPECT_EQ(convert("x").path, "/home/main/disks/s/b/x");
    ::setenv("PWD", "/home/main/disks/s/a\\../../../x", 1);
    EXPECT_EQ(convert("y").path, "/home/main/disks/s/x/y");
    // Outside the disk tree relative names have no drive.
    ::setenv("PWD", "/tmp", 1);
    EXPECT_EQ(convert("x").err, ENODEV);
    EXPECT_EQ(convert("x:s").path, "/home/main/disks/s/x");
    ::unsetenv("PWD");
    EXPECT_EQ(convert("x").err, ENODEV);
}

TEST_F(Names, TooLong) {
    std::string longName(PATH_MAX, 'a');
    Conv r = convert(longName.c_str());
    EXPECT_EQ(r.path, "");
    EXPECT_EQ(r.err, ENAMETOOLONG);
    EXPECT_EQ(t_sOvrinFname, longName.c_str());
    EXPECT_EQ(t_sLinuxFname, "");

    // A name that fits but whose path does not: the message can name both.
    std::string nearly(PATH_MAX - 10, 'b');
    r = convert(nearly.c_str());
    EXPECT_EQ(r.path, "");
    EXPECT_EQ(r.err, ENAMETOOLONG);
    EXPECT_EQ(t_sLinuxFname, ("/home/main/disks/s/work/" + nearly).c_str());

    // Trailing blanks do not count.
    r = convert(("x" + std::string(PATH_MAX, ' ')).c_str());
    EXPECT_EQ(r.path, "/home/main/disks/s/work/x");
}

TEST_F(Names, LinuxPathsBack) {
    struct Case {
        const char* path;
        const char* mode1;
        const char* mode2;
        const char* mode0;
    };
    const Case cases[] = {
        {"/home/main/disks/s/report.lst", "/report.lst:s", ".report.lst:s", "/report.lst:s"},
        {"/home/main/disks/s/work/report.lst", "/work/report.lst:s", "/work.report.lst:s", "/work/report.lst:s"},
        {"/home/main/disks/s/work/", "/work/:s", "/work.:s", "/work/:s"},
        {"/home/stock/disks/s/items.dat", "stock\\items.dat:s", "stock\\.items.dat:s", "stock\\items.dat:s"},
        {"/home/main/disks/s/work/forms.bas/entry", "/work/forms.bas/entry:s", "/work/forms.bas.entry:s",
         "/work/forms.bas.entry:s"},
        {"/home/main/disks/s/Report.lst", "/home/main/disks/s/Report.lst:@", "/home/main/disks/s/Report.lst:@",
         "/home/main/disks/s/Report.lst:@"},
        {"/tmp/x.y", "/tmp/x.y:@", "/tmp/x.y:@", "/tmp/x.y:@"},
        {"/dev/null", "NUL", "NUL", "NUL"},
        {"/dev/tty", "CON", "CON", "CON"},
        {"/dev/console", "CON", "CON", "CON"},
        {"/home/main/disks/s/", "/:s", ".:s", "/:s"},
        {"/home/main/disks/a/x", "/x:a", ".x:a", "/x:a"},
        {"/home/audit/disks/s/x", "/x:s", ".x:s", "/x:s"},
        {"/home/main/disks/s", "/home/main/disks/s:@", "/home/main/disks/s:@", "/home/main/disks/s:@"},
        {"/home/main/disks/sx/y", "/home/main/disks/sx/y:@", "/home/main/disks/sx/y:@", "/home/main/disks/sx/y:@"},
        {"relative", "relative:@", "relative:@", "relative:@"},
        {"", ":@", ":@", ":@"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(t_linux_fn_2_ovrin_fn(c.path, 1), c.mode1) << c.path;
        EXPECT_EQ(t_linux_fn_2_ovrin_fn(c.path, 2), c.mode2) << c.path;
        EXPECT_EQ(t_linux_fn_2_ovrin_fn(c.path, 0), c.mode0) << c.path;
        EXPECT_EQ(t_linux_fn_2_ovrin_fn(c.path, 7), c.mode1) << c.path;
    }
}

TEST_F(Names, RoundTrip) {
    const char* paths[] = {
        "/home/main/disks/s/report.lst",           "/home/main/disks/s/work/report.lst",
        "/home/main/disks/s/work/",                "/home/stock/disks/s/items.dat",
        "/home/main/disks/s/work/forms.bas/entry", "/home/main/disks/a/x",
        "/tmp/x.y",                                "/dev/null",
    };
    for (const char* p : paths) {
        CBString g = t_linux_fn_2_ovrin_fn(p, 1);
        EXPECT_EQ(t_ovrin_fn_2_linux_fn(g.c_str()), p) << g;
    }
}

TEST_F(Names, CurrentDirectory) {
    EXPECT_EQ(t_Getcwd(), "/work/:s");
    ::setenv("PWD", "/home/main/disks/s/work/", 1);
    EXPECT_EQ(t_Getcwd(), "/work/:s");
    ::setenv("PWD", "/home/main/disks/s", 1);
    EXPECT_EQ(t_Getcwd(), "/:s");
    ::setenv("PWD", "/home/main/disks/a", 1);
    EXPECT_EQ(t_Getcwd(), "/:a");
    // Another master's disks: the account part and its backslash are cut off.
    ::setenv("PWD", "/home/stock/disks/s/in", 1);
    EXPECT_EQ(t_Getcwd(), "in/:s");
    ::setenv("PWD", "/tmp/x", 1);
    EXPECT_EQ(t_Getcwd(), "/tmp/x/:@");
}

// The directory is converted once and kept; whatever it depends on changing between two
// look-ups gives the new directory: $PWD (also in place, at the same length), the session's
// account or master, $PWD gone.
TEST_F(Names, CurrentDirectoryFollowsItsInputs) {
    struct Step {
        const char* account;
        const char* master;
        const char* pwd;  // nullptr: no $PWD
        const char* cwd;
        const char* x;  // where the name x lands; empty: on no drive
    } const steps[] = {
        {"sales", "main", "/home/main/disks/s/work", "/work/:s", "/home/main/disks/s/work/x"},
        {"sales", "main", "/home/main/disks/s/work", "/work/:s", "/home/main/disks/s/work/x"},
        {"sales", "main", "/home/main/disks/s/wxyz", "/wxyz/:s", "/home/main/disks/s/wxyz/x"},
        {"sales", "main", "/home/main/disks/a", "/:a", "/home/main/disks/a/x"},
        {"sales", "main", "/home/stock/disks/s/in", "in/:s", "/home/main/disks/s/in/x"},
        {"stock", "stock", "/home/stock/disks/s/in", "/in/:s", "/home/stock/disks/s/in/x"},
        {"sales", "stock", "/home/stock/disks/s/in", "/in/:s", "/home/stock/disks/s/in/x"},
        {"sales", "main", "/home/stock/disks/s/in", "in/:s", "/home/main/disks/s/in/x"},
        {"sales", "main", "/home/main/disks/s", "/:s", "/home/main/disks/s/x"},
        {"sales", "main", "/tmp/x", "/tmp/x/:@", ""},
        {"sales", "main", nullptr, "/:@", ""},
        {"sales", "main", "/home/main/disks/s/work", "/work/:s", "/home/main/disks/s/work/x"},
    };
    std::string pwd;
    for (Step const& s : steps) {
        SCOPED_TRACE(std::string(s.account) + " " + s.master + " " + (s.pwd ? s.pwd : "(none)"));
        scr.sAccount = s.account;
        scr.sMaster = s.master;
        if (s.pwd) {
            // Written into the same string where it fits, as a shell's cd may leave it.
            pwd = s.pwd;
            ::setenv("PWD", pwd.c_str(), 1);
        } else {
            ::unsetenv("PWD");
        }
        EXPECT_EQ(t_Getcwd(), s.cwd);
        EXPECT_EQ(t_Getcwd(), s.cwd);
        EXPECT_EQ(t_ovrin_fn_2_linux_fn("x"), s.x);
    }
}

// Names are in the system's own set; Linux sees UTF-8, and $PWD is UTF-8.
TEST_F(Names, SystemSetAndUtf8) {
    // 0xC0 is A with diaeresis, lower-cased to 0xC1; 0xA0 (a box corner) is no name character.
    EXPECT_EQ(t_ovrin_fn_2_linux_fn("\xC0.txt"), "/home/main/disks/s/work/\xC1.txt");
    EXPECT_EQ(t_ovrin_fn_2_linux_fn_utf8("\xC0.txt"), "/home/main/disks/s/work/\xC3\xA4.txt");
    EXPECT_EQ(t_ovrin_fn_2_linux_fn_utf8("a\xA0.txt"), "/home/main/disks/s/work/a_.txt");

    ovtest::MakeDirs("/home/main/disks/s/w\xC3\xB6rk");
    ::setenv("PWD", "/home/main/disks/s/w\xC3\xB6rk", 1);
    EXPECT_EQ(t_Getcwd(), "/w\xCFrk/:s");
    EXPECT_EQ(t_ovrin_fn_2_linux_fn_utf8("x"), "/home/main/disks/s/w\xC3\xB6rk/x");
}

// A statement's name scope answers every name as a conversion without one does: the path, errno
// and the last converted names, for names that convert and names that fail, the first time and
// again from what the scope kept.
TEST_F(Names, ScopeAnswersAsAConversion) {
    const char* const names[] = {
        "report.lst",        "Report.LST",           "report.lst:a",          "/report.lst",
        "sub/report.lst:s",  "../report.lst",        "../../../x",            "stock\\items.dat:s",
        "audit\\items.dat",  "sales\\x",             "main\\x:a",             "nosuch\\x",
        "a/b\\c",            "forms.bas.entry",      "forms.bas.longmember99", "payroll.bas.entry",
        "a b.c",             "rep?rt.*",             "/etc/passwd:@",         ":@",
        "x:ab",              "nul",                  "Console",               "report.lst:q",
        "  \\Report.lst:Q  ", "a//b///c",            "",                      "x:*",
        "x.:s",              "system\\t.data",       "t_a",                   "/t_a",
    };
    struct Answer {
        std::string path;
        int err;
        std::string ovrinName, linuxName;
    };
    auto answer = [](const char* name) {
        errno = 12345;
        CBString p = t_ovrin_fn_2_linux_fn(name);
        int err = errno;
        return Answer{p.str(), err, t_sOvrinFname.str(), t_sLinuxFname.str()};
    };
    auto expectSame = [](Answer const& got, Answer const& want, const char* name, const char* when) {
        EXPECT_EQ(got.path, want.path) << name << " " << when;
        EXPECT_EQ(got.err, want.err) << name << " " << when;
        EXPECT_EQ(got.ovrinName, want.ovrinName) << name << " " << when;
        EXPECT_EQ(got.linuxName, want.linuxName) << name << " " << when;
    };
    std::string const tooLong(PATH_MAX, 'x');
    std::vector<const char*> all(std::begin(names), std::end(names));
    all.push_back(tooLong.c_str());
    all.push_back(nullptr);

    // Twice forwards, then backwards: a failure leaves the last good Linux path in place, so the
    // order matters, and a kept answer must restore its own names whatever came before it.
    std::vector<size_t> order;
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < all.size(); ++i) order.push_back(i);
    for (size_t i = all.size(); i-- > 0;) order.push_back(i);
    auto label = [&](size_t step) {
        return std::string(all[order[step]] ? all[order[step]] : "(null)") + " at step " + std::to_string(step);
    };

    std::vector<Answer> plain;
    for (size_t i : order) plain.push_back(answer(all[i]));
    EXPECT_EQ(plain[0].path, "/home/main/disks/s/work/report.lst");
    EXPECT_EQ(plain[11].err, 1017);
    {
        CNameScope scope;
        EXPECT_NE(t_NameScope(), 0u);
        for (size_t step = 0; step < order.size(); ++step)
            expectSame(answer(all[order[step]]), plain[step], label(step).c_str(), "in a scope");
    }
    EXPECT_EQ(t_NameScope(), 0u);
    for (size_t step = 0; step < order.size(); ++step)
        expectSame(answer(all[order[step]]), plain[step], label(step).c_str(), "after the scope");
}

// What a scope keeps follows the working directory and the session's account and master, keeps
// no failure, and goes when the outermost scope closes.
TEST_F(Names, ScopeFollowsItsInputsAndEnds) {
    ovtest::MakeDirs("/home/main/disks/t");
    ovtest::RemoveTree("/home/main/disks/u");
    {
        CNameScope outer;
        unsigned serial = t_NameScope();
        EXPECT_EQ(t_ovrin_fn_2_linux_fn("x"), "/home/main/disks/s/work/x");
        ::setenv("PWD", "/home/main/disks/a", 1);
        EXPECT_EQ(t_ovrin_fn_2_linux_fn("x"), "/home/main/disks/a/x");
        scr.sAccount = "stock";
        scr.sMaster = "stock";
        ::setenv("PWD", "/home/stock/disks/s", 1);
        EXPECT_EQ(t_ovrin_fn_2_linux_fn("x"), "/home/stock/disks/s/x");
        scr.sAccount = "sales";
        scr.sMaster = "main";
        ::setenv("PWD", "/home/main/disks/s/work", 1);
        EXPECT_EQ(t_ovrin_fn_2_linux_fn("x"), "/home/main/disks/s/work/x");

        // A failure is not kept: the drive made since is found.
        errno = 0;
        EXPECT_EQ(t_ovrin_fn_2_linux_fn("x:u"), "");
        EXPECT_EQ(errno, ENODEV);
        ovtest::MakeDirs("/home/main/disks/u");
        EXPECT_EQ(t_ovrin_fn_2_linux_fn("x:u"), "/home/main/disks/u/x");

        // Found once, a drive is taken as found for the rest of the statement.
        EXPECT_EQ(t_ovrin_fn_2_linux_fn("x:t"), "/home/main/disks/t/x");
        ovtest::RemoveTree("/home/main/disks/t");
        {
            CNameScope inner;
            EXPECT_EQ(t_NameScope(), serial);
            EXPECT_EQ(t_ovrin_fn_2_linux_fn("y:t"), "/home/main/disks/t/y");
        }
        EXPECT_EQ(t_NameScope(), serial);
        EXPECT_EQ(t_ovrin_fn_2_linux_fn("x:t"), "/home/main/disks/t/x");
    }
    errno = 0;
    EXPECT_EQ(t_ovrin_fn_2_linux_fn("x:t"), "");
    EXPECT_EQ(errno, ENODEV);
    {
        CNameScope again;
        errno = 0;
        EXPECT_EQ(t_ovrin_fn_2_linux_fn("x:t"), "");
        EXPECT_EQ(errno, ENODEV);
    }
    ovtest::RemoveTree("/home/main/disks/u");
}
