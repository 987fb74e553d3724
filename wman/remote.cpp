#include "wman/mouse.h"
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

// Interim: without the client no remote screen is ever open, so these answer as a service that
// failed would.
uint32_t RTermMousemask(uint32_t, uint32_t* old) {
    if (old) *old = 0;
    return 0;
}
wMOUSE_BUTTON RTermGetMouse() { return 0; }
int OVWMMouseEnable(short*, int) { return WE_NOMEMORY; }
int OVWMMouseDisable() { return WE_NOMEMORY; }
int OVWMMouseRead(wMOUSE_BUTTON*, int*, int*, long*) { return WE_NOMEMORY; }
int OVWMMouseState(bytecntl*) { return WE_NOMEMORY; }
int OVWMMouseHit(int, wMOUSE_BUTTON*, int*, int*, wMOUSE_FRAME*) { return -1; }

}  // namespace ovrin
