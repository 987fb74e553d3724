// rowmend, translated from rowmend.b beside it: the walk of keyed and direct files that mends
// records whose tagged items cannot be decoded, its numbered messages and the record repair.
#pragma once

#include "basic/number.h"
#include "platform/bstring/cbstring.h"

namespace ovrin {

// Module-level variables of the source: the file (or list) name, the prologue's A$, the option
// being looked at, the argument index and the files flag.
extern CBString sFILE;
extern CBString sA;
extern CBString sARG;
extern CInt16 iI;
extern CInt16 iFILES;

// The module-level statements; they end the process.
void vMAIN();

// Prints message n of the numbered message file of the user's language, "{k}" standing for
// argument k, and returns n.
CInt16 iMESSAGE(CInt16 n);
CInt16 iMESSAGE(CInt16 n, CBString a1);
CInt16 iMESSAGE(CInt16 n, CBString a1, CBString a2);
CInt16 iMESSAGE(CInt16 n, CBString a1, CBString a2, CBString a3);
CInt16 iMESSAGE(CInt16 n, CBString a1, CBString a2, CBString a3, CBString a4);

// One file: walked when keyed or direct, else reported as ignored.
void vDIAG(CBString file);
// The walks of a keyed and of a direct file on channel 1, one record per READNEXT.
void vDIAG_IND(CBString file);
void vREADNEXT_IND();
void vDIAG_DIR(CBString file);
void vREADNEXT_DIR();

// A text as one word of a shell command line.
CBString sSHELLWORD(CBString text);

// Repairs a raw record in place: -1 when it changed a byte, else 0. name names the record in
// the message of an undefined tag.
CInt16 iFIXRECORD(CBString name, CBString& record);

}  // namespace ovrin
