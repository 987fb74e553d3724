// Key ranges, limits, nested tables and joins as SELECT statements reach them: the same tables
// the scanner's own cases use, now through ovql_query, the optimiser and the row store, with the
// records read counted.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovql/catalog.h"
#include "ovql/engine.h"
#include "ovql/scan.h"
#include "ovql/tests/support/engine.h"
#include "ovql/tests/support/schema.h"
#include "ovql/tests/support/system.h"
#include "ovql/tests/support/tablefile.h"

using namespace ovqltest;

namespace {

constexpr char kSchema[] =
    "base scanq\n"
    "\n"
    "table\tp\tptab\n"
    "key\tk\t\t\t\tCHAR(4)\tNOT NULL\tNULL\tk\n"
    "data\tname\t\t\t\tVARCHAR(20)\tNULL\tNULL\tname\n"
    "data\tn\t\t\t\tINTEGER(11)\tNULL\tNULL\tn\n"
    "\n"
    "table\tc\tctab\n"
    "key\tpk\t\t\t\tCHAR(4)\tNOT NULL\tNULL\tpk\n"
    "key\tck\t\t\t\tCHAR(3)\tNOT NULL\tNULL\tck\n"
    "data\ttext\t\t\t\tVARCHAR(20)\tNULL\tNULL\ttext\n"
    "\n"
    "table\tq\tqtab\n"
    "key\tcode\t\t\t\tCHAR(10)\tNOT NULL\tNULL\tcode\n"
    "data\tlabel\t\t\t\tVARCHAR(20)\tNULL\tNULL\tlabel\n";

using V = std::vector<std::string>;

class ScanQuery : public ::testing::Test {
protected:
    void SetUp() override {
        WriteSchema("scanq", kSchema);
        ASSERT_EQ(ovql_select_db(h.get(), "scanq"), 0) << h->message;
        ASSERT_TRUE(MakeKeyed("ptab", 4, 200, {}));
        ASSERT_TRUE(MakeKeyed("ctab", 7, 100, {}));
        ASSERT_TRUE(MakeKeyed("qtab", 10, 100, {}));
        OVQL_QUERY* w = NewQuery(h.get(), QUERY_INSERT);
        for (char const* name : {"p", "c", "q"}) {
            Table* t = w->tables.Add();
            t->name = strdup(name);
            t->number = w->tables.count - 1;
            t->ptable = _ovql_FindPhysTable(h.get(), name);
            t->write = 1;
        }
        ASSERT_TRUE(_ovql_OpenDatabase(w)) << h->message;
        for (char const* k : {"a1", "a2", "b1", "b2", "b3", "c1"})
            ASSERT_TRUE(PutRecord(w, &w->tables[0], {k, std::string("name ") + k, "7"})) << h->message;
        for (V const& r : {V{"a1", "001", "x"}, V{"a1", "002", "y"}, V{"b1", "001", "z"}, V{"b2", "001", "two"},
                            V{"zz", "001", "orphan"}})
            ASSERT_TRUE(PutRecord(w, &w->tables[1], r)) << h->message;
        for (char const* k : {"one", "two", "three"}) ASSERT_TRUE(PutRecord(w, &w->tables[2], {k, k})) << h->message;
        _ovql_CloseDatabase(w);
    }

    // The rows of a statement, cells joined by "|", and the records it read.
    V Select(std::string const& text) {
        _ovql_nRecordsRead = 0;
        int code = ovql_query(h.get(), text.c_str());
        read = _ovql_nRecordsRead;
        if (code != 0) return {"error " + std::to_string(code) + " " + Head(h->message)};
        V out;
        OVQL_QUERY* q = h->query;
        while (PhysValue* cells = ovql_fetch_phys_row(h.get())) {
            std::string row;
            for (uint32_t i = 0; i < q->description_count; ++i)
                row += (i ? "|" : "") + CellText(cells[q->fields.count + q->aggregates.count + q->descriptions[i].column]);
            out.push_back(row);
        }
        return out;
    }

    Handle h;
    uint64_t read = 0;
};

TEST_F(ScanQuery, KeyRanges) {
    struct Case {
        char const* where;
        V names;
        uint64_t read;
    } const cases[] = {
        {"k > 'b2'", {"name b3", "name c1"}, 2},
        {"k >= 'b2'", {"name b2", "name b3", "name c1"}, 3},
        {"k >= 'b15'", {"name b2", "name b3", "name c1"}, 3},
        {"k < 'b2'", {"name a1", "name a2", "name b1"}, 4},
        {"k <= 'b2'", {"name a1", "name a2", "name b1", "name b2"}, 5},
        {"k >= 'a2' AND k < 'b2'", {"name a2", "name b1"}, 6},
        {"k = 'b2'", {"name b2"}, 1},
        {"k = 'b15'", {}, 0},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(Select(std::string("SELECT name FROM p WHERE ") + c.where + ";"), c.names) << c.where;
        EXPECT_LE(read, c.read + 1) << c.where;
    }
    // The first column of a two-column key: a range of the records that start with it, and the
    // one after them that ends it.
    EXPECT_EQ(Select("SELECT text FROM c WHERE pk = 'a1';"), (V{"x", "y"}));
    EXPECT_EQ(read, 3u);
}

TEST_F(ScanQuery, LimitsAndOrder) {
    // Ordered on the key column the rows are sorted after the scan: every record is read.
    EXPECT_EQ(Select("SELECT name FROM p ORDER BY k DESC LIMIT 1;"), V{"name c1"});
    EXPECT_LE(read, 6u);
    EXPECT_EQ(Select("SELECT name FROM p LIMIT 3;"), (V{"name a1", "name a2", "name b1"}));
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(Select("SELECT name FROM p WHERE k <= 'b2' ORDER BY k DESC;"),
              (V{"name b2", "name b1", "name a2", "name a1"}));
}

TEST_F(ScanQuery, TablesWithoutJoins) {
    V rows = Select("SELECT q.label, c.text FROM q, c;");
    ASSERT_EQ(rows.size(), 15u);
    EXPECT_EQ(rows[0], "one|x");
    EXPECT_EQ(rows[14], "two|orphan");
    EXPECT_EQ(read, 3u + 3u * 5u);
}

TEST_F(ScanQuery, Joins) {
    // Child to parent on the parent's whole key: one read per outer row; an orphan keeps NULLs.
    EXPECT_EQ(Select("SELECT c.text, p.name FROM c LEFT JOIN p ON (c.pk = p.k);"),
              (V{"x|name a1", "y|name a1", "z|name b1", "two|name b2", "orphan|NULL"}));
    EXPECT_EQ(read, 9u);
    // Parent to children on the first key column: the children of each parent.
    EXPECT_EQ(Select("SELECT p.name, c.text FROM p LEFT JOIN c ON (p.k = c.pk);"),
              (V{"name a1|x", "name a1|y", "name a2|NULL", "name b1|z", "name b2|two", "name b3|NULL", "name c1|NULL"}));
    EXPECT_LT(read, 6u + 6u * 5u);
    // On a column no key begins with: every combination is looked at, and handed once.
    EXPECT_EQ(Select("SELECT q.label, c.text FROM q, c WHERE q.label = c.text;"), V{"two|two"});
}

}  // namespace
