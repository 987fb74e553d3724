// Helpers for tests that run inside the sandbox launcher (scripts/sandbox): a private /home,
// /dev/shm, /mnt and /tmp, the users system, ovuser1-3, and loopback networking.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ovtest {

// Aborts the test program unless it runs inside the sandbox, so no test ever touches the real
// machine's /home or /dev/shm by being started by hand.
void RequireSandbox();

void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
void MakeDirs(const std::string& path, mode_t mode = 0755);
// Whether a process is still there: a zombie that only waits to be reaped is not.
bool ProcessAlive(pid_t pid);
// A live process of that name (each sandbox has a process tree of its own), or 0.
pid_t ProcessNamed(const std::string& name);
// Removes a tree (rm -rf) below /home, /tmp, /mnt or /dev/shm only.
void RemoveTree(const std::string& path);

// Writes the system's account file with the given INI text.
void WriteAccountFile(const std::string& ini);

struct ChildResult {
    int status = -1;   // raw wait status
    std::string out;   // what the child wrote to standard output
    bool exited() const;
    int code() const;  // exit code, or -1
};
// Sets each entry in this process's environment; a leading '-' on the name unsets it instead.
// Every harness that starts a child takes its env option in this one form.
void ApplyEnv(const std::map<std::string, std::string>& env);
// Runs fn in a forked child with its standard output captured; the child's exit code is fn's
// result. env entries are set (or, with an empty value and a leading '-' on the name, unset)
// in the child before fn runs.
ChildResult RunChild(const std::function<int()>& fn, const std::map<std::string, std::string>& env = {});
// A forked child inherits the test program's standard output already byte-oriented; this gives
// it back the fresh state a started program has, so wide-character output converts as it would.
void FreshStdout();
// Runs a program with arguments and environment additions; captures standard output.
ChildResult RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});

}  // namespace ovtest
