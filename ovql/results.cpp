// The descriptions of a SELECT's or SHOW's output columns that the API hands out.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ovql/catalog.h"
#include "ovql/dates.h"
#include "ovql/textutil.h"

namespace {

// The parse format an expression column is described with, by its type; null for a type that
// is described as a text.
char const* ExpressionFormat(enum_field_types type) {
    // The type is matched as it stands: a type not listed here, whether text or not, falls to the
    // default.
    switch (type) {
    case OVQL_TYPE_DECIMAL: return OVQL_FMT_EXACT;
    case OVQL_TYPE_TINY:
    case OVQL_TYPE_SHORT: return "%d";
    case OVQL_TYPE_LONG:
    case OVQL_TYPE_INT24: return "%ld";
    case OVQL_TYPE_DATE: return "%Y-%m-%d";
    case OVQL_TYPE_TIME: return "%H:%M:%S";
    case OVQL_TYPE_DATETIME:
    case OVQL_TYPE_TIMESTAMP: return "%Y-%m-%d %H:%M:%S";
    case OVQL_TYPE_YEAR: return "%04d";
    // Null makes _ovql_BuildResultInfos change two things together: the format becomes "%s" and
    // the reported type OVQL_TYPE_VAR_STRING, so the two agree.
    default: return nullptr;
    }
}

uint32_t FlagsOf(PhysField const* f) {
    uint32_t flags = 0;
    if (!f->nullable) flags |= OVQL_NOT_NULL_FLAG;
    // Key 0 is also the test by which the caller reports keywidth instead of size; a hidden
    // column, key -1, is skipped before its flags are asked for.
    if (f->key == 0) flags |= OVQL_PRI_KEY_FLAG;
    if (f->zerofill) flags |= OVQL_ZEROFILL_FLAG;
    if (f->blob) flags |= OVQL_BLOB_FLAG;
    if (f->autoinc) flags |= OVQL_AUTO_INCREMENT_FLAG;
    if (!f->has_default) flags |= OVQL_NO_DEFAULT_VALUE_FLAG;
    if (_ovql_IsFieldNum(f->type)) flags |= OVQL_NUM_FLAG;
    return flags;
}

// The default of a column as text.
bool DefaultText(PhysField const* f, char (&text)[64], char const** out) {
    *out = text;
    // Set before the switch, so a default of a kind it does not handle reads as an empty string
    // and not as uninitialised bytes.
    text[0] = '\0';
    switch (f->def.type) {
    case CONST_INT:
    case CONST_LONG: std::snprintf(text, sizeof text, "%ld", long(f->def.l)); break;
    case CONST_DOUBLE: ovql::FormatNumber(text, sizeof text, OVQL_FMT_EXACT, f->def.d); break;
    case CONST_STRING:
    // A text default is pointed at, not copied into the 64 bytes, so its length is not limited by
    // them.
    case CONST_BLOB: *out = f->def.s ? f->def.s : ""; break;
    default: break;
    }
    return true;
}

// Copies every string into d and then measures the copies. A missing name must come in as "",
// since callers replace null before the call.
bool Fill(OVQL_FIELD& d, char const* name, char const* org_name, char const* table, char const* org_table,
          char const* db, char const* def, char const* format) {
    d.name = OvqlStrdup(name);
    d.org_name = OvqlStrdup(org_name);
    d.table = OvqlStrdup(table);
    d.org_table = OvqlStrdup(org_table);
    d.db = OvqlStrdup(db);
    d.catalog = OvqlStrdup("def");
    d.def = OvqlStrdup(def);
    d.format = OvqlStrdup(format);
    // Checked only after all eight copies were tried: on failure d keeps those that succeeded, and
    // its lengths stay 0 from the zeroed array.
    if (!d.name || !d.org_name || !d.table || !d.org_table || !d.db || !d.catalog || !d.def || !d.format)
        return false;
    d.name_length = uint32_t(std::strlen(d.name));
    d.org_name_length = uint32_t(std::strlen(d.org_name));
    d.table_length = uint32_t(std::strlen(d.table));
    d.org_table_length = uint32_t(std::strlen(d.org_table));
    d.db_length = uint32_t(std::strlen(d.db));
    d.catalog_length = 3;
    d.def_length = uint32_t(std::strlen(d.def));
    return true;
}

}  // namespace

bool _ovql_BuildResultInfos(OVQL_QUERY* q) {
    uint32_t n = q->visible;
    // At least one element is asked for, because an allocation of zero bytes may return null,
    // which the check below takes for lack of memory.
    q->descriptions = static_cast<OVQL_FIELD*>(OvqlCalloc(n ? n : 1, sizeof(OVQL_FIELD)));
    q->description_words = static_cast<uint64_t*>(OvqlCalloc(n ? n : 1, sizeof(uint64_t)));
    q->description_count = 0;
    if (!q->descriptions || !q->description_words) {
        OVQL_ERROR(1001, q->ovql);
        return false;
    }
    char const* db = q->ovql && q->ovql->catalog ? q->ovql->catalog->name : "";
    for (uint32_t i = 0; i < n && i < q->columns.count; ++i) {
        Column& c = q->columns[i];
        uint64_t longest = q->maxima ? q->maxima[i] : 0;
        // A field number out of range leaves ref null, and the column is then described as an
        // expression.
        Field* ref = c.type == COLUMN_FIELD && c.field < q->fields.count ? &q->fields[c.field] : nullptr;
        PhysField* pf = ref ? ref->pfield : nullptr;
        // The hidden key column stands for the whole key and is never shown.
        if (pf && pf->key == -1) continue;
        // Indexed by the count, not by i: if column 0 is the hidden key, column 1 fills
        // descriptions[0].
        OVQL_FIELD& d = q->descriptions[q->description_count];
        bool ok;
        if (pf) {
            char buffer[64];
            char const* def;
            DefaultText(pf, buffer, &def);
            char const* alias = ref->alias && ref->alias->name ? ref->alias->name : "";
            char const* table = pf->table && pf->table->name ? pf->table->name : "";
            ok = Fill(d, c.name ? c.name : "", ref->name ? ref->name : "", alias, table, db, def,
                      pf->parse ? pf->parse : "");
            // A field reports its declared display width here; the longest value measured goes to
            // max_length.
            d.length = pf->display;
            d.flags = FlagsOf(pf);
            d.decimals = pf->decimals;
            d.type = pf->type;
            d.size = pf->key == 0 ? pf->keywidth : pf->size;
        } else {
            char const* format = ExpressionFormat(c.result);
            enum_field_types type = format ? c.result : OVQL_TYPE_VAR_STRING;
            ok = Fill(d, c.name ? c.name : "", "", "", "", "", "", format ? format : "%s");
            // An expression has no declared width, so the longest value measured serves as its
            // length too, 0 when there are no maxima.
            d.length = longest;
            // Tests the reported type, so a column that fell back to text gets 0 decimals whatever
            // c.decimals holds.
            d.decimals = type == OVQL_TYPE_DECIMAL || _ovql_DateOrTime(type) ? c.decimals : 0;
            d.type = type;
        }
        d.max_length = longest;
        // Leads back to the statement's column, since skipped columns make the two numberings
        // differ.
        d.column = i;
        // Counted even when a copy failed, so the query's release frees what was copied.
        q->description_count++;
        if (!ok) {
            OVQL_ERROR(1001, q->ovql);
            return false;
        }
    }
    return true;
}
