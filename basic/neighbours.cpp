// Start-up and end steps that belong to statements not built yet: the channel links and
// child tasks fill these in.
#include "basic/runtime.h"

namespace ovrin {

void b_MtaskInit() {}
void b_MtaskExit() {}
void b_GetLinks() {}

}  // namespace ovrin
