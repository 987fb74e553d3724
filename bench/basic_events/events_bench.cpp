// FOR I = 0 TO N - 1: A = A + I: NEXT with the poll before each statement: with no event armed
// beside the bare loop, and with 64 armed rows (none set) beside a C++ loop that calls sem_getvalue
// on the same 64 semaphores a pass; interleaved round by round, A checked after every loop.
// Usage: basic_events_bench_{bcd,ieee} [statements] [rounds], inside scripts/sandbox.
#include <semaphore.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "basic/tests/kit/kit.h"
#include "basic/traps.h"
#include "bench/rounds.h"

namespace {

using ovrin::b_real;

constexpr int kRows = 64;

// Translated programs keep their variables in globals.
b_real A;
b_real I;
long n = 10000000;
int rounds = 5;
sem_t* peerSemaphores[kRows];

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "wrong result: %s\n", what);
    std::exit(1);
}

void checkSum(const char* what) { check(A == b_real((long long)n * (n - 1) / 2), what); }

void report(const char* what, const char* peerName, const std::vector<double>& ours, const std::vector<double>& peer) {
    std::printf("%-34s ours %8.1f ms  %s %8.1f ms  ratio = peer time / our time  min %.2f  median %.2f\n", what,
                ovbench::Min(ours) * 1e3, peerName, ovbench::Min(peer) * 1e3, ovbench::Min(peer) / ovbench::Min(ours),
                ovbench::Median(peer) / ovbench::Median(ours));
}

void bare() {
    A = B_REAL(0.);
    for (long i = 0; i < n; ++i) {
        I = b_real(i);
        A = A + I;
    }
}

void polled() {
    A = B_REAL(0.);
    for (long i = 0; i < n; ++i) {
        I = b_real(i);
        STEP(20, nullptr, 2);
        A = A + I;
    }
}

// The peer does the work the armed poll does: a look at each of the 64 semaphores a statement.
[[gnu::noinline]] bool anySet() {
    bool set = false;
    for (sem_t* s : peerSemaphores) {
        int v = 0;
        ::sem_getvalue(s, &v);
        set = set || v > 0;
    }
    return set;
}

void peer() {
    A = B_REAL(0.);
    for (long i = 0; i < n; ++i) {
        I = b_real(i);
        if (anySet()) check(false, "a peer semaphore was set");
        A = A + I;
    }
}

void vMAIN() {
    if (!kit::Arg(1).empty()) n = std::atol(kit::Arg(1).c_str());
    if (!kit::Arg(2).empty()) rounds = std::atoi(kit::Arg(2).c_str());
    for (int k = 0; k < kRows; ++k) {
        std::string name = "/bench-event-" + std::to_string(k);
        check(ovrin::Semaphore(name.c_str()) == k, "SEMAPHORE");
        peerSemaphores[k] = ::sem_open(name.c_str(), 0);
        check(peerSemaphores[k] != SEM_FAILED, "sem_open");
    }
    for (int k = 0; k < kRows; ++k)
        if (setjmp(ovrin::OnEventGoto(k, true))) check(false, "an event fired");
    std::vector<double> bareTimes, noneTimes, armedTimes, peerTimes;
    for (int r = 0; r < rounds; ++r) {
        bareTimes.push_back(ovbench::Seconds(bare));
        checkSum("bare loop");
        for (int k = 0; k < kRows; ++k) ovrin::OnEventGoto(k, false);
        check(!ovrin::b_bOnEventGoto, "rows left armed");
        noneTimes.push_back(ovbench::Seconds(polled));
        checkSum("poll, no event armed");
        for (int k = 0; k < kRows; ++k) ovrin::OnEventGoto(k, true);
        armedTimes.push_back(ovbench::Seconds(polled));
        checkSum("poll, 64 armed rows");
        peerTimes.push_back(ovbench::Seconds(peer));
        checkSum("sem_getvalue loop");
    }
    std::printf("%s build, %ld statements, %d rounds\n", ovrin::b_BuildName(), n, rounds);
    report("poll, no event armed", "bare loop", noneTimes, bareTimes);
    report("poll, 64 armed rows", "sem_getvalue loop", armedTimes, peerTimes);
    for (sem_t* s : peerSemaphores) ::sem_close(s);
    for (int k = 0; k < kRows; ++k) ::sem_unlink(("/bench-event-" + std::to_string(k)).c_str());
}

}  // namespace

KIT_MAIN(.source = "events.b", .mainProc = vMAIN)
