#include "wman/term.h"

namespace ovrin {

namespace {
int iBackend = TERM_NONE;
}

int TermInit(int backend) {
    iBackend = backend;
    return 0;
}
void TermExit() { iBackend = TERM_NONE; }
void RTermExit() {}
void t_StackLoad() {}
int TermBackend() { return iBackend; }

}  // namespace ovrin
