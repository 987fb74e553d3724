// What the utilities that run dcheck on ISAM files share (from isamnames.b beside it): the
// data-file extension and the quoting of a value put into a command line that a shell reads.
#pragma once

#include "platform/bstring/cbstring.h"

namespace ovrin {

// FUNCTION DATAEXT$: ".bkd" when the setting b_bkisam is non-zero, else ".dat".
CBString sDATAEXT();

// FUNCTION SHELLARG$: the text between single quotes, each quote inside it closed, escaped and
// opened again, so that a shell hands it to the program as one unchanged argument whatever it
// holds (blanks, quotes, $(...), backquotes).
CBString sSHELLARG(CBString text);

}  // namespace ovrin
