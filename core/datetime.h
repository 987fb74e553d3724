// Calendar pieces shared by the BASIC run time and the script interpreter, so that both write the
// clock and a date in one way: the month lengths, the clock text and the date text of the
// settings' date form and output mode.
#pragma once

#include "platform/bstring/cbstring.h"

namespace ovrin {

// Month lengths, entry 0 unused; row 1 for leap years.
extern const int b_aiDays[2][13];

// Gregorian leap years: divisible by 4, centuries only when divisible by 400.
constexpr bool IsLeapYear(long long year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// "hh:mm:ss": the local time for 0, else the seconds split up; outside 0 to 86399 "00:00:00".
CBString Time(int seconds);

// The date in the date form ('A' month/day/year, 'E' day-month-year, any other letter
// year.month.day) with the year written by the output mode (2: two digits; 0: two digits up to
// 1999, four from 2000; other modes four). A year part below 0 or above 9999 shows as 9999.
// At most 10 characters.
CBString _FormatDate(int year, int month, int day);

}  // namespace ovrin
