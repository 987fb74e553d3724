// ovexec's &TYPE against bash's echo and python3's print: 100,000 script lines that each print
// "Total: " and a variable's value, with standard output a pipe that this program reads to the
// end; every line that comes back is checked (ours ends its lines with CR LF, the peers with LF).
// The three run in turn, round by round, in one run of the program.
// Run it inside scripts/sandbox (start-up takes a session slot under /dev/shm and reads /home):
//   scripts/sandbox --keep $PWD/build/rel build/rel/bin/exec_type_bench [dir] [rounds]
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

std::string dir = "/tmp/exec_type_bench";
constexpr int LINES = 100000;
constexpr int VALUE = 12345;

// Runs argv with standard output a pipe read here to its end; the output, or the end of this
// program when the run fails.
std::string run(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        dup2(fds[1], 1);
        dup2(in, 0);
        close(fds[0]);
        close(fds[1]);
        ovbench::ExecIn(dir, argv);
    }
    close(fds[1]);
    std::string out;
    char buf[65536];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed with status %d\n", argv[0].c_str(), status);
        std::exit(1);
    }
    return out;
}

// Every line of out must be the expected one.
void check(const std::string& out, const std::string& line, const char* who) {
    size_t at = 0;
    for (int n = 0; n < LINES; ++n, at += line.size()) {
        if (out.compare(at, line.size(), line) != 0) {
            std::fprintf(stderr, "%s: line %d is wrong: \"%s\"\n", who, n + 1, out.substr(at, line.size()).c_str());
            std::exit(1);
        }
    }
    if (at != out.size()) {
        std::fprintf(stderr, "%s: %zu bytes more than %d lines\n", who, out.size() - at, int(LINES));
        std::exit(1);
    }
}

void report(const char* peerName, const std::vector<double>& ours, const std::vector<double>& peer) {
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.size(); ++i) ratios.push_back(peer[i] / ours[i]);
    std::printf("&TYPE vs %-8s ours %9.0f lines/s (%.3f s)  %-7s %9.0f lines/s (%.3f s)  ratio = %s time / our "
                "time: min %.2f, median %.2f\n",
                peerName, double(LINES) / ovbench::Min(ours), ovbench::Min(ours), peerName, double(LINES) / ovbench::Min(peer),
                ovbench::Min(peer), peerName, ovbench::Min(ratios), ovbench::Median(ratios));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) dir = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::system(("mkdir -p " + dir).c_str());
    const std::string ovexec = ovbench::BinDir() + "ovexec";

    std::string ex = "&N = " + std::to_string(VALUE) + "\n";
    std::string sh = "n=" + std::to_string(VALUE) + "\n";
    std::string py = "n = " + std::to_string(VALUE) + "\n";
    for (int n = 0; n < LINES; ++n) {
        ex += "&TYPE Total: &N\n";
        sh += "echo \"Total: $n\"\n";
        py += "print(\"Total:\", n)\n";
    }
    ovbench::WriteText(dir + "/type.ex", ex);
    ovbench::WriteText(dir + "/type.sh", sh);
    ovbench::WriteText(dir + "/type.py", py);
    const std::string total = "Total: " + std::to_string(VALUE);

    std::vector<double> ours, bash, python;
    for (int r = 0; r < rounds; ++r) {
        std::string out;
        ours.push_back(ovbench::Seconds([&] { out = run({ovexec, "type.ex"}); }));
        check(out, total + "\r\n", "ovexec");
        bash.push_back(ovbench::Seconds([&] { out = run({"bash", "type.sh"}); }));
        check(out, total + "\n", "bash");
        python.push_back(ovbench::Seconds([&] { out = run({"python3", "type.py"}); }));
        check(out, total + "\n", "python3");
    }
    std::printf("%d rounds of %d lines, times of the best run; load average at the end: %s", rounds, int(LINES),
                ovbench::ReadText("/proc/loadavg").c_str());
    report("bash", ours, bash);
    report("python3", ours, python);
    return 0;
}
