/*
 * Splits and quotes ISAM file names, runs dcheck on a file and interprets the lines it reports. A
 * caller opens the report on a channel, reads until iISSTRUCTURE accepts a line, then hands the
 * next one to dRECORDLENGTH.
 */
#include "utils/include/isamnames.h"

#include "basic/control.h"
#include "basic/files/channel.h"
#include "basic/files/print.h"
#include "basic/numeric.h"
#include "basic/program.h"
#include "basic/strings.h"

namespace ovrin {

CBString sDATAEXT() {
    OV_PROC("DATAEXT$");
    CBString result;
    TRACK(0, nullptr, 6);
    if (Val(GetEnv("b_bkisam")) != 0) result = ".bkd";
    else result = ".dat";
    OV_RETURN(result);
}

CBString sSHELLARG(CBString text) {
    OV_PROC("SHELLARG$");
    TRACK(0, nullptr, 12);
    // For example, it's becomes 'it'\''s'.
    CBString result = "'" + Replace(text, "'", "'\\''") + "'";
    OV_RETURN(result);
}

void vSPLITNAME(CBString& f, CBString& d) {
    OV_PROC("SPLITNAME");
    TRACK(0, nullptr, 40);
    // Cleared first, so a name without a colon gives an empty drive part, not the caller's old
    // value.
    d = CBString();
    TRACK(0, nullptr, 41);
    const int p = Sch(1, f, ":");
    TRACK(0, nullptr, 42);
    if (p) {
        TRACK(0, nullptr, 43);
        // Taken before f is cut: stock:1 has p = 6, giving d = :1 and then f = stock.
        d = Right(f, p);
        TRACK(0, nullptr, 44);
        f = Left(f, p - 1);
    }
    TRACK(0, nullptr, 46);
    // A name of three characters has no extension: the search finding none (0) must not pass
    // for the position length - 3.
    const int e = Sch(1, f, sDATAEXT());
    TRACK(0, nullptr, 47);
    // With .dat, stock.dat has length 9 and e = 6, so five characters stay; a.dat.dat has e = 2
    // and stays whole. Both extensions must keep four characters for these offsets to hold.
    if (e > 0 && e == int(f.length()) - 3) f = Left(f, int(f.length()) - 4);
    OV_RETURN();
}

void vOPENSTRUCTURE(CInt16 ch, CBString name) {
    OV_PROC("OPENSTRUCTURE");
    TRACK(0, nullptr, 17);
    const CBString command = "dcheck -h -- " + sSHELLARG(LinuxFile(name.c_str()));
    Open(ch.v, command.c_str(), ORG_PIPE, ACC_READ, kModeUtf8 + kModeLf);
    OV_RETURN();
}

CInt16 iISSTRUCTURE(CBString line, CBString name) {
    OV_PROC("ISSTRUCTURE%");
    TRACK(0, nullptr, 22);
    // The whole line is compared, so text after the word structure makes it fail.
    const CInt16 result = line == LinuxFile(name.c_str()) + " structure" ? -1 : 0;
    OV_RETURN(result);
}

CDfp dRECORDLENGTH(CBString line) {
    OV_PROC("RECORDLENGTH");
    TRACK(0, nullptr, 28);
    CDfp r = Val(Right(line, Sch(1, line, ":") + 2));
    TRACK(0, nullptr, 29);
    // 32767 still passes; 32768 is reported and becomes -1, which callers must test for.
    if (r.v > kDscMax) {
        TRACK(0, nullptr, 30);
        Print("zdzp", "Record length", r, "is above 32767, no description written", int(PE_LINE));
        TRACK(0, nullptr, 31);
        r = b_real(-1);
    }
    TRACK(0, nullptr, 33);
    OV_RETURN(r);
}

}  // namespace ovrin
