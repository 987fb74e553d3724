// Starting a program the way the benchmarks time it: standard input an empty pipe, standard
// output read to its end. Shared by the benchmarks that spawn programs again and again.
#pragma once

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace ovbench {

// Runs argv (a name without '/' is looked up in PATH); returns its exit code (128 plus the
// signal that ended it, -1 when it could not start) and, when out is given, its standard output;
// when usage is given, the resources the program used.
inline int Spawn(const std::vector<std::string>& argv, std::string* out = nullptr, struct rusage* usage = nullptr) {
    int in[2], o[2];
    if (::pipe(in) || ::pipe(o)) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, o[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, o[0]);
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(in[1]);
    ::close(o[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(o[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    ::close(o[0]);
    if (rc != 0) return -1;
    int status;
    struct rusage ru = {};
    ::wait4(pid, &status, 0, &ru);
    if (usage) *usage = ru;
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace ovbench
