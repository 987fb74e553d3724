// The two readers of statement texts. Both gather lines until the handle's current delimiter
// ends the text, so a trigger body written under DELIMITER // arrives whole, and both drop
// "--" comment lines so a comment never swallows the statement after it.
#include <readline/history.h>
#include <readline/readline.h>
#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ovql/shell/shell.h"

namespace ovqlshell {

namespace {

bool IsTrimmed(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

bool IsComment(char const* line) { return line[0] == '-' && line[1] == '-'; }

void Append(std::string& text, char const* line, size_t n) {
    if (n == 0) return;
    if (!text.empty()) text += ' ';
    text.append(line, n);
}

bool IsQuit(std::string const& text) { return text.size() == 5 && strcasecmp(text.c_str(), "quit;") == 0; }

}  // namespace

bool Complete(std::string const& text, char const* delimiter) {
    if (text.empty()) return false;
    if (text.size() >= 9 && strncasecmp(text.c_str(), "DELIMITER", 9) == 0) return true;
    size_t n = delimiter ? std::strlen(delimiter) : 0;
    return n > 0 && text.size() >= n && text.compare(text.size() - n, n, delimiter) == 0;
}

std::string ReadFromFile(OVQL* ovql, Input& in) {
    std::string text;
    for (;;) {
        errno = 0;
        ssize_t got = getline(&in.line, &in.room, in.file);
        if (got < 0) {
            if (errno == ENOMEM) in.error = errno;
            in.at_end = true;
            break;
        }
        // A NUL inside a line ends it, as the engine would read it. The indentation of a
        // continued statement is dropped too: a line break reads as one blank.
        char* line = in.line;
        size_t n = std::strlen(line);
        while (n > 0 && IsTrimmed(line[n - 1])) --n;
        while (n > 0 && IsTrimmed(*line)) ++line, --n;
        line[n] = '\0';
        if (IsComment(line)) continue;
        Append(text, line, n);
        if (!Complete(text, ovql->delimiter)) continue;
        for (size_t tab = text.find('\t'); tab != std::string::npos; tab = text.find('\t', tab + 1)) text[tab] = ' ';
        if (IsQuit(text)) {
            text.clear();
            in.at_end = true;
        }
        break;
    }
    return text;
}

std::string ReadFromKeyboard(OVQL* ovql, Input& in) {
    std::string text;
    for (;;) {
        if (Complete(text, ovql->delimiter)) return text;
        char* line = readline(text.empty() ? "ovql>" : ">>>");
        if (!line) {
            // The terminal is gone or the user typed the end of input: nothing more will come.
            in.at_end = true;
            return std::string();
        }
        add_history(line);
        std::fputs("\n", stdout);
        std::fflush(stdout);
        char* start = line;
        while (IsTrimmed(*start)) ++start;
        size_t n = std::strlen(start);
        while (n > 0 && IsTrimmed(start[n - 1])) --n;
        if (!IsComment(start)) Append(text, start, n);
        std::free(line);
        if (IsQuit(text)) {
            in.at_end = true;
            return std::string();
        }
    }
}

}  // namespace ovqlshell
