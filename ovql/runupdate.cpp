// UPDATE, DELETE and TRUNCATE. The scan hands each row that passes the WHERE list to the row
// handler, which changes the record at once while the scan stands on it when nothing can reorder
// the rows or reach other tables, and stores the row otherwise; the stored rows are then handled
// in ORDER BY order. Nothing is undone: a failure leaves the rows handled before it changed.
#include "ovql/writes.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/ovfile.h"
#include "ovql/catalog.h"
#include "ovql/cells.h"
#include "ovql/families.h"
#include "ovql/indexes.h"
#include "ovql/notes.h"
#include "ovql/scan.h"
#include "ovql/select.h"
#include "ovql/textutil.h"

namespace {

bool IsText(ConstantType t) { return t == CONST_STRING || t == CONST_BLOB; }
char const* Text(char const* s) { return s ? s : ""; }

// A row may be changed while the scan stands on it: no foreign key can be reached, one table,
// and the rows arrive in the order ORDER BY asks for.
bool Immediate(OVQL_QUERY* q, bool desc, bool ordered) {
    return !q->fk_checks && q->tables.count == 1 && (q->orders.count == 0 || desc || ordered);
}

bool CopyCell(OVQL* ovql, PhysField& f) {
    Constant const& from = f.value;
    Constant& to = f.previous;
    if (!IsText(from.type)) {
        _ovql_FreePhysString(&to);
        to = from;
        to.capacity = 0;
        return true;
    }
    uint64_t n = from.s ? from.length : 0;
    if (!_ovql_AllocPhysString(ovql, &f, &to, n)) return false;
    if (n) std::memcpy(to.s, from.s, n);
    to.s[n] = '\0';
    to.length = n;
    to.type = from.type;
    return true;
}

// The text of a stored row's cell, empty when it holds none.
std::string CellText(PhysValue const& c) {
    if (!IsText(c.type) || !c.s) return std::string();
    return std::string(c.s, strnlen(c.s, c.length));
}

// The stored rows' cell of the target's hidden key column, -1 when they carry none.
int64_t TargetCell(OVQL_QUERY* q) {
    PhysTable* pt = q->tables.count ? q->tables[0].ptable : nullptr;
    for (uint32_t f = 0; pt && f < q->fields.count; ++f)
        if (q->fields[f].pfield == &pt->fields[0]) return f;
    return -1;
}

// LIMIT counts the target's records, never the rows their children bring: the rows of the first
// LIMIT records are kept, all of them, since every action a record's change or deletion causes
// runs whole. Each record's rows are brought together in the order they came, so that the record
// is handled once, with all its children, whatever order a sort left them in.
bool KeepTargets(OVQL_QUERY* q, uint64_t* count) {
    uint64_t n = *count;
    int64_t cell = TargetCell(q);
    if (cell < 0) {
        if (q->limit && q->limit < n) *count = q->limit;
        return true;
    }
    // Without a sort the scan gives each record's rows together, its own level the outermost.
    if (q->orders.count == 0) {
        if (!q->limit) return true;
        uint64_t records = 0;
        for (uint64_t i = 0; i < n; ++i) {
            if (i > 0 && CellText(q->rows[i]->cells[cell]) == CellText(q->rows[i - 1]->cells[cell])) continue;
            if (records++ == q->limit) {
                *count = i;
                break;
            }
        }
        return true;
    }
    std::unordered_map<std::string, size_t> group;
    std::vector<std::vector<PhysResult*>> rows;
    for (uint64_t i = 0; i < n; ++i) {
        std::string key = CellText(q->rows[i]->cells[cell]);
        auto at = group.find(key);
        if (at == group.end()) {
            if (q->limit && rows.size() >= q->limit) continue;
            at = group.emplace(std::move(key), rows.size()).first;
            rows.emplace_back();
        }
        rows[at->second].push_back(q->rows[i]);
    }
    uint64_t kept = 0;
    for (auto const& g : rows)
        for (PhysResult* r : g) q->rows[kept++] = r;
    *count = kept;
    return true;
}

// The stored rows in the order they are handled: ORDER BY's when there is one, up to LIMIT.
bool StoredRows(OVQL_QUERY* q, uint64_t* count) {
    uint64_t total = q->rows_evaluated < q->rows_kept ? q->rows_evaluated : q->rows_kept;
    *count = 0;
    if (total == 0 || !q->first) return true;
    std::free(q->rows);
    q->rows = static_cast<PhysResult**>(OvqlMalloc(total * sizeof(PhysResult*)));
    if (!q->rows) return OVQL_ERROR(1001, q->ovql), false;
    uint64_t n = 0;
    for (PhysResult* r = q->first; r && n < total; r = r->next) q->rows[n++] = r;
    if (q->orders.count && n > 1) {
        for (uint64_t i = 0; i < n; ++i)
            if (!_ovql_EvaluateRowColumns(q, q->rows[i], false)) return false;
        if (!_ovql_SortRows(q, q->rows, n)) return false;
    }
    *count = n;
    if (q->tables.count > 1) return KeepTargets(q, count);
    if (q->limit && q->limit < n) *count = q->limit;
    return true;
}

// A scan whose rows are all stored reads without taking record locks: each row's records are read
// again under their locks when the row is handled (_ovql_RefreshRow), and a lock taken by the
// scan would be given up at its next read anyway. The reads still wait, as locking reads do, for
// a record another holder has locked, so a row is judged by the record as it is once free.
class TestingScan {
public:
    explicit TestingScan(OVQL_QUERY* q) {
        // With no foreign key to follow and one table, a row may be changed while the scan
        // stands on it, under the scan's lock.
        if (!q->fk_checks && q->tables.count == 1) return;
        for (uint32_t i = 0; i < q->tables.count; ++i) {
            Table& t = q->tables[i];
            Mark(t.file);
            for (uint32_t j = 0; j < t.index_count; ++j) Mark(t.indexes[j].file);
        }
    }
    ~TestingScan() {
        for (ovrin::OVFILE* c : marked) c->iFlags &= ~uint32_t(ovrin::FL_TESTLOCKS);
    }
    TestingScan(TestingScan const&) = delete;
    TestingScan& operator=(TestingScan const&) = delete;

private:
    void Mark(OvqlFile* f) {
        ovrin::OVFILE* c = f && f->access == ovrin::ACC_READWRITE ? f->channel : nullptr;
        if (!c || (c->iFlags & ovrin::FL_TESTLOCKS)) return;
        c->iFlags |= ovrin::FL_TESTLOCKS;
        marked.push_back(c);
    }
    std::vector<ovrin::OVFILE*> marked;
};

// Scans the statement's tables; false after the scan's error (1001 when it recorded none).
bool Scan(OVQL_QUERY* q) {
    bool ok;
    {
        TestingScan testing(q);
        ok = ScanTables(q);
    }
    if (ok && !q->ovql->error) return true;
    if (!q->ovql->error) OVQL_ERROR(1001, q->ovql);
    return false;
}

bool Empty(OVQL* ovql, char const* file, char org) {
    if (_ovql_Fclear(file, org) == 0) return true;
    OVQL_ERROR(1011, ovql, std::strerror(errno ? errno : EIO));
    return false;
}

// Closes the statement's files and gives its result.
int Finish(OVQL_QUERY* q, bool open) {
    UpdateTerminate(q);
    if (open) _ovql_CloseDatabase(q);
    return int(q->ovql->error);
}

bool Open(OVQL_QUERY* q) {
    if (!_ovql_OpenDatabase(q)) {
        if (!q->ovql->error) OVQL_ERROR(1001, q->ovql);
        return false;
    }
    return UpdatePrepare(q);
}

// The deletion of the stored rows by the target's delete action; false after a refusal or a
// failure.
bool DeleteStored(OVQL_QUERY* q) {
    ReferentialAction action = q->tables[0].delete_action;
    int decided = action;
    if (action > ACTION_SET_NULL) {
        if (!q->fk_checks) return DeleteCascade(q);
        decided = GetDeleteConstraint(q);
        if (q->ovql->error) return false;
    }
    return decided == ACTION_SET_NULL ? DeleteSetNull(q) : DeleteCascade(q);
}

}  // namespace

// ---------------------------------------------------------------- buffers

bool UpdatePrepare(OVQL_QUERY* q, bool rewrites) {
    for (uint32_t i = 0; i < q->tables.count; ++i) {
        Table& t = q->tables[i];
        if (t.file && t.file->key2) std::memset(t.file->key2, 0, t.file->keyroom + 1);
        if ((t.write || t.del) && !_ovql_FinishLeftSteps(q, &t)) return false;
        if (!rewrites || t.old_keys || t.index_count == 0) continue;
        t.old_keys = static_cast<char**>(OvqlCalloc(t.index_capacity, sizeof(char*)));
        bool made = t.old_keys != nullptr;
        for (uint32_t j = 0; made && j < t.index_count; ++j) {
            PhysIndex const* x = t.indexes[j].index;
            t.old_keys[j] = static_cast<char*>(OvqlCalloc((x ? x->keylen : 0) + 1, 1));
            made = t.old_keys[j] != nullptr;
        }
        if (!made) return OVQL_ERROR(1001, q->ovql), false;
    }
    return true;
}

void UpdateTerminate(OVQL_QUERY* q) {
    for (uint32_t i = 0; i < q->tables.count; ++i) {
        Table& t = q->tables[i];
        _ovql_ForgetSteps(&t);
        if (!t.old_keys) continue;
        for (uint32_t j = 0; j < t.index_capacity; ++j) std::free(t.old_keys[j]);
        std::free(t.old_keys);
        t.old_keys = nullptr;
    }
}

bool CopyPhysFieldsToOld(OVQL_QUERY* q) {
    for (uint32_t i = 0; i < q->tables.count; ++i) {
        PhysTable* pt = q->tables[i].ptable;
        if (!pt) continue;
        for (uint32_t j = 1; j < pt->fields.count; ++j)
            if (!CopyCell(q->ovql, pt->fields[j])) return false;
    }
    return true;
}

bool TruncateTableAndIndexes(OVQL_QUERY* q, PhysTable* pt) {
    for (uint32_t j = 0; j < pt->indexes.count; ++j) {
        PhysIndex& x = pt->indexes[j];
        if (x.file && !Empty(q->ovql, x.file, x.org)) return false;
    }
    return Empty(q->ovql, pt->file, pt->org);
}

// ---------------------------------------------------------------- values

bool _ovql_RefusesNull(PhysField const* c, bool inserting) {
    if (c->nullable || c->autoinc) return false;
    if (inserting && c->has_default && c->def.type != CONST_NULL) return false;
    if (c->type == OVQL_TYPE_TIMESTAMP && (c->on_update || (c->on_insert && inserting))) return false;
    return true;
}

bool _ovql_ApplySetList(OVQL_QUERY* q) {
    uint32_t n = q->update_fields.count < q->update_values.count ? q->update_fields.count : q->update_values.count;
    PhysTable* target = q->tables.count ? q->tables[0].ptable : nullptr;
    for (uint32_t i = 0; i < n; ++i) {
        PhysField* c = q->update_fields[i].pfield;
        Constant* v = &q->update_values[i];
        if (!c) continue;
        if (v->type == CONST_NULL && _ovql_RefusesNull(c, false)) {
            OVQL_ERROR(1020, q->ovql, Text(c->table ? c->table->name : nullptr), c->name);
            return false;
        }
        if (!_ovql_UpdField(q, v, c, QUERY_UPDATE)) return false;
    }
    if (!target) return true;
    // Set to now on update, as the column's flag says, also when the list leaves it out.
    for (uint32_t j = 1; j < target->fields.count; ++j) {
        PhysField* c = &target->fields[j];
        if (c->type != OVQL_TYPE_TIMESTAMP || !c->on_update) continue;
        bool named = false;
        for (uint32_t i = 0; i < n && !named; ++i) named = q->update_fields[i].pfield == c;
        if (!named && !_ovql_UpdField(q, nullptr, c, QUERY_UPDATE)) return false;
    }
    return true;
}

// ---------------------------------------------------------------- rewrites and deletions

namespace {

// Whether the stored row after row r holds the same target record.
bool SameTarget(OVQL_QUERY* q, uint64_t r, uint64_t n) {
    if (r + 1 >= n) return false;
    int64_t cell = TargetCell(q);
    return cell < 0 || CellText(q->rows[r]->cells[cell]) == CellText(q->rows[r + 1]->cells[cell]);
}

// The first n stored rows, each given the SET list and rewritten.
bool RewriteRows(OVQL_QUERY* q, uint64_t n) {
    UpdDefaultTimestamps(q->ovql);
    // The locks of the rows of one target record, kept until a row brings another: its children
    // follow it in the rows, and no other writer may change it or them until all are done.
    std::deque<_ovql_HeldRecord> held;
    std::string run;
    bool checked = false;
    // A key change noted whole (the records its rows rewrite) ends with its run, or the
    // statement: one that stops part way is left for its finisher, as a kill leaves it.
    struct EndPlan {
        bool whole = false;
        ~EndPlan() { _ovql_PlanEnd(whole); }
    } end;
    for (uint64_t r = 0; r < n; ++r) {
        if (_ovql_Interrupted(q->ovql)) return false;
        CopyRowToPhysFields(q, q->rows[r]->cells);
        if (_ovql_TargetKey(q) != run) {
            held.clear();
            _ovql_PlanEnd();
            run = _ovql_TargetKey(q);
            // A record's children come in rows of their own: when it has more than one row, all
            // are checked before the first writes, so that no refusal comes after part of them
            // changed (a single row checks its records before it writes any).
            checked = q->tables.count > 1 && SameTarget(q, r, n);
            if (checked) {
                _ovql_PlanBegin(&q->tables[0]);
                if (!_ovql_CheckRun(q, r, n, held)) return false;
                if (!_ovql_PlanNote(q)) return false;
            }
        }
        bool gone = false;
        if (!_ovql_RefreshRow(q, held, &gone)) return false;
        if (gone) continue;
        if (!CopyPhysFieldsToOld(q) || !BuildOldIndexesKeys(q) || !_ovql_ApplySetList(q) ||
            !UpdateCascadeOrSetNull(q, checked))
            return false;
    }
    q->rows_kept = 0;
    end.whole = true;
    return true;
}

}  // namespace

bool UpdateRowCascadeOrSetNull(OVQL_QUERY* q) {
    uint64_t stored = 0;
    if (!StoredRows(q, &stored)) return false;
    return RewriteRows(q, stored);
}

// ---------------------------------------------------------------- the row handler

int _ovql_ManageWrite(OVQL_QUERY* q, int, bool desc, bool ordered) {
    if (q->type == QUERY_UPDATE) ++q->matched;
    if (!Immediate(q, desc, ordered)) return StoreRecord(q) ? 2 : 0;
    // The record's lock, taken by the scan's read, until the record and its entries are written.
    _ovql_HeldRecord held(&q->tables[0]);
    if (q->type == QUERY_UPDATE) {
        if (!CopyPhysFieldsToOld(q) || !BuildOldIndexesKeys(q) || !_ovql_ApplySetList(q) || !UpdateCascadeOrSetNull(q))
            return 0;
    } else if (!DeleteRecordAndIndexes(q, 0)) {
        return 0;
    }
    return q->limit && q->affected >= q->limit ? 1 : 2;
}

// ---------------------------------------------------------------- statements

int _ovql_RunUpdate(OVQL_QUERY* q) {
    _ovql_Error0Msg(q->ovql);
    if (!Open(q)) return Finish(q, true);
    // The statement's time, for the set-to-now columns of the rows changed during the scan too.
    UpdDefaultTimestamps(q->ovql);
    if (!Scan(q)) return Finish(q, true);
    uint64_t stored = 0;
    if (q->rows_kept && StoredRows(q, &stored)) {
        if ((!q->fk_checks || q->tables[0].update_action <= ACTION_SET_NULL || UpdateAllowed(q, stored)))
            RewriteRows(q, stored);
    }
    return Finish(q, true);
}

int _ovql_RunDelete(OVQL_QUERY* q) {
    _ovql_Error0Msg(q->ovql);
    if (!Open(q)) return Finish(q, true);
    if (!Scan(q)) return Finish(q, true);
    uint64_t stored = 0;
    if (q->rows_kept && StoredRows(q, &stored)) {
        q->rows_kept = stored;
        DeleteStored(q);
    }
    return Finish(q, true);
}

int _ovql_RunTruncateTable(OVQL_QUERY* q) {
    OVQL* ovql = q->ovql;
    _ovql_Error0Msg(ovql);
    if (q->tables.count == 0) return int(ovql->error);
    PhysTable* pt = q->tables[0].ptable;
    // Nothing refers to the table: emptied at once, its files not even opened.
    if (pt->constraint_count == 0) {
        TruncateTableAndIndexes(q, pt);
        return int(ovql->error);
    }
    if (!Open(q)) return Finish(q, true);
    if (!Scan(q)) return Finish(q, true);
    uint64_t stored = 0;
    if (!q->rows_kept || !StoredRows(q, &stored) || stored == 0) return Finish(q, true);
    q->rows_kept = stored;
    ReferentialAction action = q->tables[0].delete_action;
    int decided = action;
    if (action > ACTION_SET_NULL) {
        decided = q->fk_checks ? GetDeleteConstraint(q) : ACTION_NONE;
        if (ovql->error) return Finish(q, true);
    }
    if (decided == ACTION_SET_NULL) {
        DeleteSetNull(q);
        return Finish(q, true);
    }
    // Emptied after the files are closed, still under the statement's locks: no child is added
    // to a table between the emptying of the children and that of their parents.
    _ovql_KeptFamilies kept(q);
    Finish(q, true);
    // Children before their parents.
    for (uint32_t i = q->tables.count; i-- > 0;)
        if (q->tables[i].del && !TruncateTableAndIndexes(q, q->tables[i].ptable)) break;
    return int(ovql->error);
}
