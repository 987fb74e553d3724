// The debugger's variables program under OPTION BASE 0.
#include "basic/tests/kit/dbgvars.h"
