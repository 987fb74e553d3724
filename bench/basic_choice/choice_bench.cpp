// One arrow key in a WINDOW CHOICE menu (the order program's menu: four items, a title, over a
// framed main window and a work window) against the same move in the window layer's own wChoice
// on the same window and screen. Each side is a program on a pseudo-terminal of its own (80 x 25,
// screen-256color); the driver presses the arrows one at a time, waits until the program is
// quiet, and counts the bytes the terminal received, the program's write calls (/proc/PID/io)
// and the time from the key to the last byte. Rounds alternate between the sides: each round
// moves down and up through the menu, then Enter must choose on both sides the item the arrows
// reached, and every key must have sent something. Ratio = peer time / our time.
// Usage: basic_choice_bench [keys] [rounds]   (inside scripts/sandbox)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "basic/tests/kit/ordermenu.h"
#include "bench/basic_start.h"
#include "bench/rounds.h"
#include "tests/support/pty.h"
#include "wman/tests/keywrites.h"

// The program's options, as a translated program under OPTION BASE 1 defines them.
namespace ovrin {
int32_t b_lArrayBase = 1;
bool b_bLogical = false;
}  // namespace ovrin

using namespace ovrin;
using ordermenu::kCount;

namespace {

constexpr int kQuietMs = 100;

std::string logPath(const char* side) { return std::string("/tmp/choice_bench.") + side; }

void log(const char* side, int choice) {
    if (FILE* f = std::fopen(logPath(side).c_str(), "a")) {
        std::fprintf(f, "%d\n", choice);
        std::fclose(f);
    }
}

// Our side: the menu as the statement runs it, again and again until Escape.
int ours(int argc, char** argv) {
    if (!ovbench::BasicStart(argc, argv, "choice_bench", true)) return 1;
    ordermenu::Screen();
    CBStringMatrix items(kCount);
    for (int i = 0; i < kCount; ++i) items(i + 1) = ordermenu::kItems[i];
    for (;;) {
        int choice = ordermenu::Statement(items, nullptr);
        log("ours", choice);
        ordermenu::Close();
        if (choice == 0) return 0;
    }
}

// The peer: wChoice on the same window.
int peer(int argc, char** argv) {
    if (!ovbench::BasicStart(argc, argv, "choice_bench", true)) return 1;
    ordermenu::Screen();
    for (;;) {
        int choice = ordermenu::Layer();
        log("peer", choice);
        ordermenu::Close();
        if (choice == 0) return 0;
    }
}

// The choices a side has logged so far.
std::vector<int> choices(const char* side) {
    std::vector<int> out;
    if (FILE* f = std::fopen(logPath(side).c_str(), "r")) {
        int c;
        while (std::fscanf(f, "%d", &c) == 1) out.push_back(c);
        std::fclose(f);
    }
    return out;
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "basic_choice_bench: %s\n", what.c_str());
    std::exit(1);
}

struct Side {
    const char* name;
    ovtest::PtyChild child;
    std::vector<double> seconds;  // each key's time to its last byte
    long bytes = 0, writes = 0, keys = 0, maxWrites = 0;
};

// One round: keys arrows down and up through the menu, then Enter; the item reached must be
// the one chosen.
void round(Side& s, int keys) {
    int at = 0, step = 1;
    for (int k = 0; k < keys; ++k) {
        if (at + step < 0 || at + step >= kCount) step = -step;
        at += step;
        wmtest::KeyOutput out = wmtest::PressKey(s.child.Master(), s.child.Pid(), step > 0 ? "\033OB" : "\033OA",
                                                 kQuietMs);
        if (out.bytes.empty() || out.writes <= 0) fail(std::string(s.name) + ": a key sent nothing");
        s.seconds.push_back(out.seconds);
        s.bytes += long(out.bytes.size());
        s.writes += out.writes;
        s.maxWrites = std::max(s.maxWrites, out.writes);
        ++s.keys;
    }
    size_t before = choices(s.name).size();
    if (!s.child.Write("\r")) fail("writing Enter");
    for (int i = 0; i < 3000 && choices(s.name).size() == before; ++i) ::usleep(10000);
    std::vector<int> c = choices(s.name);
    if (c.size() != before + 1 || c.back() != at + 1)
        fail(std::string(s.name) + ": the menu chose " + (c.empty() ? std::string("nothing") : std::to_string(c.back())) +
             ", the arrows reached " + std::to_string(at + 1));
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("OVRIN_IN_SANDBOX")) {
        std::fprintf(stderr, "run me inside scripts/sandbox\n");
        return 2;
    }
    int keys = argc > 1 ? std::atoi(argv[1]) : 12;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (keys <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: basic_choice_bench [keys] [rounds]\n");
        return 2;
    }
    for (const char* side : {"ours", "peer"}) ::unlink(logPath(side).c_str());
    ovtest::PtyOptions o;
    o.env = {{"TERM", "screen-256color"}, {"LC_ALL", "C.UTF-8"}, {"-b_panelhub", ""}, {"-B_NOOVWM", ""}};
    Side sides[2] = {{"ours", {}, {}}, {"peer", {}, {}}};
    if (!sides[0].child.Start([&] { return ours(argc, argv); }, o)) fail("starting our side");
    if (!sides[1].child.Start([&] { return peer(argc, argv); }, o)) fail("starting the peer");
    std::vector<double> ourRounds, peerRounds;
    for (int r = 0; r < rounds; ++r) {
        for (Side& s : sides) {
            size_t from = s.seconds.size();
            round(s, keys);
            std::vector<double> these(s.seconds.begin() + long(from), s.seconds.end());
            (&s == &sides[0] ? ourRounds : peerRounds).push_back(ovbench::Median(these));
        }
    }
    for (Side& s : sides) {
        s.child.Write("\033");
        if (int st = s.child.Finish(30000); !WIFEXITED(st) || WEXITSTATUS(st) != 0)
            fail(std::string(s.name) + " did not end well");
    }
    std::printf("basic_choice_bench: %d arrows a round, %d interleaved rounds; WINDOW CHOICE (ours) against "
                "wChoice (peer) on the same menu; ratio = peer time / our time\n",
                keys, rounds);
    for (const Side& s : sides)
        std::printf("%-4s  bytes per key %.1f (%.2f s at 9600 baud)  write calls per key %.2f (at most %ld)  "
                    "time to the last byte min %.3f ms median %.3f ms\n",
                    s.name, double(s.bytes) / double(s.keys), double(s.bytes) / double(s.keys) * 10 / 9600,
                    double(s.writes) / double(s.keys), s.maxWrites, ovbench::Min(s.seconds) * 1000,
                    ovbench::Median(s.seconds) * 1000);
    std::printf("ratio (per-round medians) min %.2f median %.2f; bytes ours / peer %.2f\n",
                ovbench::Min(peerRounds) / ovbench::Min(ourRounds),
                ovbench::Median(peerRounds) / ovbench::Median(ourRounds),
                double(sides[0].bytes) / double(sides[1].bytes));
    return 0;
}
