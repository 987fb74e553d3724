#include "core/channel.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>

#include "base/scr.h"
#include "base/session.h"
#include "core/filemngr.h"

namespace ovrin {

void t_Close(int ch) {
    if (!FileMngr || ch < 1 || ch >= FileMngr->iChannels) return;
    OVFILE& f = FileMngr->vFiles[size_t(ch)];
    if (!f.bOpen) return;
    if (CStorage* d = FileMngr->Driver(f.iDriver)) d->Close(&f);
    std::free(f.pBuffer);
    f.Reset();
}

int t_CloseAll() {
    if (!FileMngr) return 0;
    int n = 0;
    for (int ch = 1; ch < FileMngr->iChannels; ++ch) {
        if (!FileMngr->vFiles[size_t(ch)].bOpen) continue;
        try {
            t_Close(ch);
        } catch (int) {
            FileMngr->vFiles[size_t(ch)].Reset();
        }
        ++n;
    }
    return n;
}

int t_FLock(int fd, int op) {
    int kind = op & ~4;
    struct flock fl {};
    fl.l_type = short(kind == 2 ? F_WRLCK : kind == 8 ? F_UNLCK : F_RDLCK);
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    bool wait = !(op & 4) && !(FileMngr && FileMngr->iLockTimeout != 0);
    if (::fcntl(fd, wait ? F_SETLKW : F_SETLK, &fl) == 0) return 0;
    if (errno == EAGAIN || errno == EACCES || errno == EDEADLK) {
        struct flock probe {};
        probe.l_type = fl.l_type;
        probe.l_whence = SEEK_SET;
        Ovrin->iLockPid = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK ? t_FindPid(probe.l_pid) : 0;
        errno = 1023;
    }
    return -1;
}

}  // namespace ovrin
