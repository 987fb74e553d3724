// The query engine's table scanner over 100 000-row tables beside SQLite (WITHOUT ROWID tables of
// the same keys, the journal off, prepared statements, every column read) and, for full-text
// search, beside SQLite FTS5 and MariaDB's InnoDB FULLTEXT on a private server of its own, in one
// run, interleaved: a full scan filtered on a data column, prefix ranges on the first key column,
// a child-to-parent join on the parent's full key (read record by record), and MATCH on one word
// in boolean mode (read through the full-text index, the MATCH still decided on every row).
// Every row handed is checked column by column against what was written, and each query's count
// and key sum against the expected ones. It makes an account of its own under /home and a server
// under /tmp; run it inside scripts/sandbox, e.g.
//   scripts/sandbox --keep $PWD/build/release build/release/bin/bench_ovql_scan [rounds]
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/rounds.h"
#include "core/init.h"
#include "core/keyed.h"
#include "core/stdio.h"
#include "core/tagged.h"
#include "ovql/catalog.h"
#include "ovql/cells.h"
#include "ovql/engine.h"
#include "ovql/number.h"
#include "ovql/scan.h"
#include "tests/support/sandbox.h"
#ifdef OV_BENCH_MARIADB
#include "bench/mariadb_server.h"
#endif

namespace {

// Must stay kGroups * 100: A and B split a row number into i / 100 and i % 100, and RowOf accepts
// only groups below kGroups.
constexpr int kRows = 100000;
constexpr int kGroups = 1000;  // first key column values, 100 rows each
constexpr int kVocabulary = 500;
constexpr int kWordsPerRow = 6;
constexpr int kWordQueries = 50;
constexpr int kGroupQueries = 1000;
constexpr int kFilterAbove = 90000;  // n > this: 10% of the rows
constexpr char const* kLite = "/tmp/bench_scan.sqlite";

// Put passes its values in the order the columns stand here. The key columns of t take 6 + 4 = 10
// bytes and that of p takes 8, the key lengths MakeOurTables gives to ttab and ptab.
constexpr char kSchema[] =
    "base scanb\n"
    "\n"
    "table\tt\tttab\n"
    "key\ta\t\t\t\tCHAR(6)\tNOT NULL\tNULL\ta\n"
    "key\tb\t\t\t\tCHAR(4)\tNOT NULL\tNULL\tb\n"
    "data\tn\t\t\t\tINTEGER(11)\tNULL\tNULL\tn\n"
    "data\tprice\t\t\t\tDECIMAL(10,2)\tNULL\tNULL\tprice\n"
    "data\tparent\t\t\t\tVARCHAR(8)\tNULL\tNULL\tparent\n"
    "data\tbody\t\t\t\tVARCHAR(120)\tNULL\tNULL\tbody\n"
    "indext\tft\tft.index\tbody\n"
    "\n"
    "table\tp\tptab\n"
    "key\tpk\t\t\t\tCHAR(8)\tNOT NULL\tNULL\tpk\n"
    "data\tpname\t\t\t\tVARCHAR(30)\tNULL\tNULL\tpname\n"
    "data\tpval\t\t\t\tINTEGER(11)\tNULL\tNULL\tpval\n";

[[noreturn]] void Fail(std::string const& what) {
    std::fprintf(stderr, "bench_ovql_scan: %s\n", what.c_str());
    std::exit(1);
}

// ---------------------------------------------------------------- the rows

std::vector<std::string> g_words;   // the vocabulary
// Not changed after MakeRows: the SQLite inserts bind these texts without a copy, and the checks
// index them by row number.
std::vector<std::string> g_bodies;  // per row
std::vector<ovql_number> g_prices;  // per i % 1000
// The texts a row is checked against, made once: the checks cost both sides the same, and a
// print per row would hide part of the difference between them.
std::vector<std::string> g_priceTexts;  // per i % 1000
std::vector<std::string> g_pks, g_pnames;  // per parent row

// With B this makes the key of row i: row 12345 is "G00123" and "0045", together the ten bytes
// "G001230045". RowOf is the inverse, so a change of format here has to be made there too.
std::string A(int i) {
    char s[16];
    std::snprintf(s, sizeof s, "G%05d", i / 100);
    return s;
}
std::string B(int i) {
    char s[16];
    std::snprintf(s, sizeof s, "%04d", i % 100);
    return s;
}
// 7919 shares no factor with 100000, so the values are 0 to 99999, each once, in scattered order.
// The filter n > 90000 therefore matches exactly 9999 rows spread over the whole table.
int N(int i) { return int((int64_t(i) * 7919) % kRows); }
std::string PriceText(int i) { return std::to_string(i % 1000) + ".25"; }
// Has to agree with PriceText: row 12345 gives 345.25 and "345.25". A quarter is exact in binary,
// so prices can be compared with == and need no tolerance.
double Price(int i) { return i % 1000 + 0.25; }
// The 64-bit product is needed: 99999 * 31337 is above 3.1 billion, past the range of int. 31337
// shares no factor with 100000, so each parent row belongs to exactly one child; row 4 gives
// 125359 % 100000 = 25359.
int ParentOf(int i) { return int((int64_t(i) * 31337 + 11) % kRows); }
std::string Pk(int j) {
    char s[12];
    std::snprintf(s, sizeof s, "P%07d", j);
    return s;
}
std::string PName(int j) { return "parent number " + std::to_string(j); }
int PVal(int j) { return j * 3 + 1; }

void MakeRows() {
    // The index is written as three base-26 letters after "kw": word 0 is "kwaaa", word 27 "kwabb"
    // and word 499 "kwatf". The fixed length of five lets main turn a word back into its index.
    for (int j = 0; j < kVocabulary; ++j)
        g_words.push_back(std::string("kw") + char('a' + j / 676) + char('a' + j / 26 % 26) + char('a' + j % 26));
    // The seed is fixed and the C++ standard defines the generator's output, so each run searches
    // the same bodies.
    std::mt19937 rng(7);
    for (int i = 0; i < kRows; ++i) {
        std::vector<int> picked;
        // Draws until there are six different words. A word repeated in one body would be counted
        // twice in main's expected tallies, while a MATCH hands the row once.
        while (int(picked.size()) < kWordsPerRow) {
            int w = int(rng() % kVocabulary);
            bool again = false;
            for (int p : picked) again = again || p == w;
            if (!again) picked.push_back(w);
        }
        std::string body;
        for (int w : picked) body += (body.empty() ? "" : " ") + g_words[size_t(w)];
        g_bodies.push_back(body);
    }
    // Prices repeat every 1000 rows, so a thousand entries serve the whole table. The numbers go
    // through the engine's own reader from the same text that is stored, so that ManageRecord can
    // compare them exactly.
    for (int k = 0; k < 1000; ++k) {
        g_prices.push_back(ovql::ReadNumber(PriceText(k).c_str()));
        g_priceTexts.push_back(PriceText(k));
    }
    for (int j = 0; j < kRows; ++j) {
        g_pks.push_back(Pk(j));
        g_pnames.push_back(PName(j));
    }
}

// The row number a row's key texts stand for; -1 when they name none.
int RowOf(char const* a, size_t alen, char const* b, size_t blen) {
    // The lengths are tested first, so the loops below can read fixed positions in texts that need
    // not end in a null byte.
    if (alen != 6 || blen != 4 || a[0] != 'G') return -1;
    int g = 0, r = 0;
    for (size_t k = 1; k < 6; ++k) {
        if (a[k] < '0' || a[k] > '9') return -1;
        g = g * 10 + (a[k] - '0');
    }
    for (size_t k = 0; k < 4; ++k) {
        if (b[k] < '0' || b[k] > '9') return -1;
        r = r * 10 + (b[k] - '0');
    }
    // "G00123" and "0045" give 123 * 100 + 45 = 12345. Texts of the right shape but out of range,
    // such as "G01000" or "0100", still give -1, so a result of 0 or more is a valid index into
    // the row vectors.
    return g < kGroups && r < 100 ? g * 100 + r : -1;
}

// What a query gave: rows and the sum of their row numbers, compared with what it should give.
struct Tally {
    // The sum needs 64 bits: all row numbers together make 4999950000. It catches what a count
    // alone would miss, such as one row lost and another handed twice. The order of the rows is
    // not checked.
    int64_t rows = 0, sum = 0;
    void Add(int i) {
        ++rows;
        sum += i;
    }
};

// Called inside the timed sections of both sides, so its small cost falls on each of them.
void Expect(Tally const& got, Tally const& want, char const* who) {
    if (got.rows != want.rows || got.sum != want.sum)
        Fail(std::string(who) + " gave " + std::to_string(got.rows) + " rows (sum " + std::to_string(got.sum) +
             "), expected " + std::to_string(want.rows) + " (sum " + std::to_string(want.sum) + ")");
}

// Checks one child row from its column texts and numbers; the row number.
int CheckChild(char const* who, char const* a, size_t alen, char const* b, size_t blen, int64_t n, bool price_ok,
               char const* parent, size_t plen, char const* body, size_t blen2) {
    // The row number comes from the key alone, and every other column is then compared with what
    // that number should give. The price arrives already judged, because the engine's number,
    // SQLite's double and MariaDB's text each need their own comparison.
    int i = RowOf(a, alen, b, blen);
    if (i < 0 || n != N(i) || !price_ok) Fail(std::string(who) + " read a wrong row");
    // Fail does not return, so from here on i is known to be a valid index.
    std::string const& pk = g_pks[size_t(ParentOf(i))];
    std::string const& text = g_bodies[size_t(i)];
    // Lengths are compared before the bytes, so that memcmp never reads past the shorter text.
    if (plen != pk.size() || std::memcmp(parent, pk.data(), plen) != 0 || blen2 != text.size() ||
        std::memcmp(body, text.data(), blen2) != 0)
        Fail(std::string(who) + " read a wrong row text");
    return i;
}

void CheckParent(char const* who, int i, char const* pk, size_t pklen, char const* name, size_t nlen, int64_t val) {
    // The expected parent is worked out from the child's number, not from the parent key that was
    // read, so a join that hands a real but wrong parent is caught too.
    int j = ParentOf(i);
    std::string const &want = g_pks[size_t(j)], &wname = g_pnames[size_t(j)];
    if (pklen != want.size() || std::memcmp(pk, want.data(), pklen) != 0 || nlen != wname.size() ||
        std::memcmp(name, wname.data(), nlen) != 0 || val != PVal(j))
        Fail(std::string(who) + " joined a wrong parent");
}

// ---------------------------------------------------------------- our side

OVQL* g_h;
PhysTable *g_t, *g_p;
// Looked up once in main. While a scan runs, ManageRecord reads the current row's column values
// out of these fields.
PhysField *g_a, *g_b, *g_n, *g_price, *g_parent, *g_body, *g_pk, *g_pname, *g_pval;
// Tells ManageRecord that the parent's fields are filled too. It is true only around the join's
// scan.
bool g_join = false;
// ManageRecord adds to it row by row; Ours::Scan clears it before a scan and returns it
// afterwards.
Tally g_tally;

void Write(char const* path, std::string const& text) {
    FILE* f = std::fopen(path, "w");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size()) Fail(std::string("cannot write ") + path);
    std::fclose(f);
}

Table* AddTable(OVQL_QUERY* q, char const* name) {
    Table* t = q->tables.Add();
    t->name = strdup(name);
    // The number is the table's position in the query, so it is read after Add has raised the
    // count: the first table gets 0.
    t->number = q->tables.count - 1;
    t->ptable = _ovql_FindPhysTable(g_h, name);
    if (!t->ptable) Fail(std::string("no table ") + name);
    return t;
}

OVQL_QUERY* NewQuery(QueryType type) {
    // Zero-filled memory means no conditions, joins or key range until the caller sets them.
    // FreeQuery releases the query.
    auto* q = static_cast<OVQL_QUERY*>(std::calloc(1, sizeof(OVQL_QUERY)));
    q->ovql = g_h;
    q->type = type;
    return q;
}

void FreeQuery(OVQL_QUERY* q) {
    // Closing still uses the query, so it has to come before the free.
    _ovql_CloseDatabase(q);
    _ovql_FreeQuery(q);
}

// Writes one record through the engine's own field, key and record functions. values needs one
// text for each column of the table, in schema order, and its strings have to live until the call
// returns, since the constants only point into them.
void Put(OVQL_QUERY* q, Table* t, std::vector<std::string> const& values) {
    PhysTable* pt = t->ptable;
    // Columns count from 1 in the field list while the vector counts from 0, hence values[i - 1].
    for (uint32_t i = 1; i < pt->fields.count; ++i) {
        Constant v{};
        v.type = CONST_STRING;
        v.s = const_cast<char*>(values[i - 1].c_str());
        v.length = values[i - 1].size();
        if (!_ovql_UpdField(q, &v, &pt->fields[i], QUERY_INSERT)) Fail(ovql_error(g_h));
    }
    // Blanks the whole key first, so that bytes a key column leaves unfilled are spaces and not
    // remains of the previous record's key. The key columns are the first key_count fields and are
    // copied in next.
    std::memset(t->file->key, ' ', pt->keylen);
    t->file->key[pt->keylen] = '\0';
    for (uint32_t i = 1; i <= pt->key_count; ++i)
        if (!CopyPhysFieldToKeyBuffer(q, t->file->key, &pt->fields[i], &pt->fields[i])) Fail(ovql_error(g_h));
    if (!MapPhysFieldsToRecord(q, pt, t->file) || !WriteRecord(q, t, t->file, t->file->key)) Fail(ovql_error(g_h));
}

void MakeOurTables() {
    // The names are relative, so main must have changed to the account's drive before this call.
    // Files left by an earlier run are removed so that the tables start empty.
    for (char const* name : {"ttab", "ptab", "ft.index"}) {
        for (char const* ext : {"", ".dat", ".idx", ".dir"}) ::unlink((std::string(name) + ext).c_str());
    }
    // Name, key length and record length. The index key is 34 bytes: the 24 places of the word and
    // the 10 bytes of the key of t.
    for (auto [name, keylen, reclen] : {std::tuple{"ttab", 10, 200}, {"ptab", 8, 60}, {"ft.index", 34, 16}}) {
        ovrin::OVFILE* f = ovrin::fcreate(name, "i+", reclen, keylen, 0);
        if (!f) Fail(std::string("cannot make ") + name);
        ovrin::fclose(f);
    }
    // One query holds both tables open for all 200000 records, so they are not reopened for each
    // one. Both are marked for writing before the open.
    OVQL_QUERY* q = NewQuery(QUERY_INSERT);
    Table* t = AddTable(q, "t");
    Table* p = AddTable(q, "p");
    t->write = p->write = 1;
    if (!_ovql_OpenDatabase(q)) Fail(ovql_error(g_h));
    for (int i = 0; i < kRows; ++i)
        Put(q, t, {A(i), B(i), std::to_string(N(i)), PriceText(i), Pk(ParentOf(i)), g_bodies[size_t(i)]});
    for (int j = 0; j < kRows; ++j) Put(q, p, {Pk(j), PName(j), std::to_string(PVal(j))});
    FreeQuery(q);

    // The full-text entries as the index writer makes them: the word in 24 places, then the table
    // key; the data an item naming the record.
    ovrin::OVFILE* x = ovrin::c_fopen("ft.index", "i+");
    if (!x) Fail("cannot open the full-text index");
    char key[64], rec[16];
    for (int i = 0; i < kRows; ++i) {
        std::string tkey = A(i) + B(i);
        // The word splitter takes a writable pointer and moves it on. It gets a copy, so that
        // g_bodies stays as written for the checks and for the SQLite tables.
        std::string copy = g_bodies[size_t(i)];
        char* rest = copy.data();
        while (char* w = GetNextWord(rest, &rest)) {
            // Both parts have a minimum and a maximum width, so the key is 34 characters whatever
            // the word's length. For "kwaab" in row 12345 it is the word, 19 blanks and
            // "G001230045". All entries of one word thus stand together, ordered by table key.
            std::snprintf(key, sizeof key, "%-24.24s%-10.10s", w, tkey.c_str());
            std::memset(rec, 0, sizeof rec);
            rec[0] = char(ovrin::TAG_STRING);
            // The length of the table key that follows. Tag, length and key fill 12 of the
            // record's 16 bytes, and the memset leaves the other four zero.
            rec[1] = 10;
            std::memcpy(rec + 2, tkey.data(), 10);
            if (ovrin::writek(x, key, rec) <= 0) Fail("cannot write a full-text entry");
        }
    }
    ovrin::fclose(x);
}

}  // namespace

// The statement's row handler, in place of the library's: checks and counts what the scan hands.
int ManageRecord(OVQL_QUERY*, int, bool, bool) {
    Constant const &a = g_a->value, &b = g_b->value, &n = g_n->value, &pr = g_price->value, &pa = g_parent->value,
                   &bo = g_body->value;
    int i = RowOf(a.s ? a.s : "", a.length, b.s ? b.s : "", b.length);
    // The index is tested first, because the price may only be looked up for a valid row.
    bool price_ok = i >= 0 && pr.type == CONST_DOUBLE && pr.d == g_prices[size_t(i % 1000)];
    // A number of another type is passed as -1, which N never gives, so it fails the check instead
    // of being misread. The parent's value below works the same way, as PVal is at least 1.
    i = CheckChild("our scan", a.s, a.length, b.s, b.length, n.type == CONST_LONG ? n.l : -1, price_ok,
                   pa.s ? pa.s : "", pa.length, bo.s ? bo.s : "", bo.length);
    if (g_join) {
        Constant const &pk = g_pk->value, &pn = g_pname->value, &pv = g_pval->value;
        CheckParent("our join", i, pk.s ? pk.s : "", pk.length, pn.s ? pn.s : "", pn.length,
                    pv.type == CONST_LONG ? pv.l : -1);
    }
    g_tally.Add(i);
    return 2;
}

namespace {

// A SELECT over t that lives as long as the object: built and opened in the constructor, closed
// and freed in the destructor. It can be scanned many times, with Range changing the key limits in
// between, so the timed sections can leave out building and opening.
struct Ours {
    OVQL_QUERY* q;
    explicit Ours(std::function<void(OVQL_QUERY*)> const& shape) {
        q = NewQuery(QUERY_SELECT);
        AddTable(q, "t");
        // Runs before the open, so that tables the shape adds are opened along with t.
        shape(q);
        if (!_ovql_OpenDatabase(q)) Fail(ovql_error(g_h));
    }
    ~Ours() { FreeQuery(q); }
    void Range(std::string const& from, ComparType fc, std::string const& to, ComparType tc) {
        std::snprintf(q->from_key, sizeof q->from_key, "%s", from.c_str());
        std::snprintf(q->to_key, sizeof q->to_key, "%s", to.c_str());
        q->from_compar = fc;
        q->to_compar = tc;
    }
    Tally Scan() {
        // Starts from zero each time; otherwise a second scan of the same query would add to the
        // first one's tally.
        g_tally = Tally{};
        if (!ScanTables(q)) Fail(std::string("our scan failed: ") + ovql_error(g_h));
        return g_tally;
    }
};

// Adds "field compar constant" on the query's first table. With a null field the left side is a
// plain constant without a table; the MATCH query uses that form and sets the index on the
// returned condition.
Cond* AddComparison(OVQL_QUERY* q, PhysField* f, ComparType compar, Constant right) {
    Cond* c = q->conds.Add();
    c->type = COND_COMPARISON;
    c->left.kind = f ? VALUE_FIELD : VALUE_CONSTANT;
    c->left.table = f ? &q->tables[0] : nullptr;
    c->left.field = f;
    c->compar = compar;
    c->right.kind = VALUE_CONSTANT;
    c->right.constant = right;
    return c;
}

// ---------------------------------------------------------------- SQLite

void Exec(sqlite3* db, char const* sql) {
    char* err = nullptr;
    // SQLite may leave the message null, and the statement's own text is reported then.
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) Fail(err ? err : sql);
}

sqlite3_stmt* Prepare(sqlite3* db, char const* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(db));
    return st;
}

void MakeSqlite() {
    ::unlink(kLite);
    sqlite3* db;
    if (sqlite3_open(kLite, &db) != SQLITE_OK) Fail("cannot make the SQLite database");
    Exec(db, "PRAGMA journal_mode=OFF");
    Exec(db, "CREATE TABLE t(a TEXT, b TEXT, n INTEGER, price REAL, parent TEXT, body TEXT, PRIMARY KEY(a, b))"
             " WITHOUT ROWID");
    Exec(db, "CREATE TABLE p(pk TEXT PRIMARY KEY, pname TEXT, pval INTEGER) WITHOUT ROWID");
    // UNINDEXED columns are stored but not searched, so a MATCH can return all six columns from
    // this table alone, without a join back to t.
    Exec(db, "CREATE VIRTUAL TABLE fts USING fts5(a UNINDEXED, b UNINDEXED, n UNINDEXED, price UNINDEXED,"
             " parent UNINDEXED, body)");
    // One transaction around all inserts; without it each of the 300000 rows would be committed on
    // its own.
    Exec(db, "BEGIN");
    sqlite3_stmt* it = Prepare(db, "INSERT INTO t VALUES(?, ?, ?, ?, ?, ?)");
    sqlite3_stmt* ifts = Prepare(db, "INSERT INTO fts VALUES(?, ?, ?, ?, ?, ?)");
    for (int i = 0; i < kRows; ++i) {
        std::string a = A(i), b = B(i), pk = Pk(ParentOf(i));
        // Both tables take the same six columns in the same order, so one set of bindings serves
        // both statements.
        for (sqlite3_stmt* st : {it, ifts}) {
            // SQLite has to copy these texts: the strings end with this pass of the loop, while a
            // binding outlasts sqlite3_reset. The body can be bound without a copy, because
            // g_bodies stays in place and unchanged.
            sqlite3_bind_text(st, 1, a.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, b.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(st, 3, N(i));
            sqlite3_bind_double(st, 4, Price(i));
            sqlite3_bind_text(st, 5, pk.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 6, g_bodies[size_t(i)].c_str(), -1, SQLITE_STATIC);
            if (sqlite3_step(st) != SQLITE_DONE) Fail("SQLite insert");
            sqlite3_reset(st);
        }
    }
    sqlite3_stmt* ip = Prepare(db, "INSERT INTO p VALUES(?, ?, ?)");
    for (int j = 0; j < kRows; ++j) {
        std::string pk = Pk(j), name = PName(j);
        sqlite3_bind_text(ip, 1, pk.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ip, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(ip, 3, PVal(j));
        if (sqlite3_step(ip) != SQLITE_DONE) Fail("SQLite insert");
        sqlite3_reset(ip);
    }
    for (sqlite3_stmt* st : {it, ifts, ip}) sqlite3_finalize(st);
    Exec(db, "COMMIT");
    // An FTS5 command written as an insert: it merges the index into a single b-tree, so the
    // searches are timed on its most compact form.
    Exec(db, "INSERT INTO fts(fts) VALUES('optimize')");
    sqlite3_close(db);
}

// The pointer belongs to SQLite and holds only until the statement's next step or reset, so a row
// has to be checked before the loop moves on.
char const* Col(sqlite3_stmt* st, int c) { return reinterpret_cast<char const*>(sqlite3_column_text(st, c)); }

// Steps a child-row statement to its end, checking every row (and its parent when joined).
Tally LiteRows(sqlite3_stmt* st, bool join, char const* who) {
    Tally tally;
    // An error ends the loop just as the last row does. Rows lost that way show in the tally,
    // which the callers pass to Expect.
    while (sqlite3_step(st) == SQLITE_ROW) {
        char const *a = Col(st, 0), *b = Col(st, 1);
        int alen = sqlite3_column_bytes(st, 0), blen = sqlite3_column_bytes(st, 1);
        int64_t n = sqlite3_column_int64(st, 2);
        double price = sqlite3_column_double(st, 3);
        char const *parent = Col(st, 4), *body = Col(st, 5);
        int i = RowOf(a, size_t(alen), b, size_t(blen));
        i = CheckChild(who, a, size_t(alen), b, size_t(blen), n, i >= 0 && price == Price(i), parent,
                       size_t(sqlite3_column_bytes(st, 4)), body, size_t(sqlite3_column_bytes(st, 5)));
        if (join)
            CheckParent(who, i, Col(st, 6), size_t(sqlite3_column_bytes(st, 6)), Col(st, 7),
                        size_t(sqlite3_column_bytes(st, 7)), sqlite3_column_int64(st, 8));
        tally.Add(i);
    }
    // Makes the statement ready for its next run. Bound values survive a reset, which is why the
    // filter's limit is bound only once in main.
    sqlite3_reset(st);
    return tally;
}

// ---------------------------------------------------------------- lines

struct Line {
    char const* what;
    char const* peer;
    // Printed beside the measured ratio for the reader; missing it does not change the exit
    // status.
    double goal;
    double units;  // rows or queries a round, for the per-second figures
    char const* unit;
    // Seconds, one entry for each round.
    std::vector<double> ours{}, theirs{};
    void Print() const {
        // A line without times from both sides prints nothing, since there would be no ratio to
        // give.
        if (ours.empty() || theirs.empty()) return;
        // The minimum is the round least disturbed by other work. The ratio is peer time over our
        // time, so above 1 means the engine is faster: 0.5 s against 1.0 s prints 2.00 and, for
        // 100000 rows, 200000 rows/s on our side.
        double mo = ovbench::Min(ours), mp = ovbench::Min(theirs);
        std::printf("%-44s ours %8.4f s %9.0f %s/s  %-22s %8.4f s %9.0f %s/s  ratio min %.2f median %.2f (goal %.1f)\n",
                    what, mo, units / mo, unit, peer, mp, units / mp, unit, mp / mo,
                    ovbench::Median(theirs) / ovbench::Median(ours), goal);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Comes before the first write under /home and /tmp.
    ovtest::RequireSandbox();
    // Text that is not a number becomes 0 and is then raised to one round.
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    if (rounds < 1) rounds = 1;
    ovtest::WriteAccountFile("[system]\nb_uid = 1\n[ovbench]\nb_uid = 101\n");
    ovtest::MakeDirs("/home/ovbench/disks/s/ovql");
    Write("/home/ovbench/disks/s/ovql/scanb.schema", kSchema);
    ::setenv("b_account", "ovbench", 1);
    char a0[] = "bench_ovql_scan";
    char* args[] = {a0, nullptr};
    ovrin::t_Init(1, args, 1, false);
    // The table files are named without a path and are made, opened and removed relative to this
    // directory. chdir does not touch PWD, so it is set to match.
    if (::chdir("/home/ovbench/disks/s") != 0) Fail("no drive s");
    ::setenv("PWD", "/home/ovbench/disks/s", 1);

    // Has to run before the tables are made on any side, as they are all filled from these
    // vectors.
    MakeRows();
    g_h = ovql_init(nullptr);
    if (ovql_select_db(g_h, "scanb") != 0) Fail(ovql_error(g_h));
    g_t = _ovql_FindPhysTable(g_h, "t");
    g_p = _ovql_FindPhysTable(g_h, "p");
    PhysIndex* ft = _ovql_FindPhysIndex(g_h, "ft");
    if (!g_t || !g_p || !ft) Fail("the schema was not loaded");
    // Pairs the address of each global with its column name, so that one loop looks them up and a
    // missing column is reported by name.
    PhysField** fields[] = {&g_a, &g_b, &g_n, &g_price, &g_parent, &g_body};
    char const* names[] = {"a", "b", "n", "price", "parent", "body"};
    for (int c = 0; c < 6; ++c)
        if (!(*fields[c] = _ovql_FindPhysField(g_h, g_t, names[c]))) Fail(names[c]);
    g_pk = _ovql_FindPhysField(g_h, g_p, "pk");
    g_pname = _ovql_FindPhysField(g_h, g_p, "pname");
    g_pval = _ovql_FindPhysField(g_h, g_p, "pval");
    MakeOurTables();
    MakeSqlite();
    sqlite3* db;
    if (sqlite3_open_v2(kLite, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) Fail("SQLite open");

    // What each query must give.
    Tally wantFilter;
    for (int i = 0; i < kRows; ++i)
        if (N(i) > kFilterAbove) wantFilter.Add(i);
    Tally wantAll;
    for (int i = 0; i < kRows; ++i) wantAll.Add(i);
    std::vector<int> groups, words;
    // A fixed seed again, so each run asks the same queries. Draws may repeat a group or a word,
    // and repeated ones are scanned again.
    std::mt19937 rng(42);
    for (int k = 0; k < kGroupQueries; ++k) groups.push_back(int(rng() % kGroups));
    for (int k = 0; k < kWordQueries; ++k) words.push_back(int(rng() % kVocabulary));
    // A body is words of five letters "kw" and three more, one blank apart.
    std::vector<Tally> wantWord(kVocabulary);
    for (int i = 0; i < kRows; ++i) {
        char const* body = g_bodies[size_t(i)].c_str();
        for (int k = 0; k < kWordsPerRow; ++k) {
            // Five letters and a blank put word k at offset 6 * k. The next line undoes MakeRows'
            // spelling: "kwatf" gives 0 * 676 + 19 * 26 + 5 = 499.
            char const* w = body + 6 * k;
            wantWord[size_t((w[2] - 'a') * 676 + (w[3] - 'a') * 26 + (w[4] - 'a'))].Add(i);
        }
    }
    // Only for the average in the report. With 6 of 500 words in a body, a word is expected in
    // about 1200 rows.
    int64_t wordRows = 0;
    for (int w : words) wordRows += wantWord[size_t(w)].rows;

#ifdef OV_BENCH_MARIADB
    ovbench::MariaStart("bench_ovql_scan", "/tmp/ovbenchscan", "scanb");
    // The server's cache as large as its data: the search is timed, not the disk.
    ovbench::MariaRun("SET GLOBAL innodb_buffer_pool_size = 268435456");
    ovbench::MariaRun("CREATE TABLE t (a CHAR(6) NOT NULL, b CHAR(4) NOT NULL, n INT, price DECIMAL(10,2),"
                      " parent VARCHAR(8), body VARCHAR(120), PRIMARY KEY(a, b)) ENGINE=InnoDB");
    // The inner loop advances i, so this sends 100 statements of 1000 rows each.
    for (int i = 0; i < kRows;) {
        std::string sql = "INSERT INTO t VALUES ";
        for (int k = 0; k < 1000 && i < kRows; ++k, ++i) {
            char row[256];
            // The texts hold only letters, digits and blanks, so they need no escaping, and the
            // longest row takes 80 characters of the buffer.
            std::snprintf(row, sizeof row, "%s('%s','%s',%d,%s,'%s','%s')", k ? "," : "", A(i).c_str(), B(i).c_str(),
                          N(i), PriceText(i).c_str(), Pk(ParentOf(i)).c_str(), g_bodies[size_t(i)].c_str());
            sql += row;
        }
        ovbench::MariaRun(sql);
    }
    ovbench::MariaRun("ALTER TABLE t ADD FULLTEXT INDEX ft(body)");
    auto mariaWord = [&](int w) {
        // The plus sign makes the word required, as in the text our own MATCH condition gets.
        std::string sql = "SELECT a, b, n, price, parent, body FROM t WHERE MATCH(body) AGAINST('+" +
                          g_words[size_t(w)] + "' IN BOOLEAN MODE)";
        Tally tally;
        ovbench::MariaQuery(sql, [&](char** row, unsigned long* len) {
            int i = RowOf(row[0], len[0], row[1], len[1]);
            // MariaDB hands columns as text, and DECIMAL(10,2) prints two decimals, so the price
            // is compared with the text that was inserted.
            bool price_ok = i >= 0 && row[3] && g_priceTexts[size_t(i % 1000)] == row[3];
            i = CheckChild("MariaDB", row[0], len[0], row[1], len[1], row[2] ? std::atoll(row[2]) : -1, price_ok,
                           row[4], len[4], row[5], len[5]);
            tally.Add(i);
        });
        Expect(tally, wantWord[size_t(w)], "MariaDB MATCH");
    };
#endif

    Line filter{"full scan, WHERE n > 90000 (data column)", "SQLite", 1.0, kRows, "rows"};
    // The unit count is kRows here too: 1000 queries of 100 rows each hand 100000 rows a round.
    Line prefix{"prefix range a = 'Gnnnnn', 1000 queries", "SQLite", 1.0, kRows, "rows"};
    Line join{"join child -> parent on its full key", "SQLite", 0.8, kRows, "rows"};
    Line matchFts{"MATCH one word, boolean, 50 queries", "SQLite FTS5", 0.5, kWordQueries, "queries"};
    Line matchMaria{"MATCH one word, boolean, 50 queries", "MariaDB FULLTEXT", 3.0, kWordQueries, "queries"};

    sqlite3_stmt* liteFilter = Prepare(db, "SELECT a, b, n, price, parent, body FROM t WHERE n > ?");
    sqlite3_bind_int(liteFilter, 1, kFilterAbove);
    sqlite3_stmt* litePrefix = Prepare(db, "SELECT a, b, n, price, parent, body FROM t WHERE a = ?");
    // CROSS JOIN keeps SQLite from reordering the tables: it walks t and looks up each parent by
    // key, the same direction as our join.
    sqlite3_stmt* liteJoin = Prepare(db,
                                     "SELECT t.a, t.b, t.n, t.price, t.parent, t.body, p.pk, p.pname, p.pval"
                                     " FROM t CROSS JOIN p ON p.pk = t.parent");
    sqlite3_stmt* liteMatch = Prepare(db, "SELECT a, b, n, price, parent, body FROM fts WHERE fts MATCH ?");
    std::vector<double> readsAlone;
    std::vector<std::string> groupKeys;
    for (int g : groups) groupKeys.push_back(A(g * 100));
    // Group 7, for example, holds rows 700 to 799: 100 rows with the sum 74950.
    std::vector<Tally> wantGroup(kGroups);
    for (int i = 0; i < kRows; ++i) wantGroup[size_t(i / 100)].Add(i);

    // Each query runs on our side and then on the peer's within the same round, so a slow spell of
    // the machine tends to hit both and not just one.
    for (int r = 0; r < rounds; ++r) {
        {
            Ours o([&](OVQL_QUERY* q) {
                Constant c{};
                c.type = CONST_LONG;
                c.l = kFilterAbove;
                AddComparison(q, g_n, COMPAR_GT, c);
            });
            // Only the scan and its checks are timed; building and opening the query happened
            // above, as preparing the SQLite statement did before the rounds.
            filter.ours.push_back(ovbench::Seconds([&] { Expect(o.Scan(), wantFilter, "our filter"); }));
        }
        {
            // The share of the records alone: the same walk without loading, filtering or handing.
            Ours o([](OVQL_QUERY*) {});
            readsAlone.push_back(ovbench::Seconds([&] {
                int n = 0;
                // Goes back to the first record, then counts records straight from the table,
                // without ScanTables and so without ManageRecord. The count is compared with
                // kRows, so that a walk that stops early cannot pass as a fast one.
                _ovql_ReadTop(&o.q->tables[0]);
                while (_ovql_ReadNext(&o.q->tables[0], nullptr)) ++n;
                if (n != kRows) Fail("our bare walk missed records");
            }));
        }
        filter.theirs.push_back(
            ovbench::Seconds([&] { Expect(LiteRows(liteFilter, false, "SQLite"), wantFilter, "SQLite filter"); }));

        {
            Ours o([](OVQL_QUERY*) {});
            // One open query serves all the ranges; only its key limits change between scans.
            prefix.ours.push_back(ovbench::Seconds([&] {
                for (size_t k = 0; k < groupKeys.size(); ++k) {
                    // Both limits are the six characters of the first key column, a prefix of the
                    // ten-byte key: "G00007" stands for the keys from "G000070000" to
                    // "G000070099".
                    o.Range(groupKeys[k], COMPAR_EQ, groupKeys[k], COMPAR_EQ);
                    Expect(o.Scan(), wantGroup[size_t(groups[k])], "our prefix range");
                }
            }));
        }
        prefix.theirs.push_back(ovbench::Seconds([&] {
            for (size_t k = 0; k < groupKeys.size(); ++k) {
                sqlite3_bind_text(litePrefix, 1, groupKeys[k].c_str(), -1, SQLITE_STATIC);
                Expect(LiteRows(litePrefix, false, "SQLite"), wantGroup[size_t(groups[k])], "SQLite prefix range");
            }
        }));

        {
            Ours o([](OVQL_QUERY* q) {
                // The parent is added before pointers into the table list are taken, so none of
                // them can go stale if the list moves as it grows.
                AddTable(q, "p");
                Join* j = q->joins.Add();
                j->type = JOIN_INNER;
                j->left_table = &q->tables[0];
                j->left_field = g_parent;
                j->right_table = &q->tables[1];
                j->right_field = g_pk;
                j->method = JOIN_EXACT;
            });
            // Set only for this scan. The queries after it have no parent table, and ManageRecord
            // would otherwise compare leftover parent values.
            g_join = true;
            join.ours.push_back(ovbench::Seconds([&] { Expect(o.Scan(), wantAll, "our join"); }));
            g_join = false;
        }
        join.theirs.push_back(
            ovbench::Seconds([&] { Expect(LiteRows(liteJoin, true, "SQLite"), wantAll, "SQLite join"); }));

        {
            Ours o([&](OVQL_QUERY* q) {
                Table* t = &q->tables[0];
                t->indexes = static_cast<TableIndex*>(std::calloc(1, sizeof(TableIndex)));
                t->index_capacity = t->index_count = 1;
                t->indexes[0].name = strdup("ft");
                t->indexes[0].index = ft;
                t->by_index = 1;
                Constant c{};
                c.type = CONST_STRING;
                // A buffer that is rewritten for each word, so that one open query serves all
                // fifty. The longest text put in it, the plus sign and five letters, needs 7
                // bytes.
                c.s = static_cast<char*>(std::calloc(1, 32));
                c.capacity = 32;
                AddComparison(q, nullptr, COMPAR_MATCH_BOOLEAN, c)->index = ft;
            });
            // Refers to the constant held in the query's condition, since changing the local c
            // after the open would not reach the scan.
            Constant& against = o.q->conds[0].right.constant;
            double ours = ovbench::Seconds([&] {
                for (int w : words) {
                    std::string const& word = g_words[size_t(w)];
                    // As the optimiser reads one word: its entries of the full-text index only.
                    char key[32];
                    // Padded to 24 places like the word part of the index keys, so the range takes
                    // the entries of this word alone and not those of a longer word that begins
                    // with it.
                    std::snprintf(key, sizeof key, "%-24s", word.c_str());
                    o.Range(key, COMPAR_GE, key, COMPAR_LE);
                    // snprintf returns the length written, 6 for "+kwaab", and the constant needs
                    // it updated together with the text.
                    against.length = size_t(std::snprintf(against.s, 32, "+%s", word.c_str()));
                    Expect(o.Scan(), wantWord[size_t(w)], "our MATCH");
                }
            });
            // One measurement serves two lines, because the same run is set against both FTS5 and
            // MariaDB.
            matchFts.ours.push_back(ours);
            matchMaria.ours.push_back(ours);
        }
        matchFts.theirs.push_back(ovbench::Seconds([&] {
            for (int w : words) {
                // An FTS5 query limited to the body column. The string ends with this pass of the
                // loop, so SQLite is told to copy it.
                std::string q = "body:" + g_words[size_t(w)];
                sqlite3_bind_text(liteMatch, 1, q.c_str(), -1, SQLITE_TRANSIENT);
                Expect(LiteRows(liteMatch, false, "SQLite FTS5"), wantWord[size_t(w)], "SQLite FTS5 MATCH");
            }
        }));
#ifdef OV_BENCH_MARIADB
        matchMaria.theirs.push_back(ovbench::Seconds([&] {
            for (int w : words) mariaWord(w);
        }));
#endif
    }
    // sqlite3_close refuses to close a connection that still has open statements, so they are
    // finalized first.
    for (sqlite3_stmt* st : {liteFilter, litePrefix, liteJoin, liteMatch}) sqlite3_finalize(st);
    sqlite3_close(db);
#ifdef OV_BENCH_MARIADB
    ovbench::MariaStop();
#endif
    ovql_close(g_h);
    for (char const* name : {"ttab", "ptab", "ft.index"})
        for (char const* ext : {"", ".dat", ".idx", ".dir"}) ::unlink((std::string(name) + ext).c_str());
    ::unlink(kLite);

    std::printf("%d rows a table, %d interleaved rounds; MATCH words give %.0f rows a query on average; ratio = peer "
                "time / our time\n",
                kRows, rounds, double(wordRows) / kWordQueries);
    filter.Print();
    // The bare walk is part of the filter's time above; the difference is what loading, filtering,
    // handing and checking the rows cost.
    std::printf("%-44s ours %8.4f s (median %.4f s)\n", "  of which the records alone (_ovql_ReadNext)",
                ovbench::Min(readsAlone), ovbench::Median(readsAlone));
    prefix.Print();
    join.Print();
    matchFts.Print();
#ifdef OV_BENCH_MARIADB
    matchMaria.Print();
#else
    std::printf("MariaDB line left out: built without libmariadb\n");
#endif
    return 0;
}
