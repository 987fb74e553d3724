// b_Format of 10^6 values below a million under "#,###,###.##" beside glibc's snprintf("%'12.2f") under
// en_US.UTF-8 on the same values, interleaved round by round. Both sides write the same twelve
// characters for every value (thousandths whose last digit is never 5, so no tie is met); every
// text is compared with the other side's.
//
//   scripts/sandbox --keep $PWD/build/rel build/rel/bin/basic_format_bench_bcd [count] [rounds]
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/scr.h"
#include "basic/format.h"
#include "bench/rounds.h"

namespace ovrin {
int32_t b_lArrayBase = 0;
bool b_bLogical = false;
}  // namespace ovrin

using namespace ovrin;

namespace {

void check(bool ok, const std::string& what) {
    if (ok) return;
    std::fprintf(stderr, "wrong result: %s\n", what.c_str());
    std::exit(1);
}

b_real exact(long long thousandths) {
#if defined(OVRIN_BASIC_BCD)
    return DfpEncode(thousandths < 0, uint64_t(thousandths < 0 ? -thousandths : thousandths), -3);
#else
    return double(thousandths) / 1000.0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    Ovrin->cDecimal = '.';
    Ovrin->cCurrency = '$';
    check(std::setlocale(LC_NUMERIC, "en_US.UTF-8") != nullptr, "the locale en_US.UTF-8");

    std::mt19937_64 rng(97);
    std::vector<long long> values(count);
    std::vector<b_real> ours(count);
    std::vector<double> peers(count);
    for (size_t i = 0; i < count; ++i) {
        // Below a million: a negative value keeps its '-' inside the nine integer places.
        long long n = (long long)(rng() % 1999998000ULL) - 999999000LL;
        if (n % 10 == 5 || n % 10 == -5) ++n;
        values[i] = n;
        ours[i] = exact(n);
        peers[i] = double(n) / 1000.0;
    }
    const char* picture = "#,###,###.##";
    using_format decoded{};
    const char* p = picture;
    check(b_DecodeFormat(&p, &decoded) == 1 && *p == '\0', "the picture decodes");

    std::vector<CBString> ourText(count);
    std::vector<std::string> peerText(count);
    std::vector<double> ourTimes, peerTimes;
    for (int r = 0; r < rounds; ++r) {
        ourTimes.push_back(ovbench::Seconds([&] {
            for (size_t i = 0; i < count; ++i) {
                using_format f = decoded;
                ourText[i] = CBString();
                b_Format(&ourText[i], &f, ours[i]);
            }
        }));
        peerTimes.push_back(ovbench::Seconds([&] {
            char buf[32];
            for (size_t i = 0; i < count; ++i) {
                int n = std::snprintf(buf, sizeof buf, "%'12.2f", peers[i]);
                peerText[i].assign(buf, size_t(n));
            }
        }));
        for (size_t i = 0; i < count; ++i)
            check(std::string(ourText[i].data(), size_t(ourText[i].length())) == peerText[i],
                  "value " + std::to_string(values[i]) + ": [" + ourText[i].c_str() + "] beside [" + peerText[i] + "]");
    }
    double om = ovbench::Min(ourTimes), pm = ovbench::Min(peerTimes);
    double od = ovbench::Median(ourTimes), pd = ovbench::Median(peerTimes);
    std::printf("%s build, %zu values, %d rounds\n", b_BuildName(), count, rounds);
    std::printf("b_Format #,###,###.## vs snprintf %%'12.2f: ours %.1f ns (min) %.1f (median), glibc %.1f (min) %.1f (median), "
                "ratio min %.2f median %.2f\n",
                om / double(count) * 1e9, od / double(count) * 1e9, pm / double(count) * 1e9,
                pd / double(count) * 1e9, pm / om, pd / od);
    return 0;
}
