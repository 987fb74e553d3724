// The shape of a translated BASIC program, written by hand. No translator is at hand, so the
// tests of the run time are programs that do what translated code does, in the same order, with
// the same records: main's start-up, procedure entry and exit, the step before each statement,
// the trap and GOSUB jump buffers, and the error frames around statements. main and the procedure
// frame are the run time's own (basic/program.h), as translated programs use them.
//
// A program includes this header, defines its procedures with KIT_PROC/KIT_RETURN, its main
// procedure vMAIN, and ends with KIT_MAIN(...). Scenarios are picked by the first command
// argument (upper-cased by the argument conversion, as every program sees it).
#pragma once

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "basic/program.h"
#include "basic/runtime.h"
#include "core/init.h"
#include "wman/term.h"

// A program built under OPTION BASE 1 defines KIT_OPTION_BASE as 1 before including this.
#ifndef KIT_OPTION_BASE
#define KIT_OPTION_BASE 0
#endif

namespace ovrin {
// What every translated program defines.
int32_t b_lArrayBase = KIT_OPTION_BASE;
bool b_bLogical = false;
// The run time's own is false; a program that defines it decides for itself.
bool b_bDynArray = false;
}  // namespace ovrin

namespace kit {

using namespace ovrin;

// What a procedure saves on entry and puts back on every return: the run time's frame.
using Frame = ovrin::b_Frame;

// What main passes to the run time; the defaults are those of a program without COMMON, DATA,
// OPTION PRIV or served files.
struct Program {
    const char* source = "kit.b";
    CommonVar* common = nullptr;
    Data* data = nullptr;
    int dataRows = 0;
    bool fetchCommon = true;
    bool useLink = false;
    bool curses = false;
    int priv = 0;
    void (*mainProc)() = nullptr;
};

// main, step by step as a translated program does it (the run time's frame).
inline int Main(int argc, char** argv, const Program& p) {
    b_Program frame;
    frame.szSource = p.source;
    frame.iPriv = p.priv;
    frame.pMain = p.mainProc;
    frame.pCommons = p.common;
    frame.pData = p.data;
    frame.uDataRows = unsigned(p.dataRows);
    frame.bFetchCommon = p.fetchCommon;
    frame.bUseLink = p.useLink;
    frame.bCurses = p.curses;
    return b_Main(argc, argv, frame);
}

// The program's arguments after its name, as converted at start-up.
inline std::string Arg(int i) {
    if (i < 0 || size_t(i) >= t_asCmdargs.size()) return "";
    return std::string(t_asCmdargs[size_t(i)].c_str());
}

// Output as a BASIC program writes it: through the terminal layer, unbuffered.
inline void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void Say(const char* format, ...) {
    char text[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    TermWrite(text);
}

// The statement a handler-less program runs: errors go to the run time's handler, which answers
// whether to run the statement again.
// The handler is called after the catch has ended: it may jump to ON ERROR or throw the BASIC
// number, and must not leave the caught code behind when it does.
template <typename F>
void Statement(F f) {
    b_Guarded(f);
}

// A statement whose errors the program handles itself: the BASIC error number the handler
// throws back, or 0.
template <typename F>
int Catch(F f) {
    try {
        Error.bCatchErrors = true;
        Statement(f);
        Error.bCatchErrors = false;
        return 0;
    } catch (int number) {
        Error.bCatchErrors = false;
        return number;
    }
}

}  // namespace kit

// Procedure entry and every return.
#define KIT_PROC(name) OV_PROC(name)
#define KIT_RETURN(...) OV_RETURN(__VA_ARGS__)

// Before each statement: where the program is, then the poll.
#define STEP(line, label, src) (::ovrin::TRACK(line, label, src), ::ovrin::b_CheckAll())

// The program's own arithmetic, statement by statement (errors to the run time's handler).
#define STMT(...) ::kit::Statement([&] { __VA_ARGS__; })
#define CATCH(...) ::kit::Catch([&] { __VA_ARGS__; })

// ON ERROR GOTO label.
#define ON_ERROR_GOTO(label)                              \
    do {                                                  \
        ::ovrin::Error.bOnErrorGoto = true;               \
        if (setjmp(::ovrin::Error.jmpOnError)) goto label; \
    } while (0)

// ON EXIT GOTO label: the ON EXIT code runs when the run time jumps with 1.
#define ON_EXIT_GOTO(label) \
    if (setjmp(::ovrin::OnExitGoto(true)) == 1) goto label
#define ON_EXIT_CALL(routine) ::ovrin::OnExitCall(routine)

// GOSUB label ... RETURN. Variables changed between the two must be globals (translated code
// keeps them there) or volatile.
#define GOSUB(label) \
    if (setjmp(::ovrin::b_AllocGosub()) == 0) goto label
#define RETURN_GOSUB() longjmp(::ovrin::b_gosub_stack[--::ovrin::b_gosub_calls], 1)

#define KIT_MAIN(...)                                      \
    int main(int argc, char** argv) {                      \
        static const ::kit::Program kitProgram_{__VA_ARGS__}; \
        return ::kit::Main(argc, argv, kitProgram_);       \
    }
