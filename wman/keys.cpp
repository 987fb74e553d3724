// Key input on the raw terminal modes and the conversions between the program's character set
// and what the terminal sends and shows.
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/charset.h"
#include "base/scr.h"
#include "wman/codes.h"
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

// Waits until descriptor 0 has a byte (or its end) within ms milliseconds, or without limit
// when ms is negative; false on time-out. Signals do not cut the wait short.
bool waitByte(int ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    struct pollfd p = {0, POLLIN, 0};
    for (;;) {
        int left = -1;
        if (ms >= 0) {
            auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            left = rest > 0 ? int(rest) : 0;
        }
        int r = ::poll(&p, 1, left);
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return true;  // the read reports it
    }
}

enum ReadResult { READ_BYTE, READ_NONE, READ_FAILED };

// One byte of descriptor 0 within ms milliseconds (negative: no limit). A read of nothing after
// the descriptor said it was ready is the end of input or a hang-up: a failure that raises the
// end-of-input flag, so no caller waits on a terminal that is gone.
ReadResult readByte(unsigned char& c, int ms) {
    for (;;) {
        if (!waitByte(ms)) return READ_NONE;
        ssize_t n = ::read(0, &c, 1);
        if (n == 1) {
            bInputEnded = false;
            return READ_BYTE;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n == 0 || errno == EIO) bInputEnded = true;
        return READ_FAILED;
    }
}

// The first wait: the raw reader's time-out, served to the millisecond however long.
int firstWaitMs() { return CC.iTimeout > 0 ? CC.iTimeout * 1000 : -1; }

unsigned int matchKey(const unsigned char* buf, size_t n) {
    for (const KeyVal* k = KeyVals; k->pcap; ++k) {
        const char* cap = *k->pcap;
        if (!cap) continue;
        size_t len = std::strlen(cap);
        if (len <= n && std::memcmp(cap, buf, len) == 0) return KEY_UNIT + unsigned(k->iKey);
    }
    return 0;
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

int TermSetTimeout(int seconds) {
    CC.iTimeout = seconds;
    struct termios t;
    int r = ::tcgetattr(0, &t);
    if (r != 0) return r;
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
    return ::tcsetattr(0, TCSANOW, &t);
}

bool TermInputEnded() { return bInputEnded; }

int TermGetWchar(unsigned int* unit) {
    unsigned int dummy = 0;
    if (!unit) unit = &dummy;
    *unit = 0;
    // What the program wrote must be on the screen before it waits for the answer.
    t_TiFlush();
    unsigned char buf[kSequenceMax + 1] = {};
    if (readByte(buf[0], firstWaitMs()) != READ_BYTE) return -1;
    if (buf[0] < 128 && buf[0] != 27) {
        *unit = buf[0];
        return 0;
    }
    if (Term.iInput != TERM_TERMINFO) {
        // Mode 1 knows no key strings: the sequence is dropped whole.
        unsigned char c;
        for (int i = 0; i < kSequenceMax - 1 && readByte(c, kSequenceGapMs) == READ_BYTE; ++i) {
        }
        return 0;
    }
    *unit = buf[0];
    // A UTF-8 character ends with its last byte: a key typed right after it is the next unit.
    size_t want = buf[0] == 27 ? kSequenceMax : utf8Length(buf[0]);
    size_t n = 1;
    while (n < want && readByte(buf[n], kSequenceGapMs) == READ_BYTE) {
        ++n;
        if (buf[0] == 27) {
            unsigned int key = matchKey(buf, n);
            if (!key && n >= 2 && (buf[1] == '[' || buf[1] == 'O')) {
                // The normal and the application form of the cursor keys are the same key.
                unsigned char other[kSequenceMax + 1];
                std::memcpy(other, buf, n);
                other[1] = buf[1] == '[' ? 'O' : '[';
                key = matchKey(other, n);
            }
            if (key) {
                *unit = key;
                break;
            }
        } else {
            *unit = unsigned(t_utf82wchar(buf, n));
        }
    }
    return 0;
}

unsigned int TermGetUnicode() {
    unsigned int unit = 0;
    switch (Term.iInput) {
        case TERM_PLAIN:
        case TERM_TERMINFO:
            // A time-out gives 0; the end of input gives no unit, as mode 0 does.
            if (TermGetWchar(&unit) == -1 && bInputEnded) return KEY_NONE;
            return unit;
        case TERM_CURSES: {
            // A blocking read that fails has lost its terminal: reading again would only spin.
            bool failed = false;
            unit = t_NcGetUnit(0, &failed);
            if (failed) bInputEnded = true;
            return unit;
        }
        case TERM_REMOTE:
            return RTermGetch(0);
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
            return RTermGetch(seconds);
        default:
            return 0;
    }
}

bool TermReady() {
    int n = 0;
    return ::ioctl(0, FIONREAD, &n) == 0 && n > 0;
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
