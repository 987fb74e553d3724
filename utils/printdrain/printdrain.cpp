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
#include "basic/runtime.h"
#include "basic/strings.h"
#include "utils/include/isamnames.h"
#include "utils/printdrain/queuewalk.h"
#include "utils/printdrain/reportfile.h"
#include "utils/printdrain/spooltypes.h"

OV_PROGRAM_TABLES(0)

namespace ovrin {

CBString sSPOOLER_BASE = "system\\ovrin/spooler";
// Built from sSPOOLER_BASE, which must therefore stay defined above it: globals of one source file
// are initialised in the order they are written.
CBString sQUEUE_NAME = sSPOOLER_BASE + "/system.spooler.queue:s";

// Holds what has been complained about, as entries like "|report 0000012=48|", so that a record
// passed by in every cycle is told once and not every second. vTELL adds entries and vMET takes
// them out.
CBString sPASSED_LIST = "";

void vSERVE(CBString pkey, structSPPRINTER& p);
CInt16 iREAD_PRINTER(CBString pkey, structSPPRINTER& p);
CInt16 iREAD_REPORT(CBString rkey, structSPREPORT& r);
CInt16 iNEXT_KEY(CInt16 ch, CBString& key);
CInt16 iREPORT_KEY(CBString k);
void vBAD_KEY(CBString k);
void vPASSED(CBString what, CInt16 n);
void vTELL(CBString what, CBString tag, CBString why);
void vMET(CBString what);
void vPRINT_REPORT(CBString pkey, structSPPRINTER& p, CBString rkey, structSPREPORT& r, CInt16& wb);
CBString sGETCLASS(CInt16 n);
CBString sQUOTE(CBString t);

void vMAIN() {
    OV_PROC("MAIN");
    TRACK(0, nullptr, 39);
    b_Prologue({"printdrain", "26.01.15"});
    TRACK(0, nullptr, 44);
    structSPPRINTER p;
    CBString pkey;
    TRACK(0, nullptr, 45);
    const CBString queue = sQUEUE_NAME;
    TRACK(0, nullptr, 46);
    // The one queue file is open four times, so that reading one record does not disturb the place
    // or the lock of another: 1 is for printer records, 2 for report records, 3 for the walk over
    // the printers and 4 for the walk over the reports.
    Open(1, queue.c_str(), ORG_KEYED, ACC_READWRITE, 256);
    TRACK(0, nullptr, 47);
    Open(2, queue.c_str(), ORG_KEYED, ACC_READWRITE, 256);
    TRACK(0, nullptr, 50);
    Open(3, queue.c_str(), ORG_KEYED, ACC_READ, 256);
    TRACK(0, nullptr, 51);
    Open(4, queue.c_str(), ORG_KEYED, ACC_READ, 256);
    TRACK(0, nullptr, 52);
    const CBString w = sREPORT_FOLDER(LinuxFile(queue.c_str()));
    TRACK(0, nullptr, 53);
    // A text from sREPORT_FOLDER is only shown on the error channel; the program goes on to its
    // cycle.
    if (!w.empty()) {
        const CBString line = "printdrain: " + w;
        Print("sp", &line, int(PE_LINE));
    }
    // Nothing in the body leaves this loop, and TRACK has to give a true value for it to go on.
    while (TRACK(0, nullptr, 57)) {
        TRACK(0, nullptr, 58);
        Sleep(1);
        TRACK(0, nullptr, 61);
        // Printer keys start with a blank, which sorts before the digits of report keys. The walk
        // starts at the printers, and the first report key further down ends it for this cycle.
        vWALK_FROM(3, "      0");
        while (TRACK(0, nullptr, 62) && iNEXT_KEY(3, pkey).v == 1) {
            TRACK(0, nullptr, 63);
            if (Left(pkey, 1) == " ") {
                TRACK(0, nullptr, 64);
                if (iREAD_PRINTER(pkey, p).v == 1) vSERVE(pkey, p);
                TRACK(0, nullptr, 66);
                // Both channels are unlocked after each printer, served or not, so that other
                // programs can reach the records before the next one is handled.
                Unlock(1);
                TRACK(0, nullptr, 67);
                Unlock(2);
            } else if (TRACK(0, nullptr, 68) && iREPORT_KEY(pkey).v) {
                TRACK(0, nullptr, 69);
                break;
            } else {
                TRACK(0, nullptr, 71);
                vBAD_KEY(pkey);
            }
            b_CheckAll();
        }
        b_CheckAll();
    }
    OV_RETURN();
}

// Handles one printer in a cycle: first a stop asked for in iACTION, then the report asked for in
// lTOPRINT, then the queue. wb becomes -1 once the printer's record has to be written back. The
// status that vPRINT_REPORT leaves in p decides whether the walk goes on.
void vSERVE(CBString pkey, structSPPRINTER& p) {
    OV_PROC("SERVE");
    TRACK(0, nullptr, 70);
    structSPREPORT r;
    CBString rkey;
    CInt32 r0;
    CInt16 f;
    TRACK(0, nullptr, 71);
    CInt16 wb = 0;
    TRACK(0, nullptr, 72);
    if (p.iACTION.v & 1) {
        TRACK(0, nullptr, 73);
        // The request is cleared so that it acts once. Status 4 has bit 1 clear, which keeps later
        // cycles out of the queue walk, though a report in lTOPRINT is still looked at.
        p.iACTION = 0;
        TRACK(0, nullptr, 74);
        p.iSTATUS = 4;
        TRACK(0, nullptr, 75);
        wb = -1;
    } else {
        TRACK(0, nullptr, 77);
        if (p.lTOPRINT.v != 0) {
            TRACK(0, nullptr, 78);
            rkey = Format(int(p.lTOPRINT.v), "9999999");
            TRACK(0, nullptr, 79);
            // A number that does not make a key of seven digits counts as not found.
            f = iREPORT_KEY(rkey).v ? iREAD_REPORT(rkey, r) : CInt16(0);
            TRACK(0, nullptr, 81);
            // 0 means that no such report exists, so the request is dropped. With -1 the record
            // was passed by, and lTOPRINT stays for the next cycle.
            if (f.v == 0) {
                TRACK(0, nullptr, 82);
                p.lTOPRINT = 0;
                TRACK(0, nullptr, 83);
                wb = -1;
            } else if (TRACK(0, nullptr, 84) && f.v == 1) {
                TRACK(0, nullptr, 85);
                b_CheckAll();
                vPRINT_REPORT(pkey, p, rkey, r, wb);
            }
        }
        TRACK(0, nullptr, 88);
        if (p.iSTATUS.v & 1) {
            TRACK(0, nullptr, 89);
            // Kept aside because vPRINT_REPORT sets p.lREPORT to each report it is given, while
            // the second walk needs the old place as its end.
            r0 = p.lREPORT;
            TRACK(0, nullptr, 90);
            vWALK_FROM(4, Format(int(r0.v), "9999999"));
            while (TRACK(0, nullptr, 91) && iNEXT_KEY(4, rkey).v == 1) {
                TRACK(0, nullptr, 92);
                if (iREAD_REPORT(rkey, r).v == 1) {
                    TRACK(0, nullptr, 93);
                    b_CheckAll();
                    vPRINT_REPORT(pkey, p, rkey, r, wb);
                    TRACK(0, nullptr, 94);
                    // A report that was skipped, or kept with all its copies done, leaves status 1
                    // and the walk goes on; 2 or 8 ends it.
                    if (p.iSTATUS.v != 1) break;
                }
                b_CheckAll();
            }
            TRACK(0, nullptr, 97);
            // The search continues from the start of the queue, so that low numbers also get their
            // turn. With reports 10, 25 and 40 and r0 at 25, this walk looks at 10 and 25 and
            // stops at 40.
            if (p.iSTATUS.v == 1) {
                TRACK(0, nullptr, 98);
                vWALK_FROM(4, "0000000");
                while (TRACK(0, nullptr, 99) && iNEXT_KEY(4, rkey).v == 1) {
                    TRACK(0, nullptr, 100);
                    if (Val(rkey) > r0.v) break;
                    TRACK(0, nullptr, 101);
                    if (iREAD_REPORT(rkey, r).v == 1) {
                        TRACK(0, nullptr, 102);
                        b_CheckAll();
                        vPRINT_REPORT(pkey, p, rkey, r, wb);
                        TRACK(0, nullptr, 103);
                        if (p.iSTATUS.v != 1) break;
                    }
                    b_CheckAll();
                }
            }
        }
        TRACK(0, nullptr, 111);
        // The 2 or 8 from vPRINT_REPORT serves only to end the walks above; the record itself gets
        // 1, ready for the next cycle. The stop branch does not pass here and keeps its 4.
        if (wb.v) p.iSTATUS = 1;
    }
    TRACK(0, nullptr, 113);
    // Without wb nothing is written, so the place in lREPORT reached by merely skipping reports is
    // forgotten.
    if (wb.v) WriteKey(1, &pkey, "t", p.aMap);
    OV_RETURN();
}

// Gives 1 when the record was read, 0 when there is none under the key, and -1 when it was passed
// by.
CInt16 iREAD_PRINTER(CBString pkey, structSPPRINTER& p) {
    OV_PROC("READ_PRINTER%");
    TRACK(0, nullptr, 118);
    CInt16 result = -1;
    bool passed = false;
    TRACK(0, nullptr, 119);
    const CInt16 held = iHELD(1, pkey);
    TRACK(0, nullptr, 127);
    if (held.v) {
        TRACK(0, nullptr, 128);
        vPASSED("printer " + Ltrim(pkey), held);
        TRACK(0, nullptr, 129);
        OV_RETURN(result);
    }
    TRACK(0, nullptr, 131);
    // A return inside a handler would leave only the lambda, so passed carries the outcome to the
    // function itself. Errors that vPASSED does not know are raised again there.
    b_Try(
        [&] {
            TRACK(0, nullptr, 132);
            ReadKey(1, &pkey, "t", p.aMap);
        },
        [&](int n) {
            TRACK(0, nullptr, 122);
            vPASSED("printer " + Ltrim(pkey), CInt16(n));
            TRACK(0, nullptr, 123);
            passed = true;
        });
    if (passed) OV_RETURN(result);
    TRACK(0, nullptr, 125);
    // The record could be reached, so the old complaint is forgotten and a new hold will be told
    // again.
    vMET("printer " + Ltrim(pkey));
    TRACK(0, nullptr, 126);
    result = Eof(1) ? 0 : 1;
    OV_RETURN(result);
}

CInt16 iREAD_REPORT(CBString rkey, structSPREPORT& r) {
    OV_PROC("READ_REPORT%");
    TRACK(0, nullptr, 131);
    CInt16 result = -1;
    bool passed = false;
    TRACK(0, nullptr, 140);
    // The walk on channel 4 can meet keys that are not report numbers. They are told and answered
    // with -1, so the caller goes on to the next key.
    if (!iREPORT_KEY(rkey).v) {
        TRACK(0, nullptr, 141);
        vBAD_KEY(rkey);
        TRACK(0, nullptr, 142);
        OV_RETURN(result);
    }
    TRACK(0, nullptr, 144);
    const CInt16 held = iHELD(2, rkey);
    TRACK(0, nullptr, 146);
    if (held.v) {
        TRACK(0, nullptr, 147);
        vPASSED("report " + rkey, held);
        TRACK(0, nullptr, 148);
        OV_RETURN(result);
    }
    TRACK(0, nullptr, 150);
    b_Try(
        [&] {
            TRACK(0, nullptr, 151);
            ReadKey(2, &rkey, "t", r.aMap);
        },
        [&](int n) {
            TRACK(0, nullptr, 135);
            vPASSED("report " + rkey, CInt16(n));
            TRACK(0, nullptr, 136);
            passed = true;
        });
    if (passed) OV_RETURN(result);
    TRACK(0, nullptr, 138);
    vMET("report " + rkey);
    TRACK(0, nullptr, 139);
    // Same results as iREAD_PRINTER: an end of file after the keyed read means that no record has
    // this key.
    result = Eof(2) ? 0 : 1;
    OV_RETURN(result);
}

CInt16 iNEXT_KEY(CInt16 ch, CBString& key) {
    OV_PROC("NEXT_KEY%");
    CInt16 w;
    CBString bad;
    CInt16 n;
    do {
        TRACK(0, nullptr, 159);
        w = iWALK(ch, key, bad, n);
        TRACK(0, nullptr, 160);
        // A 2 marks a record that could not be read. It is told under its own name and the walk
        // goes on, so callers never see a 2 and take 1 as a key found.
        if (w.v == 2) vPASSED("record " + bad + " of the queue " + sQUEUE_NAME, n);
        b_CheckAll();
    } while (TRACK(0, nullptr, 161) && w.v == 2);
    TRACK(0, nullptr, 162);
    OV_RETURN(w);
}

CInt16 iREPORT_KEY(CBString k) {
    OV_PROC("REPORT_KEY%");
    TRACK(0, nullptr, 167);
    CInt16 result = 0;
    TRACK(0, nullptr, 168);
    if (k.length() != 7) OV_RETURN(result);
    for (CInt16 i = 1; TRACK(0, nullptr, 169) && i.v <= 7; i = i.v + 1) {
        TRACK(0, nullptr, 170);
        // Sch gives 0 when the character is no digit. A printer key such as "      1" fails here
        // at its first blank, which is how the two kinds of keys are told apart.
        if (Sch(1, "0123456789", Mid(k, i.v, 1)) == 0) OV_RETURN(result);
    }
    TRACK(0, nullptr, 172);
    result = -1;
    OV_RETURN(result);
}

void vBAD_KEY(CBString k) {
    OV_PROC("BAD_KEY");
    TRACK(0, nullptr, 177);
    // vMET is not called elsewhere for names of this form, so the entry stays listed and the
    // message is not repeated every cycle.
    vTELL("record " + sSHOWN(k) + " of the queue " + sQUEUE_NAME, "key",
          "its key is neither a printer's nor a report number of seven digits");
    OV_RETURN();
}

void vPASSED(CBString what, CInt16 n) {
    OV_PROC("PASSED");
    CBString why;
    TRACK(0, nullptr, 184);
    // Only a held record (48) and an unreadable one (87 to 89) may be passed by; any other error
    // number is raised again.
    switch (n.v) {
    case 48:
        TRACK(0, nullptr, 186);
        why = "its queue record is held by another program";
        break;
    case 87:
    case 88:
    case 89:
        TRACK(0, nullptr, 188);
        why = "its queue record cannot be read (Error " + Ltrim(Str(int(n.v))) + ")";
        break;
    default:
        TRACK(0, nullptr, 190);
        b_Throw(n.v, 0);
        OV_RETURN();
    }
    TRACK(0, nullptr, 192);
    vTELL(what, Ltrim(Str(int(n.v))), why);
    OV_RETURN();
}

void vTELL(CBString what, CBString tag, CBString why) {
    OV_PROC("TELL");
    TRACK(0, nullptr, 197);
    const CBString t = "|" + what + "=" + tag + "|";
    TRACK(0, nullptr, 198);
    if (Sch(1, sPASSED_LIST, t) == 0) {
        TRACK(0, nullptr, 199);
        // Removes an entry for the same record with another tag first, so each record has one
        // entry. A printer passed by with 48 and later with 87 is told twice, but 48 again and
        // again only once.
        vMET(what);
        TRACK(0, nullptr, 200);
        sPASSED_LIST += t;
        TRACK(0, nullptr, 201);
        const CBString line = "printdrain: " + what + " passed by, tried again next cycle: " + why;
        Print("sp", &line, int(PE_LINE));
    }
    OV_RETURN();
}

void vMET(CBString what) {
    OV_PROC("MET");
    TRACK(0, nullptr, 164);
    // The bar before and the equals sign after make the match exact: "printer 1" does not find the
    // entry of "printer 11".
    const CInt32 n = Sch(1, sPASSED_LIST, "|" + what + "=");
    TRACK(0, nullptr, 165);
    if (n.v) {
        TRACK(0, nullptr, 166);
        const CInt32 e = Sch(n.v + 1, sPASSED_LIST, "|");
        TRACK(0, nullptr, 167);
        // For the list "|a=48||b=87|" and the name a, n is 1 and e is 6, and "|b=87|" remains. The
        // search for e starts one after n because n is itself a bar.
        sPASSED_LIST = Left(sPASSED_LIST, n.v - 1) + Mid(sPASSED_LIST, e.v + 1, sPASSED_LIST.length());
    }
    OV_RETURN();
}

void vPRINT_REPORT(CBString pkey, structSPPRINTER& p, CBString rkey, structSPREPORT& r, CInt16& wb) {
    OV_PROC("PRINT_REPORT");
    TRACK(0, nullptr, 172);
    // Set before any test, so the printer's place moves on past skipped reports too, and comparing
    // it with lTOPRINT tells whether this report was asked for by number.
    p.lREPORT = CInt32(Val(rkey));
    TRACK(0, nullptr, 173);
    if (r.iPCOPIES.v >= r.iCOPIES.v) OV_RETURN();
    TRACK(0, nullptr, 174);
    if (p.lREPORT.v != p.lTOPRINT.v) {
        TRACK(0, nullptr, 175);
        // A report from the walk must belong to one of the printer's queues and have bit 1 set and
        // bit 4 clear: 1 and 129 pass, while 2, 4, 130 and 132 do not. One asked for by number
        // skips this test.
        if (Sch(1, p.sQUEUES, r.sQUEUE) == 0 || (r.iSTATUS.v & 5) != 1) OV_RETURN();
        TRACK(0, nullptr, 176);
        wb = -1;
    }
    TRACK(0, nullptr, 178);
    const CBString file = sSPOOLER_BASE + "/system.spooler.f" + rkey + ":s";
    TRACK(0, nullptr, 182);
    CBString why;
    const CBString in = sREPORT_OPEN(LinuxFile(file.c_str()), r.sLOGIN, why);
    TRACK(0, nullptr, 183);
    // Without a path the report stays as it is, and a message appears only if a reason was given.
    // Once a path is there, each way out below must call vREPORT_CLOSE.
    if (in.empty()) {
        TRACK(0, nullptr, 184);
        if (!why.empty()) {
            const CBString line = CBString("printdrain: report ") + rkey + " not printed, left in the queue: " + why;
            Print("sp", &line, int(PE_LINE));
        }
        TRACK(0, nullptr, 185);
        OV_RETURN();
    }
    TRACK(0, nullptr, 187);
    CBStringMatrix w(10);
    TRACK(0, nullptr, 188);
    // The printer's setting is a list with commas, the destination first and then options. For
    // "lp1,tray2,long,c3" the destination is lp1, the tray tray2, the side long, and the class is
    // looked up under number 3. A later option replaces an earlier one of the same kind.
    w.Split(SysEnv(1017, ("b_prt" + Ltrim(pkey)).c_str()), ",");
    TRACK(0, nullptr, 189);
    const CBString dest = w.Ubound(1) >= 1 ? w(1) : CBString();
    TRACK(0, nullptr, 190);
    CBString cls = "null";
    TRACK(0, nullptr, 191);
    CBString tray;
    TRACK(0, nullptr, 192);
    CBString side;
    for (CInt16 i = 2; TRACK(0, nullptr, 193) && i.v <= w.Ubound(1); i = i.v + 1) {
        TRACK(0, nullptr, 194);
        const CBString o = Lcase(w(i.v));
        TRACK(0, nullptr, 195);
        // These options have no effect here but must be recognised: without this empty branch
        // "copies=2" would reach the last one and be taken for a class name. The empty branches
        // for l or p with a number and for hold serve the same end.
        if (Left(o, 6) == "queue=" || Left(o, 7) == "copies=" || Left(o, 5) == "copy=") {
        } else if (TRACK(0, nullptr, 196) && (o == "tray1" || o == "tray2")) {
            TRACK(0, nullptr, 197);
            tray = o;
        } else if (TRACK(0, nullptr, 198) && (o == "1side" || o == "long" || o == "short")) {
            TRACK(0, nullptr, 199);
            side = o;
        } else if (TRACK(0, nullptr, 200) && (Left(o, 1) == "l" || Left(o, 1) == "p") && Nbr(Mid(o, 2, o.length()))) {
        } else if (TRACK(0, nullptr, 201) && Left(o, 1) == "c" && Nbr(Mid(o, 2, o.length()))) {
            TRACK(0, nullptr, 202);
            cls = sGETCLASS(CInt16(Val(Mid(o, 2, o.length()))));
        } else if (TRACK(0, nullptr, 203) && (o == "hold" || o == "nohold")) {
        } else if (TRACK(0, nullptr, 204) && !Nbr(o) && o.length() > 1) {
            TRACK(0, nullptr, 205);
            // Taken from w and not from o, because the options are compared in small letters while
            // a class name keeps its own spelling.
            cls = w(i.v);
        }
        b_CheckAll();
    }
    TRACK(0, nullptr, 208);
    // Each value is quoted on its own, since class, destination and title may hold blanks or signs
    // that the shell would act on.
    CBString c = "shell ovlp " + sQUOTE("--class=" + cls) + " " + sQUOTE("--in=" + in);
    TRACK(0, nullptr, 209);
    if (!tray.empty()) c += " " + sQUOTE("--" + tray);
    TRACK(0, nullptr, 210);
    if (!side.empty()) c += " " + sQUOTE("--" + side);
    TRACK(0, nullptr, 211);
    c += " -d";
    TRACK(0, nullptr, 212);
    if (!dest.empty()) c += " " + sQUOTE(dest);
    TRACK(0, nullptr, 213);
    if (!r.sTITLE.empty()) c += " -t " + sQUOTE(r.sTITLE);
    TRACK(0, nullptr, 214);
    System(c.c_str());
    TRACK(0, nullptr, 217);
    // On a failure neither the copy count nor lTOPRINT is touched, so a report asked for by number
    // is tried again next cycle. Status 2 ends this cycle's walk.
    if (CSI_RETURN_CODE != 0) {
        TRACK(0, nullptr, 218);
        vREPORT_CLOSE(in);
        TRACK(0, nullptr, 219);
        const CBString line =
            CBString("printdrain: report ") + rkey + " not printed, ovlp ended with status " + Str(int(CSI_RETURN_CODE));
        Print("sp", &line, int(PE_LINE));
        TRACK(0, nullptr, 220);
        p.iSTATUS = 2;
        TRACK(0, nullptr, 221);
        OV_RETURN();
    }
    TRACK(0, nullptr, 223);
    r.iPCOPIES = r.iPCOPIES.v + 1;
    TRACK(0, nullptr, 224);
    // The request is cleared only now, after ovlp has ended with 0.
    if (p.lREPORT.v == p.lTOPRINT.v) {
        TRACK(0, nullptr, 225);
        p.lTOPRINT = 0;
        TRACK(0, nullptr, 226);
        wb = -1;
    }
    TRACK(0, nullptr, 228);
    // Bit 128 keeps the report in the queue after printing. The new status is 128 + 2 while copies
    // are missing and 128 + 4 when all are done; neither passes the walk's test for bit 1.
    if (r.iSTATUS.v & 128) {
        TRACK(0, nullptr, 229);
        if (r.iPCOPIES.v < r.iCOPIES.v) {
            TRACK(0, nullptr, 230);
            r.iSTATUS = 130;
            TRACK(0, nullptr, 231);
            p.iSTATUS = 2;
        } else {
            TRACK(0, nullptr, 233);
            r.iSTATUS = 132;
            TRACK(0, nullptr, 234);
            p.iSTATUS = 1;
        }
        TRACK(0, nullptr, 236);
        WriteKey(2, &rkey, "t", r.aMap);
    } else if (TRACK(0, nullptr, 237) && r.iPCOPIES.v < r.iCOPIES.v) {
        TRACK(0, nullptr, 238);
        r.iSTATUS = 2;
        TRACK(0, nullptr, 239);
        p.iSTATUS = 2;
        TRACK(0, nullptr, 240);
        WriteKey(2, &rkey, "t", r.aMap);
    } else {
        TRACK(0, nullptr, 242);
        p.iSTATUS = 8;
        TRACK(0, nullptr, 243);
        // The record goes before the file, so the queue does not hold a report whose text is
        // already erased.
        Delete(2, &rkey);
        TRACK(0, nullptr, 246);
        b_CheckAll();
        iREPORT_ERASE(in);
    }
    TRACK(0, nullptr, 248);
    vREPORT_CLOSE(in);
    OV_RETURN();
}

// Looks up the class name for a number in the filters file. A line "ps 3" gives ps for 3; the
// first match wins, and the result is empty when no line fits.
CBString sGETCLASS(CInt16 n) {
    OV_PROC("GETCLASS$");
    TRACK(0, nullptr, 251);
    const CInt16 ch = NextFile();
    TRACK(0, nullptr, 253);
    Open(ch.v, "system\\ovrin/driver/filters:s", ORG_STREAM, ACC_READ, 256 + FL_NL_LF);
    TRACK(0, nullptr, 254);
    CBString result;
    CBString line;
    TRACK(0, nullptr, 255);
    CBStringMatrix w(10);
    TRACK(0, nullptr, 256);
    Linput(ch.v, &line);
    // A last line without a line end comes with the end of file already set, so the loop still
    // handles a line that is not empty. The test further down then stops before another read.
    while (TRACK(0, nullptr, 258) && (!Eof(ch.v) || !line.empty())) {
        TRACK(0, nullptr, 259);
        if (Left(line, 1) != "#") {
            TRACK(0, nullptr, 260);
            w.Split(line, " " + Chr(9));
            TRACK(0, nullptr, 261);
            // Lines that do not split into exactly two words are passed over.
            if (w.Ubound(1) == 2) {
                TRACK(0, nullptr, 262);
                if (Val(w(2)) == n.v) {
                    TRACK(0, nullptr, 263);
                    result = w(1);
                    TRACK(0, nullptr, 264);
                    break;
                }
            }
        }
        TRACK(0, nullptr, 268);
        if (Eof(ch.v)) break;
        TRACK(0, nullptr, 269);
        Linput(ch.v, &line);
        b_CheckAll();
    }
    TRACK(0, nullptr, 271);
    // Both the match and the end of the file leave the loop by break, so the channel is closed on
    // either way.
    Close(ch.v);
    TRACK(0, nullptr, 272);
    OV_RETURN(result);
}

CBString sQUOTE(CBString t) {
    OV_PROC("QUOTE$");
    TRACK(0, nullptr, 280);
    const CInt32 n = Sch(1, t, Chr(0));
    TRACK(0, nullptr, 281);
    // The command goes to System as a C string, which ends at the first zero byte; one inside a
    // value would cut off its closing quote and all that follows. t is a copy, so the caller's
    // text stays whole.
    if (n.v) t = Left(t, n.v - 1);
    TRACK(0, nullptr, 282);
    OV_RETURN(sSHELLARG(t));
}

}  // namespace ovrin

// OPTION PRIV 0 and OPTION LOCK 10: a record another process holds is passed by for the cycle
// without a wait; one taken between that look and the read is waited for 10 s at most.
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
