#include "wman/term.h"

namespace ovrin {

// Interim: the remote terminal client is not part of the layer yet; nothing to prepare or end.
void RTermInit() {}
void RTermExit() {}

// Interim: without the client no session is held for a child to take over, and a connect fails,
// which leaves a curses request to local curses as a service that does not answer does.
bool RTermIsScreenOpen() { return false; }
int RTermAttach() { return -1; }
int RTermConnect() { return -1; }
int RTermGetSize(int, int*, int*) { return -1; }

}  // namespace ovrin
