#include "wman/terminfo.h"

#include <curses.h>
#include <term.h>

#include <cstdio>

namespace ovrin {

CCapabilities CC = {};

namespace {
// tigetstr answers (char*)-1 for a name that is no string capability.
const char* cap(const char* name) {
    char* s = ::tigetstr(name);
    return s == reinterpret_cast<char*>(-1) ? nullptr : s;
}
void loadCapabilities() {
    CC.clear = cap("clear");
    CC.home = cap("home");
    CC.el = cap("el");
    CC.ed = cap("ed");
    CC.cup = cap("cup");
    CC.cud1 = cap("cud1");
    CC.cuu1 = cap("cuu1");
    CC.cub1 = cap("cub1");
    CC.cuf1 = cap("cuf1");
    CC.civis = cap("civis");
    CC.cvvis = cap("cvvis");
    CC.cnorm = cap("cnorm");
    CC.dch1 = cap("dch1");
    CC.ich = cap("ich");
    CC.dl1 = cap("dl1");
    CC.il1 = cap("il1");
    CC.sgr0 = cap("sgr0");
    CC.bel = cap("bel");
    CC.ind = cap("ind");
    CC.sgr = cap("sgr");
    CC.khome = cap("khome");
    CC.kend = cap("kend");
    CC.kcud1 = cap("kcud1");
    CC.kcuu1 = cap("kcuu1");
    CC.kcub1 = cap("kcub1");
    CC.kcuf1 = cap("kcuf1");
    CC.kbs = cap("kbs");
    CC.kpp = cap("kpp");
    CC.knp = cap("knp");
    CC.kich1 = cap("kich1");
    CC.kdch1 = cap("kdch1");
    for (int i = 0; i < 32; ++i) {
        char name[16];  // room for any int, as the compiler cannot see the loop's bound everywhere
        std::snprintf(name, sizeof name, "kf%d", i);
        CC.kf[i] = cap(name);
    }
}

}  // namespace

namespace {
// The description setupterm read; curses screens own theirs.
TERMINAL* pOwnTerm = nullptr;

// The table points into the description: it goes with it.
void clearCapabilities() {
    int timeout = CC.iTimeout;
    unsigned generation = CC.iGeneration;
    CC = CCapabilities{};
    CC.iTimeout = timeout;
    CC.iGeneration = generation + 1;
}
}  // namespace

bool t_SetupTerm(int fd) {
    // A second start-up (after TermExit) replaces the description read by the first.
    if (cur_term) ::del_curterm(cur_term);
    pOwnTerm = nullptr;
    clearCapabilities();
    int err = 0;
    if (::setupterm(nullptr, fd, &err) != OK) return false;
    pOwnTerm = cur_term;
    loadCapabilities();
    return true;
}

void t_TiRelease() {
    if (!pOwnTerm) return;
    if (cur_term == pOwnTerm) ::del_curterm(cur_term);
    pOwnTerm = nullptr;
    clearCapabilities();
}

}  // namespace ovrin
