// What the script interpreter's benchmarks share: where the programs of the build are, and the
// script and result files they write and read.
#pragma once

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace ovbench {

// The folder of the running benchmark, where ovexec is built beside it.
inline std::string BinDir() {
    char self[4096] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string p(self, n > 0 ? size_t(n) : 0);
    return p.substr(0, p.rfind('/') + 1);
}

inline void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace ovbench
