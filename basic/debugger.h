// The source-level debugger of a program built for debugging: the one object DBG that the program
// reports its statements, calls and GOSUBs to, the frame stack, stepping, and the command dialogue
// on the program's own terminal (local mode) or with the outside client over one TCP connection
// (remote mode).
#pragma once

#include <cstdint>
#include <vector>

#include "basic/runtime.h"
#include "platform/bstring/cbstring.h"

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

    const std::vector<CDebugStack>& Frames() const { return vStack; }
    const std::vector<CBString>& History() const { return vHistory; }

private:
    // Talking to a connected client; otherwise everything goes to the terminal.
    bool Remote() const { return iMode == MODE_REMOTE && iClient >= 0; }
    bool Server();
    // Local mode whose console input has ended: nobody is left to answer a prompt.
    bool LocalInputEnded() const;
    // The length of the command line's edit field.
    int FieldLength() const;
    void Push(char kind, const char* name, const char* file, int line);
    // Lists count lines from start; returns the line after the last one listed.
    int List(int start, int count);
    bool Count(const CBString& arg, int& count);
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
    size_t iHistoryCursor = 0;
    std::vector<CBString> vHistory;
    std::vector<CDebugStack> vStack;
};

extern CDebug DBG;
// The system variables the debugger shows: CALL_RETURN_VALUE and CSI_RETURN_CODE, each under
// both spellings; a row of type 0 ends the list.
extern const CTypeMap pSysVars[];

}  // namespace ovrin
