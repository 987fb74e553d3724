/*
 * Runs the clause parser for tests and writes the resulting query object out as text. DumpQuery
 * walks the query's lists in a fixed order, and the helpers above it replace null pointers with
 * placeholders, so a partly filled query can still be printed. ParseClausesAsSelect drives the
 * parser in one pass, or in two when a select list is given: AddSelectList looks its references up
 * among the aliases, so it has to run after the pass that makes them.
 */
#include "ovql/tests/support/query.h"

#include <cstdarg>
#include <cstdio>

#include "ovql/catalog.h"
#include "ovql/number.h"

namespace ovqltest {

namespace {

// A null name prints as "-", because building a std::string from a null pointer is undefined. An
// empty name stays empty, so the two can be told apart in a dump.
std::string Text(char const* s) { return s ? s : "-"; }

// The attribute lets the compiler check arguments against the format. A result holds at most 1023
// characters, since vsnprintf cuts what does not fit in the buffer.
std::string Format(char const* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(char const* format, ...) {
    char buffer[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    return buffer;
}

std::string TableName(Table const* t) { return t ? Text(t->name) : "-"; }

// Three outcomes: no field gives "-", a field without a table gives "?.name", and a complete one
// gives "table.name".
std::string FieldName(PhysField const* f) {
    if (!f) return "-";
    return (f->table ? Text(f->table->name) : "?") + "." + Text(f->name);
}

// The kind decides which member is read. A field value shows the statement's table and then the
// catalogue's, as in "field t:tab.id".
std::string DumpValue(Value const& v) {
    switch (v.kind) {
    case VALUE_FIELD: return "field " + TableName(v.table) + ":" + FieldName(v.field);
    case VALUE_CONSTANT: return DumpConstant(v.constant);
    case VALUE_COLUMN: return "column '" + Text(v.column ? v.column->name : nullptr) + "'";
    default: return "NULL";
    }
}

// Serves both the output columns and the aggregates, told apart by the leading word. A null code
// or name prints as '' here, not as the "-" that Text gives.
std::string DumpColumn(char const* what, uint32_t i, Column const& c) {
    return Format("%s %u kind=%d field=%u fn=%d result=%u dec=%u distinct=%u aggregate=%u code='%s' display='%s'\n",
                  what, i, int(c.type), c.field, c.function, unsigned(c.result), c.decimals, c.distinct, c.aggregate,
                  c.code ? c.code : "", c.name ? c.name : "");
}

// Serves the query's fields and the targets of an update. The strings behind the c_str() calls are
// temporaries that live until the full expression ends, so they outlast the Format call.
std::string DumpField(char const* what, uint32_t i, Field const& f) {
    return Format("%s %u %s.%s cat=%s\n", what, i, f.alias ? Text(f.alias->name).c_str() : "-", Text(f.name).c_str(),
                  FieldName(f.pfield).c_str());
}

}  // namespace

// Works through the references in order and stops at the first one whose alias is unknown or has
// no table; entries added before that stay in the query. Alias names are compared with case. The
// alias loop does not break, so of two equal names the later one is taken.
bool AddSelectList(OVQL_QUERY* q, std::initializer_list<char const*> select) {
    for (char const* ref : select) {
        std::string r = ref;
        size_t dot = r.find('.');
        Alias* a = nullptr;
        for (uint32_t i = 0; i < q->aliases.count; ++i)
            if (r.compare(0, dot, q->aliases[i].name) == 0) a = &q->aliases[i];
        if (!a || !a->table) return false;
        // For "a.id" the dot is at 1 and the column is "id". Without a dot, find gives npos and
        // npos + 1 wraps to 0, so the whole text serves as both alias and column.
        std::string col = r.substr(dot + 1);
        AddField(q, col.c_str(), a, _ovql_FindPhysField(q->ovql, a->table->ptable, col.c_str()));
        // The column refers to its field by index, so the field has to be added first. With two
        // fields already there, the new one makes the count 3 and the index 2.
        _ovql_AddColumn(q, COLUMN_FIELD, q->fields.count - 1, FN_NONE);
    }
    // The count is taken after the whole list is in, so it covers every column present at this
    // point and none appended later.
    q->visible = q->columns.count;
    return true;
}

// Returns the first pass's result if that pass does not finish, -1 if the select list cannot be
// resolved, and otherwise the result of the last pass. Only that last pass gets the caller's build
// flag.
int ParseClausesAsSelect(OVQL_QUERY* q, std::string& text, std::initializer_list<char const*> select, bool build) {
    // The machine works through a writable pointer into text, so a copy is kept from which the
    // second pass can start on the same characters.
    std::string const original = text;
    // Both levels are set once, before the first pass, and are not set again here between the
    // passes.
    q->cond_level = -1;
    q->depth = -1;
    if (select.size()) {
        char* cursor = text.data();
        // The tables must be known for the select list: a first pass as SELECT makes it.
        OvqlClausePlug first{nullptr, false};
        if (int rc = _ovql_ParseClauses(q, &cursor, 632, &first); rc != kOvqlDone) return rc;
        if (!AddSelectList(q, select)) return -1;
        text = original;
    }
    // Taken anew from text: the first pass had a cursor of its own, and the assignment above may
    // have moved the buffer.
    char* cursor = text.data();
    OvqlClausePlug plug{nullptr, build};
    return _ovql_ParseClauses(q, &cursor, 632, &plug);
}

// The prefixes keep types apart that hold the same number: 12 prints as "12" for CONST_INT and
// "L12" for CONST_LONG, though both are read from the same member.
std::string DumpConstant(Constant const& c) {
    switch (c.type) {
    case CONST_NULL: return "NULL";
    case CONST_INT: return Format("%ld", long(c.l));
    case CONST_LONG: return Format("L%ld", long(c.l));
    case CONST_DOUBLE: {
        char text[64];
        ovql::FormatNumber(text, sizeof text, OVQL_FMT_G14, c.d);
        return std::string("D") + text;
    }
    // Built from the stored length, so a NUL inside the text is kept in this result. DumpQuery
    // prints it through %s, which stops at the first NUL.
    case CONST_STRING: return "'" + std::string(c.s ? c.s : "", c.length) + "'";
    case CONST_BLOB: return Format("BLOB[%lu]", c.length);
    }
    return "?";
}

// The order of the blocks is part of the output that tests compare, so moving or rewording a line
// changes their expected text. A null query gives a fixed line of its own.
std::string DumpQuery(OVQL_QUERY const* q) {
    if (!q) return "no query\n";
    std::string out = Format("query type=%d visible=%u distinct=%u group=%u distinct_aggregate=%u fk=%u unique=%u "
                             "ignore=%u\n",
                             int(q->type), q->visible, q->distinct, q->group, q->distinct_aggregate, q->fk_checks,
                             q->unique_checks, q->ignore);
    for (uint32_t i = 0; i < q->tables.count; ++i) {
        Table const& t = q->tables[i];
        out += Format("table %u %s cat=%s hint=%u delete=%u/%d write=%u/%d indexes=", t.number, Text(t.name).c_str(),
                      t.ptable ? Text(t.ptable->name).c_str() : "-", t.hint, t.del, int(t.delete_action), t.write,
                      int(t.update_action));
        // The comma goes before every name but the first, so indexes a and b print as "a,b" and a
        // table without indexes leaves the list blank.
        for (uint32_t j = 0; j < t.index_count; ++j) out += (j ? "," : "") + Text(t.indexes[j].name);
        out += "\n";
    }
    for (uint32_t i = 0; i < q->aliases.count; ++i)
        out += Format("alias %s -> %s\n", Text(q->aliases[i].name).c_str(), TableName(q->aliases[i].table).c_str());
    for (uint32_t i = 0; i < q->fields.count; ++i) out += DumpField("field", i, q->fields[i]);
    for (uint32_t i = 0; i < q->columns.count; ++i) out += DumpColumn("column", i, q->columns[i]);
    for (uint32_t i = 0; i < q->aggregates.count; ++i) out += DumpColumn("aggregate", i, q->aggregates[i]);
    for (uint32_t i = 0; i < q->joins.count; ++i) {
        Join const& j = q->joins[i];
        out += Format("join %u type=%u %s:%s = %s:%s and=%u method=%u\n", i, unsigned(j.type),
                      TableName(j.left_table).c_str(), FieldName(j.left_field).c_str(),
                      TableName(j.right_table).c_str(), FieldName(j.right_field).c_str(), j.and_follows,
                      unsigned(j.method));
    }
    for (uint32_t i = 0; i < q->conds.count; ++i) {
        Cond const& c = q->conds[i];
        switch (c.type) {
        case COND_COMPARISON: {
            char const* op = "?";
            // A comparison holds a function pointer, not its operator, so the text is found by
            // looking that pointer up in the comparator table. Entries 0 and kOvqlComparators - 1
            // are not tried. The first match wins, and "?" remains when nothing matches.
            for (int k = 1; k < kOvqlComparators - 1; ++k)
                if (_ovql_aComparators[k].compar == c.compar) {
                    op = _ovql_aComparators[k].text;
                    break;
                }
            out += Format("cond %u level=%d %s %s %s\n", i, c.level, DumpValue(c.left).c_str(), op,
                          DumpValue(c.right).c_str());
            break;
        }
        case COND_OPEN: out += Format("cond %u level=%d (\n", i, c.level); break;
        case COND_CLOSE: out += Format("cond %u level=%d )\n", i, c.level); break;
        case COND_CONJUNCTION:
            // Anything other than CONJ_AND prints as OR.
            out += Format("cond %u level=%d %s\n", i, c.level, c.conjunction == CONJ_AND ? "AND" : "OR");
            break;
        default: out += Format("cond %u none\n", i); break;
        }
    }
    for (uint32_t i = 0; i < q->orders.count; ++i) {
        Order const& o = q->orders[i];
        out += Format("order %u table=%d column=%d desc=%u group=%u\n", i, o.table, o.column, o.desc, o.group);
    }
    for (uint32_t i = 0; i < q->values.count; ++i) out += Format("value %u %s\n", i, DumpConstant(q->values[i]).c_str());
    // Update targets have the same shape as fields, so they share DumpField under the word
    // "target"; their values follow as "update" lines with an index of their own.
    for (uint32_t i = 0; i < q->update_fields.count; ++i) out += DumpField("target", i, q->update_fields[i]);
    for (uint32_t i = 0; i < q->update_values.count; ++i)
        out += Format("update %u %s\n", i, DumpConstant(q->update_values[i]).c_str());
    for (uint32_t i = 0; i < q->create_fields.count; ++i) {
        CreateField const& f = q->create_fields[i];
        out += Format("create %u %s type=%u width=%lu size=%lu display=%lu key=%d class=%d default='%s' comment='%s'\n",
                      i, Text(f.name).c_str(), unsigned(f.type), f.width, f.size, f.display, f.key, int(f.ctype),
                      Text(f.def).c_str(), Text(f.comment).c_str());
    }
    out += Format("limit=%lu offset=%lu\n", q->limit, q->offset);
    // Printed when at least one end of the key range has a comparator; the other end then shows 0
    // for its own.
    if (q->from_compar || q->to_compar)
        out += Format("keys from='%s'/%u to='%s'/%u\n", q->from_key, unsigned(q->from_compar), q->to_key,
                      unsigned(q->to_compar));
    // The separator, encloser and escape are printed as numbers, so a control character stays
    // readable: a tab shows as 9.
    if (q->out_kind)
        out += Format("output kind=%u file=%s separator=%d encloser=%d escape=%d eol=%s\n", unsigned(q->out_kind),
                      Text(q->out_name).c_str(), q->out_separator, q->out_encloser, q->out_escape,
                      Text(q->out_eol).c_str());
    return out;
}

}  // namespace ovqltest
