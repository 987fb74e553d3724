// Gemlo file names and Linux paths.
// NOTE: interim; the name-conversion module replaces this file with the full rules.
#pragma once

#include "platform/bstring/cbstring.h"

namespace ovrin {

// The last converted pair of names, kept for error messages.
extern CBString t_sOvrinFname;
extern CBString t_sLinuxFname;

CBString t_ovrin_fn_2_linux_fn(char const* name);

}  // namespace ovrin
