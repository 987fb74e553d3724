// Console input on the curses screen: the time-out trap of INPUT, a fatal report that waits for
// a key, fields that wrap past the last row, and fields in a window that drops what passes its
// right edge. One scenario per first argument.
#include <csetjmp>
#include <cstdlib>
#include <string>

#include "basic/console.h"
#include "basic/tests/kit/kit.h"
#include "basic/windows.h"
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
        // One second unless the second argument says otherwise.
        if (setjmp(OnTimeoutGoto(Arg(2).empty() ? 1 : std::atoi(Arg(2).c_str()), false)) == 1) goto timedOut;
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
    } else if (what == "CLIPINPUT" || what == "CLIPEDIT") {
        // A framed window 20 columns wide, which drops what passes its right edge: the field
        // starts 14 columns before that edge, between a row above and a row below.
        WindowOpen(1, 11, 5, 20, 5);
        WindowFrame(1, FRAME_SINGLE, SHADOW_NONE, 0x0F);
        WindowSelect(1, UPDATE_NORMAL);
        Say("above");
        TermMove(1, 2, 0);
        Say("below");
        TermMove(1, 1, 0);
        Say("name: ");
        TermRefresh();
        CBString text;
        if (what == "CLIPINPUT") {
            b_ConInput(line, sizeof line);
            text = line;
        } else {
            b_ConEdit(false, text, 1, 20, false);
        }
        // The answer under the window, where the field's row cannot hide it.
        WindowClose(1);
        TermMove(wGetWin(), 12, 0);
        Say("answer [%s] INP=%d\r", text.c_str(), INP);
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
