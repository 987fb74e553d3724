// The start of a benchmark of the BASIC statements: it runs inside scripts/sandbox only, writes
// an account file for ovuser1, works in that account's drive s and starts the run time as a
// translated program does.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "basic/runtime.h"

namespace ovbench {

inline const char* const kBasicDisk = "/home/ovuser1/disks/s";

// False (with the reason on standard error) when the benchmark must not or cannot run. curses:
// the run time starts as a program built with its curses flag does.
inline bool BasicStart(int argc, char** argv, const char* name, bool curses = false) {
    if (!std::getenv("OVRIN_IN_SANDBOX")) {
        std::fprintf(stderr, "run me inside scripts/sandbox\n");
        return false;
    }
    if (std::system("mkdir -p /home/system/disks/s/ovrin/config /home/ovuser1/disks/s") != 0) return false;
    FILE* acc = std::fopen("/home/system/disks/s/ovrin/config/account.ini", "w");
    if (!acc) return false;
    std::fputs("[system]\nb_uid = 1\n[ovuser1]\nb_uid = 101\n", acc);
    std::fclose(acc);
    ::setenv("b_account", "ovuser1", 1);
    if (::chdir(kBasicDisk) != 0) return false;
    ::setenv("PWD", kBasicDisk, 1);
    ovrin::Error.szSource = name;
    ovrin::Error.szProcedure = "main";
    ovrin::b_Init(argc, argv, curses);
    return true;
}

}  // namespace ovbench
