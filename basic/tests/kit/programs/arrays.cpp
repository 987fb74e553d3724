// Arrays and DATA in a running program: errors trapped by ON ERROR GOTO, or ending the program
// with their report. One scenario per first argument.
#include <string>

#include "basic/matrix.h"
#include "basic/tests/kit/kit.h"

using namespace ovrin;
using kit::Arg;
using kit::Say;

namespace {

Data table[] = {{10, "1"}, {10, "2"}, {10, "3"}};
// Global, as translated code keeps the variables that an ON ERROR jump leaves behind.
CInt16Matrix ten(10, 0);
CDfp a, b, c, d;

void vMAIN() {
    std::string what = Arg(1);
    if (what == "SUBSCRIPT") {
        ON_ERROR_GOTO(trapped);
        STEP(10, nullptr, 3);
        ten(11) = CInt16(1);
        Say("not reached\r");
        return;
    trapped:
        Say("ERR=%d ERL=%d\r", iERR, iERL);
    } else if (what == "FATAL") {
        STEP(20, nullptr, 4);
        ten(11) = CInt16(1);
        Say("not reached\r");
    } else if (what == "HUGE") {
        STEP(30, nullptr, 5);
        CDfpMatrix a(2147483647, 0);
        Say("not reached\r");
    } else if (what == "SQUARE") {
        STEP(40, nullptr, 6);
        CInt16Matrix a(50000, 50000);
        Say("not reached\r");
    } else if (what == "OUTOFDATA") {
        ON_ERROR_GOTO(empty);
        STEP(50, nullptr, 7);
        ReadData("ddd", &a, &b, &c);
        Say("read %s\r", b_RealToText(c.v).c_str());
        ReadData("d", &d);
        Say("not reached\r");
        return;
    empty:
        Say("ERR=%d\r", iERR);
    } else if (what == "DESCRIPTOR") {
        STEP(60, nullptr, 8);
        ReadData("x", &a);
        Say("not reached\r");
    }
}

}  // namespace

KIT_MAIN(.source = "arrays.b", .data = table, .dataRows = 3, .mainProc = vMAIN)
