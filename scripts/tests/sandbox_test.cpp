// The sandbox launcher and the root check of the scripts, run from outside: a made-up machine's
// user, group and name-service files are bound over /etc in a mount namespace of the test's own,
// then a nested sandbox shows what its programs see.
#include <grp.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"

using ovtest::ChildResult;
using ovtest::RunChild;
using ovtest::RunProgram;

namespace {

const std::string kSource = OV_SOURCE_DIR;

// A machine whose own accounts share names and ids with the test users and groups: the second
// human account of a Debian machine gets id 1001, the id of ovuser1 and of group ovstaff.
const char* kHostPasswd =
    "root:x:0:0:root:/root:/bin/bash\n"
    "hostone:x:1001:1001:Host user with the id of ovuser1:/home/hostone:/bin/sh\n"
    "ovuser2:x:2002:2002:Host user with the name of a test user:/home/ovuser2:/bin/sh\n"
    "hostsys:x:1500:990:Host user in a group with the id of system:/:/bin/sh\n"
    "keeper:x:1600:1600:Host user that shares nothing:/home/keeper:/bin/sh\n";
const char* kHostGroup =
    "root:x:0:\n"
    "hostone:x:1001:\n"
    "ovother:x:2003:\n"
    "hostsys:x:990:\n"
    "staff:x:50:ovuser1,keeper\n"
    "keeper:x:1600:\n";
const char* kHostNsswitch =
    "passwd: files ldap\n"
    "group: files ldap\n"
    "hosts: files dns\n";

// Runs each query in one nested sandbox started on the made-up machine; the answers in order.
std::vector<std::string> AskInside(const std::vector<std::string>& queries) {
    ovtest::WriteFile("/tmp/host/passwd", kHostPasswd);
    ovtest::WriteFile("/tmp/host/group", kHostGroup);
    ovtest::WriteFile("/tmp/host/nsswitch.conf", kHostNsswitch);
    std::string inner;
    for (const auto& q : queries) inner += "echo @@; " + q + " 2>&1; ";
    std::string outer =
        "mount --bind /tmp/host/passwd /etc/passwd && mount --bind /tmp/host/group /etc/group && "
        "mount --bind /tmp/host/nsswitch.conf /etc/nsswitch.conf && exec " +
        kSource + "/scripts/sandbox sh -c '" + inner + "'";
    ChildResult r = RunProgram({"unshare", "--mount", "--propagation", "private", "sh", "-c", outer},
                               {{"-OVRIN_IN_SANDBOX", ""}});
    EXPECT_EQ(r.code(), 0) << r.out;
    std::vector<std::string> answers;
    size_t at = r.out.find("@@\n");
    while (at != std::string::npos) {
        size_t next = r.out.find("@@\n", at + 3);
        std::string a = r.out.substr(at + 3, next == std::string::npos ? std::string::npos : next - at - 3);
        if (!a.empty() && a.back() == '\n') a.pop_back();
        answers.push_back(a);
        at = next;
    }
    return answers;
}

TEST(Sandbox, TestUsersAndGroupsWinOverClashingHostEntries) {
    ovtest::RequireSandbox();
    struct Case {
        const char* query;
        const char* answer;
    } cases[] = {
        {"getent passwd 1001", "ovuser1:x:1001:1001:Ovrin test user 1:/home/ovuser1:/bin/sh"},
        {"getent passwd hostone", ""},
        {"getent passwd ovuser2", "ovuser2:x:1002:1001:Ovrin test user 2:/home/ovuser2:/bin/sh"},
        {"getent passwd 2002", ""},
        {"getent passwd hostsys", ""},
        {"getent passwd 990", "system:x:990:990:Ovrin system:/home/system:/bin/sh"},
        {"getent passwd 1003", "ovuser3:x:1003:1003:Ovrin test user 3:/home/ovuser3:/bin/sh"},
        {"getent passwd keeper", "keeper:x:1600:1600:Host user that shares nothing:/home/keeper:/bin/sh"},
        {"getent passwd 0", "root:x:0:0:root:/root:/bin/bash"},
        {"getent group 1001", "ovstaff:x:1001:ovuser1,ovuser2"},
        {"getent group hostone", ""},
        {"getent group ovother", "ovother:x:1003:ovuser3"},
        {"getent group 2003", ""},
        {"getent group 990", "system:x:990:"},
        {"getent group staff", "staff:x:50:keeper"},
        {"id -Gn ovuser1", "ovstaff"},
        {"id -Gn ovuser3", "ovother"},
        {"grep -E \"^(passwd|group):\" /etc/nsswitch.conf", "passwd: files\ngroup: files"},
    };
    std::vector<std::string> queries;
    for (const auto& c : cases) queries.push_back(c.query);
    std::vector<std::string> answers = AskInside(queries);
    ASSERT_EQ(answers.size(), queries.size());
    for (size_t i = 0; i < queries.size(); ++i) EXPECT_EQ(answers[i], cases[i].answer) << cases[i].query;
}

// A program that keeps a log or settings under $HOME must not reach the host's own home.
TEST(Sandbox, HomeIsPrivateAndStartsEmpty) {
    ovtest::RequireSandbox();
    std::vector<std::string> answers =
        AskInside({"echo \"$HOME\"", "ls -A \"$HOME\"", "stat -c %a \"$HOME\"", "df --output=fstype \"$HOME\" | tail -1"});
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_NE(answers[0], "/root");
    EXPECT_EQ(answers[0].rfind("/tmp/", 0), 0u) << answers[0];
    EXPECT_EQ(answers[1], "");
    EXPECT_EQ(answers[2], "700");
    EXPECT_EQ(answers[3], "tmpfs");
}

// Runs a copy of a script as ovuser3, with standard error joined to standard output.
ChildResult RunAsTestUser(const std::string& script) {
    return RunChild([&] {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(1003, 1003, 1003) != 0 || ::setresuid(1003, 1003, 1003) != 0)
            return 99;
        ::dup2(1, 2);
        ::execl("/bin/bash", "bash", script.c_str(), static_cast<char*>(nullptr));
        return 98;
    }, {{"-OVRIN_IN_SANDBOX", ""}});
}

TEST(Sandbox, ScriptsRefuseOtherUsersAtOnceBeforeAnyWork) {
    ovtest::RequireSandbox();
    // Copies in a folder the test user may read; the copies have nothing to build with, so a
    // missing check would fail loudly instead of starting a build.
    ovtest::MakeDirs("/tmp/copy/scripts", 0755);
    for (const char* s : {"common.sh", "sandbox", "test", "demo", "deps"})
        ovtest::WriteFile(std::string("/tmp/copy/scripts/") + s, ovtest::ReadFile(kSource + "/scripts/" + s), 0755);
    ::chmod("/tmp/copy", 0777);
    const std::string why =
        ": must be run as root: the sandbox it runs programs in needs private mount and network namespaces, which "
        "only root can create\n";
    for (const char* s : {"test", "demo", "sandbox"}) {
        ChildResult r = RunAsTestUser(std::string("/tmp/copy/scripts/") + s);
        EXPECT_EQ(r.code(), 1) << s;
        EXPECT_EQ(r.out, std::string("scripts/") + s + why) << s;
    }
    EXPECT_FALSE(ovtest::Exists("/tmp/copy/build"));
}

// How to call it is told to anyone who asks, root or not, without starting anything; a call
// without a command gets the same text as an error.
TEST(Sandbox, HelpPrintsTheUsageAndSucceeds) {
    ovtest::RequireSandbox();
    ovtest::MakeDirs("/tmp/copy/scripts", 0755);
    for (const char* s : {"common.sh", "sandbox"})
        ovtest::WriteFile(std::string("/tmp/copy/scripts/") + s, ovtest::ReadFile(kSource + "/scripts/" + s), 0755);
    ovtest::WriteFile("/tmp/copy/help", "exec /tmp/copy/scripts/sandbox --help\n", 0755);
    const std::string head = "usage: scripts/sandbox [--keep DIR]... COMMAND [ARG...]\n";
    for (const char* option : {"--help", "-h"}) {
        ChildResult r = RunProgram({kSource + "/scripts/sandbox", option}, {{"-OVRIN_IN_SANDBOX", ""}});
        EXPECT_EQ(r.code(), 0) << option << "\n" << r.out;
        EXPECT_EQ(r.out.substr(0, head.size()), head) << option;
        EXPECT_NE(r.out.find("--keep DIR"), std::string::npos) << r.out;
    }
    ChildResult user = RunAsTestUser("/tmp/copy/help");
    EXPECT_EQ(user.code(), 0) << user.out;
    EXPECT_EQ(user.out.substr(0, head.size()), head);
    ChildResult none = RunChild([&] {
        ::dup2(1, 2);
        ::execl((kSource + "/scripts/sandbox").c_str(), "sandbox", static_cast<char*>(nullptr));
        return 98;
    }, {{"-OVRIN_IN_SANDBOX", ""}});
    EXPECT_EQ(none.code(), 2);
    EXPECT_EQ(none.out.substr(0, head.size()), head);
}

// The demo's usage is told the same way, before the root check and without building anything;
// an option it does not know gets the usage as an error.
TEST(Sandbox, DemoHelpPrintsTheUsageAndSucceeds) {
    ovtest::RequireSandbox();
    const std::string head = "usage: scripts/demo [--shell]\n";
    for (const char* option : {"--help", "-h"}) {
        ChildResult r = RunProgram({kSource + "/scripts/demo", option}, {{"-OVRIN_IN_SANDBOX", ""}});
        EXPECT_EQ(r.code(), 0) << option << "\n" << r.out;
        EXPECT_EQ(r.out.substr(0, head.size()), head) << option;
        EXPECT_NE(r.out.find("--shell"), std::string::npos) << r.out;
    }
}

TEST(Sandbox, KeepsAFolderUnderAPrivatePathReachable) {
    ovtest::RequireSandbox();
    ovtest::WriteFile("/tmp/kept/lib/marker", "kept\n");
    ChildResult r = RunProgram({kSource + "/scripts/sandbox", "--keep", "/tmp/kept/lib", "cat", "/tmp/kept/lib/marker"},
                               {{"-OVRIN_IN_SANDBOX", ""}});
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(r.out, "kept\n");
}

}  // namespace
