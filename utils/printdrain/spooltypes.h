// The two records of the spooler's queue file as printdrain reads and writes them: the printer
// record (TYPE SPPRINTER) and the report record (TYPE SPREPORT). Each is read and written whole
// through its rows, so items the program does not use keep the values read.
#pragma once

#include "basic/number.h"
#include "basic/runtime.h"
#include "platform/bstring/cbstring.h"

namespace ovrin {

// TYPE SPPRINTER. Records are values: a copy's rows name its own members.
class structSPPRINTER {
public:
    CInt16 iSTATUS;    // bit 0: takes reports from its queues; 4 stopped
    CInt16 iACTION;    // bit 0: a stop request
    CBString sQUEUES;  // the queue letters served
    CInt16 iBCKPAGE;
    CInt16 iCURPAGE;
    CInt32 lREPORT;    // the report examined last
    CInt32 lTOPRINT;   // a report asked for on this printer; 0 none
    CTypeMap aMap[8];

    structSPPRINTER();
    structSPPRINTER(const structSPPRINTER& other);
    structSPPRINTER& operator=(const structSPPRINTER& other);
    ~structSPPRINTER() = default;
    void UpdateMap();
};

// TYPE SPREPORT.
class structSPREPORT {
public:
    CBString sLOGIN;
    CBString sOWNER;
    CBString sTITLE;
    CDfp dTIMESTMP;
    CBString sQUEUE;   // one letter
    CInt16 iNPAGES;
    CInt16 iCOPIES;
    CInt16 iSTATUS;    // 1 ready, 2 copies left, 4 not from the queues, 128 kept when printed
    CInt16 iPCOPIES;
    CInt16 iHIDDEN;
    CBString sDATEHIDDEN;
    CBString sHIDDENBY;
    CTypeMap aMap[13];

    structSPREPORT();
    structSPREPORT(const structSPREPORT& other);
    structSPREPORT& operator=(const structSPREPORT& other);
    ~structSPREPORT() = default;
    void UpdateMap();
};

}  // namespace ovrin
