/*
 * Builds the clock and date texts in a local buffer from the current time or the caller's numbers,
 * with the settings in Ovrin choosing the date's layout and year width.
 */
#include "core/datetime.h"

#include <cstdio>
#include <ctime>

#include "base/scr.h"

namespace ovrin {

const int b_aiDays[2][13] = {
    {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

CBString Time(int seconds) {
    // The zeros stay when localtime_r fails or the argument is out of range.
    int h = 0, m = 0, s = 0;
    if (seconds == 0) {
        const time_t now = std::time(nullptr);
        struct tm t {};
        if (localtime_r(&now, &t)) {
            h = t.tm_hour;
            m = t.tm_min;
            s = t.tm_sec;
        }
    } else if (seconds > 0 && seconds < 86400) {
        h = seconds / 3600;
        // 3725 seconds give 1 hour, 62 % 60 = 2 minutes and 5 seconds: "01:02:05".
        m = seconds / 60 % 60;
        s = seconds % 60;
    }
    char buf[12];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", h, m, s);
    return CBString(buf, 8);
}

CBString _FormatDate(int year, int month, int day) {
    int width = 4;
    long long shown = year;
    const int mode = Ovrin->iDateOut;
    if (mode == 2) {
        width = 2;
        // 2024 shows as 24 and 1999 as 99, but 1850 gives -50, which the range check below turns
        // into 9999.
        shown = year > 1999 ? year - 2000LL : year - 1900LL;
    } else if (mode == 0 && year <= 1999) {
        width = 2;
        shown = year - 1900LL;
    }
    if (shown < 0 || shown > 9999) shown = 9999;
    const int y = int(shown);
    // Month and day come from a date already checked; the buffer still holds any int.
    char buf[48];
    switch (Ovrin->cDateForm) {
        case 'A':
            std::snprintf(buf, sizeof buf, "%02d/%02d/%0*d", month, day, width, y);
            break;
        case 'E':
            std::snprintf(buf, sizeof buf, "%02d-%02d-%0*d", day, month, width, y);
            break;
        default:
            std::snprintf(buf, sizeof buf, "%0*d.%02d.%02d", width, y, month, day);
            break;
    }
    // The width is a minimum, so oversized numbers can lengthen the text; this cuts it at 10
    // characters.
    buf[10] = '\0';
    return CBString(buf);
}

}  // namespace ovrin
