// Dates and times: the stored forms of DATE, TIME, DATETIME, TIMESTAMP and the date forms, and
// their display texts.
//
// The texts are read field by field the way sscanf reads "%d" (white space skipped, a sign, then
// digits; a field that does not match ends the reading and leaves the later fields 0) and the
// short fixed texts are written by hand: both run for every value of every row, and the C
// library's formatted input and output cost several times the conversion itself.
#include "ovql/dates.h"

#include <time.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/scr.h"
#include "core/bcd.h"
#include "ovql/catalog.h"
#include "ovql/number.h"

namespace {

constexpr int kMonthDays[2][13] = {
    {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

bool Leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Leap years from year 1 to year y - 1.
int64_t LeapsBefore(int64_t y) {
    int64_t p = y - 1;
    return p / 4 - p / 100 + p / 400;
}

// Days of the years from 1900 to y - 1 (y from 1900 on).
int64_t DaysBefore(int64_t y) { return 365 * (y - 1900) + LeapsBefore(y) - LeapsBefore(1900); }

// The fields of a text, read as sscanf reads its conversions.
struct Scanner {
    char const* p;
    bool ok = true;

    void Space() {
        while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    }
    // "%d", or "%Nd" with a width (which counts the sign).
    void Int(int& out, int width = 0) {
        if (!ok) return;
        Space();
        char const* q = p;
        int room = width ? width : INT_MAX;
        bool neg = false;
        if (*q == '+' || *q == '-') {
            neg = *q == '-';
            ++q;
            --room;
        }
        long v = 0;
        bool over = false;
        int digits = 0;
        for (; room > 0 && *q >= '0' && *q <= '9'; ++q, --room, ++digits) {
            int d = *q - '0';
            if (v > (LONG_MAX - d) / 10) over = true;
            else if (!over) v = v * 10 + d;
        }
        if (digits == 0) {
            ok = false;
            return;
        }
        // strtol's clamping, then the conversion to int that scanf makes.
        long r = over ? (neg ? LONG_MIN : LONG_MAX) : (neg ? -v : v);
        out = static_cast<int>(r);
        p = q;
    }
    // "%lu": strtoul's reading, a minus sign negating modulo 2^64.
    void ULong(unsigned long& out) {
        if (!ok) return;
        Space();
        char const* q = p;
        bool neg = false;
        if (*q == '+' || *q == '-') neg = *q++ == '-';
        unsigned long v = 0;
        bool over = false;
        int digits = 0;
        for (; *q >= '0' && *q <= '9'; ++q, ++digits) {
            unsigned d = unsigned(*q - '0');
            if (v > (ULONG_MAX - d) / 10) over = true;
            else if (!over) v = v * 10 + d;
        }
        if (digits == 0) {
            ok = false;
            return;
        }
        out = over ? ULONG_MAX : neg ? 0 - v : v;
        p = q;
    }
    // The digits after a point as a fraction of a second, in microseconds: ".5" is 500000,
    // digits past the sixth dropped.
    void Micros(unsigned long& out) {
        if (!ok) return;
        unsigned long v = 0;
        int digits = 0;
        for (; *p >= '0' && *p <= '9'; ++p, ++digits)
            if (digits < 6) v = v * 10 + unsigned(*p - '0');
        if (digits == 0) {
            ok = false;
            return;
        }
        for (; digits < 6; ++digits) v *= 10;
        out = v;
    }
    void Lit(char c) {
        if (!ok) return;
        if (*p == c) ++p;
        else ok = false;
    }
};

// A short text built by hand.
struct Text {
    char b[64];
    size_t n = 0;

    void Ch(char c) {
        if (n < sizeof b - 1) b[n++] = c;
    }
    // printf's "%0*ld": the sign first, then digits zero-padded so that both fill width.
    void Num(long v, int width) {
        char digits[24];
        int k = 0;
        unsigned long u = v < 0 ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
        do {
            digits[k++] = char('0' + u % 10);
            u /= 10;
        } while (u);
        int pad = width - k - (v < 0 ? 1 : 0);
        if (v < 0) Ch('-');
        for (; pad > 0; --pad) Ch('0');
        while (k) Ch(digits[--k]);
    }
};

size_t Out(char* buffer, size_t size, char const* text, size_t n) {
    if (size == 0) return 0;
    if (n > size - 1) n = size - 1;
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return n;
}

size_t Out(char* buffer, size_t size, Text const& t) { return Out(buffer, size, t.b, t.n); }

size_t Empty(char* buffer, size_t size) { return Out(buffer, size, "", 0); }

// snprintf's length, bounded by what the buffer holds.
size_t Written(int n, size_t size) {
    if (n < 0 || size == 0) return 0;
    return size_t(n) < size ? size_t(n) : size - 1;
}

char DateForm() { return ovrin::Ovrin ? ovrin::Ovrin->cDateForm : 'A'; }
int DateOut() { return ovrin::Ovrin ? ovrin::Ovrin->iDateOut : 0; }

// A number of seconds with d decimals in a field of d + 3 characters, zero-padded.
int Seconds(char* out, size_t size, char const* head, ovql_number seconds, unsigned d) {
#ifdef OVQL_IEEE
    return std::snprintf(out, size, "%s%0*.*f", head, int(d + 3), int(d), seconds);
#else
    return std::snprintf(out, size, "%s%0*.*Df", head, int(d + 3), int(d), seconds);
#endif
}

// The date form written with y, m, d: two-digit years are given already reduced.
void PutDate(Text& t, char form, int y, int ydigits, int m, int d) {
    switch (form) {
    case 'A':
        t.Num(m, 2), t.Ch('/'), t.Num(d, 2), t.Ch('/'), t.Num(y, ydigits);
        break;
    case 'E':
        t.Num(d, 2), t.Ch('-'), t.Num(m, 2), t.Ch('-'), t.Num(y, ydigits);
        break;
    default:
        t.Num(y, ydigits), t.Ch('.'), t.Num(m, 2), t.Ch('.'), t.Num(d, 2);
        break;
    }
}

// The year of a date-form text: two digits stand for a year of this century.
int TextYear(int y) { return y >= 0 && y < 100 ? y + 2000 : y; }

}  // namespace

int64_t _ovql_WholeNumber(ovql_number v) {
#ifndef OVQL_IEEE
    // A decimal's whole part from its coefficient and exponent: libdfp's compares and
    // conversion cost some 250 instructions, and every DATE, TIME and TIMESTAMP shown comes
    // through here. Large exponents, infinities and not-a-number take the long way.
    bool negative;
    uint64_t coefficient;
    int exponent;
    // A coefficient has at most 16 digits, so a hundred times it still fits.
    if (ovrin::DfpParts(v, negative, coefficient, exponent) && exponent <= 2) {
        uint64_t whole = exponent >= 0 ? coefficient * ovql::kPowersOfTen[exponent]
                         : exponent < -16 ? 0
                                          : coefficient / ovql::kPowersOfTen[-exponent];
        return negative ? -int64_t(whole) : int64_t(whole);
    }
#endif
    if (v != v) return 0;
    if (v >= ovql_number(9223372036854775807.0)) return INT64_MAX;
    if (v <= ovql_number(-9223372036854775807.0)) return -INT64_MAX;
    return static_cast<int64_t>(v);
}

// ---------------------------------------------------------------- day numbers

bool _ovql_ValidDate(int year, int month, int day, int first_year) {
    if (year < first_year || year > 9999 || month < 1 || month > 12) return false;
    return day >= 1 && day <= kMonthDays[Leap(year)][month];
}

int64_t _ovql_DayNumber(int year, int month, int day) {
    int64_t n = DaysBefore(year);
    for (int m = 1; m < month && m <= 12; ++m) n += kMonthDays[Leap(year)][m];
    return n + day;
}

void _ovql_DayDate(int64_t n, int* year, int* month, int* day) {
    int64_t y = 1900;
    // Past year 9999 no date is valid; the year alone tells so.
    if (n > DaysBefore(10000)) {
        *year = 10000, *month = 1, *day = 1;
        return;
    }
    if (n > 0) {
        // Counting year by year from 1900, done by estimate and correction.
        y = 1900 + (n - 1) / 366;
        while (DaysBefore(y + 1) < n) ++y;
        n -= DaysBefore(y);
    }
    int m = 1;
    int const* days = kMonthDays[Leap(y)];
    while (m < 12 && n > days[m]) n -= days[m++];
    *year = int(y), *month = m, *day = int(n);
}

// ---------------------------------------------------------------- storing

ovql_number _ovql_dbl_storage_sdate(char const* text) {
    int y = 0, m = 0, d = 0;
    Scanner s {text ? text : ""};
    s.Int(y), s.Lit('-'), s.Int(m), s.Lit('-'), s.Int(d);
    if (!_ovql_ValidDate(y, m, d, 1000)) return ovql_number(0);
    return ovql_number(int64_t(y) * 512 + m * 32 + d);
}

ovql_number _ovql_dbl_storage_time(char const* text) {
    if (!text) text = "";
    int h = 0, m = 0, sec = 0;
    unsigned long us = 0;
    Scanner s {text};
    // A date before the time is read and left aside. It is known by its shape, not by the
    // text's length: a long time ("-100:00:00.123456", or more digits after the point) has none.
    int y = 0, mo = 0, d = 0;
    s.Int(y), s.Lit('-'), s.Int(mo), s.Lit('-'), s.Int(d);
    bool dated = s.ok && std::isspace(static_cast<unsigned char>(*s.p));
    if (!dated) s = Scanner {text};
    s.Int(h), s.Lit(':'), s.Int(m), s.Lit(':'), s.Int(sec), s.Lit('.'), s.Micros(us);
    if (h < -999 || h > 999 || m < 0 || m > 59 || sec < 0 || sec > 59) return ovql_number(0);
    // The minutes and seconds count forward from the hours, whatever the hours' sign.
    return ovql_number(int64_t(h) * 3600 + m * 60 + sec) + ovql_number(us) / ovql_number(1000000);
}

ovql_number _ovql_dbl_storage_timestamp(char const* text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    unsigned long us = 0;
    Scanner s {text ? text : ""};
    s.Int(y), s.Lit('-'), s.Int(mo), s.Lit('-'), s.Int(d), s.Space();
    s.Int(h), s.Lit(':'), s.Int(mi), s.Lit(':'), s.Int(sec), s.Lit('.'), s.Micros(us);
    tm t {};
    // Fields far out of range are brought to the edge of int before mktime sees them.
    long year = long(y) - 1900, month = long(mo) - 1;
    t.tm_year = int(year < INT_MIN ? INT_MIN : year);
    t.tm_mon = int(month < INT_MIN ? INT_MIN : month);
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = sec;
    t.tm_isdst = -1;  // the date itself decides daylight saving
    time_t v = mktime(&t);
    return ovql::FromBinary(double(v) + double(us) / 1000000.0);
}

bool _ovql_str_storage_date(char* buffer, size_t size, Constant const* value, PhysField const* column) {
    if (size) buffer[0] = '\0';
    if (!value || value->type == CONST_NULL || !column) return false;
    int y = 0, m = 0, d = 0;
    switch (value->type) {
    case CONST_INT:
    case CONST_LONG: _ovql_DayDate(value->l, &y, &m, &d); break;
    case CONST_DOUBLE: _ovql_DayDate(_ovql_WholeNumber(value->d), &y, &m, &d); break;
    case CONST_STRING:
    case CONST_BLOB: {
        char const* t = value->s ? value->s : "";
        size_t len = value->s ? value->length : 0;
        Scanner s {t};
        if (len > 5 && t[2] == '/' && t[5] == '/') {
            s.Int(m), s.Lit('/'), s.Int(d), s.Lit('/'), s.Int(y);
        } else if (len > 5 && t[2] == '-' && t[5] == '-') {
            s.Int(d), s.Lit('-'), s.Int(m), s.Lit('-'), s.Int(y);
        } else if ((len == 10 && t[4] == '.' && t[7] == '.') || (len == 8 && t[2] == '.' && t[5] == '.')) {
            s.Int(y), s.Lit('.'), s.Int(m), s.Lit('.'), s.Int(d);
        } else if (len == 8) {
            s.Int(y, 4), s.Int(m, 2), s.Int(d, 2);
        } else if (len == 6) {
            s.Int(y, 2), s.Int(m, 2), s.Int(d, 2);
        } else {
            s.ok = false;
        }
        y = TextYear(y);
        if (!s.ok) y = m = d = 0;
        break;
    }
    default: return false;
    }
    char form = DateForm();
    int out = DateOut();
    // A two-digit year holds this century only: any other year would be stored as a negative or
    // three-digit field that reads back as another date or none.
    bool two = column->type == OVQL_TYPE_DATE2 || column->type == OVQL_TYPE_DATEI2 ||
               (column->type == OVQL_TYPE_DATELOCAL && (out == 0 || out == 2));
    bool valid = _ovql_ValidDate(y, m, d) && (!two || (y >= 2000 && y <= 2099));
    if (!valid) {
        switch (value->type) {
        case CONST_INT:
        case CONST_LONG: std::snprintf(buffer, size, "%ld", long(value->l)); break;
        case CONST_DOUBLE: ovql::FormatNumber(buffer, size, OVQL_FMT_EXACT, value->d); break;
        default:
            if (value->s) Out(buffer, size, value->s, value->length);
            break;
        }
        return false;
    }
    Text t;
    switch (column->type) {
    case OVQL_TYPE_DATE4: t.Num(y, 4), t.Num(m, 2), t.Num(d, 2); break;
    case OVQL_TYPE_DATE2: t.Num(y - 2000, 2), t.Num(m, 2), t.Num(d, 2); break;
    case OVQL_TYPE_DATEI4: PutDate(t, 'I', y, 4, m, d); break;
    case OVQL_TYPE_DATEI2: PutDate(t, 'I', y - 2000, 2, m, d); break;
    case OVQL_TYPE_DATELOCAL:
        // A form letter the engine does not know stores nothing, and that counts as stored.
        if (form != 'A' && form != 'E' && form != 'I') break;
        if (two) PutDate(t, form, y - 2000, 2, m, d);
        else PutDate(t, form, y, 4, m, d);
        break;
    case OVQL_TYPE_DATEDAYS: t.Num(long(_ovql_DayNumber(y, m, d)), 1); break;
    default: return false;
    }
    Out(buffer, size, t);
    return true;
}

// ---------------------------------------------------------------- showing

size_t _ovql_str_display_sdate(char* buffer, size_t size, ovql_number value) {
    int64_t n = _ovql_WholeNumber(value);
    if (n < 0) return Empty(buffer, size);
    int64_t y = n / 512;
    int m = int((n % 512) / 32), d = int(n % 32);
    if (y > 9999 || !_ovql_ValidDate(int(y), m, d, 1000)) return Empty(buffer, size);
    // A valid date has four digits of year, two of month and two of day.
    char t[10];
    ovql::PutDigits(t + 4, uint64_t(y), 4);
    t[4] = '-';
    ovql::PutDigits(t + 7, uint64_t(m), 2);
    t[7] = '-';
    ovql::PutDigits(t + 10, uint64_t(d), 2);
    return Out(buffer, size, t, sizeof t);
}

size_t _ovql_str_display_time(char* buffer, size_t size, ovql_number value, unsigned decimals) {
    int64_t v = _ovql_WholeNumber(value);
    int64_t a = v < 0 ? -v : v;
    int64_t h = a / 3600, m = (a - h * 3600) / 60, s = a - h * 3600 - m * 60;
    // The sign shows on the hours only, so less than an hour below zero shows none.
    Text t;
    t.Num(long(v < 0 ? -h : h), 2), t.Ch(':'), t.Num(long(m), 2), t.Ch(':');
    if (decimals == 0) {
        t.Num(long(s), 2);
        return Out(buffer, size, t);
    }
    t.b[t.n] = '\0';
    ovql_number exact = value < 0 ? -value : value;
    exact = exact - ovql_number(h * 3600) - ovql_number(m * 60);
    return Written(Seconds(buffer, size, t.b, exact, decimals), size);
}

size_t _ovql_str_display_timestamp(char* buffer, size_t size, ovql_number value, unsigned decimals) {
    int64_t s = _ovql_WholeNumber(value);
    if (uint64_t(s) - 1 > 2147480046u) return Empty(buffer, size);
    time_t when = time_t(s);
    tm lt {};
    if (!localtime_r(&when, &lt)) return Empty(buffer, size);
    Text t;
    t.Num(lt.tm_year + 1900, 4), t.Ch('-'), t.Num(lt.tm_mon + 1, 2), t.Ch('-'), t.Num(lt.tm_mday, 2);
    t.Ch(' '), t.Num(lt.tm_hour, 2), t.Ch(':'), t.Num(lt.tm_min, 2), t.Ch(':');
    if (decimals == 0) {
        t.Num(lt.tm_sec, 2);
        return Out(buffer, size, t);
    }
    t.b[t.n] = '\0';
    ovql_number seconds = ovql_number(lt.tm_sec) + (value - ovql_number(s));
    return Written(Seconds(buffer, size, t.b, seconds, decimals), size);
}

size_t _ovql_str_display_date(char* buffer, size_t size, char const* stored, enum_field_types type) {
    if (type < OVQL_TYPE_DATE4 || type > OVQL_TYPE_DATEDAYS) {
        Empty(buffer, size);
        return 0;
    }
    if (!stored || !(stored[0] >= '0' && stored[0] <= '9')) return Empty(buffer, size);
    char form = DateForm();
    int y = 0, m = 0, d = 0;
    Scanner s {stored};
    switch (type) {
    case OVQL_TYPE_DATE4: s.Int(y, 4), s.Int(m, 2), s.Int(d, 2); break;
    case OVQL_TYPE_DATE2: s.Int(y, 2), s.Int(m, 2), s.Int(d, 2); break;
    case OVQL_TYPE_DATEI4:
    case OVQL_TYPE_DATEI2: s.Int(y), s.Lit('.'), s.Int(m), s.Lit('.'), s.Int(d); break;
    case OVQL_TYPE_DATELOCAL:
        if (form == 'E') s.Int(d), s.Lit('-'), s.Int(m), s.Lit('-'), s.Int(y);
        else if (form == 'I') s.Int(y), s.Lit('.'), s.Int(m), s.Lit('.'), s.Int(d);
        else if (form == 'A') s.Int(m), s.Lit('/'), s.Int(d), s.Lit('/'), s.Int(y);
        else return Empty(buffer, size);
        break;
    default: {
        long n = std::strtol(stored, nullptr, 10);
        _ovql_DayDate(n, &y, &m, &d);
        break;
    }
    }
    if (type != OVQL_TYPE_DATEDAYS) y = TextYear(y);
    if (!_ovql_ValidDate(y, m, d)) return Empty(buffer, size);
    int out = DateOut();
    int digits = 4;
    if (out == 2) digits = 2, y -= y < 2000 ? 1900 : 2000;
    else if (out == 0 && y < 2000) digits = 2, y -= 1900;
    Text t;
    PutDate(t, form == 'A' || form == 'E' ? form : 'I', y, digits, m, d);
    return Out(buffer, size, t);
}
