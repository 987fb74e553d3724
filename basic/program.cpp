#include "basic/program.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "basic/files/print.h"
#include "basic/numeric.h"
#include "basic/strings.h"
#include "core/names.h"
#include "wman/term.h"

namespace ovrin {

namespace {

CommonVar s_noCommons[] = {{0, nullptr, nullptr}};
Data s_noData[] = {{0, ""}};

// SYSENV$(1017, "ovwm") and SYSENV$(36) / SYSENV$(36, "-1") of the prologue. The run time has no
// SYSENV$ yet: the environment and the terminal layer are asked directly, as those codes do.
bool parentRanWindowManager() {
    const char* v = std::getenv("ovwm");
    return v && b_L(Val(v)) != 0;
}
void switchToCurses() {
    if (TermHasNCurses()) return;
    TermExit();
    TermInit(TERM_CURSES);
}

// QUIT of the prologue: the process becomes the command, without COMMON or open channels. The
// run time has no QUIT yet: the terminal is given back and the words of the command are run
// straight, with no shell between. A command that cannot be started is error 39.
void quitTo(const CBString& command) {
    std::vector<CBString> words;
    const char* s = command.c_str();
    while (*s) {
        while (*s == ' ') ++s;
        const char* w = s;
        while (*s && *s != ' ') ++s;
        if (s > w) words.emplace_back(w, int(s - w));
    }
    if (words.empty()) return;
    std::vector<char*> argv;
    for (CBString& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    const int emulator = Term.iInitEmulator;
    std::fflush(nullptr);
    TermExit();
    ::execvp(argv[0], argv.data());
    TermInit(emulator);
    t_sOvrinFname = words[0];
    b_ErrorHandler(3039, 0);
}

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
    p.pMain();
    return 0;
}

CBString b_Banner(const b_Utility& u) {
    CBString line;
    line.format("%s %s - Ovrin utility programs", u.szName, u.szVersion);
    return line;
}

void b_Prologue(const b_Utility& u) {
    if (parentRanWindowManager()) switchToCurses();
    const CBString first = Lcase(Cmdarg(1));
    if (u.szHelpTopic && (first == "--help" || first == "-h")) {
        CBString command("help ");
        command += u.szHelpTopic;
        quitTo(command);
    }
    if (first == "--version" || first == "-v") {
        const CBString banner = b_Banner(u);
        Print("zp", banner.c_str(), int(PE_LINE));
        b_Terminate(BX_NORMAL);
    }
}

}  // namespace ovrin
