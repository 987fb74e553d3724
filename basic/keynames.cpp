// The curses key code of a terminal's extended key name (kUP5, kDC3 ...). These codes are handed
// out by curses in the order the terminal description lists its extended keys, so they can only
// be learnt from the running screen. Kept apart: the terminfo header defines macros by the name of
// every capability.
#include <curses.h>
#include <term.h>

namespace ovrin {

int b_CursesKeyCode(const char* name) {
    char* s = ::tigetstr(name);
    if (!s || s == reinterpret_cast<char*>(-1)) return 0;
    int code = ::key_defined(s);
    return code > 0 ? code : 0;
}

}  // namespace ovrin
