// Console input: INPUT, the line editor, WAIT, ON TIMEOUT, the break prefix and the poll's look at
// typed-ahead keys. One scenario per first argument; the terminal back end is the one the
// environment gives (terminfo on a pseudo-terminal, plain on pipes).
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/session.h"
#include "basic/console.h"
#include "basic/tests/kit/kit.h"
#include "core/drivers/console.h"
#include "core/filemngr.h"
#include "wman/stack.h"

using namespace ovrin;
using kit::Arg;
using kit::Say;

namespace {

char line[64];
int calls = 0;

void input(size_t size = sizeof line) {
    b_ConInput(line, size);
    Say("[%s] INP=%d\r", line, INP);
}

// Waits until keys have been typed ahead, so that the poll finds them.
void waitForKeys() {
    struct pollfd p = {0, POLLIN, 0};
    ::poll(&p, 1, 10000);
    ::usleep(200 * 1000);
}

int onTimeout() {
    ++calls;
    Say("call %d\r", calls);
    return calls == 1 ? 'z' : 13;
}

void edit(const char* text, int cursor, int maxLength, bool autoReturn = false, bool editMode = false) {
    CBString t(text);
    int r = b_ConEdit(editMode, t, cursor, maxLength, autoReturn);
    Say("edit [%s] INP=%d r=%d\r", t.c_str(), INP, r);
}

void vMAIN() {
    std::string what = Arg(1);
    if (what == "INPUT") {
        int n = std::atoi(Arg(2).c_str());
        for (int i = 0; i < (n > 0 ? n : 1); ++i) {
            Say("?>");
            input();
        }
    } else if (what == "SHORT") {
        // A field of 4 characters takes 3.
        Say("?>");
        input(4);
        Say("?>");
        input(4);
    } else if (what == "CASEL") {
        OptionCase("L");
        Say("?>");
        input();
    } else if (what == "CHECKALL") {
        Say("ready\r");
        waitForKeys();
        STEP(10, nullptr, 10);
        STEP(20, nullptr, 20);
        Say("?>");
        input();
    } else if (what == "CHECKSTACK") {
        // A character above 127 of the program's set among them.
        t_StackWrite("a\x87\n");
        STEP(10, nullptr, 10);
        bool eol = false;
        CBString s = t_StackRead(10, &eol, false);
        Say("stack [%s] %d eol=%d rest=%d\r", s.c_str(), static_cast<unsigned char>(s[1]), int(eol),
            int(t_StackReady(false)));
    } else if (what == "QUEUE") {
        t_StackWrite("s");
        FileMngr->pConsole->ConUngetW('k');
        Say("ready\r");
        for (int i = 0; i < 3; ++i) Say("key %d\r", b_ConGetW(7));
    } else if (what == "KEYS") {
        int n = std::atoi(Arg(2).c_str());
        Say("ready\r");
        for (int i = 0; i < n; ++i) Say("key %d\r", b_ConGetW(7));
    } else if (what == "BREAKC") {
        ON_ERROR_GOTO(trapped);
        Say("ready\r");
        Say("key %d\r", b_ConGetW(7));
        return;
    trapped:
        Say("trapped ERR=%d state=%d\r", iERR, Error.iState);
    } else if (what == "BREAKPOLL") {
        // The break prefix and C typed ahead reach ON ERROR from the poll between statements.
        ON_ERROR_GOTO(trappedInPoll);
        Say("ready\r");
        waitForKeys();
        STEP(10, nullptr, 10);
        Say("not trapped\r");
        return;
    trappedInPoll:
        Say("trapped in poll ERR=%d state=%d\r", iERR, Error.iState);
    } else if (what == "TIMEOUTGOTO") {
        if (setjmp(OnTimeoutGoto(std::atoi(Arg(2).c_str()), Arg(3) == "ON")) == 1) goto timedOut;
        Say("?>");
        input();
        return;
    timedOut:
        Say("timed out state=%d\r", Error.iState);
    } else if (what == "TIMEOUTCALL") {
        OnTimeoutCall(1, onTimeout);
        Say("?>");
        input();
    } else if (what == "TIMEOUTOFF") {
        // Armed, then switched off: INPUT waits for its key.
        if (setjmp(OnTimeoutGoto(1, false)) == 1) goto fired;
        OnTimeoutOn(false);
        Say("?>");
        input();
        return;
    fired:
        Say("timed out state=%d\r", Error.iState);
    } else if (what == "EDITSTACK") {
        t_StackWrite("abc\n");
        edit("", 0, 10);
        t_StackWrite("abcdefgh\nnext\n");
        edit("", 0, 4);
        bool eol = false;
        CBString s = t_StackRead(10, &eol, false);
        Say("after [%s]\r", s.c_str());
    } else if (what == "HANDED") {
        // The stack is the parent's, loaded at start-up from the session's slot.
        Say("slot %d\r", t_GetPid());
        edit("", 0, 10);
        FileMngr->pConsole->ConUngetW('k');
        for (int i = 0; i < 3; ++i) Say("key %d\r", b_ConGetW(7));
    } else if (what == "EDIT") {
        // Edit mode on "wxyz" at a 1-based cursor, then a plain field of the given length.
        edit("wxyz", std::atoi(Arg(2).c_str()), 4, false, true);
    } else if (what == "FIELD") {
        Say("field:");
        edit("", 0, std::atoi(Arg(2).c_str()), Arg(3) == "AUTO");
    } else if (what == "WAIT") {
        if (Arg(2) == "STACK") t_StackWrite("ab");
        if (setjmp(OnTimeoutGoto(1, false)) == 1) goto waited;
        Say("waiting\r");
        Say("wait %d\r", b_ConWait(Arg(3) == "MARK"));
        Say("stack=%d\r", int(t_StackReady(false)));
        if (Arg(3) != "MARK") Say("key %d\r", b_ConGetW(7));
        return;
    waited:
        Say("timed out state=%d stack=%d\r", Error.iState, int(t_StackReady(false)));
    } else if (what == "REDIRECT") {
        b_ConRedirect(stdout, std::getenv("KIT_PATH"));
        std::printf("redirected\n");
        std::fflush(stdout);
        OVFILE& f = FileMngr->vFiles[0];
        std::fprintf(stderr, "device=%d stdout=%d\n", f.iDevice, int(f.pFile == stdout));
    }
}

}  // namespace

KIT_MAIN(.mainProc = vMAIN)
