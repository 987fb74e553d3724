// WINDOW CHOICE and the window save files under OPTION BASE 0.
#define KIT_OPTION_BASE 0
#include "basic/tests/kit/choice.h"
