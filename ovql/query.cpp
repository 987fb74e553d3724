// The query object of one statement: appending columns and releasing all it owns.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "ovql/engine.h"

namespace {

constexpr uint64_t kExpressionRoom = 32;

// Most parts of a short statement's query object were never made: their release costs no call.
inline void Drop(void* p) {
    if (p) std::free(p);
}

// The lists of a query object emptied for its next statement keep blocks up to this many
// entries: making and zeroing them again costs more than the statement's own work.
constexpr uint32_t kKeptEntries = 64;

template <class T>
void Release(OvqlList<T>& list, bool keep) {
    if (keep && list.capacity <= kKeptEntries) list.Clear();
    else list.Free();
}

bool OwnsBytes(Constant const& c) { return (c.type == CONST_STRING || c.type == CONST_BLOB) && c.s; }

void FreeValues(OvqlList<Constant>& list, bool keep) {
    for (uint32_t i = 0; i < list.count; ++i) _ovql_FreeValue(&list[i]);
    Release(list, keep);
}

void FreeFields(OvqlList<Field>& list, bool keep) {
    for (uint32_t i = 0; i < list.count; ++i) std::free(list[i].name);
    Release(list, keep);
}

void FreeColumns(OvqlList<Column>& list, bool keep) {
    for (uint32_t i = 0; i < list.count; ++i) {
        std::free(list[i].name);
        std::free(list[i].code);
        _ovql_FreeCompiled(list[i].compiled);
    }
    Release(list, keep);
}

}  // namespace

void _ovql_FreeValue(Constant* value) {
    if (!value) return;
    if (OwnsBytes(*value)) std::free(value->s);
    value->s = nullptr;
    value->type = CONST_NULL;
    value->length = 0;
    value->capacity = 0;
}

Column* _ovql_AddColumn(OVQL_QUERY* query, ColumnType type, uint32_t field, FnNumber function) {
    Column* c = query->columns.Add();
    if (!c) {
        OVQL_ERROR(1001, query->ovql);
        return nullptr;
    }
    c->type = type;
    c->function = function;
    if (type == COLUMN_EXPRESSION) {
        c->name = static_cast<char*>(OvqlCalloc(1, kExpressionRoom));
        c->code = c->name ? static_cast<char*>(OvqlCalloc(1, kExpressionRoom)) : nullptr;
        c->name_capacity = c->code_capacity = kExpressionRoom;
        c->result = OVQL_TYPE_NULL;
    } else {
        c->field = field;
        char const* name = field < query->fields.count ? query->fields[field].name : nullptr;
        c->name = OvqlStrdup(name ? name : "");
        if (c->name) {
            c->name_length = std::strlen(c->name);
            c->name_capacity = c->name_length + 1;
        }
    }
    if (!c->name || (type == COLUMN_EXPRESSION && !c->code)) {
        std::free(c->name);
        std::memset(c, 0, sizeof *c);
        query->columns.count--;
        OVQL_ERROR(1001, query->ovql);
        return nullptr;
    }
    return c;
}

namespace {

void FreeParts(OVQL_QUERY* q, bool keep) {
    if (q->first || q->rows || q->arena) _ovql_ClearResults(q);
    for (uint32_t i = 0; i < q->conds.count; ++i) {
        _ovql_FreeValue(&q->conds[i].left.constant);
        _ovql_FreeValue(&q->conds[i].right.constant);
    }
    Release(q->conds, keep);
    Release(q->orders, keep);
    Release(q->joins, keep);
    FreeFields(q->fields, keep);
    for (uint32_t i = 0; i < q->description_count && q->descriptions; ++i) {
        OVQL_FIELD& d = q->descriptions[i];
        for (char* text : {d.name, d.org_name, d.table, d.org_table, d.db, d.catalog, d.def, d.format})
            Drop(text);
    }
    Drop(q->descriptions);
    Drop(q->description_words);
    for (uint32_t i = 0; i < q->create_fields.count; ++i) {
        Drop(q->create_fields[i].name);
        Drop(q->create_fields[i].def);
        Drop(q->create_fields[i].comment);
    }
    Release(q->create_fields, keep);
    FreeValues(q->values, keep);
    FreeValues(q->update_values, keep);
    FreeFields(q->update_fields, keep);
    for (uint32_t i = 0; i < q->tables.count; ++i) {
        Table& t = q->tables[i];
        Drop(t.name);
        if (t.indexes)
            for (uint32_t j = 0; j < t.index_capacity; ++j) Drop(t.indexes[j].name);
        Drop(t.indexes);
        if (t.old_keys)
            for (uint32_t j = 0; j < t.index_capacity; ++j) Drop(t.old_keys[j]);
        Drop(t.old_keys);
    }
    Release(q->tables, keep);
    for (uint32_t i = 0; i < q->aliases.count; ++i) Drop(q->aliases[i].name);
    Release(q->aliases, keep);
    FreeColumns(q->columns, keep);
    FreeColumns(q->aggregates, keep);
    if (q->stack)
        for (int i = 0; i < kOvqlStackSize; ++i) _ovql_FreeValue(&q->stack[i]);
    Drop(q->stack);
    Drop(q->maxima);
    Drop(q->out_name);
    Drop(q->out_eol);
    Drop(q->token);
}

}  // namespace

void _ovql_FreeQuery(OVQL_QUERY* q) {
    if (!q) return;
    FreeParts(q, false);
    std::free(q);
}

#define OVQL_QUERY_LISTS(X) \
    X(aliases) X(tables) X(fields) X(aggregates) X(columns) X(joins) X(conds) X(orders) X(values) X(update_fields) \
    X(update_values) X(create_fields)

void _ovql_ResetQuery(OVQL_QUERY* q) {
    if (!q) return;
    FreeParts(q, true);
#define OVQL_SAVE(list) auto list = q->list;
    OVQL_QUERY_LISTS(OVQL_SAVE)
#undef OVQL_SAVE
    std::memset(static_cast<void*>(q), 0, sizeof *q);
#define OVQL_RESTORE(list) q->list = list;
    OVQL_QUERY_LISTS(OVQL_RESTORE)
#undef OVQL_RESTORE
}
#undef OVQL_QUERY_LISTS
