// Opening and closing channels.
// NOTE: interim; the channel-opening module replaces this file.
#pragma once

namespace ovrin {

void t_Close(int ch);
// Closes every open channel from 1 upward; returns how many were closed.
int t_CloseAll();

}  // namespace ovrin
