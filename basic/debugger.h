// The source-level debugger of a program built for debugging: the one object DBG that the program
// reports its statements, calls and GOSUBs to, the frame stack, stepping, and the command dialogue
// on the program's own terminal (local mode) or with the outside client over one TCP connection
// (remote mode).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "basic/number.h"
#include "basic/runtime.h"
#include "platform/bstring/cbstring.h"

struct sockaddr_in;

namespace ovrin {

// A symbol of the program; the table ends with kind 0. Kind 'g' is a line label or line number,
// any other kind a procedure or function.
struct CSymbol {
    char cKind;
    const char* szName;
};

// A source line that holds executable code; the table ends with a null file.
struct CDebugLine {
    const char* szFile;
    int iLine;
};

// What a CALL or function push saves for its return.
struct CNext {
    int iNext;
    const CTypeMap* pLocals;
};

// One frame: kind c f g (CALL, function, GOSUB), e t s k m (ON ERROR, TIMEOUT, EVENT, KEY, MOUSE),
// 0 to 5 (the click handlers) or x (ON EXIT).
struct CDebugStack {
    char cKind;
    const char* szName;
    const char* szFile;
    int iLine;
    const CTypeMap* pLocals;
};

// A variable reference typed by the user: name, indices, field and subfield, part of a string,
// and for a watch the condition and the comparison value; resolved against the current
// procedure's variables, the globals and the system variables.
class CTarget {
public:
    CTarget() = default;
    CTarget(const CTypeMap* variables, const CTypeMap* globals);

    // The position after the reference, or null with the message set. string turns on the
    // string parts ({field,subfield} and [start:end]) for a name without a suffix.
    const char* Parse(const char* text, bool string);
    const CTypeMap* FindVar(const char* name) const;
    // scope 0: any scope.
    static const CTypeMap* FindVar(const CTypeMap* list, const char* name, int scope);
    // The reference as text: name, indices, field and part.
    CBString Info() const;
    // The field, then the part of the string, each only when given.
    CBString Extract(const CBString& s) const;
    static const char* SkipSpace(const char* p);
    // A decimal number labelled label for the messages; the position after it and its spaces,
    // or null with the message set.
    const char* Atoi(int& value, const char* text, const char* label);

    void InvalidCharacter(char c);

    // Two references are equal when all but the message are.
    bool operator==(const CTarget& o) const;

    const CTypeMap* pLocals = nullptr;
    const CTypeMap* pGlobals = nullptr;
    const CTypeMap* pSystem = nullptr;
    const CTypeMap* pRow = nullptr;
    int iCondition = 0;
    int iIndices = 0;
    int iRow = -1;
    int iCol = -1;
    int iField = -1;
    int iSub = -1;
    int iStart = 0;
    int iEnd = 0;
    int16_t i16 = 0;
    int32_t i32 = 0;
    b_real dValue = 0;
    CBString sValue;
    CBString sMessage;
};

// The condition texts of a watch, by its condition number.
extern const char* const szConditions[7];

// One breakpoint (a place) or watchpoint (a reference whose row is set); both share one list.
class CBreakpoint {
public:
    CBreakpoint() = default;
    CBreakpoint(const char* file, int line, const char* label, int position, const char* entry, const char* exit,
                int count);
    CBreakpoint(const CTarget& target, int count);

    bool IsWatch() const { return target.pRow != nullptr; }
    bool CheckBreakpoint() const;
    bool CheckWatchpoint();
    bool IsChanged();
    bool IsEqual();
    bool IsNotequal();
    bool IsLtequal();
    bool IsGtequal();
    bool IsLt();
    bool IsGt();
    // Locates an array element's storage; false when the element does not exist.
    bool SetPointer();
    // The value for the break message: the comparison value with a condition, else the current.
    CBString PrintValue();

    bool bEnabled = true;
    bool bDeleted = false;
    int iIgnore = 0;
    int iHits = 0;
    CBString sFile;
    int iLine = 0;
    int iPosition = 0;
    CBString sLabel;
    CBString sEntry;
    CBString sExit;
    CTarget target;
    // The reference value (comparison value, or the last value seen) and the value remembered at
    // the last firing, in the variable's own type.
    int16_t i16 = 0, i16Last = 0;
    int32_t i32 = 0, i32Last = 0;
    b_real dValue = 0, dLast = 0;
    CBString sValue, sLast;
    int16_t* p16 = nullptr;
    int32_t* p32 = nullptr;
    b_real* pDecimal = nullptr;
    CBString* pString = nullptr;
    bool bHeld = false;

private:
    // Compares the current value with the reference value: <0, 0, >0.
    int Compare();
    void Remember();
};

class CDebug {
public:
    enum { MODE_INACTIVE = 0, MODE_REMOTE = 2 };
    static constexpr int kCommandLength = 80;

    CDebug();
    ~CDebug();
    CDebug(const CDebug&) = delete;
    CDebug& operator=(const CDebug&) = delete;

    bool Active() const { return iMode != MODE_INACTIVE; }
    int Mode() const { return iMode; }

    // ---- called by the program
    void Init(int mode, const CTypeMap* globals, const CSymbol* symbols, const CDebugLine* lines,
              const char* unused1, int unused2);
    bool IsBreakpoint();
    bool Break();
    CNext CallPush(const char* file, const char* name, int line);
    CNext FunctionPush(const char* file, const char* name, int line);
    void FunctionPop(CNext& saved);
    void GosubPush(const char* file, const char* label, int line);
    void Pop();
    bool IsInit(const char* procedure, CTypeMap* variables);
    bool IsFinish();
    void Stop(int count, ...);

    // ---- called by the run time (each does nothing while inactive)
    void OnErrorPush(const char* file, int line);
    void OnTimeoutPush(const char* file, int line);
    void OnEventPush(int event, const char* file, int line);
    void OnKeyPush(int key, const char* file, int line);
    void OnMousePush(const char* file, int line);
    void OnLeftClickPush(const char* file, int line);
    void OnCenterClickPush(const char* file, int line);
    void OnRightClickPush(const char* file, int line);
    void OnLeftDclickPush(const char* file, int line);
    void OnCenterDclickPush(const char* file, int line);
    void OnRightDclickPush(const char* file, int line);
    void OnExitPush(const char* file, int line);
    void Exit();

    // ---- I/O to the client or the terminal
    void Put(int c);
    void Write(const char* s);
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int Read(CBString& text, bool keep, unsigned long length, int position);

    // The command loop and one command line; Execute is true when the program is to run on.
    void Prompt(int position);
    bool Execute(CBString& line, int& position);

    // Trap handler names, written by the program when it arms a trap.
    const char* szOnError = nullptr;
    const char* szOnMouse = nullptr;
    const char* szOnLeftClick = nullptr;
    const char* szOnCenterClick = nullptr;
    const char* szOnRightClick = nullptr;
    const char* szOnLeftDclick = nullptr;
    const char* szOnCenterDclick = nullptr;
    const char* szOnRightDclick = nullptr;
    const char* szOnTimeout = nullptr;
    const char* aszOnEvent[64] = {};
    const char* aszOnKey[512] = {};
    const char* szOnExit = nullptr;

    // ---- breakpoints and watchpoints
    // Index of the first live breakpoint at the first place given, or -1.
    int FindBreakpoint(const char* file, int line, const char* label, int position, const char* entry,
                       const char* exit) const;
    int FindWatchpoint(const CTarget& target) const;
    // Each returns the breakpoint's index.
    int SetBreakAtLineNumber(const char* file, int line, int count);
    int SetBreakAtLinePos(const char* file, int position, int count);
    int SetBreakAtLineLabel(const char* file, const char* label, int count);
    int SetBreakAtProcInit(const char* name, int count);
    void SetBreakAtProcExit(const char* name);
    // Each returns the index of the breakpoint cleared, or -1.
    int ClearBreakAtLineNumber(const char* file, int line);
    int ClearBreakAtLinePos(const char* file, int position);
    int ClearBreakAtLineLabel(const char* file, const char* label);
    int ClearBreakAtProcInit(const char* name);
    // number 0: all of them; false when there is no such breakpoint.
    bool EnableBreakpoint(long number, bool on);
    bool DeleteBreakpoint(long number);
    // The watchpoint's index, or -1 with nothing set.
    int SetWatchpoint(CTarget& target, const char* rest);
    // The count of an "after" clause, or -1 with the message written.
    int ParseAfter(const char* text);
    // A string constant; errno EINVAL with the message written on failure.
    CBString ParseString(const char* text, const char** end);
    bool CheckDims(const CTarget& target);
    bool CheckSimpleType(const CTarget& target);
    static bool CheckRowCol(const CTarget& target);
    const std::vector<CBreakpoint>& Breakpoints() const { return vBreakpoints; }

    const std::vector<CDebugStack>& Frames() const { return vStack; }
    const std::vector<CBString>& History() const { return vHistory; }

    // The names of the scopes of variable rows, by scope number; 9 to 12 are record members.
    static const char* const acszScope[13];
    // The pager after one printed line: false when the user asked to stop the output.
    bool ContinueOrQuit();

private:
    friend class CDebugPrinter;
    // The commands that print variables, change them, show the frames and list the source.
    void CmdPrint(const std::string& rest);
    void PrintVariable(const char* text);
    void CmdSet(const std::string& rest);
    void CmdVars(const std::string& rest);
    void CmdBacktrace();
    void CmdList(const std::string& rest, int& position, bool next);
    void CmdSource(const std::string& rest);

    // Talking to a connected client; otherwise everything goes to the terminal.
    bool Remote() const { return iMode == MODE_REMOTE && iClient >= 0; }
    bool Server();
    // Whether the accepted client at peer may be served: 1 when its socket belongs to this
    // program's user or root (or it comes from another host where the server was opened to
    // them), 0 when not, -1 with errno when the machine's socket tables cannot be read.
    int CheckPeer(int client, const sockaddr_in& peer) const;
    // Local mode whose console input has ended: nobody is left to answer a prompt.
    bool LocalInputEnded() const;
    // The length of the command line's edit field.
    int FieldLength() const;
    void Push(char kind, const char* name, const char* file, int line);
    // Lists count lines from start; returns the line after the last one listed.
    int List(int start, int count);
    bool Count(const CBString& arg, int& count);
    int Append(const CBreakpoint& b);
    // The commands of breakpoints and watchpoints.
    void CmdBreak(const std::string& rest);
    void CmdClear(const std::string& rest);
    void CmdNumbered(int command, const std::string& rest);
    void CmdInfo();
    void CmdWatch(const std::string& rest);
    // Splits a place into module and name; false with nothing to look at.
    void SplitPlace(const std::string& place, std::string& module, std::string& name) const;
    bool HasLine(const char* file, int line) const;
    void SendRaw(const char* data, size_t n);
    void CloseSockets();

    int iMode = MODE_INACTIVE;
    CBString sBreakMessage;
    CBString sLastCommand;
    CBString sLastPrinted;
    char cFormat = 0;
    const CDebugLine* pLines = nullptr;
    const CSymbol* pSymbols = nullptr;
    const CTypeMap* pLocals = nullptr;
    const CTypeMap* pGlobals = nullptr;
    int iCharSet = 512;
    int iListCount = 10;
    int iPagerLines = 0;
    int iNext = 0;
    int iStep = 0;
    int iIndent = 0;
    int iListen = -1;
    int iClient = -1;
    // The server listens beyond loopback (a setting named another address).
    bool bRemoteHosts = false;
    size_t iHistoryCursor = 0;
    std::vector<CBreakpoint> vBreakpoints;
    // The lines and source positions at which an enabled place breakpoint may stop, so that the
    // check before a statement is two bit tests while none of them is here. Breakpoints change
    // only at the prompt, where the sets are marked stale; a watch or a label breakpoint is
    // looked at before every statement as it stands.
    void BuildPlaces();
    bool bPlacesStale = true;
    bool bEveryStatement = true;
    std::vector<uint64_t> vPlaceLines, vPlacePositions;
    std::vector<CBString> vHistory;
    std::vector<CDebugStack> vStack;
};

extern CDebug DBG;
// The system variables the debugger shows: CALL_RETURN_VALUE and CSI_RETURN_CODE, each under
// both spellings; a row of type 0 ends the list.
extern const CTypeMap pSysVars[];

}  // namespace ovrin
