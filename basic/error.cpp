// Error trapping: every failure of a statement arrives here as an int code, becomes a BASIC error
// number, and goes to the program's own catching, to ON ERROR GOTO, or to the report that ends
// the program.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <string>

#include "base/scr.h"
#include "basic/debugger.h"
#include "basic/runtime.h"
#include "core/errors.h"
#include "core/names.h"
#include "wman/remote.h"
#include "wman/term.h"

namespace ovrin {

namespace {

// The run time's own failures are 3000 plus a BASIC number; they reach the program's trapping
// like a mapped code, so a division by zero or a bad subscript can be handled. 3000 itself and
// numbers past the table stay fatal.
constexpr int kOwnFirst = 3001;
constexpr int kOwnLast = 3123;

struct Mapping {
    int code;
    int number;
};

// System codes with a BASIC number; every other code below 3000 has none.
constexpr Mapping kMap[] = {
    {0, 0},        {2, 30},       {4, 254},      {9, 27},       {13, 33},      {30, 33},
    {17, 119},     {19, 46},      {23, 121},     {24, 120},     {28, 31},      {39, 118},
    {1003, 35},    {1014, 35},    {1005, 46},    {1011, 32},    {1017, 253},   {1019, 28},
    {1023, 49},    {1024, 48},    {1028, 47},    {1029, 34},    {1053, 38},    {1057, 63},
    {1058, 41},    {1059, 42},    {1060, 43},    {1061, 44},    {1062, 45},    {1063, 65},
    {1064, 69},    {1087, 87},    {1088, 88},
    // A print command that could not be started, or that ran and failed, is a command that
    // cannot run, as for EXEC; the program may trap it and go on, its print file kept.
    {E_PRINTFAILED, 39},
};

// The code a program names with a BASIC number.
constexpr Mapping kReverse[] = {
    {9, 27},     {1019, 28},  {2, 30},     {28, 31},    {1011, 32},  {30, 33},    {1029, 34},
    {1014, 35},  {1053, 38},  {1058, 41},  {1059, 42},  {1060, 43},  {1061, 44},  {1062, 45},
    {19, 46},    {1028, 47},  {1024, 48},  {1023, 49},  {1057, 63},  {1063, 65},  {1064, 69},
    {1087, 87},  {1088, 88},  {1034, 89},  {39, 118},   {17, 119},   {24, 120},   {23, 121},
    {4, 254},
};

// The BASIC number of a code, or -1.
int NumberOf(int code) {
    for (const Mapping& m : kMap)
        if (m.code == code) return m.number;
    if (code >= kOwnFirst && code <= kOwnLast) return code - 3000;
    return -1;
}

bool NamesKnown() { return !t_sOvrinFname.empty() && !t_sLinuxFname.empty(); }

CBString Named(const char* format) {
    CBString text;
    text.format(format, t_sOvrinFname.c_str(), t_sLinuxFname.c_str());
    return text;
}

// Why the last converted name found no drive, when that is what failed: a drive whose folder is
// missing (or unreadable), or, for a name without a drive, a current folder on none. Empty when
// converting it again finds its drive.
CBString MissingDrive() {
    CBString name = t_sOvrinFname;
    if (name.empty()) return CBString();
    t_ovrin_fn_2_linux_fn(name.c_str());
    if (errno != ENODEV) return CBString();
    t_sOvrinFname = name;
    int colon = name.reversefind(':', name.length() - 1);
    bool ownDisks = name.find('\\') < 0;
    char drive = colon >= 0 && colon == name.length() - 2 ? name[colon + 1] : '*';
    CBString why;
    if (drive == '*') {
        CBString cwd = t_Getcwd();
        if (cwd.length() < 2 || cwd[cwd.length() - 1] != '@') return CBString();
        if (!ownDisks) return CBString();
        const char* pwd = std::getenv("PWD");
        why.format("%s: the current folder %s is on no drive; the drives are the folders /home/%s/disks/<letter>",
                   name.c_str(), pwd ? pwd : cwd.c_str(), scr.sMaster.c_str());
        return why;
    }
    if (!ownDisks || !std::isalpha(static_cast<unsigned char>(drive))) return CBString();
    CBString folder;
    folder.format("/home/%s/disks/%c", scr.sMaster.c_str(), char(std::tolower(static_cast<unsigned char>(drive))));
    struct stat st {};
    bool there = ::stat(folder.c_str(), &st) == 0;
    why.format("%s: drive %c, the folder %s, %s", name.c_str(), drive, folder.c_str(),
               there ? "cannot be read" : "is missing");
    return why;
}

// Texts of the BASIC numbers. A number whose text is a code's message shows that message; one
// whose text "replaces" shows it without the "Error n " part.
struct NumberText {
    int number;
    const char* text;  // the text itself, or null when the code below gives it
    int code;          // the code whose message is the text
};

constexpr NumberText kTexts[] = {
    {27, "File is not open", 0},
    {28, nullptr, 1019},
    {29, "Subscript range error", 0},
    {31, nullptr, 28},
    {32, nullptr, 1011},
    {34, nullptr, 1029},
    {35, nullptr, 1014},
    {36, "Out of data", 0},
    {38, nullptr, 1053},
    {41, nullptr, 1058},
    {42, nullptr, 1059},
    {43, nullptr, 1060},
    {44, nullptr, 1061},
    {45, nullptr, 1062},
    {46, nullptr, 1005},
    {47, nullptr, 1028},
    {48, nullptr, 1024},
    {50, "Division by zero", 0},
    {51, "Integer overflow", 0},
    {52, "Window is not opened", 0},
    {53, "This console does not support windowing", 0},
    {54, "Insufficient memory for WINDOW statement", 0},
    {55, "Invalid window size specified", 0},
    {56, "Advanced windowing feature not supported here", 0},
    {57, "Invalid window number", 0},
    {58, "WINDOW statement error", 0},
    {59, "Invalid ON KEY token", 0},
    {61, "ON KEY not supported on this console", 0},
    {62, "PUT COMMON failed because main task has no memory", 0},
    {63, nullptr, 1057},
    {65, nullptr, 1063},
    {68, "COMMON variable not found in main task", 0},
    {69, nullptr, 1064},
    {87, "Corrupted string in record", 0},
    {88, "Corrupted record", 0},
    {89, nullptr, 1034},
    {120, nullptr, 24},
    {121, nullptr, 23},
    {122, "Stack management overflow", 0},
    {123, "Restore to unknown line", 0},
};

}  // namespace

void b_ErrorInit() {
    Error.iState = ST_RUNNING;
    Error.bCatchErrors = false;
    Error.bOnErrorGoto = false;
    Error.szLabel = nullptr;
    Error.szErrorLabel = nullptr;
    Error.iCode = 0;
    Error.iErrorLine = 0;
    Error.iErrorSourceLine = 0;
    Error.iLine = 0;
    Error.iSourceLine = 0;
}

bool b_OvErrno2Berror(int code) {
    int number = NumberOf(code);
    iERR = int16_t(number < 0 ? 0 : number);
    return number < 0;
}

int b_Berror2OvErrno(int number) {
    for (const Mapping& m : kReverse)
        if (m.number == number) return m.code;
    return number;
}

CBString ErrorMessage(int code) {
    if (code < 3000) return t_strerror(code);
    if (code == 3001) return CBString();
    int n = code - 3000;
    CBString head;
    head.format("Error %d ", n);
    if (code > kOwnLast) return head + CBString().format("Runtime error %d", code);
    switch (n) {
    case 30:
        return NamesKnown() ? head + Named("File %s (%s) not found") : t_strerror(2);
    case 33: {
        CBString text = NamesKnown() ? head + Named("File %s (%s) is protected") : t_strerror(1);
        // A name refused for output tells whose the file is and what to do.
        std::string const named = std::string("file ") + t_sLinuxFname.c_str() + " ";
        if (Error.iCode == EACCES && NamesKnown() && std::string(t_sWriteRefused.c_str()).rfind(named, 0) == 0)
            text += ": " + t_sWriteRefused;
        return text;
    }
    case 39:
        // The print command's message names the print file kept, which the user needs.
        if (Error.iCode == E_PRINTFAILED) return head + t_strerror(E_PRINTFAILED);
        return head + CBString().format("Command %s not found", t_sOvrinFname.c_str());
    case 46: {
        // A name that finds no drive: which folder is wanted is what the user can mend.
        CBString text = head + t_strerror(1005);
        if (Error.iCode == ENODEV) {
            CBString why = MissingDrive();
            if (!why.empty()) text += "(" + why + ")";
        }
        return text;
    }
    case 49:
        return NamesKnown() ? head + Named("File %s (%s) is locked") : t_strerror(1023);
    case 118:
        return NamesKnown() ? head + Named("Directory or library %s (%s) not empty")
                            : CBString("Directory or library not empty");
    case 119:
        return NamesKnown() ? head + Named("File %s (%s) already exists") : t_strerror(17);
    default:
        break;
    }
    for (const NumberText& t : kTexts) {
        if (t.number != n) continue;
        CBString text = head + (t.text ? CBString(t.text) : t_strerror(t.code));
        // A terminal whose type has no description gets no windows: the type is what to mend.
        if (n == 53 && *TermNoScreenReason() && !TermHasNCurses())
            text += CBString().format(" (%s)", TermNoScreenReason());
        return text;
    }
    return head + CBString().format("Runtime error %d", code);
}

namespace {

// The line under a fatal report on the curses screen, while the program waits for the key that
// lets it end.
constexpr char kEndPrompt[] = "Press a key to end.";

// The fatal report shown on the curses screen, which is cleared when the screen is given back:
// it is written again after that, where it stays readable.
std::string s_sKeptReport;
// The report of an end under way, while its key wait lasts.
struct Report;
const Report* s_pEndingReport = nullptr;

// The report in its parts, as the terminal is given them.
struct Report {
    CBString parts[3];
    std::string Text() const {
        std::string text;
        for (const CBString& p : parts) text += p.c_str();
        return text + '\n';
    }
};

Report reportOf(int code) {
    Report r;
    r.parts[0].format("\r%s", ErrorMessage(code).c_str());
    if (Error.szSource && Error.szProcedure) r.parts[1].format(" in %s:%s", Error.szSource, Error.szProcedure);
    if (Error.szLabel && *Error.szLabel) r.parts[2].format(", line %s:%u\r", Error.szLabel, unsigned(iERP));
    else if (iERP != 0) r.parts[2].format(", line %u:%u\r", unsigned(iERL), unsigned(iERP));
    else r.parts[2] = CBString('\r');  // not the literal: GCC 12 falsely warns of its copy
    return r;
}

void toStandardError(const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        ssize_t k = ::write(2, text.data() + done, text.size() - done);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        done += size_t(k);
    }
}

// Prints the report, and under curses waits for a key below it, with the prompt when there is
// one; true when it went to the terminal, false when it went to standard error because the
// remote terminal service has gone.
bool print(const Report& r, const char* prompt) {
    const bool remote = Term.iEmulator == TERM_REMOTE;
    if (!remote || !t_RTermGone()) {
        for (const CBString& p : r.parts)
            if (!p.empty()) TermPrintf("%s", p.c_str());
        // The report must reach the service before the connection can be judged.
        if (remote) {
            try {
                RTermFlush();
            } catch (int) {
            }
        }
    }
    if (remote && t_RTermGone()) {
        // The report would go down the broken connection, and no key can come from there. The
        // user reads it where the program was started.
        toStandardError(r.Text());
        return false;
    }
    // Under curses the screen is restored at the end: the report must be read first, unless the
    // program was asked to end (it is kept for standard error all the same).
    if (TermHasNCurses() && !b_BreakPending()) {
        if (prompt) TermPrintf("%s", prompt);
        b_ConGetW(0);
    }
    return true;
}

// The report of a code, and the end of the program; the report is kept for standard error when
// the screen that shows it goes with the end.
void fatalEnd(int code) {
    const bool curses = TermHasNCurses();
    Report r = reportOf(code);
    // A print the end cut short is told by this report; the end need not tell it again.
    if (Error.iCode == E_PRINTFAILED) {
        CBString told = t_strerror(E_PRINTFAILED);
        if (std::string(r.parts[0].c_str()).find(told.c_str()) != std::string::npos) t_PrintStoppedTold(told);
    }
    s_pEndingReport = &r;
    if (print(r, kEndPrompt) && curses) s_sKeptReport = r.Text();
    s_pEndingReport = nullptr;
    b_Terminate(BX_FATAL);
    s_sKeptReport.clear();  // the end was cancelled
}

}  // namespace

int b_ErrorPrint(int code) {
    print(reportOf(code), nullptr);
    return code;
}

void b_ErrorFatalHandler(int code) { fatalEnd(code); }

void b_BreakInStatement(int code) {
    if (s_pEndingReport) {
        // The program was already ending on a fatal error and only waited for the key that lets
        // its report be read: the end goes on, the report kept for standard error.
        if (TermHasNCurses()) s_sKeptReport = s_pEndingReport->Text();
        s_pEndingReport = nullptr;
        b_Terminate(BX_FATAL);
        std::_Exit(BX_FATAL);
    }
    iERL = Error.iLine;
    iERP = Error.iSourceLine;
    int sig = b_BreakSignal();
    char const* name = sig == SIGINT    ? "SIGINT"
                       : sig == SIGQUIT ? "SIGQUIT"
                       : sig == SIGHUP  ? "SIGHUP"
                                        : "SIGTERM";
    Report r = reportOf(code);
    r.parts[0].format("\rStatement not done, program ended by %s", name);
    if (code) r.parts[0] += CBString(": ") + ErrorMessage(code);
    // Written to standard error once the terminal is given back, where it stays readable; the
    // end asks for no key, as the program was told to end.
    s_sKeptReport = r.Text();
    b_Terminate(BX_BREAK);
    std::_Exit(BX_BREAK);  // a break end is never cancelled
}

void b_WriteKeptReport() {
    if (s_sKeptReport.empty()) return;
    toStandardError(s_sKeptReport);
    s_sKeptReport.clear();
}

bool b_ErrorHandler(int code, int channel) {
    iERL = Error.iLine;
    iERP = Error.iSourceLine;
    iERR = b_I(code);
    iERF = b_I(channel);
    if (code == 0) return true;
    // A statement that failed while the program was being told to end (most often its wait was
    // cut short for that) is not handed to the program's error handling: the program ends.
    if (b_BreakPending()) b_BreakInStatement(code);
    if (code == 12) {
        // The report itself needs memory.
        ::operator delete(b_ReservedNew);
        b_ReservedNew = nullptr;
        std::free(b_ReservedMalloc);
        b_ReservedMalloc = nullptr;
    }
    Error.iCode = code;
    if (b_OvErrno2Berror(code)) {
        b_ErrorFatalHandler(code);
        iERR = 0;  // the end was cancelled
    }
    if (Error.bCatchErrors) throw int(iERR);
    Error.iState = ST_ON_ERROR;
    Error.szErrorLabel = Error.szLabel;
    Error.iErrorLine = Error.iLine;
    Error.iErrorSourceLine = Error.iSourceLine;
    if (Error.bOnErrorGoto) {
        b_ReleasePolls();
        DBG.OnErrorPush(Error.szSource, Error.iSourceLine);
        std::longjmp(Error.jmpOnError, 1);
    }
    fatalEnd(iERR ? 3000 + iERR : code);
    return false;
}

b_jmp* OnErrorGoto(bool on) {
    Error.bOnErrorGoto = on;
    return Error.jmpOnError;
}

int b_ErrorResume() {
    int state = Error.iState;
    Error.iState = ST_RUNNING;
    DBG.Pop();
    Error.szLabel = Error.szErrorLabel;
    Error.iLine = Error.iErrorLine;
    Error.iSourceLine = Error.iErrorSourceLine;
    return state;
}

bool b_SkipSetJmp() {
    if (Error.iState != ST_RUNNING) return true;
    if (Error.bOnErrorGoto) return false;
    if (b_bOnEventGoto && (b_iOnSignalsTraps & 0x200)) return false;
    if (b_iOnKeyGoto && (b_iOnSignalsTraps & 0x100)) return false;
    if (b_bOnMouseGoto && (b_iOnSignalsTraps & 0xfe)) return false;
    if (b_bOnTimeoutGoto && (b_iOnSignalsTraps & 0x1)) return false;
    return true;
}

}  // namespace ovrin
