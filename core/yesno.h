// One-key yes/no prompts, the end-of-page pause of listings, and the page length, line length and
// class of the older system's numbered devices (26 and 27 the terminal, the rest printers).
#pragma once

namespace ovrin {

// The answer letters from b_yes, b_no, b_all and b_go; "YNAG" for those not set.
void load_yn();
// The prompts show no question; they read the terminal (not the keyboard stack) and echo the
// accepted key. 1 yes, 0 no or Return, -2 all, -3 go; -1 for Escape, and when terminal input has
// ended or there is none.
int yesno();
int _yesno();
int yesnoall();
// A '^' at the bottom of the screen until a control key, blank or Return comes: that key, 0 when no
// pause was made, -1 when the terminal input ended during it.
int pagewait();
int getpl(int device);
int getll(int device);
int getclass(int device);
// The cursor-address string for a 1-based column and row, in a buffer the next call overwrites.
char* atstr(int column, int row);

}  // namespace ovrin
