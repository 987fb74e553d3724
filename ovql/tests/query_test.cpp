/*
 * Checks how a query's memory is built up, reused and released, by calling the engine's internal
 * functions directly on a query made by hand. Each test takes a fresh handle, and the query made
 * for it hangs off that handle, so closing the handle also frees the query. Columns, names and
 * list entries are added first, then a reset or a free is run over them. Pointers taken before a
 * step are compared after it, which shows whether memory moved, was reused or was wiped. The
 * freeing tests hold almost no assertions: a double free or a leak is what would fail them.
 */
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovql/engine.h"
#include "ovql/tests/support/engine.h"

using namespace ovqltest;

TEST(AddColumn, ExpressionAndFieldColumns) {
    Handle h;
    OVQL_QUERY* q = NewQuery(h.get(), QUERY_SELECT);
    AddFieldRef(q, "price");
    AddFieldRef(q, "qty");

    Column* e = _ovql_AddColumn(q, COLUMN_EXPRESSION, 0, 3);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->type, COLUMN_EXPRESSION);
    EXPECT_EQ(e->function, 3);
    EXPECT_EQ(e->name_capacity, 32u);
    EXPECT_EQ(e->code_capacity, 32u);
    EXPECT_STREQ(e->name, "");
    EXPECT_STREQ(e->code, "");
    EXPECT_EQ(e->result, OVQL_TYPE_NULL);

    // The third argument indexes the field references added above: 1 picks "qty", not "price". The
    // name is copied to its exact size, 3 characters plus the terminator giving capacity 4, while
    // an expression starts with 32 bytes to grow into.
    Column* f = _ovql_AddColumn(q, COLUMN_FIELD, 1, FN_NONE);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->field, 1u);
    EXPECT_STREQ(f->name, "qty");
    EXPECT_EQ(f->name_length, 3u);
    EXPECT_EQ(f->name_capacity, 4u);
    EXPECT_EQ(q->columns.count, 2u);
    EXPECT_EQ(q->visible, 0u);  // the parser decides what is shown
}

TEST(AddColumn, EntriesStayWhereTheyAreWhileTheListGrows) {
    Handle h;
    OVQL_QUERY* q = NewQuery(h.get(), QUERY_SELECT);
    Column* first = _ovql_AddColumn(q, COLUMN_EXPRESSION, 0, FN_NONE);
    std::strcpy(first->name, "a+b");
    for (int i = 0; i < 40; ++i) ASSERT_NE(_ovql_AddColumn(q, COLUMN_EXPRESSION, 0, FN_NONE), nullptr);
    // Callers hold on to the returned pointer, so growth must add room without moving old entries.
    // Here 1 + 40 entries make 41, with 7 of the 48 slots still unused.
    EXPECT_EQ(&q->columns[0], first);
    EXPECT_STREQ(first->name, "a+b");
    EXPECT_EQ(q->columns.count, 41u);
    EXPECT_EQ(q->columns.capacity, 48u);
}

TEST(AddColumn, OutOfMemory) {
    // One call makes at least three allocations, and each pass fails a different one. Whichever it
    // is, the half-built entry must be taken back, leaving the count at 0.
    for (long failing : {1L, 2L, 3L}) {
        SCOPED_TRACE(failing);
        Handle h;
        OVQL_QUERY* q = NewQuery(h.get(), QUERY_SELECT);
        _ovql_FailAllocAfter(failing);
        Column* c = _ovql_AddColumn(q, COLUMN_EXPRESSION, 0, FN_NONE);
        // Switched off before the checks, so that nothing later in the pass runs into the forced
        // failure.
        _ovql_FailAllocAfter(0);
        EXPECT_EQ(c, nullptr);
        EXPECT_EQ(q->columns.count, 0u);
        EXPECT_EQ(ovql_errno(h.get()), 1001u);
    }
}

TEST(FreeQuery, EveryListFilledFreesClean) {
    Handle h;
    OVQL_QUERY* q = NewQuery(h.get(), QUERY_SELECT);
    Alias* a = q->aliases.Add();
    a->name = strdup("t");
    Table* t = q->tables.Add();
    t->name = strdup("t");
    t->index_capacity = 2;
    t->index_count = 1;
    t->indexes = static_cast<TableIndex*>(std::calloc(2, sizeof(TableIndex)));
    t->indexes[0].name = strdup("ix");
    t->old_keys = static_cast<char**>(std::calloc(2, sizeof(char*)));
    // Slot 0 stays null, so freeing has to cope with a gap before a filled slot.
    t->old_keys[1] = strdup("old");
    // The alias, and the join further down, only borrow this table; the tables list owns it, and
    // it must be freed once.
    a->table = t;
    AddFieldRef(q, "c1")->alias = a;
    Column* agg = q->aggregates.Add();
    agg->name = strdup("COUNT(*)");
    agg->code = strdup("A9");
    _ovql_AddColumn(q, COLUMN_FIELD, 0, FN_NONE);
    _ovql_AddColumn(q, COLUMN_EXPRESSION, 0, FN_NONE);
    q->visible = 2;
    q->joins.Add()->left_table = t;
    Cond* c = q->conds.Add();
    c->type = COND_COMPARISON;
    SetText(c->left.constant, "left");
    SetText(c->right.constant, "\x01\x02", CONST_BLOB);
    q->orders.Add()->column = 1;
    SetText(*q->values.Add(), "v");
    q->values.Add()->type = CONST_LONG;
    AddFieldRef(q, "c1");
    q->update_fields.Add()->name = strdup("c1");
    SetText(*q->update_values.Add(), "u");
    CreateField* cf = q->create_fields.Add();
    cf->name = strdup("n");
    cf->def = strdup("NULL");
    cf->comment = strdup("");
    q->out_name = strdup("out.txt");
    q->out_eol = strdup("\n");
    q->token = strdup("tok");
    q->stack = static_cast<PhysValue*>(std::calloc(kOvqlStackSize, sizeof(PhysValue)));
    SetText(q->stack[3], "on the stack");
    q->maxima = static_cast<uint64_t*>(std::calloc(3, sizeof(uint64_t)));
    AddRows(q, 20);
    SetText(q->rows[5]->cells[2], "a text cell");
    q->descriptions = static_cast<OVQL_FIELD*>(std::calloc(1, sizeof(OVQL_FIELD)));
    q->description_count = 1;
    OVQL_FIELD& d = q->descriptions[0];
    // Every text gets a copy of its own, since each is freed separately.
    for (char** text : {&d.name, &d.org_name, &d.table, &d.org_table, &d.db, &d.catalog, &d.def, &d.format})
        *text = strdup("x");
    q->description_words = static_cast<uint64_t*>(std::calloc(1, sizeof(uint64_t)));
    // ovql_close frees it; the leak check at exit tells whether anything stayed.
}

TEST(FreeQuery, AnEmptyQueryAndNone) {
    Handle h;
    NewQuery(h.get(), QUERY_OTHER);
    _ovql_FreeQuery(h->query);
    // Without this the handle's closing would free the same query a second time.
    h->query = nullptr;
    _ovql_FreeQuery(nullptr);
}

// The query's names go into a room it keeps from statement to statement: names of one statement
// stay intact however many there are, a statement after an emptying fills the room from its
// start again, and a name allocated on its own is still freed with the query.
TEST(ResetQuery, NamesRoomKeepsEveryNameOfAStatement) {
    Handle h;
    OVQL_QUERY* q = NewQuery(h.get(), QUERY_UPDATE);
    std::vector<std::string> names;
    std::vector<char*> kept;
    for (int i = 0; i < 400; ++i) {
        names.push_back("column_name_" + std::to_string(i));
        kept.push_back(_ovql_KeepName(q, names.back().c_str()));
        ASSERT_NE(kept.back(), nullptr);
    }
    // A name longer than any block made so far.
    std::string huge(20000, 'h');
    // The 400 names take 6,290 bytes with their terminators; this one alone needs 20,001. The
    // earlier names are compared only afterwards, so a room that moved while growing would show.
    char* big = _ovql_KeepName(q, huge.c_str());
    ASSERT_NE(big, nullptr);
    for (size_t i = 0; i < names.size(); ++i) EXPECT_STREQ(kept[i], names[i].c_str()) << i;
    EXPECT_EQ(std::string(big), huge);
    // Freeing must tell a name inside the room, which is left to the room, from one allocated
    // separately, which is released at once.
    for (char* name : kept) _ovql_FreeName(q, name);
    _ovql_FreeName(q, strdup("on its own"));
    _ovql_FreeName(q, nullptr);

    _ovql_ResetQuery(q);
    char* first = _ovql_KeepName(q, "t");
    char* second = _ovql_KeepName(q, "u");
    EXPECT_STREQ(first, "t");
    // Names are packed without padding: "t" and its terminator take 2 bytes.
    EXPECT_EQ(second, first + 2);
    _ovql_ResetQuery(q);
    // The reset makes earlier names invalid: "v" now overwrites "t" at the same address.
    EXPECT_EQ(_ovql_KeepName(q, "v"), first);

    // Entries named either way go with the query.
    AddTableAlias(q, "a");
    q->aliases.Add()->name = strdup("b");
    AddTable(q, "t", nullptr);
    q->tables.Add()->name = strdup("u");
}

// A list keeps its blocks for the next statement: an entry handed out again is zeroed, whatever
// the last statement left in it, past the count too.
TEST(ResetQuery, ReusedEntriesAreZeroed) {
    Handle h;
    OVQL_QUERY* q = NewQuery(h.get(), QUERY_SELECT);
    for (int i = 0; i < 20; ++i) {
        Order* o = q->orders.Add();
        o->table = 7;
        o->column = 9;
        o->desc = 1;
    }
    Order** blocks = q->orders.blocks;
    // With the count at 0, clearing only the counted entries would leave all 20 dirty.
    q->orders.count = 0;  // as the optimiser leaves a list it emptied
    Join* j = q->joins.Add();
    j->and_follows = 1;
    j->method = JOIN_EXACT;
    _ovql_ResetQuery(q);
    EXPECT_EQ(q->orders.count, 0u);
    EXPECT_EQ(q->orders.blocks, blocks);
    for (int i = 0; i < 20; ++i) {
        Order* o = q->orders.Add();
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->table, 0);
        EXPECT_EQ(o->column, 0);
        EXPECT_EQ(o->desc, 0);
    }
    Join* again = q->joins.Add();
    // The same address proves the entry was reused, so the zeros below come from clearing and not
    // from new memory.
    EXPECT_EQ(again, j);
    EXPECT_EQ(again->and_follows, 0u);
    EXPECT_EQ(again->method, 0u);
}
