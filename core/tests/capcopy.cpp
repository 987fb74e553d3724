// A program for the storage tests that they give a capability by its file, or install
// set-user-ID root: it copies the first path to the second as the drivers copy a file, and prints
// the result and errno. Set-user-ID, it first lowers its effective user id to the real one, as
// the BASIC run time does at start.
//
//   ovcapcopy FROM TO
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/storage.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    if (::geteuid() != ::getuid() && ::seteuid(::getuid()) != 0) return 3;
    ovrin::CStorage s;
    errno = 0;
    int r = s.Copy(argv[1], argv[2], "", "");
    std::printf("%d %d\n", r, r ? errno : 0);
    // Out before the exit: the leak check of a set-group-ID run, which cannot read the
    // process's own maps, ends it with a fatal error there.
    std::fflush(stdout);
    return 0;
}
