// Console input on the curses screen: the time-out trap of INPUT, a fatal report that waits for
// a key, and fields that wrap past the last row. One scenario per first argument.
#include <csetjmp>
#include <string>

#include "basic/console.h"
#include "basic/tests/kit/kit.h"
#include "wman/term.h"
#include "wman/window.h"

using namespace ovrin;
using kit::Arg;
using kit::Say;

namespace {

char line[32];

// The cursor 10 columns before the right edge of the selected window's last row: a field of more
// than 10 characters wraps there and scrolls the window up. "ready" stands on the second row, so
// a field written before its keys are read leaves it in sight.
void toLastRow() {
    Say("\rready\r");
    const int id = wGetWin();
    const Window& w = WinMngr.aWin[id];
    TermMove(id, w.iHeight - 1, w.iWidth - 10);
}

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
    } else if (what == "EDITEND" || what == "FIELDEND") {
        toLastRow();
        CBString text(what == "EDITEND" ? "abcdefghijklmnop" : "");
        b_ConEdit(what == "EDITEND", text, 1, 20, false);
        Say("edit [%s] INP=%d\r", text.c_str(), INP);
        TermRefresh();
        b_ConGetW(0);
    } else if (what == "INPUTEND") {
        toLastRow();
        b_ConInput(line, sizeof line);
        Say("[%s] INP=%d\r", line, INP);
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
