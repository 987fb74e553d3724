// A program for the storage tests that they give a capability by its file: it copies the first
// path to the second as the drivers copy a file, and prints the result and errno.
//
//   ovcapcopy FROM TO
#include <cerrno>
#include <cstdio>

#include "core/storage.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    ovrin::CStorage s;
    errno = 0;
    int r = s.Copy(argv[1], argv[2], "", "");
    std::printf("%d %d\n", r, r ? errno : 0);
    return 0;
}
