// The debugger's check before every statement: 10^7 statements of a loop (FOR I = 1 TO N:
// A = A + I: NEXT I, two statements a pass) in a program built for debugging, with the debugger
// off (mode 0), on in local mode with no breakpoint, and on in local mode with 20 line
// breakpoints on other lines; beside python3 running the same loop (two line events a pass) under
// sys.settrace with a tracer that looks every line up among 20 line numbers. Goals: 20
// breakpoints within 2x of mode 0, and ahead of python3's traced loop.
//
// Each program runs on a pseudo-terminal of its own, which local mode needs for its dialogue: the
// benchmark answers the first stop with the break commands and "c". Every side times its loop
// alone; the rounds are interleaved. Mode 0 runs once more with standard input a pipe, to show
// what the poll's look at the terminal costs each statement (goal: the terminal within 1.2x of
// the pipe). Every sum is checked, every break
// command's answer is looked for, no breakpoint may fire and python3's tracer must find no line
// of its list.
//
//   scripts/sandbox --keep $PWD/build/rel build/rel/bin/basic_debug_bench [statements] [rounds]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "basic/tests/kit/runner.h"
#include "bench/rounds.h"
#include "bench/spawn.h"
#include "tests/support/pty.h"

namespace {

constexpr int kBreakpoints = 20;
constexpr int kDeadlineMs = 120000;
const char* const kPrompt = "(ovdebug) ";
const char* const kResult = "/tmp/basic_debug_bench.result";

void check(bool ok, const std::string& what) {
    if (ok) return;
    std::fprintf(stderr, "basic_debug_bench: %s\n", what.c_str());
    std::exit(1);
}

size_t prompts(const std::string& out) {
    size_t n = 0;
    for (size_t at = out.find(kPrompt); at != std::string::npos; at = out.find(kPrompt, at + 1)) ++n;
    return n;
}

// The seconds the program wrote, with its sum checked.
double result(double sum) {
    std::ifstream f(kResult);
    double seconds = -1;
    std::string text;
    f >> seconds >> text;
    check(seconds >= 0, "no result");
    check(std::strtod(text.c_str(), nullptr) == sum, "the sum is " + text);
    return seconds;
}

// One run of our loop: its seconds, with its sum checked.
double ours(const std::string& program, bool local, int breakpoints, long statements, double sum) {
    ::unlink(kResult);
    ovtest::PtyChild p;
    ovtest::PtyOptions o;
    o.env["DBGLOOP_RESULT"] = kResult;
    check(p.Exec({program, local ? "LOCAL" : "OFF", std::to_string(statements)}, o), "cannot start " + program);
    if (local) {
        check(p.WaitFor(kPrompt, kDeadlineMs), "no first stop: " + p.Output());
        for (int k = 1; k <= breakpoints; ++k) {
            // Lines 2 to 21: code the loop never reaches.
            int line = k + 1;
            p.Write("break " + std::to_string(line) + "\r");
            std::string answer =
                "Breakpoint " + std::to_string(k) + " at file dbgloop.b, line position " + std::to_string(line);
            check(p.WaitFor(answer, kDeadlineMs), "no answer to break " + std::to_string(line) + ": " + p.Output());
            // The next line is typed at the next prompt.
            for (int waited = 0; prompts(p.Output()) <= size_t(k); waited += 50) {
                check(waited < kDeadlineMs, "no prompt after break: " + p.Output());
                p.WaitFor("\x01", 50);
            }
        }
        p.Write("c\r");
    }
    int status = p.Finish(kDeadlineMs);
    check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the program failed: " + p.Output());
    check(p.Output().find("Break in") == std::string::npos, "a breakpoint fired: " + p.Output());
    return result(sum);
}

// Mode 0 with standard input an empty pipe instead of a terminal: the loop without the poll's
// look at the terminal for typed-ahead keys.
double oursOffTerminal(const std::string& program, long statements, double sum) {
    ::unlink(kResult);
    ::setenv("DBGLOOP_RESULT", kResult, 1);
    std::string out;
    check(ovbench::Spawn({program, "OFF", std::to_string(statements)}, &out) == 0, "the program failed: " + out);
    return result(sum);
}

const char* const kPython = R"PY(import sys, time
BREAKS = frozenset(range(100, 100 + int(sys.argv[2])))
hits = 0
def tracer(frame, event, arg):
    global hits
    if event == "line" and frame.f_lineno in BREAKS:
        hits += 1
    return tracer
def loop(n):
    a = 0
    for i in range(1, n + 1):
        a = a + i
    return a
passes = int(sys.argv[1]) // 2
sys.settrace(tracer)
t0 = time.perf_counter()
a = loop(passes)
t = time.perf_counter() - t0
sys.settrace(None)
print(t, a, hits)
)PY";

double python(long statements, double sum) {
    std::string out;
    check(ovbench::Spawn({"python3", "-c", kPython, std::to_string(statements), std::to_string(kBreakpoints)}, &out) == 0,
          "python3 failed: " + out);
    std::istringstream is(out);
    double seconds = -1, a = -1;
    long hits = -1;
    is >> seconds >> a >> hits;
    check(seconds >= 0 && a == sum && hits == 0, "python3 gave " + out);
    return seconds;
}

void report(const char* what, const std::vector<double>& mine, const std::vector<double>& peer, const char* peerName) {
    double om = ovbench::Min(mine), pm = ovbench::Min(peer), od = ovbench::Median(mine), pd = ovbench::Median(peer);
    std::printf("%-34s ours %7.3f s (min) %7.3f (median)  %-16s %7.3f s (min) %7.3f (median)  "
                "ratio = peer time / our time: min %.2f median %.2f\n",
                what, om, od, peerName, pm, pd, pm / om, pd / od);
}

}  // namespace

int main(int argc, char** argv) {
    long statements = argc > 1 ? std::atol(argv[1]) : 10000000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    check(statements >= 2 && rounds >= 1, "usage: basic_debug_bench [statements] [rounds]");
    ::signal(SIGPIPE, SIG_IGN);
    long passes = statements / 2;
    double sum = double(passes) * double(passes + 1) / 2;
    std::printf("%ld statements (%ld passes), %d rounds\n", passes * 2, passes, rounds);
    for (const char* build : {"bcd", "ieee"}) {
        std::string program = kit::ProgramPath("basic_dbgloop", build);
        std::vector<double> off, none, twenty, py, piped;
        for (int r = 0; r < rounds; ++r) {
            off.push_back(ours(program, false, 0, statements, sum));
            none.push_back(ours(program, true, 0, statements, sum));
            twenty.push_back(ours(program, true, kBreakpoints, statements, sum));
            py.push_back(python(statements, sum));
            piped.push_back(oursOffTerminal(program, statements, sum));
        }
        std::string b = std::string(" ") + build;
        report(("local, no breakpoint" + b).c_str(), none, off, "mode 0");
        report(("local, 20 breakpoints" + b).c_str(), twenty, off, "mode 0");
        report(("local, 20 breakpoints" + b).c_str(), twenty, py, "python3 settrace");
        report(("mode 0" + b).c_str(), off, py, "python3 settrace");
        // The terminal is asked for typed-ahead keys at most once a millisecond: within 1.2x of
        // the pipe (a ratio of at least 0.83) is the goal.
        report(("mode 0 on a terminal" + b).c_str(), off, piped, "input a pipe");
    }
    return 0;
}
