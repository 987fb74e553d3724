// Date and time functions of translated programs. Dates are BASIC day numbers (1900-01-01 is
// day 1, 1970-01-01 day 25568), times of day seconds since midnight, and the BASIC seconds count
// starts at 1969-12-31 00:00 (so 1970-01-01 00:00 is 86400). Texts follow the date form and the
// date input and output modes of the settings; Time, the month lengths and the date text come
// from libovrin, shared with the script interpreter.
#pragma once

#include <ctime>

#include "basic/number.h"
#include "core/datetime.h"
#include "platform/bstring/cbstring.h"

namespace ovrin {

// Jan, Fév, Mar, ... in the system's own set: the own formatter's %b in languages other than
// English.
extern const char* const _short_monthnames[12];

// DATE$: the date of a day number (only its low 16 bits count; 0 is today).
CBString Date(int day);
// A decimal is truncated as a long integer conversion does it (out of range and NaN give the
// overflow value, whose low 16 bits are 0: today).
CBString Date(b_real day);
// The date read by scanfdate written again in the date form; "" for a text that is no date.
CBString Dte(char const* text);
// The day number of a date text, -1 when it is no valid date.
b_real Day(char const* text);
// "h:m:s" as seconds; parts not given count as 0, a null text gives 0.
int Second(char const* text);
// The BASIC seconds count in universal time of a local date and time (0: today, now); 0 for a
// day before 1970-01-01.
b_real Timestamp(int day, int seconds);
// The local date and time of a Unix time as a BASIC seconds count; 0 when it cannot be converted.
b_real Localtime(b_real unixTime);
// The day number of a BASIC seconds count.
int Days(b_real seconds);
// The seconds of the day of a BASIC seconds count (with its sign).
int Seconds(b_real seconds);
// A day number and seconds of the day written through a strftime-like format: the own formatter,
// or the system library's with the strftime setting.
CBString Strtime(char const* format, int day, int seconds);
CBString Strtime(CBString const& format, int day, int seconds);

// Day numbers of a date: from 1900-01-01 as day 1, and from 1970-01-01 as day 1.
int b_DaysSince1899(int year, int month, int day);
int b_DaysSince1969_12_31(int year, int month, int day);
// The local day number and seconds of the day of a Unix time; both 0 when it cannot be converted.
void b_time2DaysSeconds(time_t t, int& days, int& seconds);
// A two-digit year expanded by the date input mode.
int b_YearDatein(int year);
// Reads a date in the date form (separated, or 6 or 8 digits); true when it is a valid date
// between 1900 and 2099.
bool scanfdate(char const* text, int* year, int* month, int* day);
// The own formatter.
CBString b_strftime(char const* format, struct tm* t);

}  // namespace ovrin
