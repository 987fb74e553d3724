// Console input of BASIC programs, in both builds: INPUT and the line editor on a pseudo-terminal
// (terminfo) and in tmux (curses), keys typed ahead and stacked, the break prefix, ON TIMEOUT,
// WAIT, and standard input from a pipe.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/session.h"
#include "basic/tests/kit/cursor.h"
#include "basic/tests/kit/runner.h"
#include "tests/support/pty.h"
#include "tests/support/sandbox.h"
#include "tests/support/tmux.h"
#include "wman/tests/hublog.h"
#include "wman/stack.h"

namespace {

using Steps = std::vector<std::pair<std::string, std::string>>;

struct PtyRun {
    std::string out;
    int code = -1;
};

ovtest::PtyOptions terminfo(std::map<std::string, std::string> extra = {}) {
    ovtest::PtyOptions o;
    o.env["TERM"] = "xterm";
    o.env["LC_ALL"] = "C.UTF-8";
    o.env["-B_NOOVWM"] = "";
    o.env["-b_panelhub"] = "";
    for (auto& [k, v] : extra) o.env[k] = v;
    return o;
}

// Runs a kit program on a pty: after each step's text has shown, its keys are typed.
PtyRun onPty(const std::string& build, const std::vector<std::string>& args, const Steps& steps,
             const ovtest::PtyOptions& options = terminfo()) {
    PtyRun r;
    ovtest::PtyChild child;
    std::vector<std::string> argv = {kit::ProgramPath("coninput", build)};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!child.Exec(argv, options)) return r;
    EXPECT_TRUE(kit::AnswerCursorQuestion(child)) << child.Output();
    for (const auto& [wait, keys] : steps) {
        EXPECT_TRUE(child.WaitFor(wait)) << "waiting for " << wait << " in " << child.Output();
        if (!keys.empty()) {
            EXPECT_TRUE(child.Write(keys));
        }
    }
    int status = child.Finish();
    r.out = child.Output();
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

bool has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

class ConInput : public ::testing::TestWithParam<const char*> {
protected:
    std::string build() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Builds, ConInput, ::testing::ValuesIn(kit::kBuilds));

}  // namespace

// The INPUT keys on an empty and on a non-empty line: how each line ends and what it holds.
TEST_P(ConInput, InputKeyTable) {
    struct Case {
        const char* keys;
        const char* line;
    };
    const Case cases[] = {
        {"\x18", "[] INP=24"},         {"12\x18" "3\r", "[3] INP=0"}, {"\x08", "[] INP=8"},
        {"12\x08\r", "[1] INP=0"},     {"\x7f\r", "[] INP=13"},        {"12\x7f\r", "[1] INP=0"},
        {"\r", "[] INP=13"},           {"12\r", "[12] INP=0"},         {"\x1b", "[] INP=27"},
        {"1\x1a\x01" "2\r", "[12] INP=0"},
    };
    Steps steps;
    for (const Case& c : cases) steps.push_back({"?>", c.keys});
    // Every prompt after the first waits for the line before it.
    for (size_t i = 1; i < steps.size(); ++i) steps[i].first = cases[i - 1].line;
    steps.push_back({cases[std::size(cases) - 1].line, ""});
    auto r = onPty(build(), {"INPUT", std::to_string(std::size(cases))}, steps);
    EXPECT_EQ(r.code, 0) << r.out;
    for (const Case& c : cases) EXPECT_TRUE(has(r.out, c.line)) << c.line << "\n" << r.out;
    // A rubbed-out character is blanked on the screen where it stood.
    EXPECT_TRUE(has(r.out, "12\x1b[6;4H \x1b[6;4H")) << r.out;
}

TEST_P(ConInput, CaseOptionSwapsTypedLetters) {
    auto r = onPty(build(), {"CASEL"}, {{"?>", "aB\r"}, {"INP=", ""}});
    EXPECT_TRUE(has(r.out, "[Ab] INP=0")) << r.out;
}

TEST_P(ConInput, LineLongerThanTheBufferIsCut) {
    auto r = onPty(build(), {"SHORT"}, {{"?>", "abcdef\r"}, {"INP=", ""}, {"?>", "x\r"}, {"[X]", ""}});
    EXPECT_TRUE(has(r.out, "[ABC] INP=0")) << r.out;
}

// The poll only looks at typed-ahead keys; INPUT still gets them in order.
TEST_P(ConInput, PollLeavesTypedAheadKeys) {
    auto r = onPty(build(), {"CHECKALL"}, {{"ready", "xyz\r"}, {"INP=", ""}});
    EXPECT_TRUE(has(r.out, "[XYZ] INP=0")) << r.out;
}

TEST_P(ConInput, PollLeavesTheStackAsItWas) {
    auto r = onPty(build(), {"CHECKSTACK"}, {{"stack", ""}});
    EXPECT_TRUE(has(r.out, "] 135 eol=1 rest=0")) << r.out;
}

// A key pushed back comes before stacked input, which comes before the terminal.
TEST_P(ConInput, SourcesInOrder) {
    auto r = onPty(build(), {"QUEUE"}, {{"ready", "t"}, {"key 116", ""}});
    EXPECT_TRUE(has(r.out, "key 107\x1b[3;1Hkey 115\x1b[4;1Hkey 116")) << r.out;
}

TEST_P(ConInput, BreakPrefix) {
    {
        auto r = onPty(build(), {"KEYS", "2"}, {{"ready", std::string("\0q", 2)}},
                       terminfo({{"b_quit", "1"}}));
        EXPECT_EQ(r.code, 254) << r.out;
        EXPECT_FALSE(has(r.out, "key ")) << r.out;
    }
    {
        auto r = onPty(build(), {"KEYS", "2"}, {{"ready", std::string("\0qx", 3)}, {"key 120", ""}},
                       terminfo({{"b_quit", "0"}}));
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_TRUE(has(r.out, "key 113\x1b[3;1Hkey 120")) << r.out;
    }
    // C after the prefix: BASIC error 1 under ON ERROR, else dropped.
    {
        auto r = onPty(build(), {"BREAKC"}, {{"ready", std::string("\0C", 2)}, {"trapped", ""}});
        EXPECT_TRUE(has(r.out, "trapped ERR=1 state=1")) << r.out;
    }
    {
        auto r = onPty(build(), {"KEYS", "1"}, {{"ready", std::string("\0cx", 3)}, {"key ", ""}});
        EXPECT_TRUE(has(r.out, "key 120")) << r.out;
    }
    // Typed ahead, found by the poll: the jump to the handler leaves nothing of the poll behind
    // (the exit code would show a leak).
    {
        auto r = onPty(build(), {"BREAKPOLL"}, {{"ready", std::string("ab\0Cxy", 6)}, {"trapped", ""}});
        EXPECT_TRUE(has(r.out, "trapped in poll ERR=1 state=1")) << r.out;
        EXPECT_EQ(r.code, 0) << r.out;
    }
}

// Keys typed before the program takes the terminal, while it is still in its line mode (which
// makes Enter a line feed, and an end of file a mark of its own): each prompt reads them as they
// were typed, whatever first looked at them, and an end of file typed ahead is no key.
TEST_P(ConInput, KeysTypedBeforeTheProgramTakesTheTerminal) {
    struct Case {
        std::vector<std::string> args;
        std::string ahead;  // typed in the line mode, before the program starts
        std::string wait;   // then, once that shows
        std::string keys;   // typed
        std::string want;
    };
    const Case cases[] = {
        {{"INPUT"}, "12\r", "", "", "[12] INP=0"},
        {{"INPUT", "2"}, "\r34\r", "", "", "[34] INP=0"},
        // The poll between statements looks at them first.
        {{"CHECKALL"}, "xyz\r", "", "", "[XYZ] INP=0"},
        {{"FIELD", "5"}, "ab\r", "", "", "edit [AB] INP=0"},
        // An end of file typed ahead: the poll and the prompt wait for the keys that follow.
        {{"INPUT"}, "\x04", "?>", "q\r", "[Q] INP=0"},
        {{"CHECKALL"}, "\x04", "?>", "w\r", "[W] INP=0"},
    };
    for (const Case& c : cases) {
        std::string what = c.args[0] + " " + c.ahead;
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        ovtest::PtyChild child;
        std::vector<std::string> argv = {kit::ProgramPath("coninput", build())};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ASSERT_TRUE(child.Start(
            [&] {
                ::close(go[1]);
                char byte;
                if (::read(go[0], &byte, 1) != 1) return 97;
                // The line mode has taken the keys in once a line, or an end of file, is there.
                struct pollfd in = {0, POLLIN, 0};
                if (::poll(&in, 1, 60000) != 1) return 96;
                std::vector<char*> v;
                for (auto& a : argv) v.push_back(a.data());
                v.push_back(nullptr);
                ::execv(v[0], v.data());
                return 98;
            },
            terminfo()))
            << what;
        ::close(go[0]);
        EXPECT_TRUE(child.Write(c.ahead));
        EXPECT_TRUE(::write(go[1], "g", 1) == 1);
        ::close(go[1]);
        if (!c.wait.empty()) {
            EXPECT_TRUE(child.WaitFor(c.wait, 30000)) << what << "\n" << child.Output();
            EXPECT_TRUE(child.Write(c.keys));
        }
        EXPECT_TRUE(child.WaitFor(c.want, 30000)) << what << "\n" << child.Output();
        if (child.Output().find(c.want) == std::string::npos) ::kill(child.Pid(), SIGKILL);
        int status = child.Finish();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what << " " << status << "\n" << child.Output();
        // Nothing asks where the cursor stands over them: the question would take them off the
        // terminal with its answer.
        EXPECT_EQ(child.Output().find("\033[6n"), std::string::npos) << what;
    }
}

TEST_P(ConInput, TimeoutGotoOnTerminfo) {
    auto r = onPty(build(), {"TIMEOUTGOTO", "1"}, {{"timed out", ""}});
    EXPECT_TRUE(has(r.out, "timed out state=2")) << r.out;
    EXPECT_EQ(r.code, 0);
}

TEST_P(ConInput, TimeoutCallGivesItsKey) {
    auto r = onPty(build(), {"TIMEOUTCALL"}, {{"INP=", ""}});
    EXPECT_TRUE(has(r.out, "call 1")) << r.out;
    EXPECT_TRUE(has(r.out, "[Z] INP=0")) << r.out;
}

// Disarmed, or armed with neither seconds nor on: INPUT waits for its key. The three programs wait
// side by side, each past the second an armed time-out would have taken.
TEST_P(ConInput, DisarmedTimeoutWaits) {
    const std::vector<std::string> cases[] = {
        {"TIMEOUTOFF"}, {"TIMEOUTGOTO", "0"}, {"TIMEOUTGOTO", "0", "ON"}};
    ovtest::PtyChild children[std::size(cases)];
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::vector<std::string> argv = {kit::ProgramPath("coninput", build())};
        argv.insert(argv.end(), cases[i].begin(), cases[i].end());
        ASSERT_TRUE(children[i].Exec(argv, terminfo()));
    }
    for (ovtest::PtyChild& child : children) {
        ASSERT_TRUE(kit::AnswerCursorQuestion(child)) << child.Output();
        ASSERT_TRUE(child.WaitFor("?>")) << child.Output();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    for (size_t i = 0; i < std::size(cases); ++i) {
        ovtest::PtyChild& child = children[i];
        child.Write("k\r");
        child.Finish();
        EXPECT_TRUE(has(child.Output(), "[K] INP=0")) << cases[i][0] << "\n" << child.Output();
        EXPECT_FALSE(has(child.Output(), "timed out")) << child.Output();
    }
}

TEST_P(ConInput, EditorTakesStackedLines) {
    auto r = onPty(build(), {"EDITSTACK"}, {{"after", ""}});
    EXPECT_TRUE(has(r.out, "edit [abc       ] INP=0")) << r.out;
    // Longer than the field: cut, and the rest of that line is gone.
    EXPECT_TRUE(has(r.out, "edit [abcd] INP=0")) << r.out;
    EXPECT_TRUE(has(r.out, "after [next]")) << r.out;
}

// A parent saves its stack under its session's slot and starts the program, as a command line
// does: the program, in the same session and so in the same slot, reads it at start-up. A key
// pushed back still comes first, the terminal last.
TEST_P(ConInput, StackHandedOverByTheParent) {
    ASSERT_TRUE(ovrin::t_PidInit());
    std::string b = build();
    auto r = ovtest::RunChild([&] {
        // A session of its own: inside the sandbox's process namespace the inherited one reads as 0,
        // which every free slot matches.
        if (::setsid() < 0) return 2;
        int slot = ovrin::t_SetHighPid("sales", "parent");
        if (slot == 0) return 3;
        ovrin::t_StackWrite("abc\ns");
        if (ovrin::t_StackSave() != 0) return 4;
        kit::Options o;
        o.args = {"HANDED"};
        o.input = "t";
        auto k = kit::RunProgram("coninput", b, o);
        char object[48];
        std::snprintf(object, sizeof object, "/dev/shm/ovrin-%03d-stack", slot);
        std::printf("parent %d left=%d\n", slot, int(ovtest::Exists(object)));
        for (char c : k.out)
            if (c != '\r') std::putchar(c);
        std::fflush(stdout);
        return k.code();
    });
    ovtest::RemoveTree("/dev/shm/ovrin-nucleus");
    EXPECT_EQ(r.code(), 0) << r.out;
    size_t at = r.out.find("parent ");
    ASSERT_NE(at, std::string::npos) << r.out;
    std::string slot = r.out.substr(at + 7, r.out.find(' ', at + 7) - at - 7);
    EXPECT_NE(slot, "0");
    EXPECT_TRUE(has(r.out, "left=0")) << r.out;
    EXPECT_TRUE(has(r.out, "slot " + slot + "\n")) << r.out;
    EXPECT_TRUE(has(r.out, "edit [abc       ] INP=0")) << r.out;
    EXPECT_TRUE(has(r.out, "key 107\nkey 115\nkey 116\n")) << r.out;
}

TEST_P(ConInput, EditorKeys) {
    struct Case {
        const char* cursor;
        const char* keys;
        const char* result;
    };
    const Case cases[] = {
        // Insert on a full field at position 2 drops the last character.
        {"2", "\x12" "a\r", "edit [wAxy] INP=0"},
        // Overwrite at position 1, then Enter at the start of the field.
        {"1", "a\x08\r", "edit [Axyz] INP=13"},
        // Delete under the cursor and rub out keep the length in edit mode.
        {"2", "\x1b[3~\r", "edit [wyz ] INP=0"},
        {"3", "\x7f\r", "edit [wyz ] INP=0"},
        // Cursors out of range start at the first or the last place.
        {"-5", "a\r", "edit [Axyz] INP=0"},
        {"1000", "q\r", "edit [wxyQ] INP=0"},
        // A control key ends the edit with its code.
        {"1", "\x05", "edit [wxyz] INP=5"},
    };
    for (const Case& c : cases) {
        auto r = onPty(build(), {"EDIT", c.cursor}, {{"wxyz", c.keys}, {"edit [", ""}});
        EXPECT_TRUE(has(r.out, c.result)) << c.cursor << "\n" << r.out;
    }
}

TEST_P(ConInput, EditorFields) {
    struct Case {
        const char* length;
        const char* mode;
        const char* keys;
        const char* result;
    };
    const Case cases[] = {
        {"0", "", "ab\r", "edit [A] INP=0"},
        {"3", "AUTO", "abc", "edit [ABC] INP=0"},
        // Keys that end an empty field entered empty.
        {"5", "", "\x1b[3~", "edit [] INP=26"},
        {"5", "", "\x1b[D", "edit [] INP=8"},
        {"5", "", "\x1b[C", "edit [] INP=12"},
        {"5", "", "\r", "edit [] INP=13"},
    };
    for (const Case& c : cases) {
        auto r = onPty(build(), {"FIELD", c.length, c.mode}, {{"field:", c.keys}, {"edit [", ""}});
        EXPECT_TRUE(has(r.out, c.result)) << c.length << " " << c.keys << "\n" << r.out;
    }
}

// WAIT with the mark consumes stacked printable characters and waits for the time-out.
TEST_P(ConInput, WaitConsumesStackedPrintables) {
    auto r = onPty(build(), {"WAIT", "STACK", "MARK"}, {{"timed out", ""}});
    EXPECT_TRUE(has(r.out, "timed out state=2 stack=0")) << r.out;
}

// WAIT without the mark leaves the key it waited for to be read.
TEST_P(ConInput, WaitLeavesTheKey) {
    auto r = onPty(build(), {"WAIT", "NONE", "PLAIN"}, {{"waiting", "k"}, {"key ", ""}});
    EXPECT_TRUE(has(r.out, "wait 0\x1b[3;1Hstack=0\x1b[4;1Hkey 107")) << r.out;
}

// Under curses the time-out trap works the same, and a fatal report stays until a key.
TEST_P(ConInput, TimeoutGotoUnderCurses) {
    ovtest::Tmux tmux;
    ASSERT_TRUE(tmux.Start("env TERM=xterm-256color LC_ALL=C.UTF-8 " +
                           ovtest::ShellQuote(kit::ProgramPath("concurses", build())) + " TIMEOUT; echo EXIT=$?"));
    ASSERT_TRUE(tmux.WaitForScreen("timed out state=2")) << tmux.Capture();
}

TEST_P(ConInput, FatalReportWaitsForAKeyUnderCurses) {
    ovtest::Tmux tmux;
    ASSERT_TRUE(tmux.Start("env TERM=xterm-256color LC_ALL=C.UTF-8 " +
                           ovtest::ShellQuote(kit::ProgramPath("concurses", build())) + " FATAL; echo EXIT=$?"));
    ASSERT_TRUE(tmux.WaitForScreen("Division by zero")) << tmux.Capture();
    // The wait says what it waits for.
    EXPECT_TRUE(tmux.WaitForScreen("Press a key to end.", 120000)) << tmux.Capture();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_FALSE(has(tmux.Capture(), "EXIT=")) << tmux.Capture();
    tmux.SendKeys("x");
    ASSERT_TRUE(tmux.WaitForScreen("EXIT=253")) << tmux.Capture();
    // The screen the report stood on is given back; the report is written again after that, to
    // standard error, and stays above the shell's next line.
    const std::string after = tmux.Capture();
    const size_t report = after.find("Error 50 Division by zero in ");
    EXPECT_NE(report, std::string::npos) << after;
    EXPECT_LT(report, after.find("EXIT=253")) << after;
    EXPECT_FALSE(has(after, "Press a key to end.")) << after;
}

// Standard error elsewhere than the terminal gets the report once, after the screen ended.
TEST_P(ConInput, FatalReportUnderCursesReachesStandardError) {
    const std::string err = "/tmp/concurses.err";
    ::unlink(err.c_str());
    ovtest::Tmux tmux;
    ASSERT_TRUE(tmux.Start("env TERM=xterm-256color LC_ALL=C.UTF-8 " +
                           ovtest::ShellQuote(kit::ProgramPath("concurses", build())) + " FATAL 2>" + err +
                           "; echo EXIT=$?"));
    ASSERT_TRUE(tmux.WaitForScreen("Division by zero")) << tmux.Capture();
    EXPECT_TRUE(tmux.WaitForScreen("Press a key to end.", 120000)) << tmux.Capture();
    EXPECT_EQ(ovtest::ReadFile(err), "");
    tmux.SendKeys("x");
    ASSERT_TRUE(tmux.WaitForScreen("EXIT=253")) << tmux.Capture();
    EXPECT_EQ(kit::LineFeeds(ovtest::ReadFile(err)), "Error 50 Division by zero in kit.b:main, line 10:10\n");
    ::unlink(err.c_str());
}

// A field that starts 10 columns before the right edge of the main screen's last row wraps onto
// a new line, which scrolls the screen up: the field goes up with it, and every later rewrite,
// rub-out and cursor move lands where its characters stand. The edit ends with the cursor after
// the text, where the program's next line is written.
TEST_P(ConInput, FieldsThatScrollTheScreenUnderCurses) {
    struct Case {
        const char* scenario;
        std::string keys;
        const char* first;  // the screen line the field starts on, from column 70
        const char* next;   // how the line after it starts
    };
    const Case cases[] = {
        // Edit mode: the text written on entry already wraps; overwrite its first character.
        {"EDITEND", "X\r", "Xbcdefghij", "klmnopedit [Xbcdefghijklmnop] INP=0"},
        // Typed past the edge, back over it, a rub-out and an overwrite before it.
        {"FIELDEND", "ABCDEFGHIJKLMNO" + std::string(10, '\x08') + "\x7f" + "Z\r", "ABCDZGHIJK",
         "LMNOedit [ABCDZGHIJKLMNO] INP=0"},
        // INPUT rubs out back across the edge.
        {"INPUTEND", "ABCDEFGHIJKL\x7f\x7f\x7f\x7fXY\r", "ABCDEFGHXY", "[ABCDEFGHXY] INP=0"},
    };
    for (const Case& c : cases) {
        ovtest::Tmux tmux;
        ASSERT_TRUE(tmux.Start("env TERM=xterm-256color LC_ALL=C.UTF-8 " +
                               ovtest::ShellQuote(kit::ProgramPath("concurses", build())) + " " + c.scenario +
                               "; echo EXIT=$?"));
        ASSERT_TRUE(tmux.WaitForScreen("ready")) << c.scenario << "\n" << tmux.Capture();
        tmux.SendKeys(c.keys);
        ASSERT_TRUE(tmux.WaitForScreen("INP=")) << c.scenario << "\n" << tmux.Capture();
        const std::vector<std::string> lines = tmux.Lines();
        const std::string first = std::string(70, ' ') + c.first;
        size_t at = 0;
        while (at < lines.size() && lines[at] != first) ++at;
        if (at + 1 < lines.size())
            EXPECT_EQ(lines[at + 1].rfind(c.next, 0), 0u) << c.scenario << "\n" << tmux.Capture();
        else
            ADD_FAILURE() << c.scenario << ": no line holds the field's start\n" << tmux.Capture();
        // Nothing of the field is left anywhere else on the screen.
        int shown = 0;
        for (const std::string& l : lines) shown += has(l, std::string(c.first).substr(0, 4)) ? 1 : 0;
        EXPECT_EQ(shown, 2) << c.scenario << "\n" << tmux.Capture();
        tmux.SendKeys("x");
        EXPECT_TRUE(tmux.WaitForScreen("EXIT=0")) << c.scenario << "\n" << tmux.Capture();
    }
}

// A field in a window that drops what passes its right edge ends at that edge: INPUT and the
// editor take no key beyond it, the cursor stays on the field's row, and the rows around it stay
// as they were through 26 letters for 14 places, a move back and one more letter. The answer
// holds what the field showed.
TEST_P(ConInput, FieldsEndAtTheRightEdgeOfAWindowThatClips) {
    struct Case {
        const char* scenario;
        const char* why;
    };
    const Case cases[] = {
        {"CLIPINPUT", "INPUT: Left rubs out the N"},
        {"CLIPEDIT", "the editor: Left moves onto the N, which the Q overwrites"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scenario) + ", " + c.why);
        ovtest::Tmux tmux;
        ASSERT_TRUE(tmux.Start("env TERM=xterm-256color LC_ALL=C.UTF-8 " +
                               ovtest::ShellQuote(kit::ProgramPath("concurses", build())) + " " + c.scenario +
                               "; echo EXIT=$?"));
        ASSERT_TRUE(tmux.WaitForScreen("name:")) << tmux.Capture();
        const std::vector<std::string> before = tmux.Lines();
        tmux.SendKeys("ABCDEFGHIJKLMNOPQRSTUVWXYZ\x1b[DQ");
        EXPECT_TRUE(tmux.WaitForScreen("name: ABCDEFGHIJKLMQ", 120000)) << tmux.Capture();
        const std::vector<std::string> after = tmux.Lines();
        size_t field = 0;
        while (field < after.size() && after[field].find("name: ") == std::string::npos) ++field;
        ASSERT_LT(field, after.size()) << tmux.Capture();
        ASSERT_EQ(before.size(), after.size()) << tmux.Capture();
        for (size_t i = 0; i < after.size(); ++i)
            if (i != field) {
                EXPECT_EQ(after[i], before[i]) << "row " << i << "\n" << tmux.Capture();
            }
        // The cursor on the row, on the Q or just after it.
        size_t start = 0;  // the field's column: characters, not bytes, before it
        for (size_t i = 0; i < after[field].find("name: ") + 6; ++i)
            if ((static_cast<unsigned char>(after[field][i]) & 0xC0) != 0x80) ++start;
        const std::string at = tmux.Display("#{cursor_x},#{cursor_y}");
        EXPECT_TRUE(at == std::to_string(start + 13) + "," + std::to_string(field) ||
                    at == std::to_string(start + 14) + "," + std::to_string(field))
            << at << "\n" << tmux.Capture();
        tmux.SendKeys("\r");
        EXPECT_TRUE(tmux.WaitForScreen("answer [ABCDEFGHIJKLMQ] INP=0", 120000)) << tmux.Capture();
        tmux.SendKeys("x");
        EXPECT_TRUE(tmux.WaitForScreen("EXIT=0")) << tmux.Capture();
    }
}

// Standard input from a pipe: lines end at line feeds, the end of input ends INPUT with 0.
TEST_P(ConInput, PipedInput) {
    kit::Options o;
    o.input = "one\ntwo\n";
    o.args = {"INPUT", "3"};
    auto r = kit::RunProgram("coninput", build(), o);
    EXPECT_EQ(r.code(), 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "[one] INP=0")) << r.out;
    EXPECT_TRUE(has(r.out, "[two] INP=0")) << r.out;
    EXPECT_TRUE(has(r.out, "?>[] INP=0")) << r.out;
    EXPECT_FALSE(r.timedOut);
}

// A UTF-8 console from a pipe: a negation sign reads as c cedilla; bytes that start no character
// are skipped.
TEST_P(ConInput, PipedUtf8) {
    kit::Options o;
    o.input = "a\xff" "b\xc2\xac" "c\xac" "d\n";
    o.args = {"KEYS", "7"};
    o.env["b_redircharset"] = "UTF8";
    auto r = kit::RunProgram("coninput", build(), o);
    EXPECT_EQ(r.code(), 0) << r.err;
    std::string out;
    for (char c : r.out)
        if (c != '\r') out += c;
    EXPECT_TRUE(has(out, "key 97\nkey 98\nkey 231\nkey 99\nkey 100\nkey 10\nkey -1\n")) << r.out;
}

TEST_P(ConInput, RedirectStandardOutput) {
    ovtest::MakeDirs("/tmp/redir");
    kit::Options o;
    o.args = {"REDIRECT"};
    o.env["KIT_PATH"] = "/tmp/redir/out.txt";
    auto r = kit::RunProgram("coninput", build(), o);
    EXPECT_EQ(r.code(), 0) << r.err;
    EXPECT_EQ(ovtest::ReadFile("/tmp/redir/out.txt"), "redirected\n");
    EXPECT_TRUE(has(r.err, "device=2 stdout=1")) << r.err;
    // A path that cannot be opened falls back to the terminal, and without one to /dev/null.
    o.env["KIT_PATH"] = "/tmp/redir/missing/out.txt";
    r = kit::RunProgram("coninput", build(), o);
    EXPECT_EQ(r.code(), 0) << r.err;
    EXPECT_FALSE(has(r.out, "redirected")) << r.out;
    EXPECT_TRUE(has(r.err, "stdout=1")) << r.err;
}

// SIGTERM while the program waits for a key ends it at once, the statement that waited left
// undone: the terminal is given back, the status is the break's 254, and a line says where it
// waited. Every kind of wait, with and without a time-out running.
TEST_P(ConInput, SigtermEndsAKeyWait) {
    struct Case {
        std::vector<std::string> args;
        const char* prompt;
    };
    const Case cases[] = {
        {{"INPUT"}, "?>"},
        {{"FIELD", "5"}, "field:"},
        {{"KEYS", "1"}, "ready"},
        {{"TIMEOUTGOTO", "50", "ON"}, "?>"},
        {{"WAIT", "NONE", "PLAIN"}, "waiting"},
        {{"WAIT", "NONE", "MARK"}, "waiting"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "") + " " + (c.args.size() > 2 ? c.args[2] : ""));
        ovtest::PtyChild child;
        std::vector<std::string> argv = {kit::ProgramPath("coninput", build())};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ASSERT_TRUE(child.Exec(argv, terminfo()));
        EXPECT_TRUE(kit::AnswerCursorQuestion(child)) << child.Output();
        ASSERT_TRUE(child.WaitFor(c.prompt)) << child.Output();
        const struct termios waiting = child.Modes();
        ::kill(child.Pid(), SIGTERM);
        int status = child.Finish();
        ASSERT_TRUE(WIFEXITED(status)) << status << child.Output();
        EXPECT_EQ(WEXITSTATUS(status), 254) << child.Output();
        EXPECT_TRUE(has(child.Output(), "Statement not done, program ended by SIGTERM in kit.b:main")) << child.Output();
        // Nothing the wait would have given was taken as typed.
        EXPECT_FALSE(has(child.Output(), "INP=")) << child.Output();
        EXPECT_FALSE(has(child.Output(), "key ")) << child.Output();
        EXPECT_FALSE(has(child.Output(), "wait 0")) << child.Output();
        EXPECT_FALSE(has(child.Output(), "timed out")) << child.Output();
        // The program's key modes are gone from the terminal.
        EXPECT_FALSE(ovtest::SameModes(child.Modes(), waiting)) << ovtest::DescribeModes(child.Modes());
    }
}

// The same under curses: the screen is given back and the line stands below it.
TEST_P(ConInput, SigtermEndsAKeyWaitUnderCurses) {
    const std::string pidFile = "/tmp/concurses.pid";
    for (std::string scenario : {"INPUTEND", "FIELDEND", "TIMEOUT 50"}) {
        SCOPED_TRACE(scenario);
        ::unlink(pidFile.c_str());
        ovtest::Tmux tmux;
        ASSERT_TRUE(tmux.Start("sh -c 'echo $$ >" + pidFile + "; exec env TERM=xterm-256color LC_ALL=C.UTF-8 " +
                               ovtest::ShellQuote(kit::ProgramPath("concurses", build())) + " " + scenario +
                               "'; echo EXIT=$?"));
        ASSERT_TRUE(ovtest::WaitForFileText(pidFile, "\n")) << tmux.Capture();
        const pid_t pid = pid_t(std::stol(ovtest::ReadFile(pidFile)));
        ASSERT_TRUE(tmux.WaitForScreen(scenario == "TIMEOUT 50" ? "?>" : "ready")) << tmux.Capture();
        ::kill(pid, SIGTERM);
        ASSERT_TRUE(tmux.WaitForScreen("EXIT=")) << tmux.Capture();
        const std::string after = tmux.Capture();
        EXPECT_TRUE(has(after, "EXIT=254")) << after;
        EXPECT_TRUE(has(after, "Statement not done, program ended by SIGTERM in kit.b:main")) << after;
        EXPECT_FALSE(has(after, "INP=")) << after;
        EXPECT_FALSE(has(after, "timed out")) << after;
        ::unlink(pidFile.c_str());
    }
}

// The same on the remote terminal: the program stops waiting for the service's key (whose answer
// comes only with a key), gives the terminal back and ends with the line.
TEST_P(ConInput, SigtermEndsAKeyWaitOnTheRemoteTerminal) {
    const std::string pidFile = "/tmp/conremote.pid";
    const std::string hubLog = "/tmp/conremotehub.log";
    ::unlink(pidFile.c_str());
    ovtest::RemoveTree(hubLog);
    ovtest::WriteFile("/tmp/conremotehub.script", "");
    ovtest::Tmux hub, client;
    ASSERT_TRUE(hub.Start("env LC_ALL=C.UTF-8 TERM=xterm-256color " +
                          ovtest::ShellQuote(ovtest::ProgramDir() + "peer_panelhub") + " " + hubLog +
                          " /tmp/conremotehub.script"));
    ASSERT_TRUE(ovtest::WaitForFileText(hubLog, "ready", 120000));
    ASSERT_TRUE(client.Start("sh -c 'echo $$ >" + pidFile +
                             "; exec env -u __ovwmsocket__ -u b_leader b_panelhub=1 b_ovwm=1 b_tty=/dev/pts/77 "
                             "TERM=xterm-256color LC_ALL=C.UTF-8 " +
                             ovtest::ShellQuote(kit::ProgramPath("concurses", build())) + " INPUTEND'; echo EXIT=$?"));
    ASSERT_TRUE(ovtest::WaitForFileText(pidFile, "\n")) << client.Capture();
    const pid_t pid = pid_t(std::stol(ovtest::ReadFile(pidFile)));
    ASSERT_TRUE(hub.WaitForScreen("ready", 120000)) << hub.Capture();
    // The key is asked of the service: its request stands in the service's log.
    bool asked = false;
    for (int i = 0; i < 120 * 20 && !asked; ++i) {
        asked = ovtest::HubOpcodes(hubLog).find('E') != std::string::npos;
        if (!asked) ::poll(nullptr, 0, 50);
    }
    ASSERT_TRUE(asked) << ovtest::ReadFile(hubLog);
    ::kill(pid, SIGTERM);
    ASSERT_TRUE(client.WaitForScreen("EXIT=", 120000)) << client.Capture();
    const std::string after = client.Capture();
    EXPECT_TRUE(has(after, "EXIT=254")) << after;
    EXPECT_TRUE(has(after, "Statement not done, program ended by SIGTERM in kit.b:main")) << after;
    EXPECT_FALSE(has(hub.Capture(), "INP=")) << hub.Capture();
    ::unlink(pidFile.c_str());
}

// Standard input from a pipe that stays open: SIGTERM ends the INPUT that reads it, as on the
// terminal, and is not taken for the end of the input.
TEST_P(ConInput, SigtermEndsAPipedInput) {
    kit::Options o;
    o.args = {"INPUT"};
    o.holdInput = true;
    o.signal = SIGTERM;
    o.signalAfter = "?>";
    auto r = kit::RunProgram("coninput", build(), o);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.code(), 254) << r.out << r.err;
    EXPECT_FALSE(has(r.out, "INP=")) << r.out;
    EXPECT_TRUE(has(r.err, "Statement not done, program ended by SIGTERM in kit.b:main")) << r.err;
}
