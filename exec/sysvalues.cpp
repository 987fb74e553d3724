// &SYSTEM and the date and time texts behind it. Times are counted in seconds from 1 January
// 1900 with every day 86400 seconds long and no time zone: a script stores such counts and
// turns them back into text, so the two directions must stay exact inverses.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/charset.h"
#include "base/scr.h"
#include "core/sysquery.h"
#include "exec/exec.h"

namespace ovexec {

using namespace ovrin;

const char* const weekdays[10][7] = {
    {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"},
    {"", "", "", "", "", "", ""},
    {"Dimanche", "Lundi", "Mardi", "Mercredi", "Jeudi", "Vendredi", "Samedi"},
    {"", "", "", "", "", "", ""},
    {"", "", "", "", "", "", ""},
    {"", "", "", "", "", "", ""},
    {"", "", "", "", "", "", ""},
    {"", "", "", "", "", "", ""},
    {"", "", "", "", "", "", ""},
    {"", "", "", "", "", "", ""},
};

namespace {

const int kDay = 86400;

int leap(int year) { return IsLeapYear(year) ? 1 : 0; }

long long yearSeconds(int year) { return leap(year) ? 31622400LL : 31536000LL; }

struct tm now() {
    const time_t t = std::time(nullptr);
    struct tm local {};
    localtime_r(&t, &local);
    return local;
}

// The last second of 9999: later counts would only spin through years no date form can show.
double lastSecond() {
    struct tm t {};
    t.tm_year = 9999 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 59;
    static const double last = Tod(&t);
    return last;
}

int clampedLang() {
    const long lang = getintenv("b_lang");
    return lang >= 0 && lang <= 9 ? int(lang) : 0;
}

}  // namespace

double Tod(struct tm const* t) {
    const int year = t->tm_year + 1900;
    double s = 0;
    for (int y = 1900; y < year; ++y) s += double(yearSeconds(y));
    const int* days = b_aiDays[leap(year)];
    for (int m = 1; m <= t->tm_mon && m <= 12; ++m) s += double(days[m]) * kDay;
    s += double(t->tm_mday - 1) * kDay + t->tm_hour * 3600.0 + t->tm_min * 60.0 + t->tm_sec;
    return s;
}

double Tod() {
    const struct tm t = now();
    return Tod(&t);
}

CBString Strtime(char const* format, double seconds) {
    const double whole = std::trunc(seconds);
    // A count before 1900 or past 9999 has no date to show (and a huge one would overflow).
    if (!(whole >= 0 && whole <= lastSecond())) return CBString();
    long long s = static_cast<long long>(whole);
    int year = 1900;
    while (s >= yearSeconds(year)) s -= yearSeconds(year++);
    const int* days = b_aiDays[leap(year)];
    int month = 1;
    while (s >= static_cast<long long>(days[month]) * kDay) s -= static_cast<long long>(days[month++]) * kDay;
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = int(s / kDay) + 1;
    s %= kDay;
    t.tm_hour = int(s / 3600);
    t.tm_min = int(s / 60 % 60);
    t.tm_sec = int(s % 60);
    char buf[100];
    // strftime gives 0 for a text that does not fit: that leaves the empty string.
    const size_t n = std::strftime(buf, sizeof buf, format, &t);
    return CBString(buf, int(n));
}

CBString Date(struct tm const* t) { return _FormatDate(t->tm_year + 1900, t->tm_mon + 1, t->tm_mday); }

void ParseSystem(Parser* p, Const*) {
    GetNextToken(p);
    CBString name = Expand(p->sToken.c_str());
    for (int i = 0; i < name.length(); ++i)
        if (name[i] >= 'a' && name[i] <= 'z') name[i] = char(name[i] - 32);
    const char* n = name.c_str();
    if (!std::strcmp(n, "ACCOUNT")) {
        PushString(p, Ovrin->sAccount);
    } else if (!std::strcmp(n, "CWD")) {
        PushString(p, CBString(std::getenv("PWD")));
    } else if (!std::strcmp(n, "DATE")) {
        const struct tm t = now();
        PushString(p, Date(&t));
    } else if (!std::strcmp(n, "DAY")) {
        PushInteger(p, now().tm_wday);
    } else if (!std::strcmp(n, "FTIME")) {
        GetNextToken(p);
        Const format, seconds;
        Eval(p, &format, false);
        ToString(&format);
        Eval(p, &seconds, false);
        ToDouble(&seconds);
        PushString(p, Strtime(format.sValue.c_str(), seconds.dValue));
    } else if (!std::strcmp(n, "PID") || !std::strcmp(n, "PORT")) {
        PushInteger(p, c_getpid());
    } else if (!std::strcmp(n, "PRIV")) {
        const long level = getintenv("b_privlev");
        PushInteger(p, level > 9 ? 9 : int(level));
    } else if (!std::strcmp(n, "TASKS")) {
        PushInteger(p, std::getenv("b_maxpid") ? int(getintenv("b_maxpid")) : 64);
    } else if (!std::strcmp(n, "TIME")) {
        PushString(p, Time(0));
    } else if (!std::strcmp(n, "TOD")) {
        PushDouble(p, Tod());
    } else if (!std::strcmp(n, "TODAY")) {
        const struct tm t = now();
        char buf[20];
        const size_t len = std::strftime(buf, sizeof buf, "%j %B %Y", &t);
        // The time locale names the month in UTF-8 ("août"); the script's texts are in the
        // system's own set, which commands and comparisons expect.
        PushString(p, t_strutf82ovrin(reinterpret_cast<unsigned char const*>(buf), len));
    } else if (!std::strcmp(n, "UID")) {
        PushInteger(p, c_getuid());
    } else if (!std::strcmp(n, "USERS")) {
        PushInteger(p, 255);
    } else if (!std::strcmp(n, "WEEKDAY")) {
        PushString(p, weekdays[clampedLang()][now().tm_wday]);
    } else {
        // An unknown name still gives a value, so the expression keeps its operands.
        PushString(p, CBString());
    }
}

}  // namespace ovexec
