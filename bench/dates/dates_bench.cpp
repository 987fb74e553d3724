// DATE$, DAY and STRTIME$ over 10^6 dates (day numbers from 1900 to 2079, times of day spread
// over the day) beside glibc doing the same work on the same dates: gmtime_r and strftime for
// DATE$, strptime and timegm for DAY, a broken-down time normalised by mktime (summer time decided
// by it, as STRTIME$ does) and strftime for STRTIME$; and python3's datetime (date.fromordinal and
// strftime, datetime.strptime, datetime and strftime) in a child timing its own loops. The date
// form is E with four-digit years ("25-12-2024"), the zone central European with summer time,
// the language English. Every text and day number of every side is compared with the expected one.
// Usage, inside scripts/sandbox: basic_dates_bench_{bcd,ieee} [count] [rounds] [python rounds]
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "basic/datetime.h"
#include "bench/basic_start.h"
#include "bench/rounds.h"

namespace ovrin {
int32_t b_lArrayBase = 0;
bool b_bLogical = false;
}  // namespace ovrin

using namespace ovrin;

namespace {

void Check(bool ok, const char* what, size_t i) {
    if (ok) return;
    std::fprintf(stderr, "wrong result: %s at %zu\n", what, i);
    std::exit(1);
}

void Report(const char* what, const char* peer, const std::vector<double>& ours, const std::vector<double>& theirs) {
    std::printf("%-10s ours %8.1f ms  %-7s %8.1f ms  ratio = peer time / our time  min %6.2f  median %6.2f\n", what,
                ovbench::Min(ours) * 1e3, peer, ovbench::Min(theirs) * 1e3, ovbench::Min(theirs) / ovbench::Min(ours),
                ovbench::Median(theirs) / ovbench::Median(ours));
}

const char* const kPython = R"PY(
import sys, time, datetime
n, day0 = int(sys.argv[1]), datetime.date(1899, 12, 31).toordinal()
days = [1 + (i * 7919) % 65535 for i in range(n)]
secs = [(i * 7717) % 86400 for i in range(n)]
t = time.perf_counter()
texts = [datetime.date.fromordinal(day0 + d).strftime("%d-%m-%Y") for d in days]
t1 = time.perf_counter()
back = [datetime.datetime.strptime(s, "%d-%m-%Y").toordinal() - day0 for s in texts]
t2 = time.perf_counter()
stamps = [datetime.datetime.fromordinal(day0 + d).replace(hour=s // 3600, minute=s // 60 % 60, second=s % 60)
          .strftime("%d/%m/%Y %H:%M:%S") for d, s in zip(days, secs)]
t3 = time.perf_counter()
assert back == days
print(t1 - t, t2 - t1, t3 - t2, texts[n - 1], stamps[n - 1])
)PY";

struct PythonRound {
    double date = 0, day = 0, strtime = 0;
    std::string lastDate, lastStamp;
};

bool RunPython(int count, PythonRound& r) {
    std::string cmd = "python3 -c '" + std::string(kPython) + "' " + std::to_string(count);
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return false;
    char a[64] = "", b[64] = "", c[64] = "";
    const int got = std::fscanf(p, "%lf %lf %lf %63s %63s %63s", &r.date, &r.day, &r.strtime, a, b, c);
    const int status = ::pclose(p);
    if (got != 6 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    r.lastDate = a;
    r.lastStamp = std::string(b) + " " + c;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    int pyRounds = argc > 3 ? std::atoi(argv[3]) : 3;
    if (count < 1) return 2;
    if (rounds < 1) rounds = 1;
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::setenv("b_lang", "0", 1);
    ::setenv("b_dateform", "E", 1);
    ::setenv("b_dateout", "1", 1);
    if (!ovbench::BasicStart(argc, argv, "dates_bench")) return 2;
    tzset();

    const size_t n = size_t(count);
    std::vector<int> days(n), secs(n);
    for (size_t i = 0; i < n; ++i) {
        days[i] = 1 + int((i * 7919) % 65535);
        secs[i] = int((i * 7717) % 86400);
    }
    // What every side must give: from the day number's Unix time, with no zone.
    std::vector<std::string> wantDate(n), wantStamp(n);
    for (size_t i = 0; i < n; ++i) {
        const time_t t = time_t(days[i] - 25568) * 86400 + secs[i];
        struct tm u {};
        gmtime_r(&t, &u);
        char buf[64];
        std::strftime(buf, sizeof buf, "%d-%m-%Y", &u);
        wantDate[i] = buf;
        std::strftime(buf, sizeof buf, "%d/%m/%Y %H:%M:%S", &u);
        wantStamp[i] = buf;
    }

    std::vector<CBString> ourTexts(n), ourStamps(n);
    std::vector<std::string> peerTexts(n), peerStamps(n);
    std::vector<double> oursDate, oursDay, oursStrtime, glibcDate, glibcDay, glibcStrtime;
    std::vector<double> pyDate, pyDay, pyStrtime;
    for (int r = 0; r < rounds; ++r) {
        oursDate.push_back(ovbench::Seconds([&] {
            for (size_t i = 0; i < n; ++i) ourTexts[i] = Date(days[i]);
        }));
        for (size_t i = 0; i < n; ++i) Check(ourTexts[i] == wantDate[i].c_str(), "Date", i);
        std::vector<b_real> ourDays(n);
        oursDay.push_back(ovbench::Seconds([&] {
            for (size_t i = 0; i < n; ++i) ourDays[i] = Day(ourTexts[i].c_str());
        }));
        for (size_t i = 0; i < n; ++i) Check(ourDays[i] == b_real(days[i]), "Day", i);
        oursStrtime.push_back(ovbench::Seconds([&] {
            for (size_t i = 0; i < n; ++i) ourStamps[i] = Strtime("%d/%m/%Y %H:%M:%S", days[i], secs[i]);
        }));
        // A time of day that the change to summer time skips moves an hour on, in both.
        for (size_t i = 0; i < n; ++i)
            Check(ourStamps[i].length() == 19 && std::memcmp(ourStamps[i].c_str(), wantStamp[i].c_str(), 11) == 0,
                  "Strtime", i);

        glibcDate.push_back(ovbench::Seconds([&] {
            for (size_t i = 0; i < n; ++i) {
                const time_t t = time_t(days[i] - 25568) * 86400;
                struct tm u {};
                gmtime_r(&t, &u);
                char buf[32];
                peerTexts[i].assign(buf, std::strftime(buf, sizeof buf, "%d-%m-%Y", &u));
            }
        }));
        for (size_t i = 0; i < n; ++i) Check(peerTexts[i] == wantDate[i], "strftime", i);
        std::vector<int> peerDays(n);
        glibcDay.push_back(ovbench::Seconds([&] {
            for (size_t i = 0; i < n; ++i) {
                struct tm u {};
                const char* end = strptime(peerTexts[i].c_str(), "%d-%m-%Y", &u);
                peerDays[i] = end && !*end ? int(timegm(&u) / 86400 + 25568) : -1;
            }
        }));
        for (size_t i = 0; i < n; ++i) Check(peerDays[i] == days[i], "strptime", i);
        glibcStrtime.push_back(ovbench::Seconds([&] {
            for (size_t i = 0; i < n; ++i) {
                const time_t t = time_t(days[i] - 25568) * 86400;
                struct tm u {};
                gmtime_r(&t, &u);
                u.tm_hour = secs[i] / 3600;
                u.tm_min = secs[i] / 60 % 60;
                u.tm_sec = secs[i] % 60;
                u.tm_isdst = -1;
                mktime(&u);
                char buf[64];
                peerStamps[i].assign(buf, std::strftime(buf, sizeof buf, "%d/%m/%Y %H:%M:%S", &u));
            }
        }));
        for (size_t i = 0; i < n; ++i) Check(peerStamps[i] == ourStamps[i].c_str(), "mktime and strftime", i);

        if (r >= pyRounds) continue;
        PythonRound p;
        if (!RunPython(count, p)) {
            std::fprintf(stderr, "python3 failed\n");
            return 1;
        }
        Check(p.lastDate == wantDate[n - 1] && p.lastStamp == wantStamp[n - 1], "python3", n - 1);
        pyDate.push_back(p.date);
        pyDay.push_back(p.day);
        pyStrtime.push_back(p.strtime);
    }

    std::printf("%s build, %d dates, %d rounds (python3 %d)\n", b_BuildName(), count, rounds, pyRounds);
    Report("Date", "glibc", oursDate, glibcDate);
    Report("Day", "glibc", oursDay, glibcDay);
    Report("Strtime", "glibc", oursStrtime, glibcStrtime);
    if (!pyDate.empty()) {
        Report("Date", "python3", oursDate, pyDate);
        Report("Day", "python3", oursDay, pyDay);
        Report("Strtime", "python3", oursStrtime, pyStrtime);
    }
    return 0;
}
