// VAL of 10^6 number texts and ROUND(x, 2) of 10^6 values, beside python3's decimal module doing
// Decimal(text) and quantize(Decimal("0.01"), ROUND_HALF_UP) on the same texts. python3 starts
// once and reads the texts once; every round asks it for one pass over both loops, interleaved
// with ours, and it answers with its times and the sums of what it made, which must agree with
// the sums the texts were made from. Every one of our results is checked against the value it
// must have.
//
//   scripts/sandbox --keep $PWD/build/rel build/rel/bin/basic_numeric_bench_bcd [count] [rounds]
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/scr.h"
#include "basic/numeric.h"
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

// Every value is a whole number of thousandths.
struct Item {
    std::string text;
    long long thousandths;
};

long long floorDiv(long long a, long long b) {
    long long q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::string digits(long long n, int decimals) {
    std::string s = std::to_string(n < 0 ? -n : n);
    if (decimals > 0) {
        if (s.size() <= size_t(decimals)) s.insert(0, size_t(decimals) + 1 - s.size(), '0');
        s.insert(s.size() - size_t(decimals), ".");
    }
    return (n < 0 ? "-" : "") + s;
}

// Plain decimals, whole numbers and exponent forms, as report and import files hold them.
std::vector<Item> makeItems(size_t count) {
    std::mt19937_64 rng(96);
    std::vector<Item> items;
    items.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        long long n = (long long)(rng() % 2000000000001ULL) - 1000000000000LL;
        switch (i % 10) {
        case 0:  // a whole number
            n -= n % 1000;
            items.push_back({std::to_string(n / 1000), n});
            break;
        case 1:  // thousandths in exponent form
            items.push_back({std::to_string(n) + "E-3", n});
            break;
        case 2:  // hundreds of thousandths, exponent form with a point
            n -= n % 100;
            items.push_back({digits(n / 100, 3) + "E+2", n});
            break;
        default:
            items.push_back({digits(n, 3), n});
        }
    }
    return items;
}

b_real exact(long long n, int scale) {
#if defined(OVRIN_BASIC_BCD)
    return DfpEncode(n < 0, uint64_t(n < 0 ? -n : n), -scale);
#else
    return double(n) / std::pow(10.0, scale);
#endif
}

// A python3 that answers one pass a line.
struct Python {
    FILE* to = nullptr;
    FILE* from = nullptr;
    pid_t pid = -1;

    void start(const std::string& dataFile) {
        static const char* script = R"PY(
import sys, time
from decimal import Decimal, ROUND_HALF_UP, getcontext
getcontext().prec = 28
texts = open(sys.argv[1]).read().split()
cent = Decimal("0.01")
for line in sys.stdin:
    t0 = time.perf_counter()
    vals = [Decimal(t) for t in texts]
    t1 = time.perf_counter()
    rounded = [v.quantize(cent, rounding=ROUND_HALF_UP) for v in vals]
    t2 = time.perf_counter()
    print(t1 - t0, t2 - t1, sum(vals), sum(rounded), flush=True)
)PY";
        int in[2], out[2];
        check(::pipe(in) == 0 && ::pipe(out) == 0, "pipes");
        pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            ::execlp("python3", "python3", "-c", script, dataFile.c_str(), (char*)nullptr);
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to = ::fdopen(in[1], "w");
        from = ::fdopen(out[0], "r");
    }

    // One pass: its two times, and its sums as texts.
    void pass(double& valTime, double& roundTime, std::string& valSum, std::string& roundSum) {
        std::fputs("go\n", to);
        std::fflush(to);
        char a[64], b[64];
        check(std::fscanf(from, "%lf %lf %63s %63s", &valTime, &roundTime, a, b) == 4, "python3 answered");
        valSum = a;
        roundSum = b;
    }
};

void report(const char* what, std::vector<double> const& ours, std::vector<double> const& peer, size_t n) {
    double om = ovbench::Min(ours), pm = ovbench::Min(peer), od = ovbench::Median(ours), pd = ovbench::Median(peer);
    std::printf("%-28s ours %8.1f ns/op (min) %8.1f (median)  python3 %8.1f (min) %8.1f (median)  ratio min %.2f median %.2f\n",
                what, om / double(n) * 1e9, od / double(n) * 1e9, pm / double(n) * 1e9, pd / double(n) * 1e9, pm / om,
                pd / od);
}

}  // namespace

int main(int argc, char** argv) {
    size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    // No start-up here: the settings record gets the decimal character a program starts with.
    Ovrin->cDecimal = '.';

    std::vector<Item> items = makeItems(count);
    std::string dataFile = "/tmp/basic_numeric_bench.txt";
    {
        FILE* f = std::fopen(dataFile.c_str(), "w");
        check(f != nullptr, "data file");
        for (const auto& it : items) std::fprintf(f, "%s\n", it.text.c_str());
        check(std::fclose(f) == 0, "data file written");
    }
    // The sums python3 must reach: of the values, and of the values rounded to cents with halves
    // away from zero (its ROUND_HALF_UP). Ours rounds halves up (-2.345 gives -2.34); only the
    // negative halves differ.
    long long valSum = 0, peerCentSum = 0;
    std::vector<long long> cents(count);
    for (size_t i = 0; i < count; ++i) {
        long long n = items[i].thousandths;
        valSum += n;
        cents[i] = floorDiv(n + 5, 10);
        peerCentSum += n < 0 ? -floorDiv(-n + 5, 10) : cents[i];
    }
    const std::string wantVal = digits(valSum, 3), wantRound = digits(peerCentSum, 2);

    Python py;
    py.start(dataFile);
    std::vector<b_real> vals(count), rounded(count);
    std::vector<double> oursVal, oursRound, peerVal, peerRound;
    for (int r = 0; r < rounds; ++r) {
        oursVal.push_back(ovbench::Seconds([&] {
            for (size_t i = 0; i < count; ++i) vals[i] = Val(items[i].text.c_str());
        }));
        oursRound.push_back(ovbench::Seconds([&] {
            for (size_t i = 0; i < count; ++i) rounded[i] = Round(vals[i], 2);
        }));
        for (size_t i = 0; i < count; ++i) {
            check(vals[i] == exact(items[i].thousandths, 3), "Val of " + items[i].text);
            bool half = items[i].thousandths % 10 == 5 || items[i].thousandths % 10 == -5;
            if (b_bDecimalBuild || !half) {
                check(rounded[i] == exact(cents[i], 2), "Round of " + items[i].text);
            } else {
                // A binary half lies a little above or below the decimal one.
                b_real d = rounded[i] - exact(cents[i], 2);
                check(d == 0 || std::fabs(double(d) + 0.01) < 1e-6, "Round of the half " + items[i].text);
            }
        }
        double pv, pr;
        std::string sv, sr;
        py.pass(pv, pr, sv, sr);
        check(sv == wantVal, "python3's sum of the values " + sv + ", want " + wantVal);
        check(sr == wantRound, "python3's sum of the rounded values " + sr + ", want " + wantRound);
        peerVal.push_back(pv);
        peerRound.push_back(pr);
    }
    std::fclose(py.to);
    std::fclose(py.from);
    std::remove(dataFile.c_str());
    std::printf("%s build, %zu values, %d rounds\n", b_BuildName(), count, rounds);
    report("Val vs Decimal(text)", oursVal, peerVal, count);
    report("Round(x, 2) vs quantize", oursRound, peerRound, count);
    return 0;
}
