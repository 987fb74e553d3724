// Random schemas against SQLite: for each seed, two to four tables with keys of every kind the
// dialect keys on, unique and plain indexes and foreign keys, rows, then SELECTs and writes, run
// on a database of ours and on an SQLite :memory: database with the same statements. Every
// result is compared after mapping what this dialect does otherwise by its own rules: a NULL
// reads back as the empty text or 0, CHAR texts lose their padding, AND and OR go left to right
// (the generator parenthesises every condition). A mismatch is cut down to a minimal script, which the failure shows.
//
// CI runs the fixed seeds below. A longer run by hand names a seed range:
//   OVQL_RANDOM_SEEDS=1-500 ovql_randomschema_test_bcd
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovql/engine.h"
#include "ovql/tests/support/engine.h"
#include "ovql/tests/support/system.h"
#include "tests/support/sandbox.h"

using namespace ovqltest;

namespace {

using Rows = std::vector<std::string>;

// ---------------------------------------------------------------- the script

enum Kind { kInt, kSmall, kMedium, kChar, kVarchar, kDecimal, kDate };

struct Col {
    std::string name;
    Kind kind;
    bool key = false;
    int parent = -1;  // a foreign-key column: the table it refers to
};

struct Tab {
    std::string name;
    std::vector<Col> cols;  // key columns first
    size_t keys = 1;
    bool Direct() const { return keys == 1 && (cols[0].kind == kInt || cols[0].kind == kSmall); }
};

// One statement with SQLite's text beside ours where the two differ; check: its result is
// compared (a query), in order or as a set.
struct Statement {
    std::string ours, theirs;
    bool check = false;
    bool ordered = false;
    bool refused = false;  // ours must refuse it, changing nothing; SQLite does not run it
};

using Script = std::vector<Statement>;

char const* const kTexts[] = {"a", "ab", "abc", "b", "ba", "c", "cd", "dd"};
char const* const kDates[] = {"2023-12-31", "2024-01-05", "2024-02-29", "2022-06-30", "1999-01-01", "2024-01-06"};

std::string TypeText(Kind k) {
    switch (k) {
    case kInt: return "INT";
    case kSmall: return "SMALLINT";
    case kMedium: return "MEDIUMINT";
    case kChar: return "CHAR(4)";
    case kVarchar: return "VARCHAR(6)";
    case kDecimal: return "DECIMAL(5,2)";
    case kDate: return "DATE";
    }
    return "";
}

bool Numeric(Kind k) { return k == kInt || k == kSmall || k == kMedium || k == kDecimal; }

class Generator {
public:
    explicit Generator(uint32_t seed) : rng_(seed) {}

    Script Make() {
        Script s;
        int ntab = Pick(2, 4);
        for (int t = 0; t < ntab; ++t) tabs_.push_back(MakeTable(t));
        for (Tab const& t : tabs_) Create(t, s);
        for (size_t t = 0; t < tabs_.size(); ++t) Fill(t, s);
        for (int i = 0; i < 30; ++i) {
            if (Pick(0, 9) < 2) Write(s);
            else Query(s);
        }
        return s;
    }

private:
    int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    template <class T, size_t N>
    T const& One(T const (&a)[N]) {
        return a[size_t(Pick(0, int(N) - 1))];
    }

    Tab MakeTable(int t) {
        Tab tab;
        tab.name = "t" + std::to_string(t);
        static Kind const keyKinds[] = {kInt, kSmall, kMedium, kChar, kVarchar, kDecimal, kDate};
        tab.keys = size_t(Pick(1, 2));
        for (size_t k = 0; k < tab.keys; ++k) tab.cols.push_back({"k" + std::to_string(k), One(keyKinds), true});
        static Kind const dataKinds[] = {kInt, kVarchar, kDecimal, kDate, kSmall};
        int ndata = Pick(1, 3);
        for (int d = 0; d < ndata; ++d) tab.cols.push_back({"d" + std::to_string(d), One(dataKinds)});
        // A child of an earlier table with a single-column key.
        for (int p = 0; p < t; ++p) {
            if (tabs_[size_t(p)].keys != 1 || Pick(0, 1)) continue;
            tab.cols.push_back({"f" + std::to_string(p), tabs_[size_t(p)].cols[0].kind, false, p});
            break;
        }
        return tab;
    }

    void Create(Tab const& t, Script& s) {
        std::string cols, keys, ours, theirs;
        for (Col const& c : t.cols) {
            cols += (cols.empty() ? "" : ", ") + c.name + " " + TypeText(c.kind) + (c.key ? " NOT NULL" : "");
            if (c.key) keys += (keys.empty() ? "" : ", ") + c.name;
        }
        std::string extra, indexes;
        for (size_t i = t.keys; i < t.cols.size(); ++i) {
            Col const& c = t.cols[i];
            if (c.parent >= 0) {
                Tab const& p = tabs_[size_t(c.parent)];
                char const* action = Pick(0, 1) ? "CASCADE" : "RESTRICT";
                extra += ", CONSTRAINT fk_" + t.name + c.name + " FOREIGN KEY (" + c.name + ") REFERENCES " + p.name +
                         " (" + p.cols[0].name + ") ON UPDATE " + action;
            } else if (Pick(0, 2) == 0) {
                std::string x = "x" + t.name + c.name;
                ours += std::string(", INDEX ") + x + " (" + c.name + ")";
                indexes += "CREATE INDEX " + x + " ON " + t.name + " (" + c.name + ");";
            }
        }
        std::string head = "CREATE TABLE " + t.name + " (" + cols + ", PRIMARY KEY (" + keys + ")";
        s.push_back({head + ours + extra + ");", head + extra + ");" + indexes});
    }

    std::string Value(Kind k, bool key, bool direct) {
        switch (k) {
        case kInt:
        case kSmall:
        case kMedium: return std::to_string(direct ? Pick(1, 40) : Pick(key ? -9 : -50, 40));
        case kDecimal: {
            // Mostly near zero, where keys and conditions meet; else anywhere in the type's
            // range, up to the longest texts -999.99 and 999.99.
            int cents = Pick(0, 3) ? Pick(-999, 9999) : Pick(-99999, 99999);
            char b[32];
            std::snprintf(b, sizeof b, "%s%d.%02d", cents < 0 ? "-" : "", std::abs(cents) / 100, std::abs(cents) % 100);
            return b;
        }
        case kChar:
        case kVarchar: return std::string("'") + One(kTexts) + "'";
        case kDate: return std::string("'") + One(kDates) + "'";
        }
        return "";
    }

    std::string Constant(Kind k, bool direct) { return Value(k, false, direct); }

    void Fill(size_t t, Script& s) {
        Tab const& tab = tabs_[t];
        std::set<std::string> seen;
        int n = Pick(3, 12);
        for (int r = 0; r < n * 3 && int(seen.size()) < n; ++r) {
            std::string key, values, theirs, first;
            for (size_t i = 0; i < tab.cols.size(); ++i) {
                Col const& c = tab.cols[i];
                std::string v;
                std::vector<std::string> const& ks = keys_[size_t(std::max(c.parent, 0))];
                if (c.parent >= 0 && !ks.empty()) v = ks[size_t(Pick(0, int(ks.size()) - 1))];
                else if (!c.key && c.parent < 0 && Pick(0, 9) == 0 && c.kind != kDate) v = "NULL";
                else v = Value(c.kind, c.key, tab.Direct());
                if (c.key) key += Normal(c.kind, v) + "|";
                values += (values.empty() ? "" : ", ") + v;
                // What this dialect stores for a NULL, and so compares it as.
                theirs += (theirs.empty() ? "" : ", ") + (v != "NULL" ? v : Numeric(c.kind) ? "0" : "''");
                if (i == 0) first = v;
            }
            if (!seen.insert(key).second) continue;
            if (tab.keys == 1) keys_[t].push_back(first);
            s.push_back({"INSERT INTO " + tab.name + " VALUES (" + values + ");",
                         "INSERT INTO " + tab.name + " VALUES (" + theirs + ");"});
        }
        keys_.resize(std::max(keys_.size(), tabs_.size()));
    }

    // Keys that are the same value in both engines: numbers as numbers, texts as written.
    static std::string Normal(Kind k, std::string const& v) {
        if (Numeric(k)) return std::to_string(std::strtod(v.c_str(), nullptr));
        return v;
    }

    Tab const& AnyTable() { return tabs_[size_t(Pick(0, int(tabs_.size()) - 1))]; }
    Col const& AnyCol(Tab const& t) { return t.cols[size_t(Pick(0, int(t.cols.size()) - 1))]; }

    std::string Comparison(Tab const& t, std::string const& alias) {
        static char const* const ops[] = {"=", "<", ">", "<=", ">=", "!="};
        Col const& c = AnyCol(t);
        return alias + "." + c.name + " " + One(ops) + " " + Constant(c.kind, c.key && t.Direct());
    }

    std::string Condition(Tab const& t, std::string const& alias) {
        std::string c = "(" + Comparison(t, alias) + ")";
        int more = Pick(0, 2);
        for (int i = 0; i < more; ++i) c = "(" + c + (Pick(0, 1) ? " AND " : " OR ") + "(" + Comparison(t, alias) + "))";
        return c;
    }

    std::string KeyOrder(Tab const& t, std::string const& alias, bool desc) {
        std::string o;
        for (size_t k = 0; k < t.keys; ++k) o += (k ? ", " : "") + alias + "." + t.cols[k].name + (desc ? " DESC" : "");
        return o;
    }

    std::string List(Tab const& t, std::string const& alias) {
        std::string l;
        for (Col const& c : t.cols) l += (l.empty() ? "" : ", ") + alias + "." + c.name;
        return l;
    }

    void Query(Script& s) {
        Tab const& t = AnyTable();
        int form = Pick(0, 7);
        std::string text;
        bool ordered = false;
        switch (form) {
        case 0:
        case 1: text = "SELECT " + List(t, t.name) + " FROM " + t.name + " WHERE " + Condition(t, t.name) + ";"; break;
        case 2: {
            bool desc = Pick(0, 1);
            text = "SELECT " + List(t, t.name) + " FROM " + t.name + " WHERE " + Condition(t, t.name) + " ORDER BY " +
                   KeyOrder(t, t.name, desc) + " LIMIT " + std::to_string(Pick(1, 5)) + ";";
            ordered = true;
            break;
        }
        case 3: {
            Col const& g = AnyCol(t);
            text = "SELECT " + t.name + "." + g.name + ", COUNT(*) FROM " + t.name + " a WHERE " + Condition(t, t.name) +
                   " GROUP BY " + t.name + "." + g.name + ";";
            break;
        }
        case 4: {
            Col const& g = AnyCol(t);
            text = "SELECT DISTINCT " + t.name + "." + g.name + " FROM " + t.name + ";";
            break;
        }
        default: {
            // A child with its parent, through the foreign key.
            for (Tab const& c : tabs_) {
                for (Col const& f : c.cols) {
                    if (f.parent < 0) continue;
                    Tab const& p = tabs_[size_t(f.parent)];
                    std::string cols = List(c, c.name) + ", " + List(p, p.name);
                    if (form == 5) {
                        text = "SELECT " + cols + " FROM " + c.name + ", " + p.name + " WHERE (" + c.name + "." + f.name + " = " + p.name + "." +
                               p.cols[0].name + ") AND " + Condition(p, p.name) + ";";
                    } else if (form == 6) {
                        text = "SELECT " + cols + " FROM " + c.name + " LEFT JOIN " + p.name + " ON (" + c.name + "." + f.name +
                               " = " + p.name + "." + p.cols[0].name + ");";
                    } else {
                        text = "SELECT " + cols + " FROM " + p.name + ", " + c.name + " WHERE (" + c.name + "." + f.name +
                               " = " + p.name + "." + p.cols[0].name + ") ORDER BY " + KeyOrder(p, p.name, true) + ", " +
                               KeyOrder(c, c.name, false) + " LIMIT " + std::to_string(Pick(1, 6)) + ";";
                        ordered = true;
                    }
                    break;
                }
                if (!text.empty()) break;
            }
            if (text.empty()) text = "SELECT " + List(t, t.name) + " FROM " + t.name + " WHERE " + Condition(t, t.name) + ";";
        }
        }
        s.push_back({text, text, true, ordered});
    }

    void Write(Script& s) {
        Tab const& t = AnyTable();
        // Tables no other refers to, so that no constraint decides.
        for (Tab const& o : tabs_)
            for (Col const& c : o.cols)
                if (c.parent >= 0 && tabs_[size_t(c.parent)].name == t.name) return;
        std::string text;
        std::vector<Col const*> data;
        for (Col const& c : t.cols)
            if (!c.key && c.parent < 0) data.push_back(&c);
        if (Pick(0, 1) && !data.empty()) {
            Col const& c = *data[size_t(Pick(0, int(data.size()) - 1))];
            text = "UPDATE " + t.name + " SET " + c.name + " = " + Constant(c.kind, false) + " WHERE " +
                   Condition(t, t.name) + ";";
        } else {
            text = "DELETE FROM " + t.name + " WHERE " + Condition(t, t.name) + ";";
        }
        s.push_back({text, text});
        // What the write left, read back.
        std::string all = "SELECT " + List(t, t.name) + " FROM " + t.name + ";";
        s.push_back({all, all, true});
    }

    std::mt19937 rng_;
    std::vector<Tab> tabs_;
    std::vector<std::vector<std::string>> keys_ = std::vector<std::vector<std::string>>(4);
};

// ---------------------------------------------------------------- cascades

// A family of tables three levels deep, each write a LIMIT, an ORDER BY or a key change that
// reaches children and grandchildren: g1 is g0's child on part of its own key (CASCADE both
// ways), g2 is g1's child on g1's whole key and g3 g0's other child, their actions drawn from
// CASCADE and SET NULL. SQLite has no LIMIT on UPDATE and DELETE: its statement names the same
// records by their keys in a subquery, in the order ours reads them. Every table is read back
// after every write.
class CascadeGenerator {
public:
    explicit CascadeGenerator(uint32_t seed) : rng_(seed) {}

    Script Make() {
        Script s;
        text_ = Pick(0, 1);
        std::string k = text_ ? "CHAR(4)" : "INT";
        char const* del2 = Pick(0, 1) ? "CASCADE" : "SET NULL";
        char const* upd2 = Pick(0, 2) ? "CASCADE" : "SET NULL";
        char const* del3 = Pick(0, 1) ? "CASCADE" : "SET NULL";
        Both(s, "CREATE TABLE g0 (k " + k + " NOT NULL, v INT, PRIMARY KEY (k));");
        Both(s, "CREATE TABLE g1 (k " + k + " NOT NULL, n CHAR(2) NOT NULL, v INT, PRIMARY KEY (k, n), CONSTRAINT f1 "
                "FOREIGN KEY (k) REFERENCES g0 (k) ON DELETE CASCADE ON UPDATE CASCADE);");
        Both(s, "CREATE TABLE g2 (id INT NOT NULL, k " + k + ", n CHAR(2), v INT, PRIMARY KEY (id), CONSTRAINT f2 "
                "FOREIGN KEY (k, n) REFERENCES g1 (k, n) ON DELETE " + del2 + " ON UPDATE " + upd2 + ");");
        Both(s, "CREATE TABLE g3 (id INT NOT NULL, k " + k + ", v INT, PRIMARY KEY (id), CONSTRAINT f3 FOREIGN KEY "
                "(k) REFERENCES g0 (k) ON DELETE " + del3 + " ON UPDATE CASCADE);");
        std::set<std::string> keys;
        for (int i = Pick(3, 6); i > 0; --i) keys.insert(Key());
        std::vector<std::pair<std::string, std::string>> pairs;
        for (std::string const& key : keys) {
            Both(s, "INSERT INTO g0 VALUES (" + key + ", " + std::to_string(Pick(-9, 9)) + ");");
            for (char const* n : {"'x'", "'y'", "'z'"}) {
                if (Pick(0, 2) == 0) continue;
                pairs.push_back({key, n});
                Both(s, "INSERT INTO g1 VALUES (" + key + ", " + n + ", " + std::to_string(Pick(-9, 9)) + ");");
            }
        }
        keys_.assign(keys.begin(), keys.end());
        int id = 0;
        for (int i = pairs.empty() ? 0 : Pick(2, 10); i > 0; --i) {
            auto const& p = pairs[size_t(Pick(0, int(pairs.size()) - 1))];
            bool none = Pick(0, 7) == 0;
            Both(s, "INSERT INTO g2 VALUES (" + std::to_string(++id) + ", " + (none ? "NULL, NULL" : p.first + ", " + p.second) +
                        ", " + std::to_string(Pick(-9, 9)) + ");");
        }
        for (int i = Pick(0, 6); i > 0; --i) {
            bool none = Pick(0, 7) == 0;
            Both(s, "INSERT INTO g3 VALUES (" + std::to_string(++id) + ", " + (none ? "NULL" : AnyKey()) + ", " +
                        std::to_string(Pick(-9, 9)) + ");");
        }
        ReadBack(s);
        for (int i = Pick(4, 8); i > 0; --i) {
            Write(s);
            ReadBack(s);
        }
        return s;
    }

private:
    int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    // Keys that sort alike on both sides: positive numbers, or texts without blanks.
    std::string Key() { return text_ ? std::string("'") + kTexts[Pick(0, 7)] + "'" : std::to_string(Pick(1, 30)); }
    std::string AnyKey() { return keys_.empty() ? Key() : keys_[size_t(Pick(0, int(keys_.size()) - 1))]; }

    static void Both(Script& s, std::string const& text) { s.push_back({text, text}); }

    void ReadBack(Script& s) {
        for (char const* t : {"SELECT g0.k, g0.v FROM g0;", "SELECT g1.k, g1.n, g1.v FROM g1;",
                              "SELECT g2.id, g2.k, g2.n, g2.v FROM g2;", "SELECT g3.id, g3.k, g3.v FROM g3;"})
            s.push_back({t, t, true});
    }

    // A condition on g0 or g1 with ours and SQLite's texts. bare: without parentheses, as an
    // UPDATE with LIMIT takes it (one AND or OR reads the same left to right).
    std::pair<std::string, std::string> Condition(char const* table, bool bare = false) {
        static char const* const ops[] = {"=", "<", ">", "<=", ">=", "!="};
        auto one = [&] {
            bool key = Pick(0, 1);
            std::string col = key ? "k" : "v";
            std::string value = key ? Key() : std::to_string(Pick(-9, 9));
            std::string op = ops[Pick(0, 5)];
            return std::make_pair(std::string(table) + "." + col + " " + op + " " + value, col + " " + op + " " + value);
        };
        auto c = one();
        if (Pick(0, 2) == 0) {
            auto d = one();
            char const* join = Pick(0, 1) ? " AND " : " OR ";
            std::string ours = bare ? c.first + join + d.first : "(" + c.first + ")" + join + "(" + d.first + ")";
            c = {ours, "(" + c.second + ")" + join + "(" + d.second + ")"};
        }
        return c;
    }

    void Write(Script& s) {
        std::string limit = std::to_string(Pick(1, 3));
        auto cond = Condition("g0");
        switch (Pick(0, 8)) {
        case 0:
            s.push_back({"DELETE FROM g0 WHERE " + cond.first + " LIMIT " + limit + ";",
                         "DELETE FROM g0 WHERE k IN (SELECT k FROM g0 WHERE " + cond.second + " ORDER BY k LIMIT " +
                             limit + ");"});
            break;
        case 1: {
            bool byv = Pick(0, 1);
            s.push_back({"DELETE FROM g0 WHERE " + cond.first + " ORDER BY " + (byv ? "g0.v, " : "") + "g0.k DESC LIMIT " +
                             limit + ";",
                         "DELETE FROM g0 WHERE k IN (SELECT k FROM g0 WHERE " + cond.second + " ORDER BY " +
                             (byv ? "v, " : "") + "k DESC LIMIT " + limit + ");"});
            break;
        }
        case 2: {
            cond = Condition("g0", true);
            std::string v = std::to_string(Pick(-9, 9));
            s.push_back({"UPDATE g0 SET v = " + v + " WHERE " + cond.first + " LIMIT " + limit + ";",
                         "UPDATE g0 SET v = " + v + " WHERE k IN (SELECT k FROM g0 WHERE " + cond.second +
                             " ORDER BY k LIMIT " + limit + ");"});
            break;
        }
        case 3: {
            std::string v = std::to_string(Pick(-9, 9));
            bool byv = Pick(0, 1);
            s.push_back({"UPDATE g0 SET v = " + v + " ORDER BY " + (byv ? "g0.v DESC, g0.k" : "g0.k DESC") + " LIMIT " +
                             limit + ";",
                         "UPDATE g0 SET v = " + v + " WHERE k IN (SELECT k FROM g0 ORDER BY " +
                             (byv ? "v DESC, k" : "k DESC") + " LIMIT " + limit + ");"});
            break;
        }
        case 4:
        case 5: {
            // A key change, carried to the children and on to the grandchildren.
            std::string from = AnyKey(), to = Key();
            std::string tail = Pick(0, 1) ? " LIMIT 1;" : ";";
            s.push_back({"UPDATE g0 SET k = " + to + " WHERE g0.k = " + from + tail,
                         "UPDATE g0 SET k = " + to + " WHERE k = " + from + ";"});
            break;
        }
        case 6: {
            auto c1 = Condition("g1");
            s.push_back({"DELETE FROM g1 WHERE " + c1.first + " LIMIT " + limit + ";",
                         "DELETE FROM g1 WHERE (k, n) IN (SELECT k, n FROM g1 WHERE " + c1.second +
                             " ORDER BY k, n LIMIT " + limit + ");"});
            break;
        }
        case 7: {
            auto c1 = Condition("g1", true);
            std::string v = std::to_string(Pick(-9, 9));
            s.push_back({"UPDATE g1 SET v = " + v + " WHERE " + c1.first + " LIMIT " + limit + ";",
                         "UPDATE g1 SET v = " + v + " WHERE (k, n) IN (SELECT k, n FROM g1 WHERE " + c1.second +
                             " ORDER BY k, n LIMIT " + limit + ");"});
            break;
        }
        default: {
            // A key change of a child, carried to its own children.
            std::string key = AnyKey();
            char const* to = Pick(0, 1) ? "'w'" : "'z'";
            s.push_back({"UPDATE g1 SET n = " + std::string(to) + " WHERE g1.k = " + key + " AND g1.n = 'x';",
                         "UPDATE g1 SET n = " + std::string(to) + " WHERE k = " + key + " AND n = 'x';"});
            break;
        }
        }
    }

    std::mt19937 rng_;
    bool text_ = false;
    std::vector<std::string> keys_;
};

// ---------------------------------------------------------------- the two engines

Rows Ours(OVQL* ovql, std::string const& text) { return StoredRows(ovql, text); }

Rows Theirs(sqlite3* db, std::string const& text) {
    Rows out;
    char const* tail = text.c_str();
    while (*tail) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, tail, -1, &st, &tail) != SQLITE_OK) return {std::string("error ") + sqlite3_errmsg(db)};
        if (!st) break;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            std::string line;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                char const* v = reinterpret_cast<char const*>(sqlite3_column_text(st, i));
                line += (i ? "|" : "") + (v ? std::string(v) : std::string("NULL"));
            }
            out.push_back(line);
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) return {std::string("error ") + sqlite3_errmsg(db)};
    }
    return out;
}

std::vector<std::string> Cells(std::string const& line) {
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        size_t bar = line.find('|', at);
        out.push_back(line.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
        if (bar == std::string::npos) return out;
        at = bar + 1;
    }
}

// One cell the same after the mapped differences: a NULL is read back as the empty text or 0,
// numbers compare as numbers (a DECIMAL keeps its scale here, SQLite's REAL does not).
bool SameCell(std::string const& ours, std::string const& theirs) {
    if (theirs == "NULL") return ours.empty() || ours == "0" || ours == "NULL";
    return SameCellValue(ours, theirs);
}

bool SameRow(std::string const& ours, std::string const& theirs) {
    std::vector<std::string> a = Cells(ours), b = Cells(theirs);
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!SameCell(a[i], b[i])) return false;
    return true;
}

// A set of rows the same: every row of ours paired with one of theirs.
bool SameRows(Rows ours, Rows theirs, bool ordered) {
    if (ours.size() != theirs.size()) return false;
    if (!ordered) {
        std::vector<bool> used(theirs.size());
        for (std::string const& r : ours) {
            size_t j = 0;
            while (j < theirs.size() && (used[j] || !SameRow(r, theirs[j]))) ++j;
            if (j == theirs.size()) return false;
            used[j] = true;
        }
        return true;
    }
    for (size_t i = 0; i < ours.size(); ++i)
        if (!SameRow(ours[i], theirs[i])) return false;
    return true;
}

void RemoveTableFiles() {
    for (auto const& entry : std::filesystem::directory_iterator(kDisk))
        if (entry.is_regular_file()) std::filesystem::remove(entry.path());
}

// Runs the script on both; the first statement whose results differ (a failure on one side
// only counts), or -1. what: both sides' rows of that statement.
int FirstMismatch(Script const& s, std::string* what) {
    static int number = 0;
    RemoveTableFiles();
    // The databases of earlier scripts too: a long run by hand comes back to their names.
    std::filesystem::remove_all(kDisk + "ovql");
    ovtest::MakeDirs(kDisk + "ovql");
    Handle h;
    std::string db = "rs" + std::to_string(++number % 1000);
    if (!Ours(h.get(), "CREATE DATABASE " + db + ";").empty() || !Ours(h.get(), "USE " + db + ";").empty()) {
        if (what) *what = "no database";
        return 0;
    }
    sqlite3* lite = nullptr;
    sqlite3_open(":memory:", &lite);
    Theirs(lite, "PRAGMA foreign_keys = ON;");
    int at = -1;
    for (size_t i = 0; i < s.size() && at < 0; ++i) {
        Rows a = Ours(h.get(), s[i].ours);
        if (s[i].refused) {
            if (!a.empty() && a[0].rfind("error ", 0) == 0) continue;
            at = int(i);
            if (what) *what = "ours did not refuse it\n";
            break;
        }
        Rows b = Theirs(lite, s[i].theirs);
        bool failedA = !a.empty() && a[0].rfind("error ", 0) == 0;
        bool failedB = !b.empty() && b[0].rfind("error ", 0) == 0;
        bool same = failedA == failedB && (!s[i].check || failedA || SameRows(a, b, s[i].ordered));
        if (same) continue;
        at = int(i);
        if (what) {
            *what = "ours:\n";
            for (auto const& r : a) *what += "  " + r + "\n";
            *what += "SQLite:\n";
            for (auto const& r : b) *what += "  " + r + "\n";
        }
    }
    sqlite3_close(lite);
    return at;
}

// The script cut to the statements a mismatch needs: up to the statement that differs, then
// each statement before it left out while a mismatch stays.
Script Reduce(Script s) {
    int at = FirstMismatch(s, nullptr);
    if (at < 0) return s;
    s.resize(size_t(at) + 1);
    for (bool cut = true; cut;) {
        cut = false;
        for (size_t i = s.size() - 1; i-- > 0;) {
            if (s[i].ours.rfind("CREATE", 0) == 0) continue;
            Script t = s;
            t.erase(t.begin() + long(i));
            int m = FirstMismatch(t, nullptr);
            if (m < 0) continue;
            t.resize(size_t(m) + 1);
            s = t;
            cut = true;
            if (i > s.size()) i = s.size();
        }
    }
    return s;
}

void RunScript(Script const& s, std::string const& name) {
    std::string what;
    if (FirstMismatch(s, &what) < 0) return;
    Script r = Reduce(s);
    FirstMismatch(r, &what);
    std::string text;
    for (Statement const& st : r) text += st.ours + "\n";
    ADD_FAILURE() << name << ", reduced script:\n" << text << what;
}

void RunSeed(uint32_t seed) { RunScript(Generator(seed).Make(), "seed " + std::to_string(seed)); }

// The seeds CI runs: the first hundred take seconds under the sanitizers, well within what a
// loaded machine can give every build; longer runs are for the hand.
constexpr uint32_t kFirstSeed = 1, kLastSeed = 100;

std::vector<uint32_t> Seeds() {
    std::vector<uint32_t> seeds;
    for (uint32_t x = kFirstSeed; x <= kLastSeed; ++x) seeds.push_back(x);
    if (char const* range = std::getenv("OVQL_RANDOM_SEEDS")) {
        unsigned long from = 0, to = 0;
        if (std::sscanf(range, "%lu-%lu", &from, &to) != 2) to = from = std::strtoul(range, nullptr, 10);
        seeds.clear();
        for (unsigned long x = from; x <= to; ++x) seeds.push_back(uint32_t(x));
    }
    return seeds;
}

TEST(RandomSchemas, AgreeWithSQLite) {
    for (uint32_t seed : Seeds()) RunSeed(seed);
}

// Order databases where a write once lost rows, each against SQLite.
Script Reproduced(std::vector<char const*> const& both, std::vector<std::pair<char const*, char const*>> const& writes) {
    Script s;
    for (char const* t : both) s.push_back({t, t, std::string(t).rfind("SELECT", 0) == 0});
    for (auto const& [ours, theirs] : writes) {
        Statement st{ours, theirs ? theirs : ours};
        st.check = std::string(ours).rfind("SELECT", 0) == 0;
        st.refused = theirs && !*theirs;
        s.push_back(st);
    }
    return s;
}

TEST(Cascades, ReproducedWritesAgreeWithSQLite) {
    struct Case {
        char const* name;
        Script script;
    };
    std::vector<Case> cases = {
        // LIMIT counts the orders, never the lines their cascade deletes or moves.
        {"limit",
         Reproduced({"CREATE TABLE o (oid INT NOT NULL, st CHAR(1), d DATE, PRIMARY KEY (oid));",
                     "CREATE TABLE l (oid INT NOT NULL, lno SMALLINT NOT NULL, q INT, PRIMARY KEY (oid, lno), CONSTRAINT "
                     "fk FOREIGN KEY (oid) REFERENCES o (oid) ON DELETE CASCADE ON UPDATE CASCADE);",
                     "INSERT INTO o VALUES (1, 'C', '2024-01-05'), (2, 'C', '2024-01-03'), (3, 'O', '2024-01-01');",
                     "INSERT INTO l VALUES (1, 1, 5), (1, 2, 5), (1, 3, 6), (2, 1, 7);"},
                    {{"DELETE FROM o WHERE o.st = 'C' LIMIT 2;",
                      "DELETE FROM o WHERE oid IN (SELECT oid FROM o WHERE st = 'C' ORDER BY oid LIMIT 2);"},
                     {"SELECT o.oid FROM o;", nullptr},
                     {"SELECT l.oid, l.lno FROM l;", nullptr},
                     {"INSERT INTO o VALUES (4, 'O', '2023-12-01');", nullptr},
                     {"INSERT INTO l VALUES (4, 1, 1), (4, 2, 1), (4, 3, 1);", nullptr},
                     {"UPDATE o SET st = 'X' ORDER BY d LIMIT 2;",
                      "UPDATE o SET st = 'X' WHERE oid IN (SELECT oid FROM o ORDER BY d LIMIT 2);"},
                     {"SELECT o.oid, o.st FROM o;", nullptr},
                     {"UPDATE o SET oid = 40 WHERE o.oid = 4 LIMIT 1;", "UPDATE o SET oid = 40 WHERE oid = 4;"},
                     {"SELECT l.oid, l.lno FROM l;", nullptr},
                     {"DELETE FROM o ORDER BY o.d DESC LIMIT 1;",
                      "DELETE FROM o WHERE oid IN (SELECT oid FROM o ORDER BY d DESC LIMIT 1);"},
                     {"SELECT o.oid FROM o;", nullptr},
                     {"SELECT l.oid, l.lno FROM l;", nullptr}})},
        // A key change reaches every grandchild, and a later DELETE finds them all.
        {"grandchildren",
         Reproduced({"CREATE TABLE a (k INT NOT NULL, PRIMARY KEY (k));",
                     "CREATE TABLE b (k INT NOT NULL, n CHAR(2) NOT NULL, PRIMARY KEY (k, n), CONSTRAINT fb FOREIGN KEY "
                     "(k) REFERENCES a (k) ON DELETE CASCADE ON UPDATE CASCADE);",
                     "CREATE TABLE c (id INT NOT NULL, k INT, n CHAR(2), PRIMARY KEY (id), CONSTRAINT fc FOREIGN KEY (k, "
                     "n) REFERENCES b (k, n) ON DELETE CASCADE ON UPDATE CASCADE);",
                     "INSERT INTO a VALUES (5), (6);", "INSERT INTO b VALUES (5, 'x'), (5, 'y'), (6, 'x');",
                     "INSERT INTO c VALUES (1, 5, 'x'), (2, 5, 'x'), (3, 5, 'x'), (4, 5, 'y'), (5, 5, 'y'), (6, 6, 'x');"},
                    {{"UPDATE a SET k = 1 WHERE a.k = 5;", "UPDATE a SET k = 1 WHERE k = 5;"},
                     {"SELECT b.k, b.n FROM b;", nullptr},
                     {"SELECT c.id, c.k, c.n FROM c;", nullptr},
                     {"DELETE FROM a WHERE a.k = 1;", "DELETE FROM a WHERE k = 1;"},
                     {"SELECT b.k, b.n FROM b;", nullptr},
                     {"SELECT c.id, c.k, c.n FROM c;", nullptr}})},
        // A child under CASCADE whose own children are under RESTRICT still follows its parent
        // when none of those refers to it; one that has them refuses the statement.
        {"restrict below a cascade",
         Reproduced({"CREATE TABLE g0 (k INT NOT NULL, v INT, PRIMARY KEY (k));",
                     "CREATE TABLE g1 (k INT NOT NULL, n CHAR(2) NOT NULL, PRIMARY KEY (k, n), CONSTRAINT f1 FOREIGN KEY "
                     "(k) REFERENCES g0 (k) ON DELETE CASCADE ON UPDATE CASCADE);",
                     "CREATE TABLE g2 (id INT NOT NULL, k INT, n CHAR(2), PRIMARY KEY (id), CONSTRAINT f2 FOREIGN KEY (k, "
                     "n) REFERENCES g1 (k, n) ON DELETE RESTRICT ON UPDATE RESTRICT);",
                     "CREATE TABLE g3 (id INT NOT NULL, k INT, PRIMARY KEY (id), CONSTRAINT f3 FOREIGN KEY (k) REFERENCES "
                     "g0 (k) ON DELETE SET NULL ON UPDATE CASCADE);",
                     "INSERT INTO g0 VALUES (10, 1), (11, 2);", "INSERT INTO g1 VALUES (10, 'z'), (11, 'x');",
                     "INSERT INTO g3 VALUES (1, 10);", "INSERT INTO g2 VALUES (1, 11, 'x');"},
                    {{"UPDATE g0 SET k = 12 WHERE g0.k = 10;", "UPDATE g0 SET k = 12 WHERE k = 10;"},
                     {"SELECT g1.k, g1.n FROM g1;", nullptr},
                     {"SELECT g3.id, g3.k FROM g3;", nullptr},
                     {"DELETE FROM g0 WHERE g0.k = 12;", "DELETE FROM g0 WHERE k = 12;"},
                     {"SELECT g0.k FROM g0;", nullptr},
                     {"SELECT g1.k, g1.n FROM g1;", nullptr},
                     {"SELECT g3.id, g3.k FROM g3;", nullptr},
                     {"UPDATE g0 SET k = 13 WHERE g0.k = 11;", "UPDATE g0 SET k = 13 WHERE k = 11;"},
                     {"DELETE FROM g0 WHERE g0.k = 11;", "DELETE FROM g0 WHERE k = 11;"},
                     {"SELECT g0.k FROM g0;", nullptr},
                     {"SELECT g1.k, g1.n FROM g1;", nullptr}})},
        // A key change refused for the parent moves no child.
        {"refused key change",
         Reproduced({"CREATE TABLE p (k SMALLINT NOT NULL, v INT, PRIMARY KEY (k));",
                     "CREATE TABLE c (id DATE NOT NULL, k SMALLINT, PRIMARY KEY (id), CONSTRAINT fc FOREIGN KEY (k) "
                     "REFERENCES p (k) ON DELETE CASCADE ON UPDATE CASCADE);",
                     "INSERT INTO p VALUES (9, 1);", "INSERT INTO c VALUES ('1900-03-01', 9), ('1900-03-02', 9);"},
                    {{"UPDATE p SET k = -5 WHERE p.k = 9;", ""},
                     {"UPDATE p SET k = 0 WHERE p.k = 9;", ""},
                     {"SELECT p.k, p.v FROM p;", nullptr},
                     {"SELECT c.id, c.k FROM c;", nullptr}})},
        // A foreign key that is all NULL needs no parent; SET NULL leaves rows that can be
        // written again. One with a column given is looked up whole.
        {"null foreign key",
         Reproduced({"CREATE TABLE i (sku CHAR(4) NOT NULL, PRIMARY KEY (sku));",
                     "CREATE TABLE o (oid INT NOT NULL, st CHAR(1), PRIMARY KEY (oid));",
                     "CREATE TABLE l (oid INT NOT NULL, lno SMALLINT NOT NULL, sku CHAR(4), PRIMARY KEY (oid, lno), "
                     "CONSTRAINT fo FOREIGN KEY (oid) REFERENCES o (oid) ON DELETE CASCADE ON UPDATE CASCADE, "
                     "CONSTRAINT fi FOREIGN KEY (sku) REFERENCES i (sku) ON DELETE SET NULL ON UPDATE CASCADE);",
                     "CREATE TABLE m (id INT NOT NULL, oid INT, lno SMALLINT, PRIMARY KEY (id), CONSTRAINT fm FOREIGN "
                     "KEY (oid, lno) REFERENCES l (oid, lno) ON DELETE SET NULL ON UPDATE CASCADE);",
                     "INSERT INTO i VALUES ('A'), ('B');", "INSERT INTO o VALUES (1, 'O');",
                     "INSERT INTO l VALUES (1, 1, 'A'), (1, 2, 'B');"},
                    {{"DELETE FROM i WHERE i.sku = 'B';", "DELETE FROM i WHERE sku = 'B';"},
                     {"UPDATE o SET st = 'S' WHERE o.oid = 1;", "UPDATE o SET st = 'S' WHERE oid = 1;"},
                     {"SELECT o.oid, o.st FROM o;", nullptr},
                     {"SELECT l.oid, l.lno, l.sku FROM l;", nullptr},
                     {"INSERT INTO l (oid, lno) VALUES (1, 4);", nullptr},
                     {"UPDATE o SET oid = 2 WHERE o.oid = 1;", "UPDATE o SET oid = 2 WHERE oid = 1;"},
                     {"SELECT l.oid, l.lno, l.sku FROM l;", nullptr},
                     {"INSERT INTO l VALUES (2, 5, 'Z');", nullptr},
                     {"INSERT INTO m VALUES (1, NULL, NULL), (2, 2, 4);", nullptr},
                     {"INSERT INTO m VALUES (3, 2, 9);", nullptr},
                     {"INSERT INTO m VALUES (4, 2, NULL);", ""},
                     {"DELETE FROM l WHERE (l.oid = 2) AND (l.lno = 4);", "DELETE FROM l WHERE oid = 2 AND lno = 4;"},
                     {"SELECT m.id, m.oid, m.lno FROM m;", nullptr},
                     {"SELECT l.oid, l.lno, l.sku FROM l;", nullptr}})},
    };
    for (Case const& c : cases) RunScript(c.script, c.name);
}

TEST(RandomSchemas, CascadesWithLimitAgreeWithSQLite) {
    for (uint32_t seed : Seeds()) RunScript(CascadeGenerator(seed).Make(), "cascade seed " + std::to_string(seed));
}

}  // namespace
