#include "base/session.h"

namespace ovrin {

// Interim: no table, so every process runs without a slot (slot 0).
int t_GetPid() { return 0; }
int t_SetLowPid(char const*, char const*, char const*) { return 0; }
int t_SetHighPid(char const*, char const*) { return 0; }
void const* t_GetUserStatus(int) { return nullptr; }
bool t_RestoreCaller() { return true; }

}  // namespace ovrin
