// rowmend as translated code: line for line from rowmend.b beside it (the numbers in TRACK are
// its lines).
#include "utils/rowmend/rowmend.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "basic/commands.h"
#include "basic/control.h"
#include "basic/files/calls.h"
#include "basic/files/channel.h"
#include "basic/files/input.h"
#include "basic/files/print.h"
#include "basic/files/raw.h"
#include "basic/files/records.h"
#include "basic/files/textrec.h"
#include "basic/matrix.h"
#include "basic/numeric.h"
#include "basic/program.h"
#include "basic/strings.h"
#include "base/scr.h"
#include "platform/volumes/volumes.h"
#include "utils/include/fileinfo.h"
#include "utils/include/isamnames.h"
#include "utils/include/optscan.h"

namespace ovrin {

// Starts as the first argument. With the files option it names the list at first, and then each
// line read from that list replaces it.
CBString sFILE;
CBString sA;
CBString sARG;
CInt16 iI;
// Zero means sFILE is itself the file to mend; -1, the BASIC true value, means it is a list of
// such files.
CInt16 iFILES;

namespace {

// The channel of the walks; the list of the files option takes another.
constexpr int kWalk = 1;
// It has to differ from kWalk, because the list stays open while each file named in it is opened
// and closed on the walk's channel.
constexpr int kList = 2;

}  // namespace

// Takes a file name and then options, and hands one file, or each file of a list, to vDIAG.
// iMESSAGE prints its text and returns the number it was given, so a usage error both shows the
// message and passes that number to b_Terminate.
void vMAIN() {
    TRACK(0, nullptr, 7);
    b_Prologue({"rowmend", "26.03.31", "rowmend"});
    TRACK(0, nullptr, 13);
    if (CMDARGS < 1 || Cmdarg(1) == "(") b_Terminate(iMESSAGE(25).v);
    TRACK(0, nullptr, 14);
    // The argument conversion upper-cases an unquoted name, so a name of the system's form is
    // lower-cased again; a Linux path (":@" at its end, as keyaudit hands one over) names the file
    // by its case.
    sFILE = Cmdarg(1);
    // Right takes a starting position, not a count: for an 8-character name it starts at 7 and
    // yields the last two characters, which are compared with ":@".
    if (Right(sFILE, int(sFILE.length()) - 1) != ":@") sFILE = Lcase(sFILE);
    TRACK(0, nullptr, 15);
    // Options start at the second argument. Parentheses are passed over wherever they stand, and
    // any other word that is not the files option ends the program with message 27.
    for (iI = 2; iI.v <= CMDARGS; iI += 1) {
        TRACK(0, nullptr, 16);
        sARG = Lcase(Cmdarg(iI.v));
        TRACK(0, nullptr, 17);
        if (sARG != "(" && sARG != ")") {
            TRACK(0, nullptr, 18);
            if (b_OptionIs(sARG, "files", 0)) {
                TRACK(0, nullptr, 19);
                iFILES = -1;
            } else {
                TRACK(0, nullptr, 21);
                b_Terminate(iMESSAGE(27, sARG).v);
            }
        }
        b_CheckAll();
    }
    TRACK(0, nullptr, 25);
    if (iFILES) {
        TRACK(0, nullptr, 27);
        Open(kList, sFILE.c_str(), ORG_STREAM, ACC_READ, CS_GEMLO);
        TRACK(0, nullptr, 28);
        // The list is already open, so its name in sFILE can be overwritten by the first line.
        Linput(kList, &sFILE);
        TRACK(0, nullptr, 30);
        // Both conditions must fail before the loop ends, so a last line that arrives together
        // with end of file is still processed.
        while (!Eof(kList) || sFILE.length() > 0) {
            TRACK(0, nullptr, 31);
            b_CheckAll();
            vDIAG(sFILE);
            TRACK(0, nullptr, 32);
            Linput(kList, &sFILE);
            b_CheckAll();
        }
        TRACK(0, nullptr, 34);
        Close(kList);
    } else {
        TRACK(0, nullptr, 36);
        b_CheckAll();
        vDIAG(sFILE);
    }
    TRACK(0, nullptr, 38);
    b_Terminate(BX_NORMAL);
}

// The shorter forms pass empty strings for the texts they lack, so a placeholder for one of those
// prints nothing.
CInt16 iMESSAGE(CInt16 n) {
    OV_PROC("MESSAGE%");
    TRACK(0, nullptr, 41);
    OV_RETURN(iMESSAGE(n, "", "", "", ""));
}

CInt16 iMESSAGE(CInt16 n, CBString a1) {
    OV_PROC("MESSAGE%");
    TRACK(0, nullptr, 45);
    OV_RETURN(iMESSAGE(n, a1, "", "", ""));
}

CInt16 iMESSAGE(CInt16 n, CBString a1, CBString a2) {
    OV_PROC("MESSAGE%");
    TRACK(0, nullptr, 49);
    OV_RETURN(iMESSAGE(n, a1, a2, "", ""));
}

CInt16 iMESSAGE(CInt16 n, CBString a1, CBString a2, CBString a3) {
    OV_PROC("MESSAGE%");
    TRACK(0, nullptr, 53);
    OV_RETURN(iMESSAGE(n, a1, a2, a3, ""));
}

// Finds the message file for the language in b_lang, reads the text of message n, and prints it
// with its numbered placeholders in braces replaced by a1 to a4. The text goes out piece by piece
// with PE_NONE, and n comes back unchanged for the caller to use as a termination code.
CInt16 iMESSAGE(CInt16 n, CBString a1, CBString a2, CBString a3, CBString a4) {
    OV_PROC("MESSAGE%");
    CInt16 ch, type, prot, owner, rlen, klen, link, p, q, k;
    CDfp size, days, seconds;
    CBString l, f, t;
    TRACK(0, nullptr, 57);
    ch = NextFile();
    TRACK(0, nullptr, 58);
    l = SysEnv(1017, "b_lang");
    TRACK(0, nullptr, 59);
    // Val followed by Str reduces the setting to a plain number, so "02" would select message2.
    f = "system\\ovrin/os/message/message" + Str(Val(l)) + ":s";
    TRACK(0, nullptr, 60);
    b_CheckAll();
    FIND_FILE(f, size, days, seconds, type, prot, owner, rlen, klen, link);
    TRACK(0, nullptr, 61);
    if (type.v == 0 && Val(l) != b_real(0)) {
        // Without its drive the name would depend on the current directory.
        TRACK(0, nullptr, 62);
        f = "system\\gemlo/os/message/message0:s";
        TRACK(0, nullptr, 63);
        b_CheckAll();
        FIND_FILE(f, size, days, seconds, type, prot, owner, rlen, klen, link);
    }
    TRACK(0, nullptr, 65);
    Open(ch.v, f.c_str(), ORG_DIRECT, ACC_READ, CS_GEMLO);
    TRACK(0, nullptr, 66);
    // Records count from 1 and messages from 0, so message 25 is read from record 26.
    LinputKey(ch.v, CInt32(n.v + 1), &t);
    // A record the file does not hold reads as empty; the message must not go missing unsaid.
    if (GetFile(ch.v)->iStatus != 0) b_ErrorHandler(ENOENT, ch.v);
    TRACK(0, nullptr, 67);
    Close(ch.v);
    TRACK(0, nullptr, 68);
    p = 1;
    TRACK(0, nullptr, 69);
    // p is the 1-based position of the next character to print. With "{2}" starting at 5, q
    // becomes 7, the text between the braces gives 2, a2 is printed and p moves on to 8.
    while (p.v <= t.length()) {
        TRACK(0, nullptr, 70);
        if (Mid(t, p.v, 1) != "{") {
            TRACK(0, nullptr, 71);
            const CBString c = Mid(t, p.v, 1);
            Print("sp", &c, int(PE_NONE));
            TRACK(0, nullptr, 72);
            p += 1;
        } else {
            TRACK(0, nullptr, 74);
            q = Sch(p.v, t, "}");
            TRACK(0, nullptr, 75);
            // An opening brace with no closing one after it is printed as it stands, and the scan
            // goes on with the next character.
            if (q.v == 0) {
                TRACK(0, nullptr, 76);
                Print("zp", "{", int(PE_NONE));
                TRACK(0, nullptr, 77);
                p += 1;
            } else {
                TRACK(0, nullptr, 79);
                k = Val(Mid(t, p.v + 1, q.v - p.v - 1));
                TRACK(0, nullptr, 80);
                // Empty braces give 0, which is treated like 1. A number outside 0 to 4 prints
                // three dots in quotes instead of a text.
                switch (k.v) {
                case 0:
                case 1:
                    TRACK(0, nullptr, 82);
                    Print("sp", &a1, int(PE_NONE));
                    break;
                case 2:
                    TRACK(0, nullptr, 84);
                    Print("sp", &a2, int(PE_NONE));
                    break;
                case 3:
                    TRACK(0, nullptr, 86);
                    Print("sp", &a3, int(PE_NONE));
                    break;
                case 4:
                    TRACK(0, nullptr, 88);
                    Print("sp", &a4, int(PE_NONE));
                    break;
                default:
                    TRACK(0, nullptr, 90);
                    Print("zzzp", "\"", "...", "\"", int(PE_NONE));
                    break;
                }
                TRACK(0, nullptr, 92);
                p = q.v + 1;
            }
        }
        b_CheckAll();
    }
    TRACK(0, nullptr, 96);
    OV_RETURN(n);
}

// Chooses the walk by the file's organisation: keyed files go to vDIAG_IND and direct files to
// vDIAG_DIR. Any other type gets a line saying it was ignored, and with a list the run then goes
// on to the next name.
void vDIAG(CBString file) {
    OV_PROC("DIAG");
    TRACK(0, nullptr, 100);
    structFILEINFO fi;
    TRACK(0, nullptr, 101);
    fi = tFINDFILE(file);
    TRACK(0, nullptr, 102);
    if (fi.iFTYPE.v == ORG_KEYED) {
        TRACK(0, nullptr, 103);
        b_CheckAll();
        vDIAG_IND(file);
    } else if (TRACK(0, nullptr, 104) && fi.iFTYPE.v == ORG_DIRECT) {
        TRACK(0, nullptr, 105);
        b_CheckAll();
        vDIAG_DIR(file);
    } else {
        TRACK(0, nullptr, 107);
        Print("zszp", "File ", &file, " ignored not indexed nor direct", int(PE_LINE));
    }
    OV_RETURN();
}

// Runs two dcheck passes over the file through the shell, then reads it record by record so that
// vREADNEXT_IND can mend what fails to read.
void vDIAG_IND(CBString file) {
    OV_PROC("DIAG_IND");
    CBString path;
    TRACK(0, nullptr, 115);
    b_CheckAll();
    OVRIN_TO_LINUX_FILENAME(path, file);
    TRACK(0, nullptr, 116);
    // Both commands run before the file is opened on the walk's channel. They need the Linux path,
    // and the "--" keeps a path that begins with a dash from being taken as an option. Their
    // results are not looked at, so the walk follows in either case.
    System(("shell dcheck -b -- " + sSHELLARG(path)).c_str());
    TRACK(0, nullptr, 117);
    System(("shell dcheck -f -- " + sSHELLARG(path)).c_str());
    TRACK(0, nullptr, 118);
    // Write access is needed because the walk deletes and rewrites records as it meets them.
    Open(kWalk, file.c_str(), ORG_KEYED, ACC_READWRITE, CS_GEMLO);
    TRACK(0, nullptr, 119);
    b_CheckAll();
    // The first read comes before the loop because Eof is tested on the outcome of the latest
    // read.
    vREADNEXT_IND();
    TRACK(0, nullptr, 120);
    while (!Eof(kWalk)) {
        TRACK(0, nullptr, 121);
        b_CheckAll();
        vREADNEXT_IND();
        b_CheckAll();
    }
    TRACK(0, nullptr, 123);
    Close(kWalk);
    OV_RETURN();
}

// Reads the next record as string items purely to see whether it can be read; the values in the
// array are not used. Error 87 deletes the record, error 88 tries a repair through iFIXRECORD, and
// any other error is thrown on to the caller, which ends the walk.
void vREADNEXT_IND() {
    OV_PROC("READNEXT_IND");
    CBString k, r;
    TRACK(0, nullptr, 127);
    CBStringMatrix a(100);
    TRACK(0, nullptr, 128);
    b_Try(
        [&] {
            TRACK(0, nullptr, 129);
            MatReadNext(kWalk, &k, "S", &a, 0, 0);
        },
        [&](int n) {
            TRACK(0, nullptr, 131);
            switch (n) {
            case 87:
                TRACK(0, nullptr, 133);
                // k is declared outside both lambdas, so the handler works with the key that the
                // failed read left in it.
                Delete(kWalk, &k);
                TRACK(0, nullptr, 134);
                Print("zzszzp", "Record ", "\"", &k, "\"", " deleted", int(PE_LINE));
                break;
            case 88:
                TRACK(0, nullptr, 136);
                // The item-wise read has just failed on this record, so its bytes are fetched
                // unconverted for iFIXRECORD to change in place.
                RawReadKey(kWalk, &k, r);
                TRACK(0, nullptr, 137);
                // A zero result means no byte was changed; the record is then neither written back
                // nor reported as repaired.
                if (iFIXRECORD(k, r)) {
                    TRACK(0, nullptr, 138);
                    b_CheckAll();
                    IND_WRITE(GetFile(kWalk), k, r);
                    // A record left unwritten must not be reported as repaired.
                    TRACK(0, nullptr, 139);
                    if (CALL_RETURN_VALUE != 0) b_ErrorHandler(CALL_RETURN_VALUE, kWalk);
                    TRACK(0, nullptr, 140);
                    Print("zzszzp", "Record ", "\"", &k, "\"", " repaired", int(PE_LINE));
                }
                break;
            default:
                TRACK(0, nullptr, 143);
                b_Throw(n, kWalk);
            }
        });
    OV_RETURN();
}

// The counterpart of vDIAG_IND for direct files: the same read-then-test walk, without the dcheck
// passes.
void vDIAG_DIR(CBString file) {
    OV_PROC("DIAG_DIR");
    TRACK(0, nullptr, 149);
    Open(kWalk, file.c_str(), ORG_DIRECT, ACC_READWRITE, CS_GEMLO);
    TRACK(0, nullptr, 150);
    b_CheckAll();
    vREADNEXT_DIR();
    TRACK(0, nullptr, 151);
    while (!Eof(kWalk)) {
        TRACK(0, nullptr, 152);
        b_CheckAll();
        vREADNEXT_DIR();
        b_CheckAll();
    }
    TRACK(0, nullptr, 154);
    Close(kWalk);
    OV_RETURN();
}

// Works like vREADNEXT_IND, but identifies the record by its number n, which the failed read must
// leave set for the delete, the raw read and the write.
void vREADNEXT_DIR() {
    OV_PROC("READNEXT_DIR");
    CInt32 n;
    CBString r;
    TRACK(0, nullptr, 158);
    CBStringMatrix a(100);
    TRACK(0, nullptr, 159);
    b_Try(
        [&] {
            TRACK(0, nullptr, 160);
            MatReadNext(kWalk, &n, "S", &a, 0, 0);
        },
        [&](int e) {
            TRACK(0, nullptr, 162);
            switch (e) {
            case 87:
                TRACK(0, nullptr, 164);
                Delete(kWalk, n);
                TRACK(0, nullptr, 165);
                Print("zlzp", "Record ", int(n.v), " deleted", int(PE_LINE));
                break;
            case 88:
                TRACK(0, nullptr, 167);
                RawReadKey(kWalk, n, r);
                TRACK(0, nullptr, 168);
                // The number is turned into text because iFIXRECORD takes a name, which it uses
                // just for its corruption message.
                if (iFIXRECORD(Str(int(n.v)), r)) {
                    TRACK(0, nullptr, 169);
                    b_CheckAll();
                    DIR_WRITE(GetFile(kWalk), CDfp(n), r);
                    TRACK(0, nullptr, 170);
                    if (CALL_RETURN_VALUE != 0) b_ErrorHandler(CALL_RETURN_VALUE, kWalk);
                    TRACK(0, nullptr, 171);
                    Print("zlzp", "Record ", int(n.v), " repaired", int(PE_LINE));
                }
                break;
            default:
                TRACK(0, nullptr, 174);
                b_Throw(e, kWalk);
            }
        });
    OV_RETURN();
}

// Walks the record item by item, using each tag to find the next, and looks for string lengths in
// which a byte 128 has become 231. Such bytes are set back to 128 in the caller's string, whose
// size never changes. Returns -1 if a byte was changed and 0 otherwise.
CInt16 iFIXRECORD(CBString name, CBString& record) {
    OV_PROC("FIXRECORD%");
    // The six bytes that may start the item after a string; tags 6 and 9 are not among them.
    static const unsigned char kTags[] = {1, 2, 3, 4, 5, 12};
    // Positions are 64-bit: a 4-byte length near 2^32 must take the walk past the record, not
    // wrap round to an earlier place in it.
    int64_t n, p, l, q;
    CInt16 changed, f231;
    // A place past the record reads as 0 and passes for a tag (the empty string is found in any).
    auto byteAt = [&](int64_t at) -> int {
        // Positions count from 1, as in BASIC, while data() counts from 0. The range check lets
        // the walk ask for places beyond the record without reading outside it.
        return at >= 1 && at <= n ? int(static_cast<unsigned char>(record.data()[at - 1])) : 0;
    };
    auto tagAt = [&](int64_t at) {
        return at < 1 || at > n || std::memchr(kTags, byteAt(at), sizeof kTags) != nullptr;
    };
    TRACK(0, nullptr, 183);
    n = record.length();
    TRACK(0, nullptr, 184);
    p = 1;
    TRACK(0, nullptr, 185);
    changed = 0;
    TRACK(0, nullptr, 186);
    f231 = 0;
    TRACK(0, nullptr, 187);
    while (p <= n) {
        TRACK(0, nullptr, 188);
        const int tag = byteAt(p);
        // A zero tag ends the items, so whatever follows it is not examined.
        if (tag == 0) {
            TRACK(0, nullptr, 190);
            break;
        } else if (tag == 1) {
            TRACK(0, nullptr, 192);
            // The fixed steps include the tag byte itself: 3 is the tag and two bytes, 9 the tag
            // and eight, 5 the tag and four.
            p += 3;
        } else if (tag == 2 || tag == 3 || tag == 6) {
            TRACK(0, nullptr, 194);
            p += 9;
        } else if (tag == 9) {
            TRACK(0, nullptr, 196);
            p += 5;
        } else if (tag == 4) {
            TRACK(0, nullptr, 198);
            p += 1;
            TRACK(0, nullptr, 199);
            l = byteAt(p);
            TRACK(0, nullptr, 200);
            p += 1;
            TRACK(0, nullptr, 201);
            // p now stands on the first character of the text. 231 is taken as a damaged 128 only
            // if no string item (tag 4) starts 231 bytes on, and the place 128 bytes on holds a
            // tag or lies past the end. With the tag at 1, the text starts at 3 and the places
            // tested are 234 and 131.
            if (l == 231 && byteAt(p + 231) != 4 && tagAt(p + 128)) {
                TRACK(0, nullptr, 202);
                // The length byte is at position p - 1, which is index p - 2 counting from 0.
                record[int(p - 2)] = char(128);
                TRACK(0, nullptr, 203);
                l = 128;
                TRACK(0, nullptr, 204);
                changed = -1;
            }
            TRACK(0, nullptr, 206);
            p += l;
        } else if (tag == 5) {
            TRACK(0, nullptr, 208);
            p += 1;
            TRACK(0, nullptr, 209);
            l = 0;
            TRACK(0, nullptr, 210);
            // The length is stored low byte first: 231, 1, 0, 0 gives 231 + 256 = 487. f231 notes
            // that a 231 was seen and stays set for later items, but a byte is changed below only
            // where it is itself 231.
            for (int b = 0; b <= 3; ++b) {
                TRACK(0, nullptr, 211);
                if (byteAt(p + b) == 231) f231 = -1;
                TRACK(0, nullptr, 212);
                l += int64_t(byteAt(p + b)) << (8 * b);
                b_CheckAll();
            }
            TRACK(0, nullptr, 214);
            p += 4;
            TRACK(0, nullptr, 215);
            // The zero test comes in addition to tagAt because tagAt accepts a place past the end.
            // A length that runs to the end of the record or beyond is therefore checked too.
            if (f231 && (byteAt(p + l) == 0 || !tagAt(p + l))) {
                TRACK(0, nullptr, 216);
                q = p;
                TRACK(0, nullptr, 217);
                // Looks for the first byte that could be a tag and takes the distance as the real
                // length. It stops at n + 1 at the latest, since tagAt is true there.
                while (!tagAt(q)) {
                    TRACK(0, nullptr, 218);
                    q += 1;
                    b_CheckAll();
                }
                TRACK(0, nullptr, 220);
                l = q - p;
                TRACK(0, nullptr, 221);
                for (int b = 0; b <= 3; ++b) {
                    TRACK(0, nullptr, 222);
                    // A 231 is replaced only where the measured length has 128 in the same byte.
                    // For stored bytes 231, 1, 0, 0 and a measured 384, the low byte of 384 is
                    // 128, so the length becomes 128, 1, 0, 0. A measured 300 has 44 there, and
                    // the byte is left alone.
                    if (byteAt(p - 4 + b) == 231 && ((l >> (8 * b)) & 0xFF) == 128) {
                        TRACK(0, nullptr, 223);
                        record[int(p - 4 + b - 1)] = char(128);
                        TRACK(0, nullptr, 224);
                        changed = -1;
                    }
                    b_CheckAll();
                }
            }
            TRACK(0, nullptr, 228);
            // After a search l is the measured length even if no byte was changed, so the walk
            // resumes at the tag that was found.
            p += l;
        } else if (tag == 12) {
            TRACK(0, nullptr, 230);
            p += 1;
            TRACK(0, nullptr, 231);
            // A two-byte length, low byte first: 44, 1 gives 300, and the step from here is 302,
            // covering the length bytes and the data.
            l = byteAt(p) + 256 * byteAt(p + 1);
            TRACK(0, nullptr, 232);
            p += 2 + l;
        } else {
            TRACK(0, nullptr, 234);
            // Without a known tag the item's size is unknown, so the walk cannot go on. Changes
            // made earlier in the record stay and are still reported through the result.
            Print("zsp", "Corrupted record ", &name, int(PE_LINE));
            TRACK(0, nullptr, 235);
            break;
        }
        b_CheckAll();
    }
    TRACK(0, nullptr, 238);
    OV_RETURN(changed);
}

}  // namespace ovrin
