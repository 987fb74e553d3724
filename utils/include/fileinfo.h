// The file information record of the utilities that look files up, the function that fills it
// and their usage error: one include, compiled into each of them (from fileinfo.b beside it).
#pragma once

#include "basic/number.h"
#include "basic/runtime.h"
#include "platform/bstring/cbstring.h"

namespace ovrin {

// TYPE FILEINFO. Records are values: assigning one to another copies the thirteen fields, and
// each record's rows keep naming its own members.
class structFILEINFO {
public:
    CBString sFILE;      // the name as asked, in the system's form
    CDfp dSIZE;          // bytes
    CDfp dFDAYS;         // day of the last change, 1900-01-01 being day 1
    CDfp dFSECONDS;      // seconds since local midnight of the last change
    CInt16 iFTYPE;       // organisation; 0 when not found
    CInt16 iPROT;        // protection word from the permission bits
    CInt16 iOWNER;       // owner in the system's numbering
    CDfp dRLEN;          // record length
    CInt16 iKLEN;        // key length
    CInt16 iSYMLINK;     // non-zero for a symbolic link
    CBString sLINUX;     // the Linux path
    CBString sLREAL;     // a link's target as a Linux path
    CBString sOREAL;     // a link's target in the system's form
    CTypeMap aMap[14];   // one row per field, then the end row

    structFILEINFO();
    structFILEINFO(const structFILEINFO& other);
    structFILEINFO& operator=(const structFILEINFO& other);
    // The strings go in the order OREAL$, LREAL$, LINUX$, FILE$ (the members' reverse order).
    ~structFILEINFO() = default;

    // (Re)writes the rows with this record's own member addresses.
    void UpdateMap();
};

// FUNCTION FINDFILE: the record of a file, FTYPE% 0 when it is no disk file or is not found.
structFILEINFO tFINDFILE(CBString name);

// SUB USAGE: the program name as typed, ": Syntax error.", and the end with the code.
void vUSAGE(CInt16 code);

}  // namespace ovrin
