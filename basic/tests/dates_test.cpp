// Date and time functions in translated programs of both builds: each scenario runs the dates
// program with a zone given as a POSIX TZ string, a language and date settings, and reads one
// line per call.
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "basic/tests/kit/runner.h"
#include "tests/support/sandbox.h"

namespace {

using Env = std::map<std::string, std::string>;

// In a POSIX zone string the sign counts west of universal time, so CET-1 lies one hour east.
// Summer time runs from the last Sunday of March to the last Sunday of October, ending at 03:00,
// so an August and a January day fall on different sides of the rule.
const char* const kCet = "CET-1CEST,M3.5.0,M10.5.0/3";

// The day number of a date, counted independently of the run time: 1970-01-01 is day 25568.
int dayNumber(int y, int m, int d) {
    // Zeroed, so the fields not set below stand for midnight.
    struct tm t {};
    t.tm_year = y - 1900;
    t.tm_mon = m - 1;
    t.tm_mday = d;
    // timegm reads the fields as universal time, so the zone of the test machine plays no part and
    // the division is exact. 2000-01-01 is 10957 days after 1970-01-01 and gives 10957 + 25568 =
    // 36525.
    return int(timegm(&t) / 86400 + 25568);
}

// The inverse of dayNumber. The parameter is long long so that the multiplication by 86400 is done
// in 64 bits; 65535 gives 39967 days after 1970-01-01, which is 2079-06-05.
struct tm utcDay(long long number) {
    const time_t t = time_t((number - 25568) * 86400);
    struct tm u {};
    gmtime_r(&t, &u);
    return u;
}

// The shape of date form A in output mode 1, with a four-digit year. A result can be compared with
// it only when the program runs with those settings.
std::string mdY(struct tm const& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900);
    return buf;
}

// Universal time matches the programs' default zone, UTC0. A caller takes it before and after a
// run, since the date may change in between.
std::string todayUtc() {
    const time_t now = std::time(nullptr);
    struct tm u {};
    gmtime_r(&now, &u);
    return mdY(u);
}

// The parameter is the name of the build under test, handed to RunProgram. The tests either list
// calls with fixed answers through expect, or take the lines from run when the answer depends on
// the clock or on a file.
class DatePrograms : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override { ovtest::RequireSandbox(); }

    // One line per call; the environment starts from UTC, English and the default date settings.
    std::vector<std::string> run(const std::vector<std::string>& calls, const Env& extra = {}) {
        kit::Options o;
        // A leading minus marks a variable to be unset, so settings of the calling shell do not
        // leak into the expected values.
        o.env = {{"TZ", "UTC0"}, {"b_lang", "0"}, {"-b_dateform", ""}, {"-b_datein", ""},
                 {"-b_dateout", ""}, {"-b_strtime", ""}};
        // TZ and b_lang are replaced, but an extra b_dateform is a key of its own beside
        // "-b_dateform". The minus sorts before letters, so in the order of the map the removal
        // comes ahead of the setting.
        for (const auto& [k, v] : extra) o.env[k] = v;
        // Quoted, the arguments keep their case.
        for (const auto& c : calls) o.args.push_back("\"" + c + "\"");
        const kit::Result r = kit::RunProgram("dates", GetParam(), o);
        EXPECT_EQ(r.code(), 0) << "out: " << r.out << "\nerr: " << r.err;
        std::vector<std::string> lines;
        size_t from = 0;
        // Cuts the output at each CR LF. An empty answer still yields an empty line, so lines and
        // writing calls stay in step.
        for (size_t end; (end = r.out.find("\r\n", from)) != std::string::npos; from = end + 2)
            lines.push_back(r.out.substr(from, end - from));
        // After the loop from stands just past the last CR LF: "a\r\nb\r\n" gives two lines and
        // from = 6, the full size. A tail without its line end would otherwise be dropped
        // unnoticed.
        EXPECT_EQ(from, r.out.size()) << "unended output: " << r.out;
        return lines;
    }

    // Calls with their expected lines, in one run. The OPTION calls (form, in, out) write nothing.
    struct Case {
        std::string call;
        // Without the CR LF, which run cuts off.
        std::string want;
    };
    void expect(const std::vector<Case>& cases, const Env& env = {}) {
        std::vector<std::string> calls;
        // Points into the caller's cases, which outlive this call.
        std::vector<const Case*> writing;
        for (const auto& c : cases) {
            calls.push_back(c.call);
            // rfind(prefix, 0) gives 0 when the call starts with the prefix and npos otherwise, so
            // the condition holds only when none of the three prefixes matches.
            if (c.call.rfind("form|", 0) && c.call.rfind("in|", 0) && c.call.rfind("out|", 0)) writing.push_back(&c);
        }
        const auto lines = run(calls, env);
        // Guards the indexing below. A failed ASSERT leaves only this helper; the calling test
        // goes on with its next statement.
        ASSERT_EQ(lines.size(), writing.size());
        for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], writing[i]->want) << writing[i]->call;
    }
};

}  // namespace

TEST_P(DatePrograms, DateFormsAndOutputModes) {
    const int xmas = dayNumber(2024, 12, 25);
    // Pins dayNumber itself to a literal: 2024-01-01 is day 45291, and 25 December comes 359 days
    // later in a leap year.
    ASSERT_EQ(xmas, 45650);
    struct Row {
        char form;
        int mode;
        const char* d1;
        const char* d25568;
        const char* d36525;
        const char* dxmas;
    };
    // Mode 0 shortens the years 1900 and 1970 but writes 2000 and 2024 in full; mode 1 gives four
    // digits and mode 2 two. The first three dates are 1 January and cannot tell day from month,
    // so the Christmas column is what proves the order of the parts.
    const Row rows[] = {
        {'A', 0, "01/01/00", "01/01/70", "01/01/2000", "12/25/2024"},
        {'A', 1, "01/01/1900", "01/01/1970", "01/01/2000", "12/25/2024"},
        {'A', 2, "01/01/00", "01/01/70", "01/01/00", "12/25/24"},
        {'E', 0, "01-01-00", "01-01-70", "01-01-2000", "25-12-2024"},
        {'E', 1, "01-01-1900", "01-01-1970", "01-01-2000", "25-12-2024"},
        {'E', 2, "01-01-00", "01-01-70", "01-01-00", "25-12-24"},
        {'I', 0, "00.01.01", "70.01.01", "2000.01.01", "2024.12.25"},
        {'I', 1, "1900.01.01", "1970.01.01", "2000.01.01", "2024.12.25"},
        {'I', 2, "00.01.01", "70.01.01", "00.01.01", "24.12.25"},
    };
    for (const auto& r : rows) {
        // Names the row, such as "E1", in failures reported from inside expect.
        SCOPED_TRACE(std::string(1, r.form) + std::to_string(r.mode));
        const std::vector<Case> cases = {
            {"date|1", r.d1},
            {"date|25568", r.d25568},
            {"date|36525", r.d36525},
            {"date|" + std::to_string(xmas), r.dxmas},
            // The low 16 bits: 65537 is day 1 again.
            {"date|65537", r.d1},
        };
        // Once from the settings at start-up, once set by OPTION statements.
        expect(cases, {{"b_dateform", std::string(1, r.form)}, {"b_dateout", std::to_string(r.mode)}});
        // The OPTION calls must come first, as they act on the calls after them in the same run.
        // Their empty want is never compared.
        std::vector<Case> options = {{std::string("form|") + r.form, ""}, {"out|" + std::to_string(r.mode), ""}};
        options.insert(options.end(), cases.begin(), cases.end());
        expect(options);
    }
}

TEST_P(DatePrograms, TodayAndOddDayNumbers) {
    const std::string before = todayUtc();
    // Output mode 1 gives the four-digit years that mdY writes. The fractions show truncation
    // toward zero: 25568.9 is day 25568, and -0.5 becomes 0 and so today, where rounding down
    // would give -1.
    const auto lines = run({"date|0", "date|65536", "dated|1E300", "dated|-1E300", "date|-1", "dated|25568.9",
                            "dated|-0.5"},
                           {{"b_dateout", "1"}});
    const std::string after = todayUtc();
    ASSERT_EQ(lines.size(), 7u);
    // 0, and every number whose low 16 bits are 0 (the overflow value of a decimal out of range
    // among them), is today.
    for (size_t i : {0u, 1u, 2u, 3u, 6u}) EXPECT_TRUE(lines[i] == before || lines[i] == after) << i << " " << lines[i];
    // The low 16 bits of -1 are 65535.
    EXPECT_EQ(lines[4], mdY(utcDay(65535)));
    EXPECT_EQ(lines[4], "06/05/2079");
    EXPECT_EQ(lines[5], "01/01/1970");
}

// -1 answers whatever is no date, and also a date past 2099. Digits without separators are read at
// lengths 6 and 8 and refused at 7; in input mode 0 a two-digit year belongs to 1900, so 122524 is
// in 1924.
TEST_P(DatePrograms, ReadingDates) {
    const std::string leap2000 = std::to_string(dayNumber(2000, 2, 29));
    // 2000 is a leap year and 1900 is not, so the same 29 February is a day in one and -1 in the
    // other. The number is 36525 + 59.
    ASSERT_EQ(leap2000, "36584");
    const std::string xmas = std::to_string(dayNumber(2024, 12, 25));
    // Form A, input mode 0, output mode 0.
    expect({
        {"day|02/29/1900", "-1"},
        {"day|02/29/2000", leap2000},
        {"day|2/29/2000", leap2000},
        // Any one character between the numbers.
        {"day|12-25-2024", xmas},
        {"day|12x25x2024", xmas},
        {"day|12/25/2024", xmas},
        {"day|122524", std::to_string(dayNumber(1924, 12, 25))},
        {"day|12252024", xmas},
        {"day|1225202", "-1"},
        {"day|", "-1"},
        {"day|<null>", "-1"},
        {"day|2/30/2024", "-1"},
        {"day|13/01/2024", "-1"},
        {"day|1/1/2100", "-1"},
        {"day|12/31/2099", std::to_string(dayNumber(2099, 12, 31))},
        {"day|1/1/1900", "1"},
        {"day|ab/cd/ef", "-1"},
        {"day|1234567", "-1"},
        {"day|99999999999/1/1", "-1"},
        // Parts not given count as 0: year 0 is 1900 in input mode 0.
        {"day|1/1", "1"},
        {"dte|2/29/2000", "02/29/2000"},
        {"dte|7.4.76", "07/04/76"},
        {"dte|2/30/2024", ""},
        {"dte|<null>", ""},
        {"scanfdate|12/25", "valid 1900 12 25"},
        {"scanfdate|4/31/2024", "invalid 2024 4 31"},
    });
}

TEST_P(DatePrograms, DigitFormsAndTwoDigitYears) {
    const std::string xmas = std::to_string(dayNumber(2024, 12, 25));
    // The form sets the order in which bare digits are read: under E, 251224 is day 25, month 12,
    // year 24.
    expect({{"day|251224", xmas}, {"day|25122024", xmas}, {"day|25.12.24", xmas}, {"day|2512245", "-1"},
            {"dte|251224", "25-12-2024"}, {"dte|1.1.99", "01-01-1999"}},
           {{"b_dateform", "E"}, {"b_datein", "2"}, {"b_dateout", "1"}});
    expect({{"day|241225", xmas}, {"day|20241225", xmas}, {"day|2024-12-25", xmas}, {"dte|24/12/25", "2024.12.25"}},
           {{"b_dateform", "I"}, {"b_datein", "2"}});
    // The same text gives 1924 in input mode 0; mode 2 makes it 2024.
    expect({{"day|122524", xmas}}, {{"b_dateform", "A"}, {"b_datein", "2"}});

    const time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    const int year = local.tm_year + 1900;
    // A two-digit year goes to 2000 unless that lies more than 50 years ahead. With 2030 as the
    // current year the limit is 2080, so 30 gives 2030 and 99 gives 1999.
    auto sliding = [&](int y) { return std::to_string(y + 2000 <= year + 50 ? y + 2000 : y + 1900); };
    // Each in call changes the mode for the calls after it, so the order matters. Years of three
    // or four digits, 150 and 1999, pass unchanged.
    expect({{"in|0", ""}, {"yeardatein|30", "1930"}, {"yeardatein|150", "150"},
            {"in|1", ""}, {"yeardatein|30", year < 2001 ? "1930" : "2030"},
            {"in|2", ""}, {"yeardatein|30", sliding(30)}, {"yeardatein|99", sliding(99)}, {"yeardatein|0", "2000"},
            {"yeardatein|1999", "1999"}});
    // These two hold while the current year is between 1980 and 2048; from 2049 on, 99 would slide
    // to 2099.
    EXPECT_EQ(sliding(30), "2030");
    EXPECT_EQ(sliding(99), "1999");
    // An input mode no OPTION sets leaves the year as it is.
    expect({{"yeardatein|30", "30"}, {"day|1/1/30", "-1"}}, {{"b_datein", "7"}});
}

TEST_P(DatePrograms, TimesAndSecondsCounts) {
    // INT64_MAX, where a count beyond 64 bits is held, has its own remainder.
    const std::string saturated = std::to_string(int(INT64_MAX % 86400));
    // Second counts start at day 25567, one day before 1970-01-01, so timestamp 25568|1 is 86400 +
    // 1 and an earlier day gives 0. In a time text the minus belongs to the hours alone: -1:30 is
    // -3600 + 1800 = -1800. Reading stops at the first part that is no number, so 1:x:5 keeps just
    // its hour. Remainders take the sign of the count, as % does in C++, which is why the
    // INT64_MIN case is negated before its minus is written.
    expect({
        {"time|3661", "01:01:01"},
        {"time|86399", "23:59:59"},
        {"time|86400", "00:00:00"},
        {"time|-5", "00:00:00"},
        {"time|1", "00:00:01"},
        {"second|01:02", "3720"},
        {"second|1:2:3", "3723"},
        {"second|12", "43200"},
        {"second|-1:30", "-1800"},
        {"second|<null>", "0"},
        {"second|", "0"},
        {"second|x", "0"},
        {"second|1:x:5", "3600"},
        {"days|86400", "25568"},
        {"days|86399", "25567"},
        {"days|0", "25567"},
        {"days|1E300", "-2147483648"},
        {"seconds|90061", "3661"},
        {"seconds|-90061", "-3661"},
        {"seconds|90061.9", "3661"},
        {"seconds|1E300", saturated},
        {"seconds|-1E300", "-" + std::to_string(int(-(INT64_MIN % 86400)))},
        {"timestamp|25568|1", "86401"},
        {"timestamp|25567|1", "1"},
        {"timestamp|25566|1", "0"},
        {"timestamp|45650|43200", std::to_string((45650 - 25567) * 86400LL + 43200)},
        {"localtime|0", "86400"},
        {"localtime|-1", "86399"},
        {"localtime|86399.7", "172799"},
        {"localtime|1E20", "0"},
        {"localtime|-1E20", "0"},
        {"since1899|1900|1|1", "1"},
        {"since1899|2000|1|1", "36525"},
        {"since1899|1970|1|1", "25568"},
        {"since1970|1970|1|1", "1"},
        {"since1970|2024|12|25", std::to_string(dayNumber(2024, 12, 25) - 25567)},
        // Days past the month's end run on; a month past December counts the whole year.
        {"since1899|2024|1|32", std::to_string(dayNumber(2024, 2, 1))},
        {"since1899|2024|13|1", std::to_string(dayNumber(2025, 1, 1))},
    });
    // Two hours east of universal time.
    expect({{"localtime|0", std::to_string(86400 + 7200)},
            {"timestamp|25568|1", std::to_string(86401 - 7200)},
            {"timestamp|25568|7200", "86400"}},
           {{"TZ", "XXX-2"}});
    // Two hours west: local midnight is 02:00 universal time.
    expect({{"localtime|0", std::to_string(86400 - 7200)}, {"timestamp|25568|1", std::to_string(86401 + 7200)}},
           {{"TZ", "YYY2"}});
}

TEST_P(DatePrograms, NowDefaults) {
    const time_t t0 = std::time(nullptr);
    // A zero day stands for today and a zero time for the present time of day, each on its own.
    // The zone is 7200 seconds east, the offset used in the sums below.
    const auto lines = run({"time|0", "timestamp|0|0", "timestamp|0|3600", "timestamp|25568|0"}, {{"TZ", "XXX-2"}});
    const time_t t1 = std::time(nullptr);
    ASSERT_EQ(lines.size(), 4u);
    auto within = [&](const std::string& line, long long lo, long long hi) {
        const long long v = std::stoll(line);
        EXPECT_TRUE(v >= lo && v <= hi) << line << " not in " << lo << ".." << hi;
    };
    // The BASIC count of universal time is the Unix time plus one day.
    within(lines[1], t0 + 86400, t1 + 86400);
    // Shifts to local time, cuts to midnight and shifts back. For 82800, 23:00 universal time,
    // 90000 is cut to 86400 and gives 79200: local midnight at 22:00 universal time.
    const long long dayStart0 = (t0 + 7200) / 86400 * 86400 - 7200, dayStart1 = (t1 + 7200) / 86400 * 86400 - 7200;
    within(lines[2], dayStart0 + 3600 + 86400, dayStart1 + 3600 + 86400);
    const long long sod0 = (t0 + 7200) % 86400, sod1 = (t1 + 7200) % 86400;
    // If local midnight passed during the run, sod0 is above sod1 and the range would be empty, so
    // the check is left out.
    if (sod0 <= sod1) within(lines[3], 86400 + sod0 - 7200, 86400 + sod1 - 7200);
    // The fixed positions below need the full HH:MM:SS.
    ASSERT_EQ(lines[0].size(), 8u);
    const long long shown = std::stoll(lines[0].substr(0, 2)) * 3600 + std::stoll(lines[0].substr(3, 2)) * 60 +
                            std::stoll(lines[0].substr(6, 2));
    // Unless midnight passed during the run.
    if (sod0 <= sod1) {
        EXPECT_TRUE(shown >= sod0 && shown <= sod1) << lines[0];
    }
}

TEST_P(DatePrograms, OwnFormatter) {
    const std::string aug = std::to_string(dayNumber(2024, 8, 15));  // a Thursday
    // A one-digit day, so that %J, which writes 5, can be told from a form padded to 05.
    const std::string aug5 = std::to_string(dayNumber(2024, 8, 5));
    // Long enough to show that the result is not cut at a small fixed buffer.
    const std::string longText(5000, 'x');
    const Env french = {{"b_lang", "2"}};
    expect({
        {"strtime|%b|" + aug + "|0", "Ao\\xD5"},
        {"strtime|%h|" + aug + "|0", "Ao\\xD5"},
        {"strtime|%B|" + aug + "|0", "Ao\\xD5t"},
        {"strtime|%A|" + aug + "|0", "Jeudi"},
        {"strtime|%a|" + aug + "|0", "Jeu"},
        {"strtime|%J.%m|" + aug5 + "|0", "5.08"},
        {"strtime|%p %P|" + aug + "|3600", "AM a"},
        {"strtime|%p %P|" + aug + "|43200", "PM p"},
        {"strtime|%r|" + aug + "|46861", "13:01:01 PM"},
        {"strtime|%c|" + aug + "|3661", "Jeu Ao\\xD5 15 01:01:01 2024"},
        {"strtime|%d/%m/%Y %H:%M:%S|" + aug + "|3661", "15/08/2024 01:01:01"},
        {"strtime|[%Q]%%|" + aug + "|0", "[]%"},
        {"strtime|%Y%|" + aug + "|0", "2024%"},
        {"strtime|%|" + aug + "|0", "%"},
        {"strtime|" + longText + "%Y|" + aug + "|0", longText + "2024"},
        {"strtimes|%Y-%m-%d|" + aug + "|0", "2024-08-15"},
        {"strtime|%Z|" + aug + "|0", "UTC"},
        // mktime carries seconds past the day and days before day 1.
        {"strtime|%Y-%m-%d %H:%M|" + aug + "|86460", "2024-08-16 00:01"},
        {"strtime|%Y-%m-%d|0|0", "1899-12-31"},
        {"strtime|%Y-%m-%d|-30|0", "1899-12-01"},
        {"strtime|%Y-%m-%d|65537|0", "2079-06-07"},
        {"strtime|<null>|1|0", ""},
    },
           french);
    // English: the system library's names.
    expect({
        {"strtime|%b %B %A %a|" + aug + "|0", "Aug August Thursday Thu"},
        {"strtime|%p|" + aug + "|46861", "PM"},
        {"strtime|%r|" + aug + "|46861", "01:01:01 PM"},
        {"strtime|%c|" + aug + "|3661", "Thu Aug 15 01:01:01 2024"},
        {"strtime|%J|" + aug5 + "|0", "5"},
    });
    // Central European summer time shows as RST; other zones keep their names.
    // A summer time of day stays as given: mktime is left to decide on summer time.
    expect({{"strtime|%Z|" + aug + "|0", "RST"},
            {"strtime|%Z|" + std::to_string(dayNumber(2024, 1, 15)) + "|0", "RST"},
            {"strtime|%d %H:%M|" + aug + "|3600", "15 01:00"},
            {"strtime|%d %H:%M|" + aug + "|84600", "15 23:30"},
            {"strtime|%d %H:%M|" + std::to_string(dayNumber(2024, 1, 15)) + "|84600", "15 23:30"}},
           {{"TZ", kCet}});
    expect({{"strtime|%Z|" + aug + "|0", "XXX"}}, {{"TZ", "XXX-2"}});
}

// With b_strtime set to GLIBC, in capitals or small letters, French month and day names come in
// lower case, and %b gives the full month here. %J belongs to the program's own formatter, so it
// comes back unchanged.
TEST_P(DatePrograms, SystemLibraryFormatter) {
    const std::string aug = std::to_string(dayNumber(2024, 8, 15));
    const std::string longText(5000, 'y');
    expect({
        {"strtime|%B|" + aug + "|0", "ao\\xD5t"},
        {"strtime|%b|" + aug + "|0", "ao\\xD5t"},
        {"strtime|%A %d|" + aug + "|0", "jeudi 15"},
        {"strtime|" + longText + "%Y|" + aug + "|0", longText + "2024"},
    },
           {{"b_lang", "2"}, {"b_strtime", "GLIBC"}});
    expect({{"strtime|%B %J|" + aug + "|0", "August %J"}}, {{"b_strtime", "glibc"}});
}

TEST_P(DatePrograms, FileTimes) {
    // An array and not a literal pointer, because mkstemp writes the final name over the X's.
    char path[] = "/tmp/dates_mtimeXXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // 2024-08-15 22:30:00 universal time: 00:30 of the 16th two hours east.
    const time_t when = time_t(dayNumber(2024, 8, 15) - 25568) * 86400 + 22 * 3600 + 1800;
    // Access time first, then modification time; both are set alike.
    const struct timeval tv[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimes(path, tv), 0);
    const auto lines = run({std::string("mtime|") + path}, {{"TZ", "XXX-2"}});
    ::unlink(path);
    ASSERT_EQ(lines.size(), 1u);
    // The day and the seconds since midnight are both local: 22:30 plus two hours is 00:30 of the
    // next day, 1800 seconds in.
    EXPECT_EQ(lines[0], std::to_string(dayNumber(2024, 8, 16)) + " 1800");
}

// The build's name becomes the suffix of each test's name. Test names take only letters, digits
// and underscores, which a new value must respect.
INSTANTIATE_TEST_SUITE_P(Builds, DatePrograms, ::testing::Values(std::string("bcd"), std::string("ieee")),
                         [](const auto& info) { return info.param; });
