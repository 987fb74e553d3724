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

void Setup() {
    std::setlocale(LC_CTYPE, "");
    t_ScrInit();
    t_ScrGetEnv();
    t_CharsetInit();
}

bool ScreenShows(ovtest::Tmux& t, const std::string& want) {
    for (int i = 0; i < 200; ++i) {
        if (t.Capture().find(want) != std::string::npos) return true;
        ::poll(nullptr, 0, 50);
    }
    return false;
}

double Load() {
    double l = 0;
    FILE* f = std::fopen("/proc/loadavg", "r");
    if (f) {
        if (std::fscanf(f, "%lf", &l) != 1) l = 0;
        std::fclose(f);
    }
    return l;
}

std::string Self() {
    char buf[4096] = {};
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--local") == 0) {
        Setup();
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
    std::string dir = Self().substr(0, Self().rfind('/') + 1);
    std::printf("rwindow_bench: %ld cycles of wOpen(-1), wTitle, wSelect, wClose, load %.1f\n", cycles, Load());

    ovtest::Tmux local;
    const char* result = "/tmp/rwindow_bench.local";
    ovtest::RemoveTree(result);
    local.Start("env -u B_NOOVWM -u b_panelhub TERM=xterm-256color LC_ALL=C.UTF-8 " + ovtest::ShellQuote(Self()) +
                    " --local " + result + " " + std::to_string(cycles),
                80, 25);
    if (!ovtest::WaitForFileText(result, "\n", 600000)) {
        std::fprintf(stderr, "local run gave no figures\n");
        return 1;
    }
    int emulator = 0, okLocal = 0;
    double loc = 0;
    if (std::sscanf(ovtest::ReadFile(result).c_str(), "%d %lf %d", &emulator, &loc, &okLocal) != 3 ||
        emulator != TERM_CURSES || !okLocal || !ScreenShows(local, kLast)) {
        std::fprintf(stderr, "local run failed (back end %d, ok %d)\n", emulator, okLocal);
        return 1;
    }

    ovtest::Tmux hub;
    hub.Start("env TERM=xterm-256color LC_ALL=C.UTF-8 " + ovtest::ShellQuote(dir + "peer_panelhub") + " -", 80, 25);
    if (!hub.WaitForScreen("ready", 20000)) {
        std::fprintf(stderr, "the stand-in did not start\n");
        return 1;
    }
    Setup();
    ::setenv("b_tty", "/dev/pts/0", 1);
    ::setenv("TERM", "xterm-256color", 1);
    RTermInit();
    if (RTermConnect() != 0) {
        std::fprintf(stderr, "connect: %s\n", RTermErrorMsg());
        return 1;
    }
    Term.iEmulator = TERM_REMOTE;
    Term.iInput = TERM_REMOTE;
    Term.pWindows = t_wInit(TERM_REMOTE);
    double rem = 0;
    bool ok = Cycles(cycles, &rem);
    if (!ok || !ScreenShows(hub, kLast)) {
        std::fprintf(stderr, "remote run failed: %s\n", RTermErrorMsg());
        return 1;
    }
    RTermClose();
    RTermDisconnect();

    std::printf("cycles: remote %.4f s (%.0f cycles/s)  local curses %.4f s (%.0f cycles/s)  ratio = %.2f\n", rem,
                double(cycles) / rem, loc, double(cycles) / loc, loc / rem);
    std::printf("load %.1f\n", Load());
    return 0;
}
