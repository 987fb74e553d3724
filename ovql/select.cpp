// SELECT: the select list and the INTO clause around the clause machine that the writing
// statements share, the grouping that DISTINCT implies, and the export of the result to a text
// or binary file.
//
// The statement is read twice. The first pass only finds where the select list ends and reads
// the FROM clause, so that the second pass, which builds everything, can resolve select items
// that name tables and aliases introduced later in the statement.
#include "ovql/select.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/beside.h"
#include "core/names.h"
#include "ovql/catalog.h"
#include "ovql/ddl.h"
#include "ovql/textutil.h"
#include "ovql/tokentext.h"

namespace {

int Syntax(OVQL_QUERY* q) { return OVQL_ERROR(1000, q->ovql, szSyntax ? szSyntax : (q->token ? q->token : "")); }

bool Is(OVQL_QUERY* q, char const* word) { return q->token && strcasecmp(q->token, word) == 0; }
bool IsName(TokenType kind) { return kind == TOKEN_NAME || kind == TOKEN_QUOTED_NAME; }
bool IsConstant(TokenType kind) { return kind >= TOKEN_NULL && kind <= TOKEN_BINARY; }
bool IsMinus(OVQL_QUERY* q, TokenType kind) { return kind == TOKEN_OPERATOR && std::strcmp(q->token, "-") == 0; }
bool IsStar(OVQL_QUERY* q, TokenType kind) { return kind == TOKEN_OPERATOR && std::strcmp(q->token, "*") == 0; }

// The row of a function or aggregate by its name; COUNT finds its own row, not COUNT(*)'s.
OvqlFunction const* FunctionRow(char const* name) { return _ovql_FunctionRow(name, name ? std::strlen(name) : 0); }

ComparType ComparOf(char const* text) {
    for (int i = 1; i < kOvqlComparators && _ovql_aComparators[i].text; ++i)
        if (_ovql_aComparators[i].token == 1 && strcasecmp(_ovql_aComparators[i].text, text) == 0)
            return _ovql_aComparators[i].compar;
    return COMPAR_NONE;
}

// The alias the statement's first table goes by when a reference names no table.
Alias* FirstTableAlias(OVQL_QUERY* q) {
    if (q->tables.count == 0) return nullptr;
    Table* first = &q->tables[0];
    Alias* own = _ovql_FindAlias(q, first->name);
    if (own && own->table == first) return own;
    for (uint32_t i = 0; i < q->aliases.count; ++i)
        if (q->aliases[i].table == first) return &q->aliases[i];
    return nullptr;
}

bool FieldRef(OVQL_QUERY* q, TokenType kind, bool add_column, bool build) {
    if (!IsName(kind) && !IsStar(q, kind)) {
        Syntax(q);
        return false;
    }
    if (!build) return true;
    std::string copy = q->token;
    char* tpart;
    char* cpart;
    ParseFieldName(q, copy.data(), &tpart, &cpart);
    Alias* alias = nullptr;
    if (!*tpart) {
        alias = FirstTableAlias(q);
    } else if (!(alias = _ovql_FindAlias(q, tpart))) {
        // An alias of the statement wins over a catalogue table of that name: FROM t1 AS t2
        // must not pull the table t2 into the scan.
        if (PhysTable* pt = _ovql_FindPhysTable(q->ovql, tpart)) {
            std::string table = tpart;
            Table* saved_table = q->table;
            Alias* saved_alias = q->alias;
            if (!_ovql_UseTable(q, table.c_str(), pt)) return false;
            alias = q->alias;
            q->table = saved_table;
            q->alias = saved_alias;
        }
    }
    if (!alias || !alias->table) {
        OVQL_ERROR(1003, q->ovql, tpart);
        return false;
    }
    if (std::strcmp(cpart, "*") == 0) {
        uint32_t first = q->fields.count;
        if (!AddAllPhysFields(q, alias, add_column)) return false;
        for (uint32_t i = first; i < q->fields.count; ++i) q->fields[i].named = *tpart != '\0';
        if (add_column) {
            q->visible = q->columns.count;
            q->column = q->columns.count ? &q->columns[q->columns.count - 1] : nullptr;
        }
        return true;
    }
    PhysField* pf = _ovql_FindPhysField(q->ovql, alias->table->ptable, cpart);
    if (!pf) {
        OVQL_ERROR(1004, q->ovql, cpart);
        return false;
    }
    if (!AddField(q, cpart, alias, pf)) return false;
    q->fields[q->fields.count - 1].named = *tpart != '\0';
    if (add_column) {
        Column* c = _ovql_AddColumn(q, COLUMN_FIELD, q->fields.count - 1, FN_NONE);
        if (!c) return false;
        q->column = c;
        q->visible = q->columns.count;
    }
    return true;
}

// The select list's machine. In the first pass (build off) it runs the same states over the same
// tokens with the same syntax errors, building nothing.
class SelectList {
public:
    SelectList(OVQL_QUERY* q, char** cursor, bool build) : q_(q), cursor_(cursor), build_(build), text_(q) {}

    // Runs from state 0 up to the FROM that ends the list: 632, or an error code.
    int Run() {
        int state = 0;
        for (;;) {
            if (!Next()) return Ended();
            bool reread;
            do {
                reread = false;
                state = Step(state, &reread);
                if (state == 604) state = Select604(q_->column);
            } while (reread && state < kOvqlDone);
            if (state == 632 || state >= kOvqlDone) return state;
        }
    }

private:
    OVQL_QUERY* q_;
    char** cursor_;
    bool build_;
    bool arg_start_ = false;
    TokenType kind_ = TOKEN_NONE;
    OvqlTokenText text_;

    bool Next() {
        char const* start = nullptr;
        uint64_t length = 0;
        char const* at = *cursor_;
        TokenType kind = _ovql_NextToken(q_->ovql, &at, &start, &length);
        *cursor_ = const_cast<char*>(at);
        q_->token_length = length;
        if (!start) return false;
        szSyntax = start;
        char* token = text_.Hold(start, length);
        if (!token) {
            OVQL_ERROR(1001, q_->ovql);
            return false;
        }
        // A token the statement's caller left is its own copy.
        if (!text_.Holds(q_->token)) std::free(q_->token);
        q_->token = token;
        kind_ = kind;
        q_->token_type = kind_;
        return true;
    }
    // The text ended inside the select list.
    int Ended() { return q_->ovql->error ? int(q_->ovql->error) : Syntax(q_); }

    bool Code(Column* c, char const* code, char const* display) {
        return !build_ || !c || AddExpression(q_, c, code, display);
    }
    // The code of a numbered term: its lead byte, the number and a blank.
    bool CodeNumber(Column* c, char lead, long n, char const* display) {
        if (!build_ || !c) return true;
        char code[32];
        code[0] = lead;
        char* end = std::to_chars(code + 1, code + sizeof code - 2, n).ptr;
        end[0] = ' ';
        end[1] = '\0';
        return Code(c, code, display);
    }
    bool Const(Column* c) { return !build_ || !c || AddConstToExpression(q_, c, kind_); }
    int Failed() { return int(q_->ovql->error ? q_->ovql->error : 1001); }

    // A new output column of an expression.
    Column* NewExpression() {
        if (!build_) return nullptr;
        Column* c = _ovql_AddColumn(q_, COLUMN_EXPRESSION, 0, FN_NONE);
        if (!c) return nullptr;
        q_->column = c;
        q_->visible++;
        return c;
    }

    // A plain column turns into an expression of its field; an aggregate entry keeps the text it
    // has been given.
    bool MakeExpression(Column* c) {
        if (!build_ || !c) return true;
        if (!c->code || c->code_length == 0) {
            if (c->type == COLUMN_FIELD) {
                char code[32];
                code[0] = '#';
                char* end = std::to_chars(code + 1, code + sizeof code - 2, c->field).ptr;
                end[0] = ' ';
                end[1] = '\0';
                if (!AppendOwnCode(c, code)) return false;
                c->result = OVQL_TYPE_NULL;
            }
        }
        c->type = COLUMN_EXPRESSION;
        return true;
    }
    bool AppendOwnCode(Column* c, char const* code) {
        // The display is already the field's name; only the code is new.
        return AddExpression(q_, c, code, "");
    }

    int Step(int state, bool* reread) {
        switch (state) {
        case 0:
            if (kind_ == TOKEN_NAME && (Is(q_, "DISTINCT") || Is(q_, "DISTINCTROW"))) {
                if (build_) q_->distinct = 1;
                return 0;
            }
            if (kind_ == TOKEN_NAME && Is(q_, "ALL")) {
                if (build_) q_->distinct = 0;
                return 0;
            }
            return ItemStart();
        case 100: return ItemStart();
        case 601: return Select601(q_->column);
        case 602: return Select602(q_->column);
        case 611: {
            int next = Select611(q_->column);
            *reread = next == 631;
            return next;
        }
        case 612: return Select612(q_->column);
        case 627: return Select627();
        case 628:
            if (kind_ == TOKEN_COMMA) return 100;
            [[fallthrough]];
        case 631:
            if (kind_ == TOKEN_NAME && Is(q_, "FROM")) return 632;
            return Syntax(q_);
        default: return Syntax(q_);
        }
    }

    int ItemStart() {
        if (kind_ == TOKEN_AGGREGATE) {
            OvqlFunction const* row = FunctionRow(q_->token);
            if (build_) {
                Column* c = NewExpression();
                if (!c) return Failed();
                c->result = row->result;
                c->decimals = row->decimals;
                c->extra = row->decimals;
                c->aggregate = 1;
            }
            return Select604(q_->column);
        }
        if (kind_ == TOKEN_FUNCTION) {
            OvqlFunction const* row = FunctionRow(q_->token);
            Column* c = NewExpression();
            if (build_) {
                if (!c) return Failed();
                c->result = row->result;
                c->decimals = row->decimals;
                c->extra = row->decimals;
                if (!CodeNumber(c, '@', long(row->number), q_->token)) return Failed();
            }
            return row->parentheses ? 601 : 611;
        }
        if (kind_ == TOKEN_OPEN) {
            Column* c = NewExpression();
            if (build_ && (!c || !Code(c, "( ", "("))) return Failed();
            q_->depth++;
            return 612;
        }
        if (IsConstant(kind_)) {
            Column* c = NewExpression();
            if (build_ && (!c || !Const(c))) return Failed();
            return 611;
        }
        if (IsMinus(q_, kind_)) {
            Column* c = NewExpression();
            if (build_ && (!c || !Code(c, "I-1 * ", "-"))) return Failed();
            return 612;
        }
        if (!FieldRef(q_, kind_, true, build_)) return Failed();
        return 611;
    }

    int Select601(Column* c) {
        if (kind_ != TOKEN_OPEN) return Syntax(q_);
        q_->depth++;
        if (!Code(c, "( ", "(")) return Failed();
        arg_start_ = true;
        return 602;
    }

    int Select602(Column* c) {
        bool start = arg_start_;
        arg_start_ = false;
        switch (kind_) {
        case TOKEN_FUNCTION: {
            OvqlFunction const* row = FunctionRow(q_->token);
            // An aggregate over a function call aggregates the call's value, not the column the
            // call reads.
            if (!MakeExpression(c) || !CodeNumber(c, '@', long(row->number), q_->token)) return Failed();
            return row->parentheses ? 601 : 611;
        }
        case TOKEN_AGGREGATE: return 604;
        case TOKEN_OPEN:
            q_->depth++;
            return Code(c, "( ", "(") ? 602 : Failed();
        case TOKEN_CLOSE:
            if (!Code(c, ") ", ")")) return Failed();
            if (--q_->depth < -1) return Syntax(q_);
            return q_->depth >= 0 ? 602 : 611;
        case TOKEN_OPERATOR:
            if (!MakeExpression(c)) return Failed();
            if (start && IsMinus(q_, kind_)) return Code(c, "I-1 * ", "-") ? 602 : Failed();
            return Operator(c) ? 602 : Failed();
        case TOKEN_COMMA: return Code(c, ", ", ",") ? 602 : Failed();
        case TOKEN_COMPARATOR:
            if (!MakeExpression(c)) return Failed();
            return Comparator(c) ? 602 : Failed();
        default: break;
        }
        if (IsName(kind_)) {
            if (!FieldRef(q_, kind_, false, build_)) return Failed();
            if (build_ && c) {
                uint32_t field = q_->fields.count - 1;
                if (!CodeNumber(c, '#', long(field), q_->token)) return Failed();
                if (c->type == COLUMN_NONE) {
                    c->type = COLUMN_FIELD;
                    c->field = field;
                }
            }
            return 602;
        }
        if (IsConstant(kind_)) return Const(c) ? 602 : Failed();
        return Syntax(q_);
    }

    bool Operator(Column* c) {
        if (!build_ || !c) return true;
        std::string code = std::string(q_->token) + " ";
        return Code(c, code.c_str(), q_->token);
    }
    bool Comparator(Column* c) {
        if (!build_ || !c) return true;
        std::string display = std::string(" ") + q_->token + " ";
        return CodeNumber(c, '?', long(ComparOf(q_->token)), display.c_str());
    }

    int Select611(Column* c) {
        switch (kind_) {
        case TOKEN_CLOSE:
            if (!Code(c, ") ", ")")) return Failed();
            if (--q_->depth < -1) return Syntax(q_);
            return 611;
        case TOKEN_COMMA:
            if (q_->depth < 0) return 100;
            return Code(c, ", ", ",") ? 602 : Failed();
        case TOKEN_OPERATOR:
            if (!MakeExpression(c) || !Operator(c)) return Failed();
            return 612;
        case TOKEN_COMPARATOR:
            if (!MakeExpression(c) || !Comparator(c)) return Failed();
            return 612;
        default: break;
        }
        // An item ends only outside parentheses: one left open would leave a text that cannot
        // be evaluated.
        if (q_->depth >= 0) return Syntax(q_);
        if (kind_ == TOKEN_SELECT_WORD && Is(q_, "AS")) return 627;
        return 631;
    }

    int Select612(Column* c) {
        if (kind_ == TOKEN_FUNCTION) {
            OvqlFunction const* row = FunctionRow(q_->token);
            if (!CodeNumber(c, '@', long(row->number), q_->token)) return Failed();
            if (build_ && c && c->result == OVQL_TYPE_NULL) {
                c->result = row->result;
                c->decimals = row->decimals;
                c->extra = row->decimals;
            }
            return row->parentheses ? 601 : 611;
        }
        if (kind_ == TOKEN_AGGREGATE) return 604;
        if (kind_ == TOKEN_OPEN) {
            q_->depth++;
            return Code(c, "( ", "(") ? 612 : Failed();
        }
        if (IsName(kind_)) {
            if (!FieldRef(q_, kind_, false, build_)) return Failed();
            return CodeNumber(c, '#', long(q_->fields.count) - 1, q_->token) ? 611 : Failed();
        }
        if (IsConstant(kind_)) return Const(c) ? 611 : Failed();
        if (IsMinus(q_, kind_)) return Code(c, "I-1 * ", "-") ? 612 : Failed();
        return Syntax(q_);
    }

    // An aggregate named by the current token: its entry, referred to from the column being
    // built, and its argument list.
    int Select604(Column* c) {
        OvqlFunction const* row = FunctionRow(q_->token);
        Column* entry = nullptr;
        if (build_) {
            entry = q_->aggregates.Add();
            if (!entry) return OVQL_ERROR(1001, q_->ovql);
            entry->function = row->number;
            entry->result = OVQL_TYPE_NULL;
            if (!CodeNumber(c, '[', long(q_->aggregates.count) - 1, q_->token)) return Failed();
            if (q_->column) q_->column->aggregate = 1;
        }
        return ParseAggregate(entry, row);
    }

    // The argument list of an aggregate, read into its entry; the depth counts from the
    // aggregate's own "(" and is given back to the caller.
    int ParseAggregate(Column* entry, OvqlFunction const* row) {
        int32_t saved = q_->depth;
        if (!Next()) return Ended();
        if (kind_ != TOKEN_OPEN) return Syntax(q_);
        q_->depth = 0;
        if (!Code(entry, "( ", "(")) return Failed();
        if (!Next()) return Ended();
        if (kind_ == TOKEN_NAME && Is(q_, "DISTINCT")) {
            if (!row->distinct) return Syntax(q_);
            if (build_ && entry) {
                entry->distinct = 1;
                q_->distinct_aggregate = 1;
                if (q_->column && !AddTextExpression(q_, q_->column, "DISTINCT ")) return Failed();
            }
            if (!Next()) return Ended();
            if (IsStar(q_, kind_)) return Syntax(q_);
        } else if (IsStar(q_, kind_)) {
            if (row->number != 8) return Syntax(q_);
            if (!Next()) return Ended();
            if (kind_ != TOKEN_CLOSE) return Syntax(q_);
            if (build_ && entry && !CountAll(entry)) return Failed();
            q_->depth = saved;
            return 611;
        }
        int state = 602;
        bool reread = true;
        while (q_->depth >= 0) {
            if (!reread && !Next()) return Ended();
            reread = false;
            switch (state) {
            case 601: state = Select601(entry); break;
            case 602: state = Select602(entry); break;
            case 611:
                state = Select611(entry);
                // Nothing ends inside the argument list but its closing parenthesis.
                if (state == 100 || state == 627 || state == 631) state = Syntax(q_);
                break;
            case 612: state = Select612(entry); break;
            default: state = Syntax(q_); break;
            }
            if (state == 604) state = Select604(entry);
            if (state >= kOvqlDone) return state;
        }
        if (build_ && entry && entry->type == COLUMN_NONE) entry->type = COLUMN_EXPRESSION;
        q_->depth = saved;
        return state;
    }

    // COUNT(*) counts through the first table's first column after its key: every row has one.
    bool CountAll(Column* entry) {
        if (q_->tables.count == 0 || !q_->tables[0].ptable) return Syntax(q_) && false;
        PhysTable* pt = q_->tables[0].ptable;
        uint32_t at = pt->fields.count > 1 ? 1 : 0;
        if (pt->fields.count == 0) return Syntax(q_) && false;
        std::string ref = std::string(q_->tables[0].name) + "." + pt->fields[at].name;
        char* saved = q_->token;
        q_->token = ref.data();
        bool ok = FieldRef(q_, TOKEN_NAME, false, true);
        q_->token = saved;
        if (!ok) return false;
        // The statement named no table here.
        q_->fields[q_->fields.count - 1].named = 0;
        entry->type = COLUMN_FIELD;
        entry->field = q_->fields.count - 1;
        entry->function = FN_COUNT_ALL;
        return CodeNumber(entry, '#', long(entry->field), "*") && Code(entry, ") ", ")");
    }

    int Select627() {
        if (!IsName(kind_)) return Syntax(q_);
        if (!build_ || !q_->column) return 628;
        std::string alias = _ovql_Bare(q_->token);
        for (uint32_t i = 0; i < q_->columns.count; ++i) {
            Column& c = q_->columns[i];
            if (c.name && strcasecmp(c.name, alias.c_str()) == 0) {
                std::string near = "duplicated column alias " + alias;
                return OVQL_ERROR(1000, q_->ovql, near.c_str());
            }
        }
        Column* c = q_->column;
        char* name = OvqlStrdup(alias.c_str());
        if (!name) return OVQL_ERROR(1001, q_->ovql);
        std::free(c->name);
        c->name = name;
        c->name_length = alias.size();
        c->name_capacity = alias.size() + 1;
        return 628;
    }
};

// A string option of INTO: its bytes unescaped, refused when longer than allowed.
bool OptionText(OVQL_QUERY* q, TokenType kind, size_t most, std::string* out) {
    if (kind != TOKEN_STRING) return false;
    std::string text = q->token;
    unsigned long n = _ovql_Unescape(text.data(), text.size() >= 2 ? text.size() - 2 : 0);
    if (n > most) return false;
    out->assign(text.data(), n);
    return true;
}

int IntoState(OVQL_QUERY* q, TokenType kind, int state, bool*) {
    switch (state) {
    case 721:
        if (Is(q, "OUTFILE")) {
            char* eol = OvqlStrdup("\n");
            if (!eol) return OVQL_ERROR(1001, q->ovql);
            std::free(q->out_eol);
            q->out_eol = eol;
            q->out_kind = OUTPUT_OUTFILE;
            q->out_separator = '\t';
            q->out_escape = '\\';
            q->out_encloser = 0;
            return 722;
        }
        if (Is(q, "BINFILE")) {
            q->out_kind = OUTPUT_BINFILE;
            return 722;
        }
        return Syntax(q);
    case 722: {
        std::string name;
        if (!OptionText(q, kind, ~size_t(0), &name)) return Syntax(q);
        char* copy = OvqlStrdup(name.c_str());
        if (!copy) return OVQL_ERROR(1001, q->ovql);
        std::free(q->out_name);
        q->out_name = copy;
        return q->out_kind == OUTPUT_OUTFILE ? 723 : 656;
    }
    case 723:
        if (Is(q, "FIELDS")) return 724;
        if (Is(q, "ENCLOSED")) return 727;
        if (Is(q, "ESCAPED")) return 729;
        if (Is(q, "LINES")) return 731;
        if (kind == TOKEN_DELIMITER) return kOvqlDone;
        if (kind == TOKEN_SELECT_WORD) return Select656(q, kind);
        return Syntax(q);
    case 724:
    case 731: return Is(q, "TERMINATED") ? state + 1 : Syntax(q);
    case 725:
    case 727:
    case 729:
    case 732: return Is(q, "BY") ? state + 1 : Syntax(q);
    case 726:
    case 728:
    case 730: {
        std::string text;
        if (!OptionText(q, kind, 1, &text)) return Syntax(q);
        char c = text.empty() ? 0 : text[0];
        (state == 726 ? q->out_separator : state == 728 ? q->out_encloser : q->out_escape) = c;
        return 723;
    }
    case 733: {
        std::string text;
        if (!OptionText(q, kind, 2, &text)) return Syntax(q);
        char* eol = static_cast<char*>(OvqlMalloc(3));
        if (!eol) return OVQL_ERROR(1001, q->ovql);
        std::memcpy(eol, text.data(), text.size());
        eol[text.size()] = '\0';
        std::free(q->out_eol);
        q->out_eol = eol;
        return 723;
    }
    default: return Syntax(q);
    }
}

// Turns the output columns into grouping keys, as if GROUP BY had named them.
int GroupBy(OVQL_QUERY* q, std::string const& reference) {
    char* copy = OvqlStrdup(reference.c_str());
    if (!copy) return OVQL_ERROR(1001, q->ovql);
    std::free(q->token);
    q->token = copy;
    int rc = Select682(q, TOKEN_NAME, true);
    std::free(q->token);
    q->token = nullptr;
    return rc >= kOvqlDone ? rc : kOvqlDone;
}

std::string FieldReference(OVQL_QUERY* q, uint32_t field) {
    Field& f = q->fields[field];
    char const* table = f.alias && f.alias->table ? f.alias->table->name : "";
    return std::string(table) + "." + (f.name ? f.name : "");
}

// The implicit grouping of DISTINCT and of DISTINCT aggregates; kOvqlDone or an error code.
int ImpliedGrouping(OVQL_QUERY* q) {
    if (q->distinct) {
        // Every shown column decides which rows are the same; the entries ORDER BY wrote come
        // first and decide the order.
        uint32_t visible = q->visible;
        uint32_t written = q->orders.count;
        for (uint32_t i = 0; i < visible; ++i) {
            Column& c = q->columns[i];
            bool named = false;
            for (uint32_t k = 0; k < written && !named; ++k) named = q->orders[k].column == int32_t(i);
            if (named) continue;
            if (c.type == COLUMN_FIELD) {
                if (int rc = GroupBy(q, FieldReference(q, c.field)); rc != kOvqlDone) return rc;
                continue;
            }
            // An expression column is its own key. Looked up by its heading it could be taken for
            // a table's column, or not be found; and without any key DISTINCT would fold every
            // row into one.
            if (!AddOrder(q, -1, &c, true)) return int(q->ovql->error);
        }
    } else if (q->distinct_aggregate && q->orders.count == 0) {
        // Without GROUP BY the rows are one group, and a DISTINCT aggregate counts each value
        // of a column once over all of them. One over an expression is not computed.
        for (uint32_t i = 0; i < q->aggregates.count; ++i) {
            Column& a = q->aggregates[i];
            if (a.distinct && a.type != COLUMN_FIELD) return OVQL_ERROR(1029, q->ovql);
        }
    }
    return kOvqlDone;
}

// The failure of the file the statement writes, naming it.
int OutputError(OVQL_QUERY* q, std::string const& path, int code) {
    // A name no Linux path was made of is named as the statement wrote it.
    std::string text = "file " + (path.empty() ? std::string(q->out_name ? q->out_name : "") : path) + ": " +
                       _ovql_FileErrorText(code ? code : EIO);
    OVQL* ovql = q->ovql;
    return OVQL_ERROR(1011, ovql, text.c_str());
}

// Writes the result to the file the statement names. A file that could not be written whole is
// removed: what is left of it would pass for the result.
int Export(OVQL_QUERY* q) {
    OVQL* ovql = q->ovql;
    bool console = std::strcmp(q->out_name ? q->out_name : "", "-") == 0;
    FILE* out = stdout;
    std::string path;
    struct stat made {};
    if (!console) {
        path = ovrin::t_ovrin_fn_2_linux_fn_utf8(q->out_name ? q->out_name : "").c_str();
        // The name may lie in a folder others write (drive s is often the group's), where any
        // of them may have put a link, a FIFO or a file of his own under it.
        std::string why;
        int fd = ovrin::t_OpenToWrite(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666, &why);
        if (fd >= 0 && ::fstat(fd, &made) != 0) made = {};
        out = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
        if (!out) {
            int code = errno;
            if (fd >= 0) ::close(fd);
            if (fd < 0 && !why.empty()) return OVQL_ERROR(1011, ovql, why.c_str());
            return OutputError(q, path, code);
        }
    }
    bool ok = _ovql_WriteOutput(q, out);
    int code = ok ? 0 : errno;
    // A full disk often shows only when the last buffer goes out.
    if ((console ? std::fflush(out) : std::fclose(out)) != 0 && ok) {
        ok = false;
        code = errno;
        if (console) return OVQL_ERROR(1011, ovql, std::strerror(code ? code : EIO));
    }
    if (ok || console) return int(ovql->error);
    // Removed only while the name still shows the file this statement wrote.
    struct stat now {};
    if (made.st_ino && ::lstat(path.c_str(), &now) == 0 && now.st_dev == made.st_dev && now.st_ino == made.st_ino)
        ::unlink(path.c_str());
    // A write that failed names the file; another failure (no memory) keeps its own message.
    if (ovql->error == 0 || ovql->error == 1011) OutputError(q, path, code);
    return int(ovql->error);
}

}  // namespace

bool parse_field(OVQL_QUERY* query, TokenType kind, bool add_column) {
    return FieldRef(query, kind, add_column, true);
}

int ParseSelect(OVQL_QUERY* q, char* text) {
    OVQL* ovql = q->ovql;
    _ovql_Error0Msg(ovql);
    if (!ovql->catalog) return OVQL_ERROR(1012, ovql, "no active database");
    q->type = QUERY_SELECT;
    q->depth = -1;
    q->cond_level = -1;
    // The parsers read the text and never write it, so both passes read one copy.
    std::string copy = text ? text : "";

    // The first pass finds the end of the select list and reads the tables of FROM; the second
    // reads everything, now that the tables are known.
    char* cursor = nullptr;
    for (bool build : {false, true}) {
        cursor = copy.data();
        q->depth = -1;
        q->cond_level = -1;
        q->column = nullptr;
        int state = SelectList(q, &cursor, build).Run();
        if (state == 632) {
            OvqlClausePlug plug{build ? IntoState : nullptr, build};
            state = _ovql_ParseClauses(q, &cursor, 632, &plug);
        }
        std::free(q->token);
        q->token = nullptr;
        if (state != kOvqlDone) return int(ovql->error ? ovql->error : Syntax(q));
    }
    // Nothing may follow the statement's end.
    uint64_t length = 0;
    if (char* extra = GetNextToken(q, &cursor, &length)) {
        std::free(extra);
        return Syntax(q);
    }
    if (ovql->error) return int(ovql->error);

    if (ImpliedGrouping(q) != kOvqlDone) return int(ovql->error);
    if (!q->group && !_ovql_OptimizeOrder(q)) return int(ovql->error ? ovql->error : OVQL_ERROR(1001, ovql));
    if (_ovql_OptimizeConds(q, 0) != kOvqlDone) return int(ovql->error);
    if (!_ovql_RunSelect(q)) return int(ovql->error ? ovql->error : OVQL_ERROR(1001, ovql));
    if (q->out_kind != OUTPUT_NONE) return Export(q);
    return int(ovql->error);
}
