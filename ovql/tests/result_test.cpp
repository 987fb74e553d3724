// Stored results over real table files: every column type rendered as text, the cursors and
// seeks, LIMIT, the rows-taken rule after INTO OUTFILE, and the export written end to end
// through the engine's own stored result.
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/names.h"
#include "ovql/catalog.h"
#include "ovql/dates.h"
#include "ovql/cells.h"
#include "ovql/engine.h"
#include "ovql/number.h"
#include "ovql/scan.h"
#include "ovql/select.h"
#include "ovql/tests/support/engine.h"
#include "ovql/tests/support/schema.h"
#include "ovql/tests/support/system.h"
#include "ovql/tests/support/tablefile.h"
#include "tests/support/sandbox.h"

using namespace ovqltest;

namespace {

[[maybe_unused]] bool const kUtc = PinTimeZone("UTC");

constexpr char kSchema[] =
    "base stored\n"
    "\n"
    "table\tevery\teverytab\n"
    "key\tk\t\t\t\tINTEGER(6)\tNOT NULL\tNULL\tk\n"
    "data\ti\t\t\t\tINTEGER(6)\tNULL\tNULL\ti\n"
    "data\tsm\t\t\t\tSMALLINT(4)\tNULL\tNULL\tsm\n"
    "data\tdc\t\t\t\tDECIMAL(10,2)\tNULL\tNULL\tdc\n"
    "data\twide\t\t\t\tDECIMAL(30,2)\tNULL\tNULL\twide\n"
    "data\twz\t\t\t\tDECIMAL0(30,2)\tNULL\tNULL\twz\n"
    "data\td\t\t\t\tDATE\tNULL\tNULL\td\n"
    "data\ttm\t\t\t\tTIME(2)\tNULL\tNULL\ttm\n"
    "data\tts\t\t\t\tTIMESTAMP(3)\tNULL\tNULL\tts\n"
    "data\tdt\t\t\t\tDATETIME\tNULL\tNULL\tdt\n"
    "data\tv\t\t\t\tVARCHAR(20)\tNULL\tNULL\tv\n"
    "data\tc\t\t\t\tCHAR(5)\tNULL\tNULL\tc\n"
    "data\tb\t\t\t\tBLOB(100)\tNULL\tNULL\tb\n"
    "data\td4\t\t\t\tDATE4\tNULL\tNULL\td4\n"
    "data\ty\t\t\t\tYEAR\tNULL\tNULL\ty\n"
    "\n"
    "table\tn\tntab\n"
    "key\tk\t\t\t\tINTEGER(6)\tNOT NULL\tNULL\tk\n"
    "data\ta\t\t\t\tVARCHAR(10)\tNULL\tNULL\ta\n"
    "\n"
    "table\tlong\tlongtab\n"
    "key\tk\t\t\t\tINTEGER(6)\tNOT NULL\tNULL\tk\n"
    "data\to\t\t\t\tINTEGER(6)\tNULL\tNULL\to\n"
    "data\tt\t\t\t\tVARCHAR(300)\tNULL\tNULL\tt\n"
    "\n"
    "table\tnarrow\tnarrowtab\n"
    "key\tk\t\t\t\tINTEGER(6)\tNOT NULL\tNULL\tk\n"
    "data\tc2\t\t\t\tCHAR(2)\tNULL\tNULL\tc2\n"
    "data\tv\t\t\t\tVARCHAR(8)\tNULL\tNULL\tv\n";

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

class Stored : public ::testing::Test {
protected:
    void SetUp() override {
        WriteSchema("stored", kSchema);
        ASSERT_EQ(ovql_select_db(h.get(), "stored"), 0) << h->message;
        ASSERT_TRUE(MakeKeyed("everytab", 6, 400, {}));
        ASSERT_TRUE(MakeKeyed("ntab", 6, 40, {}));
        ASSERT_TRUE(MakeKeyed("longtab", 6, 700, {}));
        ASSERT_TRUE(MakeKeyed("narrowtab", 6, 40, {}));
    }

    void Fill(char const* table, Rows const& records) {
        ASSERT_TRUE(FillTable(h.get(), table, records)) << h->message;
    }
    // n's rows 1..count, a = "r<k>".
    void FillN(int count) {
        Rows records;
        for (int k = 1; k <= count; ++k) records.push_back({std::to_string(k), "r" + std::to_string(k)});
        Fill("n", records);
    }

    // long's rows 1..count: o = k % groups, t = a letter repeated k * step % 301 times, so the
    // texts run from empty to the column's 300 bytes in no order. Returns the rows written.
    Rows FillLong(int count, int step, int groups) {
        Rows records;
        for (int k = 1; k <= count; ++k) {
            size_t size = size_t(k * step % 301);
            records.push_back({std::to_string(k), std::to_string(k % groups), std::string(size, char('a' + k % 26))});
        }
        Fill("long", records);
        return records;
    }

    // Every row of a stored result, each cell as its text; the lengths are checked against
    // the texts on the way.
    Rows Fetch(OVQL_RES* res) {
        Rows out;
        while (OVQL_ROW row = ovql_fetch_row(res)) {
            uint64_t* lengths = ovql_fetch_lengths(res);
            Row cells;
            for (uint32_t i = 0; i < ovql_num_fields(res); ++i) {
                EXPECT_NE(row[i], nullptr);
                cells.emplace_back(row[i], lengths[i]);
                EXPECT_EQ(std::strlen(row[i]), lengths[i]) << i;
            }
            out.push_back(cells);
        }
        return out;
    }

    Rows Store(std::string const& text) {
        EXPECT_EQ(ovql_query(h.get(), text.c_str()), 0) << text << ": " << h->message;
        OVQL_RES* res = ovql_store_result(h.get());
        if (!res) return {{"no result " + std::to_string(ovql_errno(h.get()))}};
        Rows rows = Fetch(res);
        ovql_free_result(res);
        return rows;
    }

    struct CellCase {
        uint32_t field;
        Constant value;
        std::string text;
    };
    // Each case's value put into the cell of its field in the first row of select (a sorted
    // statement, whose rows keep cells), then stored and fetched: the field's text and length
    // must be the case's.
    void ExpectTexts(char const* select, std::vector<CellCase> const& cases) {
        ASSERT_EQ(ovql_query(h.get(), select), 0) << h->message;
        OVQL_QUERY* q = h->query;
        PhysValue* cells = q->rows[0]->cells;
        uint32_t base = q->fields.count + q->aggregates.count;
        for (auto const& c : cases) {
            PhysValue& cell = cells[base + q->descriptions[c.field].column];
            PhysValue saved = cell;
            static_cast<Constant&>(cell) = c.value;
            OVQL_RES* res = ovql_store_result(h.get());
            ASSERT_NE(res, nullptr) << c.text;
            OVQL_ROW row = ovql_fetch_row(res);
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(std::string(row[c.field], ovql_fetch_lengths(res)[c.field]), c.text)
                << c.field << " " << CellText(c.value);
            ovql_free_result(res);
            cell = saved;
        }
    }

    Handle h;
};

Row const kFull = {"1",  "42",         "7",      "12.5",        "12.50",   "12.50", "2024-02-29", "12:34:56",
                   "2024-02-29 12:34:56.125000", "1999-12-31 23:59:59", "text", "ab", "bl\x01ob", "20240229", "2024"};

TEST_F(Stored, EveryTypeRendered) {
    Fill("every", {kFull});
    Fill("n", {{"1", "x"}, {"2", "y"}});
    // n's second row meets no row of every: every's columns are NULL there.
    Rows rows = Store("SELECT every.* FROM n LEFT JOIN every ON (n.k = every.k);");
    ASSERT_EQ(rows.size(), 2u);
    std::string wz = std::string(25, '0') + "12.50";
    // A DECIMAL shows every digit of its scale.
    Row const want = {"1", "42", "7", "12.50", "12.50", wz, "2024-02-29", "12:34:56.00",
                      "2024-02-29 12:34:56.125", "1999-12-31 23:59:59", "text", "ab", "bl\x01ob", "20240229", "2024"};
    EXPECT_EQ(rows[0], want);
    // NULL is an empty text, never a missing one.
    EXPECT_EQ(rows[1], Row(15, ""));
    // The hidden key column is not among the fields; the first field is k.
    ASSERT_EQ(h->query->description_count, 15u);
    EXPECT_STREQ(h->query->descriptions[0].name, "k");
}

// A plain SELECT keeps its rows packed; its texts are read from the packed fields in place when
// the columns show them in order, and from unpacked cells otherwise. Both must give each column
// the text, length and max_length the full row gives it, NULLs and long texts included.
TEST_F(Stored, PackedFieldsInAndOutOfColumnOrder) {
    Row second = kFull;
    second[0] = "2";
    second[1] = "-5";
    second[3] = "0.01";
    second[10] = "";
    second[12] = "";
    Fill("every", {kFull, second});
    Fill("n", {{"1", "x"}, {"2", "y"}, {"3", "z"}});
    FillLong(40, 37, 3);
    struct Case {
        char const* from;     // the statement's table and the rest after the column list
        char const* all;      // its every column, in order
        char const* columns;  // those to show
    } const cases[] = {
        {"FROM every;", "k, i, sm, dc, wide, wz, d, tm, ts, dt, v, c, b, d4, y", "k, i, sm, dc, wide, wz, d, tm, ts, dt, v, c, b, d4, y"},
        {"FROM every;", "k, i, sm, dc, wide, wz, d, tm, ts, dt, v, c, b, d4, y", "y, d4, b, c, v, dt, ts, tm, d, wz, wide, dc, sm, i, k"},
        {"FROM every;", "k, i, sm, dc, wide, wz, d, tm, ts, dt, v, c, b, d4, y", "*"},
        {"FROM every;", "k, i, sm, dc, wide, wz, d, tm, ts, dt, v, c, b, d4, y", "k, k, d, d"},
        {"FROM every;", "k, i, sm, dc, wide, wz, d, tm, ts, dt, v, c, b, d4, y", "d, v"},
        {"FROM every WHERE dc > 0;", "k, i, sm, dc, wide, wz, d, tm, ts, dt, v, c, b, d4, y", "k, i"},
        {"FROM every WHERE v = 'text';", "k, i, sm, dc, wide, wz, d, tm, ts, dt, v, c, b, d4, y", "k, dc, d"},
        {"FROM long;", "k, o, t", "k, o, t"},
        {"FROM long;", "k, o, t", "t, o, k"},
        {"FROM long WHERE o = 1;", "k, o, t", "k, t"},
        {"FROM n LEFT JOIN every ON (n.k = every.k);", "n.k, n.a, every.k, every.i, every.dc, every.d, every.v",
         "n.k, n.a, every.k, every.i, every.dc, every.d, every.v"},
        {"FROM n LEFT JOIN every ON (n.k = every.k);", "n.k, n.a, every.k, every.i, every.dc, every.d, every.v",
         "every.v, every.d, every.dc, every.i, every.k, n.a, n.k"},
        {"FROM n LEFT JOIN every ON (n.k = every.k);", "n.k, n.a, every.k, every.i, every.dc, every.d, every.v",
         "every.i, every.v"},
        {"FROM n LEFT JOIN every ON (n.k = every.k);", "n.k, n.a, every.k, every.i, every.dc, every.d, every.v",
         "every.d, n.a"},
        {"FROM n LEFT JOIN every ON (n.k = every.k);",
         "every.k, every.i, every.sm, every.dc, every.wide, every.wz, every.d, every.tm, every.ts, every.dt, every.v, "
         "every.c, every.b, every.d4, every.y",
         "every.*"},
    };
    auto names = [](std::string list) {
        std::vector<std::string> out;
        for (size_t at = 0; at <= list.size();) {
            size_t end = list.find(", ", at);
            if (end == std::string::npos) end = list.size();
            out.push_back(list.substr(at, end - at));
            at = end + 2;
        }
        return out;
    };
    bool orders[2] = {};  // cases whose columns show the fields out of order, and in order
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.columns) + " " + c.from);
        Rows const full = Store(std::string("SELECT ") + c.all + " " + c.from);
        std::vector<std::string> const all = names(c.all);
        std::vector<std::string> const shown = std::string(c.columns).back() == '*' ? all : names(c.columns);
        ASSERT_NE(h->query, nullptr);
        std::vector<uint64_t> widest;
        for (size_t i = 0; i < all.size(); ++i) widest.push_back(h->query->descriptions[i].max_length);
        Rows const rows = Store(std::string("SELECT ") + c.columns + " " + c.from);
        ASSERT_NE(h->query, nullptr);
        uint32_t const* showing = _ovql_PackedColumns(h->query);
        ASSERT_NE(showing, nullptr);
        ASSERT_EQ(h->query->description_count, shown.size());
        bool inOrder = true;
        for (uint32_t i = 0; i < h->query->description_count; ++i)
            inOrder = inOrder && showing[h->query->descriptions[i].column] == i;
        orders[inOrder ? 1 : 0] = true;
        ASSERT_EQ(rows.size(), full.size());
        ASSERT_FALSE(rows.empty());
        for (size_t j = 0; j < shown.size(); ++j) {
            size_t const from = size_t(std::find(all.begin(), all.end(), shown[j]) - all.begin());
            ASSERT_LT(from, all.size()) << shown[j];
            uint64_t longest = 0;
            for (size_t r = 0; r < rows.size(); ++r) {
                EXPECT_EQ(rows[r][j], full[r][from]) << shown[j] << " row " << r;
                longest = std::max<uint64_t>(longest, full[r][from].size());
            }
            EXPECT_EQ(h->query->descriptions[j].max_length, widest[from]) << shown[j];
            EXPECT_GE(widest[from], longest) << shown[j];
        }
    }
    EXPECT_TRUE(orders[0]);
    EXPECT_TRUE(orders[1]);
}

TEST_F(Stored, WideDecimalKeepsItsDigits) {
    Row r = kFull;
    r[5] = "-1234567890123.25";
    Fill("every", {r});
    Rows rows = Store("SELECT wide, wz FROM every;");
    ASSERT_EQ(rows.size(), 1u);
    // Thirty characters of a zero-filled DECIMAL(30,2): nothing is cut at 22.
    EXPECT_EQ(rows[0][1], "-00000000000001234567890123.25");
    EXPECT_EQ(h->query->descriptions[1].max_length, 30u);
}

TEST_F(Stored, CellsOfAnotherKindAreConverted) {
    Fill("every", {kFull});
    // Sorted rows keep cells of their own, which the cases change in place.
    ExpectTexts("SELECT i, d, v, dc FROM every ORDER BY v;",
                {
                    {0, Borrowed("42x"), "42"},             // an INTEGER reads a string as an integer
                    {0, Number("41.9"), "41"},              // and truncates a decimal
                    {1, Borrowed("1036381"), "2024-02-29"},  // a DATE reads a string as its number
                    {2, Integer(-7), "-7"},                 // a text column shows an integer
                    {2, Number("2.5"), "2.5"},              // and a decimal exactly
                    {3, Integer(3), "3.00"},                // a DECIMAL takes an integer, shown to its scale
                });
}

// The usual cells (integers, printed key integers, plain decimals, dates) are written by the
// render loop itself; every edge of those forms must read as the general writers write it, and
// what they leave must still reach the general writers.
TEST_F(Stored, CommonCellsAtTheirEdges) {
    Fill("every", {kFull});
    auto date = [](int64_t y, int64_t m, int64_t d) { return Integer(y * 512 + m * 32 + d); };
    ExpectTexts("SELECT i, d, dc, wz FROM every ORDER BY v;",
                {
                    {0, Integer(0), "0"},
                    {0, Integer(9), "9"},
                    {0, Integer(10), "10"},
                    {0, Integer(-1), "-1"},
                    {0, Integer(999999), "999999"},
                    {0, Integer(1000000), "1000000"},
                    {0, Integer(4294967295LL), "4294967295"},
                    {0, Integer(4294967296LL), "4294967296"},
                    {0, Integer(-4294967296LL), "-4294967296"},
                    {0, Integer(429496729600LL), "429496729600"},
                    {0, Integer(INT64_MAX), "9223372036854775807"},
                    {0, Integer(INT64_MIN), "-9223372036854775808"},
                    {0, Integer(-5, CONST_INT), "-5"},
                    {0, Borrowed("42"), "42"},       // a printed integer is its own text
                    {0, Borrowed("   -42"), "-42"},  // without the blanks before it
                    {0, Borrowed("0"), "0"},
                    {0, Borrowed("-0"), "0"},  // read and printed again
                    {0, Borrowed("007"), "7"},
                    {0, Borrowed("123456789012345678"), "123456789012345678"},
                    {0, Borrowed("1234567890123456789"), "1234567890123456789"},
                    {1, date(2024, 2, 29), "2024-02-29"},
                    {1, date(2023, 2, 29), ""},  // no such day
                    {1, date(2023, 2, 28), "2023-02-28"},
                    {1, date(2000, 2, 29), "2000-02-29"},
                    {1, date(1900, 2, 29), ""},
                    {1, date(1999, 12, 31), "1999-12-31"},
                    {1, date(2024, 4, 31), ""},
                    {1, date(2024, 13, 1), ""},
                    {1, date(2024, 1, 0), ""},
                    {1, date(1000, 1, 1), "1000-01-01"},
                    {1, date(999, 12, 31), ""},
                    {1, date(9999, 12, 31), "9999-12-31"},
                    {1, date(10000, 1, 1), ""},
                    {1, Integer(-1), ""},
                    {1, Number("1036381"), "2024-02-29"},    // a date kept as a number
                    {1, Number("1036381.7"), "2024-02-29"},  // only its whole part counts
                    {1, Number("1036383"), ""},              // February 31
                    {2, Number("12.5"), "12.50"},
                    {2, Number("-3.25"), "-3.25"},
                    {2, Number("0.05"), "0.05"},
                    {2, Number("0.0001"), "0.00"},
                    {2, Number("100"), "100.00"},
                    {2, Number("41.90"), "41.90"},
                    {2, Number("1234567890.12"), "1234567890.12"},
                    {2, Number("-99999999.99"), "-99999999.99"},
                    {3, Number("12.5"), std::string(25, '0') + "12.50"},
                    {3, Number("-3.25"), "-" + std::string(25, '0') + "3.25"},
                });
}

// A DATE column's day numbers are written by the render loop itself, two digits at a time:
// every month and day (those that do not exist too) of years whose digits take every pair
// form, and the first day of every year a date can have and those around it, must read as the
// general date writer writes them.
TEST_F(Stored, DatesAsTheDateWriterWrites) {
    Fill("every", {kFull});
    std::vector<CellCase> cases;
    auto add = [&cases](int64_t y, int64_t m, int64_t d) {
        int64_t const n = y * 512 + m * 32 + d;
        char want[64];
        size_t size = _ovql_str_display_sdate(want, sizeof want, ovql_number(n));
        cases.push_back({0, Integer(n), std::string(want, size)});
    };
    for (int64_t y : {1000, 1001, 1009, 1010, 1099, 1100, 1900, 1999, 2000, 2001, 2009, 2010, 2024, 2099, 2100, 5050,
                      9900, 9999})
        for (int64_t m = 0; m <= 15; ++m)
            for (int64_t d = 0; d <= 31; ++d) add(y, m, d);
    for (int64_t y = 990; y <= 10010; ++y) add(y, y % 12 + 1, y % 28 + 1);
    ExpectTexts("SELECT d FROM every ORDER BY v;", cases);
}

// A DECIMAL column's values are written by the render loop to the column's scale; every value,
// including those it leaves (zeros, exponent forms, values to round), reads as the general
// number writer writes it with that scale.
TEST_F(Stored, DecimalsAsTheNumberWriterWrites) {
    Fill("every", {kFull});
    std::vector<CellCase> cases;
    ASSERT_EQ(ovql_query(h.get(), "SELECT dc FROM every ORDER BY v;"), 0) << h->message;
#ifdef OVQL_IEEE
    std::string const format = "%.2f";
#else
    std::string const format = "%.2Df";
#endif
    EXPECT_EQ(h->query->descriptions[0].decimals, 2u);
    for (char const* text : {"0", "-0", "0.00", "1", "-1", "0.5", "-0.5", "0.0001", "-0.0001", "0.00012", "0.00001",
                             "0.000099", "10", "100", "1000000", "1.10", "41.90", "12345678901234",
                             "-12345678901234", "123456789012345", "99999999999999", "100000000000000",
                             "1234567890123.4", "1.2345678901234", "1.23456789012345", "0.0012345678901234",
                             "0.00012345678901234", "99999999.99", "-99999999.99", "1E+13", "1E+14", "2.5E-3"}) {
        Constant value = Number(text);
        char want[128];
        int n = ovql::FormatNumber(want, sizeof want, format.c_str(), value.d);
        ASSERT_GT(n, 0) << text;
        cases.push_back({0, value, std::string(want, size_t(n))});
    }
    ExpectTexts("SELECT dc FROM every ORDER BY v;", cases);
}

TEST_F(Stored, UnrenderableCellFails) {
    Fill("every", {kFull});
    ASSERT_EQ(ovql_query(h.get(), "SELECT i FROM every ORDER BY v;"), 0) << h->message;
    OVQL_QUERY* q = h->query;
    PhysValue& cell = q->rows[0]->cells[q->fields.count + q->aggregates.count + q->descriptions[0].column];
    ConstantType saved = cell.type;
    cell.type = ConstantType(9);
    EXPECT_EQ(ovql_store_result(h.get()), nullptr);
    EXPECT_EQ(ovql_errno(h.get()), 1001u);
    EXPECT_EQ(Head(h->message), "Out of memory");
    cell.type = saved;
    // A type the catalogue never gives has no text either.
    q->descriptions[0].type = OVQL_TYPE_FLOAT;
    EXPECT_EQ(ovql_store_result(h.get()), nullptr);
    EXPECT_EQ(ovql_errno(h.get()), 1001u);
}

TEST_F(Stored, CursorsAndSeeks) {
    FillN(10);
    ASSERT_EQ(ovql_query(h.get(), "SELECT k, a FROM n;"), 0) << h->message;
    OVQL_RES* res = ovql_store_result(h.get());
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(ovql_num_rows(res), 10u);
    EXPECT_EQ(ovql_num_fields(res), 2u);
    EXPECT_EQ(ovql_fetch_lengths(res), nullptr);
    EXPECT_EQ(ovql_row_tell(res), 0);
    EXPECT_EQ(ovql_row_seek(res, 99), 0);
    EXPECT_EQ(ovql_row_tell(res), 9);
    OVQL_ROW row = ovql_fetch_row(res);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row[1], "r10");
    EXPECT_EQ(ovql_fetch_lengths(res)[1], 3u);
    EXPECT_EQ(ovql_fetch_row(res), nullptr);
    EXPECT_EQ(ovql_row_seek(res, 3), 10);
    EXPECT_STREQ(ovql_fetch_row(res)[1], "r4");

    ovql_data_seek(res, 10);  // out of range: nothing changes
    EXPECT_EQ(ovql_row_tell(res), 4);
    EXPECT_EQ(ovql_fetch_field(res)->name, std::string("k"));
    EXPECT_EQ(ovql_field_tell(res), 1u);
    ovql_data_seek(res, 1);
    EXPECT_EQ(ovql_row_tell(res), 1);
    EXPECT_EQ(ovql_field_tell(res), 0u);

    EXPECT_EQ(ovql_field_seek(res, 7), 0u);
    EXPECT_EQ(ovql_field_tell(res), 1u);
    EXPECT_STREQ(ovql_fetch_field(res)->name, "a");
    EXPECT_EQ(ovql_fetch_field(res), nullptr);
    EXPECT_STREQ(ovql_fetch_field_direct(res, 0)->name, "k");
    EXPECT_EQ(ovql_fetch_field_direct(res, 2), nullptr);
    EXPECT_EQ(ovql_fetch_fields(res), h->query->descriptions);

    EXPECT_EQ(ovql_fieldnr(res, "N", "A"), 1u);
    EXPECT_EQ(ovql_fieldnr(res, "ntab", "a"), 0xFFFFFFFFu);
    EXPECT_EQ(ovql_fieldnr(res, "n", "x"), 0xFFFFFFFFu);
    EXPECT_EQ(ovql_fieldnr(res, nullptr, "a"), 0xFFFFFFFFu);
    // max_length is the longest text stored.
    EXPECT_EQ(res->fields[1].max_length, 3u);
    ovql_free_result(res);
    // The descriptions stay with the query.
    EXPECT_STREQ(h->query->descriptions[1].name, "a");

    // Without a result, or a result without rows.
    OVQL_RES empty{};
    for (OVQL_RES* r : {static_cast<OVQL_RES*>(nullptr), &empty}) {
        EXPECT_EQ(ovql_field_seek(r, 0), 0xFFFFFFFFu);
        EXPECT_EQ(ovql_field_tell(r), 0xFFFFFFFFu);
        EXPECT_EQ(ovql_row_seek(r, 0), -1);
        EXPECT_EQ(ovql_row_tell(r), -1);
        EXPECT_EQ(ovql_fieldnr(r, "n", "a"), 0xFFFFFFFFu);
        EXPECT_EQ(ovql_fetch_row(r), nullptr);
        EXPECT_EQ(ovql_fetch_lengths(r), nullptr);
        EXPECT_EQ(ovql_num_rows(r), 0u);
        EXPECT_EQ(ovql_num_fields(r), 0u);
        ovql_data_seek(r, 0);
    }
    ovql_free_result(nullptr);
}

TEST_F(Stored, LimitAndTakenRows) {
    FillN(10);
    Rows four = Store("SELECT a FROM n LIMIT 4;");
    EXPECT_EQ(four, Rows({{"r1"}, {"r2"}, {"r3"}, {"r4"}}));

    // After a plain SELECT a second store starts again from the first row.
    ASSERT_EQ(ovql_query(h.get(), "SELECT a FROM n;"), 0);
    OVQL_RES* one = ovql_store_result(h.get());
    OVQL_RES* two = ovql_store_result(h.get());
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(Fetch(one), Fetch(two));
    EXPECT_EQ(ovql_num_rows(two), 10u);
    ovql_free_result(one);
    ovql_free_result(two);
    // The store took the rows: the row-by-row fetch is at their end.
    EXPECT_EQ(ovql_fetch_phys_row(h.get()), nullptr);

    // The export took the rows of an INTO OUTFILE.
    ASSERT_EQ(ovql_query(h.get(), "SELECT a FROM n INTO OUTFILE 'n.txt';"), 0) << h->message;
    EXPECT_EQ(ovql_store_result(h.get()), nullptr);
    EXPECT_EQ(ovql_errno(h.get()), 0u);

    // Nothing to store: no rows, another statement, no statement.
    EXPECT_EQ(Store("SELECT a FROM n WHERE k > 99;"), Rows({{"no result 0"}}));
    ASSERT_EQ(ovql_query(h.get(), "SHOW TABLES;"), 0) << h->message;
    OVQL_RES* tables = ovql_store_result(h.get());
    ASSERT_NE(tables, nullptr);
    EXPECT_EQ(Fetch(tables), Rows({{"every", "everytab", ""},
                                   {"n", "ntab", ""},
                                   {"long", "longtab", ""},
                                   {"narrow", "narrowtab", ""}}));
    ovql_free_result(tables);
    ovql_query(h.get(), "BOGUS;");
    EXPECT_EQ(ovql_store_result(h.get()), nullptr);
    EXPECT_EQ(ovql_store_result(nullptr), nullptr);
}

TEST_F(Stored, ResultOutlivesItsStatementAcrossBlocks) {
    // Enough rows for the result's texts and row arrays to fill more than one block.
    FillN(20000);
    ASSERT_EQ(ovql_query(h.get(), "SELECT k, a FROM n;"), 0) << h->message;
    OVQL_RES* first = ovql_store_result(h.get());
    ASSERT_NE(first, nullptr);
    // Later statements take blocks for their rows, a freed result gives its blocks back to them,
    // and the statement that stored the first result is gone.
    EXPECT_EQ(Store("SELECT a, k FROM n;").size(), 20000u);
    ASSERT_EQ(ovql_query(h.get(), "SELECT a, k FROM n WHERE k > 10000;"), 0) << h->message;
    ovql_query(h.get(), "BOGUS;");
    Rows rows = Fetch(first);
    ASSERT_EQ(rows.size(), 20000u);
    for (int k = 1; k <= 20000; ++k) ASSERT_EQ(rows[k - 1], Row({std::to_string(k), "r" + std::to_string(k)}));
    ovql_free_result(first);
}

// Blocks held at once never share a byte, and a block given back past the number kept between
// statements is let go without taking a neighbour with it: every block taken again is whole.
TEST(Blocks, HeldBlocksStayApartAndWhole) {
    constexpr int kCount = 132;  // more than are kept
    constexpr size_t kPage = 4096;
    std::vector<unsigned char> mark(kPage);
    for (int round = 0; round < 2; ++round) {
        std::vector<unsigned char*> blocks;
        for (int i = 0; i < kCount; ++i) {
            auto* b = static_cast<unsigned char*>(_ovql_TakeBlock(i % 2 ? kOvqlBlock : 100));
            ASSERT_NE(b, nullptr);
            // The first and the last page of each block, marked with its number.
            std::memset(b, i + round, kPage);
            std::memset(b + kOvqlBlock - kPage, i + round, kPage);
            blocks.push_back(b);
        }
        for (int i = 0; i < kCount; ++i) {
            std::memset(mark.data(), i + round, kPage);
            ASSERT_EQ(std::memcmp(blocks[i], mark.data(), kPage), 0) << i;
            ASSERT_EQ(std::memcmp(blocks[i] + kOvqlBlock - kPage, mark.data(), kPage), 0) << i;
        }
        for (auto* b : blocks) _ovql_GiveBlock(b, kOvqlBlock);
    }
    // A larger block is one of its own.
    auto* big = static_cast<unsigned char*>(_ovql_TakeBlock(3 * kOvqlBlock));
    ASSERT_NE(big, nullptr);
    std::memset(big, 7, kPage);
    std::memset(big + 3 * kOvqlBlock - kPage, 7, kPage);
    _ovql_GiveBlock(big, 3 * kOvqlBlock);
}

TEST_F(Stored, ExpressionsAndAggregates) {
    FillN(3);
    EXPECT_EQ(Store("SELECT COUNT(*), k * 2 FROM n;"), Rows({{"3", "2"}}));
    EXPECT_EQ(Store("SELECT k, CONCAT(a, '!') AS x FROM n ORDER BY k DESC LIMIT 2;"),
              Rows({{"3", "r3!"}, {"2", "r2!"}}));
}

std::string Linux(char const* name) { return ovrin::t_ovrin_fn_2_linux_fn_utf8(name).c_str(); }

// The export through the engine's own stored result, on rows read from a table.
TEST_F(Stored, ExportEndToEnd) {
    Fill("n", {{"1", "a,b"}, {"2", "-"}, {"3", "x\"y\\z"}});
    ASSERT_EQ(ovql_query(h.get(), "SELECT k, a FROM n INTO OUTFILE 'out.csv' FIELDS TERMINATED BY ',' "
                                  "ENCLOSED BY '\"' LINES TERMINATED BY '\\r\\n';"),
              0)
        << h->message;
    EXPECT_EQ(ovtest::ReadFile(Linux("out.csv")),
              "\"1\",\"a\\,b\"\r\n\"2\",\"\"\r\n\"3\",\"x\\\"y\\\\z\"\r\n");

    testing::internal::CaptureStdout();
    int code = ovql_query(h.get(), "SELECT a, k FROM n WHERE k < 3 INTO OUTFILE '-';");
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(code, 0) << h->message;
    EXPECT_EQ(out, "a,b\t1\n\t2\n");

    ASSERT_EQ(ovql_query(h.get(), "SELECT a, k FROM n LIMIT 2 INTO BINFILE 'out.bin';"), 0) << h->message;
    EXPECT_EQ(ovtest::ReadFile(Linux("out.bin")),
              std::string("\x04\x03" "a,b" "\x04\x01" "1" "\0" "\x04\x00" "\x04\x01" "2" "\0", 15));

    // Cells of every type go out as the stored result renders them.
    Fill("every", {kFull});
    ASSERT_EQ(ovql_query(h.get(), "SELECT d, tm, ts, dc, b FROM every INTO OUTFILE 'all.txt';"), 0) << h->message;
    EXPECT_EQ(ovtest::ReadFile(Linux("all.txt")), "2024-02-29\t12:34:56.00\t2024-02-29 12:34:56.125\t12.50\tbl\x01ob\n");
}

// A plain SELECT keeps its rows packed and unpacks each as it is fetched; sorted by a column in
// key order the same rows are kept as cells. Both read alike: NULLs, empty and short texts and
// texts past 255 bytes.
TEST_F(Stored, PackedRowsReadAsStoredCells) {
    Rows records;
    for (int k = 1; k <= 60; ++k) {
        std::string t = k % 3 == 0   ? std::string(230 + size_t(k), char('a' + k % 26)) + "!"
                        : k % 3 == 1 ? ""
                                     : "t" + std::to_string(k);
        records.push_back({std::to_string(k), std::to_string(k), t});
    }
    Fill("long", records);
    Rows packed = Store("SELECT t, k, o, t FROM long;");
    ASSERT_EQ(packed.size(), 60u);
    EXPECT_EQ(packed, Store("SELECT t, k, o, t FROM long ORDER BY o;"));
    EXPECT_EQ(packed[59][0], std::string(290, char('a' + 60 % 26)) + "!");
    EXPECT_EQ(Store("SELECT t, k FROM long LIMIT 3 OFFSET 2;"), Rows({{packed[2][0], "3"}, {"", "4"}, {"t5", "5"}}));

    // The cells handed out: each column borrows its field's bytes, and every row is its own.
    ASSERT_EQ(ovql_query(h.get(), "SELECT t, k FROM long WHERE k > 57;"), 0) << h->message;
    OVQL_QUERY* q = h->query;
    uint32_t base = q->fields.count + q->aggregates.count;
    for (int k = 58; k <= 60; ++k) {
        PhysValue* cells = ovql_fetch_phys_row(h.get());
        ASSERT_NE(cells, nullptr);
        PhysValue const& t = cells[base + 0];
        PhysValue const& field = cells[q->columns[0].field];
        EXPECT_EQ(t.s, field.s);
        EXPECT_EQ(t.field, field.field);
        EXPECT_EQ(t.capacity, 0u);
        EXPECT_EQ(std::string(t.s, t.length), packed[size_t(k - 1)][0]) << k;
        EXPECT_EQ(t.s[t.length], '\0');
    }
    EXPECT_EQ(ovql_fetch_phys_row(h.get()), nullptr);
}

// Rows of every size, some longer than what is left of a block: each row's texts stay where its
// pointers say, as the rows after it are stored.
TEST_F(Stored, RowsOfEverySizeAcrossBlocks) {
    Rows const records = FillLong(4000, 37, 9);
    for (char const* text : {"SELECT t, t, k, t FROM long;", "SELECT t, t, k, t FROM long ORDER BY o, k;"}) {
        SCOPED_TRACE(text);
        ASSERT_EQ(ovql_query(h.get(), text), 0) << h->message;
        OVQL_RES* res = ovql_store_result(h.get());
        ASSERT_NE(res, nullptr);
        Rows rows = Fetch(res);
        ASSERT_EQ(rows.size(), 4000u);
        std::vector<bool> seen(4001);
        for (Row const& r : rows) {
            int k = std::stoi(r[2]);
            ASSERT_TRUE(k >= 1 && k <= 4000 && !seen[size_t(k)]) << k;
            seen[size_t(k)] = true;
            std::string const& t = records[size_t(k - 1)][2];
            ASSERT_EQ(r, Row({t, t, r[2], t})) << k;
        }
        EXPECT_EQ(ovql_fetch_field_direct(res, 0)->max_length, 300u);
        ovql_free_result(res);
    }
}

// The widths a SELECT measures while its rows come (each description's max_length before a
// result is stored) are those of every row measured, whether the rows are kept packed or as
// cells: a column stops growing only at the most any row can give it, a NULL's 4 included
// where the column is narrower.
TEST_F(Stored, WidthsMeasuredWhileScanning) {
    Fill("n", {{"1", "a"}, {"2", "bb"}, {"3", "ccc"}, {"4", ""}, {"5", "eeeee"}});
    Fill("narrow", {{"1", "ab", "x"}, {"2", "a", "abcdefgh"}, {"4", "", "yy"}});
    auto widths = [&](std::string const& text) {
        EXPECT_EQ(ovql_query(h.get(), text.c_str()), 0) << text << ": " << h->message;
        std::vector<uint64_t> out;
        for (uint32_t i = 0; i < h->query->description_count; ++i) out.push_back(h->query->descriptions[i].max_length);
        return out;
    };
    struct Case {
        char const* select;
        char const* order;
        std::vector<uint64_t> want;
    };
    // n's rows 3 and 5 meet no row of narrow: its columns are NULL there.
    Case const cases[] = {
        {"SELECT narrow.c2, narrow.v, n.a FROM n LEFT JOIN narrow ON (n.k = narrow.k)", "n.k", {4, 8, 5}},
        {"SELECT narrow.v, narrow.c2, narrow.v FROM n LEFT JOIN narrow ON (n.k = narrow.k)", "n.k", {8, 4, 8}},
        {"SELECT n.a, narrow.c2 FROM n LEFT JOIN narrow ON (n.k = narrow.k)", "n.k", {5, 4}},
        {"SELECT narrow.k, n.k FROM n LEFT JOIN narrow ON (n.k = narrow.k)", "n.k", {6, 6}},
        {"SELECT c2, v, c2 FROM narrow", "k", {2, 8, 2}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.select);
        EXPECT_EQ(widths(std::string(c.select) + ";"), c.want);
        EXPECT_NE(_ovql_PackedColumns(h->query), nullptr);
        EXPECT_EQ(widths(std::string(c.select) + " ORDER BY " + c.order + ";"), c.want);
        EXPECT_EQ(_ovql_PackedColumns(h->query), nullptr);
    }
}

// An export larger than the writer's buffer goes out whole, as the stored result reads.
TEST_F(Stored, ExportAcrossBuffers) {
    Rows records;
    for (int k = 1; k <= 20000; ++k)
        records.push_back({std::to_string(k), k % 7 ? "r" + std::to_string(k) : "e\\" + std::to_string(k)});
    Fill("n", records);
    std::string want;
    for (Row const& r : Store("SELECT k, a FROM n;")) {
        std::string a;
        for (char c : r[1]) a += c == '\\' ? std::string("\\\\") : std::string(1, c);
        want += r[0] + "\t" + a + "\n";
    }
    ASSERT_GT(want.size(), size_t(1) << 17);
    ASSERT_EQ(ovql_query(h.get(), "SELECT k, a FROM n INTO OUTFILE 'big.txt';"), 0) << h->message;
    EXPECT_EQ(ovtest::ReadFile(Linux("big.txt")), want);
    // The rows went to the file: no stored result follows.
    EXPECT_EQ(ovql_store_result(h.get()), nullptr);
}

// Rows longer than the export's row buffer: the texts rendered before the buffer grows keep
// their places in the moved buffer, whichever column makes it grow.
TEST_F(Stored, ExportRowsLongerThanTheRowBuffer) {
    FillLong(300, 53, 5);
    for (char const* columns : {"k, t, t, t, t, k", "t, k, t, o, t, t, o", "t, t, t, t, t"}) {
        SCOPED_TRACE(columns);
        std::string want;
        for (Row const& r : Store(std::string("SELECT ") + columns + " FROM long;")) {
            for (size_t i = 0; i < r.size(); ++i) want += (i ? "\t" : "") + r[i];
            want += "\n";
        }
        std::string const export_ = std::string("SELECT ") + columns + " FROM long INTO OUTFILE 'rows.txt';";
        ASSERT_EQ(ovql_query(h.get(), export_.c_str()), 0) << h->message;
        EXPECT_EQ(ovtest::ReadFile(Linux("rows.txt")), want);
        std::remove(Linux("rows.txt").c_str());
    }
}

TEST_F(Stored, ExportToAFullDisk) {
    Rows records;
    for (int k = 1; k <= 40; ++k) records.push_back({std::to_string(k), std::string(10, char('a' + k % 26))});
    Fill("n", records);
    std::string mnt = Linux("full");
    ::mkdir(mnt.c_str(), 0755);
    ASSERT_EQ(::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=4k"), 0) << std::strerror(errno);
    // Fill the disk but for a few bytes, so the export's last buffer cannot go out.
    ovtest::WriteFile(mnt + "/filler", std::string(4096 - 100, 'f'));
    EXPECT_EQ(ovql_query(h.get(), "SELECT k, a FROM n INTO OUTFILE 'full/out.txt';"), 1011);
    EXPECT_EQ(Head(h->message), "file " + mnt + "/out.txt: No space left on device");
    EXPECT_FALSE(ovtest::Exists(mnt + "/out.txt"));
    ::umount(mnt.c_str());
}

}  // namespace
