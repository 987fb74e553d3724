// The output side of the control codes: the per-window state machine that every byte passes on
// its way to a curses or terminfo screen, and the terminfo writer behind it. Internal to the
// terminal layer.
#pragma once

#include <termios.h>

#include <cstddef>
#include <string>

#include "wman/window.h"

namespace ovrin {

// One primitive per control code and back end, given the window written to. An empty entry
// consumes its code without effect.
using CodePrim = void (*)(Window*);

// The primitives both back ends share: cursor moves within the window, DCA, ESC, the M mode and
// the cursor's visibility.
void cdHome(Window* w);
void cdRight(Window* w);
void cdLeft(Window* w);
void cdTab(Window* w);
void cdDown(Window* w);
void cdUp(Window* w);
void cdBol(Window* w);
void cdDca(Window* w);
void cdEsc(Window* w);
void cdMon(Window* w);
void cdMoff(Window* w);
void cdKoff(Window* w);
void cdKon(Window* w);

// Codes 0-31 (and an end entry) and 128-133 on the terminfo back end.
extern CodePrim const ti_LC[33];
extern CodePrim const ti_HC[6];

// The same on the curses back end.
extern CodePrim const nc_LC[33];
extern CodePrim const nc_HC[6];

// One byte b written to window w through a back end whose code tables are lc and hc; always 0.
int t_CodePut(Window* w, int b, CodePrim const* lc, CodePrim const* hc);

// ---- curses output

// The character c written to w's text window: glyph, attributes, clip, wrap and scrolling.
// 0, or -1 when curses refused it.
int t_NcWaddch(Window* w, int c);
// The window's colours, their colour pairs and the text window's attributes.
void t_NcColor(Window* w, int nfg, int nbg, int rfg, int rbg);
// The cursor of w's text window: wmove's result.
int t_NcMove(Window* w, int row, int col);
// The panels to the screen when w shows (update mode 1 or 2): 0 or -1.
int t_NcUpdate(const Window* w);

// One input unit from curses: the selected window's text window when it shows in update mode
// 1, else stdscr; a key with bit 24. seconds > 0 limits the wait. KEY_NONE when the read
// failed, with failed set.
unsigned int t_NcGetUnit(int seconds, bool* failed);
// One unit curses has without waiting for the user; KEY_NONE when there is none.
unsigned int t_NcGetUnitNow();
// Descriptor 0 has just left the modes before, a line mode, for curses: the bytes waiting on it
// were typed there, and the readers give them as typed (Enter for the line feed the mode made of
// it, no key for the NUL an end of file left).
void t_NcNoteLineModeKeys(const struct termios& before);

// ---- the terminal's answer to the cursor question among the keys

// How far bytes are the answer ESC [ row ; column R: not at all, its beginning, or all of it.
enum AnswerShape { ANSWER_NOT, ANSWER_PART, ANSWER_WHOLE };
AnswerShape t_AnswerShape(const unsigned char* b, size_t n);
// Reads the answer to the question just written to fd (the terminal, without echo) into answer:
// false when none came within 0.2 s of the question (or of the answer's last byte so far). The
// keys the user typed before it are no answer: with keep they are the key readers' next input,
// in order.
bool t_ReadAnswer(int fd, std::string& answer, bool keep);

// ---- terminfo output
//
// Output gathers in a buffer and reaches the terminal when the outermost public operation ends
// (or before a key is read): the same bytes as one write per operation instead of one per
// capability and character.
class TiBatch {
public:
    TiBatch();
    ~TiBatch();
    // Ends the batch early and gives the result of the flush it made (0, or EOF when the
    // terminal refused the bytes; 0 when an outer batch is still open).
    int End();
    TiBatch(const TiBatch&) = delete;
    TiBatch& operator=(const TiBatch&) = delete;

private:
    bool open_;
};

// Standard output's stdio buffer, then everything gathered: 0 or EOF.
int t_TiFlush();
// A capability as tputs sends it with no delay (padding marks dropped); nothing for a null one.
// The number of bytes it added.
size_t t_TiCap(const char* cap);
// One glyph in the locale's multibyte form; false when it has none.
bool t_TiGlyph(wchar_t wc);

// The character c written to w on the plain or terminfo back end: glyph, attributes and cursor
// advance. 0, or -1 when the glyph could not be written.
int t_TiWaddch(Window* w, int c);
// Moves the terminal's cursor: the bytes written.
int t_TiMove(Window* w, int row, int col);

// Asks the terminal where its cursor stands and keeps the answer as window 0's cursor. A
// terminal that once left the question unanswered is not asked again. Over keys the user typed
// ahead in the line mode nothing is asked (they stay on the terminal): the cursor then counts as
// at the start of the last row.
void t_TiAskCursor();
// The attributes given back at the end of the program.
void t_TiExit();

}  // namespace ovrin
