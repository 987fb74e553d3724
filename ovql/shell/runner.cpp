// Splitting a text into statements and running them: each statement goes to the engine as it
// stands, and what it gives is printed as an error line, boxed rows or a one-line summary.
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ovql/shell/shell.h"

namespace ovqlshell {

namespace {

bool IsWordBreak(char c) { return c == ' ' || c == '\t' || c == ';'; }

// The statement's words as the summaries need them: the first, the second, and the third, which
// is the second when there is none and the word after IF NOT EXISTS when the third is IF.
struct Words {
    std::string first, second, third;
};

Words WordsOf(std::string const& statement) {
    std::vector<std::string> all;
    char const* p = statement.c_str();
    while (*p) {
        while (*p && IsWordBreak(*p)) ++p;
        char const* start = p;
        while (*p && !IsWordBreak(*p)) ++p;
        if (p > start) all.emplace_back(start, p);
    }
    Words w;
    if (all.size() > 0) w.first = all[0];
    if (all.size() > 1) w.second = w.third = all[1];
    if (all.size() > 2) w.third = all[2];
    if (all.size() > 2 && strcasecmp(w.third.c_str(), "IF") == 0) {
        size_t i = 3;
        while (i < all.size() &&
               (strcasecmp(all[i].c_str(), "NOT") == 0 || strcasecmp(all[i].c_str(), "EXISTS") == 0))
            ++i;
        w.third = i < all.size() ? all[i] : std::string();
    }
    return w;
}

bool Is(std::string const& word, char const* keyword) { return strcasecmp(word.c_str(), keyword) == 0; }

// Whether the statement's first word is keyword, without taking the words apart.
bool FirstWordIs(char const* p, char const* keyword) {
    size_t n = std::strlen(keyword);
    while (IsWordBreak(*p)) ++p;
    return (*p | 0x20) == (*keyword | 0x20) && strncasecmp(p, keyword, n) == 0 && (p[n] == '\0' || IsWordBreak(p[n]));
}

std::string Plural(char const* format, unsigned long count) {
    char line[96];
    std::snprintf(line, sizeof line, format, count, count > 1 ? "s" : "");
    return line;
}

// Whether text at p starts with the delimiter.
bool At(char const* p, char const* delimiter, size_t n) { return n > 0 && std::strncmp(p, delimiter, n) == 0; }

}  // namespace

bool NextStatementAt(std::string const& text, size_t& at, char const* delimiter, size_t& start, size_t& length) {
    char const* s = text.data();
    size_t const size = text.size();
    size_t i = at;
    while (i < size && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= size) {
        at = i;
        return false;
    }
    start = i;
    // DELIMITER takes everything after it as the new delimiter.
    if (size - i >= 9 && (s[i] | 0x20) == 'd' && strncasecmp(s + i, "DELIMITER", 9) == 0 &&
        (size - i == 9 || s[i + 9] == ' ' || s[i + 9] == '\t')) {
        at = size;
        length = size - start;
        return true;
    }
    size_t n = delimiter ? std::strlen(delimiter) : 0;
    char first = n > 0 ? delimiter[0] : '\0';
    char quote = 0;
    for (; i < size; ++i) {
        char c = s[i];
        if (quote) {
            // Inside quotes a backslash takes the next byte as it is, as the engine's literals do.
            if (c == '\\' && i + 1 < size) ++i;
            else if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == first && n > 0 && At(s + i, delimiter, n)) {
            at = i + n;
            length = at - start;
            return true;
        }
    }
    at = size;
    length = size - start;
    return true;
}

bool NextStatement(std::string const& text, size_t& at, char const* delimiter, std::string& statement) {
    size_t start = 0, length = 0;
    if (!NextStatementAt(text, at, delimiter, start, length)) {
        statement.clear();
        return false;
    }
    statement.assign(text, start, length);
    return true;
}

std::string NextStatement(std::string const& text, size_t& at, char const* delimiter) {
    std::string statement;
    NextStatement(text, at, delimiter, statement);
    return statement;
}

std::string Summary(OVQL* ovql, std::string const& statement) {
    Words w = WordsOf(statement);
    if (Is(w.first, "INSERT") || Is(w.first, "REPLACE") || Is(w.first, "UPDATE")) {
        char const* info = ovql_info(ovql);
        return info ? std::string(info) + "\n" : std::string();
    }
    if (Is(w.first, "DELETE")) return Plural("%lu row%s deleted\n", ovql_affected_rows(ovql));
    if (Is(w.first, "CREATE")) return w.second + " " + w.third + " created\n";
    if (Is(w.first, "TRUNCATE")) return "TABLE " + (Is(w.second, "TABLE") ? w.third : w.second) + " truncated\n";
    if (Is(w.first, "DROP")) return w.second + " " + w.third + " dropped\n";
    if (Is(w.first, "USE")) return "DATABASE " + w.third + " used\n";
    return std::string();
}

namespace {

// The rows of a SELECT or SHOW that succeeded, boxed, and their count at a terminal. Kept out of
// RunStatement, so that a statement that prints nothing does not pay for its frame.
[[gnu::noinline]] void PrintRows(OVQL* ovql, bool terminal) {
    uint64_t rows = ovql_affected_rows(ovql);
    if (rows == 0) return;
    bool stopped = false;
    while (PhysValue* cells = ovql_fetch_phys_row(ovql)) {
        if (!PrintRow(ovql->query, cells)) {
            stopped = true;
            break;
        }
    }
    if (!stopped) PrintRowFooter(ovql->query);
    if (terminal) std::fputs(Plural("%lu row%s selected\n", rows).c_str(), stdout);
}

[[gnu::noinline]] void PrintError(OVQL* ovql) { std::printf("error %d, %s\n", int(ovql_errno(ovql)), ovql_error(ovql)); }

// A statement a signal stopped: the line that follows it says so (the shell's Stopped), and the
// system's "interrupted" text before it would only puzzle.
bool StoppedBySignal(OVQL* ovql) {
    if (!_ovql_Terminating() || ovql_errno(ovql) != 1011) return false;
    char const* text = std::strerror(EINTR);
    return std::strncmp(ovql_error(ovql), text, std::strlen(text)) == 0;
}

[[gnu::noinline]] void PrintSummary(OVQL* ovql, std::string_view statement) {
    std::fputs(Summary(ovql, std::string(statement)).c_str(), stdout);
}

}  // namespace

bool RunStatement(OVQL* ovql, std::string_view statement, bool terminal, bool* failed) {
    if (statement.size() == 5 && strncasecmp(statement.data(), "quit;", 5) == 0) return false;
    if (ovql_query(ovql, statement.data()) != 0) {
        if (!StoppedBySignal(ovql)) PrintError(ovql);
        if (failed) *failed = true;
        return true;
    }
    char const* p = statement.data();
    while (IsWordBreak(*p)) ++p;
    if ((*p | 0x20) == 's' && (FirstWordIs(p, "SELECT") || FirstWordIs(p, "SHOW"))) PrintRows(ovql, terminal);
    else if (terminal) PrintSummary(ovql, statement);
    return true;
}

}  // namespace ovqlshell
