// The string functions in a running program. Each scenario (first argument) checks its cases,
// writes "FAIL" and the case for every difference, and ends with "<scenario> done".
//
// The table's texts write | for the field delimiter and ^ for the subfield delimiter. Every row
// runs through every form of its function: each string argument once as a CBString and once as a
// char const*, in every combination, and each form must give the expected bytes.
#include <climits>
#include <clocale>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/scr.h"
#include "basic/strings.h"
#include "basic/tests/kit/kit.h"

using namespace ovrin;
using kit::Arg;
using kit::Say;

namespace {

// | and ^ to the delimiter bytes in force.
std::string fields(const std::string& s) {
    // The delimiters are read at each call, so the same text gives other bytes once ExtDelims has
    // changed them. With 0xDE and 0xDD in force, "A^B|C" becomes A, 0xDD, B, 0xDE, C. A row's text
    // can't hold a bar or caret that is meant as itself while other delimiters are in force.
    std::string r(s);
    for (char& c : r) {
        if (c == '|') c = char(b_cField);
        else if (c == '^') c = char(b_cSub);
    }
    return r;
}

// Readable form of bytes for a failure line.
std::string shown(const std::string& s) {
    std::string r;
    // Unsigned, so that a byte such as 0xC1 counts as 193 in the range test and prints as \xC1. A
    // negative char would be widened to an int and print as FFFFFFC1.
    for (unsigned char c : s) {
        // Delimiters are tested before the range, because 0xDE and 0xDD lie above 126 and would
        // otherwise come out as hex.
        if (c == b_cField) r += '|';
        else if (c == b_cSub) r += '^';
        else if (c < 32 || c >= 127) {
            // A backslash, an x, two digits and the closing zero take five bytes.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            r += hex;
        } else r += char(c);
    }
    return r;
}

// Takes the length from size(), so a zero byte inside the string doesn't cut the copy short.
std::string bytes(const CBString& s) { return std::string(s.data(), s.size()); }

// Compares length and content, zero bytes included. In the message shown() turns a zero byte into
// \x00, so %s doesn't stop there. The two lengths count the raw bytes, not the printed characters,
// which tells apart texts that look alike.
void expect(const std::string& what, const CBString& got, const std::string& want) {
    if (bytes(got) != want)
        Say("FAIL %s: got \"%s\" (%zu) want \"%s\" (%zu)\r", what.c_str(), shown(bytes(got)).c_str(),
            got.size(), shown(want).c_str(), want.size());
}

// One argument in both forms. The CBString is built from the bytes, so a zero byte stays in it.
struct Both {
    CBString string;
    std::string c;
    explicit Both(const std::string& s) : string(s), c(s) {}
};

using One = std::function<CBString(const Both&, bool)>;
using Two = std::function<CBString(const Both&, bool, const Both&, bool)>;
using Three = std::function<CBString(const Both&, bool, const Both&, bool, const Both&, bool)>;

// One case of the table. Exactly one of the three functions is set, the others are nullptr, and
// strings must hold at least as many entries as that function takes, since run() indexes them
// without a check.
struct Row {
    std::string what;
    std::vector<std::string> strings;  // the string arguments, | and ^ for the delimiters
    std::string want;
    One one;
    Two two;
    Three three;
};

// Makes 2, 4 or 8 calls for a row, depending on whether its function takes one, two or three
// strings. Delimiters are translated here and not when the row is built, so the bytes in force at
// the time of the run count.
void run(const Row& r) {
    std::vector<Both> a;
    for (const auto& s : r.strings) a.emplace_back(fields(s));
    const std::string want = fields(r.want);
    // Indexed by the same bool that picks the form: false is the char const*, true the CBString.
    static const char* const form[] = {"char*", "CBString"};
    if (r.one) {
        for (bool x : {false, true}) expect(r.what + " [" + form[x] + "]", r.one(a[0], x), want);
    } else if (r.two) {
        for (bool x : {false, true})
            for (bool y : {false, true})
                expect(r.what + " [" + form[x] + "," + form[y] + "]", r.two(a[0], x, a[1], y), want);
    } else {
        // Reached when neither one nor two is set, so three must be: calling an empty
        // std::function throws std::bad_function_call.
        for (bool x : {false, true})
            for (bool y : {false, true})
                for (bool z : {false, true})
                    expect(r.what + " [" + form[x] + "," + form[y] + "," + form[z] + "]",
                           r.three(a[0], x, a[1], y, a[2], z), want);
    }
}

// Wraps a generic callable so that one row covers both overloads. f must accept a CBString and a
// char const*, which is why the rows pass lambdas with auto&& parameters; the overload is chosen
// when each branch is compiled.
template <class F>
One one(F f) {
    return [f](const Both& s, bool asString) { return asString ? f(s.string) : f(s.c.c_str()); };
}

template <class F>
Two two(F f) {
    // The lambda's return type is deduced, so f must return the same type in the four
    // combinations. The first test takes the case of two CBStrings, so the next two each mean
    // exactly one.
    return [f](const Both& s, bool x, const Both& t, bool y) {
        if (x && y) return f(s.string, t.string);
        if (x) return f(s.string, t.c.c_str());
        if (y) return f(s.c.c_str(), t.string);
        return f(s.c.c_str(), t.c.c_str());
    };
}

template <class F>
Three three(F f) {
    return [f](const Both& s, bool x, const Both& t, bool y, const Both& u, bool z) {
        // Fixes the form of the first string, then chooses among the four forms of the other two,
        // so eight combinations need four returns. It captures by reference, which holds because
        // it is called before the enclosing lambda returns.
        auto pick = [&](auto&& ss) {
            if (y && z) return f(ss, t.string, u.string);
            if (y) return f(ss, t.string, u.c.c_str());
            if (z) return f(ss, t.c.c_str(), u.string);
            return f(ss, t.c.c_str(), u.c.c_str());
        };
        return x ? pick(s.string) : pick(s.c.c_str());
    };
}

// Rows for each kind of call.
Row ext(const char* s, int f, int sub, const char* want) {
    // The rows expect positions to count from 1 and a subfield of 0 or less to mean the whole
    // field: from "A^B|C^D^E|F", 2 and 3 give E, 2 and 0 give C^D^E. A position that isn't there,
    // or a field below 1, gives an empty string.
    return {std::string("Ext ") + s + " " + std::to_string(f) + " " + std::to_string(sub), {s}, want,
            one([=](auto&& x) { return Ext(x, f, sub); }), nullptr, nullptr};
}
Row del(const char* s, int f, int sub, const char* want) {
    // Deleting a field's sole subfield is expected to take the field along: "A|B|C" with 2, 1
    // becomes "A|C". In "A|B^|C" an empty second subfield remains, so the result is "A||C". A
    // field past the end changes nothing, but a field below 1 empties the whole string.
    return {std::string("Del ") + s + " " + std::to_string(f) + " " + std::to_string(sub), {s}, want,
            one([=](auto&& x) { return Del(x, f, sub); }), nullptr, nullptr};
}
Row ins(const char* s, int f, int sub, const char* t, const char* want) {
    // The new text is expected after the given position, with delimiters added to reach it: "A"
    // with 1, 3 becomes "A^^^X", and field 0 puts it in front. Delimiters left at the very end are
    // dropped, so inserting an empty text at field INT_MAX must return "A|B" and not a huge
    // string.
    return {std::string("Ins ") + s + " " + std::to_string(f) + " " + std::to_string(sub) + " " + t,
            {s, t}, want, nullptr, two([=](auto&& x, auto&& y) { return Ins(x, f, sub, y); }), nullptr};
}
Row rep(const char* s, int f, int sub, const char* t, const char* want) {
    // Unlike in Ext, a subfield of 0 or less is expected to mean the first one: "A^B|C^D^E|F" with
    // 2, 0 becomes "A^B|X^D^E|F". Trailing delimiters go as in Ins, so emptying field 2 of "A^B|C"
    // leaves "A^B".
    return {std::string("Rep ") + s + " " + std::to_string(f) + " " + std::to_string(sub) + " " + t,
            {s, t}, want, nullptr, two([=](auto&& x, auto&& y) { return Rep(x, f, sub, y); }), nullptr};
}
Row ovr(const char* s, int p, int n, const char* t, const char* want) {
    // The rows expect blanks up to position p, then exactly n characters of t, cut or filled with
    // blanks. "AB" with 5, 2 and "x" gets two blanks to reach position 5, then "x ". With n at 0
    // or below the filling up to p still happens: "A" with 3, 0 becomes "A ".
    return {std::string("Ovr ") + s + " " + std::to_string(p) + " " + std::to_string(n) + " " + t,
            {s, t}, want, nullptr, two([=](auto&& x, auto&& y) { return Ovr(x, p, n, y); }), nullptr};
}
Row replace(const char* s, const char* f, const char* r, const char* want) {
    // Replaced text must not be searched again: "abab" with "ab" to "abab" gives "abababab" and
    // ends. An empty search string leaves the text as it is.
    return {std::string("Replace ") + s + " " + f + " " + r, {s, f, r}, want, nullptr, nullptr,
            three([](auto&& x, auto&& y, auto&& z) { return Replace(x, y, z); })};
}
// Any function of one string and ints.
template <class F>
Row with(const std::string& what, const char* s, const std::string& want, F f) {
    // The label is written by hand and must name the numbers, since those are hidden inside f.
    return {what + " " + s, {s}, want, one(f), nullptr, nullptr};
}

// Expects the default delimiters and a decimal point in Str, so it can't follow a change of either
// in the same process.
void table() {
    const std::string ab200k = [] {
        std::string r;
        for (int i = 0; i < 100000; ++i) r += "ab";
        return r;
    }();
    // Some expected values are easy to misread. Right takes a start position and not a count, so
    // Right 3 of ABCDEF is CDEF. Mid 0 3 gives AB, because position 0 uses up one of the three,
    // while Mid -5 3 starts at 1 and gives ABC. Cpad puts the odd blank on the right. Trim also
    // shrinks inner runs of blanks to one but leaves tabs alone.
    const std::vector<Row> rows = {
        // Fields: the worked cases.
        ext("A^B|C^D^E|F", 2, 0, "C^D^E"),
        ext("A^B|C^D^E|F", 2, 3, "E"),
        ext("A^B", 1, 2, "B"),
        ext("|A", 1, 0, ""),
        ext("A|B^|C", 2, 0, "B^"),
        ext("A|B^|C", 2, 2, ""),
        ext("A|B^C", 2, 2, "C"),
        ext("A|B^C", 2, 3, ""),
        ext("A|B|", 3, 0, ""),
        ext("A|B", 3, 0, ""),
        ext("A|B", 0, 0, ""),
        ext("A|B", -1, 1, ""),
        ext("A|B", INT_MAX, 0, ""),
        ext("A|B", 1, INT_MAX, ""),
        ext("A^B|C", 1, -1, "A^B"),
        ext("", 1, 0, ""),
        ext("|^|", 2, 1, ""),
        del("A^B|C^D^E|F", 2, 0, "A^B|F"),
        del("A^B|C^D^E|F", 2, 1, "A^B|D^E|F"),
        del("A^B|C^D^E|F", 1, 1, "B|C^D^E|F"),
        del("A^B|C^D^E|F", 2, 3, "A^B|C^D|F"),
        del("A^B|C^D^E|F", 2, 2, "A^B|C^E|F"),
        del("A|B|C", 2, 1, "A|C"),
        del("A|B^|C", 2, 1, "A||C"),
        del("A|B|", 2, 0, "A"),
        del("A|B|C", 1, 0, "B|C"),
        del("A|B|C", 3, 0, "A|B"),
        del("A|B|C", 4, 0, "A|B|C"),
        del("A|B|C", 2, 2, "A|B|C"),
        del("A|B|C", 2, -1, "A|C"),
        del("A|B|C", 0, 0, ""),
        del("A|B|C", -1, 1, ""),
        del("A|B|C", INT_MAX, INT_MAX, "A|B|C"),
        del("A|B|C", 1, INT_MAX, "A|B|C"),
        del("A", 1, 0, ""),
        del("A", 1, 1, ""),
        del("|B", 1, 0, "B"),
        del("A|B^^", 1, 0, "B"),
        del("|^|", 1, 0, ""),
        del("", 1, 0, ""),
        ins("A|B|C", 1, 0, "X", "A|X|B|C"),
        ins("A|B|C", 0, 0, "X", "X|A|B|C"),
        ins("A|B|C", 4, 0, "X", "A|B|C||X"),
        ins("A^B|C^D^E|F", 1, 1, "X", "A^X^B|C^D^E|F"),
        ins("A", 1, 3, "X", "A^^^X"),
        ins("", 2, 1, "X", "|^X"),
        ins("A|B", 0, 1, "X", "X|A|B"),
        ins("A|B", -1, -1, "X", "X|A|B"),
        ins("A|B", 2, 0, "", "A|B"),
        ins("A|B", 5, 3, "", "A|B"),
        ins("A|B", INT_MAX, 0, "", "A|B"),
        ins("A|B", 2, INT_MAX, "", "A|B"),
        ins("A|B", 1, 0, "X^Y|Z", "A|X^Y|Z|B"),
        ins("A|B", 2, 0, "X|^", "A|B|X"),
        ins("A|B", 1, 1, "", "A^|B"),
        ins("", 0, 0, "X", "X"),
        ins("", 1, 0, "X", "|X"),
        rep("A^B|C^D^E|F", 2, 0, "X", "A^B|X^D^E|F"),
        rep("A|B|C", 3, 2, "X", "A|B|C^X"),
        rep("A^B|C", 2, 1, "", "A^B"),
        rep("A^B|C", 0, 0, "X", "X^B|C"),
        rep("A^B|C", -1, -1, "X", "X^B|C"),
        rep("A|B", 3, 2, "X", "A|B|^X"),
        rep("A|B", 1, 3, "X", "A^^X|B"),
        rep("A|B", INT_MAX, 0, "", "A|B"),
        rep("A|B", 2, INT_MAX, "", "A|B"),
        rep("A|B", 2, 1, "X|^", "A|X"),
        rep("A|B|C", 2, 1, "X^Y", "A|X^Y|C"),
        rep("", 1, 1, "X", "X"),
        rep("", 1, 1, "", ""),
        // Substrings and overlays.
        with("Left 3", "ABCDEF", "ABC", [](auto&& s) { return Left(s, 3); }),
        with("Left 0", "ABCDEF", "", [](auto&& s) { return Left(s, 0); }),
        with("Left -1", "ABCDEF", "", [](auto&& s) { return Left(s, -1); }),
        with("Left INT_MAX", "ABCDEF", "ABCDEF", [](auto&& s) { return Left(s, INT_MAX); }),
        with("Mid 0 3", "ABCDEF", "AB", [](auto&& s) { return Mid(s, 0, 3); }),
        with("Mid -5 3", "ABCDEF", "ABC", [](auto&& s) { return Mid(s, -5, 3); }),
        with("Mid 5 10", "ABCDEF", "EF", [](auto&& s) { return Mid(s, 5, 10); }),
        with("Mid 2 3", "ABCDEF", "BCD", [](auto&& s) { return Mid(s, 2, 3); }),
        with("Mid 7 1", "ABCDEF", "", [](auto&& s) { return Mid(s, 7, 1); }),
        with("Mid 2 0", "ABCDEF", "", [](auto&& s) { return Mid(s, 2, 0); }),
        with("Mid 0 1", "ABCDEF", "", [](auto&& s) { return Mid(s, 0, 1); }),
        with("Mid INT_MIN INT_MAX", "ABCDEF", "ABCDEF", [](auto&& s) { return Mid(s, INT_MIN, INT_MAX); }),
        with("Mid INT_MAX INT_MAX", "ABCDEF", "", [](auto&& s) { return Mid(s, INT_MAX, INT_MAX); }),
        with("Mid 0 INT_MIN", "ABCDEF", "", [](auto&& s) { return Mid(s, 0, INT_MIN); }),
        with("Right 3", "ABCDEF", "CDEF", [](auto&& s) { return Right(s, 3); }),
        with("Right 0", "ABCDEF", "ABCDEF", [](auto&& s) { return Right(s, 0); }),
        with("Right 6", "ABCDEF", "F", [](auto&& s) { return Right(s, 6); }),
        with("Right 7", "ABCDEF", "", [](auto&& s) { return Right(s, 7); }),
        with("Right INT_MAX", "ABCDEF", "", [](auto&& s) { return Right(s, INT_MAX); }),
        with("Right INT_MIN", "ABCDEF", "ABCDEF", [](auto&& s) { return Right(s, INT_MIN); }),
        ovr("AB", 5, 2, "x", "AB  x "),
        ovr("ABCDEF", 2, 3, "xy", "Axy EF"),
        ovr("ABCDEF", 2, 2, "wxyz", "AwxDEF"),
        ovr("ABCDEF", 5, 4, "wxyz", "ABCDwxyz"),
        ovr("ABCDEF", 0, 1, "x", "xBCDEF"),
        ovr("ABCDEF", -9, 1, "x", "xBCDEF"),
        ovr("ABC", 2, 0, "x", "ABC"),
        ovr("A", 3, 0, "x", "A "),
        ovr("ABC", 2, -1, "t", "ABC"),
        ovr("A", 3, -1, "t", "A "),
        ovr("", 1, 2, "", "  "),
        replace("a.b.c", ".", "::", "a::b::c"),
        replace("aaaa", "aa", "a", "aa"),
        replace("abab", "ab", "abab", "abababab"),
        replace("abc", "x", "y", "abc"),
        replace("abc", "", "x", "abc"),
        replace("abc", "abc", "", ""),
        replace("", "a", "b", ""),
        replace("a|b", "|", "^", "a^b"),
        // Blanks and repetition.
        with("Lpad 5", "AB", "   AB", [](auto&& s) { return Lpad(s, 5); }),
        with("Lpad 1", "AB", "AB", [](auto&& s) { return Lpad(s, 1); }),
        with("Lpad -3", "AB", "AB", [](auto&& s) { return Lpad(s, -3); }),
        with("Rpad 5", "AB", "AB   ", [](auto&& s) { return Rpad(s, 5); }),
        with("Rpad 2", "AB", "AB", [](auto&& s) { return Rpad(s, 2); }),
        with("Cpad 5", "AB", " AB  ", [](auto&& s) { return Cpad(s, 5); }),
        with("Cpad 6", "AB", "  AB  ", [](auto&& s) { return Cpad(s, 6); }),
        with("Cpad 0", "AB", "AB", [](auto&& s) { return Cpad(s, 0); }),
        with("Cpad 3 empty", "", "   ", [](auto&& s) { return Cpad(s, 3); }),
        with("Ltrim", "  A B  ", "A B  ", [](auto&& s) { return Ltrim(s); }),
        with("Rtrim", "  A B  ", "  A B", [](auto&& s) { return Rtrim(s); }),
        with("Rtrim tab", " A\t", " A\t", [](auto&& s) { return Rtrim(s); }),
        with("Trim", "  A   B ", "A B", [](auto&& s) { return Trim(s); }),
        with("Trim tabs", "\tA  \t B\t", "\tA \t B\t", [](auto&& s) { return Trim(s); }),
        with("Trim blanks", "    ", "", [](auto&& s) { return Trim(s); }),
        with("Ltrim blanks", "   ", "", [](auto&& s) { return Ltrim(s); }),
        with("Trim empty", "", "", [](auto&& s) { return Trim(s); }),
        with("Rpt 3", "ab", "ababab", [](auto&& s) { return Rpt(3, s); }),
        with("Rpt 0", "ab", "", [](auto&& s) { return Rpt(0, s); }),
        with("Rpt -1", "a", "", [](auto&& s) { return Rpt(-1, s); }),
        with("Rpt INT_MAX empty", "", "", [](auto&& s) { return Rpt(INT_MAX, s); }),
        with("Rpt 100000", "ab", ab200k, [](auto&& s) { return Rpt(100000, s); }),
        // Case: ASCII here, the character sets below.
        with("Ucase", "abc XYZ 1", "ABC XYZ 1", [](auto&& s) { return Ucase(s); }),
        with("Lcase", "abc XYZ 1", "abc xyz 1", [](auto&& s) { return Lcase(s); }),
    };
    for (const auto& r : rows) run(r);

    // The functions without string arguments.
    struct Plain {
        const char* what;
        CBString got;
        // A std::string, so that the value expected of Chr(0) can be a single zero byte.
        std::string want;
    };
    // Worked values: Chr(321) keeps the low byte, 321 - 256 = 65. At(80, 24) is 0x10, then 0x20 +
    // 79 = 0x6F and 0x20 + 23 = 0x37. Str matches printf's %.14G, so 1E13 is written out and 1E14
    // gets an exponent. Widths differ for negative numbers: Hexof(-1) has eight digits, but
    // Binof(-1) has sixteen bits. These calls run while the array is built, before the first one
    // is compared.
    const Plain plain[] = {
        {"Space 3", Space(3), "   "},
        {"Space 0", Space(0), ""},
        {"Space -3", Space(-3), ""},
        {"Chr 65", Chr(65), "A"},
        {"Chr 321", Chr(321), "A"},
        {"Chr 0", Chr(0), std::string(1, '\0')},
        {"Chr 222", Chr(222), "\xDE"},
        {"At 1 1", At(1, 1), "\x10\x20\x20"},
        {"At 80 24", At(80, 24), "\x10\x6F\x37"},
        {"Cls", Cls(), "\x0C"},
        {"Str -5", Str(-5), "-5"},
        {"Str 0", Str(0), "0"},
        {"Str INT_MIN", Str(INT_MIN), "-2147483648"},
        {"Str 1.5", Str(B_REAL(1.5)), "1.5"},
        {"Str -0.25", Str(B_REAL(-0.25)), "-0.25"},
        {"Str 100", Str(b_real(100)), "100"},
        {"Str 1E15", Str(B_REAL(1E15)), "1E+15"},
        {"Str 1E13", Str(B_REAL(1E13)), "10000000000000"},
        {"Str 1E14", Str(B_REAL(1E14)), "1E+14"},
        {"Str 0.0001", Str(B_REAL(0.0001)), "0.0001"},
        {"Str 0.00001", Str(B_REAL(0.00001)), "1E-05"},
        {"Str 1/3", Str(b_real(1) / b_real(3)), "0.33333333333333"},
        {"Hexof 65535", Hexof(65535), "0000FFFF"},
        {"Hexof 255", Hexof(255), "00FF"},
        {"Hexof -1", Hexof(-1), "FFFFFFFF"},
        {"Hexof 32767", Hexof(32767), "7FFF"},
        {"Hexof -32769", Hexof(-32769), "FFFF7FFF"},
        {"Hexof 2^40", Hexof(int64_t(1) << 40), "0000010000000000"},
        {"Hexof -2^40", Hexof(-(int64_t(1) << 40)), "FFFFFF0000000000"},
        {"Octof -1", Octof(-1), "177777"},
        {"Octof 8", Octof(8), "000010"},
        {"Binof 0", Binof(0), std::string(16, '0')},
        {"Binof 5", Binof(5), "0000000000000101"},
        {"Binof 65536", Binof(65536), "0000000000000001" "0000000000000000"},
        {"Binof -1", Binof(-1), std::string(16, '1')},
        {"Binof -32769", Binof(-32769), std::string(16, '1') + "0111111111111111"},
        {"Binof 2^32", Binof(int64_t(1) << 32), std::string(31, '0') + "1" + std::string(32, '0')},
        {"Binof INT64_MIN", Binof(INT64_MIN), "1" + std::string(63, '0')},
    };
    for (const auto& p : plain) expect(p.what, p.got, p.want);

    // Zero bytes: the CBString forms keep them, the char const* forms end at the first.
    const CBString zero("A\0B|C", 5);
    // The expected text needs its length too, as a std::string made from the bare literal would
    // end at the zero byte.
    expect("Mid zero byte", Mid(zero, 1, 5), std::string("A\0B|C", 5));
    expect("Mid zero byte char*", Mid(zero.c_str(), 1, 5), "A");
    expect("Ucase zero byte", Ucase(CBString("a\0b", 3)), std::string("A\0B", 3));
    // The zero byte is no blank: the blank before it goes, the two after it become one, and the
    // last one goes, which leaves three of the six bytes.
    expect("Trim zero byte", Trim(CBString(" \0  x ", 6)), std::string("\0 x", 3));
    expect("Ext zero byte", Ext(CBString(fields(std::string("A\0|B\0C", 6))), 2, 0), std::string("B\0C", 3));
    // Mixes the two forms in one call. The temporary string behind c_str() lives until the end of
    // the full expression, so the pointer holds during Rep.
    expect("Rep zero byte t", Rep(fields("A|B").c_str(), 1, 1, CBString("x\0y", 3)), fields(std::string("x\0y|B", 5)));
    // A search string of one zero byte has size 1 and must not be taken for the empty one, which
    // would replace nothing.
    expect("Replace zero byte", Replace(CBString("a\0a", 3), CBString("\0", 1), "-"), "a-a");
    expect("Rpt zero byte", Rpt(2, CBString("\0", 1)), std::string(2, '\0'));
    // The cast selects the char const* overload. A null pointer is expected to act like an empty
    // string, so Ins yields the same "^X" as it would for "".
    expect("null Ext", Ext(static_cast<const char*>(nullptr), 1, 0), "");
    expect("null Ins", Ins(static_cast<const char*>(nullptr), 1, 1, "X"), fields("^X"));

    // Arguments stay as they were.
    CBString s(fields("A|B")), t("X");
    // Keeps the results just so that the calls are made on named CBStrings; a function that worked
    // in place on its argument would show in the comparison below.
    const CBString results[] = {Ins(s, 1, 0, t), Rep(s, 1, 1, t), Del(s, 1, 0), Ovr(s, 1, 1, t), Ucase(s),
                                Replace(s, "A", t)};
    (void)results;
    if (bytes(s) != fields("A|B") || bytes(t) != "X") Say("FAIL arguments changed\r");

    // Join forwards to the array's own.
    CBStringMatrix words(2);
    words(0) = "a";
    words(1) = "b";
    words(2) = "c";
    // The expected value comes from the member function, so this checks that both agree and not
    // what the joined text is.
    expect("Join 0 -1", Join(words, 0, -1), bytes(words.Join(0, -1)));
    expect("Join 1 2", Join(words, 1, 2), bytes(words.Join(1, 2)));
}

// Delimiters changed for the process, and put back.
void delimiters() {
    // The result is the field delimiter now in force, not the one before.
    if (ExtDelims(',', ';') != ',') Say("FAIL ExtDelims result\r");
    if (b_cField != ',' || b_cSub != ';') Say("FAIL ExtDelims bytes\r");
    // Literal text instead of fields(), because it already holds the delimiters. Field 2 is "b;c"
    // and its subfield 2 is "c".
    expect("Ext a,b;c,d 2 2", Ext("a,b;c,d", 2, 2), "c");
    expect("Ext a,b;c,d 2 2 string", Ext(CBString("a,b;c,d"), 2, 2), "c");
    expect("Rep after ExtDelims", Rep("a,b", 2, 2, "x"), "a,b;x");
    // The default delimiters are plain bytes now.
    expect("Ext 0xDE after ExtDelims", Ext("A\xDE" "B,C", 1, 0), "A\xDE" "B");
    // Only the low byte counts.
    if (ExtDelims(0x100 + '/', 0x200 + '+') != '/') Say("FAIL ExtDelims low byte\r");
    // 0x100 + '/' is 0x12F, whose low byte 0x2F is the slash; the plus sign comes out of 0x22B the
    // same way.
    expect("Ext low bytes", Ext("a/b+c", 2, 2), "c");
    // Zero for both brings back the defaults, and the result is 222, which is 0xDE.
    if (ExtDelims(0, 0) != 222) Say("FAIL ExtDelims 0 0 result\r");
    if (b_cField != 0xDE || b_cSub != 0xDD) Say("FAIL ExtDelims 0 0 bytes\r");
    // Needs the restore above: before it, fields() would have put a slash and a plus sign into the
    // text.
    expect("Ext after restore", Ext(fields("A^B|C^D^E"), 2, 3), "E");
}

// OPTION COMMA writes the decimal character of STR, whatever the locale.
void comma() {
    // Takes the locale from the environment, so the caller decides which one the checks run under.
    // It has to come first for both options to be tested under it.
    std::setlocale(LC_ALL, "");
    OptionComma();
    expect("Str 1.5 comma", Str(B_REAL(1.5)), "1,5");
    // The comma must also replace the point in front of an exponent, whereas a whole number as in
    // the next check gets none.
    expect("Str 1.5E-7 comma", Str(B_REAL(1.5E-7)), "1,5E-07");
    expect("Str 7 comma", Str(b_real(7)), "7");
    OptionNocomma();
    expect("Str 1.5 point", Str(B_REAL(1.5)), "1.5");
}

// Case changes follow the program's character set.
void charsets() {
    // The set is read from this global when Ucase or Lcase runs, so assigning it is enough to
    // switch. It isn't put back; the scenario ends with the second set in force.
    scr.iCharSet = CS_GEMLO;
    expect("Ucase a-umlaut", Ucase("x\xC1"), "X\xC0");
    expect("Ucase a-umlaut string", Ucase(CBString("x\xC1")), "X\xC0");
    expect("Lcase A-umlaut", Lcase("\xC0"), "\xC1");
    // Byte 0xC2 has no capital in this set and must come back unchanged. Under CS_OVRIN the same
    // byte gives 0x86, which shows that the switch took effect.
    expect("Ucase a-circumflex", Ucase("\xC2"), "\xC2");
    scr.iCharSet = CS_OVRIN;
    expect("Ucase a-circumflex own set", Ucase("\xC2"), "\x86");
    expect("Ucase a-circumflex own set string", Ucase(CBString("\xC2")), "\x86");
}

// The program must be started with CMDARG and SECOND as its arguments, the first of which is also
// the scenario's name.
void cmdargs(int count) {
    const std::string name = bytes(Cmdarg(0));
    if (name.find("strings_") == std::string::npos) Say("FAIL Cmdarg 0 %s\r", name.c_str());
    expect("Cmdarg 1", Cmdarg(1), "CMDARG");
    expect("Cmdarg 2", Cmdarg(2), "SECOND");
    expect("Cmdarg -1", Cmdarg(-1), "");
    // The program's name takes index 0, so count itself is the first index without an argument.
    // This and the indexes beyond or below must give an empty string.
    expect("Cmdarg past the last", Cmdarg(count), "");
    expect("Cmdarg past the last + 1", Cmdarg(count + 1), "");
    expect("Cmdarg INT_MIN", Cmdarg(INT_MIN), "");
}

void vMAIN() {
    std::string what = Arg(1);
    STEP(10, nullptr, 1);
    // An unknown or absent name returns without the closing line, so a mistyped scenario can't
    // pass for a finished one.
    if (what == "TABLE") table();
    else if (what == "DELIMS") delimiters();
    else if (what == "COMMA") comma();
    else if (what == "CHARSETS") charsets();
    else if (what == "CMDARG") cmdargs(int(t_asCmdargs.size()));
    else return;
    // Written even after FAIL lines, so a run has passed when this line is there and no FAIL is.
    // Without it the scenario broke off early.
    Say("%s done\r", what.c_str());
}

}  // namespace

KIT_MAIN(.source = "strings.b", .mainProc = vMAIN)
