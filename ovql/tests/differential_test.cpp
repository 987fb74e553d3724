// SELECT against SQLite on generated data: the same rows in one of our keyed tables and in a
// :memory: table, the same statements on both, the results compared cell by cell. Only the part
// the two engines agree on is asked: no NULLs, no MAX over texts, no OFFSET with ORDER BY, and
// an ORDER BY on SQLite's side where ours gives grouped or distinct rows in key order.
#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovql/catalog.h"
#include "ovql/engine.h"
#include "ovql/tests/support/engine.h"
#include "ovql/tests/support/schema.h"
#include "ovql/tests/support/system.h"
#include "ovql/tests/support/tablefile.h"

using namespace ovqltest;

namespace {

constexpr char kSchema[] =
    "base diff\n"
    "\n"
    "table\tt\tdtab\n"
    "key\tk\t\t\t\tINTEGER(6)\tNOT NULL\tNULL\tk\n"
    "data\ta\t\t\t\tINTEGER(6)\tNULL\tNULL\ta\n"
    "data\tb\t\t\t\tINTEGER(8)\tNULL\tNULL\tb\n"
    "data\tc\t\t\t\tVARCHAR(8)\tNULL\tNULL\tc\n";

using Rows = std::vector<std::vector<std::string>>;

struct Record {
    long k, a, b;
    std::string c;
};

// The same rows every run: a small generator of our own, so the cases can be read back.
std::vector<Record> Generate(int n, uint32_t seed) {
    std::vector<Record> out;
    uint32_t x = seed;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    char const* words[] = {"apple", "pear", "plum", "fig", "kiwi", "lime", "date", "apricot"};
    for (int i = 0; i < n; ++i) {
        // Six-digit keys, so that their texts sort as their numbers do.
        Record r{100000 + long(next() % 800000), long(next() % 23), long(next() % 100000) - 50000, ""};
        r.c = words[next() % 8];
        out.push_back(r);
    }
    return out;
}

class Differential : public ::testing::Test {
protected:
    void SetUp() override {
        WriteSchema("diff", kSchema);
        ASSERT_EQ(ovql_select_db(h.get(), "diff"), 0) << h->message;
        ASSERT_TRUE(MakeKeyed("dtab", 6, 60, {}));
        ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
        Exec("CREATE TABLE t(k INTEGER PRIMARY KEY, a INTEGER, b INTEGER, c TEXT) WITHOUT ROWID");
    }
    void TearDown() override { sqlite3_close(db); }

    void Exec(char const* sql) { ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }

    // The records into both tables; a repeated key keeps its first record on both sides.
    void Fill(std::vector<Record> const& records) {
        OVQL_QUERY* q = NewQuery(h.get(), QUERY_INSERT);
        Table* t = q->tables.Add();
        t->name = strdup("t");
        t->ptable = _ovql_FindPhysTable(h.get(), "t");
        t->write = 1;
        ASSERT_TRUE(_ovql_OpenDatabase(q)) << h->message;
        sqlite3_stmt* ins = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO t VALUES(?, ?, ?, ?)", -1, &ins, nullptr), SQLITE_OK);
        for (Record const& r : records) {
            sqlite3_bind_int64(ins, 1, r.k);
            sqlite3_bind_int64(ins, 2, r.a);
            sqlite3_bind_int64(ins, 3, r.b);
            sqlite3_bind_text(ins, 4, r.c.c_str(), -1, SQLITE_TRANSIENT);
            ASSERT_EQ(sqlite3_step(ins), SQLITE_DONE);
            bool fresh = sqlite3_changes(db) == 1;
            sqlite3_reset(ins);
            if (!fresh) continue;
            ASSERT_TRUE(PutRecord(q, t, {std::to_string(r.k), std::to_string(r.a), std::to_string(r.b), r.c}))
                << h->message;
        }
        sqlite3_finalize(ins);
        _ovql_CloseDatabase(q);
    }

    Rows Ours(std::string const& sql) {
        Rows out;
        if (ovql_query(h.get(), sql.c_str()) != 0) {
            ADD_FAILURE() << sql << ": " << h->message;
            return out;
        }
        OVQL_QUERY* q = h->query;
        uint32_t base = q->fields.count + q->aggregates.count;
        while (PhysValue* cells = ovql_fetch_phys_row(h.get())) {
            std::vector<std::string> row;
            for (uint32_t i = 0; i < q->description_count; ++i) row.push_back(CellText(cells[base + q->descriptions[i].column]));
            out.push_back(row);
        }
        return out;
    }

    Rows Theirs(std::string const& sql) {
        Rows out;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
            return out;
        }
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                auto const* text = sqlite3_column_text(st, i);
                row.emplace_back(text ? reinterpret_cast<char const*>(text) : "NULL");
            }
            out.push_back(row);
        }
        sqlite3_finalize(st);
        return out;
    }

    void Compare(char const* ours, char const* theirs) {
        Rows a = Ours(ours);
        Rows b = Theirs(theirs);
        ASSERT_EQ(a.size(), b.size()) << ours;
        for (size_t i = 0; i < a.size(); ++i) {
            ASSERT_EQ(a[i].size(), b[i].size()) << ours << " row " << i;
            for (size_t j = 0; j < a[i].size(); ++j)
                ASSERT_TRUE(SameCellValue(a[i][j], b[i][j]))
                    << ours << " row " << i << " column " << j << ": " << a[i][j] << " against " << b[i][j];
        }
    }

    Handle h;
    sqlite3* db = nullptr;
};

struct Case {
    char const* ours;
    char const* sqlite;
};

// Each statement in our form and in SQLite's.
Case const kCases[] = {
    {"SELECT COUNT(*), SUM(b), MIN(b), MAX(b) FROM t;", "SELECT COUNT(*), SUM(b), MIN(b), MAX(b) FROM t"},
    {"SELECT AVG(b), SUM(a) FROM t WHERE a > 10;", "SELECT AVG(b), SUM(a) FROM t WHERE a > 10"},
    {"SELECT a, COUNT(*), SUM(b) FROM t GROUP BY a;", "SELECT a, COUNT(*), SUM(b) FROM t GROUP BY a ORDER BY a"},
    {"SELECT c, COUNT(*), MIN(b), MAX(b) FROM t GROUP BY c;",
     "SELECT c, COUNT(*), MIN(b), MAX(b) FROM t GROUP BY c ORDER BY c"},
    {"SELECT a, c, SUM(b) FROM t GROUP BY a, c;", "SELECT a, c, SUM(b) FROM t GROUP BY a, c ORDER BY a, c"},
    {"SELECT a, AVG(b) FROM t WHERE b > 0 GROUP BY a;", "SELECT a, AVG(b) FROM t WHERE b > 0 GROUP BY a ORDER BY a"},
    {"SELECT DISTINCT a FROM t;", "SELECT DISTINCT a FROM t ORDER BY a"},
    {"SELECT DISTINCT c FROM t;", "SELECT DISTINCT c FROM t ORDER BY c"},
    {"SELECT DISTINCT a, c FROM t WHERE a < 5;", "SELECT DISTINCT a, c FROM t WHERE a < 5 ORDER BY a, c"},
    // Equal rows keep scan order, the key's.
    {"SELECT k, b FROM t ORDER BY b LIMIT 25;", "SELECT k, b FROM t ORDER BY b, k LIMIT 25"},
    {"SELECT k, a FROM t ORDER BY a DESC LIMIT 40;", "SELECT k, a FROM t ORDER BY a DESC, k LIMIT 40"},
    {"SELECT k, b FROM t ORDER BY b DESC;", "SELECT k, b FROM t ORDER BY b DESC, k"},
    {"SELECT k, a, b FROM t ORDER BY a, b DESC;", "SELECT k, a, b FROM t ORDER BY a, b DESC, k"},
    {"SELECT c, k FROM t ORDER BY c;", "SELECT c, k FROM t ORDER BY c, k"},
    {"SELECT k, b FROM t WHERE a = 7 AND b < 1000;", "SELECT k, b FROM t WHERE a = 7 AND b < 1000 ORDER BY k"},
    {"SELECT k FROM t WHERE c LIKE 'ap%' OR b > 45000;", "SELECT k FROM t WHERE c LIKE 'ap%' OR b > 45000 ORDER BY k"},
    {"SELECT k, c FROM t LIMIT 7 OFFSET 3;", "SELECT k, c FROM t ORDER BY k LIMIT 7 OFFSET 3"},
    {"SELECT a + b, b * 2 FROM t WHERE a > 20;", "SELECT a + b, b * 2 FROM t WHERE a > 20 ORDER BY k"},
    {"SELECT a, COUNT(*) FROM t WHERE b < 0 GROUP BY a;", "SELECT a, COUNT(*) FROM t WHERE b < 0 GROUP BY a ORDER BY a"},
    {"SELECT COUNT(*) FROM t WHERE b > 99999;", "SELECT COUNT(*) FROM t WHERE b > 99999 HAVING COUNT(*) > 0"},
    // Aggregates over the key column count with its numbers, though a row holds the key's text.
    {"SELECT SUM(k), MIN(k), MAX(k), AVG(k) FROM t;", "SELECT SUM(k), MIN(k), MAX(k), AVG(k) FROM t"},
    {"SELECT a, SUM(k), MAX(k) FROM t GROUP BY a;", "SELECT a, SUM(k), MAX(k) FROM t GROUP BY a ORDER BY a"},
    // ORDER BY decides over GROUP BY's own order.
    {"SELECT a, COUNT(*) FROM t GROUP BY a ORDER BY a DESC;", "SELECT a, COUNT(*) FROM t GROUP BY a ORDER BY a DESC"},
    {"SELECT a FROM t GROUP BY a ORDER BY a DESC;", "SELECT a FROM t GROUP BY a ORDER BY a DESC"},
    {"SELECT c, SUM(b) FROM t GROUP BY c ORDER BY c DESC;", "SELECT c, SUM(b) FROM t GROUP BY c ORDER BY c DESC"},
    // The key walked backwards.
    {"SELECT k, a FROM t ORDER BY k DESC LIMIT 3;", "SELECT k, a FROM t ORDER BY k DESC LIMIT 3"},
    {"SELECT k, a FROM t ORDER BY k DESC;", "SELECT k, a FROM t ORDER BY k DESC"},
    {"SELECT k FROM t WHERE k > 400000 AND k < 600000 ORDER BY k DESC LIMIT 5;",
     "SELECT k FROM t WHERE k > 400000 AND k < 600000 ORDER BY k DESC LIMIT 5"},
    {"SELECT k, b FROM t WHERE b > 0 ORDER BY k LIMIT 4;", "SELECT k, b FROM t WHERE b > 0 ORDER BY k LIMIT 4"},
    // The bounded selection of ORDER BY with LIMIT, ties in scan order, with a few kept rows and
    // with more than the table holds.
    {"SELECT k, a FROM t ORDER BY a LIMIT 1;", "SELECT k, a FROM t ORDER BY a, k LIMIT 1"},
    {"SELECT k, c FROM t ORDER BY c DESC LIMIT 30;", "SELECT k, c FROM t ORDER BY c DESC, k LIMIT 30"},
    {"SELECT k, a, c FROM t ORDER BY c, a DESC LIMIT 50;", "SELECT k, a, c FROM t ORDER BY c, a DESC, k LIMIT 50"},
    {"SELECT k, b FROM t WHERE a < 3 ORDER BY b LIMIT 100000;",
     "SELECT k, b FROM t WHERE a < 3 ORDER BY b, k LIMIT 100000"},
    {"SELECT a + b AS s, k FROM t ORDER BY s DESC LIMIT 12;", "SELECT a + b AS s, k FROM t ORDER BY s DESC, k LIMIT 12"},
};

// A few hundred rows show the small groups.
TEST_F(Differential, SmallTable) {
    Fill(Generate(300, 7));
    for (Case const& c : kCases) Compare(c.ours, c.sqlite);
}

// A few thousand the sorts' longer runs.
TEST_F(Differential, LargerTable) {
    Fill(Generate(4000, 2026));
    for (Case const& c : kCases) Compare(c.ours, c.sqlite);
}

}  // namespace
