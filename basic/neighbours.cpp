// Start-up and end steps that belong to statements not built yet: COMMON, links and child tasks
// fill these in.
#include "basic/runtime.h"

namespace ovrin {

void b_CommonInit(CommonVar*, bool) {}
void b_CommonGet() {}
void b_CommonClear() {}
void b_MtaskInit() {}
void b_MtaskExit() {}
void b_GetLinks() {}

}  // namespace ovrin
