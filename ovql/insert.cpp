// INSERT and REPLACE: one table, its target columns and rows of constants, read straight from
// the statement text without copying each token, then planned and handed to the executor.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "ovql/catalog.h"
#include "ovql/engine.h"
#include "ovql/reader.h"
#include "ovql/textutil.h"

namespace {


// Callers that return a pointer or a bool discard the number this gives through the comma
// operator, so the failure reaches them only as null or false and the error itself stays in the
// handle.
int Syntax(OVQL_QUERY* q) { return OVQL_ERROR(1000, q->ovql, szSyntax ? szSyntax : ""); }

// A target column: a name without a table part, which the table must have and which the
// executor must be able to write.
PhysField* Target(OVQL_QUERY* q, OvqlReader const& r, std::string* name) {
    if (r.kind != TOKEN_NAME && r.kind != TOKEN_QUOTED_NAME) return Syntax(q), nullptr;
    std::string text = r.Text();
    if (text.find('.') != std::string::npos) return Syntax(q), nullptr;
    // The dot test ran on the whole token, so a quoted name with a dot inside is refused as well.
    // The backquotes go before the lookup and before the name is handed back.
    if (text[0] == '`') text = text.substr(1, text.size() - 2);
    PhysField* pf = _ovql_FindPhysField(q->ovql, q->table->ptable, text.c_str());
    // A value for a column the table lacks could never be stored: refused here rather than
    // dropped by the run.
    if (!pf) return OVQL_ERROR(1004, q->ovql, text.c_str()), nullptr;
    *name = text;
    return pf;
}

// One value: a constant, or LOCALTIME as the local time's text. Appended to the value list, or
// to the update value list.
bool Value(OVQL_QUERY* q, OvqlReader const& r, bool update, std::string& scratch, char sign) {
    // Both functions take the same arguments, so one set of rules serves row values and the values
    // of ON DUPLICATE KEY UPDATE.
    auto add = update ? AddConstToUpdate : AddConst;
    if (sign) {
        // A signed number: the sign came as an operator before it.
        if (r.kind != TOKEN_SHORT && r.kind != TOKEN_INTEGER && r.kind != TOKEN_DECIMAL) return Syntax(q), false;
        // A minus is joined to the digits and a plus is dropped: "- 5" becomes "-5" and "+ 5"
        // becomes "5". Whitespace between sign and number therefore never reaches the value.
        scratch.assign(sign == '-' ? "-" : "");
        scratch.append(r.token, r.length);
        // A signed TOKEN_SHORT is added as TOKEN_INTEGER; only a decimal keeps its own kind.
        TokenType kind = r.kind == TOKEN_DECIMAL ? TOKEN_DECIMAL : TOKEN_INTEGER;
        return add(q, kind, scratch.data(), scratch.size()) != nullptr;
    }
    // This range test relies on the order of TokenType: a kind inserted between TOKEN_NULL and
    // TOKEN_BINARY would be accepted as a constant here.
    if (r.kind >= TOKEN_NULL && r.kind <= TOKEN_BINARY) {
        scratch.assign(r.token, r.length);
        uint64_t n = scratch.size();
        // The length passed is two less than the token's, for its quotes: a token of 4 characters
        // passes 2. The test for n >= 2 keeps the unsigned subtraction from wrapping to a huge
        // length. The size returned, not the token's, is the one added.
        if (r.kind == TOKEN_STRING || r.kind == TOKEN_BINARY) n = _ovql_Unescape(scratch.data(), n >= 2 ? n - 2 : 0);
        return add(q, r.kind, scratch.data(), n) != nullptr;
    }
    // The time is turned into text while parsing, so the executor sees an ordinary string
    // constant.
    if (r.Is("LOCALTIME")) {
        char now[32];
        size_t n = _ovql_LocalTimeText(now);
        return add(q, TOKEN_STRING, now, n) != nullptr;
    }
    Syntax(q);
    return false;
}

// Steps of the grammar.
enum Step { kTable, kAfterTable, kColumn, kColumnNext, kValues, kRowOpen, kValue, kValueNext, kAfterRow,
            kSetColumn, kSetEquals, kSetValue, kAfterSet, kDuplicate, kKey, kUpdate, kDupColumn, kDupEquals,
            kDupValue, kAfterDup, kEnd };

// A state machine: each round reads one token, the case of the current step accepts or refuses it
// and names the next step. Columns and values are added to the query as they are met, so a failure
// leaves those already added in q. Gives kOvqlDone, or the error number.
int Parse(OVQL_QUERY* q, char* text) {
    OVQL* ovql = q->ovql;
    OvqlReader r{q, text};
    std::string scratch;
    std::string name;
    uint32_t targets = 0;
    uint32_t in_row = 0;
    bool insert = q->type == QUERY_INSERT;

    // Repeated IGNORE words are accepted, and the loop stops on the first other token, which must
    // be INTO.
    for (r.Next(); r.Is("IGNORE"); r.Next()) q->ignore = 1;
    if (!r.Is("INTO")) return Syntax(q);
    r.Next();
    // The reader's token is a pointer and a length into the statement, so parse_from_tables gets
    // its own copy through q->token. The copy is freed and the pointer cleared before the result
    // is tested, so neither outcome leaves it behind.
    q->token = r.token ? OvqlStrndup(r.token, r.length) : nullptr;
    if (r.token && !q->token) return OVQL_ERROR(1001, ovql);
    bool known = parse_from_tables(q, r.kind);
    std::free(q->token);
    q->token = nullptr;
    if (!known) return int(ovql->error);
    q->table->write = 1;

    Step step = kAfterTable;
    char sign = 0;  // a "-" or "+" read before a value
    // Whether the token is the sign of the value that follows it.
    auto Sign = [&r, &sign] {
        // Only one sign is taken: in "- -5" the second minus goes on to Value, which refuses it
        // because it is not a number.
        if (sign || r.kind != TOKEN_OPERATOR || r.length != 1 || (*r.token != '-' && *r.token != '+')) return false;
        sign = *r.token;
        return true;
    };
    for (;;) {
        // Tested before the common read below, because the token after the delimiter must be the
        // end of the text; a second statement is a syntax error.
        if (step == kEnd) {
            if (r.Next() != TOKEN_NONE) return Syntax(q);
            return kOvqlDone;
        }
        r.Next();
        switch (step) {
        case kAfterTable:
            if (r.Is("SET")) {
                step = kSetColumn;
            } else if (r.Is("VALUES")) {
                PhysTable* pt = q->table->ptable;
                // Without a column list the targets are the table's fields from index 1 on, so a
                // table of 4 fields gives 3 targets.
                for (uint32_t i = 1; i < pt->fields.count; ++i)
                    if (!AddField(q, pt->fields[i].name, q->alias, &pt->fields[i])) return int(ovql->error);
                targets = q->fields.count;
                step = kRowOpen;
            } else if (r.kind == TOKEN_OPEN) {
                step = kColumn;
            } else {
                return Syntax(q);
            }
            break;
        case kColumn:
        case kSetColumn: {
            PhysField* pf = Target(q, r, &name);
            if (!pf) return int(ovql->error);
            // Refused in a column list and in SET alike, since both steps share this case.
            if (pf->autoinc) return OVQL_ERROR(1017, ovql, name.c_str());
            if (!AddField(q, name.c_str(), q->alias, pf)) return int(ovql->error);
            step = step == kColumn ? kColumnNext : kSetEquals;
            break;
        }
        case kColumnNext:
            if (r.kind == TOKEN_COMMA) step = kColumn;
            else if (r.kind == TOKEN_CLOSE) step = kValues;
            else return Syntax(q);
            break;
        case kValues:
            if (!r.Is("VALUES")) return Syntax(q);
            // The column list is complete here, so this count is the width each row is padded to.
            targets = q->fields.count;
            step = kRowOpen;
            break;
        case kRowOpen:
            if (r.kind != TOKEN_OPEN) return Syntax(q);
            in_row = 0;
            step = kValue;
            break;
        case kValue:
            // A sign leaves the step as it is, so the next token is read as the number. The sign
            // is cleared once the value is added, or it would carry over to the next one.
            if (Sign()) break;
            if (!Value(q, r, false, scratch, sign)) return int(ovql->error);
            sign = 0;
            ++in_row;
            step = kValueNext;
            break;
        case kValueNext:
            if (r.kind == TOKEN_COMMA) {
                step = kValue;
                break;
            }
            if (r.kind != TOKEN_CLOSE) return Syntax(q);
            // A short row is filled with NULL: with 3 targets, (1, 2) gets one more. An empty pair
            // of parentheses never gets here, as Value refuses the closing one.
            for (; in_row < targets; ++in_row)
                if (!AddConst(q, TOKEN_NULL, nullptr, 0)) return int(ovql->error);
            // Zero targets must be tested first, since a remainder by zero is undefined. With 3
            // targets a first row of 4 values leaves 4 % 3 = 1 and fails.
            if (targets == 0 || q->values.count % targets != 0) {
                char near[128];
                std::snprintf(near, sizeof near, "constant number %u is not a multiple of column numbers %u",
                              q->values.count, targets);
                return OVQL_ERROR(1000, ovql, near);
            }
            step = kAfterRow;
            break;
        case kAfterRow:
        case kAfterSet:
            if (step == kAfterRow && r.kind == TOKEN_COMMA) step = kRowOpen;
            else if (step == kAfterSet && r.kind == TOKEN_COMMA) step = kSetColumn;
            else if (r.kind == TOKEN_DELIMITER) step = kEnd;
            else if (insert && r.Is("ON")) step = kDuplicate;
            else return Syntax(q);
            break;
        case kSetEquals:
        case kDupEquals:
            if (r.kind != TOKEN_COMPARATOR || r.length != 1 || *r.token != '=') return Syntax(q);
            step = step == kSetEquals ? kSetValue : kDupValue;
            break;
        case kSetValue:
            if (Sign()) break;
            if (!Value(q, r, false, scratch, sign)) return int(ovql->error);
            sign = 0;
            step = kAfterSet;
            break;
        case kDuplicate:
        case kKey:
        case kUpdate:
            if (!r.Is(step == kDuplicate ? "DUPLICATE" : step == kKey ? "KEY" : "UPDATE")) return Syntax(q);
            step = step == kDuplicate ? kKey : step == kKey ? kUpdate : kDupColumn;
            break;
        case kDupColumn: {
            PhysField* pf = Target(q, r, &name);
            if (!pf) return int(ovql->error);
            if (!AddFieldToUpdate(q, name.c_str(), q->alias, pf)) return int(ovql->error);
            step = kDupEquals;
            break;
        }
        case kDupValue:
            if (Sign()) break;
            if (!Value(q, r, true, scratch, sign)) return int(ovql->error);
            sign = 0;
            step = kAfterDup;
            break;
        case kAfterDup:
            if (r.kind == TOKEN_COMMA) step = kDupColumn;
            else if (r.kind == TOKEN_DELIMITER) step = kEnd;
            else return Syntax(q);
            break;
        default: return Syntax(q);
        }
    }
}

}  // namespace

int ParseInsert(OVQL_QUERY* q, char* text) {
    q->type = QUERY_INSERT;
    return ParseInsertAndReplace(q, text);
}

int ParseReplace(OVQL_QUERY* q, char* text) {
    q->type = QUERY_REPLACE;
    return ParseInsertAndReplace(q, text);
}

int ParseInsertAndReplace(OVQL_QUERY* q, char* text) {
    OVQL* ovql = q->ovql;
    _ovql_Error0Msg(ovql);
    if (!ovql->catalog) return OVQL_ERROR(1012, ovql, "no active database");
    q->cond_level = -1;
    if (Parse(q, text) != kOvqlDone) return int(ovql->error);
    if (q->fk_checks) {
        if (q->update_fields.count > 0 && AddChildTables(q) != kOvqlDone) return int(ovql->error);
        if (AddParentTables(q) != kOvqlDone) return int(ovql->error);
    }
    if (AddIndexes(q) != kOvqlDone) return int(ovql->error);
    _ovql_RunInsert(q);
    return int(ovql->error);
}
