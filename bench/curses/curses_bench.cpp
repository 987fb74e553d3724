// Full screens written through TermWrite on the curses back end, against a plain ncurses program
// writing the same text with wattr_set, waddnwstr and doupdate. Each side has a newterm screen of
// 80 x 24 on a pseudo-terminal of its own, drained by one reader thread; the two take turns for a
// few rounds. Every screen clears the window, then fills all 23 rows of the main window with a
// colour change (normal and reverse colours) and an underline change in turn every 8 characters,
// and is brought to the terminal. After the rounds both windows are read back cell by cell
// (glyph, attributes, colour pair) and compared with each other and with the text; so is what
// each curses screen holds as the terminal's contents. A difference ends the program with
// status 1.
// Usage: curses_bench [screens] [rounds]
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/scr.h"
#include "bench/rounds.h"
#include "bench/terminal.h"
#include "wman/term.h"
#include "wman/window.h"

// Last: its macros would rewrite names in the headers above.
#include <curses.h>

namespace {

constexpr int kRows = 23;  // the main window: the screen's last row is the status line
constexpr int kCols = 80;

FILE* report = stdout;

[[noreturn]] void fail(const char* what) {
    std::fprintf(report, "curses_bench: %s\n", what);
    std::fflush(report);
    std::_Exit(1);
}

// Reads both terminals until told to stop, counting what each received.
struct Drain {
    int masters[2] = {-1, -1};
    std::atomic<long> got[2] = {0, 0};
    std::atomic<bool> stop{false};

    void run() {
        char buf[1 << 16];
        while (!stop) {
            struct pollfd p[2] = {{masters[0], POLLIN, 0}, {masters[1], POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & POLLIN)) continue;
                ssize_t n = ::read(masters[i], buf, sizeof buf);
                if (n > 0) got[i] += n;
            }
        }
    }
};

// The codes that change the text's look every 8 characters: reverse on, underline on, reverse
// off, underline off.
const unsigned char kCodes[4] = {14, 11, 15, 22};

// One screen in the program's set: CLEAR, FON (the last row must not scroll), ULOFF (CLEAR
// leaves the underline of the screen before), then the rows.
std::string screenText() { return ovbench::ScreenText("\x0c\x02\x16", kRows, kCols, kCodes); }

// The peer's window on its own screen, with the same colour pairs as ours.
struct Peer {
    SCREEN* screen = nullptr;
    WINDOW* win = nullptr;
    attr_t clearAttr = 0;
    short normPair = 0, revPair = 0;
    struct Run {
        attr_t attrs;
        short pair;
        wchar_t text[8];
    };
    std::vector<Run> runs;

    void init(FILE* out, FILE* in) {
        screen = newterm(nullptr, out, in);
        if (!screen) fail("newterm for the peer");
        set_term(screen);
        start_color();
        raw();
        noecho();
        nonl();
        if (!has_colors() || COLOR_PAIRS <= 63) fail("the terminal has too few colour pairs");
        use_default_colors();
        assume_default_colors(7, 0);
        for (int f = 0; f < 8; ++f)
            for (int b = 0; b < 8; ++b) init_pair(short(8 * f + b + 1), short(f), short(b));
        win = newwin(kRows, kCols, 0, 0);
        if (!win) fail("newwin for the peer");
        scrollok(win, FALSE);
    }

    // The same runs as the text: the colours of our main window, bold text, and the glyphs ours
    // shows for the program's bytes.
    void build(const ovrin::Window& ours) {
        normPair = short(PAIR_NUMBER(ours.uNormAttr));
        revPair = short(PAIR_NUMBER(ours.uRevAttr));
        clearAttr = attr_t(ours.uNormAttr) | A_BOLD;
        bool rev = false, ul = false;
        for (int i = 0; i < kRows * kCols; i += 8) {
            unsigned char k = kCodes[(i / 8) % 4];
            rev = k == 14 ? true : k == 15 ? false : rev;
            ul = k == 11 ? true : k == 22 ? false : ul;
            Run r{};
            r.attrs = A_BOLD | (ul ? A_UNDERLINE : 0);
            r.pair = rev ? revPair : normPair;
            for (int j = 0; j < 8; ++j) {
                r.text[j] = ovrin::TermConvOut(ovbench::ScreenByte(i + j));
            }
            runs.push_back(r);
        }
    }

    void screenOnce() {
        wattrset(win, int(clearAttr));
        wbkgdset(win, chtype(clearAttr));
        wclear(win);
        wnoutrefresh(win);
        doupdate();
        for (const Run& r : runs) {
            wattr_set(win, r.attrs, r.pair, nullptr);
            waddnwstr(win, r.text, 8);
        }
        wnoutrefresh(win);
        if (doupdate() == ERR) fail("the peer's doupdate failed");
    }
};

struct Cell {
    wchar_t glyph;
    attr_t attrs;
    short pair;
    bool operator==(const Cell& o) const { return glyph == o.glyph && attrs == o.attrs && pair == o.pair; }
};

// The window's cells, row by row, read back from curses.
std::vector<Cell> cells(WINDOW* win, int rows) {
    std::vector<Cell> out;
    std::vector<cchar_t> line(kCols + 1);
    for (int r = 0; r < rows; ++r) {
        if (mvwin_wchnstr(win, r, 0, line.data(), kCols) == ERR) fail("reading a window back");
        for (int c = 0; c < kCols; ++c) {
            wchar_t text[CCHARW_MAX + 1] = {};
            attr_t attrs = 0;
            short pair = 0;
            if (getcchar(&line[size_t(c)], text, &attrs, &pair, nullptr) == ERR) fail("a cell without text");
            out.push_back({text[0], attrs & (A_ATTRIBUTES & ~A_COLOR), pair});
        }
    }
    return out;
}

int bench(int screens, int rounds) {
    struct winsize ws = {};
    ws.ws_row = kRows + 1;
    ws.ws_col = kCols;
    int ourMaster = -1, ourSlave = -1, peerMaster = -1, peerSlave = -1;
    if (::openpty(&ourMaster, &ourSlave, nullptr, nullptr, &ws) != 0) fail("openpty");
    if (::openpty(&peerMaster, &peerSlave, nullptr, nullptr, &ws) != 0) fail("openpty");
    FILE* out = ovbench::TakeTerminal(ourSlave);
    if (!out) fail("the pty as controlling terminal");
    report = out;
    ::unsetenv("b_panelhub");

    Drain drain;
    drain.masters[0] = ourMaster;
    drain.masters[1] = peerMaster;
    std::thread reader([&] { drain.run(); });

    FILE* peerOut = ::fdopen(peerSlave, "w");
    FILE* peerIn = ::fdopen(::dup(peerSlave), "r");
    if (!peerOut || !peerIn) fail("fdopen of the peer's terminal");
    Peer peer;
    peer.init(peerOut, peerIn);

    ovrin::t_ScrInit();
    ovrin::TermInit(ovrin::TERM_CURSES);
    if (ovrin::Term.iEmulator != ovrin::TERM_CURSES) fail("the curses back end did not start");
    SCREEN* ours = set_term(peer.screen);
    set_term(ours);
    const int mainWin = ovrin::wGetWin();
    const ovrin::Window& main = ovrin::WinMngr.aWin[mainWin];
    if (main.iWidth != kCols || main.iHeight != kRows || !main.pTextWin) fail("the main window is not 80 x 23");
    peer.build(main);
    const std::string text = screenText();

    std::vector<double> ourTimes, peerTimes;
    long ourBytes = 0, peerBytes = 0, ourWrites = 0, peerWrites = 0;
    for (int round = 0; round < rounds; ++round) {
        set_term(ours);
        long b0 = drain.got[0], w0 = ovbench::WriteCalls();
        ourTimes.push_back(ovbench::Seconds([&] {
            for (int s = 0; s < screens; ++s) {
                if (ovrin::TermWrite(text.data(), int(text.size())) != 0) fail("TermWrite failed");
                if (ovrin::TermUpdate(mainWin) != 0) fail("TermUpdate failed");
            }
        }));
        ourWrites = ovbench::WriteCalls() - w0;
        set_term(peer.screen);
        long p0 = drain.got[1];
        w0 = ovbench::WriteCalls();
        peerTimes.push_back(ovbench::Seconds([&] {
            for (int s = 0; s < screens; ++s) peer.screenOnce();
        }));
        peerWrites = ovbench::WriteCalls() - w0;
        // What the terminals received, once the reader has caught up.
        for (int i = 0; i < 40; ++i) ::usleep(5000);
        ourBytes = drain.got[0] - b0;
        peerBytes = drain.got[1] - p0;
        if (ourBytes <= 0 || peerBytes <= 0) fail("a terminal received nothing");
    }

    // Both windows, and both screens' idea of the terminal, must hold the text the same way.
    set_term(ours);
    std::vector<Cell> ourCells = cells(main.pTextWin, kRows), ourTerm = cells(curscr, kRows);
    set_term(peer.screen);
    std::vector<Cell> peerCells = cells(peer.win, kRows), peerTerm = cells(curscr, kRows);
    for (size_t i = 0; i < ourCells.size(); ++i) {
        if (ourCells[i].glyph != ovrin::TermConvOut(ovbench::ScreenByte(int(i)))) fail("our window holds other text");
        if (!(ourCells[i] == peerCells[i])) {
            std::fprintf(report, "cell %zu: ours %x/%x/%d, peer %x/%x/%d\n", i, unsigned(ourCells[i].glyph),
                         unsigned(ourCells[i].attrs), ourCells[i].pair, unsigned(peerCells[i].glyph),
                         unsigned(peerCells[i].attrs), peerCells[i].pair);
            fail("the two windows differ");
        }
        if (ourTerm[i].glyph != ourCells[i].glyph || peerTerm[i].glyph != peerCells[i].glyph)
            fail("a screen did not bring its window to the terminal");
    }
    set_term(peer.screen);
    endwin();
    set_term(ours);
    ovrin::TermExit();
    drain.stop = true;
    reader.join();

    std::fprintf(report, "curses_bench: %d screens of 80 x %d, %d interleaved rounds; ratio = peer time / our time\n",
                 screens, kRows, rounds);
    std::fprintf(report,
                 "TermWrite + TermUpdate  ours %.4f s (%.0f screens/s)  ncurses waddnwstr + doupdate %.4f s (%.0f "
                 "screens/s)  ratio min %.2f median %.2f\n",
                 ovbench::Min(ourTimes), screens / ovbench::Min(ourTimes), ovbench::Min(peerTimes),
                 screens / ovbench::Min(peerTimes), ovbench::Min(peerTimes) / ovbench::Min(ourTimes),
                 ovbench::Median(peerTimes) / ovbench::Median(ourTimes));
    std::fprintf(report, "per screen (last round): bytes to the terminal ours %.0f, peer %.0f; write calls ours %.2f, peer %.2f\n",
                 double(ourBytes) / screens, double(peerBytes) / screens, double(ourWrites) / screens,
                 double(peerWrites) / screens);
    std::fflush(report);
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return ovbench::RunScreens(argc, argv, "curses_bench", bench); }
