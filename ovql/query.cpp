// The query object of one statement: appending columns and releasing all it owns.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "ovql/engine.h"

namespace {

constexpr uint64_t kExpressionRoom = 32;

bool OwnsBytes(Constant const& c) { return (c.type == CONST_STRING || c.type == CONST_BLOB) && c.s; }

void FreeValues(OvqlList<Constant>& list) {
    for (uint32_t i = 0; i < list.count; ++i) _ovql_FreeValue(&list[i]);
    list.Free();
}

void FreeFields(OvqlList<Field>& list) {
    for (uint32_t i = 0; i < list.count; ++i) std::free(list[i].name);
    list.Free();
}

void FreeColumns(OvqlList<Column>& list) {
    for (uint32_t i = 0; i < list.count; ++i) {
        std::free(list[i].name);
        std::free(list[i].code);
        _ovql_FreeCompiled(list[i].compiled);
    }
    list.Free();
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

void _ovql_FreeQuery(OVQL_QUERY* q) {
    if (!q) return;
    _ovql_ClearResults(q);
    for (uint32_t i = 0; i < q->conds.count; ++i) {
        _ovql_FreeValue(&q->conds[i].left.constant);
        _ovql_FreeValue(&q->conds[i].right.constant);
    }
    q->conds.Free();
    q->orders.Free();
    q->joins.Free();
    FreeFields(q->fields);
    for (uint32_t i = 0; i < q->description_count && q->descriptions; ++i) {
        OVQL_FIELD& d = q->descriptions[i];
        for (char* text : {d.name, d.org_name, d.table, d.org_table, d.db, d.catalog, d.def, d.format})
            std::free(text);
    }
    std::free(q->descriptions);
    std::free(q->description_words);
    for (uint32_t i = 0; i < q->create_fields.count; ++i) {
        std::free(q->create_fields[i].name);
        std::free(q->create_fields[i].def);
        std::free(q->create_fields[i].comment);
    }
    q->create_fields.Free();
    FreeValues(q->values);
    FreeValues(q->update_values);
    FreeFields(q->update_fields);
    for (uint32_t i = 0; i < q->tables.count; ++i) {
        Table& t = q->tables[i];
        std::free(t.name);
        if (t.indexes)
            for (uint32_t j = 0; j < t.index_capacity; ++j) std::free(t.indexes[j].name);
        std::free(t.indexes);
        if (t.old_keys)
            for (uint32_t j = 0; j < t.index_capacity; ++j) std::free(t.old_keys[j]);
        std::free(t.old_keys);
    }
    q->tables.Free();
    for (uint32_t i = 0; i < q->aliases.count; ++i) std::free(q->aliases[i].name);
    q->aliases.Free();
    FreeColumns(q->columns);
    FreeColumns(q->aggregates);
    if (q->stack)
        for (int i = 0; i < kOvqlStackSize; ++i) _ovql_FreeValue(&q->stack[i]);
    std::free(q->stack);
    std::free(q->maxima);
    std::free(q->out_name);
    std::free(q->out_eol);
    std::free(q->token);
    std::free(q);
}
