// Timing shared by the benchmarks that run ours and a peer in interleaved rounds, so that every
// one of them reads its minimum and median the same way.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace ovbench {

using Clock = std::chrono::steady_clock;

inline double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

template <class F>
double Seconds(F&& fn) {
    auto t0 = Clock::now();
    fn();
    return Since(t0);
}

inline double Min(std::vector<double> const& v) { return *std::min_element(v.begin(), v.end()); }

// The middle two averaged, so an even number of rounds leans on neither of them.
inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace ovbench
