// Console input on the curses screen: the time-out trap of INPUT, and a fatal report that waits
// for a key. One scenario per first argument.
#include <csetjmp>
#include <string>

#include "basic/console.h"
#include "basic/tests/kit/kit.h"

using namespace ovrin;
using kit::Arg;
using kit::Say;

namespace {

char line[32];

void vMAIN() {
    std::string what = Arg(1);
    if (what == "TIMEOUT") {
        if (setjmp(OnTimeoutGoto(1, false)) == 1) goto timedOut;
        Say("?>");
        b_ConInput(line, sizeof line);
        Say("[%s] INP=%d\r", line, INP);
        return;
    timedOut:
        Say("timed out state=%d\r", Error.iState);
        TermRefresh();
        b_ConGetW(0);
    } else if (what == "FATAL") {
        STEP(10, nullptr, 10);
        // Division by zero, unhandled.
        STMT(throw 3050);
    }
}

}  // namespace

KIT_MAIN(.curses = true, .mainProc = vMAIN)
