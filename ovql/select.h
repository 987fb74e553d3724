// SELECT: its parser's pieces, the executor it hands the statement to and the export of the
// result rows to a file.
#pragma once

#include <cstdio>

#include "ovql/engine.h"

// Runs a parsed SELECT: scans, groups, aggregates and sorts into the statement's result rows.
// False after storing an error.
bool _ovql_RunSelect(OVQL_QUERY* query);

// Writes a stored result to the stream as INTO OUTFILE (text) or INTO BINFILE asks. False after
// storing 1011 with the system's text of a write error.
bool _ovql_WriteOutput(OVQL_QUERY* query, OVQL_RES* res, FILE* out);

// A column reference of the select list or an operand inside one of its expressions: adds the
// field (every column for "*") and, with add_column, plain output columns showing it.
bool parse_field(OVQL_QUERY* query, TokenType kind, bool add_column);
