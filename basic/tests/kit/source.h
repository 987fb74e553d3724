// Where a statement stands in the BASIC source a translated program was written from, for the
// tests that check the lines the run time reports.
#pragma once

#include <fstream>
#include <string>

namespace kit {

// The line of the file at path that holds text, the nth time it stands there (1-based); -1 when
// it does not.
inline int SourceLine(const std::string& path, const std::string& text, int nth = 1) {
    std::ifstream in(path);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n)
        if (line.find(text) != std::string::npos && --nth == 0) return n;
    return -1;
}

}  // namespace kit
