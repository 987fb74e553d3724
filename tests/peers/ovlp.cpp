// Stands in for the print command ovlp: records its arguments, each followed by a NUL byte, in
// the file named by OVLP_LOG (/tmp/ovlp.args by default), and copies the file of its "--in="
// argument beside it (the log's name plus ".in"), so a test sees what would have been printed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    const char* log = std::getenv("OVLP_LOG");
    std::string path = log && *log ? log : "/tmp/ovlp.args";
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return 1;
    std::string in;
    for (int i = 1; i < argc; ++i) {
        std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, out);
        if (std::strncmp(argv[i], "--in=", 5) == 0) in = argv[i] + 5;
    }
    std::fclose(out);
    if (in.empty()) return 0;
    FILE* src = std::fopen(in.c_str(), "rb");
    if (!src) return 2;
    FILE* dst = std::fopen((path + ".in").c_str(), "wb");
    if (!dst) return 3;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, src)) > 0) std::fwrite(buf, 1, n, dst);
    std::fclose(src);
    std::fclose(dst);
    return 0;
}
