// The two readers of statement texts. Both gather lines until the handle's current delimiter
// ends the text, so a trigger body written under DELIMITER // arrives whole, and both drop
// "--" comment lines so a comment never swallows the statement after it.
#include <readline/history.h>
#include <readline/readline.h>
#include <strings.h>
#include <unistd.h>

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

namespace {

// The bytes of a line the file reader looks for: a NUL ends the line, a TAB becomes a blank, a
// quote may hide the delimiter.
enum : uint8_t { kNul = 1, kTab = 2, kQuote = 3 };
struct LineBytes {
    uint8_t of[256] = {};
    constexpr LineBytes() {
        of[0] = kNul;
        of['\t'] = kTab;
        of['\''] = of['"'] = kQuote;
    }
};
constexpr LineBytes kLineBytes;

bool IsDelimiterStatement(std::string_view text) {
    return text.size() >= 9 && (text[0] | 0x20) == 'd' && strncasecmp(text.data(), "DELIMITER", 9) == 0;
}

}  // namespace

bool Complete(std::string const& text, char const* delimiter) {
    if (text.empty()) return false;
    if (IsDelimiterStatement(text)) return true;
    size_t n = delimiter ? std::strlen(delimiter) : 0;
    return n > 0 && text.size() >= n && text.compare(text.size() - n, n, delimiter) == 0;
}

namespace {

// Input is read a block at a time: a line costs a search for its end, not a call into stdio.
constexpr size_t kBlock = 64 * 1024;

// Reads the next block behind the bytes not handed on yet; false when nothing more will come.
// A descriptor is read as much as is there, so a statement that arrives through a pipe runs
// before the writer sends the next one.
bool Fill(Input& in) {
    if (in.drained) return false;
    if (in.start > 0) {
        std::memmove(in.line, in.line + in.start, in.end - in.start);
        in.end -= in.start;
        in.start = 0;
    }
    if (in.room - in.end < kBlock) {
        size_t room = in.room ? in.room : kBlock;
        while (room - in.end < kBlock) room *= 2;
        char* grown = static_cast<char*>(std::realloc(in.line, room));
        if (!grown) {
            in.error = ENOMEM;
            in.drained = true;
            return false;
        }
        in.line = grown;
        in.room = room;
    }
    ssize_t got;
    if (int fd = fileno(in.file); fd >= 0) {
        do got = ::read(fd, in.line + in.end, in.room - in.end);
        while (got < 0 && errno == EINTR);
    } else {
        got = ssize_t(std::fread(in.line + in.end, 1, in.room - in.end, in.file));
    }
    if (got <= 0) {
        in.drained = true;
        return false;
    }
    in.end += size_t(got);
    return true;
}

// The next line without its line feed; the last one may have none. False at the end.
bool NextLine(Input& in, char*& line, size_t& n) {
    size_t scanned = 0;  // bytes after in.start known to hold no line feed
    for (;;) {
        char* from = in.line + in.start;
        if (char* lf = in.start + scanned < in.end
                           ? static_cast<char*>(std::memchr(from + scanned, '\n', in.end - in.start - scanned))
                           : nullptr) {
            line = from;
            n = size_t(lf - from);
            in.start += n + 1;
            return true;
        }
        scanned = in.end - in.start;
        if (!Fill(in)) {
            if (in.start == in.end) return false;
            line = in.line + in.start;
            n = in.end - in.start;
            in.start = in.end;
            return true;
        }
    }
}

}  // namespace

namespace {

bool Ends(char const* text, size_t n, char const* delimiter, size_t delimiter_length) {
    return delimiter_length && n >= delimiter_length && std::memcmp(text + n - delimiter_length, delimiter, delimiter_length) == 0;
}

bool IsQuit(char const* text, size_t n) { return n == 5 && strncasecmp(text, "quit;", 5) == 0; }

}  // namespace

std::string_view ReadViewFromFile(OVQL* ovql, Input& in, std::string& text) {
    text.clear();
    in.single = false;
    char const* delimiter = ovql->delimiter;
    size_t const delimiter_length = delimiter ? std::strlen(delimiter) : 0;
    char const first = delimiter_length ? delimiter[0] : '\0';
    // The delimiter's own bytes that could begin it: a text holding no more of them holds no
    // other delimiter.
    size_t own = 0;
    for (size_t i = 0; i < delimiter_length; ++i) own += delimiter[i] == first;
    bool tabs = false, quotes = false;
    size_t firsts = 0;  // bytes of the text that could begin the delimiter
    for (;;) {
        char* line;
        size_t n;
        if (!NextLine(in, line, n)) {
            in.at_end = true;
            break;
        }
        // A NUL inside a line ends it, as the engine would read it.
        for (size_t i = 0; i < n; ++i) {
            char c = line[i];
            firsts += c == first;
            if (uint8_t k = kLineBytes.of[static_cast<unsigned char>(c)]) {
                if (k == kNul) {
                    firsts -= c == first;
                    n = i;
                    break;
                }
                tabs |= k == kTab;
                quotes |= k == kQuote;
            }
        }
        // The indentation of a continued statement is dropped too: a line break reads as one
        // blank.
        while (n > 0 && IsTrimmed(line[n - 1])) --n;
        while (n > 0 && IsTrimmed(*line)) ++line, --n;
        if (n >= 2 && IsComment(line)) continue;
        // A line that is one whole statement by itself, the usual case, is handed on where it
        // lies: the byte after it was read already (its line feed or a blank trimmed off), or
        // is free room behind the bytes read.
        if (text.empty() && n > 0 && !tabs && !quotes && firsts == own && line + n < in.line + in.room &&
            Ends(line, n, delimiter, delimiter_length) && !IsDelimiterStatement(std::string_view(line, n))) {
            if (IsQuit(line, n)) {
                in.at_end = true;
                return {};
            }
            line[n] = '\0';
            in.single = true;
            return {line, n};
        }
        Append(text, line, n);
        bool complete = IsDelimiterStatement(text) || Ends(text.data(), text.size(), delimiter, delimiter_length);
        if (!complete) continue;
        if (tabs)
            for (size_t tab = text.find('\t'); tab != std::string::npos; tab = text.find('\t', tab + 1)) text[tab] = ' ';
        if (IsQuit(text)) {
            text.clear();
            in.at_end = true;
            break;
        }
        // Without quotes, and with the delimiter's first byte only where the ending delimiter
        // holds it, the text is one statement ending there.
        if (!quotes && delimiter_length && !IsDelimiterStatement(text)) in.single = firsts == own;
        break;
    }
    return text;
}

void ReadFromFile(OVQL* ovql, Input& in, std::string& text) {
    std::string_view got = ReadViewFromFile(ovql, in, text);
    if (got.data() != text.data()) text.assign(got);
}

std::string ReadFromFile(OVQL* ovql, Input& in) {
    std::string text;
    ReadFromFile(ovql, in, text);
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
