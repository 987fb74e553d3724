// The frame that translated programs share: the tables a program hands to the run time, main,
// the bookkeeping of a procedure in Error, TRY blocks, and what a utility does first (the
// prologue with its help and version options) and last (its exit codes).
//
// A translated program includes this header once, in its one source file:
//
//   OV_PROGRAM_TABLES(0)                       // OPTION BASE 0, no COMMON, no DATA
//   namespace ovrin {
//   void vDIAG(CBString file) {
//       OV_PROC("DIAG");
//       TRACK(0, nullptr, 12);
//       ...
//       OV_RETURN();
//   }
//   }
//   OV_MAIN("rowmend", 0, vMAIN)               // source name, OPTION PRIV, the main program
#pragma once

#include <csetjmp>
#include <cstring>

#include "basic/runtime.h"

namespace ovrin {

// The COMMON and DATA tables of the program (OV_PROGRAM_TABLES defines them with
// b_lArrayBase and b_bLogical).
extern CommonVar b_aCommons[];
extern Data b_Data[];

// What a procedure saves of Error on entry and puts back on a normal return, so that a later
// error is reported against the caller and the caller's ON ERROR target is in force again. A
// procedure left by an exception or a jump does not put them back.
struct b_Frame {
    const char* szProcedure;
    const char* szLabel;
    int32_t iLine;
    int32_t iSourceLine;
    std::jmp_buf jmpOnError;

    void Save(const char* name) {
        szProcedure = Error.szProcedure;
        szLabel = Error.szLabel;
        iLine = Error.iLine;
        iSourceLine = Error.iSourceLine;
        std::memcpy(jmpOnError, Error.jmpOnError, sizeof jmpOnError);
        Error.szProcedure = name;
    }
    void Restore() const {
        Error.szProcedure = szProcedure;
        Error.szLabel = szLabel;
        Error.iLine = iLine;
        Error.iSourceLine = iSourceLine;
        std::memcpy(Error.jmpOnError, jmpOnError, sizeof jmpOnError);
    }
};

// What main hands to the run time.
struct b_Program {
    const char* szSource = nullptr;  // the BASIC source's name, printed in error reports
    int iPriv = 0;                   // OPTION PRIV
    int iLock = -1;                  // OPTION LOCK, when 0 or more
    void (*pMain)() = nullptr;       // the main program
    CommonVar* pCommons = nullptr;   // null: a table holding only its end row
    Data* pData = nullptr;           // null: one empty row, registered with the count 0
    unsigned uDataRows = 0;
    bool bFetchCommon = false;
    bool bUseLink = false;
    bool bCurses = false;
};

// main, step by step: Error's source and procedure, COMMON and DATA registered, the run time
// started, OPTION PRIV (and OPTION LOCK), then the main program. The main program ends the
// process through b_Terminate; 0 comes back only when it falls off its end.
int b_Main(int argc, char** argv, const b_Program& p);

// A TRY block: the guarded statements run with Error's throw-as-int flag set, so a run-time
// error arrives as its BASIC number. The handler gets the flag cleared and the number; it
// handles the numbers it knows and throws any other on. The flag is cleared on the normal way
// out too.
template <class Body, class Handler>
void b_Try(Body body, Handler handler) {
    int number;
    try {
        Error.bCatchErrors = true;
        body();
        Error.bCatchErrors = false;
        return;
    } catch (int n) {
        number = n;
    }
    Error.bCatchErrors = false;
    handler(number);
}

// THROW of a BASIC number outside any TRY, or from a TRY's handler: the number goes to the run
// time's error handling with the channel, which reports it against the current statement and ends
// the program.
void b_Throw(int number, int channel);

// ---- Utilities

// A utility's identity: its name and version for the banner, and the topic of the help command
// ("help keyaudit"); no topic: the program has no help option.
struct b_Utility {
    const char* szName;
    const char* szVersion;
    const char* szHelpTopic = nullptr;
};

// The banner line: the name, a blank, the version, then the product's notice.
CBString b_Banner(const b_Utility& u);

// The prologue of a utility's main program, before anything else: a child of a parent that ran
// under the window manager switches the terminal layer to curses; "--help" or "-h" as the first
// argument (in any case) hands the process to the help command; "--version" or "-v" prints the
// banner and ends with 0.
void b_Prologue(const b_Utility& u);

// Exit codes of the utilities besides those of every program (BX_NORMAL, BX_FATAL, BX_BREAK).
enum : int {
    UX_OPTION = 12,  // a wrong option or option combination
};

}  // namespace ovrin

// The tables every program defines for the run time: OPTION BASE, NOT as a bitwise operation,
// an empty COMMON table and a DATA table of one empty row.
#define OV_PROGRAM_TABLES(base)                                        \
    namespace ovrin {                                                  \
    int32_t b_lArrayBase = (base);                                     \
    bool b_bLogical = false;                                           \
    CommonVar b_aCommons[] = {{0, nullptr, nullptr}};                  \
    Data b_Data[] = {{0, ""}};                                         \
    }

// Procedure entry (name: the BASIC name with its suffix, "MESSAGE%") and every normal return.
#define OV_PROC(name)           \
    ::ovrin::b_Frame ovFrame_;  \
    ovFrame_.Save(name)
#define OV_RETURN(...)          \
    do {                        \
        ovFrame_.Restore();     \
        return __VA_ARGS__;     \
    } while (0)

// main of a program without COMMON or DATA: the source name, OPTION PRIV and the main program.
// A program with OPTION LOCK fills a b_Program with iLock and calls b_Main itself.
#define OV_MAIN(source, priv, mainProc)                                                        \
    int main(int argc, char** argv) {                                                          \
        ::ovrin::b_Program ovProgram_;                                                         \
        ovProgram_.szSource = (source);                                                        \
        ovProgram_.iPriv = (priv);                                                             \
        ovProgram_.pMain = (mainProc);                                                         \
        ovProgram_.pCommons = ::ovrin::b_aCommons;                                             \
        ovProgram_.pData = ::ovrin::b_Data;                                                    \
        return ::ovrin::b_Main(argc, argv, ovProgram_);                                        \
    }
