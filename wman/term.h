// The terminal layer: start-up and shut-down of the screen, the back end every program writes
// through, and the output operations the rest of the system calls.
#pragma once

#include <termios.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "wman/remote.h"
#include "wman/window.h"

namespace ovrin {

// Back ends; the same numbers name the input modes.
enum Emulator : int {
    TERM_NONE = 0,      // plain stream on a standard output that is no terminal; no keys
    TERM_PLAIN = 1,     // plain wide-character stream on a terminal
    TERM_TERMINFO = 2,  // terminfo capability strings
    TERM_CURSES = 3,    // curses with panels
    TERM_REMOTE = 4,    // the remote terminal service
};

struct CTerminal {
    Emulator iEmulator = TERM_PLAIN;
    int iInput = TERM_PLAIN;
    int iInitEmulator = TERM_PLAIN;
    int iInitInput = TERM_PLAIN;
    bool bMMode = false;
    // Set by the console driver between a NUL and the key code after it; the BASIC run time
    // reads the same flag as its break prefix.
    bool bNulPending = false;
    Window* pWindows = nullptr;
    int iWindow = 0;
    int iSavedWindow = 0;
    _win_st* pCursesWin = nullptr;
    // Written from the SIGWINCH handler.
    int iLines = 0;
    int iCols = 0;
    bool bColors = false;
    uint16_t aPairs[65] = {};
    struct termios tProgram = {};
    struct termios tSaved = {};
    int iNoOvwm = 0;
    bool bStdinTty = false;
    bool bStdoutTty = false;
    // The BASIC run time's ON TIMEOUT seconds; the layer never looks at it.
    int iTimeout = 0;
    int iSavedFd = -1;
    Emulator iRequested = TERM_PLAIN;
    bool bScreenOpen = false;
    bool bInRedirected = false;
    bool bOutRedirected = false;
};

extern CTerminal Term;

// ---- start and end
int TermInit(int requested);
int TermExit();
void TermSuspend(bool notify);
void TermRestart(bool notify);
void TermRedirectIn(bool on);
void TermRedirectOut(bool on);
bool TermInternalRedirect(FILE* f);

// ---- queries
bool TermHasNCurses();
// Why the curses screen asked for did not start, naming the terminal type; empty when it started
// or was not asked for.
const char* TermNoScreenReason();
int TermClass(int language);
bool TermIsatty(int fd);
int TermLine();
int TermPage();
int TermLine(int window);
int TermPage(int window);
void TermGetSize(int window, int* cols, int* lines);
int TermGetActive();
Window* TermGetWin();
int TermCharSet(int set);

// ---- output
int TermPut(int c);
int TermWrite(const char* s, int n);
int TermWrite(const char* s);
// Plain output that goes to no terminal (a pipe or a file) may be held in the stream's buffer
// instead of being flushed after every TermWrite: for a program that flushes it itself before it
// waits, sleeps or reads, and calls TermFlushDeferred(true) as it goes, so that nothing waits
// for longer than a moment. Off again flushes what is held.
void TermDeferFlush(bool on);
// Flushes what TermDeferFlush held back: all of it, or with whenDue only what has waited long
// enough.
void TermFlushDeferred(bool whenDue);
// The errno of the first write of held-back output that standard output refused (0 when none
// was refused, -1 when its errno is unknown): the program's end tells the user, as its output
// is lost.
int TermOutputError();
int TermPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int TermPrintf(const char* fmt, va_list ap) __attribute__((format(printf, 1, 0)));
int TermWaddch(int window, int c);
int TermMvwaddch(int window, int row, int col, int c);
int TermMvwaddstr(int window, int row, int col, const char* s);
int TermMove(int window, int row, int col);
int TermMove(int row, int col);
wCURSOR_TYPE TermSetCursor(int window, wCURSOR_TYPE type);
int TermGetCursor(int* row, int* col, wCURSOR_TYPE* type);
// Colours 0-7 of the window API; a negative reverse colour keeps the reverse pair.
void TermColor(int window, int nfg, int nbg, int rfg, int rbg);
void TermTab(int col);
void TermTab();
int TermUpdate(int window);
int TermRefresh();
// The screen takes the terminal's present size (TermLine, TermPage), a curses screen drawn again
// whole when it changed: for a program that waits for the user to make the window larger.
void TermFollowSize();

// ---- key side used by output and start-up
// The wide character shown for a byte of the program's character set.
wchar_t TermConvOut(int c);
// Time-out of the raw key reader; sets descriptor 0 to raw reads accordingly.
int TermSetTimeout(int seconds);

// ---- key input
// An input unit is a character (a code point), a key (its curses key number with KEY_UNIT set),
// 0 (nothing usable) or KEY_NONE.
constexpr unsigned int KEY_UNIT = 0x1000000;
constexpr unsigned int KEY_NONE = 0xffffffff;
// The curses key numbers the layer knows (curses.h has them as macros under other names).
enum : int {
    KEY_UNIT_DOWN = 258,
    KEY_UNIT_UP = 259,
    KEY_UNIT_LEFT = 260,
    KEY_UNIT_RIGHT = 261,
    KEY_UNIT_HOME = 262,
    KEY_UNIT_BACKSPACE = 263,
    KEY_UNIT_F0 = 264,  // F(n) is 264 + n
    KEY_UNIT_DC = 330,
    KEY_UNIT_IC = 331,
    KEY_UNIT_NPAGE = 338,
    KEY_UNIT_PPAGE = 339,
    KEY_UNIT_END = 360,
};
// The key strings of the terminal and their keys, ending with a null row.
struct KeyVal {
    const char* const* pcap;
    int iKey;
};
extern const KeyVal KeyVals[45];
// The codes of function keys 1-31.
extern const int _fkeys[33];

// ---- the service side: the screen of the outside terminal service, started without touching
// signals or the environment. A second open changes nothing; a close without open is harmless.
void PanelhubInit();
int PanelhubOpen();
int PanelhubClose();

unsigned int TermGetUnicode();
int TermConvIn(unsigned int unit);
// The raw reader of input modes 1 and 2: -1 when nothing came (failure, time-out, end of input).
int TermGetWchar(unsigned int* unit);
// One unit within seconds (0: no limit); KEY_NONE when none came.
unsigned int PanelhubGetch(int seconds);
bool TermReady();
// One unit that can be had without waiting for the user (a look at keys typed ahead); KEY_NONE
// when there is none.
unsigned int t_GetUnitNow();
// Descriptor 0 has just left the modes before, a line mode: the bytes waiting on it were typed
// there, and the raw readers read them as typed (Enter for the line feed the mode made of it,
// no key for the NUL an end of file left).
void t_NoteLineModeKeys(const struct termios& before);
// A line typed without echo; buf holds max + 1 bytes.
char* TermInput(char* buf, int max);
// Standard input has ended or the terminal hung up, or a key wait was cut short because the
// program is asked to end (t_StopKeyWait): waiting for keys is pointless.
bool TermInputEnded();
// Set by a program whose signal handlers only note a request to end (SIGTERM and the like): asked
// whenever a signal cuts a key wait short, and before each wait begins. Once it says yes, the
// wait gives no key, as at the end of input, so that the program can end.
extern bool (*t_StopKeyWait)();
// True once a key wait was given up for t_StopKeyWait.
bool t_KeyWaitStopped();
// The program was stopped (Ctrl-Z) and has been continued since the key waits last looked.
bool t_ContinuePending();
// Takes the screen up again after a continue, from the key waits: the terminal's cursor is asked
// again (the shell wrote while the program was stopped), then t_OnContinued is called.
void t_AfterContinue();
// Set by a program that shows something while it waits for keys (a line being typed): it draws
// it again after a continue, from where the cursor now is.
extern void (*t_OnContinued)();
// Waits until descriptor 0 has input (or its end) within ms milliseconds (negative: no limit);
// false on time-out and once the program asks the key waits to stop (t_StopKeyWait).
bool t_WaitKeyInput(int ms);


// ---- colour pairs of the curses back end
// The curses attribute (COLOR_PAIR) of the first pair that shows fg on bg (window colour
// numbers); pair 0 when none does.
int TermColorPair(int attr, int fg, int bg);

}  // namespace ovrin
