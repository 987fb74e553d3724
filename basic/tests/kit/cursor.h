// A kit program on a pseudo-terminal with the terminfo back end asks the terminal where its cursor
// is as it starts; a test answers as a terminal would, so that the program need not wait out the
// question's time-out.
#pragma once

#include <termios.h>

#include "tests/support/pty.h"

namespace kit {

// Answers "top left" while the program still waits for the answer (its read then runs without
// echo, for at most 0.2 s). An answer that came after the program gave up would be read as typed
// keys, so none is sent then. False when the question never came.
inline bool AnswerCursorQuestion(ovtest::PtyChild& child) {
    if (!child.WaitFor("\033[6n")) return false;
    struct termios t = child.Modes();
    if (!(t.c_lflag & ICANON) && t.c_cc[VMIN] == 0 && t.c_cc[VTIME] != 0) return child.Write("\033[1;1R");
    return true;
}

}  // namespace kit
