// Settings of the fuzz tests: a fixed seed and a bounded time in CI, longer runs by hand.
//
//   <fuzz test> [--seconds N] [--seed S] [gtest options]
//
// Every input is numbered; a failure names the seed and the input, and the same seed replays
// the same inputs in the same order.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace ovtest {

struct FuzzSettings {
    uint64_t seed = 20261214;
    double seconds = 30;  // for the whole program, shared out among its tests
};

inline FuzzSettings& Fuzz() {
    static FuzzSettings s;
    return s;
}

// Takes --seconds and --seed out of the arguments gtest left.
inline void ParseFuzzArgs(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0) Fuzz().seconds = std::strtod(argv[++i], nullptr);
        else if (std::strcmp(argv[i], "--seed") == 0) Fuzz().seed = std::strtoull(argv[++i], nullptr, 10);
    }
}

// A time budget: a share of the program's seconds.
class FuzzClock {
public:
    explicit FuzzClock(double share)
        : end_(std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(Fuzz().seconds * share))) {}
    bool Going() const { return std::chrono::steady_clock::now() < end_; }

private:
    std::chrono::steady_clock::time_point end_;
};

// What a failure says, so that it can be replayed.
inline std::string FuzzWhere(const char* what, uint64_t input) {
    return std::string(what) + ": seed " + std::to_string(Fuzz().seed) + ", input " + std::to_string(input);
}

// Runs fn(rng, input) on numbered inputs until the test's share of the time is spent or a fatal
// failure stops it; each input has its own generator, from the seed, the salt and its number,
// and a failure names it. Returns the number of inputs tried.
template <class F>
uint64_t FuzzInputs(const char* what, double share, uint64_t salt, F&& fn) {
    FuzzClock clock(share);
    uint64_t input = 0;
    for (; clock.Going(); ++input) {
        SCOPED_TRACE(FuzzWhere(what, input));
        std::mt19937_64 rng(Fuzz().seed ^ salt ^ (input * 0x9E3779B97F4A7C15ull));
        fn(rng, input);
        if (::testing::Test::HasFatalFailure()) break;
    }
    return input;
}

// An input that runs for longer than this has hung: the program ends naming it.
class FuzzWatchdog {
public:
    FuzzWatchdog(const char* what, uint64_t input, unsigned seconds = 60) {
        std::snprintf(Text(), 200, "%s hung\n", FuzzWhere(what, input).c_str());
        ::signal(SIGALRM, [](int) {
            ssize_t n = ::write(2, Text(), std::strlen(Text()));
            (void)n;
            ::_exit(99);
        });
        ::alarm(seconds);
    }
    ~FuzzWatchdog() { ::alarm(0); }

private:
    static char* Text() {
        static char text[200];
        return text;
    }
};

}  // namespace ovtest

// The main of a fuzz test program.
#define OV_FUZZ_MAIN()                                                                              \
    int main(int argc, char** argv) {                                                               \
        ::testing::InitGoogleTest(&argc, argv);                                                     \
        ovtest::ParseFuzzArgs(argc, argv);                                                          \
        std::printf("fuzz seed %llu, %g seconds\n", static_cast<unsigned long long>(ovtest::Fuzz().seed), \
                    ovtest::Fuzz().seconds);                                                        \
        return RUN_ALL_TESTS();                                                                     \
    }
