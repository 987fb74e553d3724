/*
 * Runs the terminal layer in child processes and compares what they report or print with fixed
 * expectations. Children on a pseudo-terminal hand their values over in a report or in the
 * driver's log; those on a file and /dev/null put them on standard output or in the exit code.
 * Terminal state, window table and character set are globals of the process, so a child for each
 * case keeps one start from affecting the next. Where a child calls the layer directly, TermInit
 * comes before the other Term calls, and the back end it picks decides what they return.
 */
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "base/scr.h"
#include "tests/support/pty.h"
#include "tests/support/report.h"
#include "tests/support/sandbox.h"
#include "tests/support/tmux.h"
#include "tests/support/values.h"
#include "wman/stack.h"
#include "wman/term.h"

using namespace ovrin;
using ovtest::PtyChild;
using ovtest::PtyOptions;
using ovtest::Report;

namespace {


// Runs in the child after TermInit, since the values are that process's own. State, width and
// height of window 0 are joined into one text such as "2 80x24", which a table row can match with
// a single comparison.
void putState(const Report& r) {
    r.Put("emulator", Term.iEmulator);
    r.Put("input", Term.iInput);
    r.Put("isatty0", TermIsatty(0));
    r.Put("isatty1", TermIsatty(1));
    r.Put("line", TermLine());
    r.Put("page", TermPage());
    const Window& w = WinMngr.aWin[0];
    r.Put("win0", std::to_string(w.iState) + " " + std::to_string(w.iWidth) + "x" + std::to_string(w.iHeight));
}

// The path is not quoted here; callers that put it into a shell script pass it through ShellQuote.
std::string wmdemo() { return ovtest::ProgramDir() + "wmdemo"; }

}  // namespace

// Which back end start-up picks, by the terminals it has and the variables it finds.
TEST(TermStart, BackEndFollowsTerminalsAndSettings) {
    // Fields up to requested set up the child; emulator, input, isatty0 and win0 are what it must
    // report.
    struct Case {
        const char* name;
        const char* noovwm;  // nullptr: unset
        const char* term;    // nullptr: unset
        bool stdinTty, stdoutTty;
        int requested;
        int emulator;
        int input;
        int isatty0;
        const char* win0;
    };
    // The pseudo-terminal has 24 rows, so the height shows where the size came from: rows that
    // expect emulator 0 and isatty0 0 get 25, those with emulator 3 get 23, the others 24. A
    // request for 3 ends as 1 when TERM is unset or unknown or the setting is 1.
    const Case cases[] = {
        {"both terminals, 1", "1", "xterm", true, true, 2, 1, 1, 1, "2 80x24"},
        {"no keyboard, 1", "1", "xterm", false, true, 2, 0, 1, 0, "2 80x25"},
        {"3", "3", "xterm", true, true, 2, 0, 1, 0, "2 80x25"},
        {"2", "2", "xterm", true, true, 2, 1, 0, 0, "2 80x24"},
        {"x reads as 0", "x", "xterm", true, true, 2, 2, 2, 1, "2 80x24"},
        {"unset, terminfo", nullptr, "xterm", true, true, 2, 2, 2, 1, "2 80x24"},
        {"unknown terminal", nullptr, "nosuchterm", true, true, 2, 1, 1, 1, "2 80x24"},
        {"no TERM", nullptr, nullptr, true, true, 2, 1, 1, 1, "2 80x24"},
        {"plain asked for", nullptr, "xterm", true, true, 1, 1, 1, 1, "2 80x24"},
        {"curses asked for", nullptr, "xterm", true, true, 3, 3, 3, 1, "2 80x23"},
        {"curses, keyboard only", nullptr, "xterm", true, false, 3, 3, 0, 1, "2 80x23"},
        {"curses, unknown terminal", nullptr, "nosuchterm", true, true, 3, 1, 1, 1, "2 80x24"},
        {"curses, no TERM", nullptr, nullptr, true, true, 3, 1, 1, 1, "2 80x24"},
        {"curses, setting 1", "1", "xterm", true, true, 3, 1, 1, 1, "2 80x24"},
        {"keyboard only", nullptr, "xterm", true, false, 2, 0, 2, 1, "2 80x24"},
        {"no terminal at all", nullptr, "xterm", false, false, 2, 0, 1, 0, "2 80x25"},
    };
    for (const Case& c : cases) {
        Report rep("start");
        PtyOptions o;
        o.rows = 24;
        o.stdinTty = c.stdinTty;
        o.stdoutTty = c.stdoutTty;
        // Standard error follows standard output, so that the case without a terminal has none on
        // descriptor 2 either.
        o.stderrTty = c.stdoutTty;
        // A leading '-' takes the variable out of the child's environment. Without this a value
        // inherited from the shell that runs the tests could pick the back end in the cases that
        // want it unset.
        o.env["-B_NOOVWM"] = "";
        o.env["-TERM"] = "";
        if (c.noovwm) o.env["B_NOOVWM"] = c.noovwm;
        if (c.term) o.env["TERM"] = c.term;
        PtyChild child;
        ASSERT_TRUE(child.Start(
            [&] {
                TermInit(c.requested);
                putState(rep);
                return 0;
            },
            o));
        child.Finish();
        auto v = rep.Values();
        EXPECT_EQ(v["emulator"], std::to_string(c.emulator)) << c.name;
        EXPECT_EQ(v["input"], std::to_string(c.input)) << c.name;
        EXPECT_EQ(v["isatty0"], std::to_string(c.isatty0)) << c.name;
        EXPECT_EQ(v["win0"], c.win0) << c.name;
    }
}

TEST(TermStart, TerminfoTurnsEchoAndLineModeOffAndGivesThemBack) {
    Report rep("modes");
    PtyOptions o;
    o.env["TERM"] = "xterm";
    o.env["-B_NOOVWM"] = "";
    PtyChild child;
    // The program starts its terminal only once the test has read the modes from before it: the
    // start sets modes of its own while it asks the terminal where the cursor stands, and a test
    // that read them then would take those for the terminal's own.
    std::string const go = rep.path + ".go";
    ASSERT_TRUE(child.Start(
        [&] {
            // Waits about a minute at least and then goes on regardless, so a parent that failed
            // early does not leave the child waiting forever.
            for (int i = 0; i < 60000 && ::access(go.c_str(), F_OK) != 0; ++i) ::usleep(1000);
            TermInit(TERM_TERMINFO);
            rep.Put("emulator", Term.iEmulator);
            // Written only after TermInit has returned, so the modes the parent reads on seeing it
            // are the ones the layer has set.
            rep.Put("ready", 1);
            char c = 0;
            // Holds the layer open until the parent has read the modes and typed a key. A read of
            // 0 bytes is tried again; a byte or an error ends the loop.
            while (::read(0, &c, 1) == 0) {
            }
            TermExit();
            rep.Put("exit", 1);
            // The layer starts again after its end, as a program that runs another does.
            TermInit(TERM_TERMINFO);
            rep.Put("again", Term.iEmulator);
            TermExit();
            return 0;
        },
        o));
    // The modes the test left on the terminal before the program ran.
    struct termios before = child.Modes();
    ovtest::WriteFile(go, "");
    ASSERT_TRUE(ovtest::WaitForFileText(rep.path, "ready=1"));
    struct termios during = child.Modes();
    EXPECT_EQ(during.c_lflag & (ECHO | ICANON), 0u) << ovtest::DescribeModes(during);
    // With ICRNL off the Enter key arrives as 13 and is not turned into 10.
    EXPECT_EQ(during.c_iflag & ICRNL, 0u);
    // One byte is enough to end a read, and no timer ends it sooner.
    EXPECT_EQ(during.c_cc[VMIN], 1);
    EXPECT_EQ(during.c_cc[VTIME], 0);
    // No line end follows the key: it reaches the child's read only because line mode is off.
    ASSERT_TRUE(child.Write("k"));
    child.Finish();
    struct termios after = child.Modes();
    // By now the child has started and ended the layer twice, so this also covers the modes given
    // back by the second end.
    EXPECT_TRUE(ovtest::SameModes(before, after)) << ovtest::DescribeModes(before) << " / "
                                                  << ovtest::DescribeModes(after);
    auto v = rep.Values();
    EXPECT_EQ(v["emulator"], "2");
    EXPECT_EQ(v["again"], "2");
}

// stty -g before the program, from a command the program runs, and after it: all the same.
TEST(TermStart, ChildCommandsSeeTheSavedModes) {
    // The second run step shows that the modes are handed back again after the layer has taken the
    // terminal over once more between two commands.
    for (const char* backend : {"1", "2", "3"}) {
        std::string script = "stty -g > /tmp/before; " + ovtest::ShellQuote(wmdemo()) +
                             " --log /tmp/demo.log init:" + backend +
                             " 'run:stty -g > /tmp/during' 'run:stty -g > /tmp/during2' exit; stty -g > /tmp/after";
        PtyOptions o;
        o.env["TERM"] = "xterm";
        PtyChild child;
        ASSERT_TRUE(child.Exec({"sh", "-c", script}, o));
        child.Finish();
        std::string before = ovtest::ReadFile("/tmp/before");
        // If stty failed, all the files would be empty and equal, and the comparisons below would
        // pass without testing anything.
        EXPECT_FALSE(before.empty());
        EXPECT_EQ(ovtest::ReadFile("/tmp/during"), before) << backend;
        EXPECT_EQ(ovtest::ReadFile("/tmp/during2"), before) << backend;
        EXPECT_EQ(ovtest::ReadFile("/tmp/after"), before) << backend;
        EXPECT_NE(ovtest::ReadFile("/tmp/demo.log").find("done=1"), std::string::npos);
        // Otherwise the next back end could pass on the done=1 of this one.
        ovtest::RemoveTree("/tmp/demo.log");
    }
}

// Keys typed while a command runs stay the user's, in the order typed, on every back end: the
// program reads the first of them after the command, and the shell the line it left unread. The
// test plays a terminal that answers every question for the cursor at once, after the keys
// typed before it.
TEST(TermStart, KeysTypedWhileACommandRunsAreKept) {
    for (const char* backend : {"1", "2", "3"}) {
        SCOPED_TRACE(std::string("back end ") + backend);
        const std::string log = "/tmp/ahead.log", running = "/tmp/ahead.running", typed = "/tmp/ahead.typed";
        // The files are signals between test and command; one left from the round before would let
        // a side go on too early.
        for (const std::string& f : {log, running, typed}) ::unlink(f.c_str());
        // The command announces itself with one file and then stays until the other appears, which
        // gives the test a sure span in which to type. After the driver exits, the shell reads a
        // line from the same terminal.
        std::string script = ovtest::ShellQuote(wmdemo()) + " --log " + log + " init:" + backend +
                             " 'run:touch " + running + "; while [ ! -e " + typed +
                             " ]; do sleep 0.05; done' keys:3 exit; read -r l; echo \"read:$l\"";
        PtyOptions o;
        o.env["TERM"] = "xterm";
        o.env["-B_NOOVWM"] = "";
        PtyChild child;
        ASSERT_TRUE(child.Exec({"sh", "-c", script}, o));
        size_t answered = 0;
        // Count covers the whole output so far, so answered keeps each question from getting a
        // second reply. The reply puts the cursor at row 24, column 1.
        auto answer = [&] {
            for (; answered < child.Count("\033[6n"); ++answered) child.Write("\033[24;1R");
        };
        // Reading for 20 ms at a time (for a text that never comes) takes in every question.
        for (int i = 0; i < 3000 && ::access(running.c_str(), F_OK) != 0; ++i) {
            child.WaitFor("\x01", 20);
            answer();
        }
        ASSERT_EQ(::access(running.c_str(), F_OK), 0) << child.Output();
        // keys:3 takes a, b and c, logged as 97,98,99, and "line" with its Enter is left for the
        // shell. The file that ends the command is written after the keys, so they arrive while it
        // still runs.
        ASSERT_TRUE(child.Write("abcline\r"));
        ovtest::WriteFile(typed, "");
        bool read = false;
        for (int i = 0; i < 1000 && !read; ++i) {
            // The prefix comes only from the shell's echo command, so the terminal's own echo of
            // the typed keys cannot match.
            read = child.WaitFor("read:line", 20);
            answer();
        }
        EXPECT_TRUE(read) << child.Output();
        // Keys that were thrown away leave the program waiting for them: the hang-up ends it.
        if (!read) child.CloseMaster();
        child.Finish();
        EXPECT_NE(ovtest::ReadFile(log).find("keys=97,98,99"), std::string::npos) << ovtest::ReadFile(log);
    }
}

// Standard input from /dev/null and standard output a file: no terminal.
TEST(TermOutput, PlainStreamOnAFile) {
    auto r = ovtest::RunChild([] {
        int fd = ::open("/dev/null", O_RDONLY);
        ::dup2(fd, 0);
        ovtest::FreshStdout();
        // Takes the character type from LC_ALL below; the expected two bytes for \xC1 are its
        // UTF-8 form.
        std::setlocale(LC_CTYPE, "");
        t_ScrInit();
        TermInit(TERM_TERMINFO);
        TermWrite("a\rb");
        TermPut(13);
        TermTab();
        TermWrite("\xC1|");
        // The write below goes past the stdio buffer, so without the flush the numbers could land
        // ahead of the text.
        std::fflush(stdout);
        char buf[200];
        int n = std::snprintf(buf, sizeof buf, "|%d %d %d %d %d %d %d", Term.iEmulator, TermLine(), TermPage(),
                              TermIsatty(0), TermIsatty(1), TermClass(2), TermHasNCurses());
        return ::write(1, buf, size_t(n)) == n ? 0 : 1;
    },
                                {{"TERM", "xterm"}, {"LC_ALL", "C.UTF-8"}, {"-B_NOOVWM", ""}});
    // A carriage return becomes \r\n both inside a text and from TermPut(13), while the tab goes
    // out as a plain \t. After the second | stand emulator 0, 80 columns, 25 lines, two times no
    // terminal, class -1 and no curses.
    EXPECT_EQ(r.out, "a\r\nb\r\n\t\xC3\xA4||0 80 25 0 0 -1 0");
}

TEST(TermOutput, CountsQueriesAndOddArguments) {
    auto r = ovtest::RunChild([] {
        int fd = ::open("/dev/null", O_RDONLY);
        ::dup2(fd, 0);
        TermInit(TERM_PLAIN);
        std::string out;
        // Results are gathered in a string and written to descriptor 1 at the end, because the
        // steps between redirect the layer's own output.
        auto add = [&](const char* k, long v) { out += std::string(k) + "=" + std::to_string(v) + "\n"; };
        add("writen0", TermWrite("abc", 0));
        add("writenneg", TermWrite("abc", -5));
        add("writenull", TermWrite(nullptr, 3));
        int before = scr.iCharSet;
        // The call returns 0 for the refused 300 as well as for 256 and 512, so only scr.iCharSet
        // tells whether the set was changed.
        add("charset300", TermCharSet(300));
        add("unchanged", scr.iCharSet == before);
        add("gemlo", TermCharSet(256));
        add("nowgemlo", scr.iCharSet);
        add("ovrin", TermCharSet(512));
        add("nowovrin", scr.iCharSet);
        add("move", TermMove(3, 4));
        add("cursor", TermSetCursor(0, CURSOR_OFF));
        // Starting from 7 shows that the call writes 0 to both although it returns -1; the third
        // pointer may be null.
        int row = 7, col = 7;
        add("getcursor", TermGetCursor(&row, &col, nullptr));
        add("row", row);
        add("col", col);
        add("update", TermUpdate(0));
        add("refresh", TermRefresh());
        add("active", TermGetActive());
        int cols = 0, lines = 0;
        TermGetSize(0, &cols, &lines);
        // Packs both numbers into one: 80 * 1000 + 25 gives 80025.
        add("size", cols * 1000 + lines);
        add("line0", TermLine(0));
        add("page0", TermPage(0));
        add("isatty2", TermIsatty(2));
        TermRedirectOut(false);
        // The tens digit is the back end and the units digit the redirect state, so the expected 1
        // means emulator 0 with the redirect on. The input side below is packed the same way.
        add("redirected", Term.iEmulator * 10 + TermInternalRedirect(stdout));
        TermRedirectOut(true);
        add("back", Term.iEmulator);
        TermRedirectIn(false);
        add("inredirected", Term.iInput * 10 + TermInternalRedirect(stdin));
        TermRedirectIn(true);
        add("inback", Term.iInput);
        add("other", TermInternalRedirect(stderr));
        return ::write(1, out.data(), out.size()) == ssize_t(out.size()) ? 0 : 1;
    },
                                {{"-B_NOOVWM", ""}});
    auto v = ovtest::Values(r.out);
    EXPECT_EQ(v["writen0"], "0");
    EXPECT_EQ(v["writenneg"], "0");
    EXPECT_EQ(v["writenull"], "0");
    EXPECT_EQ(v["charset300"], "0");
    EXPECT_EQ(v["unchanged"], "1");
    EXPECT_EQ(v["gemlo"], "0");
    EXPECT_EQ(v["nowgemlo"], "256");
    EXPECT_EQ(v["ovrin"], "0");
    EXPECT_EQ(v["nowovrin"], "512");
    EXPECT_EQ(v["move"], "0");
    EXPECT_EQ(v["cursor"], "2");
    EXPECT_EQ(v["getcursor"], "-1");
    EXPECT_EQ(v["row"], "0");
    EXPECT_EQ(v["col"], "0");
    EXPECT_EQ(v["update"], "0");
    EXPECT_EQ(v["refresh"], "0");
    EXPECT_EQ(v["active"], "0");
    EXPECT_EQ(v["size"], "80025");
    EXPECT_EQ(v["line0"], "80");
    EXPECT_EQ(v["page0"], "25");
    EXPECT_EQ(v["redirected"], "1");
    EXPECT_EQ(v["back"], "1");  // never saved modes: opened again as asked at start
    EXPECT_EQ(v["inredirected"], "1");
    EXPECT_EQ(v["inback"], "1");
    EXPECT_EQ(v["other"], "0");
}

TEST(TermOutput, AMegabyteOfPrintfArrivesWhole) {
    auto r = ovtest::RunChild([] {
        int fd = ::open("/dev/null", O_RDONLY);
        ::dup2(fd, 0);
        TermInit(TERM_PLAIN);
        std::string big(1 << 20, 'y');
        // Every hundredth byte becomes a line feed, which makes lines of 99 letters and leaves the
        // last one, of 76, without an end.
        for (size_t i = 99; i < big.size(); i += 100) big[i] = '\n';
        int r = TermPrintf("%s", big.c_str());
        std::fflush(stdout);
        // The result travels as exit code, since standard output must hold nothing but the text.
        return r == 0 ? 0 : 1;
    });
    EXPECT_EQ(r.code(), 0);
    // The equal size also shows that a line feed goes out alone, with no carriage return added.
    ASSERT_EQ(r.out.size(), size_t(1 << 20));
    EXPECT_EQ(r.out.substr(0, 101), std::string(99, 'y') + "\ny");
}
