// The demo shell as a new user meets it: demo/session.sh, as scripts/demo runs it, in a pane of
// its own, then the README's tip typed into it: tmux, a second pane beside the first, and the
// order-entry program started in it by name.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"
#include "tests/support/tmux.h"

using ovtest::ChildResult;
using ovtest::Tmux;

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A command to the tmux server that the demo shell's own tmux starts, at its default socket.
ChildResult Inner(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"tmux", "-S", "/tmp/tmux-" + std::to_string(::getuid()) + "/default"};
    argv.insert(argv.end(), args.begin(), args.end());
    return ovtest::RunProgram(argv);
}

bool InnerShows(const std::string& pane, const std::string& text) {
    for (int waited = 0; waited < 60000; waited += 100) {
        if (Has(Inner({"capture-pane", "-p", "-t", pane}).out, text)) return true;
        ::usleep(100000);
    }
    return false;
}

}  // namespace

// A tmux pane starts a login shell, and /etc/profile sets PATH anew: the demo's programs and the
// print command's stand-in must still be found there, in the panes the tip opens.
TEST(DemoShell, TheTmuxTipFindsTheProgramsInEveryPane) {
    ovtest::RequireSandbox();
    for (const char* d : {"/home/system", "/home/demo", "/tmp/.sandbox/bin"}) ovtest::RemoveTree(d);
    ::unlink("/tmp/found");
    Tmux shell;
    // Started as from a plain terminal: not from inside this test's own tmux.
    ASSERT_TRUE(shell.Start("unset TMUX TMUX_PANE; TERM=screen-256color " + std::string(SESSION_SH) + " " + BIN_DIR +
                                " --shell",
                            80, 25));
    ASSERT_TRUE(shell.WaitForScreen("type exit to leave.", 300000)) << shell.Capture();

    // tmux, then Ctrl-b % (split-window -h), run without a terminal of its own to attach.
    ASSERT_TRUE(shell.SendKeys("tmux new-session -d -s tip -x 160 -y 25 && tmux split-window -h -t tip\n"));
    bool split = false;
    for (int waited = 0; !split && waited < 60000; waited += 100) {
        split = Inner({"display-message", "-p", "-t", "tip.1", "#{pane_id}"}).code() == 0;
        if (!split) ::usleep(100000);
    }
    ASSERT_TRUE(split) << shell.Capture();
    // Typed ahead: the pane's shell reads it once it has started.
    ASSERT_EQ(Inner({"send-keys", "-t", "tip.1", "cd disks/s && orders_bcd", "Enter"}).code(), 0);
    ASSERT_TRUE(InnerShows("tip.1", "Quit")) << Inner({"capture-pane", "-p", "-t", "tip.1"}).out;
    EXPECT_TRUE(InnerShows("tip.1", "Order entry - session")) << Inner({"capture-pane", "-p", "-t", "tip.1"}).out;

    ASSERT_EQ(Inner({"send-keys", "-t", "tip.0",
                     "command -v ovdemo orders_bcd orders_ieee dcheck ovexec ovql ovlp > /tmp/found; "
                     "echo \"home $HOME $b_account\" >> /tmp/found",
                     "Enter"})
                  .code(),
              0);
    ASSERT_TRUE(ovtest::WaitForFileText("/tmp/found", "home ", 60000)) << ovtest::ReadFile("/tmp/found");
    std::string found = ovtest::ReadFile("/tmp/found");
    for (const char* program : {"ovdemo", "orders_bcd", "orders_ieee", "dcheck", "ovexec", "ovql"})
        EXPECT_TRUE(Has(found, std::string(BIN_DIR) + "/" + program + "\n")) << program << "\n" << found;
    EXPECT_TRUE(Has(found, "/tmp/.sandbox/bin/ovlp\n")) << found;
    EXPECT_TRUE(Has(found, "home /home/demo demo\n")) << found;

    ASSERT_EQ(Inner({"send-keys", "-t", "tip.1", "q"}).code(), 0);
    Inner({"kill-server"});
}
