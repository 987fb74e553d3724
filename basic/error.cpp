#include <cstdio>

#include "basic/runtime.h"
#include "core/errors.h"
#include "wman/term.h"

namespace ovrin {

void b_ErrorInit() {
    Error.iState = ST_RUNNING;
    Error.bCatchErrors = false;
    Error.bOnErrorGoto = false;
    Error.szLabel = nullptr;
    Error.szErrorLabel = nullptr;
    Error.iCode = 0;
    Error.iErrorLine = 0;
    Error.iErrorSourceLine = 0;
    Error.iLine = 0;
    Error.iSourceLine = 0;
}

// Interim error path until error trapping is in place: a statement that catches its own errors
// gets the BASIC error number thrown; any other error is reported and ends the program.
bool b_ErrorHandler(int code, int channel) {
    int number = code >= 3000 ? code - 3000 : code;
    Error.iCode = code;
    iERR = int16_t(number);
    iERL = Error.iLine;
    iERP = Error.iSourceLine;
    iERF = int16_t(channel);
    if (Error.bCatchErrors) throw number;
    if (code >= 3000) TermPrintf("BASIC error %d\r", number);
    else TermPrintf("%s\r", t_strerror(code).c_str());
    b_Terminate(BX_FATAL);
    return false;
}

}  // namespace ovrin
