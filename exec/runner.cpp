// The script runner: start-up, the line reader every part of the interpreter shares, the syntax
// of one line, running command lines, and the error report.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "base/charset.h"
#include "base/scr.h"
#include "core/cmdgroup.h"
#include "core/closeout.h"
#include "core/command.h"
#include "core/errors.h"
#include "core/init.h"
#include "core/keyed.h"
#include "core/sysquery.h"
#include "exec/exec.h"
#include "platform/ovc/ovc.h"
#include "wman/stack.h"
#include "wman/term.h"

extern char** environ;

namespace ovexec {

using namespace ovrin;

namespace {

const char* const szModule = "runner.cpp";
const char* const szVersion = "26.01.14";
const char* const szHelp = "/home/system/disks/s/ovrin/bin/help";

// The offset of the next line of the script, while no seek has moved it; -1 when unknown.
long lNextPos = -1;
FILE* fpCounted = nullptr;

// Set while the &ERROR line runs, so that a failing command inside it does not start it again.
bool bInErrorLine = false;

const char* sProgram = "ovexec";

// Output that did not reach standard output (a full disk) is said on standard error, and the
// script's run fails whatever it ended with; its status is the error's number, as for a script
// that cannot be opened.
void endOutput() {
    int err = FinishStdout(TermOutputError());
    if (err == 0) return;
    SayStdoutFailed(sProgram, err);
    ::_exit(err > 0 && err < 256 ? err : EIO);
}

const char* baseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The help program gets the program's name as one argument of its own: no shell sees it. 0, or
// the error that kept it from starting.
int runHelp(const char* name) {
    char* args[] = {const_cast<char*>("help"), const_cast<char*>(name), nullptr};
    pid_t pid;
    std::fflush(nullptr);
    if (int e = posix_spawn(&pid, szHelp, nullptr, nullptr, args, environ); e != 0) return e;
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return 0;
}

void traceToken(Parser* p, TokenType type, const CBString& text) {
    if (p->bDebug) TermPrintf("token type = %s|%s\r", aszTokenTypes[type], text.c_str());
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// "set NAME=value" changes this process's environment, which every later command inherits.
void setCommand(char* text) {
    char* save = nullptr;
    if (!strtok_r(text, " ", &save)) return;
    char* name = strtok_r(nullptr, " =", &save);
    if (!name) return;  // nothing to set, and nothing to remove
    char* value = strtok_r(nullptr, "=\" ", &save);
    strupr(name);
    if (value && *value) ::setenv(name, value, 1);
    else ::unsetenv(name);
}

bool isSetCommand(const CBString& text) {
    return strncasecmp(text.c_str(), "set", 3) == 0 && (text[3] == ' ' || text.length() == 3);
}

// The whole line as a command: expanded, then either "set" or a child command.
void commandLine(Parser* p, const CBString& whole) {
    p->pPos = strend(p->pPos);
    CBString text = Expand(whole.c_str());
    if (isSetCommand(text)) {
        setCommand(text.data());
        return;
    }
    t_StackSave();
    int e = Exec(p, text);
    t_StackClear();
    if (e == 0 || p->sErrorLine.empty() || bInErrorLine) return;
    char* copy = strdup(p->sErrorLine.c_str());
    if (!copy) MEMORY_ERROR(p, szModule, __LINE__);
    bInErrorLine = true;
    _Parse_Line(p, copy);
    bInErrorLine = false;
    std::free(copy);
}

// A variable followed by "=" takes the value of the expression after it; anything else makes
// the line a command (a line of &CMD and an argument runs what &CMD holds). True when the line
// was consumed as a command.
bool assignment(Parser* p, const CBString& name, const CBString& whole) {
    Var* v = GetVar(p, name);
    GetNextToken(p);
    if (p->ttToken != TokenEqual) {
        traceToken(p, TokenCommand, whole);
        commandLine(p, whole);
        return true;
    }
    GetNextToken(p);
    Evaluate(p, &v->value, false);
    return false;
}

// A pass that starts with a word: a label, an assignment without '&', or a command line.
// True when the line was consumed.
bool word(Parser* p, const CBString& whole) {
    char* s = p->pPos;
    char* e = s + 1;
    while (*e && !std::strchr(" ;=:", *e)) ++e;
    bool name = true;
    for (char* q = s + 1; q < e && name; ++q) name = t_isalnum(static_cast<unsigned char>(*q));
    p->sToken = CBString(s, int(e - s));
    if (name && *e == ':') {
        char* q = e + 1;
        while (*q && std::isspace(static_cast<unsigned char>(*q))) ++q;
        if (*q && *q != ';') SYNTAX_ERROR(p, szModule, __LINE__);
        p->ttToken = TokenLabel;
        p->pPos = strend(q);
        return true;
    }
    if (name && *e != ';') {
        char* q = e;
        while (isBlank(*q)) ++q;
        if (*q == '=') {
            p->pPos = e;
            p->ttToken = TokenVar;
            CBString var = "&" + p->sToken;
            traceToken(p, TokenVar, var);
            return assignment(p, var, whole);
        }
    }
    p->ttToken = TokenCommand;
    traceToken(p, TokenCommand, p->sToken);
    commandLine(p, whole);
    return true;
}

}  // namespace

char const* szScript = "";
int32_t iArgs = 0;
char szLine[1024];

void ScriptError(Parser* p, char const* message, int status, char const* module, int line) {
    TermPrintf("\r%s, in %s, line %d.\rdetected in %s, line %d\r", message, szScript, p ? int(p->uiLine) : 0,
               module, line);
    std::exit(status);
}

void SYNTAX_ERROR(Parser* p, char const* module, int line) { ScriptError(p, "Syntax error", 255, module, line); }
void STACK_OVERFLOW_ERROR(Parser* p, char const* module, int line) {
    ScriptError(p, "CStack overflow", 2, module, line);
}
void STACK_UNDERFLOW_ERROR(Parser* p, char const* module, int line) {
    ScriptError(p, "CStack underflow", 2, module, line);
}
void EXEC_ERROR(Parser* p, char const* module, int line) { ScriptError(p, "Internal error", 1, module, line); }
void NO_EXPRESSION(Parser* p, char const* module, int line) {
    ScriptError(p, "Expression not allowed in &IF, &ELSEIF, &UNTIL, &WHILE", 1, module, line);
}
void NO_PENDING(Parser* p, char const* module, int line, char const* blocks) {
    CBString text;
    text.format("No pending %s", blocks);
    ScriptError(p, text.c_str(), 3, module, line);
}
void NO_LABEL(Parser* p, char const* module, int line, char const* label) {
    CBString text;
    text.format("Line label %s not found", label);
    ScriptError(p, text.c_str(), 4, module, line);
}
void MEMORY_ERROR(Parser* p, char const* module, int line) {
    ScriptError(p, std::strerror(errno ? errno : ENOMEM), 12, module, line);
}
void SEEK_ERROR(Parser* p, char const* module, int line) {
    const int e = errno ? errno : EIO;
    ScriptError(p, std::strerror(e), e & 255 ? e & 255 : 1, module, line);
}
void DIVISION_ERROR(Parser* p, char const* module, int line) {
    ScriptError(p, "Division by zero", 255, module, line);
}

// A loop's &WEND goes back a few lines on every pass; fseek would ask the kernel each time even
// when the line is still in the stream's buffer, so such a jump only moves the buffer's read
// pointer. The buffer's file offsets are known only while the counted offset is, and only
// while no ungetc has put a save area in front of it.
bool seekInBuffer(FILE* fp, long offset) {
    if (lNextPos < 0 || fpCounted != fp || fp->_IO_save_base || !fp->_IO_read_base) return false;
    const long start = lNextPos - long(fp->_IO_read_ptr - fp->_IO_read_base);
    const long end = lNextPos + long(fp->_IO_read_end - fp->_IO_read_ptr);
    if (offset < start || offset > end) return false;
    fp->_IO_read_ptr = fp->_IO_read_base + (offset - start);
    lNextPos = offset;
    return true;
}

int ScriptSeek(Parser* p, long offset) {
    std::clearerr(p->fpScript);
    if (seekInBuffer(p->fpScript, offset)) return 0;
    const int r = std::fseek(p->fpScript, offset, SEEK_SET);
    lNextPos = r == 0 ? offset : -1;
    fpCounted = p->fpScript;
    return r;
}

long ScriptTell(Parser* p) {
    if (lNextPos >= 0 && fpCounted == p->fpScript) return lNextPos;
    return std::ftell(p->fpScript);
}

char* GetLine(Parser* p, char* buffer, size_t size) {
    // Output that no terminal shows waits in the buffer only for a moment while lines run.
    TermFlushDeferred(true);
    FILE* fp = p->fpScript;
    // ftell costs a system call on every line; the offset is counted instead, and asked of the
    // stream again only after a seek.
    if (lNextPos < 0 || fpCounted != fp) lNextPos = std::ftell(fp);
    fpCounted = fp;
    p->lLinePos = lNextPos;
    // fgets, counting the bytes it takes (a NUL byte in the line would fool strlen). What the
    // stream holds already is taken a line at a time, as getc would take it byte by byte.
    size_t n = 0;
    int c = 0;
    while (n + 1 < size) {
        if (fp->_IO_read_ptr < fp->_IO_read_end) {
            const char* from = fp->_IO_read_ptr;
            size_t take = std::min(size_t(fp->_IO_read_end - from), size - 1 - n);
            const void* nl = std::memchr(from, '\n', take);
            if (nl) take = size_t(static_cast<const char*>(nl) - from) + 1;
            std::memcpy(buffer + n, from, take);
            fp->_IO_read_ptr += take;
            n += take;
            if (nl) break;
            continue;
        }
        if ((c = getc_unlocked(fp)) == EOF) break;
        buffer[n++] = char(c);
        if (c == '\n') break;
    }
    buffer[n] = '\0';
    if (c == EOF && std::ferror(fp)) {
        // A script that cannot be read must not look like one that ended.
        int e = errno;
        TermFlushDeferred(false);
        std::perror(szScript);
        std::exit(e);
    }
    if (n == 0) return nullptr;
    lNextPos += long(n);
    ++p->uiLine;
    stripspace(buffer);
    if (p->bTrace) TermPrintf("<%d: %s>\r", int(p->uiLine), buffer);
    return buffer;
}

void _Parse_Line(Parser* p, char* line) {
    while (std::isspace(static_cast<unsigned char>(*line))) ++line;
    if (!*line || *line == ';') return;
    p->sLine = line;
    p->pPos = p->sLine.data();
    const CBString whole(line);
    while (*p->pPos) {
        p->sToken = "";
        const unsigned char c = static_cast<unsigned char>(*p->pPos);
        if (t_isalpha(c) || c == '.' || c == '/' || c == '_') {
            if (word(p, whole)) return;
        } else if (c == '#' || c == ';') {
            p->pPos = strend(p->pPos);
            p->ttToken = TokenEol;
            traceToken(p, TokenEol, p->sToken);
        } else if (c == '&') {
            char* s = p->pPos;
            char* e = s;
            while (*e == '&') ++e;
            while (*e && t_isalnum(static_cast<unsigned char>(*e))) ++e;
            p->pPos = e;
            p->sToken = CBString(s, int(e - s));
            p->ttToken = GetTokenType(p);
            traceToken(p, p->ttToken, p->sToken);
            if (p->ttToken == TokenVar) {
                if (assignment(p, p->sToken, whole)) return;
            } else if (p->ttToken == TokenStatement) {
                GetStatement(p->sToken.c_str())->handler(p);
            } else if (p->ttToken != TokenEol) {
                SYNTAX_ERROR(p, szModule, __LINE__);
            }
        } else {
            SYNTAX_ERROR(p, szModule, __LINE__);
        }
    }
}

namespace {

// A SIGTERM, or the hang-up of the terminal, that comes while a command runs: the command is
// ended in turn (t_system ends every process it started) and the script ends once it has, with
// no further line run. Caught only then: anywhere else the signal ends the interpreter at once,
// between lines, where nothing of its own is half done.
volatile sig_atomic_t s_iStopSignal = 0;

void noteStop(int sig) {
    if (!s_iStopSignal) s_iStopSignal = sig;
}

bool stopNoted() { return s_iStopSignal != 0; }

// Catches SIGTERM and SIGHUP for the life of the object. A second one while the command is being
// ended is noted as the first was: the end of the command is bounded (SIGKILL after a short
// grace), and the interpreter ended in the middle of it would leave the rest of the command
// running.
class CommandCatch {
public:
    CommandCatch() {
        struct sigaction sa {};
        sa.sa_handler = noteStop;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no SA_RESTART: the signal cuts the wait for the command short
        for (int i = 0; i < 2; ++i) {
            if (::sigaction(kSignals[i], nullptr, &before_[i]) != 0) continue;
            // A hang-up ignored from the start (nohup) stays ignored.
            bool ignoredHup = kSignals[i] == SIGHUP && !(before_[i].sa_flags & SA_SIGINFO) &&
                              before_[i].sa_handler == SIG_IGN;
            if (!ignoredHup) caught_[i] = ::sigaction(kSignals[i], &sa, nullptr) == 0;
        }
        was_ = g_stopLockWaits;
        g_stopLockWaits = stopNoted;
    }
    ~CommandCatch() {
        g_stopLockWaits = was_;
        if (stopNoted()) return;
        for (int i = 0; i < 2; ++i)
            if (caught_[i]) ::sigaction(kSignals[i], &before_[i], nullptr);
    }
    CommandCatch(CommandCatch const&) = delete;
    CommandCatch& operator=(CommandCatch const&) = delete;

private:
    static constexpr int kSignals[2] = {SIGTERM, SIGHUP};
    struct sigaction before_[2] {};
    bool caught_[2] = {false, false};
    bool (*was_)() = nullptr;
};

// The script was told to end while command ran: what was not done, how the command really
// ended, and the status of a program ended by that signal.
[[noreturn]] void stopAfter(Parser* p, CBString const& command, int status) {
    char end[64] = "its end not known";
    if (status != -1) t_CommandEnd(status, end, int(sizeof end));
    int const sig = s_iStopSignal ? int(s_iStopSignal) : SIGTERM;
    TermFlushDeferred(false);
    TermPrintf("\rEnded by SIG%s while the command %s ran (%s): the rest of the script not run, in %s, line %d.\r",
               ::sigabbrev_np(sig), command.c_str(), end, szScript, int(p->uiLine));
    TermFlushDeferred(false);
    std::exit(128 + sig);
}

}  // namespace

int Exec(Parser* p, CBString& command) {
    bool lower = false;
    for (int i = 0; i < command.length() && !lower; ++i) lower = std::islower(static_cast<unsigned char>(command[i]));
    if (lower) {
        bool quoted = false;
        for (int i = 0; i < command.length(); ++i) {
            char& ch = command[i];
            if (ch == '"') quoted = !quoted;
            else if (!quoted) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        }
    }
    if (p->bOn) TermPrintf("\r%s\r", command.c_str());
    if (p->bTrace && t_bStackShow) t_StackDump();
    // The command writes to the same output: what came before is out first.
    TermFlushDeferred(false);
    int status = 0;
    {
        CommandCatch caught;
        status = t_system(command.c_str());
    }
    int e = errno;
    if (stopNoted()) stopAfter(p, command, status);
    SetIntegerVar(p, "&retcode", int16_t(e));
    errno = e;
    return e;
}

int RunMain(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("Syntax error\n", stderr);
        return 1;
    }
    const char* name = baseName(argv[0]);
    // Registered first, so run last: after the shut-down's own output, however the script ends.
    sProgram = name;
    std::atexit(endOutput);
    if (std::strcmp(argv[1], "--help") == 0) {
        // Asked for help and shown nothing, the user must learn why.
        // Its status is the error's number, as for a script that cannot be opened.
        const int e = runHelp(name);
        if (e != 0) std::fprintf(stderr, "%s: the help program %s could not be started: %s\n", name, szHelp,
                                 std::strerror(e));
        return e;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s %s\n", name, szVersion);
        return 0;
    }
    szScript = argv[1];
    std::setlocale(LC_CTYPE, "");
    tzset();
    static Parser parser;
    Parser* p = &parser;
    p->fpScript = std::fopen(szScript, "r");
    if (!p->fpScript) {
        int e = errno;
        std::perror(szScript);
        return e;
    }
    InitVars();
    SetIntegerVar(p, "&retcode", 0);
    try {
        iArgs = t_Init(argc - 1, argv + 1, getintenv("ovwm") != 0 ? 3 : 2, false);
    } catch (int code) {
        std::fprintf(stderr, "%s\n", t_strerror(code).c_str());
        return code & 255 ? code & 255 : 1;
    }
    Ovrin->sPrompt = " :";
    // Into a pipe or a file a flush per line would cost a system call per line; the output is
    // flushed before every wait, read or command, and at the end.
    TermDeferFlush(true);
    for (int i = 0; i < iArgs; ++i) {
        char var[16];
        std::snprintf(var, sizeof var, "&%d", i);
        SetStringVar(p, var, t_asCmdargs[size_t(i)].c_str());
    }
    try {
        RunLines(p);
    } catch (std::bad_alloc const&) {
        // What the script wrote so far still goes out, ahead of the report.
        errno = ENOMEM;
        MEMORY_ERROR(p, szModule, __LINE__);
    }
    std::fclose(p->fpScript);
    p->fpScript = nullptr;
    return 0;
}

}  // namespace ovexec
