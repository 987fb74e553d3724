// What the tests of the file statements share: a fresh account ovuser1 whose drive s is the
// working directory of the test and of the kit programs it starts, and their environment.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "basic/tests/kit/runner.h"
#include "tests/support/sandbox.h"

namespace kit {

inline const std::string kDisk = "/home/ovuser1/disks/s/";

// False when the working directory cannot be set.
inline bool FreshDisk() {
    ovtest::RequireSandbox();
    ovtest::WriteAccountFile("[system]\nb_uid = 1\n[ovuser1]\nb_uid = 101\n");
    ovtest::RemoveTree("/home/ovuser1");
    ovtest::MakeDirs(kDisk);
    if (::chdir(kDisk.c_str()) != 0) return false;
    ::setenv("PWD", kDisk.c_str(), 1);
    return true;
}

// Removes the users' folders in /dev/shm that hold session objects whose usual names were held,
// and the objects an earlier build made under names of a session's own (the usual name, a dot and
// random digits).
inline void RemoveOwnObjectNames() {
    std::vector<std::string> names;
    if (DIR* d = ::opendir("/dev/shm")) {
        while (struct dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.rfind("ovrin-u", 0) == 0 || (name.rfind("ovrin-", 0) == 0 && name.find('.') != std::string::npos))
                names.push_back("/dev/shm/" + name);
        }
        ::closedir(d);
    }
    for (const std::string& path : names) ovtest::RemoveTree(path);
}

// The names in a folder, each followed by a space, in the order the folder gives them.
inline std::string ShmFolderEntries(const std::string& folder) {
    std::string names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (struct dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names += std::string(e->d_name) + " ";
        ::closedir(d);
    }
    return names;
}

inline std::map<std::string, std::string> DiskEnv() {
    return {{"b_account", "ovuser1"}, {"LANG", "C.UTF-8"}, {"-LC_ALL", ""},   {"-b_master", ""},
            {"-b_uid", ""},           {"-b_maxfiles", ""}, {"-b_opennl", ""}};
}

// A scenario of a kit program (its first argument) run on the account of the disk.
inline Result RunScenario(const std::string& program, const std::string& build, const std::string& scenario,
                          int timeoutSeconds = 60) {
    Options o;
    o.args = {scenario};
    o.env = DiskEnv();
    o.timeoutSeconds = timeoutSeconds;
    return RunProgram(program, build, o);
}

// The output of these lines, each ended as the terminal layer ends a line.
inline std::string Lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\r\n";
    return out;
}

// Runs a program of the kit on the disk, in the disk's environment with env added ("-NAME":
// removed).
inline Result RunOnDisk(const std::string& program, const std::string& build, std::vector<std::string> args,
                        const std::map<std::string, std::string>& env = {}) {
    Options o;
    o.args = std::move(args);
    o.env = DiskEnv();
    for (const auto& [k, v] : env) o.env[k] = v;
    o.timeoutSeconds = 60;
    return RunProgram(program, build, o);
}

inline bool Has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

inline std::string Failure(const Result& r) { return "out: " + r.out + "\nerr: " + r.err; }

}  // namespace kit
