// The demo program as a user meets it: on a demo account set up as scripts/demo sets it up, and
// started where an account file, the account or its drive is missing.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"

using ovtest::ChildResult;
using ovtest::RunProgram;

namespace {

const char* kDemoAccount = "[demo]\nb_uid = 100\nb_privlev = 4\nb_lang = 0\n";

// Runs the demo program from /home as "ovdemo", with standard error joined to standard output.
// user, when given, is the setpriv option that runs it as another user.
ChildResult Demo(const std::string& account, const std::string& args = "", const std::string& user = "") {
    const std::string as = user.empty() ? "exec -a ovdemo " : "exec setpriv " + user + " --init-groups ";
    return RunProgram({"/bin/bash", "-c", "cd /home && " + as + std::string(OVDEMO) + " " + args + " 2>&1"},
                      {{"b_account", account}, {"-b_master", ""}, {"-b_uid", ""}, {"-b_pid", ""}});
}

void Fresh() {
    ovtest::RequireSandbox();
    for (const char* d : {"/home/system", "/home/demo", "/home/branch", "/home/head"}) ovtest::RemoveTree(d);
    ovtest::MakeDirs("/home/demo", 0755);
}

bool Has(const std::string& out, const std::string& part) { return out.find(part) != std::string::npos; }

TEST(Demo, ExplainsWhatStartUpFoundAndWorksOnTheAccountsFiles) {
    Fresh();
    ovtest::WriteAccountFile(kDemoAccount);
    ChildResult r = Demo("demo", "copy sales.cus:a '(rep' -x '\"Kept Case\"'");
    ASSERT_EQ(r.code(), 0) << r.out;
    for (const char* line : {
             "account:    demo\n",
             "user id:    100, privilege level 4, language 0\n",
             "slot:       0 (no session table",
             "channels:   103 (files this program may have open at once",
             "as given    [ovdemo] [copy] [sales.cus:a] [(rep] [-x] [\"Kept Case\"]\n",
             "converted   [ovdemo] [COPY] [SALES.CUS:A] [(] [REP] [-x] [Kept Case]\n",
             "file:       orders.txt:s is /home/demo/disks/s/orders.txt\n",
             "read:       1001 Widgets 12\nread:       1002 Gadgets 7\n",
             "key 1010:   Widgets     12 in stock\n",
             "in order:   [1010] [2040] [3300]\n",
             "run as:     wc -l <'/home/demo/disks/s/orders.txt'\n",
             "output:     2\n",
             "status:     0 ",
         })
        EXPECT_TRUE(Has(r.out, line)) << line << "\nin:\n" << r.out;
    EXPECT_EQ(ovtest::ReadFile("/home/demo/disks/s/orders.txt"), "1001 Widgets 12\n1002 Gadgets 7\n");
    EXPECT_TRUE(ovtest::Exists("/home/demo/disks/s/stock.dat"));
    EXPECT_TRUE(ovtest::Exists("/home/demo/disks/s/stock.idx"));

    // A second run starts the keyed file afresh instead of failing on the first one's records.
    r = Demo("demo");
    EXPECT_EQ(r.code(), 0) << r.out;
    EXPECT_TRUE(Has(r.out, "in order:   [1010] [2040] [3300]\n")) << r.out;
}

TEST(Demo, SaysWhatIsMissingAndWhereToGetOne) {
    struct Case {
        const char* what;
        const char* ini;  // null: no account file
        const char* account;
        const char* says;
    } cases[] = {
        {"no account file", nullptr, "demo",
         "ovdemo: there is no account file /home/system/disks/s/ovrin/config/account.ini, so account \"demo\" has "
         "no drives.\n"},
        {"no section for the account", kDemoAccount, "nosuch",
         "ovdemo: the account file /home/system/disks/s/ovrin/config/account.ini has no section [nosuch] for "
         "account \"nosuch\" (b_account picks the account), so it has no drives.\n"},
        {"a master whose disks are missing", "[branch]\nb_master = head\n", "branch",
         "ovdemo: account \"branch\" has no drive s: /home/branch/disks/s does not exist (its disks are those of "
         "master \"head\").\n"},
    };
    for (const auto& c : cases) {
        Fresh();
        ovtest::MakeDirs("/home/branch", 0755);
        if (c.ini) ovtest::WriteAccountFile(c.ini);
        ChildResult r = Demo(c.account);
        EXPECT_EQ(r.code(), 1) << c.what << "\n" << r.out;
        EXPECT_TRUE(Has(r.out, c.says)) << c.what << "\n" << r.out;
        EXPECT_TRUE(Has(r.out, "scripts/demo runs this program on a demo account inside a sandbox")) << c.what;
        EXPECT_FALSE(Has(r.out, "Linux error")) << c.what << "\n" << r.out;
        EXPECT_FALSE(Has(r.out, "== a text file")) << c.what;
    }
}

// A drive that is there but closed to the user is not missing: he is told that he may not enter
// it, and whose it is.
TEST(Demo, SaysWhoseDriveTheUserMayNotEnter) {
    Fresh();
    ovtest::WriteAccountFile("[ovuser1]\nb_uid = 101\n[ovuser3]\nb_master = ovuser1\n");
    ovtest::RemoveTree("/home/ovuser3");
    ovtest::MakeDirs("/home/ovuser1/disks/s", 0755);
    ovtest::MakeDirs("/home/ovuser3", 0755);
    ASSERT_EQ(RunProgram({"chown", "-R", "1001:1001", "/home/ovuser1"}).code(), 0);
    ASSERT_EQ(::chmod("/home/ovuser1/disks/s", 0750), 0);
    ASSERT_EQ(::symlink("/home/ovuser1/disks", "/home/ovuser3/disks"), 0);
    ChildResult r = Demo("ovuser3", "", "--reuid=1003 --regid=1003");
    EXPECT_EQ(r.code(), 1) << r.out;
    EXPECT_TRUE(Has(r.out, "ovdemo: account \"ovuser3\" may not use its drive s: Permission denied: user ovuser3 may "
                           "not enter the folder /home/ovuser3/disks/s (owner ovuser1, group ovstaff, mode 0750).\n"))
        << r.out;
    EXPECT_FALSE(Has(r.out, "does not exist")) << r.out;
    ovtest::RemoveTree("/home/ovuser3");
    ovtest::RemoveTree("/home/ovuser1");
}

}  // namespace
