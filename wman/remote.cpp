#include "wman/term.h"

namespace ovrin {

// Interim: the remote terminal client is not part of the layer yet; nothing to prepare or end.
void RTermInit() {}
void RTermExit() {}

}  // namespace ovrin
