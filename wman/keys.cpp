// Key input on the raw terminal modes and the conversions between the program's character set
// and what the terminal sends and shows.
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "base/charset.h"
#include "base/scr.h"
#include "wman/codes.h"
#include "wman/curses.h"
#include "wman/remote.h"
#include "wman/term.h"
#include "wman/terminfo.h"

namespace ovrin {

const KeyVal KeyVals[45] = {
    {&CC.khome, KEY_UNIT_HOME},     {&CC.kend, KEY_UNIT_END},       {&CC.kcud1, KEY_UNIT_DOWN},
    {&CC.kcuu1, KEY_UNIT_UP},       {&CC.kcub1, KEY_UNIT_LEFT},     {&CC.kcuf1, KEY_UNIT_RIGHT},
    {&CC.kbs, KEY_UNIT_BACKSPACE},  {&CC.kpp, KEY_UNIT_PPAGE},      {&CC.knp, KEY_UNIT_NPAGE},
    {&CC.kich1, KEY_UNIT_IC},       {&CC.kdch1, KEY_UNIT_DC},       {&CC.kf[0], KEY_UNIT_F0},
    {&CC.kf[1], KEY_UNIT_F0 + 1},   {&CC.kf[2], KEY_UNIT_F0 + 2},   {&CC.kf[3], KEY_UNIT_F0 + 3},
    {&CC.kf[4], KEY_UNIT_F0 + 4},   {&CC.kf[5], KEY_UNIT_F0 + 5},   {&CC.kf[6], KEY_UNIT_F0 + 6},
    {&CC.kf[7], KEY_UNIT_F0 + 7},   {&CC.kf[8], KEY_UNIT_F0 + 8},   {&CC.kf[9], KEY_UNIT_F0 + 9},
    {&CC.kf[10], KEY_UNIT_F0 + 10}, {&CC.kf[11], KEY_UNIT_F0 + 11}, {&CC.kf[12], KEY_UNIT_F0 + 12},
    {&CC.kf[13], KEY_UNIT_F0 + 13}, {&CC.kf[14], KEY_UNIT_F0 + 14}, {&CC.kf[15], KEY_UNIT_F0 + 15},
    {&CC.kf[16], KEY_UNIT_F0 + 16}, {&CC.kf[17], KEY_UNIT_F0 + 17}, {&CC.kf[18], KEY_UNIT_F0 + 18},
    {&CC.kf[19], KEY_UNIT_F0 + 19}, {&CC.kf[20], KEY_UNIT_F0 + 20}, {&CC.kf[20], KEY_UNIT_F0 + 20},
    {&CC.kf[21], KEY_UNIT_F0 + 21}, {&CC.kf[22], KEY_UNIT_F0 + 22}, {&CC.kf[23], KEY_UNIT_F0 + 23},
    {&CC.kf[24], KEY_UNIT_F0 + 24}, {&CC.kf[25], KEY_UNIT_F0 + 25}, {&CC.kf[26], KEY_UNIT_F0 + 26},
    {&CC.kf[27], KEY_UNIT_F0 + 27}, {&CC.kf[28], KEY_UNIT_F0 + 28}, {&CC.kf[29], KEY_UNIT_F0 + 29},
    {&CC.kf[30], KEY_UNIT_F0 + 30}, {&CC.kf[31], KEY_UNIT_F0 + 31}, {nullptr, 0},
};

// Function keys 1-31 (index n - 1); 255: the key has no code of its own.
const int _fkeys[33] = {
    23, 24, 1, 4,  14, 28,  3,   7,   17,  6,   255, 255, 22,  21,  255, 255, 255,
    30, 15, 5, 31, 19, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSequenceGapMs = t_kKeySequenceGapMs;
constexpr int kSequenceMax = 19;

bool bInputEnded = false;
bool bStopped = false;

// Whether the program asked the key waits to stop; remembered, so that every later wait gives up
// at once.
bool stopAsked() {
    if (!bStopped && t_StopKeyWait && t_StopKeyWait()) bStopped = true;
    return bStopped;
}

// Keys the user typed that the cursor question took off the terminal before its answer: they
// come before anything still waiting on the terminal.
std::string sTaken;

// Waits until descriptor 0 has a byte (or its end) within ms milliseconds, or without limit
// when ms is negative; false on time-out, and once the program asks the waits to stop. Other
// signals do not cut the wait short. The signals are held from the question to the wait, which
// lets them in again, so that one that comes between them still ends the wait.
bool waitByte(int ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    struct pollfd p = {0, POLLIN, 0};
    sigset_t all, old;
    sigfillset(&all);
    for (;;) {
        struct timespec left = {};
        if (ms >= 0) {
            auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
            if (rest > 0) left = {time_t(rest / 1000000000), long(rest % 1000000000)};
        }
        ::sigprocmask(SIG_BLOCK, &all, &old);
        if (stopAsked()) {
            ::sigprocmask(SIG_SETMASK, &old, nullptr);
            return false;
        }
        if (t_ContinuePending()) {
            // Continued after a stop: the screen is taken up again, which may take keys typed
            // meanwhile off the terminal, to be read first.
            ::sigprocmask(SIG_SETMASK, &old, nullptr);
            t_AfterContinue();
            if (!sTaken.empty()) return true;
            continue;
        }
        int r = ::ppoll(&p, 1, ms >= 0 ? &left : nullptr, &old);
        int err = errno;
        ::sigprocmask(SIG_SETMASK, &old, nullptr);
        if (r > 0) return true;
        if (r == 0) return false;
        if (err != EINTR) return true;  // the read reports it
        // A resize of the curses screen: drawn again at once at the new size, as the user waits.
        if (Term.iEmulator == TERM_CURSES && t_CursesSizeChanged()) t_CursesRepaint();
    }
}

enum ReadResult { READ_BYTE, READ_NONE, READ_FAILED };

// The bytes that waited on descriptor 0 when the program took the terminal out of its line mode:
// the user typed them ahead, and the line mode made Enter a line feed (ICRNL) and left a NUL
// where an end of file (Ctrl-D, or the end of a feeding program's input) stood. They are read
// before anything typed since.
struct LineModeKeys {
    size_t left = 0;
    bool crnl = false;   // Enter came as a line feed
    bool canon = false;  // a NUL marks an end of file
} sLineMode;

// A byte read off descriptor 0 as the user typed it; false for the end-of-file mark, which is
// no key.
bool typedByte(unsigned char& c) {
    if (sLineMode.left == 0) return true;
    --sLineMode.left;
    if (c == '\n' && sLineMode.crnl) c = '\r';
    else if (c == 0 && sLineMode.canon) return false;
    return true;
}

// One byte of descriptor 0 within ms milliseconds (negative: no limit). A read of nothing after
// the descriptor said it was ready is the end of input or a hang-up: a failure that raises the
// end-of-input flag, so no caller waits on a terminal that is gone.
ReadResult readByte(unsigned char& c, int ms) {
    for (;;) {
        if (!sTaken.empty()) {
            c = static_cast<unsigned char>(sTaken.front());
            sTaken.erase(0, 1);
            return READ_BYTE;
        }
        if (!waitByte(ms)) return READ_NONE;
        if (!sTaken.empty()) continue;
        ssize_t n = ::read(0, &c, 1);
        if (n == 1) {
            bInputEnded = false;
            if (!typedByte(c)) continue;
            return READ_BYTE;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n == 0 || errno == EIO) bInputEnded = true;
        return READ_FAILED;
    }
}

// The first wait: the raw reader's time-out, served to the millisecond however long.
int firstWaitMs() { return CC.iTimeout > 0 ? CC.iTimeout * 1000 : -1; }

int msUntil(Clock::time_point t) {
    auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
    return rest > 0 ? int(rest) : 0;
}

// The row whose key string begins the bytes; its string's length in *len.
const KeyVal* matchRow(const unsigned char* buf, size_t n, size_t* len) {
    for (const KeyVal* k = KeyVals; k->pcap; ++k) {
        const char* cap = *k->pcap;
        if (!cap) continue;
        *len = std::strlen(cap);
        if (*len <= n && std::memcmp(cap, buf, *len) == 0) return k;
    }
    return nullptr;
}

// The key whose string begins the bytes, in either form of the cursor keys (ESC [ and ESC O,
// the normal and the application form); 0 when none. Its string's length in *len.
unsigned int matchKey(const unsigned char* buf, size_t n, size_t* len) {
    const KeyVal* k = matchRow(buf, n, len);
    if (!k && n >= 2 && (buf[1] == '[' || buf[1] == 'O')) {
        unsigned char other[kSequenceMax + 1];
        size_t m = n < kSequenceMax ? n : kSequenceMax;
        std::memcpy(other, buf, m);
        other[1] = buf[1] == '[' ? 'O' : '[';
        k = matchRow(other, m, len);
    }
    return k ? KEY_UNIT + unsigned(k->iKey) : 0;
}

// Bytes that may still become a whole answer to the cursor question, or a part of one, are
// waited for after each of them as long as the question itself.
constexpr int kAnswerWaitMs = 200;
// An answer in any form is no longer than this, its ESC and 'R' included.
constexpr size_t kAnswerMax = 39;

// Drops an answer to the cursor question that stands at the head of the terminal's input: its
// bytes are read while they can still be one. True when a whole one went; else what was read
// is kept, in order, for the readers.
bool dropAnswerAhead() {
    unsigned char buf[kAnswerMax + 1];
    size_t n = 0;
    int ms = 0;
    while (n < kAnswerMax && readByte(buf[n], ms) == READ_BYTE) {
        ++n;
        AnswerShape s = t_AnswerShape(buf, n);
        if (s == ANSWER_WHOLE) return true;
        if (s == ANSWER_NOT) break;
        ms = kSequenceGapMs;
    }
    sTaken.insert(0, reinterpret_cast<const char*>(buf), n);
    return false;
}

// Bytes a UTF-8 character has by its first byte; 1 for a byte that starts none.
size_t utf8Length(unsigned char c) {
    if (c >= 0xF0 && c <= 0xF4) return 4;
    if (c >= 0xE0) return c <= 0xEF ? 3 : 1;
    if (c >= 0xC2) return 2;
    return 1;
}

}  // namespace

wchar_t TermConvOut(int c) {
    c &= 255;
    if (c < 128) return wchar_t(c);
    if (scr.iCharSet == CS_GEMLO) return wchar_t(t_awcGemlo[c]);
    if (scr.iCharSet == CS_OVRIN) return wchar_t(t_awcOvrin[c]);
    return wchar_t(c);
}

void t_NoteLineModeKeys(const struct termios& before) {
    const bool crnl = (before.c_iflag & ICRNL) != 0;
    const bool canon = (before.c_lflag & ICANON) != 0;
    if (!crnl && !canon) return;
    // Out of canonical mode every byte counts, an unfinished line's too.
    int n = 0;
    if (::ioctl(0, FIONREAD, &n) != 0 || n < 0) n = 0;
    sLineMode = {size_t(n), crnl, canon};
}

int TermSetTimeout(int seconds) {
    CC.iTimeout = seconds;
    struct termios t;
    int r = ::tcgetattr(0, &t);
    if (r != 0) return r;
    const struct termios before = t;
    t.c_iflag &= ~tcflag_t(ICRNL);
    t.c_lflag &= ~tcflag_t(ICANON | ECHO);
    if (seconds > 0) {
        // VTIME holds one byte of tenths; the reader serves a longer time-out itself.
        t.c_cc[VTIME] = cc_t(seconds > 25 ? 255 : seconds * 10);
        t.c_cc[VMIN] = 0;
    } else {
        t.c_cc[VTIME] = 0;
        t.c_cc[VMIN] = 1;
    }
    r = ::tcsetattr(0, TCSANOW, &t);
    if (r == 0) t_NoteLineModeKeys(before);
    return r;
}

bool TermInputEnded() { return bInputEnded || bStopped; }

bool t_WaitKeyInput(int ms) { return waitByte(ms); }

bool (*t_StopKeyWait)() = nullptr;

bool t_KeyWaitStopped() { return bStopped; }

namespace {

// The service's key wait, which gives up as the local one does once the program asks it to
// stop; every later wait then gives up at once.
unsigned int remoteKey(int seconds) {
    unsigned int unit = RTermGetch(seconds);
    if (unit == KEY_NONE) (void)stopAsked();
    return unit;
}

}  // namespace

namespace {

// The raw reader, waiting wait ms for the first byte (negative: no limit).
int getWchar(unsigned int* unit, const int wait) {
    unsigned int dummy = 0;
    if (!unit) unit = &dummy;
    *unit = 0;
    // What the program wrote must be on the screen before it waits for the answer.
    t_TiFlush();
    // An answer to the cursor question that came late (or once more) is no key: it goes, and
    // the wait goes on for what the user types, within the time-out the caller set.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait < 0 ? 0 : wait);
    for (;;) {
        unsigned char buf[kSequenceMax + 1] = {};
        if (readByte(buf[0], wait < 0 ? -1 : msUntil(deadline)) != READ_BYTE) return -1;
        if (buf[0] < 128 && buf[0] != 27) {
            *unit = buf[0];
            return 0;
        }
        size_t n = 1;
        bool answer = false;
        if (Term.iInput != TERM_TERMINFO) {
            // Mode 1 knows no key strings: the sequence is dropped whole. An answer ends at its
            // 'R': a key typed right after it is the next unit.
            while (n < kSequenceMax && readByte(buf[n], kSequenceGapMs) == READ_BYTE)
                if ((answer = t_AnswerShape(buf, ++n) == ANSWER_WHOLE)) break;
            if (answer) continue;
            return 0;
        }
        *unit = buf[0];
        // A UTF-8 character ends with its last byte: a key typed right after it is the next unit.
        size_t want = buf[0] == 27 ? kSequenceMax : utf8Length(buf[0]);
        while (n < want && readByte(buf[n], kSequenceGapMs) == READ_BYTE) {
            ++n;
            if (buf[0] == 27) {
                // A key of the terminal wins over an answer of the same bytes.
                size_t len = 0;
                if (unsigned int key = matchKey(buf, n, &len)) {
                    *unit = key;
                    break;
                }
                if ((answer = t_AnswerShape(buf, n) == ANSWER_WHOLE)) break;
            } else {
                *unit = unsigned(t_utf82wchar(buf, n));
            }
        }
        if (!answer) return 0;
        *unit = 0;
    }
}

}  // namespace

int TermGetWchar(unsigned int* unit) { return getWchar(unit, firstWaitMs()); }

unsigned int t_GetUnitNow() {
    switch (Term.iInput) {
        case TERM_NONE:
        case TERM_PLAIN:
        case TERM_TERMINFO: {
            unsigned int unit = 0;
            return getWchar(&unit, 0) == -1 ? KEY_NONE : unit;
        }
        case TERM_CURSES:
            return t_NcGetUnitNow();
        case TERM_REMOTE:
            // The service said that a unit is there.
            return RTermReady() != 0 ? RTermGetch(0) : KEY_NONE;
        default:
            return KEY_NONE;
    }
}

AnswerShape t_AnswerShape(const unsigned char* b, size_t n) {
    if (n == 0) return ANSWER_PART;
    if (b[0] != 27) return ANSWER_NOT;
    if (n >= 2 && b[1] != '[') return ANSWER_NOT;
    // ESC [ row ; column R, each number of 1 to 5 digits.
    int field = 0;
    size_t digits = 0;
    for (size_t i = 2; i < n; ++i) {
        unsigned char c = b[i];
        if (c >= '0' && c <= '9') {
            if (++digits > 5) return ANSWER_NOT;
        } else if (c == ';' && field == 0 && digits > 0) {
            field = 1;
            digits = 0;
        } else if (c == 'R' && field == 1 && digits > 0) {
            return i == n - 1 ? ANSWER_WHOLE : ANSWER_NOT;
        } else {
            return ANSWER_NOT;
        }
    }
    return ANSWER_PART;
}

bool t_ReadAnswer(int fd, std::string& answer, bool keep) {
    answer.clear();
    std::string got, typed;
    bool found = false;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
    for (;;) {
        // What has come so far, from its first byte: the user's keys, or the answer.
        while (!got.empty()) {
            const auto* b = reinterpret_cast<const unsigned char*>(got.data());
            const size_t n = got.size();
            if (b[0] != 27 || (n >= 2 && b[1] != '[')) {
                typed += got[0];
                got.erase(0, 1);
                continue;
            }
            AnswerShape s = t_AnswerShape(b, n);
            if (s == ANSWER_WHOLE) {
                answer.swap(got);
                found = true;
                break;
            }
            if (s == ANSWER_PART) break;
            size_t len = 0;
            if (matchKey(b, n, &len)) {
                typed.append(got, 0, len);
                got.erase(0, len);
                continue;
            }
            // Any other ESC [ of printable bytes up to an 'R' is an answer the terminal garbled.
            size_t i = 2;
            while (i < n && b[i] >= 0x20 && b[i] < 0x7f && b[i] != 'R') ++i;
            if (i < n && b[i] == 'R') {
                answer = got.substr(0, i + 1);
                got.erase(0, i + 1);
                found = true;
                break;
            }
            if (i == n && n < kAnswerMax) break;
            typed += got[0];
            got.erase(0, 1);
        }
        if (found) break;
        struct pollfd p = {fd, POLLIN, 0};
        int r = ::poll(&p, 1, msUntil(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        unsigned char c;
        ssize_t k = ::read(fd, &c, 1);
        if (k < 0 && errno == EINTR) continue;
        if (k != 1) break;
        // Keys typed ahead on the terminal the readers read lead what comes.
        if (keep && !typedByte(c)) continue;
        got += char(c);
        // The answer's own bytes may come one by one over a slow link: each gets the whole wait.
        if (t_AnswerShape(reinterpret_cast<const unsigned char*>(got.data()), got.size()) == ANSWER_PART) {
            Clock::time_point next = Clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
            if (next > deadline) deadline = next;
        }
    }
    // What is left is no answer (or only the start of one, whose rest the readers drop).
    typed += got;
    if (keep) sTaken += typed;
    return found;
}

unsigned int TermGetUnicode() {
    unsigned int unit = 0;
    switch (Term.iInput) {
        case TERM_PLAIN:
        case TERM_TERMINFO:
            // A time-out gives 0; the end of input gives no unit, as mode 0 does.
            if (TermGetWchar(&unit) == -1 && TermInputEnded()) return KEY_NONE;
            return unit;
        case TERM_CURSES: {
            // A blocking read that fails has lost its terminal: reading again would only spin.
            bool failed = false;
            unit = t_NcGetUnit(0, &failed);
            if (failed) bInputEnded = true;
            return unit;
        }
        case TERM_REMOTE:
            return remoteKey(0);
        default:
            // No terminal input (mode 0).
            return KEY_NONE;
    }
}

int TermConvIn(unsigned int unit) {
    if (unit == KEY_NONE) return -1;
    if (unit >= KEY_UNIT) {
        int key = int(unit - KEY_UNIT);
        switch (key) {
            case KEY_UNIT_DOWN:
                return 10;
            case KEY_UNIT_UP:
                return 11;
            case KEY_UNIT_LEFT:
                return 8;
            case KEY_UNIT_RIGHT:
                return 12;
            case KEY_UNIT_HOME:
                return 20;
            case KEY_UNIT_BACKSPACE:
                return 127;
            case KEY_UNIT_DC:
                return 26;
            case KEY_UNIT_IC:
                return 18;
            case KEY_UNIT_NPAGE:
                return 16;
            case KEY_UNIT_PPAGE:
                return 2;
            case KEY_UNIT_END:
                return 25;
            default:
                if (key > KEY_UNIT_F0 && key <= KEY_UNIT_F0 + 31) return _fkeys[key - KEY_UNIT_F0 - 1];
                return 0;
        }
    }
    if (unit < 128) return int(unit);
    unsigned char c;
    if (scr.iCharSet == CS_GEMLO)
        c = t_wchar2gemlo(wchar_t(unit));
    else if (scr.iCharSet == CS_OVRIN)
        c = t_wchar2ovrin(wchar_t(unit));
    else
        return 0;
    return c == '?' ? 0 : c;
}

unsigned int PanelhubGetch(int seconds) {
    switch (Term.iInput) {
        case TERM_NONE:
        case TERM_PLAIN:
        case TERM_TERMINFO: {
            if (seconds != 0) TermSetTimeout(seconds);
            unsigned int unit = 0;
            int r = TermGetWchar(&unit);
            TermSetTimeout(-1);
            // A time-out is no key: 0 would read as the console's break prefix.
            return r == -1 ? KEY_NONE : unit;
        }
        case TERM_CURSES: {
            bool failed = false;
            unsigned int unit = t_NcGetUnit(seconds, &failed);
            if (failed && seconds <= 0) bInputEnded = true;
            return unit;
        }
        case TERM_REMOTE:
            return remoteKey(seconds);
        default:
            return 0;
    }
}

bool TermReady() {
    const bool raw = Term.iInput == TERM_PLAIN || Term.iInput == TERM_TERMINFO;
    for (;;) {
        if (raw && !sTaken.empty()) return true;
        int n = 0;
        if (::ioctl(0, FIONREAD, &n) != 0 || n <= 0) return false;
        if (!raw) return true;
        // A late answer to the cursor question is no key, nor is the end-of-file mark of the
        // line mode: a caller that reads because a key is ready must not wait for the next one
        // instead. A failed read is for the caller's read to report.
        if (dropAnswerAhead()) continue;
        if (sTaken.empty() && bInputEnded) return true;
    }
}

char* TermInput(char* buf, int max) {
    if (!buf) return nullptr;
    int count = 0;
    buf[0] = 0;
    for (;;) {
        int code = TermConvIn(TermGetUnicode());
        // Nothing, no code, Enter, and the end of input end the line.
        if (code == 0 || code == 13 || code == -1) return buf;
        if (code == 8 && count > 0) {
            buf[--count] = 0;
        } else if (code == 127) {
            count = 0;
            buf[0] = 0;
        } else if (count < max) {
            buf[count++] = char(code);
            buf[count] = 0;
        }
    }
}

}  // namespace ovrin
