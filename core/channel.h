// Opening and closing channels.
// NOTE: interim; the channel-opening module replaces this file.
#pragma once

namespace ovrin {

void t_Close(int ch);
// Closes every open channel from 1 upward; returns how many were closed.
int t_CloseAll();

// One fcntl lock over the whole file of fd. op follows flock: without bit 4 it is 2 for a
// write lock, 8 to unlock, anything else a read lock; bit 4, or a lock time-out set in the file
// manager, means do not wait. 0 on success; -1 on failure, with errno 1023 when another process
// holds a conflicting lock (its session slot, or 0, then in the settings' iLockPid).
int t_FLock(int fd, int op);

}  // namespace ovrin
