// A child process on a real pseudo-terminal: the test chooses which of its standard descriptors
// are the terminal, talks to it through the master side, and reads back what it wrote and the
// terminal's modes.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ovtest {

struct PtyOptions {
    bool stdinTty = true;   // else standard input is /dev/null
    bool stdoutTty = true;  // else standard output is a pipe the harness drains
    bool stderrTty = true;  // else standard error goes where standard output goes
    unsigned short rows = 25;
    unsigned short cols = 80;
    // Set (or, with a leading '-' on the name, unset) in the child before it runs.
    std::map<std::string, std::string> env;
};

class PtyChild {
public:
    PtyChild() = default;
    PtyChild(const PtyChild&) = delete;
    PtyChild& operator=(const PtyChild&) = delete;
    ~PtyChild();

    // Runs fn in a forked child whose controlling terminal is the pty; its exit code is fn's
    // result.
    bool Start(const std::function<int()>& fn, const PtyOptions& options = {});
    // Runs a program the same way.
    bool Exec(const std::vector<std::string>& argv, const PtyOptions& options = {});

    int Master() const { return master_; }
    pid_t Pid() const { return pid_; }
    bool Write(const std::string& bytes);
    // Hangs the terminal up: the child's reads on it fail from then on.
    void CloseMaster();
    // Reads the terminal until text has appeared in everything read so far.
    bool WaitFor(const std::string& text, int timeoutMs = 60000);
    // How often text stands in everything read so far.
    size_t Count(const std::string& text) const;
    // Reads the terminal until text has appeared n times.
    bool WaitForCount(const std::string& text, size_t n, int timeoutMs = 60000);
    // Reads until the child has closed the terminal and ended; the raw wait status.
    int Finish(int timeoutMs = 60000);
    // Everything read from the master side, and from the pipe when standard output is none.
    const std::string& Output() const { return out_; }
    const std::string& PipeOutput() const { return pipeOut_; }
    // The terminal's present modes, read through the master side.
    struct termios Modes() const;

private:
    bool pump(int timeoutMs);
    int master_ = -1;
    int pipe_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
    bool eofMaster_ = false;
    std::string out_;
    std::string pipeOut_;
};

// Readable form of terminal modes, to compare two snapshots in a failure message.
std::string DescribeModes(const struct termios& t);
bool SameModes(const struct termios& a, const struct termios& b);

}  // namespace ovtest
