#include "core/command.h"

namespace ovrin {

// Interim: nothing is handed back until the environment image exists.
bool t_SaveEnviron() { return true; }

}  // namespace ovrin
