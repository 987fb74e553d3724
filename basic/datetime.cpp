#include "basic/datetime.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/charset.h"
#include "base/scr.h"
#include "core/sysquery.h"

namespace ovrin {

const char* const _short_monthnames[12] = {
    "Jan", "F\xC9v", "Mar", "Avr", "Mai", "Jun", "Jul", "Ao\xD5", "Sep", "Oct", "Nov", "D\xC9" "c",
};

namespace {

constexpr long long kDay = 86400;
// Day numbers of 1970-01-01 counted from 1900-01-01 as day 1, and from 1970-01-01 as day 0.
constexpr long long kUnixDay1 = 25568;

// Days from 1970-01-01 (day 0) to a Gregorian date, counted on before 1970 as well. The day of
// the month is simply added, so a day beyond the month's end runs on into the next month.
long long civilDays(long long year, int month, long long day) {
    // Months outside the year: none of them before January, all twelve after December.
    if (month < 1) month = 1;
    if (month > 12) {
        ++year;
        month = 1;
    }
    year -= month <= 2;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const long long yoe = year - era * 400;
    const long long doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The Gregorian date of a day counted from 1970-01-01 as day 0.
void civilDate(long long z, long long& year, int& month, int& day) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    day = int(doy - (153 * mp + 2) / 5 + 1);
    month = int(mp < 10 ? mp + 3 : mp - 9);
    year = yoe + era * 400 + (month <= 2);
}

// A day number split into its date: from day 1 on the calendar's; a day of 0 or below stays a
// day of January 1900 (0, -1, ...), which mktime carries back into 1899.
void dayDate(long long number, long long& year, int& month, int& day) {
    if (number <= 0) {
        year = 1900;
        month = 1;
        day = int(number < -2147483647LL ? -2147483647LL : number);
        return;
    }
    civilDate(number - kUnixDay1, year, month, day);
}

int clampInt(long long n) { return n < -2147483647LL - 1 ? INT32_MIN : n > 2147483647LL ? INT32_MAX : int(n); }

struct tm localNow() {
    const time_t now = std::time(nullptr);
    struct tm t {};
    localtime_r(&now, &t);
    return t;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// One %d (or %<width>d) conversion of scanf: blanks, a sign, digits. False when no digit comes;
// a value beyond an int is held at the int's end, where no date or time is valid.
bool scanInt(const char*& p, int& value, int width = 0) {
    const char* q = p;
    while (isBlank(*q)) ++q;
    bool negative = false;
    if (*q == '+' || *q == '-') negative = *q++ == '-';
    if (!isDigit(*q)) return false;
    long long n = 0;
    for (int used = 0; isDigit(*q) && (width == 0 || used < width); ++q, ++used)
        if (n < 10000000000LL) n = n * 10 + (*q - '0');
    value = clampInt(negative ? -n : n);
    p = q;
    return true;
}

// A decimal truncated to 64 bits; false for a not-a-number or a value outside the range.
bool wholeSeconds(b_real x, long long& out) {
    if (!(x > B_REAL(-9.223372036854775E18) && x < B_REAL(9.223372036854775E18))) return false;
    out = static_cast<long long>(x);
    return true;
}

// The system library's strftime of one format, into a buffer that grows until the text fits.
// A blank is formatted after the text so that an empty result is told from one that did not fit.
void systemStrftime(std::string& out, const char* format, size_t length, const struct tm* t) {
    char small[256];
    std::vector<char> big;
    const char* fmt;
    if (length + 2 <= sizeof small) {
        std::memcpy(small, format, length);
        small[length] = ' ';
        small[length + 1] = '\0';
        fmt = small;
    } else {
        big.assign(format, format + length);
        big.push_back(' ');
        big.push_back('\0');
        fmt = big.data();
    }
    char stack[256];
    size_t n = std::strftime(stack, sizeof stack, fmt, t);
    if (n) {
        out.append(stack, n - 1);
        return;
    }
    // Every conversion gives at most a few hundred bytes for each byte of its format.
    const size_t limit = (length + 2) * 1024 + 4096;
    for (size_t size = sizeof stack * 4; size <= limit * 2; size *= 2) {
        std::vector<char> buf(size);
        n = std::strftime(buf.data(), size, fmt, t);
        if (n) {
            out.append(buf.data(), n - 1);
            return;
        }
    }
}

std::string systemText(const char* format, const struct tm* t) {
    std::string s;
    systemStrftime(s, format, std::strlen(format), t);
    return s;
}

// The first letter as a capital of the system's own set: a month's name is converted into that
// set before, the weekday names are plain ASCII in both languages.
std::string capitalised(std::string name) {
    if (!name.empty()) name[0] = char(t_toupper(static_cast<unsigned char>(name[0])));
    return name;
}

// Conversions the system library does in every language, and those it does only in English.
bool libraryConversion(char c, bool english) {
    return (c && std::strchr("xDyYmdejwUWgGRTXHIklMSnt%", c)) || (english && c && std::strchr("bhBaArp", c));
}

void ownFormat(std::string& out, const char* format, struct tm* t, bool english) {
    std::string run;
    bool converts = false;
    auto flush = [&] {
        if (converts) systemStrftime(out, run.data(), run.size(), t);
        else out += run;
        run.clear();
        converts = false;
    };
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            run += *p;
            continue;
        }
        const char c = p[1];
        if (!c) {
            // A lone '%' at the end stays text.
            flush();
            out += '%';
            break;
        }
        ++p;
        if (libraryConversion(c, english)) {
            run += '%';
            run += c;
            converts = true;
            continue;
        }
        flush();
        switch (c) {
            case 'c':
                ownFormat(out, "%a %b %e %T %Y", t, english);
                break;
            case 'r':
                ownFormat(out, "%T %p", t, english);
                break;
            case 'A':
                out += capitalised(systemText("%A", t));
                break;
            case 'B': {
                // The month's name in the system's own set ("août"), then its capital.
                const std::string utf8 = systemText("%B", t);
                CBString own = t_strutf82ovrin(reinterpret_cast<unsigned char const*>(utf8.data()), utf8.size());
                out += capitalised(std::string(own.data(), size_t(own.length())));
                break;
            }
            case 'a':
                out += capitalised(systemText("%a", t)).substr(0, 3);
                break;
            case 'b':
            case 'h':
                if (t->tm_mon >= 0 && t->tm_mon < 12) out += _short_monthnames[t->tm_mon];
                break;
            case 'J':
                out += std::to_string(t->tm_mday);
                break;
            case 'p':
                out += t->tm_hour < 12 ? "AM" : "PM";
                break;
            case 'P':
                out += t->tm_hour < 12 ? 'a' : 'p';
                break;
            case 'Z': {
                const std::string zone = systemText("%Z", t);
                out += zone == "CET" || zone == "CEST" ? std::string("RST") : zone;
                break;
            }
            default:
                // Unknown conversions give nothing.
                break;
        }
    }
    flush();
}

}  // namespace

int b_DaysSince1899(int year, int month, int day) {
    return clampInt(civilDays(year, month, day) + kUnixDay1);
}

int b_DaysSince1969_12_31(int year, int month, int day) {
    return clampInt(civilDays(year, month, day) + 1);
}

void b_time2DaysSeconds(time_t t, int& days, int& seconds) {
    struct tm local {};
    if (!localtime_r(&t, &local)) {
        days = seconds = 0;
        return;
    }
    days = b_DaysSince1899(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    seconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}

int b_YearDatein(int year) {
    if (year > 99) return year;
    switch (Ovrin->iDateIn) {
        case 0:
            return year + 1900;
        case 1:
            return localNow().tm_year + 1900 < 2001 ? year + 1900 : year + 2000;
        case 2:
            return year + 2000 <= localNow().tm_year + 1900 + 50 ? year + 2000 : year + 1900;
        default:
            return year;
    }
}

bool scanfdate(char const* text, int* year, int* month, int* day) {
    if (!text) text = "";
    int a = 0, b = 0, c = 0;
    const char* p = text;
    bool digitsOnly = true;
    size_t length = 0;
    for (; text[length]; ++length)
        if (!isDigit(text[length])) digitsOnly = false;
    const char form = Ovrin->cDateForm;
    if (!digitsOnly) {
        // Numbers with any one character between them.
        if (scanInt(p, a) && *p && *++p && scanInt(p, b) && *p && *++p) scanInt(p, c);
    } else if (length == 6 || length == 8) {
        const int first = form == 'A' || form == 'E' || length == 6 ? 2 : 4;
        if (scanInt(p, a, first) && scanInt(p, b, 2)) scanInt(p, c);
    }
    int y, m, d;
    if (form == 'A') {
        m = a, d = b, y = c;
    } else if (form == 'E') {
        d = a, m = b, y = c;
    } else {
        y = a, m = b, d = c;
    }
    y = b_YearDatein(y);
    *year = y;
    *month = m;
    *day = d;
    return y >= 1900 && y <= 2099 && m >= 1 && m <= 12 && d >= 1 && d <= b_aiDays[IsLeapYear(y)][m];
}

CBString Date(int day) {
    const long long number = day & 0xFFFF;
    if (number == 0) {
        const struct tm t = localNow();
        return _FormatDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    }
    long long y;
    int m, d;
    dayDate(number, y, m, d);
    return _FormatDate(int(y), m, d);
}

CBString Date(b_real day) { return Date(int(b_L(day))); }

CBString Dte(char const* text) {
    int y, m, d;
    if (!scanfdate(text, &y, &m, &d)) return CBString();
    return _FormatDate(y, m, d);
}

b_real Day(char const* text) {
    int y, m, d;
    if (!scanfdate(text, &y, &m, &d)) return b_real(-1);
    return b_real(b_DaysSince1899(y, m, d));
}

int Second(char const* text) {
    if (!text || !*text) return 0;
    int h = 0, m = 0, s = 0;
    const char* p = text;
    if (scanInt(p, h) && *p == ':' && scanInt(++p, m) && *p == ':') scanInt(++p, s);
    return b_L(long(h) * 3600 + long(m) * 60 + long(s));
}

b_real Timestamp(int day, int seconds) {
    const time_t now = std::time(nullptr);
    struct tm local {}, utc {};
    localtime_r(&now, &local);
    gmtime_r(&now, &utc);
    if (day == 0) day = b_DaysSince1899(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    if (seconds == 0) seconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    if (day < kUnixDay1 - 1) return b_real(0);
    long long offset = (local.tm_hour - utc.tm_hour) * 3600LL + (local.tm_min - utc.tm_min) * 60LL +
                       (local.tm_sec - utc.tm_sec);
    const int days = local.tm_mday - utc.tm_mday;
    if (days == 1 || days < -1) offset += kDay;
    else if (days == -1 || days >= 2) offset -= kDay;
    return b_real((day - (kUnixDay1 - 1)) * kDay + seconds - offset);
}

b_real Localtime(b_real unixTime) {
    long long whole;
    if (!wholeSeconds(unixTime, whole)) return b_real(0);
    const time_t t = time_t(whole);
    struct tm local {};
    if (!localtime_r(&t, &local)) return b_real(0);
    const long long days = civilDays(local.tm_year + 1900LL, local.tm_mon + 1, local.tm_mday) + 1;
    return b_real(days * kDay + local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec);
}

int Days(b_real seconds) { return b_L(seconds / b_real(86400) + b_real(25567)); }

int Seconds(b_real seconds) {
    long long whole;
    if (!wholeSeconds(seconds, whole)) whole = seconds > 0 ? INT64_MAX : INT64_MIN;
    return int(whole % kDay);
}

CBString b_strftime(char const* format, struct tm* t) {
    std::string out;
    ownFormat(out, format ? format : "", t, getlang() == 0);
    return CBString(std::move(out));
}

CBString Strtime(char const* format, int day, int seconds) {
    if (!format) format = "";
    long long y;
    int m, d;
    dayDate(day, y, m, d);
    struct tm t {};
    t.tm_year = int(y - 1900);
    t.tm_mon = m - 1;
    t.tm_mday = d;
    if (seconds != 0) {
        t.tm_hour = seconds / 3600;
        t.tm_min = seconds / 60 % 60;
        t.tm_sec = seconds % 60;
    }
    // mktime decides whether summer time applies: a record marked as standard time would move
    // every summer time of day an hour on.
    t.tm_isdst = -1;
    mktime(&t);
    if (!Ovrin->bStrtime) return b_strftime(format, &t);
    std::string out;
    systemStrftime(out, format, std::strlen(format), &t);
    return t_strutf82ovrin(reinterpret_cast<unsigned char const*>(out.data()), out.size());
}

CBString Strtime(CBString const& format, int day, int seconds) { return Strtime(format.c_str(), day, seconds); }

}  // namespace ovrin
