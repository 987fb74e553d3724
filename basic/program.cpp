#include "basic/program.h"

#include <new>

#include "basic/commands.h"
#include "basic/control.h"
#include "basic/files/print.h"
#include "basic/numeric.h"
#include "basic/strings.h"

namespace ovrin {

namespace {

CommonVar s_noCommons[] = {{0, nullptr, nullptr}};
Data s_noData[] = {{0, ""}};

}  // namespace

int b_Main(int argc, char** argv, const b_Program& p) {
    Error.szSource = p.szSource;
    Error.szProcedure = "main";
    b_bStop = false;
    b_CommonInit(p.pCommons ? p.pCommons : s_noCommons, p.bFetchCommon);
    b_InitData(p.pData ? p.pData : s_noData, p.pData ? p.uDataRows : 0);
    b_bUseLink = p.bUseLink;
    b_Init(argc, argv, p.bCurses);
    // Start-up clears Error's position; the source name stays the program's.
    Error.szSource = p.szSource;
    OptionPriv(p.iPriv);
    if (p.iLock >= 0) OptionLock(p.iLock);
    // Translated code hands most failures to the error handler statement by statement; one that
    // still comes out of the main program (a statement left without its frame) is reported and
    // ends the program as an untrapped error does, instead of aborting it without a word. The
    // frames an ON ERROR GOTO would jump into are gone by then: it is not taken.
    int code = 0;
    try {
        p.pMain();
        return 0;
    } catch (int c) {
        code = c;
    } catch (const std::bad_alloc&) {
        code = 12;
    }
    Error.bCatchErrors = false;
    OnErrorGoto(false);
    b_ErrorHandler(code, 0);
    return 0;
}

void b_Throw(int number, int channel) {
    int code = b_Berror2OvErrno(number);
    if (code == number) code = 3000 + number;
    b_ErrorHandler(code, channel);
}

CBString b_Banner(const b_Utility& u) {
    CBString line;
    line.format("%s %s - Ovrin utility programs", u.szName, u.szVersion);
    return line;
}

void b_Prologue(const b_Utility& u) {
    // A program started from a window-manager session draws through curses like its parent.
    if (b_L(Val(SysEnv(1017, "ovwm"))) != 0 && b_L(Val(SysEnv(36))) == 0) SysEnv(36, "-1");
    const CBString first = Lcase(Cmdarg(1));
    if (u.szHelpTopic && (first == "--help" || first == "-h")) {
        CBString command("help ");
        command += u.szHelpTopic;
        Quit(command.c_str());
    }
    if (first == "--version" || first == "-v") {
        const CBString banner = b_Banner(u);
        Print("zp", banner.c_str(), int(PE_LINE));
        b_Terminate(BX_NORMAL);
    }
}

}  // namespace ovrin
