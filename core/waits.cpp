// The lower libraries' own lock waits (the session table's, the keyed-file library's for its
// short internal steps) end as the file layer's do once the program is asked to stop
// (g_stopLockWaits), and at the lock time-out, but never before 10 s: those locks are held for
// one step only, and a busy machine may keep a queue of openers or writers behind one another
// past a short time-out without any of them being stuck. Set when the library is loaded, before
// any program can wait. So is the rule by which that library follows a link.
#include <sys/stat.h>

#include "base/session.h"
#include "core/beside.h"
#include "core/filemngr.h"
#include "core/keyed.h"
#include "platform/isam/isam.h"

namespace ovrin {

namespace {

constexpr int kShortestWait = 10;

int waitSeconds() {
    int timeout = FileMngr ? FileMngr->iLockTimeout : 0;
    return timeout > kShortestWait ? timeout : kShortestWait;
}

bool stopAsked() { return g_stopLockWaits && g_stopLockWaits(); }

int stopAskedIsam() { return stopAsked() ? 1 : 0; }

// The keyed-file library follows a link under a table's file name by the rule the file layer
// keeps (core/beside.h), asked about the very link it opens through.
int linkFollowedIsam(char const* path, struct stat const* link) { return t_LinkFollowed(path, *link) ? 1 : 0; }

struct Limits {
    Limits() {
        t_SetSessionWaitLimits(waitSeconds, stopAsked);
        iswaitlimits(waitSeconds, stopAskedIsam);
        islinkrule(linkFollowedIsam);
    }
} const s_limits;

}  // namespace

}  // namespace ovrin
