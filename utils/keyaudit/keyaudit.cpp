// keyaudit, translated from keyaudit.b beside it (the TRACK lines are that file's lines): checks
// keyed files with dcheck, repairs a damaged index with dcheck -b, rebuilds a file from the raw
// slots of its data file when dcheck cannot, and runs rowmend over the records on request.
#include <cerrno>

#include "basic/commands.h"
#include "basic/control.h"
#include "basic/files/calls.h"
#include "basic/files/channel.h"
#include "basic/files/input.h"
#include "basic/files/print.h"
#include "basic/numeric.h"
#include "basic/program.h"
#include "basic/strings.h"
#include "platform/volumes/volumes.h"
#include "utils/include/isamnames.h"
#include "utils/include/optscan.h"

OV_PROGRAM_TABLES(0)

namespace ovrin {

// The one-character codes that switch reverse video on and off.
CBString sRVON = Crt("rvon");
CBString sRVOFF = Crt("rvoff");

void vMAIN();
void vREPAIR_AND_VERIFY(CBString file, CBString save, CInt16 KLEN, CInt32 RLEN, CInt16 REPAIR, CInt16 VERIFY,
                        CInt16 TRACE, CInt16 LOGCH, CInt16& RET);
CInt16 iCHECK_FILE(CBString file, CInt16& KLEN, CInt32& RLEN, CInt16 REPAIR, CInt16 TRACE, CInt16 LOGCH);
CInt16 iDCHECK(CBString file, CInt16& KLEN, CInt32& RLEN, CInt16 flag);
void vLOGMSG(CInt16 LOGCH, CInt16 code, CBString text);
CInt16 iREPAIR_FILE(CBString file, CBString save, CInt16 KLEN, CInt32 RLEN, CInt16 TRACE, CInt16 LOGCH,
                    CInt16 CHECKED);
void vREBUILD_INDEX(CBString file, CInt16 KLEN, CInt32 RLEN, CInt16 TRACE, CInt16 LOGCH, CInt16& RC);
CInt16 iPRESENT(CBString path);
CInt16 iSLOTS_FIT(CBString file, CInt16 KLEN, CInt32 RLEN, CInt16 LOGCH);
void vPRINT_DATA(CBString R, CInt16 KLEN, CInt32 RLEN);
void vVERIFY_FILE(CBString file);

namespace {

void say(const CBString& text) { Print("sp", &text, int(PE_LINE)); }

[[noreturn]] void optionError(const CBString& text) {
    say(text);
    b_Terminate(UX_OPTION);
    throw BX_FATAL;  // b_Terminate does not come back
}

}  // namespace

void vMAIN() {
    OV_PROC("MAIN");
    TRACK(0, nullptr, 9);
    b_Prologue({"keyaudit", "26.04.02", "keyaudit"});
    CBString file, save, logfile, a;
    CInt16 KLEN, FILES, REPAIR, TRACE, VERIFY, LOGCH, RET;
    CInt32 RLEN;
    TRACK(0, nullptr, 12);
    file = Lcase(Cmdarg(1));
    TRACK(0, nullptr, 14);
    b_OptionScan scan;
    while (scan.Next(a)) {
        TRACK(0, nullptr, 18);
        if (b_OptionIs(a, "files", -1)) {
            TRACK(0, nullptr, 19);
            if (!save.empty()) optionError("Options files and save are not compatible");
            FILES = -1;
        } else if (b_OptionIs(a, "logfile", 3)) {
            TRACK(0, nullptr, 22);
            logfile = scan.Value(true);
            TRACK(0, nullptr, 23);
            if (logfile.empty()) optionError("Log file name missing");
        } else if (b_OptionIs(a, "keylen", 4)) {
            TRACK(0, nullptr, 25);
            KLEN = b_I(Val(scan.Value(false)));
        } else if (b_OptionIs(a, "reclen", 4)) {
            TRACK(0, nullptr, 27);
            RLEN = b_L(Val(scan.Value(false)));
        } else if (b_OptionIs(a, "repair", -1)) {
            TRACK(0, nullptr, 29);
            REPAIR = -1;
        } else if (b_OptionIs(a, "save", -1)) {
            TRACK(0, nullptr, 31);
            save = scan.Value(true);
            TRACK(0, nullptr, 32);
            if (save.empty()) optionError("Save file name missing");
            TRACK(0, nullptr, 33);
            if (FILES) optionError("Options files and save are not compatible");
        } else if (b_OptionIs(a, "trace", -1)) {
            TRACK(0, nullptr, 35);
            TRACE = -1;
        } else if (b_OptionIs(a, "verify", 3)) {
            TRACK(0, nullptr, 37);
            a = scan.Value(true);
            TRACK(0, nullptr, 38);
            if (a != "data") optionError("Invalid option " + a);
            VERIFY = -1;
        } else {
            TRACK(0, nullptr, 41);
            optionError("Invalid option " + a);
        }
    }
    TRACK(0, nullptr, 44);
    if ((KLEN.v || RLEN.v) && FILES) optionError("Options file, rlen and klen are not compatible");
    TRACK(0, nullptr, 45);
    if ((RLEN.v == 0 && KLEN.v) || (KLEN.v == 0 && RLEN.v)) optionError("reclen or keylen can't be zero");
    TRACK(0, nullptr, 46);
    if (!logfile.empty()) {
        LOGCH = NextFile();
        Open(LOGCH.v, logfile.c_str(), ORG_STREAM, ACC_WRITE, 256);
    }
    TRACK(0, nullptr, 47);
    if (FILES) {
        TRACK(0, nullptr, 48);
        const int list = NextFile();
        TRACK(0, nullptr, 49);
        Open(list, file.c_str(), ORG_STREAM, ACC_READ, 256);
        CBString line;
        TRACK(0, nullptr, 50);
        Linput(list, &line);
        // A last name without its line end is a name all the same.
        while (TRACK(0, nullptr, 51) && (!Eof(list) || !line.empty())) {
            TRACK(0, nullptr, 52);
            b_CheckAll();
            vREPAIR_AND_VERIFY(line, save, KLEN, RLEN, REPAIR, VERIFY, TRACE, LOGCH, RET);
            TRACK(0, nullptr, 53);
            if (Eof(list)) break;
            TRACK(0, nullptr, 54);
            Linput(list, &line);
            b_CheckAll();
        }
        TRACK(0, nullptr, 56);
        Close(list);
    } else {
        TRACK(0, nullptr, 58);
        b_CheckAll();
        vREPAIR_AND_VERIFY(file, save, KLEN, RLEN, REPAIR, VERIFY, TRACE, LOGCH, RET);
    }
    TRACK(0, nullptr, 60);
    b_Terminate(RET.v);
    OV_RETURN();
}

void vREPAIR_AND_VERIFY(CBString file, CBString save, CInt16 KLEN, CInt32 RLEN, CInt16 REPAIR, CInt16 VERIFY,
                        CInt16 TRACE, CInt16 LOGCH, CInt16& RET) {
    OV_PROC("REPAIR_AND_VERIFY");
    TRACK(0, nullptr, 64);
    CInt16 RC = iCHECK_FILE(file, KLEN, RLEN, REPAIR, TRACE, LOGCH);
    TRACK(0, nullptr, 65);
    if (RC.v & REPAIR.v) RC = iREPAIR_FILE(file, save, KLEN, RLEN, TRACE, LOGCH, RC);
    TRACK(0, nullptr, 66);
    if (RET.v == 0) RET = RC;
    TRACK(0, nullptr, 67);
    if (VERIFY) vVERIFY_FILE(file);
    OV_RETURN();
}

CInt16 iCHECK_FILE(CBString file, CInt16& KLEN, CInt32& RLEN, CInt16 REPAIR, CInt16 TRACE, CInt16 LOGCH) {
    OV_PROC("CHECK_FILE%");
    TRACK(0, nullptr, 76);
    // A data file that is missing or unreadable ends the program here, with its message.
    const int ch = NextFile();
    Open(ch, (file + ".dat:@").c_str(), ORG_STREAM, ACC_READ, 256);
    Close(ch);
    TRACK(0, nullptr, 77);
    const CInt16 RC = iDCHECK(file, KLEN, RLEN, 0);
    TRACK(0, nullptr, 78);
    if (RC.v == 0) b_CheckAll(), vLOGMSG(LOGCH, RC, file + " is not damaged");
    TRACK(0, nullptr, 79);
    if (RC.v == 2) b_CheckAll(), vLOGMSG(LOGCH, RC, "Data file is corrupted, can't repair it");
    TRACK(0, nullptr, 80);
    if ((RC.v == 1 || RC.v == 3) && REPAIR.v == 0)
        b_CheckAll(), vLOGMSG(LOGCH, RC, file + " needs repair, rerun with option repair");
    TRACK(0, nullptr, 81);
    if (RC.v == 4) b_CheckAll(), vLOGMSG(LOGCH, RC, file + " is not a OvIsam file but a C-ISAM file");
    TRACK(0, nullptr, 82);
    if (RC.v == 5)
        b_CheckAll(), vLOGMSG(LOGCH, RC, file + " index is too damaged, add keylen and reclen to command line");
    TRACK(0, nullptr, 83);
    OV_RETURN(RC);
}

CInt16 iDCHECK(CBString file, CInt16& KLEN, CInt32& RLEN, CInt16) {
    OV_PROC("DCHECK%");
    TRACK(0, nullptr, 87);
    const int ch = NextFile();
    bool keyLine = false;
    CInt16 RC = 0;
    TRACK(0, nullptr, 88);
    // The tool ends its lines with LF: read so whatever the default line end of the account.
    const CBString command = "dcheck -- " + sSHELLARG(file);
    Open(ch, command.c_str(), ORG_PIPE, ACC_READ, 1024 + FL_NL_LF);
    CBString L;
    TRACK(0, nullptr, 89);
    Linput(ch, &L);
    while (TRACK(0, nullptr, 90) && (!Eof(ch) || !L.empty())) {
        TRACK(0, nullptr, 91);
        if (RLEN.v == 0 && Mid(L, 2, 18) == "data record length") {
            TRACK(0, nullptr, 92);
            RLEN = b_L(Val(Right(L, 22)));
        } else if (KLEN.v == 0 && Mid(L, 2, 21) == "index 1: uniq char@0/") {
            TRACK(0, nullptr, 94);
            KLEN = b_I(Val(Right(L, 23)));
            keyLine = true;
        } else if (Mid(L, 2, 8) == "index 2:") {
            TRACK(0, nullptr, 96);
            RC = 4;
            break;
        } else if (Left(L, 6) == "fatal ") {
            TRACK(0, nullptr, 98);
            RC = 1;
        } else if (Left(L, 20) == "checking index 1..ok") {
            TRACK(0, nullptr, 100);
            RC = 0;
        } else if (Left(L, 18) == "checking index 1..") {
            TRACK(0, nullptr, 102);
            RC = 3;
        } else if (Left(L, 17) == "checking data..ok") {
            TRACK(0, nullptr, 104);
            RC = 0;
        } else if (Left(L, 15) == "checking data..") {
            TRACK(0, nullptr, 106);
            RC = 2;
        }
        TRACK(0, nullptr, 108);
        if (Eof(ch)) break;
        TRACK(0, nullptr, 109);
        Linput(ch, &L);
        b_CheckAll();
    }
    TRACK(0, nullptr, 111);
    Close(ch);
    TRACK(0, nullptr, 112);
    if (!keyLine && KLEN.v == 0 && RLEN.v == 0) RC = 5;
    else RLEN = CInt32(long(RLEN.v) - KLEN.v - 1);
    TRACK(0, nullptr, 113);
    OV_RETURN(RC);
}

void vLOGMSG(CInt16 LOGCH, CInt16 code, CBString text) {
    OV_PROC("LOGMSG");
    const CBString line = Str(int(code.v)) + ":" + text;
    TRACK(0, nullptr, 117);
    if (LOGCH) Print(LOGCH.v, "sp", &line, int(PE_LINE));
    TRACK(0, nullptr, 118);
    say(line);
    OV_RETURN();
}

CInt16 iREPAIR_FILE(CBString file, CBString save, CInt16 KLEN, CInt32 RLEN, CInt16 TRACE, CInt16 LOGCH,
                    CInt16 CHECKED) {
    OV_PROC("REPAIR_FILE%");
    TRACK(0, nullptr, 122);
    const CBString command = "shell dcheck -b -- " + sSHELLARG(file) + " >/dev/null";
    System(command.c_str());
    TRACK(0, nullptr, 123);
    CInt16 RC = CSI_RETURN_CODE;
    TRACK(0, nullptr, 124);
    if (RC.v == 0) {
        b_CheckAll();
        vLOGMSG(LOGCH, 0, file + " index successfuly repaired");
        OV_RETURN(CInt16(0));
    }
    TRACK(0, nullptr, 125);
    // The raw rebuild knows one key at the start of the record: a file with a second index would
    // lose it, and its records would be cut at a separator they do not have.
    if (CHECKED.v == 4) {
        b_CheckAll();
        vLOGMSG(LOGCH, RC, file + " index repair failed, a file with a second index is not rebuilt");
        OV_RETURN(RC);
    }
    TRACK(0, nullptr, 126);
    // Without its lengths no slot can be cut into key and data: nothing is written.
    if (KLEN.v <= 0) {
        b_CheckAll();
        vLOGMSG(LOGCH, RC, file + " index repair failed, no rebuild without keylen and reclen");
        OV_RETURN(CInt16(5));
    }
    TRACK(0, nullptr, 127);
    b_CheckAll();
    vLOGMSG(LOGCH, RC, file + " index repair failed, rebuilding from scratch in progress");
    TRACK(0, nullptr, 128);
    if (!save.empty()) {
        // The user asked for the damaged pair to be kept before anything changes: a copy that
        // fails stops the repair.
        TRACK(0, nullptr, 129);
        b_CheckAll();
        FILE_COPY(file + ".dat:@", save + ".dat:@", -1);
        TRACK(0, nullptr, 130);
        if (CALL_RETURN_VALUE == 0) b_CheckAll(), FILE_COPY(file + ".idx:@", save + ".idx:@", -1);
        TRACK(0, nullptr, 131);
        if (CALL_RETURN_VALUE != 0) {
            const CInt16 failed = CALL_RETURN_VALUE;
            b_CheckAll();
            vLOGMSG(LOGCH, failed, file + " not copied to " + save + ", not rebuilt");
            OV_RETURN(failed);
        }
        TRACK(0, nullptr, 132);
        say(file + " copied to " + save);
    }
    TRACK(0, nullptr, 134);
    b_CheckAll();
    vREBUILD_INDEX(file, KLEN, RLEN, TRACE, LOGCH, RC);
    TRACK(0, nullptr, 135);
    if (RC.v == 0) b_CheckAll(), vLOGMSG(LOGCH, 0, file + " index successfuly rebuilded");
    TRACK(0, nullptr, 136);
    OV_RETURN(RC);
}

// The damaged file keeps its name until the rebuilt one can take it: its data and index first
// step aside (the name + ".dat~" and ".idx~"), go once the rebuilt file stands under the name,
// and come back when it cannot. A work file or a set-aside file already there may be the only
// copy of a file from an earlier run that failed: it is never erased, the repair stops and says
// where it is.
void vREBUILD_INDEX(CBString file, CInt16 KLEN, CInt32 RLEN, CInt16 TRACE, CInt16 LOGCH, CInt16& RC) {
    OV_PROC("REBUILD_INDEX");
    TRACK(0, nullptr, 145);
    const CBString W = SysEnv(20, "keyaudit.repair") + SysEnv(3);
    TRACK(0, nullptr, 146);
    CBString WL;
    b_CheckAll();
    OVRIN_TO_LINUX_FILENAME(WL, W);
    TRACK(0, nullptr, 147);
    const CBString OD = file + ".dat~", OI = file + ".idx~";
    TRACK(0, nullptr, 148);
    CBString held;
    TRACK(0, nullptr, 149);
    if (iPRESENT(WL + ".dat") || iPRESENT(WL + ".idx")) {
        TRACK(0, nullptr, 150);
        held = WL;
    } else if (TRACK(0, nullptr, 151) && (iPRESENT(OD) || iPRESENT(OI))) {
        TRACK(0, nullptr, 152);
        held = OD + " or " + OI;
    }
    TRACK(0, nullptr, 154);
    if (!held.empty()) {
        RC = 5;
        b_CheckAll();
        vLOGMSG(LOGCH, RC,
                file + " not rebuilt, " + held + " is left from an earlier repair and may be the only copy of a file, " +
                    "move it away first");
        OV_RETURN();
    }
    TRACK(0, nullptr, 155);
    RC = iSLOTS_FIT(file, KLEN, RLEN, LOGCH);
    TRACK(0, nullptr, 156);
    if (RC.v != 0) OV_RETURN();
    TRACK(0, nullptr, 157);
    const int A = NextFile();
    Open(A, (file + ".dat:@").c_str(), ORG_STREAM, ACC_READ, 256);
    TRACK(0, nullptr, 158);
    Create(W.c_str(), ORG_KEYED, RLEN.v, KLEN.v);
    TRACK(0, nullptr, 159);
    const int B = NextFile();
    Open(B, W.c_str(), ORG_KEYED, ACC_READWRITE, 256);
    const CDfp slot = CDfp(long(KLEN.v) + 1 + RLEN.v + 1);
    CBString R;
    TRACK(0, nullptr, 160);
    b_CheckAll();
    SEQ_FREAD(GetFile(A), R, slot);
    RC = 0;
    while (TRACK(0, nullptr, 161) && CALL_RETURN_VALUE != -1) {
        TRACK(0, nullptr, 162);
        // A slot the library keeps for a deleted record closes with 0, a live one with LF.
        if (Right(R, int(R.length())) == Chr(10)) {
            TRACK(0, nullptr, 163);
            R = Left(R, int(R.length()) - 1);
            TRACK(0, nullptr, 164);
            b_CheckAll();
            IND_WRITE(GetFile(B), Left(R, KLEN.v), Right(R, KLEN.v + 2));
            TRACK(0, nullptr, 165);
            if (CALL_RETURN_VALUE != 0) {
                RC = CALL_RETURN_VALUE;
                break;
            }
            TRACK(0, nullptr, 166);
            if (TRACE) {
                b_CheckAll();
                vPRINT_DATA(R, KLEN, RLEN);
                Wait();
            }
        }
        TRACK(0, nullptr, 168);
        b_CheckAll();
        SEQ_FREAD(GetFile(A), R, slot);
        b_CheckAll();
    }
    TRACK(0, nullptr, 170);
    if (RC.v == 0 && R.length() > 0)
        b_CheckAll(), vLOGMSG(LOGCH, 2, file + " ends in a partial record of " + Str(int(R.length())) + " bytes, left out");
    TRACK(0, nullptr, 171);
    Close(B);
    Close(A);
    TRACK(0, nullptr, 172);
    // The original stays as it is while the new file is incomplete; the work file goes.
    if (RC.v != 0) {
        b_CheckAll();
        vLOGMSG(LOGCH, RC, file + " not rebuilt, writing " + W + " failed, the file is unchanged");
        b_CheckAll();
        FILE_ERASE(W);
        OV_RETURN();
    }
    // The damaged pair is moved as its two files: as a keyed file it would be looked into, and
    // its index refused as corrupted. A description beside them stays. An index that is missing
    // has nothing to set aside.
    TRACK(0, nullptr, 173);
    b_CheckAll();
    FILE_RENAME(file + ".idx:@", OI + ":@");
    TRACK(0, nullptr, 174);
    const bool IDX = CALL_RETURN_VALUE == 0;
    TRACK(0, nullptr, 175);
    // The one that could not step aside is the one named.
    CBString SIDE = OI;
    if (IDX || CALL_RETURN_VALUE == ENOENT) {
        SIDE = OD;
        b_CheckAll();
        FILE_RENAME(file + ".dat:@", OD + ":@");
    }
    TRACK(0, nullptr, 176);
    RC = CALL_RETURN_VALUE;
    TRACK(0, nullptr, 177);
    if (RC.v != 0) {
        TRACK(0, nullptr, 178);
        if (IDX) b_CheckAll(), FILE_RENAME(OI + ":@", file + ".idx:@");
        TRACK(0, nullptr, 179);
        b_CheckAll();
        vLOGMSG(LOGCH, RC, file + " not rebuilt, it could not be set aside as " + SIDE + ", the file is unchanged");
        TRACK(0, nullptr, 180);
        b_CheckAll();
        FILE_ERASE(W);
        TRACK(0, nullptr, 181);
        OV_RETURN();
    }
    TRACK(0, nullptr, 183);
    b_CheckAll();
    FILE_RENAME(W, file + ":@");
    TRACK(0, nullptr, 184);
    RC = CALL_RETURN_VALUE;
    TRACK(0, nullptr, 185);
    if (RC.v == 0) {
        // The rebuilt file stands under the name: the damaged one can go.
        TRACK(0, nullptr, 186);
        b_CheckAll();
        FILE_ERASE(OD + ":@");
        TRACK(0, nullptr, 187);
        if (IDX) b_CheckAll(), FILE_ERASE(OI + ":@");
        TRACK(0, nullptr, 188);
        OV_RETURN();
    }
    TRACK(0, nullptr, 190);
    b_CheckAll();
    FILE_RENAME(OD + ":@", file + ".dat:@");
    TRACK(0, nullptr, 191);
    if (CALL_RETURN_VALUE == 0 && IDX) b_CheckAll(), FILE_RENAME(OI + ":@", file + ".idx:@");
    TRACK(0, nullptr, 192);
    if (CALL_RETURN_VALUE != 0) {
        b_CheckAll();
        vLOGMSG(LOGCH, RC,
                file + " rebuilt as " + WL + ", putting it in place failed, the damaged file is kept as " + OD + " and " +
                    OI);
        OV_RETURN();
    }
    TRACK(0, nullptr, 193);
    b_CheckAll();
    vLOGMSG(LOGCH, RC, file + " rebuilt as " + WL + ", putting it in place failed, the file is unchanged");
    OV_RETURN();
}

// Whether a file is there: any failure to open it but its absence counts as there.
CInt16 iPRESENT(CBString path) {
    OV_PROC("PRESENT%");
    TRACK(0, nullptr, 198);
    CInt16 result = -1;
    TRACK(0, nullptr, 199);
    b_Try(
        [&] {
            TRACK(0, nullptr, 200);
            const int ch = NextFile();
            Open(ch, (path + ":@").c_str(), ORG_STREAM, ACC_READ, 256);
            Close(ch);
        },
        [&](int n) {
            TRACK(0, nullptr, 202);
            if (n == 30) result = 0;
        });
    OV_RETURN(result);
}

// Whether the lengths fit the data file: every slot ends in the mark of a live record (LF) or of
// a deleted one (0), a live record has 0 in the byte between key and data, which the keyed
// driver never fills, and some record is live. Other lengths would cut the records up.
CInt16 iSLOTS_FIT(CBString file, CInt16 KLEN, CInt32 RLEN, CInt16 LOGCH) {
    OV_PROC("SLOTS_FIT%");
    TRACK(0, nullptr, 210);
    const int A = NextFile();
    Open(A, (file + ".dat:@").c_str(), ORG_STREAM, ACC_READ, 256);
    TRACK(0, nullptr, 211);
    CInt32 N = 0, LIVE = 0;
    CInt16 RC = 0;
    const CDfp slot = CDfp(long(KLEN.v) + 1 + RLEN.v + 1);
    CBString R;
    TRACK(0, nullptr, 212);
    b_CheckAll();
    SEQ_FREAD(GetFile(A), R, slot);
    while (TRACK(0, nullptr, 213) && CALL_RETURN_VALUE != -1) {
        TRACK(0, nullptr, 214);
        N = N.v + 1;
        TRACK(0, nullptr, 215);
        const CBString C = Right(R, int(R.length()));
        TRACK(0, nullptr, 216);
        if (C == Chr(10) && Mid(R, KLEN.v + 1, 1) == Chr(0)) {
            TRACK(0, nullptr, 217);
            LIVE = LIVE.v + 1;
        } else if (TRACK(0, nullptr, 218) && C != Chr(0)) {
            TRACK(0, nullptr, 219);
            RC = 5;
            break;
        }
        TRACK(0, nullptr, 221);
        b_CheckAll();
        SEQ_FREAD(GetFile(A), R, slot);
        b_CheckAll();
    }
    TRACK(0, nullptr, 223);
    Close(A);
    TRACK(0, nullptr, 224);
    if (RC.v == 0 && N.v > 0 && LIVE.v == 0) RC = 5, N = 0;
    TRACK(0, nullptr, 225);
    const CBString L = "keylen " + Str(int(KLEN.v)) + " and reclen " + Str(int(long(KLEN.v) + 1 + RLEN.v));
    TRACK(0, nullptr, 226);
    if (RC.v != 0 && N.v != 0)
        b_CheckAll(), vLOGMSG(LOGCH, RC,
                              file + " not rebuilt, record " + Str(int(N.v)) + " does not fit " + L +
                                  ", the file is unchanged");
    TRACK(0, nullptr, 227);
    if (RC.v != 0 && N.v == 0)
        b_CheckAll(), vLOGMSG(LOGCH, RC, file + " not rebuilt, no record fits " + L + ", the file is unchanged");
    TRACK(0, nullptr, 228);
    OV_RETURN(RC);
}

namespace {

// The bytes of one part of a slot: printable ones as they are, others as two hexadecimal digits
// in reverse video.
void printBytes(const CBString& text, int from) {
    for (int i = from; i <= int(text.length()); ++i) {
        const CBString c = Mid(text, i, 1);
        if (Isprint(c)) {
            Print("sp", &c, int(PE_NONE));
        } else {
            const CBString hex = Right(Hexof(uint8_t(c[0])), 3);
            Print("sspsp", &sRVON, &hex, int(PE_NONE), &sRVOFF, int(PE_NONE));
        }
    }
}

}  // namespace

void vPRINT_DATA(CBString R, CInt16 KLEN, CInt32) {
    OV_PROC("PRINT_DATA");
    TRACK(0, nullptr, 232);
    CBString K = Left(R, KLEN.v);
    TRACK(0, nullptr, 233);
    while (K.length() > 0 && K[K.length() - 1] == '\0') K = Left(K, int(K.length()) - 1);
    TRACK(0, nullptr, 234);
    printBytes(K, 1);
    TRACK(0, nullptr, 237);
    Print("zp", ": ", int(PE_NONE));
    TRACK(0, nullptr, 238);
    while (int(R.length()) >= KLEN.v + 2 && R[R.length() - 1] == '\0') R = Left(R, int(R.length()) - 1);
    TRACK(0, nullptr, 239);
    printBytes(R, KLEN.v + 2);
    TRACK(0, nullptr, 242);
    Print("p", int(PE_LINE));
    OV_RETURN();
}

// rowmend's argument conversion keeps a double-quoted name whole and as it stands (":@" makes it
// the Linux path it is here), but has no way to keep a double quote inside it: such a name goes
// over as the one line of a list (rowmend's option files), written afresh. PRINT would turn a
// carriage return into the line end, so a name that also holds one keeps the argument.
void vVERIFY_FILE(CBString file) {
    OV_PROC("VERIFY_FILE");
    TRACK(0, nullptr, 250);
    if (Sch(1, file, "\"") == 0 || Sch(1, file, "\r") != 0) {
        System(("shell rowmend " + sSHELLARG("\"" + file + ":@\"")).c_str());
        OV_RETURN();
    }
    TRACK(0, nullptr, 251);
    const CBString L = SysEnv(20, "keyaudit.verify") + SysEnv(3);
    TRACK(0, nullptr, 252);
    b_Try([&] { Erase(L.c_str()); }, [](int) {});
    TRACK(0, nullptr, 253);
    const int ch = NextFile();
    Open(ch, L.c_str(), ORG_STREAM, ACC_WRITE, 256);
    const CBString line = file + ":@";
    Print(ch, "sp", &line, int(PE_LINE));
    Close(ch);
    TRACK(0, nullptr, 254);
    System(("shell rowmend " + sSHELLARG(L) + " files").c_str());
    TRACK(0, nullptr, 255);
    b_Try([&] { Erase(L.c_str()); }, [](int) {});
    OV_RETURN();
}

}  // namespace ovrin

OV_MAIN("keyaudit", 5, ovrin::vMAIN)
