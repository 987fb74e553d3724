/*
 * Looks a file up into a record and ends a program on a usage error. The lookup writes straight
 * into the record's fields, while a table of rows, built by the default constructor, ties each
 * field to its BASIC name, type letter and address. Those addresses belong to one object, so
 * copying moves values and leaves the table alone.
 */
#include "utils/include/fileinfo.h"

#include "basic/files/calls.h"
#include "basic/files/print.h"
#include "basic/program.h"
#include "basic/strings.h"

namespace ovrin {

structFILEINFO::structFILEINFO() { UpdateMap(); }

// A copy's rows are its own, built by the default constructor; the values come as by assignment.
structFILEINFO::structFILEINFO(const structFILEINFO& other) : structFILEINFO() { *this = other; }

// aMap is left out because copied rows would point into other. A new field needs a line here and a
// row in UpdateMap.
structFILEINFO& structFILEINFO::operator=(const structFILEINFO& other) {
    sFILE = other.sFILE;
    dSIZE = other.dSIZE;
    dFDAYS = other.dFDAYS;
    dFSECONDS = other.dFSECONDS;
    iFTYPE = other.iFTYPE;
    iPROT = other.iPROT;
    iOWNER = other.iOWNER;
    dRLEN = other.dRLEN;
    iKLEN = other.iKLEN;
    iSYMLINK = other.iSYMLINK;
    sLINUX = other.sLINUX;
    sLREAL = other.sLREAL;
    sOREAL = other.sOREAL;
    return *this;
}

void structFILEINFO::UpdateMap() {
    auto row = [](char type, const char* name, void* address) {
        return CTypeMap{type, 9, nullptr, name, address, nullptr, nullptr, nullptr, nullptr, 0};
    };
    aMap[0] = row('s', "FILE$", &sFILE);
    aMap[1] = row('d', "SIZE", &dSIZE);
    aMap[2] = row('d', "FDAYS", &dFDAYS);
    aMap[3] = row('d', "FSECONDS", &dFSECONDS);
    aMap[4] = row('i', "FTYPE%", &iFTYPE);
    aMap[5] = row('i', "PROT%", &iPROT);
    aMap[6] = row('i', "OWNER%", &iOWNER);
    aMap[7] = row('d', "RLEN", &dRLEN);
    aMap[8] = row('i', "KLEN%", &iKLEN);
    aMap[9] = row('i', "SYMLINK%", &iSYMLINK);
    aMap[10] = row('s', "LINUX$", &sLINUX);
    aMap[11] = row('s', "LREAL$", &sLREAL);
    aMap[12] = row('s', "OREAL$", &sOREAL);
    // Thirteen fields fill rows 0 to 12, so this end row takes the last of the fourteen places;
    // one more field needs a larger aMap.
    aMap[13] = CTypeMap{};
}

structFILEINFO tFINDFILE(CBString name) {
    OV_PROC("FINDFILE");
    TRACK(0, nullptr, 20);
    structFILEINFO f;
    TRACK(0, nullptr, 21);
    f.sFILE = name;
    // The number is the line in fileinfo.b of the call below, and an error that ends the program
    // there reports it.
    TRACK(0, nullptr, 22);
    b_CheckAll();
    FIND_FILE_EX(f.sFILE, f.dSIZE, f.dFDAYS, f.dFSECONDS, f.iFTYPE, f.iPROT, f.iOWNER, f.dRLEN, f.iKLEN, f.iSYMLINK,
                 f.sLINUX, f.sLREAL, f.sOREAL);
    TRACK(0, nullptr, 23);
    OV_RETURN(f);
}

void vUSAGE(CInt16 code) {
    OV_PROC("USAGE");
    TRACK(0, nullptr, 27);
    // Print takes the string by address, hence a named object that lives through the call.
    const CBString program = Cmdarg(0);
    Print("szp", &program, ": Syntax error.", int(PE_LINE));
    TRACK(0, nullptr, 28);
    b_Terminate(code.v);
    OV_RETURN();
}

}  // namespace ovrin
