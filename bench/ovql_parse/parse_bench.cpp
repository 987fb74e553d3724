// Statement entry, beside SQLite:
// - the tokenizer and classifier over a corpus of statements, against sqlite3_complete on the
//   same texts (both read every byte and find each statement's end); ours copies no token;
// - ovql_query("COMMIT;") against sqlite3_exec("SELECT 1") on an in-memory database: one call
//   from text to a finished statement each.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/ovql_bench.h"
#include "ovql/engine.h"

namespace {

// Each round times our side and then SQLite's, so a slow drift in machine load falls on both
// rather than on one.
constexpr int kRounds = 7;

// Each entry must be one whole statement whose last token is its delimiter, or the first pass in
// main stops the program. The two \' in the INSERT have to stay a pair: SQLite does not take a
// backslash as an escape, so to it each one is a plain quote, and an odd number would leave a
// string open and make sqlite3_complete return 0.
char const* const kCorpus[] = {
    "SELECT c.id, c.name, SUM(o.total) AS spent FROM customer c LEFT JOIN orders o ON o.cust = c.id "
    "WHERE c.city = 'Lyon' AND o.`when` >= '2024-01-01' GROUP BY c.id ORDER BY spent DESC LIMIT 20;",
    "INSERT INTO item (sku, variant, descr, price, qty) VALUES ('A-1001', 2, 'blue shirt, size \\'L\\'', 19.95, "
    "40000), ('A-1002', 3, 'red shirt', 21.5, 12);",
    "UPDATE item SET price = price * 1.05, descr = CONCAT(descr, ' (new)') WHERE sku LIKE 'A-10%' AND qty > 0;",
    "DELETE FROM orders WHERE `when` < '2020-01-01' OR (cust = 17 AND total <= 0);",
    "CREATE TABLE note (nid INTEGER(6) NOT NULL AUTO_INCREMENT, body TEXT, PRIMARY KEY (nid));",
    "SELECT COUNT(*), MAX(price), MIN(price), AVG(qty) FROM item WHERE descr != '' AND price <> 0;",
    "SET @@unique_checks = 0;",
    "SHOW COLUMNS FROM customer;",
};
// 40 000 copies of the 8 corpus entries give 320 000 statements a round, each in a string of its
// own.
constexpr int kCopies = 40000;

// Tokens of one statement, classified; the last must be the delimiter.
long Tokenize(OVQL* h, char const* text, bool& ended) {
    char const* cursor = text;
    uint64_t n = 0;
    long count = 0;
    TokenType last = TOKEN_NONE;
    char const* start = nullptr;
    for (;;) {
        TokenType type = _ovql_NextToken(h, &cursor, &start, &n);
        // A null start marks the end of the text, whatever type came with it. The type is stored
        // only after this test, so last keeps the type of the last real token.
        if (!start) break;
        last = type;
        ++count;
    }
    // A text without tokens leaves last at TOKEN_NONE and so counts as not ended.
    ended = last == TOKEN_DELIMITER;
    return count;
}

// sqlite3_exec calls this once for each row, with the values as text and a null pointer for SQL
// NULL. The return of 0 matters: anything else would abort the statement.
int SelectOne(void* seen, int columns, char** values, char**) {
    if (columns == 1 && values[0] && std::strcmp(values[0], "1") == 0) ++*static_cast<long*>(seen);
    return 0;
}

}  // namespace

int main() {
    OVQL* h = ovql_init(nullptr);
    if (!h) return 1;

    std::vector<std::string> statements;
    size_t bytes = 0;
    long expected_tokens = 0;
    for (int i = 0; i < kCopies; ++i)
        for (char const* s : kCorpus) {
            statements.emplace_back(s);
            bytes += statements.back().size();
        }
    // This untimed pass checks that both sides see each text as complete and fixes the token count
    // that every timed round must reproduce.
    for (auto const& s : statements) {
        bool ended = false;
        expected_tokens += Tokenize(h, s.c_str(), ended);
        if (!ended || sqlite3_complete(s.c_str()) != 1) {
            std::fprintf(stderr, "statement not complete: %s\n", s.c_str());
            return 1;
        }
    }

    std::vector<double> tOurs, tPeer;
    for (int r = 0; r < kRounds; ++r) {
        long tokens = 0, ended = 0, complete = 0;
        tOurs.push_back(ovbench::Seconds([&] {
            for (auto const& s : statements) {
                bool e = false;
                tokens += Tokenize(h, s.c_str(), e);
                ended += e;
            }
        }));
        tPeer.push_back(ovbench::Seconds([&] {
            for (auto const& s : statements) complete += sqlite3_complete(s.c_str());
        }));
        // The totals are compared outside the timed lambdas, so the check costs neither side time,
        // and summing them keeps the calls from being optimised away.
        if (tokens != expected_tokens || ended != long(statements.size()) || complete != long(statements.size())) {
            std::fprintf(stderr, "round %d: %ld tokens, %ld ended, %ld complete\n", r, tokens, ended, complete);
            return 1;
        }
    }
    char what[160];
    std::snprintf(what, sizeof what, "tokenizing %zu statements (%.1f MB, %ld tokens) vs sqlite3_complete:",
                  statements.size(), double(bytes) / 1e6, expected_tokens);
    ovbench::Report(what, "MB/s", double(bytes) / 1e6, tOurs, tPeer);

    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) return 1;
    constexpr long kCalls = 200000;
    // The vectors are used again for the second comparison; without the clear, the tokenizer's
    // times would be mixed into its report.
    tOurs.clear();
    tPeer.clear();
    for (int r = 0; r < kRounds; ++r) {
        long ok = 0, seen = 0;
        tOurs.push_back(ovbench::Seconds([&] {
            for (long i = 0; i < kCalls; ++i) ok += ovql_query(h, "COMMIT;") == 0;
        }));
        tPeer.push_back(ovbench::Seconds([&] {
            // The return value can be ignored because seen grows only when a row of "1" arrives,
            // so a failed call leaves seen below kCalls.
            for (long i = 0; i < kCalls; ++i) sqlite3_exec(db, "SELECT 1", SelectOne, &seen, nullptr);
        }));
        if (ok != kCalls || seen != kCalls) {
            std::fprintf(stderr, "round %d: %ld statements succeeded, %ld rows of 1\n", r, ok, seen);
            return 1;
        }
    }
    std::snprintf(what, sizeof what, "%ld statements: ovql_query(\"COMMIT;\") vs sqlite3_exec(\"SELECT 1\"):", kCalls);
    ovbench::Report(what, "k statements/s", double(kCalls) / 1e3, tOurs, tPeer);
    sqlite3_close(db);
    ovql_close(h);
    return 0;
}
