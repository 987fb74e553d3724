// The table scanner over real keyed files: key ranges, early stops, nested tables, the three
// join methods, and records decoded into column values. Rows reach a row handler of the test's
// own, which takes the library's place through the dynamic symbol table.
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/tagged.h"
#include "ovql/catalog.h"
#include "ovql/cells.h"
#include "ovql/engine.h"
#include "ovql/number.h"
#include "ovql/scan.h"
#include "ovql/tests/support/engine.h"
#include "ovql/tests/support/schema.h"
#include "ovql/tests/support/system.h"
#include "ovql/tests/support/tablefile.h"

using namespace ovqltest;

namespace {

// What the row handler does with each row: by default it notes the row as kept and goes on.
std::function<int(OVQL_QUERY*, int)> g_handler;

}  // namespace

int ManageRecord(OVQL_QUERY* q, int table, bool, bool) { return g_handler ? g_handler(q, table) : 2; }

namespace {

constexpr char kSchema[] =
    "base scans\n"
    "\n"
    "table\tp\tptab\n"
    "key\tk\t\t\t\tCHAR(4)\tNOT NULL\tNULL\tk\n"
    "data\tname\t\t\t\tVARCHAR(20)\tNULL\tNULL\tname\n"
    "data\tn\t\t\t\tINTEGER(11)\tNULL\tNULL\tn\n"
    "data\tprice\t\t\t\tDECIMAL(10,2)\tNULL\tNULL\tprice\n"
    "\n"
    "table\tc\tctab\n"
    "key\tpk\t\t\t\tCHAR(4)\tNOT NULL\tNULL\tpk\n"
    "key\tck\t\t\t\tCHAR(3)\tNOT NULL\tNULL\tck\n"
    "data\ttext\t\t\t\tVARCHAR(20)\tNULL\tNULL\ttext\n"
    "\n"
    "table\tq\tqtab\n"
    "key\tcode\t\t\t\tCHAR(10)\tNOT NULL\tNULL\tcode\n"
    "data\tlabel\t\t\t\tVARCHAR(20)\tNULL\tNULL\tlabel\n"
    "\n"
    "table\tn\tntab\n"
    "key\tk\t\t\t\tINTEGER(4)\tNOT NULL\tNULL\tk\n"
    "data\ttext\t\t\t\tVARCHAR(20)\tNULL\tNULL\ttext\n"
    "\n"
    "table\tr\trtab\n"
    "key\tk\t\t\t\tCHAR(4)\tNOT NULL\tNULL\tk\n"
    "data\tname\t\t\t\tVARCHAR(20)\tNULL\tNULL\tname\n"
    "index\trname\trname.index\tname\n"
    "\n"
    "table\tbig\tbigtab\n"
    "key\tk\t\t\t\tINTEGER(11)\tNOT NULL\tNULL\tk\n"
    "data\ttext\t\t\t\tVARCHAR(20)\tNULL\tNULL\ttext\n";

// Tables of real files, written through the engine's encoders in SetUp.
class Scans : public ::testing::Test {
protected:
    void SetUp() override {
        WriteSchema("scans", kSchema);
        ASSERT_EQ(ovql_select_db(h.get(), "scans"), 0) << h->message;
        ASSERT_TRUE(MakeKeyed("ptab", 4, 200, {}));
        ASSERT_TRUE(MakeKeyed("ctab", 7, 100, {}));
        ASSERT_TRUE(MakeKeyed("qtab", 10, 100, {}));
        ASSERT_TRUE(MakeKeyed("ntab", 4, 100, {}));
        q = NewQuery(h.get(), QUERY_INSERT);
        for (char const* name : {"p", "c", "q", "n"}) Use(name)->write = 1;
        ASSERT_TRUE(_ovql_OpenDatabase(q)) << h->message;
        for (char const* k : {"a1", "a2", "b1", "b2", "b3", "c1"}) Put(0, {k, std::string("name ") + k, "7", "2.50"});
        Put(1, {"a1", "001", "x"});
        Put(1, {"a1", "002", "y"});
        Put(1, {"b1", "001", "z"});
        Put(1, {"zz", "001", "orphan"});
        for (char const* k : {"one", "two", "three"}) Put(2, {k, k});
        Put(3, {"7", "seven"});
        _ovql_CloseDatabase(q);
        g_handler = [this](OVQL_QUERY* s, int) {
            rows.push_back(Row());
            ++s->rows_kept;
            return 2;
        };
    }
    void TearDown() override {
        if (q) _ovql_CloseDatabase(q);
        g_handler = nullptr;
        // A test that sent itself SIGTERM has ended what it asked to end; the next starts afresh.
        _ovql_ForgetTermination();
    }

    Table* Use(char const* name) {
        Table* t = q->tables.Add();
        t->name = strdup(name);
        t->number = q->tables.count - 1;
        t->ptable = _ovql_FindPhysTable(h.get(), name);
        return t;
    }
    // One record from its column values in field order (NULL for "-").
    void Put(uint32_t table, std::vector<std::string> const& values) {
        ASSERT_TRUE(PutRecord(q, &q->tables[table], values)) << h->message;
    }
    // A reading statement over the named tables, opened.
    void Statement(std::vector<char const*> const& names) {
        q = NewQuery(h.get(), QUERY_SELECT);
        for (char const* name : names) Use(name);
        ASSERT_TRUE(_ovql_OpenDatabase(q)) << h->message;
        rows.clear();
        _ovql_nRecordsRead = 0;
    }
    PhysField* Col(uint32_t table, char const* name) {
        return _ovql_FindPhysField(h.get(), q->tables[table].ptable, name);
    }
    // The current row: per table its data columns, " | " between tables.
    std::string Row() {
        std::string out;
        for (uint32_t t = 0; t < q->tables.count; ++t) {
            PhysTable* pt = q->tables[t].ptable;
            if (t) out += " | ";
            bool first = true;
            for (uint32_t i = 1; i < pt->fields.count; ++i) {
                if (pt->fields[i].key <= 0) continue;
                out += (first ? "" : ",") + CellText(pt->fields[i].value);
                first = false;
            }
        }
        return out;
    }
    void Range(char const* from, ComparType fc, char const* to, ComparType tc) {
        std::strcpy(q->from_key, from);
        std::strcpy(q->to_key, to);
        q->from_compar = fc;
        q->to_compar = tc;
    }
    Join* AddJoin(JoinType type, uint32_t left, char const* lf, uint32_t right, char const* rf, JoinMethod m) {
        Join* j = q->joins.Add();
        j->type = type;
        j->left_table = &q->tables[left];
        j->left_field = Col(left, lf);
        j->right_table = &q->tables[right];
        j->right_field = Col(right, rf);
        j->method = m;
        return j;
    }
    // An ORDER BY entry on a column of a table, the hidden full key by default.
    void OrderBy(uint32_t table, char const* name, bool desc) {
        Field* f = AddFieldRef(q, name);
        f->ptable = q->tables[table].ptable;
        f->pfield = std::strcmp(name, "key") ? Col(table, name) : &f->ptable->fields[0];
        Column* c = _ovql_AddColumn(q, COLUMN_FIELD, q->fields.count - 1, FN_NONE);
        Order* o = q->orders.Add();
        o->table = int32_t(table);
        o->column = int32_t(q->columns.count - 1);
        o->desc = desc;
        (void)c;
    }
    std::vector<std::string> Firsts() {
        std::vector<std::string> out;
        for (auto const& r : rows) out.push_back(r.substr(0, r.find(',')));
        return out;
    }

    Handle h;
    OVQL_QUERY* q = nullptr;
    std::vector<std::string> rows;
};

using V = std::vector<std::string>;

// A key range, the first column of the rows it hands and the records it reads.
struct RangeCase {
    char const* from;
    ComparType fc;
    char const* to;
    ComparType tc;
    V names;
    uint64_t read;
};

TEST_F(Scans, KeyRanges) {
    RangeCase const cases[] = {
        // A partial key: the records that start with it, and the one after that ends the scan.
        {"b", COMPAR_EQ, "b", COMPAR_EQ, {"name b1", "name b2", "name b3"}, 4},
        {"b2  ", COMPAR_GT, "", COMPAR_NONE, {"name b3", "name c1"}, 3},
        {"b2  ", COMPAR_GE, "", COMPAR_NONE, {"name b2", "name b3", "name c1"}, 3},
        {"b15 ", COMPAR_GE, "", COMPAR_NONE, {"name b2", "name b3", "name c1"}, 3},
        {"b15 ", COMPAR_GT, "", COMPAR_NONE, {"name b2", "name b3", "name c1"}, 3},
        {"b15 ", COMPAR_EQ, "", COMPAR_NONE, {}, 0},
        {"", COMPAR_NONE, "b2  ", COMPAR_LT, {"name a1", "name a2", "name b1"}, 4},
        {"", COMPAR_NONE, "b2  ", COMPAR_LE, {"name a1", "name a2", "name b1", "name b2"}, 5},
        {"a2  ", COMPAR_GE, "b2", COMPAR_LT, {"name a2", "name b1"}, 3},
        // An equal full-length key reads its one record.
        {"b2  ", COMPAR_EQ, "b2  ", COMPAR_EQ, {"name b2"}, 1},
        {"", COMPAR_NONE, "", COMPAR_NONE, {"name a1", "name a2", "name b1", "name b2", "name b3", "name c1"}, 6},
    };
    for (auto const& c : cases) {
        Statement({"p"});
        Range(c.from, c.fc, c.to, c.tc);
        EXPECT_TRUE(ScanTables(q)) << h->message;
        EXPECT_EQ(Firsts(), c.names) << "'" << c.from << "' " << c.fc << " '" << c.to << "' " << c.tc;
        EXPECT_EQ(_ovql_nRecordsRead, c.read) << "'" << c.from << "' " << c.fc << " '" << c.to << "' " << c.tc;
        _ovql_CloseDatabase(q);
    }
    // Every column is NULL once the table's scan has ended.
    EXPECT_EQ(Col(0, "name")->value.type, CONST_NULL);
}

TEST_F(Scans, LimitsAndOrder) {
    // The hidden key descending with LIMIT 1: the last record, and only it, is read.
    Statement({"p"});
    OrderBy(0, "key", true);
    q->limit = 1;
    EXPECT_TRUE(ScanTables(q));
    EXPECT_EQ(Firsts(), V{"name c1"});
    EXPECT_EQ(_ovql_nRecordsRead, 1u);
    _ovql_CloseDatabase(q);

    // Descending from a key down to the first record.
    Statement({"p"});
    OrderBy(0, "key", true);
    Range("b2  ", COMPAR_LE, "", COMPAR_NONE);
    EXPECT_TRUE(ScanTables(q));
    EXPECT_EQ(Firsts(), (V{"name b2", "name b1", "name a2", "name a1"}));
    _ovql_CloseDatabase(q);

    // LIMIT 3 without ORDER BY stops after the third row handed.
    Statement({"p"});
    q->limit = 3;
    EXPECT_TRUE(ScanTables(q));
    EXPECT_EQ(rows.size(), 3u);
    EXPECT_EQ(_ovql_nRecordsRead, 3u);
    _ovql_CloseDatabase(q);

    // Ordered on a data column, every row has to be seen; so with DISTINCT.
    for (bool distinct : {false, true}) {
        Statement({"p"});
        if (!distinct) OrderBy(0, "name", false);
        q->distinct = distinct;
        q->limit = 3;
        EXPECT_TRUE(ScanTables(q));
        EXPECT_EQ(rows.size(), 6u);
        _ovql_CloseDatabase(q);
    }

    // The handler's stop ends the scan at once.
    Statement({"p"});
    g_handler = [this](OVQL_QUERY*, int) {
        rows.push_back(Row());
        return rows.size() == 2 ? 1 : 2;
    };
    EXPECT_TRUE(ScanTables(q));
    EXPECT_EQ(rows.size(), 2u);
    _ovql_CloseDatabase(q);

    // A handler failure fails the scan.
    Statement({"p"});
    g_handler = [](OVQL_QUERY*, int) { return 0; };
    EXPECT_FALSE(ScanTables(q));
}

TEST_F(Scans, TablesWithoutJoinsGiveEveryCombination) {
    Statement({"q", "c"});
    EXPECT_TRUE(ScanTables(q));
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(rows[0], "one | x");
    EXPECT_EQ(rows[3], "one | orphan");
    EXPECT_EQ(rows[11], "two | orphan");
    EXPECT_EQ(_ovql_nRecordsRead, 3u + 3u * 4u);
}

TEST_F(Scans, FiveSmallTablesMakeEveryCombinationInFlatMemory) {
    // 6 x 4 x 3 x 1 x 6 rows without a row kept anywhere.
    Statement({"p", "c", "q", "n", "p"});
    uint64_t seen = 0;
    g_handler = [&](OVQL_QUERY*, int) {
        ++seen;
        return 2;
    };
    EXPECT_TRUE(ScanTables(q));
    EXPECT_EQ(seen, 6u * 4u * 3u * 1u * 6u);
}

TEST_F(Scans, ExactJoinsReadOneRecordPerOuterRow) {
    for (JoinType type : {JOIN_INNER, JOIN_NATURAL}) {
        Statement({"c", "p"});
        AddJoin(type, 0, "pk", 1, "k", JOIN_EXACT);
        EXPECT_TRUE(ScanTables(q)) << h->message;
        EXPECT_EQ(rows, (V{"x | name a1,7,2.5", "y | name a1,7,2.5", "z | name b1,7,2.5", "orphan | NULL,NULL,NULL"}))
            << type;
        // Four children, three parents found.
        EXPECT_EQ(_ovql_nRecordsRead, 7u);
        _ovql_CloseDatabase(q);
    }
}

TEST_F(Scans, PrefixJoinsReadTheChildrenOfEachParent) {
    Statement({"p", "c"});
    AddJoin(JOIN_INNER, 0, "k", 1, "pk", JOIN_PREFIX);
    EXPECT_TRUE(ScanTables(q)) << h->message;
    EXPECT_EQ(rows, (V{"name a1,7,2.5 | x", "name a1,7,2.5 | y", "name a2,7,2.5 | NULL", "name b1,7,2.5 | z",
                       "name b2,7,2.5 | NULL", "name b3,7,2.5 | NULL", "name c1,7,2.5 | NULL"}));
    // Each parent, its children and the record after them (a2..c1 land on the next child).
    EXPECT_LT(_ovql_nRecordsRead, 6u + 6u * 4u);
}

TEST_F(Scans, JoinsAfterAPrefixJoinRunInsideItsScanOnly) {
    Statement({"p", "c", "q"});
    AddJoin(JOIN_INNER, 0, "k", 1, "pk", JOIN_PREFIX);
    AddJoin(JOIN_INNER, 1, "text", 2, "code", JOIN_EXACT);
    EXPECT_TRUE(ScanTables(q)) << h->message;
    EXPECT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0], "name a1,7,2.5 | x | NULL");
    EXPECT_EQ(rows[2], "name a2,7,2.5 | NULL | NULL");
}

TEST_F(Scans, ScanJoinsReadTheWholeTableAndHandEachCombinationOnce) {
    Statement({"p", "c"});
    AddJoin(JOIN_INNER, 0, "k", 1, "pk", JOIN_SCAN);
    Cond* c = q->conds.Add();
    c->type = COND_COMPARISON;
    c->left = Value{VALUE_FIELD, &q->tables[1], Col(1, "pk"), {}, nullptr};
    c->compar = COMPAR_EQ;
    c->right = Value{VALUE_FIELD, &q->tables[0], Col(0, "k"), {}, nullptr};
    EXPECT_TRUE(ScanTables(q)) << h->message;
    EXPECT_EQ(rows, (V{"name a1,7,2.5 | x", "name a1,7,2.5 | y", "name b1,7,2.5 | z"}));
    EXPECT_EQ(_ovql_nRecordsRead, 6u + 6u * 4u);
}

TEST_F(Scans, NonNaturalJoinKeys) {
    Statement({"p", "q", "n"});
    Join* j = AddJoin(JOIN_INNER, 0, "price", 1, "code", JOIN_EXACT);
    std::vector<char> key(q->tables[1].ptable->keylen + 1, 'x');
    PhysField* price = Col(0, "price");
    Constant v = Borrowed("2.5");
    ASSERT_TRUE(_ovql_UpdField(q, &v, price, QUERY_INSERT));
    EXPECT_EQ(NonNaturalJoin(q, 0, key.data()), JOIN_EXACT);
    EXPECT_STREQ(key.data(), "      2.50");

    // A text source into a CHAR key, and a text into an INTEGER key read as a number.
    j->left_field = Col(0, "name");
    v = Borrowed("one");
    ASSERT_TRUE(_ovql_UpdField(q, &v, j->left_field, QUERY_INSERT));
    NonNaturalJoin(q, 0, key.data());
    EXPECT_STREQ(key.data(), "one       ");
    j->right_table = &q->tables[2];
    j->right_field = Col(2, "k");
    j->left_field = Col(0, "name");
    v = Borrowed("7");
    ASSERT_TRUE(_ovql_UpdField(q, &v, j->left_field, QUERY_INSERT));
    NonNaturalJoin(q, 0, key.data());
    EXPECT_STREQ(key.data(), "7   ");

    // NULL into a key column that takes none: 1020, the place left cleared.
    _ovql_FreePhysString(&j->left_field->value);
    NonNaturalJoin(q, 0, key.data());
    EXPECT_EQ(ovql_errno(h.get()), 1020u);
    EXPECT_STREQ(key.data(), "");
}

TEST_F(Scans, ANullJoinSourceFailsTheStatementAfterTheScan) {
    // The orphan child finds no parent, whose NULL name then goes into a key that takes none.
    Statement({"c", "p", "q"});
    AddJoin(JOIN_INNER, 0, "pk", 1, "k", JOIN_EXACT);
    AddJoin(JOIN_INNER, 1, "name", 2, "code", JOIN_EXACT);
    EXPECT_FALSE(ScanTables(q));
    EXPECT_EQ(ovql_errno(h.get()), 1020u);
    EXPECT_EQ(Head(ovql_error(h.get())).find("code") != std::string::npos, true) << ovql_error(h.get());
    // The scan went on over every child.
    EXPECT_EQ(rows.size(), 4u);
}

TEST_F(Scans, KeyColumnsHoldText) {
    Statement({"n"});
    EXPECT_TRUE(ScanTables(q));
    EXPECT_EQ(rows, V{"seven"});
    g_handler = [this](OVQL_QUERY*, int) {
        PhysField* k = Col(0, "k");
        EXPECT_EQ(k->value.type, CONST_STRING);
        EXPECT_EQ(CellText(k->value), "   7");
        EXPECT_EQ(q->tables[0].ptable->fields[0].value.type, CONST_STRING);
        return 2;
    };
    _ovql_CloseDatabase(q);
    Statement({"n"});
    EXPECT_TRUE(ScanTables(q));
}

TEST_F(Scans, SigtermEndsTheScanAtTheNextRecord) {
    Statement({"p"});
    g_handler = [this](OVQL_QUERY*, int) {
        rows.push_back(Row());
        if (rows.size() == 2) ::raise(SIGTERM);
        return 2;
    };
    EXPECT_FALSE(ScanTables(q));
    EXPECT_EQ(ovql_errno(h.get()), 1011u);
    EXPECT_EQ(rows.size(), 2u);
    _ovql_CloseDatabase(q);
    EXPECT_EQ(pQuery, nullptr);
}

// Table r's records (key, name) and its index on name, whose entries (name, key) are written as
// given: an entry may name a record that is not there, or one that another entry names too.
void NamesThroughAnIndex(Handle& h, OVQL_QUERY*& q, std::function<Table*(char const*)> const& use,
                         std::vector<std::pair<char const*, char const*>> const& records,
                         std::vector<std::pair<char const*, char const*>> const& entries) {
    ASSERT_TRUE(MakeKeyed("rtab", 4, 100, {}));
    q = NewQuery(h.get(), QUERY_INSERT);
    use("r")->write = 1;
    ASSERT_TRUE(_ovql_OpenDatabase(q)) << h->message;
    for (auto const& [k, name] : records) ASSERT_TRUE(PutRecord(q, &q->tables[0], {k, name})) << h->message;
    _ovql_CloseDatabase(q);
    std::vector<std::pair<std::string, std::string>> made;
    for (auto const& [name, k] : entries) {
        std::string key = std::string(k) + "  ";
        std::string item = std::string(1, char(ovrin::TAG_STRING)) + char(key.size()) + key;
        made.emplace_back((name + std::string(20, ' ')).substr(0, 20) + key, item);
    }
    ASSERT_TRUE(MakeIndex("rname.index", 24, 16, made));
}

// A reading statement over table r, read through its index on name, opened.
Table* ThroughNames(Handle& h, OVQL_QUERY*& q, std::function<Table*(char const*)> const& use) {
    q = NewQuery(h.get(), QUERY_SELECT);
    Table* t = use("r");
    t->indexes = static_cast<TableIndex*>(std::calloc(1, sizeof(TableIndex)));
    t->index_capacity = 1;
    t->index_count = 1;
    t->indexes[0].name = strdup("rname");
    t->indexes[0].index = _ovql_FindPhysIndex(h.get(), "rname");
    t->by_index = 1;
    return t;
}

TEST_F(Scans, ATableReadThroughAnIndexComesInTheIndexOrder) {
    // Names in another order than the keys; the index holds name and key, and names the record.
    auto use = [this](char const* name) { return Use(name); };
    NamesThroughAnIndex(h, q, use, {{"k1", "pear"}, {"k2", "apple"}, {"k3", "fig"}, {"k4", "banana"}},
                        {{"pear", "k1"}, {"apple", "k2"}, {"fig", "k3"}, {"banana", "k4"}});
    if (HasFatalFailure()) return;

    RangeCase const cases[] = {
        {"", COMPAR_NONE, "", COMPAR_NONE, {"apple", "banana", "fig", "pear"}, 4},
        // The range applies to the index's key: a leading part of the name.
        {"b", COMPAR_EQ, "b", COMPAR_EQ, {"banana"}, 2},
        {"banana              k4  ", COMPAR_GT, "", COMPAR_NONE, {"fig", "pear"}, 3},
        {"", COMPAR_NONE, "fig", COMPAR_LT, {"apple", "banana"}, 3},
    };
    for (auto const& c : cases) {
        Table* t = ThroughNames(h, q, use);
        ASSERT_NE(t->indexes[0].index, nullptr);
        ASSERT_TRUE(_ovql_OpenDatabase(q)) << h->message;
        rows.clear();
        _ovql_nRecordsRead = 0;
        std::vector<std::string> keys;
        g_handler = [&](OVQL_QUERY*, int) {
            rows.push_back(Row());
            keys.push_back(CellText(Col(0, "k")->value));
            return 2;
        };
        Range(c.from, c.fc, c.to, c.tc);
        EXPECT_TRUE(ScanTables(q)) << h->message;
        EXPECT_EQ(Firsts(), c.names) << "'" << c.from << "' " << c.fc << " '" << c.to << "' " << c.tc;
        EXPECT_EQ(_ovql_nRecordsRead, c.read) << "'" << c.from << "' " << c.fc << " '" << c.to << "' " << c.tc;
        // The key columns come from the record the index names, not from the index's key.
        if (c.names.size() == 4) {
            EXPECT_EQ(keys, (V{"k2", "k4", "k3", "k1"}));
        }
        _ovql_CloseDatabase(q);
    }
}

// What a reader meets while writers work: an entry whose record another process deleted after the
// entry was read (a deletion removes the record, then its entries), and a record under two
// entries (a rewrite that moves it along the index adds its new entry before the old one goes).
// The first names no row and the walk goes on after it; the second record is handed once.
TEST_F(Scans, AWalkThroughAnIndexPassesOverEntriesWithoutRecordAndHandsEachRecordOnce) {
    auto use = [this](char const* name) { return Use(name); };
    // lemon names k9, which is not there; k2 is under apple and under grape.
    NamesThroughAnIndex(h, q, use, {{"k1", "pear"}, {"k2", "grape"}, {"k3", "fig"}, {"k4", "banana"}},
                        {{"pear", "k1"}, {"apple", "k2"}, {"lemon", "k9"}, {"fig", "k3"}, {"grape", "k2"}, {"banana", "k4"}});
    if (HasFatalFailure()) return;

    RangeCase const cases[] = {
        {"", COMPAR_NONE, "", COMPAR_NONE, {"grape", "banana", "fig", "pear"}, 5},
        {"", COMPAR_NONE, "h", COMPAR_LT, {"grape", "banana", "fig"}, 5},
        {"h", COMPAR_GE, "q", COMPAR_LT, {"pear"}, 1},
        // The entry of an exact range names no record: nothing after it is in the range.
        {"lemon               k9  ", COMPAR_EQ, "", COMPAR_NONE, {}, 1},
        {"lemon               k9  ", COMPAR_GE, "", COMPAR_NONE, {"pear"}, 1},
        {"c", COMPAR_GE, "", COMPAR_NONE, {"fig", "grape", "pear"}, 3},
    };
    for (auto const& c : cases) {
        ThroughNames(h, q, use);
        ASSERT_TRUE(_ovql_OpenDatabase(q)) << h->message;
        rows.clear();
        _ovql_nRecordsRead = 0;
        Range(c.from, c.fc, c.to, c.tc);
        EXPECT_TRUE(ScanTables(q)) << h->message;
        EXPECT_EQ(Firsts(), c.names) << "'" << c.from << "' " << c.fc << " '" << c.to << "' " << c.tc;
        EXPECT_EQ(_ovql_nRecordsRead, c.read) << "'" << c.from << "' " << c.fc << " '" << c.to << "' " << c.tc;
        _ovql_CloseDatabase(q);
    }

    // The positioned reads pass over the entry either way; only the walk keeps track of the
    // records it has handed.
    Table* t = ThroughNames(h, q, use);
    ASSERT_TRUE(_ovql_OpenDatabase(q)) << h->message;
    for (bool next : {true, false}) {
        if (next) _ovql_ReadTop(t);
        else _ovql_ReadEnd(t);
        std::vector<std::string> keys;
        char key[8];
        while (next ? _ovql_ReadNext(t, key) : _ovql_ReadPrev(t, key)) keys.push_back(key);
        V want = next ? V{"k2  ", "k4  ", "k3  ", "k2  ", "k1  "} : V{"k1  ", "k2  ", "k3  ", "k4  ", "k2  "};
        EXPECT_EQ(keys, want);
    }
    EXPECT_EQ(_ovql_Read(t, "lemon               k9  "), 0u);
    _ovql_CloseDatabase(q);
}

TEST_F(Scans, SigtermEndsAMillionRecordScanAtTheNextRecord) {
    constexpr uint64_t kRecords = 1000000;
    constexpr uint64_t kAt = kRecords / 3;
    ASSERT_TRUE(MakeDirect("bigtab", 8, int(kRecords)));
    int before = OpenDescriptors();
    Statement({"big"});
    uint64_t seen = 0;
    g_handler = [&](OVQL_QUERY*, int) {
        // A signal sent to the process, as a shutdown would, while a row is being handled.
        if (++seen == kAt) ::kill(::getpid(), SIGTERM);
        return 2;
    };
    EXPECT_FALSE(ScanTables(q));
    EXPECT_EQ(ovql_errno(h.get()), 1011u);
    EXPECT_EQ(seen, kAt);
    // The record after the signal is read, then the flag stops the walk before it is used.
    EXPECT_EQ(_ovql_nRecordsRead, kAt + 1);
    _ovql_CloseDatabase(q);
    EXPECT_EQ(q->tables[0].file, nullptr);
    EXPECT_EQ(pQuery, nullptr);
    EXPECT_EQ(OpenDescriptors(), before);
    // The default disposition is back: a second signal would end the process.
    struct sigaction now {};
    ::sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// ---------------------------------------------------------------- records

struct Record {
    std::string bytes;
    void Tag(unsigned char t) { bytes.push_back(char(t)); }
    void Raw(void const* p, size_t n) { bytes.append(static_cast<char const*>(p), n); }
    void Text(std::string const& s) {
        Tag(4);
        Tag(static_cast<unsigned char>(s.size()));
        bytes += s;
    }
};

TEST_F(Scans, RecordsDecodedIntoColumns) {
    q = NewQuery(h.get(), QUERY_SELECT);
    PhysTable* pt = _ovql_FindPhysTable(h.get(), "p");
    PhysField* name = &pt->fields[2];
    PhysField* n = &pt->fields[3];
    PhysField* price = &pt->fields[4];
    auto decode = [&](Record const& r, size_t reclen) {
        std::string buffer = r.bytes;
        buffer.resize(reclen, '\0');
        OvqlFile f{};
        f.record = buffer.data();
        f.reclen = reclen;
        EXPECT_TRUE(MapRecordToPhysFields(q, pt, &f));
        return CellText(name->value) + "," + CellText(n->value) + "," + CellText(price->value);
    };
    auto preset = [&] {
        _ovql_FreeValue(&name->value);
        SetText(name->value, "old");
        n->value = Integer(5);
    };
    Record full;
    full.Text("abc");
    full.Tag(9);
    int32_t i32 = -12;
    full.Raw(&i32, 4);
#ifdef OVQL_IEEE
    full.Tag(6);
    double d = 2.5;
    full.Raw(&d, 8);
#else
    full.Tag(3);
    ovql_number d = ovql::ReadNumber("2.5");
    full.Raw(&d, 8);
#endif
    EXPECT_EQ(decode(full, 100), "abc,-12,2.5");

    // Items that end early: the further columns keep their kind with its empty value.
    Record early;
    early.Text("abc");
    preset();
    _ovql_FreePhysString(&price->value);
    EXPECT_EQ(decode(early, 100), "abc,0,NULL");
    Record odd;
    odd.Tag(0x7E);
    odd.Tag(4);
    preset();
    EXPECT_EQ(decode(odd, 100), ",0,NULL");

    // Bytes that run out give NULL; an item's length past them counts as running out.
    Record cut;
    cut.Text("abc");
    preset();
    EXPECT_EQ(decode(cut, 5), "abc,NULL,NULL");
    Record past;
    past.Tag(5);
    int32_t huge = 1 << 30;
    past.Raw(&huge, 4);
    past.bytes += "xyz";
    preset();
    EXPECT_EQ(decode(past, 20), "NULL,NULL,NULL");
    Record shortText;
    shortText.Tag(4);
    shortText.Tag(50);
    preset();
    EXPECT_EQ(decode(shortText, 10), "NULL,NULL,NULL");
    // A SMALLINT item gives kind 1.
    Record small;
    small.Text("");
    small.Tag(1);
    int16_t s16 = -3;
    small.Raw(&s16, 2);
    EXPECT_EQ(decode(small, 100), ",-3,NULL");
    EXPECT_EQ(n->value.type, CONST_INT);
    _ovql_FreePhysString(&name->value);
}

// Every kind of item a column holds, in every column, with texts of each length the copy treats
// in its own way, and a column that held a longer text before: each cell takes exactly the item.
TEST_F(Scans, EveryItemKindLandsInAnyColumn) {
    q = NewQuery(h.get(), QUERY_SELECT);
    PhysTable* pt = _ovql_FindPhysTable(h.get(), "p");
    PhysField* cols[3] = {&pt->fields[2], &pt->fields[3], &pt->fields[4]};
    auto fixed = [](unsigned char tag, auto v) {
        Record r;
        r.Tag(tag);
        r.Raw(&v, sizeof v);
        return r;
    };
    auto int16 = [&](int16_t v) { return fixed(1, v); };
    auto int32 = [&](int32_t v) { return fixed(9, v); };
    auto dfp = [&](double v) { return fixed(3, Ieee2Dfp(v)); };
    auto ieee = [&](double v) { return fixed(6, v); };
    auto text = [](std::string const& t) {
        Record r;
        r.Text(t);
        return r;
    };
    auto ltext = [](std::string const& t) {
        Record r;
        r.Tag(5);
        int32_t n = int32_t(t.size());
        r.Raw(&n, 4);
        r.bytes += t;
        return r;
    };
    struct Item {
        Record record;
        std::string shown;
        ConstantType kind;
    };
    std::vector<Item> items = {
        {int16(-32768), "-32768", CONST_INT},      {int16(7), "7", CONST_INT},
        {int32(2147483647), "2147483647", CONST_LONG}, {int32(-1), "-1", CONST_LONG},
        {dfp(-0.5), "-0.5", CONST_DOUBLE},          {dfp(12345.25), "12345.25", CONST_DOUBLE},
        {ieee(2.5), "2.5", CONST_DOUBLE},           {ieee(-100), "-100", CONST_DOUBLE},
    };
    std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (size_t n : {0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 31, 33, 60}) {
        std::string t = letters.substr(0, n);
        items.push_back({text(t), t, CONST_STRING});
        items.push_back({ltext(t), t, CONST_STRING});
    }
    std::string const longest = std::string(200, 'x');
    for (size_t i = 0; i < items.size(); ++i)
        for (size_t column = 0; column < 3; ++column) {
            SCOPED_TRACE("item " + std::to_string(i) + " in column " + std::to_string(column));
            // The column before holds a long text, the one after a number: both are replaced.
            Record r;
            for (size_t c = 0; c < 3; ++c)
                r.bytes += c == column ? items[i].record.bytes : text(c < column ? longest.substr(0, 20) : "z").bytes;
            for (size_t c = 0; c < 3; ++c) {
                _ovql_FreeValue(&cols[c]->value);
                if (c == column && i % 2) SetText(cols[c]->value, longest.c_str());
                else cols[c]->value = Integer(5);
            }
            std::string buffer = r.bytes;
            buffer.resize(r.bytes.size() + 3, '\0');
            OvqlFile f{};
            f.record = buffer.data();
            f.reclen = buffer.size();
            ASSERT_TRUE(MapRecordToPhysFields(q, pt, &f));
            Constant const& got = cols[column]->value;
            EXPECT_EQ(got.type, items[i].kind);
            EXPECT_EQ(CellText(got), items[i].shown);
            if (items[i].kind == CONST_STRING) {
                EXPECT_EQ(got.length, items[i].shown.size());
                EXPECT_EQ(got.s[got.length], '\0');
            }
            for (size_t c = 0; c < 3; ++c) {
                if (c == column) continue;
                EXPECT_EQ(CellText(cols[c]->value), c < column ? longest.substr(0, 20) : "z");
            }
        }
    for (PhysField* c : cols) _ovql_FreeValue(&c->value);
}

TEST_F(Scans, CopyRowBringsAStoredRowBack) {
    q = NewQuery(h.get(), QUERY_SELECT);
    PhysTable* pt = _ovql_FindPhysTable(h.get(), "p");
    Field* a = AddFieldRef(q, "name");
    a->pfield = &pt->fields[2];
    Field* b = AddFieldRef(q, "n");
    b->pfield = &pt->fields[3];
    PhysValue cells[2]{};
    SetText(cells[0], "stored");
    cells[0].field = a->pfield;
    cells[1].type = CONST_LONG;
    cells[1].l = 42;
    cells[1].field = b->pfield;
    CopyRowToPhysFields(q, cells);
    EXPECT_EQ(CellText(pt->fields[2].value), "stored");
    EXPECT_EQ(pt->fields[2].value.s == cells[0].s, false);
    EXPECT_EQ(CellText(pt->fields[3].value), "42");
    _ovql_FreeValue(&cells[0]);
    _ovql_FreePhysString(&pt->fields[2].value);
}

}  // namespace
