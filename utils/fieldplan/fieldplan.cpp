// fieldplan (from fieldplan.b beside it): one command on one described ISAM file. It creates the
// file from a record and an index specification, adds or deletes an index, empties it, writes
// the description of an existing ISAM file that has none, or runs dcheck on it.
#include "basic/commands.h"
#include "basic/control.h"
#include "basic/files/channel.h"
#include "basic/files/input.h"
#include "basic/files/isam.h"
#include "basic/files/print.h"
#include "basic/files/using.h"
#include "basic/numeric.h"
#include "basic/program.h"
#include "basic/strings.h"
#include "utils/include/fileinfo.h"
#include "utils/include/isamnames.h"

OV_PROGRAM_TABLES(0)

namespace ovrin {

CBString sFILE;
CBString sCMD;
CBString sRECORD;
CBString sINDEX;
CInt16 iP;
structFILEINFO tFI;
CBString ss1;

namespace {

void say(const CBString& text) { Print("sp", &text, int(PE_LINE)); }

}  // namespace

void vARGUMENTS(CInt16 n) {
    OV_PROC("ARGUMENTS");
    TRACK(0, nullptr, 129);
    if (CMDARGS != n.v) {
        TRACK(0, nullptr, 130);
        const CBString program = Cmdarg(0);
        PrintUsing("'e: # arguments expected, # found.", "siip", &program, int(n.v), int(CMDARGS), int(PE_LINE));
        TRACK(0, nullptr, 131);
        b_Terminate(16);
    }
    OV_RETURN();
}

void vEXPECTED(CInt16 pos, CBString word) {
    OV_PROC("EXPECTED");
    TRACK(0, nullptr, 136);
    if (Lcase(Cmdarg(pos.v)) != word) {
        TRACK(0, nullptr, 137);
        const CBString program = Cmdarg(0);
        PrintUsing("'e: Expected word 'e at position #.", "ssip", &program, &word, int(pos.v), int(PE_LINE));
        TRACK(0, nullptr, 138);
        b_Terminate(14);
    }
    OV_RETURN();
}

CBString sARGUMENT(CInt16 pos) {
    OV_PROC("ARGUMENT$");
    TRACK(0, nullptr, 143);
    if (Cmdarg(pos.v).empty()) {
        TRACK(0, nullptr, 144);
        const CBString program = Cmdarg(0);
        PrintUsing("'e: Unexpected empty string at position #.", "sip", &program, int(pos.v), int(PE_LINE));
        TRACK(0, nullptr, 145);
        b_Terminate(15);
    }
    TRACK(0, nullptr, 147);
    const CBString result = Cmdarg(pos.v);
    OV_RETURN(result);
}

void vCHECK_CISAM(CBString name, structFILEINFO& record) {
    OV_PROC("CHECK_CISAM");
    TRACK(0, nullptr, 151);
    if (record.iFTYPE.v != ORG_ISAM) {
        TRACK(0, nullptr, 152);
        say(name + " is not a C-ISAM imported file");
        TRACK(0, nullptr, 153);
        b_Terminate(12);
    }
    OV_RETURN();
}

// dcheck with the option on the file, as one argument whatever its name holds. The program ends
// with dcheck's status, so that a damaged or missing file is not reported as a success.
void vDCHECK(CBString option) {
    OV_PROC("DCHECK");
    TRACK(0, nullptr, 160);
    b_CheckAll();
    const CBString command = "shell dcheck " + option + "-- " + sSHELLARG(LinuxFile(sFILE.c_str()));
    Csi(command.c_str());
    TRACK(0, nullptr, 161);
    b_Terminate(CSI_RETURN_CODE);
    OV_RETURN();
}

namespace {

// import (CREATE_DESCRIPTION, compiled inline in the main program): the description of an
// existing ISAM file without one, a single character field over the whole record.
void createDescription(CBString file, structFILEINFO& fi) {
    TRACK(0, nullptr, 75);
    CBString f = file;
    TRACK(0, nullptr, 76);
    CBString drive;
    b_CheckAll();
    vSPLITNAME(f, drive);
    // The record of the name as asked may be that of the data file alone (data.dat:b, a
    // stream): the file is looked up again without its extension.
    TRACK(0, nullptr, 77);
    fi = tFINDFILE(f + drive);
    TRACK(0, nullptr, 78);
    if (fi.iFTYPE.v != 0) {
        TRACK(0, nullptr, 79);
        // The description's own path, on the drive it would be written to.
        say("File " + LinuxFile((f + ".dsc" + drive).c_str()) + " already exists");
        TRACK(0, nullptr, 80);
        b_Terminate(BX_NORMAL);
    }
    TRACK(0, nullptr, 82);
    CDfp r = b_real(0);
    TRACK(0, nullptr, 83);
    b_CheckAll();
    vOPENSTRUCTURE(1, f + drive);
    TRACK(0, nullptr, 84);
    Linput(1, &ss1);
    TRACK(0, nullptr, 85);
    if (iISSTRUCTURE(ss1, f + drive).v) {
        TRACK(0, nullptr, 86);
        Linput(1, &ss1);
        TRACK(0, nullptr, 87);
        r = dRECORDLENGTH(ss1);
    } else if (TRACK(0, nullptr, 88) && Left(ss1, 5) == "ERROR") {
        TRACK(0, nullptr, 89);
        say(ss1);
    }
    TRACK(0, nullptr, 91);
    if (r.v > 0) {
        TRACK(0, nullptr, 92);
        Open(2, (f + ".dsc" + drive).c_str(), ORG_STREAM, ACC_WRITE, kModeGemlo + kModeLf);
        TRACK(0, nullptr, 93);
        ss1 = CBString("DONNEES") + kDscTab + "POSITION" + kDscTab + "INI" + kDscTab + "TAILLE" + kDscTab + "TYPE" + kDscTab + "CONTENU";
        TRACK(0, nullptr, 94);
        Print(2, "sp", &ss1, int(PE_LINE));
        TRACK(0, nullptr, 95);
        say(ss1);
        TRACK(0, nullptr, 96);
        ss1 = CBString("REC") + kDscTab + "0" + kDscTab + Str(r.v) + kDscTab + "CHAR";
        TRACK(0, nullptr, 97);
        Print(2, "sp", &ss1, int(PE_LINE));
        TRACK(0, nullptr, 98);
        say(ss1);
        TRACK(0, nullptr, 99);
        Close(2);
    } else if (TRACK(0, nullptr, 100) && r.v == 0) {
        TRACK(0, nullptr, 101);
        say("dcheck did not find " + f + ". Did you forgot to surround its name between \" ?");
    }
    TRACK(0, nullptr, 103);
    Close(1);
    TRACK(0, nullptr, 104);
    // The file as the driver now sees it: it is described only if it opens as such.
    b_Try(
        [&] {
            TRACK(0, nullptr, 105);
            Open(1, (f + drive).c_str(), ORG_ISAM, ACC_READ, kModeGemlo);
            TRACK(0, nullptr, 106);
            Close(1);
        },
        [&](int) {
            TRACK(0, nullptr, 108);
            say(f + " is not a C-ISAM");
        });
}

void indexCommand() {
    TRACK(0, nullptr, 51);
    b_CheckAll();
    vARGUMENTS(4);
    TRACK(0, nullptr, 52);
    b_CheckAll();
    vCHECK_CISAM(sFILE, tFI);
    TRACK(0, nullptr, 53);
    sINDEX = sARGUMENT(4);
    TRACK(0, nullptr, 54);
    Open(1, sFILE.c_str(), ORG_ISAM, ACC_READWRITE, kModeGemlo);
    TRACK(0, nullptr, 55);
    ss1 = Lcase(Cmdarg(3));
    TRACK(0, nullptr, 56);
    if (ss1 == "add") {
        TRACK(0, nullptr, 57);
        IsamIndexAdd(1, sINDEX.c_str());
    } else if (TRACK(0, nullptr, 58) && ss1 == "delete") {
        TRACK(0, nullptr, 59);
        if (!Nbr(sINDEX) || Val(sINDEX) < 1 || Val(sINDEX) > 32) {
            TRACK(0, nullptr, 60);
            const CBString program = Cmdarg(0);
            PrintUsing("'e: Index number must be >= 1 and <= 32", "sp", &program, int(PE_LINE));
            TRACK(0, nullptr, 61);
            b_Terminate(17);
        }
        TRACK(0, nullptr, 63);
        IsamIndexDel(1, b_L(Val(sINDEX)));
    } else {
        TRACK(0, nullptr, 65);
        b_CheckAll();
        vUSAGE(12);
    }
    TRACK(0, nullptr, 67);
    Close(1);
}

// A check of the main program at its line: when it holds, its message and the end with its code.
void stopWhen(int line, bool holds, const char* message, int code) {
    TRACK(0, nullptr, line);
    if (!holds) return;
    TRACK(0, nullptr, line + 1);
    say(message);
    TRACK(0, nullptr, line + 2);
    b_Terminate(code);
}

// The main program, in main itself.
void mainProgram() {
    TRACK(0, nullptr, 15);
    TRACK(0, nullptr, 16);
    TRACK(0, nullptr, 17);
    b_Prologue({"creatfieldplane", "26.01.15", "create"});
    stopWhen(21, Val(SysEnv(5)) < 1, "Insufficent privilege", 1);
    stopWhen(25, CMDARGS < 1, "File name missing", 1);
    stopWhen(29, CMDARGS < 2, "Command missing", 1);
    TRACK(0, nullptr, 33);
    sFILE = Lcase(Cmdarg(1));
    TRACK(0, nullptr, 34);
    sCMD = Lcase(Cmdarg(2));
    stopWhen(35, Right(sFILE, sFILE.length() - 1) == ":@", "Access to files outside of Ovrin environment is forbidden",
             UX_OPTION);
    TRACK(0, nullptr, 39);
    if (Rsch(sFILE.length(), sFILE, ".") == sFILE.length() - 3 && Right(sFILE, sFILE.length() - 3) == sDATAEXT()) {
        TRACK(0, nullptr, 40);
        sFILE = Left(sFILE, sFILE.length() - 4);
    }
    TRACK(0, nullptr, 42);
    tFI = tFINDFILE(sFILE);
    TRACK(0, nullptr, 43);
    if (sCMD == "create") {
        TRACK(0, nullptr, 44);
        b_CheckAll();
        vARGUMENTS(6);
        TRACK(0, nullptr, 45);
        b_CheckAll();
        vEXPECTED(3, "record");
        TRACK(0, nullptr, 46);
        sRECORD = sARGUMENT(4);
        TRACK(0, nullptr, 47);
        b_CheckAll();
        vEXPECTED(5, "index");
        TRACK(0, nullptr, 48);
        sINDEX = sARGUMENT(6);
        TRACK(0, nullptr, 49);
        IsamCreate(sFILE.c_str(), sRECORD.c_str(), sINDEX.c_str());
    } else if (TRACK(0, nullptr, 50) && sCMD == "index") {
        indexCommand();
    } else if (TRACK(0, nullptr, 68) && sCMD == "clear") {
        TRACK(0, nullptr, 69);
        b_CheckAll();
        vARGUMENTS(2);
        TRACK(0, nullptr, 70);
        b_CheckAll();
        vCHECK_CISAM(sFILE, tFI);
        TRACK(0, nullptr, 71);
        Truncate(sFILE.c_str());
    } else if (TRACK(0, nullptr, 72) && sCMD == "import") {
        TRACK(0, nullptr, 73);
        b_CheckAll();
        vARGUMENTS(2);
        createDescription(sFILE, tFI);
    } else {
        // dcheck's commands, each with its option.
        static const struct {
            int line;
            const char* word;
            const char* option;
        } kDcheck[] = {{110, "info", "-h "}, {113, "check", ""}, {116, "repair", "-f "}, {119, "rebuild", "-b "}};
        for (const auto& d : kDcheck) {
            TRACK(0, nullptr, d.line);
            if (sCMD != d.word) continue;
            TRACK(0, nullptr, d.line + 1);
            b_CheckAll();
            vARGUMENTS(2);
            TRACK(0, nullptr, d.line + 2);
            b_CheckAll();
            vDCHECK(d.option);
        }
        TRACK(0, nullptr, 123);
        const CBString program = Cmdarg(0);
        PrintUsing("'e: Unknown command 'e", "ssp", &program, &sCMD, int(PE_LINE));
        TRACK(0, nullptr, 124);
        // A word that is no command is a usage error, not a success.
        b_Terminate(UX_OPTION);
    }
    TRACK(0, nullptr, 126);
    b_Terminate(BX_NORMAL);
}

}  // namespace

}  // namespace ovrin

OV_MAIN("fieldplan", 0, ::ovrin::mainProgram)
