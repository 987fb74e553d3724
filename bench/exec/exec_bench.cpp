// ovexec against bash and python3 on the same script lines, interleaved round by round:
//  - 20,000 lines of assignments and comparisons (bash and python3 run the same lines in their
//    own syntax); each run ends by printing its counters, which are checked;
//  - 1,000 command lines of /bin/true against a bash script of the same lines; every run must
//    end with status 0 and the last command's status 0;
//  - a loop of 100,000 passes that calls &SUB, &LEN and &CAT against bash's ${s:1:2}, ${#s} and
//    concatenation and python3's slicing, len and +; the final count and text are checked.
// Run it inside scripts/sandbox (start-up takes a session slot under /dev/shm and reads /home):
//   scripts/sandbox --keep $PWD/build/rel build/rel/bin/exec_bench [dir] [rounds] [commands]
// commands (1,000 unless given) sets the command lines' count: on a loaded machine every
// command's fork and exec is slow for both sides, and that line takes most of a round.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/exec/scripts.h"
#include "bench/rounds.h"

namespace {

std::string dir = "/tmp/exec_bench";

void write(const std::string& name, const std::string& text) { ovbench::WriteText(dir + "/" + name, text); }

std::string read(const std::string& path) { return ovbench::ReadText(path); }

// Runs argv with its standard output in a file; returns that output, ends the program when
// the run fails.
std::string run(const std::vector<std::string>& argv) {
    const std::string out = dir + "/out";
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDONLY);
        dup2(fd, 1);
        dup2(in, 0);
        ovbench::ExecIn(dir, argv);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed with status %d\n", argv[0].c_str(), status);
        std::exit(1);
    }
    return read(out);
}

void check(const std::string& out, const std::string& want, const char* who) {
    if (out.find(want) == std::string::npos) {
        std::fprintf(stderr, "%s: wrong result, expected \"%s\" in:\n%s\n", who, want.c_str(),
                     out.substr(out.size() > 400 ? out.size() - 400 : 0).c_str());
        std::exit(1);
    }
}

void line(const char* what, int lines, const std::vector<double>& ours, const std::vector<double>& peer,
          const char* peerName) {
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.size(); ++i) ratios.push_back(peer[i] / ours[i]);
    std::printf("%-28s ours %9.0f lines/s (%.3f s)  %-7s %9.0f lines/s (%.3f s)  ratio = %s time / our time: min %.2f, median %.2f\n",
                what, lines / ovbench::Min(ours), ovbench::Min(ours), peerName, lines / ovbench::Min(peer),
                ovbench::Min(peer), peerName, ovbench::Min(ratios), ovbench::Median(ratios));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) dir = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const int commands = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1000;
    std::system(("mkdir -p " + dir).c_str());
    const std::string ovexec = ovbench::BinDir() + "ovexec";

    // Assignments and comparisons: three kinds of line, 20,000 lines in all.
    enum { LINES = 20000 };
    std::string ex, sh, py;
    int i = 0, c = 0, s = 0;
    for (int n = 0; n < LINES; ++n) {
        switch (n % 4) {
            case 0:
                ex += "&I = &I + 1\n", sh += "I=$((I + 1))\n", py += "I = I + 1\n", ++i;
                break;
            case 1:
                ex += "&C = &I > 2500\n", sh += "C=$((I > 2500))\n", py += "C = int(I > 2500)\n", c = i > 2500;
                break;
            case 2:
                ex += "&S = &I * 2 - 1\n", sh += "S=$((I * 2 - 1))\n", py += "S = I * 2 - 1\n", s = i * 2 - 1;
                break;
            default:
                ex += "&E = &S = &I\n", sh += "E=$((S == I))\n", py += "E = int(S == I)\n";
                break;
        }
    }
    ex = "&I = 0\n" + ex + "ECHO RESULT &I &C &S\n";
    sh = "I=0\n" + sh + "echo RESULT $I $C $S\n";
    py = "I = 0\n" + py + "print('RESULT', I, C, S)\n";
    const std::string want = "RESULT " + std::to_string(i) + " " + std::to_string(c) + " " + std::to_string(s);
    write("assign.ex", ex);
    write("assign.sh", sh);
    write("assign.py", py);

    std::string cex, csh;
    for (int n = 0; n < commands; ++n) cex += "/bin/true\n", csh += "/bin/true\n";
    cex += "ECHO DONE &RETCODE\n";
    csh += "echo DONE $?\n";
    write("true.ex", cex);
    write("true.sh", csh);

    // A loop of 100,000 passes (&I + 1 is a double, so the count is compared with a double).
    enum { PASSES = 100000, JUMPS = 100, BELOW = 10000 };
    write("loop.ex", "&I = 0\n&WHILE &I < 100000.0\n&I = &I + 1\n&WEND\nECHO LOOP &I\n");
    write("loop.sh", "i=0\nwhile [ $i -lt 100000 ]; do i=$((i+1)); done\necho LOOP $i\n");
    write("loop.py", "i = 0\nwhile i < 100000:\n    i = i + 1\nprint('LOOP', i)\n");
    // The built-in text functions in a loop; every pass adds the length of what &CAT made.
    write("funcs.ex", "&S = ABCDEFGH\n&I = 0\n&N = 0\n&WHILE &I < 100000.0\n&T = &SUB &S 2 3\n&L = &LEN &S\n"
                      "&C = &CAT &T &L\n&N = &N + &LEN &C\n&I = &I + 1\n&WEND\nECHO FUNCS &I &N &C\n");
    write("funcs.sh", "s=ABCDEFGH\ni=0\nn=0\nwhile [ $i -lt 100000 ]; do\n  t=${s:1:2}\n  l=${#s}\n  c=$t$l\n"
                      "  n=$((n + ${#c}))\n  i=$((i+1))\ndone\necho FUNCS $i $n $c\n");
    write("funcs.py", "s = 'ABCDEFGH'\ni = 0\nn = 0\nwhile i < 100000:\n    t = s[1:3]\n    l = len(s)\n"
                      "    c = t + str(l)\n    n = n + len(c)\n    i = i + 1\nprint('FUNCS', i, n, c)\n");
    // 100 jumps to a label 10,000 lines below the start, each one read from the file's start.
    {
        std::string g = "&N = 0\nTOP:\n&N = &N + 1\n&IF &N > 100 &GOTO DONE\n&GOTO FAR\n";
        for (int n = 0; n < BELOW; ++n) g += "; filler line\n";
        g += "FAR:\n&GOTO TOP\nDONE:\nECHO JUMPS &N\n";
        write("goto.ex", g);
    }
    write("empty.ex", "");
    write("empty.sh", "");
    write("empty.py", "");

    // The short lines (a run of ours or bash takes some hundredths of a second, most of it
    // start-up) are timed REPEAT times a round, ours and bash in turn, so the load of the machine
    // evens out over many pairs; python3 and the command lines, which take long, once a round
    // each, python3 beside the first of that round's runs of ours.
    enum { REPEAT = 5 };
    std::vector<double> oursA, bashA, oursL, bashL, oursE, bashE;  // REPEAT a round
    std::vector<double> oursAp, pyA, oursLp, pyL, oursEp, bashEp, pyE;  // one a round
    std::vector<double> oursC, bashC, oursG;
    std::vector<double> oursF, bashF, pyF;  // one a round
    for (int r = 0; r < rounds; ++r) {
        std::string out;
        for (int k = 0; k < REPEAT; ++k) {
            oursA.push_back(ovbench::Seconds([&] { out = run({ovexec, "assign.ex"}); }));
            check(out, want, "ovexec");
            bashA.push_back(ovbench::Seconds([&] { out = run({"bash", "assign.sh"}); }));
            check(out, want, "bash");
            oursL.push_back(ovbench::Seconds([&] { out = run({ovexec, "loop.ex"}); }));
            check(out, "LOOP 100000", "ovexec");
            bashL.push_back(ovbench::Seconds([&] { out = run({"bash", "loop.sh"}); }));
            check(out, "LOOP 100000", "bash");
            oursE.push_back(ovbench::Seconds([&] { run({ovexec, "empty.ex"}); }));
            bashE.push_back(ovbench::Seconds([&] { run({"bash", "empty.sh"}); }));
        }
        oursAp.push_back(oursA[size_t(r) * REPEAT]);
        oursLp.push_back(oursL[size_t(r) * REPEAT]);
        oursEp.push_back(oursE[size_t(r) * REPEAT]);
        bashEp.push_back(bashE[size_t(r) * REPEAT]);
        pyA.push_back(ovbench::Seconds([&] { out = run({"python3", "assign.py"}); }));
        check(out, want, "python3");
        pyL.push_back(ovbench::Seconds([&] { out = run({"python3", "loop.py"}); }));
        check(out, "LOOP 100000", "python3");
        pyE.push_back(ovbench::Seconds([&] { run({"python3", "empty.py"}); }));
        oursC.push_back(ovbench::Seconds([&] { out = run({ovexec, "true.ex"}); }));
        check(out, "DONE 0", "ovexec");
        bashC.push_back(ovbench::Seconds([&] { out = run({"bash", "true.sh"}); }));
        check(out, "DONE 0", "bash");
        oursF.push_back(ovbench::Seconds([&] { out = run({ovexec, "funcs.ex"}); }));
        check(out, "FUNCS 100000 300000 BC8", "ovexec");
        bashF.push_back(ovbench::Seconds([&] { out = run({"bash", "funcs.sh"}); }));
        check(out, "FUNCS 100000 300000 BC8", "bash");
        pyF.push_back(ovbench::Seconds([&] { out = run({"python3", "funcs.py"}); }));
        check(out, "FUNCS 100000 300000 BC8", "python3");
        oursG.push_back(ovbench::Seconds([&] { out = run({ovexec, "goto.ex"}); }));
        check(out, "JUMPS 101", "ovexec");
    }
    std::printf("%d rounds (%d runs a round of the short lines against bash), times of the best run; load "
                "average at the end: %s",
                rounds, int(REPEAT), read("/proc/loadavg").c_str());
    line("assignments vs bash", LINES, oursA, bashA, "bash");
    line("assignments vs python3", LINES, oursAp, pyA, "python3");
    line("/bin/true commands vs bash", commands, oursC, bashC, "bash");
    line("&WHILE passes vs bash", PASSES, oursL, bashL, "bash");
    line("&WHILE passes vs python3", PASSES, oursLp, pyL, "python3");
    line("&SUB &LEN &CAT vs bash", PASSES, oursF, bashF, "bash");
    line("&SUB &LEN &CAT vs python3", PASSES, oursF, pyF, "python3");
    std::printf("%-28s ours %9.1f jumps/s (%.3f s for %d jumps over %d lines)\n", "&GOTO 10,000 lines below",
                double(JUMPS) / ovbench::Min(oursG), ovbench::Min(oursG), JUMPS, BELOW);
    // The same, less each program's start-up (an empty script): what the lines themselves cost.
    auto net = [](std::vector<double> v, const std::vector<double>& start) {
        for (size_t k = 0; k < v.size(); ++k) v[k] = std::max(v[k] - start[k], 1e-6);
        return v;
    };
    std::printf("start-up (empty script): ours %.4f s, bash %.4f s, python3 %.4f s\n", ovbench::Min(oursE),
                ovbench::Min(bashE), ovbench::Min(pyE));
    line("assignments net vs bash", LINES, net(oursA, oursE), net(bashA, bashE), "bash");
    line("assignments net vs python3", LINES, net(oursAp, oursEp), net(pyA, pyE), "python3");
    line("commands net vs bash", commands, net(oursC, oursEp), net(bashC, bashEp), "bash");
    return 0;
}
