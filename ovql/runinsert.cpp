// INSERT and REPLACE: each row of values becomes the target's column cells, then its key; the
// table is read by that key, and the record is written new with its index entries, or the
// existing one is left (IGNORE), rewritten (REPLACE, ON DUPLICATE KEY UPDATE) or refused. Each
// row is finished before the next is converted; nothing written is undone after a failure.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ovql/catalog.h"
#include "ovql/cells.h"
#include "ovql/indexes.h"
#include "ovql/scan.h"
#include "ovql/writes.h"

namespace {

char const* Text(char const* s) { return s ? s : ""; }

// The key text read as an unsigned base-10 number; 0 when it is none.
uint64_t KeyNumber(char const* key) {
    char const* p = key;
    while (*p == ' ') ++p;
    uint64_t n = 0;
    bool digits = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + uint64_t(*p - '0');
        digits = true;
    }
    while (*p == ' ') ++p;
    return digits && !*p ? n : 0;
}

struct Insert {
    OVQL_QUERY* q;
    Table* t;
    PhysTable* pt;
    OvqlFile* d;
    uint32_t targets = 0;           // the named columns, the first fields of the statement
    std::vector<int32_t> named;     // per column of the target: its place in a row, or -1
    PhysField* autoinc = nullptr;   // the auto-increment key column
    int32_t autoinc_at = -1;        // its place in a row
    bool row_generated = false;     // the current row's key was generated
    uint64_t base = 0;              // the current row's first value
    bool top_read = false;          // the file's highest key has been read
    uint64_t top = 0;               // the highest key known so far
    Constant generated{};           // the auto-increment value of the current row
    std::string key;

    explicit Insert(OVQL_QUERY* query) : q(query), t(&query->tables[0]), pt(t->ptable), d(t->file) {
        // The planners append the fields of other tables after the named ones.
        for (uint32_t i = 0; i < q->fields.count; ++i) {
            PhysField* f = q->fields[i].pfield;
            if (!f || f->table != pt || (f->key < 0 && i > 0)) break;
            targets = i + 1;
        }
        named.assign(pt->fields.count, -1);
        for (uint32_t i = 0; i < targets; ++i) {
            PhysField* f = q->fields[i].pfield;
            for (uint32_t j = 1; j < pt->fields.count; ++j)
                if (&pt->fields[j] == f) named[j] = int32_t(i);
        }
        if (pt->autoinc)
            for (uint32_t j = 1; j < pt->fields.count && !autoinc; ++j)
                if (pt->fields[j].autoinc && pt->fields[j].key == 0) {
                    autoinc = &pt->fields[j];
                    autoinc_at = named[j];
                }
        generated.type = CONST_LONG;
    }

    uint64_t Rows() const {
        uint64_t n = targets ? q->values.count / targets : 0;
        return n ? n : 1;
    }

    // The next auto-increment value: one more than the catalogue's counter and the file's
    // highest key, the file read once per statement. 0 with the error set when the look at the
    // last record was given up (a record held past the lock time-out, a SIGTERM): the counter
    // alone may lag behind the file.
    uint64_t Next() {
        if (!top_read) {
            _ovql_ReadEnd(t);
            if (_ovql_ReadGivenUp(q->ovql)) return 0;
            if (_ovql_ReadPrev(t, nullptr)) top = std::max(top, KeyNumber(d->key));
            else if (_ovql_ReadGivenUp(q->ovql)) return 0;
            top_read = true;
        }
        if (pt->highest > top) top = pt->highest;
        return top + 1;
    }

    // The current row's value at place at of a row; none for a column not named.
    Constant* Value(int32_t at) { return at >= 0 ? &q->values[uint32_t(base + uint64_t(at))] : nullptr; }

    // Step 2: the row's values in the target's cells, NULL for the columns not named; the
    // columns of the other tables of the statement are cleared by the first conversion of a row
    // (nothing fills them before the second).
    bool Convert(bool first) {
        for (uint32_t i = 0; i < q->tables.count; ++i) {
            PhysTable* other = q->tables[i].ptable;
            if (!other || (!first && other != pt)) continue;
            for (uint32_t j = 1; j < other->fields.count; ++j) {
                PhysField* c = &other->fields[j];
                Constant* v = nullptr;
                if (other == pt) {
                    v = Value(named[j]);
                    bool null = !v || v->type == CONST_NULL;
                    if (c == autoinc && null) {
                        if (first) {
                            uint64_t next = Next();
                            if (next == 0) return false;
                            generated.l = int64_t(next);
                        }
                        v = &generated;
                    } else if (null && _ovql_RefusesNull(c, true)) {
                        OVQL_ERROR(1020, q->ovql, Text(pt->name), c->name);
                        return false;
                    }
                }
                if (!_ovql_UpdField(q, v, c, QUERY_INSERT)) return false;
            }
        }
        return true;
    }

    // Step 3: the key from the key columns, spaces elsewhere.
    bool BuildKey() {
        std::memset(d->key, ' ', pt->keylen);
        d->key[pt->keylen] = '\0';
        for (uint32_t j = 1; j < pt->fields.count; ++j) {
            PhysField& c = pt->fields[j];
            if (c.key == 0 && !CopyPhysFieldToKeyBuffer(q, d->key, &c, &c)) return false;
        }
        key.assign(d->key, pt->keylen);
        return true;
    }

    // The hidden column and the key columns as the key's texts.
    bool LoadKeyTexts() {
        if (!UpdString(q, &pt->fields[0], key.data(), key.size())) return false;
        for (uint32_t j = 1; j < pt->fields.count; ++j) {
            PhysField& c = pt->fields[j];
            if (c.key != 0) continue;
            uint64_t at = c.KeyOffset() < key.size() ? c.KeyOffset() : key.size();
            uint64_t width = c.keywidth < key.size() - at ? c.keywidth : key.size() - at;
            if (!UpdString(q, &c, key.data() + at, width)) return false;
        }
        return true;
    }

    // Whether the first conversion already left the cells as a conversion into freed cells
    // would: every column is given a value that is not NULL (a NULL's default depends on what
    // the cell held), and none belongs to a full-text index (whose change mark compares the
    // cell's old text).
    bool ConvertedAfresh() const {
        for (uint32_t j = 1; j < pt->fields.count; ++j) {
            PhysField const& c = pt->fields[j];
            int32_t at = named[j];
            if (c.fulltext || at < 0 || q->values[uint32_t(base + uint64_t(at))].type == CONST_NULL) return false;
        }
        return true;
    }

    // Step 5: a new record with its entries. taken: another writer added a record under the key
    // since the read found none; nothing is recorded then and nothing of the row is written.
    bool WriteNew(bool* taken) {
        *taken = false;
        // Refused before a trigger or an entry acts on a row that cannot be stored.
        if (!_ovql_DirectKeyFits(q, t, key.c_str())) return false;
        if (ConvertedAfresh()) {
            // Only the hidden column still takes the key's text: the key columns keep their
            // converted values, as the conversion below would give them again.
            _ovql_FreePhysString(&pt->fields[0].value);
            if (!UpdString(q, &pt->fields[0], key.data(), key.size())) return false;
        } else {
            for (uint32_t j = 0; j < pt->fields.count; ++j) _ovql_FreePhysString(&pt->fields[j].value);
            // Converted again into freed cells, so that every column given NULL takes its default.
            if (!LoadKeyTexts() || !Convert(false)) return false;
        }
        // The missed read left the key buffer empty; the record and its entries name this key.
        std::memcpy(d->key, key.data(), key.size());
        d->key[key.size()] = '\0';
        if (!MapPhysFieldsToRecord(q, pt, d) || !CheckValidations(q, pt) || !BuildIndexesKeysWithPhysFields(q, t))
            return false;
        if (q->unique_checks && !CheckUniqueKeys(q, t, key.c_str(), true)) return false;
        if (!_ovql_FireTrigger(q, pt, TRIGGER_BEFORE_INSERT)) return false;
        // Written only while the key is still free: two writers that both found it free would
        // otherwise both write, and the second would replace the first one's record.
        if (!_ovql_AddRecordAndEntries(q, t, key.c_str(), taken)) return false;
        uint64_t number = KeyNumber(key.c_str());
        if (number > pt->highest) pt->highest = number;
        if (row_generated) q->insert_id = uint64_t(generated.l);
        if (!_ovql_FireTrigger(q, pt, TRIGGER_AFTER_INSERT)) return false;
        ++q->affected;
        return true;
    }

    // Step 6: the stored record rewritten with the row's values (REPLACE) or the update list
    // (ON DUPLICATE KEY UPDATE).
    bool Rewrite() {
        // No scan has read a record of the other tables: their hidden key cells still hold what
        // an earlier statement of the handle left, and a child named so would be rewritten with
        // that statement's values.
        for (uint32_t i = 1; i < q->tables.count; ++i) {
            PhysTable* other = q->tables[i].ptable;
            if (!other || other == pt || other->fields.count == 0) continue;
            _ovql_FreePhysString(&other->fields[0].value);
            other->fields[0].value.type = CONST_NULL;
        }
        if (!LoadKeyTexts() || !MapRecordToPhysFields(q, pt, d)) return false;
        if (!CopyPhysFieldsToOld(q) || !BuildOldIndexesKeys(q)) return false;
        if (q->type == QUERY_REPLACE) {
            for (uint32_t i = 0; i < targets; ++i) {
                PhysField* c = q->fields[i].pfield;
                Constant* v = Value(int32_t(i));
                if (v->type == CONST_NULL && _ovql_RefusesNull(c, false)) {
                    OVQL_ERROR(1020, q->ovql, Text(pt->name), c->name);
                    return false;
                }
                if (!_ovql_UpdField(q, v, c, QUERY_UPDATE)) return false;
            }
            // The update list is empty: only the set-to-now columns move.
            if (!_ovql_ApplySetList(q)) return false;
        } else if (!_ovql_ApplySetList(q)) {
            return false;
        }
        if (!UpdateCascadeOrSetNull(q)) return false;
        ++q->affected;
        if (q->type == QUERY_INSERT) ++q->duplicates;
        return true;
    }

    bool Row(uint64_t r) {
        base = r * targets;
        if (targets == 0 || base + targets > q->values.count) {
            // A statement without values (SET of no column) gives one row of NULLs.
            targets = 0;
            std::fill(named.begin(), named.end(), -1);
            autoinc_at = -1;
        }
        row_generated = autoinc && (autoinc_at < 0 || Value(autoinc_at)->type == CONST_NULL);
        if (!Convert(true) || !BuildKey()) return false;
        // A record that REPLACE or an update list rewrites stays locked from its read on.
        std::optional<_ovql_HeldRecord> held;
        if (q->type == QUERY_REPLACE || q->update_fields.count > 0) held.emplace(t);
        for (;;) {
            if (_ovql_Read(t, key.c_str())) {
                if (!row_generated) break;
                // A generated key is one no record holds: another writer has added this one
                // since the file's end was read.
            } else {
                // A read given up (a SIGTERM, a record held past the lock time-out) found nothing,
                // which says nothing about the key.
                if (_ovql_Interrupted(q->ovql) || _ovql_ReadGivenUp(q->ovql)) return false;
                bool taken = false;
                if (WriteNew(&taken)) return true;
                if (!taken) return false;
                // Added by another writer since the read: the row meets that record as if the
                // read had found it.
                if (!row_generated) continue;
            }
            // The row takes the next free key instead.
            top_read = false;
            top = std::max(top, KeyNumber(key.c_str()));
            if (!Convert(true) || !BuildKey()) return false;
        }
        if (q->type == QUERY_INSERT && q->ignore) {
            ++q->warnings;
            return true;
        }
        if (q->type == QUERY_REPLACE || q->update_fields.count > 0) return Rewrite();
        char text[1200];
        std::snprintf(text, sizeof text, "duplicate key |%s|, stop inserting records into %s",
                      _ovql_KeyValues(pt, key.c_str()).c_str(), Text(pt->name));
        OVQL_ERROR(1013, q->ovql, text);
        return false;
    }
};

}  // namespace

int _ovql_RunInsert(OVQL_QUERY* q) {
    OVQL* ovql = q->ovql;
    _ovql_Error0Msg(ovql);
    if (q->tables.count == 0 || !q->tables[0].ptable) return int(ovql->error);
    if (!_ovql_OpenDatabase(q)) {
        if (!ovql->error) OVQL_ERROR(1001, ovql);
        return int(ovql->error);
    }
    // Only a row that meets its key rewrites a record, and only under REPLACE or an update list:
    // a plain INSERT keeps no earlier index keys.
    if (UpdatePrepare(q, q->type == QUERY_REPLACE || q->update_fields.count > 0)) {
        UpdDefaultTimestamps(ovql);
        Insert run(q);
        uint64_t rows = run.Rows();
        for (uint64_t r = 0; r < rows; ++r)
            if (_ovql_Interrupted(ovql) || !run.Row(r)) break;
    }
    UpdateTerminate(q);
    PhysTable* pt = q->tables[0].ptable;
    for (uint32_t j = 0; j < pt->fields.count; ++j) _ovql_FreePhysString(&pt->fields[j].value);
    _ovql_CloseDatabase(q);
    return int(ovql->error);
}
