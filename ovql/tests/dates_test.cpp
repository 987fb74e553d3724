// Dates and times: the stored numbers of DATE, TIME, DATETIME and TIMESTAMP, the stored texts of
// the date forms, and their display texts, in the local time of a zone with daylight saving.
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "base/scr.h"
#include "ovql/catalog.h"
#include "ovql/dates.h"
#include "ovql/number.h"
#include "ovql/tests/support/engine.h"

using namespace ovqltest;

namespace {

// Checks the date conversions in both directions with tables of cases: text or number to the
// stored value, and the stored value to its display text. Dates, times and stamps are stored as
// numbers, the date forms as texts whose layout may depend on two process-wide settings, which
// Form changes for a single case. The day count beneath the date forms is checked on its own by
// walking the calendar. The zone is pinned by this initialiser, before gtest runs the tests,
// because the expected stamps hold for Paris time.
[[maybe_unused]] bool const kParis = PinTimeZone("Europe/Paris");

// The settings' date form letter and output mode for one case, put back afterwards.
struct Form {
    // The two members hold the old settings, not the ones in force.
    char letter;
    int32_t out;
    // The initialisers save the old values before the body overwrites them; the destructor puts
    // them back at the end of the scope, also when a test returns early.
    Form(char l, int32_t o) : letter(ovrin::Ovrin->cDateForm), out(ovrin::Ovrin->iDateOut) {
        ovrin::Ovrin->cDateForm = l;
        ovrin::Ovrin->iDateOut = o;
    }
    ~Form() {
        ovrin::Ovrin->cDateForm = letter;
        ovrin::Ovrin->iDateOut = out;
    }
};

// The stored values that are compared for equality use fractions like .5 and .25, which a double
// holds exactly. Other fractions have to be built in ovql_number itself.
ovql_number N(double d) { return ovql::FromBinary(d); }

// Kind 0 shows a date, 1 a time and any other value a timestamp; decimals has no effect on a date.
// The returned length must equal that of the terminated text.
std::string Shown(ovql_number v, int kind, unsigned decimals = 0) {
    char b[64];
    size_t n = kind == 0 ? _ovql_str_display_sdate(b, sizeof b, v)
               : kind == 1 ? _ovql_str_display_time(b, sizeof b, v, decimals)
                           : _ovql_str_display_timestamp(b, sizeof b, v, decimals);
    EXPECT_EQ(n, std::strlen(b));
    return b;
}

// Sets the type alone and leaves the rest zero, which is enough for the date storage called below.
PhysField Column(enum_field_types type) {
    PhysField f {};
    f.type = type;
    return f;
}

Constant Int(int64_t v) { return Integer(v); }
Constant Str(char const* t) { return Borrowed(t); }

// A date is stored as year * 512 + month * 32 + day: 2024-02-29 is 1036288 + 64 + 29 = 1036381. A
// text that is no date from year 1000 to 9999 gives 0. Leading blanks and single digits are
// accepted.
TEST(Dates, DateNumbers) {
    struct {
        char const* text;
        double stored;
    } cases[] = {
        {"2024-02-29", 1036381},
        {"2023-02-29", 0},
        {"2000-02-29", 2000 * 512 + 2 * 32 + 29},
        {"1900-02-29", 0},
        {"1000-01-01", 1000 * 512 + 32 + 1},
        {"999-12-31", 0},
        {"9999-12-31", 9999 * 512 + 12 * 32 + 31},
        {"10000-01-01", 0},
        {"2024-13-01", 0},
        {"2024-04-31", 0},
        {" 2024-2-9", 2024 * 512 + 2 * 32 + 9},
        {"2024-02", 0},
        {"", 0},
        {"day", 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(_ovql_dbl_storage_sdate(c.text) == N(c.stored));
    }
    EXPECT_TRUE(_ovql_dbl_storage_sdate(nullptr) == N(0));

    // The way back drops a fraction and checks the parts again, so a number that unpacks to 29
    // February 2023, or to a year outside 1000 to 9999, is shown as an empty text.
    struct {
        double stored;
        char const* shown;
    } shows[] = {
        {1036381, "2024-02-29"},
        {1036381.9, "2024-02-29"},
        {2023 * 512 + 2 * 32 + 29, ""},
        {0, ""},
        {999 * 512 + 32 + 1, ""},
        {10000 * 512 + 32 + 1, ""},
        {1000 * 512 + 32 + 1, "1000-01-01"},
        {9999 * 512 + 12 * 32 + 31, "9999-12-31"},
        {1987 * 512 + 10 * 32 + 5, "1987-10-05"},
        {2090 * 512 + 9 * 32 + 20, "2090-09-20"},
        {-1036381, ""},
        {1e300, ""},
    };
    for (auto const& s : shows) {
        SCOPED_TRACE(s.stored);
        EXPECT_EQ(Shown(N(s.stored), 0), s.shown);
    }
}

// A time is stored in seconds: 12:34:56 is 43200 + 2040 + 56 = 45296. The sign belongs to the
// hours, so -1:30:00 is -3600 + 1800 = -1800, and -0:30:00 stays positive. Hours of four digits,
// or minutes and seconds outside 0 to 59, give 0; so does a date without a time.
TEST(Dates, TimeNumbers) {
    struct {
        char const* text;
        double stored;
    } cases[] = {
        {"12:34:56", 45296},
        {"12:34:56.500000", 45296.5},
        {"-2:00:00", -7200},
        // The minutes and seconds count forward from the hours.
        {"-1:30:00", -1800},
        {"-0:30:00", 1800},
        {"999:59:59", 3599999},
        {"-999:00:00", -3596400},
        {"1000:00:00", 0},
        {"-1000:00:00", 0},
        {"12:60:00", 0},
        {"12:00:60", 0},
        {"12:-1:00", 0},
        {"12:34", 45240},
        {"2024-05-07 12:34:56", 45296},
        {"2024-05-07 12:34:56.250000", 45296.25},
        // A long text is a time unless a date stands before it, whatever its length.
        {"-100:00:00.500000", -359999.5},
        {"12:34:56.5000000", 45296.5},
        {"   12:34:56.250000", 45296.25},
        {"2024-5-7 1:02:03", 3723},
        {"24-5-7 1:02:03", 3723},
        {"2024-05-07", 0},
        {"", 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(_ovql_dbl_storage_time(c.text) == N(c.stored));
    }
    // The digits after the point are a fraction of a second, to the microsecond.
    EXPECT_TRUE(_ovql_dbl_storage_time("12:34:56.5") == N(45296.5));
    // One microsecond has no exact double, so the expected value is divided out in the number type
    // itself.
    EXPECT_TRUE(_ovql_dbl_storage_time("12:34:56.000001") == ovql_number(45296) + ovql_number(1) / ovql_number(1000000));
    // The seventh digit is cut off, not rounded: .1234567 counts as 123456 microseconds.
    EXPECT_TRUE(_ovql_dbl_storage_time("2:34:56.1234567") == ovql_number(9296) + ovql_number(123456) / ovql_number(1000000));

    // The sign is shown with the hours, so -5400 is -1:30:00 while -1800, with zero hours, is
    // 00:30:00. Decimals are cut, not rounded: 59.9 without decimals stays at 59 seconds.
    struct {
        double stored;
        unsigned decimals;
        char const* shown;
    } shows[] = {
        {45296, 0, "12:34:56"},
        {45296, 2, "12:34:56.00"},
        {45296.5, 1, "12:34:56.5"},
        {45296.25, 6, "12:34:56.250000"},
        {-7200, 0, "-2:00:00"},
        {-5400, 0, "-1:30:00"},
        {-1800, 0, "00:30:00"},
        {1800, 0, "00:30:00"},
        {-1800.5, 1, "00:30:00.5"},
        {3599999, 0, "999:59:59"},
        {0, 0, "00:00:00"},
        {59.9, 0, "00:00:59"},
    };
    for (auto const& s : shows) {
        SCOPED_TRACE(s.stored);
        EXPECT_EQ(Shown(N(s.stored), 1, s.decimals), s.shown);
    }
}

// Seconds since 1970 in UTC, read from local time. In 2024-13-45 the month rolls over to January
// 2025 and day 45 to 14 February; without a time it means midnight, which is 23:00 UTC the day
// before, or 1739487600.
TEST(Dates, TimestampsInLocalTime) {
    struct {
        char const* text;
        double stored;
    } cases[] = {
        {"2024-01-15 12:00:00", 1705316400},   // winter: UTC + 1
        {"2024-07-15 12:00:00", 1721037600},   // summer: UTC + 2
        {"2024-01-15 12:00:00.500000", 1705316400.5},
        {"2024-01-15 12:00:00.25", 1705316400.25},
        // Fields out of range are normalised: month 13 is January of the next year.
        {"2024-13-45", 1739487600},
        {"2024-13-45 00:00:00", 1739487600},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(_ovql_dbl_storage_timestamp(c.text) == N(c.stored));
    }

    // The upper limit applies to the local time: 2147480047 plus the winter hour is 2147483647,
    // the largest 32-bit value, and one second more shows nothing. Zero, negative values and 0.5,
    // whose whole part is zero, are empty too.
    struct {
        double stored;
        unsigned decimals;
        char const* shown;
    } shows[] = {
        {1705316400, 0, "2024-01-15 12:00:00"},
        {1721037600, 0, "2024-07-15 12:00:00"},
        {1705316400.5, 2, "2024-01-15 12:00:00.50"},
        {1705316400.5, 0, "2024-01-15 12:00:00"},
        {1, 0, "1970-01-01 01:00:01"},
        {2147480047, 0, "2038-01-19 03:14:07"},
        {2147480048, 0, ""},
        {0, 0, ""},
        {0.5, 3, ""},
        {-1, 0, ""},
        {1e300, 0, ""},
    };
    for (auto const& s : shows) {
        SCOPED_TRACE(s.stored);
        EXPECT_EQ(Shown(N(s.stored), 2, s.decimals), s.shown);
    }
}

// The size given includes the terminator, so 5 leaves room for four characters, and the return
// value is the length after cutting.
TEST(Dates, DisplaysStayInsideTheirBuffers) {
    char b[8];
    std::memset(b, 'x', sizeof b);
    EXPECT_EQ(_ovql_str_display_sdate(b, 5, N(1036381)), 4u);
    EXPECT_STREQ(b, "2024");
    // The terminator goes to b[4]; b[5] is the first byte outside the size given and must keep its
    // filler.
    EXPECT_EQ(b[5], 'x');
    EXPECT_EQ(_ovql_str_display_timestamp(b, 6, N(1705316400.5), 6), 5u);
    EXPECT_STREQ(b, "2024-");
    EXPECT_EQ(_ovql_str_display_time(b, 4, N(45296.5), 6), 3u);
    EXPECT_STREQ(b, "12:");
    // With size 0 there is no room even for a terminator, so the length is 0.
    EXPECT_EQ(_ovql_str_display_time(b, 0, N(45296), 0), 0u);
    Form f('A', 4);
    EXPECT_EQ(_ovql_str_display_date(b, 3, "20240507", OVQL_TYPE_DATE4), 2u);
    EXPECT_STREQ(b, "05");
    char wide[32];
    // DATE is stored as a number and is not one of the text forms, so this function gives an empty
    // text for it.
    EXPECT_EQ(_ovql_str_display_date(wide, sizeof wide, "20240507", OVQL_TYPE_DATE), 0u);
    EXPECT_STREQ(wide, "");
}


// The whole part every date, time and stamp is shown from: truncated toward zero, whatever the
// value's exponent, and held to the 64-bit range.
TEST(Dates, WholeNumbersTruncateTowardZero) {
    // Values outside the range are held at INT64_MAX and, on the negative side, at -INT64_MAX, not
    // at INT64_MIN.
    struct Case {
        char const* text;
        int64_t whole;
    } const cases[] = {
        {"0", 0},
        {"-0", 0},
        {"0.00", 0},
        {"12.99", 12},
        {"-12.99", -12},
        {"1036381", 1036381},
        {"1705316400.5", 1705316400},
        {"0.000000000000000001", 0},
        {"-0.9999999999999999", 0},
        {"1E2", 100},
        {"-7E2", -700},
        {"5E3", 5000},
        {"1234567890123456", 1234567890123456},
        {"12345678901234.56", 12345678901234},
        {"-123456789012345.6", -123456789012345},
        {"4503599627370495", 4503599627370495},
        {"1E30", INT64_MAX},
        {"-1E30", -INT64_MAX},
    };
    for (auto const& c : cases) {
        ovql_number v = ovql::ReadNumber(c.text);
        EXPECT_EQ(_ovql_WholeNumber(v), c.whole) << c.text;
    }
#ifndef OVQL_IEEE
    // Every exponent of a decimal agrees with the conversion of the type.
    for (char const* digits : {"1", "7", "9999999999999999", "1234567890123456", "5000000000000000"})
        for (int e = -40; e <= 2; ++e)
            for (char const* sign : {"", "-"}) {
                // The exponents run from far below one up to 2. At that end the largest value is
                // 9999999999999999E2, just under 1E18, so the cast used for comparison stays
                // inside 64 bits and is defined.
                std::string text = std::string(sign) + digits + "E" + std::to_string(e);
                ovql_number v = ovql::ReadNumber(text.c_str());
                EXPECT_EQ(_ovql_WholeNumber(v), static_cast<int64_t>(v)) << text;
            }
#endif
}
// Day 1 is 1 January 1900. That year had 365 days, so day 366 is already 1 January 1901.
TEST(Dates, DayNumbersCountFrom1900) {
    int y, m, d;
    _ovql_DayDate(1, &y, &m, &d);
    EXPECT_EQ(y * 10000 + m * 100 + d, 19000101);
    _ovql_DayDate(366, &y, &m, &d);
    EXPECT_EQ(y * 10000 + m * 100 + d, 19010101);
    EXPECT_EQ(_ovql_DayNumber(2024, 5, 7), 45418);
    EXPECT_EQ(_ovql_DayNumber(9999, 12, 31), 2958464);
    // Numbers before day 1 must come back as a date that _ovql_ValidDate refuses, which is how a
    // caller can tell them apart.
    for (int64_t n : {int64_t(0), int64_t(-1), int64_t(-100000)}) {
        _ovql_DayDate(n, &y, &m, &d);
        EXPECT_FALSE(_ovql_ValidDate(y, m, d)) << n;
    }
    // The first number after 9999-12-31, and two so large that careless arithmetic on them would
    // overflow.
    for (int64_t n : {int64_t(2958465), int64_t(1) << 40, INT64_MAX}) {
        _ovql_DayDate(n, &y, &m, &d);
        EXPECT_FALSE(_ovql_ValidDate(y, m, d)) << n;
    }
    // Every day from 1900 to 9999, walked one by one, against both directions.
    int64_t n = 0;
    for (int year = 1900; year <= 9999; ++year) {
        bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        int const lengths[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        for (int month = 1; month <= 12; ++month) {
            for (int day = 1; day <= lengths[month - 1]; ++day) {
                // Counted before the comparison, so the first day of the walk is 1 and the last is
                // 2958464, the number expected above for 9999-12-31.
                ++n;
                if (_ovql_DayNumber(year, month, day) != n) {
                    // FAIL returns from the test, so one wrong day is reported instead of the
                    // millions that would follow it.
                    FAIL() << year << "-" << month << "-" << day << " gives " << _ovql_DayNumber(year, month, day)
                           << ", not " << n;
                }
                _ovql_DayDate(n, &y, &m, &d);
                if (y != year || m != month || d != day) FAIL() << n << " gives " << y << "-" << m << "-" << d;
            }
        }
    }
}

// The separator decides how a text is read: dashes put the day first, slashes the month and points
// the year, so 2024-05-07 is refused. A number is a day count, and 45418.75 loses its fraction.
// Forms with a two-digit year accept just 2000 to 2099, so 1999 and 2100 fail there.
TEST(Dates, DateFormsStore) {
    struct Case {
        enum_field_types type;
        char letter;
        // For DATELOCAL, 1 and 4 give a year of four digits and 0 and 2 one of two; the letter
        // picks the order and the separator.
        int out;
        Constant value;
        bool ok;
        // When the value is refused, this is its own text, which the buffer then holds for the
        // error message.
        char const* stored;
    } cases[] = {
        {OVQL_TYPE_DATE4, 'A', 4, Str("240507"), true, "20240507"},
        {OVQL_TYPE_DATE4, 'A', 4, Str("07-05-2024"), true, "20240507"},
        {OVQL_TYPE_DATE4, 'A', 4, Str("05/07/2024"), true, "20240507"},
        {OVQL_TYPE_DATE4, 'A', 4, Str("05/07/24"), true, "20240507"},
        {OVQL_TYPE_DATE4, 'A', 4, Str("2024.05.07"), true, "20240507"},
        {OVQL_TYPE_DATE4, 'A', 4, Str("24.05.07"), true, "20240507"},
        {OVQL_TYPE_DATE4, 'A', 4, Str("20240507"), true, "20240507"},
        {OVQL_TYPE_DATE4, 'A', 4, Str("2024-05-07"), false, "2024-05-07"},
        {OVQL_TYPE_DATE4, 'A', 4, Str("2024057"), false, "2024057"},
        {OVQL_TYPE_DATE4, 'A', 4, Str("20240230"), false, "20240230"},
        {OVQL_TYPE_DATE4, 'A', 4, Str(" 20240507"), false, " 20240507"},
        {OVQL_TYPE_DATE4, 'A', 4, Str("18991231"), false, "18991231"},
        {OVQL_TYPE_DATE4, 'A', 4, Int(45418), true, "20240507"},
        {OVQL_TYPE_DATE4, 'A', 4, Number("45418.75"), true, "20240507"},
        {OVQL_TYPE_DATE4, 'A', 4, Int(0), false, "0"},
        {OVQL_TYPE_DATE4, 'A', 4, Int(-3), false, "-3"},
        {OVQL_TYPE_DATE4, 'A', 4, Number("-3.5"), false, "-3.5"},
        {OVQL_TYPE_DATE4, 'A', 4, Constant {}, false, ""},
        {OVQL_TYPE_DATE2, 'A', 4, Str("20240507"), true, "240507"},
        {OVQL_TYPE_DATE2, 'A', 4, Str("20990507"), true, "990507"},
        {OVQL_TYPE_DATE2, 'A', 4, Str("19990507"), false, "19990507"},
        {OVQL_TYPE_DATE2, 'A', 4, Str("21000507"), false, "21000507"},
        {OVQL_TYPE_DATEI4, 'A', 4, Str("240507"), true, "2024.05.07"},
        {OVQL_TYPE_DATEI2, 'A', 4, Str("240507"), true, "24.05.07"},
        {OVQL_TYPE_DATEI2, 'A', 4, Int(1), false, "1"},
        {OVQL_TYPE_DATELOCAL, 'E', 1, Str("20240507"), true, "07-05-2024"},
        {OVQL_TYPE_DATELOCAL, 'E', 0, Str("20240507"), true, "07-05-24"},
        {OVQL_TYPE_DATELOCAL, 'A', 4, Str("20240507"), true, "05/07/2024"},
        {OVQL_TYPE_DATELOCAL, 'A', 2, Str("20240507"), true, "05/07/24"},
        {OVQL_TYPE_DATELOCAL, 'I', 4, Str("20240507"), true, "2024.05.07"},
        {OVQL_TYPE_DATELOCAL, 'I', 0, Str("20240507"), true, "24.05.07"},
        {OVQL_TYPE_DATELOCAL, 'I', 4, Str("19990507"), true, "1999.05.07"},
        {OVQL_TYPE_DATELOCAL, 'I', 0, Str("19990507"), false, "19990507"},
        {OVQL_TYPE_DATELOCAL, 'e', 4, Str("20240507"), true, ""},
        {OVQL_TYPE_DATEDAYS, 'A', 4, Int(1), true, "1"},
        {OVQL_TYPE_DATEDAYS, 'A', 4, Str("20240507"), true, "45418"},
        {OVQL_TYPE_DATEDAYS, 'A', 4, Str("99991231"), true, "2958464"},
        {OVQL_TYPE_DATEDAYS, 'A', 4, Int(2958465), false, "2958465"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.value.type == CONST_STRING ? c.value.s : "number") + " as type " +
                     std::to_string(c.type) + " " + c.letter + std::to_string(c.out));
        // Lives for one pass of the loop, so a row cannot hand its settings to the next.
        Form f(c.letter, c.out);
        PhysField col = Column(c.type);
        char b[23];
        // The filler makes a buffer that was not written, or not terminated, fail the comparison
        // below.
        std::memset(b, 'x', sizeof b);
        EXPECT_EQ(_ovql_str_storage_date(b, sizeof b, &c.value, &col), c.ok);
        EXPECT_STREQ(b, c.stored);
    }
    // The error text stays inside the buffer.
    PhysField col = Column(OVQL_TYPE_DATE4);
    // Seven characters and the terminator fill the eight bytes; the rest of the value is dropped.
    Constant longer = Str("a text far longer than the buffer");
    char b[8];
    EXPECT_FALSE(_ovql_str_storage_date(b, sizeof b, &longer, &col));
    EXPECT_STREQ(b, "a text ");
}

// Here the year's digits also depend on the century. With 0, 2024 keeps four digits and 1999 is
// cut to 99; with 2 both are cut, and with 1 neither is. A stored year of two digits is read as
// 20xx. DATELOCAL is read back by the same letter that wrote it, so a letter without a known
// layout shows nothing.
TEST(Dates, DateFormsShow) {
    struct Case {
        enum_field_types type;
        char letter;
        int out;
        char const* stored;
        char const* shown;
    } cases[] = {
        {OVQL_TYPE_DATE4, 'A', 0, "20240507", "05/07/2024"},
        {OVQL_TYPE_DATE4, 'A', 0, "19990507", "05/07/99"},
        {OVQL_TYPE_DATE4, 'A', 2, "20240507", "05/07/24"},
        {OVQL_TYPE_DATE4, 'A', 2, "19990507", "05/07/99"},
        {OVQL_TYPE_DATE4, 'A', 1, "19990507", "05/07/1999"},
        {OVQL_TYPE_DATE4, 'E', 1, "20240507", "07-05-2024"},
        {OVQL_TYPE_DATE4, 'I', 1, "20240507", "2024.05.07"},
        {OVQL_TYPE_DATE4, 'e', 1, "20240507", "2024.05.07"},
        {OVQL_TYPE_DATE4, 'A', 1, " 20240507", ""},
        {OVQL_TYPE_DATE4, 'A', 1, "18991231", ""},
        {OVQL_TYPE_DATE4, 'A', 1, "20240230", ""},
        {OVQL_TYPE_DATE4, 'A', 1, "", ""},
        {OVQL_TYPE_DATE2, 'E', 1, "240507", "07-05-2024"},
        {OVQL_TYPE_DATEI4, 'E', 1, "2024.05.07", "07-05-2024"},
        {OVQL_TYPE_DATEI2, 'E', 1, "24.05.07", "07-05-2024"},
        {OVQL_TYPE_DATELOCAL, 'E', 1, "07-05-2024", "07-05-2024"},
        {OVQL_TYPE_DATELOCAL, 'E', 1, "07-05-24", "07-05-2024"},
        {OVQL_TYPE_DATELOCAL, 'A', 1, "05/07/2024", "05/07/2024"},
        {OVQL_TYPE_DATELOCAL, 'I', 0, "2024.05.07", "2024.05.07"},
        {OVQL_TYPE_DATELOCAL, 'I', 1, "24.05.07", "2024.05.07"},
        {OVQL_TYPE_DATELOCAL, 'e', 1, "07-05-2024", ""},
        {OVQL_TYPE_DATEDAYS, 'A', 1, "1", "01/01/1900"},
        {OVQL_TYPE_DATEDAYS, 'A', 0, "1", "01/01/00"},
        {OVQL_TYPE_DATEDAYS, 'I', 1, "45418", "2024.05.07"},
        {OVQL_TYPE_DATEDAYS, 'A', 1, "0", ""},
        {OVQL_TYPE_DATEDAYS, 'A', 1, "2958465", ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " as type " + std::to_string(c.type) + " " + c.letter +
                     std::to_string(c.out));
        Form f(c.letter, c.out);
        char b[32];
        size_t n = _ovql_str_display_date(b, sizeof b, c.stored, c.type);
        EXPECT_STREQ(b, c.shown);
        EXPECT_EQ(n, std::strlen(c.shown));
    }
    char b[4] = "abc";
    // A null stored text counts as empty, and the old content of the buffer must still be replaced
    // by a terminator.
    EXPECT_EQ(_ovql_str_display_date(b, sizeof b, nullptr, OVQL_TYPE_DATE4), 0u);
    EXPECT_STREQ(b, "");
}

}  // namespace
