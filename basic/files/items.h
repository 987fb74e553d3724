// Tagged record items as BASIC variables take them: one item of the channel's record read as an
// integer, a decimal or a string, and the writers whose form depends on the build.
#pragma once

#include "basic/number.h"
#include "core/ovfile.h"
#include "platform/bstring/cbstring.h"

namespace ovrin {

// The next item of the channel's record. After the last item the value is 0 or the empty
// string; a damaged record throws 1087 or 1088 (left in the channel's last error too).
int _BFetchInteger(OVFILE* f);
b_real _BFetchDfp(OVFILE* f);
// String items come back in the program's character set.
CBString _BFetchString(OVFILE* f);

// A string into the record being built, in the channel's character set; 1028 when its converted
// form does not fit, with nothing written.
void _BWriteBString(OVFILE* f, CBString const* s);
// A decimal variable into the record being built, and onto the channel's stream: tag 3 in the
// decimal build, its exact double under tag 6 in the other, which the decimal build reads too.
void _BWriteDfp(OVFILE* f, b_real v);
void _FWriteBDfp(OVFILE* f, b_real v);

}  // namespace ovrin
