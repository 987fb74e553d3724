// Error codes and the messages programs show for them.
//
// Codes are plain ints: below 1000 a Linux errno value; 1000-1064 the system's own codes;
// 2000 and above 2000 plus an error number of the ISAM library; anything else is shown as a
// Linux error (the platform has a text for unknown numbers).
#pragma once

#include "platform/bstring/cbstring.h"

namespace ovrin {

class CSql;

// The message for any code. Never throws for lack of a message and changes nothing.
CBString t_strerror(int code);

// The ISAM library's error number of the commit or roll-back that failed last; the ISAM driver
// sets it before raising 1033, whose message shows it.
extern int t_iFatalIsamError;

// A print command that could not be started at all (not found, not executable, no process for
// it), that ran and ended with a status other than 0 or by a signal, or that the program did not
// wait for because it was asked to end: the printer driver keeps the print file, fills the names
// below and raises this code, whose message names the command, the reason (the command's own
// message among it) and the file, so that the output can still be printed by hand.
constexpr int E_PRINTFAILED = 1001;
extern CBString t_sPrintCommand;
extern CBString t_sPrintFile;
extern int t_iPrintError;     // the errno of the start; 0 when the command ran
extern int t_iPrintStatus;    // the wait status of a command that ran
extern CBString t_sPrintMessage;  // what it wrote on its standard error, on one line
// A print cut short because the program was asked to end (g_stopLockWaits, core/keyed.h): the
// command was ended, or not started at all.
constexpr int kPrintEnded = 1;
constexpr int kPrintNotStarted = 2;
extern int t_iPrintStopped;   // 0, kPrintEnded or kPrintNotStarted
// The messages of such prints, one a line. The program ends before it may show them, so they are
// told on standard error once the terminal is given back; a message the program reported itself
// is taken off first (t_PrintStoppedTold).
extern CBString t_sPrintsStopped;
void t_PrintStoppedTold(CBString const& message);

// Why the last channel opened for writing by name was refused (t_OpenToWrite, core/beside.h):
// the file, its owner and what to do; empty when it was not. The message of that refusal shows it.
extern CBString t_sWriteRefused;

// The SQL driver's last error text (the server's message, or the field definition being
// checked), shown by the messages of 1045, 1046 and 1050. The SQL driver defines this reader;
// while no SQL driver is built into the library the text is empty.
CBString t_SqlErrorText(CSql const& sql);

}  // namespace ovrin
