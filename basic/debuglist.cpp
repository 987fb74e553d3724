// The debugger's listing commands: list and ln, and the character set the source is read in.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "basic/debugger.h"
#include "basic/numeric.h"

namespace ovrin {

namespace {

// The words of a command's argument text, a run of spaces counting as one separator.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    size_t i = 0;
    for (;;) {
        i = text.find_first_not_of(' ', i);
        if (i == std::string::npos) break;
        size_t e = text.find(' ', i);
        out.push_back(text.substr(i, e == std::string::npos ? std::string::npos : e - i));
        if (e == std::string::npos) break;
        i = e;
    }
    return out;
}

// A line number or count the user typed; false when it is no number.
bool lineNumber(const std::string& word, long& n) {
    if (!Nbr(word.c_str())) return false;
    errno = 0;
    n = std::strtol(word.c_str(), nullptr, 10);
    if (n > INT_MAX) n = INT_MAX;
    if (n < INT_MIN) n = INT_MIN;
    return true;
}

bool prefixOf(const std::string& word, const char* name) { return std::string(name).compare(0, word.size(), word) == 0; }

std::string lowered(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

}  // namespace

void CDebug::CmdList(const std::string& rest, int& position, bool next) {
    std::vector<std::string> w = words(rest);
    if (w.size() > (next ? 0u : 2u)) {
        Write("Unexpected argument.\r");
        return;
    }
    // An empty line after a listing goes on with it.
    sLastCommand = "ln";
    long start = 0;
    long count = iListCount;
    if (!w.empty()) {
        if (!lineNumber(w[0], start)) {
            Write("Invalid line position.\r");
            return;
        }
    } else {
        start = position != 0 ? position : Error.iSourceLine - 5;
    }
    if (start < 1) start = 1;
    if (!next) {
        count = 10;
        if (w.size() > 1 && !lineNumber(w[1], count)) {
            Write("Invalid line count.\r");
            return;
        }
        if (count < 1) count = 1;
        iListCount = int(count);
    }
    // Past the largest line there is nothing to list; the sum below must not overflow.
    if (count > INT_MAX - start) count = INT_MAX - start;
    int after = List(int(start), int(count));
    if (after > 0) position = after;
}

void CDebug::CmdSource(const std::string& rest) {
    std::vector<std::string> w = words(rest);
    if (w.size() > 1) {
        Write("Unexpected argument.\r");
        return;
    }
    std::string word = lowered(w.empty() ? std::string() : w[0]);
    if (word == "x" || prefixOf(word, "ovrin")) {
        iCharSet = 512;
        Write("Source code character set is Ovrin\r");
    } else if (word == "u" || prefixOf(word, "utf8")) {
        iCharSet = 1024;
        Write("Source code character set is UTF8\r");
    } else {
        Write("Unknown character set\r");
    }
}

}  // namespace ovrin
