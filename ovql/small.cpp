// The small statements: SET of system variables, SHOW, USE, PAUSE and TRUNCATE, and the
// database and trigger look-ups of the definition statements.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/byname.h"
#include "ovql/catalog.h"
#include "ovql/engine.h"
#include "ovql/reader.h"
#include "ovql/textutil.h"

namespace {


// Records error 1000 and hands back the value of OVQL_ERROR, so a parser can leave with it in one
// step. A null szSyntax is replaced by an empty text.
int Syntax(OVQL_QUERY* q) { return OVQL_ERROR(1000, q->ovql, szSyntax ? szSyntax : ""); }

// The delimiter, and nothing after it.
int End(OVQL_QUERY* q, OvqlReader& r) {
    // The caller must already have read the token after its last word; this one only looks at it
    // and then reads once more. Callers compare the result with kOvqlDone and otherwise return
    // ovql->error.
    if (r.kind != TOKEN_DELIMITER) return Syntax(q);
    if (r.Next() != TOKEN_NONE) return Syntax(q);
    return kOvqlDone;
}

int NoDatabase(OVQL* ovql) { return OVQL_ERROR(1012, ovql, "no active database"); }

}  // namespace

// Null and empty names are refused, and one character outside _ovql_IsNameChar is enough to refuse
// the rest. FindDatabase and ParseUse rely on this before the name becomes part of a path.
bool _ovql_IsDatabaseName(char const* name) {
    if (!name || !*name) return false;
    for (char const* p = name; *p; ++p)
        if (!_ovql_IsNameChar(*p)) return false;
    return true;
}

bool FindDatabase(char const* name) {
    if (!_ovql_IsDatabaseName(name)) return false;
    // For the name shop the path is /ovql/shop.schema:s. The name goes in unchanged, which is why
    // it is checked first.
    std::string file = std::string("/ovql/") + name + ".schema:s";
    try {
        return ovrin::c_access(file.c_str(), 0) == 0;
    } catch (int) {
        // A thrown int counts as "not found", so callers need no handler of their own.
        return false;
    }
}

// Walks the trigger slots table by table and returns the first match, ignoring case. Slots without
// a name are passed over. The pointer leads into the catalog itself, so it holds only as long as
// that catalog does.
PhysTrigger* FindTrigger(PhysCatalog* catalog, char const* name) {
    if (!catalog || !name) return nullptr;
    for (uint32_t t = 0; t < catalog->count; ++t)
        for (PhysTrigger& slot : catalog->tables[t].triggers)
            if (slot.name && *slot.name && strcasecmp(slot.name, name) == 0) return &slot;
    return nullptr;
}

// Each round of the loop reads one assignment: a name, an equals sign and a value, then a comma to
// go on or the delimiter to stop. In a = 1, b = c the constant 1 is stored in a, while b takes the
// present value of the variable c.
int ParseSet(OVQL_QUERY* q, char* text) {
    OVQL* ovql = q->ovql;
    _ovql_Error0Msg(ovql);
    OvqlReader r{q, text};
    for (;;) {
        if (r.Next() != TOKEN_NAME) return Syntax(q);
        // Kept as a copy, because the reader moves on to the value before the name is used.
        std::string name = r.Text();
        r.Next();
        if (!r.IsEquals()) return Syntax(q);
        r.Next();
        // Each assignment holds as soon as it is read, whatever follows.
        if (_ovql_IsConst(r.kind)) {
            if (!_ovql_SetSystemVar(name.c_str(), r.Text().c_str())) return OVQL_ERROR(1001, ovql);
        } else if (r.kind == TOKEN_NAME) {
            if (!_ovql_CopySystemVar(name.c_str(), r.Text().c_str())) return OVQL_ERROR(1001, ovql);
        } else if (r.kind == TOKEN_FUNCTION || r.kind == TOKEN_AGGREGATE) {
            return OVQL_ERROR(1033, ovql, r.Text().c_str());
        } else {
            return Syntax(q);
        }
        r.Next();
        if (r.kind == TOKEN_COMMA) continue;
        if (End(q, r) != kOvqlDone) return int(ovql->error);
        return 0;
    }
}

int ParseShow(OVQL_QUERY* q, char* text) {
    OVQL* ovql = q->ovql;
    _ovql_Error0Msg(ovql);
    OvqlReader r{q, text};
    if (r.Next() != TOKEN_NAME) return Syntax(q);
    int kind = r.Is("DATABASES") ? 1 : r.Is("TABLES") ? 2 : r.Is("COLUMNS") ? 3 : r.Is("VARIABLES") ? 4 : 0;
    if (!kind) return Syntax(q);
    // Tables and columns come from the loaded catalog. DATABASES reads the schema folder instead,
    // so it works before any USE.
    if ((kind == 2 || kind == 3) && !ovql->catalog) return NoDatabase(ovql);
    std::string table;
    r.Next();
    // Only COLUMNS takes a condition; after the other words a WHERE reaches End and is a syntax
    // error.
    if (kind == 3 && r.Is("WHERE")) {
        if (r.Next() != TOKEN_NAME || !r.Is("TABLE")) return Syntax(q);
        r.Next();
        if (!r.IsEquals()) return Syntax(q);
        r.Next();
        // A quoted text loses its first and last character: 'orders' has length 8, and the 6
        // characters from the second on are kept.
        if (r.kind == TOKEN_NAME || r.kind == TOKEN_QUOTED_NAME) table = r.Bare();
        else if (r.kind == TOKEN_STRING && r.length >= 2) table.assign(r.token + 1, r.length - 2);
        else return Syntax(q);
        if (table.find('.') != std::string::npos) return Syntax(q);
        r.Next();
    }
    // The whole statement is checked before the query gets its type or any row.
    if (End(q, r) != kOvqlDone) return int(ovql->error);
    if (kind == 4) {
        _ovql_ShowSystemVariables();
        return 0;
    }
    q->type = QUERY_SHOW;
    // Without a table name the columns of every table are listed. The returned code stays
    // kOvqlDone even when a row could not be stored, so the outcome is taken from ovql->error.
    _ovql_ShowDBResult(q, table.empty() ? nullptr : table.c_str(), kind, kOvqlDone);
    return int(ovql->error);
}

int ParseUse(OVQL_QUERY* q, char* text) {
    OVQL* ovql = q->ovql;
    _ovql_Error0Msg(ovql);
    OvqlReader r{q, text};
    r.Next();
    if (r.kind != TOKEN_NAME && r.kind != TOKEN_QUOTED_NAME) return Syntax(q);
    std::string name = r.Bare();
    // The name becomes part of a file name: a point or '@' would reach another file.
    if (!_ovql_IsDatabaseName(name.c_str())) return Syntax(q);
    r.Next();
    // Checked before the load, so a statement with trailing words does not change the active
    // database.
    if (End(q, r) != kOvqlDone) return int(ovql->error);
    _ovql_LoadSchema(ovql, name.c_str());
    return int(ovql->error);
}

int ParsePause(OVQL_QUERY* q, char* text) {
    OVQL* ovql = q->ovql;
    _ovql_Error0Msg(ovql);
    OvqlReader r{q, text};
    r.Next();
    if (r.Is("ON")) ovql->pause = 1;
    else if (r.Is("OFF")) ovql->pause = 0;
    else return Syntax(q);
    r.Next();
    // The result needs no test, since nothing follows; a syntax error is returned through
    // ovql->error.
    End(q, r);
    return int(ovql->error);
}

int ParseTruncate(OVQL_QUERY* q, char* text) {
    OVQL* ovql = q->ovql;
    _ovql_Error0Msg(ovql);
    if (!ovql->catalog) return NoDatabase(ovql);
    q->type = QUERY_TRUNCATE;
    q->cond_level = -1;
    OvqlReader r{q, text};
    r.Next();
    // The word TABLE is optional. A table of that very name has to be quoted, because the bare
    // word is skipped here.
    if (r.kind == TOKEN_NAME && r.Is("TABLE")) r.Next();
    if (r.kind != TOKEN_NAME && r.kind != TOKEN_QUOTED_NAME) return Syntax(q);
    std::string name = r.Bare();
    PhysTable* pt = _ovql_FindPhysTable(ovql, name.c_str());
    if (!pt) return OVQL_ERROR(1002, ovql, name.c_str());
    Table* t = _ovql_UseTable(q, name.c_str(), pt);
    if (!t) return int(ovql->error);
    t->del = 1;
    r.Next();
    if (End(q, r) != kOvqlDone) return int(ovql->error);
    // The rows of the children carry their parent's key; the rewritten children keep all their
    // indexes.
    if (q->fk_checks && (!AddPhysFields(q) || AddChildTables(q) != kOvqlDone || AddIndexes(q) != kOvqlDone))
        return int(ovql->error);
    _ovql_RunTruncateTable(q);
    return int(ovql->error);
}
