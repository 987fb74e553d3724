// The builders the statement parsers fill the query object with. Every one stores 1001 in the
// handle when memory runs out and hands back nothing, so a parser only has to stop; whatever was
// appended before stays owned by the query and goes with it.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ovql/catalog.h"
#include "ovql/engine.h"
#include "ovql/names.h"
#include "ovql/number.h"
#include "ovql/textutil.h"

namespace {

constexpr uint64_t kTextRoom = 32;

template <class T>
T* Append(OVQL_QUERY* q, OvqlList<T>& list) {
    // Add counts the new entry at once, so callers find its position as count - 1.
    T* entry = list.Add();
    if (!entry) OVQL_ERROR(1001, q->ovql);
    return entry;
}

// Position of an entry in a list of blocks, or -1.
template <class T>
int32_t PositionOf(OvqlList<T> const& list, T const* entry) {
    // The blocks lie apart in memory, so the entry is sought within the bounds of each. With
    // blocks of 8, say, the fourth slot of the third block is 2 * 8 + 3 = 19. A null entry, or a
    // slot at or past count, gives -1.
    for (uint32_t b = 0; b < list.capacity / OvqlList<T>::kBlock; ++b) {
        T const* block = list.blocks[b];
        if (entry >= block && entry < block + OvqlList<T>::kBlock) {
            uint32_t i = b * OvqlList<T>::kBlock + uint32_t(entry - block);
            return i < list.count ? int32_t(i) : -1;
        }
    }
    return -1;
}

// Appends n bytes to an expression text. The room grows at least by 32 bytes, and by as much as
// it holds already, so long expressions cost linear time.
bool AppendText(OVQL_QUERY* q, char*& text, uint64_t& capacity, uint64_t& length, char const* add, uint64_t n) {
    // A null text starts afresh, whatever the two counters held.
    if (!text) length = capacity = 0;
    if (length + n + 1 > capacity) {
        // The extra byte is for the terminator. Adding 10 bytes to an empty text makes 32 bytes of
        // room; at length 30, adding 5 needs 36, so the room doubles to 64. The added bytes must
        // not lie in the text itself, since the realloc may move it.
        uint64_t grow = n + 1 > kTextRoom ? n + 1 : kTextRoom;
        if (grow < capacity) grow = capacity;
        char* grown = static_cast<char*>(OvqlRealloc(text, capacity + grow));
        // A failed realloc leaves the old block alone, and text still points to it, so the query
        // keeps what it had.
        if (!grown) {
            OVQL_ERROR(1001, q->ovql);
            return false;
        }
        if (!text) grown[0] = '\0';
        text = grown;
        capacity += grow;
    }
    std::memcpy(text + length, add, n);
    length += n;
    text[length] = '\0';
    return true;
}

// For numbers only the text is read and length plays no part; for strings and binaries length
// rules, so the bytes may hold zeros.
Constant* NewConst(OVQL_QUERY* q, OvqlList<Constant>& list, TokenType kind, char const* text, uint64_t length) {
    Constant* c = Append(q, list);
    if (!c) return nullptr;
    switch (kind) {
    case TOKEN_SHORT: {
        int64_t v = ovql::ReadInteger(text);
        // A short constant must fit 16 bits; 40000 does not and becomes a double, whereas
        // TOKEN_INTEGER keeps it as a long.
        if (v >= -32768 && v <= 32767) {
            c->type = CONST_INT;
            c->l = v;
        } else {
            c->type = CONST_DOUBLE;
            c->d = ovql_number(v);
        }
        break;
    }
    case TOKEN_INTEGER:
        c->type = CONST_LONG;
        c->l = ovql::ReadInteger(text);
        break;
    case TOKEN_DECIMAL:
        c->type = CONST_DOUBLE;
        c->d = ovql::ReadNumber(text);
        break;
    case TOKEN_STRING:
    case TOKEN_BINARY: {
        char* bytes = static_cast<char*>(OvqlMalloc(length + 1));
        if (!bytes) {
            // Takes back the entry appended above, so the list does not keep a constant without
            // its bytes.
            list.count--;
            OVQL_ERROR(1001, q->ovql);
            return nullptr;
        }
        if (length) std::memcpy(bytes, text, length);
        // The terminator is counted in capacity but not in length.
        bytes[length] = '\0';
        c->type = kind == TOKEN_STRING ? CONST_STRING : CONST_BLOB;
        c->s = bytes;
        c->length = length;
        c->capacity = length + 1;
        break;
    }
    default:
        c->type = CONST_NULL;
        break;
    }
    return c;
}

// A new entry with a copy of name in the query's name room.
template <class T>
T* Named(OVQL_QUERY* q, OvqlList<T>& list, char const* name) {
    // The name is copied before the entry is made: if the copy fails the list is untouched, and if
    // the entry fails only the copy has to be given back.
    char* copy = _ovql_KeepName(q, name);
    if (!copy) {
        OVQL_ERROR(1001, q->ovql);
        return nullptr;
    }
    T* entry = Append(q, list);
    if (!entry) {
        _ovql_FreeName(q, copy);
        return nullptr;
    }
    entry->name = copy;
    return entry;
}

Field* NewField(OVQL_QUERY* q, OvqlList<Field>& list, char const* name, Alias* alias, PhysField* pfield) {
    Field* f = Named(q, list, name);
    if (!f) return nullptr;
    // An alias may be null or not yet tied to a table; the field then has no physical table.
    f->alias = alias;
    f->ptable = alias && alias->table ? alias->table->ptable : nullptr;
    f->pfield = pfield;
    return f;
}

// Drops a part's back-quotes: the opening one, and the last one with all that follows it.
char* Unquote(char* part) {
    if (*part != '`') return part;
    ++part;
    // Cuts in place and returns a pointer into the same buffer, so the result must not be freed by
    // itself. Without a closing quote only the opening one goes.
    if (char* last = std::strrchr(part, '`')) *last = '\0';
    return part;
}

}  // namespace

// Neither looks for an alias of that name nor ties the new one to a table; _ovql_UseTable does
// both.
Alias* AddTableAlias(OVQL_QUERY* q, char const* name) { return Named(q, q->aliases, name); }

Alias* _ovql_FindAlias(OVQL_QUERY* q, char const* name) {
    for (uint32_t i = 0; i < q->aliases.count; ++i)
        if (q->aliases[i].name && _ovql_SameName(q->aliases[i].name, name)) return &q->aliases[i];
    return nullptr;
}

Table* AddTable(OVQL_QUERY* q, char const* name, PhysTable* ptable) {
    Table* t = Named(q, q->tables, name);
    if (!t) return nullptr;
    // The entry is counted already, so this is its own position in the list.
    t->number = q->tables.count - 1;
    t->ptable = ptable;
    return t;
}

// Finds or adds the table and an alias of the same name, ties them together and makes both
// current. ptable is used only when the table is new. The current pair changes last, so a failure
// leaves it as it was, though a table added just before stays in the list.
Table* _ovql_UseTable(OVQL_QUERY* q, char const* name, PhysTable* ptable) {
    Table* table = nullptr;
    for (uint32_t i = 0; i < q->tables.count && !table; ++i)
        if (_ovql_SameName(q->tables[i].name, name)) table = &q->tables[i];
    if (!table && !(table = AddTable(q, name, ptable))) return nullptr;
    Alias* alias = nullptr;
    for (uint32_t i = 0; i < q->aliases.count && !alias; ++i)
        if (_ovql_SameName(q->aliases[i].name, name)) alias = &q->aliases[i];
    if (!alias && !(alias = AddTableAlias(q, name))) return nullptr;
    alias->table = table;
    q->table = table;
    q->alias = alias;
    return table;
}

Field* AddField(OVQL_QUERY* q, char const* name, Alias* alias, PhysField* pfield) {
    Field* f = NewField(q, q->fields, name, alias, pfield);
    // The new field becomes the query's current one; fields added for an update leave q->field
    // alone.
    if (f) q->field = f;
    return f;
}

Field* AddFieldToUpdate(OVQL_QUERY* q, char const* name, Alias* alias, PhysField* pfield) {
    if (!alias) {
        OVQL_ERROR(1000, q->ovql, name);
        return nullptr;
    }
    return NewField(q, q->update_fields, name, alias, pfield);
}

bool AddAllPhysFields(OVQL_QUERY* q, Alias* alias, bool with_columns) {
    // An alias without a physical table has nothing to add, which counts as success.
    PhysTable* pt = alias && alias->table ? alias->table->ptable : nullptr;
    if (!pt) return true;
    for (uint32_t i = 0; i < pt->fields.count; ++i) {
        PhysField* pf = &pt->fields[i];
        if (!AddField(q, pf->name, alias, pf)) return false;
        // The column names its field by position, count - 1, so it must be added right after the
        // field.
        if (with_columns && !_ovql_AddColumn(q, COLUMN_FIELD, q->fields.count - 1, FN_NONE)) return false;
    }
    return true;
}

bool AddPhysFields(OVQL_QUERY* q) {
    PhysTable* pt = q->table ? q->table->ptable : nullptr;
    if (!pt || pt->fields.count == 0) return true;
    // A table without indexes gives only its first field unless the query is an update: with 12
    // fields and no index, a select gets 1 and an update 12.
    uint32_t n = pt->indexes.count == 0 && q->type != QUERY_UPDATE ? 1 : pt->fields.count;
    for (uint32_t i = 0; i < n; ++i)
        if (!AddField(q, pt->fields[i].name, q->alias, &pt->fields[i])) return false;
    return true;
}

Order* AddOrder(OVQL_QUERY* q, int32_t table, Column* column, bool group) {
    Order* o = Append(q, q->orders);
    if (!o) return nullptr;
    o->table = table;
    // The column is kept as a position, or as -1 when none was given.
    o->column = PositionOf(q->columns, column);
    o->group = group;
    // The query's mark is only ever set here, so a later plain order does not undo it.
    if (group) q->group = 1;
    q->order = o;
    return o;
}

Constant* AddConst(OVQL_QUERY* q, TokenType kind, char const* text, uint64_t length) {
    return NewConst(q, q->values, kind, text, length);
}

Constant* AddConstToUpdate(OVQL_QUERY* q, TokenType kind, char const* text, uint64_t length) {
    return NewConst(q, q->update_values, kind, text, length);
}

// The code goes to the given column, but the display text goes to the query's current column if
// that is another one. A given column that is its own target and has no name yet takes no display
// text. Having nothing to append counts as success.
bool AddExpression(OVQL_QUERY* q, Column* column, char const* code, char const* display) {
    if (code && *code && !AppendText(q, column->code, column->code_capacity, column->code_length, code, std::strlen(code)))
        return false;
    if (!display || !*display) return true;
    Column* target = q->column && q->column != column ? q->column : column;
    if (target == column && !column->name) return true;
    return AppendText(q, target->name, target->name_capacity, target->name_length, display, std::strlen(display));
}

bool AddTextExpression(OVQL_QUERY* q, Column* column, char const* text) {
    // False here comes without an error code, unlike the false for memory running out.
    if (column->type == COLUMN_FIELD) return false;
    if (!column->name) return true;
    return AppendText(q, column->name, column->name_capacity, column->name_length, text, text ? std::strlen(text) : 0);
}

// Builds the code and hands it to AddExpression with the text to show: the token 12 as TOKEN_SHORT
// gives the code "I12 " and the display "12". Strings have no lead byte, and kinds not named in
// the switch are coded as decimals.
bool AddConstToExpression(OVQL_QUERY* q, Column* column, TokenType kind) {
    char const* token = q->token ? q->token : "";
    size_t n = std::strlen(token);
    char const* display = token;
    // The constant's code: a lead byte telling its kind, its text and a blank.
    char lead = 0;
    switch (kind) {
    case TOKEN_STRING: break;
    case TOKEN_BINARY:
        lead = 'O';
        display = "BLOB";
        break;
    case TOKEN_SHORT: lead = 'I'; break;
    case TOKEN_INTEGER: lead = 'L'; break;
    // NULL is a term of its own: as a decimal constant the word would read as 0.
    case TOKEN_NULL: return AddExpression(q, column, "N ", display);
    default: lead = 'D'; break;
    }
    // A text in the code holds no quote but one escaped by a backslash, which the evaluator reads
    // back: the literal's value is escaped again, however the statement wrote its quotes.
    std::string text;
    if ((kind == TOKEN_STRING || kind == TOKEN_BINARY) && n >= 2) {
        std::string value(token, n);
        // n - 2 is the length without the two enclosing quotes.
        value.resize(_ovql_Unescape(value.data(), n - 2));
        // Room for two bytes for each byte of the value, both quotes and one byte over; the next
        // resize cuts it to what was written.
        text.resize(2 * value.size() + 3);
        text[0] = '\'';
        text.resize(1 + _ovql_escape_(text.data() + 1, value.data(), value.size()));
        text += '\'';
        // token now points into text, which must stay unchanged until the copy below. display
        // still points to the token as written.
        token = text.c_str();
        n = text.size();
    }
    char room[128];
    char* code = room;
    // The 3 bytes are the lead, the blank and the terminator, so tokens of up to 125 bytes need no
    // allocation.
    if (n + 3 > sizeof room) {
        code = static_cast<char*>(OvqlMalloc(n + 3));
        if (!code) {
            OVQL_ERROR(1001, q->ovql);
            return false;
        }
    }
    size_t at = 0;
    if (lead) code[at++] = lead;
    std::memcpy(code + at, token, n);
    at += n;
    code[at++] = ' ';
    code[at] = '\0';
    bool done = AddExpression(q, column, code, display);
    if (code != room) std::free(code);
    return done;
}

// Lists the physical indexes of each table after the one that may already stand in slot 0. With
// indexes A, B, C and B in that slot, the result is B, A, C. A table that has them all is skipped,
// so a second call adds nothing.
int AddIndexes(OVQL_QUERY* q) {
    for (uint32_t i = 0; i < q->tables.count; ++i) {
        Table& t = q->tables[i];
        PhysTable* pt = t.ptable;
        if (!pt || pt->indexes.count <= t.index_count) continue;
        if (t.index_capacity < pt->indexes.count) {
            auto* grown = static_cast<TableIndex*>(OvqlRealloc(t.indexes, pt->indexes.count * sizeof(TableIndex)));
            if (!grown) return OVQL_ERROR(1001, q->ovql);
            // Realloc leaves the new slots unset; only those past the old capacity are cleared, so
            // the entries in use survive.
            std::memset(grown + t.index_capacity, 0, (pt->indexes.count - t.index_capacity) * sizeof(TableIndex));
            t.indexes = grown;
            t.index_capacity = pt->indexes.count;
        }
        PhysIndex* hinted = t.index_count > 0 ? t.indexes[0].index : nullptr;
        for (uint32_t j = 0; j < pt->indexes.count && t.index_count < t.index_capacity; ++j) {
            PhysIndex* index = &pt->indexes[j];
            if (index == hinted) continue;
            char* name = _ovql_KeepName(q, index->name);
            if (!name) return OVQL_ERROR(1001, q->ovql);
            // The name is copied before the slot is filled and counted, so a failure leaves only
            // whole entries in the count.
            t.indexes[t.index_count].name = name;
            t.indexes[t.index_count].index = index;
            t.index_count++;
        }
    }
    return kOvqlDone;
}

bool FillCreateField(OVQL_QUERY* q, CreateField* f, enum_field_types type, uint64_t width, ConstantType ctype) {
    // Both strings are made before the field is touched, so a failure leaves it unchanged.
    char* def = OvqlStrdup("");
    char* comment = def ? OvqlStrdup("") : nullptr;
    if (!comment) {
        std::free(def);
        OVQL_ERROR(1001, q->ovql);
        return false;
    }
    f->type = type;
    f->ctype = ctype;
    f->width = f->display = width;
    // The size follows the constant type: numbers have a fixed one whatever their width, the rest
    // take the width and 2 more, so a width of 20 gives 22.
    switch (ctype) {
    case CONST_INT: f->size = 3; break;
    case CONST_DOUBLE: f->size = 9; break;
    case CONST_LONG: f->size = 5; break;
    default: f->size = width + 2; break;
    }
    f->key = -1;
    // The old strings are freed here, so they must be null or come from the C allocator.
    std::free(f->def);
    std::free(f->comment);
    f->def = def;
    f->comment = comment;
    return true;
}

// Splits at the first point, writing into text: "`t`.`c`" gives t and c, and a lone "c" gives an
// empty table. The results point into text, or to the shared empty string, and must not be freed.
void ParseFieldName(OVQL_QUERY* q, char* text, char** table, char** column) {
    static char empty[1] = "";
    // The buffer is shared by all calls and handed out writable, so it is emptied again each time.
    empty[0] = '\0';
    if (!text) {
        *table = *column = empty;
        return;
    }
    char* point = std::strchr(text, '.');
    if (!point) {
        *table = empty;
        *column = Unquote(text);
        return;
    }
    *point = '\0';
    *table = Unquote(text);
    *column = Unquote(point + 1);
}
