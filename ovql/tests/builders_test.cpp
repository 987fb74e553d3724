/*
 * Checks the functions that fill an OVQL_QUERY piece by piece: constants, tables and aliases,
 * fields, indexes, sort orders, expression code and the fields of a new table. Each test starts
 * from the fixture, which writes a small schema, selects it on a handle and makes an empty SELECT
 * query. The test then calls the builders directly, without any query text, and compares the lists
 * and current-entry pointers they leave in the query, sometimes through a text dump of the whole.
 * The order of calls matters, since a builder may work on the query's current table, alias, column
 * or token. The last test repeats the builders with allocations made to fail.
 */
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ovql/catalog.h"
#include "ovql/engine.h"
#include "ovql/tests/support/engine.h"
#include "ovql/tests/support/query.h"
#include "ovql/tests/support/schema.h"
#include "ovql/tests/support/system.h"

using namespace ovqltest;

namespace {

// The expected values below lean on this schema's shape. Customer has three indexes, listed in the
// order name, city, both, while note has none, so the two tables take different paths when a
// deletion's fields or a table's indexes are gathered. The dumps also show a field called key
// ahead of the declared ones, so customer counts four fields and note three.
const std::string kShop =
    "base shop the shop\n"
    "table\tcustomer\tcustomer.data\tthe customers\n"
    "key\tid\t\t\t\tINTEGER(8)\tNOT NULL\tNULL\tnumber\n"
    "data\tname\t\t\t\tVARCHAR(30)\tNOT NULL\tNULL\tname\n"
    "data\tcity\t\t\t\tVARCHAR(20)\tNULL\tNULL\tcity\n"
    "indexu\tcust_name\tcust_name.index\tname\n"
    "index\tcust_city\tcust_city.index\tcity\n"
    "index\tcust_both\tcust_both.index\tcity\tname\n"
    "table\tnote\tnote.data\n"
    "key\tnid\t\t\t\tINTEGER(6)\tNOT NULL\tNULL\tn\n"
    "data\tbody\t\t\t\tTEXT\tNULL\tNULL\tb\n";

class Builders : public ::testing::Test {
protected:
    // The schema has to be written before it is selected. A failed selection is a fatal failure,
    // which makes the test framework skip the test body, so no test runs with q still null.
    void SetUp() override {
        WriteSchema("shop", kShop);
        ASSERT_EQ(ovql_select_db(h.get(), "shop"), 0) << h->message;
        q = NewQuery(h.get(), QUERY_SELECT);
    }
    PhysTable* Cat(char const* name) { return _ovql_FindPhysTable(h.get(), name); }

    Handle h;
    // The query under construction. Some tests replace it with a fresh one of another type, so
    // pointers taken from the earlier query must not be mixed with it.
    OVQL_QUERY* q = nullptr;
};

TEST_F(Builders, Constants) {
    // The position of a row matters: row i becomes q->values[i], and the checks after the loop
    // pick entries 0, 4, 6 and 9 by number. The token kind alone does not fix the stored type: 300
    // as a short stays an int, but 40000, beyond the 16-bit range, becomes a double, while the
    // same text as an integer token becomes a long. A kind that is no constant, such as a name,
    // gives NULL. The binary literal is split because \x01b would be read as one escape.
    struct Case {
        TokenType kind;
        char const* text;
        char const* dump;
    } const cases[] = {
        {TOKEN_SHORT, "300", "300"},
        {TOKEN_SHORT, "-32768", "-32768"},
        {TOKEN_SHORT, "40000", "D40000"},
        {TOKEN_INTEGER, "40000", "L40000"},
        {TOKEN_INTEGER, "5000000000", "L5000000000"},
        {TOKEN_INTEGER, "-9223372036854775808", "L-9223372036854775808"},
        {TOKEN_DECIMAL, "1.25", "D1.25"},
        {TOKEN_NULL, "NULL", "NULL"},
        {TOKEN_NAME, "x", "NULL"},
        {TOKEN_STRING, "abc", "'abc'"},
        {TOKEN_BINARY, "a\x01" "b", "BLOB[3]"},
    };
    for (auto const& c : cases) {
        Constant* v = AddConst(q, c.kind, c.text, std::strlen(c.text));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(DumpConstant(*v), c.dump) << c.text;
    }
    EXPECT_EQ(q->values[4].type, CONST_LONG);
    EXPECT_EQ(q->values[4].l, 5000000000L);
    EXPECT_EQ(q->values[0].type, CONST_INT);
    EXPECT_EQ(q->values[6].type, CONST_DOUBLE);
    EXPECT_EQ(q->values[9].length, 3u);
    // The length is passed explicitly because the text holds a zero byte: i, t, quote, s, zero and
    // x make 6. Comparing 7 bytes also checks that a terminating zero follows the copied text.
    // These constants go to update_values, a list apart from q->values.
    Constant* u = AddConstToUpdate(q, TOKEN_STRING, "it's\0x", 6);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->length, 6u);
    EXPECT_EQ(std::memcmp(u->s, "it's\0x", 7), 0);
    EXPECT_EQ(q->update_values.count, 1u);
}

// A missing part comes back as an empty string and not as null, even when the text itself is null.
// Backticks keep a space inside a name, and what follows the closing backtick of the column is
// dropped.
TEST_F(Builders, FieldNames) {
    struct Case {
        char const* text;
        char const* table;
        char const* column;
    } const cases[] = {
        {"`t`.`c`", "t", "c"}, {"t.c", "t", "c"},     {"c", "", "c"},         {"`a b`", "", "a b"},
        {"`t`.c", "t", "c"},   {"t.*", "t", "*"},     {"`t`.`c`x", "t", "c"}, {"", "", ""},
    };
    for (auto const& c : cases) {
        // The parser gets a writable copy, freed only after both results are compared, so the
        // check holds even if they point into that copy.
        char* text = strdup(c.text);
        char *table = nullptr, *column = nullptr;
        ParseFieldName(q, text, &table, &column);
        EXPECT_STREQ(table, c.table) << c.text;
        EXPECT_STREQ(column, c.column) << c.text;
        std::free(text);
    }
    char *table = nullptr, *column = nullptr;
    ParseFieldName(q, nullptr, &table, &column);
    EXPECT_STREQ(table, "");
    EXPECT_STREQ(column, "");
}

// The last use, in capitals, must find the first entry and add nothing: customer, note and 40
// others make 42 tables, and the extra alias c makes 43 aliases. Comparing with the pointer kept
// from the start also shows that entries keep their address while the lists grow.
TEST_F(Builders, TableNamedTwiceIsOneTableAndOneAlias) {
    Table* first = _ovql_UseTable(q, "customer", Cat("customer"));
    ASSERT_NE(first, nullptr);
    Alias* other = AddTableAlias(q, "c");
    other->table = first;
    ASSERT_NE(_ovql_UseTable(q, "note", Cat("note")), nullptr);
    // Enough further entries that the lists grow past their first blocks.
    for (int i = 0; i < 40; ++i) {
        std::string name = "t" + std::to_string(i);
        ASSERT_NE(_ovql_UseTable(q, name.c_str(), nullptr), nullptr);
    }
    EXPECT_EQ(_ovql_UseTable(q, "CUSTOMER", Cat("customer")), first);
    EXPECT_EQ(q->table, first);
    // Two aliases now lead to customer. The one made with the table becomes current again, not c.
    EXPECT_EQ(q->alias, &q->aliases[0]);
    EXPECT_EQ(q->tables.count, 42u);
    EXPECT_EQ(q->aliases.count, 43u);
    EXPECT_EQ(q->aliases[0].table, first);
    EXPECT_EQ(q->aliases[1].table, first);
    EXPECT_EQ(q->tables[41].number, 41u);
    EXPECT_EQ(std::string(first->name), "customer");
}

TEST_F(Builders, FieldsOfATable) {
    q->type = QUERY_SELECT;
    _ovql_UseTable(q, "customer", Cat("customer"));
    // With true, each field also gets an output column; with false, only the field is added. Hence
    // the dump has eight fields but four columns. The visible count is not kept by the builder, so
    // the test sets it between the two calls.
    ASSERT_TRUE(AddAllPhysFields(q, q->alias, true));
    q->visible = q->columns.count;
    _ovql_UseTable(q, "note", Cat("note"));
    ASSERT_TRUE(AddAllPhysFields(q, q->alias, false));
    // A field without a catalog entry is still accepted and shows as cat=- in the dump.
    ASSERT_NE(AddField(q, "nosuch", q->alias, nullptr), nullptr);
    EXPECT_EQ(DumpQuery(q),
              "query type=1 visible=4 distinct=0 group=0 distinct_aggregate=0 fk=0 unique=0 ignore=0\n"
              "table 0 customer cat=customer hint=0 delete=0/0 write=0/0 indexes=\n"
              "table 1 note cat=note hint=0 delete=0/0 write=0/0 indexes=\n"
              "alias customer -> customer\n"
              "alias note -> note\n"
              "field 0 customer.key cat=customer.key\n"
              "field 1 customer.id cat=customer.id\n"
              "field 2 customer.name cat=customer.name\n"
              "field 3 customer.city cat=customer.city\n"
              "field 4 note.key cat=note.key\n"
              "field 5 note.nid cat=note.nid\n"
              "field 6 note.body cat=note.body\n"
              "field 7 note.nosuch cat=-\n"
              "column 0 kind=1 field=0 fn=0 result=0 dec=0 distinct=0 aggregate=0 code='' display='key'\n"
              "column 1 kind=1 field=1 fn=0 result=0 dec=0 distinct=0 aggregate=0 code='' display='id'\n"
              "column 2 kind=1 field=2 fn=0 result=0 dec=0 distinct=0 aggregate=0 code='' display='name'\n"
              "column 3 kind=1 field=3 fn=0 result=0 dec=0 distinct=0 aggregate=0 code='' display='city'\n"
              "limit=0 offset=0\n");
}

// A deletion from note, which has no index, takes just the row's key field, while one from
// customer takes all four. An update takes every field of either table: three for note, four for
// customer. The key comes first in each case.
TEST_F(Builders, PhysFieldsOfDeleteAndUpdate) {
    struct Case {
        QueryType type;
        char const* table;
        uint32_t fields;
    } const cases[] = {
        {QUERY_DELETE, "customer", 4}, {QUERY_DELETE, "note", 1}, {QUERY_UPDATE, "note", 3}, {QUERY_UPDATE, "customer", 4},
    };
    for (auto const& c : cases) {
        q = NewQuery(h.get(), c.type);
        _ovql_UseTable(q, c.table, Cat(c.table));
        ASSERT_TRUE(AddPhysFields(q));
        EXPECT_EQ(q->fields.count, c.fields) << c.table;
        EXPECT_STREQ(q->fields[0].name, "key");
        EXPECT_EQ(q->fields[0].alias, q->alias);
    }
}

TEST_F(Builders, IndexesPutTheHintFirst) {
    q->type = QUERY_UPDATE;
    Table* t = _ovql_UseTable(q, "customer", Cat("customer"));
    // The hinted index is planted by hand, with room for one entry, so AddIndexes must enlarge the
    // array to hold the other two. The array and the name are heap blocks because the table's list
    // takes them over.
    t->indexes = static_cast<TableIndex*>(std::calloc(1, sizeof(TableIndex)));
    t->index_capacity = 1;
    t->indexes[0].name = strdup("cust_city");
    t->indexes[0].index = _ovql_FindPhysIndex(h.get(), "cust_city");
    t->index_count = 1;
    t->hint = 1;
    _ovql_UseTable(q, "note", Cat("note"));
    EXPECT_EQ(AddIndexes(q), kOvqlDone);
    // The hinted cust_city stays in front, and the rest follow in schema order without naming it
    // again. The newline in the pattern rules out a fourth name.
    EXPECT_EQ(DumpQuery(q).substr(0, 200).find("indexes=cust_city,cust_name,cust_both\n") != std::string::npos, true)
        << DumpQuery(q);
    EXPECT_EQ(q->tables[1].index_count, 0u);
    // A second call must leave the list alone, so the count stays 3 instead of growing with
    // repeats.
    EXPECT_EQ(AddIndexes(q), kOvqlDone);
    EXPECT_EQ(t->index_count, 3u);

    q = NewQuery(h.get(), QUERY_DELETE);
    t = _ovql_UseTable(q, "customer", Cat("customer"));
    EXPECT_EQ(AddIndexes(q), kOvqlDone);
    // Without a hint the order is the schema's, and the array is made for exactly the three
    // indexes.
    EXPECT_EQ(t->index_capacity, 3u);
    EXPECT_STREQ(t->indexes[0].name, "cust_name");
    EXPECT_EQ(t->indexes[2].index, _ovql_FindPhysIndex(h.get(), "cust_both"));
}

// An order stores its column's position, not its address: &q->columns[17] is recorded as 17.
// Passing true as the last argument marks the query as grouped, and a table of -1 is kept as
// given. q->order follows the newest entry.
TEST_F(Builders, Orders) {
    for (int i = 0; i < 20; ++i) ASSERT_NE(_ovql_AddColumn(q, COLUMN_EXPRESSION, 0, FN_NONE), nullptr);
    ASSERT_NE(AddOrder(q, 0, &q->columns[17], false), nullptr);
    EXPECT_EQ(q->group, 0);
    ASSERT_NE(AddOrder(q, -1, &q->columns[3], true), nullptr);
    EXPECT_EQ(q->group, 1);
    EXPECT_EQ(q->orders[0].column, 17);
    EXPECT_EQ(q->orders[1].column, 3);
    EXPECT_EQ(q->orders[1].table, -1);
    EXPECT_EQ(q->order, &q->orders[1]);
}

TEST_F(Builders, Expressions) {
    Column* c = _ovql_AddColumn(q, COLUMN_EXPRESSION, 0, FN_NONE);
    // The display text is added to the query's current column, so this must be set before any
    // constant is added.
    q->column = c;
    struct Step {
        TokenType kind;
        char const* token;
    } const steps[] = {
        {TOKEN_SHORT, "12"},      {TOKEN_INTEGER, "40000"}, {TOKEN_DECIMAL, "1.5"},
        {TOKEN_STRING, "'a b'"},  {TOKEN_BINARY, "'\x01'"}, {TOKEN_NULL, "NULL"},
    };
    for (auto const& s : steps) {
        // The query owns its token, so the old one is freed before each replacement.
        std::free(q->token);
        q->token = strdup(s.token);
        ASSERT_TRUE(AddConstToExpression(q, c, s.kind));
    }
    // Code and display text grow side by side. In the code each constant ends in a space, and all
    // but the string carry a lead letter; the display text simply joins the tokens, with BLOB
    // standing in for binary data.
    EXPECT_STREQ(c->code, "I12 L40000 D1.5 'a b' O'\x01' N ");
    EXPECT_STREQ(c->name, "12400001.5'a b'BLOBNULL");
    EXPECT_EQ(c->code_length, std::strlen(c->code));
    EXPECT_GE(c->code_capacity, c->code_length + 1);

    // Constants of every length around the room a code is built in, with and without a lead.
    for (size_t n : {1, 120, 124, 125, 126, 127, 128, 300}) {
        std::string const token = "'" + std::string(n, 'q') + "'";
        for (TokenType kind : {TOKEN_STRING, TOKEN_BINARY}) {
            // A new column for each constant lets its code be compared whole. At n = 125 a
            // string's code is 125 characters, 2 quotes and a space, 128 in all; a binary one has
            // the O as well, 129.
            Column* one = _ovql_AddColumn(q, COLUMN_EXPRESSION, 0, FN_NONE);
            ASSERT_NE(one, nullptr);
            q->column = one;
            std::free(q->token);
            q->token = strdup(token.c_str());
            ASSERT_TRUE(AddConstToExpression(q, one, kind));
            EXPECT_EQ(std::string(one->code), (kind == TOKEN_BINARY ? "O" : "") + token + " ") << n;
            EXPECT_EQ(std::string(one->name), kind == TOKEN_BINARY ? "BLOB" : token) << n;
        }
    }
    q->column = c;

    // The display text goes to the current column when the code goes to another one, such as an
    // aggregate's argument.
    Column* arg = q->aggregates.Add();
    ASSERT_TRUE(AddExpression(q, arg, "@1 ", "x"));
    EXPECT_STREQ(arg->code, "@1 ");
    EXPECT_EQ(arg->name, nullptr);
    EXPECT_STREQ(c->name, "12400001.5'a b'BLOBNULLx");
    ASSERT_TRUE(AddTextExpression(q, c, " = "));
    EXPECT_STREQ(c->name, "12400001.5'a b'BLOBNULLx = ");
    Column* field = _ovql_AddColumn(q, COLUMN_FIELD, 0, FN_NONE);
    // A plain field column refuses text and returns false, whereas the aggregate accepts it.
    EXPECT_FALSE(AddTextExpression(q, field, "y"));
    EXPECT_TRUE(AddTextExpression(q, arg, "y"));

    // A long expression grows its text in few steps.
    std::string want;
    for (int i = 0; i < 20000; ++i) {
        ASSERT_TRUE(AddExpression(q, c, "I1 + ", ""));
        want += "I1 + ";
    }
    // Only the tail is compared, because c still holds the code of the earlier constants. The loop
    // alone adds 20000 times 5, or 100000 characters.
    EXPECT_EQ(std::string(c->code).substr(c->code_length - want.size()), want);
}

TEST_F(Builders, CreateFields) {
    struct Case {
        ConstantType ctype;
        uint64_t size;
    } const cases[] = {{CONST_INT, 3}, {CONST_DOUBLE, 9}, {CONST_LONG, 5}, {CONST_STRING, 32}, {CONST_BLOB, 32}};
    // The constant type decides the size while the width stays 30: an int takes 3, a long 5 and a
    // double 9, but strings and blobs take 32, two more than the width. Default and comment start
    // as empty strings, not null, and key as -1.
    for (auto const& c : cases) {
        CreateField* f = q->create_fields.Add();
        f->name = strdup("col");
        ASSERT_TRUE(FillCreateField(q, f, OVQL_TYPE_VAR_STRING, 30, c.ctype));
        EXPECT_EQ(f->size, c.size);
        EXPECT_EQ(f->width, 30u);
        EXPECT_EQ(f->display, 30u);
        EXPECT_EQ(f->key, -1);
        EXPECT_STREQ(f->def, "");
        EXPECT_STREQ(f->comment, "");
    }
}

// Every builder, with each of its allocations failing in turn: 1001 "Out of memory", nothing
// returned, and whatever the query holds is freed with it (ASan's leak check).
TEST_F(Builders, OutOfMemory) {
    // Runs one builder four times, each on a fresh query, with the failure set one allocation
    // later each time. The setup comes before the countdown is armed, so its own allocations do
    // not count, and the countdown is disarmed before anything is checked. A builder with fewer
    // than four allocations succeeds in the later rounds, which are skipped.
    auto attempts = [&](char const* what, auto&& build) {
        int failures = 0;
        for (long step = 1; step <= 4; ++step) {
            q = NewQuery(h.get(), QUERY_UPDATE);
            _ovql_UseTable(q, "customer", Cat("customer"));
            q->token = strdup("'x'");
            Column* c = _ovql_AddColumn(q, COLUMN_EXPRESSION, 0, FN_NONE);
            q->create_fields.Add();
            _ovql_Error0Msg(h.get());
            _ovql_FailAllocAfter(step);
            bool built = build(c);
            _ovql_FailAllocAfter(0);
            if (built) continue;
            ++failures;
            EXPECT_EQ(h->error, 1001u) << what << " " << step;
            EXPECT_EQ(Head(h->message), "Out of memory");
        }
        // A builder that never failed would have passed without testing anything, so at least one
        // failure is required.
        EXPECT_GT(failures, 0) << what;
    };
    // Short names go into the room the query keeps for names, which its first table made: a name
    // longer than that room needs a block of its own.
    std::string const long_name(3000, 'n');
    attempts("alias", [&](Column*) { return AddTableAlias(q, long_name.c_str()) != nullptr; });
    attempts("table", [&](Column*) { return AddTable(q, long_name.c_str(), nullptr) != nullptr; });
    attempts("use", [&](Column*) { return _ovql_UseTable(q, long_name.c_str(), Cat("note")) != nullptr; });
    attempts("field", [&](Column*) { return AddField(q, "f", q->alias, nullptr) != nullptr; });
    attempts("target", [&](Column*) { return AddFieldToUpdate(q, "f", q->alias, nullptr) != nullptr; });
    attempts("all", [&](Column*) { return AddAllPhysFields(q, q->alias, true); });
    attempts("phys", [&](Column*) { return AddPhysFields(q); });
    attempts("order", [&](Column* c) { return AddOrder(q, 0, c, false) != nullptr; });
    attempts("const", [&](Column*) { return AddConst(q, TOKEN_STRING, "abc", 3) != nullptr; });
    attempts("update", [&](Column*) { return AddConstToUpdate(q, TOKEN_STRING, "abc", 3) != nullptr; });
    attempts("expression", [&](Column* c) { return AddExpression(q, c, std::string(100, 'x').c_str(), "d"); });
    attempts("text", [&](Column* c) { return AddTextExpression(q, c, std::string(100, 'x').c_str()); });
    // A short constant's code is built without a block of its own; a long one needs one.
    std::string const long_constant = "'" + std::string(300, 'x') + "'";
    attempts("constant", [&](Column* c) {
        std::free(q->token);
        q->token = strdup(long_constant.c_str());
        return AddConstToExpression(q, c, TOKEN_STRING);
    });
    attempts("indexes", [&](Column*) { return AddIndexes(q) == kOvqlDone; });
    attempts("create", [&](Column*) { return FillCreateField(q, &q->create_fields[0], OVQL_TYPE_LONG, 8, CONST_LONG); });
}

}  // namespace
