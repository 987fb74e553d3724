// The demo shell as a new user meets it: demo/session.sh, as scripts/demo runs it, in a pane of
// its own, then the README's tip typed into it: tmux, a second pane beside the first, and the
// order-entry program started in it by name. And the scripted demo as scripts/demo runs it.
#include <dirent.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"
#include "tests/support/tmux.h"

using ovtest::ChildResult;
using ovtest::Tmux;

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The names in /tmp, but for the sandbox's own folder.
std::string TmpNames() {
    std::string names;
    if (DIR* d = ::opendir("/tmp")) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != ".." && name != ".sandbox") names += name + "\n";
        }
        ::closedir(d);
    }
    return names;
}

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

// The ids (%N) of the session's panes, once it has two: an id stays with its pane, where an index
// is only a place in the window's list. (display-message falls back to the current pane for a
// target that does not exist, so it cannot tell whether the second pane is there yet.)
std::vector<std::string> TwoPanes(const std::string& session) {
    for (int waited = 0; waited < 60000; waited += 100) {
        ChildResult r = Inner({"list-panes", "-t", session, "-F", "#{pane_id}"});
        std::vector<std::string> ids;
        size_t at = 0;
        for (size_t end; r.code() == 0 && (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
            ids.push_back(r.out.substr(at, end - at));
        if (ids.size() == 2) return ids;
        ::usleep(100000);
    }
    return {};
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

    // tmux, then Ctrl-b % (split-window -h), run without a terminal of its own to attach: 161
    // columns give both panes the 80 the order screen needs.
    ASSERT_TRUE(shell.SendKeys("tmux new-session -d -s tip -x 161 -y 25 && tmux split-window -h -t tip\n"));
    std::vector<std::string> panes = TwoPanes("tip");
    ASSERT_EQ(panes.size(), 2u) << shell.Capture() << Inner({"list-panes", "-a"}).out;
    const std::string first = panes[0], second = panes[1];
    // Each pane's shell has read its start-up files once it shows the account's prompt: keys typed
    // then go to it, not to what runs before it.
    for (const std::string& pane : panes)
        ASSERT_TRUE(InnerShows(pane, "ovrin-demo:")) << pane << "\n" << Inner({"capture-pane", "-p", "-t", pane}).out;
    ASSERT_EQ(Inner({"send-keys", "-t", second, "cd disks/s && orders_bcd", "Enter"}).code(), 0);
    ASSERT_TRUE(InnerShows(second, "Quit")) << Inner({"capture-pane", "-p", "-t", second}).out;
    EXPECT_TRUE(InnerShows(second, "Order entry - session")) << Inner({"capture-pane", "-p", "-t", second}).out;

    ASSERT_EQ(Inner({"send-keys", "-t", first,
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

    ASSERT_EQ(Inner({"send-keys", "-t", second, "q"}).code(), 0);
    Inner({"kill-server"});
}

// The scripted demo prints a report with spooling off: the print command's stand-in puts it in
// the printer's tray and removes the print file, so that the demo leaves nothing in /tmp.
TEST(DemoSession, ItsPrintsLeaveNoFileInTmp) {
    ovtest::RequireSandbox();
    for (const char* d : {"/home/system", "/home/demo", "/tmp/.sandbox"}) ovtest::RemoveTree(d);
    const std::string before = TmpNames();
    ChildResult r = ovtest::RunProgram({"sh", "-c", std::string(SESSION_SH) + " " + BIN_DIR + " 2>&1"});
    ASSERT_EQ(r.code(), 0) << r.out;
    EXPECT_TRUE(Has(r.out, "-- print files left in /tmp: none\n")) << r.out;
    EXPECT_TRUE(Has(ovtest::ReadFile("/home/demo/printer/ovlp.printed"), "2 order(s), 350 pieces")) << r.out;
    EXPECT_EQ(TmpNames(), before) << r.out;
}
