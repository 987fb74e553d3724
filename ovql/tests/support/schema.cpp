/*
 * Writes schema files for the loader and turns a loaded catalogue back into text. Dump goes table
 * by table through columns, indexes, foreign keys from both ends, and triggers, appending each
 * piece to one string through Add. Column formats a table's own columns and the copies an index
 * keeps in the same way, so the two can be compared by eye.
 */
#include "ovql/tests/support/schema.h"

#include <cstdarg>
#include <cstdio>

#include "tests/support/sandbox.h"

namespace ovqltest {

namespace {

// One call appends at most 4095 characters; vsnprintf cuts the rest. Longer lines are built from
// several calls.
__attribute__((format(printf, 2, 3))) void Add(std::string& out, char const* format, ...) {
    char line[4096];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    out += line;
}

// Strings and blobs are quoted, so the text '5' differs from the number 5. They are read up to the
// first NUL, not by length, so their pointer must be set. A type without a case prints as "-".
std::string DefaultText(Constant const& c) {
    switch (c.type) {
    case CONST_INT:
    case CONST_LONG: return std::to_string(c.l);
    case CONST_DOUBLE: {
        char text[64];
        ovql::FormatNumber(text, sizeof text, OVQL_FMT_EXACT, c.d);
        return text;
    }
    case CONST_STRING:
    case CONST_BLOB: return std::string("'") + c.s + "'";
    default: return "-";
    }
}

// The nine flags keep fixed places with "-" for one that is off: an unsigned, nullable,
// auto-increment column shows "-u---n-a-". Case matters, as 'u' is unsign and 'U' is on_update.
// The pair after pos= is the key number and the offset within the key.
void Column(std::string& out, char const* lead, PhysField const& f) {
    Add(out, "%s%s type=%u class=%d key=%d pos=%u@%u kw=%lu size=%lu disp=%lu dec=%u flags=%c%c%c%c%c%c%c%c%c"
             " fmt=%s parse=%s def=%s\n",
        lead, f.name, unsigned(f.type), int(f.vclass), f.key, f.KeyNumber(), f.KeyOffset(), f.keywidth, f.size,
        f.display, f.decimals, f.zerofill ? 'z' : '-', f.unsign ? 'u' : '-', f.blob ? 'b' : '-',
        f.on_insert ? 'i' : '-', f.on_update ? 'U' : '-', f.nullable ? 'n' : '-', f.has_default ? 'd' : '-',
        f.autoinc ? 'a' : '-', f.fulltext ? 't' : '-', f.format ? f.format : "", f.parse ? f.parse : "",
        DefaultText(f.def).c_str());
}

}  // namespace

std::string SchemaPath(std::string const& database) { return "/home/ovuser1/disks/s/ovql/" + database + ".schema"; }

void WriteSchema(std::string const& database, std::string const& text) {
    // The folder comes first, since a file cannot be created in a folder that is missing.
    ovtest::MakeDirs("/home/ovuser1/disks/s/ovql");
    ovtest::WriteFile(SchemaPath(database), text);
}

std::string Dump(PhysCatalog const* c) {
    // A missing catalogue gives a text of its own, distinct from a catalogue with no tables, which
    // still prints its header line.
    if (!c) return "(none)\n";
    std::string out;
    Add(out, "database %s, %u tables, room %u\n", c->name, c->count, c->capacity);
    for (uint32_t i = 0; i < c->count; ++i) {
        PhysTable const& t = c->tables[i];
        Add(out, "table %s file=%s desc=%s number=%u keys=%u keylen=%lu auto=%d defaults=%d\n", t.name, t.file,
            t.description, t.number, t.key_count, t.keylen, t.autoinc, t.defaults);
        for (uint32_t j = 0; j < t.fields.count; ++j) Column(out, "  column ", t.fields[j]);
        for (uint32_t j = 0; j < t.indexes.count; ++j) {
            PhysIndex const& x = t.indexes[j];
            Add(out, "  index %s file=%s type=%d fromkey=%u keylen=%lu\n", x.name, x.file, int(x.type), x.key_count,
                x.keylen);
            for (uint32_t k = 0; k < x.count; ++k) {
                Column(out, "    copy ", x.fields[k]);
                // Names the table column that the copy belongs to, or "-" when the index part has
                // none.
                Add(out, "      of %s\n", x.columns[k] ? x.columns[k]->name : "-");
            }
        }
        // Constraints are the foreign keys in which this table is the parent, and validations
        // those in which it is the child. Both print their column pairs as child->parent, so the
        // two ends of one key read alike.
        for (uint32_t j = 0; j < t.constraint_count; ++j) {
            PhysConstraint const& k = t.constraints[j];
            Add(out, "  parent of %s by %s index=%s delete=%d update=%d:", k.child->name, k.name,
                k.index ? k.index->name : "-", int(k.on_delete), int(k.on_update));
            for (uint32_t p = 0; p < k.count; ++p)
                Add(out, " %s->%s", k.child_columns[p]->name, k.parent_columns[p]->name);
            out += "\n";
        }
        for (uint32_t j = 0; j < t.validation_count; ++j) {
            Validation const& v = t.validations[j];
            Add(out, "  child of %s by %s:", v.parent->name, v.name);
            for (uint32_t p = 0; p < v.count; ++p) Add(out, " %s->%s", v.child_columns[p]->name, v.parent_columns[p]->name);
            out += "\n";
        }
        // Triggers sit in fixed slots, and an empty name marks a free one. The slot number is
        // printed, so a trigger in the wrong slot shows up.
        for (int s = 0; s < TRIGGER_SLOTS; ++s)
            if (*t.triggers[s].name) Add(out, "  trigger %d %s: %s\n", s, t.triggers[s].name, t.triggers[s].statement);
    }
    return out;
}

}  // namespace ovqltest
