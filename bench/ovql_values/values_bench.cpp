// The row filter's value layer: `a > 100 AND c LIKE 'x%z'` combined over 1 000 000 in-memory
// rows with _ovql_ValuesCompare and _ovql_Evaluate, beside SQLite counting the same rows of a
// :memory: table (its figure includes its table walk); then LIKE alone beside sqlite3_strlike.
// Ours and SQLite run interleaved; every count is checked against the other side's.
// Touches no file: runs anywhere, e.g. build/test/bench/ovql_values/bench_ovql_values_ieee
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/rounds.h"
#include "ovql/catalog.h"
#include "ovql/engine.h"

namespace {

constexpr int kRows = 1000000;
constexpr int kRounds = 7;

#ifdef OVQL_IEEE
char const* const kBuild = "IEEE";
#else
char const* const kBuild = "decimal";
#endif

struct Row {
    Constant a;
    Constant c;
};

// Deterministic texts of 3 to 24 lower-case letters; about one in eight starts with x and one
// in eight of those ends with z.
std::vector<std::string> MakeTexts(int n) {
    std::vector<std::string> texts;
    texts.reserve(n);
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    auto next = [&] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    for (int i = 0; i < n; ++i) {
        int len = 3 + int(next() % 22);
        std::string s;
        for (int j = 0; j < len; ++j) s += char('a' + next() % 26);
        if (next() % 8 == 0) s[0] = 'x';
        if (next() % 8 == 0) s.back() = 'z';
        texts.push_back(s);
    }
    return texts;
}

Cond* AddComparison(OVQL_QUERY* q, PhysField* field, ComparType op, Constant constant) {
    Cond* c = q->conds.Add();
    c->type = COND_COMPARISON;
    c->left.kind = VALUE_FIELD;
    c->left.field = field;
    c->compar = op;
    c->right.kind = VALUE_CONSTANT;
    c->right.constant = constant;
    return c;
}

long OurFilter(OVQL_QUERY* q, PhysField* a, PhysField* c, std::vector<Row> const& rows) {
    Cond* first = &q->conds[0];
    Cond* second = &q->conds[2];
    long kept = 0;
    for (Row const& row : rows) {
        a->value = row.a;  // what the row reader does for each row
        c->value = row.c;
        first->result = _ovql_ValuesCompare(q, first);
        second->result = _ovql_ValuesCompare(q, second);
        kept += _ovql_Evaluate(q, 0);
    }
    return kept;
}

long SqliteFilter(sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM t WHERE a > 100 AND c LIKE 'x%z'", -1, &st, nullptr);
    long n = sqlite3_step(st) == SQLITE_ROW ? long(sqlite3_column_int64(st, 0)) : -1;
    sqlite3_finalize(st);
    return n;
}

void Report(char const* what, double ours_min, double ours_med, double peer_min, double peer_med, double units,
            char const* unit) {
    std::printf("%s\n", what);
    std::printf("  ours   %.3f ms (min), %.3f ms (median), %.1f M %s/s\n", ours_min * 1e3, ours_med * 1e3,
                units / ours_min / 1e6, unit);
    std::printf("  SQLite %.3f ms (min), %.3f ms (median), %.1f M %s/s\n", peer_min * 1e3, peer_med * 1e3,
                units / peer_min / 1e6, unit);
    std::printf("  ratio = peer time / our time: min %.2f, median %.2f\n", peer_min / ours_min, peer_med / ours_med);
}

int Fail(char const* what) {
    std::fprintf(stderr, "%s\n", what);
    return 1;
}

}  // namespace

int main() {
    std::vector<std::string> texts = MakeTexts(kRows);
    std::vector<Row> rows(kRows);
    for (int i = 0; i < kRows; ++i) {
        rows[i].a.type = CONST_LONG;
        rows[i].a.l = (int64_t(i) * 7919) % 1000;
        rows[i].c.type = CONST_STRING;
        rows[i].c.s = texts[i].data();
        rows[i].c.length = texts[i].size();
        rows[i].c.capacity = texts[i].size() + 1;
    }

    // Ours: a catalogue table with the two columns, and the WHERE list a > 100 AND c LIKE 'x%z'.
    OVQL* h = ovql_init(nullptr);
    if (!_ovql_CreateCatalog(h, "bench", 1)) return Fail("no catalogue");
    PhysTable* t = _ovql_AddPhysTable(h, "t", "t.data", nullptr, 3, 0, 0);
    PhysField* a = t ? _ovql_AddPhysField(h, t, "a", OVQL_TYPE_LONG, nullptr, "NULL", "", 1) : nullptr;
    PhysField* c = t ? _ovql_AddPhysField(h, t, "c", OVQL_TYPE_VAR_STRING, nullptr, "NULL", "", 2) : nullptr;
    if (!a || !c) return Fail("no columns");
    auto* q = static_cast<OVQL_QUERY*>(std::calloc(1, sizeof(OVQL_QUERY)));
    q->ovql = h;
    h->query = q;
    Constant hundred{};
    hundred.type = CONST_INT;
    hundred.l = 100;
    Constant pattern{};
    pattern.type = CONST_STRING;
    pattern.s = strdup("x%z");
    pattern.length = 3;
    pattern.capacity = 4;
    AddComparison(q, a, COMPAR_GT, hundred);
    Cond* conj = q->conds.Add();
    conj->type = COND_CONJUNCTION;
    conj->conjunction = CONJ_AND;
    AddComparison(q, c, COMPAR_LIKE, pattern);

    // SQLite: the same rows in a :memory: table, LIKE case-sensitive as ours.
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) return Fail("no SQLite database");
    sqlite3_exec(db, "PRAGMA case_sensitive_like = ON; CREATE TABLE t (a INTEGER, c TEXT); BEGIN", nullptr, nullptr,
                 nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?)", -1, &ins, nullptr);
    for (Row const& row : rows) {
        sqlite3_bind_int64(ins, 1, row.a.l);
        sqlite3_bind_text(ins, 2, row.c.s, int(row.c.length), SQLITE_STATIC);
        if (sqlite3_step(ins) != SQLITE_DONE) return Fail("SQLite insert failed");
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);

    long expected = 0;
    for (Row const& row : rows)
        if (row.a.l > 100 && row.c.s[0] == 'x' && row.c.s[row.c.length - 1] == 'z') ++expected;

    std::vector<double> ours, peer;
    for (int r = 0; r < kRounds; ++r) {
        long kept = 0, counted = 0;
        ours.push_back(ovbench::Seconds([&] { kept = OurFilter(q, a, c, rows); }));
        peer.push_back(ovbench::Seconds([&] { counted = SqliteFilter(db); }));
        if (kept != expected || counted != expected) {
            std::fprintf(stderr, "counts differ: ours %ld, SQLite %ld, expected %ld\n", kept, counted, expected);
            return 1;
        }
    }
    std::printf("%s build, %d rows, %ld kept\n", kBuild, kRows, expected);
    Report("filter a > 100 AND c LIKE 'x%z'", ovbench::Min(ours), ovbench::Median(ours), ovbench::Min(peer),
           ovbench::Median(peer), kRows, "rows");
    // The row cells are the texts' own: the row reader's copy is not ours to free.
    a->value = Constant{};
    c->value = Constant{};
    sqlite3_close(db);

    // LIKE alone over the same texts, one pattern set; no escapes, lower-case texts, so the
    // case-blind sqlite3_strlike gives the same answers.
    char const* const patterns[] = {"x%z", "%abc%", "a_c%", "%q%u%z", "b%", "%e_", "xyz"};
    constexpr int kTexts = 200000;
    std::vector<double> lo, lp;
    long matches = 0;
    for (int r = 0; r < kRounds; ++r) {
        long m1 = 0, m2 = 0;
        lo.push_back(ovbench::Seconds([&] {
            for (char const* p : patterns)
                for (int i = 0; i < kTexts; ++i) m1 += Like(texts[i].c_str(), p);
        }));
        lp.push_back(ovbench::Seconds([&] {
            for (char const* p : patterns)
                for (int i = 0; i < kTexts; ++i) m2 += sqlite3_strlike(p, texts[i].c_str(), 0) == 0;
        }));
        if (m1 != m2) {
            std::fprintf(stderr, "LIKE answers differ: ours %ld, SQLite %ld\n", m1, m2);
            return 1;
        }
        matches = m1;
    }
    double calls = double(kTexts) * (sizeof patterns / sizeof *patterns);
    std::printf("LIKE, %d patterns x %d texts, %ld matches\n", int(sizeof patterns / sizeof *patterns), kTexts,
                matches);
    Report("Like against sqlite3_strlike", ovbench::Min(lo), ovbench::Median(lo), ovbench::Min(lp),
           ovbench::Median(lp), calls, "calls");

    // Pathological patterns beside a single '%' over 10 KB of 'a': one whose last literal the
    // text lacks, and one whose '%' runs meet '_' (no literal to jump to).
    std::string big(10240, 'a');
    struct Pair {
        char const* single;
        char const* patho;
    };
    const Pair pairs[] = {{"%b", "%a%a%a%a%a%b"}, {"%_b", "%_%_%_%_%_%_%_%_%_%_%_%_%_%_%_%_%_%_%_%_b"}};
    for (Pair const& pair : pairs) {
        std::vector<double> single, patho;
        for (int r = 0; r < kRounds; ++r) {
            bool s1 = true, s2 = true;
            single.push_back(ovbench::Seconds([&] {
                for (int i = 0; i < 100; ++i) s1 &= !Like(big.c_str(), pair.single);
            }));
            patho.push_back(ovbench::Seconds([&] {
                for (int i = 0; i < 100; ++i) s2 &= !Like(big.c_str(), pair.patho);
            }));
            if (!s1 || !s2) return Fail("10 KB LIKE answers wrong");
        }
        std::printf("10 KB of 'a': '%s' %.1f us, '%s' %.1f us a call (min); pathological / single %.2f\n",
                    pair.single, ovbench::Min(single) * 1e4, pair.patho, ovbench::Min(patho) * 1e4,
                    ovbench::Min(patho) / ovbench::Min(single));
    }

    ovql_close(h);
    return 0;
}
