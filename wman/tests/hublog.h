// Reading what the panelhub stand-in logged and what a client program noted: the request frames
// as hex with their length words, their opcodes, and the values of "key=value" lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace ovtest {

inline std::string HubHex(const std::string& s) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// 32-bit little-endian words as bytes.
inline std::string HubWords(std::initializer_list<uint32_t> words) {
    std::string s;
    for (uint32_t v : words)
        for (int i = 0; i < 4; ++i) s += char(v >> (8 * i));
    return s;
}

// The lines of a file, in order.
inline std::vector<std::string> FileLines(const std::string& path) {
    std::vector<std::string> out;
    std::string all = ReadFile(path);
    size_t pos = 0;
    while (pos < all.size()) {
        size_t nl = all.find('\n', pos);
        if (nl == std::string::npos) nl = all.size();
        out.push_back(all.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

// The request frames the stand-in logged ("> HEX" lines), as hex with their length words.
inline std::vector<std::string> HubFrames(const std::string& log) {
    std::vector<std::string> out;
    for (const std::string& line : FileLines(log))
        if (line.compare(0, 2, "> ") == 0) out.push_back(line.substr(2));
    return out;
}

// The opcodes of the logged frames, in order.
inline std::string HubOpcodes(const std::string& log) {
    std::string ops;
    for (const std::string& f : HubFrames(log)) ops += char(std::stoi(f.substr(8, 2), nullptr, 16));
    return ops;
}

// Every value a key took in a log, in order.
inline std::vector<std::string> AllValues(const std::string& log, const std::string& key) {
    std::vector<std::string> out;
    for (const std::string& line : FileLines(log))
        if (line.compare(0, key.size() + 1, key + "=") == 0) out.push_back(line.substr(key.size() + 1));
    return out;
}

}  // namespace ovtest
