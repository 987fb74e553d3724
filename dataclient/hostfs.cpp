// Requests about the host's file system and system values, each answered into the work record.
#include "dclient.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Turns calls on the host's files, directories, clock and system values into single requests and
// reads the answers from channel 0. The usual path is ClearMessage, Copy, Check, trimming, ToHost,
// Request and ExchangeText, after which the answer stands in the work record's buffer behind a
// three-byte status. Calls with a single name share DCLBool1Str and differ in the opcode. Text
// answers are returned as pointers into that same buffer, so they last only until the next
// request. DCLUserDef differs: it exchanges a whole record of tagged items.
constexpr size_t kTextMax = 4095;

char const* const kEmpty = "";

// Only spaces go, not tabs; a name of nothing but spaces becomes empty and so fails the callers'
// test for a missing one.
void TrimEnd(std::string& s) {
    size_t n = s.size();
    while (n > 0 && s[n - 1] == ' ') --n;
    s.resize(n);
}

void Upper(std::string& s) {
    for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
}

// Translate takes the target set first and works in place. Upper must run before this, since
// toupper judges the program's bytes, not the host's.
void ToHost(DataClient* dc, std::string& s) { Translate(dc->hostSet, dc->localSet, s.data(), int(s.size())); }

// Copies an argument the call may change; an absent text is the empty one.
bool Copy(DataClient* dc, const char* text, std::string& out, size_t limit = std::string::npos) {
    try {
        out.assign(text ? text : "");
        if (out.size() > limit) out.resize(limit);
    } catch (...) {
        SetNoMemory(dc);
        return false;
    }
    return true;
}

OPENFILE* Work(DataClient* dc) { return &dc->channels[0]; }

bool Ask(DataClient* dc, short wait, char opcode, std::string const& text) {
    // The text is an argument of "%s", not the format itself, so a percent sign in a name is sent
    // as it is.
    return ExchangeText(dc, wait, Request(dc, opcode, "%s", text.c_str()));
}

// The number after "E00"; an answer that carries none is the host's fault, not a value.
bool AnswerNumber(DataClient* dc, int base, long& value) {
    const char* at = Work(dc)->buffer + 3;
    char* end = nullptr;
    value = std::strtol(at, &end, base);
    // strtol leaves end at the start when it finds no digits; text after the number is ignored.
    // With base 16, "E005f" gives 95.
    if (end == at) {
        SetMessage(dc, "E91Invalid answer from the host.");
        return false;
    }
    return true;
}

// The day number in which 1 January 1900 is day 1.
long DayNumber(int year, int month, int day) {
    static int const days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    // 32872 days lie before 1 January 1990, where the loop starts. For 1 March 2000 the years add
    // 3652, January and the leap February 31 + 29, and the day 1: 36585.
    long n = 32872;
    for (int y = 1990; y < year; ++y) n += leap(y) ? 366 : 365;
    for (int m = 1; m < month && m <= 12; ++m) n += days[m - 1] + (m == 2 && leap(year) ? 1 : 0);
    return n + day;
}

}  // namespace

bool DCLBool1Str(DataClient* dc, char opcode, const char* text) {
    ClearMessage(dc);
    std::string name;
    if (!Copy(dc, text, name) || !Check(dc)) return false;
    TrimEnd(name);
    if (name.empty()) {
        SetMessage(dc, "E64Missing parameter(s).");
        return false;
    }
    ToHost(dc, name);
    return Ask(dc, WaitTL(dc), opcode, name);
}

extern "C" {

bool DCLChDir(DataClient* dc, const char* name) { return DCLBool1Str(dc, 'c', name); }
bool DCLMkDir(DataClient* dc, const char* name) { return DCLBool1Str(dc, 'd', name); }
bool DCLRmDir(DataClient* dc, const char* name) { return DCLBool1Str(dc, 'e', name); }
bool DCLClear(DataClient* dc, const char* name) { return DCLBool1Str(dc, 'j', name); }
bool DCLErase(DataClient* dc, const char* name) { return DCLBool1Str(dc, 'k', name); }
bool DCLExist(DataClient* dc, const char* name) { return DCLBool1Str(dc, 'n', name); }

bool DCLSetFtime(DataClient* dc, const char* name, long time) {
    std::string text;
    try {
        char head[32];
        // DCLBool1Str takes one text, so the time goes in front of the name in hexadecimal: 255
        // and "a.txt" give "ff,a.txt". DCLGetFtime reads the same base.
        std::snprintf(head, sizeof head, "%lx,", time);
        text = head;
        text += name ? name : "";
    } catch (...) {
        ClearMessage(dc);
        SetNoMemory(dc);
        return false;
    }
    return DCLBool1Str(dc, 'q', text.c_str());
}

bool DCLCreate(DataClient* dc, const char* name, const char* kind, int a, int b, int c) {
    ClearMessage(dc);
    std::string n, k;
    if (!Copy(dc, name, n) || !Copy(dc, kind, k) || !Check(dc)) return false;
    TrimEnd(n);
    TrimEnd(k);
    if (n.empty()) return false;
    Upper(k);
    struct Kind {
        char const* word;
        char opcode;
    };
    static Kind const kinds[] = {{"DIRECT", 'f'}, {"KEYED", 'h'}, {"INDEXED", 'g'}, {"LIBRARY", 'i'}};
    char opcode = 0;
    for (auto const& w : kinds) {
        // The kind may be shortened to any beginning: "ind" becomes "IND" and picks 'g'. The four
        // words start with different letters, so their order does not matter. An empty kind needs
        // its own test, because strncmp over zero characters would match the first entry.
        if (!k.empty() && k.size() <= std::strlen(w.word) && std::strncmp(w.word, k.c_str(), k.size()) == 0) {
            opcode = w.opcode;
            break;
        }
    }
    if (!opcode) {
        SetMessage(dc, "E65Unexpected parameter \"%s\".", k.c_str());
        return false;
    }
    ToHost(dc, n);
    char* req = Request(dc, opcode, "%s,%d,%d,%d", n.c_str(), a, b, c);
    return ExchangeText(dc, WaitTL(dc), req);
}

bool DCLRename(DataClient* dc, const char* oldName, const char* newName) {
    ClearMessage(dc);
    std::string o, n;
    if (!Copy(dc, oldName, o) || !Copy(dc, newName, n) || !Check(dc)) return false;
    TrimEnd(o);
    TrimEnd(n);
    if (o.empty() || n.empty()) {
        SetMessage(dc, "E64Missing parameter(s).");
        return false;
    }
    ToHost(dc, o);
    ToHost(dc, n);
    char* req = Request(dc, 'l', "%s,%s", o.c_str(), n.c_str());
    return ExchangeText(dc, WaitTL(dc), req);
}

bool DCLAttach(DataClient* dc, const char* first, const char* second, const char* third) {
    ClearMessage(dc);
    std::string t[3];
    if (!Copy(dc, first, t[0]) || !Copy(dc, second, t[1]) || !Copy(dc, third, t[2]) || !Check(dc)) return false;
    for (auto& s : t) {
        TrimEnd(s);
        Upper(s);
    }
    // Only the first text is required. Empty second and third ones keep their commas, so "A" alone
    // goes out as "A,,".
    if (t[0].empty()) {
        SetMessage(dc, "E64Missing parameter(s).");
        return false;
    }
    for (auto& s : t) ToHost(dc, s);
    char* req = Request(dc, 'm', "%s,%s,%s", t[0].c_str(), t[1].c_str(), t[2].c_str());
    return ExchangeText(dc, WaitTL(dc), req);
}

long DCLGetFtime(DataClient* dc, const char* name) {
    ClearMessage(dc);
    std::string n;
    if (!Copy(dc, name, n) || !Check(dc)) return -1;
    TrimEnd(n);
    if (n.empty()) {
        SetMessage(dc, "E64Missing parameter(s).");
        return -1;
    }
    ToHost(dc, n);
    long value;
    if (!Ask(dc, WaitTL(dc), 'r', n) || !AnswerNumber(dc, 16, value)) return -1;
    return value;
}

const char* DCLSysEnv(DataClient* dc, short number, const char* text) {
    ClearMessage(dc);
    std::string t;
    // The text may be empty here and is not trimmed, so trailing spaces reach the host.
    if (!Copy(dc, text, t, kTextMax) || !Check(dc)) return kEmpty;
    ToHost(dc, t);
    char* req = Request(dc, ']', "%d,%s", number, t.c_str());
    if (!ExchangeText(dc, WaitT(dc), req)) return kEmpty;
    return Work(dc)->buffer + 3;
}

int DCLFcntl(DataClient* dc, short channel, short command, int argument) {
    ClearMessage(dc);
    if (!CheckFile(dc, channel)) return -1;
    // The channel has three fixed digits, so the command can follow without a separator: channel
    // 7, command 3 and argument 12 give "0073,12".
    char* req = Request(dc, '_', "%03d%d,%d", channel, command, argument);
    long value;
    if (!ExchangeText(dc, WaitT(dc), req) || !AnswerNumber(dc, 10, value)) return -1;
    return int(value);
}

const char* DCLDateTime(DataClient* dc, const char* form) {
    // One buffer serves every client of the process, so each call overwrites the last result. It
    // is emptied first so that the early returns below give the empty text.
    static char result[100];
    result[0] = 0;
    ClearMessage(dc);
    if (!form || !(form[0] == 'C' || form[0] == 'D' || form[0] == 'S' || (form[0] && form[1] == 'T'))) return result;
    if (!Check(dc)) return result;
    char* req = Request(dc, '`', "%s", "");
    if (!ExchangeText(dc, WaitT(dc), req)) return result;
    char sep;
    short year, month, day, hour, minute, second;
    // All seven values must be present. The answer "E00/,2024,3,5,14,7,9" gives
    // "03/05/2024,14:07:09" for "CT" and "20240305,50829" for "S".
    if (std::sscanf(Work(dc)->buffer + 3, "%c,%hd,%hd,%hd,%hd,%hd,%hd", &sep, &year, &month, &day, &hour, &minute,
                    &second) != 7 ||
        day == 0)
        return result;
    char date[48] = "";
    switch (std::toupper(static_cast<unsigned char>(form[0]))) {
        case 'S':
            std::snprintf(date, sizeof date, "%d%02d%02d", year, month, day);
            break;
        case 'D':
            std::snprintf(date, sizeof date, "%ld", DayNumber(year, month, day));
            break;
        case 'C':
            // The host's separator also decides the order of the parts; with another separator the
            // date stays empty and only the time follows the comma.
            if (sep == '.') std::snprintf(date, sizeof date, "%d.%02d.%02d", year, month, day);
            else if (sep == '/') std::snprintf(date, sizeof date, "%02d/%02d/%d", month, day, year);
            else if (sep == '-') std::snprintf(date, sizeof date, "%02d-%02d-%d", day, month, year);
            break;
        default:
            break;
    }
    char time[48];
    if (form[1] == 'T' || form[1] == 't')
        std::snprintf(time, sizeof time, "%02d:%02d:%02d", hour, minute, second);
    else
        std::snprintf(time, sizeof time, "%ld", long(hour) * 3600 + long(minute) * 60 + second);
    std::snprintf(result, sizeof result, "%s,%s", date, time);
    return result;
}

bool DCLUserDef(DataClient* dc, const char* text) {
    ClearMessage(dc);
    if (!Check(dc)) return false;
    if (!text || !*text) {
        SetMessage(dc, "E64Missing parameter(s).");
        return false;
    }
    OPENFILE* w = Work(dc);
    size_t n = std::strlen(text);
    // The key item's length is one byte.
    w->keyLength = int16_t(n > 255 ? 255 : n);
    bool built = DCLSetField(dc, 0, 0, text);
    int measure;
    built = built && Encode(dc, 0, 'a', RT_ITEMS, measure);
    // Reset before the exchange, whether or not the build succeeded: with a length left here,
    // RecordToArray would take the first bytes of the answer for a key.
    w->keyLength = 0;
    if (!built) return false;
    if (!Exchange(dc, WaitT(dc), w->buffer, static_cast<unsigned long>(w->dataLength), w)) {
        // Otherwise the request's own text would stay in the record as if the host had answered
        // it.
        EmptyRecord(w);
        return false;
    }
    return RecordToArray(dc, w, RT_ITEMS);
}

const char* DCLListTree(DataClient* dc, const char* path) {
    ClearMessage(dc);
    std::string p;
    if (!Copy(dc, path, p, kTextMax) || !Check(dc)) return kEmpty;
    ToHost(dc, p);
    if (!Ask(dc, WaitTL(dc), 't', p)) return kEmpty;
    return Work(dc)->buffer + 3;
}

}  // extern "C"
