// The query shell: reads statements from the keyboard, a file or a pipe, runs them on one
// engine handle and prints errors, rows and one-line summaries on standard output.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ovql/engine.h"

namespace ovqlshell {

// Where the statements come from.
struct Input {
    FILE* file = stdin;
    bool at_end = false;  // nothing more will come
    int error = 0;        // errno of a read that failed, or of the reader's want of memory
    char* line = nullptr; // the file reader's buffer: bytes read in large blocks, kept from line to line
    size_t room = 0;
    size_t start = 0;     // the bytes not handed on yet are line[start, end)
    size_t end = 0;
    bool drained = false; // the file has nothing more to read
    bool single = false;  // the file reader's last text is one whole statement

    Input() = default;
    Input(Input const&) = delete;
    Input& operator=(Input const&) = delete;
    ~Input() { std::free(line); }
};

// A statement text from a file or a pipe: whole lines, trailing white space removed, "--"
// lines dropped, joined with one space, until the text ends with the handle's delimiter or
// begins with DELIMITER; TABs become spaces. At the end of the input, what was gathered (maybe
// nothing). "quit;" gives the empty text and marks the input ended.
std::string ReadFromFile(OVQL* ovql, Input& in);
// The same into text, whose room is kept from statement to statement.
void ReadFromFile(OVQL* ovql, Input& in, std::string& text);
// The same without a copy where it can: a line that is one whole statement (in.single) is
// handed on where it lies in the input's buffer, ended by a NUL, until the next read; any other
// text is gathered in text.
std::string_view ReadViewFromFile(OVQL* ovql, Input& in, std::string& text);
// The same from the keyboard through readline, with the prompts "ovql>" and ">>>" and history.
std::string ReadFromKeyboard(OVQL* ovql, Input& in);

// Whether a gathered text is a whole statement: it ends with the delimiter, or it is a
// DELIMITER statement, which takes its whole line.
bool Complete(std::string const& text, char const* delimiter);

// The next statement of text from at on: up to and including the first delimiter outside
// quotes, or the rest; leading blanks skipped; empty when only blanks are left. at moves past it.
std::string NextStatement(std::string const& text, size_t& at, char const* delimiter);
// The same into statement, whose room is kept; false when only blanks are left.
bool NextStatement(std::string const& text, size_t& at, char const* delimiter, std::string& statement);
// The same as the statement's place in text, without a copy.
bool NextStatementAt(std::string const& text, size_t& at, char const* delimiter, size_t& start, size_t& length);

// Runs one statement and prints what it gives; terminal says whether standard output is one
// (summaries and row counts only then). False when the statement is "quit;". A NUL follows the
// statement's bytes. A statement the engine refused sets failed, when given.
bool RunStatement(OVQL* ovql, std::string_view statement, bool terminal, bool* failed = nullptr);

// The summary line of a statement that succeeded, other than SELECT and SHOW; empty for none.
std::string Summary(OVQL* ovql, std::string const& statement);

// The whole program; its exit code: 0, or kStatementFailed when statements came from a file or
// a pipe and one of them failed (a run at the keyboard ends with 0 whatever its statements
// did), or 12 when it could not start or standard output could not take its results (said on
// standard error). A SIGTERM (or a SIGINT) that came while a statement ran
// ends the shell after that statement, with a line on standard error that names what was not
// done and kStoppedBase plus the signal's number, as a shell reports a program it ended.
constexpr int kStatementFailed = 1;
constexpr int kOutputFailed = 12;
constexpr int kStoppedBase = 128;
int Main(int argc, char** argv);

// The boxed table printer's calls. PrintRow prints a header first when no page is open and
// pauses at the end of a page at a terminal; false when the user stopped the listing with ESC.
void PrintRowHeader(OVQL_QUERY* query);
bool PrintRow(OVQL_QUERY* query, PhysValue* cells);
void PrintRowFooter(OVQL_QUERY* query);
// Appends one cell with its leading bar to line.
void _print_field(std::string& line, PhysValue const* cell, enum_field_types type, uint64_t width, char const* format,
                  uint32_t decimals);

}  // namespace ovqlshell
