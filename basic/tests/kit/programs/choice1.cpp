// WINDOW CHOICE and the window save files under OPTION BASE 1.
#define KIT_OPTION_BASE 1
#include "basic/tests/kit/choice.h"
