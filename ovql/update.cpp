// UPDATE and DELETE on the shared clause machine, and the foreign-key planners that every
// writing statement runs before the executor: the tables whose rows refer to the rows written
// or deleted, and the tables that written rows refer to.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "ovql/catalog.h"
#include "ovql/engine.h"
#include "ovql/names.h"
#include "ovql/reader.h"
#include "ovql/textutil.h"

namespace {

// The error code goes back as the next state, so a handler can return a syntax error directly;
// szSyntax may be null and then gives an empty text.
int Syntax(OVQL_QUERY* q) { return OVQL_ERROR(1000, q->ovql, szSyntax ? szSyntax : ""); }

// The words are keywords: a first byte that differs in more than case rules most tokens out
// without the call.
bool Is(OVQL_QUERY* q, char const* word) {
    // Setting bit 0x20 folds letter case: 'S' (0x53) and 's' (0x73) both give 0x73. Some unlike
    // non-letters also fold together, so strcasecmp still decides.
    return q->token && (q->token[0] | 0x20) == (word[0] | 0x20) && strcasecmp(q->token, word) == 0;
}

bool IsName(TokenType kind) { return kind == TOKEN_NAME || kind == TOKEN_QUOTED_NAME; }

// Gives the first entry of that name, or null. The pointer goes into q->tables, so it holds only
// until an entry is added and the list moves.
Table* FindTable(OVQL_QUERY* q, char const* name) {
    for (uint32_t i = 0; i < q->tables.count; ++i)
        if (_ovql_SameName(q->tables[i].name, name)) return &q->tables[i];
    return nullptr;
}

// Runs a shared handler that reads the current token on a name of ours.
template <class F>
int WithToken(OVQL_QUERY* q, char const* name, F handler) {
    // The name is lent to the handler in a local copy that dies on return, so the handler must not
    // keep a pointer into it. The caller's token is put back whatever the handler returns.
    char* saved = q->token;
    std::string copy = name;
    q->token = copy.data();
    int next = handler();
    q->token = saved;
    return next;
}

// ---------------------------------------------------------------- UPDATE

// The clause words UPDATE knows: no OFFSET, GROUP BY or INTO.
int UpdateClause(OVQL_QUERY* q, TokenType kind) {
    if (kind != TOKEN_SELECT_WORD) return Syntax(q);
    if (Is(q, "WHERE")) return 701;
    if (Is(q, "LIMIT")) return 661;
    if (Is(q, "ORDER")) return 681;
    int bound = Is(q, "WITHKEY") ? 666 : Is(q, "FROMKEY") ? 671 : Is(q, "TOKEY") ? 676 : 0;
    if (!bound) return Syntax(q);
    // Each of the three key bounds starts again from key column 0.
    q->key_column = 0;
    return bound;
}

// SET target: "column" of the first table, or "alias.column".
int UpdateTarget(OVQL_QUERY* q) {
    // The name is split in a copy, so q->token still holds it whole for error 1004 below.
    std::string copy = q->token;
    char* tpart;
    char* cpart;
    ParseFieldName(q, copy.data(), &tpart, &cpart);
    Alias* alias = nullptr;
    if (*tpart) {
        alias = _ovql_FindAlias(q, tpart);
        if (!alias || !alias->table) {
            char near[300];
            std::snprintf(near, sizeof near, ", table non included in table list : %s\n", szSyntax ? szSyntax : "");
            return OVQL_ERROR(1000, q->ovql, near);
        }
    } else if (q->aliases.count > 0) {
        // A bare column belongs to the first alias of the statement, even when a joined table has
        // a column of the same name.
        alias = &q->aliases[0];
    }
    // A missing alias, table or column all end as a null pf, so the single check below covers
    // them.
    PhysTable* pt = alias && alias->table ? alias->table->ptable : nullptr;
    PhysField* pf = pt ? _ovql_FindPhysField(q->ovql, pt, cpart) : nullptr;
    // A value for a column the table lacks could never be stored: refused here rather than
    // dropped by the run.
    if (!pf) return OVQL_ERROR(1004, q->ovql, q->token);
    // Autoincrement columns cannot be assigned and are refused with 1017.
    if (pf->autoinc) return OVQL_ERROR(1017, q->ovql, cpart);
    return AddFieldToUpdate(q, cpart, alias, pf) ? 21 : int(q->ovql->error);
}

// A SET value: a constant, or LOCALTIME as the local time's text.
int UpdateValue(OVQL_QUERY* q, TokenType kind) {
    // A range test: it relies on the constant kinds standing together in TokenType, from
    // TOKEN_NULL to TOKEN_BINARY.
    if (kind >= TOKEN_NULL && kind <= TOKEN_BINARY) {
        size_t n = std::strlen(q->token);
        if (kind == TOKEN_STRING || kind == TOKEN_BINARY) {
            std::string text = q->token;
            // The length passed is two bytes less than the token, so 'abc' with its quotes, 5
            // bytes, gives 3. A token under two bytes gives 0, as the unsigned subtraction would
            // wrap around.
            n = _ovql_Unescape(text.data(), n >= 2 ? n - 2 : 0);
            return AddConstToUpdate(q, kind, text.data(), n) ? 23 : int(q->ovql->error);
        }
        return AddConstToUpdate(q, kind, q->token, n) ? 23 : int(q->ovql->error);
    }
    // The time is read once, while parsing, and kept as a string constant; it is not the moment at
    // which a row is written.
    if (Is(q, "LOCALTIME")) {
        char now[32];
        size_t n = _ovql_LocalTimeText(now);
        return AddConstToUpdate(q, TOKEN_STRING, now, n) ? 23 : int(q->ovql->error);
    }
    return Syntax(q);
}

// Takes one token in the given state and returns the next state, kOvqlDone at the end, or an
// error; -1 leaves the token to the shared machine. The text "t SET a = -5, b = 2;" runs through
// 0, 633, 20, 21, 22, 24, 23, then 20, 21, 22, 23 and done.
int UpdateState(OVQL_QUERY* q, TokenType kind, int state, bool*) {
    switch (state) {
    case 0:
        if (Is(q, "IGNORE")) {
            q->ignore = 1;
            return 0;
        }
        if (!parse_from_tables(q, kind)) return int(q->ovql->error);
        // The write mark is what AddChildTables later follows to find the references with an
        // update action.
        q->table->write = 1;
        return AddPhysFields(q) ? 633 : int(q->ovql->error);
    case 633:
    case 634:
        // Directly after the first table, the end of the statement or a comma is an error: SET has
        // not come yet, and further tables come in through joins.
        if (state == 633 && (kind == TOKEN_DELIMITER || kind == TOKEN_COMMA)) return Syntax(q);
        if (Is(q, "SET")) return 20;
        // These four words still belong to the table list and go on to Select634; other keywords
        // are tried as clauses.
        if (kind == TOKEN_SELECT_WORD && !Is(q, "LEFT") && !Is(q, "USE") && !Is(q, "AS") && !Is(q, "NATURAL"))
            return UpdateClause(q, kind);
        return Select634(q, kind);
    case 643: {
        if (!IsName(kind)) return Syntax(q);
        int next = Select643(q, kind, true);
        // Values from kOvqlDone up are an end or an error, not a state, so they leave before the
        // joined table's columns are added.
        if (next >= kOvqlDone) return next;
        return AddPhysFields(q) ? next : int(q->ovql->error);
    }
    case 644:
    case 645:
        // ON passes to the shared machine only from state 645; as a keyword in state 644 it ends
        // in UpdateClause as a syntax error.
        if (kind == TOKEN_SELECT_WORD && !Is(q, "USE") && !Is(q, "AS") && !(state == 645 && Is(q, "ON")))
            return UpdateClause(q, kind);
        return -1;
    case 20: return kind == TOKEN_NAME ? UpdateTarget(q) : Syntax(q);
    case 21: return kind == TOKEN_COMPARATOR && std::strcmp(q->token, "=") == 0 ? 22 : Syntax(q);
    case 22:
        if (kind == TOKEN_OPERATOR && (std::strcmp(q->token, "-") == 0 || std::strcmp(q->token, "+") == 0))
            return q->token[0] == '-' ? 24 : 25;
        return UpdateValue(q, kind);
    case 24:
    case 25: {
        // A signed number: the sign came as an operator before it.
        if (kind != TOKEN_SHORT && kind != TOKEN_INTEGER && kind != TOKEN_DECIMAL) return Syntax(q);
        // A minus is put back before the digits, so "-" and "5" become "-5"; a plus is dropped.
        // Short numbers are stored as integers, since the sign is now part of the text.
        std::string text = std::string(state == 24 ? "-" : "") + q->token;
        TokenType as = kind == TOKEN_DECIMAL ? TOKEN_DECIMAL : TOKEN_INTEGER;
        return AddConstToUpdate(q, as, text.data(), text.size()) ? 23 : int(q->ovql->error);
    }
    case 23:
    case 656:
        if (kind == TOKEN_DELIMITER) return kOvqlDone;
        // A comma starts another assignment only after a SET value, not in state 656.
        if (state == 23 && kind == TOKEN_COMMA) return 20;
        return UpdateClause(q, kind);
    case 662: return kind == TOKEN_DELIMITER ? kOvqlDone : Syntax(q);
    case 667:
    case 672:
    case 677:
    case 683:
        if (kind == TOKEN_SELECT_WORD) return UpdateClause(q, kind);
        return -1;
    case 685:
        if (kind == TOKEN_DELIMITER) return kOvqlDone;
        if (kind == TOKEN_COMMA) return 682;
        return Is(q, "LIMIT") ? 661 : Syntax(q);
    case 704: {
        // After a comparison only LIMIT may follow.
        int next = Select704(q, kind);
        // Select704 is called here instead of returning -1, so that its move to 656 can be caught
        // and narrowed to LIMIT. Its other results, errors included, pass unchanged.
        if (next != 656) return next;
        return Is(q, "LIMIT") ? 661 : Syntax(q);
    }
    default: return -1;
    }
}

// ---------------------------------------------------------------- DELETE

// The clause words DELETE knows: no GROUP BY or INTO.
int DeleteClause(OVQL_QUERY* q, TokenType kind) {
    // GROUP and INTO have to be refused before the call, because the remaining words are left to
    // the SELECT handler.
    if (kind != TOKEN_SELECT_WORD || Is(q, "GROUP") || Is(q, "INTO")) return Syntax(q);
    return Select656(q, kind);
}

// Uses the same return values as UpdateState. "FROM a, b WHERE" runs through 0, 632, 633, 632, 633
// and then the clause state; tables after USING alternate between 639 and 640.
int DeleteState(OVQL_QUERY* q, TokenType kind, int state, bool*) {
    switch (state) {
    case 0:
        if (Is(q, "IGNORE")) {
            q->ignore = 1;
            return 0;
        }
        return Is(q, "FROM") ? 632 : Syntax(q);
    case 632:
        if (!parse_from_tables(q, kind)) return int(q->ovql->error);
        // Only tables of the FROM list get the delete mark; those named after USING or JOIN are
        // not marked here.
        q->table->del = 1;
        return AddPhysFields(q) ? 633 : int(q->ovql->error);
    case 633:
    case 634:
        if (kind == TOKEN_DELIMITER) return kOvqlDone;
        if (state == 633 && kind == TOKEN_COMMA) return 632;
        if (Is(q, "INDEX")) return 636;
        if (Is(q, "USING")) return 639;
        if (Is(q, "LEFT")) return 641;
        if (Is(q, "NATURAL")) return 642;
        if (Is(q, "INNER")) return 705;
        if (Is(q, "JOIN")) {
            // JOIN without a word before it is an inner join.
            q->join_type = JOIN_INNER;
            return 643;
        }
        return DeleteClause(q, kind);
    case 639:
        return parse_from_tables(q, kind) ? 640 : int(q->ovql->error);
    case 640:
        if (kind == TOKEN_DELIMITER) return kOvqlDone;
        if (kind == TOKEN_COMMA) return 639;
        if (Is(q, "LEFT")) return 641;
        if (Is(q, "NATURAL")) return 642;
        return Syntax(q);
    case 705:
        if (!Is(q, "JOIN")) return Syntax(q);
        q->join_type = JOIN_INNER;
        return 643;
    case 641:
    case 642:
        if (!Is(q, "JOIN")) return Syntax(q);
        q->join_type = state == 641 ? JOIN_LEFT : JOIN_NATURAL;
        return 643;
    case 643: {
        if (!IsName(kind)) return Syntax(q);
        // The count before the call shows whether Select643 added a join. Without that check, the
        // type set below could land on an earlier join.
        uint32_t joins = q->joins.count;
        int next = Select643(q, kind, true);
        if (next >= kOvqlDone) return next;
        // Select643 is called here in its natural form for each kind of join, so an inner join
        // gets its own type back afterwards.
        if (q->join_type == JOIN_INNER && q->joins.count > joins) q->join->type = JOIN_INNER;
        // The executor reaches the joined rows by their key.
        Table* joined = q->table;
        PhysField* key = joined->ptable ? _ovql_FindPhysField(q->ovql, joined->ptable, kOvqlKeyName) : nullptr;
        if (!key) return OVQL_ERROR(1004, q->ovql, kOvqlKeyName);
        // The key field is added once per table. The search goes by table name and not by alias,
        // so a key already listed under another alias of the same table counts.
        for (uint32_t i = 0; i < q->fields.count; ++i) {
            Field& f = q->fields[i];
            if (f.alias && f.alias->table && strcasecmp(f.alias->table->name, joined->name) == 0 && f.name &&
                strcasecmp(f.name, kOvqlKeyName) == 0)
                return next;
        }
        return AddField(q, kOvqlKeyName, q->alias, key) ? next : int(q->ovql->error);
    }
    case 644:
        if (Is(q, "USE") || Is(q, "AS")) return -1;
        return DeleteClause(q, kind);
    case 645:
        if (kind == TOKEN_SELECT_WORD && !Is(q, "USE") && !Is(q, "AS") && !Is(q, "ON")) return DeleteClause(q, kind);
        return -1;
    case 656:
        if (kind == TOKEN_DELIMITER) return kOvqlDone;
        return DeleteClause(q, kind);
    case 667:
    case 672:
    case 677:
    case 683:
    case 685:
        if (kind == TOKEN_SELECT_WORD) return DeleteClause(q, kind);
        return -1;
    // MATCH is refused as the first word of a DELETE condition.
    case 701: return Is(q, "MATCH") ? Syntax(q) : -1;
    default: return -1;
    }
}

// The planning and the run of UPDATE and DELETE, once their grammar has reached the end.
int Run(OVQL_QUERY* q, bool update) {
    OVQL* ovql = q->ovql;
    // The planners come first because they add tables and joins that AddIndexes and the condition
    // step must also see. Children go before parents, so that AddParentTables also walks the child
    // tables just added. With fk_checks at 0 neither runs.
    if (q->fk_checks) {
        if (AddChildTables(q) != kOvqlDone) return int(ovql->error);
        if (update && AddParentTables(q) != kOvqlDone) return int(ovql->error);
    }
    if (AddIndexes(q) != kOvqlDone) return int(ovql->error);
    if (_ovql_OptimizeConds(q, 0) != kOvqlDone) return int(ovql->error);
    if (update) _ovql_RunUpdate(q);
    else _ovql_RunDelete(q);
    // The run's outcome is read from ovql->error, not from a return value.
    return int(ovql->error);
}

int ParseWrite(OVQL_QUERY* q, char* text, QueryType type, int (*own)(OVQL_QUERY*, TokenType, int, bool*)) {
    OVQL* ovql = q->ovql;
    // Later steps return ovql->error as their result, so an error kept from an earlier statement
    // would pass for one of this statement.
    _ovql_Error0Msg(ovql);
    if (!ovql->catalog) return OVQL_ERROR(1012, ovql, "no active database");
    q->type = type;
    q->cond_level = -1;
    // A negative depth means that nothing has been pushed yet; Push raises it to 0 on first use.
    q->depth = -1;
    OvqlClausePlug plug{nullptr, true, own};
    char* cursor = text;
    if (_ovql_ParseClauses(q, &cursor, 0, &plug) != kOvqlDone) return int(ovql->error);
    // Nothing may follow the delimiter.
    uint64_t length = 0;
    char const* rest = cursor;
    if (char const* next = _ovql_ScanToken(&rest, ovql->delimiter, &length)) {
        // The error text is pointed at the surplus token, so the message shows what followed the
        // delimiter.
        szSyntax = next;
        return Syntax(q);
    }
    return Run(q, type == QUERY_UPDATE);
}

// ---------------------------------------------------------------- planners

ReferentialAction Stronger(ReferentialAction a, ReferentialAction b) { return a > b ? a : b; }

// Compares position by position, so the same names in another order do not match. A missing column
// makes the answer false; an empty list gives true.
bool SameNames(PhysField* const* a, PhysField* const* b, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (!a[i] || !b[i] || !_ovql_SameName(a[i]->name, b[i]->name)) return false;
    return true;
}

// Direction matters: a pair with the two tables swapped does not count.
bool Joined(OVQL_QUERY* q, char const* left, char const* right) {
    for (uint32_t i = 0; i < q->joins.count; ++i) {
        Join& j = q->joins[i];
        if (j.left_table && j.right_table && _ovql_SameName(j.left_table->name, left) &&
            _ovql_SameName(j.right_table->name, right))
            return true;
    }
    return false;
}

Join* NewPair(OVQL_QUERY* q, JoinType type, Table* left, PhysField* lf, Table* right, PhysField* rf) {
    Join* j = q->joins.Add();
    if (!j) {
        OVQL_ERROR(1001, q->ovql);
        return nullptr;
    }
    j->type = type;
    j->left_table = left;
    j->left_field = lf;
    j->right_table = right;
    j->right_field = rf;
    // Each pair is chained to a following one at first; CloseGroup clears the mark on the last
    // pair, so it must run after a series of calls.
    j->and_follows = 1;
    q->join = j;
    return j;
}

// The access kind of the pairs from first on, as an ON group gets it.
int CloseGroup(OVQL_QUERY* q, uint32_t first) {
    // No pair was added, so there is no group to close and the last join of the list, which
    // belongs to someone else, stays untouched.
    if (q->joins.count == first) return kOvqlDone;
    q->joins[q->joins.count - 1].and_follows = 0;
    q->join_first = first;
    // The closing token makes Select653 finish the pairs as if an ON group's bracket had been
    // read. A next state it returns has no use here and becomes kOvqlDone, which the planners take
    // as success.
    int next = Select653(q, TOKEN_CLOSE, true);
    return next >= kOvqlDone ? next : kOvqlDone;
}

// The child's table entry and its alias for a reference: the alias is named after the
// reference's index, or after the child when it has none.
int UseChild(OVQL_QUERY* q, PhysConstraint const& k, Table** child, Alias** alias) {
    char const* cname = k.child->name;
    PhysTable* pt = _ovql_FindPhysTable(q->ovql, cname);
    if (!pt) return OVQL_ERROR(1002, q->ovql, cname);
    Table* t = FindTable(q, cname);
    // The entry is shared, while the alias depends on the index: a child with two references
    // through two indexes gets one table entry and two aliases.
    if (!t && !(t = AddTable(q, cname, pt))) return int(q->ovql->error);
    char const* aname = k.index ? k.index->name : cname;
    Alias* a = _ovql_FindAlias(q, aname);
    if (!a && !(a = AddTableAlias(q, aname))) return int(q->ovql->error);
    a->table = t;
    // The handlers called later work on the current table and alias, so both are moved to the
    // child.
    q->table = t;
    q->alias = a;
    *child = t;
    *alias = a;
    return kOvqlDone;
}

// A child already joined keeps its own entry and the alias that names it.
int FindChild(OVQL_QUERY* q, PhysConstraint const& k, Table** child, Alias** alias) {
    Table* t = FindTable(q, k.child->name);
    if (!t) return UseChild(q, k, child, alias);
    Alias* a = _ovql_FindAlias(q, k.index ? k.index->name : k.child->name);
    // An alias counts only if it stands for this very entry, since the same name may have been
    // given to another table. The index name is tried first, then the table name, and only then is
    // an alias added.
    if (!a || a->table != t) a = _ovql_FindAlias(q, t->name);
    if (!a || a->table != t) {
        if (!(a = AddTableAlias(q, k.index ? k.index->name : t->name))) return int(q->ovql->error);
        a->table = t;
    }
    *child = t;
    *alias = a;
    return kOvqlDone;
}

// Whether columns are all key columns of their table.
bool KeyColumns(PhysField* const* columns, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (!columns[i] || columns[i]->key != 0) return false;
    return true;
}

// Whether an index begins with the columns, in their order.
bool Leads(PhysIndex const* x, PhysField* const* columns, uint32_t n) {
    // Slot 0 of an index's column list is not compared; its columns start at 1. Two columns
    // therefore need a count of at least 3. An empty column list never leads an index.
    if (!x || x->type == INDEX_FULLTEXT || x->count < n + 1 || !x->columns) return false;
    for (uint32_t i = 0; i < n; ++i)
        if (x->columns[i + 1] != columns[i]) return false;
    return n > 0;
}

int JoinChild(OVQL_QUERY* q, Table* parent, PhysConstraint const& k, Table* child) {
    uint32_t first = q->joins.count;
    // Pairs by name only where the names are the child's key columns: the join reads the child by
    // its key then.
    if (SameNames(k.child_columns, k.parent_columns, k.count) && KeyColumns(k.child_columns, k.count)) {
        PhysTable* cpt = child->ptable;
        // Key columns stand at places 1 to key_count, so a count of 2 reads fields 1 and 2. The
        // walk covers the child's whole key, not only the columns of the constraint.
        for (uint32_t c = 1; c <= cpt->key_count && c < cpt->fields.count; ++c) {
            PhysField* right = &cpt->fields[c];
            for (uint32_t i = 0; i < q->tables.count; ++i) {
                Table* entry = &q->tables[i];
                // The left side is the first entry on the parent's physical table that has a
                // column of this name. The break keeps it to one pair per key column, and a key
                // column without a counterpart gets none.
                if (entry->ptable != parent->ptable) continue;
                PhysField* left = _ovql_FindPhysField(q->ovql, entry->ptable, right->name);
                if (!left) continue;
                if (!NewPair(q, JOIN_NATURAL, entry, left, child, right)) return int(q->ovql->error);
                break;
            }
        }
    } else {
        // With differing names or data columns, the constraint's own lists are paired by position.
        for (uint32_t c = 0; c < k.count; ++c)
            if (!NewPair(q, JOIN_INNER, parent, k.parent_columns[c], child, k.child_columns[c]))
                return int(q->ovql->error);
    }
    if (int rc = CloseGroup(q, first); rc != kOvqlDone) return rc;
    if (k.index) {
        // The index is chosen as if the statement had named it; UseChild has already made the
        // child the current table.
        int next = WithToken(q, k.index->name, [&] { return Select636(q, TOKEN_NAME); });
        if (next >= kOvqlDone) return next;
        // Children found by data columns are read through the constraint's index, from the
        // parent's values as its key prefix.
        if (!KeyColumns(k.child_columns, k.count) && Leads(k.index, k.child_columns, k.count) &&
            child->index_count > 0 && child->indexes[0].index == k.index)
            child->by_index = 1;
    }
    return kOvqlDone;
}

}  // namespace

// The text starts after the verb, since state 0 expects IGNORE or a table at once.
int ParseUpdate(OVQL_QUERY* q, char* text) { return ParseWrite(q, text, QUERY_UPDATE, UpdateState); }

int ParseDelete(OVQL_QUERY* q, char* text) { return ParseWrite(q, text, QUERY_DELETE, DeleteState); }

int AddChildTables(OVQL_QUERY* q) {
    // The list grows while it is walked, so the children of children are planned too; a table
    // is found by name before it is added, so cycles and self-references end.
    for (uint32_t i = 0; i < q->tables.count; ++i) {
        PhysTable* pt = q->tables[i].ptable;
        if (!pt) continue;
        for (uint32_t r = 0; r < pt->constraint_count; ++r) {
            PhysConstraint const& k = pt->constraints[r];
            // Fetched again for each constraint, because planning the one before may have added
            // tables and moved the list.
            Table* t = &q->tables[i];
            if (t->del && k.on_delete) {
                // The action is raised on this entry and on those before it, so entry 2 also
                // raises 0 and 1. The larger enum value wins, which makes the order of
                // ReferentialAction matter.
                for (uint32_t j = 0; j <= i; ++j) q->tables[j].delete_action = Stronger(q->tables[j].delete_action, k.on_delete);
            } else if (t->write && k.on_update) {
                for (uint32_t j = 0; j <= i; ++j) q->tables[j].update_action = Stronger(q->tables[j].update_action, k.on_update);
            }
            Table* child = nullptr;
            Alias* alias = nullptr;
            // A child that is already joined gets no second join, but still takes the actions and
            // marks below.
            if (Joined(q, t->name, k.child->name)) {
                if (int rc = FindChild(q, k, &child, &alias); rc != kOvqlDone) return rc;
            } else {
                if (int rc = UseChild(q, k, &child, &alias); rc != kOvqlDone) return rc;
                if (int rc = JoinChild(q, t, k, child); rc != kOvqlDone) return rc;
            }
            if (t->del) {
                child->delete_action = k.on_delete;
                // A cascade makes the child a deleting table too, so its own references are
                // followed when the walk reaches it. Setting columns to null is a write instead.
                if (k.on_delete == ACTION_CASCADE) child->del = 1;
                if (k.on_delete == ACTION_SET_NULL) child->write = 1;
            }
            if (t->write && k.on_update < ACTION_NO_ACTION) {
                child->update_action = k.on_update;
                child->write = 1;
            }
            if (!AddAllPhysFields(q, alias, false)) return int(q->ovql->error);
        }
    }
    return kOvqlDone;
}

// The list grows during this walk as well, so a parent joined here has its own parents planned in
// turn.
int AddParentTables(OVQL_QUERY* q) {
    for (uint32_t i = 0; i < q->tables.count; ++i) {
        PhysTable* pt = q->tables[i].ptable;
        if (!pt) continue;
        for (uint32_t r = 0; r < pt->validation_count; ++r) {
            Validation& v = pt->validations[r];
            Table* t = &q->tables[i];
            // The parent is asked for on the left, which is how JoinChild lays its pairs. A table
            // that refers to itself needs no join.
            if (v.parent && v.parent != pt && !Joined(q, v.parent->name, t->name)) {
                bool natural = SameNames(v.child_columns, v.parent_columns, v.count);
                q->join_type = natural ? JOIN_NATURAL : JOIN_INNER;
                // With equal names Select643 pairs the columns itself; otherwise it only brings in
                // the table, and the pairs are added below.
                int next = WithToken(q, v.parent->name, [&] { return Select643(q, TOKEN_NAME, natural); });
                if (next >= kOvqlDone) return next;
                if (!natural) {
                    Table* parent = q->table;
                    uint32_t first = q->joins.count;
                    for (uint32_t c = 0; c < v.count; ++c)
                        if (!NewPair(q, JOIN_INNER, t, v.child_columns[c], parent, v.parent_columns[c]))
                            return int(q->ovql->error);
                    if (int rc = CloseGroup(q, first); rc != kOvqlDone) return rc;
                }
            }
            // By its place: the list may still grow and move, and the catalogue outlives it.
            Table const* linked = v.parent ? FindTable(q, v.parent->name) : nullptr;
            // The link is the place plus one, so a parent at index 2 gives 3, and 0 means that
            // none is in the list. It is cleared first because the catalogue still holds the
            // number of an earlier statement.
            v.link = 0;
            for (uint32_t j = 0; linked && j < q->tables.count; ++j)
                if (&q->tables[j] == linked) v.link = j + 1;
        }
    }
    return kOvqlDone;
}
