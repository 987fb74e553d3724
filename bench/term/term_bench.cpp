// Full 80 x 24 screens written through the terminfo back end (TermWrite on back end 2) into a
// pty that a reader thread drains, against a writer that builds the same bytes with tiparm and
// sends each screen with one fwrite. Every screen clears, then fills all 24 rows with an
// attribute change every 8 characters; both sides must deliver exactly the bytes meant. The
// two take turns for a few rounds.
// Usage: term_bench [screens] [rounds]
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/charset.h"
#include "base/scr.h"
#include "bench/rounds.h"
#include "bench/terminal.h"
#include "wman/term.h"

// Last: its capability macros would rewrite names in the headers above.
#include <curses.h>
#include <term.h>

namespace {

constexpr int kRows = 24;
constexpr int kCols = 80;

FILE* report = stdout;

[[noreturn]] void fail(const char* what) {
    std::fprintf(report, "term_bench: %s\n", what);
    std::fflush(report);
    std::_Exit(1);
}

// Everything the terminal received, gathered by the reader thread.
struct Drain {
    int master = -1;
    std::mutex lock;
    std::string got;
    std::atomic<bool> stop{false};

    void run() {
        char buf[1 << 16];
        while (!stop) {
            struct pollfd p = {master, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) continue;
            std::lock_guard<std::mutex> g(lock);
            got.append(buf, size_t(n));
        }
    }
    size_t size() {
        std::lock_guard<std::mutex> g(lock);
        return got.size();
    }
    // Waits until n bytes have come, then compares them with screens copies of one and empties the
    // buffer (keeping its room, so no round pays for growing it).
    bool take(size_t n, const std::string& one = std::string(), int screens = 0) {
        for (int i = 0; size() < n; ++i) {
            if (i > 2000000) fail("the terminal did not receive everything");
            std::this_thread::yield();
        }
        std::lock_guard<std::mutex> g(lock);
        bool same = got.size() == one.size() * size_t(screens);
        for (int s = 0; same && s < screens; ++s) same = got.compare(one.size() * size_t(s), one.size(), one) == 0;
        got.clear();
        return same;
    }
};

// The text of one screen in the program's set: CLEAR, FON (the last row must not scroll), then
// rows of letters and a few upper-half bytes, with reverse and underline switched on and off in
// turn every 8 characters.
const unsigned char kCodes[4] = {14, 15, 11, 22};

std::string screenText() { return ovbench::ScreenText("\x0c\x02", kRows, kCols, kCodes); }

// The peer: the same screen built from the capabilities with tiparm, one fwrite.
struct Peer {
    const char* sgr0 = nullptr;
    const char* sgr = nullptr;
    const char* clr = nullptr;
    const char* cup = nullptr;
    std::string glyphE9;
    FILE* out = nullptr;

    void init() {
        sgr0 = ::tigetstr("sgr0");
        sgr = ::tigetstr("sgr");
        clr = ::tigetstr("clear");
        cup = ::tigetstr("cup");
        if (!sgr0 || !sgr || !clr || !cup || sgr == (char*)-1 || cup == (char*)-1)
            fail("the terminal lacks a capability the screens need");
        char mb[MB_LEN_MAX];
        std::mbstate_t st = {};
        size_t n = std::wcrtomb(mb, ovrin::TermConvOut(0xE9), &st);
        if (n == size_t(-1)) fail("no multibyte form for the upper-half glyph");
        glyphE9.assign(mb, n);
        int fd = ::dup(1);
        out = ::fdopen(fd, "w");
        if (!out) fail("fdopen");
        static char buf[1 << 16];
        std::setvbuf(out, buf, _IOFBF, sizeof buf);
    }

    // One screen: what a program that knows the terminal would send, with the cursor put at the
    // start of the next row (the last row stays) where the text wraps.
    void build(std::string& b) const {
        b.clear();
        b += sgr0;
        b += ::tiparm(sgr, 0, 0, 0, 0, 0, 1, 0, 0, 0);
        b += clr;
        bool rev = false, ul = false, lastRev = false, lastUl = false;
        for (int r = 0; r < kRows; ++r) {
            for (int c = 0; c < kCols; ++c) {
                int i = r * kCols + c;
                if (c % 8 == 0) {
                    unsigned char k = kCodes[(i / 8) % 4];
                    rev = k == 14 ? true : k == 15 ? false : rev;
                    ul = k == 11 ? true : k == 22 ? false : ul;
                }
                if (rev != lastRev || ul != lastUl) {
                    b += sgr0;
                    b += ::tiparm(sgr, 0, ul, rev, 0, 0, 1, 0, 0, 0);
                    lastRev = rev;
                    lastUl = ul;
                }
                if (ovbench::ScreenByte(i) == 0xE9)
                    b += glyphE9;
                else
                    b += char(ovbench::ScreenByte(i));
            }
            b += ::tiparm(cup, r + 1 < kRows ? r + 1 : kRows - 1, 0);
        }
    }
};

// Waits for n screens of the bytes meant; anything else ends the program.
void check(Drain& drain, const std::string& one, int screens, const char* who) {
    if (!drain.take(one.size() * size_t(screens), one, screens)) fail(who);
}

int bench(int screens, int rounds) {
    int master = -1, slave = -1;
    struct winsize ws = {};
    ws.ws_row = kRows;
    ws.ws_col = kCols;
    if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) fail("openpty");
    FILE* out = ovbench::TakeTerminal(slave);
    if (!out) fail("the pty as controlling terminal");
    report = out;

    Drain drain;
    drain.master = master;
    drain.got.reserve(size_t(screens) * 8192);
    std::thread reader([&] { drain.run(); });

    ovrin::t_ScrInit();
    ovrin::TermInit(ovrin::TERM_TERMINFO);  // the cursor question stays unanswered: 0.2 s
    if (ovrin::Term.iEmulator != ovrin::TERM_TERMINFO) fail("the terminfo back end did not start");
    // The question and a first screen clearing settle before the rounds.
    ovrin::TermWrite("\x0c");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    drain.take(0);

    Peer peer;
    peer.init();
    const std::string text = screenText();
    std::string one;
    peer.build(one);

    std::vector<double> ours, theirs;
    long ourWrites = 0, peerWrites = 0;
    std::string b;
    for (int round = 0; round < rounds; ++round) {
        long w0 = ovbench::WriteCalls();
        ours.push_back(ovbench::Seconds([&] {
            for (int s = 0; s < screens; ++s)
                if (ovrin::TermWrite(text.data(), int(text.size())) != 0) fail("TermWrite failed");
            check(drain, one, screens, "our screens differ from the bytes meant");
        }));
        ourWrites = ovbench::WriteCalls() - w0;

        w0 = ovbench::WriteCalls();
        theirs.push_back(ovbench::Seconds([&] {
            for (int s = 0; s < screens; ++s) {
                peer.build(b);
                if (std::fwrite(b.data(), 1, b.size(), peer.out) != b.size() || std::fflush(peer.out) != 0)
                    fail("fwrite failed");
            }
            check(drain, one, screens, "the peer's screens differ from the bytes meant");
        }));
        peerWrites = ovbench::WriteCalls() - w0;
    }
    ovrin::TermExit();
    drain.stop = true;
    reader.join();

    std::vector<double> ratio;
    for (size_t i = 0; i < ours.size(); ++i) ratio.push_back(theirs[i] / ours[i]);
    std::fprintf(report, "%d screens of %zu bytes, %d rounds\n", screens, one.size(), rounds);
    std::fprintf(
        report,
        "TermWrite, terminfo: ours %.4f s, tiparm + fwrite %.4f s (min), ratio = peer/ours min %.2f median %.2f\n",
        ovbench::Min(ours), ovbench::Min(theirs), ovbench::Min(ratio), ovbench::Median(ratio));
    std::fprintf(report, "write calls per screen: ours %.2f, peer %.2f\n", double(ourWrites) / screens,
                 double(peerWrites) / screens);
    std::fflush(report);
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return ovbench::RunScreens(argc, argv, "term_bench", bench); }
