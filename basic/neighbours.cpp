// Start-up and end steps that belong to statements not built yet: the channel links fill
// this in.
#include "basic/runtime.h"

namespace ovrin {

void b_GetLinks() {}

}  // namespace ovrin
