// Sorting, vectors and string-array operations under OPTION BASE 0.
#define KIT_OPTION_BASE 0
#include "basic/tests/kit/vectors.h"
