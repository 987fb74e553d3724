// What the utilities that run dcheck on ISAM files share (from isamnames.b beside it): the
// data-file extension, the quoting of a value put into a command line that a shell reads, and
// dcheck's structure report with the description file it leads to.
#pragma once

#include "basic/number.h"
#include "core/ovfile.h"
#include "platform/bstring/cbstring.h"

namespace ovrin {

// Channel mode flags: the Gemlo character set, UTF-8, lines ended by LF. Descriptions and the
// report are split at LF by their readers, whatever b_opennl says for other text channels.
constexpr unsigned kModeGemlo = 0x100;
constexpr unsigned kModeUtf8 = 0x400;
constexpr unsigned kModeLf = FL_NL_LF;

// The separator of a description's items, and the largest record length, position or size its
// 16-bit numbers hold.
constexpr char kDscTab[] = "\t";
constexpr int kDscMax = 32767;

// FUNCTION DATAEXT$: ".bkd" when the setting b_bkisam is non-zero, else ".dat".
CBString sDATAEXT();

// FUNCTION SHELLARG$: the text between single quotes, each quote inside it closed, escaped and
// opened again, so that a shell hands it to the program as one unchanged argument whatever it
// holds (blanks, quotes, $(...), backquotes).
CBString sSHELLARG(CBString text);

// SUB SPLITNAME: the drive part of the name f (from its first ":" to the end) taken off into d,
// then the data-file extension when its first occurrence ends the name.
void vSPLITNAME(CBString& f, CBString& d);

// SUB OPENSTRUCTURE: dcheck's structure report of the file (its Linux path, one argument) on the
// channel, read as UTF-8 lines ended by LF.
void vOPENSTRUCTURE(CInt16 ch, CBString name);

// FUNCTION ISSTRUCTURE%: -1 when the line opens the report on the file (its path, then
// " structure"), else 0.
CInt16 iISSTRUCTURE(CBString line, CBString name);

// FUNCTION RECORDLENGTH: the record length on the report's line after the structure line (from
// two characters after its first colon); -1, with a message, for a length above kDscMax.
CDfp dRECORDLENGTH(CBString line);

}  // namespace ovrin
