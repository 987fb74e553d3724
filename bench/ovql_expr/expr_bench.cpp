// Expression evaluation over 1 000 000 in-memory rows: a + b * 2, SUBSTR(c, 2, 3), CONCAT(c, d)
// and IF(a > 5, 'x', 'y') through a column's compiled form and through the text read anew for
// every row, beside SQLite stepping SELECT of the same expression over a :memory: table of the
// same rows (its figure includes its table walk). Runs interleaved; every result is summed into
// a check that must agree with SQLite's.
// Touches no file: runs anywhere, e.g. build/test/bench/ovql_expr/bench_ovql_expr_ieee
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/rounds.h"
#include "ovql/engine.h"

namespace {

constexpr int kRows = 1000000;
constexpr int kRounds = 5;

#ifdef OVQL_IEEE
char const* const kBuild = "IEEE";
#else
char const* const kBuild = "decimal";
#endif

struct Case {
    char const* name;
    char const* code;  // as the parser writes it; b * 2 + a is a + b * 2 under one precedence
    char const* sql;
};
Case const kCases[] = {
    {"a + b * 2", "#1 * I2 + #0 ", "SELECT a+b*2 FROM t"},
    {"SUBSTR(c, 2, 3)", "@23 ( #2 , I2 , I3 ) ", "SELECT substr(c,2,3) FROM t"},
    {"CONCAT(c, d)", "@6 ( #2 , #3 ) ", "SELECT c||d FROM t"},
    {"IF(a > 5, 'x', 'y')", "@12 ( #0 ?3 I5 , 'x' , 'y' ) ", "SELECT iif(a>5,'x','y') FROM t"},
};

// What a result adds to the check: a number's value, a text's length and bytes.
double Weigh(Constant const& v) {
    if (v.type == CONST_DOUBLE) return static_cast<double>(v.d);
    if (v.type == CONST_INT || v.type == CONST_LONG) return static_cast<double>(v.l);
    double w = static_cast<double>(v.length) * 1000;
    for (uint64_t i = 0; i < v.length; ++i) w += static_cast<unsigned char>(v.s[i]);
    return w;
}

double Ours(OVQL_QUERY* q, Column* column, std::vector<PhysResult>& rows, bool compiled) {
    double check = 0;
    for (PhysResult& row : rows) {
        bool ok;
        if (compiled) {
            ok = _ovql_EvaluateColumn(q, column, &row);
        } else {
            q->depth = 0;
            std::string copy(column->code);  // the executor's private copy
            char* cursor = copy.data();
            ok = _ovql_EvaluateExpression(q, column, &row, &cursor);
        }
        PhysValue v;
        if (!ok || !_ovql_Pop(q, &v)) return -1;
        check += Weigh(v);
        _ovql_FreeValue(&v);
    }
    return check;
}

double Peer(sqlite3* db, char const* sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    double check = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        if (sqlite3_column_type(st, 0) == SQLITE_INTEGER) {
            check += static_cast<double>(sqlite3_column_int64(st, 0));
        } else {
            auto const* s = sqlite3_column_text(st, 0);
            int n = sqlite3_column_bytes(st, 0);
            double w = n * 1000.0;
            for (int i = 0; i < n; ++i) w += s[i];
            check += w;
        }
    }
    sqlite3_finalize(st);
    return check;
}

void SetText(Constant& c, std::string const& text) {
    c.type = CONST_STRING;
    c.length = text.size();
    c.capacity = text.size() + 1;
    c.s = strdup(text.c_str());
}

}  // namespace

int main() {
    OVQL* h = ovql_init(nullptr);
    auto* q = static_cast<OVQL_QUERY*>(std::calloc(1, sizeof(OVQL_QUERY)));
    q->ovql = h;
    q->type = QUERY_SELECT;
    h->query = q;
    for (int i = 0; i < 4; ++i) q->fields.Add();  // the cells #0 to #3: a, b, c, d

    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) return 1;
    sqlite3_exec(db, "CREATE TABLE t (a INTEGER, b INTEGER, c TEXT, d TEXT); BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &ins, nullptr);
    // Our rows are made in a loop of their own, as the engine keeps its rows together: made
    // between the peer's allocations they would lie scattered over its heap.
    std::vector<PhysResult> rows(kRows);
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < kRows; ++i) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        auto* cells = static_cast<PhysValue*>(std::calloc(4, sizeof(PhysValue)));
        cells[0].type = cells[1].type = CONST_LONG;
        cells[0].l = static_cast<int64_t>(seed % 10);
        cells[1].l = static_cast<int64_t>((seed >> 8) % 1000);
        SetText(cells[2], std::string(3 + (seed >> 20) % 12, 'a' + (seed >> 30) % 26));
        SetText(cells[3], std::string(2 + (seed >> 40) % 8, 'k'));
        rows[i].cells = cells;
    }
    for (PhysResult const& row : rows) {
        PhysValue const* cells = row.cells;
        sqlite3_bind_int64(ins, 1, cells[0].l);
        sqlite3_bind_int64(ins, 2, cells[1].l);
        sqlite3_bind_text(ins, 3, cells[2].s, int(cells[2].length), SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 4, cells[3].s, int(cells[3].length), SQLITE_TRANSIENT);
        if (sqlite3_step(ins) != SQLITE_DONE) return 1;
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);

    std::printf("%s build, %d rows\n", kBuild, kRows);
    int failed = 0;
    for (Case const& c : kCases) {
        Column column{};
        column.code = strdup(c.code);
        column.code_length = std::strlen(c.code);
        std::vector<double> compiled, text, peer;
        for (int r = 0; r < kRounds; ++r) {
            double ours = 0, again = 0, theirs = 0;
            compiled.push_back(ovbench::Seconds([&] { ours = Ours(q, &column, rows, true); }));
            text.push_back(ovbench::Seconds([&] { again = Ours(q, &column, rows, false); }));
            peer.push_back(ovbench::Seconds([&] { theirs = Peer(db, c.sql); }));
            if (ours != theirs || again != theirs) {
                std::fprintf(stderr, "%s: results differ: ours %.0f / %.0f, SQLite %.0f\n", c.name, ours, again, theirs);
                failed = 1;
                break;
            }
        }
        double pmin = ovbench::Min(peer), pmed = ovbench::Median(peer);
        std::printf("%s\n", c.name);
        std::printf("  ours (compiled)  %.1f ms (min), %.1f ms (median), %.2f M rows/s\n", ovbench::Min(compiled) * 1e3,
                    ovbench::Median(compiled) * 1e3, kRows / ovbench::Min(compiled) / 1e6);
        std::printf("  ours (text)      %.1f ms (min), %.1f ms (median), %.2f M rows/s\n", ovbench::Min(text) * 1e3,
                    ovbench::Median(text) * 1e3, kRows / ovbench::Min(text) / 1e6);
        std::printf("  SQLite           %.1f ms (min), %.1f ms (median), %.2f M rows/s\n", pmin * 1e3, pmed * 1e3,
                    kRows / pmin / 1e6);
        std::printf("  ratio = peer time / our time (compiled): min %.2f, median %.2f; text: min %.2f, median %.2f\n",
                    pmin / ovbench::Min(compiled), pmed / ovbench::Median(compiled), pmin / ovbench::Min(text),
                    pmed / ovbench::Median(text));
        std::free(column.code);
        _ovql_FreeCompiled(column.compiled);
    }
    for (PhysResult& row : rows) {
        for (int i = 0; i < 4; ++i) _ovql_FreeValue(&row.cells[i]);
        std::free(row.cells);
    }
    sqlite3_close(db);
    ovql_close(h);
    return failed;
}
