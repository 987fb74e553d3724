// The screen and control statements: writing text and controls, the interpreter's options, the
// arguments' shift, waiting, skipping lines, the error line and the end of the script.
#include <strings.h>
#include <time.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/scr.h"
#include "core/ctlname.h"
#include "core/yesno.h"
#include "exec/exec.h"
#include "platform/ovc/ovc.h"
#include "wman/stack.h"
#include "wman/term.h"

namespace ovexec {

using namespace ovrin;

namespace {

// Goes with __LINE__ into each error raised here, so that the report names the place of detection
// beside the script's own line.
const char* const szModule = "screen.cpp";

// Screen controls.
const crt aCrt[] = {
    {"BEL*?", 7},   {"BOF*?", 30},  {"BON", 29},    {"C*?", 12},    {"CR", 13},    {"DC", 20},
    {"DL", 18},     {"D*?", 10},    {"EOL", 23},    {"EOS", 24},    {"ESC", 27},   {"EU", 28},
    {"FOF*?", 3},   {"FON", 2},     {"GOF*?", 133}, {"GON", 132},   {"HOF*?", 5},  {"HON", 4},
    {"H*?", 1},     {"IC", 19},     {"IL", 17},     {"KOF*?", 21},  {"KON", 25},   {"L*?", 8},
    {"MOF*?", 129}, {"MON", 128},   {"NL", 128},    {"POF*?", 5},   {"PON", 4},    {"RVOF*?", 15},
    {"RVON", 14},   {"R*?", 6},     {"SOF*?", 131}, {"SON", 130},   {"TAB", 9},    {"ULOF*?", 22},
    {"ULON", 11},   {"U*?", 26},    {nullptr, 0},
};

// Line-drawing characters.
const crt aLine[] = {
    {"DDI", 183},  {"DFWI", 179}, {"DHOR*?", 184}, {"DI", 168},   {"DL", 18},    {"DLI", 180},
    {"DLLC", 178}, {"DLRC", 177}, {"DRI", 181},    {"DUI", 182},  {"DULC", 175}, {"DURC", 176},
    {"DVER*?", 185}, {"FWI", 164}, {"HOR*?", 169}, {"LI", 165},   {"LLC", 163},  {"LRC", 162},
    {"RI", 166},   {"RLLC", 174}, {"RLRC", 173},   {"RULC", 171}, {"RURC", 172}, {"UI", 167},
    {"ULC", 160},  {"URC", 161},  {"VER*?", 170}, {nullptr, 0},
};

// Puts the read position on the terminating NUL, which ends the loop in _Parse_Line; otherwise
// that loop would take what is left for a further statement.
void dropRest(Parser* p) { p->pPos = strend(p->pPos); }

// The next token's value.
Const evaluateNext(Parser* p) {
    // Afterwards p->ttToken is the token the expression stopped at, which ParseCrt needs to read
    // its second operand.
    Const c;
    GetNextToken(p);
    Evaluate(p, &c, false);
    return c;
}

// ToInteger converts in place, so the constant is taken by value and the caller's own keeps its
// type.
int integerOf(Const c) {
    ToInteger(&c);
    return c.iValue;
}

bool blankOrTab(char c) { return c == ' ' || c == '\t'; }

// Sleeps the whole count: a signal that is handled does not cut the wait short.
void sleepSeconds(long seconds) {
    struct timespec left = {seconds, 0};
    // nanosleep writes the time still to go back into left, so a retry waits only for the
    // remainder; an error other than EINTR ends the loop.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// "hh:mm:ss" (or "hh:mm") waits until that time of today; a time that has passed, or a text that
// is no time of day, does not wait.
void sleepUntil(const char* text) {
    // The seconds start at 0 because two fields are enough: "14:30" means 14:30:00.
    int h = -1, m = -1, s = 0;
    if (std::sscanf(text, "%d:%d:%d", &h, &m, &s) < 2) return;
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return;
    const time_t now = time(nullptr);
    struct tm t;
    if (!localtime_r(&now, &t)) return;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    // -1 lets mktime work out whether summer time holds at the target, which can differ from now
    // on a day the clocks change.
    t.tm_isdst = -1;
    const time_t target = mktime(&t);
    // At 14:29:50 the text "14:30" sleeps 10 seconds; at 14:30:00 or later it returns at once.
    if (target != time_t(-1) && target > now) sleepSeconds(long(target - now));
}

// std::exit also runs endOutput, which RunMain registered: if the output could not be written, the
// error's number replaces this status.
[[noreturn]] void quit(int status) {
    t_StackClear();
    std::exit(status);
}

}  // namespace

// Compares the whole first word without regard to case: "&end" matches "&END", but "&ENDING" does
// not, because the lengths must agree. A line that begins with a space has an empty first word.
bool FirstWordIs(char const* line, char const* word) {
    const char* e = line;
    while (*e && !std::isspace(static_cast<unsigned char>(*e))) ++e;
    const size_t n = size_t(e - line);
    return n == std::strlen(word) && strncasecmp(line, word, n) == 0;
}

CBString Crt(char const* name) {
    if (!name || !*name) return CBString();
    CBString upper(name);
    // Both tables hold their names in capitals, so the name is raised before either is searched.
    for (int i = 0; i < upper.length(); ++i) upper[i] = char(std::toupper(static_cast<unsigned char>(upper[i])));
    // The line-drawing names come first: the one-letter rows of the screen controls ("D*?",
    // "U*?" ...) take every name of their letter, and would leave no corner or line reachable.
    CBString code = _code2val(upper, aLine);
    if (code.empty()) code = _code2val(upper, aCrt);
    return code;
}

// Options take effect one by one, from left to right, up to the end token. Those with an operand
// fetch it themselves, so the loop does not mistake it for an option; a word that matches none is
// passed over.
void ParseControl(Parser* p) {
    for (;;) {
        GetNextToken(p);
        if (p->ttToken == TokenEol) break;
        const CBString word = Expand(p->sToken.c_str());
        const char* w = word.c_str();
        if (strcasecmp(w, "AUTOCR") == 0) {
            GetNextToken(p);
            if (!IsConst(p->ttToken)) SYNTAX_ERROR(p, szModule, __LINE__);
            // Read ends typed input by itself only when this count is above 0, so 0 turns that
            // off; strtol also gives 0 for text without digits.
            p->iAutoCR = int32_t(std::strtol(Expand(p->sToken.c_str()).c_str(), nullptr, 10));
        } else if (strcasecmp(w, "CASE") == 0) {
            GetNextToken(p);
            const CBString letter = Expand(p->sToken.c_str());
            // The length test matters for an empty operand too: strchr would find its terminating
            // NUL and accept it.
            if (p->ttToken == TokenEol || letter.length() != 1 || !std::strchr("UuMm", letter[0]))
                SYNTAX_ERROR(p, szModule, __LINE__);
            // Kept as a capital because applyCase compares with capitals: U raises typed letters,
            // M reaches its default branch and leaves them as typed.
            Ovrin->cCase = char(std::toupper(static_cast<unsigned char>(letter[0])));
        } else if (strcasecmp(w, "NOSTACK") == 0) {
            // Read then no longer echoes a line it takes from the stack, and tracing leaves the
            // stack out.
            t_bStackShow = false;
        } else if (strcasecmp(w, "NOTRACE") == 0) {
            p->bTrace = false;
        } else if (strcasecmp(w, "OFF") == 0) {
            p->bOn = false;
        } else if (strcasecmp(w, "ON") == 0) {
            // While this is set, Exec writes each command out before running it.
            p->bOn = true;
        } else if (strcasecmp(w, "PROMPT") == 0) {
            GetNextToken(p);
            if (p->ttToken == TokenEol) SYNTAX_ERROR(p, szModule, __LINE__);
            Ovrin->sPrompt = Expand(p->sToken.c_str());
        } else if (strcasecmp(w, "STACK") == 0) {
            t_bStackShow = true;
        } else if (strcasecmp(w, "TRACE") == 0) {
            p->bTrace = true;
        } else if (strcasecmp(w, "DEBUG") == 0) {
            p->bDebug = true;
        } else if (strcasecmp(w, "NODEBUG") == 0) {
            p->bDebug = false;
        }
    }
    dropRest(p);
}

// Works on the raw text instead of tokens, so spacing and quotes inside it are written as they
// stand. The first ';' ends the text, even between quotes.
void ParseType(Parser* p) {
    const char* s = p->pPos;
    const char* e = std::strchr(s, ';');
    if (!e) e = strend(s);
    dropRest(p);
    while (s < e && blankOrTab(*s)) ++s;
    while (e > s && (blankOrTab(e[-1]) || e[-1] == '\r' || e[-1] == '\n')) --e;
    bool lineEnd = true;
    // A final backslash holds back the line end. Trimming came first, so the blank before it
    // survives: "Name: \" writes "Name: " and the cursor stays behind it.
    if (e > s && e[-1] == '\\') {
        lineEnd = false;
        --e;
    }
    CBString out;
    while (s < e) {
        if (*s != '&') {
            const char* run = s;
            while (s < e && *s != '&') ++s;
            out += CBString(run, int(s - run));
            continue;
        }
        // start keeps the ampersands, which belong to the variable's name. The name stops at the
        // first character that is no letter or digit: "&1.txt" looks up "&1" and then copies
        // ".txt".
        const char* start = s;
        while (s < e && *s == '&') ++s;
        const char* name = s;
        while (s < e && std::isalnum(static_cast<unsigned char>(*s))) ++s;
        // An '&' that names nothing is text of its own.
        if (s == name) out += CBString(start, int(s - start));
        else out += GetVarValue(CBString(start, int(s - start)));
    }
    // One write for the text and its line end: the plain stream flushes after every write.
    if (lineEnd) out += '\r';
    TermWrite(out.c_str());
}

// Lines go out without their variables replaced, up to &END or the end of the script. Reading them
// through GetLine keeps the line count and the script offset right.
void ParseBegtype(Parser* p) {
    dropRest(p);
    while (char* line = GetLine(p, szLine, sizeof szLine)) {
        if (FirstWordIs(line, "&END")) break;
        TermPrintf("%s\r", line);
    }
}

// ParseBegstack and ParseBegtype consume the &END of their own blocks, so one that gets here
// closes nothing and ends the script with status 3.
void ParseEnd(Parser* p) { NO_PENDING(p, szModule, __LINE__, "&BEGSTACK or &BEGTYPE"); }

void ParseCrt(Parser* p) {
    Const a = evaluateNext(p);
    if (a.type == ConstString) {
        TermWrite(Crt(a.sValue.c_str()).c_str());
        return;
    }
    // The token that ended the column is where the row begins.
    Const b;
    Evaluate(p, &b, false);
    // The script gives the column first, TermMove takes the row first: operands 10 5 become
    // TermMove(5, 10).
    TermMove(integerOf(b), integerOf(a));
}

void ParseSpace(Parser* p) {
    // A count of zero or below writes nothing.
    const int n = integerOf(evaluateNext(p));
    for (int i = 0; i < n; ++i) TermWrite("\r");
    dropRest(p);
}

void ParseEsc(Parser* p) {
    GetNextToken(p);
    const CBString letter = Expand(p->sToken.c_str());
    if (letter.length() != 1 || !std::strchr("OoPpWw", letter[0])) SYNTAX_ERROR(p, szModule, __LINE__);
    GetNextToken(p);
    const CBString state = Expand(p->sToken.c_str());
    if (strcasecmp(state.c_str(), "ON") != 0 && strcasecmp(state.c_str(), "OFF") != 0)
        SYNTAX_ERROR(p, szModule, __LINE__);
    dropRest(p);
}

void ParseQuit(Parser* p) {
    GetNextToken(p);
    // quit does not return, so neither this line nor the cases below need a return or break.
    if (p->ttToken == TokenEol) quit(0);
    Const c;
    Evaluate(p, &c, false);
    switch (c.type) {
        case ConstInteger:
            quit(c.iValue);
        case ConstDouble: {
            // Only the low eight bits reach the parent; a value no integer holds ends with 0.
            const double t = std::trunc(c.dValue);
            // 3.9 ends with 3, and -1.5 with -1, which the parent sees as 255. NaN fails both
            // comparisons and so gives 0.
            quit(t >= -2147483648.0 && t <= 2147483647.0 ? int(long(t)) : 0);
        }
        case ConstString:
            // The command's own result is not passed on: the script ends with 0 unless a stop
            // signal makes Exec end it first.
            Exec(p, c.sValue);
            quit(0);
        default:
            quit(0);
    }
}

void ParseShift(Parser* p) {
    GetNextToken(p);
    int n = 1;
    if (p->ttToken != TokenEol) {
        Const c;
        Evaluate(p, &c, false);
        n = integerOf(c);
        // A count of 0 shifts once, like no count at all; a negative one skips the loop.
        if (n == 0) n = 1;
    }
    // Keeps iArgs from falling below zero.
    if (n > iArgs) n = iArgs;
    char name[16], next[16];
    for (; n > 0; --n) {
        // With &0 to &2 set, iArgs is 3: &1 takes &2, &2 takes &3, then &3 is emptied and iArgs
        // becomes 2. &0 is never moved.
        for (int i = 1; i < iArgs; ++i) {
            std::snprintf(name, sizeof name, "&%d", i);
            std::snprintf(next, sizeof next, "&%d", i + 1);
            const CBString value = GetVarValue(next);
            SetStringVar(p, name, value.c_str());
        }
        std::snprintf(name, sizeof name, "&%d", int(iArgs));
        SetStringVar(p, name, "");
        --iArgs;
    }
    dropRest(p);
}

void ParseSkip(Parser* p) {
    const int n = integerOf(evaluateNext(p));
    dropRest(p);
    // Skipped lines are read but not parsed, so a block opened among them has no effect. GetLine
    // still counts them, and past the end of the script it just returns null.
    for (int i = 0; i < n; ++i) GetLine(p, szLine, sizeof szLine);
}

void ParseSleep(Parser* p) {
    Const c = evaluateNext(p);
    dropRest(p);
    // Deferred output would otherwise stay unseen for the whole sleep.
    TermFlushDeferred(false);
    switch (c.type) {
        case ConstInteger:
        case ConstDouble:
            break;
        case ConstString:
            // A colon marks a time of day: "0:10" is ten past midnight, not a duration. Other text
            // is converted to a number of seconds below.
            if (std::strchr(c.sValue.c_str(), ':')) {
                sleepUntil(c.sValue.c_str());
                return;
            }
            break;
        default:
            SYNTAX_ERROR(p, szModule, __LINE__);
    }
    const int n = integerOf(c);
    if (n > 0) sleepSeconds(n);
}

void ParseError(Parser* p) {
    char* s = p->pPos;
    while (std::isspace(static_cast<unsigned char>(*s))) ++s;
    if (!*s) SYNTAX_ERROR(p, szModule, __LINE__);
    // Stored unexpanded and including any ';' part; commandLine parses a copy each time a command
    // fails, so variables have their values of that moment. A later statement replaces the line.
    p->sErrorLine = s;
    dropRest(p);
}

void ParseWait(Parser* p) {
    // What the user is meant to read must be out before the wait begins.
    TermFlushDeferred(false);
    pagewait();
    dropRest(p);
}

void ParseMenu(Parser*) {}

}  // namespace ovexec
