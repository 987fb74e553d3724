// The program whose compile makes the precompiled header the test programs share; it runs no test.
#include <gtest/gtest.h>
