// Column values, key texts and table records: statement values converted into column cells, the
// key texts of key columns, the tagged items of the data columns, and records written to real
// keyed and direct files and read back as bytes.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/scr.h"
#include "core/keyed.h"
#include "core/stdio.h"
#include "core/tagged.h"
#include "ovql/catalog.h"
#include "ovql/cells.h"
#include "ovql/dates.h"
#include "ovql/engine.h"
#include "ovql/number.h"
#include "ovql/tests/support/engine.h"
#include "ovql/tests/support/schema.h"
#include "ovql/tests/support/system.h"
#include "ovql/tests/support/tablefile.h"

using namespace ovqltest;

namespace {

// Initialised before main runs, so the zone is set before the first test. The expected seconds of
// the DATETIME and TIMESTAMP cases hold only for this zone, summer time included.
[[maybe_unused]] bool const kParis = PinTimeZone("Europe/Paris");

std::string Hex(void const* p, size_t n) {
    static char const digits[] = "0123456789abcdef";
    std::string out;
    // Read as unsigned, because a plain char above 127 could be negative and would index before
    // the digits.
    auto const* b = static_cast<unsigned char const*>(p);
    for (size_t i = 0; i < n; ++i) {
        out += digits[b[i] >> 4];
        out += digits[b[i] & 15];
    }
    return out;
}

std::string Hex(std::string const& s) { return Hex(s.data(), s.size()); }

std::string NumberHex(char const* text) {
    ovql_number v = ovql::ReadNumber(text);
    // Shows the bytes of the number as they lie in memory, which is how the record test expects
    // them to be stored.
    return Hex(&v, sizeof v);
}

#ifdef OVQL_IEEE
// The tag in front of a stored number depends on the number format of the build, so the expected
// record bytes must choose it in the same way.
char const* const kNumberTag = "06";
#else
char const* const kNumberTag = "03";
#endif

Constant Int(int64_t v, ConstantType kind = CONST_LONG) { return Integer(v, kind); }
Constant Dec(char const* text) { return Number(text); }
Constant Str(char const* t, ConstantType kind = CONST_STRING) { return Borrowed(t, kind); }

// Goes by length and not by an end byte, and gives "" for a null pointer. It therefore can't tell
// an empty text from a missing one; the tests check the type for that.
std::string CellText(Constant const& c) { return c.s ? std::string(c.s, c.length) : std::string(); }

// A catalogue of one table whose columns the test adds, with a statement over it.
struct Columns {
    Handle h;
    PhysTable* t = nullptr;
    OVQL_QUERY* q = nullptr;
    Columns() {
        EXPECT_TRUE(_ovql_CreateCatalog(h.get(), "cells", 4));
        t = _ovql_AddPhysTable(h.get(), "t", "t.data", nullptr, 4, 0, 0);
        // Added before any test column, so the full key takes the first place and the test's own
        // columns follow it.
        _ovql_AddKeyField(h.get(), t);
        q = NewQuery(h.get(), QUERY_INSERT);
    }
    // The default key number 1 makes a data column; tests that build key texts pass 0 instead.
    PhysField* Add(char const* type, char const* option = "NULL", char const* def = "NULL", int32_t key = 1,
                   char const* name = "c") {
        return AddColumnLine(h.get(), t, name, type, option, def, key);
    }
    std::string Error() { return std::to_string(ovql_errno(h.get())) + " " + Head(ovql_error(h.get())); }
};

// ---------------------------------------------------------------- key texts

TEST(KeyTexts, ByColumnType) {
    // Numbers are set to the right of the column's width and texts to the left, even a text in an
    // INTEGER column: 42 in INTEGER(4) gives "  42", the string 42 gives "42  ". Decimals are
    // rounded, so -3.456 becomes -3.46, while an integer column drops the fraction of 42.9. A
    // number too wide is refused, but a text is cut: abcdefgh in CHAR(6) becomes abcdef. A value
    // of no type gives blanks.
    struct Case {
        char const* type;
        Constant value;
        char const* text;  // the key text, or the error
    } cases[] = {
        {"INTEGER(11)", Int(42), "         42"},
        {"INTEGER(11)", Int(-42), "        -42"},
        {"INTEGER0(6)", Int(42), "000042"},
        {"INTEGER0(6)", Int(-5), "-00005"},
        {"INTEGER(4)", Int(-123), "-123"},
        {"INTEGER(4)", Int(12345), "1014 truncated record for key |12345|, needs 5 bytes, 4 allowed, "
                                   "no records inserted or updated"},
        {"INTEGER(4)", Dec("42.9"), "  42"},
        {"INTEGER(4)", Str("42"), "42  "},
        {"SMALLINT(6)", Int(70000, CONST_INT), " 70000"},
        {"YEAR", Int(2024, CONST_INT), "2024"},
        {"YEAR", Int(5, CONST_INT), "0005"},
        {"DECIMAL(10,2)", Dec("3.5"), "      3.50"},
        {"DECIMAL(10,2)", Dec("-3.456"), "     -3.46"},
        {"DECIMAL0(10,2)", Dec("3.5"), "0000003.50"},
        {"DECIMAL(10,2)", Int(7), "      7.00"},
        {"DECIMAL(10,2)", Str("2.5xyz"), "      2.50"},
        {"DECIMAL(4,2)", Dec("123.45"), "1014 truncated record for key |123.45|, needs 6 bytes, 4 allowed, "
                                        "no records inserted or updated"},
        {"DECIMAL(40,2)", Dec("1234567890.25"), "                           1234567890.25"},
        {"DATE", Dec("1036381"), "1036381"},
        {"TIME", Dec("45296"), "   45296"},
        {"TIME(2)", Dec("45296.5"), "   45296.50"},
        {"TIMESTAMP", Dec("1705316400"), "  1705316400"},
        {"TIMESTAMP(3)", Dec("1705316400.5"), "1014 truncated record for key |1705316400.500|, needs 14 bytes, "
                                              "13 allowed, no records inserted or updated"},
        {"CHAR(6)", Str("abc"), "abc   "},
        {"CHAR(6)", Str("abcdefgh"), "abcdef"},
        {"VARCHAR(6)", Str("ab"), "ab    "},
        {"CHAR(6)", Int(42), "42    "},
        {"DATE4", Str("20240507"), "20240507  "},
        {"DATE4", Int(45418), "20240507  "},
        {"DATEI2", Str("24.05.07"), "24.05.07  "},
        {"DATEDAYS", Str("45418"), "45418   "},
        {"CHAR(6)", Constant {}, "      "},
        {"INTEGER(4)", Constant {}, "    "},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " -> " + c.text);
        // A new catalogue for each case, so that no error text or key place is carried over from
        // the case before.
        Columns s;
        PhysField* f = s.Add(c.type, "NULL", "NULL", 0);
        // Longer than any key in the table and filled with #, so a byte written past the key shows
        // up.
        std::string key(64, '#');
        // Put straight into the cell, past _ovql_UpdField, so that the key writer meets kinds the
        // column would not hold itself, such as a string in an INTEGER column.
        f->value = c.value;
        bool ok = CopyPhysFieldToKeyBuffer(s.q, key.data(), f, f);
        // The constant's text belongs to the case and not to the column, so the cell is emptied
        // before s and its catalogue go.
        f->value = Constant {};
        if (ok) {
            EXPECT_EQ(key.substr(0, f->keywidth), c.text);
            EXPECT_EQ(key.substr(f->keywidth), std::string(64 - f->keywidth, '#'));
        } else {
            EXPECT_EQ(s.Error(), c.text);
            // A refused value must leave the whole buffer as it was; half a key in it could be
            // taken for a real one.
            EXPECT_EQ(key, std::string(64, '#'));
        }
    }
}

// Printed with two decimals, 9e300 has 301 digits before the point, far more than the key's 40
// bytes and more than the message can hold.
TEST(KeyTexts, HugeNumbersNeverOverrunTheirBuffers) {
    Columns s;
    PhysField* f = s.Add("DECIMAL(40,2)", "NULL", "NULL", 0);
    std::string key(40, '#');
    f->value = Dec("9e300");
    EXPECT_FALSE(CopyPhysFieldToKeyBuffer(s.q, key.data(), f, f));
    EXPECT_EQ(ovql_errno(s.h.get()), 1014u);
    // 9e300 need not be exact in the number format, and its printed digits may start just below or
    // at 9, so both beginnings are accepted.
    EXPECT_EQ(Head(ovql_error(s.h.get())).rfind("truncated record for key |89999", 0) == 0 ||
                  Head(ovql_error(s.h.get())).rfind("truncated record for key |90000", 0) == 0,
              true)
        << ovql_error(s.h.get());
    // The printed number alone would be longer than this, so the message has to be cut to fit its
    // room.
    EXPECT_LE(std::strlen(s.h->message), 255u);
    EXPECT_EQ(key, std::string(40, '#'));
    // A DECIMAL wider than any printed number is filled to its width.
    PhysField* wide = s.Add("DECIMAL(600,2)", "NULL", "NULL", 0);
    std::string big(600, '#');
    wide->value = Dec("-1.5");
    ASSERT_TRUE(CopyPhysFieldToKeyBuffer(s.q, big.data(), wide, wide));
    // -1.50 takes 5 bytes, which leaves 595 blanks in front of it.
    EXPECT_EQ(big, std::string(595, ' ') + "-1.50");
}

// The integer printer behind integer cells, keys and boxed tables writes what printf's "%*ld" and
// "%0*ld" write, and nothing when the room is short.
TEST(KeyTexts, IntegersPrintAsPrintfDoes) {
    // Values around changes in the number of digits, and both ends of the range. INT64_MIN has no
    // positive counterpart in 64 bits, so a printer that simply negates would fail on it.
    int64_t const values[] = {0,          1,           -1,          9,          10,         -10,
                              99,         100,         999,         1000,       12345,      -987654321,
                              99999999,   100000000,   4294967296LL, 999999999999999999LL,
                              1000000000000000000LL,   -1000000000000000000LL, INT64_MAX, INT64_MIN,
                              INT64_MIN + 1};
    for (int64_t v : values)
        for (int width : {0, 1, 2, 5, 12, 19, 20, 25})
            for (bool zero : {false, true}) {
                char expect[64];
                // snprintf returns the length without the end byte, and that is the length
                // PrintInteger must return as well.
                int n = std::snprintf(expect, sizeof expect, zero ? "%0*ld" : "%*ld", width, long(v));
                char out[64];
                std::memset(out, '#', sizeof out);
                ASSERT_EQ(ovql::PrintInteger(out, sizeof out, v, uint64_t(width), zero), size_t(n)) << v;
                EXPECT_EQ(std::string(out, size_t(n)), std::string(expect)) << v << " " << width << " " << zero;
                // Unlike printf, PrintInteger adds no end byte, so callers can write into the
                // middle of a key or record without harming the byte that follows.
                EXPECT_EQ(out[n], '#') << v;
                // Short of room: the length it needs, and nothing written.
                std::memset(out, '#', sizeof out);
                // One byte short is the closest miss. For 0 with width 0 the room given is 0, and
                // the answer must still be 1.
                EXPECT_EQ(ovql::PrintInteger(out, size_t(n) - 1, v, uint64_t(width), zero), size_t(n)) << v;
                EXPECT_EQ(out[0], '#') << v;
            }
}

// The digit writer under every integer text: each count of digits, the values on either side of
// 2^32 (where a writer on 32-bit arithmetic would change over) and the largest, as "%lu" writes
// them, and nothing written outside them.
TEST(KeyTexts, DigitsAsPrintfWritesThem) {
    // 0xFFFFFFFF * 100 + 99 is the largest value whose quotient by 100 still fits 32 bits.
    // 4294967199 and 4294967200 lie on either side of the last multiple of 100 below 2^32.
    std::vector<uint64_t> values = {0, 5, 0xFFFFFFFFULL, 0x100000000ULL, 0x100000001ULL, 0x100000063ULL,
                                    0x100000064ULL, 0xFFFFFFFFULL * 100, 0xFFFFFFFFULL * 100 + 99,
                                    4294967199ULL, 4294967200ULL, UINT64_MAX, UINT64_MAX - 1};
    for (int k = 1; k <= 19; ++k) {
        uint64_t const p = ovql::kPowersOfTen[k];
        // For k = 19 the products 2 * p and 5 * p pass 2^64 and wrap, which unsigned arithmetic
        // allows. The results are still usable values, since both writers are given the same one.
        for (uint64_t v : {p - 1, p, p + 1, p + 9, p + 10, p + 99, 2 * p - 1, 5 * p + 7}) values.push_back(v);
    }
    for (uint64_t v : values) {
        char expect[32];
        int const n = std::snprintf(expect, sizeof expect, "%lu", static_cast<unsigned long>(v));
        char out[40];
        std::memset(out, '#', sizeof out);
        // The longest value has 20 digits, so at least 10 bytes stay free in front of the text and
        // 10 behind it for the checks of the # bytes.
        char* const end = out + 30;
        // The digits are written backwards from end, and the place of the first one is returned;
        // the length is the distance between the two.
        char* const start = ovql::PutDigitsBefore(end, v);
        ASSERT_EQ(end - start, n) << v;
        EXPECT_EQ(std::string(start, size_t(n)), std::string(expect)) << v;
        EXPECT_EQ(start[-1], '#') << v;
        EXPECT_EQ(*end, '#') << v;
    }
}

// A string taken as its own printed integer only when reading and printing it gives its bytes.
TEST(KeyTexts, PrintedIntegersAreTheirOwnText) {
    // Leading blanks are passed over and are no part of the printed text. "-0" and "007" are not
    // taken, as they would print as 0 and 7. "12" with length 1 is not taken because the byte
    // after the length is 2 and not the end byte. At most 18 digits are taken, the sign not
    // counted, so the value fits 64 bits.
    struct Case {
        char const* text;
        size_t length;  // of text given; its end byte follows unless the length stops short
        char const* printed;  // null: not taken
    } const cases[] = {
        {"42", 2, "42"},          {"      42", 8, "42"},  {"-7", 2, "-7"},      {"  -123", 6, "-123"},
        {"0", 1, "0"},            {"       0", 8, "0"},   {"-0", 2, nullptr},   {"007", 3, nullptr},
        {"42 ", 3, nullptr},      {"+5", 2, nullptr},     {"", 0, nullptr},     {"   ", 3, nullptr},
        {"4x", 2, nullptr},       {"\t5", 2, nullptr},    {"- 5", 3, nullptr},  {"12", 1, nullptr},
        {"123456789012345678", 18, "123456789012345678"}, {"1234567890123456789", 19, nullptr},
        {"-999999999999999999", 19, "-999999999999999999"},
    };
    for (auto const& c : cases) {
        char const* text = nullptr;
        uint64_t n = 0;
        bool taken = ovql::PrintedInteger(c.text, c.length, &text, &n);
        ASSERT_EQ(taken, c.printed != nullptr) << "'" << c.text << "'";
        if (!taken) continue;
        EXPECT_EQ(std::string(text, n), c.printed) << c.text;
        char again[32];
        // Shows that the text taken and the integer read from the same bytes agree: printed with
        // width 0, the integer must give the same characters.
        size_t m = ovql::PrintInteger(again, sizeof again, ovql::ReadInteger(c.text), 0, false);
        EXPECT_EQ(std::string(again, m), c.printed) << c.text;
    }
}

// The word-at-a-time reading of blanks and digits against a byte-at-a-time reading of the same
// rule, over texts from empty to 26 bytes: every blank run, sign and digit count, and each byte
// in turn made one of the bytes next to the digits, blanks and signs in the code table.
TEST(KeyTexts, PrintedIntegersWordAtATime) {
    // The plain statement of the rule that the faster reader is held to. It hands back the text
    // from the sign on, without the blanks.
    auto byByte = [](std::string const& s, size_t length, std::string* printed) {
        size_t i = 0;
        while (i < length && s[i] == ' ') ++i;
        size_t from = i;
        if (i < length && s[i] == '-') ++i;
        size_t digits = i;
        while (i < length && s[i] >= '0' && s[i] <= '9') ++i;
        size_t count = i - digits;
        // The byte after the text must be NUL, and there must be 1 to 18 digits. A leading 0
        // passes only as a lone, unsigned digit: in "-0" the digits start at 1 and the text at 0,
        // so the two differ and it is refused.
        if (i != length || s[length] != '\0' || count == 0 || count > 18 ||
            (s[digits] == '0' && (count > 1 || digits != from)))
            return false;
        *printed = s.substr(from, length - from);
        return true;
    };
    // The characters just outside 0 to 9, those with a meaning of their own, and bytes that differ
    // from a digit in a high bit, such as 0xB0 against 0x30. A word-wide test that masks off too
    // much would take these for digits.
    char const odd[] = {'/', ':', '0', '9', ' ', '-', '+', '\x10', '\x3F', '\xB0', '\xB9', '\x00', '\x7F'};
    int taken = 0, cases = 0;
    // Nine blanks pass the length of an 8-byte word, and nineteen digits pass the limit of 18, so
    // both edges are crossed.
    for (size_t blanks = 0; blanks <= 9; ++blanks)
        for (int sign = 0; sign < 2; ++sign)
            for (size_t count = 0; count <= 19; ++count)
                for (char first : {'0', '1', '9'}) {
                    std::string text(blanks, ' ');
                    if (sign) text += '-';
                    // After the first digit, 7 * d + 3 modulo 10 runs through 0, 7, 4, 1, 8 and so
                    // on, so neighbouring digits differ and a misplaced byte would be noticed.
                    for (size_t d = 0; d < count; ++d) text += d == 0 ? first : char('0' + (d * 7 + 3) % 10);
                    size_t const length = text.size();
                    for (size_t at = 0; at <= length; ++at)
                        for (char o : odd) {
                            // at == length: the byte after the text, where its NUL belongs.
                            std::string s = text + '\0' + "9999999";
                            // When at equals length this replaces the end byte, and only the NUL
                            // among the odd bytes can then leave a text that is taken.
                            s[at] = o;
                            std::string want;
                            bool const expected = byByte(s, length, &want);
                            char const* got = nullptr;
                            uint64_t n = 0;
                            bool const is = ovql::PrintedInteger(s.data(), length, &got, &n);
                            ++cases;
                            taken += is ? 1 : 0;
                            // Stops at the first difference, since thousands more of the same kind
                            // would bury it.
                            ASSERT_EQ(is, expected) << "'" << s.substr(0, length) << "' changed at " << at;
                            if (is) {
                                EXPECT_EQ(std::string(got, n), want) << "'" << s.substr(0, length) << "'";
                            }
                        }
                }
    // Both outcomes are met many times.
    EXPECT_GT(taken, 1000);
    EXPECT_GT(cases - taken, 1000);
}

TEST(KeyTexts, NullsAndPlaces) {
    Columns s;
    PhysField* k = s.Add("CHAR(3)", "NOT NULL", "NULL", 0, "k");
    PhysField* m = s.Add("INTEGER(5)", "NULL", "NULL", 0, "m");
    // Key column number 1 at offset 3, right behind the three bytes of k. The buffer of 8 bytes is
    // thus filled exactly: 0 to 2 for k and 3 to 7 for m.
    m->SetKeyPosition(1, 3);
    std::string key = "########";
    // A NOT NULL column without a value is refused, while m, which allows NULL, gives five blanks
    // and leaves the bytes of k alone.
    EXPECT_FALSE(CopyPhysFieldToKeyBuffer(s.q, key.data(), k, k));
    EXPECT_EQ(s.Error(), "1020 column t.k can't be null");
    EXPECT_TRUE(CopyPhysFieldToKeyBuffer(s.q, key.data(), m, m));
    EXPECT_EQ(key, "###     ");
    // The value of one column written at the place of another (a join or a parent's key).
    Constant v = Int(77);
    // The last argument supplies the value, so the column's own cell, still empty here, is not
    // used. 77 is set to the right of the five bytes from offset 3.
    EXPECT_TRUE(_ovql_KeyText(s.q, key.data(), m, m, &v));
    EXPECT_EQ(key, "###   77");
    Constant t = Str("xyz");
    EXPECT_TRUE(_ovql_KeyText(s.q, key.data(), k, k, &t));
    EXPECT_EQ(key, "xyz   77");
}

// ---------------------------------------------------------------- cells

TEST(Cells, NumbersByColumnClass) {
    // Strings are read as far as they are a number: 42abc gives 42 and x gives 0. Fractions are
    // dropped towards zero, so -3.9 gives -3. A date that does not exist, 2023-02-29, becomes 0.
    // Times are seconds, -2:00:00 being -7200. Noon in Paris is 11:00 UTC in January and 10:00 UTC
    // in July, which gives the two large values.
    struct Case {
        char const* type;
        Constant value;
        ConstantType kind;
        char const* shown;  // the cell's integer or number as text, or the error
    } cases[] = {
        // A value its column cannot keep is refused, not cut to its low bits.
        {"SMALLINT(6)", Int(70000), CONST_INT, "1012 value 70000 out of range for column t.c"},
        {"SMALLINT(6)", Int(32767), CONST_INT, "32767"},
        {"INTEGER(9)", Str("42abc"), CONST_LONG, "42"},
        {"INTEGER(9)", Dec("3.9"), CONST_LONG, "3"},
        {"INTEGER(9)", Dec("-3.9"), CONST_LONG, "-3"},
        {"INTEGER(9)", Str("x"), CONST_LONG, "0"},
        {"MEDIUMINT(8)", Int(5, CONST_INT), CONST_LONG, "5"},
        {"YEAR", Str("2024"), CONST_INT, "2024"},
        {"INTEGERU(9)", Int(-1), CONST_LONG, "1032 c can't be less than zero"},
        {"TINYINT(3)", Int(-1), CONST_INT, "1032 c can't be less than zero"},
        {"INTEGERU(9)", Int(0), CONST_LONG, "0"},
        {"DECIMAL(10,2)", Str("2.50"), CONST_DOUBLE, "2.5"},
        {"DECIMAL(10,2)", Int(7), CONST_DOUBLE, "7"},
        {"DECIMALU(5,2)", Dec("-0.5"), CONST_DOUBLE, "1032 c can't be less than zero"},
        {"DATE", Str("2024-02-29"), CONST_DOUBLE, "1036381"},
        {"DATE", Str("2023-02-29"), CONST_DOUBLE, "0"},
        {"DATE", Int(5), CONST_DOUBLE, "5"},
        {"TIME", Str("-2:00:00"), CONST_DOUBLE, "-7200"},
        {"DATETIME", Str("2024-01-15 12:00:00"), CONST_DOUBLE, "1705316400"},
        {"TIMESTAMP", Str("2024-07-15 12:00:00"), CONST_DOUBLE, "1721037600"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.type);
        Columns s;
        PhysField* f = s.Add(c.type);
        // A copy, so that the check at the end can compare it with the untouched case.
        Constant v = c.value;
        bool ok = _ovql_UpdField(s.q, &v, f, QUERY_INSERT);
        std::string shown;
        if (!ok) {
            shown = s.Error();
        } else if (f->value.type == CONST_DOUBLE) {
            char text[48];
            ovql::FormatNumber(text, sizeof text, OVQL_FMT_G14, f->value.d);
            shown = text;
        } else {
            shown = std::to_string(f->value.l);
        }
        // Checked for refused values as well: the cell already has the column's kind when the
        // range or the sign is found wrong.
        EXPECT_EQ(f->value.type, c.kind);
        EXPECT_EQ(shown, c.shown);
        // The statement's constant is left as it was.
        EXPECT_EQ(v.type, c.value.type);
    }
}

// Follows the same cells through a row of updates, so the order matters: what a NULL does depends
// on what the statements before it left in the cell.
TEST(Cells, TextsAndNulls) {
    Columns s;
    PhysField* name = s.Add("VARCHAR(5)", "NULL", "NULL", 1, "name");
    PhysField* code = s.Add("CHAR(4)", "NOT NULL", "NULL", 0, "code");
    PhysField* note = s.Add("CHAR(8)", "NULL", "'none'", 2, "note");
    PhysField* pic = s.Add("BLOB(10)", "NULL", "NULL", 3, "pic");
    PhysField* qty = s.Add("INTEGER(5)", "NULL", "15", 4, "qty");

    Constant v = Str("abcdefgh");
    ASSERT_TRUE(_ovql_UpdField(s.q, &v, name, QUERY_INSERT));
    EXPECT_EQ(CellText(name->value), "abcde");  // cut to the column's size, silently
    EXPECT_EQ(name->value.type, CONST_STRING);
    v = Str("ab");
    ASSERT_TRUE(_ovql_UpdField(s.q, &v, code, QUERY_INSERT));
    // A text key column's cell holds the text alone: the blanks that fill its key text are no
    // part of its value.
    EXPECT_EQ(CellText(code->value), "ab");
    v = Str("ab  ");
    ASSERT_TRUE(_ovql_UpdField(s.q, &v, code, QUERY_INSERT));
    EXPECT_EQ(CellText(code->value), "ab");
    v = Int(42);
    ASSERT_TRUE(_ovql_UpdField(s.q, &v, name, QUERY_INSERT));
    EXPECT_EQ(CellText(name->value), "42");
    EXPECT_EQ(v.type, CONST_LONG);
    v = Dec("2.5");
    ASSERT_TRUE(_ovql_UpdField(s.q, &v, name, QUERY_INSERT));
    EXPECT_EQ(CellText(name->value), "2.5");
    // Kept in a variable of its own because the constant only points at the characters, which have
    // to outlive the call.
    std::string long_pic(2000, 'p');
    v = Str(long_pic.c_str(), CONST_BLOB);
    ASSERT_TRUE(_ovql_UpdField(s.q, &v, pic, QUERY_INSERT));
    EXPECT_EQ(pic->value.type, CONST_BLOB);
    EXPECT_EQ(pic->value.length, 2000u);  // blobs are not cut

    // NULL while updating stores what an insert of NULL stores: the empty text, for a text and
    // for a number.
    Constant null {};
    v = Int(9);
    ASSERT_TRUE(_ovql_UpdField(s.q, &v, qty, QUERY_INSERT));
    ASSERT_TRUE(_ovql_UpdField(s.q, &null, name, QUERY_UPDATE));
    EXPECT_EQ(CellText(name->value), "");
    ASSERT_TRUE(_ovql_UpdField(s.q, &null, qty, QUERY_UPDATE));
    // The cell of an INTEGER column now holds a string, so code that reads cells must look at the
    // value's type and not only at the column's.
    EXPECT_EQ(qty->value.type, CONST_STRING);
    EXPECT_EQ(CellText(qty->value), "");
    // NULL while inserting into an empty cell takes the default; a text column without one
    // becomes empty.
    _ovql_FreePhysString(&qty->value);
    // A null pointer in place of a constant means the same as a NULL constant. The cell was freed
    // just before, since it held an empty text, which is still a value.
    ASSERT_TRUE(_ovql_UpdField(s.q, nullptr, qty, QUERY_INSERT));
    EXPECT_EQ(qty->value.type, CONST_LONG);
    EXPECT_EQ(qty->value.l, 15);
    ASSERT_TRUE(_ovql_UpdField(s.q, &null, note, QUERY_INSERT));
    EXPECT_EQ(CellText(note->value), "none");
    _ovql_FreePhysString(&name->value);
    ASSERT_TRUE(_ovql_UpdField(s.q, &null, name, QUERY_INSERT));
    EXPECT_EQ(name->value.type, CONST_STRING);
    EXPECT_EQ(CellText(name->value), "");
    // The cell held ab and the column is NOT NULL, yet the call succeeds and leaves an empty text.
    // The refusal of a NULL comes later, when a key or record is built from a cell that has no
    // value at all.
    ASSERT_TRUE(_ovql_UpdField(s.q, &null, code, QUERY_INSERT));
    EXPECT_EQ(CellText(code->value), "");
}

// changed is set when the new text differs from the one in the cell. An empty text put into a cell
// that never had one is no change.
TEST(Cells, FullTextColumnsNoteChanges) {
    Columns s;
    PhysField* f = s.Add("VARCHAR(20)");
    f->fulltext = 1;
    struct {
        char const* text;
        bool changed;
    } steps[] = {{"", false}, {"red car", true}, {"red car", false}, {"red cab", true}, {"", true}};
    // Each step starts from the text the step before left behind. Red car and red cab have the
    // same length, so a comparison of lengths alone would miss the change.
    for (auto const& step : steps) {
        SCOPED_TRACE(step.text);
        // Cleared by hand, so that a mark left by the step before can't pass for one set by this
        // step.
        f->changed = 0;
        ASSERT_TRUE(UpdString(s.q, f, step.text, std::strlen(step.text)));
        EXPECT_EQ(f->changed, step.changed);
    }
    // A cell given its own bytes again.
    ASSERT_TRUE(UpdString(s.q, f, "abc", 3));
    // The source lies inside the cell's own text, so it has to be copied before the old text is
    // freed or overwritten.
    ASSERT_TRUE(UpdString(s.q, f, f->value.s + 1, 2));
    EXPECT_EQ(CellText(f->value), "bc");
}

// A plain TIMESTAMP never takes the current time, an ITIMESTAMP takes it on insert, and a
// UTIMESTAMP on insert and on update. The time is read once by UpdDefaultTimestamps and kept as
// the columns' default, from where the updates take it.
TEST(Cells, TimesAndTheirDefaults) {
    Columns s;
    PhysField* plain = s.Add("TIMESTAMP", "NULL", "NULL", 1, "plain");
    PhysField* ins = s.Add("ITIMESTAMP", "NULL", "NULL", 2, "ins");
    PhysField* upd = s.Add("UTIMESTAMP", "NULL", "NULL", 3, "upd");
    PhysField* dt = s.Add("DATETIME", "NULL", "NULL", 4, "dt");
    PhysField* day = s.Add("DATE", "NULL", "DATE", 5, "day");
    timespec before {};
    clock_gettime(CLOCK_REALTIME, &before);
    UpdDefaultTimestamps(s.h.get());
    ASSERT_EQ(ins->def.type, CONST_DOUBLE);
    ASSERT_EQ(upd->def.type, CONST_DOUBLE);
    EXPECT_EQ(plain->def.type, CONST_NULL);
    EXPECT_EQ(dt->def.type, CONST_NULL);  // no set-to-now flag, no default
    ovql_number now = ins->def.d;
    // The clock was read before the call, so whole seconds give a lower bound; five seconds are
    // allowed for a slow machine.
    EXPECT_TRUE(now >= ovql_number(before.tv_sec) && now < ovql_number(before.tv_sec + 5));

    Constant null {};
    struct {
        PhysField* column;
        QueryType type;
        bool takes_now;
    } cases[] = {
        {plain, QUERY_INSERT, false}, {plain, QUERY_UPDATE, false}, {ins, QUERY_INSERT, true},
        {ins, QUERY_UPDATE, false},   {upd, QUERY_INSERT, true},    {upd, QUERY_UPDATE, true},
        {dt, QUERY_INSERT, false},    {day, QUERY_INSERT, false},
    };
    // The cells are carried from one case to the next: ins holds the time from its insert when the
    // update with NULL comes, and that update must empty it.
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.column->name) + (c.type == QUERY_INSERT ? " insert" : " update"));
        ASSERT_TRUE(_ovql_UpdField(s.q, &null, c.column, c.type));
        if (c.takes_now) {
            EXPECT_EQ(c.column->value.type, CONST_DOUBLE);
            // Exact equality holds because the cell is filled from the stored default and not from
            // a new reading of the clock.
            EXPECT_TRUE(c.column->value.d == now);
        } else {
            EXPECT_EQ(c.column->value.type, CONST_STRING);
            EXPECT_EQ(CellText(c.column->value), "");
        }
    }
    // A blob counts as no value.
    Constant blob = Str("x", CONST_BLOB);
    ASSERT_TRUE(_ovql_UpdField(s.q, &blob, upd, QUERY_UPDATE));
    EXPECT_TRUE(upd->value.d == now);
    // A later statement gets a later time.
    timespec pause {0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    UpdDefaultTimestamps(s.h.get());
    EXPECT_TRUE(ins->def.d > now);
}

TEST(Cells, DateForms) {
    // These settings are global to the process, so both are put back further down; otherwise later
    // tests would read and write dates in this form.
    ovrin::Ovrin->cDateForm = 'E';
    ovrin::Ovrin->iDateOut = 1;
    Columns s;
    PhysField* d4 = s.Add("DATE4", "NULL", "NULL", 1, "d4");
    PhysField* loc = s.Add("DATELOCAL", "NULL", "NULL", 2, "loc");
    PhysField* days = s.Add("DATEDAYS", "NULL", "DATE", 3, "days");
    PhysField* today = s.Add("DATE2", "NULL", "DATE", 4, "today");
    // With form E, 07-05-2024 is read as the 7th of May. DATE4 stores eight digits and also takes
    // a day number, 45418 being that same day. DATEDAYS stores the day number as text and drops
    // the fraction of 1.9. DATE2 stores six digits and refuses a date of 1999.
    struct Case {
        PhysField* column;
        Constant value;
        char const* cell;  // or the error
    } cases[] = {
        {d4, Str("240507"), "20240507"},
        {d4, Str("07-05-2024"), "20240507"},
        {d4, Int(45418), "20240507"},
        {d4, Str("2024-05-07"), "1016 invalid date |2024-05-07|"},
        {d4, Str("a date far too long for any date form"), "1016 invalid date |a date far too long for any date form|"},
        {loc, Str("20240507"), "07-05-2024"},
        {days, Str("20240507"), "45418"},
        {days, Dec("1.9"), "1"},
        {today, Str("19990507"), "1016 invalid date |19990507|"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.cell);
        Constant v = c.value;
        bool ok = _ovql_UpdField(s.q, &v, c.column, QUERY_INSERT);
        // A refused value is compared by its error, so one column of the table serves both
        // outcomes.
        EXPECT_EQ(ok ? CellText(c.column->value) : s.Error(), c.cell);
    }
    ovrin::Ovrin->iDateOut = 0;
    Constant v = Str("20240507");
    ASSERT_TRUE(_ovql_UpdField(s.q, &v, loc, QUERY_INSERT));
    // With iDateOut at 0 the same date is written with a year of two digits.
    EXPECT_EQ(CellText(loc->value), "07-05-24");
    ovrin::Ovrin->cDateForm = 'A';

    // NULL leaves the cell alone, but an insert into an empty cell of a column whose default is
    // the current date takes today.
    Constant null {};
    // This insert finds a filled cell and a column without a default, so the date from the cases
    // above stays. An ordinary text column would have been emptied.
    ASSERT_TRUE(_ovql_UpdField(s.q, &null, d4, QUERY_INSERT));
    EXPECT_EQ(CellText(d4->value), "20240507");
    UpdDefaultTimestamps(s.h.get());
    time_t now = time(nullptr);
    tm lt {};
    localtime_r(&now, &lt);
    // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
    int64_t number = _ovql_DayNumber(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
    // The cases above left a day number in this cell, and the default is taken only when it is
    // empty. The cell of today needs no such step, because its one value was refused.
    _ovql_FreePhysString(&days->value);
    ASSERT_TRUE(_ovql_UpdField(s.q, &null, days, QUERY_INSERT));
    EXPECT_EQ(CellText(days->value), std::to_string(number));
    ASSERT_TRUE(_ovql_UpdField(s.q, &null, today, QUERY_INSERT));
    char expect[40];
    // tm_year counts from 1900, so taking away 100 leaves the years since 2000: 2024 gives 124 and
    // then 24.
    std::snprintf(expect, sizeof expect, "%02d%02d%02d", lt.tm_year - 100, lt.tm_mon + 1, lt.tm_mday);
    EXPECT_EQ(CellText(today->value), expect);
    v = Str("240101");
    ASSERT_TRUE(_ovql_UpdField(s.q, &v, days, QUERY_UPDATE));
    // The cell still holds the date set in the line above, so the column's default is not taken
    // even though this is an insert.
    ASSERT_TRUE(_ovql_UpdField(s.q, &null, days, QUERY_INSERT));
    EXPECT_EQ(CellText(days->value), std::to_string(_ovql_DayNumber(2024, 1, 1)));
}

// ---------------------------------------------------------------- records

constexpr char kSchema[] =
    "base cells\n"
    "\n"
    "table\tr\trtab\n"
    "key\tk\t\t\t\tINTEGER(11)\tNOT NULL\tNULL\tkey\n"
    "data\ta\t\t\t\tSMALLINT(6)\tNULL\tNULL\ta\n"
    "data\tb\t\t\t\tINTEGER(11)\tNULL\tNULL\tb\n"
    "data\tc\t\t\t\tDECIMAL(10,2)\tNULL\tNULL\tc\n"
    "data\td\t\t\t\tVARCHAR(300)\tNULL\tNULL\td\n"
    "data\te\t\t\t\tCHAR(5)\tNOT NULL\tNULL\te\n"
    "\n"
    "table\tf\tftab\n"
    "key\tk\t\t\t\tCHAR(4)\tNOT NULL\tNULL\tkey\n"
    "data\ttext\t\t\t\tVARCHAR(200)\tNULL\tNULL\ttext\n"
    "\n"
    "table\td\tdtab\n"
    "key\tk\t\t\t\tDECIMAL(6,2)\tNOT NULL\tNULL\tkey\n"
    "data\ttext\t\t\t\tVARCHAR(20)\tNULL\tNULL\ttext\n"
    "\n"
    "table\tn\tntab\n"
    "key\tk\t\t\t\tINTEGER(4)\tNOT NULL\tNULL\tkey\n"
    "data\ttext\t\t\t\tVARCHAR(20)\tNULL\tNULL\ttext\n";

// Files of the tables above, made anew for each test; a statement that writes one table.
class Records : public ::testing::Test {
protected:
    // The schema must be loaded before Open can find its tables. The key lengths given to the
    // files match the widths of the key columns in the schema: 11, 4 and 4. The other number is
    // the record length, 600 bytes for rtab and 100 for ftab.
    void SetUp() override {
        WriteSchema("cells", kSchema);
        ASSERT_EQ(ovql_select_db(h.get(), "cells"), 0) << h->message;
        ASSERT_TRUE(MakeKeyed("rtab", 11, 600, {}));
        ASSERT_TRUE(MakeKeyed("ftab", 4, 100, {}));
        ASSERT_TRUE(MakeKeyed("ntab", 4, 30, {}));
        ASSERT_TRUE(MakeDirect("dtab", 30, 0));
    }
    // Closes the statement that Open made last.
    void TearDown() override { _ovql_CloseDatabase(q); }

    Table* Open(char const* name) {
        // Replaces q, and TearDown closes just that one, so a test opens a single table.
        q = NewQuery(h.get(), QUERY_INSERT);
        Table* t = q->tables.Add();
        t->name = strdup(name);
        t->ptable = _ovql_FindPhysTable(h.get(), name);
        t->write = 1;
        EXPECT_TRUE(_ovql_OpenDatabase(q)) << h->message;
        return t;
    }
    // Gives null for a name the table does not have, so a misspelt column fails in the caller.
    PhysField* Col(Table* t, char const* name) { return _ovql_FindPhysField(h.get(), t->ptable, name); }
    void Set(Table* t, char const* name, Constant v, QueryType type = QUERY_INSERT) {
        // A failing ASSERT in a helper leaves the helper only; the test itself runs on.
        ASSERT_TRUE(_ovql_UpdField(q, &v, Col(t, name), type)) << h->message;
    }
    // The table's key from its key columns, as the writers build it.
    bool Key(Table* t) {
        OvqlFile* f = t->file;
        // Blanks first, since a key column writes just its own bytes. The end byte goes behind
        // them, so the buffer has to hold keylen + 1 bytes.
        std::memset(f->key, ' ', t->ptable->keylen);
        f->key[t->ptable->keylen] = '\0';
        // Starts at 1 because fields[0] is the full key and not a column of its own.
        for (uint32_t i = 1; i <= t->ptable->key_count; ++i) {
            PhysField* c = &t->ptable->fields[i];
            // Stops at the first column that can't be written; the reason stays in the handle for
            // Error to read.
            if (!CopyPhysFieldToKeyBuffer(q, f->key, c, c)) return false;
        }
        return true;
    }
    std::string Error() { return std::to_string(ovql_errno(h.get())) + " " + Head(ovql_error(h.get())); }

    Handle h;
    OVQL_QUERY* q = nullptr;
};

// A stored record's bytes, read by key or record number on a channel of its own.
std::string Stored(char const* file, char const* key, bool direct = false) {
    ovrin::OVFILE* f = ovrin::c_fopen(file, direct ? "dr" : "ir");
    if (!f) return "(no file)";
    // The buffer is sized by what the channel reports, so the hex text covers the whole record,
    // including the zero bytes behind the items.
    std::string rec(size_t(ovrin::fcntl(f, 19, 0)), '\0');
    int n;
    if (direct) {
        // A direct file is read by number, so the key text is turned into an int and passed by
        // address.
        int recnum = std::atoi(key);
        n = ovrin::lreadk(f, &recnum, rec.data());
    } else {
        n = ovrin::readk(f, key, rec.data());
    }
    ovrin::fclose(f);
    // The words in brackets can't be mistaken for stored bytes, which are written in hex digits
    // alone.
    return n > 0 ? Hex(rec) : "(none)";
}

TEST_F(Records, ItemsOfEveryKind) {
    Table* t = Open("r");
    Set(t, "k", Int(7));
    Set(t, "a", Int(4464, CONST_INT));
    Set(t, "b", Int(7));
    Set(t, "c", Str("2.50"));
    // The temporary string lives until the end of the whole statement, so its characters are still
    // there while Set copies them into the cell.
    Set(t, "d", Str(std::string(255, 'x').c_str()));
    Set(t, "e", Str("e"));
    ASSERT_TRUE(Key(t));
    EXPECT_STREQ(t->file->key, "          7");
    ASSERT_TRUE(MapPhysFieldsToRecord(q, t->ptable, t->file)) << h->message;
    ASSERT_TRUE(WriteRecord(q, t, t->file, t->file->key)) << h->message;
    // Each item is a tag followed by its bytes, low byte first: 4464 is 0x1170 and is stored as 70
    // 11 after tag 01, and 7 takes four bytes after tag 09. A text of up to 255 bytes has tag 04
    // and a length of one byte, here ff. The key column k is not among the items.
    std::string expect = std::string("017011") + "0907000000" + kNumberTag + NumberHex("2.50") + "04ff" +
                         Hex(std::string(255, 'x')) + "040165";
    // Two hex digits make one byte, and the end byte behind the last item is counted too.
    EXPECT_EQ(t->file->used, expect.size() / 2 + 1);
    expect += std::string(600 * 2 - expect.size(), '0');
    EXPECT_EQ(Stored("rtab", "          7"), expect);

    // NULL, a 256-byte text, and a negative SMALLINT.
    Set(t, "a", Int(-4464, CONST_INT));
    // Together with the free below this leaves b without a value, while c gets an empty text from
    // the update. Both are stored as 04 00, so the record does not tell them apart.
    Set(t, "b", Constant {});
    Set(t, "c", Constant {}, QUERY_UPDATE);
    Set(t, "d", Str(std::string(256, 'y').c_str()));
    _ovql_FreePhysString(&Col(t, "b")->value);
    ASSERT_TRUE(MapPhysFieldsToRecord(q, t->ptable, t->file)) << h->message;
    ASSERT_TRUE(WriteRecord(q, t, t->file, "          8"));
    // -4464 is 0xee90 in 16 bits and is stored as 90 ee. A text of 256 bytes no longer fits the
    // short length, so it has tag 05 and four length bytes, 00 01 00 00. Column e keeps its value
    // from the first record.
    expect = std::string("0190ee") + "0400" + "0400" + "0500010000" + Hex(std::string(256, 'y')) + "040165";
    EXPECT_EQ(t->file->used, expect.size() / 2 + 1);
    expect += std::string(600 * 2 - expect.size(), '0');
    EXPECT_EQ(Stored("rtab", "          8"), expect);
    // The key built by Key ended in 7; WriteRecord has put the key it was given in its place.
    EXPECT_STREQ(t->file->key, "          8");
}

TEST_F(Records, NullsWhereNoneIsAllowed) {
    Table* t = Open("r");
    Set(t, "k", Int(1));
    // A cell without a value is refused for a NOT NULL column, whereas an empty text would count
    // as a value.
    _ovql_FreePhysString(&Col(t, "e")->value);
    EXPECT_FALSE(MapPhysFieldsToRecord(q, t->ptable, t->file));
    EXPECT_EQ(Error(), "1020 column r.e can't be null");
    _ovql_FreePhysString(&Col(t, "k")->value);
    std::memset(t->file->key, ' ', 11);
    // Building the key refuses a missing value with the same error as building the record does.
    EXPECT_FALSE(CopyPhysFieldToKeyBuffer(q, t->file->key, Col(t, "k"), Col(t, "k")));
    EXPECT_EQ(Error(), "1020 column r.k can't be null");
}

// A tag, a length byte and 98 bytes of text make exactly 100, the record length of ftab. The end
// byte is left out when no room is left for it, so readers must also stop at the record's length.
TEST_F(Records, AFullRecordHasNoEndByteAndOneByteMoreIsRefused) {
    Table* t = Open("f");
    Set(t, "k", Str("full"));
    Set(t, "text", Str(std::string(98, 'z').c_str()));
    ASSERT_TRUE(Key(t));
    ASSERT_TRUE(MapPhysFieldsToRecord(q, t->ptable, t->file));
    EXPECT_EQ(t->file->used, 100u);
    ASSERT_TRUE(WriteRecord(q, t, t->file, t->file->key));
    std::string full = "0462" + Hex(std::string(98, 'z'));
    EXPECT_EQ(Stored("ftab", "full"), full);

    Set(t, "text", Str(std::string(99, 'w').c_str()));
    // 99 bytes of text need 101. The error quotes the key from the file's key buffer, so the key
    // must be built before the record is mapped.
    EXPECT_FALSE(MapPhysFieldsToRecord(q, t->ptable, t->file));
    EXPECT_EQ(Error(), "1014 truncated record for key |full|, needs 101 bytes, 100 allowed, no records inserted or "
                       "updated");
    EXPECT_EQ(Stored("ftab", "full"), full);
    EXPECT_EQ(Dump("ftab", false).size(), 1u);
}

TEST_F(Records, ANumberTooWideForItsKeyWritesNothing) {
    Table* t = Open("n");
    Set(t, "k", Int(1234));
    Set(t, "text", Str("first"));
    ASSERT_TRUE(Key(t));
    ASSERT_TRUE(MapPhysFieldsToRecord(q, t->ptable, t->file));
    ASSERT_TRUE(WriteRecord(q, t, t->file, t->file->key));
    // Cut to its width 12345 would become 1234 and replace the record above.
    Set(t, "k", Int(12345));
    Set(t, "text", Str("second"));
    EXPECT_FALSE(Key(t));
    EXPECT_EQ(Error(), "1014 truncated record for key |12345|, needs 5 bytes, 4 allowed, no records inserted or "
                       "updated");
    // The literal is split after \x05 because the f of first is itself a hex digit and would be
    // taken into the escape.
    EXPECT_EQ(Dump("ntab", false), (std::vector<std::string> {"1234=\x04\x05" "first"}));
}

TEST_F(Records, DirectTablesTakeTheKeyAsTheRecordNumber) {
    Table* t = Open("d");
    EXPECT_EQ(t->ptable->org, 'd');
    // Blanks around the number are allowed and the range is 1 to 2147483646, one less than the
    // largest int. A fraction is refused and not rounded: 12.25 must not overwrite record 12.
    // Empty texts and words fail with result 0.
    struct Case {
        char const* key;
        char const* error;
    } cases[] = {
        {"12", nullptr},
        {"  12  ", nullptr},
        {"12.25", "1015 lwritek failed on table/index d with key |12.25|, result 0"},
        {"12.75", "1015 lwritek failed on table/index d with key |12.75|, result 0"},
        {"-3", "1015 key -3 out of range: INT keys of this table are record numbers from 1"},
        {"0", "1015 key 0 out of range: INT keys of this table are record numbers from 1"},
        {"2147483647", "1015 key 2147483647 out of range: INT keys of this table are record numbers up to 2147483646"},
        {"", "1015 lwritek failed on table/index d with key ||, result 0"},
        {"x", "1015 lwritek failed on table/index d with key |x|, result 0"},
        {"99999999999", "1015 key 99999999999 out of range: INT keys of this table are record numbers up to 2147483646"},
    };
    Set(t, "text", Str("twelve"));
    // Mapped once before the loop; the cases write the same record and differ in the key alone.
    ASSERT_TRUE(MapPhysFieldsToRecord(q, t->ptable, t->file));
    for (Case const& c : cases) {
        SCOPED_TRACE(c.key);
        bool ok = WriteRecord(q, t, t->file, c.key);
        EXPECT_EQ(ok, c.error == nullptr);
        if (c.error) {
            EXPECT_EQ(Error(), c.error);
        } else {
            EXPECT_EQ(t->file->recnum, 12);
        }
    }
    // Both accepted keys name record 12, so one record is left, and the refused keys have added
    // none.
    EXPECT_EQ(Dump("dtab", true), (std::vector<std::string> {"12=\x04\x06" "twelve"}));

    // The key from a DECIMAL key column: a whole number is a record number, a fraction is not.
    Set(t, "k", Dec("12"));
    ASSERT_TRUE(Key(t));
    EXPECT_STREQ(t->file->key, " 12.00");
    // DECIMAL(6,2) prints 12 with its two decimals, and this text is refused as a record number
    // although its value is whole. The record written before stays the only one.
    EXPECT_FALSE(WriteRecord(q, t, t->file, t->file->key));
    EXPECT_EQ(Error(), "1015 lwritek failed on table/index d with key | 12.00|, result 0");
    EXPECT_EQ(Dump("dtab", true).size(), 1u);
}

TEST_F(Records, WritesFailingInTheChannelAreReported) {
    Table* t = Open("n");
    Set(t, "k", Int(5));
    ASSERT_TRUE(Key(t));
    ASSERT_TRUE(MapPhysFieldsToRecord(q, t->ptable, t->file));
    // Kept aside so the table has its own channel back when TearDown closes the statement.
    ovrin::OVFILE* channel = t->file->channel;
    // A channel opened for reading only refuses the write.
    t->file->channel = ovrin::c_fopen("ntab", "ir");
    ASSERT_NE(t->file->channel, nullptr);
    EXPECT_FALSE(WriteRecord(q, t, t->file, t->file->key));
    EXPECT_EQ(Error(), "1015 writek failed on table/index n with key |   5|: Ovrin error 1014: Invalid access mode");
    // The read-only channel was opened by the test, so the test closes it before the real one
    // returns.
    ovrin::fclose(t->file->channel);
    t->file->channel = channel;
    // Organisations that are never written succeed without writing.
    t->ptable->org = 'r';
    // Returns true although nothing reaches the file, so success here does not prove that a record
    // was stored.
    EXPECT_TRUE(WriteRecord(q, t, t->file, t->file->key));
    t->ptable->org = 'i';
    // Neither the refused write nor the skipped one has left a record.
    EXPECT_TRUE(Dump("ntab", false).empty());
}

}  // namespace
