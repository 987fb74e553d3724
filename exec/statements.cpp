// The statement and function tables. The handlers of statements whose work is not built yet
// stop the script with an internal error instead of skipping what it asked for.
#include "exec/exec.h"

namespace ovexec {

namespace {

const char* const szModule = "statements.cpp";

void NotBuilt(Parser* p) { EXEC_ERROR(p, szModule, __LINE__); }

}  // namespace

void ParseBegstack(Parser* p) { NotBuilt(p); }
void ParseBegtype(Parser* p) { NotBuilt(p); }
void ParseCrt(Parser* p) { NotBuilt(p); }
void ParseControl(Parser* p) { NotBuilt(p); }
void ParseEnd(Parser* p) { NotBuilt(p); }
void ParseError(Parser* p) { NotBuilt(p); }
void ParseEsc(Parser* p) { NotBuilt(p); }
void ParseMenu(Parser* p) { NotBuilt(p); }
void ParseQuit(Parser* p) { NotBuilt(p); }
void ParseRead(Parser* p) { NotBuilt(p); }
void ParseShift(Parser* p) { NotBuilt(p); }
void ParseSkip(Parser* p) { NotBuilt(p); }
void ParseSleep(Parser* p) { NotBuilt(p); }
void ParseSpace(Parser* p) { NotBuilt(p); }
void ParseStack(Parser* p) { NotBuilt(p); }
void ParseType(Parser* p) { NotBuilt(p); }
void ParseWait(Parser* p) { NotBuilt(p); }

const Statement aStatements[] = {
    {"&BEGSTACK", ParseBegstack}, {"&BEGTYPE", ParseBegtype}, {"&BREAK", ParseBreak},
    {"&CALL", ParseCall},         {"&CRT", ParseCrt},         {"&CONTINUE", ParseContinue},
    {"&CONTROL", ParseControl},   {"&ELSEIF", ParseElseif},   {"&ELSE", ParseElse},
    {"&END", ParseEnd},           {"&ENDIF", ParseIfend},     {"&ERROR", ParseError},
    {"&ESC", ParseEsc},           {"&FOR", ParseFor},         {"&GOTO", ParseGoto},
    {"&IF", ParseIf},             {"&IFEND", ParseIfend},     {"&LOOP", ParseLoop},
    {"&MENU", ParseMenu},         {"&NEXT", ParseNext},       {"&QUIT", ParseQuit},
    {"&READ", ParseRead},         {"&RETURN", ParseReturn},   {"&SHIFT", ParseShift},
    {"&SKIP", ParseSkip},         {"&SLEEP", ParseSleep},     {"&SPACE", ParseSpace},
    {"&STACK", ParseStack},       {"&TYPE", ParseType},       {"&UNTIL", ParseUntil},
    {"&WAIT", ParseWait},         {"&WEND", ParseWend},       {"&WHILE", ParseWhile},
    {"", nullptr},
};

const Function aFunctions[] = {
    {"&CAT", 1, ParseCat, 2, 2},       {"&ENV", 2, ParseEnv, 1, 1},   {"&EXIST", 3, ParseExist, 1, 1},
    {"&FILESIZE", 4, ParseFilesize, 1, 1}, {"&INDEX", 5, ParseIndex, 0, 0}, {"&LEN", 6, ParseLen, 1, 1},
    {"&LIT", 7, ParseLit, 1, 1},       {"&SUB", 9, ParseSub, 2, 3},   {"&TYP", 10, ParseTyp, 1, 1},
    {"&SYSTEM", 11, ParseSystem, 1, 3}, {"", 0, nullptr, 0, 0},
};

}  // namespace ovexec
