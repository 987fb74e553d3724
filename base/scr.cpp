/*
 * Keeps one process-wide settings record and fills it in two steps: t_ScrInit writes fixed
 * defaults, then t_ScrGetEnv replaces those for which the environment holds an accepted value. The
 * order matters, since a later t_ScrInit would overwrite what the environment gave.
 */
#include "base/scr.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace ovrin {

struct scr scr{};
struct scr* Ovrin = &scr;

struct scr* t_ScrInit() {
    struct utsname u{};
    scr.sKernel = uname(&u) == 0 ? u.release : "";
    scr.bQuit = true;
    scr.cCurrency = '$';
    scr.cDateForm = 'A';
    scr.bStrtime = false;
    scr.iDateIn = 0;
    scr.iDateOut = 0;
    scr.cCase = 'U';
    scr.cDecimal = '.';
    scr.iLang = 0;
    scr.bSpool = false;
    scr.iCharSet = CS_OVRIN;
    scr.iRedirCharSet = CS_OVRIN;
    return &scr;
}

namespace {
// Decimal in the C locale whatever the user's locale: strtol never looks at LC_NUMERIC.
long envlong(const char* v) { return std::strtol(v, nullptr, 10); }
}  // namespace

void t_ScrGetEnv() {
    const char* v;
    if ((v = std::getenv("b_strtime")) && strcasecmp(v, "GLIBC") == 0) scr.bStrtime = true;
    if ((v = std::getenv("b_currency"))) scr.cCurrency = v[0];
    if ((v = std::getenv("b_dateform"))) {
        char c = v[0];
        char u = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
        // The test ignores case but the letter is stored as given: "e" passes as 'E' and leaves
        // 'e' in cDateForm, so readers must expect both cases.
        if (u == 'E' || u == 'A' || u == 'I') scr.cDateForm = c;
    }
    // Parsing stops at the first non-digit after the number: "12x" gives 12, and text without a
    // leading number gives 0.
    if ((v = std::getenv("b_datein"))) scr.iDateIn = int32_t(envlong(v));
    if ((v = std::getenv("b_dateout"))) scr.iDateOut = int32_t(envlong(v));
    if ((v = std::getenv("b_lang"))) scr.iLang = int32_t(envlong(v));
    if ((v = std::getenv("b_quit"))) scr.bQuit = envlong(v) != 0;
    if ((v = std::getenv("b_charset"))) {
        if (strcasecmp(v, "GEMLO") == 0) scr.iCharSet = CS_GEMLO;
        else if (strcasecmp(v, "OVRIN") == 0) scr.iCharSet = CS_OVRIN;
    }
    // UTF8 is accepted here but not for b_charset; an unknown name leaves the earlier value in
    // place.
    if ((v = std::getenv("b_redircharset"))) {
        if (strcasecmp(v, "GEMLO") == 0) scr.iRedirCharSet = CS_GEMLO;
        else if (strcasecmp(v, "OVRIN") == 0) scr.iRedirCharSet = CS_OVRIN;
        else if (strcasecmp(v, "UTF8") == 0) scr.iRedirCharSet = CS_UTF8;
    }
}

void t_ScrExit() {}

}  // namespace ovrin
