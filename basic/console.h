// Console input of a BASIC program: the INPUT line, the line editor, WAIT, COLOR, ON TIMEOUT and
// where standard streams go.
#pragma once

#include <cstddef>
#include <cstdio>

#include "basic/runtime.h"

namespace ovrin {

// How the last INPUT or edit ended: 0 normally, else the code of the key that ended it.
extern int32_t INP;

// Reopens standard input, output or error on path ("/dev/tty", then "/dev/null" when it cannot be
// opened); the console channel follows standard input and output.
void b_ConRedirect(FILE* stream, const char* path);
// WAIT; with mark the terminal shows where the program waits. Returns 0, or the ON TIMEOUT CALL
// routine's result.
int b_ConWait(bool mark);
// The line editor; returns INP.
int b_ConEdit(bool edit, CBString& text, int cursor, int maxLength, bool autoReturn);
// Whether console input has ended for good: the terminal is gone, redirected standard input is
// at its end, or terminal input is switched off. A reader that gets no key then must not ask again.
bool b_ConInputEnded();
// One INPUT line of at most size - 1 characters.
void b_ConInput(char* buffer, size_t size);
void Color(int nfg, int nbg, int rfg, int rbg);

// ON TIMEOUT GOTO: the program calls setjmp on the buffer returned.
b_jmp* OnTimeoutGoto(int seconds, bool on);
void OnTimeoutCall(int seconds, int (*routine)());
void OnTimeoutOn(bool on);

}  // namespace ovrin
