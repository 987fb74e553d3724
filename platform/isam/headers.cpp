// Header pages whose checksum this process has seen hold. Every opening (and every look at a
// dictionary) checks the header page, and a statement opens each of its files anew: a header
// that is byte for byte one already checked needs no new sum, which costs a pass over the page.
#include <array>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include "platform/isam/isam_int.h"

namespace ovrin::isam {

namespace {

constexpr size_t kRemembered = 8;

struct Remembered {
    std::array<std::vector<uint8_t>, kRemembered> pages;
    size_t next = 0;
};

Remembered& Seen() {
    static Remembered& r = *new Remembered;
    return r;
}

}  // namespace

bool HeaderSumOk(const uint8_t* pg) {
    Remembered& seen = Seen();
    for (auto const& p : seen.pages)
        if (!p.empty() && std::memcmp(p.data(), pg, PAGE) == 0) return true;
    uint32_t sum;
    std::memcpy(&sum, pg + offsetof(PageHead, sum), sizeof sum);
    if (PageSum(pg, PG_HEADER) != sum) return false;
    try {
        std::vector<uint8_t>& slot = seen.pages[seen.next];
        slot.assign(pg, pg + PAGE);
        seen.next = (seen.next + 1) % kRemembered;
    } catch (std::bad_alloc const&) {
        // Not remembered: the next opening sums the page again.
    }
    return true;
}

}  // namespace ovrin::isam
