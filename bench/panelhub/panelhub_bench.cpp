// panelhub_bench [MB] [puts]: MB megabytes of 80-byte lines through TermWrite and `puts` single
// bytes through TermPut, once on the remote back end (this program the client of the panelhub
// stand-in, whose screen is a tmux pane) and once on local curses (this program again, in a tmux
// pane of its own). Both end with a refresh, so the last line is on the screen; the pane is read
// back and its last line compared with what was written. Prints seconds, bytes and requests per
// second, ratio = local time / remote time (above 1: the remote back end is faster), and the load
// average.
#include <poll.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/charset.h"
#include "base/scr.h"
#include "bench/panes.h"
#include "bench/rounds.h"
#include "tests/support/sandbox.h"
#include "tests/support/tmux.h"
#include "wman/remote.h"
#include "wman/term.h"

using namespace ovrin;

namespace {

struct Figures {
    double write = 0, put = 0;
    bool ok = true;
};

// Line n: 79 characters that tell its number, then the new-line code.
std::string Line(long n) {
    char head[32];
    int k = std::snprintf(head, sizeof head, "line %07ld ", n);
    std::string s(head, size_t(k));
    while (s.size() < 79) s += char('a' + (s.size() + n) % 26);
    s += '\r';
    return s;
}

// The work on whatever back end the layer runs: every call must succeed.
void Writes(Figures& f, long lines) {
    std::vector<std::string> text;
    for (long i = 0; i < lines; ++i) text.push_back(Line(i));
    f.write = ovbench::Seconds([&] {
        for (const std::string& s : text)
            if (TermWrite(s.data(), int(s.size())) != 0) f.ok = false;
        if (TermRefresh() != 0) f.ok = false;
    });
}

void Puts(Figures& f, long puts) {
    f.put = ovbench::Seconds([&] {
        for (long i = 0; i < puts; ++i)
            if (TermPut('A' + int(i % 26)) != 0) f.ok = false;
        if (TermRefresh() != 0) f.ok = false;
    });
}

// The last line of the writes.
std::string LastLine(long lines) { return Line(lines - 1).substr(0, 79); }

// The last bytes of the single bytes.
std::string PutTail(long puts) {
    std::string tail;
    for (long i = puts - 20; i < puts; ++i) tail += char('A' + int(i % 26));
    return tail;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--local") == 0) {
        ovbench::TermSetup();
        TermInit(TERM_CURSES);
        Figures f;
        Writes(f, std::atol(argv[3]));
        // The benchmark reads the screen, then types a key for the second half.
        char key;
        if (::read(0, &key, 1) != 1) f.ok = false;
        Puts(f, std::atol(argv[4]));
        FILE* out = std::fopen(argv[2], "w");
        if (out) {
            std::fprintf(out, "%d %.6f %.6f %d\n", int(Term.iEmulator), f.write, f.put, f.ok ? 1 : 0);
            std::fclose(out);
        }
        // The screen stays as written until the benchmark has read it.
        ::pause();
        return 0;
    }
    double mb = argc > 1 ? std::atof(argv[1]) : 1;
    long puts = argc > 2 ? std::atol(argv[2]) : 100000;
    long lines = long(mb * 1048576 / 80);
    if (lines < 1 || puts < 20) {
        std::fprintf(stderr, "usage: panelhub_bench [MB] [puts]\n");
        return 2;
    }
    std::printf("panelhub_bench: %ld lines of 80 bytes (%.2f MB) through TermWrite, %ld TermPut, load %.1f\n", lines,
                double(lines * 80) / 1048576, puts, ovbench::LoadAverage());

    // Local curses in a pane of its own.
    ovtest::Tmux local;
    const char* result = "/tmp/panelhub_bench.local";
    ovtest::RemoveTree(result);
    local.Start("env -u B_NOOVWM -u b_panelhub TERM=xterm-256color LC_ALL=C.UTF-8 " + ovtest::ShellQuote(ovbench::SelfPath()) +
                    " --local " + result + " " + std::to_string(lines) + " " + std::to_string(puts),
                80, 25);
    if (!ovbench::PaneShows(local, LastLine(lines))) {
        std::fprintf(stderr, "local writes not on the screen\n");
        return 1;
    }
    local.SendKeys("x");
    if (!ovtest::WaitForFileText(result, "\n", 600000)) {
        std::fprintf(stderr, "local run gave no figures\n");
        return 1;
    }
    int emulator = 0, okLocal = 0;
    Figures loc;
    if (std::sscanf(ovtest::ReadFile(result).c_str(), "%d %lf %lf %d", &emulator, &loc.write, &loc.put, &okLocal) != 4 ||
        emulator != TERM_CURSES || !okLocal || !ovbench::PaneShows(local, PutTail(puts))) {
        std::fprintf(stderr, "local run failed (back end %d, ok %d)\n", emulator, okLocal);
        return 1;
    }

    // The same through the stand-in, this program its client.
    ovtest::Tmux hub;
    if (!ovbench::ConnectToStandIn(hub)) return 1;
    Figures rem;
    Writes(rem, lines);
    if (!ovbench::PaneShows(hub, LastLine(lines))) rem.ok = false;
    Puts(rem, puts);
    if (!rem.ok || !ovbench::PaneShows(hub, PutTail(puts))) {
        std::fprintf(stderr, "remote run failed: %s\n", RTermErrorMsg());
        return 1;
    }
    RTermClose();
    RTermDisconnect();

    double bytes = double(lines * 80);
    std::printf("TermWrite: remote %.4f s (%.1f MB/s)  local curses %.4f s (%.1f MB/s)  ratio = %.2f\n", rem.write,
                bytes / rem.write / 1048576, loc.write, bytes / loc.write / 1048576, loc.write / rem.write);
    std::printf("TermPut:   remote %.4f s (%.0f requests/s)  local curses %.4f s (%.0f/s)  ratio = %.2f\n", rem.put,
                double(puts) / rem.put, loc.put, double(puts) / loc.put, loc.put / rem.put);
    std::printf("load %.1f\n", ovbench::LoadAverage());
    return 0;
}
