// The two readers of statement texts. Both gather lines until the handle's current delimiter
// ends the text, so a trigger body written under DELIMITER // arrives whole, and both drop
// "--" comment lines so a comment never swallows the statement after it.
#include <readline/history.h>
#include <readline/readline.h>
#include <strings.h>
#include <unistd.h>
#include <emmintrin.h>

#include <cerrno>
#include <cstdint>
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

// The bytes of a line the file reader looks for: the line feed ends it, a NUL ends its text, a
// TAB becomes a blank, a quote may hide the delimiter.
enum : uint8_t { kNul = 1, kTab = 2, kQuote = 3, kLineFeed = 4 };
struct LineBytes {
    uint8_t of[256] = {};
    constexpr LineBytes() {
        of[0] = kNul;
        of['\t'] = kTab;
        of['\''] = of['"'] = kQuote;
        of['\n'] = kLineFeed;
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
    int const fd = fileno(in.file);
    if (fd >= 0) {
        do got = ::read(fd, in.line + in.end, in.room - in.end);
        while (got < 0 && errno == EINTR);
    } else {
        got = ssize_t(std::fread(in.line + in.end, 1, in.room - in.end, in.file));
    }
    if (got <= 0) {
        // A read that failed (a folder, an I/O error) is no end of the statements: the run
        // must not look as if they all ran.
        if (got < 0) in.error = errno ? errno : EIO;
        else if (fd < 0 && std::ferror(in.file)) in.error = errno ? errno : EIO;
        in.drained = true;
        return false;
    }
    in.end += size_t(got);
    return true;
}

// What the file reader learns of a line's text (up to its first NUL) as it looks for its end.
struct LineScan {
    char first;           // the delimiter's first byte
    size_t firsts = 0;    // bytes of the text equal to it
    bool tabs = false;
    bool quotes = false;
};

// The next line without its line feed, its text cut at a NUL; the last one may have none. The
// line's end and its bytes are found in one pass. False at the end.
bool NextLine(Input& in, char*& line, size_t& n, LineScan& scan) {
    size_t scanned = 0;      // bytes after in.start looked at
    size_t text = SIZE_MAX;  // where a NUL cut the text
    for (;;) {
        char* from = in.line + in.start;
        size_t const have = in.end - in.start;
        // After a NUL the rest of the line is passed over unread.
        if (text != SIZE_MAX && scanned < have) {
            if (char const* lf = static_cast<char const*>(std::memchr(from + scanned, '\n', have - scanned))) {
                line = from;
                n = text;
                in.start += size_t(lf - from) + 1;
                return true;
            }
            scanned = have;
        }
        // Sixteen bytes at a time while sixteen are there: the line feed or NUL that ends the
        // text, and the TABs, quotes and delimiter bytes before it, in a few vector compares.
        while (scanned + 16 <= have) {
            __m128i const bytes = _mm_loadu_si128(reinterpret_cast<__m128i const*>(from + scanned));
            auto const equal = [&](char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
            auto const mask = [](__m128i m) { return unsigned(_mm_movemask_epi8(m)); };
            unsigned const ends = mask(_mm_or_si128(equal('\n'), equal('\0')));
            unsigned const before = ends ? (1u << __builtin_ctz(ends)) - 1 : 0xFFFFu;
            for (unsigned firsts = mask(equal(scan.first)) & before; firsts; firsts &= firsts - 1) ++scan.firsts;
            // TABs and quotes are rare: one test tells whether either kind is there at all.
            __m128i const tabs = equal('\t'), quotes = _mm_or_si128(equal('\''), equal('"'));
            if (mask(_mm_or_si128(tabs, quotes)) & before) {
                scan.tabs |= (mask(tabs) & before) != 0;
                scan.quotes |= (mask(quotes) & before) != 0;
            }
            if (!ends) {
                scanned += 16;
                continue;
            }
            scanned += size_t(__builtin_ctz(ends));
            if (from[scanned] == '\n') {
                line = from;
                n = scanned;
                in.start += scanned + 1;
                return true;
            }
            text = scanned;
            break;
        }
        while (text == SIZE_MAX && scanned < have) {
            char c = from[scanned];
            uint8_t k = kLineBytes.of[static_cast<unsigned char>(c)];
            if (k == 0) {
                scan.firsts += c == scan.first;
                ++scanned;
                continue;
            }
            if (k == kLineFeed) {
                line = from;
                n = scanned;
                in.start += scanned + 1;
                return true;
            }
            if (k == kNul) {
                text = scanned;
                break;
            }
            scan.firsts += c == scan.first;
            scan.tabs |= k == kTab;
            scan.quotes |= k == kQuote;
            ++scanned;
        }
        if (text != SIZE_MAX && scanned < have) continue;
        if (!Fill(in)) {
            if (in.start == in.end) return false;
            line = in.line + in.start;
            n = in.end - in.start;
            if (text < n) n = text;
            in.start = in.end;
            return true;
        }
    }
}

}  // namespace

namespace {

// Compared a byte at a time: the delimiter is short, most often one byte.
bool Ends(char const* text, size_t n, char const* delimiter, size_t delimiter_length) {
    if (delimiter_length == 1) return n > 0 && text[n - 1] == delimiter[0];
    if (delimiter_length == 0 || n < delimiter_length) return false;
    text += n - delimiter_length;
    for (size_t i = 0; i < delimiter_length; ++i)
        if (text[i] != delimiter[i]) return false;
    return true;
}

bool IsQuit(char const* text, size_t n) { return n == 5 && strncasecmp(text, "quit;", 5) == 0; }

}  // namespace

std::string_view ReadViewFromFile(OVQL* ovql, Input& in, std::string& text) {
    text.clear();
    in.single = false;
    char const* delimiter = ovql->delimiter;
    // A delimiter is a byte or two: counted here, where the C library's strlen would cost more
    // than the rest of a short line.
    size_t delimiter_length = 0;
    // The delimiter's own bytes that could begin it: a text holding no more of them holds no
    // other delimiter.
    size_t own = 0;
    char const first = delimiter ? delimiter[0] : '\0';
    if (delimiter && delimiter[0] && !delimiter[1]) delimiter_length = own = 1;
    else if (delimiter)
        for (; delimiter[delimiter_length]; ++delimiter_length) own += delimiter[delimiter_length] == first;
    LineScan scan;
    scan.first = first;
    for (;;) {
        char* line;
        size_t n;
        if (!NextLine(in, line, n, scan)) {
            in.at_end = true;
            break;
        }
        // The indentation of a continued statement is dropped too: a line break reads as one
        // blank.
        while (n > 0 && IsTrimmed(line[n - 1])) --n;
        while (n > 0 && IsTrimmed(*line)) ++line, --n;
        if (n >= 2 && IsComment(line)) continue;
        // A line that is one whole statement by itself, the usual case, is handed on where it
        // lies: the byte after it was read already (its line feed or a blank trimmed off), or
        // is free room behind the bytes read.
        if (text.empty() && n > 0 && !scan.tabs && !scan.quotes && scan.firsts == own && line + n < in.line + in.room &&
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
        if (scan.tabs)
            for (size_t tab = text.find('\t'); tab != std::string::npos; tab = text.find('\t', tab + 1)) text[tab] = ' ';
        if (IsQuit(text)) {
            text.clear();
            in.at_end = true;
            break;
        }
        // Without quotes, and with the delimiter's first byte only where the ending delimiter
        // holds it, the text is one statement ending there.
        if (!scan.quotes && delimiter_length && !IsDelimiterStatement(text)) in.single = scan.firsts == own;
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
