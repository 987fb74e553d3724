// The handle and the calls that read the last statement's counters and rows. The engine runs
// in the calling process: there is no server, and the connect calls only load a schema.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/keyed.h"
#include "ovql/catalog.h"
#include "ovql/engine.h"
#include "ovql/select.h"

namespace {

// True from a successful ovql_library_init until ovql_library_end.
bool gInitialised = false;

constexpr char const* kVersion = "0.77";

bool HasRows(OVQL_QUERY const* q) { return q->type == QUERY_SELECT || q->type == QUERY_SHOW; }


// Null both for a null handle and for one that has no statement yet, so callers test only the
// result.
OVQL_QUERY* QueryOf(OVQL* ovql) { return ovql ? ovql->query : nullptr; }

}  // namespace

// Returns 0 or 1001. ovql_init calls this for each handle, but only the first success does the
// work; a failure leaves the flag unset, so the next call tries again.
int ovql_library_init(int argc, char** argv, char** env) {
    if (gInitialised) return 0;
    std::srand(unsigned(std::time(nullptr)));
    // Loads the time zone once up front, because localtime_r, unlike localtime, is not required to
    // do it.
    tzset();
    // A wait for a file's access lock ends on the SIGTERM the engine notes, as its record waits do.
    ovrin::g_stopLockWaits = _ovql_Terminating;
    if (!_ovql_InitSystemVars()) {
        errno = ENOMEM;
        return 1001;
    }
    gInitialised = true;
    return 0;
}

// Clearing the flag lets a later ovql_init load the system variables again.
void ovql_library_end() {
    _ovql_FreeSystemVars();
    gInitialised = false;
}

// Sets up the caller's struct, or allocates one when given null. The struct is zeroed without
// freeing what it held, so a handle in use must be closed first. Failure returns null with errno
// ENOMEM; a caller's struct also keeps error 1001.
OVQL* ovql_init(OVQL* ovql) {
    if (ovql_library_init(0, nullptr, nullptr) != 0) {
        if (ovql) {
            std::memset(ovql, 0, sizeof *ovql);
            OVQL_ERROR(1001, ovql);
        }
        errno = ENOMEM;
        return nullptr;
    }
    OVQL* h = ovql;
    if (h) {
        std::memset(h, 0, sizeof *h);
    } else {
        h = static_cast<OVQL*>(OvqlCalloc(1, sizeof *h));
        if (!h) {
            errno = ENOMEM;
            return nullptr;
        }
        // Tells ovql_close to free the struct itself; a caller's struct stays 0 here and is only
        // emptied.
        h->owned = 1;
    }
    h->delimiter = OvqlStrdup(";");
    if (!h->delimiter) {
        if (h->owned) {
            std::free(h);
        } else {
            OVQL_ERROR(1001, h);
        }
        errno = ENOMEM;
        return nullptr;
    }
    _ovql_Error0Msg(h);
    return h;
}

void ovql_close(OVQL* ovql) {
    if (!ovql) return;
    _ovql_UnloadSchema(ovql);
    std::free(ovql->delimiter);
    ovql->delimiter = nullptr;
    _ovql_FreeQuery(ovql->query);
    ovql->query = nullptr;
    _ovql_ForgetMessage(ovql);
    // Must come last, since the steps above still work through the handle.
    if (ovql->owned) std::free(ovql);
}

OVQL_RES* ovql_use_result(OVQL* ovql) { return nullptr; }

uint32_t ovql_field_count(OVQL* ovql) {
    OVQL_QUERY* q = QueryOf(ovql);
    return q && HasRows(q) ? q->visible : 0;
}

// For rows, the size of the result; otherwise the counter that the record writers raise after each
// changed or deleted record.
uint64_t ovql_affected_rows(OVQL* ovql) {
    OVQL_QUERY* q = QueryOf(ovql);
    if (!q) return 0;
    return HasRows(q) ? _ovql_ResultRowCount(q) : q->affected;
}

// With 25 rows kept, a limit of 10 gives 10 and a limit of 0, meaning no cap, gives 25.
uint64_t ovql_row_count(OVQL* ovql) {
    OVQL_QUERY* q = QueryOf(ovql);
    if (!q) return 0;
    if (q->limit != 0 && q->limit < q->rows_kept) return q->limit;
    return HasRows(q) ? q->rows_kept : 0;
}

uint64_t ovql_insert_id(OVQL* ovql) {
    OVQL_QUERY* q = QueryOf(ovql);
    return q ? q->insert_id : 0;
}

uint32_t ovql_warning_count(OVQL* ovql) {
    OVQL_QUERY* q = QueryOf(ovql);
    if (!q) return 0;
    // Capped, so 40000 warnings are reported as 32767; ovql_info prints the uncapped number.
    return q->warnings > 32767 ? 32767 : uint32_t(q->warnings);
}

// The text sits in one static buffer shared by all handles: copy it before the next call.
// Statements other than INSERT and UPDATE give null.
char const* ovql_info(OVQL* ovql) {
    static char info[128];
    OVQL_QUERY* q = QueryOf(ovql);
    if (!q) return nullptr;
    if (q->type == QUERY_INSERT) {
        std::snprintf(info, sizeof info, "Records: %lu Duplicates: %lu Warnings: %lu", q->affected, q->duplicates,
                      q->warnings);
        return info;
    }
    if (q->type == QUERY_UPDATE) {
        std::snprintf(info, sizeof info, "Rows matched: %lu Changed: %lu Warnings: %lu", q->matched, q->affected,
                      q->warnings);
        return info;
    }
    return nullptr;
}

PhysResult* _ovql_NextResultRow(OVQL_QUERY* q) { return _ovql_StepResultRow(q); }

// Each call moves the result on by one row; null means no further row was delivered.
PhysValue* ovql_fetch_phys_row(OVQL* ovql) {
    OVQL_QUERY* q = QueryOf(ovql);
    PhysResult* row = _ovql_NextResultRow(q);
    return row ? _ovql_FetchCells(q, row) : nullptr;
}

char const* ovql_get_client_info() { return kVersion; }
char const* ovql_get_server_info(OVQL* ovql) { return kVersion; }
char const* ovql_get_host_info(OVQL* ovql) { return "embedded"; }
unsigned int ovql_get_proto_info(OVQL* ovql) { return 0; }
char const* ovql_character_set_name(OVQL* ovql) { return "GEMLO"; }
char const* ovql_stat(OVQL* ovql) { return ""; }
int ovql_ping(OVQL* ovql) { return 0; }
