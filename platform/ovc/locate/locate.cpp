#include "platform/ovc/locate/locate.h"

#include <climits>

#include "core/channel.h"
#include "core/ovfile.h"

namespace {

uint16_t Clamp16(int32_t n) { return n < 0 ? 0 : n > UINT16_MAX ? UINT16_MAX : uint16_t(n); }

}  // namespace

OvLocation* _locate(char const* path, OvLocation* work, int16_t* status) {
    int16_t ignored = 0;
    if (!status) status = &ignored;
    *status = 2;
    if (!path || !*path || !work) return nullptr;
    ovrin::CFileInfo info;
    int rc = 0;
    // The probe throws the codes it cannot report otherwise (a name of no device, say): for a
    // caller asking whether a file exists, that is a file that is not there.
    try {
        rc = ovrin::t_Locate(info, path);
    } catch (...) {
        rc = 2;
    }
    *status = int16_t(rc > INT16_MAX ? INT16_MAX : rc);
    if (rc != 0 || !info.bExists) {
        if (rc == 0) *status = 2;
        return nullptr;
    }
    work->org = int16_t(info.iOrg);
    work->reclen = Clamp16(info.iDataLen);
    work->keylen = Clamp16(info.iKeyLen);
    return work;
}
