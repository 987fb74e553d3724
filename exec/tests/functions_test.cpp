// The built-in functions and &SYSTEM: their text rules and the date arithmetic on broken-down
// times in-process, and whole scripts run as ovexec with real files, a real session table and
// the local clock pinned by faketime.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "base/scr.h"
#include "base/session.h"
#include "core/drivers/stream.h"
#include "core/filemngr.h"
#include "core/fileops.h"
#include "core/init.h"
#include "exec/tests/inproc.h"
#include "exec/tests/run.h"

using namespace ovexec;
using extest::Line;
using extest::show;
using extest::Work;

namespace {

// Takes the calendar month and full year and turns them into struct tm's own offsets: When(2024,
// 3, 1) gives tm_year 124 and tm_mon 2. Nothing is normalised here, so a day such as 366 stays as
// given until timegm sees it. tm_wday and tm_yday stay 0, so code tested with these values must
// count from year, month and day.
struct tm When(int year, int month, int day, int hour = 0, int min = 0, int sec = 0) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_sec = sec;
    return t;
}

// RunRows asserts that this library exists before it runs a script, because the dynamic loader
// only warns about a preload it cannot find and then runs the program on the real clock.
const char* const kFaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

// The environment that freezes the local clock of a started program at a moment (UTC as the
// local zone). The sanitizer's runtime must then accept a library loaded before it.
std::map<std::string, std::string> Frozen(const std::string& when) {
    // Options already set are kept and the new one is appended after a colon; with none set, no
    // colon is written. The null test comes first because a std::string must not be built from a
    // null pointer.
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    // A FAKETIME moment without a leading "@" holds the clock still. With the "@" it would run on
    // from there, and rows that expect an exact second could miss it. The moment is read in local
    // time, hence TZ.
    return {{"LD_PRELOAD", kFaketime},
            {"FAKETIME", when},
            {"TZ", "UTC"},
            {"ASAN_OPTIONS", asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0"}};
}

// Works on its own copy of a, and b wins where both have the same key. "-b_privlev" and
// "b_privlev" are different keys, so a merge can hold both; "-" sorts before the letters, so
// whoever walks the map in order meets the dashed one first.
std::map<std::string, std::string> With(std::map<std::string, std::string> a,
                                        const std::map<std::string, std::string>& b) {
    for (const auto& [k, v] : b) a[k] = v;
    return a;
}

}  // namespace

// ---------------------------------------------------------------- text rules

TEST(Rules, NumberTexts) {
    // The rule behind the table: at most one sign, then at least one digit, then optionally a
    // point with or without more digits. So "5." is a number and ".5" is not, and blanks are not
    // trimmed.
    struct Case {
        const char* text;
        bool number;
    } cases[] = {
        {"5", true},     {"-5", true},   {"+5.25", true}, {"5.", true},    {"-7", true},   {"0012", true},
        {"", false},     {".5", false},  {"5.5.5", false}, {"5x", false},  {"-", false},   {"+", false},
        {"12A", false},  {"5.x", false}, {"+-5", false},  {" 5", false},   {"5 ", false},  {"--5", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsNumberText(c.text), c.number) << c.text;
}

// Both positions count from 1 and the end is included, so 2 to 3 of ABCDE is BC. An end of 0 means
// up to the last character, and an end beyond the text is cut back to it. A start below 1 or
// beyond the text, a negative end, or an end before the start gives the empty text.
TEST(Rules, Substrings) {
    struct Case {
        int start, end;
        const char* want;
    } cases[] = {
        {0, 3, ""},    {6, 0, ""},    {4, 2, ""},     {2, 9, "BCDE"}, {2, 3, "BC"},  {2, 0, "CDE"},
        {5, 0, ""},    {1, 0, "BCDE"}, {1, 1, "A"},   {5, 5, "E"},    {5, 9, "E"},   {-3, 0, ""},
        {-3, 2, ""},   {2, -1, ""},   {-32768, 0, ""}, {3, 3, "C"},
    };
    for (const auto& c : cases) EXPECT_EQ(SubText("ABCDE", c.start, c.end), c.want) << c.start << " " << c.end;
    // In an empty text position 1 is already beyond the end, so the open range and the
    // one-character range both come back empty.
    EXPECT_EQ(SubText("", 1, 0), "");
    EXPECT_EQ(SubText("", 1, 1), "");
}

// Organisation 2 answers 4, while 8, 16, 64, 128 and 512 answer their own number; the other
// organisations listed answer 0. A non-zero answer gains 256 when the owner is 0 and the asking
// uid is not: 8 becomes 264 and 2 becomes 260. The owner -1 adds nothing, nor does uid 0 asking
// about its own file.
TEST(Rules, ExistFlagsByOrganisation) {
    struct Case {
        int org, owner, uid, want;
    } cases[] = {
        {2, 101, 101, 4},      {8, 101, 101, 8},    {16, 101, 101, 16},  {64, 101, 101, 64},
        {128, 101, 101, 128},  {512, 101, 101, 512}, {8, 0, 101, 264},   {2, 0, 101, 260},
        {8, 0, 0, 8},          {8, -1, 101, 8},     {4, 0, 101, 0},      {1024, 101, 101, 0},
        {2048, 0, 101, 0},     {4096, 101, 101, 0}, {1, 101, 101, 0},    {256, 101, 101, 0},
        {0, 0, 101, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ExistFlags(c.org, c.owner, c.uid), c.want) << c.org << " " << c.owner;
}

// ---------------------------------------------------------------- dates and times

TEST(Times, TablesOfNamesAndMonths) {
    // The first index is the language and the second the day, with Sunday at 0 as in tm_wday. The
    // WEEKDAY rows further down pick the same rows through b_lang: 2 gives Lundi, 1 gives an empty
    // text.
    EXPECT_STREQ(weekdays[0][0], "Sunday");
    EXPECT_STREQ(weekdays[0][6], "Saturday");
    EXPECT_STREQ(weekdays[2][1], "Lundi");
    EXPECT_STREQ(weekdays[2][6], "Samedi");
    // The unused languages must hold empty strings rather than null pointers: EXPECT_STREQ tells
    // the two apart.
    for (int row : {1, 3, 4, 5, 6, 7, 8, 9})
        for (int d = 0; d < 7; ++d) EXPECT_STREQ(weekdays[row][d], "") << row;
    // Months are counted from 1 here, unlike tm_mon, so slot 0 must be 0 and a sum over the slots
    // before a month gives the days that precede it. Row 1 is the leap year.
    int sum[2] = {0, 0};
    for (int leap = 0; leap < 2; ++leap) {
        EXPECT_EQ(b_aiDays[leap][0], 0);
        for (int m = 1; m <= 12; ++m) sum[leap] += b_aiDays[leap][m];
    }
    EXPECT_EQ(sum[0], 365);
    EXPECT_EQ(sum[1], 366);
    EXPECT_EQ(b_aiDays[1][2], 29);
}

TEST(Times, SecondsSince1900) {
    // Worked for 1 March 2024: 124 years of 365 days are 45260, the leap days of 1904 to 2020 add
    // 30, January and February add 60. That makes 45350 days, times 86400 is 3918240000. The later
    // counts do not fit 32 bits, but a double holds whole numbers of this size exactly, so
    // comparing with EXPECT_EQ is sound.
    struct Case {
        struct tm when;
        double want;
    } cases[] = {
        {When(1900, 1, 1), 0},
        {When(1900, 1, 2, 0, 0, 10), 86410},
        {When(1901, 1, 1), 31536000},
        {When(1900, 3, 1), 59 * 86400.0},   // 1900 is no leap year
        {When(1905, 1, 1), 4 * 31536000.0 + 31622400},
        {When(2024, 3, 1), 3918240000},
        {When(2025, 3, 1), 3949776000},
        {When(2024, 2, 28), 3918067200},
        {When(2025, 2, 28), 3949689600},
        {When(2000, 12, 31, 23, 59, 59), 3187295999},
        {When(9999, 12, 31, 23, 59, 59), 255611289599},
    };
    for (const auto& c : cases) EXPECT_EQ(Tod(&c.when), c.want) << c.when.tm_year + 1900 << "-" << c.when.tm_mon + 1;
    // February has 28 days in 2025 and 29 in 2024.
    struct tm a = When(2025, 3, 1), b = When(2025, 2, 1), c = When(2024, 3, 1), d = When(2024, 2, 1);
    EXPECT_EQ(Tod(&a) - Tod(&b), 28 * 86400.0);
    EXPECT_EQ(Tod(&c) - Tod(&d), 29 * 86400.0);
}

TEST(Times, FormattedCountsInvertTheCount) {
    const char* const f = "%d.%m.%Y %H:%M:%S";
    // The count loses its fraction towards zero before the range is judged: 86410.9 is still
    // second 10, and -0.5 becomes 0 and prints the first moment of 1900, while -1 is out of range.
    // The upper limit is the last second of 9999; one second more gives the empty text.
    struct Case {
        double seconds;
        const char* format;
        const char* want;
    } cases[] = {
        {86410, f, "02.01.1900 00:00:10"},
        {31536000, f, "01.01.1901 00:00:00"},
        {0, f, "01.01.1900 00:00:00"},
        {86410.9, f, "02.01.1900 00:00:10"},
        {-0.5, f, "01.01.1900 00:00:00"},
        {59 * 86400.0, f, "01.03.1900 00:00:00"},
        {3918153600, f, "29.02.2024 00:00:00"},
        {3949776000 - 1, f, "28.02.2025 23:59:59"},
        {255611289599, f, "31.12.9999 23:59:59"},
        {86410, "%j|%a", "001|Sun"},  // the other fields of the time record are 0
        {86410, "", ""},
        // Before 1900, after 9999, not a number, or longer than 99 characters: the empty text.
        {-5, "%c", ""},
        {-1, f, ""},
        {255611289600, f, ""},
        {1e300, f, ""},
        {NAN, f, ""},
        {INFINITY, f, ""},
        {86410, "%c%c%c%c%c", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Strtime(c.format, c.seconds), c.want) << c.seconds << " " << c.format;
    // The two lengths on either side of the limit: 99 characters come back whole, and one more
    // gives nothing at all rather than a shortened text.
    EXPECT_EQ(Strtime(std::string(99, 'x').c_str(), 0), std::string(99, 'x'));
    EXPECT_EQ(Strtime(std::string(100, 'x').c_str(), 0), "");
    // Every day of a leap and an ordinary year round trip, at midday.
    for (int year : {1900, 1999, 2000, 2024, 2025, 2100}) {
        // The years cover the century rule: 2000 is a leap year, 1900 and 2100 are not.
        for (int yday = 0; yday < 366; ++yday) {
            // January is given a day number of up to 366; timegm and gmtime_r turn that into the
            // real month and day and fill in the weekday and day of the year.
            struct tm t = When(year, 1, 1 + yday, 12, 34, 56);
            time_t tt = timegm(&t);
            gmtime_r(&tt, &t);
            // In an ordinary year the 366th day rolls over into 1 January of the next, which ends
            // that year's loop.
            if (t.tm_year + 1900 != year) break;
            char want[32];
            std::strftime(want, sizeof want, "%Y-%m-%d %H:%M:%S", &t);
            ASSERT_EQ(Strtime("%Y-%m-%d %H:%M:%S", Tod(&t)), want);
        }
    }
}

TEST(Times, DateFormsAndOutputModes) {
    struct Case {
        struct tm when;
        char form;
        int mode;
        const char* want;
    } cases[] = {
        {When(2026, 3, 5), 'A', 0, "03/05/2026"}, {When(2026, 3, 5), 'E', 2, "05-03-26"},
        {When(2026, 3, 5), 'I', 1, "2026.03.05"}, {When(1999, 3, 5), 'A', 0, "03/05/99"},
        {When(1999, 3, 5), 'E', 2, "05-03-99"},   {When(1999, 3, 5), 'I', 4, "1999.03.05"},
        {When(1999, 3, 5), 'I', 0, "99.03.05"},   {When(2000, 1, 9), 'A', 2, "01/09/00"},
        {When(2000, 1, 9), 'E', 0, "09-01-2000"}, {When(2026, 12, 31), 'X', 4, "2026.12.31"},
        {When(12000, 1, 2), 'A', 4, "01/02/9999"}, {When(1905, 7, 4), 'E', 4, "04-07-1905"},
    };
    // The form and mode are shared by the whole process, so they are put back after the loop. The
    // loop uses EXPECT for that reason: an ASSERT would return at once and leave the last row's
    // settings to the tests that follow.
    const char form = ovrin::Ovrin->cDateForm;
    const int mode = ovrin::Ovrin->iDateOut;
    for (const auto& c : cases) {
        ovrin::Ovrin->cDateForm = c.form;
        ovrin::Ovrin->iDateOut = c.mode;
        EXPECT_EQ(Date(&c.when), c.want) << c.form << c.mode;
    }
    ovrin::Ovrin->cDateForm = form;
    ovrin::Ovrin->iDateOut = mode;
}

TEST(Times, ClockTexts) {
    // The argument is a count of seconds within the day: 3661 is one hour, one minute and one
    // second. A full day of 86400 wraps round to midnight.
    EXPECT_EQ(Time(3661), "01:01:01");
    EXPECT_EQ(Time(86399), "23:59:59");
    EXPECT_EQ(Time(86400), "00:00:00");
    EXPECT_EQ(Time(1), "00:00:01");
    // For 0 only the shape is compared, eight characters with colons at 2 and 5, not a fixed text
    // as above.
    const std::string now = Time(0).c_str();
    ASSERT_EQ(now.size(), 8u);
    EXPECT_EQ(now[2], ':');
    EXPECT_EQ(now[5], ':');
}

// ---------------------------------------------------------------- in-process calls

TEST(Calls, ValuesAndTheTokensTheyTake) {
    // Has to come first: the lines after it write below /home and change this process's
    // environment.
    ovtest::RequireSandbox();
    ovtest::MakeDirs("/home/extest/calls");
    // &FILESIZE answers in a signed 16-bit integer, and the sizes are chosen to show it: 70000 -
    // 65536 is 4464, and 40000 - 65536 is -25536.
    ovtest::WriteFile("/home/extest/calls/big", std::string(70000, 'x'));
    ovtest::WriteFile("/home/extest/calls/small", "abc");
    ovtest::WriteFile("/home/extest/calls/half", std::string(40000, 'x'));
    // The variables are set in capitals while the rows ask for "home" and "b_privlev": &ENV must
    // find them whatever the case of the name in the script.
    setenv("HOME", "/home/extest/calls", 1);
    setenv("B_PRIVLEV", "upper", 1);
    unsetenv("NOPE_UNSET");
    // An argument is a whole expression, which explains several rows: "&CAT AB 1 + 2" joins AB and
    // 3, and "&LEN &A + 1" measures the sum of "ab" and 1, which is 1, so the length is 1. The
    // letter before the colon is the type that show writes, so an integer 255 and a double 256 are
    // told apart.
    struct Case {
        const char* expr;
        const char* want;
        const char* rest;  // the token the expression stopped at
    } cases[] = {
        {"&CAT AB 12", "S:AB12", ""},
        {"&CAT 1.5 2", "S:1.52", ""},
        {"&CAT &A &B", "S:abXY", ""},
        {"&CAT AB", "S:AB", ""},
        {"&CAT AB 1 + 2", "S:AB3", ""},
        {"&LEN 1234", "I:4", ""},
        {"&LEN &A + 1", "I:1", ""},
        {"&LEN \"\"", "I:0", ""},
        {"&LEN", "I:0", ""},
        {"&INDEX + 1", "I:3", "1"},
        {"&INDEX", "I:3", ""},
        {"&ENV home", "S:/home/extest/calls", ""},
        {"&ENV b_privlev", "S:upper", ""},
        {"&ENV \"\"", "S:", ""},
        {"&ENV nope_unset", "S:", ""},
        {"&TYP 12", "S:N", ""},
        {"&TYP 2.5", "S:N", ""},
        {"&TYP &M7", "S:N", ""},
        {"&TYP &F5", "S:N", ""},
        {"&TYP &S12A", "S:A", ""},
        {"&TYP &PLUS", "S:A", ""},
        {"&TYP &DOT5", "S:A", ""},
        {"&TYP &UNSET", "S:A", ""},
        {"&TYP", "S:A", ""},
        {"&SUB ABCDE 0 3", "S:", ""},
        {"&SUB ABCDE 6", "S:", ""},
        {"&SUB ABCDE 4 2", "S:", ""},
        {"&SUB ABCDE 2 9", "S:BCDE", ""},
        {"&SUB ABCDE 2 3", "S:BC", ""},
        {"&SUB ABCDE 2", "S:CDE", ""},
        {"&SUB &L &N", "S:", ""},
        {"&SUB &L &N 2", "S:", ""},
        {"&SUB ABCDE -3", "S:", ""},
        {"&SUB ABCDE -3 2", "S:", ""},
        {"&LIT &A", "S:&A", ""},
        {"&LIT abc", "S:abc", ""},
        {"&LIT \"a b\" X", "S:a b", "X"},
        {"&LIT", "S:", ""},
        {"&FILESIZE \"/home/extest/calls/big\"", "I:4464", ""},
        {"&FILESIZE \"/home/extest/calls/half\"", "I:-25536", ""},
        {"&FILESIZE \"/home/extest/calls/small\"", "I:3", ""},
        {"&FILESIZE \"/home/extest/calls/missing\"", "I:0", ""},
        {"&FILESIZE \"\"", "I:0", ""},
        {"&SYSTEM USERS", "I:255", ""},
        {"&SYSTEM users + 1", "D:256", ""},
        {"&SYSTEM &NAME", "I:255", ""},
        {"&SYSTEM NOPE", "S:", ""},
        {"&SYSTEM", "S:", ""},
        {"&CAT &SYSTEM NOPE Z", "S:Z", ""},
        {"&SYSTEM FTIME \"%d.%m.%Y %H:%M:%S\" 86410.0", "S:02.01.1900 00:00:10", ""},
        {"&SYSTEM FTIME \"%Y\" 31536000.0", "S:1901", ""},
        {"&SYSTEM FTIME \"%Y\" &TOD", "S:1901", ""},
        // An integer literal keeps 16 bits: 86410 is 20874.
        {"&SYSTEM FTIME \"%H:%M:%S\" 86410", "S:05:47:54", ""},
        {"&SYSTEM FTIME \"%c\" &NEG", "S:", ""},
        // A minus after the format subtracts from it: the format is then -5 and the count none.
        {"&SYSTEM FTIME \"%c\" -5", "S:-5", ""},
        {"&SYSTEM FTIME \"%Y\" &HUGE", "S:", ""},
        {"&SYSTEM CWD", "S:/home/extest/calls", ""},
        {"-&LEN abc", "I:-3", ""},
    };
    // One Line serves all rows. Its constructor resets the variables once; Value then replaces
    // only the text, the position and the stack depth, so the variables set here last through the
    // loop. &UNSET is left out because a row needs a variable without a value.
    Line l;
    l.Str("&A", "ab");
    l.Str("&B", "XY");
    l.Str("&M7", "-7");
    l.Str("&F5", "5.");
    l.Str("&S12A", "12A");
    l.Str("&PLUS", "+");
    l.Str("&DOT5", ".5");
    l.Str("&L", "ABCDE");
    l.Int("&N", -3);
    l.Str("&NAME", "users");
    l.Str("&HUGE", "1E300");
    l.Int("&NEG", -5);
    // Set as a double because 31536000 is far beyond the 16 bits of an integer variable.
    SetDoubleVar(&l.p, "&TOD", 31536000);
    setenv("PWD", "/home/extest/calls", 1);
    // &INDEX reports this count. The scripts run by RunRows get the arguments a and b and also
    // expect 3.
    iArgs = 3;
    for (const auto& c : cases) {
        EXPECT_EQ(show(l.Value(c.expr)), c.want) << c.expr;
        // Value sets the depth to 0 before each expression, so anything else here means that this
        // expression left something on the evaluator's stack.
        EXPECT_EQ(l.p.iStack, 0) << c.expr;
        EXPECT_EQ(l.p.sToken, c.rest) << c.expr;
    }
}

TEST(Calls, SystemValuesFromTheEnvironment) {
    // Each row runs in a child of its own, so its environment does not reach the next. The rows
    // show the limits: PRIV is capped at 9 and is 0 when unset, and TASKS is 64 when unset.
    // WEEKDAY needs no pinned clock, as language 1 has an empty name for every day.
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        const char* want;
    } cases[] = {
        {"PRIV", {{"b_privlev", "12"}}, "I:9"},
        {"priv", {{"b_privlev", "9"}}, "I:9"},
        {"PRIV", {{"b_privlev", "3"}}, "I:3"},
        {"PRIV", {{"-b_privlev", ""}}, "I:0"},
        {"TASKS", {{"-b_maxpid", ""}}, "I:64"},
        {"TASKS", {{"b_maxpid", "200"}}, "I:200"},
        {"CWD", {{"-PWD", ""}}, "S:"},
        {"WEEKDAY", {{"b_lang", "1"}}, "S:"},
    };
    for (const auto& c : cases) {
        auto r = ovtest::RunChild(
            [&] {
                Line l;
                std::printf("%s", show(l.Value(std::string("&SYSTEM ") + c.name)).c_str());
                return 0;
            },
            c.env);
        EXPECT_EQ(r.out, c.want) << c.name;
    }
}

// ---------------------------------------------------------------- whole scripts

namespace {

// Scripts reach this folder as drive s, so "/kf:s" means the file kf here. The closing slash
// matters, since names are appended directly.
const std::string kDisk = "/home/ovuser1/disks/s/";

// Sets the mode along with the owner, so the result does not depend on the umask. It needs the
// right to give files away. A failure aborts the test program, because a wrong owner would
// otherwise only show up later as a wrong &EXIST answer.
void Chown(const std::string& path, uid_t uid, gid_t gid) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || ::chown(path.c_str(), uid, gid) != 0 ||
        ::chmod(path.c_str(), S_ISDIR(st.st_mode) ? 0755 : 0644) != 0)
        std::abort();
}

// The accounts, and files of every kind on ovuser1's drive s made through the library: a keyed,
// a random, a described ISAM and a text file, a folder and a library of ovuser1, and a direct
// file owned by root.
void MakeFiles() {
    // Two numberings meet here: 101 is the account's own number, which &SYSTEM UID reports, while
    // the files and the scripts run under the system's uid 1001.
    ovtest::WriteAccountFile("[system]\nb_uid = 1\n[root]\nb_uid = 0\n[ovuser1]\nb_uid = 101\n");
    // MakeFiles runs again for every RunRows, so what an earlier run created has to go before the
    // files are created anew.
    ovtest::RemoveTree("/home/ovuser1");
    ovtest::MakeDirs(kDisk);
    auto r = ovtest::RunChild(
        [] {
            char a0[] = "maker";
            char* argv[] = {a0, nullptr};
            ovrin::t_Init(1, argv, 1, false);
            if (::chdir(kDisk.c_str()) != 0) return 10;
            ::setenv("PWD", kDisk.c_str(), 1);
            // The files are created by bare name, so this relies on the chdir above. A braced list
            // is evaluated from left to right, which keeps the codes printed below in this order.
            const int made[] = {
                ovrin::t_Create("kf", ovrin::ORG_KEYED, 20, 6),
                ovrin::t_Create("rf", ovrin::ORG_RANDOM, 20, 4),
                ovrin::t_Create("df", ovrin::ORG_DIRECT, 20, 0),
                ovrin::t_Create("isf", "code char 6, name char 30", "unique code"),
                ovrin::t_Create("fold", ovrin::ORG_FOLDER),
                ovrin::t_Create("shelf.lib", ovrin::ORG_LIBRARY),
            };
            ovrin::t_Exit();
            int failed = 0;
            // Prints each code before combining them, so that the assertion's message shows which
            // creation failed.
            for (int e : made) {
                std::printf("%d ", e);
                failed |= e;
            }
            return failed ? 1 : 0;
        },
        {{"b_account", "ovuser1"}, {"-b_master", ""}, {"-b_uid", ""}});
    ASSERT_EQ(r.code(), 0) << r.out;
    ovtest::WriteFile(kDisk + "txt", "a text\n");
    // Only the .cad file is written, with no tab.dat beside it: BadInputs expects &EXIST
    // "/tab.dat:s" to answer 0.
    ovtest::WriteFile(kDisk + "tab.dat.cad", "I,10,200,Key,ss\n");
    for (const char* dir : {"/home/ovuser1", "/home/ovuser1/disks", "/home/ovuser1/disks/s"}) Chown(dir, 1001, 1001);
    // df is missing from this list on purpose of the test data: it stays with root, and so &EXIST
    // answers 264, which is 8 plus 256. Names that do not exist are passed over, since Chown would
    // abort on them.
    for (const char* f : {"kf.dat", "kf.idx", "rf.dat", "rf.idx", "isf.dat", "isf.idx", "isf.dsc", "fold", "shelf.lib",
                          "txt", "tab.dat.cad"}) {
        if (ovtest::Exists(kDisk + f)) Chown(kDisk + f, 1001, 1001);
    }
}

// One script: its lines before LOG "&X", its environment beside the common one, and what &X
// then holds.
struct Row {
    // The script may hold several lines but no final line end, because RunRows adds one before its
    // LOG. On the same key the row's environment wins over the common one.
    const char* script;
    std::map<std::string, std::string> env;
    std::string want;
};

// Runs each row as ovuser1 (with the files of MakeFiles) in the work folder name, which holds a
// 70,000-byte file "big"; the script's arguments are a and b.
void RunRows(const std::string& name, const std::map<std::string, std::string>& common, const std::vector<Row>& rows) {
    ASSERT_TRUE(ovtest::Exists(kFaketime)) << "faketime is missing: run scripts/deps";
    MakeFiles();
    Work w(name);
    w.AsUser(1001, 1001);
    ovtest::WriteFile(w.dir() + "/big", std::string(70000, 'x'));
    for (const auto& c : rows) {
        // The quotes around &X reach the log as well, so an empty value shows as a pair of quotes
        // and still counts as an argument.
        auto r = w.RunScript(std::string(c.script) + "\nLOG \"&X\"\n", {"a", "b"}, With(common, c.env));
        EXPECT_EQ(r.code(), 0) << c.script << r.out << r.err;
        // The log is compared as a whole and deleted after each row, so no row can see lines that
        // an earlier one left.
        EXPECT_EQ(w.Log(), "log [\"" + c.want + "\"]\n") << c.script << r.out;
        ::unlink(w.log().c_str());
    }
}

}  // namespace

TEST(Scripts, EdgeCases) {
    const std::map<std::string, std::string> common{{"b_account", "ovuser1"}, {"-b_privlev", ""}, {"-b_maxpid", ""},
                                                  {"-b_lang", ""},          {"-b_dateform", ""}, {"-b_dateout", ""},
                                                  {"HOME", "/home/ovuser1"}, {"b_prt1", "lp"}};
    // The numbers can be checked by hand. TODAY starts with the day of the year: 2 March 2026 is
    // 31 + 28 + 2 = 061, and 2 August is 214. DAY counts from Sunday as 0, so Thursday 5 March is
    // 4. TOD at the start of March 2025 is the same 3949776000 that SecondsSince1900 expects.
    RunRows("edge", common, {
        {"&X = &CAT AB 12", {}, "AB12"},
        {"&X = &CAT 1.5 2", {}, "1.52"},
        {"&X = &LEN 1234", {}, "4"},
        {"&X = &INDEX + 1", {}, "3"},
        {"&X = &ENV home", {}, "/home/ovuser1"},
        {"&X = &TYP 12", {}, "N"},
        {"&S = \"-7\"\n&X = &TYP &S", {}, "N"},
        {"&S = \"5.\"\n&X = &TYP &S", {}, "N"},
        {"&S = \"12A\"\n&X = &TYP &S", {}, "A"},
        {"&S = \"+\"\n&X = &TYP &S", {}, "A"},
        {"&S = \".5\"\n&X = &TYP &S", {}, "A"},
        {"&X = &TYP &NEVERSET", {}, "A"},
        {"&X = &SUB ABCDE 0 3", {}, ""},
        {"&X = &SUB ABCDE 6", {}, ""},
        {"&X = &SUB ABCDE 4 2", {}, ""},
        {"&X = &SUB ABCDE 2 9", {}, "BCDE"},
        {"&X = &SUB ABCDE 2 3", {}, "BC"},
        {"&X = &SUB ABCDE 2", {}, "CDE"},
        {"&X = &EXIST \"/kf:s\"", {}, "4"},
        {"&X = &EXIST \"/rf:s\"", {}, "512"},
        {"&X = &EXIST \"/df:s\"", {}, "264"},
        {"&X = &EXIST prt1", {}, "16"},
        {"&X = &EXIST \"/missing:s\"", {}, "0"},
        {"&X = &EXIST \"/fold:s\"", {}, "64"},
        {"&X = &EXIST \"/shelf.lib:s\"", {}, "128"},
        {"&X = &EXIST \"/txt:s\"", {}, "16"},
        {"&X = &FILESIZE big", {}, "4464"},
        {"&X = &SYSTEM USERS", {}, "255"},
        {"&X = &SYSTEM priv", {{"b_privlev", "12"}}, "9"},
        {"&X = &SYSTEM TASKS", {}, "64"},
        {"&X = &SYSTEM UID", {}, "101"},
        {"&X = &SYSTEM ACCOUNT", {}, "ovuser1"},
        {"&X = &SYSTEM CWD", {}, "/home/extest/edge"},
        {"&X = &SYSTEM FTIME \"%d.%m.%Y %H:%M:%S\" 86410.0", {}, "02.01.1900 00:00:10"},
        {"&X = &SYSTEM FTIME \"%d.%m.%Y %H:%M:%S\" 31536000.0", {}, "01.01.1901 00:00:00"},
        {"&X = &SYSTEM TOD", Frozen("2025-03-01 00:00:00"), "3949776000"},
        {"&X = &SYSTEM TOD", Frozen("2024-03-01 00:00:00"), "3918240000"},
        {"&X = &SYSTEM TOD", Frozen("1999-12-31 23:59:59"), "3155673599"},
        {"&X = &SYSTEM DATE", With(Frozen("2026-03-05 10:11:12"), {{"b_dateform", "A"}, {"b_dateout", "0"}}),
         "03/05/2026"},
        {"&X = &SYSTEM DATE", With(Frozen("2026-03-05 10:11:12"), {{"b_dateform", "E"}, {"b_dateout", "2"}}),
         "05-03-26"},
        {"&X = &SYSTEM DATE", With(Frozen("2026-03-05 10:11:12"), {{"b_dateform", "I"}, {"b_dateout", "1"}}),
         "2026.03.05"},
        {"&X = &SYSTEM DATE", With(Frozen("1999-03-05 10:11:12"), {{"b_dateform", "A"}, {"b_dateout", "0"}}),
         "03/05/99"},
        {"&X = &SYSTEM WEEKDAY", With(Frozen("2026-03-02 08:00:00"), {{"b_lang", "2"}}), "Lundi"},
        {"&X = &SYSTEM WEEKDAY", With(Frozen("2026-03-02 08:00:00"), {{"b_lang", "1"}}), ""},
        {"&X = &SYSTEM WEEKDAY", Frozen("2026-03-02 08:00:00"), "Monday"},
        {"&X = &SYSTEM TODAY", With(Frozen("2026-03-02 08:00:00"), {{"b_lang", "2"}}), "061 mars 2026"},
        {"&X = &SYSTEM TODAY", Frozen("2026-03-02 08:00:00"), "061 March 2026"},
        {"&X = &SYSTEM TODAY", With(Frozen("2026-08-02 08:00:00"), {{"b_lang", "2"}}), "214 août 2026"},
        {"&X = &SYSTEM TIME", Frozen("2026-03-05 10:11:12"), "10:11:12"},
        {"&X = &SYSTEM DAY", Frozen("2026-03-05 10:11:12"), "4"},
        {"&X = &SYSTEM DAY", Frozen("2026-03-01 10:11:12"), "0"},
    });
}

TEST(Scripts, BadInputs) {
    // RunRows also requires exit status 0, so each of these inputs must give a value and let the
    // script go on. In the C locale one "%c" takes 24 characters, so five make 120 and pass the
    // limit of 99. A b_lang of 12 or x falls back to English, unlike 1, which selects an empty
    // row.
    RunRows("bad", {{"b_account", "ovuser1"}, {"-b_lang", ""}, {"-NOPE", ""}}, {
        {"&N = -3\n&X = &SUB ABCDE &N", {}, ""},
        {"&N = -3\n&X = &SUB ABCDE &N 2", {}, ""},
        {"&X = &SUB ABCDE -3", {}, ""},
        {"&X = &SUB ABCDE -3 2", {}, ""},
        {"&X = &SYSTEM NOPE", {}, ""},
        {"&X = &CAT &SYSTEM NOPE Z", {}, "Z"},
        {"&N = -5\n&X = &SYSTEM FTIME \"%c\" &N", {}, ""},
        {"&S = \"1E300\"\n&X = &SYSTEM FTIME \"%c\" &S", {}, ""},
        {"&X = &SYSTEM FTIME \"%c%c%c%c%c\" 86410.0", {}, ""},
        {"&X = &FILESIZE \"/home/ovuser1/nothing\"", {}, "0"},
        {"&X = &FILESIZE \"\"", {}, "0"},
        {"&X = &EXIST \"\"", {}, "0"},
        {"&X = &EXIST \"/tab.dat:s\"", {}, "0"},
        {"&X = &EXIST \"/isf:s\"", {}, "0"},
        {"&X = &ENV \"\"", {}, ""},
        {"&X = &ENV nope", {}, ""},
        {"&X = &LIT", {}, ""},
        {"&X = &SYSTEM WEEKDAY", With(Frozen("2026-03-02 08:00:00"), {{"b_lang", "12"}}), "Monday"},
        {"&X = &SYSTEM WEEKDAY", With(Frozen("2026-03-02 08:00:00"), {{"b_lang", "x"}}), "Monday"},
    });
}

TEST(Scripts, SessionSlotAsPidAndPort) {
    ovtest::WriteAccountFile("[system]\nb_uid = 1\n[root]\nb_uid = 0\n");
    ::unsetenv("b_maxpid");
    // The session table must exist before the script starts, since the slot it reports comes from
    // there.
    ASSERT_TRUE(ovrin::t_PidInit());
    Work w("slot");
    auto r = w.RunScript("&P = &SYSTEM PID\n&Q = &SYSTEM PORT\n&U = &SYSTEM UID\nLOG &P &Q &U\nSHOWENV b_pid\n");
    EXPECT_EQ(r.code(), 0) << r.out;
    const std::string log = w.Log();
    // Four different starting values, so that numbers the scan did not fill in cannot compare
    // equal by chance.
    int p = -1, q = -2, u = -3, e = -4;
    ASSERT_EQ(std::sscanf(log.c_str(), "log [%d] [%d] [%d]\nshowenv [b_pid=%d]", &p, &q, &u, &e), 4) << log;
    EXPECT_GT(p, 0);
    EXPECT_EQ(p, q);
    EXPECT_EQ(p, e);
    EXPECT_EQ(u, 0);
}

TEST(Scripts, FunctionsAreNotAllowedToStartAConditionAndStopAtTheirLastArgument) {
    Work w("flow");
    auto r = w.RunScript("&X = &LEN ABC + 1\nLOG &X\n&Y = &SUB XABCDEF 2 3 ; comment\nLOG &Y\n&IF &LEN A\nLOG NO\n&ENDIF\n");
    EXPECT_EQ(r.code(), 1);
    EXPECT_EQ(w.Log(), "log [1]\nlog [AB]\n");
    EXPECT_NE(r.out.find(extest::ErrorReport("Expression not allowed in &IF, &ELSEIF, &UNTIL, &WHILE", "s.ex", 5)),
              std::string::npos)
        << r.out;
}

namespace {

// A stream driver that finds every file held by another process, as a file locked against the
// probe is found.
class HeldStream : public ovrin::CStream {
public:
    HeldStream() : CStream(103) {}
    // The base class looks first and its own error is passed on, so a missing file stays missing.
    // Only a file that is really there is reported as held, with 1023 both returned and in errno.
    int Info(ovrin::CFileInfo& info, CBString const& path) override {
        int r = CStream::Info(info, path);
        if (r != 0) return r;
        errno = 1023;
        return 1023;
    }
};

}  // namespace

// &EXIST asks whether a file is there: a held file is, at once, with the script's lock time-out
// of 0 (which elsewhere means waiting for the holder for ever).
TEST(Exist, ALockedFileIsThereWithoutWaiting) {
    // Runs in a child because it swaps a driver, sets an alarm and moves to another folder, none
    // of which may reach the other tests.
    auto r = ovtest::RunChild([] {
        ovtest::WriteAccountFile("[system]\nb_uid = 1\n[ovuser1]\nb_uid = 101\n");
        ovtest::MakeDirs("/home/ovuser1/disks/s");
        ovtest::WriteFile("/home/ovuser1/disks/s/held", "x\n");
        ::setenv("b_account", "ovuser1", 1);
        char a0[] = "existtest";
        char* argv[] = {a0, nullptr};
        ovrin::t_Init(1, argv, 1, false);
        if (::chdir("/home/ovuser1/disks/s") != 0) return 90;
        // Static, because the driver table keeps a pointer to it after this function has returned.
        static HeldStream held;
        ovrin::FileMngr->apDrivers[ovrin::DRV_STREAM] = &held;
        ovrin::FileMngr->iLockTimeout = 0;
        ::alarm(30);  // a wait for the holder would end here, by the signal
        Line l;
        std::string text = "&X = &EXIST \"/held:s\"";
        _Parse_Line(&l.p, text.data());
        // The value travels back as the exit status, which has only 8 bits. The mask keeps the low
        // five, where a text file's 16 lies, and drops a possible 256 for a file owned by root. A
        // masked value is at most 31, so it cannot be confused with the 90 of a failed chdir.
        return FindVar("&X")->value.iValue & 0x1F;
    });
    // If the alarm ended the child, it was a signal and not an exit, and this check reports the
    // wait as such.
    EXPECT_TRUE(r.exited()) << r.status;
    EXPECT_EQ(r.code(), 16);
}
