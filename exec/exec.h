// The EXEC script interpreter: one Parser record for the whole run, the typed values a script
// computes, the variable table, the tokenizer, the evaluator and the command-line expansion.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "core/datetime.h"
#include "platform/bstring/cbstring.h"

namespace ovexec {

enum TokenType : int32_t {
    NotAToken,
    TokenStatement,
    TokenFunction,
    TokenInteger,
    TokenFloat,
    TokenString,
    TokenSemiColon,
    TokenBeginGroup,
    TokenEndGroup,
    TokenBeginIndex,
    TokenEndIndex,
    TokenEqual,
    TokenComma,
    TokenBackslash,
    TokenLabel,
    TokenEol,
    TokenLogical,
    TokenOperator,
    TokenComparator,
    TokenVar,
    TokenUndef,
    TokenSpace,
    TokenCommand,
    TokenBadString,
    TokenBadNumber,
};
extern const char* const aszTokenTypes[];

enum ConstType : uint32_t { ConstNone = 0, ConstInteger = 1, ConstDouble = 2, ConstString = 3 };

// One value. Only the field that matches the type means anything; the others keep whatever
// they held, as the conversions and copies leave them.
struct Const {
    uint32_t type = ConstNone;
    int16_t iValue = 0;
    double dValue = 0.0;
    CBString sValue;
};

void ToString(Const* c);
void ToDouble(Const* c);
void ToInteger(Const* c);

enum CompType : int { CompNone = 0, CompEqual, CompNotEqual, CompGreater, CompLess, CompGreaterEqual, CompLessEqual };

enum { STACK_SIZE = 32 };

struct Parser {
    FILE* fpScript = nullptr;
    TokenType ttToken = NotAToken;
    CBString sToken;
    CBString sLine;
    CBString sErrorLine;
    char* pPos = nullptr;
    Const aStack[STACK_SIZE];
    int32_t iStack = 0;
    uint32_t uiLine = 0;
    long lLinePos = 0;
    bool bDebug = false;
    bool bOn = true;
    bool bTrace = false;
    int32_t iAutoCR = 0;
};

// ---- process-wide state
extern char const* szScript;
extern int32_t iArgs;
extern char szLine[1024];

// ---- script errors: each prints the report and ends the process
[[noreturn]] void SYNTAX_ERROR(Parser* p, char const* module, int line);
[[noreturn]] void STACK_OVERFLOW_ERROR(Parser* p, char const* module, int line);
[[noreturn]] void STACK_UNDERFLOW_ERROR(Parser* p, char const* module, int line);
[[noreturn]] void EXEC_ERROR(Parser* p, char const* module, int line);
[[noreturn]] void NO_EXPRESSION(Parser* p, char const* module, int line);
[[noreturn]] void NO_PENDING(Parser* p, char const* module, int line, char const* blocks);
[[noreturn]] void NO_LABEL(Parser* p, char const* module, int line, char const* label);
[[noreturn]] void MEMORY_ERROR(Parser* p, char const* module, int line);
[[noreturn]] void DIVISION_ERROR(Parser* p, char const* module, int line);
// A move in the script file that failed: the script cannot go on where it should.
[[noreturn]] void SEEK_ERROR(Parser* p, char const* module, int line);
// The report itself, for errors of the statements.
[[noreturn]] void ScriptError(Parser* p, char const* message, int status, char const* module, int line);

// ---- the runner
char* GetLine(Parser* p, char* buffer, size_t size);
// Every move of the script's position goes through here, so that GetLine knows the offsets.
int ScriptSeek(Parser* p, long offset);
// The offset at which the next line of the script starts.
long ScriptTell(Parser* p);
void _Parse_Line(Parser* p, char* line);
int Exec(Parser* p, CBString& command);
int RunMain(int argc, char** argv);

// ---- variables
struct Var {
    CBString sName;
    Const value;
};
extern uint16_t uiVars;
extern uint16_t uiMaxVars;
void InitVars();
Var* VarAt(unsigned index);
Var* AddVar(Parser* p, char const* name);
void SetIntegerVar(Parser* p, char const* name, int value);
void SetDoubleVar(Parser* p, char const* name, double value);
void SetStringVar(Parser* p, char const* name, char const* value);
Var* FindVar(char const* name);
Var* GetVar(Parser* p, CBString const& name);
Var* GetVar(Parser* p, char const* name);
CBString SubstVarValue(CBString text, int pos);
CBString GetVarValue(CBString text);
CBString GetVarValue(char const* text);

// ---- tokens
bool GetNextToken(Parser* p);
TokenType GetTokenType(Parser* p);
bool IsConst(TokenType const& t);

using StatementHandler = void (*)(Parser*);
struct Statement {
    char const* szName;
    StatementHandler handler;
};
extern const Statement aStatements[];

using FunctionHandler = void (*)(Parser*, Const*);
struct Function {
    char const* szName;
    int iNumber;
    FunctionHandler handler;
    int iMinArgs;
    int iMaxArgs;
};
extern const Function aFunctions[];

struct Comparator {
    char const* szText;
    CompType type;
};
extern const Comparator aComparators[];

Statement const* GetStatement(char const* name);
Function const* GetFunction(char const* name);
Comparator const* GetComparator(char const* text);
bool GetOperator(char const* text);
bool GetLogical(char const* text);

// ---- values and expressions
void Push(Parser* p, Const const& c);
void PushInteger(Parser* p, int value);
void PushDouble(Parser* p, double value);
void PushString(Parser* p, CBString const& value);
void PushNull(Parser* p);
void Pop(Parser* p, Const* c);
void Evaluate(Parser* p, Const* result, bool condition);
void Eval(Parser* p, Const* result, bool condition);
void Comparison(Parser* p, CompType type);
void Operation(Parser* p, char op);
void Logical(Parser* p, char op);
int ConstCompare(Const* left, Const* right, CompType type);

// ---- blocks and flow control
enum BlockType : int32_t {
    BLOCK_NONE = 0,
    BLOCK_CALL = 1,
    BLOCK_IF = 2,
    BLOCK_ELSEIF = 3,
    BLOCK_ELSE = 4,
    BLOCK_FOR = 5,
    BLOCK_UNTIL = 6,
    BLOCK_WHILE = 7,
};
using XVarType = uint32_t;
// File offsets are long: a script past 4 GiB must not wrap them.
struct CBlock {
    BlockType type = BLOCK_NONE;
    XVarType varType = 0;
    uint32_t uiLine = 0;
    long lOffset = 0;
};
CBlock& PushBlock(BlockType type, XVarType varType, unsigned line, long offset);
XVarType PopBlock();
CBlock* GetBlock();
BlockType GetBlockType();
unsigned GetBlockLinePos();
long GetBlockCharPos();
size_t BlockCount();
bool IsLoop(BlockType type);
// Runs the script's lines from the current position to its end, each block's body lines first
// through the statement that opened it.
void RunLines(Parser* p);
void _Restart_Loop(Parser* p, char* buffer, size_t size);
void _DiscardBlock(Parser* p, char const* end);
void _DiscardFullIfBlock(Parser* p);
char* _DiscardIfBlock(Parser* p);
void _DiscardElseBlock(Parser* p);
CBString _DiscardElseIfBlock(Parser* p);

void ParseIf(Parser* p);
void ParseElseif(Parser* p);
void ParseElse(Parser* p);
void ParseIfend(Parser* p);
void ParseWhile(Parser* p);
void ParseUntil(Parser* p);
void ParseFor(Parser* p);
void ParseBreak(Parser* p);
void ParseContinue(Parser* p);
void ParseWend(Parser* p);
void ParseLoop(Parser* p);
void ParseNext(Parser* p);
void ParseGoto(Parser* p);
void ParseCall(Parser* p);
void ParseReturn(Parser* p);

// ---- screen and control statements
void ParseControl(Parser* p);
void ParseType(Parser* p);
void ParseBegtype(Parser* p);
void ParseEnd(Parser* p);
void ParseCrt(Parser* p);
void ParseSpace(Parser* p);
void ParseEsc(Parser* p);
void ParseQuit(Parser* p);
void ParseShift(Parser* p);
void ParseSkip(Parser* p);
void ParseSleep(Parser* p);
void ParseError(Parser* p);
void ParseWait(Parser* p);
void ParseMenu(Parser* p);
// Whether the first word of a trimmed script line is word, ignoring case (&END of &BEGTYPE).
bool FirstWordIs(char const* line, char const* word);
// The one-character code of a screen control or line-drawing character; empty for an unknown name.
CBString Crt(char const* name);

// ---- keyboard stack and line input
void ParseStack(Parser* p);
void ParseBegstack(Parser* p);
void ParseRead(Parser* p);
// One line from the keyboard stack or the keys into buffer, at most size - 1 characters; with
// autocr above 0 the input ends after that many characters.
void Read(char* buffer, size_t size, int autocr);

// ---- expansion
CBString Expand(char const* text);

// ---- built-in functions and system values
void ParseCat(Parser* p, Const* c);
void ParseEnv(Parser* p, Const* c);
void ParseExist(Parser* p, Const* c);
void ParseFilesize(Parser* p, Const* c);
void ParseIndex(Parser* p, Const* c);
void ParseLen(Parser* p, Const* c);
void ParseLit(Parser* p, Const* c);
void ParseSub(Parser* p, Const* c);
void ParseTyp(Parser* p, Const* c);
void ParseSystem(Parser* p, Const* c);
// &TYP's test of a text: an optional sign, digits, at most one '.' followed by a digit or the end.
bool IsNumberText(CBString const& text);
// &SUB: from start (counted from 1) to end, or all after the first start characters when end is 0.
CBString SubText(CBString const& text, int start, int end);
// &EXIST's value for a located disk file of organisation org.
int ExistFlags(int org, int ownerUid, int sessionUid);
// Names of the weekdays, Sunday first, one row per language number.
extern const char* const weekdays[10][7];
// The month lengths and the clock text are the run time's own.
using ovrin::b_aiDays;
using ovrin::Time;
// Seconds from 1 January 1900 to a local broken-down time (or now), every day 86400 seconds.
double Tod(struct tm const* t);
double Tod();
// The inverse of Tod formatted by strftime; empty when it does not fit in 99 characters or the
// count lies before 1900 or after 9999.
CBString Strtime(char const* format, double seconds);
// Today's date in the date form and output mode of the settings.
CBString Date(struct tm const* t);

}  // namespace ovexec
