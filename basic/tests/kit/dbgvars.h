// A program built for debugging with variables of every kind the debugger shows, as translated
// code would lay out its tables: globals of the scopes COMMON, PUBLIC and LOCAL (decimal, 16-bit,
// 32-bit, ENUM, string, a record and a class with their member rows, arrays of each kind, arrays
// of records of one and two dimensions, a row the debugger cannot show, a hidden row), and a
// procedure WORK whose AUTO parameters, SHARED, LOCAL and STATIC variables it sees. Main arms ON
// ERROR, fails, and calls WORK from the handler; WORK runs a GOSUB. Its source text is t_dbg.b
// (the tests write it where KIT_DBG_SOURCE names); KIT_DBG_MODE=remote serves the debugger over
// TCP, anything else talks on the terminal. First argument STOP: the STOP statement shows A%(2)
// and an unknown name; EMPTY: the program hands the debugger no global variables.
#include <cstdlib>
#include <string>

#include "basic/debugger.h"
#include "basic/matrix.h"
#include "basic/strings.h"
#include "basic/tests/kit/kit.h"

using namespace ovrin;
using kit::Arg;
using kit::Say;

namespace {

constexpr int kBase = KIT_OPTION_BASE;
// DIM sizes that give the same element counts under both bases where the tests need that.
constexpr int kBig = kBase ? 40 : 39;

CInt32 C(7);
CDfp CD(B_REAL(2.5));
CDfp D(B_REAL(1.25));
CInt32 L(-70000);
CInt32 E(3);
CInt16 W(-5);
CBString S("hello");
CBString LONGS(std::string(60, 'z').c_str());
CBString BYTES("a\x01" "b\x7f" "c");
CBString BB("bee");
CInt32 RX(11);
CBString RNAME("pt");
CInt32 OBJN(4);
CInt32 HIDDEN(1);
CInt32 ML(9);
CInt32 Q(0);

CInt32Matrix A(3);
CInt16Matrix H(3);
CDfpMatrix DA(2);
CInt32Matrix EA(1);
CBStringMatrix AS(3);
CInt32Matrix M(1, 2);
CInt32Matrix BIG(kBig);

// PTS: DIM PTS(2) of a record with X% and TAG$; GRID: DIM GRID(2,2) of a record with V%. Each
// element's block of member rows ends with a row of type 0; blocks of the unused elements are
// never reached.
CInt32 ptsX[3];
CBString ptsTag[3];
CTypeMap ptsRows[3][3];
int32_t ptsDims = 1, ptsFirst = kBase ? 2 : 3, ptsSecond = 1;
CTypeMap ptsDescriptor;
CInt32 gridV[9];
CTypeMap gridRows[9][2];
int32_t gridDims = 2, gridFirst = kBase ? 2 : 3, gridSecond = kBase ? 2 : 3;
CTypeMap gridDescriptor;

CTypeMap kGlobals[] = {
    {'l', 2, nullptr, "C%", &C, nullptr, nullptr, nullptr, nullptr, 0},
    {'d', 2, nullptr, "CD", &CD, nullptr, nullptr, nullptr, nullptr, 0},
    {'d', 3, nullptr, "D", &D, nullptr, nullptr, nullptr, nullptr, 0},
    {'l', 3, nullptr, "L%", &L, nullptr, nullptr, nullptr, nullptr, 0},
    {'e', 3, "COLOR", "E", &E, nullptr, nullptr, nullptr, nullptr, 0},
    {'i', 3, nullptr, "W%", &W, nullptr, nullptr, nullptr, nullptr, 0},
    {'s', 3, nullptr, "S$", &S, nullptr, nullptr, nullptr, nullptr, 0},
    {'s', 3, nullptr, "LONG$", &LONGS, nullptr, nullptr, nullptr, nullptr, 0},
    {'s', 3, nullptr, "BYTES$", &BYTES, nullptr, nullptr, nullptr, nullptr, 0},
    {'t', 3, "POINT", "R", nullptr, nullptr, nullptr, nullptr, nullptr, 0},
    {'l', 9, nullptr, "R.X%", &RX, nullptr, nullptr, nullptr, nullptr, 0},
    {'s', 10, nullptr, "R.NAME$", &RNAME, nullptr, nullptr, nullptr, nullptr, 0},
    {'L', 3, nullptr, "A%", &A, nullptr, &A.ndims, &A.dim1, &A.dim2, 0},
    {'I', 3, nullptr, "H%", &H, nullptr, &H.ndims, &H.dim1, &H.dim2, 0},
    {'D', 3, nullptr, "DA", &DA, nullptr, &DA.ndims, &DA.dim1, &DA.dim2, 0},
    {'E', 3, "COLOR", "EA", &EA, nullptr, &EA.ndims, &EA.dim1, &EA.dim2, 0},
    {'S', 3, nullptr, "AS$", &AS, nullptr, &AS.ndims, &AS.dim1, &AS.dim2, 0},
    {'L', 3, nullptr, "M%", &M, nullptr, &M.ndims, &M.dim1, &M.dim2, 0},
    {'L', 3, nullptr, "BIG%", &BIG, nullptr, &BIG.ndims, &BIG.dim1, &BIG.dim2, 0},
    {'T', 3, "PT", "PTS", nullptr, &ptsDescriptor, &ptsDims, &ptsFirst, &ptsSecond, 0},
    {'T', 3, "CELL", "GRID", nullptr, &gridDescriptor, &gridDims, &gridFirst, &gridSecond, 0},
    {'c', 3, "WIDGET", "OBJ", nullptr, nullptr, nullptr, nullptr, nullptr, 0},
    {'l', 11, nullptr, "OBJ.N%", &OBJN, nullptr, nullptr, nullptr, nullptr, 0},
    {'s', 3, nullptr, "BB$", &BB, nullptr, nullptr, nullptr, nullptr, 0},
    {'q', 3, nullptr, "Q", &Q, nullptr, nullptr, nullptr, nullptr, 0},
    {'l', 3, nullptr, "_HIDDEN%", &HIDDEN, nullptr, nullptr, nullptr, nullptr, 0},
    {'l', 5, nullptr, "ML%", &ML, nullptr, nullptr, nullptr, nullptr, 0},
    {0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};
CTypeMap kNoGlobals[] = {
    {0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

// WORK's variables: its parameters (AUTO), then SHARED, LOCAL and STATIC ones.
CInt32 P(5);
CBString QS("abcdefghijklmnopq");
CBString SHORTS("sixteen chars ok");
CInt32 PE(2);
CInt32 PRX(1);
CInt32 TMP(0);
CInt32 SH(0);
CDfp LC(B_REAL(0.5));
CBString ST("kept");
CTypeMap kWorkLocals[] = {
    {'l', 6, nullptr, "P%", &P, nullptr, nullptr, nullptr, nullptr, 0},
    {'s', 6, nullptr, "Q$", &QS, nullptr, nullptr, nullptr, nullptr, 0},
    {'s', 6, nullptr, "T$", &SHORTS, nullptr, nullptr, nullptr, nullptr, 0},
    {'L', 6, nullptr, "PA%", &A, nullptr, &A.ndims, &A.dim1, &A.dim2, 0},
    {'t', 6, "POINT", "PR", nullptr, nullptr, nullptr, nullptr, nullptr, 0},
    {'l', 9, nullptr, "PR.X%", &PRX, nullptr, nullptr, nullptr, nullptr, 0},
    {'e', 6, "COLOR", "PE", &PE, nullptr, nullptr, nullptr, nullptr, 0},
    {'l', 6, nullptr, "_TMP%", &TMP, nullptr, nullptr, nullptr, nullptr, 0},
    {'d', 5, nullptr, "LC", &LC, nullptr, nullptr, nullptr, nullptr, 0},
    {'s', 7, nullptr, "ST$", &ST, nullptr, nullptr, nullptr, nullptr, 0},
    {'l', 4, nullptr, "SH%", &SH, nullptr, nullptr, nullptr, nullptr, 0},
    {0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

const CSymbol kSymbols[] = {{'g', "MAIN"}, {'g', "HANDLER"}, {'g', "INNER"}, {'s', "WORK"}, {0, nullptr}};
const CDebugLine kLines[] = {{"t_dbg.b", 4},  {"t_dbg.b", 5},  {"t_dbg.b", 6},  {"t_dbg.b", 7},
                             {"t_dbg.b", 8},  {"t_dbg.b", 9},  {"t_dbg.b", 10}, {"t_dbg.b", 12},
                             {"t_dbg.b", 13}, {"t_dbg.b", 14}, {"t_dbg.b", 15}, {"t_dbg.b", 16},
                             {nullptr, 0}};

void fillValues() {
    for (int i = kBase; i <= 3; ++i) A(i) = 10 * i;
    H(1) = 1;
    H(2) = -5;
    H(3) = 3;
    for (int i = kBase; i <= 2; ++i) DA(i) = CDfp(B_REAL(0.25));
    DA(2) = CDfp(-B_REAL(3.5));
    EA(1) = 2;
    AS(1) = "one";
    AS(2) = "f1,f2,xabcdefy;s2";
    AS(3) = "q\"q";
    for (int i = kBase; i <= 1; ++i)
        for (int j = kBase; j <= 2; ++j) M(i, j) = 10 * i + j;
    for (int i = kBase; i <= kBig; ++i) BIG(i) = i;
    for (int k = 0; k < 3; ++k) {
        ptsX[k] = 100 + k;
        ptsTag[k] = CBString().format("tag%d", k);
        ptsRows[k][0] = {'l', 9, nullptr, "X%", &ptsX[k], nullptr, nullptr, nullptr, nullptr, 0};
        ptsRows[k][1] = {'s', 9, nullptr, "TAG$", &ptsTag[k], nullptr, nullptr, nullptr, nullptr, 0};
        ptsRows[k][2] = {};
    }
    ptsDescriptor = {0, 0, "PT", "PTS", nullptr, &ptsRows[0][0], &ptsDims, &ptsFirst, &ptsSecond, sizeof ptsRows[0]};
    for (int k = 0; k < 9; ++k) {
        gridV[k] = k;
        gridRows[k][0] = {'l', 9, nullptr, "V%", &gridV[k], nullptr, nullptr, nullptr, nullptr, 0};
        gridRows[k][1] = {};
    }
    gridDescriptor = {0, 0, "CELL", "GRID", nullptr, &gridRows[0][0], &gridDims, &gridFirst, &gridSecond,
                      sizeof gridRows[0]};
}

}  // namespace

// Before each statement of a debugging build: where the program is, the poll, the debugger.
#define DSTEP(line, label, src) \
    (STEP(line, label, src), ::ovrin::DBG.IsBreakpoint() && ::ovrin::DBG.Break())

void WORK() {
    KIT_PROC("WORK");
    if (DBG.IsInit("WORK", kWorkLocals)) DBG.Break();
    DSTEP(0, nullptr, 12);
    DBG.GosubPush(Error.szSource, "INNER:", Error.iSourceLine);
    GOSUB(inner);
    DSTEP(0, nullptr, 13);
    Say("back\r");
    DSTEP(0, nullptr, 14);
    if (DBG.IsFinish()) DBG.Break();
    KIT_RETURN();
inner:
    DSTEP(0, "INNER:", 15);
    SH = SH.v + 1;
    DSTEP(0, nullptr, 16);
    DBG.Pop();
    RETURN_GOSUB();
}

void vMAIN() {
    Error.szSourcePath = std::getenv("KIT_DBG_SOURCE");
    const char* mode = std::getenv("KIT_DBG_MODE");
    b_bStop = Arg(1) == "STOP";
    fillValues();
    ExtDelims(',', ';');
    // The first statement's stop is the one Init makes.
    STEP(0, "MAIN:", 4);
    DBG.Init(mode && std::string(mode) == "remote" ? 2 : 1, Arg(1) == "EMPTY" ? kNoGlobals : kGlobals, kSymbols,
             kLines, nullptr, 0);
    DBG.szOnError = "HANDLER:";
    ON_ERROR_GOTO(handler);
    DSTEP(0, nullptr, 5);
    A(2) = 20;
    DSTEP(0, nullptr, 6);
    STMT(throw int(3011));
    Say("not reached\r");
    return;
handler:
    DSTEP(0, "HANDLER:", 9);
    {
        CNext saved = DBG.CallPush(Error.szSource, "WORK", Error.iSourceLine);
        WORK();
        DBG.FunctionPop(saved);
    }
    DSTEP(0, nullptr, 10);
    b_ErrorResume();
    OnErrorGoto(false);
    DSTEP(0, nullptr, 7);
    DBG.Stop(2, "A%(2)", "nosuch");
    DSTEP(0, nullptr, 8);
    Say("done A%%(2)=%d W%%=%d L%%=%d S$=%s\r", A(2).v, int(W.v), L.v, S.c_str());
}

KIT_MAIN(.source = "t_dbg.b", .mainProc = vMAIN)
