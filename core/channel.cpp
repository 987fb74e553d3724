#include "core/channel.h"

#include <cstdlib>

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

}  // namespace ovrin
