// What the script interpreter's benchmarks share: where the programs of the build are, the
// script and result files they write and read, and starting a program on them.
#pragma once

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// In a forked child: runs argv (looked up in PATH) in the folder dir; never returns.
[[noreturn]] inline void ExecIn(const std::string& dir, const std::vector<std::string>& argv) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

}  // namespace ovbench
