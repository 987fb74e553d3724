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

void RunSeed(uint32_t seed) {
    Script s = Generator(seed).Make();
    std::string what;
    if (FirstMismatch(s, &what) < 0) return;
    Script r = Reduce(s);
    FirstMismatch(r, &what);
    std::string text;
    for (Statement const& st : r) text += st.ours + "\n";
    ADD_FAILURE() << "seed " << seed << ", reduced script:\n" << text << what;
}

// The seeds CI runs: the first hundred take seconds under the sanitizers, well within what a
// loaded machine can give every build; longer runs are for the hand.
constexpr uint32_t kFirstSeed = 1, kLastSeed = 100;

TEST(RandomSchemas, AgreeWithSQLite) {
    std::vector<uint32_t> seeds;
    for (uint32_t x = kFirstSeed; x <= kLastSeed; ++x) seeds.push_back(x);
    if (char const* range = std::getenv("OVQL_RANDOM_SEEDS")) {
        unsigned long from = 0, to = 0;
        if (std::sscanf(range, "%lu-%lu", &from, &to) != 2) to = from = std::strtoul(range, nullptr, 10);
        seeds.clear();
        for (unsigned long x = from; x <= to; ++x) seeds.push_back(uint32_t(x));
    }
    for (uint32_t seed : seeds) RunSeed(seed);
}

}  // namespace
