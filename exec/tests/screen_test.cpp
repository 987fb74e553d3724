// The screen and control statements on the plain stream: scripts run as ovexec with standard
// output a file (each 13 shows as a new line) and standard input /dev/null or a pipe, and the
// control names looked up in-process.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "base/scr.h"
#include "exec/tests/inproc.h"
#include "exec/tests/run.h"
#include "wman/stack.h"

using extest::ErrorReport;
using extest::Line;
using extest::Work;
using ovrin::Ovrin;

namespace {

// One script and what its run must give. The last two fields have defaults, so a row that expects
// status 0 and passes no arguments can stop after out.
struct Case {
    const char* name;
    std::string script;
    std::string out;  // the whole of standard output, unless empty and code is non-zero
    int code = 0;
    std::vector<std::string> args = {};
};

// Runs each case in a Work of its own, so one script's log and files are not mixed with the next
// one's expectations by this loop.
void runCases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        Work w("screen");
        auto r = w.RunScript(c.script, c.args);
        EXPECT_FALSE(r.signaled()) << c.name;
        EXPECT_EQ(r.code(), c.code) << c.name << "\n" << r.out;
        // An empty out means two things: with status 0 the output must be empty, with another
        // status it is not compared at all. So a row such as "&QUIT 3" with "" checks the status
        // alone.
        if (c.code == 0 || !c.out.empty()) {
            EXPECT_EQ(r.out, c.out) << c.name;
        }
    }
}

// A script that must stop with an error report. Here code comes before line; both are int, so two
// numbers in the wrong order still compile.
struct ErrorCase {
    const char* name;
    std::string script;
    std::string message;
    int code;
    int line;
};

// Looks for the report somewhere in the output instead of comparing the whole, because the script
// may have written text before the error and the report goes on with a place in the interpreter's
// own source.
void runErrors(const std::vector<ErrorCase>& cases) {
    for (const auto& c : cases) {
        Work w("screenerr");
        auto r = w.RunScript(c.script);
        EXPECT_EQ(r.code(), c.code) << c.name << "\n" << r.out;
        EXPECT_NE(r.out.find(ErrorReport(c.message, "s.ex", c.line)), std::string::npos) << c.name << "\n" << r.out;
    }
}

// Uses the steady clock, so a change of the system time during a test does not distort the
// measured wait.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// A known name gives a string of exactly one character, an unknown or empty one gives an empty
// string. Lower case and several short forms count too: "C", "CR" and "clear" all give 12.
TEST(Crt, ControlNamesAndLineDrawing) {
    struct Name {
        const char* name;
        int code;  // -1: no code
    };
    for (const Name& n : std::vector<Name>{
             {"CLEAR", 12}, {"C", 12}, {"CR", 12}, {"clear", 12}, {"HOME", 1}, {"H", 1},
             {"BEL", 7},    {"BELL", 7}, {"RVON", 14}, {"RVOFF", 15}, {"ULON", 11}, {"ULOFF", 22},
             {"UP", 26},    {"DOWN", 10}, {"DL", 18}, {"DC", 20}, {"TAB", 9}, {"NL", 128},
             {"SOFF", 131}, {"ULC", 160}, {"urc", 161}, {"DVERT", 185}, {"DVER", 185}, {"VERT", 170},
             {"HOR", 169},  {"HORIZONTAL", 169}, {"DHOR", 184}, {"FWI", 164}, {"DFWI", 179},
             {"RURC", 172}, {"UI", 167}, {"RIGHT", 6}, {"LEFT", 8}, {"", -1}, {"NOPE", -1},
             {"XYZ", -1},   {"ESCAPE", -1}, {"9", -1},
         }) {
        const CBString got = ovexec::Crt(n.name);
        if (n.code < 0) {
            EXPECT_EQ(got.length(), 0) << n.name;
        } else {
            // Stops the test here on a wrong length, since the next check reads the first
            // character.
            ASSERT_EQ(got.length(), 1) << n.name;
            // Codes from 128 up are negative where char is signed: 185 would compare as -71
            // without the cast.
            EXPECT_EQ(static_cast<unsigned char>(got[0]), n.code) << n.name;
        }
    }
}

// Calls the parser in-process because its results are state, not output. Part of that state is in
// the line's own fields, part in Ovrin and t_bStackShow, which outlive the Line.
TEST(Control, WordsSetTheOptions) {
    // Words take effect from left to right, so the later of two opposites wins: NOTRACE TRACE
    // leaves tracing on, DEBUG NODEBUG leaves it off. BOGUS is passed over without an error, and
    // the position must still reach the end of the line.
    Line l("CASE u NOTRACE TRACE DEBUG NODEBUG OFF AUTOCR 3 PROMPT \"Name? \" NOSTACK BOGUS");
    ovexec::ParseControl(&l.p);
    EXPECT_EQ(Ovrin->cCase, 'U');
    EXPECT_TRUE(l.p.bTrace);
    EXPECT_FALSE(l.p.bDebug);
    EXPECT_FALSE(l.p.bOn);
    EXPECT_EQ(l.p.iAutoCR, 3);
    EXPECT_EQ(std::string(Ovrin->sPrompt.c_str()), "Name? ");
    EXPECT_FALSE(ovrin::t_bStackShow);
    EXPECT_EQ(*l.p.pPos, '\0');

    // The same options are now turned the other way, so values left from the first call cannot
    // pass for results. A word may come from a variable, in lower case, and AUTOCR takes its
    // number from a quoted string.
    l.Str("&W", "stack");
    l.Set("ON &W CASE m AUTOCR \"0\"");
    ovexec::ParseControl(&l.p);
    EXPECT_TRUE(l.p.bOn);
    EXPECT_TRUE(ovrin::t_bStackShow);
    EXPECT_EQ(Ovrin->cCase, 'M');
    EXPECT_EQ(l.p.iAutoCR, 0);
}

// The blank first line and the OFF before CASE show that the report counts lines and that a valid
// word in front does not hide the error after it.
TEST(Control, BadArgumentsAreSyntaxErrors) {
    runErrors({
        {"autocr at the end", "&CONTROL AUTOCR\n", "Syntax error", 255, 1},
        {"autocr of a word", "&CONTROL AUTOCR (\n", "Syntax error", 255, 1},
        {"case x", "&CONTROL CASE X\n", "Syntax error", 255, 1},
        {"case at the end", "\n&CONTROL OFF CASE\n", "Syntax error", 255, 2},
        {"prompt alone", "&CONTROL PROMPT\n", "Syntax error", 255, 1},
    });
}

TEST(Control, TraceDebugEchoAndPrompt) {
    Work w("control");
    auto r = w.RunScript("&CONTROL TRACE\n&X = 1\n&CONTROL NOTRACE\n&Y = 2\n");
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(r.out, "<2: &X = 1>\r\n<3: &CONTROL NOTRACE>\r\n");

    r = w.RunScript("&CONTROL DEBUG\n&TYPE hi\n");
    // The first token is the end of the &CONTROL line itself, read after DEBUG took effect. The
    // text after &TYPE is not split into tokens, so "hi" has no token line.
    EXPECT_EQ(r.out, "token type = TokenEol|\r\ntoken type = TokenStatement|&TYPE\r\nhi\r\n");

    r = w.RunScript("LOG A\n&CONTROL OFF\nLOG B\n&CONTROL ON\nLOG C\n");
    // OFF stops the echo of command lines, not the commands: B is absent here but present in the
    // log below.
    EXPECT_EQ(r.out, "\r\nLOG A\r\n\r\nLOG C\r\n");
    EXPECT_EQ(w.Log(), "log [A]\nlog [B]\nlog [C]\n");

    r = w.RunScript("&READ &A\n&CONTROL PROMPT \"Name? \"\n&READ &B\n");
    // The prompt is written even when there is no input to read; " :" is the one used until PROMPT
    // sets another.
    EXPECT_EQ(r.out, " :\r\nName? \r\n");
}

// Blanks at both ends are dropped and those between words kept. A backslash at the very end holds
// back the line end, elsewhere it is plain text. An unset variable prints nothing; &&P goes
// through P, which holds "N", to &N and prints 7.
TEST(Type, TextVariablesCommentAndLineEnd) {
    runCases({
        {"variable", "&N = 5\n&TYPE Total: &N\n", "Total: 5\r\n"},
        {"no line end", "&TYPE A\\\n&TYPE B\n", "AB\r\n"},
        {"comment", "&TYPE A;B\n", "A\r\n"},
        {"trimmed", "&TYPE \t  two  words \t\n", "two  words\r\n"},
        {"quotes and backslashes", "&TYPE \"q\" a\\b \\ c\n", "\"q\" a\\b \\ c\r\n"},
        {"lone ampersands", "&TYPE x & y &\n", "x & y &\r\n"},
        {"unset and indirect", "&P = \"N\"\n&N = 7\n&TYPE [&NOPE] &&P\n", "[] 7\r\n"},
        {"double and string", "&D = 2.5\n&S = \"s t\"\n&TYPE &D&S\n", "2.5s t\r\n"},
        {"nothing", "&TYPE\n&TYPE ;x\n", "\r\n\r\n"},
    });
}

// Inside the block variables are still replaced and outer blanks dropped, but a semicolon starts
// no comment. The closing word may be in lower case with text after it, and the end of the file
// also closes the block.
TEST(Type, BegtypePrintsLinesUntilEnd) {
    runCases({
        {"up to end", "&N = 5\n&BEGTYPE ignored\n  one &N  \n\ntwo; not a comment\n&end of it\n&TYPE after\n",
         "one &N\r\n\r\ntwo; not a comment\r\nafter\r\n"},
        {"to the end of the file", "&BEGTYPE\nA\nB\n", "A\r\nB\r\n"},
        {"lines are traced", "&CONTROL TRACE\n&BEGTYPE\nA\n&END\n",
         "<2: &BEGTYPE>\r\n<3: A>\r\nA\r\n<4: &END>\r\n"},
    });
    runErrors({
        {"counted lines", "&BEGTYPE\nA\n&END\n&IF\n", "Syntax error", 255, 4},
        {"end alone", "&TYPE x\n&END\n", "No pending &BEGSTACK or &BEGTYPE", 3, 2},
    });
}

// Codes 7, 12 and 1 reach the stream as single bytes, while line drawing becomes a Unicode
// character: ULC is code 160 and comes out as U+250C. Where a statement shows nothing, a following
// &TYPE proves that the script went on.
TEST(Screen, SpaceAndControlsOnThePlainStream) {
    runCases({
        {"space 2", "&SPACE 2\n", "\r\n\r\n"},
        {"space 0", "&SPACE 0\n", ""},
        {"space negative", "&SPACE -1\n", ""},
        {"space 40000", "&SPACE 40000\n", ""},
        {"space of a string", "&SPACE \"1\"\n", "\r\n"},
        {"unknown control", "&CRT NOPE\n&CRT \"\"\n", ""},
        {"bell", "&CRT BELL\n", "\a"},
        {"clear and home", "&CRT CLEAR\n&CRT HOME\n", "\f\x01"},
        {"line drawing", "&CRT ULC\n&CRT \"dvert\"\n", "\u250c\u2551"},
        {"a move shows nothing on a stream", "&CRT 10 5\n&CRT 1.5 \"x\"\n&TYPE ok\n", "ok\r\n"},
        {"menu", "&MENU\n&TYPE ok\n", "ok\r\n"},
        {"esc", "&ESC O ON\n&ESC p off\n&ESC \"W\" OFF\n&TYPE ok\n", "ok\r\n"},
    });
    runErrors({
        {"menu with text", "&MENU x\n", "Syntax error", 255, 1},
        {"esc q", "&ESC Q ON\n", "Syntax error", 255, 1},
        {"esc maybe", "&ESC O MAYBE\n", "Syntax error", 255, 1},
        {"esc alone", "&ESC\n", "Syntax error", 255, 1},
    });
}

// &0 keeps the script's name while the others move down. &INDEX counts &0 as well: A and B give 3,
// and 2 after one shift. With no argument left it is 0, not 1.
TEST(Shift, ArgumentsMoveDown) {
    const std::string show = "&I = &INDEX\n&TYPE <&0><&1><&2><&3> &I\n";
    runCases({
        {"once", "&SHIFT\n" + show, "<s.ex><B><><> 2\r\n", 0, {"A", "B"}},
        {"zero is one", "&SHIFT 0\n" + show, "<s.ex><B><><> 2\r\n", 0, {"A", "B"}},
        {"twice", "&SHIFT 2\n" + show, "<s.ex><C><><> 2\r\n", 0, {"A", "B", "C"}},
        {"more than there are", "&SHIFT 5\n" + show, "<s.ex><><><> 0\r\n", 0, {"A", "B"}},
        {"negative", "&SHIFT -3\n" + show, "<s.ex><A><B><> 3\r\n", 0, {"A", "B"}},
        {"no arguments", "&SHIFT\n&SHIFT\n" + show, "<s.ex><><><> 0\r\n"},
        {"all arguments follow", "&SHIFT\nLOG &*\n", "\r\nLOG  B C\r\n", 0, {"A", "B", "C"}},
    });
}

// The status is cut to a whole number, 2.9 to 2, and the system keeps its low eight bits, so 256
// ends as 0. In the row "alone" the empty output also proves that LOG A did not run, as its echo
// would show.
TEST(Quit, EndsWithTheStatus) {
    runCases({
        {"alone", "&QUIT\nLOG A\n", "", 0},
        {"three", "&QUIT 3\nLOG A\n", "", 3},
        {"256", "&QUIT 256\n", "", 0},
        {"a double", "&QUIT 2.9\n", "", 2},
        {"a variable", "&R = 7\n&QUIT &R\n", "", 7},
        {"a value without type", "&QUIT &NOPE\n", "", 0},
        {"after a stack", "&STACK A\n&QUIT 4\n", "", 4},
    });
    // A string given to &QUIT is run as a last command instead of being a status. The script then
    // ends with 0, even after EXIT3, which itself returns 3.
    Work w("quitcmd");
    w.Command("dir");
    auto r = w.RunScript("&QUIT \"DIR\"\nLOG A\n");
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(w.Log(), "dir\n");
    EXPECT_EQ(r.out, "\r\nDIR\r\n");
    r = w.RunScript("&QUIT \"EXIT3\"\n");
    EXPECT_EQ(r.code(), 0);
}

TEST(Skip, DropsLines) {
    Work w("skip");
    struct S {
        const char* skip;
        const char* log;
    };
    for (const S& s : std::vector<S>{{"2", "log [C]\n"}, {"0", "log [A]\nlog [B]\nlog [C]\n"},
                                      {"-1", "log [A]\nlog [B]\nlog [C]\n"}, {"9", ""}}) {
        // All rows share one Work, so the log is removed first; otherwise lines logged by an
        // earlier row could be counted for this one.
        ovtest::RemoveTree(w.log());
        auto r = w.RunScript(std::string("&CONTROL OFF\n&SKIP ") + s.skip + "\nLOG A\nLOG B\nLOG C\n");
        EXPECT_EQ(r.code(), 0) << s.skip;
        EXPECT_EQ(w.Log(), s.log) << s.skip;
    }
    auto r = w.RunScript("&CONTROL TRACE OFF\n&SKIP 1\n&X = 1\n&IF\n");
    EXPECT_EQ(r.code(), 255);
    EXPECT_NE(r.out.find("<3: &X = 1>\r\n<4: &IF>"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(ErrorReport("Syntax error", "s.ex", 4)), std::string::npos) << r.out;
}

TEST(Sleep, WaitsOrReturnsAtOnce) {
    Work w("sleep");
    // Each of these would wait for hours or days when it waited at all.
    for (const char* s : {"-1", "\"-1\"", "\"25:61:00\"", "\"00:00:00\"", "\"12:ab\"", "0"}) {
        auto start = std::chrono::steady_clock::now();
        auto r = w.RunScript(std::string("&SLEEP ") + s + "\n&TYPE ok\n");
        EXPECT_LT(secondsSince(start), 60.0) << s;
        EXPECT_EQ(r.out, "ok\r\n") << s;
    }
    auto start = std::chrono::steady_clock::now();
    auto r = w.RunScript("&SLEEP 1\n&SLEEP \"1\"\n&SLEEP 0.9\n&TYPE ok\n");
    // The limit is 2.0, not 2.9, so the test holds whether or not the fraction in 0.9 is waited
    // for. The string "1" must count as one second like the number.
    EXPECT_GE(secondsSince(start), 2.0);
    EXPECT_EQ(r.out, "ok\r\n");

    // A time of day two seconds on, unless that crosses midnight.
    time_t soon = time(nullptr) + 2;
    struct tm t;
    localtime_r(&soon, &t);
    // Just after midnight the target would be a smaller time of day than now, so the check is left
    // out for the whole minute 00:00.
    if (t.tm_hour != 0 || t.tm_min != 0) {
        char text[16];
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
        start = std::chrono::steady_clock::now();
        r = w.RunScript(std::string("&SLEEP \"") + text + "\"\n&TYPE ok\n");
        // time() drops the fraction of the second, so the real distance can be little over one
        // second: at 10:00:00.9 the target is 10:00:02, 1.1 seconds away.
        EXPECT_GE(secondsSince(start), 1.0) << text;
        EXPECT_EQ(r.out, "ok\r\n");
    }
    runErrors({{"no value", "&SLEEP\n", "Syntax error", 255, 1}});
}

// A second &ERROR replaces the first, and &retcode in it is filled in when a command fails, not
// when the line is set. The line may also be a statement such as &TYPE, and a failing last command
// leaves the script's own status 0.
TEST(Error, LineRunsAfterEveryFailingCommand) {
    Work w("error");
    auto r = w.RunScript("&CONTROL OFF\n&ERROR LOG E1\n&ERROR   LOG E2 &retcode\nEXIT3\nLOG A\nEXIT3\n");
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(w.Log(), "exit3\nlog [E2] [3]\nlog [A]\nexit3\nlog [E2] [3]\n");

    r = w.RunScript("&CONTROL OFF\n&ERROR &TYPE failed &retcode\nEXIT3\n");
    EXPECT_EQ(r.out, "failed 3\r\n");
    runErrors({
        {"alone", "&ERROR\n", "Syntax error", 255, 1},
        {"blanks", "&ERROR   \t\n", "Syntax error", 255, 1},
    });
}

// Standard input holds a line here, and the output must still be "ok" alone, with no prompt or
// pause text.
TEST(Wait, ReturnsAtOnceWithoutATerminal) {
    Work w("wait");
    w.Input("x\n");
    auto r = w.RunScript("&WAIT\n&TYPE ok\n");
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(r.out, "ok\r\n");
}

// Into a pipe the output may wait in the program for a moment, but never past a wait, and a
// command's own output comes between what the script wrote before and after it.
TEST(Type, PipedOutputInOrderAndOutBeforeAWait) {
    Work w("piped");
    std::string script = "&N = 0\n";
    for (int i = 0; i < 3000; ++i) script += "&N = &N + 1\n&TYPE line &N\n";
    // The text before the sleep has no line end, so it must come out because of the wait and not
    // because a line was complete.
    script += "/bin/echo MIDDLE\n&TYPE after\n&TYPE before the sleep\\\n&SLEEP 4\n&TYPE end\n";
    w.Script("s.ex", script);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const auto start = std::chrono::steady_clock::now();
    // Started by hand because the test needs the moment at which text arrives, so the parent must
    // read the pipe while the script is still running.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(w.dir().c_str()) != 0) _exit(120);
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        unsetenv("ovwm");
        execl((extest::BinDir() + "ovexec").c_str(), "ovexec", "s.ex", static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent must give up its own write end, or read() would never report the end of the
    // output and the loop would hang.
    close(fds[1]);
    std::string out;
    double shownAt = -1;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, size_t(n));
        // Searches all the text so far, not just the new piece, since the words can be split
        // between two reads.
        if (shownAt < 0 && out.find("before the sleep") != std::string::npos) shownAt = secondsSince(start);
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const double ended = secondsSince(start);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string want;
    for (int i = 1; i <= 3000; ++i) want += "line " + std::to_string(i) + "\r\n";
    // The command's own line ends with a bare new line because it writes to the pipe itself; the
    // script's lines end with "\r\n". The argument is in lower case by the case rule for command
    // lines.
    want += "\r\n/bin/echo middle\r\nmiddle\nafter\r\nbefore the sleepend\r\n";
    // The command line's echo ("\r%s\r") comes before the command's output.
    EXPECT_EQ(out, want);
    // Without this stop, a shownAt still at -1 would add a second to the difference below instead
    // of showing that the text was never seen.
    ASSERT_GE(shownAt, 0);
    // The sleep lasts 4 seconds; the limit of 3 leaves one second for a reader that gets the text
    // late.
    EXPECT_GE(ended - shownAt, 3.0) << "the text before &SLEEP was held until the end";
}
