/*
 * Joins the terminal layer, the keyboard stack, a queue of pushed-back characters and the
 * process's standard streams into one storage driver. The constructor works out from isatty and
 * the keyboard stack what channel 0 reads and writes, and Open copies those choices to later
 * channels, so channel 0's record has to be set up first. Calls then branch mainly on iDevice for
 * output and iInDevice for input. The queue belongs to the driver, not to a channel, so console
 * channels share it.
 */
#include "core/drivers/console.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "base/scr.h"
#include "core/init.h"
#include "core/sysquery.h"
#include "wman/mouse.h"
#include "wman/stack.h"
#include "wman/term.h"

namespace ovrin {

namespace {

// These are character set bits in iFlags. The input set is the output value shifted left by 16, so
// 0x400 for output becomes 0x4000000 for input.
constexpr uint32_t kOvrinSet = 0x200;
constexpr uint32_t kUtf8Out = 0x400;
constexpr uint32_t kUtf8In = 0x4000000;
constexpr unsigned int kMouseKey = KEY_UNIT + 0x199;

// A key read while nothing says one is ready is waited for this long between two checks.
constexpr int kPollMs = 100;

void delivered(OVFILE* f) {
    f->iStatus = 0;
    f->bEor = false;
}

void nothing(OVFILE* f) {
    f->iStatus = 1;
    f->bEor = true;
}

}  // namespace

bool t_ConWait(int ms) {
    if (TermInputEnded()) return false;
    // The keys come from the terminal service, which is asked between the waits; standard input
    // is not where they arrive.
    if (Term.iInput == TERM_REMOTE) {
        ::poll(nullptr, 0, ms);
        return true;
    }
    struct pollfd p = {0, POLLIN, 0};
    int r = ::poll(&p, 1, ms);
    // True means "look again", not that a key has come: an interrupted poll and a timeout give it
    // too.
    if (r < 0) return errno == EINTR;
    if (r == 0) return true;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return false;
    // Readable with nothing to read: the end of the input, which a read would only report.
    int n = 0;
    return ::ioctl(0, FIONREAD, &n) != 0 || n > 0;
}

CConsole::CConsole(OVFILE* channel0) : pChannel0(channel0) {
    Term.bNulPending = false;
    if (!channel0) return;
    OVFILE& f = *channel0;
    bool outTty = ::isatty(1) == 1;
    bool inTty = ::isatty(0) == 1;
    // A program started with typed-ahead input reads it as from a keyboard.
    bool keyboard = inTty || t_StackReady(false);
    // Each side is judged on its own, so a program typed at a terminal but writing to a pipe can
    // have different sets for input and output.
    uint32_t outSet = outTty ? kOvrinSet : uint32_t(scr.iRedirCharSet);
    uint32_t inSet = inTty ? kOvrinSet : uint32_t(scr.iRedirCharSet);
    f.bOpen = true;
    f.iOrg = ORG_STREAM;
    f.iAccess = ACC_READWRITE;
    f.iFlags = FL_NL_LF | (outSet & FL_OUTCS_MASK) | ((inSet << 16) & FL_INCS_MASK);
    f.pFile = stdout;
    f.iDevice = outTty ? DEV_CONSOLE : DEV_DISK;
    f.iInDevice = keyboard ? 1 : 2;
    f.iDriver = keyboard ? DRV_CONSOLE : DRV_STREAM;
    f.iOutDriver = outTty ? DRV_CONSOLE : DRV_STREAM;
    f.iClass = outTty ? TermClass(int(getintenv("b_lang"))) : 0;
    f.sName = "console";
    f.sLinuxName = "console";
    AllocBuffers(&f);
    if ((f.iFlags & kUtf8Out) && f.iInDevice == 2) std::fwide(stdin, 1);
}

CConsole::~CConsole() = default;

CBString CConsole::File(CBString const&) { return CBString("console"); }

int CConsole::Info(CFileInfo& info, CBString const&) {
    info.bExists = true;
    info.iOrg = ORG_STREAM;
    info.iDriver = DRV_CONSOLE;
    return 0;
}

int CConsole::Copy(CBString const& src, CBString const& dst, CBString const& firstKey, CBString const& lastKey) {
    int r = CStorage::Copy(File(src), File(dst), firstKey, lastKey);
    if (r != 0) errno = r;
    return r;
}

int CConsole::Open(OVFILE* f, CFileInfo const& info) {
    OVFILE const& con = *pChannel0;
    f->bOpen = true;
    f->iOrg = ORG_STREAM;
    f->pFile = stdout;
    f->iDevice = con.iDevice;
    f->iInDevice = con.iInDevice;
    f->iClass = ::isatty(1) == 1 ? con.iClass : 0;
    // Just the character set bits come from channel 0; the other flags already in f are kept.
    constexpr uint32_t sets = FL_OUTCS_MASK | FL_INCS_MASK;
    f->iFlags = (f->iFlags & ~sets) | (con.iFlags & sets);
    f->iDriver = DRV_CONSOLE;
    f->sName = info.sName;
    f->sLinuxName = info.sLinuxName;
    AllocBuffers(f);
    return 1;
}

// pFile is the process's stdout, shared with channel 0, so closing it here would cut off the other
// console channels.
int CConsole::Close(OVFILE*) { return 1; }

// A keyboard has no end. For other input feof turns true after a read has run into the end, not
// when the last character is taken.
bool CConsole::Eof(OVFILE* f) {
    if (f->iInDevice == 1) return false;
    return std::feof(stdin) != 0;
}

int CConsole::ConGetFromQueue() {
    if (vQueue.empty()) return -1;
    unsigned int c = vQueue.back();
    vQueue.pop_back();
    return int(c);
}

bool CConsole::ConKbdReady() const {
    // This test comes before the queue, so with the bit set even pushed-back characters do not
    // count as ready. Get still hands them out, because it looks at the queue first.
    if (Term.iNoOvwm & 2) return false;
    if (!vQueue.empty()) return true;
    if (Term.iInput == TERM_REMOTE) return RTermReady() != 0;
    return TermReady();
}

bool CConsole::ConStkKbdReady() const { return t_StackReady(true) || ConKbdReady(); }

int CConsole::ConGetFromStdin() {
    if (pChannel0 && (pChannel0->iFlags & kUtf8In)) {
        wint_t w = std::fgetwc(stdin);
        if (w == WEOF) return -1;
        // In redirected input the negation sign stands for c cedilla.
        if (w == 0xAC) w = 0xE7;
        return TermConvIn(unsigned(w));
    }
    int c = std::fgetc(stdin);
    return c == EOF ? -1 : c;
}

// While the keyboard stack has characters, c goes back there. Otherwise it is queued as
// TermConvOut gives it, because Get runs queued values through TermConvIn.
int CConsole::ConUnget(int c) {
    if (t_StackReady(false))
        t_StackUnget(char(c));
    else
        vQueue.push_back(unsigned(TermConvOut(c)));
    return c;
}

int CConsole::Get(OVFILE* f) {
    if (!vQueue.empty()) {
        delivered(f);
        return TermConvIn(unsigned(ConGetFromQueue()));
    }
    if (t_StackReady(true)) {
        delivered(f);
        return static_cast<unsigned char>(t_StackGet());
    }
    // The result 0 alone does not say that no key was waiting; iStatus 1 and bEor do.
    if (::isatty(0) == 1) {
        // The console never waits here: the run time polls between statements.
        if ((Term.iNoOvwm & 2) || !ConReady()) {
            nothing(f);
            return 0;
        }
        unsigned int unit = TermGetUnicode();
        if (unit == KEY_NONE) {
            nothing(f);
            return 0;
        }
        delivered(f);
        // A mouse event goes to t_getmouse and the program reads it as character 13. It also
        // breaks off a pending NUL.
        if (unit == kMouseKey) {
            Term.bNulPending = false;
            t_getmouse();
            return 13;
        }
        // A NUL arms the quit sequence: if scr.bQuit is set, NUL then q ends the program with 254.
        // Another key in between disarms it, so NUL, x, q are read as three plain characters.
        if (unit == 0) {
            Term.bNulPending = true;
            return TermConvIn(0);
        }
        if (Term.bNulPending) {
            Term.bNulPending = false;
            if ((unit == 'q' || unit == 'Q') && scr.bQuit) t_Terminate(254);
        }
        return TermConvIn(unit);
    }
    int c = ConGetFromStdin();
    if (c == -1)
        nothing(f);
    else
        delivered(f);
    return c;
}

int CConsole::Unget(unsigned int c, OVFILE* f) {
    if (f->iDevice == DEV_CONSOLE) {
        vQueue.push_back(c);
        return 0;
    }
    if (f->iFlags & kUtf8In) return std::ungetwc(wint_t(c), stdin) == WEOF ? -1 : int(c);
    return std::ungetc(int(c), stdin) == EOF ? -1 : int(c);
}

size_t CConsole::Read(void* buf, size_t size, size_t count, OVFILE* f) {
    if (f->iInDevice == 1) {
        if (count == 0) return 0;
        auto* out = static_cast<unsigned char*>(buf);
        size_t want = size * count;
        for (size_t i = 0; i < want; ++i) {
            // Blocks in poll between the checks rather than spinning; a terminal that hung up ends
            // the read with what it has.
            while (!ConReady())
                if (!t_ConWait(kPollMs)) {
                    // The result counts whole items: with size 4 and 10 bytes stored, 10 / 4 gives
                    // 2, though all 10 bytes are in buf. The test of size avoids a division by
                    // zero.
                    nothing(f);
                    return size ? i / size : 0;
                }
            int c = TermConvIn(TermGetUnicode());
            if (c == -1) {
                nothing(f);
                return size ? i / size : 0;
            }
            out[i] = static_cast<unsigned char>(c);
        }
        delivered(f);
        return count;
    }
    if (size == 0 || count == 0) return 0;
    size_t r = std::fread(buf, size * count, 1, stdin);
    if (r == 1)
        delivered(f);
    else
        nothing(f);
    return r;
}

int CConsole::Input(OVFILE* f) {
    // TermInput stores up to max bytes and a NUL.
    int max = f->iDataLen > 0 ? f->iDataLen - 1 : 0;
    if (!f->pData) return 1;
    TermInput(reinterpret_cast<char*>(f->pData), max);
    // The NUL is not counted: with iDataLen 80, TermInput is given 79 and iBytesRead is at most
    // 79.
    f->iBytesRead = int(std::strlen(reinterpret_cast<char*>(f->pData)));
    return 1;
}

int CConsole::Put(int c, OVFILE* f) {
    if (f->iDevice == DEV_CONSOLE) return TermPut(c);
    FILE* fp = f->pFile ? f->pFile : stdout;
    // The wide branch takes c as a code point and leaves its encoding to the C library's locale.
    if (f->iFlags & kUtf8Out) return std::fputwc(wchar_t(c), fp) == WEOF ? -1 : c;
    return std::fputc(c, fp);
}

size_t CConsole::Write(void const* buf, size_t size, size_t count, OVFILE* f) {
    if (f->iDevice == DEV_CONSOLE) {
        TermWrite(static_cast<const char*>(buf), int(size * count));
        return count;
    }
    FILE* fp = f->pFile ? f->pFile : stdout;
    return std::fwrite(buf, size, count, fp);
}

}  // namespace ovrin
