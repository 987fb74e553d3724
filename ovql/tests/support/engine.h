// Helpers of the engine tests: handles, hand-built query objects and message heads.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "ovql/catalog.h"
#include "ovql/engine.h"

namespace ovqltest {

// A handle of the caller's, initialised, closed at the end of the scope.
struct Handle {
    OVQL h{};
    Handle();
    ~Handle();
    OVQL* operator->() { return &h; }
    OVQL* get() { return &h; }
};

// A message up to its ", detected in" tail, which names the source file and line.
std::string Head(char const* message);
// Whether a message's tail names a file and a line.
bool HasTail(char const* message);

// A zeroed query object of the given statement kind, made the handle's current query.
OVQL_QUERY* NewQuery(OVQL* ovql, QueryType type);
// Appends a field reference with an owned copy of name.
Field* AddFieldRef(OVQL_QUERY* q, char const* name);
// An owned text value of a cell.
void SetText(Constant& c, char const* text, ConstantType type = CONST_STRING);
// Adds a column as the schema loader does: type text checked, the column added, its parameters
// applied; expects every step to succeed.
PhysField* AddColumnLine(OVQL* ovql, PhysTable* table, char const* name, char const* type, char const* option,
                         char const* def, int32_t key);
// Values of the three kinds for tables of cases; a borrowed text points at the caller's bytes and
// must not be freed.
Constant Integer(int64_t v, ConstantType kind = CONST_LONG);
Constant Number(char const* text);
Constant Borrowed(char const* text, ConstantType kind = CONST_STRING);
// Sets the local time zone of the test program (TZ), e.g. from a static initialiser.
bool PinTimeZone(char const* zone);
// How many descriptors the process has open (those of /proc/self/fd, its listing's own included).
int OpenDescriptors();
// A value as the tests print it: NULL, integers, numbers with 14 digits, the bytes of a text.
std::string CellText(Constant const& c);
// Writes one record of a table open for writing in the query from its column values in field
// order ("-" for NULL), through the engine's encoders; false when a step failed.
bool PutRecord(OVQL_QUERY* q, Table* t, std::vector<std::string> const& values);
// Writes records of a table, each in field order ("-" for NULL), through an INSERT query object
// of its own made the handle's current query; false (the handle's message set) when a step failed.
bool FillTable(OVQL* ovql, char const* table, std::vector<std::vector<std::string>> const& records);
// The rows of a statement run through ovql_query, cells joined by "|"; a failed statement gives
// the one row "error <code> <message head>".
std::vector<std::string> SelectRows(OVQL* ovql, std::string const& text);
// The rows of a statement as a client program reads them, through a stored result: each cell
// trimmed of the blanks its column format puts around it, a NULL as "NULL", cells joined by "|";
// a failed statement gives the one row "error <code> <message head>".
std::vector<std::string> StoredRows(OVQL* ovql, std::string const& text);
// Two cells the same: numbers as numbers (to 1e-9 of the larger; our SUM and AVG are decimals,
// SQLite's SUM an integer), texts byte by byte.
bool SameCellValue(std::string const& ours, std::string const& theirs);
// Appends n result rows of cells kinds integer, each cell holding the row number; the cells per
// row are the field, aggregate and column counts of the query.
void AddRows(OVQL_QUERY* q, int n);

// What became of a child asked to stop: whether it was under way when asked, and its wait status.
struct Stopped {
    bool under_way = false;
    int status = -1;
};
// Runs body in a forked child that exits with body's result, and sends the child SIGTERM once
// under_way(its pid) holds, asked every two milliseconds for up to five minutes (a loaded
// machine may take long to start it); after that time the child is asked all the same.
Stopped TermWhenUnderWay(std::function<int()> const& body, std::function<bool(pid_t)> const& under_way);

// The channels this process has open: a stopped statement must leave as many as it found.
int OpenChannels();

}  // namespace ovqltest
