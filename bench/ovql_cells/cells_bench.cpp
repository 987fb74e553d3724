// Dates, times and records of the query engine beside SQLite, 1 000 000 values each:
// - storing DATE texts beside julianday(), TIMESTAMP texts (local time) beside
//   strftime('%s', x, 'utc'), showing TIMESTAMPs beside datetime(x, 'unixepoch', 'localtime') and
//   DATEs beside date(); SQLite runs its function over a :memory: table of the same values;
// - building the key and the record of a five-column row (CHAR key, INT, DECIMAL(12,2),
//   VARCHAR(40), DATE: the values converted into the column cells, the key text, the tagged
//   items) beside a prepared INSERT of the same row into a :memory: table with the journal off.
// Ours and SQLite run interleaved; every value is checked (stored numbers against the values the
// texts were made from, SQLite's sums against ours, shown texts by a hash over both sides, every
// key and record length against what the row must give). Local time is Europe/Paris.
// Touches no file: runs anywhere, e.g. build/rel/bench/ovql_cells/bench_ovql_cells_ieee
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench/rounds.h"
#include "ovql/catalog.h"
#include "ovql/cells.h"
#include "ovql/dates.h"
#include "ovql/engine.h"

namespace {

constexpr int kValues = 1000000;
constexpr int kRounds = 5;

#ifdef OVQL_IEEE
char const* const kBuild = "IEEE";
#else
char const* const kBuild = "decimal";
#endif

// The seed is fixed, so every run draws the same values. It must not be zero: the shifts and XORs
// in Next would then return zero forever.
uint64_t gSeed = 0x9E3779B97F4A7C15ull;
uint64_t Next() {
    gSeed ^= gSeed << 13;
    gSeed ^= gSeed >> 7;
    gSeed ^= gSeed << 17;
    return gSeed;
}

// FNV-1a over the texts shown, so both sides are checked text by text without keeping them.
struct Hash {
    uint64_t h = 1469598103934665603ull;
    void Add(char const* p, size_t n) {
        for (size_t i = 0; i < n; ++i) h = (h ^ uint8_t(p[i])) * 1099511628211ull;
        // Closes each text with a byte that the ASCII texts hashed here cannot contain, so "ab"
        // then "c" hashes differently from "a" then "bc".
        h = (h ^ 0xFF) * 1099511628211ull;
    }
};

// Returns the exit status rather than exiting, so main can write return Fail(...).
int Fail(char const* what) {
    std::fprintf(stderr, "%s\n", what);
    return 1;
}

// Times arrive in seconds for a whole round and units is the work done in it: 1 000 000 values in
// a best round of 0.05 s print as 50.0 ms and 20.00 M/s. A ratio above 1 means ours took less
// time.
void Report(char const* what, std::vector<double> const& ours, std::vector<double> const& peer, double units,
            char const* unit) {
    double omin = ovbench::Min(ours), omed = ovbench::Median(ours);
    double pmin = ovbench::Min(peer), pmed = ovbench::Median(peer);
    std::printf("%s\n", what);
    std::printf("  ours   %.1f ms (min), %.1f ms (median), %.2f M %s/s\n", omin * 1e3, omed * 1e3, units / omin / 1e6,
                unit);
    std::printf("  SQLite %.1f ms (min), %.1f ms (median), %.2f M %s/s\n", pmin * 1e3, pmed * 1e3, units / pmin / 1e6,
                unit);
    std::printf("  ratio = peer time / our time: min %.2f, median %.2f\n", pmin / omin, pmed / omed);
}

// Ends the program on an SQL error, so callers use the statement unchecked; they must finalize it
// themselves.
sqlite3_stmt* Prepare(sqlite3* db, char const* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db));
        std::exit(1);
    }
    return st;
}

// Gives -1 when no row comes back. The sums expected here are all positive, so that cannot pass
// for a right answer.
double SqliteSum(sqlite3* db, char const* sql) {
    sqlite3_stmt* st = Prepare(db, sql);
    double v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_double(st, 0) : -1;
    sqlite3_finalize(st);
    return v;
}

// The hash depends on order: the SELECT must give rows in the order they were inserted, which is
// the index order our side walks. A plain scan of v does that.
uint64_t SqliteTexts(sqlite3* db, char const* sql) {
    sqlite3_stmt* st = Prepare(db, sql);
    Hash h;
    while (sqlite3_step(st) == SQLITE_ROW)
        h.Add(reinterpret_cast<char const*>(sqlite3_column_text(st, 0)), size_t(sqlite3_column_bytes(st, 0)));
    sqlite3_finalize(st);
    return h.h;
}

// Ours shows every value, SQLite every row of its SELECT; both sides' texts must hash alike.
template <class Show>
bool Shown(sqlite3* db, char const* what, char const* sql, Show show) {
    std::vector<double> ours, peer;
    for (int r = 0; r < kRounds; ++r) {
        Hash h;
        uint64_t peer_hash = 0;
        // Both timed parts include the hashing, so its cost falls on ours and SQLite alike;
        // SQLite's part also includes preparing the statement.
        ours.push_back(ovbench::Seconds([&] {
            char text[32];
            for (int i = 0; i < kValues; ++i) h.Add(text, show(i, text, sizeof text));
        }));
        peer.push_back(ovbench::Seconds([&] { peer_hash = SqliteTexts(db, sql); }));
        // Fail's status is dropped by the comma operator; the caller gets false and turns it into
        // exit status 1.
        if (h.h != peer_hash) return Fail("shown texts differ from SQLite's"), false;
    }
    Report(what, ours, peer, kValues, "values");
    return true;
}

// Reads the type text into p first, adds the column with the type found there, then applies the
// remaining parameters. Null when any of the three steps fails.
PhysField* AddColumn(OVQL* h, PhysTable* t, char const* name, char const* type, int32_t key) {
    char message[300];
    FieldParams p;
    if (!ControlFormat(message, 1, name, type, "NULL", &p)) return nullptr;
    PhysField* f = _ovql_AddPhysField(h, t, name, p.type, "NULL", "NULL", "", key);
    return f && SetFieldParams(h, f, &p) ? f : nullptr;
}

// The constant borrows the string's buffer: s must outlive it and must not be changed or moved
// meanwhile. The capacity counts the closing zero byte, the length does not.
Constant Text(std::string const& s) {
    Constant c {};
    c.type = CONST_STRING;
    c.s = const_cast<char*>(s.c_str());
    c.length = s.size();
    c.capacity = s.size() + 1;
    return c;
}

}  // namespace

// Makes the values once, loads them into SQLite, then runs the tests one after another on that
// same data. The time zone is set before the first conversion because both sides take local time
// from the process. The first wrong result ends the run with status 1.
int main() {
    ::setenv("TZ", "Europe/Paris", 1);
    ::tzset();

    // ---- the values
    std::vector<std::string> dates(kValues), stamps(kValues);
    std::vector<int64_t> date_numbers(kValues);
    double julian_sum = 0;
    for (int i = 0; i < kValues; ++i) {
        // Days stop at 28, so every year and month drawn gives a real date.
        int y = 1950 + int(Next() % 100), m = 1 + int(Next() % 12), d = 1 + int(Next() % 28);
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
        dates[i] = text;
        // Packs the date into one number. Month and day together reach at most 12 * 32 + 28 = 412,
        // below 512, so the parts never overlap: 2024-03-15 gives 2024 * 512 + 3 * 32 + 15 =
        // 1036399.
        date_numbers[i] = int64_t(y) * 512 + m * 32 + d;
        // Turns the engine's day number into a Julian day; these start at noon, so midnight ends
        // in .5. Each term is a multiple of one half and the total stays near 2.4e12, so the
        // double sum is exact and can be compared with ==.
        julian_sum += double(_ovql_DayNumber(y, m, d)) + 2415019.5;
        // Hours from 4 on: no time falls into a daylight-saving gap or overlap.
        int ty = 1971 + int(Next() % 66), hh = 4 + int(Next() % 20), mi = int(Next() % 60), ss = int(Next() % 60);
        // Years run from 1971 to 2036, so the seconds since 1970 are positive and fit a signed
        // 32-bit integer.
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", ty, m, d, hh, mi, ss);
        stamps[i] = text;
    }

    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) return Fail("no SQLite database");
    // The closing BEGIN opens the transaction that holds all the inserts below, until the COMMIT
    // after them.
    sqlite3_exec(db, "PRAGMA journal_mode = OFF; CREATE TABLE v (d TEXT, s TEXT, n INTEGER, j REAL); BEGIN", nullptr,
                 nullptr, nullptr);

    // Ours stores first, so the seconds SQLite shows are the ones ours stored.
    std::vector<ovql_number> seconds(kValues);
    std::vector<ovql_number> stored_dates(kValues);
    for (int i = 0; i < kValues; ++i) {
        seconds[i] = _ovql_dbl_storage_timestamp(stamps[i].c_str());
        stored_dates[i] = ovql_number(date_numbers[i]);
    }
    {
        // SQLITE_STATIC makes SQLite read the strings in place, without a copy; dates and stamps
        // stay unchanged while the statement is in use.
        sqlite3_stmt* ins = Prepare(db, "INSERT INTO v VALUES (?, ?, ?, ?)");
        for (int i = 0; i < kValues; ++i) {
            sqlite3_bind_text(ins, 1, dates[i].c_str(), int(dates[i].size()), SQLITE_STATIC);
            sqlite3_bind_text(ins, 2, stamps[i].c_str(), int(stamps[i].size()), SQLITE_STATIC);
            // SQLite gets the seconds our side stored, so the display test compares the showing of
            // the same instants.
            sqlite3_bind_int64(ins, 3, int64_t(seconds[i]));
            // Undoes the packing: 1036399 / 512 is 2024 with 111 left, 111 / 32 is 3 and the
            // remainder is 15.
            int y = int(date_numbers[i] / 512), m = int(date_numbers[i] % 512 / 32), d = int(date_numbers[i] % 32);
            sqlite3_bind_double(ins, 4, double(_ovql_DayNumber(y, m, d)) + 2415019.5);
            if (sqlite3_step(ins) != SQLITE_DONE) return Fail("SQLite insert failed");
            // A statement must be reset after a step before new values can be bound to it.
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    std::printf("%s build, %d values a test, TZ=Europe/Paris\n", kBuild, kValues);

    // ---- storing DATE texts
    {
        std::vector<double> ours, peer;
        for (int r = 0; r < kRounds; ++r) {
            long bad = 0;
            double sum = 0;
            ours.push_back(ovbench::Seconds([&] {
                // The comparison is part of the timed loop, which also keeps the conversions from
                // being optimised away.
                for (int i = 0; i < kValues; ++i) bad += _ovql_dbl_storage_sdate(dates[i].c_str()) != stored_dates[i];
            }));
            peer.push_back(ovbench::Seconds([&] { sum = SqliteSum(db, "SELECT sum(julianday(d)) FROM v"); }));
            if (bad || sum != julian_sum) {
                std::fprintf(stderr, "DATE: %ld wrong, SQLite sum %.1f, expected %.1f\n", bad, sum, julian_sum);
                return 1;
            }
        }
        Report("storing DATE \"YYYY-MM-DD\" beside julianday()", ours, peer, kValues, "values");
    }

    // ---- storing TIMESTAMP texts as local time
    {
        std::vector<double> ours, peer;
        for (int r = 0; r < kRounds; ++r) {
            // A million values of about 2.1e9 at most add up to less than 2^53, so both sums are
            // exact whole numbers and a difference of one second shows.
            double sum = 0, peer_sum = 0;
            ours.push_back(ovbench::Seconds([&] {
                for (int i = 0; i < kValues; ++i) sum += double(_ovql_dbl_storage_timestamp(stamps[i].c_str()));
            }));
            peer.push_back(ovbench::Seconds([&] { peer_sum = SqliteSum(db, "SELECT sum(strftime('%s', s, 'utc')) FROM v"); }));
            if (sum != peer_sum) {
                std::fprintf(stderr, "TIMESTAMP: ours %.0f, SQLite %.0f\n", sum, peer_sum);
                return 1;
            }
        }
        Report("storing TIMESTAMP \"YYYY-MM-DD HH:MM:SS\" (local) beside strftime('%s', x, 'utc')", ours, peer, kValues,
               "values");
    }

    // ---- showing TIMESTAMPs in local time, and DATEs
    if (!Shown(db, "showing TIMESTAMP beside datetime(x, 'unixepoch', 'localtime')",
               "SELECT datetime(n, 'unixepoch', 'localtime') FROM v",
               [&](int i, char* text, size_t size) { return _ovql_str_display_timestamp(text, size, seconds[i], 0); }))
        return 1;
    // Column j holds Julian days, so SQLite too starts from a number here and not from the date's
    // text.
    if (!Shown(db, "showing DATE beside date()", "SELECT date(j) FROM v",
               [&](int i, char* text, size_t size) { return _ovql_str_display_sdate(text, size, stored_dates[i]); }))
        return 1;

    // ---- keys and records of a five-column row
    OVQL* h = ovql_init(nullptr);
    if (!_ovql_CreateCatalog(h, "bench", 1)) return Fail("no catalogue");
    PhysTable* t = _ovql_AddPhysTable(h, "r", "r.data", nullptr, 8, 0, 0);
    if (!t || !_ovql_AddKeyField(h, t)) return Fail("no table");
    PhysField* cols[5] = {
        AddColumn(h, t, "k", "CHAR(10)", 0),        AddColumn(h, t, "i", "INTEGER(11)", 1),
        AddColumn(h, t, "p", "DECIMAL(12,2)", 2),   AddColumn(h, t, "name", "VARCHAR(40)", 3),
        AddColumn(h, t, "d", "DATE", 4),
    };
    for (PhysField* c : cols)
        if (!c) return Fail("no column");
    // The first column alone forms the key, at offset 0; the key length of 10 matches its
    // CHAR(10).
    cols[0]->SetKeyPosition(0, 0);
    t->keylen = 10;
    t->key_count = 1;
    auto* q = static_cast<OVQL_QUERY*>(std::calloc(1, sizeof(OVQL_QUERY)));
    q->ovql = h;
    q->type = QUERY_INSERT;
    h->query = q;
    // Stands in for an open table file: only the lengths and the two buffers are set, since the
    // encoders are called directly and nothing is written to disk.
    OvqlFile file {};
    file.keylen = file.keyroom = 10;
    // The longest record expected below is 5 + 9 + 42 + 9 + 1 = 66 bytes, well within 128.
    file.reclen = 128;
    // One byte more than each length; the key's last byte takes the closing zero written before
    // each key is built.
    std::vector<char> key(11), record(129);
    file.key = key.data();
    file.record = record.data();

    struct Row {
        std::string key, name;
        Constant c[5];
    };
    // Sized once, before the constants are made: they point into the rows' own strings, and a
    // growing vector would move short strings and leave those pointers dangling.
    std::vector<Row> rows(kValues);
    uint64_t expected_used = 0;
    for (int i = 0; i < kValues; ++i) {
        Row& row = rows[i];
        char text[16];
        // Always 8 characters and different for each row, as in K0000042 for row 42.
        std::snprintf(text, sizeof text, "K%07d", i);
        row.key = text;
        // From 5 to 40 letters, so the longest name just fits VARCHAR(40).
        int len = 5 + int(Next() % 36);
        for (int j = 0; j < len; ++j) row.name += char('a' + Next() % 26);
        row.c[0] = Text(row.key);
        row.c[1].type = CONST_LONG;
        row.c[1].l = int64_t(Next() % 2000000) - 1000000;
        std::snprintf(text, sizeof text, "%d.%02d", int(Next() % 100000), int(Next() % 100));
        row.c[2].type = CONST_DOUBLE;
        row.c[2].d = ovql::ReadNumber(text);
        row.c[3] = Text(row.name);
        row.c[4] = Text(dates[i]);
        // Only the name makes the size vary: 20 letters give 5 + 9 + 22 + 9 + 1 = 46 bytes. A
        // change to the record's encoding or to the columns must be followed here, or the check
        // after each round fails.
        expected_used += 5 + 9 + (len + 2) + 9 + 1;
    }
    sqlite3_exec(db, "CREATE TABLE r (k TEXT, i INTEGER, p REAL, name TEXT, d TEXT)", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = Prepare(db, "INSERT INTO r VALUES (?, ?, ?, ?, ?)");
    sqlite3_stmt* count = Prepare(db, "SELECT count(*) FROM r");
    {
        std::vector<double> ours, peer;
        for (int r = 0; r < kRounds; ++r) {
            uint64_t used = 0;
            long bad = 0;
            ours.push_back(ovbench::Seconds([&] {
                for (Row& row : rows) {
                    // The cells must be filled first: the key and the record below are both built
                    // from them, not from the constants.
                    for (int j = 0; j < 5; ++j) bad += !_ovql_UpdField(q, &row.c[j], cols[j], QUERY_INSERT);
                    // Clears the previous row's key from the shared buffer, so the places after a
                    // shorter key text hold blanks.
                    std::memset(file.key, ' ', 10);
                    file.key[10] = '\0';
                    bad += !CopyPhysFieldToKeyBuffer(q, file.key, cols[0], cols[0]);
                    bad += !MapPhysFieldsToRecord(q, t, &file);
                    // Compares the 8 characters of the key text; the two places after it are not
                    // looked at.
                    bad += std::memcmp(file.key, row.key.data(), 8) != 0;
                    used += file.used;
                }
            }));
            // Empties the table outside the timed part, so each round inserts into an empty table
            // and the count afterwards must be exactly kValues.
            sqlite3_exec(db, "DELETE FROM r", nullptr, nullptr, nullptr);
            peer.push_back(ovbench::Seconds([&] {
                // One transaction around all the rows, so SQLite is not charged for a commit per
                // row.
                sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
                for (Row& row : rows) {
                    sqlite3_bind_text(ins, 1, row.key.c_str(), int(row.key.size()), SQLITE_STATIC);
                    sqlite3_bind_int64(ins, 2, row.c[1].l);
                    sqlite3_bind_double(ins, 3, double(row.c[2].d));
                    sqlite3_bind_text(ins, 4, row.name.c_str(), int(row.name.size()), SQLITE_STATIC);
                    sqlite3_bind_text(ins, 5, row.c[4].s, int(row.c[4].length), SQLITE_STATIC);
                    if (sqlite3_step(ins) != SQLITE_DONE) ++bad;
                    sqlite3_reset(ins);
                }
                sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            }));
            long stored = sqlite3_step(count) == SQLITE_ROW ? long(sqlite3_column_int64(count, 0)) : -1;
            // The count was stepped to its row but not to its end; the reset closes that read
            // before the next round's DELETE and makes the statement ready to run again.
            sqlite3_reset(count);
            if (bad || used != expected_used || stored != kValues) {
                std::fprintf(stderr, "rows: %ld failures, %lu bytes used (expected %lu), SQLite holds %ld\n", bad,
                             static_cast<unsigned long>(used), static_cast<unsigned long>(expected_used), stored);
                return 1;
            }
        }
        Report("key and record of a row (CHAR key, INT, DECIMAL(12,2), VARCHAR(40), DATE) beside INSERT", ours, peer,
               kValues, "rows");
    }
    // Both statements go before the database: sqlite3_close refuses to close a connection that
    // still has unfinalized ones.
    sqlite3_finalize(ins);
    sqlite3_finalize(count);
    sqlite3_close(db);
    ovql_close(h);
    return 0;
}
