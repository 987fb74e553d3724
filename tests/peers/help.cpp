// Stands in for the help command, and for any command a test wants to watch: each call appends
// one line to the file named by OVHELP_LOG (/tmp/help.log by default): the name it was called
// by, then each argument between brackets. Called by a name "exitN" it ends with status N;
// called as "showenv" it logs NAME=value (or NAME unset) for each argument instead.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    const char* self = std::strrchr(argv[0], '/');
    self = self ? self + 1 : argv[0];
    const bool showEnv = std::strcmp(self, "showenv") == 0;
    std::string line = self;
    for (int i = 1; i < argc; ++i) {
        line += " [";
        if (showEnv) {
            const char* v = std::getenv(argv[i]);
            line += argv[i];
            line += v ? std::string("=") + v : std::string(" unset");
        } else {
            line += argv[i];
        }
        line += "]";
    }
    line += "\n";
    const char* log = std::getenv("OVHELP_LOG");
    FILE* out = std::fopen(log && *log ? log : "/tmp/help.log", "ab");
    if (!out) return 100;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fclose(out);
    if (std::strncmp(self, "exit", 4) == 0 && self[4]) return std::atoi(self + 4);
    return 0;
}
