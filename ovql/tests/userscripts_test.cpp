// Scripts as a user types them: a small schema made with CREATE statements, rows put in with
// INSERT, changes made, then a SELECT whose rows are compared with those SQLite gives on the same
// data (written out here). The rows are read as a client program reads them, through a stored
// result, each cell trimmed of the blanks its column format puts around it (a NULL reads as the
// empty text there).
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovql/catalog.h"
#include "ovql/engine.h"
#include "ovql/tests/support/engine.h"
#include "ovql/tests/support/schema.h"
#include "ovql/tests/support/system.h"
#include "ovql/tests/support/tablefile.h"
#include "tests/support/sandbox.h"

using namespace ovqltest;

namespace {

using Rows = std::vector<std::string>;

// The rows of one statement as a client reads them; a failed statement gives the one row
// "error <code> <message head>".
Rows Run(OVQL* ovql, std::string const& text) { return StoredRows(ovql, text); }

// One row of a test table. The query need not be a SELECT: a case that checks a refusal puts the
// refused INSERT, UPDATE or CREATE TRIGGER here and expects its one error row, and a statement
// that succeeds without returning rows is matched by an empty list.
struct Case {
    // Printed with each failure of the case. It is a label only, so two cases may share one, as
    // the two "a refused update leaves nothing behind" cases do.
    char const* what;
    std::vector<std::string> script;  // each statement must succeed, or fail when it starts with '!'
    // Run once, after the whole script has gone as marked; it takes no '!' mark, since an expected
    // error is written in want instead.
    std::string query;
    // Cells are joined with '|', so "3|" is a row whose second cell is NULL. The comparison is
    // between vectors, so the order of the rows counts even where the query has no ORDER BY; such
    // cases also fix the order of the scan.
    Rows want;
};

// The table files of the cases before: they lie in the working directory, drive s.
void RemoveTableFiles() {
    // The walk does not go down into directories, and only regular files are removed, so the ovql
    // directory under kDisk stays, with whatever it holds. A case is therefore kept apart from the
    // earlier ones by two things together: this removal and the fresh database name in RunCases.
    for (auto const& entry : std::filesystem::directory_iterator(kDisk))
        if (entry.is_regular_file()) std::filesystem::remove(entry.path());
}

// Each case in a database of its own, made by the script's first statements.
void RunCases(std::vector<Case> const& cases) {
    // Static, so the count runs on over all calls in the process: if the first test uses us1 to
    // us5, the next one starts at us6. A counter that began anew in each call would make CREATE
    // DATABASE meet names already used.
    static int number = 0;
    for (Case const& c : cases) {
        // This must come before the handle is made. The handle of the previous case is local to
        // its turn of the loop and is destroyed by now, so the files are not removed while this
        // loop still holds a handle that worked on them.
        RemoveTableFiles();
        ovtest::MakeDirs(kDisk + "ovql");
        // A new handle for each case, so that nothing an engine handle remembers from one case,
        // such as the database in use, can reach the next.
        Handle h;
        std::string db = "us" + std::to_string(++number);
        // An empty result means success, because a failed statement would give an error row.
        // ASSERT_EQ returns from RunCases at once, so a failure here or at USE also drops the
        // cases that follow in the list; a failed script statement below costs only its own case.
        ASSERT_EQ(Run(h.get(), "CREATE DATABASE " + db + ";"), Rows{}) << c.what;
        ASSERT_EQ(Run(h.get(), "USE " + db + ";"), Rows{}) << c.what;
        bool ready = true;
        for (std::string const& s : c.script) {
            // The mark is for the test only and is cut off by substr(1) before the statement is
            // run, so "!DELETE FROM cust ..." reaches the engine as "DELETE FROM cust ...".
            bool fails = !s.empty() && s[0] == '!';
            Rows r = Run(h.get(), fails ? s.substr(1) : s);
            // rfind with position 0 can match only at the very start, which makes this a test for
            // the prefix "error ". A script statement that returned a row beginning with that text
            // would count as failed.
            bool failed = !r.empty() && r[0].rfind("error ", 0) == 0;
            // The check works both ways: a statement that fails without the mark and a marked one
            // that goes through both stop the case. In the second situation there may be no row to
            // show, hence the empty text in the message.
            if (failed != fails) {
                ADD_FAILURE() << c.what << ": " << s << "\n" << (r.empty() ? "" : r[0]);
                // The break below leaves only the loop over the script, so the flag carries the
                // result out of it. Without it the query would run on half-made data and add a
                // second, misleading failure.
                ready = false;
                break;
            }
        }
        if (!ready) continue;
        // EXPECT_EQ rather than ASSERT_EQ lets the remaining cases run after a mismatch, so one
        // run shows every case that differs.
        EXPECT_EQ(Run(h.get(), c.query), c.want) << c.what << ": " << c.query;
    }
}

}  // namespace

// A statement walks each child table of its target as a branch of its own: the rows of one
// branch must not carry what an earlier statement left in a sibling's columns.
std::vector<std::string> const kShop = {
    "CREATE TABLE cust (code CHAR(2) NOT NULL, cname VARCHAR(12), PRIMARY KEY (code));",
    "CREATE TABLE ord (code CHAR(2) NOT NULL, line INT NOT NULL, item VARCHAR(8), PRIMARY KEY (code, line), "
    "CONSTRAINT fk_oc FOREIGN KEY (code) REFERENCES cust (code) ON DELETE CASCADE ON UPDATE CASCADE);",
    "CREATE TABLE memo (code CHAR(2) NOT NULL, seq INT NOT NULL, txt VARCHAR(8), PRIMARY KEY (code, seq), "
    "CONSTRAINT fk_mc FOREIGN KEY (code) REFERENCES cust (code) ON DELETE CASCADE ON UPDATE CASCADE);",
    "INSERT INTO cust VALUES ('AA','Alpha'),('BB','Beta'),('CC','Gamma');",
    "INSERT INTO ord VALUES ('AA',1,'nut'),('CC',1,'gear');",
    "INSERT INTO memo VALUES ('BB',1,'hold'),('BB',2,'two');",
};

// Joins two scripts, with the statements of b run after those of a. The first list is taken by
// value, so the insert grows a copy: shared scripts such as kShop and kNumbers stay as they are
// for the next case that builds on them.
std::vector<std::string> With(std::vector<std::string> a, std::vector<std::string> const& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Two child tables, ord and memo, hang on the same parent. The first scripts touch rows whose
// children lie in only one of them: AA and CC have rows in ord, BB has rows in memo. A mix-up
// between the branches would show as a lost, moved or altered row in the table that the statement
// had no business with.
TEST(UserScripts, SiblingChildTablesKeepTheirRows) {
    // Here ord cascades but memo restricts. AA has a memo row, so changing or deleting its code is
    // refused, while BB has only an ord row and can be deleted. The last statement updates the
    // same AA row without touching its key and must succeed, although a refusal on that row came
    // just before it.
    std::vector<std::string> restrict = {
        "CREATE TABLE cust (code CHAR(2) NOT NULL, cname VARCHAR(12), PRIMARY KEY (code));",
        "CREATE TABLE ord (code CHAR(2) NOT NULL, line INT NOT NULL, PRIMARY KEY (code, line), "
        "CONSTRAINT fk_oc FOREIGN KEY (code) REFERENCES cust (code) ON DELETE CASCADE ON UPDATE CASCADE);",
        "CREATE TABLE memo (code CHAR(2) NOT NULL, seq INT NOT NULL, PRIMARY KEY (code, seq), "
        "CONSTRAINT fk_mc FOREIGN KEY (code) REFERENCES cust (code) ON DELETE RESTRICT ON UPDATE RESTRICT);",
        "INSERT INTO cust VALUES ('AA','Alpha'),('BB','Beta');",
        "INSERT INTO ord VALUES ('BB',1);",
        "INSERT INTO memo VALUES ('AA',1);",
        "!UPDATE cust SET code='AZ' WHERE code='AA';",
        "UPDATE cust SET cname='Alpha' WHERE code='AA';",
    };
    // In the first case, deleting AA takes ord's AA row and moving CC to CZ takes ord's CC row
    // along, so memo must still hold both BB rows unchanged. The second case reads the other side,
    // where only CZ|1|gear is left. The first of the refused-update cases runs the UPDATE as its
    // query, so the empty list says that it gave no error; the next runs it in the script and
    // reads its effect.
    RunCases({
        {"cascades act on the children of the row only",
         With(kShop, {"UPDATE cust SET cname='Bee' WHERE code='BB';", "DELETE FROM cust WHERE code='AA';",
                      "UPDATE cust SET cname='Bee2' WHERE code='BB';", "UPDATE cust SET code='CZ' WHERE code='CC';"}),
         "SELECT memo.code, memo.seq, memo.txt FROM memo;",
         {"BB|1|hold", "BB|2|two"}},
        {"the moved parent takes its own children",
         With(kShop, {"UPDATE cust SET cname='Bee' WHERE code='BB';", "DELETE FROM cust WHERE code='AA';",
                      "UPDATE cust SET code='CZ' WHERE code='CC';"}),
         "SELECT code, line, item FROM ord;",
         {"CZ|1|gear"}},
        {"a refused update leaves nothing behind", restrict, "UPDATE cust SET cname='y' WHERE code='BB';", {}},
        {"a refused update leaves nothing behind", With(restrict, {"UPDATE cust SET cname='y' WHERE code='BB';"}),
         "SELECT code, cname FROM cust;",
         {"AA|Alpha", "BB|y"}},
        {"a refused delete leaves nothing behind",
         With(restrict, {"!DELETE FROM cust WHERE code='AA';", "DELETE FROM cust WHERE code='BB';"}),
         "SELECT code FROM cust;",
         {"AA"}},
    });
}

// A table whose key is one whole number is a direct file: its record numbers are the keys.
std::vector<std::string> const kNumbers = {
    "CREATE TABLE p (id INT NOT NULL, name VARCHAR(10), PRIMARY KEY (id));",
    "INSERT INTO p VALUES (1,'a'),(2,'b'),(6,'f'),(10,'j'),(11,'k');",
};

// The keys 1, 2, 6, 10 and 11 are chosen because text order differs from number order: as plain
// texts they would come as 1, 10, 11, 2, 6. Each wrong comparison therefore changes either the
// order of the rows or which of them a LIMIT or a range keeps.
TEST(UserScripts, NumbersSortAsNumbers) {
    // The second key column makes this a composite key, so its numbers are not record numbers and
    // may be negative, which a lone INT key refuses (see RecordNumberKeys). The column k2 has the
    // same value in each row, so only id decides the order.
    std::vector<std::string> keyed = {
        "CREATE TABLE s (id INT NOT NULL, k2 CHAR(1) NOT NULL, PRIMARY KEY (id, k2));",
        "INSERT INTO s VALUES (1,'a'),('-5','a'),(10,'a'),(2,'a'),('-40','a');",
    };
    // ORDER BY with LIMIT must also choose the rows that a change acts on. DELETE with LIMIT 2
    // takes 1 and 2 and leaves 6, 10 and 11; UPDATE in descending order with LIMIT 1 reaches only
    // 11. With text order the DELETE would have taken 1 and 10.
    RunCases({
        {"a range, then ORDER BY the key", kNumbers, "SELECT id FROM p WHERE id > 0 ORDER BY id;",
         {"1", "2", "6", "10", "11"}},
        {"ORDER BY the key, descending", kNumbers, "SELECT id FROM p ORDER BY id DESC;", {"11", "10", "6", "2", "1"}},
        {"ORDER BY the key with LIMIT", kNumbers, "SELECT id FROM p WHERE id > 1 ORDER BY id LIMIT 3;",
         {"2", "6", "10"}},
        {"DELETE the first two", With(kNumbers, {"DELETE FROM p ORDER BY id LIMIT 2;"}), "SELECT id FROM p;",
         {"6", "10", "11"}},
        {"UPDATE the last one", With(kNumbers, {"UPDATE p SET name='Z' ORDER BY id DESC LIMIT 1;"}),
         "SELECT id, name FROM p WHERE name = 'Z';",
         {"11|Z"}},
        {"signed keys of a keyed table", keyed, "SELECT id FROM s ORDER BY id;", {"-40", "-5", "1", "2", "10"}},
        {"signed keys, descending with LIMIT", keyed, "SELECT id FROM s ORDER BY id DESC LIMIT 2;", {"10", "2"}},
        {"a key range stops where the numbers do", kNumbers, "SELECT id FROM p WHERE id < 7;", {"1", "2", "6"}},
        {"a key range both ways", kNumbers, "SELECT id FROM p WHERE id >= 2 AND id <= 10;", {"2", "6", "10"}},
    });
}

// Key texts of signed numbers are blank-padded, and blanks sort before '-': the keys still order
// and compare as the numbers they hold.
TEST(UserScripts, NegativeKeysAreTheirNumbers) {
    // Table m has a single MEDIUMINT key yet holds 0, -3 and -40, so this key type is not bound to
    // the record number rule that INT and SMALLINT keys follow. Table t2 brings a DECIMAL key with
    // negative fractions, and c2 has negative numbers in both columns of its key.
    std::vector<std::string> script = {
        "CREATE TABLE m (k MEDIUMINT NOT NULL, v INT, PRIMARY KEY (k));",
        "INSERT INTO m VALUES (5,1),('-3',2),('-40',3),(0,4),(12,5);",
        "CREATE TABLE t2 (k2 DECIMAL(5,2) NOT NULL, d DATE, PRIMARY KEY (k2));",
        "INSERT INTO t2 VALUES ('-0.01','2000-01-01'),(2.5,'2000-01-02'),('-1.5','2000-01-03');",
        "CREATE TABLE c2 (a INT NOT NULL, b SMALLINT NOT NULL, x INT, PRIMARY KEY (a, b));",
        "INSERT INTO c2 VALUES (1,'-5',1),(1,3,2),(1,'-20',3),('-1',0,4),('-10',2,5),(2,7,6);",
    };
    // As padded key texts " -3" would sort before "-40", since a blank comes before '-', yet -40
    // is the smaller number; the range from -40 to below -3 must give just the row with v 3. In
    // the UPDATE that matches nothing, -1.50 is below -1.00 but not above -1.20, and -0.01 is not
    // below -1.00. Without the last condition -1.50 qualifies, as the next case shows.
    RunCases({
        {"above a negative text", script, "SELECT m.k FROM m WHERE m.k > '-4' ORDER BY m.k;", {"-3", "0", "5", "12"}},
        {"descending", script, "SELECT m.k FROM m ORDER BY m.k DESC;", {"12", "5", "0", "-3", "-40"}},
        {"between negatives", script, "SELECT m.v FROM m WHERE m.k >= '-40' AND m.k < '-3';", {"3"}},
        {"an UPDATE that matches nothing",
         With(script, {"UPDATE t2 SET d = '1900-03-01' WHERE t2.k2 <= 2.00 AND t2.k2 < '-1.00' AND t2.k2 > '-1.20';"}),
         "SELECT k2, d FROM t2 ORDER BY k2;", {"-1.50|2000-01-03", "-0.01|2000-01-01", "2.50|2000-01-02"}},
        {"an UPDATE below a negative text",
         With(script, {"UPDATE t2 SET d = '1900-03-01' WHERE t2.k2 <= 2.00 AND t2.k2 < '-1.00';"}),
         "SELECT k2, d FROM t2 ORDER BY k2;", {"-1.50|1900-03-01", "-0.01|2000-01-01", "2.50|2000-01-02"}},
        {"a DELETE above a negative text", With(script, {"DELETE FROM t2 WHERE t2.k2 >= '-1.00';"}),
         "SELECT k2 FROM t2;", {"-1.50"}},
        {"a composite key in order", script, "SELECT a, b FROM c2 ORDER BY a, b;",
         {"-10|2", "-1|0", "1|-20", "1|-5", "1|3", "2|7"}},
        {"the second column below zero", script, "SELECT x FROM c2 WHERE a = 1 AND b < 0 ORDER BY x;", {"1", "3"}},
        {"the first column below zero", script, "SELECT x FROM c2 WHERE a < 0 ORDER BY a DESC;", {"4", "5"}},
    });
}

// The join value sits in keys of different make on the two sides: p and s have a lone whole-number
// key, while c and sc have the number as the first part of a longer key. Table j carries the text
// in a data column and looks it up in the key of k. The lookup value has to be brought into the
// form of the key it is searched in.
TEST(UserScripts, JoinsOnWholeNumberAndTextKeys) {
    // The rows of p are inserted as 1, 2, 10, 3, so results in key order cannot come from the
    // order of the INSERT. Parent 3 has no row in c and 'zz' has no row in k; these are the rows
    // that tell an outer join from an inner one.
    std::vector<std::string> script = {
        "CREATE TABLE p (id INT NOT NULL, name VARCHAR(10), PRIMARY KEY (id));",
        "CREATE TABLE c (id INT NOT NULL, line INT NOT NULL, qty INT, PRIMARY KEY (id, line));",
        "CREATE TABLE s (id SMALLINT NOT NULL, name VARCHAR(10), PRIMARY KEY (id));",
        "CREATE TABLE sc (id SMALLINT NOT NULL, line INT NOT NULL, PRIMARY KEY (id, line));",
        "CREATE TABLE k (k CHAR(3) NOT NULL, v INT, PRIMARY KEY (k));",
        "CREATE TABLE j (n INT NOT NULL, k CHAR(3), PRIMARY KEY (n));",
        "CREATE TABLE vk (k VARCHAR(4) NOT NULL, v INT, PRIMARY KEY (k));",
        "INSERT INTO p VALUES (1,'a'),(2,'b'),(10,'j'),(3,'c');",
        "INSERT INTO c VALUES (1,1,5),(1,2,6),(2,1,7),(10,1,8);",
        "INSERT INTO s VALUES (1,'a'),(2,'b');",
        "INSERT INTO sc VALUES (1,1),(2,1),(2,2);",
        "INSERT INTO k VALUES ('ab',1),('cd',2);",
        "INSERT INTO vk VALUES ('ab',1),('abc',2);",
        "INSERT INTO j VALUES (1,'ab'),(2,'cd'),(3,'zz');",
    };
    // Shared by both orders of the FROM list, because which table is named first must change
    // neither the rows nor their order here. Parent 3 is missing since a join by WHERE drops a
    // parent without children.
    Rows pc = {"1|1", "1|2", "2|1", "10|1"};
    // The only column name p and c share is id, so NATURAL JOIN pairs them on that. In the LEFT
    // JOIN rows, 3 stands before 10, which also shows that the parent is walked in number order.
    RunCases({
        {"parent, then child", script, "SELECT p.id, c.line FROM p, c WHERE p.id = c.id;", pc},
        {"child, then parent", script, "SELECT p.id, c.line FROM c, p WHERE c.id = p.id;", pc},
        {"LEFT JOIN", script, "SELECT p.id, c.line FROM p LEFT JOIN c ON (p.id = c.id);",
         {"1|1", "1|2", "2|1", "3|", "10|1"}},
        // A parent without children is handed on with the child's columns NULL, as by every join.
        {"NATURAL JOIN", script, "SELECT p.id, c.line, c.qty FROM p NATURAL JOIN c;",
         {"1|1|5", "1|2|6", "2|1|7", "3||", "10|1|8"}},
        {"SMALLINT keys", script, "SELECT s.id, sc.line FROM s, sc WHERE s.id = sc.id;", {"1|1", "2|1", "2|2"}},
        {"a text key's LEFT JOIN", script, "SELECT j.n, k.v FROM j LEFT JOIN k ON (j.k = k.k);",
         {"1|1", "2|2", "3|"}},
        {"a CHAR key equal to its text", script, "SELECT v FROM k WHERE k = 'ab';", {"1"}},
        {"a CHAR key range", script, "SELECT v FROM k WHERE k > 'ab';", {"2"}},
    });
}

// A CHAR or VARCHAR key column reads as the text it was given, as a data column does: the blanks
// that fill its key text are no part of it, so it equals and joins the same text elsewhere.
TEST(UserScripts, TextKeysReadAsTheirTexts) {
    // The texts are shorter than their columns, such as 'ab' in a CHAR(3) key, so the key has
    // blanks to fill. The values also include texts that begin other texts, 'ab' with 'abc' and
    // 'bb' with 'bba', where a comparison that stops at the shorter length would find them equal.
    std::vector<std::string> script = {
        "CREATE TABLE k (k CHAR(3) NOT NULL, v INT, PRIMARY KEY (k));",
        "CREATE TABLE j (n INT NOT NULL, k CHAR(3), PRIMARY KEY (n));",
        "CREATE TABLE vk (k VARCHAR(4) NOT NULL, v INT, PRIMARY KEY (k));",
        "CREATE TABLE jv (n INT NOT NULL, k VARCHAR(4), PRIMARY KEY (n));",
        "CREATE TABLE v (a INT NOT NULL, b VARCHAR(4) NOT NULL, x INT, PRIMARY KEY (a, b));",
        "INSERT INTO k VALUES ('ab',1),('cd',2);",
        "INSERT INTO j VALUES (1,'ab'),(2,'cd'),(3,'zz');",
        "INSERT INTO vk VALUES ('ab',1),('abc',2),('b',3);",
        "INSERT INTO jv VALUES (1,'ab'),(2,'abc'),(3,'zz');",
        "INSERT INTO v VALUES (1,'a',1),(1,'bb',2),(1,'bba',3),(1,'c',4),(2,'a',5);",
    };
    // LENGTH gives 2 for 'ab' in the CHAR(3) key, so the fill is not counted, and 'ab ' with its
    // own blank does not equal it; only the row with v 2 comes back there. For the ranges, 'bb'
    // lies below 'bba': above 'bb' gives x 3 and 4, at most 'bb' gives 1 and 2. After 'bb' becomes
    // 'bz' the row must move in the key order, to between 'bba' and 'c'.
    RunCases({
        {"a CHAR key against a data column", script, "SELECT j.n, k.v FROM j, k WHERE j.k = k.k;", {"1|1", "2|2"}},
        {"the key's table first", script, "SELECT j.n, k.v FROM k, j WHERE k.k = j.k;", {"1|1", "2|2"}},
        {"both texts shown", script, "SELECT k.k, j.k, LENGTH(k.k) FROM k, j WHERE k.k = j.k;", {"ab|ab|2", "cd|cd|2"}},
        {"a text with a blank at its end", script, "SELECT v FROM k WHERE k = 'ab ' OR v = 2;", {"2"}},
        {"a VARCHAR key's length", script, "SELECT k, LENGTH(k) FROM vk;", {"ab|2", "abc|3", "b|1"}},
        {"a VARCHAR key equal to a shorter text", script, "SELECT v FROM vk WHERE k = 'ab';", {"1"}},
        {"a VARCHAR key range", script, "SELECT v FROM vk WHERE k > 'ab';", {"2", "3"}},
        {"a VARCHAR key below a text", script, "SELECT v FROM vk WHERE k < 'abc';", {"1"}},
        {"a VARCHAR key against a data column", script, "SELECT jv.n, vk.v FROM jv, vk WHERE jv.k = vk.k;",
         {"1|1", "2|2"}},
        {"a VARCHAR key's LEFT JOIN", script, "SELECT jv.n, vk.v FROM jv LEFT JOIN vk ON (jv.k = vk.k);",
         {"1|1", "2|2", "3|"}},
        // The second column of a composite key, alone and after an equality on the first.
        {"below, second key column", script, "SELECT x FROM v WHERE b < 'bb';", {"1", "5"}},
        {"below, after an equality", script, "SELECT x FROM v WHERE a = 1 AND b < 'bb';", {"1"}},
        {"at most", script, "SELECT x FROM v WHERE a = 1 AND b <= 'bb';", {"1", "2"}},
        {"above", script, "SELECT x FROM v WHERE a = 1 AND b > 'bb';", {"3", "4"}},
        {"at least", script, "SELECT x FROM v WHERE a = 1 AND b >= 'bb';", {"2", "3", "4"}},
        {"equal, after an equality", script, "SELECT x FROM v WHERE a = 1 AND b = 'bb';", {"2"}},
        {"equal, second key column", script, "SELECT x FROM v WHERE b = 'bb';", {"2"}},
        {"a changed key", With(script, {"UPDATE v SET b = 'bz' WHERE a = 1 AND b = 'bb';"}),
         "SELECT b, x FROM v WHERE a = 1 AND b > 'b';", {"bba|3", "bz|2", "c|4"}},
    });
}

// The literal is a text while the column is a number, date or time, as key and as data column. The
// comparison has to go by the column's type, not by the characters.
TEST(UserScripts, TextsAgainstNumberAndDateColumns) {
    // The oid values have different digit counts on purpose of the range case: as a number 200 is
    // below 1005, but as a text "200" is above "1005". In d, row 2 has a DATETIME of exactly
    // midnight, which is the bound used by the range on ts.
    std::vector<std::string> orders = {
        "CREATE TABLE orders (oid INT NOT NULL, status CHAR(1), PRIMARY KEY (oid));",
        "CREATE TABLE lines (oid INT NOT NULL, line INT NOT NULL, qty INT, PRIMARY KEY (oid, line));",
        "CREATE TABLE d (id INT NOT NULL, odate DATE, t TIME, ts DATETIME, price DECIMAL(8,2), PRIMARY KEY (id));",
        "CREATE TABLE dk (d DATE NOT NULL, n INT, PRIMARY KEY (d));",
        "INSERT INTO orders VALUES (1005,'A'),(1390,'A'),(200,'A');",
        "INSERT INTO lines VALUES (1005,1,1),(1390,1,2);",
        "INSERT INTO d VALUES (1,'2023-05-07','12:34:56','2023-05-07 10:00:00',1.5),"
        "(2,'2024-06-01','01:00:00','2024-06-01 00:00:00',2.25),(3,'2024-07-02','00:00:01','2024-07-02 12:00:00',3);",
        "INSERT INTO dk VALUES ('2023-05-07',1),('2024-06-01',2);",
    };
    // The strict bound on ts leaves row 2 out, since its value equals the bound, and keeps row 3.
    // In the trigger case, the UPDATE changes one row of lines, so new.oid is 1005 and only that
    // order turns to X; a trigger that read the wrong value from the key column would mark another
    // order or none.
    RunCases({
        {"a number with blanks, =", orders, "SELECT oid FROM orders WHERE oid = ' 1005';", {"1005"}},
        {"a number with blanks, >=", orders, "SELECT oid FROM orders WHERE oid >= '  1390';", {"1390"}},
        {"a number as text, <", orders, "SELECT oid FROM orders WHERE oid < '1005';", {"200"}},
        {"a key column against a data column", orders, "SELECT orders.oid FROM orders, lines WHERE orders.oid = lines.oid AND lines.qty = 2;",
         {"1390"}},
        {"a trigger gives the key column's value",
         With(orders, {"CREATE TRIGGER tl AFTER UPDATE ON lines FOR EACH ROW UPDATE orders SET status='X' WHERE oid = new.oid;",
                       "UPDATE lines SET qty = 9 WHERE oid = 1005;"}),
         "SELECT oid, status FROM orders;",
         {"200|A", "1005|X", "1390|A"}},
        {"a DATE against its text", orders, "SELECT id FROM d WHERE odate = '2023-05-07';", {"1"}},
        {"a DATE range", orders, "SELECT id FROM d WHERE odate >= '2024-06-01';", {"2", "3"}},
        {"a DATETIME range", orders, "SELECT id FROM d WHERE ts > '2024-06-01 00:00:00';", {"3"}},
        {"a TIME against its text", orders, "SELECT id FROM d WHERE t = '01:00:00';", {"2"}},
        {"a DATE key against its text", orders, "SELECT n FROM dk WHERE d = '2023-05-07';", {"1"}},
        {"a DATE key range", orders, "SELECT n FROM dk WHERE d >= '2024-01-01';", {"2"}},
        {"a DECIMAL against a text", orders, "SELECT id FROM d WHERE price = '2.25';", {"2"}},
    });
}

// Two subjects share one schema: what a column holds after SET ... = NULL, and how many triggers a
// table takes for one moment and event.
TEST(UserScripts, UpdatesToNullAndTriggerSlots) {
    // The key of audit is the cid that the trigger passes on, so each row of cu can be logged only
    // once. The logged text tells which trigger ran, 'one' for t1 and 'two' for the refused t2.
    std::vector<std::string> customers = {
        "CREATE TABLE cu (cid INT NOT NULL, city VARCHAR(10), code CHAR(3) NOT NULL, born DATE, PRIMARY KEY (cid));",
        "INSERT INTO cu VALUES (60,'Bonn','B1','1990-01-02'),(61,'Bonn','B2','1991-01-02');",
        "CREATE TABLE audit (n INT NOT NULL, what VARCHAR(10), PRIMARY KEY (n));",
        "CREATE TRIGGER t1 AFTER UPDATE ON cu FOR EACH ROW INSERT INTO audit VALUES (new.cid, 'one');",
    };
    // A table has one slot for each pair of moment and event. While t1 holds "after update", t2 is
    // refused with an error that names t1, and the next UPDATE of cid 61 logs "one" alone. The
    // DELETE trigger t3 has a slot of its own; it reads old.cid, because a deleted row has no new
    // values.
    RunCases({
        {"a text column set to NULL", With(customers, {"UPDATE cu SET city = NULL WHERE cid = 60;"}),
         "SELECT cid FROM cu WHERE city = 'Bonn';",
         {"61"}},
        {"a text column set to NULL reads as a NULL does", With(customers, {"UPDATE cu SET city = NULL WHERE cid = 60;"}),
         "SELECT cid, city FROM cu;",
         {"60|", "61|Bonn"}},
        {"a DATE column set to NULL", With(customers, {"UPDATE cu SET born = NULL WHERE cid = 60;"}),
         "SELECT cid, born FROM cu;",
         {"60|", "61|1991-01-02"}},
        {"a NOT NULL text column refuses NULL", customers, "UPDATE cu SET code = NULL WHERE cid = 60;",
         {"error 1020 column cu.code can't be null"}},
        {"a second trigger for the same moment and event", customers,
         "CREATE TRIGGER t2 AFTER UPDATE ON cu FOR EACH ROW INSERT INTO audit VALUES (new.cid, 'two');",
         {"error 1019 table cu already has the after update trigger t1"}},
        {"the first trigger stays in force",
         With(customers, {"!CREATE TRIGGER t2 AFTER UPDATE ON cu FOR EACH ROW INSERT INTO audit VALUES (new.cid, 'two');",
                          "UPDATE cu SET city = 'Koeln' WHERE cid = 61;"}),
         "SELECT n, what FROM audit;",
         {"61|one"}},
        {"another event takes its own slot",
         With(customers, {"CREATE TRIGGER t3 AFTER DELETE ON cu FOR EACH ROW INSERT INTO audit VALUES (old.cid, 'gone');",
                          "DELETE FROM cu WHERE cid = 60;"}),
         "SELECT n, what FROM audit;",
         {"60|gone"}},
    });
}

// Values just past a limit must be refused with the column named, not cut or wrapped to something
// that fits.
TEST(UserScripts, ValuesOutsideTheirColumnsRange) {
    // The first row holds the upper limits, such as 2147483647, which is 2^31 - 1, for INT; the
    // second holds the lower ones, written as texts, with 0 for the TINYINT.
    std::vector<std::string> script = {
        "CREATE TABLE r (id INT NOT NULL, n INT, s SMALLINT, t TINYINT, m MEDIUMINT, v DECIMAL(10,2), PRIMARY KEY (id));",
        "INSERT INTO r VALUES (1, 2147483647, 32767, 127, 8388607, 99999999.99);",
        "INSERT INTO r VALUES (2, '-2147483648', '-32768', 0, '-8388608', '-99999999.99');",
    };
    // Each refused INSERT sets a single column out of range and the others to 0, so the error can
    // only concern the column it names. The INT and MEDIUMINT cases are off by one: -2147483649
    // and 8388608 are the first values past the stored edges. The refused UPDATE has no WHERE and
    // would reach both rows, so both are read back with their old s.
    RunCases({
        {"the edges are kept", script, "SELECT id, n, s, t, m, v FROM r;",
         {"1|2147483647|32767|127|8388607|99999999.99", "2|-2147483648|-32768|0|-8388608|-99999999.99"}},
        {"INT", script, "INSERT INTO r VALUES (3, 3000000000, 0, 0, 0, 0);",
         {"error 1012 value 3000000000 out of range for column r.n"}},
        {"INT below", script, "INSERT INTO r VALUES (3, '-2147483649', 0, 0, 0, 0);",
         {"error 1012 value -2147483649 out of range for column r.n"}},
        {"SMALLINT", script, "INSERT INTO r VALUES (3, 0, 70000, 0, 0, 0);",
         {"error 1012 value 70000 out of range for column r.s"}},
        {"TINYINT", script, "INSERT INTO r VALUES (3, 0, 0, 256, 0, 0);",
         {"error 1012 value 256 out of range for column r.t"}},
        {"MEDIUMINT", script, "INSERT INTO r VALUES (3, 0, 0, 0, 8388608, 0);",
         {"error 1012 value 8388608 out of range for column r.m"}},
        {"DECIMAL", script, "INSERT INTO r VALUES (3, 0, 0, 0, 0, 123456789012.34);",
         {"error 1012 value 123456789012.34 out of range for column r.v"}},
        {"a refused INSERT writes nothing", With(script, {"!INSERT INTO r VALUES (3, 3000000000, 0, 0, 0, 0);"}),
         "SELECT id FROM r;",
         {"1", "2"}},
        {"a refused UPDATE changes nothing", With(script, {"!UPDATE r SET s = 70000;"}), "SELECT id, s FROM r;",
         {"1|32767", "2|-32768"}},
    });
}

// A single whole-number key is the record number of a direct file: from 1 up to the last number
// the file can count. Keys outside are refused with the rule; far-apart keys leave the file
// sparse, and every scan, range and sort over it still finds the stored rows, and only those.
TEST(UserScripts, RecordNumberKeys) {
    // The keys of a run from 1 to 2147483646, the highest one admitted, with wide gaps, and the
    // two largest are inserted out of order. Table s adds an index on a signed SMALLINT column, so
    // a negative number is looked up through an index while the key itself has to be positive.
    std::vector<std::string> script = {
        "CREATE TABLE a (id INT NOT NULL, v VARCHAR(5), PRIMARY KEY (id));",
        "CREATE TABLE s (id SMALLINT NOT NULL, n SMALLINT, PRIMARY KEY (id), INDEX sn (n));",
        "INSERT INTO a VALUES (1,'x'),(3,'c'),(19,'s'),(20,'t'),(100,'u'),(2147483646,'z'),(100000000,'y');",
        "INSERT INTO s VALUES (1, -5), (2, 32767), (32767, 7);",
    };
    // Used for the INSERT of key 0 and for the UPDATE that would set a key to 0, which must be
    // refused with the same words. A key that is too large gets the other half of the rule, "up to
    // 2147483646".
    std::string const rule = "error 1015 key 0 out of range: INT keys of this table are record numbers from 1";
    // After the two refused changes the query reads both ends of the table: 3 is still there, so
    // the UPDATE did not move it, and 2147483647 is not. For the count, seven rows were inserted
    // and DELETE takes the two above 1000, which leaves 5; the unused numbers between the keys
    // must not be counted.
    RunCases({
        {"key 0", script, "INSERT INTO a VALUES (0,'y');", {rule}},
        {"a negative key", script, "INSERT INTO a VALUES (-3,'y');",
         {"error 1015 key -3 out of range: INT keys of this table are record numbers from 1"}},
        {"a SMALLINT key", script, "INSERT INTO s VALUES (0, 1);",
         {"error 1015 key 0 out of range: SMALLINT keys of this table are record numbers from 1"}},
        {"past the last record number", script, "INSERT INTO a VALUES (2147483647,'z');",
         {"error 1015 key 2147483647 out of range: INT keys of this table are record numbers up to 2147483646"}},
        {"an UPDATE of the key", script, "UPDATE a SET id = 0 WHERE id = 3;", {rule}},
        {"refused rows are not stored",
         With(script, {"!INSERT INTO a VALUES (2147483647,'z');", "!UPDATE a SET id = 0 WHERE id = 3;"}),
         "SELECT id FROM a WHERE id < 4 OR id > 1000;",
         {"1", "3", "100000000", "2147483646"}},
        {"the last record number", script, "SELECT id, v FROM a WHERE id = 2147483646;", {"2147483646|z"}},
        {"a range stops where the numbers do", script, "SELECT id FROM a WHERE id < 20;", {"1", "3", "19"}},
        {"a range from below", script, "SELECT id FROM a WHERE id >= 20 AND id <= 100000000;",
         {"20", "100", "100000000"}},
        {"a scan backwards", script, "SELECT id FROM a ORDER BY id DESC LIMIT 3;",
         {"2147483646", "100000000", "100"}},
        {"a count", With(script, {"DELETE FROM a WHERE id > 1000;"}), "SELECT COUNT(*) FROM a;", {"5"}},
        {"SMALLINT data and its index key agree", script, "SELECT id, n FROM s WHERE n = 32767;", {"2|32767"}},
        {"a negative SMALLINT through its index", script, "SELECT id FROM s WHERE n < 0;", {"1"}},
    });
}

// A DATE key is held in its key as the number the column stores: a join builds it from the
// other table's date in that form, and a cascade hands the children the date, not its key text.
TEST(UserScripts, DateKeys) {
    // The foreign key is on a plain data column of c, so the date has to be turned into p's key
    // form for the join and back into a date for the cascade. The parent 2022-06-30 has no
    // children.
    std::vector<std::string> script = {
        "CREATE TABLE p (d DATE NOT NULL, x INT, PRIMARY KEY (d));",
        "CREATE TABLE c (n INT NOT NULL, d DATE, PRIMARY KEY (n), "
        "CONSTRAINT fk FOREIGN KEY (d) REFERENCES p (d) ON UPDATE CASCADE);",
        "INSERT INTO p VALUES ('2024-01-05', 1), ('2023-12-31', 7), ('2022-06-30', 9);",
        "INSERT INTO c VALUES (1, '2024-01-05'), (2, '2023-12-31'), (3, '2024-01-05');",
    };
    // The rows of c exactly as inserted. They are expected after an UPDATE without WHERE that sets
    // x in every parent: since no key changes, the cascade must not rewrite any child.
    Rows children = {"1|2024-01-05", "2|2023-12-31", "3|2024-01-05"};
    // When 2024-01-05 becomes 2025-02-02, children 1 and 3 follow and child 2, which refers to
    // another parent, keeps its date.
    RunCases({
        {"LEFT JOIN on the date key", script, "SELECT c.n, p.x FROM c LEFT JOIN p ON (c.d = p.d);",
         {"1|1", "2|7", "3|1"}},
        {"a data column of the parent changed", With(script, {"UPDATE p SET x = 2;"}), "SELECT n, d FROM c;",
         children},
        {"the key of the parent changed",
         With(script, {"UPDATE p SET d = '2025-02-02' WHERE d = '2024-01-05';"}), "SELECT n, d FROM c;",
         {"1|2025-02-02", "2|2023-12-31", "3|2025-02-02"}},
    });
}

// ORDER BY with LIMIT over a one-to-many join: each level's walk orders only its own rows, so
// the rows kept are the best of all of them, ties with their whole group.
TEST(UserScripts, SortedLimitsOverAJoin) {
    // The values of y are spread so that the best rows come from different parents: 9 under parent
    // 1, 8 under parent 3 and 7 under parent 2. Keeping just the first three joined rows in key
    // order would give 5, 9 and 7 and lose the 8.
    std::vector<std::string> script = {
        "CREATE TABLE p (k INT NOT NULL, x INT, PRIMARY KEY (k));",
        "CREATE TABLE c (k INT NOT NULL, l INT NOT NULL, y INT, PRIMARY KEY (k, l));",
        "INSERT INTO p VALUES (1, 10), (2, 20), (3, 30);",
        "INSERT INTO c VALUES (1, 1, 5), (1, 2, 9), (2, 1, 7), (3, 1, 1), (3, 2, 8), (3, 3, 2);",
    };
    // The sort column is taken from the child, from the parent's key and from the parent's data,
    // the last with the child named first in FROM. There p.x descending puts parent 3 first with
    // its three lines in falling order, and the fourth row is the single line of parent 2.
    RunCases({
        {"by a child column, descending", script,
         "SELECT p.k, c.l, c.y FROM p, c WHERE p.k = c.k ORDER BY c.y DESC LIMIT 3;", {"1|2|9", "3|2|8", "2|1|7"}},
        {"by a child column", script, "SELECT c.y FROM p, c WHERE p.k = c.k ORDER BY c.y LIMIT 3;",
         {"1", "2", "5"}},
        {"by the parent's key, descending", script,
         "SELECT p.k, c.l FROM p, c WHERE p.k = c.k ORDER BY p.k DESC, c.l LIMIT 2;", {"3|1", "3|2"}},
        {"by a parent's data column, descending", script,
         "SELECT p.k, c.l FROM c, p WHERE c.k = p.k ORDER BY p.x DESC, c.l DESC LIMIT 4;",
         {"3|3", "3|2", "3|1", "2|1"}},
    });
}

// OFFSET skips rows of the finished result: after the sort, the grouping and the aggregates.
TEST(UserScripts, OffsetAfterTheSort) {
    // Sorted by name the rows are al, ann, bo, cy, kim, lu, zed, with the ids 2, 6, 4, 5, 1, 7, 3.
    // As this differs from key order throughout, an OFFSET applied during the scan would skip the
    // wrong rows. The groups of g have three, two and two members.
    std::vector<std::string> names = {
        "CREATE TABLE n (id INT NOT NULL, name VARCHAR(8), g INT, PRIMARY KEY (id));",
        "INSERT INTO n VALUES (1,'kim',1),(2,'al',2),(3,'zed',1),(4,'bo',2),(5,'cy',3),(6,'ann',3),(7,'lu',1);",
    };
    // LIMIT 2 OFFSET 2 over the sorted names skips al and ann and gives bo and cy. COUNT(*) folds
    // the table into one row, so OFFSET 1 leaves no row at all rather than a smaller count. In the
    // last case d > 2 keeps the ids 6, 5, 4 and 2 in falling order, and the OFFSET then drops 6,
    // which shows that the condition is applied first.
    RunCases({
        {"ORDER BY, LIMIT and OFFSET", names, "SELECT name FROM n ORDER BY name LIMIT 2 OFFSET 2;", {"bo", "cy"}},
        {"ORDER BY DESC with OFFSET", names, "SELECT name FROM n ORDER BY name DESC LIMIT 3 OFFSET 1;",
         {"lu", "kim", "cy"}},
        {"ORDER BY and OFFSET without LIMIT", names, "SELECT id FROM n ORDER BY name OFFSET 5;", {"7", "3"}},
        {"the key walked backwards", names, "SELECT id FROM n ORDER BY id DESC LIMIT 2 OFFSET 1;", {"6", "5"}},
        {"no ORDER BY: scan order", names, "SELECT id FROM n LIMIT 2 OFFSET 3;", {"4", "5"}},
        {"GROUP BY", names, "SELECT g, COUNT(*) FROM n GROUP BY g LIMIT 5 OFFSET 1;", {"2|2", "3|2"}},
        {"DISTINCT", names, "SELECT DISTINCT g FROM n ORDER BY g DESC OFFSET 2;", {"1"}},
        {"one folded row", names, "SELECT COUNT(*) FROM n LIMIT 1 OFFSET 1;", {}},
        {"an OFFSET past the rows", names, "SELECT name FROM n ORDER BY name OFFSET 9;", {}},
        {"ORDER BY a column, then the key", names, "SELECT id, g FROM n ORDER BY g, id;",
         {"1|1", "3|1", "7|1", "2|2", "4|2", "5|3", "6|3"}},
        {"ORDER BY a column, then the key, with LIMIT", names, "SELECT id FROM n ORDER BY g DESC, id DESC LIMIT 3;",
         {"6", "5", "4"}},
        {"ORDER BY the key, then a column", names, "SELECT id FROM n WHERE id > 4 ORDER BY id, g LIMIT 2 OFFSET 1;",
         {"6", "7"}},
        {"a condition on a computed column", names, "SELECT id, g * 2 AS d FROM n WHERE d > 2 ORDER BY id DESC OFFSET 1;",
         {"5|6", "4|4", "2|4"}},
    });
}

// Covers the aggregates over texts, decimals and dates, and the fixed number of decimals with
// which DECIMAL, TIME and TIMESTAMP values are shown.
TEST(UserScripts, AggregatesAndTheirDisplay) {
    // The price 2 occurs twice, under different items, and 'nut' occurs twice with different
    // prices, so counting distinct values gives another number than counting rows. Some values are
    // written with fewer decimals than the column declares.
    std::vector<std::string> lines = {
        "CREATE TABLE ol (id INT NOT NULL, item VARCHAR(8), price DECIMAL(20,2), small DECIMAL(8,3), odate DATE, "
        "t TIME(3), ts TIMESTAMP(6), PRIMARY KEY (id));",
        "INSERT INTO ol VALUES (1,'nut',1.50,2.5,'2023-05-07','12:34:56.5','2023-05-07 10:00:00.25'),"
        "(2,'bolt',2,0.125,'2024-06-01','01:00:00.125','2024-06-01 00:00:00.000001'),"
        "(3,'nut',30.05,1,'2024-02-29','00:00:01','2024-07-02 12:00:00'),"
        "(4,'gear',2,1,'2023-05-07','00:00:00','2024-07-02 12:00:00');",
    };
    // The distinct prices are 1.50, 2 and 30.05, so the count is 3 beside 4 rows. A value is
    // filled up to its declared decimals: 2.5 in a DECIMAL(8,3) reads 2.500 and a half second in a
    // TIME(3) reads .500. Adding 1 to 2024-02-29 must step into March, not to a thirtieth of
    // February.
    RunCases({
        {"COUNT(DISTINCT) without GROUP BY", lines, "SELECT COUNT(DISTINCT item) FROM ol;", {"3"}},
        {"COUNT(DISTINCT) with GROUP BY", lines, "SELECT item, COUNT(DISTINCT price) FROM ol GROUP BY item;",
         {"bolt|1", "gear|1", "nut|2"}},
        {"COUNT(DISTINCT) beside COUNT(*)", lines, "SELECT COUNT(DISTINCT price), COUNT(*) FROM ol;", {"3|4"}},
        {"MAX and MIN over texts", lines, "SELECT MAX(item), MIN(item) FROM ol;", {"nut|bolt"}},
        {"a DECIMAL keeps its scale", lines, "SELECT price, small FROM ol WHERE id < 4;",
         {"1.50|2.500", "2.00|0.125", "30.05|1.000"}},
        {"MAX and MIN of a DATE", lines, "SELECT MAX(odate), MIN(odate) FROM ol;", {"2024-06-01|2023-05-07"}},
        {"a DATE plus days", lines, "SELECT odate + 1 FROM ol WHERE id = 3;", {"2024-03-01"}},
        {"fractions of a second", lines, "SELECT t, ts FROM ol WHERE id < 3;",
         {"12:34:56.500|2023-05-07 10:00:00.250000", "01:00:00.125|2024-06-01 00:00:00.000001"}},
    });
}

// Only UNIQUE and PRIMARY keys refuse a value twice; a plain index takes it as often as it comes.
TEST(UserScripts, PlainIndexesTakeRepeatedValues) {
    // Three kinds of index on one table: ic is plain on one column, idn is plain on two, and un is
    // unique. Rows 3 and 4 name only id and n, so c and d are left without a value there and go
    // into the plain indexes that way.
    std::vector<std::string> script = {
        "CREATE TABLE x (id INT NOT NULL, c VARCHAR(5), d CHAR(2), n INT, PRIMARY KEY (id), KEY ic (c), KEY idn (d, n), "
        "UNIQUE KEY un (n));",
        "INSERT INTO x VALUES (1,'','',1),(2,'','',2);",
        "INSERT INTO x (id, n) VALUES (3, 3),(4, 4);",
        "INSERT INTO x VALUES (5,'a','b',5),(6,'a','b',6);",
    };
    // The error row shows the index key as it is built, the number at the right and blanks before
    // it, so the wanted text has to keep those blanks. The refused row would have been new in id,
    // c and d; only n, already 5 in row 5, is repeated.
    RunCases({
        {"blank and repeated values", script, "SELECT id FROM x WHERE c = 'a';", {"5", "6"}},
        {"every row kept", script, "SELECT COUNT(*) FROM x;", {"6"}},
        {"an UPDATE to a repeated value", With(script, {"UPDATE x SET c = 'a', d = 'b' WHERE id = 1;"}),
         "SELECT id FROM x WHERE d = 'b';", {"1", "5", "6"}},
        {"the unique key still refuses", script, "INSERT INTO x VALUES (7,'z','z',5);",
         {"error 1025 key '          5' already exists in index un"}},
    });
}

// Negative numbers written as numbers, as in any other place of a statement.
TEST(UserScripts, SignedNumbersInValues) {
    // Forms of the sign: directly before the number, a plus sign, and a blank between sign and
    // digits, where "- 3" is still -3. The third row comes through INSERT ... SET, the other way
    // to give values.
    std::vector<std::string> script = {
        "CREATE TABLE sn (id INT NOT NULL, t TINYINT, s SMALLINT, m MEDIUMINT, v DECIMAL(6,2), PRIMARY KEY (id));",
        "INSERT INTO sn VALUES (1, 0, -5, -8388608, -12.5), (2, +7, - 3, 0, -0.01);",
        "INSERT INTO sn SET id = 3, t = 1, s = -32768, m = -1, v = -9999.99;",
    };
    // In the ON DUPLICATE KEY case row 1 already exists, so only its s becomes -9 and the listed
    // zeros are not what is read back. A sign has to be followed by a number: before a text it is
    // a syntax error, and the message quotes the statement from that text on.
    RunCases({
        {"INSERT VALUES and SET", script, "SELECT id, t, s, m, v FROM sn;",
         {"1|0|-5|-8388608|-12.50", "2|7|-3|0|-0.01", "3|1|-32768|-1|-9999.99"}},
        {"ON DUPLICATE KEY UPDATE", With(script, {"INSERT INTO sn VALUES (1, 0, 0, 0, 0) ON DUPLICATE KEY UPDATE s = -9;"}),
         "SELECT s FROM sn WHERE id = 1;", {"-9"}},
        {"SMALLINT below its range", script, "INSERT INTO sn VALUES (4, 0, -32769, 0, 0);",
         {"error 1012 value -32769 out of range for column sn.s"}},
        {"a sign before a text", script, "INSERT INTO sn VALUES (4, -'a', 0, 0, 0);", {"error 1000 Syntax error 'a', 0, 0, 0);"}},
    });
}

// The same numbers in a condition and in UPDATE's SET: the sign before the number is its own.
TEST(UserScripts, SignedNumbersInConditionsAndSet) {
    // The key of sk is a MEDIUMINT, so it can hold -9, -3 and 0, and the conditions on it test the
    // sign in key lookups and ranges; those on sc test it on data columns.
    std::vector<std::string> script = {
        "CREATE TABLE sc (id INT NOT NULL, s SMALLINT, v DECIMAL(6,2), PRIMARY KEY (id));",
        "INSERT INTO sc VALUES (1, -5, -12.5), (2, 3, -0.01), (3, -40, 7);",
        "CREATE TABLE sk (k MEDIUMINT NOT NULL, x INT, PRIMARY KEY (k));",
        "INSERT INTO sk VALUES (-9, 1), (-3, 2), (0, 3), (4, 4);",
    };
    // For the parentheses case, s > -10 keeps rows 1 and 2, and of these only row 1 has v below
    // -1. SET with a plus sign reaches only row 3, whose s is -40. A sign before a column name is
    // refused, so -id is not taken as a computed value.
    RunCases({
        {"below a negative number", script, "SELECT id FROM sc WHERE s < -4 ORDER BY id;", {"1", "3"}},
        {"a negative decimal", script, "SELECT id FROM sc WHERE v >= -0.5;", {"2", "3"}},
        {"a plus sign", script, "SELECT id FROM sc WHERE s = +3;", {"2"}},
        {"the number on the left", script, "SELECT id FROM sc WHERE -5 = s;", {"1"}},
        {"a key range from a negative number", script, "SELECT k FROM sk WHERE k > -4 ORDER BY k;", {"-3", "0", "4"}},
        {"a negative key", script, "SELECT x FROM sk WHERE sk.k = -9;", {"1"}},
        {"within parentheses", script, "SELECT id FROM sc WHERE ((s > -10) AND (v < -1));", {"1"}},
        {"SET to a negative number", With(script, {"UPDATE sc SET s = -9, v = -1.25 WHERE id = 2;"}),
         "SELECT s, v FROM sc WHERE id = 2;", {"-9|-1.25"}},
        {"SET with a plus sign", With(script, {"UPDATE sc SET s = + 8 WHERE id > -1 AND s < -10;"}),
         "SELECT id, s FROM sc ORDER BY id;", {"1|-5", "2|3", "3|8"}},
        {"DELETE below a negative number", With(script, {"DELETE FROM sk WHERE k <= -3;"}), "SELECT k FROM sk;",
         {"0", "4"}},
        {"a sign before a column", script, "SELECT id FROM sc WHERE s = -id;", {"error 1000 Syntax error id;"}},
        {"a sign before a text in SET", script, "UPDATE sc SET s = -'a' WHERE id = 1;",
         {"error 1000 Syntax error 'a' WHERE id = 1;"}},
    });
}

// Parentheses around a WHERE list, the way AND and OR going left to right asks to write it.
TEST(UserScripts, ClausesAfterAParenthesisedWhere) {
    // Only row 4 has b at 0, so b > 0 removes one member of the group a = 2 and leaves the group
    // itself in the result.
    std::vector<std::string> script = {
        "CREATE TABLE g (id INT NOT NULL, a INT, b INT, PRIMARY KEY (id));",
        "INSERT INTO g VALUES (1,1,5),(2,1,6),(3,2,6),(4,2,0),(5,3,7);",
    };
    // The clause after the closing parenthesis must still be read as a clause of the statement. In
    // the DISTINCT case the rows are the pairs (1,5), (1,6) and (2,6); if only the column of ORDER
    // BY were compared, the two pairs with a = 1 would fall together.
    RunCases({
        {"GROUP BY", script, "SELECT a, COUNT(*) FROM g WHERE (b > 0) GROUP BY a;", {"1|2", "2|1", "3|1"}},
        {"GROUP BY and ORDER BY", script, "SELECT a, COUNT(*) FROM g WHERE (b > 0 AND a > 1) GROUP BY a ORDER BY a DESC;",
         {"3|1", "2|1"}},
        {"ORDER BY", script, "SELECT id FROM g WHERE (b = 6) ORDER BY id DESC;", {"3", "2"}},
        {"DISTINCT over every column, whatever ORDER BY names", script,
         "SELECT DISTINCT a, b FROM g WHERE (id < 4) ORDER BY a;", {"1|5", "1|6", "2|6"}},
    });
}

// A DECIMAL(p,s) key or index column holds every value its type admits: its key text has room
// for the sign and the point beside the p digits, so -999.99 and 999.99 fit a DECIMAL(5,2) and 0
// a DECIMAL(3,2). A value with more digits before the point than p - s is refused.
TEST(UserScripts, DecimalKeysHoldEveryValueOfTheirType) {
    // Each table puts the widest texts of its type into a different kind of key: primary keys in
    // t2, s and f, a plain and a unique index in x, and a foreign key in c. For example, -999.99
    // in a DECIMAL(5,2) has five digits but takes seven characters. The key of w is wider than
    // that of t2, for a join between different precisions.
    std::vector<std::string> script = {
        "CREATE TABLE t2 (k2 DECIMAL(5,2) NOT NULL, v INT, PRIMARY KEY (k2));",
        "INSERT INTO t2 VALUES (999.99,1),('-99.99',2),(-999.99,3),(0,4),(0.01,5),('-0.01',6),(12.5,7);",
        "CREATE TABLE s (k DECIMAL(3,2) NOT NULL, v INT, PRIMARY KEY (k));",
        "INSERT INTO s VALUES (0,1),(9.99,2),(-9.99,3),(0.5,4);",
        "CREATE TABLE f (k DECIMAL(2,2) NOT NULL, PRIMARY KEY (k));",
        "INSERT INTO f VALUES (0.99),(-0.99),(0);",
        "CREATE TABLE x (id INT NOT NULL, p DECIMAL(5,2), q DECIMAL(3,2), PRIMARY KEY (id), INDEX ip (p), "
        "UNIQUE KEY uq (q));",
        "INSERT INTO x VALUES (1,999.99,0),(2,-999.99,9.99),(3,-99.99,-9.99),(4,0.5,0.5);",
        "CREATE TABLE c (id INT NOT NULL, pk DECIMAL(5,2), PRIMARY KEY (id), "
        "CONSTRAINT fk_c FOREIGN KEY (pk) REFERENCES t2 (k2));",
        "INSERT INTO c VALUES (1,-999.99),(2,999.99),(3,0);",
        "CREATE TABLE w (k DECIMAL(8,2) NOT NULL, n INT, PRIMARY KEY (k));",
        "INSERT INTO w VALUES (-999.99,10),(12.5,20),(99999.99,30);",
    };
    // In the join across precisions, 99999.99 cannot exist in t2's DECIMAL(5,2), so that row must
    // come back with NULL rather than fail or match a cut key. The range errors show the value
    // with the column's decimals, 1000 as 1000.00. DECIMAL(2,2) leaves no digit before the point,
    // so 1 is already too large, and the last case counts the seven rows of the script to see that
    // a refused one was not kept.
    RunCases({
        {"the whole range in key order", script, "SELECT k2, v FROM t2 ORDER BY k2;",
         {"-999.99|3", "-99.99|2", "-0.01|6", "0.00|4", "0.01|5", "12.50|7", "999.99|1"}},
        {"descending", script, "SELECT v FROM t2 ORDER BY k2 DESC LIMIT 3;", {"1", "7", "5"}},
        {"the highest value", script, "SELECT v FROM t2 WHERE k2 = 999.99;", {"1"}},
        {"the lowest value", script, "SELECT v FROM t2 WHERE k2 = -999.99;", {"3"}},
        {"below a negative number", script, "SELECT v FROM t2 WHERE k2 < -99 ORDER BY v;", {"2", "3"}},
        {"from zero up", script, "SELECT v FROM t2 WHERE k2 >= 0 ORDER BY k2 DESC;", {"1", "7", "5", "4"}},
        {"no digit before the point but one", script, "SELECT k, v FROM s ORDER BY k;",
         {"-9.99|3", "0.00|1", "0.50|4", "9.99|2"}},
        {"only digits after the point", script, "SELECT k FROM f ORDER BY k;", {"-0.99", "0.00", "0.99"}},
        {"a plain index", script, "SELECT id FROM x WHERE p = -999.99;", {"2"}},
        {"a plain index in order", script, "SELECT id, p FROM x ORDER BY p;",
         {"2|-999.99", "3|-99.99", "4|0.50", "1|999.99"}},
        {"a unique index", script, "SELECT id FROM x WHERE q = -9.99;", {"3"}},
        {"a unique index refuses a second value", With(script, {"!INSERT INTO x VALUES (5,1,9.99);"}),
         "SELECT COUNT(*) FROM x;", {"4"}},
        {"a foreign key to the extremes", script, "SELECT c.id, t2.v FROM c, t2 WHERE c.pk = t2.k2 ORDER BY c.id;",
         {"1|3", "2|1", "3|4"}},
        {"a LEFT JOIN on the foreign key", script, "SELECT c.id, t2.v FROM c LEFT JOIN t2 ON (c.pk = t2.k2);",
         {"1|3", "2|1", "3|4"}},
        {"a LEFT JOIN across precisions", script, "SELECT w.n, t2.v FROM w LEFT JOIN t2 ON (w.k = t2.k2) ORDER BY w.n;",
         {"10|3", "20|7", "30|"}},
        {"a key changed to an extreme", With(script, {"UPDATE t2 SET k2 = -999.98 WHERE v = 7;"}),
         "SELECT k2, v FROM t2 ORDER BY k2 LIMIT 2;", {"-999.99|3", "-999.98|7"}},
        {"a DELETE of the negative keys", With(script, {"DELETE FROM s WHERE k < 0;"}), "SELECT k FROM s;",
         {"0.00", "0.50", "9.99"}},
        {"too many digits before the point", script, "INSERT INTO t2 VALUES (1000,9);",
         {"error 1012 value 1000.00 out of range for column t2.k2"}},
        {"too many digits, negative", script, "INSERT INTO t2 VALUES (-1000,9);",
         {"error 1012 value -1000.00 out of range for column t2.k2"}},
        {"DECIMAL(3,2) from 10", script, "INSERT INTO s VALUES (10,9);",
         {"error 1012 value 10.00 out of range for column s.k"}},
        {"DECIMAL(2,2) from 1", script, "INSERT INTO f VALUES (1);", {"error 1012 value 1.00 out of range for column f.k"}},
        {"an index column too", script, "INSERT INTO x VALUES (9,1000,0);",
         {"error 1012 value 1000.00 out of range for column x.p"}},
        {"nothing refused was written", With(script, {"!INSERT INTO t2 VALUES (1000,9);"}), "SELECT COUNT(*) FROM t2;",
         {"7"}},
    });
}

// A table written before DECIMAL keys made room for sign and point keeps its key texts as wide as
// the declared digits: its schema line has no key width, and its file is read and written as it was.
TEST(UserScripts, DecimalKeysOfAnEarlierSchemaKeepTheirWidth) {
    // This test does not go through RunCases, so it clears the table files and makes the directory
    // itself. The schema and the table file have to be in place before the handle opens the
    // database, because no CREATE statement is run here: a CREATE would give the key its present
    // width.
    RemoveTableFiles();
    ovtest::MakeDirs(kDisk + "ovql");
    // The schema gives the table the name o for statements and otab for its file, which is why the
    // file helpers below use otab.
    WriteSchema("olddec",
                "base olddec\n"
                "\n"
                "table\to\totab\n"
                "key\tk\t\t\t\tDECIMAL(5,2)\tNOT NULL\t\t\n"
                "data\tn\t\t\t\tINTEGER(11)\tNULL\t\t\n");
    // The keys as the earlier writer put them: five characters, the number at the right.
    ASSERT_TRUE(MakeKeyed("otab", 5, 40, {" 1.50", "-9.99", "99.99"}));
    // From here on the engine works on the files prepared above; USE must find the schema without
    // a CREATE DATABASE before it.
    Handle h;
    ASSERT_EQ(StoredRows(h.get(), "USE olddec;"), Rows{});
    PhysField* k = _ovql_FindPhysField(h.get(), _ovql_FindPhysTable(h.get(), "o"), "k");
    // An ASSERT, since the next line reads through k and the test cannot go on without the field.
    ASSERT_NE(k, nullptr);
    // Five is the digit count of DECIMAL(5,2) alone. A key made with room for sign and point would
    // need seven characters to hold -999.99.
    EXPECT_EQ(k->keywidth, 5u);
    // The file holds " 1.50" first, because a blank sorts before '-'. The wanted order starts with
    // -9.99, so the keys are ordered by their numbers here too.
    EXPECT_EQ(StoredRows(h.get(), "SELECT k FROM o ORDER BY k;"), (Rows{"-9.99", "1.50", "99.99"}));
    // The literal 1.5 has neither the second decimal nor the leading blank of the stored key "
    // 1.50" and still has to find it.
    EXPECT_EQ(StoredRows(h.get(), "SELECT k FROM o WHERE k = 1.5;"), Rows{"1.50"});
    // Both new keys fill the old width exactly: -1.25 is five characters, and 50 is stored as
    // 50.00, also five.
    EXPECT_EQ(StoredRows(h.get(), "INSERT INTO o VALUES (-1.25, 7), (50, 8);"), Rows{});
    // Only the two rows inserted through the engine pass n > 0; the three put there by MakeKeyed
    // do not.
    EXPECT_EQ(StoredRows(h.get(), "SELECT k, n FROM o WHERE n > 0 ORDER BY k;"), (Rows{"-1.25|7", "50.00|8"}));
    // What does not fit the old width is refused as before, and nothing is written.
    EXPECT_EQ(StoredRows(h.get(), "INSERT INTO o VALUES (-99.99, 9);"),
              Rows{"error 1014 truncated record for key |-99.99|, needs 6 bytes, 5 allowed, no records inserted or "
                   "updated"});
    // The file is read directly, past the engine, to see the key texts themselves. They stand in
    // text order, with the blank before '-' and '-' before the digits, so -1.25 comes ahead of
    // -9.99, the reverse of the numbers. The list also shows that the new keys have the old width
    // and that the refused -99.99 was not written.
    std::vector<std::string> keys;
    for (auto const& [key, record] : Records("otab", false)) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{" 1.50", "-1.25", "-9.99", "50.00", "99.99"}));
}
