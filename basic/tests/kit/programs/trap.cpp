// Error trapping: ON ERROR GOTO and RESUME, statements that catch their own errors, the report
// that ends a program, division by zero and running out of memory. One scenario per first
// argument; the second, where given, is the code a statement fails with.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "basic/tests/kit/kit.h"
#include "core/names.h"

using namespace ovrin;
using kit::Arg;
using kit::Say;

namespace {

int failWith = 0;
int entries = 0;
volatile int16_t divisor = 0;
CInt16 quotient;

CInt16 zero() {
    CInt16 d;
    d.v = divisor;
    return d;
}

void fail() { throw failWith; }

void showError(const char* where) {
    Say("%s ERR=%d ERL=%d ERP=%d ERF=%d state=%d code=%d label=%s line=%d src=%d\r", where, iERR, iERL, iERP,
        iERF, Error.iState, Error.iCode, Error.szErrorLabel ? Error.szErrorLabel : "-", Error.iErrorLine,
        Error.iErrorSourceLine);
}

// Current size of the address space, so that a limit a little above it leaves room for the
// start but not for much more.
rlim_t addressSpace() {
    std::ifstream f("/proc/self/statm");
    unsigned long pages = 0;
    f >> pages;
    return rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE));
}

std::vector<void*> hoard;

void exhaust() {
    for (;;) {
        void* p = std::malloc(1 << 20);
        if (!p) throw 12;
        hoard.push_back(p);
    }
}

void vMAIN() {
    std::string what = Arg(1);
    failWith = std::atoi(Arg(2).c_str());
    if (what == "ONERROR") {
        ON_ERROR_GOTO(handler);
        STEP(10, nullptr, 12);
        STMT(fail());
        Say("not reached\r");
        return;
    handler:
        showError("handler");
        STEP(30, "L30", 40);
        int before = b_ErrorResume();
        Say("resumed from %d state=%d line=%d src=%d label=%s\r", before, Error.iState, Error.iLine,
            Error.iSourceLine, Error.szLabel ? Error.szLabel : "-");
    } else if (what == "CATCH") {
        STEP(10, nullptr, 12);
        int r = CATCH(fail());
        Say("caught %d state=%d\r", r, Error.iState);
        showError("after");
    } else if (what == "FATAL") {
        STEP(10, nullptr, 12);
        STMT(fail());
        Say("not reached\r");
    } else if (what == "BARE") {
        // A statement without its frame, as some translated code has them.
        STEP(10, nullptr, 12);
        fail();
        Say("not reached\r");
    } else if (what == "BARETRAP") {
        // The same under ON ERROR GOTO: the handler's frame is gone once the failure has left
        // the main program, so the report ends it.
        ON_ERROR_GOTO(bareHandler);
        STEP(10, nullptr, 12);
        fail();
        Say("not reached\r");
        return;
    bareHandler:
        Say("handler reached\r");
    } else if (what == "LABEL") {
        STEP(10, "TOP", 12);
        STMT(fail());
    } else if (what == "NOWHERE") {
        // A program without line numbers.
        STMT(fail());
    } else if (what == "NAMES") {
        t_sOvrinFname = "report.txt:s";
        t_sLinuxFname = "/home/sales/s/report.txt";
        STEP(10, nullptr, 12);
        STMT(fail());
    } else if (what == "ZERO") {
        STEP(20, "Z", 21);
        Error.iCode = 77;
        bool again = b_ErrorHandler(0, 7);
        Say("again=%d ERR=%d ERF=%d ERL=%d ERP=%d state=%d code=%d\r", again ? 1 : 0, iERR, iERF, iERL, iERP,
            Error.iState, Error.iCode);
    } else if (what == "DIVIDE") {
        // Integer divisions by zero in the program's arithmetic, twice under ON ERROR GOTO; then
        // a real one (no error); then one without a trap.
        for (entries = 0; entries < 2; ++entries) {
            ON_ERROR_GOTO(divided);
            STEP(10 + entries, nullptr, 5);
            STMT(quotient = CInt16(7) / zero());
            Say("not reached\r");
        divided:
            Say("divided ERR=%d ERL=%d\r", iERR, iERL);
            b_ErrorResume();
        }
        OnErrorGoto(false);
        CDfp inf = CDfp(1) / CDfp(0);
        // Infinity less infinity is no number, which differs even from itself.
        Say("real %s\r", inf.v - inf.v != inf.v - inf.v ? "infinite" : "finite");
        STEP(40, nullptr, 9);
        STMT(quotient = CInt16(1) / zero());
        Say("not reached\r");
    } else if (what == "AGAIN") {
        // The handler fails again before RESUME: it is entered once more, in the same state.
        ON_ERROR_GOTO(again);
        STEP(10, nullptr, 11);
        STMT(fail());
        return;
    again:
        ++entries;
        showError("again");
        if (entries == 1) {
            STEP(20, nullptr, 21);
            STMT(fail());
        }
        b_ErrorResume();
        Say("resumed line=%d src=%d\r", Error.iLine, Error.iSourceLine);
    } else if (what == "NOMEM") {
        struct rlimit lim;
        lim.rlim_cur = lim.rlim_max = addressSpace() + (rlim_t(64) << 20);
        ::setrlimit(RLIMIT_AS, &lim);
        STEP(10, nullptr, 12);
        STMT(exhaust());
        Say("not reached\r");
    } else if (what == "SKIP") {
        Say("running %d\r", b_SkipSetJmp() ? 1 : 0);
        OnErrorGoto(true);
        Say("armed %d\r", b_SkipSetJmp() ? 1 : 0);
        OnErrorGoto(false);
        b_bOnTimeoutGoto = true;
        Say("timeout disabled %d\r", b_SkipSetJmp() ? 1 : 0);
        b_iOnSignalsTraps = 0x1;
        Say("timeout enabled %d\r", b_SkipSetJmp() ? 1 : 0);
        Error.iState = ST_ON_KEY;
        Say("in a trap %d\r", b_SkipSetJmp() ? 1 : 0);
    }
}

}  // namespace

KIT_MAIN(.source = "t_fatal.b", .mainProc = vMAIN)
