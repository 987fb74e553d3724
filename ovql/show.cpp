// The result sets of SHOW DATABASES, SHOW TABLES and SHOW COLUMNS: text rows the caller fetches
// as it fetches the rows of a SELECT.
#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/names.h"
#include "core/stdio.h"
#include "ovql/catalog.h"
#include "ovql/ddl.h"
#include "ovql/engine.h"

namespace {

char const* const kHeadings[3][3] = {
    {"base", "description", nullptr},
    {"table", "path", "description"},
    {"table", "column", "description"},
};

// The row array the result functions index, then the result description; every column is
// described as CHAR.
void Finish(OVQL_QUERY* q) {
    q->rows = static_cast<PhysResult**>(OvqlMalloc((q->rows_kept ? q->rows_kept : 1) * sizeof(PhysResult*)));
    if (!q->rows) {
        OVQL_ERROR(1001, q->ovql);
        return;
    }
    uint64_t n = 0;
    for (PhysResult* r = q->first; r; r = r->next) q->rows[n++] = r;
    if (!_ovql_BuildResultInfos(q)) return;
    for (uint32_t i = 0; i < q->description_count; ++i) q->descriptions[i].type = OVQL_TYPE_STRING;
}

// Schema files: names whose first ".schema" ends them.
int filter(dirent const* entry) {
    char const* at = std::strstr(entry->d_name, ".schema");
    return at && at[7] == '\0';
}

// One row per readable schema file of the databases' folder, in name order: the database and
// the text of its base line. A folder not made yet holds no database; one the user may not read
// is an error, which an empty list would hide.
void ShowDatabases(OVQL_QUERY* q) {
    CBString dir = ovrin::t_ovrin_fn_2_linux_fn_utf8("/ovql:s");
    int code = errno ? errno : ENODEV;
    dirent** list = nullptr;
    int n = -1;
    if (dir.length() > 0) {
        n = ::scandir(dir.c_str(), &list, filter, alphasort);
        code = errno;
    }
    if (n < 0) {
        std::string folder = _ovql_SchemaFolder();
        std::string why = _ovql_SchemaErrorText(code, folder, R_OK | X_OK);
        // A missing folder, or drive, is told as a missing file.
        if (why != _ovql_FileErrorText(ENOENT))
            OVQL_ERROR(1011, q->ovql, ("folder " + folder + " of the schema files: " + why).c_str());
        return;
    }
    bool failed = false;
    for (int i = 0; i < n; ++i) {
        std::string name = list[i]->d_name;
        std::free(list[i]);
        if (failed) continue;
        std::string file = "/ovql/" + name + ":s";
        ovrin::OVFILE* f = nullptr;
        try {
            f = ovrin::c_fopen(file.c_str(), "r");
        } catch (int) {
            f = nullptr;
        }
        // A file that cannot be read is left out and counted, and the others still listed: an
        // error would lose the whole result.
        if (!f) {
            q->warnings++;
            continue;
        }
        char line[257];
        std::string description;
        bool based = false;
        while (!based && ovrin::fgets(line, sizeof line, f)) {
            char* p = line;
            while (*p == ' ' || *p == '\t') ++p;
            if (strncasecmp(p, "base", 4) != 0 || (p[4] != ' ' && p[4] != '\t' && p[4] != '\n' && p[4] != '\r' && p[4]))
                continue;
            based = true;
            p += 4;
            if (*p == ' ' || *p == '\t') ++p;
            description.assign(p, std::strcspn(p, "\t\r\n"));
        }
        ovrin::fclose(f);
        if (!based) continue;
        std::string base = name.substr(0, name.find('.'));
        if (!StoreShowFields(q, base.c_str(), description.c_str(), nullptr)) failed = true;
    }
    std::free(list);
    if (!failed) Finish(q);
}

}  // namespace

bool StoreShowFields(OVQL_QUERY* q, char const* first, char const* second, char const* third) {
    q->counted++;
    if (q->offset != 0 && q->counted <= q->offset) return true;
    uint32_t n = q->columns.count;
    auto* row = static_cast<PhysResult*>(OvqlCalloc(1, sizeof(PhysResult)));
    auto* cells = row ? static_cast<PhysValue*>(OvqlCalloc(n ? n : 1, sizeof(PhysValue))) : nullptr;
    if (!cells) {
        std::free(row);
        OVQL_ERROR(1001, q->ovql);
        return false;
    }
    char const* texts[3] = {first, second, third};
    for (uint32_t i = 0; i < n; ++i) {
        char const* text = i < 3 && texts[i] ? texts[i] : "";
        uint64_t length = std::strlen(text);
        char* copy = OvqlStrndup(text, length);
        if (!copy) {
            for (uint32_t j = 0; j < i; ++j) std::free(cells[j].s);
            std::free(cells);
            std::free(row);
            OVQL_ERROR(1001, q->ovql);
            return false;
        }
        cells[i].type = CONST_STRING;
        cells[i].length = length;
        cells[i].capacity = length + 1;
        cells[i].s = copy;
        Column& c = q->columns[i];
        c.result = OVQL_TYPE_STRING;
        if (length > c.max_length) c.max_length = length;
        if (q->maxima && length > q->maxima[i]) q->maxima[i] = length;
    }
    row->cells = cells;
    if (!q->first) q->first = q->current = row;
    else q->last->next = row;
    q->last = row;
    q->rows_kept++;
    return true;
}

int _ovql_ShowDBResult(OVQL_QUERY* q, char const* table, int kind, int code) {
    if (kind < 1 || kind > 3) return code;
    uint32_t n = kind == 1 ? 2 : 3;
    for (uint32_t i = 0; i < n; ++i) {
        Column* c = _ovql_AddColumn(q, COLUMN_EXPRESSION, i, FN_NONE);
        if (!c) return 1001;
        if (!AddTextExpression(q, c, kHeadings[kind - 1][i])) return 1001;
        c->result = OVQL_TYPE_STRING;
    }
    q->visible = q->columns.count;
    std::free(q->maxima);
    q->maxima = static_cast<uint64_t*>(OvqlCalloc(n, sizeof(uint64_t)));
    if (!q->maxima) return OVQL_ERROR(1001, q->ovql);
    if (kind == 1) {
        ShowDatabases(q);
        return code;
    }
    PhysCatalog* catalog = q->ovql->catalog;
    for (uint32_t t = 0; catalog && t < catalog->count; ++t) {
        PhysTable& pt = catalog->tables[t];
        if (kind == 2) {
            if (!StoreShowFields(q, pt.name, pt.file, pt.description)) return code;
            continue;
        }
        if (table && *table && strcasecmp(pt.name, table) != 0) continue;
        for (uint32_t f = 0; f < pt.fields.count; ++f)
            if (!StoreShowFields(q, pt.name, pt.fields[f].name, pt.fields[f].comment)) return code;
    }
    Finish(q);
    return code;
}
