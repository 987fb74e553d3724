// The catalogue's records: adding, finding and releasing tables, columns, indexes and foreign
// keys, and the parameters a column's type text gives it.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ovql/catalog.h"
#include "ovql/names.h"
#include "ovql/textutil.h"

namespace {

// Builds, searches and tears down the catalogue that hangs off the handle: one fixed array of
// tables, each owning its columns, indexes and foreign keys on the C heap. The catalogue must
// exist before a table is added, and a table before its columns and indexes. Adding takes a slot,
// fills it, and on failed allocation reports 1001 and leaves the slot uncounted. The finds scan
// linearly by name and hand out pointers into the records themselves. Records also point at one
// another, so freeing distinguishes what a record owns from what it merely refers to.
bool Same(char const* a, char const* b) { return a && b && _ovql_SameName(a, b); }

// Frees what the column owns, not the record itself, which lives inside a list or array. The table
// pointer is borrowed. Half-filled records may come here, as long as their unset pointers are
// null.
void FreeField(PhysField& f) {
    std::free(f.name);
    std::free(f.comment);
    std::free(f.format);
    std::free(f.parse);
    _ovql_FreeValue(&f.value);
    _ovql_FreeValue(&f.def);
    _ovql_FreeValue(&f.previous);
}

// The fields are the index's own copies and are released in depth; columns holds pointers to the
// table's columns, so just the array goes.
void FreeIndex(PhysIndex& x) {
    std::free(x.name);
    std::free(x.file);
    for (uint32_t i = 0; i < x.count; ++i) FreeField(x.fields[i]);
    std::free(x.fields);
    std::free(x.columns);
    std::free(x.words);
    for (uint32_t i = 0; i < x.parent_count && x.parent_columns; ++i) std::free(x.parent_columns[i]);
    std::free(x.parent_columns);
}

// Entries are emptied before the list that holds them is freed. In foreign keys the column arrays
// are owned, but the columns and tables they point at are not. The table's slot stays in the
// catalogue's array.
void FreeTable(PhysTable& t) {
    for (uint32_t i = 0; i < t.fields.count; ++i) FreeField(t.fields[i]);
    t.fields.Free();
    for (uint32_t i = 0; i < t.indexes.count; ++i) FreeIndex(t.indexes[i]);
    t.indexes.Free();
    for (uint32_t i = 0; i < t.constraint_count; ++i) {
        std::free(t.constraints[i].parent_columns);
        std::free(t.constraints[i].child_columns);
        std::free(t.constraints[i].name);
    }
    std::free(t.constraints);
    for (uint32_t i = 0; i < t.validation_count; ++i) {
        std::free(t.validations[i].child_columns);
        std::free(t.validations[i].parent_columns);
        std::free(t.validations[i].name);
    }
    std::free(t.validations);
    for (PhysTrigger& tr : t.triggers) {
        std::free(tr.name);
        std::free(tr.statement);
    }
    std::free(t.name);
    std::free(t.file);
    std::free(t.description);
    std::free(t.data_dir);
}

// Grows an array of count used entries to hold one more, by 16 zeroed entries at a time.
template <class T>
bool Room(T*& array, uint32_t count, uint32_t& capacity) {
    if (count < capacity) return true;
    // Growing may move the array, so pointers to its earlier entries do not survive this call. On
    // failure the caller's array and capacity keep their values.
    auto* grown = static_cast<T*>(OvqlRealloc(array, (capacity + 16) * sizeof(T)));
    if (!grown) return false;
    // With capacity 16 the new room is 32 and entries 16 to 31 are cleared. The foreign key adders
    // rely on this, as they set just some of the members.
    std::memset(static_cast<void*>(grown + capacity), 0, 16 * sizeof(T));
    array = grown;
    capacity += 16;
    return true;
}

// Makes room for n entries in a list of stable entries.
template <class T>
bool Reserve(OvqlList<T>& list, uint32_t n) {
    // Add raises the count along with the capacity, so the old count is put back afterwards and
    // the extra entries remain as spare room.
    uint32_t count = list.count;
    while (list.capacity < n) {
        if (!list.Add()) return false;
    }
    list.count = count;
    return true;
}

}  // namespace

// ---------------------------------------------------------------- catalogue and finds

bool _ovql_CreateCatalog(OVQL* ovql, char const* database, uint32_t capacity) {
    // The previous catalogue goes first, so it is lost even when making the new one fails, and
    // pointers into it end here.
    _ovql_UnloadSchema(ovql);
    auto* c = static_cast<PhysCatalog*>(OvqlCalloc(1, sizeof(PhysCatalog)));
    char* name = c ? OvqlStrdup(database) : nullptr;
    // Each allocation is tried only if the one before succeeded, so a null here stands for failure
    // of any of the three. A capacity of 0 still asks for one table, because calloc of nothing may
    // return null; the recorded capacity stays 0.
    auto* tables = name ? static_cast<PhysTable*>(OvqlCalloc(capacity ? capacity : 1, sizeof(PhysTable))) : nullptr;
    if (!tables) {
        std::free(name);
        std::free(c);
        OVQL_ERROR(1001, ovql);
        return false;
    }
    c->name = name;
    c->tables = tables;
    c->capacity = capacity;
    ovql->catalog = c;
    return true;
}

// Clearing the handle's pointer at the end makes a second call harmless and lets the finds answer
// null.
void _ovql_UnloadSchema(OVQL* ovql) {
    if (!ovql || !ovql->catalog) return;
    PhysCatalog* c = ovql->catalog;
    for (uint32_t i = 0; i < c->count; ++i) FreeTable(c->tables[i]);
    std::free(c->tables);
    std::free(c->name);
    std::free(c->source);
    std::free(c->path);
    std::free(c);
    ovql->catalog = nullptr;
}

// With 5 tables and keep 3, tables 3 and 4 are freed, and tables 0 to 2 lose the constraints whose
// child is one of those two. A keep at or above the count changes nothing. Validations of the kept
// tables are not touched.
void _ovql_CutCatalog(PhysCatalog* c, uint32_t keep) {
    if (!c || keep >= c->count) return;
    // All tables sit in one array, so a child's address alone tells whether it is being cut.
    PhysTable const* first = &c->tables[keep];
    PhysTable const* end = c->tables + c->count;
    for (uint32_t i = 0; i < keep; ++i) {
        PhysTable& t = c->tables[i];
        uint32_t kept = 0;
        for (uint32_t j = 0; j < t.constraint_count; ++j) {
            PhysConstraint& k = t.constraints[j];
            if (k.child >= first && k.child < end) {
                std::free(k.parent_columns);
                std::free(k.child_columns);
                std::free(k.name);
                continue;
            }
            // Survivors close the gaps in order: if the middle one of three is dropped, the third
            // moves to place 1. The copy takes over the strings and arrays.
            if (kept != j) t.constraints[kept] = k;
            ++kept;
        }
        // The vacated tail still holds pointers now owned further down. It must be zeroed, since
        // _ovql_AddPhysConstraint reuses these slots without clearing them.
        if (kept < t.constraint_count)
            std::memset(static_cast<void*>(t.constraints + kept), 0, (t.constraint_count - kept) * sizeof(PhysConstraint));
        t.constraint_count = kept;
    }
    for (uint32_t i = keep; i < c->count; ++i) FreeTable(c->tables[i]);
    c->count = keep;
}

// A null name matches nothing. The pointer stays good until the catalogue is unloaded or this
// table is cut.
PhysTable* _ovql_FindPhysTable(OVQL* ovql, char const* name) {
    if (!ovql || !ovql->catalog) return nullptr;
    for (uint32_t i = 0; i < ovql->catalog->count; ++i)
        if (Same(ovql->catalog->tables[i].name, name)) return &ovql->catalog->tables[i];
    return nullptr;
}

// Searches the indexes of all tables, so an index name is expected to be unique across the
// catalogue, not just within its table.
PhysIndex* _ovql_FindPhysIndex(OVQL* ovql, char const* name) {
    if (!ovql || !ovql->catalog) return nullptr;
    for (uint32_t i = 0; i < ovql->catalog->count; ++i) {
        PhysTable& t = ovql->catalog->tables[i];
        for (uint32_t j = 0; j < t.indexes.count; ++j)
            if (Same(t.indexes[j].name, name)) return &t.indexes[j];
    }
    return nullptr;
}

PhysField* _ovql_FindPhysField(OVQL* ovql, PhysTable* table, char const* name) {
    if (!ovql || !ovql->catalog || !table) return nullptr;
    for (uint32_t i = 0; i < table->fields.count; ++i)
        if (Same(table->fields[i].name, name)) return &table->fields[i];
    return nullptr;
}

// Returns the index's own copy; the table's column is at the same position in columns.
PhysField* _ovql_FindPhysFieldInIndex(OVQL* ovql, PhysIndex* index, char const* name) {
    if (!ovql || !ovql->catalog || !index) return nullptr;
    for (uint32_t i = 0; i < index->count; ++i)
        if (Same(index->fields[i].name, name)) return &index->fields[i];
    return nullptr;
}

// ---------------------------------------------------------------- adding

PhysTable* _ovql_AddPhysTable(OVQL* ovql, char const* name, char const* file, char const* description,
                              uint32_t columns, uint32_t indexes, uint32_t validations) {
    if (!ovql->catalog) {
        OVQL_ERROR(1012, ovql, "no active database");
        return nullptr;
    }
    // A table already present is returned as it stands; the other arguments are then ignored.
    if (PhysTable* t = _ovql_FindPhysTable(ovql, name)) return t;
    return _ovql_AddNewPhysTable(ovql, name, file, description, columns, indexes, validations);
}

PhysTable* _ovql_AddNewPhysTable(OVQL* ovql, char const* name, char const* file, char const* description,
                                 uint32_t columns, uint32_t indexes, uint32_t validations) {
    if (!ovql->catalog) {
        OVQL_ERROR(1012, ovql, "no active database");
        return nullptr;
    }
    PhysCatalog* c = ovql->catalog;
    if (c->count >= c->capacity) {
        // The table array stays where it is: columns, indexes and foreign keys point into it.
        char text[64];
        std::snprintf(text, sizeof text, "not enough space for new table %u", c->count);
        std::printf("%s\n", text);
        std::fflush(stdout);
        OVQL_ERROR(1012, ovql, text);
        return nullptr;
    }
    PhysTable& t = c->tables[c->count];
    // The slot may have belonged to a table cut earlier and still hold its freed pointers.
    std::memset(static_cast<void*>(&t), 0, sizeof t);
    t.name = OvqlStrdup(name);
    t.file = OvqlStrdup(file ? file : "");
    t.description = OvqlStrdup(description ? description : "");
    bool ok = t.name && t.file && t.description && Reserve(t.fields, columns);
    if (ok && indexes) ok = Reserve(t.indexes, indexes);
    if (ok && validations) {
        // Sized for the announced number so that adding that many validations never moves the
        // array. With 0 announced, the first one added makes room for 16.
        t.validations = static_cast<Validation*>(OvqlCalloc(validations, sizeof(Validation)));
        t.validation_capacity = validations;
        ok = t.validations != nullptr;
    }
    // Unset triggers get empty strings, so readers of a finished table find no null here.
    for (PhysTrigger& tr : t.triggers) {
        if (!ok) break;
        tr.name = OvqlStrdup("");
        tr.statement = OvqlStrdup("");
        ok = tr.name && tr.statement;
    }
    if (!ok) {
        FreeTable(t);
        std::memset(static_cast<void*>(&t), 0, sizeof t);
        OVQL_ERROR(1001, ovql);
        return nullptr;
    }
    // Counting comes last, so the finds never see a half-built table; the number is the place it
    // took, 0 for the first.
    t.number = c->count++;
    return &t;
}

PhysIndex* _ovql_AddPhysIndex(OVQL* ovql, PhysTable* table, char const* name, char const* file,
                              enumIndexType type, uint32_t columns) {
    // The match may belong to another table than the one passed.
    if (PhysIndex* x = _ovql_FindPhysIndex(ovql, name)) return x;
    return _ovql_AddNewPhysIndex(ovql, table, name, file, type, columns);
}

PhysIndex* _ovql_AddNewPhysIndex(OVQL* ovql, PhysTable* table, char const* name, char const* file,
                                 enumIndexType type, uint32_t columns) {
    PhysIndex* x = table->indexes.Add();
    if (!x) {
        OVQL_ERROR(1001, ovql);
        return nullptr;
    }
    uint32_t room = columns ? columns : 1;
    x->name = OvqlStrdup(name);
    x->file = OvqlStrdup(file ? file : "");
    // Three parallel arrays: entry i of each describes the same column copy, so they share one
    // capacity.
    x->fields = static_cast<PhysField*>(OvqlCalloc(room, sizeof(PhysField)));
    x->columns = static_cast<PhysField**>(OvqlCalloc(room, sizeof(PhysField*)));
    x->words = static_cast<uint64_t*>(OvqlCalloc(room, sizeof(uint64_t)));
    if (!x->name || !x->file || !x->fields || !x->columns || !x->words) {
        FreeIndex(*x);
        std::memset(static_cast<void*>(x), 0, sizeof *x);
        // Add had already counted the entry, so the failure has to take it back.
        table->indexes.count--;
        OVQL_ERROR(1001, ovql);
        return nullptr;
    }
    x->capacity = room;
    x->type = type;
    x->table = table;
    return x;
}

PhysField* _ovql_AddPhysField(OVQL* ovql, PhysTable* table, char const* name, enum_field_types type,
                              char const* null_option, char const* def, char const* comment, int32_t key) {
    PhysField* f = table->fields.Add();
    if (!f) {
        OVQL_ERROR(1001, ovql);
        return nullptr;
    }
    f->table = table;
    f->name = OvqlStrdup(name);
    f->comment = OvqlStrdup(comment ? comment : "");
    f->type = type;
    f->key = key;
    // A missing or empty option counts as nullable, as does NULL in any letter case; any other
    // text, such as NOT NULL, does not.
    f->nullable = !null_option || !*null_option || strcasecmp(null_option, "NULL") == 0;
    bool ok = f->name && f->comment;
    // The comparison comes before unquoting: a bare NULL means no default, while 'NULL' in quotes
    // is a string default.
    if (ok && def && *def && std::strcmp(def, "NULL") != 0) {
        char* text = OvqlStrdup(def);
        if (text && text[0] == '\'') text = _ovql_UnQuote(text, '\'');
        ok = text != nullptr;
        if (ok) {
            switch (type) {
            case OVQL_TYPE_DECIMAL:
                f->def.type = CONST_DOUBLE;
                f->def.d = ovql::ReadNumber(text);
                f->has_default = 1;
                break;
            case OVQL_TYPE_TINY:
                f->def.type = CONST_INT;
                // So yes gives 1, n gives 0 and 7 gives 7; a word that is neither listed nor a
                // number reads as 0.
                if (Same(text, "true") || Same(text, "yes") || Same(text, "y")) f->def.l = 1;
                else if (Same(text, "false") || Same(text, "no") || Same(text, "n")) f->def.l = 0;
                else f->def.l = int32_t(std::strtol(text, nullptr, 10));
                f->has_default = 1;
                break;
            case OVQL_TYPE_SHORT:
                f->def.type = CONST_INT;
                f->def.l = int32_t(std::strtol(text, nullptr, 10));
                f->has_default = 1;
                break;
            case OVQL_TYPE_LONG:
            case OVQL_TYPE_INT24:
                f->def.type = CONST_LONG;
                f->def.l = ovql::ReadInteger(text);
                f->has_default = 1;
                break;
            default:
                if (_ovql_IsFieldDate(type)) {
                    // Only the flags are set, with no value stored. Other default texts for a date
                    // column leave it without a default.
                    if (Same(text, "DATE")) f->has_default = table->defaults = 1;
                } else if (_ovql_IsFieldText(type) && *text) {
                    f->def.type = CONST_STRING;
                    f->def.length = std::strlen(text);
                    f->def.capacity = f->def.length + 1;
                    // The text is handed over to the default, hence the null below, which keeps
                    // the free after the switch from releasing it. For abc the length is 3 and the
                    // capacity 4, with the terminator.
                    f->def.s = text;
                    text = nullptr;
                    f->has_default = table->defaults = 1;
                }
                break;
            }
            std::free(text);
        }
    }
    if (!ok) {
        FreeField(*f);
        std::memset(static_cast<void*>(f), 0, sizeof *f);
        table->fields.count--;
        OVQL_ERROR(1001, ovql);
        return nullptr;
    }
    return f;
}

// Appends at the end like any column, so it must run before other columns are added for the hidden
// key to be column 0. Key -1 keeps it from counting as a key column.
PhysField* _ovql_AddKeyField(OVQL* ovql, PhysTable* table) {
    PhysField* f = _ovql_AddPhysField(ovql, table, kOvqlKeyName, OVQL_TYPE_STRING, "NOT NULL", nullptr,
                                      kOvqlKeyComment, -1);
    if (!f) return nullptr;
    f->vclass = CONST_STRING;
    f->format = OvqlStrdup("%s");
    f->parse = OvqlStrdup("%s");
    if (!f->format || !f->parse) {
        FreeField(*f);
        std::memset(static_cast<void*>(f), 0, sizeof *f);
        // The column was already counted by _ovql_AddPhysField, so a failure this late must undo
        // that too.
        table->fields.count--;
        OVQL_ERROR(1001, ovql);
        return nullptr;
    }
    return f;
}

PhysField* _ovql_AddPhysFieldToIndex(OVQL* ovql, PhysIndex* index, PhysTable* table, PhysField* column,
                                     char const* name, enum_field_types type, int32_t key) {
    if (index->count == index->capacity) {
        uint32_t capacity = index->capacity;
        // Room raises the capacity it is given, so each array gets its own copy of the old value.
        uint32_t c2 = capacity, c3 = capacity;
        if (!Room(index->fields, index->count, capacity) || !Room(index->columns, index->count, c2) ||
            !Room(index->words, index->count, c3)) {
            OVQL_ERROR(1001, ovql);
            return nullptr;
        }
        // Stored only once all three arrays have grown, so after a partial failure it still states
        // room that each of them has. Growth may move fields, which makes earlier returned copies'
        // addresses stale.
        index->capacity = capacity;
    }
    // Both strings are made before the slot is touched, so a failure leaves the index's count and
    // entries alone.
    char* copy = OvqlStrdup(name);
    char* comment = copy ? OvqlStrdup("") : nullptr;
    if (!comment) {
        std::free(copy);
        OVQL_ERROR(1001, ovql);
        return nullptr;
    }
    PhysField& f = index->fields[index->count];
    std::memset(static_cast<void*>(&f), 0, sizeof f);
    f.table = table;
    f.name = copy;
    f.comment = comment;
    f.type = type;
    f.key = key;
    index->columns[index->count] = column;
    index->count++;
    // Key 0 marks a copy of a table key column; the hidden column (-1) and data columns (1, 2,
    // ...) are not counted.
    if (key == 0) index->key_count++;
    return &f;
}

// The name and the two column arrays of a foreign key, both sides; false after 1001 (nothing kept).
static bool ForeignArrays(OVQL* ovql, char const* name, uint32_t count, char*& copy, PhysField**& a, PhysField**& b) {
    copy = OvqlStrdup(name);
    a = static_cast<PhysField**>(OvqlCalloc(count ? count : 1, sizeof(PhysField*)));
    b = static_cast<PhysField**>(OvqlCalloc(count ? count : 1, sizeof(PhysField*)));
    if (copy && a && b) return true;
    std::free(copy);
    std::free(a);
    std::free(b);
    // The references lead straight into the caller's slot, which must not keep freed pointers.
    copy = nullptr;
    a = b = nullptr;
    OVQL_ERROR(1001, ovql);
    return false;
}

// The parent owns this record and the child is only referred to. The column arrays come back
// zeroed, with room for count entries, for the caller to fill.
PhysConstraint* _ovql_AddPhysConstraint(OVQL* ovql, PhysTable* parent, PhysTable* child, char const* name,
                                        uint32_t count) {
    if (!Room(parent->constraints, parent->constraint_count, parent->constraint_capacity)) {
        OVQL_ERROR(1001, ovql);
        return nullptr;
    }
    PhysConstraint& k = parent->constraints[parent->constraint_count];
    if (!ForeignArrays(ovql, name, count, k.name, k.parent_columns, k.child_columns)) return nullptr;
    k.child = child;
    k.count = count;
    parent->constraint_count++;
    return &k;
}

// The mirror image of _ovql_AddPhysConstraint: here the child owns the record and comes first
// among the arguments.
Validation* _ovql_AddValidation(OVQL* ovql, PhysTable* child, PhysTable* parent, char const* name, uint32_t count) {
    if (!Room(child->validations, child->validation_count, child->validation_capacity)) {
        OVQL_ERROR(1001, ovql);
        return nullptr;
    }
    Validation& v = child->validations[child->validation_count];
    if (!ForeignArrays(ovql, name, count, v.name, v.child_columns, v.parent_columns)) return nullptr;
    v.parent = parent;
    v.count = count;
    child->validation_count++;
    return &v;
}
