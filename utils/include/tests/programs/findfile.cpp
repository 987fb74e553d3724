// A utility in the frame's shape that uses the include: file information records filled by
// FINDFILE, copies of records, the usage error and Gemlo's option syntax. The scenario is the
// first argument.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "basic/files/channel.h"
#include "basic/files/print.h"
#include "basic/numeric.h"
#include "basic/program.h"
#include "basic/strings.h"
#include "core/fileops.h"
#include "utils/include/fileinfo.h"
#include "utils/include/optscan.h"

OV_PROGRAM_TABLES(0)

namespace ovrin {

namespace {

void say(const CBString& text) { Print("zp", text.c_str(), int(PE_LINE)); }

// The fields of a record as its rows name them.
CBString fields(const structFILEINFO& f) {
    CBString text;
    for (const CTypeMap* r = f.aMap; r->cType != 0; ++r) {
        if (r != f.aMap) text += " ";
        text += r->szName;
        text += "=";
        switch (r->cType) {
        case 's': text += *static_cast<const CBString*>(r->pAddress); break;
        case 'd': text += Str(static_cast<const CDfp*>(r->pAddress)->v); break;
        case 'i': text += Str(int(static_cast<const CInt16*>(r->pAddress)->v)); break;
        default: text += "?"; break;
        }
    }
    return text;
}

// Whether every row of a record names a member of that very record, with scope 9 and nothing
// nested.
bool ownRows(const structFILEINFO& f) {
    const auto* first = reinterpret_cast<const char*>(&f);
    const auto* last = first + sizeof f;
    int n = 0;
    for (const CTypeMap* r = f.aMap; r->cType != 0; ++r, ++n) {
        const auto* p = static_cast<const char*>(r->pAddress);
        if (p < first || p >= last || r->iScope != 9 || r->pNested || r->piDims) return false;
    }
    return n == 13;
}

void find() {
    for (int i = 2; i <= CMDARGS; ++i) {
        const structFILEINFO f = tFINDFILE(Cmdarg(i));
        say(fields(f));
        say(CBString("back in ") + Error.szProcedure);
    }
}

void copies() {
    structFILEINFO a = tFINDFILE(Cmdarg(2));
    structFILEINFO b;
    b = a;
    structFILEINFO c(a);
    b.sFILE = "changed.txt";
    c.iFTYPE = 99;
    say("a " + fields(a));
    say("b " + fields(b));
    say("c " + fields(c));
    say(CBString().format("own rows a=%d b=%d c=%d", ownRows(a), ownRows(b), ownRows(c)));
}

void make() {
    Create("k", ORG_KEYED, 30, 6);
    Create("d", ORG_DIRECT, 50, 0);
    const int ch = NextFile();
    Open(ch, "s.txt", ORG_STREAM, ACC_WRITE, 0);
    Print(ch, "zp", "twelve bytes", int(PE_NONE));
    Close(ch);
}

// keyaudit's words: files, repair, save and trace written out; logfile and verify from three
// letters on, keylen and reclen from four.
void options() {
    // The scenario word stands before the file: options from argument 3.
    b_OptionScan scan(3);
    CBString w, line("file=" + Lcase(Cmdarg(2)));
    while (scan.Next(w)) {
        if (b_OptionIs(w, "files", -1)) line += " files";
        else if (b_OptionIs(w, "logfile", 3)) line += " logfile=" + scan.Value(true);
        else if (b_OptionIs(w, "keylen", 4)) line += " keylen=" + Str(int(b_I(Val(scan.Value(true)))));
        else if (b_OptionIs(w, "reclen", 4)) line += " reclen=" + Str(int(b_L(Val(scan.Value(true)))));
        else if (b_OptionIs(w, "repair", -1)) line += " repair";
        else if (b_OptionIs(w, "save", -1)) line += " save=" + scan.Value(true);
        else if (b_OptionIs(w, "trace", -1)) line += " trace";
        else if (b_OptionIs(w, "verify", 3)) line += " verify=" + scan.Value(true);
        else {
            say("Invalid option " + w);
            b_Terminate(UX_OPTION);
        }
    }
    say(line);
}

// rowmend's one word: any leading part of "files".
void rowOptions() {
    b_OptionScan scan(3);
    CBString w, line("file=" + Lcase(Cmdarg(2)));
    while (scan.Next(w)) {
        if (b_OptionIs(w, "files", 0)) line += " files";
        else {
            say("Invalid option " + w);
            b_Terminate(27);
        }
    }
    say(line);
}

void trapped() {
    Error.bOnErrorGoto = true;
    if (setjmp(Error.jmpOnError)) {
        say(CBString().format("trapped %d in %s", int(iERR), Error.szProcedure));
        b_Terminate(BX_NORMAL);
    }
    const structFILEINFO f = tFINDFILE("missing.txt");
    say(CBString().format("type %d", int(f.iFTYPE.v)));
    Open(NextFile(), "missing.txt", ORG_STREAM, ACC_READ, 0);
}

}  // namespace

void vMAIN() {
    OV_PROC("MAIN");
    b_Prologue({"findfile", "26.01.15", "findfile"});
    const CBString w = Cmdarg(1);
    if (w == "FIND") find();
    else if (w == "COPY") copies();
    else if (w == "MAKE") make();
    else if (w == "USAGE") vUSAGE(CInt16(b_I(Val(Cmdarg(2)))));
    else if (w == "OPTS") options();
    else if (w == "ROWOPTS") rowOptions();
    else if (w == "TRAP") trapped();
    b_Terminate(BX_NORMAL);
    OV_RETURN();
}

}  // namespace ovrin

OV_MAIN("findfile", 0, ::ovrin::vMAIN)
