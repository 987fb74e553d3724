/*
 * Drives a tmux server by running the tmux program once per operation and reading its output. Run
 * puts the object's socket name before the caller's arguments and the other operations go through
 * it, so the session's state lives in the server, not in the object. Start has to come first,
 * since the methods that read or drive the pane address the session t that it makes. The waiting
 * functions poll: they look, sleep briefly, and look one last time when the limit is reached.
 */
#include "tests/support/tmux.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "tests/support/sandbox.h"

namespace ovtest {

namespace {

// The process id in the socket name keeps test programs apart; this number keeps apart the Tmux
// objects within one of them.
std::atomic<int> counter{0};

bool pause(int ms) {
    ::poll(nullptr, 0, ms);
    return true;
}

}  // namespace

Tmux::Tmux() {
    char name[64];
    std::snprintf(name, sizeof name, "ovtest-%d-%d", int(::getpid()), counter++);
    socket_ = name;
}

Tmux::~Tmux() {
    if (started_) Run({"kill-server"});
}

std::string Tmux::Run(const std::vector<std::string>& args, int* status) {
    std::vector<std::string> argv = {"tmux", "-L", socket_, "-f", "/dev/null"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildResult r = RunProgram(argv);
    if (status) *status = r.code();
    return r.out;
}

bool Tmux::Start(const std::string& command, int cols, int rows) {
    // The pane keeps its last screen after the command: a process that waits in its place
    // writes nothing.
    std::string wrapped = command + "; exec sleep 100000";
    int st = -1;
    Run({"new-session", "-d", "-s", "t", "-x", std::to_string(cols), "-y", std::to_string(rows), wrapped}, &st);
    // Set even when new-session failed, so that the destructor still sends kill-server to whatever
    // the attempt left.
    started_ = true;
    return st == 0;
}

std::string Tmux::Capture(bool attributes) {
    if (attributes) return Run({"capture-pane", "-p", "-e", "-t", "t"});
    return Run({"capture-pane", "-p", "-t", "t"});
}

std::vector<std::string> Tmux::Lines() {
    std::vector<std::string> lines;
    std::string all = Capture();
    size_t pos = 0;
    while (pos < all.size()) {
        size_t nl = all.find('\n', pos);
        if (nl == std::string::npos) nl = all.size();
        std::string line = all.substr(pos, nl - pos);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        lines.push_back(line);
        pos = nl + 1;
    }
    return lines;
}

std::string Tmux::Display(const std::string& format) {
    std::string out = Run({"display", "-p", "-t", "t", format});
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

bool Tmux::Resize(int cols, int rows) {
    int st = -1;
    Run({"resize-window", "-t", "t", "-x", std::to_string(cols), "-y", std::to_string(rows)}, &st);
    return st == 0;
}

bool Tmux::SendKeys(const std::string& keys) {
    int st = -1;
    Run({"send-keys", "-t", "t", "-l", keys}, &st);
    return st == 0;
}

bool Tmux::WaitForScreen(const std::string& text, int timeoutMs) {
    // Only the sleeps count towards the limit, not the time tmux itself takes, so a wait can last
    // longer than timeoutMs.
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        if (Capture().find(text) != std::string::npos) return true;
        pause(50);
    }
    return Capture().find(text) != std::string::npos;
}

bool Tmux::Drawn(int timeoutMs) {
    static std::atomic<int> marks{0};
    // A new title for each call, so that one left by an earlier call cannot pass for this one.
    std::string title = "ovtest-drawn-" + std::to_string(::getpid()) + "-" + std::to_string(marks++);
    std::string tty = Display("#{pane_tty}");
    // Non-blocking, so that a full terminal buffer gives EAGAIN and the loop below keeps to its
    // limit instead of hanging in write.
    int fd = tty.empty() ? -1 : ::open(tty.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // The terminal's buffer may be full of output tmux has yet to read: the title waits its turn.
    std::string osc = "\033]2;" + title + "\033\\";
    size_t done = 0;
    for (int waited = 0; done < osc.size() && waited < timeoutMs;) {
        ssize_t n = ::write(fd, osc.data() + done, osc.size() - done);
        if (n > 0) {
            done += size_t(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            break;
        } else {
            struct pollfd p = {fd, POLLOUT, 0};
            ::poll(&p, 1, 50);
            waited += 50;
        }
    }
    ::close(fd);
    if (done < osc.size()) return false;
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        if (Display("#{pane_title}") == title) return true;
        pause(50);
    }
    return Display("#{pane_title}") == title;
}

// Nothing can be escaped inside single quotes, so each quote closes the string, adds \' and opens
// it again: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool WaitForFileText(const std::string& path, const std::string& text, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (Exists(path) && ReadFile(path).find(text) != std::string::npos) return true;
        pause(20);
    }
    return Exists(path) && ReadFile(path).find(text) != std::string::npos;
}

std::string ProgramDir() {
    char self[4096] = {};
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string p(self, n > 0 ? size_t(n) : 0);
    // The slash stays, so a file name can be appended directly. When readlink fails p is empty,
    // npos + 1 wraps to 0 and the result is empty too.
    return p.substr(0, p.rfind('/') + 1);
}

}  // namespace ovtest
