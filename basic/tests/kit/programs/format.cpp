// Numbers under pictures in a running program. Each scenario (first argument) checks its table
// against the texts this build must give, writes "FAIL" and the case for every difference, and
// ends with "<scenario> done".
#include <cstdio>
#include <cstring>
#include <string>

#include "base/scr.h"
#include "basic/format.h"
#include "basic/tests/kit/kit.h"

using namespace ovrin;
using kit::Arg;
using kit::Say;

namespace {

b_real real(const char* text) { return b_TextToReal(text); }
std::string str(const CBString& s) { return std::string(s.data(), size_t(s.length())); }

// Made by division because b_real is a decimal in one build and a double in the other, and this
// form serves both.
const b_real kInf = b_real(1) / b_real(0);
// IEEE arithmetic leaves the sign of 0/0 open, so no check may depend on it.
const b_real kNaN = b_real(0) / b_real(0);

// The field alone: decoded from the picture, rendered once.
std::string field(const char* picture, b_real x) {
    // b_DecodeFormat moves the position it is given past the field, so it gets a copy and the
    // caller's pointer stays put.
    const char* p = picture;
    using_format f{};
    // No wanted text reads like this, so a picture the decoder refuses shows up as an ordinary
    // FAIL.
    if (!b_DecodeFormat(&p, &f)) return "(no field)";
    CBString out;
    // Rendering uses up the counters in f, which is why each call decodes the picture anew.
    b_Format(&out, &f, x);
    return str(out);
}

struct Row {
    const char* picture;
    const char* value;  // read by the run time's reader, the same digits in both builds
    const char* want;
};

// Taking the array by reference lets N follow from the table, so rows can be added without keeping
// a count.
template <size_t N>
void rows(const Row (&table)[N]) {
    for (const auto& r : table) {
        std::string got = field(r.picture, real(r.value));
        if (got != r.want) Say("FAIL %s with %s: got [%s] want [%s]\r", r.picture, r.value, got.c_str(), r.want);
    }
}

// A difference is only reported, not fatal: the checks after it still run, and one run shows them
// all.
void same(const char* what, const std::string& got, const std::string& want) {
    if (got != want) Say("FAIL %s: got [%s] want [%s]\r", what, got.c_str(), want.c_str());
}

// A value that does not fit is written whole after "% " instead of being cut. 1234.5 needs four
// integer places and ###.## has three, so the result is "% 1234.5", longer than the picture. The
// FAIL text shows both results in brackets because leading and trailing blanks count.
void table() {
    // A sign needs a place of its own. Under ###> the opening bracket takes a digit place, so -12
    // gives "<12>" and -123 is refused. With carets, a large value is scaled until its whole part
    // fits: 123456789 under ## becomes 12.35 with exponent 7. The carets give the length of the
    // exponent text, so four write E+03, five E+007 and two E0. Decimals are rounded before the
    // sign is chosen: -0.001 under ##.## gives 0.00, while -0.4 under ### keeps its sign as -0.
    const Row both[] = {
        {"###.##", "3.14159", "  3.14"},
        {"###.##", "-3.14159", " -3.14"},
        {"###.##", "1234.5", "% 1234.5"},
        {"###.##", "2.345", "  2.35"},
        {"**##.##", "3.5", "***3.50"},
        {"**##.##", "-3.5", "% -3.5"},
        {"$$###.##", "12.3", "  $12.30"},
        {"$$###.##", "-12.3", "% -12.3"},
        {"$$999", "42", "$0042"},
        {"99999", "42", "00042"},
        {"#,###,###", "1234567", "1,234,567"},
        {"#,###,###", "1234", "    1,234"},
        {"#,###,###", "12345678", "% 12345678"},
        {"###-", "-12", " 12-"},
        {"###-", "12", " 12 "},
        {"###+", "12", " 12+"},
        {"###+", "0", "  0 "},
        {"###+", "-12", " 12-"},
        {"##.##CR", "-1", " 1.00CR"},
        {"##.##CR", "1", " 1.00  "},
        {"##.##DB", "-1", " 1.00DB"},
        {"###>", "-12", "<12>"},
        {"###>", "12", " 12 "},
        {"###>", "-123", "% -123"},
        {"ZZ##", "0", "    "},
        {"ZZ##", "7", "   7"},
        {"**Z##", "7", "****7"},
        {"##.##", "0", " 0.00"},
        {"##.##", "-0.001", " 0.00"},
        {"###", "2.5", "  3"},
        {"###", "-2.5", " -3"},
        {"###", "-0.4", " -0"},
        {"###", "1000", "% 1000"},
        {"#.###", "1.2", "1.200"},
        {".##", "0.5", "% 0.5"},
        {".##^^^^", "0.5", "% 0.5"},
        {"##.##^^^^^", "123456789", "12.35E+007"},
        {"##.##^^^^", "12345", "12.35E+03"},
        {"##.##^^^^", "0.0123", "12.30E-03"},
        {"##.##^^^^", "0.01", "10.00E-03"},
        {"##.##^^^^", "5", " 5.00E+00"},
        {"##.##^^^^", "-5", "-5.00E+00"},
        {"##.##^^^^", "-500", "% -500"},
        {"##.##^^^^", "-0.5", "-0.50E+00"},
        {"##.##^^^^", "0", " 0.00E+00"},
        {"###^^^^", "2.5", "  3E+00"},
        {"###^^^^", "123456", "123E+03"},
        {"#.#^^", "1.5", "1.5E0"},
        {"**#.#^^^^", "1.5", "% 1.5"},
        {"###.##", "1E20", "% 1e+20"},
    };
    rows(both);

#if defined(OVRIN_BASIC_BCD)
    // Two carets leave one character after the E, so exponent -7 has no place for its sign. Four
    // leave a sign and two digits, too few for an exponent near -383. Both values are refused, and
    // the decimal writes its exponent without a leading zero.
    const Row decimal[] = {
        // Halves go up.
        {"###.##", "-2.345", " -2.34"},
        {"#.#^^", "0.00000015", "% 1.5e-7"},
        {"##.##^^^^", "1E-383", "% 1e-383"},
    };
#else
    // The same refusals as in the decimal build, but a double's exponent has at least two digits,
    // as in C's printf: e-07 where the decimal has e-7.
    const Row decimal[] = {
        // The double nearest -2.345 lies below it.
        {"###.##", "-2.345", " -2.35"},
        {"#.#^^", "0.00000015", "% 1.5e-07"},
        {"##.##^^^^", "1E-320", "% 1e-320"},
    };
#endif
    rows(decimal);

    // Values with no digits to write.
    same("infinity", field("###.##", kInf), "% inf");
    same("-infinity", field("###.##", -kInf), "% -inf");
    // Dividing by ten never makes an infinity smaller, so scaling alone cannot fit it to the
    // picture. It has to be refused as it is without carets.
    same("infinity with exponent", field("##.##^^^^", kInf), "% inf");
    same("-infinity with exponent", field("##.##^^^^", -kInf), "% -inf");
#if defined(OVRIN_BASIC_BCD)
    // A NaN stands for no value; it takes the place of the largest decimal.
    same("NaN", field("###", kNaN), "% 9.999999999999000e+384");
    // With decimals the value is rounded first, and the rounding gives 0 for no value.
    same("NaN with decimals", field("##.##", kNaN), " 0.00");
    // Here the number that stands for no value is passed directly, and must take the same path as
    // the NaN above.
    same("no value with decimals", field("##.##", 9.999999999999E384DD), " 0.00");
#else
    same("NaN", field("###", kNaN), "% nan");
    // C's printf may write a negative NaN as "-nan". The text wanted here has no sign, whichever
    // sign kNaN itself carries.
    same("-NaN", field("###", -kNaN), "% nan");
    same("NaN with decimals", field("##.##", kNaN), "% nan");
#endif

    // Wide pictures: every digit of a large value, and a value padded to a thousand places.
    std::string wide(400, '#');
    std::string big = field(wide.c_str(), real("1E300"));
#if defined(OVRIN_BASIC_BCD)
    std::string digits = "1" + std::string(300, '0');
#else
    // The double's own digits, all 301 of them.
    char exact[400];
    // 1E300 is not exact as a double, so its later digits are not zeros. The wanted text comes
    // from printf for that reason, and 301 digits with the closing NUL fit the 400 bytes.
    std::snprintf(exact, sizeof exact, "%.0f", 1E300);
    std::string digits = exact;
#endif
    // 99 blanks and 301 digits make up the 400 places.
    same("1E300 in 400 places", big, std::string(99, ' ') + digits);
    // The 99 blanks above are right only for 301 digits. This tells a wrong expectation from a
    // wrong rendering.
    if (digits.size() != 301) Say("FAIL 1E300 has %zu digits\r", digits.size());
    std::string thousand(1000, '#');
    // 12.5 rounds to 13 without decimals, so 998 blanks and two digits fill the thousand places.
    same("thousand places", field(thousand.c_str(), real("12.5")), std::string(998, ' ') + "13");

    // The picture around the field.
    same("Format text around", str(Format(real("1234.5"), "Total ###.## end")), "Total % 1234.5 end");
    // Without a numeric field the text is copied and the value follows at its end, marked as
    // refused.
    same("Format no field", str(Format(real("5"), "abc")), "abc% 5");
    // A string field character ahead of the numeric field refuses the whole picture: even the "a"
    // before it is dropped. The next two checks want the same for a backslash and an apostrophe.
    same("Format string field first", str(Format(real("5"), "a!##")), "% 5");
    same("Format backslash first", str(Format(real("5"), CBString("\\##"))), "% 5");
    same("Format quote first", str(Format(real("5"), "'##")), "% 5");
    same("Format int", str(Format(42, "##.##")), "42.00");
    same("Format int string", str(Format(-7, CBString("[###]"))), "[ -7]");
    // One value fills one field. Output stops where a second field would begin, but the text
    // between the two is still written.
    same("Format second field", str(Format(real("1"), "#.# and #.#")), "1.0 and ");
    // $$ begins a second field and ends the output, while the single $ in the next check is plain
    // text.
    same("Format second currency", str(Format(real("1"), "#.# $$#")), "1.0 ");
    same("Format one currency", str(Format(real("1"), "#.# $ x")), "1.0 $ x");
    // The decoder refuses a field that begins with a comma. The value is written as refused at
    // that point, the comma follows as text, and ## then counts as a second field and ends the
    // output.
    same("Format refused field", str(Format(real("1"), "a,##")), "a% 1,");
    // Carets without digit places before them are text, so this picture has no field and the value
    // comes last.
    same("Format exponent only", str(Format(real("5"), "^^^^^")), "^^^^^% 5");
    same("Format empty", str(Format(real("5"), "")), "% 5");
    // A null picture has to act like the empty one above. The cast selects the const char* form.
    same("Format null", str(Format(real("5"), static_cast<const char*>(nullptr))), "% 5");

    // Decimal text.
    same("%.14DG", str(b_PrintDecimal("%.14DG", real("1.5"))), "1.5");
    same("%Da", str(b_PrintDecimal("%Da", real("1234.5"))), "1234.5");
    char small[4];
    // The count returned is that of the full text, as with snprintf: "% 1234.5" has 8 characters.
    // The buffer of 4 keeps three of them and the NUL, "% 1".
    int n = b_PrintDecimal(small, sizeof small, "%% %Da", real("1234.5"));
    if (n != 8) Say("FAIL cut count %d\r", n);
    same("cut text", small, "% 1");
    CBString wrong;
    b_WrongFormat(&wrong, real("-2.5"));
    same("b_WrongFormat", str(wrong), "% -2.5");
    // A format that would read another argument gives nothing.
    same("bad format", str(b_PrintDecimal("%s", real("1"))), "");
    same("two conversions", str(b_PrintDecimal("%Da %Da", real("1"))), "");
}

// The decimal character ',' (OPTION COMMA, which also switches LC_NUMERIC).
void comma() {
    // The option is state of the whole run time, so it stays on for every check until
    // OptionNocomma below.
    OptionComma();
    // Only the output changes. Pictures keep the point for decimals and the comma for groups, and
    // the value texts keep their point too, so the reader must still take 3.14159 as before.
    const Row rowsComma[] = {
        {"#,###,###", "1234567", "1.234.567"},
        {"###.##", "3.14159", "  3,14"},
        {"##.##^^^^", "12345", "12,35E+03"},
        {"###.##", "1234.5", "% 1234,5"},
    };
    rows(rowsComma);
    same("Format comma", str(Format(real("1234.5"), "Total ###.## end")), "Total % 1234,5 end");
    same("%.14DG comma", str(b_PrintDecimal("%.14DG", real("1.5"))), "1,5");
    char buf[16];
    b_PrintDecimal(buf, sizeof buf, "%.14DG", real("-0.25"));
    same("buffer comma", buf, "-0,25");
    OptionNocomma();
    // Shows that the point is back after the option is switched off.
    same("%.14DG nocomma", str(b_PrintDecimal("%.14DG", real("1.5"))), "1.5");
    // The currency character of the settings.
    Ovrin->cCurrency = '#';
    // The picture still asks for the currency with $$; only the character written comes from the
    // setting.
    same("currency", field("$$##.##", real("3")), "  #3.00");
    Ovrin->cCurrency = '$';
}

struct Decoded {
    const char* picture;
    int result;
    int advance;  // characters the position moves
    // Compared only when result is 1, so the refused pictures leave it empty.
    using_format want;
};

// Compares member by member because memcmp would include any padding, which decode() fills with a
// pattern.
bool equal(const using_format& a, const using_format& b) {
    return a.bDollar == b.bDollar && a.bDoubleZ == b.bDoubleZ && a.bComma == b.bComma &&
           a.bComplete == b.bComplete && a.cSign == b.cSign && a.cFill == b.cFill &&
           a.iDecimals == b.iDecimals && a.iExponent == b.iExponent && a.iIntegers == b.iIntegers &&
           a.iWidth == b.iWidth;
}

// The decoder alone, field by field: bDollar, bDoubleZ, bComma, bComplete, cSign, cFill,
// iDecimals, iExponent, iIntegers, iWidth.
void decode() {
    // A comma counts as a place: $$#,### has 2 + 1 + 1 + 3 = 7 integers, and the point, two
    // decimals and the sign bring the width to 11. The width can exceed the advance, as in 99.9>,
    // with 6 against 5. A lone caret is left unread, and so is a sixth one. A single C or D after
    // the digits is left unread too, but clears bComplete.
    const Decoded cases[] = {
        {"**Z##", 1, 5, {false, false, false, true, 0, '*', 0, 0, 5, 5}},
        {"**$##", 1, 3, {false, false, false, false, 0, '*', 0, 0, 2, 2}},
        {",##", 0, 0, {}},
        {"Z##", 0, 0, {}},
        {"*#", 0, 0, {}},
        {"$#", 0, 0, {}},
        {"##^^^^^^", 1, 7, {false, false, false, true, 0, ' ', 0, 5, 2, 7}},
        {"##^", 1, 2, {false, false, false, true, 0, ' ', 0, 0, 2, 2}},
        {"$$#,###.##-", 1, 11, {true, false, true, true, '-', ' ', 2, 0, 7, 11}},
        {"**$$##.#+", 1, 9, {true, false, false, true, '+', '*', 1, 0, 6, 9}},
        {"##.##cr", 1, 7, {false, false, false, true, 'C', ' ', 2, 0, 2, 7}},
        {"##DB x", 1, 4, {false, false, false, true, 'D', ' ', 0, 0, 2, 4}},
        {"##C", 1, 2, {false, false, false, false, 0, ' ', 0, 0, 2, 2}},
        {"##Dx", 1, 2, {false, false, false, false, 0, ' ', 0, 0, 2, 2}},
        {"99.9>", 1, 5, {false, false, false, true, '>', ' ', 1, 0, 2, 6}},
        {"##9", 1, 3, {false, false, false, true, 0, '0', 0, 0, 3, 3}},
        {"zZ##", 1, 4, {false, true, false, true, 0, ' ', 0, 0, 4, 4}},
        {"$$ZZ#", 1, 5, {true, false, false, true, 0, ' ', 0, 0, 5, 5}},
        {"#.#,#", 1, 5, {false, false, true, true, 0, ' ', 3, 0, 1, 5}},
        {"#..#", 1, 4, {false, false, false, true, 0, ' ', 1, 0, 1, 4}},
        {".##", 1, 3, {false, false, false, true, 0, ' ', 2, 0, 0, 3}},
        {"**", 1, 2, {false, false, false, true, 0, '*', 0, 0, 2, 2}},
        {"###x", 1, 3, {false, false, false, true, 0, ' ', 0, 0, 3, 3}},
    };
    for (const auto& c : cases) {
        const char* p = c.picture;
        using_format f;
        // Starts from a pattern instead of zeros, so a member the decoder forgets to set does not
        // pass as a correct 0 or false.
        std::memset(&f, 0x55, sizeof f);
        int r = b_DecodeFormat(&p, &f);
        // The position is checked for refused pictures as well: it must not move at all.
        if (r != c.result || p - c.picture != c.advance)
            Say("FAIL decode %s: result %d advance %d\r", c.picture, r, int(p - c.picture));
        else if (r == 1 && !equal(f, c.want))
            Say("FAIL decode %s: %d %d %d %d %d '%c' %d %d %d %d\r", c.picture, f.bDollar, f.bDoubleZ, f.bComma,
                f.bComplete, f.cSign, f.cFill ? f.cFill : '0', f.iDecimals, f.iExponent, f.iIntegers, f.iWidth);
    }
    // The counters are working counters: a second value needs the record decoded again.
    const char* p = "$$##.##";
    using_format f{};
    b_DecodeFormat(&p, &f);
    // f keeps the freshly decoded counters. Each rendering works on copy, which is filled from f
    // again before the second value.
    using_format copy = f;
    CBString a, b;
    b_Format(&a, &copy, real("1.5"));
    copy = f;
    b_Format(&b, &copy, real("-1.5"));
    same("copy 1", str(a), "  $1.50");
    same("copy 2", str(b), "% -1.5");
}

void vMAIN() {
    std::string what = Arg(1);
    STEP(10, nullptr, 1);
    if (what == "TABLE") table();
    else if (what == "COMMA") comma();
    else if (what == "DECODE") decode();
    else return;
    // Written after failures too: it says that the scenario ran to its end, not that it passed. An
    // unknown argument returns above without it.
    Say("%s done\r", what.c_str());
}

}  // namespace

KIT_MAIN(.source = "format.b", .mainProc = vMAIN)
