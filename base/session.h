// The shared session table.
// NOTE: start-up needs only these calls; the session-table module replaces this file.
#pragma once

namespace ovrin {

int t_GetPid();
int t_SetLowPid(char const* user, char const* program, char const* tty);
int t_SetHighPid(char const* user, char const* program);
void const* t_GetUserStatus(int slot);
bool t_RestoreCaller();

}  // namespace ovrin
