// The contract between a translated BASIC program and the run time: what the program defines,
// the records and globals that translated code reads and writes directly, start-up, the poll
// between statements, the orderly end with ON EXIT, and the OPTION statements.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "basic/number.h"
#include "platform/bstring/cbstring.h"

namespace ovrin {

// One jump buffer (jmp_buf is an array of one of these); setjmp and longjmp take its address.
using b_jmp = std::remove_extent_t<std::jmp_buf>;

// The translator's description of one variable or TYPE member.
struct CTypeMap {
    char cType;               // d i l e s t c (upper case: an array); 0 ends a member list
    int32_t iScope;           // debugger scope; 9 to 12 mark members of a record
    const char* szTypeName;   // record, class or enumeration type
    const char* szName;       // BASIC name in upper case; null ends a variable list
    void* pAddress;           // the variable or the array object
    const CTypeMap* pNested;  // member rows of a record; an array of records: its descriptor row
    int32_t* piDims;          // number of dimensions; null for a single variable
    int32_t* piFirst;         // element counts of the two dimensions
    int32_t* piSecond;
    size_t nElementSize;      // bytes of one element's block of member rows
};

// The base of an array of TYPE records: its shape, and one row describing the array itself so
// that DATA and the debugger find the shape through a type map. A dimension counts the index-0
// element that OPTION BASE 0 adds.
class CTypeBase {
public:
    int32_t dim1 = 0;
    int32_t dim2 = 0;
    int32_t ndims = 0;
    CTypeMap map;

    CTypeBase();
    // The row describes this object, so a copy describes itself, not its source.
    CTypeBase(const CTypeBase& other);
    CTypeBase& operator=(const CTypeBase& other);

    int Ubound(int n) const;
    // The block of a MAT operation: rows and columns (0: the whole dimension) become counts
    // including the base offset; returns rows x columns. Throws 3029 for a negative count or a
    // block larger than the array.
    int Normalize(int& rows, int& columns) const;
};

// A COMMON variable; a row with type 0 ends the table.
struct CommonVar {
    char cType;
    const char* szName;
    void* pAddress;
};

// One DATA item with the source line it stands on.
struct Data {
    unsigned int uLine;
    const char* szItem;
};

// Where the program is, and how its errors are trapped. Translated code writes it directly, so
// the field order is part of the contract.
struct ErrorRecord {
    int32_t iState;       // 0 running, 1 ON ERROR, 2 ON TIMEOUT, 3 ON KEY, 4 ON MOUSE, 5 ON EVENT, 6 ON EXIT
    bool bCatchErrors;    // the program catches the current statement's errors itself
    bool bOnErrorGoto;
    const char* szSourcePath;
    const char* szLabel;
    const char* szErrorLabel;
    const char* szSource;
    const char* szProcedure;
    int32_t iCode;
    int32_t iErrorLine;
    int32_t iErrorSourceLine;
    int32_t iLine;
    int32_t iSourceLine;
    std::jmp_buf jmpOnError;
};

enum : int32_t {
    ST_RUNNING = 0,
    ST_ON_ERROR = 1,
    ST_ON_TIMEOUT = 2,
    ST_ON_KEY = 3,
    ST_ON_MOUSE = 4,
    ST_ON_EVENT = 5,
    ST_ON_EXIT = 6,
};

// Exit codes of a BASIC program.
enum : int {
    BX_NORMAL = 0,
    BX_INIT = 1,
    BX_NOMEMORY = 12,
    BX_SIGNAL = 200,  // plus the signal number
    BX_FATAL = 253,
    BX_BREAK = 254,
};

// Defined by the translated program.
extern int32_t b_lArrayBase;
extern bool b_bLogical;

extern ErrorRecord Error;

extern int16_t iERR;
extern int32_t iERL;
extern int32_t iERP;
extern int16_t iERF;
extern int32_t CALL_RETURN_VALUE;
extern int32_t CSI_RETURN_CODE;
extern int32_t CMDARGS;
extern bool b_bStop;
extern bool b_bUseLink;
extern bool b_bDynArray;
extern char* b_szNull;

extern std::jmp_buf* b_gosub_stack;
extern uint16_t b_gosub_calls;
extern uint16_t b_gosub_max;

extern bool b_bOnExitGoto;
extern int (*b_OnExitCall)();
extern std::jmp_buf b_exit_goto;

extern int32_t b_iOnSignalsTraps;
extern int32_t b_iOnSignalsCalls;
extern bool b_bOnTimeoutGoto;
extern int32_t b_iOnKeyGoto;
extern bool b_bOnMouseGoto;
extern bool b_bOnEventGoto;

extern void* b_ReservedNew;
extern void* b_ReservedMalloc;

// Before each statement: where the program is. Returns true so that it can stand in a condition.
inline int TRACK(int32_t line, const char* label, int32_t sourceLine) {
    Error.iLine = line;
    Error.szLabel = label;
    Error.iSourceLine = sourceLine;
    return -1;
}

bool b_Init(int argc, char** argv, bool curses);
// Ends the program; returns (2) only when an ON EXIT CALL routine cancels the end.
int b_Terminate(int code);
void b_Signal(int sig);
void b_Sigfpe(int sig);
b_jmp* OnExitGoto(bool on);
void OnExitCall(int (*routine)());

// The poll between statements.
void b_CheckAll();
// A trap leaving by a jump from inside the poll (or from a routine it called) frees what the
// poll holds first.
void b_ReleasePolls();
// A break signal (SIGINT with the break flag, SIGQUIT, SIGTERM) only marks itself; every poll,
// every wait loop and every read a signal interrupts ends the program through this.
void b_CheckBreak();
bool b_BreakPending();
// The signal that asked for the break (SIGINT, SIGQUIT or SIGTERM), or 0.
int b_BreakSignal();
// A break that came while a statement waited (for a lock, or in a call the signal cut short)
// ends the program with BX_BREAK, after a line on standard error that names the statement left
// undone, where it stands and why it had not got through (code, 0 for none). Never returns.
[[noreturn]] void b_BreakInStatement(int code);
// Installs a signal handler that a throw or a jump may leave (the signal is not held blocked).
void b_InstallHandler(int sig, void (*handler)(int), int flags);

// The next free GOSUB entry, counted in use; the stack grows by 16 when full (throws 12).
b_jmp* b_AllocGosub();

void b_Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The Linux shell line for a command line of the system; throws 22 when it yields nothing.
CBString b_CommandLine(const char* text);

// The debugger's end: run by the clean-up and before CHAIN, LINK, QUIT or RUN replace the
// process image; null in a program without the debugger.
extern void (*b_DebuggerExit)();

// True once the clean-up has run.
bool b_ExitDone();

// OPTION statements.
void OptionCase(const char* s);
void OptionComma();
void OptionNocomma();
void OptionDateform(int n);
void OptionDateform(const char* s);
void OptionDatein(int n);
void OptionDateout(int n);
void OptionPriv(int n);
void OptionPrompt(const char* s);
void OptionLock(int n);
void OptionVersion(const char* a, const char* b);

// ---- DATA, READ and RESTORE.
// Registers the program's DATA table; the next READ takes its first row.
void b_InitData(Data* table, unsigned int rows);
// READ: per descriptor letter (d, i, l, s, or t with the record's member list) the address of
// the variable.
void ReadData(const char* descriptor, ...);
// MAT READ: per letter (D, I, L, S, or T with the array's own row) the array, then the row and
// column counts (0: up to the bound).
void MatReadData(const char* descriptor, ...);
// RESTORE: the next READ takes the first item at or after the line.
void Restore(unsigned int line);

// ---- Error trapping.
void b_ErrorInit();
// Every statement hands its failures here. True only for code 0 (run the statement again);
// otherwise it throws the BASIC number to a program that catches its errors, jumps to ON ERROR
// GOTO, or reports the error and ends the program (false only when ON EXIT cancels that end).
bool b_ErrorHandler(int code, int channel);
// Runs a statement's work; each failure (an int code, or 12 for memory that cannot be had) goes
// to b_ErrorHandler with the statement's channel, outside the catch, and the work runs again while
// the handler asks for it. False when the handler gave up.
template <class F>
bool b_Guarded(F work, int channel = 0) {
    for (;;) {
        int code;
        try {
            work();
            return true;
        } catch (int c) {
            code = c;
        } catch (const std::bad_alloc&) {
            code = 12;
        }
        if (!b_ErrorHandler(code, channel)) return false;
    }
}
// Sets iERR to the BASIC number of a code (0 when none); true when the code has none.
bool b_OvErrno2Berror(int code);
// The code behind a BASIC number; other numbers come back unchanged.
int b_Berror2OvErrno(int number);
// The message of a code as the error report shows it.
CBString ErrorMessage(int code);
// Prints the report of a code (message and where the program stands); returns the code.
int b_ErrorPrint(int code);
// Prints the report and ends the program with 253.
void b_ErrorFatalHandler(int code);
// Writes to standard error the fatal report that the curses screen showed, once that screen is
// given back at the end; nothing when there is none.
void b_WriteKeptReport();
b_jmp* OnErrorGoto(bool on);
// RESUME: back to the line of the trapped error; returns the state before.
int b_ErrorResume();
// Whether translated code may leave its jump buffers as they are at this point.
bool b_SkipSetJmp();

// Neighbours of start-up and the end, each filled in by the statements it belongs to.
// One key from the console (0 when none can be read).
int b_ConGetW(int flags);
// The same for a look at keys typed ahead, which never waits for the user: *none is set when no
// unit could be had without waiting.
int b_ConLookW(int flags, bool* none);
void b_CommonInit(CommonVar* table, bool fetch);
void b_CommonGet();
void b_CommonClear();
void b_ConInit();
void b_ConExit();
void b_EventInit();
void b_EventExit();
void b_CheckEvents();
void b_OnKeyInit();
void b_OnKeyExit();
void b_MtaskInit();
void b_MtaskExit();
int b_GetLinks();

}  // namespace ovrin
