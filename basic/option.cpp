#include <clocale>

#include "base/scr.h"
#include "basic/runtime.h"
#include "core/filemngr.h"
#include "core/sysquery.h"

namespace ovrin {

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

}  // namespace

void OptionCase(const char* s) {
    if (!s) return;
    char c = upper(*s);
    if (c == 'L' || c == 'M' || c == 'U') Ovrin->cCase = c;
}

// The number conversions of the run time do not follow LC_NUMERIC; it is switched for the
// program's own printf formats and for programs it starts.
void OptionComma() {
    Ovrin->cDecimal = ',';
    std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
}

void OptionNocomma() {
    Ovrin->cDecimal = '.';
    std::setlocale(LC_NUMERIC, "en_US.UTF-8");
}

void OptionDateform(int n) {
    static const char forms[] = {'A', 'E', 'I'};
    if (n >= 0 && n <= 2) Ovrin->cDateForm = forms[n];
}

void OptionDateform(const char* s) {
    if (!s) return;
    char c = upper(*s);
    if (c == 'A' || c == 'E' || c == 'I') Ovrin->cDateForm = c;
    else if (c >= '0' && c <= '2') OptionDateform(c - '0');
}

void OptionDatein(int n) {
    if (n >= 0 && n <= 2) Ovrin->iDateIn = n;
}

void OptionDateout(int n) {
    if (n >= 0 && n <= 2) Ovrin->iDateOut = n;
}

void OptionPriv(int n) {
    if (getpriv() < n) b_ErrorHandler(1000, 0);
}

void OptionPrompt(const char* s) { Ovrin->sPrompt = s ? s : ""; }

void OptionLock(int n) {
    if (FileMngr) FileMngr->iLockTimeout = n;
}

void OptionVersion(const char*, const char*) {}

}  // namespace ovrin
