// FOR I = 0 TO N - 1: A = A + I: NEXT, with the step before each statement (argument POLL) or as
// a bare loop (BARE); prints A.
#include <cstdlib>

#include "basic/tests/kit/kit.h"

namespace {

using ovrin::b_real;

// Translated programs keep their variables in globals.
b_real A;
b_real I;

void vMAIN() {
    KIT_PROC("MAIN");
    long n = std::atol(kit::Arg(2).c_str());
    A = B_REAL(0.);
    if (kit::Arg(1) == "BARE") {
        for (long i = 0; i < n; ++i) {
            I = b_real(i);
            A = A + I;
        }
    } else {
        for (long i = 0; i < n; ++i) {
            I = b_real(i);
            STEP(20, nullptr, 2);
            A = A + I;
        }
    }
    kit::Say("%s\n", ovrin::b_RealToText(A).c_str());
    KIT_RETURN();
}

}  // namespace

KIT_MAIN(.source = "poll.b", .mainProc = vMAIN)
