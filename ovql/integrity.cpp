// Foreign keys at run time: a written record must find its parents, and deleting, emptying or
// rewriting a parent applies the action each child constraint declares: refuse (NO ACTION,
// RESTRICT), delete or rewrite the children too (CASCADE), or clear their columns (SET NULL).
// The children come in the statement's stored rows: the planner joins each child table behind
// the table its constraint leads from, so a row holds a parent's record with one of its children.
// Nothing is undone: a failure during the actions leaves the records handled so far changed.
#include "ovql/integrity.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "core/ovfile.h"
#include "ovql/cells.h"
#include "ovql/families.h"
#include "ovql/indexes.h"
#include "ovql/notes.h"
#include "ovql/number.h"
#include "ovql/scan.h"
#include "ovql/writes.h"

namespace {

bool IsText(ConstantType t) { return t == CONST_STRING || t == CONST_BLOB; }
bool IsDateForm(enum_field_types t) { return t >= OVQL_TYPE_DATE4 && t <= OVQL_TYPE_DATEDAYS; }
char const* Text(char const* s) { return s ? s : ""; }

// A zeroed work buffer of n bytes, on the stack while n is small: a key or a number's text is
// built for every record a check or a join reads.
class Scratch {
public:
    explicit Scratch(size_t n) {
        if (n > sizeof small_) {
            big_.assign(n, '\0');
            at_ = big_.data();
        } else {
            std::memset(small_, 0, n);
            at_ = small_;
        }
    }
    Scratch(Scratch const&) = delete;
    Scratch& operator=(Scratch const&) = delete;
    char* data() { return at_; }

private:
    char small_[256];
    std::string big_;
    char* at_;
};

// A value in a column: not NULL and not the empty text.
bool Holds(Constant const& c) { return c.type != CONST_NULL && !(IsText(c.type) && c.length == 0); }

// The key of a table's record in the row being handled, as its hidden column holds it; empty
// when the row has no record of that table.
std::string RowKey(Table const& t) {
    Constant const& c = t.ptable->fields[0].value;
    if (!IsText(c.type) || !c.s) return std::string();
    return std::string(c.s, strnlen(c.s, c.length));
}

// The key in a buffer of the table's key length, zero bytes after the text.
void PutKey(char* buffer, uint64_t keylen, std::string const& key) {
    size_t n = key.size() < keylen ? key.size() : keylen;
    std::memcpy(buffer, key.data(), n);
    std::memset(buffer + n, 0, keylen + 1 - n);
}

// The last record of a table the statement rewrote or deleted, kept in the spare key buffer of
// its data file.
bool LastDone(Table const& t, std::string const& key) {
    if (!t.file || !t.file->key2) return false;
    std::string padded(t.ptable->keylen + 1, '\0');
    PutKey(padded.data(), t.ptable->keylen, key);
    return std::memcmp(t.file->key2, padded.data(), t.ptable->keylen) == 0;
}

void SetLastDone(Table& t, std::string const& key) {
    if (t.file && t.file->key2) PutKey(t.file->key2, t.ptable->keylen, key);
}

// The stored rows the statement handles, LIMIT already applied to its target's records.
uint64_t Handled(OVQL_QUERY* q) { return q->rows ? q->rows_kept : 0; }

// The constraints whose child columns a rewrite has just set from the parent's row (CASCADE) or
// cleared (SET NULL): the child's check of those parents is passed over, since the parent is
// rewritten with those values in the same row, or no parent is meant. Kept per statement, as
// triggers nest statements.
struct Cleared {
    OVQL_QUERY* query;
    Validation const* validation;
};
std::vector<Cleared> cleared;

bool IsCleared(OVQL_QUERY* q, Validation const* v) {
    for (Cleared const& c : cleared)
        if (c.query == q && c.validation == v) return true;
    return false;
}

// The child's validation that mirrors a parent's constraint.
Validation const* MirrorOf(PhysConstraint const& k, PhysTable const* parent) {
    PhysTable* child = k.child;
    for (uint32_t i = 0; child && i < child->validation_count; ++i) {
        Validation const& v = child->validations[i];
        if (v.parent == parent && v.name && k.name && std::strcmp(v.name, k.name) == 0) return &v;
    }
    return nullptr;
}


// The parent's record read by key into its table's buffers; a table that is its own parent gets
// its buffers back, since they hold the record about to be written.
bool ParentExists(Table* t, char const* key, bool own) {
    OvqlFile* f = t->file;
    std::string savedkey, savedrec;
    uint64_t got = f->got, used = f->used;
    int32_t recnum = f->recnum;
    if (own) {
        savedkey.assign(f->key, f->keyroom + 1);
        savedrec.assign(f->record, f->reclen + 1);
    }
    // The parent is read by its own key, not through an index the statement reads it by.
    uint8_t by_index = t->by_index;
    t->by_index = 0;
    bool found = _ovql_Read(t, key) != 0;
    t->by_index = by_index;
    if (own) {
        std::memcpy(f->key, savedkey.data(), savedkey.size());
        std::memcpy(f->record, savedrec.data(), savedrec.size());
        f->got = got;
        f->used = used;
        f->recnum = recnum;
    }
    return found;
}

// The rows' hidden key cells per table of the statement (-1 when the fields do not carry one),
// so that a row can tell whether the next row holds the same record.
std::vector<int64_t> KeyCells(OVQL_QUERY* q) {
    std::vector<int64_t> at(q->tables.count, -1);
    for (uint32_t i = 0; i < q->tables.count; ++i) {
        PhysTable* pt = q->tables[i].ptable;
        if (!pt) continue;
        for (uint32_t f = 0; f < q->fields.count && at[i] < 0; ++f)
            if (q->fields[f].pfield == &pt->fields[0]) at[i] = f;
    }
    return at;
}

bool NextHolds(OVQL_QUERY* q, uint64_t r, uint64_t n, int64_t cell, std::string const& key) {
    if (cell < 0 || r + 1 >= n) return false;
    PhysValue const& c = q->rows[r + 1]->cells[cell];
    if (!IsText(c.type) || !c.s) return false;
    return std::string(c.s, strnlen(c.s, c.length)) == key;
}

bool HasDeleteTrigger(PhysTable const* pt) {
    for (TriggerSlot slot : {TRIGGER_BEFORE_DELETE, TRIGGER_AFTER_DELETE})
        if (pt->triggers[slot].statement && *pt->triggers[slot].statement) return true;
    return false;
}

// A stored row carries only the columns the statement needs of its target; a delete trigger may
// name any, so the record is read again into every column. found: the record is there. With
// keep_key the hidden key column keeps the text the scan gave it, by which rows are matched.
bool LoadRecord(OVQL_QUERY* q, Table& t, std::string const& key, bool* found, bool keep_key = false) {
    PhysTable* pt = t.ptable;
    OvqlFile* d = t.file;
    uint8_t by_index = t.by_index;
    t.by_index = 0;
    if (d->channel) d->channel->iLastError = 0;
    *found = _ovql_Read(&t, key.c_str()) != 0;
    t.by_index = by_index;
    // A read that failed is no record that is gone, nor is one given up on a held record.
    if (!*found && _ovql_ReadGivenUp(q->ovql)) return false;
    if (!*found && d->channel && d->channel->iLastError) {
        OVQL_ERROR(1015, q->ovql, pt->org == 'd' ? "lreadk" : "readk", Text(t.name), key.c_str(), 0);
        return false;
    }
    if (!*found) return true;
    for (uint32_t i = keep_key ? 1 : 0; i < pt->fields.count; ++i) {
        PhysField& f = pt->fields[i];
        if (f.key > 0) continue;
        uint64_t offset = f.key < 0 ? 0 : f.KeyOffset();
        uint64_t width = f.key < 0 ? pt->keylen : f.keywidth;
        if (offset > d->keyroom) offset = d->keyroom;
        if (width > d->keyroom - offset) width = d->keyroom - offset;
        if (!UpdString(q, &f, d->key + offset, strnlen(d->key + offset, width))) return false;
    }
    return MapRecordToPhysFields(q, pt, d);
}

bool Delete(OVQL_QUERY* q, uint32_t i, std::string const& key) {
    Table& t = q->tables[i];
    bool found = true;
    if (q->type == QUERY_DELETE && HasDeleteTrigger(t.ptable) && !LoadRecord(q, t, key, &found)) return false;
    if (!found) {
        SetLastDone(t, key);
        return true;
    }
    PutKey(t.file->key, t.ptable->keylen, key);
    if (!DeleteRecordAndIndexes(q, int(i))) return false;
    SetLastDone(t, key);
    return true;
}

// Rewrites a table's record from its cells under its key, once while its rows follow each other.
bool Rewrite(OVQL_QUERY* q, Table& t, std::string const& key) {
    if (key.empty() || LastDone(t, key)) return true;
    std::string saved(t.ptable->keylen + 1, '\0');
    PutKey(saved.data(), t.ptable->keylen, key);
    if (!UpdateRecordAndIndexes(q, &t, saved.data())) return false;
    SetLastDone(t, key);
    return true;
}

// Whether two values are the same key value, as column holds them in a key.
bool SameValues(OVQL_QUERY* q, Constant const& a, Constant const& b, PhysField const* column, uint64_t width);

// Gives a child the values its constraints take from the tables before it in the row: deleting,
// the SET NULL constraints of deleted parents clear their columns; rewriting, a CASCADE
// constraint copies the parent's new values and a SET NULL one clears the columns when the
// parent's values change. Marks those constraints for the child's own check.
bool SetChildColumns(OVQL_QUERY* q, uint32_t child, bool deleting, std::vector<Validation const*>& marks) {
    PhysTable* cpt = q->tables[child].ptable;
    Constant held {};
    for (uint32_t i = 0; i < child; ++i) {
        Table& parent = q->tables[i];
        PhysTable* ppt = parent.ptable;
        if (!ppt || RowKey(parent).empty()) continue;
        for (uint32_t c = 0; c < ppt->constraint_count; ++c) {
            PhysConstraint const& k = ppt->constraints[c];
            if (k.child != cpt || k.child == ppt) continue;
            bool setnull;
            if (deleting) {
                if (!parent.del || k.on_delete != ACTION_SET_NULL) continue;
                setnull = true;
            } else {
                if (!parent.write || k.on_update >= ACTION_NO_ACTION) continue;
                setnull = k.on_update == ACTION_SET_NULL;
                if (setnull) {
                    // Clearing children whose parent keeps its key would only lose the link.
                    bool changed = false;
                    for (uint32_t j = 0; j < k.count && !changed; ++j) {
                        PhysField const* f = k.parent_columns[j];
                        changed = f && !SameValues(q, f->value, f->previous, f, f->keywidth);
                    }
                    if (!changed) continue;
                }
            }
            for (uint32_t j = 0; j < k.count; ++j) {
                PhysField* column = k.child_columns[j];
                if (!column) continue;
                if (setnull || !k.parent_columns[j]) {
                    _ovql_FreePhysString(&column->value);
                    column->value.type = CONST_NULL;
                } else if (!_ovql_UpdField(q, _ovql_KeyValue(*k.parent_columns[j], held), column, QUERY_UPDATE)) {
                    return false;
                }
            }
            if (Validation const* v = MirrorOf(k, ppt)) marks.push_back(v);
        }
    }
    return true;
}

// A child's rewrite with the constraints it was given passed over in its own check.
bool RewriteChild(OVQL_QUERY* q, Table& t, std::string const& key, std::vector<Validation const*> const& marks) {
    size_t mark = cleared.size();
    for (Validation const* v : marks) cleared.push_back({q, v});
    bool ok = Rewrite(q, t, key);
    cleared.resize(mark);
    return ok;
}

// The deletion of the stored rows, children before their parents: a record is deleted at the
// last of the consecutive rows that hold it, after the children those rows bring. With setnull,
// the SET NULL children are rewritten with their foreign-key columns cleared.
// The checks of a rewrite of the record under key, without writing it, with the constraints it
// was given passed over as RewriteChild passes them.
bool CheckMarked(OVQL_QUERY* q, Table& t, std::string const& key, std::vector<Validation const*> const& marks) {
    std::string saved(t.ptable->keylen + 1, '\0');
    PutKey(saved.data(), t.ptable->keylen, key);
    size_t mark = cleared.size();
    for (Validation const* v : marks) cleared.push_back({q, v});
    bool ok = _ovql_CheckRewrite(q, &t, saved.data());
    if (ok) _ovql_PlanRecord(&t, saved.data());
    cleared.resize(mark);
    return ok;
}

// The rewrites of the SET NULL children in the rows of one target record (from row `from`, while
// the rows hold that record), each checked once before the record or any child goes: a child
// that cannot take the NULLs refuses the deletion while everything is still there. Takes the
// records' locks into held.
bool CheckClearedRun(OVQL_QUERY* q, uint64_t from, uint64_t n, std::deque<_ovql_HeldRecord>& held) {
    std::string run = RowKey(q->tables[0]);
    std::vector<std::string> checked(q->tables.count);
    std::vector<Validation const*> marks;
    for (uint64_t r = from; r < n; ++r) {
        CopyRowToPhysFields(q, q->rows[r]->cells);
        if (RowKey(q->tables[0]) != run) break;
        bool gone = false;
        if (!_ovql_RefreshRow(q, held, &gone)) return false;
        if (gone) break;
        if (!CopyPhysFieldsToOld(q) || !BuildOldIndexesKeys(q)) return false;
        for (uint32_t i = 1; i < q->tables.count; ++i) {
            Table& t = q->tables[i];
            if (!t.file || !t.ptable || t.del || !t.write) continue;
            std::string key = RowKey(t);
            if (key.empty() || LastDone(t, key) || checked[i] == key) continue;
            marks.clear();
            if (!SetChildColumns(q, i, true, marks)) return false;
            if (marks.empty()) continue;
            if (!CheckMarked(q, t, key, marks)) return false;
            checked[i] = key;
        }
    }
    return true;
}

// The deletion of the rows of one target record (from row `from`, while the rows hold that
// record) noted whole with the target's row before the first of its records is written: the
// records of the children it deletes at every level and, with setnull, the SET NULL children it
// rewrites (checked here, as CheckClearedRun checks them), so that a finisher completes them all
// and then the target. A record without children in the rows is noted alone, as any row is.
// fresh: the first row is left in the cells with its records read again under their locks (gone
// when the target's record is no longer there), as the deletion reads them.
bool PlanRun(OVQL_QUERY* q, uint64_t from, uint64_t n, bool setnull, std::deque<_ovql_HeldRecord>& held, bool* fresh,
             bool* gone) {
    *fresh = *gone = false;
    Table& target = q->tables[0];
    std::string run = RowKey(target);
    if (q->tables.count < 2 || run.empty() || !target.file || !target.ptable)
        return !setnull || CheckClearedRun(q, from, n, held);
    _ovql_PlanBegin(&target);
    if (setnull && !CheckClearedRun(q, from, n, held)) return false;
    // The children's keys as the scan gave them: a child gone since is deleted by nobody, and
    // costs its finisher a look.
    std::vector<std::set<std::string>> planned(q->tables.count);
    for (uint64_t r = from; r < n; ++r) {
        CopyRowToPhysFields(q, q->rows[r]->cells);
        if (RowKey(target) != run) break;
        for (uint32_t i = 1; i < q->tables.count; ++i) {
            Table& t = q->tables[i];
            if (!t.file || !t.ptable || !t.del) continue;
            std::string key = RowKey(t);
            if (key.empty() || LastDone(t, key) || !planned[i].insert(key).second) continue;
            _ovql_PlanDelete(&t, key.c_str());
        }
    }
    // The target's entries are noted as its record gives them.
    CopyRowToPhysFields(q, q->rows[from]->cells);
    *fresh = true;
    if (!_ovql_RefreshRow(q, held, gone)) return false;
    if (*gone) return true;
    if (!BuildIndexesKeysWithPhysFields(q, &target)) return false;
    _ovql_PlanDelete(&target, run.c_str());
    return _ovql_PlanNote(q);
}

bool DeleteRows(OVQL_QUERY* q, bool setnull) {
    // A deletion noted whole ends with its run of rows, or the statement: one that stops part
    // way is left for its finisher, as a kill leaves it.
    struct EndPlan {
        bool whole = false;
        ~EndPlan() { _ovql_PlanEnd(whole); }
    } end;
    for (uint32_t i = 0; i < q->tables.count; ++i) SetLastDone(q->tables[i], std::string());
    if (setnull) UpdDefaultTimestamps(q->ovql);
    uint64_t n = Handled(q);
    std::vector<int64_t> cells = KeyCells(q);
    std::vector<Validation const*> marks;
    std::deque<_ovql_HeldRecord> held;
    std::string run;
    for (uint64_t r = 0; r < n; ++r) {
        if (_ovql_Interrupted(q->ovql)) return false;
        CopyRowToPhysFields(q, q->rows[r]->cells);
        // As for a rewrite, the locks stay while the rows hold the same target record.
        bool fresh = false, gone = false;
        if (RowKey(q->tables[0]) != run) {
            held.clear();
            _ovql_PlanEnd();
            run = RowKey(q->tables[0]);
            if (!PlanRun(q, r, n, setnull, held, &fresh, &gone)) return false;
            if (!fresh) CopyRowToPhysFields(q, q->rows[r]->cells);
        }
        if (!fresh && !_ovql_RefreshRow(q, held, &gone)) return false;
        if (gone) continue;
        if (setnull && (!CopyPhysFieldsToOld(q) || !BuildOldIndexesKeys(q))) return false;
        for (uint32_t i = q->tables.count; i-- > 0;) {
            Table& t = q->tables[i];
            if (!t.file || !t.ptable) continue;
            std::string key = RowKey(t);
            if (key.empty()) continue;
            // A child reached by CASCADE goes with its parent; its delete action in the statement
            // is no guide, since the actions of the constraints below it raise it. A SET NULL
            // child is cleared by the constraints of the deleted tables before it.
            if (i == 0 || t.del) {
                if (!t.del || LastDone(t, key) || NextHolds(q, r, n, cells[i], key)) continue;
                if (!Delete(q, i, key)) return false;
            } else if (setnull && t.write) {
                if (LastDone(t, key)) continue;
                marks.clear();
                if (!SetChildColumns(q, i, true, marks)) return false;
                if (!marks.empty() && !RewriteChild(q, t, key, marks)) return false;
            }
        }
    }
    q->rows_kept = 0;
    end.whole = true;
    return true;
}

}  // namespace

Constant* _ovql_KeyValue(PhysField& column, Constant& held) {
    Constant& v = column.value;
    bool clock = column.type == OVQL_TYPE_DATE || column.type == OVQL_TYPE_TIME || column.type == OVQL_TYPE_DATETIME ||
                 column.type == OVQL_TYPE_TIMESTAMP;
    if (!clock || column.key != 0 || !IsText(v.type)) return &v;
    held = Constant {};
    held.type = CONST_DOUBLE;
    held.d = ovql::ReadNumber(std::string(v.s ? v.s : "", v.s ? v.length : 0).c_str());
    return &held;
}

Table* _ovql_ParentTable(OVQL_QUERY* q, Validation const& v) {
    Table* named = nullptr;
    for (uint32_t i = 0; i < q->tables.count; ++i) {
        Table* t = &q->tables[i];
        if (!t->file || t->ptable != v.parent) continue;
        if (i + 1 == v.link) return t;
        if (!named) named = t;
    }
    return named;
}

// ---------------------------------------------------------------- key texts

bool _ovql_ForeignKeyText(OVQL_QUERY* q, char* key, PhysField const* place, PhysField const* column,
                          Constant const* value) {
    Constant v = *value;
    bool integer = column->vclass == CONST_INT || column->vclass == CONST_LONG;
    if (IsText(v.type) && integer && !IsDateForm(column->type) && v.s) {
        // The text between its blanks, read as a whole number when it is one.
        char const* a = v.s;
        char const* b = v.s + strnlen(v.s, v.length);
        while (a < b && *a == ' ') ++a;
        while (b > a && b[-1] == ' ') --b;
        size_t len = size_t(b - a);
        Scratch text(len + 1);
        std::memcpy(text.data(), a, len);
        char* end = nullptr;
        long long n = len == 0 ? 0 : std::strtoll(text.data(), &end, 10);
        if (len != 0 && end && *end == '\0') {
            v.type = CONST_LONG;
            v.l = n;
            v.length = 0;
        }
    }
    return _ovql_KeyText(q, key, place, column, &v);
}

namespace {

bool SameValues(OVQL_QUERY* q, Constant const& a, Constant const& b, PhysField const* column, uint64_t width) {
    if (a.type == CONST_NULL || b.type == CONST_NULL) return a.type == b.type;
    if (IsText(a.type) && a.length > width) width = a.length;
    if (IsText(b.type) && b.length > width) width = b.length;
    width += 40;
    PhysField place = *column;
    place.SetKeyPosition(0, 0);
    place.keywidth = width;
    place.nullable = 1;
    Scratch x(width + 1), y(width + 1);
    uint32_t before = q->ovql->error;
    if (!_ovql_ForeignKeyText(q, x.data(), &place, column, &a) || !_ovql_ForeignKeyText(q, y.data(), &place, column, &b)) {
        // A value no key can hold names no record of the other table.
        if (!before) _ovql_Error0Msg(q->ovql);
        return false;
    }
    return std::memcmp(x.data(), y.data(), width) == 0;
}

}  // namespace

bool _ovql_SameForeignValue(OVQL_QUERY* q, PhysField const* value, PhysField const* column) {
    if (value->value.type == CONST_NULL || column->value.type == CONST_NULL) return false;
    uint64_t width = column->keywidth > value->keywidth ? column->keywidth : value->keywidth;
    return SameValues(q, value->value, column->value, column, width);
}

// ---------------------------------------------------------------- checks

bool CheckValidations(OVQL_QUERY* q, PhysTable* child) {
    if (!q->fk_checks || !child) return true;
    for (uint32_t i = 0; i < child->validation_count; ++i) {
        Validation const& v = child->validations[i];
        if (!v.parent || IsCleared(q, &v)) continue;
        Table* parent = _ovql_ParentTable(q, v);
        // A parent the statement does not reach is one whose columns it does not write.
        if (!parent) continue;
        // A foreign key whose columns are all NULL names no parent and needs none, as SET NULL
        // leaves it; one with any column given is looked up whole.
        bool given = false;
        for (uint32_t j = 0; j < v.count && !given; ++j) given = v.child_columns[j] && Holds(v.child_columns[j]->value);
        if (!given) continue;
        PhysTable* ppt = v.parent;
        Scratch key(ppt->keylen + 1);
        bool refused = false;
        for (uint32_t j = 0; j < v.count; ++j) {
            PhysField* from = v.child_columns[j];
            PhysField* place = v.parent_columns[j];
            if (!from || !place) continue;
            // 1020 stays recorded; the lookup still runs.
            if (!_ovql_ForeignKeyText(q, key.data(), place, place, &from->value)) refused = true;
        }
        key.data()[ppt->keylen] = '\0';
        if (!ParentExists(parent, key.data(), ppt == child)) {
            // A parent held past the lock time-out is not a missing one.
            if (_ovql_ReadGivenUp(q->ovql)) return false;
            OVQL_ERROR(1024, q->ovql, key.data(), &v);
            return false;
        }
        if (refused) return false;
    }
    return true;
}

namespace {

bool Follows(OVQL_QUERY* q, uint32_t child);

// Whether the row gives a constraint's parent columns values other than those its record held.
bool KeyChanges(OVQL_QUERY* q, PhysConstraint const& c) {
    for (uint32_t j = 0; j < c.count; ++j) {
        PhysField const* f = c.parent_columns[j];
        if (f && !SameValues(q, f->value, f->previous, f, f->keywidth)) return true;
    }
    return false;
}

}  // namespace

bool UpdateAllowed(OVQL_QUERY* q, uint64_t n) {
    std::vector<Validation const*> marks;
    for (uint64_t r = 0; r < n; ++r) {
        CopyRowToPhysFields(q, q->rows[r]->cells);
        // The row's new values, handed down to the children they rewrite, nothing written: a
        // child is left without its parent only when the values it refers to change. A row
        // whose new values cannot be made is judged as before; its rewrite meets the same fault.
        bool known = CopyPhysFieldsToOld(q) && _ovql_ApplySetList(q);
        for (uint32_t i = 1; known && i < q->tables.count; ++i) {
            Table& t = q->tables[i];
            if (!t.ptable || !t.write || RowKey(t).empty() || !Follows(q, i)) continue;
            marks.clear();
            known = SetChildColumns(q, i, false, marks);
        }
        if (!known) _ovql_Error0Msg(q->ovql);
        for (uint32_t i = 0; i < q->tables.count; ++i) {
            Table& t = q->tables[i];
            PhysTable* pt = t.ptable;
            if (!pt || !t.write) continue;
            for (uint32_t k = 0; k < pt->constraint_count; ++k) {
                PhysConstraint const& c = pt->constraints[k];
                if (c.child == pt || (c.on_update != ACTION_NO_ACTION && c.on_update != ACTION_RESTRICT)) continue;
                bool child = false;
                for (uint32_t j = 0; j < c.count && !child; ++j)
                    child = c.child_columns[j] && Holds(c.child_columns[j]->value);
                if (!child || (known && !KeyChanges(q, c))) continue;
                OVQL_ERROR(1022, q->ovql, Text(c.name), RowKey(t).c_str(), Text(pt->name));
                return false;
            }
        }
    }
    return true;
}

int GetDeleteConstraint(OVQL_QUERY* q) {
    int result = ACTION_NONE;
    uint64_t n = Handled(q);
    for (uint64_t r = 0; r < n; ++r) {
        CopyRowToPhysFields(q, q->rows[r]->cells);
        for (uint32_t i = 0; i < q->tables.count; ++i) {
            Table& t = q->tables[i];
            PhysTable* pt = t.ptable;
            // Only a table whose records go can leave children without their parent.
            if (!pt || !t.del || (i > 0 && RowKey(t).empty())) continue;
            for (uint32_t k = 0; k < pt->constraint_count; ++k) {
                PhysConstraint const& c = pt->constraints[k];
                // A table that refers to itself carries its own columns in the row, no child's.
                if (c.child == pt) continue;
                bool child = false;
                for (uint32_t j = 0; j < c.count && !child; ++j)
                    child = c.child_columns[j] && Holds(c.child_columns[j]->value);
                if (!child) continue;
                if (c.on_delete == ACTION_NO_ACTION || c.on_delete == ACTION_RESTRICT) {
                    if (q->type == QUERY_TRUNCATE) OVQL_ERROR(1031, q->ovql, Text(c.name), Text(pt->name));
                    else OVQL_ERROR(1021, q->ovql, Text(c.name), RowKey(t).c_str(), Text(pt->name));
                    return ACTION_RESTRICT;
                }
                if (c.on_delete > result) result = c.on_delete;
            }
        }
    }
    return result;
}

// ---------------------------------------------------------------- actions

bool DeleteCascade(OVQL_QUERY* q) { return DeleteRows(q, false); }

bool DeleteSetNull(OVQL_QUERY* q) { return DeleteRows(q, true); }

namespace {

// Whether a child's record follows the rewrite of a table before it in the row: a constraint
// from a rewritten table with ON UPDATE CASCADE, SET NULL or none. The child's own update action
// in the statement is no guide: the actions of the constraints below it raise it.
bool Follows(OVQL_QUERY* q, uint32_t child) {
    PhysTable const* cpt = q->tables[child].ptable;
    for (uint32_t i = 0; i < child; ++i) {
        Table const& parent = q->tables[i];
        PhysTable const* ppt = parent.ptable;
        if (!ppt || ppt == cpt || !parent.write || RowKey(parent).empty()) continue;
        for (uint32_t c = 0; c < ppt->constraint_count; ++c)
            if (ppt->constraints[c].child == cpt && ppt->constraints[c].on_update < ACTION_NO_ACTION) return true;
    }
    return false;
}

// Whether the row rewrites a child of its target's record: a CASCADE or SET NULL child that the
// statement has not rewritten yet.
bool MovesChildren(OVQL_QUERY* q) {
    for (uint32_t i = 1; i < q->tables.count; ++i) {
        Table& t = q->tables[i];
        if (!t.file || !t.ptable || !t.write) continue;
        if (!Follows(q, i)) continue;
        std::string key = RowKey(t);
        if (!key.empty() && !LastDone(t, key)) return true;
    }
    return false;
}

// The checks of every rewrite of the row, before any of them writes: the children are rewritten
// before their parent, so a parent refused only after them would leave them changed. The new
// values go down every level first, through records an earlier row has rewritten too: a
// grandchild takes its key from its parent's new values, whichever row rewrote that parent.
// The new values handed down every level of the row, as CheckRow hands them, for a row whose
// records were checked already.
bool Propagate(OVQL_QUERY* q) {
    std::vector<Validation const*> marks;
    for (uint32_t i = 1; i < q->tables.count; ++i) {
        Table& t = q->tables[i];
        if (!t.file || !t.ptable || !t.write || RowKey(t).empty() || !Follows(q, i)) continue;
        marks.clear();
        if (!SetChildColumns(q, i, false, marks)) return false;
    }
    return true;
}

// checked: per table, the record the rows before this one had checked (a run of rows checked
// before any of them writes), passed over as a record done is.
bool CheckRow(OVQL_QUERY* q, std::vector<std::string>* checked = nullptr) {
    std::vector<Validation const*> marks;
    for (uint32_t i = 0; i < q->tables.count; ++i) {
        Table& t = q->tables[i];
        if (!t.file || !t.ptable) continue;
        std::string key = RowKey(t);
        if (key.empty()) continue;
        if (i > 0) {
            if (!t.write) continue;
            if (!Follows(q, i)) continue;
            marks.clear();
            if (!SetChildColumns(q, i, false, marks)) return false;
        }
        if (LastDone(t, key) || (checked && (*checked)[i] == key)) continue;
        if (!CheckMarked(q, t, key, marks)) return false;
        if (checked) (*checked)[i] = key;
    }
    return true;
}

}  // namespace

bool _ovql_CheckRun(OVQL_QUERY* q, uint64_t from, uint64_t n, std::deque<_ovql_HeldRecord>& held) {
    std::string run = _ovql_TargetKey(q);
    std::vector<std::string> checked(q->tables.count);
    Table& target = q->tables[0];
    // The target's record is read again under its lock once, for the first row; the rows after it
    // give it the same key, all its children take from it.
    std::string done = target.file && target.file->key2 ? std::string(target.file->key2, target.ptable->keylen + 1) : "";
    bool ok = true;
    for (uint64_t r = from; ok && r < n; ++r) {
        if (_ovql_Interrupted(q->ovql)) {
            ok = false;
            break;
        }
        CopyRowToPhysFields(q, q->rows[r]->cells);
        if (_ovql_TargetKey(q) != run) break;
        bool gone = false;
        ok = _ovql_RefreshRow(q, held, &gone);
        // The rewrite finds it gone as well, and passes its rows over.
        if (!ok || gone) break;
        ok = CopyPhysFieldsToOld(q) && BuildOldIndexesKeys(q) && _ovql_ApplySetList(q) && CheckRow(q, &checked);
        if (r == from) SetLastDone(target, run);
    }
    if (!done.empty()) std::memcpy(target.file->key2, done.data(), done.size());
    CopyRowToPhysFields(q, q->rows[from]->cells);
    return ok;
}

std::string _ovql_TargetKey(OVQL_QUERY* q) { return q->tables.count ? RowKey(q->tables[0]) : std::string(); }

bool _ovql_RefreshRow(OVQL_QUERY* q, std::deque<_ovql_HeldRecord>& held, bool* gone) {
    *gone = false;
    for (uint32_t i = 0; i < q->tables.count; ++i) {
        Table& t = q->tables[i];
        if (!t.file || !t.ptable || !(t.write || t.del) || t.file->access != ovrin::ACC_READWRITE) continue;
        std::string key = RowKey(t);
        if (key.empty() || LastDone(t, key)) continue;
        // A child whose lock for writing the statement holds has no other writer until the
        // statement ends: its record is read as a testing read, which waits for a program's lock
        // on it but takes none. A lock kept for every child of a large family until its parent's
        // run ends would cost each new one a walk through all the others, at the kernel and here.
        ovrin::OVFILE* c = t.file->channel;
        bool testing = i > 0 && c && !(c->iFlags & (ovrin::FL_KEEPLOCKS | ovrin::FL_TESTLOCKS)) && _ovql_HoldsFamily(q, &t);
        if (!testing) held.emplace_back(&t);
        if (testing) c->iFlags |= ovrin::FL_TESTLOCKS;
        bool found = false;
        bool loaded = LoadRecord(q, t, key, &found, true);
        if (testing) c->iFlags &= ~uint32_t(ovrin::FL_TESTLOCKS);
        if (!loaded) return false;
        if (found) continue;
        if (i == 0) {
            *gone = true;
            return true;
        }
        // A child that is gone is no longer the row's.
        Constant& hidden = t.ptable->fields[0].value;
        _ovql_FreePhysString(&hidden);
        hidden.type = CONST_NULL;
    }
    return true;
}

bool UpdateCascadeOrSetNull(OVQL_QUERY* q, bool checked) {
    // A row checked on its own notes its key change whole here; a run of rows checked together
    // was noted by its caller, which ends it.
    struct EndPlan {
        bool on = false, whole = false;
        ~EndPlan() {
            if (on) _ovql_PlanEnd(whole);
        }
    } end;
    if (MovesChildren(q)) {
        if (checked) {
            if (!Propagate(q)) return false;
        } else {
            end.on = true;
            _ovql_PlanBegin(&q->tables[0]);
            if (!CheckRow(q)) return false;
            if (!_ovql_PlanNote(q)) return false;
        }
    }
    std::vector<Validation const*> marks;
    for (uint32_t i = q->tables.count; i-- > 0;) {
        Table& t = q->tables[i];
        if (!t.file || !t.ptable) continue;
        std::string key = RowKey(t);
        if (i == 0) {
            if (!Rewrite(q, t, key)) return false;
            continue;
        }
        if (key.empty() || !t.write) continue;
        if (!Follows(q, i)) continue;
        marks.clear();
        if (!SetChildColumns(q, i, false, marks) || !RewriteChild(q, t, key, marks)) return false;
    }
    end.whole = true;
    return true;
}
