/*
 * Keeps test programs inside the sandbox and gives them file helpers, process lookups through
 * /proc and forked children. RunChild and RunProgram both go through forkCapture, which collects
 * the child's standard output from a pipe until it ends and then reaps the child. Their
 * environment changes are made after the fork, so the test's own environment stays as it was.
 */
#include "tests/support/sandbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ovtest {

namespace {
// Its constructor runs during static initialization, so a program linked with this code stops
// before main when it is outside the sandbox.
struct SandboxCheck {
    SandboxCheck() { RequireSandbox(); }
} check;

// The child function should end the process itself; if it returns, the exit code is 127. Standard
// error is not captured.
ChildResult forkCapture(const std::function<void()>& child) {
    int p[2];
    if (::pipe(p) != 0) throw std::runtime_error("pipe failed");
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(p[0]);
        ::dup2(p[1], 1);
        ::close(p[1]);
        child();
        std::fflush(nullptr);
        ::_exit(127);
    }
    ::close(p[1]);
    ChildResult r;
    char buf[4096];
    // The pipe ends only when its last writer has closed it, so a background process that
    // inherited standard output keeps this loop waiting. Reaping first could deadlock with a child
    // blocked on a full pipe.
    for (;;) {
        ssize_t n = ::read(p[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        r.out.append(buf, size_t(n));
    }
    ::close(p[0]);
    while (::waitpid(pid, &r.status, 0) < 0 && errno == EINTR) {
    }
    return r;
}
}  // namespace

void RequireSandbox() {
    const char* v = std::getenv("OVRIN_IN_SANDBOX");
    if (!v || std::strcmp(v, "1") != 0) {
        std::fprintf(stderr, "this test must run inside scripts/sandbox (ctest does that)\n");
        std::_Exit(2);
    }
}

void WriteFile(const std::string& path, const std::string& content, mode_t mode) {
    std::filesystem::path p(path);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    // An existing file is replaced whole, and the chmod afterwards sets the exact mode whatever
    // the umask is.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(content.data(), std::streamsize(content.size()));
    f.close();
    ::chmod(path.c_str(), mode);
}

std::string ReadFile(const std::string& path) {
    // A file that cannot be opened reads as an empty string, which ProcessAlive relies on for a
    // pid that has gone.
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool Exists(const std::string& path) {
    struct stat st;
    // With lstat a dangling symbolic link exists too.
    return ::lstat(path.c_str(), &st) == 0;
}

bool ProcessAlive(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The name in parentheses may itself hold a ')', so the last one counts: in "12 (a) b) S" it
    // is at 8 and the state at 10. A zombie is not alive.
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

pid_t ProcessNamed(const std::string& name) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        // Entries that are not numbers give 0 and are skipped. The kernel cuts comm to 15
        // characters, so a longer name never matches.
        const pid_t pid = pid_t(std::atol(e.path().filename().c_str()));
        if (pid > 0 && ReadFile(e.path().string() + "/comm") == name + "\n" && ProcessAlive(pid)) return pid;
    }
    return 0;
}

void MakeDirs(const std::string& path, mode_t mode) {
    std::filesystem::create_directories(path);
    ::chmod(path.c_str(), mode);
}

void RemoveTree(const std::string& path) {
    for (const char* root : {"/home/", "/tmp/", "/mnt/", "/dev/shm/"})
        if (path.rfind(root, 0) == 0 && path.size() > std::strlen(root)) {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
            return;
        }
    throw std::runtime_error("RemoveTree outside the sandbox roots: " + path);
}

void WriteAccountFile(const std::string& ini) {
    WriteFile("/home/system/disks/s/ovrin/config/account.ini", ini);
}

bool ChildResult::exited() const { return WIFEXITED(status); }
// A child ended by a signal gives -1.
int ChildResult::code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

ChildResult RunChild(const std::function<int()>& fn, const std::map<std::string, std::string>& env) {
    return forkCapture([&] {
        ApplyEnv(env);
        int rc = fn();
        std::fflush(nullptr);
        ::_exit(rc);
    });
}

void ApplyEnv(const std::map<std::string, std::string>& env) {
    // The map is sorted and '-' comes before letters, so with both "-A" and "A" present A ends up
    // set.
    for (const auto& [k, v] : env) {
        if (!k.empty() && k[0] == '-') ::unsetenv(k.c_str() + 1);
        else ::setenv(k.c_str(), v.c_str(), 1);
    }
}

void FreshStdout() {
    std::fflush(stdout);
    // With a null name freopen keeps the same file; on failure the stream is closed, so the
    // process ends with 97.
    if (!std::freopen(nullptr, "w", stdout)) ::_exit(97);
}

ChildResult RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    return forkCapture([&] {
        ApplyEnv(env);
        std::vector<char*> a;
        for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        ::execvp(a[0], a.data());
        std::perror("exec");
        ::_exit(127);
    });
}

}  // namespace ovtest
