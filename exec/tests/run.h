// Runs ovexec as a real process on script files in a work folder of the sandbox, with the help
// stand-in installed as the help command and, under several names, as the commands the scripts
// start (first in PATH); they log their arguments to one file the tests read.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace extest {

inline std::string BinDir() {
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string p(self, n > 0 ? size_t(n) : 0);
    return p.substr(0, p.rfind('/') + 1);
}

struct Result {
    int status = -1;
    std::string out, err;
    int code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
    bool signaled() const { return WIFSIGNALED(status); }
};

// One work folder per test: scripts, the command log and the commands' folder.
class Work {
public:
    explicit Work(const std::string& name) : dir_("/home/extest/" + name) {
        ovtest::RequireSandbox();
        ovtest::RemoveTree(dir_);
        ovtest::MakeDirs(dir_ + "/bin");
        for (const char* cmd : {"log", "copy", "exit1", "exit3", "showenv", "prog", "echoarg"}) Command(cmd);
        ovtest::MakeDirs("/home/system/disks/s/ovrin/bin");
        const std::string help = "/home/system/disks/s/ovrin/bin/help";
        unlink(help.c_str());
        if (symlink((BinDir() + "peer_help").c_str(), help.c_str()) != 0) throw std::runtime_error("symlink");
    }
    const std::string& dir() const { return dir_; }
    std::string log() const { return dir_ + "/commands.log"; }
    std::string Log() const { return ovtest::Exists(log()) ? ovtest::ReadFile(log()) : std::string(); }
    // Another name for the logging command in the commands' folder.
    void Command(const std::string& name) const {
        const std::string link = dir_ + "/bin/" + name;
        unlink(link.c_str());
        if (symlink((BinDir() + "peer_help").c_str(), link.c_str()) != 0) throw std::runtime_error("symlink");
    }
    // Later runs start the program as this Linux user instead of root.
    void AsUser(uid_t uid, gid_t gid) {
        uid_ = uid;
        gid_ = gid;
        ::chmod(dir_.c_str(), 0777);
    }
    // Later runs read this text from a pipe on standard input instead of /dev/null.
    void Input(const std::string& text) {
        input_ = text;
        piped_ = true;
        // A program that ends without reading must not end the test with it.
        std::signal(SIGPIPE, SIG_IGN);
    }
    std::string Script(const std::string& name, const std::string& text) const {
        ovtest::WriteFile(dir_ + "/" + name, text);
        return name;
    }
    // ovexec with its arguments, run in the work folder; standard output and error are files.
    Result Run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
               const std::string& program = "ovexec") const {
        return Finish(Start(args, env, program));
    }
    // The same, started: its pid, for Finish.
    pid_t Start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                const std::string& program = "ovexec") const {
        const std::string outPath = dir_ + "/.out", errPath = dir_ + "/.err";
        int pipeFds[2] = {-1, -1};
        if (piped_ && pipe(pipeFds) != 0) throw std::runtime_error("pipe");
        const pid_t pid = fork();
        if (pid < 0) throw std::runtime_error("fork");
        if (pid == 0) {
            if (chdir(dir_.c_str()) != 0) _exit(120);
            if (piped_) close(pipeFds[1]);
            std::signal(SIGPIPE, SIG_DFL);
            int in = piped_ ? pipeFds[0] : open("/dev/null", O_RDONLY);
            int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0 || err < 0) _exit(121);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            setenv("PATH", (dir_ + "/bin:" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")).c_str(), 1);
            setenv("OVHELP_LOG", log().c_str(), 1);
            setenv("PWD", dir_.c_str(), 1);
            unsetenv("ovwm");
            unsetenv("b_ovwm");
            ovtest::ApplyEnv(env);
            if (uid_ != 0 && (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0)) _exit(122);
            std::vector<std::string> argv{BinDir() + program};
            argv.insert(argv.end(), args.begin(), args.end());
            std::vector<char*> cargs;
            for (auto& a : argv) cargs.push_back(a.data());
            cargs.push_back(nullptr);
            execv(cargs[0], cargs.data());
            _exit(127);
        }
        if (piped_) {
            close(pipeFds[0]);
            // The program may end without reading it all.
            for (size_t at = 0; at < input_.size();) {
                const ssize_t n = write(pipeFds[1], input_.data() + at, input_.size() - at);
                if (n <= 0) break;
                at += size_t(n);
            }
            close(pipeFds[1]);
        }
        return pid;
    }
    // How a started run ended, and what it wrote.
    Result Finish(pid_t pid) const {
        Result r;
        while (waitpid(pid, &r.status, 0) < 0 && errno == EINTR) {
        }
        r.out = ovtest::ReadFile(dir_ + "/.out");
        r.err = ovtest::ReadFile(dir_ + "/.err");
        return r;
    }
    // Writes the script s.ex and runs it with the arguments.
    Result RunScript(const std::string& text, const std::vector<std::string>& args = {},
                     const std::map<std::string, std::string>& env = {}) const {
        std::vector<std::string> all{Script("s.ex", text)};
        all.insert(all.end(), args.begin(), args.end());
        return Run(all, env);
    }

private:
    std::string dir_;
    std::string input_;
    bool piped_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

// The report of a script error as the terminal's plain stream shows it (each 13 is a new line).
inline std::string ErrorReport(const std::string& message, const std::string& script, int line) {
    return "\r\n" + message + ", in " + script + ", line " + std::to_string(line) + ".\r\ndetected in ";
}

}  // namespace extest
