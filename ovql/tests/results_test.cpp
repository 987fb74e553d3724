/*
 * Checks how _ovql_BuildResultInfos turns a query's columns into the descriptions a client reads.
 * No SQL is parsed and no row is read: each test assembles an OVQL_QUERY by hand, sets the visible
 * column count, calls the builder and inspects the descriptions or the error. Columns, and any
 * widths in maxima, must be in place before that call, because the expected values derive from
 * them.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ovql/catalog.h"
#include "ovql/tests/support/engine.h"

using namespace ovqltest;


// SELECT t.*, <expression> FROM t AS x, described column by column.
TEST(ResultInfos, TableColumnsAndAnExpression) {
    Handle h;
    ASSERT_TRUE(_ovql_CreateCatalog(h.get(), "shop", 3));
    PhysTable* t = _ovql_AddPhysTable(h.get(), "t", "t.data", nullptr, 4, 0, 0);
    _ovql_AddKeyField(h.get(), t);
    AddColumnLine(h.get(), t, "id", "INTEGER(6)", "NOT NULL", "NULL", 0);
    PhysField* name = AddColumnLine(h.get(), t, "name", "VARCHAR(20)", nullptr, "'none'", 1);
    name->zerofill = 0;
    PhysField* price = AddColumnLine(h.get(), t, "price", "DECIMAL0(8,2)", nullptr, "1.5", 2);

    OVQL_QUERY* q = NewQuery(h.get(), QUERY_SELECT);
    Alias* alias = q->aliases.Add();
    alias->name = strdup("x");
    // The hidden key field comes first in the table, so id, name and price become columns 1, 2 and
    // 3, and the two expressions below become 4 and 5.
    for (uint32_t i = 0; i < t->fields.count; ++i) {
        Field* f = AddFieldRef(q, t->fields[i].name);
        f->alias = alias;
        f->ptable = t;
        f->pfield = &t->fields[i];
        ASSERT_NE(_ovql_AddColumn(q, COLUMN_FIELD, i, FN_NONE), nullptr);
    }
    // The result type is left unset here; the builder is expected to describe such a column as
    // VAR_STRING with format %s.
    Column* e = _ovql_AddColumn(q, COLUMN_EXPRESSION, 0, FN_NONE);
    std::strcpy(e->name, "price*2");
    Column* d = _ovql_AddColumn(q, COLUMN_EXPRESSION, 0, FN_NONE);
    std::strcpy(d->name, "SUM(price)");
    d->result = OVQL_TYPE_DECIMAL;
    d->decimals = 2;
    // Counts the hidden key column too: four fields plus two expressions, which yield five
    // descriptions.
    q->visible = 6;
    // Indexed by column, not by description: maxima[2] belongs to name (descriptions[1]) and
    // maxima[4] to price*2 (descriptions[3]). The rest stay zero.
    q->maxima = static_cast<uint64_t*>(calloc(6, sizeof(uint64_t)));
    q->maxima[2] = 4;
    q->maxima[4] = 9;

    ASSERT_TRUE(_ovql_BuildResultInfos(q));
    ASSERT_EQ(q->description_count, 5u);  // the hidden key column has none

    OVQL_FIELD& id = q->descriptions[0];
    EXPECT_STREQ(id.name, "id");
    EXPECT_STREQ(id.org_name, "id");
    EXPECT_STREQ(id.table, "x");
    EXPECT_STREQ(id.org_table, "t");
    EXPECT_STREQ(id.db, "shop");
    EXPECT_STREQ(id.catalog, "def");
    EXPECT_EQ(id.catalog_length, 3u);
    // The default given as the bare word NULL becomes an empty text, while the quoted 'none' of
    // the next column loses its quotes and has length 4.
    EXPECT_STREQ(id.def, "");
    EXPECT_EQ(id.flags, 1u + 2u + 4096u + 32768u);
    EXPECT_EQ(id.type, OVQL_TYPE_LONG);
    EXPECT_EQ(id.column, 1u);  // still the cell selector of its column
    EXPECT_EQ(id.length, 6u);
    EXPECT_EQ(id.size, 6u);  // a key column: its key width
    EXPECT_STREQ(id.format, "%ld");

    OVQL_FIELD& n = q->descriptions[1];
    EXPECT_STREQ(n.def, "none");
    EXPECT_EQ(n.def_length, 4u);
    EXPECT_EQ(n.flags, 0u);
    EXPECT_EQ(n.max_length, 4u);
    EXPECT_EQ(n.column, 2u);
    EXPECT_EQ(n.size, 20u);
    EXPECT_EQ(n.table_length, 1u);

    OVQL_FIELD& p = q->descriptions[2];
    EXPECT_EQ(p.flags, 64u + 32768u);
    EXPECT_EQ(p.decimals, 2u);
    EXPECT_EQ(p.size, 8u);  // a data column: its data size
    EXPECT_EQ(std::string(p.def), "1.5");
#ifdef OVQL_IEEE
    // Width 8 and two decimals come from DECIMAL0(8,2), filled with zeros.
    EXPECT_STREQ(p.format, "%08.2f");
#else
    EXPECT_STREQ(p.format, "%08.2Df");
#endif
    (void)price;

    OVQL_FIELD& x = q->descriptions[3];
    EXPECT_STREQ(x.name, "price*2");
    EXPECT_STREQ(x.org_name, "");
    EXPECT_STREQ(x.db, "");
    EXPECT_EQ(x.type, OVQL_TYPE_VAR_STRING);
    EXPECT_STREQ(x.format, "%s");
    EXPECT_EQ(x.flags, 0u);
    EXPECT_EQ(x.length, 9u);
    EXPECT_EQ(x.max_length, 9u);
    EXPECT_EQ(x.size, 0u);
    EXPECT_EQ(x.column, 4u);

    OVQL_FIELD& s = q->descriptions[4];
    EXPECT_EQ(s.type, OVQL_TYPE_DECIMAL);
    EXPECT_EQ(s.decimals, 2u);
#ifdef OVQL_IEEE
    // Unlike the price field, an expression's two decimals are reported but do not shape its
    // format.
    EXPECT_STREQ(s.format, "%g");
#else
    EXPECT_STREQ(s.format, "%Da");
#endif
}

// Only STRING changes its type on the way, to VAR_STRING; the others keep theirs.
TEST(ResultInfos, ExpressionFormatsByType) {
    struct Case {
        enum_field_types type;
        enum_field_types described;
        char const* format;
    };
    const Case cases[] = {
        {OVQL_TYPE_TINY, OVQL_TYPE_TINY, "%d"},       {OVQL_TYPE_SHORT, OVQL_TYPE_SHORT, "%d"},
        {OVQL_TYPE_LONG, OVQL_TYPE_LONG, "%ld"},      {OVQL_TYPE_INT24, OVQL_TYPE_INT24, "%ld"},
        {OVQL_TYPE_DATE, OVQL_TYPE_DATE, "%Y-%m-%d"}, {OVQL_TYPE_YEAR, OVQL_TYPE_YEAR, "%04d"},
        {OVQL_TYPE_STRING, OVQL_TYPE_VAR_STRING, "%s"}, {OVQL_TYPE_DATETIME, OVQL_TYPE_DATETIME, "%Y-%m-%d %H:%M:%S"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.type);
        Handle h;
        OVQL_QUERY* q = NewQuery(h.get(), QUERY_SELECT);
        _ovql_AddColumn(q, COLUMN_EXPRESSION, 0, FN_NONE)->result = c.type;
        q->visible = 1;
        ASSERT_TRUE(_ovql_BuildResultInfos(q));
        EXPECT_EQ(q->descriptions[0].type, c.described);
        EXPECT_STREQ(q->descriptions[0].format, c.format);
    }
}

TEST(ResultInfos, OutOfMemoryFreesWhatWasCopied) {
    // Building one expression column must take at least six allocations, or a later round would
    // succeed and fail the test.
    for (long failing = 1; failing <= 6; ++failing) {
        SCOPED_TRACE(failing);
        Handle h;
        OVQL_QUERY* q = NewQuery(h.get(), QUERY_SELECT);
        _ovql_AddColumn(q, COLUMN_EXPRESSION, 0, FN_NONE);
        q->visible = 1;
        // Armed only after the query is set up, so that the countdown covers the builder's own
        // allocations.
        _ovql_FailAllocAfter(failing);
        bool ok = _ovql_BuildResultInfos(q);
        // Disarmed before the checks, so a pending failure cannot hit later code or the next
        // round.
        _ovql_FailAllocAfter(0);
        EXPECT_FALSE(ok);
        EXPECT_EQ(ovql_errno(h.get()), 1001u);
    }
}
