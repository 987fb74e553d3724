// rwindow_bench [cycles]: cycles of wOpen(-1), wTitle, wSelect and wClose, once on the remote back
// end (this program the client of the panelhub stand-in, whose screen is a tmux pane) and once on
// local curses (this program again, in a tmux pane of its own). Every call must give its result
// (window 1, then 0s), and after the cycles one last window must show its title on each screen.
// Prints seconds, cycles per second, ratio = local time / remote time (above 1: the remote back
// end is faster), and the load average.
#include <poll.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/charset.h"
#include "base/scr.h"
#include "bench/panes.h"
#include "bench/rounds.h"
#include "tests/support/sandbox.h"
#include "tests/support/tmux.h"
#include "wman/frame.h"
#include "wman/remote.h"
#include "wman/term.h"

using namespace ovrin;

namespace {

const char kTitle[] = "Ten_chars!";
const char kLast[] = "Last_cycle";

// The cycles on whatever back end the layer runs; false when a call gave the wrong result.
bool Cycles(long n, double* seconds) {
    bool ok = true;
    *seconds = ovbench::Seconds([&] {
        for (long i = 0; i < n; ++i) {
            int id = wOpen(-1, 10, 5, 30, 8);
            if (id != 1) ok = false;
            if (wTitle(id, kTitle, TITLE_TOP, ALIGN_CENTRE, short(0x17)) != 0) ok = false;
            if (wSelect(id, UPDATE_NORMAL) != 0) ok = false;
            if (wClose(id) != 0) ok = false;
        }
    });
    // One window stays, for the screen check.
    int id = wOpen(-1, 10, 5, 30, 8);
    if (id != 1 || wTitle(id, kLast, TITLE_TOP, ALIGN_CENTRE, short(0x17)) != 0 || wSelect(id, UPDATE_NORMAL) != 0)
        ok = false;
    TermUpdate(id);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--local") == 0) {
        ovbench::TermSetup();
        TermInit(TERM_CURSES);
        double seconds = 0;
        bool ok = Cycles(std::atol(argv[3]), &seconds);
        FILE* out = std::fopen(argv[2], "w");
        if (out) {
            std::fprintf(out, "%d %.6f %d\n", int(Term.iEmulator), seconds, ok ? 1 : 0);
            std::fclose(out);
        }
        // The screen stays as drawn until the benchmark has read it.
        ::pause();
        return 0;
    }
    long cycles = argc > 1 ? std::atol(argv[1]) : 10000;
    if (cycles < 1) {
        std::fprintf(stderr, "usage: rwindow_bench [cycles]\n");
        return 2;
    }
    std::printf("rwindow_bench: %ld cycles of wOpen(-1), wTitle, wSelect, wClose, load %.1f\n", cycles, ovbench::LoadAverage());

    ovtest::Tmux local;
    const char* result = "/tmp/rwindow_bench.local";
    ovtest::RemoveTree(result);
    local.Start("env -u B_NOOVWM -u b_panelhub TERM=xterm-256color LC_ALL=C.UTF-8 " + ovtest::ShellQuote(ovbench::SelfPath()) +
                    " --local " + result + " " + std::to_string(cycles),
                80, 25);
    if (!ovtest::WaitForFileText(result, "\n", 600000)) {
        std::fprintf(stderr, "local run gave no figures\n");
        return 1;
    }
    int emulator = 0, okLocal = 0;
    double loc = 0;
    if (std::sscanf(ovtest::ReadFile(result).c_str(), "%d %lf %d", &emulator, &loc, &okLocal) != 3 ||
        emulator != TERM_CURSES || !okLocal || !ovbench::PaneShows(local, kLast)) {
        std::fprintf(stderr, "local run failed (back end %d, ok %d)\n", emulator, okLocal);
        return 1;
    }

    ovtest::Tmux hub;
    if (!ovbench::ConnectToStandIn(hub)) return 1;
    double rem = 0;
    bool ok = Cycles(cycles, &rem);
    if (!ok || !ovbench::PaneShows(hub, kLast)) {
        std::fprintf(stderr, "remote run failed: %s\n", RTermErrorMsg());
        return 1;
    }
    RTermClose();
    RTermDisconnect();

    std::printf("cycles: remote %.4f s (%.0f cycles/s)  local curses %.4f s (%.0f cycles/s)  ratio = %.2f\n", rem,
                double(cycles) / rem, loc, double(cycles) / loc, loc / rem);
    std::printf("load %.1f\n", ovbench::LoadAverage());
    return 0;
}
