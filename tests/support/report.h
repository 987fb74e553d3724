// Children on a terminal report through a file, since their standard output is the screen:
// "key=value" lines appended one at a time, read back by the test as a map.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "tests/support/sandbox.h"
#include "tests/support/values.h"

namespace ovtest {

struct Report {
    std::string path;
    explicit Report(const std::string& name) : path("/tmp/" + name + ".report") { RemoveTree(path); }
    void Put(const std::string& key, long value) const { Put(key, std::to_string(value)); }
    void Put(const std::string& key, const std::string& value) const {
        FILE* f = std::fopen(path.c_str(), "a");
        if (!f) std::_Exit(98);
        std::fprintf(f, "%s=%s\n", key.c_str(), value.c_str());
        std::fclose(f);
    }
    std::map<std::string, std::string> Values() const { return ovtest::Values(ReadFile(path)); }
};

}  // namespace ovtest
