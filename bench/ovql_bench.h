// What the query engine's benchmarks share: an account of their own with a database on its
// drive s, and the line that reports ours beside the peer.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/rounds.h"
#include "core/init.h"

namespace ovbench {

inline void WriteText(std::string const& path, std::string const& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Starts the system as the account ovbench (made under /home, which the sandbox keeps private).
inline void StartAccount(char const* program) {
    mkdir("/home/system", 0755);
    mkdir("/home/system/disks", 0755);
    mkdir("/home/system/disks/s", 0755);
    mkdir("/home/system/disks/s/ovrin", 0755);
    mkdir("/home/system/disks/s/ovrin/config", 0755);
    WriteText("/home/system/disks/s/ovrin/config/account.ini", "[system]\nb_uid = 1\n[ovbench]\nb_uid = 101\n");
    mkdir("/home/ovbench", 0755);
    setenv("b_account", "ovbench", 1);
    static std::string name;
    name = program;
    char* argv[] = {name.data(), nullptr};
    ovrin::t_Init(1, argv, 1, false);
}

// Starts the system as the account ovbench and writes the database's schema file on its drive s.
inline void StartWithDatabase(char const* program, char const* database, std::string const& schema) {
    StartAccount(program);
    mkdir("/home/ovbench/disks/s/ovql", 0755);
    WriteText(std::string("/home/ovbench/disks/s/ovql/") + database + ".schema", schema);
}

inline void Report(char const* what, char const* unit, double amount, std::vector<double> const& ours,
                   std::vector<double> const& peer) {
    std::printf("%s\n  ours %.1f %s, peer %.1f %s (min); ratio = peer time / our time: min %.2f, median %.2f\n", what,
                amount / Min(ours), unit, amount / Min(peer), unit, Min(peer) / Min(ours),
                Median(peer) / Median(ours));
}

}  // namespace ovbench
