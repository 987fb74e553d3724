// The query object of one statement: appending columns and releasing all it owns.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "ovql/engine.h"

namespace {

constexpr uint64_t kExpressionRoom = 32;

// Most parts of a short statement's query object were never made: their release costs no call.
inline void Drop(void* p) {
    if (p) std::free(p);
}

// The lists of a query object emptied for its next statement keep blocks of fewer entries than
// this, a power of two: making and zeroing them again costs more than the statement's own work.
constexpr uint32_t kKeptBelow = 128;

template <class T>
void Release(OvqlList<T>& list, bool keep) {
    if (keep && list.capacity < kKeptBelow) list.Clear();
    else list.Free();
}

bool OwnsBytes(Constant const& c) { return (c.type == CONST_STRING || c.type == CONST_BLOB) && c.s; }

void FreeValues(OvqlList<Constant>& list, bool keep) {
    for (uint32_t i = 0; i < list.count; ++i) _ovql_FreeValue(&list[i]);
    Release(list, keep);
}

void FreeFields(OVQL_QUERY* q, OvqlList<Field>& list, bool keep) {
    for (uint32_t i = 0; i < list.count; ++i) _ovql_FreeName(q, list[i].name);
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

// The names a statement copies, in blocks: the newest is filled, the older ones stay until the
// statement ends. Emptying keeps the newest, which grows to what statements need, so a statement
// copies its names without an allocation of its own.
struct OvqlNames {
    char* bytes;
    uint32_t used;
    uint32_t room;
    OvqlNames* older;
};

namespace {

constexpr uint32_t kNameRoom = 1024;

bool Holds(OvqlNames const* block, char const* name) {
    auto at = reinterpret_cast<uintptr_t>(name), from = reinterpret_cast<uintptr_t>(block->bytes);
    return at >= from && at - from < block->room;
}

void FreeOlder(OvqlNames* names) {
    for (OvqlNames* b = names->older; b;) {
        OvqlNames* next = b->older;
        std::free(b);
        b = next;
    }
    names->older = nullptr;
}

}  // namespace

char* _ovql_KeepName(OVQL_QUERY* q, char const* name) {
    size_t n = std::strlen(name) + 1;
    OvqlNames* names = q->names;
    if (!names || names->room - names->used < n) {
        uint64_t room = names ? uint64_t(names->room) * 2 : kNameRoom;
        while (room < n) room *= 2;
        if (room > UINT32_MAX) return OvqlStrdup(name);
        // The header and its bytes in one allocation.
        auto* block = static_cast<OvqlNames*>(OvqlMalloc(sizeof(OvqlNames) + room));
        if (!block) return nullptr;
        block->bytes = reinterpret_cast<char*>(block + 1);
        block->used = 0;
        block->room = uint32_t(room);
        block->older = names;
        q->names = names = block;
    }
    char* copy = names->bytes + names->used;
    std::memcpy(copy, name, n);
    names->used += uint32_t(n);
    return copy;
}

void _ovql_FreeName(OVQL_QUERY* q, char* name) {
    if (!name) return;
    for (OvqlNames const* b = q->names; b; b = b->older)
        if (Holds(b, name)) return;
    std::free(name);
}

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
    FreeFields(q, q->fields, keep);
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
    FreeFields(q, q->update_fields, keep);
    for (uint32_t i = 0; i < q->tables.count; ++i) {
        Table& t = q->tables[i];
        _ovql_FreeName(q, t.name);
        if (t.indexes)
            for (uint32_t j = 0; j < t.index_capacity; ++j) _ovql_FreeName(q, t.indexes[j].name);
        Drop(t.indexes);
        if (t.old_keys)
            for (uint32_t j = 0; j < t.index_capacity; ++j) Drop(t.old_keys[j]);
        Drop(t.old_keys);
    }
    Release(q->tables, keep);
    for (uint32_t i = 0; i < q->aliases.count; ++i) _ovql_FreeName(q, q->aliases[i].name);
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
    if (q->names) {
        FreeOlder(q->names);
        std::free(q->names);
    }
    std::free(q);
}

#define OVQL_QUERY_LISTS(X) \
    X(aliases) X(tables) X(fields) X(aggregates) X(columns) X(joins) X(conds) X(orders) X(values) X(update_fields) \
    X(update_values) X(create_fields)

namespace {

static_assert((kKeptBelow & (kKeptBelow - 1)) == 0);

// Whether the last statement left nothing to release: a statement such as COMMIT uses no part of
// the query object, and the next one then need not walk every part. The counts and capacities
// are gathered first and tested once: one mask tells whether every capacity is under kKeptBelow.
bool HoldsNothing(OVQL_QUERY const* q) {
#define OVQL_COUNT(list) q->list.count |
#define OVQL_CAPACITY(list) q->list.capacity |
    uint32_t counts = OVQL_QUERY_LISTS(OVQL_COUNT) 0u;
    uint32_t capacities = OVQL_QUERY_LISTS(OVQL_CAPACITY) 0u;
#undef OVQL_COUNT
#undef OVQL_CAPACITY
    auto bits = [](void const* p) { return reinterpret_cast<uintptr_t>(p); };
    uintptr_t owned = bits(q->first) | bits(q->rows) | bits(q->arena) | bits(q->descriptions) |
                      bits(q->description_words) | bits(q->stack) | bits(q->maxima) | bits(q->out_name) |
                      bits(q->out_eol) | bits(q->token);
    return (counts | (capacities & ~(kKeptBelow - 1)) | owned) == 0;
}

// The members an emptied query object keeps (its lists' blocks and its name room), in the order
// they lie in it: everything between them is zeroed, members added later included.
struct Span {
    size_t at, size;
};
#define OVQL_SPAN(member) Span{offsetof(OVQL_QUERY, member), sizeof(OVQL_QUERY::member)},
constexpr auto kKept = [] {
    std::array<Span, 13> kept{OVQL_QUERY_LISTS(OVQL_SPAN) OVQL_SPAN(names)};
    std::sort(kept.begin(), kept.end(), [](Span a, Span b) { return a.at < b.at; });
    return kept;
}();
#undef OVQL_SPAN

constexpr size_t GapStart(size_t i) { return i ? kKept[i - 1].at + kKept[i - 1].size : 0; }

// The C library's memset, called: with a size the compiler knows it would inline a string
// store instead, which costs three times as long for the few hundred bytes of the last gap.
[[gnu::noipa]] void ZeroWide(char* at, size_t size) { std::memset(at, 0, size); }

// Each gap's bounds are constants, so each short one is a few stores.
template <size_t... I>
void ZeroGaps(char* base, std::index_sequence<I...>) {
    (std::memset(base + GapStart(I), 0, kKept[I].at - GapStart(I)), ...);
    ZeroWide(base + GapStart(kKept.size()), sizeof(OVQL_QUERY) - GapStart(kKept.size()));
}

}  // namespace

void _ovql_ResetQuery(OVQL_QUERY* q) {
    if (!q) return;
    if (!HoldsNothing(q)) FreeParts(q, true);
    if (OvqlNames* names = q->names) {
        FreeOlder(names);
        names->used = 0;
    }
    ZeroGaps(reinterpret_cast<char*>(q), std::make_index_sequence<kKept.size()>());
}
#undef OVQL_QUERY_LISTS
