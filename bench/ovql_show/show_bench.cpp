// SHOW COLUMNS over a catalogue of 200 tables of 20 columns (a key column and 19 data columns;
// the result has a row for each table's full key as well, 4 200 rows), through ovql_query and the
// rows the statement leaves in the query object, beside SQLite's pragma_table_info on a :memory:
// database of the same tables and MariaDB on a private server of its own under /tmp, in one run,
// interleaved: the whole catalogue in one statement (beside information_schema.COLUMNS and a join
// of sqlite_master with pragma_table_info) and table by table (beside SHOW COLUMNS FROM and
// pragma_table_info of a bound name). Every side's row count and every table and column name are
// checked against the generated schema, our descriptions and MariaDB's comments too. It makes an
// account of its own under /home and a server under /tmp; run it inside scripts/sandbox, e.g.
//   scripts/sandbox --keep $PWD/build/rel build/rel/bin/bench_ovql_show [rounds]
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/ovql_bench.h"
#include "ovql/catalog.h"
#include "ovql/engine.h"
#ifdef OV_BENCH_MARIADB
#include "bench/mariadb_server.h"
#endif

namespace {

// Generates one list of table, column and comment names, builds the schema of each engine from it,
// and checks every listing against the same list. MakeNames must come first, since the schema
// builders and the checkers index its vectors. Results with a known order are compared by
// position; whole-catalogue results from the peers go through Seen, which accepts any order but no
// repeats or gaps. The checks run inside the timed passes, so their cost is part of each side's
// figure. A mismatch ends the process through Fail, so no ratio is printed for a wrong result.
constexpr int kTables = 200;
constexpr int kColumns = 20;  // the key column first
constexpr int kPasses = 10;   // over the whole catalogue, each round
// Comment text that our result must carry in the extra row that opens each table's block.
constexpr char const* kKeyRow = "physical full key";

// The comments by table * kColumns + column.
std::vector<std::string> g_tables, g_columns, g_comments;

// Does not return, so callers go on to use a pointer or index right after the check that guards
// it.
[[noreturn]] void Fail(std::string const& what) {
    std::fprintf(stderr, "bench_ovql_show: %s\n", what.c_str());
    std::exit(1);
}

// Shared by both schema builders so the engines hold the same types. Column 0 is the key; the
// others cycle by c % 4, so c01 is CHAR(10) and c04 is INTEGER(11).
char const* Type(int c) {
    static char const* const types[] = {"INTEGER(11)", "CHAR(10)", "VARCHAR(40)", "DECIMAL(10,2)"};
    return c == 0 ? "INTEGER(6)" : types[c % 4];
}

void MakeNames() {
    char s[64];
    for (int t = 0; t < kTables; ++t) {
        // Three padded digits keep each table name at four characters, which Seen::Mark relies on
        // to read the number back.
        std::snprintf(s, sizeof s, "t%03d", t);
        g_tables.push_back(s);
    }
    g_columns.push_back("k");
    for (int c = 1; c < kColumns; ++c) {
        std::snprintf(s, sizeof s, "c%02d", c);
        g_columns.push_back(s);
    }
    // Tables must be the outer loop, as readers compute the index as t * kColumns + c: entry 43 is
    // column c03 of t002.
    for (int t = 0; t < kTables; ++t)
        for (int c = 0; c < kColumns; ++c)
            g_comments.push_back("column " + g_columns[size_t(c)] + " of " + g_tables[size_t(t)]);
}

std::string OurSchema() {
    std::string s = "base showb\n";
    for (int t = 0; t < kTables; ++t) {
        std::string const& name = g_tables[size_t(t)];
        s += "\ntable\t" + name + "\t" + name + ".data\ttable " + name + "\n";
        for (int c = 0; c < kColumns; ++c)
            s += std::string(c ? "data\t" : "key\t") + g_columns[size_t(c)] + "\t\t\t\t" + Type(c) + "\t" +
                 (c ? "NULL" : "NOT NULL") + "\tNULL\t" + g_comments[size_t(t * kColumns + c)] + "\n";
    }
    return s;
}

// comments is true for MariaDB and false for SQLite, whose CREATE TABLE has no COMMENT clause.
std::string PeerTable(int t, bool comments) {
    std::string s = "CREATE TABLE " + g_tables[size_t(t)] + " (";
    for (int c = 0; c < kColumns; ++c) {
        s += (c ? ", " : "") + g_columns[size_t(c)] + " " + Type(c) + (c ? "" : " NOT NULL PRIMARY KEY");
        if (comments) s += " COMMENT '" + g_comments[size_t(t * kColumns + c)] + "'";
    }
    return s + ")";
}

// Takes a length because the bytes need not end in a zero. Lengths are compared first, so memcmp
// stays within both texts; a null s never matches, not even an empty name.
bool Same(char const* s, size_t n, std::string const& want) {
    return s && n == want.size() && std::memcmp(s, want.data(), n) == 0;
}

// Where a name stands in the generated list; -1 when it is none of them.
int Find(std::vector<std::string> const& names, char const* s, size_t n) {
    for (size_t i = 0; i < names.size(); ++i)
        if (Same(s, n, names[i])) return int(i);
    return -1;
}

// The columns a result gave in an order of its own: every one once, nothing else.
struct Seen {
    // One flag for each table and column pair, 4 000 in all, at the same index as g_comments.
    std::vector<char> seen = std::vector<char>(size_t(kTables * kColumns), 0);
    int count = 0;
    // Records one listed column and returns its index, which the caller can use to look up the
    // expected comment. Unknown names and repeats end the run.
    int Mark(char const* who, char const* table, size_t tlen, char const* column, size_t clen) {
        // Reads the number out of the name instead of searching 200 names. atoi would take "t01x"
        // as 1, so the full name is compared below; a wrong length, a null or another first letter
        // gives -1.
        int t = tlen == 4 && table && table[0] == 't' ? std::atoi(std::string(table + 1, 3).c_str()) : -1;
        int c = Find(g_columns, column, clen);
        // The range tests on t come before the comparison, which would otherwise index g_tables
        // with a bad number.
        if (t < 0 || t >= kTables || !Same(table, tlen, g_tables[size_t(t)]) || c < 0)
            Fail(std::string(who) + " gave a column of no table of the schema: " +
                 std::string(table ? table : "", tlen) + "." + std::string(column ? column : "", clen));
        int i = t * kColumns + c;
        if (seen[size_t(i)]) Fail(std::string(who) + " gave a column twice");
        seen[size_t(i)] = 1;
        ++count;
        return i;
    }
    // Mark lets no column count twice, so reaching the full total proves that none was left out.
    void Expect(char const* who) const {
        if (count != kTables * kColumns)
            Fail(std::string(who) + " gave " + std::to_string(count) + " columns, expected " +
                 std::to_string(kTables * kColumns));
    }
};

// ---------------------------------------------------------------- our side

std::string Cell(OVQL_QUERY* q, uint64_t r, int c) {
    PhysValue const& v = q->rows[r]->cells[c];
    return std::string(v.s ? v.s : "", v.length);
}

// One table's rows of our result from row `first`: the full key's row, then its columns in schema
// order.
void CheckOurTable(OVQL_QUERY* q, uint64_t first, int t) {
    // p = 0 is the full key's row, so column p - 1 sits at row first + p and a table takes
    // kColumns + 1 = 21 rows.
    for (int p = 0; p <= kColumns; ++p) {
        PhysValue const* cells = q->rows[first + uint64_t(p)]->cells;
        std::string const& column = p ? g_columns[size_t(p - 1)] : std::string("key");
        std::string const& comment = p ? g_comments[size_t(t * kColumns + p - 1)] : std::string(kKeyRow);
        if (!Same(cells[0].s, cells[0].length, g_tables[size_t(t)]) || !Same(cells[1].s, cells[1].length, column) ||
            !Same(cells[2].s, cells[2].length, comment))
            Fail("our SHOW COLUMNS gave " + Cell(q, first + uint64_t(p), 0) + "|" + Cell(q, first + uint64_t(p), 1) +
                 "|" + Cell(q, first + uint64_t(p), 2) + " for " + g_tables[size_t(t)] + "|" + column + "|" + comment);
    }
}

// Runs a statement and hands back the handle's own query object, to be read before the next
// statement runs on h.
OVQL_QUERY* OurShow(OVQL* h, char const* sql, uint64_t rows) {
    if (ovql_query(h, sql) != 0) Fail(std::string(sql) + ": " + ovql_error(h));
    OVQL_QUERY* q = h->query;
    // The exact row count is settled here, so CheckOurTable can index the rows without bounds
    // tests of its own.
    if (!q || q->type != QUERY_SHOW || q->columns.count != 3 || q->rows_kept != rows || (rows && !q->rows))
        Fail(std::string(sql) + " gave " + std::to_string(q ? q->rows_kept : 0) + " rows, expected " +
             std::to_string(rows));
    return q;
}

void OurWhole(OVQL* h) {
    OVQL_QUERY* q = OurShow(h, "SHOW COLUMNS;", uint64_t(kTables) * (kColumns + 1));
    // Tables are expected in schema order, in blocks of 21 rows: t002 starts at row 42 and t199 at
    // row 4179, ending at 4199, the last of 4 200.
    for (int t = 0; t < kTables; ++t) CheckOurTable(q, uint64_t(t) * (kColumns + 1), t);
}

void OurByTable(OVQL* h, std::vector<std::string> const& statements) {
    // Each result holds one table, so its block starts at row 0.
    for (int t = 0; t < kTables; ++t) CheckOurTable(OurShow(h, statements[size_t(t)].c_str(), kColumns + 1), 0, t);
}

// ---------------------------------------------------------------- SQLite

void LiteWhole(sqlite3_stmt* st) {
    Seen seen;
    // The loop also ends on an error; the rows then fall short and Expect reports it.
    while (sqlite3_step(st) == SQLITE_ROW)
        seen.Mark("SQLite", reinterpret_cast<char const*>(sqlite3_column_text(st, 0)),
                  size_t(sqlite3_column_bytes(st, 0)), reinterpret_cast<char const*>(sqlite3_column_text(st, 1)),
                  size_t(sqlite3_column_bytes(st, 1)));
    // Rewinds the prepared statement so that the next pass can step it from the start.
    sqlite3_reset(st);
    seen.Expect("SQLite pragma_table_info join");
}

void LiteByTable(sqlite3_stmt* st) {
    for (int t = 0; t < kTables; ++t) {
        // SQLITE_STATIC makes SQLite keep the pointer without copying, which holds because
        // g_tables does not change after MakeNames.
        sqlite3_bind_text(st, 1, g_tables[size_t(t)].c_str(), int(g_tables[size_t(t)].size()), SQLITE_STATIC);
        int c = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            // The test of c guards the index into g_columns if a table gives more than 20 columns;
            // too few are caught after the loop.
            if (c >= kColumns || !Same(reinterpret_cast<char const*>(sqlite3_column_text(st, 0)),
                                       size_t(sqlite3_column_bytes(st, 0)), g_columns[size_t(c)]))
                Fail("SQLite pragma_table_info(" + g_tables[size_t(t)] + ") gave a wrong column");
            ++c;
        }
        // Needed before the next table's bind, since SQLite refuses to bind to a statement that
        // has been stepped and not reset.
        sqlite3_reset(st);
        if (c != kColumns)
            Fail("SQLite pragma_table_info(" + g_tables[size_t(t)] + ") gave " + std::to_string(c) + " columns");
    }
}

// ---------------------------------------------------------------- MariaDB

#ifdef OV_BENCH_MARIADB
void MariaWhole() {
    // The query has no ORDER BY, so the rows may come in any order and are ticked off in Seen.
    Seen seen;
    ovbench::MariaQuery(
        "SELECT TABLE_NAME, COLUMN_NAME, COLUMN_COMMENT FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = 'showb'",
        [&](char** row, unsigned long* len) {
            // Mark has already proved the names, so its index picks the one comment this row must
            // carry.
            int i = seen.Mark("MariaDB information_schema", row[0], len[0], row[1], len[1]);
            if (!Same(row[2], len[2], g_comments[size_t(i)])) Fail("MariaDB information_schema gave a wrong comment");
        });
    seen.Expect("MariaDB information_schema.COLUMNS");
}

void MariaByTable(std::vector<std::string> const& statements) {
    for (int t = 0; t < kTables; ++t) {
        int c = 0;
        ovbench::MariaQuery(statements[size_t(t)], [&](char** row, unsigned long* len) {
            // Columns are matched by position, in the order PeerTable declared them; comments are
            // compared in MariaWhole only.
            if (c >= kColumns || !Same(row[0], len[0], g_columns[size_t(c)]))
                Fail("MariaDB SHOW COLUMNS FROM " + g_tables[size_t(t)] + " gave a wrong column");
            ++c;
        });
        if (c != kColumns) Fail("MariaDB SHOW COLUMNS FROM " + g_tables[size_t(t)] + " gave " + std::to_string(c));
    }
}
#endif

template <class F>
double Passes(F&& each) {
    // Returns the seconds for all kPasses calls together; the division into a rate is left to the
    // report, whose column total includes kPasses.
    return ovbench::Seconds([&] {
        for (int i = 0; i < kPasses; ++i) each();
    });
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    // Text that is not a number reads as 0, so it falls back to 7 rounds, as zero and negative
    // counts do.
    if (rounds < 1) rounds = 7;
    MakeNames();
    ovbench::StartWithDatabase("bench_ovql_show", "showb", OurSchema());
    OVQL* h = ovql_init(nullptr);
    if (!h || ovql_select_db(h, "showb") != 0) Fail(std::string("no database: ") + (h ? ovql_error(h) : ""));
    std::vector<std::string> ourByTable, mariaByTable;
    for (std::string const& t : g_tables) {
        // Both statement lists follow the order of g_tables, so index t names the same table in
        // each. Building them here keeps string work out of the timing.
        ourByTable.push_back("SHOW COLUMNS WHERE TABLE = " + t + ";");
        mariaByTable.push_back("SHOW COLUMNS FROM " + t);
    }

    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) Fail("no SQLite database");
    for (int t = 0; t < kTables; ++t)
        if (sqlite3_exec(db, PeerTable(t, false).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            Fail(std::string("SQLite: ") + sqlite3_errmsg(db));
    sqlite3_stmt *liteWhole = nullptr, *liteTable = nullptr;
    // Prepared once, so SQLite's timed passes step ready statements, while ovql and MariaDB are
    // given statement text on each call.
    if (sqlite3_prepare_v2(db,
                           "SELECT m.name, p.name FROM sqlite_master AS m JOIN "
                           "pragma_table_info(m.name) AS p"
                           " WHERE m.type = 'table'",
                           -1, &liteWhole, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "SELECT name FROM pragma_table_info(?1)", -1, &liteTable, nullptr) != SQLITE_OK)
        Fail(std::string("SQLite: ") + sqlite3_errmsg(db));
#ifdef OV_BENCH_MARIADB
    // The database name must stay the one that MariaWhole filters on in TABLE_SCHEMA.
    ovbench::MariaStart("bench_ovql_show", "/tmp/ovbenchshow", "showb");
    for (int t = 0; t < kTables; ++t) ovbench::MariaRun(PeerTable(t, true));
#endif

    // The two MariaDB vectors exist in both builds; without libmariadb they stay empty, and the
    // report loop skips their lines.
    std::vector<double> oursWhole, oursTable, liteW, liteT, mariaW, mariaT;
    for (int r = 0; r < rounds; ++r) {
        oursWhole.push_back(Passes([&] { OurWhole(h); }));
        liteW.push_back(Passes([&] { LiteWhole(liteWhole); }));
        oursTable.push_back(Passes([&] { OurByTable(h, ourByTable); }));
        liteT.push_back(Passes([&] { LiteByTable(liteTable); }));
#ifdef OV_BENCH_MARIADB
        mariaW.push_back(Passes([&] { MariaWhole(); }));
        mariaT.push_back(Passes([&] { MariaByTable(mariaByTable); }));
#endif
    }
    // Statements go before the connection, because sqlite3_close refuses to close while any is
    // unfinalized.
    sqlite3_finalize(liteWhole);
    sqlite3_finalize(liteTable);
    sqlite3_close(db);
#ifdef OV_BENCH_MARIADB
    ovbench::MariaStop();
#endif
    ovql_close(h);

    // Shows how busy the machine was; it stays 0 when the file cannot be opened or parsed.
    double load = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = 0;
        std::fclose(f);
    }
    // In thousands: 10 passes * 200 tables * 20 columns gives 40 k columns a round. The full key
    // rows that ovql also lists are not counted in its favour.
    double const columns = double(kPasses) * kTables * kColumns / 1e3;
    std::printf(
        "%d tables of %d columns (ours gives %d rows with the full keys'), %d passes a round, %d interleaved "
        "rounds, load average %.1f; figures in columns listed\n",
        kTables, kColumns, kTables * (kColumns + 1), kPasses, rounds, load);
    struct Line {
        char const* what;
        // References, so the vectors are not copied and must outlive the array. Our times appear
        // twice, once against each peer.
        std::vector<double> const &ours, &peer;
    } const lines[] = {
        {"whole catalogue: SHOW COLUMNS beside SQLite's sqlite_master JOIN pragma_table_info:", oursWhole, liteW},
        {"table by table: SHOW COLUMNS WHERE TABLE = beside SQLite's pragma_table_info(?):", oursTable, liteT},
        {"whole catalogue: SHOW COLUMNS beside MariaDB's information_schema.COLUMNS:", oursWhole, mariaW},
        {"table by table: SHOW COLUMNS WHERE TABLE = beside MariaDB's SHOW COLUMNS FROM:", oursTable, mariaT},
    };
    for (Line const& l : lines)
        if (!l.peer.empty()) ovbench::Report(l.what, "k columns/s", columns, l.ours, l.peer);
#ifndef OV_BENCH_MARIADB
    std::printf("MariaDB lines left out: built without libmariadb\n");
#endif
    return 0;
}
