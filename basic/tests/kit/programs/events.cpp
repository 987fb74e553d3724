// ON EVENT with named semaphores and timers, the ON KEY statements' checks, and the mouse
// statements on a terminal without a mouse. One scenario per first argument.
#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "basic/tests/kit/kit.h"
#include "basic/tests/kit/trapped.h"
#include "basic/traps.h"

using namespace ovrin;
using kit::Arg;
using kit::Say;

namespace {

using Clock = std::chrono::steady_clock;

// Changed between a setjmp and the jump back to it: globals, as translated code keeps them.
int fires = 0;
long firstMs = -1;
int firstState = -1;
int firstValue = -1;
Clock::time_point started;
int calls = 0;

long msSince(Clock::time_point t) {
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// The value of a semaphore as another program sees it.
int valueOf(const char* name) {
    sem_t* s = ::sem_open(name, 0);
    if (s == SEM_FAILED) return -100;
    int v = -100;
    ::sem_getvalue(s, &v);
    ::sem_close(s);
    return v;
}

// Statements for ms milliseconds, each polled.
void statements(long ms) {
    Clock::time_point t0 = Clock::now();
    while (msSince(t0) < ms) {
        STEP(100, nullptr, 100);
        ::usleep(5000);
    }
}

// Rows 0 to n - 1, named after the scenario.
void rows(const char* stem, int n) {
    for (int i = 0; i < n; ++i) {
        std::string name = std::string(stem) + std::to_string(i);
        int row = Semaphore(name.c_str());
        if (row != i) Say("row %d for %s\n", row, name.c_str());
    }
}

int routine() {
    ++calls;
    Say("routine state=%d\n", Error.iState);
    return 0;
}

void vMAIN() {
    std::string what = Arg(1);
    if (what == "SEMAPHORE") {
        Say("t=%d /t=%d u=%d slash=%d t=%d\n", Semaphore("t"), Semaphore("/t"), Semaphore("u"), Semaphore("a/b"),
            Semaphore("t"));
        // A row without a semaphore, and numbers out of range.
        Say("empty set=%d reset=%d event=%d wait=%d\n", Set(5), Reset(5), Event(5), WaitEvent(5));
        for (int n : {-1, 64}) Say("bad %d set=%d reset=%d event=%d\n", n, Set(n), Reset(n), Event(n));
        for (int i = 2; i < 64; ++i) {
            std::string name = "fill" + std::to_string(i);
            if (Semaphore(name.c_str()) != i) Say("fill %d failed\n", i);
        }
        Say("65th=%d again=%d last=%d\n", Semaphore("one-more"), Semaphore("/u"), Semaphore("fill63"));
    } else if (what == "FOREIGN") {
        // The semaphore exists already, made by the test.
        Say("foreign=%d own=%d\n", Semaphore(Arg(2).c_str()), Semaphore("mine"));
    } else if (what == "RACE") {
        // RACE tries: SEMAPHORE "race" and SET EVENT on it, then the semaphore removed again, tries
        // times, each time from an empty table.
        int tries = std::atoi(Arg(2).c_str());
        int taken = 0, refused = 0;
        for (int i = 0; i < tries; ++i) {
            b_EventExit();
            b_EventInit();
            int n = Semaphore("race");
            if (n >= 0) {
                Set(n);
                ++taken;
            } else {
                ++refused;
            }
            ::sem_unlink("/race");
        }
        Say("tries=%d\n", taken + refused);
    } else if (what == "SETRESET") {
        int n = Semaphore("sr");
        int first = Set(n);
        int event = Event(n);
        int again = Set(n);
        Say("set=%d event=%d again=%d value=%d\n", first, event, again, valueOf("/sr"));
        int reset = Reset(n);
        Say("reset=%d value=%d event=%d reset=%d\n", reset, valueOf("/sr"), Event(n), Reset(n));
    } else if (what == "WAIT") {
        int n = Semaphore(Arg(2).c_str());
        Say("waiting %d\n", n);
        int r = WaitEvent(n);
        Say("woke %d value=%d\n", r, Event(n));
    } else if (what == "TIMER") {
        // TIMER stem kind seconds watch [BEFORE]: row 3's trap and timer, statements for watch
        // seconds.
        std::string stem = Arg(2);
        rows(stem.c_str(), 4);
        std::string kind = Arg(3);
        int seconds = std::atoi(Arg(4).c_str());
        long watch = std::atol(Arg(5).c_str()) * 1000;
        auto timer = [&] {
            // The exact second: time() may still tell the one before for a moment.
            struct timespec wall;
            ::clock_gettime(CLOCK_REALTIME, &wall);
            if (kind == "AT")
                TimerAt(3, int(wall.tv_sec % 86400) + seconds);
            else if (kind == "SYNC")
                TimerSync(3, seconds);
            else
                TimerElapsed(3, seconds);
        };
        if (Arg(6) == "BEFORE") timer();
        if (setjmp(OnEventGoto(3, true))) goto fired;
        // Taken before the timer is set: any later and a pause in between would count against
        // the timer.
        started = Clock::now();
        if (Arg(6) != "BEFORE") timer();
    watching:
        statements(watch - msSince(started));
        Say("fires=%d first=%ld state=%d value=%d\n", fires, firstMs, firstState, firstValue);
        return;
    fired:
        if (fires++ == 0) {
            firstMs = msSince(started);
            firstState = Error.iState;
            firstValue = valueOf(("/" + stem + "3").c_str());
        }
        Error.iState = ST_RUNNING;
        goto watching;
    } else if (what == "ORDER") {
        rows("order", 3);
        if (setjmp(OnEventGoto(1, true))) goto one;
        if (setjmp(OnEventGoto(2, true))) goto two;
        Set(2);
        Set(1);
    again:
        statements(200);
        Say("done\n");
        return;
    one:
        Say("fired 1 state=%d\n", Error.iState);
        Error.iState = ST_RUNNING;
        goto again;
    two:
        Say("fired 2 state=%d\n", Error.iState);
        Error.iState = ST_RUNNING;
        goto again;
    } else if (what == "HOLD") {
        rows("hold", 2);
        if (setjmp(OnEventGoto(0, true))) goto held;
        // OnEventOn polls before it switches: the event is set only after it.
        OnEventOn(false);
        Set(0);
        Set(1);
        statements(300);
        Say("held value=%d\n", valueOf("/hold0"));
        OnEventOn(true);
        Say("switched on\n");
        statements(300);
        Say("not fired\n");
        return;
    held:
        Say("fired state=%d value=%d\n", Error.iState, valueOf("/hold0"));
        // The other set row holds no trap: it stays set.
        Error.iState = ST_RUNNING;
        statements(300);
        Say("unarmed value=%d\n", valueOf("/hold1"));
    } else if (what == "CALL") {
        rows("call", 1);
        OnEventCall(0, routine);
        Set(0);
        STEP(10, nullptr, 10);
        Say("after state=%d calls=%d value=%d\n", Error.iState, calls, valueOf("/call0"));
        // Switched off again: set, it stays set.
        OnEventCall(0, nullptr);
        Set(0);
        statements(100);
        Say("off calls=%d value=%d\n", calls, valueOf("/call0"));
    } else if (what == "KEYTOKENS") {
        // Under the program's own trapping the bad tokens come back as 59, and the count of armed
        // rows holds.
        for (int token : {0, 27, 0x1000 + 300, 0x8000 + 'a', -1}) {
            int r = kit::Trapped(-1, [&] { OnKeyGoto(token, true); });
            Say("token %X: %d\n", unsigned(token), r);
        }
        OnKeyGoto(0x1000 + 257, false);
        OnKeyGoto(0x1000 + 257, false);
        Say("unarmed count=%d\n", b_iOnKeyGoto);
        OnKeyGoto('a', true);
        OnKeyGoto('A', true);
        OnKeyGoto(1, true);
        OnKeyGoto(280, true);
        OnKeyGoto(0x6000 + 268, true);
        Say("armed count=%d\n", b_iOnKeyGoto);
        OnKeyGoto('a', false);
        OnKeyGoto(1, false);
        Say("left count=%d bits=%X\n", b_iOnKeyGoto, unsigned(b_iOnSignalsTraps));
    } else if (what == "BADTOKEN") {
        STEP(10, nullptr, 10);
        STMT(OnKeyGoto(0x1000 + 300, true));
        Say("not reached\n");
    } else if (what == "BADTOKENTRAP") {
        ON_ERROR_GOTO(trapped);
        STEP(10, nullptr, 10);
        STMT(OnKeyGoto(27, true));
        Say("not reached\n");
        return;
    trapped:
        Say("trapped ERR=%d\n", iERR);
    } else if (what == "BADTOKENBARE") {
        // As translated code arms a key: the statement's call stands alone, in its setjmp.
        STEP(10, nullptr, 10);
        if (setjmp(OnKeyGoto(0x1000 + 300, true))) Say("jumped\n");
        Say("not reached\n");
    } else if (what == "BADTOKENBARETRAP") {
        ON_ERROR_GOTO(bareTrapped);
        STEP(10, nullptr, 10);
        if (setjmp(OnKeyGoto(27, true))) Say("jumped\n");
        Say("not reached\n");
        return;
    bareTrapped:
        Say("trapped ERR=%d count=%d\n", iERR, b_iOnKeyGoto);
        // The statements go on: a good token arms its row.
        if (setjmp(OnKeyGoto('k', true))) Say("jumped\n");
        Say("armed count=%d\n", b_iOnKeyGoto);
    } else if (what == "BADTOKENBARECATCH") {
        // A program that handles its errors itself gets the BASIC number thrown back.
        int number = 0;
        Error.bCatchErrors = true;
        try {
            if (setjmp(OnKeyGoto(0x8000 + 'a', false))) Say("jumped\n");
        } catch (int n) {
            number = n;
        }
        Error.bCatchErrors = false;
        Say("caught %d\n", number);
    } else if (what == "NOMOUSE") {
        int before = b_iOnSignalsTraps;
        b_jmp* buffer = OnMouseGoto(true);
        OnMouseCall(routine);
        OnLeftClickGoto(true);
        OnRightDclickCall(routine);
        OnMouseOn(true);
        OnLeftClickOn(true);
        Say("buffer=%d traps=%X before=%X calls=%X goto=%d\n", buffer != nullptr, unsigned(b_iOnSignalsTraps),
            unsigned(before), unsigned(b_iOnSignalsCalls), int(b_bOnMouseGoto));
    }
}

}  // namespace

KIT_MAIN(.source = "events.b", .mainProc = vMAIN)
