/*
 * Clears and copies the plain part of a channel record as raw bytes, padding included; of these
 * functions only Reset touches the names as well.
 */
#include "core/ovfile.h"

#include <cstring>

namespace ovrin {

_OVFILE::_OVFILE() { std::memset(static_cast<void*>(this), 0, sizeof(_OVFILE)); }

OVFILE& OVFILE::operator=(_OVFILE const& plain) {
    std::memcpy(static_cast<_OVFILE*>(this), &plain, sizeof(_OVFILE));
    return *this;
}

uint32_t OVFILE::ClearQuoteMode() {
    uint32_t old = iFlags;
    iFlags &= ~uint32_t(FL_QUOTE);
    return old;
}

// Both arguments use the output position: in 0x800 is shifted by 16 and stored as 0x8000000.
void OVFILE::SetCharSet(int out, int in) {
    iFlags = (iFlags & ~uint32_t(FL_OUTCS_MASK | FL_INCS_MASK)) | (uint32_t(out) & FL_OUTCS_MASK) |
             ((uint32_t(in) << 16) & FL_INCS_MASK);
}

void OVFILE::Reset() {
    static_cast<_OVFILE&>(*this) = _OVFILE();
    sName.clear();
    sLinuxName.clear();
}

}  // namespace ovrin
