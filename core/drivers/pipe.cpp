#include "core/drivers/pipe.h"

#include <emmintrin.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "core/drivers/utf8stream.h"
#include "core/filemngr.h"
#include "core/keyed.h"
#include "core/ovfile.h"

extern char** environ;

namespace ovrin {

namespace {

constexpr int kGrowBy = 256;

// The least a closed channel waits for a command no user could end.
constexpr int kLongestCloseFloor = 10;

void brokenPipe(int) {}

// A write to a command that has ended must fail with EPIPE instead of ending the program. A
// handler (not SIG_IGN) does that: the exec of every command started meanwhile puts the default
// back, so a command writing into a closed pipe of its own still ends as it should. A program
// that chose its own SIGPIPE disposition keeps it.
void catchBrokenPipe() {
    struct sigaction now {};
    if (::sigaction(SIGPIPE, nullptr, &now) != 0 || now.sa_handler != SIG_DFL || (now.sa_flags & SA_SIGINFO)) return;
    struct sigaction sa {};
    sa.sa_handler = brokenPipe;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGPIPE, &sa, nullptr);
}

void releaseBrokenPipe() {
    struct sigaction now {};
    if (::sigaction(SIGPIPE, nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) || now.sa_handler != brokenPipe) return;
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGPIPE, &sa, nullptr);
}

// The command through the shell, as popen runs it (SIGCHLD and SIGTTIN ignored while it starts),
// but as a command the program stops whole: beside the program while the program has the
// terminal, so that a pager behind the channel still reads the keys; in a group of its own
// otherwise. The stream of the program's end of the pipe, or null with errno.
FILE* startCommand(char const* command, bool reading, std::unique_ptr<CommandGroup>& group) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    int const mine = reading ? fds[0] : fds[1];
    int const theirs = reading ? fds[1] : fds[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs, reading ? 1 : 0);
    char sh[] = "sh", dashC[] = "-c";
    char* argv[] = {sh, dashC, const_cast<char*>(command), nullptr};
    struct sigaction ign {}, oldChld {}, oldTtin {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    ::sigaction(SIGCHLD, &ign, &oldChld);
    ::sigaction(SIGTTIN, &ign, &oldTtin);
    std::fflush(nullptr);
    auto started = std::make_unique<CommandGroup>();
    int e = started->Start("/bin/sh", argv, environ, false, &actions, nullptr, CommandGroup::Terminal::Share);
    ::sigaction(SIGCHLD, &oldChld, nullptr);
    ::sigaction(SIGTTIN, &oldTtin, nullptr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(theirs);
    if (e != 0) {
        ::close(mine);
        errno = e;
        return nullptr;
    }
    FILE* fp = ::fdopen(mine, reading ? "r" : "w");
    if (!fp) {
        e = errno;
        ::close(mine);
        started->Stop();
        errno = e;
        return nullptr;
    }
    group = std::move(started);
    return fp;
}

// The wait for a closed channel's command. It ends on its own once its input has ended or its
// output is no longer read, and may first finish its work (a sort, a print, a pager showing the
// rest and waiting for the user's keys). A program asked to stop waits no longer: the command
// and everything it started are ended. So is a command that has not ended by the lock time-out
// (at least 10 s) where no user at the terminal could end it.
void finishCommand(CommandGroup& command) {
    int const seconds = std::max(FileMngr ? int(FileMngr->iLockTimeout) : 0, kLongestCloseFloor);
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!command.Ended()) {
        bool const stop = g_stopLockWaits && g_stopLockWaits();
        if (stop || (!command.Shared() && std::chrono::steady_clock::now() >= until)) {
            command.Stop();
            return;
        }
        command.Wait(-1, 1000, g_stopLockWaits);
    }
}

// The bytes the stream has read ahead, as gnulib's freadptr finds them on glibc; empty where
// the C library keeps them out of reach, and the text reader then goes one byte at a time.
inline unsigned char* aheadBegin(FILE* fp) {
#if defined(__GLIBC__)
    return reinterpret_cast<unsigned char*>(fp->_IO_read_ptr);
#else
    (void)fp;
    return nullptr;
#endif
}
inline unsigned char* aheadEnd(FILE* fp) {
#if defined(__GLIBC__)
    return reinterpret_cast<unsigned char*>(fp->_IO_read_end);
#else
    (void)fp;
    return nullptr;
#endif
}
inline void consumeAhead(FILE* fp, size_t n) {
#if defined(__GLIBC__)
    fp->_IO_read_ptr += n;
#else
    (void)fp;
    (void)n;
#endif
}

// The first byte at or after p that may end a record (NUL, CR, and LF when line feeds end
// records), or end. Sixteen bytes at a time: command output is read in bulk.
unsigned char* findRecordEnd(unsigned char* p, unsigned char* end, bool lf) {
    __m128i const nul = _mm_setzero_si128();
    __m128i const cr = _mm_set1_epi8('\r');
    __m128i const nl = _mm_set1_epi8(lf ? '\n' : '\r');
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(p));
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, nul), _mm_cmpeq_epi8(v, cr)), _mm_cmpeq_epi8(v, nl));
        if (int mask = _mm_movemask_epi8(hit)) return p + __builtin_ctz(unsigned(mask));
        p += 16;
    }
    for (; p < end; ++p)
        if (*p == 0 || *p == '\r' || (lf && *p == '\n')) break;
    return p;
}

// Waits until the command's output can be read (bytes or its end) or the program is asked to
// stop. The stop signals are held between the look at the stop and the wait, so that one coming
// in between still ends the wait.
void awaitOutput(int fd) {
    sigset_t held, old;
    sigemptyset(&held);
    for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGHUP}) sigaddset(&held, sig);
    for (;;) {
        ::sigprocmask(SIG_BLOCK, &held, &old);
        bool const stop = g_stopLockWaits && g_stopLockWaits();
        struct pollfd p = {fd, POLLIN, 0};
        int const r = stop ? 1 : ::ppoll(&p, 1, nullptr, &old);
        int const e = errno;
        ::sigprocmask(SIG_SETMASK, &old, nullptr);
        // Anything but a signal is for the read (or the stop) to tell.
        if (r != 0 && !(r < 0 && e == EINTR)) return;
    }
}

}  // namespace

CPipe::~CPipe() {
    if (iWriters > 0) releaseBrokenPipe();
}

int CPipe::Open(OVFILE* f, CFileInfo const& info) {
    switch (f->iAccess) {
    case ACC_READ:
    case ACC_WRITE:
        break;
    case ACC_APPEND:
        throw EINVAL;  // as the C library's popen refuses the mode "a"
    default:
        f->iLastError = 1014;
        throw 1014;
    }
    std::unique_ptr<CommandGroup> command;
    FILE* fp = startCommand(info.sLinuxName.c_str(), f->iAccess == ACC_READ, command);
    if (!fp) throw errno;
    Attach(f, fp, DEV_DISK, info);
    f->iDriver = DRV_PIPE;
    // The channel's characters are UTF-8 whatever the locale, read and written by hand, as
    // the C library's command streams (which take no wide orientation) always had them.
    if (Wide(f)) bWideStream = false;
    try {
        AllocBuffers(f);
    } catch (...) {
        std::fclose(fp);
        command->Stop();
        f->pFile = nullptr;
        f->bOpen = false;
        throw;
    }
    commands_[fp] = {std::move(command), ::getpid()};
    if (f->iAccess == ACC_WRITE && iWriters++ == 0) catchBrokenPipe();
    return 1;
}

bool CPipe::Eof(OVFILE* f) { return f->iStatus != 0 || (f->pFile && std::feof(InStream(f))); }

int CPipe::Get(OVFILE* f) {
    FILE* in = InStream(f);
    int c;
    if (!Wide(f)) {
        c = getc_unlocked(in);
        if (c == EOF) c = -1;
    } else if (bWideStream) {
        wint_t w = std::fgetwc(in);
        c = w == WEOF ? -1 : int(w);
    } else {
        c = t_GetUtf8(in);
    }
    f->iStatus = c == -1 ? 1 : 0;
    return c;
}

int CPipe::Put(int c, OVFILE* f) {
    FILE* out = OutStream(f);
    if (!Wide(f)) return std::fputc(c, out);
    if (bWideStream) return std::fputwc(wchar_t(c), out) == WEOF ? -1 : c;
    return t_PutUtf8(out, wchar_t(c), 0);
}

int CPipe::Unget(unsigned int c, OVFILE* f) {
    FILE* in = InStream(f);
    if (!Wide(f)) return std::ungetc(int(c), in);
    if (bWideStream) return std::ungetwc(wint_t(c), in) == WEOF ? -1 : int(c);
    return t_UngetUtf8(in, wchar_t(c));
}

size_t CPipe::Read(void* buf, size_t size, size_t count, OVFILE* f) { return std::fread(buf, size, count, InStream(f)); }

size_t CPipe::Write(void const* buf, size_t size, size_t count, OVFILE* f) {
    return std::fwrite(buf, size, count, OutStream(f));
}

int CPipe::Input(OVFILE* f) {
    f->iBytesRead = 0;
    f->iReadPos = 0;
    f->iStatus = 0;
    if (f->iOrg != ORG_PIPE) throw 1064;
    FILE* in = InStream(f);
    bool wide = Wide(f);
    int unit = wide ? 4 : 1;
    unsigned nl = f->iFlags & FL_NL_MASK;
    bool gotAny = false, atEnd = false;
    // Room for the next character and the end mark.
    auto reserve = [&](int bytes) { RecordRoom(f, size_t(bytes), unit, kGrowBy); };
    for (;;) {
        // Nothing read ahead: the next character waits for the command, which may write nothing
        // for ever, or a line that never ends.
        unsigned char* ahead = aheadBegin(in);
        if (ahead && ahead == aheadEnd(in)) awaitOutput(::fileno(in));
        StopRead(f);
        if (!wide) {
            // Whole runs of ordinary bytes go from the stream's buffer straight into the record.
            unsigned char* p = ahead;
            unsigned char* end = aheadEnd(in);
            if (p && p < end) {
                unsigned char* q = findRecordEnd(p, end, nl == FL_NL_LF);
                if (q > p) {
                    int run = int(q - p);
                    reserve(run);
                    std::memcpy(f->pData + f->iBytesRead, p, size_t(run));
                    f->iBytesRead += run;
                    consumeAhead(in, size_t(run));
                    gotAny = true;
                    if (q == end) continue;
                }
                // A plain end of record is taken here as Get would take it.
                if (*q == 0 || (*q == '\n' && nl == FL_NL_LF) || (*q == '\r' && nl == FL_NL_CR)) {
                    reserve(unit);
                    consumeAhead(in, 1);
                    f->iStatus = 0;
                    gotAny = true;
                    break;
                }
            }
        }
        reserve(unit);
        if (!RecordStep(f, nl, wide, gotAny, atEnd)) break;
    }
    EndRecord(f, atEnd && !gotAny, unit);
    return 1;
}

int CPipe::Close(OVFILE* f) {
    if (f->pFile) {
        FILE* fp = f->pFile;
        auto it = commands_.find(fp);
        Started started;
        if (it != commands_.end()) {
            started = std::move(it->second);
            commands_.erase(it);
        }
        std::fclose(fp);
        f->pFile = nullptr;
        // A forked copy of the program lets its copy of the channel go: the command is the
        // opener's to wait for.
        if (started.command && started.opener == ::getpid()) finishCommand(*started.command);
        if (f->iAccess == ACC_WRITE && iWriters > 0 && --iWriters == 0) releaseBrokenPipe();
    }
    return 1;
}

}  // namespace ovrin
