// The curses screen behind back end 3, for the terminal layer's start-up, shut-down and child
// processes. Internal to libovwman.
#pragma once

namespace ovrin {

// Starts the screen for a curses request: the remote service when the settings ask for it and
// it answers, else local curses with the colour pairs, the status line and the main screen.
// False when curses cannot start on this terminal; the caller falls back to the plain stream.
bool t_CursesOpen();
// Gives the screen back: every window closed, the terminal's modes as they were.
void t_CursesExit();
// Around a child process: the terminal in its normal modes, then the screen as it was.
void t_CursesSuspend();
void t_CursesRestart();

// The terminal has another size than the screen: a resize curses has not taken yet.
bool t_CursesSizeChanged();
// The screen takes the terminal's present size and is drawn again whole.
void t_CursesRepaint();

// Frees the curses windows and panels of one window and clears its record.
void t_wDestroy(int id);
// The window layer stops with the screen: operations answer 2 until it starts again.
void t_wEnd();

}  // namespace ovrin
