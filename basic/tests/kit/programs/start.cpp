// Start-up, the end and its traps, signals, GOSUB, TRACE, OPTION and command lines: one scenario
// per first argument.
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "base/scr.h"
#include "basic/tests/kit/kit.h"
#include "core/filemngr.h"

using namespace ovrin;
using kit::Arg;
using kit::Say;

namespace {

// Told at the very end, after every atexit routine of the run time: whether its clean-up ran.
bool lateError = false;

// The destructor of this static object does the reporting, because exit runs handlers registered
// after its construction first, so those registered from main on are already done. A process ended
// by _exit or by a signal's default action prints neither text.
struct EndReport {
    ~EndReport() {
        if (lateError) {
            std::fputs("[late error]", stderr);
            std::fflush(stderr);
        }
        char text[32];
        // write goes straight to descriptor 1 and does not depend on the state of stdio this late
        // in the exit.
        int n = std::snprintf(text, sizeof text, "[clean-up %d]", b_ExitDone() ? 1 : 0);
        (void)!::write(1, text, size_t(n));
    }
} endReport;

// Shared by the GOTO and SEGVGOTO scenarios: their exit code is entered more than once and picks
// its next step by this count.
int exitEntries = 0;
int gosubDepth = 0;
int gosubTarget = 0;
int onExitResult = 0;

int onExit() {
    Say("on exit call\r");
    return onExitResult;
}

// Runs statements until the time is up; signals arrive meanwhile.
void loopFor(int seconds) {
    Say("ready\r");
    // time counts whole seconds, so the loop may end up to a second early: started at 10.9 with 2
    // seconds, it stops at 12, after 1.1.
    std::time_t end = std::time(nullptr) + seconds;
    volatile long n = 0;
    while (std::time(nullptr) < end) {
        STEP(0, nullptr, 10);
        n = n + 1;
    }
}

// The subroutine at deeper calls itself until gosubDepth reaches gosubTarget, then every level
// returns in turn. With a target of 3 the depth goes 1, 2, 3 and three returns lead back to the
// line after the first GOSUB. The depth is raised before the test, so a target of 0 still makes
// one call. KIT_RETURN keeps the procedure from falling into the subroutine.
void sGosub() {
    KIT_PROC("SGOSUB");
    GOSUB(deeper);
    Say("back calls=%d max=%d\r", b_gosub_calls, b_gosub_max);
    KIT_RETURN();
deeper:
    ++gosubDepth;
    if (gosubDepth == 33 || gosubDepth == 49) Say("depth %d max=%d\r", gosubDepth, b_gosub_max);
    if (gosubDepth < gosubTarget) GOSUB(deeper);
    RETURN_GOSUB();
}

volatile int quotient = 0;
// The pointer itself is volatile too, so the compiler must load it at run time and cannot reason
// from a known null.
volatile int* volatile nowhere = nullptr;

// A real access to address 0: SIGSEGV arrives from the processor, not from raise.
__attribute__((no_sanitize("undefined", "address"))) void fault() { *nowhere = 1; }

// A real integer division by zero: the processor faults and SIGFPE arrives inside the statement.
__attribute__((no_sanitize("undefined"))) void divide(int a, int b) {
    // Volatile copies keep the constant arguments from being folded, so the division is really
    // executed.
    volatile int x = a, y = b;
    quotient = x / y;
}

void vMAIN() {
    KIT_PROC("MAIN");
    std::string what = Arg(1);
    if (what == "HELLO") {
        STEP(10, nullptr, 1);
        Say("hello\r");
    } else if (what == "EXIT") {
        b_Terminate(std::atoi(Arg(2).c_str()));
    } else if (what == "LATEERROR") {
        // Something of the process writes to standard error after the run time has ended.
        lateError = true;
        std::fputs("[early error]", stderr);
        b_Terminate(3);
    } else if (what == "CALL") {
        // Set before b_Terminate, since onExit merely hands this global back.
        onExitResult = std::atoi(Arg(3).c_str());
        ON_EXIT_CALL(onExit);
        int r = b_Terminate(std::atoi(Arg(2).c_str()));
        Say("returned %d\r", r);
    } else if (what == "GOTO") {
        // ON EXIT code that ends the program again: below 253 it comes back here until disarmed.
        ON_EXIT_GOTO(onExitCode);
        b_Terminate(std::atoi(Arg(2).c_str()));
        Say("not reached\r");
        KIT_RETURN();
    onExitCode:
        ++exitEntries;
        Say("on exit goto %d state=%d\r", exitEntries, Error.iState);
        if (exitEntries == 1) b_Terminate(8);
        // Without disarming, the 9 below would lead back to the label for ever. The entries run 1
        // (ends with 8), then 2, which ends with 9 once disarmed or with 254 while still armed.
        if (Arg(3) == "DISARM") OnExitGoto(false);
        b_Terminate(Arg(3) == "DISARM" ? 9 : 254);
    } else if (what == "LOOP") {
        ON_EXIT_CALL(onExit);
        loopFor(std::atoi(Arg(2).c_str()));
        Say("end\r");
    } else if (what == "TERMEXIT") {
        ON_EXIT_GOTO(inExit);
        b_Terminate(5);
        KIT_RETURN();
    inExit:
        Say("on exit goto\r");
        loopFor(30);
    } else if (what == "SEGV") {
        ON_EXIT_CALL(onExit);
        STEP(20, nullptr, 2);
        std::raise(SIGSEGV);
    } else if (what == "SEGVGOTO") {
        // A fault inside the ON EXIT code reaches it again: the handler that jumped out must
        // not have left the signal blocked.
        ON_EXIT_GOTO(segvExit);
        fault();
        KIT_RETURN();
    segvExit:
        ++exitEntries;
        Say("segv exit %d\r", exitEntries);
        // Only the first entry faults again; the second disarms the exit code and ends with 211.
        if (exitEntries == 1) fault();
        OnExitGoto(false);
        b_Terminate(211);
    } else if (what == "FPE") {
        // The second round shows that catching the first SIGFPE left the signal deliverable: a
        // processor fault on a blocked signal kills the process.
        for (int i = 0; i < 2; ++i) {
            int r = CATCH(divide(1, 0));
            Say("caught %d\r", r);
        }
        STMT(divide(4, 0));
        Say("not reached\r");
    } else if (what == "UID") {
        std::ifstream f("/proc/self/status");
        std::string line;
        while (std::getline(f, line))
            if (line.rfind("Uid:", 0) == 0) Say("%s\r", line.c_str());
    } else if (what == "GOSUB") {
        gosubTarget = std::atoi(Arg(2).c_str());
        sGosub();
        // Read after sGosub has returned, so it shows which procedure name is left in Error then.
        Say("procedure %s\r", Error.szProcedure);
    } else if (what == "TRACE") {
        b_Trace("%s", "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX");
    } else if (what == "OPTION") {
        auto show = [](const char* what) {
            Say("%s case=%c form=%c in=%d out=%d prompt=[%s] lock=%d\r", what, Ovrin->cCase, Ovrin->cDateForm,
                Ovrin->iDateIn, Ovrin->iDateOut, Ovrin->sPrompt.c_str(), FileMngr->iLockTimeout);
        };
        show("start");
        OptionCase("m");
        OptionCase("q");
        OptionDateform("x");
        OptionDatein(3);
        OptionDateout(-1);
        OptionDateform(7);
        show("bad");
        OptionCase("upper");
        OptionDateform("e");
        OptionDatein(2);
        OptionDateout(1);
        OptionPrompt("Name: ");
        OptionLock(30);
        OptionVersion("1", "2");
        show("set");
        OptionCase("L");
        OptionDateform("2");
        show("digit");
        OptionCase("m");
        // A literal 0 is an int before it is a null pointer, so this takes the number form, as the
        // 7 above does, and not the text form.
        OptionDateform(0);
        show("int");
    } else if (what == "COMMA") {
        OptionComma();
        char text[32];
        // snprintf takes its decimal sign from LC_NUMERIC, so this text shows whether OptionComma
        // reached the C library as well as the run time's own conversions.
        std::snprintf(text, sizeof text, "%.2f", 1.5);
        Say("comma dec=%c locale=%s printf=%s text=%s read=%s\r", Ovrin->cDecimal, std::setlocale(LC_NUMERIC, nullptr),
            text, b_RealToText(B_REAL(1.5)).c_str(), b_RealToText(b_TextToReal("2.25")).c_str());
        OptionNocomma();
        Say("nocomma dec=%c locale=%s\r", Ovrin->cDecimal, std::setlocale(LC_NUMERIC, nullptr));
    } else if (what == "CMDLINE") {
        const char* text = std::getenv("KIT_TEXT");
        // The argument is evaluated before Say prints, so an error in b_CommandLine leaves out the
        // bracketed line and only the error number follows.
        int r = CATCH(Say("[%s]\r", b_CommandLine(text).c_str()));
        if (r) Say("error %d\r", r);
    } else if (what == "NUMBER") {
        const char* texts[] = {"9.999999999999E+384", "1.5", "-0.000125", "12345678901234567", "1e-5", "abc", "  +7."};
        for (const char* t : texts) {
            const char* end = nullptr;
            b_real v = b_TextToReal(t, &end);
            Say("%s -> %s used=%d\r", t, b_RealToText(v).c_str(), int(end - t));
        }
#ifdef OVRIN_BASIC_BCD
        Say("nil %d\r", b_TextToReal("9.999999999999E+384") == 9.999999999999E+384DD ? 1 : 0);
#else
        // The value is beyond the range of a binary double, so this build compares with infinity
        // where the decimal build compares with the number itself.
        Say("nil %d\r", b_TextToReal("9.999999999999E+384") == __builtin_huge_val() ? 1 : 0);
#endif
        Say("build %s\r", b_BuildName());
    } else if (what == "PRIV") {
        OptionPriv(std::atoi(Arg(2).c_str()));
        Say("allowed\r");
    } else if (what == "ARGS") {
        Say("cmdargs=%d slot=%s\r", CMDARGS, std::getenv("b_pid") ? std::getenv("b_pid") : "-");
    }
    KIT_RETURN();
}

}  // namespace

KIT_MAIN(.source = "start.b", .mainProc = vMAIN)
