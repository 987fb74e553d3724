// The smallest translated program: start-up, one statement, the end.
#include "basic/tests/kit/kit.h"

namespace {

void vMAIN() {
    KIT_PROC("MAIN");
    STEP(10, nullptr, 1);
    KIT_RETURN();
}

}  // namespace

KIT_MAIN(.source = "minimal.b", .mainProc = vMAIN)
