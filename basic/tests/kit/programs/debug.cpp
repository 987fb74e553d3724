// A program built for debugging, as translated code would be: its tables of variables, symbols
// and executable lines, the source path, the check before each statement, procedure entry and
// exit, CALL and GOSUB reported to the debugger. Its source text is t_dbg.b (the tests write it
// where KIT_DBG_SOURCE names). KIT_DBG_MODE=remote serves the debugger over TCP, anything else
// talks on the terminal. The first argument STOP sets the STOP flag; TRAPS runs the procedure
// whose traps fire (the program shows the debugger's frames in each handler); LOOP runs the
// procedure whose passes the breakpoint and watchpoint tests stop in.
#include <csetjmp>
#include <cstdlib>
#include <string>

#include "basic/console.h"
#include "basic/matrix.h"
#include "basic/strings.h"
#include "basic/debugger.h"
#include "basic/traps.h"
#include "basic/tests/kit/kit.h"

using namespace ovrin;
using kit::Arg;
using kit::Say;

namespace {

int32_t A = 0;
int32_t STOPPING = 0;
CInt32 V;
CInt16 N;
CDfp X;
CBString S;
CBStringMatrix AS(3);
CInt32Matrix B(2, 2);
CInt32 RX;
CInt32 K;

CTypeMap kGlobals[] = {
    {'l', 3, nullptr, "A%", &A, nullptr, nullptr, nullptr, nullptr, 0},
    {'l', 3, nullptr, "STOPPING%", &STOPPING, nullptr, nullptr, nullptr, nullptr, 0},
    {'l', 3, nullptr, "V%", &V, nullptr, nullptr, nullptr, nullptr, 0},
    {'i', 2, nullptr, "N%", &N, nullptr, nullptr, nullptr, nullptr, 0},
    {'d', 2, nullptr, "X", &X, nullptr, nullptr, nullptr, nullptr, 0},
    {'s', 5, nullptr, "S$", &S, nullptr, nullptr, nullptr, nullptr, 0},
    {'S', 3, nullptr, "A$", &AS, nullptr, &AS.ndims, &AS.dim1, &AS.dim2, 0},
    {'L', 3, nullptr, "B%", &B, nullptr, &B.ndims, &B.dim1, &B.dim2, 0},
    {'t', 3, "POINT", "R", nullptr, nullptr, nullptr, nullptr, nullptr, 0},
    {'l', 9, nullptr, "R.X%", &RX, nullptr, nullptr, nullptr, nullptr, 0},
    {0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};
CTypeMap kAddupLocals[] = {
    {0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};
CTypeMap kLoopLocals[] = {
    {'l', 6, nullptr, "K%", &K, nullptr, nullptr, nullptr, nullptr, 0},
    {0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};
const CSymbol kSymbols[] = {{'g', "MAIN"},  {'g', "TWICE"}, {'g', "DONE"},     {'g', "10"},
                            {'s', "ADDUP"}, {'s', "LOOP"},  {'g', "LOOPMAIN"}, {0, nullptr}};
const CDebugLine kLines[] = {{"t_dbg.b", 4},  {"t_dbg.b", 5},  {"t_dbg.b", 6},  {"t_dbg.b", 7},  {"t_dbg.b", 8},
                             {"t_dbg.b", 9},  {"t_dbg.b", 10}, {"t_dbg.b", 12}, {"t_dbg.b", 13}, {"t_dbg.b", 14},
                             {"t_dbg.b", 15}, {"t_dbg.b", 17}, {"t_dbg.b", 18}, {"t_dbg.b", 33}, {"t_dbg.b", 34},
                             {"t_dbg.b", 35}, {"t_dbg.b", 36}, {"t_dbg.b", 37}, {"t_dbg.b", 39}, {"t_dbg.b", 40},
                             {nullptr, 0}};

}  // namespace

// Before each statement of a debugging build: where the program is, the poll, the debugger.
#define DSTEP(line, label, src) \
    (STEP(line, label, src), ::ovrin::DBG.IsBreakpoint() && ::ovrin::DBG.Break())

void ADDUP() {
    KIT_PROC("ADDUP");
    if (DBG.IsInit("ADDUP", kAddupLocals)) DBG.Break();
    DSTEP(0, nullptr, 17);
    Say("in addup\r");
    DSTEP(0, nullptr, 18);
    A += 10;
    if (DBG.IsFinish()) DBG.Break();
    KIT_RETURN();
}

// The debugger's frames, bottom first: kind, name, caller's file and line.
void showFrames(const char* where) {
    std::string text;
    for (const CDebugStack& f : DBG.Frames())
        text += std::string(1, f.cKind) + " " + (f.szName ? f.szName : "-") + " " + (f.szFile ? f.szFile : "-") +
                ":" + std::to_string(f.iLine) + ";";
    Say("%s frames: %s\r", where, text.c_str());
}

// SUB TRAPS: ON TIMEOUT, ON KEY and ON EVENT handlers entered and left by RESUME.
void TRAPS() {
    KIT_PROC("TRAPS");
    char line[16];
    int event = -1;
    if (DBG.IsInit("TRAPS", kAddupLocals)) DBG.Break();
    DSTEP(0, nullptr, 21);
    DBG.szOnTimeout = "TIMEDOUT:";
    if (setjmp(OnTimeoutGoto(1, true)) == 1) goto timedOut;
    DSTEP(0, nullptr, 22);
    Say("timeout?>");
    b_ConInput(line, sizeof line);
    Say("no time-out\r");
    goto done;
timedOut:
    DSTEP(0, "TIMEDOUT:", 23);
    showFrames("timeout");
    b_ErrorResume();
    showFrames("resumed");
    OnTimeoutGoto(0, false);
    DSTEP(0, nullptr, 25);
    DBG.aszOnKey['k' - 96] = "KEYED:";
    if (setjmp(OnKeyGoto(CInt32('k'), true))) goto keyed;
    DSTEP(0, nullptr, 26);
    Say("key?>");
    b_ConInput(line, sizeof line);
    Say("no key\r");
    goto done;
keyed:
    DSTEP(0, "KEYED:", 27);
    showFrames("key");
    b_ErrorResume();
    showFrames("resumed");
    DSTEP(0, nullptr, 28);
    event = Semaphore("t_dbg_event");
    if (event < 0) {
        Say("no semaphore\r");
        goto done;
    }
    DBG.aszOnEvent[event] = "EVENTED:";
    if (setjmp(OnEventGoto(event, true))) goto evented;
    Set(event);
    DSTEP(0, nullptr, 29);
    Say("no event\r");
    goto done;
evented:
    DSTEP(0, "EVENTED:", 30);
    showFrames("event");
    b_ErrorResume();
    showFrames("resumed");
done:
    if (DBG.IsFinish()) DBG.Break();
    KIT_RETURN();
}

// SUB LOOP: five passes that give V% (12 before) the values 12, 8, 7, 11 and 5, N% -1 to -5, and S$ one
// more "a" each; A$(2) gets its fields on the third pass.
void LOOP() {
    KIT_PROC("LOOP");
    static const int kValues[] = {12, 8, 7, 11, 5};
    if (DBG.IsInit("LOOP", kLoopLocals)) DBG.Break();
    DSTEP(0, nullptr, 33);
    for (K = 1; K.v <= 5; K = K.v + 1) {
        DSTEP(0, nullptr, 34);
        V = kValues[K.v - 1];
        DSTEP(0, nullptr, 35);
        N = -K.v;
        DSTEP(0, nullptr, 36);
        S += "a";
        if (K.v == 3) AS(2) = "f1,f2,xabcdefy;s2";
        DSTEP(0, nullptr, 37);
    }
    if (DBG.IsFinish()) DBG.Break();
    KIT_RETURN();
}

void vMAIN() {
    Error.szSourcePath = std::getenv("KIT_DBG_SOURCE");
    const char* mode = std::getenv("KIT_DBG_MODE");
    b_bStop = Arg(1) == "STOP";
    V = 12;
    STOPPING = Arg(1) == "STOP" || Arg(1) == "NOSTOP";
    // The first statement's stop is the one Init makes.
    STEP(0, "MAIN:", 4);
    DBG.Init(mode && std::string(mode) == "remote" ? 2 : 1, kGlobals, kSymbols, kLines, nullptr, 0);
    A = 1;
    ExtDelims(',', ';');
    if (Arg(1) == "LOOP") {
        DSTEP(0, "LOOPMAIN:", 39);
        CNext saved = DBG.CallPush(Error.szSource, "LOOP", Error.iSourceLine);
        LOOP();
        DBG.FunctionPop(saved);
        DSTEP(0, nullptr, 40);
        Say("loop done V=%d S=%s\r", V.v, S.c_str());
        return;
    }
    if (Arg(1) == "TRAPS") {
        CNext saved = DBG.CallPush(Error.szSource, "TRAPS", Error.iSourceLine);
        TRAPS();
        DBG.FunctionPop(saved);
        showFrames("main");
        return;
    }
    DSTEP(0, nullptr, 5);
    {
        CNext saved = DBG.CallPush(Error.szSource, "ADDUP", Error.iSourceLine);
        ADDUP();
        DBG.FunctionPop(saved);
    }
    DSTEP(0, nullptr, 6);
    A += 2;
    DSTEP(0, nullptr, 7);
    A += 3;
    DSTEP(0, nullptr, 8);
    DBG.GosubPush(Error.szSource, "TWICE:", Error.iSourceLine);
    GOSUB(twice);
    DSTEP(0, nullptr, 9);
    Say("A = %d\r", A);
    DSTEP(0, nullptr, 10);
    if (!STOPPING) goto done;
    DSTEP(10, nullptr, 12);
    DBG.Stop(0);
done:
    DSTEP(0, "DONE:", 13);
    return;
twice:
    DSTEP(0, "TWICE:", 14);
    A *= 2;
    DSTEP(0, nullptr, 15);
    DBG.Pop();
    RETURN_GOSUB();
}

KIT_MAIN(.source = "t_dbg.b", .mainProc = vMAIN)
