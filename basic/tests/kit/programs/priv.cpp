// A program with OPTION PRIV 5.
#include "basic/tests/kit/kit.h"

namespace {

void vMAIN() { kit::Say("allowed\r"); }

}  // namespace

KIT_MAIN(.source = "t_priv.b", .priv = 5, .mainProc = vMAIN)
