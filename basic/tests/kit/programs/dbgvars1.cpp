// The debugger's variables program under OPTION BASE 1.
#define KIT_OPTION_BASE 1
#include "basic/tests/kit/dbgvars.h"
