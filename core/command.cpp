#include "core/command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/account.h"
#include "base/charset.h"
#include "base/session.h"
#include "base/shmobj.h"
#include "core/beside.h"
#include "core/cmdgroup.h"
#include "core/errors.h"
#include "core/init.h"
#include "core/keyed.h"
#include "core/names.h"
#include "wman/term.h"

extern char** environ;

namespace ovrin {

namespace {

const char* const szModule = "command.cpp";

// "File name missing": a redirection sign with nothing after it.
constexpr int E_NONAME = 1009;

// How long the output of a "pipe " line is still read once its shell has ended.
constexpr int kLeftOpenMs = 500;

// The byte handling below is the system's own one-byte set, not the locale's.
bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

bool startsCaseless(const char* s, const char* prefix) {
    for (; *prefix; ++s, ++prefix)
        if (lowerAscii(*s) != *prefix) return false;
    return true;
}

// The shell's own meaning of these must not reach it from a command line of the system.
bool needsEscape(char c) { return std::strchr("#&;'*!?~^[]{}$`\\", c) != nullptr && c != '\0'; }

// Inside the shell's double quotes only these keep a meaning of their own.
bool needsEscapeQuoted(char c) { return c == '$' || c == '`' || c == '\\'; }

// The character the shell will meet for a byte of the system's set: the line is converted to
// UTF-8 after it is escaped, and a few bytes of the upper half become ASCII characters there
// (the undefined ones become '?'). Those are escaped for what they become.
char shellSees(char c) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x80) return c;
    uint32_t wc = t_awcOvrin[b];
    return wc < 0x80 ? char(wc) : c;
}

bool plainForShell(char s) {
    return (s >= 'a' && s <= 'z') || (s >= 'A' && s <= 'Z') || (s >= '0' && s <= '9') || std::strchr("+,-./:=@_%", s);
}

// A byte of the upper half that becomes an ASCII character with a meaning to the shell.
void appendConvertedSpecial(char c, char s, CBString& out) {
    if (s == '\n') {
        out += '\'';
        out += c;
        out += '\'';
    } else {
        out += '\\';
        out += c;
    }
}

// White space before a word goes to the shell as it is, except a line feed, which would end
// the command there and start another.
void copyWhite(const char*& p, CBString& out) {
    while (*p && isWhite(*p)) {
        out += *p == '\n' ? ' ' : *p;
        ++p;
    }
}

// A double-quoted part reaches the program as its own quotes around plain text: the shell gets a
// literal quote, then its own quoting around the text, then a literal quote again.
void escapeQuoted(const char*& p, CBString& out) {
    out += "\\\"\"";
    ++p;
    while (*p && *p != '"') {
        char sees = shellSees(*p);
        if (needsEscapeQuoted(sees) || (sees == '"' && sees != *p)) out += '\\';
        out += *p++;
    }
    if (*p == '"') {
        ++p;
        out += "\\\"\"";
    } else {
        out += '"';  // the line ended inside the quoted part: close the shell's quoting only
    }
}

void escape_next_word(const char*& p, CBString& out) {
    copyWhite(p, out);
    while (*p) {
        char c = *p;
        if (c == '<' || c == '>' || c == '|' || isWhite(c)) return;
        if (c == '"') {
            escapeQuoted(p, out);
            continue;
        }
        char sees = shellSees(c);
        if (c == '(' || c == ')') {
            out += " \\";
        } else if (sees != c && !plainForShell(sees)) {
            appendConvertedSpecial(c, sees, out);
            ++p;
            continue;
        } else if (needsEscape(c)) {
            out += '\\';
        }
        out += c;
        ++p;
    }
}

// The file name after a redirection sign, as written: the same word boundaries, with the double
// quotes only grouping.
CBString takeTarget(const char*& p) {
    CBString name;
    while (*p && *p != '<' && *p != '>' && *p != '|' && !isWhite(*p)) {
        if (*p == '"') {
            ++p;
            while (*p && *p != '"') name += *p++;
            if (*p == '"') ++p;
            continue;
        }
        name += *p++;
    }
    return name;
}

// One argument the shell takes literally, whatever it holds.
void appendSingleQuoted(const CBString& s, CBString& out) {
    out += '\'';
    for (int i = 0; i < s.length(); ++i) {
        if (shellSees(s[i]) == '\'') out += "'\\''";
        else out += s[i];
    }
    out += '\'';
}

void lowerWord(CBString& s, int from) {
    for (int i = from; i < s.length() && s[i] != ' '; ++i) s[i] = lowerAscii(s[i]);
}

// The exit status of a command as the caller's return code: a command killed by a signal
// must not look like one that succeeded.
int commandStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return (status >> 8) & 0xff;
}

CBString imageName() { return CBString(t_SessionObjectName("environ").c_str()); }

// A stale image (left by a process of the session that had no parent to take it) must not be
// taken for the one the next command leaves.
void removeImage() {
    if (t_GetPid() != 0) t_ShmUnlink(imageName().c_str());
}

void restoreProgramName() {
    if (!t_asCmdargs.empty()) t_SetProgram(t_asCmdargs.front().c_str());
}

void putNarrowOrWide(wchar_t c) {
    if (std::fwide(stdout, 0) > 0) std::fputwc(c, stdout);
    else std::fputc(int(c), stdout);
    std::fflush(stdout);
}

// One character from the keyboard, read byte by byte so that nothing after it is consumed.
void readOneKey() {
    if (std::fwide(stdin, 0) > 0) {
        (void)std::fgetwc(stdin);
        return;
    }
    std::mbstate_t st{};
    for (;;) {
        char b;
        ssize_t n = ::read(0, &b, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        wchar_t wc;
        size_t r = std::mbrtowc(&wc, &b, 1, &st);
        if (r != size_t(-2)) return;
    }
}

void waitForKey() {
    if (!TermIsatty(0)) return;
    putNarrowOrWide(L'^');
    putNarrowOrWide(L'\b');
    readOneKey();
    putNarrowOrWide(L'\b');
}

// Bytes at the end of a full buffer that begin a UTF-8 sequence not yet complete: they wait for
// the next piece, so that no character is cut in two.
size_t incompleteTail(const char* buf, size_t n) {
    for (size_t back = 1; back <= 3 && back <= n; ++back) {
        unsigned char b = static_cast<unsigned char>(buf[n - back]);
        if ((b & 0xC0) == 0x80) continue;
        size_t want = b >= 0xF0 && b <= 0xF7 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        if (b >= 0xF8) want = 1;
        return want > back ? back : 0;
    }
    return 0;
}

void writePipePiece(const char* s, size_t n) {
    CBString line = t_strutf82ovrin(reinterpret_cast<const unsigned char*>(s), n);
    if (line.empty()) return;
    if (line[line.length() - 1] == '\n') {
        line.trunc(line.length() - 1);
        TermWrite(line.c_str());
        TermPut(13);
    } else {
        TermWrite(line.c_str());
    }
}

// What the command wrote, in pieces for the terminal: a line with its end, or as much as fits
// in one piece; at the end of the output whatever is left.
void writePipePieces(std::string& pending, bool eof) {
    enum { PIECE = 510 };
    for (;;) {
        size_t nl = pending.find('\n');
        size_t take = 0;
        if (nl != std::string::npos && nl < PIECE) take = nl + 1;
        else if (pending.size() >= PIECE) take = PIECE - incompleteTail(pending.data(), PIECE);
        else if (eof) take = pending.size();
        if (take == 0) return;
        writePipePiece(pending.data(), take);
        pending.erase(0, take);
    }
}

// The command has the terminal as a command the shell runs (core/cmdgroup.h); the program
// writes what it says on the terminal meanwhile, with SIGTTOU held so that those writes are not
// stopped as a background group's.
int runPipe(const CBString& cmd) {
    std::fflush(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    sigset_t ttou, oldMask;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &oldMask);
    char sh[] = "sh", dashC[] = "-c";
    char* argv[] = {sh, dashC, const_cast<char*>(cmd.c_str()), nullptr};
    CommandGroup command;
    int err = command.Start("/bin/sh", argv, environ, false, &actions, nullptr, CommandGroup::Terminal::Give);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (err != 0) {
        ::close(fds[0]);
        sigprocmask(SIG_SETMASK, &oldMask, nullptr);
        errno = err;  // as popen leaves it
        return 0;
    }
    (void)::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    std::string pending;
    bool stopped = false;
    // Once the shell has ended, a child it left running in the background may hold the pipe
    // for as long as it runs: what it writes is taken for a short while, then left.
    bool ended = false;
    auto until = std::chrono::steady_clock::now();
    for (;;) {
        if (g_stopLockWaits && g_stopLockWaits()) {
            command.Stop();
            stopped = true;
            break;
        }
        char buf[4096];
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0) {
            pending.append(buf, size_t(n));
            writePipePieces(pending, false);
            continue;
        }
        if (n == 0) break;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) break;
        if (!ended && command.Ended()) {
            ended = true;
            until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLeftOpenMs);
        }
        int wait = 1000;
        if (ended) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            wait = int(left.count());
        }
        command.Wait(fds[0], wait, g_stopLockWaits);
    }
    writePipePieces(pending, true);
    ::close(fds[0]);
    if (!stopped) command.Run(g_stopLockWaits);
    sigprocmask(SIG_SETMASK, &oldMask, nullptr);
    int status = command.Ended() ? command.status : -1;
    restoreProgramName();
    errno = status == -1 ? 255 : commandStatus(status);
    return status;
}

// The shell's own commands and words: a line starting with one of them must reach the shell,
// since the built-in forms may differ from a program of the same name.
bool shellWord(const std::string& w) {
    static const std::unordered_set<std::string> words = {
        "cd",    "exit",  "export", "set",   "unset", "umask", "ulimit", "read",  "wait",    "exec",
        "eval",  "command", "type", "alias", "trap",  "shift", "times",  "hash",  "getopts", "return",
        "break", "continue", "readonly", "local", ".", ":",    "if",     "then",  "else",    "fi",
        "for",   "while", "until",  "do",    "done",  "case",  "esac",   "echo",  "printf",  "test",
        "true",  "false", "pwd",    "kill"};
    return words.count(w) != 0;
}

// The words of a line the shell would do nothing with but split at blanks; false when the line
// needs the shell for anything more.
bool plainWords(const char* line, std::vector<std::string>& words) {
    static const char special[] = "'\"\\$`*?[]~#=&;|<>(){}!";
    std::string word;
    for (const char* p = line;; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == ' ' || c == '\t' || c == 0) {
            if (!word.empty()) words.push_back(word);
            word.clear();
            if (c == 0) break;
            continue;
        }
        if (c < 0x20 || c == 0x7f || std::strchr(special, c)) return false;
        word += char(c);
    }
    if (words.empty()) return false;
    return words[0].find('/') != std::string::npos || !shellWord(words[0]);
}

// While a command runs as system() would run it: SIGINT and SIGQUIT ignored and SIGCHLD blocked
// in the program, the command with the program's own dispositions and mask.
class SystemSignals {
public:
    SystemSignals() {
        struct sigaction ignore{};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigset_t chld;
        sigemptyset(&chld);
        sigaddset(&chld, SIGCHLD);
        sigprocmask(SIG_BLOCK, &chld, &oldMask_);
        sigaction(SIGINT, &ignore, &oldInt_);
        sigaction(SIGQUIT, &ignore, &oldQuit_);
        sigset_t toDefault;
        sigemptyset(&toDefault);
        if (oldInt_.sa_handler != SIG_IGN) sigaddset(&toDefault, SIGINT);
        if (oldQuit_.sa_handler != SIG_IGN) sigaddset(&toDefault, SIGQUIT);
        posix_spawnattr_init(&attr);
        posix_spawnattr_setsigdefault(&attr, &toDefault);
        posix_spawnattr_setsigmask(&attr, &oldMask_);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~SystemSignals() {
        posix_spawnattr_destroy(&attr);
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGQUIT, &oldQuit_, nullptr);
        sigprocmask(SIG_SETMASK, &oldMask_, nullptr);
    }
    SystemSignals(SystemSignals const&) = delete;
    SystemSignals& operator=(SystemSignals const&) = delete;

    posix_spawnattr_t attr;

private:
    struct sigaction oldInt_{}, oldQuit_{};
    sigset_t oldMask_;
};

// Runs the command on the user's terminal and waits for it. A program asked to stop while its
// command runs (the request cuts the wait short) ends the command's whole group and then waits
// no more: a command left running would go on with what the program was told to end. The
// spawn's error number, or 0 with the command's status.
int runWaited(const char* file, bool path, char* const argv[], char* const envp[], int& status,
              std::vector<int> const& handed = {}) {
    SystemSignals signals;
    CommandGroup command;
    // The descriptors handed to the command are its only ones kept open across exec.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : handed) posix_spawn_file_actions_adddup2(&actions, fd, fd);
    int err = command.Start(file, argv, envp, path, handed.empty() ? nullptr : &actions, &signals.attr,
                            CommandGroup::Terminal::Give);
    posix_spawn_file_actions_destroy(&actions);
    if (err == 0) {
        command.Run(g_stopLockWaits);
        // One that could not be waited for even after SIGKILL: its end is not known.
        status = command.Ended() ? command.status : -1;
    }
    return err;
}

// A plain line runs without the shell in between. False when the program could not be started;
// the shell then gives its own message.
bool spawnDirect(const char* line, int& status) {
    std::vector<std::string> words;
    if (!std::getenv("PATH") || !plainWords(line, words)) return false;
    // The shell hands on a PWD that names the current folder, setting it when it does not.
    const char* pwd = std::getenv("PWD");
    std::string pwdEntry;
    std::vector<char*> env;
    struct stat dot, there;
    if (::stat(".", &dot) != 0) return false;
    if (!pwd || pwd[0] != '/' || ::stat(pwd, &there) != 0 || there.st_dev != dot.st_dev ||
        there.st_ino != dot.st_ino) {
        char cwd[4096];
        if (!::getcwd(cwd, sizeof cwd)) return false;
        pwdEntry = std::string("PWD=") + cwd;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "PWD=", 4) != 0) env.push_back(*e);
        env.push_back(&pwdEntry[0]);
        env.push_back(nullptr);
    }
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    return runWaited(argv[0], true, argv.data(), env.empty() ? environ : env.data(), status) == 0;
}

// The line through the shell, as system() runs it: -1 when no process could be made for it, the
// status of a shell that ended 127 when the shell could not be run.
int runShell(const CBString& cmd, std::vector<int> const& handed) {
    char sh[] = "sh", dashC[] = "-c";
    char* argv[] = {sh, dashC, const_cast<char*>(cmd.c_str()), nullptr};
    int status = 0;
    int err = runWaited("/bin/sh", false, argv, environ, status, handed);
    if (err == EAGAIN || err == ENOMEM) return -1;
    return err == 0 ? status : 127 << 8;
}

int runCommand(const CBString& cmd, bool terminal, bool wait, std::vector<int> const& handed = {}) {
    TermSuspend(terminal);
    ::setenv("b_leader", "0", 1);
    removeImage();
    std::fflush(nullptr);
    int status = 0;
    if (!spawnDirect(cmd.c_str(), status)) status = runShell(cmd, handed);
    t_ReloadEnviron();
    restoreProgramName();
    if (wait) waitForKey();
    TermRestart(terminal);
    errno = status == -1 ? -1 : commandStatus(status);
    return status;
}

// The image while one call works on it; whatever is open is let go on every way out.
struct Image {
    CBString name = imageName();
    int fd = -1;
    void* map = MAP_FAILED;
    size_t size = 0;

    ~Image() { release(); }
    void release() {
        if (map != MAP_FAILED) ::munmap(map, size);
        if (fd >= 0) ::close(fd);
        map = MAP_FAILED;
        fd = -1;
    }
    // An image that is not this session's own is left alone, as if there were none.
    bool refuse(const char* why, int line) {
        TermPrintf("Shared memory %s refused at %s:%d: %s\r", name.c_str(), szModule, line, why);
        release();
        errno = EACCES;
        return false;
    }
    // Whether the mapped image is one as t_SaveEnviron writes it: entries, each ended by its
    // NUL, then the NUL of the empty entry as the last byte, and no empty entry before it. The
    // walk stops at the first empty entry, so an image with a hole (zeros never written) is told
    // there, whatever its size.
    bool written(const char* base) const {
        size_t pos = 0;
        while (pos < size && base[pos] != '\0') {
            const void* nul = std::memchr(base + pos, '\0', size - pos);
            if (!nul) return false;
            pos = size_t(static_cast<const char*>(nul) - base) + 1;
        }
        return pos == size - 1;
    }
    // Reports the failed step, lets go of the image and removes it.
    bool fail(const char* what, int line) {
        int e = errno;
        TermPrintf("Shared memory %s %s failed at %s:%d, errno %d:%s\r", name.c_str(), what, szModule, line, e,
                   std::strerror(e));
        release();
        t_ShmUnlink(name.c_str());
        errno = e;
        return false;
    }
};

}  // namespace

namespace {

// A redirection whose file the line cannot name: the sign, the name as written and why.
struct BadTarget {
    CBString sign;
    CBString name;
    int code = 0;
    std::string why;  // a name refused for output, told whole
};

// The output files a line's redirections name, opened by the program before the line runs and
// handed to its shell, which reaches each through its descriptor's name.
struct Opened {
    std::vector<int> fds;
    std::vector<int> emptied;  // those of ">": emptied once every name of the line was accepted
    Opened() = default;
    Opened(Opened const&) = delete;
    Opened& operator=(Opened const&) = delete;
    ~Opened() {
        for (int fd : fds) ::close(fd);
    }
};

// The shell line; false, with the redirection that stops it, when a file name after a sign is
// missing or cannot be converted. Such a line must not run at all: the shell would take the
// empty word for a file name, fail on it and the failure would look like the command's own.
// With opened, an output file is opened here by the rule for names a user gives for output
// (core/beside.h): the name may lie in a folder others write, and the shell would follow any link
// and wait on any FIFO under it. The shell then reaches the very file opened through its
// descriptor. A file not opened for another reason goes to the shell by its name, which tells
// why as it always has.
bool buildCommandLine(char const* line, CBString& result, BadTarget& bad, Opened* opened = nullptr) {
    CBString out;
    const char* p = line ? line : "";
    while (*p) {
        if (*p == '<' || *p == '>') {
            const char* sign = p;
            out += *p;
            if (p[0] == '>' && p[1] == '>') {
                out += '>';
                ++p;
            }
            ++p;
            CBString signText(sign, int(p - sign));
            while (*p && isWhite(*p)) ++p;
            CBString target = takeTarget(p);
            // Blanks alone name no file, nor do quotes around nothing: the conversion would give
            // the current folder.
            CBString trimmed = target;
            trimmed.trim();
            if (trimmed.empty()) {
                bad = {signText, target, E_NONAME, std::string()};
                return false;
            }
            CBString path = t_ovrin_fn_2_linux_fn(target.c_str());
            if (path.empty()) {
                bad = {signText, target, errno ? errno : ENODEV, std::string()};
                return false;
            }
            if (opened && *sign == '>') {
                std::string why;
                CBString const linux = t_ovrin_fn_2_linux_fn_utf8(target.c_str());
                bool const append = signText.length() == 2;
                int fd = t_OpenToWrite(linux.c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : 0) | O_CLOEXEC, 0666,
                                       &why);
                if (fd < 0 && !why.empty()) {
                    bad = {signText, target, errno, why};
                    return false;
                }
                if (fd >= 0) {
                    opened->fds.push_back(fd);
                    if (!append) opened->emptied.push_back(fd);
                    path = CBString(("/dev/fd/" + std::to_string(fd)).c_str());
                }
            }
            appendSingleQuoted(path, out);
        } else if (*p == '|') {
            out += *p++;
        } else {
            escape_next_word(p, out);
        }
    }
    if (!out.empty() && out[0] != '.' && out[0] != '/') lowerWord(out, 0);
    if (startsCaseless(out.c_str(), "start ")) lowerWord(out, 6);
    result = t_strovrin2utf8(out.udata(), out.size());
    return true;
}

// Why a line was not run, where its command's own messages would have appeared.
void reportBadTarget(const BadTarget& bad) {
    if (!bad.why.empty())
        TermPrintf("Command not run: %s\r", bad.why.c_str());
    else if (bad.code == E_NONAME)
        TermPrintf("Command not run: no file name after %s\r", bad.sign.c_str());
    else if (bad.code == ENODEV)
        TermPrintf("Command not run: the file name \"%s\" after %s is not on a drive\r", bad.name.c_str(),
                   bad.sign.c_str());
    else
        TermPrintf("Command not run: the file name \"%s\" after %s: %s\r", bad.name.c_str(), bad.sign.c_str(),
                   t_strerror(bad.code).c_str());
}

}  // namespace

CBString t_CommandLine(char const* line) {
    CBString out;
    BadTarget bad;
    if (!buildCommandLine(line, out, bad)) {
        errno = bad.code;
        return CBString();
    }
    errno = 0;
    return out;
}

int t_system(char const* line) {
    if (!line) return 0;
    while (*line && isWhite(*line)) ++line;
    if (!*line) {
        errno = 0;
        return 0;
    }
    struct Form {
        const char* prefix;
        bool pipe;
        bool wait;
    };
    static const Form forms[] = {{"shell ", false, false}, {"wait ", false, true}, {"pipe ", true, false}};
    for (const Form& f : forms) {
        if (!startsCaseless(line, f.prefix)) continue;
        const char* rest = line + std::strlen(f.prefix);
        if (!*rest) {
            errno = 0;
            return 0;
        }
        CBString cmd = t_strovrin2utf8(reinterpret_cast<const unsigned char*>(rest));
        return f.pipe ? runPipe(cmd) : runCommand(cmd, true, f.wait);
    }
    CBString cmd;
    BadTarget bad;
    Opened opened;
    // Every name is converted before any output file is opened, so a line whose name cannot be
    // converted makes no file.
    if (!buildCommandLine(line, cmd, bad) || !buildCommandLine(line, cmd, bad, &opened)) {
        reportBadTarget(bad);
        errno = bad.code;
        return -1;
    }
    // A later name refused by the rule leaves an earlier file of the line as it was: none is
    // emptied before every name was accepted.
    struct stat st {};
    for (int fd : opened.emptied)
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) (void)::ftruncate(fd, 0);
    return runCommand(cmd, false, false, opened.fds);
}

bool t_SaveEnviron() {
    if (t_GetPid() == 0) return true;  // without a session slot no parent could tell its own child's image
    Image img;
    if (!t_SessionHoldsSlot()) {
        // The slot has gone to another session: its image is not this program's to write.
        int e = EPERM;
        TermPrintf("Shared memory %s write failed at %s:%d, errno %d:%s\r", img.name.c_str(), szModule, __LINE__, e,
                   std::strerror(e));
        errno = e;
        return false;
    }
    const char* held = nullptr;
    std::string name;
    img.fd = t_SessionObjectCreate("environ", name, &held);
    img.name = name.c_str();
    // Another user's object holds the name and no folder of the user's could take the image.
    if (img.fd < 0 && held) return img.refuse(held, __LINE__);
    if (img.fd < 0) return img.fail("write", __LINE__);
    // Sized only now: making the object may have set a variable (the user's folder, b_shmdir).
    img.size = 1;
    for (char** e = environ; e && *e; ++e) img.size += std::strlen(*e) + 1;
    if (::ftruncate(img.fd, off_t(img.size)) != 0) return img.fail("write", __LINE__);
    img.map = ::mmap(nullptr, img.size, PROT_READ | PROT_WRITE, MAP_SHARED, img.fd, 0);
    if (img.map == MAP_FAILED) return img.fail("write", __LINE__);
    char* out = static_cast<char*>(img.map);
    for (char** e = environ; e && *e; ++e) {
        size_t n = std::strlen(*e) + 1;
        std::memcpy(out, *e, n);
        out += n;
    }
    *out = '\0';
    // Through the descriptor: the very object written, whatever happens to its name meanwhile.
    if (!t_ShmHandOver(img.fd, 0660)) return img.fail("write", __LINE__);
    return true;
}

bool t_ReloadEnviron() {
    if (t_GetPid() == 0) return false;
    Image img;
    const char* why = nullptr;
    struct stat st;
    // Set to the environment as it stands, an image could run any command as this user: only
    // one that this session's own programs (or "system") wrote is taken.
    img.fd = t_ShmOpenTrusted(img.name.c_str(), O_RDONLY, &why, &st);
    if (img.fd < 0) {
        if (errno == ENOENT) return false;
        return why ? img.refuse(why, __LINE__) : img.fail("read", __LINE__);
    }
    if (!t_SessionHoldsSlot()) return img.refuse("not of this session", __LINE__);
    if (st.st_size == 0) return true;
    img.size = size_t(st.st_size);
    img.map = ::mmap(nullptr, img.size, PROT_READ, MAP_PRIVATE, img.fd, 0);
    if (img.map == MAP_FAILED) return img.fail("read", __LINE__);

    const char* base = static_cast<const char*>(img.map);
    if (!img.written(base)) {
        // What a child killed while writing it leaves (or any other damage): taken as it is, every
        // variable after the damage would be removed from this program's environment, or random
        // bytes set as variables. It goes, and the environment stays as it was.
        std::fprintf(stderr, "Shared memory %s not taken: damaged, %zu bytes not in the form of an environment "
                     "image; the environment stays as it was\n", img.name.c_str(), img.size);
        img.release();
        t_ShmUnlink(img.name.c_str());
        errno = EINVAL;
        return false;
    }
    std::unordered_set<std::string> names;
    for (size_t pos = 0; pos < img.size;) {
        const void* nul = std::memchr(base + pos, '\0', img.size - pos);
        size_t len = nul ? size_t(static_cast<const char*>(nul) - (base + pos)) : img.size - pos;
        if (len == 0) break;
        std::string entry(base + pos, len);
        pos += len + 1;
        size_t eq = entry.find('=');
        std::string var = entry.substr(0, eq);
        std::string value = eq == std::string::npos ? std::string() : entry.substr(eq + 1);
        if (::setenv(var.c_str(), value.c_str(), 1) != 0) return img.fail("read", __LINE__);
        names.insert(var);
    }
    std::vector<std::string> gone;
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (!eq || eq == *e) continue;
        std::string var(*e, size_t(eq - *e));
        if (!names.count(var)) gone.push_back(var);
    }
    for (const auto& var : gone) ::unsetenv(var.c_str());
    img.release();
    t_ShmUnlink(img.name.c_str());
    return true;
}

}  // namespace ovrin
