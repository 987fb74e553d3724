// SQL table management of the MariaDB back end: creating a table in the binary or the typed
// form, copying one with an optional key range, emptying, removing and renaming it, always
// together with its description file "<path>.cad".
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/drivers/mysql.h"
#include "core/drivers/sql.h"

namespace ovrin {

namespace {

constexpr int kBadField = 1050;

// Copies by length, so a NUL byte inside the string does not cut it short.
std::string Str(CBString const& s) { return std::string(s.data(), s.size()); }

// Escapes a value for use inside an SQL string literal; the caller writes the surrounding single
// quotes, as Copy does.
std::string Quoted(CBString const& s) { return Str(CSql::Quote(s.data(), int(s.size()))); }

// Schema and table go through Ident separately, so the dot between them stays a separator and
// never becomes part of a name.
std::string TableOf(CCaddie const& c) {
    return Str(CMySql::Ident(c.sSchema)) + "." + Str(CMySql::Ident(c.sTable));
}

std::string CadOf(CCaddie const& c) { return Str(c.sPath) + ".cad"; }

// Starts with the parenthesis that closes the column list, which both Create forms open. The
// binary collation compares keys byte by byte, so "a" and "A" are different keys.
constexpr char kTableEnd[] = ") ENGINE=InnoDB, DEFAULT CHARSET=latin1, COLLATE=latin1_bin;";

// Writes the description line through fp and closes it: 0 or the errno of the failure.
int WriteLine(FILE* fp, std::string const& line) {
    bool ok = std::fputs(line.c_str(), fp) >= 0;
    // errno is taken before fclose, which may overwrite it.
    int e = ok ? 0 : errno;
    // Buffered text may reach the disk only at the close, so a full disk can show up here first.
    // An earlier failure keeps its own code.
    if (std::fclose(fp) != 0 && ok) e = errno;
    // A failed fputs that left errno at 0 becomes EIO, so that a failure is never returned as
    // success.
    return e ? e : (ok ? 0 : EIO);
}

int WriteDescription(std::string const& cad, std::string const& line) {
    FILE* fp = std::fopen(cad.c_str(), "we");
    if (!fp) return errno;
    return WriteLine(fp, line);
}

// Runs of separators count as one and the ends yield no empty pieces: "a;;b;" split at ";" gives
// "a" and "b".
std::vector<std::string> Split(std::string const& text, char const* separators) {
    std::vector<std::string> out;
    for (size_t p = text.find_first_not_of(separators); p != std::string::npos;
         p = text.find_first_not_of(separators, p)) {
        size_t q = text.find_first_of(separators, p);
        out.push_back(text.substr(p, q == std::string::npos ? std::string::npos : q - p));
        p = q == std::string::npos ? text.size() : q;
    }
    return out;
}

// digits, or digits, a comma and digits
bool IsPrecision(std::string const& w) {
    // "10" and "10,2" pass; "10," and ",2" fail on the empty part, and "10,2,1" fails because the
    // second part still holds a comma.
    size_t comma = w.find(',');
    auto digits = [](std::string const& d) {
        if (d.empty()) return false;
        for (char c : d)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        return true;
    };
    if (comma == std::string::npos) return digits(w);
    return digits(w.substr(0, comma)) && digits(w.substr(comma + 1));
}

std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

int CMySql::Run(std::string const& sql) { return Query(nullptr, sql.c_str(), 0); }

// Runs the statements in order up to the first failure and returns its code, or else that of
// ending the transaction.
int CMySql::RunAll(std::vector<std::string> const& statements) {
    // Metadata locks that another process's open transaction holds are waited for as long as
    // row locks are.
    try {
        SetLockWait();
    } catch (int e) {
        return e;
    }
    BeginImplicit();
    int r = 0;
    for (auto const& sql : statements)
        if ((r = Run(sql)) != 0) break;
    // Reached after a failed statement too, so that every BeginImplicit here is matched.
    int e = EndImplicit();
    return r ? r : e;
}

int CMySql::Create(CBString const& name, int org, int recLen, int keyLen) {
    CCaddie c;
    if (int r = c.Open(name, "w")) return r;
    bool keyed = org == ORG_SQLKEYED;
    char columns[160];
    if (keyed)
        std::snprintf(columns, sizeof columns,
                      "`Key` VARCHAR(%d) NOT NULL PRIMARY KEY COLLATE latin1_bin, `Record` VARBINARY(%d)", keyLen,
                      recLen);
    else
        std::snprintf(columns, sizeof columns, "`Key` INT NOT NULL PRIMARY KEY, `Record` VARBINARY (%d)", recLen);
    if (int r = Run("CREATE TABLE " + TableOf(c) + " (" + columns + kTableEnd)) return r;
    char line[64];
    // The capital letter marks the binary form; the typed form writes a small one. A keyed table
    // with lengths 10 and 200 gives "I,10,200,Key,ss".
    std::snprintf(line, sizeof line, "%c,%d,%d,Key,%cs\n", keyed ? 'I' : 'D', keyLen, recLen, keyed ? 's' : 'l');
    // Written after the table exists, so a refused CREATE TABLE leaves no new description from
    // this step.
    if (int e = WriteDescription(CadOf(c), line)) {
        errno = e;
        return e;
    }
    return 0;
}

// Builds the table from a list such as "Code char 10;Name varchar 30;Qty int", whose first field
// is the key. A malformed list is thrown as kBadField, while failures of opening, the server or
// the description are returned, so callers must handle both.
int CMySql::Create(CBString const& name, int org, CBString const& desc) {
    std::vector<std::string> fields = Split(Str(desc), ";");
    if (fields.size() < 2) {
        errno = kBadField;
        throw kBadField;
    }
    CCaddie c;
    if (int r = c.Open(name, "w")) return r;
    bool keyed = org == ORG_SQLKEYED;
    auto bad = [&]() {
        errno = kBadField;
        throw kBadField;
    };
    std::string columns, keyColumn, formats;
    int keyLen = 0, recLen = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
        // Set before the checks, so that a refusal leaves the field being examined as the last
        // error.
        pSql->sLastError = fields[i].c_str();
        std::vector<std::string> words = Split(fields[i], " \t");
        if (words.size() < 2 || words[0].empty()) bad();
        if (i) columns += ", ";
        columns += Str(Ident(CBString(words[0].c_str()))) + " ";
        std::string type = Lower(words[1]);
        int item = 0;
        char letter = 0;
        bool text = type == "char" || type == "varchar";
        bool number = type == "smallint" || type == "int";
        if (text) {
            if (words.size() != 3) bad();
            int size = int(std::strtol(words[2].c_str(), nullptr, 10));
            char t[96];
            std::snprintf(t, sizeof t, "VARCHAR(%d) NOT NULL DEFAULT '' COLLATE latin1_bin", size);
            columns += t;
            letter = 's';
            // A size of 30 counts as 32 and one of 255 as 257, but 256 counts as 262.
            item = size + (size >= 256 ? 6 : 2);
        } else if (number) {
            if (words.size() != 2) bad();
            bool small = type == "smallint";
            columns += small ? "SMALLINT NOT NULL DEFAULT 0" : "INT NOT NULL DEFAULT 0";
            letter = small ? 'i' : 'l';
            item = small ? 3 : 5;
        } else if (type == "decimal") {
            if (words.size() != 3 || !IsPrecision(words[2])) bad();
            columns += "DECIMAL(" + words[2] + ") NOT NULL DEFAULT 0";
            letter = 'd';
            item = 9;
        }
        // Any other type word is left for the server to refuse.
        if (i == 0) {
            // The key of a keyed table must be text and that of the other kind an integer; a
            // decimal or unknown type is refused here as a key.
            if (keyed ? !text : !number) bad();
            if (keyed) keyLen = item;
            columns += " PRIMARY KEY";
            keyColumn = words[0];
        } else {
            // The key is left out of the record length: the example list above gives keyLen 12 and
            // recLen 32 + 5 = 37.
            recLen += item;
        }
        // The key's letter is included, so the example's description line is "i,12,37,Code,ssl".
        // An unknown type has no letter and adds only the bare column name to the statement.
        if (letter) formats += letter;
    }
    if (int r = Run("CREATE TABLE " + TableOf(c) + " (" + columns + kTableEnd)) return r;
    char head[32];
    std::snprintf(head, sizeof head, "%c,%d,%d,", keyed ? 'i' : 'd', keyLen, recLen);
    if (int e = WriteDescription(CadOf(c), head + keyColumn + "," + formats + "\n")) {
        errno = e;
        return e;
    }
    return 0;
}

int CMySql::Copy(CBString const& src, CBString const& dst, CBString const& firstKey, CBString const& lastKey) {
    CCaddie from, to;
    if (int r = from.Open(src, "r")) return r;
    int had = to.Open(dst, "r");
    // Code 2 (ENOENT) means the target has no description yet, which is fine for a copy; any other
    // failure ends it.
    if (had != 0 && had != 2) return had;
    std::string cad = CadOf(to);
    FILE* made = nullptr;
    if (had == 2) {
        // Made new, never over a file of that name that is not a description: a failed copy
        // removes what it made.
        made = std::fopen(cad.c_str(), "wxe");
        if (!made) return errno;
    }
    std::string key = Str(Ident(from.sKeyColumn));
    std::string where;
    if (!firstKey.empty()) where = " WHERE " + key + " >= '" + Quoted(firstKey) + "'";
    // Both bounds are inclusive and an empty one sets no limit. "A" and "C" select keys from "A"
    // up to "C" itself, but not "C1", which sorts after it.
    if (!lastKey.empty()) where += (where.empty() ? " WHERE " : " AND ") + key + " <= '" + Quoted(lastKey) + "'";
    // LIKE takes over the columns and indexes. If the target table already exists, this statement
    // fails and the INSERT is not run.
    int r = RunAll({"CREATE TABLE " + TableOf(to) + " LIKE " + TableOf(from),
                    "INSERT INTO " + TableOf(to) + " SELECT * FROM " + TableOf(from) + where});
    if (r != 0) {
        // Only a description made by this call is removed; one that was there before is untouched,
        // since it is rewritten only after the rows are copied.
        if (made) {
            std::fclose(made);
            ::unlink(cad.c_str());
        }
        errno = r;
        return r;
    }
    char head[32];
    std::snprintf(head, sizeof head, "%c,%u,%u,", from.cOrg, from.iKeyLen, from.iRecLen);
    std::string line = head + Str(from.sKeyColumn) + "," + Str(from.sFormat) + "\n";
    int e = made ? WriteLine(made, line) : WriteDescription(cad, line);
    if (e) errno = e;
    return e;
}

int CMySql::Truncate(CBString const& name) {
    CCaddie c;
    if (int r = c.Open(name, "r")) return r;
    return RunAll({"TRUNCATE TABLE " + TableOf(c)});
}

int CMySql::Erase(CBString const& name) {
    CCaddie c;
    if (int r = c.Open(name, "r")) return r;
    std::string cad = CadOf(c);
    // With the effective ids: a privileged removal runs as root for this one operation.
    if (::faccessat(AT_FDCWD, cad.c_str(), W_OK, AT_EACCESS) != 0) {
        errno = EACCES;
        return EACCES;
    }
    // IF EXISTS lets a description whose table is already gone still be removed.
    int r = RunAll({"DROP TABLE IF EXISTS " + TableOf(c)});
    // The description goes last: if the drop fails, the name can still be opened and the removal
    // repeated.
    if (r == 0 && ::unlink(cad.c_str()) != 0) r = errno;
    return r;
}

int CMySql::Rename(CBString const& from, CBString const& to) {
    CCaddie a, b;
    if (int r = a.Open(from, "r")) return r;
    int had = b.Open(to, "r");
    if (had != 0 && had != 2) return had;
    std::string oldCad = CadOf(a), newCad = CadOf(b);
    // The description moves first because that step can be undone: if the server refuses the ALTER
    // TABLE, the file is moved back.
    if (::rename(oldCad.c_str(), newCad.c_str()) != 0) return errno;
    int r = RunAll({"ALTER TABLE " + TableOf(a) + " RENAME TO " + TableOf(b)});
    if (r != 0) {
        ::rename(newCad.c_str(), oldCad.c_str());
        // Set again because moving the file back may have changed errno.
        errno = r;
    }
    return r;
}

}  // namespace ovrin
