// Recording stand-ins of the executor's run calls. A test program that links recorder.cpp
// (with --export-dynamic) replaces the library's run calls by these, so a parser test sees
// which run call its statement reached, with the parsed query, and nothing touches files.
#pragma once

#include <string>
#include <vector>

#include "ovql/engine.h"

namespace ovqltest {

struct RunCall {
    std::string name;   // "RunSelect", "RunInsert", ...
    std::string query;  // DumpQuery of the query at the call
};

// The calls since the last ClearRuns, oldest first.
std::vector<RunCall> const& Runs();
void ClearRuns();
// Non-zero: the next run calls fail with 1005; 0: they succeed.
void FailRuns(int code);

}  // namespace ovqltest

bool _ovql_RunSelect(OVQL_QUERY* query);
int _ovql_RunInsert(OVQL_QUERY* query);
int _ovql_RunUpdate(OVQL_QUERY* query);
int _ovql_RunDelete(OVQL_QUERY* query);
int _ovql_RunTruncateTable(OVQL_QUERY* query);
