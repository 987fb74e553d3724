// One end of a CHAIN hop: checks the COMMON it was handed, then CHAINs to the other end with one
// hop less, until none is left.
//   chain_hop_X HOPS [COMMON]     run the hops (COMMON: with a 100,000-element array and a 1 MB
//                                 string handed on at every hop)
//   chain_hop_X BARE              return at once, before any run-time work
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "basic/commands.h"
#include "basic/matrix.h"
#include "basic/tests/kit/kit.h"

using namespace ovrin;

namespace {

constexpr int kElements = 100000;
constexpr int kStringBytes = 1 << 20;

CDfpMatrix AMOUNTS(kElements - 1);
CBString TEXT;
CInt32 HOP;
CommonVar kTable[] = {{'D', "AMOUNTS", &AMOUNTS}, {'s', "TEXT", &TEXT}, {'l', "HOP", &HOP}, {0, nullptr, nullptr}};

bool withCommon = false;

void vMAIN() {
    int left = std::atoi(kit::Arg(1).c_str());
    if (withCommon) {
        if (HOP.v == 0) {
            // The first hop makes the values.
            for (int i = 0; i < kElements; ++i) AMOUNTS.data[i] = CDfp(i);
            TEXT = CBString(std::string(kStringBytes, 'c').c_str());
        } else if (HOP.v != left + 1 || TEXT.length() != kStringBytes || TEXT.data()[kStringBytes - 1] != 'c' ||
                   AMOUNTS.data[kElements - 1].v != CDfp(kElements - 1).v) {
            std::fprintf(stderr, "hop %d: COMMON not handed on\n", left);
            b_Terminate(3);
        }
        HOP = CInt32(left);
    }
    if (left <= 0) return;
    std::string next = std::string(HOP_NEXT) + " " + std::to_string(left - 1) + (withCommon ? " COMMON" : "");
    Chain(next.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "BARE") == 0) return 0;
    withCommon = argc > 2 && std::strcmp(argv[2], "COMMON") == 0;
    kit::Program p;
    p.source = "hop.b";
    p.common = withCommon ? kTable : nullptr;
    p.mainProc = vMAIN;
    return kit::Main(argc, argv, p);
}
