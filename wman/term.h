// Terminal layer calls made during start-up and shut-down.
// NOTE: interim stand-ins until the terminal layer lands; they keep no state.
#pragma once

namespace ovrin {

// Back ends a program can ask for.
enum { TERM_NONE = 0, TERM_PLAIN = 1, TERM_TERMINFO = 2, TERM_CURSES = 3 };

int TermInit(int backend);
void TermExit();
void RTermExit();
// Takes over the keyboard stack left by a parent program.
void t_StackLoad();
// The back end chosen by TermInit (TERM_NONE before it).
int TermBackend();

}  // namespace ovrin
