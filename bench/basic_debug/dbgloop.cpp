// A program built for debugging whose main part is one loop: FOR I = 1 TO N: A = A + I: NEXT I,
// each of its two statements with the step and the debugger's check before it (source lines 30
// and 31). The first argument OFF leaves the debugger off (mode 0), LOCAL starts it on the
// program's own terminal, where it stops at the first statement and waits for commands. The
// second argument is the number of statements the loop runs. The program times the loop alone
// and writes its seconds and A to the file that DBGLOOP_RESULT names.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "basic/debugger.h"
#include "basic/tests/kit/kit.h"

using namespace ovrin;

namespace {

b_real A;
b_real I;

CTypeMap kGlobals[] = {
    {'d', 3, nullptr, "A", &A, nullptr, nullptr, nullptr, nullptr, 0},
    {'d', 3, nullptr, "I", &I, nullptr, nullptr, nullptr, nullptr, 0},
    {0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};
const CSymbol kSymbols[] = {{'g', "MAIN"}, {'g', "LOOP"}, {0, nullptr}};
// Lines 1 to 40 hold code, so breakpoints can stand on any of them.
CDebugLine kLines[41];

#define DSTEP(line, label, src) \
    (STEP(line, label, src), ::ovrin::DBG.IsBreakpoint() && ::ovrin::DBG.Break())

void vMAIN() {
    KIT_PROC("MAIN");
    for (int i = 0; i < 40; ++i) kLines[i] = {"dbgloop.b", i + 1};
    kLines[40] = {nullptr, 0};
    long statements = std::atol(kit::Arg(2).c_str());
    A = B_REAL(0.);
    STEP(0, "MAIN:", 1);
    if (kit::Arg(1) == "LOCAL") DBG.Init(1, kGlobals, kSymbols, kLines, nullptr, 0);
    auto t0 = std::chrono::steady_clock::now();
    for (long i = 1; i <= statements / 2; ++i) {
        DSTEP(0, nullptr, 30);
        I = b_real(i);
        A = A + I;
        DSTEP(0, nullptr, 31);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const char* result = std::getenv("DBGLOOP_RESULT");
    if (FILE* f = result ? std::fopen(result, "w") : nullptr) {
        std::fprintf(f, "%.9f %s\n", seconds, b_RealToText(A).c_str());
        std::fclose(f);
    }
    KIT_RETURN();
}

}  // namespace

KIT_MAIN(.source = "dbgloop.b", .mainProc = vMAIN)
