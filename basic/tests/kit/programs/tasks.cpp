// Child tasks: ACTIVATE of an empty command and of a program, KILL and ISCHILD by the child's
// slot. One scenario per first argument; without one the program is a child that runs
// statements for 20 seconds.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/session.h"
#include "basic/files/channel.h"
#include "basic/files/print.h"
#include "basic/tasks.h"
#include "basic/tests/kit/kit.h"

using namespace ovrin;
using kit::Arg;
using kit::Say;

namespace {

using Clock = std::chrono::steady_clock;

bool within(Clock::time_point t0, int seconds) { return Clock::now() - t0 < std::chrono::seconds(seconds); }

// The slot whose child runs, or -1 once none is found within the seconds.
int runningChild(int seconds) {
    auto t0 = Clock::now();
    while (within(t0, seconds)) {
        for (int n = 0; n <= t_GetMaxPid(); ++n)
            if (Ischild(n)) return n;
        ::usleep(20000);
    }
    return -1;
}

// The program's own slot as the session table shows it.
std::string ownSlot() {
    const CUserStatus* u = t_GetUserStatus(t_GetPid());
    if (!u) return "none";
    return std::string(u->sProgram) + " pid " + std::to_string(u->iPid) + " ppid " + std::to_string(u->iPPid) +
           " tty " + u->sTty;
}

bool endsWithin(int slot, int seconds) {
    auto t0 = Clock::now();
    while (Ischild(slot) && within(t0, seconds)) {
        STEP(10, nullptr, 10);
        ::usleep(20000);
    }
    return Ischild(slot) == 0;
}

void vMAIN() {
    std::string what = Arg(1);
    if (what.empty()) {
        Say("child slot %d\n", t_GetPid());
        auto t0 = Clock::now();
        while (within(t0, 20)) {
            STEP(10, nullptr, 10);
            ::usleep(10000);
        }
        Say("child timed out\n");
    } else if (what == "EMPTY") {
        std::fflush(stdout);
        const std::string before = ownSlot();
        int r = Activate("", 0, 0);
        if (r == -1) {
            Say("child got -1\n");
            return;
        }
        // The child may have ended already: then no slot shows it. The parent speaks once it has
        // ended, so the two never write into each other's lines.
        int slot = runningChild(2);
        bool ended = slot < 0 || endsWithin(slot, 20);
        Say("parent got a pid: %d\n", int(r > 0 && r != ::getpid()));
        Say("ended=%d\n", int(ended));
        // The child's end left the slot to this program, which still runs.
        const std::string after = ownSlot();
        Say("parent slot kept=%d (%s / %s)\n", int(after == before), before.c_str(), after.c_str());
    } else if (what == "PRINTER") {
        // The child gets a copy of the printer channel, with the line still in its buffer, and
        // lets it go; the parent's report is printed once, whole, at the parent's close.
        Open(1, "REPORT:prt1", ORG_STREAM, ACC_WRITE, 0);
        Print(1, "zp", "parent line", PE_LINE);
        std::fflush(stdout);
        if (Activate("", 0, 0) == -1) return;
        int slot = runningChild(2);
        Say("ended=%d\n", int(slot < 0 || endsWithin(slot, 20)));
        Print(1, "zp", "after", PE_LINE);
        Close(1);
        Say("closed\n");
    } else if (what == "KILL") {
        const char* child = std::getenv("KIT_CHILD");
        int pid = Activate(child, 0, 0);
        Say("activated %d\n", int(pid > 0));
        int slot = runningChild(20);
        Say("found %d\n", int(slot > 0));
        Kill(-1);
        Kill(t_GetMaxPid() + 1);
        ::usleep(300 * 1000);
        Say("after bad kills ischild=%d\n", Ischild(slot));
        Kill(slot);
        int ended = int(endsWithin(slot, 20));
        Say("killed ended=%d ischild=%d\n", ended, Ischild(slot));
    }
}

}  // namespace

KIT_MAIN(.source = "tasks.b", .mainProc = vMAIN)
