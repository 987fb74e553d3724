// Whole-array work on a 10^6-element CDfpMatrix (assignment, Copy, Redim to the same count)
// against memcpy of the same bytes, interleaved round by round; every result is compared with
// its source. Usage: basic_arrays_bench_{bcd,ieee} [rounds]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "basic/matrix.h"
#include "basic/runtime.h"
#include "bench/rounds.h"

namespace ovrin {
// These two globals are the options a translated program defines for itself. The base of 1 does
// not affect the loops below, which index the raw data from 0.
int32_t b_lArrayBase = 1;
bool b_bLogical = false;
}  // namespace ovrin

using namespace ovrin;

namespace {

constexpr int kCount = 1000000;

// Ending the run at the first mismatch means no timing is printed for an operation that gave a
// wrong result.
void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "wrong result: %s\n", what);
    std::exit(1);
}

// A ratio above 1 means the matrix operation was faster than memcpy.
void Report(const char* what, const std::vector<double>& ours, const std::vector<double>& peer) {
    std::printf("%-28s ours %8.3f ms  memcpy %8.3f ms  ratio = peer time / our time  min %.2f  median %.2f\n", what,
                ovbench::Min(ours) * 1e3, ovbench::Min(peer) * 1e3, ovbench::Min(peer) / ovbench::Min(ours),
                ovbench::Median(peer) / ovbench::Median(ours));
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
    // An argument that is not a number reads as 0 and becomes one round, so the timing lists are
    // never empty when reported.
    if (rounds < 1) rounds = 1;
    CDfpMatrix source(kCount, 0), target(kCount, 0);
    // Eighths up to 122 are exact in binary and decimal. The period of 977 makes a copy shifted by
    // a few elements fail the comparison.
    for (int i = 0; i < kCount; ++i) source.data[i].v = b_real(i % 977) / b_real(8);
    std::vector<CDfp> plain(kCount);
    const size_t bytes = sizeof(CDfp) * size_t(kCount);
    auto same = [&](const CDfp* p) { return std::memcmp(p, source.data, bytes) == 0; };

    std::vector<double> oursAssign, oursCopy, oursRedim, peer;
    for (int r = 0; r < rounds; ++r) {
        // Clearing outside the timed call keeps the previous round's values from passing the
        // check. Redim is not preceded by a clear, since it has to preserve what Copy left.
        target = b_real(0);
        oursAssign.push_back(ovbench::Seconds([&] { target = source; }));
        Check(same(target.data), "assignment");
        target = b_real(0);
        oursCopy.push_back(ovbench::Seconds([&] { target.Copy(source, 0, 0); }));
        Check(same(target.data), "Copy");
        // The same element count keeps the storage where it is.
        oursRedim.push_back(ovbench::Seconds([&] { target.Redim(CInt32(kCount), CInt32(0)); }));
        Check(target.Count() == kCount && same(target.data), "Redim to the same count");
        std::memset(static_cast<void*>(plain.data()), 0, bytes);
        peer.push_back(ovbench::Seconds([&] { std::memcpy(static_cast<void*>(plain.data()), source.data, bytes); }));
        Check(same(plain.data()), "memcpy");
    }
    std::printf("%s build, %d elements of %zu bytes, %d rounds\n", b_BuildName(), kCount, sizeof(CDfp), rounds);
    // All three operations are set against the same memcpy series, one sample per round.
    Report("assignment", oursAssign, peer);
    Report("Copy", oursCopy, peer);
    Report("Redim to the same count", oursRedim, peer);
    return 0;
}
