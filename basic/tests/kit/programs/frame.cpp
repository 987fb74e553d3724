// The frame of a utility as translated code uses it, line for line from frame.b beside it: the
// run time's tables and main, OPTION PRIV 5, the prologue, procedures that keep Error's fields,
// TRY blocks and exit codes.
#include "basic/files/channel.h"
#include "basic/files/print.h"
#include "basic/numeric.h"
#include "basic/program.h"
#include "basic/strings.h"
#include "wman/term.h"

OV_PROGRAM_TABLES(0)

namespace ovrin {

namespace {

// The text goes to Print as a C string, so it ends at the first NUL.
void say(const CBString& text) { Print("zp", text.c_str(), int(PE_LINE)); }

// The procedure name as the program sees it (PROCEDURE$).
CBString procedure() { return Error.szProcedure ? Error.szProcedure : ""; }

}  // namespace

// Names itself on entry. The PROCS scenario prints the name here and again in vMAIN, which shows
// whether OV_RETURN put the caller's name back.
void vINNER() {
    OV_PROC("INNER");
    TRACK(0, nullptr, 47);
    say("in " + procedure());
    OV_RETURN();
}

// Called by the FAIL scenario with no trap set and no b_Try around it, so the failing Open meets
// an error that nothing in the program handles.
void vFAILING() {
    OV_PROC("FAILING");
    TRACK(0, nullptr, 51);
    Open(NextFile(), "missing.txt", ORG_STREAM, ACC_READ, 0);
    OV_RETURN();
}

// Runs inside the b_Try of vMAIN, so the blocks here are nested. Printing bCatchErrors in a
// handler, in a body and after the blocks shows how the flag follows them.
void vGUARDED() {
    OV_PROC("GUARDED");
    TRACK(0, nullptr, 55);
    b_Try([] {
        TRACK(0, nullptr, 56);
        Open(NextFile(), "missing.txt", ORG_STREAM, ACC_READ, 0);
    }, [](int n) {
        TRACK(0, nullptr, 58);
        // Any number but the expected one goes on to the handler in vMAIN, so a wrong error is not
        // reported as caught here.
        if (n != 30) throw n;
        TRACK(0, nullptr, 59);
        say(CBString().format("caught %d flag=%d", n, int(Error.bCatchErrors)));
    });
    TRACK(0, nullptr, 61);
    b_Try([] {
        TRACK(0, nullptr, 62);
        say(CBString().format("nothing to catch flag=%d", int(Error.bCatchErrors)));
    }, [](int n) {
        TRACK(0, nullptr, 64);
        throw n;
    });
    say(CBString().format("after flag=%d", int(Error.bCatchErrors)));
    TRACK(0, nullptr, 66);
    b_Try([] {
        TRACK(0, nullptr, 67);
        // Channel 300 in place of NextFile(). If the number is not 30, the handler throws it on
        // and control leaves vGUARDED without reaching OV_RETURN.
        Open(300, "missing.txt", ORG_STREAM, ACC_READ, 0);
    }, [](int n) {
        TRACK(0, nullptr, 69);
        if (n != 30) throw n;
        TRACK(0, nullptr, 70);
        say(CBString().format("caught %d", n));
    });
    OV_RETURN();
}

void vMAIN() {
    OV_PROC("MAIN");
    TRACK(0, nullptr, 5);
    b_Prologue({"frame", "26.04.02", "frame"});
    TRACK(0, nullptr, 11);
    const CBString w = Cmdarg(1);
    if (w == "ARGS") {
        TRACK(0, nullptr, 13);
        say(CBString().format("args %d", int(CMDARGS)));
        // Arguments count from 1 and the first is the scenario word, so the list begins with
        // [ARGS].
        for (int i = 1; i <= CMDARGS; ++i) {
            TRACK(0, nullptr, 15);
            say("[" + Cmdarg(i) + "]");
            b_CheckAll();
        }
    }
    if (w == "PROCS") {
        TRACK(0, nullptr, 19);
        Error.bOnErrorGoto = true;
        // setjmp gives 0 when the trap is set and non-zero when an error jumps back. vMAIN must
        // still be active then, which holds because vINNER is called from it.
        if (setjmp(Error.jmpOnError)) goto TRAPPED;
        TRACK(0, nullptr, 20);
        b_CheckAll();
        vINNER();
        TRACK(0, nullptr, 21);
        say("back in " + procedure());
        TRACK(0, nullptr, 22);
        Open(NextFile(), "missing.txt", ORG_STREAM, ACC_READ, 0);
    }
    if (w == "FAIL") {
        TRACK(0, nullptr, 25);
        b_CheckAll();
        vFAILING();
    }
    if (w == "TRY") {
        TRACK(0, nullptr, 28);
        b_Try([] {
            TRACK(0, nullptr, 29);
            b_CheckAll();
            vGUARDED();
        }, [](int n) {
            TRACK(0, nullptr, 31);
            say(CBString().format("outer caught %d in %s flag=%d", n, Error.szProcedure, int(Error.bCatchErrors)));
        });
    }
    if (w == "EXIT") {
        TRACK(0, nullptr, 35);
        // The second argument becomes the exit code, so nothing after this call runs.
        b_Terminate(b_L(Val(Cmdarg(2))));
    }
    if (w == "CURSES") {
        TRACK(0, nullptr, 38);
        say(CBString("curses ") + (TermHasNCurses() ? "-1" : "0"));
    }
    TRACK(0, nullptr, 40);
    // The scenarios are separate tests, not an else chain, so those that return all end here.
    b_Terminate(BX_NORMAL);
    OV_RETURN();
// Reached only by the goto after the setjmp; the normal path ends above it.
TRAPPED:
    TRACK(0, nullptr, 42);
    say(CBString().format("trapped %d in %s line %d", int(iERR), Error.szProcedure, int(iERP)));
    TRACK(0, nullptr, 43);
    b_Terminate(BX_NORMAL);
    OV_RETURN();
}

}  // namespace ovrin

OV_MAIN("frame", 5, ::ovrin::vMAIN)
