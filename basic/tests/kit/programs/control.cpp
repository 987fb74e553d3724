// Control names, settings, system values, conversions, amounts in words and the one-key questions
// in a running program. Each scenario (first argument) checks what it can know itself, writes
// "FAIL" and the case for every difference, prints what only the test can judge as "name=[value]"
// lines, and ends with "<scenario> done". Scenarios whose name begins with CURSES run on the
// curses screen.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/charset.h"
#include "base/scr.h"
#include "base/session.h"
#include "basic/control.h"
#include "basic/files/channel.h"
#include "basic/files/print.h"
#include "basic/tests/kit/kit.h"
#include "basic/traps.h"
#include "core/filemngr.h"
#include "core/sysquery.h"
#include "wman/stack.h"

using namespace ovrin;
using kit::Arg;
using kit::Say;

namespace {

// Copies by pointer and length instead of stopping at a zero byte. The eight bytes of
// ToUnicode("A\xC9") hold zeros from the second byte on, and a C string copy would compare the "A"
// alone.
std::string bytes(const CBString& s) { return std::string(s.data(), s.size()); }

// Readable form of bytes for a failure line.
std::string shown(const std::string& s) {
    std::string r;
    // The loop variable is unsigned so that bytes from 0x80 up stay positive. 0xC9 as a signed
    // char would fail the upper test and print as FFFFFFC9 instead of \xC9.
    for (unsigned char c : s) {
        if (c < 32 || c >= 127) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            r += hex;
        } else {
            r += char(c);
        }
    }
    return r;
}

// Silent when the bytes agree. A difference is written and the scenario goes on, so its "done"
// line appears even after failures and the two have to be judged separately.
void expect(const std::string& what, const CBString& got, const std::string& want) {
    if (bytes(got) != want)
        Say("FAIL %s: got \"%s\" want \"%s\"\r\n", what.c_str(), shown(bytes(got)).c_str(), shown(want).c_str());
}

// A null want means the variable must not exist at all: one that is set but empty counts as a
// difference. Names are compared with their case, so b_foo and B_FOO are two variables here.
void expectEnv(const char* variable, const char* want) {
    const char* v = std::getenv(variable);
    if (!want && v) Say("FAIL %s set to \"%s\"\r\n", variable, v);
    if (want && (!v || std::strcmp(v, want) != 0)) Say("FAIL %s is \"%s\" want \"%s\"\r\n", variable, v ? v : "(unset)", want);
}

// Also noted in the file KIT_LOG names, when set: a curses screen clears what stood before it.
void show(const char* name, const CBString& value) {
    Say("%s=[%s]\r\n", name, shown(bytes(value)).c_str());
    if (const char* path = std::getenv("KIT_LOG")) {
        // Opened for append and closed again for each value, so lines from earlier calls stay and
        // the text is handed over even if the program stops soon after.
        if (FILE* f = std::fopen(path, "a")) {
            std::fprintf(f, "%s=[%s]\n", name, shown(bytes(value)).c_str());
            std::fclose(f);
        }
    }
}

// A negative code stands for "no such name" and becomes the empty string; other codes become one
// byte, so 168 gives "\xA8".
std::string byte(int code) { return code < 0 ? std::string() : std::string(1, char(code)); }

void names() {
    struct Case {
        const char* name;
        int crt;  // -1: empty
        int prt;
    };
    // Upper and lower case are mixed on purpose: "bel" and "hOrIzOnTaL" must be found like BELL
    // and HOR. Several names differ between screen and printer, such as LPIGRAPH with 8 and 130,
    // and EJECT has a code for the printer alone.
    const Case cases[] = {
        {"BELL", 7, 7},     {"bel", 7, 7},     {"CR", 13, -1},     {"CLEAR", 12, -1},  {"DI", 168, 168},
        {"DVER", 185, 185}, {"VERT", 170, 170}, {"DVERT", 10, -1},  {"XYZ", -1, -1},    {"", -1, -1},
        {"LPIGRAPH", 8, 130}, {"LF", 8, 10},  {"HOR", 169, 169},  {"hOrIzOnTaL", 169, 169},
        {"EOL", 23, -1},    {"ULOFF", 22, 22}, {"ULON", 11, 11},   {"UNDER", 26, -1},  {"ULC", 160, 160},
        {"DSBK", 173, 173}, {"SDBK", 174, 174}, {"CHAR", 12, 255}, {"EJECT", -1, 12},  {"GOFF", 133, 133},
        {"NL", 128, -1},    {"ZZ", -1, -1},    {"A", -1, -1},      {"\xC9", -1, -1},
    };
    for (const Case& c : cases) {
        expect(std::string("Crt ") + c.name, Crt(c.name), byte(c.crt));
        expect(std::string("Prt ") + c.name, Prt(c.name), byte(c.prt));
    }
    expect("Crt null", Crt(nullptr), "");
    expect("Prt null", Prt(nullptr), "");
    // Names of 1000 characters check that length does no harm. The Q's match nothing and give the
    // empty string, while BEL followed by 997 L's still gives 7.
    const std::string longName(1000, 'Q');
    expect("Crt long", Crt(longName.c_str()), "");
    const std::string longBell = "BEL" + std::string(997, 'L');
    expect("Crt long bell", Crt(longBell.c_str()), byte(7));
    // Every row of each table is reached by its own name.
    for (const crt* table : {aCrt, aPrt, aLine}) {
        // Each table ends at a row whose pattern is null; a new row has to go before it.
        for (const crt* row = table; row->pattern; ++row) {
            std::string name(row->pattern);
            // Cuts the pattern at its star, which leaves the shortest name the row can stand for.
            if (size_t star = name.find('*'); star != std::string::npos) name.resize(star);
            // Screen and line rows are looked up through Crt, printer rows through Prt. Line rows
            // are then asked of Prt as well, since both functions must answer them alike.
            CBString want = table == aPrt ? Prt(name.c_str()) : Crt(name.c_str());
            if (table == aLine && bytes(Prt(name.c_str())) != bytes(want))
                Say("FAIL line %s differs between Crt and Prt\r\n", name.c_str());
            // The result must be one byte equal to the row's own code, so a row hidden behind an
            // earlier match with a different code is reported. The cast keeps codes above 127 from
            // turning negative in the comparison.
            if (want.length() != 1 || static_cast<unsigned char>(want[0]) != row->code)
                Say("FAIL row %s gives %s\r\n", row->pattern, shown(bytes(want)).c_str());
        }
    }
}

// The cases form a chain: SysEnv(17, "NAME=value") answers with the value from before the call, so
// an expected result often comes from an earlier line. Moving or dropping one case changes what
// later ones should return.
void settings() {
    // b_lang starts at 3 and b_dateform at I (the test's environment).
    expect("LANG=2", SysEnv(17, "LANG=2"), "3");
    expectEnv("b_lang", "2");
    expect("lang read", SysEnv(17, "lang"), "2");
    expectEnv("b_lang", "2");
    expect("DATEFORM=E", SysEnv(17, "DATEFORM=E"), "I");
    expectEnv("b_dateform", "I");
    // A name that is no keyword is stored in capitals by SysEnv, so b_foo=1 creates B_FOO and
    // leaves b_foo unset. SetEnv below keeps the name as written, after which both exist side by
    // side.
    expect("b_foo=1", SysEnv(17, "b_foo=1"), "");
    expectEnv("B_FOO", "1");
    expectEnv("b_foo", nullptr);
    expect("SetEnv b_foo", SetEnv("b_foo", "1"), "1");
    expectEnv("b_foo", "1");
    expect("GetEnv b_foo", GetEnv("b_foo"), "1");
    expect("GetEnv lang", GetEnv("Lang"), "2");
    expect("GetEnv unset", GetEnv("b_nothing_here"), "");
    expect("GetEnv null", GetEnv(nullptr), "");
    // The name ends at the first equals sign, so the value is "two=2". The answer "1" is what
    // B_FOO held until then.
    expect("old value", SysEnv(17, "b_foo=two=2"), "1");
    expectEnv("B_FOO", "two=2");
    // Nothing after the equals sign removes the variable, and the answer is still its last value.
    expect("removed", SysEnv(17, "B_FOO="), "two=2");
    expectEnv("B_FOO", nullptr);
    // Bad arguments.
    expect("null", SysEnv(17, nullptr), "");
    expect("empty", SysEnv(17, ""), "");
    expect("=5", SysEnv(17, "=5"), "");
    // Expects the "2" stored by the first case, then finds b_lang gone. Reads of the language
    // therefore have to stand above this line.
    expect("LANG=", SysEnv(17, "LANG="), "2");
    expectEnv("b_lang", nullptr);
    // Keywords that may not be set through SETENV either.
    SetEnv("privlev", "9");
    expectEnv("b_privlev", nullptr);
    // A keyword goes to its b_ variable in small letters whatever case it is given in: WORK sets
    // b_work, and work with an empty value removes it.
    SetEnv("WORK", "/tmp/w");
    expectEnv("b_work", "/tmp/w");
    SetEnv("work", "");
    expectEnv("b_work", nullptr);
    // The character set: only GEMLO and OVRIN switch.
    expect("set before", SysEnv(101), "O");
    expect("CHARSET=GEMLO", SysEnv(17, "charset=gemlo"), "");
    expect("set gemlo", SysEnv(101), "G");
    expectEnv("b_charset", "gemlo");
    // An unknown set changes neither the active set nor b_charset, and the answer is the value
    // still in force.
    expect("CHARSET=LATIN", SysEnv(17, "CHARSET=LATIN"), "gemlo");
    expect("set still gemlo", SysEnv(101), "G");
    expectEnv("b_charset", "gemlo");
    // SetEnv switches the active set back to O but leaves b_charset at gemlo, so after this call
    // the variable does not tell which set is in use.
    SetEnv("CHARSET", "ovrin");
    expect("set ovrin", SysEnv(101), "O");
    expectEnv("b_charset", "gemlo");
    // The strftime flag.
    SysEnv(17, "STRTIME=glibc");
    if (!scr.bStrtime) Say("FAIL STRTIME=glibc left the flag clear\r\n");
    expectEnv("b_strtime", "glibc");
    // Any text other than the known ones must leave the flag as it was, which shows only because
    // the line above has just set it.
    SysEnv(17, "STRTIME=other");
    if (!scr.bStrtime) Say("FAIL STRTIME=other changed the flag\r\n");
    SetEnv("strtime", "gemlo");
    if (scr.bStrtime) Say("FAIL SetEnv strtime left the flag set\r\n");
    expectEnv("b_strtime", nullptr);
    Say("settings done\r\n");
}

// The letters and numbers come from counters that move on with each call, so the cases depend on
// their order and on nothing in the program having asked for a work name before.
void work() {
    const std::string slot = [] {
        char b[16];
        // Pads the number to at least three digits, so 7 gives "007".
        std::snprintf(b, sizeof b, "%03d", t_GetPid());
        return std::string(b);
    }();
    expect("###@ a", SysEnv(20, "TMP###@.DAT"), "TMP" + slot + "a.DAT");
    expect("###@ b", SysEnv(20, "TMP###@.DAT"), "TMP" + slot + "b.DAT");
    // The letters a and b are used up, and these 24 calls take c to z, so the next name starts
    // again at a.
    for (int i = 0; i < 24; ++i) SysEnv(20, "###@");
    // One pattern is replaced per call: the second ###@ stays in the name as it is.
    expect("###@ wraps", SysEnv(20, "W###@###@"), "W" + slot + "a###@");
    // The empty name uses a counter of its own, which starts at 001 although 26 letters have
    // already gone out.
    expect("empty", SysEnv(20, ""), "system.work" + slot + "001");
    expect("null", SysEnv(20, nullptr), "system.work" + slot + "002");
    // The run has eight x's in mixed case. The last six give way to the slot and number, and the
    // first two stay, with their case.
    expect("xxxxxx", SysEnv(20, "XxXxXxXX.tmp"), "Xx" + slot + "003.tmp");
    expect("point", SysEnv(20, "a.xxxxxx"), "a." + slot + "004");
    // After a point, six small x's are replaced but six capitals are not. This name and the plain
    // one below take no number from the counter.
    expect("upper point", SysEnv(20, "a.XXXXXX"), "a.XXXXXX");
    expect("plain", SysEnv(20, "name.dat"), "name.dat");
    // Numbers 001 to 004 are gone, so 995 calls use 005 to 999 and the next answer is 001 again.
    // Had one of the unchanged names taken a number, the last case would give 002.
    for (int i = 5; i <= 999; ++i) SysEnv(20, "");
    expect("wraps", SysEnv(20, ""), "system.work" + slot + "001");
    Say("work done\r\n");
}

void values() {
    expect("0", SysEnv(0), "26.04.21");
    // The expected value comes from the environment the test sets; without KIT_PRIV5 the answer
    // must be empty.
    expect("5", SysEnv(5), std::getenv("KIT_PRIV5") ? std::getenv("KIT_PRIV5") : "");
    expect("999", SysEnv(999), "");
    expect("-1", SysEnv(-1), "");
    // b_yes and b_no replace the built-in texts when they are set, so the expectation has to
    // follow the environment instead of being a constant.
    expect("8 yes", SysEnv(8, "0"), std::getenv("b_yes") ? std::getenv("b_yes") : "1YES");
    expect("8 no", SysEnv(8, "1"), std::getenv("b_no") ? std::getenv("b_no") : "1NO");
    expect("8 other", SysEnv(8, "2"), "");
    expect("14", SysEnv(14), "2");
    expect("15", SysEnv(15), "2");
    expect("19", SysEnv(19), b_BuildName());
    expect("22", SysEnv(22), "Y");
    expect("33", SysEnv(33), "-1");
    expect("100", SysEnv(100), "LINUX");
    expect("102", SysEnv(102), "L");
    expect("1002", SysEnv(1002), std::to_string(::geteuid()));
    expect("1003", SysEnv(1003), std::to_string(::getpid()));
    expect("1017", SysEnv(1017, "KIT_VALUE"), "Mixed Case");
    // Code 1017 reads the name exactly as given and does not map keywords: "lang" finds nothing
    // here, while SysEnv(17, "lang") would read b_lang.
    expect("1017 keyword", SysEnv(1017, "lang"), "");
    expect("1017 null", SysEnv(1017, nullptr), "");
    expect("7 long", SysEnv(7, "PRT123456"), "");
    expect("7 other", SysEnv(7, "LPT1"), "");
    expect("16 no variable", SysEnv(16, "PRT7"), "-1");
    expect("16 no printer", SysEnv(16, "CON"), "-1");
    // These answers depend on the machine, the user or the terminal, so they are printed for the
    // test to judge. Code 16 is the one in the list that is given a printer name; the rest get
    // null.
    for (int code : {1, 2, 3, 4, 6, 7, 10, 13, 16, 26, 32, 101, 103, 105, 106, 1001, 1010}) {
        char name[16];
        std::snprintf(name, sizeof name, "v%d", code);
        show(name, SysEnv(code, code == 16 ? "prt1" : nullptr));
    }
    show("v7prt", SysEnv(7, "prt1"));
    show("v7con", SysEnv(7, "con"));
    Say("values done\r\n");
}

// ON KEY armed and switched on shows in the trap word.
void keys() {
    // setjmp returns 0 when the trap is armed and comes back nonzero if it fires. The jump lands
    // in this frame, so the trap must not fire after keys() has returned.
    if (setjmp(OnKeyGoto(CInt32(int('k')), true))) {
        Say("FAIL trap fired\r\n");
        return;
    }
    OnKeyOn(true);
    const CBString on = SysEnv(21);
    // The trap word has ten characters, and the one at index 1 follows ON KEY: '1' after
    // OnKeyOn(true), '0' after OnKeyOn(false). The length is tested first so that the index is
    // valid.
    if (on.length() != 10 || on[1] != '1') Say("FAIL on: %s\r\n", on.c_str());
    OnKeyOn(false);
    const CBString off = SysEnv(21);
    if (off.length() != 10 || off[1] != '0') Say("FAIL off: %s\r\n", off.c_str());
    show("on", on);
    show("off", off);
    Say("keys done\r\n");
}

// A file that cannot be opened gives the empty string, which the caller's comparison then reports
// as a difference.
std::string fileBytes(const char* path) {
    std::string out;
    if (FILE* f = std::fopen(path, "rb")) {
        // An int, not a char, so that a data byte 0xFF is not taken for EOF.
        int c;
        while ((c = std::fgetc(f)) != EOF) out += char(c);
        std::fclose(f);
    }
    return out;
}

// Each mode change is followed by one printed line, and the file read at the end shows which line
// end was in force. A change answers with the mode before it: "3,2" gives 1 and the following
// "OPENNL=3,1" gives 2.
void openNl() {
    CBString a("a"), b("b");
    Open(3, "nl.txt", ORG_STREAM, ACC_WRITE, 0);
    Print(3, "sp", &a, PE_LINE);
    expect("103", SysEnv(103), "10");
    expect("3,2", _SetOpenNl("3,2"), "1");
    Print(3, "sp", &b, PE_LINE);
    expect("read back", SysEnv(17, "OPENNL=3,1"), "2");
    Print(3, "sp", &a, PE_LINE);
    // Mode 7 is accepted but reads back as 0 in the next call, and the line printed under it ends
    // in a carriage return alone.
    expect("3,7", _SetOpenNl("3,7"), "1");
    Print(3, "sp", &b, PE_LINE);
    // A channel without a mode also leaves 0, as the call after the next Print shows.
    expect("3 alone", _SetOpenNl("3"), "0");
    Print(3, "sp", &a, PE_LINE);
    expect("3 after", _SetOpenNl("3,1"), "0");
    // Closed before the file is read, because fileBytes opens it separately and would miss output
    // the channel still held.
    Close(3);
    expect("file", CBString(fileBytes("nl.txt")), "a\nb\r\na\nb\ra");
    // Bad channels change nothing.
    ::mkdir("fold", 0777);
    Open(4, "fold", ORG_FOLDER, ACC_READ, 0);
    // Channel 4 is open but is a folder, so "4" and "4,1" must be refused like the malformed,
    // closed and out-of-range channels in the list. The flags kept here prove that a refused call
    // left the channel alone.
    const uint32_t folderFlags = FileMngr->vFiles[4].iFlags;
    for (const char* text : {"0", "abc", "", "4", "4,1", "5,1", "-1,1", "99999999999999999999,1", "1000000,1"})
        expect(std::string("bad ") + text, _SetOpenNl(text), "");
    expect("null", _SetOpenNl(nullptr), "");
    if (FileMngr->vFiles[4].iFlags != folderFlags) Say("FAIL folder flags changed\r\n");
    Close(4);
    Say("opennl done\r\n");
}

void words() {
    struct Case {
        b_real x;
        const char* words;
    };
    // volatile keeps the compiler from working out 0/0 itself, so the NaN is made at run time.
    volatile int zero = 0;
    const b_real nan = b_real(zero) / b_real(zero);
    // English words end with a space, except for a bare "zero". The sign is dropped and the
    // fraction cut, not rounded: 999999.99 stays below a million. Values too large for a 64-bit
    // integer stop at 9223372036854775807, whatever their sign.
    const std::vector<Case> english = {
        {B_REAL(1000.), "one thousand "},
        {B_REAL(0.9), "zero"},
        {B_REAL(-21.), "twenty one "},
        {B_REAL(0.), "zero"},
        {B_REAL(7.), "seven "},
        {B_REAL(13.), "thirteen "},
        {B_REAL(110.), "one hundred ten "},
        {B_REAL(1000001.), "one million one "},
        {B_REAL(999999.99), "nine hundred ninety nine thousand nine hundred ninety nine "},
        {B_REAL(2000000000.), "two billion "},
        {nan, "zero"},
        {B_REAL(-1E20), "nine quintillion two hundred twenty three quadrillion three hundred seventy two trillion "
                        "thirty six billion eight hundred fifty four million seven hundred seventy five thousand "
                        "eight hundred seven "},
        {B_REAL(1E300), "nine quintillion two hundred twenty three quadrillion three hundred seventy two trillion "
                        "thirty six billion eight hundred fifty four million seven hundred seventy five thousand "
                        "eight hundred seven "},
    };
    // French texts have no space at the end. A leading "un" is left out before mille, so 1001 is
    // "mille un", and the long scale is used: 10^12 is "un billion" and 10^15 "mille billions".
    const std::vector<Case> french = {
        {B_REAL(71.), "soixante et onze"},
        {B_REAL(80.), "quatre-vingt"},
        {B_REAL(200.), "deux cents"},
        {B_REAL(1001.), "mille un"},
        {B_REAL(2000000.), "deux millions"},
        {B_REAL(1001000000.), "un milliard un million"},
        {B_REAL(0.), "z\xC9ro"},
        {B_REAL(21.), "vingt et un"},
        {B_REAL(70.), "soixante-dix"},
        {B_REAL(91.), "quatre-vingt onze"},
        {B_REAL(99.), "quatre-vingt dix-neuf"},
        {B_REAL(81.), "quatre-vingt un"},
        {B_REAL(101.), "cent un"},
        {B_REAL(2000.), "deux mille"},
        {B_REAL(1000000000000.), "un billion"},
        {B_REAL(1000000000000000.), "mille billions"},
        {B_REAL(-17.5), "dix-sept"},
        {nan, "z\xC9ro"},
    };
    // Language 2 selects the French table; every other language is checked against the English
    // one, so the test has to set the language before the program starts.
    const bool fr = getlang() == 2;
    for (const Case& c : fr ? french : english) expect(c.words, Num2words(c.x), c.words);
    // What no long holds comes out as its largest value in French too.
    if (fr) show("huge", Num2words(B_REAL(1E300)));
    Say("words done\r\n");
}

// Under the older set every conversion goes through that set's tables.
void gemloConversions() {
    // Every byte value except 0, which would end the C strings these functions take.
    const std::string all = [] {
        std::string s;
        for (int c = 1; c < 256; ++c) s += char(c);
        return s;
    }();
    const unsigned char* u = reinterpret_cast<const unsigned char*>(all.c_str());
    expect("ToUtf8", ToUtf8(all.c_str()), bytes(t_strgemlo2utf8(u)));
    // Guards the comparisons themselves: if both sets gave the same UTF-8, a conversion through
    // the wrong table would pass unnoticed.
    if (bytes(t_strgemlo2utf8(u)) == bytes(t_strovrin2utf8(u))) Say("FAIL the two sets agree\r\n");
    expect("ToIso8859", ToIso8859(all.c_str()), bytes(t_strgemlo2lt9(u)));
    expect("ToWin1252", ToWin1252(all.c_str()), bytes(t_strgemlo2win(u)));
    // The exception in this group: ToCp850 is expected to match the table of the other set even
    // while this one is active.
    expect("ToCp850", ToCp850(all.c_str()), bytes(t_strovrin2cp850(u)));
    expect("FromCp850", FromCp850(all.c_str()), bytes(t_strcp8502gemlo(u)));
    expect("FromIso8859", FromIso8859(all.c_str()), bytes(t_strlt92gemlo(u)));
    expect("FromWin1252", FromWin1252(all.c_str()), bytes(t_strwin2gemlo(u)));
    const CBString utf8 = ToUtf8(all.c_str());
    expect("FromUtf8", FromUtf8(utf8.c_str()), bytes(t_strutf82gemlo(reinterpret_cast<const unsigned char*>(utf8.c_str()))));
    const CBString wide = ToUnicode(all.c_str());
    // The length counts bytes, so it is divided by the size of a wchar_t, four on Linux. The copy
    // into a wstring gives aligned units and the closing zero that the table function's C string
    // needs.
    std::wstring units(size_t(wide.size()) / sizeof(wchar_t), L'\0');
    std::memcpy(units.data(), wide.data(), units.size() * sizeof(wchar_t));
    expect("FromUnicode", FromUnicode(wide), bytes(t_strwchar2gemlo(units.c_str())));
    expect("ToGemlo", ToGemlo(all.c_str()), all);
}

// The active set decides which half runs. The fixed bytes below hold for the program's own set
// alone, so the other set is compared with its tables instead.
void conversions() {
    if (scr.iCharSet == CS_GEMLO) {
        gemloConversions();
        Say("conversions done\r\n");
        return;
    }
    // e acute in the program's own set.
    expect("ToUtf8", ToUtf8("z\xC9ro"), "z\xC3\xA9ro");
    expect("FromUtf8", FromUtf8("z\xC3\xA9ro"), "z\xC9ro");
    expect("ToIso8859", ToIso8859("\xC9"), "\xE9");
    expect("FromIso8859", FromIso8859("\xE9"), "\xC9");
    expect("ToWin1252", ToWin1252("\xC9"), "\xE9");
    expect("FromWin1252", FromWin1252("\xE9"), "\xC9");
    expect("ToCp850", ToCp850("\xC9"), "\x82");
    expect("FromCp850", FromCp850("\x82"), "\xC9");
    const CBString wide = ToUnicode("A\xC9");
    // The length 8 is given because the literal holds zero bytes. Each character is one four-byte
    // unit, low byte first, and e acute becomes 0xE9, its Unicode number.
    expect("ToUnicode", wide, std::string("A\0\0\0\xE9\0\0\0", 8));
    // A C string of units ends with a whole unit 0.
    expect("FromUnicode", FromUnicode("A\0\0\0\xE9\0\0\0\0\0\0"), "A\xC9");
    expect("FromUnicode string", FromUnicode(wide), "A\xC9");
    // A string whose length ends inside a unit: the part unit is not read.
    expect("FromUnicode cut", FromUnicode(CBString(std::string("B\0\0\0C\0", 6))), "B");
    expect("FromUnicode empty", FromUnicode(nullptr), "");
    expect("ToGemlo ascii", ToGemlo("abc"), "abc");
    expect("FromGemlo", FromGemlo("\xC9"), "\xC9");
    expect("ToOvrin", ToOvrin("\xC9"), "\xC9");
    expect("FromOvrin", FromOvrin(nullptr), "");
    expect("null", ToUtf8(nullptr), "");
    show("gemlo", ToGemlo("\xC9"));
    show("virtual", VirtualFile((std::string(kit::Arg(2)) + "/data.txt").c_str()));
    show("linux", LinuxFile("data.txt"));
    Say("conversions done\r\n");
}

// Standard input as the test gives it: a pipe, or its end.
void yesno() {
    const CBString a = Yesno();
    Say("\r\nanswer=[%s]\r\n", a.c_str());
    // The second question reads on from the same input, so its answer shows what the first one
    // left there.
    if (Arg(2) == "TWICE") {
        const CBString b = Yesno();
        Say("\r\nanswer=[%s]\r\n", b.c_str());
    }
    Say("yesno done\r\n");
}

void streams() {
    show("stdin", SysEnv(34, "STDIN"));
    show("stdout", SysEnv(34, "stdout"));
    show("other", SysEnv(34, "stdfoo"));
    show("none", SysEnv(34));
    // Asks for standard input to be moved to a path that does not exist. The link of descriptor 0
    // and the second reading below show what the process really has afterwards.
    show("moved", SysEnv(34, "stdin,/missing/x"));
    char target[256] = {};
    // readlink writes no closing zero. Passing one byte less than the zero-filled buffer keeps the
    // text terminated even when the path is cut.
    const ssize_t n = ::readlink("/proc/self/fd/0", target, sizeof target - 1);
    Say("fd0=[%s]\r\n", n > 0 ? target : "?");
    show("after", SysEnv(34, "stdin"));
    Say("streams done\r\n");
}

// The terminal-bound values, on the back end the program started with.
void terminal() {
    show("size", SysEnv(26));
    show("class", SysEnv(7));
    show("con", SysEnv(7, "CON"));
    show("stdout", SysEnv(34, "stdout"));
    show("curses", SysEnv(36));
    TermRefresh();
    // The back end is asked for again after the switch, and the size too, because the answer of
    // the switching call alone would not show what is in force.
    if (Arg(2) == "SWITCH") {
        show("switch", SysEnv(36, "0"));
        show("now", SysEnv(36));
        show("size2", SysEnv(26));
        Say("switched\r\n");
    }
    if (Arg(2) == "ON") {
        show("switch", SysEnv(36, "1"));
        show("now", SysEnv(36));
        TermRefresh();
    }
    Say("terminal done\r\n");
    TermRefresh();
    b_ConGetW(0);
}

// Errmsg on the last line: a stacked key answers at once, then one typed.
void errmsg() {
    Say("top line\r\n");
    // The key has to be on the stack before Errmsg is called; otherwise the first question would
    // wait for typing like the second.
    t_StackWrite("q");
    const CBString first = Errmsg("Disk full");
    Say("first=[%s]\r\n", first.c_str());
    TermRefresh();
    const CBString second = Errmsg(CBString("Press a key"));
    Say("second=[%s]\r\n", second.c_str());
    Say("errmsg done\r\n");
    TermRefresh();
    b_ConGetW(0);
}

// A name that matches no branch writes nothing, so the missing "done" line is the sign of a
// mistyped scenario. The CURSES names share functions with the plain ones; what differs is the
// back end that main has chosen.
void vMAIN() {
    const std::string what = Arg(1);
    if (what == "NAMES") {
        names();
        Say("names done\r\n");
    } else if (what == "SETTINGS") {
        settings();
    } else if (what == "WORK") {
        work();
    } else if (what == "VALUES") {
        values();
    } else if (what == "KEYS") {
        keys();
    } else if (what == "OPENNL") {
        openNl();
    } else if (what == "WORDS") {
        words();
    } else if (what == "CONVERSIONS") {
        conversions();
    } else if (what == "YESNO") {
        yesno();
    } else if (what == "STREAMS") {
        streams();
    } else if (what == "LOGIN") {
        show("login", SysEnv(12));
        Say("login done\r\n");
    } else if (what == "TERMINAL" || what == "CURSESTERMINAL") {
        terminal();
    } else if (what == "ERRMSG" || what == "CURSESERRMSG") {
        errmsg();
    } else if (what == "CURSESYESNO") {
        yesno();
        TermRefresh();
        b_ConGetW(0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    kit::Program p;
    p.source = "control.b";
    p.mainProc = vMAIN;
    // The back end is fixed before kit::Main starts the program, so the scenario name is examined
    // here and not in vMAIN. The count is tested first because there may be no argument.
    p.curses = argc > 1 && strncasecmp(argv[1], "curses", 6) == 0;
    return kit::Main(argc, argv, p);
}
