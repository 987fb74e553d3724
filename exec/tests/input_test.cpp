// The keyboard stack and line input: &STACK, &BEGSTACK and &READ with standard input a pipe,
// a child script reading what its parent stacked, and the screen statements and typed input in
// a tmux pane.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "exec/tests/run.h"
#include "tests/support/pty.h"
#include "tests/support/tmux.h"

using extest::Work;
using ovtest::ShellQuote;

namespace {

struct Case {
    const char* name;
    std::string script;
    std::string input;  // on a pipe
    std::string out;
};

void runCases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        Work w("input");
        w.Input(c.input);
        auto r = w.RunScript(c.script);
        EXPECT_EQ(r.code(), 0) << c.name << "\n" << r.out;
        EXPECT_EQ(r.out, c.out) << c.name;
    }
}

// The real interpreter under the name a command line uses.
void installOvexec(const Work& w) {
    const std::string link = w.dir() + "/bin/ovexec";
    unlink(link.c_str());
    ASSERT_EQ(symlink((extest::BinDir() + "ovexec").c_str(), link.c_str()), 0);
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A tmux pane of 80 x 25 running the script s.ex of a work folder as a terminal user would.
class Pane {
public:
    // shell: what the pane's shell does before it starts the program; after, what it does once
    // the program has ended.
    Pane(const Work& w, const std::string& script, const std::string& shell = "", const std::string& after = "") {
        w.Script("s.ex", script);
        const std::string path = w.dir() + "/bin:" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
        const std::string command = shell + "cd " + ShellQuote(w.dir()) +
                                    " && echo JUNK && env LC_ALL=C.UTF-8 TERM=xterm PATH=" +
                                    ShellQuote(path) + " OVHELP_LOG=" + ShellQuote(w.log()) + " " +
                                    ShellQuote(extest::BinDir() + "ovexec") + " s.ex; echo EXIT=$?" + after;
        EXPECT_TRUE(tmux_.Start(command, 80, 25));
    }
    ovtest::Tmux& tmux() { return tmux_; }
    // The terminal stays in raw mode from the program's start on: keys typed ahead wait for the
    // read that takes them, in order, and come out on the screen as if typed one by one.
    void Type(const std::string& text) { EXPECT_TRUE(tmux_.SendKeys(text)); }
    void Key(const std::string& name) {
        int st = -1;
        tmux_.Run({"send-keys", "-t", "t", name}, &st);
        EXPECT_EQ(st, 0) << name;
    }
    std::vector<std::string> Lines() { return tmux_.Lines(); }
    // The exit status the shell printed after the program.
    int Status() {
        if (!tmux_.WaitForScreen("EXIT=")) return -1;
        for (const std::string& l : tmux_.Lines())
            if (l.rfind("EXIT=", 0) == 0) return std::atoi(l.c_str() + 5);
        return -1;
    }

private:
    ovtest::Tmux tmux_;
};

bool has(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

}  // namespace

TEST(Stack, ItemsMakeOneLine) {
    runCases({
        {"words and numbers", "&CONTROL TRACE\n&STACK YES 12\n", "", "<2: &STACK YES 12>\r\n<stack \"YES 12\n\">\r\n"},
        {"backslash", "&CONTROL TRACE\n&STACK A \\ B\n", "", "<2: &STACK A \\ B>\r\n<stack \"A\">\r\n"},
        {"alone", "&CONTROL TRACE\n&STACK\n", "", "<2: &STACK>\r\n<stack \"\n\">\r\n"},
        {"values", "&D = 1.5\n&S = \"x y\"\n&CONTROL TRACE\n&STACK &D &S 7 \"q\"\n", "",
         "<4: &STACK &D &S 7 \"q\">\r\n<stack \"1.5 x y 7 q\n\">\r\n"},
        {"an item is an expression", "&CONTROL TRACE\n&STACK 2 -3 \"a\" + 1\n", "",
         "<2: &STACK 2 -3 \"a\" + 1>\r\n<stack \"-1 1\n\">\r\n"},
        {"a value without type empties it", "&CONTROL TRACE\n&STACK A &NOPE B\n", "",
         "<2: &STACK A &NOPE B>\r\n<stack \"B\n\">\r\n"},
        {"no trace while hidden", "&CONTROL TRACE NOSTACK\n&STACK A\n&CONTROL NOTRACE\n&READ &X\n&TYPE <&X>\n", "",
         "<2: &STACK A>\r\n<A>\r\n"},
    });
}

TEST(Read, TakesStackedLinesBeforeKeys) {
    runCases({
        {"two lines", "&STACK L1\n&STACK L2\n&READ &A &B\n&TYPE <&A><&B>\n", "keys\n", " :L1 :L2<L1><L2>\r\n"},
        {"stack then keys", "&STACK L1\n&READ &A &B\n&TYPE <&A><&B>\n", "keys\n", " :L1 :\r\n<L1><keys>\r\n"},
        {"pieces of a line", "&STACK A \\\n&STACK B\n&READ &A\n&TYPE <&A>\n", "", " :AB<AB>\r\n"},
        {"begstack", "&BEGSTACK\n  one &X \n\n&END\n&READ &A &B\n&TYPE <&A><&B>\n", "", " :one &X :<one &X><>\r\n"},
        {"list ends at a non-variable", "&STACK A\n&STACK B\n&READ &A 5 &B\n&TYPE <&A><&B>\n", "", " :A<A><>\r\n"},
        {"hidden stack", "&CONTROL NOSTACK\n&STACK A\n&TYPE not shown\n&READ &A\n&TYPE <&A>\n", "", "<A>\r\n"},
        {"shown again", "&CONTROL NOSTACK STACK\n&STACK A\n&TYPE shown\n&READ &A\n", "", "shown\r\n :A"},
        {"autocr drops the rest of a stacked line", "&CONTROL AUTOCR 1\n&STACK ABC\n&STACK DEF\n&READ &A &B\n&TYPE <&A><&B>\n",
         "", " :A :D<A><D>\r\n"},
        {"autocr keeps a short line", "&CONTROL AUTOCR 3\n&STACK A\n&STACK BCDE\n&READ &A &B\n&TYPE <&A><&B>\n",
         "", " :A :BCD<A><BCD>\r\n"},
        {"indirect variable", "&N = \"V\"\n&STACK x\n&READ &&N\n&TYPE <&V>\n", "", " :x<x>\r\n"},
    });
}

TEST(Read, LongStackedLineIsCutToTheBuffer) {
    Work w("longline");
    const std::string line(10000, 'x');
    // A script line holds at most 1023 characters: the long text comes from the environment.
    auto r = w.RunScript("&T = &ENV BIG\n&CONTROL NOSTACK\n&STACK &T\n&READ &A\n&N = &LEN &A\n&TYPE &N\n", {},
                         {{"BIG", line}});
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(r.out, "4095\r\n");
}

TEST(Read, KeysFromAPipe) {
    runCases({
        {"a line", "&READ &A\n&TYPE <&A>\n", "hello there\n", " :\r\n<hello there>\r\n"},
        {"at the end", "&READ &A &B\n&TYPE <&A><&B>\n", "", " :\r\n :\r\n<><>\r\n"},
        {"last line without end", "&READ &A &B\n&TYPE <&A><&B>\n", "abc", " :\r\n :\r\n<abc><>\r\n"},
        {"case letter is for terminals", "&CONTROL CASE U\n&READ &A\n&TYPE <&A>\n", "abc\n", " :\r\n<abc>\r\n"},
        {"ctrl-x erases", "&READ &A\n&TYPE <&A>\n", "abc\x18" "de\n", " :\r\n<de>\r\n"},
        {"ctrl-x on an empty line ends", "&READ &A &B\n&TYPE <&A><&B>\n", "\x18rest\n", " :\r\n :\r\n<><rest>\r\n"},
        {"backspace", "&READ &A\n&TYPE <&A>\n", "\x7f" "abc\x7f\x7f" "d\n", " :\r\n<ad>\r\n"},
        {"ctrl-h", "&READ &A &B\n&TYPE <&A><&B>\n", "ab\bc\n\bx\n", " :\r\n :\r\n<ac><>\r\n"},
        {"ctrl-z is ignored", "&READ &A\n&TYPE <&A>\n", "a\x1a" "b\n", " :\r\n<ab>\r\n"},
        {"other controls end", "&READ &A &B &C\n&TYPE <&A><&B><&C>\n", "a\tb\x01" "c\n",
         " :\r\n :\r\n :\r\n<a><b><c>\r\n"},
        {"autocr", "&CONTROL AUTOCR 2\n&READ &A &B &C\n&TYPE <&A><&B><&C>\n", "abcde\n", " : : :\r\n<ab><cd><e>\r\n"},
        {"autocr counts after an erase", "&CONTROL AUTOCR 2\n&READ &A\n&TYPE <&A>\n", "a\x7f" "bc\n", " :<bc>\r\n"},
    });
}

TEST(Read, LongTypedLineStopsAtTheBuffer) {
    Work w("longtyped");
    w.Input(std::string(5000, 'k') + "\n");
    auto r = w.RunScript("&READ &A\n&N = &LEN &A\n&TYPE &N\n");
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(r.out, " :\r\n4095\r\n");
}

// While the pipe stays open without a line, &READ waits without spinning; its end gives an
// empty value.
TEST(Read, WaitsOnAnOpenPipeWithoutSpinning) {
    Work w("idle");
    w.Script("s.ex", "&READ &A\n&TYPE <&A>\n");
    const std::string outPath = w.dir() + "/.out";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(w.dir().c_str()) != 0) _exit(120);
        close(fds[1]);
        dup2(fds[0], 0);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        execl((extest::BinDir() + "ovexec").c_str(), "ovexec", "s.ex", nullptr);
        _exit(127);
    }
    close(fds[0]);
    sleepMs(3000);
    close(fds[1]);
    int status = 0;
    struct rusage use {};
    ASSERT_EQ(wait4(pid, &status, 0, &use), pid);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                       double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ovtest::ReadFile(outPath), " :\r\n<>\r\n");
    EXPECT_GE(wall, 3.0);
    EXPECT_LT(cpu, wall / 2) << "cpu " << cpu << " s, wall " << wall << " s";
}

TEST(Stack, ReachesTheNextCommandOnly) {
    Work w("child");
    installOvexec(w);
    w.Script("child.ex", "&CONTROL OFF\n&READ &A &B\nLOG &A &B\n&READ &C\nLOG [&C]\n");
    auto r = w.RunScript("&BEGSTACK\n1\nY\n&END\n&CONTROL OFF\novexec child.ex\n&READ &Z\n&TYPE <&Z>\n");
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(w.Log(), "log [1] [Y]\nlog [[]]\n");
    // The child's prompts, then the parent's own &READ: the stack was emptied after the command.
    EXPECT_EQ(r.out, " :1 :Y :\r\n :\r\n<>\r\n");

    // A command that reads nothing does not hand the lines on to the next one.
    ovtest::RemoveTree(w.log());
    r = w.RunScript("&CONTROL OFF\n&STACK 1\nLOG X\novexec child.ex\n");
    EXPECT_EQ(w.Log(), "log [X]\nlog\nlog [[]]\n");
}

TEST(Terminal, TypeAndCrtOnTheScreen) {
    Work w("tmuxcrt");
    Pane pane(w,
              "&N = 5\n&CRT CLEAR\n&TYPE Total: &N\n&CRT ULC\n&CRT \"dvert\"\n&CRT NOPE\n&TYPE\n&TYPE one\n"
              "&CRT 10 5\n&TYPE X\\\n&CRT HOME\n&TYPE H\\\n&CRT 0 7\n&SPACE 0\n&TYPE A\\\n&TYPE B;C\n&READ &Q\n");
    ASSERT_TRUE(pane.tmux().WaitForScreen(" :"));
    auto lines = pane.Lines();
    ASSERT_GE(lines.size(), 8u);
    EXPECT_FALSE(has(lines, "JUNK")) << joined(lines);
    EXPECT_EQ(lines[0], "Hotal: 5");
    EXPECT_EQ(lines[1], "\u250c\u2551");
    EXPECT_EQ(lines[2], "one");
    EXPECT_EQ(lines[5], "          X");
    EXPECT_EQ(lines[7], "AB");
    EXPECT_EQ(lines[8], " :");
    pane.Key("Enter");
    EXPECT_EQ(pane.Status(), 0);

    // CR is the clear screen code too.
    Work w2("tmuxcr");
    Pane cr(w2, "&TYPE before\n&CRT CR\n&TYPE after\n&CRT 10 5\n&READ &Q\n");
    ASSERT_TRUE(cr.tmux().WaitForScreen(" :"));
    lines = cr.Lines();
    EXPECT_FALSE(has(lines, "before")) << joined(lines);
    EXPECT_EQ(lines[0], "after");
    EXPECT_EQ(cr.tmux().Display("#{cursor_x},#{cursor_y}"), "12,5");
}

TEST(Terminal, TypedLinesWithEditingKeys) {
    Work w("tmuxread");
    Pane pane(w,
              "&READ &A\n&TYPE <&A>\n&CONTROL CASE M\n&READ &B\n&TYPE <&B>\n&CONTROL CASE u\n&READ &C\n&TYPE <&C>\n"
              "&READ &D\n&TYPE <&D>\n&CONTROL AUTOCR 1\n&READ &E\n&TYPE <&E>\n&CONTROL AUTOCR 0 CASE M\n&READ &F\n"
              "&TYPE <&F>\n&TYPE end\n");
    ASSERT_TRUE(pane.tmux().WaitForScreen(" :"));
    // The case letter starts as U.
    pane.Type("Hello World");
    pane.Key("Enter");
    pane.Type("Mixed Case");
    pane.Key("Enter");
    // Ctrl-X erases the line on the screen too.
    pane.Type("wrong");
    pane.Key("C-x");
    pane.Type("a\u6f22b");  // a character without a code of the program's set is dropped
    pane.Key("BSpace");
    pane.Type("c");
    pane.Key("Enter");
    pane.Key("C-x");
    pane.Type("q");
    pane.Type("xy");
    pane.Key("Enter");
    ASSERT_TRUE(pane.tmux().WaitForScreen("end"));
    auto lines = pane.Lines();
    ASSERT_GE(lines.size(), 13u);
    EXPECT_EQ(lines[1], " :HELLO WORLD");
    EXPECT_EQ(lines[2], "<HELLO WORLD>");
    EXPECT_EQ(lines[3], " :Mixed Case");
    EXPECT_EQ(lines[4], "<Mixed Case>");
    EXPECT_EQ(lines[5], " :AC");
    EXPECT_EQ(lines[6], "<AC>");
    EXPECT_EQ(lines[7], " :");
    EXPECT_EQ(lines[8], "<>");
    // AUTOCR: no line end after the one key.
    EXPECT_EQ(lines[9], " :Q<Q>");
    EXPECT_EQ(lines[10], " :xy");
    EXPECT_EQ(lines[11], "<xy>");
    EXPECT_EQ(pane.Status(), 0);
}

TEST(Terminal, WaitShowsTheMarkUntilAKey) {
    Work w("tmuxwait");
    Pane pane(w, "&TYPE before\n&WAIT\n&TYPE after\n");
    ASSERT_TRUE(pane.tmux().WaitForScreen("^"));
    sleepMs(300);
    auto lines = pane.Lines();
    EXPECT_FALSE(has(lines, "after")) << joined(lines);
    EXPECT_EQ(lines[24], "^");
    // Only a control key, a blank or Return ends the pause.
    pane.Type("x");
    sleepMs(300);
    EXPECT_FALSE(has(pane.Lines(), "after"));
    pane.Type(" ");
    ASSERT_TRUE(pane.tmux().WaitForScreen("after"));
    EXPECT_EQ(pane.Status(), 0);
}

TEST(Terminal, StackedLinesReachAChildWithoutKeys) {
    Work w("tmuxchild");
    installOvexec(w);
    w.Script("child.ex", "&READ &A &B\n&TYPE <&A><&B>\n");
    Pane pane(w, "&CONTROL OFF\n&BEGSTACK\n1\nY\n&END\novexec child.ex\n&QUIT &retcode\n");
    EXPECT_EQ(pane.Status(), 0);
    auto lines = pane.Lines();
    EXPECT_TRUE(has(lines, " :1 :Y<1><Y>")) << joined(lines);
}

// A command writes on the terminal behind the program's back: what the script types afterwards
// starts on the line below the command's output, one line after another, and the shell's next
// line comes below the script's last.
TEST(Terminal, LinesAfterACommandStayApart) {
    Work w("tmuxcmd");
    ovtest::WriteFile(w.dir() + "/t6.ex", "x\n");
    Pane pane(w, "ls " + w.dir() + "/t6.ex\necho two words\n&TYPE first line\n&TYPE second\n&TYPE third\\\n");
    EXPECT_EQ(pane.Status(), 0);
    const auto lines = pane.Lines();
    size_t at = 0;
    while (at < lines.size() && lines[at] != "two words") ++at;
    ASSERT_LT(at + 4, lines.size()) << joined(lines);
    EXPECT_TRUE(has(lines, w.dir() + "/t6.ex")) << joined(lines);
    EXPECT_EQ(lines[at + 1], "first line") << joined(lines);
    EXPECT_EQ(lines[at + 2], "second") << joined(lines);
    EXPECT_EQ(lines[at + 3], "third") << joined(lines);
    EXPECT_EQ(lines[at + 4], "EXIT=0") << joined(lines);
}

// Lines typed while a command runs are the user's, in the order typed: the script reads the
// first after the command, and the next command the second.
TEST(Terminal, LinesTypedWhileACommandRunsAreKept) {
    Work w("tmuxahead");
    ovtest::WriteFile(w.dir() + "/wait.sh", "touch running\nwhile [ ! -e typed ]; do sleep 0.05; done\n");
    ovtest::WriteFile(w.dir() + "/after.sh", "read -r l; echo \"read:$l\"\n");
    Pane pane(w, "sh wait.sh\n&READ &A\n&TYPE <&A>\nsh after.sh\n");
    const std::string running = w.dir() + "/running";
    for (int i = 0; i < 6000 && ::access(running.c_str(), F_OK) != 0; ++i) sleepMs(10);
    ASSERT_EQ(::access(running.c_str(), F_OK), 0) << joined(pane.Lines());
    pane.Type("one\rtwo\r");
    ovtest::WriteFile(w.dir() + "/typed", "");
    EXPECT_TRUE(pane.tmux().WaitForScreen("read:two", 120000)) << joined(pane.Lines());
    // &READ takes a line in capitals.
    EXPECT_TRUE(has(pane.Lines(), "<ONE>")) << joined(pane.Lines());
    // Keys thrown away would leave the script waiting for its line.
    if (!has(pane.Lines(), "read:")) pane.Type("lost\rlost\r");
    EXPECT_EQ(pane.Status(), 0) << joined(pane.Lines());
}

// Keys typed before the script starts, while the shell starts it, stay the shell's when the
// script reads none: the question of start-up, where the cursor stands, takes none of them off
// the terminal. A line half typed is finished after the script, as if nothing ran between.
TEST(Terminal, KeysTypedBeforeAScriptThatReadsNoneStayTheShells) {
    struct Case {
        const char* name;
        std::string before, after;
    };
    const Case cases[] = {
        // The line typed after the script is what the shell would read if the first were lost.
        {"a whole line", "early\r", "late\r"},
        {"half a line", "ear", "ly\r"},
    };
    for (const Case& c : cases) {
        Work w("tmuxearly");
        const std::string typed = w.dir() + "/typed";
        Pane pane(w, "&TYPE one\n&TYPE two\n", "while [ ! -e " + ShellQuote(typed) + " ]; do sleep 0.05; done; ",
                  "; read -r l; echo \"shell:$l\"");
        pane.Type(c.before);
        ovtest::WriteFile(typed, "");
        EXPECT_EQ(pane.Status(), 0) << c.name << "\n" << joined(pane.Lines());
        pane.Type(c.after);
        ASSERT_TRUE(pane.tmux().WaitForScreen("shell:", 120000)) << c.name << "\n" << joined(pane.Lines());
        EXPECT_TRUE(has(pane.Lines(), "shell:early")) << c.name << "\n" << joined(pane.Lines());
        EXPECT_TRUE(has(pane.Lines(), "two")) << c.name << "\n" << joined(pane.Lines());
    }
}

// The interrupt key ends a script after a command as it does before one: the command's end
// gives the terminal back with the modes the program had.
TEST(Terminal, InterruptKeyStillWorksAfterACommand) {
    for (const std::string& first : {std::string(), std::string("echo ran\n")}) {
        Work w("tmuxintr");
        // The shell must outlive the key to report the status; a trapped signal is the default
        // one again in the program.
        Pane pane(w, first + "&TYPE waiting\n&SLEEP 30\n&TYPE after\n", "trap true INT; ");
        ASSERT_TRUE(pane.tmux().WaitForScreen("waiting")) << first;
        sleepMs(200);
        pane.Key("C-c");
        EXPECT_EQ(pane.Status(), 128 + SIGINT) << first;
        EXPECT_FALSE(has(pane.Lines(), "after")) << first << joined(pane.Lines());
    }
}

namespace {

// What the program wrote, without its escape sequences and carriage returns.
std::string shown(const std::string& out) {
    std::string s;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\r') continue;
        if (out[i] == '\033' && i + 1 < out.size() && out[i + 1] == '[') {
            i += 2;
            while (i < out.size() && !std::isalpha(static_cast<unsigned char>(out[i]))) ++i;
            continue;
        }
        if (out[i] == '\033' && i + 2 < out.size() && out[i + 1] == '(') {
            i += 2;
            continue;
        }
        s += out[i];
    }
    return s;
}

struct Asked {
    std::string shown;
    size_t asks = 0;
    int status = -1;
};

// ovexec on the script s.ex of a work folder, run there on the pseudo-terminal of child.
bool startOnPty(ovtest::PtyChild& child, const Work& w, const ovtest::PtyOptions& o) {
    const std::string dir = w.dir(), program = extest::BinDir() + "ovexec";
    return child.Start(
        [&] {
            if (chdir(dir.c_str()) != 0) return 120;
            execl(program.c_str(), program.c_str(), "s.ex", static_cast<char*>(nullptr));
            return 127;
        },
        o);
}

// ovexec runs two commands and then reads two lines, on a pseudo-terminal that plays the
// terminal: the cursor question of start-up is answered at once, every later one as mode says;
// after each "READ>" the next line is typed.
Asked runAsked(const std::string& mode) {
    Work w("asked");
    w.Script("s.ex", "log a\nlog b\n&TYPE READ>\n&READ &A\n&TYPE <&A>\n&TYPE READ>\n&READ &B\n&TYPE <&B>\n");
    ovtest::PtyOptions o;
    o.env = {{"TERM", "xterm"},
             {"LC_ALL", "C.UTF-8"},
             {"-B_NOOVWM", ""},
             {"-ovwm", ""},
             {"-b_ovwm", ""},
             {"PATH", w.dir() + "/bin:" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")},
             {"OVHELP_LOG", w.log()},
             {"PWD", w.dir()}};
    ovtest::PtyChild child;
    Asked a;
    EXPECT_TRUE(startOnPty(child, w, o));
    const std::string ask = "\033[6n", answer = "\033[5;1R";
    size_t handled = 0;
    auto respond = [&] {
        for (const size_t n = child.Count(ask); handled < n;) {
            if (++handled == 1 || mode == "prompt")
                child.Write(answer);
            else if (mode == "twice")
                child.Write(answer + answer);
            else if (mode == "key")
                child.Write("q" + answer);
        }
    };
    for (const std::string line : {"hello\r", "world\r"}) {
        const size_t prompt = line == "hello\r" ? 1 : 2;
        // Every question is answered as it comes, until the prompt shows.
        for (int i = 0; i < 3000 && !child.WaitForCount("READ>", prompt, 20); ++i) respond();
        respond();
        // The answer the program stopped waiting for comes after all, before the line.
        if (mode == "late" && prompt == 1) child.Write(answer);
        child.Write(line);
    }
    a.status = child.Finish();
    a.shown = shown(child.Output());
    a.asks = child.Count(ask);
    return a;
}

}  // namespace

// After a command ovexec asks the terminal where the cursor stands. An answer that comes late
// or twice is no typed input, and keys the user typed before the answer stay the user's, in
// order: each read gets its own line. A terminal that left one question unanswered is not asked
// again.
TEST(Terminal, AnswersToTheCursorQuestionAreNoTypedInput) {
    struct Case {
        const char* mode;
        const char* first;
        size_t asks;
    };
    const Case cases[] = {
        // The second answer of a question still waits when the next command ends: the program
        // asks nothing over input that waits, which may be keys the user typed.
        {"prompt", "<HELLO>", 3}, {"twice", "<HELLO>", 2}, {"key", "<QQHELLO>", 3},
        {"late", "<HELLO>", 2},   {"none", "<HELLO>", 2},
    };
    for (const Case& c : cases) {
        Asked a = runAsked(c.mode);
        EXPECT_TRUE(WIFEXITED(a.status) && WEXITSTATUS(a.status) == 0) << c.mode << " " << a.status;
        const size_t first = a.shown.find(c.first);
        EXPECT_NE(first, std::string::npos) << c.mode << "\n" << a.shown;
        EXPECT_NE(a.shown.find("<WORLD>", first), std::string::npos) << c.mode << "\n" << a.shown;
        EXPECT_EQ(std::count(a.shown.begin(), a.shown.end(), '<'), 2) << c.mode << "\n" << a.shown;
        EXPECT_EQ(a.asks, c.asks) << c.mode;
    }
}

// SIGTERM while a line is typed ends the script there: no further line runs, the status is that
// of a program the signal ended, and a line says what was left.
TEST(Terminal, SigtermWhileALineIsTypedEndsTheScript) {
    Work w("tmuxsigterm");
    Pane pane(w, "&TYPE READ>\n&READ &A\n&TYPE <&A>\n&TYPE after\n");
    ASSERT_TRUE(pane.tmux().WaitForScreen("READ>")) << pane.tmux().Capture();
    ASSERT_TRUE(pane.tmux().WaitForScreen(" :")) << pane.tmux().Capture();
    pane.Type("ab");
    ASSERT_TRUE(pane.tmux().WaitForScreen(" :AB")) << pane.tmux().Capture();
    // The interpreter is the pane shell's child.
    const std::string shell = pane.tmux().Display("#{pane_pid}");
    std::ifstream children("/proc/" + shell + "/task/" + shell + "/children");
    pid_t pid = 0;
    ASSERT_TRUE(children >> pid) << shell;
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(pane.Status(), 128 + SIGTERM) << pane.tmux().Capture();
    const std::string screen = pane.tmux().Capture();
    // The line wraps at the pane's width.
    EXPECT_NE(screen.find("Ended by SIGTERM while the line for &A was read: the rest of the script not run,"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("in s.ex, line 2."), std::string::npos) << screen;
    EXPECT_EQ(screen.find("<"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("after"), std::string::npos) << screen;
}

// A terminal that cannot address the cursor (TERM=dumb) gets its lines apart, each ended as the
// terminal ends one, and no cursor question it cannot answer.
TEST(Terminal, LinesStayApartOnATerminalWithoutCursorAddressing) {
    Work w("dumb");
    w.Script("s.ex", "&TYPE one\n&TYPE two\n&TYPE echo three\n");
    ovtest::PtyOptions o;
    o.env = {{"TERM", "dumb"}, {"LC_ALL", "C.UTF-8"}, {"-B_NOOVWM", ""}, {"-ovwm", ""}, {"-b_ovwm", ""},
             {"PWD", w.dir()}};
    ovtest::PtyChild child;
    ASSERT_TRUE(startOnPty(child, w, o));
    const int status = child.Finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string lines;
    for (char c : child.Output())
        if (c != '\r') lines += c;
    EXPECT_EQ(lines, "one\ntwo\necho three\n");
    EXPECT_EQ(child.Output().find('\033'), std::string::npos) << child.Output();
}

// Stopped with Ctrl-Z while a line is typed, the script gives the shell its terminal; continued
// with fg, it takes its own modes back from the line mode the shell left (the typed keys are
// not echoed by the terminal, and come without Enter), says its prompt again where the shell
// left the cursor, with what was typed so far, and writes on below what the shell wrote.
TEST(Terminal, ContinuedAfterAStopTheReadTakesItsModesBack) {
    Work w("tmuxstop");
    w.Script("s.ex", "&TYPE READ>\n&READ &A\n&TYPE got:&A\n");
    const std::string path = w.dir() + "/bin:" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    // The shell runs the script as a job, and puts the terminal in its line mode after the stop,
    // as an interactive shell does.
    const std::string command = "set -m; cd " + ShellQuote(w.dir()) + " && env LC_ALL=C.UTF-8 TERM=xterm PATH=" +
                                ShellQuote(path) + " " + ShellQuote(extest::BinDir() + "ovexec") +
                                " s.ex; echo STOPPED=$?; stty icanon echo icrnl; fg; echo EXIT=$?";
    ovtest::Tmux tmux;
    ASSERT_TRUE(tmux.Start(command, 80, 25));
    ASSERT_TRUE(tmux.WaitForScreen(" :")) << tmux.Capture();
    ASSERT_TRUE(tmux.SendKeys("ab"));
    ASSERT_TRUE(tmux.WaitForScreen(" :AB")) << tmux.Capture();
    int st = -1;
    tmux.Run({"send-keys", "-t", "t", "C-z"}, &st);
    ASSERT_EQ(st, 0);
    ASSERT_TRUE(tmux.WaitForScreen("STOPPED=" + std::to_string(128 + SIGTSTP))) << tmux.Capture();
    // Once continued, the terminal is out of its line mode again.
    const std::string tty = tmux.Display("#{pane_tty}");
    bool raw = false;
    for (int waited = 0; waited < 60000 && !raw; waited += 20) {
        const int fd = ::open(tty.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
        struct termios t = {};
        if (fd >= 0 && ::tcgetattr(fd, &t) == 0) raw = !(t.c_lflag & (ICANON | ECHO)) && !(t.c_iflag & ICRNL);
        if (fd >= 0) ::close(fd);
        if (!raw) sleepMs(20);
    }
    EXPECT_TRUE(raw) << tmux.Capture();
    // The prompt again, below the shell's line, with the keys typed before the stop.
    for (int waited = 0; waited < 60000; waited += 20) {
        const auto lines = tmux.Lines();
        size_t stopped = lines.size(), again = lines.size();
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].find("STOPPED=") != std::string::npos) stopped = i;
            if (lines[i] == " :AB" && stopped < lines.size()) again = i;
        }
        if (again < lines.size()) break;
        sleepMs(20);
    }
    ASSERT_TRUE(tmux.SendKeys("c\r"));
    ASSERT_TRUE(tmux.WaitForScreen("EXIT=0")) << tmux.Capture();
    const auto lines = tmux.Lines();
    size_t stopped = lines.size(), again = lines.size(), got = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("STOPPED=") != std::string::npos) stopped = i;
        if (lines[i] == " :ABC") again = i;
        if (lines[i] == "got:ABC") got = i;
    }
    const std::string screen = joined(lines);
    ASSERT_LT(stopped, lines.size()) << screen;
    EXPECT_LT(stopped, again) << screen;
    EXPECT_EQ(got, again + 1) << screen;
    // The terminal echoed nothing of its own.
    EXPECT_EQ(screen.find("c\n"), std::string::npos) << screen;
}
