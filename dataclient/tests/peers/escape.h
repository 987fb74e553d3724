// How the data server's test stand-in writes a request body in its log, shared with the tests
// that read the log.
#pragma once

#include <cstdio>
#include <string>

namespace dcltest {

// Bytes outside 32-126, and the backslash, as \xNN.
inline std::string Escape(std::string const& s) {
    std::string out;
    char part[8];
    for (unsigned char c : s) {
        if (c >= 32 && c <= 126 && c != '\\') out += char(c);
        else {
            std::snprintf(part, sizeof part, "\\x%02X", c);
            out += part;
        }
    }
    return out;
}

}  // namespace dcltest
