// What rowmend's tests share: tagged items as bytes, the files the test program builds from them,
// and runs of rowmend itself with the build's dcheck first on the PATH.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "basic/tests/kit/disk.h"
#include "basic/tests/kit/runner.h"
#include "tests/support/sandbox.h"
#include "tests/support/tmux.h"

namespace rowmend {

// ---- Items.
inline std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += char(b);
    return s;
}
inline std::string Int16(int v) { return Bytes({1, v & 0xFF, (v >> 8) & 0xFF}); }
// A tag-4 string whose length byte says stored.
inline std::string Str4(const std::string& text, int stored) { return Bytes({4, stored}) + text; }
inline std::string Str4(const std::string& text) { return Str4(text, int(text.size())); }
// A tag-5 string whose four length bytes say stored.
inline std::string Str5(const std::string& text, uint32_t stored) {
    return Bytes({5, int(stored & 0xFF), int((stored >> 8) & 0xFF), int((stored >> 16) & 0xFF), int(stored >> 24)}) +
           text;
}
inline std::string Str5(const std::string& text) { return Str5(text, uint32_t(text.size())); }
inline const std::string kEnd(1, '\0');
// Zero fill up to the record length.
inline std::string Fill(std::string s, size_t length) {
    s.resize(length, '\0');
    return s;
}

inline std::string Hex(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : s) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// ---- Files, through the test program (bin/kit/rowkit_bcd).
struct Record {
    std::string key;  // the key, or the record number of a direct file
    std::string bytes;
};

// Lines of the test program's MAKE file for one file and its records.
inline std::string FileLines(const std::string& kind, const std::string& name, const std::string& sizes,
                             const std::vector<Record>& records) {
    std::string text = kind + "\t" + name + "\t" + sizes + "\n";
    for (const Record& r : records) text += "rec\t" + r.key + "\t" + Hex(r.bytes) + "\n";
    return text;
}

inline kit::Result Kit(const std::vector<std::string>& args) { return kit::RunOnDisk("rowkit", "bcd", args); }

// Builds the files of the lines (see FileLines); false when the program failed.
inline bool Make(const std::string& lines) {
    static int n = 0;
    const std::string path = "/tmp/rowmend-make-" + std::to_string(++n);
    ovtest::WriteFile(path, lines);
    return Kit({"MAKE", path}).code() == 0;
}

// The records of a keyed or direct file as the test program shows them: key or number, bytes up
// to the zero fill, and what MAT READ KEY makes of them.
inline std::string Dump(const std::string& name) { return Kit({"DUMP", name}).out; }

// A message file of the system account as rowmend reads it: record n + 1 holds message n.
inline bool MessageFile(const std::string& name, const std::map<int, std::string>& messages) {
    std::vector<Record> records;
    for (const auto& [n, text] : messages) records.push_back({std::to_string(n + 1), text});
    return Make(FileLines("direct", name, "80", records));
}

// The PATH of rowmend's runs: the build's programs (dcheck among them) first.
inline std::string BinPath() {
    const char* path = std::getenv("PATH");
    std::string dir = ovtest::ProgramDir();
    dir.pop_back();
    return dir + ":" + (path ? path : "/usr/bin:/bin");
}

inline kit::Result RunRowmend(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    kit::Options o;
    o.args = std::move(args);
    o.env = kit::DiskEnv();
    o.env["PATH"] = BinPath();
    o.env["-b_lang"] = "";
    for (const auto& [k, v] : env) o.env[k] = v;
    o.timeoutSeconds = 120;
    return kit::RunPath(ovtest::ProgramDir() + "rowmend", o);
}

}  // namespace rowmend
