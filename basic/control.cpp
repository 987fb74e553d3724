// Control names, settings and system values, the text conversions and file names, and the
// one-key questions on the terminal.
#include "basic/control.h"

#include <pwd.h>
#include <strings.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <utmpx.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <string>
#include <vector>

#include "base/charset.h"
#include "base/scr.h"
#include "base/session.h"
#include "basic/console.h"
#include "basic/files/channel.h"
#include "basic/runtime.h"
#include "core/filemngr.h"
#include "core/init.h"
#include "core/names.h"
#include "core/sysquery.h"
#include "core/textutil.h"
#include "wman/mouse.h"
#include "wman/term.h"

namespace ovrin {

// SysEnv(0) returns this text as it stands, and SysEnv(105) builds it into the run time's title
// line.
const char* const b_szVersion = "26.04.21";

// Each table is ordered by the first character of its patterns: the search stops at the first
// row whose first character comes after the name's. Within a letter the first match wins, so a
// catch-all row of one letter ("D*?") stands after the names it must not take.
const crt aCrt[] = {
    {"BEL*?", 7},   {"BOF*?", 30},  {"BON", 29},    {"CR", 13},    {"C*?", 12},    {"DC", 20},
    {"DL", 18},     {"D*?", 10},    {"EOL", 23},    {"EOS", 24},   {"ESC", 27},    {"EU", 28},
    {"FOF*?", 3},   {"FON", 2},     {"GOF*?", 133}, {"GON", 132},  {"HOF*?", 5},   {"HON", 4},
    {"H*?", 1},     {"IC", 19},     {"IL", 17},     {"KOF*?", 21}, {"KON", 25},    {"L*?", 8},
    {"MOF*?", 129}, {"MON", 128},   {"NL", 128},    {"POF*?", 5},  {"PON", 4},     {"RVOF*?", 15},
    {"RVON", 14},   {"R*?", 6},     {"SOF*?", 131}, {"SON", 130},  {"TAB", 9},     {"ULOF*?", 22},
    {"ULON", 11},   {"U*?", 26},    {nullptr, 0},
};

// The ordering rule given for aCrt holds here too: a new row goes among those with its first
// letter, and ahead of any pattern that would also match its name.
const crt aPrt[] = {
    {"BAC*?", 8},    {"BCOF*?", 20}, {"BCON", 6},    {"BDOF*?", 15}, {"BDON", 14},    {"BEL*?", 7},
    {"CDOF*?", 3},   {"CDON", 2},    {"CHAR", 255},  {"CMDOF*?", 129}, {"CMDON", 128}, {"CPI10", 16},
    {"CPI12", 17},   {"DATA", 254},  {"DHOF*?", 25}, {"DHON", 21},   {"DWOF*?", 24},  {"DWON", 23},
    {"EJ*?", 12},    {"ESC", 27},    {"GOF*?", 133}, {"GON", 132},   {"ITOF*?", 30},  {"ITON", 29},
    {"LAND*?", 28},  {"LF", 10},     {"LPI6", 18},   {"LPI8", 19},   {"LPIG*?", 130}, {"OVERL*?", 1},
    {"OVERP*?", 31}, {"PORT*?", 26}, {"SHOF*?", 5},  {"SHON", 4},    {"ULOF*?", 22},  {"ULON", 11},
    {nullptr, 0},
};

// "DVER*." takes DVER alone: a '*' before any other character than ? @ # matches only at the end
// of the name, so DVERT goes on to the screen controls.
const crt aLine[] = {
    {"DDI", 183},   {"DFWI", 179}, {"DHOR*?", 184}, {"DI", 168},   {"DL", 18},    {"DLI", 180},
    {"DLLC", 178},  {"DLRC", 177}, {"DRI", 181},    {"DSBK", 173}, {"DUI", 182},  {"DULC", 175},
    {"DURC", 176},  {"DVER*.", 185}, {"FWI", 164},  {"HOR*?", 169}, {"LI", 165},  {"LLC", 163},
    {"LRC", 162},   {"LSBK", 171}, {"MSBK", 172},   {"RI", 166},   {"RLLC", 174}, {"RLRC", 173},
    {"RULC", 171},  {"RURC", 172}, {"SDBK", 174},   {"UI", 167},   {"ULC", 160},  {"URC", 161},
    {"VER*?", 170}, {nullptr, 0},
};

// Keywords are stored in upper case because keyword() compares exactly. Two may share a variable,
// as PRIV and PRIVLEV do. The last field says whether setting() and SetEnv() may store a new value
// in the environment. The null row ends the search and must stay last.
const EnvKeyword _env[] = {
    {"CHARSET", "b_charset", true},
    {"CURRENCY", "b_currency", false},
    {"DATEFORM", "b_dateform", false},
    {"DATEIN", "b_datein", false},
    {"DATEOUT", "b_dateout", false},
    {"HOME", "b_home", true},
    {"IDENT", "b_ident", false},
    {"LANG", "b_lang", true},
    {"OPENNL", "b_opennl", false},
    {"PRIV", "b_privlev", false},
    {"PRIVLEV", "b_privlev", false},
    {"QUIT", "b_quit", false},
    {"STRTIME", "b_strtime", true},
    {"WORK", "b_work", true},
    {"NOTLIBCOMPATIBLE", "b_notlibcompatible", false},
    {nullptr, nullptr, false},
};

namespace {

// The work-file counters of the process.
char m_cTmp = 'a';
// Runs from 1 to 999 and then starts again at 1, so the number alone does not stay unique in a
// long run. It moves independently of m_cTmp, which serves only the "###@" form.
int m_iTmp = 1;

// Changes only the letters a to z, whatever the locale, and leaves other bytes alone. Null gives
// an empty string.
std::string upper(char const* s) {
    std::string u(s ? s : "");
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return u;
}

// The counterpart of upper(), with the same treatment of null and of bytes outside A to Z.
std::string lower(char const* s) {
    std::string l(s ? s : "");
    for (char& c : l)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return l;
}

// The line-drawing names are tried first, for screen and printer alike. Crt("DI") therefore gives
// 168 from aLine; with aCrt searched first, its catch-all "D*?" would take the name.
CBString controlCode(char const* name, crt const* table) {
    if (!name || !*name) return CBString();
    const CBString u(upper(name));
    CBString code = _code2val(u, aLine);
    return code.empty() ? _code2val(u, table) : code;
}

// The caller must pass the name in upper case. Null means the name is no keyword, and callers then
// use it as the name of an environment variable.
EnvKeyword const* keyword(std::string const& upperName) {
    for (EnvKeyword const* k = _env; k->szKeyword; ++k)
        if (upperName == k->szKeyword) return k;
    return nullptr;
}

// A variable that is unset and one that is set to nothing both come back as an empty string.
// Callers that must tell them apart ask getenv themselves.
CBString envText(const char* variable) {
    const char* v = std::getenv(variable);
    return CBString(v ? v : "");
}

// A 64-bit long needs at most 20 characters with its sign, so the buffer holds any value.
CBString number(long n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld", n);
    return CBString(buf);
}

// setenv, or unsetenv for an empty value. A name the environment cannot hold (empty, or with a
// '=') changes nothing; memory that cannot be had throws 12.
void store(const char* variable, const char* value) {
    // The 1 lets setenv replace a value that is already there. errno is read only after a failure,
    // because a successful call need not reset it.
    int r = value && *value ? ::setenv(variable, value, 1) : ::unsetenv(variable);
    if (r != 0 && errno == ENOMEM) throw 12;
}

// The b_charset values that switch the terminal's set; 0 for any other.
int charSetOf(const char* value) {
    // A null value means that only a query was made, and strcasecmp must not be given null.
    if (!value) return 0;
    if (strcasecmp(value, "GEMLO") == 0) return CS_GEMLO;
    if (strcasecmp(value, "OVRIN") == 0) return CS_OVRIN;
    return 0;
}

// Looks up the effective user, not the real one. The returned string is a copy, which matters
// because pw_name points into the local buffer. A failed lookup, or a record too big for the
// buffer, gives an empty name.
std::string loginName() {
    struct passwd pw, *res = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &res) == 0 && res) return res->pw_name;
    return "";
}

// SYSENV 17: the old value; the new one set where the variable may be.
CBString setting(const char* argument) {
    // "NAME" only asks, "NAME=value" also sets, and "NAME=" passes an empty value, which makes
    // store() remove the variable.
    if (!argument || !*argument) return CBString();
    const char* eq = std::strchr(argument, '=');
    const std::string name = upper(std::string(argument, eq ? size_t(eq - argument) : std::strlen(argument)).c_str());
    if (name.empty()) return CBString();
    const char* value = eq ? eq + 1 : nullptr;
    EnvKeyword const* k = keyword(name);
    // A name that is no keyword is used in its upper-case form: "path=x" sets PATH. GetEnv() and
    // SetEnv() keep the spelling they are given.
    const std::string variable = k ? k->szVariable : name;
    // The old value must be read before the branches below and store() can change it.
    CBString result = envText(variable.c_str());
    if (variable == "b_charset") {
        int set = charSetOf(value);
        // A query or an unknown set name leaves both the terminal and the variable as they were.
        if (!set) return result;
        TermCharSet(set);
    } else if (variable == "b_opennl") {
        // The answer here is the channel's former mode, not the variable's text. The OPENNL row is
        // not settable, so nothing is stored below.
        result = _SetOpenNl(value);
    } else if (variable == "b_strtime") {
        // Only the two known words change the flag. A query or any other word returns early,
        // before the variable could be stored.
        if (value && strcasecmp(value, "GEMLO") == 0) scr.bStrtime = false;
        else if (value && strcasecmp(value, "GLIBC") == 0) scr.bStrtime = true;
        else return result;
    }
    // Reached only with a value that its branch has accepted. Keywords marked as not settable
    // still report their old value but store nothing.
    if (value && (!k || k->bSettable)) store(variable.c_str(), value);
    return result;
}

// SYSENV 20.
CBString workFile(const char* argument) {
    // The argument takes one of four paths: a "###@" mark, a run of six x's, any other name, which
    // is returned unchanged, or no name, which gets a default one.
    std::string a(argument ? argument : "");
    char slot[16];
    // The process number is padded to at least three digits, so 42 becomes "042". A longer number
    // is not cut, and the finished name can then be longer than its pattern.
    std::snprintf(slot, sizeof slot, "%03d", t_GetPid());
    if (size_t at = a.find("###@"); at != std::string::npos) {
        // With process number 42 and the letter at 'a', "tmp###@" becomes "tmp042a" and the next
        // call uses 'b'. After 'z' the letters start again at 'a'.
        a.replace(at, 4, std::string(slot) + m_cTmp);
        m_cTmp = m_cTmp >= 'z' ? 'a' : char(m_cTmp + 1);
        return CBString(a);
    }
    auto isX = [](char c) { return c == 'x' || c == 'X'; };
    // Reads six characters from i on, so the caller must make sure that i + 6 does not pass the
    // end of the name.
    auto runAt = [&](size_t i) {
        for (size_t j = i; j < i + 6; ++j)
            if (!isX(a[j])) return false;
        return true;
    };
    // The text is made before advance() runs, so the name carries the current number and the next
    // call gets the one after it.
    char counter[16];
    std::snprintf(counter, sizeof counter, "%03d", m_iTmp);
    auto advance = [] { m_iTmp = m_iTmp >= 999 ? 1 : m_iTmp + 1; };
    // The run counts at the very start of the name in either case, but after a point only in lower
    // case. This test also guarantees that the backward search below finds a run before i drops
    // under zero.
    if ((a.size() >= 6 && runAt(0)) || a.find(".xxxxxx") != std::string::npos) {
        // Searching from the end picks the last run. In "job.xxxxxx" the size is 10 and i starts
        // at 4, which is already a run; process 42 and counter 1 give "job.042001".
        size_t i = a.size() - 6;
        while (!runAt(i)) --i;  // the first six letters, or the ones after the point, are a run
        a.replace(i, 6, std::string(slot) + counter);
        advance();
        return CBString(a);
    }
    // A plain name uses up no number.
    if (!a.empty()) return CBString(a);
    advance();
    return CBString("system.work" + std::string(slot) + counter);
}

// SYSENV 34.
CBString consoleStream(const char* argument) {
    std::string a(argument ? argument : "");
    // The argument is a stream name, optionally followed by a comma and a path: "stdout,con" asks
    // about standard output and then moves it to the terminal.
    const size_t comma = a.find(',');
    const std::string name = lower(a.substr(0, comma).c_str());
    FILE* stream = name == "stdin" ? stdin : name == "stdout" ? stdout : name == "stderr" ? stderr : nullptr;
    // An unknown stream name answers as if redirected, and nothing is reopened.
    if (!stream) return CBString("Y");
    // Taken before the redirection below, so the answer describes where the stream went until now:
    // "N" for a terminal, "Y" for anything else.
    CBString result(::isatty(fileno(stream)) == 1 ? "N" : "Y");
    if (comma != std::string::npos) {
        std::string target = a.substr(comma + 1);
        const std::string t = lower(target.c_str());
        if (t == "con" || t == "console") target = "/dev/tty";
        b_ConRedirect(stream, target.c_str());
    }
    return result;
}

// SYSENV 12: when this process logged in, by the login records.
CBString loginTime() {
    // Only a login record carrying this process's own number counts. A process started from a
    // login shell has another number, so the result can be empty although a user is logged in.
    const pid_t self = ::getpid();
    time_t when = 0;
    bool found = false;
    setutxent();
    while (struct utmpx* u = getutxent()) {
        if (u->ut_pid == self) {
            // The time is copied out at once because getutxent returns storage that later calls
            // may overwrite.
            when = time_t(u->ut_tv.tv_sec);
            found = true;
            break;
        }
    }
    endutxent();
    if (!found) return CBString();
    struct tm t;
    if (!localtime_r(&when, &t)) return CBString();
    // 'E' puts the day first, 'I' the year, and any other setting the month.
    const char form = Ovrin->cDateForm;
    const char* fmt = form == 'E' ? "%d-%m-%Y %H:%M:%S" : form == 'I' ? "%Y.%m.%d %H:%M:%S" : "%m/%d/%Y %H:%M:%S";
    char buf[64];
    return CBString(std::strftime(buf, sizeof buf, fmt, &t) ? buf : "");
}

// SYSENV 36.
CBString terminalBackEnd(const char* argument) {
    // Remembered before any switch, so the answer names the back end that was active when the call
    // came in.
    const bool curses = TermHasNCurses();
    if (argument && *argument) {
        // Text that is not a number counts as 0 and so selects terminfo. Asking for the back end
        // already in use does nothing; a real change closes the old one before it opens the new
        // one.
        const long n = std::strtol(argument, nullptr, 10);
        if (!curses && n != 0) {
            TermExit();
            TermInit(TERM_CURSES);
        } else if (curses && n == 0) {
            TermExit();
            TermInit(TERM_TERMINFO);
        }
    }
    return CBString(curses ? "-1" : "0");
}

// SYSENV 7.
CBString deviceClass(const char* argument) {
    // No argument means the console. Other names must be at most five characters long and fit the
    // printer pattern, or the answer is empty.
    const std::string a = upper(argument);
    if (a.empty() || a == "CON") return number(Class("CON"));
    if (a.size() > 5 || !strmatch(a.c_str(), "PRT#*#")) return CBString();
    return number(Class(a.c_str()));
}

// SYSENV 16.
CBString spooled(const char* argument) {
    // Lower case is needed because the name becomes part of a variable name: "PRT12" looks for
    // b_prt12. That variable only has to exist; its content is not examined. Without it the answer
    // is "-1".
    const std::string a = lower(argument);
    if (!a.empty() && strmatch(a.c_str(), "prt#*#") && std::getenv(("b_" + a).c_str()))
        return CBString(scr.bSpool ? "1" : "0");
    return CBString("-1");
}

}  // namespace

CBString Crt(char const* name) { return controlCode(name, aCrt); }
CBString Prt(char const* name) { return controlCode(name, aPrt); }

CBString GetEnv(char const* name) {
    if (!name || !*name) return CBString();
    // Keywords are found in any case, so "home" reads b_home. The system's own HOME is therefore
    // out of reach here, while SysEnv(1017) reads a variable by its literal name.
    EnvKeyword const* k = keyword(upper(name));
    return envText(k ? k->szVariable : name);
}

CBString SetEnv(char const* name, char const* value) {
    // The result is the new value, even when nothing gets stored. setting() differs in this: it
    // returns the old one.
    const CBString result(value ? value : "");
    if (!name || !*name) return result;
    EnvKeyword const* k = keyword(upper(name));
    const std::string variable = k ? k->szVariable : name;
    if (variable == "b_charset") {
        if (int set = charSetOf(value)) TermCharSet(set);
    } else if (variable == "b_opennl") {
        _SetOpenNl(value);
    } else if (variable == "b_strtime") {
        // Any value other than GLIBC, null included, turns the flag off and removes the variable.
        if (value && strcasecmp(value, "GLIBC") == 0) {
            scr.bStrtime = true;
        } else {
            ::unsetenv("b_strtime");
            scr.bStrtime = false;
        }
    } else if (!k || k->bSettable) {
        store(variable.c_str(), value);
    }
    return result;
}

// The text is a channel number with an optional mode after a comma: 1 for LF, 2 for CRLF, anything
// else for CR. The result is the former mode, with 0 standing for neither LF nor CRLF. A bad
// number or a channel that is not an open stream gives an empty string and changes nothing.
CBString _SetOpenNl(char const* text) {
    if (!text || !FileMngr) return CBString();
    char* end = nullptr;
    // strtol leaves errno alone on success, so an old ERANGE would otherwise make a good number
    // look out of range.
    errno = 0;
    const long ch = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE) return CBString();
    // The lower bound is tested first, since a negative number turned into size_t would become
    // huge. Channel 0 is refused as well.
    if (ch < 1 || size_t(ch) >= FileMngr->vFiles.size()) return CBString();
    OVFILE& f = FileMngr->vFiles[size_t(ch)];
    if (!f.bOpen || f.iOrg != ORG_STREAM) return CBString();
    long mode = 0;
    if (*end == ',') mode = std::strtol(end + 1, nullptr, 10);
    // The old bits must be read before the mask below clears them.
    const uint32_t bits = f.iFlags & FL_NL_MASK;
    const CBString result(bits == FL_NL_LF ? "1" : bits == FL_NL_CRLF ? "2" : "0");
    f.iFlags &= ~uint32_t(FL_NL_MASK);
    // "3,2" leaves channel 3 with CRLF. "3" alone has no comma, so the bits stay cleared: a call
    // without a mode is not a mere query.
    if (std::strchr(text, ',')) f.iFlags |= mode == 1 ? FL_NL_LF : mode == 2 ? FL_NL_CRLF : FL_NL_CR;
    return result;
}

// Each code is a separate query, and some of them also change state through their argument.
// Unknown codes give an empty string. From here on arg is never null; argument keeps the
// difference between null and empty.
CBString SysEnv(int code, char const* argument) {
    const char* arg = argument ? argument : "";
    switch (code) {
    case 0: return CBString(b_szVersion);
    case 1: {
        const char* account = std::getenv("b_account");
        // The temporary from loginName() lives until the whole expression is done, so its pointer
        // is still valid inside upper().
        return CBString(upper(account ? account : loginName().c_str()));
    }
    case 2: return number(c_getuid());
    case 3: return number(t_GetPid());
    case 4: return number(getlang());
    case 5: {
        // An unset variable means level 0. Values above 9 are reported as 9.
        if (!std::getenv("b_privlev")) return CBString("0");
        const long level = getintenv("b_privlev");
        return number(level > 9 ? 9 : level);
    }
    // An increment of 0 changes nothing and makes nice() return the current priority value.
    case 6: return number(::nice(0));
    case 7: return deviceClass(arg);
    case 8: {
        // An argument that is empty or no number reads as 0 and therefore asks for the yes text.
        const long n = std::strtol(arg, nullptr, 10);
        if (n == 0) return std::getenv("b_yes") ? envText("b_yes") : CBString("1YES");
        if (n == 1) return std::getenv("b_no") ? envText("b_no") : CBString("1NO");
        return CBString();
    }
    case 10: return std::getenv("b_osver") ? envText("b_osver") : CBString("5.0");
    case 12: return loginTime();
    case 13: {
        // A configured identity takes precedence over the machine's network name, even if it is
        // empty.
        if (const char* ident = std::getenv("b_ident")) return CBString(ident);
        struct utsname u {};
        return CBString(::uname(&u) == 0 ? u.nodename : "");
    }
    case 14:
    case 15: return CBString("2");
    case 16: return spooled(arg);
    case 17: return argument ? setting(argument) : CBString();
    case 19: return CBString(b_BuildName());
    case 20: return workFile(arg);
    case 21: {
        char bits[11];
        // Ten digits with bit 9 first and bit 0 last: a mask of 5 gives "0000000101".
        for (int i = 0; i < 10; ++i) bits[i] = (b_iOnSignalsTraps >> (9 - i)) & 1 ? '1' : '0';
        bits[10] = '\0';
        return CBString(bits);
    }
    case 22: return CBString("Y");
    case 26: {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%dx%d", TermLine(), TermPage());
        return CBString(buf);
    }
    case 32: return CBString(HasMouse() ? "0" : "-1");
    case 33: return CBString("-1");
    case 34: return consoleStream(arg);
    case 36: return terminalBackEnd(arg);
    case 100: return CBString("LINUX");
    case 101: return CBString(scr.iCharSet == CS_GEMLO ? "G" : scr.iCharSet == CS_OVRIN ? "O" : "L");
    case 102: return CBString("L");
    case 103: return CBString(getintenv("b_opennl") != 0 ? "10" : "13");
    case 105: return CBString(std::string("OvBasic Runtime ") + b_szVersion + " - the BASIC run time of Ovrin");
    case 106: return CBString(t_GetCopyright());
    case 1001: return CBString(loginName());
    case 1002: return number(long(::geteuid()));
    case 1003: return number(long(::getpid()));
    case 1010: {
        char buf[OV_VERSION_MAX];
        return CBString(getver(0, buf, sizeof buf) ? buf : "");
    }
    case 1017: return *arg ? envText(arg) : CBString();
    default: return CBString();
    }
}

// ---------------------------------------------------------------- conversions

namespace {

using Conv = CBString (*)(unsigned char const*);

// Null becomes an empty text, so the conversions behind it never receive a null pointer.
const unsigned char* bytes(char const* s) { return reinterpret_cast<const unsigned char*>(s ? s : ""); }

bool gemloSet() { return scr.iCharSet == CS_GEMLO; }

// The set is looked up at each call, so a switch of scr.iCharSet takes effect with the next
// conversion. Any set other than CS_GEMLO uses the first function.
CBString convert(char const* text, Conv ovrin, Conv gemlo) { return (gemloSet() ? gemlo : ovrin)(bytes(text)); }

}  // namespace

CBString ToCp850(char const* text) { return t_strovrin2cp850(bytes(text)); }
CBString ToIso8859(char const* text) { return convert(text, t_strovrin2lt9, t_strgemlo2lt9); }
CBString ToWin1252(char const* text) { return convert(text, t_strovrin2win, t_strgemlo2win); }
CBString ToUnicode(char const* text) { return convert(text, t_strovrin2wchar, t_strgemlo2wchar); }
CBString ToUtf8(char const* text) { return convert(text, t_strovrin2utf8, t_strgemlo2utf8); }
CBString FromCp850(char const* text) { return convert(text, t_strcp8502ovrin, t_strcp8502gemlo); }
CBString FromIso8859(char const* text) { return convert(text, t_strlt92ovrin, t_strlt92gemlo); }
CBString FromWin1252(char const* text) { return convert(text, t_strwin2ovrin, t_strwin2gemlo); }
CBString FromUtf8(char const* text) { return convert(text, t_strutf82ovrin, t_strutf82gemlo); }

namespace {

// The units are copied out: the text need not stand on a wide character's alignment.
CBString fromUnits(const char* text, size_t bytes) {
    // Reading ends at a zero unit or when less than a whole unit is left. With four-byte wide
    // characters, 10 bytes give two units and the last two bytes are dropped.
    std::wstring units;
    for (size_t at = 0; text && at + sizeof(wchar_t) <= bytes; at += sizeof(wchar_t)) {
        wchar_t w;
        std::memcpy(&w, text + at, sizeof w);
        if (w == 0) break;
        units += w;
    }
    return gemloSet() ? t_strwchar2gemlo(units.c_str()) : t_strwchar2ovrin(units.c_str());
}

}  // namespace

// No length is known here, so only a zero unit stops the reading. The text must end with a full
// zero wide character, not just a single zero byte.
CBString FromUnicode(char const* text) { return fromUnits(text, size_t(-1)); }
// The length limits the reading, so this text needs no zero unit at its end.
CBString FromUnicode(CBString const& text) { return fromUnits(text.data(), size_t(text.size())); }

CBString ToGemlo(char const* text) {
    // Only text in the CS_OVRIN set is converted; under any other set it is returned unchanged.
    if (scr.iCharSet == CS_OVRIN) return t_strovrin2gemlo(bytes(text));
    return CBString(text ? text : "");
}
CBString FromGemlo(char const* text) { return CBString(text ? text : ""); }
CBString ToOvrin(char const* text) { return CBString(text ? text : ""); }
CBString FromOvrin(char const* text) { return CBString(text ? text : ""); }

CBString VirtualFile(char const* path) { return t_linux_fn_2_ovrin_fn(path ? path : "", 0); }
CBString LinuxFile(char const* name) { return t_ovrin_fn_2_linux_fn(name ? name : ""); }

// ---------------------------------------------------------------- questions

namespace {

// The answer letter of b_yes or b_no: its second character, in upper case.
unsigned char answerLetter(const char* variable, unsigned char fallback) {
    // The usual value "1YES" yields 'Y'. Testing v[0] before v[1] keeps the read inside an empty
    // string, and values shorter than two characters give the fallback.
    const char* v = std::getenv(variable);
    if (!v || !v[0] || !v[1]) return fallback;
    return t_toupper(static_cast<unsigned char>(v[1]));
}

// One key as an upper-case byte of the program's set; -1 at the end of the input.
int answerKey(int flags) {
    const int unit = b_ConGetW(flags);
    // The end must be recognised before the conversion, because masking with 0xff would turn it
    // into an ordinary byte.
    if (unit == -1) return -1;
    return t_toupper(TermConvIn(unsigned(unit)) & 0xff);
}

}  // namespace

CBString Yesno() {
    // Both letters come through t_toupper or are upper-case defaults, and answerKey() does the
    // same to the key, so the answer is accepted in either case. Other keys are ignored and the
    // loop waits on.
    const unsigned char yes = answerLetter("b_yes", 'Y');
    const unsigned char no = answerLetter("b_no", 'N');
    TermPrintf("(%c/%c)", yes, no);
    for (;;) {
        const int key = answerKey(0);
        // Nothing more will come: the question cannot be answered yes.
        if (key == -1 || key == no) return CBString(char(no));
        if (key == yes) return CBString(char(yes));
    }
}

CBString Errmsg(char const* message) {
    const int window = TermGetActive();
    // Rows count from 0, so a window of 24 lines has its last row at 23. The limit below keeps the
    // row from going negative.
    int last = TermPage(window) - 1;
    if (last < 0) last = 0;
    TermMove(last, 0);
    // 23 and 7 are the codes aCrt lists for EOL and BEL.
    TermPrintf("%s%c%c ", message ? message : "", 23, 7);
    const int key = answerKey(7);
    // Once a key has come, or the input has ended, the cursor returns to the start of the message
    // and code 23 is sent again, now from column 0.
    TermMove(last, 0);
    TermPut(23);
    return key == -1 ? CBString() : CBString(char(key));
}

CBString Errmsg(CBString const& message) { return Errmsg(message.c_str()); }

}  // namespace ovrin
