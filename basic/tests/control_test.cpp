// Control names, settings, system values, conversions, amounts in words and the one-key questions
// in programs of both builds: through pipes, on a pseudo-terminal, in tmux (terminfo and curses),
// and with a login record of the program's own in a private mount namespace.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmpx.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "basic/tests/kit/cursor.h"
#include "basic/tests/kit/disk.h"
#include "basic/tests/kit/runner.h"
#include "tests/support/pty.h"
#include "tests/support/sandbox.h"
#include "tests/support/tmux.h"

namespace {

constexpr auto has = kit::Has;
constexpr auto failure = kit::Failure;

// The value a program showed as name=[value]; "(none)" when it showed none.
std::string value(const std::string& out, const std::string& name) {
    const std::string key = name + "=[";
    size_t at = 0;
    for (;;) {
        at = out.find(key, at);
        if (at == std::string::npos) return "(none)";
        if (at == 0 || out[at - 1] == '\n' || out[at - 1] == '\r' || out[at - 1] == ' ') break;
        ++at;
    }
    const size_t start = at + key.size();
    const size_t end = out.find(']', start);
    return end == std::string::npos ? "(none)" : out.substr(start, end - start);
}

std::map<std::string, std::string> with(std::map<std::string, std::string> env,
                                        const std::map<std::string, std::string>& more) {
    for (const auto& [k, v] : more) env[k] = v;
    return env;
}

class Control : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { ASSERT_TRUE(kit::FreshDisk()); }
    std::string build() const { return GetParam(); }

    kit::Result run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                    const std::string& input = "") {
        kit::Options o;
        o.args = args;
        o.env = with(kit::DiskEnv(), env);
        o.input = input;
        o.timeoutSeconds = 60;
        return kit::RunProgram("control", build(), o);
    }
    // A scenario that checks its own cases.
    kit::Result scenario(const std::string& name, const std::map<std::string, std::string>& env = {}) {
        auto r = run({name}, env);
        std::string lower = name;
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(r.code(), 0) << failure(r);
        EXPECT_TRUE(has(r.out, lower + " done")) << failure(r);
        EXPECT_FALSE(has(r.out, "FAIL")) << r.out;
        return r;
    }
    std::string command(const std::string& args, const std::string& env = "") const {
        return "env -u B_NOOVWM -u b_panelhub -u b_lang -u b_yes -u b_no TERM=xterm LC_ALL=C.UTF-8 "
               "b_account=ovuser1 " +
               env + " " + ovtest::ShellQuote(kit::ProgramPath("control", build())) + " " + args + "; echo EXIT=$?";
    }
};

INSTANTIATE_TEST_SUITE_P(Builds, Control, ::testing::ValuesIn(kit::kBuilds));

}  // namespace

// Crt and Prt over the three tables: the line-drawing names first, the catch-all rows of one
// letter, "DVER*." taking DVER alone, unknown, empty, null and very long names, and every row
// reached by its own name.
TEST_P(Control, ControlNames) { scenario("NAMES"); }

// SYSENV 17, SETENV and GETENV: keywords, settable or not, plain names upper-cased by SYSENV and
// kept by SETENV, removal by an empty value, the character set and the strftime flag.
TEST_P(Control, Settings) {
    scenario("SETTINGS", {{"b_lang", "3"},
                          {"b_dateform", "I"},
                          {"-B_FOO", ""},
                          {"-b_foo", ""},
                          {"-b_work", ""},
                          {"-b_charset", ""},
                          {"-b_strtime", ""},
                          {"-b_privlev", ""}});
}

// SYSENV 20: the letter and the number counters with their wrap-around.
TEST_P(Control, WorkFileNames) { scenario("WORK"); }

TEST_P(Control, SystemValues) {
    struct Case {
        const char* privlev;  // nullptr: unset
        const char* shown;
    };
    for (const Case& c : {Case{nullptr, "0"}, Case{"12", "9"}, Case{"5", "5"}, Case{"9", "9"}}) {
        std::map<std::string, std::string> env = {{"KIT_PRIV5", c.shown}, {"KIT_VALUE", "Mixed Case"},
                                                  {"-b_osver", ""},      {"b_ident", "node7"},
                                                  {"b_account", "ovuser1"}, {"-b_lang", ""},
                                                  {"-b_yes", ""},        {"b_no", "1NEIN"}};
        if (c.privlev)
            env["b_privlev"] = c.privlev;
        else
            env["-b_privlev"] = "";
        auto r = scenario("VALUES", env);
        EXPECT_EQ(value(r.out, "v1"), "OVUSER1");
        EXPECT_EQ(value(r.out, "v2"), "101");
        const std::string slot = value(r.out, "v3");
        EXPECT_FALSE(slot.empty());
        EXPECT_EQ(slot.find_first_not_of("0123456789"), std::string::npos) << slot;
        EXPECT_EQ(value(r.out, "v4"), "0");
        EXPECT_EQ(value(r.out, "v6"), "0");
        // Standard output is a pipe: the console has class 0.
        EXPECT_EQ(value(r.out, "v7"), "0");
        EXPECT_EQ(value(r.out, "v7con"), "0");
        EXPECT_EQ(value(r.out, "v10"), "5.0");
        EXPECT_EQ(value(r.out, "v13"), "node7");
        EXPECT_EQ(value(r.out, "v16"), "-1");
        EXPECT_EQ(value(r.out, "v32"), "-1");
        EXPECT_EQ(value(r.out, "v101"), "O");
        EXPECT_EQ(value(r.out, "v103"), "13");
        EXPECT_EQ(value(r.out, "v105").rfind("OvBasic Runtime 26.04.21 ", 0), 0u) << r.out;
        EXPECT_EQ(value(r.out, "v106").rfind("Ovrin", 0), 0u) << r.out;
        EXPECT_EQ(value(r.out, "v1001"), "root");
        EXPECT_FALSE(value(r.out, "v1010").empty());
        EXPECT_NE(value(r.out, "v1010"), "(none)");
    }
    // Without a node name of its own the host's, and b_osver as set.
    auto r = scenario("VALUES", {{"KIT_PRIV5", "0"}, {"KIT_VALUE", "Mixed Case"}, {"-b_ident", ""}, {"b_osver", "6.1"},
                                 {"-b_privlev", ""}, {"b_opennl", "2"}, {"b_lang", "1"}});
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    EXPECT_EQ(value(r.out, "v13"), host);
    EXPECT_EQ(value(r.out, "v10"), "6.1");
    EXPECT_EQ(value(r.out, "v103"), "10");
    EXPECT_EQ(value(r.out, "v4"), "1");
}

// SYSENV 21 shows the ON KEY bit as the trap is switched on and off.
TEST_P(Control, TrapWord) {
    auto r = scenario("KEYS");
    EXPECT_EQ(value(r.out, "on").size(), 10u) << r.out;
}

// The line-end mode of a stream channel read and changed, and what PRINT then writes; bad
// channel texts change nothing.
TEST_P(Control, OpenNewLine) {
    scenario("OPENNL", {{"b_opennl", "1"}});
    EXPECT_EQ(ovtest::ReadFile(kit::kDisk + "nl.txt"), "a\nb\r\na\nb\ra");
}

TEST_P(Control, EnglishWords) { scenario("WORDS", {{"-b_lang", ""}}); }

TEST_P(Control, FrenchWords) {
    auto r = scenario("WORDS", {{"b_lang", "2"}});
    // 9 223 372 036 854 775 807: the billions group holds every leading digit.
    EXPECT_EQ(value(r.out, "huge"),
              "neuf millions deux cent vingt trois mille trois cent soixante douze billions trente six milliards "
              "huit cent cinquante quatre millions sept cent soixante quinze mille huit cent sept");
}

TEST_P(Control, Conversions) {
    auto r = scenario("CONVERSIONS", {});
    EXPECT_EQ(value(r.out, "linux"), kit::kDisk + "data.txt");
    // One byte of the older set, shown as \xNN.
    EXPECT_EQ(value(r.out, "gemlo").size(), 4u) << r.out;
}

TEST_P(Control, ConversionsOnTheOlderSet) { scenario("CONVERSIONS", {{"b_charset", "GEMLO"}}); }

// Yesno reading a pipe: keys that are no answer are passed over; the end of the input answers no.
TEST_P(Control, YesnoFromAPipe) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string input;
        std::vector<std::string> args;
        std::string prompt;
        std::vector<std::string> answers;
    };
    const std::vector<Case> cases = {
        {{{"-b_yes", ""}, {"-b_no", ""}}, "xy", {"YESNO"}, "(Y/N)", {"Y"}},
        {{{"-b_yes", ""}, {"-b_no", ""}}, "qn", {"YESNO"}, "(Y/N)", {"N"}},
        {{{"b_yes", "1OUI"}, {"b_no", "1NON"}}, "yxo", {"YESNO"}, "(O/N)", {"O"}},
        {{{"b_yes", "1oui"}, {"-b_no", ""}}, "O", {"YESNO"}, "(O/N)", {"O"}},
        {{{"-b_yes", ""}, {"-b_no", ""}}, "", {"YESNO", "TWICE"}, "(Y/N)", {"N", "N"}},
        {{{"-b_yes", ""}, {"-b_no", ""}}, "xyz", {"YESNO", "TWICE"}, "(Y/N)", {"Y", "N"}},
    };
    for (const Case& c : cases) {
        auto r = run(c.args, c.env, c.input);
        EXPECT_EQ(r.code(), 0) << failure(r);
        EXPECT_TRUE(has(r.out, "yesno done")) << failure(r);
        EXPECT_TRUE(has(r.out, c.prompt)) << r.out;
        std::string want;
        for (const std::string& a : c.answers) want += "answer=[" + a + "]";
        std::string got;
        for (size_t at = 0; (at = r.out.find("answer=[", at)) != std::string::npos; ++at)
            got += r.out.substr(at, 10);
        EXPECT_EQ(got, want) << c.input << "\n" << r.out;
    }
}

// SYSENV 34 with pipes: none of the streams is a terminal; a target that cannot be opened leaves
// standard input on the terminal or, without one, on /dev/null.
TEST_P(Control, ConsoleStreamsOnPipes) {
    auto r = run({"STREAMS"}, {}, "input");
    EXPECT_EQ(r.code(), 0) << failure(r);
    for (const char* name : {"stdin", "stdout", "other", "none", "moved", "after"})
        EXPECT_EQ(value(r.out, name), "Y") << name << "\n" << r.out;
    EXPECT_EQ(value(r.out, "fd0"), "/dev/null") << r.out;
}

// SYSENV 12: the login record whose process id is the program's, in a namespace of its own where
// a scratch login file stands at the system's path.
TEST_P(Control, LoginTime) {
    const std::string program = kit::ProgramPath("control", build());
    struct Case {
        const char* dateform;
        const char* shown;
    };
    // 2021-03-04 05:06:07 UTC.
    const time_t when = 1614834367;
    for (const Case& c : {Case{"E", "04-03-2021 05:06:07"}, Case{"I", "2021.03.04 05:06:07"},
                          Case{"A", "03/04/2021 05:06:07"}, Case{nullptr, ""}}) {
        auto env = with(kit::DiskEnv(), {{"TZ", "UTC"}, {"b_dateform", c.dateform ? c.dateform : "A"}});
        const bool entry = c.dateform != nullptr;
        auto child = ovtest::RunChild(
            [&]() -> int {
                if (::unshare(CLONE_NEWNS) != 0) return 90;
                if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 91;
                if (::mount("none", "/run", "tmpfs", 0, "size=1m") != 0) return 92;
                ovtest::WriteFile("/tmp/scratch-utmp", "");
                ovtest::WriteFile("/run/utmp", "");
                if (::mount("/tmp/scratch-utmp", "/run/utmp", nullptr, MS_BIND, nullptr) != 0) return 93;
                struct utmpx u {};
                u.ut_type = USER_PROCESS;
                u.ut_pid = entry ? ::getpid() : ::getpid() + 1;
                std::strncpy(u.ut_line, "pts/9", sizeof u.ut_line - 1);
                std::strncpy(u.ut_id, "ts/9", sizeof u.ut_id);
                std::strncpy(u.ut_user, "ovuser1", sizeof u.ut_user - 1);
                u.ut_tv.tv_sec = int32_t(when);
                setutxent();
                if (!pututxline(&u)) return 94;
                endutxent();
                // The program keeps this process's id.
                ::execl(program.c_str(), program.c_str(), "LOGIN", static_cast<char*>(nullptr));
                return 95;
            },
            env);
        EXPECT_EQ(child.code(), 0) << child.out;
        EXPECT_EQ(value(child.out, "login"), c.shown) << child.out;
    }
}

// On a pseudo-terminal: Yesno ignores other keys; Errmsg writes on the last line with the
// clear-to-end and the bell, answers with a stacked key, then with a typed one, and clears the line.
TEST_P(Control, QuestionsOnATerminal) {
    ovtest::PtyOptions o;
    o.env = {{"TERM", "xterm"}, {"LC_ALL", "C.UTF-8"}, {"-B_NOOVWM", ""}, {"-b_panelhub", ""},
             {"-b_yes", ""},    {"-b_no", ""},        {"b_account", "ovuser1"}};
    {
        ovtest::PtyChild child;
        ASSERT_TRUE(child.Exec({kit::ProgramPath("control", build()), "YESNO"}, o));
        ASSERT_TRUE(kit::AnswerCursorQuestion(child)) << child.Output();
        ASSERT_TRUE(child.WaitFor("(Y/N)")) << child.Output();
        ASSERT_TRUE(child.Write("x"));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(has(child.Output(), "answer=")) << child.Output();
        ASSERT_TRUE(child.Write("y"));
        EXPECT_TRUE(child.WaitFor("answer=[Y]")) << child.Output();
        child.Finish();
    }
    {
        ovtest::PtyChild child;
        ASSERT_TRUE(child.Exec({kit::ProgramPath("control", build()), "ERRMSG"}, o));
        ASSERT_TRUE(kit::AnswerCursorQuestion(child)) << child.Output();
        ASSERT_TRUE(child.WaitFor("first=[Q]")) << child.Output();
        // Row 25, column 1: the message, clear to the end of the line, the bell.
        EXPECT_TRUE(has(child.Output(), "\x1b[25;1HDisk full\x1b[K\x07 ")) << child.Output();
        ASSERT_TRUE(child.WaitFor("Press a key")) << child.Output();
        ASSERT_TRUE(child.Write("z"));
        EXPECT_TRUE(child.WaitFor("second=[Z]")) << child.Output();
        EXPECT_TRUE(has(child.Output(), "\x1b[25;1H\x1b[K")) << child.Output();
        child.Write("x");
        child.Finish();
    }
}

// In tmux on terminfo: the size, the console's class with the language, standard output a
// terminal, curses off and switched on by SYSENV 36.
TEST_P(Control, TerminalValuesInTmux) {
    const std::string log = "/tmp/control-terminal-" + build() + ".log";
    ::unlink(log.c_str());
    ovtest::Tmux tmux;
    ASSERT_TRUE(tmux.Start(command("TERMINAL ON", "b_lang=1 KIT_LOG=" + log)));
    ASSERT_TRUE(tmux.WaitForScreen("terminal done")) << tmux.Capture();
    tmux.SendKeys("x");
    ASSERT_TRUE(tmux.WaitForScreen("EXIT=0")) << tmux.Capture();
    const std::string shown = ovtest::ReadFile(log);
    EXPECT_EQ(value(shown, "size"), "80x25") << shown;
    EXPECT_EQ(value(shown, "class"), "211") << shown;
    EXPECT_EQ(value(shown, "con"), "211") << shown;
    EXPECT_EQ(value(shown, "stdout"), "N") << shown;
    EXPECT_EQ(value(shown, "curses"), "0") << shown;
    EXPECT_EQ(value(shown, "switch"), "0") << shown;
    EXPECT_EQ(value(shown, "now"), "-1") << shown;
}

// Under curses SYSENV 36 gives -1, and 0 as its argument restarts the terminal on terminfo.
TEST_P(Control, CursesSwitchedToTerminfoInTmux) {
    const std::string log = "/tmp/control-curses-" + build() + ".log";
    ::unlink(log.c_str());
    ovtest::Tmux tmux;
    ASSERT_TRUE(tmux.Start(command("CURSESTERMINAL SWITCH", "KIT_LOG=" + log)));
    ASSERT_TRUE(tmux.WaitForScreen("terminal done")) << tmux.Capture();
    tmux.SendKeys("x");
    ASSERT_TRUE(tmux.WaitForScreen("EXIT=0")) << tmux.Capture();
    const std::string shown = ovtest::ReadFile(log);
    EXPECT_EQ(value(shown, "size"), "80x25") << shown;
    EXPECT_EQ(value(shown, "class"), "210") << shown;
    EXPECT_EQ(value(shown, "stdout"), "N") << shown;
    EXPECT_EQ(value(shown, "curses"), "-1") << shown;
    EXPECT_EQ(value(shown, "switch"), "-1") << shown;
    EXPECT_EQ(value(shown, "now"), "0") << shown;
    EXPECT_EQ(value(shown, "size2"), "80x25") << shown;
}

// Errmsg on the curses screen: the message on the last line of the main window (the status line
// stands below it) until a key; then the line is written over.
TEST_P(Control, ErrmsgInTmux) {
    ovtest::Tmux tmux;
    ASSERT_TRUE(tmux.Start(command("CURSESERRMSG")));
    ASSERT_TRUE(tmux.WaitForScreen("Press a key")) << tmux.Capture();
    auto lines = tmux.Lines();
    ASSERT_GE(lines.size(), 24u) << tmux.Capture();
    EXPECT_EQ(lines[23], "Press a key") << tmux.Capture();
    EXPECT_TRUE(has(tmux.Capture(), "first=[Q]")) << tmux.Capture();
    tmux.SendKeys("k");
    ASSERT_TRUE(tmux.WaitForScreen("errmsg done")) << tmux.Capture();
    EXPECT_TRUE(has(tmux.Capture(), "second=[K]")) << tmux.Capture();
    EXPECT_FALSE(has(tmux.Capture(), "Press a key")) << tmux.Capture();
    tmux.SendKeys("x");
    ASSERT_TRUE(tmux.WaitForScreen("EXIT=0")) << tmux.Capture();
}
