// The channels a program hands on to the program it LINKs to, through the session's
// shared-memory object "/ovrin-NNN-files" and the environment variable b_ovlink.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ovrin {

// One entry of the object: the channel, its stream's descriptor and position, where its driver's
// state lies in the driver data, its plain record and both names.
constexpr size_t kLinkEntrySize = 8360;
constexpr size_t kLinkNameSize = 4096;

// Writes the open channels into the object (folder, library and pipe channels are closed
// instead) and sets b_ovlink for the next program. The channels stay open. 0; a failure is
// reported and goes to the error handler.
int b_PutLinks();
// Takes over the channels of the object in served-files mode: 0, or -1 after a failure (reported,
// and the object removed).
int b_GetLinks();

}  // namespace ovrin
