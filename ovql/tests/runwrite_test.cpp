// INSERT, REPLACE, UPDATE, DELETE and TRUNCATE end to end: statements through ovql_query on real
// table and index files, rows read back with SELECT and by dumping the files.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/session.h"
#include "core/filemngr.h"
#include "core/keyed.h"
#include "core/ovfile.h"
#include "core/stdio.h"
#include "core/tests/holder.h"
#include "ovql/catalog.h"
#include "ovql/engine.h"
#include "ovql/scan.h"
#include "ovql/tests/support/engine.h"
#include "ovql/tests/support/schema.h"
#include "ovql/tests/support/system.h"
#include "ovql/tests/support/tablefile.h"

using namespace ovqltest;

namespace {

// t: plain; u: a unique index and a set-to-now column; n: the refusals; a: auto-increment.
constexpr char kSchema[] =
    "base wr\n"
    "\n"
    "table\tt\tttab\n"
    "key\tk\tINTEGER(6)\tNOT NULL\tNULL\tk\n"
    "data\ta\tINTEGER(6)\tNULL\tNULL\ta\n"
    "data\tb\tCHAR(10)\tNULL\tNULL\tb\n"
    "data\tc\tCHAR(10)\tNULL\t'dflt'\tc\n"
    "data\tx\tINTEGER(6)\tNULL\tNULL\tx\n"
    "\n"
    "table\tu\tutab\n"
    "key\tk\tINTEGER(6)\tNOT NULL\tNULL\tk\n"
    "data\tb\tCHAR(10)\tNULL\tNULL\tb\n"
    "data\tts\tUTIMESTAMP\tNULL\tNULL\tts\n"
    "indexu\tu_b\tub\tb\n"
    "\n"
    "table\tn\tntab\n"
    "key\tid\tINTEGER(6)\tNOT NULL\tNULL\tid\n"
    "data\tv\tINTEGER(6)\tNOT NULL\tNULL\tv\n"
    "data\tw\tINTEGERU(6)\tNULL\tNULL\tw\n"
    "data\ttxt\tVARCHAR(200)\tNULL\tNULL\ttxt\n"
    "\n"
    "table\ta\tatab\n"
    "keyauto\tid\tINTEGER(8)\tNOT NULL\tNULL\tid\n"
    "data\tname\tCHAR(10)\tNULL\tNULL\tname\n";

using Rows = std::vector<std::string>;

// The keys of a keyed file in order.
Rows Keys(char const* name) {
    Rows out;
    for (auto const& [key, record] : Records(name, false)) out.push_back(key);
    return out;
}

class RunWrite : public ::testing::Test {
protected:
    void SetUp() override {
        WriteSchema("wr", kSchema);
        ASSERT_EQ(ovql_select_db(h.get(), "wr"), 0) << h->message;
        ASSERT_TRUE(MakeKeyed("ttab", 6, 60, {}));
        ASSERT_TRUE(MakeKeyed("utab", 6, 40, {}));
        ASSERT_TRUE(MakeKeyed("ub", 10, 10, {}));
        ASSERT_TRUE(MakeKeyed("ntab", 6, 40, {}));
        ASSERT_TRUE(MakeKeyed("atab", 8, 20, {}));
        ovrin::FileMngr->iLockTimeout = 0;
    }
    void TearDown() override {
        _ovql_SetSystemVar("FOREIGN_KEY_CHECKS", "1");
        _ovql_SetSystemVar("UNIQUE_CHECKS", "1");
    }

    // A statement's code; its message head in message_.
    int Q(std::string const& text) {
        int code = ovql_query(h.get(), text.c_str());
        message_ = code ? Head(h->message) : std::string();
        return code;
    }
    // The rows of a SELECT, cells joined by "|".
    Rows Select(std::string const& text) {
        return SelectRows(h.get(), text);
    }
    std::string Info() {
        char const* info = ovql_info(h.get());
        return info ? info : "(null)";
    }

    Handle h;
    std::string message_;
};

// ---------------------------------------------------------------- INSERT

TEST_F(RunWrite, InsertCountsItsRowsAndStoresThemInSchemaOrder) {
    ASSERT_EQ(Q("INSERT INTO t VALUES (1, 10, 'x', 'y', 5), (2, 20, 'z', NULL, 6), (3, 30, NULL, 'w', 7);"), 0)
        << message_;
    EXPECT_EQ(Info(), "Records: 3 Duplicates: 0 Warnings: 0");
    EXPECT_EQ(ovql_affected_rows(h.get()), 3u);
    // The row without a value for c takes its default; b without one stays empty.
    EXPECT_EQ(Select("SELECT k, a, b, c, x FROM t;"),
              (Rows{"     1|10|x|y|5", "     2|20|z|dflt|6", "     3|30||w|7"}));
    // The key is the hidden column's text; nothing else goes into it.
    EXPECT_EQ(Dump("ttab", false).size(), 3u);
    EXPECT_EQ(Dump("ttab", false)[0].substr(0, 7), "     1=");
}

// A doubled quote in a literal is one quote of its text, as a quote after a backslash is: in the
// values of INSERT, the SET list of UPDATE, a condition and a constant of the select list.
TEST_F(RunWrite, DoubledQuotesAreOneQuoteInEveryLiteral) {
    ASSERT_EQ(Q("INSERT INTO t (k, b, c) VALUES (1, 'd''Arc', 'O\\'Brien'), (2, '''', 'x''''y');"), 0) << message_;
    ASSERT_EQ(Q("UPDATE t SET c = 'it''s' WHERE b = 'd''Arc';"), 0) << message_;
    EXPECT_EQ(Select("SELECT k, b, c FROM t;"), (Rows{"     1|d'Arc|it's", "     2|'|x''y"}));
    EXPECT_EQ(Select("SELECT 'it''s', CONCAT(b, '''s'), 'O\\'B', 'a\\\\b' FROM t WHERE k = 1;"),
              (Rows{"it's|d'Arc's|O'B|a\\b"}));
    EXPECT_EQ(Select("SELECT k FROM t WHERE c LIKE '%''%';"), (Rows{"     1", "     2"}));
    // An open literal is still refused, its doubled quote included.
    EXPECT_EQ(Q("UPDATE t SET c = 'it'' WHERE k = 1;"), 1000);
}

TEST_F(RunWrite, ColumnsNotNamedTakeNullOrTheirDefault) {
    struct Case {
        char const* statement;
        Rows rows;
    } const cases[] = {
        {"INSERT INTO t (k, a) VALUES (1, 1);", {"     1|1||dflt|"}},
        // Every row's cells are freed first: the second row gets the default too.
        {"INSERT INTO t (k, c) VALUES (1, 'mine'), (2, NULL);", {"     1|||mine|", "     2|||dflt|"}},
        {"INSERT INTO t (k, c) VALUES (1, NULL), (2, NULL);", {"     1|||dflt|", "     2|||dflt|"}},
        {"INSERT INTO t (k, a) VALUES (1, 5), (2, NULL);", {"     1|5||dflt|", "     2|||dflt|"}},
        {"INSERT INTO t SET k = 4, b = 'set';", {"     4||set|dflt|"}},
    };
    for (Case const& c : cases) {
        ASSERT_TRUE(MakeKeyed("ttab", 6, 60, {}));
        ASSERT_EQ(Q(c.statement), 0) << c.statement << " " << message_;
        EXPECT_EQ(Select("SELECT k, a, b, c, x FROM t;"), c.rows) << c.statement;
    }
}

// A row that gives every column a value is stored as it would be alone in its statement,
// whatever the rows before it left in the cells: the files are the same byte for byte.
TEST_F(RunWrite, EveryRowOfAStatementIsStoredAsItWouldBeAlone) {
    struct Case {
        char const* head;
        Rows rows;
    } const cases[] = {
        {"INSERT INTO t (k, a, b, c, x) VALUES ",
         {"(1, 10, 'x', 'y', 5)", "(2, NULL, 'z', NULL, 6)", "(3, 30, 'w', 'v', 7)", "('4', '40', 12, 13, '8')",
          "(5, 50, NULL, NULL, NULL)", "(6, 60, 'u', 't', 9)"}},
        {"INSERT INTO t (x, c, b, a, k) VALUES ", {"(1, 'c1', 'b1', 11, 9)", "(NULL, NULL, NULL, NULL, 8)", "(2, 'c2', 'b2', 12, 7)"}},
        {"INSERT INTO t (k, b) VALUES ", {"(1, 'only')", "(2, 'b')"}},
        {"REPLACE INTO t (k, a, b, c, x) VALUES ", {"(1, 1, 'r', NULL, 1)", "(2, 2, 's', 'given', 2)"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.head);
        ASSERT_TRUE(MakeKeyed("ttab", 6, 60, {}));
        for (std::string const& row : c.rows) ASSERT_EQ(Q(c.head + row + ";"), 0) << row << " " << message_;
        Rows alone = Dump("ttab", false);
        Rows shown = Select("SELECT k, a, b, c, x FROM t;");
        ASSERT_TRUE(MakeKeyed("ttab", 6, 60, {}));
        std::string all = c.head;
        for (size_t i = 0; i < c.rows.size(); ++i) all += (i ? ", " : "") + c.rows[i];
        ASSERT_EQ(Q(all + ";"), 0) << message_;
        EXPECT_EQ(Dump("ttab", false), alone);
        EXPECT_EQ(Select("SELECT k, a, b, c, x FROM t;"), shown);
    }
}

TEST_F(RunWrite, ADuplicateStopsThePlainInsertAndKeepsTheRowsBefore) {
    EXPECT_EQ(Q("INSERT INTO t (k) VALUES (1), (2), (2), (3);"), 1013);
    EXPECT_EQ(message_, "duplicate key |2|, stop inserting records into t");
    EXPECT_EQ(Select("SELECT k FROM t;"), (Rows{"     1", "     2"}));
}

TEST_F(RunWrite, ReplaceCountsOneForANewKeyAndTwoForAnExistingOne) {
    ASSERT_EQ(Q("REPLACE INTO t (k, a, b) VALUES (1, 1, 'one');"), 0) << message_;
    EXPECT_EQ(ovql_affected_rows(h.get()), 1u);
    EXPECT_EQ(Info(), "(null)");
    ASSERT_EQ(Q("REPLACE INTO t (k, a) VALUES (1, 9);"), 0) << message_;
    EXPECT_EQ(ovql_affected_rows(h.get()), 2u);
    EXPECT_EQ(Info(), "(null)");
    // Columns the statement does not name keep their stored values.
    EXPECT_EQ(Select("SELECT k, a, b FROM t;"), (Rows{"     1|9|one"}));
    // A key the statement rewrote already is not applied again, yet counts.
    ASSERT_EQ(Q("REPLACE INTO t (k, a) VALUES (1, 7), (1, 8);"), 0) << message_;
    EXPECT_EQ(ovql_affected_rows(h.get()), 3u);
    EXPECT_EQ(Select("SELECT k, a FROM t;"), (Rows{"     1|7"}));
}

TEST_F(RunWrite, InsertIgnoreAndOnDuplicateKeyUpdate) {
    ASSERT_EQ(Q("INSERT INTO t (k, a, b) VALUES (1, 1, 'one'), (2, 2, 'two');"), 0) << message_;
    ASSERT_EQ(Q("INSERT IGNORE INTO t (k, a) VALUES (1, 10), (3, 30), (2, 20);"), 0) << message_;
    EXPECT_EQ(Info(), "Records: 1 Duplicates: 0 Warnings: 2");
    EXPECT_EQ(ovql_warning_count(h.get()), 2u);
    EXPECT_EQ(Select("SELECT k, a FROM t;"), (Rows{"     1|1", "     2|2", "     3|30"}));

    ASSERT_EQ(Q("INSERT INTO t (k, a, b) VALUES (2, 99, 'no') ON DUPLICATE KEY UPDATE b = 'dup', x = 4;"), 0)
        << message_;
    EXPECT_EQ(Info(), "Records: 2 Duplicates: 1 Warnings: 0");
    EXPECT_EQ(Select("SELECT k, a, b, x FROM t WHERE k = 2;"), (Rows{"     2|2|dup|4"}));
    // A new key goes in as a plain insert.
    ASSERT_EQ(Q("INSERT INTO t (k, a) VALUES (5, 5) ON DUPLICATE KEY UPDATE a = 0;"), 0) << message_;
    EXPECT_EQ(Info(), "Records: 1 Duplicates: 0 Warnings: 0");
}

// A row that meets its key and rewrites the record moves the record's index entry: the old
// entry goes, so its value is free for another row at once.
TEST_F(RunWrite, ARewriteOnAnExistingKeyMovesItsIndexEntry) {
    struct Case {
        char const* rewrite;
        Rows keys;  // of the unique index afterwards
        Rows rows;
    } const cases[] = {
        {"REPLACE INTO u (k, b) VALUES (1, 'uno');", {"two       ", "uno       "}, {"     1|uno", "     2|two"}},
        {"INSERT INTO u (k, b) VALUES (1, 'x') ON DUPLICATE KEY UPDATE b = 'uno';",
         {"two       ", "uno       "},
         {"     1|uno", "     2|two"}},
        // A new key and an existing one in the same statement.
        {"REPLACE INTO u (k, b) VALUES (3, 'three'), (1, 'uno');",
         {"three     ", "two       ", "uno       "},
         {"     1|uno", "     2|two", "     3|three"}},
        // The same value again leaves the entry as it was.
        {"REPLACE INTO u (k, b) VALUES (1, 'one');", {"one       ", "two       "}, {"     1|one", "     2|two"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.rewrite);
        ASSERT_EQ(Q("DELETE FROM u;"), 0) << message_;
        ASSERT_EQ(Q("INSERT INTO u (k, b) VALUES (1, 'one'), (2, 'two');"), 0) << message_;
        ASSERT_EQ(Q(c.rewrite), 0) << message_;
        EXPECT_EQ(Keys("ub"), c.keys);
        EXPECT_EQ(Select("SELECT k, b FROM u;"), c.rows);
        // A value given up is free for a new row; one still held is refused.
        bool freed = std::find(c.keys.begin(), c.keys.end(), "one       ") == c.keys.end();
        EXPECT_EQ(Q("INSERT INTO u (k, b) VALUES (9, 'one');"), freed ? 0 : 1025) << message_;
        EXPECT_EQ(Q("INSERT INTO u (k, b) VALUES (8, 'two');"), 1025);
    }
}

TEST_F(RunWrite, AutoIncrementFollowsTheCounterAndTheFile) {
    ASSERT_EQ(Q("INSERT INTO a (name) VALUES ('a'), ('b');"), 0) << message_;
    EXPECT_EQ(ovql_insert_id(h.get()), 2u);
    EXPECT_EQ(Select("SELECT id, name FROM a;"), (Rows{"       1|a", "       2|b"}));
    // A value given is stored as it is; NULL asks for the next one.
    ASSERT_EQ(Q("INSERT INTO a VALUES (7, 'g');"), 0) << message_;
    ASSERT_EQ(Q("INSERT INTO a VALUES (NULL, 'h');"), 0) << message_;
    EXPECT_EQ(ovql_insert_id(h.get()), 8u);
    // A fresh catalogue knows no counter: the file's highest key decides.
    ASSERT_EQ(Q("DELETE FROM a WHERE id = 8;"), 0) << message_;
    ASSERT_EQ(ovql_select_db(h.get(), "wr"), 0);
    ASSERT_EQ(Q("INSERT INTO a (name) VALUES ('i');"), 0) << message_;
    EXPECT_EQ(ovql_insert_id(h.get()), 8u);
    EXPECT_EQ(Select("SELECT id FROM a;"), (Rows{"       1", "       2", "       7", "       8"}));
}

TEST_F(RunWrite, BadRowsStopTheStatementAndKeepTheRowsBefore) {
    struct Case {
        char const* statement;
        int code;
        char const* message;
    } const cases[] = {
        {"INSERT INTO n (id, v) VALUES (1, 1), (2, NULL), (3, 3);", 1020, "column n.v can't be null"},
        {"INSERT INTO n (id, w) VALUES (1, 1), (2, 2);", 1020, "column n.v can't be null"},
        {"INSERT INTO n (id, v, w) VALUES (1, 1, 1), (2, 2, '-2'), (3, 3, 3);", 1032, "w can't be less than zero"},
        {"INSERT INTO n (id, v, txt) VALUES (1, 1, 'short'), (2, 2, "
         "'a text much longer than the forty bytes of the record'), (3, 3, '');",
         1014, "truncated record for key |     2|, needs 62 bytes, 40 allowed, no records inserted or updated"},
    };
    for (Case const& c : cases) {
        ASSERT_TRUE(MakeKeyed("ntab", 6, 40, {}));
        EXPECT_EQ(Q(c.statement), c.code) << c.statement;
        EXPECT_EQ(message_, c.message) << c.statement;
        Rows kept = c.code == 1020 && std::strstr(c.statement, "(id, w)") ? Rows{} : Rows{"     1"};
        EXPECT_EQ(Select("SELECT id FROM n;"), kept) << c.statement;
    }
}

// ---------------------------------------------------------------- UPDATE

TEST_F(RunWrite, UpdateCountsEveryMatchedRowAsChanged) {
    for (char const* checks : {"0", "1"}) {
        ASSERT_TRUE(MakeKeyed("ttab", 6, 60, {}));
        _ovql_SetSystemVar("FOREIGN_KEY_CHECKS", checks);
        ASSERT_EQ(Q("INSERT INTO t (k, a, b) VALUES (1, 5, 'x'), (2, 5, 'y'), (3, 6, 'z'), (4, 9, 'w');"), 0);
        ASSERT_EQ(Q("UPDATE t SET a = 5 WHERE k < 4;"), 0) << message_;
        // Rows that held the value already count as changed.
        EXPECT_EQ(Info(), "Rows matched: 3 Changed: 3 Warnings: 0") << checks;
        ASSERT_EQ(Q("UPDATE t SET b = 'new', x = 1 WHERE a = 5 LIMIT 2;"), 0) << message_;
        // Changed during the scan, the rows stop at LIMIT; stored, every passing row is matched.
        EXPECT_EQ(Info(), *checks == '0' ? "Rows matched: 2 Changed: 2 Warnings: 0"
                                          : "Rows matched: 3 Changed: 2 Warnings: 0")
            << checks;
        EXPECT_EQ(Select("SELECT k, a, b, x FROM t;"),
                  (Rows{"     1|5|new|1", "     2|5|new|1", "     3|5|z|", "     4|9|w|"}))
            << checks;
    }
}

TEST_F(RunWrite, UpdateInOrderWithLimitRewritesTheFirstRowsOfThatOrder) {
    ASSERT_EQ(Q("INSERT INTO t (k, x) VALUES (1, 30), (2, 10), (3, 20), (4, 40);"), 0);
    ASSERT_EQ(Q("UPDATE t SET a = 1 ORDER BY x LIMIT 2;"), 0) << message_;
    EXPECT_EQ(Info(), "Rows matched: 4 Changed: 2 Warnings: 0");
    EXPECT_EQ(Select("SELECT k, a FROM t;"), (Rows{"     1|", "     2|1", "     3|1", "     4|"}));
}

TEST_F(RunWrite, UpdateKeepsUniqueKeysAndStampsTheTime) {
    ASSERT_EQ(Q("INSERT INTO u (k, b) VALUES (1, 'one'), (2, 'two');"), 0) << message_;
    // The set-to-now column took the insert's time; an update not naming it takes its own.
    ASSERT_EQ(Q("UPDATE u SET ts = 100 WHERE k = 2;"), 0) << message_;
    EXPECT_EQ(Select("SELECT ts FROM u WHERE k = 2;"), (Rows{"100"}));
    // The engine stamps from the precise clock; time() reads a coarse one that can lag it on a
    // loaded machine, so the bounds come from the same clock as the stamp.
    auto now = [] {
        timespec t {};
        clock_gettime(CLOCK_REALTIME, &t);
        return t.tv_sec;
    };
    time_t before = now();
    ASSERT_EQ(Q("UPDATE u SET b = 'deux' WHERE k = 2;"), 0) << message_;
    Rows ts = Select("SELECT ts FROM u WHERE k = 2;");
    ASSERT_EQ(ts.size(), 1u);
    EXPECT_GE(std::stod(ts[0]), double(before));
    EXPECT_LE(std::stod(ts[0]), double(now() + 1));
    // Its own unique key passes; another record's is refused.
    ASSERT_EQ(Q("UPDATE u SET b = 'deux' WHERE k = 2;"), 0) << message_;
    EXPECT_EQ(Q("UPDATE u SET b = 'one' WHERE k = 2;"), 1025);
    EXPECT_EQ(message_, "key 'one       ' already exists in index u_b");
    EXPECT_EQ(Keys("ub"), (Rows{"deux      ", "one       "}));
    EXPECT_EQ(Select("SELECT k, b FROM u;"), (Rows{"     1|one", "     2|deux"}));
}

// ---------------------------------------------------------------- DELETE and TRUNCATE

TEST_F(RunWrite, DeleteWithLimitDeletesDuringTheScan) {
    ASSERT_EQ(Q("INSERT INTO t (k, x) VALUES (1, 30), (2, 10), (3, 20), (4, 40);"), 0);
    _ovql_SetSystemVar("FOREIGN_KEY_CHECKS", "0");
    _ovql_nRecordsRead = 0;
    ASSERT_EQ(Q("DELETE FROM t LIMIT 2;"), 0) << message_;
    EXPECT_EQ(ovql_affected_rows(h.get()), 2u);
    EXPECT_EQ(h->query->rows_kept, 0u);
    // The scan stopped at the second row.
    EXPECT_EQ(_ovql_nRecordsRead, 2u);
    EXPECT_EQ(Select("SELECT k FROM t;"), (Rows{"     3", "     4"}));
}

TEST_F(RunWrite, DeleteInOrderDeletesTheFirstRowsOfThatOrderAfterTheScan) {
    for (char const* checks : {"0", "1"}) {
        ASSERT_TRUE(MakeKeyed("ttab", 6, 60, {}));
        _ovql_SetSystemVar("FOREIGN_KEY_CHECKS", checks);
        ASSERT_EQ(Q("INSERT INTO t (k, x) VALUES (1, 30), (2, 10), (3, 20), (4, 40);"), 0);
        ASSERT_EQ(Q("DELETE FROM t ORDER BY x LIMIT 2;"), 0) << message_;
        EXPECT_EQ(ovql_affected_rows(h.get()), 2u);
        EXPECT_EQ(Select("SELECT k FROM t;"), (Rows{"     1", "     4"})) << checks;
        ASSERT_EQ(Q("DELETE FROM t WHERE x > 35;"), 0) << message_;
        EXPECT_EQ(Select("SELECT k FROM t;"), (Rows{"     1"})) << checks;
    }
}

TEST_F(RunWrite, DeleteRemovesTheIndexEntries) {
    ASSERT_EQ(Q("INSERT INTO u (k, b) VALUES (1, 'one'), (2, 'two'), (3, 'three');"), 0) << message_;
    ASSERT_EQ(Q("DELETE FROM u WHERE k = 2;"), 0) << message_;
    EXPECT_EQ(Keys("ub"), (Rows{"one       ", "three     "}));
    // The key is free again.
    ASSERT_EQ(Q("INSERT INTO u (k, b) VALUES (4, 'two');"), 0) << message_;
}

TEST_F(RunWrite, TruncateOfATableNothingRefersToEmptiesItWithoutAChannel) {
    ASSERT_EQ(Q("INSERT INTO u (k, b) VALUES (1, 'one'), (2, 'two');"), 0) << message_;
    int channels = OpenChannels();
    ASSERT_EQ(Q("TRUNCATE TABLE u;"), 0) << message_;
    EXPECT_EQ(OpenChannels(), channels);
    EXPECT_EQ(ovql_affected_rows(h.get()), 0u);
    EXPECT_TRUE(Dump("utab", false).empty());
    EXPECT_TRUE(Keys("ub").empty());
    ASSERT_EQ(Q("INSERT INTO u (k, b) VALUES (1, 'one');"), 0) << message_;
}

// ---------------------------------------------------------------- other processes

// Another process with a session slot of its own, holding record k of t for holdMs.
std::unique_ptr<Holder> HoldRecord(char const* key, int holdMs) {
    if (!ovrin::t_PidInit()) return nullptr;
    std::string k = key;
    return std::make_unique<Holder>(
        [k] {
            ::setsid();
            if (ovrin::t_SetHighPid("ovuser1", "holder") <= 0) ::_exit(2);
            ovrin::OVFILE* f = ovrin::c_fopen("ttab", "i+");
            char rec[64];
            if (!f || ovrin::readk(f, k.c_str(), rec) <= 0) ::_exit(3);
        },
        holdMs);
}

TEST_F(RunWrite, AHeldRecordIsWaitedForThenWritten) {
    ASSERT_EQ(Q("INSERT INTO t (k, a) VALUES (1, 1), (2, 2);"), 0) << message_;
    auto holder = HoldRecord("     2", 0);
    ASSERT_TRUE(holder && holder->Ready());
    int slot = ovrin::t_FindPid(holder->Pid());
    // Held past the lock time-out: the statement tells it and gives up, writing nothing.
    ::testing::internal::CaptureStdout();
    int code = Q("REPLACE INTO t (k, a) VALUES (2, 20);");
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 1015);
    EXPECT_EQ(message_, "readk failed on table/index t with key |     2|: record locked by pid " + std::to_string(slot) +
                            " for more than the lock time-out (10 s)");
    EXPECT_EQ(out, "record |     2| from table or index t locked by pid " + std::to_string(slot) + "\n");
    EXPECT_EQ(Select("SELECT k, a FROM t;"), (Rows{"     1|1", "     2|2"}));
    // Let go, it is written.
    holder->Release();
    ASSERT_EQ(Q("REPLACE INTO t (k, a) VALUES (2, 20);"), 0) << message_;
    EXPECT_EQ(Select("SELECT k, a FROM t;"), (Rows{"     1|1", "     2|20"}));
}

// The scan of an UPDATE whose rows are written after it waits for a record another process
// holds and judges the record its holder leaves: here none, the holder deletes it before letting
// go, so the row is neither matched nor written.
TEST_F(RunWrite, AnUpdateScanWaitsForAHeldRecordAndSeesWhatItsHolderLeft) {
    ASSERT_EQ(Q("INSERT INTO t (k, a) VALUES (1, 1), (2, 2), (3, 3);"), 0) << message_;
    ASSERT_TRUE(ovrin::t_PidInit());
    int up[2];
    ASSERT_EQ(::pipe(up), 0);
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(up[0]);
        ::setsid();
        if (ovrin::t_SetHighPid("ovuser1", "holder") <= 0) ::_exit(2);
        ovrin::OVFILE* f = ovrin::c_fopen("ttab", "i+");
        char rec[64];
        if (!f || ovrin::readk(f, "     2", rec) <= 0) ::_exit(3);
        char c = 1;
        if (::write(up[1], &c, 1) != 1) ::_exit(4);
        ::usleep(700 * 1000);
        ::_exit(ovrin::deletek(f, "     2") > 0 ? 0 : 5);
    }
    ::close(up[1]);
    char c = 0;
    ASSERT_EQ(::read(up[0], &c, 1), 1);
    ::close(up[0]);
    ::testing::internal::CaptureStdout();
    int code = Q("UPDATE t SET a = 7;");
    ::testing::internal::GetCapturedStdout();
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(code, 0) << message_;
    EXPECT_EQ(Info(), "Rows matched: 2 Changed: 2 Warnings: 0");
    EXPECT_EQ(Select("SELECT k, a FROM t;"), (Rows{"     1|7", "     3|7"}));
}

TEST_F(RunWrite, SigtermStopsALongInsertAtARowBoundary) {
    std::string text = "INSERT INTO t (k, a) VALUES ";
    for (int i = 1; i <= 40000; ++i) text += (i > 1 ? ", (" : "(") + std::to_string(i) + ", " + std::to_string(i) + ")";
    text += ";";
    struct stat st {};
    ASSERT_EQ(::stat("ttab.dat", &st), 0);
    off_t empty = st.st_size;
    int channels = OpenChannels();
    Stopped run = TermWhenUnderWay(
        [&] {
            int code = ovql_query(h.get(), text.c_str());
            bool eintr = std::strstr(h->message, std::strerror(EINTR)) != nullptr;
            return code == 1011 && eintr && OpenChannels() == channels ? 0 : 1;
        },
        // Once some rows are in, the statement is asked to stop.
        [&](pid_t) { return ::stat("ttab.dat", &st) == 0 && st.st_size >= empty + 64 * 1024; });
    EXPECT_TRUE(run.under_way);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    // Every record written is whole and they are the first ones of the statement.
    Rows rows = Select("SELECT k, a FROM t;");
    ASSERT_GT(rows.size(), 0u);
    ASSERT_LT(rows.size(), 40000u);
    for (size_t i = 0; i < rows.size(); ++i)
        ASSERT_EQ(rows[i], std::string(5 - std::to_string(i + 1).size() + 1, ' ') + std::to_string(i + 1) + "|" +
                               std::to_string(i + 1));
}

}  // namespace
