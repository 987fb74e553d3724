/*
 * Logs the run calls: each _ovql_Run function below hands its name and query to Record, which
 * stores them and then reports success or, after FailRuns with a non-zero code, error 1005. The
 * log and the failure switch are globals of the process, and ClearRuns resets both.
 */
#include "ovql/tests/support/recorder/recorder.h"

#include "ovql/tests/support/query.h"

namespace ovqltest {

namespace {

std::vector<RunCall> gRuns;
int gFail = 0;

int Record(char const* name, OVQL_QUERY* query) {
    // Logged before the refusal, so a failing run is seen too. The query is stored as text, so
    // later changes to it do not alter the entry.
    gRuns.push_back({name, DumpQuery(query)});
    if (gFail != 0) return OVQL_ERROR(1005, query->ovql, "run refused by the test");
    return 0;
}

}  // namespace

std::vector<RunCall> const& Runs() { return gRuns; }
void ClearRuns() {
    gRuns.clear();
    gFail = 0;
}
void FailRuns(int code) { gFail = code; }

}  // namespace ovqltest

// This one reports success as true, the others as 0, hence the comparison.
bool _ovql_RunSelect(OVQL_QUERY* query) { return ovqltest::Record("RunSelect", query) == 0; }
int _ovql_RunInsert(OVQL_QUERY* query) { return ovqltest::Record("RunInsert", query); }
int _ovql_RunUpdate(OVQL_QUERY* query) { return ovqltest::Record("RunUpdate", query); }
int _ovql_RunDelete(OVQL_QUERY* query) { return ovqltest::Record("RunDelete", query); }
int _ovql_RunTruncateTable(OVQL_QUERY* query) { return ovqltest::Record("RunTruncateTable", query); }
