// A file statement run under the program's own trapping, as translated code runs one inside an
// error-catching block. File statements run their own frames, so the statement is called as it
// is: the handler throws the BASIC number back out of it.
#pragma once

#include "basic/runtime.h"
#include "core/filemngr.h"

namespace kit {

// The BASIC error number the statement ended with, or 0. The channel's last error is cleared
// first, so that what the statement leaves there can be read afterwards.
template <class F>
int Trapped(int ch, F statement) {
    using namespace ovrin;
    if (FileMngr && ch >= 0 && ch < FileMngr->iChannels) FileMngr->vFiles[size_t(ch)].iLastError = 0;
    int number = 0;
    Error.bCatchErrors = true;
    try {
        statement();
    } catch (int n) {
        number = n;
    }
    Error.bCatchErrors = false;
    return number;
}

}  // namespace kit
