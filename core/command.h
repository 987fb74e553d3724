// Running commands and handing a child's environment back to the program that ran it.
#pragma once

#include "platform/bstring/cbstring.h"

namespace ovrin {

// Runs a command line of the system: "shell ", "wait " and "pipe " lines go to the shell as
// written, any other line through t_CommandLine. The command has the terminal while it runs
// when the program has it (core/cmdgroup.h); a stop request (g_stopLockWaits) while it runs ends
// every process it started (SIGTERM, then SIGKILL after a short grace). Returns the status as system or pclose give it (0 when nothing ran) and leaves the
// command's exit status in errno (128 plus the signal number for a command killed by a signal,
// -1 when no process could be made for it or it could not be waited for, 255 when that befell a
// "pipe " line).
// A line that t_CommandLine refuses is not run: a message on the terminal names the file name
// and says why, the result is -1 and errno holds t_CommandLine's code.
int t_system(char const* line);

// The shell line, in UTF-8, for a command line of the system: file names after redirection
// signs become quoted Linux paths, and nothing else in the line can reach the shell as syntax
// except the pipe sign and the redirections themselves. errno is 0 after a line it could make;
// a redirection sign without a file name (1009) or with one that names no file (the
// conversion's code, 19 for a name on no drive) gives the empty string with that code in errno.
CBString t_CommandLine(char const* line);

// Leaves the environment of this process for its parent in the session's environment image.
// A process without a session slot hands nothing back. False when writing failed.
bool t_SaveEnviron();

// Makes the environment image of this session the process environment and removes the image.
// False when there was none (or no session slot) or it could not be read.
bool t_ReloadEnviron();

}  // namespace ovrin
