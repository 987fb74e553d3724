// Channels on described ISAM files opened the way the channel layer opens them, for the tests
// of the ISAM driver.
#pragma once

#include <cstdlib>
#include <string>

#include "core/drivers/cisam.h"

namespace ovrin::cisamtest {

// A Linux path as a name of the system (the drive '@' takes it as it is).
inline CBString Name(const std::string& path) { return CBString((path + ":@").c_str()); }

// The probe first, then Open with access, flags and driver kind already in the record.
// Returns what Open returns.
inline int openChannel(CCIsam& d, OVFILE& f, const std::string& path, int access, unsigned flags = 0) {
    CFileInfo info;
    info.sName = Name(path);
    info.sLinuxName = path.c_str();
    d.Info(info, path.c_str());
    f.Reset();
    f.iAccess = access;
    f.iFlags = flags;
    f.iDriver = DRV_CISAM;
    return d.Open(&f, info);
}

inline void closeChannel(CCIsam& d, OVFILE& f) {
    d.Close(&f);
    std::free(f.pBuffer);
    f.Reset();
}

}  // namespace ovrin::cisamtest
