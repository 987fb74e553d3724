/*
 * Exercises the in-memory catalogue of tables, columns, indexes and foreign keys that hangs on a
 * handle. A catalogue is created first with room for a fixed number of tables, then tables are
 * added to it, and columns, indexes and constraints to those tables. The pointers the adding calls
 * return are compared with what the finding calls give back, and refusals are read from the
 * handle's error and message. The later tests fill a catalogue and replace or unload it, and make
 * memory run out while a table is being added.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ovql/catalog.h"
#include "ovql/tests/support/engine.h"
#include "tests/support/sandbox.h"

using namespace ovqltest;


// AddColumnLine takes the type, the null option, the default as text and the key number. The
// default text has to end up as a constant of the column's own kind, so "15" on an INTEGER becomes
// CONST_LONG 15 and not a string.
TEST(Catalog, DefaultsByType) {
    Handle h;
    ASSERT_TRUE(_ovql_CreateCatalog(h.get(), "shop", 4));
    PhysTable* t = _ovql_AddPhysTable(h.get(), "t", "t.data", nullptr, 4, 0, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->defaults, 0);

    PhysField* i = AddColumnLine(h.get(), t, "i", "INTEGER(9)", "NOT NULL", "15", 1);
    EXPECT_EQ(i->def.type, CONST_LONG);
    EXPECT_EQ(i->def.l, 15);
    EXPECT_TRUE(i->has_default);
    EXPECT_FALSE(i->nullable);
    EXPECT_EQ(t->defaults, 0);  // numbers do not mark the table

    struct Case {
        char const* type;
        char const* def;
        ConstantType kind;
        long value;
        char const* text;
        bool has;
    };
    // A quoted default loses its outer quotes and a doubled quote inside becomes one, so 'it''s'
    // gives it's. An empty default, quoted or not, and the bare word NULL count as no default. A
    // quoted moment for TIME or TIMESTAMP is not kept either.
    const Case cases[] = {
        {"TINYINT(1)", "yes", CONST_INT, 1, nullptr, true},
        {"TINYINT(1)", "N", CONST_INT, 0, nullptr, true},
        {"TINYINT(1)", "TRUE", CONST_INT, 1, nullptr, true},
        {"TINYINT(3)", "12", CONST_INT, 12, nullptr, true},
        {"SMALLINT(5)", "-300", CONST_INT, -300, nullptr, true},
        {"MEDIUMINT(8)", "'77'", CONST_LONG, 77, nullptr, true},
        {"CHAR(10)", "NULL", CONST_NULL, 0, nullptr, false},
        {"CHAR(10)", "", CONST_NULL, 0, nullptr, false},
        {"CHAR(10)", "''", CONST_NULL, 0, nullptr, false},
        {"CHAR(10)", "'it''s'", CONST_STRING, 0, "it's", true},
        {"VARCHAR(10)", "plain", CONST_STRING, 0, "plain", true},
        {"TIME", "'12:00:00'", CONST_NULL, 0, nullptr, false},
        {"TIMESTAMP", "'2020-01-01'", CONST_NULL, 0, nullptr, false},
        {"DATE4", "today", CONST_NULL, 0, nullptr, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.def);
        // The name "c" is used again in every turn, yet the field returned must show the default
        // of the line just added. The null option passed here is a null pointer, which leaves the
        // column nullable.
        PhysField* f = AddColumnLine(h.get(), t, "c", c.type, nullptr, c.def, 1);
        EXPECT_EQ(f->def.type, c.kind);
        if (c.kind == CONST_INT || c.kind == CONST_LONG) {
            // The value is compared for the two integer kinds alone; in the other rows the 0
            // merely fills the place.
            EXPECT_EQ(f->def.l, c.value);
        }
        if (c.text) {
            EXPECT_STREQ(f->def.s, c.text);
        }
        EXPECT_EQ(bool(f->has_default), c.has);
        EXPECT_TRUE(f->nullable);
    }

    PhysField* d = AddColumnLine(h.get(), t, "dec", "DECIMAL(10,2)", nullptr, "12.50", 1);
    EXPECT_EQ(d->def.type, CONST_DOUBLE);
    // 12.5 is exact in binary, so plain equality needs no tolerance here.
    EXPECT_EQ(d->def.d, ovql_number(12.5));

    // A new table starts with defaults at 0, so the mark seen below can come only from this one
    // text column.
    PhysTable* u = _ovql_AddPhysTable(h.get(), "u", "u.data", nullptr, 4, 0, 0);
    PhysField* s = AddColumnLine(h.get(), u, "s", "CHAR(5)", nullptr, "'abc'", 1);
    EXPECT_STREQ(s->def.s, "abc");
    EXPECT_EQ(s->def.length, 3u);
    EXPECT_TRUE(s->has_default);
    EXPECT_EQ(u->defaults, 1);

    PhysTable* v = _ovql_AddPhysTable(h.get(), "v", "v.data", nullptr, 4, 0, 0);
    PhysField* when = AddColumnLine(h.get(), v, "when", "DATE", nullptr, "date", 1);
    // A date default has no constant yet: the type stays CONST_NULL while has_default and the
    // table's mark are set. Code that looked at def.type alone would take this column for one
    // without a default.
    EXPECT_EQ(when->def.type, CONST_NULL);
    EXPECT_TRUE(when->has_default);
    EXPECT_EQ(v->defaults, 1);
}

// Names match whatever their case, and adding a name that exists returns the object already there
// instead of making a second one.
TEST(Catalog, FindsIgnoreCaseAndAddsReturnWhatExists) {
    Handle h;
    EXPECT_EQ(_ovql_FindPhysTable(h.get(), "t"), nullptr);  // no catalogue yet
    ASSERT_TRUE(_ovql_CreateCatalog(h.get(), "shop", 5));
    PhysTable* a = _ovql_AddPhysTable(h.get(), "Orders", "orders.data", "the orders", 2, 1, 1);
    PhysTable* b = _ovql_AddPhysTable(h.get(), "lines", nullptr, nullptr, 2, 0, 0);
    ASSERT_TRUE(a && b);
    // The file "x" and description "y" given with the repeated name are dropped; the description
    // read back further down is still the first one.
    EXPECT_EQ(_ovql_AddPhysTable(h.get(), "ORDERS", "x", "y", 2, 0, 0), a);
    EXPECT_EQ(h->catalog->count, 2u);
    EXPECT_EQ(b->number, 1u);
    // A null file name is kept as an empty string, so readers of file need no null check.
    EXPECT_STREQ(b->file, "");
    EXPECT_STREQ(a->description, "the orders");
    EXPECT_EQ(_ovql_FindPhysTable(h.get(), "oRdErS"), a);
    EXPECT_EQ(_ovql_FindPhysTable(h.get(), "nothing"), nullptr);

    PhysField* key = _ovql_AddKeyField(h.get(), a);
    ASSERT_NE(key, nullptr);
    EXPECT_STREQ(key->name, "key");
    EXPECT_STREQ(key->comment, "physical full key");
    // The full key is a column of its own, numbered -1 to keep it apart from the real ones. Added
    // first, it takes fields[0], which is why Id is found at fields[1] below.
    EXPECT_EQ(key->key, -1);
    PhysField* id = AddColumnLine(h.get(), a, "Id", "INTEGER(6)", "NOT NULL", "NULL", 0);
    EXPECT_EQ(_ovql_FindPhysField(h.get(), a, "ID"), id);
    EXPECT_EQ(_ovql_FindPhysField(h.get(), b, "id"), nullptr);

    PhysIndex* x = _ovql_AddPhysIndex(h.get(), a, "ByDate", "bydate.index", INDEX_PLAIN, 2);
    ASSERT_NE(x, nullptr);
    // Index names are unique in the whole catalogue and not per table: asking for the name on
    // table b gives the index of table a, and b gains none.
    EXPECT_EQ(_ovql_AddPhysIndex(h.get(), b, "bydate", "other", INDEX_UNIQUE, 2), x);
    EXPECT_EQ(b->indexes.count, 0u);
    EXPECT_EQ(_ovql_FindPhysIndex(h.get(), "BYDATE"), x);
    ASSERT_NE(_ovql_AddPhysFieldToIndex(h.get(), x, a, key, "key", OVQL_TYPE_STRING, -1), nullptr);
    // Past the room the index was made with, its arrays grow.
    for (int i = 0; i < 20; ++i)
        ASSERT_NE(_ovql_AddPhysFieldToIndex(h.get(), x, a, id, "Id", OVQL_TYPE_LONG, 0), nullptr);
    EXPECT_EQ(x->count, 21u);
    // The full key was added with -1 as its last argument and is not counted as a key column, so
    // 21 entries give a key_count of 20.
    EXPECT_EQ(x->key_count, 20u);
    EXPECT_EQ(x->columns[0], key);
    EXPECT_EQ(x->columns[20], id);
    // Twenty entries share the name Id, and the search must stop at the first of them, right after
    // the full key.
    EXPECT_EQ(_ovql_FindPhysFieldInIndex(h.get(), x, "id"), &x->fields[1]);

    PhysField* f = &a->fields[1];
    f->SetKeyPosition(2, 24);
    EXPECT_EQ(f->KeyNumber(), 2u);
    EXPECT_EQ(f->KeyOffset(), 24u);
    // The offset sits in the upper 16 bits and the number in the lower 16: 24 * 65536 + 2 =
    // 1572866.
    EXPECT_EQ(f->keypos, (24u << 16) | 2u);
}

TEST(Catalog, ATablePastTheRoomIsRefused) {
    Handle h;
    ASSERT_TRUE(_ovql_CreateCatalog(h.get(), "db", 2));
    ASSERT_NE(_ovql_AddPhysTable(h.get(), "a", "a", nullptr, 1, 0, 0), nullptr);
    ASSERT_NE(_ovql_AddPhysTable(h.get(), "b", "b", nullptr, 1, 0, 0), nullptr);
    // The refusal also writes its message to the output, so it runs in a child whose output can be
    // compared. The number in the message counts from zero: the third table is table 2.
    auto r = ovtest::RunChild([&] {
        PhysTable* t = _ovql_AddPhysTable(h.get(), "c", "c", nullptr, 1, 0, 0);
        return t == nullptr && h->error == 1012 && Head(h->message) == "not enough space for new table 2" ? 0 : 1;
    });
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(r.out, "not enough space for new table 2\n");

    // A handle on which no catalogue was created must refuse with a message rather than reach for
    // a missing table list.
    Handle none;
    EXPECT_EQ(_ovql_AddPhysTable(none.get(), "a", "a", nullptr, 1, 0, 0), nullptr);
    EXPECT_EQ(Head(none->message), "no active database");
}

TEST(Catalog, ForeignKeysGrowAsTheyArrive) {
    Handle h;
    ASSERT_TRUE(_ovql_CreateCatalog(h.get(), "db", 2));
    PhysTable* parent = _ovql_AddPhysTable(h.get(), "parent", "p", nullptr, 2, 0, 0);
    PhysTable* child = _ovql_AddPhysTable(h.get(), "child", "c", nullptr, 2, 0, 1);
    for (int i = 0; i < 1000; ++i) {
        std::string name = "fk" + std::to_string(i);
        PhysConstraint* k = _ovql_AddPhysConstraint(h.get(), parent, child, name.c_str(), 2);
        Validation* v = _ovql_AddValidation(h.get(), child, parent, name.c_str(), 2);
        ASSERT_TRUE(k && v);
        // An array that grows may move its elements, so k is used before the next add, and the
        // checks after the loop go through the tables' own arrays.
        k->on_delete = ACTION_CASCADE;
    }
    EXPECT_EQ(parent->constraint_count, 1000u);
    EXPECT_EQ(child->validation_count, 1000u);
    EXPECT_STREQ(parent->constraints[999].name, "fk999");
    EXPECT_EQ(parent->constraints[0].child, child);
    EXPECT_EQ(child->validations[500].parent, parent);
    EXPECT_EQ(child->validations[500].count, 2u);
}

// Gives both tables one of each thing that holds memory: column values, indexes, trigger names and
// foreign keys. Nothing asserts that the memory was released; a double free or a leak would show
// as a crash or under a memory checker.
TEST(Catalog, AFullCatalogueUnloadsClean) {
    Handle h;
    ASSERT_TRUE(_ovql_CreateCatalog(h.get(), "full", 3));
    PhysTable* p = _ovql_AddPhysTable(h.get(), "p", "p.data", "d", 3, 1, 0);
    PhysTable* c = _ovql_AddPhysTable(h.get(), "c", "c.data", "d", 3, 1, 1);
    for (PhysTable* t : {p, c}) {
        PhysField* key = _ovql_AddKeyField(h.get(), t);
        AddColumnLine(h.get(), t, "id", "INTEGER(5)", "NOT NULL", "7", 0);
        PhysField* name = AddColumnLine(h.get(), t, "name", "VARCHAR(20)", nullptr, "'x'", 1);
        SetText(name->value, "current");
        SetText(name->previous, "before");
        PhysIndex* x = _ovql_AddPhysIndex(h.get(), t, (std::string("ix_") + t->name).c_str(), "ix", INDEX_PLAIN, 2);
        _ovql_AddPhysFieldToIndex(h.get(), x, t, key, "key", OVQL_TYPE_STRING, -1);
        _ovql_AddPhysFieldToIndex(h.get(), x, t, name, "name", OVQL_TYPE_VAR_STRING, 1);
        // The name is heap memory owned by the trigger, so the old one is freed before a strdup
        // copy takes its place.
        free(t->triggers[TRIGGER_AFTER_DELETE].name);
        t->triggers[TRIGGER_AFTER_DELETE].name = strdup("tr");
    }
    _ovql_AddPhysConstraint(h.get(), p, c, "fk", 1);
    _ovql_AddValidation(h.get(), c, p, "fk", 1);
    // Loading another database replaces the catalogue.
    ASSERT_TRUE(_ovql_CreateCatalog(h.get(), "other", 1));
    EXPECT_STREQ(h->catalog->name, "other");
    _ovql_UnloadSchema(h.get());
    EXPECT_EQ(h->catalog, nullptr);
    // The second unload finds no catalogue and has to return without harm.
    _ovql_UnloadSchema(h.get());
}

TEST(Catalog, OutOfMemoryWhileAdding) {
    // Moves the failure on by one allocation in each turn, so the steps of adding a table are
    // interrupted at different points.
    for (long failing = 1; failing <= 6; ++failing) {
        SCOPED_TRACE(failing);
        Handle h;
        ASSERT_TRUE(_ovql_CreateCatalog(h.get(), "db", 2));
        _ovql_FailAllocAfter(failing);
        PhysTable* t = _ovql_AddPhysTable(h.get(), "t", "t.data", "d", 2, 2, 2);
        // Switched off before the checks, so that neither they nor the handle's end run into the
        // failure.
        _ovql_FailAllocAfter(0);
        // A table that was returned is no error, since the add may finish before the failing
        // allocation is reached. When it fails, the half-made table must not be counted.
        if (!t) {
            EXPECT_EQ(h->error, 1001u);
            EXPECT_EQ(h->catalog->count, 0u);
        }
    }
}
