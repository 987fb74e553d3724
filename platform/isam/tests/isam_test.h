// Helpers shared by the ISAM tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/isam/isam.h"

namespace isamtest {

// A key of one part.
inline keydesc OneKey(short start, short len, short type, short flags = ISNODUPS) {
    keydesc k{};
    k.k_flags = flags;
    k.k_nparts = 1;
    k.k_part[0] = {start, len, type};
    return k;
}

// The seed of a randomized test: ISAM_SEED=<n> replays a run; the seed is printed.
inline uint64_t Seed() {
    uint64_t seed = std::getenv("ISAM_SEED") ? std::strtoull(std::getenv("ISAM_SEED"), nullptr, 10)
                                             : uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    std::printf("ISAM_SEED=%llu\n", static_cast<unsigned long long>(seed));
    return seed;
}

}  // namespace isamtest

// In a forked child: a failed condition ends the child with code 1 and a line on its output.
#define CHILD_CHECK(cond)                                                        \
    do {                                                                         \
        if (!(cond)) {                                                           \
            std::printf("line %d: %s (iserrno %d)\n", __LINE__, #cond, iserrno); \
            return 1;                                                            \
        }                                                                        \
    } while (0)
