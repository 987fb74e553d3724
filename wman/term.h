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

// Giving the terminal to a child command and taking it back; the flag also tells a remote
// terminal. Interim: nothing to give up yet.
void TermSuspend(bool notify);
void TermRestart(bool notify);
bool TermIsatty(int fd);
// Output to the screen. Interim: plain standard output, bytes as they are.
int TermWrite(char const* s);
int TermPut(int c);
int TermPrintf(char const* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace ovrin
