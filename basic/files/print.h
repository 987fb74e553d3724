// Text output of BASIC programs: PRINT, MAT PRINT, PUT and PRINTF on the console and on text
// channels (streams, pipes, printers). Items are numbers, strings, TYPE records and arrays; each
// may be followed by a print end; the channel's quote mode writes fields a program can read back
// with INPUT, its ASA mode takes the first character of every line as carriage control, and its
// line-end mode and character set decide the bytes that reach the file.
//
// Descriptor letters of PRINT (one argument each): c t a TYPE record (its CTypeMap rows),
// d CDfp by value, i and l as int, s CBString const*, z char const*, r IoList const*, p a
// t_PrintEnd as int, the byte 9 (TAB) a column as int. PUT takes d, i, l, s and z. MAT PRINT
// takes C T D I L S, each followed by the array (for C and T the CTypeMap row of the array of
// records), two bounds and the print end written between elements.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "basic/number.h"
#include "core/ovfile.h"
#include "platform/bstring/cbstring.h"

namespace ovrin {

struct CTypeMap;

// What follows an item: nothing (the source's ';'), the next print zone (','), the line end.
enum t_PrintEnd : int {
    PE_NONE = 0,
    PE_ZONE = 1,
    PE_LINE = 2,
};

// Print zones are this many columns wide.
constexpr int kPrintZone = 21;

// The documented separator rule: with it and a decimal character other than '.', fields are
// separated by ';' instead of ','; without it an IoList also ends its PRINT line. False unless a
// program sets it.
extern bool b_bConformToDoc;

// ',' or ';' by the rule above.
char b_FieldSeparator();

// Whether quote mode writes the text between quote marks, so that INPUT reads it back as it
// is: it holds the field separator or a quote mark, begins or ends with a blank, or holds two
// blanks in a row. An empty text never is.
bool b_NeedsQuotes(char const* text, size_t n);

// The text forms PRINT gives numbers, with the decimal character of the settings put in; quote
// mode drops the blanks around them.
CBString b_PrintText(b_real v, bool quote);
CBString b_PrintText(long v, bool quote);

// The console channel writing to a terminal: text goes to the terminal layer, not the driver.
bool b_ConsoleTerminal(OVFILE* f);

// One character converted by the channel's set and handed to its output driver; the column
// stays.
void _FPutc(int c, OVFILE* f);
// One character with the column kept: CR becomes the channel's line end, LF and FF go out as
// they are; a quote mark is doubled when dbl is true.
void _FPrintChar(OVFILE* f, int c, bool dbl);
// Applies a print end (0 nothing, 1 next zone, 2 line end).
void _FPrintEnd(OVFILE* f, int end, bool terminal, bool quote);
// The block writer: text (null or empty: only the end) with the quote and ASA rules, then the
// end. The stream is flushed and checked unless a statement of this family is running, which
// does that once at its end.
void _FPrintBlock(OVFILE* f, char const* text, size_t length, int end);
void _FPrintDfp(OVFILE* f, b_real v, int end);
void _FPrintInteger(OVFILE* f, long v, int end);
// A TYPE record's members, each with end 0.
void _FPrintType(OVFILE* f, CTypeMap const* rows);
// An array of TYPE records (its row), at most b1 x b2 records when that is not 0, each followed
// by end except the record that completes b1 x b2.
void _FPrintTypes(OVFILE* f, CTypeMap const* row, int b1, int b2, int end);
// Flushes the channel's stream; a write error is left in the channel and thrown.
void _FPrintCheck(OVFILE* f);

// While one lives, the writers above leave the flush and the error check of the stream to End,
// which the statement calls once when its items are written: a line costs one write, not one per
// item. A scope left without End (a failure) still flushes what was written.
class StatementScope {
public:
    explicit StatementScope(OVFILE* f);
    StatementScope(StatementScope const&) = delete;
    StatementScope& operator=(StatementScope const&) = delete;
    ~StatementScope();
    void End();

private:
    OVFILE* f_;
    bool done_ = false;
};

// The workers, on a channel the caller has checked.
void _Print(OVFILE* f, char const* desc, va_list args);
void _MatPrint(OVFILE* f, char const* desc, va_list args);
void _Put(OVFILE* f, char const* desc, va_list args);

void Print(char const* desc, ...);
void Print(int ch, char const* desc, ...);
void MatPrint(char const* desc, ...);
void MatPrint(int ch, char const* desc, ...);
void Put(char const* desc, ...);
void Put(int ch, char const* desc, ...);
// PRINTF: a C format on the terminal, each LF of the format preceded by a CR.
int Printf(char const* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace ovrin
