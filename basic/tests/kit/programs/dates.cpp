// Date and time functions in a running program. Every argument is one call, "name|arg|arg...",
// and writes one line: its result, with bytes outside printable ASCII written as \xNN so that
// the system's own set reaches the test as it was. The OPTION calls write nothing.
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "basic/datetime.h"
#include "basic/tests/kit/kit.h"

using namespace ovrin;
using kit::Arg;

namespace {

// Empty fields are kept: "dte|" gives "dte" and "", while "dte" gives one field. Even an empty
// call yields one empty field, so f[0] exists for call().
std::vector<std::string> fields(const std::string& call) {
    std::vector<std::string> f;
    size_t from = 0;
    for (;;) {
        const size_t bar = call.find('|', from);
        // With no further bar the length is npos, which takes the rest of the text.
        f.push_back(call.substr(from, bar == std::string::npos ? bar : bar - from));
        if (bar == std::string::npos) return f;
        from = bar + 1;
    }
}

// The closing carriage return is added after the escaping, so it is the one raw control byte in
// the line; one inside a result appears as \x0D.
void put(const std::string& text) {
    std::string line;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            line += char(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            line += hex;
        }
    }
    line += '\r';
    TermWrite(line.c_str(), int(line.size()));
}

void put(const CBString& text) { put(std::string(text.data(), size_t(text.length()))); }
void put(b_real v) { put(b_RealToText(v)); }
void put(int v) { put(std::to_string(v)); }

// A missing field counts as 0, and so does text with no leading number: "date" and "date|0" make
// the same call.
int num(const std::vector<std::string>& f, size_t i) {
    return i < f.size() ? int(std::strtol(f[i].c_str(), nullptr, 10)) : 0;
}
// Tells null from empty: "dte" and "dte|<null>" pass a null pointer, "dte|" an empty string. The
// pointer refers into f and is good only while that vector lives.
const char* text(const std::vector<std::string>& f, size_t i) {
    if (i >= f.size() || f[i] == "<null>") return nullptr;
    return f[i].c_str();
}
b_real real(const std::vector<std::string>& f, size_t i) { return b_TextToReal(i < f.size() ? f[i].c_str() : ""); }

// The OPTION calls change settings that later calls in the same run work under, so the order of
// the arguments matters. "date" and "dated" reach the same function name with an int and with a
// real.
void call(const std::vector<std::string>& f) {
    const std::string& n = f[0];
    if (n == "form") OptionDateform(text(f, 1));
    else if (n == "in") OptionDatein(num(f, 1));
    else if (n == "out") OptionDateout(num(f, 1));
    else if (n == "date") put(Date(num(f, 1)));
    else if (n == "dated") put(Date(real(f, 1)));
    else if (n == "dte") put(Dte(text(f, 1)));
    else if (n == "day") put(Day(text(f, 1)));
    else if (n == "second") put(Second(text(f, 1)));
    else if (n == "time") put(Time(num(f, 1)));
    else if (n == "timestamp") put(Timestamp(num(f, 1), num(f, 2)));
    else if (n == "localtime") put(Localtime(real(f, 1)));
    else if (n == "days") put(Days(real(f, 1)));
    else if (n == "seconds") put(Seconds(real(f, 1)));
    else if (n == "strtime") put(Strtime(text(f, 1), num(f, 2), num(f, 3)));
    else if (n == "strtimes") put(Strtime(CBString(text(f, 1)), num(f, 2), num(f, 3)));
    else if (n == "since1899") put(b_DaysSince1899(num(f, 1), num(f, 2), num(f, 3)));
    else if (n == "since1970") put(b_DaysSince1969_12_31(num(f, 1), num(f, 2), num(f, 3)));
    else if (n == "yeardatein") put(b_YearDatein(num(f, 1)));
    else if (n == "scanfdate") {
        // Starting at -1 makes a part that scanfdate did not fill visible in the output, also when
        // the date is invalid.
        int y = -1, m = -1, d = -1;
        const bool ok = scanfdate(text(f, 1), &y, &m, &d);
        put(std::string(ok ? "valid " : "invalid ") + std::to_string(y) + " " + std::to_string(m) + " " +
            std::to_string(d));
    } else if (n == "mtime") {
        struct stat st {};
        int days = -1, seconds = -1;
        // If the file cannot be examined, the conversion is skipped and the line reads "-1 -1".
        if (::stat(f[1].c_str(), &st) == 0) b_time2DaysSeconds(st.st_mtime, days, seconds);
        put(std::to_string(days) + " " + std::to_string(seconds));
    } else {
        put("unknown call " + n);
    }
}

void vMAIN() {
    for (int i = 1; i < int(t_asCmdargs.size()); ++i) {
        // Gives each argument its own line number, 30 for the third, so that an error raised in a
        // call can be traced to its argument.
        STEP(10 * i, nullptr, i);
        call(fields(Arg(i)));
    }
}

}  // namespace

KIT_MAIN(.source = "dates.b", .mainProc = vMAIN)
