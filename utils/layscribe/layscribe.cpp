// layscribe (from layscribe.b beside it): the description of an existing ISAM file that has none.
// The key parts of its indexes, as dcheck reports them, become fields FLD1, FLD2 ... at their
// positions; the gaps between them and the rest of the record become character fields.
#include "basic/control.h"
#include "basic/files/channel.h"
#include "basic/files/input.h"
#include "basic/files/print.h"
#include "basic/format.h"
#include "basic/matrix.h"
#include "basic/numeric.h"
#include "basic/program.h"
#include "basic/strings.h"
#include "utils/include/fileinfo.h"
#include "utils/include/isamnames.h"
#include "utils/layscribe/tokenizer.h"

OV_PROGRAM_TABLES(0)

namespace ovrin {

// Set once by vMAIN, -1 when the second argument is -t and otherwise 0; iLOADDESC and vGENDESC
// print their intermediate results when it is not 0.
CInt16 iTRACE;

// One field line, in the description (channel 2) and on the console; l moves to the next
// field number.
void vFIELD(CInt16& l, CInt16 p, CInt16 s, CBString t) {
    OV_PROC("FIELD");
    const CBString name = "FLD" + Str(int(l.v));
    TRACK(0, nullptr, 168);
    Print(2, "szizizsp", &name, kDscTab, int(p.v), kDscTab, int(s.v), kDscTab, &t, int(PE_LINE));
    TRACK(0, nullptr, 169);
    Print("szizizsp", &name, kDscTab, int(p.v), kDscTab, int(s.v), kDscTab, &t, int(PE_LINE));
    TRACK(0, nullptr, 170);
    // l is the caller's own counter, so consecutive calls number the fields without gaps.
    l = l.v + 1;
    OV_RETURN();
}

// Reads the structure report on channel 3 and stores each key part in m as position, length and
// type. The return value is the record length, not the number of parts: that travels as the upper
// bound of m. A result of 0 tells vMAIN to write no description.
CInt16 iLOADDESC(CBString f, CBString d, CBStringMatrix& m, CInt16 count) {
    OV_PROC("LOADDESC%");
    TRACK(0, nullptr, 89);
    CInt16 n = 0;
    TRACK(0, nullptr, 90);
    CDfp r = b_real(0);
    TRACK(0, nullptr, 91);
    CInt16 refused = 0;
    TRACK(0, nullptr, 92);
    b_CheckAll();
    vOPENSTRUCTURE(3, f + d);
    TRACK(0, nullptr, 93);
    CBString l;
    // One line is read ahead of the loop and one at the end of each pass, so Eof is tested before
    // a line is used.
    Linput(3, &l);
    TRACK(0, nullptr, 94);
    while (!Eof(3)) {
        TRACK(0, nullptr, 95);
        if (iISSTRUCTURE(l, f + d).v) {
            TRACK(0, nullptr, 96);
            // The record length stands on the line after the structure heading, so a second line
            // is consumed here.
            Linput(3, &l);
            TRACK(0, nullptr, 97);
            r = dRECORDLENGTH(l);
            TRACK(0, nullptr, 98);
            if (r.v < 0) refused = -1;
    } else if (TRACK(0, nullptr, 99) && Mid(l, 1, 6) == " index" && Isdigit(Mid(l, 8, 1))) {
            TRACK(0, nullptr, 100);
            // From \" index 1: uniq char@0/10\" the leading blank is dropped and the rest is split
            // at blank, colon, @ and slash. After the three skipped words each part gives three
            // tokens: char, 0, 10.
            classTOKENIZER t(Mid(l, 2, l.length()), CBString(" :@/"));
            TRACK(0, nullptr, 101);
            // The word index, its number and its flag word.
            const CBString skipped = t.sNEXTTOKEN() + t.sNEXTTOKEN() + t.sNEXTTOKEN();
            TRACK(0, nullptr, 102);
            while (t.iHASNEXT().v && !refused.v) {
                TRACK(0, nullptr, 103);
                const CBString type = t.sNEXTTOKEN();
                TRACK(0, nullptr, 104);
                // Position and length stay decimal numbers until they are checked against the
                // limit; only then is it sound for vGENDESC to read them back into 16-bit
                // integers.
                const CDfp kp = Val(t.sNEXTTOKEN());
                TRACK(0, nullptr, 105);
                const CDfp kl = Val(t.sNEXTTOKEN());
                TRACK(0, nullptr, 106);
                if (kp.v > kDscMax || kl.v > kDscMax) {
                    TRACK(0, nullptr, 107);
                    Print("zdzdzp", "Key part at", kp, "of length", kl, "is above 32767, no description written",
                          int(PE_LINE));
                    TRACK(0, nullptr, 108);
                    refused = -1;
                } else if (TRACK(0, nullptr, 109) && kl.v != 0) {
                    TRACK(0, nullptr, 110);
                    n = n.v + 1;
                    TRACK(0, nullptr, 111);
                    // The matrix grows only when the parts exceed its present bound, so the first
                    // ten fit in what vMAIN set up.
                    if (m.Ubound(1) < n.v) m.Redim(n.v);
                    TRACK(0, nullptr, 112);
                    // The fixed-width numbers make the text sort agree with numeric order:
                    // position 9, padded with blanks, comes before 10. Equal positions are then
                    // ordered by length.
                    m(n.v) = Format(kp.v, "##### ") + Format(kl.v, "##### ") + type;
                    TRACK(0, nullptr, 113);
                    if (iTRACE.v) Print("isp", int(n.v), &m(n.v), int(PE_LINE));
                }
                b_CheckAll();
            }
        } else if (TRACK(0, nullptr, 116) && Mid(l, 1, 5) == "ERROR") {
            TRACK(0, nullptr, 117);
            Print("sp", &l, int(PE_LINE));
            TRACK(0, nullptr, 118);
            break;
        }
        TRACK(0, nullptr, 120);
        if (refused.v) break;
        TRACK(0, nullptr, 121);
        Linput(3, &l);
        b_CheckAll();
    }
    TRACK(0, nullptr, 123);
    Close(3);
    TRACK(0, nullptr, 124);
    // Cuts off unused elements, since vMAIN passes the upper bound to vGENDESC as the number of
    // parts.
    if (n.v) m.Redim(n.v);
    TRACK(0, nullptr, 125);
    // A length read before the refusal must not survive, or vMAIN would go on to write a
    // description.
    if (refused.v) r = b_real(0);
    TRACK(0, nullptr, 126);
    const CInt16 result = r.v;
    OV_RETURN(result);
}

// Walks the parts in order of position and writes fields that do not overlap, filling each gap
// with a char field. With parts 0/10, 5/4 and 20/2 in a record of 30, the fields are 0/10, 10/10,
// 20/2 and 22/8; the part at 5 is skipped because it starts inside the first field.
void vGENDESC(CBString f, CBString d, CBStringMatrix& m, CInt16 n, CInt16 r) {
    OV_PROC("GENDESC");
    TRACK(0, nullptr, 134);
    CInt16Matrix x(n.v);
    TRACK(0, nullptr, 135);
    // x receives the order and m stays as it is, so parts are reached as m(x(i)).
    x.Sort(m);
    TRACK(0, nullptr, 136);
    if (iTRACE.v) {
        TRACK(0, nullptr, 137);
        const CBString rule = Rpt(20, "-");
        Print("sp", &rule, int(PE_LINE));
        TRACK(0, nullptr, 138);
        for (int i = 1; i <= n.v; ++i) {
            TRACK(0, nullptr, 139);
            const int k = x(i).v;
            Print("ipsp", k, int(PE_ZONE), &m(k), int(PE_LINE));
            b_CheckAll();
        }
    }
    TRACK(0, nullptr, 142);
    Open(2, (f + ".dsc" + d).c_str(), ORG_STREAM, ACC_WRITE, kModeGemlo + kModeLf);
    TRACK(0, nullptr, 143);
    Print(2, "zzzzzzzzzzzp", "DONNEES", kDscTab, "POSITION", kDscTab, "INI", kDscTab, "TAILLE", kDscTab, "TYPE", kDscTab, "CONTENU",
          int(PE_LINE));
    TRACK(0, nullptr, 144);
    // No part starts at -1, so the first one, even at position 0, differs from it.
    CInt16 h = -1;
    TRACK(0, nullptr, 145);
    CInt16 l = 1;
    TRACK(0, nullptr, 146);
    CInt16 at = 0;  // M%: the first position not yet described
    TRACK(0, nullptr, 147);
    for (int i = 1; i <= n.v; ++i) {
        TRACK(0, nullptr, 148);
        classTOKENIZER t(Trim(m(x(i).v)), CBString(" "));
        TRACK(0, nullptr, 149);
        const CInt16 p = Val(t.sNEXTTOKEN());
        TRACK(0, nullptr, 150);
        const CInt16 s = Val(t.sNEXTTOKEN());
        TRACK(0, nullptr, 151);
        const CBString type = t.sNEXTTOKEN();
        TRACK(0, nullptr, 152);
        // Parts without length, and parts starting before the end of what is already described,
        // are passed over; their bytes beyond that end fall to a later field or the closing one.
        if (s.v > 0 && p.v != h.v && p.v >= at.v) {
            TRACK(0, nullptr, 153);
            if (at.v < p.v) {
                TRACK(0, nullptr, 154);
                b_CheckAll();
                vFIELD(l, at, p.v - at.v, "char");
                TRACK(0, nullptr, 155);
                at = p;
            }
            TRACK(0, nullptr, 157);
            b_CheckAll();
            vFIELD(l, p, s, type);
            TRACK(0, nullptr, 158);
            at = at.v + s.v;
            TRACK(0, nullptr, 159);
            h = p;
        }
        b_CheckAll();
    }
    TRACK(0, nullptr, 162);
    // What remains after the last part becomes one field; without usable parts that is the whole
    // record, from 0 to r.
    if (at.v < r.v) {
        b_CheckAll();
        vFIELD(l, at, r.v - at.v, "char");
    }
    TRACK(0, nullptr, 163);
    Close(2);
    OV_RETURN();
}

void vMAIN() {
    OV_PROC("MAIN");
    TRACK(0, nullptr, 60);
    TRACK(0, nullptr, 61);
    TRACK(0, nullptr, 62);
    b_Prologue({"layscribe", "26.01.15", "layscribe"});
    TRACK(0, nullptr, 66);
    if (CMDARGS < 1) {
        TRACK(0, nullptr, 67);
        Print("zp", "File name missing", int(PE_LINE));
        TRACK(0, nullptr, 68);
        b_Terminate(1);
    }
    TRACK(0, nullptr, 70);
    CBString f = Lcase(Cmdarg(1));
    TRACK(0, nullptr, 71);
    iTRACE = Cmdarg(2) == "-t" ? -1 : 0;
    TRACK(0, nullptr, 72);
    CBString d;
    b_CheckAll();
    // Leaves the name in f and the suffix in d, because .dsc has to go between them.
    vSPLITNAME(f, d);
    TRACK(0, nullptr, 73);
    CBStringMatrix m(10);
    TRACK(0, nullptr, 74);
    structFILEINFO fi;
    TRACK(0, nullptr, 75);
    fi = tFINDFILE(f + ".dsc" + d);
    TRACK(0, nullptr, 76);
    if (fi.iFTYPE.v == 0 || fi.iOWNER.v != Val(SysEnv(2))) {
        TRACK(0, nullptr, 77);
        // n is the record length here, and 0 means nothing to describe, so channel 2 is never
        // opened and no description file is touched.
        const CInt16 n = iLOADDESC(f, d, m, m.Ubound(1));
        TRACK(0, nullptr, 78);
        if (n.v) {
            b_CheckAll();
            vGENDESC(f, d, m, m.Ubound(1), n);
        }
    } else {
        TRACK(0, nullptr, 80);
        // The description's own path, on the drive it stands on.
        const CBString message = "File " + LinuxFile((f + ".dsc" + d).c_str()) + " already exists";
        Print("sp", &message, int(PE_LINE));
    }
    TRACK(0, nullptr, 82);
    b_Terminate(BX_NORMAL);
    OV_RETURN();
}

}  // namespace ovrin

OV_MAIN("layscribe", 0, ::ovrin::vMAIN)
