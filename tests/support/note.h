// The "key=value" lines a test driver program on a terminal writes for its test to read back
// (see report.h): standard error until the driver opens the file the test named.
#pragma once

#include <cstdio>
#include <string>

namespace ovtest {

inline FILE*& NoteFile() {
    static FILE* file = stderr;
    return file;
}

inline void note(const std::string& key, const std::string& value) {
    std::fprintf(NoteFile(), "%s=%s\n", key.c_str(), value.c_str());
    std::fflush(NoteFile());
}
inline void note(const std::string& key, long value) { note(key, std::to_string(value)); }

}  // namespace ovtest
