/*
 * Checks how a column type from a schema line becomes the description of a stored field, in two
 * steps. ControlFormat parses the type text and option into a FieldParams, or writes a message
 * saying why the line is refused. SetFieldParams then derives from it the value class, the widths
 * and the text formats of a PhysField. The Control helper runs the first step and returns its
 * outcome in a Parsed, whose parameters the later tests pass to the second. The format strings are
 * allocated, so each test that fills a field frees them.
 */
#include <string>

#include <gtest/gtest.h>

#include "ovql/catalog.h"
#include "ovql/tests/support/engine.h"

using namespace ovqltest;

namespace {

struct Parsed {
    bool ok;
    std::string message;
    FieldParams p;
};

// Runs ControlFormat on a zeroed FieldParams, so a flag the parser does not set reads as false. A
// null option stands for a line without one, and message stays empty unless the parser writes to
// its buffer.
Parsed Control(char const* name, char const* type, char const* option = nullptr, int line = 4) {
    Parsed r{};
    char message[300] = "";
    r.ok = ControlFormat(message, line, name, type, option, &r.p);
    r.message = message;
    return r;
}

}  // namespace

TEST(ControlFormat, TypesAndWidths) {
    struct Case {
        char const* type;
        enum_field_types expect;
        uint64_t width;
        uint32_t decimals;
        bool unsign, zerofill, blob;
    };
    // A U after the type name makes it unsigned and a 0 zero-filled, in upper or lower case. An
    // integer width beyond its type's limit is not refused but replaced by 1: INT(11) is kept,
    // INTEGER(12) becomes 1. Decimals of a time are capped, so TIME(9) has width 9 but 6 decimals.
    // TEXT(100) is small enough for OVQL_TYPE_TINY_BLOB, while TEXT without a width becomes a BLOB
    // of 32500.
    const Case cases[] = {
        {"DECIMAL(10,2)", OVQL_TYPE_DECIMAL, 10, 2, false, false, false},
        {"decimalu0(8,3)", OVQL_TYPE_DECIMAL, 8, 3, true, true, false},
        {"DECIMAL", OVQL_TYPE_DECIMAL, 1, 0, false, false, false},
        {"DECIMAL(", OVQL_TYPE_DECIMAL, 1, 0, false, false, false},
        {"BOOLEAN", OVQL_TYPE_TINY, 1, 0, false, false, false},
        {"TINYINT(7)", OVQL_TYPE_TINY, 1, 0, true, false, false},
        {"TINYINT(3)", OVQL_TYPE_TINY, 3, 0, true, false, false},
        {"TINYINT0(2)", OVQL_TYPE_TINY, 2, 0, true, true, false},
        {"SMALLINTU(6)", OVQL_TYPE_SHORT, 6, 0, true, false, false},
        {"SMALLINT(7)", OVQL_TYPE_SHORT, 1, 0, false, false, false},
        {"INT(11)", OVQL_TYPE_LONG, 11, 0, false, false, false},
        {"INTEGERU0(5)", OVQL_TYPE_LONG, 5, 0, true, true, false},
        {"INTEGER(12)", OVQL_TYPE_LONG, 1, 0, false, false, false},
        {"MEDIUMINT(8)", OVQL_TYPE_INT24, 8, 0, false, false, false},
        {"TIMESTAMP(3)", OVQL_TYPE_TIMESTAMP, 3, 3, false, false, false},
        {"DATETIME", OVQL_TYPE_DATETIME, 0, 0, false, false, false},
        {"TIME(9)", OVQL_TYPE_TIME, 9, 6, false, false, false},
        {"DATE", OVQL_TYPE_DATE, 0, 0, false, false, false},
        {"YEAR", OVQL_TYPE_YEAR, 0, 0, false, false, false},
        {"YEAR(4)", OVQL_TYPE_YEAR, 4, 0, false, false, false},
        {"TINYTEXT", OVQL_TYPE_TINY_BLOB, 255, 0, false, false, false},
        {"TINYBLOB", OVQL_TYPE_TINY_BLOB, 255, 0, false, false, true},
        {"TEXT(100)", OVQL_TYPE_TINY_BLOB, 100, 0, false, false, false},
        {"TEXT", OVQL_TYPE_BLOB, 32500, 0, false, false, false},
        {"BLOB(1000)", OVQL_TYPE_BLOB, 1000, 0, false, false, true},
        {"VARCHAR(40)", OVQL_TYPE_VAR_STRING, 40, 0, false, false, false},
        {"VARBINARY(8)", OVQL_TYPE_VAR_STRING, 8, 0, false, false, true},
        {"CHAR", OVQL_TYPE_STRING, 1, 0, false, false, false},
        {"CHAR(abc)", OVQL_TYPE_STRING, 1, 0, false, false, false},
        {"BINARY(255)", OVQL_TYPE_STRING, 255, 0, false, false, true},
        {"DATE4", OVQL_TYPE_DATE4, 0, 0, false, false, false},
        {"date2", OVQL_TYPE_DATE2, 0, 0, false, false, false},
        {"DATEI4", OVQL_TYPE_DATEI4, 0, 0, false, false, false},
        {"DATEI2", OVQL_TYPE_DATEI2, 0, 0, false, false, false},
        {"DATELOCAL", OVQL_TYPE_DATELOCAL, 0, 0, false, false, false},
        {"DATEDAYS", OVQL_TYPE_DATEDAYS, 0, 0, false, false, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.type);
        Parsed r = Control("v", c.type, "NOT NULL");
        // Stops at a refused type, since the parameters below would then mean nothing; the
        // parser's message says why.
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(r.p.type, c.expect);
        EXPECT_EQ(r.p.width, c.width);
        EXPECT_EQ(r.p.decimals, c.decimals);
        EXPECT_EQ(bool(r.p.unsign), c.unsign);
        EXPECT_EQ(bool(r.p.zerofill), c.zerofill);
        EXPECT_EQ(bool(r.p.blob), c.blob);
    }
    Parsed u = Control("u", "UTIMESTAMP");
    EXPECT_TRUE(u.p.on_insert && u.p.on_update);
    Parsed i = Control("i", "ITIMESTAMP(2)");
    EXPECT_TRUE(i.p.on_insert && !i.p.on_update);
}

TEST(ControlFormat, Refusals) {
    struct Case {
        char const* name;
        char const* type;
        char const* option;
        int line;
        char const* message;
    };
    // VARCHAR needs a width, and 0 counts as none, while CHAR without one is accepted as 1. Some
    // widths sit just past accepted ones: CHAR(256) fails where BINARY(255) passes, and
    // VARCHAR(32501) fails where TEXT defaults to 32500. The width 99999999999 must appear in
    // full, so it may not wrap to a small number first. For INTX the message names only X, what
    // remains after INT.
    const Case cases[] = {
        {"v", "VARCHAR", nullptr, 4, "missing width in schema for column 'v', line 4"},
        {"v", "VARCHAR(0)", nullptr, 4, "missing width in schema for column 'v', line 4"},
        {"y", "YEAR(2)", nullptr, 5, "invalid width 2 in schema for column 'y', line 5"},
        {"d", "DATE(3)", nullptr, 6, "invalid width 3 in schema for column 'd', line 6"},
        {"c", "CHAR(-5)", nullptr, 7, "invalid width -5 in schema for column 'c', line 7"},
        {"c", "CHAR(99999999999)", nullptr, 7, "invalid width 99999999999 in schema for column 'c', line 7"},
        {"c", "CHAR(256)", nullptr, 7, "invalid width 256 in schema for column 'c', line 7"},
        {"t", "TEXT(40000)", nullptr, 8, "invalid width 40000 in schema for column 't', line 8"},
        {"v", "VARCHAR(32501)", nullptr, 8, "invalid width 32501 in schema for column 'v', line 8"},
        {"a-b", "CHAR(2)", nullptr, 2, "invalid character '-' in table, index or column name 'a-b', line 2"},
        {"x", "FLOAT", nullptr, 9, "invalid sql type 'FLOAT' in schema for column 'x', line 9"},
        {"x", "INTX(3)", nullptr, 9, "invalid sql type 'X' in schema for column 'x', line 9"},
        {"x", "DATETIMEX", nullptr, 9, "invalid sql type 'DATETIMEX' in schema for column 'x', line 9"},
        {"x", "", nullptr, 9, "invalid sql type '' in schema for column 'x', line 9"},
        {"o", "CHAR(2)", "maybe", 3, "invalid option maybe, line 3"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.type);
        Parsed r = Control(c.name, c.type, c.option, c.line);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
    }
    // Letter case does not matter in an option, and an empty one is accepted.
    for (char const* option : {"NULL", "not null", "Not Null", ""}) EXPECT_TRUE(Control("o", "CHAR", option).ok);
}

TEST(SetFieldParams, GoldenTable) {
    struct Case {
        char const* type;
        ConstantType vclass;
        uint64_t key, size, display;
        char const* format;
        char const* parse;
        // Formats for a build with OVQL_IEEE, where a decimal column uses %10.2f instead of the
        // %10.2Df expected otherwise.
        char const* ieee_format;
        char const* ieee_parse;
    };
    // Fractions widen the display by the point and the digits: TIMESTAMP shows 19 characters,
    // TIMESTAMP(3) 19 + 1 + 3 = 23. Printed decimals stop at sixteen, so DECIMAL(20,18) gets
    // %20.16Df. With zero fill the parse string equals the format, which keeps the leading zeros
    // in both. Integer columns have size 2 as CONST_INT and 8 as CONST_LONG.
    const Case cases[] = {
        {"DECIMAL(10,2)", CONST_DOUBLE, 10, 8, 10, "%10.2Df", "%.14DG", "%10.2f", "%.14G"},
        {"DECIMAL0(10,2)", CONST_DOUBLE, 10, 8, 10, "%010.2Df", "%010.2Df", "%010.2f", "%010.2f"},
        {"DECIMAL(20,18)", CONST_DOUBLE, 20, 8, 20, "%20.16Df", "%.14DG", "%20.16f", "%.14G"},
        // With the width of its key text, which has room for sign and point.
        {"DECIMAL(5,2,7)", CONST_DOUBLE, 7, 8, 7, "%7.2Df", "%.14DG", "%7.2f", "%.14G"},
        {"DECIMALU0(3,2,5)", CONST_DOUBLE, 5, 8, 5, "%05.2Df", "%05.2Df", "%05.2f", "%05.2f"},
        {"TINYINT(3)", CONST_INT, 3, 2, 3, "%3d", "%d", "%3d", "%d"},
        {"SMALLINT0(4)", CONST_INT, 4, 2, 4, "%04d", "%04d", "%04d", "%04d"},
        {"INTEGER(9)", CONST_LONG, 9, 8, 9, "%9ld", "%ld", "%9ld", "%ld"},
        {"INTEGERU0(5)", CONST_LONG, 5, 8, 5, "%05ld", "%05ld", "%05ld", "%05ld"},
        {"MEDIUMINT(8)", CONST_LONG, 8, 8, 8, "%8ld", "%ld", "%8ld", "%ld"},
        {"TIMESTAMP", CONST_DOUBLE, 12, 8, 19, "%12.0f", "%Y-%m-%d %H-%M-%S", "%12.0f", "%Y-%m-%d %H-%M-%S"},
        {"TIMESTAMP(3)", CONST_DOUBLE, 13, 8, 23, "%13.3f", "%Y-%m-%d %H-%M-%S", "%13.3f", "%Y-%m-%d %H-%M-%S"},
        {"DATETIME(6)", CONST_DOUBLE, 13, 8, 26, "%13.6f", "%Y-%m-%d %H-%M-%S", "%13.6f", "%Y-%m-%d %H-%M-%S"},
        {"DATE", CONST_DOUBLE, 7, 8, 10, "%7.0f", "%04d-%02d-%02d", "%7.0f", "%04d-%02d-%02d"},
        {"TIME", CONST_DOUBLE, 8, 8, 10, "%8.0f", "%02d:%02d:%02d", "%8.0f", "%02d:%02d:%02d"},
        {"TIME(2)", CONST_DOUBLE, 11, 8, 13, "%11.2f", "%02d:%02d:%02d", "%11.2f", "%02d:%02d:%02d"},
        {"YEAR", CONST_INT, 4, 2, 4, "%04d", "%04d", "%04d", "%04d"},
        {"TINYTEXT", CONST_STRING, 255, 255, 255, "%-255.255s", "%s", "%-255.255s", "%s"},
        {"BLOB(300)", CONST_BLOB, 300, 300, 300, "%-300.300s", "%s", "%-300.300s", "%s"},
        {"VARCHAR(20)", CONST_STRING, 20, 20, 20, "%-20.20s", "%s", "%-20.20s", "%s"},
        {"CHAR(5)", CONST_STRING, 5, 5, 5, "%-5.5s", "%s", "%-5.5s", "%s"},
        {"DATE4", CONST_STRING, 10, 10, 10, "%Y%m%d", "%Y%m%d", "%Y%m%d", "%Y%m%d"},
        {"DATE2", CONST_STRING, 8, 8, 8, "%y%m%d", "%y%m%d", "%y%m%d", "%y%m%d"},
        {"DATEI4", CONST_STRING, 12, 12, 12, "%Y.%m.%d", "%Y.%m.%d", "%Y.%m.%d", "%Y.%m.%d"},
        {"DATEI2", CONST_STRING, 10, 10, 10, "%y.%m.%d", "%y.%m.%d", "%y.%m.%d", "%y.%m.%d"},
        {"DATELOCAL", CONST_STRING, 10, 10, 10, "", "", "", ""},
        {"DATEDAYS", CONST_DOUBLE, 8, 8, 10, "%Da", "%Da", "%g", "%g"},
    };
    // One handle serves all rows, as none is expected to raise an error.
    Handle h;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.type);
        Parsed r = Control("c", c.type);
        ASSERT_TRUE(r.ok) << r.message;
        // A new zeroed field each round, because the strings of the last one have been freed.
        PhysField f{};
        ASSERT_TRUE(SetFieldParams(h.get(), &f, &r.p));
        EXPECT_EQ(f.vclass, c.vclass);
        EXPECT_EQ(f.keywidth, c.key);
        EXPECT_EQ(f.size, c.size);
        EXPECT_EQ(f.display, c.display);
#ifdef OVQL_IEEE
        EXPECT_STREQ(f.format, c.ieee_format);
        EXPECT_STREQ(f.parse, c.ieee_parse);
#else
        EXPECT_STREQ(f.format, c.format);
        EXPECT_STREQ(f.parse, c.parse);
#endif
        std::free(f.format);
        std::free(f.parse);
    }
}

TEST(SetFieldParams, FlagsAndUnknownTypes) {
    Handle h;
    PhysField f{};
    Parsed u = Control("u", "UTIMESTAMP(2)");
    ASSERT_TRUE(SetFieldParams(h.get(), &f, &u.p));
    // A column that fills itself in also counts as having a default, though the type text names
    // none.
    EXPECT_TRUE(f.on_insert && f.on_update && f.has_default);
    EXPECT_EQ(f.decimals, 2u);
    FieldParams bad{};
    // Built by hand, because ControlFormat refuses FLOAT and so cannot deliver this type.
    bad.type = OVQL_TYPE_FLOAT;
    EXPECT_FALSE(SetFieldParams(h.get(), &f, &bad));
    EXPECT_EQ(ovql_errno(h.get()), 1012u);
    EXPECT_EQ(Head(ovql_error(h.get())), "unknown field type in SetFieldParams");
    // Frees the strings from the first call, so the refused call on the same field must not leave
    // these pointers dangling.
    std::free(f.format);
    std::free(f.parse);
}

// A DECIMAL's third number is the width of its key text; the first stays the declared digits,
// which bound its values. A line without it is read as it always was: the key as wide as the digits.
TEST(ControlFormat, DecimalKeyWidth) {
    // Width and precision are the same unless a third number is given; DECIMAL alone has 1 for
    // both. The last case checks lower case and blanks after the commas.
    struct Case {
        char const* type;
        uint64_t width, precision;
        uint32_t decimals;
    } const cases[] = {
        {"DECIMAL(5,2)", 5, 5, 2},       {"DECIMAL(5,2,7)", 7, 5, 2},   {"DECIMAL(3,2,5)", 5, 3, 2},
        {"DECIMALU(10,0,11)", 11, 10, 0}, {"DECIMAL", 1, 1, 0},          {"decimal(2, 2, 5)", 5, 2, 2},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.type);
        Parsed r = Control("d", c.type);
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(r.p.width, c.width);
        EXPECT_EQ(r.p.precision, c.precision);
        EXPECT_EQ(r.p.decimals, c.decimals);
        Handle h;
        PhysField f{};
        ASSERT_TRUE(SetFieldParams(h.get(), &f, &r.p));
        // The key takes the third number while precision keeps the first, so DECIMAL(5,2,7) ends
        // with 7 and 5.
        EXPECT_EQ(f.keywidth, c.width);
        EXPECT_EQ(f.precision, c.precision);
        std::free(f.format);
        std::free(f.parse);
    }
    // A third number that is written must be above zero; it does not fall back to the digits.
    for (char const* bad : {"DECIMAL(5,2,0)", "DECIMAL(5,2,-3)"}) {
        Parsed r = Control("d", bad);
        EXPECT_FALSE(r.ok) << bad;
        EXPECT_EQ(r.message.rfind("invalid width", 0), 0u) << r.message;
    }
    // The width CREATE TABLE writes: sign, the digits before the point (at least one), the point
    // and the digits after it, which the formats cut to sixteen.
    EXPECT_EQ(_ovql_DecimalKeyWidth(5, 2), 7u);
    // 3 - 2 leaves one digit before the point: 1 + 1 + 1 + 2 = 5.
    EXPECT_EQ(_ovql_DecimalKeyWidth(3, 2), 5u);
    // 2 - 2 leaves none, yet one is still counted, so this gives 5 as well.
    EXPECT_EQ(_ovql_DecimalKeyWidth(2, 2), 5u);
    // Without decimals there is no point: the sign and five digits make 6.
    EXPECT_EQ(_ovql_DecimalKeyWidth(5, 0), 6u);
    EXPECT_EQ(_ovql_DecimalKeyWidth(24, 0), 25u);
    // The cut to sixteen decimals comes first and leaves 40 - 16 = 24 digits in front: 1 + 24 + 1
    // + 16 = 42.
    EXPECT_EQ(_ovql_DecimalKeyWidth(40, 20), 42u);
}
