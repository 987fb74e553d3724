// printdrain, line for line from printdrain.b beside it: the spooler's report printer. It runs
// until a signal ends it, walking the queue file once a second.
#include "basic/commands.h"
#include "basic/control.h"
#include "basic/files/channel.h"
#include "basic/files/input.h"
#include "basic/files/print.h"
#include "basic/files/records.h"
#include "basic/format.h"
#include "basic/matrix.h"
#include "basic/numeric.h"
#include "basic/program.h"
#include "basic/strings.h"
#include "platform/volumes/volumes.h"
#include "utils/include/isamnames.h"
#include "utils/printdrain/reportfile.h"
#include "utils/printdrain/spooltypes.h"

OV_PROGRAM_TABLES(0)

namespace ovrin {

CBString sSPOOLER_BASE = "system\\ovrin/spooler";

void vPRINT_REPORT(CBString pkey, structSPPRINTER& p, CBString rkey, structSPREPORT& r, CInt16& wb);
CBString sGETCLASS(CInt16 n);
CBString sQUOTE(CBString t);

void vMAIN() {
    OV_PROC("MAIN");
    TRACK(0, nullptr, 37);
    b_Prologue({"printdrain", "26.01.15"});
    TRACK(0, nullptr, 42);
    structSPPRINTER p;
    TRACK(0, nullptr, 43);
    structSPREPORT r;
    CBString pkey, rkey;
    CInt32 counter, r0;
    CInt16 wb;
    TRACK(0, nullptr, 44);
    const CBString queue = sSPOOLER_BASE + "/system.spooler.queue:s";
    Open(1, queue.c_str(), ORG_KEYED, ACC_READWRITE, 256);
    TRACK(0, nullptr, 45);
    Open(2, queue.c_str(), ORG_KEYED, ACC_READWRITE, 256);
    while (TRACK(0, nullptr, 46)) {
        TRACK(0, nullptr, 47);
        Sleep(1);
        TRACK(0, nullptr, 48);
        ReadKey(1, "      0", "l", &counter);
        TRACK(0, nullptr, 49);
        ReadNext(1, &pkey, "t", p.aMap);
        while (TRACK(0, nullptr, 50) && Left(pkey, 1) == " " && !Eof(1)) {
            TRACK(0, nullptr, 51);
            wb = 0;
            TRACK(0, nullptr, 52);
            if (p.iACTION.v & 1) {
                TRACK(0, nullptr, 53);
                p.iACTION = 0;
                TRACK(0, nullptr, 54);
                p.iSTATUS = 4;
                TRACK(0, nullptr, 55);
                wb = -1;
            } else {
                TRACK(0, nullptr, 57);
                if (p.lTOPRINT.v != 0) {
                    TRACK(0, nullptr, 58);
                    rkey = Format(int(p.lTOPRINT.v), "9999999");
                    TRACK(0, nullptr, 59);
                    ReadKey(2, &rkey, "t", r.aMap);
                    TRACK(0, nullptr, 61);
                    if (Eof(2)) {
                        TRACK(0, nullptr, 62);
                        p.lTOPRINT = 0;
                        TRACK(0, nullptr, 63);
                        wb = -1;
                    } else {
                        TRACK(0, nullptr, 65);
                        b_CheckAll();
                        vPRINT_REPORT(pkey, p, rkey, r, wb);
                    }
                }
                TRACK(0, nullptr, 68);
                if (p.iSTATUS.v & 1) {
                    TRACK(0, nullptr, 69);
                    r0 = p.lREPORT;
                    TRACK(0, nullptr, 70);
                    const CBString from = Format(int(r0.v), "9999999");
                    ReadKey(2, &from, "t", r.aMap);
                    TRACK(0, nullptr, 71);
                    ReadNext(2, &rkey, "t", r.aMap);
                    while (TRACK(0, nullptr, 72) && !Eof(2)) {
                        TRACK(0, nullptr, 73);
                        b_CheckAll();
                        vPRINT_REPORT(pkey, p, rkey, r, wb);
                        TRACK(0, nullptr, 74);
                        if (p.iSTATUS.v != 1) break;
                        TRACK(0, nullptr, 75);
                        ReadNext(2, &rkey, "t", r.aMap);
                        b_CheckAll();
                    }
                    TRACK(0, nullptr, 77);
                    if (p.iSTATUS.v == 1) {
                        TRACK(0, nullptr, 78);
                        ReadKey(2, "0000000", "t", r.aMap);
                        TRACK(0, nullptr, 79);
                        ReadNext(2, &rkey, "t", r.aMap);
                        while (TRACK(0, nullptr, 80) && Val(rkey) <= r0.v && !Eof(2)) {
                            TRACK(0, nullptr, 81);
                            b_CheckAll();
                            vPRINT_REPORT(pkey, p, rkey, r, wb);
                            TRACK(0, nullptr, 82);
                            if (p.iSTATUS.v != 1) break;
                            TRACK(0, nullptr, 83);
                            ReadNext(2, &rkey, "t", r.aMap);
                            b_CheckAll();
                        }
                    }
                }
                TRACK(0, nullptr, 87);
                if (wb) p.iSTATUS = 1;
            }
            TRACK(0, nullptr, 89);
            if (wb) WriteKey(1, &pkey, "t", p.aMap);
            TRACK(0, nullptr, 90);
            ReadNext(1, &pkey, "t", p.aMap);
            b_CheckAll();
        }
        TRACK(0, nullptr, 92);
        Unlock(1);
        TRACK(0, nullptr, 93);
        Unlock(2);
        b_CheckAll();
    }
    OV_RETURN();
}

void vPRINT_REPORT(CBString pkey, structSPPRINTER& p, CBString rkey, structSPREPORT& r, CInt16& wb) {
    OV_PROC("PRINT_REPORT");
    TRACK(0, nullptr, 98);
    p.lREPORT = CInt32(Val(rkey));
    TRACK(0, nullptr, 99);
    if (r.iPCOPIES.v >= r.iCOPIES.v) OV_RETURN();
    TRACK(0, nullptr, 100);
    if (p.lREPORT.v != p.lTOPRINT.v) {
        TRACK(0, nullptr, 101);
        if (Sch(1, p.sQUEUES, r.sQUEUE) == 0 || (r.iSTATUS.v & 5) != 1) OV_RETURN();
        TRACK(0, nullptr, 102);
        wb = -1;
    }
    TRACK(0, nullptr, 104);
    const CBString file = sSPOOLER_BASE + "/system.spooler.f" + rkey + ":s";
    TRACK(0, nullptr, 108);
    CBString why;
    const CBString in = sREPORT_OPEN(LinuxFile(file.c_str()), r.sLOGIN, why);
    TRACK(0, nullptr, 109);
    if (in.empty()) {
        TRACK(0, nullptr, 110);
        if (!why.empty()) {
            const CBString line = CBString("printdrain: report ") + rkey + " not printed, left in the queue: " + why;
            Print("sp", &line, int(PE_LINE));
        }
        TRACK(0, nullptr, 111);
        OV_RETURN();
    }
    TRACK(0, nullptr, 113);
    CBStringMatrix w(10);
    TRACK(0, nullptr, 114);
    w.Split(SysEnv(1017, ("b_prt" + Ltrim(pkey)).c_str()), ",");
    TRACK(0, nullptr, 115);
    const CBString dest = w.Ubound(1) >= 1 ? w(1) : CBString();
    TRACK(0, nullptr, 116);
    CBString cls = "null";
    TRACK(0, nullptr, 117);
    CBString tray;
    TRACK(0, nullptr, 118);
    CBString side;
    for (CInt16 i = 2; TRACK(0, nullptr, 119) && i.v <= w.Ubound(1); i = i.v + 1) {
        TRACK(0, nullptr, 120);
        const CBString o = Lcase(w(i.v));
        TRACK(0, nullptr, 121);
        if (Left(o, 6) == "queue=" || Left(o, 7) == "copies=" || Left(o, 5) == "copy=") {
        } else if (TRACK(0, nullptr, 122) && (o == "tray1" || o == "tray2")) {
            TRACK(0, nullptr, 123);
            tray = o;
        } else if (TRACK(0, nullptr, 124) && (o == "1side" || o == "long" || o == "short")) {
            TRACK(0, nullptr, 125);
            side = o;
        } else if (TRACK(0, nullptr, 126) && (Left(o, 1) == "l" || Left(o, 1) == "p") && Nbr(Mid(o, 2, o.length()))) {
        } else if (TRACK(0, nullptr, 127) && Left(o, 1) == "c" && Nbr(Mid(o, 2, o.length()))) {
            TRACK(0, nullptr, 128);
            cls = sGETCLASS(CInt16(Val(Mid(o, 2, o.length()))));
        } else if (TRACK(0, nullptr, 129) && (o == "hold" || o == "nohold")) {
        } else if (TRACK(0, nullptr, 130) && !Nbr(o) && o.length() > 1) {
            TRACK(0, nullptr, 131);
            cls = w(i.v);
        }
        b_CheckAll();
    }
    TRACK(0, nullptr, 134);
    CBString c = "shell ovlp " + sQUOTE("--class=" + cls) + " " + sQUOTE("--in=" + in);
    TRACK(0, nullptr, 135);
    if (!tray.empty()) c += " " + sQUOTE("--" + tray);
    TRACK(0, nullptr, 136);
    if (!side.empty()) c += " " + sQUOTE("--" + side);
    TRACK(0, nullptr, 137);
    c += " -d";
    TRACK(0, nullptr, 138);
    if (!dest.empty()) c += " " + sQUOTE(dest);
    TRACK(0, nullptr, 139);
    if (!r.sTITLE.empty()) c += " -t " + sQUOTE(r.sTITLE);
    TRACK(0, nullptr, 140);
    System(c.c_str());
    TRACK(0, nullptr, 141);
    vREPORT_CLOSE(in);
    TRACK(0, nullptr, 144);
    if (CSI_RETURN_CODE != 0) {
        TRACK(0, nullptr, 145);
        const CBString line =
            CBString("printdrain: report ") + rkey + " not printed, ovlp ended with status " + Str(int(CSI_RETURN_CODE));
        Print("sp", &line, int(PE_LINE));
        TRACK(0, nullptr, 146);
        p.iSTATUS = 2;
        TRACK(0, nullptr, 147);
        OV_RETURN();
    }
    TRACK(0, nullptr, 149);
    r.iPCOPIES = r.iPCOPIES.v + 1;
    TRACK(0, nullptr, 150);
    if (p.lREPORT.v == p.lTOPRINT.v) {
        TRACK(0, nullptr, 151);
        p.lTOPRINT = 0;
        TRACK(0, nullptr, 152);
        wb = -1;
    }
    TRACK(0, nullptr, 154);
    if (r.iSTATUS.v & 128) {
        TRACK(0, nullptr, 155);
        if (r.iPCOPIES.v < r.iCOPIES.v) {
            TRACK(0, nullptr, 156);
            r.iSTATUS = 130;
            TRACK(0, nullptr, 157);
            p.iSTATUS = 2;
        } else {
            TRACK(0, nullptr, 159);
            r.iSTATUS = 132;
            TRACK(0, nullptr, 160);
            p.iSTATUS = 1;
        }
        TRACK(0, nullptr, 162);
        WriteKey(2, &rkey, "t", r.aMap);
    } else if (TRACK(0, nullptr, 163) && r.iPCOPIES.v < r.iCOPIES.v) {
        TRACK(0, nullptr, 164);
        r.iSTATUS = 2;
        TRACK(0, nullptr, 165);
        p.iSTATUS = 2;
        TRACK(0, nullptr, 166);
        WriteKey(2, &rkey, "t", r.aMap);
    } else {
        TRACK(0, nullptr, 168);
        p.iSTATUS = 8;
        TRACK(0, nullptr, 169);
        Delete(2, &rkey);
        TRACK(0, nullptr, 170);
        b_CheckAll();
        FILE_ERASE(file);
    }
    OV_RETURN();
}

CBString sGETCLASS(CInt16 n) {
    OV_PROC("GETCLASS$");
    TRACK(0, nullptr, 175);
    const CInt16 ch = NextFile();
    TRACK(0, nullptr, 177);
    Open(ch.v, "system\\ovrin/driver/filters:s", ORG_STREAM, ACC_READ, 256 + FL_NL_LF);
    TRACK(0, nullptr, 178);
    CBString result;
    CBString line;
    TRACK(0, nullptr, 179);
    CBStringMatrix w(10);
    TRACK(0, nullptr, 180);
    Linput(ch.v, &line);
    while (TRACK(0, nullptr, 182) && (!Eof(ch.v) || !line.empty())) {
        TRACK(0, nullptr, 183);
        if (Left(line, 1) != "#") {
            TRACK(0, nullptr, 184);
            w.Split(line, " " + Chr(9));
            TRACK(0, nullptr, 185);
            if (w.Ubound(1) == 2) {
                TRACK(0, nullptr, 186);
                if (Val(w(2)) == n.v) {
                    TRACK(0, nullptr, 187);
                    result = w(1);
                    TRACK(0, nullptr, 188);
                    break;
                }
            }
        }
        TRACK(0, nullptr, 192);
        if (Eof(ch.v)) break;
        TRACK(0, nullptr, 193);
        Linput(ch.v, &line);
        b_CheckAll();
    }
    TRACK(0, nullptr, 195);
    Close(ch.v);
    TRACK(0, nullptr, 196);
    OV_RETURN(result);
}

CBString sQUOTE(CBString t) {
    OV_PROC("QUOTE$");
    TRACK(0, nullptr, 203);
    const CInt32 n = Sch(1, t, Chr(0));
    TRACK(0, nullptr, 204);
    if (n.v) t = Left(t, n.v - 1);
    TRACK(0, nullptr, 205);
    OV_RETURN(sSHELLARG(t));
}

}  // namespace ovrin

// OPTION PRIV 0 and OPTION LOCK 10: a record another process holds is waited for 10 s at most.
int main(int argc, char** argv) {
    ::ovrin::b_Program program;
    program.szSource = "printdrain";
    program.iPriv = 0;
    program.iLock = 10;
    program.pMain = ::ovrin::vMAIN;
    program.pCommons = ::ovrin::b_aCommons;
    program.pData = ::ovrin::b_Data;
    return ::ovrin::b_Main(argc, argv, program);
}
