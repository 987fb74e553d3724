// The statement and function tables.
#include "exec/exec.h"

namespace ovexec {

// Links each script word to the routine that parses it, first for statements, then for functions.
// Both tables end in an entry with an empty name and a null handler, so a new row must go before
// it. &ENDIF and &IFEND share a handler, so either closes an &IF.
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

// The second field is not the row's position: &SUB is the eighth row but holds 9. The last two
// bound the operands: &SYSTEM has 1 and 3, a name alone or, for FTIME, a name, a format and a
// count.
const Function aFunctions[] = {
    {"&CAT", 1, ParseCat, 2, 2},       {"&ENV", 2, ParseEnv, 1, 1},   {"&EXIST", 3, ParseExist, 1, 1},
    {"&FILESIZE", 4, ParseFilesize, 1, 1}, {"&INDEX", 5, ParseIndex, 0, 0}, {"&LEN", 6, ParseLen, 1, 1},
    {"&LIT", 7, ParseLit, 1, 1},       {"&SUB", 9, ParseSub, 2, 3},   {"&TYP", 10, ParseTyp, 1, 1},
    {"&SYSTEM", 11, ParseSystem, 1, 3}, {"", 0, nullptr, 0, 0},
};

}  // namespace ovexec
