// Children in tests report what they saw as "key=value" lines on standard output.
#pragma once

#include <map>
#include <sstream>
#include <string>

namespace ovtest {

inline std::map<std::string, std::string> Values(const std::string& out) {
    std::map<std::string, std::string> m;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        auto eq = line.find('=');
        if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return m;
}

}  // namespace ovtest
