/*
 * Builds the tables that tie each item name of a queue record to the member holding its value, and
 * copies records without sharing those tables. Each constructor fills its own table through
 * UpdateMap, and assignment then moves values only. A new item needs a member, a line in
 * operator=, a row and a larger aMap.
 */
#include "utils/printdrain/spooltypes.h"

namespace ovrin {

namespace {

// Keeps the member's address, not its value, so a row is good only while its record lives at that
// place.
CTypeMap row(char type, const char* name, void* address) {
    return CTypeMap{type, 9, nullptr, name, address, nullptr, nullptr, nullptr, nullptr, 0};
}

}  // namespace

structSPPRINTER::structSPPRINTER() { UpdateMap(); }

// Delegating first gives the copy rows for its own members; the assignment then leaves them alone.
structSPPRINTER::structSPPRINTER(const structSPPRINTER& other) : structSPPRINTER() { *this = other; }

// aMap is left out on purpose: copied rows would point into other.
structSPPRINTER& structSPPRINTER::operator=(const structSPPRINTER& other) {
    iSTATUS = other.iSTATUS;
    iACTION = other.iACTION;
    sQUEUES = other.sQUEUES;
    iBCKPAGE = other.iBCKPAGE;
    iCURPAGE = other.iCURPAGE;
    lREPORT = other.lREPORT;
    lTOPRINT = other.lTOPRINT;
    return *this;
}

void structSPPRINTER::UpdateMap() {
    aMap[0] = row('i', "STATUS%", &iSTATUS);
    aMap[1] = row('i', "ACTION%", &iACTION);
    aMap[2] = row('s', "QUEUES$", &sQUEUES);
    aMap[3] = row('i', "BCKPAGE%", &iBCKPAGE);
    aMap[4] = row('i', "CURPAGE%", &iCURPAGE);
    aMap[5] = row('l', "REPORT@", &lREPORT);
    aMap[6] = row('l', "TOPRINT@", &lTOPRINT);
    // Seven items fill indexes 0 to 6, and an empty row takes the last of the eight.
    aMap[7] = CTypeMap{};
}

structSPREPORT::structSPREPORT() { UpdateMap(); }

structSPREPORT::structSPREPORT(const structSPREPORT& other) : structSPREPORT() { *this = other; }

// As above, aMap is not copied; an item missing here would silently keep its old value.
structSPREPORT& structSPREPORT::operator=(const structSPREPORT& other) {
    sLOGIN = other.sLOGIN;
    sOWNER = other.sOWNER;
    sTITLE = other.sTITLE;
    dTIMESTMP = other.dTIMESTMP;
    sQUEUE = other.sQUEUE;
    iNPAGES = other.iNPAGES;
    iCOPIES = other.iCOPIES;
    iSTATUS = other.iSTATUS;
    iPCOPIES = other.iPCOPIES;
    iHIDDEN = other.iHIDDEN;
    sDATEHIDDEN = other.sDATEHIDDEN;
    sHIDDENBY = other.sHIDDENBY;
    return *this;
}

void structSPREPORT::UpdateMap() {
    aMap[0] = row('s', "LOGIN$", &sLOGIN);
    aMap[1] = row('s', "OWNER$", &sOWNER);
    aMap[2] = row('s', "TITLE$", &sTITLE);
    aMap[3] = row('d', "TIMESTMP", &dTIMESTMP);
    aMap[4] = row('s', "QUEUE$", &sQUEUE);
    aMap[5] = row('i', "NPAGES%", &iNPAGES);
    aMap[6] = row('i', "COPIES%", &iCOPIES);
    aMap[7] = row('i', "STATUS%", &iSTATUS);
    aMap[8] = row('i', "PCOPIES%", &iPCOPIES);
    aMap[9] = row('i', "HIDDEN%", &iHIDDEN);
    aMap[10] = row('s', "DATEHIDDEN$", &sDATEHIDDEN);
    aMap[11] = row('s', "HIDDENBY$", &sHIDDENBY);
    // The empty row after twelve items uses up aMap[13] exactly.
    aMap[12] = CTypeMap{};
}

}  // namespace ovrin
