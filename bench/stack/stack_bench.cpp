// A megabyte of typed-ahead lines taken off the keyboard stack one line at a time with
// t_StackRead, against glibc's fgets over fmemopen of the same bytes. The two take turns for a
// few rounds; both must deliver every line unchanged.
// Usage: stack_bench [megabytes] [rounds]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "wman/stack.h"
#include "bench/rounds.h"

namespace {

// Lines of 1 to 80 characters, as answers to prompts and script input have them.
std::vector<std::string> makeLines(size_t bytes) {
    std::mt19937 rng(7);
    std::vector<std::string> lines;
    size_t total = 0;
    while (total < bytes) {
        std::string s(1 + rng() % 80, 'a');
        for (char& c : s) c = char('a' + rng() % 26);
        total += s.size() + 1;
        lines.push_back(std::move(s));
    }
    return lines;
}

[[noreturn]] void fail(const char* what, size_t line) {
    std::fprintf(stderr, "stack_bench: %s differs at line %zu\n", what, line);
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    std::vector<std::string> lines = makeLines(mb << 20);
    std::string all;
    for (const auto& l : lines) all += l + "\n";

    std::vector<double> ours, peer;
    for (int r = 0; r < rounds; ++r) {
        ovrin::t_StackClear();
        ovrin::t_StackWrite(all.c_str());
        ours.push_back(ovbench::Seconds([&] {
            bool eol = false;
            for (size_t i = 0; i < lines.size(); ++i) {
                CBString s = ovrin::t_StackRead(0, &eol, false);
                if (!eol || s.str() != lines[i]) fail("t_StackRead", i);
            }
            if (ovrin::t_StackReady(false)) fail("t_StackRead (left over)", lines.size());
        }));

        std::string copy = all;
        peer.push_back(ovbench::Seconds([&] {
            FILE* f = fmemopen(copy.data(), copy.size(), "r");
            if (!f) fail("fmemopen", 0);
            char buf[256];
            for (size_t i = 0; i < lines.size(); ++i) {
                if (!std::fgets(buf, sizeof buf, f)) fail("fgets", i);
                size_t n = std::strlen(buf);
                if (n == 0 || buf[n - 1] != '\n') fail("fgets", i);
                buf[n - 1] = '\0';
                std::string s(buf, n - 1);
                if (s != lines[i]) fail("fgets", i);
            }
            std::fclose(f);
        }));
    }
    double oMin = ovbench::Min(ours);
    double pMin = ovbench::Min(peer);
    std::printf("%zu lines, %zu bytes, %d rounds\n", lines.size(), all.size(), rounds);
    std::printf("ours  t_StackRead      min %.4f s  median %.4f s\n", oMin, ovbench::Median(ours));
    std::printf("peer  fgets/fmemopen   min %.4f s  median %.4f s\n", pMin, ovbench::Median(peer));
    std::printf("ratio = peer time / our time: min %.2f  median %.2f\n", pMin / oMin,
                ovbench::Median(peer) / ovbench::Median(ours));
    return 0;
}
