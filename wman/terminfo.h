// The terminfo capabilities the layer writes and the key strings it decodes, loaded once the
// terminal is known. A capability the terminal lacks stays null and is never written.
#pragma once

namespace ovrin {

// How long the rest of a key's sequence is waited for after each of its bytes: an Escape alone
// is a key of its own after this long, on the terminfo reader and on curses alike.
constexpr int t_kKeySequenceGapMs = 100;

struct CCapabilities {
    const char* clear;
    const char* home;
    const char* el;
    const char* ed;
    const char* cup;
    const char* cud1;
    const char* cuu1;
    const char* cub1;
    const char* cuf1;
    const char* civis;
    const char* cvvis;
    const char* cnorm;
    const char* dch1;
    const char* ich;
    const char* dl1;
    const char* il1;
    const char* sgr0;
    const char* bel;
    const char* ind;
    const char* sgr;
    const char* khome;
    const char* kend;
    const char* kcud1;
    const char* kcuu1;
    const char* kcub1;
    const char* kcuf1;
    const char* kbs;
    const char* kpp;
    const char* knp;
    const char* kich1;
    const char* kdch1;
    const char* kf[32];
    // Seconds the raw key reader waits; negative waits without limit.
    int iTimeout;
    // The attribute word last sent with sgr; -1 when unknown.
    long lAttr;
    // Counts the terminal descriptions loaded: what was made from an earlier one is stale.
    unsigned iGeneration;
};

extern CCapabilities CC;

// Reads the description of the terminal named by TERM for descriptor fd and loads the table
// from it; false when there is none (the table is then empty).
bool t_SetupTerm(int fd);
// Gives back the description t_SetupTerm read (a curses screen reads its own): the terminal
// restarting on curses would otherwise leave it behind for good.
void t_TiRelease();

}  // namespace ovrin
