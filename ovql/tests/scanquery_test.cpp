// Key ranges, limits, nested tables, joins and full-text words as SELECT statements reach them:
// the same tables the scanner's own cases use, now through ovql_query, the optimiser and the row
// store, with the records read counted.
#include <algorithm>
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
    "data\tlabel\t\t\t\tVARCHAR(20)\tNULL\tNULL\tlabel\n"
    "\n"
    "table\tf\tftab\n"
    "key\tid\t\t\t\tCHAR(4)\tNOT NULL\tNULL\tid\n"
    "data\tbody\t\t\t\tVARCHAR(60)\tNULL\tNULL\tbody\n"
    "indext\tft\tfft\tbody\n"
    "\n"
    "table\tj\tjtab\n"
    "key\tid\t\t\t\tCHAR(4)\tNOT NULL\tNULL\tid\n"
    "data\tk\t\t\t\tCHAR(4)\tNULL\tNULL\tk\n"
    "\n"
    "table\tw\twtab\n"
    "key\ta\t\t\t\tCHAR(3)\tNOT NULL\tNULL\ta\n"
    "key\tb\t\t\t\tCHAR(8)\tNOT NULL\tNULL\tb\n"
    "key\tc\t\t\t\tCHAR(9)\tNOT NULL\tNULL\tc\n"
    "data\tx\t\t\t\tVARCHAR(4)\tNULL\tNULL\tx\n"
    "\n"
    "table\te\tetab\n"
    "key\tk\t\t\t\tCHAR(8)\tNOT NULL\tNULL\tk\n"
    "data\tx\t\t\t\tVARCHAR(4)\tNULL\tNULL\tx\n";

using V = std::vector<std::string>;

class ScanQuery : public ::testing::Test {
protected:
    void SetUp() override {
        WriteSchema("scanq", kSchema);
        ASSERT_EQ(ovql_select_db(h.get(), "scanq"), 0) << h->message;
        ASSERT_TRUE(MakeKeyed("ptab", 4, 200, {}));
        ASSERT_TRUE(MakeKeyed("ctab", 7, 100, {}));
        ASSERT_TRUE(MakeKeyed("qtab", 10, 100, {}));
        ASSERT_TRUE(MakeKeyed("ftab", 4, 100, {}));
        // A word of 24 bytes, then the table key.
        ASSERT_TRUE(MakeKeyed("fft", 28, 7, {}));
        // j2's item runs past its record: the bytes run out, and its k reads as NULL.
        std::string const len1000("\x05\xe8\x03\x00\x00", 5);
        ASSERT_TRUE(MakeIndex("jtab", 4, 40,
                              {{"j1  ", "\x04\x02" "a1"}, {"j2  ", len1000}, {"j3  ", "\x04\x02" "b1"}}));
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
        // Through INSERT, which writes the full-text index's entries as well.
        ASSERT_EQ(ovql_query(h.get(), "INSERT INTO f (id, body) VALUES ('f1', 'Paris est belle'), "
                                      "('f2', 'Paris est belle et Lyon aussi'), ('f3', 'Lyon la nuit'), "
                                      "('f4', 'un porte-monnaie perdu'), ('f5', 'cette chose, avec comme nuit');"),
                  0)
            << h->message;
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

TEST_F(ScanQuery, MatchInBothModes) {
    struct Case {
        char const* against;
        V ids;
        uint64_t read;
    } const cases[] = {
        // One word: its entries in the full-text index and the one after them, the MATCH
        // deciding each row.
        {"'paris'", {"f1", "f2"}, 3},
        {"'Paris'", {}, 1},
        {"'+paris' IN BOOLEAN MODE", {"f1", "f2"}, 3},
        {"'paris' IN NATURAL MODE", {"f1", "f2"}, 3},
        {"'porte-monnaie'", {"f4"}, 1},
        {"'porte'", {}, 1},
        // More words: every row looked at.
        {"'+paris -lyon' IN BOOLEAN MODE", {"f1"}, 5},
        {"'-lyon' IN BOOLEAN MODE", {}, 5},
        {"'lyon belle' IN BOOLEAN MODE", {"f1", "f2", "f3"}, 5},
        {"'+lyon +nuit' IN BOOLEAN MODE", {"f3"}, 5},
        {"'' IN BOOLEAN MODE", {}, 5},
        {"'nuit,lyon'", {"f2", "f3", "f5"}, 5},
        // Stop words and words of three letters never count.
        {"'avec comme est'", {}, 5},
    };
    for (auto const& c : cases) {
        V ids;
        for (std::string const& row :
             Select(std::string("SELECT id, body FROM f WHERE MATCH (body) AGAINST (") + c.against + ");")) {
            // The key column holds its text without the blanks that fill its key text.
            ids.push_back(row.substr(0, row.find('|')));
            EXPECT_NE(row.find('|'), std::string::npos) << c.against << ": " << row;
        }
        EXPECT_EQ(ids, c.ids) << c.against;
        EXPECT_EQ(read, c.read) << c.against;
    }
    // The rows come whole.
    EXPECT_EQ(Select("SELECT id, body FROM f WHERE MATCH (body) AGAINST ('+paris -lyon' IN BOOLEAN MODE);"),
              V{"f1|Paris est belle"});
}

// Key columns narrower than, as wide as and wider than a word, filled by keys that end (NULs
// after them) at every byte of each column, with bytes high and low beside the end: each column's
// text is the key's bytes in its span up to the first NUL.
TEST_F(ScanQuery, KeyColumnTextsEndAtTheKeysNul) {
    struct Layout {
        char const* table;
        char const* file;
        char const* columns;
        std::vector<std::pair<size_t, size_t>> spans;
    } const layouts[] = {
        {"w", "wtab", "a, b, c", {{0, 3}, {3, 8}, {11, 9}}},
        {"e", "etab", "k", {{0, 8}}},
    };
    std::string const fills[] = {"abcdefghijklmnopqrst", "\x01\x80\xff\x7f\x01\x01\x80\x81\xfe\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b"};
    for (Layout const& l : layouts) {
        size_t keylen = l.spans.back().first + l.spans.back().second;
        std::vector<std::string> keys;
        V want;
        for (std::string const& fill : fills)
            for (size_t n = 1; n <= keylen; ++n) {
                // The whole key length is given, so its bytes after the text are NULs however the
                // writer copies it.
                keys.push_back(fill.substr(0, n) + std::string(keylen - n, '\0'));
                std::string row;
                for (auto const& [at, width] : l.spans) {
                    size_t end = std::min(n, at + width);
                    row += (at ? "|" : "") + (end > at ? fill.substr(at, end - at) : std::string());
                }
                want.push_back(row);
            }
        ASSERT_TRUE(MakeKeyed(l.file, int(keylen), 16, keys)) << l.table;
        V got = Select(std::string("SELECT ") + l.columns + " FROM " + l.table + ";");
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << l.table;
    }
}

TEST_F(ScanQuery, NullJoinSourceIntoANotNullKeyFailsTheStatement) {
    // The NULL of j2 cannot make a key of p: the statement fails with 1020, but only after the
    // walk went on over every record of j.
    for (char const* text :
         {"SELECT j.id, p.name FROM j LEFT JOIN p ON (j.k = p.k);", "SELECT j.id, p.name FROM j NATURAL JOIN p;"}) {
        EXPECT_EQ(Select(text), V{"error 1020 column p.k can't be null"}) << text;
        // The three records of j and the parents of j1 and j3.
        EXPECT_GE(read, 3u + 2u) << text;
    }
    // The walk builds the key before the row is filtered: only a key range keeps j2 out of it.
    EXPECT_EQ(Select("SELECT j.id, p.name FROM j LEFT JOIN p ON (j.k = p.k) WHERE j.id <> 'j2';"),
              V{"error 1020 column p.k can't be null"});
    EXPECT_EQ(Select("SELECT j.id, p.name FROM j LEFT JOIN p ON (j.k = p.k) WHERE j.id = 'j3';"), V{"j3|name b1"});
}

}  // namespace
