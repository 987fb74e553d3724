/*
 * Builds the message for an error code and holds the details that some messages need. t_strerror
 * chooses by the range of the code: a number of the ISAM library, one of the system's own texts,
 * or the platform's text. A few of the system's codes are filled from globals that are read only
 * when the message is built, so the text must be fetched before another failure changes them. The
 * list of stopped prints is apart from this: t_PrintStoppedTold takes out a message that has
 * already been shown.
 */
#include "core/errors.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/filemngr.h"
#include "core/names.h"

namespace ovrin {

int t_iFatalIsamError = 0;
CBString t_sPrintCommand;
CBString t_sPrintFile;
int t_iPrintError = 0;
int t_iPrintStatus = 0;
CBString t_sPrintMessage;
int t_iPrintStopped = 0;
CBString t_sPrintsStopped;
CBString t_sWriteRefused;

// Takes one message off the list by matching it as a whole line, so that a message which is only
// part of a longer one does not match. If the same text stands there twice, the first goes and the
// second stays; a text that is not there changes nothing.
void t_PrintStoppedTold(CBString const& message) {
    // With a line end put before the first, every message is a line end, its text and a line end.
    std::string all = "\n" + std::string(t_sPrintsStopped.c_str());
    std::string line = "\n" + std::string(message.c_str()) + "\n";
    size_t at = all.find(line);
    if (at == std::string::npos) return;
    // One line end less than the match is erased, as the closing one also opens the next message.
    // With A and B listed and A told, "\nA\nB\n" loses "\nA" and becomes "\nB\n"; dropping the
    // added line end leaves "B\n".
    all.erase(at, line.size() - 1);
    t_sPrintsStopped = CBString(all.substr(1));
}

// Texts of the system's own codes, indexed by code - 1000. The entries of 1001, 1033, 1034, 1045,
// 1046 and 1050 are formats that t_strerror fills itself.
char const* const _strerror[] = {
    "Insufficient privilege",  // 1000
    "Print command %s could not be started (%s), print file %s kept",  // 1001
    "Drive code missing or invalid",  // 1002
    "Invalid mode opening file",  // 1003
    "Invalid function parameter",  // 1004
    "Device not attached",  // 1005
    "Disk is not mounted",  // 1006
    "Member file not found",  // 1007
    "Library not found",  // 1008
    "File name missing",  // 1009
    "Can't detach disk s",  // 1010
    "Directory is full",  // 1011
    "Destination file name missing",  // 1012
    "Source file name missing",  // 1013
    "Invalid access mode",  // 1014
    "Invalid mode for IFS",  // 1015
    "Invalid file name",  // 1016
    "Account not found",  // 1017
    "Directory or library not found",  // 1018
    "File is still open",  // 1019
    "Key too large",  // 1020
    "Record too large",  // 1021
    "Record deadlock",  // 1022
    "File is locked",  // 1023
    "Record is locked",  // 1024
    "File type missing",  // 1025
    "No PID available",  // 1026
    "Rename across drive",  // 1027
    "Truncated record",  // 1028
    "Truncated or invalid key",  // 1029
    "Internal bad format description in binary file I/O call",  // 1030
    "No ISAM engine configured. Set at least one of b_vbisam, b_vcisam, b_disam, b_cisam to 1",  // 1031
    "ISAM driver forbids OPEN and CLOSE during a transaction",  // 1032
    "Fatal error %d in COMMIT or ROLLBACK",  // 1033
    "Corrupted file or common memory %s (%s)",  // 1034
    "Invalid format definition",  // 1035
    "Index number out of range",  // 1036
    "Invalid index definition",  // 1037
    "Key map length mismatch",  // 1038
    "Key mappings missing",  // 1039
    "ISAM file is not empty",  // 1040
    "INDEX ADD or DELETE must occur before record access",  // 1041
    "Text records not allowed in multi-keys files",  // 1042
    "Environment variable b_sqlbase not found",  // 1043
    "Incomplete b_sqlbase connect string",  // 1044
    "SQL connection failed or was refused. %s",  // 1045
    "%s",  // 1046
    "Can't connect to panelhub display service",  // 1047
    "Can't connect to storehub files service",  // 1048
    "Too many fields in SQL record",  // 1049
    "Invalid SQL field definition '%s'",  // 1050
    "LINDEXED is not supported",  // 1051
    "Spooler queue is full",  // 1052
    "Invalid file channel... out of range",  // 1053
    "Can't create a library in a library",  // 1054
    "File type missing",  // 1055
    "Invalid file name",  // 1056
    "File must be locked",  // 1057
    "Duplicate record",  // 1058
    "Primary key change attempt",  // 1059
    "No C-ISAM description file (.dsc)",  // 1060
    "Invalid C-ISAM description file (.dsc)",  // 1061
    "Truncated field",  // 1062
    "Variable length record not supported",  // 1063
    "Invalid access method",  // 1064
};
// Codes 1000 to 1064 make 65 entries. The table is indexed without a further check, so a new code
// needs its entry at the right place, this count and the upper bound in t_strerror changed
// together.
static_assert(sizeof(_strerror) / sizeof(_strerror[0]) == 65);

namespace {

// Gives an empty text while there is no manager or no SQL driver, so callers can join it to a
// message without a test.
CBString SqlText() {
    if (!FileMngr || !FileMngr->pSql) return CBString();
    return t_SqlErrorText(*FileMngr->pSql);
}

// Both names are needed; with one missing the message leaves out the pair rather than show empty
// brackets.
bool NamesKnown() { return !t_sOvrinFname.empty() && !t_sLinuxFname.empty(); }

// " name (linux path)" after the last conversion, else nothing.
CBString NamesPart() {
    if (!NamesKnown()) return CBString();
    return " " + t_sOvrinFname + " (" + t_sLinuxFname + ")";
}

// How the print command failed, with its own words when it gave any.
CBString PrintFailed(int code) {
    CBString msg, why;
    // The order of the tests matters: a stop is looked at first, then the errno of the start, and
    // the wait status last, since it means something only for a command that ran. A value left in
    // t_iPrintStopped by an earlier print would hide the reason of a later one.
    if (t_iPrintStopped != 0)
        return msg.format("Ovrin error %d: Print command %s %s (the program was asked to end), print file %s kept ",
                          code, t_sPrintCommand.c_str(), t_iPrintStopped == kPrintEnded ? "was stopped" : "was not started",
                          t_sPrintFile.c_str());
    if (t_iPrintError != 0)
        return msg.format("Ovrin error %d: Print command %s could not be started (%s), print file %s kept ", code,
                          t_sPrintCommand.c_str(), std::strerror(t_iPrintError), t_sPrintFile.c_str());
    // On Linux a wait status of 9 reads as "ended by signal 9" and one of 256 as "ended with
    // status 1".
    if (WIFSIGNALED(t_iPrintStatus))
        why.format("ended by signal %d", WTERMSIG(t_iPrintStatus));
    else
        why.format("ended with status %d", WEXITSTATUS(t_iPrintStatus));
    if (!t_sPrintMessage.empty()) why += " (" + t_sPrintMessage + ")";
    return msg.format("Ovrin error %d: Print command %s %s, print file %s kept ", code, t_sPrintCommand.c_str(),
                      why.c_str(), t_sPrintFile.c_str());
}

}  // namespace

// Codes from 2000 up show the ISAM number, so 2107 becomes "C-ISAM error 107". Codes between 1065
// and 1999 and negative ones match no range and end at the platform's text.
CBString t_strerror(int code) {
    CBString msg;
    if (code >= 2000) return msg.format("C-ISAM error %d", code - 2000);
    if (code >= 1000 && code <= 1064) {
        // Each entry with a conversion in it has its own case, so its raw "%s" or "%d" does not
        // reach the user.
        switch (code) {
        case E_PRINTFAILED:
            return PrintFailed(code);
        case 1033:
            return msg.format("Fatal error %d in COMMIT or ROLLBACK", t_iFatalIsamError);
        case 1034:
            return "Corrupted file or common memory" + NamesPart();
        case 1045:
            return "SQL connection failed or was refused. " + SqlText();
        case 1046:
            return SqlText();
        case 1050:
            return "Invalid SQL field definition '" + SqlText() + "'";
        default:
            // The entry is passed as an argument, not as the format. Code 1023 takes entry 23 and
            // gives "Ovrin error 1023: File is locked ".
            return msg.format("Ovrin error %d: %s ", code, _strerror[code - 1000]);
        }
    }
    // An errno value, below the ranges tested above; it is caught before the general text to
    // remind the user that the suffix counts towards the length.
    if (code == ENAMETOOLONG) {
        if (!NamesKnown()) return "File name too long. Keep space for .bkd, .bki or .dir suffixes";
        return "File name" + NamesPart() + " too long. Keep space for .bkd, .bki or .dir suffixes";
    }
    return msg.format("Linux error %d: %s", code, std::strerror(code));
}

}  // namespace ovrin
