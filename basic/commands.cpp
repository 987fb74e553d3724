// SYSTEM, CSI, CHAIN, LINK, QUIT and RUN; SLEEP, SWAP; and the CALL subroutines CRYPT_PASSWORD,
// TIME_OFFSET_FROM_UTC, DAEMON and SET_HIGH_PID.
#include "basic/commands.h"

#include <crypt.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "base/charset.h"
#include "base/session.h"
#include "basic/common.h"
#include "basic/files/channel.h"
#include "basic/links.h"
#include "basic/runtime.h"
#include "core/beside.h"
#include "core/channel.h"
#include "core/command.h"
#include "core/filemngr.h"
#include "core/names.h"
#include "core/nargv.h"
#include "wman/remote.h"
#include "wman/term.h"

namespace ovrin {

int32_t* System(const char* cmd) {
    b_CheckAll();
    if (!cmd) cmd = "";
    if (*cmd == '>') {
        ++cmd;
        TermPrintf("%s\r", cmd);
    }
    t_system(cmd);
    CSI_RETURN_CODE = errno;
    // A break while the command ran ended the command (and all it started): the program ends
    // with the line that says so, not silently at the next statement.
    if (b_BreakPending()) b_BreakInStatement(0);
    return &CSI_RETURN_CODE;
}

int32_t* Csi(const char* cmd) {
    CloseAll();
    return System(cmd);
}

namespace {

// Copies of the standard streams from before the redirections, so that a command that cannot be
// run leaves the program writing where it wrote before.
struct SavedStreams {
    int fd[3] = {-1, -1, -1};
    int device = 0;
    int inDevice = 0;

    void Save(const OVFILE* con) {
        for (int i = 0; i < 3; ++i) fd[i] = ::fcntl(i, F_DUPFD_CLOEXEC, 10);
        if (con) {
            device = con->iDevice;
            inDevice = con->iInDevice;
        }
    }
    void Restore(OVFILE* con) {
        std::fflush(stdout);
        std::fflush(stderr);
        for (int i = 0; i < 3; ++i)
            if (fd[i] >= 0) {
                ::dup2(fd[i], i);
                ::close(fd[i]);
                fd[i] = -1;
            }
        if (con) {
            con->iDevice = device;
            con->iInDevice = inDevice;
        }
    }
};

// One redirection argument: which stream, whether it appends, and the file's name.
bool redirection(const char* a, int& stream, bool& append, const char*& name) {
    append = false;
    if (a[0] == '2' && a[1] == '>') {
        stream = 2;
        a += 2;
        if (*a == '>') append = true, ++a;
    } else if (a[0] == '>') {
        stream = 1;
        ++a;
        if (*a == '>') append = true, ++a;
    } else if (a[0] == '<') {
        stream = 0;
        ++a;
    } else {
        return false;
    }
    name = a;
    return true;
}

// Makes the file the stream; a name that cannot be opened (or names a directory) changes nothing.
void redirect(int stream, bool append, const char* name, OVFILE* con) {
    if (!*name) return;
    int flags = stream == 0 ? O_RDONLY : O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC);
    // A new file gets 0660 less what the user's umask takes away: a user who keeps his files
    // private keeps his program's output private too.
    // An output name may lie in a folder others write, where anything may be put under it.
    int fd = stream == 0 ? ::open(name, flags | O_CLOEXEC | O_NOCTTY, 0660) : t_OpenToWrite(name, flags | O_CLOEXEC, 0660);
    if (fd < 0) return;
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return;
    }
    if (stream == 1) std::fflush(stdout);
    if (stream == 2) std::fflush(stderr);
    if (::dup2(fd, stream) < 0) {
        ::close(fd);
        return;
    }
    ::close(fd);
    if (con && stream == 1) con->iDevice = DEV_DISK;
    if (con && stream == 0) con->iInDevice = DEV_DISK;
}

// The common body of CHAIN, LINK, QUIT and RUN.
void Exec(const char* cmd, bool passCommon, bool passChannels) {
    OVFILE* con = t_GetFile(0);
    b_CheckAll();
    if (!cmd) cmd = "";
    while (*cmd == ' ' || *cmd == '\t' || *cmd == '\n' || *cmd == '\r') ++cmd;
    if (!*cmd) {
        // The end of the program, without ON EXIT and leaving the COMMON object for whoever
        // comes next in the session; exit runs the clean-up once.
        CloseAll();
        std::exit(0);
    }
    // Handed over before the terminal is given up, so that a failure is reported where the
    // program writes.
    if (passCommon) b_CommonPut();
    if (passChannels)
        b_PutLinks();
    else
        CloseAll();
    TermFlushDeferred(false);
    TermSuspend(false);
    CBString line = t_strovrin2utf8(reinterpret_cast<const unsigned char*>(cmd));
    NARGV* args = nargv_parse(line.c_str());
    if (!args || !args->argv) {
        nargv_free(args);
        TermRestart(false);
        b_ErrorHandler(12, 0);
        return;
    }
    SavedStreams saved;
    saved.Save(con);
    // Everything from the first redirection on is cut from the command; every redirection
    // still takes effect.
    int argc = args->argc;
    for (int i = 0; i < args->argc; ++i) {
        int stream;
        bool append;
        const char* name;
        if (!args->argv[i] || !redirection(args->argv[i], stream, append, name)) continue;
        if (i < argc) argc = i;
        redirect(stream, append, name, con);
    }
    args->argv[argc] = nullptr;
    // Double quotes only group: the program gets what they enclose.
    for (int i = 0; i < argc; ++i) {
        char* out = args->argv[i];
        for (const char* in = args->argv[i]; *in; ++in)
            if (*in != '"') *out++ = *in;
        *out = '\0';
    }
    const char* program = argc > 0 ? args->argv[0] : "";
    t_SetProgram(program);
    ::setenv("b_leader", RTermIsSessionLeader() ? "1" : "0", 1);
    if (FileMngr)
        for (int ch = 1; ch < FileMngr->iChannels; ++ch) {
            const OVFILE& f = FileMngr->vFiles[size_t(ch)];
            if (!f.bOpen || f.iOrg != ORG_STREAM || !f.pFile) continue;
            std::fflush(f.pFile);
            int fd = ::fileno(f.pFile);
            int flags = ::fcntl(fd, F_GETFD);
            if (flags >= 0) ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
        }
    t_sOvrinFname = program;
    if (b_DebuggerExit) b_DebuggerExit();
    std::fflush(nullptr);
    if (argc > 0) ::execvp(program, args->argv);
    // Not run: the program goes on where it wrote before, and tells why there.
    nargv_free(args);
    saved.Restore(con);
    TermRestart(false);
    b_ErrorHandler(3039, 0);
}

// Waits until the moment, answering break signals and COMMON requests as they come. The
// signals are held back between the look at their flags and the wait, so one that arrives in
// between still ends the wait.
void waitUntil(const struct timespec& until) {
    sigset_t held, old;
    sigemptyset(&held);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&held, sig);
    for (;;) {
        b_CheckBreak();
        if (b_CommonPending()) b_CommonService();
        struct timespec now;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > until.tv_sec || (now.tv_sec == until.tv_sec && now.tv_nsec >= until.tv_nsec)) return;
        struct timespec left = {until.tv_sec - now.tv_sec, until.tv_nsec - now.tv_nsec};
        if (left.tv_nsec < 0) {
            left.tv_nsec += 1000000000L;
            --left.tv_sec;
        }
        ::sigprocmask(SIG_BLOCK, &held, &old);
        if (!b_BreakPending() && !b_CommonPending()) ::ppoll(nullptr, 0, &left, &old);
        ::sigprocmask(SIG_SETMASK, &old, nullptr);
    }
}

void sleepSeconds(long seconds) {
    b_CheckAll();
    if (seconds <= 0) return;
    struct timespec until;
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += seconds;
    waitUntil(until);
}

}  // namespace

void Chain(const char* cmd) { Exec(cmd, true, false); }
void Link(const char* cmd) { Exec(cmd, true, true); }
void Quit(const char* cmd) { Exec(cmd, false, false); }
void Run(const char* cmd) { Exec(cmd, false, false); }

void Sleep(int seconds) { sleepSeconds(seconds); }
void Sleep(CDfp& seconds) { sleepSeconds(b_L(seconds.v)); }

void Swap(CInt16& a, CInt16& b) {
    b_CheckAll();
    std::swap(a.v, b.v);
}
void Swap(CInt32& a, CInt32& b) {
    b_CheckAll();
    std::swap(a.v, b.v);
}
void Swap(CDfp& a, CDfp& b) {
    b_CheckAll();
    std::swap(a.v, b.v);
}
void Swap(CBString& a, CBString& b) {
    b_CheckAll();
    CBString t = a;
    a = b;
    b = t;
}

namespace {

// Eight random decimal digits; a byte is used only below 250, so every digit is equally likely.
bool saltDigits(char* out) {
    int n = 0;
    while (n < 8) {
        unsigned char bytes[16];
        ssize_t got = ::getrandom(bytes, sizeof bytes, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        for (ssize_t i = 0; i < got && n < 8; ++i)
            if (bytes[i] < 250) out[n++] = char('0' + bytes[i] % 10);
    }
    return true;
}

// The hashing library is loaded by the first CRYPT_PASSWORD, not with every program.
using CryptRn = char* (*)(const char*, const char*, void*, int);

CryptRn cryptFunction() {
    static const CryptRn fn = [] {
        void* library = ::dlopen("libcrypt.so.1", RTLD_NOW | RTLD_LOCAL);
        return library ? reinterpret_cast<CryptRn>(::dlsym(library, "crypt_rn")) : nullptr;
    }();
    return fn;
}

}  // namespace

int CRYPT_PASSWORD(CBString& hash, CBString password) {
    char salt[] = "$6$00000000$";
    int code = 0;
    const char* result = nullptr;
    struct crypt_data* data = static_cast<struct crypt_data*>(std::calloc(1, sizeof(struct crypt_data)));
    if (!data) {
        code = ENOMEM;
    } else if (std::memchr(password.data(), 0, size_t(password.length()))) {
        // crypt takes the password up to its first NUL: the rest would not count.
        code = EINVAL;
    } else if (!saltDigits(salt + 3)) {
        code = errno;
    } else if (CryptRn crypt = cryptFunction(); !crypt) {
        code = ELIBACC;
    } else {
        errno = 0;
        result = crypt(password.c_str(), salt, data, int(sizeof *data));
        // A method that fails may still hand back a string, beginning with '*'.
        if (!result || result[0] == '*') code = errno ? errno : EINVAL;
        else hash = result;
    }
    if (data) {
        // The password passed through here.
        ::explicit_bzero(data, sizeof *data);
        std::free(data);
    }
    if (code) {
        iERR = b_I(code);
        CALL_RETURN_VALUE = -1;
        return -1;
    }
    CALL_RETURN_VALUE = 0;
    return 0;
}

namespace {

long offsetFromUtc(long long when) {
    time_t t = time_t(when);
    struct tm local, utc;
    if (!::localtime_r(&t, &local) || !::gmtime_r(&t, &utc)) return 0;
    long off = (local.tm_sec - utc.tm_sec) + 60L * (local.tm_min - utc.tm_min) + 3600L * (local.tm_hour - utc.tm_hour);
    int days = local.tm_mday - utc.tm_mday;
    // The month turned over on one side only.
    if (days == 1 || days < -1) off += 86400;
    else if (days == -1 || days >= 2) off -= 86400;
    return off;
}

}  // namespace

int TIME_OFFSET_FROM_UTC(CInt32& offset, CInt32 time) {
    offset.v = int32_t(offsetFromUtc(time.v));
    CALL_RETURN_VALUE = 0;
    return 0;
}

int TIME_OFFSET_FROM_UTC(CDfp& offset, CDfp time) {
    offset = CDfp(offsetFromUtc(b_L(time.v)));
    CALL_RETURN_VALUE = 0;
    return 0;
}

int DAEMON(CInt16 nochdir, CInt16 noclose) {
    TermExit();
    int r = ::daemon(nochdir.v, noclose.v);
    CALL_RETURN_VALUE = r;
    return r;
}

int SET_HIGH_PID(CBString user, CBString program) {
    t_SetHighPid(user.c_str(), program.c_str());
    CALL_RETURN_VALUE = 0;
    return 0;
}

}  // namespace ovrin
