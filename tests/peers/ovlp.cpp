// Stands in for the print command ovlp: records its arguments, each followed by a NUL byte, in
// the file named by OVLP_LOG (/tmp/ovlp.args by default), and copies the file of its "--in="
// argument beside it (the log's name plus ".in"), so a test sees what would have been printed.
//
// With OVLP_APPEND set, each run is added to the log instead, as the number of its arguments in
// decimal and a NUL byte, then the arguments: a test reads every run in order. An "--in=" that
// names an open descriptor (/dev/fd/N, as the report printer hands its reports) is logged with
// the file that descriptor holds after it, in parentheses. With
// OVLP_STATUS_FILE naming a file that exists, the stand-in ends with the number that file holds
// (after logging), so a test can make printing fail and succeed again while its caller runs.
// With OVLP_MESSAGE set, the stand-in writes it on its standard error before it ends, as a
// print command tells why it failed.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int statusWanted() {
    const char* name = std::getenv("OVLP_STATUS_FILE");
    if (!name || !*name) return 0;
    FILE* f = std::fopen(name, "r");
    if (!f) return 0;
    int status = 0;
    if (std::fscanf(f, "%d", &status) != 1) status = 0;
    std::fclose(f);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const char* log = std::getenv("OVLP_LOG");
    std::string path = log && *log ? log : "/tmp/ovlp.args";
    const char* append = std::getenv("OVLP_APPEND");
    const bool appending = append && *append;
    FILE* out = std::fopen(path.c_str(), appending ? "ab" : "wb");
    if (!out) return 1;
    if (appending) {
        std::string count = std::to_string(argc - 1);
        std::fwrite(count.c_str(), 1, count.size() + 1, out);
    }
    std::string in;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (std::strncmp(argv[i], "--in=", 5) == 0) {
            in = argv[i] + 5;
            char target[PATH_MAX];
            ssize_t n = in.rfind("/dev/fd/", 0) == 0 ? ::readlink(in.c_str(), target, sizeof target - 1) : -1;
            if (appending && n > 0) arg += " (" + std::string(target, size_t(n)) + ")";
        }
        std::fwrite(arg.c_str(), 1, arg.size() + 1, out);
    }
    std::fclose(out);
    int status = statusWanted();
    if (const char* message = std::getenv("OVLP_MESSAGE"); message && *message) std::fputs(message, stderr);
    if (in.empty()) return status;
    FILE* src = std::fopen(in.c_str(), "rb");
    if (!src) return 2;
    FILE* dst = std::fopen((path + ".in").c_str(), "wb");
    if (!dst) return 3;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, src)) > 0) std::fwrite(buf, 1, n, dst);
    std::fclose(src);
    std::fclose(dst);
    return status;
}
