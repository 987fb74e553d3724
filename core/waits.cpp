// The lower libraries' own lock waits (the session table's, the keyed-file library's for its
// short internal steps) end as the file layer's do: at the lock time-out (10 s when it is 0,
// since they hold every program of the system, not one file), and once the program is asked to
// stop (g_stopLockWaits). Set when the library is loaded, before any program can wait.
#include "base/session.h"
#include "core/filemngr.h"
#include "core/keyed.h"
#include "platform/isam/isam.h"

namespace ovrin {

namespace {

int waitSeconds() { return FileMngr && FileMngr->iLockTimeout > 0 ? FileMngr->iLockTimeout : 10; }

bool stopAsked() { return g_stopLockWaits && g_stopLockWaits(); }

int stopAskedIsam() { return stopAsked() ? 1 : 0; }

struct Limits {
    Limits() {
        t_SetSessionWaitLimits(waitSeconds, stopAsked);
        iswaitlimits(waitSeconds, stopAskedIsam);
    }
} const s_limits;

}  // namespace

}  // namespace ovrin
