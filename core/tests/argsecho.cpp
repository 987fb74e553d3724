// A program for the command fuzz test: it writes each of its arguments, each followed by a NUL
// byte, to the file named by OVARGS_OUT, so the test can see exactly what the shell handed it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    const char* out = std::getenv("OVARGS_OUT");
    if (!out) return 2;
    FILE* fp = std::fopen(out, "wb");
    if (!fp) return 3;
    for (int i = 1; i < argc; ++i) std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, fp);
    return std::fclose(fp) == 0 ? 0 : 4;
}
