// Child tasks in both builds, on a session table of the sandbox: ACTIVATE of an empty command and
// of a program, ISCHILD and KILL by the child's slot.
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "base/session.h"
#include "basic/tests/kit/disk.h"
#include "basic/tests/kit/runner.h"
#include "tests/support/sandbox.h"

namespace {

using kit::Has;
using kit::LineFeeds;

// Runs the program in a session of its own (the sandbox's inherited one reads as 0, which every
// free slot matches) and gives back what it wrote, line ends as line feeds.
// The session's first program (a shell of the user's, say) holds a slot before the program
// takes it over as its caller's.
std::string inSession(const std::string& build, const std::string& scenario,
                      const std::map<std::string, std::string>& env = {}) {
    auto r = ovtest::RunChild([&] {
        if (::setsid() < 0) return 2;
        if (ovrin::t_SetHighPid("sales", "menu") == 0) return 3;
        kit::Options o;
        o.args = {scenario};
        o.env = env;
        o.env["KIT_CHILD"] = kit::ProgramPath("tasks", build);
        auto k = kit::RunProgram("tasks", build, o);
        for (char c : k.out + k.err)
            if (c != '\r') std::putchar(c);
        std::printf("code=%d\n", k.code());
        std::fflush(stdout);
        return 0;
    });
    return r.out;
}

class Tasks : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ovtest::RequireSandbox();
        ASSERT_TRUE(ovrin::t_PidInit());
    }
    void TearDown() override { ovtest::RemoveTree("/dev/shm/ovrin-nucleus"); }
    std::string build() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Builds, Tasks, ::testing::ValuesIn(kit::kBuilds));

}  // namespace

TEST_P(Tasks, ActivateOfAnEmptyCommand) {
    std::string out = inSession(build(), "EMPTY");
    EXPECT_TRUE(Has(out, "child got -1\n")) << out;
    EXPECT_TRUE(Has(out, "parent got a pid: 1\n")) << out;
    // After the child ends, ISCHILD of its slot is 0.
    EXPECT_TRUE(Has(out, "ended=1\n")) << out;
    // The child went on running this program; its end does not hand the parent's slot back to
    // the caller ("menu") while the parent runs.
    EXPECT_TRUE(Has(out, "parent slot kept=1 (")) << out;
    EXPECT_TRUE(Has(out, "code=0\n")) << out;
}

TEST_P(Tasks, KillEndsTheChildOfItsSlotOnly) {
    std::string out = inSession(build(), "KILL");
    EXPECT_TRUE(Has(out, "activated 1\nfound 1\n")) << out;
    // KILL of -1 and of the slot count + 1 do nothing.
    EXPECT_TRUE(Has(out, "after bad kills ischild=-1\n")) << out;
    EXPECT_TRUE(Has(out, "killed ended=1 ischild=0\n")) << out;
    EXPECT_FALSE(Has(out, "child timed out")) << out;
}

// A child task lets its parent's printer channels go without printing them, without writing the
// parent's buffered output a second time and without taking the print file away: the parent's
// report is printed once, whole, when the parent closes it.
TEST_P(Tasks, ChildLetsItsParentsPrinterGo) {
    ovtest::RemoveTree("/tmp/ovlptask");
    ovtest::MakeDirs("/tmp/ovlptask");
    ovtest::WriteFile("/tmp/ovlptask/ovlp",
                      "#!/bin/sh\nfor a in \"$@\"; do case $a in --in=*) cat -- \"${a#--in=}\" >> /tmp/ovlptask/printed\n"
                      "echo '(printed)' >> /tmp/ovlptask/printed;; esac; done\n",
                      0755);
    std::string out = inSession(build(), "PRINTER", {{"b_prt1", "lp0"}, {"PATH", "/tmp/ovlptask:/usr/bin:/bin"}});
    EXPECT_TRUE(Has(out, "ended=1\nclosed\n")) << out;
    EXPECT_TRUE(Has(out, "code=0\n")) << out;
    EXPECT_EQ(ovtest::ReadFile("/tmp/ovlptask/printed"), "parent line\rafter\r\f(printed)\n");
    ovtest::RemoveTree("/tmp/ovlptask");
}
