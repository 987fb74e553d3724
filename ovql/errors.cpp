// The engine's failures, recorded in the handle: a code and a message (its first 255
// characters in the handle, the whole text through ovql_error) naming the source file and line
// that detected the failure. The setters of the parsers' errors keep the first message of a
// statement, so the report names where parsing first went wrong; the others always overwrite.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "ovql/catalog.h"
#include "ovql/ddl.h"
#include "ovql/engine.h"

namespace {

// The whole text of a message longer than the handle's room, per handle: the handle keeps its
// first 255 characters, as its layout has it, and ovql_error gives the whole text while the
// handle still holds that start. A refusal that says what to do must not lose its end.
std::unordered_map<OVQL const*, std::string>& Whole() {
    // Built on the first call, so a setter that runs while another file's static objects are being
    // constructed still finds it. The key is the handle's address and an entry stays until
    // _ovql_ForgetMessage erases it.
    static std::unordered_map<OVQL const*, std::string> whole;
    return whole;
}

// Formats straight into the handle, then formats a second time into the map when the text did not
// fit. With 256 bytes of room a text of 255 characters fits, and one of 256 goes to the map as
// well.
void Format(OVQL* ovql, char const* format, va_list ap) {
    va_list again;
    // The first vsnprintf uses up ap, so the second pass needs its own copy, taken before ap is
    // read.
    va_copy(again, ap);
    int n = std::vsnprintf(ovql->message, sizeof ovql->message, format, ap);
    // vsnprintf gives the length the whole text needs, without its terminator, or a negative
    // number on failure. The cast keeps the comparison signed: against an unsigned size, -1 would
    // count as a huge length.
    if (n >= int(sizeof ovql->message)) {
        // The extra byte takes the terminator that vsnprintf writes; the resize below drops it
        // again, so that size() is the length of the text.
        std::string whole(size_t(n) + 1, '\0');
        std::vsnprintf(whole.data(), whole.size(), format, again);
        whole.resize(size_t(n));
        // Replaces the handle's earlier long text. A later message that fits leaves this entry
        // standing, which is why ovql_error checks it against the handle before using it.
        Whole()[ovql] = std::move(whole);
    }
    va_end(again);
}

// Writes the message and leaves ovql->error alone, so its callers set the code themselves. The
// attribute has the compiler check the values against the format.
__attribute__((format(printf, 2, 3))) void Store(OVQL* ovql, char const* format, ...) {
    va_list ap;
    va_start(ap, format);
    Format(ovql, format, ap);
    va_end(ap);
}

// The setters that always overwrite: the code and the message, and the code back for the caller.
__attribute__((format(printf, 3, 4))) int Set(OVQL* ovql, int code, char const* format, ...) {
    // Without a handle nothing is recorded, but the caller still gets the code to hand on as its
    // result.
    if (!ovql) return code;
    ovql->error = code;
    va_list ap;
    va_start(ap, format);
    Format(ovql, format, ap);
    va_end(ap);
    return code;
}

// An empty message is the mark of "no error yet". The first-wins setters depend on _ovql_Error0Msg
// having restored it; otherwise an old message would keep theirs out.
bool HasMessage(OVQL const* ovql) { return ovql->message[0] != '\0'; }

// A copy of text cut at its first blank: the trigger setters name only the verb or function,
// and the caller's text may be read-only or still needed.
void FirstWord(char const* text, char (&word)[256]) {
    // The copy is cut at 255 characters and null becomes an empty word. A space ends the word, a
    // tab or line feed does not: "insert into t" gives "insert".
    std::snprintf(word, sizeof word, "%s", text ? text : "");
    if (char* blank = std::strchr(word, ' ')) *blank = '\0';
}

// Passing a null pointer for %s is undefined, so optional names go through here before they are
// formatted.
char const* Text(char const* s) { return s ? s : "(null)"; }

}  // namespace

// Leaves a long text in the map: with the handle's message empty, ovql_error no longer matches it.
int _ovql_Error0Msg(OVQL* ovql) {
    if (!ovql) return 0;
    ovql->error = 0;
    ovql->message[0] = '\0';
    return 0;
}

// Differs from the other first-wins setters in that an earlier message protects its code too:
// after an unknown table the handle stays at 1002, though this call still returns 1000.
int _ovql_Error1000Msg(OVQL* ovql, char const* file, long line, char const* near) {
    if (!ovql || HasMessage(ovql)) return 1000;
    return Set(ovql, 1000, "Syntax error %s, detected in %s:%ld\n", Text(near), file, line);
}

// The code is replaced even where an earlier message stays, so the handle can hold 1001 beside the
// text of the first failure.
int _ovql_Error1001Msg(OVQL* ovql, char const* file, long line) {
    if (!ovql) return 1001;
    ovql->error = 1001;
    if (!HasMessage(ovql)) Store(ovql, "Out of memory, detected in %s:%ld", file, line);
    return 1001;
}

// The newest code is stored but the first message stays: 1002 for table x followed by 1004 leaves
// error 1004 with "Unknown table x". The format is joined to the suffix at compile time, so it
// must be a string literal with exactly one %s, for what.
#define OVQL_FIRST_WINS(code, format)                                                      \
    int _ovql_Error##code##Msg(OVQL* ovql, char const* file, long line, char const* what) { \
        if (!ovql) return code;                                                            \
        ovql->error = code;                                                                \
        if (!HasMessage(ovql)) Store(ovql, format ", detected in %s:%ld", Text(what), file, line); \
        return code;                                                                       \
    }

OVQL_FIRST_WINS(1002, "Unknown table %s")
OVQL_FIRST_WINS(1003, "Unknown alias %s")
OVQL_FIRST_WINS(1004, "Unknown field %s")
OVQL_FIRST_WINS(1005, "%s")
OVQL_FIRST_WINS(1010, "Unknown index %s")
OVQL_FIRST_WINS(1034, "Unknown trigger %s")

#define OVQL_OVERWRITE(code, format)                                                       \
    int _ovql_Error##code##Msg(OVQL* ovql, char const* file, long line, char const* what) { \
        return Set(ovql, code, format ", detected in %s:%ld", Text(what), file, line);     \
    }

OVQL_OVERWRITE(1011, "%s")
OVQL_OVERWRITE(1012, "%s")
OVQL_OVERWRITE(1013, "%s")
OVQL_OVERWRITE(1016, "invalid date |%s|")
OVQL_OVERWRITE(1017, "auto incremented id %s can't be manually modified")
OVQL_OVERWRITE(1019, "%s")
OVQL_OVERWRITE(1023, "referential integrity check chain doesn't start from first table (%s)")
OVQL_OVERWRITE(1032, "%s can't be less than zero")

#define OVQL_OVERWRITE_BARE(code, text)                                   \
    int _ovql_Error##code##Msg(OVQL* ovql, char const* file, long line) { \
        return Set(ovql, code, text ", detected in %s:%ld", file, line);  \
    }

OVQL_OVERWRITE_BARE(1026, "too complex expression")
OVQL_OVERWRITE_BARE(1028, "too many close parenthesis")
OVQL_OVERWRITE_BARE(1029, "distinct aggregates needs GROUP BY expression")

int _ovql_Error1014Msg(OVQL* ovql, char const* file, long line, char const* key, long needed, long allowed) {
    return Set(ovql, 1014,
               "truncated record for key |%s|, needs %ld bytes, %ld allowed, no records inserted or updated, "
               "detected in %s:%ld",
               Text(key), needed, allowed, file, line);
}

// Three overloads share code 1015 and the argument list picks one: this one reports the bare
// result number, the next a file error's text, the last a rule's text alone.
int _ovql_Error1015Msg(OVQL* ovql, char const* file, long line, char const* operation, char const* name,
                       char const* key, int result) {
    return Set(ovql, 1015, "%s failed on table/index %s with key |%s|, result %d, detected in %s:%ld", Text(operation),
               Text(name), Text(key), result, file, line);
}

int _ovql_Error1015Msg(OVQL* ovql, char const* file, long line, char const* operation, char const* name,
                       char const* key, int result, int code) {
    // Zero means no file error was stored, so the result number is reported instead.
    if (!code) return _ovql_Error1015Msg(ovql, file, line, operation, name, key, result);
    // Held in a local string because its trailing blanks are trimmed before the text goes into the
    // message; Set has finished formatting before it is destroyed.
    std::string why = _ovql_FileErrorText(code);
    while (!why.empty() && why.back() == ' ') why.pop_back();
    return Set(ovql, 1015, "%s failed on table/index %s with key |%s|: %s, detected in %s:%ld", Text(operation),
               Text(name), Text(key), why.c_str(), file, line);
}

int _ovql_Error1015Msg(OVQL* ovql, char const* file, long line, char const* rule) {
    return Set(ovql, 1015, "%s, detected in %s:%ld", Text(rule), file, line);
}

// The message names the column before the table, the reverse of the parameters, so the values are
// passed crosswise.
int _ovql_Error1018Msg(OVQL* ovql, char const* file, long line, char const* table, char const* column) {
    return Set(ovql, 1018, "duplicated column %s in table %s, detected in %s:%ld", Text(column), Text(table), file,
               line);
}

int _ovql_Error1020Msg(OVQL* ovql, char const* file, long line, char const* table, char const* column) {
    return Set(ovql, 1020, "column %s.%s can't be null, detected in %s:%ld", Text(table), Text(column), file, line);
}

int _ovql_Error1021Msg(OVQL* ovql, char const* file, long line, char const* constraint, char const* key,
                       char const* table) {
    return Set(ovql, 1021, "referential integrity check %s forbids deletion of '%s' from table %s, detected in %s:%ld",
               Text(constraint), Text(key), Text(table), file, line);
}

int _ovql_Error1022Msg(OVQL* ovql, char const* file, long line, char const* constraint, char const* key,
                       char const* table) {
    return Set(ovql, 1022, "referential integrity check %s forbids update of '%s' from table %s, detected in %s:%ld",
               Text(constraint), Text(key), Text(table), file, line);
}

int _ovql_Error1024Msg(OVQL* ovql, char const* file, long line, char const* key, Validation const* validation) {
    // The constraint, its parent table or either name may be missing; a null then shows as
    // "(null)" and the error is still recorded.
    char const* parent = validation && validation->parent ? validation->parent->name : nullptr;
    char const* name = validation ? validation->name : nullptr;
    return Set(ovql, 1024, "record '%s' not found in table %s, foreign key constraint %s failed, detected in %s:%ld",
               Text(key), Text(parent), Text(name), file, line);
}

int _ovql_Error1025Msg(OVQL* ovql, char const* file, long line, char const* key, char const* index) {
    return Set(ovql, 1025, "key '%s' already exists in index %s, detected in %s:%ld", Text(key), Text(index), file,
               line);
}

int _ovql_Error1027Msg(OVQL* ovql, char const* file, long line, int count, char const* function,
                       char const* following) {
    return Set(ovql, 1027, "wrong number of arguments (%d) for %s before %s, detected in %s:%ld", count, Text(function),
               Text(following), file, line);
}

int _ovql_Error1030Msg(OVQL* ovql, char const* file, long line, char const* text) {
    char verb[256];
    FirstWord(text, verb);
    return Set(ovql, 1030, "verb %s not supported in trigger, detected in %s:%ld", verb, file, line);
}

int _ovql_Error1031Msg(OVQL* ovql, char const* file, long line, char const* constraint, char const* table) {
    return Set(ovql, 1031, "referential integrity check %s forbids truncation of table %s, detected in %s:%ld",
               Text(constraint), Text(table), file, line);
}

int _ovql_Error1033Msg(OVQL* ovql, char const* file, long line, char const* text) {
    char function[256];
    FirstWord(text, function);
    return Set(ovql, 1033, "function %s not supported in trigger, detected in %s:%ld", function, file, line);
}

// Without a handle the answer comes from the C library's errno, and ovql_error gives the matching
// strerror text.
unsigned int ovql_errno(OVQL* ovql) { return ovql ? ovql->error : unsigned(errno); }

char const* ovql_error(OVQL* ovql) {
    if (!ovql) return std::strerror(errno);
    size_t const room = sizeof ovql->message - 1;
    auto at = Whole().find(ovql);
    // The kept text counts only while the handle's message fills its room and equals the start of
    // that text, so a shorter or different message since then hides it. strnlen stops at the
    // array's end even if no terminator is there.
    if (at != Whole().end() && strnlen(ovql->message, room + 1) == room && at->second.compare(0, room, ovql->message) == 0)
        return at->second.c_str();
    return ovql->message;
}

// Belongs to the end of a handle's life: entries go by address, so a new handle at the same
// address would otherwise inherit the old text. Erasing a handle that has no entry does nothing.
// Pointers that ovql_error gave into the kept text end here.
void _ovql_ForgetMessage(OVQL* ovql) { Whole().erase(ovql); }
