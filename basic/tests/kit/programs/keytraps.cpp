// ON KEY and ON MOUSE on the curses screen. One scenario per first argument; the program notes
// "ready" in the log file named by KIT_LOG once its traps are armed, then runs statements until a
// trap fires or 30 seconds have passed, and notes what it found there.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "basic/console.h"
#include "basic/tests/kit/kit.h"
#include "basic/traps.h"
#include "core/drivers/console.h"
#include "core/filemngr.h"
#include "wman/window.h"

using namespace ovrin;
using kit::Arg;

namespace {

using Clock = std::chrono::steady_clock;

int calls = 0;

long msSince(Clock::time_point t) {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

void note(const char* format, ...) __attribute__((format(printf, 1, 2)));
void note(const char* format, ...) {
    const char* path = std::getenv("KIT_LOG");
    FILE* f = path ? std::fopen(path, "a") : nullptr;
    if (!f) return;
    va_list ap;
    va_start(ap, format);
    std::vfprintf(f, format, ap);
    va_end(ap);
    std::fputc('\n', f);
    std::fclose(f);
}

void ready() { note("ready"); }

// Statements until stop() holds or 30 seconds have passed; busy: one right behind the other.
template <class F>
void statementsUntil(F stop, bool busy = false) {
    Clock::time_point t0 = Clock::now();
    while (!stop() && msSince(t0) < 30000) {
        STEP(100, nullptr, 100);
        if (!busy) ::usleep(10000);
    }
}

// Waits for typed keys and a little longer, so that all of them are there at the next poll.
void waitForKeys() {
    struct pollfd p = {0, POLLIN, 0};
    ::poll(&p, 1, 30000);
    ::usleep(300 * 1000);
}

bool inputLeft() { return FileMngr->pConsole->ConReady(); }

void showMouse(const char* where) {
    note("%s button=%X col=%d row=%d window=%d frame=%d state=%d", where, unsigned(MOUSE_BUTTON), MOUSE_COL,
         MOUSE_ROW, MOUSE_WINDOW, MOUSE_FRAME, Error.iState);
}

int clickRoutine() {
    ++calls;
    showMouse("routine");
    return 0;
}

void finish() { note("end"); }

void vMAIN() {
    std::string what = Arg(1);
    if (what == "KEY") {
        // KEY token [WAIT|BUSY]: with WAIT the trap fires only after all keys have come; with
        // BUSY the statements run without a pause.
        long token = std::strtol(Arg(2).c_str(), nullptr, 0);
        if (setjmp(OnKeyGoto(CInt32(int(token)), true))) goto key;
        ready();
        if (Arg(3) == "WAIT") waitForKeys();
        statementsUntil([] { return false; }, Arg(3) == "BUSY");
        note("no trap");
        finish();
        return;
    key:
        note("trapped token=%X state=%d left=%d", unsigned(ON_KEY_TOKEN), Error.iState, int(inputLeft()));
        finish();
    } else if (what == "TYPEDAHEAD") {
        // No trap: statements without a pause until the poll has seen typed keys (it only looks
        // and puts them back), then the keys are read.
        ready();
        statementsUntil([] { return FileMngr->pConsole->ConQueueReady() > 0; }, true);
        // Keys typed together may come in two reads: the next look takes the rest.
        ::usleep(300 * 1000);
        STEP(101, nullptr, 101);
        std::string keys;
        while (inputLeft()) keys += char(b_ConGetW(0));
        note("typed ahead [%s]", keys.c_str());
        finish();
    } else if (what == "INPUTKEY") {
        // The trap fires inside INPUT, which is left unfinished.
        char line[32];
        if (setjmp(OnKeyGoto(280, true))) goto inputKey;
        ready();
        b_ConInput(line, sizeof line);
        note("line [%s]", line);
        finish();
        return;
    inputKey:
        note("trapped in input token=%X state=%d", unsigned(ON_KEY_TOKEN), Error.iState);
        finish();
    } else if (what == "MOUSE" || what == "LEFT") {
        // Window 1 stays selected: the click lands on it.
        wOpen(1, 5, 3, 20, 5);
        wSelect(1, UPDATE_NORMAL);
        if (setjmp(OnMouseGoto(true))) goto mouse;
        if (what == "LEFT") {
            if (setjmp(OnLeftClickGoto(true))) goto left;
        }
        ready();
        statementsUntil([] { return false; });
        note("no trap");
        finish();
        return;
    mouse:
        showMouse("mouse");
        finish();
        return;
    left:
        showMouse("left");
        finish();
    } else if (what == "LEFTCALL") {
        OnLeftClickCall(clickRoutine);
        ready();
        statementsUntil([] { return calls > 0; });
        note("after calls=%d state=%d", calls, Error.iState);
        finish();
    } else if (what == "SUSPENDED") {
        // ON MOUSE switched off while a click kind is armed: a right click only fills the globals.
        if (setjmp(OnMouseGoto(true))) goto mouseFired;
        if (setjmp(OnLeftClickGoto(true))) goto mouseFired;
        OnMouseOn(false);
        ready();
        statementsUntil([] { return MOUSE_BUTTON != 0; });
        showMouse("globals");
        finish();
        return;
    mouseFired:
        showMouse("fired");
        finish();
    }
}

}  // namespace

KIT_MAIN(.source = "keytraps.b", .curses = true, .mainProc = vMAIN)
