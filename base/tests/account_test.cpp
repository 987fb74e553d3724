#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "base/account.h"
#include "base/scr.h"
#include "tests/support/sandbox.h"

using namespace ovrin;
using ovtest::RunChild;

namespace {

const char* kIni =
    "[sales]\n"
    "b_uid = 100\n"
    "b_privlev = 4\n"
    "b_lang = 2\n"
    "b_dateform = e\n"
    "b_custom = hello\n"
    "\n"
    "[branch]\n"
    "b_master = hq\n"
    "b_quit = yes\n"
    "\n"
    "[hq]\n"
    "b_uid = 7\n"
    "\n"
    "[orphan]\n"
    "b_master = nouid\n"
    "\n"
    "[nouid]\n"
    "b_lang = 0\n"
    "\n"
    "[__uid__]\n"
    "b_uid = 555\n"
    "\n"
    "[empty]\n"
    "\n"
    "[ovuser1]\n"
    "b_master = hq\n";

class Account : public ::testing::Test {
protected:
    void SetUp() override { ovtest::WriteAccountFile(kIni); }
};

// Prints the facts a child process found, one per line, for the parent to compare.
int dumpAccountEnv() {
    bool ok = t_AccountInit();
    scr.iUid = -99;
    scr.iPrivLev = -99;
    bool env = t_AccountEnv();
    auto e = [](const char* n) { const char* v = getenv(n); return v ? v : "(unset)"; };
    std::printf("init=%d env=%d account=%s master=%s uid=%d priv=%d b_uid=%s b_master=%s b_custom=%s\n", ok, env,
                scr.sAccount.c_str(), scr.sMaster.c_str(), scr.iUid, scr.iPrivLev, e("b_uid"), e("b_master"),
                e("b_custom"));
    return 0;
}

}  // namespace

TEST_F(Account, EnvironmentFromSections) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string expect;
    };
    const Case cases[] = {
        // An account with its own uid is its own master.
        {{{"b_account", "sales"}, {"-b_master", ""}, {"-b_uid", ""}, {"-b_privlev", ""}},
         "init=1 env=1 account=sales master=sales uid=100 priv=4 b_uid=100 b_master=sales b_custom=hello\n"},
        // A child inherits b_uid from its parent: b_master becomes the account's own name.
        {{{"b_account", "sales"}, {"b_master", "other"}, {"b_uid", "3"}, {"-b_privlev", ""}},
         "init=1 env=1 account=sales master=other uid=100 priv=4 b_uid=100 b_master=sales b_custom=hello\n"},
        // An account that uses a master's disks takes the master's uid.
        {{{"b_account", "branch"}, {"-b_master", ""}, {"-b_uid", ""}, {"-b_privlev", ""}, {"-b_custom", ""}},
         "init=1 env=1 account=branch master=branch uid=7 priv=-99 b_uid=7 b_master=hq b_custom=(unset)\n"},
        // A master without a uid gives empty text and 0.
        {{{"b_account", "orphan"}, {"-b_master", ""}, {"-b_uid", ""}, {"-b_privlev", ""}, {"-b_custom", ""}},
         "init=1 env=1 account=orphan master=orphan uid=0 priv=-99 b_uid= b_master=nouid b_custom=(unset)\n"},
        // Unknown account: uid and level untouched even with inherited values; false.
        {{{"b_account", "ghost"}, {"-b_master", ""}, {"b_uid", "9"}, {"b_privlev", "5"}, {"-b_custom", ""}},
         "init=1 env=0 account=ghost master=ghost uid=-99 priv=-99 b_uid=9 b_master=(unset) b_custom=(unset)\n"},
        // A section without keys changes nothing.
        {{{"b_account", "empty"}, {"-b_master", ""}, {"-b_uid", ""}, {"-b_privlev", ""}, {"-b_custom", ""}},
         "init=1 env=0 account=empty master=empty uid=-99 priv=-99 b_uid=(unset) b_master=(unset) b_custom=(unset)\n"},
        // Section names are matched without regard to case.
        {{{"b_account", "SALES"}, {"-b_master", ""}, {"-b_uid", ""}, {"-b_privlev", ""}},
         "init=1 env=1 account=SALES master=SALES uid=100 priv=4 b_uid=100 b_master=SALES b_custom=hello\n"},
    };
    for (const auto& c : cases) {
        auto r = RunChild(dumpAccountEnv, c.env);
        EXPECT_EQ(r.code(), 0);
        EXPECT_EQ(r.out, c.expect);
    }
}

TEST_F(Account, PrivilegeLevelNeverFromInheritedEnvironment) {
    // branch's section grants no level: an inherited b_privlev of 5 must not raise it.
    auto r = RunChild(dumpAccountEnv, {{"b_account", "branch"}, {"b_privlev", "5"}, {"-b_uid", ""}});
    EXPECT_NE(r.out.find(" priv=-99 "), std::string::npos) << r.out;
}

TEST_F(Account, LoginNameWhenNoAccountIsGiven) {
    auto r = RunChild(dumpAccountEnv, {{"-b_account", ""}, {"-b_master", ""}});
    EXPECT_NE(r.out.find("account=root master=root"), std::string::npos) << r.out;
}

TEST_F(Account, SetuidHonoursOnlyTheCallersOwnAccount) {
    // Real user ovuser1, effective root: the state of a set-user-ID program.
    auto run = [](const char* account) {
        return RunChild(
            [] {
                if (setresuid(1001, 0, 0) != 0) return 3;
                t_AccountInit();
                t_AccountEnv();
                std::printf("%s\n", scr.sAccount.c_str());
                return 0;
            },
            {{"b_account", account}});
    };
    EXPECT_EQ(run("ovuser1").out, "ovuser1\n");
    EXPECT_EQ(run("ovuser2").out, "root\n");
    EXPECT_EQ(run("sales").out, "root\n");
}

TEST_F(Account, SetuidTakesOnlyTheAccountsOwnMaster) {
    struct Case {
        uid_t real;      // the caller; the program runs with effective user root
        const char* master;  // b_master inherited, or null
        const char* expect;  // sMaster, b_master afterwards, iUid
    } cases[] = {
        {1001, "ovuser2", "hq hq 7"},        // another user's master: the account file's instead
        {1001, "hq", "hq hq 7"},             // the one the account file gives
        {1001, "OVUSER1", "OVUSER1 hq 7"},   // its own name: its own disks
        {1001, nullptr, "ovuser1 hq 7"},
        {1003, "sales", "ovuser3 ovuser3 -99"},  // no section: its own name
        {0, "sales", "sales sales 100"},     // not set-user-ID: the environment holds
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.real) + " " + (c.master ? c.master : "(unset)"));
        std::map<std::string, std::string> env = {
            {"-b_uid", ""}, {"b_account", c.real == 1001 ? "ovuser1" : c.real == 1003 ? "ovuser3" : "sales"}};
        if (c.master) env["b_master"] = c.master;
        else env["-b_master"] = "";
        uid_t real = c.real;
        auto r = RunChild(
            [real] {
                if (real && setresuid(real, 0, 0) != 0) return 3;
                t_AccountInit();
                scr.iUid = -99;
                t_AccountEnv();
                const char* m = getenv("b_master");
                std::printf("%s %s %d", scr.sMaster.c_str(), m ? m : "(unset)", scr.iUid);
                return 0;
            },
            env);
        EXPECT_EQ(r.code(), 0);
        EXPECT_EQ(r.out, c.expect);
    }
}

TEST_F(Account, MissingOrBrokenFile) {
    ovtest::RemoveTree("/home/system");
    auto r = RunChild(dumpAccountEnv, {{"b_account", "sales"}, {"-b_master", ""}, {"-b_uid", ""}});
    EXPECT_EQ(r.out.substr(0, 44), "init=0 env=0 account=sales master=sales uid=");
    ovtest::WriteAccountFile("[unterminated\nkey=\x01\n");
    r = RunChild(dumpAccountEnv, {{"b_account", "sales"}});
    EXPECT_EQ(r.code(), 0);
}

TEST_F(Account, CAccountLookups) {
    auto r = RunChild([] {
        t_AccountInit();
        CAccount a;
        std::printf("%d ", a.Find("sales"));
        CAccount b;
        b.Read("ghost");
        std::printf("%s/%s/%d/%d/%d ", b.sName.c_str(), b.sMaster.c_str(), b.bFound, b.iUid, b.bLibCompatible);
        CAccount c;
        c.Read("branch");
        std::printf("%s/%d/%d ", c.sMaster.c_str(), c.bQuit, c.iLang);
        CAccount d;
        std::printf("%d:%s ", d.Find(7u), d.sName.c_str());
        CAccount e;
        std::printf("%d ", e.Find(555u));  // "__uid__" is never an account
        CAccount f;
        std::printf("%d\n", f.Find(4242u));
        t_AccountExit();
        CAccount g;
        std::printf("%d\n", g.Find("sales"));  // nothing after the database is released
        return 0;
    });
    EXPECT_EQ(r.out, "100 ghost/ghost/0/-1/1 hq/1/0 7:hq -1 -1\n-1\n");
}

TEST(Settings, DefaultsAndEnvironmentOverrides) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string expect;  // dateform currency quit charset redir lang datein strtime
    };
    const Case cases[] = {
        {{}, "A $ 1 512 512 0 0 0"},
        {{{"b_dateform", "e"}}, "e $ 1 512 512 0 0 0"},
        {{{"b_dateform", "x"}}, "A $ 1 512 512 0 0 0"},
        {{{"b_dateform", ""}}, "A $ 1 512 512 0 0 0"},
        {{{"b_charset", "gemlo"}, {"b_redircharset", "utf8"}}, "A $ 1 256 1024 0 0 0"},
        {{{"b_charset", "UTF8"}}, "A $ 1 512 512 0 0 0"},
        {{{"b_quit", "0"}}, "A $ 0 512 512 0 0 0"},
        {{{"b_quit", "abc"}}, "A $ 0 512 512 0 0 0"},
        {{{"b_currency", "\xA3"}, {"b_lang", "2"}, {"b_datein", " 12x"}}, "A \xA3 1 512 512 2 12 0"},
        {{{"b_strtime", "glibc"}}, "A $ 1 512 512 0 0 1"},
        {{{"LC_ALL", "fr_FR.UTF-8"}, {"b_lang", "-3"}}, "A $ 1 512 512 -3 0 0"},
    };
    for (const auto& c : cases) {
        auto r = RunChild(
            [] {
                setlocale(LC_ALL, "");
                t_ScrInit();
                t_ScrGetEnv();
                std::printf("%c %c %d %d %d %d %d %d", scr.cDateForm, scr.cCurrency, scr.bQuit, scr.iCharSet,
                            scr.iRedirCharSet, scr.iLang, scr.iDateIn, scr.bStrtime);
                return scr.sKernel.empty() || scr.cCase != 'U' || scr.cDecimal != '.' || Ovrin != &scr;
            },
            c.env);
        EXPECT_EQ(r.code(), 0);
        EXPECT_EQ(r.out, c.expect);
    }
}
