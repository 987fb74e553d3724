#include <termios.h>

#include "base/charset.h"
#include "base/scr.h"
#include "wman/term.h"
#include "wman/terminfo.h"

namespace ovrin {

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
        // VTIME holds one byte of tenths: longer waits are cut to 25.5 seconds.
        t.c_cc[VTIME] = cc_t(seconds > 25 ? 255 : seconds * 10);
        t.c_cc[VMIN] = 0;
    } else {
        t.c_cc[VTIME] = 0;
        t.c_cc[VMIN] = 1;
    }
    return ::tcsetattr(0, TCSANOW, &t);
}

}  // namespace ovrin
